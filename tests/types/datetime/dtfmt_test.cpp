/*
 * Checks the datetime format engine in both directions, along with the settings that depend on it.
 * Parse cases go through run_parse, which calls str2tm and compares the result as one line of text
 * built by show. Print cases start from a value built by dt and go through print or pdate, which
 * reserve the room the engine reports before it writes. A refusal shows either as a false or -1
 * return or as a raised error code, and the tests keep the two apart. The compatibility mode is
 * shared state, so the test that changes it brackets its cases with session on and off.
 */
#include <cstring>
#include <string>

#include "tests/types/datetime/dt_test.h"
#include "runtime/config.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/timezone.h"

namespace {

// Puts the parts on one line so that one string comparison covers them. The time is seconds since
// midnight, five digits wide (10:20:30 is 10*3600 + 20*60 + 30 = 37230), and the zone is in
// minutes. The closing + separates a text that named a zone from one that did not, even where the
// zone is 0.
std::string show(const tagDateTime& t) {
    char b[96];
    snprintf(b, sizeof b, "%d-%02d-%02d %05d.%06d z%d%s", t.year, t.month, t.day, t.secs, t.usecs,
             t.zone, t.has_zone ? "+" : "");
    return b;
}

// "" expects failure.
struct ParseCase {
    const char* text;
    // Null selects the default format.
    const char* fmt;
    // Fraction digits to keep; the rest are cut, not rounded. From .123456789, 3 keeps .123, 0
    // keeps nothing and -1 keeps .123456.
    int frac;
    const char* want;
};

void run_parse(const ParseCase* cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const ParseCase& c = cases[i];
        // Zeroed for each case, so no field can carry over from the case before.
        tagDateTime t{};
        bool ok = str2tm(c.text, c.fmt, c.frac, &t);
        if (!*c.want)
            EXPECT_FALSE(ok) << c.text << " by " << (c.fmt ? c.fmt : "default") << " -> " << show(t);
        else {
            EXPECT_TRUE(ok) << c.text << " by " << (c.fmt ? c.fmt : "default");
            // After a failed parse the fields mean nothing, so they are compared only on success.
            if (ok) {
                EXPECT_EQ(show(t), c.want) << c.text;
            }
        }
    }
}

TEST(FormatTokens, LongestMatch) {
    struct Case {
        const char* fmt;
        // Slots left out of an initializer are 0, the code for the end of the format. A row with
        // eight codes has no such end, and the loop simply stops after the eighth.
        int codes[8];
    } cases[] = {
        {"DDDD", {TF_DDD, TF_D, 0}},
        {"MONDAY", {TF_MON, TF_DAY, 0}},
        {"HH12", {TF_HH, 0}},
        {"FF", {0}},
        {"yyyy-mm-dd hh24:mi:ss", {TF_YYYY, TF_LITERAL, TF_MM, TF_LITERAL, TF_DD, TF_LITERAL, TF_HH24, TF_LITERAL}},
        {"SSSSSSSSS", {TF_SSSSSSSS, 0}},  // the ninth S starts no element of its own
        {"--------------------------------YYYY", {0}},  // a 32-byte literal ends the format
    };
    for (const Case& c : cases) {
        // next_tfmt moves p past the element it returns, so repeated calls walk through the
        // format.
        const char* p = c.fmt;
        char lit[32];
        for (int k = 0; k < 8; k++) {
            int code = next_tfmt(p, lit);
            EXPECT_EQ(code, c.codes[k]) << c.fmt << " element " << k;
            // Stops at the end that was expected or the end that was reached, whichever comes
            // first; a difference between them has already been reported.
            if (!c.codes[k] || !code) break;
        }
    }
}

