// Functions and operators over DATETIME.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_funcs.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/units.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric.h"

namespace dt_fn {

namespace {
// Reads the first argument as a DATETIME without a null test of its own, so callers run
// DT_NULL_ARGS first.
inline int64_t v0(SysFuncArgs* a) { return a->args[0].value.i8; }

tagDateTime tm_of(int64_t v) {
    tagDateTime tm{};
    dt2tm(v, &tm);
    return tm;
}
// Seconds of the day and microseconds as floor remainders.
inline int64_t day_rest(int64_t v) { return floor_mod(v, USECS_PER_DAY); }

// Interval results: ERR_DATA_LEN below -99998-01-01, error 380 above what
// prints.
int64_t add_checked(int64_t v, int64_t delta_units, int64_t unit) {
    // The sum is formed in 128 bits so that the limits are tested on the true value: 2147483647
    // days is about 1.9e20 microseconds, far beyond int64_t.
    __int128 x = (__int128)v + (__int128)delta_units * unit;
    if (x > DT_PRINT_MAX) lm_raise(3, 380);
    if (x < DT_STORE_MIN) lm_raise(3, ERR_DATA_LEN);
    return (int64_t)x;
}

int64_t add_months_value(int64_t v, int64_t count) {
    // Limits the shift to 100000 years either way before any calendar arithmetic is done with it.
    if (count < -1200000 || count > 1200000) lm_raise(3, ERR_DATA_LEN);
    tagDateTime tm = tm_of(v);
    tm_add_months(&tm, count);
    return check_dt_result(tm2dt(&tm));
}

int64_t days_us(double d) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too. The bound also keeps the product near 3.2e18, which fits int64_t; 0.5 gives
    // 43200000000.
    if (!(d >= -36500000.0 && d <= 36500000.0)) lm_raise(3, ERR_DATA_LEN);
    return (int64_t)std::trunc(d * 86400000000.0);
}
}  // namespace

void get_date(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, (int32_t)dt_days(v0(a))); }
void get_time(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) int64_t ms = v0(a) / 1000;
    // Division truncates toward zero, so a negative value with a remainder needs one more step
    // down. For -1 microsecond ms goes from 0 to -1, and floor_mod then gives 86399999, the last
    // millisecond of the day before.
    if (v0(a) % 1000 < 0) ms--;
    set_i4(r, (int32_t)floor_mod(ms, MS_PER_DAY));
}
void get_hour(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, (int32_t)(day_rest(v0(a)) / 3600000000LL)); }
void get_minute(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, (int32_t)(day_rest(v0(a)) / 60000000 % 60)); }
void get_second(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) int64_t rest = day_rest(v0(a));
    set_r8(r, (double)(rest / 1000000 % 60) + (rest % 1000000) / 1000000.0);
}
void get_second_i4(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, tm_of(v0(a)).secs % 60); }
void get_microsecond(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, tm_of(v0(a)).usecs); }
void get_year(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) int32_t y = tm_of(v0(a)).year;
    // Results skip year zero: an internal year 0 is returned as -1, and -1 as -2.
    set_i4(r, y > 0 ? y : y - 1);
}
void get_month(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, tm_of(v0(a)).month); }
void get_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, tm_of(v0(a)).day); }
void get_month_name(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) const char* n = month_name1[tm_of(v0(a)).month - 1];
    SetStr(r, n, (uint32_t)strlen(n));
}
void get_day_name(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) const char* n = week_days1[tm_of(v0(a)).weekday];
    SetStr(r, n, (uint32_t)strlen(n));
}
void get_day_of_year(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) tagDateTime tm = tm_of(v0(a));
    // The table supplies the days before the month, by leap year: 1 March is 1 + 59 = 60, or 61 in
    // a leap year.
    set_i4(r, tm.day + mtod[is_leap_year(tm.year) ? 1 : 0][tm.month - 1]);
}
void get_day_of_week(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, tm_of(v0(a)).weekday + 1); }
// Shifts the numbering by one day: weekday 0 becomes 6 and weekday 1 becomes 0.
void get_week_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, (tm_of(v0(a)).weekday + 6) % 7); }
void get_quarter(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, (tm_of(v0(a)).month - 1) / 3 + 1); }

