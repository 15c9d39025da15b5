// Queries asked to run in parallel (PARALLEL n) on one node give the rows
// they give serially: a table of queries (filters, aggregates with DISTINCT
// and over no rows, GROUP BY over keys with NULL, the empty text, NUMERIC
// 1.0 and 1.00, case-different text, ROLLUP and GROUPING SETS, DISTINCT), each compared as a multiset
// with degrees 2, 4 and 8; EXPLAIN shows the collector of the jobs, and a
// WITH query stays serial, an uncorrelated scalar sub-query does not. Keys
// equal under the collation with other bytes show the row the serial scan reads first, over every scan with jobs and
// under hash and sort grouping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_rows.h"

namespace {

class ParallelE2E : public ServerTest {
  protected:
    ParallelE2E() : ServerTest("e2e_parallel_") { share_server(); }
    RDBC* r = nullptr;
    virtual std::string ini() { return ""; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(ini()));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void ok(const std::string& sql) { ASSERT_EQ(wire_run(r, sql), 0) << sql << ": " << wire_last().error; }
    // The rows of a query; an error met while they are read (a job's, or
    // the serial operator's) ends them with "E<code>".
    std::vector<std::string> rows(const std::string& sql, RDBC* on = nullptr) {
        std::vector<std::string> out;
        DBLkResult* res = dl_direct_execute(on ? on : r, sql.c_str());
        if (int code = wire_code(res)) return {"E" + std::to_string(code)};
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + wire_cell(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        if (!res->ok || res->err_text) out.push_back("E" + std::to_string(wire_code(res)));
        return out;
    }
    std::vector<std::string> sorted(const std::string& sql) {
        auto v = rows(sql);
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string plan(const std::string& sql) {
        std::string text;
        for (auto& l : wire_rows(r, "EXPLAIN " + sql)) text += l + "\n";
        return text;
    }
};

TEST_F(ParallelE2E, ParallelQueriesGiveTheSerialRows) {
    ok("CREATE TABLE PAR_T (ID INT, K VARCHAR(10), V INT, N NUMERIC(10,2), S VARCHAR(10))");
    // 600 rows: K cycles through NULL, '', 'a', 'A', 'b'; N through 1.0,
    // 1.00 and 2.5; S a 1.0/1.00 text form of the same number.
    std::string values;
    const char* keys[] = {"NULL", "''", "'a'", "'A'", "'b'"};
    const char* nums[] = {"1.0", "1.00", "2.5", "NULL"};
    for (int i = 1; i <= 600; i++) {
        values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + keys[i % 5] + ", " +
                  (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 13)) + ", " + nums[i % 4] + ", '" +
                  (i % 2 ? "1.0" : "1.00") + "')";
        if (i % 100 == 0) {
            ok("INSERT INTO PAR_T VALUES " + values);
            values.clear();
        }
    }
    const char* queries[] = {
        "SELECT ID, K, V FROM PAR_T WHERE V > 6",
        "SELECT ID FROM PAR_T WHERE K IS NULL",
        "SELECT COUNT(*), COUNT(V), SUM(V), MIN(V), MAX(V), AVG(V) FROM PAR_T",
        "SELECT COUNT(*), SUM(V), MIN(K), MAX(K) FROM PAR_T WHERE ID > 100 AND V < 5",
        "SELECT COUNT(DISTINCT V), COUNT(DISTINCT K), SUM(V) FROM PAR_T",
        "SELECT COUNT(*), SUM(V), MIN(V), MAX(V), AVG(V) FROM PAR_T WHERE ID < 0",
        "SELECT K, COUNT(*), SUM(V), MAX(ID) FROM PAR_T GROUP BY K",
        "SELECT N, COUNT(*), SUM(V) FROM PAR_T GROUP BY N",
        "SELECT V, COUNT(K) FROM PAR_T WHERE ID > 50 GROUP BY V",
        "SELECT K, COUNT(*) FROM PAR_T WHERE ID < 0 GROUP BY K",
        "SELECT K, V, COUNT(*), MAX(ID) FROM PAR_T WHERE V < 4 GROUP BY ROLLUP(K, V)",
        "SELECT K, N, COUNT(*), SUM(V) FROM PAR_T GROUP BY GROUPING SETS((K), (N), ())",
        "SELECT K, COUNT(*) FROM PAR_T WHERE ID < 0 GROUP BY ROLLUP(K)",
        "SELECT DISTINCT K FROM PAR_T",
        "SELECT DISTINCT N FROM PAR_T",
        "SELECT DISTINCT K, V FROM PAR_T WHERE V < 3",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        EXPECT_NE(plan(std::string(q) + " PARALLEL 4").find("EjCollector"), std::string::npos)
            << q << "\n" << plan(std::string(q) + " PARALLEL 4");
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // Under ORDER BY the order is the serial one; a LIMIT or ROWNUM stops
    // reading the collector early (its jobs are cancelled) and, without an
    // order, only the row count is the serial one.
    const char* ordered[] = {
        "SELECT ID, K FROM PAR_T WHERE V > 10 ORDER BY ID",
        "SELECT K, COUNT(*), SUM(V) FROM PAR_T GROUP BY K ORDER BY K",
        "SELECT ID, V FROM PAR_T WHERE V > 3 ORDER BY V DESC, ID LIMIT 5 OFFSET 0",
        "SELECT ID FROM PAR_T ORDER BY ID LIMIT 3 OFFSET 10",
        "SELECT ID FROM PAR_T ORDER BY ID LIMIT 0",
    };
    for (const char* q : ordered) {
        auto serial = wire_rows(r, q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        std::string pq = std::string(q) + " PARALLEL 4";
        EXPECT_NE(plan(pq).find("EjCollector"), std::string::npos) << plan(pq);
        EXPECT_EQ(wire_rows(r, pq), serial) << pq;
    }
    const char* counted[] = {"SELECT ID FROM PAR_T WHERE ROWNUM <= 7", "SELECT ID, K FROM PAR_T LIMIT 4",
                             "SELECT ID FROM PAR_T WHERE ROWNUM <= 0"};
    for (const char* q : counted) {
        size_t serial = wire_rows(r, q).size();
        std::string pq = std::string(q) + " PARALLEL 4";
        EXPECT_NE(plan(pq).find("EjCollector"), std::string::npos) << plan(pq);
        EXPECT_EQ(wire_rows(r, pq).size(), serial) << pq;
    }
    // LIMIT is a job of its own under the collector: it ends early and its
    // input's jobs stop.
    for (const char* q : {"SELECT ID, K FROM PAR_T LIMIT 4", "SELECT ID FROM PAR_T WHERE V > 3 LIMIT 2 OFFSET 5",
                          "SELECT K, COUNT(*) FROM PAR_T GROUP BY K LIMIT 2"}) {
        std::string pq = std::string(q) + " PARALLEL 4";
        std::string p = plan(pq);
        EXPECT_LT(p.find("EjCollector"), p.find("LimitScan")) << p;
        EXPECT_EQ(wire_rows(r, pq).size(), wire_rows(r, q).size()) << pq;
    }
    // The statements stopped early left nothing behind: the next one runs.
    EXPECT_EQ(wire_one(r, "SELECT COUNT(*) FROM PAR_T WHERE ID > 0 PARALLEL 8"), "600");
    // The collector is where the jobs' rows come together.
    EXPECT_NE(plan("SELECT K, COUNT(*) FROM PAR_T GROUP BY K PARALLEL 4").find("EjCollector"), std::string::npos)
        << plan("SELECT K, COUNT(*) FROM PAR_T GROUP BY K PARALLEL 4");
    EXPECT_EQ(plan("SELECT K, COUNT(*) FROM PAR_T GROUP BY K").find("EjCollector"), std::string::npos);
    // A WITH query never runs in parallel.
    std::string with = "WITH W AS (SELECT K, V FROM PAR_T) SELECT K, COUNT(*) FROM W GROUP BY K PARALLEL 4";
    EXPECT_EQ(plan(with).find("EjCollector"), std::string::npos) << plan(with);
    // A scalar sub-query that reads nothing of the statement's rows is run
    // once by the statement's thread over the collected rows; a correlated
    // one keeps the statement serial.
    const char* scalar[] = {
        "SELECT ID, V, (SELECT MAX(V) FROM PAR_T WHERE K = 'b') FROM PAR_T WHERE V > 6",
        "SELECT K, COUNT(*) + (SELECT COUNT(*) FROM PAR_T WHERE V IS NULL) FROM PAR_T GROUP BY K",
        "SELECT (SELECT MIN(ID) FROM PAR_T WHERE ID > 590), SUM(V) FROM PAR_T WHERE ID < 0",
    };
    for (const char* q : scalar) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        std::string pq = std::string(q) + " PARALLEL 4";
        EXPECT_NE(plan(pq).find("EjCollector"), std::string::npos) << plan(pq);
        EXPECT_EQ(sorted(pq), serial) << pq;
    }
    std::string corr = "SELECT A.ID, (SELECT MAX(B.V) FROM PAR_T B WHERE B.ID = A.ID + 1) FROM PAR_T A WHERE A.ID < 20";
    EXPECT_EQ(plan(corr + " PARALLEL 4").find("EjCollector"), std::string::npos) << plan(corr + " PARALLEL 4");
    EXPECT_EQ(sorted(corr + " PARALLEL 4"), sorted(corr));
    // In a job's own condition it keeps that operator serial: the answer
    // is still the serial one.
    std::string in_where = "SELECT ID FROM PAR_T WHERE V > (SELECT AVG(V) FROM PAR_T)";
    EXPECT_EQ(sorted(in_where + " PARALLEL 4"), sorted(in_where));
}

TEST_F(ParallelE2E, IndexOrganisedTablesGiveTheSerialRows) {
    // Every row and key ranges of an index-organised table, alone and under
    // an aggregation, a grouping and DISTINCT; ranges with a NULL bound hold
    // no key (no scan job at all).
    ok("CREATE TABLE PAR_I (ID INT PRIMARY KEY, K VARCHAR(10), V INT) ORGANIZATION INDEX");
    ok("CREATE TABLE PAR_IP (ID INT, K VARCHAR(10), V INT, PRIMARY KEY (ID)) ORGANIZATION INDEX "
       "PARTITION BY HASH (ID) PARTITIONS 3");
    const char* keys[] = {"NULL", "''", "'a'", "'b'"};
    for (const char* t : {"PAR_I", "PAR_IP"}) {
        std::string values;
        for (int i = 400; i >= 1; i--) {
            values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + keys[i % 4] + ", " +
                      (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 11)) + ")";
            if (i % 100 == 1) {
                ok(std::string("INSERT INTO ") + t + " VALUES " + values);
                values.clear();
            }
        }
        ok(std::string("DELETE FROM ") + t + " WHERE MOD(ID, 9) = 0");
    }
    const char* queries[] = {
        "SELECT ID, K, V FROM %T WHERE V > 6",
        "SELECT ID, V FROM %T WHERE ID < 40",
        "SELECT ID FROM %T WHERE ID >= 390 OR ID < 5",
        "SELECT ID, K FROM %T WHERE ID = 77",
        "SELECT ID FROM %T WHERE ID = NULL",
        "SELECT COUNT(*), SUM(V), MIN(ID), MAX(K) FROM %T",
        "SELECT COUNT(*), SUM(V) FROM %T WHERE ID > 300",
        "SELECT K, COUNT(*), SUM(V) FROM %T GROUP BY K",
        "SELECT V, COUNT(*), SUM(ID) FROM %T GROUP BY V",
        "SELECT DISTINCT V FROM %T WHERE ID < 200",
    };
    for (const char* t : {"PAR_I", "PAR_IP"})
        for (const char* f : queries) {
            std::string q = f;
            q.replace(q.find("%T"), 2, t);
            auto serial = sorted(q);
            ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
            EXPECT_NE(plan(q + " PARALLEL 4").find("EjCollector"), std::string::npos) << q << "\n"
                                                                                       << plan(q + " PARALLEL 4");
            for (int degree : {2, 4, 8}) {
                std::string pq = q + " PARALLEL " + std::to_string(degree);
                EXPECT_EQ(sorted(pq), serial) << pq;
            }
        }
    EXPECT_EQ(wire_one(r, "SELECT COUNT(*) FROM PAR_IP WHERE ID > 0 PARALLEL 4"), "356");
}

TEST_F(ParallelE2E, BtreeIndexScansGiveTheSerialRows) {
    // The entries are read where the statement runs, the rows fetched by
    // jobs: ranges alone and under an aggregation, a grouping and DISTINCT;
    // deleted rows stay out; a range holding no entry makes no job.
    ok("CREATE TABLE PAR_B (ID INT, K VARCHAR(10), V INT)");
    const char* keys[] = {"NULL", "''", "'a'", "'b'"};
    std::string values;
    for (int i = 1; i <= 3000; i++) {
        values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + keys[i % 4] + ", " +
                  (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 11)) + ")";
        if (i % 500 == 0) {
            ok("INSERT INTO PAR_B VALUES " + values);
            values.clear();
        }
    }
    ok("CREATE INDEX PAR_B_ID ON PAR_B(ID)");
    ok("DELETE FROM PAR_B WHERE MOD(ID, 9) = 0 AND ID < 100");
    ok("ANALYZE TABLE PAR_B COMPUTE STATISTICS");
    const char* queries[] = {
        "SELECT ID, K, V FROM PAR_B WHERE ID < 60",
        "SELECT ID, V FROM PAR_B WHERE ID > 2950 AND V > 3",
        "SELECT ID FROM PAR_B WHERE ID > 2990 OR ID < 5",
        "SELECT ID, K FROM PAR_B WHERE ID = 77",
        "SELECT ID FROM PAR_B WHERE ID < -5",
        "SELECT COUNT(*), SUM(V), MIN(ID), MAX(K) FROM PAR_B WHERE ID < 100",
        "SELECT K, COUNT(*), SUM(V) FROM PAR_B WHERE ID < 200 GROUP BY K",
        "SELECT V, COUNT(*), SUM(ID) FROM PAR_B WHERE ID < 200 GROUP BY V",
        "SELECT DISTINCT V FROM PAR_B WHERE ID < 150",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        std::string p = plan(std::string(q) + " PARALLEL 4");
        EXPECT_NE(p.find("EjCollector"), std::string::npos) << q << "\n" << p;
        EXPECT_NE(p.find("BtIdxScan"), std::string::npos) << q << "\n" << p;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    EXPECT_EQ(wire_one(r, "SELECT COUNT(*) FROM PAR_B WHERE ID < 100 PARALLEL 4"), "88");
}

TEST_F(ParallelE2E, KeysEqualUnderTheCollationShowTheSerialScansFirstRow) {
    // 'ab', 'AB' and 'aB' are one key under the session's case-insensitive
    // collation (as are 1.0, 1.00 and 1.000): a group shows the row the
    // serial scan reads first. That row lies at the end of the first scan
    // job's stores (behind 20,000 others), its variants in the second job's.
    ASSERT_EQ(wire_one(r, "SELECT COUNT(*) FROM DUAL WHERE 'ab' = 'AB'"), "1");
    ok("CREATE TABLE PAR_CI (ID INT, K VARCHAR(10), V INT, N NUMERIC) PARTITION BY RANGE (ID) PARTITIONS "
       "(P1 VALUES LESS THAN (20001), P2 VALUES LESS THAN (30001), P3 VALUES LESS THAN (40001), "
       "P4 VALUES LESS THAN (MAXVALUES))");
    for (int from = 0; from < 20000; from += 1000)
        ok("INSERT INTO PAR_CI SELECT LEVEL + " + std::to_string(from) + ", 'k' || MOD(LEVEL, 40), MOD(LEVEL, 7), "
           "MOD(LEVEL, 5) FROM DUAL CONNECT BY LEVEL <= 1000");
    // One row of each first form, then 60 of each variant: every job that
    // groups dealt rows meets the variants, one alone the first form.
    struct Part {
        int from, rows;
        const char *even, *odd, *num;
    } parts[] = {{20001, 2, "Xy", "ab", "1.0"}, {30001, 60, "AB", "xY", "1.00"}, {40001, 60, "aB", "XY", "1.000"}};
    for (const Part& p : parts)
        ok("INSERT INTO PAR_CI SELECT LEVEL + " + std::to_string(p.from - 1) + ", CASE MOD(LEVEL, 2) WHEN 0 THEN '" +
           p.even + "' ELSE '" + p.odd + "' END, MOD(LEVEL, 3), " + p.num + " FROM DUAL CONNECT BY LEVEL <= " +
           std::to_string(p.rows));
    EXPECT_EQ(wire_one(r, "SELECT K FROM PAR_CI WHERE K = 'AB' GROUP BY K"), "ab");
    // The serial sort grouping (an aggregate DISTINCT) shows it too, not
    // the first row of its sort's run.
    EXPECT_EQ(wire_one(r, "SELECT K, COUNT(DISTINCT V) FROM PAR_CI WHERE K = 'AB' GROUP BY K"), "ab|3");
    const char* queries[] = {
        "SELECT K, COUNT(*), SUM(V) FROM PAR_CI GROUP BY K",
        "SELECT K, COUNT(*) FROM PAR_CI WHERE ID > 20000 GROUP BY K",
        "SELECT N, COUNT(*) FROM PAR_CI WHERE ID > 20000 GROUP BY N",
        "SELECT K, N, COUNT(*) FROM PAR_CI GROUP BY K, N",
        "SELECT DISTINCT K FROM PAR_CI",
        "SELECT DISTINCT K, V FROM PAR_CI WHERE ID > 20000",
        "SELECT DISTINCT N FROM PAR_CI",
        "SELECT K, V, COUNT(*), SUM(ID) FROM PAR_CI WHERE ID > 19990 GROUP BY ROLLUP(K, V)",
        "SELECT K, V, COUNT(*) FROM PAR_CI GROUP BY GROUPING SETS((K), (V), ())",
        "SELECT K, N, COUNT(*) FROM PAR_CI WHERE ID > 20000 GROUP BY CUBE(K, N)",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        EXPECT_NE(plan(std::string(q) + " PARALLEL 4").find("EjCollector"), std::string::npos)
            << q << "\n" << plan(std::string(q) + " PARALLEL 4");
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // The same keys over the other scans whose jobs tell each row's
    // position, and under a sort grouping (an aggregate DISTINCT): an
    // index-organised copy of the table (the serial scan reads it in key
    // order; whole and by ranges), a B-tree index read of a heap copy that
    // stores the variants before the first forms (the serial fetch reads
    // in position order), and a virtual and a system log table with keys
    // made by the query.
    ok("CREATE TABLE PAR_CIO (ID INT PRIMARY KEY, K VARCHAR(10), V INT, N NUMERIC) ORGANIZATION INDEX");
    ok("CREATE TABLE PAR_CIB (ID INT, K VARCHAR(10), V INT, N NUMERIC)");
    // In runs under the statement's change limit.
    for (const char* t : {"PAR_CIO", "PAR_CIB"})
        for (const char* ids : {"ID > 30000", "ID BETWEEN 1 AND 8000", "ID BETWEEN 8001 AND 16000",
                                "ID BETWEEN 16001 AND 30000"})
            ok(std::string("INSERT INTO ") + t + " SELECT ID, K, V, N FROM PAR_CI WHERE " + ids);
    ok("CREATE INDEX PAR_CIB_ID ON PAR_CIB(ID)");
    ok("ANALYZE TABLE PAR_CIB COMPUTE STATISTICS");
    EXPECT_EQ(wire_one(r, "SELECT K FROM PAR_CIO WHERE K = 'AB' GROUP BY K"), "ab");
    struct Shape {
        const char* sql;
        const char* scan;  // the operator the plan shows
    } shapes[] = {
        {"SELECT K, COUNT(*), SUM(V) FROM PAR_CIO GROUP BY K", "IotSeqScan"},
        {"SELECT K, COUNT(*) FROM PAR_CIO WHERE ID > 20000 GROUP BY K", "IotIdxScan"},
        {"SELECT N, COUNT(*) FROM PAR_CIO WHERE ID > 20000 GROUP BY N", "IotIdxScan"},
        {"SELECT DISTINCT K, V FROM PAR_CIO WHERE ID > 20000", "IotIdxScan"},
        {"SELECT K, V, COUNT(*) FROM PAR_CIO WHERE ID > 19990 GROUP BY ROLLUP(K, V)", "IotIdxScan"},
        {"SELECT K, COUNT(DISTINCT V) FROM PAR_CIO GROUP BY K", "IotSeqScan"},
        {"SELECT K, COUNT(*) FROM PAR_CIB WHERE %B GROUP BY K", "BtIdxScan"},
        {"SELECT DISTINCT K FROM PAR_CIB WHERE %B", "BtIdxScan"},
        {"SELECT K, V, COUNT(*) FROM PAR_CIB WHERE %B GROUP BY GROUPING SETS((K), (V), ())",
         "BtIdxScan"},
        {"SELECT K, COUNT(DISTINCT V), SUM(ID) FROM PAR_CIB WHERE %B GROUP BY K", "BtIdxScan"},
        {"SELECT K, COUNT(DISTINCT V) FROM PAR_CI GROUP BY K", "SortGroup"},
        {"SELECT N, K, COUNT(DISTINCT V), SUM(V) FROM PAR_CI WHERE ID > 19990 GROUP BY N, K", "SortGroup"},
        // Error texts and event types: text keys, equal texts among them.
        {"SELECT ERR_STR, COUNT(*), MIN(ERR_NO) FROM SYS_ERR_DEFS GROUP BY ERR_STR", "VTScan"},
        {"SELECT DISTINCT ERR_STR FROM SYS_ERR_DEFS WHERE ERR_NO > 100", "VTScan"},
        {"SELECT ERR_STR, ERR_NAME, COUNT(*) FROM SYS_ERR_DEFS GROUP BY ROLLUP(ERR_STR, ERR_NAME)", "VTScan"},
        {"SELECT ERR_STR, COUNT(DISTINCT ERR_NAME) FROM SYS_ERR_DEFS GROUP BY ERR_STR", "VTScan"},
        {"SELECT EVENT_TYPE, COUNT(*) FROM SYS_EVENT_LOG GROUP BY EVENT_TYPE", "TextScan"},
        {"SELECT DISTINCT EVENT_TYPE, DB_NAME FROM SYS_EVENT_LOG", "TextScan"},
    };
    for (const Shape& shape : shapes) {
        // %B: the ids of a few rows of each form, read through the index.
        std::string q = shape.sql;
        if (q.find("%B") != std::string::npos)
            q.replace(q.find("%B"), 2, "(ID BETWEEN 19995 AND 20002 OR ID BETWEEN 30001 AND 30060 OR ID > 40000)");
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        std::string p = plan(q + " PARALLEL 4");
        EXPECT_NE(p.find("EjCollector"), std::string::npos) << q << "\n" << p;
        EXPECT_NE(p.find(shape.scan), std::string::npos) << q << "\n" << p;
        for (int degree : {2, 4, 8}) {
            std::string pq = q + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
}

TEST_F(ParallelE2E, SortGroupingFileAndVirtualTablesGiveTheSerialRows) {
    // A sort grouping (an aggregate DISTINCT) over a partitioned table
    // (its jobs read every partition), a system log
    // table (a text file), virtual tables and a session's external table
    // (its job carries the table's definition), each read by its jobs.
    ok("CREATE TABLE PAR_S (ID INT, K VARCHAR(10), V INT) PARTITION BY HASH (ID) PARTITIONS 3");
    std::string values, text;
    const char* keys[] = {"NULL", "''", "'a'", "'b'", "'c'"};
    for (int i = 1; i <= 500; i++) {
        values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + keys[i % 5] + ", " +
                  (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 13)) + ")";
        if (i % 100 == 0) {
            ok("INSERT INTO PAR_S VALUES " + values);
            values.clear();
        }
        if (i <= 300) text += std::to_string(i) + ",n" + std::to_string(i % 6) + ";";
    }
    mkdir((srv.root + "/BACKUP/EXT").c_str(), 0770);
    write_file(srv.root + "/BACKUP/EXT/PX.TXT", text);
    ok("CREATE TABLE PAR_X (ID INTEGER, NAME VARCHAR(8)) ORGANIZATION EXTERNAL (ACCESS PARAMETERS (RECORDS "
       "DELIMITED BY ';' FIELDS TERMINATED BY ',') LOCATION '/BACKUP/EXT/PX.TXT')");
    const char* queries[] = {
        "SELECT K, COUNT(DISTINCT V), SUM(V) FROM PAR_S GROUP BY K",
        "SELECT V, COUNT(DISTINCT K), COUNT(*) FROM PAR_S WHERE ID > 100 GROUP BY V",
        "SELECT V, COUNT(DISTINCT K) FROM PAR_S GROUP BY V HAVING COUNT(DISTINCT K) > 3",
        "SELECT K, COUNT(DISTINCT V) FROM PAR_S WHERE ID < 0 GROUP BY K",
        "SELECT V, COUNT(DISTINCT ID), SUM(ID) FROM PAR_S GROUP BY V",
        "SELECT V, COUNT(DISTINCT ID) FROM PAR_S WHERE ID < 0 GROUP BY V",
        "SELECT ID, K FROM PAR_S WHERE ID = 77 OR ID = 400",
        "SELECT COUNT(*), SUM(V), MAX(K) FROM PAR_S WHERE V > 2",
        "SELECT K, COUNT(*) FROM PAR_S GROUP BY K",
        "SELECT COUNT(*) FROM SYS_EVENT_LOG",
        "SELECT NODEID, TARG_NAME FROM SYS_MONITORS WHERE TARG_NAME > 'C'",
        "SELECT COUNT(*) FROM SYS_MONITORS",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        EXPECT_EQ(serial.empty(), std::string(q).find("ID < 0") != std::string::npos) << q;
        std::string sq = q;
        EXPECT_NE(plan(sq + " PARALLEL 4").find("EjCollector"), std::string::npos) << q << "\n"
                                                                                    << plan(sq + " PARALLEL 4");
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    for (const char* q : {"SELECT ID, NAME FROM PAR_X WHERE ID > 250", "SELECT NAME, COUNT(*) FROM PAR_X GROUP BY NAME"}) {
        auto serial = sorted(q);
        EXPECT_EQ(serial.size(), std::string(q).find("GROUP") != std::string::npos ? 6u : 50u) << q;
        EXPECT_NE(plan(std::string(q) + " PARALLEL 4").find("EjCollector"), std::string::npos) << q;
        EXPECT_EQ(sorted(std::string(q) + " PARALLEL 4"), serial) << q;
    }
}

TEST_F(ParallelE2E, JobsReadInTheStatementsTransaction) {
    ok("CREATE TABLE PAR_X (ID INT, V INT)");
    ok("INSERT INTO PAR_X VALUES (1, 10), (2, 20), (3, 30)");
    RDBC* t = login(false);
    ASSERT_NE(t, nullptr);
    // The transaction's own changes, not yet committed, are read by its
    // jobs; another session reads the committed rows only.
    ASSERT_EQ(wire_run(t, "INSERT INTO PAR_X VALUES (4, 40)"), 0) << wire_last().error;
    ASSERT_EQ(wire_run(t, "DELETE FROM PAR_X WHERE ID = 1"), 0) << wire_last().error;
    const std::string q = "SELECT COUNT(*), MIN(V), MAX(V) FROM PAR_X";
    EXPECT_EQ(wire_one(t, q + " PARALLEL 4"), "3|20|40");
    EXPECT_EQ(wire_one(r, q + " PARALLEL 4"), "3|10|30");
    ASSERT_EQ(wire_run(t, "ROLLBACK"), 0);
    EXPECT_EQ(wire_one(t, q + " PARALLEL 4"), "3|10|30");
}


// One store of about 550 blocks, which the scan jobs share as block
// ranges: the parallel rows are the serial ones, every row once. Under a
// snapshot, while another session commits updates that grow rows, deletes
// and inserts that add blocks, every parallel read gives the snapshot's
// totals; after it, parallel and serial agree on the changed table.
TEST_F(ParallelE2E, SplitStoreScansReadEveryRowOnce) {
    ok("CREATE TABLE PAR_BIG (ID INT, G INT, V INT, PAD VARCHAR(200))");
    for (int from = 0; from < 32000; from += 1000) {
        std::string id = "LEVEL + " + std::to_string(from);
        ok("INSERT INTO PAR_BIG SELECT " + id + ", MOD(" + id + ", 37), MOD(" + id +
           ", 101), RPAD('p', 100, 'x') FROM DUAL CONNECT BY LEVEL <= 1000");
    }
    const std::string total = "SELECT COUNT(*), COUNT(DISTINCT ID), CAST(SUM(ID) AS BIGINT), CAST(SUM(V) AS BIGINT), MIN(ID), MAX(ID) "
                              "FROM PAR_BIG";
    // The one row of a query, through a given session.
    auto one = [&](RDBC* on, const std::string& sql) {
        auto v = rows(sql, on);
        return v.size() == 1 ? v[0] : "(" + std::to_string(v.size()) + " rows)";
    };
    EXPECT_EQ(one(r, total + " PARALLEL 4"), "32000|32000|512016000|1599370|1|32000");
    const char* queries[] = {
        "SELECT G, COUNT(*), SUM(V), MIN(ID), MAX(ID) FROM PAR_BIG GROUP BY G",
        "SELECT ID, V FROM PAR_BIG WHERE MOD(ID, 89) = 0",
        "SELECT DISTINCT V FROM PAR_BIG WHERE ID > 1000",
        "SELECT COUNT(*), SUM(ID) FROM PAR_BIG WHERE ID > 31990 OR ID < 10",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // The snapshot reads before images for as long as it lasts; the server
    // frees a committed transaction's undo undo_delay_free ms after its
    // commit (then such a read gives 17039), and on a loaded two-core run
    // the last reads came more than the default 3 s after the first commits.
    ok("SET undo_delay_free TO 600000");
    for (const char* level : {"REPEATABLE READ", "SERIALIZABLE"}) {
        RDBC* snap = login(false);
        ASSERT_NE(snap, nullptr);
        ASSERT_EQ(wire_run(snap, std::string("SET TRANSACTION ISOLATION LEVEL ") + level), 0) << wire_last().error;
        const std::string want = one(snap, total);
        RDBC* w = login();
        ASSERT_NE(w, nullptr);
        std::atomic<int> failed{0};
        std::thread writer([&] {
            lm_test_attach_thread(30);
            for (int i = 0; i < 12; i++) {
                std::string n = std::to_string(i);
                std::string base = std::to_string(100000 + (level[0] == 'S' ? 10000 : 0) + 400 * i);
                for (const std::string& sql :
                     {"UPDATE PAR_BIG SET V = V + 1, PAD = RPAD('q', 190, 'y') WHERE MOD(ID, 40) = " + n,
                      "DELETE FROM PAR_BIG WHERE MOD(ID, 97) = " + n,
                      "INSERT INTO PAR_BIG SELECT LEVEL + " + base +
                          ", 1, 1, RPAD('n', 150, 'z') FROM DUAL CONNECT BY LEVEL <= 400"})
                    if (wire_run(w, sql)) failed++;
            }
            lm_test_detach_thread();
        });
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(one(snap, total + " PARALLEL " + std::to_string(2 << (i % 3))), want) << level << " " << i;
        writer.join();
        EXPECT_EQ(failed.load(), 0) << wire_last().error;
        EXPECT_EQ(one(snap, total + " PARALLEL 4"), want) << level;
        EXPECT_EQ(one(snap, total), want) << level;
        ASSERT_EQ(wire_run(snap, "COMMIT"), 0) << wire_last().error;
        EXPECT_NE(one(snap, total), want) << level;
        for (const std::string& q : {total, std::string(queries[0])}) {
            auto serial = sorted(q);
            EXPECT_EQ(sorted(q + " PARALLEL 4"), serial) << level << ": " << q;
        }
    }
    ok("SET undo_delay_free TO 3000");
}

// A grouping of few groups folded inside the scan jobs sums integers in 64
// bits beside the NUMERIC state: sums past the BIGINT range either way, a
// group whose values are all NULL, and CHAR and NUMERIC keys read from the
// scan's values (trailing blanks and zeros as the serial grouping sees them)
// give the serial rows and the exact total.
TEST_F(ParallelE2E, GroupingsInTheScanJobsSumIntegersExactly) {
    ok("CREATE TABLE PAR_SUM (ID INT, G INT, C CHAR(4), N NUMERIC(10,2), B BIGINT, S SMALLINT, PAD VARCHAR(200))");
    for (int from = 0; from < 20000; from += 1000) {
        std::string id = "(LEVEL + " + std::to_string(from) + ")";
        ok("INSERT INTO PAR_SUM SELECT " + id + ", MOD(" + id + ", 8), CASE MOD(" + id +
           ", 3) WHEN 0 THEN 'a' WHEN 1 THEN 'bb ' ELSE 'c' END, MOD(" + id + ", 4) * 1.5, CASE WHEN MOD(" + id +
           ", 8) = 7 OR MOD(" + id + ", 5) = 0 THEN NULL WHEN MOD(" + id + ", 8) = 6 THEN -9000000000000000000 + " +
           id + " ELSE 9000000000000000000 - " + id + " END, MOD(" + id + ", 30000) - 15000, RPAD('p', 100, 'x') " +
           "FROM DUAL CONNECT BY LEVEL <= 1000");
    }
    // Group 0's sum of B, past 2^63 about 1,560 times over.
    __int128 want = 0;
    for (int id = 1; id <= 20000; id++)
        if (id % 8 == 0 && id % 5 != 0) want += (__int128)9000000000000000000LL - id;
    std::string digits;
    for (__int128 x = want; x > 0; x /= 10) digits.insert(digits.begin(), char('0' + (int)(x % 10)));
    const char* queries[] = {
        "SELECT G, COUNT(*), COUNT(B), SUM(B), SUM(S), SUM(ID) FROM PAR_SUM GROUP BY G",
        "SELECT C, N, COUNT(*), SUM(B), SUM(S), MAX(ID) FROM PAR_SUM GROUP BY C, N",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_EQ(serial.size(), q[7] == 'G' ? 8u : 12u) << q << ": " << wire_last().error;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // Group 0 is exact; group 7 holds only NULLs: its sum is NULL, its count 0.
    auto by_g = sorted("SELECT G, COUNT(B), NVL(TO_CHAR(SUM(B)), 'null') FROM PAR_SUM GROUP BY G PARALLEL 4");
    ASSERT_EQ(by_g.size(), 8u) << (by_g.empty() ? "" : by_g[0]);
    EXPECT_EQ(by_g[0], "0|2000|" + digits);
    EXPECT_EQ(by_g[7], "7|0|null");
}

// Eight processing elements on the node: PARALLEL n spreads the jobs over
// n of them.
class ParallelJobsE2E : public ParallelE2E {
  protected:
    std::string ini() override { return "max_parallel = 8;"; }
};

// Joins, links, sorts and set operations run as jobs give the serial rows:
// inner, left, right and full joins (hash and nested-loop) over empty sides
// and NULL and duplicate keys; EXISTS, NOT EXISTS, IN, NOT IN and the COUNT
// rule over NULL keys, a second candidate failing with 15014; UNION,
// INTERSECT and EXCEPT with their ALL forms; ORDER BY with NULLS FIRST and
// LAST in the serial order.
TEST_F(ParallelJobsE2E, JoinsLinksSortsAndSetOperationsGiveTheSerialRows) {
    ok("CREATE TABLE JA (ID INT, K INT, V VARCHAR(20))");
    ok("CREATE TABLE JB (ID INT, K INT, W VARCHAR(20))");
    ok("CREATE TABLE JE (ID INT, K INT, W VARCHAR(20))");
    ok("CREATE TABLE JS (ID INT, X INT)");
    // JA: K NULL every 10th row, else 0..36 with repeats; JB: NULL every
    // 9th, else 10..32 with repeats, so some keys meet and some do not.
    std::string a, b;
    for (int i = 1; i <= 200; i++)
        a += (a.empty() ? "(" : ", (") + std::to_string(i) + ", " +
             (i % 10 == 0 ? std::string("NULL") : std::to_string(i % 37)) + ", 'a" + std::to_string(i) + "')";
    for (int i = 1; i <= 150; i++)
        b += (b.empty() ? "(" : ", (") + std::to_string(i) + ", " +
             (i % 9 == 0 ? std::string("NULL") : std::to_string(i % 23 + 10)) + ", 'b" + std::to_string(i % 40) + "')";
    ok("INSERT INTO JA VALUES " + a);
    ok("INSERT INTO JB VALUES " + b);
    ok("INSERT INTO JS VALUES (1, 2), (2, NULL), (3, 1), (4, 3), (5, 2), (6, 3), (7, NULL), (8, 2)");
    const char* queries[] = {
        "SELECT JA.ID, JB.ID, JA.K FROM JA JOIN JB ON JA.K = JB.K",
        "SELECT JA.ID, JB.W FROM JA LEFT JOIN JB ON JA.K = JB.K",
        "SELECT JA.V, JB.ID FROM JA RIGHT JOIN JB ON JA.K = JB.K",
        "SELECT JA.ID, JB.ID, JB.K FROM JA FULL JOIN JB ON JA.K = JB.K",
        "SELECT JA.ID, JB.ID FROM JA LEFT JOIN JB ON JA.K = JB.K AND JB.ID > 50 WHERE JA.ID < 120",
        "SELECT JA.ID, JB.ID FROM JA FULL JOIN JB ON JA.K = JB.K AND JA.ID + JB.ID > 100",
        "SELECT JA.ID, JB.ID FROM JA, JB WHERE JA.K = JB.K AND JA.V <> JB.W AND JB.ID < 40",
        "SELECT JA.ID, JE.ID FROM JA JOIN JE ON JA.K = JE.K",
        "SELECT JA.ID, JE.ID FROM JA LEFT JOIN JE ON JA.K = JE.K",
        "SELECT JA.ID, JE.ID FROM JE RIGHT JOIN JA ON JA.K = JE.K",
        "SELECT JA.ID, JE.ID FROM JA FULL JOIN JE ON JA.K = JE.K",
        "SELECT JE.ID, JB.ID FROM JE FULL JOIN JB ON JE.K = JB.K",
        "SELECT X.ID, Y.ID, Z.ID FROM JA X JOIN JB Y ON X.K = Y.K JOIN JA Z ON Y.ID = Z.ID",
        "SELECT JA.ID, JB.ID FROM JA, JB WHERE JA.K < JB.K AND JB.ID < 20",
        "SELECT JA.ID, JB.ID FROM JA LEFT JOIN JB ON JA.K < JB.K - 20",
        "SELECT JA.ID, JB.ID FROM JA FULL JOIN JB ON JA.K > JB.K + 25",
        "SELECT JA.ID, JB.ID FROM JA RIGHT JOIN JB ON JA.K > JB.K + 25",
        "SELECT JA.ID, JE.ID FROM JA LEFT JOIN JE ON JA.K < JE.K",
        "SELECT COUNT(*), SUM(JB.ID), MAX(JA.V) FROM JA JOIN JB ON JA.K = JB.K",
        // A prefix operator travels to the jobs with its one operand.
        "SELECT COUNT(*) FROM JA A JOIN JA B ON A.K = -B.K",
        "SELECT COUNT(*), SUM(JB.ID) FROM JA JOIN JB ON JA.K - 30 = -JB.K",
        "SELECT JA.ID, -JA.K FROM JA WHERE -JA.K < -30",
        "SELECT COUNT(*), COUNT(JB.ID) FROM JA LEFT JOIN JB ON JA.K = JB.K AND JB.ID < 0",
        "SELECT K FROM JA UNION SELECT K FROM JB",
        "SELECT K FROM JA UNION ALL SELECT K FROM JB",
        "SELECT K FROM JA INTERSECT SELECT K FROM JB",
        "SELECT K FROM JA EXCEPT SELECT K FROM JB",
        "SELECT K, ID FROM JA UNION SELECT K, ID FROM JB",
        "SELECT K FROM JE UNION SELECT K FROM JB",
        "SELECT K FROM JA INTERSECT SELECT K FROM JE",
        "SELECT K FROM JE EXCEPT SELECT K FROM JA",
        "SELECT K FROM JA EXCEPT SELECT K FROM JE",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        EXPECT_NE(plan(std::string(q) + " PARALLEL 4").find("EjCollector"), std::string::npos)
            << q << "\n" << plan(std::string(q) + " PARALLEL 4");
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // Sub-query links: NULL keys decided by the link's truth table, NOT IN
    // over a NULL and over nothing, the COUNT rule of a correlated COUNT.
    struct Link {
        const char* sql;
        bool jobs;  // placed under the collector
    } links[] = {
        {"SELECT ID FROM JA WHERE EXISTS (SELECT 1 FROM JB WHERE JB.K = JA.K)", true},
        {"SELECT ID FROM JA WHERE NOT EXISTS (SELECT 1 FROM JB WHERE JB.K = JA.K)", true},
        {"SELECT ID FROM JA WHERE NOT EXISTS (SELECT 1 FROM JB WHERE JB.K = JA.K AND JB.ID > JA.ID)", true},
        {"SELECT ID FROM JA WHERE K IN (SELECT K FROM JB)", true},
        {"SELECT ID FROM JA WHERE K NOT IN (SELECT K FROM JB)", true},
        {"SELECT ID FROM JA WHERE K NOT IN (SELECT K FROM JB WHERE K IS NOT NULL)", true},
        {"SELECT ID FROM JA WHERE K NOT IN (SELECT K FROM JE)", true},
        {"SELECT ID FROM JA WHERE K > ANY (SELECT K FROM JB WHERE ID < 30)", false},
        {"SELECT ID FROM JA WHERE K > ALL (SELECT K FROM JB WHERE ID < 30)", false},
        {"SELECT ID FROM JA WHERE K < ALL (SELECT K FROM JB WHERE ID < 30 AND K IS NOT NULL)", false},
        {"SELECT ID FROM JA WHERE K < ALL (SELECT K FROM JE)", false},
        {"SELECT ID FROM JA WHERE 0 = (SELECT COUNT(*) FROM JB WHERE JB.K = JA.K)", true},
        {"SELECT ID FROM JA WHERE 3 < (SELECT COUNT(*) FROM JB WHERE JB.K = JA.K)", true},
        // Few main rows: the link hashes them and the sub-query's rows mark them.
        {"SELECT ID FROM JS WHERE 0 = (SELECT COUNT(*) FROM JA WHERE JA.K = JS.X)", true},
        {"SELECT ID FROM JS WHERE X < (SELECT COUNT(*) FROM JA WHERE JA.K = JS.X)", true},
        {"SELECT ID FROM JA WHERE ID < (SELECT MAX(ID) FROM JB WHERE JB.K = JA.K)", true},
        // A link under a wrapper picking some of its columns stays serial.
        {"SELECT ID FROM JA WHERE K IN (SELECT K FROM JB WHERE ID IN (SELECT ID FROM JA WHERE ID < 100))", false},
        {"SELECT ID FROM JA WHERE K IN (SELECT K FROM JB WHERE ID < 90) AND NOT EXISTS (SELECT 1 FROM JB WHERE JB.ID = JA.ID)",
         true},
        {"SELECT ID FROM JA WHERE K IN (SELECT K FROM JB WHERE ROWNUM <= 10)", false},
        // UNIQUE keeps a row nothing matches and one matched once; NOT
        // UNIQUE is evaluated as an expression (serial).
        {"SELECT ID FROM JA WHERE UNIQUE (SELECT K FROM JB WHERE JB.K = JA.K)", true},
        {"SELECT ID FROM JA WHERE UNIQUE (SELECT W FROM JB WHERE JB.K = JA.K AND JB.ID > 60)", true},
        {"SELECT ID FROM JA WHERE NOT UNIQUE (SELECT W FROM JB WHERE JB.K = JA.K)", false},
    };
    for (const Link& l : links) {
        auto serial = sorted(l.sql);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << l.sql << ": " << wire_last().error;
        std::string p4 = plan(std::string(l.sql) + " PARALLEL 4");
        EXPECT_EQ(p4.find("EjCollector") != std::string::npos, l.jobs) << l.sql << "\n" << p4;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(l.sql) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // The few main rows above are the ones hashed (the reversed form).
    EXPECT_NE(plan("SELECT ID FROM JS WHERE 0 = (SELECT COUNT(*) FROM JA WHERE JA.K = JS.X) PARALLEL 4").find("dir=1"),
              std::string::npos);
    // A single-value comparison with two candidates fails as serially.
    for (const char* pq : {"SELECT ID FROM JA WHERE ID = (SELECT ID FROM JB WHERE JB.K = JA.K)",
                           "SELECT ID FROM JA WHERE ID = (SELECT ID FROM JB WHERE JB.K = JA.K) PARALLEL 4",
                           "SELECT ID FROM JA WHERE ID = (SELECT ID FROM JB WHERE JB.K = JA.K) PARALLEL 8"}) {
        auto got = rows(pq);
        ASSERT_FALSE(got.empty()) << pq;
        EXPECT_EQ(got.back(), "E15014") << pq;
    }
    EXPECT_NE(plan("SELECT ID FROM JA WHERE ID = (SELECT ID FROM JB WHERE JB.K = JA.K) PARALLEL 4").find("EjCollector"),
              std::string::npos);
    // INTERSECT ALL and EXCEPT ALL keep their repeats as jobs too: NULL and
    // duplicate keys on both sides, an empty side.
    for (const char* q : {"SELECT K FROM JA INTERSECT ALL SELECT K FROM JB",
                          "SELECT K FROM JA EXCEPT ALL SELECT K FROM JB",
                          "SELECT K FROM JB EXCEPT ALL SELECT K FROM JA",
                          "SELECT K, W FROM JB INTERSECT ALL SELECT K, W FROM JB WHERE ID > 40",
                          "SELECT K FROM JA INTERSECT ALL SELECT K FROM JE",
                          "SELECT K FROM JA EXCEPT ALL SELECT K FROM JE",
                          "SELECT X FROM JS EXCEPT ALL SELECT X FROM JS WHERE ID > 5"}) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        EXPECT_NE(plan(std::string(q) + " PARALLEL 4").find("EjCollector"), std::string::npos) << q;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // The sort runs as jobs with its merge: the serial order, NULLs where
    // the clause puts them, over 1, 2, 2, 2, 3, 3 and two NULLs.
    const char* ordered[] = {
        "SELECT X, ID FROM JS ORDER BY X, ID",
        "SELECT X, ID FROM JS ORDER BY X NULLS FIRST, ID",
        "SELECT X, ID FROM JS ORDER BY X DESC, ID DESC",
        "SELECT X, ID FROM JS ORDER BY X DESC NULLS LAST, ID",
        "SELECT X FROM JS WHERE ID > 100 ORDER BY X",
        "SELECT JA.ID, JB.ID FROM JA JOIN JB ON JA.K = JB.K ORDER BY JB.ID DESC, JA.ID",
        "SELECT K, V FROM JA ORDER BY K NULLS FIRST, V LIMIT 7",
    };
    for (const char* q : ordered) {
        auto serial = wire_rows(r, q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        std::string p4 = plan(std::string(q) + " PARALLEL 4");
        EXPECT_NE(p4.find("EjCollector"), std::string::npos) << p4;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(wire_rows(r, pq), serial) << pq;
        }
    }
    // The sort itself is one of the jobs, under the collector.
    std::string p = plan("SELECT X, ID FROM JS ORDER BY X, ID PARALLEL 4");
    EXPECT_LT(p.find("EjCollector"), p.find("Sort")) << p;
}


// Index joins run as jobs: the outer rows dealt out, each job running the
// index scan over its own batches' keys; inner and outer-kept (LEFT JOIN
// with the index side inner) joins over NULL and duplicate keys, a join
// condition and a filter on both sides, an empty outer side, a key of two
// columns; rows and their order under ORDER BY as serially.
// A table function's VARRAY or nested table is computed once and streamed
// by one job: alone, filtered, counted and joined with a table, the
// serial rows; a PIPELINED function stays serial.
TEST_F(ParallelJobsE2E, TableFunctionsStreamTheirCollectionAsAJob) {
    ok("CREATE TYPE TF_NT AS TABLE OF INTEGER");
    ok("CREATE TYPE TF_VA AS VARRAY(8) OF INTEGER");
    ok("CREATE FUNCTION TF_HOLE RETURN TF_NT AS v TF_NT := TF_NT(1, 2, 3, 2, NULL, 7); BEGIN v.DELETE(3); RETURN v; END;");
    ok("CREATE FUNCTION TF_V RETURN TF_VA AS BEGIN RETURN TF_VA(4, NULL, 2, 2, 9); END;");
    ok("CREATE FUNCTION TF_NONE RETURN TF_NT AS BEGIN RETURN TF_NT(); END;");
    ok("CREATE FUNCTION TF_PIPE RETURN TF_NT PIPELINED AS BEGIN PIPE ROW(1); PIPE ROW(2); END;");
    ok("CREATE TABLE TF_T (ID INT, K INT)");
    ok("INSERT INTO TF_T VALUES (1, 2), (2, 7), (3, NULL), (4, 9), (5, 2), (6, 4)");
    const char* queries[] = {
        "SELECT * FROM TABLE(TF_HOLE())",
        "SELECT COLUMN_VALUE + 1 FROM TABLE(TF_V()) WHERE COLUMN_VALUE > 2",
        "SELECT * FROM TABLE(TF_NONE())",
        "SELECT COUNT(*), SUM(COLUMN_VALUE) FROM TABLE(TF_V())",
        "SELECT T.ID, X.COLUMN_VALUE FROM TF_T T JOIN TABLE(TF_V()) X ON T.K = X.COLUMN_VALUE",
        "SELECT T.ID FROM TF_T T WHERE T.K IN (SELECT COLUMN_VALUE FROM TABLE(TF_HOLE()))",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        std::string p4 = plan(std::string(q) + " PARALLEL 4");
        EXPECT_NE(p4.find("EjCollector"), std::string::npos) << q << "\n" << p4;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    std::string pipe = "SELECT * FROM TABLE(TF_PIPE()) PARALLEL 4";
    EXPECT_EQ(plan(pipe).find("EjCollector"), std::string::npos) << plan(pipe);
    EXPECT_EQ(sorted(pipe), sorted("SELECT * FROM TABLE(TF_PIPE())"));
}

// Index scans priced as free, so that every range below is read through
// its index; eight processing elements on the node.
class ParallelRangeE2E : public ParallelE2E {
  protected:
    std::string ini() override { return "max_parallel = 8;\r\niscan_ini_cost = -10000;"; }
    // The "execute" lines the index jobs printed since the console held
    // `from` bytes: {step, lpu, count} each.
    std::vector<std::vector<long>> job_lines(size_t from) {
        std::vector<std::vector<long>> out;
        std::string text = srv.out().substr(from);
        for (size_t at = text.find("execute step="); at != std::string::npos;
             at = text.find("execute step=", at + 1)) {
            long step = 0, lpu = 0, aim = 0, mode = 0, n = 0;
            if (sscanf(text.c_str() + at, "execute step=%ld lpu=%ld aim_step=%ld eje_mode=%ld eje_num=%ld", &step,
                       &lpu, &aim, &mode, &n) == 5)
                out.push_back({step, lpu, n});
        }
        return out;
    }
};

// A PARALLEL range read through a B-tree index runs as one row-position job
// per node of the index's lets and one row-fetch job per processing element:
// the rows are those of the serial index scan and of a full scan, with open
// and closed bounds, NULL keys, duplicate keys, several ranges and a key of
// two columns, under aggregates, a grouping and DISTINCT. Under a snapshot,
// while another session changes values and keys, deletes and inserts, every
// parallel read gives the snapshot's answer or the serialisation failure
// the serial scan gives (14008), never other rows.
TEST_F(ParallelRangeE2E, IndexRangesRunAsPositionAndFetchJobs) {
    ok("CREATE TABLE PAR_IR (ID INT, K INT, S VARCHAR(10), V INT)");
    // K: every value of 0..1499 four times, NULL for every 500th row.
    for (int from = 0; from < 6000; from += 1000)
        ok("INSERT INTO PAR_IR SELECT LEVEL + " + std::to_string(from) + ", CASE WHEN MOD(LEVEL + " +
           std::to_string(from) + ", 500) = 0 THEN NULL ELSE MOD((LEVEL + " + std::to_string(from) +
           ") * 7, 1500) END, 's' || MOD(LEVEL, 5), MOD(LEVEL, 13) FROM DUAL CONNECT BY LEVEL <= 1000");
    ok("CREATE INDEX PAR_IR_K ON PAR_IR(K)");
    ok("CREATE INDEX PAR_IR_SK ON PAR_IR(S, K)");
    ok("ANALYZE TABLE PAR_IR COMPUTE STATISTICS");
    // %H: no hint (the index), or a full scan.
    const char* queries[] = {
        "SELECT %H ID, K FROM PAR_IR WHERE K < 20",
        "SELECT %H ID, K FROM PAR_IR WHERE K <= 20",
        "SELECT %H ID, K, V FROM PAR_IR WHERE K > 1480",
        "SELECT %H ID, K, V FROM PAR_IR WHERE K >= 1480",
        "SELECT %H ID, S FROM PAR_IR WHERE K BETWEEN 700 AND 720",
        "SELECT %H ID, S FROM PAR_IR WHERE K > 700 AND K < 720",
        "SELECT %H ID, V FROM PAR_IR WHERE K = 77",
        "SELECT %H ID, K FROM PAR_IR WHERE K IN (3, 77, 77, 1499, 2000)",
        "SELECT %H ID, K FROM PAR_IR WHERE K < 5 OR K > 1495 OR K BETWEEN 3 AND 8",
        "SELECT %H ID, K FROM PAR_IR WHERE K > 100000",
        "SELECT %H ID, K, V FROM PAR_IR WHERE S = 's3' AND K < 40",
        "SELECT %H ID FROM PAR_IR WHERE S = 's1' AND K BETWEEN 10 AND 12 AND V > 2",
        "SELECT %H COUNT(*), SUM(V), MIN(ID), MAX(K) FROM PAR_IR WHERE K < 300",
        "SELECT %H S, COUNT(*), SUM(K) FROM PAR_IR WHERE K BETWEEN 100 AND 200 GROUP BY S",
        "SELECT %H DISTINCT V FROM PAR_IR WHERE K < 50",
    };
    auto with = [](const char* q, const char* hint) {
        std::string s = q;
        s.replace(s.find("%H"), 2, hint);
        return s;
    };
    for (const char* q : queries) {
        std::string serial_q = with(q, "");
        auto serial = sorted(serial_q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << serial_q << ": " << wire_last().error;
        EXPECT_EQ(sorted(with(q, "/*+ FULL(PAR_IR) */")), serial) << serial_q;
        EXPECT_NE(plan(serial_q).find("BtIdxScan"), std::string::npos) << serial_q << "\n" << plan(serial_q);
        std::string p = plan(serial_q + " PARALLEL 4");
        EXPECT_NE(p.find("EjCollector"), std::string::npos) << serial_q << "\n" << p;
        EXPECT_NE(p.find("BtIdxScan"), std::string::npos) << serial_q << "\n" << p;
        for (int degree : {2, 4}) {
            std::string pq = serial_q + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // Text keys equal under the collation with other bytes: a group shows
    // the row the serial fetch reads first (the lowest position), which
    // the first insert put in the first block, ahead of its variants in
    // every block the fetch jobs share.
    ok("CREATE TABLE PAR_IV (ID INT, K VARCHAR(10), PAD VARCHAR(300))");
    ok("INSERT INTO PAR_IV VALUES (900, 'ab', RPAD('p', 250, 'x'))");
    ok("INSERT INTO PAR_IV SELECT LEVEL, CASE MOD(LEVEL, 2) WHEN 0 THEN 'AB' ELSE 'aB' END, RPAD('p', 250, 'x') "
       "FROM DUAL CONNECT BY LEVEL <= 600");
    ok("CREATE INDEX PAR_IV_ID ON PAR_IV(ID)");
    ok("ANALYZE TABLE PAR_IV COMPUTE STATISTICS");
    for (const char* q : {"SELECT K, COUNT(*) FROM PAR_IV WHERE ID BETWEEN 100 AND 950 GROUP BY K",
                          "SELECT DISTINCT K FROM PAR_IV WHERE ID > 50"}) {
        auto serial = sorted(q);
        ASSERT_EQ(serial.size(), 1u) << q;
        EXPECT_EQ(serial[0].substr(0, 2), "ab") << q;
        EXPECT_NE(plan(std::string(q) + " PARALLEL 4").find("BtIdxScan"), std::string::npos) << q;
        for (int degree : {2, 4}) EXPECT_EQ(sorted(std::string(q) + " PARALLEL " + std::to_string(degree)), serial) << q;
    }

    // The jobs of one range: one position job sends every entry found, four
    // fetch jobs (one per element, the next step) fetch the rows between
    // them, each its share.
    const std::string range = "SELECT ID, K FROM PAR_IR WHERE K BETWEEN 100 AND 400";
    size_t rows_in = sorted(range).size();
    ASSERT_GT(rows_in, 1000u);
    ASSERT_NE(plan(range + " PARALLEL 4").find("BtIdxScan"), std::string::npos) << plan(range + " PARALLEL 4");
    ok("SET DEBUG_PRINT ON");
    size_t from = srv.out().size();
    EXPECT_EQ(sorted(range + " PARALLEL 4").size(), rows_in);
    ok("SET DEBUG_PRINT OFF");
    auto lines = job_lines(from);
    ASSERT_EQ(lines.size(), 5u) << srv.out().substr(from);
    long pos_step = lines[0][0];
    for (auto& l : lines) pos_step = std::min(pos_step, l[0]);
    long fetched = 0, positions = -1;
    std::vector<long> units;
    for (auto& l : lines) {
        if (l[0] == pos_step) {
            EXPECT_EQ(positions, -1) << "one position job";
            positions = l[2];
            continue;
        }
        EXPECT_EQ(l[0], pos_step + 1);
        EXPECT_GT(l[2], 0) << "fetch job of unit " << l[1];
        units.push_back(l[1]);
        fetched += l[2];
    }
    std::sort(units.begin(), units.end());
    EXPECT_EQ(std::unique(units.begin(), units.end()) - units.begin(), 4) << "four distinct units";
    EXPECT_EQ(positions, (long)rows_in);
    EXPECT_EQ(fetched, (long)rows_in);

    // Changes committed under a snapshot: values, keys in and out of the
    // ranges, deletes and inserts.
    const std::string total = "SELECT COUNT(*), SUM(V), SUM(K), MIN(ID), MAX(ID) FROM PAR_IR WHERE K BETWEEN 100 AND 900";
    auto one = [&](RDBC* on, const std::string& sql) {
        auto v = rows(sql, on);
        return v.size() == 1 ? v[0] : "(" + std::to_string(v.size()) + " rows)";
    };
    ok("SET undo_delay_free TO 600000");
    RDBC* snap = login(false);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(wire_run(snap, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), 0) << wire_last().error;
    const std::string want = one(snap, total);
    RDBC* w = login();
    ASSERT_NE(w, nullptr);
    std::atomic<int> failed{0};
    std::thread writer([&] {
        lm_test_attach_thread(30);
        for (int i = 0; i < 10; i++) {
            std::string n = std::to_string(i);
            for (const std::string& sql :
                 {"UPDATE PAR_IR SET V = V + 1 WHERE MOD(ID, 30) = " + n,
                  "UPDATE PAR_IR SET K = MOD(K + 450, 1500) WHERE MOD(ID, 89) = " + n,
                  "DELETE FROM PAR_IR WHERE MOD(ID, 97) = " + n,
                  "INSERT INTO PAR_IR SELECT LEVEL + " + std::to_string(10000 + 300 * i) +
                      ", MOD(LEVEL * 3, 1500), 's9', 1 FROM DUAL CONNECT BY LEVEL <= 300"})
                if (wire_run(w, sql)) failed++;
        }
        lm_test_detach_thread();
    });
    for (int i = 0; i < 10; i++) {
        std::string got = one(snap, total + " PARALLEL " + std::to_string(i % 2 ? 4 : 2));
        if (got != "E14008") EXPECT_EQ(got, want) << i;
    }
    writer.join();
    EXPECT_EQ(failed.load(), 0) << wire_last().error;
    // The changes are committed: the snapshot's index read is refused, and
    // read again without the index it gives the snapshot's answer.
    std::string after = one(snap, total + " PARALLEL 4");
    EXPECT_TRUE(after == want || after == "E14008") << after;
    EXPECT_EQ(one(snap, total + " PARALLEL 4"), want);
    ASSERT_EQ(wire_run(snap, "COMMIT"), 0) << wire_last().error;
    ok("SET undo_delay_free TO 3000");
    EXPECT_NE(one(snap, total), want);
    for (const char* q : queries) {
        std::string serial_q = with(q, "");
        EXPECT_EQ(sorted(serial_q + " PARALLEL 4"), sorted(serial_q)) << "after the changes: " << serial_q;
    }
}

// The index forms priced as free, so that the planner takes them.
class ParallelIdxE2E : public ParallelE2E {
  protected:
    std::string ini() override { return "max_parallel = 8;\r\nidx_join_cost = -10000;"; }
};

TEST_F(ParallelIdxE2E, IndexJoinsAndLinksGiveTheSerialRows) {
    ok("CREATE TABLE IJO (ID INT, K INT, L INT)");
    ok("CREATE TABLE IJI (ID INT, K INT, L INT, W VARCHAR(20))");
    ok("CREATE TABLE IJE (ID INT, K INT, L INT)");
    ok("CREATE INDEX IJI_K ON IJI (K, L)");
    std::string o, in;
    for (int i = 1; i <= 300; i++)
        o += (o.empty() ? "(" : ", (") + std::to_string(i) + ", " +
             (i % 11 == 0 ? std::string("NULL") : std::to_string(i % 41)) + ", " + std::to_string(i % 3) + ")";
    for (int i = 1; i <= 240; i++)
        in += (in.empty() ? "(" : ", (") + std::to_string(i) + ", " +
              (i % 13 == 0 ? std::string("NULL") : std::to_string(i % 29 + 5)) + ", " + std::to_string(i % 4) +
              ", 'w" + std::to_string(i % 17) + "')";
    ok("INSERT INTO IJO VALUES " + o);
    ok("INSERT INTO IJI VALUES " + in);
    const char* queries[] = {
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID, B.W FROM IJO A, IJI B WHERE B.K = A.K",
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID FROM IJO A, IJI B WHERE B.K = A.K AND B.L = A.L",
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID FROM IJO A, IJI B WHERE B.K = A.K AND B.ID > A.ID AND A.ID < 250",
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID, B.W FROM IJO A LEFT JOIN IJI B ON B.K = A.K",
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID FROM IJO A LEFT JOIN IJI B ON B.K = A.K AND B.W = 'w3'",
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID FROM IJO A LEFT JOIN IJI B ON B.K = A.K WHERE B.ID IS NULL",
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID FROM IJE A, IJI B WHERE B.K = A.K",
        "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID FROM IJE A LEFT JOIN IJI B ON B.K = A.K",
        "SELECT /*+ INDEX_JOIN(A, B) */ COUNT(*), SUM(B.ID), MAX(B.W) FROM IJO A, IJI B WHERE B.K = A.K",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << q << ": " << wire_last().error;
        std::string p4 = plan(std::string(q) + " PARALLEL 4");
        EXPECT_NE(p4.find("IndexJoin"), std::string::npos) << q << "\n" << p4;
        EXPECT_LT(p4.find("EjCollector"), p4.find("IndexJoin")) << q << "\n" << p4;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // Index links fed by few main rows: the jobs read the sub-query's table
    // through its index for their own rows' keys; NULL keys decided by the
    // link's truth table, a second candidate giving 15014.
    ok("CREATE TABLE IJM (ID INT, K INT, L INT)");
    ok("INSERT INTO IJM VALUES (1, 5, 1), (2, NULL, 2), (3, 6, 0), (4, 40, 1), (5, 7, 3), (6, 6, 2), (7, NULL, NULL), "
       "(8, 33, 1), (9, 9, 9), (10, 18, 2)");
    struct Link {
        const char* sql;
        bool jobs;  // an aggregated sub-query keeps the link serial
    } links[] = {
        {"SELECT ID FROM IJM WHERE EXISTS (SELECT 1 FROM IJI WHERE IJI.K = IJM.K)", true},
        {"SELECT ID FROM IJM WHERE NOT EXISTS (SELECT 1 FROM IJI WHERE IJI.K = IJM.K)", true},
        {"SELECT ID FROM IJM WHERE NOT EXISTS (SELECT 1 FROM IJI WHERE IJI.K = IJM.K AND IJI.L = IJM.L)", true},
        {"SELECT ID, L FROM IJM WHERE EXISTS (SELECT 1 FROM IJI WHERE IJI.K = IJM.K AND IJI.ID > IJM.ID * 20)", true},
        {"SELECT ID FROM IJM WHERE L IN (SELECT L FROM IJI WHERE IJI.K = IJM.K)", true},
        {"SELECT ID FROM IJM WHERE L NOT IN (SELECT L FROM IJI WHERE IJI.K = IJM.K)", true},
        {"SELECT ID FROM IJM WHERE L > ALL (SELECT L FROM IJI WHERE IJI.K = IJM.K)", true},
        {"SELECT ID FROM IJM WHERE L < ANY (SELECT L FROM IJI WHERE IJI.K = IJM.K AND IJI.ID < 200)", true},
        {"SELECT ID FROM IJM WHERE 0 = (SELECT COUNT(*) FROM IJI WHERE IJI.K = IJM.K)", false},
        {"SELECT ID FROM IJM WHERE ID < (SELECT MAX(ID) FROM IJI WHERE IJI.K = IJM.K)", false},
    };
    for (const Link& l : links) {
        auto serial = sorted(l.sql);
        ASSERT_TRUE(serial.empty() || serial[0].rfind("E", 0) != 0) << l.sql << ": " << wire_last().error;
        std::string p4 = plan(std::string(l.sql) + " PARALLEL 4");
        EXPECT_NE(p4.find("IndexLink"), std::string::npos) << l.sql << "\n" << p4;
        EXPECT_EQ(p4.find("EjCollector") < p4.find("IndexLink"), l.jobs) << l.sql << "\n" << p4;
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(l.sql) + " PARALLEL " + std::to_string(degree);
            EXPECT_EQ(sorted(pq), serial) << pq;
        }
    }
    // A single-value comparison with two candidates fails as serially.
    for (const char* pq : {"SELECT ID FROM IJM WHERE ID = (SELECT ID FROM IJI WHERE IJI.K = IJM.K)",
                           "SELECT ID FROM IJM WHERE ID = (SELECT ID FROM IJI WHERE IJI.K = IJM.K) PARALLEL 4"}) {
        auto got = rows(pq);
        ASSERT_FALSE(got.empty()) << pq;
        EXPECT_EQ(got.back(), "E15014") << pq << "\n" << plan(pq);
    }
    std::string q = "SELECT /*+ INDEX_JOIN(A, B) */ A.ID, B.ID FROM IJO A, IJI B WHERE B.K = A.K ORDER BY B.ID, A.ID";
    auto serial = wire_rows(r, q);
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(wire_rows(r, q + " PARALLEL 4"), serial);
}



// The node's shared area at its least (one 64 MB chunk, a table holding at
// most 32 MB of it), lending nothing to the buffers nor borrowing from
// them: the joins, links and set operations below hold more than that, so
// the serial operators and the jobs alike go to their 16 partition files.
class ParallelSpillE2E : public ParallelE2E {
  protected:
    std::string ini() override {
        return "max_parallel = 8;\r\nsystem_sga_mem = 32;\r\nena_share_sga = false;\r\nmax_hash_mem = 32;\r\n"
               "hash_parti_num = 16;\r\nmax_trans_modify = 0;";
    }
};

TEST_F(ParallelSpillE2E, SpilledJoinsLinksAndSetOperationsGiveTheSerialRows) {
    ok("CREATE TABLE SP (ID INT, K INT, P VARCHAR(3000))");
    // 32,768 rows of about 2,500 bytes (80 MB): K NULL every 97th row, else
    // one of 12,000 values, on two or three rows each.
    std::string v;
    for (int i = 1; i <= 1024; i++)
        v += (v.empty() ? "(" : ", (") + std::to_string(i) + ", " +
             (i % 97 == 0 ? std::string("NULL") : std::to_string(i * 7 % 12000)) + ", NULL)";
    ok("INSERT INTO SP VALUES " + v);
    for (int have = 1024; have < 32768; have *= 2)
        ok("INSERT INTO SP SELECT ID + " + std::to_string(have) + ", CASE WHEN MOD(ID + " + std::to_string(have) +
           ", 97) = 0 THEN NULL ELSE MOD((ID + " + std::to_string(have) + ") * 7, 12000) END, NULL FROM SP");
    ok("UPDATE SP SET P = RPAD('p', 2450 + MOD(ID, 50), 'q')");
    // (A left join keeps its NULL-key rows; the link's sub-query rows and
    // the UNION's rows carry the long column.)
    const char* queries[] = {
        "SELECT COUNT(*), COUNT(B.ID), SUM(A.ID), SUM(B.ID), MAX(B.P) FROM SP A LEFT JOIN SP B "
        "ON A.K = B.K AND B.ID > A.ID",
        "SELECT COUNT(*), SUM(ID) FROM SP A WHERE NOT EXISTS (SELECT 1 FROM SP B WHERE B.K = A.K AND B.P > A.P)",
        "SELECT K, P FROM SP WHERE ID < 25000 UNION SELECT K, P FROM SP WHERE ID > 10000",
        "SELECT K, P FROM SP WHERE ID < 25000 INTERSECT ALL SELECT K, P FROM SP WHERE ID > 10000",
    };
    for (const char* q : queries) {
        auto serial = sorted(q);
        ASSERT_TRUE(serial.empty() || serial.back().rfind("E", 0) != 0) << q << ": " << serial.back();
        EXPECT_NE(plan(std::string(q) + " PARALLEL 4").find("EjCollector"), std::string::npos)
            << q << "\n" << plan(std::string(q) + " PARALLEL 4");
        for (int degree : {2, 4, 8}) {
            std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
            auto got = sorted(pq);
            EXPECT_TRUE(got == serial) << pq << ": " << got.size() << " rows, " << serial.size() << " serially"
                                       << (got.empty() ? "" : ", last " + got.back());
        }
    }
}

}  // namespace
