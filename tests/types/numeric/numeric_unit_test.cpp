// NUMERIC type unit: storing, descriptor slots, casts, operators, functions,
// aggregates (with merges) and TO_CHAR / TO_NUMBER format models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric.h"
#include "tests/types/numeric/num_support.h"

namespace {

// A NUMERIC cell from text ("NULL" for NULL).
LMVar N(const char* s) {
    // A zeroed cell is NULL, so v goes back untouched.
    LMVar v = {};
    if (strcmp(s, "NULL") == 0) return v;
    LMVar t = {};
    SetRef(&t, s, (uint32_t)strlen(s));
    // Raises an error on malformed or too large text, which some tests use by calling N inside
    // err_of. Empty text gives NULL.
    str_to_n(&t, -1, &v);
    return v;
}

// A null pointer gives a NULL cell, which lets the tables below pass NULL text arguments.
LMVar C(const char* s) {
    LMVar v = {};
    if (s) SetRef(&v, s, (uint32_t)strlen(s));
    return v;
}

LMVar I4(int32_t x) {
    LMVar v = {};
    set_i4(&v, x);
    return v;
}

LMVar I8(int64_t x) {
    LMVar v = {};
    set_i8(&v, x);
    return v;
}

// The printed form drops trailing zeros, so 12.50 and 12.5 give the same string. Tests that care
// about the stored scale check it with scale() as well.
std::string text(const LMVar& v) {
    if (var_is_null(&v)) return "NULL";
    char buf[DEC_MAX_TEXT];
    numeric2str((const uint8_t*)var_data(&v), (int)v.len, buf);
    return buf;
}

// Takes the bytes by length, so it also serves results that are not printable text, such as the
// single byte of a comparison.
std::string str(const LMVar& v) {
    if (var_is_null(&v)) return "NULL";
    return std::string(var_data(&v), v.len);
}

// The first stored byte holds the sign in bit 0x80 and the scale in its low bits; the mask leaves
// the scale. There is no NULL check, so v must hold a value.
int scale(const LMVar& v) { return var_data(&v)[0] & DEC_SCALE; }

}  // namespace

// A stored NUMERIC is a header byte followed by the magnitude without its unused high bytes. Zero
// keeps one magnitude byte, hence length 2, and keeps its scale: 0.00 has header 0x02. Up to eight
// bytes stay inside the cell.
TEST(NumericUnit, StoringForms) {
    LMVar z = N("0.00");
    EXPECT_EQ(z.len, 2u);
    EXPECT_FALSE(z.flags & VAR_OUT_LINE);
    EXPECT_EQ((uint8_t)z.value.bytes[0], 0x02);
    // -0 in a working value is stored as +0.
    uint8_t w[DEC_LEN] = {0x80 | 3};
    LMVar r = {};
    numeric_store(&r, w);
    EXPECT_EQ((uint8_t)r.value.bytes[0], 0x03);
    // Magnitude of 8 bytes: length 9, out of line; 7 bytes: length 8, inline.
    LMVar big = N("18446744073709551615");  // 2^64 - 1
    EXPECT_EQ(big.len, 9u);
    EXPECT_TRUE(big.flags & VAR_OUT_LINE);
    LMVar mid = N("72057594037927935");  // 2^56 - 1
    EXPECT_EQ(mid.len, 8u);
    EXPECT_FALSE(mid.flags & VAR_OUT_LINE);
}