void to_seconds(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) tagDateTime tm = tm_of(v0(a));
    int64_t y = tm.year, m = tm.month, d = tm.day;
    // Builds a day number as if all months had 31 days; from March on the surplus is taken off.
    // January and February use the previous year for the leap day count, as their own leap day has
    // not passed yet. For 1970-01-01, s is 719051, y2 is 1969, and day is 719051 + 492 - 15 =
    // 719528.
    int64_t s = 365 * y + 31 * (m - 1) + d;
    int64_t y2 = y;
    if (m <= 2) y2 = y - 1;
    else s -= (4 * m + 23) / 10;
    int64_t day = s + y2 / 4 - ((y2 / 100 + 1) * 3) / 4;
    set_i8(r, day * 86400 + tm.secs);
}

void timestamp_part(SysFuncArgs* a, LMVar* r) {
    LMVar* u = &a->args[0];
    if (var_is_null(u) || u->len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    int code = unit_of_text(u);
    int64_t v = a->args[1].value.i8;
    tagDateTime tm = tm_of(v);
    int32_t sec = tm.secs % 60;
    double out;
    switch (code) {
    // Uses the whole value rather than the split fields, so it keeps the sign and the fraction:
    // 1500000 gives 1.5.
    case DTK_EPOCH: out = v / 1000000.0; break;
    case DTK_SECOND: out = sec + tm.usecs / 1000000.0; break;
    case DTK_MINUTE: out = tm.secs / 60 % 60; break;
    case DTK_HOUR: out = tm.secs / 3600; break;
    case DTK_MILLISEC: out = sec * 1000.0 + tm.usecs / 1000.0; break;
    case DTK_MICROSEC: out = sec * 1000000.0 + tm.usecs; break;
    case DTK_JULIAN:
        out = date2j(tm.year, tm.month, tm.day) + (tm.secs + tm.usecs / 1000000.0) / 86400.0;
        break;
    default:
        // Codes not handled above are tried as date fields; if that fails too, the error carries
        // the unit text, cut to fit the buffer.
        if (!date_field_part(code, &tm, &out)) {
            char buf[33];
            lm_raise(3, 729, dt_cut(u, buf, 31));
        }
    }
    set_r8(r, out);
}

void datetime_add_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), days_us(a->args[1].value.r8), 1)); }
void datetime_sub_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), -days_us(a->args[1].value.r8), 1)); }
void date_add_time(SysFuncArgs* a, LMVar* r) {
    // A DATE counts days and a TIME counts milliseconds, hence the two different factors to reach
    // microseconds.
    DT_NULL_ARGS(2) set_i8(r, (int64_t)a->args[0].value.i4 * USECS_PER_DAY + (int64_t)a->args[1].value.i4 * 1000);
}
void datetime_to_datetime(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i8(r, v0(a)); }

void datetime_add_tlds(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), a->args[1].value.i8, 1)); }
void datetime_sub_tlds(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), -a->args[1].value.i8, 1)); }
void datetime_add_tld(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), a->args[1].value.i4, USECS_PER_DAY)); }
// Widened before the minus sign, because the smallest int32 has no positive counterpart in 32
// bits. The other subtractions with 32-bit counts do the same.
void datetime_sub_tld(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), -(int64_t)a->args[1].value.i4, USECS_PER_DAY)); }
void datetime_add_tlh(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), a->args[1].value.i4, 3600000000LL)); }
void datetime_sub_tlh(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), -(int64_t)a->args[1].value.i4, 3600000000LL)); }
void datetime_add_tldm(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), a->args[1].value.i4, 60000000LL)); }
void datetime_sub_tldm(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_checked(v0(a), -(int64_t)a->args[1].value.i4, 60000000LL)); }
void datetime_add_tl2(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_months_value(v0(a), a->args[1].value.i4)); }
void datetime_sub_tl2(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, add_months_value(v0(a), -(int64_t)a->args[1].value.i4)); }

