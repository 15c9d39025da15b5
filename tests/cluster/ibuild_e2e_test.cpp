// CREATE INDEX on three real servers, which builds every index by
// partitions: index-source jobs on each node holding stores of the table
// stream their sorted leaf rows to the build on node 1. The index scans
// answer as the full scans did, on node 2 too, and so do the full-text and
// bitmap indexes built the same way; a node killed while the build
// waits for its source (LM_TEST_ISRC_PAUSE_MS holds each source before it
// streams) ends the statement without a hang: with 22001 (or 19198, the
// death being handled as the build opens its partitions) and no global
// store left, or, when the statement's bounded retry rebuilt it on the
// nodes left, with an index that answers as the full scans.
// A partitioned table's local index is built by slots drawn over every
// node's processing elements at once, each partition's build on its slot's
// node, and answers as the full scans; a node killed while slots wait for
// their sources ends that build the same way.
// An index whose partitions are not the table's (range and hash, over a
// hash-partitioned table of 200,000 rows) is built in parallel from files
// each node prepared: every partition's rows as the row-by-row build
// would route them (the counts per range partition), index scans as the
// full scans, and every prepared file dropped; a node killed while a
// partition streams its files ends the build with 22001, no store and no
// file left on the nodes that stay. On one node, CREATE INDEX ... PARALLEL
// builds global partitions of a table not partitioned the same way, and a
// local index's partitions, over the node's units.
// Bitmap and full-text indexes with global partitions (by a column the key
// does not hold, of unlike sizes) build from prepared files too: each
// partition holds the entries of the rows the row-by-row build routes
// there, the scans answer as the full scans on nodes 1 and 2, a
// vocabulary index splits by each node's copy; the client's cancel while
// the nodes prepare ends the statement while the preparations would still
// wait, every one of them stops, and no file or store is left.
// A copy part way through a fresh let's pages (its sync held after the
// build's page count, LM_TEST_COPY_CTL_PAUSE), of an index build's let or
// of a split's half, serves neither the build's read of the let records
// nor a committed read of that node's copies (enable_read_copy2), while
// the statement runs or after it answered: the statement succeeds, the
// index answers on every node, and every copy ends equal.
// Every wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/test_hooks.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

const char* const QUERIES[] = {
    "SELECT COUNT(*), SUM(A) FROM T WHERE B = 3",
    "SELECT COUNT(*), SUM(A) FROM T WHERE B BETWEEN 10 AND 12",
    "SELECT COUNT(*), SUM(A) FROM T WHERE B = 5 AND C > '50'",
    "SELECT COUNT(*), SUM(A) FROM T WHERE B IS NULL",
};

class ClusterIndexBuildE2E : public ClusterE2E {
  protected:
    RDBC* dba = nullptr;