TEST(FormatParse, DefaultMode) {
    // Short years are completed from the current local year, so their expected texts are computed
    // and not fixed. With 2025, YY 99 gives 2000 + 99 = 2099 and YYY 999 gives 2000 + 999 = 2999.
    // The strings must outlive the table, which keeps pointers into them.
    int32_t y = dt_local_year();
    std::string y99 = std::to_string(y / 1000 * 1000 + 99) + "-01-01 00000.000000 z0";
    std::string y999 = std::to_string(y / 100 * 100 + 999) + "-01-01 00000.000000 z0";
    std::string y24 = std::to_string(y / 1000 * 1000 + 24) + "-05-06 00000.000000 z0";
    std::string y024 = std::to_string(y / 100 * 100 + 24) + "-01-01 00000.000000 z0";
    // A date is required and leftover text is refused. Zones turn into signed minutes: -03:30 is
    // -(3*60 + 30) = -210. Year 0 stands for 1 BC, so 2024 BC is stored as 1 - 2024 = -2023. Day
    // 060 is 29 February in a leap year (31 + 29) and 1 March otherwise. A two-digit YY also takes
    // a lone four-digit year, but not one followed by more elements.
    const ParseCase cases[] = {
        {"2024-02-29 10:20:30", "YYYY-MM-DD HH24:MI:SS", 6, "2024-02-29 37230.000000 z0"},
        {"2023-02-29", "YYYY-MM-DD", 6, ""},
        {"1900-02-29", "YYYY-MM-DD", 6, ""},
        {"2000-02-29", "YYYY-MM-DD", 6, "2000-02-29 00000.000000 z0"},
        {"2024-01-01", nullptr, 6, "2024-01-01 00000.000000 z0"},
        {"2024", nullptr, 6, "2024-01-01 00000.000000 z0"},
        {"  2024-01-01", nullptr, 6, "2024-01-01 00000.000000 z0"},
        {"2024-01-01 10:00:00", "YYYY-MM-DD", 6, ""},
        {"12:30:00", "HH24:MI:SS", 6, ""},
        {"2024-01-01 10:20:30.5", nullptr, 3, "2024-01-01 37230.500000 z0"},
        {"2024-01-01 10:20:30.123456789", nullptr, 3, "2024-01-01 37230.123000 z0"},
        {"2024-01-01 10:20:30.123456789", nullptr, 0, "2024-01-01 37230.000000 z0"},
        {"2024-01-01 10:20:30.123456789", nullptr, -1, "2024-01-01 37230.123456 z0"},
        {"2024-01-01 10:00:00 +08:00", nullptr, 6, "2024-01-01 36000.000000 z480+"},
        {"2024-01-01 10:00:00 -03:30", nullptr, 6, "2024-01-01 36000.000000 z-210+"},
        {"2024-01-01 10:00:00 +15:00", nullptr, 6, ""},
        {"2024-01-01 10:00:00 +0800", nullptr, 6, ""},
        {"2024-01-01 BC", "YYYY-MM-DD", 6, "-2023-01-01 00000.000000 z0"},
        {"0001-01-01 BC", "YYYY-MM-DD", 6, ""},
        {"2024-01-01 ad", "YYYY-MM-DD", 6, "2024-01-01 00000.000000 z0"},
        {"2024-01-01 bc", nullptr, 6, "-2023-01-01 00000.000000 z0"},  // era where the hour starts
        {"24-05-06", "YY-MM-DD", 6, y24.c_str()},
        {"2024", "YY", 6, "2024-01-01 00000.000000 z0"},
        {"99", "YY", 6, y99.c_str()},
        {"2024-05-06", "YY-MM-DD", 6, ""},
        {"024", "YYY", 6, y024.c_str()},
        {"999", "YYY", 6, y999.c_str()},
        {"2024-060", "YYYY-DDD", 6, "2024-02-29 00000.000000 z0"},
        {"2023-060", "YYYY-DDD", 6, "2023-03-01 00000.000000 z0"},
        {"2023-366", "YYYY-DDD", 6, ""},
        {"2024-01-01 10:30", "YYYY-MM-DD HH12:MI", 6, ""},
        {"2024-01-01 10:00 PM", "YYYY-MM-DD HH:MI AM", 6, ""},
        {"2024-13-01", nullptr, 6, ""},
        {"2024-01-01 24:00:00", nullptr, 6, ""},
        {"2024-01-01 23:60:00", nullptr, 6, ""},
        {"2024/01/02", "YYYY-MM-DD", 6, ""},
        {"-9998-01-01", nullptr, 6, ""},
        {"9999-12-31 23:59:59.999999", nullptr, 6, "9999-12-31 86399.999999 z0"},
        {"", nullptr, 6, ""},
        {"   ", nullptr, 6, ""},
    };
    run_parse(cases, sizeof cases / sizeof cases[0]);
}

