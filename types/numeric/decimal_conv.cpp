// DECIMAL conversions: text in and out, binary floating point, integers.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "charset/charset.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"

// Converts DECIMAL values to and from text, binary floating point and integers. A value is a flag
// byte holding scale and sign, followed by a 128-bit magnitude that dec_mag reads and dec_put
// writes. Floating point goes through text in both directions: numeric2r8 parses what numeric2str
// prints, and real2numeric prints the number and hands the text to str2numeric. Integers work on
// the magnitude directly. Conversions that can fail return or store a DEC_ code, which has to be
// tested before the result is used.
static bool is_blank(char c) { return c == ' ' || c == '\t'; }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Rounds m / 10^d half away from zero (d <= 38).
static u128 div_round(u128 m, int d) {
    if (d <= 0) return m;
    // The true quotient is below one half here: a magnitude stays under 2^128, about 3.4e38, while
    // half of 10^39 is already 5e38. The test also keeps the table index in range.
    if (d > 38) return 0;
    u128 q = m / dec_pow10[d], r = m % dec_pow10[d];
    if (r >= dec_pow10[d] / 2) q++;
    return q;
}

// Gathers the digits as one integer in acc, folds the exponent into the scale, then fits the value
// to typmod. out is written only when the result is DEC_OK. Text without any digit, such as blanks
// alone, gives zero.
int str2numeric(const char* text, int len, uint8_t* out, int32_t typmod) {
    // Type modifier: sc < 0 keeps the text's scale; g is the allowance of
    // integer digits (negative: no test); p the precision (0: none).
    int sc = -1, p = 0, g = 39;
    if (typmod >= 1) {
        sc = typmod & 0xFFFF;
        p = typmod >> 16;
        if (sc == 0xFFFF) {
            sc = -1;  // scale not fixed: the value keeps the text's scale
        } else if (sc > DEC_MAX_PREC) {
            return DEC_OVERFLOW;
        }
        if (p > DEC_MAX_PREC) p = 0;  // every 128-bit magnitude is below 10^39
        // For typmod (5 << 16) | 2 this allows 5 - 2 = 3 integer digits.
        g = (p != 0 && sc >= 0) ? p - sc : 39;
    }
    int i = 0;
    bool neg = false;
    while (i < len && is_blank(text[i])) i++;
    if (i < len && text[i] == '-') {
        neg = true;
        i++;
    } else if (i < len && text[i] == '+') {
        i++;
        // A minus may follow the plus, so "+-5" reads as -5.
        if (i < len && text[i] == '-') {
            neg = true;
            i++;
        }
    }
    while (i < len && text[i] == '0') i++;
    while (len > i && is_blank(text[len - 1])) len--;

    u128 acc = 0;
    // n counts the digits taken into acc and f those of them after the point. Leading zeros before
    // the point are already skipped, but zeros right after it count: "0.05" gives acc 5, n 2, f 2.
    int n = 0, f = 0;
    bool point = false, dropped = false;
    long long e = 0;
    for (; i < len; i++) {
        char c = text[i];
        if (is_digit(c)) {
            // With at most 38 digits taken, acc stays below 10^38 and the multiplication cannot
            // leave 128 bits.
            if (n < DEC_MAX_PREC) {
                acc = acc * 10 + (unsigned)(c - '0');
                n++;
                if (point) f++;
            } else if (!point) {
                return DEC_OVERFLOW;
            } else if (!dropped) {
                // Only the first digit that finds no room decides the rounding; later ones are
                // checked for being digits but change nothing.
                dropped = true;
                if (c >= '5') acc++;
            }
        } else if (c == '.') {
            if (point) return DEC_NAN;
            point = true;
        } else if (c == 'e' || c == 'E') {
            int j = i + 1;
            bool eneg = false;
            if (j < len && text[j] == '+') j++;
            if (j < len && text[j] == '-') {
                eneg = true;
                j++;
                if (j >= len) return DEC_NAN;
            }
            for (int k = j; k < len; k++)
                if (!is_digit(text[k])) return DEC_NAN;
            // The accumulated exponent stops growing at 10^9, so a very long run of digits cannot
            // overflow e.
            for (; j < len; j++)
                if (e < 1000000000ll) e = e * 10 + (text[j] - '0');
            if (eneg) e = -e;
            if (!(n + e - f <= 39 && e + f - n >= -38)) return DEC_OVERFLOW;
            break;
        } else {
            return DEC_NAN;
        }
    }
    if (acc == 0) neg = false;

    int scale;
    // The exponent moves the point. "1.5e3" has acc 15, f 1, e 3 and becomes 15 * 10^2 = 1500 at
    // scale 0; "1.5e-3" keeps acc 15 and gets scale 1 + 3 = 4.
    if (e > f) {
        u128 r = 0;
        // The range test must come first, as it guards the table index. Zero skips both tests and
        // stays zero.
        if (acc != 0 && (e - f > 38 || __builtin_mul_overflow(acc, dec_pow10[e - f], &r)))
            return DEC_OVERFLOW;
        acc = r;
        scale = 0;
    } else {
        scale = (int)(f - e);
        if (scale > DEC_MAX_PREC) {
            acc = div_round(acc, scale - DEC_MAX_PREC);
            scale = DEC_MAX_PREC;
        }
    }

    // Integer digits of the value so far.
    int idig = dec_digits(acc / dec_pow10[scale]);
    // A zero integer part has no digits, so 0.25 passes even when g is 0. A negative g leaves the
    // decision to the precision test at the end.
    if ((g > 0 && idig > g) || (g == 0 && idig > 0)) return DEC_OVERFLOW;

    if (sc >= 0 && sc != scale) {
        if (sc < scale) {
            acc = div_round(acc, scale - sc);
        } else if (acc != 0 && __builtin_mul_overflow(acc, dec_pow10[sc - scale], &acc)) {
            return DEC_OVERFLOW;
        }
        scale = sc;
    }
    // Rounding can add a digit after the integer digits were tested. With precision 5 and scale 2,
    // 999.995 has three integer digits and passes, but rounds to magnitude 100000, which is 10^5
    // and overflows.
    if (p != 0 && acc >= dec_pow10[p]) return DEC_OVERFLOW;
    // Rounding to the target scale can leave zero, as -0.001 does at scale 2, and zero must not
    // carry a sign.
    if (acc == 0) neg = false;
    dec_put(out, (uint8_t)(scale | (neg ? DEC_NEG : 0)), acc);
    return DEC_OK;
}

