// Three real servers as a user runs them: SHUTDOWN from a node that is not
// the master; the latency probes, message floods and pipe transfer of the
// built-in procedures between nodes; the first SQL milestone's main-road
// scripts against each node; and the texts of a forming start, a restart
// and a late join against their golden files. Node 1 (roles MSQW) is the
// only master, nodes 2 and 3 SQW, major_control_mode 1 (every major copy
// on node 1). Every wait has a deadline; a failure shows every node's
// console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterNodesE2E : public ClusterE2E {
  protected:
    using ClusterE2E::ClusterE2E;
    void start_cluster() {
        ClusterE2E::start_cluster("major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n");
    }
    void start_sequences(int major_mode);
};

// The cases that share one running cluster, each with tables of its own;
// the SHUTDOWN case, which stops it, comes last.
class ClusterNodesSharedE2E : public ClusterNodesE2E {
  protected:
    static inline LoopCluster* shared = nullptr;
    ClusterNodesSharedE2E() : ClusterNodesE2E(shared) {}
    static void TearDownTestSuite() { end_shared(shared); }
};

// The latency probes, floods and pipe transfer of the built-in procedures
// between nodes: every one reaches its node and comes back (milliseconds,
// 0 or more), latency probe 3 in each mode and both kinds reports its
// records (minimum <= mean <= maximum of the round trips, all measured), and
// a probe at a node that is not listed answers 0 at once. Node 1 calls one
// through the LM_TEST package; the others go through functions of their
// own made on node 1.
TEST_F(ClusterNodesSharedE2E, ProbesRunBetweenNodes) {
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
}

// The first SQL milestone's main-road scripts, unchanged, against each
// node in turn: the tables made, the 1,000 employees inserted, the queries
// and the changes and errors run through the SQL runner on that node, each
// output equal to its expected table; then the tables are dropped for the
// next node. Nodes 2 and 3 reach the major copies on node 1 for every row.
TEST_F(ClusterNodesSharedE2E, TheMainRoadScriptsOnEveryNode) {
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
    setenv("LUMO_PASSWORD", kClusterDbaPassword, 1);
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
}

