// Label security end to end, through the client library against the real
// executable: the security officer defines a policy with levels and
// categories, gives users labels and puts a table under the policy; users
// of different labels then read and write it over the wire (rows above a
// user's label hidden, writes that would move a row around a label
// refused), and a user's label follows it into new logins and USE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

const char* const PASS = "Pass_word1";

class PolicyE2E : public testing::Test {
  protected:
    static TestServer* srv;
    static RDBC* dba;
    static RDBC* sso;

    static RDBC* as(const char* user, const char* password = PASS) {
        return dl_login("127.0.0.1", (short)srv->port, "SYSTEM", user, password, "UTF8", nullptr, nullptr, 0, true,
                        true);
    }

    static void SetUpTestSuite() {
        setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
        setenv("LUMO_SYSSSO_PASSWORD", "Sso_pass_1", 1);
        srv = new TestServer;
        srv->make("e2e_policy_", "support_global_tab = true;");
        srv->from_template = true;
        ASSERT_TRUE(srv->start()) << srv->out();
        dba = as("SYSDBA", "SYSDBA");
        sso = as("SYSSSO", "Sso_pass_1");
        ASSERT_NE(dba, nullptr) << srv->out();
        ASSERT_NE(sso, nullptr) << srv->out();
        for (const char* u : {"UHI", "ULO", "UB", "UNONE"})
            ASSERT_EQ(wire_run(dba, std::string("CREATE USER ") + u + " IDENTIFIED BY '" + PASS + "'"), 0)
                << wire_last().error;
    }
    static void TearDownTestSuite() {
        if (dba) dl_close(dba);
        if (sso) dl_close(sso);
        if (srv) srv->remove();
        delete srv;
        srv = nullptr;
    }

    static int run(RDBC* r, const std::string& sql) { return wire_run(r, sql); }
    static std::string one(RDBC* r, const std::string& sql) { return wire_one(r, sql); }
};

TestServer* PolicyE2E::srv = nullptr;
RDBC* PolicyE2E::dba = nullptr;
RDBC* PolicyE2E::sso = nullptr;

struct Session {
    RDBC* r;
    ~Session() {
        if (r) dl_close(r);
    }
};

// The checks of the policy statements, in the order the rules give them.
TEST_F(PolicyE2E, PoliciesLevelsAndCategories) {
    struct Case {
        RDBC** who;
        std::string sql;
        int code;
    } cases[] = {
        {&dba, "CREATE POLICY PX", 18012},  // the administrator is not the security officer
        {&sso, "CREATE POLICY PX ADD LEVEL L1 AS 10, ADD CATEGORY C1", 0},
        {&sso, "CREATE POLICY PX", 18020},
        {&sso, "ALTER POLICY PX RENAME TO PX", 18020},
        {&sso, "ALTER POLICY NOPE ADD LEVEL L9 AS 9", 18021},
        {&sso, "ALTER POLICY PX ADD LEVEL L1 AS 11", 18022},
        {&sso, "ALTER POLICY PX ADD LEVEL L2 AS 10", 18050},
        {&sso, "ALTER POLICY PX ADD LEVEL L2 AS 30001", 18048},
        {&sso, "ALTER POLICY PX ADD LEVEL L0 AS 0, ADD LEVEL LMAX AS 30000", 0},
        {&sso, "ALTER POLICY PX ALTER LEVEL NOPE RENAME TO X", 18023},
        {&sso, "ALTER POLICY PX ADD CATEGORY C1", 18024},
        {&sso, "ALTER POLICY PX DROP CATEGORY NOPE", 18025},
        {&sso, "ALTER POLICY PX DROP LEVEL NOPE", 18023},
        // Items apply in order: a renamed level is dropped under its new name.
        {&sso, "ALTER POLICY PX ADD LEVEL L5 AS 5, ALTER LEVEL L5 RENAME TO L6, DROP LEVEL L6", 0},
        // A failing item rolls back the items before it.
        {&sso, "ALTER POLICY PX ADD LEVEL L7 AS 7, ADD LEVEL L1 AS 8", 18022},
        {&sso, "ALTER POLICY PX DROP LEVEL L7", 18023},
        {&dba, "DROP POLICY PX", 18012},
    };
    for (const Case& c : cases) EXPECT_EQ(run(*c.who, c.sql), c.code) << c.sql << " " << wire_last().error;
    // The policy views are the security officer's.
    EXPECT_EQ(one(sso, "SELECT COUNT(*) FROM SSO_POLICIES WHERE POLICY_NAME = 'PX'"), "1");
    {
        Session guest{as("UNONE")};
        ASSERT_NE(guest.r, nullptr);
        for (const char* v : {"SSO_POLICIES", "SSO_LEVELS", "SSO_CATEGORIES"})
            EXPECT_EQ(one(guest.r, std::string("SELECT COUNT(*) FROM ") + v).substr(0, 1), "E") << v;
    }

    // Category numbers: 0 and up; the 49th is refused; a dropped number is
    // the next one taken.
    for (int i = 2; i <= 48; i++)
        ASSERT_EQ(run(sso, "ALTER POLICY PX ADD CATEGORY C" + std::to_string(i)), 0) << i << wire_last().error;
    EXPECT_EQ(run(sso, "ALTER POLICY PX ADD CATEGORY C49"), 18027);
    EXPECT_EQ(run(sso, "ALTER POLICY PX DROP CATEGORY C6"), 0);
    EXPECT_EQ(run(sso, "ALTER POLICY PX ADD CATEGORY NEW6"), 0);
    EXPECT_EQ(one(sso, "SELECT CID FROM SSO_CATEGORIES WHERE NAME = 'NEW6'"), "5");
    EXPECT_EQ(run(sso, "ALTER POLICY PX ALTER CATEGORY NEW6 RENAME TO C6"), 0);
    EXPECT_EQ(one(sso, "SELECT CID FROM SSO_CATEGORIES WHERE NAME = 'C6'"), "5");
    EXPECT_EQ(one(sso, "SELECT COUNT(*) FROM SSO_LEVELS L, SSO_POLICIES P WHERE L.PID = P.POLICY_ID AND "
                       "P.POLICY_NAME = 'PX'"),
              "3");

    // In use by a user: levels, categories and the policy stay.
    EXPECT_EQ(run(sso, "ALTER USER POLICY PX ADD UNONE LEVEL L1"), 0) << wire_last().error;
    EXPECT_EQ(run(sso, "ALTER POLICY PX DROP LEVEL L0"), 18026);
    EXPECT_EQ(run(sso, "ALTER POLICY PX DROP CATEGORY C1"), 18029);
    EXPECT_EQ(run(sso, "DROP POLICY PX"), 18026);
    // A rename keeps the users on the policy.
    EXPECT_EQ(run(sso, "ALTER POLICY PX RENAME TO PY"), 0);
    EXPECT_EQ(run(sso, "ALTER USER POLICY PY DROP UNONE"), 0) << wire_last().error;
    EXPECT_EQ(run(sso, "ALTER USER POLICY PY DROP UNONE"), 22004);
    EXPECT_EQ(run(sso, "DROP POLICY PY"), 0) << wire_last().error;
    EXPECT_EQ(run(sso, "DROP POLICY PY"), 18021);
    // Its levels and categories went with it.
    EXPECT_EQ(one(sso, "SELECT COUNT(*) FROM SSO_LEVELS WHERE NAME = 'LMAX'"), "0");
    EXPECT_EQ(one(sso, "SELECT COUNT(*) FROM SSO_CATEGORIES WHERE NAME = 'C48'"), "0");
}

