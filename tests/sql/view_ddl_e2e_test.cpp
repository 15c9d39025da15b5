// Views by statement over the wire against the real executable: CREATE
// [OR REPLACE] [FORCE] VIEW with the text and rows it stores, its errors and
// notices, FORCE over a query that does not analyse, DROP VIEW with and
// without dependants, and views read back after a restart; synonyms, which
// name views and tables the same way.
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

class ViewE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    ViewE2E() : ServerTest("e2e_view_") {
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

// Each statement's stored text, option, validity and column rows; the text
// run again after a DROP gives the same rows, also after a restart.
TEST_F(ViewE2E, DefinitionTexts) {
    ASSERT_EQ(run("CREATE TABLE T (A INT, B VARCHAR(10))"), 0) << last_error;
    ASSERT_EQ(run("INSERT INTO T VALUES (1, 'one')"), 0) << last_error;
    ASSERT_EQ(run("INSERT INTO T VALUES (2, 'two')"), 0) << last_error;
    struct Case {
        const char* sql;
        const char* name;
        const char* define;
        const char* rest;  // OPTION|VALID
        const char* cols;  // COL_NAME|COL_NO|TYPE_NAME|SCALE, joined by ";"
        const char* read;  // SELECT COUNT(*) of the view
    } cases[] = {
        {"CREATE VIEW V1 AS SELECT A, B FROM T", "V1",
         "CREATE VIEW \"V1\"(\"A\",\"B\")\r\nAS\r\n SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"", "0|1",
         "A|0|INTEGER|-1;B|1|CHAR|10", "2"},
        {"CREATE VIEW V2(X) AS SELECT A FROM T WHERE A > 1 WITH READ ONLY", "V2",
         "CREATE VIEW \"V2\"(\"X\")\r\nAS\r\n SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE (\"A\") > (1)\r\nWITH READ ONLY",
         "1|1", "X|0|INTEGER|-1", "1"},
        {"CREATE VIEW V3 AS SELECT A FROM T WHERE A > 1 WITH CHECK OPTION", "V3",
         "CREATE VIEW \"V3\"(\"A\")\r\nAS\r\n SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE (\"A\") > (1)\r\nWITH CHECK "
         "OPTION",
         "2|1", "A|0|INTEGER|-1", "1"},
        // An unnamed computed output is named by its position.
        {"CREATE OR REPLACE FORCE VIEW V4 AS SELECT A + 1 FROM T", "V4",
         "CREATE OR REPLACE FORCE VIEW \"V4\"(\"#COL1\")\r\nAS\r\n SELECT\r\n(\"A\") + (1)\r\nFROM\r\n\"T\"", "0|1",
         "#COL1|0|BIGINT|0", "2"},
        {"CREATE VIEW \"Q\"\"V\" AS SELECT B FROM T", "Q\"V",
         "CREATE VIEW \"Q\"\"V\"(\"B\")\r\nAS\r\n SELECT\r\n\"B\"\r\nFROM\r\n\"T\"", "0|1", "B|0|CHAR|10", "2"},
        // A materialised view is a plain view without option.
        {"CREATE MATERIALIZED VIEW V5 AS SELECT A FROM T", "V5",
         "CREATE VIEW \"V5\"(\"A\")\r\nAS\r\n SELECT\r\n\"A\"\r\nFROM\r\n\"T\"", "0|1", "A|0|INTEGER|-1", "2"},
    };
    auto quoted = [](std::string n) {
        for (size_t p = 0; (p = n.find('\'', p)) != std::string::npos; p += 2) n.insert(p, "'");
        return "'" + n + "'";
    };
    auto cols_of = [&](const std::string& name) {
        std::string out;
        for (auto& r : rows("SELECT C.COL_NAME, C.COL_NO, C.TYPE_NAME, C.SCALE FROM SYS_VIEW_COLUMNS C, SYS_VIEWS V "
                            "WHERE C.VIEW_ID = V.VIEW_ID AND V.VIEW_NAME = " + quoted(name) + " ORDER BY C.COL_NO"))
            out += (out.empty() ? "" : ";") + r;
        return out;
    };
    auto check = [&](const Case& c, const char* when) {
        std::string where = " FROM SYS_VIEWS WHERE VIEW_NAME = " + quoted(c.name);
        EXPECT_EQ(one("SELECT DEFINE" + where), c.define) << c.sql << " " << when;
        EXPECT_EQ(one("SELECT OPTION, VALID" + where), c.rest) << c.sql << " " << when;
        EXPECT_EQ(cols_of(c.name), c.cols) << c.sql << " " << when;
        std::string qname = c.name;
        if (qname.find('"') != std::string::npos) qname = "\"Q\"\"V\"";
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + qname), c.read) << c.sql << " " << when;
    };
    for (auto& c : cases) {
        ASSERT_EQ(run(c.sql), 0) << c.sql << ": " << last_error;
        check(c, "created");
    }
    // The stored text creates the same view again.
    for (auto& c : cases) {
        std::string qname = std::string(c.name).find('"') != std::string::npos ? "\"Q\"\"V\"" : c.name;
        ASSERT_EQ(run("DROP VIEW " + qname), 0) << c.sql << ": " << last_error;
        EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_VIEWS WHERE VIEW_NAME = " + quoted(c.name)), "0");
        ASSERT_EQ(run(c.define), 0) << c.define << ": " << last_error;
        check(c, "re-created");
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_VIEW_COLUMNS"), "7");
    logout(dba);
    EXPECT_EQ(srv.stop(), 4);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    for (auto& c : cases) check(c, "after a restart");
}