void datetime_sub_dt_day(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    __int128 diff = (__int128)v0(a) - a->args[1].value.i8;
    uint8_t x[DEC_LEN], y[DEC_LEN], q[DEC_LEN];
    // Two 64-bit values differ by less than 2^64: split to stay in i82numeric's range.
    int64_t hi = (int64_t)(diff / 1000000000000LL), lo = (int64_t)(diff % 1000000000000LL);
    uint8_t h[DEC_LEN], l[DEC_LEN];
    i82numeric(hi, h, -1);
    // Puts the difference together again as hi * 10^12 + lo. Truncating division gives both parts
    // the same sign, so negative differences work too: -1500000000001 splits into -1 and
    // -500000000001. The sum is then divided by the microseconds of a day, so 12 hours come out as
    // 0.5.
    numeric_mul_int64(h, DEC_LEN, 1000000000000LL, h);
    i82numeric(lo, l, -1);
    numeric_add(h, DEC_LEN, l, DEC_LEN, x);
    i82numeric(USECS_PER_DAY, y, -1);
    numeric_div_fast(x, y, q, 15);
    if (q[0] & DEC_OVF) lm_raise(3, ERR_DATA_LEN);
    numeric_store(r, q);
}

void datetime_sub_dt(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    __int128 d = (__int128)v0(a) - a->args[1].value.i8;
    // The limit equals 9999999 hours, 59 minutes and 59.999999 seconds, in either direction.
    if (d > 35999999999999999LL || d < -35999999999999999LL) lm_raise(3, ERR_DATA_LEN);
    set_i8(r, (int64_t)d);
}

void add_months(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    uint8_t whole[DEC_LEN];
    numeric_remove_dec((const uint8_t*)var_data(&a->args[1]), (int)a->args[1].len, whole);
    int code = 0;
    int64_t n = numeric2i4(whole, DEC_LEN, &code);
    if (code || n < -120000 || n > 120000) lm_raise(3, ERR_DATA_LEN);
    tagDateTime tm = tm_of(v0(a));
    // Counts months from zero so that division by 12 yields the year carry. A negative remainder
    // is lifted into range and a year taken back: February minus 3 gives c = -2, which becomes 10,
    // so November of the year before.
    int64_t c = n + tm.month - 1;
    int64_t y = tm.year + c / 12;
    c %= 12;
    if (c < 0) {
        c += 12;
        y--;
    }
    tm.year = (int32_t)y;
    tm.month = (int32_t)c + 1;
    // A day the target month lacks falls back to its last day, so 31 January plus one month is 28
    // or 29 February.
    if (tm.day > month_len(tm.year, tm.month)) tm.day = month_len(tm.year, tm.month);
    if (y > 9999) lm_raise(3, 380);
    if (y < -99999) lm_raise(3, ERR_DATA_LEN);
    set_i8(r, check_dt_result(tm2dt(&tm)));
}

void last_day(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) tagDateTime tm = tm_of(v0(a));
    // Only the day changes; the time of day is kept.
    tm.day = month_len(tm.year, tm.month);
    set_i8(r, tm2dt(&tm));
}

namespace {
void next_to(SysFuncArgs* a, LMVar* r, int t) {
    if (t < 0) return SetNull(r);
    tagDateTime tm = tm_of(v0(a));
    int d = tm.weekday;
    // The result is strictly later than the input: from weekday 3, target 5 is 2 days on, target 1
    // is 5 days on, and target 3 is a full 7.
    int k = d < t ? t - d : t + 7 - d;
    set_i8(r, add_checked(v0(a), k, USECS_PER_DAY));
}
}  // namespace

void next_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) next_to(a, r, next_day_target(&a->args[1], true)); }
void next_day1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2) int32_t w = a->args[1].value.i4;
    // Weekdays 1 to 7 become 0 to 6; other numbers become -1, which next_to turns into null.
    next_to(a, r, w >= 1 && w <= 7 ? w - 1 : -1);
}

