// Parallel queries on three real servers: the table's stores live on node
// 1, the query comes from node 2, its jobs are spread over the processing
// elements of every node; each query of a short table gives the rows it
// gives serially (a multiset; the order under ORDER BY), joins, links,
// sorts, set operations (their ALL forms too), LIMIT, index joins reading
// another node's index and window functions over tables of two nodes
// among them, keys equal under the collation showing the serial scan's
// first row (over table, index-organised, B-tree index and virtual-table
// scans, under hash and sort grouping), and no job is left on any node afterwards (the next
// statements run).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

std::vector<std::string> split_sorted(const std::string& rows, bool sort) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < rows.size()) {
        size_t end = rows.find(';', at);
        if (end == std::string::npos) end = rows.size();
        out.push_back(rows.substr(at, end - at));
        at = end + 1;
    }
    if (sort) std::sort(out.begin(), out.end());
    return out;
}

class ClusterParallelE2E : public ClusterE2E {
  protected:
    void TearDown() override {
        close_all();
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
        ClusterE2E::TearDown();
    }
};

TEST_F(ClusterParallelE2E, ParallelQueriesAcrossNodesGiveTheSerialRows) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    ASSERT_EQ(run(1, "CREATE TABLE PT (ID INT, K VARCHAR(10), V INT, N NUMERIC(10,2))"), "") << c.dump();
    std::string values;
    const char* keys[] = {"NULL", "''", "'a'", "'b'"};
    const char* nums[] = {"1.0", "1.00", "2.5"};
    for (int i = 1; i <= 300; i++)
        values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + keys[i % 4] + ", " +
                  (i % 9 == 0 ? std::string("NULL") : std::to_string(i % 11)) + ", " + nums[i % 3] + ")";
    ASSERT_EQ(run(1, "INSERT INTO PT VALUES " + values), "") << c.dump();
    struct Q {
        const char* sql;
        bool ordered;
    } queries[] = {
        {"SELECT COUNT(*), COUNT(V), SUM(V), MIN(V), MAX(V) FROM PT WHERE ID > 20", false},
        {"SELECT COUNT(DISTINCT V), SUM(V) FROM PT", false},
        {"SELECT COUNT(*), SUM(V) FROM PT WHERE ID < 0", false},
        {"SELECT K, COUNT(*), SUM(V) FROM PT GROUP BY K", false},
        {"SELECT N, COUNT(*) FROM PT GROUP BY N", false},
        {"SELECT K, N, COUNT(*), SUM(V) FROM PT GROUP BY ROLLUP(K, N)", false},
        {"SELECT DISTINCT K FROM PT", false},
        {"SELECT ID, V FROM PT WHERE V > 8 ORDER BY ID", true},
    };
    for (const Q& q : queries) {
        std::string serial = rows(2, q.sql);
        ASSERT_EQ(serial.find("<error"), std::string::npos) << q.sql << ": " << serial;
        std::string pq = std::string(q.sql) + " PARALLEL 4";
        std::string plan = rows(2, "EXPLAIN " + pq);
        EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
        EXPECT_EQ(split_sorted(rows(2, pq), !q.ordered), split_sorted(serial, !q.ordered)) << pq << "\n" << c.dump();
    }
    // Joins, links, sorts and set operations over a table of node 1 and one
    // of node 3, asked from node 2, at every degree.
    ASSERT_EQ(run(3, "CREATE TABLE PJ (ID INT, K INT, W VARCHAR(10))"), "") << c.dump();
    ASSERT_EQ(run(1, "CREATE TABLE PE (ID INT, K INT, W VARCHAR(10))"), "") << c.dump();
    values.clear();
    for (int i = 1; i <= 120; i++)
        values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " +
                  (i % 8 == 0 ? std::string("NULL") : std::to_string(i % 13)) + ", 'w" + std::to_string(i % 5) + "')";
    ASSERT_EQ(run(3, "INSERT INTO PJ VALUES " + values), "") << c.dump();
    ASSERT_EQ(run(3, "CREATE INDEX PJ_K ON PJ (K)"), "") << c.dump();
    Q more[] = {
        {"SELECT PT.ID, PJ.ID FROM PT JOIN PJ ON PT.V = PJ.K", false},
        {"SELECT PT.ID, PJ.W FROM PT LEFT JOIN PJ ON PT.V = PJ.K AND PJ.ID > 60", false},
        {"SELECT PT.K, PJ.ID FROM PT RIGHT JOIN PJ ON PT.V = PJ.K", false},
        {"SELECT PT.ID, PJ.ID FROM PT FULL JOIN PJ ON PT.V = PJ.K + 5", false},
        {"SELECT PT.ID, PE.ID FROM PT FULL JOIN PE ON PT.V = PE.K", false},
        {"SELECT PT.ID, PJ.ID FROM PT, PJ WHERE PT.V > PJ.K + 8 AND PJ.ID < 30", false},
        {"SELECT PT.ID, PJ.ID FROM PT FULL JOIN PJ ON PT.V > PJ.K + 9", false},
        {"SELECT ID FROM PT WHERE EXISTS (SELECT 1 FROM PJ WHERE PJ.K = PT.V)", false},
        {"SELECT ID FROM PT WHERE NOT EXISTS (SELECT 1 FROM PJ WHERE PJ.K = PT.V AND PJ.ID < 50)", false},
        {"SELECT ID FROM PT WHERE V IN (SELECT K FROM PJ WHERE ID < 40)", false},
        {"SELECT ID FROM PT WHERE V NOT IN (SELECT K FROM PJ WHERE K IS NOT NULL AND ID < 40)", false},
        {"SELECT ID FROM PT WHERE V NOT IN (SELECT K FROM PJ)", false},
        {"SELECT ID FROM PT WHERE 0 = (SELECT COUNT(*) FROM PJ WHERE PJ.K = PT.V)", false},
        {"SELECT V FROM PT UNION SELECT K FROM PJ", false},
        {"SELECT V FROM PT UNION ALL SELECT K FROM PJ", false},
        {"SELECT V FROM PT INTERSECT SELECT K FROM PJ", false},
        {"SELECT V FROM PT EXCEPT SELECT K FROM PJ WHERE ID > 50", false},
        {"SELECT V, ID FROM PT ORDER BY V NULLS FIRST, ID DESC", true},
        {"SELECT PT.V, PJ.ID, PT.ID FROM PT JOIN PJ ON PT.V = PJ.K ORDER BY PJ.ID, PT.ID", true},
        {"SELECT V FROM PT INTERSECT ALL SELECT K FROM PJ", false},
        {"SELECT V FROM PT EXCEPT ALL SELECT K FROM PJ WHERE ID > 50", false},
        {"SELECT ID FROM PT WHERE V > 2 ORDER BY ID LIMIT 5 OFFSET 3", true},
        // The index join's jobs on every node read node 3's index.
        {"SELECT /*+ INDEX_JOIN(PT, PJ) */ PT.ID, PJ.ID FROM PT, PJ WHERE PJ.K = PT.V", false},
        {"SELECT /*+ INDEX_JOIN(PT, PJ) */ PT.ID, PJ.W FROM PT LEFT JOIN PJ ON PJ.K = PT.V AND PJ.ID > 30", false},
        // Window functions with one and two window groups.
        {"SELECT ID, V, ROW_NUMBER() OVER (PARTITION BY K ORDER BY ID) FROM PT", false},
        {"SELECT ID, SUM(V) OVER (PARTITION BY K ORDER BY ID ROWS BETWEEN 2 PRECEDING AND CURRENT ROW), "
         "RANK() OVER (ORDER BY V NULLS FIRST) FROM PT",
         false},
        {"SELECT PJ.ID, COUNT(*) OVER (PARTITION BY PJ.W), MAX(PT.ID) OVER (PARTITION BY PJ.K) FROM PT JOIN PJ "
         "ON PT.V = PJ.K",
         false},
    };
    for (const Q& q : more) {
        std::string serial = rows(2, q.sql);
        ASSERT_EQ(serial.find("<error"), std::string::npos) << q.sql << ": " << serial;
        std::string plan = rows(2, "EXPLAIN " + std::string(q.sql) + " PARALLEL 4");
        EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q.sql) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(split_sorted(rows(2, pq), !q.ordered), split_sorted(serial, !q.ordered)) << pq;
        }
    }
    // Keys equal under the case-insensitive collation with other bytes, in
    // a table of node 3 asked from node 2: a group shows the row the serial
    // scan reads first ('ab', behind 2,000 rows of the first partition; its
    // variants in the later ones), the scan positions travelling with the
    // rows to the jobs of every node.
    ASSERT_EQ(run(3, "CREATE TABLE PCI (ID INT, K VARCHAR(10), V INT) PARTITION BY RANGE (ID) PARTITIONS "
                     "(P1 VALUES LESS THAN (2001), P2 VALUES LESS THAN (3001), P3 VALUES LESS THAN (MAXVALUES))"),
              "")
        << c.dump();
    ASSERT_EQ(run(3, "INSERT INTO PCI SELECT LEVEL, 'k' || MOD(LEVEL, 9), MOD(LEVEL, 3) FROM DUAL CONNECT BY "
                     "LEVEL <= 1000"),
              "");
    ASSERT_EQ(run(3, "INSERT INTO PCI SELECT LEVEL + 1000, 'K' || MOD(LEVEL, 9), MOD(LEVEL, 3) FROM DUAL CONNECT BY "
                     "LEVEL <= 1000"),
              "");
    ASSERT_EQ(run(3, "INSERT INTO PCI VALUES (2001, 'ab', 1), (2002, 'Xy', 2)"), "");
    ASSERT_EQ(run(3, "INSERT INTO PCI SELECT LEVEL + 3000, CASE MOD(LEVEL, 2) WHEN 0 THEN 'AB' ELSE 'xY' END, "
                     "MOD(LEVEL, 3) FROM DUAL CONNECT BY LEVEL <= 40"),
              "");
    // The same keys through an index-organised copy of node 1 (whole and
    // by key ranges), a B-tree index read of a heap copy of node 3 storing
    // the variants first, a sort grouping and a virtual table. The serial
    // rows are those of the node of the table's stores.
    ASSERT_EQ(run(1, "CREATE TABLE PCIO (ID INT PRIMARY KEY, K VARCHAR(10), V INT) ORGANIZATION INDEX"), "");
    ASSERT_EQ(run(1, "INSERT INTO PCIO SELECT ID, K, V FROM PCI"), "");
    ASSERT_EQ(run(3, "CREATE TABLE PCIB (ID INT, K VARCHAR(10), V INT)"), "");
    ASSERT_EQ(run(3, "INSERT INTO PCIB SELECT ID, K, V FROM PCI WHERE ID > 3000"), "");
    ASSERT_EQ(run(3, "INSERT INTO PCIB SELECT ID, K, V FROM PCI WHERE ID <= 3000"), "");
    ASSERT_EQ(run(3, "CREATE INDEX PCIB_ID ON PCIB(ID)"), "");
    ASSERT_EQ(run(3, "ANALYZE TABLE PCIB COMPUTE STATISTICS"), "");
    struct Shape {
        const char* sql;
        const char* scan;  // the operator the plan shows
        bool first;        // the serial rows show 'ab'
    } shapes[] = {
        {"SELECT K, COUNT(*), SUM(V) FROM PCI GROUP BY K", "SeqScan", true},
        {"SELECT DISTINCT K FROM PCI", "SeqScan", true},
        {"SELECT K, V, COUNT(*) FROM PCI WHERE ID > 1990 GROUP BY ROLLUP(K, V)", "SeqScan", true},
        {"SELECT K, COUNT(*) FROM PCI GROUP BY GROUPING SETS ((K), (V), ())", "SeqScan", true},
        {"SELECT K, COUNT(DISTINCT V), SUM(ID) FROM PCI GROUP BY K", "SortGroup", true},
        {"SELECT K, COUNT(*), SUM(V) FROM PCIO GROUP BY K", "IotSeqScan", true},
        {"SELECT DISTINCT K FROM PCIO WHERE ID > 1995", "IotIdxScan", true},
        {"SELECT K, V, COUNT(*) FROM PCIO WHERE ID > 1990 GROUP BY ROLLUP(K, V)", "IotIdxScan", true},
        {"SELECT K, COUNT(DISTINCT V) FROM PCIO GROUP BY K", "IotSeqScan", true},
        {"SELECT K, COUNT(*) FROM PCIB WHERE ID BETWEEN 1995 AND 2002 OR ID > 3000 GROUP BY K", "BtIdxScan", false},
        {"SELECT K, V, COUNT(*) FROM PCIB WHERE ID BETWEEN 1995 AND 2002 OR ID > 3000 GROUP BY ROLLUP(K, V)",
         "BtIdxScan", false},
        {"SELECT K, COUNT(DISTINCT V) FROM PCIB WHERE ID BETWEEN 1995 AND 2002 OR ID > 3000 GROUP BY K", "BtIdxScan",
         false},
        {"SELECT ERR_STR, COUNT(*), MIN(ERR_NO) FROM SYS_ERR_DEFS GROUP BY ERR_STR", "VTScan", false},
    };
    for (const Shape& q : shapes) {
        std::string serial = rows(std::string(q.sql).find("PCIO") != std::string::npos ? 1 : 3, q.sql);
        ASSERT_EQ(serial.find("<error"), std::string::npos) << q.sql << ": " << serial;
        if (q.first) EXPECT_NE(serial.find("ab"), std::string::npos) << q.sql << ": " << serial;
        std::string plan = rows(2, "EXPLAIN " + std::string(q.sql) + " PARALLEL 4");
        EXPECT_NE(plan.find("EjCollector"), std::string::npos) << q.sql << "\n" << plan;
        EXPECT_NE(plan.find(q.scan), std::string::npos) << q.sql << "\n" << plan;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q.sql) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(split_sorted(rows(2, pq), true), split_sorted(serial, true)) << pq;
        }
    }
    // A second candidate of a single-value comparison fails the statement.
    std::string two = rows(2, "SELECT ID FROM PT WHERE ID = (SELECT ID FROM PJ WHERE PJ.K = PT.V) PARALLEL 4");
    EXPECT_NE(two.find("15014"), std::string::npos) << two;
    // Nothing was left running: every node answers the next statement.
    for (int n = 1; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM PT PARALLEL 2"), "300;") << "node " << n;
}

}  // namespace
