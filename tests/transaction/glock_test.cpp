// Cluster-wide locks and the cluster deadlock check against fake peers over
// the wire: this process is node 1 of three, with the UDP transport's
// datagrams caught instead of sent; nodes 2 and 3 are played by sealing
// datagrams as theirs and handing them to the receive path. The global-lock
// master is node 1 itself, or a fake node 2 (a node-side test), chosen by
// the master group's primary. What arrives is handled by draining the
// global-lock thread's queue in the test thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/msg.h"
#include "cluster/udp.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "storage/row.h"
#include "tests/support/test_files.h"
#include "tests/transaction/tx_support.h"
#include "transaction/glock_msg.h"
#include "transaction/lock.h"
#include "transaction/lock_rows.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

bool glock_node_holds(uint64_t id, int32_t m);

namespace {

// One message a node sent to a fake peer.
struct Sent {
    uint16_t to;
    int kind;
    uint64_t id;  // kinds 27 to 32
    int32_t mode;
    int32_t tid;  // kind 38
    bool operator==(const Sent& o) const {
        return to == o.to && kind == o.kind && id == o.id && mode == o.mode && tid == o.tid;
    }
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{to " << s.to << " kind " << s.kind << " id " << std::hex << s.id << std::dec << " mode " << s.mode
              << " tid " << s.tid << "}";
}

Sent glk(uint16_t to, int kind, uint64_t id, int32_t mode) { return {to, kind, id | GLOCK_BIT, mode, 0}; }
Sent kill_of(uint16_t to, int32_t tid) { return {to, MSG_GDL_KILL, 0, 0, tid}; }
Sent wait_report(uint16_t to, uint64_t id, int32_t tid) { return {to, MSG_WAIT_RES, id | GLOCK_BIT, 0, tid}; }

std::mutex wire_mu;
std::vector<Sent> wire;
std::vector<uint64_t> owned_ids;  // the identifiers of the ownership reports sent
int own_msgs;

void catch_wire(int, uint16_t node, const uint8_t* bytes, size_t) {
    const MsgHead* h = (const MsgHead*)bytes;
    Sent s{node, h->kind, 0, 0, 0};
    if (h->kind >= MSG_GLOCK_REQ && h->kind <= MSG_GLOCK_RETURN) {
        const MsgGLock* g = (const MsgGLock*)bytes;
        s.id = g->id;
        s.mode = g->mode;
    } else if (h->kind == MSG_GDL_KILL || h->kind == MSG_CANCEL_GDL) {
        s.tid = ((const MsgGdlTid*)bytes)->tid;
    } else if (h->kind == MSG_OWN_RES) {
        const MsgOwnRes* r = (const MsgOwnRes*)bytes;
        std::lock_guard<std::mutex> g(wire_mu);
        if (r->count > 0 && h->len == sizeof(MsgOwnRes) + 8 * (size_t)r->count)
            for (int32_t i = 0; i < r->count; i++) {
                uint64_t id;
                memcpy(&id, bytes + sizeof(MsgOwnRes) + 8 * (size_t)i, 8);
                owned_ids.push_back(id);
            }
        own_msgs++;
        return;
    } else if (h->kind == MSG_WAIT_RES) {
        s.id = ((const MsgWaitRes*)bytes)->id;
        s.tid = ((const MsgWaitRes*)bytes)->tid;
    } else if (h->kind == MSG_RTRANS) {
        // Only the ownership questions of the deadlock check: the action as
        // the mode, the transaction as the id, the waiter's thread.
        const MsgRTrans* r = (const MsgRTrans*)bytes;
        if (r->action != RTRANS_REPORT_ROOT && r->action != RTRANS_REPORT_PROXY) return;
        s.id = r->tid;
        s.mode = r->action;
        s.tid = r->thread_id;
    } else if (h->kind < MSG_GLOCK_REQ || h->kind > MSG_GDL_KILL) {
        return;  // acknowledgements and the like
    }
    std::lock_guard<std::mutex> g(wire_mu);
    wire.push_back(s);
}

std::vector<Sent> sent() {
    std::lock_guard<std::mutex> g(wire_mu);
    std::vector<Sent> w;
    w.swap(wire);
    return w;
}

// Waits (bounded) until the node has sent want; the messages before it are
// dropped, those after it kept. False when it never came.
bool got(const Sent& want) {
    return tx::wait_for([&] {
        std::lock_guard<std::mutex> g(wire_mu);
        for (size_t i = 0; i < wire.size(); i++)
            if (wire[i] == want) {
                wire.erase(wire.begin(), wire.begin() + (long)i + 1);
                return true;
            }
        return false;
    });
}

uint32_t peer_seq[4];

// Hands a message to node 1's receive path as sent by src.
void feed(uint16_t src, const void* msg, uint32_t len) {
    std::vector<uint8_t> d(len + MSG_MAC_LEN);
    memcpy(d.data(), msg, len);
    MsgHead* h = (MsgHead*)d.data();
    h->src = src;
    h->dst = 1;
    h->len = len;
    h->frag_cnt = 1;
    h->frag_idx = 0;
    h->gates = 0;
    h->send_cnt = 1;
    h->seq = h->kind >= MSG_SEQ_KIND ? ++peer_seq[src] : 0;
    h->crc = 0;
    if (msg_have_crc) h->crc = msg_crc16(d.data(), len);
    ASSERT_TRUE(msg_mac(d.data(), len, clu_incarn(src), d.data() + len));
    MsgBuff* b = alloc_udp_lbuff(0);
    memcpy(b->data(), d.data(), len + MSG_MAC_LEN);
    const CluGate& g = clu_nodes[src - 1].gates[0];
    udp_on_datagram(b, len + MSG_MAC_LEN, g.ip, htons((uint16_t)(ntohs(g.port) + 20)), 100);
}

void feed_glock(uint16_t src, int kind, uint64_t id, int32_t mode, uint32_t len = sizeof(MsgGLock)) {
    MsgGLock g{};
    ((MsgHead*)&g)->kind = (uint8_t)kind;
    g.id = id | GLOCK_BIT;
    g.mode = mode;
    g.one = 1;
    feed(src, &g, len);
}

int drain() { return glock_drain_msgs(); }

// Node src reports its thread tid owning id `owns` and waiting for `waits`.
void report_as(uint16_t src, int32_t tid, uint64_t owns, uint64_t waits) {
#pragma pack(push, 1)
    struct {
        MsgOwnRes r;
        uint64_t id;
    } own{};
#pragma pack(pop)
    ((MsgHead*)&own)->kind = MSG_OWN_RES;
    own.r.node = src;
    own.r.tid = tid;
    own.r.rnode = src;
    own.r.count = 1;
    own.id = owns | GLOCK_BIT;
    feed(src, &own, sizeof own);
    MsgWaitRes wr{};
    ((MsgHead*)&wr)->kind = MSG_WAIT_RES;
    wr.node = src;
    wr.tid = tid;
    wr.id = waits | GLOCK_BIT;
    feed(src, &wr, sizeof wr);
    drain();
}

// The master table's record of a global identifier: "node=modes ..." for
// the owners, then "w node:mode" for each waiting node in queue order.
std::string master_state(uint64_t id) {
    struct Acc {
        uint64_t gid;
        std::string s;
    } acc{id | GLOCK_BIT, ""};
    walk_glock_items(
        [](const GLockView* v, void* arg) {
            Acc* a = (Acc*)arg;
            if (v->gid != a->gid) return;
            for (int i = 0; i < v->node_num; i++) {
                a->s += (a->s.empty() ? "" : " ") + std::to_string(v->nodes[i]) + "=";
                for (int m = 1; m <= 5; m++)
                    if (v->node_mask[i] & (1u << m)) a->s += lockt_names[m];
            }
            for (int i = 0; i < v->wait_num; i++)
                a->s += std::string(a->s.empty() ? "" : " ") + "w" + std::to_string(v->wait_nodes[i]) + ":" +
                        lockt_names[v->wait_modes[i]];
        },
        &acc);
    return acc.s;
}

// SYS_GWAITERS as (waiting node, mode name) pairs.
std::vector<std::pair<int32_t, std::string>> gwaiter_rows() {
    MemCtx* ctx = create_bin_mem(g_mem, 8192, false, 0);
    std::vector<std::pair<int32_t, std::string>> out;
    {
        XVector<SRow*> rows;
        sys_gwaiters_rows_maker(ctx, rows);
        for (int r = 0; r < rows.count; r++) {
            // Columns 3 (INTEGER) and 4 (VARCHAR) of a serialised row.
            const uint8_t* p = rows[r]->head;
            int n = srow_cols(rows[r]), w = (p[0] & 0x20) ? 2 : 1;
            const uint8_t* offs = p + 2 + (n + 7) / 8;
            auto off = [&](int k) { return w == 2 ? (offs[2 * k] << 8) | offs[2 * k + 1] : offs[k]; };
            const uint8_t* data = offs + n * w;
            int32_t node;
            memcpy(&node, data + off(3), 4);
            out.push_back({node, std::string((const char*)data + off(4), (size_t)(off(0) - off(4)))});
        }
        rows.clear();
    }
    clr_bin_mem_context(ctx);
    mc_free(ctx);
    return out;
}

bool waiting(int n) {
    return tx::wait_for([n] { return __atomic_load_n(&lock_wait_n, __ATOMIC_SEQ_CST) == n; });
}

const uint64_t G1 = 0x1000000000000101ull, G2 = 0x1000000000000102ull, G3 = 0x1000000000000103ull;

std::string tmp_root;

struct GLocks : testing::Test {
    static void SetUpTestSuite() {
        load_dl_func();
        load_crypto_alg();
        TempInstall inst;
        inst.make("glock_", "BIN", 0700);
        tmp_root = inst.root;
        std::string text =
            "#MAX_NODES=3 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=2000 MSG_HAVE_CRC=1 "
            "MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=30 MY_NID=1 "
            "CHECK_RACK=0\r\n"
            " NID=1 RACK=1 PORTS='127.0.0.11:21000' ROLE='MSQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n"
            " NID=2 RACK=1 PORTS='127.0.0.12:21000' ROLE='SQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n"
            " NID=3 RACK=1 PORTS='127.0.0.13:21000' ROLE='SQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n";
        write_file(inst.setup + "/cluster.ini", text, 0600);
        CluLoadErr err{};
        ASSERT_EQ(read_cluster_setups((inst.setup + "/cluster.ini").c_str(), &err), CLU_LOADED) << err.text;
        msg_buff_num = 256;
        uint8_t key[CLU_KEY_LEN];
        for (int i = 0; i < CLU_KEY_LEN; i++) key[i] = (uint8_t)(i * 5 + 3);
        set_cluster_key(key);
        clu_my_incarn = 1001;
        clu_set_incarn(2, 2002);
        clu_set_incarn(3, 3003);
        udp_set_wire(catch_wire);
        udp_init_controls();
    }
    static void TearDownTestSuite() {
        udp_set_wire(nullptr);
        std::string cmd = "rm -rf '" + tmp_root + "'";
        (void)!system(cmd.c_str());
    }
    void SetUp() override {
        tx::setup(1, 1);
        dlock_check_delay = 1000;
        for (uint16_t n = 2; n <= 3; n++) {
            clu_nodes[n - 1].state = NODE_ALIVE;
            clu_nodes[n - 1].gates[0].up = 1;
            udp_on_node_dead(n);  // fresh windows both ways
            peer_seq[n] = 0;
        }
        udp_set_window(2000);
        set_master(1);
        sent();
    }
    void TearDown() override {
        drain();
        set_master(1);
        tx::teardown();
    }
    static void set_master(uint16_t n) { masters[0].primary = n; }
};

// Node side, the master being node 2: a second S is granted locally; the
// node keeps S after its last owner and takes it again without a message;
// a revoke makes it give S back.
TEST_F(GLocks, SecondSharedIsLocalAndARevokeTakesTheKeptModeBack) {
    set_master(2);
    std::atomic<int> step{0}, r{-1};
    tx::Worker w;
    w.start([&] {
        r = glock(G1, LOCK_S, -1);
        step = 1;
        // A failed assertion of the test never sets the step: the wait ends at 60 s.
        for (int i = 0; step != 2 && i < 60000; i++) usleep(1000);
        gunlock(G1, LOCK_S);
    });
    ASSERT_TRUE(got(glk(2, MSG_GLOCK_REQ, G1, LOCK_S)));
    ASSERT_TRUE(waiting(1));
    feed_glock(2, MSG_GLOCK_GRANT, G1, LOCK_S);
    drain();
    ASSERT_TRUE(tx::wait_for([&] { return step == 1; }));
    EXPECT_EQ(LOCK_WAITED, r);
    EXPECT_EQ(LOCK_GRANTED, glock(G1, LOCK_S, -1));
    gunlock(G1, LOCK_S);
    step = 2;
    EXPECT_EQ(0, w.join());
    EXPECT_TRUE(glock_node_holds(G1, LOCK_S));
    EXPECT_EQ(LOCK_GRANTED, glock(G1, LOCK_S, 0));
    gunlock(G1, LOCK_S);
    EXPECT_TRUE(sent().empty());
    feed_glock(2, MSG_GLOCK_REVOKE, G1, LOCK_X);
    drain();
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_RETURN, G1, LOCK_S)});
    EXPECT_FALSE(glock_node_holds(G1, LOCK_S));
}