// Error 71 is malformed text and 73 a value out of range. An integer too large for the type
// modifier raises 1340 instead: 1000 has four integer digits where precision 5 with scale 2 leaves
// room for three.
TEST(NumericUnit, TextInCastsAndErrors) {
    EXPECT_EQ(text(N("")), "NULL");
    LMVar v = N(" 12.50 ");
    EXPECT_EQ(text(v), "12.5");
    EXPECT_EQ(scale(v), 2);
    EXPECT_EQ(err_of([] { N("1.2.3"); }), 71);
    EXPECT_EQ(err_of([] { N("1e39"); }), 73);

    struct Case {
        void (*cast)(LMVar*, int, LMVar*);
        LMVar src;
        // Precision sits in the high 16 bits and scale in the low 16; -1 sets no limit. With (5 <<
        // 16) | 2, the value 999.995 first rounds to 1000.00 and then no longer fits. With (2 <<
        // 16) | 2 there is no room for integer digits, and 0.125 becomes 0.13.
        int32_t typmod;
        const char* want;  // text, or "" when err is set
        int err;
    } cases[] = {
        {num_to_n, N("123.456"), (5 << 16) | 2, "123.46", 0},
        {num_to_n, N("999.995"), (5 << 16) | 2, "", 73},
        {i8_to_num, I8(1000), (5 << 16) | 2, "", 1340},
        {i8_to_num, I8(INT64_MIN), -1, "-9223372036854775808", 0},
        {i4_to_num, I4(-7), (10 << 16) | 2, "-7", 0},
        {str_to_n, C("0.125"), (2 << 16) | 2, "0.13", 0},
        {str_to_n, C("abc"), -1, "", 71},
    };
    for (auto& c : cases) {
        LMVar r = {};
        int e = err_of([&] { c.cast(&c.src, c.typmod, &r); });
        EXPECT_EQ(e, c.err) << c.want;
        if (!c.err) {
            EXPECT_EQ(text(r), c.want);
        }
    }
    // A failed fit leaves the result NULL.
    LMVar src = N("999.995"), r = N("1");
    // r starts out as 1, so a cast that raised the error without clearing its result would leave
    // the old value visible.
    err_of([&] { num_to_n(&src, (5 << 16) | 2, &r); });
    EXPECT_TRUE(var_is_null(&r));

    LMVar d = {};
    // Each call writes the shared cell d, which the checks after it read.
    auto r8 = [&](double x) {
        LMVar s = {};
        set_r8(&s, x);
        r8_to_num(&s, -1, &d);
    };
    // NaN counts as malformed input, infinity as out of range.
    EXPECT_EQ(err_of([&] { r8(NAN); }), 71);
    EXPECT_EQ(err_of([&] { r8(INFINITY); }), 73);
    // Too small for the largest scale of 38, so it becomes 0 without an error.
    r8(1e-300);
    EXPECT_EQ(text(d), "0");
    r8(2.5);
    EXPECT_EQ(text(d), "2.5");
}

// Import, restore and change-record text each use their own form of the value: import gives the
// full 17 bytes, restore takes stored bytes as they are, and numeric_modify reads text of a given
// length.
TEST(NumericUnit, ImportRestoreModify) {
    LMVar r = {};
    char t[] = "12.5";
    numeric_import(t, 0, 4, 0, &r);
    // Import does not shorten the magnitude, unlike str_to_n: one header byte and 16 magnitude
    // bytes.
    EXPECT_EQ(r.len, 17u);
    EXPECT_EQ((uint8_t)var_data(&r)[0], 0x01);
    // The magnitude is the value without its point, lowest byte first: 12.5 is 125 with scale 1.
    EXPECT_EQ((uint8_t)var_data(&r)[1], 125);
    char bad[] = "x1";
    EXPECT_EQ(err_of([&] { numeric_import(bad, 0, 2, 0, &r); }), 71);

    // Restore checks the bytes: length, scale, overflow marker.
    struct Case {
        // The first row is -1.5: header 0x81 is the sign with scale 1, and 0x0F is 15. Lengths run
        // from 2 to 17, so a header alone is refused, as is a value of 18 bytes.
        std::vector<uint8_t> bytes;
        int err;
    } cases[] = {
        {{0x81, 0x0F}, 0},
        {{0x00, 1, 2, 3, 4, 5, 6, 7}, 0},
        {std::vector<uint8_t>(17, 0x01), 0},
        {std::vector<uint8_t>(18, 0x01), 71},
        {{0x00}, 71},
        {{39, 0x01}, 71},          // scale above 38
        {{0x40 | 2, 0x01}, 71},    // overflow marker
    };
    for (auto& c : cases) {
        LMVar v = {};
        int e = err_of([&] { numeric_restore((char*)c.bytes.data(), &v, (int)c.bytes.size(), nullptr); });
        EXPECT_EQ(e, c.err) << c.bytes.size();
        if (!e) {
            EXPECT_EQ(v.len, c.bytes.size());
            // The bytes must come back unchanged, even where the magnitude could be stored
            // shorter.
            EXPECT_EQ(0, memcmp(var_data(&v), c.bytes.data(), c.bytes.size()));
            EXPECT_EQ((v.flags & VAR_OUT_LINE) != 0, c.bytes.size() > 8);
        }
    }

    XString out;
    char stored[] = "-12.5XYZ";
    char* cur = stored;
    // The length argument tells where the text ends. Only "-12.5" is taken, and the cursor stops
    // at the X that follows.
    numeric_modify(out, cur, 5);
    char* s = out.tostr();
    EXPECT_STREQ(s, "-12.5");
    EXPECT_EQ(cur, stored + 5);
    EXPECT_EQ(stored[5], 'X');
    // A value that ends its buffer: nothing past it is touched.
    std::unique_ptr<char[]> exact(new char[4]{'7', '.', '2', '5'});
    cur = exact.get();
    numeric_modify(out, cur, 4);
    s = out.tostr();
    // The XString was not cleared, so 7.25 follows the earlier -12.5 directly.
    EXPECT_STREQ(s, "-12.57.25");
    EXPECT_EQ(cur, exact.get() + 4);
}

