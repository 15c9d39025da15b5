// Integer operators, functions and aggregates through their handlers.
#include <gtest/gtest.h>

#include <cmath>

#include "charset/charset.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "tests/types/numeric/int_support.h"
#include "types/core/registry.h"
#include "types/numeric/int_aggr.h"
#include "types/numeric/int_ops.h"
#include "types/numeric/int_sess.h"

// The database of the running procedure (0: none).
static int32_t proc_db;
// Returns whatever the test put into proc_db, which lets SessionFunctions act as a procedure of
// different databases.
int32_t pls_curr_proc_db_id() { return proc_db; }

// The session's last insert id slot.
static int64_t last_id;
// Hands out the address of the slot, so a value stored through one handler is visible to the next.
// The session argument is not looked at.
int64_t* dbc_last_insert_id(DBC*) { return &last_id; }

namespace {

const int64_t MIN8 = INT64_MIN, MAX8 = INT64_MAX;

class IntegerOps : public testing::Test {
protected:
    // Runs once before the first test of the suite. The operator and aggregate lookups further
    // down need the type system to be set up by then.
    static void SetUpTestSuite() { init_type_system(); }
};

TEST_F(IntegerOps, BigintArithmeticOverflow) {
    // The products sit right at the edge of the range: 2^62 * 2 is one past the maximum, while
    // 2^62 * -2 is exactly the minimum and must be accepted. The square of 3037000500 is just
    // above 2^63. The remainder has the sign of the dividend, so -7 and 2 give -1. The minimum
    // modulo -1 must be 0; written as a plain C++ % it would be undefined, because the quotient
    // does not fit.
    struct Case {
        SysFunc fn;
        int64_t a, b;
        int64_t want;
        int err;
    } cases[] = {
        {long_add_l, MAX8, 1, 0, ERR_DATA_LEN},
        {long_add_l, MIN8, -1, 0, ERR_DATA_LEN},
        {long_add_l, -1, MIN8, 0, ERR_DATA_LEN},
        {long_add_l, MAX8, MIN8, -1, 0},
        {long_sub_l, MIN8, 1, 0, ERR_DATA_LEN},
        {long_sub_l, 0, MIN8, 0, ERR_DATA_LEN},
        {long_sub_l, -MAX8, 1, MIN8, 0},
        {long_mul_l, 4611686018427387904LL, 2, 0, ERR_DATA_LEN},
        {long_mul_l, 4611686018427387905LL, -2, 0, ERR_DATA_LEN},
        {long_mul_l, -4611686018427387905LL, 2, 0, ERR_DATA_LEN},
        {long_mul_l, 3037000500LL, 3037000500LL, 0, ERR_DATA_LEN},
        {long_mul_l, MIN8, -1, 0, ERR_DATA_LEN},
        {long_mul_l, 4611686018427387904LL, -2, MIN8, 0},
        {long_mul_l, -4611686018427387904LL, 2, MIN8, 0},
        {long_mod, -7, 2, -1, 0},
        {long_mod, 7, -2, 1, 0},
        {long_mod, MIN8, -1, 0, 0},
    };
    for (const Case& c : cases) {
        LMVar r{};
        int err = err_of([&] { r = call(c.fn, {i8v(c.a), i8v(c.b)}); });
        EXPECT_EQ(c.err, err) << c.a << " op " << c.b;
        if (!err) {
            EXPECT_EQ(c.want, r.value.i8) << c.a << " op " << c.b;
            EXPECT_EQ(8u, r.len);
        }
    }
    EXPECT_EQ(ERR_DATA_LEN, err_of([] { call(long_ssub, {i8v(MIN8)}); }));
    // Binding the returned temporary to a const reference makes it legal to take its address; it
    // lives until the end of the full expression.
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(long_add_l, {nullv(), i8v(1)})));
}

