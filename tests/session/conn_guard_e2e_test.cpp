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
#include "tests/sql/e2e_run.h"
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
};

// A client that sends a long query and closes its connection (exits, is
// killed): the statement stops and the session goes, instead of running at
// full CPU for minutes.
TEST_F(ClientGoneE2E, AStatementStopsWhenItsClientCloses) {
    ASSERT_NO_FATAL_FAILURE(start());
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
    // 300^4 rows to count: hours, unless stopped.
    ASSERT_TRUE(k.put(request("SELECT COUNT(*) FROM LQ A, LQ B, LQ C, LQ D")));
    ASSERT_EQ(wait_for(dba, busy, "1", 30), "1") << "the query did not start";
    auto closed = clk::now();
    k.close();
    EXPECT_EQ(wait_for(dba, others, "0", 30), "0") << "the statement outlived its client";
    printf("statement stopped %.3f s after its client closed\n",
           std::chrono::duration<double>(clk::now() - closed).count());
    EXPECT_EQ(run(dba, "DROP TABLE LQ"), "");
}

}  // namespace
