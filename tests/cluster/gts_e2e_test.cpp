// The global-timestamp model on three real servers (transaction_model 2):
// every node draws its clocks from the clock master, node 1, so a snapshot
// taken on any node after a commit of another sees it, and a repeatable-read
// reader keeps its snapshot while another node commits. Node 1 killed, the
// standby (node 2, the master pair's partner) continues the clock above
// every value node 1 handed out. A cluster that names no model runs this
// one: snapshot readers on every node of a table spread over the three
// nodes read one state while transfers commit across them, and so does
// each read committed statement, COUNT(*) of a table whose rows move
// between the nodes included; a snapshot begun before a node's crash
// takes none of that node's changes committed after it once the node is
// back, whether their commit clocks survived or not. No statement begun
// after a commit's acknowledgement misses it, on a node with no copy of
// the row, slow to take its clock answers or not; and a read committed
// statement that waited to open its table sees what committed meanwhile.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterGtsE2E : public ClusterE2E {
  protected:
    RDBC* rr = nullptr;  // node 2's reader, committing by hand

    void TearDown() override {
        close_all();
        if (rr) dl_close(rr);
        ClusterE2E::TearDown();
    }
    // Three fresh nodes under the global-timestamp model, the majors on
    // node 1, each with an auto-commit session in s; node3_env goes to node
    // 3's environment.
    void start_three(const std::string& node3_env = "") {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(
            c.make(3, {"MSQW", "MSQW", "SQW"}, "major_control_mode = 1;\r\ntransaction_model = 2;\r\n", 60));
        c.nodes[1]->srv.args = {"--key-signal=a"};
        if (!node3_env.empty()) c.nodes[2]->srv.env.push_back(node3_env);
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
        int bad = c.wait_started({1, 2, 3}, 240);
        ASSERT_EQ(bad, 0) << "node " << bad << "\n" << c.dump();
        for (int n = 1; n <= 3; n++) {
            s[n] = login(n, true);
            ASSERT_NE(s[n], nullptr) << c.dump();
        }
    }
    // The rows of a statement, or "E..." for its error.
    std::string q(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m;
        try {
            m = wire_call(r, sql);
        } catch (...) {
            return "lost the connection";
        }
        std::string err = wire_error(m);
        return err.empty() ? wire_rows(m) : "E" + err;
    }
    // The node of table t's major copy, as SHOW GSTORES on node 1 lists it
    // (0 when none is).
    int major_node(const std::string& t) {
        const std::string g = q(s[1], "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
        for (const auto& f : wire_split_rows(q(s[1], "SHOW GSTORES"))) {
            if (f.size() != 12 || f[0] + ";" != g) continue;
            int sta = atoi(f[4].c_str());
            for (int k = 0; k < atoi(f[5].c_str()) && k < 3; k++)
                if ((sta >> (2 * k) & 3) == 1) return atoi(f[6 + k].c_str());
        }
        return 0;
    }
};