// X goes back as soon as its local owner releases it; grants from a node
// that does not master global locks count for nothing.
TEST_F(GLocks, XGoesBackAtOnceAndOnlyTheMasterGrants) {
    set_master(2);
    tx::Worker w;
    std::atomic<int> r{-1};
    w.start([&] {
        r = glock(G1, LOCK_X, -1);
        gunlock(G1, LOCK_X);
    });
    ASSERT_TRUE(got(glk(2, MSG_GLOCK_REQ, G1, LOCK_X)));
    ASSERT_TRUE(waiting(1));
    feed_glock(3, MSG_GLOCK_GRANT, G1, LOCK_X);  // not the master
    drain();
    EXPECT_TRUE(waiting(1));
    feed_glock(2, MSG_GLOCK_GRANT, G1, LOCK_X);
    drain();
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(LOCK_WAITED, r);
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_RETURN, G1, LOCK_X)});
    EXPECT_FALSE(glock_node_holds(G1, LOCK_X));
}

// A time-out of 0 waits 10 ms, withdraws its request and returns 0; the
// grant that crossed the withdrawal finds nobody and goes back at once.
TEST_F(GLocks, TimeOutZeroWithdrawsItsRequestAndALateGrantGoesBack) {
    set_master(2);
    EXPECT_EQ(LOCK_REFUSED, glock(G1, LOCK_X, 0));
    EXPECT_EQ(sent(), (std::vector<Sent>{glk(2, MSG_GLOCK_REQ, G1, LOCK_X), glk(2, MSG_CANCEL_GLOCK, G1, LOCK_X)}));
    EXPECT_EQ(0, lock_wait_n);
    feed_glock(2, MSG_GLOCK_GRANT, G1, LOCK_X);
    drain();
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_RETURN, G1, LOCK_X)});
    EXPECT_FALSE(glock_node_holds(G1, LOCK_X));
}

