// Byte-at-a-time operations: the character-set operations of the binary set,
// Latin-1 and the table-driven Czech sets; the byte collations (binary,
// latin1_bin and every multi-byte _bin collation); the simple weight-table
// collations; the German Latin-1 collation with its two-letter expansions;
// and the number operations every handler table shares.
//
// The padding rule of strnncollsp (every collation except the binary set and
// the Czech ones): compare over the shorter text by weight; when equal, the
// rest of the longer text counts as equal when it holds only spaces, else the
// first other byte decides by whether it sorts below a space.

#include <cstring>

#include "charset/cs_internal.h"

// ---------------------------------------------------------------------------
// Character-set operations

size_t lm_numchars_8bit(const CharSet*, const char* b, const char* e) { return (size_t)(e - b); }

// Gives n back even when the text is shorter: asking for position 5 in a 3-byte text yields 5, so
// the caller has to check the result against the text's length.
size_t lm_charpos_8bit(const CharSet*, const char*, const char*, size_t n) { return n; }

// With one byte per character no byte can be malformed, so *error stays 0 and the answer is the
// smaller of the byte count and nchars.
size_t lm_well_formed_len_8bit(const CharSet*, const char* b, const char* e, size_t nchars,
                               int* error) {
    *error = 0;
    size_t len = (size_t)(e - b);
    return len < nchars ? len : nchars;
}

// A text made only of spaces comes out as length 0. Tabs and other white space are kept.
size_t lm_lengthsp_8bit(const CharSet*, const char* p, size_t len) {
    while (len && p[len - 1] == ' ') len--;
    return len;
}

// Trailing spaces are data in the binary set, which matches lm_strnncollsp_binary, where they
// count in comparisons.
size_t lm_lengthsp_binary(const CharSet*, const char*, size_t len) { return len; }

size_t lm_numcells_8bit(const CharSet*, const char* b, const char* e) { return (size_t)(e - b); }

int lm_mb_wc_latin1(const CharSet* cs, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    uint16_t v = cs->to_unicode[*s];
    // A 0 in to_unicode marks a byte without a code point. Byte 0 is the exception, since it
    // really is U+0000, hence the second test.
    if (v || !*s) {
        *wc = v;
        return 1;
    }
    return CS_NOMAP_1;
}

int lm_mb_wc_8bit(const CharSet* cs, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    return lm_mb_wc_latin1(cs, wc, s, e);
}

int lm_mb_wc_bin(const CharSet*, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    *wc = *s;
    return 1;
}

int lm_wc_mb_latin1(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    // Keeps wc >> 8 within 0..255, the range in which the plane table below is indexed.
    if (wc > 0xFFFF) return CS_ILUNI;
    // Two-step lookup: the high byte of the code point picks a plane, the low byte the entry in
    // it. U+00E9 reads entry 0xE9 of plane 0. A null plane means that none of its 256 code points
    // has a byte.
    const uint8_t* plane = lm_latin1_from_uni[wc >> 8];
    uint8_t b = plane ? plane[wc & 0xFF] : 0;
    if (b || !wc) {
        *s = b;
        return 1;
    }
    return CS_ILUNI;
}

int lm_wc_mb_8bit(const CharSet* cs, uint32_t wc, uint8_t* s, uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    // The list ends at the entry whose tab is null, which lm_cset_init_8bit appends. A null
    // from_unicode skips the loop and reports CS_ILUNI.
    for (const UniIdx* idx = cs->from_unicode; idx && idx->tab; idx++) {
        if (idx->from <= wc && wc <= idx->to) {
            uint8_t b = idx->tab[wc - idx->from];
            if (b || !wc) {
                *s = b;
                return 1;
            }
            // The ranges built by lm_cset_init_8bit lie in different planes and cannot overlap, so
            // once a range holds wc, no later one can supply a byte.
            return CS_ILUNI;
        }
    }
    return CS_ILUNI;
}

int lm_wc_mb_bin(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    if (wc < 256) {
        *s = (uint8_t)wc;
        return 1;
    }
    return CS_ILUNI;
}

// Works in place and stops on the mapped byte, not the source byte. The table must therefore map 0
// to 0 and nothing else to 0, or the loop would run past the end or stop early.
size_t lm_caseup_str_8bit(const CharSet* cs, char* str) {
    char* p = str;
    while ((*p = (char)cs->to_upper[(uint8_t)*p])) p++;
    return (size_t)(p - str);
}

