// Three real servers as a user runs them, the cluster-wide statements and
// tools: SHUTDOWN from a node that is not the master, and the latency
// probes, message floods and pipe transfer of the built-in procedures
// between nodes. Node 1 (roles MSQW) is the only master, nodes 2 and 3
// SQW, major_control_mode 1. Every wait has a deadline; a failure shows
// every node's console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";

class ClusterNodesE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    RDBC* s[4] = {};  // s[n]: the DBA's session on node n

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override {
        close_all();
        unsetenv("LUMO_SYSDBA_PASSWORD");
    }
    void close_all() {
        for (RDBC*& x : s)
            if (x) dl_close(x), x = nullptr;
    }
    void start_cluster() {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                       "major_control_mode = 1;\r\ntransaction_model = 1;\r\n"
                                       "enable_read_copy2 = true;\r\n",
                                       60));
        ASSERT_TRUE(c.start_first_share_key()) << c.dump();
        for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
        int bad = c.wait_started({1, 2, 3}, 240);
        ASSERT_EQ(bad, 0) << "node " << bad << "\n" << c.dump();
    }
    void down_all() {
        close_all();
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    }
    RDBC* login(int n) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword, "UTF8",
                        nullptr, nullptr, 0, true, true);
    }
    RDBC* on(int n) {
        if (!s[n]) s[n] = login(n);
        return s[n];
    }
    std::string run(int n, const std::string& sql) {
        if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
        return wire_error(wire_call(s[n], sql));
    }
    std::string rows(int n, const std::string& sql) {
        if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
        std::vector<WireMsg> r = wire_call(s[n], sql);
        std::string e = wire_error(r);
        return e.empty() ? wire_rows(r) : "<error: " + e + ">";
    }
};

// SHUTDOWN on node 2 counts the active sessions of every node: one on node
// 3 with an open transaction refuses it and every node goes on; once that
// transaction ends the whole cluster stops, every node with the status of a
// shutdown.
TEST_F(ClusterNodesE2E, ShutdownOnANodeThatIsNotTheMasterStopsEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_EQ(run(1, "CREATE TABLE SD (ID INT)"), "") << c.dump();
    ASSERT_EQ(run(3, "BEGIN"), "");
    ASSERT_EQ(run(3, "INSERT INTO SD VALUES (1)"), "") << c.dump();
    std::string busy = run(2, "SHUTDOWN");
    // Error 46, busy, reaches the client as 14027.
    EXPECT_EQ(busy.rfind("[E14027]", 0), 0u) << busy;
    for (int n = 1; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM SD WHERE ID < 0"), "0;") << "node " << n;
    ASSERT_EQ(run(3, "COMMIT"), "");
    std::string e;
    try {
        e = run(2, "SHUTDOWN");
    } catch (...) {
        e = "";  // the node closed the connection on its way down
    }
    EXPECT_EQ(e, "");
    close_all();
    for (int n = 1; n <= 3; n++) EXPECT_EQ(c.wait_exit(n, 120), 3) << "node " << n << "\n" << c.dump();
}

// The latency probes, floods and pipe transfer of the built-in procedures
// between nodes: every one reaches its node and comes back (milliseconds,
// 0 or more), latency probe 3 in each mode and both kinds reports its
// records (minimum <= mean <= maximum of the round trips, all measured), and
// a probe at a node that is not listed answers 0 at once. The calls go
// through functions of their own: the LM_TEST package's body is read from
// a LOB, which nodes 2 and 3 cannot read yet while LOB stores keep their
// one copy on node 1.
TEST_F(ClusterNodesE2E, ProbesRunBetweenNodes) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    const char* const fns[] = {
        "P_PING1(N INTEGER, R INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_PING_PONG1",
        "P_PING2(N INTEGER, S INTEGER, R INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_PING_PONG2",
        "P_PING3(N INTEGER, S INTEGER, R INTEGER, M INTEGER, Q BOOLEAN, G INTEGER) RETURN VARCHAR AS LANGUAGE C NAME "
        "BLDIN_TEST_PING_PONG3",
        "P_SEND1(N INTEGER, S INTEGER, C INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_MSG_SEND1",
        "P_SEND2(N INTEGER, S INTEGER, C INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_MSG_SEND2",
        "P_SEND3(N INTEGER, S INTEGER, C INTEGER, G INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_MSG_SEND3",
        "P_PIPE(N INTEGER, M INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_RPC_SEND",
    };
    for (const char* f : fns) ASSERT_EQ(run(1, std::string("CREATE FUNCTION ") + f), "") << f;
    struct Case {
        int node;        // where the probe runs
        std::string fn;  // the call, its answer read as a number
    };
    const Case calls[] = {
        {1, "LM_TEST.TEST_PING_PONG1(2, 20)"},
        {1, "P_PING2(3, 1000, 20)"},
        {3, "P_PING1(1, 20)"},
        {2, "P_PING2(3, 32, 20)"},
        {2, "P_SEND1(3, 500, 200)"},
        {2, "P_SEND2(1, 500, 200)"},
        {1, "P_SEND3(2, 500, 200, 1)"},
        {1, "P_PIPE(2, 4)"},
        {3, "P_PIPE(2, 1)"},
    };
    for (const Case& k : calls) {
        std::string v = rows(k.node, "SELECT " + k.fn);
        ASSERT_FALSE(v.empty()) << k.fn;
        EXPECT_TRUE(v.find('<') == std::string::npos && atoi(v.c_str()) >= 0) << "node " << k.node << ": " << k.fn
                                                                             << " gave " << v << "\n" << c.dump();
    }
    for (int mode = 0; mode <= 3; mode++)
        for (const char* seq : {"FALSE", "TRUE"}) {
            int from = mode % 2 ? 3 : 1, to = mode % 2 ? 1 : 2;
            std::string call = "P_PING3(" + std::to_string(to) + ", 200, 10, " + std::to_string(mode) + ", " + seq + ", 0)";
            std::string v = rows(from, "SELECT " + call);
            long long avg = -1, lo = -1, mean = -1, hi = -1;
            ASSERT_EQ(sscanf(v.c_str(), " rtt = %lld (%lld,%lld,%lld)", &avg, &lo, &mean, &hi), 4)
                << "node " << from << ": " << call << " gave " << v << "\n" << c.dump();
            EXPECT_TRUE(lo >= 0 && lo <= mean && mean <= hi && avg >= 0) << call << ": " << v;
        }
    EXPECT_EQ(rows(2, "SELECT P_PING1(7, 5)"), "0;");
    down_all();
}