TEST(FormatParse, MysqlModeIsLenient) {
    dt_session_on();
    // In this mode a slash may stand for a dash, numbers may have extra leading zeros, and T may
    // separate date and time; the default mode refuses 2024/01/02 with the same format.
    g_test_compat = DT_COMPAT_MYSQL;
    const ParseCase cases[] = {
        {"2024/01/02", "YYYY-MM-DD", 6, "2024-01-02 00000.000000 z0"},
        {"2024-001-002", "YYYY-MM-DD", 6, "2024-01-02 00000.000000 z0"},
        {"20240102", "YYYYMMDD", 6, "2024-01-02 00000.000000 z0"},
        {"2024-01-02T10:11:12", nullptr, 6, "2024-01-02 36672.000000 z0"},
        {"2024-01-02", nullptr, 6, "2024-01-02 00000.000000 z0"},
        {"2024-01-02 ", nullptr, 6, "2024-01-02 00000.000000 z0"},
    };
    run_parse(cases, sizeof cases / sizeof cases[0]);
    // The cases use EXPECT checks, which do not leave the test early, so a mismatch still reaches
    // this call.
    dt_session_off();
}

TEST(FormatParse, Str2dateRaises608) {
    // The result is a day count from 1970-01-01: 19723 days up to 2024-01-01, 121 more up to 1
    // May, and 5 more. Unlike str2tm, a bad text raises an error here.
    EXPECT_EQ(str2date("2024-05-06", "YYYY-MM-DD", 6), 19849);
    EXPECT_EQ(raised([] { str2date("2024-13-01", "YYYY-MM-DD", 6); }), 608);
}

// Fields that are not passed, such as yday and the zone, stay 0. The weekday is not derived from
// the date: a caller whose format prints it must pass it, with Sunday as 0.
tagDateTime dt(int y, int mo, int d, int h, int mi, int s, int us, int wd = 0) {
    tagDateTime t{};
    t.year = y;
    t.month = mo;
    t.day = d;
    t.secs = h * 3600 + mi * 60 + s;
    t.usecs = us;
    t.weekday = wd;
    return t;
}

std::string print(const tagDateTime& t, const char* fmt) {
    // The filler is not zero, so a missing terminator would show up as trailing 0x7f bytes and
    // fail the comparison.
    std::string buf(tm2str_room(fmt), '\x7f');
    tm2str(&t, buf.data(), fmt);
    return buf.c_str();
}

std::string pdate(const tagDateTime& t, const char* fmt) {
    // Same scheme as print, with the status checked as well, since format_date reports failure
    // through its return value.
    std::string buf(format_date_room(fmt), '\x7f');
    EXPECT_EQ(format_date(&t, buf.data(), fmt), 0) << fmt;
    return buf.c_str();
}

TEST(FormatPrint, Elements) {
    // The 1234 microseconds show how S runs work: digits beyond the first two are fraction digits,
    // cut and not rounded, so SSS gives 09.0 and SSSSSSSS gives 09.001234. AM or PM in a format
    // prints the half the hour really falls in. Year -99 prints as 1 + 99 = 100 with BC at the
    // end. DDD must come from the date, because dt leaves yday at 0.
    tagDateTime t = dt(2024, 3, 5, 13, 7, 9, 1234, 2);
    struct Case {
        tagDateTime tm;
        const char* fmt;
        const char* want;
    } cases[] = {
        {t, "YYYY-MM-DD HH24:MI:SS", "2024-03-05 13:07:09"},
        {t, "HH:MI:SS AM", "01:07:09 PM"},
        {t, "SS.SSS", "09.001"},
        {t, "SSSSSSSS", "09.001234"},
        {t, "SS.SS", "09.00"},
        {t, "SSS.SS", "09.0."},  // seconds already carry a fraction: the second element prints nothing
        {t, "yyyy-mm-dd hh24:mi:sssss", "2024-03-05 13:07:09.001"},
        {dt(2024, 1, 1, 12, 0, 0, 0), "HH AM", "12 PM"},
        {dt(2024, 1, 1, 0, 0, 0, 0), "HH PM", "12 AM"},
        {dt(2024, 1, 1, 11, 0, 0, 0), "HH AM", "11 AM"},
        {dt(2024, 1, 1, 23, 0, 0, 0), "HH AM", "11 PM"},
        {dt(0, 3, 5, 0, 0, 0, 0), "YYYY-MM-DD", "0001-03-05 BC"},
        {dt(-99, 3, 5, 0, 0, 0, 0), "YY", "00 BC"},
        {dt(-99, 3, 5, 0, 0, 0, 0), "YYY", "100 BC"},
        {dt(2024, 12, 31, 0, 0, 0, 0), "DDD", "366"},
        {dt(2000, 1, 1, 0, 0, 0, 0), "J", "2451545"},
        {dt(2024, 3, 3, 0, 0, 0, 0, 0), "D", "1"},
        {dt(2024, 3, 5, 0, 0, 0, 0, 2), "DAY", "星期二"},
        {t, "HH12", "01"},
        {t, "YYYY\"x\"", "2024\""},  // a quote is a literal; x starts no element
    };
    for (const Case& c : cases) EXPECT_EQ(print(c.tm, c.fmt), c.want) << c.fmt;
}

