// Private helpers of the DECIMAL core: 128-bit magnitudes as unsigned __int128
// and 256-bit intermediates. Hosts are little-endian, so the byte form's
// magnitude and the word arrays of the word routines share one layout.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/numeric/decimal.h"

typedef unsigned __int128 u128;

// 10^k as u128, k = 0..38.
extern const u128 dec_pow10[39];

inline u128 dec_mag(const uint8_t* a, int la) {
    // Fixed-size loads that never read past a + la: overlapping pairs of
    // loads cover every length (the overlapping bytes are equal, so OR works).
    int n = la - 1;
    if (n >= 16) {
        u128 m;
        memcpy(&m, a + 1, 16);
        return m;
    }
    if (n > 8) {
        uint64_t lo, hi;
        memcpy(&lo, a + 1, 8);
        memcpy(&hi, a + la - 8, 8);  // bytes n-7 .. n
        hi >>= 8 * (16 - n);
        return ((u128)hi << 64) | lo;
    }
    if (n >= 4) {
        uint32_t lo, hi;
        memcpy(&lo, a + 1, 4);
        memcpy(&hi, a + la - 4, 4);  // bytes n-3 .. n
        return (u128)(lo | ((uint64_t)hi << (8 * (n - 4))));
    }
    uint64_t v = 0;
    for (int i = n; i >= 1; i--) v = (v << 8) | a[i];
    return v;
}

inline int dec_scale(const uint8_t* a) { return a[0] & DEC_SCALE; }
inline bool dec_neg(const uint8_t* a) { return (a[0] & DEC_NEG) != 0; }

inline void dec_put(uint8_t* out, uint8_t flag, u128 m) {
    out[0] = flag;
    memcpy(out + 1, &m, 16);
}

// 256-bit unsigned, two 128-bit halves.
struct U256 {
    u128 lo, hi;
};

inline U256 mul128(u128 a, u128 b) {
    uint64_t a0 = (uint64_t)a, a1 = (uint64_t)(a >> 64);
    uint64_t b0 = (uint64_t)b, b1 = (uint64_t)(b >> 64);
    u128 p00 = (u128)a0 * b0, p01 = (u128)a0 * b1, p10 = (u128)a1 * b0, p11 = (u128)a1 * b1;
    u128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
    U256 r;
    r.lo = (u128)(uint64_t)p00 | (mid << 64);
    r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return r;
}

// Divides x by d (< 2^64) in place; returns the remainder.
inline uint64_t div256_small(U256* x, uint64_t d) {
    uint64_t w[4] = {(uint64_t)x->lo, (uint64_t)(x->lo >> 64), (uint64_t)x->hi,
                     (uint64_t)(x->hi >> 64)};
    u128 rem = 0;
    for (int i = 3; i >= 0; i--) {
        u128 cur = (rem << 64) | w[i];
        uint64_t q = (uint64_t)(cur / d);  // rem < d: the quotient fits 64 bits
        w[i] = q;
        rem = cur - (u128)q * d;  // one 128-bit division per word, not two
    }
    x->lo = ((u128)w[1] << 64) | w[0];
    x->hi = ((u128)w[3] << 64) | w[2];
    return (uint64_t)rem;
}

// Divides x by 10^k (truncating), any k >= 0.
inline void div256_pow10(U256* x, int k) {
    while (k > 0) {
        int s = k > 19 ? 19 : k;
        div256_small(x, (uint64_t)dec_pow10[s]);
        k -= s;
    }
}

// Divides a u128 by 10^k (truncating), any k >= 0.
inline u128 div128_pow10(u128 m, int k) {
    if (k > 38) return 0;
    return m / dec_pow10[k];
}

// Number of decimal digits of m (0 for 0).
int dec_digits(u128 m);
// Writes the decimal digits of m (at least one) into buf; returns the count.
int u128_to_text(u128 m, char* buf);
