// The procedural interpreter on images written with the test assembler:
// the shared opcode table, frames and exception dispatch, values,
// arithmetic and comparisons, jumps and the loop guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "procedural/interpreter/interp.h"
#include "procedural/interpreter/opcodes.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "tests/procedural/pl_asm.h"
#include "types/array/array.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_sess.h"

extern int32_t max_loop_num;
extern int32_t function_stack_size;
extern bool def_empty_str_as_null;
extern bool str_trunc_warning;

namespace {

// ---- the shared opcode table ----------------------------------------------------

TEST(PlOpTable, AssignedCodesHaveWidthAndNameUnassignedHaveNone) {
    const int unassigned[] = {12, 31, 39, 50, 61, 62, 63, 245, 246, 247, 248, 249, 250, 251, 252,
                              262, 264, 267, 273, 277, 295, 352, 353, 396, 397};
    bool free_code[PL_OP_COUNT] = {};
    for (int op : unassigned) free_code[op] = true;
    for (int op = 0; op < PL_OP_COUNT; op++) {
        const PlOpInfo* info = pl_op_info(op);
        if (free_code[op]) {
            EXPECT_EQ(info, nullptr) << op;
            continue;
        }
        ASSERT_NE(info, nullptr) << op;
        EXPECT_TRUE(info->words >= 1 || (op == OP_PIPE_ROW && info->words == PL_OP_VARIABLE)) << op;
        EXPECT_EQ(pl_op_by_name(info->name), op) << info->name;  // names are unique
    }
    EXPECT_EQ(pl_op_info(399), nullptr);
    EXPECT_EQ(pl_op_info(-1), nullptr);
    // A few widths that the Part's tables fix.
    struct W { const char* name; int words; } widths[] = {
        {"CONST_L", 3}, {"CALL", 3}, {"SYS_CALL", 5}, {"TYPE_CONVERT", 5}, {"IF_IS", 4}, {"CMPJGEDTZ", 3},
        {"SUB_LINK", 6}, {"BUILD_ARRAY", 10}, {"ARRAY_MEMBER_TYPE_CONVERT", 7}, {"END_CODE_SEGMENT", 1},
        {"IF NULL (NO POP)", 3}, {"TEST IN", 3}, {"CMPLEBIT", 1}, {"STO_STR", 3}};
    for (auto& w : widths) EXPECT_EQ(pl_op_tab[pl_op_by_name(w.name)].words, w.words) << w.name;
}

// ---- fixture -------------------------------------------------------------------

struct Outcome {
    int32_t code = 0;   // error code that left call_user_func, 0 none
    int32_t level = 0;
    LMVar res{};
};

struct Interp : ::testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    PlAsm as;
    Procedure proc{};
    Thd* t = nullptr;
    void SetUp() override {
        t = curr_thd();
        if (!t->charset) t->charset = &lm_charset_utf8_general_ci;
        clear_thd_error();
    }
    void TearDown() override {
        max_loop_num = 100000;
        def_empty_str_as_null = false;
        str_trunc_warning = false;
        t->kill_code = 0;
        t->dbc = nullptr;
    }
    Outcome run(const std::string& listing, int tsql = 0) {
        Outcome o;
        proc = Procedure{};
        proc.head.name = (char*)"P";
        proc.tsql = (uint32_t)tsql;
        proc.rights = 2;
        EXPECT_TRUE(as.assemble(listing, &proc)) << as.error;
        try {
            call_user_func(&proc, &o.res, 0);
        } catch (LMEx&) {
            o.code = t->err_code;
            o.level = t->err_level;
        }
        return o;
    }
    int32_t run_i4(const std::string& body) {
        Outcome o = run(".header 0 0\nADJ_SP 0 0\n" + body + "\nRET 1\nEND_CODE_SEGMENT\n");
        EXPECT_EQ(o.code, 0) << t->err_text;
        EXPECT_FALSE(var_is_null(&o.res));
        return o.res.value.i4;
    }
    // -1 NULL, 0 FALSE, 1 TRUE
    int run_bool(const std::string& body) {
        Outcome o = run(".header 0 0\nADJ_SP 0 0\n" + body + "\nRET 1\nEND_CODE_SEGMENT\n");
        EXPECT_EQ(o.code, 0) << t->err_text;
        if (var_is_null(&o.res)) return -1;
        EXPECT_EQ(o.res.len, 1u);
        return o.res.value.bytes[0];
    }
};

// ---- arithmetic and comparisons ------------------------------------------------------

TEST_F(Interp, IntegerResults) {
    struct Case { const char* body; int32_t want; } cases[] = {
        {"CONST_I 2147483647\nCONST_I 1\nADD_I", INT32_MIN},      // wraps
        {"CONST_I 7\nCONST_I -2\nMOD_I", 1},
        {"CONST_I -7\nCONST_I 2\nMOD_I", -1},
        {"CONST_I -7\nCONST_I 2\nDIV_I", -3},
        {"CONST_I -2147483648\nCONST_I -1\nDIV_I", INT32_MIN},    // wrapped quotient, no trap
        {"CONST_I -2147483648\nCONST_I -1\nMOD_I", 0},
        {"CONST_I1 300\nRET 1\nCONST_I 0", 44},                    // low 8 bits
        {"CONST_I2 70000\nRET 1\nCONST_I 0", 4464},                // low 16 bits
        {"CONST_I 65536\nCONST_I 65536\nMUL_I", 0},
    };
    for (auto& c : cases) {
        int32_t got = run_i4(c.body);
        if (strstr(c.body, "CONST_I1")) got = (int8_t)got;
        if (strstr(c.body, "CONST_I2")) got = (int16_t)got;
        EXPECT_EQ(got, c.want) << c.body;
    }
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nCONST_L i64:-9223372036854775808\nCONST_L i64:-1\nDIV_L\nRET 1\n");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.res.value.i8, INT64_MIN);
}

