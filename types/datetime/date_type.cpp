// The DATE type: the descriptor's handlers, the casts into DATE and to CHAR,
// comparison (with the mixed DATE / DATETIME key comparator), BETWEEN and
// MIN / MAX.
#include <cstdio>
#include <cstring>

#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/registry.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"

int date_cmp(const void* a, int, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

int w_date_cmp_datetime_op(const void* a, int alen, const void* b, int blen) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    auto read = [](const void* p, int len) {
        if (len == 4) {
            int32_t d;
            memcpy(&d, p, 4);
            return (int64_t)d * USECS_PER_DAY;
        }
        int64_t v;
        memcpy(&v, p, 8);
        return v;
    };
    int64_t x = read(a, alen), y = read(b, blen);
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

template <int OP>
void cmp2(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    int32_t l = x->value.i4, rr = y->value.i4;
    bool v = OP == 0 ? l > rr : OP == 1 ? l == rr : OP == 2 ? l < rr : OP == 3 ? l >= rr : OP == 4 ? l != rr : l <= rr;
    set_bool(r, v);
}

void between(SysFuncArgs* a, LMVar* r, bool lo_in, bool hi_in) {
    LMVar* x = &a->args[0];
    LMVar* lo = &a->args[1];
    LMVar* hi = &a->args[2];
    if (var_is_null(x) || var_is_null(lo) || var_is_null(hi)) return SetNull(r);
    int32_t v = x->value.i4, l = lo->value.i4, h = hi->value.i4;
    set_bool(r, (lo_in ? v >= l : v > l) && (hi_in ? v <= h : v < h));
}

struct __attribute__((packed)) MinMax {
    int32_t value;
    uint8_t has;
};
static_assert(sizeof(MinMax) == 5, "MIN / MAX state is 5 bytes");

void mm_accum(void* st, LMVar* v, bool want_min) {
    MinMax* s = (MinMax*)st;
    if (var_is_null(v)) return;
    int32_t x = v->value.i4;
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
    set_i4(r, s->value);
}

const char* const date_keywords[] = {"DATE", nullptr};
const DtLiteral date_literal = {40, date_keywords, false, false};

}  // namespace

void date_g_cmp(SysFuncArgs* a, LMVar* r) { cmp2<0>(a, r); }
void date_e_cmp(SysFuncArgs* a, LMVar* r) { cmp2<1>(a, r); }
void date_l_cmp(SysFuncArgs* a, LMVar* r) { cmp2<2>(a, r); }
void date_ge_cmp(SysFuncArgs* a, LMVar* r) { cmp2<3>(a, r); }
void date_ne_cmp(SysFuncArgs* a, LMVar* r) { cmp2<4>(a, r); }
void date_le_cmp(SysFuncArgs* a, LMVar* r) { cmp2<5>(a, r); }
void date_between00(SysFuncArgs* a, LMVar* r) { between(a, r, false, false); }
void date_between01(SysFuncArgs* a, LMVar* r) { between(a, r, false, true); }
void date_between10(SysFuncArgs* a, LMVar* r) { between(a, r, true, false); }
void date_between11(SysFuncArgs* a, LMVar* r) { between(a, r, true, true); }

void date_min_ini(void* st) { memset(st, 0, sizeof(MinMax)); }
void date_min(void* st, LMVar* v) { mm_accum(st, v, true); }
void date_min_final(void*) {}
void date_min_merge(void* st, const void* o) { mm_merge(st, o, true); }
void date_min_result(void* st, LMVar* r) { mm_result(st, r); }
void date_max_ini(void* st) { memset(st, 0, sizeof(MinMax)); }
void date_max(void* st, LMVar* v) { mm_accum(st, v, false); }
void date_max_final(void*) {}
void date_max_merge(void* st, const void* o) { mm_merge(st, o, false); }
void date_max_result(void* st, LMVar* r) { mm_result(st, r); }

void str_to_date(LMVar* src, int, LMVar* res) {
    char text[40];
    if (!dt_literal_text(src, date_literal, text)) return SetNull(res);
    set_i4(res, str2date(text, dt_curr_format(), 6));
}

void dt_to_date(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    set_i4(res, (int32_t)dt_days(src->value.i8));
}

void bin_to_date(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    if (src->len != 4) lm_raise(3, ERR_DATA_FORMAT);
    int32_t v;
    memcpy(&v, var_data(src), 4);
    if (v < DATE_STORE_MIN || v > DATE_STORE_MAX) lm_raise(3, ERR_DATA_LEN);
    set_i4(res, v);
}

void date_to_str(LMVar* src, int len, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    tagDateTime tm{};
    date2tm(src->value.i4, &tm);
    dt_text_result(res, &tm, dt_curr_format(), len);
}

void date_import(char* text, int, int length, int, LMVar* res) {
    if (length <= 0) return SetNull(res);
    set_i4(res, str2date(text, dt_curr_format(), 6));
}

void date_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return dt_send(dbc, nullptr, 0);
    if (dt_as_text(dbc)) {
        tagDateTime tm{};
        date2tm(v->value.i4, &tm);
        char buf[40];
        tm2str(&tm, buf, "yyyy-mm-dd");
        return dt_send(dbc, buf, (uint32_t)strlen(buf));
    }
    dt_send_be(dbc, (uint64_t)(uint32_t)v->value.i4, 4);
}

void date_modify(XString& out, char*& cursor, int) {
    int32_t v;
    memcpy(&v, cursor, 4);
    cursor += 4;
    tagDateTime tm{};
    date2tm(v, &tm);
    char buf[40];
    buf[0] = '\'';
    tm2str(&tm, buf + 1, "yyyy-mm-dd");
    strcat(buf, "'");
    out += buf;
}

void date_restore(char* data, LMVar* res, int length, CharSet*) {
    if (length < 0) lm_raise(3, ERR_DATA_FORMAT);
    if (length > 8) {
        SetData(res, data, (uint32_t)length);
        return;
    }
    res->value.u8 = 0;
    memcpy(res->value.bytes, data, (size_t)(length < 0 ? 0 : length > 8 ? 8 : length));
    if (length == 4) {
        if (res->value.i4 < DATE_STORE_MIN || res->value.i4 > DATE_STORE_MAX) lm_raise(3, ERR_DATA_LEN);
        return set_i4(res, res->value.i4);
    }
    set_inline(res, (uint32_t)length);
}

TType* make_type_date(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_DATE, "DATE", 4);
    t->cmp = date_cmp;
    t->output = date_output;
    t->in = str_to_date;
    t->out = date_to_str;
    t->import = date_import;
    t->modify = date_modify;
    t->restore = date_restore;
    return t;
}
