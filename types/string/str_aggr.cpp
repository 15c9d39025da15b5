// String aggregates: MIN and MAX under the session collation, and the
// concatenating WM_CONCAT, GROUP_CONCAT and LISTAGG.
//
// The state of all five is one value cell, NULL until the first non-NULL
// input. GROUP_CONCAT and LISTAGG find their separator in the cell right
// after the state. A state travels between jobs as an image that reads like
// a cell: {u32 length, flags byte (0x08 for an empty value), 11 zero bytes,
// the bytes}; merge takes either a live state cell or such an image.
#include "types/core/seams.h"
#include "types/string/str_priv.h"

namespace {

enum { CONCAT_LIMIT = 59999 };

LMVar* st_of(void* s) { return (LMVar*)s; }
LMVar* sep_of(void* s) { return (LMVar*)s + 1; }

// The bytes of a partial state; false for a NULL partial.
bool partial_bytes(const void* other, const char** p, int* n) {
    const LMVar* v = (const LMVar*)other;
    if (v->len == 0 && !(v->flags & VF_NOTNULL)) return false;
    *n = (int)v->len;
    *p = (v->flags & (VF_OUTLINE | VF_DESC)) ? (const char*)v->value.ptr : (const char*)other + 16;
    return true;
}

// A NULL input changes nothing and is reported as a notice.
bool skip_null(LMVar* v) {
    if (!v_null(v)) return false;
    set_error(1, 964 /* 统计函数忽略了部分空值 */);
    return true;
}

// First value of a concatenating state: always in the state's own buffer,
// made ready for max(n, 32) bytes and a terminator.
void concat_first(LMVar* st, const char* p, int n) {
    int m = n > 32 ? n : 32;
    char* b = str_reserve(st, (uint32_t)m + 1, 2u * m + 1);
    memmove(b, p, n);
    b[n] = 0;
    r_own(st, n);
}

// state = state + sep + input, the buffer grown as appendStr grows it.
void concat_more(LMVar* st, const char* sep, int d, const char* in, int v) {
    int s = (int)st->len;
    uint32_t t = (uint32_t)(s + d + v);
    char tmp[8];
    char* copy = nullptr;
    const char* old = v_data(st);
    bool own = !(st->flags & (VF_OUTLINE | VF_DESC)) ? false : old == st->buf;
    if (!(st->flags & (VF_OUTLINE | VF_DESC))) {
        memcpy(tmp, st->value.bytes, 8);
        old = tmp;
    } else if (!own) {
        // bytes the state does not own: keep a copy while the buffer moves
        copy = (char*)mc_alloc(curr_mem(), (uint32_t)s + 1);
        memcpy(copy, old, s);
        old = copy;
    }
    // The own buffer keeps its bytes when it is regrown.
    char* b = str_reserve(st, t + 21, 2 * t + 41);
    if (!own) memmove(b, old, s);
    if (copy) mc_free(copy);
    memcpy(b + s, sep, d);
    memcpy(b + s + d, in, v);
    b[t] = 0;
    r_own(st, (int)t);
}

void state_set(LMVar* st, const char* p, int n) {
    if (n == 0) return r_empty(st);
    SetData(st, p, (uint32_t)n);
}

void to_image(LMVar* st, LMVar* r) {
    int n = v_null(st) ? 0 : v_len(st);
    char* b = str_reserve(r, (uint32_t)n + 17, 2u * (n + 16) + 1);
    memset(b, 0, 16);
    memcpy(b, &n, 4);
    if (!v_null(st) && n == 0) b[4] = VF_NOTNULL;
    if (n) memcpy(b + 16, v_data(st), n);
    b[16 + n] = 0;
    r_own(r, n + 16);
}

void show_state(LMVar* st, LMVar* r) {
    r->len = st->len;
    r->flags = st->flags;
    r->value = st->value;
    r->flags2 &= (uint8_t)~VF2_OWNOBJ;
}

// ---- MIN and MAX ------------------------------------------------------------------

void minmax_take(LMVar* st, LMVar* in) {
    if (in->flags & VF_DESC) {
        str_copy_desc(in, st);
        return;
    }
    SetData(st, v_data(in), in->len);
    st->flags = (uint8_t)((st->flags & ~(VF_NOTNULL | VF_DESC)) | (in->flags & (VF_NOTNULL | VF_DESC)));
}

void minmax(void* state, LMVar* in, bool is_min) {
    LMVar* st = st_of(state);
    if (skip_null(in)) return;
    if (!v_null(st)) {
        int c = str_cmp(v_data(st), v_len(st), v_data(in), v_len(in));
        if (is_min ? c <= 0 : c >= 0) return;
    }
    minmax_take(st, in);
}

void minmax_merge(void* state, const void* other, bool is_min) {
    LMVar* st = st_of(state);
    const char* p;
    int n;
    if (!partial_bytes(other, &p, &n)) return;
    if (!v_null(st)) {
        int c = str_cmp(v_data(st), v_len(st), p, n);
        if (is_min ? c <= 0 : c >= 0) return;
    }
    state_set(st, p, n);
}

// The separator of GROUP_CONCAT: its bytes when set and not empty, else ','.
void gc_sep(void* state, const char** s, int* d) {
    LMVar* sep = sep_of(state);
    if (!v_null(sep) && sep->len) {
        *s = v_data(sep);
        *d = v_len(sep);
    } else {
        *s = ",";
        *d = 1;
    }
}

void concat_merge_common(void* state, const void* other, LMVar* sep) {
    LMVar* st = st_of(state);
    const char* p;
    int n;
    if (!partial_bytes(other, &p, &n)) return;
    if (v_null(st)) return state_set(st, p, n);
    const char* s = ",";
    int d = 1;
    if (sep && !v_null(sep) && sep->len) {
        s = v_data(sep);
        d = v_len(sep);
    }
    concat_more(st, s, d, p, n);
}

}  // namespace

