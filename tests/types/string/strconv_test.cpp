// Conversion of values between character sets, the character-aware lengths
// and CONVERT.
#include "str_test.h"

namespace {

const std::string ZH_U8 = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";  // 中文字
const std::string ZH_GBK = "\xD6\xD0\xCE\xC4\xD7\xD6";
const std::string ZH_BIG5 = "\xA4\xA4\xA4\xE5\xA6\x72";

std::string conv(CharSet* from, CharSet* to, const std::string& s) {
    int n = -1;
    char* r = strconv(curr_mem(), from, to, s.data(), (int)s.size(), &n);
    EXPECT_EQ(0, r[n]);
    EXPECT_EQ(0, r[n + 1]);
    return std::string(r, n);
}

TEST(StrConv, BetweenChineseSetsAndUtf8) {
    struct Case {
        CharSet* cs;
        std::string bytes;
    } cases[] = {
        {&lm_charset_gbk_chinese_ci, ZH_GBK},
        {&lm_charset_gb18030_chinese_ci, ZH_GBK},
        {&lm_charset_big5_chinese_ci, ZH_BIG5},
        {&lm_charset_utf8_general_ci, ZH_U8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cs->collate_name);
        EXPECT_EQ(c.bytes, conv(&lm_charset_utf8_general_ci, c.cs, ZH_U8));
        EXPECT_EQ(ZH_U8, conv(c.cs, &lm_charset_utf8_general_ci, c.bytes));
        // and across: GBK <-> Big5 through code points
        EXPECT_EQ(ZH_BIG5, conv(c.cs, &lm_charset_big5_chinese_ci, c.bytes));
    }
}

TEST(StrConv, Gb18030FourByteCharacters) {
    // å is outside GBK: GB18030 holds it in four bytes, GBK drops it
    std::string g = conv(&lm_charset_utf8_general_ci, &lm_charset_gb18030_chinese_ci, "a\xC3\xA5");
    EXPECT_EQ(5u, g.size());
    EXPECT_EQ("a\xC3\xA5", conv(&lm_charset_gb18030_chinese_ci, &lm_charset_utf8_general_ci, g));
    EXPECT_EQ("a", conv(&lm_charset_utf8_general_ci, &lm_charset_gbk_chinese_ci, "a\xC3\xA5"));
    // gb13000 shares the GB18030 tables (its descriptor says 2 bytes): ten
    // Latin-1 bytes become ten four-byte characters, none dropped for room.
    std::string g13 = conv(&lm_charset_latin1, &lm_charset_gb13000_chinese_ci, std::string(10, '\xC0'));
    EXPECT_EQ(40u, g13.size());
}

TEST(StrConv, MissingCharactersAreDroppedWithoutError) {
    EXPECT_EQ("h\xE9llo", conv(&lm_charset_utf8_general_ci, &lm_charset_latin1, "h\xC3\xA9llo"));
    EXPECT_EQ("h\xC3\xA9llo", conv(&lm_charset_latin1, &lm_charset_utf8_general_ci, "h\xE9llo"));
    EXPECT_EQ("", conv(&lm_charset_utf8_general_ci, &lm_charset_latin1, "\xE4\xB8\xAD"));
    // a lone lead byte in the source is dropped, the rest converted
    EXPECT_EQ("ab", conv(&lm_charset_utf8_general_ci, &lm_charset_gbk_chinese_ci, "a\xE4" "b"));
}

TEST(StrConv, BufferFormOwnership) {
    const char* src = "abc";
    char buf[64];
    int n = 0;
    memset(buf, 'x', sizeof buf);
    char* r = strconv(&lm_charset_utf8_general_ci, &lm_charset_utf8_general_ci, src, 3, buf, 64, &n);
    EXPECT_EQ(src, r);
    EXPECT_EQ(3, n);
    EXPECT_EQ('x', buf[0]);
    r = strconv(&lm_charset_utf8_general_ci, &lm_charset_utf8_general_ci, src, 0, buf, 0, &n);
    EXPECT_NE(src, r);
    EXPECT_EQ(3, n);  // a length of 0 reads up to the terminator
    EXPECT_STREQ("abc", r);
    // different sets: into the caller's buffer when it is large enough
    r = strconv(&lm_charset_gbk_chinese_ci, &lm_charset_utf8_general_ci, ZH_GBK.data(),
                (int)ZH_GBK.size(), buf, 64, &n);
    EXPECT_EQ(buf, r);
    EXPECT_EQ(ZH_U8, std::string(r, n));
    // too small a buffer: a new text of the current context
    r = strconv(&lm_charset_gbk_chinese_ci, &lm_charset_utf8_general_ci, ZH_GBK.data(),
                (int)ZH_GBK.size(), buf, 8, &n);
    EXPECT_NE(buf, r);
    EXPECT_EQ(ZH_U8, std::string(r, n));
}

TEST(StrConv, CellForm) {
    LMVar c;
    memset(&c, 0, sizeof c);
    strconv(&lm_charset_utf8_general_ci, &lm_charset_gbk_chinese_ci, ZH_U8.data(), (int)ZH_U8.size(), &c);
    EXPECT_EQ(ZH_GBK, text_of(&c));
    EXPECT_FALSE(var_is_null(&c));
    strconv(&lm_charset_utf8_general_ci, &lm_charset_gbk_chinese_ci, "ab", 2, &c);
    EXPECT_EQ("ab", text_of(&c));
}

// A computed text lies in the cell's own buffer; converted into that same
// cell, it grows (two GBK bytes become three UTF-8 ones) whether the buffer
// has room already or must be regrown.
TEST(StrConv, CellFormFromItsOwnBuffer) {
    const std::string gbk = "abc" + ZH_GBK, u8 = "abc" + ZH_U8;
    for (uint32_t room : {(uint32_t)gbk.size() + 2, 200u}) {
        SCOPED_TRACE(room);
        LMVar c;
        memset(&c, 0, sizeof c);
        var_reserve(&c, room);
        SetData(&c, gbk.data(), (uint32_t)gbk.size());
        ASSERT_EQ(c.value.ptr, c.buf);
        strconv(&lm_charset_gbk_chinese_ci, &lm_charset_utf8_general_ci, var_data(&c), (int)c.len, &c);
        EXPECT_EQ(u8, text_of(&c));
    }
}

TEST(StrConv, Lengths) {
    EXPECT_EQ(2, strwlen(&lm_charset_utf8_general_ci, "ab\xE4", 3));
    EXPECT_EQ(3, strwlen(&lm_charset_latin1, "ab\xE4", 3));
    EXPECT_EQ(6, strnlen(&lm_charset_utf8_general_ci, ZH_U8.data(), 9, 2));
    EXPECT_EQ(9, strnlen(&lm_charset_utf8_general_ci, ZH_U8.data(), 9, 5));
    EXPECT_EQ(2, strnlen(&lm_charset_latin1, "abc", 3, 2));
}

TEST(StrConv, Convert) {
    SessCs s(&lm_charset_utf8_general_ci);
    EXPECT_EQ("'abc'", show(run(char_convert01, {"abc", "default"})));
    EXPECT_EQ("'" + ZH_U8 + "'", show(run(char_convert01, {ZH_U8, "gbk"})));
    EXPECT_EQ("''", show(run(char_convert01, {"\xE4\xB8\xAD", "latin1"})));
    EXPECT_EQ("error 860", show(run(char_convert01, {"abc", "nosuchset"})));
    EXPECT_EQ("NULL", show(run(char_convert01, {"", "gbk"})));
    EXPECT_EQ("NULL", show(run(char_convert01, {"abc", NUL()})));
    EXPECT_EQ("'" + ZH_U8 + "'", show(run(char_convert02, {ZH_U8, "big5", "gbk"})));
    EXPECT_EQ("error 860", show(run(char_convert02, {"abc", "gbk", "nosuchset"})));
    EXPECT_EQ("NULL", show(run(char_convert02, {"abc", "gbk", ""})));
}

}  // namespace