// Prints the shortest plain form, without trailing fraction zeros. buf needs 42 bytes: 41
// characters and the terminator. The returned length leaves out the terminator.
int numeric2str(const uint8_t* a, int la, char* buf) {
    u128 m = dec_mag(a, la);
    if (m == 0) {
        buf[0] = '0';
        buf[1] = 0;
        return 1;
    }
    int s = dec_scale(a);
    if (s > DEC_MAX_PREC) s = DEC_MAX_PREC;  // keeps the text within 41 characters
    char dig[40];
    int nd = u128_to_text(m, dig);
    int len = 0;
    if (dec_neg(a)) buf[len++] = '-';
    if (nd <= s) {
        buf[len++] = '0';
    } else {
        memcpy(buf + len, dig, (size_t)(nd - s));
        len += nd - s;
    }
    if (s > 0) {
        buf[len++] = '.';
        // Zeros fill the gap between the point and the first digit: magnitude 5 at scale 3 prints
        // as 0.005.
        for (int i = nd; i < s; i++) buf[len++] = '0';
        int from = nd > s ? nd - s : 0;
        memcpy(buf + len, dig + from, (size_t)(nd - from));
        len += nd - from;
        while (buf[len - 1] == '0') len--;
        // The point goes too when no fraction is left: 2000 at scale 3 is first "2.000", then
        // "2.", then "2". Whole numbers at scale 0 never get here, so 100 keeps its zeros.
        if (buf[len - 1] == '.') len--;
    }
    buf[len] = 0;
    return len;
}

double numeric2r8(const uint8_t* a, int la) {
    char buf[64];
    numeric2str(a, la, buf);
    return strtod_c(buf, nullptr);
}

float numeric2r4(const uint8_t* a, int la) { return (float)numeric2r8(a, la); }

// x with `digits` significant digits (printf's %g form, written without the
// process locale). A magnitude below 1e-37 has its first digit beyond the
// largest scale: it is written with 38 decimals instead, rounding at scale
// 38 (to 0 when it is below 5e-39).
static int real2numeric(double x, int digits, uint8_t* out, int32_t typmod) {
    char buf[128];
    std::to_chars_result r =
        std::fabs(x) < 1e-37 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, DEC_MAX_PREC)
                             : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, digits);
    int n = (int)(r.ptr - buf);
    buf[n] = 0;
    uint8_t tmp[DEC_LEN];
    // A typmod of 0 lets the parsed value keep the scale of its text; numeric_adj_scale then
    // applies the caller's scale and precision.
    int code = str2numeric(buf, n, tmp, 0);
    if (code != DEC_OK) return code;
    return numeric_adj_scale(tmp, DEC_LEN, typmod, out);
}

int r82numeric(double x, uint8_t* out, int32_t typmod) {
    if (std::isinf(x)) return DEC_OVERFLOW;
    if (std::isnan(x)) return DEC_NAN;
    uint64_t bits;
    memcpy(&bits, &x, 8);
    // A biased exponent under 897 means a magnitude below 2^-126, the smallest normal float. Such
    // values, zero included, become DECIMAL zero, matching the subnormal test in r42numeric.
    if (((bits >> 52) & 0x7FF) < 897) {
        memset(out, 0, DEC_LEN);
        return DEC_OK;
    }
    return real2numeric(x, 15, out, typmod);
}

