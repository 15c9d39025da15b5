// Directories, KILL SESSION (DROP SESSION), RECOMPILE, PURGE, FLASHBACK and
// DISASSEMBLE over the wire against the real executable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

const char* const accounts[] = {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"};
const char* const passwords[] = {"Dba pass 1", "Sso pass 2", "Aud pass 3", "Guest pass 4"};

class SchemaAdminE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    SchemaAdminE2E() : ServerTest("e2e_schema_admin_") {
        for (int i = 0; i < 4; i++) set_password(accounts[i], passwords[i]);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    int run(const std::string& sql, RDBC* r = nullptr) { return wire_run(r ? r : dba, sql); }
    std::string one(const std::string& sql, RDBC* r = nullptr) { return wire_one(r ? r : dba, sql); }
    std::vector<std::string> rows(const std::string& sql, RDBC* r = nullptr) { return wire_rows(r ? r : dba, sql); }
    std::string err() const { return wire_last().error; }
};

// The field of a "|"-joined row.
std::string field(const std::string& row, int n) {
    size_t at = 0;
    for (int i = 0; i < n; i++) at = row.find('|', at) + 1;
    return row.substr(at, row.find('|', at) - at);
}

}  // namespace

// SHOW DIR of the root lists the mapped directories; CREATE and DROP DIR
// work below them only, never through a link leaving the mapping, never on
// a mapped directory's name or on a file.
TEST_F(SchemaAdminE2E, Directories) {
    std::string data_os;
    for (const std::string& r : rows("SHOW DIR '/'")) {
        EXPECT_EQ(field(r, 0), "1") << r;
        EXPECT_EQ(field(r, 1)[0], '/') << r;
        if (field(r, 1) == "/DATA") data_os = field(r, 2);
    }
    ASSERT_FALSE(data_os.empty());
    // The mapping is relative to the server's directory, the tree's root.
    if (data_os.rfind("./", 0) == 0) data_os = srv.root + data_os.substr(1);
    // A file of the database in /DATA, a link out of it.
    std::string file;
    for (const std::string& r : rows("SHOW DIR '/DATA'"))
        if (field(r, 3) == "0") file = field(r, 1);
    ASSERT_FALSE(file.empty());
    std::string outside = srv.root + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), (data_os + "/OUT").c_str()), 0);

    struct Case {
        std::string sql;
        int code;
    } cases[] = {
        {"CREATE DIR 'DATA/D1'", 3051},
        {"CREATE DIR '/D1'", 2019},
        {"CREATE DIR '/DATA/NO/D1'", 3051},
        {"CREATE DIR '/NOMAP/D1'", 3035},
        {"CREATE DIR '/DATA/OUT/D1'", 3120},
        {"CREATE DIR '/DATA/D1' ON NODE 7", 22008},
        // On every node (here this one alone) through the same checked mapping.
        {"CREATE DIR '/DATA/OUT/D1' ON ALL NODE", 3120},
        {"CREATE DIR '/DATA/D1'", 0},
        {"CREATE DIR '/DATA/D1'", 3052},
        {"CREATE DIR '/DATA/D1/D2'", 0},
        {"SHOW DIR '/DATA' ON NODE 7", 22008},
        {"DROP DIR 'DATA/D1'", 3051},
        {"DROP DIR '/DATA'", 19067},
        {"DROP DIR '/DATA/D1/LMLOG'", 19067},
        {"DROP DIR '" + file + "'", 19067},
        {"DROP DIR '/DATA/OUT'", 3120},  // a link leaving the mapping
        {"DROP DIR '/DATA/OUT' ON ALL NODE", 3120},
        {"DROP DIR '/DATA/D1' ON NODE 7", 22008},
        {"DROP DIR '/NOMAP/D1'", 0},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << err();
    EXPECT_TRUE(is_dir(data_os + "/D1/D2"));
    EXPECT_TRUE(is_dir(outside));
    struct stat st;
    EXPECT_EQ(lstat((data_os + "/" + file.substr(6)).c_str(), &st), 0) << file;

    // The new directory is listed as a directory that is not the system's.
    bool listed = false;
    for (const std::string& r : rows("SHOW DIR '/DATA'"))
        listed = listed || (field(r, 1) == "/DATA/D1" && field(r, 3) == "1" && field(r, 4) == "0");
    EXPECT_TRUE(listed);

    // Without the rights: no change, and SHOW DIR answers no rows.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run("CREATE DIR '/DATA/D3'", guest), 18012);
    EXPECT_EQ(run("DROP DIR '/DATA/D1'", guest), 18012);
    EXPECT_TRUE(rows("SHOW DIR '/'", guest).empty());
    EXPECT_TRUE(is_dir(data_os + "/D1"));
    EXPECT_FALSE(is_dir(data_os + "/D3"));

    // DROP removes the tree; a second DROP finds nothing to do.
    FILE* f = fopen((data_os + "/D1/D2/x.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(run("DROP DIR '/DATA/D1'"), 0) << err();
    EXPECT_FALSE(is_dir(data_os + "/D1"));
    EXPECT_EQ(run("DROP DIR '/DATA/D1'"), 0) << err();
}

// DROP SESSION: the own id is ignored, another session of the database is
// closed, a user without the whole administrator right is refused.
TEST_F(SchemaAdminE2E, KillSession) {
    std::string own = one("SELECT USERENV('SID')");
    EXPECT_EQ(run("DROP SESSION " + own), 0) << err();
    EXPECT_EQ(one("SELECT 1"), "1");

    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    std::string sid = one("SELECT USERENV('SID')", other);
    RDBC* sso = login_as("SYSSSO");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(sso, nullptr);
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run("DROP SESSION " + sid, sso), 18012);
    EXPECT_EQ(run("DROP SESSION " + sid, guest), 18012);
    EXPECT_EQ(one("SELECT 2", other), "2");

    EXPECT_EQ(run("DROP SESSION 99999"), 0) << err();
    EXPECT_EQ(run("DROP SESSION " + sid), 0) << err();
    bool ended = false;
    try {
        ended = run("SELECT 3", other) != 0;
    } catch (...) {
        ended = true;  // the client library gave up on the closed connection
    }
    EXPECT_TRUE(ended);
    dl_close(other);
    EXPECT_EQ(one("SELECT 4"), "4");
}

// RECOMPILE of a view analyses its text again: a failure is the
// statement's error and changes nothing, a success marks it valid with its
// columns; other code objects wait for their compilers.
TEST_F(SchemaAdminE2E, Recompile) {
    ASSERT_EQ(run("CREATE TABLE T1(A INT, B INT)"), 0) << err();
    ASSERT_EQ(run("CREATE VIEW V1 AS SELECT A, B FROM T1"), 0) << err();
    ASSERT_EQ(run("CREATE FORCE VIEW V2 AS SELECT X FROM T2"), 0) << err();
    const std::string state = "SELECT V.VALID, (SELECT COUNT(*) FROM SYS_VIEW_COLUMNS C WHERE C.VIEW_ID = V.VIEW_ID) "
                              "FROM SYS_VIEWS V WHERE V.VIEW_NAME = ";
    EXPECT_EQ(one(state + "'V2'"), "0|0");

    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"ALTER VIEW V1 RECOMPILE", 0},
        {"ALTER VIEW V2 RECOMPILE", 5021},
        {"ALTER VIEW NO_SUCH RECOMPILE", 6005},
        {"ALTER TABLE T1 RECOMPILE", 0},
        // No such routine, package, type or trigger.
        {"ALTER PROCEDURE P1 RECOMPILE", 8003},
        {"ALTER PACKAGE P1 RECOMPILE", 8002},
        {"ALTER TYPE P1 RECOMPILE", 17026},
        {"ALTER TRIGGER P1 RECOMPILE", 11002},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << err();
    EXPECT_EQ(run("ALTER VIEW SYSDBA.V1 RECOMPILE", guest), 18012);
    EXPECT_EQ(one(state + "'V1'"), "1|2");
    EXPECT_EQ(one(state + "'V2'"), "0|0");

    ASSERT_EQ(run("CREATE TABLE T2(X INT)"), 0) << err();
    ASSERT_EQ(run("INSERT INTO T2 VALUES (5)"), 0) << err();
    EXPECT_EQ(run("ALTER VIEW V2 RECOMPILE"), 0) << err();
    EXPECT_EQ(one(state + "'V2'"), "1|1");
    EXPECT_EQ(one("SELECT X FROM V2"), "5");
    // The view now depends on the table it reads.
    EXPECT_NE(run("DROP TABLE T2"), 0);
}

