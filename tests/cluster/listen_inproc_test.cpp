// The listener registry and the DDL-notice fan-out on a server booted in
// the test program, which is the active master of its one-node cluster.
// Its notices to itself take the multi-node call's task road; the other
// nodes of the fixture's node table are dead, so the fan-out must skip
// them without waiting or failing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "cluster/listen.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/idx_kinds.h"
#include "storage/store.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"

namespace {

enum { DB = 900001 };  // no real database: its keys are the tests' own

std::vector<uint16_t> listeners(uint16_t except, int32_t db, int32_t obj) {
    uint16_t out[64];
    int32_t n = get_listen_tab(except, db, obj, out, 64);
    return std::vector<uint16_t>(out, out + n);
}

// What the probe standing in for operation 34's receiver saw.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    int32_t db = 0, obj = 0, action = 0, arg = 0, present = 0;
    std::string value;
};
Seen seen;

void probe_ddl_notify(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    seen.db = in.i4();
    seen.obj = in.i4();
    seen.action = in.i4();
    seen.arg = in.i4();
    seen.present = in.i4();
    seen.value.clear();
    if (seen.present) {
        LMVar v{};
        in.var(&v);
        seen.value.assign(var_data(&v), v.len);
        if (v.buf) mc_free(v.buf);
    }
    seen.calls++;
    // The sender must still be waiting when this ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen.done = true;
}

class ListenInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_listen_", "", nullptr));
        up = true;
    }
    // A node table of four: this node (1) and three dead ones; restored at
    // the end with the master groups and the receiver of operation 34.
    CluNode* saved_nodes = nullptr;
    int32_t saved_max = 0, saved_num = 0;
    MasterGrp saved_grp{};
    CluNode fixture[4]{};
    void SetUp() override {
        ASSERT_TRUE(up);
        ASSERT_EQ(my_node_id, 1);
        saved_nodes = clu_nodes;
        saved_max = max_node_num;
        saved_num = clu_node_num;
        saved_grp = masters[0];
        fixture[0] = clu_nodes[0];
        for (int i = 1; i < 4; i++) {
            fixture[i] = fixture[0];
            fixture[i].node_id = (uint16_t)(i + 1);
            fixture[i].state = NODE_DEAD;
            fixture[i].roles = CLU_ROLE_STORE | CLU_ROLE_QUERY;
        }
        clu_nodes = fixture;
        max_node_num = clu_node_num = 4;
        seen.calls = 0;
        seen.done = false;
        real_notify = replace_rmc_op(34, probe_ddl_notify);
    }
    void TearDown() override {
        masters[0] = saved_grp;
        clu_nodes = saved_nodes;
        max_node_num = saved_max;
        clu_node_num = saved_num;
        replace_rmc_op(34, real_notify);
        register_listen_ops();
        for (uint16_t n = 2; n <= 4; n++) rnt_on_node_dead(n);
    }
    RmcOpFn real_notify = nullptr;
};
bool ListenInproc::up = false;

TEST_F(ListenInproc, RegistryKeepsOneEntryPerNodeAndKey) {
    // One entry however often a node registers; one unregistration removes it.
    sys_reg_listener(3, DB, 100);
    sys_reg_listener(3, DB, 100);
    EXPECT_EQ(listeners(0, DB, 100), std::vector<uint16_t>({3}));
    sys_unreg_listener(3, DB, 100);
    EXPECT_TRUE(listeners(0, DB, 100).empty());
    sys_unreg_listener(3, DB, 100);
    EXPECT_TRUE(listeners(0, DB, 100).empty());

    // Keys of one bucket (ids 1024 apart, or one id in two databases) are
    // told apart; newest first, the excluded node never.
    for (uint16_t n : {2, 3, 4}) sys_reg_listener(n, DB, 100);
    sys_reg_listener(4, DB, 100 + 1024);
    sys_reg_listener(2, DB + 1, 100);
    EXPECT_EQ(listeners(3, DB, 100), std::vector<uint16_t>({4, 2}));
    EXPECT_EQ(listeners(0, DB, 100 + 1024), std::vector<uint16_t>({4}));
    EXPECT_EQ(listeners(0, DB + 1, 100), std::vector<uint16_t>({2}));

    // A dead node's entries go from every chain, the head and runs of
    // consecutive entries included; the others keep their order.
    sys_reg_listener(4, DB, 100 + 2048);
    sys_reg_listener(4, DB, 100 + 3072);
    sys_reg_listener(3, DB, 100 + 3072);
    rnt_on_node_dead(4);
    EXPECT_EQ(listeners(0, DB, 100), std::vector<uint16_t>({3, 2}));
    EXPECT_TRUE(listeners(0, DB, 100 + 1024).empty());
    EXPECT_TRUE(listeners(0, DB, 100 + 2048).empty());
    EXPECT_EQ(listeners(0, DB, 100 + 3072), std::vector<uint16_t>({3}));
    EXPECT_EQ(listeners(0, DB + 1, 100), std::vector<uint16_t>({2}));
}