    void SetUp() override {
        ClusterE2E::SetUp();
        setenv("LM_TEST_ISRC_PAUSE_MS", "1500", 1);
    }
    void TearDown() override {
        if (dba) dl_close(dba);
        ClusterE2E::TearDown();
        unsetenv("LM_TEST_ISRC_PAUSE_MS");
    }
    std::string run(RDBC* r, const std::string& sql) { return wire_error(wire_call(r, sql)); }
    void ok(const std::string& sql) { ASSERT_EQ(run(dba, sql), "") << sql << "\n" << c.dump(); }
    std::string rows(RDBC* r, const std::string& sql) { return wire_rows(wire_call(r, sql)); }
    // Runs sql while node 2 or 3 holds a source paused, kills that node
    // (set in victim) and gives the statement's answer, or "hang".
    std::string killed_mid_build(const std::string& sql, int& victim) {
        std::string before_out[4] = {"", "", c.out(2), c.out(3)};
        auto built = std::async(std::launch::async, [&] { return run(dba, sql); });
        victim = 0;
        for (int i = 0; i < 300 && !victim; i++) {
            for (int n : {2, 3})
                if (c.out(n).find("index source paused", before_out[n].size()) != std::string::npos) victim = n;
            if (!victim) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (victim) c.signal(victim, SIGKILL);
        if (built.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return "hang";
        return built.get();
    }
    // A build that a node's death ends fails with that node (22001), or,
    // when the death is being handled as the build opens the new index's
    // partitions, with their stores being switched (19198). Either way it
    // leaves no index and no store, which the cases check after it.
    static bool failed_with_node(const std::string& got) {
        return got.rfind("[E22001]", 0) == 0 || got.rfind("[E19198]", 0) == 0;
    }
    // The three nodes made started, the DBA logged in on node 1.
    void start_three() {
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
        ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
        dba = login(1);
        ASSERT_NE(dba, nullptr) << c.dump();
    }
    void read_while_a_copy_is_held(const struct HeldCopyCase& k);
    // D: the digits 0 to 9 the cases' rows are made from.
    void digits() {
        ok("CREATE TABLE D (K INT)");
        ok("INSERT INTO D VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    }
    size_t gstores() {
        std::string all = rows(dba, "SHOW GSTORES");
        size_t n = 0;
        for (char ch : all) n += ch == ';';
        return n;
    }
};

TEST_F(ClusterIndexBuildE2E, BuildsByPartitionsAndSurvivesANodeKilledMidBuild) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "transaction_model = 1;\r\niscan_ini_cost = -10000;\r\n", 60));
    ASSERT_NO_FATAL_FAILURE(start_three());

    digits();
    ok("CREATE TABLE T (A INT, B INT, C VARCHAR(20))");
    ok("INSERT INTO T SELECT q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, MOD(q0.K * 1000 + q1.K * 100 + q2.K * 10 + "
       "q3.K, 97), CAST(MOD(q1.K * 37 + q3.K * 11 + q0.K, 101) AS VARCHAR(20)) FROM D q0, D q1, D q2, D q3");
    ok("UPDATE T SET B = NULL WHERE MOD(A, 500) = 0");
    std::vector<std::string> full;
    for (const char* q : QUERIES) full.push_back(rows(dba, q));

    ok("CREATE INDEX IX_BC ON T (B, C DESC)");
    EXPECT_NE(c.out(1).find("T.IX_BC(part:0) built,index rows: 10000"), std::string::npos) << c.dump();
    RDBC* two = login(2);
    ASSERT_NE(two, nullptr) << c.dump();
    for (size_t i = 0; i < std::size(QUERIES); i++) {
        EXPECT_NE(rows(dba, std::string("EXPLAIN ") + QUERIES[i]).find("index=IX_BC"), std::string::npos) << QUERIES[i];
        EXPECT_EQ(rows(dba, QUERIES[i]), full[i]) << QUERIES[i];
        EXPECT_EQ(rows(two, QUERIES[i]), full[i]) << "node 2: " << QUERIES[i];
    }
    // A full-text index over the same stores: word streams from every
    // node, merged into its lets; CONTAINS answers as LIKE on both nodes.
    auto ft_start = std::chrono::steady_clock::now();
    ok("CREATE INDEX FT_C ON T (C) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    EXPECT_NE(c.out(1).find("T.FT_C(part:0) built,index rows: 10000"), std::string::npos) << c.dump();
    for (const char* w : {"5", "17", "100", "99"}) {
        std::string where = std::string(" FROM T WHERE CONTAINS(C, '") + w + "')";
        std::string like = rows(dba, std::string("SELECT COUNT(*), SUM(A) FROM T WHERE C LIKE '") + w + "%'");
        EXPECT_NE(rows(dba, "EXPLAIN SELECT COUNT(*)" + where).find("FTIdxScan"), std::string::npos) << w;
        EXPECT_EQ(rows(dba, "SELECT COUNT(*), SUM(A)" + where), like) << w;
        EXPECT_EQ(rows(two, "SELECT COUNT(*), SUM(A)" + where), like) << "node 2: " << w;
    }
    ok("DROP INDEX T.FT_C");
    // A bitmap index likewise (alone on B, so that the plans take it): its
    // lets written where their major copies live.
    ok("DROP INDEX T.IX_BC");
    ok("CREATE INDEX BM_B ON T (B) INDEXTYPE IS BITMAP");
    EXPECT_NE(c.out(1).find("T.BM_B(part:0) built,index rows: 9980"), std::string::npos) << c.dump();
    for (const char* q : {QUERIES[0], QUERIES[1]}) {
        size_t i = q == QUERIES[0] ? 0 : 1;
        EXPECT_NE(rows(dba, std::string("EXPLAIN ") + q).find("BitmapScan"), std::string::npos) << q;
        EXPECT_EQ(rows(dba, q), full[i]) << q;
        EXPECT_EQ(rows(two, q), full[i]) << "node 2: " << q;
    }
    ok("DROP INDEX T.BM_B");
    printf("the full-text and bitmap builds and searches: %.1f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - ft_start).count());
    dl_close(two);
    size_t stores_before = gstores();

    // A node holding a source (the table's stores lie where the placement
    // put them) is killed while the build waits for that source's rows.
    int victim = 0;
    std::string got = killed_mid_build("CREATE INDEX IX_K ON T (B, C DESC)", victim);
    ASSERT_NE(victim, 0) << "no source on nodes 2 and 3\n" << c.dump();
    ASSERT_NE(got, "hang") << c.dump();
    printf("the build after node %d's kill: %s\n", victim, got.empty() ? "rebuilt on the nodes left" : got.c_str());
    if (failed_with_node(got)) {
        EXPECT_EQ(rows(dba, "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'IX_K'"), "0;");
        EXPECT_EQ(gstores(), stores_before);
    } else {
        ASSERT_EQ(got, "") << c.dump();
        // The first build failed with the node (1125) and was run again.
        EXPECT_NE(c.out(1).find("Retry build index T.IX_K"), std::string::npos) << c.dump();
        for (size_t i = 0; i < std::size(QUERIES); i++) EXPECT_EQ(rows(dba, QUERIES[i]), full[i]) << QUERIES[i];
    }
}

// The rows of every "PT.<index>(part:p) built,index rows: n" line in a
// node's output, and how many such lines it printed.
std::pair<long, int> slot_lines(const std::string& out, const std::string& index) {
    std::string head = "PT." + index + "(part:";
    long rows = 0;
    int lines = 0;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t r = out.find("index rows: ", at);
        if (r == std::string::npos) break;
        rows += std::stol(out.substr(r + 12));
        lines++;
    }
    return {rows, lines};
}

TEST_F(ClusterIndexBuildE2E, PartitionsBuildOnSlotsOfEveryNode) {
    c.fresh = true;
    // One try of a build a node failure ended: the kill answers 22001 (or
    // 19198, see failed_with_node).
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {}, "transaction_model = 1;\r\niscan_ini_cost = -10000;\r\nmajor_retry_num = 1;\r\n", 60));
    ASSERT_NO_FATAL_FAILURE(start_three());
    digits();
    ok("CREATE TABLE PT (A INT, B INT, C VARCHAR(20)) PARTITION BY HASH (A) PARTITIONS 6");
    ok("INSERT INTO PT SELECT q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, MOD(q0.K * 1000 + q1.K * 100 + q2.K * 10 + "
       "q3.K, 97), CAST(MOD(q1.K * 37 + q3.K * 11 + q0.K, 101) AS VARCHAR(20)) FROM D q0, D q1, D q2, D q3");
    ok("UPDATE PT SET B = NULL WHERE MOD(A, 500) = 0");
    const char* const queries[] = {
        "SELECT COUNT(*), SUM(A) FROM PT WHERE B = 3",
        "SELECT COUNT(*), SUM(A) FROM PT WHERE B BETWEEN 10 AND 12",
        "SELECT COUNT(*), SUM(A) FROM PT WHERE B = 5 AND C > '50'",
        "SELECT COUNT(*), SUM(A) FROM PT WHERE B IS NULL",
    };
    std::vector<std::string> full;
    for (const char* q : queries) full.push_back(rows(dba, q));
    size_t stores_before = gstores();

