// Tables and helpers shared by the character-set sources of this folder; not
// for callers outside it.
#pragma once

#include "charset/charset.h"

// Generated single-byte tables (gen_tables_8bit.cpp).
extern const uint8_t lm_ctype_latin1[257];
// A const object at namespace scope has internal linkage by default in C++. The defining source
// must therefore see these extern declarations, or say extern itself, or the tables will not link.
extern const uint8_t lm_lower_latin1[256];
extern const uint8_t lm_upper_latin1[256];
extern const uint16_t lm_to_uni_latin1[256];
extern const uint8_t* const lm_latin1_from_uni[256];
extern const uint8_t lm_sort_latin1_swedish[256];
extern const uint8_t lm_latin1_de_w1[256];
extern const uint8_t lm_latin1_de_w2[256];
extern const uint8_t lm_sort_latin1_german[256];
extern const uint8_t lm_ctype_latin2[257];
extern const uint8_t lm_lower_latin2[256];
extern const uint8_t lm_upper_latin2[256];
extern const uint16_t lm_to_uni_latin2[256];
extern const UniIdx lm_latin2_from_uni[4];
extern const uint8_t lm_ctype_cp1250[257];
extern const uint8_t lm_lower_cp1250[256];
extern const uint8_t lm_upper_cp1250[256];
extern const uint16_t lm_to_uni_cp1250[256];
extern const UniIdx lm_cp1250_from_uni[6];
extern const uint8_t lm_ctype_bin[257];
extern const uint8_t lm_lower_ascii[256];
extern const uint8_t lm_upper_ascii[256];
extern const uint8_t lm_identity_map[256];
extern const uint8_t lm_ctype_utf8[257];
extern const uint8_t lm_ctype_gb[257];
extern const uint8_t lm_ctype_big5[257];
extern const uint8_t lm_sort_gb[256];
extern const uint8_t lm_sort_big5[256];

// Generated multi-byte tables. Reverse maps of GBK, GB2312 and Big5 are two
// level: rev_index[cp >> 8] is a page number (-1 none), the page gives the
// code of cp & 0xFF (0 none).
extern const uint16_t lm_gbk_to_uni[0xFE50 - 0x8140];
// The element type is signed because rev_lookup recognises a missing page by a negative number.
extern const int16_t lm_gbk_rev_index[256];
// The pages lie one after another, 256 codes each. The bound is left open here, so sizeof cannot
// be used on the array through this header.
extern const uint16_t lm_gbk_rev_pages[];
// One rank for each of 126 leads by 190 trails, in the row order that gbk_weight computes.
extern const uint16_t lm_gbk_rank[23940];
// Indexed by the code with the top bit of both bytes cleared, less 0x2121. The decoder checks the
// range first, and 0 marks a code without a character.
extern const uint16_t lm_gb2312_to_uni[0x777F - 0x2121];
extern const int16_t lm_gb2312_rev_index[256];
extern const uint16_t lm_gb2312_rev_pages[];
// Indexed by the raw code less 0xA140, unlike GB2312 with its cleared top bits.
extern const uint16_t lm_big5_to_uni[0xF9FF - 0xA140];
extern const int16_t lm_big5_rev_index[256];
extern const uint16_t lm_big5_rev_pages[];
// GB18030: to_uni holds the 23,940 two-byte codes then the 39,420 four-byte
// codes 81308130..8431A439; rev[cp] is the table index + 1 (0 none).
extern const uint16_t lm_gb18030_to_uni[63360];
// Index + 1 reaches at most 63360, so it still fits 16 bits.
extern const uint16_t lm_gb18030_rev[65536];
extern const uint16_t lm_gb18030_2022_to_uni[63360];
extern const uint16_t lm_gb18030_2022_rev[65536];

// Finds a character's code in two steps. For U+4E2D, index[0x4E] gives the page and entry 0x2D of
// that page the code. A missing page and an empty entry both come back as 0, so callers need a
// single test.
inline uint16_t rev_lookup(const int16_t* index, const uint16_t* pages, uint32_t wc) {
    // The index has 256 entries, so a larger code point would read past it.
    if (wc > 0xFFFF) return 0;
    int16_t pg = index[wc >> 8];
    return pg < 0 ? 0 : pages[(uint32_t)pg * 256 + (wc & 0xFF)];
}