void str_min_ini(void* s) { str_release_cell(st_of(s)); }
void str_max_ini(void* s) { str_release_cell(st_of(s)); }
void str_min(void* s, LMVar* v) { minmax(s, v, true); }
void str_max(void* s, LMVar* v) { minmax(s, v, false); }
void str_min_final(void*) {}
void str_max_final(void*) {}
void str_min2var(void* s, LMVar* r) { to_image(st_of(s), r); }
void str_max2var(void* s, LMVar* r) { to_image(st_of(s), r); }
void str_min_merge(void* s, const void* o) { minmax_merge(s, o, true); }
void str_max_merge(void* s, const void* o) { minmax_merge(s, o, false); }
void str_min_result(void* s, LMVar* r) { show_state(st_of(s), r); }
void str_max_result(void* s, LMVar* r) { show_state(st_of(s), r); }

// ---- WM_CONCAT and GROUP_CONCAT ------------------------------------------------------

void wm_concat_ini(void* s) { str_release_cell(st_of(s)); }
void wm_concat_final(void*) {}
void str_concat2var(void* s, LMVar* r) { to_image(st_of(s), r); }
void wm_concat_result(void* s, LMVar* r) { show_state(st_of(s), r); }

void wm_concat(void* state, LMVar* in) {
    LMVar* st = st_of(state);
    if (skip_null(in)) return;
    if (v_null(st)) return concat_first(st, v_data(in), v_len(in));
    if ((int64_t)st->len + in->len > CONCAT_LIMIT) lm_raise(3, ERR_REC_LEN);
    concat_more(st, ",", 1, v_data(in), v_len(in));
}

void group_concat(void* state, LMVar* in) {
    LMVar* st = st_of(state);
    if (skip_null(in)) return;
    int64_t max = str_group_concat_max();
    if (v_null(st)) {
        if (in->len > max) lm_raise(3, 1412 /* ERR_FUNC_GROUP_CONCAT */, (int)max);
        return concat_first(st, v_data(in), v_len(in));
    }
    const char* sep;
    int d;
    gc_sep(state, &sep, &d);
    if ((int64_t)st->len + d + in->len > max) lm_raise(3, 1412 /* ERR_FUNC_GROUP_CONCAT */, (int)max);
    concat_more(st, sep, d, v_data(in), v_len(in));
}

void wm_concat_merge(void* s, const void* o) { concat_merge_common(s, o, nullptr); }

void group_concat_merge(void* s, const void* o) {
    concat_merge_common(s, o, sep_of(s));
    int max = str_group_concat_max();
    if (!v_null(st_of(s)) && (int64_t)st_of(s)->len > max)
        lm_raise(3, 1412 /* ERR_FUNC_GROUP_CONCAT */, max);
}

// ---- LISTAGG ---------------------------------------------------------------------------

void listagg_ini(void* s) { str_release_cell(st_of(s)); }
void listagg_final(void*) {}
void listagg_result(void* s, LMVar* r) { show_state(st_of(s), r); }

static void listagg_add(void* state, const char* p, int n) {
    LMVar* st = st_of(state);
    if (v_null(st)) return concat_first(st, p, n);
    LMVar* sep = sep_of(state);
    const char* s = "";
    int d = 0;
    if (!v_null(sep)) {
        s = v_data(sep);
        d = v_len(sep);
    }
    if ((int64_t)st->len + n + d > CONCAT_LIMIT) lm_raise(3, ERR_REC_LEN);
    concat_more(st, s, d, p, n);
}

void listagg(void* state, LMVar* in) {
    if (skip_null(in)) return;
    listagg_add(state, v_data(in), v_len(in));
}

void listagg_merge(void* state, const void* other) {
    const char* p;
    int n;
    if (!partial_bytes(other, &p, &n)) return;
    listagg_add(state, p, n);
}
