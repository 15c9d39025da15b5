// ANALYZE TABLE ... COMPUTE STATISTICS over the wire: the statement writes
// the statistics the built-in analysis (LM_STATS.ANALYZE_TABLE with its
// defaults) writes over an identical table, for every column or the listed
// ones; an unknown column, a missing table and a user without the ALTER
// right are refused and leave no statistics row changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class AnalyzeE2E : public testing::Test {
  protected:
    static TestServer* srv;
    static RDBC* dba;

    static RDBC* as(const char* user, const char* password) {
        return dl_login("127.0.0.1", (short)srv->port, "SYSTEM", user, password, "UTF8", nullptr, nullptr, 0, true,
                        true);
    }
    static void SetUpTestSuite() {
        setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
        srv = new TestServer;
        srv->make("e2e_analyze_");
        srv->from_template = true;
        ASSERT_TRUE(srv->start()) << srv->out();
        dba = as("SYSDBA", "SYSDBA");
        ASSERT_NE(dba, nullptr) << srv->out();
        // Twin tables of 1,000 rows: A distinct, B NULL in 3 rows of 10 and
        // else A mod 7, C one of five texts.
        for (const char* t : {"T", "U", "V"}) {
            std::string n = t;
            ASSERT_EQ(run(dba, "CREATE TABLE " + n + " (A INT PRIMARY KEY, B INT, C VARCHAR(10))"), "");
            ASSERT_EQ(run(dba, "INSERT INTO " + n +
                                   " SELECT LEVEL - 1, CASE WHEN MOD(LEVEL - 1, 10) < 3 THEN NULL ELSE "
                                   "MOD(LEVEL - 1, 7) END, 'v' || MOD(LEVEL, 5) FROM DUAL CONNECT BY LEVEL <= 1000"),
                      "");
        }
        ASSERT_EQ(run(dba, "CREATE USER ANA1 IDENTIFIED BY 'abcdefg1'"), "");
    }
    static void TearDownTestSuite() {
        if (dba) dl_close(dba);
        dba = nullptr;
        if (srv) srv->remove();
        delete srv;
        srv = nullptr;
    }
    // Column col's statistics of table t as "min|max|non-NULL rate x 1000|
    // distinct|repetition x 1000" ("-" for NULL).
    static std::string stats(const char* t, int col) {
        std::string id = run(dba, std::string("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '") + t + "'");
        std::string where = " FROM SYS_COLUMNS WHERE TABLE_ID = " + id + " AND COL_NO = " + std::to_string(col);
        return run(dba, "SELECT NVL(MIN_VAL, '-') || '|' || NVL(MAX_VAL, '-') || '|' || "
                        "NVL(CAST(CAST(ROUND(NON_NULL_RATE * 1000) AS INT) AS VARCHAR(20)), '-') || '|' || "
                        "NVL(CAST(CAST(ROUND(DISPERSION) AS INT) AS VARCHAR(20)), '-') || '|' || "
                        "NVL(CAST(CAST(ROUND(REPET_RATE * 1000) AS INT) AS VARCHAR(20)), '-')" +
                            where);
    }
};

TestServer* AnalyzeE2E::srv = nullptr;
RDBC* AnalyzeE2E::dba = nullptr;

TEST_F(AnalyzeE2E, WritesWhatTheBuiltInAnalysisWrites) {
    EXPECT_EQ(stats("T", 1), "-|-|-|-|-");
    ASSERT_EQ(run(dba, "ANALYZE TABLE T COMPUTE STATISTICS"), "");
    ASSERT_EQ(run(dba, "BEGIN LM_STATS.ANALYZE_TABLE('SYSDBA.U', 'ALL COLUMNS'); END;"), "");
    for (int col = 0; col < 3; col++) {
        SCOPED_TRACE(col);
        EXPECT_EQ(stats("T", col), stats("U", col));
        EXPECT_NE(stats("T", col), "-|-|-|-|-");
    }
    // 1,000 rows are read whole: B holds 7 values in 700 rows, C 5.
    EXPECT_EQ(stats("T", 1).substr(0, 10), "0|6|700|7|");
    EXPECT_EQ(stats("T", 2).substr(0, 11), "v0|v4|1000|");
}

TEST_F(AnalyzeE2E, ListedColumnsOnly) {
    ASSERT_EQ(run(dba, "ANALYZE TABLE SYSDBA.V COMPUTE STATISTICS FOR COLUMNS (B)"), "");
    EXPECT_EQ(stats("V", 0), "-|-|-|-|-");
    EXPECT_EQ(stats("V", 1).substr(0, 10), "0|6|700|7|");
    EXPECT_EQ(stats("V", 2), "-|-|-|-|-");
    ASSERT_EQ(run(dba, "ANALYZE TABLE V COMPUTE STATISTICS FOR ALL COLUMNS"), "");
    EXPECT_EQ(stats("V", 2).substr(0, 11), "v0|v4|1000|");
}

TEST_F(AnalyzeE2E, RefusalsChangeNothing) {
    RDBC* user = as("ANA1", "abcdefg1");
    ASSERT_NE(user, nullptr) << srv->out();
    // Over W, which has no statistics yet, so any write would show.
    ASSERT_EQ(run(dba, "CREATE TABLE W (A INT, B INT)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO W VALUES (1, 2)"), "");
    ASSERT_EQ(run(dba, "GRANT SELECT ON W TO ANA1"), "");
    const struct {
        RDBC* who;
        const char* sql;
        const char* want;
    } cases[] = {
        {dba, "ANALYZE TABLE W COMPUTE STATISTICS FOR COLUMNS (B, NOPE)", "E16007"},
        {dba, "ANALYZE TABLE NOPE COMPUTE STATISTICS", "E5021"},
        // SELECT is not enough: analysis needs the ALTER right.
        {user, "ANALYZE TABLE SYSDBA.W COMPUTE STATISTICS", "E18012"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.who, c.sql), c.want) << c.sql;
    EXPECT_EQ(stats("W", 1), "-|-|-|-|-");
    EXPECT_EQ(stats("W", 0), "-|-|-|-|-");
    dl_close(user);
}

}  // namespace
