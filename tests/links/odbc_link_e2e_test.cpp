// ODBC links end to end: a server of the build reaches a data source
// through Debian's driver manager, which loads the scripted test driver
// (fake_odbc.cpp) as the odbcinst.ini and odbc.ini written into the test's
// directory name it. What the drivers of real databases accept stays
// untested here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "links/native.h"
#include "memory/memctx.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

#ifndef LM_FAKE_ODBC_PATH
#error "LM_FAKE_ODBC_PATH names the test driver"
#endif

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string err_code(DBLkResult* res) {
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find(']');
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

// Every value of every row as text, "v1,v2;..."; "E<code>" after an error.
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return err_code(res);
    std::string out;
    int n = dl_get_col_num(res);
    while (Record* row = n > 0 ? dl_next_record(res) : nullptr) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            if (i) out += ",";
            if (var_is_null(c)) out += "-";
            else if (dl_get_col_typeid(res, i) == 6) out += std::to_string(c->value.i8);
            else if (dl_get_col_typeid(res, i) == 5) out += std::to_string(c->value.i4);
            else out += std::string(var_data(c), c->len);
        }
        out += ";";
    }
    if (!res->ok) out += err_code(res);
    return out;
}

class OdbcLinkE2E : public ServerTest {
  protected:
    RDBC* loc = nullptr;
    // The driver's directory, one for the program: its path is in the
    // server's environment, which selects the database a tree is copied
    // from, so a directory per test cost a database creation per test.
    // Each test begins with no script and no call log in it.
    static std::string dir;
    OdbcLinkE2E() : ServerTest("e2e_odbclink_") {}
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/lm_odbc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        spit(dir + "/odbcinst.ini", "[LmFake]\nDriver = " LM_FAKE_ODBC_PATH "\n");
        spit(dir + "/odbc.ini", "[FAKE]\nDriver = LmFake\n");
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        setenv("LM_FAKE_ODBC_DIR", dir.c_str(), 1);
        script("connect ok\n");
        ASSERT_NO_FATAL_FAILURE(start());
        loc = login();
        ASSERT_NE(loc, nullptr) << srv.out();
    }
    void TearDown() override {
        ServerTest::TearDown();
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
        unsetenv("LM_FAKE_ODBC_DIR");
        remove((dir + "/script.txt").c_str());
        remove((dir + "/calls.log").c_str());
    }
    void script(const std::string& text) {
        spit(dir + "/script.txt", text);
        remove((dir + "/calls.log").c_str());
    }
    std::string calls() { return slurp(dir + "/calls.log"); }
    std::string link(const std::string& name, const char* type) {
        return run(loc, "CREATE DATABASE LINK " + name + " FOR " + type +
                            " USER 'ru' IDENTIFIED BY 'rpw' USING 'FAKE'");
    }
};
std::string OdbcLinkE2E::dir;

