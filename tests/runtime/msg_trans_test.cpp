// The translation table: language switch, forced translation, exact keys.
#include <gtest/gtest.h>

#include <string>

#include "runtime/config.h"
#include "runtime/msg_trans.h"

namespace {

TEST(MsgTrans, LookUps) {
    init_xmsg_htab();
    EXPECT_EQ(xmsg_count(), 173);
    const char* ok = "ok.\r\n";
    bool saved = is_zh;
    is_zh = false;
    EXPECT_EQ(get_xmsg(ok, false), ok);  // the argument itself
    EXPECT_STREQ(get_xmsg(ok, true), "完成\r\n");
    EXPECT_STREQ(get_xmsg("send message error or client connect close", true), "发送数据错误或客户端连接已断开");
    is_zh = true;
    struct Case {
        const char* in;
        const char* out;  // null: returned unchanged
    } cases[] = {
        {"Another instance is running.", "数据库实例已启动\r\n"},
        {"Another instance is running.\r\n", "数据库实例已启动\r\n"},
        {"OK.\r\n", nullptr},                       // other letter case: another hash
        {"Cann't open file:'%s'.", nullptr},        // no row
        {"", nullptr},
        {"no exists !\n", "不存在!\n"},
        {"Listening at port %d \r\n", "数据服务监听端口 %d \r\n"},
    };
    for (const Case& c : cases) {
        const char* r = get_xmsg(c.in, false);
        if (c.out) EXPECT_STREQ(r, c.out) << c.in;
        else EXPECT_EQ(r, c.in) << c.in;
    }
    is_zh = saved;
}

TEST(MsgTrans, Hash) {
    EXPECT_EQ(xmsg_hash(""), 0);
    // h = (h * 37) ^ b over signed bytes, then the signed remainder by 1048583.
    EXPECT_EQ(xmsg_hash("A"), 65);
    EXPECT_EQ(xmsg_hash("AB"), (65 * 37) ^ 66);
    int32_t h = 0;
    for (unsigned char c : std::string("\xe5\xae\x8c")) h = (int32_t)((uint32_t)h * 37u) ^ (int8_t)c;
    EXPECT_EQ(xmsg_hash("\xe5\xae\x8c"), h % 1048583);
    EXPECT_LT(xmsg_hash("\xe5\xae\x8c"), 0);  // negative bytes keep a negative hash
}

}  // namespace