// Comparison goes by value, not by stored bytes, so 1.5 equals 1.50 despite their different
// scales. In the SQL handlers a NULL operand gives NULL, while the w_ comparators take raw
// pointers and return an order.
TEST(NumericUnit, CompareAndBetween) {
    EXPECT_EQ(str(call(numeric_e_cmp_n, {N("1.5"), N("1.50")})), std::string("\x01", 1));
    LMVar r = call(numeric_g_cmp_n, {N("2"), N("-0")});
    EXPECT_EQ(r.value.u8, 1u);
    // The result is assigned to r because var_is_null needs the address of a named cell.
    EXPECT_TRUE(var_is_null(&(r = call(numeric_l_cmp_n, {N("NULL"), N("1")}))));
    // The first digit of the name says whether the lower bound counts: 1 lies in 1..2 for
    // num_between10, but not for num_between00.
    EXPECT_EQ(call(num_between10, {N("1"), N("1"), N("2")}).value.u8, 1u);
    EXPECT_EQ(call(num_between00, {N("1"), N("1"), N("2")}).value.u8, 0u);
    EXPECT_TRUE(var_is_null(&(r = call(num_between11, {N("1"), N("NULL"), N("5")}))));

    LMVar d = N("1.0"), d2 = N("1.5");
    int64_t one = 1;
    int8_t two = 2;
    // Two null pointers compare as equal.
    EXPECT_EQ(w_numeric_cmp_int_op(nullptr, 0, nullptr, 8), 0);
    EXPECT_EQ(w_numeric_cmp_int_op(var_data(&d), (int)d.len, &one, 8), 0);
    EXPECT_EQ(w_int_cmp_numeric_op(&two, 1, var_data(&d2), (int)d2.len), 1);
    double nan = NAN, small = 1.25;
    // NaN sorts above numbers, so 1.5 comes out as the smaller.
    EXPECT_EQ(w_numeric_cmp_r_op(var_data(&d2), (int)d2.len, &nan, 8), -1);
    EXPECT_EQ(w_numeric_cmp_r_op(var_data(&d2), (int)d2.len, &small, 8), 1);
}

