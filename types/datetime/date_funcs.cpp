// Functions and operators over DATE.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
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
#include "types/string/strconv.h"

// Implements SQL functions and operators over DATE, which take their operands from SysFuncArgs and
// write the result to an LMVar. A DATE is a day number from 1970-01-01; calendar work breaks it
// down with tm_of, changes the fields, and goes back through tm2date. Computed dates mostly pass
// check_date_result and date-times, counted in microseconds, check_dt_result; both take 64-bit
// values so that a sum is tested before it is narrowed. The helpers outside date_fn work on
// broken-down values or weekday names and do not depend on DATE arguments. Bad input raises an
// error in some functions and gives null in others, so that choice is part of each function's
// behaviour.
int32_t check_date_result(int64_t days) {
    if (days > DATE_PRINT_MAX) lm_raise(3, 380);
    if (days < DATE_STORE_MIN) lm_raise(3, ERR_DATA_LEN);
    return (int32_t)days;
}

// The value is in microseconds. As for dates, a result above the upper bound raises 380 and one
// below the lower bound raises ERR_DATA_LEN.
int64_t check_dt_result(int64_t value) {
    if (value > DT_PRINT_MAX) lm_raise(3, 380);
    if (value < DT_STORE_MIN) lm_raise(3, ERR_DATA_LEN);
    return value;
}

void tm_add_months(tagDateTime* tm, int64_t count) {
    tm->year += (int32_t)(count / 12);
    // The remainder keeps the sign of count and lies in -11..11, so a single correction by 12
    // brings the month back to 1..12. That must happen before month_len uses it as an index.
    // 2024-01-31 less 2 months goes through month -1 to November 2023, and the day drops to 30.
    tm->month += (int32_t)(count % 12);
    if (tm->month <= 0) {
        tm->month += 12;
        tm->year--;
    } else if (tm->month > 12) {
        tm->month -= 12;
        tm->year++;
    }
    if (tm->year < -99999 || tm->year > 9999) lm_raise(3, 380);
    if (tm->day > month_len(tm->year, tm->month)) tm->day = month_len(tm->year, tm->month);
}

// Returns x - y in months. Equal days, or two month ends, give a whole number and ignore the time
// of day: 2024-02-29 against 2024-01-31 is exactly 1. Otherwise a month counts as 31 days, that is
// 2678400 seconds, so 15 March against 10 February is 1 + 5/31.
double tm_months_between(const tagDateTime* x, const tagDateTime* y) {
    bool last_x = x->day == month_len(x->year, x->month), last_y = y->day == month_len(y->year, y->month);
    if (x->day == y->day || (last_x && last_y)) return (x->year * 12.0 + x->month) - (y->year * 12.0 + y->month);
    return (x->year * 12.0 + x->month + x->day / 31.0 + x->secs / 2678400.0) -
           (y->year * 12.0 + y->month + y->day / 31.0 + y->secs / 2678400.0);
}

// Counts from t1 to t2 in completed units, truncated towards zero: 23 months are 1 year (unit 0)
// or 7 quarters (unit 1). Other unit values give the months.
int64_t tm_month_units(const tagDateTime* t1, const tagDateTime* t2, int32_t unit) {
    int32_t m = month_diff(t1, t2);
    return unit == 0 ? m / 12 : unit == 1 ? m / 3 : m;
}

namespace {
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }
// Compares ASCII letters without regard to case. The length is checked first, so s needs no
// terminator, and a prefix does not match.
bool ieq(const char* s, uint32_t n, const char* w) {
    if (strlen(w) != n) return false;
    for (uint32_t i = 0; i < n; i++)
        if (upper(s[i]) != upper(w[i])) return false;
    return true;
}
}  // namespace

