// Three real servers as a user runs them: node 1 (roles MSQW) the only
// master, nodes 2 and 3 (SQW), major_control_mode 1 (every major copy on
// node 1 while it lives), enable_read_copy2 on (a committed read uses the
// local copy), transaction_model 1. Clients log in on every node through
// the client library. Every wait has a deadline; a failure shows every
// node's console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterMilestoneE2E : public ClusterE2E {
  protected:
    using ClusterE2E::ClusterE2E;
    void start_cluster() {
        ClusterE2E::start_cluster("major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n");
    }
    // A signal ends each node of a cluster at once (status 4); the sessions
    // stay open.
    void down_all_keep_sessions() {
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    }
    // Each global store's copies as SHOW GSTORES on node 1 gives them: for
    // every copy its node and its state (1 major, 2 copy, 3 invalid).
    struct Copies {
        int gsto = 0;
        int num = 0;
        int node[3] = {};
        int state[3] = {};
    };
    std::vector<Copies> gstores() {
        std::vector<Copies> out;
        for (const auto& f : wire_split_rows(rows(1, "SHOW GSTORES"))) {
            if (f.size() != 12) continue;
            Copies x;
            x.gsto = atoi(f[0].c_str());
            int sta = atoi(f[4].c_str());
            x.num = atoi(f[5].c_str());
            for (int i = 0; i < 3; i++) x.node[i] = atoi(f[6 + i].c_str()), x.state[i] = (sta >> (2 * i)) & 3;
            out.push_back(x);
        }
        return out;
    }
    // The copies held on node n that are not in state st, as a text ("" when none).
    std::string copies_not_in(int n, int st) {
        std::string bad;
        for (const Copies& x : gstores())
            for (int i = 0; i < x.num && i < 3; i++)
                if (x.node[i] == n && x.state[i] != st)
                    bad += "gstore " + std::to_string(x.gsto) + " state " + std::to_string(x.state[i]) + "; ";
        return bad;
    }
    // Waits until every copy on node n is valid (major or copy) again.
    bool repaired(int n, int secs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        while (std::chrono::steady_clock::now() < end) {
            bool all = true;
            int held = 0;
            for (const Copies& x : gstores())
                for (int i = 0; i < x.num && i < 3; i++)
                    if (x.node[i] == n) held++, all = all && (x.state[i] == 1 || x.state[i] == 2);
            if (all && held) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    void lose_node_two(int sig);
    void crash_during_commits(std::initializer_list<int> killed);
    // The comparator over the stopped trees: every store's copies equal.
    void expect_equal_copies() {
        std::vector<std::string> roots;
        for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
        StoreComparison cmp = compare_stopped_nodes(roots);
        ASSERT_TRUE(cmp.ok) << cmp.error;
        EXPECT_GT(cmp.compared, 10);
        for (const std::string& p : cmp.problems()) ADD_FAILURE() << p;
    }
};

// The cases that share one running cluster: each with tables of its own,
// none stopping a node.
class ClusterMilestoneSharedE2E : public ClusterMilestoneE2E {
  protected:
    static inline LoopCluster* shared = nullptr;
    ClusterMilestoneSharedE2E() : ClusterMilestoneE2E(shared) {}
    static void TearDownTestSuite() { end_shared(shared); }
};

// Clients that each insert and commit pairs of rows into W (ID, ID +
// 1000000, one transaction) through node 1 until told to stop, keeping
// the ids whose commit was acknowledged and the longest commit.
struct Writers {
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::atomic<int> lost_node_errors{0};
    std::atomic<long> longest_ms{0};
    std::vector<std::vector<int>> acked;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;

    void start(int p, int count) {
        port = p;
        acked.resize((size_t)count);
        errors.resize((size_t)count);
        for (int t = 0; t < count; t++)
            threads.emplace_back([this, t] {
                lm_test_attach_thread(1);
                RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", kClusterDbaPassword, "UTF8", nullptr,
                                   nullptr, 0, true, true);
                for (int i = 0; r && !stop && i < 100000; i++) {
                    int id = t * 100000 + i;
                    auto t0 = std::chrono::steady_clock::now();
                    std::string e;
                    try {
                        e = wire_error(wire_call(r, "BEGIN"));
                        if (e.empty())
                            e = wire_error(wire_call(r, "INSERT INTO W VALUES (" + std::to_string(id) + ", 'a'), (" +
                                                            std::to_string(id + 1000000) + ", 'b')"));
                        if (e.empty()) e = wire_error(wire_call(r, "COMMIT"));
                    } catch (...) {
                        // The client library raises on a closed connection
                        // (node 1 killed): the client ends.
                        break;
                    }
                    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - t0)
                                  .count();
                    if (ms > longest_ms) longest_ms = ms;
                    if (e.empty()) {
                        acked[(size_t)t].push_back(id);
                        commits++;
                    } else {
                        // A transaction whose copy node is lost while it
                        // waits for the copy's acknowledgement is rolled
                        // back with 22001; any other error is kept.
                        if (e.find("[E22001]") == 0)
                            lost_node_errors++;
                        else if (errors[(size_t)t].empty())
                            errors[(size_t)t] = e;
                        try {
                            if (!wire_error(wire_call(r, "ROLLBACK")).empty()) break;
                        } catch (...) {
                            break;
                        }
                    }
                }
                if (r) dl_close(r);
                lm_test_detach_thread();
            });
    }
    // Waits until n more commits were acknowledged (false at the deadline).
    bool more(int n, int secs) {
        int goal = commits + n;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        while (commits < goal && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return commits >= goal;
    }
    void join() {
        stop = true;
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    std::vector<int> all() const {
        std::vector<int> ids;
        for (const auto& a : acked) ids.insert(ids.end(), a.begin(), a.end());
        return ids;
    }
};

// A fresh start serves logins on every node; a table with a primary key
// made on node 1 has its heap and key stores copied on nodes 1, 2 and 3.
TEST_F(ClusterMilestoneSharedE2E, EveryNodeStartsServesLoginsAndHoldsCopies) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    // The system indexes opened on every node, from the node's own copies.
    for (int n = 2; n <= 3; n++)
        EXPECT_EQ(c.log(n, "TRACE.LOG").find("SYS_IDX_OPEN_ERR"), std::string::npos) << "node " << n << "\n" << c.dump();
    ok(1, "CREATE TABLE T0 (ID INT PRIMARY KEY, V VARCHAR(20))");
    std::string stores = rows(1, "SHOW GSTORES");
    int copied = 0;
    for (const auto& f : wire_split_rows(stores)) {
        ASSERT_EQ(f.size(), 12u) << stores;
        std::string others = f[7] < f[8] ? f[7] + " " + f[8] : f[8] + " " + f[7];
        if (f[5] + " " + f[6] + " " + others == "3 1 2 3") copied++;
    }
    EXPECT_GT(copied, 1) << stores;
    for (int n = 2; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM T0"), "0;") << "node " << n << "\n" << c.dump();
}


// Committed, rolled-back and savepoint-undone rows as every node reads them,
// and a table dropped and made again with other columns.
TEST_F(ClusterMilestoneSharedE2E, RowsAndDdlOfNodeOneAsEveryNodeReadsThem) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ok(1, "CREATE TABLE T1 (ID INT PRIMARY KEY, V VARCHAR(20))");
    for (const char* sql : {"INSERT INTO T1 VALUES (1, 'committed')", "BEGIN", "INSERT INTO T1 VALUES (2, 'rolled back')",
                            "ROLLBACK", "BEGIN", "INSERT INTO T1 VALUES (3, 'kept')", "SAVEPOINT S1",
                            "INSERT INTO T1 VALUES (4, 'undone')", "ROLLBACK TO SAVEPOINT S1", "COMMIT"})
        ok(1, sql);
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT ID, V FROM T1 ORDER BY ID"), "1,committed;3,kept;") << "node " << n << "\n" << c.dump();
        EXPECT_EQ(rows(n, "SELECT V FROM T1 WHERE ID = 3"), "kept;") << "node " << n;
    }
    ok(1, "DROP TABLE T1");
    ok(1, "CREATE TABLE T1 (NAME VARCHAR(10) PRIMARY KEY, QTY INT, PRICE INT)");
    ok(1, "INSERT INTO T1 VALUES ('x', 2, 3)");
    for (int n = 2; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT NAME, QTY, PRICE FROM T1"), "x,2,3;") << "node " << n << "\n" << c.dump();
        EXPECT_NE(run(n, "SELECT ID FROM T1"), "") << "node " << n;
    }
}