TEST_F(ListenInproc, NoticeReachesEveryAliveListenerButTheSender) {
    const int32_t obj = 200;
    sys_reg_listener(1, DB, obj);
    sys_reg_listener(2, DB, obj);  // dead: skipped without a wait or an error
    struct Case {
        const char* what;
        uint16_t sender;
        int32_t obj;
        int calls;
    } cases[] = {
        {"from another node: this node and the dead one", 3, obj, 1},
        {"from this node: left out", 1, obj, 0},
        {"a key nobody listens on", 3, obj + 1, 0},
    };
    for (const Case& c : cases) {
        seen.calls = 0;
        seen.done = false;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] { sys_ddl_notify(c.sender, DB, c.obj, 26, 1, nullptr); });
            // The notice returns only once its listeners answered.
            if (c.calls) EXPECT_TRUE(seen.done.load()) << c.what;
        })) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(seen.calls.load(), c.calls) << c.what;
    }
    EXPECT_EQ(seen.obj, obj);
    EXPECT_EQ(seen.action, 26);
    EXPECT_EQ(seen.arg, 1);
    EXPECT_EQ(seen.present, 0);
    // ddl_notify on the active master leaves its own node out too.
    seen.calls = 0;
    ASSERT_TRUE(on_server([&] { ddl_notify(DB, obj, 26, 0, nullptr); }));
    EXPECT_EQ(seen.calls.load(), 0);
    sys_unreg_listener(1, DB, obj);
    sys_unreg_listener(2, DB, obj);
}

TEST_F(ListenInproc, ValuesTravelWholeOrAreRefusedBeforeSending) {
    const int32_t obj = 300;
    sys_reg_listener(1, DB, obj);
    struct Case {
        const char* what;
        const char* name;  // an AuthNot with this name
        int32_t raw;       // else raw bytes of this length
        int32_t len;       // bytes the listener gets
        int err;
    } cases[] = {
        {"an AuthNot without a name", nullptr, 0, 24, 0},
        {"an AuthNot with an empty name", "", 0, 25, 0},
        {"an AuthNot named abc", "abc", 0, 28, 0},
        {"8 bytes (inline)", nullptr, 8, 8, 0},
        {"65,535 bytes over several buffers", nullptr, 65535, 65535, 0},
        {"65,536 bytes", nullptr, 65536, -1, ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        seen.calls = 0;
        std::string bytes;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            if (c.raw) {
                bytes.assign((size_t)c.raw, 'v');
                bytes[0] = 'a';
                bytes.back() = 'z';
            } else {
                int32_t n = 0;
                AuthNot* a = make_auth_not(5, DB, 7, 8, 1, 0x30, c.name, &n);
                bytes.assign((const char*)a, (size_t)n);
                mc_free(a);
            }
            LMVar v{};
            SetRef(&v, bytes.data(), (uint32_t)bytes.size());
            // Sent as from another node, so that this node listens.
            err = error_of([&] { sys_ddl_notify(3, DB, obj, 49, 0, &v); });
            if (c.err) {
                // ddl_notify refuses it as well, before its first attempt.
                int e2 = error_of([&] { ddl_notify(DB, obj, 49, 0, &v); });
                EXPECT_EQ(e2, c.err) << c.what;
            }
        })) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        if (c.err) {
            EXPECT_EQ(seen.calls.load(), 0) << c.what << ": nothing sent";
            continue;
        }
        ASSERT_EQ(seen.calls.load(), 1) << c.what;
        EXPECT_EQ((int32_t)seen.value.size(), c.len) << c.what;
        EXPECT_EQ(seen.value, bytes) << c.what;
        if (c.name) {
            EXPECT_EQ(seen.value.back(), '\0') << c.what;
            EXPECT_TRUE(auth_not_valid((const AuthNot*)seen.value.data(), (int32_t)seen.value.size())) << c.what;
        }
    }
    sys_unreg_listener(1, DB, obj);
}

TEST_F(ListenInproc, AuthNoticesOfAWrongLengthAreNotApplied) {
    struct Case {
        const char* what;
        int32_t len;
        const char* tail;  // bytes after the 24-byte head
        bool valid;
    } cases[] = {
        {"the head alone", 24, "", true},
        {"an empty name", 25, "", true},
        {"abc", 28, "abc", true},
        {"short of the head", 23, "", false},
        {"a name without its zero byte", 27, "abc", false},
        {"bytes after the name's zero byte", 28, "a\0bc", false},
    };
    for (const Case& c : cases) {
        char buf[64] = {};
        memcpy(buf + 24, c.tail, c.len > 24 ? (size_t)(c.len - 24) : 0);
        EXPECT_EQ(auth_not_valid((const AuthNot*)buf, c.len), c.valid) << c.what;
    }
}

