// Integer operators and functions: comparisons, arithmetic with overflow
// checks, division rules, bit operations, BETWEEN, ABS, SIGN, POWER,
// REMAINDER, hexadecimal and binary text, INET_NTOA, GET_HASH, the security
// label operators, LAST_INSERT_ID and ISNULL.
#include <cmath>
#include <cstring>

#include "runtime/thd.h"
#include "types/core/seams.h"
#include "types/numeric/int_internal.h"
#include "types/numeric/int_ops.h"
#include "types/numeric/numeric_sess.h"

// Evaluates SQL integer operators and functions on argument cells and writes the outcome to a
// result cell. Macros stamp out the families that differ just in width or operator, and the rest
// are written by hand. The usual path is a NULL check first, then a check for zero divisors or
// values that do not fit, then the computation in a wider or unsigned type where needed, and one
// typed setter call. The last-insert-id functions also read or write a slot reached through the
// current connection, and the NULL tests skip the guard because NULL is what they report.
#define ARG(i) (&a->args[i])
// The width accessors read the value slot directly, without looking at the null flag or a type
// tag. The NULL check therefore has to come first, and the accessor has to match the width of the
// argument.
#define I1(i) (a->args[i].value.i1)
#define I2(i) (a->args[i].value.i2)
#define I4(i) (a->args[i].value.i4)
#define I8(i) (a->args[i].value.i8)
// Expands to a return from the enclosing function, so it works just in void handlers whose
// parameters are named a and r. n must be the number of arguments the body reads: a NULL beyond it
// goes unnoticed.
#define NULL_GUARD(n)              \
    if (any_null(a, n)) {          \
        SetNull(r);                \
        return;                    \
    }

// ---- comparisons -----------------------------------------------------------------

#define CMP_OP(name, GET, op)                   \
    void name(SysFuncArgs* a, LMVar* r) {       \
        NULL_GUARD(2)                           \
        set_bool(r, GET(0) op GET(1));          \
    }
