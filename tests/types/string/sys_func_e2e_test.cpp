// The system, session, server-file and binary-format built-ins over the
// wire against a fresh server: one table of cases per family, each a
// statement and the first value it answers ("E<code>" for an error).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

// run() of e2e_run.h, also catching an error raised while the row is made.
std::string ask(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string v;
    if (res->ok && dl_get_col_num(res) > 0) {
        Record* row = dl_next_record(res);
        if (row) {
            LMVar* c = &rec_cells(row)[0];
            switch (dl_get_col_typeid(res, 0)) {
            case 2: v = c->value.u8 ? "T" : "F"; break;
            case 5: v = std::to_string(c->value.i4); break;
            case 6: v = std::to_string(c->value.i8); break;
            default: v = var_is_null(c) ? "-" : std::string(var_data(c), c->len); break;
            }
            while (dl_next_record(res)) {
            }
        }
    }
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    return v;
}

struct Case {
    const char* sql;
    const char* want;
};

class SysFuncE2E : public ServerTest {
  protected:
    SysFuncE2E() : ServerTest("e2e_sysfn_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(ask(r, c[i].sql), c[i].want) << c[i].sql;
    }
};

TEST_F(SysFuncE2E, SessionAndSystemInformation) {
    start("def_timezone = GMT+08:00;");
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case cases[] = {
        {"SELECT VERSION()", "LumoDB 12.0.0"},
        {"SELECT LENGTH(VERSION())", "13"},
        {"SELECT CURRENT_USER", "SYSDBA"},
        {"SELECT SYSTEM_USER", "SYSDBA"},
        {"SELECT CURRENT_SCHEMA", "SYSDBA"},
        {"SELECT CURRENT_NODEID", "1"},
        {"SELECT SQLCODE", "0"},
        {"SELECT SQLERRM() IS NULL", "T"},
        {"SELECT SQLERRM(-1) IS NULL", "T"},
        {"SELECT SQLERRM(100000) IS NULL", "T"},
        {"SELECT GET_WORK_PATH(0)", "E22008"},
        {"SELECT GET_WORK_PATH(MAX_NODE_NUM + 1)", "E22008"},
        {"SELECT GET_INSTALL_PATH(1) <> ''", "T"},
        {"SELECT USERENV('sid') = USERENV('SESSIONID')", "T"},
        {"SELECT USERENV('isdba')", "TRUE"},
        {"SELECT USERENV('terminal')", "E19235"},
        {"SELECT USERENV(NULL) IS NULL", "T"},
        {"SELECT USERENV('LANGUAGE')", "GMT+08:00.utf8"},
        {"SELECT SYS_CONTEXT('USERENV', 'IP_ADDRESS')", "127.0.0.1"},
        {"SELECT SYS_CONTEXT('USERENV', 'IP_ADDRESS') = USERENV('IP_ADDRESS')", "T"},
        {"SELECT SYS_CONTEXT('NOSUCH', 'X') IS NULL", "T"},
        {"SELECT GET_TYPE_SPACE('INTEGER')", "4"},
        {"SELECT GET_TYPE_SPACE('BLOB')", "0"},
        {"SELECT GET_TYPE_SPACE(REPEAT('A', 129))", "E10034"},
        {"SELECT PI() > 3.14159 AND PI() < 3.1416", "T"},
        {"SELECT TIMESTAMPDIFF(HOUR, UTC_TIMESTAMP, CURRENT_TIMESTAMP)", "8"},
        {"SELECT CAST(SYSTIMESTAMP AS VARCHAR(100)) LIKE '%+08:00'", "T"},
        {"SELECT CURRENT_DB", "SYSTEM"},
        {"SELECT CURRENT_IP", "127.0.0.1"},
        {"SELECT GET_BOOT_TIME() <= NOW()", "T"},
        {"SELECT GET_UPTIME() >= 0", "T"},
        {"SELECT EXTRACT_HOUR(CURRENT_TIMESTAMP) = EXTRACT_HOUR(CURRENT_TIMESTAMP)", "T"},
        {"SELECT TIMEOFDAY() LIKE '% GMT+08:00'", "T"},
    };
    table(r, cases, sizeof cases / sizeof cases[0]);
    // The session's TIME_ZONE never enters a computation.
    EXPECT_EQ(ask(r, "SET TIME ZONE 'GMT-03:00'"), "");
    EXPECT_EQ(ask(r, "SELECT TIMESTAMPDIFF(HOUR, UTC_TIMESTAMP, CURRENT_TIMESTAMP)"), "8");

    // An unrelated earlier error never answers for another code.
    EXPECT_EQ(ask(r, "SELECT USERENV('terminal')"), "E19235");
    EXPECT_EQ(ask(r, "SELECT SQLERRM(18012)"), "ERR-18012: 权限不够");

    // Names follow SET SESSION AUTHORIZATION and SET SCHEMA.
    EXPECT_EQ(ask(r, "SET SESSION AUTHORIZATION GUEST"), "");
    EXPECT_EQ(ask(r, "SELECT CURRENT_USER"), "GUEST");
    EXPECT_EQ(ask(r, "SELECT SYSTEM_USER"), "SYSDBA");
    EXPECT_EQ(ask(r, "SET SCHEMA GUEST"), "");
    EXPECT_EQ(ask(r, "SELECT CURRENT_SCHEMA"), "GUEST");
    logout(r);
}

TEST_F(SysFuncE2E, ClocksWithAZeroZoneAndTransactionTimes) {
    start("def_timezone = GMT+00:00;");
    RDBC* r = login(false);
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(ask(r, "SELECT TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP, CURRENT_TIMESTAMP) < 2"), "T");
    // A zero offset prints as -00:00 today; the offset is what counts.
    EXPECT_EQ(ask(r, "SELECT CAST(SYSTIMESTAMP AS VARCHAR(100)) LIKE '%00:00'"), "T");
    // Two statements of one transaction in two different seconds: the
    // transaction's time stays, the statement's moves.
    const char* tt = "SELECT CAST(TRANSACTION_TIMESTAMP AS VARCHAR(100))";
    const char* st = "SELECT CAST(STATEMENT_TIMESTAMP AS VARCHAR(100))";
    std::string t1 = ask(r, tt), s1 = ask(r, st);
    std::string s2 = s1;
    for (int i = 0; i < 100 && s2 == s1; i++) {  // at most 10 s
        usleep(100000);
        s2 = ask(r, st);
    }
    EXPECT_NE(s2, s1);
    EXPECT_EQ(ask(r, tt), t1);
    EXPECT_EQ(ask(r, "COMMIT"), "");
    logout(r);
}

}  // namespace
