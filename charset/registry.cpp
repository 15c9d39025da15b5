// The handler tables, the twenty compiled-in descriptors and the registry.
//
// States of the registry: before init_charsets every index is 0; after it
// the indexes are final (position + 1) and everything here is read by all
// threads without locks. Nothing is ever added, removed or reordered, so an
// index means the same descriptor for the life of the process and on every
// node of one build.

#include <cstring>

#include "charset/cs_internal.h"

// ---------------------------------------------------------------------------
// Character-set handler tables

#define LM_CS_COMMON                                                                           \
    lm_snprintf_8bit, lm_long10_to_str_8bit, lm_longlong10_to_str_8bit, lm_fill_8bit,         \
        lm_strntol_8bit, lm_strntoul_8bit, lm_strntoll_8bit, lm_strntoull_8bit, lm_strntod_8bit, \
        lm_strtoll10_8bit, lm_scan_8bit

// The suffix set is pasted into the names of the four functions that know the byte layout of the
// encoding; the rest is shared by the Chinese sets. The entries are positional and must follow the
// member order of CharsetHandler. Swapping two entries of the same type would still compile.
#define LM_CS_CHINESE(set)                                                                       \
    {nullptr, ismbchar_##set, lm_numchars_mb, lm_charpos_mb, lm_well_formed_len_##set,           \
     lm_lengthsp_8bit, lm_numcells_8bit, lm_mb_wc_##set, lm_wc_mb_##set, lm_caseup_str_mb,        \
     lm_casedn_str_mb, lm_caseup_mb, lm_casedn_mb, LM_CS_COMMON}

// The address of a table identifies the encoding: same_encoding and charset_holds compare these
// pointers. A copy of a table with equal contents would therefore count as another encoding.
const CharsetHandler lm_charset_gbk_handler = LM_CS_CHINESE(gbk);
const CharsetHandler lm_charset_gb2312_handler = LM_CS_CHINESE(gb2312);
// Serves both the gb18030 and the gb13000 descriptors, which set different max_bytes.
const CharsetHandler lm_charset_gb18030_handler = LM_CS_CHINESE(gb18030);
const CharsetHandler lm_charset_gb18030_2022_handler = LM_CS_CHINESE(gb18030_2022);
const CharsetHandler lm_charset_big5_handler = LM_CS_CHINESE(big5);

// UTF-8 has its own case functions, and it is the only table here that uses lm_numcells_mb and
// lm_well_formed_len_mb.
const CharsetHandler lm_charset_utf8_handler = {
    nullptr, lm_ismbchar_utf8, lm_numchars_mb, lm_charpos_mb, lm_well_formed_len_mb,
    lm_lengthsp_8bit, lm_numcells_mb, lm_utf8_uni, lm_uni_utf8, lm_caseup_str_utf8,
    lm_casedn_str_utf8, lm_caseup_utf8, lm_casedn_utf8, LM_CS_COMMON};

// The null second entry stands where the multi-byte tables have their ismbchar function.
// Conversion to and from Unicode has its own latin1 pair, so the descriptors using this table pass
// no from_unicode table.
const CharsetHandler lm_charset_latin1_handler = {
    nullptr, nullptr, lm_numchars_8bit, lm_charpos_8bit, lm_well_formed_len_8bit,
    lm_lengthsp_8bit, lm_numcells_8bit, lm_mb_wc_latin1, lm_wc_mb_latin1, lm_caseup_str_8bit,
    lm_casedn_str_8bit, lm_caseup_8bit, lm_casedn_8bit, LM_CS_COMMON};

// The only character-set table with an init function in its first entry. latin2 and cp1250 share
// it and differ in the Unicode tables of their descriptors, so this pointer alone does not tell
// them apart.
const CharsetHandler lm_charset_8bit_handler = {
    lm_cset_init_8bit, nullptr, lm_numchars_8bit, lm_charpos_8bit, lm_well_formed_len_8bit,
    lm_lengthsp_8bit, lm_numcells_8bit, lm_mb_wc_8bit, lm_wc_mb_8bit, lm_caseup_str_8bit,
    lm_casedn_str_8bit, lm_caseup_8bit, lm_casedn_8bit, LM_CS_COMMON};