TEST_F(Interp, NumericAndStringResults) {
    // 7 / 2 is 3.5
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nCONST_N num:7\nCONST_N num:2\nDIV_N\nRET 1\n");
    ASSERT_EQ(o.code, 0) << t->err_text;
    uint8_t want[DEC_LEN + 1] = {};
    str2numeric("3.5", 3, want, -1);
    EXPECT_EQ(numeric_cmp((const uint8_t*)var_data(&o.res), (int)o.res.len, want, DEC_LEN), 0);
    ReleaseVar(&o.res);
    // NULL || 'abc' = 'abc'; 'abc' || NULL = 'abc'
    for (const char* body : {"CONST_NULL\nCONST_STR 'abc'", "CONST_STR 'abc'\nCONST_NULL"}) {
        o = run(std::string(".header 0 0\nADJ_SP 0 0\n") + body + "\nADD_STR\nRET 1\n");
        ASSERT_EQ(o.code, 0);
        EXPECT_EQ(std::string(var_data(&o.res), o.res.len), "abc");
        ReleaseVar(&o.res);
    }
    // A 20-byte string returned from a nested procedure: the caller owns a copy.
    o = run(R"(.header 0 @subs
ADJ_SP 0 0
LCALL @sub 1
RET 1
END_CODE_SEGMENT
subs:
.words 1 0 @sub
sub:
.header 0 0
ADJ_SP 0 0
CONST_STR '01234567890123456789'
RET 1
END_CODE_SEGMENT
)");
    ASSERT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(std::string(var_data(&o.res), o.res.len), "01234567890123456789");
    EXPECT_NE(o.res.buf, nullptr);
    EXPECT_EQ(o.res.value.ptr, o.res.buf);
    ReleaseVar(&o.res);
}

TEST_F(Interp, ComparisonsAreThreeValued) {
    struct Case { const char* body; int want; } cases[] = {
        {"CONST_I 5\nCONST_NULL\nCMPGI", -1},
        {"CONST_NULL\nCONST_NULL\nCMPNEI", -1},
        {"CONST_I -1\nCONST_I 2147483647\nCMPGI", 0},
        {"CONST_D dbl:nan\nCONST_D dbl:nan\nCMPED", 0},
        {"CONST_D dbl:nan\nCONST_D dbl:1\nCMPNED", 1},
        {"CONST_D dbl:nan\nCONST_D dbl:1\nCMPGED", 0},
        {"CONST_STR 'ab'\nCONST_STR 'ab '\nCMPES", 0},
        {"CONST_STR 'ab'\nCONST_STR 'ab '\nCMPLS", 1},
        {"CONST_STR 'abc'\nCONST_STR 'ABC'\nCMPES", 1},
        {"CONST_N num:1.0\nCONST_N num:1.00\nCMPEN", 1},
        // NOT IN, BETWEEN and NOT BETWEEN over NULLs
        {"CONST_NULL\nCONST_I 1\nTEST_NOT_IN 5 1", -1},
        {"CONST_I 3\nCONST_I 1\nCONST_NULL\nTEST_NOT_IN 5 2", -1},
        {"CONST_I 1\nCONST_I 1\nCONST_NULL\nTEST_NOT_IN 5 2", 0},
        {"CONST_I 3\nCONST_I 1\nCONST_I 2\nTEST_NOT_IN 5 2", 1},
        {"CONST_I 3\nTEST_NOT_IN 5 0", 1},
        // IN as a value: NULL probe or no match beside a NULL item unknown
        {"CONST_NULL\nCONST_I 1\nTEST IN 5 1", -1},
        {"CONST_I 3\nCONST_I 1\nCONST_NULL\nTEST IN 5 2", -1},
        {"CONST_I 1\nCONST_NULL\nCONST_I 1\nTEST IN 5 2", 1},
        {"CONST_I 2\nCONST_I 1\nCONST_I 2\nCONST_I 3\nTEST IN 5 3", 1},
        {"CONST_I 9\nCONST_I 1\nCONST_I 2\nTEST IN 5 2", 0},
        {"CONST_I 3\nTEST IN 5 0", 0},
        {"CONST_NULL\nCONST_I 1\nCONST_I 5\nTEST_BETWEEN 5 2", -1},
        {"CONST_I 3\nCONST_NULL\nCONST_I 5\nTEST_BETWEEN 5 2", -1},
        {"CONST_I 9\nCONST_NULL\nCONST_I 5\nTEST_BETWEEN 5 2", 0},
        {"CONST_I 9\nCONST_NULL\nCONST_I 5\nTEST_NOT_BETWEEN 5 2", 1},
        {"CONST_I 3\nCONST_I 5\nCONST_I 1\nTEST_BETWEEN 5 2", 0},
        {"CONST_I 0\nCONST_I 1\nCONST_I -5\nTEST_NOT_BETWEEN 5 2", 1},
        {"CONST_I 3\nCONST_I 1\nCONST_I 5\nTEST_BETWEEN 5 2", 1},
        // the UNKNOWN literal is the NULL boolean
        {"CONST_BOOL -1", -1},
        {"CONST_BOOL 1", 1},
    };
    for (auto& c : cases) EXPECT_EQ(run_bool(c.body), c.want) << c.body;
}