// A revoke while S is in use stops local grants; a cancelled revoke lets
// them go on; a revoke that stays is met once the last owner leaves.
TEST_F(GLocks, ARevokeWaitsForLocalOwnersAndACancelledOneLetsGrantsResume) {
    set_master(2);
    std::atomic<int> step{0}, r1{-1}, r2{-1};
    tx::Worker w1, w2;
    w1.start([&] {
        r1 = glock(G1, LOCK_S, -1);
        for (int i = 0; step < 1 && i < 60000; i++) usleep(1000);
        gunlock(G1, LOCK_S);
    });
    ASSERT_TRUE(got(glk(2, MSG_GLOCK_REQ, G1, LOCK_S)));
    feed_glock(2, MSG_GLOCK_GRANT, G1, LOCK_S);
    drain();
    ASSERT_TRUE(tx::wait_for([&] { return r1 == LOCK_WAITED; }));
    feed_glock(2, MSG_GLOCK_REVOKE, G1, LOCK_X);
    drain();
    w2.start([&] {
        r2 = glock(G1, LOCK_S, -1);
        for (int i = 0; step < 1 && i < 60000; i++) usleep(1000);
        gunlock(G1, LOCK_S);
    });
    ASSERT_TRUE(waiting(1));  // no local grant while the revoke is pending
    feed_glock(2, MSG_GLOCK_CANCEL_REV, G1, LOCK_X);
    drain();
    ASSERT_TRUE(tx::wait_for([&] { return r2 == LOCK_WAITED; }));
    EXPECT_TRUE(sent().empty());
    feed_glock(2, MSG_GLOCK_REVOKE, G1, LOCK_X);
    drain();
    EXPECT_TRUE(sent().empty());  // both owners still hold S
    step = 1;
    EXPECT_EQ(0, w1.join());
    EXPECT_EQ(0, w2.join());
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_RETURN, G1, LOCK_S)});
}

