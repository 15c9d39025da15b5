// DECIMAL arithmetic and comparison. Operands are loaded as 128-bit
// magnitudes; products and scaled operands go through 256-bit intermediates so
// a routine sees how far a result exceeds 128 bits before it drops digits or
// reports DEC_OVERFLOW.
#include <cstdio>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"

namespace {

// Scales m by 10^k (k may exceed 38); false when the result leaves 128 bits.
bool mul_pow10(u128 m, int k, u128* out) {
    if (m == 0) {
        *out = 0;
        return true;
    }
    if (k > 38) return false;
    return !__builtin_mul_overflow(m, dec_pow10[k], out);
}

int add_signed(const uint8_t* a, int la, const uint8_t* b, int lb, bool negate_b,
               uint8_t* out) {
    int sa = dec_scale(a), sb = dec_scale(b);
    bool na = dec_neg(a), nb = dec_neg(b) != negate_b;
    u128 ma = dec_mag(a, la), mb = dec_mag(b, lb);
    int s = sa > sb ? sa : sb;
    if (sa != sb) {
        // Scale the operand with fewer decimals up as far as 128 bits allow;
        // each step that does not fit costs the other operand one digit.
        u128* small = sa < sb ? &ma : &mb;
        u128* large = sa < sb ? &mb : &ma;
        int diff = s - (sa < sb ? sa : sb);
        int k = diff;
        u128 scaled;
        if (k > 38 && *small != 0) k = 38;
        while (!mul_pow10(*small, k, &scaled)) k--;
        int i = diff - k;
        *small = scaled;
        *large = div128_pow10(*large, i);
        s -= i;
    }
    u128 r;
    bool neg;
    int code = DEC_OK;
    if (na == nb) {
        neg = na;
        if (__builtin_add_overflow(ma, mb, &r)) code = DEC_OVERFLOW;
    } else if (ma >= mb) {
        r = ma - mb;
        neg = na;
    } else {
        r = mb - ma;
        neg = nb;
    }
    uint8_t flag = (uint8_t)(s | (neg ? DEC_NEG : 0) | (code ? DEC_OVF : 0));
    dec_put(out, flag, r);
    return code;
}

// Reduces a 256-bit product at scale *s: while it exceeds 128 bits and s > 0
// drop a digit; then drop digits until s <= cap. Returns false when it still
// exceeds 128 bits at scale 0.
//
// The digits to drop are found in one division: with L the bit length of the
// product, k0 = floor((L - 129) x log10 2) digits can always go (the product
// is at least 2^(L-1)), and at most two more are needed (it is below 2^L).
// Truncating in steps equals truncating once, so the cap is applied to the
// reduced value.
bool reduce_product(U256* p, int* s, int cap) {
    int drop = 0;
    if (p->hi != 0) {
        uint64_t top = (uint64_t)(p->hi >> 64);
        int bits = top ? 256 - __builtin_clzll(top) : 192 - __builtin_clzll((uint64_t)p->hi);
        // 78913 / 2^18 is just below log10 2, so k0 never overshoots.
        int k0 = bits > 129 ? (int)(((int64_t)(bits - 129) * 78913) >> 18) : 0;
        if (k0 > *s) k0 = *s;
        div256_pow10(p, k0);
        drop = k0;
        while (p->hi != 0 && drop < *s) {
            div256_small(p, 10);
            drop++;
        }
        *s -= drop;
        if (p->hi != 0) return false;
        drop = 0;
    }
    if (*s > cap) drop = *s - cap;
    if (drop > 0) div256_pow10(p, drop);
    *s -= drop;
    return true;
}

}  // namespace

int numeric_add(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out) {
    return add_signed(a, la, b, lb, false, out);
}

int numeric_sub(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out) {
    return add_signed(a, la, b, lb, true, out);
}

int numeric_mul(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out) {
    int s = dec_scale(a) + dec_scale(b);
    uint8_t sign = (uint8_t)((a[0] ^ b[0]) & DEC_NEG);
    u128 ma = dec_mag(a, la), mb = dec_mag(b, lb), r;
    if (!__builtin_mul_overflow(ma, mb, &r) && s <= DEC_MAX_PREC) {
        dec_put(out, (uint8_t)(s | sign), r);
        return DEC_OK;
    }
    U256 p = mul128(ma, mb);
    if (!reduce_product(&p, &s, DEC_MAX_PREC)) {
        dec_put(out, (uint8_t)(sign | DEC_OVF), p.lo);
        return DEC_OVERFLOW;
    }
    dec_put(out, (uint8_t)(s | sign), p.lo);
    return DEC_OK;
}