// COALESCE, LEAST and GREATEST steps; under ORACLE compatibility an empty
// text counts as NULL in the string steps.
TEST_F(Interp, CoalesceLeastGreatestSteps) {
    DBC d{};
    struct Case { const char* body; bool oracle; const char* want; } cases[] = {
        {"CONST_NULL\nCONST_L i64:5000000000\nCOALESCE_L", false, "5000000000"},
        {"CONST_NULL\nCONST_D dbl:2.5\nCOALESCE_D", false, "2.5"},
        {"CONST_NULL\nCONST_NULL\nCOALESCE_I", false, "NULL"},
        {"CONST_I 1\nCONST_NULL\nCOALESCE_I", false, "1"},
        {"CONST_I 1\nCONST_NULL\nMAX_I\nCONST_I 3\nMAX_I", false, "NULL"},
        {"CONST_NULL\nCONST_I 2\nMIN_I", false, "NULL"},
        {"CONST_I 2\nCONST_I 3\nMIN_I", false, "2"},
        {"CONST_I 2\nCONST_I 3\nMAX_I", false, "3"},
        {"CONST_D dbl:1\nCONST_D dbl:nan\nMAX_D", false, "1"},
        {"CONST_N num:1.50\nCONST_N num:1.4\nMIN_NUM", false, "N1.4"},
        {"CONST_STR ''\nCONST_STR 'x'\nCOALESCE_STR", false, "''"},
        {"CONST_STR ''\nCONST_STR 'x'\nCOALESCE_STR", true, "'x'"},
        {"CONST_STR ''\nCONST_STR 'x'\nMIN_STR", false, "''"},
        {"CONST_STR ''\nCONST_STR 'x'\nMIN_STR", true, "NULL"},
        {"CONST_STR 'b'\nCONST_STR 'a'\nMAX_STR", false, "'b'"},
    };
    for (auto& c : cases) {
        d.compatible_mode = c.oracle ? COMPAT_ORACLE : 0;
        t->dbc = &d;
        Outcome o = run(std::string(".header 0 0\nADJ_SP 0 0\n") + c.body + "\nRET 1\n");
        t->dbc = nullptr;
        ASSERT_EQ(o.code, 0) << c.body << ": " << t->err_text;
        std::string got;
        if (var_is_null(&o.res)) got = "NULL";
        else if (strstr(c.body, "_STR")) got = "'" + std::string(var_data(&o.res), o.res.len) + "'";
        else if (strstr(c.body, "_NUM")) {
            char buf[64] = {};
            numeric2str((const uint8_t*)var_data(&o.res), (int)o.res.len, buf);
            got = std::string("N") + buf;
        } else if (strstr(c.body, "_D")) {
            char buf[32];
            snprintf(buf, sizeof buf, "%g", o.res.value.r8);
            got = buf;
        } else if (strstr(c.body, "_L")) got = std::to_string(o.res.value.i8);
        else got = std::to_string(o.res.value.i4);
        EXPECT_EQ(got, c.want) << c.body << (c.oracle ? " (ORACLE)" : "");
        ReleaseVar(&o.res);
    }
}

TEST_F(Interp, DivisionByZeroIsHandledNegationOfMinimumLeavesTheRun) {
    struct Case { const char* expr; int32_t code; bool handled; } cases[] = {
        {"CONST_I 1\nCONST_I 0\nDIV_I", 19005, true},
        {"CONST_I 1\nCONST_I 0\nMOD_I", 19005, true},
        {"CONST_D dbl:1\nCONST_D dbl:0\nDIV_D", 19005, true},
        {"CONST_D dbl:1\nCONST_D dbl:-0.0\nDIV_D", 19005, true},
        {"CONST_N num:1\nCONST_N num:0.0\nDIV_N", 19005, true},
        {"CONST_I -2147483648\nNEG_I", 17005, false},   // thrown: the handler never sees it
    };
    for (auto& c : cases) {
        Outcome o = run(std::string(".header @ex 0\nADJ_SP 0 0\n") + c.expr +
                        "\nRET 1\nEND_CODE_SEGMENT\nex:\n.extab -1 @h\nh:\nCONST_I 77\nRET 1\n");
        if (c.handled) {
            EXPECT_EQ(o.code, 0) << c.expr;
            EXPECT_EQ(o.res.value.i4, 77) << c.expr;
        } else {
            EXPECT_EQ(o.code, c.code) << c.expr;
        }
        EXPECT_EQ(t->pl_exec.level, 0);
        EXPECT_EQ(t->pl_exec.sp, 0);
    }
    // NaN divisor is not zero.
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nCONST_D dbl:1\nCONST_D dbl:nan\nDIV_D\nRET 1\n");
    EXPECT_TRUE(std::isnan(o.res.value.r8));
}

// ---- ARRAY constructor instructions -----------------------------------------------------

// BUILD_ARRAY makes one value of the elements on top and leaves one cell;
// ARRAY_MEMBER_TYPE_CONVERT converts one element in place. Counts that do
// not fit the cells pushed, or dimensions whose product is not the count,
// are refused without touching the stack.
TEST_F(Interp, ArrayConstructorInstructions) {
    auto body = [](const std::string& code) {
        return ".header @ex 0\nADJ_SP 0 0\n" + code +
               "\nRET 1\nEND_CODE_SEGMENT\nex:\n.extab -1 @h\nh:\nCONST_I 77\nRET 1\n";
    };
    {
        // [[1, 2.5], [NULL, 4]] of INTEGER: 2.5 rounds, NULL stays NULL.
        Outcome o = run(body("CONST_I 1\nCONST_N num:2.5\nCONST_NULL\nCONST_I 4\n"
                             "ARRAY_MEMBER_TYPE_CONVERT 7 -1 5 -1 1 4\nARRAY_MEMBER_TYPE_CONVERT 1 -1 5 -1 2 4\n"
                             "BUILD_ARRAY 4 2 5 2 2 0 0 0 0\nCONST_I 9\nPOP"));
        ASSERT_EQ(o.code, 0) << t->err_text;
        ArrHead h{};
        ASSERT_NE(arr_of_cell(&o.res, &h), nullptr);
        EXPECT_EQ(h.ndim, 2);
        EXPECT_EQ(h.dims[0], 2);
        EXPECT_EQ(h.dims[1], 2);
        EXPECT_EQ(h.elem, TYPE_I4);
        LMVar out{};
        int subs[2] = {1, 2};
        array_out(&o.res, subs, 2, &out);
        EXPECT_EQ(out.value.i4, 3);
        subs[0] = 2, subs[1] = 1;
        array_out(&o.res, subs, 2, &out);
        EXPECT_TRUE(var_is_null(&out));
        ReleaseVar(&out);
        ReleaseVar(&o.res);
        EXPECT_EQ(t->pl_exec.sp, 0);
    }
    const char* refused[] = {
        "CONST_I 1\nCONST_I 2\nBUILD_ARRAY 3 1 5 3 0 0 0 0 0",   // more elements than cells
        "CONST_I 1\nCONST_I 2\nBUILD_ARRAY 2 2 5 2 2 0 0 0 0",   // dims give 4
        "CONST_I 1\nBUILD_ARRAY 1 7 5 1 1 1 1 1 1",               // 7 dimensions
        "CONST_I 1\nBUILD_ARRAY 1 1 5 -1 0 0 0 0 0",
        "CONST_I 1\nBUILD_ARRAY 1 1 2 1 0 0 0 0 0",               // BOOLEAN has no array type
        "CONST_I 1\nARRAY_MEMBER_TYPE_CONVERT 5 -1 7 -1 1 1",     // index outside the count
        "CONST_I 1\nARRAY_MEMBER_TYPE_CONVERT 5 -1 7 -1 0 2",     // count beyond the cells
    };
    for (const char* code : refused) {
        Outcome o = run(body(code));
        EXPECT_EQ(o.code, 0) << code;
        EXPECT_EQ(o.res.value.i4, 77) << code;  // the block's handler ran
        EXPECT_EQ(t->pl_exec.sp, 0) << code;
        ReleaseVar(&o.res);
    }
}

