// CREATE TABLE, DROP and schemas over the wire against the real executable:
// the catalog rows a table leaves, the errors and notices of the
// statements, and what a failed statement leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// The two arrays are paired by index: the fixture's constructor gives accounts[i] the password
// passwords[i]. The order of the accounts also fixes the order of the users in the text that
// BuiltInPrincipalsMatrix expects.
const char* const accounts[] = {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"};
const char* const passwords[] = {"Dba pass 1", "Sso pass 2", "Aud pass 3", "Guest pass 4"};

// A cell as text: "-" for NULL.
std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    // NULL is settled before the type is looked at, so a NULL of any type reads the same. A string
    // cell that holds just "-" would look like NULL too.
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_BOOL: return v->value.i1 ? "1" : "0";
    case TYPE_I1: return std::to_string(v->value.i1);
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    // Other types are taken as bytes with an explicit length, so no terminator is needed. A type
    // without a case above would come out as its raw bytes, so a query on such a column needs a
    // new case first.
    default: return std::string(var_data(v), v->len);
    }
}

// The error code of a failed result ("[E9016] ..." gives 9016), 0 on success.
int code_of(DBLkResult* res) {
    if (res->ok) return 0;
    // A failure without the "[E" prefix gives -1, which no test here expects, so it can't pass for
    // success or for a known code.
    if (!res->err_text || strncmp(res->err_text, "[E", 2)) return -1;
    // Skips the two characters "[E"; atoi then stops by itself at the closing bracket.
    return atoi(res->err_text + 2);
}

// Fixture of the DDL tests. SetUp starts the server and logs the administrator in; a test then
// sends statements through run(), which returns an error code, and reads the catalog back as text
// through rows() and one().
class DdlE2E : public ServerTest {
  protected:
    // Default session of run() and the session of each catalog query, so it must stay open for the
    // whole test.
    RDBC* dba = nullptr;

    DdlE2E() : ServerTest("e2e_ddl_") {
        // The constructor runs before SetUp, so the passwords are registered before start(). The
        // bound 4 has to follow the length of both arrays.
        for (int i = 0; i < 4; i++) set_password(accounts[i], passwords[i]);
    }
    void SetUp() override {
        // A fatal assertion inside start() would return from start() only. The wrapper makes SetUp
        // return as well, and GoogleTest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // The error code of a statement (0: it succeeded).
    int run(const std::string& sql, RDBC* r = nullptr) {
        DBLkResult* res = dl_direct_execute(r ? r : dba, sql.c_str());
        // Both texts are replaced on each call, with a missing one stored as empty, so
        // last_warning has to be checked before the next run(). The message of an EXPECT_EQ around
        // run() is built after the call, so its last_error belongs to that same statement.
        last_warning = res->warn_text ? res->warn_text : "";
        last_error = res->err_text ? res->err_text : "";
        return code_of(res);
    }
    // The rows of a query, each as its cells joined by "|".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        DBLkResult* res = dl_direct_execute(dba, sql.c_str());
        // EXPECT rather than ASSERT, because an ASSERT can't be used in a function that returns a
        // value. A failed query is reported here and then yields no rows.
        EXPECT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "");
        if (!res->ok) return out;
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++) {
                if (i) line += "|";
                line += cell_text(res, i, &rec_cells(row)[i]);
            }
            out.push_back(line);
        }
        return out;
    }
    std::string one(const std::string& sql) {
        auto r = rows(sql);
        // Any other number of rows becomes a text such as "<0 rows>", so the caller's comparison
        // fails and shows the count, and r[0] is never read from an empty vector.
        return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
    }
    std::string last_warning, last_error;
};

std::string columns_of(int n) {
    std::string s = "(";
    // Only the first column goes without a comma: columns_of(3) gives "(C0 INT,C1 INT,C2 INT)".
    for (int i = 0; i < n; i++) s += (i ? ",C" : "C") + std::to_string(i) + " INT";
    return s + ")";
}

