/*
 * Checks interval units, the time of day and the two zoned types, from parsing through arithmetic
 * and formatting to aggregation. A time is a count of milliseconds from midnight; a zoned value is
 * a UTC count followed by a two-byte zone in minutes, so equal instants compare equal whatever
 * their zone. Many handlers are reached through call, which wraps cells in an argument block and
 * hands back the result cell. Tests that depend on the system zone set g_sys_timez, in seconds, to
 * +08:00 and put the old value back at the end.
 */
#include <cstring>
#include <string>

#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "tests/types/datetime/dt_test.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/time_types.h"
#include "types/datetime/units.h"

namespace {

std::string text(const LMVar& v) { return var_is_null(&v) ? "NULL" : std::string(var_data(&v), v.len); }
DBC* sess() { return curr_thd()->dbc; }

// Calls a one- or two-argument handler on cells.
LMVar call(void (*fn)(SysFuncArgs*, LMVar*), LMVar a0, LMVar a1 = LMVar{}, LMVar a2 = LMVar{}) {
    // Three cells are passed however many the handler reads, and argc is 3 to match; places the
    // caller left out hold empty cells.
    LMVar args[3] = {a0, a1, a2};
    SysFuncArgs fa{3, nullptr, args};
    LMVar r{};
    fn(&fa, &r);
    return r;
}

int32_t tparse(const char* s, int frac = -1) {
    LMVar src = text_cell(s), r{};
    str_to_time(&src, frac, &r);
    return r.value.i4;
}

LMVar time_cell(int32_t ms) { return i4_cell(ms); }

TEST(Units, Vocabularies) {
    // The unit lookup cuts trailing blanks in the caller's buffer, so these must be writable
    // arrays, not literals. Leading blanks are skipped for the match but stay in place.
    char b1[] = "  month ", b2[] = "Minute", b3[] = "WEEK", b4[] = "";
    EXPECT_EQ(get_datetime_unit(b1), 2);
    EXPECT_STREQ(b1, "  month");
    EXPECT_EQ(get_datetime_unit(b2), 6);
    EXPECT_EQ(get_datetime_unit(b3), -1);
    EXPECT_EQ(get_datetime_unit(b4), -1);
    struct Case {
        const char* word;
        int type, val;
    } cases[] = {
        {"microseconds", UNITS, DTK_MICROSEC}, {"milliseconds", UNITS, DTK_MILLISEC},
        {"Year", UNKNOWN_FIELD, 0},            {"c", UNITS, DTK_CENTURY},
        {"yrs", UNITS, DTK_YEAR},              {"timezone_minute", UNITS, DTK_TZ_MINUTE},
        {"isodow", UNITS, DTK_ISODOW},         {"zzz", UNKNOWN_FIELD, 0},
    };
    for (const Case& c : cases) {
        // An unknown word must set the output to 0, which the start value -1 makes visible. Year
        // is not found here, although get_datetime_unit takes Minute with a capital.
        int v = -1;
        EXPECT_EQ(DecodeUints(0, c.word, &v), c.type) << c.word;
        EXPECT_EQ(v, c.val) << c.word;
    }
}

TEST(Units, IntervalPartAndTrunc) {
    LMVar r{};
    // The seven numbers run from years down to microseconds. For the epoch a year counts as 365.25
    // days, 31557600 seconds, and a month as 30 days, 2592000 seconds.
    interval_part_common(&r, UNITS, DTK_EPOCH, 1, 0, 0, 0, 0, 0, 0, "epoch");
    EXPECT_EQ(r.value.r8, 31557600.0);
    interval_part_common(&r, UNITS, DTK_EPOCH, 0, 1, 0, 0, 0, 0, 0, "epoch");
    EXPECT_EQ(r.value.r8, 2592000.0);
    // Months of an interval count from 0, so 5 months lie in quarter 5 / 3 + 1 = 2.
    interval_part_common(&r, UNITS, DTK_QUARTER, 0, 5, 0, 0, 0, 0, 0, "quarter");
    EXPECT_EQ(r.value.r8, 2.0);
    // An unknown unit gives 0 here, whereas the truncation below raises 729 for a unit it cannot
    // handle.
    interval_part_common(&r, UNKNOWN_FIELD, 0, 1, 2, 3, 4, 5, 6, 7, "x");
    EXPECT_EQ(r.value.r8, 0.0);
    int32_t y = 2024, mo = 5, d = 6, h = 7, mi = 8, s = 9, us = 123456;
    // Truncates in place. The quarter keeps whole groups of three months, 5 / 3 * 3 = 3, and
    // clears the smaller fields; for a calendar date, May would go back to month 4.
    interval_trunc_common(UNITS, DTK_QUARTER, &y, &mo, &d, &h, &mi, &s, &us, "quarter");
    EXPECT_EQ(mo, 3);
    EXPECT_EQ(d + h + mi + s + us, 0);
    EXPECT_EQ(raised([&] { interval_trunc_common(UNITS, DTK_WEEK, &y, &mo, &d, &h, &mi, &s, &us, "week"); }), 729);
}

TEST(Units, ZonedTruncation) {
    // Centuries and millennia start in year 1, so 2000 belongs to the century from 1901: (2000 -
    // 1) / 100 * 100 + 1. Decades start at multiples of ten. Weeks start on Monday and may reach
    // into the year before, as Friday 2021-01-01 goes back to 2020-12-28.
    struct Case {
        const char* unit;
        int y, m, d;
        int wy, wm, wd;
    } cases[] = {
        {"century", 2000, 6, 1, 1901, 1, 1}, {"century", 2001, 1, 1, 2001, 1, 1},
        {"millennium", 2024, 5, 5, 2001, 1, 1}, {"decade", 2024, 5, 5, 2020, 1, 1},
        {"week", 2021, 1, 1, 2020, 12, 28}, {"week", 2024, 12, 30, 2024, 12, 30},
        {"quarter", 2024, 8, 9, 2024, 7, 1}, {"Month", 2024, 8, 9, 2024, 8, 1},
        // Decades below year 0 round down: -15 to -20, while -10 stays.
        {"decade", -15, 5, 5, -20, 1, 1}, {"decade", -10, 5, 5, -10, 1, 1},
    };
    for (const Case& c : cases) {
        tagDateTime tm{};
        tm.year = c.y, tm.month = c.m, tm.day = c.d, tm.secs = 3723;
        LMVar args[2] = {text_cell(c.unit), LMVar{}}, r{};
        // With zone 0 the stored instant equals the local fields, so tm2dt and dt2tm can be used
        // without shifting. The time 01:02:03 is there to be cleared.
        set_dtz(&args[1], tm2dt(&tm), 0);
        timestamptz_trunc_common(args, &r, 0, 0);
        int64_t inst;
        int16_t z;
        get_dtz(&r, &inst, &z);
        tagDateTime out{};
        dt2tm(inst, &out);
        EXPECT_EQ(out.year * 10000 + out.month * 100 + out.day, c.wy * 10000 + c.wm * 100 + c.wd) << c.unit << " " << c.y;
        EXPECT_EQ(out.secs, 0);
        ReleaseVar(&args[1]);
        ReleaseVar(&r);
    }
    LMVar args[2] = {text_cell("fortnight"), LMVar{}}, r{};
    set_dtz(&args[1], 0, 0);
    EXPECT_EQ(raised([&] { timestamptz_trunc_common(args, &r, 0, 0); }), 729);
    args[0] = text_cell("123456789012345678901234567890123");
    EXPECT_EQ(raised([&] { timestamptz_trunc_common(args, &r, 0, 0); }), 607);
    ReleaseVar(&args[1]);
}

TEST(Units, MakeTimestampAndDateUnits) {
    // Hour 24 is allowed with nothing after it, and stays as 86400 seconds on the same day instead
    // of turning into the next; half a second more is refused.
    EXPECT_EQ(make_timestamp_common(2024, 1, 1, 24, 0, 0).secs, 86400);
    EXPECT_EQ(raised([] { make_timestamp_common(2024, 1, 1, 24, 0, 0.5); }), ERR_DATA_LEN);
    // Years are given without a year 0: -1 means 1 BC, held as year 0, which is a leap year and so
    // has 29 February. Passing 0 itself is an error.
    EXPECT_EQ(make_timestamp_common(-1, 2, 29, 0, 0, 0).year, 0);
    EXPECT_EQ(raised([] { make_timestamp_common(0, 1, 1, 0, 0, 0); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([] { make_timestamp_common(2023, 2, 29, 0, 0, 0); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([] { make_timestamp_common(2023, 2, 1, -1, 0, 0); }), ERR_DATA_LEN);
    EXPECT_EQ(make_timestamp_common(2023, 2, 1, 1, 2, 3.25).usecs, 250000);

    auto day = [](int y, int m, int d) {
        tagDateTime t{};
        t.year = y, t.month = m, t.day = d;
        return tm2date(&t);
    };
    // Rounding to the month goes up from the 16th, to the year from 1 July, and December rolls
    // into January of the next year. Time units such as HH24 and SS leave a date as it is when
    // truncating.
    struct Case {
        bool round;
        const char* unit;
        int32_t from, want;
    } cases[] = {
        {true, "MM", day(2024, 7, 16), day(2024, 8, 1)},  {true, "MM", day(2024, 7, 15), day(2024, 7, 1)},
        {true, "mm", day(2024, 12, 20), day(2025, 1, 1)}, {true, "Y", day(2024, 7, 1), day(2025, 1, 1)},
        {true, "D", day(2024, 7, 1), day(2024, 7, 1)},    {false, "yyyy", day(2024, 7, 9), day(2024, 1, 1)},
        {false, "MON", day(2024, 7, 9), day(2024, 7, 1)}, {false, "DD", day(2024, 7, 9), day(2024, 7, 9)},
        {false, "HH24", day(2024, 7, 9), day(2024, 7, 9)}, {false, "SS", day(2024, 7, 9), day(2024, 7, 9)},
    };
    for (const Case& c : cases) {
        int n = (int)strlen(c.unit);
        EXPECT_EQ(c.round ? date_round_unit(c.from, c.unit, n) : date_trunc_unit(c.from, c.unit, n), c.want) << c.unit;
    }
    for (const char* u : {"Q", "IW", "MI", "X"})
        EXPECT_EQ(raised([&] { date_trunc_unit(0, u, (int)strlen(u)); }), 387) << u;
    EXPECT_EQ(raised([] { date_round_unit(0, "Q", 1); }), 387);
}

TEST(Time, TextInAndOut) {
    // Minutes are required but the hour may be empty, so :30 is 00:30. A fraction needs seconds
    // before it and is read as a decimal, so .05 is 50 ms, and digits beyond frac are cut.
    // 24:00:00 is refused in text.
    struct Case {
        const char* text;
        int frac;
        int32_t want;  // -1: error 608
    } cases[] = {
        {"08:05", -1, 29100000},         {" 8:5:9.05 ", -1, 29109050},
        {"08:05:09.1234", 3, 29109123},  {"08:05:09.1234", 0, 29109000},
        {"TIME '12:00:00'", -1, 43200000}, {":30", -1, 1800000},
        {"24:00:00", -1, -1},            {"12:60", -1, -1},
        {"12", -1, -1},                  {"12:30.5", -1, -1},
        {"time '12:00' x", -1, -1},
    };
    for (const Case& c : cases) {
        if (c.want < 0) EXPECT_EQ(raised([&] { tparse(c.text, c.frac); }), 608) << c.text;
        else EXPECT_EQ(tparse(c.text, c.frac), c.want) << c.text;
    }
    EXPECT_EQ(raised([] { tparse("123456789012345678901234567890123"); }), 607);
    char b[40];
    // The fraction is padded to three digits and dropped when zero. 86400000 prints as 24:00:00,
    // since rounding can produce it even though text cannot.
    struct Out {
        int32_t ms;
        const char* want;
    } outs[] = {{43200005, "12:00:00.005"}, {43200050, "12:00:00.050"}, {43200000, "12:00:00"}, {86400000, "24:00:00"}};
    for (const Out& o : outs) {
        time2str(o.ms, b);
        EXPECT_STREQ(b, o.want);
    }
    dt_session_on();
    LMVar v = time_cell(3600000);
    time_output(&v, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x04\x00\x36\xee\x80", 8));
    g_test_as_text = true;
    time_output(&v, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x08", 4) + "01:00:00");
    dt_session_off();
    int32_t bad = -5;
    LMVar r{};
    EXPECT_EQ(raised([&] { time_restore((char*)&bad, &r, 4, nullptr); }), ERR_DATA_LEN);
}

TEST(Time, Functions) {
    using namespace time_fn;
    auto ms = [](const LMVar& v) { return v.value.i4; };
    EXPECT_EQ(ms(call(time_sub_th, time_cell(1800000), i4_cell(1))), 84600000);       // 00:30 - 1h
    EXPECT_EQ(ms(call(time_add_tmi, time_cell(84600000), i4_cell(90))), 3600000);     // 23:30 + 90m
    LMVar half{};
    set_r8(&half, 0.5);
    EXPECT_EQ(ms(call(time_sub_day, time_cell(3600000), half)), 46800000);           // 01:00 - 0.5 day
    // The difference of two times is an interval in microseconds and does not wrap: 01:00 less
    // 02:00 is minus one hour. The additions and subtractions above stay within one day instead.
    EXPECT_EQ(call(time_sub_time, time_cell(3600000), time_cell(7200000)).value.i8, -3600000000LL);
    // Rounding 23:59:59.500 up gives 86400000 and does not wrap to 0, so get_hour can return 24.
    LMVar rounded = call(round_t1, time_cell(86399500));
    EXPECT_EQ(ms(rounded), 86400000);
    EXPECT_EQ(ms(call(get_hour, rounded)), 24);
    EXPECT_EQ(ms(call(trunc_t, time_cell(45296789), text_cell("HH"))), 43200000);
    EXPECT_EQ(ms(call(trunc_t, time_cell(45296000), text_cell("DD"))), 45296000);
    EXPECT_EQ(raised([] { call(trunc_t, time_cell(45296000), text_cell("MM")); }), 387);
    EXPECT_EQ(ms(call(trunc_t, time_cell(45296000), text_cell("mi"))), 45240000);
    // The half hour decides: 12:29:59.999 goes down to 12:00 and 12:30 goes up to 13:00.
    EXPECT_EQ(ms(call(round_t, time_cell(44999999), text_cell("H"))), 43200000);
    EXPECT_EQ(ms(call(round_t, time_cell(45000000), text_cell("H"))), 46800000);
    EXPECT_EQ(raised([] { call(round_t, time_cell(0), text_cell("X")); }), 387);
    // sec2time and make_time answer out-of-range input with NULL, while make_time2 below raises an
    // error.
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(sec2time, i4_cell(86400))));
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(sec2time, i4_cell(-1))));
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(make_time, i4_cell(23), i4_cell(59), i4_cell(60))));
    LMVar s0{}, s1{}, s2{};
    set_r8(&s0, 0), set_r8(&s1, 0.5), set_r8(&s2, 3.4567);
    // Hour 24 passes with zero minutes and seconds, giving 86400000, but half a second more is
    // refused. Seconds are cut to milliseconds: 3.4567 adds 3456.
    EXPECT_EQ(ms(call(make_time2, i4_cell(24), i4_cell(0), s0)), 86400000);
    EXPECT_EQ(raised([&] { call(make_time2, i4_cell(24), i4_cell(0), s1); }), ERR_DATA_LEN);
    EXPECT_EQ(ms(call(make_time2, i4_cell(1), i4_cell(2), s2)), 3723456);
    EXPECT_EQ(call(time_part, text_cell("millisecond"), time_cell(45296789)).value.r8, 56789.0);
    EXPECT_EQ(call(time_part, text_cell("epoch"), time_cell(3600000)).value.r8, 3600.0);
    EXPECT_EQ(raised([] { call(time_part, text_cell("day"), time_cell(0)); }), 729);
    // The day is dropped with rounding down, so an hour before the epoch is 23:00 of the day
    // before, 82800000.
    LMVar dt = i8_cell(-3600000000LL), r{};
    dt_to_time(&dt, -1, &r);
    EXPECT_EQ(r.value.i4, 82800000);
    dt = i8_cell(1714979289999999LL);
    dt_to_time(&dt, -1, &r);
    EXPECT_EQ(r.value.i4, 25689999);
}

TEST(Time, Formats) {
    LMVar v = time_cell(45296789);
    EXPECT_EQ(text(call(time2char2, v, text_cell("%H:%i"))), "12:34");
    // A date element makes the whole percent format NULL, whereas the other format family raises
    // 387. %% stands for a percent sign, so %%Y holds no date element.
    EXPECT_EQ(text(call(time2char2, v, text_cell("%Y %H"))), "NULL");
    EXPECT_EQ(text(call(time2char2, v, text_cell("%%Y"))), "%Y");
    EXPECT_EQ(text(call(time2char, v, text_cell("HH24:MI:SS.SSS AM"))), "12:34:56.789 PM");
    // Date elements have no date to print: refused, never looked up with month 0.
    for (const char* f : {"YYYY", "MM", "DDD", "J", "DAY", "D"})
        EXPECT_EQ(raised([&] { call(time2char, v, text_cell(f)); }), 387) << f;
    EXPECT_EQ(text(call(time2char1, v)), "12:34:56.789");
}

TEST(DatetimeZ, TextAndOutput) {
    int32_t saved = g_sys_timez;
    // This setting counts seconds while the zone inside a value counts minutes, 480 for the same
    // +08:00. Text without a zone takes this setting.
    g_sys_timez = 8 * 3600;
    // A value keeps the zone it was written with, and prints in it. A zero offset comes out as
    // -00:00.
    struct Case {
        const char* text;
        const char* want;  // TO_CHAR, or "E<err>"
    } cases[] = {
        {"2024-05-06 10:00:00 +08:00", "2024-05-06 10:00:00+08:00"},
        {"2024-05-06 10:00:00", "2024-05-06 10:00:00+08:00"},
        {"2024-05-06 02:00:00 +00:00", "2024-05-06 02:00:00-00:00"},
        {"date '2024-05-06 10:00:00'", "2024-05-06 10:00:00+08:00"},
        {"TIMESTAMP'2024-05-06 10:00:00'", "2024-05-06 10:00:00+08:00"},
        {"2024-05-06 10:00:00 -05:30", "2024-05-06 10:00:00-05:30"},
        {"Dated 2024", "E608"},
        {"timestamp '2024-05-06' x", "E608"},
        {"   ", "E608"},
        {"2024-05-06 10:00:00 +08:00 1234567890123456789012", "E607"},
    };
    int64_t first = 0;
    for (const Case& c : cases) {
        LMVar src = text_cell(c.text), r{};
        int err = raised([&] { str_to_dtz(&src, -1, &r); });
        if (c.want[0] == 'E') {
            EXPECT_EQ(err, atoi(c.want + 1)) << c.text;
            continue;
        }
        ASSERT_EQ(err, 0) << c.text;
        EXPECT_EQ(text(call(dtz2char1, r)), c.want) << c.text;
        int64_t inst;
        int16_t z;
        get_dtz(&r, &inst, &z);
        if (!first) first = inst;
        if (c.want[20] == '+') {
            EXPECT_EQ(inst, first) << c.text;
        }
        ReleaseVar(&r);
    }
    LMVar dt = i8_cell(1714989600000000LL), r{};  // 2024-05-06 10:00:00
    // A plain datetime is read as local time in the system zone: 10:00 is stored as 02:00 UTC with
    // zone 480.
    dt_to_dtz(&dt, -1, &r);
    int64_t inst;
    int16_t z;
    get_dtz(&r, &inst, &z);
    EXPECT_EQ(inst, first);
    EXPECT_EQ(z, 480);
    EXPECT_EQ(text(call(dtz2char, r, text_cell("HH:MI AM"))), "10:00 AM+08:00");
    EXPECT_EQ(text(call(dtz2char2, r, text_cell("%W %M %D"))), "Monday May 6th+08:00");
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(str2dtz_p2, text_cell("2024-05-06"), null_cell())));
    LMVar p2 = call(str2dtz_p2, text_cell("06/05/2024"), text_cell("DD/MM/YYYY"));
    EXPECT_EQ(text(call(dtz2char1, p2)), "2024-05-06 00:00:00+08:00");

    // A format whose expansion far exceeds the usual 48 bytes grows the result.
    LMVar big = call(dtz2char, r, text_cell("DAY DAY DAY DAY DAY DAY DAY J"));
    EXPECT_EQ(text(big), "星期一 星期一 星期一 星期一 星期一 星期一 星期一 2460437+08:00");

    dt_session_on();
    LMVar zero{};
    // Ten bytes follow the length: eight for the instant and two for the zone, 0x01E0 = 480, high
    // byte first.
    set_dtz(&zero, 0, 480);
    datetimez_output(&zero, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x0a\0\0\0\0\0\0\0\0\x01\xe0", 14));
    g_test_as_text = true;
    datetimez_output(&r, sess());
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x1d", 4) + "2024-05-06 10:00:00.000+08:00");
    dt_session_off();

    LMVar lit{};
    set_dtz(&lit, first + 500000, 480);
    XString out;
    char* cur = var_data(&lit);
    datetimez_modify(out, cur, 10);
    EXPECT_STREQ(out.tostr(), "'2024-05-06 10:00:00.500000+08:00'");

    // A local time in year 10000 cannot be printed.
    LMVar far{};
    set_dtz(&far, DT_PRINT_MAX, 60);
    EXPECT_EQ(raised([&] { call(dtz2char1, far); }), 608);
    g_sys_timez = saved;
}