// ---- frames and dispatch -------------------------------------------------------------

TEST_F(Interp, DispatchRules) {
    struct Case { const char* name; const char* listing; int32_t want; int32_t code; } cases[] = {
        {"THROW 0 with nothing pending continues",
         ".header 0 0\nADJ_SP 0 0\nCONST_NULL\nTHROW 0\nCONST_I 5\nRET 1\n", 5, 0},
        {"first matching entry wins over OTHERS",
         ".header @ex 0\nADJ_SP 0 0\nCONST_I 1\nCONST_I 0\nDIV_I\nRET 1\nEND_CODE_SEGMENT\n"
         "ex:\n.extab 19005 @a -1 @b\na:\nCONST_I 1\nRET 1\nb:\nCONST_I 2\nRET 1\n", 1, 0},
        {"a matching entry with handler 0 hides later entries",
         ".header @ex 0\nADJ_SP 0 0\nCONST_I 1\nCONST_I 0\nDIV_I\nRET 1\nEND_CODE_SEGMENT\n"
         "ex:\n.extab 19005 0 -1 @b\nb:\nCONST_I 2\nRET 1\n", 0, 19005},
        {"a raise inside a handler is caught by the enclosing block, not its own frame",
         ".header @outer 0\nADJ_SP 0 0\nPUSH_FRAME @inner\nCONST_I 1\nCONST_I 0\nDIV_I\nPOP\nPOP_FRAME\n"
         "CONST_I 0\nRET 1\nEND_CODE_SEGMENT\n"
         "inner:\n.extab -1 @h\nh:\nCONST_STR 'again'\nTHROW 50001\n"
         "outer:\n.extab 50001 @oh -1 @bad\noh:\nCONST_I 3\nRET 1\nbad:\nCONST_I 4\nRET 1\n", 3, 0},
        {"a user exception without handler leaves with its number",
         ".header 0 0\nADJ_SP 0 0\nCONST_STR 'boom'\nTHROW 50007\nCONST_I 5\nRET 1\n", 0, 50007},
        {"an over-long CHAR under str_trunc_warning is a warning and the run goes on",
         ".header 0 0\nADJ_SP 1 0\nCONST_STR 'abcdef'\nSTO_STR 0 3\nCONST_I 9\nRET 1\n", 9, 0},
    };
    for (auto& c : cases) {
        str_trunc_warning = !strncmp(c.name, "an over-long", 12);
        Outcome o = run(c.listing);
        EXPECT_EQ(o.code, c.code) << c.name << ": " << t->err_text;
        if (!c.code) {
            EXPECT_EQ(o.res.value.i4, c.want) << c.name;
        }
        if (str_trunc_warning) {
            EXPECT_EQ(t->err_level, 1) << c.name;
        }
        EXPECT_EQ(t->pl_exec.level, 0) << c.name;
        ReleaseVar(&o.res);
    }
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nCONST_STR 'boom'\nTHROW 50007\n");
    EXPECT_EQ(o.code, 50007);
    EXPECT_STREQ(t->err_text, "boom");
}

// 200 calls, each raising an error its caller handles, keep running.
TEST_F(Interp, TwoHundredCaughtRaisesKeepDepthAtOne) {
    Outcome o = run(R"(.header 0 @subs
ADJ_SP 1 0
CONST_I 0
STO 0
loop:
LOAD_VAR 0
CONST_I 200
CMPJLI @body @end
body:
PUSH_FRAME @ex
LCALL @sub 1
POP
GOTO @pop 0
ex:
.extab 19005 @h
h:
GOTO @clr 0
clr:
CLR_EX
pop:
POP_FRAME
INC_I 0
REP @loop
end:
LOAD_VAR 0
RET 1
END_CODE_SEGMENT
subs:
.words 1 0 @sub
sub:
.header 0 0
ADJ_SP 0 0
CONST_I 1
CONST_I 0
DIV_I
RET 1
END_CODE_SEGMENT
)");
    EXPECT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(o.res.value.i4, 200);
}

// A procedure nested n deep by LCALL: sub(n) calls sub(n - 1) down to 0.
std::string recursion(int n) {
    return ".header 0 @subs\nADJ_SP 0 0\nCONST_I " + std::to_string(n) +
           "\nLCALL @sub 1\nRET 1\nEND_CODE_SEGMENT\nsubs:\n.words 1 0 @sub\n"
           "sub:\n.header 0 0\nADJ_SP 0 1\nLOAD_VAR 0\nCONST_I 0\nCMPJGI @rec @done\n"
           "rec:\nLOAD_VAR 0\nCONST_I 1\nSUB_I\nLCALL @sub 1\nPOP\ndone:\nCONST_I 1\nRET 1\nEND_CODE_SEGMENT\n";
}

std::string nested_blocks(int n) {
    std::string s = ".header 0 0\nADJ_SP 0 0\n";
    for (int i = 0; i < n; i++) s += "PUSH_FRAME 0\n";
    for (int i = 0; i < n; i++) s += "POP_FRAME\n";
    return s + "CONST_I 1\nRET 1\n";
}

TEST_F(Interp, FrameAndDepthLimits) {
    struct Case { std::string listing; int32_t code; } cases[] = {
        {nested_blocks(382), 0},
        {nested_blocks(383), 19007},
        {recursion(125), 0},   // 126 nested calls: call depth 127
        {recursion(126), 19007},
    };
    for (auto& c : cases) {
        Outcome o = run(c.listing);
        EXPECT_EQ(o.code, c.code) << t->err_text;
        EXPECT_EQ(t->pl_exec.level, 0);
        EXPECT_EQ(t->pl_exec.sp, 0);
    }
}