// One function fills both the upper and the lower case entries, and trailing space is measured by
// lm_lengthsp_binary instead of the 8-bit version the other tables use.
const CharsetHandler lm_charset_bin_handler = {
    nullptr, nullptr, lm_numchars_8bit, lm_charpos_8bit, lm_well_formed_len_8bit,
    lm_lengthsp_binary, lm_numcells_8bit, lm_mb_wc_bin, lm_wc_mb_bin, lm_case_str_bin,
    lm_case_str_bin, lm_case_bin, lm_case_bin, LM_CS_COMMON};

// ---------------------------------------------------------------------------
// Collation handler tables

const CollationHandler lm_collation_binary_handler = {
    nullptr, lm_strnncoll_binary, lm_strnncollsp_binary, lm_strnxfrm_bin, lm_strnxfrmlen_simple,
    lm_like_range_simple, lm_wildcmp_bin, lm_strcasecmp_bin, lm_instr_bin, lm_hash_sort_bin,
    lm_propagate_simple};

// Takes LIKE, substring search and hashing from the binary collation, but has its own init,
// comparison and sort key functions.
const CollationHandler lm_collation_8bit_bin_handler = {
    lm_coll_init_8bit_bin, lm_strnncoll_8bit_bin, lm_strnncollsp_8bit_bin, lm_strnxfrm_8bit_bin,
    lm_strnxfrmlen_simple, lm_like_range_simple, lm_wildcmp_bin, lm_strcasecmp_bin,
    lm_instr_bin, lm_hash_sort_bin, lm_propagate_simple};

// Comparison, sort key and hash come from one family. Keep them together when changing one:
// strings that compare equal must also hash equal, or hash lookups would miss them.
const CollationHandler lm_collation_8bit_simple_ci_handler = {
    lm_coll_init_simple, lm_strnncoll_simple, lm_strnncollsp_simple, lm_strnxfrm_simple,
    lm_strnxfrmlen_simple, lm_like_range_simple, lm_wildcmp_8bit, lm_strcasecmp_8bit,
    lm_instr_simple, lm_hash_sort_simple, lm_propagate_simple};

// Comparison, sort key and hash are special to this collation, while LIKE and substring search
// stay with the simple functions. It uses lm_propagate_complex, as the utf8 table does.
const CollationHandler lm_collation_german2_ci_handler = {
    nullptr, lm_strnncoll_latin1_de, lm_strnncollsp_latin1_de, lm_strnxfrm_latin1_de,
    lm_strnxfrmlen_simple, lm_like_range_simple, lm_wildcmp_8bit, lm_strcasecmp_8bit,
    lm_instr_simple, lm_hash_sort_latin1_de, lm_propagate_complex};

// Shared by every multi-byte _bin descriptor, from gb13000_bin to utf8_bin. The encoding is not
// part of this table; it comes from the cset table in the descriptor.
const CollationHandler lm_collation_mb_bin_handler = {
    nullptr, lm_strnncoll_mb_bin, lm_strnncollsp_mb_bin, lm_strnxfrm_mb_bin,
    lm_strnxfrmlen_simple, lm_like_range_simple, lm_wildcmp_mb_bin, lm_strcasecmp_mb_bin,
    lm_instr_mb, lm_hash_sort_mb_bin, lm_propagate_simple};

// set selects the two comparison functions and the sort key function. The LIKE range and the hash
// are separate parameters because some sets borrow them from another family.
#define LM_CO_CHINESE(set, range, hash)                                                         \
    {nullptr, lm_strnncoll_##set, lm_strnncollsp_##set, lm_strnxfrm_##set, lm_strnxfrmlen_simple, \
     range, lm_wildcmp_mb, lm_strcasecmp_mb, lm_instr_mb, hash, lm_propagate_simple}

const CollationHandler lm_collation_gbk_ci_handler =
    LM_CO_CHINESE(gbk, lm_like_range_gbk, lm_hash_sort_gbk);
// Passing "simple" as the set gives gb2312 the same comparison, sort key and hash functions as the
// 8-bit case-insensitive table; LIKE and substring search remain the multi-byte ones.
const CollationHandler lm_collation_gb2312_ci_handler =
    LM_CO_CHINESE(simple, lm_like_range_simple, lm_hash_sort_simple);
const CollationHandler lm_collation_gb18030_ci_handler =
    LM_CO_CHINESE(gb18030, lm_like_range_gb18030, lm_hash_sort_gb18030);
