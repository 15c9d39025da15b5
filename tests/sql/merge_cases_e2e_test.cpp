// MERGE cases against the real executable: a 0 given to an identity column
// in the NOT MATCHED branch draws the next value under
// def_identity_mode = 2 (ZERO_AS_AUTO_INCREMENT), and a row failing in the
// middle of the source ends the statement with that error and no change;
// an index-organised target changes as a heap target does.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class MergeE2E : public ServerTest {
  protected:
    MergeE2E() : ServerTest("e2e_merge_", "Dba pass 1") {}
};

TEST_F(MergeE2E, ZeroIdentityAndErrorInTheMiddle) {
    start("def_identity_mode = 2;");
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    for (const char* sql : {"CREATE TABLE T (ID INT IDENTITY(1, 1), V INT)", "CREATE TABLE S (ID INT, V INT)",
                            "INSERT INTO T (V) VALUES (1)", "INSERT INTO S VALUES (0, 7)"})
        ASSERT_EQ(run(s, sql), "") << sql;
    ASSERT_EQ(run(s, "MERGE INTO T USING S ON (T.V = S.V) WHEN NOT MATCHED THEN INSERT (ID, V) VALUES (S.ID, S.V)"),
              "");
    EXPECT_EQ(run(s, "SELECT ID FROM T WHERE V = 7"), "2");
    EXPECT_EQ(run(s, "SELECT COUNT(*) FROM T WHERE ID = 0"), "0");

    // The second source row divides by zero: that error, as the value
    // error of the column (19230), reaches the client and the row inserted
    // before it is undone.
    for (const char* sql : {"DELETE FROM S", "INSERT INTO S VALUES (10, 1)", "INSERT INTO S VALUES (11, 0)",
                            "INSERT INTO S VALUES (12, 3)"})
        ASSERT_EQ(run(s, sql), "") << sql;
    std::string got = run(s,
                          "MERGE INTO T USING (SELECT ID, V FROM S ORDER BY ID) Z ON (T.ID = Z.ID) "
                          "WHEN NOT MATCHED THEN INSERT (ID, V) VALUES (Z.ID, 100 / Z.V)");
    EXPECT_EQ(got, "E19230");
    EXPECT_EQ(run(s, "SELECT COUNT(*) FROM T"), "2");
}

