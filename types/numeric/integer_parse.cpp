// Integer text parsers. The whole given length is read (up to a NUL byte), so
// long texts with many leading zeros or blanks keep their value.
#include <cstring>

#include "types/numeric/integer.h"

namespace {

typedef unsigned __int128 u128;

inline bool blank(char c) { return c == ' ' || c == '\t'; }

// Shared steps; limit is the largest magnitude of a negative value (2^63,
// 2^31, 32768, 128); a positive value must stay below it.
uint64_t parse_int(const char* text, int len, uint64_t limit, bool* neg, int* code) {
    *code = 0;
    *neg = false;
    if (!text || len <= 0) return 0;
    // The common text, an optional '-' and up to 18 digits and nothing else,
    // in 64 bits without the general walk (a tenth of a bulk load's time
    // went into the 128-bit steps); anything else takes the walk below.
    {
        const char* p = text;
        const char* end = text + len;
        bool minus = *p == '-';
        if (minus) p++;
        if (end - p >= 1 && end - p <= 18) {
            uint64_t m = 0;
            const char* q = p;
            while (q < end && (unsigned)(*q - '0') <= 9) m = m * 10 + (unsigned)(*q++ - '0');
            if (q == end) {
                *neg = minus;
                if (m > limit || (m == limit && !minus)) *code = 2;
                return m;
            }
        }
    }
    const char* nul = (const char*)memchr(text, 0, (size_t)len);
    const char* p = text;
    const char* end = nul ? nul : text + len;
    while (p < end && (blank(*p) || *p == '+')) p++;
    if (p < end && *p == '-') {
        *neg = true;
        p++;
    }
    bool any_digit = false;
    while (p < end && *p == '0') {
        p++;
        any_digit = true;
    }
    while (end > p && blank(end[-1])) end--;

    u128 acc = 0;
    int k = 0, f = 0;
    bool frac = false;
    long exp = 0;
    while (p < end) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            if (k < 39) acc = acc * 10 + (unsigned)(c - '0');
            k++;
            if (frac) f++;
            any_digit = true;
            p++;
        } else if (c == '.') {
            if (frac) {
                *code = 4;
                return 0;
            }
            frac = true;
            p++;
        } else if ((c == 'e' || c == 'E') && any_digit) {
            p++;
            bool eneg = false;
            if (p < end && (*p == '+' || *p == '-')) {
                eneg = *p == '-';
                p++;
            }
            if (p >= end) {
                *code = 4;
                return 0;
            }
            for (; p < end; p++) {
                if (*p < '0' || *p > '9') {
                    *code = 4;
                    return 0;
                }
                if (exp < 1000000000L) exp = exp * 10 + (*p - '0');
            }
            if (eneg) exp = -exp;
        } else {
            *code = 4;
            return 0;
        }
    }
    long fp = f - exp;  // digits after the point once the exponent is applied
    if (k > 38 || k - fp > 38 || k - fp < -37) {
        *code = 2;
        return 0;
    }
    if (fp < 0) {
        for (long i = 0; i < -fp; i++) acc *= 10;
        fp = 0;
    }
    if (fp > 38) {
        acc = 0;
    } else if (fp > 0) {
        u128 div = 1;
        for (long i = 0; i < fp; i++) div *= 10;
        u128 q = acc / div, r = acc % div;
        if (r >= div / 2) q++;  // half away from zero
        acc = q;
    }
    if (acc >> 64) {
        *code = 2;
        return (uint64_t)acc;
    }
    uint64_t m = (uint64_t)acc;
    if (m > limit || (m == limit && !*neg)) *code = 2;
    return m;
}

}  // namespace

int64_t str2i8(const char* text, int len, int* code) {
    bool neg;
    uint64_t m = parse_int(text, len, (uint64_t)1 << 63, &neg, code);
    return (int64_t)(neg ? 0 - m : m);
}

int32_t str2i4(const char* text, int len, int* code) {
    bool neg;
    uint64_t m = parse_int(text, len, (uint64_t)1 << 31, &neg, code);
    return (int32_t)(uint32_t)(neg ? 0 - m : m);
}

int32_t str2i2(const char* text, int len, int* code) {
    bool neg;
    uint64_t m = parse_int(text, len, 32768, &neg, code);
    return (int16_t)(uint16_t)(neg ? 0 - m : m);
}

int32_t str2i1(const char* text, int len, int* code) {
    bool neg;
    uint64_t m = parse_int(text, len, 128, &neg, code);
    return (int8_t)(uint8_t)(neg ? 0 - m : m);
}
