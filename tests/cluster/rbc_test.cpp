// Batch calls against a peer that never answers (node 2 of a two-node table
// without a transport: every message to it is lost): the window of messages
// in flight, the early send, and every way a node's death must end the
// batch with 1125 instead of a wait for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/wait_tok.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"

namespace {

CluNode nodes[2];

struct Rbc : ::testing::Test {
    void SetUp() override {
        memset(nodes, 0, sizeof nodes);
        for (int i = 0; i < 2; i++) {
            nodes[i].node_id = (uint16_t)(i + 1);
            nodes[i].state = NODE_ALIVE;
        }
        clu_nodes = nodes;
        max_node_num = clu_node_num = 2;
        my_node_id = 1;
        init_msg_buffs();
    }
};

// Calls of 252 argument bytes: 256 bytes each in the message.
enum { ARG = 252 };
int calls_per_msg() { return (msg_data_size - 256 + 255) / 256; }

void add(RbcCtl& c, uint16_t node, int n) {
    uint8_t a[ARG] = {};
    for (int i = 0; i < n; i++) rbc_add_call(c, node, RBC_DROP_STORE, a, ARG);
}

// The error index rbc_call_end raised, 0 when it returned.
int end_error(RbcCtl& c) {
    try {
        rbc_call_end(c);
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

template <class F>
bool eventually(F f) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads the control's state as its mutex guards it.
struct Seen {
    uint32_t sent, answered;
    bool window_wait;
    uint8_t wait_state;
};
Seen seen(RbcCtl& c, uint16_t node) {
    Seen s{};
    if (!wait_tok_lock(c.tok)) return s;
    s = {c.msgs_sent, c.msgs_answered, (c.slots[node - 1].sent & 0x80000000u) != 0, c.wait_state};
    wait_tok_unlock(c.tok);
    return s;
}

TEST_F(Rbc, AnEmptyBatchEndsAtOnce) {
    RbcCtl c(false, false);
    EXPECT_EQ(end_error(c), 0);
    EXPECT_EQ(c.msgs_sent, 0u);
}

TEST_F(Rbc, AMessageGoesWhenItsCursorReachesTheMark) {
    RbcCtl c(false, true);
    int k = calls_per_msg();
    add(c, 2, k - 1);
    EXPECT_EQ(c.msgs_sent, 0u) << "below msg_data_size - 256 the message waits for more calls";
    EXPECT_NE(c.slots[1].filling, nullptr);
    add(c, 2, 1);
    EXPECT_EQ(c.msgs_sent, 1u);
    EXPECT_EQ(c.slots[1].filling, nullptr);
    add(c, 2, 1);  // the start of the next one stays until the end
    EXPECT_EQ(c.msgs_sent, 1u);
    nodes[1].state = NODE_DEAD;  // the peer never answers: let the end go
    EXPECT_EQ(end_error(c), 0);   // errors ignored
    EXPECT_EQ(c.err_index, ERR_CLU_NODE_LOST);
}

// Without the ordered flag a fifth message waits until one of four in
// flight is answered; with it the second waits for the first.
TEST_F(Rbc, TheWindowHoldsFourMessagesOrOneWhenOrdered) {
    struct Case {
        bool ordered;
        uint32_t in_flight;
    } cases[] = {{false, 4}, {true, 1}};
    for (const Case& k : cases) {
        nodes[1].state = NODE_ALIVE;
        RbcCtl c(k.ordered, false);
        std::atomic<bool> done{false};
        int err = -1;
        std::thread caller([&] {
            add(c, 2, calls_per_msg() * (int)(k.in_flight + 1));
            err = end_error(c);
            done = true;
        });
        ASSERT_TRUE(eventually([&] { return seen(c, 2).window_wait; })) << k.ordered;
        Seen s = seen(c, 2);
        EXPECT_EQ(s.sent, k.in_flight) << k.ordered;
        EXPECT_EQ(s.wait_state, 17) << k.ordered;
        EXPECT_FALSE(done.load());
        // The node dies: the caller wakes within its 100 ms check, sends
        // nothing more and ends with the node's loss.
        nodes[1].state = NODE_DEAD;
        caller.join();
        EXPECT_EQ(err, ERR_CLU_NODE_LOST) << k.ordered;
        EXPECT_EQ(c.msgs_sent, k.in_flight) << k.ordered;
    }
}

// The node-death walk counts every message in flight to the dead node as a
// failed answer.
TEST_F(Rbc, ANodeDyingWithTwoInFlightCountsTwoAnswers) {
    RbcCtl c(false, false);
    add(c, 2, calls_per_msg() * 2);
    ASSERT_EQ(c.msgs_sent, 2u);
    int err = -1;
    std::thread caller([&] { err = end_error(c); });
    ASSERT_TRUE(eventually([&] { return seen(c, 2).wait_state == 18; }));
    rbc_on_node_dead(2);
    caller.join();
    EXPECT_EQ(err, ERR_CLU_NODE_LOST);
    EXPECT_EQ(c.msgs_answered, 2u);
    EXPECT_EQ(c.err_level, 3);
}

// A node that dies after its last call was added and before the end: its
// message counts as failed and the end does not wait for it, whether the
// death came before the send or after it (the walk never ran).
TEST_F(Rbc, ANodeDeadBeforeTheEndFailsItsMessage) {
    struct Case {
        const char* what;
        bool sent_first;
        bool ignore;
        int err;
    } cases[] = {
        {"dead before its pending message goes", false, false, ERR_CLU_NODE_LOST},
        {"dead after it went, no walk", true, false, ERR_CLU_NODE_LOST},
        {"errors ignored", false, true, 0},
    };
    for (const Case& k : cases) {
        nodes[1].state = NODE_ALIVE;
        RbcCtl c(false, k.ignore);
        add(c, 2, k.sent_first ? calls_per_msg() : 3);
        ASSERT_EQ(c.msgs_sent, k.sent_first ? 1u : 0u) << k.what;
        nodes[1].state = NODE_DEAD;
        EXPECT_EQ(end_error(c), k.err) << k.what;
        EXPECT_EQ(c.err_index, ERR_CLU_NODE_LOST) << k.what;
        EXPECT_EQ(c.msgs_answered, c.msgs_sent) << k.what;
    }
}

TEST_F(Rbc, TargetsThatCannotBeAskedAreRefused) {
    struct Case {
        const char* what;
        uint16_t node;
        int err;
    } cases[] = {
        {"node 0 is traced and dropped", 0, 0},
        {"a node not alive fails its slot", 2, ERR_CLU_NODE_LOST},
        {"a node past the table", 9, ERR_CLU_NODE_LOST},
    };
    for (const Case& k : cases) {
        nodes[1].state = NODE_DEAD;
        RbcCtl c(false, false);
        add(c, k.node, 1);
        EXPECT_EQ(c.msgs_sent, 0u) << k.what;
        EXPECT_EQ(end_error(c), k.err) << k.what;
    }
    // An argument over 252 bytes or without its head is refused.
    RbcCtl c(false, false);
    uint8_t big[300] = {};
    EXPECT_THROW(rbc_add_call(c, 1, RBC_DROP_STORE, big, 253), LMEx);
    EXPECT_THROW(rbc_add_call(c, 1, RBC_DROP_STORE, big, 8), LMEx);
}

}  // namespace
