// UTF-8: the decoder and encoder with their exact acceptance rules, the case
// operations, the utf8_general_ci collation (comparison, sort keys, hashing),
// and the multi-byte operations written once for every multi-byte set (they
// reach a set's own rules only through its ismbchar or mb_wc).
//
// Weights and case maps come from the descriptor's unicase plane table. Code
// points above U+FFFF have no entry: their case maps are the identity. A sort
// key holds 16 bits per character, so they all weigh 0xFFFF (after every
// character of the basic plane) in comparisons, keys and hashes alike; the
// binary collation tells them apart.

#include <cstring>

#include "charset/cs_internal.h"

int lm_utf8_uni(const CharSet*, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    uint8_t b0 = s[0];
    if (b0 < 0x80) {
        *wc = b0;
        return 1;
    }
    int n;
    uint32_t v;
    uint8_t min1 = 0x80;  // smallest second byte that is not overlong
    if (b0 < 0xC2) return CS_ILSEQ;
    if (b0 < 0xE0) {
        n = 2;
        v = b0 & 0x1F;
    } else if (b0 < 0xF0) {
        n = 3;
        v = b0 & 0x0F;
        if (b0 == 0xE0) min1 = 0xA0;
    } else if (b0 < 0xF8) {
        n = 4;
        v = b0 & 0x07;
        if (b0 == 0xF0) min1 = 0x90;
    } else if (b0 < 0xFC) {
        n = 5;
        v = b0 & 0x03;
        if (b0 == 0xF8) min1 = 0x88;
    } else if (b0 < 0xFE) {
        n = 6;
        v = b0 & 0x01;
        if (b0 == 0xFC) min1 = 0x84;
    } else {
        return CS_ILSEQ;
    }
    if (e - s < n) return -100 - n;
    if (s[1] < min1) return CS_ILSEQ;
    for (int i = 1; i < n; i++) {
        if ((s[i] ^ 0x80) >= 0x40) return CS_ILSEQ;
        v = (v << 6) | (s[i] & 0x3F);
    }
    *wc = v;
    return n;
}

int lm_uni_utf8(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    int n;
    uint8_t lead;
    if (wc < 0x80) {
        *s = (uint8_t)wc;
        return 1;
    } else if (wc < 0x800) {
        n = 2;
        lead = 0xC0;
    } else if (wc < 0x10000) {
        n = 3;
        lead = 0xE0;
    } else if (wc < 0x200000) {
        n = 4;
        lead = 0xF0;
    } else if (wc < 0x4000000) {
        n = 5;
        lead = 0xF8;
    } else if (wc <= 0x7FFFFFFF) {
        n = 6;
        lead = 0xFC;
    } else {
        return CS_ILUNI;
    }
    if (e - s < n) return -100 - n;
    for (int i = n - 1; i > 0; i--) {
        s[i] = (uint8_t)(0x80 | (wc & 0x3F));
        wc >>= 6;
    }
    s[0] = (uint8_t)(lead | wc);
    return n;
}

uint32_t lm_ismbchar_utf8(const CharSet* cs, const char* p, const char* e) {
    uint32_t wc;
    int r = lm_utf8_uni(cs, &wc, (const uint8_t*)p, (const uint8_t*)e);
    return r >= 2 ? (uint32_t)r : 0;
}

// ---------------------------------------------------------------------------
// Case conversion. A byte that does not decode is copied unchanged and the
// conversion goes on after it, so that invalid bytes never cut the text short.

namespace {

size_t case_utf8(const CharSet* cs, const char* src, size_t srclen, char* dst, size_t dstlen,
                 bool up) {
    const uint8_t* s = (const uint8_t*)src;
    const uint8_t* se = s + srclen;
    uint8_t* d = (uint8_t*)dst;
    uint8_t* de = d + dstlen;
    while (s < se) {
        uint32_t wc;
        int r = lm_utf8_uni(cs, &wc, s, se);
        if (r <= 0) {
            if (d >= de) break;
            *d++ = *s++;
            continue;
        }
        wc = up ? uni_toupper(cs->unicase, wc) : uni_tolower(cs->unicase, wc);
        int w = lm_uni_utf8(cs, wc, d, de);
        if (w <= 0) break;
        s += r;
        d += w;
    }
    return (size_t)(d - (uint8_t*)dst);
}

}  // namespace

size_t lm_caseup_utf8(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen) {
    return case_utf8(cs, src, srclen, dst, dstlen, true);
}

size_t lm_casedn_utf8(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen) {
    return case_utf8(cs, src, srclen, dst, dstlen, false);
}

