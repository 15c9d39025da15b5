// NUMERIC text under a format model (TO_CHAR) and its reverse (TO_NUMBER).
//
// Format elements: 9 and 0 digit positions (0 prints leading zeros from the
// leftmost 0 rightward), . or D the point, , or G a group separator (before
// the point only), $ once, S first or last, B ignored, blanks, FM fill mode
// (every blank removed). A value with more integer characters than the format
// has positions prints as '#' characters. The result has no length limit: a
// long '#' text is returned whole.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric.h"

namespace {

enum { FMT_MAX = 47, ERR_BAD_FORMAT = 387 /* "错误的格式字符串%s" */ };

struct FmtModel {
    bool point = false, dollar = false, fill = false, group = false;
    int sign = 0;          // 0 none, 1 leading, 2 trailing
    int point_at = -1;     // index of the point
    int I = 0, F = 0, W = 0;
};

[[noreturn]] void bad_format(const char* fmt, int flen) {
    char text[FMT_MAX + 2];
    int n = flen > FMT_MAX + 1 ? FMT_MAX + 1 : flen;
    memcpy(text, fmt, (size_t)n);
    text[n] = 0;
    lm_raise(3, ERR_BAD_FORMAT, text);
    __builtin_unreachable();
}

FmtModel parse_format(const char* fmt, int flen) {
    if (flen > FMT_MAX) bad_format(fmt, flen);
    FmtModel m;
    for (int i = 0; i < flen; i++) {
        char c = fmt[i];
        switch (c) {
        case 'B': break;
        case ' ':
            if (m.point) m.W++;
            break;
        case '$':
            if (m.dollar) bad_format(fmt, flen);
            m.dollar = true;
            break;
        case ',':
        case 'G':
            if (m.point) bad_format(fmt, flen);
            m.group = true;
            break;
        case '.':
        case 'D':
            if (m.point) bad_format(fmt, flen);
            m.point = true;
            m.point_at = i;
            break;
        case '0':
        case '9':
            if (m.point) {
                m.F++;
                m.W++;
            } else {
                m.I++;
            }
            break;
        case 'F':
            if (i + 1 >= flen || fmt[i + 1] != 'M') bad_format(fmt, flen);
            m.fill = true;
            i++;
            break;
        case 'S':
            if (m.sign) bad_format(fmt, flen);
            if (i == flen - 1) m.sign = 2;
            else if (i == 0) m.sign = 1;
            else bad_format(fmt, flen);
            break;
        default: bad_format(fmt, flen);
        }
    }
    if (m.point && (m.I == 0 || m.F == 0)) bad_format(fmt, flen);
    return m;
}

bool is_space_pos(char c) { return c == '9' || c == ',' || c == 'G' || c == ' '; }

// A growing right-to-left text: characters are put in front.
struct RevText {
    char* buf;
    int cap, start;
    void put(char c) { buf[--start] = c; }
};

}  // namespace