TEST_F(ClusterGtsE2E, SnapshotsOfEveryNodeFollowTheCommitsOfTheOthers) {
    ASSERT_NO_FATAL_FAILURE(start_three());
    ASSERT_EQ(q(s[1], "CREATE TABLE G (A INT PRIMARY KEY)"), "");

    // Each commit on one node, then a repeatable-read snapshot on the next
    // one, taken once the reading node's local clock block has lapsed (a
    // start clock may come from a block up to a millisecond old).
    for (int r = 0; r < 12; r++) {
        int w = r % 3 + 1, rd = (r + 1) % 3 + 1;
        SCOPED_TRACE("round " + std::to_string(r));
        ASSERT_EQ(q(s[w], "INSERT INTO G VALUES (" + std::to_string(r) + ")"), "");
        usleep(20 * 1000);
        RDBC* t = login(rd, false);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(q(t, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
        EXPECT_EQ(q(t, "SELECT COUNT(*) FROM G"), std::to_string(r + 1) + ";") << c.dump();
        q(t, "COMMIT");
        dl_close(t);
    }

    // A reader on node 2 keeps its snapshot while node 3 commits.
    rr = login(2, false);
    ASSERT_NE(rr, nullptr);
    ASSERT_EQ(q(rr, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    EXPECT_EQ(q(rr, "SELECT COUNT(*) FROM G"), "12;");
    ASSERT_EQ(q(s[3], "INSERT INTO G VALUES (100)"), "");
    EXPECT_EQ(q(rr, "SELECT COUNT(*) FROM G"), "12;");
    EXPECT_EQ(q(s[2], "SELECT COUNT(*) FROM G"), "13;");  // read committed sees it
    ASSERT_EQ(q(rr, "COMMIT"), "");
    usleep(20 * 1000);
    ASSERT_EQ(q(rr, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    EXPECT_EQ(q(rr, "SELECT COUNT(*) FROM G"), "13;");
    q(rr, "COMMIT");

    // The clock master killed while every node commits: node 2 takes over
    // and its clocks continue above node 1's, so commits through node 3
    // stay visible to new snapshots of node 2 and node 3. The recovery
    // ends the proxies node 1's transactions left on the others, and
    // each end takes a clock: a clock request made before the take-over
    // must not wait for the whole recovery (both waited for ever).
    ASSERT_EQ(q(s[1], "CREATE TABLE GW (ID INT PRIMARY KEY)"), "");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::vector<std::thread> writers;
    for (int n = 1; n <= 3; n++)
        for (int k = 0; k < 2; k++)
            writers.emplace_back([&, n, k] {
                lm_test_attach_thread(1);
                RDBC* w = login(n, true);
                for (int i = 0; w && !stop; i++) {
                    try {
                        if (q(w, "INSERT INTO GW VALUES (" + std::to_string((n * 10 + k) * 1000000 + i) + ")")
                                .empty())
                            commits++;
                    } catch (...) {
                        break;
                    }
                }
                if (w) dl_close(w);
                lm_test_detach_thread();
            });
    for (int i = 0; i < 300 && commits < 300; i++) usleep(20 * 1000);
    dl_close(s[1]);
    s[1] = nullptr;
    c.signal(1, SIGKILL);
    c.wait_exit(1, 60);
    bool recovered = c.wait_text(2, "Switch master from node 1 to node 2.", 120) &&
                     c.wait_text(2, "On node(1) dead done.", 90) && c.wait_text(3, "On node(1) dead done.", 60);
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_TRUE(recovered) << c.dump();
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE("after the take-over, round " + std::to_string(r));
        std::string ins;
        for (int i = 0; i < 300; i++) {
            ins = q(s[3], "INSERT INTO G VALUES (" + std::to_string(200 + r) + ")");
            if (ins.empty()) break;
            usleep(100 * 1000);
        }
        ASSERT_EQ(ins, "") << c.dump();
        usleep(20 * 1000);
        for (int n : {2, 3}) {
            RDBC* t = login(n, false);
            ASSERT_NE(t, nullptr) << c.dump();
            ASSERT_EQ(q(t, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
            EXPECT_EQ(q(t, "SELECT COUNT(*) FROM G"), std::to_string(14 + r) + ";") << "node " << n;
            q(t, "COMMIT");
            dl_close(t);
        }
    }
    for (int n = 3; n >= 2; n--) c.signal(n, SIGTERM);
    for (int n = 2; n <= 3; n++) c.wait_exit(n, 60);
}

// No model named: the cluster chooses the global-timestamp one. Transfers
// between 50 accounts of a table hashed over three partitions (rotating
// majors: one on each node), each one UPDATE of two rows, commit on two
// nodes at once; a reader on every node sums the table twice in one
// repeatable-read or serializable transaction. Every sum is the constant
// (a snapshot of each node's own moment showed torn totals, the same one
// twice in a transaction). Then a snapshot older than a repaired major copy
// (below). Ends with the copies compared, COUNT(*) against the rows and a
// snapshot sum.
TEST_F(ClusterGtsE2E, SnapshotLevelsReadOneStateAcrossTheNodesByDefault) {
    constexpr int kAccounts = 50, kStart = 1000, kWant = 25;  // totals per node and level
    const std::string total = std::to_string(kAccounts * kStart) + ";";
    // MOVES keeps kMoves rows while its movers delete a row and insert
    // another in one transaction (most often into another partition, so
    // another node's store): COUNT(*) must read them as one state too.
    constexpr int kMoves = 60;
    const std::string moves = std::to_string(kMoves) + ";";
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"}, "major_control_mode = 0;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    for (int n = 1; n <= 3; n++) {
        s[n] = login(n, true);
        ASSERT_NE(s[n], nullptr) << c.dump();
    }
    ASSERT_EQ(q(s[1], "CREATE TABLE ACCT (ID INT PRIMARY KEY, BAL BIGINT NOT NULL) PARTITION BY HASH (ID) PARTITIONS 3"),
              "");
    ASSERT_EQ(q(s[1], "INSERT INTO ACCT SELECT LEVEL, " + std::to_string(kStart) + " FROM DUAL CONNECT BY LEVEL <= " +
                          std::to_string(kAccounts)),
              "");
    ASSERT_EQ(q(s[1], "CREATE TABLE MOVES (ID INT PRIMARY KEY) PARTITION BY HASH (ID) PARTITIONS 3"), "");
    ASSERT_EQ(q(s[1], "INSERT INTO MOVES SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= " + std::to_string(kMoves)), "");

    std::atomic<bool> stop{false};
    std::atomic<int> transfers{0}, moved{0};
    std::mutex mu;
    std::vector<std::string> torn;
    // [node][0 repeatable read, 1 serializable, 2 read committed]
    int good[4][3] = {};
    const char* const kLevels[3] = {"repeatable read", "serializable", "read committed"};
    std::vector<std::thread> ts;
    for (int k = 0; k < 4; k++)
        ts.emplace_back([&, k] {
            lm_test_attach_thread(1);
            RDBC* w = login(k % 3 + 1, true);
            unsigned x = 7u + (unsigned)k;
            while (w && !stop) {
                x = x * 1103515245u + 12345u;
                int a = (int)(x >> 8) % kAccounts + 1, b = (int)(x >> 16) % kAccounts + 1, amt = (int)(x >> 24) % 50 + 1;
                if (a == b) continue;
                std::string e = q(w, "UPDATE ACCT SET BAL = BAL + CASE WHEN ID = " + std::to_string(a) + " THEN -" +
                                         std::to_string(amt) + " ELSE " + std::to_string(amt) + " END WHERE ID IN (" +
                                         std::to_string(a) + ", " + std::to_string(b) + ")");
                if (e == "lost the connection") break;
                if (e.empty()) transfers++;
            }
            if (w) dl_close(w);
            lm_test_detach_thread();
        });
    // Two movers, on nodes 2 and 3, each with the rows of its parity; a
    // moved row takes a new id of the mover's own.
    for (int k = 0; k < 2; k++)
        ts.emplace_back([&, k] {
            lm_test_attach_thread(1);
            RDBC* w = login(k + 2, false);
            std::vector<int> own;
            for (int id = 1; id <= kMoves; id++)
                if (id % 2 == k) own.push_back(id);
            int next = 1000 + k;
            for (size_t i = 0; w && !stop; i = (i + 1) % own.size()) {
                std::string e = q(w, "DELETE FROM MOVES WHERE ID = " + std::to_string(own[i]));
                if (e.empty()) e = q(w, "INSERT INTO MOVES VALUES (" + std::to_string(next) + ")");
                if (e.empty()) e = q(w, "COMMIT");
                if (e == "lost the connection") break;
                if (!e.empty()) {
                    q(w, "ROLLBACK");
                    continue;
                }
                own[i] = next;
                next += 2;
                moved++;
            }
            if (w) dl_close(w);
            lm_test_detach_thread();
        });
    for (int n = 1; n <= 3; n++)
        ts.emplace_back([&, n] {
            lm_test_attach_thread(1);
            RDBC* r = login(n, false);
            // Read committed: one statement of r's explicit transaction,
            // then one of an autocommit session (each its own transaction).
            RDBC* a = login(n, true);
            static const char* const kSet[3] = {"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ",
                                                "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE",
                                                "SET TRANSACTION ISOLATION LEVEL READ COMMITTED"};
            for (int i = 0; r && a && !stop; i++) {
                int lvl = i % 3;
                if (!q(r, kSet[lvl]).empty()) break;
                std::string t1 = q(r, "SELECT SUM(BAL) FROM ACCT"),
                            t2 = q(lvl == 2 ? a : r, "SELECT SUM(BAL) FROM ACCT");
                std::string m1 = q(r, "SELECT COUNT(*) FROM MOVES"), m2 = q(lvl == 2 ? a : r, "SELECT COUNT(*) FROM MOVES");
                q(r, "COMMIT");
                std::lock_guard<std::mutex> g(mu);
                if (t1 == total && t2 == total && m1 == moves && m2 == moves) good[n][lvl]++;
                else if (t1[0] != 'E' && t2[0] != 'E' && m1[0] != 'E' && m2[0] != 'E')
                    torn.push_back("node " + std::to_string(n) + " " + kLevels[lvl] + ": totals " + t1 + " then " + t2 +
                                   ", counts " + m1 + " then " + m2);
                else if (t1.rfind("lost", 0) == 0 || t2.rfind("lost", 0) == 0 || m1.rfind("lost", 0) == 0 ||
                         m2.rfind("lost", 0) == 0)
                    break;
            }
            if (r) dl_close(r);
            if (a) dl_close(a);
            lm_test_detach_thread();
        });
    // Until every node has its totals of every level under the transfers,
    // or the deadline.
    auto enough = [&] {
        std::lock_guard<std::mutex> g(mu);
        for (int n = 1; n <= 3; n++)
            for (int l = 0; l < 3; l++)
                if (good[n][l] < kWant) return false;
        return transfers >= 200 && moved >= 100;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!enough() && std::chrono::steady_clock::now() < deadline) usleep(50 * 1000);
    stop = true;
    for (auto& t : ts) t.join();
    for (const std::string& t : torn) ADD_FAILURE() << "a torn total: " << t;
    for (int n = 1; n <= 3; n++)
        EXPECT_TRUE(good[n][0] >= kWant && good[n][1] >= kWant && good[n][2] >= kWant)
            << "node " << n << ": " << good[n][0] << " repeatable-read, " << good[n][1] << " serializable and "
            << good[n][2] << " read committed totals, " << transfers << " transfers, " << moved << " moves\n"
            << c.dump();
    EXPECT_GE(transfers, 200);
    EXPECT_GE(moved, 100);

    // A snapshot older than a repaired major copy: a table with a copy on
    // every node and its major copy on node 2; a repeatable-read snapshot
    // of node 1 begins; node 2 killed (another copy takes over), the table
    // changed meanwhile, node 2 started again and its copy repaired from
    // the major, which gives it the major copy back (its slot is the
    // first). Its rows came as a copy of the
    // blocks, without their history: the old snapshot reads the value it
    // began with or fails with a serialisation error, never the change
    // made after it.
    std::string rp;
    for (int i = 0; i < 12 && rp.empty(); i++) {
        std::string t = "RP" + std::to_string(i);
        ASSERT_EQ(q(s[1], "CREATE TABLE " + t + " (ID INT, V INT) COPY NUMBER 3"), "");
        ASSERT_EQ(q(s[1], "INSERT INTO " + t + " VALUES (1, 0)"), "");
        if (major_node(t) == 2) rp = t;
    }
    ASSERT_FALSE(rp.empty()) << q(s[1], "SHOW GSTORES");
    // A change committed after that snapshot began, on node 2's only copy
    // of a table, whose commit clock node 2's kill takes with it: a
    // transaction of node 2 older than it stays open, so the commit log
    // keeps the clock in memory. The snapshot must not take the row,
    // which comes back with node 2's restart, for one it sees.
    std::string rq;
    for (int i = 0; i < 12 && rq.empty(); i++) {
        std::string t = "RQ" + std::to_string(i);
        ASSERT_EQ(q(s[1], "CREATE TABLE " + t + " (ID INT, V INT) COPY NUMBER 1"), "");
        ASSERT_EQ(q(s[1], "INSERT INTO " + t + " VALUES (1, 0)"), "");
        if (major_node(t) == 2) rq = t;
    }
    ASSERT_FALSE(rq.empty()) << q(s[1], "SHOW GSTORES");
    RDBC* hold = login(2, false);
    ASSERT_NE(hold, nullptr);
    ASSERT_EQ(q(hold, "INSERT INTO " + rq + " VALUES (2, 0)"), "");
    RDBC* old = login(1, false);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(q(old, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    ASSERT_EQ(q(old, "SELECT COUNT(*) FROM DUAL"), "1;");
    ASSERT_EQ(q(s[1], "SET STRICT_COMMIT TO TRUE"), "");
    ASSERT_EQ(q(s[1], "UPDATE " + rq + " SET V = 1 WHERE ID = 1"), "");
    dl_close(s[2]);
    s[2] = nullptr;
    c.signal(2, SIGKILL);
    dl_close(hold);
    c.wait_exit(2, 60);
    ASSERT_TRUE(c.wait_text(1, "On node(2) dead done.", 120)) << c.dump();
    std::string upd;
    for (int i = 0; i < 100 && (upd = q(s[1], "UPDATE " + rp + " SET V = 1")) != ""; i++) usleep(100 * 1000);
    ASSERT_EQ(upd, "");
    ASSERT_TRUE(c.start(2));
    ASSERT_EQ(c.wait_started({2}, 240), 0) << c.dump();
    std::string why;
    ASSERT_TRUE(copies_valid(1, 120, &why)) << why << "\n" << c.dump();
    for (int i = 0; i < 600 && major_node(rp) != 2; i++) usleep(100 * 1000);
    ASSERT_EQ(major_node(rp), 2) << q(s[1], "SHOW GSTORES");
    std::string seen = q(old, "SELECT V FROM " + rp);
    EXPECT_TRUE(seen == "0;" || seen[0] == 'E') << "the old snapshot read " << seen;
    seen = q(old, "SELECT V FROM " + rq + " WHERE ID = 1");
    EXPECT_TRUE(seen == "0;" || seen[0] == 'E') << "the old snapshot read " << seen << " from the restarted node";
    EXPECT_EQ(q(s[1], "SELECT ID, V FROM " + rq), "1,1;") << "the committed change, and not the open one";
    q(old, "COMMIT");
    dl_close(old);
    s[2] = login(2, true);
    ASSERT_NE(s[2], nullptr);

    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(q(s[n], "SELECT COUNT(*) FROM ACCT"), std::to_string(kAccounts) + ";");
        EXPECT_EQ(wire_split_rows(q(s[n], "SELECT ID FROM ACCT")).size(), (size_t)kAccounts);
        EXPECT_EQ(q(s[n], "SELECT COUNT(*) FROM MOVES"), moves);
        EXPECT_EQ(wire_split_rows(q(s[n], "SELECT ID FROM MOVES")).size(), (size_t)kMoves);
        RDBC* t = login(n, false);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(q(t, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
        EXPECT_EQ(q(t, "SELECT SUM(BAL) FROM ACCT"), total);
        q(t, "COMMIT");
        dl_close(t);
    }
    close_all();
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++)
        if (c.wait_exit(n, 120) == -1) c.signal(n, SIGKILL);
    std::vector<std::string> roots;
    for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    EXPECT_TRUE(cmp.ok) << cmp.error;
    EXPECT_TRUE(cmp.differences.empty()) << cmp.differences.size() << " differ, first: " << cmp.differences[0];
    for (const auto& [g, k] : cmp.invalid) ADD_FAILURE() << "global store " << g << ": " << k << " copies not valid";
}

// Each value written through node 1 and acknowledged is read through
// node 3 at once, from a table whose one copy is not on node 3; a reader
// there keeps clock requests going. First as it is: a block node 3
// requested less than a millisecond before the read, drawn before the
// commit, served the read (6 rounds of 12 read the value before), until a
// commit's acknowledgement waited out that millisecond. Then with node 3
// taking each clock answer 300 ms late (a test hook, as a node rejoining
// under load did): a read that came after the acknowledgement took a value
// of the block requested before it (8 rounds of 12), until a block counted
// from its request.
TEST_F(ClusterGtsE2E, NoStatementBegunAfterACommitsAcknowledgementMissesIt) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string hold = std::string(cwd) + "/clock_hold_" + std::to_string(getpid()) + ".on";
    unlink(hold.c_str());
    ASSERT_NO_FATAL_FAILURE(start_three("LM_TEST_CLOCK_ANSWER_HOLD=" + hold));
    // One copy, not on node 3: no change of it ends on node 3, whose
    // statement clocks then have nothing here to lift them above it (as on
    // a node just rejoined, its copies not yet repaired).
    std::string t;
    for (int i = 0; i < 12 && t.empty(); i++) {
        std::string name = "REG" + std::to_string(i);
        ASSERT_EQ(q(s[1], "CREATE TABLE " + name + " (ID INT, V INT) COPY NUMBER 1"), "");
        ASSERT_EQ(q(s[1], "INSERT INTO " + name + " VALUES (1, 0)"), "");
        int m = major_node(name);
        if (m != 0 && m != 3) t = name;
    }
    ASSERT_FALSE(t.empty()) << q(s[1], "SHOW GSTORES");

    std::atomic<bool> stop{false};
    std::thread busy([&] {
        lm_test_attach_thread(1);
        RDBC* r = login(3, true);
        while (r && !stop) q(r, "SELECT V FROM " + t);
        if (r) dl_close(r);
        lm_test_detach_thread();
    });
    int stale = 0;
    std::string seen;
    std::string upd;
    for (int v = 1; v <= 24 && upd.empty(); v++) {
        if (v == 13) {
            FILE* f = fopen(hold.c_str(), "w");
            if (f) fclose(f);
        }
        upd = q(s[1], "UPDATE " + t + " SET V = " + std::to_string(v));
        if (!upd.empty()) break;
        std::string got = q(s[3], "SELECT V FROM " + t);
        if (got != std::to_string(v) + ";") stale++, seen += " " + std::to_string(v) + ":" + got;
    }
    stop = true;
    busy.join();
    unlink(hold.c_str());
    ASSERT_EQ(upd, "");
    EXPECT_EQ(stale, 0) << "written:read" << seen;

    ASSERT_NO_FATAL_FAILURE(check_table_then_stop(t, "1;", "24;", 1, 120, 2));
}

// A read committed SELECT through node 3 waits to open its table, which a
// transaction of node 1 holds locked; that transaction changes the row and
// commits, and the SELECT goes on. One server answers the committed value:
// the statement reads once its table is open. So must the cluster, whose
// statement clock was drawn before the wait, below the commit (it read the
// value before the change), while the before images it needed could also
// be released meanwhile.
TEST_F(ClusterGtsE2E, AStatementWhoseTableOpenWaitedSeesWhatCommittedMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(start_three());
    ASSERT_EQ(q(s[1], "CREATE TABLE LK (ID INT, V INT) COPY NUMBER 3"), "");
    ASSERT_EQ(q(s[1], "INSERT INTO LK VALUES (1, 0)"), "");
    ASSERT_EQ(q(s[3], "SELECT V FROM LK"), "0;");
    RDBC* holder = login(1, false);
    ASSERT_NE(holder, nullptr) << c.dump();
    ASSERT_EQ(q(holder, "LOCK TABLE LK IN EXCLUSIVE MODE"), "");
    std::string got;
    std::thread reader([&] { got = q(s[3], "SELECT V FROM LK"); });
    // The reader waits for the table's lock (a waiter of node 3 in the
    // cluster's lock view) before the holder changes the row.
    bool waits = false;
    for (int i = 0; i < 600 && !waits; i++) {
        waits = q(s[2], "SELECT COUNT(*) FROM SYS_ALL_GWAITERS WHERE WAIT_NID = 3") != "0;";
        if (!waits) usleep(50 * 1000);
    }
    std::string upd = q(holder, "UPDATE LK SET V = 7");
    std::string com = q(holder, "COMMIT");
    reader.join();
    dl_close(holder);
    ASSERT_TRUE(waits) << "the SELECT through node 3 never waited for the table's lock; it answered " << got;
    ASSERT_EQ(upd + com, "");
    EXPECT_EQ(got, "7;") << "the value committed while the SELECT waited to open its table";
    ASSERT_NO_FATAL_FAILURE(check_table_then_stop("LK", "1;", "7;", 3, 120, 2));
}

}  // namespace