// A victim kill counts only from the active master; it ends the wait with
// the deadlock error and withdraws the node's request.
TEST_F(GLocks, AKillCountsOnlyFromTheActiveMaster) {
    set_master(2);
    std::atomic<int32_t> tid{0};
    tx::Worker w;
    w.start([&] {
        tid = (int32_t)curr_thd()->os_tid;
        glock(G1, LOCK_X, -1);
    });
    ASSERT_TRUE(got(glk(2, MSG_GLOCK_REQ, G1, LOCK_X)));
    ASSERT_TRUE(waiting(1));
    MsgGdlTid k{};
    ((MsgHead*)&k)->kind = MSG_GDL_KILL;
    k.tid = tid;
    feed(3, &k, sizeof k);
    drain();
    EXPECT_TRUE(waiting(1));
    feed(2, &k, sizeof k);
    drain();
    EXPECT_EQ(ERR_DEADLOCK, w.join());
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_CANCEL_GLOCK, G1, LOCK_X)});
}

// After a node death every outstanding request goes to the master again (a
// master that took over learns of it), and so does every reported wait.
TEST_F(GLocks, NodeDeathSendsOutstandingRequestsAndWaitsToTheNewMaster) {
    set_master(2);
    tx::Worker w;
    std::atomic<int> r{-1};
    std::atomic<int32_t> tid{0};
    w.start([&] {
        tid = (int32_t)curr_thd()->os_tid;
        r = glock(G1, LOCK_S, -1);
    });
    ASSERT_TRUE(got(glk(2, MSG_GLOCK_REQ, G1, LOCK_S)));
    ASSERT_TRUE(waiting(1));
    sys_time += 100;
    report_lock_waiters();  // it owns nothing: only its wait is reported
    EXPECT_EQ(sent(), std::vector<Sent>{wait_report(2, G1, tid)});
    set_master(3);
    lock_on_node_dead(2);
    EXPECT_EQ(sent(), (std::vector<Sent>{glk(3, MSG_GLOCK_REQ, G1, LOCK_S), wait_report(3, G1, tid)}));
    feed_glock(3, MSG_GLOCK_GRANT, G1, LOCK_S);
    drain();
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(LOCK_WAITED, r);
    EXPECT_EQ(sent(), (std::vector<Sent>{Sent{3, MSG_CANCEL_GDL, 0, 0, tid}}));  // the wait is over
}

