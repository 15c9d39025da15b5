// CREATE INDEX and TRUNCATE over the wire against the real executable: an
// index built over a filled table enforces its keys, a unique index over
// duplicates leaves nothing behind, and TRUNCATE empties a table and its
// indexes at once, outside the transaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

const char* const DBA_PASS = "Dba pass 1";

class IndexE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    IndexE2E() : ServerTest("e2e_ddli_", DBA_PASS) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    std::string q(const std::string& sql) { return run(dba, sql); }
    // T(A INT PRIMARY KEY, B INT, C VARCHAR(10)) with n rows: A = i, B = i % 7,
    // C = 'c' || i.
    void fill(int n) {
        ASSERT_EQ(q("CREATE TABLE T (A INT PRIMARY KEY, B INT, C VARCHAR(10))"), "");
        for (int i = 0; i < n; i++)
            ASSERT_EQ(q("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i % 7) + ", 'c" +
                        std::to_string(i) + "')"),
                      "")
                << i;
    }
    std::string indexes_of_t() {
        return q("SELECT COUNT(*) FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                 "T.TABLE_NAME = 'T'");
    }
    // The stores of this node in use.
    std::string stores() { return q("SELECT COUNT(*) FROM SYS_STORES"); }
};

TEST_F(IndexE2E, IndexOnAFilledTableEnforcesItsKeys) {
    fill(300);
    ASSERT_EQ(q("CREATE UNIQUE INDEX IX_C ON T(C DESC)"), "");
    ASSERT_EQ(q("CREATE INDEX IX_B ON T(B)"), "");
    EXPECT_EQ(q("SELECT KEYS || '/' || VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'IX_C'"), "\"C\" DESC/1");
    EXPECT_EQ(indexes_of_t(), "3");
    // The unique index knows every row that was there before it.
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"INSERT INTO T VALUES (1000, 1, 'c299')", "E13001"},
        {"INSERT INTO T VALUES (1000, 1, 'c0')", "E13001"},
        {"INSERT INTO T VALUES (299, 1, 'new')", "E13001"},  // the key index of CREATE TABLE
        {"INSERT INTO T VALUES (1000, 1, 'c300')", ""},
        {"UPDATE T SET C = 'c5' WHERE A = 6", "E13001"},
        {"SELECT COUNT(*) FROM T WHERE B = 3", "43"},
    };
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
    EXPECT_EQ(q("CREATE INDEX IX_B2 ON T(b)"), "E12008");
    EXPECT_EQ(q("CREATE INDEX IX_B ON T(A, B)"), "E12008");
    EXPECT_EQ(q("CREATE INDEX IF NOT EXISTS IX_B ON T(A, B)"), "");
    EXPECT_EQ(q("CREATE INDEX IX_X ON T(B) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "E12012");  // not a text column
    EXPECT_EQ(indexes_of_t(), "3");
}

// The kind text of INDEXTYPE IS is any identifier, compared without case:
// FULLTEXT and FULL_TEXT make a full-text index that CONTAINS reads. A
// full-text index needs its word length (FOR EVERY n VOCABLE) or a
// vocabulary: without either it is refused with 19132, the full-text
// check's error, not the grammar's (which names the token it expected).
TEST_F(IndexE2E, FullTextKindTexts) {
    ASSERT_EQ(q("CREATE TABLE FT (ID INT, TX VARCHAR(100))"), "");
    ASSERT_EQ(q("INSERT INTO FT VALUES (1, 'hello world'), (2, 'other words')"), "");
    const char* const kinds[] = {"FULLTEXT", "fulltext", "FULL_TEXT", "Full_Text"};
    for (const char* k : kinds) {
        std::string bare = std::string("CREATE INDEX FTX ON FT(TX) INDEXTYPE IS ") + k;
        DBLkResult* res = dl_direct_execute(dba, bare.c_str());
        ASSERT_EQ(res->ok, 0) << bare;
        std::string err = res->err_text ? res->err_text : "";
        EXPECT_EQ(err.rfind("[E19132", 0), 0u) << err;
        EXPECT_EQ(err.find("E19260"), std::string::npos) << err;  // no token was refused
        ASSERT_EQ(q(bare + " FOR EVERY 2 VOCABLE"), "") << k;
        EXPECT_EQ(q("SELECT INDEX_TYPE FROM SYS_INDEXES WHERE INDEX_NAME = 'FTX'"), "2") << k;
        EXPECT_EQ(q("SELECT ID FROM FT WHERE CONTAINS(TX, 'hello')"), "1") << k;
        ASSERT_EQ(q("DROP INDEX FT.FTX"), "") << k;
    }
    EXPECT_EQ(q("CREATE INDEX FTX ON FT(TX) INDEXTYPE IS FULL_TEXTS FOR EVERY 2 VOCABLE"), "E12004");
}

TEST_F(IndexE2E, AUniqueIndexOverDuplicatesLeavesNothing) {
    fill(50);
    std::string before = stores();
    EXPECT_EQ(q("CREATE UNIQUE INDEX IX_B ON T(B)"), "E13001");
    EXPECT_EQ(indexes_of_t(), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_CONSTRAINTS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                "T.TABLE_NAME = 'T'"),
              "1");
    EXPECT_EQ(stores(), before);
    // Rows and their other index are untouched, and the name is free.
    EXPECT_EQ(q("INSERT INTO T VALUES (7, 0, 'x')"), "E13001");
    EXPECT_EQ(q("CREATE INDEX IX_B ON T(B)"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM T"), "50");
}

TEST_F(IndexE2E, TruncateEmptiesTheTableAndItsIndexes) {
    fill(120);
    ASSERT_EQ(q("CREATE UNIQUE INDEX IX_C ON T(C)"), "");
    // TRUNCATE commits the open transaction first and is not undone.
    ASSERT_EQ(q("BEGIN"), "");
    ASSERT_EQ(q("INSERT INTO T VALUES (500, 1, 'c500')"), "");
    ASSERT_EQ(q("TRUNCATE TABLE T"), "");
    ASSERT_EQ(q("ROLLBACK"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM T"), "0");
    // The keys that were there are free in both indexes, and the table
    // fills again.
    for (int i : {0, 119, 500})
        EXPECT_EQ(q("INSERT INTO T VALUES (" + std::to_string(i) + ", 2, 'c" + std::to_string(i) + "')"), "") << i;
    EXPECT_EQ(q("INSERT INTO T VALUES (1, 2, 'c0')"), "E13001");
    EXPECT_EQ(q("SELECT COUNT(*) FROM T"), "3");
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_INDEXES WHERE VALID <> 1"), "0");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"TRUNCATE TABLE NOPE", "E5021"},
        {"TRUNCATE TABLE SYS_USERS", "E5038"},
    };
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

}  // namespace
