// Integer text parsing and printing, comparators, casts, restore of stored
// bytes, client output and change-record text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "tests/types/numeric/int_support.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/numeric/integer.h"

// A client session that records what is sent (the session layer's send
// routine and result mode).
static std::string sent;
// Picks which form the type's output slot produces, through dbc_result_as_text below. It outlives
// a test, so ClientOutput puts it back to false when done.
static bool text_mode;
// Mode number handed out by dbc_compat_mode. RealCasts uses 3 for its POSTGRESQL rows and 0 for
// the others.
static int compat;
// Appends, so a result sent in several calls still adds up to one string, and callers clear sent
// between results. The explicit length keeps the zero bytes that binary results contain.
int dbc_send(DBC*, const void* b, int n) {
    sent.append((const char*)b, (size_t)n);
    return n;
}
bool dbc_result_as_text(DBC*) { return text_mode; }
int32_t dbc_compat_mode(DBC*) { return compat; }

namespace {

class IntegerType : public testing::Test {
protected:
    // Runs once before the first test of the suite. The tests reach the code through get_type,
    // convert_func and the SysType pointers, which need the types registered.
    static void SetUpTestSuite() { init_type_system(); }
};

// In the rows, code 0 is a parsed value, 2 a number that cannot be given at that width, and 4 text
// that is not a number. Halves round away from zero, and the range check follows the rounding:
// 127.5 becomes 128, which no longer fits one byte. Blank text and a lone minus give 0. The sign
// pair "+-" is accepted, while "-+" and "--" are not.
TEST_F(IntegerType, Parsers) {
    struct Case {
        const char* text;
        int width;  // 1, 2, 4, 8
        int64_t value;
        int code;
    } cases[] = {
        {" 12 ", 4, 12, 0},       {"1.5", 4, 2, 0},        {"2.5", 4, 3, 0},
        {"-2.5", 4, -3, 0},       {"1.49", 4, 1, 0},       {"1e3", 4, 1000, 0},
        {"15e-1", 4, 2, 0},       {".5", 4, 1, 0},         {"5.", 4, 5, 0},
        {"+-1", 4, -1, 0},        {"", 4, 0, 0},           {"   ", 4, 0, 0},
        {"-", 4, 0, 0},           {"-+1", 4, 0, 4},        {"--1", 4, 0, 4},
        {"1e", 4, 0, 4},          {"1e+", 4, 0, 4},        {"e5", 4, 0, 4},
        {"0x10", 4, 0, 4},        {"1 2", 4, 0, 4},        {"1.2.3", 4, 0, 4},
        {"abc", 4, 0, 4},         {"127.5", 1, 0, 2},      {"-128.5", 1, 0, 2},
        {"-128", 1, -128, 0},     {"127", 1, 127, 0},      {"128", 1, 0, 2},
        {"-32769", 2, 0, 2},      {"32767", 2, 32767, 0},  {"2147483648", 4, 0, 2},
        {"-2147483648", 4, INT32_MIN, 0},
        {"-9223372036854775808", 8, INT64_MIN, 0},
        {"9223372036854775808", 8, 0, 2},
        {"9223372036854775807", 8, INT64_MAX, 0},
        {"1e40", 8, 0, 2},        {"123456789012345678901234567890123456789", 8, 0, 2},
        {"0.000001e6", 8, 1, 0},  {"1e-50", 8, 0, 2},
        // The whole text counts, however long.
        {"0000000000000000000000000000001234", 8, 1234, 0},
        {"                               5", 4, 5, 0},
        // Plain digits (the short path) up to 18 and past them, and its
        // bounds: the same values and codes as the general walk.
        {"-0", 4, 0, 0},          {"2147483647", 4, INT32_MAX, 0},   {"-2147483649", 4, 0, 2},
        {"4294967296", 4, 0, 2},  {"12a", 4, 0, 4},                  {"-12-", 4, 0, 4},
        {"999999999999999999", 8, 999999999999999999, 0},
        {"-999999999999999999", 8, -999999999999999999, 0},
        {"1000000000000000000", 8, 1000000000000000000, 0},
        {"99999999999999999999", 8, 0, 2},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a parser that forgets to set the code on success is caught.
        int code = -1;
        int len = (int)strlen(c.text);
        // The narrower results widen to int64_t with their sign, so one value column serves the
        // four widths.
        int64_t v = c.width == 1 ? str2i1(c.text, len, &code)
                  : c.width == 2 ? str2i2(c.text, len, &code)
                  : c.width == 4 ? str2i4(c.text, len, &code)
                                 : str2i8(c.text, len, &code);
        EXPECT_EQ(c.code, code) << '"' << c.text << '"';
        // Rows with an error code carry 0 as a filler value, which is not compared.
        if (code == 0) {
            EXPECT_EQ(c.value, v) << '"' << c.text << '"';
        }
    }
}

// The casts report through exceptions what the parsers report as codes: ERR_DATA_FORMAT for
// malformed text and ERR_DATA_LEN for a value out of range. In the first two rows the digits that
// matter come last, so a cast that read only the front of the text would give 0.
TEST_F(IntegerType, TextCastsReadTheWholeText) {
    struct Case {
        const char* text;
        TypeID to;
        int64_t value;
        int err;
    } cases[] = {
        {"000000000000000000000000000000" "1234", TYPE_I4, 1234, 0},
        {"                               5", TYPE_I4, 5, 0},
        {" 12 ", TYPE_I4, 12, 0},
        {"abc", TYPE_I4, 0, ERR_DATA_FORMAT},
        {"128", TYPE_I1, 0, ERR_DATA_LEN},
        {"-128", TYPE_I1, -128, 0},
        {"   ", TYPE_I8, 0, 0},
    };
    for (const Case& c : cases) {
        LMVar src = textv(c.text), dst{};
        int err = err_of([&] { convert_data(&src, TYPE_CHAR, &dst, c.to, -1); });
        EXPECT_EQ(c.err, err) << c.text;
        if (!err) {
            EXPECT_EQ(c.value, c.to == TYPE_I1 ? dst.value.i1 : c.to == TYPE_I4 ? dst.value.i4
                                                                                  : dst.value.i8)
                << c.text;
            // The cast must also set the cell's length to the width of the target type, such as 1
            // for TINYINT.
            EXPECT_EQ((uint32_t)get_type(c.to)->length, dst.len);
        }
    }
    // Zero-length text differs from blanks, which gave 0 above. The parser returns 0 for "" with
    // code 0, so the NULL is the cast's own rule.
    LMVar empty{}, dst{};
    SetData(&empty, "", 0);
    str_to_i4(&empty, -1, &dst);
    EXPECT_TRUE(var_is_null(&dst)) << "the empty text gives NULL";
}

TEST_F(IntegerType, PrintAndCompare) {
    // The longest text, that of INT64_MIN, takes 20 characters and a terminator.
    char buf[24];
    struct P {
        int64_t v;
        const char* text;
    } prints[] = {{0, "0"}, {-1, "-1"}, {INT64_MIN, "-9223372036854775808"}, {42, "42"}};
    for (const P& p : prints) {
        // The returned length leaves out the terminator that int_to_text writes.
        int n = int_to_text(p.v, buf);
        EXPECT_STREQ(p.text, buf);
        EXPECT_EQ((int)strlen(p.text), n);
    }
    int8_t m1 = -1, p1 = 1, lo = -128, five = 5;
    EXPECT_EQ(-1, tiny_cmp(&m1, 1, &p1, 1)) << "signed";
    // A null pointer stands for NULL and sorts last: equal to another NULL, above -128, and 5 is
    // below it.
    EXPECT_EQ(0, tiny_cmp(nullptr, 0, nullptr, 0));
    EXPECT_EQ(1, tiny_cmp(nullptr, 0, &lo, 1));
    EXPECT_EQ(-1, tiny_cmp(&five, 1, nullptr, 0));
    int64_t big = 255;
    // Each side is read at its own width with its sign. Taken as unsigned, the byte of -1 would be
    // 255 and the two would compare equal.
    EXPECT_EQ(-1, w_int_cmp_int_op(&m1, 1, &big, 8));
    int32_t x = 7;
    EXPECT_EQ(1, w_int_cmp_int_op(&x, 4, &big, 3)) << "a width other than 1, 2, 4, 8 reads as 0";
}

// A value outside the target range must raise an error and not wrap: -70000 cut to two bytes would
// read as -4464. The lower bounds themselves, such as -32768 for SMALLINT, still fit.
TEST_F(IntegerType, NarrowingAndOtherCasts) {
    struct Case {
        LMVar src;
        TypeID from, to;
        int64_t value;
        int err;
    } cases[] = {
        {i2v(32767), TYPE_I2, TYPE_I1, 0, ERR_DATA_LEN},
        {i8v(2147483648LL), TYPE_I8, TYPE_I4, 0, ERR_DATA_LEN},
        {i8v(-2147483648LL), TYPE_I8, TYPE_I4, INT32_MIN, 0},
        {i1v(-5), TYPE_I1, TYPE_I8, -5, 0},
        {i4v(-70000), TYPE_I4, TYPE_I2, 0, ERR_DATA_LEN},
        {i4v(-32768), TYPE_I4, TYPE_I2, -32768, 0},
    };
    for (Case& c : cases) {
        LMVar dst{};
        int err = err_of([&] { convert_data(&c.src, c.from, &dst, c.to, -1); });
        EXPECT_EQ(c.err, err) << c.from << "->" << c.to;
        if (!err) {
            // Reads eight bytes whatever the target type, so a narrow result has to be stored
            // sign-extended over the whole value.
            EXPECT_EQ(c.value, dst.value.i8);
        }
    }
    // Binary input is taken as the little-endian bytes of the integer and must have exactly its
    // width here: four bytes give 1, three raise an error.
    uint8_t one[4] = {1, 0, 0, 0};
    LMVar bin{}, dst{};
    SetData(&bin, one, 4);
    ASSERT_TRUE(convert_data(&bin, TYPE_BIN, &dst, TYPE_I4, -1));
    EXPECT_EQ(1, dst.value.i4);
    SetData(&bin, one, 3);
    EXPECT_EQ(ERR_DATA_FORMAT, err_of([&] { convert_data(&bin, TYPE_BIN, &dst, TYPE_I4, -1); }));
    // A zeroed cell is NULL. Casting it succeeds and gives NULL.
    LMVar null{};
    ASSERT_TRUE(convert_data(&null, TYPE_I8, &dst, TYPE_I4, -1));
    EXPECT_TRUE(var_is_null(&dst));
}

// Halves go away from zero normally and to the even neighbour in the POSTGRESQL mode, so 2.5 gives
// 3 or 2. The range applies to the rounded value: 2147483647.4 still fits INTEGER, while
// 2147483647.5 becomes 2147483648 under both rules and fails.
TEST_F(IntegerType, RealCasts) {
    struct Case {
        double v;
        TypeID to;
        int pg;  // compatibility mode POSTGRESQL
        int64_t value;
        int err;
    } cases[] = {
        {2.5, TYPE_I8, 0, 3, 0},           {-2.5, TYPE_I8, 0, -3, 0},
        {2.5, TYPE_I8, 1, 2, 0},           {-2.5, TYPE_I8, 1, -2, 0},
        {2147483647.4, TYPE_I4, 0, INT32_MAX, 0},
        {2147483647.5, TYPE_I4, 0, 0, ERR_DATA_LEN},
        {2147483647.5, TYPE_I4, 1, 0, ERR_DATA_LEN},
        {NAN, TYPE_I4, 0, 0, ERR_DATA_LEN}, {INFINITY, TYPE_I8, 1, 0, ERR_DATA_LEN},
        {9223372036854775808.0, TYPE_I8, 0, 0, ERR_DATA_LEN},
        {-9223372036854775808.0, TYPE_I8, 0, 0, ERR_DATA_LEN},
        {127.4, TYPE_I1, 0, 127, 0},       {-128.5, TYPE_I1, 0, 0, ERR_DATA_LEN},
    };
    // A non-null handle made from the variable's own address. It points at no real DBC, which
    // works because the dbc functions defined above ignore their argument.
    static DBC* fake = (DBC*)&fake;
    Thd* t = curr_thd();
    for (const Case& c : cases) {
        compat = c.pg ? 3 : 0;
        t->dbc = c.pg ? fake : nullptr;
        LMVar src{}, dst{};
        set_r8(&src, c.v);
        int err = err_of([&] { convert_func(TYPE_R8, c.to)(&src, -1, &dst); });
        EXPECT_EQ(c.err, err) << c.v << " pg " << c.pg;
        if (!err) {
            EXPECT_EQ(c.value, dst.value.i8) << c.v;
        }
    }
    // FLOAT keeps 6 significant digits on the way through DECIMAL.
    for (int pg : {0, 1}) {
        compat = pg ? 3 : 0;
        t->dbc = pg ? fake : nullptr;
        LMVar src{}, dst{};
        // A float holds 1234567 exactly, being below 2^24. Six significant digits turn it into
        // 1234570, while the POSTGRESQL mode keeps all seven.
        set_r4(&src, 1234567.0f);
        convert_func(TYPE_R4, TYPE_I4)(&src, -1, &dst);
        EXPECT_EQ(pg ? 1234567 : 1234570, dst.value.i4);
    }
    // The session object and the mode outlive this test, so the fake handle must not stay behind
    // for later ones.
    t->dbc = nullptr;
    compat = 0;
}

// A stored integer must have exactly its type's width; longer input is refused, not cut. Length 0
// is the exception: it restores to a cell of length 0 that is not NULL.
TEST_F(IntegerType, RestoreChecksLengths) {
    struct Case {
        TypeID type;
        int len;
        int err;
    } cases[] = {
        {TYPE_I2, 3, ERR_DATA_FORMAT}, {TYPE_I4, 5, ERR_DATA_FORMAT}, {TYPE_I4, 8, ERR_DATA_FORMAT},
        {TYPE_I8, 9, ERR_DATA_FORMAT}, {TYPE_I1, 2, ERR_DATA_FORMAT}, {TYPE_I4, -1, ERR_DATA_FORMAT},
        {TYPE_I4, 4, 0},               {TYPE_I2, 0, 0},
    };
    char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const Case& c : cases) {
        LMVar r{};
        int err = err_of([&] { get_type(c.type)->restore(bytes, &r, c.len, nullptr); });
        EXPECT_EQ(c.err, err) << c.type << " len " << c.len;
        if (!err) {
            EXPECT_FALSE(var_is_null(&r));
            EXPECT_EQ((uint32_t)c.len, r.len);
        }
    }
    LMVar r{};
    SysTypeI4->restore(bytes, &r, 4, nullptr);
    // The lowest byte comes first, so 1, 2, 3, 4 reads as 0x04030201.
    EXPECT_EQ(0x04030201, r.value.i4);
}

