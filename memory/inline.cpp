// The out-of-line helpers of memory/inline.h.
#include "memory/inline.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <sys/time.h>

#include "memory/mem_ext.h"
#include "runtime/config.h"

int64_t atoi8(const char* s) {
    while (*s == ' ') s++;
    bool neg = false;
    if (*s == '-') {
        neg = true;
        s++;
    }
    uint64_t v = 0;  // unsigned: overflow wraps instead of being undefined
    for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + (uint64_t)(*s - '0');
    // Negation modulo 2^64 handles the lowest value too: for "-9223372036854775808" v holds 2^63,
    // and 0 - v converts to exactly that number.
    return (int64_t)(neg ? 0 - v : v);
}

// Digits are taken from the negative value, whose range holds every
// magnitude, so the most negative number prints correctly.
static void itoa_neg(int64_t neg_v, bool minus, char* buf) {
    char tmp[24];
    int n = 0;
    do {
        // Division truncates toward zero, so the remainder is zero or negative: -42 gives '2',
        // then '4', and the digits are written out in reverse below.
        tmp[n++] = (char)('0' - neg_v % 10);
        neg_v /= 10;
    } while (neg_v);
    char* p = buf;
    if (minus) *p++ = '-';
    while (n) *p++ = tmp[--n];
    *p = 0;
}

void i4toa(int32_t v, char* buf) { itoa_neg(v < 0 ? v : -(int64_t)v, v < 0, buf); }

// Negating a non-negative v cannot overflow, while the lowest value has no positive counterpart
// and is passed as it is.
void i8toa(int64_t v, char* buf) { itoa_neg(v < 0 ? v : -v, v < 0, buf); }

int64_t get_sys_time() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

[[noreturn]] static void raise_fpe() {
    lm_raise(3, ERR_FPE);
    abort();
}

double double_pl(double a, double b) {
    double r = a + b;
    // An infinity already present in an operand passes through, and so does NaN.
    if (std::isinf(r) && !std::isinf(a) && !std::isinf(b)) raise_fpe();
    return r;
}

double double_mi(double a, double b) {
    double r = a - b;
    if (std::isinf(r) && !std::isinf(a) && !std::isinf(b)) raise_fpe();
    return r;
}

double double_mul(double a, double b) {
    double r = a * b;
    if (std::isinf(r) && !std::isinf(a) && !std::isinf(b)) raise_fpe();
    // A zero product of non-zero operands has underflowed, as 1e-200 * 1e-200 does.
    if (r == 0 && a != 0 && b != 0) raise_fpe();
    return r;
}

void check_ident_length_func(int32_t count, int32_t limit, ...) {
    if (count < 2) return;
    va_list ap;
    va_start(ap, limit);
    // count includes the limit, so a count of 3 means two lengths, read at i = 1 and 2.
    for (int32_t i = 1; i < count; i++) {
        int32_t len = va_arg(ap, int32_t);
        if (len >= limit) {
            va_end(ap);
            lm_raise(3, NAME_TOO_LONG, limit);
            abort();
        }
    }
    va_end(ap);
}
