// Domains by statement over the wire against the real executable: the
// SYS_DOMAINS row of CREATE DOMAIN, the clashes of its clauses and names,
// the changes of ALTER DOMAIN and DROP DOMAIN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

const char* const accounts[] = {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"};
const char* const passwords[] = {"Dba pass 1", "Sso pass 2", "Aud pass 3", "Guest pass 4"};

class DomainE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    DomainE2E() : ServerTest("e2e_domain_") {
        for (int i = 0; i < 4; i++) set_password(accounts[i], passwords[i]);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // The error code of a statement (0: it succeeded).
    int run(const std::string& sql, RDBC* r = nullptr) {
        int code = wire_run(r ? r : dba, sql);
        last_warning = wire_last().warning;
        last_error = wire_last().error;
        return code;
    }
    // The rows of a query, each as its cells joined by "|".
    std::vector<std::string> rows(const std::string& sql) {
        auto out = wire_rows(dba, sql);
        EXPECT_TRUE(wire_last().error.empty()) << sql << ": " << wire_last().error;
        return out;
    }
    std::string one(const std::string& sql) { return wire_one(dba, sql); }
    std::string last_warning, last_error;
};

}  // namespace

// The row CREATE DOMAIN writes, and the refusals of its clauses.
TEST_F(DomainE2E, Create) {
    ASSERT_EQ(run("CREATE DOMAIN D1 AS INT DEFAULT 5 CHECK (VALUE > 0)"), 0) << last_error;
    ASSERT_EQ(run("CREATE DOMAIN D2 VARCHAR(10) NOT NULL CONSTRAINT C1 CHECK (VALUE <> 'x') COMMENT 'hi'"), 0)
        << last_error;
    const std::string cols = "SELECT DOMAIN_NAME, TYPE_NAME, PRECI_SCALE, \"VARYING\", \"NOTNULL\", DEF_VAL, "
                             "CONS_NAME, CHECK_VAL, COMMENTS, IS_GLOBAL, IS_SYS FROM SYS_DOMAINS ";
    EXPECT_EQ(one(cols + "WHERE DOMAIN_NAME = 'D1'"), "D1|INTEGER|-1|0|0|5|CHK_VAL|(\"VALUE\") > (0)|-|0|0");
    EXPECT_EQ(one(cols + "WHERE DOMAIN_NAME = 'D2'"), "D2|CHAR|10|1|1|-|C1|(\"VALUE\") <> ('x')|hi|0|0");
    EXPECT_EQ(one("SELECT O.OBJ_TYPE FROM SYS_OBJECTS O, SYS_DOMAINS D WHERE O.OBJ_ID = D.DOMAIN_ID AND "
                  "D.DOMAIN_NAME = 'D1'"),
              "29");
    ASSERT_EQ(run("CREATE SCHEMA S1"), 0) << last_error;
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"CREATE DOMAIN D3 INT NULL NOT NULL", 5198},
        {"CREATE DOMAIN D3 INT NOT NULL NULL", 5198},
        {"CREATE DOMAIN D3 INT NULL NULL", 5170},
        {"CREATE DOMAIN D3 INT DEFAULT 1 DEFAULT 2", 5170},
        {"CREATE DOMAIN D3 INT CHECK (VALUE > 1) CHECK (VALUE < 9)", 5170},
        {"CREATE DOMAIN D3 INT CHECK (VALUE + 1)", 5200},
        {"CREATE DOMAIN D3 INT CHECK (NO_SUCH > 1)", 5200},
        {"CREATE DOMAIN D3 INT DEFAULT 'abc'", 5199},
        {"CREATE DOMAIN D3 DATE DEFAULT 12.5", 5199},
        {"CREATE DOMAIN D3 NO_SUCH_TYPE", 17002},
        {"CREATE DOMAIN D1 INT", 9016},
        {"CREATE DOMAIN NO_SCHEMA.D3 INT", 4002},
        // One name in two schemas is allowed; a global domain clashes with
        // a domain of any schema, and any domain with a global one.
        {"CREATE DOMAIN S1.D1 INT", 0},
        {"CREATE GLOBAL DOMAIN D2 INT", 9016},
        {"CREATE GLOBAL DOMAIN S1.G INT", 0},
        {"CREATE DOMAIN G INT", 9016},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_DOMAINS"), "4");
}

