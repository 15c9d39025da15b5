// The native built-in table and the system package texts, in the process:
// the table's shape, the lookup rules, and that every native routine the
// packages declare names a row.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "procedural/bldin/bldin.h"
#include "procedural/bldin/bldin_int.h"
#include "sources/crypto/crypto.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

TEST(BldinTable, ShapeAndLookup) {
    std::set<std::string> names;
    std::set<SysFunc> handlers;
    for (int32_t i = 0; i < BLDIN_ROWS; i++) {
        const char* n = buildin_row_name(i);
        ASSERT_NE(n, nullptr) << i;
        EXPECT_EQ(strncmp(n, "BLDIN_", 6), 0) << n;
        EXPECT_LE(strlen(n), 31u) << n;
        for (const char* p = n; *p; p++) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << n;
        names.insert(n);
        SysFunc h = get_buildin_func(n);
        ASSERT_NE(h, nullptr) << n;
        handlers.insert(h);
    }
    EXPECT_EQ(names.size(), (size_t)BLDIN_ROWS);
    EXPECT_EQ(handlers.size(), (size_t)BLDIN_ROWS);  // no handler serves two rows
    EXPECT_EQ(buildin_row_name(BLDIN_ROWS), nullptr);
    EXPECT_STREQ(buildin_row_name(3), "BLDIN_PUTLINE");
    EXPECT_STREQ(buildin_row_name(75), "BLDIN_RAW2VARCHAE2");
    EXPECT_STREQ(buildin_row_name(152), "BLDIN_PRE_PARSE");

    struct Case {
        const char* name;
        bool sensitive;
        int32_t row;  // -1: no row
    } cases[] = {
        {"BLDIN_PUTLINE", false, 3},      {"bldin_putline", false, 3},   {"Bldin_PutLine", false, 3},
        {"BLDIN_PUTLINE", true, 3},       {"bldin_putline", true, -1},   {"Bldin_PutLine", true, -1},
        {"BLDIN_PUTLIN", false, -1},      {"BLDIN_PUTLINEX", false, -1}, {"BLDIN_RAW2VARCHAR2", false, -1},
        {"BLDIN_RAW2VARCHAE2", false, 75}, {"", false, -1},              {"BLDIN_SET_SET_STR_ATTRIBUTE", false, 18},
        {"BLDIN_SET_STR_ATTRIBUTE", false, -1},
    };
    bool saved = cata_case_sensitive;
    for (const Case& c : cases) {
        cata_case_sensitive = c.sensitive;
        SysFunc want = c.row < 0 ? nullptr : get_buildin_func(buildin_row_name(c.row));
        EXPECT_EQ(get_buildin_func(c.name), want) << c.name << " " << c.sensitive;
    }
    cata_case_sensitive = saved;
    EXPECT_EQ(get_buildin_func(nullptr), nullptr);
}

// Every "NAME BLDIN_..." of a package body is a row, and the package header
// declares each body routine.
TEST(BldinTable, PackageTextsNameRows) {
    int32_t n = 0;
    const SysPackage* p = sys_packages(&n);
    ASSERT_EQ(n, 13);
    int32_t routines = 0;
    for (int32_t i = 0; i < n; i++) {
        std::string body = p[i].body, spec = p[i].header;
        EXPECT_EQ(spec.find(std::string("CREATE OR REPLACE PACKAGE ") + p[i].name + " AUTHID CURRENT_USER AS"), 0u)
            << p[i].name;
        for (size_t at = body.find("NAME BLDIN_"); at != std::string::npos; at = body.find("NAME BLDIN_", at + 1)) {
            size_t end = body.find(';', at);
            std::string row = body.substr(at + 5, end - at - 5);
            EXPECT_NE(get_buildin_func(row.c_str()), nullptr) << row;
            // The routine's name is the row's without BLDIN_.
            std::string routine = row.substr(6);
            EXPECT_TRUE(spec.find(" " + routine + "(") != std::string::npos ||
                        spec.find(" " + routine + " RETURN") != std::string::npos ||
                        spec.find(" " + routine + ";") != std::string::npos)
                << routine;
            routines++;
        }
    }
    EXPECT_EQ(routines, 149);
}

// Rows that damage or expose storage, the kills and the test probes check
// their caller themselves before reading an argument: user 1 in the system
// database only (188 elsewhere, 168 for anyone else, a DBA included).
TEST(BldinTable, RightsRefusedBeforeArguments) {
    Thd* t = curr_thd();
    ASSERT_NE(t, nullptr);
    int32_t saved_db = t->db_id, saved_user = t->user_id;
    DBC* saved_dbc = t->dbc;
    t->dbc = nullptr;
    const char* rows[] = {"BLDIN_KILL_TRANS",     "BLDIN_KILL_SESSION",   "BLDIN_KILL_SESSION_TRANS",
                          "BLDIN_FILE_LIST",      "BLDIN_MIGRATE_STORE",  "BLDIN_INVALID_STORE",
                          "BLDIN_GET_OV_BLK",     "BLDIN_INVALID_SPACE",  "BLDIN_OPEN_TABLE",
                          "BLDIN_ELIMINATE_LRU_BUFFER", "BLDIN_TEST_SCHED1", "BLDIN_TEST_PING_PONG1",
                          "BLDIN_TEST_MSG_SEND1", "BLDIN_TEST_RPC_SEND",  "BLDIN_TEST_ANY",
                          "BLDIN_TEST_FUNCTION_EXECUTE"};
    struct Who {
        int32_t db, user, err;
    } who[] = {{1, 2, 168}, {1, 3, 168}, {2, 1, 188}, {5, 7, 188}};
    LMVar args[4];
    memset((void*)args, 0, sizeof args);
    for (const char* row : rows)
        for (const Who& w : who) {
            t->db_id = w.db;
            t->user_id = w.user;
            SysFuncArgs a{4, nullptr, args};
            LMVar res;
            memset((void*)&res, 0, sizeof res);
            int32_t got = 0;
            try {
                get_buildin_func(row)(&a, &res);
            } catch (LMEx& e) {
                got = e.idx;
            }
            EXPECT_EQ(got, w.err) << row << " db " << w.db << " user " << w.user;
            clear_thd_error();
        }
    t->db_id = saved_db;
    t->user_id = saved_user;
    t->dbc = saved_dbc;
}