TEST(DatetimeZ, CompareAndBinary) {
    LMVar a{}, b{};
    set_dtz(&a, 1000, 480);
    set_dtz(&b, 1000, 0);
    EXPECT_EQ(datetimez_cmp(var_data(&a), 10, var_data(&b), 10), 0);
    EXPECT_EQ(datetimez_cmp(nullptr, 0, var_data(&b), 10), -1);  // NULL sorts first here
    EXPECT_EQ(call(datetimez_e_cmp, a, b).value.u8, 1u);
    char st[11];
    datetimez_max_ini(st);
    datetimez_max(st, &a);
    // An equal instant does not replace the value held, so the first zone, 480, survives.
    datetimez_max(st, &b);
    LMVar r{};
    datetimez_max_result(st, &r);
    int64_t inst;
    int16_t z;
    get_dtz(&r, &inst, &z);
    EXPECT_EQ(z, 480);

    // The cast copies the bytes: reusing the source afterwards leaves the result intact.
    char bytes[10];
    int64_t v = 1714989600000000LL;
    int16_t zone = -300;
    memcpy(bytes, &v, 8), memcpy(bytes + 8, &zone, 2);
    LMVar bin{}, res{};
    SetData(&bin, bytes, 10);
    bin_to_dtz(&bin, -1, &res);
    EXPECT_NE(var_data(&res), var_data(&bin));
    memset(var_data(&bin), 0x55, 10);
    get_dtz(&res, &inst, &z);
    EXPECT_EQ(inst, v);
    EXPECT_EQ(z, -300);
    ReleaseVar(&bin);
    SetData(&bin, bytes, 9);
    EXPECT_EQ(raised([&] { bin_to_dtz(&bin, -1, &res); }), ERR_DATA_FORMAT);
    ReleaseVar(&bin);
    // Both halves are checked: the count against the stored range and the zone against its limits,
    // so 900 (+15:00) and -780 (-13:00) are refused.
    struct Bad {
        int64_t inst;
        int16_t zone;
    } bads[] = {{DT_STORE_MAX + 1, 0}, {INT64_MIN, 0}, {0, 900}, {0, -780}};
    for (const Bad& b2 : bads) {
        memcpy(bytes, &b2.inst, 8), memcpy(bytes + 8, &b2.zone, 2);
        SetData(&bin, bytes, 10);
        EXPECT_EQ(raised([&] { bin_to_dtz(&bin, -1, &res); }), ERR_DATA_LEN);
        EXPECT_EQ(raised([&] { datetimez_restore(bytes, &res, 10, nullptr); }), ERR_DATA_LEN);
        ReleaseVar(&bin);
    }
}

