// Unit vocabularies and the part and truncation routines built on them.
#include "types/datetime/units.h"

#include <cstdio>
#include <cstring>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"

namespace {

// word holds ten characters and a terminator, so longer units are listed cut off, such as
// "microsecon" and "timezone_h".
struct UnitWord {
    char word[11];
    int8_t type;
    int32_t value;
};

// Sorted by word in byte order; words are compared on at most 10 bytes.
const UnitWord deltatktbl[] = {
    {"c", UNITS, DTK_CENTURY},          {"cent", UNITS, DTK_CENTURY},
    {"centuries", UNITS, DTK_CENTURY},  {"century", UNITS, DTK_CENTURY},
    {"d", UNITS, DTK_DAY},              {"day", UNITS, DTK_DAY},
    {"days", UNITS, DTK_DAY},           {"dec", UNITS, DTK_DECADE},
    {"decade", UNITS, DTK_DECADE},      {"decades", UNITS, DTK_DECADE},
    {"decs", UNITS, DTK_DECADE},        {"dow", UNITS, DTK_DOW},
    {"doy", UNITS, DTK_DOY},            {"epoch", UNITS, DTK_EPOCH},
    {"h", UNITS, DTK_HOUR},             {"hour", UNITS, DTK_HOUR},
    {"hours", UNITS, DTK_HOUR},         {"hr", UNITS, DTK_HOUR},
    {"hrs", UNITS, DTK_HOUR},           {"isodow", UNITS, DTK_ISODOW},
    {"isoyear", UNITS, DTK_ISOYEAR},    {"j", UNITS, DTK_JULIAN},
    {"jd", UNITS, DTK_JULIAN},          {"julian", UNITS, DTK_JULIAN},
    {"m", UNITS, DTK_MINUTE},           {"microsecon", UNITS, DTK_MICROSEC},
    {"mil", UNITS, DTK_MILLENNIUM},     {"millennia", UNITS, DTK_MILLENNIUM},
    {"millennium", UNITS, DTK_MILLENNIUM}, {"millisecon", UNITS, DTK_MILLISEC},
    {"mils", UNITS, DTK_MILLENNIUM},    {"min", UNITS, DTK_MINUTE},
    {"mins", UNITS, DTK_MINUTE},        {"minute", UNITS, DTK_MINUTE},
    {"minutes", UNITS, DTK_MINUTE},     {"mon", UNITS, DTK_MONTH},
    {"mons", UNITS, DTK_MONTH},         {"month", UNITS, DTK_MONTH},
    {"months", UNITS, DTK_MONTH},       {"ms", UNITS, DTK_MILLISEC},
    {"msec", UNITS, DTK_MILLISEC},      {"msecond", UNITS, DTK_MILLISEC},
    {"mseconds", UNITS, DTK_MILLISEC},  {"msecs", UNITS, DTK_MILLISEC},
    {"qtr", UNITS, DTK_QUARTER},        {"quarter", UNITS, DTK_QUARTER},
    {"s", UNITS, DTK_SECOND},           {"sec", UNITS, DTK_SECOND},
    {"second", UNITS, DTK_SECOND},      {"seconds", UNITS, DTK_SECOND},
    {"secs", UNITS, DTK_SECOND},        {"timezone", UNITS, DTK_TZ},
    {"timezone_h", UNITS, DTK_TZ_HOUR}, {"timezone_m", UNITS, DTK_TZ_MINUTE},
    {"us", UNITS, DTK_MICROSEC},        {"usec", UNITS, DTK_MICROSEC},
    {"usecond", UNITS, DTK_MICROSEC},   {"useconds", UNITS, DTK_MICROSEC},
    {"usecs", UNITS, DTK_MICROSEC},     {"w", UNITS, DTK_WEEK},
    {"week", UNITS, DTK_WEEK},          {"weeks", UNITS, DTK_WEEK},
    {"y", UNITS, DTK_YEAR},             {"year", UNITS, DTK_YEAR},
    {"years", UNITS, DTK_YEAR},         {"yr", UNITS, DTK_YEAR},
    {"yrs", UNITS, DTK_YEAR},
};
constexpr int UNIT_WORDS = sizeof deltatktbl / sizeof deltatktbl[0];
static_assert(UNIT_WORDS == 67, "67 unit words");

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

[[noreturn]] void bad_unit(const char* text) {
    lm_raise(3, 729, text);
    __builtin_unreachable();
}

}  // namespace

