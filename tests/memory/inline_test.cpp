// The inline helpers: comparison, integer text, DOUBLE checks, the
// identifier-length check and the local clock.
#include <cmath>
#include <limits>

#include "memory/inline.h"
#include "memory/mem_ext.h"
#include "tests/memory/mem_test_util.h"

// The expected results are exactly -1, 0 or 1, not just a sign. "Zebra" against "apple" shows the
// two orders part: 'Z' (90) sorts below 'a' (97), giving -1, but with case folded 'z' sorts after
// 'a', giving 1.
TEST(Inline, Compare) {
    struct Case { const char* a; const char* b; int32_t cmp; int32_t icmp; } cases[] = {
        {"abc", "ab", 1, 1},
        {"ab", "abc", -1, -1},
        {"", "", 0, 0},
        {"select", "SELECT", 1, 0},
        {"a_", "A`", 1, -1},       // '_' and '`' are not folded
        {"\x80", "a", -1, -1},     // bytes above 0x7F are negative
        {"\x80", "", 1, 1},        // b ends first
        {"Zebra", "apple", -1, 1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(astrcmp(k.a, k.b), k.cmp) << k.a << " / " << k.b;
        EXPECT_EQ(astricmp(k.a, k.b), k.icmp) << k.a << " / " << k.b;
    }
}

TEST(Inline, IntegerText) {
    // Only leading spaces are skipped: a tab or a plus sign stops the parse at 0, and so does a
    // minus with no digits after it. The last entry is 2^64 + 1, which leaves 1.
    struct P { const char* s; int64_t v; } parse[] = {
        {"  -42x", -42}, {"+5", 0}, {"", 0}, {"\t7", 0}, {"-", 0}, {"0012", 12},
        {"9223372036854775807", INT64_MAX}, {"18446744073709551617", 1},  // wraps
    };
    for (const P& p : parse) EXPECT_EQ(atoi8(p.s), p.v) << p.s;

    struct W4 { int32_t v; const char* s; } w4[] = {
        {0, "0"}, {-1, "-1"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const W4& w : w4) {
        // The longest text, "-2147483648", has 11 characters, so 12 bytes just hold it with its
        // terminator.
        char buf[12];
        i4toa(w.v, buf);
        EXPECT_STREQ(buf, w.s);
    }
    struct W8 { int64_t v; const char* s; } w8[] = {
        {0, "0"}, {-90, "-90"}, {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"}};
    for (const W8& w : w8) {
        // INT64_MIN prints as 20 characters, plus the terminator.
        char buf[21];
        i8toa(w.v, buf);
        EXPECT_STREQ(buf, w.s);
    }
}

TEST(Inline, Doubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Unlike ==, double_eq takes NaN as equal to itself.
    EXPECT_TRUE(double_eq(nan, nan));
    EXPECT_FALSE(double_eq(nan, 1.0));
    EXPECT_FALSE(double_eq(1.0, nan));
    EXPECT_TRUE(double_eq(0.5, 0.5));

    // An infinite or zero result raises only when the operands don't explain it. 1e-200 * 1e-200
    // falls to 0 from two nonzero factors and raises, while 0.0 * 1e-200 is a true zero.
    struct Case { const char* what; double (*f)(double, double); double a, b; bool raises; } cases[] = {
        {"overflow product", double_mul, 1e200, 1e200, true},
        {"underflow product", double_mul, 1e-200, 1e-200, true},
        {"zero product", double_mul, 0.0, 1e-200, false},
        {"product with infinity", double_mul, inf, 2.0, false},
        {"overflow sum", double_pl, 1.7e308, 1.7e308, true},
        {"sum with infinity", double_pl, inf, 1.0, false},
        {"overflow difference", double_mi, -1.7e308, 1.7e308, true},
        {"plain difference", double_mi, 3.0, 1.0, false},
    };
    for (const Case& k : cases) {
        double r = 0;
        int32_t idx = raised_idx([&] { r = k.f(k.a, k.b); });
        EXPECT_EQ(idx, k.raises ? (int32_t)ERR_FPE : 0) << k.what;
    }
    EXPECT_EQ(double_pl(inf, 1), inf);
}

TEST(Inline, IdentLength) {
    // The first argument counts the limit as well as the lengths, so 2 means one length. A length
    // equal to the limit already raises: 128 fails against 128 and 127 passes.
    EXPECT_EQ(raised_idx([] { check_ident_length_func(2, 128, 128); }), NAME_TOO_LONG);
    EXPECT_EQ(raised_idx([] { check_ident_length_func(2, 128, 127); }), 0);
    EXPECT_EQ(raised_idx([] { check_ident_length_func(4, 10, 1, 2, 30); }), NAME_TOO_LONG);
    EXPECT_EQ(raised_idx([] { check_ident_length_func(1, 10); }), 0);
    // Lengths past count are not looked at.
    EXPECT_EQ(raised_idx([] { check_ident_length_func(2, 10, 3, 99); }), 0);
}

TEST(Inline, SysTimeIsLocal) {
    // The zone offset is a global in seconds, so it is put back before any check runs.
    int32_t saved = g_sys_timez;
    g_sys_timez = 0;
    int64_t utc = get_sys_time();
    g_sys_timez = 8 * 3600;
    int64_t local = get_sys_time();
    g_sys_timez = saved;
    // Clock values are in microseconds. What remains is the time between the two reads, allowed up
    // to a minute for a slow machine.
    int64_t diff = local - utc - 8ll * 3600 * 1000000;
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 60ll * 1000000);
}