// A nested invocation on a thread already 410 frames deep (recursion
// through SQL) ends with 7 before writing past the frame array, and the
// thread's level and stack top are as before it.
TEST_F(Interp, EntryChecksRoomOnADeepThread) {
    Executor* ex = pl_executor(t);
    for (int level : {410, 413}) {
        ex->level = level;
        Outcome o = run(recursion(5));
        EXPECT_EQ(o.code, 19007) << level;
        EXPECT_EQ(ex->level, level);
        EXPECT_EQ(ex->sp, 0);
    }
    ex->level = 0;
    ex->sp = function_stack_size - 4;
    Outcome o = run(".header 0 0\nADJ_SP 5 0\nCONST_I 1\nRET 1\n");
    EXPECT_EQ(o.code, 19006);
    EXPECT_EQ(ex->sp, function_stack_size - 4);
    ex->sp = 0;
}

TEST_F(Interp, TsqlBodyGoesOnAfterUserExceptionAndJumpsOnError) {
    Outcome o = run(".header @h 0\nADJ_SP 1 0\nCONST_I 1\nSTO 0\nCONST_STR 'x'\nTHROW 50001\n"
                    "CONST_I 2\nSTO 0\nCONST_I 1\nCONST_I 0\nDIV_I\nCONST_I 3\nSTO 0\n"
                    "LOAD_VAR 0\nRET 1\nEND_CODE_SEGMENT\nh:\nLOAD_VAR 0\nCONST_I 10\nADD_I\nRET 1\n",
                    1);
    EXPECT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(o.res.value.i4, 12);
}

// A dynamic statement prepared again and again in a loop (a FORALL over
// EXECUTE IMMEDIATE inside a loop) takes its text cell off the stack each
// time, so the operand stack never fills.
TEST_F(Interp, DynamicStatementSlotLeavesNoCellBehind) {
    Outcome o = run(R"(.header 0 0
ADJ_SP 2 0
CONST_I 0
STO 0
loop:
LOAD_VAR 0
CONST_I 5000
CMPJLI @body @end
body:
CONST_STR 'DELETE FROM T WHERE ID = :1'
DYNA_DML 1
FREE_DML 1
INC_I 0
REP @loop
end:
LOAD_VAR 0
RET 1
)");
    EXPECT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(o.res.value.i4, 5000);
    EXPECT_EQ(t->pl_exec.sp, 0);
}

// ---- values ------------------------------------------------------------------------

TEST_F(Interp, StackCellsUsableUpToTheLimit) {
    ASSERT_EQ(function_stack_size, 1024);
    Outcome o = run(".header 0 0\nADJ_SP 1021 0\nCONST_I 4\nRET 1\n");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.res.value.i4, 4);
    o = run(".header 0 0\nADJ_SP 1022 0\nCONST_I 4\nRET 1\n");
    EXPECT_EQ(o.code, 19006);
    EXPECT_EQ(t->pl_exec.sp, 0);
}

TEST_F(Interp, StoresOfTextAndNumbers) {
    // 6 bytes stay inline; 7 use the variable's buffer.
    struct S { const char* text; bool inline_; } strs[] = {{"'abcdef'", true}, {"'abcdefg'", false}};
    // Checked through a SYS_CALL that sees slot 0 as its argument.
    static bool seen_inline[2];
    static int idx;
    auto probe = +[](SysFuncArgs* a, LMVar* r) {
        seen_inline[idx] = !(a->args[0].flags & VAR_OUT_LINE);
        set_i4(r, (int32_t)a->args[0].len);
    };
    as.set_ptr("probe", (void*)probe);
    for (idx = 0; idx < 2; idx++) {
        Outcome o = run(std::string(".header 0 0\nADJ_SP 1 0\nCONST_STR ") + strs[idx].text +
                        "\nSTO_STR 0 0\nLOAD_VAR 0\nSYS_CALL ptr:probe 1 5\nRET 1\n");
        EXPECT_EQ(o.code, 0) << t->err_text;
        EXPECT_EQ(seen_inline[idx], strs[idx].inline_) << strs[idx].text;
        EXPECT_EQ(o.res.value.i4, 6 + idx);
    }
    // NUMERIC(5,2): rounded by the rescale; 1234.5 gives 73 and the
    // variable keeps its value.
    int32_t m52 = (5 << 16) | 2;
    struct N { const char* in; const char* want; int32_t code; } nums[] = {
        {"1.005", "1.01", 0}, {"999.99", "999.99", 0}, {"1234.5", "1.5", 0}};
    for (auto& n : nums) {
        Outcome o = run(".header @ex 0\nADJ_SP 1 0\nCONST_N num:1.5\nSTO_N 0 " + std::to_string(m52) +
                        "\nCONST_N num:" + n.in + "\nSTO_N 0 " + std::to_string(m52) +
                        "\nLOAD_VAR 0\nRET 1\nEND_CODE_SEGMENT\nex:\n.extab 17005 @h\nh:\nLOAD_VAR 0\nRET 1\n");
        ASSERT_EQ(o.code, 0) << n.in << ": " << t->err_text;
        uint8_t want[DEC_LEN + 1] = {};
        str2numeric(n.want, (int)strlen(n.want), want, -1);
        EXPECT_EQ(numeric_cmp((const uint8_t*)var_data(&o.res), (int)o.res.len, want, DEC_LEN), 0) << n.in;
        ReleaseVar(&o.res);
    }
}

TEST_F(Interp, OverLongCharFailsOrIsCutOnACharacterBoundary) {
    const char* listing = ".header 0 0\nADJ_SP 1 0\nCONST_STR '中文字'\nSTO_STR 0 2\nLOAD_VAR 0\nRET 1\n";
    str_trunc_warning = false;
    Outcome o = run(listing);
    EXPECT_EQ(o.code, 17090);
    str_trunc_warning = true;
    o = run(listing);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(std::string(var_data(&o.res), o.res.len), "中文");
    ReleaseVar(&o.res);
    // Two characters in six bytes fit CHAR(2): stored whole, the warning
    // still recorded.
    clear_thd_error();
    o = run(".header 0 0\nADJ_SP 1 0\nCONST_STR '中文'\nSTO_STR 0 2\nLOAD_VAR 0\nRET 1\n");
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(std::string(var_data(&o.res), o.res.len), "中文");
    EXPECT_EQ(t->err_level, 1);
    ReleaseVar(&o.res);
}

