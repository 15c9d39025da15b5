// The UDP transport without sockets: this process is node 1 of three; what it
// sends is caught, and node 2 is played by sending the caught datagrams back
// as if node 2 had sent them (same sequences, node 2's MAC), so node 1's
// receive controls take its own messages and node 1's send controls take the
// acknowledgements its receiver wrote. Checked: delivery exactly once and in
// order through loss, duplicates and reordering; chains; the edge cases of
// the windows and the estimator; the datagrams refused before dispatch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/member.h"
#include "cluster/udp.h"
#include "cluster/wait_tok.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sources/crypto/crypto.h"
#include "tests/support/test_files.h"
#include "tests/support/test_thd.h"

namespace {

enum { KIND = 62, HEAD = 56 };  // a sequenced kind whose handler takes the buffer

struct Wire {
    int gate;
    uint16_t node;
    std::vector<uint8_t> bytes;
};

std::mutex wire_mu;
std::vector<Wire> wire;

void catch_wire(int gate, uint16_t node, const uint8_t* bytes, size_t len) {
    std::lock_guard<std::mutex> g(wire_mu);
    wire.push_back({gate, node, std::vector<uint8_t>(bytes, bytes + len)});
}

std::vector<Wire> take_wire() {
    std::lock_guard<std::mutex> g(wire_mu);
    std::vector<Wire> w;
    w.swap(wire);
    return w;
}

// What was sent, without the transport's own acknowledgements (kind 7).
std::vector<Wire> sent() {
    std::vector<Wire> out;
    for (Wire& w : take_wire())
        if (((const MsgHead*)w.bytes.data())->kind != 7) out.push_back(std::move(w));
    return out;
}

// What the handler saw: message ids in delivery order, and chain faults.
std::mutex seen_mu;
std::vector<uint32_t> seen;
std::atomic<int> chain_faults{0};

void on_test_msg(MsgBuff* m) {
    uint32_t id, parts;
    memcpy(&id, m->data() + 24, 4);
    memcpy(&parts, m->data() + 28, 4);
    uint32_t n = 0;
    for (MsgBuff* b = m; b; b = b->next, n++) {
        uint32_t bid;
        memcpy(&bid, b->data() + 24, 4);
        if (bid != id || b->head.frag_idx != n || b->data()[HEAD] != (uint8_t)(id + n)) chain_faults++;
    }
    if (n != parts) chain_faults++;
    {
        std::lock_guard<std::mutex> g(seen_mu);
        seen.push_back(id);
    }
    free_udp_buff(m);
}

uint32_t ip_of(uint16_t node) { return clu_nodes[node - 1].gates[0].ip; }
uint16_t send_port_of(uint16_t node) { return htons((uint16_t)(ntohs(clu_nodes[node - 1].gates[0].port) + 20)); }

// Reseals a datagram as sent by node src to node 1 and hands it to the
// receive path (more: datagrams of its receive pass follow).
void feed_as(uint16_t src, std::vector<uint8_t> d, uint64_t now, bool more = false) {
    d.resize(((MsgHead*)d.data())->len + MSG_MAC_LEN + 8);
    MsgHead* h = (MsgHead*)d.data();
    h->src = src;
    h->dst = 1;
    h->crc = 0;
    if (msg_have_crc) h->crc = msg_crc16(d.data(), h->len);
    int64_t inc = msg_kind_before_join(h->kind) ? 0 : clu_incarn(src);
    ASSERT_TRUE(msg_mac(d.data(), h->len, inc, d.data() + h->len));
    MsgBuff* b = alloc_udp_lbuff(0);
    memcpy(b->data(), d.data(), h->len + MSG_MAC_LEN);
    udp_on_datagram(b, h->len + MSG_MAC_LEN, ip_of(src), send_port_of(src), now, more);
}

// Builds and posts one test message of parts buffers to node.
void post_test(uint16_t node, uint32_t id, uint32_t parts, uint32_t extra = 0) {
    MsgBuff* first = nullptr;
    MsgBuff** at = &first;
    for (uint32_t i = 0; i < parts; i++) {
        MsgBuff* b = alloc_udp_lbuff(0);
        memset(b->data(), 0, HEAD + 1);
        b->head.kind = KIND;
        b->head.len = HEAD + 1 + extra;
        memcpy(b->data() + 24, &id, 4);
        memcpy(b->data() + 28, &parts, 4);
        b->data()[HEAD] = (uint8_t)(id + i);
        *at = b;
        at = &b->next;
    }
    udp_post_msg(node, first);
}

// One single-buffer test message of kind with id (its last byte the id's
// low byte; extra payload bytes make it longer).
MsgBuff* one_msg(uint16_t kind, uint32_t id, uint32_t extra = 0) {
    MsgBuff* b = alloc_udp_lbuff(0);
    memset(b->data(), 0, HEAD + 1 + extra);
    b->head.kind = kind;
    b->head.len = HEAD + 1 + extra;
    uint32_t parts = 1;
    memcpy(b->data() + 24, &id, 4);
    memcpy(b->data() + 28, &parts, 4);
    b->data()[HEAD] = (uint8_t)id;
    return b;
}

// Posts one such message of the test's kind that may share a datagram with
// others to node.
void post_gathered(uint16_t node, uint32_t id, uint32_t extra = 0) {
    udp_post_msg_batched(node, one_msg(KIND, id, extra));
}

// Posts one single-buffer test message that is not to wait (a call, an
// answer, a control) to node: it rides in a batch gathering for node.
void post_joined(uint16_t node, uint32_t id) { udp_post_msg_joined(node, one_msg(KIND, id)); }

// The messages a gathered datagram holds (0 for another kind).
int gathered_count(const Wire& w) {
    const MsgHead* h = (const MsgHead*)w.bytes.data();
    if (h->kind != MSG_GATHER) return 0;
    int n = 0;
    for (uint32_t at = sizeof(MsgHead); at + sizeof(MsgHead) <= h->len; n++) {
        uint32_t len;
        memcpy(&len, w.bytes.data() + at + offsetof(MsgHead, len), 4);
        if (len < sizeof(MsgHead)) return -1;
        at += len;
    }
    return n;
}

std::string tmp_root;

struct Udp : ::testing::Test {
    static void SetUpTestSuite() {
        load_dl_func();
        load_crypto_alg();
        TempInstall inst;
        inst.make("udp_", "BIN", 0700);
        tmp_root = inst.root;
        std::string text =
            "#MAX_NODES=3 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=5000 MSG_HAVE_CRC=1 "
            "MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=1 "
            "CHECK_RACK=0\r\n"
            " NID=1 RACK=1 PORTS='127.0.0.11:21000' ROLE='MSQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n"
            " NID=2 RACK=1 PORTS='127.0.0.12:21000' ROLE='SQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n"
            " NID=3 RACK=1 PORTS='127.0.0.13:21000' ROLE='SQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n";
        write_file(inst.setup + "/cluster.ini", text, 0600);
        CluLoadErr err{};
        ASSERT_EQ(read_cluster_setups((inst.setup + "/cluster.ini").c_str(), &err), CLU_LOADED) << err.text;
        uint8_t key[CLU_KEY_LEN];
        for (int i = 0; i < CLU_KEY_LEN; i++) key[i] = (uint8_t)(i * 7 + 1);
        set_cluster_key(key);
        clu_my_incarn = 1001;
        clu_set_incarn(2, 2002);
        clu_set_incarn(3, 3003);
        udp_set_wire(catch_wire);
        udp_init_controls();
        set_msg_handler(KIND, on_test_msg);
    }
    static void TearDownTestSuite() {
        udp_set_wire(nullptr);
        std::string cmd = "rm -rf '" + tmp_root + "'";
        (void)!system(cmd.c_str());
    }
    void SetUp() override {
        for (uint16_t n = 2; n <= 3; n++) {
            clu_nodes[n - 1].state = NODE_ALIVE;
            clu_nodes[n - 1].gates[0].up = 1;
            udp_on_node_dead(n);  // fresh windows for every test
        }
        udp_set_window(2046);
        take_wire();
        std::lock_guard<std::mutex> g(seen_mu);
        seen.clear();
        chain_faults = 0;
    }
    // Sends every caught datagram back as node 2's (the test's faults apply
    // in between): messages to node 2 arrive at node 1's receiver, and the
    // acknowledgements node 1 wrote for node 2 acknowledge node 1's sends.
    static void echo(uint64_t now) {
        for (Wire& w : take_wire())
            if (w.node == 2) feed_as(2, std::move(w.bytes), now);
    }
};

std::vector<uint32_t> seen_now() {
    std::lock_guard<std::mutex> g(seen_mu);
    return seen;
}

TEST_F(Udp, LossDuplicatesAndReorderingDeliverEachMessageOnceInOrder) {
    enum { N = 20000 };
    udp_set_window(128);
    std::atomic<bool> done{false};
    std::thread poster([&] {
        std::mt19937 r(7);
        for (uint32_t i = 1; i <= N; i++) post_test(2, i, 1 + r() % 3);
        done = true;
    });
    std::mt19937 rnd(11);
    uint64_t now = 100;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (seen_now().size() < N && std::chrono::steady_clock::now() < deadline) {
        std::vector<Wire> w = take_wire();
        std::vector<Wire> out;
        for (Wire& x : w) {
            unsigned p = rnd() % 100;
            if (p < 10) continue;                      // lost
            if (p < 20) out.push_back(x);              // duplicated
            out.push_back(std::move(x));
        }
        // Reordered within the batch.
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            if (rnd() % 3 == 0) std::swap(out[i], out[i + 1]);
        for (Wire& x : out)
            if (x.node == 2) feed_as(2, std::move(x.bytes), now);
        now++;
        udp_maint_time = now;
        udp_maint_round(now);
        if (w.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (seen_now().size() < (size_t)N) {  // a stall: the poster's wait ends, so that it can be joined
        clu_nodes[1].state = NODE_DEAD;
        udp_on_node_dead(2);
    }
    poster.join();
    std::vector<uint32_t> s = seen_now();
    ASSERT_EQ(s.size(), (size_t)N) << "delivered within 120 s";
    for (uint32_t i = 0; i < N; i++) ASSERT_EQ(s[i], i + 1) << "delivery " << i;
    EXPECT_EQ(chain_faults.load(), 0);
    EXPECT_TRUE(done);
    EXPECT_GT(total_discard_num, 0);
    EXPECT_GT(total_resend_num, 0);
}

// Three posters mix gathered messages, chains posted at once and flushes,
// while the wire loses, repeats and swaps datagrams: every message arrives
// once, and each poster's messages in its order (a batch overtaken by a
// later post, or one lost without a resend, breaks it).
TEST_F(Udp, GatheredMessagesKeepEachPostersOrderThroughLoss) {
    enum { N = 5000, POSTERS = 3 };
    udp_set_window(128);
    std::vector<std::thread> posters;
    for (uint32_t t = 1; t <= POSTERS; t++)
        posters.emplace_back([t] {
            std::mt19937 r(t);
            for (uint32_t i = 1; i <= N; i++) {
                uint32_t id = t * 100000 + i;
                unsigned p = r() % 10;
                if (p == 0)
                    post_test(2, id, 2 + r() % 2);
                else if (p == 1)
                    post_test(2, id, 1);
                else
                    post_gathered(2, id, r() % 600);
                if (r() % 16 == 0) udp_flush_batched();
            }
        });
    std::mt19937 rnd(5);
    uint64_t now = 100;
    int most = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (seen_now().size() < (size_t)N * POSTERS && std::chrono::steady_clock::now() < deadline) {
        std::vector<Wire> w = take_wire();
        std::vector<Wire> out;
        for (Wire& x : w) {
            most = std::max(most, gathered_count(x));
            unsigned p = rnd() % 100;
            if (p < 10) continue;          // lost
            if (p < 20) out.push_back(x);  // repeated
            out.push_back(std::move(x));
        }
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            if (rnd() % 3 == 0) std::swap(out[i], out[i + 1]);
        for (Wire& x : out)
            if (x.node == 2) feed_as(2, std::move(x.bytes), now);
        now++;
        udp_maint_time = now;
        udp_maint_round(now);
        if (w.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (seen_now().size() < (size_t)N * POSTERS) {  // a stall: the posters' waits end, so that they can be joined
        clu_nodes[1].state = NODE_DEAD;
        udp_on_node_dead(2);
    }
    for (std::thread& t : posters) t.join();
    std::vector<uint32_t> s = seen_now();
    ASSERT_EQ(s.size(), (size_t)N * POSTERS) << "delivered within 120 s";
    uint32_t next[POSTERS + 1] = {0, 1, 1, 1};
    for (uint32_t id : s) {
        uint32_t t = id / 100000;
        ASSERT_TRUE(t >= 1 && t <= POSTERS) << id;
        ASSERT_EQ(id % 100000, next[t]) << "poster " << t;
        next[t]++;
    }
    EXPECT_EQ(chain_faults.load(), 0);
    EXPECT_GT(most, 1);  // datagrams did carry several messages
}

// When a gathered batch leaves: on the poster's flush, ahead of the poster's
// post to another node, ahead of any post to its own node and gate, at the
// maintenance tick, and when the next message does not fit; a dead node's
// batch is dropped.
TEST_F(Udp, AGatheredBatchLeavesBeforeWhatIsPostedAfterIt) {
    uint64_t now = 10;
    auto kind = [](const Wire& w) { return ((const MsgHead*)w.bytes.data())->kind; };
    auto seq = [](const Wire& w) { return ((const MsgHead*)w.bytes.data())->seq; };
    post_gathered(2, 1);
    post_gathered(2, 2);
    EXPECT_TRUE(sent().empty());  // gathered, not sent
    udp_flush_batched();
    std::vector<Wire> w = sent();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(gathered_count(w[0]), 2);
    feed_as(2, w[0].bytes, now);
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1, 2}));

    std::vector<Wire> to2;  // node 2's datagrams from here on, fed at the end
    post_gathered(2, 3);
    post_test(3, 900, 1);  // to another node: the batch leaves first
    w = sent();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].node, 2);
    EXPECT_EQ(kind(w[0]), MSG_GATHER);
    EXPECT_EQ(w[1].node, 3);
    to2.push_back(w[0]);

