// A server stopped while its clients were killed in the middle of their
// work: one in a row lock wait, one in a long scan, one half-way through
// sending a request, one whose statement waits behind a killed one. SIGTERM
// must stop every session and end the server in order within 30 seconds
// (a deadline for the test, not a speed to meet).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "links/native.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class ShutdownE2E : public ServerTest {
  protected:
    ShutdownE2E() : ServerTest("e2e_shutdown_", "Shut_down1") {}
};

// A raw client that logs in and sends one request; kill() ends it as a
// killed process would: the socket is reset, nothing more is read.
struct Client {
    RawConn c;
    bool login(int port) {
        if (!c.open(port)) return false;
        c.put(std::string("login database=SYSTEM user='SYSDBA' password='Shut_down1' version='303'") +
              std::string(1, '\0'));
        return c.get(6) == std::string("N\0\0\0\0K", 6);
    }
    void send_request(const std::string& sql) { c.put(wire_request(sql, {})); }
    void kill() {
        linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        c.close();
    }
};

bool exit_within(pid_t pid, int ms, int* status) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(ShutdownE2E, KilledClientsDoNotHoldTheShutdown) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* a = login(false);
    ASSERT_NE(a, nullptr);
    auto ok = [&](const std::string& sql) {
        DBLkResult* res = dl_direct_execute(a, sql.c_str());
        ASSERT_TRUE(res->ok) << sql << ": " << (res->err_text ? res->err_text : "");
    };
    ok("CREATE TABLE T (ID INTEGER PRIMARY KEY, V INTEGER)");
    for (int i = 0; i < 1000; i += 100) {
        std::string sql = "INSERT INTO T VALUES ";
        for (int k = i; k < i + 100; k++) sql += (k > i ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k) + ")";
        ok(sql);
    }
    ok("COMMIT");
    // A holds row 1 and stays idle in its transaction.
    ok("UPDATE T SET V = -1 WHERE ID = 1");

    Client waiter, scanner, half, queued;
    ASSERT_TRUE(waiter.login(srv.port));
    ASSERT_TRUE(scanner.login(srv.port));
    ASSERT_TRUE(half.login(srv.port));
    ASSERT_TRUE(queued.login(srv.port));
    waiter.send_request("UPDATE T SET V = V + 1 WHERE ID = 1");  // waits for A without a deadline
    queued.send_request("UPDATE T SET V = V + 2 WHERE ID = 1");  // waits too, and stays connected
    // About 10^9 rows: far longer than the test.
    scanner.send_request("SELECT COUNT(*) FROM T X, T Y, T Z WHERE X.V + Y.V + Z.V < 0");
    std::string part = wire_request("SELECT COUNT(*) FROM T WHERE V > 0", {});
    half.c.put(part.substr(0, 9));
    // Every statement has started (the waits are queued, the scan runs).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    waiter.kill();
    scanner.kill();
    half.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ASSERT_EQ(kill(srv.pid, SIGTERM), 0);
    int st = 0;
    bool ended = exit_within(srv.pid, 30000, &st);
    if (ended) srv.pid = -1;
    ASSERT_TRUE(ended) << "the server did not stop within 30 s:\n" << srv.out();
    EXPECT_TRUE(WIFEXITED(st)) << st;
    if (WIFEXITED(st)) EXPECT_EQ(WEXITSTATUS(st), 4);
    std::string out = srv.out();
    size_t s = out.find("Stopping sessions...done."), w = out.find("Waiting tasks finish...done."),
           e = out.find("System terminated.");
    EXPECT_NE(s, std::string::npos) << out;
    EXPECT_NE(w, std::string::npos) << out;
    EXPECT_NE(e, std::string::npos) << out;
    EXPECT_TRUE(s < w && w < e) << out;
    queued.c.close();
}

}  // namespace
