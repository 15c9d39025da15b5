// The Chinese multi-byte sets: GBK, GB2312, GB18030 (the 2005 edition, also
// behind the gb13000 descriptors, and the 2022 edition) and Big5. Each has its
// byte-structure test, well-formedness check and Unicode conversions, and a
// case-insensitive collation with its own comparison and sort keys.
//
// Byte structure (lead, then trail bytes):
//   GBK      lead 81-FE, trail 40-7E 80-FE
//   GB2312   lead A1-F7, trail A1-FE
//   GB18030  as GBK, plus four bytes 81-FE 30-39 81-FE 30-39
//   Big5     lead A1-F9, trail 40-7E A1-FE
//
// Weights: single bytes by the descriptor's sort_order; GBK two-byte
// characters by the generated rank table (rank + 0x8100); Big5 by the raw
// code (sort keys by stroke group); GB18030 characters by their own bytes
// (all four of a four-byte character in both editions, so that distinct
// characters never compare equal). GBK and GB18030 compare exactly as their
// sort keys do: one order for comparisons, keys and hashes.

#include <cstring>

#include "charset/cs_internal.h"

namespace {

// The range tests take unsigned bytes. All leads lie at 0x81 or above and would compare as
// negative numbers through a signed plain char.
inline bool gbk_lead(uint8_t c) { return c >= 0x81 && c <= 0xFE; }
// 0x7F is left out, so one lead has 63 + 127 = 190 trails. That is the row width gbk_weight counts
// with.
inline bool gbk_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }
inline bool gb2312_byte(uint8_t c) { return c >= 0xA1 && c <= 0xFE; }
inline bool big5_lead(uint8_t c) { return c >= 0xA1 && c <= 0xF9; }
inline bool big5_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }
// These values lie below the lowest two-byte trail, 0x40, so in GB18030 the second byte alone
// tells a four-byte character from a two-byte one.
inline bool gb_digit(uint8_t c) { return c >= 0x30 && c <= 0x39; }

// Length of the two-byte character at p, or 0 for an ASCII byte, a bad trail or a lead cut off by
// e. The distance is tested first, so p[1] is not read past the end and p == e gives 0.
inline uint32_t gbk_len(const uint8_t* p, const uint8_t* e) {
    return e - p >= 2 && gbk_lead(p[0]) && gbk_trail(p[1]) ? 2 : 0;
}
inline uint32_t gb2312_len(const uint8_t* p, const uint8_t* e) {
    return e - p >= 2 && p[0] >= 0xA1 && p[0] <= 0xF7 && gb2312_byte(p[1]) ? 2 : 0;
}
inline uint32_t big5_len(const uint8_t* p, const uint8_t* e) {
    return e - p >= 2 && big5_lead(p[0]) && big5_trail(p[1]) ? 2 : 0;
}
inline uint32_t gb18030_len(const uint8_t* p, const uint8_t* e) {
    if (e - p < 2 || !gbk_lead(p[0])) return 0;
    if (gbk_trail(p[1])) return 2;
    // The first distance test proved only two bytes, so the four-byte form needs its own. 81 30 81
    // 30 gives 4; the same bytes cut after the third give 0.
    if (e - p >= 4 && gb_digit(p[1]) && gbk_lead(p[2]) && gb_digit(p[3])) return 4;
    return 0;
}

// Reading through uint8_t keeps byte ranges and table indexes within 0..255. Being a macro, it is
// not bound to this namespace and serves the public functions below as well.
#define U8(p) ((const uint8_t*)(p))

}  // namespace

// The unnamed descriptor parameter only keeps the signature that LM_CS_ISMB declares. A result of
// 0 covers ASCII and broken bytes alike, so it does not by itself mean a valid single byte.
uint32_t ismbchar_gbk(const CharSet*, const char* p, const char* e) { return gbk_len(U8(p), U8(e)); }
uint32_t ismbchar_gb2312(const CharSet*, const char* p, const char* e) {
    return gb2312_len(U8(p), U8(e));
}
uint32_t ismbchar_gb18030(const CharSet*, const char* p, const char* e) {
    return gb18030_len(U8(p), U8(e));
}
// Both editions share one byte structure; they differ in the tables their conversions use.
uint32_t ismbchar_gb18030_2022(const CharSet*, const char* p, const char* e) {
    return gb18030_len(U8(p), U8(e));
}
uint32_t ismbchar_big5(const CharSet*, const char* p, const char* e) { return big5_len(U8(p), U8(e)); }

