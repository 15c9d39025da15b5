// The bounded formatter behind error texts, log lines and tstr_format. It
// knows a small fixed set of conversions (no floating point), never writes
// past the given size and always terminates its output. Numbers are printed
// with the system's own digit routines, so the process locale has no effect.

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"

namespace {

// Decimal or hexadecimal digits of v into buf (no terminator); returns the
// count. Signed when sign is set.
size_t num_text(char* buf, uint64_t v, bool sign, bool hex) {
    // Digits are produced from the lowest up, so the buffer is filled from its end backwards. A
    // 64-bit value needs at most 20 decimal digits, or 19 and a sign, so 24 bytes are enough.
    char tmp[24];
    char* p = tmp + sizeof tmp;
    bool neg = false;
    if (sign && (int64_t)v < 0) {
        neg = true;
        // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit
        // in int64_t.
        v = (uint64_t)0 - v;
    }
    unsigned base = hex ? 16 : 10;
    // The loop body runs before the test so that 0 still yields one digit.
    do {
        *--p = "0123456789abcdef"[v % base];
        v /= base;
    } while (v);
    if (neg) *--p = '-';
    size_t n = (size_t)(tmp + sizeof tmp - p);
    memcpy(buf, p, n);
    return n;
}

}  // namespace

void ip_to_str(uint32_t addr, char* dst) {
    char* p = dst;
    for (int shift = 24; shift >= 0; shift -= 8) {
        p = int10_to_str((addr >> shift) & 0xFF, p, 10);
        if (shift) *p++ = '.';
    }
    *p = 0;
}

size_t lm_vsnprintf(char* dst, size_t size, const char* fmt, va_list ap) {
    char* to = dst;
    char* end = dst + size - 1;  // the last byte is kept for the NUL
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            if (to == end) break;
            *to++ = *fmt;
            continue;
        }
        fmt++;
        if (*fmt == '-') fmt++;  // output is always right-aligned
        bool zero_pad = false;
        size_t width = 0;
        bool have_width = false;
        if (*fmt == '*') {
            int w = va_arg(ap, int);
            // A negative or zero width from the argument list means no padding.
            width = w > 0 ? (size_t)w : 0;
            have_width = true;
            fmt++;
        } else {
            // The 0 is only noted here; the digit loop below consumes it as a leading zero, so
            // "%08d" gives zero_pad and width 8.
            if (*fmt == '0') zero_pad = true;
            while (*fmt >= '0' && *fmt <= '9') {
                width = width * 10 + (size_t)(*fmt++ - '0');
                have_width = true;
            }
        }
        // SIZE_MAX stands for "no limit". A negative precision argument gives the same, while a
        // '.' without digits gives 0.
        size_t prec = SIZE_MAX;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                int pr = va_arg(ap, int);
                prec = pr >= 0 ? (size_t)pr : SIZE_MAX;
                fmt++;
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') prec = prec * 10 + (size_t)(*fmt++ - '0');
            }
        }
        bool is_long = false;
        if (*fmt == 'l') {
            is_long = true;
            fmt++;
        }
        size_t room = (size_t)(end - to);
        char c = *fmt;
        if (c == 's') {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            // strnlen stops at prec, so "%.*s" may be given bytes that have no terminator. Only
            // the precision shapes a string; a width is parsed but not applied.
            size_t n = strnlen(s, prec);
            if (n > room) n = room;
            memcpy(to, s, n);
            to += n;
            continue;
        }
        if (c == 'd' || c == 'u' || c == 'x' || c == 'l') {
            uint64_t v;
            bool sign, hex = false;
            if (c == 'l' || is_long) {
                v = (uint64_t)va_arg(ap, int64_t);
                sign = true;  // 64-bit values always print as signed decimal
            } else {
                // The int is sign-extended to 64 bits before printing, for 'u' and 'x' too: "%x"
                // of -1 prints sixteen f digits.
                v = (uint64_t)(int64_t)va_arg(ap, int);
                sign = c == 'd';
                hex = c == 'x';
            }
            char digits[24];
            size_t n = num_text(digits, v, sign, hex);
            // A number is never cut in the middle, as a shortened one would read as a different
            // value. Leaving the loop also ends all further output.
            if (n > room) break;  // nothing of this number is written
            if (have_width && width > n) {
                // The padded field is clipped to the room left, and the digits keep their place at
                // its right end. With width 8, room 5 and 3 digits, w is 5: two pad characters,
                // then the digits.
                size_t w = width < room ? width : room;
                if (w > n) {
                    memset(to, zero_pad ? '0' : ' ', w - n);
                    to += w - n;
                }
            }
            memcpy(to, digits, n);
            to += n;
            if (c == 'l') {  // "%ll": the character after it is literal
                if (!fmt[1]) continue;
                fmt++;
                if (to == end) break;
                *to++ = *fmt;
            }
            continue;
        }
        if (c == 'c') {
            // The argument is taken even when there is no room, so the list stays in step with the
            // format.
            int ch = va_arg(ap, int);
            if (room) *to++ = (char)ch;
            continue;
        }
        if (c == 'p' || c == 'q') {
            // A dotted address has up to 15 characters, so 'q' always fits after this test. The
            // text of a pointer may be longer and is cut to the room below.
            if (room < 16) break;
            char buf[32];
            if (c == 'p') snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
            else ip_to_str((uint32_t)va_arg(ap, int64_t), buf);
            size_t n = strlen(buf);
            if (n > room) n = room;
            memcpy(to, buf, n);
            to += n;
            continue;
        }
        // Anything else, '%' included, prints a '%' and drops the character.
        if (room) *to++ = '%';
        // A lone '%' ended the format. Without this break the loop's increment would step past the
        // NUL.
        if (!c) break;
    }
    *to = 0;
    // The result is the number of bytes written, without the NUL. Unlike C's snprintf it does not
    // tell how long the uncut text would have been.
    return (size_t)(to - dst);
}