TEST(FormatPrint, RefusedElementsRaise387) {
    tagDateTime t = dt(2024, 3, 5, 13, 7, 9, 0, 2);
    // These names are recognised and then refused, even after an element that could be printed, as
    // in YYYY MONTH.
    for (const char* f : {"MON", "DY", "YYYY MONTH", "AD", "BC"})
        EXPECT_EQ(raised([&] { print(t, f); }), 387) << f;
    // A time of day has no date: date elements are refused, time elements print.
    std::string buf(tm2str_room("DD"), 0);
    // The value does hold a full date, so the refusal comes from calling time2str and not from
    // empty fields.
    for (const char* f : {"YYYY", "MM", "DD", "DDD", "D", "DAY", "J"})
        EXPECT_EQ(raised([&] { time2str(&t, buf.data(), f); }), 387) << f;
    time2str(&t, buf.data(), "HH24:MI:SS");
    EXPECT_STREQ(buf.c_str(), "13:07:09");
}

TEST(FormatPrint, LongExpansionsFitTheirRoom) {
    // A 31-byte format of day names and Julian days expands far beyond its
    // own length; the output stays within the room the callers reserve.
    const char* fmt = "DAYDAYDAYDAYDAYDAYDAYDAYDAYDAYJ";
    tagDateTime t = dt(-109998, 1, 1, 0, 0, 0, 0, 3);
    // Sixteen extra bytes behind the room act as a guard zone.
    uint32_t room = tm2str_room(fmt);
    std::string buf(room + 16, '\x7f');
    tm2str(&t, buf.data(), fmt);
    // Strictly less, because the terminator must fit inside the room too. The next check reads the
    // first guard byte, which a longer write would have changed.
    EXPECT_LT(strlen(buf.c_str()), room);
    EXPECT_EQ((unsigned char)buf[room], 0x7f);
    const char* pf = "%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%W%M%X";
    // Wednesday and September are the longest English day and month names, nine letters each.
    // Fifteen pairs make 15 * 18 = 270 characters, and %X adds a four-digit year.
    tagDateTime u = dt(2024, 9, 4, 0, 0, 0, 0, 3);
    room = format_date_room(pf);
    std::string pb(room + 16, '\x7f');
    format_date(&u, pb.data(), pf);
    EXPECT_EQ(strlen(pb.c_str()), 15 * 18 + 4u);
    EXPECT_LT(strlen(pb.c_str()), room);
}