// The label functions over a policy the statements made: a session's
// MY_LABEL is its user's label whatever policy it names (0 without one),
// LABEL_TO_CHAR reads the levels and categories as renamed since and
// answers NULL under another policy's name, LABEL_STR_CMP says whether a
// label dominates another, and a new label reaches the user's next login.
TEST_F(PolicyE2E, LabelFunctionsOverThePolicyStatements) {
    for (const char* u : {"UFN", "UFZ"})
        ASSERT_EQ(run(dba, std::string("CREATE USER ") + u + " IDENTIFIED BY '" + PASS + "'"), 0) << wire_last().error;
    for (const char* sql : {"CREATE POLICY PF ADD LEVEL LOW AS 10, ADD LEVEL HIGH AS 20, ADD CATEGORY A, ADD CATEGORY B",
                            "ALTER USER POLICY PF ADD UFN LEVEL HIGH CATEGORY A, B"})
        ASSERT_EQ(run(sso, sql), 0) << sql << " " << wire_last().error;
    const std::string high_ab = std::to_string((20ll << 48) | 3);
    struct Case {
        std::string sql;
        std::string want;
    };
    auto check = [](RDBC* r, const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(::run(r, c.sql), c.want) << c.sql;
    };
    {
        Session fn{as("UFN")}, fz{as("UFZ")};
        ASSERT_NE(fn.r, nullptr);
        ASSERT_NE(fz.r, nullptr);
        check(fn.r, {
                        {"SELECT MY_LABEL('PF')", high_ab},
                        {"SELECT MY_LABEL('NO_SUCH_POLICY')", high_ab},
                        {"SELECT MY_LABEL('PF') = LABEL_FROM_CHAR('PF', 'HIGH:B,A')", "T"},
                        {"SELECT LABEL_TO_CHAR('PF', MY_LABEL('PF'))", "HIGH:A,B"},
                        {"SELECT LABEL_STR_CMP('PF', LABEL_TO_CHAR('PF', MY_LABEL('PF')), 'LOW:A')", "1"},
                        {"SELECT LABEL_STR_CMP('PF', 'HIGH:B,A', 'HIGH:A,B')", "0"},
                        {"SELECT LABEL_STR_CMP('PF', 'HIGH:A', 'HIGH:A,B')", "-1"},
                        {"SELECT LABEL_STR_CMP('PF', 'LOW:A,B', 'HIGH:A')", "-1"},
                        {"SELECT LABEL_TO_CHAR('PF', LABEL_FROM_CHAR('PF', 'A'))", "-"},
                        {"SELECT LABEL_STR_CMP('PF', 'LOW:A', 'MID:A')", "E18023"},
                    });
        check(fz.r, {{"SELECT MY_LABEL('PF')", "0"}});
    }
    for (const char* sql : {"ALTER POLICY PF ALTER LEVEL HIGH RENAME TO TOPMOST, ALTER CATEGORY B RENAME TO BB",
                            "ALTER POLICY PF RENAME TO PG", "ALTER USER POLICY PG ALTER UFN LEVEL LOW"})
        ASSERT_EQ(run(sso, sql), 0) << sql << " " << wire_last().error;
    check(sso, {
                   {"SELECT LABEL_TO_CHAR('PG', " + high_ab + ")", "TOPMOST:A,BB"},
                   {"SELECT LABEL_TO_CHAR('PF', " + high_ab + ")", "-"},
                   {"SELECT LABEL_FROM_CHAR('PG', 'HIGH:A')", "E18023"},
                   {"SELECT LABEL_FROM_CHAR('PG', 'TOPMOST:B')", "E18025"},
               });
    Session fn{as("UFN")};
    ASSERT_NE(fn.r, nullptr);
    check(fn.r, {{"SELECT LABEL_TO_CHAR('PG', MY_LABEL('PG'))", "LOW:A,BB"}});
}