// The description, the rows converted per ODBC type, and what was sent.
TEST_F(OdbcLinkE2E, ScanAndTypes) {
    script("table T\n"
           "col ID 4 INTEGER 10 0\n"
           "col NAME 12 VARCHAR 20 0\n"
           "col AMT 3 DECIMAL 10 2\n"
           "col OK -7 BIT 1 0\n"
           "col D 91 DATE 10 0\n"
           "col TS 93 TIMESTAMP 26 6\n"
           "col BIG -5 BIGINT 19 0\n"
           "col UBIG -5 BIGINT 20 0 unsigned\n"
           "col F 8 DOUBLE 15 0\n"
           "col R 7 REAL 7 0\n"
           "col BIN -3 VARBINARY 16 0\n"
           "col FLAG 12 bool 1 0\n"
           "col S 5 SMALLINT 5 0\n"
           "row 1|abc|12.50|1|2024-02-29|2024-02-29 13:14:15.250000|-5|18446744073709551615|2.5|0.5|0x0102|1|7\n"
           "row 2|\\N|\\N|0|\\N|\\N|\\N|\\N|\\N|\\N|\\N|0|\\N\n");
    ASSERT_EQ(link("OL", "PostgreSQL"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT ID, NAME FROM T@OL ORDER BY ID", "1,abc;2,-;"},
        {"SELECT COUNT(*) FROM T@OL WHERE AMT = 12.50", "1;"},
        {"SELECT CAST(OK AS VARCHAR(10)), CAST(FLAG AS VARCHAR(10)) FROM T@OL ORDER BY ID", "true,true;false,false;"},
        {"SELECT COUNT(*) FROM T@OL WHERE D = CAST('2024-02-29' AS DATE)", "1;"},
        {"SELECT COUNT(*) FROM T@OL WHERE TS = CAST('2024-02-29 13:14:15.25' AS DATETIME)", "1;"},
        {"SELECT COUNT(*) FROM T@OL WHERE TS = CAST('2024-02-29 13:14:15' AS DATETIME)", "0;"},
        {"SELECT CAST(BIG AS VARCHAR(30)), CAST(UBIG AS VARCHAR(30)) FROM T@OL WHERE ID = 1",
         "-5,18446744073709551615;"},
        {"SELECT CAST(F * 2 AS VARCHAR(20)), CAST(R * 2 AS VARCHAR(20)) FROM T@OL WHERE ID = 1", "5,1;"},
        {"SELECT CAST(S + 1 AS VARCHAR(10)), LENGTH(BIN) FROM T@OL WHERE ID = 1", "8,2;"},
        {"SELECT COUNT(*) FROM T@OL WHERE AMT IS NULL AND D IS NULL AND UBIG IS NULL", "1;"},
        {"SELECT * FROM NOPE@OL", "E2045"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(loc, c.sql), c.want) << c.sql;
    std::string log = calls();
    EXPECT_NE(log.find("CONNECT FAKE ru rpw"), std::string::npos) << log;
    EXPECT_NE(log.find("EXEC select * from \"T\" where 1=2"), std::string::npos) << log;
    EXPECT_NE(log.find("COLUMNS - T"), std::string::npos) << log;
    EXPECT_NE(log.find("EXEC select count(*) from \"T\""), std::string::npos) << log;
    EXPECT_NE(log.find("EXEC SELECT *  FROM \"T\""), std::string::npos) << log;
    // The fetch forms: unsigned BIGINT as text, FLOAT target of REAL, the
    // boolean of a VARCHAR as a tiny integer.
    EXPECT_NE(log.find("GETDATA 8 1"), std::string::npos) << log;
    EXPECT_NE(log.find("GETDATA 7 -27"), std::string::npos) << log;
    EXPECT_NE(log.find("GETDATA 12 -6"), std::string::npos) << log;
}

// Values arrive in pieces up to their real length, whatever size the
// driver announced; past 655,360 bytes they are refused.
TEST_F(OdbcLinkE2E, LongValues) {
    script("table L\n"
           "col ID 4 INTEGER 10 0\n"
           "col V 12 VARCHAR 10 0\n"
           "col B -3 VARBINARY 4 0\n"
           "row 1|@655360:x|@655360:y\n"
           "table M\n"
           "col V 12 VARCHAR 10 0\n"
           "row @655361:z\n"
           "table N\n"
           "col B -3 VARBINARY 10 0\n"
           "row @655361:q\n");
    ASSERT_EQ(link("OL", "MySQL"), "");
    EXPECT_EQ(rows(loc, "SELECT LENGTH(V), LENGTH(B) FROM L@OL"), "655360,655360;");
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM L@OL WHERE V = RPAD('x', 655360, 'x')"), "1;");
    EXPECT_EQ(rows(loc, "SELECT LENGTH(V) FROM M@OL"), "E5005");
    EXPECT_EQ(rows(loc, "SELECT LENGTH(B) FROM N@OL"), "E5005");
}

// Zoned times, intervals and LOBs: each fetch form per link type, and the
// LOBs fetched in pieces up to 655,360 bytes.
TEST_F(OdbcLinkE2E, ZonedIntervalLobFetch) {
    // The interval columns that the catalogue calls INTEGER but the result
    // describes as a time arrive as the driver's interval structures.
    const std::string table =
        "table Z\n"
        "col ID 4 INTEGER 10 0\n"
        "col TZ 12 timetz 20 0\n"
        "col DTZ 93 timestamptz 30 6\n"
        "col IY 4 INTERVAL_YEAR 10 0\n"
        "col IDS 4 INTERVAL_DAY_TO_SECOND 10 0\n"
        "col IDM 4 INTERVAL_DAY_TO_MINUTE 10 0 desc=92\n"
        "col IYM 4 INTERVAL_YEAR_TO_MONTH 10 0 desc=92\n"
        "col IHS 4 INTERVAL_HOUR_TO_SECOND 10 0 desc=92\n"
        "col ISE 4 INTERVAL_SECOND 10 0 desc=92\n"
        "col CL -1 TEXT 0 0\n"
        "col BL -4 BYTEA 0 0\n"
        "row 1|13:14:15+05:30|2024-03-15 12:34:56.500000 +05:30|3|90|1 0 0 1 2 3 0 0|0 2 5 0 0 0 0 0|"
        "1 0 0 0 1 2 3 500000000|12.5|@655360:c|@655360:b\n"
        "row 2|13:14:15|2024-03-15 12:34:56.500000|\\N|\\N|\\N|\\N|\\N|\\N|héllo|\n"
        "row 3|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N\n";
    script(table);
    ASSERT_EQ(link("OL", "OLuMo"), "");     // type 2: zones kept from the texts
    ASSERT_EQ(link("PG", "PostgreSQL"), "");
    // (The test server's own zone is +08:00: a text without a zone is a
    // time of that zone, and links other than type 2 store that zone.)
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT CAST(TZ AS VARCHAR(40)), CAST(DTZ AS VARCHAR(60)) FROM Z@OL ORDER BY ID",
         "13:14:15+05:30,2024-03-15 12:34:56+05:30;13:14:15+08:00,2024-03-15 12:34:56+08:00;-,-;"},
        // Type 7: the zoned time at the same instant in the server's zone;
        // the date-time fetched as a timestamp of the server's zone.
        {"SELECT CAST(TZ AS VARCHAR(40)), CAST(DTZ AS VARCHAR(60)) FROM Z@PG ORDER BY ID",
         "15:44:15+08:00,2024-03-15 12:34:56+08:00;13:14:15+08:00,2024-03-15 12:34:56+08:00;-,-;"},
        {"SELECT COUNT(*) FROM Z@OL WHERE DTZ = CAST('2024-03-15 07:04:56.5 +00:00' AS DATETIME WITH TIME ZONE)",
         "1;"},
        {"SELECT CAST(IY AS VARCHAR(40)), CAST(IDS AS VARCHAR(40)), CAST(IDM AS VARCHAR(40)), "
         "CAST(IYM AS VARCHAR(40)), CAST(IHS AS VARCHAR(40)), CAST(ISE AS VARCHAR(40)) FROM Z@PG ORDER BY ID",
         "3,0 00:00:00.00009,-1 02:03,2-05,-01:02:03.5,12.5;-,-,-,-,-,-;-,-,-,-,-,-;"},
        {"SELECT COUNT(*) FROM Z@PG WHERE IDM = CAST('-1563' AS INTERVAL MINUTE)", "1;"},
        // An empty BLOB is not NULL.
        {"SELECT LENGTH(CL), LENGTH(BL) FROM Z@PG WHERE CL IS NOT NULL AND BL IS NOT NULL ORDER BY ID",
         "655360,655360;5,0;"},
        {"SELECT CL FROM Z@PG WHERE ID = 2", "héllo;"},
        {"SELECT COUNT(*) FROM Z@PG WHERE CL = RPAD('c', 655360, 'c')", "1;"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(loc, c.sql), c.want) << c.sql;
    std::string log = calls();
    // The fetch forms: zoned time as text, zoned date-time as text for type
    // 2 and as a timestamp otherwise, interval structures, LOBs in pieces.
    for (const char* f : {"GETDATA 2 1\n", "GETDATA 3 1\n", "GETDATA 3 93\n", "GETDATA 4 4\n", "GETDATA 6 109\n",
                          "GETDATA 7 107\n", "GETDATA 8 112\n", "GETDATA 9 1\n", "GETDATA 10 1\n",
                          "GETDATA 11 -2\n"})
        EXPECT_NE(log.find(f), std::string::npos) << f << log;
    script("table C\ncol CL -1 TEXT 0 0\nrow @655361:c\ntable B\ncol BL -4 BYTEA 0 0\nrow @655361:b\n");
    EXPECT_EQ(rows(loc, "SELECT LENGTH(CL) FROM C@PG"), "E5005");
    EXPECT_EQ(rows(loc, "SELECT LENGTH(BL) FROM B@PG"), "E5005");
}

// Logins: a failure, a success with information, an Oracle-type session's
// settings in order; a remote error; DML not forwarded.
TEST_F(OdbcLinkE2E, LoginsAndErrors) {
    ASSERT_EQ(link("OL", "MySQL"), "");
    ASSERT_EQ(link("ORA", "Oracle"), "");
    script("connect refuse\n");
    EXPECT_EQ(rows(loc, "SELECT * FROM T@OL"), "E21059");
    script("connect info Driver says hello\n");
    DBLkResult* res = dl_direct_execute(loc, "SELECT * FROM T@OL");
    ASSERT_FALSE(res->ok);
    EXPECT_NE(std::string(res->err_text).find("Driver says hello"), std::string::npos) << res->err_text;
    script("connect error Access denied here\n");
    res = dl_direct_execute(loc, "SELECT * FROM T@OL");
    ASSERT_FALSE(res->ok);
    EXPECT_NE(std::string(res->err_text).find("Access denied here"), std::string::npos) << res->err_text;
    script("table T\ncol ID 4 INTEGER 10 0\nrow 1\nfail SELECT *  FROM remote scan failed\n");
    EXPECT_EQ(rows(loc, "SELECT ID FROM T@OL"), "E2045");
    EXPECT_EQ(rows(loc, "SELECT ID FROM T@ORA"), "E2045");
    std::string log = calls();
    size_t a = log.find("EXEC ALTER SESSION SET NLS_LANGUAGE='AMERICAN'");
    size_t b = log.find("EXEC ALTER SESSION SET NLS_DATE_FORMAT = 'SYYYY-MM-DD'");
    size_t c = log.find("EXEC ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'SYYYY-MM-DD HH24:MI:SSXFF'");
    size_t d = log.find("EXEC ALTER SESSION SET NLS_TIMESTAMP_TZ_FORMAT = 'SYYYY-MM-DD HH24:MI:SSXFF TZH:TZM'");
    size_t e = log.find("EXEC ALTER SESSION SET TIME_ZONE = '");
    ASSERT_NE(a, std::string::npos) << log;
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e != std::string::npos) << log;
    // The Oracle schema defaults to the link's user in capitals.
    EXPECT_NE(log.find("COLUMNS RU T"), std::string::npos) << log;
}