// A result is a four-byte big-endian length followed by the value, either as big-endian bytes of
// the type's width or as decimal text. NULL is a zero length with nothing after it, in both modes.
TEST_F(IntegerType, ClientOutput) {
    struct Case {
        LMVar v;
        TypeID type;
        bool text;
        // The rows give an explicit size because the expected bytes contain zeros, where a plain C
        // string would end.
        std::string want;
    } cases[] = {
        {i8v(0x0102030405060708LL), TYPE_I8, false,
         std::string("\0\0\0\x08\x01\x02\x03\x04\x05\x06\x07\x08", 12)},
        {i2v(-1), TYPE_I2, false, std::string("\0\0\0\x02\xFF\xFF", 6)},
        {i2v(-1), TYPE_I2, true, std::string("\0\0\0\x02-1", 6)},
        // The longest text, beside its length in the one piece sent.
        {i8v(INT64_MIN), TYPE_I8, true, std::string("\0\0\0\x14-9223372036854775808", 24)},
        {nullv(), TYPE_I4, false, std::string(4, '\0')},
        {nullv(), TYPE_I4, true, std::string(4, '\0')},
    };
    for (Case& c : cases) {
        sent.clear();
        text_mode = c.text;
        get_type(c.type)->output(&c.v, nullptr);
        EXPECT_EQ(c.want, sent) << c.type << (c.text ? " text" : " binary");
    }
    text_mode = false;
}