size_t lm_casedn_str_8bit(const CharSet* cs, char* str) {
    char* p = str;
    while ((*p = (char)cs->to_lower[(uint8_t)*p])) p++;
    return (size_t)(p - str);
}

size_t lm_case_str_bin(const CharSet*, char* str) { return strlen(str); }

// Changes src itself and ignores the destination arguments. Each byte maps to one byte, so the
// length cannot change. Zero bytes are converted like others, unlike in lm_caseup_str_8bit.
size_t lm_caseup_8bit(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
    for (size_t i = 0; i < srclen; i++) src[i] = (char)cs->to_upper[(uint8_t)src[i]];
    return srclen;
}

size_t lm_casedn_8bit(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
    for (size_t i = 0; i < srclen; i++) src[i] = (char)cs->to_lower[(uint8_t)src[i]];
    return srclen;
}

size_t lm_case_bin(const CharSet*, char*, size_t srclen, char*, size_t) { return srclen; }

size_t lm_snprintf_8bit(const CharSet*, char* to, size_t n, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t r = lm_vsnprintf(to, n, fmt, ap);
    va_end(ap);
    return r;
}

namespace {

// Decimal text of val, '-' first when radix < 0 and val < 0, the digits cut
// to what n leaves.
size_t dec_to_str(char* to, size_t n, int radix, int64_t val) {
    size_t w = 0;
    // When radix is not negative, a negative val is printed as its unsigned bit pattern: -1
    // becomes 18446744073709551615.
    uint64_t mag = (uint64_t)val;
    if (radix < 0 && val < 0) {
        if (!n) return 0;
        to[w++] = '-';
        n--;
        // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude
        // 9223372036854775808 does not fit in int64_t.
        mag = (uint64_t)0 - mag;
    }
    // The largest uint64_t has 20 decimal digits, so 24 bytes hold any value. The digits are
    // produced last to first, hence the filling from the end.
    char buf[24];
    char* p = buf + sizeof buf;
    // The body runs at least once, so that 0 yields the digit '0' and not an empty text.
    do {
        *--p = (char)('0' + mag % 10);
        mag /= 10;
    } while (mag);
    size_t nd = (size_t)(buf + sizeof buf - p);
    // The leading digits are the ones kept: 12345 with n = 3 gives "123", and -12345 gives "-12",
    // the sign having used one place. No terminating zero is written.
    if (nd > n) nd = n;
    memcpy(to + w, p, nd);
    return w + nd;
}

}  // namespace

size_t lm_long10_to_str_8bit(const CharSet*, char* to, size_t n, int radix, int64_t val) {
    return dec_to_str(to, n, radix, val);
}

size_t lm_longlong10_to_str_8bit(const CharSet*, char* to, size_t n, int radix, int64_t val) {
    if (val == 0) {
        if (!n) return 0;
        *to = '0';
        return 1;
    }
    return dec_to_str(to, n, radix, val);
}

void lm_fill_8bit(const CharSet*, char* to, size_t len, int fill) { memset(to, fill, len); }

