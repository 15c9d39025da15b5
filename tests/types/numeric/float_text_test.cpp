// Float text: shortest output layout and the two readers.
#include <gtest/gtest.h>

#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/numeric/decimal.h"
#include "types/numeric/float_text.h"
#include "types/numeric/numeric_sess.h"
#include "tests/types/numeric/num_support.h"

// The session layer's compatibility mode, provided here so a test can run as
// a MYSQL session.
static int g_mode = 0;
// The argument is ignored and the answer comes from g_mode, so the session pointer needs to be
// non-null but never has to point at a real session here.
int32_t dbc_compat_mode(DBC*) { return g_mode; }

namespace {

// Checks the returned length against strlen, so each use also tests the count and the terminator.
// The longest finite text, such as -1.7976931348623157e+308, takes 24 characters and fits the
// buffer.
std::string D8(double v) {
    char buf[32];
    int n = double_to_shortest_decimal_buf(v, buf);
    EXPECT_EQ((int)strlen(buf), n);
    return buf;
}

std::string F4(float v) {
    char buf[32];
    float_to_shortest_decimal_buf(v, buf);
    return buf;
}

// Puts the thread into a session for one scope. The destructor clears the pointer and the mode
// even when an assertion leaves the test early, so later tests start without a session.
struct SessionMode {
    explicit SessionMode(int mode) {
        g_mode = mode;
        curr_thd()->dbc = (DBC*)&g_mode;
    }
    ~SessionMode() {
        curr_thd()->dbc = nullptr;
        g_mode = 0;
    }
};

}  // namespace