// LOCK TABLE A on node 1 and B on node 3, then each the other: the
// deadlock check ends one with 14001, the other gets its lock.
TEST_F(ClusterMilestoneSharedE2E, TableLocksOfTwoNodesWaitingOnEachOther) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ok(1, "CREATE TABLE A (ID INT PRIMARY KEY)");
    ok(1, "CREATE TABLE B (ID INT PRIMARY KEY)");
    ASSERT_NE(on(3), nullptr) << c.dump();
    ok(1, "BEGIN");
    ok(3, "BEGIN");
    ok(1, "LOCK TABLE A IN EXCLUSIVE MODE");
    ok(3, "LOCK TABLE B IN EXCLUSIVE MODE");
    std::string err1 = "<not ended>", err3 = "<not ended>";
    std::atomic<int> ended{0};
    auto wait_on = [&](int n, const char* sql, std::string& err) {
        return std::thread([&, n, sql] {
            lm_test_attach_thread(1);
            err = wire_error(wire_call(s[n], sql));
            ended++;
            lm_test_detach_thread();
        });
    };
    std::thread t1 = wait_on(1, "LOCK TABLE B IN EXCLUSIVE MODE", err1);
    std::thread t3 = wait_on(3, "LOCK TABLE A IN EXCLUSIVE MODE", err3);
    // The deadlock check undoes the victim's transaction, which frees the
    // other's way.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ended < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended < 2) {
        ADD_FAILURE() << "node 1: " << err1 << "\nnode 3: " << err3 << "\n" << c.dump();
        down_all_keep_sessions();
        t1.join();
        t3.join();
        return;
    }
    t1.join();
    t3.join();
    bool v1 = err1.find("14001") != std::string::npos, v3 = err3.find("14001") != std::string::npos;
    EXPECT_TRUE(v1 ? err3.empty() && !v3 : v3 && err1.empty()) << "node 1: " << err1 << "\nnode 3: " << err3;
    // The winner holds both tables: the victim's node waits for either in vain.
    int victim = v1 ? 1 : 3;
    EXPECT_NE(run(victim, "LOCK TABLE A IN EXCLUSIVE MODE NOWAIT"), "") << victim;
    EXPECT_NE(run(victim, "LOCK TABLE B IN EXCLUSIVE MODE NOWAIT"), "") << victim;
    ok(victim, "ROLLBACK");
    ok(victim == 1 ? 3 : 1, "COMMIT");
    ok(victim, "LOCK TABLE A IN EXCLUSIVE MODE NOWAIT");
    ok(victim, "COMMIT");
}