namespace {

// Letters serve as digits in either case. The 99 for other bytes exceeds every base up to 36, so
// the caller's single test d >= base stops on foreign bytes and on digits too large for the base
// alike.
inline int digit_of(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

// Common part of the four integer parsers: white space, sign, digits of base
// accumulated up to max. False (*err = 33, *end = s) when there is no number.
bool strn_parse(const CharSet* cs, const char* s, size_t len, int base, char** end, int* err,
                uint64_t max, uint64_t* val, bool* neg, bool* ovf) {
    const char* e = s + len;
    // The ctype table has one entry ahead of the entry for byte 0, which is why the white-space
    // loop reads it at the byte value plus 1.
    const char* p = s;
    *err = 0;
    *neg = false;
    *ovf = false;
    *val = 0;
    while (p < e && (cs->ctype[(uint8_t)*p + 1] & CT_SPACE)) p++;
    if (p < e && (*p == '-' || *p == '+')) {
        *neg = *p == '-';
        p++;
    }
    bool any = false;
    // Any other base reads no digits and ends as "no number". The check also keeps the divisions
    // below from dividing by zero.
    if (base >= 2 && base <= 36) {
        // Overflow is tested before multiplying, because v itself could wrap. With max 4294967295
        // and base 10, cutoff is 429496729 and cutlim 5: after 429496729 a final digit 5 is
        // accepted, a 6 sets *ovf.
        uint64_t cutoff = max / (uint64_t)base, cutlim = max % (uint64_t)base;
        uint64_t v = 0;
        for (; p < e; p++) {
            int d = digit_of((uint8_t)*p);
            if (d >= base) break;
            any = true;
            // After an overflow the remaining digits are still consumed, so that *end points
            // behind the whole number and not into its middle.
            if (*ovf) continue;
            if (v > cutoff || (v == cutoff && (uint64_t)d > cutlim)) {
                *ovf = true;
                continue;
            }
            v = v * (uint64_t)base + (uint64_t)d;
        }
        *val = v;
    }
    // White space or a sign without a digit is not a number: for " -x" *end goes back to the very
    // start, before the space.
    if (!any) {
        *err = 33;
        *end = (char*)s;
        return false;
    }
    *end = (char*)p;
    return true;
}

}  // namespace

int64_t lm_strntol_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                        int* err) {
    uint64_t v;
    bool neg, ovf;
    if (!strn_parse(cs, s, len, base, end, err, UINT32_MAX, &v, &neg, &ovf)) return 0;
    if (neg) {
        // The negative side reaches one further than the positive: "-2147483648" is accepted,
        // while "2147483648" is clamped to INT32_MAX with *err = 34.
        if (ovf || v > 2147483648ULL) {
            *err = 34;
            return INT32_MIN;
        }
        // v is at most 2147483648 here, so the negation cannot overflow in 64 bits.
        return -(int64_t)v;
    }
    if (ovf || v > 2147483647ULL) {
        *err = 34;
        return INT32_MAX;
    }
    return (int64_t)v;
}

uint64_t lm_strntoul_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                          int* err) {
    uint64_t v;
    bool neg, ovf;
    if (!strn_parse(cs, s, len, base, end, err, UINT32_MAX, &v, &neg, &ovf)) return 0;
    if (ovf) {
        *err = 34;
        return UINT32_MAX;
    }
    // A minus sign is accepted and wraps in 64 bits: "-1" gives 18446744073709551615, not a value
    // cut to 32 bits. Only a magnitude above UINT32_MAX counts as out of range.
    return neg ? (uint64_t)0 - v : v;
}

int64_t lm_strntoll_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                         int* err) {
    uint64_t v;
    bool neg, ovf;
    if (!strn_parse(cs, s, len, base, end, err, UINT64_MAX, &v, &neg, &ovf)) return 0;
    if (neg) {
        if (ovf || v > 9223372036854775808ULL) {
            *err = 34;
            return INT64_MIN;
        }
        // Negated as unsigned because v may be 9223372036854775808, which has no positive int64_t
        // form; the result converts to INT64_MIN.
        return (int64_t)((uint64_t)0 - v);
    }
    if (ovf || v > (uint64_t)INT64_MAX) {
        *err = 34;
        return INT64_MAX;
    }
    return (int64_t)v;
}

uint64_t lm_strntoull_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                           int* err) {
    uint64_t v;
    bool neg, ovf;
    if (!strn_parse(cs, s, len, base, end, err, UINT64_MAX, &v, &neg, &ovf)) return 0;
    if (ovf) {
        *err = 34;
        return UINT64_MAX;
    }
    // "-1" gives UINT64_MAX with *err still 0, whereas a magnitude that overflows gives the same
    // value with *err = 34.
    return neg ? (uint64_t)0 - v : v;
}

double lm_strntod_8bit(const CharSet*, const char* s, size_t len, char** end, int* err) {
    // 2147483647 stands for "no limit".
    char* e = (char*)s + (len == 2147483647 ? 65535 : len);
    // e carries the end of the text into lm_strtod, and what it holds afterwards is handed back as
    // *end.
    double d = lm_strtod(s, &e, err);
    *end = e;
    return d;
}

int64_t lm_strtoll10_8bit(const CharSet*, const char* s, char** end, int* err) {
    return lm_strtoll10(s, end, err);
}

// Returns how many leading bytes belong to the requested kind. Kind 1 is a decimal point and the
// zeros behind it, so ".005" gives 3 and "5" gives 0; kind 2 is a run of white space. Any other
// kind gives 0.
size_t lm_scan_8bit(const CharSet* cs, const char* b, const char* e, int kind) {
    if (b >= e) return 0;
    const char* p = b;
    if (kind == 1) {
        if (*p != '.') return 0;
        for (p++; p < e && *p == '0'; p++) {
        }
        return (size_t)(p - b);
    }
    if (kind == 2) {
        while (p < e && (cs->ctype[(uint8_t)*p + 1] & CT_SPACE)) p++;
        return (size_t)(p - b);
    }
    return 0;
}