// The first SQL milestone's main-road scripts, unchanged, against each
// node in turn: the tables made, the 1,000 employees inserted, the queries
// and the changes and errors run through the SQL runner on that node, each
// output equal to its expected table; then the tables are dropped for the
// next node. Nodes 2 and 3 reach the major copies on node 1 for every row.
TEST_F(ClusterNodesE2E, TheMainRoadScriptsOnEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    const std::string dir = std::string(getenv("LM_SOURCE_DIR")) + "/tests/sql/main_road/";
    std::string employees;
    for (int i = 1; i <= 1000; i++) {
        char b[160];
        int cents = 25 * (i % 4);
        if (i % 10 == 0)
            snprintf(b, sizeof b, "INSERT INTO EMP VALUES (%d, 'E%d', %d, %d.%02d, NULL);\n", i, i, i % 3 + 1,
                     i * 37 % 1000, cents);
        else
            snprintf(b, sizeof b, "INSERT INTO EMP VALUES (%d, 'E%d', %d, %d.%02d, %d);\n", i, i, i % 3 + 1,
                     i * 37 % 1000, cents, i % 7);
        employees += b;
    }
    std::string ones;
    for (int i = 0; i < 1000; i++) ones += "INSERT 1\n";
    setenv("LUMO_PASSWORD", kDbaPassword, 1);
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE("node " + std::to_string(n));
        const std::string port = "-p " + std::to_string(c.nodes[(size_t)n - 1]->srv.port);
        SqlRunOut r = run_sqlrun(port + " -x", read_file(dir + "setup.sql"));
        EXPECT_EQ(r.out, read_file(dir + "setup.out"));
        ASSERT_EQ(r.status, 0) << r.out << c.dump();
        r = run_sqlrun(port, employees);
        ASSERT_EQ(r.out, ones);
        r = run_sqlrun(port + " -x", read_file(dir + "queries.sql"));
        EXPECT_EQ(r.out, read_file(dir + "queries.out"));
        EXPECT_EQ(r.status, 0);
        r = run_sqlrun(port + " -x", read_file(dir + "changes.sql"));
        EXPECT_EQ(r.out, read_file(dir + "changes.out"));
        EXPECT_EQ(r.status, 1) << "the errors make the status 1";
        r = run_sqlrun(port, "DROP TABLE EMP;\nDROP TABLE DEPT;\nDROP TABLE ACC;\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    unsetenv("LUMO_PASSWORD");

    // A transaction of node 2 or 3 reads its own changes, whose rows are on
    // the major copies of node 1 (its proxy's there), through the row
    // counts, a scan and the key, and after its rollback the rows as they
    // were; node 1 never sees them uncommitted.
    ASSERT_EQ(run(1, "CREATE TABLE OWN (ID INT PRIMARY KEY, V INT)"), "");
    ASSERT_EQ(run(1, "INSERT INTO OWN VALUES (1, 10), (2, 20), (3, 30), (4, 40)"), "");
    for (int n : {2, 3}) {
        SCOPED_TRACE("node " + std::to_string(n));
        ASSERT_EQ(run(n, "BEGIN"), "");
        ASSERT_EQ(run(n, "DELETE FROM OWN WHERE ID <= 2"), "");
        ASSERT_EQ(run(n, "UPDATE OWN SET V = 31 WHERE ID = 3"), "");
        ASSERT_EQ(run(n, "INSERT INTO OWN VALUES (5, 50)"), "");
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM OWN"), "3;");
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(V) FROM OWN WHERE V > 0"), "3,121;");
        EXPECT_EQ(rows(n, "SELECT V FROM OWN WHERE ID = 3"), "31;");
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM OWN WHERE ID = 1"), "0;");
        EXPECT_EQ(rows(1, "SELECT COUNT(*), SUM(V) FROM OWN"), "4,100;");
        ASSERT_EQ(run(n, "ROLLBACK"), "");
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(V) FROM OWN"), "4,100;");
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM OWN"), "4;");
    }
    down_all();
}

}  // namespace
