// Interval text: the thirteen parsers and the text forms they read back.
//
// Input, after blanks (only the space), one optional sign and blanks:
//   single-field types   L
//   SECOND               L [. F]
//   YEAR TO MONTH        L [- M]
//   DAY TO HOUR          L [":" or one space, H]
//   DAY TO MINUTE        L [":" or a run of spaces, H [: M]]
//   DAY TO SECOND        L [":" or a run of spaces, H [: M [: S [. F]]]]
//   HOUR TO MINUTE       L [: M]
//   HOUR TO SECOND       L [: M [: S [. F]]]
//   MINUTE TO SECOND     L [: S [. F]]
// then blanks and the end. L has at most the leading precision's digits
// (none is 0); H, M and S at most two; F any number, of which the declared
// fraction digits are kept (truncated, never rounded). A negative sign
// negates every field.
#include <cstring>

#include "runtime/error.h"
#include "types/interval/interval.h"
#include "types/interval/interval_int.h"

namespace {

enum { ERR_RANGE = 380, ERR_IV_TEXT = 609 };  // 数据值超过定义范围 / Interval值常数错误

const int64_t exp10s[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Up to max digits at c (0 digits is 0).
int64_t read_field(const char*& c, int max) {
    int64_t v = 0;
    for (int i = 0; i < max && is_digit(*c); i++, c++) v = v * 10 + (*c - '0');
    return v;
}

// The fraction after the '.': the first s digits kept, the rest dropped, in
// microseconds.
int64_t read_fraction(const char*& c, int s) {
    int64_t kept = 0;
    int n = 0;
    for (; is_digit(*c); c++) {
        if (n < s) {
            kept = kept * 10 + (*c - '0');
            n++;
        }
    }
    return kept * exp10s[6 - n];
}

}  // namespace

const IvInfo iv_info[IV_TYPE_NUM] = {
    {TYPE_TL_Y, "INTERVAL YEAR", IV_SINGLE, 4, 9},
    {TYPE_TL_Y2M, "INTERVAL YEAR TO MONTH", IV_YM, 4, 8},
    {TYPE_TL_MON, "INTERVAL MONTH", IV_SINGLE, 4, 9},
    {TYPE_TL_D, "INTERVAL DAY", IV_SINGLE, 4, 9},
    {TYPE_TL_D2H, "INTERVAL DAY TO HOUR", IV_DH, 4, 7},
    {TYPE_TL_H, "INTERVAL HOUR", IV_SINGLE, 4, 9},
    {TYPE_TL_D2M, "INTERVAL DAY TO MINUTE", IV_DM, 4, 6},
    {TYPE_TL_H2M, "INTERVAL HOUR TO MINUTE", IV_HM, 4, 7},
    {TYPE_TL_MI, "INTERVAL MINUTE", IV_SINGLE, 4, 9},
    {TYPE_TL_D2S, "INTERVAL DAY TO SECOND", IV_DS, 8, 7},
    {TYPE_TL_H2S, "INTERVAL HOUR TO SECOND", IV_HS, 8, 7},
    {TYPE_TL_M2S, "INTERVAL MINUTE TO SECOND", IV_MS, 8, 7},
    {TYPE_TL_S, "INTERVAL SECOND", IV_S, 8, 9},
};

int64_t interval_parse(TypeID type, const char* text, int typmod) {
    const IvInfo& t = iv_of(type);
    int p = typmod >> 16;
    if (typmod == -1 || p <= 0) p = t.def_prec;
    int s = typmod == -1 ? 6 : (typmod & 0xFFFF);
    if (s > 6) s = 6;
    bool day_form = t.form == IV_DH || t.form == IV_DM || t.form == IV_DS;

    const char* c = text;
    while (*c == ' ') c++;
    bool neg = false;
    if (*c == '-') {
        neg = true;
        c++;
    } else if (*c == '+') {
        c++;
    }
    while (*c == ' ') c++;
    int64_t lead = read_field(c, p);
    if (is_digit(*c)) lm_raise(3, ERR_RANGE);

    int64_t h = 0, m = 0, sec = 0, f = 0;
    switch (t.form) {
    case IV_SINGLE:
        break;
    case IV_S:
        if (*c == '.') f = read_fraction(++c, s);
        break;
    case IV_YM:
        if (*c == '-') m = read_field(++c, 2);
        break;
    case IV_DH:
        if (*c == ':' || *c == ' ') h = read_field(++c, 2);
        break;
    case IV_DM:
    case IV_DS:
        if (*c == ':' || *c == ' ') {
            if (*c == ':') c++;
            else while (*c == ' ') c++;
            h = read_field(c, 2);
            if (*c == ':') {
                m = read_field(++c, 2);
                if (t.form == IV_DS && *c == ':') {
                    sec = read_field(++c, 2);
                    if (*c == '.') f = read_fraction(++c, s);
                }
            }
        }
        break;
    case IV_HM:
        if (*c == ':') m = read_field(++c, 2);
        break;
    case IV_HS:
        if (*c == ':') {
            m = read_field(++c, 2);
            if (*c == ':') {
                sec = read_field(++c, 2);
                if (*c == '.') f = read_fraction(++c, s);
            }
        }
        break;
    case IV_MS:
        if (*c == ':') {
            sec = read_field(++c, 2);
            if (*c == '.') f = read_fraction(++c, s);
        }
        break;
    }
    while (*c == ' ') c++;
    if (*c) lm_raise(3, !day_form && is_digit(*c) ? ERR_RANGE : ERR_IV_TEXT);
    if (h > 23 || sec > 59 || (m > (t.form == IV_YM ? 11 : 59))) lm_raise(3, ERR_IV_TEXT);

    int64_t v = 0;
    switch (t.form) {
    case IV_SINGLE: v = lead; break;
    case IV_S: v = lead * 1000000 + f; break;
    case IV_YM: v = lead * 12 + m; break;
    case IV_DH: v = lead * 24 + h; break;
    case IV_DM: v = lead * 1440 + h * 60 + m; break;
    case IV_HM: v = lead * 60 + m; break;
    case IV_DS: v = lead * 86400000000LL + h * 3600000000LL + m * 60000000LL + sec * 1000000 + f; break;
    case IV_HS: v = lead * 3600000000LL + m * 60000000LL + sec * 1000000 + f; break;
    case IV_MS: v = lead * 60000000LL + sec * 1000000 + f; break;
    }
    if (neg) v = -v;
    // The int32 types compute in 32 bits.
    return t.width == 4 ? (int64_t)(int32_t)(uint32_t)(uint64_t)v : v;
}

int str2tly(const char* s, int m) { return (int)interval_parse(TYPE_TL_Y, s, m); }
int str2tlym(const char* s, int m) { return (int)interval_parse(TYPE_TL_Y2M, s, m); }
int str2tlmon(const char* s, int m) { return (int)interval_parse(TYPE_TL_MON, s, m); }
int str2tld(const char* s, int m) { return (int)interval_parse(TYPE_TL_D, s, m); }
int str2tldh(const char* s, int m) { return (int)interval_parse(TYPE_TL_D2H, s, m); }
int str2tlh(const char* s, int m) { return (int)interval_parse(TYPE_TL_H, s, m); }
int str2tldm(const char* s, int m) { return (int)interval_parse(TYPE_TL_D2M, s, m); }
int str2tlhm(const char* s, int m) { return (int)interval_parse(TYPE_TL_H2M, s, m); }
int str2tlmi(const char* s, int m) { return (int)interval_parse(TYPE_TL_MI, s, m); }
int64_t str2tlds(const char* s, int m) { return interval_parse(TYPE_TL_D2S, s, m); }
int64_t str2tlhs(const char* s, int m) { return interval_parse(TYPE_TL_H2S, s, m); }
int64_t str2tlms(const char* s, int m) { return interval_parse(TYPE_TL_M2S, s, m); }
int64_t str2tls(const char* s, int m) { return interval_parse(TYPE_TL_S, s, m); }

// ---- text forms ----------------------------------------------------------------------
// A negative value is "-" and the text of its magnitude. Leading fields are
// printed as wide as they need (the magnitude of the most negative count
// included); the fields after them have two digits, the fraction six with
// its trailing zeros (and then a bare '.') trimmed. Digits are written by
// hand: this runs for every interval value sent as text.

namespace {

typedef unsigned long long ull;

// v in decimal, at least minw digits (zero-padded).
char* put_uint(char* o, ull v, int minw) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < minw) tmp[n++] = '0';
    while (n) *o++ = tmp[--n];
    return o;
}