// ---------------------------------------------------------------------------
// Well-formed prefix

namespace {

// Two-byte sets: lead in [lo, hi], trail by test.
size_t wf_two(const char* b, const char* e, size_t nchars, int* error, uint8_t lo, uint8_t hi,
              bool (*trail)(uint8_t)) {
    // Walks whole characters until nchars, the end or the first ill-formed one, and returns the
    // byte offset reached. With the GBK arguments, 41 B0 A1 FF gives 3 and error 1, because FF is
    // no lead. With nchars 2 it gives 3 and error 0, because the walk stops before it looks at FF.
    const uint8_t* p = U8(b);
    const uint8_t* pe = U8(e);
    *error = 0;
    for (; nchars && p < pe; nchars--) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        // The distance test must stand before trail(p[1]), or a lead in the last byte would cause
        // a read past the end. A cut-off character counts as an error, not as a normal end.
        if (*p < lo || *p > hi || pe - p < 2 || !trail(p[1])) {
            *error = 1;
            break;
        }
        p += 2;
    }
    return (size_t)(p - U8(b));
}

}  // namespace

size_t lm_well_formed_len_gbk(const CharSet*, const char* b, const char* e, size_t nchars,
                              int* error) {
    return wf_two(b, e, nchars, error, 0x81, 0xFE, gbk_trail);
}

size_t lm_well_formed_len_gb2312(const CharSet*, const char* b, const char* e, size_t nchars,
                                 int* error) {
    // The highest lead, F7, is lower than the highest trail, FE, so the lead bounds are passed
    // apart from the trail test.
    return wf_two(b, e, nchars, error, 0xA1, 0xF7, gb2312_byte);
}

size_t lm_well_formed_len_big5(const CharSet*, const char* b, const char* e, size_t nchars,
                               int* error) {
    return wf_two(b, e, nchars, error, 0xA1, 0xF9, big5_trail);
}

size_t lm_well_formed_len_gb18030(const CharSet*, const char* b, const char* e, size_t nchars,
                                  int* error) {
    // wf_two cannot serve here, since the length of a character depends on its second byte.
    const uint8_t* p = U8(b);
    const uint8_t* pe = U8(e);
    *error = 0;
    for (; nchars && p < pe; nchars--) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        if (!gbk_lead(*p) || pe - p < 2) {
            *error = 1;
            break;
        }
        if (gb_digit(p[1])) {
            if (pe - p < 4) {
                *error = 1;
                break;
            }
            p += 4;
        } else if (gbk_trail(p[1])) {
            p += 2;
        } else {
            *error = 1;
            break;
        }
    }
    return (size_t)(p - U8(b));
}

// Forwards to the 2005 check, so a change there reaches both editions.
size_t lm_well_formed_len_gb18030_2022(const CharSet* cs, const char* b, const char* e,
                                       size_t nchars, int* error) {
    return lm_well_formed_len_gb18030(cs, b, e, nchars, error);
}

// ---------------------------------------------------------------------------
// Conversions

int lm_mb_wc_gbk(const CharSet*, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    // Empty input and a lead without its trail get codes of their own, apart from CS_NOMAP_MB for
    // bytes that are present but map to nothing. On success the result is the number of bytes
    // consumed.
    if (s >= e) return CS_TOOSMALL;
    if (*s < 0x80) {
        *wc = *s;
        return 1;
    }
    if (e - s < 2) return CS_TOOSMALL2;
    uint32_t code = (uint32_t)s[0] << 8 | s[1];
    // The bounds match the table's 0xFE50 - 0x8140 entries and keep the index below inside it. The
    // trail is not tested by itself; whether such a code maps is up to its table entry.
    if (code < 0x8140 || code > 0xFE4F) {
        *wc = 0;
        return CS_NOMAP_MB;
    }
    // B0 A1 reads entry 0xB0A1 - 0x8140 = 0x2F61. A zero entry means no character, so U+0000 can
    // come only from the ASCII branch.
    uint16_t v = lm_gbk_to_uni[code - 0x8140];
    if (!v) {
        *wc = 0;
        return CS_NOMAP_MB;
    }
    *wc = v;
    return 2;
}