// Master side: a conflicting request waits and revokes the owner's mode; a
// duplicate is absorbed; the return grants the waiting node.
TEST_F(GLocks, TheMasterQueuesRevokesAndGrantsTheNextNode) {
    feed_glock(2, MSG_GLOCK_REQ, G1, LOCK_X);
    drain();
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_GRANT, G1, LOCK_X)});
    feed_glock(3, MSG_GLOCK_REQ, G1, LOCK_S);
    feed_glock(3, MSG_GLOCK_REQ, G1, LOCK_S);
    drain();
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_REVOKE, G1, LOCK_S)});
    EXPECT_EQ("2=X w3:S", master_state(G1));
    EXPECT_EQ(gwaiter_rows(), (std::vector<std::pair<int32_t, std::string>>{{3, "S"}}));
    feed_glock(2, MSG_GLOCK_RETURN, G1, LOCK_X);
    drain();
    EXPECT_EQ(sent(), std::vector<Sent>{glk(3, MSG_GLOCK_GRANT, G1, LOCK_S)});
    EXPECT_EQ("3=S", master_state(G1));
}

// A waiting node that withdraws while first: cancelled revokes to the owner
// it displaced, and the next waiter (this node's own) is granted.
TEST_F(GLocks, AWithdrawnFirstRequestCancelsItsRevokesAndTheNextFits) {
    feed_glock(2, MSG_GLOCK_REQ, G1, LOCK_IX);
    feed_glock(3, MSG_GLOCK_REQ, G1, LOCK_X);
    drain();
    EXPECT_EQ(sent(), (std::vector<Sent>{glk(2, MSG_GLOCK_GRANT, G1, LOCK_IX), glk(2, MSG_GLOCK_REVOKE, G1, LOCK_X)}));
    tx::Worker w;
    std::atomic<int> r{-1};
    w.start([&] { r = glock(G1, LOCK_IS, -1); });
    ASSERT_TRUE(waiting(1));
    EXPECT_EQ("2=IX w3:X w1:IS", master_state(G1));
    feed_glock(3, MSG_CANCEL_GLOCK, G1, LOCK_X);
    drain();
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(LOCK_WAITED, r);
    EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_CANCEL_REV, G1, LOCK_X)});
    EXPECT_EQ("2=IX 1=IS", master_state(G1));  // node 1 keeps IS after its owner left
}