TEST_F(IntegerOps, NarrowArithmetic) {
    LMVar r = call(int_add_i, {i4v(INT32_MAX), i4v(1)});
    EXPECT_EQ(8u, r.len) << "INTEGER + INTEGER is a BIGINT";
    EXPECT_EQ(2147483648LL, r.value.i8);
    // The largest INTEGER squared is still below 2^63, so the product fits a BIGINT without an
    // error.
    r = call(int_mul_i, {i4v(INT32_MAX), i4v(INT32_MAX)});
    EXPECT_EQ(4611686014132420609LL, r.value.i8);
    EXPECT_EQ(0, call(int_mod_i, {i4v(INT32_MIN), i4v(-1)}).value.i4);
    // Unlike addition, negation and absolute value stay in the operand's own width, so the minimum
    // of each type has no result: -(-128) would be 128, one more than the type can hold.
    struct Case {
        SysFunc fn;
        LMVar v;
        int64_t want;
        int err;
    } unary[] = {
        {tiny_ssub, i1v(-128), 0, ERR_DATA_LEN}, {short_ssub, i2v(-32768), 0, ERR_DATA_LEN},
        {int_ssub, i4v(INT32_MIN), 0, ERR_DATA_LEN}, {int_ssub, i4v(5), -5, 0},
        {short_abs, i2v(-32768), 0, ERR_DATA_LEN}, {int_abs, i4v(-5), 5, 0},
        {tiny_abs, i1v(-128), 0, ERR_DATA_LEN},  {tiny_sadd, i1v(-3), -3, 0},
        {long_sign, i8v(MIN8), -1, 0},           {short_sign, i2v(0), 0, 0},
        {int_sign, i4v(9), 1, 0},
    };
    for (Case& c : unary) {
        LMVar res{};
        int err = err_of([&] { res = call(c.fn, {c.v}); });
        EXPECT_EQ(c.err, err);
        if (!err) {
            // The narrow results are read as 64 bits too, so the handlers have to fill the slot
            // with the sign extended: -3 from the one-byte handler must read as -3 and not as 253.
            EXPECT_EQ(c.want, res.value.i8);
        }
    }
}

TEST_F(IntegerOps, DivisionByZeroFollowsTheSetting) {
    struct Case {
        SysFunc fn;
        LMVar a, b;
    } cases[] = {
        {long_div_l, i8v(7), i8v(0)},        {long_mod, i8v(7), i8v(0)},
        {int_div_i, i4v(7), i4v(0)},         {int_mod_i, i4v(7), i4v(0)},
        {long_remainder, i8v(7), i8v(0)},    {tiny_remainder, i1v(7), i1v(0)},
    };
    // The setting is global, so the value found here is put back after the loop has switched it on
    // and off.
    bool saved = error_for_division_zero;
    for (Case& c : cases) {
        error_for_division_zero = true;
        EXPECT_EQ(ERR_DIV_ZERO, err_of([&] { call(c.fn, {c.a, c.b}); }));
        error_for_division_zero = false;
        LMVar r{};
        // Starts from a non-null cell, so the NULL checked below can come from nowhere but the
        // call.
        set_i8(&r, 99);
        EXPECT_EQ(0, err_of([&] { r = call(c.fn, {c.a, c.b}); }));
        EXPECT_TRUE(var_is_null(&r));
        EXPECT_EQ(ERR_DIV_ZERO, curr_thd()->err_index) << "a warning is recorded";
        EXPECT_EQ(1, curr_thd()->err_level);
    }
    error_for_division_zero = saved;
    // Dividing two integers gives a DOUBLE, so the fraction is kept.
    EXPECT_EQ(3.5, call(long_div_l, {i8v(7), i8v(2)}).value.r8);
    EXPECT_EQ(0.5, call(int_div_i, {i4v(1), i4v(2)}).value.r8);
}

