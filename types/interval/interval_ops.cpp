// Interval semantics: comparison operators, BETWEEN, MIN / MAX / SUM / AVG,
// arithmetic, the EXTRACT_* fields, DATE_PART and DATE_TRUNC, and the family
// object with its method, operator and aggregate tables.
//
// Values are the signed counts of interval.h, compared and summed as plain
// integers, so the order of interval values is the order of their counts
// (DAY TO HOUR by total hours, the seconds types by total microseconds).
//
// Every routine exists once per type (named by the type code: tld_e_cmp,
// tlds_sum, ...); the named entries are thin wrappers, generated below, over
// one routine per role that takes the value width.
//
// Aggregate states are plain bytes in host order and are also the image that
// a partial aggregation ships to the gathering job, so their layout is fixed:
//   MIN, MAX, SUM of the int32 types  value(4) has-value(1)             5 bytes
//   MIN, MAX of the int64 types       value(8) has-value(1)             9 bytes
//   SUM of the int64 types            sum(8) has-value(1) zero(7)      16 bytes
//   AVG of every type                 sum(8) count(8)                  16 bytes
// AVG's final step replaces the sum by sum / count (truncated toward zero).
//
// Ranges: arithmetic, SUM steps and SUM merges never wrap. A result whose
// magnitude exceeds the type's storage range raises 380, as `+` does; AVG's
// 64-bit sum raises 380 when it would leave 64 bits. A merged image whose
// flag byte is neither 0 nor 1, or whose count is negative, is not a state
// this code wrote: 71. The merges take no length: a job that receives an
// image checks it whole with interval_state_image_len first.
#include "types/interval/interval_ops.h"

#include <cmath>
#include <cstring>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/datetime/units.h"
#include "types/interval/interval.h"
#include "types/interval/interval_int.h"
#include "types/numeric/numeric_sess.h"

// The same code interval_cast.cpp raises when a cast result does not fit, so a range failure looks
// alike whether it comes from a cast, an operator or an aggregate.
enum { ERR_RANGE = 380 };  // 数据值超过定义范围