// Returns the weekday as tagDateTime numbers it, 0 for Sunday, or -1 for an unknown name.
int next_day_target(const LMVar* name, bool st_saturday) {
    if (name->len > 30) return -1;
    const char* s = var_data(name);
    uint32_t n = name->len;
    static const char* const full[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    static const char* const abbr[7] = {"Sun.", "Mon.", "Tues.", "Wed.", "Thurs.", "Fri.", "Sat."};
    char c = n ? upper(s[0]) : 0;
    // One of these initials settles that the name is English: it must then equal a full name or an
    // abbreviation including its period, and the localised names are not tried. "Tues." gives 2,
    // while "Tues" gives -1.
    if (c == 'F' || c == 'M' || c == 'S' || c == 'T' || c == 'W') {
        for (int i = 0; i < 7; i++)
            if (ieq(s, n, full[i]) || ieq(s, n, abbr[i])) return i;
        if (st_saturday && ieq(s, n, "St.")) return 6;
        return -1;
    }
    // The remaining names are compared byte for byte with week_days2, after converting those from
    // UTF-8 to the session character set, since the argument is in that set.
    const CharSet* cs = dt_sess_cs();
    for (int i = 0; i < 7; i++) {
        char buf[40];
        int len = 0;
        const char* t = strconv(&lm_charset_utf8_general_ci, cs, week_days2[i], (int)strlen(week_days2[i]),
                                buf, sizeof buf, &len);
        if ((uint32_t)len == n && !memcmp(t, s, n)) return i;
    }
    return -1;
}

// Returns false and leaves *out alone for a code it does not handle, so that callers can deal with
// time units or raise their own error. It reads tm->weekday, which must be set, but derives the
// day of the year from the date itself.
bool date_field_part(int code, const tagDateTime* tm, double* out) {
    int32_t y = tm->year;
    switch (code) {
    case DTK_DAY: *out = tm->day; return true;
    case DTK_WEEK: *out = date2isoweek(y, tm->month, tm->day); return true;
    case DTK_MONTH: *out = tm->month; return true;
    case DTK_QUARTER: *out = (tm->month - 1) / 3 + 1; return true;
    // Years are reported without a year 0: astronomical 0 becomes -1 and -1 becomes -2.
    case DTK_YEAR: *out = y > 0 ? y : y - 1; return true;
    case DTK_DECADE: *out = y >= 0 ? y / 10 : -((9 - y) / 10); return true;
    // Centuries start in years ending in 01 and there is no century 0: 2000 gives 20, 2001 gives
    // 21, and year 0 gives -1. The millennium works the same way.
    case DTK_CENTURY: *out = y > 0 ? (y + 99) / 100 : -((100 - y) / 100); return true;
    case DTK_MILLENNIUM: *out = y > 0 ? (y + 999) / 1000 : -((1000 - y) / 1000); return true;
    case DTK_DOW: *out = tm->weekday; return true;
    case DTK_ISODOW: *out = tm->weekday == 0 ? 7 : tm->weekday; return true;
    case DTK_DOY: *out = date2j(y, tm->month, tm->day) - date2j(y, 1, 1) + 1; return true;
    case DTK_ISOYEAR: {
        int32_t iy = date2isoyear(y, tm->month, tm->day);
        *out = iy < 1 ? iy - 1 : iy;
        return true;
    }
    default: return false;
    }
}

namespace date_fn {

namespace {
inline int32_t d0(SysFuncArgs* a) { return a->args[0].value.i4; }
inline int64_t us_of_day(int32_t d) { return (int64_t)d * USECS_PER_DAY; }

// Starts from a zeroed structure because date2tm does not write the zone fields. A day beyond year
// 9999 raises 608 here, before any function uses the fields.
tagDateTime tm_of(int32_t d) {
    tagDateTime tm{};
    date2tm(d, &tm);
    return tm;
}

int32_t add_month_count(int32_t days, int64_t count) {
    // The limit of 100000 years either way keeps the year sum in tm_add_months well inside 32
    // bits.
    if (count < -1200000 || count > 1200000) lm_raise(3, ERR_DATA_LEN);
    tagDateTime tm = tm_of(days);
    tm_add_months(&tm, count);
    return check_date_result(tm2date(&tm));
}

// Converts a fractional number of days to microseconds, truncating towards zero: 1.5 gives
// 129600000000. The negated condition also rejects NaN, and the limit keeps the product, at most
// about 3.15e18, within int64_t.
int64_t day_ms(double d) {
    if (!(d >= -36500000.0 && d <= 36500000.0)) lm_raise(3, ERR_DATA_LEN);
    return (int64_t)std::trunc(d * 86400000000.0);
}

int32_t week_flags_arg(SysFuncArgs* a) {
    // A null mode counts as mode 0, which is why the two-argument week functions test only their
    // first argument with DT_NULL_ARGS.
    return var_is_null(&a->args[1]) ? 0 : a->args[1].value.i4;
}
}  // namespace

// The day number is widened before the addition, so an overflowing sum reaches the range check
// intact instead of wrapping.
void date_add_tld(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i4(r, check_date_result((int64_t)d0(a) + a->args[1].value.i4)); }
void date_sub_tld(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i4(r, check_date_result((int64_t)d0(a) - a->args[1].value.i4)); }
void date_add_tl2(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i4(r, add_month_count(d0(a), a->args[1].value.i4)); }
// Widening before the negation matters for the smallest 32-bit value, which has no positive
// counterpart in 32 bits.
void date_sub_tl2(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i4(r, add_month_count(d0(a), -(int64_t)a->args[1].value.i4)); }
void date_add_tl(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) + a->args[1].value.i8)); }
void date_sub_tl(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) - a->args[1].value.i8)); }
// From here the second operand is minutes, then hours, then fractional days. The result is a
// date-time in microseconds, and the long long factor makes the multiplication 64-bit.
void date_add_tldm(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) + a->args[1].value.i4 * 60000000LL)); }
void date_sub_tldm(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) - a->args[1].value.i4 * 60000000LL)); }
void date_add_tlh(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) + a->args[1].value.i4 * 3600000000LL)); }
void date_sub_tlh(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) - a->args[1].value.i4 * 3600000000LL)); }
void date_add_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) + day_ms(a->args[1].value.r8))); }
void date_sub_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, check_dt_result(us_of_day(d0(a)) - day_ms(a->args[1].value.r8))); }
// The difference of two dates is an interval in microseconds, 86400000000 for adjacent days,
// whereas date_diff returns the same difference as a number of days.
void date_sub_date(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, ((int64_t)d0(a) - a->args[1].value.i4) * USECS_PER_DAY); }
void date_sub_dt(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i8(r, us_of_day(d0(a)) - a->args[1].value.i8); }
void date_diff(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) set_i4(r, d0(a) - a->args[1].value.i4); }