// A LOB constant is a descriptor over the constant area that its cell owns:
// stored into a variable it moves; a load of that variable stored into
// another, or returned, is deep-copied, so no two cells share it.
TEST_F(Interp, LobValuesMoveOrAreDeepCopied) {
    static Blob seen[2];
    static const void* seen_ptr[2];
    static uint8_t seen_flags[2];
    static std::string seen_text[2];  // read during the call: the copies are freed with their variables
    auto probe = +[](SysFuncArgs* a, LMVar* r) {
        for (int i = 0; i < 2; i++) {
            seen_ptr[i] = a->args[i].value.ptr;
            seen_flags[i] = a->args[i].flags;
            memcpy(&seen[i], a->args[i].value.ptr, sizeof(Blob));
            seen_text[i].assign(seen[i].ptr, seen[i].length);
        }
        SetNull(r);
    };
    as.set_ptr("probe", (void*)probe);
    Outcome o = run(".header 0 0\nADJ_SP 2 0\nCONST_CLOB 'lob text'\nSTO_LOB 0\nLOAD_VAR 0\nSTO_LOB 1\n"
                    "LOAD_VAR 0\nLOAD_VAR 1\nSYS_CALL ptr:probe 2 5\nPOP\nLOAD_VAR 1\nRET 1\n");
    ASSERT_EQ(o.code, 0) << t->err_text;
    EXPECT_NE(seen_ptr[0], seen_ptr[1]);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(seen_flags[i] & (VAR_DESC | VAR_NOT_NULL), VAR_DESC | VAR_NOT_NULL) << i;
        EXPECT_EQ(seen[i].length, 8u) << i;
        EXPECT_EQ(seen_text[i], "lob text") << i;
    }
    EXPECT_EQ(blob_kind(&seen[0]), LOB_REF);    // the constant's own descriptor, moved
    EXPECT_EQ(blob_kind(&seen[1]), LOB_OWNED);  // a copy with its data
    EXPECT_NE(seen[0].ptr, seen[1].ptr);
    // The result is the caller's own copy.
    ASSERT_TRUE(o.res.flags & VAR_DESC);
    EXPECT_TRUE(o.res.flags2 & VAR_OWN_OBJ);
    EXPECT_NE(o.res.value.ptr, seen_ptr[1]);
    EXPECT_EQ(std::string(((Blob*)o.res.value.ptr)->ptr, 8), "lob text");
    ReleaseVar(&o.res);
}

// Record and bit-string stores: NULL stores NULL; a bit string whose bytes
// do not hold its bit count is refused with 71 before it is read.
TEST_F(Interp, RecordAndBitStores) {
    struct Case { const char* body; int32_t want; } cases[] = {
        {"CONST_NULL\nSTO_BIT 0 8\nLOAD_VAR 0\nIF NULL @t @f", 1},
        {"CONST_NULL\nSTO_VARBIT 0 8\nLOAD_VAR 0\nIF NULL @t @f", 1},
        {"CONST_NULL\nSTO_REC 0\nLOAD_VAR 0\nIF NULL @t @f", 1},
        {"CONST_BLOB 'r'\nSTO_REC 0\nLOAD_VAR 0\nIF NULL @t @f", 0},
    };
    for (auto& c : cases) {
        Outcome o = run(std::string(".header @ex 0\nADJ_SP 1 0\n") + c.body +
                        "\nt:\nCONST_I 1\nRET 1\nf:\nCONST_I 0\nRET 1\nEND_CODE_SEGMENT\n"
                        "ex:\n.extab 19067 @h\nh:\nCONST_I 2\nRET 1\n");
        EXPECT_EQ(o.code, 0) << c.body << ": " << t->err_text;
        EXPECT_EQ(o.res.value.i4, c.want) << c.body;
    }
    Outcome bad = run(".header 0 0\nADJ_SP 1 0\nCONST_BIT 'x'\nSTO_BIT 0 8\nCONST_I 0\nRET 1\nEND_CODE_SEGMENT\n");
    EXPECT_EQ(bad.code, 17003);
}

// A user exception's text is taken in UTF-8 from the session's character
// set and cut at 255 bytes on a character boundary.
TEST_F(Interp, ThrowTextInUtf8) {
    CharSet* keep = t->charset;
    t->charset = &lm_charset_gbk_chinese_ci;
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nCONST_STR '\xD6\xD0\xCE\xC4'\nTHROW 50001\nRET_NULL 1\n");
    EXPECT_EQ(o.code, 50001);
    EXPECT_STREQ(t->err_text, "中文");
    t->charset = keep;
    std::string longer;
    for (int i = 0; i < 150; i++) longer += "é";
    o = run(".header 0 0\nADJ_SP 0 0\nCONST_STR '" + longer + "'\nTHROW 50002\nRET_NULL 1\n");
    EXPECT_EQ(o.code, 50002);
    EXPECT_EQ(std::string(t->err_text), longer.substr(0, 254));
}

// A notice (level 1) with no handler of its own frame is cleared and the
// run goes on.
TEST_F(Interp, AnUnmatchedNoticeIsCleared) {
    auto notice = +[](SysFuncArgs*, LMVar*) {
        set_error(1, 963);
        throw LMEx1{{1, 963}};
    };
    as.set_ptr("notice", (void*)notice);
    Outcome o = run(".header @ex 0\nADJ_SP 0 0\nSYS_CALL ptr:notice 0 5\nCONST_I 5\nRET 1\nEND_CODE_SEGMENT\n"
                    "ex:\n.extab 19005 @h\nh:\nCONST_I 6\nRET 1\n");
    EXPECT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(o.res.value.i4, 5);
    EXPECT_EQ(t->err_level, 0);
}

