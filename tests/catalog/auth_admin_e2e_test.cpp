// Users, roles, grants and the audit trail through the client library
// against the real executable: CREATE, ALTER and DROP USER and ROLE under
// the password policy, GRANT and REVOKE taking effect for sessions already
// logged in, DROP TABLE taking the table's grants along, and the rows the
// audit trail receives for statements and logins.
#include <gtest/gtest.h>


#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "links/native.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"
#include "tests/support/wire_rows.h"

namespace {

const char* const accounts[] = {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"};
const char* const passwords[] = {"Dba pass 1", "Sso pass 2", "Aud pass 3", "Guest pass 4"};

class AuthAdminE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    AuthAdminE2E() : ServerTest("e2e_auth_admin_") {
        for (int i = 0; i < 4; i++) set_password(accounts[i], passwords[i]);
    }
    void boot(const std::string& ini = "") {
        ASSERT_NO_FATAL_FAILURE(start("conn_fail_cnt = 100;\r\n" + ini));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    int run(const std::string& sql, RDBC* r = nullptr);
    std::string one(const std::string& sql, RDBC* r = nullptr) { return wire_one(r ? r : dba, sql); }
    std::vector<std::string> rows(const std::string& sql, RDBC* r = nullptr) { return wire_rows(r ? r : dba, sql); }
    // A session of the user, closed by the caller (null when refused).
    RDBC* as(const char* user, const char* password) {
        return dl_login("127.0.0.1", (short)srv.port, "SYSTEM", user, password, "UTF8", nullptr, nullptr, 0, true, true);
    }
    bool can_login(const char* user, const char* password) {
        RDBC* r = as(user, password);
        if (r) dl_close(r);
        return r != nullptr;
    }
};

// The trace lines of the server that name a category (for failure messages).
std::string trace_lines(const std::string& root, const char* what) {
    std::string out;
    FILE* f = popen(("grep -rah '" + std::string(what) + "' " + root + "/LMLOG 2>/dev/null | tail -20").c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    return out;
}

// A session of another user, closed at the end of its scope.
struct Session {
    RDBC* r;
    static int live;  // Sessions not yet closed
    explicit Session(RDBC* c) : r(c) { live += r != nullptr; }
    ~Session() {
        if (r) dl_close(r);
        live -= r != nullptr;
    }
};
int Session::live = 0;

// A DROP USER with no Session of the test open waits out the moment the
// server takes to see a closed session (wire_run_after_close); with one open,
// the first answer stands (the open session must keep the user).
int AuthAdminE2E::run(const std::string& sql, RDBC* r) {
    if (!r && Session::live == 0 && sql.rfind("DROP USER", 0) == 0) return wire_run_after_close(dba, sql);
    return wire_run(r ? r : dba, sql);
}

TEST_F(AuthAdminE2E, UsersAreCreatedCheckedAlteredAndDropped) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // The checks of CREATE USER, in their order.
    struct Case {
        std::string sql;
        int code;
    } cases[] = {
        {"CREATE USER U0", 18037},                                    // no password, before any right check
        {"CREATE USER U1 IDENTIFIED BY 'abcdefgh'", 18069},           // one class only
        {"CREATE USER U1 IDENTIFIED BY '" + std::string(128, 'a') + "1'", 18059},
        {"CREATE USER SYSDBA IDENTIFIED BY 'abcdefg1'", 4001},  // its schema's name first
        {"CREATE USER PUBLIC IDENTIFIED BY 'abcdefg1'", 18002},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' DEFAULT ROLE NOSUCH", 18004},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' '10.0.0.1,xy'", 18058},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' '1.1.1.1,1.1.1.2,1.1.1.3,1.1.1.4,1.1.1.5'", 18058},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' '10.0.1.0-10.0.0.255'", 18058},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' DEFAULT ROLE DB_ADMIN, DB_ADMIN", 18054},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' DEFAULT ROLE DB_AUDIT_OPER", 18052},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' DEFAULT ROLE DB_POLICY_ADMIN", 18036},
        {"CREATE USER U1 IDENTIFIED BY 'abcdefg1' VALID UNTIL 'not a time'", 19138},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << " " << wire_last().error;
    // 128 bytes is too long; the case above is 129.
    EXPECT_EQ(run("CREATE USER U1 IDENTIFIED BY '" + std::string(120, 'a') + "1234567!'"), 18059);

    ASSERT_EQ(run("CREATE USER U1 IDENTIFIED BY 'abcdefg1' '10.0.0.1,127.0.0.1,'"), 0) << wire_last().error;
    EXPECT_EQ(one("SELECT USER_ID || ',' || PRIORITY FROM SYS_USERS WHERE USER_NAME = 'U1'"), "102,3");
    EXPECT_EQ(one("SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'U1'"), "102");
    EXPECT_TRUE(can_login("U1", "abcdefg1"));
    EXPECT_FALSE(can_login("U1", "abcdefg2"));

    // ALTER USER.
    EXPECT_EQ(run("ALTER USER NOSUCH IDENTIFIED BY 'abcdefg2'"), 18003);
    EXPECT_EQ(run("ALTER USER U1 IDENTIFIED BY 'abcdefg1'"), 18005);
    EXPECT_EQ(run("ALTER USER SYSSSO ACCOUNT LOCK"), 21095);
    EXPECT_EQ(run("ALTER USER SYSAUDITOR RENAME TO X1"), 21095);
    EXPECT_EQ(run("ALTER USER U1 '10.0.0.1,xy'"), 18058);
    ASSERT_EQ(run("ALTER USER U1 PASSWORD EXPIRE"), 0) << wire_last().error;
    EXPECT_FALSE(can_login("U1", "abcdefg1"));
    ASSERT_EQ(run("ALTER USER U1 IDENTIFIED BY 'abcdefg2'"), 0) << wire_last().error;
    EXPECT_EQ(one("SELECT EXPIRED FROM SYS_USERS WHERE USER_NAME = 'U1'"), "0");
    EXPECT_FALSE(can_login("U1", "abcdefg1"));
    EXPECT_TRUE(can_login("U1", "abcdefg2"));
    ASSERT_EQ(run("ALTER USER U1 ACCOUNT LOCK"), 0);
    EXPECT_FALSE(can_login("U1", "abcdefg2"));
    ASSERT_EQ(run("ALTER USER U1 ACCOUNT UNLOCK"), 0);
    EXPECT_TRUE(can_login("U1", "abcdefg2"));

    // A user may change his own password only.
    {
        Session u{as("U1", "abcdefg2")};
        ASSERT_NE(u.r, nullptr);
        EXPECT_EQ(run("ALTER USER U1 ACCOUNT LOCK", u.r), 18012);
        EXPECT_EQ(run("ALTER USER U1 QUOTA 5 ON CURSOR", u.r), 18012);
        EXPECT_EQ(run("ALTER USER U1 IDENTIFIED BY 'abcdefg3'", u.r), 0) << wire_last().error;
        EXPECT_EQ(run("DROP USER U1", u.r), 18012);
        EXPECT_EQ(run("ALTER USER GUEST IDENTIFIED BY 'abcdefg3'", u.r), 18012);
        // Open sessions keep the user.
        EXPECT_EQ(run("DROP USER U1"), 1019);
    }
    EXPECT_TRUE(can_login("U1", "abcdefg3"));

    // DROP USER.
    EXPECT_EQ(run("DROP USER SYSDBA"), 18006);  // the session's own user first
    EXPECT_EQ(run("DROP USER SYSSSO"), 18013);
    EXPECT_EQ(run("DROP USER SYSAUDITOR"), 18014);
    EXPECT_EQ(run("DROP USER NOSUCH"), 18003);
    // Another administrator may not drop the database's owner. A dropped
    // user's private links go with it; its public links and others' stay.
    ASSERT_EQ(run("CREATE USER U4 IDENTIFIED BY 'abcdefg1'"), 0);
    ASSERT_EQ(run("GRANT ROLE DB_ADMIN TO U4"), 0) << wire_last().error;
    const std::string to = " CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY 'p'";
    ASSERT_EQ(run("CREATE DATABASE LINK DL1" + to), 0) << wire_last().error;
    {
        Session u{as("U4", "abcdefg1")};
        ASSERT_NE(u.r, nullptr);
        EXPECT_EQ(run("DROP USER SYSDBA", u.r), 19061);
        ASSERT_EQ(run("CREATE DATABASE LINK UL1" + to, u.r), 0) << wire_last().error;
        ASSERT_EQ(run("CREATE PUBLIC DATABASE LINK UP1" + to, u.r), 0) << wire_last().error;
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_DBLINKS WHERE OWNER_ID = (SELECT USER_ID FROM SYS_USERS WHERE "
                  "USER_NAME = 'U4')"),
              "1");
    ASSERT_EQ(run("DROP USER U4"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT DBLK_NAME FROM SYS_DBLINKS ORDER BY 1"), (std::vector<std::string>{"DL1", "UP1"}));
    // RENAME moves the login and the own schema; SET LOGIN adds a second login name.
    ASSERT_EQ(run("CREATE USER U2X IDENTIFIED BY 'abcdefg1'"), 0);
    ASSERT_EQ(run("ALTER USER U2X RENAME TO U2"), 0) << wire_last().error;
    EXPECT_FALSE(can_login("U2X", "abcdefg1"));
    EXPECT_TRUE(can_login("U2", "abcdefg1"));
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'U2'"), "1");
    EXPECT_EQ(run("ALTER USER U2 RENAME TO SYSSSO"), 4001);
    ASSERT_EQ(run("ALTER USER U2 SET LOGIN U2LOGIN"), 0) << wire_last().error;
    EXPECT_TRUE(can_login("U2LOGIN", "abcdefg1"));
    ASSERT_EQ(run("CREATE TABLE U1.T1 (A INT)"), 0) << wire_last().error;
    ASSERT_EQ(run("GRANT SELECT ON U1.T1 TO U2"), 0) << wire_last().error;
    ASSERT_EQ(run("CREATE VIEW U2.V1 AS SELECT A FROM U1.T1"), 0) << wire_last().error;
    // A grant U1 passes on survives U1 as a grant of SYSDBA.
    ASSERT_EQ(run("CREATE USER U3 IDENTIFIED BY 'abcdefg1'"), 0);
    ASSERT_EQ(run("CREATE TABLE T9 (A INT)"), 0);
    ASSERT_EQ(run("GRANT SELECT ON T9 TO U1 WITH GRANT OPTION"), 0);
    {
        Session u{as("U1", "abcdefg3")};
        ASSERT_NE(u.r, nullptr);
        ASSERT_EQ(run("GRANT SELECT ON SYSDBA.T9 TO U3", u.r), 0) << wire_last().error;
    }
    EXPECT_EQ(run("DROP USER U1"), 9004);
    ASSERT_EQ(run("DROP USER U2 CASCADE"), 0) << wire_last().error;
    ASSERT_EQ(run("DROP USER U1 CASCADE"), 0) << wire_last().error;
    EXPECT_FALSE(can_login("U1", "abcdefg3"));
    EXPECT_EQ(one("SELECT GRANTOR_ID || ',' || ORG_GRANTOR_ID FROM SYS_ACLS WHERE GRANTEE_ID = (SELECT USER_ID FROM "
                  "SYS_USERS WHERE USER_NAME = 'U3')"),
              "1,1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'U1'"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_USERS WHERE USER_NAME IN ('U1', 'U2')"), "0");
    EXPECT_EQ(run("DROP USER GUEST"), 0) << wire_last().error;
    // PRIORITY: 0 (none given) is stored as 3, 1 to 3 as given, above 3 as 3.
    const struct {
        const char* priority;
        const char* stored;
    } priorities[] = {{"0", "3"}, {"2", "2"}, {"9", "3"}};
    for (const auto& p : priorities) {
        ASSERT_EQ(run(std::string("CREATE USER UP PRIORITY ") + p.priority + " IDENTIFIED BY 'abcdefg1'"), 0)
            << wire_last().error;
        EXPECT_EQ(one("SELECT PRIORITY FROM SYS_USERS WHERE USER_NAME = 'UP'"), p.stored) << p.priority;
        ASSERT_EQ(run("DROP USER UP"), 0) << wire_last().error;
    }
}

// The stored password form (a salted PBKDF2 verifier, or an older
// installation's digest) is read by the catalog code alone: a statement
// that names it reads NULL, SYSDBA's included, and a star leaves it out;
// logins and the same-password check of ALTER USER still read it.
TEST_F(AuthAdminE2E, StoredPasswordsAreReadByTheCatalogAlone) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run("CREATE USER PV IDENTIFIED BY 'Pass_word1'"), 0);
    const struct {
        const char* sql;
        const char* want;
    } reads[] = {
        {"SELECT PASSWORD FROM SYS_USERS WHERE USER_NAME = 'PV'", "-"},
        {"SELECT U.PASSWORD FROM SYS_USERS U JOIN SYS_USERS V ON V.USER_ID = U.USER_ID WHERE U.USER_NAME = 'PV'",
         "-"},
        {"SELECT COUNT(*) FROM SYS_USERS WHERE PASSWORD IS NOT NULL", "0"},
    };
    for (const auto& q : reads) EXPECT_EQ(one(q.sql), q.want) << q.sql;
    // A star reads every column but that one.
    DBLkResult* res = dl_direct_execute(dba, "SELECT * FROM SYS_USERS WHERE USER_NAME = 'PV'");
    ASSERT_TRUE(res->ok);
    for (int i = 0; i < dl_get_col_num(res); i++) {
        const char* name = dl_get_col_name(res, i);
        EXPECT_STRNE(name ? name : "", "PASSWORD");
    }
    while (dl_next_record(res)) {
    }
    EXPECT_EQ(one("SELECT PASSWORD FROM DBA_USERS WHERE USER_NAME = 'PV'"), "******");
    EXPECT_TRUE(can_login("PV", "Pass_word1"));
    EXPECT_FALSE(can_login("PV", "Pass_word2"));
    EXPECT_EQ(run("ALTER USER PV IDENTIFIED BY 'Pass_word1'"), 18005) << "the same password is refused";
    EXPECT_EQ(run("DROP USER PV"), 0);
}

TEST_F(AuthAdminE2E, PasswordPolicyModes) {
    std::string dict = std::string("\xEF\xBB\xBF") + "dragon\r\n" + std::string(200, 'q') + "\r\n\r\nmonkey\n";
    ASSERT_NO_FATAL_FAILURE(make("pass_mode = 4;\r\nmin_pass_len = 9;\r\nmin_pass_mixed_case = 1;\r\n"
                                 "min_pass_number = 1;\r\nmin_pass_special_char = 1;\r\nconn_fail_cnt = 100;\r\n"));
    write_file(srv.root + "/BIN/weak_pass_dictionary.txt", dict);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    struct Case {
        const char* user;
        std::string password;
        int code;
    } cases[] = {
        {"PA", "Ab1!xyzwv", 0},
        {"PUZ", "Xx1!puzZ9", 18067},   // holds the user name in another case
        {"PUY", "Xx1!yUpZ9", 18067},   // and written backwards
        {"PB", "Xx1!DRAGONz", 18066},  // a dictionary word (after a byte-order mark, CR LF)
        {"PC", "Xx1!MonKeyz", 18066},
        {"PD", "Xx1!" + std::string(124, 'q'), 18059},  // 128 bytes
        {"PE", "abcdefgh1!", 18069},   // no upper-case letter
        {"PF", "ABCDEFGH1!", 18069},   // no lower-case letter
        {"PG", "Abcdefghi!", 18069},   // no digit
        {"PH", "Abcdefgh1", 18069},    // no special
        {"PI", "Ab1!xyzw", 18069},     // 8 bytes
        {"PJ", "Ab1!" + std::string(123, 'q'), 0},  // 127 bytes; the long dictionary line is skipped
    };
    for (const Case& c : cases) {
        std::string sql = std::string("CREATE USER ") + c.user + " IDENTIFIED BY '" + c.password + "'";
        EXPECT_EQ(run(sql), c.code) << c.user << " " << wire_last().error;
        if (c.code == 0) {
            EXPECT_TRUE(can_login(c.user, c.password.c_str())) << c.user;
        }
    }
    // An unreadable dictionary refuses the password.
    ASSERT_EQ(remove((srv.root + "/BIN/weak_pass_dictionary.txt").c_str()), 0);
    EXPECT_EQ(run("CREATE USER Q1 IDENTIFIED BY 'Ab1!xyzwv'"), 18065);
}

TEST_F(AuthAdminE2E, PasswordPolicyClasses) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // Modes 1 to 3 ask for that many classes (letters of both cases are one
    // class, every byte of a multi-byte character is special), at least
    // min_pass_len (8) bytes, and not all bytes equal. The mode is changed
    // on the running server: each check reads it anew.
    struct Case {
        int mode;
        const char* password;
        int code;
    } cases[] = {
        {1, "abcdefgh", 0},  // one class is enough
        {1, "11111111", 18069},  // all bytes equal
        {1, "abcdefg", 18069},   // 7 bytes
        {2, "abcdefgh", 18069},  // one class
        {2, "abcdefg1", 0},
        {2, "11111111", 18069},
        {2, "abc1234", 18069},
        {2, "12345678!", 0},
        {3, "abcdefg1", 18069},   // two classes
        {3, "ABCdef1!", 0},
        {3, "abcdefgh1", 18069},  // no special
        {3, "\xe4\xb8\xad" "abc12", 0},  // the 3 bytes of a Chinese character are special
    };
    int n = 0, mode = 2;
    for (const Case& c : cases) {
        if (c.mode != mode) {
            ASSERT_EQ(run("SET pass_mode TO " + std::to_string(c.mode)), 0) << wire_last().error;
            mode = c.mode;
        }
        std::string user = "C" + std::to_string(n++);
        EXPECT_EQ(run("CREATE USER " + user + " IDENTIFIED BY '" + c.password + "'"), c.code)
            << c.mode << " " << c.password;
        if (c.code == 0) {
            EXPECT_TRUE(can_login(user.c_str(), c.password)) << c.password;
        }
    }
}

TEST_F(AuthAdminE2E, RolesAndGrantsTakeEffectForOpenSessions) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run("CREATE TABLE T1 (A INT)"), 0);
    ASSERT_EQ(run("INSERT INTO T1 VALUES (7)"), 0);
    ASSERT_EQ(run("CREATE USER U1 IDENTIFIED BY 'abcdefg1'"), 0);
    // RENAME moves the login and the own schema; SET LOGIN adds a second login name.
    ASSERT_EQ(run("CREATE USER U2X IDENTIFIED BY 'abcdefg1'"), 0);
    ASSERT_EQ(run("ALTER USER U2X RENAME TO U2"), 0) << wire_last().error;
    EXPECT_FALSE(can_login("U2X", "abcdefg1"));
    EXPECT_TRUE(can_login("U2", "abcdefg1"));
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'U2'"), "1");
    EXPECT_EQ(run("ALTER USER U2 RENAME TO SYSSSO"), 4001);
    ASSERT_EQ(run("ALTER USER U2 SET LOGIN U2LOGIN"), 0) << wire_last().error;
    EXPECT_TRUE(can_login("U2LOGIN", "abcdefg1"));
    Session u1{as("U1", "abcdefg1")}, u2{as("U2", "abcdefg1")};
    ASSERT_NE(u1.r, nullptr);
    ASSERT_NE(u2.r, nullptr);
    EXPECT_EQ(run("SELECT A FROM SYSDBA.T1", u1.r), 18012);

    struct Case {
        const char* sql;
        int code;
    } role_cases[] = {
        {"CREATE ROLE R1", 0},
        {"CREATE ROLE R1", 18018},
        {"CREATE ROLE U1", 18002},
        {"CREATE ROLE R2 INIT USER NOSUCH", 18003},
        {"CREATE ROLE R2", 0},
        {"GRANT ROLE R1 TO NOSUCH", 18003},
        {"GRANT ROLE NOSUCH TO U1", 18004},
        {"GRANT ROLE R1 TO R2", 0},
        {"GRANT ROLE R2 TO R1", 18017},
        {"GRANT ROLE R1 TO R1", 18017},
        {"GRANT ROLE R1 TO U1", 0},
        {"GRANT ROLE R1 TO U2, U1", 18008},
        {"REVOKE ROLE R1 FROM U2", 18007},
        {"GRANT ROLE R1 TO SYSDBA", 18039},
        {"GRANT ROLE R1 TO GUEST", 18035},
        {"DROP ROLE DB_ADMIN", 18016},
        {"GRANT SELECT ON T1 TO DB_ADMIN", 18041},
        {"GRANT SELECT ON T1 TO SYSDBA", 18039},
        {"GRANT ALL ON T1 TO U2 WITH GRANT OPTION", 0},
        {"GRANT SELECT ON T1 TO U1 WITH GRANT OPTION", 0},
    };
    for (const Case& c : role_cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << " " << wire_last().error;
    EXPECT_EQ(one("SELECT AUTHORITY FROM SYS_ACLS WHERE GRANTEE_ID = (SELECT USER_ID FROM SYS_USERS WHERE "
                  "USER_NAME = 'U2')"),
              "2015");
    // The open session sees the grant at its next statement.
    EXPECT_EQ(one("SELECT A FROM SYSDBA.T1", u1.r), "7");
    // Grant options: a holder passes on without the option; the row records
    // the owner as the originating grantor.
    ASSERT_EQ(run("CREATE USER U3 IDENTIFIED BY 'abcdefg1'"), 0);
    EXPECT_EQ(run("GRANT SELECT ON SYSDBA.T1 TO U3 WITH GRANT OPTION", u1.r), 9001);
    EXPECT_EQ(run("GRANT INSERT ON SYSDBA.T1 TO U3", u1.r), 18012);
    EXPECT_EQ(run("GRANT SELECT ON SYSDBA.T1 TO U3", u1.r), 0) << wire_last().error;
    EXPECT_EQ(run("GRANT SELECT ON SYSDBA.T1 TO U3", u1.r), 0);  // a repeat writes nothing
    EXPECT_EQ(one("SELECT COUNT(*) || ',' || MAX(ORG_GRANTOR_ID) FROM SYS_ACLS WHERE GRANTEE_ID = "
                  "(SELECT USER_ID FROM SYS_USERS WHERE USER_NAME = 'U3')"),
              "1,1");
    EXPECT_EQ(run("GRANT SELECT ON SYSDBA.T1 TO U3 WITH GRANT OPTION", u2.r), 9001);
    // Type checks.
    ASSERT_EQ(run("CREATE SEQUENCE S0"), 0);
    ASSERT_EQ(run("CREATE VIEW V1 AS SELECT A FROM T1"), 0);
    EXPECT_EQ(run("GRANT DELETE ON S0 TO U3"), 9020);
    EXPECT_EQ(run("GRANT REFERENCES ON V1 TO U3"), 9020);
    EXPECT_EQ(run("GRANT SELECT(A) ON V1 TO U3"), 0) << wire_last().error;
    EXPECT_EQ(one("SELECT OBJECT_TYPE FROM SYS_ACLS WHERE OBJECT_TYPE = 28"), "28");
    EXPECT_EQ(run("GRANT SELECT(NOSUCH) ON T1 TO U3"), 16024);
    EXPECT_EQ(run("GRANT SSO TO U3"), 18042);
    EXPECT_EQ(run("GRANT SELECT ON T1 TO PUBLIC"), 0) << wire_last().error;
    EXPECT_EQ(run("REVOKE SELECT ON T1 FROM PUBLIC"), 0) << wire_last().error;
    // Separation of duties: SYSSSO cannot give SSO to an administrator.
    {
        Session sso{as("SYSSSO", passwords[1])};
        ASSERT_NE(sso.r, nullptr);
        ASSERT_EQ(run("GRANT ROLE DB_ADMIN TO U2"), 0) << wire_last().error;
        EXPECT_EQ(run("GRANT SSO TO U2", sso.r), 18053);
        EXPECT_EQ(run("GRANT SSO, CREATE TABLE TO U3", sso.r), 18012);
        EXPECT_EQ(run("GRANT SSO TO U3", sso.r), 0) << wire_last().error;
    }
    // A statement failing at its third grantee leaves none.
    EXPECT_EQ(run("GRANT UPDATE ON T1 TO U1, U3, NOSUCH"), 18038);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_ACLS WHERE AUTHORITY = 2 AND OBJECT_TYPE = 5"), "0");

    // REVOKE CASCADE takes the onward grant; the open sessions lose access.
    EXPECT_EQ(run("REVOKE SELECT ON T1 FROM U1 CASCADE"), 0) << wire_last().error;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_ACLS WHERE GRANTEE_ID = (SELECT USER_ID FROM SYS_USERS WHERE "
                  "USER_NAME = 'U3') AND OBJECT_TYPE = 5"),
              "0");
    EXPECT_EQ(run("SELECT A FROM SYSDBA.T1", u1.r), 18012);
    // Through nested roles (R2 is a member of R1), and after the role goes.
    ASSERT_EQ(run("REVOKE ROLE R1 FROM U1"), 0) << wire_last().error;
    ASSERT_EQ(run("GRANT SELECT ON T1 TO R1"), 0);
    EXPECT_EQ(run("SELECT A FROM SYSDBA.T1", u1.r), 18012);
    ASSERT_EQ(run("GRANT ROLE R2 TO U1"), 0);
    EXPECT_EQ(one("SELECT A FROM SYSDBA.T1", u1.r), "7");
    ASSERT_EQ(run("DROP ROLE R2"), 0) << wire_last().error;
    EXPECT_EQ(run("SELECT A FROM SYSDBA.T1", u1.r), 18012);
    EXPECT_EQ(run("DROP ROLE PUBLIC"), 0) << wire_last().error;

    // DROP TABLE takes its grants (columns included) with it.
    ASSERT_EQ(run("CREATE TABLE T2 (A INT, B INT)"), 0);
    ASSERT_EQ(run("GRANT SELECT ON T2 TO U1"), 0);
    ASSERT_EQ(run("GRANT UPDATE(B) ON T2 TO U1"), 0) << wire_last().error;
    std::string id = one("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T2'");
    ASSERT_FALSE(id.empty() || id[0] == 'E') << id;
    std::string acls = "SELECT COUNT(*) FROM SYS_ACLS WHERE (OBJECT_ID = " + id + " AND OBJECT_TYPE = 5) OR (OBJECT_ID = " +
                       std::to_string(std::stoi(id) * 1024 + 1) + " AND OBJECT_TYPE = 6)";
    EXPECT_EQ(one(acls), "2");
    ASSERT_EQ(run("DROP TABLE T2"), 0);
    EXPECT_EQ(one(acls), "0");
    ASSERT_EQ(run("CREATE SEQUENCE S1"), 0);
    ASSERT_EQ(run("GRANT SELECT ON S1 TO U1"), 0) << wire_last().error;
    ASSERT_EQ(run("DROP SEQUENCE S1"), 0);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_ACLS WHERE OBJECT_TYPE = 8"), "0");
}

