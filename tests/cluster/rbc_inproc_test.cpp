// Batch calls on a server booted in the test program, through its own node
// (requests run as batch tasks, replies in node-message tasks, error
// replies where they arrive, as from another node): answers reach their
// callbacks, an unknown id is answered with length 0, a handler's error
// fails its message, and answers that come late or name no call of the
// batch run no callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/wait_tok.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/let_rbc.h"
#include "storage/store.h"
#include "storage/store_remote.h"
#include "storage/store_report.h"
#include "cluster/rpc.h"
#include "tests/support/inproc_server.h"

namespace {

// Test call ids (unserved in the server): 12 waits at a gate, 13 answers
// its argument's word + 1, 14 raises; 15 stays unserved.
enum { ID_GATE = 12, ID_ECHO = 13, ID_RAISE = 14, ID_NONE = 15 };

std::mutex gate_mu;
std::condition_variable gate_cv;
bool gate_open = true;
std::atomic<int> gate_arrivals{0};

uint32_t word(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

int gate_call(uint16_t, const uint8_t* a, int n, uint8_t* r) {
    gate_arrivals++;
    std::unique_lock<std::mutex> lk(gate_mu);
    gate_cv.wait_for(lk, std::chrono::seconds(60), [] { return gate_open; });
    uint32_t v = n >= 20 ? word(a + 16) : 0;
    memcpy(r + 16, &v, 4);
    return 20;
}

int echo_call(uint16_t, const uint8_t* a, int n, uint8_t* r) {
    uint32_t v = n >= 20 ? word(a + 16) + 1 : 0;
    memcpy(r + 16, &v, 4);
    return 20;
}

int raise_call(uint16_t, const uint8_t*, int, uint8_t*) {
    lm_raise(3, ERR_DATA_FORMAT);
    return 0;
}

void set_gate(bool open) {
    {
        std::lock_guard<std::mutex> lk(gate_mu);
        gate_open = open;
    }
    gate_cv.notify_all();
}

struct Probe {
    std::atomic<int> calls{0};
    std::atomic<int64_t> sum{0};
};

void count_cb(uint16_t, const uint8_t* res, int len, uint16_t, void* ctx) {
    Probe* p = (Probe*)ctx;
    p->calls++;
    if (len >= 20) p->sum += word(res + 16);
}

void add(RbcCtl& c, int id, int n, Probe* p, int arg_len = 20) {
    uint8_t a[RBC_ARG_MAX] = {};
    for (int i = 0; i < n; i++) {
        uint32_t v = (uint32_t)i;
        memcpy(a + 16, &v, 4);
        rbc_add_call(c, (uint16_t)my_node_id, (RbcID)id, a, arg_len, count_cb, p);
    }
}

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
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uint8_t wait_state_of(RbcCtl* c) {
    if (!c || !wait_tok_lock(c->tok)) return 0;
    uint8_t s = c->wait_state;
    wait_tok_unlock(c->tok);
    return s;
}

int calls_per_msg() { return (msg_data_size - 256 + 255) / 256; }

class RbcInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_rbc_", "", nullptr));
        set_rbc_call(ID_GATE, gate_call);
        set_rbc_call(ID_ECHO, echo_call);
        set_rbc_call(ID_RAISE, raise_call);
        up = true;
    }
    void SetUp() override {
        ASSERT_TRUE(up);
        set_gate(true);
    }
};
bool RbcInproc::up = false;

TEST_F(RbcInproc, AnswersReachTheirCallbacks) {
    int many = calls_per_msg() * 3 + 5;  // several messages and a last partial one
    struct Case {
        const char* what;
        bool ordered, ignore;
        int id, calls, arg_len;
        int want_calls;
        int64_t want_sum;
        int err;
    } cases[] = {
        {"many calls over several messages", false, false, ID_ECHO, many, RBC_ARG_MAX, many,
         (int64_t)many * (many + 1) / 2, 0},
        {"the same, ordered", true, false, ID_ECHO, many, RBC_ARG_MAX, many, (int64_t)many * (many + 1) / 2, 0},
        {"an unknown id is answered with length 0", false, false, ID_NONE, 3, 20, 0, 0, 0},
        {"a handler's error fails its message", false, false, ID_RAISE, 2, 20, 0, 0, ERR_DATA_FORMAT},
        {"the error ignored", false, true, ID_RAISE, 2, 20, 0, 0, 0},
        {"a call whose serving layer is not here", false, false, RBC_GET_BTLET, 1, 28, 0, 0, ERR_NO_SUPPORT},
    };
    for (const Case& k : cases) {
        Probe p;
        int err = -1;
        // Every call id of the system has its handler: the one of call 8 is
        // taken away for the case that needs a serving layer not here.
        bool unserved = k.err == ERR_NO_SUPPORT;
        if (unserved) set_rbc_call(RBC_GET_BTLET, nullptr);
        ASSERT_TRUE(on_server([&] {
            RbcCtl c(k.ordered, k.ignore);
            add(c, k.id, k.calls, &p, k.arg_len);
            err = end_error(c);
        })) << k.what;
        if (unserved) set_rbc_call(RBC_GET_BTLET, rbc_serve_btlet);
        EXPECT_EQ(err, k.err) << k.what;
        EXPECT_EQ(p.calls.load(), k.want_calls) << k.what;
        EXPECT_EQ(p.sum.load(), k.want_sum) << k.what;
    }
}