size_t lm_snprintf(char* dst, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = lm_vsnprintf(dst, size, fmt, ap);
    va_end(ap);
    return n;
}

// Walks the format as lm_vsnprintf does, but only adds up space. It must take the same argument
// types in the same order, or a later 's' would fetch the wrong argument as its pointer.
size_t lm_compute_vslen(const char* fmt, va_list ap) {
    size_t len = 0;
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            len++;
            continue;
        }
        fmt++;
        if (*fmt == '-') fmt++;
        if (*fmt == '*') {
            (void)va_arg(ap, int);
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9') fmt++;
        }
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                (void)va_arg(ap, int);
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9') fmt++;
            }
        }
        bool is_long = false;
        if (*fmt == 'l') {
            is_long = true;
            fmt++;
        }
        switch (*fmt) {
        case 'c': (void)va_arg(ap, int); len += 2; break;
        case 'd':
        case 'u':
        case 'x':
            if (is_long) (void)va_arg(ap, int64_t);
            else (void)va_arg(ap, int);
            len += 32;
            break;
        case 'p': (void)va_arg(ap, void*); len += 32; break;
        case 'q': (void)va_arg(ap, int64_t); len += 16; break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            // A null string counts 6, the length of "(null)".
            len += s ? strlen(s) : 6;
            break;
        }
        case 'l': (void)va_arg(ap, int64_t); len += 1; break;
        // The format ended after a '%', which prints as one character. Returning here keeps the
        // loop from stepping past the NUL.
        case 0: return len + 1;
        default: len += 1; break;
        }
    }
    return len;
}

char* tstr_format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // Measuring consumes an argument list, so it gets a copy and the original stays at the first
    // argument for the formatting pass.
    va_copy(ap2, ap);
    size_t len = lm_compute_vslen(fmt, ap2);
    va_end(ap2);
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)(len + 10));
    lm_vsnprintf(buf, len + 2, fmt, ap);
    va_end(ap);
    return buf;
}
