// A committed row's index entries (B-tree, bitmap, full-text and R-tree)
// outlive the death of the node that holds their lets' major copies. Three
// real servers, major_control_mode 1 (every major copy on one node while it
// lives); every node's let inserts of every kind are lost on their way to
// the copies while a switch file exists (the test hook
// LM_TEST_LET_SYNC_LOST: as when the datagrams were dropped and the sender
// died before it sent them again). A row of each kind's table is inserted
// and committed from a client of another node (its index entry made by a
// remote let call) and from a client of the major copies' node (made
// there), then that node is killed. A commit that answered "ok" must leave
// the row in the full scan and in the index scan of every surviving node;
// an insert that waits for the copies' acknowledgements ends with an error
// (or its connection) once the node is dead, and the row is in neither.
// Before the let changes were acknowledged the commit answered "ok" at once
// and the survivors' index scans missed the row.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/test_hooks.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";

class ClusterLetAckE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    std::string lost_file;

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override {
        unsetenv("LUMO_SYSDBA_PASSWORD");
        if (!lost_file.empty()) unlink(lost_file.c_str());
    }
    RDBC* login(int n, bool auto_commit) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword,
                        "UTF8", nullptr, nullptr, 0, auto_commit, true);
    }
    // The rows of sql on node n ("E<error>" for an error, "<lost>" when the
    // node went away).
    std::string rows(int n, const std::string& sql) {
        RDBC* r = login(n, true);
        if (!r) return "<no login>";
        std::string out;
        try {
            std::vector<WireMsg> m = wire_call(r, sql);
            std::string e = wire_error(m);
            out = e.empty() ? wire_rows(m) : "E" + e;
            dl_close(r);
        } catch (...) {
            out = "<lost>";
        }
        return out;
    }
    // As rows, asked again while the stores are still switching to their
    // new major copies (19198), a read met the dead node (22001) or the
    // node does not answer, for a minute.
    std::string settled(int n, const std::string& sql) {
        std::string out;
        for (int i = 0; i < 120; i++) {
            out = rows(n, sql);
            if (out.rfind("E[E19198]", 0) != 0 && out.rfind("E[E22001]", 0) != 0 && out[0] != '<') break;
            usleep(500 * 1000);
        }
        return out;
    }
    // The node of the major copy of every global store above `above`
    // (0 when they are not all on one node).
    int major_above(int n, int above) { return major_where(n, "GSTO_NO > " + std::to_string(above)); }
    bool all_valid(int n, int secs) {
        for (int i = 0; i < secs * 2; i++) {
            std::string g = rows(n, "SELECT STORE_STA, STORE_NUM FROM SYS_GSTORES");
            bool ok = !g.empty() && g[0] != 'E' && g[0] != '<';
            for (const auto& r : wire_split_rows(g))
                for (int k = 0; ok && r.size() == 2 && k < atoi(r[1].c_str()) && k < 3; k++) {
                    int st = (atoi(r[0].c_str()) >> (2 * k)) & 3;
                    ok = st == 1 || st == 2;
                }
            if (ok) return true;
            usleep(500 * 1000);
        }
        return false;
    }
    // The major node of the global stores of a chain (its head and the
    // stores after it), 0 when they lie on several nodes.
    int chain_major(int n, const std::string& head) {
        return major_where(n, "GSTO_NO = " + head + " OR HEAD_NO = " + head);
    }
    int major_where(int n, const std::string& cond) {
        int node = -1;
        for (const auto& r : wire_split_rows(
                 rows(n, "SELECT GSTO_NO, STORE_STA, STORE_NUM, NODE_ID1, NODE_ID2, NODE_ID3 FROM SYS_GSTORES WHERE " + cond))) {
            if (r.size() != 6) continue;
            int sta = atoi(r[1].c_str()), num = atoi(r[2].c_str());
            for (int i = 0; i < num && i < 3; i++)
                if (((sta >> (2 * i)) & 3) == 1) {
                    int m = atoi(r[3 + i].c_str());
                    if (node != -1 && node != m) return 0;
                    node = m;
                }
        }
        return node < 0 ? 0 : node;
    }
    // Three servers whose let inserts the switch file keeps from the copies.
    void boot(const std::string& ini) {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"}, ini, 60));
        lost_file = c.nodes[0]->srv.root + "/../let_sync_lost_" + std::to_string(getpid());
        unlink(lost_file.c_str());
        for (LoopCluster::Node* x : c.nodes) x->srv.env.push_back("LM_TEST_LET_SYNC_LOST=" + lost_file);
        c.nodes[1]->srv.args = {"--key-signal=a"};
        ASSERT_TRUE(c.start_first()) << c.dump();
        ASSERT_TRUE(c.start(2));
        ASSERT_TRUE(c.start(3));
        ASSERT_EQ(c.wait_started({1, 2, 3}, 300), 0) << c.dump();
    }
    void lose_let_inserts(bool on) {
        if (!on) {
            unlink(lost_file.c_str());
            return;
        }
        FILE* f = fopen(lost_file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    // The primary key's index hint of a table.
    std::string pk_hint(const std::string& table) {
        std::string ix = rows(1, "SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID "
                                 "AND T.TABLE_NAME = '" + table + "' AND I.IS_PRIMARY");
        if (ix.size() > 1) ix.pop_back();
        return "/*+ INDEX(" + table + " " + ix + ") */";
    }
    // Kills node dead and waits until node other has seen its death.
    void kill_seen(int dead, int other) {
        std::string done = "On node(" + std::to_string(dead) + ") dead done.";
        c.signal(dead, SIGKILL);
        c.wait_exit(dead, 60);
        bool noticed = false;
        for (int i = 0; i < 1800 && !noticed; i++) {
            noticed = c.out(other).find(done) != std::string::npos;
            if (!noticed) usleep(100 * 1000);
        }
        EXPECT_TRUE(noticed) << c.dump();
    }
    // On every node but dead: the row tid of table is in the index scan
    // (where, under hint) as in the full scan, and there as its commit
    // outcome says.
    void expect_whole(int dead, const std::string& table, const std::string& hint, const std::string& where,
                      const std::string& tid, int outcome, const std::string& error) {
        for (int m = 1; m <= 3; m++) {
            if (m == dead) continue;
            SCOPED_TRACE("node " + std::to_string(m));
            std::string full = settled(m, "SELECT COUNT(*) FROM " + table + " WHERE TID = '" + tid + "'");
            std::string keyed = settled(m, "SELECT " + hint + " COUNT(*) FROM " + table + " WHERE " + where);
            EXPECT_EQ(keyed, full) << "the row's index entry and its row disagree";
            EXPECT_EQ(full, outcome == 1 ? "1;" : "0;") << "commit outcome " << outcome << ": " << error;
        }
    }
};

// An insert and its commit on a connection of its own, in a thread: they
// may wait for the copies.
struct Commit {
    RDBC* r = nullptr;
    std::atomic<int> outcome{0};  // 0 waiting, 1 ok, 2 error or lost
    std::string error;
    std::thread t;
    void start(const std::string& insert) {
        t = std::thread([this, insert] {
            lm_test_attach_thread(1);
            try {
                error = wire_error(wire_call(r, insert));
                if (error.empty()) error = wire_error(wire_call(r, "COMMIT"));
                outcome = error.empty() ? 1 : 2;
                if (!error.empty()) wire_call(r, "ROLLBACK");
            } catch (...) {
                outcome = 2;
                r = nullptr;
            }
            lm_test_detach_thread();
        });
    }
    void finish() {
        if (t.joinable()) t.join();
        if (r) dl_close(r);
        r = nullptr;
    }
};

// One table per index kind, so that each commit waits only for its own
// kind's let copies: its insert, the index scan of the row and the full
// scan that must agree with it.
struct Kind {
    const char* what;
    const char* table;
    const char* ddl;    // the table and its index
    const char* index;  // the index's name, for the hint
    const char* scan;   // what the plan of the index scan names
    std::string (*values)(const std::string& tid, int n);
    std::string (*where)(const std::string& tid, int n);  // the indexed condition
};
std::string word_of(const std::string& tid) { return "w" + tid.substr(0, tid.find('-')); }
const Kind kinds[] = {
    {"B-tree", "J", "CREATE TABLE J (TID VARCHAR(40) PRIMARY KEY, AMT INT)", nullptr, "BtIdxScan",
     [](const std::string& t, int) { return "('" + t + "', 79)"; },
     [](const std::string& t, int) { return "TID > ' ' AND TID = '" + t + "'"; }},
    {"bitmap", "JB", "CREATE TABLE JB (TID VARCHAR(40), C VARCHAR(40)); CREATE INDEX JBC ON JB(C) INDEXTYPE IS BITMAP",
     "JBC", "BitmapScan", [](const std::string& t, int) { return "('" + t + "', 'c-" + t + "')"; },
     [](const std::string& t, int) { return "C = 'c-" + t + "'"; }},
    {"full-text", "JF",
     "CREATE TABLE JF (TID VARCHAR(40), TX VARCHAR(100)); CREATE INDEX JFT ON JF(TX) INDEXTYPE IS FULLTEXT FOR "
     "EVERY 2 VOCABLE",
     "JFT", "FTIdxScan", [](const std::string& t, int) { return "('" + t + "', 'some " + word_of(t) + "x words')"; },
     [](const std::string& t, int) { return "CONTAINS(TX, '" + word_of(t) + "x')"; }},
    {"R-tree", "JR", "CREATE TABLE JR (TID VARCHAR(40), P POINT); CREATE INDEX JRP ON JR(P) INDEXTYPE IS RTREE",
     "JRP", "RtdxScan",
     [](const std::string& t, int n) {
         return "('" + t + "', POINT('(" + std::to_string(500 + n) + "," + std::to_string(500 + n) + ")'))";
     },
     [](const std::string&, int n) {
         return "P <@ BOX('(" + std::to_string(500 + n) + "," + std::to_string(500 + n) + "),(" +
                std::to_string(500 + n) + "," + std::to_string(500 + n) + ")')";
     }},
};

TEST_F(ClusterLetAckE2E, CommittedIndexEntriesSurviveTheirMajorCopysNode) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(boot("major_control_mode = 1;\r\nnode_dead_delay = 3;\r\n"));

    std::string top = rows(1, "SELECT MAX(GSTO_NO) FROM SYS_GSTORES");
    ASSERT_FALSE(top.empty());
    int above = atoi(top.c_str());
    const size_t K = sizeof kinds / sizeof kinds[0];
    std::string hints[K];
    for (size_t k = 0; k < K; k++) {
        const Kind& x = kinds[k];
        std::string ddl = x.ddl;
        for (size_t at = 0, semi; at < ddl.size(); at = semi + 2) {
            semi = ddl.find("; ", at);
            if (semi == std::string::npos) semi = ddl.size();
            ASSERT_EQ(rows(1, ddl.substr(at, semi - at)), "") << x.what;
        }
        ASSERT_EQ(rows(1, std::string("INSERT INTO ") + x.table + " VALUES " + x.values("first", 0)), "") << x.what;
        hints[k] = x.index ? std::string("/*+ INDEX(") + x.table + " " + x.index + ") */" : pk_hint(x.table);
    }
    ASSERT_EQ(rows(1, "INSERT INTO J SELECT 'first' || LEVEL, LEVEL FROM DUAL CONNECT BY LEVEL <= 50"), "");
    // Enough rows that the full scan is dearer than the bitmap path.
    ASSERT_EQ(rows(1, "INSERT INTO JB SELECT 'fill' || A.L || '-' || B.L, 'c-fill' || MOD(A.L, 40) FROM (SELECT LEVEL L "
                      "FROM DUAL CONNECT BY LEVEL <= 60) A, (SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 50) B"),
              "");
    for (size_t k = 0; k < K; k++) {
        const Kind& x = kinds[k];
        std::string plan = rows(1, "EXPLAIN SELECT " + hints[k] + " COUNT(*) FROM " + x.table + " WHERE " + x.where("first", 0));
        EXPECT_NE(plan.find(x.scan), std::string::npos) << x.what << ": " << plan;
    }
    ASSERT_TRUE(all_valid(1, 120)) << c.dump();

    // Each case: the rows' clients on another node than the major copies'
    // (remote let calls), then on that node (the lets changed there).
    for (bool on_major : {false, true}) {
        SCOPED_TRACE(on_major ? "the root on the major copies' node" : "the root on another node");
        int live = 1;
        while (live <= 3 && rows(live, "SELECT 'Y' FROM DUAL") != "Y;") live++;
        ASSERT_LE(live, 3);
        int major = major_above(live, above);
        ASSERT_GT(major, 0) << "the tables' major copies lie on several nodes\n" << c.dump();
        int root = on_major ? major : major % 3 + 1;
        int other = 1;  // a survivor that is not the rows' root
        while (other == major || other == root) other++;
        std::string tid = on_major ? "onmajor-1" : "remote-1";
        int n = on_major ? 2 : 1;

        Commit commits[K];
        for (Commit& m : commits) {
            m.r = login(root, false);
            ASSERT_NE(m.r, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(lose_let_inserts(true));
        for (size_t k = 0; k < K; k++)
            commits[k].start(std::string("INSERT INTO ") + kinds[k].table + " VALUES " + kinds[k].values(tid, n));
        auto settled_all = [&] {
            for (Commit& m : commits)
                if (m.outcome == 0) return false;
            return true;
        };
        for (int i = 0; i < 20 && !settled_all(); i++) usleep(100 * 1000);
        int before_kill[K];
        for (size_t k = 0; k < K; k++) before_kill[k] = commits[k].outcome.load();
        kill_seen(major, other);
        for (Commit& m : commits) m.finish();
        lose_let_inserts(false);

        for (size_t k = 0; k < K; k++) {
            SCOPED_TRACE(kinds[k].what);
            // A commit acknowledged before the kill is whole: so the copies
            // must have had the entry, which the lost inserts deny them.
            EXPECT_NE(before_kill[k], 1) << "the commit was acknowledged while no copy of the let had the entry";
            expect_whole(major, kinds[k].table, hints[k], kinds[k].where(tid, n), tid, commits[k].outcome,
                         commits[k].error);
        }
        // The killed node back, its copies repaired, before the next case.
        ASSERT_TRUE(c.start(major));
        ASSERT_EQ(c.wait_started({major}, 240), 0) << c.dump();
        ASSERT_TRUE(all_valid(other, 240)) << c.dump();
    }
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++)
        if (c.wait_exit(n, 120) == -1) c.signal(n, SIGKILL);
}

// Major copies rotating over the nodes: a row whose table's major copy and
// key let's major copy lie on the two nodes other than its client's (the
// row through a remote row call, its key entry through a remote let call,
// each to its own node). The key let's node is killed while the commit
// waits for the let's copies, which never had the entry.
TEST_F(ClusterLetAckE2E, ARowWhoseTableAndKeyLieOnTwoOtherNodes) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(boot("major_control_mode = 0;\r\nnode_dead_delay = 3;\r\n"));
    std::string table;
    int heap = 0, key = 0;
    for (int i = 0; i < 9 && table.empty(); i++) {
        std::string t = "P" + std::to_string(i);
        ASSERT_EQ(rows(1, "CREATE TABLE " + t + " (TID VARCHAR(40) PRIMARY KEY, AMT INT)"), "");
        ASSERT_EQ(rows(1, "INSERT INTO " + t + " VALUES ('first', 1)"), "");
        std::string th = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
        std::string ih = rows(1, "SELECT I.GSTO_NO FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID "
                                 "AND T.TABLE_NAME = '" + t + "' AND I.IS_PRIMARY");
        ASSERT_GT(th.size(), 1u);
        ASSERT_GT(ih.size(), 1u);
        th.pop_back();
        ih.pop_back();
        heap = chain_major(1, th);
        key = chain_major(1, ih);
        if (heap && key && heap != key) table = t;
    }
    ASSERT_FALSE(table.empty()) << "no table's row and key majors lie on two nodes\n" << c.dump();
    ASSERT_TRUE(all_valid(1, 120)) << c.dump();
    int root = 6 - heap - key;
    std::string hint = pk_hint(table);

    Commit m;
    m.r = login(root, false);
    ASSERT_NE(m.r, nullptr);
    ASSERT_NO_FATAL_FAILURE(lose_let_inserts(true));
    m.start("INSERT INTO " + table + " VALUES ('three-1', 79)");
    for (int i = 0; i < 20 && m.outcome == 0; i++) usleep(100 * 1000);
    int before_kill = m.outcome.load();
    kill_seen(key, root);
    m.finish();
    lose_let_inserts(false);
    EXPECT_NE(before_kill, 1) << "the commit was acknowledged while no copy of the key let had the entry";
    expect_whole(key, table, hint, "TID > ' ' AND TID = 'three-1'", "three-1", m.outcome, m.error);
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++)
        if (c.wait_exit(n, 120) == -1) c.signal(n, SIGKILL);
}

}  // namespace