// Unicode case data of one code point; null for code points without an entry
// (identity case maps, weight = the code point itself). Code points above
// U+FFFF never share the entry of their low 16 bits.
inline const UnicaseChar* unicase_get(const UnicaseChar* const* tab, uint32_t wc) {
    // The page table is indexed by the high byte of a 16-bit value; without this test a larger
    // code point would index far beyond that.
    if (wc > 0xFFFF) return nullptr;
    const UnicaseChar* page = tab[wc >> 8];
    // A page that is present gives an entry for each of its 256 code points, so null depends on
    // the page alone.
    return page ? page + (wc & 0xFF) : nullptr;
}
// Code points without an entry weigh as themselves, so they still compare and sort by code point.
inline uint32_t uni_weight(const UnicaseChar* const* tab, uint32_t wc) {
    const UnicaseChar* u = unicase_get(tab, wc);
    return u ? u->sort : wc;
}
// Falls back to wc itself, so callers need no test for a missing page.
inline uint32_t uni_toupper(const UnicaseChar* const* tab, uint32_t wc) {
    const UnicaseChar* u = unicase_get(tab, wc);
    return u ? u->toupper : wc;
}
inline uint32_t uni_tolower(const UnicaseChar* const* tab, uint32_t wc) {
    const UnicaseChar* u = unicase_get(tab, wc);
    return u ? u->tolower : wc;
}

// Padding rule of strnncollsp: the rest [p, e) of the longer text compared
// with spaces; swap is true when the rest belongs to b.
int pad_compare(const uint8_t* p, const uint8_t* e, bool rest_of_b);

// Sort-key weight fold of hash_sort.
inline void hash_fold(uint64_t& nr1, uint64_t& nr2, uint64_t w) {
    // The old nr2 goes into this step, so it must run before nr2 is raised. With nr1 = 1, nr2 = 4
    // and w = 0x61, the sum is 5 * 97 + 256 = 741, and 1 ^ 741 makes nr1 740. Overflow wraps, as
    // the types are unsigned.
    nr1 ^= (((nr1 & 63) + nr2) * w) + (nr1 << 8);
    // The step changes the multiplier for the next weight, so the result depends on the order of
    // the weights. Folding the same weights in another grouping of calls gives the same result as
    // long as both values are carried on.
    nr2 += 3;
}

// ---------------------------------------------------------------------------
// Operations of the handler tables, grouped by slot signature.

#define LM_CS_ISMB(n) uint32_t n(const CharSet* cs, const char* p, const char* e);
// These declaration macros bring their own semicolon, which is why the lists below set them side
// by side without one.
#define LM_CS_NUMCHARS(n) size_t n(const CharSet* cs, const char* b, const char* e);
#define LM_CS_CHARPOS(n) size_t n(const CharSet* cs, const char* b, const char* e, size_t nch);
// In the Chinese sets the result is the byte length of the well-formed prefix. *error is set to 1
// only when a bad character stopped the walk, not when nchars or the text ran out.
#define LM_CS_WFLEN(n) \
    size_t n(const CharSet* cs, const char* b, const char* e, size_t nchars, int* error);
// The Chinese decoders return the bytes consumed, or a CS_ code when the input is too short or has
// no mapping. Some failures leave *wc unwritten.
#define LM_CS_MBWC(n) int n(const CharSet* cs, uint32_t* wc, const uint8_t* s, const uint8_t* e);
// e is the end of the room at s. The Chinese encoders check it before they write and return the
// bytes written or a CS_ code.
#define LM_CS_WCMB(n) int n(const CharSet* cs, uint32_t wc, uint8_t* s, uint8_t* e);
#define LM_CS_CASESTR(n) size_t n(const CharSet* cs, char* str);
#define LM_CS_CASE(n) size_t n(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
// In the Chinese collations, prefix makes a text that starts with all of b compare equal to it.
// The reverse does not hold: a shorter than b stays less.
#define LM_CO_COLL(n) \
    int n(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b, size_t blen, bool prefix);
// Has no prefix flag, because this form settles a difference in length by comparing the rest with
// spaces.
#define LM_CO_COLLSP(n) \
    int n(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b, size_t blen);
// The Chinese versions fill the unused part of dst with spaces and return dstlen, not the length
// of the weights.
#define LM_CO_XFRM(n) \
    size_t n(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src, size_t srclen);
#define LM_CO_RANGE(n)                                                                          \
    int n(const CharSet* cs, const char* pattern, size_t plen, char escape, char w_one,        \
          char w_many, size_t res_length, char* min_str, char* max_str, size_t* min_len,      \
          size_t* max_len);