// A nested invocation (as a trigger or a function called from SQL runs)
// that ends with an unhandled error leaves the caller's variables and the
// Executor's stack top and level as they were.
TEST_F(Interp, AFailingNestedInvocationLeavesTheCallerAsItWas) {
    static PlAsm inner_as;
    static Procedure inner;
    inner = Procedure{};
    inner.head.name = (char*)"INNER";
    inner.rights = 2;
    ASSERT_TRUE(inner_as.assemble(".header 0 0\nADJ_SP 3 0\nCONST_I 99\nSTO 0\nCONST_I 1\nCONST_I 0\nDIV_I\nRET 1\n",
                                  &inner));
    static int32_t before[2], after[2], code;
    auto nested = +[](SysFuncArgs*, LMVar* r) {
        Executor* ex = &curr_thd()->pl_exec;
        before[0] = ex->sp, before[1] = ex->level;
        try {
            call_user_func(&inner, nullptr, 0);
        } catch (LMEx&) {
            code = curr_thd()->err_code;
            clear_thd_error();
        }
        after[0] = ex->sp, after[1] = ex->level;
        SetNull(r);
    };
    as.set_ptr("nested", (void*)nested);
    Outcome o = run(".header 0 0\nADJ_SP 2 0\nCONST_I 11\nSTO 0\nCONST_STR 'outer text value'\nSTO_STR 1 0\n"
                    "PUSH_FRAME 0\nSYS_CALL ptr:nested 0 5\nPOP\nPOP_FRAME\nLOAD_VAR 1\nLOAD_VAR 0\nRET 1\n");
    ASSERT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(code, 19005);
    EXPECT_EQ(o.res.value.i4, 11);
    EXPECT_EQ(before[0], after[0]);
    EXPECT_EQ(before[1], after[1]);
    EXPECT_EQ(before[1], 2);  // the body's frame and its block
}

TEST_F(Interp, ParaRefWithoutParametersGives789) {
    t->param_num = 0;
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nPARA_REF 0\nRET 1\n");
    EXPECT_EQ(o.code, 10091);
}

TEST_F(Interp, UpLevelAddressWithoutItsFrameIsAnInternalError) {
    // Address of slot 0 of procedure 7, which has no frame in this run.
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nLOAD_VAR " + std::to_string((int32_t)(0x80000000u | (7u << 12))) +
                    "\nRET 1\n");
    EXPECT_EQ(o.level, 3);  // the internal-error row has no code of its own
    EXPECT_EQ(t->pl_exec.level, 0);
}


// ---- calls and transactions -------------------------------------------------------------

TEST_F(Interp, CallsAndTransactionInstructions) {
    // A nested procedure of 2 parameters and 3 locals: slots 0 and 1 hold
    // the arguments, 2 to 4 are NULL; after RET_NULL one cell is left where
    // the first argument was.
    static int32_t seen[6];
    auto probe = +[](SysFuncArgs* a, LMVar* r) {
        for (int i = 0; i < a->argc; i++) seen[i] = var_is_null(&a->args[i]) ? -1 : a->args[i].value.i4;
        seen[5] = curr_thd()->pl_exec.sp;
        SetNull(r);
    };
    as.set_ptr("probe", (void*)probe);
    Outcome o = run(R"(.header 0 @subs
ADJ_SP 1 0
CONST_I 10
CONST_I 20
LCALL @sub 1
SYS_CALL ptr:probe 0 5
POP
POP
CONST_I 1
RET 1
END_CODE_SEGMENT
subs:
.words 1 0 @sub
sub:
.header 0 0
ADJ_SP 3 2
LOAD_VAR 0
LOAD_VAR 1
LOAD_VAR 2
LOAD_VAR 3
LOAD_VAR 4
SYS_CALL ptr:probe 5 5
POP
RET_NULL 1
END_CODE_SEGMENT
)");
    EXPECT_EQ(o.code, 0) << t->err_text;
    int32_t want[5] = {10, 20, -1, -1, -1};
    for (int i = 0; i < 5; i++) EXPECT_EQ(seen[i], want[i]) << i;
    // The last probe ran in the caller: slot 0 and the callee's result cell.
    EXPECT_EQ(seen[5], 2);

    // SET_PARAM at the parameter count pops and changes nothing.
    LMParam prm{};
    t->params = &prm;
    t->param_num = 1;
    o = run(".header 0 0\nADJ_SP 0 0\nCONST_I 5\nSET_PARAM 1 5\nCONST_I 6\nSET_PARAM 0 5\nCONST_I 1\nRET 1\n");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(prm.value.value.i4, 6);
    EXPECT_TRUE(prm.kind & PARAM_OUT);
    EXPECT_EQ(t->pl_exec.sp, 0);
    t->params = nullptr;
    t->param_num = 0;

    // Transaction control inside a trigger gives 1273, which the body's
    // handler takes.
    t->trig_depth = 1;
    o = run(".header @ex 0\nADJ_SP 0 0\nTRANS_COMMIT\nCONST_I 1\nRET 1\nEND_CODE_SEGMENT\n"
            "ex:\n.extab -1 @h\nh:\nCONST_I 2\nRET 1\n");
    t->trig_depth = 0;
    EXPECT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(o.res.value.i4, 2);
}

// ---- jumps ---------------------------------------------------------------------------