TEST_F(DdlE2E, HeapTableCatalogRows) {
    ASSERT_EQ(run("CREATE TABLE T1 (ID INT NOT NULL, NAME VARCHAR(20) DEFAULT 'x', AGE INT CHECK (VALUE > 0),"
                  " CONSTRAINT AGE_CAP CHECK (AGE < 200), CHECK (ID <> AGE)) COMMENT 'people'"),
              0)
        << last_error;
    // The expected cells follow the select list one by one: FIELD_NUM is 3 for the three columns,
    // and PARTI_TYPE is NULL, shown as "-", as the table has no partitions.
    EXPECT_EQ(one("SELECT TABLE_TYPE, TEMP_TYPE, FIELD_NUM, HOTSPOT_NUM, ANA_POLICY, ACL_MASK, ONLINE, VALID, "
                  "USE_CACHE, ENA_TRANS, ENA_LOGGING, ON_COMMIT_DEL, COPY_NUM, PCTFREE, LLS_PID, COMPRESS_LEVEL, "
                  "PARTI_TYPE, COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'T1'"),
              "0|0|3|1|1|15|1|1|1|1|1|0|3|15|0|0|-|people");
    // The store number is assigned by the server, so the test asks only that it is positive.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'T1' AND GSTO_NO > 0"), "1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = 'T1' AND OBJ_TYPE = 5"), "1");
    auto cols = rows("SELECT C.COL_NO, C.COL_NAME, C.TYPE_NAME, C.SCALE, C.\"VARYING\", C.NOT_NULL, C.DEF_VAL "
                     "FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'T1' "
                     "ORDER BY C.COL_NO");
    // VARCHAR(20) is recorded as CHAR with scale 20 and VARYING 1, and INT as INTEGER with scale
    // -1. The default keeps its source text, quotes included. The CHECK on AGE does not make the
    // column NOT NULL.
    EXPECT_EQ(cols, (std::vector<std::string>{"0|ID|INTEGER|-1|0|1|-", "1|NAME|CHAR|20|1|0|'x'",
                                               "2|AGE|INTEGER|-1|0|0|-"}));
    // Sorting by DEFINE gives a fixed order although two names are generated: both "AGE"
    // conditions come before "ID", and "<" sorts before ">".
    auto cons = rows("SELECT C.CONS_TYPE, C.CONS_NAME, C.DEFINE FROM SYS_CONSTRAINTS C, SYS_TABLES T "
                     "WHERE C.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'T1' ORDER BY C.DEFINE");
    ASSERT_EQ(cons.size(), 3u);
    // Unnamed constraints get generated names; the column check's VALUE
    // names its column.
    std::regex generated("^C\\|CHK_S[0-9]+\\|.*");
    EXPECT_EQ(cons[0], "C|AGE_CAP|(\"AGE\") < (200)");
    EXPECT_TRUE(std::regex_match(cons[1], generated)) << cons[1];
    // The text from the last "|" on is the condition alone, which leaves out the generated name.
    // This works because no condition here contains a "|".
    EXPECT_EQ(cons[1].substr(cons[1].rfind('|')), "|(\"AGE\") > (0)");
    EXPECT_TRUE(std::regex_match(cons[2], generated)) << cons[2];
    EXPECT_EQ(cons[2].substr(cons[2].rfind('|')), "|(\"ID\") <> (\"AGE\")");
}