// Arguments are unit, count and date. Units 0 to 4 are year, quarter, month, week and day; other
// units give null.
void date_timestampadd(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(3)
    int32_t unit = a->args[0].value.i4;
    int64_t n = a->args[1].value.i4;
    int32_t days = a->args[2].value.i4;
    tagDateTime tm = tm_of(days);
    int64_t result;
    switch (unit) {
    case 0:
        if (tm.year + n > 9999 || tm.year + n < -99998) lm_raise(3, tm.year + n > 9999 ? 380 : ERR_DATA_LEN);
        tm.year += (int32_t)n;
        // 29 February is not lowered in a common year: 2024-02-29 plus one year becomes 2025-03-01
        // through tm2date.
        result = tm2date(&tm);
        break;
    case 1:
    case 2: {
        int64_t m = tm.month - 1 + (unit == 1 ? 3 * n : n);
        // Division rounding down, since m can be negative: January minus one month has m = -1, so
        // q = -1 and the month becomes -1 + 12 + 1 = 12 of the previous year.
        int64_t q = m >= 0 ? m / 12 : -((11 - m) / 12);
        int64_t y = tm.year + q;
        if (y > 9999 || y < -99998) lm_raise(3, y > 9999 ? 380 : ERR_DATA_LEN);
        tm.year = (int32_t)y;
        tm.month = (int32_t)(m - q * 12) + 1;
        // So 2024-01-31 plus one month gives 2024-03-02, where add_months would give 2024-02-29.
        result = tm2date(&tm);  // the day is not lowered: it runs into the next month
        break;
    }
    case 3: result = days + 7 * n; break;
    case 4: result = days + n; break;
    default: return SetNull(r);
    }
    set_i4(r, check_date_result(result));
}