// Builds from_unicode from to_unicode: one UniIdx range per used plane of
// code points, the planes with the most characters first.
int lm_cset_init_8bit(CharSet* cs, CsAllocFn alloc) {
    struct Plane {
        int count;
        uint32_t lo, hi;
        int pos;
    } planes[256];
    // These three are set before the table check, so a set without to_unicode gets them too; it
    // then returns success with from_unicode left as it was.
    cs->caseup_factor = 1;
    cs->casedn_factor = 1;
    cs->pad_char = 0x20;
    if (!cs->to_unicode) return 0;
    memset(planes, 0, sizeof planes);
    for (int i = 0; i < 256; i++) planes[i].pos = i;
    for (int b = 0; b < 256; b++) {
        uint32_t cp = cs->to_unicode[b];
        // A 0 for any byte but 0 means "no code point" and must not widen the range of plane 0.
        if (!cp && b) continue;
        // The plane is the high byte of the code point: U+0160 and U+017E both land in plane 1,
        // with lo and hi closing in on the part really used.
        Plane& p = planes[(cp >> 8) & 0xFF];
        if (!p.count) {
            p.lo = p.hi = cp;
        } else {
            if (cp < p.lo) p.lo = cp;
            if (cp > p.hi) p.hi = cp;
        }
        p.count++;
    }
    // Order by count, largest first; equal counts by position.
    for (int i = 1; i < 256; i++) {
        // Insertion sort. lm_wc_mb_8bit walks the ranges in order, so characters of the fullest
        // plane are found first. Planes with count 0 sink to the end, which the count of used
        // planes below relies on.
        Plane x = planes[i];
        int j = i - 1;
        while (j >= 0 && (planes[j].count < x.count ||
                          (planes[j].count == x.count && x.count && x.lo < planes[j].lo))) {
            planes[j + 1] = planes[j];
            j--;
        }
        planes[j + 1] = x;
    }
    int used = 0;
    while (used < 256 && planes[used].count) used++;
    // One entry more than the used planes, for the terminator.
    UniIdx* idx = (UniIdx*)alloc(sizeof(UniIdx) * (size_t)(used + 1));
    if (!idx) return 1;
    for (int i = 0; i < used; i++) {
        // The table spans only lo to hi, not the whole plane: U+0160 to U+017E takes 31 bytes.
        size_t n = planes[i].hi - planes[i].lo + 1;
        uint8_t* tab = (uint8_t*)alloc(n);
        if (!tab) return 1;
        // Gaps inside the range stay 0, which lm_wc_mb_8bit reads as "no byte for this code
        // point".
        memset(tab, 0, n);
        // Bytes without a code point (0) must not claim U+0000's slot.
        for (int b = 1; b < 256; b++) {
            uint32_t cp = cs->to_unicode[b];
            // When two bytes share a code point the higher byte wins, because the loop runs
            // upwards and overwrites.
            if (cp && cp >= planes[i].lo && cp <= planes[i].hi) tab[cp - planes[i].lo] = (uint8_t)b;
        }
        idx[i].from = (uint16_t)planes[i].lo;
        idx[i].to = (uint16_t)planes[i].hi;
        idx[i].tab = tab;
    }
    idx[used].from = idx[used].to = 0;
    idx[used].tab = nullptr;
    // Assigned only once all tables are filled, so a failed allocation leaves the old from_unicode
    // in place.
    cs->from_unicode = idx;
    return 0;
}

// ---------------------------------------------------------------------------
// Collations

int pad_compare(const uint8_t* p, const uint8_t* e, bool rest_of_b) {
    for (; p < e; p++) {
        // Raw bytes are compared with the space here, not weights, whichever collation calls.
        if (*p != ' ') {
            int r = *p < ' ' ? -1 : 1;
            // r says how the longer text compares with the shorter, so it is turned round when the
            // rest belongs to b. For "a" against "a" plus a tab, r is -1 and the result 1: a sorts
            // higher.
            return rest_of_b ? -r : r;
        }
    }
    return 0;
}

