// Character sets and collations. Every piece of text in the server is read
// through a CharSet: one descriptor is one character set together with one
// collation. It carries the per-byte tables and two handler tables: how bytes
// form characters (CharsetHandler) and how texts compare, sort, match LIKE
// patterns and hash (CollationHandler). Callers never branch on the set; they
// call through the tables.
//
// The descriptors are compiled-in constants listed in sys_charsets; the
// 1-based position in that list (CharSet::index, written once by
// init_charsets) identifies a set inside the server and between nodes.
//
// Lengths given to the operations are in bytes; character counts come from
// numchars and charpos. Nothing here raises an error or takes a lock.
//
// The number parsing and printing routines and the bounded formatter are
// declared at the end of this header.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct CharSet;

// Flags of CharSet::state.
enum : uint32_t {
    CS_COMPILED = 0x01,
    CS_BINSORT = 0x10,   // the collation compares bytes
    CS_PRIMARY = 0x20,   // the set's default case-insensitive collation
    CS_STRNXFRM = 0x40,  // sort key is not a plain per-byte map
    CS_UNICODE = 0x80,
    CS_CSSORT = 0x400,   // case-sensitive multi-level sort
};

// Bits of the ctype table (entry b + 1 classifies byte b, entry 0 end of input).
enum : uint8_t {
    CT_UPPER = 0x01,
    CT_LOWER = 0x02,
    CT_DIGIT = 0x04,
    CT_SPACE = 0x08,
    CT_PUNCT = 0x10,
    CT_CNTRL = 0x20,
    CT_BLANK = 0x40,
    CT_XDIGIT = 0x80,
};

// One range of the reverse map of a single-byte set: tab[cp - from] is the
// byte of code point cp (0 = none). An array ends with an entry whose tab is
// null; the first range that contains a code point answers.
struct UniIdx {
    uint16_t from;
    uint16_t to;
    const uint8_t* tab;
};

// Case and weight data of one code point (the weight is the utf8_general_ci
// order).
struct UnicaseChar {
    uint16_t toupper;
    uint16_t tolower;
    uint16_t sort;
};

// Result slot of the instr operation; offsets from the start of the text.
struct CharMatch {
    uint32_t beg;
    uint32_t end;
    uint32_t mb_len;
};

// Results of mb_wc and wc_mb besides a positive byte count.
enum {
    CS_ILSEQ = 0,          // illegal sequence / no encoding
    CS_ILUNI = 0,
    CS_NOMAP_1 = -1,       // single byte without a mapping
    CS_NOMAP_MB = -2,      // multi-byte code invalid or unmapped
    CS_TOOSMALL = -101,    // s >= e; -100 - n: n bytes needed
    CS_TOOSMALL2 = -102,
    CS_TOOSMALL3 = -103,
    CS_TOOSMALL4 = -104,
    CS_TOOSMALL5 = -105,
    CS_TOOSMALL6 = -106,
};

typedef void* (*CsAllocFn)(size_t n);

