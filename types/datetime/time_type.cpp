// The TIME type: milliseconds since midnight, inline in the cell. Text is a
// fixed layout ("hh:mi:ss" with ".mmm" when the milliseconds are not 0);
// arithmetic keeps results within one day. 24:00:00 is produced only by
// MAKE_TIME and ROUND.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/registry.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_order.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/time_types.h"
#include "types/datetime/units.h"
#include "types/string/char_type.h"

namespace {
// Implements TIME as a 32-bit count of milliseconds, from parsing and printing to parts, rounding
// and arithmetic. Most handlers test for NULL, read the count with ms_of and store a new count or
// number. Additions and subtractions of a duration meet in time_move, which wraps the result into
// one day. Handlers that need a date, such as the week functions and the conversion to DATETIME,
// take it from the current local clock, so their answers change from day to day. Text with a
// caller's format is built in time_text_by.
const char* const time_keywords[] = {"TIME", nullptr};
const DtLiteral time_literal = {32, time_keywords, true, true};

// Reads the inline count directly, so the caller must have excluded NULL.
inline int32_t ms_of(const LMVar* v) { return v->value.i4; }

using TimeOrder = dt_order::InlineOrder<int32_t>;
static_assert(sizeof(TimeOrder::State) == 5, "MIN / MAX state is 5 bytes");

}  // namespace

int32_t str2time(const char* text, int frac_digits) {
    const char* p = text;
    // Moves p past the clock text, which lets the lines below inspect what follows it.
    int32_t ms = dt_read_clock(p, text, frac_digits);
    while (dt_is_blank(*p)) p++;
    // Blanks may follow the time, but anything else raises an error quoting the whole text.
    if (*p) lm_raise(3, 608, text);
    return ms;
}

// Writes the text and returns its length without the closing zero; time_modify and the text output
// use that length.
int time2str(int32_t ms, char* out) {
    // Each part is the total in its unit minus the larger units: 45,296,789 gives 12 hours, 754 -
    // 720 = 34 minutes and 45296 - 45240 = 56 seconds, printed as 12:34:56.789.
    int32_t h = ms / 3600000, m = ms / 60000 - h * 60, s = ms / 1000 - (ms / 60000) * 60;
    int n = sprintf(out, "%02d:%02d:%02d", h, m, s);
    if (ms % 1000) n += sprintf(out + n, ".%03d", ms % 1000);
    return n;
}

int time_cmp(const void* a, int, const void* b, int) { return dt_order::image_cmp<TimeOrder>(a, b); }

DT_ORDER_HANDLERS(TimeOrder, time, time, time)

// ---- parts ---------------------------------------------------------------------------

#define ONE_ARG                                   \
    LMVar* x = &a->args[0];                       \
    if (var_is_null(x)) return SetNull(r);        \
    int32_t ms = ms_of(x);

namespace time_fn {
// ONE_ARG returns NULL for a NULL argument and otherwise declares ms, so it has to stand first in
// the body.
void get_hour(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, ms / 3600000); }
void get_minute(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, ms / 60000 - ms / 3600000 * 60); }
// Seconds keep their fraction here, so 56,789 ms within the minute gives 56.789; get_second_i4
// cuts it off.
void get_second(SysFuncArgs* a, LMVar* r) { ONE_ARG set_r8(r, (ms % 60000) / 1000.0); }
void get_second_i4(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, (ms % 60000) / 1000); }
// The stored precision is a millisecond, so the result is a multiple of 1000.
void get_microsecond(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, (ms % 1000) * 1000); }
void get_time(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, ms); }
void trunc_t1(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, ms / 1000 * 1000); }
void round_t1(SysFuncArgs* a, LMVar* r) {
    ONE_ARG int32_t rest = ms % 1000;
    // Half a second rounds up and nothing wraps, so 23:59:59.500 becomes 86,400,000, which is
    // 24:00:00.
    set_i4(r, ms - rest + (rest >= 500 ? 1000 : 0));
}

void round_t(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(x) || var_is_null(f)) return SetNull(r);
    int32_t ms = ms_of(x);
    // Only the first letter is examined; clearing bit 0x20 folds lower case to upper. An empty
    // format yields 0 and ends in the error below.
    char c = f->len ? (char)(var_data(f)[0] & ~0x20) : 0;
    int32_t unit = c == 'S' ? 1000 : c == 'M' ? 60000 : c == 'H' ? 3600000 : 0;
    if (!unit) {
        char buf[32];
        lm_raise(3, 387, dt_fmt_arg(f, buf));
    }
    int32_t rest = ms % unit;
    // Doubling the remainder compares it with half a unit without division. 12:30:00 by hour
    // leaves 1,800,000, which doubled equals the unit, so it rounds up to 13:00:00.
    set_i4(r, ms - rest + (rest * 2 >= unit ? unit : 0));
}

