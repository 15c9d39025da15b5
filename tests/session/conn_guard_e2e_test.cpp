// The client port against the real executable when clients misbehave: a
// statement whose client disconnects stops instead of running on, and
// connections that never log in cannot lock others out (the time-out of a
// login, the bound per address, the slots kept for administrators, and a
// refusal that never stalls the listener).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "links/native.h"
#include "runtime/test_hooks.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

using clk = std::chrono::steady_clock;

std::string login_packet(const std::string& rest) { return "login " + rest + std::string(1, '\0'); }

std::string request(const std::string& text) { return "?" + wire32((uint32_t)text.size()) + text + std::string(1, '\0') + wire32(0); }

// Polls sql on r until it answers want, at most s seconds; its last answer.
std::string wait_for(RDBC* r, const std::string& sql, const std::string& want, int s) {
    auto until = clk::now() + std::chrono::seconds(s);
    std::string got = run(r, sql);
    while (got != want && clk::now() < until) {
        usleep(50 * 1000);
        got = run(r, sql);
    }
    return got;
}

class ClientGoneE2E : public ServerTest {
  protected:
    ClientGoneE2E() : ServerTest("e2e_gone_") {}
    void long_query_then_close(bool before_thread);
};

// A client that sends a long query and closes its connection (exits, is
// killed): the statement stops and the session goes, instead of running at
// full CPU for minutes. Also when the client closes before any thread has
// taken the request (all busy, a slow machine): the end of its stream is
// seen once, while no thread of the session can be interrupted yet.
void ClientGoneE2E::long_query_then_close(bool before_thread) {
    ASSERT_NO_FATAL_FAILURE(make());
    const std::string hook = srv.root + "/request_pause";
    if (before_thread) srv.env.push_back("LM_TEST_REQUEST_START_PAUSE=" + hook);
    ASSERT_TRUE(srv.start()) << srv.out();
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(run(dba, "CREATE TABLE LQ (A INT)"), "");
    ASSERT_EQ(run(dba, "BEGIN FOR i IN 1..300 LOOP INSERT INTO LQ VALUES (i); END LOOP; END;"), "");
    const std::string others =
        "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_SESSIONS WHERE SESSION_ID <> USERENV('SID')";
    const std::string busy = others + " AND MOD(STATUS, 10) = 4";
    ASSERT_EQ(run(dba, others), "0");
    RawConn k;
    ASSERT_TRUE(k.open(srv.port));
    ASSERT_TRUE(k.put(login_packet("database=SYSTEM user='SYSDBA' password='SYSDBA' version='303'")));
    ASSERT_EQ(k.get(6), std::string("N\0\0\0\0K", 6));
    if (before_thread) write_file(hook, "pause");
    // 300^4 rows to count: hours, unless stopped.
    ASSERT_TRUE(k.put(request("SELECT COUNT(*) FROM LQ A, LQ B, LQ C, LQ D")));
    if (before_thread) {
        // The request's thread holds before it takes the request.
        for (int i = 0; i < 3000 && read_file(hook) != "paused"; i++) usleep(10 * 1000);
        ASSERT_EQ(read_file(hook), "paused");
    } else {
        ASSERT_EQ(wait_for(dba, busy, "1", 30), "1") << "the query did not start";
    }
    auto closed = clk::now();
    k.close();
    if (before_thread) {
        usleep(300 * 1000);  // the receive thread sees the end meanwhile
        write_file(hook, "go");
    }
    EXPECT_EQ(wait_for(dba, others, "0", 30), "0") << "the statement outlived its client";
    printf("statement stopped %.3f s after its client closed\n",
           std::chrono::duration<double>(clk::now() - closed).count());
    EXPECT_EQ(run(dba, "DROP TABLE LQ"), "");
}

TEST_F(ClientGoneE2E, AStatementStopsWhenItsClientCloses) { long_query_then_close(false); }

TEST_F(ClientGoneE2E, ARequestStopsWhenItsClientClosedBeforeItsThreadTookIt) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    long_query_then_close(true);
}

class IdleConnE2E : public ServerTest {
  protected:
    IdleConnE2E() : ServerTest("e2e_idle_") {}
    std::vector<int> idle;
    void TearDown() override {
        for (int fd : idle) ::close(fd);
        idle.clear();
        ServerTest::TearDown();
    }
    // A connection from source address 127.0.0.<host> that sends nothing.
    bool open_idle(int host) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000000u | (uint32_t)host);
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0) {
            ::close(fd);
            return false;
        }
        a.sin_port = htons((uint16_t)srv.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, (sockaddr*)&a, sizeof a) != 0) {
            ::close(fd);
            return false;
        }
        idle.push_back(fd);
        return true;
    }
};

const std::string kPending =
    "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_SESSIONS WHERE STATUS < 100";