// A dead node's modes and waiting records leave the master table; what
// then fits is granted, to this node and to others.
TEST_F(GLocks, NodeDeathFreesItsModesAndGrantsTheWaiters) {
    feed_glock(2, MSG_GLOCK_REQ, G1, LOCK_X);
    feed_glock(2, MSG_GLOCK_REQ, G2, LOCK_S);
    drain();
    sent();
    tx::Worker w;
    std::atomic<int> r{-1};
    w.start([&] {
        r = glock(G1, LOCK_S, -1);
        gunlock(G1, LOCK_S);
    });
    ASSERT_TRUE(got(glk(2, MSG_GLOCK_REVOKE, G1, LOCK_S)));
    feed_glock(3, MSG_GLOCK_REQ, G1, LOCK_S);
    feed_glock(2, MSG_GLOCK_REQ, G3, LOCK_X);
    feed_glock(3, MSG_GLOCK_REQ, G3, LOCK_X);
    drain();
    EXPECT_EQ("2=X w1:S w3:S", master_state(G1));
    EXPECT_EQ("2=X w3:X", master_state(G3));
    sent();
    release_node_glocks(2);
    drain();
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(LOCK_WAITED, r);
    // The master walks its buckets: the two grants come in either order.
    std::vector<Sent> s = sent();
    std::vector<Sent> want{glk(3, MSG_GLOCK_GRANT, G1, LOCK_S), glk(3, MSG_GLOCK_GRANT, G3, LOCK_X)};
    if (s.size() == 2 && s[0] == want[1]) std::swap(s[0], s[1]);
    EXPECT_EQ(s, want);
    EXPECT_EQ("1=S 3=S", master_state(G1));  // node 1 keeps S after its owner left
    EXPECT_EQ("", master_state(G2));
    EXPECT_EQ("3=X", master_state(G3));
}

// Messages that must not count: requests to a node that does not master
// global locks, grants from one that does not, and malformed ones.
TEST_F(GLocks, MessagesOutsideTheirRolesOrMalformedChangeNothing) {
    struct Case {
        const char* what;
        uint16_t master, src;
        int kind;
        uint64_t id;
        int32_t mode;
        uint32_t len;
    } cases[] = {
        {"request to a node that is not the master", 2, 3, MSG_GLOCK_REQ, G1, LOCK_X, 40},
        {"grant from a node that is not the master", 1, 2, MSG_GLOCK_GRANT, G1, LOCK_X, 40},
        {"revoke from a node that is not the master", 2, 3, MSG_GLOCK_REVOKE, G1, LOCK_S, 40},
        {"short request", 1, 2, MSG_GLOCK_REQ, G1, LOCK_X, 36},
        {"mode out of range", 1, 2, MSG_GLOCK_REQ, G1, 6, 40},
        {"mode none", 1, 2, MSG_GLOCK_REQ, G1, 0, 40},
    };
    for (const Case& c : cases) {
        set_master(c.master);
        feed_glock(c.src, c.kind, c.id, c.mode, c.len);
        drain();
        EXPECT_TRUE(sent().empty()) << c.what;
        EXPECT_EQ("", master_state(c.id)) << c.what;
    }
    // A request from a node whose death is being handled.
    set_master(1);
    clu_nodes[2].state = NODE_DEAD;
    MsgGLock late{};
    ((MsgHead*)&late)->kind = MSG_GLOCK_REQ;
    late.id = G1 | GLOCK_BIT;
    late.mode = LOCK_X;
    MsgBuff* m = alloc_udp_lbuff(0);
    memcpy(m->data(), &late, sizeof late);
    m->head.src = 3;
    m->head.len = sizeof late;
    deliver_glock_msg(m);  // queued before the death: handled after it
    drain();
    clu_nodes[2].state = NODE_ALIVE;
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("", master_state(G1));
    // An identifier without the global bit.
    MsgGLock g{};
    ((MsgHead*)&g)->kind = MSG_GLOCK_REQ;
    g.id = G1;
    g.mode = LOCK_X;
    feed(2, &g, sizeof g);
    drain();
    EXPECT_TRUE(sent().empty());
}