    struct Case {
        const char* sql;
        const char* index;
        long rows;  // leaf rows over every node's slots
        const char* plan;
    } cases[] = {
        {"CREATE INDEX PX ON PT (B, C DESC) PARALLEL", "PX", 10000, "index=PX"},
        {"CREATE INDEX PBM ON PT (B) INDEXTYPE IS BITMAP PARALLEL 6", "PBM", 9980, "BitmapScan"},
    };
    RDBC* two = login(2);
    ASSERT_NE(two, nullptr) << c.dump();
    for (const Case& k : cases) {
        ok(k.sql);
        long total = 0;
        for (int n : {1, 2, 3}) {
            auto [r, lines] = slot_lines(c.out(n), k.index);
            EXPECT_GT(lines, 0) << "no slot of " << k.index << " on node " << n << "\n" << c.dump();
            total += r;
        }
        EXPECT_EQ(total, k.rows) << k.sql;
        for (size_t i = 0; i < std::size(queries); i++) {
            if (std::string(k.index) == "PBM" && i > 1) break;
            EXPECT_NE(rows(dba, std::string("EXPLAIN ") + queries[i]).find(k.plan), std::string::npos) << queries[i];
            EXPECT_EQ(rows(dba, queries[i]), full[i]) << k.index << ": " << queries[i];
            EXPECT_EQ(rows(two, queries[i]), full[i]) << "node 2, " << k.index << ": " << queries[i];
        }
        ok(std::string("DROP INDEX PT.") + k.index);
    }
    dl_close(two);
    EXPECT_EQ(gstores(), stores_before);

    // A node is killed while the slots wait for their sources: the build
    // ends with 22001 and no store left.
    int victim = 0;
    std::string got = killed_mid_build("CREATE INDEX PK ON PT (B, C DESC) PARALLEL", victim);
    ASSERT_NE(victim, 0) << "no source on nodes 2 and 3\n" << c.dump();
    ASSERT_TRUE(failed_with_node(got)) << got << "\n" << c.dump();
    EXPECT_EQ(rows(dba, "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'PK'"), "0;");
    EXPECT_EQ(gstores(), stores_before);
    for (size_t i = 0; i < std::size(queries); i++) EXPECT_EQ(rows(dba, queries[i]), full[i]) << queries[i];
}

// The rows a node's slot lines give index `index` of table `table` per
// partition.
std::map<int, long> parti_rows(const std::string& out, const std::string& index, const std::string& table = "GT") {
    std::map<int, long> got;
    std::string head = table + "." + index + "(part:";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        int p = std::stoi(out.substr(at + head.size()));
        size_t r = out.find("index rows: ", at);
        if (r == std::string::npos) break;
        got[p] += std::stol(out.substr(r + 12));
    }
    return got;
}

// The files a node held after its last release ("-1": none printed).
int held_after_release(const std::string& out, size_t from) {
    size_t at = out.rfind("prepared index files dropped: ");
    if (at == std::string::npos || at < from) return -1;
    size_t h = out.find("held: ", at);
    return h == std::string::npos ? -1 : std::stoi(out.substr(h + 6));
}