#define LM_CO_WILD(n)                                                                         \
    int n(const CharSet* cs, const char* str, const char* str_end, const char* wild,          \
          const char* wild_end, int escape, int w_one, int w_many);
#define LM_CO_CASECMP(n) int n(const CharSet* cs, const char* s, const char* t);
#define LM_CO_INSTR(n)                                                                           \
    uint32_t n(const CharSet* cs, const char* b, size_t blen, const char* s, size_t slen,        \
               CharMatch* match, uint32_t nmatch);
// nr1 and nr2 are read as well as written, so a caller must set them before the first call and can
// chain several keys through them.
#define LM_CO_HASH(n) \
    void n(const CharSet* cs, const uint8_t* key, size_t len, uint64_t* nr1, uint64_t* nr2);

int lm_cset_init_8bit(CharSet* cs, CsAllocFn alloc);
// Declaring through the macros keeps the functions of one slot on one signature. A definition with
// other parameters would still compile as a separate overload, and the mismatch would show up only
// at link time.
LM_CS_ISMB(ismbchar_gbk) LM_CS_ISMB(ismbchar_gb2312) LM_CS_ISMB(ismbchar_gb18030)
LM_CS_ISMB(ismbchar_gb18030_2022) LM_CS_ISMB(ismbchar_big5) LM_CS_ISMB(lm_ismbchar_utf8)
LM_CS_NUMCHARS(lm_numchars_8bit) LM_CS_NUMCHARS(lm_numchars_mb)
LM_CS_CHARPOS(lm_charpos_8bit) LM_CS_CHARPOS(lm_charpos_mb)
LM_CS_WFLEN(lm_well_formed_len_8bit) LM_CS_WFLEN(lm_well_formed_len_mb)
LM_CS_WFLEN(lm_well_formed_len_gbk) LM_CS_WFLEN(lm_well_formed_len_gb2312)
LM_CS_WFLEN(lm_well_formed_len_gb18030) LM_CS_WFLEN(lm_well_formed_len_gb18030_2022)
LM_CS_WFLEN(lm_well_formed_len_big5)
size_t lm_lengthsp_8bit(const CharSet* cs, const char* p, size_t len);
size_t lm_lengthsp_binary(const CharSet* cs, const char* p, size_t len);
LM_CS_NUMCHARS(lm_numcells_8bit) LM_CS_NUMCHARS(lm_numcells_mb)
LM_CS_MBWC(lm_mb_wc_latin1) LM_CS_MBWC(lm_mb_wc_8bit) LM_CS_MBWC(lm_mb_wc_bin)
LM_CS_MBWC(lm_utf8_uni) LM_CS_MBWC(lm_mb_wc_gbk) LM_CS_MBWC(lm_mb_wc_gb2312)
LM_CS_MBWC(lm_mb_wc_gb18030) LM_CS_MBWC(lm_mb_wc_gb18030_2022) LM_CS_MBWC(lm_mb_wc_big5)
LM_CS_WCMB(lm_wc_mb_latin1) LM_CS_WCMB(lm_wc_mb_8bit) LM_CS_WCMB(lm_wc_mb_bin)
LM_CS_WCMB(lm_uni_utf8) LM_CS_WCMB(lm_wc_mb_gbk) LM_CS_WCMB(lm_wc_mb_gb2312)
LM_CS_WCMB(lm_wc_mb_gb18030) LM_CS_WCMB(lm_wc_mb_gb18030_2022) LM_CS_WCMB(lm_wc_mb_big5)
LM_CS_CASESTR(lm_caseup_str_8bit) LM_CS_CASESTR(lm_casedn_str_8bit) LM_CS_CASESTR(lm_case_str_bin)
LM_CS_CASESTR(lm_caseup_str_utf8) LM_CS_CASESTR(lm_casedn_str_utf8)
LM_CS_CASESTR(lm_caseup_str_mb) LM_CS_CASESTR(lm_casedn_str_mb)
LM_CS_CASE(lm_caseup_8bit) LM_CS_CASE(lm_casedn_8bit) LM_CS_CASE(lm_case_bin)
LM_CS_CASE(lm_caseup_utf8) LM_CS_CASE(lm_casedn_utf8) LM_CS_CASE(lm_caseup_mb)
LM_CS_CASE(lm_casedn_mb)
size_t lm_snprintf_8bit(const CharSet* cs, char* to, size_t n, const char* fmt, ...);
size_t lm_long10_to_str_8bit(const CharSet* cs, char* to, size_t n, int radix, int64_t val);
size_t lm_longlong10_to_str_8bit(const CharSet* cs, char* to, size_t n, int radix, int64_t val);
void lm_fill_8bit(const CharSet* cs, char* to, size_t len, int fill);
int64_t lm_strntol_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end, int* err);
uint64_t lm_strntoul_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end, int* err);
int64_t lm_strntoll_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end, int* err);
uint64_t lm_strntoull_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end, int* err);
double lm_strntod_8bit(const CharSet* cs, const char* s, size_t len, char** end, int* err);
int64_t lm_strtoll10_8bit(const CharSet* cs, const char* s, char** end, int* err);
size_t lm_scan_8bit(const CharSet* cs, const char* b, const char* e, int kind);

