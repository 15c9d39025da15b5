// The global-store owner calls and the store calls on a server booted in the
// test program, through its own node (each call takes the dispatch and task
// road of a remote one, so it reaches its handler and its answer or error
// comes back): a chain created, extended, read, re-encrypted, truncated and
// dropped by the master's handlers; copy stores made, read, re-mirrored,
// emptied and delay-dropped; dead targets; and short, long or forged
// requests and replies refused before anything changes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/inproc_server.h"

namespace {

class GstoreCalls : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_gcalls_", "", nullptr));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool GstoreCalls::up = false;

const uint64_t KEY = 0x1000007A1ull;  // an object key no catalog object has

TEST_F(GstoreCalls, AChainLivesThroughTheOwnerCalls) {
    ASSERT_TRUE(on_server([&] {
        int me = my_node_id;
        GStore g = rfc_create_gstore(me, KEY, 1, STYPE_ROWS, 0, 0);
        ASSERT_NE(g.gsto_no, 0u);
        ASSERT_EQ(gs_copy_num(g), 1);
        EXPECT_EQ(g.node_ids[0], me);
        EXPECT_EQ(g.obj_key, KEY);
        const uint32_t head = g.gsto_no;

        GStore r{};
        rfc_get_gstore(&r, me, head);
        EXPECT_EQ(r.gsto_no, head);
        EXPECT_EQ(r.store_nos[0], g.store_nos[0]);
        rfc_reget_gstore(&r, me, head);
        EXPECT_EQ(r.gsto_no, head);

        // The copy test: only the asking node's own store of the record.
        EXPECT_TRUE(rfc_check_store_used(me, head, g.store_nos[0]));
        EXPECT_FALSE(rfc_check_store_used(me, head, g.store_nos[0] + 1));

        GStore m1{}, m2{};
        rfc_append_gstore(&m1, me, head, head);
        ASSERT_NE(m1.gsto_no, 0u);
        EXPECT_FALSE(gs_is_head(m1));
        EXPECT_EQ(m1.head_or_tail_no, head);
        // Appending after a member that is no longer the last adds nothing
        // and answers the current last member.
        GStore again{};
        rfc_append_gstore(&again, me, head, head);
        EXPECT_EQ(again.gsto_no, m1.gsto_no);
        rfc_append_imp_gstore(&m2, me, head);
        ASSERT_NE(m2.gsto_no, 0u);
        EXPECT_NE(m2.gsto_no, m1.gsto_no);
        rfc_get_gstore(&r, me, head);
        EXPECT_EQ(r.head_or_tail_no, m2.gsto_no);

        rfc_encry_gstores(me, head, 0);
        // The store shipping builds this node's duplicate of the chain head.
        EXPECT_EQ(rfc_build_gstore_dup(head, (uint16_t)me), 1);

        rfc_trunc_gstores(me, head);
        rfc_get_gstore(&r, me, head);
        EXPECT_EQ(r.gsto_no, head);
        EXPECT_EQ(r.next_no, 0u);
        rfc_get_gstore(&r, me, m1.gsto_no);
        EXPECT_EQ(r.gsto_no, 0u) << "a truncated member is gone";

        rfc_drop_gstores(me, head, KEY);
        rfc_get_gstore(&r, me, head);
        EXPECT_EQ(r.gsto_no, 0u) << "a dropped store reads as absent";
        EXPECT_FALSE(rfc_check_store_used(me, head, g.store_nos[0]));
    }));
}

TEST_F(GstoreCalls, CopyStoresLiveThroughTheStoreCalls) {
    ASSERT_TRUE(on_server([&] {
        int me = my_node_id;
        GStore g = rfc_create_gstore(me, KEY + 1, 1, STYPE_ROWS, 0, 0);
        ASSERT_NE(g.gsto_no, 0u);
        uint32_t s = rfc_create_store(me, g.gsto_no, STYPE_ROWS, COPY_COPY, 0);
        ASSERT_NE(s, 0u);

        Store img;
        rfc_get_store(me, s, img);
        EXPECT_EQ(img.store_no, s);
        EXPECT_EQ(img.gsto_no, g.gsto_no);
        EXPECT_EQ(store_state(&img), COPY_COPY);

        uint16_t nodes[3] = {(uint16_t)me, 0, 0};
        uint32_t stores[3] = {s, 0, 0};
        EXPECT_EQ(rfc_set_store_mirror(me, s, COPY_MAJOR, nodes, stores, 0), 1);
        rfc_get_store(me, s, img);
        EXPECT_EQ(store_state(&img), COPY_MAJOR);

        rfc_zero_store(me, s);
        EXPECT_GE(rfc_get_store_lsn((uint16_t)me, s), 1u);
        EXPECT_EQ(rfc_get_store_lsn((uint16_t)me, 0xBFFFFFF0u), 0u) << "a store not in use";
        rfc_drop_dup_store(me, g.gsto_no);  // none held: nothing happens

        rfc_delay_drop_store(me, s);
        rfc_get_store(me, s, img);
        EXPECT_TRUE(img.store_flags & STO_DELAY_DROP);

        // A store number that is not in use answers 80 zero bytes: an
        // answer all the same (the store is gone, not the node silent).
        Store none;
        memset(&none, 0xAB, sizeof none);
        EXPECT_TRUE(rfc_get_store(me, 0xBFFFFFF0u, none));
        Store zero{};
        EXPECT_EQ(memcmp(&none, &zero, sizeof zero), 0);
        rfc_drop_gstores(me, g.gsto_no, KEY + 1);
    }));
}

// Several creations posted before any answer is awaited: each gets its own
// answer or error, the local step runs meanwhile, and a refused or
// unreachable node does not stop the others.
TEST_F(GstoreCalls, CopyStoresMadeAtOnceAnswerEach) {
    ASSERT_TRUE(on_server([&] {
        int me = my_node_id;
        GStore g = rfc_create_gstore(me, KEY + 2, 1, STYPE_ROWS, 0, 0);
        ASSERT_NE(g.gsto_no, 0u);
        const int dead = 7;  // not in the node table
        // State 0: a request the handler refuses.
        int32_t nodes[4] = {me, dead, me, me};
        int32_t states[4] = {COPY_COPY, COPY_COPY, 0, COPY_COPY};
        uint32_t nos[4] = {9, 9, 9, 9};
        int32_t errs[4] = {-1, -1, -1, -1};
        int local_runs = 0;
        auto local = [](void* arg) { ++*(int*)arg; };
        rfc_create_stores(3, nodes, states, g.gsto_no, STYPE_ROWS, 0, nos, errs, local, &local_runs);
        EXPECT_EQ(local_runs, 1);
        ASSERT_NE(nos[0], 0u);
        EXPECT_EQ(errs[0], 0);
        EXPECT_EQ(nos[1], 0u);
        EXPECT_EQ(errs[1], ERR_CLU_NODE_LOST);
        EXPECT_EQ(nos[2], 0u);
        EXPECT_EQ(errs[2], ERR_DATA_FORMAT);
        Store img;
        rfc_get_store(me, nos[0], img);
        EXPECT_EQ(img.gsto_no, g.gsto_no);
        EXPECT_EQ(store_state(&img), COPY_COPY);
        rfc_delay_drop_store(me, nos[0]);
        EXPECT_EQ(error_of([&] {
                      rfc_create_stores(4, nodes, states, g.gsto_no, STYPE_ROWS, 0, nos, errs, nullptr, nullptr);
                  }),
                  ERR_DATA_FORMAT)
            << "more than three nodes";
        rfc_drop_gstores(me, g.gsto_no, KEY + 2);
    }));
}

TEST_F(GstoreCalls, DeadTargets) {
    ASSERT_TRUE(on_server([&] {
        const int dead = 7;  // not in the node table
        uint16_t nodes[3] = {0, 0, 0};
        uint32_t stores[3] = {0, 0, 0};
        struct Case {
            const char* what;
            std::function<void()> run;
            int err;
        } cases[] = {
            {"a delayed drop sends nothing", [&] { rfc_delay_drop_store(dead, 5); }, 0},
            {"a drop of a duplicate drops every error", [&] { rfc_drop_dup_store(dead, 5); }, 0},
            {"a mirror set reports 0", [&] { EXPECT_EQ(rfc_set_store_mirror(dead, 5, 1, nodes, stores, 0), 0); }, 0},
            {"a control read fills zeros",
             [&] {
                 Store s;
                 memset(&s, 0xAB, sizeof s);
                 EXPECT_FALSE(rfc_get_store(dead, 5, s)) << "no answer";
                 EXPECT_EQ(s.store_no, 0u);
                 EXPECT_EQ(s.gsto_no, 0u);
             },
             0},
            {"a copy by shipping answers 0, nothing shipped",
             [&] {
                 bool shipped = true;
                 EXPECT_EQ(rfc_replicate_store(dead, 5, 1, 0, shipped), 0u);
                 EXPECT_FALSE(shipped);
             },
             0},
            {"emptying raises", [&] { rfc_zero_store(dead, 5); }, ERR_CLU_NODE_LOST},
            {"a change number raises", [&] { rfc_get_store_lsn(dead, 5); }, ERR_CLU_NODE_LOST},
            {"a copy store raises", [&] { rfc_create_store(dead, 5, STYPE_ROWS, COPY_COPY, 0); }, ERR_CLU_NODE_LOST},
            {"a record read raises", [&] { rfc_get_gstore(nullptr, dead, 5); }, ERR_CLU_NODE_LOST},
            {"node 0 raises", [&] { rfc_trunc_gstores(0, 5); }, ERR_CLU_NODE_LOST},
        };
        for (const Case& c : cases) EXPECT_EQ(error_of(c.run), c.err) << c.what;
    }));
}

// A request is read exactly as its operation defines it; anything else, and
// a number no caller may send, is refused before the handler acts.
TEST_F(GstoreCalls, ShortLongAndForgedRequestsAreRefused) {
    struct Case {
        const char* what;
        uint16_t op;
        std::vector<uint8_t> payload;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, uint16_t op, std::function<void(std::vector<uint8_t>&)> fill) {
        Case c{what, op, {}};
        fill(c.payload);
        cases.push_back(c);
    };
    add("record read of 3 bytes", 31, [](auto& b) { b = {1, 0, 0}; });
    add("record read with a trailing byte", 31, [](auto& b) { put<uint32_t>(b, 1), b.push_back(0); });
    add("record read of number 0", 39, [](auto& b) { put<uint32_t>(b, 0); });
    add("record read of a temporary store", 31, [](auto& b) { put<uint32_t>(b, 0xC0000005u); });
    add("create with 4 copies", 24, [](auto& b) {
        put<uint64_t>(b, KEY + 2), put<int32_t>(b, 4), put<int32_t>(b, 0), put<int32_t>(b, 0), put<int32_t>(b, 0);
    });
    add("create of a temporary kind", 24, [](auto& b) {
        put<uint64_t>(b, KEY + 2), put<int32_t>(b, 1), put<int32_t>(b, 1), put<int32_t>(b, 0), put<int32_t>(b, 0);
    });
    add("create cut short", 24, [](auto& b) { put<uint64_t>(b, KEY + 2), put<int32_t>(b, 1); });
    add("init past the group's table", 23, [](auto& b) {
        put<uint64_t>(b, KEY + 2), put<uint32_t>(b, 0xB0000000u), put<int32_t>(b, 1), put<int32_t>(b, 0);
    });
    add("append without its member", 25, [](auto& b) { put<uint32_t>(b, 1); });
    add("duplicate for node 0", 32, [](auto& b) { put<uint32_t>(b, 1), put<uint16_t>(b, 0); });
    add("store-used check cut short", 38, [](auto& b) { put<uint32_t>(b, 1); });
    add("encryption id out of range", 129, [](auto& b) { put<uint32_t>(b, 1), put<int32_t>(b, 300); });
    add("copy store in state 3", 40, [](auto& b) {
        put<uint32_t>(b, 1), put<int32_t>(b, 0), put<int32_t>(b, 3), put<int32_t>(b, 0);
    });
    add("empty store 0", 42, [](auto& b) { put<uint32_t>(b, 0); });
    add("delay-drop a temporary store", 30, [](auto& b) { put<uint32_t>(b, 0xC0000001u); });
    add("mirror set with two nodes", 45, [](auto& b) {
        put<uint32_t>(b, 5), put<int32_t>(b, 1), put<uint16_t>(b, 4), put<uint16_t>(b, 1), put<uint16_t>(b, 0);
        put<uint16_t>(b, 12);
        for (int i = 0; i < 3; i++) put<uint32_t>(b, 0);
        put<uint64_t>(b, 0);
    });
    add("mirror set cut in its store array", 45, [](auto& b) {
        put<uint32_t>(b, 5), put<int32_t>(b, 1), put<uint16_t>(b, 6);
        for (int i = 0; i < 3; i++) put<uint16_t>(b, 0);
        put<uint16_t>(b, 12), put<uint32_t>(b, 0);
    });
    add("control read of 2 bytes", 47, [](auto& b) { b = {1, 0}; });
    add("change number of store 0", 43, [](auto& b) { put<uint32_t>(b, 0); });
    add("shipping to node 0", 46, [](auto& b) { put<uint32_t>(b, 5), put<uint16_t>(b, 0), put<uint32_t>(b, 0); });
    add("shipping cut short", 46, [](auto& b) { put<uint32_t>(b, 5), put<uint16_t>(b, 1); });
    add("build duplicate for node 0", 48, [](auto& b) { put<uint32_t>(b, 5), put<uint16_t>(b, 0); });
    add("drop duplicate with a trailing byte", 50, [](auto& b) { put<uint32_t>(b, 5), b.push_back(1); });

    ASSERT_TRUE(on_server([&] {
        for (const Case& c : cases) EXPECT_EQ(raw_call(c.op, c.payload), (int)ERR_DATA_FORMAT) << c.what;
    }));
}

// The master drops a chain's copies after it freed their records, and the
// numbers go to new stores at once: a node that cached the record of a
// copy it held forgets it with the copy (a stale record later stood for a
// new store of that number, whose replica messages were refused as coming
// from a stranger to the major copy). A record naming another store of
// this node stays, and the master's own record is never touched.
TEST_F(GstoreCalls, ADroppedCopyTakesItsCachedRecordAlong) {
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        auto drop_by_call = [&](uint32_t store) {
            RbcCtl ctl(true, false);
            uint8_t a[24] = {};
            memcpy(a + 16, &store, 4);
            rbc_add_call(ctl, me, RBC_DROP_STORE, a, 24);
            rbc_call_end(ctl);
        };
        struct Case {
            const char* what;
            bool master_here;  // this node masters the record's group
            bool names_it;     // the cached record names the dropped store
            bool kept;         // the record is still cached afterwards
        } cases[] = {
            {"a copy node's record of the dropped copy", false, true, false},
            {"a record naming another store of this node", false, false, true},
            {"the master's own record", true, true, true},
        };
        for (const Case& c : cases) {
            GStore g = rfc_create_gstore(me, KEY + 7, 1, STYPE_ROWS, 0, 0);
            ASSERT_NE(g.gsto_no, 0u) << c.what;
            uint32_t victim = c.names_it ? g.store_nos[0] : create_store(g.gsto_no, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no;
            MasterGrp saved = masters[0];
            if (!c.master_here) masters[0] = {2, 0};
            drop_by_call(victim);
            GStore after{};
            bool cached = cache_get_gstore(g.gsto_no, after);
            masters[0] = saved;
            EXPECT_EQ(cached, c.kept) << c.what;
            Store* s = get_store(victim);
            EXPECT_TRUE(!s || s->gsto_no != g.gsto_no || store_state(s) == COPY_INVALID ||
                        (s->store_flags & STO_DELAY_DROP))
                << c.what << ": the store is dropped";
            if (cached) rfc_drop_gstores(me, g.gsto_no, KEY + 7);
        }
    }));
}