// MERGE INTO an index-organised table changes exactly the rows the same
// statement changes in a heap table holding the same rows, over a hash
// join and a nested loop, with a key change (the row moves to its new key)
// and with the errors both must raise.
TEST_F(MergeE2E, IndexOrganisedTargetAsHeap) {
    start();
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    for (const char* sql : {"CREATE TABLE H (ID INT PRIMARY KEY, K INT, V VARCHAR(20))",
                            "CREATE TABLE I (ID INT PRIMARY KEY, K INT, V VARCHAR(20)) ORGANIZATION INDEX",
                            "CREATE TABLE S (ID INT, K INT, V VARCHAR(20))",
                            "INSERT INTO S VALUES (1, 10, 'a'), (2, 20, NULL), (5, 50, 'e'), (6, 60, 'f'), "
                            "(NULL, 70, 'n')"})
        ASSERT_EQ(run(s, sql), "") << sql;
    // The heap's answer and row count after the statement.
    struct Case {
        const char* sql;
        const char* result;
        const char* rows;
    } cases[] = {
        {"MERGE INTO {T} T USING S ON (T.ID = S.ID) WHEN MATCHED THEN UPDATE SET V = S.V "
         "WHEN NOT MATCHED THEN INSERT VALUES (COALESCE(S.ID, 99), S.K, S.V)",
         "", "7"},
        {"MERGE INTO {T} T USING S ON (T.K = S.K) WHEN MATCHED THEN UPDATE SET ID = T.ID + 100", "", "4"},
        {"MERGE INTO {T} T USING S ON (T.K = S.K OR T.K = S.K + 1000) WHEN MATCHED THEN UPDATE SET ID = T.ID + 100",
         "", "4"},
        {"MERGE INTO {T} T USING S ON (T.ID = S.ID) WHEN MATCHED THEN UPDATE SET K = K + 1 DELETE WHERE V = 'x'", "",
         "3"},
        {"MERGE INTO {T} T USING (SELECT ID, K FROM S WHERE ID IS NOT NULL ORDER BY ID DESC) Z "
         "ON (T.ID = Z.ID OR T.ID = Z.ID + 10) WHEN MATCHED THEN UPDATE SET V = 'm' WHERE T.K > 10 "
         "WHEN NOT MATCHED THEN INSERT (ID, K) VALUES (Z.ID, Z.K) WHERE Z.K < 60",
         "", "5"},
        // Two source rows for one target row: the heap's answer, whichever.
        {"MERGE INTO {T} T USING (SELECT K FROM S WHERE K <= 20) Z ON (T.ID = 1) "
         "WHEN MATCHED THEN UPDATE SET K = T.K + Z.K",
         nullptr, "4"},
        // The second source row meets the row the first one gave a new key.
        {"MERGE INTO {T} T USING (SELECT 2 AS ID, 10 AS K FROM S WHERE ID = 1 UNION ALL SELECT 1, 99 FROM S "
         "WHERE ID = 1) Z ON (T.K = Z.K OR T.ID = Z.ID + 100) WHEN MATCHED THEN UPDATE SET ID = T.ID + 100",
         nullptr, "4"},
        {"MERGE INTO {T} T USING (SELECT 2 AS ID, 10 AS K FROM S WHERE ID = 1 UNION ALL SELECT 1, 99 FROM S "
         "WHERE ID = 1) Z ON (T.K = Z.K OR T.ID = Z.ID + 100) WHEN MATCHED THEN UPDATE SET ID = T.ID + 100 "
         "WHEN NOT MATCHED THEN INSERT VALUES (Z.ID + 500, Z.K, NULL)",
         nullptr, nullptr},
        {"MERGE INTO {T} T USING S ON (T.K = S.K) WHEN MATCHED THEN UPDATE SET ID = 3", "E13001", "4"},
        {"MERGE INTO {T} T USING S ON (T.K = S.K + 1) WHEN NOT MATCHED THEN INSERT VALUES (1, S.K, S.V)", "E13001",
         "4"},
        {"MERGE INTO {T} T USING S ON (T.ID > 0) WHEN MATCHED THEN UPDATE SET V = 'w'", "E16037", "4"},
    };
    auto on = [](std::string sql, const char* t) {
        sql.replace(sql.find("{T}"), 3, t);
        return sql;
    };
    for (const Case& k : cases) {
        const char* c = k.sql;
        for (const char* t : {"H", "I"})
            for (const std::string& sql : {std::string("DELETE FROM ") + t,
                                           std::string("INSERT INTO ") + t +
                                               " VALUES (1, 10, 'x'), (2, 20, 'y'), (3, 30, 'z'), (4, 40, NULL)"})
                ASSERT_EQ(run(s, sql), "") << sql;
        std::string heap = run(s, on(c, "H"));
        if (k.result) EXPECT_EQ(heap, k.result) << c;
        EXPECT_EQ(run(s, on(c, "I")), heap) << c;
        std::string rows = run(s, "SELECT COUNT(*) FROM H");
        if (k.rows) EXPECT_EQ(rows, k.rows) << c;
        EXPECT_EQ(run(s, "SELECT COUNT(*) FROM I"), rows) << c;
        EXPECT_EQ(run(s, "SELECT COUNT(*) FROM (SELECT * FROM H EXCEPT SELECT * FROM I)"), "0") << c;
        EXPECT_EQ(run(s, "SELECT COUNT(*) FROM (SELECT * FROM I EXCEPT SELECT * FROM H)"), "0") << c;
        // The IOT's key lookups find every row where it now is.
        EXPECT_EQ(run(s, "SELECT COUNT(*) FROM H WHERE ID IN (SELECT ID FROM I WHERE ID = H.ID)"), rows) << c;
    }
}

}  // namespace