// ALTER DOMAIN changes the row in place; DROP DOMAIN removes it.
TEST_F(DomainE2E, AlterAndDrop) {
    ASSERT_EQ(run("CREATE DOMAIN D1 AS INT DEFAULT 5 CHECK (VALUE > 0)"), 0) << last_error;
    ASSERT_EQ(run("CREATE DOMAIN D2 VARCHAR(10)"), 0) << last_error;
    const std::string row = "SELECT DEF_VAL, \"NOTNULL\", CONS_NAME, CHECK_VAL FROM SYS_DOMAINS WHERE DOMAIN_NAME = ";
    struct Case {
        const char* sql;
        int code;
        const char* domain;
        const char* row;  // DEF_VAL|NOTNULL|CONS_NAME|CHECK_VAL after the statement
    } cases[] = {
        {"ALTER DOMAIN D1 SET DEFAULT 3", 5201, "'D1'", "5|0|CHK_VAL|(\"VALUE\") > (0)"},
        {"ALTER DOMAIN D2 DROP DEFAULT", 5199, "'D2'", "-|0|-|-"},
        {"ALTER DOMAIN D2 SET DEFAULT 'y'", 0, "'D2'", "'y'|0|-|-"},
        {"ALTER DOMAIN D2 DROP DEFAULT", 0, "'D2'", "-|0|-|-"},
        {"ALTER DOMAIN D1 SET DEFAULT 'abc'", 5201, "'D1'", "5|0|CHK_VAL|(\"VALUE\") > (0)"},
        // A second CHECK replaces the first.
        {"ALTER DOMAIN D1 ADD CONSTRAINT C9 CHECK (VALUE < 100)", 0, "'D1'", "5|0|C9|(\"VALUE\") < (100)"},
        {"ALTER DOMAIN D1 ADD CHECK (VALUE || 'x')", 5200, "'D1'", "5|0|C9|(\"VALUE\") < (100)"},
        {"ALTER DOMAIN D1 DROP CONSTRAINT C8", 5205, "'D1'", "5|0|C9|(\"VALUE\") < (100)"},
        {"ALTER DOMAIN D1 DROP CONSTRAINT c9", 0, "'D1'", "5|0|-|-"},
        {"ALTER DOMAIN D1 SET NOT NULL", 0, "'D1'", "5|1|-|-"},
        {"ALTER DOMAIN D1 DROP NOT NULL", 0, "'D1'", "5|0|-|-"},
        {"ALTER DOMAIN D1 OWNER TO NOBODY", 18003, "'D1'", "5|0|-|-"},
        {"ALTER DOMAIN NO_SUCH SET NOT NULL", 5207, "'D1'", "5|0|-|-"},
        {"DROP DOMAIN NO_SUCH", 5207, "'D1'", "5|0|-|-"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
        EXPECT_EQ(one(row + c.domain), c.row) << c.sql;
    }
    std::string id = one("SELECT DOMAIN_ID FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'D1'");
    ASSERT_EQ(run("DROP DOMAIN D1"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_DOMAINS WHERE DOMAIN_ID = " + id), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_ID = " + id), "0");
    EXPECT_EQ(run("DROP DOMAIN D1 CASCADE"), 5207);
    ASSERT_EQ(run("DROP DOMAIN D2 CASCADE"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_DOMAINS"), "0");
}

// A column declared with a domain takes the domain's base type, default,
// NOT NULL and CHECK; ALTER DOMAIN reaches the table, SET NOT NULL only over
// clean rows; the domain cannot be dropped under the column without CASCADE.
TEST_F(DomainE2E, ColumnsOfADomain) {
    ASSERT_EQ(run("CREATE DOMAIN DQ INT DEFAULT 7 NOT NULL CHECK (VALUE > 0)"), 0) << last_error;
    ASSERT_EQ(run("CREATE DOMAIN DV VARCHAR(5)"), 0) << last_error;
    ASSERT_EQ(run("CREATE DOMAIN DN INT"), 0) << last_error;
    ASSERT_EQ(run("CREATE TABLE TD(ID INT, Q DQ, V DV, N DN)"), 0) << last_error;
    std::string dq = one("SELECT DOMAIN_ID FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'DQ'");
    std::string dv = one("SELECT DOMAIN_ID FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'DV'");
    EXPECT_EQ(rows("SELECT C.COL_NAME, C.DOMAIN_ID, C.TYPE_NAME, C.SCALE, C.\"VARYING\" FROM SYS_COLUMNS C, "
                   "SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'TD' AND C.COL_NO < 3 "
                   "ORDER BY C.COL_NO"),
              (std::vector<std::string>{"ID|0|INTEGER|-1|0", "Q|" + dq + "|INTEGER|-1|0", "V|" + dv + "|CHAR|5|1"}));

    auto q_of = [&](const char* id) { return one(std::string("SELECT Q FROM TD WHERE ID = ") + id); };
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"INSERT INTO TD(ID) VALUES (1)", 0},             // the domain's default
        {"INSERT INTO TD(ID, Q) VALUES (2, 0)", 13008},   // its CHECK
        {"INSERT INTO TD(ID, Q) VALUES (3, NULL)", 16005},  // its NOT NULL
        {"INSERT INTO TD(ID, V) VALUES (4, 'abcdef')", -2},  // its length: some error
        {"DROP DOMAIN DQ", 5206},
        // A second CHECK replaces the first, also for the table.
        {"ALTER DOMAIN DQ ADD CHECK (VALUE < 100)", 0},
        {"INSERT INTO TD(ID, Q) VALUES (5, -3)", 0},
        {"INSERT INTO TD(ID, Q) VALUES (6, 500)", 13008},
        // SET NOT NULL reads the rows stored in the domain's columns first.
        {"INSERT INTO TD(ID, N) VALUES (7, NULL)", 0},
        {"ALTER DOMAIN DN SET NOT NULL", 16005},
        {"UPDATE TD SET N = 1", 0},
        {"ALTER DOMAIN DN SET NOT NULL", 0},
        {"INSERT INTO TD(ID, N) VALUES (8, NULL)", 16005},
    };
    for (auto& c : cases) {
        int code = run(c.sql);
        if (c.code == -2) EXPECT_NE(code, 0) << c.sql;
        else EXPECT_EQ(code, c.code) << c.sql << ": " << last_error;
    }
    EXPECT_EQ(q_of("1"), "7");
    EXPECT_EQ(q_of("5"), "-3");
    EXPECT_EQ(one("SELECT COUNT(*) FROM TD"), "3");
    EXPECT_EQ(one("SELECT \"NOTNULL\" FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'DN'"), "1");

    // After a restart the table loads its domains again.
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(run("INSERT INTO TD(ID, Q) VALUES (9, 200)"), 13008) << last_error;
    EXPECT_EQ(run("INSERT INTO TD(ID, N) VALUES (10, 1)"), 0) << last_error;
    EXPECT_EQ(q_of("10"), "7");

    // CASCADE leaves the columns their base type, without the domain's rules.
    ASSERT_EQ(run("DROP DOMAIN DQ CASCADE"), 0) << last_error;
    EXPECT_EQ(run("INSERT INTO TD(ID, Q, N) VALUES (11, 200, 1)"), 0) << last_error;
    EXPECT_EQ(q_of("11"), "200");
    // Dropping the table takes its columns' dependencies with it.
    ASSERT_EQ(run("DROP TABLE TD"), 0) << last_error;
    EXPECT_EQ(run("DROP DOMAIN DN"), 0) << last_error;
    EXPECT_EQ(run("DROP DOMAIN DV"), 0) << last_error;
}

// A column of a domain added by ALTER TABLE, or one of a session's temporary
// table, keeps the domain's CHECK, NOT NULL and default as a CREATE TABLE
// column does.
TEST_F(DomainE2E, AddedAndTemporaryColumns) {
    ASSERT_EQ(run("CREATE DOMAIN DP INT CHECK (VALUE > 0)"), 0) << last_error;
    ASSERT_EQ(run("CREATE DOMAIN DD INT DEFAULT 4 NOT NULL"), 0) << last_error;
    ASSERT_EQ(run("CREATE DOMAIN DB INT DEFAULT -5 CHECK (VALUE > 0)"), 0) << last_error;
    ASSERT_EQ(run("CREATE DOMAIN DN INT NOT NULL"), 0) << last_error;
    ASSERT_EQ(run("CREATE TABLE TA(ID INT)"), 0) << last_error;
    ASSERT_EQ(run("CREATE TABLE TE(ID INT)"), 0) << last_error;
    ASSERT_EQ(run("INSERT INTO TA VALUES (1)"), 0) << last_error;
    ASSERT_EQ(run("CREATE LOCAL TEMPORARY TABLE TT(ID INT, P DP, D DD)"), 0) << last_error;
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"ALTER TABLE TA ADD P DP", 0},
        {"INSERT INTO TA(ID, P) VALUES (2, -5)", 13008},
        {"INSERT INTO TA(ID, P) VALUES (3, 5)", 0},
        {"UPDATE TA SET P = 0 WHERE ID = 3", 13008},
        // The rows there are take the domain's default.
        {"ALTER TABLE TA ADD D DD", 0},
        {"INSERT INTO TA(ID, D) VALUES (4, NULL)", 16005},
        {"DROP DOMAIN DP", 5206},
        // The rows there are would break the domain: its CHECK by its
        // default, its NOT NULL without one. An empty table takes both.
        {"ALTER TABLE TA ADD B DB", 5217},
        {"ALTER TABLE TA ADD N DN", 16005},
        {"ALTER TABLE TE ADD B DB", 0},
        {"ALTER TABLE TE ADD N DN", 0},
        // A column is not retyped to a domain: refused, never taken
        // without the domain's rules.
        {"ALTER TABLE TE MODIFY ID DP", 17002},
        {"INSERT INTO TT(ID, P) VALUES (1, -5)", 13008},
        {"INSERT INTO TT(ID, D) VALUES (2, NULL)", 16005},
        {"INSERT INTO TT(ID, P) VALUES (3, 5)", 0},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
    EXPECT_EQ(rows("SELECT ID, P, D FROM TA ORDER BY ID"), (std::vector<std::string>{"1|-|4", "3|5|4"}));
    EXPECT_EQ(one("SELECT D FROM TT WHERE ID = 3"), "4");
}