int numeric_mul_int64(const uint8_t* a, int la, int64_t k, uint8_t* out) {
    uint64_t uk = k < 0 ? (uint64_t)0 - (uint64_t)k : (uint64_t)k;
    int s = dec_scale(a);
    uint8_t sign = (uint8_t)((a[0] & DEC_NEG) ^ (k < 0 ? DEC_NEG : 0));
    U256 p = mul128(dec_mag(a, la), uk);
    if (!reduce_product(&p, &s, 63)) {
        dec_put(out, (uint8_t)(sign | DEC_OVF), p.lo);
        return DEC_OVERFLOW;
    }
    dec_put(out, (uint8_t)(s | sign), p.lo);
    return DEC_OK;
}

int numeric_mul_int32(const uint8_t* a, int la, int32_t k, uint8_t* out) {
    return numeric_mul_int64(a, la, (int64_t)k, out);
}

int numeric_div(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out) {
    u128 ma = dec_mag(a, la), mb = dec_mag(b, lb);
    uint8_t sign = (uint8_t)((a[0] ^ b[0]) & DEC_NEG);
    if (mb == 0) {
        out[0] = (uint8_t)(DEC_OVF | sign);
        return DEC_DIV_ZERO;
    }
    int s1 = dec_scale(a), s2 = dec_scale(b);
    int nb = 16;
    while (nb > 0 && (uint8_t)(mb >> (8 * (nb - 1))) == 0) nb--;
    int P = byte_num_prec_tab[nb];
    int c = (P > s2 ? P : s2) + 2;
    if (c > 38) c = 38;
    int f = s1 + c;
    int up = c;
    if (f <= 5) {
        up = 6 - s1;
        f = 6;
    }
    int n = f - s2;
    if (n > DEC_MAX_PREC) {
        // A quotient never carries more than 38 decimals: scale the dividend
        // up less, so the one rounding below happens at the 38th decimal.
        up -= n - DEC_MAX_PREC;
        if (up < 0) up = 0;
        n = s1 + up - s2;
    }
    // Dividend times 10^up in 256 bits, then exact long division: native
    // 128-bit division when everything fits, word division otherwise.
    U256 dv = mul128(ma, dec_pow10[up]);
    U256 q;
    u128 r;
    if (dv.hi == 0) {
        q.lo = dv.lo / mb;
        q.hi = 0;
        r = dv.lo % mb;
    } else if ((mb >> 64) == 0) {
        q = dv;
        r = div256_small(&q, (uint64_t)mb);
    } else {
        uint32_t aw[8], bw[4], qw[8] = {0}, rw[4] = {0};
        memcpy(aw, &dv.lo, 16);
        memcpy(aw + 4, &dv.hi, 16);
        memcpy(bw, &mb, 16);
        ldigit_div(aw, bw, qw, rw);
        memcpy(&q.lo, qw, 16);
        memcpy(&q.hi, qw + 4, 16);
        memcpy(&r, rw, 16);
    }
    // Half away from zero: 10r >= 5b, i.e. 2r >= b.
    if (r != 0 && r >= mb - r) {
        q.lo++;
        if (q.lo == 0) q.hi++;
    }
    while (q.hi != 0 && n > 0) {
        div256_small(&q, 10);
        n--;
    }
    if (q.hi != 0) {
        dec_put(out, (uint8_t)(n | sign | DEC_OVF), q.lo);
        return DEC_OVERFLOW;
    }
    dec_put(out, (uint8_t)(n | sign), q.lo);
    return DEC_OK;
}

int numeric_mod(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out) {
    u128 ma = dec_mag(a, la), mb = dec_mag(b, lb);
    uint8_t sign = (uint8_t)(a[0] & DEC_NEG);
    if (mb == 0) {
        out[0] = (uint8_t)(DEC_OVF | sign);
        return DEC_DIV_ZERO;
    }
    int sa = dec_scale(a), sb = dec_scale(b);
    int s = sa > sb ? sa : sb;
    // Align in 256 bits: the scaled operand may leave 128 bits.
    U256 x = {ma, 0}, y = {mb, 0};
    if (sa < sb) x = mul128(ma, dec_pow10[sb - sa > 38 ? 38 : sb - sa]);
    else if (sb < sa) y = mul128(mb, dec_pow10[sa - sb > 38 ? 38 : sa - sb]);
    if (y.hi != 0) {
        // The divisor exceeds any 128-bit dividend: the remainder is the dividend.
        dec_put(out, (uint8_t)(s | sign), x.lo);
        return DEC_OK;
    }
    uint32_t aw[8], bw[4], qw[8] = {0}, rw[4] = {0};
    memcpy(aw, &x.lo, 16);
    memcpy(aw + 4, &x.hi, 16);
    memcpy(bw, &y.lo, 16);
    ldigit_div(aw, bw, qw, rw);
    u128 r;
    memcpy(&r, rw, 16);
    dec_put(out, (uint8_t)(s | sign), r);
    return DEC_OK;
}