// DELETE, UPDATE and INSERT ... VALUES forwarded as the statement's own
// text, each in a remote transaction, with the remote count; nothing else
// of the request reaches the remote database.
TEST_F(OdbcLinkE2E, RemoteDml) {
    script("table T\ncol ID 4 INTEGER 10 0\ncol NAME 12 VARCHAR 10 0\nrow 1|a\ncount 3\n"
           "fail BROKEN remote says no\n");
    ASSERT_EQ(link("OL", "SQLServer"), "");
    ASSERT_EQ(run(loc, "CREATE TABLE LT (ID INT)"), "");
    ASSERT_EQ(run(loc, "INSERT INTO LT VALUES (1), (2)"), "");
    struct Case {
        const char* sql;
        const char* want;  // "" or E<code>
        const char* sent;  // the remote text, or null: nothing sent
    } cases[] = {
        {"DELETE FROM T@OL WHERE ID = 7", "", "EXEC DELETE FROM \"T\" WHERE ID = 7\n"},
        {"UPDATE T@OL SET NAME = 'x' WHERE ID = 1 ;", "", "EXEC UPDATE \"T\" SET NAME = 'x' WHERE ID = 1\n"},
        {"  INSERT INTO T@OL (ID, NAME) VALUES (5, 'q')", "", "EXEC INSERT INTO \"T\" (ID, NAME) VALUES (5, 'q')\n"},
        {"DELETE FROM T@OL", "", "EXEC DELETE FROM \"T\"\n"},
        // Only the statement's own text goes, not the comment after it.
        {"DELETE FROM T@OL WHERE ID = 1 /* c */ ;", "", "EXEC DELETE FROM \"T\" WHERE ID = 1\n"},
        {"/* a */ DELETE FROM T@OL WHERE ID = 2 -- b", "", "EXEC DELETE FROM \"T\" WHERE ID = 2\n"},
        // In a request of several statements only the statement's own text
        // goes, first, later or between (an "@" in another statement's text
        // changes nothing). Procedural code changes no remote table (its
        // block does not compile).
        {"/* 1 */ DELETE FROM T@OL WHERE ID = 1; DELETE FROM LT WHERE ID = 9", "", "EXEC DELETE FROM \"T\" WHERE ID = 1\n"},
        {"/* 2 */ DELETE FROM LT WHERE ID = 9; UPDATE T@OL SET NAME = 'y'", "", "EXEC UPDATE \"T\" SET NAME = 'y'\n"},
        {"/* 3 */ DELETE FROM LT WHERE 'x@OL' = 'y'; DELETE FROM T@\"OL\" WHERE ID = 3; DELETE FROM LT WHERE ID = 9", "",
         "EXEC DELETE FROM \"T\" WHERE ID = 3\n"},
        {"BEGIN DELETE FROM T@OL WHERE ID = 1; END;", "E19212", nullptr},
        {"DELETE FROM T@OL WHERE NAME = 'BROKEN'", "E2045", "EXEC DELETE FROM \"T\" WHERE NAME = 'BROKEN'\n"},
    };
    for (const Case& c : cases) {
        script("table T\ncol ID 4 INTEGER 10 0\ncol NAME 12 VARCHAR 10 0\nrow 1|a\ncount 3\n"
               "fail BROKEN remote says no\n");
        DBLkResult* res = dl_direct_execute(loc, c.sql);
        EXPECT_EQ(res->ok ? std::string() : err_code(res), c.want) << c.sql;
        std::string log = calls();
        size_t exec = log.find("EXEC DELETE"), upd = log.find("EXEC UPDATE"), ins = log.find("EXEC INSERT");
        if (!c.sent) {
            EXPECT_TRUE(exec == std::string::npos && upd == std::string::npos && ins == std::string::npos)
                << c.sql << "\n" << log;
            continue;
        }
        size_t at = log.find(c.sent);
        ASSERT_NE(at, std::string::npos) << c.sql << "\n" << log;
        size_t off = log.find("AUTOCOMMIT off");
        EXPECT_LT(off, at) << log;
        EXPECT_NE(log.find(std::string(c.want).empty() ? "COMMIT" : "ROLLBACK", at), std::string::npos) << log;
        EXPECT_EQ(log.find("LT"), std::string::npos) << log;
        EXPECT_EQ(log.find("/*"), std::string::npos) << log;
        if (std::string(c.want).empty() && c.sql[0] == 'D') EXPECT_EQ(res->delete_count, 3) << c.sql;
        if (std::string(c.want).empty() && c.sql[0] == 'U') EXPECT_EQ(res->update_count, 3) << c.sql;
    }
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM LT"), "2;");
    // A request with parameters is refused before anything is sent.
    script("table T\ncol ID 4 INTEGER 10 0\n");
    loc->command = mc_strdup(curr_mem(), "DELETE FROM T@OL WHERE ID = ?");
    loc->param_num = 1;
    loc->param_groups = 0;
    DlParam** arr = (DlParam**)mc_alloc0(curr_mem(), sizeof(DlParam*));
    arr[0] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
    arr[0]->type = 5;
    arr[0]->len = 4;
    arr[0]->data = (char*)mc_alloc0(curr_mem(), 4);
    arr[0]->kind = 0;
    loc->params = arr;
    DBLkResult* res = dl_execute(loc);
    dl_clr_command(loc);
    ASSERT_FALSE(res->ok);
    EXPECT_EQ(err_code(res), "E2047");
    EXPECT_EQ(calls().find("EXEC DELETE"), std::string::npos);
}