TEST_F(IntegerOps, RemainderIsExact) {
    // The quotient is rounded to the nearest integer and ties go to the even one, so the result
    // can be negative for positive operands. 7 / 2 = 3.5 becomes 4 and leaves 7 - 8 = -1; 5 / 2 =
    // 2.5 becomes 2 and leaves 1. The largest BIGINT ends in 7, so with 10 the quotient is rounded
    // up and -3 remains.
    struct Case {
        int64_t x, y, want;
    } cases[] = {
        {7, 2, -1}, {5, 2, 1}, {-7, 2, 1}, {6, 4, -2}, {10, 4, 2}, {7, -2, -1},
        {MIN8, -1, 0}, {MAX8, 2, -1},
        // Beyond 2^53 every digit counts: 2^62 + 1 = 2 * (2^61) + 1 -> tie to
        // an even quotient 2^61 leaves 1 (through double it would give 0).
        {4611686018427387905LL, 2, 1},
        {MAX8, 10, -3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, call(long_remainder, {i8v(c.x), i8v(c.y)}).value.i8) << c.x << "," << c.y;
    EXPECT_EQ(-1, call(int_remainder, {i4v(7), i4v(2)}).value.i4);
    EXPECT_EQ(1, call(short_remainder, {i2v(-7), i2v(2)}).value.i2);
}

TEST_F(IntegerOps, BitOperations) {
    // Shift counts wrap at the width of the operand: 33 acts as 1 on an INTEGER, while 64 acts as
    // 0 and -1 as 63 on a BIGINT. Right shifts keep the sign. Bit numbers wrap as well, so
    // clearing bit 33 of 7 clears bit 1 and leaves 5. A bit test returns an INTEGER even for a
    // BIGINT operand.
    struct Case {
        SysFunc fn;
        LMVar a, b;
        int64_t want;
        uint32_t len;
    } cases[] = {
        {shift_l_i4, i4v(1), i4v(33), 2, 4},
        {shift_r_i8, i8v(-8), i4v(1), -4, 8},
        {shift_l_i8, i8v(1), i8v(64), 1, 8},
        {shift_l_i8, i8v(1), i8v(-1), MIN8, 8},
        {bit_test_i4, i4v(5), i4v(2), 1, 4},
        {bit_test_i8, i8v(5), i4v(1), 0, 4},
        {bit_set_i8, i8v(0), i4v(63), MIN8, 8},
        {bit_clr_i4, i4v(7), i4v(33), 5, 4},
        {bit_and_i8, i8v(12), i8v(10), 8, 8},
        {bit_or_i4, i4v(12), i4v(10), 14, 4},
        {bit_xor_i8, i8v(12), i8v(10), 6, 8},
    };
    for (Case& c : cases) {
        LMVar r = call(c.fn, {c.a, c.b});
        EXPECT_EQ(c.want, r.value.i8);
        EXPECT_EQ(c.len, r.len);
    }
    EXPECT_EQ(~5LL, call(bit_not_i8, {i8v(5)}).value.i8);
    // A negative bit number is an error, in contrast to a negative shift count, which wraps.
    for (SysFunc fn : {bit_test_i4, bit_set_i4, bit_clr_i8})
        EXPECT_EQ(ERR_FUNC_BIT_PARAM_ERROR, err_of([&] { call(fn, {i8v(5), i4v(-1)}); }));
}

TEST_F(IntegerOps, ComparisonsAndBetween) {
    LMVar r{};
    // Fills the slot with ones and calls the handler directly on this cell, so a handler that
    // writes a single byte would leave the others set and fail the check.
    r.value.u8 = ~0ull;
    LMVar a[] = {i4v(1), i4v(2)};
    SysFuncArgs s{2, nullptr, a};
    int_g_cmp_i(&s, &r);
    EXPECT_EQ(0u, r.value.u8) << "false is written over the whole slot";
    EXPECT_EQ(1u, r.len);
    EXPECT_EQ(1, call(tiny_l_cmp_t, {i1v(-1), i1v(1)}).value.i1) << "signed";
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(long_e_cmp_l, {i8v(1), nullv()})));
    // In the names the first digit is the lower bound and the second the upper, 1 meaning
    // inclusive. The value 5 lies on the lower bound, so 10 accepts it and 00 and 01 do not.
    EXPECT_EQ(1, call(i4_between10, {i4v(5), i4v(5), i4v(10)}).value.i1);
    EXPECT_EQ(0, call(i4_between00, {i4v(5), i4v(5), i4v(10)}).value.i1);
    EXPECT_EQ(1, call(i8_between11, {i8v(10), i8v(5), i8v(10)}).value.i1);
    EXPECT_EQ(0, call(i2_between01, {i2v(5), i2v(5), i2v(10)}).value.i1);
    // A NULL bound makes the result NULL, even though 1 is within the other bound.
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(i1_between11, {i1v(1), nullv(), i1v(2)})));
}