// The built-in procedures of node 1 end a session of node 3, or only its
// transaction (the session stays).
TEST_F(ClusterMilestoneSharedE2E, KillsOfNodeThreeFromNodeOne) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ok(1, "CREATE TABLE KA (ID INT PRIMARY KEY)");
    RDBC* victim = login(3);
    ASSERT_NE(victim, nullptr) << c.dump();
    auto sid_of = [&](RDBC* r) {
        std::string v = wire_rows(wire_call(r, "SELECT CAST(USERENV('SID') AS INTEGER)"));
        return v.empty() ? v : v.substr(0, v.size() - 1);
    };
    // The transaction: it holds KA's lock until node 1 ends it.
    ok(3, "BEGIN");
    ok(3, "LOCK TABLE KA IN EXCLUSIVE MODE");
    std::string sid3 = sid_of(s[3]);
    ASSERT_FALSE(sid3.empty());
    EXPECT_NE(run(1, "LOCK TABLE KA IN EXCLUSIVE MODE NOWAIT"), "");
    ok(1, "ROLLBACK");
    ok(1, "BEGIN LM_SESSION.KILL_SESSION_TRANS(3, " + sid3 + "); END;");
    ok(1, "LOCK TABLE KA IN EXCLUSIVE MODE NOWAIT");
    ok(1, "COMMIT");
    EXPECT_EQ(rows(3, "SELECT COUNT(*) FROM KA"), "0;") << "the session whose transaction ended stays";
    // The session: its next statement finds it gone.
    std::string sid = sid_of(victim);
    ASSERT_FALSE(sid.empty());
    ok(1, "BEGIN LM_SESSION.KILL_SESSION(3, " + sid + "); END;");
    // The client library raises when the server has closed the connection.
    std::string after;
    try {
        after = wire_error(wire_call(victim, "SELECT COUNT(*) FROM KA"));
    } catch (...) {
        after = "<connection closed>";
    }
    EXPECT_NE(after, "");
    dl_close(victim);
    EXPECT_EQ(rows(3, "SELECT COUNT(*) FROM KA"), "0;");
}