// Label texts, user labels and the rows of a labelled table as users of
// different labels see and write them.
TEST_F(PolicyE2E, LabelledTableReadsAndWrites) {
    for (std::string sql : {
             "CREATE POLICY P ADD LEVEL LOW AS 10, ADD LEVEL HIGH AS 20, ADD LEVEL ZERO AS 0, ADD CATEGORY A, "
             "ADD CATEGORY X1, ADD CATEGORY X2, ADD CATEGORY B",
             "CREATE POLICY Q ADD LEVEL QL AS 1",
         })
        ASSERT_EQ(run(sso, sql), 0) << sql << wire_last().error;
    // Label texts (A is category 0, B category 3).
    struct Text {
        const char* text;
        std::string got;
    } texts[] = {
        {"HIGH:A,B", std::to_string((20ll << 48) | 9)},
        {"A,B", "9"},
        {"HIGH:", std::to_string(20ll << 48)},
        {"HIGH:A,", std::to_string((20ll << 48) | 1)},
        {"", "0"},
        {"HIGH", "E18025"},
        {"HIGH:A,,B", "E18025"},
        {"ZERO:A", "E18023"},
        {"NONE:A", "E18023"},
    };
    for (const Text& t : texts) {
        std::string sql = std::string("SELECT LABEL_FROM_CHAR('P', '") + t.text + "') FROM DUAL";
        EXPECT_EQ(::run(sso, sql), t.got) << t.text;
    }

    struct Case {
        RDBC** who;
        std::string sql;
        int code;
    } setup[] = {
        {&sso, "ALTER USER POLICY P ADD NOBODY LEVEL LOW", 18003},
        {&sso, "ALTER USER POLICY NOPE ADD UHI LEVEL LOW", 18021},
        {&sso, "ALTER USER POLICY P ADD UHI LEVEL NOPE", 18023},
        {&sso, "ALTER USER POLICY P ADD UHI LEVEL HIGH CATEGORY A, NOPE", 18031},
        {&dba, "ALTER USER POLICY P ADD UHI LEVEL HIGH CATEGORY A, B", 18012},
        {&sso, "ALTER USER POLICY P ADD UHI LEVEL HIGH CATEGORY A, B", 0},
        {&sso, "ALTER USER POLICY P ADD ULO LEVEL LOW CATEGORY A", 0},
        // A label of a second policy replaces the first.
        {&sso, "ALTER USER POLICY Q ADD UB LEVEL QL", 0},
        {&sso, "ALTER USER POLICY P ADD UB LEVEL LOW CATEGORY B", 0},
        {&sso, "ALTER USER POLICY Q DROP UB", 22004},
        {&dba, "CREATE TABLE T(ID INT, V VARCHAR(10))", 0},
        {&dba, "INSERT INTO T VALUES(1, 'old'), (2, 'old')", 0},
        {&dba, "GRANT SELECT, INSERT, UPDATE, DELETE ON T TO UHI, ULO, UB", 0},
        {&dba, "ALTER TABLE POLICY SYSDBA.T ADD P COLUMN LAB LABEL 'LOW:A'", 18012},
        {&sso, "ALTER TABLE POLICY SYSDBA.NOPE ADD P COLUMN LAB LABEL 'LOW:A'", 5021},
        {&sso, "ALTER TABLE POLICY SYSDBA.T ADD NOPE COLUMN LAB LABEL 'LOW:A'", 18021},
        {&sso, "ALTER TABLE POLICY SYSDBA.T ADD P COLUMN V LABEL 'LOW:A'", 16008},
        {&sso, "ALTER TABLE POLICY SYSDBA.T ADD P COLUMN LAB LABEL 'LOW:NOPE'", 18025},
        {&sso, "ALTER TABLE POLICY SYSDBA.T ADD P COLUMN LAB LABEL 'LOW:A'", 0},
        {&sso, "ALTER TABLE POLICY SYSDBA.T ADD P COLUMN LAB2 LABEL 'LOW:A'", 22005},
        {&sso, "ALTER TABLE POLICY SYSDBA.T DROP Q", 5045},
        {&sso, "DROP POLICY P", 18026},
    };
    for (const Case& c : setup) EXPECT_EQ(run(*c.who, c.sql), c.code) << c.sql << " " << wire_last().error;
    const std::string low_a = std::to_string((10ll << 48) | 1);
    const std::string high_ab = std::to_string((20ll << 48) | 9);
    // The label column is BIGINT, last, with the default label; the old
    // rows took it.
    EXPECT_EQ(one(dba, "SELECT TYPE_NAME || ',' || COL_NO || ',' || DEF_VAL FROM SYS_COLUMNS C, SYS_TABLES T WHERE "
                       "C.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'T' AND C.COL_NAME = 'LAB'"),
              "BIGINT,2," + low_a);

    Session hi{as("UHI")}, lo{as("ULO")}, b{as("UB")};
    ASSERT_NE(hi.r, nullptr);
    ASSERT_NE(lo.r, nullptr);
    ASSERT_NE(b.r, nullptr);
    // Rows written take the writer's label; a label below it is refused.
    EXPECT_EQ(run(hi.r, "INSERT INTO SYSDBA.T(ID, V) VALUES(3, 'hi')"), 0) << wire_last().error;
    EXPECT_EQ(run(lo.r, "INSERT INTO SYSDBA.T(ID, V) VALUES(4, 'lo')"), 0) << wire_last().error;
    EXPECT_EQ(run(hi.r, "INSERT INTO SYSDBA.T VALUES(5, 'x', " + low_a + ")"), 18033);
    EXPECT_EQ(run(lo.r, "INSERT INTO SYSDBA.T VALUES(5, 'x', 0)"), 18033);
    EXPECT_EQ(one(hi.r, "SELECT LAB FROM SYSDBA.T WHERE ID = 3"), high_ab);
    EXPECT_EQ(one(hi.r, "SELECT LAB FROM SYSDBA.T WHERE ID = 4"), low_a);
    ASSERT_EQ(run(dba, "CREATE INDEX T_ID ON T(ID)"), 0) << wire_last().error;

    // What each label sees: a higher level with every category sees all;
    // LOW:A does not see HIGH:A,B; LOW:B sees neither A row.
    struct Seen {
        RDBC** who;
        std::string sql, rows;
    } seen[] = {
        {&hi.r, "SELECT COUNT(*) FROM SYSDBA.T", "4"},
        {&lo.r, "SELECT COUNT(*) FROM SYSDBA.T", "3"},
        {&b.r, "SELECT COUNT(*) FROM SYSDBA.T", "0"},
        {&lo.r, "SELECT COUNT(*) FROM SYSDBA.T WHERE ID = 3", "0"},  // through the index
        {&hi.r, "SELECT COUNT(*) FROM SYSDBA.T WHERE ID = 3", "1"},
        {&lo.r, "SELECT COUNT(*) FROM SYSDBA.T X, SYSDBA.T Y WHERE X.ID = Y.ID", "3"},
        {&lo.r, "SELECT MAX(ID) FROM SYSDBA.T", "4"},
    };
    for (const Seen& s : seen) EXPECT_EQ(one(*s.who, s.sql), s.rows) << s.sql << " " << wire_last().error;

    // A row above the writer stays as it was; one of another label cannot
    // be deleted; a label cannot be lowered by an update.
    EXPECT_EQ(run(lo.r, "UPDATE SYSDBA.T SET V = 'w' WHERE ID = 3"), 0);
    EXPECT_EQ(one(hi.r, "SELECT V FROM SYSDBA.T WHERE ID = 3"), "hi");
    EXPECT_EQ(run(hi.r, "DELETE FROM SYSDBA.T WHERE ID = 4"), 18034);
    EXPECT_EQ(run(hi.r, "UPDATE SYSDBA.T SET LAB = 0 WHERE ID = 3"), 18028);
    EXPECT_EQ(run(lo.r, "DELETE FROM SYSDBA.T WHERE ID = 4"), 0) << wire_last().error;
    EXPECT_EQ(one(hi.r, "SELECT COUNT(*) FROM SYSDBA.T"), "3");

    // A prepared query run after the user's label is lowered sees less.
    ASSERT_EQ(::run(hi.r, "PREPARE PQ AS SELECT COUNT(*) FROM SYSDBA.T"), "");
    EXPECT_EQ(::run(hi.r, "?PQ"), "3");
    ASSERT_EQ(run(sso, "ALTER USER POLICY P ALTER UHI LEVEL LOW"), 0) << wire_last().error;
    EXPECT_EQ(::run(hi.r, "?PQ"), "2");
    ASSERT_EQ(run(sso, "ALTER USER POLICY P ALTER UHI LEVEL HIGH"), 0);

    // The label follows the user into a new login and across USE; taking it
    // away holds at once for the sessions already open.
    {
        Session again{as("ULO")};
        ASSERT_NE(again.r, nullptr);
        EXPECT_EQ(one(again.r, "SELECT COUNT(*) FROM SYSDBA.T"), "2");
        EXPECT_EQ(run(again.r, "USE SYSTEM"), 0) << wire_last().error;
        EXPECT_EQ(one(again.r, "SELECT COUNT(*) FROM SYSDBA.T"), "2");
    }
    ASSERT_EQ(run(sso, "ALTER USER POLICY P DROP ULO"), 0) << wire_last().error;
    EXPECT_EQ(one(lo.r, "SELECT COUNT(*) FROM SYSDBA.T"), "0");

    // The label column goes only with its policy, keeps its type, and a
    // row copy by the administrator (who sees none of the rows) keeps every
    // row with its label.
    EXPECT_EQ(run(dba, "ALTER TABLE T DROP COLUMN LAB"), 16015);
    EXPECT_EQ(run(dba, "ALTER TABLE T ALTER LAB INT"), 16015);
    EXPECT_EQ(one(hi.r, "SELECT COUNT(*) FROM SYSDBA.T"), "3");
    ASSERT_EQ(run(dba, "ALTER TABLE T ADD COLUMN W INT DEFAULT 7"), 0) << wire_last().error;
    EXPECT_EQ(one(hi.r, "SELECT COUNT(*) || ',' || SUM(W) FROM SYSDBA.T"), "3,21");
    EXPECT_EQ(one(hi.r, "SELECT LAB FROM SYSDBA.T WHERE ID = 3"), high_ab);
    EXPECT_EQ(one(lo.r, "SELECT COUNT(*) FROM SYSDBA.T"), "0");
    ASSERT_EQ(run(dba, "ALTER TABLE T DROP COLUMN W"), 0) << wire_last().error;

    // Without its policy the table is read whole; the label column stays,
    // hidden, and a policy added again renumbers it last.
    ASSERT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T DROP P"), 0) << wire_last().error;
    EXPECT_EQ(one(lo.r, "SELECT COUNT(*) FROM SYSDBA.T"), "3");
    ASSERT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T ADD P COLUMN LAB LABEL 'HIGH:A'"), 0) << wire_last().error;
    EXPECT_EQ(one(hi.r, "SELECT COUNT(*) FROM SYSDBA.T WHERE LAB = " + high_ab), "1");  // kept its value
    ASSERT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T DROP P"), 0);
    ASSERT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T ADD P COLUMN LAB3 LABEL 'HIGH:A'"), 0) << wire_last().error;
    EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                       "T.TABLE_NAME = 'T'"),
              "3");
    EXPECT_EQ(one(hi.r, "SELECT COUNT(*) FROM SYSDBA.T WHERE LAB3 = " + std::to_string((20ll << 48) | 1)), "3");

    // A hidden label column is left out of every star and of the default
    // column list of INSERT; its name still reaches it.
    const std::string high_a = std::to_string((20ll << 48) | 1);
    ASSERT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T ALTER P HIDE"), 0) << wire_last().error;
    struct Shown {
        std::string sql, row;
    } shown[] = {
        {"SELECT * FROM SYSDBA.T WHERE ID = 3", "3|hi"},
        {"SELECT X.* FROM SYSDBA.T X WHERE ID = 3", "3|hi"},
        {"SELECT * FROM SYSDBA.T X JOIN SYSDBA.T Y ON X.ID = Y.ID WHERE X.ID = 3", "3|hi|3|hi"},
        {"SELECT * FROM SYSDBA.T X JOIN SYSDBA.T Y USING (ID) WHERE ID = 3", "3|hi|hi"},
        {"SELECT * FROM SYSDBA.T X, SYSDBA.T Y WHERE X.ID = Y.ID(+) AND X.ID = 3", "3|hi|3|hi"},
        {"SELECT * FROM (SELECT * FROM SYSDBA.T) WHERE ID = 3", "3|hi"},
        {"SELECT ID, LAB3 FROM SYSDBA.T WHERE ID = 3", "3|" + high_a},
        {"SELECT * FROM (SELECT ID, LAB3 FROM SYSDBA.T) WHERE ID = 3", "3|" + high_a},
    };
    for (const Shown& s : shown) EXPECT_EQ(wire_one(hi.r, s.sql), s.row) << s.sql << " " << wire_last().error;
    EXPECT_EQ(run(hi.r, "INSERT INTO SYSDBA.T VALUES(6, 'h')"), 0) << wire_last().error;
    EXPECT_EQ(one(hi.r, "SELECT LAB3 FROM SYSDBA.T WHERE ID = 6"), high_ab);
    ASSERT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T ALTER P NOT HIDE"), 0) << wire_last().error;
    EXPECT_EQ(wire_one(hi.r, "SELECT * FROM SYSDBA.T WHERE ID = 3"), "3|hi|" + high_a);

    // SET SESSION AUTHORIZATION gives the session the new user's label.
    {
        Session admin{as("SYSDBA", "SYSDBA")};
        ASSERT_NE(admin.r, nullptr);
        EXPECT_EQ(one(admin.r, "SELECT COUNT(*) FROM SYSDBA.T"), "0");
        ASSERT_EQ(run(admin.r, "SET SESSION AUTHORIZATION UHI"), 0) << wire_last().error;
        EXPECT_EQ(one(admin.r, "SELECT COUNT(*) FROM SYSDBA.T"), "4");
        ASSERT_EQ(run(admin.r, "SET SESSION AUTHORIZATION SYSDBA"), 0) << wire_last().error;
        EXPECT_EQ(one(admin.r, "SELECT COUNT(*) FROM SYSDBA.T"), "0");
    }

    // A failure of the statement, which runs as the table's owner, leaves
    // the officer's session as it was.
    EXPECT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T DROP Q"), 5045);
    EXPECT_EQ(::run(sso, "SELECT CURRENT_USER"), "SYSSSO");

    // Without its policy the left-over label column is hidden from a star.
    ASSERT_EQ(run(sso, "ALTER TABLE POLICY SYSDBA.T DROP P"), 0) << wire_last().error;
    EXPECT_EQ(wire_one(lo.r, "SELECT * FROM SYSDBA.T WHERE ID = 3"), "3|hi");
}