TEST_F(DdlE2E, CreateTableErrors) {
    // T1 has to exist before the cases run: the first one clashes with it, and the IF NOT EXISTS
    // check at the end needs it with its single column.
    ASSERT_EQ(run("CREATE TABLE T1 (A INT)"), 0) << last_error;
    // One name on each side of the length limit: 127 bytes are accepted, 128 are refused.
    std::string n127(127, 'N'), n128(128, 'N');
    struct Case {
        std::string sql;
        int code;
    } cases[] = {
        {"CREATE TABLE T1 (A INT)", 9016},
        // A part of 128 bytes never reaches the statement from SQL text:
        // the lexer refuses the identifier first.
        {"CREATE TABLE " + n128 + " (A INT)", 19121},
        {"CREATE TABLE " + n127 + " (A INT)", 0},
        {"CREATE TABLE T2 " + columns_of(2041), 5156},
        {"CREATE TABLE T3 " + columns_of(2040), 0},
        {"CREATE TABLE T4 (A CHAR(1025) PRIMARY KEY)", 12020},
        {"CREATE TABLE T4 (A INT, A INT)", 16011},
        {"CREATE TABLE T4 (A INT NOT NULL NULL)", 5028},
        {"CREATE TABLE T4 (A INT DEFAULT 1 DEFAULT 2)", 5029},
        {"CREATE TABLE T4 (A SMALLINT IDENTITY)", 5168},
        {"CREATE TABLE T4 (A INT IDENTITY DEFAULT 1)", 5169},
        {"CREATE TABLE T4 (A INT CHECK (A + 1))", 5217},
        {"CREATE TABLE T4 (A CHAR(8000), B CHAR(8000), C CHAR(8000), D CHAR(8000), E CHAR(8000), F CHAR(8000),"
         " G CHAR(8000), H CHAR(8000))", 15012},
        {"CREATE TABLE T4 (A INT, CONSTRAINT X CHECK (A > 0), CONSTRAINT X CHECK (A < 9))", 5170},
        {"CREATE TABLE T4 (A NOSUCHTYPE)", 17002},
        {"CREATE TABLE NOSCHEMA.T4 (A INT)", 4002},
        {"CREATE TABLE D.S.T.X (A INT)", 5043},
        {"CREATE TABLE T4 (A INT) ON COMMIT DELETE ROWS", 5254},
        // An index-organised table's partition keys lead its key; it has no sub-partitions.
        {"CREATE TABLE T4 (A INT, B INT, PRIMARY KEY (A, B)) ORGANIZATION INDEX PARTITION BY HASH (B) PARTITIONS 4",
         5237},
        {"CREATE TABLE T4 (A INT, B INT, PRIMARY KEY (A, B)) ORGANIZATION INDEX PARTITION BY RANGE (A)"
         " PARTITIONS (P1 VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (B) SUBPARTITIONS 2",
         5125},
        // An external table's location is a path of a mapped directory.
        {"CREATE TABLE T4 (A INT) ORGANIZATION EXTERNAL (LOCATION 'x.txt')", 3120},
    };
    // The cases share one server and run in order. Nearly all the refused ones reuse the name T4,
    // so a table left by one of them would turn a later code into 9016. The column limit is tested
    // from both sides: 2041 columns fail, 2040 succeed.
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
    // Nothing of a refused table is left.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME IN ('T2', 'T4')"), "0");
    // The object entry is a separate row from the table's, so it is checked on its own.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME IN ('T2', 'T4')"), "0");
    // IF NOT EXISTS turns the clash into a notice and creates nothing.
    EXPECT_EQ(run("CREATE TABLE IF NOT EXISTS T1 (B INT, C INT)"), 0) << last_error;
    // rfind with position 0 can match only at the start, so a result of 0 means that the warning
    // begins with this code.
    EXPECT_EQ(last_warning.rfind("[E9016]", 0), 0u) << last_warning;
    // Still one column: the existing T1 was kept, not replaced by the two-column definition.
    EXPECT_EQ(one("SELECT FIELD_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'T1'"), "1");
}

}  // namespace