namespace {

inline int len_cmp(size_t alen, size_t blen, bool prefix) {
    // In prefix mode a is cut to b's length, so "abc" against "ab" is equal. The reverse is not:
    // "a" against "ab" still gives -1.
    if (prefix && alen >= blen) alen = blen;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// The first differing byte decides, taken as unsigned by memcmp; only when the common part is
// equal do the lengths matter.
inline int bytes_coll(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen, bool prefix) {
    size_t n = alen < blen ? alen : blen;
    int r = memcmp(a, b, n);
    return r ? r : len_cmp(alen, blen, prefix);
}

inline int bytes_collsp(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen) {
    size_t n = alen < blen ? alen : blen;
    int r = memcmp(a, b, n);
    if (r) return r;
    if (alen == blen) return 0;
    // The common part is equal, so only the tail of the longer text is looked at: "ab" equals "ab
    // ", and "ab" sorts below "ab x".
    return alen > blen ? pad_compare(a + n, a + alen, false) : pad_compare(b + n, b + blen, true);
}

}  // namespace

int lm_strnncoll_binary(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                        size_t blen, bool prefix) {
    return bytes_coll(a, alen, b, blen, prefix);
}
int lm_strnncoll_8bit_bin(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                          size_t blen, bool prefix) {
    return bytes_coll(a, alen, b, blen, prefix);
}
int lm_strnncoll_mb_bin(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                        size_t blen, bool prefix) {
    return bytes_coll(a, alen, b, blen, prefix);
}

int lm_strnncollsp_binary(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                          size_t blen) {
    return bytes_coll(a, alen, b, blen, false);  // trailing spaces count
}
int lm_strnncollsp_8bit_bin(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                            size_t blen) {
    return bytes_collsp(a, alen, b, blen);
}
int lm_strnncollsp_mb_bin(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                          size_t blen) {
    return bytes_collsp(a, alen, b, blen);
}

int lm_strnncoll_simple(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                        size_t blen, bool prefix) {
    // Bytes with the same weight count as equal, so a result of 0 does not mean identical texts.
    const uint8_t* w = cs->sort_order;
    size_t n = alen < blen ? alen : blen;
    for (size_t i = 0; i < n; i++)
        if (w[a[i]] != w[b[i]]) return (int)w[a[i]] - (int)w[b[i]];
    return len_cmp(alen, blen, prefix);
}

int lm_strnncollsp_simple(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                          size_t blen) {
    const uint8_t* w = cs->sort_order;
    size_t n = alen < blen ? alen : blen;
    for (size_t i = 0; i < n; i++)
        if (w[a[i]] != w[b[i]]) return (int)w[a[i]] - (int)w[b[i]];
    if (alen == blen) return 0;
    return alen > blen ? pad_compare(a + n, a + alen, false) : pad_compare(b + n, b + blen, true);
}

namespace {

// A text read as German weights: each byte its primary weight, then its
// secondary weight when it has one.
struct DeStream {
    const uint8_t* p;
    const uint8_t* e;
    // The secondary weight still owed for the byte read last. 0 means none, so a weight of 0 in
    // lm_latin1_de_w2 stands for "no second weight".
    uint8_t pending;
    // A text whose bytes are used up is not finished while a second weight is still owed.
    bool over() const { return p == e && !pending; }
    // May be called only while over() is false, since it reads *p without checking the end.
    int next() {
        if (pending) {
            int w = pending;
            pending = 0;
            return w;
        }
        uint8_t c = *p++;
        pending = lm_latin1_de_w2[c];
        return lm_latin1_de_w1[c];
    }
};

}  // namespace

int lm_strnncoll_latin1_de(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                           size_t blen, bool prefix) {
    // Both texts advance by one weight per turn, not one byte. A byte with two weights can
    // therefore match two bytes of the other text that carry those weights singly.
    DeStream sa{a, a + alen, 0}, sb{b, b + blen, 0};
    for (;;) {
        if (sa.over()) return sb.over() ? 0 : -1;
        // In prefix mode a may go on after b has ended, even in the middle of an expanded byte. An
        // a that ends first is smaller in either mode.
        if (sb.over()) return prefix ? 0 : 1;
        int wa = sa.next(), wb = sb.next();
        if (wa != wb) return wa - wb;
    }
}

int lm_strnncollsp_latin1_de(const CharSet*, const uint8_t* a, size_t alen, const uint8_t* b,
                             size_t blen) {
    DeStream sa{a, a + alen, 0}, sb{b, b + blen, 0};
    for (;;) {
        if (sa.over() && sb.over()) return 0;
        // An owed second weight cannot be padding, so a is greater at once. Otherwise the unread
        // bytes go through the space rule.
        if (sb.over()) return sa.pending ? 1 : pad_compare(sa.p, sa.e, false);
        if (sa.over()) return sb.pending ? -1 : pad_compare(sb.p, sb.e, true);
        int wa = sa.next(), wb = sb.next();
        if (wa != wb) return wa - wb;
    }
}

size_t lm_strnxfrm_bin(const CharSet*, uint8_t* dst, size_t dstlen, const uint8_t* src,
                       size_t srclen) {
    size_t n = srclen < dstlen ? srclen : dstlen;
    // Skips the copy when the key is built in place, as memcpy does not allow overlapping buffers.
    if (dst != src) memcpy(dst, src, n);
    // The binary key is filled with zeros, unlike the other keys here, which are filled with
    // spaces. The whole of dst is written, and dstlen returned, even for an empty src.
    memset(dst + n, 0, dstlen - n);
    return dstlen;
}

size_t lm_strnxfrm_8bit_bin(const CharSet*, uint8_t* dst, size_t dstlen, const uint8_t* src,
                            size_t srclen) {
    size_t n = srclen < dstlen ? srclen : dstlen;
    if (dst != src) memcpy(dst, src, n);
    // Filling with spaces gives texts that differ only in trailing spaces the same key: with
    // dstlen 4, "a" and "a " both become "a" and three spaces.
    memset(dst + n, ' ', dstlen - n);
    return dstlen;
}

size_t lm_strnxfrm_mb_bin(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                          size_t srclen) {
    return lm_strnxfrm_8bit_bin(cs, dst, dstlen, src, srclen);
}

size_t lm_strnxfrm_simple(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                          size_t srclen) {
    size_t n = srclen < dstlen ? srclen : dstlen;
    // Each byte is read before its own place is written, so dst may be the same buffer as src.
    for (size_t i = 0; i < n; i++) dst[i] = cs->sort_order[src[i]];
    memset(dst + n, ' ', dstlen - n);
    return dstlen;
}

size_t lm_strnxfrm_latin1_de(const CharSet*, uint8_t* dst, size_t dstlen, const uint8_t* src,
                             size_t srclen) {
    size_t k = 0;
    for (size_t i = 0; i < srclen && k < dstlen; i++) {
        dst[k++] = lm_latin1_de_w1[src[i]];
        uint8_t w2 = lm_latin1_de_w2[src[i]];
        // The key can grow faster than src is read, so dst must not be src here. When only one
        // place is left, the second weight is dropped.
        if (w2 && k < dstlen) dst[k++] = w2;
    }
    memset(dst + k, ' ', dstlen - k);
    return dstlen;
}

size_t lm_strnxfrmlen_simple(const CharSet* cs, size_t len) {
    // A factor of 0 counts as 1, so the length needed never collapses to 0 for a text that is not
    // empty.
    return len * (cs->xfrm_factor ? cs->xfrm_factor : 1);
}

void lm_hash_sort_bin(const CharSet*, const uint8_t* key, size_t len, uint64_t* nr1,
                      uint64_t* nr2) {
    // The running state comes in through nr1 and nr2 and goes back out, so a hash over several
    // keys is built by calling once per key.
    uint64_t a = *nr1, b = *nr2;
    for (size_t i = 0; i < len; i++) hash_fold(a, b, key[i]);
    *nr1 = a;
    *nr2 = b;
}

void lm_hash_sort_mb_bin(const CharSet* cs, const uint8_t* key, size_t len, uint64_t* nr1,
                         uint64_t* nr2) {
    lm_hash_sort_bin(cs, key, len, nr1, nr2);
}

void lm_hash_sort_simple(const CharSet* cs, const uint8_t* key, size_t len, uint64_t* nr1,
                         uint64_t* nr2) {
    while (len && key[len - 1] == ' ') len--;
    // Trailing spaces are gone by now, so "a" and "a  " hash alike, as lm_strnncollsp_simple calls
    // them equal. Hashing weights does the same for bytes that share one.
    uint64_t a = *nr1, b = *nr2;
    for (size_t i = 0; i < len; i++) hash_fold(a, b, cs->sort_order[key[i]]);
    *nr1 = a;
    *nr2 = b;
}

void lm_hash_sort_latin1_de(const CharSet*, const uint8_t* key, size_t len, uint64_t* nr1,
                            uint64_t* nr2) {
    while (len && key[len - 1] == ' ') len--;
    uint64_t a = *nr1, b = *nr2;
    for (size_t i = 0; i < len; i++) {
        hash_fold(a, b, lm_latin1_de_w1[key[i]]);
        // The two weights are folded separately and in the order DeStream yields them, so an
        // expanded byte hashes like two bytes carrying those weights.
        if (lm_latin1_de_w2[key[i]]) hash_fold(a, b, lm_latin1_de_w2[key[i]]);
    }
    *nr1 = a;
    *nr2 = b;
}

int lm_strcasecmp_8bit(const CharSet* cs, const char* s, const char* t) {
    const uint8_t* up = cs->to_upper;
    for (;; s++, t++) {
        int a = up[(uint8_t)*s], b = up[(uint8_t)*t];
        // The difference is tested before the end, so once this passes, a zero in s means that t
        // ended too, provided the table maps only 0 to 0. Both strings must be zero-terminated.
        if (a != b) return a - b;
        if (!*s) return 0;
    }
}

int lm_strcasecmp_bin(const CharSet*, const char* s, const char* t) { return strcmp(s, t); }

int lm_strcasecmp_mb_bin(const CharSet*, const char* s, const char* t) { return strcmp(s, t); }

namespace {

uint32_t instr_found(size_t p, size_t slen, CharMatch* match, uint32_t nmatch) {
    // The first entry describes the text before the hit, the second the hit itself: a hit at 2 of
    // length 3 gives {0, 2, 2} and {2, 5, 3}. The return is 2 even when match has room for fewer
    // entries.
    if (nmatch >= 1) match[0] = {0, (uint32_t)p, (uint32_t)p};
    if (nmatch >= 2) match[1] = {(uint32_t)p, (uint32_t)(p + slen), (uint32_t)slen};
    return 2;
}

}  // namespace

uint32_t lm_instr_bin(const CharSet*, const char* b, size_t blen, const char* s, size_t slen,
                      CharMatch* match, uint32_t nmatch) {
    if (blen < slen) return 0;
    // An empty search text is found at position 0, even in an empty text. It returns 1, since only
    // the first entry is filled, so callers can tell it from a real hit.
    if (!slen) {
        if (nmatch) match[0] = {0, 0, 0};
        return 1;
    }
    // The length check above ensures at least one position is tried, and the leftmost hit wins.
    for (size_t p = 0; p + slen <= blen; p++)
        if (!memcmp(b + p, s, slen)) return instr_found(p, slen, match, nmatch);
    return 0;
}

uint32_t lm_instr_simple(const CharSet* cs, const char* b, size_t blen, const char* s, size_t slen,
                         CharMatch* match, uint32_t nmatch) {
    if (blen < slen) return 0;
    if (!slen) {
        if (nmatch) match[0] = {0, 0, 0};
        return 1;
    }
    const uint8_t* w = cs->sort_order;
    for (size_t p = 0; p + slen <= blen; p++) {
        // Compares by weight, so the hit may differ from s in its bytes, but it has the same
        // length because each byte has exactly one weight.
        size_t i = 0;
        while (i < slen && w[(uint8_t)b[p + i]] == w[(uint8_t)s[i]]) i++;
        if (i == slen) return instr_found(p, slen, match, nmatch);
    }
    return 0;
}

int lm_propagate_simple(const CharSet*, const uint8_t*, size_t) { return 1; }
int lm_propagate_complex(const CharSet*, const uint8_t*, size_t) { return 0; }

int lm_coll_init_simple(CharSet* cs) {
    if (!cs->sort_order) return 0;
    // Starts from the value already set, cut to a byte to stay inside the table. The strict
    // comparison below keeps it when it already has the highest weight; otherwise the lowest byte
    // with that weight is taken.
    uint32_t best = cs->max_sort_char & 0xFF;
    for (int b = 0; b < 256; b++)
        if (cs->sort_order[b] > cs->sort_order[best]) best = (uint32_t)b;
    cs->max_sort_char = (uint16_t)best;
    return 0;
}

int lm_coll_init_8bit_bin(CharSet* cs) {
    // Bytes are compared by their own value in this collation, so 255 is the highest without any
    // search.
    cs->max_sort_char = 255;
    return 0;
}