size_t lm_caseup_str_utf8(const CharSet* cs, char* str) {
    size_t len = strlen(str);
    size_t n = case_utf8(cs, str, len, str, len, true);
    str[n] = 0;
    return n;
}

size_t lm_casedn_str_utf8(const CharSet* cs, char* str) {
    size_t len = strlen(str);
    size_t n = case_utf8(cs, str, len, str, len, false);
    str[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------
// utf8_general_ci

namespace {

inline int bin_rest(const uint8_t* a, const uint8_t* ae, const uint8_t* b, const uint8_t* be) {
    size_t al = (size_t)(ae - a), bl = (size_t)(be - b);
    int r = memcmp(a, b, al < bl ? al : bl);
    if (r) return r;
    return al < bl ? -1 : al > bl ? 1 : 0;
}

// A sort key holds 16 bits per character: a weight above 0xFFFF (a code
// point beyond the basic plane) weighs 0xFFFF in comparisons, keys and hashes
// alike, after every character of the basic plane.
inline uint32_t key_weight(const CharSet* cs, uint32_t wc) {
    uint32_t w = uni_weight(cs->unicase, wc);
    return w > 0xFFFF ? 0xFFFF : w;
}

enum : uint32_t { W_END = 0xFFFFFFFFu };

// Steps both texts over the bytes they share while those are ASCII: the same
// ASCII byte is the same character and weighs the same on both sides, so a
// comparison goes on from there as it would have. Eight bytes at a time
// (texts that differ only late, such as long padded values, were compared a
// character at a time).
inline void skip_same_ascii(const uint8_t*& a, const uint8_t* ae, const uint8_t*& b, const uint8_t* be) {
    size_t n = (size_t)(ae - a) < (size_t)(be - b) ? (size_t)(ae - a) : (size_t)(be - b);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y || (x & 0x8080808080808080ull)) break;
    }
    while (i < n && a[i] == b[i] && a[i] < 0x80) i++;
    a += i;
    b += i;
}

// The weight of the next character, or W_END at the end of the text or at a
// character that does not decode (a sort key stops there as well).
inline uint32_t next_weight(const CharSet* cs, const uint8_t*& p, const uint8_t* e) {
    if (p >= e) return W_END;
    if (*p < 0x80) return cs->unicase[0][*p++].sort;
    uint32_t wc;
    int r = utf8_decode_fast(cs, &wc, p, e);
    if (r <= 0) {
        p = e;
        return W_END;
    }
    p += r;
    return key_weight(cs, wc);
}

// Walks both texts while both have input. Returns true with *res set when a
// difference (or an undecodable character) decided the comparison.
inline bool utf8_walk(const CharSet* cs, const uint8_t*& a, const uint8_t* ae, const uint8_t*& b,
                      const uint8_t* be, int* res) {
    const UnicaseChar* plane0 = cs->unicase[0];
    skip_same_ascii(a, ae, b, be);
    while (a < ae && b < be) {
        uint32_t wa, wb;
        if (*a < 0x80 && *b < 0x80) {  // ASCII on both sides
            wa = plane0[*a].sort;
            wb = plane0[*b].sort;
            a++;
            b++;
        } else {
            int la = utf8_decode_fast(cs, &wa, a, ae);
            if (la > 1 && be - b >= la && !memcmp(a, b, (size_t)la)) {
                a += la;  // the same character on both sides
                b += la;
                continue;
            }
            int lb = utf8_decode_fast(cs, &wb, b, be);
            if (la <= 0 || lb <= 0) {
                *res = bin_rest(a, ae, b, be);
                return true;
            }
            a += la;
            b += lb;
            if (wa == wb) continue;  // the same character weighs the same
            wa = key_weight(cs, wa);
            wb = key_weight(cs, wb);
        }
        if (wa != wb) {
            *res = wa > wb ? 1 : -1;
            return true;
        }
    }
    return false;
}

}  // namespace