// Has its own comparison, sort key and LIKE range but shares the hash with gb18030, so a change to
// lm_hash_sort_gb18030 affects both.
const CollationHandler lm_collation_gb18030_2022_ci_handler =
    LM_CO_CHINESE(gb18030_2022, lm_like_range_gb18030_2022, lm_hash_sort_gb18030);
// Comparison and LIKE range are specific to big5, while the hash is the simple one.
const CollationHandler lm_collation_big5_chinese_ci_handler =
    LM_CO_CHINESE(big5, lm_like_range_big5, lm_hash_sort_simple);

// The only collation with its own sort key length function; the others use lm_strnxfrmlen_simple.
const CollationHandler lm_collation_utf8_ci_handler = {
    nullptr, lm_strnncoll_utf8, lm_strnncollsp_utf8, lm_strnxfrm_utf8, lm_strnxfrmlen_utf8,
    lm_like_range_mb, lm_wildcmp_utf8, lm_strcasecmp_utf8, lm_instr_mb, lm_hash_sort_utf8,
    lm_propagate_complex};

// LIKE matching is the binary one here, although strcasecmp is the 8-bit one. The cp1250 Czech
// table below uses lm_wildcmp_8bit instead.
const CollationHandler lm_collation_latin2_czech_ci_handler = {
    nullptr, lm_strnncoll_czech, lm_strnncollsp_czech, lm_strnxfrm_czech, lm_strnxfrmlen_simple,
    lm_like_range_czech, lm_wildcmp_bin, lm_strcasecmp_8bit, lm_instr_simple,
    lm_hash_sort_czech, lm_propagate_simple};

const CollationHandler lm_collation_czech_ci_handler = {
    nullptr, lm_strnncoll_win1250ch, lm_strnncollsp_win1250ch, lm_strnxfrm_win1250ch,
    lm_strnxfrmlen_simple, lm_like_range_win1250ch, lm_wildcmp_8bit, lm_strcasecmp_8bit,
    lm_instr_simple, lm_hash_sort_win1250ch, lm_propagate_simple};

// ---------------------------------------------------------------------------
// Descriptors

namespace {

// Being constexpr, it lets the descriptors be declared constinit: they are complete before any
// dynamic initialisation runs, so static constructors in other files can use them. Many
// neighbouring parameters have the same type, so a swapped pair of arguments compiles without
// complaint.
constexpr CharSet make_cs(uint32_t number, uint32_t state, const char* csname, const char* collname,
                const uint8_t* ctype, const uint8_t* lower, const uint8_t* upper,
                const uint8_t* sort, const uint16_t* to_uni, const UniIdx* from_uni,
                uint32_t xfrm, uint32_t minb, uint32_t maxb, uint16_t max_sort, uint8_t pad,
                const CharsetHandler* cset, const CollationHandler* coll) {
    // The braces zero every member that is not assigned below.
    CharSet cs{};
    cs.number = number;
    // 0 marks a descriptor that init_charsets has not numbered yet.
    cs.index = 0;
    cs.binary_number = 0;
    cs.state = state;
    cs.charset_name = csname;
    cs.collate_name = collname;
    cs.comment = "";
    cs.tailoring = nullptr;
    cs.ctype = ctype;
    cs.to_lower = lower;
    cs.to_upper = upper;
    cs.sort_order = sort;
    cs.to_unicode = to_uni;
    cs.from_unicode = from_uni;
    // This table and the two case factors below are the same for all descriptors, so they are not
    // parameters.
    cs.unicase = lm_unicase_default;
    cs.xfrm_factor = xfrm;
    cs.caseup_factor = 1;
    cs.casedn_factor = 1;
    cs.min_bytes = minb;
    cs.max_bytes = maxb;
    cs.min_sort_char = 0;
    cs.max_sort_char = max_sort;
    cs.pad_char = pad;
    cs.cset = cset;
    cs.coll = coll;
    return cs;
}

// Fills in what the Chinese sets have in common: ASCII case maps, no Unicode tables, at least one
// byte per character and a space as pad character. The handlers are passed by name, and the macro
// takes their addresses.
#define CHINESE(num, st, cn, co, ct, so, maxb, cset, coll)                                      \
    make_cs(num, st, cn, co, ct, lm_lower_ascii, lm_upper_ascii, so, nullptr, nullptr, 1, 1, maxb, \
            0xFF, 0x20, &cset, &coll)

}  // namespace

