// Message header layout, kinds, chains and the post to the own node.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "runtime/thd.h"

namespace {

std::atomic<int> seen;
void take_and_count(MsgBuff* m) {
    seen++;
    free_udp_buff(m);
}

struct Msg : ::testing::Test {
    static void SetUpTestSuite() {
        if (!clu_nodes) load_cluster_setups(nullptr);
        init_msg_buffs();
    }
};

// The buffers made at start are handed out, each once and from every gate,
// before an overflow buffer is made; released, they are the pool's again.
TEST_F(Msg, BuffersMadeAtStartComeBeforeOverflowOnes) {
    const int64_t made = lmsg_buff_num;
    EXPECT_EQ(made, msg_buff_num);
    std::vector<MsgBuff*> got;
    for (;;) {
        MsgBuff* m = alloc_udp_lbuff((int)(got.size() % 3));
        got.push_back(m);
        if (m->origin != MSG_FROM_POOL) break;
        ASSERT_LE((int64_t)got.size(), made);
        m->data()[0] = 1;  // each is a whole buffer of its own
        m->data()[max_msg_size - 1] = 1;
    }
    EXPECT_EQ(got.back()->origin, MSG_FROM_MEMORY);
    EXPECT_EQ(lmsg_buff_num, made + 1);
    std::vector<MsgBuff*> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (MsgBuff* m : got) free_udp_buff(m);
    EXPECT_EQ(lmsg_buff_num, made);
    MsgBuff* again = alloc_udp_lbuff(1);
    EXPECT_EQ(again->origin, MSG_FROM_POOL);
    free_udp_buff(again);
}

TEST_F(Msg, HeaderGoldenBytes) {
    MsgBuff* m = alloc_udp_lbuff(0);
    memset(m->data(), 0, 24);
    m->head.kind = 46;
    m->head.gates = 0x21;
    m->head.src = 0x0102;
    m->head.dst = 0x0304;
    m->head.frag_cnt = 3;
    m->head.frag_idx = 1;
    m->head.len = 0x11223344;
    m->head.seq = 0x55667788;
    const uint8_t want[24] = {0, 0, 46, 0x21, 0, 0, 0x02, 0x01, 0x04, 0x03, 0, 0,
                              3, 0, 1, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
    EXPECT_EQ(memcmp(m->data(), want, 24), 0);
    free_udp_buff(m);
    const uint8_t crc_in[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(msg_crc16(crc_in, 9), 0x31C3);  // CRC-16/XMODEM check value
}

// The table-driven sum (eight bytes a step, then the tail byte by byte)
// equals the polynomial shifted bit by bit, over every tail length, a
// header, full buffers and bytes of every value.
TEST_F(Msg, Crc16MatchesBitwise) {
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint16_t crc = 0;
        for (size_t i = 0; i < n; i++) {
            crc ^= (uint16_t)(p[i] << 8);
            for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
        }
        return crc;
    };
    std::vector<uint8_t> d(70000);
    uint32_t x = 12345;
    for (auto& b : d) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    for (size_t i = 0; i < 256; i++) d[i] = (uint8_t)i;
    for (size_t n = 0; n <= 40; n++) EXPECT_EQ(msg_crc16(d.data(), n), bitwise(d.data(), n)) << n;
    for (size_t n : {(size_t)255, (size_t)256, (size_t)8191, (size_t)8192, (size_t)65536, d.size()})
        EXPECT_EQ(msg_crc16(d.data() + 3, n - 3), bitwise(d.data() + 3, n - 3)) << n;
}

TEST_F(Msg, KindTable) {
    struct Case {
        int kind, mode;
    } cases[] = {{8, MSG_DROP},  {14, MSG_DROP},  {15, MSG_DROP},  {24, MSG_TAKES}, {64, MSG_TAKES},
                 {66, MSG_TAKES}, {7, MSG_AT_ONCE}, {50, MSG_AT_ONCE}, {0, MSG_TASK2}, {67, MSG_TASK2},
                 {46, MSG_TASK2}, {200, MSG_TASK2}, {9, MSG_TAKES},   {17, MSG_TAKES}};
    for (const Case& c : cases) EXPECT_EQ(msg_kind_mode(c.kind), c.mode) << c.kind;
}

TEST_F(Msg, MergeChain) {
    MsgBuff* a = alloc_udp_lbuff(0);
    MsgBuff* b = alloc_udp_lbuff(0);
    MsgBuff* c = alloc_udp_lbuff(0);
    a->next = b;
    b->next = c;
    uint32_t lens[3] = {1000, 800, 300};
    MsgBuff* bs[3] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        memset(bs[i]->data(), 'a' + i, lens[i]);
        bs[i]->head.kind = 46;
        bs[i]->head.len = lens[i];
    }
    MsgBuff* m = merge_udp_buffs(a);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->head.len, 2004u);
    EXPECT_EQ(m->data()[999], 'a');
    EXPECT_EQ(m->data()[1000], 'b');
    EXPECT_EQ(m->data()[1752], 'c');
    free_udp_buff(m);
    c->head.len = 40;  // shorter than its kind's header: refused, not copied
    EXPECT_EQ(merge_udp_buffs(a), nullptr);
    free_udp_buff(a);
}

TEST_F(Msg, OwnNodePostFromManyThreadsLosesNothing) {
    set_msg_handler(62, take_and_count);
    seen = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([] {
            for (int i = 0; i < 2000; i++) {
                MsgBuff* m = alloc_udp_lbuff(-1);
                m->head.kind = 62;
                m->head.len = 24;
                udp_post_msg((uint16_t)my_node_id, m);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(seen, 16000);
    set_msg_handler(62, nullptr);
}

}  // namespace