TEST_F(AuthAdminE2E, AuditTrailRows) {
    ASSERT_NO_FATAL_FAILURE(boot("enable_audit = true;\r\n"));
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    EXPECT_EQ(run("AUDIT SELECT TABLE", dba), 18012);  // the auditor's right
    ASSERT_EQ(run("AUDIT USER, TABLE, SELECT TABLE WHENEVER SUCCESSFUL", aud), 0) << wire_last().error;
    ASSERT_EQ(run("AUDIT USER, TABLE WHENEVER NO SUCCESSFUL", aud), 0) << wire_last().error;
    // Mask arithmetic: kind 3 success then failure gives 3; kind 19 success only.
    EXPECT_EQ(one("SELECT AUDIT_MASK FROM SYS_AUDIT_DEFS WHERE USER_ID = 0 AND OBJ_ID = 0"),
              std::to_string((3ll << 6) | (3ll << 12) | (1ll << 38)));
    ASSERT_EQ(run("CREATE USER U1 IDENTIFIED BY 'secretpw1'"), 0);
    ASSERT_EQ(run("ALTER USER U1 IDENTIFIED BY 'secretpw2'"), 0);
    ASSERT_EQ(run("CREATE TABLE T1 (A INT)"), 0);
    EXPECT_NE(run("CREATE TABLE T1 (A INT)"), 0);
    ASSERT_EQ(run("INSERT INTO T1 VALUES (1)"), 0);
    EXPECT_EQ(one("SELECT COUNT(*) FROM T1"), "1");
    // A long text is cut at 1,024 bytes on a character boundary (3-byte characters).
    std::string lit;
    for (int i = 0; i < 1000; i++) lit += "\xe4\xb8\xad";
    ASSERT_EQ(one("SELECT COUNT(*) FROM T1 WHERE '" + lit + "' <> ''"), "1") << wire_last().error;
    std::string cut = one("SELECT SQL_TEXT FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE SQL_TEXT LIKE 'SELECT COUNT(*) FROM T1 WHERE%'", aud);
    EXPECT_LE(cut.size(), 1024u);
    EXPECT_GE(cut.size(), 1021u);
    EXPECT_EQ((cut.size() - 34) % 3, 0u) << cut.size();  // whole characters after the 34 ASCII bytes
    ASSERT_EQ(run("CREATE TRIGGER TG1 AFTER INSERT ON T1 FOR EACH ROW BEGIN NULL; END;"), 0) << wire_last().error;
    ASSERT_EQ(run("AUDIT TRIGGER", aud), 0) << wire_last().error;
    ASSERT_EQ(run("ALTER TRIGGER TG1 DISABLE"), 0) << wire_last().error;
    ASSERT_EQ(run("NOAUDIT TRIGGER", aud), 0) << wire_last().error;
    ASSERT_EQ(run("AUDIT SEQUENCE", aud), 0) << wire_last().error;
    ASSERT_EQ(run("CREATE SEQUENCE SQ1"), 0) << wire_last().error;
    ASSERT_EQ(run("ALTER SEQUENCE SQ1 INCREMENT BY 2"), 0) << wire_last().error;
    ASSERT_EQ(run("NOAUDIT SEQUENCE", aud), 0) << wire_last().error;
    ASSERT_EQ(run("TRUNCATE TABLE T1"), 0);
    ASSERT_EQ(run("DROP TABLE T1"), 0);
    // The recycle bin and the code objects under their classes; compiling a
    // routine reads its tables without reading them as a query would.
    ASSERT_EQ(run("AUDIT INDEX, PACKAGE, TYPE, TRIGGER", aud), 0) << wire_last().error;
    ASSERT_EQ(run("SET enable_recycle TO TRUE"), 0) << wire_last().error;
    const char* const code_stmts[] = {
        "CREATE TABLE T2 (A INT)", "CREATE INDEX I2 ON T2(A)", "DROP TABLE T2", "PURGE INDEX T2.I2",
        "FLASHBACK TABLE T2 TO BEFORE DROP", "DROP TABLE T2", "PURGE TABLE T2", "CREATE TABLE T3 (A INT)", "CREATE PACKAGE PA AS PROCEDURE Q; END;",
        "CREATE PACKAGE BODY PA AS PROCEDURE Q AS N INT; BEGIN SELECT COUNT(*) INTO N FROM T3; END; END;",
        "CREATE TYPE VT AS VARRAY(3) OF INT",
        "CREATE TRIGGER TG3 BEFORE INSERT ON T3 FOR EACH ROW DECLARE N INT; BEGIN SELECT COUNT(*) INTO N FROM T3; END;",
        "CREATE PROCEDURE PR3 AS N INT; BEGIN SELECT COUNT(*) INTO N FROM T3; END;"};
    for (const char* s : code_stmts) ASSERT_EQ(run(s), 0) << s << ": " << wire_last().error;
    ASSERT_EQ(run("SET enable_recycle TO FALSE"), 0) << wire_last().error;
    ASSERT_EQ(run("NOAUDIT INDEX, PACKAGE, TYPE, TRIGGER", aud), 0) << wire_last().error;
    std::vector<std::string> got =
        rows("SELECT USER_ID, OBJ_NAME, ACTION, SUCCESS, AUDIT_TYPE, SQL_TEXT, ERR_INFO IS NULL FROM "
             "SYSAUDITOR.SYS_AUDIT_RESULTS WHERE AUDIT_TYPE <> 1 ORDER BY OPTIME",
             aud);
    std::string all;
    for (auto& g : got) all += g + "\n";
    EXPECT_EQ(all.find("secretpw"), std::string::npos) << all;
    EXPECT_NE(all.find("1|U1|10|1|3|"), std::string::npos) << all;
    EXPECT_NE(all.find("1|U1|26|1|3|"), std::string::npos) << all;
    EXPECT_NE(all.find("1|T1|10|1|6|CREATE TABLE T1 (A INT)|1"), std::string::npos) << all;
    EXPECT_NE(all.find("1|T1|10|0|6|CREATE TABLE T1 (A INT)|0"), std::string::npos) << all;  // failed, with its error
    EXPECT_NE(all.find("|0|1|19|SELECT COUNT(*) FROM T1|1"), std::string::npos) << all;
    EXPECT_NE(all.find("|35|1|6|TRUNCATE TABLE T1|1"), std::string::npos) << all;
    EXPECT_NE(all.find("|24|1|10|ALTER TRIGGER TG1 DISABLE|1"), std::string::npos) << all;
    EXPECT_NE(all.find("|SQ1|10|1|11|CREATE SEQUENCE SQ1|1"), std::string::npos) << all;
    EXPECT_NE(all.find("|SQ1|26|1|11|ALTER SEQUENCE SQ1 INCREMENT BY 2|1"), std::string::npos) << all;
    EXPECT_NE(all.find("1|T1|32|1|6|DROP TABLE T1|1"), std::string::npos) << all << trace_lines(srv.root, "AUDIT");
    for (const char* row : {"1|T2|64|1|6|FLASHBACK TABLE T2 TO BEFORE DROP|1", "1|T2.I2|66|1|8|PURGE INDEX T2.I2|1",
                            "1|T2|65|1|6|PURGE TABLE T2|1", "1|PA|10|1|26|CREATE PACKAGE PA AS PROCEDURE Q; END;|1",
                            "1|PA|10|1|26|CREATE PACKAGE BODY PA AS PROCEDURE Q AS N INT;",
                            "1|VT|10|1|27|CREATE TYPE VT AS VARRAY(3) OF INT|1",
                            "1|TG3|10|1|10|CREATE TRIGGER TG3 BEFORE INSERT ON T3 FOR EACH ROW DECLARE"})
        EXPECT_NE(all.find(row), std::string::npos) << row << "\n" << all;
    EXPECT_EQ(all.find("|19|CREATE "), std::string::npos) << all;
    // SYSDBA's rows go to SYSSSO's trail too; the auditor's own only there.
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr);
    EXPECT_NE(one("SELECT COUNT(*) FROM SYSSSO.SYS_AUDIT_RESULTS WHERE USER_ID = 1", sso), "0");
    EXPECT_NE(one("SELECT COUNT(*) FROM SYSSSO.SYS_AUDIT_RESULTS WHERE USER_ID = 3", sso), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE USER_ID = 3", aud), "0");
    // SYSSSO's own (its reads of its trail above) go to the auditor's trail only.
    EXPECT_NE(one("SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE USER_ID = 2 AND AUDIT_TYPE = 19", aud), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYSSSO.SYS_AUDIT_RESULTS WHERE USER_ID = 2", sso), "0");
    // AUDIT made both trails partitioned by week, with the node's number:
    // the rows are in the week of now, none in the first partition.
    for (const char* trail : {"SYSAUDITOR.SYS_AUDIT_RESULTS", "SYSSSO.SYS_AUDIT_RESULTS"}) {
        RDBC* r = trail[3] == 'A' ? aud : sso;
        EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + trail + " PARTITION (PINIT)", r), "0") << trail;
        EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + trail + " WHERE NODEID IS NULL", r), "0") << trail;
    }
    EXPECT_EQ(rows("SELECT SCHEMA_ID, AUTO_PARTI_TYPE, AUTO_PARTI_SPAN, CASE WHEN PARTI_NUM > 1 THEN 'more' END "
                   "FROM SYS_TABLES WHERE TABLE_NAME = 'SYS_AUDIT_RESULTS' ORDER BY SCHEMA_ID"),
              (std::vector<std::string>{"2|3|7|more", "3|3|7|more"}));
    // A trail's partitions are cut by its own officer only; none is added.
    const std::string trail = "ALTER TABLE SYSAUDITOR.SYS_AUDIT_RESULTS ";
    EXPECT_EQ(run(trail + "TRUNCATE PARTITION PINIT", dba), 5072);
    EXPECT_EQ(run(trail + "ADD PARTITION PX VALUES LESS THAN ('2030-01-01')", aud), 5072);
    EXPECT_EQ(run(trail + "DROP PARTITION PINIT", aud), 21093);  // an interval table's first
    EXPECT_EQ(run(trail + "TRUNCATE PARTITION PINIT", aud), 0) << wire_last().error;
    ASSERT_EQ(run("NOAUDIT USER WHENEVER SUCCESSFUL", aud), 0);
    EXPECT_EQ(one("SELECT AUDIT_MASK FROM SYS_AUDIT_DEFS WHERE USER_ID = 0 AND OBJ_ID = 0"),
              std::to_string((2ll << 6) | (3ll << 12) | (1ll << 38)));
    EXPECT_EQ(run("NOAUDIT TABLE BY SYSAUDITOR", aud), 18012);
    // Logins: audited once kind 1 is.
    ASSERT_EQ(run("AUDIT LOGIN", aud), 0);
    EXPECT_TRUE(can_login("U1", "secretpw2"));
    EXPECT_FALSE(can_login("U1", "wrongpw1"));
    EXPECT_FALSE(can_login("NOSUCH", "wrongpw1"));
    std::vector<std::string> logins = rows(
        "SELECT USER_ID, OBJ_NAME, ACTION, SUCCESS, IP FROM SYSSSO.SYS_AUDIT_RESULTS WHERE AUDIT_TYPE = 1 ORDER BY "
        "OPTIME",
        sso);
    std::string l;
    for (auto& g : logins) l += g + "\n";
    EXPECT_NE(l.find("102|U1|44|1|127.0.0.1"), std::string::npos) << l;
    EXPECT_NE(l.find("102|U1|44|0|127.0.0.1"), std::string::npos) << l;
    EXPECT_NE(l.find("0|NOSUCH|44|0|127.0.0.1"), std::string::npos) << l;
    // Login rows go to both trails, SYSSSO's own included.
    EXPECT_TRUE(can_login("SYSSSO", passwords[1]));
    EXPECT_NE(one("SELECT COUNT(*) FROM SYSSSO.SYS_AUDIT_RESULTS WHERE USER_ID = 2 AND AUDIT_TYPE = 1", sso), "0");
    EXPECT_NE(one("SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE USER_ID = 2 AND AUDIT_TYPE = 1", aud), "0");
}

