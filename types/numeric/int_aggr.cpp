// Integer aggregates: COUNT (for every argument type) and MIN and MAX of the
// four integer types. States are packed in host byte order: COUNT an unsigned
// 64-bit count; MIN/MAX the kept value at the type's width, then a has-value
// byte. No handler allocates or raises.
#include <cstring>

#include "types/numeric/int_aggr.h"

// Counts rows and tracks smallest and largest integers in raw byte states that the caller owns. A
// state is zeroed by its ini handler before it is fed rows, and partial states over the same
// column can be combined by merge in whatever order. Values move in and out through memcpy, so a
// state needs no particular alignment. Result only reads the state: an empty COUNT gives 0, while
// an empty MIN or MAX gives NULL.
void tiny_count_ini(void* s) { memset(s, 0, 8); }
void tiny_count(void* s, LMVar* v) {
    if (!v || var_is_null(v)) return;
    uint64_t n;
    memcpy(&n, s, 8);
    n++;
    memcpy(s, &n, 8);
}
void tiny_count_final(void*) {}
// Adds the partial count in o to s and leaves o unchanged. A partial that saw no rows holds 0 and
// changes nothing.
void tiny_count_merge(void* s, const void* o) {
    uint64_t n, m;
    memcpy(&n, s, 8);
    memcpy(&m, o, 8);
    n += m;
    memcpy(s, &n, 8);
}
void tiny_count_result(void* s, LMVar* r) {
    uint64_t n;
    memcpy(&n, s, 8);
    set_i8(r, (int64_t)n);
}

// MIN (less) and MAX (greater) at width W: value at 0, flag at W.
#define MINMAX(pfx, kind, T, W, setter, better)                             \
    void pfx##_##kind##_ini(void* s) { memset(s, 0, W + 1); }               \
    void pfx##_##kind(void* s, LMVar* v) {                                  \
        if (!v || var_is_null(v)) return;                                   \
        T x, cur;                                                           \
        memcpy(&x, var_data(v), W);                                         \
        uint8_t* st = (uint8_t*)s;                                          \
        memcpy(&cur, st, W);                                                \
        if (!st[W] || x better cur) memcpy(st, &x, W);                      \
        st[W] = 1;                                                          \
    }                                                                       \
    void pfx##_##kind##_final(void*) {}                                     \
    void pfx##_##kind##_merge(void* s, const void* o) {                     \
        const uint8_t* ot = (const uint8_t*)o;                              \
        if (!ot[W]) return;                                                 \
        uint8_t* st = (uint8_t*)s;                                          \
        T x, cur;                                                           \
        memcpy(&x, ot, W);                                                  \
        memcpy(&cur, st, W);                                                \
        if (!st[W] || x better cur) memcpy(st, &x, W);                      \
        st[W] = 1;                                                          \
    }                                                                       \
    void pfx##_##kind##_result(void* s, LMVar* r) {                         \
        const uint8_t* st = (const uint8_t*)s;                              \
        if (!st[W]) {                                                       \
            SetNull(r);                                                     \
            return;                                                         \
        }                                                                   \
        T x;                                                                \
        memcpy(&x, st, W);                                                  \
        setter(r, x);                                                       \
    }
// The flag byte is what tells an empty state from a kept 0. For MAX over the single value -5, the
// zeroed state holds 0 and -5 > 0 is false, but the clear flag at offset 1 forces the copy, so -5
// is kept. Merge returns early on an empty partial for the same reason: its zero bytes are not a
// value. On a tie the state keeps what it has.
MINMAX(tiny, min, int8_t, 1, set_i1, <)
MINMAX(tiny, max, int8_t, 1, set_i1, >)
MINMAX(short, min, int16_t, 2, set_i2, <)
MINMAX(short, max, int16_t, 2, set_i2, >)
MINMAX(int, min, int32_t, 4, set_i4, <)
MINMAX(int, max, int32_t, 4, set_i4, >)
MINMAX(long, min, int64_t, 8, set_i8, <)
MINMAX(long, max, int64_t, 8, set_i8, >)