namespace {

TEST_F(DdlE2E, DropTableAndIndex) {
    ASSERT_EQ(run("CREATE TABLE T1 (A INT CHECK (A > 0), B VARCHAR(10))"), 0) << last_error;
    // The id is read before the drop, because afterwards the name no longer leads to it. The CHECK
    // on A gives SYS_CONSTRAINTS a row that the drop has to remove.
    std::string id = one("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T1'");
    ASSERT_EQ(run("DROP TABLE T1"), 0) << last_error;
    for (const char* t : {"SYS_TABLES", "SYS_COLUMNS", "SYS_CONSTRAINTS"})
        EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + t + " WHERE TABLE_ID = " + id), "0") << t;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_ID = " + id), "0");
    struct Case {
        const char* sql;
        int code;
        const char* notice;  // the notice's code prefix, or ""
    } cases[] = {
        {"DROP TABLE T1", 5021, ""},
        {"DROP TABLE IF EXISTS T1", 0, "[E5021]"},
        {"DROP INDEX T9.I1", 5021, ""},
        {"DROP VIEW V1", 6005, ""},
    };
    // Order matters only in that T1 is already gone. T9 does not exist either, so DROP INDEX T9.I1
    // reports the missing table, 5021, and not a missing index.
    for (auto& c : cases) {
        EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
        // The warning is cut to the length of the expected prefix. With an empty prefix both sides
        // are empty, so the warning is not compared in those cases.
        EXPECT_EQ(last_warning.substr(0, strlen(c.notice)), c.notice) << c.sql;
    }
    // The name is free again, and the new table is not the old one.
    ASSERT_EQ(run("CREATE TABLE T1 (C INT)"), 0) << last_error;
    // The dropped T1 had two columns, so a count of 1 shows that the new definition is the one in
    // the catalog.
    EXPECT_EQ(one("SELECT FIELD_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'T1'"), "1");
    // Here the table exists and only the index is missing, which has its own code, 12007.
    ASSERT_EQ(run("DROP INDEX T1.NO_SUCH"), 12007) << last_error;
    EXPECT_EQ(run("DROP INDEX IF EXISTS T1.NO_SUCH"), 0) << last_error;
    EXPECT_EQ(last_warning.rfind("[E12007]", 0), 0u) << last_warning;
}

TEST_F(DdlE2E, Schemas) {
    ASSERT_EQ(run("CREATE SCHEMA S1"), 0) << last_error;
    // Without AUTHORIZATION the schema belongs to the user who creates it; the administrator's id
    // is 1.
    EXPECT_EQ(one("SELECT USER_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'S1'"), "1");
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"CREATE SCHEMA S1", 4006},
        {"CREATE SCHEMA SYSSSO", 4006},
        {"CREATE SCHEMA S2 AUTHORIZATION NOBODY", 18003},
        {"CREATE TABLE S1.T (A INT)", 0},
        {"ALTER SCHEMA SYSDBA RENAME TO X", 4007},
        {"ALTER SCHEMA S1 RENAME TO SYSSSO", 4006},
        {"ALTER SCHEMA NOSUCH RENAME TO X", 4002},
        {"ALTER SCHEMA S1 RENAME TO S3", 0},
        {"CREATE TABLE S1.T2 (A INT)", 4002},
        {"CREATE TABLE S3.T2 (A INT)", 0},
        {"ALTER SCHEMA S3 OWNER TO NOBODY", 18003},
        {"ALTER SCHEMA S3 OWNER TO SYSSSO", 0},
        {"DROP SCHEMA SYSSSO", 4003},
    };
    // These cases build on each other. Once S1 is renamed to S3, creating S1.T2 fails with 4002
    // while S3.T2 succeeds. The rename to SYSSSO before that must fail, or S1 would be gone too
    // early.
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
    // The owner has moved from user 1 to user 2, SYSSSO. The refused change to NOBODY came earlier
    // and has no part in this value.
    EXPECT_EQ(one("SELECT USER_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'S3'"), "2");
    // A schema goes with its tables.
    std::string sid = one("SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'S3'");
    // Two tables: T, created as S1.T before the rename, and T2, created afterwards in S3. Both
    // carry the same schema id, so the rename kept it.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE SCHEMA_ID = " + sid), "2");
    ASSERT_EQ(run("DROP SCHEMA S3"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE SCHEMA_ID = " + sid), "0");
    // S1 disappeared through the rename and S3 through the drop.
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME IN ('S1', 'S3')"), "0");
}

// The built-in principals through the dispatcher; refusals are 18012.
TEST_F(DdlE2E, BuiltInPrincipalsMatrix) {
    // Created by the administrator so that the other users have a table of someone else's to
    // select from.
    ASSERT_EQ(run("CREATE TABLE SYSDBA.OWNED (A INT)"), 0) << last_error;
    const char* stmts[] = {"SELECT 1 FROM DUAL", "SELECT COUNT(*) FROM SYS_USERS", "CREATE TABLE MINE (A INT)",
                           "SELECT * FROM SYSDBA.OWNED", "CHECKPOINT"};
    std::string got;
    for (const char* user : accounts) {
        // The comparison is made through std::string, so it compares the characters and not the
        // pointers. The administrator's open session is reused.
        RDBC* r = user == std::string("SYSDBA") ? dba : login_as(user);
        ASSERT_NE(r, nullptr) << user;
        got += user;
        // Adds one code per statement, so a user's part reads like "GUEST 0 0 18012 18012 18012;".
        // Comparing the whole text at once shows the full matrix when one cell differs.
        for (const char* s : stmts) got += " " + std::to_string(run(s, r));
        got += ";";
        // The fixture's own session stays open; only the sessions opened in this loop are ended.
        if (r != dba) logout(r);
    }
    // Only the administrator holds the rights of these statements; the
    // others' own schemas need a granted CREATE TABLE.
    EXPECT_EQ(got, "SYSDBA 0 0 0 0 0;SYSSSO 0 0 18012 18012 18012;SYSAUDITOR 0 0 18012 18012 18012;"
                   "GUEST 0 0 18012 18012 18012;");
}

}  // namespace