namespace {

// Largest magnitude per type, in the type's own unit, applied to both signs. The rows must stay in
// TypeID order because they are indexed by t - IV_FIRST. A compound limit is a power of ten of the
// leading unit, less one count: DAY TO HOUR is 10,000,000 days * 24 - 1 = 239,999,999 hours. Every
// limit of a 4-byte type is below INT32_MAX, so a value that passes the check also fits its cell.
const int64_t storage_range[IV_TYPE_NUM] = {
    999999999LL,           // YEAR
    1199999999LL,          // YEAR TO MONTH
    999999999LL,           // MONTH
    999999999LL,           // DAY
    239999999LL,           // DAY TO HOUR
    999999999LL,           // HOUR
    1439999999LL,          // DAY TO MINUTE
    599999999LL,           // HOUR TO MINUTE
    999999999LL,           // MINUTE
    863999999999999999LL,  // DAY TO SECOND
    35999999999999999LL,   // HOUR TO SECOND
    599999999999999LL,     // MINUTE TO SECOND
    999999999999999LL,     // SECOND
};

// Ends the call: the unreachable mark lets callers omit a return after it, and reaching that mark
// would be undefined behaviour, so lm_raise has to leave by raising.
[[noreturn]] void range_err() {
    lm_raise(3, ERR_RANGE);
    __builtin_unreachable();
}
// For aggregate state bytes that fail a check, as opposed to range_err, which is for values too
// large to store.
[[noreturn]] void image_err() {
    lm_raise(3, ERR_DATA_FORMAT);
    __builtin_unreachable();
}

// Reads through memcpy because states and shipped images are byte buffers with no promised
// alignment. A 4-byte value is sign-extended, so callers compute in 64 bits or wider whatever the
// type; a width other than 4 reads 8 bytes.
int64_t rd(const void* p, int w) {
    if (w == 4) {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    int64_t v;
    memcpy(&v, p, 8);
    return v;
}
// Makes no NULL test of its own; callers run any_null over the arguments first.
int64_t arg(SysFuncArgs* a, int i, int w) { return rd(var_data(&a->args[i]), w); }
// n must cover each argument the caller goes on to read. One NULL among them is enough to make the
// callers return NULL.
bool any_null(SysFuncArgs* a, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) return true;
    return false;
}
// Narrows to int32 without a check when w is 4, so the caller must already know that the value
// fits: put_checked proves it, and the MIN, MAX and SUM results read it back from a 4-byte state.
void put(LMVar* r, int64_t v, int w) {
    if (w == 4) set_i4(r, (int32_t)v);
    else set_i8(r, v);
}
// Stores v as a value of type t after the storage-range check.
void put_checked(LMVar* r, __int128 v, TypeID t) {
    // The value arrives in 128 bits so that an oversized sum or product is still exact when
    // compared; narrowing before the test could wrap it back into range. For YEAR, 999999999 + 1
    // is refused here although it would fit an int32.
    int64_t lim = storage_range[t - IV_FIRST];
    if (v > lim || v < -lim) range_err();
    put(r, (int64_t)v, iv_of(t).width);
}

// ---- comparison and BETWEEN ---------------------------------------------------------

enum CmpOp { OP_E, OP_NE, OP_L, OP_LE, OP_G, OP_GE };

// A NULL operand gives NULL rather than false, for <> as well.
void cmp_op(SysFuncArgs* a, LMVar* r, int w, CmpOp op) {
    if (any_null(a, 2)) return SetNull(r);
    int64_t x = arg(a, 0, w), y = arg(a, 1, w);
    bool b = false;
    switch (op) {
    case OP_E: b = x == y; break;
    case OP_NE: b = x != y; break;
    case OP_L: b = x < y; break;
    case OP_LE: b = x <= y; break;
    case OP_G: b = x > y; break;
    case OP_GE: b = x >= y; break;
    }
    set_bool(r, b);
}

// kind: bit 1 lower bound included, bit 0 upper bound included (the digits of
// the method's name read as a binary number).
void between(SysFuncArgs* a, LMVar* r, int w, int kind) {
    // A NULL bound gives NULL even when the other bound alone would decide the answer. Reversed
    // bounds are not swapped, so they give false. With bounds 1 and 5, kind 2 accepts 1 and
    // refuses 5, while kind 1 does the opposite.
    if (any_null(a, 3)) return SetNull(r);
    int64_t v = arg(a, 0, w), lo = arg(a, 1, w), hi = arg(a, 2, w);
    bool low_ok = (kind & 2) ? lo <= v : lo < v;
    bool high_ok = (kind & 1) ? v <= hi : v < hi;
    set_bool(r, low_ok && high_ok);
}

// ---- aggregates ------------------------------------------------------------------------

bool in_null(LMVar* v) { return !v || var_is_null(v); }

// Reads the has-value byte, which sits directly after the value, so `at` is the value width.
// Rejecting anything above 1 matters because mm_take and sum_add treat every nonzero byte as set.
uint8_t flag_of(const void* s, int at) {
    uint8_t f = ((const uint8_t*)s)[at];
    if (f > 1) image_err();
    return f;
}

// Clears the value and its flag, w + 1 bytes. A zero flag means that no value has been seen,
// whatever the value bytes hold.
void mm_ini(void* s, int w) { memset(s, 0, (size_t)w + 1); }
// Shared by step and merge, so a partial result competes like one more input value. The flag is
// tested before the stored value: without that, MAX over -3 and -7 would compare with the initial
// 0 and return 0. Here -3 is taken because the flag is clear, -7 does not beat it, and the result
// is -3.
void mm_take(void* s, int64_t x, int w, bool is_min) {
    uint8_t* st = (uint8_t*)s;
    if (!st[w] || (is_min ? x < rd(st, w) : x > rd(st, w))) {
        if (w == 4) {
            int32_t v = (int32_t)x;
            memcpy(st, &v, 4);
        } else {
            memcpy(st, &x, 8);
        }
    }
    st[w] = 1;
}
// NULL inputs leave the state untouched, so a group of only NULLs keeps flag 0 and mm_result
// returns NULL.
void mm_step(void* s, LMVar* v, int w, bool is_min) {
    if (in_null(v)) return;
    mm_take(s, rd(var_data(v), w), w, is_min);
}
void mm_merge(void* s, const void* o, int w, bool is_min) {
    // Checks the receiving state even when the other one turns out to be empty; the returned flag
    // itself is not needed, since mm_take looks at it again.
    flag_of(s, w);
    if (!flag_of(o, w)) return;
    mm_take(s, rd(o, w), w, is_min);
}
// Reads the state directly, which is why the MIN and MAX final steps can be empty.
void mm_result(void* s, LMVar* r, int w) {
    if (!flag_of(s, w)) return SetNull(r);
    put(r, rd(s, w), w);
}

// SUM: the value at the type's width, then the has-value flag.
void sum_ini(void* s, int w) { memset(s, 0, w == 4 ? 5 : 16); }
// The range is checked after each addition, not just at the end, so the order of the inputs can
// matter. For YEAR, 999999999, 1, -1 raises 380 at the second value, while 1, -1, 999999999
// succeeds. The state is written only after the check, and the 128-bit sum cannot wrap for any two
// 64-bit inputs.
void sum_add(void* s, int64_t x, TypeID t) {
    int w = iv_of(t).width;
    uint8_t* st = (uint8_t*)s;
    __int128 sum = (__int128)(st[w] ? rd(st, w) : 0) + x;
    int64_t lim = storage_range[t - IV_FIRST];
    if (sum > lim || sum < -lim) range_err();
    if (w == 4) {
        int32_t v = (int32_t)sum;
        memcpy(st, &v, 4);
    } else {
        int64_t v = (int64_t)sum;
        memcpy(st, &v, 8);
    }
    st[w] = 1;
}
// Skips NULLs, so SUM over no values or only NULLs ends as NULL and not as zero.
void sum_step(void* s, LMVar* v, TypeID t) {
    if (in_null(v)) return;
    sum_add(s, rd(var_data(v), iv_of(t).width), t);
}
void sum_merge(void* s, const void* o, TypeID t) {
    int w = iv_of(t).width;
    flag_of(s, w);
    // An empty partial state is skipped before its value is read. Adding it would set the
    // receiver's flag and turn a NULL total into 0.
    if (!flag_of(o, w)) return;
    sum_add(s, rd(o, w), t);
}
// Needs no range check: whatever sum_add stored has already passed the type's limit.
void sum_result(void* s, LMVar* r, int w) {
    if (!flag_of(s, w)) return SetNull(r);
    put(r, rd(s, w), w);
}

// AVG: int64 sum (the average after final), int64 count.
void avg_ini(void* s) { memset(s, 0, 16); }
// Takes one input (n = 1) or a whole partial state (its sum and count). Unlike SUM it does not
// apply the type's storage range: two YEAR values of 999999999 add up to 1999999998 here and
// average to 999999999, where SUM would raise 380. Both additions are checked on local copies
// before either half of the state is written.
void avg_add(void* s, int64_t x, int64_t n) {
    int64_t sum, cnt;
    memcpy(&sum, s, 8);
    memcpy(&cnt, (char*)s + 8, 8);
    if (cnt < 0 || n < 0) image_err();
    if (__builtin_add_overflow(sum, x, &sum) || __builtin_add_overflow(cnt, n, &cnt)) range_err();
    memcpy(s, &sum, 8);
    memcpy((char*)s + 8, &cnt, 8);
}
// Only non-NULL inputs are counted, so NULLs do not pull the average toward zero.
void avg_step(void* s, LMVar* v, int w) {
    if (in_null(v)) return;
    avg_add(s, rd(var_data(v), w), 1);
}
// Both states must still hold sums, so merging has to come before avg_final on either side. After
// it the first 8 bytes are an average, and adding that with its full count would give a wrong
// mean.
void avg_merge(void* s, const void* o) {
    int64_t sum, cnt;
    memcpy(&sum, o, 8);
    memcpy(&cnt, (const char*)o + 8, 8);
    if (cnt < 0) image_err();
    if (cnt == 0) return;
    avg_add(s, sum, cnt);
}
// Run exactly once, after the last step or merge, because a second call would divide the average
// again. The count is kept so that avg_result can still tell an empty group. A sum of -7 over 2
// values becomes -3.
void avg_final(void* s) {
    int64_t sum, cnt;
    memcpy(&sum, s, 8);
    memcpy(&cnt, (char*)s + 8, 8);
    if (cnt <= 0) return;
    sum /= cnt;  // truncates toward zero
    memcpy(s, &sum, 8);
}
// Expects avg_final to have run; before it, the first 8 bytes are still the sum. A zero count
// gives NULL.
void avg_result(void* s, LMVar* r, int w) {
    int64_t sum, cnt;
    memcpy(&sum, s, 8);
    memcpy(&cnt, (char*)s + 8, 8);
    if (cnt <= 0) return SetNull(r);
    put(r, sum, w);
}

// ---- arithmetic ----------------------------------------------------------------------------

void iv_add(SysFuncArgs* a, LMVar* r, TypeID t, bool minus) {
    // Both operands are widened before the addition or subtraction, so even two values at the edge
    // of 64 bits give an exact result for put_checked to judge.
    if (any_null(a, 2)) return SetNull(r);
    int w = iv_of(t).width;
    __int128 x = arg(a, 0, w), y = arg(a, 1, w);
    put_checked(r, minus ? x - y : x + y, t);
}

// The cast applies to the interval count before the multiplication, so the product is formed in
// 128 bits and cannot wrap.
void iv_mul_int(SysFuncArgs* a, LMVar* r, TypeID t) {
    if (any_null(a, 2)) return SetNull(r);
    put_checked(r, (__int128)arg(a, 0, iv_of(t).width) * a->args[1].value.i4, t);
}

void iv_div_int(SysFuncArgs* a, LMVar* r, TypeID t) {
    if (any_null(a, 2)) return SetNull(r);
    int32_t n = a->args[1].value.i4;
    // Zero is handled before the division, which would otherwise trap. If numeric_div_zero
    // returns, the result is NULL.
    if (n == 0) {
        numeric_div_zero();
        return SetNull(r);
    }
    int w = iv_of(t).width;
    // In 128 bits: a stored value at the edge of 64 bits divided by -1 must
    // not trap.
    __int128 q = (__int128)arg(a, 0, w) / n;
    // A quotient can still be out of range, because a cast without a modifier accepts anything
    // that fits the cell. A DAY value of 2,000,000,000 made that way raises 380 here when divided
    // by 1.
    put_checked(r, q, t);
}

// A double result truncated toward zero; NaN, infinite or out of range: 380.
void put_double(LMVar* r, double p, TypeID t) {
    // The order of the tests matters: NaN would pass the magnitude comparison below. The 9.2e18
    // bound lies just under 2^63, which keeps the conversion to int64 defined; the tighter limit
    // of the type is then applied by put_checked.
    if (!std::isfinite(p)) range_err();
    p = std::trunc(p);
    if (std::fabs(p) > 9.2e18) range_err();
    put_checked(r, (int64_t)p, t);
}

// The count is multiplied as a double, so a fractional factor works on the type's own unit: 3 days
// * 1.5 is 4.5, stored as 4 days. Counts above 2^53 are rounded to the nearest double first.
void iv_mul_double(SysFuncArgs* a, LMVar* r, TypeID t) {
    if (any_null(a, 2)) return SetNull(r);
    put_double(r, (double)arg(a, 0, iv_of(t).width) * a->args[1].value.r8, t);
}

void iv_div_double(SysFuncArgs* a, LMVar* r, TypeID t) {
    if (any_null(a, 2)) return SetNull(r);
    double n = a->args[1].value.r8;
    // The comparison also catches -0.0. A NaN divisor gets past it and raises 380 in put_double,
    // while an infinite divisor gives a zero interval.
    if (n == 0.0) {
        numeric_div_zero();
        return SetNull(r);
    }
    put_double(r, (double)arg(a, 0, iv_of(t).width) / n, t);
}

// Interval by interval of the same type: INTEGER for the int32 types, BIGINT
// for the seconds types; the remainder is dropped.
void iv_div_iv(SysFuncArgs* a, LMVar* r, int w) {
    // The result is a plain number and not an interval, so it is checked against the integer
    // type's limits instead of storage_range. The 128-bit quotient matters for the lowest count
    // divided by -1: for a 4-byte type that is 2147483648, one above INT32_MAX, and raises 380.
    if (any_null(a, 2)) return SetNull(r);
    int64_t y = arg(a, 1, w);
    if (y == 0) {
        numeric_div_zero();
        return SetNull(r);
    }
    __int128 q = (__int128)arg(a, 0, w) / y;
    if (w == 4) {
        if (q > INT32_MAX || q < INT32_MIN) range_err();
        set_i4(r, (int32_t)q);
    } else {
        if (q > INT64_MAX || q < INT64_MIN) range_err();
        set_i8(r, (int64_t)q);
    }
}

}  // namespace