    post_gathered(2, 4);
    post_test(2, 5, 2);  // a chain to the same node and gate follows the batch
    w = sent();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(kind(w[0]), MSG_GATHER);
    EXPECT_EQ(seq(w[1]), seq(w[0]) + 1);
    EXPECT_EQ(seq(w[2]), seq(w[0]) + 1);
    to2.insert(to2.end(), w.begin(), w.end());

    post_gathered(2, 6);
    udp_maint_time = ++now;
    udp_maint_round(now);  // nobody flushed: the tick sends it
    w = sent();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(gathered_count(w[0]), 1);
    to2.push_back(w[0]);

    // 1,057-byte messages: seven fill an 8,192-byte datagram, the eighth
    // starts the next.
    for (uint32_t id = 7; id <= 14; id++) post_gathered(2, id, 1000);
    w = sent();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(gathered_count(w[0]), 7);
    to2.push_back(w[0]);
    udp_flush_batched();
    w = sent();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(gathered_count(w[0]), 1);
    to2.push_back(w[0]);

    for (Wire& x : to2) feed_as(2, x.bytes, now);
    std::vector<uint32_t> want;
    for (uint32_t id = 1; id <= 14; id++) want.push_back(id);
    EXPECT_EQ(seen_now(), want);
    EXPECT_EQ(chain_faults.load(), 0);

