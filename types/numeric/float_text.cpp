// Float text conversion. The shortest round-trip digits come from the
// standard library's shortest-form to_chars; the layout around them is ours.
#include "types/numeric/float_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/numeric_sess.h"

namespace {

// Lays out digits d[0..n) times 10^e. x is the exponent of the first digit;
// plain notation for -4 <= x <= plain_max. small_int: the digits are an exact
// integer (they may end in zeros, which exponent notation drops).
int layout(char* buf, int pos, char* d, int n, int e, int plain_max, bool wide_exp,
           bool small_int) {
    int x = e + n - 1;
    if (x >= -4 && x <= plain_max) {
        if (e + n <= 0) {
            buf[pos++] = '0';
            buf[pos++] = '.';
            for (int i = 0; i < -(e + n); i++) buf[pos++] = '0';
            memcpy(buf + pos, d, (size_t)n);
            pos += n;
        } else if (e >= 0) {
            memcpy(buf + pos, d, (size_t)n);
            pos += n;
            for (int i = 0; i < e; i++) buf[pos++] = '0';
        } else {
            memcpy(buf + pos, d, (size_t)(e + n));
            pos += e + n;
            buf[pos++] = '.';
            memcpy(buf + pos, d + e + n, (size_t)(-e));
            pos += -e;
        }
        return pos;
    }
    if (small_int)
        while (n > 1 && d[n - 1] == '0') n--;
    buf[pos++] = d[0];
    if (n > 1) {
        buf[pos++] = '.';
        memcpy(buf + pos, d + 1, (size_t)(n - 1));
        pos += n - 1;
    }
    buf[pos++] = 'e';
    buf[pos++] = x >= 0 ? '+' : '-';
    int ax = x < 0 ? -x : x;
    if (ax >= 100 && wide_exp) {
        buf[pos++] = (char)('0' + ax / 100);
        ax %= 100;
    }
    buf[pos++] = (char)('0' + ax / 10);
    buf[pos++] = (char)('0' + ax % 10);
    return pos;
}

// Splits the scientific shortest form "d.ddde+XX" into digits and the
// exponent of the last digit.
int split_sci(const char* s, const char* end, char* d, int* e) {
    int n = 0;
    const char* p = s;
    for (; p < end && *p != 'e'; p++)
        if (*p != '.') d[n++] = *p;
    int x = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, x);
    *e = x - (n - 1);
    return n;
}

// Shape of an IEEE binary format, and how its text is laid out.
struct BinForm {
    int frac_bits;   // width of the stored fraction
    int exp_ones;    // the exponent field with every bit set (infinity, NaN)
    int bias;        // exponent bias
    int plain_max;   // largest first-digit exponent written without 'e'
    bool wide_exp;   // exponents of three digits may occur
    bool single;     // the shortest digits are those of a float
    double plain_lo, plain_hi;  // |v| in [plain_lo, plain_hi): plain notation
};
// The bounds are values of the type itself (1e-4 and 1e15, 1e-4f and 1e6f):
// a value at or above the low bound has shortest digits of at least 1e-4,
// one below the high bound shortest digits below it, since the bound itself
// is the only value whose shortest digits read as the bound.
const BinForm kDoubleForm = {52, 0x7FF, 1023, 14, true, false, 1e-4, 1e15};
const BinForm kFloatForm = {23, 0xFF, 127, 5, false, true, (double)1e-4f, (double)1e6f};

// Shared body of the shortest writers: bits are the value's raw bits, v the
// value itself (a float widened exactly to double).
int shortest_bufn(uint64_t bits, double v, const BinForm& f, char* buf) {
    int bexp = (int)((bits >> f.frac_bits) & (uint64_t)f.exp_ones);
    uint64_t frac = bits & ((1ull << f.frac_bits) - 1);
    if (bexp == f.exp_ones && frac != 0) {
        memcpy(buf, "NaN", 3);
        return 3;
    }
    int pos = 0;
    if (std::signbit(v)) buf[pos++] = '-';
    if (bexp == f.exp_ones) {
        memcpy(buf + pos, "Infinity", 8);
        return pos + 8;
    }
    if (bexp == 0 && frac == 0) {
        buf[pos++] = '0';
        return pos;
    }
    // Plain notation: the standard library's shortest fixed form is exactly
    // our layout (the same shortest digits, no exponent), written directly.
    double av = std::fabs(v);
    if (av >= f.plain_lo && av < f.plain_hi) {
        char* end = buf + 25;  // the room every caller gives
        auto r = f.single ? std::to_chars(buf + pos, end, (float)av, std::chars_format::fixed)
                          : std::to_chars(buf + pos, end, av, std::chars_format::fixed);
        return (int)(r.ptr - buf);
    }
    char d[32];
    int n, e;
    bool small_int = false;
    int top = f.bias + f.frac_bits;
    if (bexp >= f.bias && bexp <= top) {
        int shift = top - bexp;
        uint64_t m = frac | (1ull << f.frac_bits);
        if (shift == 0 || (m & ((1ull << shift) - 1)) == 0) {
            small_int = true;
            auto r = std::to_chars(d, d + sizeof d, m >> shift);
            n = (int)(r.ptr - d);
            e = 0;
        }
    }
    if (!small_int) {
        char s[40];
        auto r = f.single ? std::to_chars(s, s + sizeof s, (float)std::fabs(v),
                                          std::chars_format::scientific)
                          : std::to_chars(s, s + sizeof s, std::fabs(v),
                                          std::chars_format::scientific);
        n = split_sci(s, r.ptr, d, &e);
    }
    return layout(buf, pos, d, n, e, f.plain_max, f.wide_exp, small_int);
}

}  // namespace