TEST(TimeZ, ParseNormaliseCompare) {
    int32_t saved = g_sys_timez;
    g_sys_timez = 8 * 3600;
    auto tz = [](const char* s, int frac = -1) {
        LMVar src = text_cell(s), r{};
        str_to_timez(&src, frac, &r);
        return r;
    };
    LMVar v = tz("10:30 +08:00");
    EXPECT_EQ(text(call(timez2char1, v)), "10:30:00+08:00");
    EXPECT_EQ(text(call(timez2char, v, text_cell("HH24:MI:SS"))), "10:30:00 +08:00");
    // get_hour reads the local hour, but the epoch part counts from UTC midnight: 10:30 less 8
    // hours is 02:30, 9000 seconds.
    EXPECT_EQ(call(timez_fn::get_hour, v).value.i4, 10);
    EXPECT_EQ(call(timez_fn::timetz_part, text_cell("epoch"), v).value.r8, 9000.0);
    for (const char* s : {"10:30", "time '10:30:00+08:00'", "10:30:00 +8"}) {
        LMVar w = tz(s);
        EXPECT_EQ(timez_cmp(var_data(&v), 6, var_data(&w), 6), 0) << s;
    }
    // 01:00+08:00 and 17:00-00:00 name the same instant of the day: stored
    // counts are brought into one day, so they are equal.
    LMVar early = tz("01:00 +08:00"), utc = tz("17:00 -00:00");
    EXPECT_EQ(early.value.i4, 61200000);
    EXPECT_EQ(call(timez_e_cmp, early, utc).value.u8, 1u);
    EXPECT_EQ(text(call(timez2char1, early)), "01:00:00+08:00");
    // Stored bytes may hold a count not yet brought into one day: -25200000 is minus seven hours,
    // and restore adds 24 hours. The zone is copied in right behind the four-byte count, as a
    // value is six bytes long.
    int32_t raw[2] = {-25200000, 0};
    int16_t z480 = 480;
    memcpy((char*)raw + 4, &z480, 2);
    LMVar restored{};
    timez_restore((char*)raw, &restored, 6, nullptr);
    EXPECT_EQ(restored.value.i4, 61200000);
    LMVar imported{};
    timez_import((char*)"01:00 +08:00", -1, 12, 0, &imported);
    EXPECT_EQ(imported.value.i4, 61200000);

    for (const char* s : {"24:00", "10:60", "10:30:60", "10", "10:30.5", "10:30 +15:00", "10:30 x"})
        EXPECT_EQ(raised([&] { tz(s); }), 608) << s;
    LMVar f6 = tz("10:30:00.123456 +00:00", 6), f2 = tz("10:30:00.123456 +00:00", 2);
    EXPECT_EQ(f6.value.i4, 37800123);
    EXPECT_EQ(f2.value.i4, 37800120);

    LMVar late = tz("23:00 -00:00"), early0 = tz("00:30 +00:00");
    EXPECT_EQ(text(call(timez2char1, call(timez_add_th, late, i4_cell(2)))), "01:00:00-00:00");
    EXPECT_EQ(text(call(timez2char1, call(timez_sub_tmi, early0, i4_cell(45)))), "23:45:00-00:00");
    EXPECT_EQ(text(call(timez2char1, call(timez_fn::trunc_t, tz("10:30:45 +00:00"), text_cell("MI")))), "10:30:00-00:00");
    EXPECT_EQ(raised([&] { call(timez_fn::trunc_t, v, text_cell("MM")); }), 387);
    // Truncation leaves the value as it is for the unknown unit X, while rounding refuses it.
    EXPECT_EQ(text(call(timez2char1, call(timez_fn::trunc_t, v, text_cell("X")))), "10:30:00+08:00");
    EXPECT_EQ(raised([&] { call(timez_fn::round_t, v, text_cell("X")); }), 387);
    EXPECT_EQ(text(call(timez2char2, v, text_cell("%Y"))), "NULL");
    EXPECT_EQ(text(call(timez2char2, v, text_cell("%H:%i"))), "10:30 +08:00");
    EXPECT_EQ(raised([&] { call(timez2char, v, text_cell("YYYY-MM-DD")); }), 387);

    dt_session_on();
    timez_output(&v, sess());
    // Length 6, then 9000000 as 0x00895440 and zone 480 as 0x01E0: the client gets the UTC count,
    // not the local time.
    EXPECT_EQ(take_sent(), std::string("\0\0\0\x06\x00\x89\x54\x40\x01\xe0", 10));
    dt_session_off();
    g_sys_timez = saved;
}


