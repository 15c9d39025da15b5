// PINYIN and PINYIN1 under each kind of database character set: the
// telling rows of the three dictionaries, separators, bytes that are not
// Chinese characters, and sets without a dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/string/sys_func.h"

namespace {

struct Pinyin : ::testing::Test {
    CharSet* saved = nullptr;
    void SetUp() override { saved = curr_thd()->charset; }
    void TearDown() override { curr_thd()->charset = saved; }
    // The result as text, "NULL" for NULL.
    std::string call(SysFunc fn, CharSet* cs, const char* text, size_t n = std::string::npos) {
        curr_thd()->charset = cs;
        LMVar arg{};
        if (text) SetRef(&arg, text, (uint32_t)(n == std::string::npos ? strlen(text) : n));
        SysFuncArgs a{1, nullptr, &arg};
        LMVar r{};
        fn(&a, &r);
        return var_is_null(&r) ? "NULL" : std::string(var_data(&r), r.len);
    }
};

TEST_F(Pinyin, EachTableAndTheSeparators) {
    CharSet* utf8 = &lm_charset_utf8_general_ci;
    CharSet* gbk = &lm_charset_gbk_chinese_ci;
    CharSet* big5 = &lm_charset_big5_chinese_ci;
    const char* zg8 = "\xE4\xB8\xAD\xE5\x9B\xBD";  // 中国 in UTF-8
    const char* zg_gbk = "\xD6\xD0\xB9\xFA";
    struct {
        SysFunc fn;
        CharSet* cs;
        std::string text;
        std::string want;
    } cases[] = {
        {str_to_py, utf8, zg8, "zhongguo"},
        {str_to_py1, utf8, zg8, "zhong guo "},
        {str_to_py1, utf8, std::string(zg8) + "abc\xE4\xB8\xAD", "zhong guo abc zhong "},
        {str_to_py, utf8, "\xE3\x80\x87\xE4\xB8\x80\xE6\xB1\x89", "lingyihan"},
        {str_to_py, utf8, "abc", "abc"},
        {str_to_py, utf8, "", ""},
        {str_to_py, utf8, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes: copied
        {str_to_py, utf8, "\xE3\x80\x80x", "\xE3\x80\x80x"},         // below U+3007: copied
        {str_to_py, utf8, "\xE4\xB8", "\xE4\xB8"},                   // cut short: copied
        {str_to_py, gbk, zg_gbk, "zhongguo"},
        {str_to_py1, gbk, zg_gbk, "zhong guo "},
        {str_to_py1, gbk, std::string(zg_gbk) + "abc\xD6\xD0", "zhong guo abc zhong "},
        {str_to_py, gbk, "\x81\x40", "kao yu"},
        {str_to_py, gbk, "\xB0\xA1", "a"},
        {str_to_py, gbk, "a\xD6", "a\xD6"},        // a lone last byte
        {str_to_py, gbk, "\x81\x7F", "\x81\x7F"},  // trail out of range
        {str_to_py, &lm_charset_gb2312_chinese_ci, zg_gbk, "zhongguo"},
        {str_to_py, big5, "\xA4\xA4\xA4\x40", "zhongyi"},
        {str_to_py, &lm_charset_latin1, zg_gbk, zg_gbk},
        {str_to_py, &lm_charset_latin1, "abc", "abc"},
    };
    for (auto& c : cases)
        EXPECT_EQ(call(c.fn, c.cs, c.text.c_str(), c.text.size()), c.want)
            << c.cs->charset_name << " " << c.text;
    EXPECT_EQ(call(str_to_py, utf8, nullptr), "NULL");
    EXPECT_EQ(call(str_to_py1, gbk, nullptr), "NULL");
}

// The result room holds the worst case: every character a long entry with
// a blank before and after.
TEST_F(Pinyin, LongestOutputsFit) {
    std::string in;
    for (int i = 0; i < 1000; i++) in += i % 2 ? "a\x81\x40" : "\x81\x40";
    std::string out = call(str_to_py1, &lm_charset_gbk_chinese_ci, in.c_str(), in.size());
    EXPECT_EQ(out.substr(0, 16), "kao yu a kao yu ");
}

}  // namespace
