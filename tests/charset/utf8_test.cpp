// UTF-8: decoding and encoding rules, utf8_general_ci, the generic
// multi-byte operations.

#include <gtest/gtest.h>

#include "charset/cs_internal.h"
#include "cs_test_util.h"

namespace {

const CharSet* ci = &lm_charset_utf8_general_ci;

TEST(Utf8, Decode) {
    struct Case {
        std::string bytes;
        int result;
        uint32_t wc;
    } cases[] = {
        {"A", 1, 0x41},
        {"\xC0\x80", 0, 0},              // overlong NUL
        {"\xC1\xBF", 0, 0},
        {"\x80", 0, 0},                  // lone continuation byte
        {"\xC3\xA9", 2, 0xE9},
        {"\xC3\x28", 0, 0},              // bad continuation
        {"\xE0\x80\x80", 0, 0},          // overlong
        {"\xE0\xA0\x80", 3, 0x0800},
        {"\xED\xA0\x80", 3, 0xD800},     // surrogates pass as characters
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        {"\xF4\x90\x80\x80", 4, 0x110000},
        {"\xF8\x88\x80\x80\x80", 5, 0x200000},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF},
        {"\xFC\x83\xBF\xBF\xBF\xBF", 0, 0},
        {"\xFE", 0, 0},
        {"\xFF", 0, 0},
        {"\xE4\xB8", -103, 0},           // truncated three-byte character
        {"\xF0\x90", -104, 0},
        {"\xC3", -102, 0},
        {"", -101, 0},
    };
    for (const Case& c : cases) {
        uint32_t wc = 0;
        int r = ci->cset->mb_wc(ci, &wc, U(c.bytes), U(c.bytes) + c.bytes.size());
        EXPECT_EQ(r, c.result) << testing::PrintToString(c.bytes);
        if (r > 0) {
            EXPECT_EQ(wc, c.wc);
        }
        uint32_t n = ci->cset->ismbchar(ci, c.bytes.data(), c.bytes.data() + c.bytes.size());
        EXPECT_EQ(n, r >= 2 ? (uint32_t)r : 0u);
    }
}