// A partitioned table (with an index) and an index-organised table put
// under a policy: their rows move onto new stores with the default label,
// and a user of that label reads every row through each access path.
TEST_F(PolicyE2E, PartitionedAndIndexOrganisedTablesTakeAPolicy) {
    const std::string label = std::to_string(5ll << 48);
    struct Step {
        RDBC** who;
        std::string sql;
    } steps[] = {
        {&sso, "CREATE POLICY PT ADD LEVEL TL AS 5"},
        {&dba, "CREATE USER UPT IDENTIFIED BY '" + std::string(PASS) + "'"},
        {&sso, "ALTER USER POLICY PT ADD UPT LEVEL TL"},
        {&dba, "CREATE TABLE PTAB (ID INT, V INT) PARTITION BY RANGE (ID) PARTITIONS (A VALUES LESS THAN (10), "
               "B VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (V) SUBPARTITIONS 2"},
        {&dba, "CREATE INDEX PTAB_V ON PTAB (V)"},
        {&dba, "CREATE TABLE ITAB (ID INT PRIMARY KEY, V INT) ORGANIZATION INDEX"},
        {&dba, "GRANT SELECT ON PTAB TO UPT"},
        {&dba, "GRANT SELECT ON ITAB TO UPT"},
    };
    for (const Step& st : steps) ASSERT_EQ(run(*st.who, st.sql), 0) << st.sql << " " << wire_last().error;
    for (int i = 0; i < 30; i++)
        for (const char* t : {"PTAB", "ITAB"})
            ASSERT_EQ(run(dba, std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) + ", " +
                                   std::to_string(i % 7) + ")"),
                      0);
    for (const char* t : {"PTAB", "ITAB"})
        ASSERT_EQ(run(sso, std::string("ALTER TABLE POLICY SYSDBA.") + t + " ADD PT COLUMN LAB LABEL 'TL:'"), 0)
            << t << " " << wire_last().error;
    Session u{as("UPT")};
    ASSERT_NE(u.r, nullptr);
    struct Seen {
        std::string sql, rows;
    } seen[] = {
        {"SELECT COUNT(*) || ',' || SUM(ID) || ',' || MIN(LAB) || ',' || MAX(LAB) FROM SYSDBA.PTAB",
         "30,435," + label + "," + label},
        {"SELECT /*+ INDEX(PTAB PTAB_V) */ COUNT(*) FROM SYSDBA.PTAB WHERE V >= 0", "30"},
        {"SELECT COUNT(*) FROM SYSDBA.PTAB PARTITION (A)", "10"},
        {"SELECT COUNT(*) || ',' || SUM(V) || ',' || MIN(LAB) || ',' || MAX(LAB) FROM SYSDBA.ITAB",
         "30,85," + label + "," + label},
        {"SELECT V FROM SYSDBA.ITAB WHERE ID = 20", "6"},
    };
    for (const Seen& s : seen) EXPECT_EQ(one(u.r, s.sql), s.rows) << s.sql << " " << wire_last().error;
    for (const char* t : {"PTAB", "ITAB"}) {
        ASSERT_EQ(run(sso, std::string("ALTER TABLE POLICY SYSDBA.") + t + " DROP PT"), 0) << wire_last().error;
        ASSERT_EQ(run(dba, std::string("DROP TABLE ") + t), 0) << wire_last().error;
    }
}