TEST_F(ClusterIndexBuildE2E, GlobalPartitionsBuildFromPreparedFiles) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {}, "transaction_model = 1;\r\niscan_ini_cost = -10000;\r\nmajor_retry_num = 1;\r\n"
               "max_trans_modify = 1000000;\r\n",
               60));
    ASSERT_NO_FATAL_FAILURE(start_three());
    digits();
    ok("CREATE TABLE GT (A INT, B INT, C VARCHAR(20)) PARTITION BY HASH (A) PARTITIONS 3");
    for (int half : {0, 1})
        ok("INSERT INTO GT SELECT " + std::to_string(half * 100000) +
           " + q0.K * 10000 + q1.K * 1000 + q2.K * 100 + q3.K * 10 + q4.K, MOD(q0.K * 10000 + q1.K * 1000 + q2.K * "
           "100 + q3.K * 10 + q4.K + " +
           std::to_string(half) + ", 97), CAST(MOD(q1.K * 37 + q3.K * 11 + q4.K * 7 + q0.K, 1009) AS VARCHAR(20)) "
           "FROM D q0, D q1, D q2, D q3, D q4");
    ok("UPDATE GT SET B = NULL WHERE MOD(A, 500) = 0");
    const char* const queries[] = {
        "SELECT COUNT(*), SUM(A) FROM GT WHERE B = 3",
        "SELECT COUNT(*), SUM(A) FROM GT WHERE B BETWEEN 15 AND 25",
        "SELECT COUNT(*), SUM(A) FROM GT WHERE B = 59 AND C > '50'",
        "SELECT COUNT(*), SUM(A) FROM GT WHERE B IS NULL",
        "SELECT COUNT(*), SUM(A) FROM GT WHERE C = '77'",
        "SELECT COUNT(*), SUM(A) FROM GT WHERE C BETWEEN '10' AND '12'",
    };
    std::vector<std::string> full;
    for (const char* q : queries) full.push_back(rows(dba, q));
    // The rows of each range partition, as the row-by-row build routes
    // them: a NULL key above every bound.
    const std::string per_range[] = {
        rows(dba, "SELECT COUNT(*) FROM GT WHERE B < 20"),
        rows(dba, "SELECT COUNT(*) FROM GT WHERE B >= 20 AND B < 60"),
        rows(dba, "SELECT COUNT(*) FROM GT WHERE B >= 60 OR B IS NULL"),
    };
    size_t stores_before = gstores();
    std::string outs[4] = {"", c.out(1), c.out(2), c.out(3)};

    struct Case {
        const char* sql;
        const char* index;
        int partitions;
        size_t first_query, queries;
    } cases[] = {
        {"CREATE INDEX GR ON GT (B, C DESC) GLOBAL PARTITION BY RANGE (B) PARTITIONS (R1 VALUES LESS THAN (20), "
         "R2 VALUES LESS THAN (60), R3 VALUES LESS THAN (MAXVALUES))",
         "GR", 3, 0, 4},
        // Partitioned by a column the key does not hold.
        {"CREATE INDEX GH ON GT (C) GLOBAL PARTITION BY HASH (A) PARTITIONS 4", "GH", 4, 4, 2},
    };
    RDBC* two = login(2);
    ASSERT_NE(two, nullptr) << c.dump();
    for (const Case& k : cases) {
        auto start = std::chrono::steady_clock::now();
        ok(k.sql);
        printf("%s built in %.1f s\n", k.index,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::map<int, long> got;
        for (int n : {1, 2, 3})
            for (auto [p, r] : parti_rows(c.out(n).substr(outs[n].size()), k.index)) got[p] += r;
        long total = 0;
        for (auto [p, r] : got) total += r;
        EXPECT_EQ(total, 200000) << k.sql << "\n" << c.dump();
        EXPECT_EQ((int)got.size(), k.partitions) << k.sql;
        if (std::string(k.index) == "GR")
            for (int p = 0; p < 3; p++) EXPECT_EQ(std::to_string(got[p]) + ";", per_range[p]) << "partition " << p;
        for (size_t i = k.first_query; i < k.first_query + k.queries; i++) {
            EXPECT_NE(rows(dba, std::string("EXPLAIN ") + queries[i]).find(std::string("index=") + k.index),
                      std::string::npos)
                << queries[i];
            EXPECT_EQ(rows(dba, queries[i]), full[i]) << k.index << ": " << queries[i];
            EXPECT_EQ(rows(two, queries[i]), full[i]) << "node 2, " << k.index << ": " << queries[i];
        }
        for (int n : {1, 2, 3}) EXPECT_EQ(held_after_release(c.out(n), outs[n].size()), 0) << "node " << n;
        ok(std::string("DROP INDEX GT.") + k.index);
        for (int n : {1, 2, 3}) outs[n] = c.out(n);
    }
    dl_close(two);
    EXPECT_EQ(gstores(), stores_before);

    // A node is killed while a partition's sources hold their files: the
    // build ends with 22001, no store left, and the nodes that stay hold
    // no file.
    int victim = 0;
    std::string got = killed_mid_build(cases[0].sql, victim);
    ASSERT_NE(victim, 0) << "no source on nodes 2 and 3\n" << c.dump();
    ASSERT_TRUE(failed_with_node(got)) << got << "\n" << c.dump();
    EXPECT_EQ(rows(dba, "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'GR'"), "0;");
    EXPECT_EQ(gstores(), stores_before);
    for (int n : {1, 2, 3})
        if (n != victim) EXPECT_EQ(held_after_release(c.out(n), outs[n].size()), 0) << "node " << n;
    for (size_t i = 0; i < std::size(queries); i++) EXPECT_EQ(rows(dba, queries[i]), full[i]) << queries[i];
}

// A let filled in bulk (by an index build, or the halves of a let's split)
// reaches its other copies by the replica sync. Node h, which reads its own
// copies (enable_read_copy2), holds the sync of a fresh let's copy back
// once the copy took the build's page count and before its pages
// (LM_TEST_COPY_CTL_PAUSE), while statement runs on node 1: no read, the
// statement's own nor a committed read on node h meanwhile or after the
// statement answered, may meet that copy part way. The statement's lets
// are read only once every copy holds them whole (here once the hold is
// let go). Each query answers as it answered before the statement (the
// statement changes none of the rows it counts), on node h while the copy
// is held and after on every node (through index), and once node h's
// copies caught up every copy is equal.
struct HeldCopyCase {
    int h;
    std::vector<std::string> setup;
    std::string statement;
    const char* index;
    std::vector<std::string> queries;
};