// The errors and notices of CREATE VIEW; none leaves a row behind, and the
// session's schema is its own again after each.
// A definition of over 3,000 bytes is kept in the LOB store of SYS_VIEWS
// (longer than a row keeps inline) and read back whole, also by the view's
// load after a restart.
TEST_F(ViewE2E, ALongDefinitionGoesThroughTheLobStore) {
    ASSERT_EQ(run("CREATE TABLE T (A INT, B VARCHAR(3000))"), 0) << last_error;
    std::string word(2990, 'w');
    ASSERT_EQ(run("INSERT INTO T VALUES (1, '" + word + "')"), 0) << last_error;
    ASSERT_EQ(run("INSERT INTO T VALUES (2, 'short')"), 0) << last_error;
    ASSERT_EQ(run("CREATE VIEW VL AS SELECT A FROM T WHERE B = '" + word + "'"), 0) << last_error;
    auto check = [&](const char* when) {
        std::string text = one("SELECT DEFINE FROM SYS_VIEWS WHERE VIEW_NAME = 'VL'");
        EXPECT_GT(text.size(), 3000u) << when;
        EXPECT_NE(text.find(word), std::string::npos) << when;
        EXPECT_EQ(one("SELECT A FROM VL"), "1") << when;
    };
    check("created");
    logout(dba);
    EXPECT_EQ(srv.stop(), 4);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    check("after a restart");
}

TEST_F(ViewE2E, CreateErrors) {
    ASSERT_EQ(run("CREATE TABLE T (A INT, B VARCHAR(10))"), 0) << last_error;
    ASSERT_EQ(run("CREATE SCHEMA S1"), 0) << last_error;
    ASSERT_EQ(run("CREATE LOCAL TEMPORARY TABLE L (X INT)"), 0) << last_error;
    struct Case {
        const char* sql;
        int code;
        const char* notice;  // the notice's code prefix, or ""
    } cases[] = {
        {"CREATE VIEW E1 AS SELECT 1", 5180, ""},
        {"CREATE VIEW E1 AS SELECT A FROM T WHERE A IN (SELECT A FROM T) WITH CHECK OPTION", 6024, ""},
        {"CREATE FORCE VIEW E1 AS SELECT A FROM T WHERE A IN (SELECT A FROM T) WITH CHECK OPTION", 6024, ""},
        {"CREATE VIEW E1(X, Y) AS SELECT A FROM T", 5211, ""},
        {"CREATE VIEW E1 AS SELECT A, A FROM T", 6011, ""},
        {"CREATE VIEW E1(X, x) AS SELECT A, B FROM T", 6011, ""},
        {"CREATE VIEW E1 AS SELECT A FROM NO_SUCH", 5021, ""},
        {"CREATE VIEW A.B.C.D AS SELECT A FROM T", 5043, ""},
        {"CREATE VIEW NO_SCHEMA.E1 AS SELECT A FROM T", 4002, ""},
        // The query is analysed in the view's schema, which has no T.
        {"CREATE VIEW S1.E1 AS SELECT A FROM T", 5021, ""},
        {"CREATE VIEW T AS SELECT A FROM T", 9016, ""},
        {"CREATE VIEW IF NOT EXISTS T AS SELECT A FROM T", 0, "[E9016]"},
        {"CREATE OR REPLACE VIEW DBA_DATABASES AS SELECT A FROM T", 5191, ""},
        {"CREATE VIEW E1 AS SELECT X FROM L", 19239, ""},
        {"CREATE FORCE VIEW E1 AS SELECT X FROM L", 19239, ""},
        {"CREATE VIEW L AS SELECT A FROM T", 9005, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
        EXPECT_EQ(last_warning.substr(0, strlen(c.notice)), c.notice) << c.sql;
        EXPECT_EQ(one("SELECT COUNT(*) FROM T"), "0") << c.sql;
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_VIEWS"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_VIEW_COLUMNS"), "0");
}