// Trims text in place by writing a terminator into it, so the buffer must be writable. The whole
// word is matched, ignoring case; null, blank or unknown text gives -1. The codes are the literals
// listed here, not the DTK_ constants.
int get_datetime_unit(char* text) {
    if (!text) return -1;
    size_t n = strlen(text);
    while (n && is_blank(text[n - 1])) n--;
    text[n] = 0;
    const char* s = text;
    while (is_blank(*s)) s++;
    static const struct {
        const char* word;
        int code;
    } words[] = {{"YEAR", 0}, {"MONTH", 2}, {"DAY", 4}, {"HOUR", 5}, {"MINUTE", 6}, {"SECOND", 7}};
    for (const auto& w : words)
        if (!strcasecmp(s, w.word)) return w.code;
    return -1;
}

// Binary search, so deltatktbl has to stay sorted and lowtoken has to be lower case. Comparing ten
// characters lets "microseconds" find "microsecon", and accepts any other ending after those ten
// as well. A miss returns UNKNOWN_FIELD with *val set to 0.
int DecodeUints(int, const char* lowtoken, int* val) {
    int lo = 0, hi = UNIT_WORDS - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const UnitWord& e = deltatktbl[mid];
        int c = (unsigned char)lowtoken[0] - (unsigned char)e.word[0];
        if (c == 0) c = strncmp(lowtoken, e.word, 10);
        if (c == 0) {
            *val = e.value;
            return e.type;
        }
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    *val = 0;
    return UNKNOWN_FIELD;
}

// Null or empty text returns -1 without raising, while an unknown word raises 729. A caller that
// switches on the result therefore needs a default for -1 and for units it does not handle.
int unit_of_text(const LMVar* unit) {
    if (var_is_null(unit) || unit->len == 0) return -1;
    if (unit->len > 32) {
        char n[16];
        snprintf(n, sizeof n, "%u", unit->len);
        lm_raise(3, 607, n);
    }
    char word[32];
    // A 32-byte unit loses its last byte to the terminator, which changes nothing because the
    // search looks at ten.
    uint32_t n = unit->len < 31 ? unit->len : 31;
    const char* s = var_data(unit);
    for (uint32_t i = 0; i < n; i++) word[i] = lower(s[i]);
    word[n] = 0;
    int val;
    if (DecodeUints(0, word, &val) != UNITS) {
        char text[33];
        memcpy(text, s, n);
        text[n] = 0;
        bad_unit(text);
    }
    return val;
}

// Reads one part out of an interval already split into fields. A type other than UNITS gives 0,
// and a unit without a case here raises 729.
void interval_part_common(LMVar* result, int type, int val, int32_t years, int32_t months,
                          int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                          int32_t usecs, const char* unit_text) {
    double r = 0;
    if (type == UNITS) {
        switch (val) {
        case DTK_EPOCH:
            // A month counts as 30 days and a year as 365.25: 1 year, 1 month and 1 day are
            // 31,557,600 + 2,592,000 + 86,400 = 34,236,000 seconds. Hours and minutes become
            // double before scaling, since one hour in microseconds already exceeds an int32_t.
            r = days * 86400.0 + months * 2592000.0 + years * 31557600.0 +
                ((double)hours * 3600000000.0 + (double)minutes * 60000000.0 + seconds * 1000000.0 + usecs) /
                    1000000.0;
            break;
        case DTK_SECOND: r = seconds + usecs / 1000000.0; break;
        case DTK_MINUTE: r = minutes; break;
        case DTK_HOUR: r = hours; break;
        case DTK_DAY: r = days; break;
        case DTK_MONTH: r = months; break;
        // Months 0 to 2 are quarter 1, so 7 months give 7 / 3 + 1 = 3.
        case DTK_QUARTER: r = months / 3 + 1; break;
        case DTK_YEAR: r = years; break;
        // Integer division truncates toward zero: 25 years give 2, and -25 give -2.
        case DTK_DECADE: r = years / 10; break;
        case DTK_CENTURY: r = years / 100; break;
        case DTK_MILLENNIUM: r = years / 1000; break;
        case DTK_MILLISEC: r = seconds * 1000.0 + usecs / 1000.0; break;
        case DTK_MICROSEC: r = (double)((int64_t)seconds * 1000000 + usecs); break;
        default: bad_unit(unit_text);
        }
    }
    set_r8(result, r);
}