    post_gathered(2, 15);
    clu_nodes[1].state = NODE_DEAD;
    udp_on_node_dead(2);
    udp_flush_batched();
    udp_maint_round(++now);
    EXPECT_TRUE(sent().empty());
}

// A message posted joined rides in the batch gathering for its node,
// another thread's too, and leaves with it at once, after what the batch
// held; with no batch gathering it leaves alone, at once; a chain or a dead
// node's batch is never joined.
TEST_F(Udp, AJoinedMessageRidesInTheGatheringBatchAndLeavesAtOnce) {
    uint64_t now = 10;
    std::vector<Wire> to2;
    post_gathered(2, 1);
    post_gathered(3, 900);
    post_joined(2, 2);  // the poster's own batch: one datagram, both inside
    std::vector<Wire> w = sent();
    ASSERT_EQ(w.size(), 2u);  // and the batch for node 3 left with it
    EXPECT_EQ(w[0].node, 2);
    EXPECT_EQ(gathered_count(w[0]), 2);
    EXPECT_EQ(w[1].node, 3);
    to2.push_back(w[0]);

    std::thread other([] { post_gathered(2, 3); });  // left gathering by its thread
    other.join();
    EXPECT_TRUE(sent().empty());
    post_joined(2, 4);
    w = sent();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(gathered_count(w[0]), 2);
    to2.push_back(w[0]);

    post_joined(2, 5);  // nothing gathering: alone, not wrapped
    w = sent();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(((const MsgHead*)w[0].bytes.data())->kind, KIND);
    to2.push_back(w[0]);

    post_gathered(2, 6);
    post_test(2, 7, 2);  // a chain is posted as ever, behind the batch
    w = sent();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(gathered_count(w[0]), 1);
    to2.insert(to2.end(), w.begin(), w.end());

    for (Wire& x : to2) feed_as(2, x.bytes, now);
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(chain_faults.load(), 0);

    post_gathered(2, 8);
    clu_nodes[1].state = NODE_DEAD;
    udp_on_node_dead(2);
    post_joined(2, 9);
    udp_maint_round(++now);
    EXPECT_TRUE(sent().empty());
}