// PURGE and FLASHBACK of names the recycle bin does not hold (the bin's
// own cases are catalog_recycle_e2e_test's) leave a live table alone.
// DISASSEMBLE of what is no code.
TEST_F(SchemaAdminE2E, RecycleBinAndDisassemble) {
    ASSERT_EQ(run("CREATE TABLE T1(A INT)"), 0) << err();
    ASSERT_EQ(run("CREATE INDEX I1 ON T1(A)"), 0) << err();
    // The longest schema name the lexer lets through fits the work buffer.
    std::string long_schema = "\"" + std::string(127, 'S') + "\"";
    struct Case {
        std::string sql;
        int code;
    } cases[] = {
        {"PURGE TABLE T1", 5021},
        {"PURGE INDEX I1", 5035},
        {"PURGE INDEX T1.I1", 5021},
        {"PURGE RECYCLEBIN", 0},
        {"PURGE DBA_RECYCLEBIN", 0},
        {"FLASHBACK TABLE T1 TO BEFORE DROP", 5021},
        {"FLASHBACK TABLE T1 TO BEFORE DROP RENAME TO T9", 5021},
        {"FLASHBACK TABLE NO_SCHEMA.T1 TO BEFORE DROP", 5021},
        {"FLASHBACK TABLE " + long_schema + ".T1 TO BEFORE DROP", 5021},
        {"DISASSEMBLE T1", 10012},
        {"DISASSEMBLE NO_SUCH", 10012},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << err();
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'I1'"), "1");
    EXPECT_EQ(run("INSERT INTO T1 VALUES (1)"), 0) << err();
}

// COMMENT ON writes the COMMENTS of the object's row; an empty text clears
// it.
TEST_F(SchemaAdminE2E, CommentOn) {
    ASSERT_EQ(run("CREATE TABLE T1(A INT, B INT)"), 0) << err();
    ASSERT_EQ(run("CREATE VIEW V1 AS SELECT A FROM T1"), 0) << err();
    ASSERT_EQ(run("CREATE SEQUENCE Q1"), 0) << err();
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    struct Case {
        const char* sql;
        int code;
        const char* query;  // the stored comment afterwards
        const char* stored;
    } cases[] = {
        {"COMMENT ON TABLE T1 IS 'table one'", 0, "SELECT COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'T1'",
         "table one"},
        {"COMMENT ON TABLE SYSDBA.T1 IS 'again'", 0, "SELECT COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'T1'",
         "again"},
        {"COMMENT ON TABLE T1 IS ''", 0, "SELECT COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'T1'", "-"},
        {"COMMENT ON COLUMN T1.B IS 'col b'", 0,
         "SELECT C.COMMENTS FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'T1' "
         "AND C.COL_NAME = 'B'",
         "col b"},
        {"COMMENT ON COLUMN SYSDBA.T1.A IS 'col a'", 0,
         "SELECT C.COMMENTS FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'T1' "
         "AND C.COL_NAME = 'A'",
         "col a"},
        {"COMMENT ON VIEW V1 IS 'view'", 0, "SELECT COMMENTS FROM SYS_VIEWS WHERE VIEW_NAME = 'V1'", "view"},
        {"COMMENT ON SEQUENCE Q1 IS 'seq'", 0, "SELECT COMMENTS FROM SYS_SEQUENCES WHERE SEQ_NAME = 'Q1'", "seq"},
        {"COMMENT ON SCHEMA SYSDBA IS 'mine'", 0, "SELECT COMMENTS FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'SYSDBA'",
         "mine"},
        {"COMMENT ON DATABASE SYSTEM IS 'sys'", 0, "SELECT COMMENTS FROM SYS_DATABASES WHERE DB_NAME = 'SYSTEM'",
         "sys"},
        {"COMMENT ON COLUMN B IS 'x'", 5129, nullptr, nullptr},
        {"COMMENT ON COLUMN T1.NO_SUCH IS 'x'", 16007, nullptr, nullptr},
        {"COMMENT ON COLUMN V1.A IS 'x'", 5021, nullptr, nullptr},
        {"COMMENT ON COLUMN NO_SCHEMA.T1.A IS 'x'", 4002, nullptr, nullptr},
        {"COMMENT ON SCHEMA X.SYSDBA IS 'x'", 5043, nullptr, nullptr},
        {"COMMENT ON DATABASE X.SYSTEM IS 'x'", 5043, nullptr, nullptr},
        {"COMMENT ON DATABASE NO_SUCH IS 'x'", 2006, nullptr, nullptr},
        {"COMMENT ON TABLE NO_SUCH IS 'x'", 9017, nullptr, nullptr},
        {"COMMENT ON INDEX I1 IS 'x'", 19067, nullptr, nullptr},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << err();
        if (c.query) EXPECT_EQ(one(c.query), c.stored) << c.sql;
    }
    EXPECT_EQ(run("COMMENT ON TABLE SYSDBA.T1 IS 'x'", guest), 18012);
    EXPECT_EQ(run("COMMENT ON COLUMN SYSDBA.T1.A IS 'x'", guest), 18012);
    EXPECT_EQ(one("SELECT COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'T1'"), "-");
}

// CREATE DATABASE from the system database with its checks; ALTER DATABASE
// checks its time zone before the database goes offline and changes one
// attribute; a session of another database is ended only by the system
// database's SYSDBA.
TEST_F(SchemaAdminE2E, Databases) {
    const std::string row = "SELECT CHAR_SET, TIME_ZONE, MAX_TAB_NUM FROM SYS_DATABASES WHERE DB_NAME = ";
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"CREATE DATABASE D1 CHARACTER SET NO_SUCH", 2024},
        {"CREATE DATABASE D1 TIME ZONE 'nowhere'", 19060},
        {"CREATE DATABASE D1 ENCRYPT BY 'E1'", 21064},
        {"CREATE DATABASE D1 CHARACTER SET 'DEFAULT' TIME ZONE 'default' MAX TABLE 7", 0},
        {"CREATE DATABASE D1", 2007},
        {"CREATE DATABASE IF NOT EXISTS D1", 0},
        {"CREATE DATABASE D2", 0},
        {"ALTER DATABASE SYSTEM MAX TABLE 5", 2008},
        {"ALTER DATABASE NO_SUCH MAX TABLE 5", 2006},
        {"ALTER DATABASE D1 RENAME TO D2", 2007},
        {"ALTER DATABASE D1 TIME ZONE 'nowhere'", 19060},
        {"ALTER DATABASE D1 MAX TABLE 9", 0},
        {"ALTER DATABASE D2 RENAME TO D3", 0},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << err();
    // DEFAULT is stored as the configured default, as when nothing is given.
    std::string d1 = one(row + "'D1'");
    EXPECT_EQ(d1, one("SELECT CHAR_SET, TIME_ZONE FROM SYS_DATABASES WHERE DB_NAME = 'D3'") + "|9");
    EXPECT_EQ(d1.find("DEFAULT"), std::string::npos) << d1;
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME IN ('D2', 'D3')"), "1");
    EXPECT_EQ(one("SELECT DB_NAME FROM SYS_DATABASES WHERE DB_NAME IN ('D2', 'D3')"), "D3");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run("CREATE DATABASE D4", guest), 18012);
    EXPECT_EQ(run("ALTER DATABASE D1 MAX TABLE 3", guest), 18012);

    // A session moved into D1.
    RDBC* in_d1 = connect();
    ASSERT_NE(in_d1, nullptr);
    ASSERT_EQ(run("USE D1", in_d1), 0) << err();
    std::string sid = one("SELECT USERENV('SID')", in_d1);
    EXPECT_EQ(run("CREATE DATABASE D5", in_d1), 2012);
    EXPECT_EQ(run("ALTER DATABASE D1 MAX TABLE 3", in_d1), 2012);
    // D1's administrator does not reach a session of the system database.
    std::string own = one("SELECT USERENV('SID')");
    EXPECT_EQ(run("DROP SESSION " + own, in_d1), 18012);
    EXPECT_EQ(one("SELECT 5"), "5");
    EXPECT_EQ(run("DROP DATABASE D1", in_d1), 2012);
    EXPECT_EQ(run("DROP SESSION " + sid), 0) << err();
    bool ended = false;
    try {
        ended = run("SELECT 1", in_d1) != 0;
    } catch (...) {
        ended = true;
    }
    EXPECT_TRUE(ended);
    dl_close(in_d1);

    // ALTER DATABASE ends the sessions of that database.
    RDBC* again = connect();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(run("USE D1", again), 0) << err();
    EXPECT_EQ(run("ALTER DATABASE D1 MAX VIEW 4"), 0) << err();
    ended = false;
    try {
        ended = run("SELECT 1", again) != 0;
    } catch (...) {
        ended = true;
    }
    EXPECT_TRUE(ended);
    dl_close(again);

    // DROP DATABASE makes its checks, then drops the database with its
    // users and grants.
    EXPECT_EQ(run("DROP DATABASE D1", guest), 18012);
    struct Drop {
        const char* sql;
        int code;
    } drops[] = {
        {"DROP DATABASE SYSTEM", 2008},
        {"DROP DATABASE system", 2008},
        {"DROP DATABASE NO_SUCH", 2006},
        {"DROP DATABASE IF EXISTS NO_SUCH", 0},
        {"DROP DATABASE D1", 0},
    };
    for (auto& d : drops) EXPECT_EQ(run(d.sql), d.code) << d.sql << ": " << err();
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = 'D1'"), "0");
    RDBC* still = connect();
    ASSERT_NE(still, nullptr);
    EXPECT_NE(run("USE D1", still), 0);
    dl_close(still);
}