// Node 2 lost while 8 clients of node 1 commit, by a kill or by a pause
// past its death detection: every commit returns in time, every
// acknowledged row is on nodes 1 and 3, node 2's copies are marked invalid
// meanwhile; restarted, node 2 rejoins, its copies are repaired, and the
// comparator finds three equal copies of every store.
void ClusterMilestoneE2E::lose_node_two(int sig) {
    {
        ASSERT_NO_FATAL_FAILURE(start_cluster());
        ok(1, "CREATE TABLE W (ID INT PRIMARY KEY, V VARCHAR(20))");
        Writers w;
        w.start(c.nodes[0]->srv.port, 8);
        EXPECT_TRUE(w.more(40, 120)) << c.dump();
        c.signal(2, sig);
        EXPECT_TRUE(c.wait_text(1, "On node(2) dead done.", 180)) << c.dump();
        EXPECT_TRUE(w.more(40, 120)) << c.dump();
        EXPECT_EQ(copies_not_in(2, 3), "") << "node 2's copies while it is dead";
        if (sig == SIGSTOP) {
            // Resumed, it learns it was declared dead and stops (status 2)
            // for its watchdog to start it again.
            c.signal(2, SIGCONT);
            EXPECT_EQ(c.wait_exit(2, 120), 2) << c.dump();
        }
        ASSERT_NO_FATAL_FAILURE(up({2}));
        EXPECT_NE(c.out(2).find("Join cluster ok."), std::string::npos) << c.dump();
        EXPECT_TRUE(w.more(40, 120)) << c.dump();
        w.join();
        // A commit waits for a lost copy no longer than its death detection.
        EXPECT_LT(w.longest_ms.load(), 60000);
        for (const std::string& e : w.errors) EXPECT_EQ(e, "");
        // At most the transactions in flight when node 2 was lost.
        EXPECT_LE(w.lost_node_errors.load(), 8);
        EXPECT_TRUE(repaired(2, 240)) << copies_not_in(2, 2) << "\n" << c.dump();
        EXPECT_NE(c.log(1, "TRACE.LOG").find("REPGSTO"), std::string::npos) << c.dump();
        std::vector<int> ids = w.all();
        std::string want = std::to_string(ids.size() * 2) + ";";
        for (int n : {1, 3}) {
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM W"), want) << "node " << n;
            // Every acknowledged pair, read by its key.
            std::string missing;
            for (size_t i = 0; i < ids.size(); i += 37)
                if (rows(n, "SELECT COUNT(*) FROM W WHERE ID = " + std::to_string(ids[i]) + " OR ID = " +
                                std::to_string(ids[i] + 1000000)) != "2;")
                    missing += std::to_string(ids[i]) + " ";
            EXPECT_EQ(missing, "") << "node " << n;
        }
        ASSERT_NO_FATAL_FAILURE(halt());
        ASSERT_NO_FATAL_FAILURE(expect_equal_copies());
    }
}