TEST_F(IntegerOps, TextFunctions) {
    // The hexadecimal and binary forms carry no leading zeros, 0 itself is a single digit, and
    // negative values show their two's complement. i8_hex writes capitals, i8_to_hex small
    // letters. For inet4_ntoa, 16909060 is 1 * 2^24 + 2 * 2^16 + 3 * 2^8 + 4, and values outside 0
    // to 2^32 - 1 give NULL.
    struct Case {
        SysFunc fn;
        LMVar v;
        const char* want;  // null: NULL
    } cases[] = {
        {i8_hex, i8v(255), "FF"},           {i8_hex, i8v(-1), "FFFFFFFFFFFFFFFF"},
        {i8_hex, i8v(0), "0"},              {i8_to_hex, i8v(255), "ff"},
        {i4_to_hex, i4v(-1), "ffffffff"},   {i8_to_bin, i8v(5), "101"},
        {i8_to_bin, i8v(0), "0"},           {inet4_ntoa, i8v(16909060), "1.2.3.4"},
        {inet4_ntoa, i8v(4294967295LL), "255.255.255.255"},
        {inet4_ntoa, i8v(4294967296LL), nullptr}, {inet4_ntoa, i8v(-1), nullptr},
        {long_to_str, i8v(MIN8), "-9223372036854775808"}, {tiny_to_str, i1v(-5), "-5"},
    };
    for (Case& c : cases) {
        LMVar r = call(c.fn, {c.v});
        if (!c.want) {
            EXPECT_TRUE(var_is_null(&r));
            continue;
        }
        EXPECT_EQ(std::string(c.want), std::string(var_data(&r), r.len));
    }
    EXPECT_EQ(64u, call(i8_to_bin, {i8v(-1)}).len);
}

TEST_F(IntegerOps, PowerAndHash) {
    // 2^1024 is beyond the largest DOUBLE, and 0 to the power of -1 would divide by zero; both
    // give NULL instead of an error.
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(int_power_i, {i4v(2), i4v(1024)})));
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(int_power_i, {i4v(0), i4v(-1)})));
    EXPECT_EQ(0.5, call(int_power_i, {i4v(2), i4v(-1)}).value.r8);
    LMVar r{};
    r.value.u8 = ~0ull;
    LMVar a[] = {i4v(0), i4v(0)};
    SysFuncArgs s{2, nullptr, a};
    get_hash(&s, &r);
    EXPECT_EQ(8u, r.len) << "GET_HASH is a BIGINT";
    EXPECT_EQ(834184464, r.value.i8) << "zero-extended, no stale upper bytes";
    EXPECT_GE(call(get_hash, {i4v(-5), i4v(12345)}).value.i8, 0);
}

TEST_F(IntegerOps, SecurityLabels) {
    // The values combine a number in the bits from 48 up with a set of low bits: 2 with 3, and 1
    // with 1.
    const int64_t a = (2LL << 48) + 3, b = (1LL << 48) + 1;
    struct Case {
        SysFunc fn;
        int64_t x, y;
        bool want;
    } cases[] = {
        {label_ge, a, b, true},  {label_g, a, b, true},   {label_l, b, a, true},
        {label_ge, b, a, false}, {label_e, a, a, true},   {label_g, a, a, false},
        {label_le, b, a, true},  {label_ge, (1LL << 48) + 2, b, false},
    };
    for (const Case& c : cases) {
        LMVar r{};
        r.value.u8 = ~0ull;
        LMVar args[] = {i8v(c.x), i8v(c.y)};
        SysFuncArgs s{2, nullptr, args};
        c.fn(&s, &r);
        EXPECT_EQ(c.want ? 1u : 0u, r.value.u8) << "the whole slot is defined";
    }
    EXPECT_EQ(1, call(label_cmp, {i8v(a), i8v(b)}).value.i4);
    EXPECT_EQ(-1, call(label_cmp, {i8v(b), i8v(a)}).value.i4);
    EXPECT_EQ(0, call(label_cmp, {i8v(a), i8v(a)}).value.i4);
    // Where label_ge returns false, label_ge1 raises ERR_MAC; when the condition holds it returns
    // true.
    EXPECT_EQ(ERR_MAC, err_of([&] { call(label_ge1, {i8v(b), i8v(a)}); }));
    EXPECT_EQ(1, call(label_ge1, {i8v(a), i8v(b)}).value.i1);
    Operator* o = get_operator("@>=", SysTypeI8, SysTypeI8);
    // Stops the test here if the operator is not registered, because the next line dereferences
    // the pointer.
    ASSERT_NE(nullptr, o);
    EXPECT_STREQ("BOOLEAN", o->ret_name) << "registered with the width it writes";
}

