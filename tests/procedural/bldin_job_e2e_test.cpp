// User jobs over the wire: blocks calling LM_JOB create, change, enable,
// run and drop jobs; the rows of SYS_JOBS and the runs' effects are read
// back with SQL. Every wait for a run has a deadline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"
#include "tests/support/wire_rows.h"

namespace {

// Carries one set of jobs through their whole life on a started server: creation, arguments,
// attributes, manual and scheduled runs, a restart and removal. The fixture reduces block replies
// and query results to short strings, so that tables of cases can compare them directly. The
// single test shares the session dba, the jobs and the marker table JT from start to end. Later
// sections therefore rely on jobs, arguments and row counts left by earlier ones, and an extra run
// of a job such as JB1 shifts the counts that follow. Effects of synchronous runs are checked
// straight after the call, those of background runs by polling.
class JobE2E : public ServerTest {
  protected:
    JobE2E() : ServerTest("e2e_job_") {}
    // Default session of the helpers, used when no other one is passed. It is replaced after the
    // restart, so the helpers read it at the time of the call.
    RDBC* dba = nullptr;

    // An error that comes without an answer is returned with a leading "?", so it cannot pass for
    // the empty string that stands for success.
    std::string call(const std::string& block, RDBC* r = nullptr) {
        Reply rep = run_block(r ? r : dba, block);
        return rep.answer == "" && !rep.error.empty() ? "?" + rep.error : rep.answer;
    }
    std::string one(const std::string& sql, RDBC* r = nullptr) { return wire_one(r ? r : dba, sql); }
    int run(const std::string& sql, RDBC* r = nullptr) { return wire_run(r ? r : dba, sql); }
    // A failed ASSERT only leaves this helper, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop there as well.
    void sql_ok(const std::string& sql) { ASSERT_EQ(run(sql), 0) << sql << " " << wire_last().error; }

    // CREATE_JOB with its arguments written as SQL expressions.
    static std::string create(const std::string& name, const std::string& kind, const std::string& action,
                              const std::string& n = "0", const std::string& start = "NOW()",
                              const std::string& sched = "'FREQ=DAILY;'", const std::string& end = "NULL",
                              const std::string& enabled = "FALSE", const std::string& auto_drop = "FALSE") {
        // The pieces are pasted in as they are, so a string argument must bring its own quotes,
        // written out or added by q(), while NULL, NOW() or a CAST stay bare. With the defaults
        // the job is disabled, so the scheduler does not add runs to the ones the test starts
        // itself.
        return "BEGIN LM_JOB.CREATE_JOB(" + name + ", " + kind + ", " + action + ", " + n + ", " + start + ", " +
               sched + ", " + end + ", NULL, " + enabled + ", " + auto_drop + ", 'c'); END;";
    }
    // Makes a SQL string literal, doubling the quotes inside: VALUES ('B', 1) becomes VALUES
    // (''B'', 1) between outer quotes. Needed for actions that are themselves SQL text with
    // literals.
    static std::string q(const std::string& s) {
        std::string o = "'";
        for (char c : s) o += c == '\'' ? "''" : std::string(1, c);
        return o + "'";
    }
    // Shows the packed argument list as spaced hex, so bytes 1 and 0 read "01 00". "-" is passed
    // through and means that no list is stored.
    std::string hex_param(const std::string& job) {
        std::string raw = one("SELECT JOB_PARAM FROM SYS_JOBS WHERE JOB_NAME = " + q(job));
        if (raw == "-") return "-";
        std::string out;
        // Room for a space, two hex digits and the terminating zero.
        char b[4];
        for (unsigned char c : raw) {
            snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
            out += b;
        }
        return out;
    }
    // Reads the time as its raw 8 bytes. The result is 0 for a job whose row was never marked by a
    // run, and -1 when the reply is not 8 bytes long, for example when the row is gone; "> 0"
    // therefore means a marked run.
    int64_t last_run(const std::string& job) {
        std::string raw = one("SELECT LAST_RUN_T FROM SYS_JOBS WHERE JOB_NAME = " + q(job));
        int64_t v = -1;
        if (raw.size() == 8) memcpy(&v, raw.data(), 8);
        return v;
    }
    int count(const std::string& where) { return atoi(one("SELECT COUNT(*) FROM " + where).c_str()); }
    // Polls cond every 200 ms for at most seconds.
    template <class F> bool wait_for(F cond, int seconds = 40) {
        // The steady clock keeps the deadline unaffected by changes of the system time.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            usleep(200000);
        }
        // One last check, as the condition may have come true during the final sleep.
        return cond();
    }
};

// A block with the text call() must return for it. The creation and attribute loops also accept a
// bare "E", which matches any error code.
struct Case {
    std::string block;
    const char* expect;  // "" success, "E<code>"
};