TEST_F(AuthAdminE2E, EachCallOfAPreparedStatementLeavesItsRow) {
    ASSERT_NO_FATAL_FAILURE(boot("enable_audit = true;\r\n"));
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    ASSERT_EQ(run("CREATE TABLE PT (A INT PRIMARY KEY, B INT)"), 0) << wire_last().error;
    const std::string prep = "PREPARE pi AS INSERT INTO PT (A) VALUES (?)";
    ASSERT_EQ(wire_error(wire_call(dba, prep)), "");
    // Defined after the PREPARE: each call reads the definitions in force.
    ASSERT_EQ(run("AUDIT INSERT ON SYSDBA.PT", aud), 0) << wire_last().error;
    auto call = [&](int v) { return wire_error(wire_call(dba, "?pi", {{wire_int(v)}})); };
    const std::string ok_row = "1|1|1|?pi:" + prep + "|1";
    const std::string failed_row = "1|1|0|?pi:" + prep + "|0";
    auto trail = [&] {
        return rows("SELECT USER_ID, ACTION, SUCCESS, SQL_TEXT, ERR_INFO IS NULL FROM SYSAUDITOR.SYS_AUDIT_RESULTS "
                    "WHERE OBJ_NAME = 'PT' ORDER BY OPTIME",
                    aud);
    };
    struct Step {
        int value;
        bool fails;
        const char* before;  // a statement run first, or null
    } steps[] = {
        {1, false, nullptr},
        {2, false, nullptr},
        // A changed table makes the call prepare again: still one row.
        {3, false, "CREATE INDEX PTB ON PT (B)"},
        {1, true, nullptr},  // duplicate key
        // Successes only from here: the failure leaves no row.
        {1, true, "NOAUDIT INSERT ON SYSDBA.PT WHENEVER NO SUCCESSFUL"},
        {4, false, nullptr},
    };
    std::vector<std::string> want;
    for (const Step& st : steps) {
        if (st.before) {
            ASSERT_EQ(run(st.before, strncmp(st.before, "NOAUDIT", 7) ? dba : aud), 0) << wire_last().error;
        }
        std::string err = call(st.value);
        EXPECT_EQ(err.empty(), !st.fails) << st.value << " " << err;
        if (!st.fails) want.push_back(ok_row);
        else if (!st.before) want.push_back(failed_row);
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM PT"), "4");
    EXPECT_EQ(trail(), want) << trace_lines(srv.root, "AUDIT");
    // The prepared text of the row is masked like the statement's own.
    ASSERT_EQ(run("AUDIT USER", aud), 0) << wire_last().error;
    ASSERT_EQ(wire_error(wire_call(dba, "PREPARE pu AS CREATE USER U9 IDENTIFIED BY 'secretpw9'")), "");
    ASSERT_EQ(wire_error(wire_call(dba, "?pu")), "");
    EXPECT_EQ(rows("SELECT SQL_TEXT FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_NAME = 'U9'", aud),
              std::vector<std::string>{"?pu:PREPARE pu AS CREATE USER U9 IDENTIFIED BY '******'"});
}

// A statement that fails while it runs leaves its row as a failure with
// its error, also a read-only one (a SELECT dividing by zero, with nothing
// to roll back), in an open transaction and with AUTO_COMMIT alike; the
// next statement's success does not claim it.
TEST_F(AuthAdminE2E, AFailedReadOnlyStatementIsAuditedAsFailed) {
    ASSERT_NO_FATAL_FAILURE(boot("enable_audit = true;\r\n"));
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    ASSERT_EQ(run("CREATE TABLE AZ (A INT)"), 0);
    ASSERT_EQ(run("INSERT INTO AZ VALUES (0)"), 0);
    ASSERT_EQ(run("AUDIT SELECT ON SYSDBA.AZ", aud), 0) << wire_last().error;
    RDBC* manual = login_as("SYSDBA", false);
    ASSERT_NE(manual, nullptr);
    struct Step {
        RDBC* who;
        const char* sql;
        bool fails;
    } steps[] = {
        {dba, "SELECT 1 / A FROM AZ", true},
        {dba, "SELECT A FROM AZ", false},
        {manual, "SELECT 2 / A FROM AZ", true},
        {manual, "SELECT A + 1 FROM AZ", false},
    };
    // Fails while its rows are made: the error comes with the rows.
    auto failed = [](RDBC* r, const char* sql) {
        DBLkResult* res = dl_direct_execute(r, sql);
        while (res->ok && dl_next_record(res)) {
        }
        return !res->ok;
    };
    std::vector<std::string> want;
    for (const Step& st : steps) {
        EXPECT_EQ(failed(st.who, st.sql), st.fails) << st.sql;
        want.push_back(std::string(st.sql) + (st.fails ? "|0|除数为0" : "|1|-"));
    }
    ASSERT_EQ(run("COMMIT", manual), 0);
    EXPECT_EQ(rows("SELECT SQL_TEXT, SUCCESS, NVL(ERR_INFO, '-') FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_NAME = "
                   "'AZ' AND ACTION = 0 ORDER BY OPTIME",
                   aud),
              want);
}

TEST_F(AuthAdminE2E, SecurityLevelAuditsEveryLogin) {
    ASSERT_NO_FATAL_FAILURE(boot("enable_audit = true;\r\nsecurity_level = 1;\r\n"));
    // The trails of a database made with security_level on exist from the
    // start, and every login is audited without a definition.
    ASSERT_EQ(run("CREATE USER Z1 IDENTIFIED BY 'abcdefg1'"), 0);
    EXPECT_FALSE(can_login("Z1", "wrong pw 1"));
    EXPECT_TRUE(can_login("Z1", "abcdefg1"));
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    std::vector<std::string> got = rows(
        "SELECT USER_ID, OBJ_NAME, ACTION, SUCCESS, AUDIT_TYPE FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_NAME = "
        "'Z1' AND ACTION = 44 ORDER BY OPTIME",
        aud);
    // The client library tries a refused login again a few times: each try is a row.
    ASSERT_GE(got.size(), 2u);
    for (size_t i = 0; i + 1 < got.size(); i++) EXPECT_EQ(got[i], "102|Z1|44|0|1");
    EXPECT_EQ(got.back(), "102|Z1|44|1|1");
    // These trails have the older form (12 columns, no partitions): AUDIT
    // keeps them, and they take statement rows too.
    ASSERT_EQ(run("AUDIT TABLE", aud), 0) << wire_last().error;
    ASSERT_EQ(run("CREATE TABLE ZT (A INT)"), 0);
    EXPECT_EQ(rows("SELECT OBJ_NAME, ACTION FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE AUDIT_TYPE = 6", aud),
              std::vector<std::string>{"ZT|10"});
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE "
                  "TABLE_NAME = 'SYS_AUDIT_RESULTS' AND SCHEMA_ID = 3)"),
              "12");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'SYS_AUDIT_RESULTS' AND PARTI_NUM > 1"), "0");
}

// The audit row of a committed statement is written in the statement's
// transaction: it survives a SIGKILL as the statement does, with no
// checkpoint in between. A DDL statement writes its row as its transaction
// commits (and nothing after it flushes the trail's blocks here).
TEST_F(AuthAdminE2E, AuditRowsSurviveAKill) {
    ASSERT_NO_FATAL_FAILURE(boot("enable_audit = true;\r\nstrictly_commit = true;\r\n"));
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    ASSERT_EQ(run("AUDIT TABLE", aud), 0) << wire_last().error;
    const int n = 6;
    for (int i = 1; i <= n; i++) ASSERT_EQ(run("CREATE TABLE AK" + std::to_string(i) + " (A INT)"), 0) << wire_last().error;
    const std::string count = "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_NAME LIKE 'AK%' AND ACTION = 10";
    ASSERT_EQ(one(count, aud), std::to_string(n));
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(aud);
    logout(dba);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    aud = login_as("SYSAUDITOR");
    ASSERT_TRUE(dba && aud);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'AK%'"), std::to_string(n));
    EXPECT_EQ(one(count, aud), std::to_string(n));
}

}  // namespace
