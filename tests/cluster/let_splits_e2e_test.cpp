// Bitmap, full-text and R-tree lets split while their copies, major copies
// and group masters lie on different nodes: three real servers with
// rotating major copies (major_control_mode 0), rows inserted from every
// node into one table over 1 MiB chunks until every kind's lets are full,
// some deleted from node 2 (their entries removed where each let's major
// copy lives) and a transaction rolled back. Every node's index scans then
// answer what full scans of an unindexed copy answer, and after a clean
// stop the store comparator finds every store's copies equal.
// A run takes about a minute on a loaded machine, beyond the time the
// multi-node tests may add to CI: it runs when LM_LET_SPLITS_E2E is set.
// Every wait has a deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <map>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterLetSplitsE2E : public ClusterE2E {
  protected:
    std::vector<RDBC*> conns;

    void TearDown() override {
        for (RDBC* r : conns)
            if (r) dl_close(r);
        ClusterE2E::TearDown();
    }
    std::string run(int n, const std::string& sql) { return wire_error(wire_call(conns[(size_t)n - 1], sql)); }
    std::string rows(int n, const std::string& sql) { return wire_rows(wire_call(conns[(size_t)n - 1], sql)); }
    int gstore_count() {
        std::string all = rows(1, "SHOW GSTORES");
        int n = 0;
        for (char ch : all) n += ch == ';';
        return n;
    }
};

TEST_F(ClusterLetSplitsE2E, LetsOfEveryKindSplitAcrossNodes) {
    if (!getenv("LM_LET_SPLITS_E2E")) GTEST_SKIP() << "set LM_LET_SPLITS_E2E to run";
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 0;\r\ntransaction_model = 1;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    for (int n = 1; n <= 3; n++) {
        conns.push_back(login(n));
        ASSERT_NE(conns.back(), nullptr) << "node " << n << "\n" << c.dump();
    }
    ASSERT_EQ(run(1, "CREATE TABLE D (K INT)"), "");
    for (int i = 0; i < 10; i++) ASSERT_EQ(run(1, "INSERT INTO D VALUES(" + std::to_string(i) + ")"), "");
    ASSERT_EQ(run(1, "CREATE TABLE S (ID INT PRIMARY KEY, C VARCHAR(300), TX VARCHAR(300), P POINT)"), "");
    ASSERT_EQ(run(1, "CREATE INDEX SC ON S(C) INDEXTYPE IS BITMAP"), "");
    ASSERT_EQ(run(1, "CREATE INDEX ST ON S(TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "");
    ASSERT_EQ(run(1, "CREATE INDEX SP ON S(P) INDEXTYPE IS RTREE"), "");
    const int before = gstore_count();
    // 3,000 rows from each node: wide distinct bitmap keys and words (a let
    // holds about two thousand), points (an R-tree let holds fewer than
    // nine thousand).
    for (int n = 1; n <= 3; n++) {
        std::string id = std::to_string(n * 10000) + " + q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K";
        std::string sql = "INSERT INTO S SELECT " + id + ", 'k' || (" + id + ") || RPAD('x', 250, 'x'), 'w' || (" +
                          id + ") || ' common ' || RPAD('y', 200, 'y'), POINT('(' || MOD((" + id +
                          ") * 37, 1000) || ',' || MOD((" + id + ") * 91, 700) || ')') FROM D q0, D q1, D q2, D q3 "
                          "WHERE q0.K < 3";
        ASSERT_EQ(run(n, sql), "") << "node " << n << "\n" << c.dump();
    }
    // Deletes from node 2: the index entries go where each let lives.
    ASSERT_EQ(run(2, "DELETE FROM S WHERE MOD(ID, 13) = 5"), "") << c.dump();
    ASSERT_EQ(run(3, "BEGIN"), "");
    ASSERT_EQ(run(3, "DELETE FROM S WHERE MOD(ID, 97) = 1"), "");
    ASSERT_EQ(run(3, "INSERT INTO S VALUES(99999, 'gone', 'gone words', POINT('(3,3)'))"), "");
    ASSERT_EQ(run(3, "ROLLBACK"), "");
    const int made = gstore_count() - before;
    // Without a split each index keeps one let.
    EXPECT_GE(made, 6) << "lets split: " << made;

    ASSERT_EQ(run(1, "CREATE TABLE SN (ID INT, C VARCHAR(300), TX VARCHAR(300), P POINT)"), "");
    // In three statements: each stays below the modifications one
    // transaction may make.
    for (const char* part : {"ID < 20000", "ID >= 20000 AND ID < 30000", "ID >= 30000"})
        ASSERT_EQ(run(1, std::string("INSERT INTO SN SELECT * FROM S WHERE ") + part), "");
    const std::string count = rows(1, "SELECT COUNT(*) FROM S");
    ASSERT_EQ(rows(1, "SELECT COUNT(*) FROM SN"), count);
    struct Probe {
        const char* indexed;
        const char* plain;
    } probes[] = {
        {"C = 'k10077' || RPAD('x', 250, 'x')", "C = 'k10077' || RPAD('x', 250, 'x')"},
        {"C = 'k32999' || RPAD('x', 250, 'x')", "C = 'k32999' || RPAD('x', 250, 'x')"},
        {"C = 'k20005' || RPAD('x', 250, 'x')", "C = 'k20005' || RPAD('x', 250, 'x')"},
        {"CONTAINS(TX, 'w2000')", "TX LIKE 'w2000%'"},
        {"CONTAINS(TX, 'w3211')", "TX LIKE 'w3211%'"},
        // A word of every row: its items fill word rows over several lets.
        {"CONTAINS(TX, 'common')", "TX LIKE '% common %'"},
        {"P <@ BOX('(100,100),(400,300)')", "P <@ BOX('(100,100),(400,300)')"},
        {"P <@ BOX('(0,0),(1000,700)')", "P <@ BOX('(0,0),(1000,700)')"},
    };
    for (const Probe& p : probes) {
        std::string want = rows(1, std::string("SELECT COUNT(*) FROM SN WHERE ") + p.plain);
        for (int n = 1; n <= 3; n++)
            EXPECT_EQ(rows(n, std::string("SELECT COUNT(*) FROM S WHERE ") + p.indexed), want)
                << "node " << n << ": " << p.indexed;
    }
    for (RDBC*& r : conns)
        if (r) {
            dl_close(r);
            r = nullptr;
        }
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 120);
    std::vector<std::string> roots;
    for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    ASSERT_TRUE(cmp.ok) << cmp.error;
    // The invalid copies are named below, with the log lines about them.
    std::vector<uint32_t> invalid;
    for (const auto& [g, n] : cmp.invalid) invalid.push_back(g);
    for (const std::string& p : cmp.problems(invalid)) ADD_FAILURE() << p;
    for (const auto& [g, n] : cmp.invalid) {
        // The log lines of every node that name the store, to trace it.
        std::string lines;
        for (int k = 1; k <= 3; k++)
            for (const char* f : {"EVENT.LOG", "TRACE.LOG", "ERROR.LOG"}) {
                std::string all = c.log(k, f);
                for (size_t at = 0, end; at < all.size(); at = end + 1) {
                    end = all.find('\n', at);
                    if (end == std::string::npos) end = all.size();
                    std::string line = all.substr(at, end - at);
                    if (line.find(std::to_string(g)) != std::string::npos && lines.size() < 20000)
                        lines += "node " + std::to_string(k) + " " + f + ": " + line + "\n";
                }
            }
        ADD_FAILURE() << "global store " << g << ": " << n << " copies not valid\n" << lines;
    }
}

}  // namespace