void months_between(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    tagDateTime x = tm_of(v0(a)), y = tm_of(a->args[1].value.i8);
    set_r8(r, tm_months_between(&x, &y));
}

void datetime_timestampdiff(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(3)
    int32_t unit = a->args[0].value.i4;
    int64_t x = a->args[1].value.i8, y = a->args[2].value.i8;
    // The result is the second value minus the first. Units from weeks to seconds divide this and
    // drop the remainder toward zero, so 36 hours is 1 day and -36 hours is -1. Units 0 to 2
    // depend on the calendar and go through tm_month_units.
    __int128 d = (__int128)y - x;
    int64_t v;
    switch (unit) {
    case 0: case 1: case 2: {
        tagDateTime t1 = tm_of(x), t2 = tm_of(y);
        v = tm_month_units(&t1, &t2, unit);
        break;
    }
    case 3: v = (int64_t)(d / 604800000000LL); break;
    case 4: v = (int64_t)(d / USECS_PER_DAY); break;
    case 5: v = (int64_t)(d / 3600000000LL); break;
    case 6: v = (int64_t)(d / 60000000); break;
    case 7: v = (int64_t)(d / 1000000); break;
    case 9:
        if (d > INT64_MAX || d < INT64_MIN) lm_raise(3, ERR_DATA_LEN);
        v = (int64_t)d;
        break;
    default: return SetNull(r);
    }
    set_i8(r, v);
}

void datetime_timestampadd(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(3)
    int32_t unit = a->args[0].value.i4;
    int64_t n = a->args[1].value.i4;
    int64_t v = a->args[2].value.i8;
    // Microseconds for each unit code. The zeros are never multiplied: code 8 is rejected just
    // below, and codes 0 to 2 take the calendar path.
    static const int64_t per[10] = {0, 0, 0, 604800000000LL, USECS_PER_DAY, 3600000000LL, 60000000, 1000000, 0, 1};
    if (unit < 0 || unit > 9 || unit == 8) return SetNull(r);
    if (unit >= 3) return set_i8(r, add_checked(v, n, per[unit]));
    tagDateTime tm = tm_of(v);
    int64_t y = tm.year;
    if (unit == 0) {
        y += n;
    } else {
        int64_t m = tm.month - 1 + (unit == 1 ? 3 * n : n);
        // Rounds the division down for negative month counts. With m = -1, q is -1 and the month
        // becomes 12 of the previous year; plain division would give 0 and a month of 0.
        int64_t q = m >= 0 ? m / 12 : -((11 - m) / 12);
        y += q;
        tm.month = (int32_t)(m - q * 12) + 1;
    }
    // Tested while y is still 64 bits wide, since a large n could overflow tm.year.
    if (y > 9999) lm_raise(3, 380);
    if (y < -99998) lm_raise(3, ERR_DATA_LEN);
    tm.year = (int32_t)y;
    // The day is not clamped: it counts on into the next month.
    set_i8(r, check_dt_result(tm2dt(&tm)));
}

void make_timestamp(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(6)
    tagDateTime tm = make_timestamp_common(a->args[0].value.i4, a->args[1].value.i4, a->args[2].value.i4,
                                           a->args[3].value.i4, a->args[4].value.i4, a->args[5].value.r8);
    set_i8(r, check_dt_result(tm2dt(&tm)));
}

namespace {
// Both ends are inclusive, so two periods that just touch, such as 1 to 5 and 5 to 9, overlap.
void overlap(LMVar* r, int64_t s1, int64_t e1, int64_t s2, int64_t e2) { set_bool(r, e1 >= s2 && s1 <= e2); }
}  // namespace

void _overlaps(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(4) overlap(r, a->args[0].value.i8, a->args[1].value.i8, a->args[2].value.i8, a->args[3].value.i8);
}
void _overlaps1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(4)
    int64_t s1 = a->args[0].value.i8, s2 = a->args[2].value.i8;
    // Here the second argument of each pair is a length, so the end is the start plus that
    // interval.
    overlap(r, s1, add_checked(s1, a->args[1].value.i8, 1), s2, add_checked(s2, a->args[3].value.i8, 1));
}
void _overlaps2(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(4)
    int64_t s1 = a->args[0].value.i8, s2 = a->args[2].value.i8;
    overlap(r, s1, add_months_value(s1, a->args[1].value.i4), s2, add_months_value(s2, a->args[3].value.i4));
}

