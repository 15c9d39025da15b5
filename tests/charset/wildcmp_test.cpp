// LIKE matching and LIKE ranges.

#include <gtest/gtest.h>

#include "cs_test_util.h"

namespace {

TEST(Wildcmp, PerByte) {
    const CharSet* sw = &lm_charset_latin1;
    const CharSet* bin = &lm_charset_latin1_bin;
    struct Case {
        const CharSet* cs;
        std::string str, pat;
        int r;
    } cases[] = {
        {sw, "abc", "a%", 0},     {sw, "abc", "%c", 0},     {sw, "abc", "a_c", 0},
        {sw, "a", "a_", 1},       {sw, "", "_", -1},        {sw, "", "%", 0},
        {sw, "", "", 0},          {sw, "a", "", 1},         {sw, "abc", "A%", 0},
        {sw, "a%b", "a\\%b", 0},  {sw, "axb", "a\\%b", 1},  {sw, "a\\", "a\\", 0},
        {bin, "abc", "A%", 1},    {bin, "abc", "a%", 0},    {sw, "abcabd", "%ab_", 0},
        {sw, "xaybzc", "%a%b%c", 0}, {sw, "xaybz", "%a%b%c", -1}, {sw, "ab", "%b%b", -1},
        {sw, "abcde", "a%%e", 0}, {sw, "abc", "%_", 0},     {sw, "ab", "a__", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wild(c.cs, c.str, c.pat), c.r) << c.cs->collate_name << " '" << c.str << "' '"
                                                 << c.pat << "'";
}

TEST(Wildcmp, MultiByteAndUnicode) {
    const CharSet* gbk = &lm_charset_gbk_chinese_ci;
    const CharSet* gbkb = &lm_charset_gbk_bin;
    const CharSet* u8 = &lm_charset_utf8_general_ci;
    const CharSet* u8b = &lm_charset_utf8_bin;
    struct Case {
        const CharSet* cs;
        std::string str, pat;
        int r;
    } cases[] = {
        {gbk, "\xB0\xA1x", "_x", 0},             // _ takes a whole character
        {gbk, "\xB0\xA1x", "__x", 1},
        {gbk, "a\xB0\xA1", "A%", 0},
        {gbk, "\xB0\xA1\xB0\xA2", "%\xB0\xA2", 0},
        {gbk, "\xB0\xA1\xB0\xA2", "%\xA1\xB0%", -1},  // no match across characters
        {gbkb, "abc", "A%", 1},
        {gbk, "x\xB0\xA1y", "%\xB0\xA1_", 0},
        {u8, "caf\xC3\xA9", "CAF\xC3\x89%", 0},
        {u8, "CAF\xC3\x89", "caf\xC3\xA9%", 0},
        {u8, "\xE4\xB8\xAD", "_", 0},            // _ takes a three-byte character
        {u8, "\xE4\xB8\xAD" "a", "_A", 0},
        {u8, "abc", "%C", 0},
        {u8, "abc", "%d", -1},
        {u8, "a%c", "a\\%c", 0},
        {u8, "abc", "a\\%c", 1},
        {u8, "", "_", 1},
        {u8, "", "%", 0},
        {u8b, "abc", "A%", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wild(c.cs, c.str, c.pat), c.r)
            << c.cs->collate_name << " " << testing::PrintToString(c.str) << " "
            << testing::PrintToString(c.pat);
}

struct Range {
    std::string mn, mx;
    size_t mnl, mxl;
};

Range range(const CharSet* cs, const std::string& pat, size_t len) {
    Range r;
    r.mn.assign(len, '?');
    r.mx.assign(len, '?');
    EXPECT_EQ(cs->coll->like_range(cs, pat.data(), pat.size(), '\\', '_', '%', len, r.mn.data(),
                                   r.mx.data(), &r.mnl, &r.mxl),
              0);
    return r;
}

TEST(LikeRange, Simple) {
    Range r = range(&lm_charset_latin1, "ab%", 5);
    EXPECT_EQ(r.mn, std::string("ab\0\0\0", 5));
    EXPECT_EQ(r.mx, "ab\xFF\xFF\xFF");
    EXPECT_EQ(r.mnl, 5u);
    EXPECT_EQ(r.mxl, 5u);
    r = range(&lm_charset_latin1_bin, "ab%", 5);
    EXPECT_EQ(r.mnl, 2u);  // binary sort: the real prefix length
    r = range(&lm_charset_latin1, "ab_c", 5);
    EXPECT_EQ(r.mn, std::string("ab\0c ", 5));
    EXPECT_EQ(r.mx, "ab\xFF" "c ");
    EXPECT_EQ(r.mnl, 4u);
    EXPECT_EQ(r.mxl, 4u);
    r = range(&lm_charset_latin1, "a\\%b", 4);
    EXPECT_EQ(r.mn, "a%b ");
    EXPECT_EQ(r.mnl, 3u);
}

TEST(LikeRange, MultiByte) {
    const CharSet* u8 = &lm_charset_utf8_general_ci;
    Range r = range(u8, "ab%", 9);
    EXPECT_EQ(r.mn, std::string("ab\0\0\0\0\0\0\0", 9));
    EXPECT_EQ(r.mx, "ab\xEF\xBF\xBF\xEF\xBF\xBF ");
    EXPECT_EQ(r.mnl, 9u);
    // A copy of U+FFFF must end strictly before the end of max: at an exact
    // fit (2 + 2 x 3 = 8) the last copy gives way to spaces.
    r = range(u8, "ab%", 8);
    EXPECT_EQ(r.mx, "ab\xEF\xBF\xBF   ");
    // A prefix of multi-byte characters is not cut short: 中文字 matches
    // 中文字% and must lie inside the range.
    r = range(u8, "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97%", 9);
    EXPECT_EQ(r.mn, "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97");
    EXPECT_EQ(r.mx, r.mn);
    // The prefix is cut to res_length / max_bytes characters at a wildcard.
    r = range(u8, "abcd%", 9);
    EXPECT_EQ(r.mn.substr(0, 3), "abc");
    EXPECT_EQ(r.mn[3], '\0');

    const CharSet* gbk = &lm_charset_gbk_chinese_ci;
    r = range(gbk, "\\\xB0\xA1%", 6);
    EXPECT_EQ(r.mn, std::string("\xB0\xA1\0\0\0\0", 6));
    EXPECT_EQ(r.mx, "\xB0\xA1\xFF\xFF\xFF\xFF");
    r = range(gbk, "\xB0\xA1_x", 8);
    EXPECT_EQ(r.mn, std::string("\xB0\xA1\0x    ", 8));
    EXPECT_EQ(r.mnl, 4u);
    r = range(&lm_charset_gbk_bin, "a%", 4);
    EXPECT_EQ(r.mnl, 1u);
    // A binary collation of a multi-byte set: 中文 matches 中文% and must
    // lie inside the range although the byte budget (4 / 2) ends first.
    r = range(&lm_charset_gbk_bin, "\xD6\xD0\xCE\xC4%", 4);
    EXPECT_LE(r.mn, std::string("\xD6\xD0\xCE\xC4"));
    EXPECT_GE(r.mx, std::string("\xD6\xD0\xCE\xC4"));
    // A GBK character whose trail byte is '\\' (0x5C) is not an escape.
    r = range(&lm_charset_gbk_bin, "\x81\x5C%", 8);
    EXPECT_EQ(r.mn, std::string("\x81\x5C\0\0\0\0\0\0", 8));
    EXPECT_EQ(r.mx, "\x81\x5C\xFF\xFF\xFF\xFF\xFF\xFF");
    EXPECT_EQ(wild(&lm_charset_gbk_bin, "\x81\x5Cz", "\x81\x5C%"), 0);
    r = range(&lm_charset_utf8_bin, "\xE4\xB8\xAD%", 6);
    EXPECT_EQ(r.mn, std::string("\xE4\xB8\xAD\0\0\0", 6));
    EXPECT_EQ(r.mnl, 3u);
    EXPECT_LE(r.mn, std::string("\xE4\xB8\xAD\xE6\x96\x87"));
    EXPECT_GE(r.mx, std::string("\xE4\xB8\xAD\xE6\x96\x87"));
    const CharSet* gb = &lm_charset_gb18030_chinese_ci;
    r = range(gb, "\x81\x30\x81\x30%", 8);
    EXPECT_EQ(r.mn, std::string("\x81\x30\x81\x30\0\0\0\0", 8));
}

}  // namespace