// Does no bounds check, so t must be one of the thirteen interval types.
int64_t interval_storage_range(TypeID t) { return storage_range[t - IV_FIRST]; }

// Returns the length the state must have, or raises 71. It has to run before a merge because the
// merges read 5, 9 or 16 bytes on trust. The aggregate name is matched exactly, in upper case.
uint32_t interval_state_image_len(TypeID t, const char* aggr, const void* image, uint32_t shipped) {
    if (t < IV_FIRST || t >= IV_FIRST + IV_TYPE_NUM || !aggr || !image) image_err();
    int w = iv_of(t).width;
    const uint8_t* b = (const uint8_t*)image;
    bool mm = !strcmp(aggr, "MIN") || !strcmp(aggr, "MAX");
    if (mm || !strcmp(aggr, "SUM")) {
        // The expected size follows the state layouts: for an 8-byte type MIN needs 9 bytes and
        // SUM 16. The shipped length must be equal, so a longer image is refused as well as a
        // short one.
        uint32_t want = mm ? (uint32_t)w + 1 : w == 4 ? 5 : 16;
        if (shipped != want) image_err();
        flag_of(b, w);
        // Only the 8-byte SUM has bytes after its flag, numbers 9 to 15, which sum_ini cleared and
        // no step writes. For the other states the loop does not run.
        for (uint32_t i = (uint32_t)w + 1; i < want; i++)
            if (b[i]) image_err();
        return want;
    }
    if (strcmp(aggr, "AVG") || shipped != 16) image_err();
    int64_t sum, cnt;
    memcpy(&sum, b, 8);
    memcpy(&cnt, b + 8, 8);
    // A zero count with a nonzero sum cannot come from avg_add, since avg_step adds a count of 1
    // with each value and avg_merge skips empty states.
    if (cnt < 0 || (cnt == 0 && sum != 0)) image_err();
    return 16;
}