void trunc_t(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(x) || var_is_null(f)) return SetNull(r);
    int32_t ms = ms_of(x);
    char buf[32];
    const char* fmt = dt_fmt_arg(f, buf);
    char c = (char)(fmt[0] & ~0x20);
    int32_t unit = 0;
    if (c == 'S') unit = 1000;
    else if (c == 'H') unit = 3600000;
    else if (c == 'M') {
        // strcasecmp returns 0 on a match, so this raises when the word is neither MINUTE nor MI.
        if (strcasecmp(fmt, "MINUTE") && strcasecmp(fmt, "MI")) lm_raise(3, 387, fmt);
        unit = 60000;
    }
    // A format starting with a letter other than S, M or H leaves the time unchanged, whereas
    // round_t raises for it.
    set_i4(r, unit ? ms - ms % unit : ms);
}

void time_part(SysFuncArgs* a, LMVar* r) {
    LMVar* u = &a->args[0];
    LMVar* x = &a->args[1];
    if (var_is_null(u) || u->len == 0 || var_is_null(x)) return SetNull(r);
    int code = unit_of_text(u);
    int32_t ms = ms_of(x);
    switch (code) {
    case DTK_EPOCH: return set_r8(r, ms / 1000.0);
    case DTK_SECOND: return set_r8(r, (ms % 60000) / 1000.0);
    case DTK_MINUTE: return set_r8(r, ms / 60000 - ms / 3600000 * 60);
    case DTK_HOUR: return set_r8(r, ms / 3600000);
    // Milliseconds and microseconds include the whole seconds of the minute: 12:34:56.789 gives
    // 56,789 and 56,789,000.
    case DTK_MILLISEC: return set_r8(r, ms % 60000);
    case DTK_MICROSEC: return set_r8(r, (ms % 60000) * 1000.0);
    default: {
        char buf[32];
        lm_raise(3, 729, dt_fmt_arg(u, buf));
    }
    }
}
}  // namespace time_fn

void time2sec(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, ms / 1000); }

void sec2time(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    int32_t n = x->value.i4;
    // Out-of-range seconds give NULL, not an error. 86,400 is refused, although time2sec returns
    // it for 24:00:00.
    if (n < 0 || n > 86399) return SetNull(r);
    set_i4(r, n * 1000);
}

void make_time(SysFuncArgs* a, LMVar* r) {
    for (int i = 0; i < 3; i++)
        if (var_is_null(&a->args[i])) return SetNull(r);
    int32_t h = a->args[0].value.i4, m = a->args[1].value.i4, s = a->args[2].value.i4;
    // Parts out of range give NULL here, while make_time2 raises an error for them. Hour 24 is not
    // accepted in this form.
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return SetNull(r);
    set_i4(r, h * 3600000 + m * 60000 + s * 1000);
}

void make_time2(SysFuncArgs* a, LMVar* r) {
    for (int i = 0; i < 3; i++)
        if (var_is_null(&a->args[i])) return SetNull(r);
    int32_t h = a->args[0].value.i4, m = a->args[1].value.i4;
    double s = a->args[2].value.r8;
    // The negated test also refuses NaN, which an s < 0 comparison would let through.
    if (h < 0 || h > 24 || m < 0 || m > 59 || !(s >= 0) || s >= 60) lm_raise(3, ERR_DATA_LEN);
    // Hour 24 is allowed solely as 24:00:00, so the count never passes 86,400,000.
    if (h == 24 && (m != 0 || s != 0)) lm_raise(3, ERR_DATA_LEN);
    // Digits below a millisecond are cut off, not rounded: 1.2345 seconds become 1234 ms.
    set_i4(r, m * 60000 + h * 3600000 + (int32_t)(s * 1000));
}

namespace {
// Midnight of the current local date, in DATETIME microseconds.
int64_t local_midnight() {
    int64_t now = dt_local_now();
    // Integer division drops the time of day, and multiplying back leaves a whole number of days.
    return now / USECS_PER_DAY * USECS_PER_DAY;
}
int32_t today_week(int32_t flags, int32_t* year) {
    tagDateTime tm{};
    dt2tm(local_midnight(), &tm);
    return week_of_year(&tm, flags, year);
}
}  // namespace

void time_to_datetime(SysFuncArgs* a, LMVar* r) {
    // Widened before multiplying, since 86,400,000 times 1000 does not fit in 32 bits. 24:00:00
    // lands on the next day's midnight.
    ONE_ARG set_i8(r, local_midnight() + (int64_t)ms * 1000);
}

