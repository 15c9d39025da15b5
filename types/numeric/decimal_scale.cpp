// DECIMAL scale changes, the rounding family and precision tests.
//   numeric_adj_scale / numeric_round: half away from zero, numeric_round2:
//   half to even. numeric_round shortens the scale; trunc, round2, ceil and
//   floor keep it and zero the dropped digits.
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"

// Changes the scale of DECIMAL values, rounds them and tests their precision. Each operation
// splits the magnitude by a power of ten into a kept part and a remainder, and the sign decides
// only the direction of ceil and floor. Results go out through dec_put, which fills 17 bytes
// whatever the input length. On overflow the low 128 bits are stored with DEC_OVF set. The power
// table ends at 10^38, so shifts are bounded before they index it.
static int clamp38(int k) { return k < -38 ? -38 : (k > 38 ? 38 : k); }

// Fits a value to the scale in the low 16 bits of typmod and tests the precision in the high bits.
// out is written even when DEC_OVERFLOW is returned. A typmod of -1 keeps the scale and tests
// nothing.
int numeric_adj_scale(const uint8_t* a, int la, int32_t typmod, uint8_t* out) {
    u128 m = dec_mag(a, la);
    int s = dec_scale(a);
    int t = typmod & 0xFFFF;
    uint8_t keep = (uint8_t)(a[0] & (DEC_NEG | DEC_OVF));
    int code = DEC_OK;
    if (t == 0xFFFF) {
        dec_put(out, a[0], m);
    } else if (t > DEC_MAX_PREC) {
        // No valid type modifier carries such a scale.
        dec_put(out, (uint8_t)(a[0] | DEC_OVF), m);
        return DEC_OVERFLOW;
    } else if (t > s) {
        u128 r = 0;
        if (m != 0 && __builtin_mul_overflow(m, dec_pow10[t - s], &r)) {
            code = DEC_OVERFLOW;  // r holds the low 128 bits
            keep |= DEC_OVF;
        }
        m = r;
        dec_put(out, (uint8_t)(t | keep), m);
    } else if (t < s) {
        int d = s - t;
        u128 q = d > 38 ? 0 : m / dec_pow10[d];
        u128 rem = d > 38 ? m : m % dec_pow10[d];
        // Half away from zero: 2.345 to scale 2 splits 2345 into 234 and 5, and 5 >= 5 makes it
        // 235. The sign sits in the flag byte, so negative values round the same way.
        if (d <= 38 && rem >= dec_pow10[d] / 2) q++;
        m = q;
        dec_put(out, (uint8_t)(t | keep), m);
    } else {
        dec_put(out, (uint8_t)(t | keep), m);
    }
    if (typmod > 0xFFFF) {
        int p = typmod >> 16;
        // This must follow the rounding: 99.95 for precision 3 and scale 1 becomes magnitude 1000,
        // which is 10^3 and overflows.
        if (p <= DEC_MAX_PREC && m >= dec_pow10[p]) code = DEC_OVERFLOW;
    }
    return code;
}

// Drops the high zero bytes but keeps at least one magnitude byte, so the shortest length is 2.
// Magnitude 300 needs two bytes and gives 3. It reads all DEC_LEN bytes and also edits d, clearing
// the sign of a zero.
uint32_t numeric_compact_len(uint8_t* d) {
    int top = DEC_LEN - 1;
    while (top > 1 && d[top] == 0) top--;
    if (top == 1 && d[1] == 0) d[0] &= (uint8_t)~DEC_NEG;
    return (uint32_t)top + 1;
}

// Compares the magnitude as it stands, without rescaling, so the value must already have its final
// scale.
int check_numeric(const uint8_t* a, int la, int32_t typmod) {
    if (typmod == -1) return DEC_OK;
    int p = typmod >> 16;
    if (p < 0 || p > DEC_MAX_PREC) return DEC_OK;
    return dec_mag(a, la) >= dec_pow10[p] ? DEC_OVERFLOW : DEC_OK;
}

int numeric_trunc(const uint8_t* a, int la, int k, uint8_t* out) {
    k = clamp38(k);
    int s = dec_scale(a);
    int d = s - k;
    u128 m = dec_mag(a, la);
    if (d > 38) m = 0;
    else if (k < s) m -= m % dec_pow10[d];
    dec_put(out, a[0], m);
    return DEC_OK;
}