namespace {

TEST_F(DdlE2E, KeyConstraintsAndTheirIndexes) {
    // UNIQUE (ID) repeats the primary key on purpose: four keys are declared, but three
    // constraints and three indexes are expected.
    ASSERT_EQ(run("CREATE TABLE K1 (ID INT PRIMARY KEY, CODE VARCHAR(10) UNIQUE, A INT, B INT,"
                  " CONSTRAINT U_AB UNIQUE (A, B), UNIQUE (ID))"),
              0)
        << last_error;
    std::string id = one("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'K1'");
    // The UNIQUE key equal to the primary key is not kept.
    auto cons = rows("SELECT CONS_TYPE, CONS_NAME, DEFINE FROM SYS_CONSTRAINTS WHERE TABLE_ID = " + id +
                     " ORDER BY CONS_TYPE, DEFINE");
    ASSERT_EQ(cons.size(), 3u);
    EXPECT_TRUE(std::regex_match(cons[0], std::regex("^P\\|PK_S[0-9]+\\|\"ID\"$"))) << cons[0];
    EXPECT_EQ(cons[1], "U|U_AB|\"A\",\"B\"");
    EXPECT_TRUE(std::regex_match(cons[2], std::regex("^U\\|UK_S[0-9]+\\|\"CODE\"$"))) << cons[2];
    // Sorted by KEYS, the order does not depend on generated names: "A","B", then "CODE", then
    // "ID".
    auto idx = rows("SELECT IS_PRIMARY, IS_UNIQUE, KEYS, INDEX_NAME FROM SYS_INDEXES WHERE TABLE_ID = " + id +
                    " ORDER BY KEYS");
    ASSERT_EQ(idx.size(), 3u);
    // Cuts off the index name, so only the flags and the keys of U_AB's index are compared.
    EXPECT_EQ(idx[0].substr(0, idx[0].rfind('|')), "0|1|\"A\",\"B\"");
    EXPECT_TRUE(std::regex_match(idx[1], std::regex("^0\\|1\\|\"CODE\"\\|UK_IDX_S[0-9]+$"))) << idx[1];
    EXPECT_TRUE(std::regex_match(idx[2], std::regex("^1\\|1\\|\"ID\"\\|PK_IDX_S[0-9]+$"))) << idx[2];
    // The column was not declared NOT NULL; being the primary key makes it so.
    EXPECT_EQ(one("SELECT NOT_NULL FROM SYS_COLUMNS WHERE TABLE_ID = " + id + " AND COL_NAME = 'ID'"), "1");
    ASSERT_EQ(run("CREATE INDEX I_DESC ON K1 (B DESC, A)"), 0) << last_error;
    // DESC is kept in the key text, while an ascending column has no suffix.
    EXPECT_EQ(one("SELECT KEYS FROM SYS_INDEXES WHERE INDEX_NAME = 'I_DESC'"), "\"B\" DESC,\"A\"");

    // An identity column: NOT NULL, its hidden sequence, a unique key.
    ASSERT_EQ(run("CREATE TABLE K2 (ID INT IDENTITY(1, -1), V INT)"), 0) << last_error;
    std::string id2 = one("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'K2'");
    EXPECT_EQ(one("SELECT IS_SERIAL, NOT_NULL FROM SYS_COLUMNS WHERE TABLE_ID = " + id2 + " AND COL_NO = 0"), "1|1");
    // The sequence is found through the column's SERIAL_ID. IDENTITY(1, -1) counts down from 1, so
    // the maximum is the start value 1 and the minimum is the lowest 32-bit integer.
    EXPECT_EQ(one("SELECT S.CURR_VAL, S.MIN_VAL, S.MAX_VAL, S.STEP_VAL, S.CACHE_VAL FROM SYS_SEQUENCES S, SYS_COLUMNS C"
                  " WHERE S.SEQ_ID = C.SERIAL_ID AND C.TABLE_ID = " + id2 + " AND C.COL_NO = 0"),
              "1|-2147483648|1|-1|100");
    // one() returns a row only if there is exactly one, so this also shows that the identity
    // column's unique key is K2's sole constraint.
    EXPECT_TRUE(std::regex_match(one("SELECT CONS_TYPE, CONS_NAME FROM SYS_CONSTRAINTS WHERE TABLE_ID = " + id2),
                                 std::regex("^U\\|UK_S[0-9]+$")));

    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"CREATE TABLE K3 (A INT PRIMARY KEY, B INT PRIMARY KEY)", 5016},
        {"CREATE TABLE K3 (A INT, FOREIGN KEY (A) REFERENCES K3)", 5041},
        {"CREATE TABLE K3 (A BIGINT REFERENCES K1)", 16014},
        {"CREATE TABLE K3 (A INT REFERENCES NOSUCH)", 5021},
        {"CREATE TABLE K3 (A INT REFERENCES K1 (CODE))", 16014},
        {"CREATE TABLE K3 (A INT, CONSTRAINT F1 FOREIGN KEY (A) REFERENCES K1)", 0},
    };
    // K1's primary key is an INT, so a BIGINT column and the VARCHAR column CODE both give the
    // type mismatch 16014. K3 must stay uncreated until the last case, which names no column and
    // refers to the primary key.
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
    EXPECT_EQ(one("SELECT C.CONS_TYPE, C.CONS_NAME FROM SYS_CONSTRAINTS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID"
                  " AND T.TABLE_NAME = 'K3'"),
              "F|F1");
}

