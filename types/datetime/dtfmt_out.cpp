// The printers of the format engine: tm2str by elements (TO_CHAR, the text
// forms of values, SQL literals), format_date by "%" specifiers
// (DATE_FORMAT), and GET_FORMAT.
//
// Output room: the callers size their buffers with tm2str_room and
// format_date_room, which bound every element's expansion ("J", "DAY", "%W",
// "%M" print more bytes than their format text), so nothing is cut or
// overrun whatever the format.
#include <cstdio>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dtfmt.h"
#include "types/string/strconv.h"
#include "charset/charset.h"

namespace {

const char* const month_name0[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const week_name_abbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}  // namespace

const char* const week_days2[7] = {"星期日", "星期一", "星期二", "星期三",
                                   "星期四", "星期五", "星期六"};
const char* const month_name1[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
const char* const week_days1[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                   "Thursday", "Friday", "Saturday"};

namespace {

// Longest output of one format byte: "DAY" gives up to 32 bytes for 3, "J"
// up to 9 for 1.
constexpr uint32_t TM2STR_RATIO = 11;
// "%W" and "%M" give 9 bytes for 2, "%r" 11, "%X" and "%Y" up to 7.
constexpr uint32_t FORMAT_DATE_RATIO = 6;
// The " BC" suffix and the terminator.
constexpr uint32_t ROOM_EXTRA = 8;

// Writes v with at least width digits (zero-padded); returns the end. The
// printers call this per element, so it avoids the cost of sprintf.
char* put_num(char* o, int64_t v, int width) {
    if (v < 0) return o + sprintf(o, "%0*lld", width, (long long)v);
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width) tmp[n++] = '0';
    while (n) *o++ = tmp[--n];
    return o;
}

inline int hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }
inline const char* ampm(int hour) { return hour < 12 ? "AM" : "PM"; }

int day_of_year(const tagDateTime* tm) {
    if (tm->month < 1 || tm->month > 12) return tm->day;
    return mtod[is_leap_year(tm->year) ? 1 : 0][tm->month - 1] + tm->day;
}

[[noreturn]] void refuse(const char* rest) {
    lm_raise(3, 387, rest);
    __builtin_unreachable();
}

int print_elems(const tagDateTime* tm, char* out, const char* format, bool time_only) {
    if (!format || !*format) format = dt_def_format();
    int hour = tm->secs / 3600, minute = tm->secs / 60 % 60, second = tm->secs % 60;
    char* o = out;
    char lit[32];
    bool era = false;
    int sec_state = 0;
    char frac[8];
    put_num(frac, tm->usecs, 6)[0] = 0;
    const char* f = format;
    int code;
    while ((code = next_tfmt(f, lit)) != TF_END) {
        bool date_elem = code == TF_YYYY || code == TF_YYY || code == TF_YY || code == TF_MM ||
                         code == TF_DD || code == TF_DDD || code == TF_D || code == TF_DAY ||
                         code == TF_J;
        if (time_only && date_elem) refuse(f);
        int32_t y = tm->year;
        switch (code) {
        case TF_YYYY:
            if (y <= 0) { y = 1 - y; era = true; }
            o = put_num(o, y, 4);
            break;
        case TF_YYY:
            if (y <= 0) { y = 1 - y; era = true; }
            o = put_num(o, y % 1000, 3);
            break;
        case TF_YY:
            if (y <= 0) { y = 1 - y; era = true; }
            o = put_num(o, y % 100, 2);
            break;
        case TF_MM: o = put_num(o, tm->month, 2); break;
        case TF_DD: o = put_num(o, tm->day, 2); break;
        case TF_DDD: o = put_num(o, day_of_year(tm), 3); break;
        case TF_D: o = put_num(o, tm->weekday + 1, 1); break;
        case TF_DAY: {
            if (tm->weekday < 0 || tm->weekday > 6) refuse(f);
            char buf[40];
            int n = 0;
            const char* s = strconv(&lm_charset_utf8_general_ci, dt_sess_cs(), week_days2[tm->weekday],
                                    (int)strlen(week_days2[tm->weekday]), buf, sizeof buf, &n);
            if (n > 32) n = 32;
            memcpy(o, s, n);
            o += n;
            break;
        }
        case TF_HH24: o = put_num(o, hour, 2); break;
        case TF_HH: o = put_num(o, hour12(hour), 2); break;
        case TF_AM:
        case TF_PM: o += sprintf(o, "%s", ampm(hour)); break;
        case TF_MI: o = put_num(o, minute, 2); break;
        case TF_J: {
            int64_t yy = (int64_t)y - 1;
            int64_t j = (day_of_year(tm) - 1) + 365 * yy + yy / 4 - yy / 100 + yy / 400 + 1721426;
            o = put_num(o, j, 1);
            break;
        }
        case TF_LITERAL: {
            size_t n = strlen(lit);
            memcpy(o, lit, n);
            o += n;
            break;
        }
        case TF_AD: case TF_BC: case TF_DY: case TF_MON: case TF_MONTH:
            refuse(f);
        default: {  // SS .. SSSSSSSS
            int k = code - TF_SS + 2;
            if (sec_state < 2) {
                o = put_num(o, second, 2);
                if (k >= 3) {
                    *o++ = '.';
                    memcpy(o, frac, k - 2);
                    o += k - 2;
                }
                sec_state = k;
            } else if (sec_state == 2) {
                int n = k < 6 ? k : 6;
                memcpy(o, frac, n);
                o += n;
            }
            break;
        }
        }
    }
    if (era) o += sprintf(o, " BC");
    *o = 0;
    return 0;
}

}  // namespace

