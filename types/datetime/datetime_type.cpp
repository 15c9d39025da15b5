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
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"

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
    return (days * 86400 + tm->secs) * 1000000 + tm->usecs;
}

int64_t str2dt(const char* text, const char* format, int frac_digits) {
    tagDateTime tm{};
    if (!str2tm(text, format, frac_digits, &tm)) lm_raise(3, 608, text ? text : "");
    return tm2dt(&tm);
}

// ---- comparison ---------------------------------------------------------------------

int datetime_cmp(const void* a, int, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

inline int64_t i8(const LMVar* v) { return v->value.i8; }

template <int OP>
void cmp2(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    int64_t l = i8(x), rr = i8(y);
    bool v = OP == 0 ? l > rr : OP == 1 ? l == rr : OP == 2 ? l < rr : OP == 3 ? l >= rr : OP == 4 ? l != rr : l <= rr;
    set_bool(r, v);
}

void between(SysFuncArgs* a, LMVar* r, bool lo_in, bool hi_in) {
    LMVar* x = &a->args[0];
    LMVar* lo = &a->args[1];
    LMVar* hi = &a->args[2];
    if (var_is_null(x) || var_is_null(lo) || var_is_null(hi)) return SetNull(r);
    int64_t v = i8(x), l = i8(lo), h = i8(hi);
    set_bool(r, (lo_in ? v >= l : v > l) && (hi_in ? v <= h : v < h));
}

struct __attribute__((packed)) MinMax {
    int64_t value;
    uint8_t has;
};
static_assert(sizeof(MinMax) == 9, "MIN / MAX state is 9 bytes");

void mm_accum(void* st, LMVar* v, bool want_min) {
    MinMax* s = (MinMax*)st;
    if (var_is_null(v)) return;
    int64_t x = i8(v);
    if (!s->has || (want_min ? x < s->value : x > s->value)) {
        s->value = x;
        s->has = 1;
    }
}

void mm_merge(void* st, const void* other, bool want_min) {
    MinMax* s = (MinMax*)st;
    const MinMax* o = (const MinMax*)other;
    if (!o->has) return;
    if (!s->has || (want_min ? o->value < s->value : o->value > s->value)) {
        s->value = o->value;
        s->has = 1;
    }
}

void mm_result(void* st, LMVar* r) {
    MinMax* s = (MinMax*)st;
    if (!s->has) return SetNull(r);
    set_i8(r, s->value);
}

}  // namespace

void datetime_g_cmp(SysFuncArgs* a, LMVar* r) { cmp2<0>(a, r); }
void datetime_e_cmp(SysFuncArgs* a, LMVar* r) { cmp2<1>(a, r); }
void datetime_l_cmp(SysFuncArgs* a, LMVar* r) { cmp2<2>(a, r); }
void datetime_ge_cmp(SysFuncArgs* a, LMVar* r) { cmp2<3>(a, r); }
void datetime_ne_cmp(SysFuncArgs* a, LMVar* r) { cmp2<4>(a, r); }
void datetime_le_cmp(SysFuncArgs* a, LMVar* r) { cmp2<5>(a, r); }
void dt_between00(SysFuncArgs* a, LMVar* r) { between(a, r, false, false); }
void dt_between01(SysFuncArgs* a, LMVar* r) { between(a, r, false, true); }
void dt_between10(SysFuncArgs* a, LMVar* r) { between(a, r, true, false); }
void dt_between11(SysFuncArgs* a, LMVar* r) { between(a, r, true, true); }

void datetime_min_ini(void* st) { memset(st, 0, sizeof(MinMax)); }
void datetime_min(void* st, LMVar* v) { mm_accum(st, v, true); }
void datetime_min_final(void*) {}
void datetime_min_merge(void* st, const void* o) { mm_merge(st, o, true); }
void datetime_min_result(void* st, LMVar* r) { mm_result(st, r); }
void datetime_max_ini(void* st) { memset(st, 0, sizeof(MinMax)); }
void datetime_max(void* st, LMVar* v) { mm_accum(st, v, false); }
void datetime_max_final(void*) {}
void datetime_max_merge(void* st, const void* o) { mm_merge(st, o, false); }
void datetime_max_merge_wrap(void* st, const void* o) { datetime_max_merge(st, o); }
void datetime_max_result(void* st, LMVar* r) { mm_result(st, r); }

// ---- casts ----------------------------------------------------------------------------

namespace {
const char* const dt_keywords[] = {"DATETIME", "TIMESTAMP", nullptr};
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
    set_i8(res, (int64_t)src->value.i4 * USECS_PER_DAY);
}

void bin_to_dt(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    if (src->len != 8) lm_raise(3, ERR_DATA_FORMAT);
    int64_t v;
    memcpy(&v, var_data(src), 8);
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
    if (v->value.i8 % 1000 < 0) ms--;
    dt_send_be(dbc, (uint64_t)ms, 8);
}

void datetime_modify(XString& out, char*& cursor, int) {
    int64_t v;
    memcpy(&v, cursor, 8);
    cursor += 8;
    tagDateTime tm{};
    dt2tm(v, &tm);
    char buf[80];
    buf[0] = '\'';
    tm2str(&tm, buf + 1, "YYYY-MM-DD HH24:MI:SSSSSSSS");
    strcat(buf, "'");
    out += buf;
}

void datetime_restore(char* data, LMVar* res, int length, CharSet*) {
    if (length < 0 || length > 8) lm_raise(3, ERR_DATA_FORMAT);
    res->value.u8 = 0;
    memcpy(res->value.bytes, data, (size_t)(length < 0 ? 0 : length > 8 ? 8 : length));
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