TEST_F(IntegerType, ImportAndDescriptors) {
    LMVar r{};
    char text[] = "  -42  ";
    SysTypeI8->import(text, 0, (int)strlen(text), 0, &r);
    EXPECT_EQ(-42, r.value.i8);
    // The cell still holds -42 here, so the import itself has to make it NULL for a zero length.
    SysTypeI8->import(text, 0, 0, 0, &r);
    EXPECT_TRUE(var_is_null(&r));
    char big[] = "300";
    EXPECT_EQ(ERR_DATA_LEN, err_of([&] { SysTypeI1->import(big, 0, 3, 0, &r); }));
    struct D {
        TType* t;
        const char* name;
        int len;
    } ds[] = {{SysTypeI1, "TINYINT", 1}, {SysTypeI2, "SMALLINT", 2}, {SysTypeI4, "INTEGER", 4},
              {SysTypeI8, "BIGINT", 8}};
    for (const D& d : ds) {
        // Stops the test on a null descriptor, since the next checks read through it.
        ASSERT_NE(nullptr, d.t);
        EXPECT_STREQ(d.name, d.t->name);
        EXPECT_EQ(d.len, d.t->length);
        EXPECT_TRUE(d.t->cmp && d.t->output && d.t->in && d.t->out && d.t->import &&
                    d.t->modify && d.t->restore);
    }
    // Change-record text: the literal of the stored bytes; the cursor moves
    // by the type's width.
    int64_t stored[2] = {-42, 0};
    int16_t small = 300;
    XString xs;
    char* cur = (char*)stored;
    // The length argument is 0 and the cursor still moves eight bytes: the width comes from the
    // type. The text is appended to xs, which is why both values end up in one string.
    SysTypeI8->modify(xs, cur, 0);
    EXPECT_EQ((char*)&stored[1], cur);
    xs += ",";
    cur = (char*)&small;
    SysTypeI2->modify(xs, cur, 0);
    EXPECT_EQ((char*)&small + 2, cur);
    EXPECT_STREQ("-42,300", xs.tostr());

    LMVar v = i8v(-7), out{};
    SysTypeI8->out(&v, -1, &out);
    EXPECT_EQ(2u, out.len);
    // Compared by length, as the text is not assumed to end in a zero byte.
    EXPECT_EQ(0, memcmp(var_data(&out), "-7", 2));
}

}  // namespace