void ClusterIndexBuildE2E::read_while_a_copy_is_held(const HeldCopyCase& k) {
    unsetenv("LM_TEST_ISRC_PAUSE_MS");
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {}, "transaction_model = 1;\r\niscan_ini_cost = -10000;\r\nmajor_retry_num = 1;\r\n"
               "max_trans_modify = 1000000;\r\nenable_read_copy2 = true;\r\n",
               60));
    const std::string hold = c.nodes[(size_t)k.h - 1]->srv.root + "/ctl_pause";
    c.nodes[(size_t)k.h - 1]->srv.env.push_back("LM_TEST_COPY_CTL_PAUSE=" + hold);
    ASSERT_NO_FATAL_FAILURE(start_three());
    digits();
    for (const std::string& sql : k.setup) ok(sql);
    RDBC* r[4] = {nullptr, dba, login(2), login(3)};
    for (int n : {2, 3}) ASSERT_NE(r[n], nullptr) << c.dump();
    RDBC* reader = login(k.h);  // node h's reads while the statement runs
    ASSERT_NE(reader, nullptr) << c.dump();
    std::vector<std::string> full;
    for (const std::string& q : k.queries) full.push_back(rows(dba, q));
    // The rows, or the error that came instead.
    auto answer = [&](RDBC* on, const std::string& q) {
        auto got = wire_call(on, q);
        const std::string err = wire_error(got);
        return err.empty() ? wire_rows(got) : err;
    };
    write_file(hold, "pause");
    auto done = std::async(std::launch::async, [&] { return run(dba, k.statement); });
    auto answered = [&](int ms) { return done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; };
    for (int i = 0; i < 1200 && read_file(hold) != "paused" && !answered(100); i++) {
    }
    const std::string word = read_file(hold);
    // Node h reads in rounds of every query while the copy is held (a read
    // may wait for the statement, which may wait for the copy): the first
    // wrong answer, or "".
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    auto reads = std::async(std::launch::async, [&]() -> std::string {
        while (!stop) {
            for (size_t i = 0; i < k.queries.size(); i++) {
                const std::string got = answer(reader, k.queries[i]);
                if (got != full[i]) return k.queries[i] + " answered " + got + " for " + full[i];
            }
            rounds++;
        }
        return "";
    });
    // Ten seconds of the hold (well inside its own and the statement's
    // bounds), and two more rounds once the statement answered meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (word == "paused" && std::chrono::steady_clock::now() < until && !answered(100)) {
    }
    const bool answered_held = word == "paused" && answered(0);
    for (int i = 0, from = rounds; answered_held && i < 100 && rounds < from + 2 &&
                                   reads.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         i++) {
    }
    write_file(hold, "go");
    stop = true;
    ASSERT_EQ(reads.wait_for(std::chrono::seconds(120)), std::future_status::ready) << c.dump();
    EXPECT_EQ(reads.get(), "") << "node " << k.h << " with its copy held"
                               << (answered_held ? ", the statement answered" : "");
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready) << c.dump();
    ASSERT_EQ(done.get(), "") << c.dump();
    dl_close(reader);
    // A fresh let's copy on node h was held part way.
    EXPECT_EQ(word, "paused") << c.dump();
    for (size_t i = 0; i < k.queries.size(); i++) {
        const std::string& q = k.queries[i];
        EXPECT_NE(rows(dba, "EXPLAIN " + q).find(std::string("index=") + k.index), std::string::npos) << q;
        for (int n : {1, 2, 3}) EXPECT_EQ(answer(r[n], q), full[i]) << "node " << n << ": " << q;
    }
    // Node h's copies have caught up once each of its stores has the page
    // count and change number of the other nodes' copies (the stop would
    // cut what its lines still hold).
    auto counts = [&](int n) {
        std::map<std::string, std::string> m;
        for (const auto& f : wire_split_rows(rows(r[n], "SELECT GSTO_NO, HOT_BLK_NO, LSN FROM SYS_STORES WHERE "
                                                       "GSTO_NO > 1")))
            if (f.size() == 3) m[f[0]] = f[1] + "," + f[2];
        return m;
    };
    bool level = false;
    for (int i = 0; i < 240 && !level; i++) {
        auto one = counts(1), two = counts(2), three = counts(3);
        level = !one.empty() && one == two && one == three;
        if (!level) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(level) << "node " << k.h << "'s copies did not catch up\n" << c.dump();
    for (int n : {2, 3}) dl_close(r[n]);
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// The lets of a global partition are built on their major copies' nodes;
// node 1 builds both partitions here and reads the records of the lets it
// made (before, it read them from a copy part way and failed with 19198).
// Its queries read full scans until the index is committed.
TEST_F(ClusterIndexBuildE2E, NoReadMeetsALetCopyPartWayThroughItsBuild) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(read_while_a_copy_is_held(
        {1,
         {"CREATE TABLE GT (A INT, B INT, C VARCHAR(20)) PARTITION BY HASH (A) PARTITIONS 3",
          // 100,000 rows: each partition's entries fill several lets.
          "INSERT INTO GT SELECT q0.K * 10000 + q1.K * 1000 + q2.K * 100 + q3.K * 10 + q4.K, MOD(q0.K * 10000 + q1.K "
          "* 1000 + q2.K * 100 + q3.K * 10 + q4.K, 97), CAST(MOD(q1.K * 37 + q3.K * 11 + q4.K * 7 + q0.K, 1009) AS "
          "VARCHAR(20)) FROM D q0, D q1, D q2, D q3, D q4"},
         "CREATE INDEX GR ON GT (B, C) GLOBAL PARTITION BY RANGE (B) PARTITIONS "
         "(R1 VALUES LESS THAN (50), R2 VALUES LESS THAN (MAXVALUES))",
         "GR",
         {"SELECT COUNT(*), SUM(A) FROM GT WHERE B = 3", "SELECT COUNT(*), SUM(A) FROM GT WHERE B BETWEEN 0 AND 20",
          "SELECT COUNT(*), SUM(A) FROM GT WHERE B BETWEEN 40 AND 55",
          "SELECT COUNT(*), SUM(A) FROM GT WHERE B = 90 AND C > '50'",
          "SELECT COUNT(*), SUM(A) FROM GT WHERE B BETWEEN 70 AND 90",
          "SELECT COUNT(*), SUM(A) FROM GT WHERE B BETWEEN 93 AND 96"}}));
}

