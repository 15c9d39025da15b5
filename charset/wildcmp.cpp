// LIKE matching (wildcmp) and LIKE index ranges (like_range).
//
// wildcmp answers 0 on a match, 1 on a mismatch and -1 on a mismatch after
// which no later start of an enclosing w_many can succeed (callers treat it
// as 1). Matching runs left to right; after a w_many only text positions
// holding the next literal start a recursive attempt, so the recursion depth
// is bounded by the number of w_many characters in the pattern.
//
// like_range turns the fixed prefix of a pattern into the smallest and
// largest keys of res_length bytes that bound every matching text.

#include <cstring>

#include "charset/cs_internal.h"

namespace {

// Escape 0 means "no escape".
inline int norm_escape(int escape) { return escape ? (escape & 0xFF) : -1; }

// ---------------------------------------------------------------------------
// Per byte: weights (sort_order) or raw bytes.

int wild_8bit(const uint8_t* w, const uint8_t* str, const uint8_t* str_end, const uint8_t* wild,
              const uint8_t* wild_end, int escape, int w_one, int w_many) {
    int result = -1;
    if (wild == wild_end) return str != str_end;
    while (wild != wild_end) {
        while (*wild != w_many && *wild != w_one) {
            if (*wild == escape && wild + 1 != wild_end) wild++;
            if (str == str_end || (w ? w[*wild] != w[*str] : *wild != *str)) return 1;
            wild++;
            str++;
            if (wild == wild_end) return str != str_end;
            result = 1;
        }
        if (*wild == w_one) {
            do {
                if (str == str_end) return result;
                str++;
            } while (++wild < wild_end && *wild == w_one);
            if (wild == wild_end) break;
        }
        if (*wild == w_many) {
            for (wild++; wild != wild_end; wild++) {
                if (*wild == w_many) continue;
                if (*wild == w_one) {
                    if (str == str_end) return -1;
                    str++;
                    continue;
                }
                break;
            }
            if (wild == wild_end) return 0;
            if (str == str_end) return -1;
            uint8_t c = *wild;
            if (c == escape && wild + 1 != wild_end) c = *++wild;
            wild++;
            uint8_t cw = w ? w[c] : c;
            do {
                while (str != str_end && (w ? w[*str] : *str) != cw) str++;
                if (str == str_end) return -1;
                str++;
                int r = wild_8bit(w, str, str_end, wild, wild_end, escape, w_one, w_many);
                if (r <= 0) return r;
            } while (str != str_end && (wild == wild_end || *wild != w_many));
            return -1;
        }
    }
    return str != str_end ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Multi-byte: multi-byte characters compare raw; single bytes by weight (w)
// or raw (w null).

inline uint32_t mblen_at(const CharSet* cs, const uint8_t* p, const uint8_t* e) {
    return cs->cset->ismbchar((const CharSet*)cs, (const char*)p, (const char*)e);
}

int wild_mb(const CharSet* cs, const uint8_t* w, const uint8_t* str, const uint8_t* str_end,
            const uint8_t* wild, const uint8_t* wild_end, int escape, int w_one, int w_many) {
    int result = -1;
    if (wild == wild_end) return str != str_end;
    while (wild != wild_end) {
        while (*wild != w_many && *wild != w_one) {
            if (*wild == escape && wild + 1 != wild_end) wild++;
            uint32_t l = mblen_at(cs, wild, wild_end);
            if (l) {
                if (str_end - str < (ptrdiff_t)l || memcmp(str, wild, l)) return 1;
                wild += l;
                str += l;
            } else {
                if (str == str_end || (w ? w[*wild] != w[*str] : *wild != *str)) return 1;
                wild++;
                str++;
            }
            if (wild == wild_end) return str != str_end;
            result = 1;
        }
        if (*wild == w_one) {
            do {
                if (str == str_end) return result;
                uint32_t l = mblen_at(cs, str, str_end);
                str += l ? l : 1;
            } while (++wild < wild_end && *wild == w_one);
            if (wild == wild_end) break;
        }
        if (*wild == w_many) {
            for (wild++; wild != wild_end; wild++) {
                if (*wild == w_many) continue;
                if (*wild == w_one) {
                    if (str == str_end) return -1;
                    uint32_t l = mblen_at(cs, str, str_end);
                    str += l ? l : 1;
                    continue;
                }
                break;
            }
            if (wild == wild_end) return 0;
            if (str == str_end) return -1;
            if (*wild == escape && wild + 1 != wild_end) wild++;
            const uint8_t* c = wild;
            uint32_t clen = mblen_at(cs, wild, wild_end);
            wild += clen ? clen : 1;
            for (;;) {
                // Next text character that equals the literal.
                bool found = false;
                while (str != str_end) {
                    uint32_t l = mblen_at(cs, str, str_end);
                    if (clen) {
                        if (l == clen && !memcmp(str, c, clen)) found = true;
                    } else if (!l && (w ? w[*str] == w[*c] : *str == *c)) {
                        found = true;
                    }
                    str += l ? l : 1;
                    if (found) break;
                }
                if (!found) return -1;
                int r = wild_mb(cs, w, str, str_end, wild, wild_end, escape, w_one, w_many);
                if (r <= 0) return r;
                if (str == str_end || (wild != wild_end && *wild == w_many)) return -1;
            }
        }
    }
    return str != str_end ? 1 : 0;
}

}  // namespace

int lm_wildcmp_8bit(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                    const char* wild_end, int escape, int w_one, int w_many) {
    return wild_8bit(cs->sort_order, U8ptr(str), U8ptr(str_end), U8ptr(wild), U8ptr(wild_end),
                     norm_escape(escape), w_one & 0xFF, w_many & 0xFF);
}

int lm_wildcmp_bin(const CharSet*, const char* str, const char* str_end, const char* wild,
                   const char* wild_end, int escape, int w_one, int w_many) {
    return wild_8bit(nullptr, U8ptr(str), U8ptr(str_end), U8ptr(wild), U8ptr(wild_end),
                     norm_escape(escape), w_one & 0xFF, w_many & 0xFF);
}

int lm_wildcmp_mb(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                  const char* wild_end, int escape, int w_one, int w_many) {
    return wild_mb(cs, cs->sort_order, U8ptr(str), U8ptr(str_end), U8ptr(wild), U8ptr(wild_end),
                   norm_escape(escape), w_one & 0xFF, w_many & 0xFF);
}

int lm_wildcmp_mb_bin(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                      const char* wild_end, int escape, int w_one, int w_many) {
    return wild_mb(cs, nullptr, U8ptr(str), U8ptr(str_end), U8ptr(wild), U8ptr(wild_end),
                   norm_escape(escape), w_one & 0xFF, w_many & 0xFF);
}

// ---------------------------------------------------------------------------
// Unicode: both texts decoded with the set's mb_wc, compared by weight.

namespace {

int wild_uni(const CharSet* cs, const uint8_t* str, const uint8_t* str_end, const uint8_t* wild,
             const uint8_t* wild_end, uint32_t escape, uint32_t w_one, uint32_t w_many,
             const UnicaseChar* const* weights) {
    auto mb_wc = uni_decode;
    if (wild == wild_end) return str != str_end;
    while (wild != wild_end) {
        uint32_t wc;
        int r = mb_wc(cs, &wc, wild, wild_end);
        if (r <= 0) return 1;
        if (wc == w_many) break;
        wild += r;
        bool literal = wc != w_one;
        if (wc == escape && wild < wild_end) {
            r = mb_wc(cs, &wc, wild, wild_end);
            if (r <= 0) return 1;
            wild += r;
            literal = true;
        }
        uint32_t sc;
        int sr = mb_wc(cs, &sc, str, str_end);
        if (sr <= 0) return 1;
        if (literal && uni_weight(weights, wc) != uni_weight(weights, sc)) return 1;
        str += sr;
        if (wild == wild_end) return str != str_end;
    }
    // After a w_many.
    uint32_t wc;
    for (;;) {
        if (wild == wild_end) return 0;
        int r = mb_wc(cs, &wc, wild, wild_end);
        if (r <= 0) return 1;
        if (wc == w_many) {
            wild += r;
            continue;
        }
        if (wc == w_one) {
            wild += r;
            uint32_t sc;
            if (str == str_end) return -1;
            int sr = mb_wc(cs, &sc, str, str_end);
            if (sr <= 0) return 1;
            str += sr;
            continue;
        }
        break;
    }
    if (str == str_end) return -1;
    int r = mb_wc(cs, &wc, wild, wild_end);
    wild += r;
    if (wc == escape && wild < wild_end) {
        r = mb_wc(cs, &wc, wild, wild_end);
        if (r <= 0) return 1;
        wild += r;
    }
    uint32_t cw = uni_weight(weights, wc);
    while (str != str_end) {
        uint32_t sc;
        int sr = mb_wc(cs, &sc, str, str_end);
        if (sr <= 0) return 1;
        str += sr;
        if (uni_weight(weights, sc) == cw) {
            int res = wild_uni(cs, str, str_end, wild, wild_end, escape, w_one, w_many, weights);
            if (res <= 0) return res;
        }
    }
    return -1;
}

}  // namespace

int lm_wildcmp_unicode(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                       const char* wild_end, int escape, int w_one, int w_many,
                       const UnicaseChar* const* weights) {
    return wild_uni(cs, U8ptr(str), U8ptr(str_end), U8ptr(wild), U8ptr(wild_end),
                    escape ? (uint32_t)(escape & 0xFF) : 0xFFFFFFFFu, (uint32_t)(w_one & 0xFF),
                    (uint32_t)(w_many & 0xFF), weights);
}

int lm_wildcmp_utf8(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                    const char* wild_end, int escape, int w_one, int w_many) {
    return lm_wildcmp_unicode(cs, str, str_end, wild, wild_end, escape, w_one, w_many, cs->unicase);
}

// ---------------------------------------------------------------------------
// LIKE ranges

int lm_like_range_simple(const CharSet* cs, const char* ptr, size_t plen, char escape, char w_one,
                         char w_many, size_t res_length, char* min_str, char* max_str,
                         size_t* min_len, size_t* max_len) {
    const char* end = ptr + plen;
    char* min_org = min_str;
    char* min_end = min_str + res_length;
    size_t budget = res_length / (cs->max_bytes ? cs->max_bytes : 1);
    char max_char = (char)(cs->max_sort_char & 0xFF);
    for (; ptr != end && min_str != min_end && budget; ptr++, budget--) {
        // A multi-byte character is copied whole and uses one unit of the
        // budget: a GBK trail byte may look like the escape or a wildcard.
        uint32_t l = cs->cset->ismbchar ? cs->cset->ismbchar(cs, ptr, end) : 0;
        if (l > 1) {
            if ((size_t)(min_end - min_str) < l) break;
            memcpy(min_str, ptr, l);
            memcpy(max_str, ptr, l);
            min_str += l;
            max_str += l;
            ptr += l - 1;
            continue;
        }
        if (*ptr == escape && ptr + 1 != end) {
            ptr++;
            *min_str++ = *max_str++ = *ptr;
            continue;
        }
        if (*ptr == w_one) {
            *min_str++ = '\0';
            *max_str++ = max_char;
            continue;
        }
        if (*ptr == w_many) {
            *min_len = (cs->state & CS_BINSORT) ? (size_t)(min_str - min_org) : res_length;
            *max_len = res_length;
            while (min_str != min_end) {
                *min_str++ = '\0';
                *max_str++ = max_char;
            }
            return 0;
        }
        *min_str++ = *max_str++ = *ptr;
    }
    if (ptr != end && min_str != min_end) {
        // The byte budget ran out inside the pattern (a multi-byte set's
        // binary collation, where the budget counts res_length / max_bytes
        // bytes): the rest of the pattern is unknown, so the range stays
        // open as after a w_many, instead of excluding matching texts.
        *min_len = (cs->state & CS_BINSORT) ? (size_t)(min_str - min_org) : res_length;
        *max_len = res_length;
        while (min_str != min_end) {
            *min_str++ = '\0';
            *max_str++ = max_char;
        }
        return 0;
    }
    *min_len = *max_len = (size_t)(min_str - min_org);
    while (min_str != min_end) *min_str++ = *max_str++ = ' ';
    return 0;
}

// The UTF-8 general collation's range. The prefix runs until a wildcard or
// until the key is full (a byte budget of res_length / max_bytes would cut a
// prefix of multi-byte characters short and exclude matching texts).
int lm_like_range_mb(const CharSet* cs, const char* ptr, size_t plen, char escape, char w_one,
                     char w_many, size_t res_length, char* min_str, char* max_str, size_t* min_len,
                     size_t* max_len) {
    const char* end = ptr + plen;
    char* min_org = min_str;
    char* max_org = max_str;
    char* min_end = min_str + res_length;
    size_t maxchars = res_length / (cs->max_bytes ? cs->max_bytes : 1);
    for (; ptr != end && min_str != min_end; ptr++) {
        if (*ptr == escape && ptr + 1 != end) {
            ptr++;
            *min_str++ = *max_str++ = *ptr;
            continue;
        }
        if (*ptr == w_one || *ptr == w_many) {
            size_t plen2 = cs->cset->charpos(cs, min_org, min_str, maxchars);
            if (plen2 > (size_t)(min_str - min_org)) plen2 = (size_t)(min_str - min_org);
            *min_len = (cs->state & CS_BINSORT) ? plen2 : res_length;
            *max_len = res_length;
            memset(min_org + plen2, (char)(cs->min_sort_char & 0xFF), res_length - plen2);
            uint8_t enc[8];
            int n = cs->cset->wc_mb(cs, cs->max_sort_char, enc, enc + sizeof enc);
            char* m = max_org + plen2;
            char* mend = max_org + res_length;
            if (n > 0)
                while (m + n < mend) {
                    memcpy(m, enc, (size_t)n);
                    m += n;
                }
            memset(m, ' ', (size_t)(mend - m));
            return 0;
        }
        *min_str++ = *max_str++ = *ptr;
    }
    *min_len = *max_len = (size_t)(min_str - min_org);
    while (min_str != min_end) *min_str++ = *max_str++ = ' ';
    return 0;
}

namespace {

// Chinese sets: a budget of res_length / max_bytes characters; complete
// multi-byte characters are copied whole.
int like_range_chinese(const CharSet* cs, const char* ptr, size_t plen, char escape, char w_one,
                       char w_many, size_t res_length, char* min_str, char* max_str,
                       size_t* min_len, size_t* max_len) {
    const char* end = ptr + plen;
    char* min_org = min_str;
    char* min_end = min_str + res_length;
    size_t budget = res_length / (cs->max_bytes ? cs->max_bytes : 1);
    for (; ptr != end && min_str != min_end && budget; budget--) {
        uint32_t l = cs->cset->ismbchar(cs, ptr, end);
        if (l) {
            if ((size_t)(min_end - min_str) < l) break;
            memcpy(min_str, ptr, l);
            memcpy(max_str, ptr, l);
            min_str += l;
            max_str += l;
            ptr += l;
            continue;
        }
        if (*ptr == escape && ptr + 1 != end) {
            ptr++;
            l = cs->cset->ismbchar(cs, ptr, end);
            if (!l) l = 1;
            size_t room = (size_t)(min_end - min_str);
            size_t n = l < room ? l : room;
            memcpy(min_str, ptr, n);
            memcpy(max_str, ptr, n);
            min_str += n;
            max_str += n;
            ptr += l;
            continue;
        }
        if (*ptr == w_one) {
            *min_str++ = '\0';
            *max_str++ = (char)0xFF;
            ptr++;
            continue;
        }
        if (*ptr == w_many) {
            *min_len = (cs->state & CS_BINSORT) ? (size_t)(min_str - min_org) : res_length;
            *max_len = res_length;
            while (min_str != min_end) {
                *min_str++ = '\0';
                *max_str++ = (char)0xFF;
            }
            return 0;
        }
        *min_str++ = *max_str++ = *ptr++;
    }
    *min_len = *max_len = (size_t)(min_str - min_org);
    while (min_str != min_end) *min_str++ = *max_str++ = ' ';
    return 0;
}

}  // namespace

int lm_like_range_gbk(const CharSet* cs, const char* ptr, size_t plen, char escape, char w_one,
                      char w_many, size_t res_length, char* min_str, char* max_str,
                      size_t* min_len, size_t* max_len) {
    return like_range_chinese(cs, ptr, plen, escape, w_one, w_many, res_length, min_str, max_str,
                              min_len, max_len);
}

int lm_like_range_gb18030(const CharSet* cs, const char* ptr, size_t plen, char escape,
                          char w_one, char w_many, size_t res_length, char* min_str,
                          char* max_str, size_t* min_len, size_t* max_len) {
    return like_range_chinese(cs, ptr, plen, escape, w_one, w_many, res_length, min_str, max_str,
                              min_len, max_len);
}

int lm_like_range_gb18030_2022(const CharSet* cs, const char* ptr, size_t plen, char escape,
                               char w_one, char w_many, size_t res_length, char* min_str,
                               char* max_str, size_t* min_len, size_t* max_len) {
    return like_range_chinese(cs, ptr, plen, escape, w_one, w_many, res_length, min_str, max_str,
                              min_len, max_len);
}

int lm_like_range_big5(const CharSet* cs, const char* ptr, size_t plen, char escape, char w_one,
                       char w_many, size_t res_length, char* min_str, char* max_str,
                       size_t* min_len, size_t* max_len) {
    return like_range_chinese(cs, ptr, plen, escape, w_one, w_many, res_length, min_str, max_str,
                              min_len, max_len);
}
