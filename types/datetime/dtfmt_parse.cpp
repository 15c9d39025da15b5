// The element tokenizer and the text reader of the format engine.
//
// Elements are recognised by a state machine over character classes, longest
// match first, so "DDDD" is "DDD" then "D" and "MONDAY" is "MON" then "DAY".
// The reader keeps all its state in locals: it never allocates and never
// raises; str2date and the type units turn a false result into error 608.
#include <cstring>

#include "runtime/config.h"
#include "runtime/error.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/timezone.h"

namespace {

// Character classes: A B D H J M P S Y C I O 2 N 4 T (either case).
struct ClassTab {
    int8_t c[128];
    constexpr ClassTab() : c{} {
        for (int i = 0; i < 128; i++) c[i] = -1;
        const char* letters = "ABDHJMPSYCIO2N4T";
        for (int k = 0; letters[k]; k++) {
            char ch = letters[k];
            c[(int)ch] = (int8_t)k;
            if (ch >= 'A' && ch <= 'Z') c[ch + 32] = (int8_t)k;
        }
    }
};
constexpr ClassTab ch2jmpno;

enum { CA, CB, CD, CH, CJ, CM, CP, CS, CY, CC, CI, CO, C2, CN, C4, CT };

struct State {
    int32_t code;
    int8_t next[16];
};

// One row per prefix of an element name; 0 = no transition.
constexpr State states[38] = {
    /* 0  start */ {-1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0}},
    /* 1  A     */ {-1, {0, 0, 10, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 2  B     */ {-1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0}},
    /* 3  D     */ {5, {13, 0, 14, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0}},
    /* 4  H     */ {-1, {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 5  J     */ {11, {}},
    /* 6  M     */ {-1, {0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 17, 19, 0, 0, 0, 0}},
    /* 7  P     */ {-1, {0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 8  S     */ {-1, {0, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 9  Y     */ {-1, {0, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0, 0, 0, 0, 0}},
    /* 10 AD    */ {1, {}},
    /* 11 AM    */ {2, {}},
    /* 12 BC    */ {3, {}},
    /* 13 DA    */ {-1, {0, 0, 0, 0, 0, 0, 0, 0, 23, 0, 0, 0, 0, 0, 0, 0}},
    /* 14 DD    */ {6, {0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 15 DY    */ {8, {}},
    /* 16 HH    */ {9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 0, 0, 0}},
    /* 17 MI    */ {12, {}},
    /* 18 MM    */ {13, {}},
    /* 19 MO    */ {-1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0}},
    /* 20 PM    */ {16, {}},
    /* 21 SS    */ {17, {0, 0, 0, 0, 0, 0, 0, 27, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 22 YY    */ {24, {0, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0}},
    /* 23 DAY   */ {4, {}},
    /* 24 DDD   */ {7, {}},
    /* 25 HH2   */ {-1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 29, 0}},
    /* 26 MON   */ {14, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30}},
    /* 27 SSS   */ {18, {0, 0, 0, 0, 0, 0, 0, 31, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 28 YYY   */ {25, {0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0}},
    /* 29 HH24  */ {10, {}},
    /* 30 MONT  */ {-1, {0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 31 SSSS  */ {19, {0, 0, 0, 0, 0, 0, 0, 34, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 32 YYYY  */ {26, {}},
    /* 33 MONTH */ {15, {}},
    /* 34 S5    */ {20, {0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 35 S6    */ {21, {0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 36 S7    */ {22, {0, 0, 0, 0, 0, 0, 0, 37, 0, 0, 0, 0, 0, 0, 0, 0}},
    /* 37 S8    */ {23, {}},
};

inline bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline int char_class(unsigned char c) { return c < 128 ? ch2jmpno.c[c] : -1; }

// Whether s is exactly "BC" or "AD" in any case; sets *bc for "BC".
bool is_era(const char* s, bool* bc) {
    char a = s[0] & ~0x20, b = s[0] ? (char)(s[1] & ~0x20) : 0;
    if (!s[0] || !s[1] || s[2]) return false;
    if (a == 'B' && b == 'C') { *bc = true; return true; }
    if (a == 'A' && b == 'D') { *bc = false; return true; }
    return false;
}

// Reads up to max digits; returns how many were read.
int read_num(const char*& p, int max, int32_t* val) {
    int n = 0;
    int32_t v = 0;
    while (n < max && dt_is_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        n++;
    }
    if (n) *val = v;
    return n;
}

struct Parsed {
    int32_t year, month, day, hour, minute, second, usecs;
    int32_t zone;
    bool has_zone;
};

enum PassResult { PASS_OK, PASS_FAIL, PASS_RETRY };

// One pass over the text; PASS_RETRY asks for the four-digit "YY" pass.
PassResult parse_pass(const char* text, const char* format, int frac, bool mysql, bool full_yy,
                      Parsed* r) {
    const char* p = text;
    while (*p == ' ') p++;
    *r = Parsed{0, 1, 1, 0, 0, 0, 0, 0, false};
    bool two_digit_year = false;

    bool zskip = false;
    if (mysql) {
        int L = 0;
        while (dt_is_digit(p[L])) L++;
        char c = p[L];
        if (L == 0) zskip = true;
        else if (c == '.') zskip = L != 4 && L != 8 && L <= 13;
        else if (c != 0) zskip = L != 8 && L <= 13;
    }
    auto skip = [&]() {
        while (dt_is_blank(*p) || (zskip && *p == '0')) p++;
    };

    const char* f = format;
    char lit[32];
    bool era_done = false;
    while (*p) {
        int code = next_tfmt(f, lit);
        if (code == TF_END) break;
        switch (code) {
        case TF_YYYY:
            skip();
            read_num(p, 4, &r->year);
            break;
        case TF_YYY: {
            skip();
            int32_t v = 0;
            read_num(p, 3, &v);
            r->year = v + dt_local_year() / 100 * 100;
            break;
        }
        case TF_YY: {
            skip();
            int32_t v = 0;
            if (full_yy) {
                read_num(p, 4, &v);
                r->year = v;
            } else {
                read_num(p, 2, &v);
                r->year = v + dt_local_year() / 1000 * 1000;
                two_digit_year = true;
            }
            break;
        }
        case TF_MM:
            skip();
            if (!read_num(p, 2, &r->month)) r->month = 0;
            break;
        case TF_DD:
            skip();
            if (!read_num(p, 2, &r->day)) r->day = 0;
            break;
        case TF_DDD: {
            skip();
            int32_t v = 0;
            read_num(p, 3, &v);
            const int32_t* cum = mtod[is_leap_year(r->year) ? 1 : 0];
            int m = 1;
            while (m <= 12 && cum[m] < v) m++;
            if (m <= 12) {
                r->month = m;
                r->day = v - cum[m - 1];
            } else {
                r->day = v;  // beyond the year: validation refuses it
            }
            break;
        }
        case TF_HH:
        case TF_HH24: {
            while (dt_is_blank(*p)) p++;
            if (!*p) {
                if (!mysql) return PASS_FAIL;
                break;
            }
            bool bc;
            if (is_era(p, &bc)) {
                if (bc) r->year = 1 - r->year;
                p += 2;
                era_done = true;
                break;
            }
            if (mysql) {
                while (*p && !dt_is_digit(*p)) p++;
                if (zskip)
                    while (*p == '0') p++;
            } else if (!dt_is_digit(*p)) {
                return PASS_FAIL;
            }
            read_num(p, 2, &r->hour);
            break;
        }
        case TF_MI:
            skip();
            read_num(p, 2, &r->minute);
            break;
        case TF_SS: case 18: case 19: case 20: case 21: case 22: case TF_SSSSSSSS:
            skip();
            read_num(p, 2, &r->second);
            if (*p == '.') {
                p++;
                r->usecs = dt_read_fraction(p, frac);
            }
            break;
        case TF_LITERAL:
            for (const char* l = lit; *l && *p; l++) {
                if (*p == *l) {
                    p++;
                    continue;
                }
                if (!mysql) return PASS_FAIL;
                while (*p && (!is_alnum((unsigned char)*p) || *p == 'T')) p++;
            }
            break;
        default:  // names and era marks: nothing is read
            break;
        }
        if (era_done) break;
    }

    if (!era_done) {
        while (dt_is_blank(*p)) p++;
        if (*p == '+' || *p == '-') {
            bool neg = *p++ == '-';
            while (*p == '0') p++;
            int32_t h = 0, m = 0;
            read_num(p, 2, &h);
            while (*p == ' ') p++;
            if (*p == ':') {
                p++;
                while (*p == '0') p++;
                read_num(p, 2, &m);
            }
            r->zone = (neg ? -1 : 1) * (h * 60 + m);
            r->has_zone = true;
        }
        while (dt_is_blank(*p)) p++;
        bool bc = false;
        if (*p) {
            if (!is_era(p, &bc)) return two_digit_year ? PASS_RETRY : PASS_FAIL;
            if (bc) r->year = 1 - r->year;
        }
    }

    if (r->zone < TIMEZ_MIN_MINUTES || r->zone > TIMEZ_MAX_MINUTES) return PASS_FAIL;
    if (r->year == 0 || r->day < 1 || r->month < 1 || r->month > 12) return PASS_FAIL;
    if (r->hour > 23 || r->minute > 59 || r->second > 59) return PASS_FAIL;
    int32_t mlen = month_len(r->year, r->month);
    if (r->day > mlen) return PASS_FAIL;
    return PASS_OK;
}

}  // namespace

int next_tfmt(const char*& pos, char* buf) {
    const char* s = pos;
    unsigned char c = (unsigned char)*s;
    if (!c) return TF_END;
    if (is_alnum(c)) {
        int state = 0, code = 0;
        const char* end = nullptr;
        while (*s) {
            int cls = char_class((unsigned char)*s);
            if (cls < 0) break;
            int nx = states[state].next[cls];
            if (!nx) break;
            state = nx;
            s++;
            if (states[state].code > 0) {
                code = states[state].code;
                end = s;
            }
        }
        if (!code) return TF_END;
        pos = end;
        return code;
    }
    int n = 0;
    while (s[n] && !is_alnum((unsigned char)s[n])) n++;
    if (n >= 32) return TF_END;
    memcpy(buf, s, n);
    buf[n] = 0;
    pos = s + n;
    return TF_LITERAL;
}

bool str2tm(const char* text, const char* format, int frac_digits, tagDateTime* out) {
    if (!text) return false;
    if (!format || !*format) format = dt_def_format();
    if (frac_digits < 0 || frac_digits > 6) frac_digits = 6;
    bool mysql = dt_compat_mode() == DT_COMPAT_MYSQL;
    Parsed r;
    PassResult res = parse_pass(text, format, frac_digits, mysql, false, &r);
    if (res == PASS_RETRY) res = parse_pass(text, format, frac_digits, mysql, true, &r);
    if (res != PASS_OK) return false;
    out->year = r.year;
    out->month = r.month;
    out->day = r.day;
    out->secs = r.hour * 3600 + r.minute * 60 + r.second;
    out->usecs = r.usecs;
    out->zone = (int16_t)(r.has_zone ? r.zone : 0);
    out->has_zone = r.has_zone ? 1 : 0;
    return true;
}

int32_t str2date(const char* text, const char* format, int frac_digits) {
    tagDateTime tm{};
    if (!str2tm(text, format, frac_digits, &tm)) lm_raise(3, 608, text ? text : "");
    return tm2date(&tm);
}