// MIN / MAX skip NULLs, order by the stored count and keep the zone of the
// value chosen; merging partial states keeps the better one.
TEST(TimeZ, MinMaxKeepTheChosenZone) {
    LMVar early{}, late{}, nul{};
    set_timez(&early, 1000, 480);
    set_timez(&late, 5000, -300);
    char lo[7], hi[7], part[7];
    timez_min_ini(lo);
    timez_max_ini(hi);
    timez_min_ini(part);
    LMVar r{};
    timez_min_result(lo, &r);
    EXPECT_TRUE(var_is_null(&r));
    // late comes before early, so the minimum has to replace its value while the maximum has to
    // keep it; nul must change neither.
    for (LMVar* v : {&late, &nul, &early}) timez_min(lo, v), timez_max(hi, v);
    timez_min(part, &late);
    // part holds only 5000/-300, so the merge has to take both count and zone from lo.
    timez_min_merge(part, lo);
    auto stored_zone = [](const LMVar& v) {
        int32_t st;
        int16_t z;
        memcpy(&st, var_data(&v), 4), memcpy(&z, var_data(&v) + 4, 2);
        return std::to_string(st) + "/" + std::to_string(z);
    };
    timez_min_result(part, &r);
    EXPECT_EQ(stored_zone(r), "1000/480");
    timez_max_result(hi, &r);
    EXPECT_EQ(stored_zone(r), "5000/-300");

    char tlo[5], tlo2[5], thi[5];
    time_min_ini(tlo);
    time_min_ini(tlo2);
    time_max_ini(thi);
    LMVar t7 = time_cell(7000), t3 = time_cell(3000), t9 = time_cell(9000);
    time_min(tlo, &t7), time_min(tlo2, &t3), time_min(tlo2, &t9);
    for (LMVar* c : {&t7, &t3, &t9}) time_max(thi, c);
    // The second state is the smaller here, 3000 against 7000, so the merge must replace what tlo
    // holds.
    time_min_merge(tlo, tlo2);
    time_min_result(tlo, &r);
    EXPECT_EQ(r.value.i4, 3000);
    time_max_result(thi, &r);
    EXPECT_EQ(r.value.i4, 9000);
}

}  // namespace