// Changes the caller's fields in place. Control enters at the case of the unit and zeroes what is
// smaller on the way down, so the order of the cases decides what is cleared.
void interval_trunc_common(int type, int val, int32_t* years, int32_t* months, int32_t* days,
                           int32_t* hours, int32_t* minutes, int32_t* seconds, int32_t* usecs,
                           const char* unit_text) {
    if (type != UNITS) return;
    // Each unit clears the fields below it; the cases fall through on purpose.
    switch (val) {
    case DTK_MILLENNIUM: *years = *years / 1000 * 1000; goto below_year;
    case DTK_CENTURY: *years = *years / 100 * 100; goto below_year;
    case DTK_DECADE: *years = *years / 10 * 10; goto below_year;
    case DTK_YEAR:
    below_year:
        *months = 0;
        [[fallthrough]];
    case DTK_MONTH:
    below_month:
        *days = 0;
        [[fallthrough]];
    case DTK_DAY: *hours = 0; [[fallthrough]];
    case DTK_HOUR: *minutes = 0; [[fallthrough]];
    case DTK_MINUTE: *seconds = 0; [[fallthrough]];
    case DTK_SECOND: *usecs = 0; break;
    // Cuts months to a multiple of 3 and joins the month case past its label, so 7 months 12 days
    // become 6 months 0 days.
    case DTK_QUARTER: *months = *months / 3 * 3; goto below_month;
    case DTK_MILLISEC: *usecs = *usecs / 1000 * 1000; break;
    case DTK_MICROSEC: break;
    default: bad_unit(unit_text);
    }
}

void trunc_tm_by_unit(int code, tagDateTime* tm, const char* text) {
    auto to_year = [&]() {
        tm->month = 1;
        tm->day = 1;
        tm->secs = 0;
        tm->usecs = 0;
    };
    auto century = [](int32_t y) {
        // Centuries start in years ending in 01: 2000 gives 2099 / 100 * 100 - 99 = 1901, while
        // 2001 stays 2001. Years from 0 down need their own formula because division truncates
        // toward zero; 0 gives -99 and -100 gives -199.
        return y > 0 ? (y + 99) / 100 * 100 - 99 : -((100 - y) / 100 * 100) + 1;
    };
    switch (code) {
    case DTK_SECOND: tm->usecs = 0; break;
    case DTK_MINUTE: tm->secs -= tm->secs % 60; tm->usecs = 0; break;
    case DTK_HOUR: tm->secs -= tm->secs % 3600; tm->usecs = 0; break;
    case DTK_DAY: tm->secs = 0; tm->usecs = 0; break;
    case DTK_WEEK: {
        int32_t w = date2isoweek(tm->year, tm->month, tm->day);
        int32_t y = tm->year;
        // An ISO week can belong to the neighbouring year: 1 January 2021 lies in week 53 of 2020,
        // and 30 December 2019 in week 1 of 2020. y must name the week's own year before the week
        // is turned back into a date.
        if (w >= 52 && tm->month == 1) y--;
        if (w <= 1 && tm->month == 12) y++;
        isoweek2date(w, &y, &tm->month, &tm->day);
        tm->year = y;
        tm->secs = 0;
        tm->usecs = 0;
        break;
    }
    case DTK_MONTH: tm->day = 1; tm->secs = 0; tm->usecs = 0; break;
    case DTK_QUARTER: tm->month = (tm->month - 1) / 3 * 3 + 1; tm->day = 1; tm->secs = 0; tm->usecs = 0; break;
    case DTK_YEAR: to_year(); break;
    case DTK_DECADE:
        // Negative years also go to the earlier decade: -1 gives -(10 / 10 * 10) = -10, where
        // plain division would give 0.
        tm->year = tm->year >= 0 ? tm->year / 10 * 10 : -((9 - tm->year) / 10 * 10);
        to_year();
        break;
    case DTK_CENTURY: tm->year = century(tm->year); to_year(); break;
    case DTK_MILLENNIUM:
        tm->year = tm->year > 0 ? (tm->year + 999) / 1000 * 1000 - 999 : -((1000 - tm->year) / 1000 * 1000) + 1;
        tm->year = century(tm->year);
        to_year();
        break;
    case DTK_MILLISEC: tm->usecs = tm->usecs / 1000 * 1000; break;
    case DTK_MICROSEC: break;
    default: bad_unit(text);
    }
}

// Truncates on the clock of one zone and labels the result with another. With trunc zone 7,200,
// result zone 0 and unit day, 10 May 23:30 UTC is 11 May 01:30 on the truncating clock and is cut
// to 00:00; the result is 10 May 22:00 UTC.
void timestamptz_trunc_common(LMVar* args, LMVar* result, int32_t result_zone_secs,
                              int32_t trunc_zone_secs) {
    LMVar* unit = &args[0];
    char text[33];
    dt_cut(unit, text, 31);
    int code = unit_of_text(unit);
    int64_t instant;
    int16_t zone;
    get_dtz(&args[1], &instant, &zone);
    tagDateTime tm{};
    dt2tm(instant + (int64_t)trunc_zone_secs * 1000000, &tm);
    trunc_tm_by_unit(code, &tm, text);
    // Moves the truncated clock from the truncating zone to the result zone, whose offset is
    // subtracted again below. secs can turn negative or pass a day here, so tm2dt has to take it
    // as a plain addend.
    tm.secs += result_zone_secs - trunc_zone_secs;
    int64_t v = tm2dt(&tm) - (int64_t)result_zone_secs * 1000000;
    set_dtz(result, v, (int16_t)(result_zone_secs / 60));
}