int lm_mb_wc_gb2312(const CharSet*, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    if (*s < 0x80) {
        *wc = *s;
        return 1;
    }
    if (e - s < 2) return CS_TOOSMALL2;
    // The trail's top bit is not examined.
    uint32_t code = ((uint32_t)s[0] << 8 | s[1]) & 0x7F7F;
    // After the mask B0 A1 has become 3021. The lowest bound keeps the subtraction of 0x2121 from
    // wrapping, and the highest, 777E, is the last table entry. Codes in the gaps between the
    // ranges are refused without a lookup.
    bool in = (code >= 0x2121 && code <= 0x2658) || (code >= 0x2721 && code <= 0x296F) ||
              (code >= 0x3021 && code <= 0x777E);
    uint16_t v = in ? lm_gb2312_to_uni[code - 0x2121] : 0;
    if (!v) return CS_NOMAP_MB;
    *wc = v;
    return 2;
}

int lm_mb_wc_big5(const CharSet*, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    if (*s < 0x80) {
        *wc = *s;
        return 1;
    }
    if (e - s < 2) return CS_TOOSMALL2;
    uint32_t code = (uint32_t)s[0] << 8 | s[1];
    // Codes C67D to C93F are refused before the lookup, and the upper bound F9DC stays inside the
    // table.
    if (!((code >= 0xA140 && code <= 0xC67C) || (code >= 0xC940 && code <= 0xF9DC))) {
        *wc = 0;
        return CS_NOMAP_MB;
    }
    uint16_t v = lm_big5_to_uni[code - 0xA140];
    // An empty slot leaves *wc as it was, while the range test above clears it, so only the return
    // value tells whether *wc holds a character.
    if (!v) return CS_NOMAP_MB;
    *wc = v;
    return 2;
}

namespace {

// Serves both editions, each passing its own table. The table is one array in three blocks:
// two-byte codes with trail 40-7E from index 0, those with trail 80-FE from 7938, and four-byte
// codes from 23940. Four-byte codes with a lead of 90 or more need no table and are computed.
int gb18030_decode(const uint16_t* tab, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    if (*s < 0x80) {
        *wc = *s;
        return 1;
    }
    if (e - s < 2) return CS_TOOSMALL2;
    uint8_t b0 = s[0], b1 = s[1];
    // These are the only two values from 0x80 up that are no lead, so from here on b0 - 0x81 lies
    // in 0..125.
    if (b0 == 0x80 || b0 == 0xFF) return CS_NOMAP_MB;
    if (gb_digit(b1)) {
        if (e - s < 4) return CS_TOOSMALL4;
        uint8_t b2 = s[2], b3 = s[3];
        if (!gbk_lead(b2) || !gb_digit(b3)) return CS_NOMAP_MB;  // not a character
        // The bytes after the lead act as digits of a mixed-radix number with 10, 126 and 10
        // values. One step of the second byte is therefore worth 126 * 10 = 1260, and one step of
        // the lead 12600.
        uint32_t lin = (uint32_t)(b1 - 0x30) * 1260 + (uint32_t)(b2 - 0x81) * 10 + (b3 - 0x30);
        if (b0 <= 0x8F) {
            lin += (uint32_t)(b0 - 0x81) * 12600;
            // 84 31 A4 39 gives 3 * 12600 + 1260 + 350 + 9 = 39419, and 23940 + 39419 = 63359 is
            // the last table entry. Higher codes up to lead 8F are refused without reading the
            // table.
            uint16_t v = lin <= 39419 ? tab[23940 + lin] : 0;
            if (!v) return CS_NOMAP_MB;
            *wc = v;
            return 4;
        }
        // E3 32 9A 35 is U+10FFFF; the codes after it stand for no character.
        uint32_t cp = 0x10000 + (uint32_t)(b0 - 0x90) * 12600 + lin;
        // E3 32 9A 35 gives 83 * 12600 + 2 * 1260 + 25 * 10 + 5 = 0xFFFFF above 0x10000 and just
        // passes; E3 32 9A 36 is one too many.
        if (cp > 0x10FFFF) return CS_NOMAP_MB;
        *wc = cp;
        return 4;
    }
    uint32_t idx;
    // The first block holds 126 leads of 63 trails, 7938 in all, and the second has rows of 127.
    // B0 A1 falls in the second: 7938 + 47 * 127 + 33 = 13940.
    if (b1 >= 0x40 && b1 <= 0x7E) idx = (uint32_t)(b0 - 0x81) * 63 + (b1 - 0x40);
    else if (b1 >= 0x80 && b1 <= 0xFE) idx = 7938 + (uint32_t)(b0 - 0x81) * 127 + (b1 - 0x80);
    else return CS_NOMAP_MB;
    uint16_t v = tab[idx];
    if (!v) return CS_NOMAP_MB;
    *wc = v;
    return 2;
}

// Turns the index arithmetic of gb18030_decode around. rev must belong to the same edition as the
// decoder's table, or a text would not survive the round trip. Nothing is written to s when an
// error is returned.
int gb18030_encode(const uint16_t* rev, uint32_t wc, uint8_t* s, uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    if (wc < 0x80) {
        *s = (uint8_t)wc;
        return 1;
    }
    uint32_t lin;
    if (wc <= 0xFFFF) {
        uint32_t i = rev[wc];
        // The map stores index + 1 because index 0 is a real code, 81 40, and 0 is needed to say
        // that there is none.
        if (!i) return CS_ILUNI;
        i--;
        if (i < 23940) {
            if (e - s < 2) return CS_TOOSMALL2;
            // Quotient and remainder give back the row and the trail. Index 13940 less 7938 is
            // 6002, which is 47 * 127 + 33, hence B0 A1.
            if (i < 7938) {
                s[0] = (uint8_t)(0x81 + i / 63);
                s[1] = (uint8_t)(0x40 + i % 63);
            } else {
                i -= 7938;
                s[0] = (uint8_t)(0x81 + i / 127);
                s[1] = (uint8_t)(0x80 + i % 127);
            }
            return 2;
        }
        lin = i - 23940;
    } else if (wc <= 0x10FFFF) {
        // The decoder counts these characters from lead 90 but the split below counts from 81, so
        // 15 * 12600 = 189000 is added. U+10000 then comes out as 90 30 81 30.
        lin = wc - 0x10000 + 0x90 * 12600 - 0x81 * 12600;
    } else {
        return CS_ILUNI;
    }
    if (e - s < 4) return CS_TOOSMALL2;
    // The digits come off from the last byte to the first, and the final quotient is the lead's
    // offset. 39419 yields 9, 35, 1 and 3, that is 84 31 A4 39.
    s[3] = (uint8_t)(0x30 + lin % 10);
    lin /= 10;
    s[2] = (uint8_t)(0x81 + lin % 126);
    lin /= 126;
    s[1] = (uint8_t)(0x30 + lin % 10);
    s[0] = (uint8_t)(0x81 + lin / 10);
    return 4;
}

}  // namespace