TEST(FormatPrint, PercentSpecifiers) {
    tagDateTime t = dt(2024, 1, 2, 3, 4, 5, 60, 2);
    // dt leaves yday at 0, so it is set here to agree with 2 January.
    t.yday = 2;
    struct Case {
        tagDateTime tm;
        const char* fmt;
        const char* want;
    } cases[] = {
        {t, "%D %M %Y, %W %r", "2nd January 2024, Tuesday 03:04:05 AM"},
        {t, "%j", "002"},
        {t, "%a %b %c %d %e %f %H %h %I %i %k %l %m %p %S %s %T %w %y %%",
         "Tue Jan 1 02 2 000060 03 03 03 04 3 3 01 AM 05 05 03:04:05 2 24 %"},
        {dt(2024, 12, 30, 0, 0, 0, 0, 1), "%x-%v", "2025-01"},
        {dt(2024, 1, 1, 0, 0, 0, 0, 1), "%U %u %V %v %X", "00 01 53 01 2023"},
        {dt(2024, 1, 1, 0, 30, 0, 0, 1), "%h %l %p %r", "12 12 AM 12:30:00 AM"},
        {dt(2024, 1, 1, 12, 30, 0, 0, 1), "%h %p %r", "12 PM 12:30:00 PM"},
        {dt(2024, 1, 1, 13, 0, 0, 0, 1), "%h %p", "01 PM"},
        {dt(2024, 1, 1, 0, 0, 0, 0, 1), "%1st %D%", "1st 1st"},
        {t, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pdate(c.tm, c.fmt), c.want) << c.fmt;
    tagDateTime bad = t;
    bad.month = 0;
    std::string buf(format_date_room("%M"), 0);
    // Month 0 has no name but still prints as a number, so the same value fails with %M and passes
    // with %m.
    EXPECT_EQ(format_date(&bad, buf.data(), "%M"), -1);
    EXPECT_EQ(format_date(&bad, buf.data(), "%m"), 0);
    // Restores the valid month, so the next failure can only come from the weekday, whose range is
    // 0 to 6.
    bad = t;
    bad.weekday = 7;
    EXPECT_EQ(format_date(&bad, buf.data(), "%W"), -1);
}

TEST(FormatPrint, CheckFormat) {
    // There are three outcomes: true for a usable format, false for an empty, null or unrecognised
    // one, and error 387 when an element is known but refused.
    EXPECT_TRUE(check_dt_fmt("YYYY-MM-DD HH24:MI:SS"));
    EXPECT_TRUE(check_dt_fmt("YYYYMMDDHH24MISS"));
    EXPECT_FALSE(check_dt_fmt(""));
    EXPECT_FALSE(check_dt_fmt(nullptr));
    EXPECT_FALSE(check_dt_fmt("FF"));
    EXPECT_EQ(raised([] { check_dt_fmt("YYYY-MON-DD"); }), 387);
}

// The configuration check of def_timefmt and def_timezone reaches the format
// engine and the zone check.
TEST(FormatPrint, SettingsAreChecked) {
    GlobalVar* fmt = find_global_var("def_timefmt");
    // Stops the test here, since the checks below need the variable.
    ASSERT_NE(fmt, nullptr);
    EXPECT_TRUE(check_sval(fmt, "YYYYMMDDHH24MISS"));
    EXPECT_FALSE(check_sval(fmt, "FF"));
    EXPECT_EQ(raised([&] { check_sval(fmt, "DD-MON-YYYY"); }), 387);
    // The server links the zone checks through the configuration's boot
    // unit; this test binary links them by using them.
    ASSERT_FALSE(check_timez("UTC+08:00"));
    GlobalVar* zone = find_global_var("def_timezone");
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(check_sval(zone, "GMT-05:30"));
    // Returns false instead of raising, unlike a refused format element.
    EXPECT_FALSE(check_sval(zone, "UTC+08:00"));
}

TEST(FormatPrint, GetFormat) {
    struct Case {
        // 0 asks for a date format, 1 for date and time, 2 for time; 3 gives NULL.
        int kind;
        // Matched without regard to case but in full: usa and USA both work, IS does not stand for
        // ISO.
        const char* name;
        const char* want;  // null: NULL
    } cases[] = {
        {0, "usa", "%m.%d.%Y"}, {2, "iso", "%H:%i:%s"}, {1, "Internal", "%Y%m%d%H%i%s"},
        {2, "USA", "%h:%i:%s %p"}, {3, "ISO", nullptr}, {0, "XYZ", nullptr}, {0, "IS", nullptr},
    };
    for (const Case& c : cases) {
        LMVar args[2] = {i4_cell(c.kind), text_cell(c.name)}, r{};
        SysFuncArgs fa{2, nullptr, args};
        get_format(&fa, &r);
        // A NULL has no text to compare, so it is handled apart. The text is taken by its length
        // and copied before the value is released.
        if (!c.want) EXPECT_TRUE(var_is_null(&r)) << c.name;
        else EXPECT_EQ(std::string(var_data(&r), r.len), c.want) << c.name;
        ReleaseVar(&r);
    }
}

}  // namespace