// Character-set operations, in slot order. Ranges are [b, e).
struct CharsetHandler {
    int (*init)(CharSet* cs, CsAllocFn alloc);
    uint32_t (*ismbchar)(const CharSet* cs, const char* p, const char* e);
    size_t (*numchars)(const CharSet* cs, const char* b, const char* e);
    size_t (*charpos)(const CharSet* cs, const char* b, const char* e, size_t n);
    size_t (*well_formed_len)(const CharSet* cs, const char* b, const char* e, size_t nchars,
                              int* error);
    size_t (*lengthsp)(const CharSet* cs, const char* p, size_t len);
    size_t (*numcells)(const CharSet* cs, const char* b, const char* e);
    int (*mb_wc)(const CharSet* cs, uint32_t* wc, const uint8_t* s, const uint8_t* e);
    int (*wc_mb)(const CharSet* cs, uint32_t wc, uint8_t* s, uint8_t* e);
    size_t (*caseup_str)(const CharSet* cs, char* str);
    size_t (*casedn_str)(const CharSet* cs, char* str);
    size_t (*caseup)(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
    size_t (*casedn)(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
    size_t (*snprintf)(const CharSet* cs, char* to, size_t n, const char* fmt, ...);
    size_t (*long10_to_str)(const CharSet* cs, char* to, size_t n, int radix, int64_t val);
    size_t (*longlong10_to_str)(const CharSet* cs, char* to, size_t n, int radix, int64_t val);
    void (*fill)(const CharSet* cs, char* to, size_t len, int fill);
    int64_t (*strntol)(const CharSet* cs, const char* s, size_t len, int base, char** end, int* err);
    uint64_t (*strntoul)(const CharSet* cs, const char* s, size_t len, int base, char** end,
                         int* err);
    int64_t (*strntoll)(const CharSet* cs, const char* s, size_t len, int base, char** end,
                        int* err);
    uint64_t (*strntoull)(const CharSet* cs, const char* s, size_t len, int base, char** end,
                          int* err);
    double (*strntod)(const CharSet* cs, const char* s, size_t len, char** end, int* err);
    int64_t (*strtoll10)(const CharSet* cs, const char* s, char** end, int* err);
    size_t (*scan)(const CharSet* cs, const char* b, const char* e, int kind);
};

// Collation operations, in slot order. Comparisons answer negative, 0 or
// positive.
struct CollationHandler {
    int (*init)(CharSet* cs);
    int (*strnncoll)(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                     size_t blen, bool b_is_prefix);
    int (*strnncollsp)(const CharSet* cs, const uint8_t* a, size_t alen, const uint8_t* b,
                       size_t blen);
    size_t (*strnxfrm)(const CharSet* cs, uint8_t* dst, size_t dstlen, const uint8_t* src,
                       size_t srclen);
    size_t (*strnxfrmlen)(const CharSet* cs, size_t len);
    int (*like_range)(const CharSet* cs, const char* pattern, size_t plen, char escape,
                      char w_one, char w_many, size_t res_length, char* min_str, char* max_str,
                      size_t* min_len, size_t* max_len);
    int (*wildcmp)(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                   const char* wild_end, int escape, int w_one, int w_many);
    int (*strcasecmp)(const CharSet* cs, const char* s, const char* t);
    uint32_t (*instr)(const CharSet* cs, const char* b, size_t blen, const char* s, size_t slen,
                      CharMatch* match, uint32_t nmatch);
    void (*hash_sort)(const CharSet* cs, const uint8_t* key, size_t len, uint64_t* nr1,
                      uint64_t* nr2);
    int (*propagate)(const CharSet* cs, const uint8_t* str, size_t len);
};

struct CharSet {
    uint32_t number;         // fixed collation number (descriptive)
    uint32_t index;          // 1-based position in sys_charsets
    uint32_t binary_number;
    uint32_t state;          // CS_* flags
    const char* charset_name;
    const char* collate_name;
    const char* comment;
    const char* tailoring;
    const uint8_t* ctype;        // 257 entries
    const uint8_t* to_lower;     // 256
    const uint8_t* to_upper;     // 256
    const uint8_t* sort_order;   // 256 or null
    const uint16_t* to_unicode;  // 256 or null (single-byte sets)
    const UniIdx* from_unicode;  // reverse of to_unicode or null
    const UnicaseChar* const* unicase;  // 256 plane pointers
    uint32_t xfrm_factor;
    uint8_t caseup_factor;
    uint8_t casedn_factor;
    uint32_t min_bytes;
    uint32_t max_bytes;
    uint16_t min_sort_char;
    uint16_t max_sort_char;
    uint8_t pad_char;
    const CharsetHandler* cset;
    const CollationHandler* coll;
};

enum { SYS_CHARSET_NUM = 20 };

// The registry, in its fixed order; entry SYS_CHARSET_NUM is null.
extern CharSet* sys_charsets[SYS_CHARSET_NUM + 1];

extern CharSet lm_charset_gb13000_bin;              // 1
extern CharSet lm_charset_gb13000_chinese_ci;       // 2
extern CharSet lm_charset_gb18030_chinese_ci;       // 3
extern CharSet lm_charset_gb18030_bin;              // 4
extern CharSet lm_charset_gb18030_2022_chinese_ci;  // 5
extern CharSet lm_charset_gb18030_2022_bin;         // 6
extern CharSet lm_charset_gbk_chinese_ci;           // 7
extern CharSet lm_charset_gbk_bin;                  // 8
extern CharSet lm_charset_gb2312_chinese_ci;        // 9
extern CharSet lm_charset_gb2312_bin;               // 10
extern CharSet lm_charset_big5_chinese_ci;          // 11
extern CharSet lm_charset_big5_bin;                 // 12
extern CharSet lm_charset_bin;                      // 13
extern CharSet lm_charset_latin2_czech_ci;          // 14
extern CharSet lm_charset_latin1;                   // 15
extern CharSet lm_charset_latin1_bin;               // 16
extern CharSet lm_charset_latin1_german2_ci;        // 17
extern CharSet lm_charset_utf8_general_ci;          // 18 (catalog text)
extern CharSet lm_charset_utf8_bin;                 // 19
extern CharSet lm_charset_cp1250_czech_ci;          // 20

// The shared Unicode case and weight table (256 plane pointers).
extern const UnicaseChar* const lm_unicase_default[256];

// Writes index = position + 1 into every descriptor. Boot thread, once.
void init_charsets();
// Whether name is a set name with a primary collation, "set.collation" or a
// collation name (ASCII case-insensitive).
bool check_charset(const char* name);
// The descriptor for name: a bare set name gives its binary collation, a
// collation name or "set.collation" that collation; null when unknown.
CharSet* load_charset(const char* name);
// The descriptor of a registry index (1..20), null otherwise.
inline CharSet* get_charset(uint32_t index) {
    return index >= 1 && index <= SYS_CHARSET_NUM ? sys_charsets[index - 1] : nullptr;
}
// Whether two descriptors hold text in the same bytes: the same character
// handlers over the same Unicode tables. Collations of one set (utf8_bin and
// utf8_general_ci, gbk_bin and gbk_chinese_ci) share their encoding, so text
// passes between them unconverted; their orders may still differ.
bool same_encoding(const CharSet* a, const CharSet* b);
// Whether every character text of set `stored` can hold has a form in set
// `reader`, so that reading converts it without dropping any: the same
// encoding, or UTF-8 or four-byte GB18030 reading any set. Otherwise (GBK reading UTF-8) characters the reader lacks are
// dropped, so two stored texts can read the same. A false answer where
// nothing would be lost costs an index bound only.
bool charset_holds(const CharSet* reader, const CharSet* stored);

// ---------------------------------------------------------------------------
// Number parsing and printing. These read ASCII digits and the Latin-1
// classification and never depend on the process locale.

// Signed 32-bit parse returned in 64 bits; saturates with errno ERANGE, EDOM
// when there is no number. Bases 0 and 2..36 (others read as 10).
int64_t lm_strtol(const char* text, char** end, int base);
// Unsigned 64-bit parse; a '-' negates modulo 2^64; ERANGE saturates.
uint64_t lm_strtoul(const char* text, char** end, int base);
// Fast decimal parse. *error: -1 negative, 0 non-negative, 1 overflow,
// 2 no number. end (in/out) bounds the text when given.
int64_t lm_strtoll10(const char* text, char** end, int* error);
// Double parse bounded by *end (in/out); *error 0, or 3 on overflow.
double lm_strtod(const char* text, char** end, int* error);
double lm_atof(const char* text);
// The C library's strtod and strtof read in the "C" locale whatever the
// process locale is (a comma-decimal LC_NUMERIC must not change what a
// number reads as). Same forms, errno and end position as strtod/strtof.
double strtod_c(const char* text, char** end);
float strtof_c(const char* text, char** end);
// Parse bounded by [lower, upper]; null on error (errno EDOM or ERANGE).
char* str2int(const char* text, int radix, int64_t lower, int64_t upper, int64_t* value);
// Radix 2..36 unsigned, -2..-36 signed; returns the NUL position or null.
char* longlong2str(int64_t value, char* dst, int radix);
char* int2str(int64_t value, char* dst, int radix, int upper_case);
// Decimal, signed when radix is negative; returns the NUL position.
char* longlong10_to_str(int64_t value, char* dst, int radix);
char* int10_to_str(int64_t value, char* dst, int radix);
char* llstr(int64_t value, char* buf);

// ---------------------------------------------------------------------------
// Bounded formatter: %c %d %u %x %s %p %q (IPv4 text of a 64-bit integer),
// widths, '0' padding, precisions, 'l'. Always NUL-terminates (size >= 1) and
// returns the bytes written without the NUL.
size_t lm_vsnprintf(char* dst, size_t size, const char* format, va_list ap);
size_t lm_snprintf(char* dst, size_t size, const char* format, ...);
size_t lm_compute_vslen(const char* format, va_list ap);
// Formats into a new string of the current memory context.
char* tstr_format(const char* format, ...);
// Dotted IPv4 text of addr (first octet in the high byte); dst holds 16.
void ip_to_str(uint32_t addr, char* dst);
