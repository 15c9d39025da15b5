// SEND_MSG's bytes through the session's own send path: the 'M' tag, a
// 4-byte big-endian length and the text in the client's character set,
// then a flush; nothing at all without a session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "types/core/lmvar.h"
#include "types/string/sys_func.h"

namespace {

std::string sent;
int flushes = 0;
int capture(DBC*, const void* src, int len) {
    sent.append((const char*)src, (size_t)len);
    return len;
}
int count_flush(DBC*) {
    flushes++;
    return 0;
}

struct SendMsg : ::testing::Test {
    DBC dbc{};
    void SetUp() override {
        sent.clear();
        flushes = 0;
        dbc.send = capture;
        dbc.flush = count_flush;
        dbc.client_charset = &lm_charset_utf8_general_ci;
        curr_thd()->dbc = &dbc;
        curr_thd()->charset = &lm_charset_utf8_general_ci;
        curr_thd()->client_charset = nullptr;
    }
    void TearDown() override {
        curr_thd()->dbc = nullptr;
        curr_thd()->client_charset = nullptr;
    }
    bool call(const char* text) {
        LMVar arg{};
        if (text) SetRef(&arg, text, (uint32_t)strlen(text));
        SysFuncArgs a{1, nullptr, &arg};
        LMVar r{};
        send_msg(&a, &r);
        return !var_is_null(&r) && r.value.u8 == 1;
    }
};

TEST_F(SendMsg, SendsTagLengthAndText) {
    struct {
        const char* text;
        CharSet* client;
        std::string want;
    } cases[] = {
        {"x", &lm_charset_utf8_general_ci, std::string("M\0\0\0\x01x", 6)},
        {nullptr, &lm_charset_utf8_general_ci, std::string("M\0\0\0\x04NULL", 9)},
        {"", &lm_charset_utf8_general_ci, std::string("M\0\0\0\0", 5)},
        // 中 is three bytes in UTF-8 and two in GBK.
        {"\xE4\xB8\xAD", &lm_charset_gbk_chinese_ci, std::string("M\0\0\0\x02\xD6\xD0", 7)},
    };
    for (auto& c : cases) {
        sent.clear();
        flushes = 0;
        curr_thd()->client_charset = c.client;
        EXPECT_TRUE(call(c.text));
        EXPECT_EQ(sent, c.want) << (c.text ? c.text : "NULL");
        EXPECT_EQ(flushes, 1);
    }
}

TEST_F(SendMsg, WithoutASessionNothingIsSent) {
    curr_thd()->dbc = nullptr;
    EXPECT_TRUE(call("x"));
    EXPECT_EQ(sent, "");
}

}  // namespace
