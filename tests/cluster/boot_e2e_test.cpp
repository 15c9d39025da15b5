// A multi-node start of the real server: the cluster key is checked before
// the transport opens its sockets, and what a cluster cannot do yet is
// refused before the catalog opens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

// A loopback UDP port p with p + 20 free too (the gate's send socket).
int free_gate_port() {
    for (int tries = 0; tries < 50; tries++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(fd, (sockaddr*)&sa, sizeof sa) != 0 || getsockname(fd, (sockaddr*)&sa, &len) != 0) {
            close(fd);
            continue;
        }
        int p = ntohs(sa.sin_port);
        close(fd);
        if (p + 20 > 65535) continue;
        int fd2 = socket(AF_INET, SOCK_DGRAM, 0);
        sa.sin_port = htons((uint16_t)(p + 20));
        bool ok = bind(fd2, (sockaddr*)&sa, sizeof sa) == 0;
        close(fd2);
        if (ok) return p;
    }
    return -1;
}

class ClusterBootE2E : public ServerTest {
  protected:
    ClusterBootE2E() : ServerTest("e2e_cluboot_") {}
    void write_cluster_ini() {
        int p = free_gate_port();
        ASSERT_GT(p, 0);
        std::string text =
            "#MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128 MSG_HAVE_CRC=0 "
            "MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=2 MY_NID=1 "
            "CHECK_RACK=0\r\n"
            " NID=1 RACK=1 PORTS='127.0.0.1:" + std::to_string(p) +
            "' ROLE='MSQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n"
            " NID=2 RACK=1 PORTS='127.0.0.1:" + std::to_string(p + 1) +
            "' ROLE='SQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n";
        write_file(srv.root + "/SETUP/cluster.ini", text);
    }
};

TEST_F(ClusterBootE2E, TheKeyIsCheckedAndTheStartStopsAfterTheTransport) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(write_cluster_ini());
    const std::string key = srv.root + "/SETUP/cluster.key";
    struct Case {
        const char* what;
        int bytes;      // -1: no file
        mode_t mode;
        const char* says;
    } cases[] = {{"no key", -1, 0600, "cannot open"},
                 {"open to others", 32, 0644, "open to group or others"},
                 {"short", 16, 0600, "holds 16 bytes"},
                 {"a good key", 32, 0600, "All service started."}};
    for (const Case& c : cases) {
        unlink(key.c_str());
        if (c.bytes >= 0) {
            write_file(key, std::string((size_t)c.bytes, 'k'), 0600);
            chmod(key.c_str(), c.mode);
        }
        bool good = c.bytes == 32 && c.mode == 0600;
        // With a good key the master starts once node 2, which never comes,
        // is left out of the handshake.
        EXPECT_EQ(srv.start(), good) << c.what << ": " << srv.out();
        if (!good) EXPECT_EQ(srv.exit_status, 3) << c.what;
        EXPECT_NE(srv.out().find(c.says), std::string::npos) << c.what << ": " << srv.out();
        // The key is never printed.
        EXPECT_EQ(srv.out().find("kkkkkkkk"), std::string::npos) << c.what;
        if (!good) EXPECT_EQ(srv.out().find("All service started."), std::string::npos) << c.what;
        // A signal ends a node of a cluster at once, after one checkpoint.
        if (good) EXPECT_EQ(srv.stop(), 4);
        if (good) EXPECT_EQ(srv.out().find("Closing storages"), std::string::npos) << srv.out();
    }
}

// SHUTDOWN on a cluster is a halt: every node runs the whole shutdown and
// meets the others at the cluster barrier before closing its storage.
TEST_F(ClusterBootE2E, AHaltRunsTheShutdownThroughTheClusterBarrier) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(write_cluster_ini());
    write_file(srv.root + "/SETUP/cluster.key", std::string(32, 'k'), 0600);
    ASSERT_TRUE(srv.start()) << srv.out();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    wire_call(r, "SHUTDOWN IMMEDIATE");
    logout(r);
    int st = -1;
    for (int i = 0; i < 1200 && st < 0; i++) {
        int w = 0;
        if (waitpid(srv.pid, &w, WNOHANG) == srv.pid) {
            st = WIFEXITED(w) ? WEXITSTATUS(w) : -2;
            srv.pid = -1;
        } else {
            usleep(100 * 1000);
        }
    }
    EXPECT_EQ(st, 3) << srv.out();
    std::string events = read_file(srv.root + "/LMLOG/EVENT.LOG", "");
    size_t barrier = events.find("Goto cluster barrier"), closing = events.find("Closing storages ...done");
    EXPECT_NE(barrier, std::string::npos) << events;
    EXPECT_NE(events.find("End  cluster barrier"), std::string::npos) << events;
    EXPECT_LT(barrier, closing) << events;
}

TEST_F(ClusterBootE2E, ATakenGatePortEndsTheStartWithStatusThree) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(write_cluster_ini());
    write_file(srv.root + "/SETUP/cluster.key", std::string(32, 'k'), 0600);
    std::string ini = read_file(srv.root + "/SETUP/cluster.ini", "");
    size_t at = ini.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos);
    int port = atoi(ini.c_str() + at + 10);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    ASSERT_EQ(bind(fd, (sockaddr*)&sa, sizeof sa), 0);
    EXPECT_FALSE(srv.start());
    close(fd);
    EXPECT_EQ(srv.exit_status, 3);
    EXPECT_NE(srv.out().find("bind udp recv port " + std::to_string(port) + " failed."), std::string::npos)
        << srv.out();
}

}  // namespace