tagDateTime make_timestamp_common(int32_t year, int32_t month, int32_t day, int32_t hour,
                                  int32_t minute, double second) {
    if (month < 1 || month > 12 || year == 0) lm_raise(3, ERR_DATA_LEN);
    // Input has no year 0, so -1 becomes 0 and -5 becomes -4. This must come before month_len,
    // which otherwise would judge leap years by a year that is one off.
    if (year < 0) year++;
    int32_t mlen = month_len(year, month);
    if (day < 1 || day > mlen) lm_raise(3, ERR_DATA_LEN);
    // The unsigned casts also reject negative values, and !(second >= 0.0) catches NaN, which
    // second < 0.0 would let through.
    if ((uint32_t)hour > 24 || (uint32_t)minute > 59 || !(second >= 0.0) || second >= 60.0)
        lm_raise(3, ERR_DATA_LEN);
    // Hour 24 passes only as 24:00:00, giving secs = 86,400, the midnight that ends the day.
    if (hour == 24 && (minute != 0 || second != 0.0)) lm_raise(3, ERR_DATA_LEN);
    tagDateTime tm{};
    tm.year = year;
    tm.month = month;
    tm.day = day;
    tm.secs = hour * 3600 + minute * 60 + (int32_t)second;
    // Keeps the fraction as whole microseconds: 12.5 puts 12 into secs and 500,000 here.
    tm.usecs = (int32_t)((int64_t)(second * 1000000) % 1000000);
    return tm;
}

namespace {
// word has to be upper case; s needs no terminator, since len bounds it.
bool ieq(const char* s, int len, const char* word) {
    int n = (int)strlen(word);
    if (n != len) return false;
    for (int i = 0; i < n; i++)
        if ((s[i] & ~0x20) != word[i] && s[i] != word[i]) return false;
    return true;
}
[[noreturn]] void bad_fmt(const char* s, int len) {
    char text[64];
    // Cuts the text to fit the buffer with its terminator, as the format arrives with a length
    // only.
    int n = len < 63 ? len : 63;
    memcpy(text, s, n);
    text[n] = 0;
    lm_raise(3, 387, text);
    __builtin_unreachable();
}
}  // namespace

int32_t date_trunc_unit(int32_t days, const char* unit, int len) {
    static const char* const years[] = {"YYYY", "YEAR", "YYY", "YY", "Y", "SYYYY", "SYEAR"};
    static const char* const months[] = {"MONTH", "MON", "MM", "RM"};
    tagDateTime tm{};
    for (const char* w : years)
        if (ieq(unit, len, w)) {
            date2tm(days, &tm);
            tm.month = 1;
            tm.day = 1;
            return tm2date(&tm);
        }
    for (const char* w : months)
        if (ieq(unit, len, w)) {
            date2tm(days, &tm);
            tm.day = 1;
            return tm2date(&tm);
        }
    char c = len ? (char)(unit[0] & ~0x20) : 0;
    // A day number has no time part, so these units leave it unchanged. The word lists must be
    // searched first, otherwise SYYYY and SYEAR would end here on their S.
    if (c == 'D' || c == 'H' || c == 'S') return days;
    bad_fmt(unit, len);
}

// Chooses by the first letter alone, where date_trunc_unit matches whole words for years and
// months. An empty unit gives c = 0 and raises 387.
int32_t date_round_unit(int32_t days, const char* unit, int len) {
    char c = len ? (char)(unit[0] & ~0x20) : 0;
    tagDateTime tm{};
    switch (c) {
    case 'D': return days;
    case 'M':
        date2tm(days, &tm);
        // Day 16 and later go to the next month, with December carrying into January: 20 December
        // 2024 gives 1 January 2025.
        if (tm.day >= 16) {
            if (++tm.month > 12) {
                tm.month = 1;
                tm.year++;
            }
        }
        if (tm.year > 9999) lm_raise(3, 380);  // past the last printable date
        tm.day = 1;
        return tm2date(&tm);
    case 'Y':
        date2tm(days, &tm);
        // July and later go up, so 1 July 2024 gives 1 January 2025. The limit is tested after the
        // step, so the second half of 9999 raises 380.
        if (tm.month >= 7) tm.year++;
        if (tm.year > 9999) lm_raise(3, 380);
        tm.month = 1;
        tm.day = 1;
        return tm2date(&tm);
    default: bad_fmt(unit, len);
    }
}