TEST(Utf8, Encode) {
    struct Case {
        uint32_t wc;
        size_t room;
        int result;
        std::string bytes;
    } cases[] = {
        {0x41, 1, 1, "A"},
        {0xE9, 2, 2, "\xC3\xA9"},
        {0x0800, 2, -103, ""},
        {0x0800, 3, 3, "\xE0\xA0\x80"},
        {0xD800, 3, 3, "\xED\xA0\x80"},
        {0x10FFFF, 4, 4, "\xF4\x8F\xBF\xBF"},
        {0x7FFFFFFF, 6, 6, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {0x7FFFFFFF, 5, -106, ""},
        {0x80000000u, 6, 0, ""},
        {0x41, 0, -101, ""},
    };
    for (const Case& c : cases) {
        uint8_t buf[8];
        int r = ci->cset->wc_mb(ci, c.wc, buf, buf + c.room);
        EXPECT_EQ(r, c.result) << std::hex << c.wc;
        if (r > 0) {
            EXPECT_EQ(std::string((char*)buf, (size_t)r), c.bytes);
        }
    }
}

TEST(Utf8, GeneralCiOrder) {
    struct Case {
        std::string a, b;
        int sp;  // strnncollsp sign
    } cases[] = {
        {"caf\xC3\xA9", "CAFE", 0},
        {"stra\xC3\x9F" "e", "strasse", 1},  // sharp s weighs as itself (U+00DF > S)
        {"\xC3\x80\xC3\xA5\xC3\x87", "aac", 0},
        {"\xC4\xB1", "I", 0},                 // dotless i
        {"\xC4\xB0", "i", 0},                 // I with dot
        {"\xC5\xBF", "s", 0},                 // long s
        {"\xCF\x82", "\xCE\xA3", 0},          // final sigma
        {"\xE1\xBC\x80", "\xCE\x91", 0},      // alpha with psili
        {"\xD1\x91", "\xD0\x95", 0},          // Cyrillic io
        {"\xC2\xB5", "\xCE\x9C", 0},          // micro sign
        {"\xE2\x84\xAA", "K", 1},             // Kelvin sign weighs as itself
        {"\xC8\xBA", "A", 1},                 // U+023A: later letter, itself
        {"abc", "abc   ", 0},
        {"a\t", "a", -1},
        {"a", "b", -1},
        // Beyond U+FFFF every character weighs 0xFFFF, as in its sort key.
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", 0},
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", 1},
        {"\xF0\x90\x80\x81", "\x01", 1},
        // A character that does not decode ends the text, as in its sort key.
        {"ab\xFF" "c", "ab", 0},
        {"ab\xFF" "c", "ab\t", 1},
        // A long shared ASCII start, then what decides: case, a character
        // of two bytes, a stray byte, trailing blanks, the end.
        {"0123456789abcdefX", "0123456789ABCDEFx", 0},
        {"0123456789abcdef\xC3\xA9", "0123456789abcdefE", 0},
        {"0123456789abcdef\xC3\xA9z", "0123456789abcdef\xC3\xA9y", 1},
        {"0123456789abcdef\xFF" "c", "0123456789abcdef", 0},
        {"0123456789abcdef\xFF" "c", "0123456789abcdef\t", 1},
        {"0123456789abcdefgh", "0123456789abcdefgh   ", 0},
        {"0123456789abcdefg", "0123456789abcdef", 1},
        {"0123456789abcdef\t", "0123456789abcdef", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collsp(ci, c.a, c.b), c.sp) << c.a << " / " << c.b;
        EXPECT_EQ(collsp(ci, c.b, c.a), -c.sp) << c.b << " / " << c.a;
    }
    EXPECT_EQ(coll(ci, "abc", "ab", true), 0);
    EXPECT_EQ(coll(ci, "ab", "abc", true), -1);
    EXPECT_EQ(coll(ci, "0123456789abcdefgh", "0123456789ABCDEF", true), 0);
    EXPECT_EQ(coll(ci, "0123456789abcdef", "0123456789abcdefgh", true), -1);
    EXPECT_EQ(coll(ci, "0123456789abcdef\xC3\xA9", "0123456789abcdefF"), -1);
    EXPECT_EQ(coll(ci, "abc", "ABC "), -1);  // trailing spaces count
    // Undecodable bytes fall back to byte order.
    EXPECT_EQ(coll(ci, "a\xFF", "a\xFE"), 1);
    EXPECT_EQ(collsp(&lm_charset_utf8_bin, "caf\xC3\xA9", "CAFE"), 1);
}

TEST(Utf8, CaseTableRows) {
    struct Row {
        uint32_t wc, up, dn;
    } rows[] = {
        {0x0130, 0x0130, 0x0069}, {0x0131, 0x0049, 0x0131}, {0x017F, 0x0053, 0x017F},
        {0x212A, 0x212A, 0x006B}, {0x2126, 0x2126, 0x03C9}, {0x212B, 0x212B, 0x00E5},
        {0x00B5, 0x039C, 0x00B5}, {0x00FF, 0x0178, 0x00FF}, {0x0180, 0x0180, 0x0180},
        {0x023A, 0x023A, 0x023A}, {0x00DF, 0x00DF, 0x00DF}, {0x0061, 0x0041, 0x0061},
        {0x1F600, 0x1F600, 0x1F600}, {0x10428, 0x10428, 0x10428},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(uni_toupper(ci->unicase, r.wc), r.up) << std::hex << r.wc;
        EXPECT_EQ(uni_tolower(ci->unicase, r.wc), r.dn) << std::hex << r.wc;
    }
    // A code point above U+FFFF never borrows the entry of its low 16 bits.
    EXPECT_EQ(uni_weight(ci->unicase, 0x10041), 0x10041u);
    // No mapping lengthens a character's UTF-8 form.
    for (uint32_t wc = 0; wc <= 0xFFFF; wc++) {
        auto len = [](uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; };
        ASSERT_LE(len(uni_toupper(ci->unicase, wc)), len(wc)) << wc;
        ASSERT_LE(len(uni_tolower(ci->unicase, wc)), len(wc)) << wc;
    }
}

TEST(Utf8, SortKeysAndHash) {
    EXPECT_EQ(xfrm(ci, "A", 5), std::string("\x00\x41\x00\x20\x00", 5));
    EXPECT_EQ(xfrm(ci, "a\xC3\xA9", 6), std::string("\x00\x41\x00\x45\x00\x20", 6));
    EXPECT_EQ(ci->coll->strnxfrmlen(ci, 6), 4u);
    // Keys order like the comparison.
    EXPECT_LT(xfrm(ci, "abc", 8), xfrm(ci, "ABD", 8));
    uint64_t a1, a2, b1, b2;
    hash_of(ci, "Caf\xC3\xA9  ", &a1, &a2);
    hash_of(ci, "CAFE", &b1, &b2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    hash_of(ci, "\xF0\x90\x81\x81", &a1, &a2);
    hash_of(ci, "\xC1", &b1, &b2);
    EXPECT_NE(a1, b1);
}

TEST(Utf8, CaseConversion) {
    char s[] = "\xC4\xB1x";  // dotless i, x
    EXPECT_EQ(ci->cset->caseup_str(ci, s), 2u);
    EXPECT_STREQ(s, "IX");
    char k[] = "\xE2\x84\xAA!";  // Kelvin sign lower-cases to k
    ci->cset->casedn_str(ci, k);
    EXPECT_STREQ(k, "k!");
    // An invalid byte is kept and the rest still converted.
    char bad[] = "a\xFF" "b";
    EXPECT_EQ(ci->cset->caseup(ci, bad, 3, bad, 3), 3u);
    EXPECT_STREQ(bad, "A\xFF" "B");
    char out[8];
    char src[] = "\xC3\xA9";
    EXPECT_EQ(ci->cset->caseup(ci, src, 2, out, 1), 0u);  // no room
    EXPECT_EQ(ci->coll->strcasecmp(ci, "Caf\xC3\xA9", "cAF\xC3\x89"), 0);
    EXPECT_NE(ci->coll->strcasecmp(ci, "abc", "abd"), 0);
    EXPECT_GT(ci->coll->strcasecmp(ci, "abc", "ab"), 0);
    EXPECT_LT(ci->coll->strcasecmp(ci, "ab", "abc"), 0);
}

TEST(Utf8, MultiByteOperations) {
    std::string t = "\xE4\xB8\xAD" "a" "\xFF" "b";  // 中 a <bad> b
    const char* b = t.data();
    const char* e = b + t.size();
    EXPECT_EQ(ci->cset->numchars(ci, b, e), 4u);
    EXPECT_EQ(ci->cset->charpos(ci, b, e, 2), 4u);
    std::string six = "\xC3\xA9\xC3\xA9\xC3\xA9";
    EXPECT_EQ(ci->cset->charpos(ci, six.data(), six.data() + 6, 5), 8u);
    EXPECT_EQ(ci->cset->numcells(ci, b, e), 4u);  // 2 + 1 + 0 + 1
    int err = -1;
    EXPECT_EQ(ci->cset->well_formed_len(ci, b, e, 10, &err), 4u);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(ci->cset->well_formed_len(ci, b, e, 1, &err), 3u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ci->cset->well_formed_len(ci, b, b + 2, 5, &err), 0u);
    EXPECT_EQ(err, 1);
    // Substring search follows the collation but keeps the byte length.
    CharMatch m[2];
    std::string hay = "x\xE4\xB8\xAD" "Caf\xC3\xA9";
    EXPECT_EQ(ci->coll->instr(ci, hay.data(), hay.size(), "CAF\xC3\x89", 5, m, 2), 2u);
    EXPECT_EQ(m[0].end, 4u);
    EXPECT_EQ(m[0].mb_len, 2u);
    EXPECT_EQ(m[1].end, 9u);
}

}  // namespace