TEST_F(JobE2E, CreateChangeRunAndDrop) {
    ASSERT_NO_FATAL_FAILURE(start());
    dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    // The procedures leave rows in JT whose K tells which one ran. JP stores its second parameter
    // as K and its first as V; JPD has a default, so it can run with no argument set; JPC, JPB and
    // JPA exist only for parameter types that a job must refuse.
    for (const char* s : {
             "CREATE TABLE JT(K VARCHAR(20), V INTEGER)",
             "CREATE PROCEDURE JP(A INTEGER, B VARCHAR(20)) AS BEGIN INSERT INTO JT VALUES (B, A); END;",
             "CREATE PROCEDURE JPD(A INTEGER DEFAULT 7) AS BEGIN INSERT INTO JT VALUES ('D', A); END;",
             "CREATE PROCEDURE JPS(S VARCHAR(200), N INTEGER DEFAULT 1, T VARCHAR(200) DEFAULT 'x') AS BEGIN "
             "INSERT INTO JT VALUES ('S', N); END;",
             "CREATE PROCEDURE JP5(A VARCHAR(200), B VARCHAR(200), C VARCHAR(200), D VARCHAR(200)) AS BEGIN "
             "NULL; END;",
             "CREATE PROCEDURE JPI(A SMALLINT) AS BEGIN INSERT INTO JT VALUES ('I', A); END;",
             "CREATE PROCEDURE JPC(A CLOB) AS BEGIN NULL; END;",
             "CREATE PROCEDURE JPB(A BLOB) AS BEGIN NULL; END;",
             "CREATE PROCEDURE JPA(A INTEGER[]) AS BEGIN NULL; END;",
             "CREATE USER U1 IDENTIFIED BY 'abcdefg1'",
         })
        ASSERT_NO_FATAL_FAILURE(sql_ok(s));

    // ---- creation ----
    const std::string blk = q("BEGIN INSERT INTO JT VALUES ('B', 1); END;");
    std::string b1024 = "BEGIN NULL; END;";
    // Pads the block to exactly 1024 bytes: the fixed text has 17, so 1007 spaces are added. This
    // length is accepted, and the same text with one more space must give E21009.
    b1024 = "BEGIN " + std::string(1024 - strlen("BEGIN  NULL; END;"), ' ') + " NULL; END;";
    ASSERT_EQ(b1024.size(), 1024u);
    // Order matters. JB1 must exist before its second creation can give E21002. JT1 is refused
    // five times and then accepted, which also shows that a refused creation leaves no row behind.
    // A block is compiled at creation (JB5), while the text of a PLSQL_COMMAND is not looked at
    // (JC2). JP has two parameters, so a count of 1 gives E21007; with the right count, enabling
    // at creation gives E21097.
    const Case creates[] = {
        {create("'JB1'", "'plsql_block'", blk), ""},
        {create("'JB2'", "'PLSQL_BLOCK'", q(b1024)), ""},
        {create("'JB3'", "'PLSQL_BLOCK'", q(b1024 + " ")), "E21009"},
        {create("'JB4'", "'PLSQL_BLOCK'", blk, "1"), "E21005"},
        {create("'JB5'", "'PLSQL_BLOCK'", q("BEGIN NO_SUCH_VAR := 1; END;")), "E19212"},
        {create("'JS0'", "'STORED_PROCEDURE'", "'NOSUCH'"), "E21006"},
        {create("'JS0'", "'STORED_PROCEDURE'", "'JP'", "2", "NOW()", "'FREQ=DAILY;'", "NULL", "TRUE"), "E21097"},
        {create("'JS0'", "'STORED_PROCEDURE'", "'JP'", "1"), "E21007"},
        {create("'JS0'", "'STORED_PROCEDURE'", "'JPC'", "1"), "E21036"},
        {create("'JS0'", "'STORED_PROCEDURE'", "'JPB'", "1"), "E21036"},
        {create("'JS0'", "'STORED_PROCEDURE'", "'JPA'", "1"), "E21036"},
        {create("'JSP'", "'STORED_PROCEDURE'", "'jp'", "2"), ""},
        {create("'JSP2'", "'STORED_PROCEDURE'", "'SYSDBA.JP'", "2"), ""},
        {create("'JSD'", "'STORED_PROCEDURE'", "'JPD'", "1"), ""},
        {create("'JS3'", "'STORED_PROCEDURE'", "'JPS'", "3"), ""},
        {create("'JS5'", "'STORED_PROCEDURE'", "'JP5'", "4"), ""},
        {create("'JS6'", "'STORED_PROCEDURE'", "'JPI'", "1"), ""},
        {create("'JC1'", "'PLSQL_COMMAND'", q("INSERT INTO JT VALUES ('C', 2)")), ""},
        {create("'JC2'", "'PLSQL_COMMAND'", q("no check of this text")), ""},
        {create("'JX'", "'EXECUTABLE'", "'x'"), "E21008"},
        {create("'JX'", "'CHAIN'", "'x'"), "E21008"},
        // Times: begin >= end, end in the past, no start.
        {create("'JT1'", "'PLSQL_BLOCK'", blk, "0", "CAST('2100-01-01' AS DATETIME)", "'FREQ=DAILY;'",
                "CAST('2100-01-01' AS DATETIME)"), "E10034"},
        {create("'JT1'", "'PLSQL_BLOCK'", blk, "0", "CAST('1999-01-01' AS DATETIME)", "'FREQ=DAILY;'",
                "CAST('2000-01-01' AS DATETIME)"), "E10034"},
        {create("'JT1'", "'PLSQL_BLOCK'", blk, "0", "NULL"), "E10034"},
        {create("'JT1'", "'PLSQL_BLOCK'", blk, "101"), "E21031"},
        {create("'JT1'", "'PLSQL_BLOCK'", blk, "-1"), "E21031"},
        {create("'JT1'", "'PLSQL_BLOCK'", blk, "NULL"), ""},
        {create("'JB1'", "'PLSQL_BLOCK'", blk), "E21002"},
        {create("''", "'PLSQL_BLOCK'", blk), "E21034"},
        {create("'JN'", "NULL", blk), "E21034"},
        {create(q(std::string(127, 'N')), "'PLSQL_COMMAND'", "'x'"), ""},
        {create(q(std::string(128, 'N')), "'PLSQL_COMMAND'", "'x'"), "E19121"},
        {create("'JQ'", "'PLSQL_COMMAND'", "'x'", "0", "NOW()", "'FREQ=NOSUCH;'"), "E21010"},
        {create("'JQ'", "'PLSQL_COMMAND'", "'x'", "0", "NOW()", "NULL"), "E21010"},
    };
    for (const Case& c : creates) {
        std::string got = call(c.block);
        if (std::string(c.expect) == "E")
            EXPECT_EQ(got.substr(0, 1), "E") << c.block;
        else
            EXPECT_EQ(got, c.expect) << c.block;
    }
    // Another user has no right to create jobs and no right on these.
    RDBC* u1 = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "U1", "abcdefg1", "UTF8", nullptr, nullptr, 0, true,
                        true);
    ASSERT_NE(u1, nullptr);
    // JB1 and JSP exist by now, so E18012 comes from the missing right and not from an unknown
    // name.
    const Case foreign[] = {
        {create("'JU'", "'PLSQL_COMMAND'", "'x'"), "E18012"},
        {"BEGIN LM_JOB.DROP_JOB('JB1'); END;", "E18012"},
        {"BEGIN LM_JOB.ENABLE_JOB('JB1'); END;", "E18012"},
        {"BEGIN LM_JOB.RUN_JOB('JB1', TRUE); END;", "E18012"},
        {"BEGIN LM_JOB.SET_SET_STR_ATTRIBUTE('JB1', 'COMMENTS', 'x'); END;", "E18012"},
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_ORD('JSP', 1, 5); END;", "E18012"},
    };
    for (const Case& c : foreign) EXPECT_EQ(call(c.block, u1), c.expect) << c.block;
    dl_close(u1);

    // Creating a job commits the caller's open transaction, also when it fails.
    {
        // This session does not commit by itself, so without the commit made by CREATE_JOB the
        // ROLLBACK below would remove row T. The job type is one that is refused, to cover the
        // failing call.
        RDBC* tx = connect("SYSDBA", false);
        ASSERT_NE(tx, nullptr);
        EXPECT_EQ(run("INSERT INTO JT VALUES ('T', 0)", tx), 0);
        EXPECT_EQ(call(create("'JX'", "'EXECUTABLE'", "'x'"), tx), "E21008");
        EXPECT_EQ(run("ROLLBACK", tx), 0);
        dl_close(tx);
        EXPECT_EQ(count("JT WHERE K = 'T'"), 1);
    }
    // Inside a trigger a job cannot be created.
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE TABLE JTR(A INTEGER)"));
    // Creating the trigger succeeds, as the ban applies when it fires. The call passes five
    // arguments and leaves the rest to their defaults.
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE TRIGGER JTRG BEFORE INSERT ON JTR FOR EACH ROW BEGIN "
                                   "LM_JOB.CREATE_JOB('JTG', 'PLSQL_COMMAND', 'x', 0, NOW()); END;"));
    // run() gives the plain error number, without the "E" that call() returns.
    EXPECT_EQ(run("INSERT INTO JTR VALUES (1)"), 11013) << wire_last().error;

    // ---- rows ----
    EXPECT_EQ(one("SELECT JOB_TYPE FROM SYS_JOBS WHERE JOB_NAME = 'JB1'"), "plsql_block");
    EXPECT_EQ(one("SELECT STATE FROM SYS_JOBS WHERE JOB_NAME = 'JB1'"), "IDLE");
    EXPECT_EQ(one("SELECT ENABLE FROM SYS_JOBS WHERE JOB_NAME = 'JB1'"), "0");
    EXPECT_EQ(one("SELECT IS_SYS FROM SYS_JOBS WHERE JOB_NAME = 'JB1'"), "0");
    EXPECT_EQ(one("SELECT JOB_PARAM_NUM FROM SYS_JOBS WHERE JOB_NAME = 'JB1'"), "0");
    EXPECT_EQ(last_run("JB1"), 0);
    // A NULL end is stored as the greatest date, not as NULL.
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME = 'JB1' AND END_T = CAST('9999-12-31 23:59:59.999999' AS DATETIME)"), 1);
    EXPECT_EQ(hex_param("JB1"), "-");
    // Both 'jp' and 'SYSDBA.JP' are resolved at creation to the same quoted, schema-qualified
    // name. The run with another current schema further down depends on this.
    EXPECT_EQ(one("SELECT JOB_ACTION FROM SYS_JOBS WHERE JOB_NAME = 'JSP'"), "\"SYSDBA\".\"JP\"");
    EXPECT_EQ(one("SELECT JOB_ACTION FROM SYS_JOBS WHERE JOB_NAME = 'JSP2'"), "\"SYSDBA\".\"JP\"");
    // JT1 was created with a NULL argument count, which is stored as 0.
    EXPECT_EQ(one("SELECT JOB_PARAM_NUM FROM SYS_JOBS WHERE JOB_NAME = 'JT1'"), "0");

    // ---- arguments ----
    const Case args[] = {
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_ORD('JSP', 1, 5); END;", ""},
        {"BEGIN LM_JOB.SET_JOB_STR_ARG_BY_ORD('JSP2', 2, NULL); END;", ""},
        {"BEGIN LM_JOB.SET_JOB_STR_ARG_BY_ORD('JS3', 1, ''); END;", ""},
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_ORD('JB1', 1, 5); END;", "E21024"},
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_ORD('NOPE', 1, 5); END;", "E21028"},
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_ORD('JSP', 0, 5); END;", "E21026"},
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_ORD('JSP', 3, 5); END;", "E21026"},
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_NAME('JSP', 'NOPE', 5); END;", "E10082"},
        {"BEGIN LM_JOB.SET_JOB_STR_ARG_BY_ORD('JSP', 1, 'abc'); END;", "E21027"},
        {"BEGIN LM_JOB.SET_JOB_STR_ARG_BY_ORD('JS5', 1, " + q(std::string(128, 'v')) + "); END;", "E21037"},
    };
    // The refused calls on JSP come after the accepted one, so the list checked next also shows
    // that they left the stored value 5 alone.
    for (const Case& c : args) EXPECT_EQ(call(c.block), c.expect) << c.block;
    // Ordinals count from 1 in the call but from 0 in the list. The last four bytes are the value
    // 5, low byte first.
    EXPECT_EQ(hex_param("JSP"), "01 00 05 04 05 00 00 00");
    // Only the second argument was set, to NULL. It is stored as an entry of its own, which
    // differs from an argument that was never set.
    EXPECT_EQ(hex_param("JSP2"), "01 01 1E 00");
    // An empty string ends in 80 where NULL ends in 00, so the two stay distinct.
    EXPECT_EQ(hex_param("JS3"), "01 00 1E 80");
    // Positions 0 and 2 only.
    EXPECT_EQ(call("BEGIN LM_JOB.SET_JOB_STR_ARG_BY_NAME('JS3', 't', 'z'); END;"), "");
    // The name 't' finds parameter T in any case. The new entry follows the one for position 0,
    // and position 1 is simply left out.
    EXPECT_EQ(hex_param("JS3"), "02 00 1E 80 02 1E 01 7A");
    // 127 bytes pack; a fourth such value would pass the column's 512 bytes.
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(call("BEGIN LM_JOB.SET_JOB_STR_ARG_BY_ORD('JS5', " + std::to_string(i) + ", " + q(std::string(127, 'v')) + "); END;"), "");
    // By the layout seen above, a list has one leading byte, and a string entry takes 3 bytes plus
    // its text. Three values of 127 bytes need 1 + 3 * 130 = 391 bytes, and a fourth would make
    // 521.
    std::string before = hex_param("JS5");
    EXPECT_EQ(call("BEGIN LM_JOB.SET_JOB_STR_ARG_BY_ORD('JS5', 4, " + q(std::string(127, 'v')) + "); END;"), "E17090");
    // The refused value must leave the three stored ones unchanged.
    EXPECT_EQ(hex_param("JS5"), before);
    // A SMALLINT stays SMALLINT in the list and is converted at the run.
    EXPECT_EQ(call("BEGIN LM_JOB.SET_JOB_I2_ARG_BY_ORD('JS6', 1, 3); END;"), "");
    EXPECT_EQ(hex_param("JS6"), "01 00 04 02 03 00");
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE OR REPLACE PROCEDURE JPI(A INTEGER) AS BEGIN INSERT INTO JT VALUES ('I', A + 1000); END;"));
    EXPECT_EQ(call("BEGIN LM_JOB.RUN_JOB('JS6', TRUE); END;"), "");
    // 3 + 1000: the run used the re-created procedure together with the argument stored before the
    // change.
    EXPECT_EQ(count("JT WHERE K = 'I' AND V = 1003"), 1);

    // ---- attributes ----
    const Case attrs[] = {
        {"BEGIN LM_JOB.SET_SET_I4_ATTRIBUTE('JB1', 'start_date', 1); END;", "E21030"},
        {"BEGIN LM_JOB.SET_SET_STR_ATTRIBUTE('JB1', 'NOSUCH', 'x'); END;", "E21035"},
        {"BEGIN LM_JOB.SET_SET_STR_ATTRIBUTE('NOPE', 'COMMENTS', 'x'); END;", "E21028"},
        {"BEGIN LM_JOB.SET_SET_DT_ATTRIBUTE('JB1', 'END_DATE', CAST('2000-01-01' AS DATETIME)); END;", "E10034"},
        {"BEGIN LM_JOB.SET_SET_I4_ATTRIBUTE('JB1', 'NUMBER_OF_ARGUMENTS', 101); END;", "E21031"},
        {"BEGIN LM_JOB.SET_SET_I4_ATTRIBUTE('JB1', 'NUMBER_OF_ARGUMENTS', -1); END;", "E21031"},
        {"BEGIN LM_JOB.SET_SET_STR_ATTRIBUTE('JB1', 'REPEAT_INTERVAL', 'FREQ=NOSUCH;'); END;", "E"},
        {"BEGIN LM_JOB.SET_SET_DT_ATTRIBUTE('JB1', 'END_DATE', CAST('2100-01-01' AS DATETIME)); END;", ""},
        {"BEGIN LM_JOB.SET_SET_STR_ATTRIBUTE('JB1', 'COMMENTS', NULL); END;", ""},
        {"BEGIN LM_JOB.SET_SET_STR_ATTRIBUTE('JB1', 'comments', 'note'); END;", ""},
    };
    // The accepted calls come last, so END_T and COMMENTS hold the values checked below. COMMENTS
    // is first set to NULL and then to a text, the second time under a lower-case attribute name.
    for (const Case& c : attrs) {
        std::string got = call(c.block);
        if (std::string(c.expect) == "E")
            EXPECT_EQ(got.substr(0, 1), "E") << c.block;
        else
            EXPECT_EQ(got, c.expect) << c.block;
    }
    EXPECT_EQ(one("SELECT COMMENTS FROM SYS_JOBS WHERE JOB_NAME = 'JB1'"), "note");
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME = 'JB1' AND END_T = CAST('2100-01-01' AS DATETIME)"), 1);
    // NULL removes the end again and gives the same greatest date as a creation without an end.
    EXPECT_EQ(call("BEGIN LM_JOB.SET_SET_DT_ATTRIBUTE('JB1', 'END_DATE', NULL); END;"), "");
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME = 'JB1' AND END_T = CAST('9999-12-31 23:59:59.999999' AS DATETIME)"), 1);

    // ---- manual runs ----
    const Case runs[] = {
        {"BEGIN LM_JOB.RUN_JOB('JB1', TRUE); END;", ""},
        {"BEGIN LM_JOB.RUN_JOB('JC1', TRUE); END;", ""},
        {"BEGIN LM_JOB.RUN_JOB('JSP', TRUE); END;", "E21029"},  // B has no default
        {"BEGIN LM_JOB.RUN_JOB('JSD', TRUE); END;", ""},
        {"BEGIN LM_JOB.RUN_JOB('NOPE', TRUE); END;", "E21028"},
    };
    // JSP fails because only its first argument is set, while JSD runs with no argument set and
    // stores its default, 7.
    for (const Case& c : runs) EXPECT_EQ(call(c.block), c.expect) << c.block;
    EXPECT_EQ(count("JT WHERE K = 'B'"), 1);
    EXPECT_EQ(count("JT WHERE K = 'C'"), 1);
    EXPECT_EQ(count("JT WHERE K = 'D' AND V = 7"), 1);
    EXPECT_EQ(last_run("JB1"), 0);  // a synchronous run leaves the row as it was
    // The stored name is what runs, whatever the current schema.
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE PROCEDURE U1.JP(A INTEGER, B VARCHAR(20)) AS BEGIN "
                                   "INSERT INTO SYSDBA.JT VALUES ('U1', A); END;"));
    // Completes JSP: A is 5 since the arguments section and B is now 'P', so a run must leave the
    // row ('P', 5).
    EXPECT_EQ(call("BEGIN LM_JOB.SET_JOB_STR_ARG_BY_NAME('JSP', 'b', 'P'); END;"), "");
    {
        RDBC* other = connect("SYSDBA", true);
        ASSERT_NE(other, nullptr);
        // U1 now has a JP with the same parameters. Were the name looked up at the run, that one
        // would be taken and leave a row 'U1'.
        EXPECT_EQ(run("SET CURRENT SCHEMA U1", other), 0) << wire_last().error;
        EXPECT_EQ(call("BEGIN LM_JOB.RUN_JOB('JSP', TRUE); END;", other), "");
        dl_close(other);
    }
    EXPECT_EQ(count("JT WHERE K = 'P' AND V = 5"), 1);
    EXPECT_EQ(count("JT WHERE K = 'U1'"), 0);
    // A failed run leaves the caller's transaction as it was; a successful
    // one keeps its work when the caller rolls back.
    {
        RDBC* tx = connect("SYSDBA", false);
        ASSERT_NE(tx, nullptr);
        EXPECT_EQ(run("INSERT INTO JT VALUES ('F', 0)", tx), 0);
        // JSP2 has only its second argument, and A has no default.
        EXPECT_EQ(call("BEGIN LM_JOB.RUN_JOB('JSP2', TRUE); END;", tx), "E21029");
        EXPECT_EQ(call("BEGIN LM_JOB.RUN_JOB('JB1', TRUE); END;", tx), "");
        // F is still there and still uncommitted after both runs. The ROLLBACK then removes it,
        // while the row added by JB1 stays and brings the B rows to two.
        EXPECT_EQ(one("SELECT COUNT(*) FROM JT WHERE K = 'F'", tx), "1");
        EXPECT_EQ(run("ROLLBACK", tx), 0);
        dl_close(tx);
    }
    EXPECT_EQ(count("JT WHERE K = 'F'"), 0);
    EXPECT_EQ(count("JT WHERE K = 'B'"), 2);
    // An asynchronous run returns at once and later marks the row.
    EXPECT_EQ(call("BEGIN LM_JOB.RUN_JOB('JB1', FALSE); END;"), "");
    // The mark and the inserted row are waited for separately, so the test does not depend on
    // which of them shows first.
    EXPECT_TRUE(wait_for([&] { return last_run("JB1") > 0; })) << last_run("JB1");
    EXPECT_TRUE(wait_for([&] { return count("JT WHERE K = 'B'") == 3; }));
    // A scheduled run has no client: its output lines go nowhere, the run
    // goes on, and the session that started it receives none of them.
    EXPECT_EQ(call(create("'JOUT'", "'PLSQL_BLOCK'",
                          q("DECLARE B BOOLEAN; BEGIN B := LM_OUTPUT.PUTLINE('from the job'); "
                            "INSERT INTO JT (K) VALUES ('Q'); END;"))),
              "");
    {
        Reply rep = run_block(dba, "BEGIN LM_JOB.RUN_JOB('JOUT', FALSE); :r := 'ok'; END;");
        EXPECT_EQ(rep.answer, "ok") << rep.error;
        // The text after << is evaluated only when the check fails, and then msgs has at least one
        // entry, so front() is valid.
        EXPECT_TRUE(rep.msgs.empty()) << rep.msgs.front();
        // The job writes its output line before it inserts Q, so once the row shows, the line has
        // already been written. The next block on this session would then bring it along if it
        // were sent here.
        EXPECT_TRUE(wait_for([&] { return count("JT WHERE K = 'Q'") == 1; }));
        rep = run_block(dba, "BEGIN :r := 'after'; END;");
        EXPECT_EQ(rep.answer, "after") << rep.error;
        EXPECT_TRUE(rep.msgs.empty()) << rep.msgs.front();
    }

    // ---- scheduling ----
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE TABLE JS(S VARCHAR(20))"));
    // The job copies its own STATE into JS, so a run leaves one row showing what other statements
    // see while it is under way.
    EXPECT_EQ(call(create("'JSCH'", "'PLSQL_BLOCK'",
                          q("BEGIN INSERT INTO JS SELECT STATE FROM SYS_JOBS WHERE JOB_NAME = 'JSCH'; END;"), "0",
                          "NOW()", "'FREQ=SECONDLY;INTERVAL=2;'", "NULL", "TRUE")),
              "");
    // Two rows prove that the job was scheduled again and not just started once.
    EXPECT_TRUE(wait_for([&] { return count("JS") >= 2; })) << count("JS");
    EXPECT_EQ(count("JS WHERE S <> 'RUNNING'"), 0);
    EXPECT_TRUE(wait_for([&] { return one("SELECT STATE FROM SYS_JOBS WHERE JOB_NAME = 'JSCH'") == "IDLE"; }));
    EXPECT_GT(last_run("JSCH"), 0);
    EXPECT_NE(call("BEGIN :r := CAST(LM_JOB.GET_JOB_NEXT_RUNTIME('JSCH', NOW()) AS VARCHAR); END;"), "-");
    // Enabling a job that is already enabled is not an error.
    EXPECT_EQ(call("BEGIN LM_JOB.ENABLE_JOB('JSCH'); LM_JOB.ENABLE_JOB('JSCH'); END;"), "");
    EXPECT_EQ(call("BEGIN LM_JOB.DISABLE_JOB('JSCH'); END;"), "");
    int stopped = count("JS");
    // Five seconds span two intervals of 2 seconds, so a job still on schedule would normally add
    // more than the one row allowed.
    sleep(5);
    EXPECT_LE(count("JS"), stopped + 1);  // at most the run that was under way
    // Must be enabled again, as the restart below counts on this job running without any further
    // call.
    EXPECT_EQ(call("BEGIN LM_JOB.ENABLE_JOB('JSCH'); END;"), "");
    // An auto-drop job that runs once loses its row when it ends.
    EXPECT_EQ(call(create("'JAD'", "'PLSQL_COMMAND'", q("INSERT INTO JT VALUES ('A', 1)"), "0", "NOW()",
                          "'FREQ=ONCE;'", "NULL", "TRUE", "TRUE")),
              "");
    EXPECT_TRUE(wait_for([&] { return count("SYS_JOBS WHERE JOB_NAME = 'JAD'") == 0; }));
    // The row of JAD goes only when the run ends, so no second wait is needed here.
    EXPECT_EQ(count("JT WHERE K = 'A'"), 1);

    // After a restart the enabled jobs run again.
    logout(dba);
    ASSERT_EQ(srv.stop(), 4) << srv.out();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    // Counted after the new login, so the two further rows must come from runs of the restarted
    // server.
    int seen = count("JS");
    EXPECT_TRUE(wait_for([&] { return count("JS") >= seen + 2; })) << count("JS");

    // ---- next run times ----
    EXPECT_EQ(call("BEGIN :r := CAST(LM_JOB.GET_NEXT_RUNTIME('FREQ=MONTHLY;BYDAY=-1 FRI;BYHOUR=18;', "
                   "CAST('2024-03-29 19:00:00' AS DATETIME)) AS VARCHAR); END;")
                  .substr(0, 19),
              "2024-04-26 18:00:00");
    // A NULL date gives no next time. In the case before, 29 March 2024 is itself the last Friday
    // of its month, but 18:00 has passed by 19:00, so the result moves on to the last Friday of
    // April, the 26th.
    EXPECT_EQ(call("BEGIN :r := CAST(LM_JOB.GET_NEXT_RUNTIME('FREQ=DAILY;', NULL) AS VARCHAR); END;"), "-");

    // ---- more than 100 parameters ----
    // A job's procedure re-created with 101 parameters is refused by the
    // setters and at a run, never read past the argument array.
    std::string wide;
    // Builds "A1 INTEGER DEFAULT 0, A2 INTEGER DEFAULT 0" and so on up to A101. With the defaults,
    // a run cannot fail for a missing argument instead.
    for (int i = 1; i <= 101; i++) wide += (i > 1 ? ", A" : "A") + std::to_string(i) + " INTEGER DEFAULT 0";
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE PROCEDURE JPW(A INTEGER) AS BEGIN NULL; END;"));
    // The job has to be created while JPW still has one parameter, since its count must match the
    // procedure.
    EXPECT_EQ(call(create("'JW'", "'STORED_PROCEDURE'", "'JPW'", "1")), "");
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE OR REPLACE PROCEDURE JPW(" + wide + ") AS BEGIN NULL; END;"));
    const Case wides[] = {
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_ORD('JW', 1, 5); END;", "E21007"},
        {"BEGIN LM_JOB.SET_JOB_I4_ARG_BY_NAME('JW', 'A101', 5); END;", "E21007"},
        {"BEGIN LM_JOB.RUN_JOB('JW', TRUE); END;", "E21007"},
    };
    for (const Case& c : wides) EXPECT_EQ(call(c.block), c.expect) << c.block;

    // A running job dropped: the call succeeds with notice 1391 and the row
    // goes when the run ends. The run waits for a row lock this test holds.
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE TABLE JL(A INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok("INSERT INTO JL VALUES (1)"));
    {
        RDBC* holder = connect("SYSDBA", false);
        ASSERT_NE(holder, nullptr);
        // The open update keeps the row locked until the ROLLBACK, which holds the job in the
        // state RUNNING for as long as the checks need.
        EXPECT_EQ(run("UPDATE JL SET A = 2", holder), 0) << wire_last().error;
        EXPECT_EQ(call(create("'JRUN'", "'PLSQL_BLOCK'", q("BEGIN UPDATE JL SET A = A + 10; END;"), "0", "NOW()",
                              "'FREQ=SECONDLY;INTERVAL=2;'", "NULL", "TRUE")),
                  "");
        auto state = [&] { return one("SELECT STATE FROM SYS_JOBS WHERE JOB_NAME = 'JRUN'"); };
        EXPECT_TRUE(wait_for([&] { return state() == "RUNNING"; })) << state();
        // Gives an empty string when the reply has no result or no warning text.
        auto notice = [](const Reply& r) {
            return std::string(r.res && r.res->warn_text ? r.res->warn_text : "");
        };
        Reply rep = run_block(dba, "BEGIN LM_JOB.DROP_JOB('JRUN'); END;");
        EXPECT_EQ(rep.error, "");
        // rfind with position 0 tests that the text starts with the code.
        EXPECT_EQ(notice(rep).rfind("[E21098]", 0), 0u) << notice(rep);
        // A synchronous run after the notice keeps it for the caller.
        rep = run_block(dba, "BEGIN LM_JOB.DROP_JOB('JRUN'); LM_JOB.RUN_JOB('JB1', TRUE); END;");
        EXPECT_EQ(rep.error, "");
        EXPECT_EQ(notice(rep).rfind("[E21098]", 0), 0u) << notice(rep);
        // Dropping it twice has not removed the row, since that is left to the end of the run.
        EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME = 'JRUN'"), 1);  // the run still waits for the lock
        EXPECT_EQ(state(), "RUNNING");
        // Releases the lock, so the waiting run can finish.
        EXPECT_EQ(run("ROLLBACK", holder), 0);
        dl_close(holder);
        EXPECT_TRUE(wait_for([&] { return count("SYS_JOBS WHERE JOB_NAME = 'JRUN'") == 0; }));
        // The rollback restores 1 and the job adds 10. 12 would mean that the holder's update had
        // stayed, and 21 that the job had run a second time after the drop.
        EXPECT_EQ(one("SELECT A FROM JL"), "11");
    }

    // ---- dropping ----
    const Case drops[] = {
        {"BEGIN LM_JOB.DROP_JOB('NOPE'); END;", "E21003"},
        {"BEGIN LM_JOB.DROP_JOB('JB2'); END;", ""},
        {"BEGIN LM_JOB.DROP_JOB('JSCH'); END;", ""},
    };
    for (const Case& c : drops) EXPECT_EQ(call(c.block), c.expect) << c.block;
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME = 'JB2'"), 0);  // disabled: at once
    EXPECT_TRUE(wait_for([&] { return count("SYS_JOBS WHERE JOB_NAME = 'JSCH'") == 0; }));  // at its next turn

    // An enabled job whose schedule has ended is off the queue: its row goes
    // at once, as nothing would take it again.
    EXPECT_EQ(call(create("'JONCE'", "'PLSQL_COMMAND'", q("INSERT INTO JT VALUES ('O', 1)"), "0", "NOW()",
                          "'FREQ=ONCE;'", "NULL", "TRUE")),
              "");
    // Both conditions are needed: the job must have run and be idle again, or the drop would meet
    // a job that is waiting or running. Without auto-drop its row stays after the only run.
    EXPECT_TRUE(wait_for([&] {
        return last_run("JONCE") > 0 && one("SELECT STATE FROM SYS_JOBS WHERE JOB_NAME = 'JONCE'") == "IDLE";
    }));
    EXPECT_EQ(count("JT WHERE K = 'O'"), 1);
    EXPECT_EQ(call("BEGIN LM_JOB.DROP_JOB('JONCE'); END;"), "");
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME = 'JONCE'"), 0);

    // DROP DATABASE leaves no job of that database.
    ASSERT_NO_FATAL_FAILURE(sql_ok("CREATE DATABASE JDB"));
    {
        RDBC* other = connect("SYSDBA", true);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(run("USE JDB", other), 0);
        // One enabled and one disabled job, so that DROP DATABASE is checked for both.
        EXPECT_EQ(call(create("'JD1'", "'PLSQL_COMMAND'", "'x'", "0", "NOW()", "'FREQ=HOURLY;'", "NULL", "TRUE"),
                       other),
                  "");
        EXPECT_EQ(call(create("'JD2'", "'PLSQL_COMMAND'", "'x'"), other), "");
        dl_close(other);
    }
    // The underscore matches exactly one character, here JD1 and JD2. The count is taken in the
    // first session, which has not switched to JDB, so SYS_JOBS also lists jobs of other
    // databases.
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME LIKE 'JD_'"), 2);
    ASSERT_NO_FATAL_FAILURE(sql_ok("DROP DATABASE JDB"));
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME LIKE 'JD_'"), 0);
    // Jobs outside the dropped database must survive.
    EXPECT_EQ(count("SYS_JOBS WHERE JOB_NAME = 'JB1'"), 1);
}

}  // namespace