// A let's split builds both halves in bulk and tells every node of the new
// let once they are built, while the statement whose insert found the let
// full goes on. Committed rows with keys 'a...' fill part of S's one let;
// the statement's wide keys 'b...', above them, fill and split it several
// times, the first split moving the 'a' rows into its lower half: a reader
// on node 2 routed there must not meet its copy part way.
TEST_F(ClusterIndexBuildE2E, NoReadMeetsALetCopyPartWayThroughASplit) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    const std::string id = "(q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K)";
    ASSERT_NO_FATAL_FAILURE(read_while_a_copy_is_held(
        {2,
         {"CREATE TABLE S (K VARCHAR(300), V INT)", "CREATE INDEX SK ON S (K)",
          "INSERT INTO S SELECT 'a' || " + id + " || RPAD('x', 250, 'x'), " + id +
              " FROM D q0, D q1, D q2, D q3 WHERE q0.K < 2"},
         "INSERT INTO S SELECT 'b' || " + id + " || RPAD('x', 250, 'x'), " + id + " FROM D q0, D q1, D q2, D q3",
         "SK",
         {"SELECT COUNT(*), SUM(V) FROM S WHERE K BETWEEN 'a' AND 'a5'",
          "SELECT COUNT(*), SUM(V) FROM S WHERE K BETWEEN 'a1' AND 'a13'",
          "SELECT COUNT(*), SUM(V) FROM S WHERE K BETWEEN 'a15' AND 'a2'"}}));
}

