// The server's own text-to-number and number-to-text routines. They read
// ASCII digits and classify bytes with the Latin-1 ctype table, never with the
// C library's locale-dependent classes, so the process locale (LC_NUMERIC,
// LC_CTYPE) cannot change what they accept or print.
//
// lm_strtol and lm_strtoul carry the system's own prefixed names on purpose:
// they must not interpose the C library's strtol/strtoul for the whole
// process, or libraries linked in would get 32-bit clipped values.

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "charset/cs_internal.h"

namespace {

inline bool is_space(uint8_t c) { return lm_ctype_latin1[c + 1] & CT_SPACE; }

inline int digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

// Reads digits of base into an unsigned 64-bit value; returns the first byte
// after them, and whether any digit was read and whether it overflowed.
const char* read_u64(const char* s, int base, uint64_t* value, bool* any, bool* overflow) {
    uint64_t v = 0;
    uint64_t cutoff = UINT64_MAX / (uint64_t)base;
    uint64_t cutlim = UINT64_MAX % (uint64_t)base;
    *any = false;
    *overflow = false;
    for (;; s++) {
        int d = digit_value((uint8_t)*s);
        if (d >= base) break;
        *any = true;
        if (*overflow) continue;
        if (v > cutoff || (v == cutoff && (uint64_t)d > cutlim)) {
            *overflow = true;
            continue;
        }
        v = v * (uint64_t)base + (uint64_t)d;
    }
    *value = v;
    return s;
}

// Shared front of lm_strtol / lm_strtoul: white space, sign, base and prefix.
// Returns false (EDOM set, *end = text) when there is no number.
bool parse_front(const char* text, char** end, int base, uint64_t* value, bool* neg,
                 bool* overflow) {
    const char* s = text;
    while (*s && is_space((uint8_t)*s)) s++;
    if (!*s) {
        errno = EDOM;
        if (end) *end = (char*)text;
        return false;
    }
    if (base > 36 || base == 1 || base < 0) base = 10;
    *neg = false;
    if (*s == '-') {
        *neg = true;
        s++;
    } else if (*s == '+') {
        s++;
    }
    if (base == 16) {
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    } else if (base == 0) {
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s += 2;
        } else if (s[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    bool any;
    s = read_u64(s, base, value, &any, overflow);
    if (!any) {
        errno = EDOM;
        if (end) *end = (char*)text;
        return false;
    }
    if (end) *end = (char*)s;
    return true;
}

}  // namespace

int64_t lm_strtol(const char* text, char** end, int base) {
    uint64_t v;
    bool neg, overflow;
    if (!parse_front(text, end, base, &v, &neg, &overflow)) return 0;
    if (neg) {
        if (overflow || v > 2147483648ULL) {
            errno = ERANGE;
            return INT32_MIN;
        }
        return -(int64_t)v;
    }
    if (overflow || v > 2147483647ULL) {
        errno = ERANGE;
        return INT32_MAX;
    }
    return (int64_t)v;
}

uint64_t lm_strtoul(const char* text, char** end, int base) {
    uint64_t v;
    bool neg, overflow;
    if (!parse_front(text, end, base, &v, &neg, &overflow)) return 0;
    if (overflow) {
        errno = ERANGE;
        return UINT64_MAX;
    }
    return neg ? (uint64_t)0 - v : v;
}

// ---------------------------------------------------------------------------

namespace {

const uint64_t k_pow10[] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                            10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL};

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

int64_t lm_strtoll10(const char* text, char** endptr, int* error) {
    const char* s = text;
    const char* end;
    if (endptr) {
        end = *endptr;
        while (s < end && (*s == ' ' || *s == '\t')) s++;
        if (s >= end) goto no_number;
    } else {
        while (*s == ' ' || *s == '\t') s++;
        if (!*s) goto no_number;
        end = s + 65535;
    }
    {
        bool neg = false;
        *error = 0;
        if (*s == '-') {
            neg = true;
            *error = -1;
            if (++s == end) goto no_number;
        } else if (*s == '+') {
            if (++s == end) goto no_number;
        }
        const char* start = s;
        while (s < end && *s == '0') s++;
        if (s == end) {
            if (endptr) *endptr = (char*)s;
            return 0;
        }
        if (!is_digit((uint8_t)*s)) {
            if (s > start) {  // zeros alone are the number 0
                if (endptr) *endptr = (char*)s;
                return 0;
            }
            goto no_number;
        }
        // Up to 9 digits in i, 9 more in j, 2 or 3 more in k.
        uint64_t i = 0, j = 0, k = 0;
        const char* p = s;
        const char* lim = p + 9 < end ? p + 9 : end;
        while (p < lim && is_digit((uint8_t)*p)) i = i * 10 + (uint64_t)(*p++ - '0');
        if (p == end || !is_digit((uint8_t)*p)) {
            if (endptr) *endptr = (char*)p;
            return neg ? -(int64_t)i : (int64_t)i;
        }
        const char* jstart = p;
        lim = p + 9 < end ? p + 9 : end;
        while (p < lim && is_digit((uint8_t)*p)) j = j * 10 + (uint64_t)(*p++ - '0');
        if (p == end || !is_digit((uint8_t)*p)) {
            uint64_t v = i * k_pow10[p - jstart] + j;
            if (endptr) *endptr = (char*)p;
            return neg ? -(int64_t)v : (int64_t)v;
        }
        const char* kstart = p;
        lim = p + 3 < end ? p + 3 : end;
        while (p < lim && is_digit((uint8_t)*p)) k = k * 10 + (uint64_t)(*p++ - '0');
        size_t kd = (size_t)(p - kstart);
        if (endptr) *endptr = (char*)p;
        if (kd == 1) {  // 19 digits
            uint64_t v = i * 10000000000ULL + j * 10 + k;
            if (neg) {
                if (v > 9223372036854775808ULL) {
                    *error = 1;
                    return INT64_MIN;
                }
                return (int64_t)((uint64_t)0 - v);
            }
            return (int64_t)v;
        }
        // 20 digits (or more: overflow).
        bool more = kd == 3 || (p < end && is_digit((uint8_t)*p));
        // The limit split as a 20-digit number: 184467440 | 737095516 | 15
        // for non-negative values, 092233720 | 368547758 | 08 for negative
        // ones (so every 20-digit negative number overflows).
        uint64_t li = neg ? 92233720ULL : 184467440ULL;
        uint64_t lj = neg ? 368547758ULL : 737095516ULL;
        uint64_t lk = neg ? 8 : 15;
        if (more || i > li || (i == li && (j > lj || (j == lj && k > lk)))) {
            *error = 1;
            return neg ? INT64_MIN : (int64_t)UINT64_MAX;
        }
        uint64_t v = i * 100000000000ULL + j * 100 + k;
        return neg ? (int64_t)((uint64_t)0 - v) : (int64_t)v;
    }
no_number:
    *error = 2;
    if (endptr) *endptr = (char*)text;
    return 0;
}

// ---------------------------------------------------------------------------

namespace {

const double k_exp10_lo[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
const double k_exp10_mid[] = {1e0, 1e10, 1e20, 1e30, 1e40, 1e50, 1e60, 1e70, 1e80, 1e90};

// 10^n for 0 <= n <= 308 from exact table powers.
double pow10_scale(int n) {
    double f = 1.0;
    for (int h = n / 100; h > 0; h--) f *= 1e100;
    return f * k_exp10_mid[(n % 100) / 10] * k_exp10_lo[n % 10];
}

const double k_max_double = 1.7976931348623157e308;

}  // namespace

double lm_strtod(const char* text, char** endptr, int* error) {
    const char* s = text;
    const char* end = *endptr;
    *error = 0;
    while (s < end && is_space((uint8_t)*s)) s++;
    if (s >= end) {
        *endptr = (char*)text;
        return 0.0;
    }
    bool neg = false;
    if (*s == '-' || *s == '+') {
        neg = *s == '-';
        if (++s == end) {
            *endptr = (char*)s;
            return neg ? -0.0 : 0.0;
        }
    }
    const char* zstart = s;
    while (s < end && *s == '0') s++;
    bool had_zeros = s > zstart;
    if (s == end) {
        *endptr = (char*)(had_zeros ? s : text);
        return neg ? -0.0 : 0.0;
    }
    double value = 0.0;
    int len = 0, count = 0;
    while (s < end && is_digit((uint8_t)*s)) {
        value = value * 10.0 + (*s++ - '0');
        len++;
    }
    if (s + 1 < end && *s == '.') {
        const char* f = s + 1;
        while (f < end && is_digit((uint8_t)*f)) {
            value = value * 10.0 + (*f++ - '0');
            count++;
        }
        if (count > 0 || had_zeros) s = f;
    }
    if (len == 0 && count == 0 && !had_zeros) {
        *endptr = (char*)text;  // no number at all
        return 0.0;
    }
    int exponent = 0;
    if (s + 1 < end && (*s == 'e' || *s == 'E') && (len + count > 0 || had_zeros)) {
        const char* x = s + 1;
        bool eneg = false;
        if (*x == '-' || *x == '+') {
            eneg = *x == '-';
            x++;
        }
        if (x < end && is_digit((uint8_t)*x)) {
            while (x < end && is_digit((uint8_t)*x)) {
                if (exponent <= 9998) exponent = exponent * 10 + (*x - '0');
                x++;
            }
            if (eneg) exponent = -exponent;
            s = x;
        }
    }
    *endptr = (char*)s;
    int n = exponent - count;
    if (value != 0.0 && n != 0) {
        if (n > 0) {
            if (len + n > 309) {
                *error = 3;
                value = k_max_double;
            } else {
                value *= pow10_scale(n > 308 ? 308 : n);
                if (n > 308) value *= 10.0;
            }
        } else {
            int m = -n;
            if (m > 308 + 308 + 40) {
                value = 0.0;
            } else {
                while (m > 308) {
                    value /= 1e308;
                    m -= 308;
                }
                value /= pow10_scale(m);
            }
        }
    }
    if (!std::isfinite(value)) {
        *error = 3;
        value = k_max_double;
    }
    return neg ? -value : value;
}

double lm_atof(const char* text) {
    char* end = (char*)text + 65535;
    int err;
    return lm_strtod(text, &end, &err);
}

// ---------------------------------------------------------------------------

char* str2int(const char* text, int radix, int64_t lower, int64_t upper, int64_t* value) {
    *value = 0;
    if (radix < 2 || radix > 36) {
        errno = EDOM;
        return nullptr;
    }
    const char* s = text;
    while (*s && is_space((uint8_t)*s)) s++;
    int sign = -1;  // accumulate negatively so nothing overflows
    if (*s == '-') {
        sign = 1;
        s++;
    } else if (*s == '+') {
        s++;
    }
    const char* zs = s;
    while (*s == '0') s++;
    bool zeros = s > zs;
    // Accumulate as a negative number against the wider of the two bounds,
    // so that no step can overflow; the exact bounds are checked after.
    int64_t lo_neg = lower > 0 ? -lower : lower;
    int64_t up_neg = upper > 0 ? -upper : upper;
    int64_t limit = lo_neg < up_neg ? lo_neg : up_neg;
    int64_t v = 0;
    int nd = 0;
    for (; nd < 20; nd++, s++) {
        int d = digit_value((uint8_t)*s);
        if (d >= radix) break;
        if (v < (limit + d) / radix) {
            errno = ERANGE;
            return nullptr;
        }
        v = v * radix - d;
        if (v < limit) {
            errno = ERANGE;
            return nullptr;
        }
    }
    if (nd == 0 && !zeros) {
        errno = EDOM;
        return nullptr;
    }
    if (sign == -1) {
        if (v == INT64_MIN || -v > 2147483647 || -v > upper) {
            errno = ERANGE;
            return nullptr;
        }
        v = -v;
    } else if (v < lower) {
        errno = ERANGE;
        return nullptr;
    }
    *value = v;
    errno = 0;
    return (char*)s;
}

// ---------------------------------------------------------------------------

namespace {

const char k_dig_upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char k_dig_lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";

char* int_to_text(int64_t value, char* dst, int radix, const char* digits) {
    uint64_t mag = (uint64_t)value;
    if (radix < 0) {
        if (radix < -36 || radix > -2) return nullptr;
        radix = -radix;
        if (value < 0) {
            *dst++ = '-';
            mag = (uint64_t)0 - (uint64_t)value;
        }
    } else if (radix < 2 || radix > 36) {
        return nullptr;
    }
    char buf[65];
    char* p = buf + sizeof buf;
    do {
        *--p = digits[mag % (uint64_t)radix];
        mag /= (uint64_t)radix;
    } while (mag);
    size_t n = (size_t)(buf + sizeof buf - p);
    memcpy(dst, p, n);
    dst[n] = 0;
    return dst + n;
}

}  // namespace

char* longlong2str(int64_t value, char* dst, int radix) {
    return int_to_text(value, dst, radix, k_dig_upper);
}

char* int2str(int64_t value, char* dst, int radix, int upper_case) {
    return int_to_text(value, dst, radix, upper_case ? k_dig_upper : k_dig_lower);
}

char* longlong10_to_str(int64_t value, char* dst, int radix) {
    return int_to_text(value, dst, radix < 0 ? -10 : 10, k_dig_upper);
}

char* int10_to_str(int64_t value, char* dst, int radix) {
    return longlong10_to_str(value, dst, radix);
}

char* llstr(int64_t value, char* buf) {
    longlong10_to_str(value, buf, -10);
    return buf;
}

// ---------------------------------------------------------------------------
// strtod / strtof in the "C" locale

namespace {

// Created once and kept for the life of the process. A thread that comes
// while another makes it waits, and that wait may end with errno set (its
// futex's EAGAIN), which the parse would leave to its caller as its own:
// errno is given back as the caller had it.
locale_t c_locale() {
    const int was = errno;
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    errno = was;
    return loc;
}

}  // namespace

double strtod_c(const char* text, char** end) { return strtod_l(text, end, c_locale()); }

float strtof_c(const char* text, char** end) { return strtof_l(text, end, c_locale()); }