namespace {
// Runs a row's handler on the arguments; the error index raised, else 0.
int32_t call_row(const char* row, SysFuncArgs* a, LMVar* res) {
    memset((void*)res, 0, sizeof *res);
    try {
        get_buildin_func(row)(a, res);
    } catch (LMEx& e) {
        clear_thd_error();
        return e.idx;
    }
    return 0;
}
std::string text_of(LMVar* v) { return var_is_null(v) ? "NULL" : std::string(var_data(v), v->len); }
}  // namespace

// The back-trace of the thread's last error: with its position, its text,
// the text of an error that has none, or NULL without an error.
TEST(BldinTable, ErrorBacktrace) {
    Thd* t = curr_thd();
    ASSERT_NE(t, nullptr);
    DBC* saved_dbc = t->dbc;
    t->dbc = nullptr;
    struct Case {
        int32_t level, code, pos;
        const char* text;
        const char* want;
    } cases[] = {
        {3, 19059, 3 << 16 | 11, "ignored", "ERR-19059: Line 3 Column 12"},
        // The very first character of a text is a position too.
        {3, 19059, 1 << 16, "ignored", "ERR-19059: Line 1 Column 1"},
        {3, 5021, 0, "no such table", "no such table"},
        {3, 5021, 0, "", "System running normally."},
        {0, 0, 0, "", "NULL"},
    };
    for (const Case& c : cases) {
        t->err_level = c.level;
        t->err_code = c.code;
        t->src_pos = c.pos;
        snprintf(t->err_text, sizeof t->err_text, "%s", c.text);
        SysFuncArgs a{0, nullptr, nullptr};
        LMVar res;
        ASSERT_EQ(call_row("BLDIN_FORMAT_ERROR_BACKTRACE", &a, &res), 0);
        EXPECT_EQ(text_of(&res), c.want) << c.text;
        ReleaseVar(&res);
    }
    clear_thd_error();
    t->src_pos = 0;
    t->dbc = saved_dbc;
}

// The analysis arguments' defaults and clamps (the analysis itself needs
// the storage sampling scan, so the clamps are read here).
TEST(BldinTable, AnalyzeArgumentClamps) {
    struct Case {
        const char* interval;  // null: NULL
        const char* buckets;
        const char* adaptive;
        const char* degree;
        AnalyzeArgs want;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {10, 0, 1, true}},
        {"250", "300", "0", "20", {100, 100, 8, false}},
        {"101", "257", "1", "9", {100, 100, 8, true}},
        {"-1", "-5", "7", "0", {1, 100, 1, true}},
        {"0", "256", "0", "-3", {0, 256, 1, false}},
        {"100", "0", nullptr, "8", {100, 0, 8, true}},
    };
    for (const Case& c : cases) {
        LMVar args[6];
        memset((void*)args, 0, sizeof args);
        const char* in[4] = {c.interval, c.buckets, c.adaptive, c.degree};
        for (int i = 0; i < 4; i++)
            if (in[i]) set_i4(&args[2 + i], atoi(in[i]));
        SysFuncArgs a{6, nullptr, args};
        AnalyzeArgs got = bl_analyze_args(&a);
        std::string label = std::string(c.interval ? c.interval : "NULL") + "/" + (c.buckets ? c.buckets : "NULL");
        EXPECT_EQ(got.interval, c.want.interval) << label;
        EXPECT_EQ(got.buckets, c.want.buckets) << label;
        EXPECT_EQ(got.degree, c.want.degree) << label;
        EXPECT_EQ(got.adaptive, c.want.adaptive) << label;
    }
}

// A MAC step of the crypto library that fails raises 1409 instead of
// answering with bytes the buffer never received.
TEST(BldinTable, FailingHmacRaises1409) {
    lm_crypto_alg_st saved = lm_alg;
    lm_alg.err_str_get = [](uint32_t, char*, uint64_t) -> uint64_t { return 0; };
    lm_alg.hmac = [](const void*, int, const uint8_t*, uint64_t, uint8_t*, uint32_t*, int) -> uint8_t* {
        return nullptr;
    };
    LMVar args[3];
    memset((void*)args, 0, sizeof args);
    SetData(&args[0], "abc", 3);
    set_i4(&args[1], 2);
    SetData(&args[2], "key", 3);
    SysFuncArgs a{3, nullptr, args};
    LMVar res;
    int32_t got = call_row("BLDIN_RAW_HMAC", &a, &res);
    lm_alg = saved;
    EXPECT_EQ(got, 1409);
    EXPECT_TRUE(var_is_null(&res));
}