// SHUTDOWN on node 2 counts the active sessions of every node: one on node
// 3 with an open transaction refuses it and every node goes on; once that
// transaction ends the whole cluster stops, every node with the status of a
// shutdown.
TEST_F(ClusterNodesSharedE2E, ShutdownOnANodeThatIsNotTheMasterStopsEveryNode) {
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

// The texts of a start as an operator reads them, with what differs from
// run to run or machine to machine masked: every run of digits becomes
// "N", the machine's own lines (CPU and resource limits, the libraries
// found) and the lines of timed chores (checkpoints, clock rounds) are left
// out, and the
// event log's lines are grouped by kind, each kind in its order (the kinds
// come from several threads).
std::string masked(const std::string& text, bool events) {
    std::vector<std::string> lines;
    std::string cur;
    for (char ch : text) {
        if (ch == '\n' || ch == '\r') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    auto mask = [](const std::string& l) {
        std::string o;
        for (size_t k = 0; k < l.size(); k++) {
            if (isdigit((unsigned char)l[k])) {
                while (k + 1 < l.size() && isdigit((unsigned char)l[k + 1])) k++;
                o += 'N';
            } else {
                o += l[k];
            }
        }
        while (!o.empty() && (o.back() == ' ' || o.back() == '\t')) o.pop_back();
        return o;
    };
    const char* const machine[] = {"CPU info", "Resource limit", "limit=", "OpenSSL", "libcrypto",
                                   "libssl", "TLS", "TLCP", "CKPT", "Handshaking...", "Built:", "Start at:", "PID=", "Listening at port"};
    std::map<std::string, std::vector<std::string>> kinds;
    std::vector<std::string> order, out;
    for (const std::string& l : lines) {
        if (l.find_first_not_of(" \t") == std::string::npos) continue;
        bool skip = false;
        for (const char* m : machine) skip = skip || l.find(m) != std::string::npos;
        skip = skip || (!events && l.rfind("\tNode ", 0) == 0);  // a NUMA node's CPUs
        if (skip) continue;
        if (!events) {
            // The tree's own path.
            size_t at = l.find("Initial passwords are in ");
            out.push_back(at == std::string::npos ? mask(l) : mask(l.substr(0, at + 25)) + "<path>");
            continue;
        }
        // node \t kind \t time \t user \t object \t text
        std::vector<std::string> f;
        size_t a = 0, b;
        while ((b = l.find('\t', a)) != std::string::npos) f.push_back(l.substr(a, b - a)), a = b + 1;
        f.push_back(l.substr(a));
        if (f.size() < 6) continue;
        std::string kind = mask(f[1]);
        if (!kinds.count(kind)) order.push_back(kind);
        kinds[kind].push_back(kind + " | " + mask(f[3]) + " | " + mask(f[4]) + " | " + mask(f[5]));
    }
    std::sort(order.begin(), order.end());
    for (const std::string& k : order)
        for (const std::string& l : kinds[k]) out.push_back(l);
    std::string r;
    for (const std::string& l : out) r += l + "\n";
    return r;
}

// The console and event-log texts of a forming start (the first start of
// all three nodes), a restart that leaves node 3 out (nodes 1 and 2 stop
// waiting for it after the handshake time) and the late join of node 3
// equal their golden files in tests/cluster/golden/ (LM_UPDATE_GOLDEN=1
// writes them from this run).
void ClusterNodesE2E::start_sequences(int major_mode) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                   "major_control_mode = " + std::to_string(major_mode) +
                                       ";\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n",
                                   10));
    const std::string dir = std::string(getenv("LM_SOURCE_DIR")) + "/tests/cluster/golden/";
    size_t seen_out[4] = {}, seen_log[4] = {};
    // What node n printed and logged since the last look, once the event
    // log (written behind the console) holds the line its start ends with
    // and, when given, the text of a later event.
    auto take = [&](int n, const std::string& last = "\tStarting") {
        for (int i = 0; i < 300; i++) {
            std::string l = c.log(n, "EVENT.LOG");
            if (l.size() > seen_log[n] && l.find(last, seen_log[n]) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string o = c.out(n), l = c.log(n, "EVENT.LOG");
        // No message of another node reached a node without its handler
        // (the master's clock poll once did, on a node still joining).
        EXPECT_EQ(o.find("MsgErr", std::min(seen_out[n], o.size())), std::string::npos) << "node " << n << "\n" << o;
        std::string r = "---- console\n" + masked(o.substr(std::min(seen_out[n], o.size())), false) +
                        "---- EVENT.LOG\n" + masked(l.substr(std::min(seen_log[n], l.size())), true);
        seen_out[n] = o.size();
        seen_log[n] = l.size();
        return r;
    };
    auto check = [&](const std::string& name, const std::string& got) {
        if (getenv("LM_UPDATE_GOLDEN")) write_file(dir + name, got, 0644);
        EXPECT_EQ(read_file(dir + name, "<missing>"), got) << name << " differs from its golden text";
    };
    // A node started again prints its console from the start.
    auto start = [&](int n) {
        seen_out[n] = 0;
        return c.start(n);
    };
    auto alive = [&](int n) { return rows(n, "SELECT COUNT(*) FROM SYS_CLUSTERS WHERE NODE_STATE = 2"); };
    ASSERT_NO_FATAL_FAILURE(first_start());
    for (int n = 1; n <= 3; n++) EXPECT_EQ(alive(n), "3;") << "node " << n << "\n" << c.dump();
    // Every node sees a session of each (its own ones open here).
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT DISTINCT NODEID FROM SYS_ALL_SESSIONS ORDER BY 1"), "1;2;3;") << "node " << n;
    for (int n = 1; n <= 3; n++) check("forming_start_node" + std::to_string(n) + ".txt", take(n));

    // A clean stop of the whole cluster, then nodes 1 and 2 alone.
    try {
        wire_call(on(1), "SHUTDOWN IMMEDIATE");
    } catch (...) {
    }
    close_all();
    for (int n = 1; n <= 3; n++) ASSERT_EQ(c.wait_exit(n, 120), 3) << c.dump();
    for (int n = 1; n <= 3; n++) take(n, "\tSYS_EXIT");
    for (int n : {1, 2}) ASSERT_TRUE(start(n));
    ASSERT_EQ(c.wait_started({1, 2}, 240), 0) << c.dump();
    for (int n : {1, 2}) EXPECT_EQ(alive(n), "2;") << "node " << n;
    for (int n : {1, 2}) check("restart_node" + std::to_string(n) + ".txt", take(n));

    // Node 3 joins the running cluster.
    ASSERT_TRUE(start(3));
    ASSERT_EQ(c.wait_started({3}, 240), 0) << c.dump();
    ASSERT_TRUE(c.wait_text(1, "Node 3 joined.", 60)) << c.dump();
    for (int n = 1; n <= 3; n++) EXPECT_EQ(alive(n), "3;") << "node " << n;
    check("late_join_node3.txt", take(3));
    check("late_join_node1.txt", take(1, "Node 3 joined."));
    down_all();
}

TEST_F(ClusterNodesE2E, StartSequencesEqualTheirGoldenTexts) { start_sequences(1); }
// With rotating major copies the system database's stores have their major
// copies on every node from the first start; where the major copies lie
// shows in neither text, so the golden texts are the same files.
TEST_F(ClusterNodesE2E, StartSequencesWithRotatingMajorsEqualTheirGoldenTexts) { start_sequences(0); }

}  // namespace