// Division here gives six decimals, so 1/3 is 0.333333. The modulo result takes the sign of the
// dividend: 7 and -3 give 1, -7 and 3 give -1. numeric_mdiv drops the fraction toward zero, so -7
// by 2 is -3, not -4. num_gcd returns a positive value even for a negative operand.
TEST(NumericUnit, Operators) {
    struct Case {
        SysFunc fn;
        const char *a, *b, *want;
    } cases[] = {
        {numeric_add_n, "1.5", "2.25", "3.75"},
        {numeric_div_n, "1", "3", "0.333333"},
        {numeric_div_n, "10", "4", "2.5"},
        {numeric_mod_n, "7", "-3", "1"},
        {numeric_mod_n, "-7", "3", "-1"},
        {numeric_mdiv, "7", "2", "3"},
        {numeric_mdiv, "-7", "2", "-3"},
        {numeric_remainder, "5", "3", "-1"},
        {numeric_remainder, "4", "3", "1"},
        {numeric_remainder, "2", "3", "2"},
        {numeric_remainder, "-2", "3", "1"},
        {numeric_remainder, "3", "3", "0"},
        {num_gcd, "12", "-18", "6"},
        {num_lcm, "4", "6", "12"},
        {numeric_add_n, "NULL", "1", "NULL"},
    };
    for (auto& c : cases) EXPECT_EQ(text(call(c.fn, {N(c.a), N(c.b)})), c.want) << c.a << " " << c.b;
    // The text of this quotient is 2.5, but its scale stays 6.
    EXPECT_EQ(scale(call(numeric_div_n, {N("10"), N("4")})), 6);
    // 10^20 times 10^20 is 10^40, beyond the 38 digits a NUMERIC can hold.
    EXPECT_EQ(err_of([] { call(numeric_mul_n, {N("100000000000000000000"), N("100000000000000000000")}); }), 73);

    // Division by zero follows error_for_division_zero.
    for (SysFunc fn : {numeric_div_n, numeric_mod_n, numeric_mdiv, numeric_remainder}) {
        EXPECT_EQ(err_of([&] { call(fn, {N("7"), N("0")}); }), 5);
        // The flag is global. With it off, the same call gives NULL instead of error 5; it goes
        // back on before the check so that the next round and later tests see errors again.
        error_for_division_zero = false;
        LMVar r = call(fn, {N("7"), N("0")});
        error_for_division_zero = true;
        EXPECT_TRUE(var_is_null(&r));
    }

    LMVar r = call(numeric_ssub, {N("0.00")});
    // Negating zero must not set the sign bit, while the scale of 2 is kept.
    EXPECT_EQ((uint8_t)var_data(&r)[0], 0x02);
    EXPECT_EQ(text(call(numeric_ssub, {N("-2.5")})), "2.5");
    EXPECT_EQ(text(call(numeric_abs, {N("-0.5")})), "0.5");
    // The handler returns an integer cell, hence i4; a zero with a minus sign and a scale still
    // counts as 0.
    EXPECT_EQ(call(numeric_sign, {N("-0.00")}).value.i4, 0);
    EXPECT_EQ(call(numeric_sign, {N("-3")}).value.i4, -1);
}