// A node that is not the group's active master (any more) does not act on
// its records: it answers 1125, which the callers take as a lost master.
TEST_F(GstoreCalls, OnlyTheActiveMasterServesTheRecords) {
    int err = -1;
    ASSERT_TRUE(on_server([&] {
        std::vector<uint8_t> b;
        put<uint32_t>(b, 1);
        MasterGrp saved = masters[0];
        masters[0] = {2, 0};
        err = raw_call(31, b);
        masters[0] = saved;
    }));
    EXPECT_EQ(err, (int)ERR_CLU_NODE_LOST);
}

// A reply is checked on arrival: an image cut short, or one of another
// global store than the one asked for, is an error, never a read past it.
void short_image(MsgReader&, MsgWriter& out, MsgBuff*) {
    uint8_t b[40] = {};
    out.put_any(b, sizeof b);
}
void other_image(MsgReader&, MsgWriter& out, MsgBuff*) {
    GStore g{};
    g.gsto_no = 999;
    out.put_any(&g, sizeof g);
}

TEST_F(GstoreCalls, BadRepliesAreRefused) {
    int cut = -1, other = -1;
    ASSERT_TRUE(on_server([&] {
        GStore g{};
        replace_rfc_op(31, short_image);
        cut = error_of([&] { rfc_get_gstore(&g, my_node_id, 5); });
        replace_rfc_op(31, other_image);
        other = error_of([&] { rfc_get_gstore(&g, my_node_id, 5); });
        replace_rfc_op(31, nullptr);
        init_rfc_gstore_ops();
    }));
    EXPECT_EQ(cut, (int)ERR_DATA_FORMAT);
    EXPECT_EQ(other, (int)ERR_DATA_FORMAT);
}

}  // namespace