void date_timestampdiff(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(3)
    int32_t unit = a->args[0].value.i4;
    int32_t d1 = a->args[1].value.i4, d2 = a->args[2].value.i4;
    // The second date minus the first, so the result is positive when the second is later. It is
    // 64-bit because the finer units below multiply it.
    int64_t n = (int64_t)d2 - d1;
    int64_t v;
    switch (unit) {
    case 0: case 1: case 2: {
        tagDateTime t1 = tm_of(d1), t2 = tm_of(d2);
        v = tm_month_units(&t1, &t2, unit);
        break;
    }
    // Truncates towards zero: 13 days are 1 week and -13 days are -1.
    case 3: v = n / 7; break;
    case 4: v = n; break;
    case 5: v = n * 24; break;
    case 6: v = n * 1440; break;
    case 7: v = n * 86400; break;
    case 9: v = n * USECS_PER_DAY; break;
    default: return SetNull(r);
    }
    set_i8(r, v);
}

void months_between(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    tagDateTime x = tm_of(d0(a)), y = tm_of(a->args[1].value.i4);
    set_r8(r, tm_months_between(&x, &y));
}

void add_months(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    uint8_t whole[DEC_LEN];
    // The count arrives as a decimal, is reduced to a whole number and then converted; a failed
    // conversion raises ERR_DATA_LEN.
    numeric_remove_dec((const uint8_t*)var_data(&a->args[1]), (int)a->args[1].len, whole);
    int code = 0;
    int64_t count = numeric2i4(whole, DEC_LEN, &code);
    if (code) lm_raise(3, ERR_DATA_LEN);
    tagDateTime tm = tm_of(d0(a));
    // With months numbered from 0, a negative remainder needs one borrow from the year: January
    // plus -1 has c = -1, which becomes 11, December of the year before.
    int64_t c = tm.month - 1 + count;
    int64_t y = tm.year + c / 12;
    c %= 12;
    if (c < 0) {
        c += 12;
        y--;
    }
    if (y > 9999 || y < -99999) lm_raise(3, y > 9999 ? 380 : ERR_DATA_LEN);
    tm.year = (int32_t)y;
    tm.month = (int32_t)c + 1;
    // The day is lowered to the length of the target month, and only after year and month are
    // final, since February depends on both.
    if (tm.day > month_len(tm.year, tm.month)) tm.day = month_len(tm.year, tm.month);
    set_i4(r, check_date_result(tm2date(&tm)));
}

void last_day(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1)
    tagDateTime tm = tm_of(d0(a));
    tm.day = month_len(tm.year, tm.month);
    // The result stays in the argument's own month, and it is stored without check_date_result.
    set_i4(r, tm2date(&tm));
}

namespace {
void next_to(SysFuncArgs* a, LMVar* r, int target) {
    if (target < 0) return SetNull(r);
    int32_t days = d0(a);
    tagDateTime tm = tm_of(days);
    // The result is strictly later than the date, by 1 to 7 days. From a Wednesday (3), Friday (5)
    // is 2 days on, Monday (1) is 5, and Wednesday itself is 7.
    int k = tm.weekday < target ? target - tm.weekday : target + 7 - tm.weekday;
    set_i4(r, check_date_result((int64_t)days + k));
}
}  // namespace

void next_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) next_to(a, r, next_day_target(&a->args[1], false)); }
void next_day1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    int32_t w = a->args[1].value.i4;
    // The number runs from 1 for Sunday to 7 for Saturday; one outside that range becomes -1 and
    // so gives null.
    next_to(a, r, w >= 1 && w <= 7 ? w - 1 : -1);
}