int lm_strnncoll_utf8(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                      size_t blen, bool prefix) {
    const uint8_t *ae = a + alen, *be = b + blen;
    int res;
    if (utf8_walk(cs, a, ae, b, be, &res)) return res;
    if (prefix) return b == be ? 0 : -1;
    size_t ra = (size_t)(ae - a), rb = (size_t)(be - b);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Compares the weight sequences a sort key holds: a text that ends, or
// reaches a character that does not decode, reads on as spaces (the 00 20
// fill of a key). So the comparison and a memcmp of the keys agree.
int lm_strnncollsp_utf8(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                        size_t blen) {
    const uint8_t *ae = a + alen, *be = b + blen;
    skip_same_ascii(a, ae, b, be);
    for (;;) {
        uint32_t wa = next_weight(cs, a, ae), wb = next_weight(cs, b, be);
        if (wa == wb) {
            if (wa == W_END) return 0;
            continue;
        }
        if (wa == W_END) wa = 0x20;
        if (wb == W_END) wb = 0x20;
        if (wa != wb) return wa > wb ? 1 : -1;
    }
}

size_t lm_strnxfrm_utf8(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                        size_t srclen) {
    uint8_t* d = dst;
    uint8_t* de = dst + dstlen;
    const uint8_t* se = src + srclen;
    while (de - d >= 2) {
        uint32_t w = next_weight(cs, src, se);
        if (w == W_END) break;
        *d++ = (uint8_t)(w >> 8);
        *d++ = (uint8_t)w;
    }
    while (de - d >= 2) {
        *d++ = 0x00;
        *d++ = 0x20;
    }
    if (d < de) *d = 0x00;
    return dstlen;
}

size_t lm_strnxfrmlen_utf8(const CharSet*, size_t len) { return (2 * len + 2) / 3; }

// Hashes the weights the padded comparison reads (trailing space weights
// dropped, stopping at a character that does not decode), so that texts it
// finds equal hash alike.
void lm_hash_sort_utf8(const CharSet* cs, const uint8_t* key, size_t len, uint64_t* nr1,
                       uint64_t* nr2) {
    const uint8_t* e = key + len;
    uint64_t a = *nr1, b = *nr2;
    size_t spaces = 0;
    for (uint32_t w; (w = next_weight(cs, key, e)) != W_END;) {
        if (w == 0x20) {
            spaces++;
            continue;
        }
        for (; spaces; spaces--) {
            hash_fold(a, b, 0x20);
            hash_fold(a, b, 0);
        }
        hash_fold(a, b, w & 0xFF);
        hash_fold(a, b, w >> 8);
    }
    *nr1 = a;
    *nr2 = b;
}

int lm_strcasecmp_utf8(const CharSet* cs, const char* s, const char* t) {
    const UnicaseChar* plane0 = cs->unicase[0];
    while (*s) {
        if (!*t) return (uint8_t)*s;
        uint32_t sc, tc;
        if ((uint8_t)*s < 0x80) {
            sc = plane0[(uint8_t)*s].tolower;
            s++;
        } else {
            int r = lm_utf8_uni(cs, &sc, (const uint8_t*)s, (const uint8_t*)s + 3);
            if (r <= 0) return strcmp(s, t);
            sc = uni_tolower(cs->unicase, sc);
            s += r;
        }
        if ((uint8_t)*t < 0x80) {
            tc = plane0[(uint8_t)*t].tolower;
            t++;
        } else {
            int r = lm_utf8_uni(cs, &tc, (const uint8_t*)t, (const uint8_t*)t + 3);
            if (r <= 0) return strcmp(s, t);
            tc = uni_tolower(cs->unicase, tc);
            t += r;
        }
        if (sc != tc) return (int)sc - (int)tc;
    }
    return -(int)(uint8_t)*t;
}

// ---------------------------------------------------------------------------
// Generic multi-byte operations

namespace {

inline size_t mb_step(const CharSet* cs, const char* p, const char* e) {
    if (!cs->cset->ismbchar) return 1;
    uint32_t n = cs->cset->ismbchar(cs, p, e);
    return n ? n : 1;
}

}  // namespace

size_t lm_numchars_mb(const CharSet* cs, const char* b, const char* e) {
    if (!cs->cset->ismbchar) return (size_t)(e - b);
    size_t n = 0;
    while (b < e) {
        b += mb_step(cs, b, e);
        n++;
    }
    return n;
}

size_t lm_charpos_mb(const CharSet* cs, const char* b, const char* e, size_t n) {
    const char* p = b;
    while (n && p < e) {
        p += mb_step(cs, p, e);
        n--;
    }
    return n ? (size_t)(e - b) + 2 : (size_t)(p - b);
}

size_t lm_well_formed_len_mb(const CharSet* cs, const char* b, const char* e, size_t nchars,
                             int* error) {
    const uint8_t* p = (const uint8_t*)b;
    const uint8_t* pe = (const uint8_t*)e;
    *error = 0;
    for (; nchars; nchars--) {
        uint32_t wc;
        int r = cs->cset->mb_wc(cs, &wc, p, pe);
        if (r <= 0) {
            *error = p < pe ? 1 : 0;
            break;
        }
        p += r;
    }
    return (size_t)(p - (const uint8_t*)b);
}

namespace {

// East Asian wide code points (two terminal cells).
struct WideRange {
    uint32_t lo, hi;
};
const WideRange k_wide[] = {
    {0x1100, 0x1159}, {0x115F, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x2E99}, {0x2E9B, 0x2EF3},
    {0x2F00, 0x2FD5}, {0x2FF0, 0x2FFB}, {0x3000, 0x303E}, {0x3041, 0x3096}, {0x3099, 0x30FF},
    {0x3105, 0x312C}, {0x3131, 0x318E}, {0x3190, 0x31B7}, {0x31F0, 0x31FF}, {0x3200, 0x321E},
    {0x3220, 0x3243}, {0x3250, 0x327D}, {0x327F, 0x32FE}, {0x3300, 0x4CFF}, {0x4D00, 0x4DB5},
    {0x4E00, 0x9EFF}, {0x9F00, 0x9FA5}, {0xA000, 0xA3FF}, {0xA400, 0xA48C}, {0xA490, 0xA4C6},
    {0xAC00, 0xD6FF}, {0xD700, 0xD7A3}, {0xF900, 0xF9FF}, {0xFA00, 0xFA2D}, {0xFA30, 0xFA6A},
    {0xFE30, 0xFE52}, {0xFE54, 0xFE66}, {0xFE68, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6},
};

bool is_wide(uint32_t wc) {
    if (wc > 0xFFFF) return false;
    size_t lo = 0, hi = sizeof k_wide / sizeof k_wide[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (wc < k_wide[mid].lo) hi = mid;
        else if (wc > k_wide[mid].hi) lo = mid + 1;
        else return true;
    }
    return false;
}

}  // namespace

size_t lm_numcells_mb(const CharSet* cs, const char* b, const char* e) {
    const uint8_t* p = (const uint8_t*)b;
    const uint8_t* pe = (const uint8_t*)e;
    size_t cells = 0;
    while (p < pe) {
        uint32_t wc;
        int r = cs->cset->mb_wc(cs, &wc, p, pe);
        if (r <= 0) {
            p++;  // an undecodable byte takes no cell
            continue;
        }
        p += r;
        cells += is_wide(wc) ? 2 : 1;
    }
    return cells;
}

uint32_t lm_instr_mb(const CharSet* cs, const char* b, size_t blen, const char* s, size_t slen,
                     CharMatch* match, uint32_t nmatch) {
    if (blen < slen) return 0;
    if (!slen) {
        if (nmatch) match[0] = {0, 0, 0};
        return 1;
    }
    const char* p = b;
    const char* last = b + blen - slen;
    const char* e = b + blen;
    uint32_t chars = 0;
    while (p <= last) {
        if (!cs->coll->strnncoll(cs, (const uint8_t*)p, slen, (const uint8_t*)s, slen, false)) {
            if (nmatch >= 1) match[0] = {0, (uint32_t)(p - b), chars};
            if (nmatch >= 2) match[1] = {(uint32_t)(p - b), (uint32_t)(p - b + slen), 0};
            return 2;
        }
        p += mb_step(cs, p, e);
        chars++;
    }
    return 0;
}

namespace {

void case_mb(const CharSet* cs, char* p, char* e, const uint8_t* map) {
    while (p < e) {
        uint32_t n = cs->cset->ismbchar ? cs->cset->ismbchar(cs, p, e) : 0;
        if (n) {
            p += n;
        } else {
            *p = (char)map[(uint8_t)*p];
            p++;
        }
    }
}

}  // namespace

size_t lm_caseup_mb(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
    case_mb(cs, src, src + srclen, cs->to_upper);
    return srclen;
}

size_t lm_casedn_mb(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
    case_mb(cs, src, src + srclen, cs->to_lower);
    return srclen;
}

size_t lm_caseup_str_mb(const CharSet* cs, char* str) {
    size_t n = strlen(str);
    case_mb(cs, str, str + n, cs->to_upper);
    return n;
}

size_t lm_casedn_str_mb(const CharSet* cs, char* str) {
    size_t n = strlen(str);
    case_mb(cs, str, str + n, cs->to_lower);
    return n;
}

int lm_strcasecmp_mb(const CharSet* cs, const char* s, const char* t) {
    const char* se = s + strlen(s);
    const uint8_t* up = cs->to_upper;
    while (s < se) {
        uint32_t n = cs->cset->ismbchar ? cs->cset->ismbchar(cs, s, se) : 0;
        if (n) {
            while (n--)
                if (*s++ != *t++) return 1;
            continue;
        }
        // t may end before 4 bytes: strnlen keeps the look-ahead inside it.
        if (cs->cset->ismbchar && cs->cset->ismbchar(cs, t, t + strnlen(t, 4))) return 1;
        if (up[(uint8_t)*s++] != up[(uint8_t)*t++]) return 1;
    }
    return (int)(signed char)*t;
}