int lm_mb_wc_gb18030(const CharSet*, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    return gb18030_decode(lm_gb18030_to_uni, wc, s, e);
}
int lm_mb_wc_gb18030_2022(const CharSet*, uint32_t* wc, const uint8_t* s, const uint8_t* e) {
    return gb18030_decode(lm_gb18030_2022_to_uni, wc, s, e);
}
// Pairs with lm_mb_wc_gb18030; a conversion pair must stay on the tables of one edition.
int lm_wc_mb_gb18030(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    return gb18030_encode(lm_gb18030_rev, wc, s, e);
}
int lm_wc_mb_gb18030_2022(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    return gb18030_encode(lm_gb18030_2022_rev, wc, s, e);
}

namespace {

// Callers look up the code before they know whether wc is ASCII. The ASCII branch ignores that
// code, so the reverse maps need not cover ASCII. For other characters a code of 0 means unmapped.
int two_byte_encode(uint16_t code, uint32_t wc, uint8_t* s, uint8_t* e) {
    if (s >= e) return CS_TOOSMALL;
    if (wc < 0x80) {
        *s = (uint8_t)wc;
        return 1;
    }
    if (!code) return CS_ILUNI;
    if (e - s < 2) return CS_TOOSMALL2;
    // The high byte goes first, the order in which the decoders join the two bytes.
    s[0] = (uint8_t)(code >> 8);
    s[1] = (uint8_t)code;
    return 2;
}

}  // namespace

int lm_wc_mb_gbk(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    return two_byte_encode(rev_lookup(lm_gbk_rev_index, lm_gbk_rev_pages, wc), wc, s, e);
}

int lm_wc_mb_gb2312(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    uint16_t code = rev_lookup(lm_gb2312_rev_index, lm_gb2312_rev_pages, wc);
    // The reverse map's code lacks the top bits: 3021 becomes B0A1. A result of 0 must stay 0,
    // since 0x8080 would be taken for a real code and written out.
    return two_byte_encode(code ? (uint16_t)(code | 0x8080) : 0, wc, s, e);
}