uint32_t tm2str_room(const char* format) {
    if (!format || !*format) format = dt_def_format();
    return (uint32_t)strlen(format) * TM2STR_RATIO + ROOM_EXTRA;
}

uint32_t format_date_room(const char* format) {
    return (format ? (uint32_t)strlen(format) : 0) * FORMAT_DATE_RATIO + ROOM_EXTRA;
}

int tm2str(const tagDateTime* tm, char* out, const char* format) {
    return print_elems(tm, out, format, false);
}

int time2str(const tagDateTime* tm, char* out, const char* format) {
    return print_elems(tm, out, format, true);
}

int format_date(const tagDateTime* tm, char* out, const char* format) {
    char* o = out;
    *o = 0;
    if (!format) return 0;
    int hour = tm->secs / 3600, minute = tm->secs / 60 % 60, second = tm->secs % 60;
    bool month_ok = tm->month >= 1 && tm->month <= 12;
    bool wday_ok = tm->weekday >= 0 && tm->weekday <= 6;
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            *o++ = *f;
            continue;
        }
        if (!*++f) break;
        int32_t wy;
        switch (*f) {
        case 'a':
            if (!wday_ok) { *o = 0; return -1; }
            o += sprintf(o, "%s", week_name_abbr[tm->weekday]);
            break;
        case 'b':
            if (!month_ok) { *o = 0; return -1; }
            o += sprintf(o, "%s", month_name0[tm->month - 1]);
            break;
        case 'c': o += sprintf(o, "%d", tm->month); break;
        case 'D': {
            const char* suf = tm->day == 1 ? "st" : tm->day == 2 ? "nd" : tm->day == 3 ? "rd" : "th";
            o += sprintf(o, "%d%s", tm->day, suf);
            break;
        }
        case 'd': o += sprintf(o, "%02d", tm->day); break;
        case 'e': o += sprintf(o, "%d", tm->day); break;
        case 'f': o += sprintf(o, "%06d", tm->usecs); break;
        case 'H': o += sprintf(o, "%02d", hour); break;
        case 'h':
        case 'I': o += sprintf(o, "%02d", hour12(hour)); break;
        case 'i': o += sprintf(o, "%02d", minute); break;
        case 'j': o += sprintf(o, "%03d", tm->yday); break;
        case 'k': o += sprintf(o, "%d", hour); break;
        case 'l': o += sprintf(o, "%d", hour12(hour)); break;
        case 'M':
            if (!month_ok) { *o = 0; return -1; }
            o += sprintf(o, "%s", month_name1[tm->month - 1]);
            break;
        case 'm': o += sprintf(o, "%02d", tm->month); break;
        case 'p': o += sprintf(o, "%s", ampm(hour)); break;
        case 'r':
            o += sprintf(o, "%02d:%02d:%02d %s", hour12(hour), minute, second, ampm(hour));
            break;
        case 'S':
        case 's': o += sprintf(o, "%02d", second); break;
        case 'T': o += sprintf(o, "%02d:%02d:%02d", hour, minute, second); break;
        case 'U': o += sprintf(o, "%02d", week_of_year(tm, 4, &wy)); break;
        case 'u': o += sprintf(o, "%02d", week_of_year(tm, 1, &wy)); break;
        case 'V': o += sprintf(o, "%02d", week_of_year(tm, 6, &wy)); break;
        case 'v': o += sprintf(o, "%02d", week_of_year(tm, 3, &wy)); break;
        case 'W':
            if (!wday_ok) { *o = 0; return -1; }
            o += sprintf(o, "%s", week_days1[tm->weekday]);
            break;
        case 'w': o += sprintf(o, "%d", tm->weekday); break;
        case 'X': week_of_year(tm, 6, &wy); o += sprintf(o, "%d", wy); break;
        case 'x': week_of_year(tm, 3, &wy); o += sprintf(o, "%02d", wy); break;
        case 'Y': o += sprintf(o, "%04d", tm->year); break;
        case 'y': o += sprintf(o, "%02d", tm->year % 100); break;
        default: *o++ = *f; break;
        }
    }
    *o = 0;
    return 0;
}