// A DATE has no time of day, so truncating or rounding without a unit returns it unchanged.
void trunc_t1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, d0(a)); }
void round_t1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, d0(a)); }
void trunc_t(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2) set_i4(r, date_trunc_unit(d0(a), var_data(&a->args[1]), (int)a->args[1].len));
}
void round_t(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    char buf[32];
    // The unit goes through dt_cut because strlen below needs a terminated text.
    const char* u = dt_cut(&a->args[1], buf, 31);
    set_i4(r, date_round_unit(d0(a), u, (int)strlen(u)));
}

void get_year(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) int32_t y = tm_of(d0(a)).year;
    // Year 0 is shown as -1, so a year of 0 is never returned.
    set_i4(r, y > 0 ? y : y - 1);
}
void get_month(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, tm_of(d0(a)).month); }
void get_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i4(r, tm_of(d0(a)).day); }

void date_part(SysFuncArgs* a, LMVar* r) {
    LMVar* u = &a->args[0];
    // An empty unit name gives null, while a name that matches no unit raises 729 below with that
    // name in the message.
    if (var_is_null(u) || u->len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    int code = unit_of_text(u);
    int32_t days = a->args[1].value.i4;
    tagDateTime tm = tm_of(days);
    double v;
    switch (code) {
    // The floating-point factor avoids a 32-bit product, which would overflow for dates from 2038
    // on.
    case DTK_EPOCH: v = days * 86400.0; break;
    // A date stands for midnight, so its time fields are 0 rather than an error.
    case DTK_SECOND: case DTK_MINUTE: case DTK_HOUR: case DTK_MILLISEC: case DTK_MICROSEC: v = 0; break;
    case DTK_JULIAN: v = date2j(tm.year, tm.month, tm.day); break;
    default:
        if (!date_field_part(code, &tm, &v)) {
            char buf[33];
            lm_raise(3, 729, dt_cut(u, buf, 31));
        }
    }
    set_r8(r, v);
}

namespace {
void week_of(SysFuncArgs* a, LMVar* r, int32_t flags, bool yearweek) {
    tagDateTime tm = tm_of(d0(a));
    int32_t y;
    int32_t w = week_of_year(&tm, flags, &y);
    // The year must be the one week_of_year returned and not tm.year: 2021-01-01 under flags 3
    // gives 202053.
    if (yearweek) return set_i4(r, y * 100 + w);
    set_i1(r, (int8_t)w);
}
}  // namespace

// Flags 3 mean Monday first and weeks numbered within their own year, so early January can give 52
// or 53 but not 0.
void date_week_of_year(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) week_of(a, r, 3, false); }
void date_week_p1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) week_of(a, r, calc_week_mode(week_mode), false); }
void date_week_p2(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) week_of(a, r, calc_week_mode(week_flags_arg(a)), false); }
// WEEK_YEAR is forced on so that year and week belong together and week 0 cannot occur: 2024-01-01
// gives 202353.
void date_yearweek_p1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) week_of(a, r, calc_week_mode(0) | WEEK_YEAR, true); }
void date_yearweek_p2(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) week_of(a, r, calc_week_mode(week_flags_arg(a)) | WEEK_YEAR, true);
}

void to_days(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) tagDateTime tm = tm_of(d0(a));
    set_i4(r, days_from_00(tm.year, tm.month, tm.day));
}
void to_seconds(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) tagDateTime tm = tm_of(d0(a));
    // Widened before the multiplication, since the seconds of present-day dates far exceed 32
    // bits.
    set_i8(r, (int64_t)days_from_00(tm.year, tm.month, tm.day) * 86400);
}
void date_from_days(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) int32_t n = d0(a);
    // The accepted numbers run from 0001-01-01 (366) to 9999-12-31 (3652424), the inverse of
    // to_days over those years; others give null instead of an error.
    if (n < 366 || n > 3652424) return SetNull(r);
    tagDateTime tm{};
    make_date_from_days(&tm, n);
    set_i4(r, tm2date(&tm));
}
void unix_timestamp(SysFuncArgs* a, LMVar* r) {
    // Counts milliseconds when timestamp_unit is 2 and seconds otherwise, from midnight of the
    // date with no zone offset applied.
    DT_NULL_ARGS(1) set_i8(r, (int64_t)d0(a) * (timestamp_unit == 2 ? 86400000LL : 86400LL));
}