int lm_wc_mb_big5(const CharSet*, uint32_t wc, uint8_t* s, uint8_t* e) {
    return two_byte_encode(rev_lookup(lm_big5_rev_index, lm_big5_rev_pages, wc), wc, s, e);
}

// ---------------------------------------------------------------------------
// Collations

namespace {

inline uint32_t gbk_weight(const uint8_t* p) {
    // p must already have passed gbk_len. The last term closes the gap at 7F, so trail 7E gives 62
    // and trail 80 gives 63. B0 A1 gives 47 * 190 + 97 - 1 = 9026.
    uint32_t idx = (uint32_t)(p[0] - 0x81) * 190 + (p[1] - 0x40) - (p[1] > 0x7F ? 1 : 0);
    return lm_gbk_rank[idx] + 0x8100u;
}

// Big5 compares two-byte characters by their code while its sort keys weigh
// them by stroke group; the walk runs over n = min(alen, blen) bytes of both
// texts and its result decides when not 0.
int walk_big5(const CharSet* cs, const uint8_t*& a, const uint8_t*& b, size_t n) {
    // a and b are references: after a result of 0 both stand n bytes further on, at the rest of
    // their texts. big5_collsp relies on this.
    const uint8_t* w = cs->sort_order;
    while (n) {
        // The test of n keeps a + 2 and b + 2 within the common length, so a character split by
        // the end of the shorter text is compared as single bytes. When only one side has a
        // character here, both sides still advance by one byte.
        if (n >= 2 && big5_len(a, a + 2) && big5_len(b, b + 2)) {
            if (a[0] != b[0] || a[1] != b[1])
                return (int)((uint32_t)a[0] << 8 | a[1]) - (int)((uint32_t)b[0] << 8 | b[1]);
            a += 2;
            b += 2;
            n -= 2;
            continue;
        }
        if (w[*a] != w[*b]) return (int)w[*a] - (int)w[*b];
        a++;
        b++;
        n--;
    }
    return 0;
}

// GBK and GB18030 compare their texts by the bytes of their sort keys, so a
// comparison and a memcmp of two keys always agree (keys live in indexes).
// One character gives its key unit: a GBK two-byte character its rank weight
// (rank + 0x8100, high byte first), a GB18030 multi-byte character its own
// bytes (code order: single bytes, then two- and four-byte characters by
// their bytes), and every other byte, including a byte that forms no
// character, its sort_order weight.
enum Family { FAM_GBK, FAM_GB18030 };

inline uint32_t key_unit(const CharSet* cs, Family f, const uint8_t* p, const uint8_t* e,
                         uint8_t* k, uint32_t* klen) {
    // Needs p < e, because the last branch reads *p unconditionally, and room for four bytes in k.
    // The return value counts text bytes consumed and *klen counts key bytes produced; callers use
    // each for its own purpose.
    if (f == FAM_GBK) {
        if (gbk_len(p, e)) {
            uint32_t w = gbk_weight(p);
            k[0] = (uint8_t)(w >> 8);
            k[1] = (uint8_t)w;
            *klen = 2;
            return 2;
        }
    } else if (uint32_t l = gb18030_len(p, e)) {
        memcpy(k, p, l);
        *klen = l;
        return l;
    }
    k[0] = cs->sort_order[*p];
    *klen = 1;
    return 1;
}

// The key bytes of a text, one at a time; -1 at the end of the text.
struct KeyStream {
    // key_cmp and key_hash fill these fields by position, so their order must not change without
    // those initializers.
    const CharSet* cs;
    Family f;
    const uint8_t* p;
    const uint8_t* e;
    uint8_t k[4];
    // Equal counters mean that the buffer is used up, which makes the first next() load a unit.
    uint32_t n = 0, i = 0;