// FORCE keeps a view whose query does not analyse: invalid, without column
// rows, refused when read; OR REPLACE over it keeps its id and makes it
// valid once the table exists.
TEST_F(ViewE2E, ForceAndReplace) {
    ASSERT_EQ(run("CREATE FORCE VIEW V AS SELECT A FROM LATER"), 0) << last_error;
    EXPECT_EQ(last_warning, "");
    std::string id = one("SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'V'");
    EXPECT_EQ(one("SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'V'"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_VIEW_COLUMNS WHERE VIEW_ID = " + id), "0");
    EXPECT_NE(run("SELECT * FROM V"), 0);
    ASSERT_EQ(run("CREATE TABLE LATER (A INT, B INT)"), 0) << last_error;
    ASSERT_EQ(run("CREATE OR REPLACE VIEW V AS SELECT A, B FROM LATER"), 0) << last_error;
    EXPECT_EQ(one("SELECT VIEW_ID, VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'V'"), id + "|1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_VIEW_COLUMNS WHERE VIEW_ID = " + id), "2");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_ID = " + id), "1");
    ASSERT_EQ(run("INSERT INTO LATER VALUES (1, 2)"), 0) << last_error;
    EXPECT_EQ(one("SELECT B FROM V"), "2");
    // A replacement that fails leaves the view as it was.
    EXPECT_EQ(run("CREATE OR REPLACE VIEW V AS SELECT A, A FROM LATER"), 6011);
    EXPECT_EQ(one("SELECT B FROM V"), "2");
    EXPECT_EQ(one("SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'V'"), "1");
    // Without OR REPLACE the name is taken.
    EXPECT_EQ(run("CREATE VIEW V AS SELECT A FROM LATER"), 9016);
    ASSERT_EQ(run("CREATE VIEW IF NOT EXISTS V AS SELECT A FROM LATER"), 0) << last_error;
    EXPECT_EQ(last_warning.rfind("[E9016]", 0), 0u) << last_warning;
    // A replacement drops the grants on the view, its column grants too.
    ASSERT_EQ(run("GRANT SELECT ON VIEW V TO GUEST"), 0) << last_error;
    ASSERT_EQ(run("GRANT SELECT(B) ON V TO GUEST"), 0) << last_error;
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(wire_one(guest, "SELECT B FROM SYSDBA.V"), "2");
    ASSERT_EQ(run("CREATE OR REPLACE VIEW V(K) AS SELECT B FROM LATER"), 0) << last_error;
    EXPECT_EQ(one("SELECT COL_NAME FROM SYS_VIEW_COLUMNS WHERE VIEW_ID = " + id), "K");
    EXPECT_EQ(one("SELECT K FROM V"), "2");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_ACLS WHERE OBJECT_ID = " + id), "0");
    EXPECT_EQ(wire_run(guest, "SELECT K FROM SYSDBA.V"), 18012);
    logout(guest);
}

// DROP VIEW: a view another depends on is kept unless CASCADE, which leaves
// the dependant invalid; every row of the view goes.
TEST_F(ViewE2E, Drop) {
    ASSERT_EQ(run("CREATE TABLE T (A INT)"), 0) << last_error;
    ASSERT_EQ(run("CREATE VIEW W1 AS SELECT A FROM T"), 0) << last_error;
    ASSERT_EQ(run("CREATE VIEW W2 AS SELECT A FROM W1"), 0) << last_error;
    std::string id = one("SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'W1'");
    struct Case {
        const char* sql;
        int code;
        const char* notice;
    } cases[] = {
        {"DROP VIEW W1", 6006, ""},
        {"DROP VIEW T", 6005, ""},
        {"DROP VIEW IF EXISTS NO_SUCH", 0, "[E6005]"},
        {"DROP VIEW DBA_DATABASES", 5191, ""},
        {"DROP VIEW W1 CASCADE", 0, ""},
        {"DROP VIEW W1", 6005, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
        EXPECT_EQ(last_warning.substr(0, strlen(c.notice)), c.notice) << c.sql;
    }
    for (const char* where : {"SYS_VIEW_COLUMNS WHERE VIEW_ID = ", "SYS_VIEWS WHERE VIEW_ID = ",
                              "SYS_DEPENDS WHERE OBJ_ID2 = ", "SYS_OBJECTS WHERE OBJ_ID = "})
        EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + where + id), "0") << where;
    EXPECT_EQ(one("SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'W2'"), "0");
    EXPECT_NE(run("SELECT * FROM W2"), 0);
    // The name is free again.
    ASSERT_EQ(run("CREATE VIEW W1 AS SELECT A FROM T"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM W1"), "0");
}

// Synonyms: creation, resolution, replacement, the errors, the cascades of
// a dropped table and of a cycle, and resolution after a restart.
TEST_F(ViewE2E, Synonyms) {
    ASSERT_EQ(run("CREATE TABLE T (A INT)"), 0) << last_error;
    ASSERT_EQ(run("CREATE TABLE U (A INT)"), 0) << last_error;
    ASSERT_EQ(run("INSERT INTO U VALUES (1)"), 0) << last_error;
    ASSERT_EQ(run("CREATE SCHEMA S1"), 0) << last_error;
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"CREATE SYNONYM S FOR T", 0},
        {"CREATE SYNONYM S FOR U", 20003},
        {"CREATE PUBLIC SYNONYM P FOR U", 0},
        {"CREATE PUBLIC SYNONYM P FOR T", 20001},
        {"CREATE PUBLIC SYNONYM S1.P2 FOR T", 9021},
        {"CREATE SYNONYM NO_SCHEMA.S FOR T", 4002},
        {"CREATE SYNONYM S9 FOR NO_SUCH", 9017},
        {"CREATE SYNONYM T FOR U", 9016},
        {"CREATE SYNONYM P FOR T", 9016},
        {"CREATE SYNONYM S1.S FOR U", 0},
        // A chain: C2 names C1, which names S.
        {"CREATE SYNONYM C1 FOR S", 0},
        {"CREATE SYNONYM C2 FOR C1", 0},
        {"DROP PUBLIC SYNONYM S1.P", 9021},
        {"DROP PUBLIC SYNONYM NO_SUCH", 20002},
        {"DROP SYNONYM NO_SUCH", 20004},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
    const std::string syn = "SELECT SCHEMA_ID, TARG_NAME, IS_PUBLIC, VALID FROM SYS_SYNONYMS WHERE SYNO_NAME = ";
    EXPECT_EQ(one(syn + "'P'"), "0|U|1|1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SYNONYMS"), "5");
    // S is T here; C2 reaches T through C1 and S; P is U.
    EXPECT_EQ(one("SELECT COUNT(*) FROM S"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM C2"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM P"), "1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM S1.S"), "1");
    // A private synonym hides a public one of its name.
    ASSERT_EQ(run("CREATE SYNONYM PV FOR T"), 0) << last_error;
    ASSERT_EQ(run("SET SCHEMA S1"), 0) << last_error;
    ASSERT_EQ(run("CREATE PUBLIC SYNONYM PV FOR SYSDBA.U"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM PV"), "1");
    ASSERT_EQ(run("SET SCHEMA SYSDBA"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM PV"), "0");
    ASSERT_EQ(run("DROP PUBLIC SYNONYM PV"), 0) << last_error;
    ASSERT_EQ(run("DROP SYNONYM PV"), 0) << last_error;
    // OR REPLACE keeps the id and changes the target.
    std::string id = one("SELECT SYNO_ID FROM SYS_SYNONYMS WHERE SYNO_NAME = 'S' AND SCHEMA_ID <> "
                         "(SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'S1')");
    ASSERT_EQ(run("CREATE OR REPLACE SYNONYM S FOR U"), 0) << last_error;
    EXPECT_EQ(one("SELECT TARG_NAME FROM SYS_SYNONYMS WHERE SYNO_ID = " + id), "U");
    EXPECT_EQ(one("SELECT OBJ_TYPE FROM SYS_OBJECTS WHERE OBJ_ID = " + id), "15");
    EXPECT_EQ(one("SELECT COUNT(*) FROM C2"), "1");

    logout(dba);
    EXPECT_EQ(srv.stop(), 4);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    // With the look-up of synonyms switched off, one not yet cached does
    // not answer.
    ASSERT_EQ(run("SET enable_find_synonym TO FALSE"), 0) << last_error;
    EXPECT_EQ(wire_rows(dba, "SELECT COUNT(*) FROM C2"), std::vector<std::string>{"E5021"});
    ASSERT_EQ(run("SET enable_find_synonym TO TRUE"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM C2"), "1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM P"), "1");

    // Dropping U drops every synonym that reaches it: S and P, and C1 and C2
    // through S; the one in S1 too.
    ASSERT_EQ(run("DROP TABLE U"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SYNONYMS"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_TYPE IN (15, 35)"), "0");
    EXPECT_NE(run("SELECT COUNT(*) FROM C2"), 0);

    // A cycle (A names B, B names A) is dropped once each.
    ASSERT_EQ(run("CREATE SYNONYM A FOR T"), 0) << last_error;
    ASSERT_EQ(run("CREATE SYNONYM B FOR A"), 0) << last_error;
    ASSERT_EQ(run("CREATE OR REPLACE SYNONYM A FOR B"), 0) << last_error;
    EXPECT_EQ(one("SELECT TARG_NAME FROM SYS_SYNONYMS WHERE SYNO_NAME = 'A'"), "B");
    ASSERT_EQ(run("DROP SYNONYM A"), 0) << last_error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SYNONYMS"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_TYPE IN (15, 35)"), "0");
}