// Builds a date from a year and a day of the year. Years 0 to 69 mean 2000 to 2069 and 70 to 99
// mean 1970 to 1999. The day may run past the end of the year: 2023 with day 366 gives 2024-01-01.
void make_date(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    int32_t y = a->args[0].value.i4, d = a->args[1].value.i4;
    if (y < 0 || y > 9999 || d < 1) return SetNull(r);
    if (y < 70) y += 2000;
    else if (y < 100) y += 1900;
    tagDateTime tm{};
    tm.year = y, tm.month = 1, tm.day = 1;
    set_i4(r, check_date_result((int64_t)tm2date(&tm) + d - 1));
}

void make_date2(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(3)
    int32_t y = a->args[0].value.i4, m = a->args[1].value.i4, d = a->args[2].value.i4;
    if (m < 1 || m > 12 || y == 0) lm_raise(3, ERR_DATA_LEN);
    // Input years have no 0, so -1 becomes astronomical year 0. This has to precede month_len,
    // which decides leap years on that numbering: year -1 accepts 29 February.
    if (y < 0) y++;
    if (d < 1 || d > month_len(y, m)) lm_raise(3, ERR_DATA_LEN);
    tagDateTime tm{};
    tm.year = y, tm.month = m, tm.day = d;
    set_i4(r, check_date_result(tm2date(&tm)));
}

void period_add(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    int32_t p = a->args[0].value.i4;
    // Checked here so that a malformed period gives null; period_diff leaves the check to
    // ym_to_mon, which raises 578. For valid input, 202411 plus 3 goes through 24298 + 3 = 24301
    // to 202502.
    if (p == 0 || p % 100 < 1 || p % 100 > 12) return SetNull(r);
    set_i4(r, mon_to_ym(ym_to_mon(p) + a->args[1].value.i4));
}
void period_diff(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2) set_i4(r, ym_to_mon(a->args[0].value.i4) - ym_to_mon(a->args[1].value.i4));
}

void date2char(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    char buf[32];
    tagDateTime tm = tm_of(d0(a));
    dt_text_result(r, &tm, dt_cut(&a->args[1], buf, 31), -1);
}
void date2char1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1) tagDateTime tm = tm_of(d0(a));
    // Without a format argument the current date format is used.
    dt_text_result(r, &tm, dt_curr_format(), -1);
}
void date2char2(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    if (a->args[1].len == 0) return SetNull(r);
    char buf[64];
    const char* fmt = dt_cut(&a->args[1], buf, 63);
    tagDateTime tm = tm_of(d0(a));
    // The room is computed from the format before anything is written. If format_date fails the
    // result becomes null, and dt_text_end is reached only on success.
    char* b = dt_text_begin(r, format_date_room(fmt));
    if (format_date(&tm, b, fmt) < 0) return SetNull(r);
    dt_text_end(r);
}

void str2xdate(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    LMVar* t = &a->args[0];
    // An empty text gives null before the format is looked at, while one longer than 32 bytes
    // raises 607 with its length in the message.
    if (t->len == 0) return SetNull(r);
    if (t->len > 32) {
        char n[16];
        snprintf(n, sizeof n, "%u", t->len);
        lm_raise(3, 607, n);
    }
    char text[32], fmt[32];
    dt_cut(t, text, 31);
    dt_cut(&a->args[1], fmt, 31);
    set_i4(r, str2date(text, fmt, 6));
}

}  // namespace date_fn