TEST_F(IntegerOps, SessionFunctions) {
    // The variable's own address serves as a non-null session pointer. It is a mere marker, since
    // dbc_last_insert_id ignores its argument.
    static DBC* fake = (DBC*)&fake;
    curr_thd()->dbc = fake;
    EXPECT_EQ(42, call(get_last_insert_id_p1, {i8v(42)}).value.i8);
    EXPECT_EQ(42, call(get_last_insert_id, {}).value.i8);
    curr_thd()->dbc = nullptr;
    // The slot still holds 42 at this point, so 0 shows that the handler does not use it without a
    // session.
    EXPECT_EQ(0, call(get_last_insert_id, {}).value.i8) << "no session";
    EXPECT_EQ(1, call(bigint_isnull, {nullv()}).value.i1);
    EXPECT_EQ(0, call(bigint_isnull, {i8v(0)}).value.i1);
    EXPECT_EQ(5, call(srand_func, {i4v(5)}).value.i4);
    // Seeding again with the same number must repeat the first value drawn.
    int first = call(rand_func, {}).value.i4;
    call(srand_func, {i4v(5)});
    EXPECT_EQ(first, call(rand_func, {}).value.i4);
    EXPECT_EQ(0, call(sys_sleep, {nullv()}).value.i4);
    // The accepted range ends at 10000 or below and excludes negative numbers. A NULL duration,
    // checked above, returns 0 without an error.
    EXPECT_EQ(1222, err_of([] { call(sys_sleep, {i4v(10001)}); }));
    EXPECT_EQ(1222, err_of([] { call(sys_sleep, {i4v(-1)}); }));
    EXPECT_EQ(0, call(sys_sleep, {i4v(0)}).value.i4);
    // A NULL message raises nothing and the call returns 1. With a message, the error number loses
    // its sign: -20001 is raised as 20001.
    EXPECT_EQ(1, call(raise_error, {i4v(-20001), nullv()}).value.i1);
    EXPECT_EQ(20001, err_of([] { call(raise_error, {i4v(-20001), textv("boom")}); }));
    EXPECT_STREQ("boom", curr_thd()->err_text);
    // Inside a procedure of a user database the message is converted from the
    // database's character set (here GBK) to UTF-8.
    CharSet* saved = curr_thd()->charset;
    curr_thd()->charset = &lm_charset_gbk_chinese_ci;
    proc_db = 2;
    EXPECT_EQ(20001, err_of([] { call(raise_error, {i4v(20001), textv("\xD6\xD0")}); }));
    // The two GBK bytes of one character become its three UTF-8 bytes.
    EXPECT_STREQ("\xE4\xB8\xAD", curr_thd()->err_text);
    proc_db = 1;
    EXPECT_EQ(20001, err_of([] { call(raise_error, {i4v(20001), textv("\xD6\xD0")}); }));
    EXPECT_STREQ("\xD6\xD0", curr_thd()->err_text) << "database 1 keeps the bytes";
    proc_db = 0;
    curr_thd()->charset = saved;
    bool thrown = false;
    // Written out with try and catch because err_of returns 0 when nothing is raised, which would
    // look the same as an error with number 0.
    try {
        call(raise_error, {nullv(), textv("zero")});
    } catch (const LMEx& e) {
        thrown = true;
        EXPECT_EQ(0, e.idx) << "a NULL number raises error number 0";
    }
    EXPECT_TRUE(thrown);
    // Case does not matter and shortened names are accepted: T, ta and TAB all give 5, but the
    // full word table gives 0. The lone s, which could begin both seq and sch, resolves to the
    // code of seq.
    struct Key {
        const char* text;
        int code;
    } keys[] = {{"seq", 8}, {"T", 5}, {"ta", 5}, {"TAB", 5}, {"table", 0}, {"d", 1},
                {"s", 8}, {"sch", 4}, {"dbl", 12}, {"job", 22}};
    for (const Key& k : keys)
        EXPECT_EQ(k.code, auth_obj_type_code(k.text, (int)strlen(k.text))) << k.text;
    EXPECT_EQ(47, auth_action_code("select", 6));
    EXPECT_EQ(0, auth_action_code("", 0));
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(chk_auth1, {i4v(1), i4v(2), nullv(), i4v(5), i4v(0)})));
}

