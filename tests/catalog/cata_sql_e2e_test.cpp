// The catalog through SQL over the wire: the database switch (USE db
// [USER=u] PASSWORD='p') checks the credentials (the session's kept login
// digest when the statement has no password) and a refusal leaves the
// session as it was; the rows of SYS_SYSTEM_TABLES.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "links/native.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

// SYSDBA's and GUEST's passwords.
class CataServerTest : public ServerTest {
  protected:
    explicit CataServerTest(const char* prefix) : ServerTest(prefix, "Dba pass 1") {
        set_password("GUEST", "Guest pass 4");
    }
};

class CataE2E : public CataServerTest {
  protected:
    RDBC* dba = nullptr;
    std::string last_error;

    CataE2E() : CataServerTest("e2e_cata_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // The error code of a statement (0: it succeeded).
    int run(const std::string& sql) {
        DBLkResult* res = dl_direct_execute(dba, sql.c_str());
        last_error = res->err_text ? res->err_text : "";
        if (res->ok) return 0;
        if (strncmp(last_error.c_str(), "[E", 2)) return -1;
        return atoi(last_error.c_str() + 2);
    }
};

// Each step runs in order on one session; CHECKPOINT tells who the session
// is now (only SYSDBA may run it: GUEST gets 18012).
TEST_F(CataE2E, SwitchChecksTheCredentialsAndKeepsTheSessionOnRefusal) {
    struct Case {
        const char* sql;
        int code;
        int checkpoint;  // CHECKPOINT's code after the step
    } cases[] = {
        {"USE SYSTEM", 0, 0},                                      // the kept digest of SYSDBA
        {"USE NO_SUCH_DB", 2016, 0},                               // unknown database
        {"USE SYSTEM PASSWORD='wrong'", 18019, 0},                 // refused: still SYSDBA
        {"USE SYSTEM USER=GUEST PASSWORD='wrong'", 18019, 0},      // refused: still SYSDBA
        {"USE SYSTEM USER=GUEST PASSWORD='Guest pass 4'", 0, 18012},
        {"USE SYSTEM", 0, 18012},                                  // GUEST's digest is the session's now
        {"USE SYSTEM PASSWORD='Dba pass 1'", 18019, 18012},        // the session's own name: GUEST
        {"USE SYSTEM USER=SYSDBA PASSWORD='Dba pass 1'", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
        EXPECT_EQ(run("CHECKPOINT"), c.checkpoint) << "after " << c.sql << ": " << last_error;
    }
    // The session still reads after the switches.
    EXPECT_EQ(run("SELECT COUNT(*) FROM SYS_USERS"), 0) << last_error;
}

// One row per system table; only stored tables (ids below 101) have a
// global store.
TEST_F(CataE2E, SystemTablesListEveryDefinition) {
    auto reply = wire_call(dba,
                           "SELECT COUNT(*), COUNT(GSTO_NO), MIN(TABLE_ID), MAX(TABLE_ID), SUM(CASE WHEN TABLE_ID >= 101"
                           " AND GSTO_NO IS NOT NULL THEN 1 ELSE 0 END) FROM SYS_SYSTEM_TABLES");
    ASSERT_EQ(wire_error(reply), "");
    std::string got = wire_rows(reply);
    EXPECT_EQ(got, "119,44,1,179,0;");
}

// Every index row carries its creation time, no earlier than the database's.
TEST_F(CataE2E, IndexRowsKeepTheirCreationTime) {
    ASSERT_EQ(run("CREATE TABLE T (A INT PRIMARY KEY, B INT)"), 0) << last_error;
    ASSERT_EQ(run("CREATE INDEX T_B ON T (B)"), 0) << last_error;
    auto reply = wire_call(dba,
                           "SELECT COUNT(*), COUNT(I.CREATE_TIME), SUM(CASE WHEN I.CREATE_TIME >= D.CREATE_TIME THEN 1"
                           " ELSE 0 END) FROM SYS_INDEXES I, SYS_TABLES T, SYS_DATABASES D WHERE I.TABLE_ID ="
                           " T.TABLE_ID AND T.TABLE_NAME = 'T' AND D.DB_ID = 1");
    ASSERT_EQ(wire_error(reply), "");
    EXPECT_EQ(wire_rows(reply), "2,2,2;");
}

// DROP SCHEMA's refusals, each before anything is dropped: no such schema
// (4002), a user's default schema (4003), a user without the right (18012;
// the first schema made takes the number DUAL has as a table, and once
// everyone could drop it). A DDL statement commits the transaction it finds
// open, so rows the session wrote before it do not keep the table in use.
TEST_F(CataE2E, DropSchemaRefusals) {
    ASSERT_EQ(run("CREATE SCHEMA S1"), 0) << last_error;
    ASSERT_EQ(run("CREATE TABLE S1.T (A INT)"), 0) << last_error;
    ASSERT_EQ(run("INSERT INTO S1.T VALUES (1)"), 0) << last_error;
    RDBC* guest = login_as("GUEST");
    ASSERT_TRUE(guest);
    DBLkResult* r = dl_direct_execute(guest, "DROP SCHEMA S1");
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(std::string(r->err_text ? r->err_text : "").substr(0, 8), "[E18012]");
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"DROP SCHEMA NOSUCH", 4002},
        {"DROP SCHEMA SYSDBA", 4003},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << last_error;
    EXPECT_EQ(run("SELECT COUNT(*) FROM S1.T"), 0) << last_error;
    EXPECT_EQ(run("DROP SCHEMA S1"), 0) << last_error;
}

// Session counts follow a switch to another user: the session's count moves
// from its previous login to the new one, and its release gives back the
// new one's (session_per_user 2 for every account).
class CataQuotaE2E : public CataServerTest {
  protected:
    CataQuotaE2E() : CataServerTest("e2e_cataq_") {}
};

TEST_F(CataQuotaE2E, ASwitchMovesTheSessionCount) {
    // Room for the refused logins before the address itself is refused.
    start("session_per_user = 2;\r\nconn_fail_cnt = 100;\r\n");
    RDBC* a = login();
    RDBC* b = login();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(login(), nullptr);  // the third SYSDBA session
    DBLkResult* res = dl_direct_execute(a, "USE SYSTEM USER=GUEST PASSWORD='Guest pass 4'");
    ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
    RDBC* c = login();  // a counts as GUEST now
    EXPECT_NE(c, nullptr);
    RDBC* g = login_as("GUEST");
    EXPECT_NE(g, nullptr);
    EXPECT_EQ(login_as("GUEST"), nullptr);  // GUEST: a and g
    logout(a);
    // The server notices the closed connection on its own time: bounded
    // retries until GUEST has a free count again.
    RDBC* g2 = nullptr;
    for (int i = 0; i < 50 && !g2; i++) {
        usleep(200 * 1000);
        g2 = login_as("GUEST");
    }
    EXPECT_NE(g2, nullptr);
    EXPECT_EQ(login(), nullptr);  // SYSDBA still holds b and c
}

}  // namespace
