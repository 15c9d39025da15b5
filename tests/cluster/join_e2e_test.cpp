// Three real servers on 127.0.0.11 to .13 form a cluster up to the join:
// the handshake admits the nodes, barrier 1 passes, the non-masters poll
// the node table through a pipe from the master, and the master starts its
// services. A node that never starts is marked invalid and the others go
// on; another MSG_SIZE is refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

bool udp_free(const char* ip, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    sa.sin_port = htons((uint16_t)port);
    bool ok = bind(fd, (sockaddr*)&sa, sizeof sa) == 0;
    close(fd);
    return ok;
}

// A gate port p free on every node address, with p + 20 free too.
int free_gate_port(int nodes) {
    for (int p = 20000 + (getpid() * 37) % 20000; p < 60000; p += 41) {
        bool ok = true;
        for (int n = 1; n <= nodes && ok; n++) {
            std::string ip = "127.0.0." + std::to_string(10 + n);
            ok = udp_free(ip.c_str(), p) && udp_free(ip.c_str(), p + 20);
        }
        if (ok) return p;
    }
    return -1;
}

struct Node {
    TestServer srv;
    int status = -1;
};

class ClusterJoinE2E : public ::testing::Test {
  protected:
    std::vector<std::unique_ptr<Node>> nodes;
    int gate = 0;
    std::string key = std::string(32, '\0');

    void SetUp() override {
        for (int i = 0; i < 32; i++) key[(size_t)i] = (char)(i * 13 + 7);
    }
    void TearDown() override {
        for (auto& n : nodes) n->srv.remove();
    }

    std::string cluster_ini(int count, int my_id, int msg_size, int shake) {
        std::string t = "#MAX_NODES=" + std::to_string(count) +
                        " MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128 MSG_HAVE_CRC=1 "
                        "MERGE_SMALL_MSG=0 MSG_SIZE=" +
                        std::to_string(msg_size) + " TIMEOUT=10000 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=" +
                        std::to_string(shake) + " MY_NID=" + std::to_string(my_id) + " CHECK_RACK=0\r\n";
        for (int n = 1; n <= count; n++)
            t += " NID=" + std::to_string(n) + " RACK=1 PORTS='127.0.0." + std::to_string(10 + n) + ":" +
                 std::to_string(gate) + "' ROLE='" + (n == 1 ? "MSQW" : "SQW") + "' LPU=" + std::to_string(n) +
                 " STORE_WEIGHT=3 STATE=DETECT;\r\n";
        return t;
    }

    // Makes node trees 1..count (each with a database copy), writes their
    // cluster.ini and key; sizes[i] overrides node i+1's MSG_SIZE.
    void make_nodes(int count, int shake, std::vector<int> sizes = {}) {
        gate = free_gate_port(count);
        ASSERT_GT(gate, 0);
        for (int i = 1; i <= count; i++) {
            auto n = std::make_unique<Node>();
            n->srv.from_template = true;
            ASSERT_NO_FATAL_FAILURE(n->srv.make(("e2e_clujoin" + std::to_string(i) + "_").c_str(),
                                                "node_dead_delay = 1;\r\n"));
            n->srv.copy_db();
            int size = (size_t)i <= sizes.size() ? sizes[(size_t)i - 1] : 8192;
            write_file(n->srv.root + "/SETUP/cluster.ini", cluster_ini(count, i, size, shake));
            write_file(n->srv.root + "/SETUP/cluster.key", key, 0600);
            nodes.push_back(std::move(n));
        }
    }

    // Waits for every launched node to end, up to secs; kills the rest.
    void wait_all(int secs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        for (auto& n : nodes) {
            if (n->srv.pid <= 0) continue;
            int st = 0;
            while (std::chrono::steady_clock::now() < end) {
                if (waitpid(n->srv.pid, &st, WNOHANG) == n->srv.pid) {
                    n->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                    n->srv.pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (n->srv.pid > 0) {
                kill(n->srv.pid, SIGKILL);
                waitpid(n->srv.pid, &st, 0);
                n->srv.pid = -1;
            }
        }
    }

    // Waits (up to secs) until every launched node ended or started its
    // services, then stops the running ones and reaps them all.
    void settle(int secs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        for (auto& n : nodes) {
            while (n->srv.pid > 0 && std::chrono::steady_clock::now() < end) {
                int st = 0;
                if (waitpid(n->srv.pid, &st, WNOHANG) == n->srv.pid) {
                    n->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                    n->srv.pid = -1;
                    break;
                }
                if (n->srv.out().find("All service started.") != std::string::npos) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        for (auto& n : nodes)
            if (n->srv.pid > 0) kill(n->srv.pid, SIGTERM);
        wait_all(60);
    }

    std::string all_out() {
        std::string s;
        for (size_t i = 0; i < nodes.size(); i++) s += "---- node " + std::to_string(i + 1) + "\n" + nodes[i]->srv.out();
        return s;
    }
};

TEST_F(ClusterJoinE2E, ThreeNodesJoinAndTheMasterStarts) {
    ASSERT_NO_FATAL_FAILURE(make_nodes(3, 60));
    for (auto& n : nodes) ASSERT_TRUE(n->srv.launch());
    settle(180);
    const std::string out = all_out();
    EXPECT_NE(nodes[0]->srv.out().find("Handshake ok,3 nodes detected"), std::string::npos) << out;
    for (int i = 1; i < 3; i++) {
        EXPECT_NE(nodes[(size_t)i]->srv.out().find("Handshake ok"), std::string::npos) << out;
        EXPECT_NE(nodes[(size_t)i]->srv.out().find("Poll cluster configs.... ok"), std::string::npos) << out;
    }
    EXPECT_NE(nodes[0]->srv.out().find("All service started."), std::string::npos) << out;
    // The master rewrote its cluster.ini from the table it formed.
    std::string ini = read_file(nodes[0]->srv.root + "/SETUP/cluster.ini", "");
    EXPECT_NE(ini.find("127.0.0.13"), std::string::npos) << ini;
}

TEST_F(ClusterJoinE2E, ANodeThatNeverStartsIsLeftOut) {
    ASSERT_NO_FATAL_FAILURE(make_nodes(3, 8));
    ASSERT_TRUE(nodes[0]->srv.launch());
    ASSERT_TRUE(nodes[1]->srv.launch());
    settle(180);
    const std::string out = all_out();
    // The master's rounds run out waiting for node 3, which it then marks
    // invalid; barrier 1 passes with the two.
    EXPECT_NE(nodes[0]->srv.out().find("Handshaking...2 nodes detected"), std::string::npos) << out;
    EXPECT_NE(nodes[1]->srv.out().find("Poll cluster configs.... ok"), std::string::npos) << out;
    EXPECT_NE(nodes[0]->srv.out().find("All service started."), std::string::npos) << out;
}

TEST_F(ClusterJoinE2E, AnotherMessageSizeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(make_nodes(2, 10, {8192, 16384}));
    ASSERT_TRUE(nodes[0]->srv.launch());
    ASSERT_TRUE(nodes[1]->srv.launch());
    settle(180);
    const std::string out = all_out();
    EXPECT_NE(nodes[1]->srv.out().find("Handshake failed,cluster.ini max_msg_size not matched"), std::string::npos)
        << out;
    EXPECT_EQ(nodes[1]->status, 3) << out;
}

}  // namespace