TEST_F(ListenInproc, FailedRegistrationKeepsTheObjectOutOfTheCache) {
    // The active master is node 2, dead and not yet stood down.
    masters[0] = MasterGrp{2, 1};
    clu_nodes[0].roles |= CLU_ROLE_STANDBY;
    LMDBObj* o = nullptr;
    int reg_err = -1, add_err = -1;
    ASSERT_TRUE(on_server([&] {
        reg_err = error_of([&] { reg_listener(DB, 400); });
        o = (LMDBObj*)mc_alloc0(cata_mem, (uint32_t)sizeof(LMDBObj));
        o->obj_id = 401;
        o->db_id = DB;
        o->obj_type = OBJ_VIEW;
        o->name = mc_strdup(cata_mem, "LISTEN_PROBE");
        add_err = error_of([&] { cache_add_obj(DB, 1, "LISTEN_PROBE", o); });
    }));
    clu_nodes[0].roles &= ~CLU_ROLE_STANDBY;
    EXPECT_EQ(reg_err, ERR_CLU_NODE_LOST);
    EXPECT_EQ(add_err, ERR_CLU_NODE_LOST);
    void* cached = nullptr;
    ASSERT_TRUE(on_server([&] { cached = cache_get_obj(DB, 401); }));
    EXPECT_EQ(cached, nullptr);
    if (cached) {
        ASSERT_TRUE(on_server([&] { cache_remove_obj(DB, 401); }));
    }
}

TEST_F(ListenInproc, NoticeToAGoneMasterIsRetriedWithAPause) {
    // This node is the partner; the primary (node 2) is dead and is stood
    // down only after a while, when this node takes over.
    masters[0] = MasterGrp{2, 1};
    clu_nodes[0].roles |= CLU_ROLE_STANDBY;
    int64_t before = ddl_notify_retry_num.load();
    std::thread recovery([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        clu_nodes[1].roles |= CLU_ROLE_STANDBY;
        clu_nodes[0].roles &= ~CLU_ROLE_STANDBY;
    });
    int err = -1;
    bool ran = on_server([&] { err = error_of([&] { ddl_notify(DB, 500, 26, 0, nullptr); }); });
    recovery.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(err, 0);
    int64_t retries = ddl_notify_retry_num.load() - before;
    // 100 ms apart: a handful in the half second, not a spin.
    EXPECT_GE(retries, 1);
    EXPECT_LE(retries, 50);
}

TEST_F(ListenInproc, SplitsNoticedWhileATableOpensAreParked) {
    Table* t = nullptr;
    std::vector<int> counts;
    ASSERT_TRUE(on_server([&] {
        t = (Table*)mc_alloc0(cata_mem, (uint32_t)sizeof(Table));
        t->head.obj_id = 600;
        t->head.db_id = DB;
        t->head.obj_type = OBJ_TABLE;
        t->head.name = mc_strdup(cata_mem, "PARKED");
        t->head.mem = cata_mem;
        cache_add_opening_tab(DB, 1, "PARKED", t);
        uint8_t let[12] = {};
        uint32_t gsto = 77;
        int16_t len = 12;
        memcpy(let, &gsto, 4);
        memcpy(let + 4, &len, 2);
        GStore old{}, nw{};
        old.gsto_no = 70;
        old.gstore_bits = 1;  // a head: its own head gstore
        nw.gsto_no = 77;
        nw.head_or_tail_no = 70;
        on_let_split_notice(LET_NOTICE_BT, DB, 600, 5, 0, 70, let, 12, old, nw);
        old.gsto_no = 90;
        on_let_split_notice(LET_NOTICE_BT, DB, 600, 5, 0, 90, let, 12, old, nw);
        counts.push_back(length(t->cached_idxlets));
        remove_cached_idxlets(t, 12345);  // no parked split of that head
        counts.push_back(length(t->cached_idxlets));
        remove_cached_idxlets(t, 70);
        counts.push_back(length(t->cached_idxlets));
        // The table has no index 5: the merge skips the split and empties
        // the list.
        merge_cached_idxlets(t);
        counts.push_back(length(t->cached_idxlets));
        cache_remove_opening_tab(DB, 600);
        // A split for a table neither opening nor cached changes nothing.
        on_let_split_notice(LET_NOTICE_BT, DB, 600, 5, 0, 70, let, 12, old, nw);
        counts.push_back(length(t->cached_idxlets));
    }));
    EXPECT_EQ(counts, std::vector<int>({2, 2, 1, 0, 0}));
}