// Two nodes' waits on each other's global locks: the checker on node 1 sees
// one cycle and picks one victim, the waiter whose latest wait report came
// first: node 2's (a kill message) or node 1's own (its wait fails).
TEST_F(GLocks, ADeadlockAcrossTwoNodesPicksOneVictim) {
    for (bool remote_first : {true, false}) {
        SCOPED_TRACE(remote_first ? "node 2 reported first" : "node 1 reported first");
        const uint64_t A = remote_first ? G1 : G2, B = G3 + (remote_first ? 0 : 16);
        std::atomic<int> step{0}, r{-1};
        feed_glock(2, MSG_GLOCK_REQ, B, LOCK_X);
        drain();
        sent();
        tx::Worker w;
        w.start([&] {
            glock(A, LOCK_X, -1);
            step = 1;
            r = glock(B, LOCK_X, -1);
        });
        ASSERT_TRUE(tx::wait_for([&] { return step == 1; }));
        ASSERT_TRUE(waiting(1));
        ASSERT_TRUE(got(glk(2, MSG_GLOCK_REVOKE, B, LOCK_X)));
        // Node 2's thread 77 owns B and waits for A.
        auto node2_reports = [&] { report_as(2, 77, B, A); };
        if (remote_first) node2_reports();
        sys_time += 100;  // node 1's waiter has waited long enough
        report_lock_waiters();
        if (!remote_first) {
            sys_time += 50;
            node2_reports();
        }
        sys_time += 1;
        global_dead_lock_check();
        if (remote_first) {
            EXPECT_EQ(sent(), std::vector<Sent>{kill_of(2, 77)});
            EXPECT_TRUE(waiting(1));
            feed_glock(2, MSG_GLOCK_RETURN, B, LOCK_X);  // node 2's victim let B go
            drain();
            EXPECT_EQ(0, w.join());
            EXPECT_EQ(LOCK_WAITED, r);
        } else {
            EXPECT_EQ(ERR_DEADLOCK, w.join());
            EXPECT_EQ(sent(), std::vector<Sent>{glk(2, MSG_GLOCK_CANCEL_REV, B, LOCK_X)});
        }
        global_dead_lock_check();  // the graph holds no cycle any more
        EXPECT_TRUE(sent().empty());
    }
}

// A dead node's reported waiters leave the checker: here one would close a
// cycle with a live waiter reported before it, which would be the victim.
TEST_F(GLocks, ADeadNodesReportedWaitsLeaveTheChecker) {
    feed_glock(3, MSG_GLOCK_REQ, G2, LOCK_X);  // a live node holds what node 1 waits for
    drain();
    sent();
    std::atomic<int> step{0};
    tx::Worker w;
    w.start([&] {
        glock(G1, LOCK_X, -1);
        step = 1;
        glock(G2, LOCK_X, -1);
    });
    ASSERT_TRUE(tx::wait_for([&] { return step == 1; }));
    ASSERT_TRUE(waiting(1));
    sys_time += 100;
    report_lock_waiters();
    sys_time += 50;
    report_as(2, 77, G2, G1);  // node 2's stale view: it owns G2, waits for G1
    clu_nodes[1].state = NODE_DEAD;
    release_node_glocks(2);
    lock_on_node_dead(2);
    clu_nodes[1].state = NODE_ALIVE;
    sys_time += 1;
    global_dead_lock_check();
    EXPECT_TRUE(waiting(1));  // no victim
    feed_glock(3, MSG_GLOCK_RETURN, G2, LOCK_X);
    drain();
    EXPECT_EQ(0, w.join());
}

