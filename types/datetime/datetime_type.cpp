// The DATETIME type: conversions between a value and the broken-down time,
// the descriptor's handlers, the casts into DATETIME and to CHAR, comparison,
// BETWEEN and MIN / MAX.
//
// Every producer of a value from outside bytes (BINARY casts, restore)
// checks the range -99998-01-01 .. 99999-12-31 23:59:59.999999, so dt2tm is
// never handed a value below its domain by a stored image.
#include <cstdio>
#include <cstring>

#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/registry.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_order.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"

// Holds a DATETIME as one signed count of microseconds, which tm2dt packs from days, seconds and
// microseconds and dt2tm splits again. Text enters through str2dt; binary casts and eight-byte
// restored images pass check_stored. Text output goes through dt2tm, which raises 608 before it
// touches out when the value lies below the domain or past the last printable day. Comparison and
// MIN / MAX work on the raw count, and make_type_datetime ties the handlers to the type
// descriptor.
void dt2tm(int64_t value, tagDateTime* out) {
    if (value < DT_DOMAIN_MIN) {
        char text[32];
        snprintf(text, sizeof text, "%lld", (long long)value);
        lm_raise(3, 608, text);
    }
    int64_t days = dt_days(value);
    int64_t rest = value - days * USECS_PER_DAY;
    int32_t secs = (int32_t)(rest / 1000000);
    int32_t usecs = (int32_t)(rest % 1000000);
    if (days > DATE_PRINT_MAX) {
        tagDateTime t{};
        days2tm((int32_t)days, &t);
        char text[64];
        snprintf(text, sizeof text, "%5d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                 secs / 3600, secs / 60 % 60, secs % 60, usecs / 1000);
        lm_raise(3, 608, text);
    }
    date2tm((int32_t)days, out);
    out->secs = secs;
    out->usecs = usecs;
}

int64_t tm2dt(const tagDateTime* tm) {
    int64_t days = tm2date(tm);
    // The 64-bit days keeps the whole sum in 64 bits: day 1 at 01:00:00.000005 gives (86400 +
    // 3600) * 1000000 + 5 = 90000000005.
    return (days * 86400 + tm->secs) * 1000000 + tm->usecs;
}

int64_t str2dt(const char* text, const char* format, int frac_digits) {
    tagDateTime tm{};
    if (!str2tm(text, format, frac_digits, &tm)) lm_raise(3, 608, text ? text : "");
    return tm2dt(&tm);
}

// ---- comparison ---------------------------------------------------------------------

namespace {
using DtOrder = dt_order::InlineOrder<int64_t>;
// Packing keeps the 8-byte key and the has byte at 9 bytes; ordinary alignment would pad the state
// to 16.
static_assert(sizeof(DtOrder::State) == 9, "MIN / MAX state is 9 bytes");
}  // namespace

int datetime_cmp(const void* a, int, const void* b, int) { return dt_order::image_cmp<DtOrder>(a, b); }

DT_ORDER_HANDLERS(DtOrder, datetime, dt, datetime)
void datetime_max_merge_wrap(void* st, const void* o) { datetime_max_merge(st, o); }

// ---- casts ----------------------------------------------------------------------------

namespace {
const char* const dt_keywords[] = {"DATETIME", "TIMESTAMP", nullptr};
// The 40 matches text[40] in str_to_dt, since dt_literal_text fills at most that many bytes,
// terminator included. Keywords must be upper case, because has_prefix folds just the text.
const DtLiteral dt_literal = {40, dt_keywords, true, false};

void check_stored(int64_t v) {
    if (v < DT_STORE_MIN || v > DT_STORE_MAX) lm_raise(3, ERR_DATA_LEN);
}
}  // namespace

void str_to_dt(LMVar* src, int frac_digits, LMVar* res) {
    char text[40];
    if (!dt_literal_text(src, dt_literal, text)) return SetNull(res);
    set_i8(res, str2dt(text, dt_curr_format(), frac_digits));
}

void date_to_dt(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    // Day 1 becomes 86400000000, midnight of that day; the count is widened first because such a
    // product does not fit 32 bits.
    set_i8(res, (int64_t)src->value.i4 * USECS_PER_DAY);
}

void bin_to_dt(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    if (src->len != 8) lm_raise(3, ERR_DATA_FORMAT);
    int64_t v;
    memcpy(&v, var_data(src), 8);
    // The range is checked before res is set, so bytes outside it raise ERR_DATA_LEN and store no
    // value.
    check_stored(v);
    set_i8(res, v);
}

void dt_to_str(LMVar* src, int len, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    tagDateTime tm{};
    dt2tm(src->value.i8, &tm);
    dt_text_result(res, &tm, dt_curr_format(), len);
}

// ---- text forms -------------------------------------------------------------------------

void datetime_import(char* text, int frac_digits, int length, int, LMVar* res) {
    // The length decides just NULL or not; str2dt gets the bare pointer and no length.
    if (length <= 0) return SetNull(res);
    set_i8(res, str2dt(text, dt_curr_format(), frac_digits));
}

void datetime_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return dt_send(dbc, nullptr, 0);
    if (dt_as_text(dbc)) {
        tagDateTime tm{};
        dt2tm(v->value.i8, &tm);
        const char* fmt = "yyyy-mm-dd hh24:mi:sssss";
        char buf[64];
        tm2str(&tm, buf, fmt);
        return dt_send(dbc, buf, (uint32_t)strlen(buf));
    }
    int64_t ms = v->value.i8 / 1000;
    // Division truncates toward zero, so a negative remainder steps down to the earlier
    // millisecond: -1500 gives -1 with remainder -500, hence -2.
    if (v->value.i8 % 1000 < 0) ms--;
    dt_send_be(dbc, (uint64_t)ms, 8);
}

void datetime_modify(XString& out, char*& cursor, int) {
    int64_t v;
    memcpy(&v, cursor, 8);
    // The cursor moves past the eight bytes of this value, so the caller can go on with whatever
    // follows it.
    cursor += 8;
    tagDateTime tm{};
    dt2tm(v, &tm);
    dt_quoted(out, &tm, "YYYY-MM-DD HH24:MI:SSSSSSSS");
}

void datetime_restore(char* data, LMVar* res, int length, CharSet*) {
    if (length < 0 || length > 8) lm_raise(3, ERR_DATA_FORMAT);
    dt_copy_inline(res, data, length);
    // The copy has to come first, because the range check reads the value back from res.
    if (length == 8) check_stored(res->value.i8);
    set_inline(res, (uint32_t)length);
}

TType* make_type_datetime(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_DATETIME, "DATETIME", 8);
    t->cmp = datetime_cmp;
    t->output = datetime_output;
    t->in = str_to_dt;
    t->out = dt_to_str;
    t->import = datetime_import;
    t->modify = datetime_modify;
    t->restore = datetime_restore;
    return t;
}