// The cases every rounding to k digits shares: all digits dropped (zero)
// or none (the value itself). True when out is written.
static bool round_trivial(const uint8_t* a, int k, int s, u128 m, uint8_t* out) {
    if (s - k > 38) {
        dec_put(out, a[0], 0);
        return true;
    }
    if (k >= s) {
        dec_put(out, a[0], m);
        return true;
    }
    // From here on s - k lies in 1..38, so callers can index dec_pow10 with it unchecked.
    return false;
}

int numeric_round(const uint8_t* a, int la, int k, uint8_t* out) {
    k = clamp38(k);
    int s = dec_scale(a);
    int d = s - k;
    u128 m = dec_mag(a, la);
    if (round_trivial(a, k, s, m, out)) return DEC_OK;
    uint8_t sign = (uint8_t)(a[0] & DEC_NEG);
    u128 q = m / dec_pow10[d], r = m % dec_pow10[d];
    if (r >= dec_pow10[d] / 2) q++;
    if (k >= 0) {
        dec_put(out, (uint8_t)(k | sign), q);
        return DEC_OK;
    }
    u128 v;
    // A negative k rounds left of the point and returns scale 0: 1250.5 with k = -2 has d = 3, q
    // rises from 12 to 13, and 13 * 100 gives 1300.
    if (__builtin_mul_overflow(q, dec_pow10[-k], &v)) {
        dec_put(out, (uint8_t)(sign | DEC_OVF), q * dec_pow10[-k]);
        return DEC_OVERFLOW;
    }
    dec_put(out, sign, v);
    return DEC_OK;
}

// Adds 10^d to m - r; reports a result that leaves 128 bits.
static int round_up(const uint8_t* a, u128 base, int d, uint8_t* out) {
    u128 v;
    if (__builtin_add_overflow(base, dec_pow10[d], &v)) {
        dec_put(out, (uint8_t)(a[0] | DEC_OVF), base + dec_pow10[d]);
        return DEC_OVERFLOW;
    }
    dec_put(out, a[0], v);
    return DEC_OK;
}

int numeric_round2(const uint8_t* a, int la, int k, uint8_t* out) {
    k = clamp38(k);
    int s = dec_scale(a);
    int d = s - k;
    u128 m = dec_mag(a, la);
    if (round_trivial(a, k, s, m, out)) return DEC_OK;
    u128 q = m / dec_pow10[d], r = m % dec_pow10[d];
    u128 half = dec_pow10[d] / 2;
    // A tie goes up only when the last kept digit is odd: 2.5 stays at 20, read as 2.0, while 3.5
    // goes to 40, read as 4.0.
    if (r > half || (r == half && (q % 10) % 2 == 1)) return round_up(a, m - r, d, out);
    dec_put(out, a[0], m - r);
    return DEC_OK;
}

static int ceil_floor(const uint8_t* a, int la, int k, uint8_t* out, bool ceil) {
    int s = dec_scale(a);
    u128 m = dec_mag(a, la);
    if (k >= s) {
        dec_put(out, a[0], m);
        return DEC_OK;
    }
    int d = s - k;
    if (d > 38) d = 38;
    u128 r = m % dec_pow10[d];
    if (r == 0) {
        dec_put(out, a[0], m);
        return DEC_OK;
    }
    bool neg = dec_neg(a);
    // Only ceil of a positive or floor of a negative value grows the magnitude: floor of -1.2
    // gives -2.0, ceil gives -1.0.
    if (ceil != neg) return round_up(a, m - r, d, out);
    dec_put(out, a[0], m - r);
    return DEC_OK;
}

int numeric_ceil(const uint8_t* a, int la, int k, uint8_t* out) {
    return ceil_floor(a, la, k, out, true);
}

int numeric_floor(const uint8_t* a, int la, int k, uint8_t* out) {
    return ceil_floor(a, la, k, out, false);
}

int numeric_is_integer(const uint8_t* a, int la) {
    int s = dec_scale(a);
    if (s == 0) return 1;
    u128 m = dec_mag(a, la);
    if (s > 38) return m == 0;
    return m % dec_pow10[s] == 0 ? 1 : 0;
}

// Cuts the fraction and sets scale 0, where numeric_trunc would keep the scale. Only the sign flag
// survives.
void numeric_remove_dec(const uint8_t* a, int la, uint8_t* out) {
    u128 m = div128_pow10(dec_mag(a, la), dec_scale(a));
    dec_put(out, (uint8_t)(a[0] & DEC_NEG), m);
}

// Finds the same length as numeric_compact_len but leaves the value untouched. All 17 bytes must
// be present.
int numeric_canon_len(const uint8_t* a) {
    int k = 16;
    while (k > 1 && a[k] == 0) k--;
    return k + 1;
}