// A node death with two messages in flight ends the batch; the answers
// that come after it run no callback.
TEST_F(RbcInproc, ALateAnswerRunsNoCallback) {
    set_gate(false);
    gate_arrivals = 0;
    Probe p;
    std::atomic<RbcCtl*> ctl{nullptr};
    int err = -1;
    uint32_t answered = 0;
    int64_t drops = rbc_drop_num;
    std::thread caller([&] {
        on_server([&] {
            RbcCtl c(false, false);
            ctl = &c;
            add(c, ID_GATE, calls_per_msg() * 2, &p, RBC_ARG_MAX);
            err = end_error(c);
            answered = c.msgs_answered;
            ctl = nullptr;
        });
    });
    ASSERT_TRUE(eventually([&] { return gate_arrivals.load() == 2 && wait_state_of(ctl.load()) == 18; }));
    rbc_on_node_dead((uint16_t)my_node_id);
    caller.join();
    EXPECT_EQ(err, ERR_CLU_NODE_LOST);
    EXPECT_EQ(answered, 2u);
    set_gate(true);
    EXPECT_TRUE(eventually([&] { return rbc_drop_num >= drops + 2; }));
    EXPECT_EQ(p.calls.load(), 0);
}

// Answers whose echoed heads name no call of the batch (an index past the
// table, another generation, another call's id) reach no callback.
TEST_F(RbcInproc, AForgedEchoIsRefused) {
    set_gate(false);
    gate_arrivals = 0;
    Probe p;
    std::atomic<RbcCtl*> ctl{nullptr};
    int err = -1;
    std::thread caller([&] {
        on_server([&] {
            RbcCtl c(false, false);
            ctl = &c;
            add(c, ID_GATE, 1, &p);
            err = end_error(c);
            ctl = nullptr;
        });
    });
    ASSERT_TRUE(eventually([&] { return gate_arrivals.load() == 1 && wait_state_of(ctl.load()) == 18; }));
    RbcCtl* c = ctl.load();
    int64_t refused = rbc_refused_num, drops = rbc_drop_num;
    struct Head {
        int16_t id;
        uint32_t index, gen;
    } heads[] = {{ID_GATE, 5, c->seq}, {ID_GATE, 0, c->seq + 1}, {ID_ECHO, 0, c->seq}};
    MsgBuff* m = alloc_udp_lbuff(-1);
    memset(m->data(), 0, CALL_HEAD);
    m->head.kind = 53;
    m->head.frag_cnt = 1;
    int32_t count = 3;
    memcpy(m->data() + 0x18, &count, 4);
    memcpy(m->data() + 0x1c, &c->seq, 4);
    memcpy(m->data() + 0x28, &c->tok, 8);
    uint8_t* at = m->data() + CALL_HEAD;
    for (const Head& h : heads) {
        uint16_t n = 20;
        memcpy(at, &h.id, 2);
        memcpy(at + 2, &n, 2);
        memset(at + 4, 0, 20);
        memcpy(at + 4, &h.index, 4);
        memcpy(at + 8, &h.gen, 4);
        at += 24;
    }
    m->head.len = (uint32_t)(at - m->data());
    udp_post_msg((uint16_t)my_node_id, m);
    caller.join();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(rbc_refused_num, refused + 3);
    set_gate(true);
    EXPECT_TRUE(eventually([&] { return rbc_drop_num >= drops + 1; })) << "the real answer came after the batch";
    EXPECT_EQ(p.calls.load(), 0);
}