// INSERT ... SELECT: the local rows, each bound by its type to one
// prepared INSERT, in one remote transaction; a refused row rolls it back.
TEST_F(OdbcLinkE2E, InsertSelect) {
    const std::string table = "table T\ncol ID 4 INTEGER 10 0\ncol V 12 VARCHAR 10 0\n";
    script(table);
    ASSERT_EQ(link("OL", "MySQL"), "");
    ASSERT_EQ(run(loc, "CREATE TABLE S (B BOOLEAN, T TINYINT, SM SMALLINT, I INT, BI BIGINT, N NUMERIC(10,2), "
                       "F FLOAT, D DOUBLE, DT DATE, TM TIME, TS DATETIME, IY INTERVAL YEAR, C VARCHAR(10), "
                       "BN BINARY(4), TZ TIME WITH TIME ZONE, DTZ DATETIME WITH TIME ZONE, IYM INTERVAL YEAR TO MONTH, "
                       "IDS INTERVAL DAY TO SECOND, IHM INTERVAL HOUR TO MINUTE, ISE INTERVAL SECOND, CL CLOB, BL BLOB)"),
              "");
    ASSERT_EQ(run(loc, "INSERT INTO S VALUES (TRUE, 7, -3, 42, 9000000000, 12.5, 1.5, 2.25, CAST('2024-02-29' AS DATE), "
                       "CAST('13:14:15' AS TIME), CAST('2024-02-29 13:14:15.25' AS DATETIME), "
                       "CAST('3' AS INTERVAL YEAR), 'héllo', X'0102', CAST('13:14:15 +05:30' AS TIME WITH TIME ZONE), "
                       "CAST('2024-03-15 04:34:56.5 +00:00' AS DATETIME WITH TIME ZONE), CAST('2-5' AS INTERVAL YEAR TO MONTH), "
                       "CAST('-1 02:00:00' AS INTERVAL DAY TO SECOND), CAST('-30:07' AS INTERVAL HOUR TO MINUTE), "
                       "CAST('12.5' AS INTERVAL SECOND), 'clöb', X'00FF10')"),
              "");
    ASSERT_EQ(run(loc, "INSERT INTO S (I) VALUES (43)"), "");
    script(table);
    struct Col {
        const char* expr;
        const char* bound;  // ctype/sqltype/size/digits=value of the first row
    } cols[] = {
        {"B", "-7/-7/0/0=1"},
        {"T", "-6/-6/0/0=7"},
        {"SM", "-15/5/0/0=-3"},
        {"I", "-16/4/0/0=42"},
        {"BI", "-25/-5/0/0=9000000000"},
        {"N", "1/2/0/0=12.5"},
        {"F", "7/6/0/0=1.500000"},
        {"D", "8/8/0/0=2.250000"},
        // The driver manager hands an ODBC 3 driver the date and time codes
        // of ODBC 3 (91 to 93 for 9 to 11).
        {"DT", "91/91/0/0=2024-02-29"},
        {"TM", "93/92/21/1=0000-00-00 13:14:15.000000000"},
        {"TS", "93/93/21/1=2024-02-29 13:14:15.250000000"},
        {"IY", "4/4/0/0=3"},
        {"C", "1/1/0/0=héllo"},
        {"BN", "-2/-3/0/0=0102"},
        {"TZ", "1/1/0/0=13:14:15+05:30"},
        {"DTZ", "1/1/0/0=2024-03-15 04:34:56.500000-00:00"},
        // Intervals of two fields and of seconds as the driver's structures:
        // the sign apart, the magnitude in the fields, nanoseconds.
        {"IYM", "107/107/0/0=0 7: 2 5"},
        {"IDS", "110/110/0/0=1 10: 1 2 0 0 0"},
        {"IHM", "111/111/0/0=1 11: 0 30 7 0 0"},
        {"ISE", "106/106/0/0=0 6: 0 0 0 12 500000000"},
        {"CL", "1/-1/0/0=clöb"},
        {"BL", "-2/-4/0/0=00FF10 #3"},
    };
    for (const Col& c : cols) {
        script(table);
        std::string sql = std::string("INSERT INTO T@OL (V) SELECT ") + c.expr + " FROM S ORDER BY I";
        DBLkResult* res = dl_direct_execute(loc, sql.c_str());
        EXPECT_TRUE(res->ok) << sql << " " << (res->err_text ? res->err_text : "");
        std::string log = calls();
        EXPECT_NE(log.find("PREPARE INSERT INTO \"T\"(\"V\") VALUES(?)"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("EXECUTE ") + c.bound + "\n"), std::string::npos) << c.expr << "\n" << log;
        if (std::string(c.expr) != "I") EXPECT_NE(log.find("=NULL\n"), std::string::npos) << c.expr << "\n" << log;
        EXPECT_NE(log.find("\nCOMMIT"), std::string::npos) << log;
    }
    // The zoned date-time text: the local time of the value's zone, "-"
    // for a zone of 0 or west of UTC, " BC" after the zone.
    struct Dtz {
        const char* expr;
        const char* bound;
    } dtzs[] = {
        {"CAST('2024-03-14 23:04:56.5 -05:30' AS DATETIME WITH TIME ZONE)",
         "1/1/0/0=2024-03-14 23:04:56.500000-05:30"},
        {"CAST('2024-03-15 12:34:56.5 +08:00' AS DATETIME WITH TIME ZONE)",
         "1/1/0/0=2024-03-15 12:34:56.500000+08:00"},
        // Noon of 15 March of the year 0 (1 BC) in a zone of +01:00.
        {"ADD_MONTHS(CAST('0001-03-15 13:00:00 +01:00' AS DATETIME WITH TIME ZONE), -12)",
         "1/1/0/0=0001-03-15 13:00:00.000000 +01:00 BC"},
    };
    for (const Dtz& d : dtzs) {
        script(table);
        std::string sql = std::string("INSERT INTO T@OL (V) SELECT ") + d.expr + " FROM S WHERE I = 42";
        DBLkResult* res = dl_direct_execute(loc, sql.c_str());
        EXPECT_TRUE(res->ok) << sql << " " << (res->err_text ? res->err_text : "");
        std::string log = calls();
        EXPECT_NE(log.find(std::string("EXECUTE ") + d.bound + "\n"), std::string::npos) << d.expr << "\n" << log;
    }
    // Every column of the remote table when none is named; a refused row
    // rolls the whole statement back.
    script(table + "failrow =43\n");
    EXPECT_EQ(rows(loc, "INSERT INTO T@OL SELECT I, C FROM S ORDER BY I"), "E2045");
    std::string log = calls();
    EXPECT_NE(log.find("PREPARE INSERT INTO \"T\"(\"ID\",\"V\") VALUES(?,?)"), std::string::npos) << log;
    EXPECT_NE(log.find("ROLLBACK"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nCOMMIT"), std::string::npos) << log;
    script(table);
    EXPECT_EQ(rows(loc, "INSERT INTO T@OL SELECT I FROM S"), "E16002");
}

}  // namespace