TEST_F(ClusterMilestoneE2E, ACopyNodeKilledDuringCommitsIsRepairedWhenItReturns) { lose_node_two(SIGKILL); }
TEST_F(ClusterMilestoneE2E, ACopyNodePausedPastItsDeathIsRepairedWhenItReturns) { lose_node_two(SIGSTOP); }

// Nodes killed while the clients of node 1 commit (node 1, the only
// master; or every node, the copies first), then every node started
// together: each rolls back what its recovery found unfinished, asking the
// root node whether a proxy's transaction committed, so that every
// acknowledged pair is there and no copy holds half of one.
void ClusterMilestoneE2E::crash_during_commits(std::initializer_list<int> killed) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ok(1, "CREATE TABLE W (ID INT PRIMARY KEY, V VARCHAR(20))");
    Writers w;
    w.start(c.nodes[0]->srv.port, 8);
    EXPECT_TRUE(w.more(80, 120)) << c.dump();
    for (RDBC*& x : s)
        if (x) dl_close(x), x = nullptr;
    for (int n : killed) c.signal(n, SIGKILL);
    w.join();
    // The others lose their master and stop; whatever is left is ended.
    for (int n = 2; n <= 3; n++)
        if (c.wait_exit(n, 120) == -1) c.signal(n, SIGKILL);
    ASSERT_NO_FATAL_FAILURE(up({1, 2, 3}));
    for (int n = 1; n <= 3; n++)
        EXPECT_NE(c.out(n).find("transaction will be rollbacked."), std::string::npos) << "node " << n << "\n"
                                                                                       << c.dump();
    // The copies that applied a change whose redo node 1 had not written
    // yet (and then undid it) are ahead of node 1's: the mount makes one of
    // them major and node 1's copy invalid until the repair pass has copied
    // it back. Committed reads then use each node's own copy.
    EXPECT_TRUE(repaired(1, 240)) << copies_not_in(1, 2) << "\n" << c.dump();
    EXPECT_TRUE(repaired(2, 240)) << copies_not_in(2, 2) << "\n" << c.dump();
    EXPECT_TRUE(repaired(3, 240)) << copies_not_in(3, 2) << "\n" << c.dump();
    std::vector<int> ids = w.all();
    for (int n = 1; n <= 3; n++) {
        // No half of a pair on any node, and every acknowledged pair there.
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM W A WHERE ID < 1000000 AND NOT EXISTS (SELECT 1 FROM W B "
                          "WHERE B.ID = A.ID + 1000000)"),
                  "0;")
            << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM W A WHERE ID >= 1000000 AND NOT EXISTS (SELECT 1 FROM W B "
                          "WHERE B.ID = A.ID - 1000000)"),
                  "0;")
            << "node " << n;
        std::string missing;
        for (int id : ids)
            if (rows(n, "SELECT COUNT(*) FROM W WHERE ID = " + std::to_string(id)) != "1;")
                missing += std::to_string(id) + " ";
        EXPECT_EQ(missing, "") << "node " << n << "\n" << c.dump();
    }
    ASSERT_NO_FATAL_FAILURE(halt());
    ASSERT_NO_FATAL_FAILURE(expect_equal_copies());
}

TEST_F(ClusterMilestoneE2E, TheMasterKilledDuringCommitsLosesNoAcknowledgedRow) { crash_during_commits({1}); }
TEST_F(ClusterMilestoneE2E, EveryNodeKilledDuringCommitsLosesNoAcknowledgedRow) { crash_during_commits({3, 2, 1}); }


}  // namespace