TEST_F(IntegerOps, CountMinMaxAndMerge) {
    uint8_t s1[16], s2[16];
    tiny_count_ini(s1);
    LMVar vals[] = {i4v(3), nullv(), i4v(-1)};
    // The cells are INTEGER although the handler is the one-byte count: what matters is whether a
    // cell is NULL. Two of the three count, and the null pointer passed next adds nothing.
    for (LMVar& v : vals) tiny_count(s1, &v);
    tiny_count(s1, nullptr);
    LMVar r{};
    tiny_count_result(s1, &r);
    EXPECT_EQ(2, r.value.i8);
    tiny_count_ini(s2);
    tiny_count_result(s2, &r);
    EXPECT_EQ(0, r.value.i8) << "COUNT of nothing is 0, never NULL";
    // Merging an empty state must leave the count at 2.
    tiny_count_merge(s1, s2);
    tiny_count_result(s1, &r);
    EXPECT_EQ(2, r.value.i8);

    int_min_ini(s1);
    int_min_result(s1, &r);
    EXPECT_TRUE(var_is_null(&r)) << "MIN of an empty group";
    // The NULL in the middle is skipped, and the later, larger 5 must not replace -1.
    LMVar seq[] = {i4v(-1), nullv(), i4v(5)};
    for (LMVar& v : seq) int_min(s1, &v);
    int_min_result(s1, &r);
    EXPECT_EQ(-1, r.value.i4);

    tiny_max_ini(s1);
    // Both values are negative, so a state that started from 0 instead of from empty would wrongly
    // report 0.
    LMVar t1 = i1v(-128), t2 = i1v(-1);
    tiny_max(s1, &t1);
    tiny_max(s1, &t2);
    tiny_max_result(s1, &r);
    EXPECT_EQ(-1, r.value.i1);

    // Merging partial states: empty into 7, 7 into empty, 3 with 9.
    long_min_ini(s1);
    long_min_ini(s2);
    LMVar seven = i8v(7);
    long_min(s2, &seven);
    long_min_merge(s1, s2);
    long_min_result(s1, &r);
    EXPECT_EQ(7, r.value.i8);
    // Makes the source empty again for the opposite direction: the 7 already in s1 must survive
    // the merge.
    long_min_ini(s2);
    long_min_merge(s1, s2);
    long_min_result(s1, &r);
    EXPECT_EQ(7, r.value.i8);
    LMVar three = i8v(3), nine = i8v(9);
    // Each buffer now holds two independent states, the minimum at offset 0 and the maximum at
    // offset 8, so one pass can check both.
    short_min_ini(s1), short_min_ini(s2), short_max_ini(s1 + 8), short_max_ini(s2 + 8);
    LMVar s3 = i2v(3), s9 = i2v(9);
    short_min(s1, &s3), short_min(s2, &s9), short_max(s1 + 8, &s3), short_max(s2 + 8, &s9);
    short_min_merge(s1, s2);
    short_max_merge(s1 + 8, s2 + 8);
    short_min_result(s1, &r);
    EXPECT_EQ(3, r.value.i2);
    short_max_result(s1 + 8, &r);
    EXPECT_EQ(9, r.value.i2);
    (void)three, (void)nine;

    Aggre* c = get_aggregate("COUNT", SysTypeI8);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(8, c->state_size);
    Aggre* m = get_aggregate("MIN", SysTypeI8);
    ASSERT_NE(nullptr, m);
    // The state is one byte longer than the eight-byte value it holds, while COUNT needs just its
    // eight-byte counter.
    EXPECT_EQ(9, m->state_size);
}

}  // namespace