    int next() {
        if (i == n) {
            // An ended stream gives -1 on every further call. key_cmp depends on this while it
            // pads the shorter text.
            if (p >= e) return -1;
            p += key_unit(cs, f, p, e, k, &n);
            i = 0;
        }
        // The buffer is unsigned, so a key byte is 0..255 and cannot be mistaken for the end mark.
        return k[i++];
    }
};

enum EndRule { END_LENGTH, END_PREFIX, END_PAD };

// Compares the key streams of a and b. When one text ends first: END_PAD
// reads it on as spaces (the 0x20 fill of a sort key), END_PREFIX makes a
// text that starts with all of b equal, END_LENGTH makes the shorter less.
int key_cmp(const CharSet* cs, Family f, const uint8_t* a, size_t alen, const uint8_t* b,
            size_t blen, EndRule rule) {
    KeyStream sa{cs, f, a, a + alen, {}}, sb{cs, f, b, b + blen, {}};
    for (;;) {
        int x = sa.next(), y = sb.next();
        if (x < 0 || y < 0) {
            // Both texts ending together is equality under all three rules, so this must come
            // before them.
            if (x < 0 && y < 0) return 0;
            if (rule == END_PREFIX) return y < 0 ? 0 : -1;
            if (rule == END_LENGTH) return x < 0 ? -1 : 1;
            // Key bytes 41 against 41 20 20 meet a space with a space twice, then both streams end
            // and the result is 0. The loop ends because the longer text still runs out.
            if (x < 0) x = ' ';
            if (y < 0) y = ' ';
        }
        if (x != y) return x - y;
    }
}

size_t key_xfrm(const CharSet* cs, Family f, uint8_t* dst, size_t dstlen, const uint8_t* src,
                size_t srclen) {
    const uint8_t* se = src + srclen;
    uint8_t* d = dst;
    uint8_t* de = dst + dstlen;
    while (src < se) {
        uint8_t k[4];
        uint32_t n;
        uint32_t used = key_unit(cs, f, src, se, k, &n);
        // A unit that does not fit whole is dropped together with all that follows. Two GBK
        // characters into three bytes give the first weight and one fill byte, not half of the
        // second weight.
        if ((size_t)(de - d) < n) break;
        memcpy(d, k, n);
        d += n;
        src += used;
    }
    // The fill makes the whole buffer defined and matches the padding of END_PAD, which is why the
    // full dstlen is returned.
    memset(d, ' ', (size_t)(de - d));
    return dstlen;
}

// Hashes the key stream without its trailing 0x20 bytes, so that texts the
// padded comparison finds equal hash alike.
void key_hash(const CharSet* cs, Family f, const uint8_t* key, size_t len, uint64_t* nr1,
              uint64_t* nr2) {
    KeyStream st{cs, f, key, key + len, {}};
    uint64_t a = *nr1, b = *nr2;
    size_t spaces = 0;
    for (int c; (c = st.next()) >= 0;) {
        // The test is on key bytes, not text bytes. A GBK rank of 0x20 has the weight 0x8120,
        // whose low byte is also held back, just as the padded comparison would treat it.
        if (c == ' ') {
            spaces++;
            continue;
        }
        // Held spaces count only once another byte follows, so inner spaces enter the hash and
        // trailing ones are dropped when the loop ends.
        for (; spaces; spaces--) hash_fold(a, b, ' ');
        hash_fold(a, b, (uint64_t)c);
    }
    *nr1 = a;
    *nr2 = b;
}

int big5_coll(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b, size_t blen,
              bool prefix) {
    int r = walk_big5(cs, a, b, alen < blen ? alen : blen);
    if (r) return r;
    // With prefix set, a text at least as long as b has matched all of b and counts as equal; a
    // shorter one still sorts first.
    if (prefix && alen >= blen) alen = blen;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

int big5_collsp(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b, size_t blen) {
    // The ends must be taken before the walk, which moves a and b.
    const uint8_t* ae = a + alen;
    const uint8_t* be = b + blen;
    int r = walk_big5(cs, a, b, alen < blen ? alen : blen);
    if (r) return r;
    if (alen == blen) return 0;
    // The walk has used up the common length, so the pointer of the longer text stands at its
    // rest. The flag says which side that rest belongs to.
    return alen > blen ? pad_compare(a, ae, false) : pad_compare(b, be, true);
}

inline EndRule no_pad(bool prefix) { return prefix ? END_PREFIX : END_LENGTH; }

}  // namespace

int lm_strnncoll_gbk(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b, size_t blen,
                     bool prefix) {
    return key_cmp(cs, FAM_GBK, a, alen, b, blen, no_pad(prefix));
}
int lm_strnncoll_big5(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                      size_t blen, bool prefix) {
    return big5_coll(cs, a, alen, b, blen, prefix);
}
int lm_strnncoll_gb18030(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                         size_t blen, bool prefix) {
    return key_cmp(cs, FAM_GB18030, a, alen, b, blen, no_pad(prefix));
}
int lm_strnncoll_gb18030_2022(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                              size_t blen, bool prefix) {
    // The GB18030 key units use no conversion table, so one family gives both editions their
    // order.
    return key_cmp(cs, FAM_GB18030, a, alen, b, blen, no_pad(prefix));
}
int lm_strnncollsp_gbk(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                       size_t blen) {
    return key_cmp(cs, FAM_GBK, a, alen, b, blen, END_PAD);
}
int lm_strnncollsp_big5(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                        size_t blen) {
    return big5_collsp(cs, a, alen, b, blen);
}
int lm_strnncollsp_gb18030(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                           size_t blen) {
    return key_cmp(cs, FAM_GB18030, a, alen, b, blen, END_PAD);
}
int lm_strnncollsp_gb18030_2022(const CharSet* cs, const uint8_t* a, size_t alen,
                                const uint8_t* b, size_t blen) {
    return key_cmp(cs, FAM_GB18030, a, alen, b, blen, END_PAD);
}

size_t lm_strnxfrm_gbk(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                       size_t srclen) {
    return key_xfrm(cs, FAM_GBK, dst, dstlen, src, srclen);
}

size_t lm_strnxfrm_gb18030(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                           size_t srclen) {
    return key_xfrm(cs, FAM_GB18030, dst, dstlen, src, srclen);
}

size_t lm_strnxfrm_gb18030_2022(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                                size_t srclen) {
    return key_xfrm(cs, FAM_GB18030, dst, dstlen, src, srclen);
}

void lm_hash_sort_gbk(const CharSet* cs, const uint8_t* key, size_t len, uint64_t* nr1,
                      uint64_t* nr2) {
    key_hash(cs, FAM_GBK, key, len, nr1, nr2);
}

void lm_hash_sort_gb18030(const CharSet* cs, const uint8_t* key, size_t len, uint64_t* nr1,
                          uint64_t* nr2) {
    key_hash(cs, FAM_GB18030, key, len, nr1, nr2);
}

namespace {

// Big5 sort keys weigh two-byte characters by stroke group.
struct Big5Group {
    // Both bounds are inclusive, and a single code is written with lo equal to hi.
    uint16_t lo, hi, weight;
};
// big5_group searches this by halving, so the ranges must stay ascending and must not overlap.
// Separate ranges may share a weight: A442-A453 and C940-C944 both weigh A442.
const Big5Group k_big5_groups[] = {
    {0xA259, 0xA259, 0xAB45}, {0xA25A, 0xA25A, 0xADBC}, {0xA25B, 0xA25C, 0xB0AE},
    {0xA25D, 0xA25D, 0xB6C3}, {0xA25E, 0xA25E, 0xBEA7}, {0xA25F, 0xA25F, 0xB6C3},
    {0xA260, 0xA260, 0xA8C3}, {0xA261, 0xA261, 0xBBF5}, {0xA440, 0xA441, 0xA440},
    {0xA442, 0xA453, 0xA442}, {0xA454, 0xA47E, 0xA454}, {0xA4A1, 0xA4FD, 0xA4A1},
    {0xA4FE, 0xA5DF, 0xA4FE}, {0xA5E0, 0xA6E9, 0xA5E0}, {0xA6EA, 0xA8C2, 0xA6EA},
    {0xA8C3, 0xAB44, 0xA8C3}, {0xAB45, 0xADBB, 0xAB45}, {0xADBC, 0xB0AD, 0xADBC},
    {0xB0AE, 0xB3C2, 0xB0AE}, {0xB3C3, 0xB6C2, 0xB3C3}, {0xB6C3, 0xB9AB, 0xB6C3},
    {0xB9AC, 0xBBF4, 0xB9AC}, {0xBBF5, 0xBEA6, 0xBBF5}, {0xBEA7, 0xC074, 0xBEA7},
    {0xC075, 0xC24E, 0xC075}, {0xC24F, 0xC35E, 0xC24F}, {0xC35F, 0xC454, 0xC35F},
    {0xC455, 0xC4D6, 0xC455}, {0xC4D7, 0xC56A, 0xC4D7}, {0xC56B, 0xC5C7, 0xC56B},
    {0xC5C8, 0xC5F0, 0xC5C8}, {0xC5F1, 0xC654, 0xC5F1}, {0xC655, 0xC664, 0xC655},
    {0xC665, 0xC66B, 0xC665}, {0xC66C, 0xC675, 0xC66C}, {0xC676, 0xC678, 0xC676},
    {0xC679, 0xC67C, 0xC679}, {0xC67D, 0xC67D, 0xC67D}, {0xC67E, 0xC67E, 0xC67E},
    {0xC6A1, 0xC6A1, 0xB6C3}, {0xC940, 0xC944, 0xA442}, {0xC945, 0xC94C, 0xA454},
    {0xC94D, 0xC962, 0xA4A1}, {0xC963, 0xC9AA, 0xA4FE}, {0xC9AB, 0xCA59, 0xA5E0},
    {0xCA5A, 0xCBB0, 0xA6EA}, {0xCBB1, 0xCDDC, 0xA8C3}, {0xCDDD, 0xD0C7, 0xAB45},
    {0xD0C8, 0xD44A, 0xADBC}, {0xD44B, 0xD850, 0xB0AE}, {0xD851, 0xDCB0, 0xB3C3},
    {0xDCB1, 0xE0EF, 0xB6C3}, {0xE0F0, 0xE4E5, 0xB9AC}, {0xE4E6, 0xE8F3, 0xBBF5},
    {0xE8F4, 0xECB8, 0xBEA7}, {0xECB9, 0xEFB6, 0xC075}, {0xEFB7, 0xF1EA, 0xC24F},
    {0xF1EB, 0xF3FC, 0xC35F}, {0xF3FD, 0xF5BF, 0xC455}, {0xF5C0, 0xF6D5, 0xC4D7},
    {0xF6D6, 0xF7CF, 0xC56B}, {0xF7D0, 0xF8A4, 0xC5C8}, {0xF8A5, 0xF8ED, 0xC5F1},
    {0xF8EE, 0xF96A, 0xC655}, {0xF96B, 0xF9A1, 0xC665}, {0xF9A2, 0xF9B9, 0xC66C},
    {0xF9BA, 0xF9C5, 0xC676}, {0xF9C6, 0xF9C6, 0xF9C6}, {0xF9C7, 0xF9CB, 0xC679},
    {0xF9CC, 0xF9CF, 0xC67D}, {0xF9D0, 0xF9D0, 0xF9D0}, {0xF9D1, 0xF9D1, 0xC67E},
    {0xF9D2, 0xF9D2, 0xF9C6}, {0xF9D3, 0xF9D3, 0xF9D3}, {0xF9D4, 0xF9D4, 0xF9D4},
    {0xF9D5, 0xF9D5, 0xF9D5}, {0xF9D6, 0xF9D6, 0xB6C3}, {0xF9D7, 0xF9D7, 0xBEA7},
    {0xF9D8, 0xF9D8, 0xB6C3}, {0xF9D9, 0xF9D9, 0xBEA7}, {0xF9DA, 0xF9DA, 0xAB45},
    {0xF9DB, 0xF9DB, 0xB3C3}, {0xF9DC, 0xF9DC, 0xB9AC},
};

// Binary search over the half-open span [lo, hi) of table positions. A25C lies in A25B-A25C and
// gives B0AE.
uint16_t big5_group(uint16_t code) {
    size_t lo = 0, hi = sizeof k_big5_groups / sizeof k_big5_groups[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (code < k_big5_groups[mid].lo) hi = mid;
        else if (code > k_big5_groups[mid].hi) lo = mid + 1;
        else return k_big5_groups[mid].weight;
    }
    // Codes outside the ranges, such as A140 or those from C6A2 to C93F, all share this one
    // weight, which is below the weights in the table.
    return 0xA140;
}

}  // namespace

size_t lm_strnxfrm_big5(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                        size_t srclen) {
    const uint8_t* se = src + srclen;
    uint8_t* d = dst;
    uint8_t* de = dst + dstlen;
    while (src < se && d < de) {
        if (big5_len(src, se)) {
            // A two-byte weight is not split: with one byte left the loop stops, and that byte
            // becomes a fill space.
            if (de - d < 2) break;
            uint16_t w = big5_group((uint16_t)(src[0] << 8 | src[1]));
            *d++ = (uint8_t)(w >> 8);
            *d++ = (uint8_t)w;
            src += 2;
        } else {
            *d++ = cs->sort_order[*src++];
        }
    }
    memset(d, ' ', (size_t)(de - d));
    return dstlen;
}