// Plain rounding takes halves away from zero, the ties_to_even forms take them to the even digit:
// 2.5 gives 3 or 2. A negative digit count rounds left of the point, so 1250 at -2 becomes 1300.
// Truncation cuts toward zero, ceiling and floor go up and down by value, so -1.21 gives -1 and
// -2.
TEST(NumericUnit, Functions) {
    struct Case {
        SysFunc fn;
        std::vector<LMVar> args;
        const char* want;
    } cases[] = {
        {numeri_round, {N("2.5")}, "3"},
        {numeri_round, {N("-2.5")}, "-3"},
        {numeri_round1, {N("1.255"), I4(2)}, "1.26"},
        {numeri_round1, {N("1250"), I4(-2)}, "1300"},
        {numeri_round1, {N("1.25"), LMVar{}}, "NULL"},
        {numeri_round_ties_to_even1, {N("2.5")}, "2"},
        {numeri_round_ties_to_even2, {N("1.245"), I4(2)}, "1.24"},
        {numeri_trunc1, {N("-1.259"), I4(2)}, "-1.25"},
        {numeric_ceiling, {N("1.21")}, "2"},
        {numeric_ceiling, {N("-1.21")}, "-1"},
        {numeric_floor, {N("-1.21")}, "-2"},
        {numeric_ceiling, {N("-0.5")}, "0"},
        {numeric_factorial, {I8(0)}, "1"},
        {numeric_factorial, {I8(5)}, "120"},
        {numeric_factorial, {I8(33)}, "8683317618811886495518194401280000000"},
        {str_to_number, {C(" 1.50 ")}, "1.5"},
        {str_to_number, {C("")}, "NULL"},
        {num_to_number, {N("2.50")}, "2.5"},
    };
    for (auto& c : cases) EXPECT_EQ(text(call(c.fn, c.args)), c.want);
    LMVar r = call(numeri_round1, {N("1.2"), I4(5)});
    EXPECT_EQ(scale(r), 1);  // unchanged when n is at least the scale
    r = call(numeric_ceiling, {N("-0.5")});
    EXPECT_EQ((uint8_t)var_data(&r)[0], 0x01);  // 0.0 without sign
    // 33! has 37 digits, but 34! needs 39 and is out of range. A negative argument raises the same
    // error.
    for (int64_t k : {34, -1}) EXPECT_EQ(err_of([&] { call(numeric_factorial, {I8(k)}); }), 73);
    // Without a format model, a comma is not accepted in the text.
    EXPECT_EQ(err_of([] { call(str_to_number, {C("1,5")}); }), 71);

    // The first argument is the base. A base of 0 or 1, or a logarithm of 0, gives NULL and no
    // error.
    EXPECT_DOUBLE_EQ(call(numeric_log, {N("10"), N("100")}).value.r8, 2);
    for (auto ab : {std::pair<const char*, const char*>{"1", "5"}, {"0", "5"}, {"2", "0"}})
        EXPECT_TRUE(var_is_null(&(r = call(numeric_log, {N(ab.first), N(ab.second)}))));

    EXPECT_EQ(call(bit_and, {N("12"), I8(10)}).value.i8, 8);
    // The NUMERIC is taken as a 64-bit integer, so -1 has all bits set and the mask 255 comes back
    // whole.
    EXPECT_EQ(call(bit_and, {N("-1"), I8(255)}).value.i8, 255);
    // The scale decides, not the value: 5.0 is a whole number but has scale 1 and is refused.
    EXPECT_EQ(err_of([] { call(bit_and, {N("5.0"), I8(1)}); }), 73);

    auto interval = [](std::vector<const char*> xs) {
        std::vector<LMVar> a;
        for (auto x : xs) a.push_back(C(x));
        return call(numeric_interval, a).value.i4;
    };
    // The result is how many of the ascending bounds are not above the first argument: 1, 15 and
    // 17 for 23. Below the first bound it is 0; a NULL value or a missing list of bounds gives -1.
    EXPECT_EQ(interval({"23", "1", "15", "17", "30", "44", "200"}), 3);
    EXPECT_EQ(interval({"1000", "1", "10", "100"}), 3);
    EXPECT_EQ(interval({"0", "1", "10"}), 0);
    EXPECT_EQ(interval({nullptr, "1", "2"}), -1);
    EXPECT_EQ(interval({"5"}), -1);

    // Trailing zeros go, but the 0 before the point stays.
    EXPECT_EQ(str(call(numeric_to_str, {N("1.50")})), "1.5");
    EXPECT_EQ(str(call(numeric_to_str, {N("-0.05")})), "-0.05");
    EXPECT_EQ(str(call(numeric_to_str, {N("0.00")})), "0");
}