TEST_F(Interp, ConditionalJumps) {
    struct Case { const char* test; int want; bool empty_null; } cases[] = {
        {"CONST_I 1\nCONST_NULL\nCMPJGI @t @f", 0},
        {"CONST_I 1\nCONST_NULL\nCMPJNEI @t @f", 0},
        {"CONST_D dbl:nan\nCONST_D dbl:nan\nCMPJED @t @f", 0},
        {"CONST_D dbl:nan\nCONST_D dbl:1\nCMPJNED @t @f", 1},
        {"CONST_I1 -1\nCONST_I1 1\nCMPJGI1 @t @f", 0},
        {"CONST_STR 'ab'\nCONST_STR 'ab '\nCMPJES @t @f", 0},
        {"CONST_STR ''\nIF NULL @t @f", 1, true},
        {"CONST_STR ''\nIF NULL @t @f", 0, false},
        {"CONST_I 0\nIF NULL @t @f", 0, true},
        {"CONST_BOOL -1\nIF_IS 1 @t @f", 1},
        {"CONST_BOOL 0\nIF_IS 1 @t @f", 1},
        {"CONST_BOOL 1\nIF_IS 1 @t @f", 0},
        {"CONST_BOOL -1\nIF_IS 4 @t @f", 1},
        {"CONST_BOOL -1\nIF_IS 0 @t @f", 0},
        {"CONST_BOOL -1\nIF_IS 3 @t @f", 1},
        {"CONST_BOOL 0\nIF_IS 2 @t @f", 1},
        {"CONST_BOOL 0\nIF_IS 5 @t @f", 1},
        {"CONST_BOOL -1\nJTRUE @t @f", 0},
        {"CONST_BOOL 1\nIF_IS 7 @t @f\nGOTO @f 0", 0},  // an unknown kind falls through
    };
    for (auto& c : cases) {
        def_empty_str_as_null = c.empty_null;
        EXPECT_EQ(run_bool(std::string(c.test) + "\nt:\nCONST_BOOL 1\nRET 1\nf:\nCONST_BOOL 0"), c.want) << c.test;
    }
}

TEST_F(Interp, GotoOutOfTwoBlocksRestoresTheStackTop) {
    static int32_t depth_seen;
    auto probe = +[](SysFuncArgs*, LMVar* r) {
        depth_seen = curr_thd()->pl_exec.sp;
        SetNull(r);
    };
    as.set_ptr("probe", (void*)probe);
    Outcome o = run(".header 0 0\nADJ_SP 1 0\nPUSH_FRAME 0\nCONST_I 1\nPUSH_FRAME 0\nCONST_I 2\nCONST_I 3\n"
                    "GOTO @out 2\nout:\nSYS_CALL ptr:probe 0 5\nPOP\nCONST_I 8\nRET 1\n");
    EXPECT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(depth_seen, 1);  // slot 0 only: the blocks' three cells are gone
    EXPECT_EQ(o.res.value.i4, 8);
}

// A loop that counts its iterations through a native handler, so the count
// survives the error that ends it.
int64_t loops;
std::string endless_loop() {
    return ".header 0 0\nADJ_SP 0 0\nloop:\nSYS_CALL ptr:count 0 5\nPOP\nREP @loop\n";
}

struct FakeDbc {
    DBC d{};
    std::vector<std::string> msgs;
};
FakeDbc* fake;

TEST_F(Interp, LoopGuard) {
    auto count = +[](SysFuncArgs*, LMVar* r) {
        loops++;
        SetNull(r);
    };
    as.set_ptr("count", (void*)count);
    struct Case { int32_t limit; int64_t fails_at; } cases[] = {{1000, 1100}, {100000, 100100}};
    for (auto& c : cases) {
        max_loop_num = c.limit;
        loops = 0;
        Outcome o = run(endless_loop());
        EXPECT_EQ(o.code, 21092);
        EXPECT_EQ(loops, c.fails_at);
        EXPECT_NE(std::string(t->err_text).find(std::to_string(c.limit)), std::string::npos) << t->err_text;
    }
    // No limit: an abort request ends it at the next hundred.
    max_loop_num = 0;
    auto count_kill = +[](SysFuncArgs*, LMVar* r) {
        if (++loops == 250) curr_thd()->kill_code = 101;
        SetNull(r);
    };
    as.set_ptr("count", (void*)count_kill);
    loops = 0;
    Outcome o = run(endless_loop());
    EXPECT_EQ(o.code, 19001);
    EXPECT_EQ(loops, 300);
    EXPECT_EQ(t->kill_code, 0);
}

TEST_F(Interp, LoopGuardSendsProgressMessages) {
    FakeDbc f;
    fake = &f;
    f.d.alive = 1;
    f.d.send = [](DBC*, const void* src, int len) {
        const char* p = (const char*)src;
        EXPECT_EQ(p[0], 'M');
        int32_t n = ((uint8_t)p[1] << 24) | ((uint8_t)p[2] << 16) | ((uint8_t)p[3] << 8) | (uint8_t)p[4];
        EXPECT_EQ(n, len - 5);
        fake->msgs.push_back(std::string(p + 5, n));
        return len;
    };
    f.d.flush = [](DBC*) { return 0; };
    t->dbc = &f.d;
    auto count = +[](SysFuncArgs*, LMVar* r) {
        loops++;
        SetNull(r);
    };
    as.set_ptr("count", (void*)count);
    max_loop_num = 2000000;
    loops = 0;
    Outcome o = run(endless_loop());
    EXPECT_EQ(o.code, 21092);
    EXPECT_EQ(loops, 2000100);
    ASSERT_EQ(f.msgs.size(), 2u);
    EXPECT_EQ(f.msgs[0], "LOOP_NUM(1000000)");
    EXPECT_EQ(f.msgs[1], "LOOP_NUM(2000000)");
}

TEST_F(Interp, UnassignedAndHighCodesEndTheRun) {
    for (int op : {12, 245, 396, 397, 398, 399, 5000}) {
        Outcome o = run(".header 0 0\nADJ_SP 0 0\n.words " + std::to_string(op) + "\nCONST_I 1\nRET 1\n");
        EXPECT_EQ(o.code, 0) << op;
        EXPECT_TRUE(var_is_null(&o.res)) << op;  // result untouched
        EXPECT_EQ(t->pl_exec.level, 0);
    }
    // An instruction of a layer not built yet refuses.
    Outcome o = run(".header 0 0\nADJ_SP 0 0\nCONST_NULL\nGET_UDT_ITAB_MEMBER 0 0\nRET_NULL 1\n");
    EXPECT_EQ(o.code, 19067);
    // An instruction whose operand is missing reads nothing below its
    // frame's operand stack: an internal error.
    o = run(".header 0 0\nADJ_SP 0 0\nGET_SESS_VAR\nRET_NULL 1\n");
    EXPECT_EQ(o.level, 3);  // the internal-error row has no code of its own
    EXPECT_EQ(t->err_index, 172);
    EXPECT_EQ(t->pl_exec.level, 0);
}

}  // namespace