// The number 87 is also used by the gb18030, gb18030_2022 and gbk _bin descriptors, so a number
// does not identify one descriptor; the index does.
constinit CharSet lm_charset_gb13000_bin = CHINESE(87, 0x11, "gb13000", "gb13000_bin", lm_ctype_gb, nullptr,
                                         2, lm_charset_gb18030_handler, lm_collation_mb_bin_handler);
// Differs from gb18030_chinese_ci only in its names and in max_bytes, 2 instead of 4. Its number
// 28 is shared with the gb18030, gb18030_2022 and gbk collations.
constinit CharSet lm_charset_gb13000_chinese_ci =
    CHINESE(28, 0x61, "gb13000", "gb13000_chinese_ci", lm_ctype_gb, lm_sort_gb, 2,
            lm_charset_gb18030_handler, lm_collation_gb18030_ci_handler);
constinit CharSet lm_charset_gb18030_chinese_ci =
    CHINESE(28, 0x61, "gb18030", "gb18030_chinese_ci", lm_ctype_gb, lm_sort_gb, 4,
            lm_charset_gb18030_handler, lm_collation_gb18030_ci_handler);
constinit CharSet lm_charset_gb18030_bin = CHINESE(87, 0x11, "gb18030", "gb18030_bin", lm_ctype_gb, nullptr,
                                         4, lm_charset_gb18030_handler, lm_collation_mb_bin_handler);
// Uses the gb18030 sort and ctype tables, but its own handlers, so same_encoding keeps it apart
// from gb18030.
constinit CharSet lm_charset_gb18030_2022_chinese_ci =
    CHINESE(28, 0x61, "gb18030_2022", "gb18030_2022_chinese_ci", lm_ctype_gb, lm_sort_gb, 4,
            lm_charset_gb18030_2022_handler, lm_collation_gb18030_2022_ci_handler);
constinit CharSet lm_charset_gb18030_2022_bin =
    CHINESE(87, 0x11, "gb18030_2022", "gb18030_2022_bin", lm_ctype_gb, nullptr, 4,
            lm_charset_gb18030_2022_handler, lm_collation_mb_bin_handler);
constinit CharSet lm_charset_gbk_chinese_ci = CHINESE(28, 0x61, "gbk", "gbk_chinese_ci", lm_ctype_gb,
                                            lm_sort_gb, 2, lm_charset_gbk_handler,
                                            lm_collation_gbk_ci_handler);
// The _bin variants pass no sort order table.
constinit CharSet lm_charset_gbk_bin = CHINESE(87, 0x11, "gbk", "gbk_bin", lm_ctype_gb, nullptr, 2,
                                     lm_charset_gbk_handler, lm_collation_mb_bin_handler);
constinit CharSet lm_charset_gb2312_chinese_ci =
    CHINESE(24, 0x21, "gb2312", "gb2312_chinese_ci", lm_ctype_gb, lm_sort_gb, 2,
            lm_charset_gb2312_handler, lm_collation_gb2312_ci_handler);
constinit CharSet lm_charset_gb2312_bin = CHINESE(86, 0x11, "gb2312", "gb2312_bin", lm_ctype_gb, nullptr, 2,
                                        lm_charset_gb2312_handler, lm_collation_mb_bin_handler);
// big5 has its own ctype and sort tables, unlike the GB sets, which share theirs.
constinit CharSet lm_charset_big5_chinese_ci =
    CHINESE(1, 0x61, "big5", "big5_chinese_ci", lm_ctype_big5, lm_sort_big5, 2,
            lm_charset_big5_handler, lm_collation_big5_chinese_ci_handler);
constinit CharSet lm_charset_big5_bin = CHINESE(84, 0x11, "big5", "big5_bin", lm_ctype_big5, nullptr, 2,
                                      lm_charset_big5_handler, lm_collation_mb_bin_handler);
// Both case maps are the identity, so mapping a byte changes nothing, and the pad character is
// 0x00 where all other descriptors have a space.
constinit CharSet lm_charset_bin =
    make_cs(63, 0x31, "binary", "binary", lm_ctype_bin, lm_identity_map, lm_identity_map, nullptr,
            nullptr, nullptr, 1, 1, 1, 0xFF, 0x00, &lm_charset_bin_handler,
            &lm_collation_binary_handler);