// Batch call 1 through the road: the copy's state and change number land
// in the gathering table's entry of the gstore; a store of another gstore
// answers 127; batch call 2 sets the local store's mirror information.
TEST_F(RbcInproc, TheChangeNumberCallFillsTheMountTable) {
    static StoLsn tab[65536];
    uint32_t n = 0, store = 0;
    uint64_t lsn = 0;
    uint8_t st_self = 0, st_other = 0;
    ASSERT_TRUE(on_server([&] {
        n = create_gstore(((uint64_t)1 << 32) | 999999, 1, STYPE_ROWS, 0, 0);
        GStore g;
        cache_get_gstore(n, g);
        store = g.store_nos[0];
        uint8_t st;
        local_sto_lsn(n, store, st, lsn);
        memset(tab, 0, sizeof tab);
        RbcCtl c(true, false);
        for (int wrong = 0; wrong < 2; wrong++) {
            uint8_t a[32] = {};
            uint32_t gno = n + (uint32_t)wrong * (uint32_t)master_grp_num;
            int32_t slot = wrong;
            memcpy(a + 16, &gno, 4);
            memcpy(a + 20, &store, 4);
            memcpy(a + 24, &slot, 4);
            rbc_add_call(c, (uint16_t)my_node_id, RBC_GET_LSN, a, 32, on_rbc_ret_lsn, tab);
        }
        rbc_call_end(c);
        uint32_t e = ((n - 1) / (uint32_t)master_grp_num) % 65536;
        st_self = tab[e].state[0];
        st_other = tab[(e + 1) % 65536].state[1];
        EXPECT_EQ(tab[e].lsn[0], lsn);
        // Batch call 2: the mirror information lands on the local store.
        uint8_t m[48] = {};
        int16_t states = COPY_MAJOR | COPY_COPY << 2 | COPY_INVALID << 4;
        uint16_t nodes[3] = {(uint16_t)my_node_id, 2, 3};
        uint32_t stores[3] = {store, 77, 88};
        uint64_t mask = 0x6;
        memcpy(m + 16, &store, 4);
        memcpy(m + 20, &states, 2);
        memcpy(m + 22, nodes, 6);
        memcpy(m + 28, stores, 12);
        memcpy(m + 40, &mask, 8);
        RbcCtl c2(false, false);
        rbc_add_call(c2, (uint16_t)my_node_id, RBC_SET_MIRROR, m, 48);
        rbc_call_end(c2);
        Store* s = get_store(store);
        EXPECT_EQ(s->mirror_nid1, 2);
        EXPECT_EQ(s->mirror_sto1, 77u);
        EXPECT_EQ(s->mirror_nid2, 3);
        EXPECT_EQ(s->mirror_sto2, 88u);
        EXPECT_EQ(s->dup_mask, 0x6u);
        drop_gstores(n, ((uint64_t)1 << 32) | 999999);
    }));
    EXPECT_EQ(st_self, COPY_MAJOR);
    EXPECT_EQ(st_other, 127);
}

// The pipe operations other nodes read a master's records and row counts
// with, served through the own node: 6 lists every record in use, 7 one
// chain from the member named, 8 sums the row counts of the stores named
// (a number no store has adds nothing).
TEST_F(RbcInproc, ThePipeOperationsServeRecordsAndRowCounts) {
    uint64_t key = ((uint64_t)1 << 32) | 999998;
    uint32_t head = 0, second = 0, third = 0;
    int32_t listed = -1, in_use = -1, chain_all = -1, chain_tail = -1;
    uint64_t rows = 0;
    bool order = false;
    ASSERT_TRUE(on_server([&] {
        head = create_gstore(key, 1, STYPE_ROWS, 0, 0);
        second = append_gstore(head, head, nullptr);
        third = append_gstore(head, second, nullptr);
        in_use = each_gsys_record([](const GStore&, void*) { return true; }, nullptr);
        RpcPipe* p = rpc_begin((uint16_t)my_node_id, RPC_OP_GET_GSTORES);
        rpc_flush(p);
        listed = 0;
        read_gstore_list(p, [](GStore&, void* n) { ++*(int32_t*)n; }, &listed);
        rpc_stop(p);
        struct Seen {
            int32_t n;
            uint32_t nos[8];
        };
        auto chain = [&](uint32_t from, Seen& seen) {
            RpcPipe* q = rpc_begin((uint16_t)my_node_id, RPC_OP_LOAD_GSTORES);
            rpc_send(q, &from, 4);
            rpc_flush(q);
            seen.n = 0;
            read_gstore_list(q, [](GStore& g, void* a) {
                Seen* v = (Seen*)a;
                if (v->n < 8) v->nos[v->n] = g.gsto_no;
                v->n++;
            }, &seen);
            rpc_stop(q);
        };
        Seen all{}, tail{};
        chain(head, all);
        chain(second, tail);
        chain_all = all.n;
        chain_tail = tail.n;
        order = all.nos[0] == head && all.nos[1] == second && all.nos[2] == third && tail.nos[0] == second;
        GStore g;
        cache_get_gstore(head, g);
        Store* s = get_store(g.store_nos[0]);
        int32_t saved = s->row_num;
        s->row_num = 42;
        RpcPipe* r = rpc_begin((uint16_t)my_node_id, RPC_OP_COUNT_ROWNUM);
        uint8_t mine = 0;
        int32_t n = 2;
        uint32_t nos[2] = {g.store_nos[0], 0xBFFFFFF0u};
        rpc_send(r, &mine, 1);
        rpc_send(r, &n, 4);
        rpc_send(r, nos, 8);
        rpc_flush(r);
        rpc_read(r, &rows, 8);
        rpc_stop(r);
        s->row_num = saved;
        drop_gstores(head, key);
    }));
    EXPECT_GT(in_use, 0);
    EXPECT_EQ(listed, in_use);
    EXPECT_EQ(chain_all, 3);
    EXPECT_EQ(chain_tail, 2);
    EXPECT_TRUE(order);
    EXPECT_EQ(rows, 42u);
}

}  // namespace