int double_to_shortest_decimal_bufn(double v, char* buf) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    return shortest_bufn(bits, v, kDoubleForm, buf);
}

int double_to_shortest_decimal_buf(double v, char* buf) {
    int n = double_to_shortest_decimal_bufn(v, buf);
    buf[n] = 0;
    return n;
}

char* float8out_internal(double v) {
    char* p = (char*)mc_alloc0(curr_mem(), 32);
    double_to_shortest_decimal_buf(v, p);
    return p;
}

int float_to_shortest_decimal_bufn(float v, char* buf) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return shortest_bufn(bits, v, kFloatForm, buf);
}

int float_to_shortest_decimal_buf(float v, char* buf) {
    int n = float_to_shortest_decimal_bufn(v, buf);
    buf[n] = 0;
    return n;
}

char* float4out_internal(float v) {
    char* p = (char*)mc_alloc0(curr_mem(), 32);
    float_to_shortest_decimal_buf(v, p);
    return p;
}

// ---- readers ---------------------------------------------------------------------

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct SpecialWord {
    const char* word;
    int sign;  // 0 NaN, 1 +infinity, -1 -infinity
};
const SpecialWord kSpecial[] = {{"NaN", 0},        {"Infinity", 1}, {"+Infinity", 1},
                                {"-Infinity", -1}, {"inf", 1},      {"+inf", 1},
                                {"-inf", -1}};

// Shared body of the permissive readers. is_float: strtof, FLOAT bounds.
// Both read in the "C" locale (strtod_c), never the process locale.
double float_in(const char* text, const char** end, bool is_float) {
    const char* p = text;
    while (is_space(*p)) p++;
    if (*p == 0) lm_raise(3, ERR_DATA_FORMAT);
    errno = 0;
    char* stop;
    double v = is_float ? (double)strtof_c(p, &stop) : strtod_c(p, &stop);
    if (stop == p || errno != 0) {
        bool matched = false;
        for (const SpecialWord& w : kSpecial) {
            size_t wl = strlen(w.word);
            if (strncasecmp(p, w.word, wl) == 0) {
                v = w.sign == 0 ? (double)NAN : (w.sign > 0 ? (double)INFINITY : -(double)INFINITY);
                stop = (char*)p + wl;
                matched = true;
                break;
            }
        }
        if (!matched) {
            double lim = is_float ? 3.4028235e38 : 1.7976931348623157e308;
            bool subnormal = errno == ERANGE && v != 0 && std::fabs(v) <= lim && stop != p;
            if (!subnormal) lm_raise(3, ERR_DATA_FORMAT);
        }
    }
    while (is_space(*stop)) stop++;
    if (end) *end = stop;
    else if (*stop != 0) lm_raise(3, ERR_DATA_FORMAT);
    return v;
}

}  // namespace

double float8in_internal(const char* text, const char** end, const char*, const char*) {
    return float_in(text, end, false);
}

float float4in_internal(const char* text, const char** end, const char*, const char*) {
    return (float)float_in(text, end, true);
}

double atof_lm(const char* text, int n) {
    int i = 0;
    if (n > 0 && (text[0] == ' ' || text[0] == '\t'))
        while (i < n && (text[i] == ' ' || text[i] == '\t')) i++;
    int sign_pos = -1;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        sign_pos = i;
        i++;
    }
    int after_sign = i;
    while (i < n && text[i] == '0') i++;
    while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
    // Skipped leading zeros are digits: "0e5" and "00e1" have a mantissa.
    int digits = i > after_sign ? 1 : 0;
    bool point = false;
    for (; i < n; i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits++;
            continue;
        }
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if ((c == 'e' || c == 'E') && digits > 0) {
            int j = i + 1;
            if (j < n && (text[j] == '+' || text[j] == '-')) j++;
            int k = j;
            while (k < n && text[k] >= '0' && text[k] <= '9') k++;
            if (k > j && k == n) break;  // a well-formed exponent to the end
        }
        // Anything else: the special words, else malformed.
        const char* w = text + i;
        if (strncasecmp(w, "NaN", 3) == 0) return strtod_c(w, nullptr);
        if (strncasecmp(w, "Inf", 3) == 0) {
            const char* from = (sign_pos >= 0 && i == after_sign) ? text + sign_pos : w;
            return strtod_c(from, nullptr);
        }
        if (numeric_compat_mode() == COMPAT_MYSQL) break;
        lm_raise(3, ERR_DATA_FORMAT);
    }
    double v = strtod_c(text, nullptr);
    if (v > 1.7976931348623157e308 || v < -1.7976931348623157e308) lm_raise(3, ERR_DATA_LEN);
    return v;
}