TEST(FloatText, DoubleShortest) {
    // The rows pin where the layout changes: 123456789012345 stays plain but 1e15 takes an
    // exponent, and 0.0001 stays plain but 0.00001 becomes 1e-05. Exponents have at least two
    // digits.
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {100, "100"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1e+15"},
        {1.5e15, "1.5e+15"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.000123, "0.000123"},
        {123.45, "123.45"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {4.9406564584124654e-324, "5e-324"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-1.25e-7, "-1.25e-07"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {9007199254740991.0, "9.007199254740991e+15"},
        {1e100, "1e+100"},
    };
    for (auto& c : cases) EXPECT_EQ(D8(c.v), c.text);
    // The sign of a NaN is dropped, whereas negative zero keeps its sign in the table above.
    EXPECT_EQ(D8(-NAN), "NaN");
    EXPECT_EQ(D8(NAN), "NaN");
    char* p = float8out_internal(2.5);
    EXPECT_STREQ(p, "2.5");
}

TEST(FloatText, FloatShortest) {
    // FLOAT leaves the plain layout much earlier than DOUBLE: 123456 is plain, 1000000 is already
    // 1e+06.
    struct Case {
        float v;
        const char* text;
    } cases[] = {
        {123456.0f, "123456"},   {1000000.0f, "1e+06"}, {0.1f, "0.1"},
        {FLT_MAX, "3.4028235e+38"}, {1e-10f, "1e-10"}, {-0.0f, "-0"},
    };
    for (auto& c : cases) EXPECT_EQ(F4(c.v), c.text);
}

TEST(FloatText, RoundTrip) {
    // A fixed non-zero start makes the sequence repeatable; from zero the shifts and xors below
    // would yield zero forever.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20000; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double v;
        memcpy(&v, &x, 8);
        // NaN never equals itself, so the comparison would fail. This also skips the FLOAT half of
        // the round. Infinities stay in, since strtod reads their text back.
        if (std::isnan(v)) continue;
        char buf[32];
        double_to_shortest_decimal_buf(v, buf);
        ASSERT_EQ(strtod(buf, nullptr), v) << buf;
        float f;
        uint32_t y = (uint32_t)x;
        memcpy(&f, &y, 4);
        if (std::isnan(f)) continue;
        float_to_shortest_decimal_buf(f, buf);
        ASSERT_EQ(strtof(buf, nullptr), f) << buf;
    }
}

TEST(FloatText, PermissiveReader) {
    EXPECT_EQ(float8in_internal("  1.5  ", nullptr, "DOUBLE", ""), 1.5);
    EXPECT_TRUE(std::isnan(float8in_internal("nan", nullptr, "", "")));
    EXPECT_EQ(float8in_internal("INFINITY", nullptr, "", ""), INFINITY);
    EXPECT_EQ(float8in_internal("-inf", nullptr, "", ""), -INFINITY);
    EXPECT_EQ(float8in_internal("+Infinity", nullptr, "", ""), INFINITY);
    EXPECT_EQ(float8in_internal("4.9e-324", nullptr, "", ""), 4.9e-324);
    // With a null end pointer the entire text must be a number. 1e-400 is refused because it would
    // shrink to zero, although the subnormal 4.9e-324 above is accepted.
    for (const char* bad : {"1e400", "1e-400", "", "   ", "1.5x", "abc"})
        EXPECT_EQ(err_of([&] { float8in_internal(bad, nullptr, "", ""); }), 71) << bad;
    // Given an end pointer, the same 1.5x is no error: the reader returns 1.5 and leaves the
    // pointer at the rest.
    const char* end = nullptr;
    EXPECT_EQ(float8in_internal("1.5x", &end, "", ""), 1.5);
    EXPECT_STREQ(end, "x");
    EXPECT_EQ(err_of([] { float4in_internal("1e39", nullptr, "", ""); }), 71);
    EXPECT_EQ(float4in_internal("1e38", nullptr, "", ""), 1e38f);
}

TEST(FloatText, StrictReader) {
    auto A = [](const char* s) { return atof_lm(s, (int)strlen(s)); };
    struct Case {
        const char* text;
        double want;
    } ok[] = {
        {"  +000  ", 0}, {"-.5E-3", -0.0005}, {"12.5", 12.5}, {".", 0}, {"1e5", 1e5},
        {"  -12  ", -12}, {"0e5", 0}, {"00e1", 0}, {"-0E+2", 0}, {"00.5", 0.5},
    };
    for (auto& c : ok) EXPECT_EQ(A(c.text), c.want) << c.text;
    EXPECT_EQ(A("Infinity"), INFINITY);
    EXPECT_EQ(A("-Inf"), -INFINITY);
    EXPECT_TRUE(std::isnan(A("NaN")));
    // Overflow has its own code here, 73, while float8in_internal reports 1e400 with 71 like
    // malformed text.
    EXPECT_EQ(err_of([&] { A("1e309"); }), 73);
    for (const char* bad : {"1.2.3", "1e", "12abc", "0x10", "e5", "1e+"})
        EXPECT_EQ(err_of([&] { A(bad); }), 71) << bad;
    // The mode holds to the end of the test. Text that raised 71 just above now yields its leading
    // number, and 0 when there is none.
    SessionMode mysql(COMPAT_MYSQL);
    EXPECT_EQ(A("12abc"), 12);
    EXPECT_EQ(A("abc"), 0);
    EXPECT_EQ(A("1.2.3"), 1.2);
    EXPECT_EQ(A("00.5.1"), 0.5);  // zeros skipped before the point still read
}

namespace {

// Switches LC_NUMERIC to a locale whose decimal mark is a comma for one
// scope: an installed one, else one built with localedef in a temporary
// directory. ok is false when neither is possible.
struct CommaLocale {
    bool ok = false;
    std::string dir;
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
            if (setlocale(LC_NUMERIC, name)) {
                check();
                return;
            }
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/lm_locale_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        // Set before localedef runs, so the destructor removes the directory even if the build
        // fails. An empty dir means there is nothing to remove.
        dir = tmpl;
        std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        setenv("LOCPATH", dir.c_str(), 1);
        if (setlocale(LC_NUMERIC, "de_DE.UTF-8")) check();
    }
    // A successful setlocale is not enough; the test depends on the decimal mark that is really in
    // effect.
    void check() { ok = localeconv()->decimal_point[0] == ','; }
    ~CommaLocale() {
        // Goes back to the locale a program starts in; otherwise strtod in other tests would keep
        // stopping at the point.
        setlocale(LC_NUMERIC, "C");
        if (!dir.empty()) {
            unsetenv("LOCPATH");
            std::string cmd = "rm -rf " + dir;
            (void)std::system(cmd.c_str());
        }
    }
};

}  // namespace

// Numbers read and print the same whatever the process locale.
TEST(FloatText, ProcessLocaleChangesNothing) {
    CommaLocale comma;
    if (!comma.ok) GTEST_SKIP() << "no comma-decimal locale could be set up";
    // Proves the comma locale is active. Without this the checks below could pass while testing
    // nothing.
    ASSERT_EQ(strtod("1.5", nullptr), 1.0);  // the C library now stops at '.'
    EXPECT_EQ(float8in_internal("1.5", nullptr, "DOUBLE", ""), 1.5);
    EXPECT_EQ(float4in_internal("2.25", nullptr, "FLOAT", ""), 2.25f);
    EXPECT_EQ(atof_lm("12.5", 4), 12.5);
    EXPECT_EQ(D8(1.5), "1.5");
    EXPECT_EQ(D8(1e-7), "1e-07");
    EXPECT_EQ(F4(0.25f), "0.25");
    uint8_t out[DEC_LEN];
    // 0.125 is exactly 1/8, so the trip through NUMERIC can be compared without a tolerance.
    ASSERT_EQ(r82numeric(0.125, out, -1), 0);
    char buf[DEC_MAX_TEXT];
    numeric2str(out, DEC_LEN, buf);
    EXPECT_STREQ(buf, "0.125");
    EXPECT_EQ(numeric2r8(out, DEC_LEN), 0.125);
}
