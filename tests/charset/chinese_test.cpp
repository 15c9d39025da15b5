// GBK, GB2312, GB18030 (both editions) and Big5.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "charset/cs_internal.h"
#include "cs_test_util.h"

namespace {

// Checks five Chinese character sets by calling through their function tables: cset for decoding,
// encoding, measuring and case mapping, coll for comparison and sort keys. Fixed vectors pin
// single codes, and full or sampled sweeps then confirm that decoding and encoding undo each
// other. The order tests compare texts directly and through their sort keys, since both have to
// sort alike where the order is kept in an index. The tests only read the shared character sets,
// so they can run in any order.
const CharSet* gbk = &lm_charset_gbk_chinese_ci;
const CharSet* gb2312 = &lm_charset_gb2312_chinese_ci;
const CharSet* gb18030 = &lm_charset_gb18030_chinese_ci;
const CharSet* gb2022 = &lm_charset_gb18030_2022_chinese_ci;
const CharSet* big5 = &lm_charset_big5_chinese_ci;

// A positive result is the number of bytes used, -2 marks bytes that form no character, and -102
// or -104 says that the text ends before the 2 or 4 bytes needed. Four-byte codes count in mixed
// radix: E3 32 9A 35, taken from 90 30 81 30, is 83*12600 + 2*1260 + 25*10 + 5 = 0xFFFFF, and
// adding 0x10000 gives U+10FFFF. The two GB18030 editions swap the codes of U+1E3F and U+E7C7.
TEST(Chinese, DecodeVectors) {
    struct Case {
        const CharSet* cs;
        std::string bytes;
        int result;
        uint32_t wc;
    } cases[] = {
        {gbk, "\x81\x40", 2, 0x4E02},
        {gbk, "\x81\x7F", -2, 0},
        {gbk, "\x80\x41", -2, 0},
        {gbk, "\xFE\x50", -2, 0},
        {gbk, "\xB0\xA1", 2, 0x554A},
        {gbk, "\xB0", -102, 0},
        {gbk, "a", 1, 'a'},
        {gb2312, "\xB0\xA1", 2, 0x554A},
        {gb2312, "\xB0\x21", 2, 0x554A},  // the trail's top bit is not examined
        {gb2312, "\xA1\x20", -2, 0},
        {gb18030, "\x81\x30\x81\x30", 4, 0x0080},
        {gb18030, "\x84\x31\xA4\x39", 4, 0xFFFF},
        {gb18030, "\x84\x31\xA5\x30", -2, 0},
        {gb18030, "\x90\x30\x81\x30", 4, 0x10000},
        {gb18030, "\xE3\x32\x9A\x35", 4, 0x10FFFF},
        {gb18030, "\xE3\x32\x9A\x36", -2, 0},  // beyond U+10FFFF: no character
        {gb2022, "\xFE\x39\xFE\x39", -2, 0},
        {gb18030, "\x81\x30\x81", -104, 0},
        {gb18030, "\x81\x30\x20\x30", -2, 0},
        {gb18030, "\x80\x40", -2, 0},
        {gb18030, "\x81\x20", -2, 0},
        {gb18030, "\x81\x40", 2, 0x4E02},
        {gb18030, "\xA8\xBC", 2, 0x1E3F},
        {gb18030, "\x81\x35\xF4\x37", 4, 0xE7C7},
        {gb2022, "\xA8\xBC", 2, 0xE7C7},
        {gb2022, "\x81\x35\xF4\x37", 4, 0x1E3F},
        {gb2022, "\xA6\xD9", 2, 0xFE10},
        {gb2022, "\xFE\x59", 2, 0x9FB4},
        {gb2022, "\xFE\xA0", 2, 0x9FBB},
        {big5, "\xA4\x40", 2, 0x4E00},
        {big5, "\xA1\x5A", 2, 0xFFFD},
        {big5, "\xA2\xCC", 2, 0xFFFD},
        {big5, "\xF9\xD6", 2, 0x7881},
        {big5, "\xF9\xDC", 2, 0x5AFA},
        {big5, "\xC7\x40", -2, 0},  // between the two ranges
        {big5, "\xF9\xDD", -2, 0},
    };
    for (const Case& c : cases) {
        uint32_t wc = 0;
        int r = c.cs->cset->mb_wc(c.cs, &wc, U(c.bytes), U(c.bytes) + c.bytes.size());
        EXPECT_EQ(r, c.result) << c.cs->collate_name << " " << testing::PrintToString(c.bytes);
        // On failure the character is not compared, as just the result code counts.
        if (r > 0) {
            EXPECT_EQ(wc, c.wc) << c.cs->collate_name;
        }
    }
}

// A result of 0 means that the set has no code for the character. Big5 shows why encoding is
// pinned separately: A1 5A and A2 CC both decode to U+FFFD, but U+FFFD encodes to A2 CE.
TEST(Chinese, EncodeVectors) {
    struct Case {
        const CharSet* cs;
        uint32_t wc;
        int result;
        std::string bytes;
    } cases[] = {
        {gbk, 0x20AC, 0, ""},
        {gbk, 0x4E02, 2, "\x81\x40"},
        {gb2312, 0x554A, 2, "\xB0\xA1"},
        {gb18030, 0x10FFFF, 4, "\xE3\x32\x9A\x35"},
        {gb18030, 0x10000, 4, "\x90\x30\x81\x30"},
        {gb18030, 0xFFFF, 4, "\x84\x31\xA4\x39"},
        {gb18030, 0x110000, 0, ""},
        {gb18030, 0x1E3F, 2, "\xA8\xBC"},
        {gb2022, 0x1E3F, 4, "\x81\x35\xF4\x37"},
        {gb2022, 0xFE10, 2, "\xA6\xD9"},
        {big5, 0xFFFD, 2, "\xA2\xCE"},
        {big5, 0x32A3, 2, "\xA1\xC0"},
        {big5, 0x4E00, 2, "\xA4\x40"},
    };
    for (const Case& c : cases) {
        uint8_t buf[4];
        int r = c.cs->cset->wc_mb(c.cs, c.wc, buf, buf + 4);
        EXPECT_EQ(r, c.result) << c.cs->collate_name << std::hex << " " << c.wc;
        if (r > 0) {
            EXPECT_EQ(std::string((char*)buf, (size_t)r), c.bytes);
        }
    }
    uint8_t b[4];
    // With room for one byte, a character that needs two must report -102 and not a shortened
    // code.
    EXPECT_EQ(gbk->cset->wc_mb(gbk, 0x4E02, b, b + 1), -102);
}

// Every decodable code encodes back to itself, except the codes that the
// tables deliberately fold (Big5's codes that decode to U+FFFD).
TEST(Chinese, RoundTrips) {
    // The expected counts catch codes that stop decoding, which the loop would otherwise skip in
    // silence. For GB18030 the count is the full grid: 126 leads times 190 trails (40 to FE
    // without 7F) = 23940.
    struct Set {
        const CharSet* cs;
        int expect;  // number of decodable two-byte codes
    } sets[] = {{gbk, 21791}, {gb2312, 7445}, {gb18030, 23940}, {gb2022, 23940}, {big5, 13466}};
    for (const Set& s : sets) {
        int count = 0;
        for (uint32_t lead = 0x81; lead <= 0xFE; lead++) {
            for (uint32_t trail = 0x40; trail <= 0xFE; trail++) {
                uint8_t in[2] = {(uint8_t)lead, (uint8_t)trail}, out[4];
                uint32_t wc;
                if (s.cs->cset->mb_wc(s.cs, &wc, in, in + 2) != 2) continue;
                // GB2312 ignores the trail's top bit, so B0 50 decodes like B0 D0. The encoder
                // returns the form with the bit set, and the low form would fail the comparison
                // below.
                if (s.cs == gb2312 && !(trail & 0x80)) continue;  // alias of the real code
                count++;
                // These codes count as decodable but are left out of the comparison, because one
                // character cannot encode back to several codes.
                if (s.cs == big5 && wc == 0xFFFD) continue;
                ASSERT_EQ(s.cs->cset->wc_mb(s.cs, wc, out, out + 4), 2)
                    << s.cs->collate_name << std::hex << " " << lead << trail;
                EXPECT_EQ(memcmp(in, out, 2), 0) << s.cs->collate_name << std::hex << lead << trail;
            }
        }
        EXPECT_EQ(count, s.expect) << s.cs->collate_name;  // Big5: the two forward ranges
    }
    // The four-byte codes of both editions.
    for (const CharSet* cs : {gb18030, gb2022}) {
        // There are 39420 four-byte codes up to U+FFFF, the last being 84 31 A4 39 at index 39419.
        // A step of 7 shares no factor with 10, so the samples still pass through all ten values
        // of the last byte.
        for (uint32_t lin = 0; lin < 39420; lin += 7) {
            // Splits the index into its four digits, the reverse of the decoder's sum: 1267 gives
            // 81 31 81 37.
            uint8_t in[4] = {(uint8_t)(0x81 + lin / 12600), (uint8_t)(0x30 + lin / 1260 % 10),
                             (uint8_t)(0x81 + lin / 10 % 126), (uint8_t)(0x30 + lin % 10)};
            uint8_t out[4];
            uint32_t wc;
            ASSERT_EQ(cs->cset->mb_wc(cs, &wc, in, in + 4), 4) << lin;
            ASSERT_EQ(cs->cset->wc_mb(cs, wc, out, out + 4), 4) << lin;
            EXPECT_EQ(memcmp(in, out, 4), 0) << lin;
        }
    }
}

// The length is that of the valid beginning in bytes, and err tells whether a bad or cut-off
// character ended it. This check is stricter than decoding: GB2312 decodes B0 21 but does not
// accept it here, so "a" plus that pair gives length 1.
TEST(Chinese, WellFormedLength) {
    struct Case {
        const CharSet* cs;
        // Some literals below are written in two pieces because a hex escape takes in all hex
        // digits that follow; "\xFFa" would be read as a single escape.
        std::string text;
        size_t len;
        int err;
    } cases[] = {
        {gbk, "ab\xB0\xA1\xB0", 4, 1},
        {gbk, "ab\xB0\xA1", 4, 0},
        {gbk, "\xFF" "a", 0, 1},
        {gb2312, "a\xB0\x21", 1, 1},
        {gb2312, "a\xB0\xA1", 3, 0},
        {gb18030, "\x81\x40" "\x81\x30\x81\x30", 6, 0},
        {gb18030, "\x81\x30\x81", 0, 1},
        {gb18030, "\x81\x20", 0, 1},
        {big5, "\xFA\x40", 0, 1},
    };
    for (const Case& c : cases) {
        // Starting from -1, which no case expects, reveals a call that leaves err unset.
        int err = -1;
        size_t n = c.cs->cset->well_formed_len(c.cs, c.text.data(), c.text.data() + c.text.size(),
                                               100, &err);
        EXPECT_EQ(n, c.len) << c.cs->collate_name << testing::PrintToString(c.text);
        EXPECT_EQ(err, c.err) << c.cs->collate_name << testing::PrintToString(c.text);
    }
}

TEST(Chinese, GbkRankOrder) {
    // Pinned rows must keep this relative order (these orders live in
    // indexes): A1A1 < A1A2 < A3B0 < A3C1 < B0A2 < B0A1 < 8140 < D7F9.
    const char* rows[] = {"\xA1\xA1", "\xA1\xA2", "\xA3\xB0", "\xA3\xC1",
                          "\xB0\xA2", "\xB0\xA1", "\x81\x40", "\xD7\xF9"};
    // Comparing neighbours is enough: the seven pairs chain into the order of all eight rows.
    for (size_t i = 0; i + 1 < sizeof rows / sizeof rows[0]; i++) {
        EXPECT_EQ(coll(gbk, rows[i], rows[i + 1]), -1) << i;
        // Sort keys are compared as unsigned bytes by std::string, so they must rank the
        // characters as the direct comparison does.
        EXPECT_LT(xfrm(gbk, rows[i], 2), xfrm(gbk, rows[i + 1], 2)) << i;
    }
    EXPECT_EQ(collsp(gbk, "\xB0\xA2", "\xB0\xA1"), -1);  // 阿 before 啊
    EXPECT_EQ(collsp(gbk, "~", "\x81\x40"), -1);           // ASCII before every two-byte
    // Letters compare without case, and this comparison ignores trailing spaces.
    EXPECT_EQ(collsp(gbk, "abc", "ABC  "), 0);
    // Each rank must be below 23940 and occur once; a repeated rank would give two characters the
    // same sort key.
    std::vector<bool> seen(23940);
    for (uint16_t r : lm_gbk_rank) {
        ASSERT_LT(r, 23940);
        ASSERT_FALSE(seen[r]);
        seen[r] = true;
    }
    // The key of a two-byte character is rank + 0x8100.
    std::string k = xfrm(gbk, "a\x81\x40", 5);
    EXPECT_EQ((uint8_t)k[0], 'A');
    // The added 0x8100 keeps the first key byte above all ASCII, so ASCII sorts first. The largest
    // rank, 23939, gives 0xDE83, which still fits in two bytes.
    EXPECT_GE((uint8_t)k[1], 0x81);
    EXPECT_EQ(k[3], ' ');
}

TEST(Chinese, Gb18030Order) {
    for (const CharSet* cs : {gb18030, gb2022}) {
        // Code order, as in the sort keys: characters by their bytes.
        EXPECT_EQ(coll(cs, "\xFE\x39\xFE\x39", "\x81\x40"), 1);
        // The lead bytes are equal, so the second byte decides: 30 is below 40, and the four-byte
        // character comes first.
        EXPECT_EQ(coll(cs, "\x81\x30\x81\x30", "\x81\x40"), -1);
        EXPECT_EQ(collsp(cs, "\x90\x30\x81\x30", "\x81\x30\x81\x30"), 1);
        // Distinct four-byte characters never compare equal (the first byte
        // counts too).
        EXPECT_EQ(coll(cs, "\x81\x30\x81\x30", "\x82\x30\x81\x30"), -1);
        EXPECT_EQ(coll(cs, "\x82\x30\x81\x30", "\x81\x30\x81\x30"), 1);
        EXPECT_EQ(coll(cs, "\x81\x40", "\x81\x41"), -1);
        EXPECT_EQ(collsp(cs, "a\x81\x40 ", "A\x81\x40"), 0);
        EXPECT_LT(xfrm(cs, "\x81\x30\x81\x30", 4), xfrm(cs, "\x82\x30\x81\x30", 4));
        // A key longer than its text is filled up with spaces.
        EXPECT_EQ(xfrm(cs, "\x81\x30\x81\x30", 6), "\x81\x30\x81\x30  ");
        // Two texts of two two-byte characters: the walk stays inside them.
        std::unique_ptr<uint8_t[]> a(new uint8_t[4]{0x81, 0x40, 0xB0, 0xA1});
        // The arrays hold exactly four bytes with no terminator, so a walk past the end would
        // leave the allocation. The texts differ in the last byte alone, which forces the
        // comparison to reach the second character.
        std::unique_ptr<uint8_t[]> b(new uint8_t[4]{0x81, 0x40, 0xB0, 0xA2});
        EXPECT_LT(cs->coll->strnncoll(cs, a.get(), 4, b.get(), 4, false), 0);
        EXPECT_LT(cs->coll->strnncollsp(cs, a.get(), 4, b.get(), 4), 0);
    }
}

// The key of a Big5 character is a weight that may differ from its code. C9 40 and A4 42 share the
// weight A442, F9 D6 moves to B6C3, while F9 D5 keeps its own code.
TEST(Chinese, Big5Keys) {
    struct Case {
        std::string ch;
        uint16_t weight;
    } cases[] = {
        {"\xA4\x40", 0xA440}, {"\xC9\x40", 0xA442}, {"\xA4\x42", 0xA442}, {"\xA1\x40", 0xA140},
        {"\xC8\xFE", 0xA140}, {"\xF9\xD6", 0xB6C3}, {"\xA2\x59", 0xAB45}, {"\xF9\xD5", 0xF9D5},
    };
    for (const Case& c : cases) {
        std::string k = xfrm(big5, c.ch, 2);
        // Puts the weight together with the high byte first. The casts stop a signed char from
        // spreading its sign bit over the result.
        EXPECT_EQ((uint8_t)k[0] << 8 | (uint8_t)k[1], c.weight) << testing::PrintToString(c.ch);
    }
    EXPECT_EQ(coll(big5, "\xA4\x40", "\xA4\x41"), -1);  // comparison by raw code
    EXPECT_EQ(xfrm(big5, "a", 3), "A  ");
}

TEST(Chinese, AsciiCaseOnly) {
    // A writable array is needed because caseup_str changes the text in place.
    char s[] = "ab\xB0\xA1z";
    gbk->cset->caseup_str(gbk, s);
    EXPECT_STREQ(s, "AB\xB0\xA1Z");
    EXPECT_EQ(gbk->coll->strcasecmp(gbk, "a\xB0\xA1", "A\xB0\xA1"), 0);
    EXPECT_NE(gbk->coll->strcasecmp(gbk, "a\xB0\xA1", "A\xB0\xA2"), 0);
    EXPECT_NE(gbk->coll->strcasecmp(gbk, "a", "\xB0\xA1"), 0);
    // A trail byte that looks like a letter is not case-mapped.
    char t[] = "\x81\x61";
    // The trail byte 61 is also the code of 'a', so case mapping has to step over whole characters
    // and not single bytes.
    gbk->cset->caseup_str(gbk, t);
    EXPECT_STREQ(t, "\x81\x61");
    // The lone lead byte at the end counts as one character: a, B0 A1 and B0 make 3.
    EXPECT_EQ(gbk->cset->numchars(gbk, "a\xB0\xA1\xB0", "a\xB0\xA1\xB0" + 4), 3u);
}

}  // namespace