void round_t1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) int64_t v = v0(a), rest = day_rest(v);
    // Only more than half a day rounds up: exactly 12:00 goes back to midnight, one microsecond
    // later goes to the next day.
    set_i8(r, check_dt_result(v - rest + (rest > USECS_PER_DAY / 2 ? USECS_PER_DAY : 0)));
}

void round_t(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    char buf[32];
    const char* f = dt_cut(&a->args[1], buf, 31);
    int64_t v = v0(a);
    auto round_to = [&](int64_t unit) {
        int64_t rest = floor_mod(v, unit);
        return check_dt_result(v - rest + (rest > unit / 2 ? unit : 0));
    };
    // Clearing bit 0x20 turns an ASCII lowercase letter into its capital, so the case of the
    // format's first letter does not matter.
    char c = (char)(f[0] & ~0x20);
    switch (c) {
    case 'D': return set_i8(r, round_to(USECS_PER_DAY));
    case 'H': return set_i8(r, round_to(3600000000LL));
    case 'S': return set_i8(r, round_to(1000000));
    case 'M': {
        if (!strcasecmp(f, "MINUTE")) return set_i8(r, round_to(60000000));
        tagDateTime tm = tm_of(v);
        // Days from the 16th round up to the first of the next month, and December carries into
        // January of the next year.
        if (tm.day >= 16 && ++tm.month > 12) {
            tm.month = 1;
            tm.year++;
        }
        tm.day = 1, tm.secs = 0, tm.usecs = 0;
        return set_i8(r, check_dt_result(tm2dt(&tm)));
    }
    case 'Y': {
        tagDateTime tm = tm_of(v);
        // July and later round up to 1 January of the next year.
        if (tm.month >= 7) tm.year++;
        tm.month = 1, tm.day = 1, tm.secs = 0, tm.usecs = 0;
        return set_i8(r, check_dt_result(tm2dt(&tm)));
    }
    default: lm_raise(3, 387, f);
    }
}

void trunc_t1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i8(r, v0(a) - day_rest(v0(a))); }

void trunc_t(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    char buf[32];
    const char* f = dt_cut(&a->args[1], buf, 31);
    int64_t v = v0(a);
    char c = (char)(f[0] & ~0x20);
    static const char* const years[] = {"SYYYY", "SYEAR", "YYYY", "YEAR", "YYY", "YY", "Y"};
    static const char* const months[] = {"MONTH", "MON", "MM", "RM"};
    if (c == 'D') return set_i8(r, v - floor_mod(v, USECS_PER_DAY));
    if (c == 'H') return set_i8(r, v - floor_mod(v, 3600000000LL));
    if (!strcasecmp(f, "MINUTE") || !strcasecmp(f, "MI")) return set_i8(r, v - floor_mod(v, 60000000));
    for (const char* w : months)
        if (!strcasecmp(f, w)) {
            tagDateTime tm = tm_of(v);
            tm.day = 1, tm.secs = 0, tm.usecs = 0;
            return set_i8(r, tm2dt(&tm));
        }
    for (const char* w : years)
        if (!strcasecmp(f, w)) {
            tagDateTime tm = tm_of(v);
            tm.month = 1, tm.day = 1, tm.secs = 0, tm.usecs = 0;
            return set_i8(r, tm2dt(&tm));
        }
    // Must come after the year words: SYYYY and SYEAR also begin with S and would otherwise be cut
    // to the second.
    if (c == 'S') return set_i8(r, v - floor_mod(v, 1000000));
    lm_raise(3, 387, f);
}