int lm_coll_init_simple(CharSet* cs);
int lm_coll_init_8bit_bin(CharSet* cs);
LM_CO_COLL(lm_strnncoll_binary) LM_CO_COLL(lm_strnncoll_8bit_bin) LM_CO_COLL(lm_strnncoll_mb_bin)
LM_CO_COLL(lm_strnncoll_simple) LM_CO_COLL(lm_strnncoll_latin1_de) LM_CO_COLL(lm_strnncoll_gbk)
LM_CO_COLL(lm_strnncoll_gb18030) LM_CO_COLL(lm_strnncoll_gb18030_2022) LM_CO_COLL(lm_strnncoll_big5)
LM_CO_COLL(lm_strnncoll_utf8) LM_CO_COLL(lm_strnncoll_czech) LM_CO_COLL(lm_strnncoll_win1250ch)
LM_CO_COLLSP(lm_strnncollsp_binary) LM_CO_COLLSP(lm_strnncollsp_8bit_bin)
LM_CO_COLLSP(lm_strnncollsp_mb_bin) LM_CO_COLLSP(lm_strnncollsp_simple)
LM_CO_COLLSP(lm_strnncollsp_latin1_de) LM_CO_COLLSP(lm_strnncollsp_gbk)
LM_CO_COLLSP(lm_strnncollsp_gb18030) LM_CO_COLLSP(lm_strnncollsp_gb18030_2022)
LM_CO_COLLSP(lm_strnncollsp_big5) LM_CO_COLLSP(lm_strnncollsp_utf8)
LM_CO_COLLSP(lm_strnncollsp_czech) LM_CO_COLLSP(lm_strnncollsp_win1250ch)
LM_CO_XFRM(lm_strnxfrm_bin) LM_CO_XFRM(lm_strnxfrm_8bit_bin) LM_CO_XFRM(lm_strnxfrm_mb_bin)
LM_CO_XFRM(lm_strnxfrm_simple) LM_CO_XFRM(lm_strnxfrm_latin1_de) LM_CO_XFRM(lm_strnxfrm_gbk)
LM_CO_XFRM(lm_strnxfrm_gb18030) LM_CO_XFRM(lm_strnxfrm_gb18030_2022) LM_CO_XFRM(lm_strnxfrm_big5)
LM_CO_XFRM(lm_strnxfrm_utf8) LM_CO_XFRM(lm_strnxfrm_czech) LM_CO_XFRM(lm_strnxfrm_win1250ch)
size_t lm_strnxfrmlen_simple(const CharSet* cs, size_t len);
size_t lm_strnxfrmlen_utf8(const CharSet* cs, size_t len);
LM_CO_RANGE(lm_like_range_simple) LM_CO_RANGE(lm_like_range_mb) LM_CO_RANGE(lm_like_range_gbk)
LM_CO_RANGE(lm_like_range_gb18030) LM_CO_RANGE(lm_like_range_gb18030_2022)
LM_CO_RANGE(lm_like_range_big5) LM_CO_RANGE(lm_like_range_czech) LM_CO_RANGE(lm_like_range_win1250ch)
LM_CO_WILD(lm_wildcmp_8bit) LM_CO_WILD(lm_wildcmp_bin) LM_CO_WILD(lm_wildcmp_mb)
LM_CO_WILD(lm_wildcmp_mb_bin) LM_CO_WILD(lm_wildcmp_utf8)
int lm_wildcmp_unicode(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                       const char* wild_end, int escape, int w_one, int w_many,
                       const UnicaseChar* const* weights);