// ---- named per-type entries ------------------------------------------------------------------

#define IV_DEFINE(P, ID, NAME, W)                                                             \
    void P##_e_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, W, OP_E); }                      \
    void P##_ne_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, W, OP_NE); }                    \
    void P##_l_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, W, OP_L); }                      \
    void P##_le_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, W, OP_LE); }                    \
    void P##_g_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, W, OP_G); }                      \
    void P##_ge_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, W, OP_GE); }                    \
    void P##_between00(SysFuncArgs* a, LMVar* r) { between(a, r, W, 0); }                    \
    void P##_between01(SysFuncArgs* a, LMVar* r) { between(a, r, W, 1); }                    \
    void P##_between10(SysFuncArgs* a, LMVar* r) { between(a, r, W, 2); }                    \
    void P##_between11(SysFuncArgs* a, LMVar* r) { between(a, r, W, 3); }                    \
    void P##_add(SysFuncArgs* a, LMVar* r) { iv_add(a, r, ID, false); }                      \
    void P##_sub(SysFuncArgs* a, LMVar* r) { iv_add(a, r, ID, true); }                       \
    void P##_mul_int(SysFuncArgs* a, LMVar* r) { iv_mul_int(a, r, ID); }                     \
    void P##_div_int(SysFuncArgs* a, LMVar* r) { iv_div_int(a, r, ID); }                     \
    void P##_mul_double(SysFuncArgs* a, LMVar* r) { iv_mul_double(a, r, ID); }               \
    void P##_div_double(SysFuncArgs* a, LMVar* r) { iv_div_double(a, r, ID); }               \
    void P##_div_##P(SysFuncArgs* a, LMVar* r) { iv_div_iv(a, r, W); }                       \
    void P##_min_ini(void* s) { mm_ini(s, W); }                                              \
    void P##_min(void* s, LMVar* v) { mm_step(s, v, W, true); }                              \
    void P##_min_final(void*) {}                                                             \
    void P##_min_merge(void* s, const void* o) { mm_merge(s, o, W, true); }                  \
    void P##_min_result(void* s, LMVar* r) { mm_result(s, r, W); }                           \
    void P##_max_ini(void* s) { mm_ini(s, W); }                                              \
    void P##_max(void* s, LMVar* v) { mm_step(s, v, W, false); }                             \
    void P##_max_final(void*) {}                                                             \
    void P##_max_merge(void* s, const void* o) { mm_merge(s, o, W, false); }                 \
    void P##_max_result(void* s, LMVar* r) { mm_result(s, r, W); }                           \
    void P##_sum_ini(void* s) { sum_ini(s, W); }                                             \
    void P##_sum(void* s, LMVar* v) { sum_step(s, v, ID); }                                  \
    void P##_sum_final(void*) {}                                                             \
    void P##_sum_merge(void* s, const void* o) { sum_merge(s, o, ID); }                      \
    void P##_sum_result(void* s, LMVar* r) { sum_result(s, r, W); }                          \
    void P##_avg_ini(void* s) { avg_ini(s); }                                                \
    void P##_avg(void* s, LMVar* v) { avg_step(s, v, W); }                                   \
    void P##_avg_final(void* s) { avg_final(s); }                                            \
    void P##_avg_merge(void* s, const void* o) { avg_merge(s, o); }                          \
    void P##_avg_result(void* s, LMVar* r) { avg_result(s, r, W); }
// Expands the whole set of entries for each type. Roles that need only the cell size get W, while
// those that check the storage range get the TypeID. The empty final functions exist so that every
// aggregate fills the same slots; AVG alone has work to do there.
IV_TYPE_LIST(IV_DEFINE)
#undef IV_DEFINE

// ---- fields ----------------------------------------------------------------------------------

