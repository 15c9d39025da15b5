/*
 * Exercises date and datetime values through their whole life: parsing from text and bytes,
 * breaking down into calendar fields, comparing, aggregating and sending to a client. A datetime
 * is a signed count of microseconds from 1970-01-01 and a date a signed count of days. The tests
 * feed cells to the handlers and check the result cell, or the error code that raised returns,
 * where 0 means no error. Client output is checked between dt_session_on and dt_session_off, with
 * g_test_as_text choosing the text or binary form.
 */
#include <cstring>
#include <string>

#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "tests/types/datetime/dt_test.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"

namespace {

DBC* sess() { return curr_thd()->dbc; }

// Writes the lowest width bytes of v, highest first, to match the client's binary form: be(19849,
// 4) gives 00 00 4D 89.
std::string be(int64_t v, int width) {
    std::string s;
    for (int i = width - 1; i >= 0; i--) s += (char)(v >> (8 * i));
    return s;
}

std::string cell_text(const LMVar& v) { return std::string(var_data(&v), v.len); }

// Puts the broken-down fields into one string, so a single comparison covers them. secs counts
// from midnight, so 07:08:09 shows as 25689; w0 is Sunday and y1 is 1 January. Raises whatever
// dt2tm raises, so v must be in its range.
std::string show_dt(int64_t v) {
    tagDateTime t{};
    dt2tm(v, &t);
    char b[80];
    snprintf(b, sizeof b, "%d-%02d-%02d %05d.%06d w%d y%d", t.year, t.month, t.day, t.secs, t.usecs,
             t.weekday, t.yday);
    return b;
}

TEST(Datetime, BreakDownAndBack) {
    // Counts below zero must round down to the earlier day: -1 is the last microsecond of 1969,
    // not a negative time on 1970-01-01. Year 0 exists and is a leap year, so 59 days after its 1
    // January is 29 February, day 60.
    struct Case {
        int64_t v;
        const char* want;
    } cases[] = {
        {0, "1970-01-01 00000.000000 w4 y1"},
        {-1, "1969-12-31 86399.999999 w3 y365"},
        {-62135596800000000LL, "1-01-01 00000.000000 w1 y1"},
        {DT_PRINT_MAX, "9999-12-31 86399.999999 w5 y365"},
        {DT_DOMAIN_MIN, "-110000-01-01 00000.000000 w0 y1"},
        {951782400000000LL, "2000-02-29 00000.000000 w2 y60"},
        {-62167219200000000LL + 59 * USECS_PER_DAY, "0-02-29 00000.000000 w2 y60"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show_dt(c.v), c.want) << c.v;
        tagDateTime t{};
        dt2tm(c.v, &t);
        EXPECT_EQ(tm2dt(&t), c.v);
    }
    // Fields beyond their range count on into the following days.
    tagDateTime t{};
    t.year = 2023, t.month = 2, t.day = 29;
    EXPECT_EQ(show_dt(tm2dt(&t)), "2023-03-01 00000.000000 w3 y60");
    t = tagDateTime{};
    t.year = 2024, t.month = 12, t.day = 31, t.secs = 86400;
    EXPECT_EQ(show_dt(tm2dt(&t)), "2025-01-01 00000.000000 w3 y1");
}

TEST(Datetime, BreakDownOutsideItsRangeRaises608) {
    // The printable range is narrower than the stored one at the top: DT_STORE_MAX passes the
    // binary cast below, yet cannot be broken down into fields.
    for (int64_t v : {DT_PRINT_MAX + 1, DT_STORE_MAX, DT_DOMAIN_MIN - 1, INT64_MIN}) {
        tagDateTime t{};
        EXPECT_EQ(raised([&] { dt2tm(v, &t); }), 608) << v;
    }
    try {
        tagDateTime t{};
        dt2tm(DT_PRINT_MAX + 1, &t);
    } catch (LMEx&) {
        EXPECT_NE(strstr(curr_thd()->err_text, "10000-01-01 00:00:00.000"), nullptr) << curr_thd()->err_text;
    }
}

TEST(Datetime, TextCast) {
    // A keyword needs a quoted literal and nothing but blanks after it. A frac of 3 cuts the
    // fraction instead of rounding it: .987654 becomes .987, where rounding would give .988. Empty
    // text is NULL but blanks alone are an error, and a text that is too long gets 607 rather than
    // 608.
    struct Case {
        const char* text;
        int frac;
        const char* want;  // "" NULL; "E607" / "E608" an error
    } cases[] = {
        {"2024-05-06 07:08:09", -1, "2024-05-06 25689.000000 w1 y127"},
        {"datetime '2024-05-06 07:08:09'", -1, "2024-05-06 25689.000000 w1 y127"},
        {"TIMESTAMP'2024-05-06'  ", -1, "2024-05-06 00000.000000 w1 y127"},
        {"  2024-05-06 07:08:09.987654", 3, "2024-05-06 25689.987000 w1 y127"},
        {"timestamp 2024", -1, "E608"},
        {"datetime '2024-05-06' x", -1, "E608"},
        {"datetime '2024-05-06", -1, "E608"},
        {"2024-13-01", -1, "E608"},
        {"   ", -1, "E608"},
        {"", -1, ""},
        {"2024-05-06 07:08:09.1234567890123456789012", -1, "E607"},
    };
    for (const Case& c : cases) {
        LMVar src = text_cell(c.text), res{};
        int err = raised([&] { str_to_dt(&src, c.frac, &res); });
        if (c.want[0] == 'E') {
            EXPECT_EQ(err, atoi(c.want + 1)) << c.text;
        } else if (!c.want[0]) {
            EXPECT_EQ(err, 0);
            EXPECT_TRUE(var_is_null(&res)) << c.text;
        } else {
            ASSERT_EQ(err, 0) << c.text;
            EXPECT_EQ(res.len, 8u);
            EXPECT_EQ(show_dt(res.value.i8), c.want) << c.text;
        }
    }
}

TEST(Datetime, SessionFormatReadsAndPrints) {
    dt_session_on();
    g_test_timefmt = "DD.MM.YYYY HH24:MI";
    LMVar src = text_cell("06.05.2024 07:08"), res{}, txt{};
    str_to_dt(&src, -1, &res);
    dt_to_str(&res, -1, &txt);
    EXPECT_EQ(cell_text(txt), "06.05.2024 07:08");
    dt_session_off();
    dt_to_str(&res, -1, &txt);
    EXPECT_EQ(cell_text(txt), "2024-05-06 07:08:00");
    // A declared length below the text is refused.
    EXPECT_EQ(raised([&] { dt_to_str(&res, 10, &txt); }), 963);
    ReleaseVar(&txt);
}

TEST(Datetime, LongSessionFormatIsNotCut) {
    dt_session_on();
    // Each DAY J pair prints a nine-byte UTF-8 name, a blank and seven digits, so this
    // 29-character format yields 89 bytes. 2440588 is the Julian day of 1970-01-01.
    g_test_timefmt = "DAY J DAY J DAY J DAY J DAY J";
    LMVar v = i8_cell(0), txt{};
    dt_to_str(&v, -1, &txt);
    EXPECT_EQ(cell_text(txt),
              "星期四 2440588 星期四 2440588 星期四 2440588 星期四 2440588 星期四 2440588");
    dt_session_off();
    ReleaseVar(&txt);
}

TEST(Datetime, BinaryAndRestoreAreRangeChecked) {
    int64_t good = 1714979289000000LL;
    for (int64_t v : {good, DT_STORE_MIN, DT_STORE_MAX}) {
        LMVar b{}, r{};
        SetData(&b, &v, 8);
        bin_to_dt(&b, -1, &r);
        EXPECT_EQ(r.value.i8, v);
        LMVar s{};
        datetime_restore((char*)&v, &s, 8, nullptr);
        EXPECT_EQ(s.value.i8, v);
        ReleaseVar(&b);
    }
    for (int64_t v : {DT_STORE_MIN - 1, DT_STORE_MAX + 1, INT64_MIN, INT64_MAX}) {
        LMVar b{}, r{};
        SetData(&b, &v, 8);
        EXPECT_EQ(raised([&] { bin_to_dt(&b, -1, &r); }), ERR_DATA_LEN) << v;
        EXPECT_EQ(raised([&] { datetime_restore((char*)&v, &r, 8, nullptr); }), ERR_DATA_LEN) << v;
        ReleaseVar(&b);
    }
    LMVar b{}, r{};
    // The two refusals differ: a wrong byte count is ERR_DATA_FORMAT, while eight bytes holding a
    // count out of range are ERR_DATA_LEN.
    SetData(&b, "1234567", 7);
    EXPECT_EQ(raised([&] { bin_to_dt(&b, -1, &r); }), ERR_DATA_FORMAT);
    EXPECT_EQ(raised([&] { datetime_restore((char*)"123456789", &r, 9, nullptr); }), ERR_DATA_FORMAT);
    ReleaseVar(&b);
}

TEST(Datetime, ClientBytesAndLiteral) {
    dt_session_on();
    LMVar v = i8_cell(1714979289123456LL), n = null_cell();
    g_test_as_text = true;
    datetime_output(&v, sess());
    // A message starts with its length in four big-endian bytes, here 0x17 for 23 characters. The
    // explicit 4 is needed because a C string would end at the first zero byte. NULL is sent as
    // length 0 with nothing after it.
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x17", 4) + "2024-05-06 07:08:09.123");
    datetime_output(&n, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\0", 4));
    g_test_as_text = false;
    // The binary form counts milliseconds and rounds down: -1 microsecond becomes -1 millisecond,
    // eight 0xFF bytes, where division toward zero would give 0.
    LMVar m = i8_cell(-1);
    datetime_output(&m, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x08", 4) + std::string(8, '\xff'));
    datetime_output(&v, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x08", 4) + be(1714979289123LL, 8));
    dt_session_off();

    XString out;
    int64_t vals[2] = {1714979289123456LL, -62167219200000000LL};
    // datetime_modify moves cur past the value it read, so repeated calls walk the array. It puts
    // no separator between literals, and year 0 is written as year 1 BC.
    char* cur = (char*)vals;
    datetime_modify(out, cur, 8);
    datetime_modify(out, cur, 8);
    EXPECT_EQ(cur, (char*)(vals + 2));
    EXPECT_STREQ(out.tostr(), "'2024-05-06 07:08:09.123456''0001-01-01 00:00:00.000000 BC'");
}

TEST(Datetime, CompareBetweenMinMax) {
    int64_t a = 5, b = 7;
    EXPECT_EQ(datetime_cmp(&a, 8, &b, 8), -1);
    EXPECT_EQ(datetime_cmp(&b, 8, &a, 8), 1);
    // NULL sorts last in this order and two NULLs are equal, whereas the equality handler below
    // yields NULL.
    EXPECT_EQ(datetime_cmp(nullptr, 0, &a, 8), 1);
    EXPECT_EQ(datetime_cmp(&a, 8, nullptr, 0), -1);
    EXPECT_EQ(datetime_cmp(nullptr, 0, nullptr, 0), 0);

    LMVar args[3] = {i8_cell(5), null_cell(), i8_cell(7)};
    SysFuncArgs fa{2, nullptr, args};
    LMVar r{};
    datetime_e_cmp(&fa, &r);
    EXPECT_TRUE(var_is_null(&r));  // NULL, not false
    args[1] = i8_cell(5);
    fa.argc = 3;
    // In the names, the first digit says whether the lower bound belongs to the range, the second
    // the upper: with bounds 5 and 7, dt_between10 takes 5 but not 7.
    struct Case {
        void (*fn)(SysFuncArgs*, LMVar*);
        int64_t x;
        bool want;
    } cases[] = {
        {dt_between11, 5, true}, {dt_between00, 5, false}, {dt_between10, 5, true},
        {dt_between01, 5, false}, {dt_between01, 7, true}, {dt_between10, 7, false},
        {dt_between00, 6, true},
    };
    args[2] = i8_cell(7);
    for (const Case& c : cases) {
        args[0] = i8_cell(c.x);
        args[1] = i8_cell(5);
        c.fn(&fa, &r);
        EXPECT_EQ(r.value.u8, c.want ? 1u : 0u) << c.x;
    }

    char st[9], st2[9];
    datetime_min_ini(st);
    LMVar nul = null_cell();
    datetime_min(st, &nul);
    datetime_min_result(st, &r);
    EXPECT_TRUE(var_is_null(&r));
    for (int64_t v : {9, 3, 4}) {
        LMVar c = i8_cell(v);
        datetime_min(st, &c);
    }
    datetime_max_ini(st2);
    // A max state can take in a min state. st holds only the smallest of 9, 3 and 4, so the merged
    // maximum is 3, and st itself can still be read afterwards.
    datetime_max_merge_wrap(st2, st);
    datetime_min_result(st, &r);
    EXPECT_EQ(r.value.i8, 3);
    datetime_max_result(st2, &r);
    EXPECT_EQ(r.value.i8, 3);
}

TEST(Date, TextCastAndForms) {
    struct Case {
        const char* text;
        int32_t want;  // INT32_MIN: NULL
        int err;
    } cases[] = {
        {"2024-05-06", 19849, 0},
        {"date '2024-05-06'", 19849, 0},
        {"DATE'2024-05-06'", 19849, 0},
        {"2024-05-06 07:08:09", 19849, 0},
        {"date 2024", 0, 608},
        {"date '2024-05-06' x", 0, 608},
        {"2024-13-01", 0, 608},
        {"   ", 0, 608},
        {"", INT32_MIN, 0},
        {"2024-05-06 07:08:09.123456789012345678901", 0, 607},
    };
    for (const Case& c : cases) {
        LMVar src = text_cell(c.text), res{};
        int err = raised([&] { str_to_date(&src, -1, &res); });
        EXPECT_EQ(err, c.err) << c.text;
        if (!err && c.want == INT32_MIN) {
            EXPECT_TRUE(var_is_null(&res));
        } else if (!err) {
            EXPECT_EQ(res.value.i4, c.want) << c.text;
        }
    }
    LMVar d = i4_cell(19849), txt{};
    date_to_str(&d, -1, &txt);
    EXPECT_EQ(cell_text(txt), "2024-05-06 00:00:00");
    ReleaseVar(&txt);

    // Days are rounded down as well: one microsecond before the epoch is day -1, and the last
    // microsecond of day 0 is still day 0.
    LMVar dt = i8_cell(-1), r{};
    dt_to_date(&dt, -1, &r);
    EXPECT_EQ(r.value.i4, -1);
    dt = i8_cell(86399999999LL);
    dt_to_date(&dt, -1, &r);
    EXPECT_EQ(r.value.i4, 0);
    date_to_dt(&d, -1, &r);
    EXPECT_EQ(r.value.i8, 19849LL * USECS_PER_DAY);

    dt_session_on();
    g_test_as_text = true;
    date_output(&d, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x0a", 4) + "2024-05-06");
    LMVar y0 = i4_cell(-719528);
    date_output(&y0, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x0d", 4) + "0001-01-01 BC");
    g_test_as_text = false;
    date_output(&d, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x04", 4) + be(19849, 4));
    dt_session_off();

    XString out;
    int32_t v = 19849;
    char* cur = (char*)&v;
    date_modify(out, cur, 4);
    EXPECT_STREQ(out.tostr(), "'2024-05-06'");
}

TEST(Date, BinaryRestoreCompare) {
    int32_t v = 19849;
    LMVar b{}, r{};
    SetData(&b, &v, 4);
    bin_to_date(&b, -1, &r);
    EXPECT_EQ(r.value.i4, v);
    ReleaseVar(&b);
    SetData(&b, "abc", 3);
    EXPECT_EQ(raised([&] { bin_to_date(&b, -1, &r); }), ERR_DATA_FORMAT);
    ReleaseVar(&b);
    for (int32_t bad : {DATE_STORE_MAX + 1, DATE_STORE_MIN - 1, INT32_MIN}) {
        SetData(&b, &bad, 4);
        EXPECT_EQ(raised([&] { bin_to_date(&b, -1, &r); }), ERR_DATA_LEN);
        EXPECT_EQ(raised([&] { date_restore((char*)&bad, &r, 4, nullptr); }), ERR_DATA_LEN);
        ReleaseVar(&b);
    }
    date_restore((char*)&v, &r, 4, nullptr);
    // Reads all eight bytes of the value, so the half above the four-byte date must be zero too.
    EXPECT_EQ(r.value.i8, 19849);

    int32_t d = 19723;
    // A date compares as its midnight, so one microsecond later is already greater. The operands
    // may come in either order, each with its own length.
    int64_t dt = 19723LL * USECS_PER_DAY, later = dt + 1;
    EXPECT_EQ(w_date_cmp_datetime_op(&d, 4, &dt, 8), 0);
    EXPECT_EQ(w_date_cmp_datetime_op(&d, 4, &later, 8), -1);
    EXPECT_EQ(w_date_cmp_datetime_op(&later, 8, &d, 4), 1);
    EXPECT_EQ(date_cmp(nullptr, 0, &d, 4), 1);

    char st[5];
    date_max_ini(st);
    LMVar r2{};
    date_max_result(st, &r2);
    EXPECT_TRUE(var_is_null(&r2));
}

TEST(Datetime, ImportAndRestoreForms) {
    LMVar r{};
    datetime_import((char*)"2024-05-06 07:08:09.123456", 3, 26, 0, &r);
    EXPECT_EQ(show_dt(r.value.i8), "2024-05-06 25689.123000 w1 y127");
    datetime_import((char*)"", -1, 0, 0, &r);
    EXPECT_TRUE(var_is_null(&r));
    // Text with an impossible day is refused, although tm2dt would carry 30 February on into
    // March.
    EXPECT_EQ(raised([&] { datetime_import((char*)"2024-02-30", -1, 10, 0, &r); }), 608);
    date_import((char*)"2024-05-06", 0, 10, 0, &r);
    EXPECT_EQ(r.value.i4, 19849);
    EXPECT_EQ(r.len, 4u);
    int64_t v = 1714979289123456LL;
    datetime_restore((char*)&v, &r, 8, nullptr);
    EXPECT_EQ(r.value.i8, v);
    EXPECT_EQ(r.len, 8u);
    EXPECT_FALSE(var_is_null(&r));
}

}  // namespace