// The global stores of this node, before and after statements that fail
// or drop.
TEST_F(DdlE2E, StoresOfFailedAndDroppedTables) {
    const std::string all = "SELECT COUNT(*) FROM SYS_LGSTORES";
    ASSERT_EQ(run("CREATE TABLE S1 (A INT PRIMARY KEY, B INT)"), 0) << last_error;
    // The number is read while S1 exists, since its catalog row goes with the drop and the later
    // checks still need it.
    std::string store = one("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'S1'");
    const std::string mine = "SELECT COUNT(*) FROM SYS_LGSTORES WHERE GSTO_NO = " + store;
    ASSERT_EQ(one(mine), "1");
    // Taken after S1 was created, so S1's stores are part of the baseline and any difference comes
    // from the statements that follow.
    std::string before = one(all);
    // Failures after the table's store was made (the second after its key
    // index's too) leave no store behind.
    EXPECT_EQ(run("CREATE TABLE S2 (A INT) ON COMMIT DELETE ROWS"), 5254);
    // Two identical CHECK conditions are refused with 13012, even though neither has a name that
    // could clash.
    EXPECT_EQ(run("CREATE TABLE S2 (A INT PRIMARY KEY, CHECK (A > 0), CHECK (A > 0))"), 13012) << last_error;
    EXPECT_EQ(one(all), before);
    // A DROP that fails keeps the stores; one that commits drops them.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    // GUEST has no right to drop the table, so this DROP fails and S1's store must still be
    // counted below.
    EXPECT_EQ(run("DROP TABLE SYSDBA.S1", guest), 18012);
    logout(guest);
    EXPECT_EQ(one(mine), "1");
    ASSERT_EQ(run("DROP TABLE S1"), 0) << last_error;
    // Counts by the store number saved earlier, so it covers the table's own store and not that of
    // its key index.
    EXPECT_EQ(one(mine), "0");
}

}  // namespace