void time_week_of_year(SysFuncArgs* a, LMVar* r) {
    // The time is used only for its NULL test; the week is that of the current local date. The
    // cast to void marks ms as deliberately unused.
    ONE_ARG(void) ms;
    int32_t y;
    set_i1(r, (int8_t)today_week(3, &y));
}
void time_week_p1(SysFuncArgs* a, LMVar* r) {
    ONE_ARG(void) ms;
    int32_t y;
    set_i1(r, (int8_t)today_week(calc_week_mode(week_mode), &y));
}
void time_week_p2(SysFuncArgs* a, LMVar* r) {
    ONE_ARG(void) ms;
    // A NULL mode counts as 0 instead of making the result NULL. Otherwise only the low byte is
    // kept, so 257 acts as 1.
    int32_t mode = var_is_null(&a->args[1]) ? 0 : (a->args[1].value.i4 & 0xff);
    int32_t y;
    set_i1(r, (int8_t)today_week(calc_week_mode(mode), &y));
}
void time_yearweek_p1(SysFuncArgs* a, LMVar* r) {
    ONE_ARG(void) ms;
    int32_t y;
    int32_t w = today_week(calc_week_mode(0) | WEEK_YEAR, &y);
    // Year and week are packed as decimal digits: 2024 and week 5 give 202405. The year is the one
    // week_of_year reports along with the week.
    set_i4(r, y * 100 + w);
}
void time_yearweek_p2(SysFuncArgs* a, LMVar* r) {
    ONE_ARG(void) ms;
    int32_t mode = var_is_null(&a->args[1]) ? 0 : (a->args[1].value.i4 & 0xff);
    int32_t y;
    int32_t w = today_week(calc_week_mode(mode) | WEEK_YEAR, &y);
    set_i4(r, y * 100 + w);
}

// ---- arithmetic -------------------------------------------------------------------------

namespace {
void time_move(SysFuncArgs* a, LMVar* r, int64_t delta_of_arg_ms, bool add) {
    int32_t ms = ms_of(&a->args[0]);
    // Computed in 64 bits, because a duration of many hours in milliseconds exceeds 32 bits.
    int64_t v = add ? ms + delta_of_arg_ms : ms - delta_of_arg_ms;
    // Wraps in both directions: 23:00 plus 2 hours is 90,000,000, which becomes 01:00, and 01:00
    // minus 2 hours is -3,600,000, which becomes 23:00. The result is always below 24:00:00, so
    // adding zero to 24:00:00 gives 00:00:00.
    set_i4(r, (int32_t)floor_mod(v, MS_PER_DAY));
}
#define TWO_ARGS \
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return SetNull(r);
}  // namespace

// The duration arrives in microseconds and is cut toward zero to milliseconds, so -1500 counts as
// -1.
void time_add_tl(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, a->args[1].value.i8 / 1000, true); }
void time_sub_tl(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, a->args[1].value.i8 / 1000, false); }
void time_add_th(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, (int64_t)a->args[1].value.i4 * 3600000, true); }
void time_sub_th(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, (int64_t)a->args[1].value.i4 * 3600000, false); }
void time_add_tmi(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, (int64_t)a->args[1].value.i4 * 60000, true); }
void time_sub_tmi(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, (int64_t)a->args[1].value.i4 * 60000, false); }

namespace {
// Days as a number of milliseconds, truncated toward zero; a count that no
// 64-bit value holds is out of range.
int64_t days_ms(double d) {
    double v = std::trunc(d * 86400000.0);
    // NaN and infinities fail this test as well. It must run before the cast, which is undefined
    // for values that do not fit.
    if (!(v > -9.2e18 && v < 9.2e18)) lm_raise(3, ERR_DATA_LEN);
    // Whole days do not affect a wrapped time, so only the remainder is kept, with its sign: 1.25
    // days give 108,000,000 and then 21,600,000, or 6 hours.
    return (int64_t)v % MS_PER_DAY;
}
}  // namespace

void time_add_day(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, days_ms(a->args[1].value.r8), true); }
void time_sub_day(SysFuncArgs* a, LMVar* r) { TWO_ARGS time_move(a, r, days_ms(a->args[1].value.r8), false); }

void time_sub_time(SysFuncArgs* a, LMVar* r) {
    // A signed difference in microseconds that does not wrap: 01:00 minus 03:00 is -7,200,000,000.
    TWO_ARGS set_i8(r, ((int64_t)ms_of(&a->args[0]) - ms_of(&a->args[1])) * 1000);
}

// ---- text -------------------------------------------------------------------------------

void time2char1(SysFuncArgs* a, LMVar* r) {
    ONE_ARG char* b = dt_text_begin(r, 33);
    time2str(ms, b);
    dt_text_end(r);
}

