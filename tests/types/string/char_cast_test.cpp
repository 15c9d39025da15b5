// Casts to CHAR(n) with the truncation rules, numbers to text, ATOF, ATOL.
#include "str_test.h"

#include "types/numeric/decimal.h"
#include "types/string/str_num_seams.h"

namespace {

// Runs the CHAR casts over tables of inputs and checks three outcomes of each: the text, the error
// index and the notice. cast() catches the exception that a failing cast throws, so one loop can
// handle rows that succeed and rows that fail. The str_trunc_warning setting decides whether text
// that is cut raises error 963 or is shortened with notice 963. The ATOF and ATOL test goes
// through run() instead, because those functions take argument lists rather than a declared
// length.
struct CastOut {
    std::string text;
    int err = 0;
    int notice = 0;
};

CastOut cast(CastFunc fn, LMVar* src, int n) {
    LMVar r;
    memset(&r, 0, sizeof r);
    // Discards a notice left by earlier work, so that the one read after the call belongs to this
    // cast.
    take_notice();
    CastOut o;
    try {
        fn(src, n, &r);
        o.text = var_is_null(&r) ? "NULL" : text_of(&r);
    } catch (LMEx& e) {
        o.err = e.idx;
    }
    o.notice = take_notice();
    if (o.err) o.notice = 0;  // the error itself is recorded on the thread
    return o;
}

TEST(CharCast, DeclaredLengthAndTruncation) {
    // Three characters of three bytes each. Cut to CHAR(2) it keeps 6 bytes, so the cut falls
    // between characters and not after the second byte.
    const std::string zh = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";
    struct Case {
        Val v;
        int n;
        bool warn;
        const char* text;  // expected text (when no error)
        int err, notice;
    } cases[] = {
        {"abc   ", 3, false, "abc", 0, 0},
        {"abcd", 3, false, "", 963, 0},
        {"abcd", 3, true, "abc", 0, 963},
        {"   ", 5, false, "", 0, 0},
        {"ab\xE4\xB8\xAD", 3, false, "ab\xE4\xB8\xAD", 0, 0},  // lengths count characters
        {zh, 2, false, "", 963, 0},
        {zh, 2, true, "\xE4\xB8\xAD\xE6\x96\x87", 0, 963},
        {"abc", -1, false, "abc", 0, 0},
        {NUL(), 3, false, "NULL", 0, 0},
    };
    SessCs s(&lm_charset_utf8_general_ci);
    for (const Case& c : cases) {
        Setting<bool> w(str_trunc_warning, c.warn);
        LMVar src;
        to_cell(c.v, &src);
        CastOut o = cast(str_to_str, &src, c.n);
        EXPECT_EQ(c.err, o.err) << c.v.s;
        if (!c.err) {
            EXPECT_EQ(c.text, o.text) << c.v.s;
        }
        EXPECT_EQ(c.notice, o.notice) << c.v.s;
    }
    // the source is trimmed as well
    LMVar src;
    to_cell(Val("   "), &src);
    cast(str_to_str, &src, 5);
    // A source of blanks only ends up with length 0 but is still a value, distinct from NULL.
    EXPECT_EQ(0u, src.len);
    EXPECT_FALSE(var_is_null(&src));
}

TEST(CharCast, IntegersToText) {
    struct Case {
        Val v;
        CastFunc fn;
        int n;
        bool warn;
        const char* text;
        int err;
    } cases[] = {
        {12345, i4_to_str, 3, false, "", 963},
        {12345, i4_to_str, 3, true, "123", 0},
        {-5, i4_to_str, 2, false, "-5", 0},
        {-50, i4_to_str, 2, false, "", 963},
        {Val::i8(INT64_MIN), i8_to_str, -1, false, "-9223372036854775808", 0},
        {Val::i1(-7), i1_to_str, -1, false, "-7", 0},
        {0, i4_to_str, 1, false, "0", 0},
    };
    // The sign takes a place of the declared length: -5 fits in 2, while -50 needs 3 and fails.
    // With the warning setting on, the leading digits are kept, so 12345 becomes 123.
    for (const Case& c : cases) {
        Setting<bool> w(str_trunc_warning, c.warn);
        LMVar src;
        to_cell(c.v, &src);
        CastOut o = cast(c.fn, &src, c.n);
        EXPECT_EQ(c.err, o.err) << c.v.i;
        if (!c.err) {
            EXPECT_EQ(c.text, o.text);
        }
    }
}

TEST(CharCast, NumericBinaryAndDoubleToText) {
    LMVar src;
    memset(&src, 0, sizeof src);
    uint8_t img[DEC_LEN + 8];
    ASSERT_EQ(DEC_OK, str2numeric("-12.5", 5, img, -1));
    SetData(&src, img, DEC_LEN);
    EXPECT_EQ("-12.5", cast(num_to_str, &src, -1).text);
    // "-12.5" needs five characters, sign and point included, so a length of 3 is too short.
    EXPECT_EQ(963, cast(num_to_str, &src, 3).err);

    SetData(&src, "\x0A\xFF", 2);
    // Each byte gives two upper-case hex digits, the leading zero included.
    EXPECT_EQ("0AFF", cast(bin_to_str, &src, -1).text);

    struct Case {
        double d;
        const char* text;
    } cases[] = {{1e20, "1e+20"}, {0.0001, "0.0001"}, {1.0 / 3, "0.3333333333333333"}};
    for (const Case& c : cases) {
        set_r8(&src, c.d);
        EXPECT_EQ(c.text, cast(r8_to_str, &src, -1).text);
    }
}

TEST(CharCast, AtofAndAtol) {
    // The result cell carries the eight bytes of a double in its integer field, so they are copied
    // out bit for bit; a plain conversion of o.i would give a different number.
    auto atof = [](const char* t) {
        Out o = run(str_to_r4, {t});
        double d;
        memcpy(&d, &o.i, 8);
        return d;
    };
    EXPECT_EQ(3.5, atof("3.5abc"));
    EXPECT_EQ(0.0, atof("abc"));
    EXPECT_TRUE(run(str_to_r4, {NUL()}).null);

    EXPECT_EQ(42, run(str_to_i4, {" 42"}).i);
    // Unlike ATOF, which turns "abc" into 0, this conversion fails with 71 when there are no
    // digits, and with 73 when the number overflows, as 20 nines do in 64 bits.
    EXPECT_EQ(71, run(str_to_i4, {"abc"}).err);
    EXPECT_EQ(73, run(str_to_i4, {"99999999999999999999"}).err);
    // only the first 31 bytes are read
    EXPECT_EQ(1234567890123456789LL, run(str_to_i4, {"1234567890123456789            99"}).i);
}

}  // namespace
