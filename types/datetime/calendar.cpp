// Calendar routines. Several follow published algorithms exactly: their
// integer truncation decides week numbers and month differences, so the
// arithmetic is kept as written rather than "simplified".
#include "types/datetime/calendar.h"

#include <cstdio>

#include "runtime/error.h"

// Converts between calendar dates and three day counts, and derives week numbers and month
// differences from them. The counts have different origins and must not be mixed: 1970-01-01 is 0
// for tm2date and days2tm, 719528 for days_from_00 and make_date_from_days, and 2440588, its
// Julian day number, for date2j and j2date. The weeks chosen by mode flags are computed on the
// second count, the ISO weeks on the third. Nothing is kept between calls except constant tables,
// which are indexed by month without a check, so a month passed in must already be 1 to 12.
const int32_t mtod[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
// Entry 0 is padding so that these two tables are indexed by the month 1..12 itself, whereas mtod
// is indexed by month - 1 and holds the days before that month.
const int32_t month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int32_t month_days_rn[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// (month, day) of each zero-based day of a common and of a leap year, so that
// breaking a day number down needs no search over the months.
struct Day2Md {
    int32_t md[2][366][2];
    constexpr Day2Md() : md{} {
        for (int leap = 0; leap < 2; leap++) {
            int doy = 0;
            for (int m = 1; m <= 12; m++) {
                int len = (leap ? month_days_rn : month_days)[m];
                for (int d = 1; d <= len; d++, doy++) {
                    md[leap][doy][0] = m;
                    md[leap][doy][1] = d;
                }
            }
        }
    }
};
// Built at compile time, so there is no initialisation order to consider. In the common-year half,
// entry 365 stays 0/0, so days2tm must carry into the next year before it looks a day up.
constexpr Day2Md day2md_tab;

// Days from the start of shifted year 0 (year -110000) to 1970-01-01; the
// shift keeps every intermediate value positive over the whole range.
constexpr int64_t SHIFT_YEARS = 110000;
constexpr int64_t EPOCH_OFFSET = 40896202;

// Days before 1 January of shifted year y. The leap terms use y - 1 because a year's own leap day
// comes after its start: for 1970, y is 111970 and the sum is 40869050 + 27992 - 1119 + 279 =
// 40896202, which is EPOCH_OFFSET.
inline int64_t shifted_year_start(int64_t y) {
    return 365 * y + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400;
}

}  // namespace

int32_t tm2date(const tagDateTime* tm) {
    int64_t y = tm->year + SHIFT_YEARS;
    // A day past the end of its month is not rejected but simply counts on: 31 February 2024 gives
    // the number of 2 March. Callers in date_funcs.cpp rely on this.
    int64_t doy = tm->day - 1 + mtod[is_leap_year(tm->year) ? 1 : 0][tm->month - 1];
    return (int32_t)(shifted_year_start(y) + doy - EPOCH_OFFSET);
}

void days2tm(int32_t days, tagDateTime* out) {
    // Below -110000-01-01 the estimate below would index the day tables with
    // a negative day of the year.
    if ((int64_t)days < -EPOCH_OFFSET) {
        char text[32];
        snprintf(text, sizeof text, "%d", days);
        lm_raise(3, 608, text);
    }
    // The constant is EPOCH_OFFSET less 10, which biases the estimate towards the earlier year, so
    // that only a carry forward is needed. For day 0 the estimate is shifted year 111969 with doy
    // 365; 1969 is a common year, so the first branch carries to 1970 with doy 0.
    int64_t n = (int64_t)days + 40896192;
    int64_t r = n % 146097;
    int64_t r1 = r % 36524;
    int64_t r2 = r1 % 1461;
    int64_t y = 400 * (n / 146097) + 100 * (r / 36524) + 4 * (r1 / 1461) + r2 / 365;
    int64_t doy = (int64_t)days + EPOCH_OFFSET - shifted_year_start(y);
    // The estimate can be one year short at the end of a year.
    bool leap = is_leap_year((int32_t)(y - SHIFT_YEARS));
    if (doy > 364 && !leap) {
        y++;
        doy -= 365;
    } else if (doy > 364 && leap && doy != 365) {
        // In a leap year, doy 365 is 31 December and stays; only a larger value moves into the
        // next year.
        y++;
        doy -= 366;
    }
    int32_t year = (int32_t)(y - SHIFT_YEARS);
    leap = is_leap_year(year);
    out->year = year;
    out->month = day2md_tab.md[leap][doy][0];
    out->day = day2md_tab.md[leap][doy][1];
    out->yday = (int32_t)doy + 1;
    // Day 0 gives 40896202 % 7 = 4, a Thursday. The zone fields of out are not written here, so a
    // caller that needs them must set them first.
    out->weekday = (int32_t)(((int64_t)days + EPOCH_OFFSET) % 7);
    out->secs = 0;
    out->usecs = 0;
}

void date2tm(int32_t days, tagDateTime* out) {
    days2tm(days, out);
    if (out->year > 9999) {
        char text[32];
        snprintf(text, sizeof text, "%5d-%02d-%02d", out->year, out->month, out->day);
        lm_raise(3, 608, text);
    }
}

int32_t days_from_00(int32_t y, int32_t m, int32_t d) {
    // Treats each month as 31 days and then corrects. From March on, (4 * m + 23) / 10 removes the
    // excess: for March 62 - 3 = 59 days. In January and February the year is lowered instead, so
    // that its own leap day is not counted yet. 1970-01-01 gives 719051 + 492 - 15 = 719528.
    int64_t s = 365LL * y + 31LL * (m - 1) + d;
    if (m > 2)
        s -= (4 * m + 23) / 10;
    else
        y--;
    s += y / 4 - ((y / 100) * 3 + 3) / 4;
    return (int32_t)s;
}

void make_date_from_days(tagDateTime* out, int32_t n) {
    // The average year length gives an estimate that may be low, which the loop below makes up
    // for. For n = 719528 it yields 1969 and r = 366, more than that year's 365 days, so the
    // result becomes day 1 of 1970.
    int32_t year = (int32_t)((int64_t)n * 100 / 36525);
    int32_t r = n - 365 * year - (year - 1) / 4 + (((year - 1) / 100 + 1) * 3) / 4;
    int32_t ylen;
    while (r > (ylen = days_of_year(year))) {
        r -= ylen;
        year++;
    }
    // r is the 1-based day of the year.
    const int32_t* md = is_leap_year(year) ? month_days_rn : month_days;
    int32_t m = 1;
    while (m < 12 && r > md[m]) {
        r -= md[m];
        m++;
    }
    out->year = year;
    out->month = m;
    out->day = r;
}

// Takes a days_from_00 number and returns 0 for the first day of the week. 719528 gives 3 with
// Monday first and 4 with Sunday first, both meaning Thursday.
int32_t week_day(int32_t daynr, bool sunday_first) {
    return (int32_t)(((int64_t)daynr + 5 + (sunday_first ? 1 : 0)) % 7);
}

int32_t calc_week_mode(int32_t mode) {
    int32_t flags = mode & 7;
    // For Sunday-first modes the meaning of the first-weekday bit is inverted: mode 0 becomes
    // flags 4, while mode 3 stays 3.
    if (!(flags & WEEK_MONDAY_FIRST)) flags ^= WEEK_FIRST_WEEKDAY;
    return flags;
}

int32_t week_of_year(const tagDateTime* tm, int32_t flags, int32_t* out_year) {
    int32_t d = days_from_00(tm->year, tm->month, tm->day);
    int32_t f = days_from_00(tm->year, 1, 1);
    bool monday_first = flags & WEEK_MONDAY_FIRST;
    bool week_year = flags & WEEK_YEAR;
    bool first_weekday = flags & WEEK_FIRST_WEEKDAY;
    int32_t w = week_day(f, !monday_first);
    *out_year = tm->year;
    // Whether a year whose 1 January has weekday position wd begins before its week 1. Either week
    // 1 must start on the first day of a week, or it needs at least four days in the new year,
    // which positions 4 to 6 do not leave.
    auto late = [&](int32_t wd) { return first_weekday ? wd != 0 : wd >= 4; };

    if (tm->month == 1 && tm->day <= 7 - w) {
        if (!week_year && late(w)) return 0;
        // The date lies in the week of 1 January, so it is counted from the previous year, and the
        // check below may bring it back as week 1. 371 is 53 weeks and keeps the remainder
        // positive. 2021-01-01 with flags 3 has w = 4; counted from 2020, w becomes 2 and n = 368,
        // giving week 53 of 2020.
        week_year = true;
        (*out_year)--;
        int32_t len = days_of_year(*out_year);
        f -= len;
        w = (w + 371 - len) % 7;
    }
    int32_t n = late(w) ? d - (f + 7 - w) : d - (f - w);
    // From 52 full weeks on, the date may already lie in week 1 of the following year, which w2,
    // the weekday of that year's 1 January, decides.
    if (week_year && n >= 364) {
        int32_t w2 = (w + days_of_year(*out_year)) % 7;
        if ((!first_weekday && w2 < 4) || (first_weekday && w2 == 0)) {
            (*out_year)++;
            return 1;
        }
    }
    return n / 7 + 1;
}

int32_t date2j(int32_t y, int32_t m, int32_t d) {
    int64_t yy = y, mm = m;
    // January and February count as months 13 and 14 of the preceding year, which puts the leap
    // day at the end of the counted year.
    if (mm > 2) {
        mm += 1;
        yy += 4800;
    } else {
        mm += 13;
        yy += 4799;
    }
    int64_t j = 365 * yy - 32167 + yy / 4 - yy / 100 + yy / 400 + 7834 * mm / 256 + d;
    return (int32_t)j;
}

// Weekday of a Julian day number, 0 for Sunday; 2440588 gives 4.
int32_t j2day(int32_t j) {
    int32_t r = (j + 1) % 7;
    return r < 0 ? r + 7 : r;
}

// The published inverse of date2j.
void j2date(int32_t jd, int32_t* year, int32_t* month, int32_t* day) {
    uint32_t julian = (uint32_t)jd + 32044;
    // Splits off whole 400-year cycles of 146097 days; extra / 146097 is then the century within
    // the cycle. Adding back the leap days those centuries lack lets the following steps use plain
    // four-year cycles of 1461 days.
    uint32_t quad = julian / 146097;
    uint32_t extra = (julian - quad * 146097) * 4 + 3;
    julian += 60 + quad * 3 + extra / 146097;
    quad = julian / 1461;
    julian -= quad * 1461;
    int32_t y = (int32_t)(julian * 4 / 1461);
    julian = ((y != 0) ? ((julian + 305) % 365) : ((julian + 306) % 366)) + 123;
    y += (int32_t)(quad * 4);
    *year = y - 4800;
    quad = julian * 2141 / 65536;
    *day = (int32_t)(julian - 7834 * quad / 256);
    *month = (int32_t)((quad + 10) % 12 + 1);
}

namespace {
inline int32_t mod7(int32_t v) {
    int32_t r = v % 7;
    return r < 0 ? r + 7 : r;
}
}  // namespace

namespace {
// The ISO week of a date, and in *iso_year the year that week belongs to.
int32_t iso_week(int32_t y, int32_t m, int32_t d, int32_t* iso_year) {
    int32_t dayn = date2j(y, m, d);
    int32_t day4 = date2j(y, 1, 4);
    // A Julian day number modulo 7 is 0 on Monday, so day4 - day0 is the Monday of the week
    // holding 4 January, which is ISO week 1.
    int32_t day0 = mod7(day4);
    if (dayn < day4 - day0) {
        y--;
        day4 = date2j(y, 1, 4);
        day0 = mod7(day4);
    }
    int32_t w = (dayn - (day4 - day0)) / 7 + 1;
    // Only week 52 or 53 can turn out to be week 1 of the next year. 2018-12-31 first comes out as
    // week 53 of 2018, but the Monday of week 1 of 2019 is that same day, so the result is week 1
    // of 2019.
    if (w >= 52) {
        day4 = date2j(y + 1, 1, 4);
        day0 = mod7(day4);
        if (dayn >= day4 - day0) {
            w = (dayn - (day4 - day0)) / 7 + 1;
            y++;
        }
    }
    *iso_year = y;
    return w;
}
}  // namespace

int32_t date2isoweek(int32_t y, int32_t m, int32_t d) {
    int32_t iso_year;
    return iso_week(y, m, d, &iso_year);
}

int32_t date2isoyear(int32_t y, int32_t m, int32_t d) {
    int32_t iso_year;
    iso_week(y, m, d, &iso_year);
    return iso_year;
}

// Gives the Monday of an ISO week. *year is both the ISO year going in and the calendar year
// coming out, and the two can differ: week 1 of 2019 yields 2018-12-31.
void isoweek2date(int32_t week, int32_t* year, int32_t* month, int32_t* day) {
    int32_t day4 = date2j(*year, 1, 4);
    int32_t day0 = mod7(day4);
    j2date((week - 1) * 7 + day4 - day0, year, month, day);
}

namespace {
inline int32_t two_digit_year(int32_t y) {
    if (y < 70) return y + 2000;
    if (y < 100) return y + 1900;
    return y;
}
}  // namespace

// Turns a YYYYMM or YYMM period into a month count: 202403 gives 2024 * 12 + 2 = 24290. A negative
// period raises 578 too, as its remainder is below 1.
int32_t ym_to_mon(int32_t period) {
    int32_t mon = period % 100;
    if (mon < 1 || mon > 12) lm_raise(3, 578);
    return two_digit_year(period / 100) * 12 + mon - 1;
}

int32_t mon_to_ym(int32_t months) {
    return two_digit_year(months / 12) * 100 + months % 12 + 1;
}

int32_t month_diff(const tagDateTime* a, const tagDateTime* b) {
    // Days of both dates are measured against the length of b's month, and the difference b - a is
    // truncated towards zero. From 2023-01-31 to 2023-02-28 it is 3 - (1 + 1 + 3/28), about 0.89,
    // hence 0 months.
    double len = (is_leap_year(b->year) ? month_days_rn : month_days)[b->month];
    double v = (b->month + 12.0 * b->year + b->day / len) - (a->month + 12.0 * a->year + a->day / len);
    return (int32_t)v;
}