namespace {

const int64_t US_MIN = 60000000LL, US_HOUR = 3600000000LL, US_DAY = 86400000000LL;

// Like arg, it expects the NULL test to have been made.
int64_t one(SysFuncArgs* a, int w) { return rd(var_data(&a->args[0]), w); }

// `expr` is written in terms of v, the count read at width W. Division and remainder both truncate
// toward zero, so each field of a negative interval carries the sign: -25 hours in DAY TO HOUR
// gives day -1 and hour -1.
#define FIELD_I(name, W, expr)                                          \
    void name(SysFuncArgs* a, LMVar* r) {                               \
        if (any_null(a, 1)) return SetNull(r);                          \
        int64_t v = one(a, W);                                          \
        set_i4(r, (int32_t)(expr));                                     \
    }
// Takes the remainder within the minute as an integer first and divides afterwards, so whole
// minutes cost no precision. 61,500,000 microseconds give 1.5.
#define FIELD_SEC(name)                                                 \
    void name(SysFuncArgs* a, LMVar* r) {                               \
        if (any_null(a, 1)) return SetNull(r);                          \
        int64_t v = one(a, 8);                                          \
        set_r8(r, (double)(v % US_MIN) / 1000000.0);                    \
    }

}  // namespace

// A type's leading field is not reduced, while the lower ones are taken modulo the next larger
// unit. 1500 minutes are hour 25 in HOUR TO MINUTE, but day 1, hour 1, minute 0 in DAY TO MINUTE.
FIELD_I(extract_year_tly, 4, v)
FIELD_I(extract_year_tlym, 4, v / 12)
FIELD_I(extract_mon_tlym, 4, v % 12)
FIELD_I(extract_month_tlmon, 4, v)
FIELD_I(extract_day_tld, 4, v)
FIELD_I(extract_day_tldh, 4, v / 24)
FIELD_I(extract_hour_tldh, 4, v % 24)
FIELD_I(extract_day_tldm, 4, v / 1440)
FIELD_I(extract_hour_tldm, 4, (v / 60) % 24)
FIELD_I(extract_minute_tldm, 4, v % 60)
FIELD_I(extract_day_tlds, 8, v / US_DAY)
FIELD_I(extract_hour_tlds, 8, (v / US_HOUR) % 24)
FIELD_I(extract_minute_tlds, 8, (v / US_MIN) % 60)
FIELD_SEC(extract_second_tlds)
FIELD_I(extract_hour_tlh, 4, v)
FIELD_I(extract_hour_tlhm, 4, v / 60)
FIELD_I(extract_minute_tlhm, 4, v % 60)
FIELD_I(extract_hour_tlhs, 8, v / US_HOUR)
FIELD_I(extract_minute_tlhs, 8, (v / US_MIN) % 60)
FIELD_SEC(extract_second_tlhs)
FIELD_I(extract_minute_tlmi, 4, v)
FIELD_I(extract_minute_tlms, 8, v / US_MIN)
FIELD_SEC(extract_second_tlms)

void extract_sec_tls(SysFuncArgs* a, LMVar* r) {
    // SECOND has no larger field to carry into, so the total is returned without a modulo:
    // 90,500,000 microseconds give 90.5, not 30.5.
    if (any_null(a, 1)) return SetNull(r);
    set_r8(r, (double)one(a, 8) / 1000000.0);
}

// Defined but not registered: UNIX_TIMESTAMP of a DAY TO SECOND value (whole
// milliseconds) and TIME_TO_SEC of an HOUR TO SECOND value (whole seconds).
void unix_timestamp(SysFuncArgs* a, LMVar* r) {
    // The division truncates toward zero, so -1500 microseconds give -1.
    if (any_null(a, 1)) return SetNull(r);
    set_i8(r, one(a, 8) / 1000);
}
void tlhs2sec(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    set_i8(r, one(a, 8) / 1000000);
}

// ---- DATE_PART and DATE_TRUNC ------------------------------------------------------------------