LM_CO_CASECMP(lm_strcasecmp_8bit) LM_CO_CASECMP(lm_strcasecmp_bin) LM_CO_CASECMP(lm_strcasecmp_mb_bin)
LM_CO_CASECMP(lm_strcasecmp_mb) LM_CO_CASECMP(lm_strcasecmp_utf8)
LM_CO_INSTR(lm_instr_bin) LM_CO_INSTR(lm_instr_simple) LM_CO_INSTR(lm_instr_mb)
LM_CO_HASH(lm_hash_sort_bin) LM_CO_HASH(lm_hash_sort_mb_bin) LM_CO_HASH(lm_hash_sort_simple)
LM_CO_HASH(lm_hash_sort_latin1_de) LM_CO_HASH(lm_hash_sort_utf8)
LM_CO_HASH(lm_hash_sort_gbk) LM_CO_HASH(lm_hash_sort_gb18030) LM_CO_HASH(lm_hash_sort_czech)
LM_CO_HASH(lm_hash_sort_win1250ch)
int lm_propagate_simple(const CharSet* cs, const uint8_t* str, size_t len);
int lm_propagate_complex(const CharSet* cs, const uint8_t* str, size_t len);

// Handler tables (registry.cpp).
extern const CharsetHandler lm_charset_gbk_handler, lm_charset_gb2312_handler,
    lm_charset_gb18030_handler, lm_charset_gb18030_2022_handler, lm_charset_big5_handler,
    lm_charset_utf8_handler, lm_charset_latin1_handler, lm_charset_8bit_handler,
    lm_charset_bin_handler;
// As with the tables above, the extern here is what gives these const objects external linkage.
extern const CollationHandler lm_collation_binary_handler, lm_collation_8bit_bin_handler,
    lm_collation_8bit_simple_ci_handler, lm_collation_german2_ci_handler,
    lm_collation_mb_bin_handler, lm_collation_gbk_ci_handler, lm_collation_gb2312_ci_handler,
    lm_collation_gb18030_ci_handler, lm_collation_gb18030_2022_ci_handler,
    lm_collation_big5_chinese_ci_handler, lm_collation_utf8_ci_handler,
    lm_collation_latin2_czech_ci_handler, lm_collation_czech_ci_handler;

// Bytes from 0x80 up may be negative as plain char; the unsigned view makes them usable as table
// indexes and in range tests.
inline const uint8_t* U8ptr(const char* p) { return (const uint8_t*)p; }

// UTF-8 decoding with the common one- to three-byte forms inline; the same
// results as lm_utf8_uni.
inline int utf8_decode_fast(const CharSet* cs, uint32_t* wc, const uint8_t* p, const uint8_t* e) {
    if (p < e) {
        uint8_t c = *p;
        if (c < 0x80) {
            *wc = c;
            return 1;
        }
        // The xor test accepts exactly 80..BF: BF gives 3F and passes, C0 gives 40 and fails. Lead
        // E0 is left to the full decoder, since its second byte has a narrower range that rules
        // out overlong forms. E4 B8 AD gives 4E2D.
        if (c >= 0xE1 && c <= 0xEF && e - p >= 3 && (p[1] ^ 0x80) < 0x40 && (p[2] ^ 0x80) < 0x40) {
            *wc = (uint32_t)(c & 0x0F) << 12 | (uint32_t)(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            return 3;
        }
        // Leads C0 and C1 could only start overlong forms, so the range begins at C2. C3 A9 gives
        // 3 << 6 | 0x29 = E9.
        if (c >= 0xC2 && c <= 0xDF && e - p >= 2 && (p[1] ^ 0x80) < 0x40) {
            *wc = (uint32_t)(c & 0x1F) << 6 | (p[1] & 0x3F);
            return 2;
        }
    }
    // Takes what the branches above did not settle: empty, cut-off and malformed input, lead E0
    // and leads from F0 up. The error codes thus come from a single place.
    return lm_utf8_uni(cs, wc, p, e);
}

// Decoding through the set's mb_wc, inline for UTF-8.
inline int uni_decode(const CharSet* cs, uint32_t* wc, const uint8_t* p, const uint8_t* e) {
    // Comparing the handler's function pointer replaces an indirect call with inline code for
    // UTF-8. A set with a different mb_wc takes the call below, so the shortcut does not alter its
    // results.
    if (cs->cset->mb_wc == lm_utf8_uni) return utf8_decode_fast(cs, wc, p, e);
    return cs->cset->mb_wc(cs, wc, p, e);
}
