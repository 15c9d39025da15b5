// Single-byte sets, the byte and weight-table collations and the shared
// number operations of the handler tables.

#include <gtest/gtest.h>

#include <cstdlib>

#include "charset/cs_internal.h"
#include "cs_test_util.h"

namespace {

// Runs one-byte descriptors through their handler tables: decoding and encoding, comparison, sort
// keys and hashes, number parsing and printing, then case and search. Handlers are called with the
// descriptor they were reached through as first argument. The tests share the global descriptors,
// except that the one rebuilding a reverse map works on a copy.
TEST(SingleByte, Conversions) {
    struct Case {
        const CharSet* cs;
        uint8_t byte;
        int mb_wc;      // result of mb_wc
        uint32_t wc;
    } dec[] = {
        {&lm_charset_latin1, 0x80, 1, 0x20AC},
        {&lm_charset_latin1, 0x81, 1, 0x0081},
        {&lm_charset_latin1, 0x00, 1, 0},
        {&lm_charset_latin2_czech_ci, 0x85, -1, 0},
        {&lm_charset_latin2_czech_ci, 0xB9, 1, 0x0161},
        {&lm_charset_cp1250_czech_ci, 0x81, -1, 0},
        {&lm_charset_cp1250_czech_ci, 0x9A, 1, 0x0161},
        {&lm_charset_bin, 0xFF, 1, 0xFF},
    };
    for (const Case& c : dec) {
        // A junk start value shows whether the decoder really stores its result; starting from 0,
        // the row for byte 0x00 would pass with nothing written.
        uint32_t wc = 0xDEAD;
        int r = c.cs->cset->mb_wc(c.cs, &wc, &c.byte, &c.byte + 1);
        EXPECT_EQ(r, c.mb_wc) << c.cs->collate_name << " " << (int)c.byte;
        if (r > 0) {
            EXPECT_EQ(wc, c.wc);
        }
        EXPECT_EQ(c.cs->cset->mb_wc(c.cs, &wc, &c.byte, &c.byte), CS_TOOSMALL);
    }
    struct Enc {
        const CharSet* cs;
        uint32_t wc;
        int r;
        uint8_t byte;
    } enc[] = {
        {&lm_charset_latin1, 0x20AC, 1, 0x80},
        {&lm_charset_latin1, 0x0080, 0, 0},
        {&lm_charset_latin1, 0x0081, 1, 0x81},
        {&lm_charset_latin1, 0x10041, 0, 0},
        {&lm_charset_latin1, 0, 1, 0},
        {&lm_charset_latin2_czech_ci, 0x0161, 1, 0xB9},
        {&lm_charset_latin2_czech_ci, 0x20AC, 0, 0},
        {&lm_charset_cp1250_czech_ci, 0x20AC, 1, 0x80},
        {&lm_charset_cp1250_czech_ci, 0x2122, 1, 0x99},
        {&lm_charset_bin, 0x100, 0, 0},
    };
    // A result of 0 means the set has no such character. latin1 has none for U+0080, as its byte
    // 0x80 is the euro sign, and U+10041 must fail too instead of being cut to 16 bits and stored
    // as 'A'.
    for (const Enc& c : enc) {
        uint8_t out = 0x55;
        EXPECT_EQ(c.cs->cset->wc_mb(c.cs, c.wc, &out, &out + 1), c.r) << std::hex << c.wc;
        if (c.r == 1) {
            EXPECT_EQ(out, c.byte);
        }
    }
}

// The reverse maps are exact inverses of the forward tables.
TEST(SingleByte, ReverseMapsInvertForwardTables) {
    for (const CharSet* cs : {&lm_charset_latin1, &lm_charset_latin2_czech_ci,
                              &lm_charset_cp1250_czech_ci}) {
        for (int b = 1; b < 256; b++) {
            uint8_t in = (uint8_t)b, out = 0;
            uint32_t wc;
            // Unassigned bytes have no code point to return from. The others must come back to
            // themselves, as 0xB9 does through U+0161 in latin2, so no two bytes may share a code
            // point.
            if (cs->cset->mb_wc(cs, &wc, &in, &in + 1) != 1) continue;
            ASSERT_EQ(cs->cset->wc_mb(cs, wc, &out, &out + 1), 1) << cs->collate_name << b;
            EXPECT_EQ(out, in) << cs->collate_name;
        }
    }
}

// lm_cset_init_8bit derives the same reverse map as the compiled-in one.
TEST(SingleByte, InitBuildsReverseIndex) {
    CharSet cs = lm_charset_cp1250_czech_ci;
    cs.from_unicode = nullptr;
    ASSERT_EQ(lm_cset_init_8bit(&cs, malloc), 0);
    ASSERT_NE(cs.from_unicode, nullptr);
    for (uint32_t wc = 0; wc < 0x2200; wc++) {
        uint8_t a = 0, b = 0;
        int ra = lm_wc_mb_8bit(&cs, wc, &a, &a + 1);
        int rb = lm_wc_mb_8bit(&lm_charset_cp1250_czech_ci, wc, &b, &b + 1);
        ASSERT_EQ(ra, rb) << wc;
        EXPECT_EQ(a, b);
    }
    // The plane with the most characters comes first.
    EXPECT_EQ(cs.from_unicode[0].from, 0x0000);
    // The map is a list ended by a null tab, its tables allocated one by one. The list is freed
    // last because this loop reads tab from it.
    for (const UniIdx* i = cs.from_unicode; i->tab; i++) free((void*)i->tab);
    free((void*)cs.from_unicode);
    EXPECT_EQ(lm_cset_init_8bit(&cs, [](size_t) -> void* { return nullptr; }), 1);
}

TEST(SingleByte, SwedishAndBinaryOrders) {
    const CharSet* sw = &lm_charset_latin1;
    EXPECT_EQ(collsp(sw, "abc", "ABC  "), 0);
    // The shorter text compares as if padded with blanks. Tab (0x09) sorts below the blank (0x20),
    // so the longer text is the smaller one.
    EXPECT_EQ(collsp(sw, "abc", "abc\t"), 1);
    EXPECT_EQ(collsp(sw, "abc", "abc x"), -1);
    EXPECT_EQ(coll(sw, "\xC5", "\xC4"), -1);  // A-ring before A-umlaut
    EXPECT_EQ(coll(sw, "abc", "ab", true), 0);
    EXPECT_EQ(coll(sw, "abc", "ab", false), 1);
    EXPECT_EQ(collsp(&lm_charset_bin, "a", "a "), -1);  // trailing spaces count
    EXPECT_EQ(collsp(&lm_charset_gbk_bin, "a", "a "), 0);
    EXPECT_EQ(collsp(&lm_charset_latin1_bin, "a\x01", "a"), -1);
    // The key holds weights, not bytes: a-umlaut (E4) becomes 5C, and blanks fill the key to five
    // bytes. Binary keys are filled with zeros instead.
    EXPECT_EQ(xfrm(sw, "ab\xE4", 5), "AB\x5C  ");
    EXPECT_EQ(xfrm(&lm_charset_bin, "ab", 4), std::string("ab\0\0", 4));
}

TEST(SingleByte, GermanExpansions) {
    // Here one byte can carry two weights: u-umlaut counts as UE and sharp s as SS, so texts of
    // different lengths can be equal.
    const CharSet* de = &lm_charset_latin1_german2_ci;
    EXPECT_EQ(collsp(de, "M\xFCller", "Mueller"), 0);
    EXPECT_EQ(collsp(de, "Stra\xDF" "e", "STRASSE"), 0);
    EXPECT_EQ(coll(de, "Strasse", "Stra\xDF", true), 0);
    EXPECT_EQ(coll(de, "Stra\xDF", "Strasse", false), -1);
    EXPECT_EQ(collsp(de, "\xE4", "a"), 1);  // the pending second weight decides
    EXPECT_EQ(xfrm(de, "\xDF", 3), "SS ");
    uint64_t a1, a2, b1, b2;
    hash_of(de, "M\xFCller  ", &a1, &a2);
    hash_of(de, "MUELLER", &b1, &b2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
}

TEST(SingleByte, IntegerOperations) {
    const CharSet* cs = &lm_charset_latin1;
    struct Case {
        const char* text;
        int base;
        int64_t value;
        int err;
        size_t endoff;
    } cases[] = {
        {"  -2147483649", 10, INT32_MIN, 34, 13},
        {"2147483648", 10, INT32_MAX, 34, 10},
        {"   ", 10, 0, 33, 0},
        {"+", 10, 0, 33, 0},
        {"12ab", 10, 12, 0, 2},
        {"12ab", 16, 4779, 0, 4},
        {"0x10", 16, 0, 0, 1},  // no prefix is recognised
    };
    // err is 33 for text without digits, where end returns to the start, and 34 for a value out of
    // range, which is clamped while end still passes the last digit. 12ab in base 16 is 4096 + 512
    // + 160 + 11 = 4779.
    for (const Case& c : cases) {
        char* end;
        int err = -1;
        EXPECT_EQ(cs->cset->strntol(cs, c.text, strlen(c.text), c.base, &end, &err), c.value)
            << c.text;
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.endoff) << c.text;
    }
    char* end;
    int err;
    // A minus sign on unsigned input wraps over the full 64 bits without an error, while a
    // positive value beyond 32 bits is clamped to 4294967295.
    EXPECT_EQ(cs->cset->strntoul(cs, "-1", 2, 10, &end, &err), UINT64_MAX);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(cs->cset->strntoul(cs, "4294967296", 10, 10, &end, &err), 4294967295u);
    EXPECT_EQ(err, 34);
    EXPECT_EQ(cs->cset->strntoll(cs, "-9223372036854775809", 20, 10, &end, &err), INT64_MIN);
    EXPECT_EQ(err, 34);
    EXPECT_EQ(cs->cset->strntoull(cs, "18446744073709551616", 20, 10, &end, &err), UINT64_MAX);
    EXPECT_EQ(err, 34);
    // The length bounds the digits.
    EXPECT_EQ(cs->cset->strntoll(cs, "12345", 3, 10, &end, &err), 123);
    double d = cs->cset->strntod(cs, "2.5e1x", 2147483647, &end, &err);
    EXPECT_DOUBLE_EQ(d, 25.0);
    EXPECT_EQ(*end, 'x');

    char buf[32];
    // The minimum has no positive counterpart in 64 signed bits, which makes it the edge case for
    // printing; the sign and 19 digits make 20.
    size_t n = cs->cset->longlong10_to_str(cs, buf, sizeof buf, -10, INT64_MIN);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(std::string(buf, n), "-9223372036854775808");
    EXPECT_EQ(cs->cset->longlong10_to_str(cs, buf, 1, 10, 0), 1u);
    EXPECT_EQ(cs->cset->long10_to_str(cs, buf, 3, 10, 12345), 3u);  // digits cut to n
    EXPECT_EQ(std::string(buf, 3), "123");
    EXPECT_EQ(cs->cset->scan(cs, ".000x", ".000x" + 5, 1), 4u);
    EXPECT_EQ(cs->cset->scan(cs, " \t\nx", " \t\nx" + 4, 2), 3u);
    EXPECT_EQ(cs->cset->scan(cs, "x", "x" + 1, 1), 0u);
}

TEST(SingleByte, CaseAndSearch) {
    const CharSet* cs = &lm_charset_latin1;
    char s[] = "abc\xE9\xF7";
    // E9 becomes C9, 0x20 lower, but the same step would turn F7 into the multiplication sign D7,
    // so it must stay.
    cs->cset->caseup_str(cs, s);
    EXPECT_STREQ(s, "ABC\xC9\xF7");  // the division sign has no case
    EXPECT_EQ(cs->coll->strcasecmp(cs, "Hello", "hELLO"), 0);
    EXPECT_NE(cs->coll->strcasecmp(cs, "Hello", "Help"), 0);
    CharMatch m[2];
    // The count tells the outcome: 2 for a match, with its byte range in m[1], 1 for an empty
    // needle, 0 for no match.
    EXPECT_EQ(cs->coll->instr(cs, "abc", 3, "B", 1, m, 2), 2u);
    EXPECT_EQ(m[1].beg, 1u);
    EXPECT_EQ(m[1].end, 2u);
    EXPECT_EQ(m[1].mb_len, 1u);
    EXPECT_EQ(cs->coll->instr(cs, "abc", 3, "", 0, m, 2), 1u);
    EXPECT_EQ(cs->coll->instr(cs, "ab", 2, "abc", 3, m, 2), 0u);
    EXPECT_EQ(lm_charset_latin1_bin.coll->instr(&lm_charset_latin1_bin, "abc", 3, "B", 1, m, 2), 0u);
    char t[] = "MiX";
    // The binary set has no letter case, so the bytes stay unchanged and the full length is
    // returned.
    EXPECT_EQ(lm_charset_bin.cset->casedn(&lm_charset_bin, t, 3, t, 3), 3u);
    EXPECT_STREQ(t, "MiX");
}

}  // namespace