bool check_dt_fmt(const char* format) {
    if (!format || !*format) return false;
    int64_t us = dt_local_now();
    int64_t days = us / 86400000000LL;
    if (us < 0 && days * 86400000000LL != us) days--;
    tagDateTime tm{};
    date2tm((int32_t)days, &tm);
    int64_t rest = us - days * 86400000000LL;
    tm.secs = (int32_t)(rest / 1000000);
    tm.usecs = (int32_t)(rest % 1000000);
    // The configuration is checked at start, possibly before the thread has a
    // memory context: settings are short, so a stack buffer serves them.
    char stack[2048];
    uint32_t room = tm2str_room(format);
    char* out = room <= sizeof stack ? stack : (char*)mc_alloc(curr_mem(), room);
    tm2str(&tm, out, format);
    bool ok = out[0] != 0;
    if (out != stack) mc_free(out);
    return ok;
}

namespace {
struct FmtRow {
    const char* name;
    const char* fmt[3];
};
const FmtRow fmt_tab[] = {
    {"USA", {"%m.%d.%Y", "%Y-%m-%d %H.%i.%s", "%h:%i:%s %p"}},
    {"JIS", {"%Y-%m-%d", "%Y-%m-%d %H:%i:%s", "%H:%i:%s"}},
    {"ISO", {"%Y-%m-%d", "%Y-%m-%d %H:%i:%s", "%H:%i:%s"}},
    {"EUR", {"%d.%m.%Y", "%Y-%m-%d %H.%i.%s", "%H.%i.%s"}},
    {"INTERNAL", {"%Y%m%d", "%Y%m%d%H%i%s", "%H%i%s"}},
};
}  // namespace

void get_format(SysFuncArgs* args, LMVar* result) {
    LMVar* kind = &args->args[0];
    LMVar* name = &args->args[1];
    if (var_is_null(kind) || var_is_null(name)) return SetNull(result);
    int64_t k = kind->len == 8 ? kind->value.i8 : kind->value.i4;
    if (k < 0 || k > 2) return SetNull(result);
    const char* s = var_data(name);
    for (const FmtRow& row : fmt_tab) {
        size_t n = strlen(row.name);
        if (n != name->len) continue;
        size_t i = 0;
        while (i < n && (s[i] >= 'a' && s[i] <= 'z' ? s[i] - 32 : s[i]) == row.name[i]) i++;
        if (i == n) {
            SetStr(result, row.fmt[k], (uint32_t)strlen(row.fmt[k]));
            return;
        }
    }
    SetNull(result);
}