// A request the receive thread answers in place: a pipe's data message
// (kind 43) with the request's id, posted as such an answer is; ids from
// NO_ANSWER on get none.
enum { PIPE_DATA = 43, NO_ANSWER = 1000 };

void answer_in_place(MsgBuff* m) {
    uint32_t id;
    memcpy(&id, m->data() + 24, 4);
    uint16_t to = m->head.src;
    free_udp_buff(m);
    if (id >= NO_ANSWER) return;
    udp_post_msg_answer(to, one_msg(PIPE_DATA, id));
}

std::vector<uint8_t> request_bytes(uint32_t seq, uint32_t id) {
    std::vector<uint8_t> d(HEAD + 1, 0);
    MsgHead* h = (MsgHead*)d.data();
    h->kind = KIND;
    h->len = HEAD + 1;
    h->frag_cnt = 1;
    h->seq = seq;
    uint32_t parts = 1;
    memcpy(d.data() + 24, &id, 4);
    memcpy(d.data() + 28, &parts, 4);
    return d;
}

// The answers a receive thread serves in place while later datagrams of its
// pass wait leave together, one datagram a node, once the pass's last
// datagram is served (a last one without an answer: at the pass's end); a
// request alone in its pass is answered at once, plainly. The peer gets
// every answer once, in the order served.
TEST_F(Udp, AReceivePassAnswersEachNodeInOneDatagram) {
    struct Handlers {
        Handlers() {
            set_msg_handler(KIND, answer_in_place);
            set_msg_handler(PIPE_DATA, on_test_msg);
        }
        ~Handlers() {
            set_msg_handler(KIND, on_test_msg);
            set_msg_handler(PIPE_DATA, nullptr);
        }
    } handlers;
    uint32_t sq = 0;
    auto request = [&](uint32_t id, bool more) { feed_as(3, request_bytes(++sq, id), 1, more); };
    std::vector<Wire> answers;
    auto one_sent = [&](int gathered) {
        std::vector<Wire> w = sent();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].node, 3);
        EXPECT_EQ(gathered_count(w[0]), gathered);
        answers.push_back(w[0]);
    };

    request(1, true);
    request(2, true);
    EXPECT_TRUE(sent().empty()) << "an answer left while its pass had requests to serve";
    request(3, false);
    one_sent(3);
    udp_end_pass();
    EXPECT_TRUE(sent().empty());

    request(4, true);
    request(NO_ANSWER, false);
    EXPECT_TRUE(sent().empty());
    udp_end_pass();
    one_sent(1);

    request(5, false);
    one_sent(0);
    EXPECT_EQ(((const MsgHead*)answers.back().bytes.data())->kind, PIPE_DATA);
    udp_end_pass();

    // Played back as node 2's, to node 1's receiver: a batch of pipe data
    // is taken, and each answer dispatched in order.
    for (Wire& x : answers) feed_as(2, x.bytes, 1);
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(chain_faults.load(), 0);
}

// A batch is checked whole before any message in it is dispatched.
TEST_F(Udp, AMalformedBatchIsRefusedWhole) {
    post_gathered(2, 1);
    post_gathered(2, 2);
    udp_flush_batched();
    std::vector<Wire> w = take_wire();
    ASSERT_EQ(w.size(), 1u);
    const std::vector<uint8_t> good = w[0].bytes;
    const uint32_t first = sizeof(MsgHead), second = first + HEAD + 1;
    struct Case {
        const char* what;
        uint32_t at;    // which inner message is spoiled
        int mode;
    } cases[] = {{"an inner length past the batch", second, 1},
                 {"an inner length below its kind's header", second, 2},
                 {"an inner kind a batch never carries", first, 3},
                 {"trailing bytes shorter than a header", 0, 4},
                 {"no message at all", 0, 5}};
    uint32_t sq = 0;
    for (const Case& c : cases) {
        std::vector<uint8_t> d = good;
        MsgHead* h = (MsgHead*)d.data();
        MsgHead* in = c.at ? (MsgHead*)(d.data() + c.at) : nullptr;
        switch (c.mode) {
        case 1: in->len += 1; break;
        case 2: in->len = 40; break;
        case 3: in->kind = 25; break;
        case 4: d.resize(h->len + 10); h = (MsgHead*)d.data(); h->len += 10; break;
        case 5: h->len = sizeof(MsgHead); break;
        }
        h->seq = ++sq;
        int64_t before = udp_drop_num;
        feed_as(2, d, 1);
        EXPECT_EQ(udp_drop_num, before + 1) << c.what;
        EXPECT_TRUE(seen_now().empty()) << c.what;
    }
    std::vector<uint8_t> d = good;
    ((MsgHead*)d.data())->seq = ++sq;
    feed_as(2, d, 1);
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Udp, AFollowerFirstAndAGapAreDeliveredInOrderOnceComplete) {
    post_test(2, 1, 2);  // seq 1: two parts
    post_test(2, 2, 1);  // seq 2
    std::vector<Wire> w = take_wire();
    ASSERT_EQ(w.size(), 3u);  // the follower first, then the first part, then seq 2
    EXPECT_EQ(((MsgHead*)w[0].bytes.data())->frag_idx, 1);
    feed_as(2, w[2].bytes, 1);  // after a gap: waits
    EXPECT_TRUE(seen_now().empty());
    feed_as(2, w[0].bytes, 1);  // the follower alone: waits
    EXPECT_TRUE(seen_now().empty());
    feed_as(2, w[1].bytes, 1);  // the first part: both delivered in one pass
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(chain_faults.load(), 0);
    EXPECT_EQ(udp_delivered(2, 0), 2u);
}