// The Czech descriptors weigh single bytes case-insensitively (their upper
// case map) where a per-byte order is needed: LIKE, substring search, hashing.
constinit CharSet lm_charset_latin2_czech_ci =
    make_cs(2, 0x441, "latin2", "latin2_czech_cs", lm_ctype_latin2, lm_lower_latin2,
            lm_upper_latin2, lm_upper_latin2, lm_to_uni_latin2, lm_latin2_from_uni, 4, 1, 1, 0x00,
            0x20, &lm_charset_8bit_handler, &lm_collation_latin2_czech_ci_handler);
// Shares handler and Unicode tables with latin1_bin and latin1_german2_ci, so text in the three
// has the same encoding and only the comparison differs.
constinit CharSet lm_charset_latin1 =
    make_cs(8, 0x21, "latin1", "latin1_swedish_ci", lm_ctype_latin1, lm_lower_latin1,
            lm_upper_latin1, lm_sort_latin1_swedish, lm_to_uni_latin1, nullptr, 1, 1, 1, 0xFF,
            0x20, &lm_charset_latin1_handler, &lm_collation_8bit_simple_ci_handler);
// Keeps the latin1 case maps although it has no sort order table.
constinit CharSet lm_charset_latin1_bin =
    make_cs(47, 0x11, "latin1", "latin1_bin", lm_ctype_latin1, lm_lower_latin1, lm_upper_latin1,
            nullptr, lm_to_uni_latin1, nullptr, 1, 1, 1, 0xFF, 0x20, &lm_charset_latin1_handler,
            &lm_collation_8bit_bin_handler);
// xfrm_factor is 2 here and 1 in the other two latin1 descriptors.
constinit CharSet lm_charset_latin1_german2_ci =
    make_cs(31, 0x41, "latin1", "latin1_german2_ci", lm_ctype_latin1, lm_lower_latin1,
            lm_upper_latin1, lm_sort_latin1_german, lm_to_uni_latin1, nullptr, 2, 1, 1, 0xF7,
            0x20, &lm_charset_latin1_handler, &lm_collation_german2_ci_handler);
// Three bytes of UTF-8 reach up to U+FFFF, which is also max_sort_char here.
constinit CharSet lm_charset_utf8_general_ci =
    make_cs(33, 0xE1, "utf8", "utf8_general_ci", lm_ctype_utf8, lm_lower_ascii, lm_upper_ascii,
            lm_upper_ascii, nullptr, nullptr, 1, 1, 3, 0xFFFF, 0x20, &lm_charset_utf8_handler,
            &lm_collation_utf8_ci_handler);
constinit CharSet lm_charset_utf8_bin =
    make_cs(83, 0x91, "utf8", "utf8_bin", lm_ctype_utf8, lm_lower_ascii, lm_upper_ascii, nullptr,
            nullptr, nullptr, 1, 1, 3, 0xFF, 0x20, &lm_charset_utf8_handler,
            &lm_collation_mb_bin_handler);
// Lookups compare the strings given here, not the variable names: this one is found as
// "cp1250_czech_cs".
constinit CharSet lm_charset_cp1250_czech_ci =
    make_cs(34, 0x441, "cp1250", "cp1250_czech_cs", lm_ctype_cp1250, lm_lower_cp1250,
            lm_upper_cp1250, lm_upper_cp1250, lm_to_uni_cp1250, lm_cp1250_from_uni, 2, 1, 1, 0x00,
            0x20, &lm_charset_8bit_handler, &lm_collation_czech_ci_handler);

// The loops over this table stop at the null entry, so it must stay last. Where several
// descriptors satisfy a name lookup, the one that comes first here is returned. An extra entry
// without a larger SYS_CHARSET_NUM does not compile.
CharSet* sys_charsets[SYS_CHARSET_NUM + 1] = {
    &lm_charset_gb13000_bin,
    &lm_charset_gb13000_chinese_ci,
    &lm_charset_gb18030_chinese_ci,
    &lm_charset_gb18030_bin,
    &lm_charset_gb18030_2022_chinese_ci,
    &lm_charset_gb18030_2022_bin,
    &lm_charset_gbk_chinese_ci,
    &lm_charset_gbk_bin,
    &lm_charset_gb2312_chinese_ci,
    &lm_charset_gb2312_bin,
    &lm_charset_big5_chinese_ci,
    &lm_charset_big5_bin,
    &lm_charset_bin,
    &lm_charset_latin2_czech_ci,
    &lm_charset_latin1,
    &lm_charset_latin1_bin,
    &lm_charset_latin1_german2_ci,
    &lm_charset_utf8_general_ci,
    &lm_charset_utf8_bin,
    &lm_charset_cp1250_czech_ci,
    nullptr,
};