// "." and the six fraction digits without their trailing zeros; nothing for
// a zero fraction.
char* put_fraction(char* o, ull us) {
    if (!us) return o;
    *o++ = '.';
    int digits = 6;
    while (us % 10 == 0) {
        us /= 10;
        digits--;
    }
    return put_uint(o, us, digits);
}

char* put_sep(char* o, char sep, ull v) {
    *o++ = sep;
    return put_uint(o, v, 2);
}

}  // namespace

int interval_to_text(TypeID type, int64_t v, char* buf) {
    const IvInfo& t = iv_of(type);
    char* o = buf;
    if (v < 0) *o++ = '-';
    ull mag = v < 0 ? (ull)0 - (ull)v : (ull)v;
    ull us = mag % 1000000, secs = mag / 1000000;
    switch (t.form) {
    case IV_SINGLE: o = put_uint(o, mag, 1); break;
    case IV_YM: o = put_sep(put_uint(o, mag / 12, 1), '-', mag % 12); break;
    case IV_DH: o = put_sep(put_uint(o, mag / 24, 1), ' ', mag % 24); break;
    case IV_DM:
        o = put_sep(put_sep(put_uint(o, mag / 1440, 1), ' ', mag / 60 % 24), ':', mag % 60);
        break;
    case IV_HM: o = put_sep(put_uint(o, mag / 60, 2), ':', mag % 60); break;
    case IV_DS:
        o = put_uint(o, secs / 86400, 1);
        o = put_sep(put_sep(put_sep(o, ' ', secs / 3600 % 24), ':', secs / 60 % 60), ':', secs % 60);
        o = put_fraction(o, us);
        break;
    case IV_HS:
        o = put_sep(put_sep(put_uint(o, secs / 3600, 2), ':', secs / 60 % 60), ':', secs % 60);
        o = put_fraction(o, us);
        break;
    case IV_MS:
        o = put_fraction(put_sep(put_uint(o, secs / 60, 2), ':', secs % 60), us);
        break;
    case IV_S: o = put_fraction(put_uint(o, secs, 1), us); break;
    }
    *o = 0;
    return (int)(o - buf);
}

int tldh2str(int v, char* buf, int) { return interval_to_text(TYPE_TL_D2H, v, buf); }
int tldm2str(int v, char* buf, int) { return interval_to_text(TYPE_TL_D2M, v, buf); }
int tlhm2str(int v, char* buf, int) { return interval_to_text(TYPE_TL_H2M, v, buf); }
int tlym2str(int v, char* buf) { return interval_to_text(TYPE_TL_Y2M, v, buf); }
int tlds2str(int64_t v, char* buf, int) { return interval_to_text(TYPE_TL_D2S, v, buf); }
int tlhs2str(int64_t v, char* buf, int) { return interval_to_text(TYPE_TL_H2S, v, buf); }
int tlms2str(int64_t v, char* buf, int) { return interval_to_text(TYPE_TL_M2S, v, buf); }
int tls2str(int64_t v, char* buf) { return interval_to_text(TYPE_TL_S, v, buf); }