int numeric_cmp(const uint8_t* a, int la, const uint8_t* b, int lb) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    u128 ma = dec_mag(a, la), mb = dec_mag(b, lb);
    bool na = dec_neg(a), nb = dec_neg(b);
    if (na != nb) {
        if (ma == 0 && mb == 0) return 0;
        return na ? -1 : 1;
    }
    int sa = dec_scale(a), sb = dec_scale(b);
    int c;
    if (sa == sb) {
        c = ma < mb ? -1 : (ma > mb ? 1 : 0);
    } else {
        u128* small = sa < sb ? &ma : &mb;
        u128 scaled;
        if (!mul_pow10(*small, sa < sb ? sb - sa : sa - sb, &scaled)) {
            c = sa < sb ? 1 : -1;  // the scaled operand is the larger
        } else {
            *small = scaled;
            c = ma < mb ? -1 : (ma > mb ? 1 : 0);
        }
    }
    return na ? -c : c;
}

void numeric_div_fast(const uint8_t* a, const uint8_t* b, uint8_t* out, int digits) {
    // Exact quotient rounded half away from zero at `digits` decimals, then
    // read back through the text parser (which keeps 38 significant digits).
    u128 ma = dec_mag(a, DEC_LEN), mb = dec_mag(b, DEC_LEN);
    if (digits < 0) digits = 0;
    if (mb == 0 || ma == 0) {
        dec_put(out, (uint8_t)(digits > 38 ? 38 : digits), 0);
        return;
    }
    int F = digits + dec_scale(b) - dec_scale(a);  // fraction digits of ma / mb wanted
    bool neg = dec_neg(a) != dec_neg(b);
    u128 qi = ma / mb, rem = ma % mb;
    char dig[160];
    int nd = u128_to_text(qi, dig);
    bool up;
    if (F >= 0) {
        int want = F + 1;  // one more digit decides the rounding
        for (int i = 0; i < want && nd < (int)sizeof dig - 2; i++) {
            U256 t = mul128(rem, 10);
            // t < 10 * mb, so the digit is t / mb and fits one decimal.
            int d = 0;
            u128 tl = t.lo;
            if (t.hi == 0) {
                d = (int)(tl / mb);
                rem = tl % mb;
            } else {
                uint32_t aw[8], bw[4], qw[8] = {0}, rw[4] = {0};
                memcpy(aw, &t.lo, 16);
                memcpy(aw + 4, &t.hi, 16);
                memcpy(bw, &mb, 16);
                ldigit_div(aw, bw, qw, rw);
                d = (int)qw[0];
                memcpy(&rem, rw, 16);
            }
            dig[nd++] = (char)('0' + d);
        }
        up = dig[nd - 1] >= '5';
        nd--;
    } else {
        int drop = -F;
        if (drop > nd) {
            nd = 1;
            dig[0] = '0';
            up = false;
        } else {
            up = dig[nd - drop] >= '5';
            nd -= drop;
            if (nd == 0) {
                nd = 1;
                dig[0] = '0';
            }
        }
    }
    if (up) {
        int i = nd - 1;
        while (i >= 0 && dig[i] == '9') dig[i--] = '0';
        if (i >= 0) dig[i]++;
        else {
            memmove(dig + 1, dig, (size_t)nd);
            dig[0] = '1';
            nd++;
        }
    }
    // dig holds round(|a / b| * 10^digits).
    if (nd - digits > DEC_MAX_PREC) {
        // More integer digits than the text reader takes: the quotient is
        // an integer of 39 digits at most, rounded by its first decimal.
        int intdig = nd - digits;
        u128 m = 0;
        bool over = intdig > DEC_MAX_PREC + 1;
        for (int i = 0; i < intdig && !over; i++)
            over = __builtin_mul_overflow(m, 10, &m) || __builtin_add_overflow(m, (unsigned)(dig[i] - '0'), &m);
        if (!over && digits > 0 && dig[intdig] >= '5') over = __builtin_add_overflow(m, 1, &m);
        dec_put(out, (uint8_t)((neg ? DEC_NEG : 0) | (over ? DEC_OVF : 0)), m);
        return;
    }
    // Place the point.
    char text[200];
    int tl = 0;
    if (neg) text[tl++] = '-';
    if (nd <= digits) {
        text[tl++] = '0';
        text[tl++] = '.';
        for (int i = 0; i < digits - nd; i++) text[tl++] = '0';
        memcpy(text + tl, dig, (size_t)nd);
        tl += nd;
    } else {
        memcpy(text + tl, dig, (size_t)(nd - digits));
        tl += nd - digits;
        if (digits > 0) {
            text[tl++] = '.';
            memcpy(text + tl, dig + nd - digits, (size_t)digits);
            tl += digits;
        }
    }
    if (str2numeric(text, tl, out, -1) != DEC_OK) out[0] |= DEC_OVF;
}