// Tells whether bytes of one descriptor mean the same characters in the other, regardless of
// collation. latin1 and latin1_bin match; latin2 and cp1250 share a handler but not their Unicode
// tables, so they do not.
bool same_encoding(const CharSet* a, const CharSet* b) {
    // Two null pointers also count as the same.
    if (a == b) return true;
    if (!a || !b) return false;
    // max_bytes is not compared, so gb13000 and gb18030 count as one encoding.
    return a->cset == b->cset && a->to_unicode == b->to_unicode && a->from_unicode == b->from_unicode;
}

// Not symmetric: a utf8 reader holds latin1 text, but a latin1 reader does not hold utf8 text. A
// null on one side only gives false.
bool charset_holds(const CharSet* reader, const CharSet* stored) {
    if (same_encoding(reader, stored)) return true;
    if (!reader || !stored) return false;
    // UTF-8 and four-byte GB18030 encode every character.
    if (reader->cset == &lm_charset_utf8_handler) return true;
    // gb13000 uses the gb18030 handler too, so the handler alone is not enough. The width test
    // refuses it: gb18030 holds latin1 text, gb13000 does not.
    return (reader->cset == &lm_charset_gb18030_handler || reader->cset == &lm_charset_gb18030_2022_handler) &&
           reader->max_bytes == 4;
}

void init_charsets() {
    // gb13000_bin gets index 1 and cp1250_czech_cs gets 20, leaving 0 for "not numbered". A second
    // call would store the same values again.
    for (uint32_t i = 0; sys_charsets[i]; i++) sys_charsets[i]->index = i + 1;
}

namespace {

// ASCII case-insensitive equality, independent of the process locale.
bool name_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        // Unsigned bytes keep values above 0x7F out of both letter ranges, so they match only
        // themselves.
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        // The difference is tested before the end. If one name is shorter, its NUL meets a letter
        // of the other and the loop stops, so neither name is read past its terminator.
        if (x != y) return false;
        if (!x) return true;
    }
}

// The name lookup shared by check_charset (flag CS_PRIMARY) and load_charset
// (flag CS_BINSORT).
CharSet* find_charset(const char* name, uint32_t flag) {
    if (!name) return nullptr;
    size_t len = strnlen(name, 128);
    // Names of 128 bytes or more match nothing. The limit leaves len at 127 or less, so the copy
    // below fits in buf with its NUL.
    if (len >= 128) return nullptr;
    char buf[128];
    memcpy(buf, name, len + 1);
    // A name with a dot is split at the first one: "utf8.utf8_bin" becomes "utf8" and "utf8_bin".
    // Both parts must belong to the same descriptor, and flag plays no part because the collation
    // is already named.
    char* dot = strchr(buf, '.');
    if (dot) {
        *dot = 0;
        const char* coll = dot + 1;
        for (CharSet** p = sys_charsets; *p; p++)
            if (name_eq((*p)->charset_name, buf) && name_eq((*p)->collate_name, coll))
                return *p;
        // No fallback follows, so "latin1.utf8_bin" finds nothing even though each part exists.
        return nullptr;
    }
    for (CharSet** p = sys_charsets; *p; p++) {
        // A character set name fits several descriptors, and flag picks among them; the first in
        // table order with that bit wins.
        if (name_eq((*p)->charset_name, buf) && ((*p)->state & flag)) return *p;
        // A collation name is accepted whatever the flag. Both tests run on one descriptor before
        // the next is looked at, so table order decides between the two kinds of match.
        if (name_eq((*p)->collate_name, buf)) return *p;
    }
    return nullptr;
}

}  // namespace

// A null, overlong or unknown name gives false. For a collation name or a dotted name the answer
// agrees with load_charset, since flag matters only for a bare character set name.
bool check_charset(const char* name) { return find_charset(name, CS_PRIMARY) != nullptr; }

// Returns the shared static descriptor itself, not a copy, so it must not be freed and a change to
// it would be seen everywhere. The result is nullptr when nothing matches, and its index is still
// 0 if init_charsets has not run.
CharSet* load_charset(const char* name) { return find_charset(name, CS_BINSORT); }