char* numeric_format(const uint8_t* value, int vlen, const char* fmt, int flen, int* out_len) {
    FmtModel m = parse_format(fmt, flen);
    uint8_t rv[DEC_LEN];
    numeric_round(value, vlen, m.F, rv);
    char t[DEC_MAX_TEXT];
    int tlen = numeric2str(rv, DEC_LEN, t);
    bool neg = t[0] == '-';
    const char* tp = strchr(t, '.');
    int n = tp ? (int)(tp - t) : tlen;

    // Room: every format position, the digits, sign, dollar and the blanks.
    int cap = flen * 2 + tlen + 64;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)cap + 1);
    if (n > m.I) {
        int len = n + (m.point ? m.F + 1 : 0);
        memset(out, '#', (size_t)len);
        out[len] = 0;
        *out_len = len;
        return out;
    }
    RevText rt = {out, cap, cap};
    if (m.sign == 2) rt.put(neg ? '-' : '+');
    if (m.point) {
        // Fraction, built left to right then put in front of the sign.
        char frac[FMT_MAX + 2];
        int fl = 0;
        const char* fd = tp ? tp + 1 : "";
        frac[fl++] = '.';
        for (int i = m.point_at + 1; i < flen; i++) {
            char c = fmt[i];
            if (c == '0' || c == '9') frac[fl++] = *fd ? *fd++ : '0';
            else if (c == ' ') frac[fl++] = ' ';
        }
        for (int i = fl - 1; i >= 0; i--) rt.put(frac[i]);
    }
    // Integer part, right to left.
    const char* ip = neg ? t + 1 : t;
    int k = n - (neg ? 1 : 0) - 1;
    int pos = (m.point ? m.point_at : flen) - 1;
    int lead = 0;
    for (; pos >= 0; pos--) {
        char c = fmt[pos];
        if (k >= 0) {
            if (c == '0' || c == '9') rt.put(ip[k--]);
            else if (c == ',' || c == 'G') rt.put(',');
            else if (c == ' ') rt.put(' ');
            continue;
        }
        if (n >= m.I) break;
        int z = -1;
        for (int i = 0; i <= pos; i++)
            if (fmt[i] == '0') {
                z = i;
                break;
            }
        if (z >= 0) {
            for (int i = pos; i >= z; i--) {
                char f = fmt[i];
                if (f == '0' || f == '9') rt.put('0');
                else if (f == ',' || f == 'G') rt.put(',');
                else if (f == ' ') rt.put(' ');
            }
            for (int i = 0; i < z; i++) lead += is_space_pos(fmt[i]);
        } else {
            for (int i = 0; i <= pos; i++) lead += is_space_pos(fmt[i]);
        }
        break;
    }
    if (m.dollar) rt.put('$');
    if (m.sign == 1) rt.put(neg ? '-' : '+');
    else if (m.sign == 0 && neg) rt.put('-');
    for (int i = 0; i < lead; i++) rt.put(' ');
    int len = 0;
    for (int i = rt.start; i < cap; i++)
        if (!(m.fill && out[i] == ' ')) out[len++] = out[i];
    out[len] = 0;
    *out_len = len;
    return out;
}

// Reads a number written under a format model: blanks around it, an optional
// sign where the model puts one (or a leading "-" without S), the dollar
// sign when the model has one, group separators when it has them, and no
// more integer or fraction digits than its positions.
int str2numeric_fmt(const char* text, int len, const char* fmt, int flen, uint8_t* out) {
    FmtModel m = parse_format(fmt, flen);
    int i = 0;
    while (i < len && text[i] == ' ') i++;
    while (len > i && text[len - 1] == ' ') len--;
    bool neg = false;
    if (m.sign == 2 && len > i && (text[len - 1] == '+' || text[len - 1] == '-')) {
        neg = text[len - 1] == '-';
        len--;
    } else if (i < len && (text[i] == '-' || (m.sign == 1 && text[i] == '+'))) {
        neg = text[i] == '-';
        i++;
    }
    if (m.dollar && i < len && text[i] == '$') i++;
    while (i < len && text[i] == ' ') i++;
    char clean[(int)DEC_MAX_TEXT + (int)FMT_MAX + 4];
    int cl = 0, idig = 0, fdig = 0;
    bool point = false;
    if (neg) clean[cl++] = '-';
    for (; i < len; i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            if (point) fdig++;
            else idig++;
            if (idig > m.I || fdig > m.F || cl >= (int)sizeof clean - 1) return DEC_NAN;
            clean[cl++] = c;
        } else if (c == '.' && m.point && !point) {
            point = true;
            clean[cl++] = c;
        } else if (c == ',' && m.group && !point && idig > 0) {
            continue;
        } else {
            return DEC_NAN;
        }
    }
    if (idig + fdig == 0) return DEC_NAN;
    return str2numeric(clean, cl, out, -1);
}