// CREATE and ALTER TABLESPACE on this node: file names, sizes and paths
// checked first, the files made inside the mapped directories only; other
// nodes wait for the cluster calls.
TEST_F(SchemaAdminE2E, Tablespaces) {
    std::string data_os;
    for (const std::string& r : rows("SHOW DIR '/'"))
        if (field(r, 1) == "/DATA") data_os = field(r, 2);
    ASSERT_FALSE(data_os.empty());
    if (data_os.rfind("./", 0) == 0) data_os = srv.root + data_os.substr(1);
    std::string outside = srv.root + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), (data_os + "/OUT").c_str()), 0);
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run("CREATE TABLESPACE TG DATAFILE '/DATA/tg.dbf'", guest), 18012);

    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"CREATE TABLESPACE T1 DATAFILE '/DATA/t1.DAT'", 3084},
        {"CREATE TABLESPACE T1 DATAFILE '.DBF'", 3084},
        {"CREATE TABLESPACE T1 DATAFILE '/DATA/t1.dbf', '/DATA/t1.DAT'", 3084},
        {"CREATE TABLESPACE T1 ON NODE 7 DATAFILE '/DATA/t1.dbf'", 22008},
        {"CREATE TABLESPACE T1 ON ALL NODE DATAFILE '/DATA/OUT/t1.dbf'", 3120},
        {"CREATE TABLESPACE T1 DATAFILE '/NOMAP/t1.dbf'", 3120},
        {"CREATE TABLESPACE T1 DATAFILE '/DATA/OUT/t1.dbf'", 3120},
        {"CREATE TABLESPACE T1 DATAFILE '/DATA/t1.dbf' SIZE 16 M AUTO EXTEND OFF", 0},
        {"ALTER TABLESPACE T1 ADD DATAFILE '/DATA/t2.dbf' SIZE 200 M MAXSIZE 100 M", 13093},
        {"ALTER TABLESPACE T1 ADD DATAFILE '/DATA/t2.dbf' SIZE 100 M NEXT 50 M MAXSIZE 120 M", 13094},
        {"ALTER TABLESPACE T1 ADD DATAFILE '/DATA/t2.DAT'", 3084},
        {"ALTER TABLESPACE T1 ADD DATAFILE '/DATA/OUT/t2.dbf'", 3120},
        {"ALTER TABLESPACE T1 ON NODE 7 ADD DATAFILE '/DATA/t2.dbf'", 22008},
        {"ALTER TABLESPACE T1 ON ALL NODE ADD DATAFILE '/DATA/OUT/t2.dbf'", 3120},
        {"ALTER TABLESPACE T1 ADD DATAFILE '/DATA/t2.dbf' SIZE 16 M AUTO EXTEND OFF", 0},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << err();
    EXPECT_EQ(run("ALTER TABLESPACE T1 ADD DATAFILE '/DATA/t3.dbf'", guest), 18012);
    struct stat st;
    EXPECT_EQ(lstat((data_os + "/t1.dbf").c_str(), &st), 0);
    EXPECT_EQ(lstat((data_os + "/t2.dbf").c_str(), &st), 0);
    EXPECT_NE(lstat((outside + "/t1.dbf").c_str(), &st), 0);
    EXPECT_NE(lstat((outside + "/t2.dbf").c_str(), &st), 0);

    // The tablespace is there after a restart, with both files.
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_NE(run("CREATE TABLESPACE T1 DATAFILE '/DATA/t4.dbf'"), 0);
    EXPECT_NE(run("ALTER TABLESPACE T1 ADD DATAFILE '/DATA/t2.dbf'"), 0);
    EXPECT_EQ(run("CREATE TABLE TT(A INT)"), 0) << err();
    EXPECT_EQ(run("INSERT INTO TT VALUES (1)"), 0) << err();
}