void numeric_sqrt(const uint8_t* a, int la, uint8_t* out) {
    u128 m = dec_mag(a, la);
    if (m == 0) {
        dec_put(out, 0, 0);
        return;
    }
    uint8_t av[DEC_LEN];
    dec_put(av, (uint8_t)(a[0] & (DEC_SCALE | DEC_NEG)), m);
    static const uint8_t half[2] = {1, 5};
    static const uint8_t two[DEC_LEN] = {0, 2};
    uint8_t x[DEC_LEN], prev[DEC_LEN], q[DEC_LEN], sum[DEC_LEN];
    numeric_mul(av, DEC_LEN, half, 2, x);
    // Half of the smallest values truncates to zero at 38 decimals; start
    // from the value itself then, never from a zero divisor.
    if (dec_mag(x, DEC_LEN) == 0) memcpy(x, av, DEC_LEN);
    // Newton's iteration converges quadratically; the bound only guards
    // against a cycle between two neighbours at the last kept decimal.
    for (int iter = 0; iter < 200; iter++) {
        memcpy(prev, x, DEC_LEN);
        numeric_div_fast(av, prev, q, 28);
        numeric_add(prev, DEC_LEN, q, DEC_LEN, sum);
        numeric_div_fast(sum, two, x, 28);
        numeric_trunc(x, DEC_LEN, 24, x);
        if (numeric_cmp(prev, DEC_LEN, x, DEC_LEN) == 0) break;
    }
    // 20 decimals, or fewer when the root's integer digits leave no room
    // for them within 38 significant digits (the scale stays the value's).
    numeric_round(x, DEC_LEN, 20, x);
    out[0] = (uint8_t)(x[0] & DEC_SCALE);
    memcpy(out + 1, x + 1, 16);
}

void numeric_gcd(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out) {
    uint8_t x[DEC_LEN], y[DEC_LEN], r[DEC_LEN];
    dec_put(x, (uint8_t)dec_scale(a), dec_mag(a, la));
    dec_put(y, (uint8_t)dec_scale(b), dec_mag(b, lb));
    int c = numeric_cmp(x, DEC_LEN, y, DEC_LEN);
    if (c == 0) {
        memcpy(out, x, DEC_LEN);
        return;
    }
    if (c < 0) {
        memcpy(r, x, DEC_LEN);
        memcpy(x, y, DEC_LEN);
        memcpy(y, r, DEC_LEN);
    }
    static const uint8_t zero[2] = {0, 0};
    while (numeric_cmp(y, DEC_LEN, zero, 2) != 0) {
        numeric_mod(x, DEC_LEN, y, DEC_LEN, r);
        memcpy(x, y, DEC_LEN);
        memcpy(y, r, DEC_LEN);
    }
    x[0] &= (uint8_t)~(DEC_NEG | DEC_OVF);
    memcpy(out, x, DEC_LEN);
}

void numeric_lcm(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out) {
    uint8_t x[DEC_LEN], y[DEC_LEN], g[DEC_LEN], t[DEC_LEN];
    dec_put(x, (uint8_t)dec_scale(a), dec_mag(a, la));
    dec_put(y, (uint8_t)dec_scale(b), dec_mag(b, lb));
    if (dec_mag(x, DEC_LEN) == 0 || dec_mag(y, DEC_LEN) == 0) {
        int s = dec_scale(a) > dec_scale(b) ? dec_scale(a) : dec_scale(b);
        dec_put(out, (uint8_t)s, 0);
        return;
    }
    numeric_gcd(x, DEC_LEN, y, DEC_LEN, g);
    numeric_div(x, DEC_LEN, g, DEC_LEN, t);
    if (numeric_mul(t, DEC_LEN, y, DEC_LEN, out) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    out[0] &= (uint8_t)~DEC_NEG;
}