// GET picks the width for both operands, so the two cells must hold the same integer type. A NULL
// on either side gives NULL, not false, even for == and !=.
#define CMP_SET(pfx, sfx, GET)                  \
    CMP_OP(pfx##_e_cmp_##sfx, GET, ==)          \
    CMP_OP(pfx##_ne_cmp_##sfx, GET, !=)         \
    CMP_OP(pfx##_l_cmp_##sfx, GET, <)           \
    CMP_OP(pfx##_g_cmp_##sfx, GET, >)           \
    CMP_OP(pfx##_le_cmp_##sfx, GET, <=)         \
    CMP_OP(pfx##_ge_cmp_##sfx, GET, >=)
CMP_SET(tiny, t, I1)
CMP_SET(short, s, I2)
CMP_SET(int, i, I4)
CMP_SET(long, l, I8)

// ---- arithmetic -------------------------------------------------------------------

void long_add_l(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    int64_t v;
    // The builtin computes the exact sum and reports whether it fits in int64_t, which avoids
    // signed overflow, undefined in C++. INT64_MAX + 1 raises here and does not wrap to a negative
    // number.
    if (__builtin_add_overflow(I8(0), I8(1), &v)) int_out_of_range();
    set_i8(r, v);
}
void long_sub_l(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    int64_t v;
    if (__builtin_sub_overflow(I8(0), I8(1), &v)) int_out_of_range();
    set_i8(r, v);
}
void long_mul_l(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    int64_t v;
    if (__builtin_mul_overflow(I8(0), I8(1), &v)) int_out_of_range();
    set_i8(r, v);
}
void long_div_l(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    if (I8(1) == 0) {
        // If numeric_div_zero returns, the division yields NULL. The other zero-divisor branches
        // follow the same pattern, with the call before the result is set.
        numeric_div_zero();
        SetNull(r);
        return;
    }
    // The quotient is a double, so 7 / 2 gives 3.5, and INT64_MIN / -1 needs no overflow check.
    // Operands beyond 2^53 may be rounded by the conversion.
    set_r8(r, (double)I8(0) / (double)I8(1));
}
void long_mod(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    if (I8(1) == 0) {
        numeric_div_zero();
        SetNull(r);
        return;
    }
    // INT64_MIN % -1 overflows in C++ and can trap on common processors, so -1 is answered with 0,
    // the remainder for every dividend. Otherwise the sign follows the dividend: -7 % 3 gives -1.
    set_i8(r, I8(1) == -1 ? 0 : I8(0) % I8(1));
}
// The range check must precede the negation, because INT64_MIN has no positive counterpart in 64
// bits.
void long_ssub(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    if (I8(0) == INT64_MIN) int_out_of_range();
    set_i8(r, -I8(0));
}

// Widening one operand makes the whole operation 64-bit, and the result is a BIGINT. No overflow
// check is needed: even INT32_MIN * INT32_MIN is 2^62, which fits.
void int_add_i(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i8(r, (int64_t)I4(0) + I4(1)); }
void int_sub_i(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i8(r, (int64_t)I4(0) - I4(1)); }
void int_mul_i(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i8(r, (int64_t)I4(0) * I4(1)); }
void int_div_i(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    if (I4(1) == 0) {
        numeric_div_zero();
        SetNull(r);
        return;
    }
    set_r8(r, (double)I4(0) / (double)I4(1));
}
void int_mod_i(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    if (I4(1) == 0) {
        numeric_div_zero();
        SetNull(r);
        return;
    }
    set_i4(r, I4(1) == -1 ? 0 : I4(0) % I4(1));
}

void int_sadd(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i4(r, I4(0)); }
void short_sadd(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i2(r, I2(0)); }
void tiny_sadd(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i1(r, I1(0)); }
void int_ssub(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    if (I4(0) == INT32_MIN) int_out_of_range();
    set_i4(r, -I4(0));
}
void short_ssub(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    if (I2(0) == INT16_MIN) int_out_of_range();
    // The operand is promoted to int before it is negated. With INT16_MIN already refused, the
    // cast back cannot lose anything.
    set_i2(r, (int16_t)-I2(0));
}
void tiny_ssub(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    if (I1(0) == INT8_MIN) int_out_of_range();
    set_i1(r, (int8_t)-I1(0));
}

// The type's minimum is refused because its magnitude is one above the maximum: for -128 the
// answer 128 does not fit in int8_t.
void tiny_abs(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    if (I1(0) == INT8_MIN) int_out_of_range();
    set_i1(r, (int8_t)(I1(0) < 0 ? -I1(0) : I1(0)));
}
void short_abs(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    if (I2(0) == INT16_MIN) int_out_of_range();
    set_i2(r, (int16_t)(I2(0) < 0 ? -I2(0) : I2(0)));
}
void int_abs(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    if (I4(0) == INT32_MIN) int_out_of_range();
    set_i4(r, I4(0) < 0 ? -I4(0) : I4(0));
}

// The difference of two comparisons gives 1, 0 or -1 without a branch. The result is an INTEGER at
// each width.
void short_sign(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i4(r, (I2(0) > 0) - (I2(0) < 0)); }
void int_sign(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i4(r, (I4(0) > 0) - (I4(0) < 0)); }
void long_sign(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i4(r, (I8(0) > 0) - (I8(0) < 0)); }

// ---- BETWEEN: the digit pair tells which bound is inclusive (lower, upper) --------

#define BETWEEN(name, GET, lo_op, hi_op)                                \
    void name(SysFuncArgs* a, LMVar* r) {                               \
        NULL_GUARD(3)                                                   \
        set_bool(r, GET(1) lo_op GET(0) && GET(0) hi_op GET(2));        \
    }
// Argument 0 is the tested value, 1 the lower bound and 2 the upper. For 5 between 1 and 5, the 01
// and 11 forms are true while 00 and 10 are false. Bounds given in reverse order are not swapped,
// so they match nothing.
#define BETWEEN_SET(pfx, GET)                        \
    BETWEEN(pfx##_between00, GET, <, <)              \
    BETWEEN(pfx##_between01, GET, <, <=)             \
    BETWEEN(pfx##_between10, GET, <=, <)             \
    BETWEEN(pfx##_between11, GET, <=, <=)
BETWEEN_SET(i1, I1)
BETWEEN_SET(i2, I2)
BETWEEN_SET(i4, I4)
BETWEEN_SET(i8, I8)

// ---- bit operations ----------------------------------------------------------------
// The shift count and bit position are read from the low 32 bits of the
// second cell, which is an INTEGER in the method records and a BIGINT in the
// operator records; only their low 5 or 6 bits count.

static int bit_pos(SysFuncArgs* a, int bits) {
    int32_t n = I4(1);
    // A negative position has to stop here, since % would keep its sign and the callers would
    // shift by a negative amount. Other positions wrap around: 70 with 64 bits selects bit 6.
    if (n < 0) lm_raise(3, ERR_FUNC_BIT_PARAM_ERROR, n);
    return n % bits;
}

void bit_and_i8(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i8(r, I8(0) & I8(1)); }
void bit_or_i8(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i8(r, I8(0) | I8(1)); }
void bit_xor_i8(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i8(r, I8(0) ^ I8(1)); }
void bit_not_i8(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i8(r, ~I8(0)); }
// Shifting as unsigned drops the high bits without signed overflow. The mask keeps the count in
// 0..63, as a shift by the full width is undefined: a count of 64 leaves the value unchanged, and
// -1 shifts by 63.
void shift_l_i8(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i8(r, (int64_t)((uint64_t)I8(0) << (I4(1) & 63)));
}
// The value stays signed, so the sign bit is copied in from the left: -8 shifted by 1 gives -4.
void shift_r_i8(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i8(r, I8(0) >> (I4(1) & 63)); }
void bit_test_i8(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i4(r, (int32_t)(((uint64_t)I8(0) >> bit_pos(a, 64)) & 1));
}
// The 1 is widened before the shift; as a plain int it could not reach positions 32 to 63.
void bit_set_i8(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i8(r, (int64_t)((uint64_t)I8(0) | ((uint64_t)1 << bit_pos(a, 64))));
}
void bit_clr_i8(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i8(r, (int64_t)((uint64_t)I8(0) & ~((uint64_t)1 << bit_pos(a, 64))));
}

void bit_and_i4(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i4(r, I4(0) & I4(1)); }
void bit_or_i4(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i4(r, I4(0) | I4(1)); }
void bit_xor_i4(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i4(r, I4(0) ^ I4(1)); }
void bit_not_i4(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) set_i4(r, ~I4(0)); }
void shift_l_i4(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i4(r, (int32_t)((uint32_t)I4(0) << (I4(1) & 31)));
}
void shift_r_i4(SysFuncArgs* a, LMVar* r) { NULL_GUARD(2) set_i4(r, I4(0) >> (I4(1) & 31)); }
void bit_test_i4(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i4(r, (int32_t)(((uint32_t)I4(0) >> bit_pos(a, 32)) & 1));
}
void bit_set_i4(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i4(r, (int32_t)((uint32_t)I4(0) | ((uint32_t)1 << bit_pos(a, 32))));
}
void bit_clr_i4(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_i4(r, (int32_t)((uint32_t)I4(0) & ~((uint32_t)1 << bit_pos(a, 32))));
}

// ---- POWER and REMAINDER --------------------------------------------------------------

void int_power_i(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    double v = pow((double)I4(0), (double)I4(1));
    // A result that is infinite or not a number becomes NULL, for example 0 to the power -1 or 10
    // to the power 400.
    if (std::isfinite(v)) set_r8(r, v);
    else SetNull(r);
}

// x - n * y with n the quotient rounded to the nearest integer, ties to even,
// in exact integer arithmetic (a BIGINT beyond 2^53 keeps every digit).
static bool remainder_exact(int64_t x, int64_t y, int64_t* out) {
    if (y == 0) {
        numeric_div_zero();
        return false;
    }
    // 128 bits leave room for INT64_MIN / -1 and for doubling the remainder below. q is truncated
    // toward zero here and is corrected afterwards.
    __int128 q = (__int128)x / y, rem = (__int128)x % y;
    __int128 ar = rem < 0 ? -rem : rem, ay = y < 0 ? -(__int128)y : y;
    // The direction comes from the operands, because q may be 0 and carry no sign: for -2 and 3, q
    // goes from 0 to -1 and the result is 1.
    bool neg_q = (x < 0) != (y < 0);
    // Rounds q away from zero when the remainder is over half of y, or exactly half with q odd.
    // For 7 and 2, q is 3 with a tie, so it becomes 4 and the result is -1. For 5 and 2, q is 2
    // and even, so it stays and the result is 1.
    if (2 * ar > ay || (2 * ar == ay && (q & 1)))
        q += neg_q ? -1 : 1;
    *out = (int64_t)((__int128)x - q * y);
    return true;
}

// The result's magnitude is at most half of y, so the cast to T cannot lose digits.
#define REMAINDER(name, GET, setter, T)                      \
    void name(SysFuncArgs* a, LMVar* r) {                    \
        NULL_GUARD(2)                                        \
        int64_t v;                                           \
        if (!remainder_exact(GET(0), GET(1), &v)) {          \
            SetNull(r);                                      \
            return;                                          \
        }                                                    \
        setter(r, (T)v);                                     \
    }
REMAINDER(tiny_remainder, I1, set_i1, int8_t)
REMAINDER(short_remainder, I2, set_i2, int16_t)
REMAINDER(int_remainder, I4, set_i4, int32_t)
REMAINDER(long_remainder, I8, set_i8, int64_t)

// ---- text forms --------------------------------------------------------------------

static void radix_text(uint64_t v, int shift, bool upper, LMVar* r) {
    static const char lower_d[] = "0123456789abcdef", upper_d[] = "0123456789ABCDEF";
    const char* d = upper ? upper_d : lower_d;
    char tmp[65], out[65];
    int n = 0, mask = (1 << shift) - 1;
    // The body runs before the test so that 0 yields one digit, not empty text. Base 2 needs at
    // most 64 digits, which fits the buffers.
    do {
        tmp[n++] = d[v & (uint64_t)mask];
        v >>= shift;
    } while (v);
    for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    SetData(r, out, (uint32_t)n);
}

// Negative values print as their 64-bit two's complement pattern. The digits are upper case except
// in POSTGRESQL mode.
void i8_hex(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    radix_text((uint64_t)I8(0), 4, numeric_compat_mode() != COMPAT_POSTGRESQL, r);
}
void i8_to_hex(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) radix_text((uint64_t)I8(0), 4, false, r); }
// Converting through uint32_t stops sign extension, so -1 gives eight f digits, not sixteen.
void i4_to_hex(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) radix_text((uint32_t)I4(0), 4, false, r); }
void i8_to_bin(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) radix_text((uint64_t)I8(0), 1, false, r); }

void inet4_ntoa(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    int64_t v = I8(0);
    // Four bytes can hold just 0 to 4294967295; other values give NULL, not an error.
    if (v < 0 || v > 4294967295LL) {
        SetNull(r);
        return;
    }
    char buf[20];
    int n = 0;
    // Writes the highest byte first, with a dot after each but the last: 258 gives the bytes 0, 0,
    // 1, 2. The longest text is 15 characters.
    for (int i = 3; i >= 0; i--) {
        n += int_to_text((v >> (8 * i)) & 0xFF, buf + n);
        if (i) buf[n++] = '.';
    }
    SetData(r, buf, (uint32_t)n);
}

// The final mix of the lookup3 hash on two words; written as a BIGINT with
// the 32-bit hash zero-extended, so every byte of the result is defined.
void get_hash(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    auto rot = [](uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
    uint32_t ha = (uint32_t)I4(0) + 0xDEADBEEFu, hb = (uint32_t)I4(1) + 0xDEADBEEFu, hc = 0xDEADBEEFu;
    // Each step uses the words the previous steps changed, and unsigned arithmetic wraps by
    // definition. Changing the order or a rotation count changes the hashes, and with them
    // whatever depends on stored values.
    hc = (hc ^ hb) - rot(hb, 14);
    ha = (ha ^ hc) - rot(hc, 11);
    hb = (hb ^ ha) - rot(ha, 25);
    hc = (hc ^ hb) - rot(hb, 16);
    ha = (ha ^ hc) - rot(hc, 4);
    hb = (hb ^ ha) - rot(ha, 14);
    hc = (hc ^ hb) - rot(hb, 24);
    set_i8(r, (int64_t)(uint64_t)hc);
}

// ---- security labels: level in bits 48..63, categories in bits 0..47 ----------------

static bool dominates(int64_t x, int64_t y) {
    const uint64_t cats = (UINT64_C(1) << 48) - 1;
    // The level is compared as a signed 16-bit number, so a label with bit 63 set has a negative
    // level.
    int16_t lx = (int16_t)((uint64_t)x >> 48), ly = (int16_t)((uint64_t)y >> 48);
    // x dominates y when its level is at least as high and it holds every category of y. With
    // equal levels, categories 6 (binary 110) cover 2 (010) but not 8 (1000). Two labels may each
    // fail to dominate the other.
    return lx >= ly && (((uint64_t)x & (uint64_t)y & cats) == ((uint64_t)y & cats));
}

// Two labels dominate each other just when they are equal, so adding x != y makes a relation
// strict. The kind numbers must agree with those passed by LABEL_OP.
static bool label_rel(int kind, int64_t x, int64_t y) {
    switch (kind) {
    case 0: return dominates(x, y);               // >=
    case 1: return dominates(x, y) && x != y;     // >
    case 2: return x == y;                        // =
    case 3: return dominates(y, x);               // <=
    default: return dominates(y, x) && x != y;    // <
    }
}

// The truth value is written over the whole value slot (set_bool), so no
// stale byte can turn a false predicate true whatever width a reader takes.
#define LABEL_OP(name, kind, enforce)                                  \
    void name(SysFuncArgs* a, LMVar* r) {                              \
        NULL_GUARD(2)                                                  \
        bool ok = label_rel(kind, I8(0), I8(1));                       \
        if (enforce && !ok) lm_raise(3, ERR_MAC);                      \
        set_bool(r, ok);                                               \
    }
// Without enforce a failed relation is returned as false; the names ending in 1 raise ERR_MAC
// instead. A NULL label returns NULL before the relation is tested, so it raises nothing in either
// form.
LABEL_OP(label_ge, 0, false)
LABEL_OP(label_g, 1, false)
LABEL_OP(label_e, 2, false)
LABEL_OP(label_le, 3, false)
LABEL_OP(label_l, 4, false)
LABEL_OP(label_ge1, 0, true)
LABEL_OP(label_g1, 1, true)
LABEL_OP(label_e1, 2, true)
LABEL_OP(label_le1, 3, true)
LABEL_OP(label_l1, 4, true)

void label_cmp(SysFuncArgs* a, LMVar* r) {
    // Gives 0 for equal labels and 1 when the first dominates. -1 covers both remaining cases, the
    // second dominating and neither dominating, so it does not by itself prove that the second is
    // higher.
    NULL_GUARD(2)
    set_i4(r, I8(0) == I8(1) ? 0 : (dominates(I8(0), I8(1)) ? 1 : -1));
}

// ---- session ----------------------------------------------------------------------

static int64_t* last_id_slot() {
    DBC* dbc = numeric_curr_dbc();
    // Points at the stored id itself, so callers can write through it. Null means there is no slot
    // to use, and both callers check for that.
    return dbc ? dbc_last_insert_id(dbc) : nullptr;
}

void get_last_insert_id(SysFuncArgs*, LMVar* r) {
    int64_t* slot = last_id_slot();
    set_i8(r, slot ? *slot : 0);
}

void get_last_insert_id_p1(SysFuncArgs* a, LMVar* r) {
    // The store comes before the NULL test, so a NULL argument also changes the slot. Without a
    // slot the store is skipped and the argument is still returned.
    if (int64_t* slot = last_id_slot()) *slot = a->args[0].value.i8;  // NULL stores 0
    if (var_is_null(ARG(0))) SetNull(r);
    else set_i8(r, I8(0));
}

// Just the null flag is examined, never the value, so the same body serves each width.
void tiny_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(ARG(0))); }
void short_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(ARG(0))); }
void bigint_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(ARG(0))); }

// ---- TO_CHAR, STROF, TO_NCHAR -------------------------------------------------------

void tiny_to_str(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) int_text_result(I1(0), r); }
// The value widens to int64_t with its sign kept, so one text writer serves all four widths.
void short_to_str(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) int_text_result(I2(0), r); }
void int_to_str(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) int_text_result(I4(0), r); }
void long_to_str(SysFuncArgs* a, LMVar* r) { NULL_GUARD(1) int_text_result(I8(0), r); }