void timestamp_trunc(SysFuncArgs* a, LMVar* r) {
    LMVar* u = &a->args[0];
    if (var_is_null(u) || u->len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    int code = unit_of_text(u);
    char buf[33];
    tagDateTime tm = tm_of(a->args[1].value.i8);
    trunc_tm_by_unit(code, &tm, dt_cut(u, buf, 31));
    set_i8(r, tm2dt(&tm));
}

void dt2char1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) tagDateTime tm = tm_of(v0(a));
    dt_text_result(r, &tm, dt_curr_format(), -1);
}
void dt2char(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    char buf[32];
    tagDateTime tm = tm_of(v0(a));
    dt_text_result(r, &tm, dt_cut(&a->args[1], buf, 31), -1);
}
void dt2char2(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    if (a->args[1].len == 0) return SetNull(r);
    char buf[64];
    const char* fmt = dt_cut(&a->args[1], buf, 63);
    tagDateTime tm = tm_of(v0(a));
    // The room is worked out from the format before writing starts. A negative return from
    // format_date makes the result null, and dt_text_end closes the text only after success.
    char* b = dt_text_begin(r, format_date_room(fmt));
    if (format_date(&tm, b, fmt) < 0) return SetNull(r);
    dt_text_end(r);
}

namespace {
void parse_text(SysFuncArgs* a, LMVar* r, const char* fmt) {
    LMVar* t = &a->args[0];
    if (t->len > 32) {
        char n[16];
        snprintf(n, sizeof n, "%u", t->len);
        lm_raise(3, 607, n);
    }
    char text[32];
    set_i8(r, str2dt(dt_cut(t, text, 31), fmt, 6));
}
}  // namespace

void str2dt_p1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1)
    if (a->args[0].len == 0) return SetNull(r);
    parse_text(a, r, dt_curr_format());
}
void str2dt_p2(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    if (a->args[0].len == 0) return SetNull(r);
    char fmt[32];
    parse_text(a, r, dt_cut(&a->args[1], fmt, 31));
}

void from_unixtime(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1)
    const uint8_t* n = (const uint8_t*)var_data(&a->args[0]);
    int len = (int)a->args[0].len;
    int u = timestamp_unit == 2 ? 3 : 6;
    int s = n[0] & DEC_SCALE;
    // The input is brought to whole microseconds in two steps. At most u of its decimal digits are
    // moved before the point and the rest is cut off; the loop further down adds the powers of ten
    // still lacking. With u = 6, 1.5 at scale 1 becomes 15 and then 1500000.
    int k = s < u ? s : u;
    uint8_t m[DEC_LEN], w[DEC_LEN];
    int64_t p10 = 1;
    for (int i = 0; i < k; i++) p10 *= 10;
    int rc = numeric_mul_int64(n, len, p10, m);
    if (rc == DEC_NAN) lm_raise(3, ERR_DATA_FORMAT);
    numeric_trunc(m, DEC_LEN, 0, w);
    int code = 0;
    int64_t v = numeric2i8(w, DEC_LEN, &code);
    if (rc == DEC_OVERFLOW || code == DEC_OVERFLOW) lm_raise(3, ERR_DATA_LEN);
    if (code) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = s; i < u; i++) {
        // Overflow here gives null, as does a result outside the range below, whereas overflow in
        // the numeric steps above raises an error.
        if (__builtin_mul_overflow(v, 10, &v)) return SetNull(r);
    }
    if (v < -377673580800000000LL || v > DT_PRINT_MAX) return SetNull(r);
    set_i8(r, v);
}

void unix_timestamp0(SysFuncArgs*, LMVar* r) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (timestamp_unit == 1) return set_i8(r, tv.tv_sec);
    // Seconds are widened before the multiplication, so a narrow time_t cannot overflow.
    set_i8(r, (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

void unix_timestamp(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1)
    uint8_t w[DEC_LEN];
    i82numeric(v0(a), w, -1);
    // Changes just the scale bits of the integer, which moves the decimal point without a division
    // or rounding: 1500000 microseconds reads as 1.500000 with scale 6 and as 1500.000 with scale
    // 3.
    w[0] = (uint8_t)((w[0] & ~DEC_SCALE) | (timestamp_unit == 1 ? 6 : 3));
    numeric_store(r, w);
}

}  // namespace dt_fn
