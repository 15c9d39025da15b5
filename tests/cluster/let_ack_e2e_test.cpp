// A committed row's key entry outlives the death of the node that holds its
// key let's major copy. Three real servers, major_control_mode 1 (every
// major copy on one node while it lives); every node's let inserts are
// lost on their way to the copies while a switch file exists (the test
// hook LM_TEST_LET_SYNC_LOST: as when the datagrams were dropped and the
// sender died before it sent them again). A row is inserted and committed
// from a client of another node (its key entry made by a remote let call)
// and from a client of the major copies' node (made there), then that node
// is killed. A commit that answered "ok" must leave the row in the full
// scan and in the key scan of every surviving node; an insert that waits
// for the copies' acknowledgements ends with an error (or its connection)
// once the node is dead, and the row is in neither. Before the let changes
// were acknowledged the commit answered "ok" at once and the survivors' key
// scans missed the row.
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
    // new major copies (19198) or the node does not answer, for a minute.
    std::string settled(int n, const std::string& sql) {
        std::string out;
        for (int i = 0; i < 120; i++) {
            out = rows(n, sql);
            if (out.rfind("E[E19198]", 0) != 0 && out[0] != '<') break;
            usleep(500 * 1000);
        }
        return out;
    }
    // The node of the major copy of every global store above `above`
    // (0 when they are not all on one node).
    int major_above(int n, int above) {
        int node = -1;
        for (const auto& r : wire_split_rows(rows(n, "SELECT GSTO_NO, STORE_STA, STORE_NUM, NODE_ID1, NODE_ID2, "
                                                     "NODE_ID3 FROM SYS_GSTORES WHERE GSTO_NO > " +
                                                         std::to_string(above)))) {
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
};

TEST_F(ClusterLetAckE2E, CommittedKeyEntrySurvivesItsMajorCopysNode) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"}, "major_control_mode = 1;\r\nnode_dead_delay = 3;\r\n", 60));
    lost_file = c.nodes[0]->srv.root + "/../let_sync_lost_" + std::to_string(getpid());
    unlink(lost_file.c_str());
    for (LoopCluster::Node* x : c.nodes) x->srv.env.push_back("LM_TEST_LET_SYNC_LOST=" + lost_file);
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first_share_key()) << c.dump();
    ASSERT_TRUE(c.start(2));
    ASSERT_TRUE(c.start(3));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 300), 0) << c.dump();

    std::string top = rows(1, "SELECT MAX(GSTO_NO) FROM SYS_GSTORES");
    ASSERT_FALSE(top.empty());
    int above = atoi(top.c_str());
    ASSERT_EQ(rows(1, "CREATE TABLE J (TID VARCHAR(40) PRIMARY KEY, AMT INT)"), "");
    ASSERT_EQ(rows(1, "INSERT INTO J SELECT 'first' || LEVEL, LEVEL FROM DUAL CONNECT BY LEVEL <= 50"), "");
    ASSERT_TRUE(all_valid(1, 120)) << c.dump();
    std::string pk = rows(1, "SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID "
                             "AND T.TABLE_NAME = 'J' AND I.IS_PRIMARY");
    ASSERT_GT(pk.size(), 1u);
    pk.pop_back();

    // Each case: the row's client on another node than the major copies'
    // (a remote let call), then on that node (the let changed there).
    for (bool on_major : {false, true}) {
        SCOPED_TRACE(on_major ? "the root on the major copies' node" : "the root on another node");
        int live = 1;
        while (live <= 3 && rows(live, "SELECT 'Y' FROM DUAL") != "Y;") live++;
        ASSERT_LE(live, 3);
        int major = major_above(live, above);
        ASSERT_GT(major, 0) << "the table's major copies lie on several nodes\n" << c.dump();
        int root = on_major ? major : major % 3 + 1;
        int other = 1;  // a survivor that is not the row's root
        while (other == major || other == root) other++;
        std::string tid = on_major ? "on-major" : "remote";

        RDBC* r = login(root, false);
        ASSERT_NE(r, nullptr);
        FILE* f = fopen(lost_file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        // The insert and its commit, in a thread: they may wait for the
        // copies.
        std::atomic<int> outcome{0};  // 0 waiting, 1 ok, 2 error or lost
        std::string error;
        std::thread commit([&] {
            lm_test_attach_thread(1);
            try {
                error = wire_error(wire_call(r, "INSERT INTO J VALUES ('" + tid + "', 79)"));
                if (error.empty()) error = wire_error(wire_call(r, "COMMIT"));
                outcome = error.empty() ? 1 : 2;
                if (!error.empty()) wire_call(r, "ROLLBACK");
            } catch (...) {
                outcome = 2;
                r = nullptr;
            }
            lm_test_detach_thread();
        });
        for (int i = 0; i < 20 && outcome == 0; i++) usleep(100 * 1000);
        int before_kill = outcome.load();
        std::string dead = "On node(" + std::to_string(major) + ") dead done.";
        c.signal(major, SIGKILL);
        c.wait_exit(major, 60);
        bool noticed = false;
        for (int i = 0; i < 1800 && !noticed; i++) {
            noticed = c.out(other).find(dead) != std::string::npos;
            if (!noticed) usleep(100 * 1000);
        }
        EXPECT_TRUE(noticed) << c.dump();
        commit.join();
        unlink(lost_file.c_str());
        if (r) dl_close(r);
        // A commit acknowledged before the kill is whole: so the copies
        // must have had the entry, which the lost inserts deny them.
        EXPECT_NE(before_kill, 1) << "the commit was acknowledged while no copy of the key let had the entry";

        for (int n = 1; n <= 3; n++) {
            if (n == major) continue;
            SCOPED_TRACE("node " + std::to_string(n));
            std::string full = settled(n, "SELECT /*+ FULL(J) */ COUNT(*) FROM J WHERE TID = '" + tid + "'");
            std::string keyed = settled(n, "SELECT /*+ INDEX(J " + pk + ") */ COUNT(*) FROM J WHERE TID > ' ' AND TID = '" +
                                            tid + "'");
            EXPECT_EQ(keyed, full) << "the row's key entry and its row disagree";
            EXPECT_EQ(full, outcome == 1 ? "1;" : "0;") << "commit outcome " << outcome.load() << ": " << error;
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

}  // namespace