// Row-level policies: a predicate function's text filters the statements
// its flags name, two policies are AND-ed, and a function that fails, is
// missing or gives anything but one condition fails the query.
TEST_F(PolicyE2E, RowLevelPolicies) {
    auto add = [](RDBC* r, const std::string& args) {
        return run(r, "BEGIN LM_POLICY.ADD_POLICY(" + args + "); END;");
    };
    for (std::string sql : {
             "CREATE TABLE R(ID INT, V INT)",
             "INSERT INTO R VALUES(1, 10), (2, 20), (3, 30), (4, 40)",
             "CREATE FUNCTION P_ID RETURN VARCHAR AS BEGIN RETURN 'ID > 1'; END;",
             "CREATE FUNCTION P_V RETURN VARCHAR AS BEGIN RETURN 'V < 40'; END;",
             "CREATE FUNCTION P_TWO RETURN VARCHAR AS BEGIN RETURN '1=1; DROP TABLE R'; END;",
             "CREATE FUNCTION P_NUM RETURN VARCHAR AS BEGIN RETURN '5'; END;",
             "CREATE FUNCTION P_GONE RETURN VARCHAR AS BEGIN RETURN '1=1'; END;",
             "CREATE TABLE R2(ID INT)",
             "INSERT INTO R2 VALUES(1), (2)",
             "GRANT SELECT, UPDATE, DELETE ON R TO UNONE",
             "CREATE VIEW RV AS SELECT ID FROM R2",
         })
        ASSERT_EQ(run(dba, sql), 0) << sql << wire_last().error;
    // The checks of adding and dropping, in their order.
    Session guest{as("UNONE")};
    ASSERT_NE(guest.r, nullptr);
    struct Case {
        RDBC** who;
        std::string call;
        int code;
    } cases[] = {
        {&dba, "'SYSDBA', 'R', 'RP1', 'SYSDBA', 'P_ID', ''", 21071},
        {&dba, "'SYSDBA', NULL, 'RP1', 'SYSDBA', 'P_ID', 'SELECT'", 21071},
        {&dba, "'NOSCHEMA', 'R', 'RP1', 'SYSDBA', 'P_ID', 'SELECT'", 4002},
        {&dba, "'SYSDBA', 'R', 'RP1', 'NOSCHEMA', 'P_ID', 'SELECT'", 4002},
        {&dba, "'SYSDBA', 'R', 'R2', 'SYSDBA', 'P_ID', 'SELECT'", 9016},
        {&dba, "'SYSDBA', 'NOPE', 'RP1', 'SYSDBA', 'P_ID', 'SELECT'", 21069},
        {&dba, "'SYSDBA', 'R', 'RP1', 'SYSDBA', 'A.B.C', 'SELECT'", 5043},
        {&dba, "'SYSDBA', 'R', 'RP1', 'SYSDBA', '" + std::string(128, 'F') + "', 'SELECT'", 19077},
        {&guest.r, "'SYSDBA', 'R', 'RP1', 'SYSDBA', 'P_ID', 'SELECT'", 18012},
        {&dba, "'SYSDBA', 'R', 'RP1', 'SYSDBA', 'P_ID', 'SELECT,UPDATE'", 0},
        {&dba, "'SYSDBA', 'R', 'RP2', 'SYSDBA', 'P_V', 'SELECT,DELETE'", 0},
        {&dba, "'SYSDBA', 'R', 'RP3', 'SYSDBA', 'PK.P_ID', 'select,update'", 0},
        {&dba, "'SYSDBA', 'RV', 'RPV', 'SYSDBA', 'P_ID', 'SELECT'", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(add(*c.who, c.call), c.code) << c.call << " " << wire_last().error;
    // The flags as stored; lower case names no statement; a name with a
    // dot splits into package and function.
    EXPECT_EQ(one(dba, "SELECT SEL || INS || UPD || DEL || IDX FROM SYS_VPD_POLICIES WHERE POLICY_NAME = 'RP1'"),
              "YESNOYESNONO");
    EXPECT_EQ(one(dba, "SELECT SEL || INS || UPD || DEL || IDX || \"PACKAGE\" || \"FUNCTION\" FROM SYS_VPD_POLICIES WHERE "
                       "POLICY_NAME = 'RP3'"),
              "NONONONONOPKP_ID");
    EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R', 'RP3'); END;"), 0) << wire_last().error;

    // SELECT sees rows both policies pass; UPDATE only RP1's; DELETE only
    // RP2's; INSERT none.
    EXPECT_EQ(one(guest.r, "SELECT COUNT(*) FROM SYSDBA.R"), "2");
    EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM RV"), "1");
    EXPECT_EQ(run(guest.r, "UPDATE SYSDBA.R SET V = V + 1"), 0) << wire_last().error;
    EXPECT_EQ(run(guest.r, "DELETE FROM SYSDBA.R"), 0) << wire_last().error;
    EXPECT_EQ(run(dba, "INSERT INTO R VALUES(9, 90)"), 0) << wire_last().error;
    // UPDATE touched 2, 3, 4 (ID > 1); DELETE removed 1, 2, 3 (V < 40 after
    // the update: 10, 21, 31); left are 4 (41) and 9.
    EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R', 'RP2'); END;"), 0) << wire_last().error;
    EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R', 'RP1'); END;"), 0) << wire_last().error;
    EXPECT_EQ(wire_rows(dba, "SELECT ID || ':' || V FROM R ORDER BY ID"), (std::vector<std::string>{"4:41", "9:90"}));

    // The safe rules: a guest drops nothing of another's table; a text of
    // two statements, or one that is no condition, fails the query and the
    // table is still there; a dropped function fails it too.
    struct Bad {
        const char* fn;
        int code;
    } bad[] = {{"P_TWO", 19132}, {"P_NUM", 17009}, {"P_GONE", 10049}};
    for (const Bad& b : bad) {
        ASSERT_EQ(add(dba, std::string("'SYSDBA', 'R2', 'RB', 'SYSDBA', '") + b.fn + "', 'SELECT'"), 0)
            << wire_last().error;
        EXPECT_EQ(run(guest.r, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R2', 'RB'); END;"), 18012);
        if (std::string(b.fn) == "P_GONE") {
            ASSERT_EQ(run(dba, "DROP FUNCTION P_GONE"), 0) << wire_last().error;
        }
        EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM R2"), "E" + std::to_string(b.code)) << b.fn;
        EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R2', 'RB'); END;"), 0) << wire_last().error;
        EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM R2"), "2") << b.fn;
    }
    EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R2', 'NOPE'); END;"), 9017);
    // A policy is dropped through the object it guards only.
    ASSERT_EQ(add(dba, "'SYSDBA', 'R', 'RX', 'SYSDBA', 'P_ID', 'SELECT'"), 0) << wire_last().error;
    EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R2', 'RX'); END;"), 9017);
    EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R', 'RX'); END;"), 0) << wire_last().error;
    EXPECT_EQ(run(dba, "BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'R2', NULL); END;"), 21071);

    // Neither a system or temporary table nor a system view takes a
    // policy.
    ASSERT_EQ(run(dba, "CREATE GLOBAL TEMPORARY TABLE RT(ID INT)"), 0) << wire_last().error;
    ASSERT_EQ(run(dba, "CREATE LOCAL TEMPORARY TABLE RL(ID INT)"), 0) << wire_last().error;
    struct Guarded {
        const char* call;
        int code;
    } guarded[] = {
        {"'SYSDBA', 'RT', 'RG', 'SYSDBA', 'P_ID', 'SELECT'", 5194},
        {"'SYSDBA', 'RL', 'RG', 'SYSDBA', 'P_ID', 'SELECT'", 5194},
        {"'SYSDBA', 'SYS_TABLES', 'RG', 'SYSDBA', 'P_ID', 'SELECT'", 5194},
        {"'SYSDBA', 'DBA_SCHEMAS', 'RG', 'SYSDBA', 'P_ID', 'SELECT'", 5195},
    };
    for (const Guarded& g : guarded) EXPECT_EQ(add(dba, g.call), g.code) << g.call << " " << wire_last().error;

    // Dropping the table takes its policies: the name is free and a new
    // table of the same name has none.
    ASSERT_EQ(add(dba, "'SYSDBA', 'R2', 'RD', 'SYSDBA', 'P_ID', 'SELECT'"), 0) << wire_last().error;
    EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM R2"), "1");
    ASSERT_EQ(run(dba, "DROP VIEW RV"), 0) << wire_last().error;
    ASSERT_EQ(run(dba, "DROP TABLE R2"), 0) << wire_last().error;
    EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM SYS_VPD_POLICIES WHERE POLICY_NAME = 'RD'"), "0");
    ASSERT_EQ(run(dba, "CREATE TABLE R2(ID INT)"), 0);
    ASSERT_EQ(run(dba, "INSERT INTO R2 VALUES(1), (2)"), 0);
    EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM R2"), "2");
    EXPECT_EQ(add(dba, "'SYSDBA', 'R2', 'RD', 'SYSDBA', 'P_ID', 'SELECT'"), 0) << wire_last().error;
    // Inside a trigger a policy is neither added nor dropped.
    ASSERT_EQ(run(dba, "CREATE TRIGGER TRP AFTER INSERT ON R FOR EACH ROW BEGIN "
                       "LM_POLICY.DROP_POLICY('SYSDBA', 'R2', 'RD'); END;"),
              0)
        << wire_last().error;
    EXPECT_EQ(run(dba, "INSERT INTO R VALUES(10, 100)"), 11013);
    EXPECT_EQ(one(dba, "SELECT COUNT(*) FROM SYS_VPD_POLICIES WHERE POLICY_NAME = 'RD'"), "1");
}

}  // namespace
