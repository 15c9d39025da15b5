// Comparison, BETWEEN and MIN / MAX of the temporal types, written once for
// all five. Private to the type units.
//
// A type describes its values with an order class:
//   Key                                 the ordering key (an integer)
//   static Key key(const LMVar* v)      the key of a not-null value
//   static Key key_at(const void* p)    the key of a stored image
//   State                               the packed MIN / MAX state: `key`,
//                                       whatever else the result needs, `has`
//   static void take(State* s, const LMVar* v)   fills all but `has`
//   static void result(const State* s, LMVar* r)
// InlineOrder<K> is the class of a value held whole in the cell as K.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/core/ttype.h"

namespace dt_order {

// OP: 0 >, 1 =, 2 <, 3 >=, 4 <>, 5 <=.
template <class Ord, int OP>
void cmp2(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    typename Ord::Key l = Ord::key(x), rr = Ord::key(y);
    bool v = OP == 0 ? l > rr : OP == 1 ? l == rr : OP == 2 ? l < rr : OP == 3 ? l >= rr : OP == 4 ? l != rr : l <= rr;
    set_bool(r, v);
}

template <class Ord>
void between(SysFuncArgs* a, LMVar* r, bool lo_in, bool hi_in) {
    LMVar* x = &a->args[0];
    LMVar* lo = &a->args[1];
    LMVar* hi = &a->args[2];
    if (var_is_null(x) || var_is_null(lo) || var_is_null(hi)) return SetNull(r);
    typename Ord::Key v = Ord::key(x), l = Ord::key(lo), h = Ord::key(hi);
    set_bool(r, (lo_in ? v >= l : v > l) && (hi_in ? v <= h : v < h));
}

// Orders two stored images; a missing one sorts after every value, or before
// every value when nulls_first.
template <class Ord, bool nulls_first = false>
int image_cmp(const void* a, const void* b) {
    if (!a) return b ? (nulls_first ? -1 : 1) : 0;
    if (!b) return nulls_first ? 1 : -1;
    typename Ord::Key x = Ord::key_at(a), y = Ord::key_at(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

template <class Ord>
void mm_accum(void* st, LMVar* v, bool want_min) {
    typename Ord::State* s = (typename Ord::State*)st;
    if (var_is_null(v)) return;
    typename Ord::State c;
    Ord::take(&c, v);
    c.has = 1;
    if (!s->has || (want_min ? c.key < s->key : c.key > s->key)) *s = c;
}

template <class Ord>
void mm_merge(void* st, const void* other, bool want_min) {
    typename Ord::State* s = (typename Ord::State*)st;
    const typename Ord::State* o = (const typename Ord::State*)other;
    if (!o->has) return;
    if (!s->has || (want_min ? o->key < s->key : o->key > s->key)) *s = *o;
}

template <class Ord>
void mm_result(void* st, LMVar* r) {
    const typename Ord::State* s = (const typename Ord::State*)st;
    if (!s->has) return SetNull(r);
    Ord::result(s, r);
}

template <class K>
struct InlineOrder {
    static_assert(sizeof(K) == 4 || sizeof(K) == 8, "an inline key is 4 or 8 bytes");
    using Key = K;
    struct __attribute__((packed)) State {
        K key;
        uint8_t has;
    };
    static K key(const LMVar* v) {
        if constexpr (sizeof(K) == 4) return v->value.i4;
        else return v->value.i8;
    }
    static K key_at(const void* p) {
        K k;
        memcpy(&k, p, sizeof k);
        return k;
    }
    static void take(State* s, const LMVar* v) { s->key = key(v); }
    static void result(const State* s, LMVar* r) {
        if constexpr (sizeof(K) == 4) set_i4(r, s->key);
        else set_i8(r, s->key);
    }
};

}  // namespace dt_order

// Defines the handlers DT_ORDER_DECLS declares, over the order class Ord.
#define DT_ORDER_HANDLERS(Ord, cmp, btw, agg)                                                  \
    void cmp##_g_cmp(SysFuncArgs* a, LMVar* r) { dt_order::cmp2<Ord, 0>(a, r); }               \
    void cmp##_e_cmp(SysFuncArgs* a, LMVar* r) { dt_order::cmp2<Ord, 1>(a, r); }               \
    void cmp##_l_cmp(SysFuncArgs* a, LMVar* r) { dt_order::cmp2<Ord, 2>(a, r); }               \
    void cmp##_ge_cmp(SysFuncArgs* a, LMVar* r) { dt_order::cmp2<Ord, 3>(a, r); }              \
    void cmp##_ne_cmp(SysFuncArgs* a, LMVar* r) { dt_order::cmp2<Ord, 4>(a, r); }              \
    void cmp##_le_cmp(SysFuncArgs* a, LMVar* r) { dt_order::cmp2<Ord, 5>(a, r); }              \
    void btw##_between00(SysFuncArgs* a, LMVar* r) { dt_order::between<Ord>(a, r, false, false); } \
    void btw##_between01(SysFuncArgs* a, LMVar* r) { dt_order::between<Ord>(a, r, false, true); }  \
    void btw##_between10(SysFuncArgs* a, LMVar* r) { dt_order::between<Ord>(a, r, true, false); }  \
    void btw##_between11(SysFuncArgs* a, LMVar* r) { dt_order::between<Ord>(a, r, true, true); }   \
    void agg##_min_ini(void* st) { memset(st, 0, sizeof(Ord::State)); }               \
    void agg##_min(void* st, LMVar* v) { dt_order::mm_accum<Ord>(st, v, true); }               \
    void agg##_min_final(void*) {}                                                             \
    void agg##_min_merge(void* st, const void* o) { dt_order::mm_merge<Ord>(st, o, true); }    \
    void agg##_min_result(void* st, LMVar* r) { dt_order::mm_result<Ord>(st, r); }             \
    void agg##_max_ini(void* st) { memset(st, 0, sizeof(Ord::State)); }               \
    void agg##_max(void* st, LMVar* v) { dt_order::mm_accum<Ord>(st, v, false); }              \
    void agg##_max_final(void*) {}                                                             \
    void agg##_max_merge(void* st, const void* o) { dt_order::mm_merge<Ord>(st, o, false); }   \
    void agg##_max_result(void* st, LMVar* r) { dt_order::mm_result<Ord>(st, r); }
