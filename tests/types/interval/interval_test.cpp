// Interval text input and output, the wire and change-record forms, the
// CHAR casts, and the family booted into the registries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/cast.h"
#include "types/interval/interval.h"

// Bytes handed to dbc_send since the last clear. The two dbc_ functions defined here stand where a
// connection would be, so an output method's wire form can be compared byte for byte. dbc_send
// appends, so a check has to clear this first or it would also see the previous value's bytes.
static std::string sent;
// The answer dbc_result_as_text gives. It is set before an output call to choose between the text
// form and the binary form of the value.
static bool as_text;
// Takes the whole buffer in one call and reports n, so the sender sees no short write. The
// connection argument is ignored, which lets the tests work without one.
int dbc_send(DBC*, const void* b, int n) {
    sent.append((const char*)b, (size_t)n);
    return n;
}
// Ignores its connection too: the form is one switch for the whole program, not a property of a
// session.
bool dbc_result_as_text(DBC*) { return as_text; }

namespace {

// The value, or the error index as a negative number.
int64_t parse(TypeID t, const char* text, int typmod) {
    // An error becomes a number so that the case table can hold values and errors in one column.
    // Error 380 turns into -1000000000000380, far beyond the largest value expected below
    // (93784500000 in magnitude), so the two cannot be confused.
    try {
        return interval_parse(t, text, typmod);
    } catch (const LMEx& e) {
        return -(int64_t)e.idx - 1000000000000000LL;
    }
}
// The same encoding as in parse, written out again; the offset has to stay equal in both places.
const int64_t E380 = -380 - 1000000000000000LL, E609 = -609 - 1000000000000000LL;

// Values are counts of the smallest unit of the type: months, days, hours, minutes, or
// microseconds once seconds take part. "5-3" is 5*12+3 = 63 months, "1 02:30" is 1440+150 = 1590
// minutes, and "1 02:03:04.5" is 93784.5 seconds, so 93784500000. The sign covers the whole value
// even when the leading field is zero: "-0:30" gives -30.
TEST(IntervalIn, Parse) {
    // The modifier carries the leading field's digit limit in its upper 16 bits and the fraction
    // digits in the lower ones. With 2 << 16, "99" passes and "123" raises 380. With 7 << 16 | 2,
    // 1.999 seconds becomes 1990000: digits past the limit are cut, not rounded. -1 means no
    // modifier, and six fraction digits are kept.
    struct Case { TypeID t; const char* text; int typmod; int64_t want; } cases[] = {
        {TYPE_TL_D, " - 12 ", -1, -12},
        {TYPE_TL_D, "12 3", -1, E380},
        {TYPE_TL_D, "12x", -1, E609},
        {TYPE_TL_D, "1.5", -1, E609},
        {TYPE_TL_D, "123", 2 << 16, E380},
        {TYPE_TL_D, "99", 2 << 16, 99},
        {TYPE_TL_D, "123456789", 0, 123456789},
        {TYPE_TL_D, "1234567890", -1, E380},
        {TYPE_TL_D, "", -1, 0},
        {TYPE_TL_D, "   ", -1, 0},
        {TYPE_TL_S, "-", -1, 0},
        {TYPE_TL_Y, "5", -1, 5},
        {TYPE_TL_Y2M, "5-3", -1, 63},
        {TYPE_TL_Y2M, "-5-3", -1, -63},
        {TYPE_TL_Y2M, "5-", -1, 60},
        {TYPE_TL_Y2M, "5-12", -1, E609},
        {TYPE_TL_Y2M, "5 -3", -1, E609},
        {TYPE_TL_Y2M, "5-123", -1, E380},
        {TYPE_TL_D2H, "1 5", -1, 29},
        {TYPE_TL_D2H, "1:5", -1, 29},
        {TYPE_TL_D2H, "1  5", -1, E609},
        {TYPE_TL_D2H, "1 24", -1, E609},
        {TYPE_TL_D2H, "1 ", -1, 24},
        {TYPE_TL_D2H, ":7", -1, 7},
        {TYPE_TL_D2H, "1 2x", -1, E609},
        {TYPE_TL_D2H, "123 4", 2 << 16, E380},
        {TYPE_TL_D2M, "1   02:30", -1, 1590},
        {TYPE_TL_D2M, "1:02:30", -1, 1590},
        {TYPE_TL_D2M, "1 2", -1, 1560},
        {TYPE_TL_D2M, "1 2:60", -1, E609},
        {TYPE_TL_D2M, "1 02:305", -1, E609},
        {TYPE_TL_H2M, "100:30", -1, 6030},
        {TYPE_TL_H2M, "1:234", -1, E380},
        {TYPE_TL_H2M, "1:60", -1, E609},
        {TYPE_TL_H2M, "-0:30", -1, -30},
        {TYPE_TL_H2M, "1:75 9", -1, E380},
        {TYPE_TL_D2S, "1 02:03:04.5", -1, 93784500000LL},
        {TYPE_TL_D2S, "1 02:03:04.1234567", -1, 93784123456LL},
        {TYPE_TL_D2S, "1 02:03.5", -1, E609},
        {TYPE_TL_D2S, "-0 00:00:00.000001", -1, -1},
        {TYPE_TL_D2S, "0 00:00:01.999", 7 << 16 | 2, 1990000},
        {TYPE_TL_D2S, "0 00:00:01.999", 0, 1000000},
        {TYPE_TL_D2S, "1 00:00:00.5", 0, 86400000000LL},
        {TYPE_TL_S, ".5", -1, 500000},
        {TYPE_TL_S, "-1.25", -1, -1250000},
        {TYPE_TL_S, "12", -1, 12000000},
        {TYPE_TL_S, "1.", -1, 1000000},
        {TYPE_TL_S, "1.5x", -1, E609},
        {TYPE_TL_S, "1 5", -1, E380},
        {TYPE_TL_M2S, "90:00", -1, 5400000000LL},
        {TYPE_TL_M2S, "1:60", -1, E609},
        {TYPE_TL_M2S, "1.5", -1, E609},
        {TYPE_TL_H2S, "1:02:03", -1, 3723000000LL},
    };
    // The text is quoted in the message because some inputs differ only in their blanks.
    for (const Case& c : cases) EXPECT_EQ(c.want, parse(c.t, c.text, c.typmod)) << c.t << " '" << c.text << "'";
}

// The sign is printed once, in front: -49 hours is -(2*24+1), so "-2 01". A fraction loses its
// trailing zeros, and a zero fraction loses its point as well.
TEST(IntervalOut, TextFormsReadBack) {
    // Day and year leads are printed bare, while hour and minute leads are padded to two digits
    // and may grow past them: "00:05", but "100:00:00".
    struct Case { TypeID t; int64_t v; const char* want; } cases[] = {
        {TYPE_TL_D2S, 0, "0 00:00:00"},
        {TYPE_TL_D2S, 86400000000LL, "1 00:00:00"},
        {TYPE_TL_D2S, 10000000, "0 00:00:10"},
        {TYPE_TL_D2S, -1, "-0 00:00:00.000001"},
        {TYPE_TL_D2S, 93784123456LL, "1 02:03:04.123456"},
        {TYPE_TL_H2S, 360000000000LL, "100:00:00"},
        {TYPE_TL_H2S, 500000, "00:00:00.5"},
        {TYPE_TL_M2S, 0, "00:00"},
        {TYPE_TL_M2S, 90500000, "01:30.5"},
        {TYPE_TL_S, 0, "0"},
        {TYPE_TL_S, 12000000, "12"},
        {TYPE_TL_S, 1500000, "1.5"},
        {TYPE_TL_S, -500000, "-0.5"},
        {TYPE_TL_S, 1000010, "1.00001"},
        {TYPE_TL_D2H, 49, "2 01"},
        {TYPE_TL_D2H, -49, "-2 01"},
        {TYPE_TL_D2H, 0, "0 00"},
        {TYPE_TL_D2H, 23, "0 23"},
        {TYPE_TL_D2M, 1590, "1 02:30"},
        {TYPE_TL_H2M, 5, "00:05"},
        {TYPE_TL_H2M, -5, "-00:05"},
        {TYPE_TL_Y2M, 63, "5-03"},
        {TYPE_TL_Y2M, -63, "-5-03"},
        {TYPE_TL_Y2M, 11, "0-11"},
        {TYPE_TL_Y, 5, "5"},
        {TYPE_TL_D, -12, "-12"},
    };
    for (const Case& c : cases) {
        char buf[64];
        // The returned length is used for the comparison, yet the same buffer then goes to
        // interval_parse as a C string, so the text has to be terminated as well as counted.
        int n = interval_to_text(c.t, c.v, buf);
        EXPECT_EQ(std::string(c.want), std::string(buf, (size_t)n)) << c.t << " " << c.v;
        // Modifier -1 keeps all six fraction digits, so the reading gives back the exact count.
        EXPECT_EQ(c.v, interval_parse(c.t, buf, -1)) << buf;
    }
    // The extremes of the integers still print (the magnitude of the most
    // negative count included).
    char buf[64];
    interval_to_text(TYPE_TL_S, INT64_MIN, buf);
    EXPECT_STREQ("-9223372036854.775808", buf);
    // Not read back: this text has ten digits, and the parse cases show a ten-digit day count
    // refused with 380.
    interval_to_text(TYPE_TL_D, INT32_MIN, buf);
    EXPECT_STREQ("-2147483648", buf);
}

TEST(IntervalOut, WireAndChangeRecord) {
    // Comes before the case table because the table copies the SysType pointers while it is built.
    init_type_system();
    // The binary form is a four-byte big-endian length and then the value, also big-endian:
    // 1500000 is 0x16E360. In text mode the length counts characters. The lengths given to
    // std::string are needed because the bytes contain NULs, and "\4" "2 01" is split so that the
    // octal escape does not swallow the 2.
    struct Case { TType* t; int64_t v; bool text; std::string want; } cases[] = {
        {SysTypeD2H, 49, false, std::string("\0\0\0\4\0\0\0\x31", 8)},
        {SysTypeD, -12, false, std::string("\0\0\0\4\xff\xff\xff\xf4", 8)},
        {SysTypeS, 1500000, false, std::string("\0\0\0\x08\0\0\0\0\0\x16\xe3\x60", 12)},
        {SysTypeS, -1, false, std::string("\0\0\0\x08", 4) + std::string(8, '\xff')},
        {SysTypeD2H, 49, true, std::string("\0\0\0\4" "2 01", 8)},
        {SysTypeS, 1500000, true, std::string("\0\0\0\3" "1.5", 7)},
    };
    for (const Case& c : cases) {
        LMVar v{};
        // The table keeps every value as 64 bits; the type's width decides which member of the
        // variable is filled.
        if (c.t->length == 4) set_i4(&v, (int32_t)c.v);
        else set_i8(&v, c.v);
        sent.clear();
        as_text = c.text;
        c.t->output(&v, nullptr);
        EXPECT_EQ(c.want, sent) << c.t->name << " " << c.v;
    }
    // NULL looks the same in both forms: a zero length with nothing after it.
    for (bool text : {false, true}) {
        sent.clear();
        as_text = text;
        LMVar n{};
        SysTypeD->output(&n, nullptr);
        EXPECT_EQ(std::string(4, '\0'), sent);
    }
    as_text = false;

    // Three stored values laid end to end: day at 0, day to second at 4, day to hour at 12. They
    // go in by memcpy because offset 4 is not a natural place for an 8-byte integer.
    char row[4 + 8 + 4];
    int32_t d = -12, dh = 49;
    int64_t ds = 93784500000LL;
    memcpy(row, &d, 4);
    memcpy(row + 4, &ds, 8);
    memcpy(row + 12, &dh, 4);
    char* cur = row;
    XString sql;
    // Each call appends its quoted text to sql and moves cur past its own bytes. The step is the
    // width of the type, 4 or 8, not the 99 passed in. No separator is written, so the quotes of
    // neighbours meet in the final string.
    SysTypeD->modify(sql, cur, 99);
    EXPECT_EQ(row + 4, cur);
    SysTypeD2S->modify(sql, cur, 99);
    EXPECT_EQ(row + 12, cur);
    SysTypeD2H->modify(sql, cur, 99);
    EXPECT_STREQ("'-12''1 02:03:04.5''2 01'", sql.tostr());

    // Restore copies the stored bytes as they are; 0 bytes is a value.
    LMVar r{};
    SysTypeD->restore(row, &r, 4, nullptr);
    EXPECT_EQ(-12, r.value.i4);
    SysTypeD->restore(row, &r, 0, nullptr);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(0u, r.len);
    // Import applies the column's modifier; an empty field is NULL.
    char field[] = "123";
    int err = 0;
    try {
        // Three digits against a limit of two, the same refusal as in the parse cases.
        SysTypeD->import(field, 2 << 16, 3, 1, &r);
    } catch (const LMEx& e) {
        err = e.idx;
    }
    EXPECT_EQ(380, err);
    // The buffer still holds "123"; the length 0 is what makes the field NULL.
    SysTypeD->import(field, -1, 0, 1, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST(IntervalCast, CharAndRegistry) {
    init_type_system();
    LMVar v{}, r{};
    set_i8(&v, 93784500000LL);
    // The full text has 12 characters, so CHAR(12) just holds it, and 0 and -1 set no limit. At 5
    // the setting decides: with the warning on, the cut text is returned and 963 is left on the
    // thread; with it off, 963 is thrown.
    struct Case { int typmod; bool warn; const char* want; int err; } cases[] = {
        {5, true, "1 02:", 963}, {5, false, nullptr, 963}, {12, false, "1 02:03:04.5", 0},
        {0, false, "1 02:03:04.5", 0}, {-1, false, "1 02:03:04.5", 0},
    };
    for (const Case& c : cases) {
        bool old = str_trunc_warning;
        str_trunc_warning = c.warn;
        // Cleared so that an index left by earlier work is not taken for this cast's notice.
        curr_thd()->err_index = 0;
        int err = 0;
        try {
            ASSERT_TRUE(convert_data(&v, TYPE_TL_D2S, &r, TYPE_CHAR, c.typmod));
        } catch (const LMEx& e) {
            err = e.idx;
        }
        str_trunc_warning = old;
        // A row without a wanted text expects a throw, so the result variable is not looked at.
        if (c.want) {
            EXPECT_EQ(c.want, std::string(var_data(&r), r.len)) << c.typmod;
            EXPECT_EQ(c.err, curr_thd()->err_index) << c.typmod;
        } else {
            EXPECT_EQ(c.err, err) << c.typmod;
        }
        curr_thd()->err_index = 0;
    }

    // CHAR to interval: the text up to a NUL; NULL stays NULL.
    LMVar text{};
    // The length 8 takes in "5-3", the NUL and "junk", so the cast is handed the tail and has to
    // stop by itself. The result is 5*12+3 = 63 months in a 4-byte value.
    SetData(&text, "5-3\0junk", 8);
    ASSERT_TRUE(convert_data(&text, TYPE_CHAR, &r, TYPE_TL_Y2M, -1));
    EXPECT_EQ(63, r.value.i4);
    EXPECT_EQ(4u, r.len);
    LMVar nul{};
    ASSERT_TRUE(convert_data(&nul, TYPE_CHAR, &r, TYPE_TL_D, -1));
    EXPECT_TRUE(var_is_null(&r));
    ReleaseVar(&r);
    ReleaseVar(&text);

    // Every interval type is registered with its width and comparator;
    // TO_CHAR, STROF and TO_NCHAR agree; ISNULL is registered for five types.
    for (TypeID t = TYPE_TL_Y; t <= TYPE_TL_S; t++) {
        TType* d = get_type(t);
        ASSERT_NE(nullptr, d) << t;
        // The loop relies on the interval type ids being consecutive, with the types that count
        // microseconds (8 bytes) placed from day to second on and the 4-byte ones before them.
        EXPECT_EQ(t >= TYPE_TL_D2S ? 8 : 4, d->length) << d->name;
        EXPECT_EQ(d, get_type(d->name));
        for (const char* f : {"TO_CHAR", "STROF", "TO_NCHAR"}) EXPECT_NE(nullptr, get_method(f, &d, 1, false)) << f << d->name;
    }
    TType* day = SysTypeD;
    TType* minute = SysTypeMi;
    Method* isnull = get_method("ISNULL", &day, 1, false);
    ASSERT_NE(nullptr, isnull);
    LMVar arg{}, res{};
    SysFuncArgs a{1, nullptr, &arg};
    // arg is zero-initialised and so NULL, which is why the answer is 1.
    isnull->fn(&a, &res);
    EXPECT_EQ(1, res.value.u8);
    // No ISNULL of its own for MINUTE: the call resolves through the cast
    // to HOUR TO MINUTE.
    Method* m = get_method("ISNULL", &minute, 1, false);
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("INTERVAL HOUR TO MINUTE", m->params->type_name);
}

}  // namespace