namespace {

// A count broken into calendar-style parts for the shared DATE_PART and DATE_TRUNC routines. Parts
// that the type does not have stay 0, and the others carry the sign of the interval. `us` is the
// microseconds within the second.
struct Fields {
    int32_t y, mon, d, h, mi, s, us;
};

// Covers just the types with a DATE_PART entry below; any other type gives all zeros, so a new
// entry needs a case here. For DAY TO SECOND, 90,061,500,000 splits into 1 day, 1 hour, 1 minute,
// 1 second and 500,000 microseconds.
Fields split(TypeID t, int64_t v) {
    Fields f{};
    switch (t) {
    case TYPE_TL_Y2M: f.y = (int32_t)(v / 12); f.mon = (int32_t)(v % 12); break;
    case TYPE_TL_D: f.d = (int32_t)v; break;
    case TYPE_TL_H: f.h = (int32_t)v; break;
    case TYPE_TL_D2H: f.d = (int32_t)(v / 24); f.h = (int32_t)(v % 24); break;
    case TYPE_TL_D2M:
        f.d = (int32_t)(v / 1440);
        f.h = (int32_t)((v / 60) % 24);
        f.mi = (int32_t)(v % 60);
        break;
    case TYPE_TL_D2S: {
        f.d = (int32_t)(v / US_DAY);
        f.h = (int32_t)((v / US_HOUR) % 24);
        f.mi = (int32_t)((v / US_MIN) % 60);
        int64_t w = v % US_MIN;
        f.s = (int32_t)(w / 1000000);
        f.us = (int32_t)(w % 1000000);
        break;
    }
    default: break;
    }
    return f;
}

// The inverse of split for the types that have a DATE_TRUNC entry. HOUR is split but not joined,
// because it is registered for DATE_PART only; a type without a case here would come back as 0.
// The products are formed in 64 bits.
int64_t join(TypeID t, const Fields& f) {
    switch (t) {
    case TYPE_TL_Y2M: return (int64_t)f.y * 12 + f.mon;
    case TYPE_TL_D: return f.d;
    case TYPE_TL_D2H: return (int64_t)f.d * 24 + f.h;
    case TYPE_TL_D2M: return (int64_t)f.d * 1440 + (int64_t)f.h * 60 + f.mi;
    case TYPE_TL_D2S:
        return (int64_t)f.d * US_DAY + (int64_t)f.h * US_HOUR + (int64_t)f.mi * US_MIN +
               (int64_t)f.s * 1000000 + f.us;
    default: return 0;
    }
}

// The unit text as the 729 message shows it: at most 31 bytes, lower-cased.
void unit_text(const LMVar* u, char* out) {
    // `out` must have room for 32 bytes, 31 of text and the terminator. Only ASCII capitals are
    // changed; all other bytes are copied as they are.
    uint32_t n = u->len < 31 ? u->len : 31;
    const char* s = var_data(u);
    for (uint32_t i = 0; i < n; i++) out[i] = (s[i] >= 'A' && s[i] <= 'Z') ? (char)(s[i] + 32) : s[i];
    out[n] = 0;
}

void iv_part(SysFuncArgs* a, LMVar* r, TypeID t) {
    LMVar* u = &a->args[0];
    // An empty unit is treated like NULL and answered before unit_of_text sees it.
    if (var_is_null(u) || u->len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    int code = unit_of_text(u);  // 607 for a long text, 729 for a word that is no unit
    char text[32];
    unit_text(u, text);
    Fields f = split(t, rd(var_data(&a->args[1]), iv_of(t).width));
    // The common routine picks the field for the unit code and stores the result in r; the text
    // goes along for its error message.
    interval_part_common(r, UNITS, code, f.y, f.mon, f.d, f.h, f.mi, f.s, f.us, text);
}

void iv_trunc(SysFuncArgs* a, LMVar* r, TypeID t) {
    LMVar* u = &a->args[0];
    if (var_is_null(u) || u->len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    int code = unit_of_text(u);
    char text[32];
    unit_text(u, text);
    int w = iv_of(t).width;
    Fields f = split(t, rd(var_data(&a->args[1]), w));
    // The fields go by address because truncation edits them in place. join then turns whatever is
    // left back into a count of the same type, so the result is stored at the width it was read
    // with.
    interval_trunc_common(UNITS, code, &f.y, &f.mon, &f.d, &f.h, &f.mi, &f.s, &f.us, text);
    put(r, join(t, f), w);
}

}  // namespace

// A registered function receives only its arguments, not their type, so each entry fixes the
// TypeID. It must agree with the parameter type in the method table, or the count would be read at
// the wrong width or split by the wrong unit.
void interval_ym_part(SysFuncArgs* a, LMVar* r) { iv_part(a, r, TYPE_TL_Y2M); }
void interval_d_part(SysFuncArgs* a, LMVar* r) { iv_part(a, r, TYPE_TL_D); }
void interval_h_part(SysFuncArgs* a, LMVar* r) { iv_part(a, r, TYPE_TL_H); }
void interval_dh_part(SysFuncArgs* a, LMVar* r) { iv_part(a, r, TYPE_TL_D2H); }
void interval_dm_part(SysFuncArgs* a, LMVar* r) { iv_part(a, r, TYPE_TL_D2M); }
void interval_ds_part(SysFuncArgs* a, LMVar* r) { iv_part(a, r, TYPE_TL_D2S); }
void interval_ym_trunc(SysFuncArgs* a, LMVar* r) { iv_trunc(a, r, TYPE_TL_Y2M); }
void interval_d_trunc(SysFuncArgs* a, LMVar* r) { iv_trunc(a, r, TYPE_TL_D); }
void interval_dh_trunc(SysFuncArgs* a, LMVar* r) { iv_trunc(a, r, TYPE_TL_D2H); }
void interval_dm_trunc(SysFuncArgs* a, LMVar* r) { iv_trunc(a, r, TYPE_TL_D2M); }
void interval_ds_trunc(SysFuncArgs* a, LMVar* r) { iv_trunc(a, r, TYPE_TL_D2S); }

// ---- registration ------------------------------------------------------------------------------

void tly_to_char(SysFuncArgs*, LMVar*);
void tlym_to_char(SysFuncArgs*, LMVar*);
void tlmon_to_char(SysFuncArgs*, LMVar*);
void tld_to_char(SysFuncArgs*, LMVar*);
void tldh_to_char(SysFuncArgs*, LMVar*);
void tlh_to_char(SysFuncArgs*, LMVar*);
void tldm_to_char(SysFuncArgs*, LMVar*);
void tlhm_to_char(SysFuncArgs*, LMVar*);
void tlmi_to_char(SysFuncArgs*, LMVar*);
void tlds_to_char(SysFuncArgs*, LMVar*);
void tlhs_to_char(SysFuncArgs*, LMVar*);
void tlms_to_char(SysFuncArgs*, LMVar*);
void tls_to_char(SysFuncArgs*, LMVar*);
void interval_isnull(SysFuncArgs*, LMVar*);


// Works on a real array whose size is visible; given a pointer it would compile and return a wrong
// count.
#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])
#define M(name, ret, argc, params, fn) {name, ret, argc, params, fn, 0, nullptr, nullptr, 0}
// Three SQL names share one handler. The macro ends without a comma, so the table supplies it.
#define TO_CHARS(T, fn) \
    M("TO_CHAR", "CHAR", 1, T, fn), M("STROF", "CHAR", 1, T, fn), M("TO_NCHAR", "CHAR", 1, T, fn)
// Ends with its own comma, unlike TO_CHARS, because IV_TYPE_LIST pastes the rows of all types one
// after another.
#define BETWEENS(P, ID, T, W)                                      \
    M("BETWEEN00", "BOOLEAN", 3, T "," T "," T, P##_between00),    \
    M("BETWEEN01", "BOOLEAN", 3, T "," T "," T, P##_between01),    \
    M("BETWEEN10", "BOOLEAN", 3, T "," T "," T, P##_between10),    \
    M("BETWEEN11", "BOOLEAN", 3, T "," T "," T, P##_between11),

// The return type text must match the setter in the handler: FIELD_I stores an int32 and is listed
// as INTEGER, FIELD_SEC stores a double and is listed as DOUBLE. Likewise the argument count must
// equal the number of types in the parameter text. `extern` gives these const tables external
// linkage, which a const object at namespace scope lacks by default.
extern const MethodDef interval_sem_methods[] = {
    TO_CHARS("INTERVAL YEAR", tly_to_char),
    TO_CHARS("INTERVAL YEAR TO MONTH", tlym_to_char),
    TO_CHARS("INTERVAL MONTH", tlmon_to_char),
    TO_CHARS("INTERVAL DAY", tld_to_char),
    TO_CHARS("INTERVAL DAY TO HOUR", tldh_to_char),
    TO_CHARS("INTERVAL HOUR", tlh_to_char),
    TO_CHARS("INTERVAL DAY TO MINUTE", tldm_to_char),
    TO_CHARS("INTERVAL HOUR TO MINUTE", tlhm_to_char),
    TO_CHARS("INTERVAL MINUTE", tlmi_to_char),
    TO_CHARS("INTERVAL DAY TO SECOND", tlds_to_char),
    TO_CHARS("INTERVAL HOUR TO SECOND", tlhs_to_char),
    TO_CHARS("INTERVAL MINUTE TO SECOND", tlms_to_char),
    TO_CHARS("INTERVAL SECOND", tls_to_char),
    M("ISNULL", "BOOLEAN", 1, "INTERVAL DAY", interval_isnull),
    M("ISNULL", "BOOLEAN", 1, "INTERVAL HOUR", interval_isnull),
    M("ISNULL", "BOOLEAN", 1, "INTERVAL SECOND", interval_isnull),
    M("ISNULL", "BOOLEAN", 1, "INTERVAL YEAR TO MONTH", interval_isnull),
    M("ISNULL", "BOOLEAN", 1, "INTERVAL HOUR TO MINUTE", interval_isnull),
    IV_TYPE_LIST(BETWEENS)
    M("EXTRACT_YEAR", "INTEGER", 1, "INTERVAL YEAR", extract_year_tly),
    M("EXTRACT_YEAR", "INTEGER", 1, "INTERVAL YEAR TO MONTH", extract_year_tlym),
    M("EXTRACT_MONTH", "INTEGER", 1, "INTERVAL YEAR TO MONTH", extract_mon_tlym),
    M("EXTRACT_MONTH", "INTEGER", 1, "INTERVAL MONTH", extract_month_tlmon),
    M("EXTRACT_DAY", "INTEGER", 1, "INTERVAL DAY", extract_day_tld),
    M("EXTRACT_DAY", "INTEGER", 1, "INTERVAL DAY TO HOUR", extract_day_tldh),
    M("EXTRACT_HOUR", "INTEGER", 1, "INTERVAL DAY TO HOUR", extract_hour_tldh),
    M("EXTRACT_DAY", "INTEGER", 1, "INTERVAL DAY TO MINUTE", extract_day_tldm),
    M("EXTRACT_HOUR", "INTEGER", 1, "INTERVAL DAY TO MINUTE", extract_hour_tldm),
    M("EXTRACT_MINUTE", "INTEGER", 1, "INTERVAL DAY TO MINUTE", extract_minute_tldm),
    M("EXTRACT_DAY", "INTEGER", 1, "INTERVAL DAY TO SECOND", extract_day_tlds),
    M("EXTRACT_HOUR", "INTEGER", 1, "INTERVAL DAY TO SECOND", extract_hour_tlds),
    M("EXTRACT_MINUTE", "INTEGER", 1, "INTERVAL DAY TO SECOND", extract_minute_tlds),
    M("EXTRACT_SECOND", "DOUBLE", 1, "INTERVAL DAY TO SECOND", extract_second_tlds),
    M("EXTRACT_HOUR", "INTEGER", 1, "INTERVAL HOUR", extract_hour_tlh),
    M("EXTRACT_HOUR", "INTEGER", 1, "INTERVAL HOUR TO MINUTE", extract_hour_tlhm),
    M("EXTRACT_MINUTE", "INTEGER", 1, "INTERVAL HOUR TO MINUTE", extract_minute_tlhm),
    M("EXTRACT_HOUR", "INTEGER", 1, "INTERVAL HOUR TO SECOND", extract_hour_tlhs),
    M("EXTRACT_MINUTE", "INTEGER", 1, "INTERVAL HOUR TO SECOND", extract_minute_tlhs),
    M("EXTRACT_SECOND", "DOUBLE", 1, "INTERVAL HOUR TO SECOND", extract_second_tlhs),
    M("EXTRACT_MINUTE", "INTEGER", 1, "INTERVAL MINUTE", extract_minute_tlmi),
    M("EXTRACT_MINUTE", "INTEGER", 1, "INTERVAL MINUTE TO SECOND", extract_minute_tlms),
    M("EXTRACT_SECOND", "DOUBLE", 1, "INTERVAL MINUTE TO SECOND", extract_second_tlms),
    M("EXTRACT_SECOND", "DOUBLE", 1, "INTERVAL SECOND", extract_sec_tls),
    M("DATE_PART", "DOUBLE", 2, "CHAR,INTERVAL YEAR TO MONTH", interval_ym_part),
    M("DATE_PART", "DOUBLE", 2, "CHAR,INTERVAL DAY", interval_d_part),
    M("DATE_PART", "DOUBLE", 2, "CHAR,INTERVAL HOUR", interval_h_part),
    M("DATE_PART", "DOUBLE", 2, "CHAR,INTERVAL DAY TO HOUR", interval_dh_part),
    M("DATE_PART", "DOUBLE", 2, "CHAR,INTERVAL DAY TO MINUTE", interval_dm_part),
    M("DATE_PART", "DOUBLE", 2, "CHAR,INTERVAL DAY TO SECOND", interval_ds_part),
    M("DATE_TRUNC", "INTERVAL YEAR TO MONTH", 2, "CHAR,INTERVAL YEAR TO MONTH", interval_ym_trunc),
    M("DATE_TRUNC", "INTERVAL DAY", 2, "CHAR,INTERVAL DAY", interval_d_trunc),
    M("DATE_TRUNC", "INTERVAL DAY TO HOUR", 2, "CHAR,INTERVAL DAY TO HOUR", interval_dh_trunc),
    M("DATE_TRUNC", "INTERVAL DAY TO MINUTE", 2, "CHAR,INTERVAL DAY TO MINUTE", interval_dm_trunc),
    M("DATE_TRUNC", "INTERVAL DAY TO SECOND", 2, "CHAR,INTERVAL DAY TO SECOND", interval_ds_trunc),
};
extern const int32_t interval_sem_method_num = N(interval_sem_methods);

// Per type: the six comparisons (commutator, negator) and the seven
// arithmetic rows.
#define OPS(P, ID, T, W)                                                                    \
    {"=", T, T, "BOOLEAN", P##_e_cmp, "=", "<>", 0},                                        \
    {"<>", T, T, "BOOLEAN", P##_ne_cmp, "<>", "=", 0},                                      \
    {"<", T, T, "BOOLEAN", P##_l_cmp, ">", ">=", 0},                                        \
    {"<=", T, T, "BOOLEAN", P##_le_cmp, ">=", ">", 0},                                      \
    {">", T, T, "BOOLEAN", P##_g_cmp, "<", "<=", 0},                                        \
    {">=", T, T, "BOOLEAN", P##_ge_cmp, "<=", "<", 0},                                      \
    {"+", T, T, T, P##_add, nullptr, nullptr, 0},                                           \
    {"-", T, T, T, P##_sub, nullptr, nullptr, 0},                                           \
    {"*", T, "INTEGER", T, P##_mul_int, nullptr, nullptr, 0},                               \
    {"/", T, "INTEGER", T, P##_div_int, nullptr, nullptr, 0},                               \
    {"*", T, "DOUBLE", T, P##_mul_double, nullptr, nullptr, 0},                             \
    {"/", T, "DOUBLE", T, P##_div_double, nullptr, nullptr, 0},                             \
    {"/", T, T, W == 4 ? "INTEGER" : "BIGINT", P##_div_##P, nullptr, nullptr, 0},

// Commutator and negator differ: a < b equals b > a, and its negation is a >= b. Swapping the two
// columns would let an expression be rewritten into a wrong one. Division has three rows per type,
// told apart by the right operand; dividing by the same type yields INTEGER or BIGINT, matching
// what iv_div_iv stores.
extern const OperatorDef interval_ops[] = {IV_TYPE_LIST(OPS)};
extern const int32_t interval_op_num = N(interval_ops);

// The state size must equal what the init function clears and the steps write: W + 1 for MIN and
// MAX, 5 or 16 for SUM, 16 for AVG. A smaller number would let them write past the state.
// interval_state_image_len expects the same sizes, so a layout change has to be made in both
// places.
#define AGGRS(P, ID, T, W)                                                                          \
    {"MIN", T, T, P##_min_ini, P##_min, P##_min_final, nullptr, P##_min_merge, P##_min_result,      \
     W + 1, 0, 0, 0, nullptr, 0},                                                                   \
    {"MAX", T, T, P##_max_ini, P##_max, P##_max_final, nullptr, P##_max_merge, P##_max_result,      \
     W + 1, 0, 0, 0, nullptr, 0},                                                                   \
    {"SUM", T, T, P##_sum_ini, P##_sum, P##_sum_final, nullptr, P##_sum_merge, P##_sum_result,      \
     W == 4 ? 5 : 16, 0, 0, 0, nullptr, 0},                                                         \
    {"AVG", T, T, P##_avg_ini, P##_avg, P##_avg_final, nullptr, P##_avg_merge, P##_avg_result,      \
     16, 0, 0, 0, nullptr, 0},

extern const AggreDef interval_aggrs[] = {IV_TYPE_LIST(AGGRS)};
extern const int32_t interval_aggr_num = N(interval_aggrs);

// Ties the family together for registration. The tables built here are counted with N, while the
// cast table takes IV_CAST_ROWS, the size its definition in interval_cast.cpp is declared with.
// That constant must follow the rows: too many rows fail to compile, but too few leave zeroed
// entries at the end that are still counted.
extern const TypeFamily interval_family = {
    "interval",
    interval_makers, IV_MAKER_ROWS,
    interval_sem_methods, N(interval_sem_methods),
    interval_ops, N(interval_ops),
    interval_aggrs, N(interval_aggrs),
    interval_all_casts, IV_CAST_ROWS,
    interval_arr_casts, IV_ARR_CAST_ROWS,
};