TEST(NumericUnit, Aggregates) {
    // Drives one aggregate through its whole life on a single state: ini, accum for each value,
    // final, then result. The order matters, since accum needs a prepared state and result reads
    // what the earlier steps left.
    auto run = [](const AggreDef& d, std::vector<const char*> vals) {
        // Raw memory for the state, aligned for eight-byte fields. state_size is not consulted, so
        // an aggregate with a state above 80 bytes would need a larger buffer here.
        alignas(8) char st[80];
        d.ini(st);
        for (auto v : vals) {
            LMVar x = N(v);
            d.accum(st, &x);
        }
        d.final(st);
        LMVar r = {};
        d.result(st, &r);
        return text(r);
    };
    // An unknown name is reported as a failure, and the first entry is returned only because a
    // reference needs something to refer to.
    auto find = [](const char* name) -> const AggreDef& {
        for (int i = 0; i < numeric_aggr_def_num; i++)
            if (strcmp(numeric_aggr_defs[i].name, name) == 0) return numeric_aggr_defs[i];
        ADD_FAILURE() << name;
        return numeric_aggr_defs[0];
    };
    // NULL inputs are skipped, so AVG of 1, 2 and NULL is 1.5, and with no values left the result
    // is NULL. For 1 to 4 the squared deviations add up to 5: VAR_POP divides by 4 for 1.25,
    // VARIANCE and VAR_SAMP by 3 for 1.67 or so. With a single value the _SAMP forms give NULL,
    // while VARIANCE and STDDEV give 0.
    struct Case {
        const char* agg;
        std::vector<const char*> vals;
        const char* want;
    } cases[] = {
        {"SUM", {}, "NULL"},
        {"SUM", {"NULL", "NULL"}, "NULL"},
        {"SUM", {"1.5", "2.25"}, "3.75"},
        {"SUM", {"1", "2", "3"}, "6"},
        {"AVG", {"1", "2"}, "1.5"},
        {"AVG", {"1", "2", "NULL"}, "1.5"},
        {"AVG", {}, "NULL"},
        {"MIN", {"1.50", "1.5"}, "1.5"},
        {"MAX", {"-1", "NULL", "-2"}, "-1"},
        {"MEDIAN", {"2"}, "2"},
        {"MEDIAN", {"2", "3"}, "2.5"},
        {"MEDIAN", {}, "NULL"},
        {"VAR_POP", {"1", "2", "3", "4"}, "1.25"},
        {"VARIANCE", {"1", "2", "3", "4"}, "1.66666666666666666667"},
        {"VAR_SAMP", {"1", "2", "3", "4"}, "1.66666666666666666667"},
        {"STDDEV_POP", {"2", "4", "4", "4", "5", "5", "7", "9"}, "2"},
        {"VAR_SAMP", {"5"}, "NULL"},
        {"STDDEV_SAMP", {"5"}, "NULL"},
        {"VARIANCE", {"5"}, "0"},
        {"STDDEV", {"5"}, "0"},
        {"VAR_POP", {"5"}, "0"},
    };
    for (auto& c : cases) EXPECT_EQ(run(find(c.agg), c.vals), c.want) << c.agg;
    // MIN keeps the first of equal values, bytes and scale included.
    {
        alignas(8) char st[32];
        const AggreDef& d = find("MIN");
        d.ini(st);
        LMVar a = N("1.50"), b = N("1.5");
        d.accum(st, &a);
        d.accum(st, &b);
        LMVar r = {};
        d.result(st, &r);
        EXPECT_EQ(scale(r), 2);
    }
    // Each input is 10^38 - 1, the largest 38-digit number, so the sum cannot be returned. The
    // whole run is wrapped, so the error may come from any step.
    EXPECT_EQ(err_of([&] {
                  run(find("SUM"), {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999",
                                    "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"});
              }),
              73);
    EXPECT_EQ(find("MEDIAN").option & 0x01, 0x01);
}

TEST(NumericUnit, AggregateMerges) {
    // Each aggregate over a split input, merged, equals the whole input.
    std::vector<const char*> left = {"1", "2.5", "NULL", "-4"}, right = {"7", "0.125", "3"};
    for (int i = 0; i < numeric_aggr_def_num; i++) {
        const AggreDef& d = numeric_aggr_defs[i];
        if (d.option & 0x01) continue;  // never parallelised
        // a and b take one half of the input each, whole takes both, and empty gets none.
        alignas(8) char a[80], b[80], whole[80], empty[80];
        d.ini(a);
        d.ini(b);
        d.ini(whole);
        d.ini(empty);
        for (auto v : left) {
            LMVar x = N(v);
            d.accum(a, &x);
            d.accum(whole, &x);
        }
        for (auto v : right) {
            LMVar x = N(v);
            d.accum(b, &x);
            d.accum(whole, &x);
        }
        // The first state takes in the second. Adding the empty state afterwards must change
        // nothing, as happens when one part of a split input has no rows.
        d.merge(a, b);
        d.merge(a, empty);
        d.final(a);
        d.final(whole);
        LMVar ra = {}, rw = {};
        d.result(a, &ra);
        d.result(whole, &rw);
        // Compared as text, so two results that differ only in scale count as equal.
        EXPECT_EQ(text(ra), text(rw)) << d.name;
        // Merging into an empty state takes the other whole.
        alignas(8) char e2[80], b2[80];
        d.ini(e2);
        d.ini(b2);
        for (auto v : right) {
            LMVar x = N(v);
            d.accum(b2, &x);
        }
        d.merge(e2, b2);
        d.final(e2);
        LMVar re = {};
        d.result(e2, &re);
        // b2 is finished only now, after it was merged into e2, so the merge must leave its source
        // state intact.
        d.final(b2);
        LMVar rb = {};
        d.result(b2, &rb);
        EXPECT_EQ(text(re), text(rb)) << d.name;
    }
    // MAX of two partial states whose held values have lengths 17 and 3.
    const AggreDef* mx = nullptr;
    for (int i = 0; i < numeric_aggr_def_num; i++)
        if (strcmp(numeric_aggr_defs[i].name, "MAX") == 0) mx = &numeric_aggr_defs[i];
    alignas(8) char s1[32], s2[32];
    mx->ini(s1);
    mx->ini(s2);
    LMVar full = {};
    uint8_t w[DEC_LEN];
    // Gives 300 in the full working width of 17 bytes, whereas N stores 256 in three: a header and
    // two magnitude bytes.
    str2numeric("300", 3, w, -1);
    SetData(&full, w, DEC_LEN);
    LMVar small = N("256");
    mx->accum(s1, &full);
    mx->accum(s2, &small);
    // The larger value arrives in the longer form, so the state must replace both the bytes it
    // holds and their length.
    mx->merge(s2, s1);
    LMVar r = {};
    mx->result(s2, &r);
    EXPECT_EQ(text(r), "300");
}

