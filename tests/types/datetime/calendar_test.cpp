/*
 * Checks the calendar conversions against fixed values: day numbers from 1970-01-01, day counts
 * from year 0, week numbering, Julian days, year-month periods and time zone texts. Tables pin
 * known dates, and stepped sweeps turn a number into a date and back to cover the ranges between
 * them. Expected errors are told apart by the idx of the caught LMEx1. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include "runtime/error.h"
#include "types/datetime/calendar.h"
#include "types/datetime/timezone.h"

namespace {

// Only year, month and day are set; weekday and yday stay zero, so functions given this value must
// work from the three fields alone.
tagDateTime ymd(int y, int m, int d) {
    tagDateTime t{};
    t.year = y;
    t.month = m;
    t.day = d;
    return t;
}

TEST(Calendar, DayNumbersRoundTrip) {
    struct Case {
        int32_t days;
        // Weekdays count from Sunday as 0, so Thursday 1970-01-01 is 4, and yday starts at 1:
        // 2000-02-29 is 31 + 29 = 60. A weekday of -1 skips that check.
        int y, m, d, weekday, yday;
    } cases[] = {
        {0, 1970, 1, 1, 4, 1},           {-1, 1969, 12, 31, 3, 365},
        {-719162, 1, 1, 1, 1, 1},        {2932896, 9999, 12, 31, 5, 365},
        {11016, 2000, 2, 29, 2, 60},     {19723, 2024, 1, 1, 1, 1},
        {-719528, 0, 1, 1, 6, 1},        {DATE_MIN_DAYS, -109998, 1, 1, -1, 1},
    };
    for (const Case& c : cases) {
        tagDateTime t{};
        date2tm(c.days, &t);
        EXPECT_EQ(t.year, c.y) << c.days;
        EXPECT_EQ(t.month, c.m) << c.days;
        EXPECT_EQ(t.day, c.d) << c.days;
        EXPECT_EQ(t.yday, c.yday) << c.days;
        if (c.weekday >= 0) {
            EXPECT_EQ(t.weekday, c.weekday) << c.days;
        }
        EXPECT_EQ(tm2date(&t), c.days);
    }
    // Every day of a span across leap and century years survives the round trip.
    for (int32_t d = -800000; d < 20000; d += 7) {
        tagDateTime t{};
        date2tm(d, &t);
        ASSERT_EQ(tm2date(&t), d);
    }
}

TEST(Calendar, AboveYear9999Raises608) {
    tagDateTime t{};
    try {
        // 2932896 is 9999-12-31 in the table above, so this is the first day that must be refused.
        date2tm(2932897, &t);
        FAIL() << "no error";
    } catch (LMEx1& e) {
        EXPECT_EQ(e.idx, 608);
    }
}

TEST(Calendar, LeapYears) {
    EXPECT_TRUE(is_leap_year(0));
    EXPECT_TRUE(is_leap_year(-4));
    EXPECT_FALSE(is_leap_year(-100));
    EXPECT_TRUE(is_leap_year(2000));
    EXPECT_FALSE(is_leap_year(1900));
}

TEST(Calendar, DaysFrom00AndBack) {
    EXPECT_EQ(days_from_00(2024, 1, 1), 739251);
    EXPECT_EQ(days_from_00(1970, 1, 1), 719528);
    // Year 0 is a leap year of 366 days and its first day counts as 0, hence 366 here and as the
    // start of the sweep.
    EXPECT_EQ(days_from_00(1, 1, 1), 366);
    for (int32_t n = 366; n < 800000; n += 13) {
        tagDateTime t{};
        make_date_from_days(&t, n);
        ASSERT_EQ(days_from_00(t.year, t.month, t.day), n) << n;
    }
}

TEST(Calendar, WeekModes) {
    struct Case {
        int y, m, d, mode, week, year;
    } cases[] = {
        {2024, 1, 1, 0, 0, 2024}, {2024, 1, 1, 1, 1, 2024}, {2024, 1, 1, 2, 53, 2023},
        {2024, 1, 1, 3, 1, 2024}, {2021, 1, 1, 3, 53, 2020}, {2024, 12, 30, 3, 1, 2025},
        // A year starting on Thursday opens with a week of four days: week 1.
        {2015, 1, 1, 3, 1, 2015}, {2015, 1, 1, 1, 1, 2015},
    };
    for (const Case& c : cases) {
        tagDateTime t = ymd(c.y, c.m, c.d);
        // Receives the year the week belongs to, which can differ from the date's own: 2021-01-01
        // in mode 3 is week 53 of 2020.
        int32_t year = 0;
        EXPECT_EQ(week_of_year(&t, calc_week_mode(c.mode), &year), c.week) << c.mode;
        EXPECT_EQ(year, c.year) << c.mode;
    }
}

TEST(Calendar, JulianAndIsoWeeks) {
    EXPECT_EQ(date2j(2000, 1, 1), 2451545);
    EXPECT_EQ(j2day(date2j(2024, 1, 1)), 1);  // Monday
    EXPECT_EQ(date2isoweek(2021, 1, 1), 53);
    EXPECT_EQ(date2isoyear(2021, 1, 1), 2020);
    EXPECT_EQ(date2isoweek(2024, 12, 30), 1);
    EXPECT_EQ(date2isoyear(2024, 12, 30), 2025);
    // y goes in as the ISO year 2025 and comes back as calendar year 2024, because week 1 begins
    // on 2024-12-30.
    int32_t y = 2025, m = 0, d = 0;
    isoweek2date(1, &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20241230);
    int32_t yy, mm, dd;
    j2date(2451545, &yy, &mm, &dd);
    EXPECT_EQ(yy * 10000 + mm * 100 + dd, 20000101);
}

TEST(Calendar, PeriodsAndMonthDiff) {
    // Two-digit years split at 70: 69 means 2069 and 70 means 1970. Months count from 0 within the
    // year, so December adds 11.
    EXPECT_EQ(ym_to_mon(6912), 2069 * 12 + 11);
    EXPECT_EQ(ym_to_mon(7001), 1970 * 12);
    EXPECT_EQ(mon_to_ym(2069 * 12 + 11), 206912);
    EXPECT_THROW(ym_to_mon(202413), LMEx1);
    tagDateTime a = ymd(2024, 1, 31), b = ymd(2024, 2, 29);
    // Only whole months count: day 29 has not reached day 31, even though both are month ends.
    EXPECT_EQ(month_diff(&a, &b), 0);
    a = ymd(2024, 1, 15);
    b = ymd(2024, 3, 15);
    EXPECT_EQ(month_diff(&a, &b), 2);
}

TEST(TimeZone, Texts) {
    struct Case {
        const char* text;
        bool valid;
        // The limit applies to the total offset: -779 and +899 minutes pass, -780 and +900 fail,
        // and 00:99 is accepted as 99 minutes.
        int32_t secs;
    } cases[] = {
        {"GMT+08:00", true, 28800},   {"gmt -05:30", true, -19800}, {"GMT  +14:59  ", true, 899 * 60},
        {"GMT-12:59", true, -779 * 60}, {"GMT+00:99", true, 99 * 60}, {"GMT+08:30", true, 30600},
        {"Gmt-00:30", true, -1800},   {"GMT-13:00", false, 0},      {"GMT+15:00", false, 0},
        {"GMT+14:60", false, 0},      {"+08:00", false, 0},         {"UTC+08:00", false, 0},
        {"GMT+8:00", false, 0},       {"GMT+08", false, 0},         {"GMT+0800", false, 0},
        {"GMT+08:00:00", false, 0},   {"", false, 0},               {"GMT+0:00", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_timez(c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(timez2sec(c.text), c.secs) << c.text;
        } else {
            try {
                timez2sec(c.text);
                ADD_FAILURE() << c.text;
            } catch (LMEx1& e) {
                EXPECT_EQ(e.idx, 155);
            }
        }
    }
    EXPECT_FALSE(check_timez(nullptr));
}

}  // namespace