TEST_F(Udp, ACopyOfADeliveredMessageIsDroppedCountedAndAnswered) {
    post_test(2, 1, 1);
    std::vector<Wire> w = take_wire();
    ASSERT_EQ(w.size(), 1u);
    feed_as(2, w[0].bytes, 1);
    udp_maint_round(10);  // the delayed acknowledgement: acked through 1
    take_wire();
    int64_t before = total_discard_num;
    feed_as(2, w[0].bytes, 11);
    EXPECT_EQ(total_discard_num, before + 1);
    EXPECT_EQ(seen_now().size(), 1u);
    std::vector<Wire> ans = take_wire();
    ASSERT_EQ(ans.size(), 1u);
    const MsgSlip* s = (const MsgSlip*)ans[0].bytes.data();
    EXPECT_EQ(((const MsgHead*)s)->kind, 7);
    EXPECT_EQ(s->sub_kind, 1);
    EXPECT_EQ(((const MsgHead*)s)->seq, 1u);
    EXPECT_EQ(s->from, 1u);
}

TEST_F(Udp, ASequenceTooFarAheadIsRefused) {
    MsgBuff* b = alloc_udp_lbuff(0);
    memset(b->data(), 0, HEAD + 1);
    b->head.kind = KIND;
    b->head.len = HEAD + 1;
    b->head.frag_cnt = 1;
    b->head.seq = 2047;  // delivered-through is 0
    std::vector<uint8_t> d(b->data(), b->data() + HEAD + 1);
    free_udp_buff(b);
    testing::internal::CaptureStdout();
    feed_as(2, d, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MsgSnErr(2 62 0 0 2047)"), std::string::npos) << out;
    EXPECT_TRUE(seen_now().empty());
}

TEST_F(Udp, TheEstimatorsFirstSampleAndItsCap) {
    EXPECT_EQ(udp_rto(2, 0), 60);  // no sample yet
    udp_maint_time = 1000;
    post_test(2, 1, 1);
    post_test(2, 2, 1);
    take_wire();
    // Node 2 acknowledges both at tick 1003 with no wait: entry 1 (sequence 2)
    // is the sample, 3 ticks.
    std::vector<uint8_t> a(MSG_SLIP_LEN, 0);
    MsgSlip* s = (MsgSlip*)a.data();
    MsgHead* h = (MsgHead*)a.data();
    h->kind = 7;
    h->frag_cnt = 1;
    h->len = MSG_SLIP_LEN;
    h->seq = 2;
    s->from = 0;
    s->sub_kind = 2;
    s->sent[0] = s->sent[1] = 1;
    udp_maint_time = 1003;
    feed_as(2, a, 1003);
    EXPECT_EQ(udp_acked(2, 0), 2u);
    EXPECT_EQ(udp_rto(2, 0), 9);  // variance 6 + smoothed 3
}

TEST_F(Udp, AFullWindowHoldsItsPosterUntilTheNodeDies) {
    udp_set_window(4);
    for (uint32_t i = 1; i <= 4; i++) post_test(2, i, 1);
    std::atomic<bool> returned{false};
    std::thread fifth([&] {
        post_test(2, 5, 1);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned);  // waits for room
    clu_nodes[1].state = NODE_DEAD;
    udp_on_node_dead(2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fifth.join();
    EXPECT_TRUE(returned);
    take_wire();
    // Back alive: the windows start again at 1.
    clu_nodes[1].state = NODE_ALIVE;
    udp_on_node_dead(2);
    post_test(2, 6, 1);
    std::vector<Wire> w = take_wire();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(((MsgHead*)w[0].bytes.data())->seq, 1u);
}

// A post takes the batch gathering on its control along, claiming the
// batch's sequence before its own. When that claim fills the window, the
// batch leaves before the post waits for room: the room can only come from
// the batch's acknowledgement, and the timer never sends a claimed message
// its poster has not yet sent, so a batch held back through the wait would
// never reach the peer, and the post would wait as long as the peer lives.
TEST_F(Udp, ABatchClaimedIntoAFullWindowLeavesBeforeItsPosterWaits) {
    udp_set_window(1);
    std::thread gatherer([] { post_gathered(2, 1); });  // left gathering: its thread never posts again
    gatherer.join();
    std::atomic<bool> returned{false};
    std::thread poster([&] {
        post_test(2, 2, 1);  // claims the batch (1), then waits for room for itself (2)
        returned = true;
    });
    // No maintenance round yet, which would send the batch itself.
    bool left = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Wire> w;
    while (!left && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (Wire& x : sent()) w.push_back(std::move(x));
        left = !w.empty();
    }
    uint64_t now = 10;
    if (left) {
        EXPECT_EQ(((const MsgHead*)w[0].bytes.data())->kind, MSG_GATHER);
        EXPECT_EQ(((const MsgHead*)w[0].bytes.data())->seq, 1u);
        for (Wire& x : w) feed_as(2, std::move(x.bytes), now);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen_now().size() < 2 && std::chrono::steady_clock::now() < deadline) {
            udp_maint_time = ++now;
            udp_maint_round(now);
            echo(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool delivered = seen_now().size() == 2;
    if (!delivered) {  // ends the wait, so that the poster can be joined
        clu_nodes[1].state = NODE_DEAD;
        udp_on_node_dead(2);
    }
    poster.join();
    ASSERT_TRUE(left) << "the claimed batch was held back while its poster waited for room";
    EXPECT_TRUE(delivered);
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(returned);
}

// The receive thread is the one that takes the acknowledgements: a post of
// its own that waited for room (an answer served in place, a transaction
// control a handler sends) would wait for itself, and its node would hear
// and answer nobody until it was declared dead. It claims past a full
// window instead, plainly or with a batch its joined post takes along; the
// peer gets every message in order, and its acknowledgements make room for
// the other posters again.
TEST_F(Udp, AReceiveThreadPostsPastAFullWindowWithoutWaiting) {
    udp_set_window(4);
    for (uint32_t i = 1; i <= 4; i++) post_test(2, i, 1);
    std::atomic<int> done{0};
    std::thread recv([&] {
        lm_test_attach_thread(THD_UDP_RECV);
        post_test(2, 5, 1);
        done++;
        post_gathered(2, 6);
        post_joined(2, 7);  // takes the batch with 6 along
        done++;
        lm_test_detach_thread();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool passed = done == 2;
    if (!passed) {  // ends the wait, so that the thread can be joined
        clu_nodes[1].state = NODE_DEAD;
        udp_on_node_dead(2);
    }
    recv.join();
    ASSERT_TRUE(passed) << "the receive thread waited for room in the full window";
    std::vector<Wire> w = sent();
    ASSERT_EQ(w.size(), 6u);
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(((const MsgHead*)w[i].bytes.data())->seq, i + 1);
    EXPECT_EQ(gathered_count(w[5]), 2);

    // Six unacknowledged: another thread waits, until node 2 (played by
    // feeding the datagrams back) receives them and acknowledges.
    std::atomic<bool> returned{false};
    std::thread poster([&] {
        post_test(2, 8, 1);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned);
    uint64_t now = 50;
    for (Wire& x : w) feed_as(2, x.bytes, now);
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned && std::chrono::steady_clock::now() < deadline) {
        udp_maint_time = ++now;
        udp_maint_round(now);
        for (Wire& x : take_wire())
            if (x.node == 2 && ((const MsgHead*)x.bytes.data())->kind == 7) feed_as(2, std::move(x.bytes), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool drained = returned;
    if (!drained) {
        clu_nodes[1].state = NODE_DEAD;
        udp_on_node_dead(2);
    }
    poster.join();
    EXPECT_TRUE(drained) << "the acknowledgements made no room";
}

TEST_F(Udp, DatagramsThatFailTheChecksAreDroppedBeforeDispatch) {
    post_test(2, 1, 1);
    std::vector<Wire> w = take_wire();
    ASSERT_EQ(w.size(), 1u);
    const std::vector<uint8_t> good = w[0].bytes;
    struct Case {
        const char* what;
        int mode;  // how the datagram is spoiled
    } cases[] = {{"length field larger than the bytes", 1},
                 {"fragment count 0", 2},
                 {"fragment index not below the count", 3},
                 {"shorter than its kind needs", 4},
                 {"MAC under another key", 5},
                 {"from another address", 6},
                 {"a node not in cluster.ini", 7},
                 {"meant for another node", 8},
                 {"a gate that is not configured", 9},
                 {"bytes cut after sealing", 10},
                 {"a bad CRC", 11}};
    for (const Case& c : cases) {
        std::vector<uint8_t> d = good;
        d.resize(d.size() + 64);
        MsgHead* h = (MsgHead*)d.data();
        h->src = 2;
        h->dst = 1;
        size_t n = h->len + MSG_MAC_LEN;
        uint32_t ip = ip_of(2);
        uint16_t port = send_port_of(2);
        bool reseal = true;
        switch (c.mode) {
        case 1: h->len += 8; n = h->len - 8 + MSG_MAC_LEN; break;
        case 2: h->frag_cnt = 0; break;
        case 3: h->frag_idx = 1; break;
        case 4: h->len = HEAD - 1; n = h->len + MSG_MAC_LEN; break;
        case 6: ip = ip_of(3); break;
        case 7: h->src = 5; break;
        case 8: h->dst = 3; break;
        case 9: h->gates = 0x11; break;
        default: break;
        }
        if (reseal) {
            h->crc = 0;
            h->crc = msg_crc16(d.data(), h->len);
            ASSERT_TRUE(msg_mac(d.data(), h->len, clu_incarn(2), d.data() + h->len));
        }
        if (c.mode == 5) d[h->len] ^= 1;
        if (c.mode == 10) n -= 1;
        if (c.mode == 11) {
            h->crc ^= 0x0101;
            ASSERT_TRUE(msg_mac(d.data(), h->len, clu_incarn(2), d.data() + h->len));
        }
        int64_t before = udp_drop_num;
        MsgBuff* b = alloc_udp_lbuff(0);
        memcpy(b->data(), d.data(), std::min(d.size(), (size_t)8192 + MSG_MAC_LEN));
        udp_on_datagram(b, n, ip, port, 1);
        EXPECT_EQ(udp_drop_num, before + 1) << c.what;
        EXPECT_TRUE(seen_now().empty()) << c.what;
    }
    // The good one passes.
    feed_as(2, good, 1);
    EXPECT_EQ(seen_now(), (std::vector<uint32_t>{1}));
}

TEST_F(Udp, AnotherIncarnationsDatagramsDoNotCount) {
    post_test(2, 1, 1);
    std::vector<Wire> w = take_wire();
    clu_set_incarn(2, 9999);  // node 2 restarted: its old datagrams are stale
    std::vector<uint8_t> d = w[0].bytes;
    d.resize(d.size() + 16);
    MsgHead* h = (MsgHead*)d.data();
    h->src = 2;
    h->dst = 1;
    h->crc = 0;
    h->crc = msg_crc16(d.data(), h->len);
    ASSERT_TRUE(msg_mac(d.data(), h->len, 2002, d.data() + h->len));
    int64_t before = udp_drop_num;
    MsgBuff* b = alloc_udp_lbuff(0);
    memcpy(b->data(), d.data(), h->len + MSG_MAC_LEN);
    udp_on_datagram(b, h->len + MSG_MAC_LEN, ip_of(2), send_port_of(2), 1);
    EXPECT_EQ(udp_drop_num, before + 1);
    clu_set_incarn(2, 2002);
}

// The MAC a peer checks is HMAC-SHA-256 under the cluster key over the
// datagram and the sender's incarnation (8 bytes, little-endian), cut to
// 16 bytes, whichever thread computes it and however often; the bytes after
// the datagram are left as they were.
TEST_F(Udp, TheDatagramMacIsTheHmacOfItsBytesAndTheIncarnation) {
    uint8_t key[CLU_KEY_LEN];
    for (int i = 0; i < CLU_KEY_LEN; i++) key[i] = (uint8_t)(i * 7 + 1);
    for (size_t len : {(size_t)24, (size_t)100, (size_t)8192}) {
        std::vector<uint8_t> d(len + 8 + MSG_MAC_LEN);
        for (size_t i = 0; i < d.size(); i++) d[i] = (uint8_t)(i * 13 + len);
        std::vector<uint8_t> plain(d.begin(), d.begin() + (long)len);
        for (int i = 0; i < 8; i++) plain.push_back((uint8_t)((uint64_t)2002 >> (8 * i)));
        uint8_t want[32];
        ASSERT_EQ(crypto_hmac_sha256(key, CLU_KEY_LEN, plain.data(), plain.size(), want), 0u);
        std::vector<uint8_t> tail(d.begin() + (long)len, d.begin() + (long)len + 8);
        uint8_t got[MSG_MAC_LEN], other[MSG_MAC_LEN];
        for (int k = 0; k < 2; k++) {
            ASSERT_TRUE(msg_mac(d.data(), len, 2002, got));
            EXPECT_EQ(memcmp(got, want, MSG_MAC_LEN), 0) << len;
        }
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), d.begin() + (long)len));
        bool ok = false;
        std::thread t([&] { ok = msg_mac(d.data(), len, 2002, other); });
        t.join();
        ASSERT_TRUE(ok);
        EXPECT_EQ(memcmp(other, want, MSG_MAC_LEN), 0) << len;
    }
}

// A node that does not know a sender's incarnation yet (a joining node
// before its configuration poll), or knows only an old one of a node it does
// not count alive (a restarted node before its join notice), cannot check
// its datagrams: they are dropped, but not counted as a key mismatch; an
// alive node's known incarnation whose MAC fails is one, as is a
// handshake-phase kind under another key.
TEST_F(Udp, AnUnknownIncarnationIsNoKeyMismatch) {
    post_test(2, 1, 1);
    std::vector<Wire> w = take_wire();
    ASSERT_EQ(w.size(), 1u);
    auto feed = [&](int64_t sealed_with, uint8_t kind, bool spoil) {
        std::vector<uint8_t> d = w[0].bytes;
        d.resize(d.size() + 16);
        MsgHead* h = (MsgHead*)d.data();
        h->kind = kind;
        h->src = 2;
        h->dst = 1;
        h->crc = 0;
        h->crc = msg_crc16(d.data(), h->len);
        EXPECT_TRUE(msg_mac(d.data(), h->len, sealed_with, d.data() + h->len));
        if (spoil) d[h->len] ^= 1;
        MsgBuff* b = alloc_udp_lbuff(0);
        memcpy(b->data(), d.data(), h->len + MSG_MAC_LEN);
        udp_on_datagram(b, h->len + MSG_MAC_LEN, ip_of(2), send_port_of(2), 1);
    };
    struct Case {
        const char* what;
        int64_t known;  // node 2's incarnation here
        int8_t state;   // and its state
        uint8_t kind;
        bool spoil;
        int key_errs;
    } cases[] = {
        {"incarnation not known yet", 0, NODE_ALIVE, KIND, false, 0},
        {"an old incarnation of a node being readmitted", 1999, NODE_INVALID, 3, false, 0},
        {"a wrong MAC, incarnation known", 2002, NODE_ALIVE, KIND, true, 1},
        {"a handshake-phase kind, wrong MAC", 0, NODE_INVALID, 5, true, 1},
    };
    for (const Case& c : cases) {
        clu_set_incarn(2, c.known);
        clu_nodes[1].state = c.state;
        int64_t drops = udp_drop_num, keys = udp_key_err_num;
        feed(2002, c.kind, c.spoil);
        EXPECT_EQ(udp_drop_num, drops + 1) << c.what;
        EXPECT_EQ(udp_key_err_num, keys + c.key_errs) << c.what;
    }
    clu_set_incarn(2, 2002);
    clu_nodes[1].state = NODE_ALIVE;
    EXPECT_TRUE(seen_now().empty());
}

// Handshakes of a joining node taken by several task threads at once admit
// it once: one answer, one reset of its windows. Two admissions racing let
// the second reset the windows after the first had posted its join notice
// (the notice lost, or this node's receive window behind the joining node's
// sequence for ever: its join never ended). Eight threads, fifty rounds;
// the join notice each admission asks for fails here with 19067 (this
// program serves no multi-node calls), which the admission ignores.
TEST_F(Udp, ConcurrentHandshakesOfAJoiningNodeAdmitItOnce) {
    enum { THREADS = 8, ROUNDS = 50 };
    const int32_t stage = clu_proc_stage;
    clu_proc_stage = 2;
    int double_admits = 0;
    for (int r = 0; r < ROUNDS; r++) {
        clu_nodes[1].state = NODE_INVALID;
        clu_set_incarn(2, 2002);
        take_wire();
        std::atomic<int> ready{0};
        std::vector<std::thread> ts;
        for (int t = 0; t < THREADS; t++)
            ts.emplace_back([&, r] {
                lm_test_attach_thread(0);
                MsgBuff* m = alloc_udp_lbuff(0);
                memset(m->data(), 0, 48);
                m->head.kind = 5;
                m->head.len = 48;
                m->head.frag_cnt = 1;
                m->head.src = 2;
                uint32_t version = CLU_PROTO_VERSION, size = (uint32_t)max_msg_size;
                int64_t incarn = 5005 + r;
                memcpy(m->data() + 0x1c, &version, 4);
                memcpy(m->data() + 0x20, &size, 4);
                memcpy(m->data() + 0x28, &incarn, 8);
                ready++;
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (ready.load() < THREADS && std::chrono::steady_clock::now() < until) {
                }
                on_msg_handshake(m);
                free_udp_buff(m);
                lm_test_detach_thread();
            });
        for (auto& t : ts) t.join();
        int answers = 0;
        for (const Wire& x : take_wire())
            if (x.node == 2 && ((const MsgHead*)x.bytes.data())->kind == 6) answers++;
        ASSERT_GE(answers, 1) << "round " << r;
        if (answers > 1) double_admits++;
        EXPECT_EQ(clu_nodes[1].state, NODE_ALIVE);
        EXPECT_EQ(clu_incarn(2), 5005 + r);
    }
    EXPECT_EQ(double_admits, 0) << "rounds in which the node was admitted more than once";
    clu_proc_stage = stage;
    clu_nodes[1].state = NODE_ALIVE;
    clu_set_incarn(2, 2002);
}

}  // namespace

// The processing-element table of the alive work nodes, unit by unit: work
// nodes 1 (2 units) and 3 (1 unit) alive and node 2 (4 units) dead give
// {1,0}, {3,0}, {1,1}; 5 elements of 3 start at 0 and wrap; a table
// without an alive work node raises 1125 instead of drawing from nothing.
// A joining node that runs another transaction model than the cluster is
// refused (answer stage -4, "transaction_model not matched" on its
// console) and never admitted: snapshots of the two models cannot read
// each other's commits. The model is the one transaction_model gives
// (0: the global-timestamp model on this three-node cluster).
TEST_F(Udp, AJoinerOfAnotherTransactionModelIsRefused) {
    struct Case {
        int32_t own_setting;
        uint32_t joiner;
        int32_t stage;  // the answer's
    } cases[] = {{0, 1, -4}, {0, 2, 2}, {2, 1, -4}, {1, 2, -4}, {1, 1, 2}};
    const int32_t stage = clu_proc_stage, setting = transaction_model;
    clu_proc_stage = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.own_setting) + ", joiner's model " + std::to_string(c.joiner));
        transaction_model = c.own_setting;
        clu_nodes[1].state = NODE_INVALID;
        take_wire();
        MsgBuff* m = alloc_udp_lbuff(0);
        memset(m->data(), 0, 48);
        m->head.kind = 5;
        m->head.len = 48;
        m->head.frag_cnt = 1;
        m->head.src = 2;
        uint32_t version = CLU_PROTO_VERSION, size = (uint32_t)max_msg_size;
        int64_t incarn = 2002;
        memcpy(m->data() + 0x1c, &version, 4);
        memcpy(m->data() + 0x20, &size, 4);
        memcpy(m->data() + 0x24, &c.joiner, 4);
        memcpy(m->data() + 0x28, &incarn, 8);
        on_msg_handshake(m);
        free_udp_buff(m);
        int answers = 0;
        for (const Wire& x : take_wire())
            if (x.node == 2 && ((const MsgHead*)x.bytes.data())->kind == 6 && x.bytes.size() >= 0x1c) {
                int32_t st = 0;
                memcpy(&st, x.bytes.data() + 0x18, 4);
                EXPECT_EQ(st, c.stage);
                answers++;
            }
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(clu_nodes[1].state == NODE_ALIVE, c.stage > 0);
    }
    transaction_model = setting;
    clu_proc_stage = stage;
    clu_nodes[1].state = NODE_ALIVE;
    clu_set_incarn(2, 2002);
}

TEST_F(Udp, TheElementTableFollowsTheAliveWorkNodesAndTheirUnits) {
    CluNode saved[3] = {clu_nodes[0], clu_nodes[1], clu_nodes[2]};
    int lpu[3] = {2, 4, 1};
    for (int i = 0; i < 3; i++) {
        clu_nodes[i].lpu = (uint8_t)lpu[i];
        clu_nodes[i].roles |= CLU_ROLE_WORK;
        clu_nodes[i].state = i == 1 ? NODE_DEAD : NODE_ALIVE;
    }
    build_pe_tab();
    ASSERT_EQ(PE_NUM, 3);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < PE_NUM; i++) got.push_back({PE_TAB[i].node_id, PE_TAB[i].unit});
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 0}, {3, 0}, {1, 1}}));
    PE five[5];
    EXPECT_EQ(alloc_work_pe(five, 5), 0);
    const int want[5] = {1, 3, 1, 1, 3};
    for (int i = 0; i < 5; i++) EXPECT_EQ(five[i].node_id, want[i]) << i;
    for (int i = 0; i < 3; i++) clu_nodes[i].roles &= ~CLU_ROLE_WORK;
    build_pe_tab();
    EXPECT_EQ(PE_NUM, 0);
    int err = 0;
    try {
        alloc_work_pe(five, 1);
    } catch (const LMEx1& e) {
        err = e.idx;
    }
    EXPECT_EQ(err, ERR_CLU_NODE_LOST);
    for (int i = 0; i < 3; i++) clu_nodes[i] = saved[i];
    build_pe_tab();
}