// A 9 prints a blank for a missing leading digit, while from the first 0 onward zeros are printed:
// 12 under 9099 gives " 012". A comma before the first digit turns blank too. Decimals are filled
// with zeros or rounded, so 1.25 under 9.9 gives 1.3. S and $ move next to the first digit, and FM
// drops the leading blanks but not the zeros after the point.
TEST(NumericUnit, ToCharFormats) {
    struct Case {
        // When the value does not fit, the result is one '#' for each character the number would
        // have needed: 12345 under 999.99 stands for 12345.00, eight characters. The check follows
        // the rounding, so 99.996 under 99.99 becomes 100.00 and gives six.
        const char *value, *fmt, *want;
    } cases[] = {
        {"123", "999", "123"},
        {"12", "9999", "  12"},
        {"12", "0000", "0012"},
        {"12", "9099", " 012"},
        {"1234", "9,999", "1,234"},
        {"123", "9,999", "  123"},
        {"12", "0,000", "0,012"},
        {"1234567", "9G999G999", "1,234,567"},
        {"1234.5", "9999.99", "1234.50"},
        {"1234.5", "9999D99", "1234.50"},
        {"1234.567", "9999.9", "1234.6"},
        {"0.5", "9.99", "0.50"},
        {"5", "9.99", "5.00"},
        {"0.004", "9.99", "0.00"},
        {"1.25", "9.9", "1.3"},
        {"12345", "999", "#####"},
        {"12345", "999.99", "########"},
        {"99.996", "99.99", "######"},
        {"-123", "9999", "-123"},
        {"-123", "999", "####"},
        {"-12", "0000", "-0012"},
        {"-0.5", "99.99", "-0.50"},
        {"-0.5", "9.99", "#####"},
        {"-5", "9S", "##"},
        {"12", "S999", " +12"},
        {"12", "999S", " 12+"},
        {"-1234.5", "S9999.99", "########"},
        {"1234.5", "S9999.99", "+1234.50"},
        {"1234.5", "9999.99S", "1234.50+"},
        {"12", "$999", " $12"},
        {"12", "999$", " $12"},
        {"12", "$0,000", "$0,012"},
        {"12", "S$999", " +$12"},
        {"12", "FM9999", "12"},
        {"12", "9999FM", "12"},
        {"1234.5", "FM9,999.99", "1,234.50"},
        {"5", "FM9.99", "5.00"},
        {"1.5", "9.9 9", "1.5 0"},
        {"5", "9. 9", "5. 0"},
        {"1234", "9 999", "1 234"},
        {"12", "B9", "##"},
        {"12", "99B", "12"},
        {"-12", "", "###"},
    };
    for (auto& c : cases)
        EXPECT_EQ(str(call(numeric_to_str2, {N(c.value), C(c.fmt)})), c.want)
            << c.value << " '" << c.fmt << "'";
    // The value 1 is small enough for these models, so the error comes from the model itself: a
    // sign between digits, a repeated S, $ or point, a comma after the point, or a point without
    // digits on both sides.
    for (const char* bad : {"9S99", "SS999", "$$999", "$S999", "99.9.9", "9,99.9,9", "F9999",
                            "X99", ".99", "9.", "999999999999999999999999999999999999999999999999"})
        EXPECT_EQ(err_of([&] { call(numeric_to_str2, {N("1"), C(bad)}); }), 387) << bad;
    // A NULL model gives NULL, unlike an empty one, which is accepted in the last row above.
    LMVar r = call(numeric_to_str2, {N("1"), LMVar{}});
    EXPECT_TRUE(var_is_null(&r));
    // A '#' text longer than 63 characters is returned whole.
    std::string fmt = "9." + std::string(45, '9');
    r = call(numeric_to_str2, {N("12345678901234567890123456789012345678"), C(fmt.c_str())});
    // 38 integer digits, then the point and 45 decimals.
    EXPECT_EQ(str(r), std::string(38 + 46, '#'));
}