TEST_F(ListenInproc, StoreNoticesCountOnlyFromTheActiveMasterAndWhole) {
    GStore rec{};
    rec.gsto_no = 4000001;  // never cached here
    rec.obj_key = (uint64_t)DB << 32 | 700;
    uint8_t let[12] = {};
    uint32_t let_gsto = 4000001;
    int16_t let_len = 12;
    memcpy(let, &let_gsto, 4);
    memcpy(let + 4, &let_len, 2);
    std::string append(16, '\0');
    int32_t ids[4] = {DB, 700, 5, 0};
    memcpy(&append[0], ids, 16);
    uint16_t l16 = 12;
    append.append((const char*)&l16, 2).append((const char*)let, 12);
    std::string lying = append;
    int16_t bad = 14;
    memcpy(&lying[18 + 4], &bad, 2);
    struct Case {
        const char* what;
        uint16_t op;
        std::string payload;
        bool other_master;
        int err;
    } cases[] = {
        {"a record from the master, received on a master: nothing changes", 43,
         std::string((const char*)&rec, sizeof rec), false, 0},
        {"a record not from the active master", 43, std::string((const char*)&rec, sizeof rec), true,
         ERR_NO_SUPPORT},
        {"a record cut short", 43, std::string((const char*)&rec, sizeof rec - 1), false, ERR_DATA_FORMAT},
        {"an appended let for a table not cached", 39, append, false, 0},
        {"a let whose length field lies", 39, lying, false, ERR_DATA_FORMAT},
    };
    replace_rmc_op(34, real_notify);
    register_listen_ops();
    for (const Case& c : cases) {
        if (c.other_master) {
            masters[0] = MasterGrp{2, 1};
            clu_nodes[0].roles |= CLU_ROLE_STANDBY;
        }
        int err = -1;
        bool cached = true;
        ASSERT_TRUE(on_server([&] {
            int32_t me = my_node_id;
            err = error_of([&] {
                rmc_call(&me, 1, c.op, c.payload.data(), (int32_t)c.payload.size(), nullptr, 0, 0, RMC_STRICT);
            });
            GStore out{};
            cached = cache_get_gstore(rec.gsto_no, out);
        })) << c.what;
        masters[0] = saved_grp;
        clu_nodes[0].roles &= ~CLU_ROLE_STANDBY;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_FALSE(cached) << c.what;
    }
}

TEST_F(ListenInproc, RegistryCallsOnlyAMasterServes) {
    struct Case {
        const char* what;
        uint16_t op;
        uint32_t roles_off;  // role bits this node loses for the call
        int err;
    } cases[] = {
        {"a notice to the active master", 22, 0, 0},
        {"a notice to a stood-down master: asked again elsewhere", 22, 0, ERR_CLU_NODE_LOST},
        {"a registration at a master", 20, 0, 0},
        {"a registration at a node without the master role", 20, CLU_ROLE_MASTER, ERR_NO_SUPPORT},
    };
    replace_rmc_op(34, real_notify);
    register_listen_ops();
    for (const Case& c : cases) {
        uint32_t saved = clu_nodes[0].roles;
        clu_nodes[0].roles &= ~c.roles_off;
        bool standby = c.op == 22 && c.err;
        if (standby) clu_nodes[0].roles |= CLU_ROLE_STANDBY;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                MsgWriter w;
                w.begin(46);
                w.put_i4(DB);
                w.put_i4(800);
                if (c.op == 22) {
                    w.put_i4(26);
                    w.put_i4(0);
                    w.put_i4(0);
                }
                free_udp_buff(rfc_call((uint16_t)my_node_id, c.op, w));
            });
        })) << c.what;
        clu_nodes[0].roles = saved;
        EXPECT_EQ(err, c.err) << c.what;
    }
    EXPECT_EQ(listeners(0, DB, 800), std::vector<uint16_t>({1}));
    // A key's listeners from the master (operation 125), the asking node
    // left out.
    sys_reg_listener(2, DB, 800);
    sys_reg_listener(3, DB, 800);
    std::vector<uint16_t> got;
    int err = -1;
    ASSERT_TRUE(on_server([&] {
        err = error_of([&] {
            uint16_t out[8];
            int32_t n = rfc_get_listen_tab((uint16_t)my_node_id, DB, 800, out, 8);
            got.assign(out, out + n);
        });
    }));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, std::vector<uint16_t>({3, 2}));
    for (uint16_t n : {1, 2, 3}) sys_unreg_listener(n, DB, 800);
}

}  // namespace