TEST_F(ClusterIndexBuildE2E, BitmapAndFullTextGlobalPartitionsBuildFromPreparedFiles) {
    // While this file exists every preparation waits before it reads its
    // stores (the servers inherit the variable).
    char dir[] = "/tmp/lm_prep_pause_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pause = std::string(dir) + "/pause";
    setenv("LM_TEST_PREP_PAUSE_FILE", pause.c_str(), 1);
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "transaction_model = 1;\r\niscan_ini_cost = -10000;\r\nmajor_retry_num = 1;\r\n"
                                          "max_trans_modify = 1000000;\r\n",
                                   60));
    ASSERT_NO_FATAL_FAILURE(start_three());
    unsetenv("LM_TEST_PREP_PAUSE_FILE");
    digits();
    ok("CREATE TABLE GT (A INT, B INT, C VARCHAR(20)) PARTITION BY HASH (A) PARTITIONS 3");
    for (int third : {0, 1, 2})
        ok("INSERT INTO GT SELECT " + std::to_string(third * 10000) +
           " + q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, MOD(q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K + " +
           std::to_string(third) + ", 97), CAST(MOD(q1.K * 37 + q3.K * 11 + q2.K * 5 + q0.K + " +
           std::to_string(third * 3) + ", 1009) AS VARCHAR(20)) FROM D q0, D q1, D q2, D q3");
    ok("UPDATE GT SET B = NULL WHERE MOD(A, 500) = 0");
    // Partitions of unlike sizes, by a column the keys do not hold.
    const std::string parts = " GLOBAL PARTITION BY RANGE (A) PARTITIONS (P1 VALUES LESS THAN (4000), P2 VALUES LESS "
                              "THAN (17000), P3 VALUES LESS THAN (MAXVALUES))";
    const std::string ranges[] = {"A < 4000", "A >= 4000 AND A < 17000", "A >= 17000"};
    struct Case {
        const char* index;
        std::string sql;
        const char* plan;              // the scan EXPLAIN shows
        const char* counted;           // the rows each partition holds an entry of
        std::vector<std::string> queries;  // as the index answers them
        std::vector<std::string> scans;    // as a full scan answers them
    } cases[] = {
        // Bitmap leaf rows: a row whose key is NULL has none.
        {"GB", "CREATE INDEX GB ON GT (B) INDEXTYPE IS BITMAP" + parts, "BitmapScan", "B IS NOT NULL",
         {"SELECT COUNT(*), SUM(A) FROM GT WHERE B = 3", "SELECT COUNT(*), SUM(A) FROM GT WHERE B BETWEEN 15 AND 25"},
         {}},
        // Every text here is one word: one entry per row.
        {"GF", "CREATE INDEX GF ON GT (C) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE" + parts, "FTIdxScan", "1 = 1", {}, {}},
    };
    for (const char* w : {"5", "17", "100", "99"}) {
        cases[1].queries.push_back(std::string("SELECT COUNT(*), SUM(A) FROM GT WHERE CONTAINS(C, '") + w + "')");
        cases[1].scans.push_back(std::string("SELECT COUNT(*), SUM(A) FROM GT WHERE C LIKE '") + w + "%'");
    }
    cases[0].scans = cases[0].queries;
    for (Case& k : cases)
        for (std::string& q : k.scans) q = rows(dba, q);  // before any index exists
    size_t stores_before = gstores();
    std::string outs[4] = {"", c.out(1), c.out(2), c.out(3)};
    RDBC* two = login(2);
    ASSERT_NE(two, nullptr) << c.dump();
    for (const Case& k : cases) {
        ok(k.sql);
        std::map<int, long> got;
        for (int n : {1, 2, 3})
            for (auto [p, r] : parti_rows(c.out(n).substr(outs[n].size()), k.index)) got[p] += r;
        // Each partition holds the entries of the rows the row-by-row build
        // routes to it.
        for (int p = 0; p < 3; p++)
            EXPECT_EQ(std::to_string(got[p]) + ";",
                      rows(dba, "SELECT COUNT(*) FROM GT WHERE " + ranges[p] + " AND " + k.counted))
                << k.index << " partition " << p << "\n" << c.dump();
        for (size_t i = 0; i < k.queries.size(); i++) {
            EXPECT_NE(rows(dba, "EXPLAIN " + k.queries[i]).find(k.plan), std::string::npos) << k.queries[i];
            EXPECT_EQ(rows(dba, k.queries[i]), k.scans[i]) << k.queries[i];
            EXPECT_EQ(rows(two, k.queries[i]), k.scans[i]) << "node 2: " << k.queries[i];
        }
        for (int n : {1, 2, 3}) EXPECT_EQ(held_after_release(c.out(n), outs[n].size()), 0) << "node " << n;
        ok(std::string("DROP INDEX GT.") + k.index);
        for (int n : {1, 2, 3}) outs[n] = c.out(n);
    }
    // A vocabulary travels by name: every node splits by its own copy.
    for (int n : {1, 2, 3}) {
        const std::string voca = c.nodes[(size_t)n - 1]->srv.root + "/LVOCA";
        mkdir(voca.c_str(), 0700);
        write_file(voca + "/V1.TXT", "abc ABC\tAbc\r\n中国 人民 data");
        RDBC* r = n == 1 ? dba : n == 2 ? two : login(3);
        ASSERT_NE(r, nullptr) << c.dump();
        EXPECT_EQ(run(r, "RECOMPILE VOCABLE TABLE 'V1' AUTO LOAD"), "") << "node " << n;
        if (n == 3) dl_close(r);
    }
    ok("CREATE TABLE VT (A INT, T VARCHAR(40)) PARTITION BY HASH (A) PARTITIONS 3");
    ok("INSERT INTO VT SELECT A, CASE MOD(A, 3) WHEN 0 THEN 'data 人民' WHEN 1 THEN 'abc 中国 data' ELSE 'other' END "
       "FROM GT");
    const char* const words[][2] = {{"人民", "%人民%"}, {"data", "%data%"}, {"abc", "abc%"}};
    std::vector<std::string> likes;
    for (auto& w : words)
        likes.push_back(rows(dba, std::string("SELECT COUNT(*), SUM(A) FROM VT WHERE T LIKE '") + w[1] + "'"));
    ok("CREATE INDEX GV ON VT (T) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'V1'" + parts);
    long entries = 0;
    for (int n : {1, 2, 3})
        for (auto [p, r] : parti_rows(c.out(n).substr(outs[n].size()), "GV", "VT")) entries += r;
    EXPECT_GT(entries, 0) << "built by partitions\n" << c.dump();
    for (size_t i = 0; i < std::size(words); i++) {
        std::string q = std::string("SELECT COUNT(*), SUM(A) FROM VT WHERE CONTAINS(T, '") + words[i][0] + "')";
        EXPECT_NE(rows(dba, "EXPLAIN " + q).find("FTIdxScan"), std::string::npos) << q;
        EXPECT_EQ(rows(dba, q), likes[i]) << q;
        EXPECT_EQ(rows(two, q), likes[i]) << "node 2: " << q;
    }
    ok("DROP TABLE VT");
    for (int n : {1, 2, 3}) outs[n] = c.out(n);
    dl_close(two);
    EXPECT_EQ(gstores(), stores_before);

    // The client's cancel while the nodes prepare: the statement ends
    // while the preparations would still wait, every preparation stops,
    // and no file or store is left.
    FILE* f = fopen(pause.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    RDBC* victim = login(1);
    ASSERT_NE(victim, nullptr) << c.dump();
    auto canceller = std::make_unique<WireCanceller>(victim);
    auto built = std::async(std::launch::async, [&] { return run(victim, cases[0].sql); });
    auto paused = [&](const char* what) {
        int n = 0;
        for (int node : {1, 2, 3})
            for (size_t at = c.out(node).find(what, outs[node].size()); at != std::string::npos;
                 at = c.out(node).find(what, at + 1))
                n++;
        return n;
    };
    for (int i = 0; i < 600 && paused("index preparation paused") < 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(paused("index preparation paused"), 3) << "a preparation on every node\n" << c.dump();
    auto asked = std::chrono::steady_clock::now();
    canceller->cancel();
    bool ended = built.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    printf("the cancel ended the build in %.3f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    bool still_paused = access(pause.c_str(), F_OK) == 0;
    // Every preparation that waited stops while the file is still there.
    for (int i = 0; i < 600 && paused("index preparation stopped") < paused("index preparation paused"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int stopped = paused("index preparation stopped"), waited = paused("index preparation paused");
    unlink(pause.c_str());
    rmdir(dir);
    ASSERT_TRUE(ended) << "the cancel did not end the statement\n" << c.dump();
    EXPECT_TRUE(still_paused);
    std::string answer = built.get();
    EXPECT_EQ(answer.rfind("[E19001]", 0), 0u) << answer;
    EXPECT_EQ(stopped, waited) << c.dump();
    for (int n : {1, 2, 3}) EXPECT_EQ(held_after_release(c.out(n), outs[n].size()), 0) << "node " << n;
    EXPECT_EQ(rows(dba, "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'GB'"), "0;");
    EXPECT_EQ(gstores(), stores_before);
    // The session goes on.
    EXPECT_EQ(rows(victim, "SELECT COUNT(*) FROM GT WHERE A < 10"), "10;");
    canceller.reset();
    dl_close(victim);
}

TEST_F(ClusterIndexBuildE2E, GlobalPartitionsOfAnUnpartitionedTableBuildInParallelOnOneNode) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(1, {}, "iscan_ini_cost = -10000;\r\nmax_trans_modify = 1000000;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    ASSERT_EQ(c.wait_started({1}, 240), 0) << c.dump();
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    digits();
    ok("CREATE TABLE UT (A INT, B INT, C VARCHAR(20))");
    ok("INSERT INTO UT SELECT q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, MOD(q0.K * 1000 + q1.K * 100 + q2.K * 10 + "
       "q3.K, 97), CAST(MOD(q1.K * 37 + q3.K * 11 + q0.K, 101) AS VARCHAR(20)) FROM D q0, D q1, D q2, D q3");
    ok("UPDATE UT SET B = NULL WHERE MOD(A, 500) = 0");
    const char* const queries[] = {
        "SELECT COUNT(*), SUM(A) FROM UT WHERE B = 3",
        "SELECT COUNT(*), SUM(A) FROM UT WHERE B BETWEEN 15 AND 25",
        "SELECT COUNT(*), SUM(A) FROM UT WHERE B IS NULL",
        "SELECT COUNT(*), SUM(A) FROM UT WHERE B BETWEEN -3 AND 4",
    };
    std::vector<std::string> full;
    for (const char* q : queries) full.push_back(rows(dba, q));
    const std::string per_range[] = {
        rows(dba, "SELECT COUNT(*) FROM UT WHERE B < 20"),
        rows(dba, "SELECT COUNT(*) FROM UT WHERE B >= 20 OR B IS NULL"),
    };
    // The first partition gets no row: its files are empty, its lets stay
    // as they were made.
    ok("CREATE INDEX UR ON UT (B) GLOBAL PARTITION BY RANGE (B) PARTITIONS (R0 VALUES LESS THAN (0), R1 VALUES LESS "
       "THAN (20), R2 VALUES LESS THAN (MAXVALUES)) PARALLEL");
    std::map<int, long> got = parti_rows(c.out(1), "UR", "UT");
    ASSERT_EQ(got.size(), 2u) << c.dump();
    EXPECT_EQ(got.count(0), 0u);
    for (int p = 0; p < 2; p++) EXPECT_EQ(std::to_string(got[p + 1]) + ";", per_range[p]) << "partition " << p + 1;
    EXPECT_EQ(held_after_release(c.out(1), 0), 0);
    for (size_t i = 0; i < std::size(queries); i++) {
        // The range that reaches the empty partition is the planner's to
        // scan as it likes; its answer is the full scan's.
        if (i < 3)
            EXPECT_NE(rows(dba, std::string("EXPLAIN ") + queries[i]).find("index=UR"), std::string::npos)
                << queries[i];
        EXPECT_EQ(rows(dba, queries[i]), full[i]) << queries[i];
    }
    // A local index's partitions likewise take this node's units as slots.
    ok("CREATE TABLE LT (A INT, B INT, C VARCHAR(20)) PARTITION BY HASH (A) PARTITIONS 3");
    ok("INSERT INTO LT SELECT A, B, C FROM UT");
    ok("CREATE INDEX LX ON LT (B) PARALLEL 2");
    long local = 0;
    for (auto [p, r] : parti_rows(c.out(1), "LX", "LT")) local += r;
    EXPECT_EQ(local, 10000) << c.dump();
    EXPECT_EQ(rows(dba, "SELECT COUNT(*), SUM(A) FROM LT WHERE B = 3"), full[0]);
}

}  // namespace