// Error 71 means that the text does not match the model, 387 that the model itself is wrong. The
// text may have fewer digits than the model but not more, on either side of the point, and a comma
// is accepted only where the model has one.
TEST(NumericUnit, ToNumberWithFormat) {
    struct Case {
        const char *text, *fmt, *want;
        int err;
    } cases[] = {
        {"1,234.50", "9,999.99", "1234.5", 0},
        {" -12", "9999", "-12", 0},
        {"$12", "$999", "12", 0},
        {"12-", "999S", "-12", 0},
        {"+12", "S999", "12", 0},
        {"0012", "0000", "12", 0},
        {"12345", "999", "", 71},
        {"1.234", "9.99", "", 71},
        {"1,2", "999", "", 71},
        {"abc", "999", "", 71},
        {"12", "9S99", "", 387},
    };
    for (auto& c : cases) {
        LMVar r = {};
        int e = err_of([&] { r = call(str_to_number2, {C(c.text), C(c.fmt)}); });
        EXPECT_EQ(e, c.err) << c.text << " " << c.fmt;
        if (!e) {
            EXPECT_EQ(text(r), c.want) << c.text << " " << c.fmt;
        }
    }
    // Empty text gives NULL and no format error.
    LMVar r = call(str_to_number2, {C(""), C("999")});
    EXPECT_TRUE(var_is_null(&r));
}

// Years are turned into months and days into microseconds, then rounded with halves away from
// zero: 0.125 years is 1.5 months and gives 2, and 1.5 days is 129600 seconds. The unit ignores
// case and outer blanks. A unit of the other interval kind raises 702, a number out of range 73.
TEST(NumericUnit, NumberToInterval) {
    struct Case {
        SysFunc fn;
        const char *n, *unit;
        int64_t want;
        int err;
    } cases[] = {
        {num_to_tlym_interval, "1.5", "year", 18, 0},
        {num_to_tlym_interval, "0.125", " YEAR ", 2, 0},
        {num_to_tlym_interval, "-0.125", "YEAR", -2, 0},
        {num_to_tlym_interval, "7", "month", 7, 0},
        {num_to_tlym_interval, "100000000", "YEAR", 0, 73},
        {num_to_tlym_interval, "5", "DAY", 0, 702},
        {num_to_tlym_interval, "5", "", 0, 702},
        {num_to_tlds_interval, "1.5", "DAY", 129600000000ll, 0},
        {num_to_tlds_interval, "0.0000005", "SECOND", 1, 0},
        {num_to_tlds_interval, "10000000", "DAY", 0, 73},
        {num_to_tlds_interval, "1", "MONTH", 0, 702},
    };
    for (auto& c : cases) {
        LMVar r = {};
        int e = err_of([&] { r = call(c.fn, {N(c.n), C(c.unit)}); });
        EXPECT_EQ(e, c.err) << c.n << " " << c.unit;
        if (!e) {
            // The month count is a 32-bit value and the microsecond count a 64-bit one, so the
            // handler decides which member to read.
            EXPECT_EQ(c.fn == num_to_tlym_interval ? r.value.i4 : r.value.i8, c.want) << c.n;
        }
    }
    LMVar r = call(num_to_tlym_interval, {N("NULL"), C("YEAR")});
    EXPECT_TRUE(var_is_null(&r));
}