void time_text_by(LMVar* r, int32_t ms, const char* fmt, bool date_format, const int16_t* zone) {
    // A date format asking for a date part gives NULL, since a TIME has no date. The test runs
    // before any text is begun in r.
    if (date_format && time_format_has_date_part(fmt)) return SetNull(r);
    tagDateTime tm{};
    // The field takes the seconds since midnight, not the seconds within a minute. The date fields
    // stay zero.
    tm.secs = ms / 1000;
    tm.usecs = (ms % 1000) * 1000;
    uint32_t zone_room = zone ? ZONE_ROOM : 0;
    char* b;
    if (date_format) {
        // The two format styles have their own room functions, and each must be paired with its
        // own printer.
        b = dt_text_begin(r, format_date_room(fmt) + zone_room);
        if (format_date(&tm, b, fmt) < 0) return SetNull(r);
    } else {
        b = dt_text_begin(r, tm2str_room(fmt) + zone_room);
        time2str(&tm, b, fmt);
    }
    if (zone) {
        // The zone suffix follows after one blank. Its room was added when the buffer was
        // requested.
        char* e = b + strlen(b);
        *e++ = ' ';
        zone_suffix(e, *zone);
    }
    dt_text_end(r);
}

void time2char(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(x) || var_is_null(f)) return SetNull(r);
    char buf[32];
    time_text_by(r, ms_of(x), dt_fmt_arg(f, buf), false, nullptr);
}

bool time_format_has_date_part(const char* fmt) {
    static const char date_spec[] = "DMUVWXYabcdejmuvwxy";
    for (const char* p = fmt; *p; p++) {
        if (*p != '%') continue;
        // Steps to the letter after the percent sign, so a doubled percent is consumed as a pair
        // and the Y in "%%Y" is not taken for a year. Stopping at the end of the text matters
        // because strchr would match the closing zero.
        if (!*++p) break;
        if (strchr(date_spec, *p)) return true;
    }
    return false;
}

void time2char2(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(x) || var_is_null(f) || f->len == 0) return SetNull(r);
    char buf[32];
    time_text_by(r, ms_of(x), dt_fmt_arg(f, buf), true, nullptr);
}

void str_to_time(LMVar* src, int frac_digits, LMVar* res) {
    char text[64];
    if (!dt_literal_text(src, time_literal, text)) return SetNull(res);
    set_i4(res, str2time(text, frac_digits));
}

void dt_to_time(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    int64_t ms = src->value.i8 / 1000;
    // Division cuts toward zero, so negative counts with a remainder are moved down by one: -1
    // microsecond becomes -1 ms and wraps to 23:59:59.999.
    if (src->value.i8 % 1000 < 0) ms--;
    set_i4(res, (int32_t)floor_mod(ms, MS_PER_DAY));
}

void time_to_str(LMVar* src, int len, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    char* b = dt_text_begin(res, 33);
    time2str(ms_of(src), b);
    dt_text_end(res);
    str_apply_len_rule(res, len);
}

void time_import(char* text, int frac_digits, int length, int, LMVar* res) {
    if (length <= 0) return SetNull(res);
    set_i4(res, str2time(text, frac_digits));
}

void time_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return dt_send(dbc, nullptr, 0);
    if (dt_as_text(dbc)) {
        char b[40];
        int n = time2str(ms_of(v), b);
        return dt_send(dbc, b, (uint32_t)n);
    }
    // The binary form is the 4-byte count itself, with no text conversion.
    dt_send_be(dbc, (uint32_t)ms_of(v), 4);
}

void time_modify(XString& out, char*& cursor, int) {
    int32_t ms;
    // Copied with memcpy because the row position need not be aligned for a 32-bit read.
    memcpy(&ms, cursor, 4);
    cursor += 4;
    char b[48];
    b[0] = '\'';
    int n = time2str(ms, b + 1);
    // n places the closing quote right over the terminating zero that time2str left.
    strcpy(b + 1 + n, "'");
    out += b;
}

void time_restore(char* data, LMVar* res, int length, CharSet*) {
    if (length < 0) lm_raise(3, ERR_DATA_FORMAT);
    if (length > 8) return SetData(res, data, (uint32_t)length);
    dt_copy_inline(res, data, length);
    if (length == 4) {
        // Only a 4-byte image is a TIME value and gets the range check. Other lengths up to 8 are
        // stored as plain inline bytes.
        int32_t ms = res->value.i4;
        // 86,400,000 (24:00:00) is a value MAKE_TIME and ROUND produce.
        if (ms < 0 || ms > MS_PER_DAY) lm_raise(3, ERR_DATA_LEN);
        return set_i4(res, ms);
    }
    set_inline(res, (uint32_t)length);
}

TType* make_type_time(MemCtx* mem) {
    // The width 4 must match the cursor step in time_modify and the length time_restore treats as
    // a value.
    TType* t = new_sys_type(mem, TYPE_TIME, "TIME", 4);
    t->cmp = time_cmp;
    t->output = time_output;
    t->in = str_to_time;
    t->out = time_to_str;
    t->import = time_import;
    t->modify = time_modify;
    t->restore = time_restore;
    return t;
}