// A proxy's long ownership list reaches a master on another node whole, in
// reports that each fit one message buffer.
TEST_F(GLocks, ALongOwnershipReportArrivesWholeInSeveralMessages) {
    set_master(2);
    {
        std::lock_guard<std::mutex> g(wire_mu);
        owned_ids.clear();
        own_msgs = 0;
    }
    XVector<uint64_t> ids;
    int32_t n = 3 * (msg_data_size / 8);
    for (int32_t i = 0; i < n; i++) ids.add(0x6000000000000000ull + (uint64_t)i);
    report_own_resrc(3, 77, 1, ids);
    ids.clear();
    std::lock_guard<std::mutex> g(wire_mu);
    ASSERT_EQ((int32_t)owned_ids.size(), n);
    for (int32_t i = 0; i < n; i++) ASSERT_EQ(owned_ids[(size_t)i], 0x6000000000000000ull + (uint64_t)i);
    EXPECT_GE(own_msgs, 4);
}

// The ownership questions follow a proxy of a proxy: this node holds the
// proxy of node 2's transaction 500, which called node 3 (its stub), so
// node 3 holds a proxy of it. Asked by the root (11), it reports and asks
// its own proxy; asked by its proxy (10), it answers as a root does and
// asks its root; waiting itself, it asks both ways.
TEST_F(GLocks, OwnershipQuestionsFollowAProxyOfAProxy) {
    static bool proxies = false;
    if (!proxies) init_trans_proxy(64, 1);
    proxies = true;
    set_master(2);
    const uint64_t L = 0x6000000000000501ull;
    touch_table_proxy(2, 500, 0, 0, 1, 1, false, false, 0);
    TransCtl* p = curr_trans();
    ASSERT_TRUE(p->is_proxy);
    ASSERT_EQ(LOCK_GRANTED, lock(L, LOCK_X, 0));
    create_rtrans_stub(p, 3, 0);
    const uint64_t mid = p->l_tid;
    auto rtrans = [](uint16_t to, int action, uint64_t tid, int32_t thread) {
        return Sent{to, MSG_RTRANS, tid, action, thread};
    };
    auto reported = [&](uint64_t id) {
        std::lock_guard<std::mutex> g(wire_mu);
        bool hit = false;
        for (uint64_t o : owned_ids) hit |= o == id;
        owned_ids.clear();
        return hit;
    };
    rebind_own_trans();
    sent();
    reported(0);

    // The root's question (11, from node 2 for its waiter 77).
    report_xtrans_res(2, 77, 2, 500);
    EXPECT_TRUE(reported(L));
    EXPECT_EQ(sent(), std::vector<Sent>{rtrans(3, RTRANS_REPORT_PROXY, mid, 77)});

    // The question of node 3's proxy, whose thread 88 waits (10, by this
    // node's id of the proxy): not asked back, its root asked.
    report_mtrans_res(3, 88, 3, mid);
    EXPECT_TRUE(reported(L));
    EXPECT_EQ(sent(), std::vector<Sent>{rtrans(2, RTRANS_REPORT_ROOT, 500, 88)});

    // A thread of the proxy waits here: it asks its proxy and its root.
    Thd* t = curr_thd();
    bind_trans_thd(t, p);
    t->wait_lock_id = 0x6000000000000777ull;
    pthread_mutex_lock(&wait_que_lock);
    request_gdl_check(t);
    pthread_mutex_unlock(&wait_que_lock);
    t->wait_lock_id = 0;
    t->gdl_pending = 0;
    rebind_own_trans();
    std::vector<Sent> asked;
    for (const Sent& x : sent())
        if (x.kind == MSG_RTRANS) asked.push_back(x);
    int32_t me = (int32_t)t->os_tid;
    EXPECT_EQ(asked, (std::vector<Sent>{rtrans(3, RTRANS_REPORT_PROXY, mid, me), rtrans(2, RTRANS_REPORT_ROOT, 500, me)}));
    EXPECT_TRUE(reported(L));
    abort_proxy_trans(2, 500);
    sent();
}

}  // namespace
