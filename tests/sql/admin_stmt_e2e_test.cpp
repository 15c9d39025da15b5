// Administration statements through the client library, the cases the
// other administration tests leave: who may hand out the officer roles,
// user limits, object audit classes, a new database's administrator and a
// database dropped under an open session. One server for the program; each
// test makes its own principals and objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

const char* const accounts[] = {"SYSDBA", "SYSSSO", "SYSAUDITOR"};
const char* const passwords[] = {"Dba pass 1", "Sso pass 2", "Aud pass 3"};

class AdminStmtE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    AdminStmtE2E() : ServerTest("e2e_admin_stmt_") {
        for (int i = 0; i < 3; i++) set_password(accounts[i], passwords[i]);
        share_server();
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("enable_audit = true;\r\n"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    int run(const std::string& sql, RDBC* r = nullptr) { return wire_run(r ? r : dba, sql); }
    std::string one(const std::string& sql, RDBC* r = nullptr) { return wire_one(r ? r : dba, sql); }
    RDBC* in_db(const char* db, const char* user, const char* password) {
        return dl_login("127.0.0.1", (short)srv.port, db, user, password, "UTF8", nullptr, nullptr, 0, true, true);
    }
};

TEST_F(AdminStmtE2E, OfficerRolesComeFromTheirOfficers) {
    RDBC* sso = login_as("SYSSSO");
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_TRUE(sso && aud);
    const char* pw = " IDENTIFIED BY 'abcdefg1'";
    struct Case {
        RDBC* who;
        std::string sql;
        int code;
    } cases[] = {
        // The role list is checked before the right to create users.
        {sso, std::string("CREATE USER RM1") + pw + " DEFAULT ROLE DB_ADMIN", 18055},
        {dba, std::string("CREATE USER RM1") + pw + " DEFAULT ROLE DB_POLICY_OPER", 18051},
        {dba, std::string("CREATE USER RM1") + pw + " DEFAULT ROLE DB_ADMIN, DB_AUDIT_OPER", 18052},
        {dba, std::string("CREATE USER RM1") + pw + " DEFAULT ROLE DB_POLICY_ADMIN", 18036},
        {dba, std::string("CREATE USER RM1") + pw + " DEFAULT ROLE DB_ADMIN", 0},
        {dba, std::string("CREATE USER RM2") + pw, 0},
        // The security officer adds to DB_POLICY_OPER without the ALTER ROLE
        // right; the administrator may not.
        {dba, "GRANT ROLE DB_POLICY_OPER TO RM2", 18051},
        {sso, "GRANT ROLE DB_POLICY_OPER TO RM2", 0},
        {aud, "GRANT ROLE DB_AUDIT_OPER TO RM2", 18054},  // already an officer
        {dba, "GRANT ROLE DB_ADMIN TO RM2", 18054},
        {sso, "GRANT ROLE DB_ADMIN TO RM2", 18055},
        {sso, "REVOKE ROLE DB_POLICY_OPER FROM RM2", 0},
        {aud, "GRANT ROLE DB_AUDIT_OPER TO RM2", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql, c.who), c.code) << c.sql << ": " << wire_last().error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_ROLE_MEMBERS WHERE USER_ID = (SELECT USER_ID FROM SYS_USERS "
                  "WHERE USER_NAME = 'RM2')"),
              "1");
    // An audit operator is dropped only once the auditor took the role back.
    EXPECT_EQ(run("DROP USER RM2"), 18014);
    EXPECT_EQ(run("REVOKE ROLE DB_AUDIT_OPER FROM RM2", aud), 0) << wire_last().error;
    logout(sso);
    logout(aud);
    EXPECT_EQ(run("DROP USER RM1"), 0) << wire_last().error;
    EXPECT_EQ(run("DROP USER RM2"), 0) << wire_last().error;
}

TEST_F(AdminStmtE2E, LimitsAndValidity) {
    // A tablespace quota is not a limit of its own; the last CURSOR stands.
    ASSERT_EQ(run("CREATE USER LM1 IDENTIFIED BY 'abcdefg1' QUOTA 5 ON CURSOR QUOTA 10 M ON TABLESPACE "
                  "QUOTA 7 ON CURSOR"),
              0)
        << wire_last().error;
    EXPECT_EQ(one("SELECT CURSOR_QUOTA FROM SYS_USERS WHERE USER_NAME = 'LM1'"), "7");
    EXPECT_EQ(run("CREATE USER LM2 IDENTIFIED BY 'abcdefg1' VALID UNTIL 'not a time'"), 19138);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_USERS WHERE USER_NAME = 'LM2'"), "0");
    EXPECT_EQ(run("DROP USER LM1"), 0) << wire_last().error;
}

TEST_F(AdminStmtE2E, ObjectAuditClasses) {
    ASSERT_EQ(run("CREATE TABLE AU1 (A INT)"), 0) << wire_last().error;
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    ASSERT_EQ(run("AUDIT ALL ON SYSDBA.AU1", aud), 0) << wire_last().error;
    // Classes 16 to 19 (INSERT, UPDATE, DELETE, SELECT), either outcome.
    EXPECT_EQ(one("SELECT AUDIT_MASK FROM SYS_AUDIT_DEFS WHERE OBJ_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE "
                  "TABLE_NAME = 'AU1')"),
              std::to_string(0xFFll << 32));
    EXPECT_EQ(run("AUDIT EXECUTE ON SYSDBA.AU1", aud), 18049);
    EXPECT_EQ(run("NOAUDIT USER BY SYSAUDITOR", aud), 18012);
    EXPECT_EQ(run("NOAUDIT ALL ON SYSDBA.AU1", aud), 0) << wire_last().error;
    logout(aud);
    EXPECT_EQ(run("DROP TABLE AU1"), 0);
}

TEST_F(AdminStmtE2E, NewDatabaseAdministratorAndDropUnderASession) {
    ASSERT_EQ(run("CREATE DATABASE NDB1"), 0) << wire_last().error;
    // The new database's administrator has the password of the setting.
    RDBC* own = in_db("NDB1", "SYSDBA", passwords[0]);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(one("SELECT CURRENT_DATABASE", own), "NDB1");
    ASSERT_EQ(run("CREATE TABLE NT (A INT)", own), 0) << wire_last().error;
    RDBC* moved = connect();
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(run("USE NDB1", moved), 0) << wire_last().error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM NT", moved), "0");
    // DROP DATABASE closes the database's sessions first.
    EXPECT_EQ(run("DROP DATABASE NDB1"), 0) << wire_last().error;
    for (RDBC* r : {own, moved}) {
        bool ended = false;
        try {
            ended = run("SELECT 1", r) != 0;
        } catch (...) {
            ended = true;
        }
        EXPECT_TRUE(ended);
        dl_close(r);
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = 'NDB1'"), "0");
    EXPECT_EQ(in_db("NDB1", "SYSDBA", passwords[0]), nullptr);
}

}  // namespace