// A barrier release counts only from the active master (node 1 here), a
// halt notice likewise, and a node-state notice only from a master: the
// same messages from plain node 2 change nothing (a halt or a notice
// naming this node would end the program).
TEST_F(Udp, ReleasesHaltsAndStateNoticesCountOnlyFromTheirMaster) {
    auto msg = [](int kind, uint32_t len, uint16_t src) {
        MsgBuff* m = alloc_udp_lbuff(0);
        memset(m->data(), 0, 64);
        m->head.kind = (uint8_t)kind;
        m->head.len = len;
        m->head.frag_cnt = 1;
        m->head.src = src;
        return m;
    };
    uint64_t tok = wait_tok_open();
    for (uint16_t src : {(uint16_t)2, (uint16_t)1}) {
        MsgBuff* m = msg(22, 40, src);
        memcpy(m->data() + 0x18, &tok, 8);
        on_msg_barr_out(m);
        free_udp_buff(m);
        EXPECT_EQ(wait_tok_timedwait(tok, 0), src == 1) << "release from node " << src;
    }
    wait_tok_close(tok);
    MsgBuff* h = msg(20, 28, 2);
    h->data()[0x18] = 1;
    on_msg_halt_notify(h);
    free_udp_buff(h);
    for (uint32_t named : {1u, 3u}) {
        MsgBuff* s = msg(18, 48, 2);
        uint32_t dead = NODE_CODE_DEAD;
        memcpy(s->data() + 0x18, &named, 4);
        memcpy(s->data() + 0x1c, &dead, 4);
        on_msg_stat_notify(s);
        free_udp_buff(s);
    }
    EXPECT_EQ(clu_nodes[2].state, NODE_ALIVE);
}