int r42numeric(float x, uint8_t* out, int32_t typmod) {
    if (std::isinf(x)) return DEC_OVERFLOW;
    if (std::isnan(x)) return DEC_NAN;
    uint32_t bits;
    memcpy(&bits, &x, 4);
    if (((bits >> 23) & 0xFF) == 0) {
        memset(out, 0, DEC_LEN);
        return DEC_OK;
    }
    // Six digits hide the noise of widening: 0.1f is about 0.100000001490116 as a double and still
    // prints as 0.1.
    return real2numeric((double)x, 6, out, typmod);
}

// Rounds to scale 0 and checks against 2^bits_1 (the magnitude limit of a
// signed integer of that width; the limit itself only when negative).
static u128 to_int(const uint8_t* a, int la, int bits_1, int* code, bool* neg) {
    uint8_t r[DEC_LEN];
    // With typmod 0 this only rounds fraction digits away and tests no precision, so its return
    // code carries no news.
    numeric_adj_scale(a, la, 0, r);
    u128 m = dec_mag(r, DEC_LEN);
    *neg = dec_neg(r);
    // For bits_1 = 7 the limit is 128: 127.5 rounds to 128 and overflows, while -128.4 rounds to
    // -128 and fits.
    u128 lim = (u128)1 << bits_1;
    *code = (m > lim || (m == lim && !*neg)) ? DEC_OVERFLOW : DEC_OK;
    return m;
}

int64_t numeric2i8(const uint8_t* a, int la, int* code) {
    bool neg;
    u128 m = to_int(a, la, 63, code, &neg);
    uint64_t v = (uint64_t)m;
    // Negating as unsigned is defined even for magnitude 2^63, which has no positive int64_t.
    // After DEC_OVERFLOW the result is just the low bits.
    return (int64_t)(neg ? (uint64_t)0 - v : v);
}

int32_t numeric2i4(const uint8_t* a, int la, int* code) {
    bool neg;
    u128 m = to_int(a, la, 31, code, &neg);
    uint32_t v = (uint32_t)m;
    return (int32_t)(neg ? 0u - v : v);
}

int32_t numeric2i2(const uint8_t* a, int la, int* code) {
    bool neg;
    u128 m = to_int(a, la, 15, code, &neg);
    uint32_t v = (uint32_t)m;
    return (int16_t)(neg ? 0u - v : v);
}

int32_t numeric2i1(const uint8_t* a, int la, int* code) {
    bool neg;
    u128 m = to_int(a, la, 7, code, &neg);
    uint32_t v = (uint32_t)m;
    return (int8_t)(neg ? 0u - v : v);
}

// Looks at the integer part only, cut and not rounded: 0.9 gives 0, 1.7 gives 1, -1.5 gives -1,
// and an integer part above 1 gives 2 whatever the sign.
int numeric2bool(const uint8_t* a, int la) {
    u128 ip = div128_pow10(dec_mag(a, la), dec_scale(a));
    if (ip == 0) return 0;
    if (ip == 1) return dec_neg(a) ? -1 : 1;
    return 2;
}

int i82numeric(int64_t v, uint8_t* out, int32_t typmod) {
    // The unsigned negation also handles the smallest int64_t, whose magnitude 2^63 would overflow
    // a signed negation.
    u128 m = v < 0 ? (u128)((uint64_t)0 - (uint64_t)v) : (u128)(uint64_t)v;
    int sc = typmod >= 1 ? (typmod & 0xFFFF) : 0;
    if (sc == 0xFFFF) sc = 0;  // scale not fixed: an integer keeps scale 0
    int scale = 0;
    if (sc > 0) {
        int p = typmod >> 16;
        int room = p - sc;  // integer digits the type modifier leaves
        // With precision 5 and scale 2, room is 3: 999 passes and becomes magnitude 99900, while
        // 1000 reaches 10^3 and raises. With no room at all, only zero passes.
        if (sc > DEC_MAX_PREC || room <= 0 ? m != 0 : (room <= 38 && m >= dec_pow10[room]))
            lm_raise(3, ERR_NUMERIC_PERCISION_TOO_SMALL, p, sc, room);
        if (sc > DEC_MAX_PREC) return DEC_OVERFLOW;
        if (__builtin_mul_overflow(m, dec_pow10[sc], &m)) {
            dec_put(out, (uint8_t)(sc | DEC_OVF | (v < 0 ? DEC_NEG : 0)), m);
            return DEC_OVERFLOW;
        }
        scale = sc;
    }
    dec_put(out, (uint8_t)(scale | (v < 0 ? DEC_NEG : 0)), m);
    // At scale 0 the test above was skipped, so a value too long for the precision is reported
    // here by code, with out already written. Without a type modifier, -1 turns the test off.
    return check_numeric(out, DEC_LEN, typmod >= 1 ? typmod : -1);
}

int i42numeric(int32_t v, uint8_t* out, int32_t typmod) { return i82numeric(v, out, typmod); }
int i22numeric(int16_t v, uint8_t* out, int32_t typmod) { return i82numeric(v, out, typmod); }
int i12numeric(int8_t v, uint8_t* out, int32_t typmod) { return i82numeric(v, out, typmod); }