// Connections that never log in, against a limit of 500: 100 from the
// administrator's own address hold at most 16 places (each new one takes
// the place of the address's oldest) and the administrator there is
// answered; then 1,100 from 69 other addresses (16 each) hold every slot,
// the administrator's logins are still answered (the last slots are kept
// for them), an ordinary user's login is refused at once, and it is
// answered again once the idle ones were closed for not logging in within
// auth_timeout (20 s here).
TEST_F(IdleConnE2E, IdleConnectionsLockNobodyOut) {
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 4096) {
        rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 2600) GTEST_SKIP() << "open-file limit " << rl.rlim_cur << " below the test's 2,600";
    ASSERT_NO_FATAL_FAILURE(start("max_conn_num = 500;\r\nauth_timeout = 20;\r\n"));
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(run(dba, "CREATE USER IU IDENTIFIED BY 'Pass_word1'"), "");
    auto user_login = [this] {
        RawConn k;
        if (!k.open(srv.port)) return std::string("no connect");
        k.put(login_packet("database=SYSTEM user='IU' password='Pass_word1' version='303'"));
        std::string got = k.get(6);
        if (got.rfind("F", 0) == 0) got += k.get(16);
        return got;
    };
    EXPECT_EQ(user_login(), std::string("N\0\0\0\0K", 6));

    const std::string local = kPending + " AND IP = '127.0.0.1'";
    for (int i = 0; i < 100; i++) ASSERT_TRUE(open_idle(1)) << i;
    EXPECT_EQ(wait_for(dba, local, "16", 30), "16");
    RDBC* here = connect();
    EXPECT_NE(here, nullptr);
    if (here) {
        EXPECT_EQ(run(here, "SELECT 1"), "1");
        dl_close(here);
    }
    for (int fd : idle) ::close(fd);
    idle.clear();
    EXPECT_EQ(wait_for(dba, local, "0", 30), "0");

    auto flood = clk::now();
    for (int i = 0; i < 1100; i++) ASSERT_TRUE(open_idle(2 + i / 16)) << i;
    printf("1,100 idle connections opened in %.3f s\n", std::chrono::duration<double>(clk::now() - flood).count());
    // The idle ones hold every slot but dba's (the kept ones too, until a
    // login from another address takes their place).
    EXPECT_EQ(wait_for(dba, kPending, "499", 30), "499");
    int answered = 0;
    auto t0 = clk::now();
    for (int i = 0; i < 10; i++) {
        RDBC* r = connect();
        if (r && run(r, "SELECT 1") == "1") answered++;
        if (r) dl_close(r);
    }
    double per = std::chrono::duration<double>(clk::now() - t0).count() / 10;
    EXPECT_EQ(answered, 10);
    t0 = clk::now();
    EXPECT_EQ(user_login(), "F" + wire32(17) + "Connect exceeding");
    printf("under 1,100 idle connections: %d of 10 SYSDBA logins answered (%.3f s each), an ordinary login "
           "refused in %.3f s\n",
           answered, per, std::chrono::duration<double>(clk::now() - t0).count());

    // None of them logs in within auth_timeout: all are closed, and the
    // ordinary login is answered again.
    EXPECT_EQ(wait_for(dba, kPending, "0", 60), "0");
    EXPECT_EQ(user_login(), std::string("N\0\0\0\0K", 6));
    for (int fd : idle) ::close(fd);
    idle.clear();
    EXPECT_EQ(run(dba, "DROP USER IU"), "");
}

// A burst of logins from one address while the server is slow to read them
// (its receive threads held): each connection's login waits in its socket
// on the server, not on its client, so none is closed for a newer one under
// a bound of 2 an address, and each is answered once the server reads it;
// connections that send nothing still count, the oldest of them closed for
// the newest.
TEST_F(IdleConnE2E, LoginsWaitingOnTheServerAreNotClosedForNewOnes) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    make("max_unauth_per_ip = 2;\r\n");
    const std::string hook = srv.root + "/recv_pause";
    srv.env.push_back("LM_TEST_RECV_PASS_PAUSE=" + hook);
    ASSERT_TRUE(srv.start()) << srv.out();
    write_file(hook, "pause");
    for (int i = 0; i < 600 && read_file(hook) != "paused"; i++) usleep(10 * 1000);
    ASSERT_EQ(read_file(hook), "paused");
    enum { LOGINS = 6, SILENT = 3 };
    RawConn logins[LOGINS], silent[SILENT];
    for (RawConn& k : logins) {
        ASSERT_TRUE(k.open(srv.port));
        ASSERT_TRUE(k.put(login_packet("database=SYSTEM user='SYSDBA' password='SYSDBA' version='303'")));
    }
    for (RawConn& k : silent) {
        ASSERT_TRUE(k.open(srv.port));
        usleep(50 * 1000);  // accepted in this order
    }
    usleep(500 * 1000);  // the listener accepts what is left meanwhile
    write_file(hook, "go");
    for (int i = 0; i < LOGINS; i++) EXPECT_EQ(logins[i].get(6), std::string("N\0\0\0\0K", 6)) << "login " << i;
    EXPECT_TRUE(silent[0].closed_silently()) << "the oldest silent connection, third of its address";
    // This session's own connection, the third of its address to await its
    // client, took the place of the next oldest.
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(run(dba, kPending + " AND IP = '127.0.0.1'"), "1");
}

}  // namespace
