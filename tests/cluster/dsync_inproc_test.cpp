// Replica sync on a server booted in the test program, through its own node
// (a store whose mirror copy is on this node gets its messages through the
// local dispatcher, the lines and the data-sync threads as a remote copy
// would): the chain a sender builds, the targets it picks, the order of one
// store's changes across lines, the major-copy check, the barrier, the
// acknowledgement rule, and the store-control and block-image receivers
// with malformed messages taking the error path; and the run of row changes
// that judges a copy short of its major's changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "cluster/msg.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/store_ship.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/btlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/support/inproc_server.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

// An op whose storage family is not built: the tests' own receiver.
enum { TEST_OP = 55 };
// Global stores of the tests: the major copy on this node, on node 2, and
// one this node has no record of.
enum : uint32_t { G_HERE = 60001, G_ELSEWHERE = 60002, G_UNCACHED = 60003 };

struct Seen {
    uint32_t targ;
    uint32_t seq;
    bool ok;
};
std::mutex seen_mu;
std::vector<Seen> seen;
std::atomic<int64_t> block_seq{-1};
std::atomic<bool> released{false};

uint8_t pattern(uint32_t seq, uint32_t i) { return (uint8_t)(seq * 31 + i * 7); }
uint64_t trailer_of(uint32_t seq) { return 0x1122334455667788ull ^ seq; }

// Payload: u4 seq, u4 n, n pattern bytes, then optionally u8 trailer.
void test_recv(MsgSync* m, uint32_t len) {
    SyncReader in(m, len);
    uint32_t seq = in.u4();
    uint32_t n = in.u4();
    const uint8_t* p = in.bytes(n);
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; i++) ok = p[i] == pattern(seq, i);
    if (in.left() >= 8) ok = ok && in.u8() == trailer_of(seq);
    ok = ok && in.left() == 0;
    if ((int64_t)seq == block_seq.load()) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!released.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(seen_mu);
    seen.push_back({m->targ_sto, seq, ok});
}

void send(Store& st, uint32_t seq, uint32_t n, bool trailer, bool txn = false, bool ack = false) {
    SyncWriter w(&st, TEST_OP, txn, ack);
    if (!w.sending()) return;
    w.u4(seq);
    w.u4(n);
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; i++) b[i] = pattern(seq, i);
    w.bytes(b.data(), n);
    if (trailer) w.u8(trailer_of(seq));
    w.post();
}

// The sender's view of a major copy: mirror 1 on this node.
Store major_of(uint32_t gsto, uint32_t targ) {
    Store st{};
    st.gsto_no = gsto;
    st.store_no = 999;
    st.lsn = 4242;
    st.mirror_nid1 = (uint16_t)my_node_id;
    st.mirror_sto1 = targ;
    st.mirror_flags = COPY_COPY;
    return st;
}

// Messages posted to this node, kept instead of queued.
std::vector<MsgBuff*> captured;
void capture(MsgBuff* m) { captured.push_back(m); }

struct Capturing {
    Capturing() { set_msg_handler(MSG_DSYNC, capture); }
    ~Capturing() {
        set_msg_handler(MSG_DSYNC, deliver_dsync_data);
        for (MsgBuff* m : captured) free_udp_buff(m);
        captured.clear();
    }
};

void put_gstore(uint32_t no, uint16_t major, uint16_t copy) {
    GStore g{};
    g.gsto_no = no;
    g.head_or_tail_no = no;
    g.gstore_bits = 1;
    g.node_ids[0] = major;
    g.node_ids[1] = copy;
    g.store_nos[0] = 1;
    g.store_nos[1] = 2;
    gs_set_state(g, 0, COPY_MAJOR);
    gs_set_state(g, 1, COPY_COPY);
    gs_set_copy_num(g, 2);
    g.lsn = 1;
    cache_set_gstore(g);
}

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
std::string trace_text() {
    std::string t = slurp(inproc_root() + "/LMLOG/TRACE.LOG");
    return t.empty() ? slurp("./LMLOG/TRACE.LOG") : t;
}

std::vector<Seen> take_seen() {
    std::lock_guard<std::mutex> g(seen_mu);
    std::vector<Seen> out;
    out.swap(seen);
    return out;
}

class DsyncInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_dsync_", "", nullptr));
        ASSERT_GT(dsync_line_num(), 0);
        set_sync_recv(TEST_OP, test_recv);
        put_gstore(G_HERE, (uint16_t)my_node_id, 2);
        put_gstore(G_ELSEWHERE, 2, (uint16_t)my_node_id);
        up = true;
    }
    void SetUp() override {
        ASSERT_TRUE(up);
        take_seen();
    }
};
bool DsyncInproc::up = false;

TEST_F(DsyncInproc, ChainsKeepFieldsWholeAndArriveJoined) {
    const uint32_t room = (uint32_t)msg_data_size;
    struct Case {
        const char* what;
        uint32_t n;
        bool trailer;
        std::vector<uint32_t> lens;  // payload bytes of each buffer
    } cases[] = {
        {"a small change", 10, false, {18}},
        {"a string that ends exactly at the buffer's end", room - 8, false, {room}},
        {"a fixed field that would cross the end starts a new buffer", room - 12, true, {room - 4, 8}},
        {"a string over four buffers", 3 * room + 17, true, {room, room, room, 33}},
    };
    uint32_t seq = 1;
    for (const Case& c : cases) {
        Store st = major_of(G_HERE, 5);
        std::vector<MsgBuff*> got;
        {
            Capturing cap;
            ASSERT_TRUE(on_server([&] { send(st, seq, c.n, c.trailer); })) << c.what;
            got.swap(captured);
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        MsgSync* first = (MsgSync*)got[0]->data();
        std::vector<uint32_t> lens;
        for (MsgBuff* b = got[0]; b; b = b->next) {
            MsgSync* h = (MsgSync*)b->data();
            lens.push_back(h->head.len - (uint32_t)sizeof(MsgSync));
            EXPECT_EQ(h->head.kind, MSG_DSYNC) << c.what;
            EXPECT_EQ(h->op, TEST_OP) << c.what;
            EXPECT_EQ(h->gsto_no, G_HERE) << c.what;
            EXPECT_EQ(h->targ_sto, 5u) << c.what;
            EXPECT_EQ(h->src_lsn, 4242u) << c.what;
            EXPECT_EQ(h->cursor, 0u) << c.what;
        }
        EXPECT_EQ(lens, c.lens) << c.what;
        MsgSync* last = first;
        for (MsgBuff* b = got[0]; b; b = b->next) last = (MsgSync*)b->data();
        EXPECT_EQ(last->token, 0u) << c.what << ": a non-transactional message carries no token";
        ASSERT_TRUE(on_server([&] { deliver_dsync_data(got[0]); }));
        ASSERT_TRUE(sync_barrier_for(30));
        std::vector<Seen> s = take_seen();
        ASSERT_EQ(s.size(), 1u) << c.what;
        EXPECT_EQ(s[0].seq, seq) << c.what;
        EXPECT_TRUE(s[0].ok) << c.what << ": the joined payload differs";
        seq++;
    }
}

TEST_F(DsyncInproc, TargetsArePickedFromLiveUnbrokenMirrorsAndDuplicates) {
    const uint16_t me = (uint16_t)my_node_id;
    const uint64_t dup_me = 1ull << (me - 1);
    struct Case {
        const char* what;
        uint16_t nid1;
        uint32_t sto1;
        int st1;
        uint16_t nid2;
        uint32_t sto2;
        int st2;
        uint64_t dup;
        bool txn;
        std::vector<uint32_t> targs;  // target store of each message, in posting order
        int count;                    // last sync targets
        int want;                     // acknowledgements added to the transaction
    } cases[] = {
        {"mirror 1 running", me, 11, COPY_COPY, 0, 0, 0, 0, false, {11}, 1, 0},
        {"mirror 1 broken, mirror 2 running becomes target 1", me, 11, COPY_INVALID, me, 12, COPY_COPY, 0, false,
         {12}, 1, 0},
        {"both mirrors", me, 11, COPY_COPY, me, 12, COPY_COPY, 0, false, {11, 12}, 2, 0},
        {"a mirror on a node not in the table", 7, 11, COPY_COPY, 0, 0, 0, 0, false, {}, 0, 0},
        {"no mirror: nothing", 0, 0, 0, 0, 0, 0, 0, true, {}, 0, 0},
        {"a duplicate node hears no non-transactional change", 0, 0, 0, 0, 0, 0, dup_me, false, {}, 0, 0},
        {"a duplicate node hears a transactional change", 0, 0, 0, 0, 0, 0, dup_me, true, {0}, 0, 1},
        {"duplicates first, then the mirror", me, 11, COPY_COPY, 0, 0, 0, dup_me, true, {0, 11}, 1, 2},
    };
    for (const Case& c : cases) {
        Store st{};
        st.gsto_no = G_HERE;
        st.mirror_nid1 = c.nid1;
        st.mirror_sto1 = c.sto1;
        st.mirror_nid2 = c.nid2;
        st.mirror_sto2 = c.sto2;
        st.mirror_flags = (uint8_t)(c.st1 | c.st2 << 2);
        st.dup_mask = c.dup;
        std::vector<uint32_t> targs;
        int count = -1, want = -1;
        bool self_stubbed = true;
        uint64_t tid = 0, token = 0;
        uint16_t ack_node = 0;
        {
            Capturing cap;
            ASSERT_TRUE(on_server([&] {
                TransCtl* ctl = nullptr;
                if (c.txn) {
                    tx_model->begin_trans(false);
                    ctl = curr_trans();
                    tid = ctl->r_tid;
                }
                int before = ctl ? ctl->want_sync : 0;
                send(st, 1, 4, false, c.txn, true);
                count = last_sync_targets().count;
                want = ctl ? ctl->want_sync - before : 0;
                self_stubbed = false;
                if (ctl) {
                    for (RStub* s = (RStub*)ctl->rstubs; s; s = s->next)
                        if (s->node == me) self_stubbed = true;
                    ctl->want_sync = ctl->done_sync = 0;
                    tx_model->rollback_trans(ctl);
                    tx_model->commit_trans(ctl);
                }
            })) << c.what;
            for (MsgBuff* m : captured) {
                MsgSync* h = (MsgSync*)m->data();
                targs.push_back(h->targ_sto);
                token = h->token;
                ack_node = h->ack_node;
            }
        }
        EXPECT_EQ(targs, c.targs) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(want, c.want) << c.what;
        EXPECT_FALSE(self_stubbed) << c.what << ": this node never joins RSTUBS";
        if (c.txn && !c.targs.empty()) {
            EXPECT_EQ(token, tid) << c.what;
            EXPECT_EQ(ack_node, me) << c.what;
        }
    }
}

// An untransactional change (a let page's) asks for an acknowledgement
// only for a transaction that will wait for it: the running root of this
// node, or the root a served let call names (its tally then says what was
// asked of whom, for the reply).
TEST_F(DsyncInproc, AnUntransactionalChangeIsAcknowledgedToItsRoot) {
    const uint16_t me = (uint16_t)my_node_id;
    struct Case {
        const char* what;
        bool begun;        // a root transaction of this node runs
        bool ack;          // the sender asks for an acknowledgement
        uint16_t to_node;  // SyncAckToScope's root, 0 for none
        int want;          // acknowledgements added to the running root
        int tallied;       // acknowledgements of this node in the open tally
        bool acked;        // the message asks
    } cases[] = {
        {"no transaction: nothing asked", false, true, 0, 0, 0, false},
        {"a running root of this node waits", true, true, 0, 1, 0, true},
        {"a sender that does not ask", true, false, 0, 0, 0, false},
        {"a served call names the root: its tally tells", false, true, 5, 0, 1, true},
        {"the named root comes before the running one", true, true, 5, 0, 1, true},
    };
    for (const Case& c : cases) {
        Store st = major_of(G_HERE, 11);
        int want = -1;
        uint32_t tallied = 0;
        uint64_t tid = 0;
        std::vector<MsgSync> got;
        {
            Capturing cap;
            ASSERT_TRUE(on_server([&] {
                TransCtl* ctl = nullptr;
                if (c.begun) {
                    tx_model->begin_trans(false);
                    ctl = curr_trans();
                    tid = ctl->r_tid;
                }
                int before = ctl ? ctl->want_sync : 0;
                {
                    SyncTallyScope tally;
                    SyncAckToScope to(c.to_node, c.to_node ? 4242 : 0);
                    send(st, 1, 4, false, false, c.ack);
                    tallied = tally.tally.asked[me - 1];
                }
                want = ctl ? ctl->want_sync - before : 0;
                if (ctl) {
                    ctl->want_sync = ctl->done_sync = 0;
                    tx_model->rollback_trans(ctl);
                    tx_model->commit_trans(ctl);
                }
            })) << c.what;
            for (MsgBuff* m : captured) got.push_back(*(MsgSync*)m->data());
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(want, c.want) << c.what;
        EXPECT_EQ((int)tallied, c.tallied) << c.what;
        EXPECT_EQ((got[0].op & SYNC_ACK_BIT) != 0, c.acked) << c.what;
        if (c.acked) {
            EXPECT_EQ(got[0].ack_node, c.to_node ? c.to_node : me) << c.what;
            EXPECT_EQ(got[0].token, c.to_node ? 4242u : tid) << c.what;
        } else {
            EXPECT_EQ(got[0].token, 0u) << c.what;
        }
    }
}

// The bitmap, full-text and R-tree let senders: every change a transaction
// makes (an insert, a split insert, a bit or item change, an R-tree entry,
// bound, split or deleted leaf) asks the copies to acknowledge to the
// running root, or to the root a served let call names; the inits of the
// bitmap and full-text lets ask nothing.
TEST_F(DsyncInproc, OtherLetKindsChangesAreAcknowledgedToTheirRoot) {
    const uint16_t me = (uint16_t)my_node_id;
    std::vector<uint8_t> bmp_row(40, 0), ft_row(8, 0), entry(40, 0);
    std::vector<uint8_t> page((size_t)g_blk_size, 0);
    VStack path{};
    struct Case {
        const char* what;
        std::function<void(Store*)> send;
        bool asks;
    } cases[] = {
        {"bitmap init", [&](Store* s) { sync_bmplet_init(s); }, false},
        {"bitmap insert", [&](Store* s) { sync_bmplet_insert(s, 1, 0, bmp_row.data(), 40); }, true},
        {"bitmap split insert", [&](Store* s) { sync_bmplet_split_insert(s, &path, 1, 0, bmp_row.data(), 40, 2); }, true},
        {"bitmap bit set", [&](Store* s) { sync_bmplet_set_bit(s, 1, 0, 5); }, true},
        {"bitmap bit cleared", [&](Store* s) { sync_bmplet_clr_bit(s, 1, 0, 5); }, true},
        {"full-text init", [&](Store* s) { sync_ftlet_init(s); }, false},
        {"full-text word row", [&](Store* s) { sync_ftlet_insert_row(s, 1, 0, ft_row.data(), 8); }, true},
        {"full-text item appended", [&](Store* s) { sync_ftlet_append_item(s, 1, 0, 0, 77, 1); }, true},
        {"full-text item rotated in", [&](Store* s) { sync_ftlet_insert_item(s, 1, 0, 0, 77, 1); }, true},
        {"full-text split insert", [&](Store* s) { sync_ftlet_split_insert(s, &path, 1, 0, ft_row.data(), 8); }, true},
        {"full-text item deleted", [&](Store* s) { sync_ftlet_delete_item(s, 1, 0, 0); }, true},
        {"R-tree first leaf", [&](Store* s) { sync_rt_init(s, 1, entry.data(), 9); }, true},
        {"R-tree entry", [&](Store* s) { sync_rt_insert(s, 1, 0, entry.data(), 9); }, true},
        {"R-tree bound", [&](Store* s) { sync_rt_set_bound(s, 1, 0, entry.data(), 9); }, true},
        {"R-tree split", [&](Store* s) { sync_rt_split(s, &path, 1, entry.data(), 9); }, true},
        {"R-tree deleted leaf", [&](Store* s) { sync_rt_delete(s, 1, (Block*)page.data()); }, true},
    };
    for (const Case& c : cases)
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (named ? ", for a served call's root" : ", for the running root"));
            Store st = major_of(G_HERE, 11);
            int want = -1;
            uint32_t tallied = 0;
            uint64_t tid = 0;
            std::vector<MsgSync> got;
            {
                Capturing cap;
                ASSERT_TRUE(on_server([&] {
                    tx_model->begin_trans(false);
                    TransCtl* ctl = curr_trans();
                    tid = ctl->r_tid;
                    int before = ctl->want_sync;
                    {
                        SyncTallyScope tally;
                        SyncAckToScope to(named ? 5 : 0, named ? 4242 : 0);
                        c.send(&st);
                        tallied = tally.tally.asked[me - 1];
                    }
                    want = ctl->want_sync - before;
                    ctl->want_sync = ctl->done_sync = 0;
                    tx_model->rollback_trans(ctl);
                    tx_model->commit_trans(ctl);
                }));
                for (MsgBuff* m : captured) got.push_back(*(MsgSync*)m->data());
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ((got[0].op & SYNC_ACK_BIT) != 0, c.asks);
            EXPECT_EQ(want, c.asks && !named ? 1 : 0);
            EXPECT_EQ((int)tallied, c.asks && named ? 1 : 0);
            if (c.asks) {
                EXPECT_EQ(got[0].ack_node, named ? 5 : me);
                EXPECT_EQ(got[0].token, named ? 4242u : tid);
            } else {
                EXPECT_EQ(got[0].token, 0u);
            }
        }
}

TEST_F(DsyncInproc, OneStoresChangesApplyInOrderAcrossLines) {
    const int n = dsync_line_num();
    // Stores 5 and 5 + n share a line; a duplicate is keyed by its global
    // store number.
    EXPECT_EQ(dsync_line_of(5, G_HERE), dsync_line_of(5 + (uint32_t)n, G_HERE));
    EXPECT_EQ(dsync_line_of(0, G_HERE), (int)(G_HERE % (uint32_t)n));
    const uint32_t targs[] = {5, 5 + (uint32_t)n, 6, 7, 100, 101};
    ASSERT_TRUE(on_server([&] {
        for (uint32_t seq = 1; seq <= 600; seq++) {
            Store st = major_of(G_HERE, targs[seq % 6]);
            send(st, seq, seq % 50, seq % 3 == 0);
        }
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    std::vector<Seen> s = take_seen();
    ASSERT_EQ(s.size(), 600u);
    std::map<uint32_t, uint32_t> last;
    for (const Seen& x : s) {
        EXPECT_TRUE(x.ok) << x.seq;
        EXPECT_GT(x.seq, last[x.targ]) << "store " << x.targ << " applied out of order";
        last[x.targ] = x.seq;
    }
    EXPECT_EQ(last.size(), 6u);
}

TEST_F(DsyncInproc, AChangeNotFromTheMajorCopysNodeIsIgnored) {
    uint32_t copy_no = 0;
    ASSERT_TRUE(on_server([&] { copy_no = create_store(G_ELSEWHERE, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no; }));
    Store* copy = get_store(copy_no);
    ASSERT_TRUE(copy);
    struct Case {
        const char* what;
        uint32_t gsto;
        uint32_t targ;  // ~0: the test's copy of G_ELSEWHERE
        bool applied;
    } cases[] = {
        {"from the major copy's node", G_HERE, 5, true},
        {"the record puts the major copy on node 2", G_ELSEWHERE, 5, false},
        {"the same for a copy here, which is marked broken", G_ELSEWHERE, ~0u, false},
        {"a duplicate's change without a record of its global store", G_UNCACHED, 0, false},
    };
    for (const Case& c : cases) {
        int64_t drops = dsync_drop_num;
        bool mine = c.targ == ~0u;
        set_state_bits(copy, COPY_COPY);
        Store st = major_of(c.gsto, mine ? copy_no : c.targ);
        if (c.targ == 0) {
            st.mirror_nid1 = 0;
            st.dup_mask = 1ull << (my_node_id - 1);
        }
        ASSERT_TRUE(on_server([&] {
            bool txn = c.targ == 0;
            if (txn) tx_model->begin_trans(false);
            send(st, 7, 3, false, txn, false);
            if (txn) {
                TransCtl* ctl = curr_trans();
                tx_model->rollback_trans(ctl);
                tx_model->commit_trans(ctl);
            }
        })) << c.what;
        ASSERT_TRUE(sync_barrier_for(30));
        EXPECT_EQ(take_seen().size(), c.applied ? 1u : 0u) << c.what;
        EXPECT_EQ(dsync_drop_num - drops, c.applied ? 0 : 1) << c.what;
        EXPECT_EQ(store_state(copy), mine ? COPY_INVALID : COPY_COPY) << c.what;
    }
}

TEST_F(DsyncInproc, TheBarrierReportsALineThatDidNotDrain) {
    block_seq = 77;
    released = false;
    Store st = major_of(G_HERE, 9);
    ASSERT_TRUE(on_server([&] { send(st, 77, 1, false); }));
    // The line is held by the apply of message 77 until released: a short
    // barrier cannot see it drain.
    EXPECT_FALSE(sync_barrier_for(1));
    EXPECT_NE(trace_text().find("sync_barrier timeout line_no:"), std::string::npos);
    released = true;
    EXPECT_TRUE(sync_barrier_for(30));
    std::vector<Seen> s = take_seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].seq, 77u);
    block_seq = -1;
    // The abandoned barrier's item, reached late, posted nothing harmful and
    // a new barrier drains at once.
    EXPECT_TRUE(sync_barrier_for(30));
}

TEST_F(DsyncInproc, AcknowledgementsCountOnlyFromExpectedNodes) {
    const uint16_t me = (uint16_t)my_node_id;
    std::map<std::string, bool> got;
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        uint64_t tid = ctl->l_tid;
        RStub* s = take_rstub();
        s->node = 3;
        pthread_mutex_lock(trans_op_mutex(ctl));
        s->next = (RStub*)ctl->rstubs;
        ctl->rstubs = s;
        pthread_mutex_unlock(trans_op_mutex(ctl));
        got["this node"] = dsync_ack_expected(me, tid);
        got["a stub node"] = dsync_ack_expected(3, tid);
        got["a node the transaction never sent to"] = dsync_ack_expected(4, tid);
        got["an unknown transaction"] = dsync_ack_expected(3, tid + 1000003);
        got["transaction id 0"] = dsync_ack_expected(me, 0);
        pthread_mutex_lock(trans_op_mutex(ctl));
        ctl->rstubs = s->next;
        pthread_mutex_unlock(trans_op_mutex(ctl));
        s->next = nullptr;
        give_rstubs(s);
        tx_model->rollback_trans(ctl);
        tx_model->commit_trans(ctl);
        got["a transaction that ended"] = dsync_ack_expected(me, tid);
    }));
    std::map<std::string, bool> want = {{"this node", true},
                                        {"a stub node", true},
                                        {"a node the transaction never sent to", false},
                                        {"an unknown transaction", false},
                                        {"transaction id 0", false},
                                        {"a transaction that ended", false}};
    EXPECT_EQ(got, want);
}

// ---- store control, block images and malformed messages ----

// A message as the transport would deliver it: a chain of buffers of at most
// msg_data_size payload bytes, each with the header; len_cut bytes are taken
// off the last buffer's length.
MsgBuff* raw(uint16_t op, uint32_t gsto, uint32_t targ, const std::vector<uint8_t>& payload, uint64_t token = 0,
             int len_cut = 0) {
    MsgSync h{};
    h.head.kind = MSG_DSYNC;
    h.head.src = (uint16_t)my_node_id;
    h.head.dst = (uint16_t)my_node_id;
    h.op = op;
    h.gsto_no = gsto;
    h.targ_sto = targ;
    h.src_lsn = 31;
    h.ack_node = (uint16_t)my_node_id;
    h.token = token;
    const size_t room = (size_t)msg_data_size;
    MsgBuff* first = nullptr;
    MsgBuff* last = nullptr;
    size_t at = 0;
    do {
        size_t k = payload.size() - at < room ? payload.size() - at : room;
        MsgBuff* m = alloc_udp_lbuff(0);
        h.head.len = (uint32_t)(sizeof(MsgSync) + k);
        memcpy(m->data(), &h, sizeof h);
        if (k) memcpy(m->data() + sizeof h, payload.data() + at, k);
        at += k;
        if (last)
            last->next = m;
        else
            first = m;
        last = m;
    } while (at < payload.size());
    last->head.len -= (uint32_t)len_cut;
    return first;
}

template <class T>
void put(std::vector<uint8_t>& v, T x) {
    size_t at = v.size();
    v.resize(at + sizeof x);
    memcpy(v.data() + at, &x, sizeof x);
}

std::vector<uint8_t> block_msg(int16_t blk, uint8_t redo, uint16_t len, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> p;
    put(p, blk);
    put(p, redo);
    put(p, len);
    p.insert(p.end(), image.begin(), image.end());
    return p;
}

std::vector<uint8_t> read_block(Store* s, int blk) {
    std::vector<uint8_t> out((size_t)g_blk_size);
    Buffer* b = lock_space_buff(s->space_id, s->chunk_no * blocks_per_chunk() + blk, LOCK_S, 0);
    if (!b) return {};
    memcpy(out.data(), b->frame, out.size());
    unlock_buff(b, 1, false);
    return out;
}

TEST_F(DsyncInproc, StoreControlAndBlockImagesApplyOrMarkTheCopyBroken) {
    uint32_t copy_no = 0;
    ASSERT_TRUE(on_server([&] { copy_no = create_store(G_HERE, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no; }));
    Store* copy = get_store(copy_no);
    ASSERT_TRUE(copy);
    const int bs = g_blk_size;
    std::vector<uint8_t> other((size_t)bs);
    for (int i = 0; i < bs; i++) other[(size_t)i] = (uint8_t)(i * 13 + 1);
    other[10] = 9;  // a block kind whose rows carry no transaction marks
    // A heap block with one row: its transaction marks are reset on arrival.
    std::vector<uint8_t> heap((size_t)bs);
    blk_init_slotted((Block*)heap.data(), 1);
    std::vector<uint8_t> row(40, 0x5A);
    blk_insert_tup((Block*)heap.data(), row.data(), (short)row.size());
    std::vector<uint8_t> ctl;
    put(ctl, (int16_t)3);
    put(ctl, (int16_t)1);
    put(ctl, (int32_t)100);
    put(ctl, (int32_t)4);
    put(ctl, (uint64_t)777);
    std::vector<uint8_t> short_ctl(ctl.begin(), ctl.begin() + 10);
    std::vector<uint8_t> cut_image(other.begin(), other.end() - 1);

    struct Case {
        const char* what;
        uint16_t op;
        uint32_t targ;  // 0: the test's copy
        std::vector<uint8_t> payload;
        int len_cut;
        bool broken;         // the copy ends in state 3
        int err;             // SYNC_ERR errno expected, 0 none
        int block;           // block to compare after, -1 none
        const std::vector<uint8_t>* image;
    } cases[] = {
        {"op 3 takes the major's counters", SYNC_OP_STORE_CTL, 0, ctl, 0, false, 0, -1, nullptr},
        {"op 3 with a short payload", SYNC_OP_STORE_CTL, 0, short_ctl, 0, true, ERR_DATA_FORMAT, -1, nullptr},
        {"op 4 installs a block image", SYNC_OP_BLOCK_DATA, 0, block_msg(2, 0, (uint16_t)bs, other), 0, false, 0, 2,
         &other},
        {"op 4 with an image one byte short of the block size", SYNC_OP_BLOCK_DATA, 0,
         block_msg(3, 0, (uint16_t)(bs - 1), cut_image), 0, true, ERR_DATA_FORMAT, -1, nullptr},
        {"op 4 whose image did not all arrive", SYNC_OP_BLOCK_DATA, 0, block_msg(3, 0, (uint16_t)bs, other), 3,
         true, ERR_DATA_FORMAT, -1, nullptr},
        {"op 4 past the store's chunk", SYNC_OP_BLOCK_DATA, 0,
         block_msg((int16_t)blocks_per_chunk(), 1, (uint16_t)bs, other), 0, true, ERR_DATA_FORMAT, -1, nullptr},
        {"op 4 of a heap block with redo", SYNC_OP_BLOCK_DATA, 0, block_msg(4, 1, (uint16_t)bs, heap), 0, false, 0,
         4, nullptr},
        {"op 3 for a store this node does not have", SYNC_OP_STORE_CTL, 0xFFFFF0, ctl, 0, false, 0, -1, nullptr},
        {"an op outside the table", 13, 0, ctl, 0, false, 0, -1, nullptr},
        {"a header cut short", SYNC_OP_STORE_CTL, 0, ctl, (int)ctl.size() + 10, false, 0, -1, nullptr},
        {"a barrier marker from outside", SYNC_OP_BARRIER, 0, std::vector<uint8_t>(8, 0xAB), 0, false, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        set_state_bits(copy, COPY_COPY);
        copy->hot_blk_no = 0;
        uint32_t targ = c.targ ? c.targ : copy_no;
        size_t trace_at = trace_text().size();
        ASSERT_TRUE(on_server([&] { deliver_dsync_data(raw(c.op, G_HERE, targ, c.payload, 0, c.len_cut)); }))
            << c.what;
        ASSERT_TRUE(sync_barrier_for(30)) << c.what;
        EXPECT_EQ(store_state(copy), c.broken ? COPY_INVALID : COPY_COPY) << c.what;
        std::string traced = trace_text().substr(trace_at);
        if (c.err) {
            char want[64];
            snprintf(want, sizeof want, "sync_fno:%d src_gno=%d stono=%d", c.op & SYNC_OP_MASK, (int)G_HERE,
                     (int)copy_no);
            EXPECT_NE(traced.find(want), std::string::npos) << c.what << "\n" << traced;
            snprintf(want, sizeof want, "errno=%d", c.err);
            EXPECT_NE(traced.find(want), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(traced.find("SYNC_ERR"), std::string::npos) << c.what << "\n" << traced;
        }
        if (c.block >= 0) {
            std::vector<uint8_t> got = read_block(copy, c.block);
            ASSERT_EQ(got.size(), (size_t)bs) << c.what;
            EXPECT_GE(copy->hot_blk_no, c.block) << c.what;
            if (c.image) {
                // Bit 7 of the kind byte is the buffer pool's change mark.
                std::vector<uint8_t> want = *c.image;
                got[10] &= 0x7F;
                want[10] &= 0x7F;
                EXPECT_TRUE(got == want) << c.what;
            } else {
                Block* b = (Block*)got.data();
                ASSERT_EQ(b->tup_num, 1) << c.what;
                const uint8_t* r = (const uint8_t*)blk_tup(b, 0);
                const uint8_t marks[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1};
                EXPECT_EQ(memcmp(r, marks, sizeof marks), 0) << c.what;
                EXPECT_EQ(r[17], 0x5A) << c.what << ": the row itself is kept";
            }
        }
    }
    EXPECT_EQ(copy->root_blk_no, 3);
    EXPECT_EQ(copy->row_num, 100);
    EXPECT_EQ(copy->del_num, 4);
    EXPECT_EQ(copy->lsn, 777u);
}

TEST_F(DsyncInproc, AFailedApplyMarksTheCopyBrokenAndStillAcknowledges) {
    uint32_t copy_no = 0;
    ASSERT_TRUE(on_server([&] { copy_no = create_store(G_HERE, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no; }));
    Store* copy = get_store(copy_no);
    ASSERT_TRUE(copy);
    uint64_t tid = 0;
    int done = -1;
    int64_t drops = dsync_ack_drop_num;
    size_t trace_at = trace_text().size();
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        tid = ctl->l_tid;
        // A heap insert whose payload is cut: whichever receiver serves
        // op 6 fails on it.
        deliver_dsync_data(raw(SYNC_OP_HEAP_INSERT | SYNC_ACK_BIT, G_HERE, copy_no, std::vector<uint8_t>(5, 1), tid));
        EXPECT_TRUE(sync_barrier_for(30));
        done = ctl->done_sync;
        ctl->want_sync = ctl->done_sync = 0;
        tx_model->rollback_trans(ctl);
        tx_model->commit_trans(ctl);
    }));
    EXPECT_EQ(store_state(copy), COPY_INVALID);
    char want[48];
    snprintf(want, sizeof want, "sync_fno:%d src_gno=%d stono=%d", SYNC_OP_HEAP_INSERT, (int)G_HERE, (int)copy_no);
    EXPECT_NE(trace_text().substr(trace_at).find(want), std::string::npos);
    // The acknowledgement reached this node's count.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(dsync_ack_drop_num - drops, 0);
}

// ---- whole stores over the pipe (operations 3 and 4) ----

enum : uint32_t { G_SHIP = 60011, G_SHIP_ELSEWHERE = 60012 };

void put_gstore2(uint32_t no, uint16_t major, uint32_t major_sto, uint16_t copy, uint32_t copy_sto) {
    GStore g{};
    g.gsto_no = no;
    g.head_or_tail_no = no;
    g.gstore_bits = 1;
    g.node_ids[0] = major;
    g.node_ids[1] = copy;
    g.store_nos[0] = major_sto;
    g.store_nos[1] = copy_sto;
    gs_set_state(g, 0, COPY_MAJOR);
    gs_set_state(g, 1, COPY_COPY);
    gs_set_copy_num(g, 2);
    static uint64_t lsn = 10;
    g.lsn = ++lsn;
    cache_set_gstore(g);
}

enum { TAIL_LEN = 3000, HEAD_LEN = 60 };
uint8_t tail_byte(int i) { return (uint8_t)(i * 11 + 5); }

// Block 0: a heap block with two rows carrying transaction marks and a long
// row (slot 2) whose tail lives in an overflow store; block 1: bytes of a
// kind that has no rows.
void fill_source(Store* s) {
    std::vector<char> tail(TAIL_LEN + 8);  // insert_ov links behind the bytes
    for (int i = 0; i < TAIL_LEN; i++) tail[(size_t)i] = (char)tail_byte(i);
    long long opos = insert_ov(s, tail.data(), TAIL_LEN);
    ASSERT_NE((uint32_t)((uint64_t)opos >> 32), 0u);
    ASSERT_NE((uint32_t)((uint64_t)opos >> 32), s->store_no);
    for (int b = 0; b < 2; b++) {
        Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * blocks_per_chunk() + b, LOCK_X, LBF_NO_CRC);
        ASSERT_TRUE(buf);
        Block* blk = (Block*)buf->frame;
        if (b == 0) {
            blk_init_slotted(blk, 1);
            std::vector<uint8_t> row(48, 0x33);
            blk_insert_tup(blk, row.data(), (short)row.size());
            blk_insert_tup(blk, row.data(), (short)row.size());
            // A long row: its length (compressed form: 10 + the u16 at body
            // byte 2) runs TAIL_LEN past the HEAD_LEN - 8 bytes kept here.
            std::vector<uint8_t> lr(HEAD_LEN, 0x44);
            int total = HEAD_LEN - 8 + TAIL_LEN;
            lr[18] = ROW_OVERFLOW | ROW_COMPRESSED;
            lr[19] = 0;
            int body = total - 18 - 10;
            lr[20] = (uint8_t)(body >> 8);
            lr[21] = (uint8_t)body;
            memcpy(lr.data() + HEAD_LEN - 8, &opos, 8);
            blk_insert_tup(blk, lr.data(), (short)lr.size());
        } else {
            for (int i = 0; i < g_blk_size; i++) buf->frame[i] = (char)(i * 5 + 3);
            blk->blk_kind = 9;
            blk->encryptor_id = s->encry_id;
        }
        unlock_buff(buf, 1, true);
    }
    s->hot_blk_no = 1;
    s->row_num = 2;
    s->lsn = 5000;
    save_store_ctl(s, true, false);
}

// The stray store is also the copy a lost drop notice leaves behind: once
// this node takes the copy the record names, the stray one, which still
// says it is a copy, goes on the delayed-drop list; the named stores and a
// store of another global store stay.
TEST_F(DsyncInproc, AStoreIsCopiedOnlyWhereTheMasterAssignedIt) {
    const uint16_t me = (uint16_t)my_node_id;
    uint32_t src = 0, stray = 0, other = 0;
    ASSERT_TRUE(on_server([&] {
        Store* s = create_store(G_SHIP, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
        src = s->store_no;
        fill_source(s);
        stray = create_store(G_SHIP, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no;
        other = create_store(G_SHIP_ELSEWHERE, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no;
    }));
    ASSERT_TRUE(src && stray && other);
    struct Case {
        const char* what;
        uint32_t gsto;    // global store of the record the source claims
        uint16_t major;   // the record's major node
        bool targ_made;   // the target store is the one the first case made
        uint32_t targ;    // else this target store number
        bool done;        // a store number comes back
        bool sent;        // blocks travelled
    } cases[] = {
        {"a new copy", G_SHIP, me, false, 0, true, true},
        {"the copy is current: nothing travels", G_SHIP, me, true, 0, true, false},
        {"a store the record does not name as this node's copy", G_SHIP, me, false, stray, false, false},
        {"the source's own major copy as the target", G_SHIP, me, false, src, false, false},
        {"the record puts the major copy on another node", G_SHIP, 2, true, 0, false, false},
    };
    uint32_t made = 0;
    for (const Case& c : cases) {
        uint32_t targ = c.targ_made ? made : c.targ;
        put_gstore2(c.gsto, c.major, src, me, c.targ_made ? made : 0);
        Store* s = get_store(src);
        set_state_bits(s, COPY_MAJOR);
        uint32_t got = 0;
        bool sent = true;
        ASSERT_TRUE(on_server([&] { got = replicate_store(src, me, targ, sent); })) << c.what;
        EXPECT_EQ(got != 0, c.done) << c.what;
        EXPECT_EQ(sent, c.sent) << c.what;
        if (!c.done) {
            EXPECT_EQ(store_state(s), COPY_MAJOR) << c.what << ": a refused copy puts the source's state back";
            continue;
        }
        if (!made) made = got;
        EXPECT_EQ(got, made) << c.what;
        EXPECT_TRUE(get_store(stray)->store_flags & STO_DELAY_DROP) << c.what << ": the stray copy stays";
        EXPECT_FALSE(get_store(src)->store_flags & STO_DELAY_DROP) << c.what;
        EXPECT_FALSE(get_store(made)->store_flags & STO_DELAY_DROP) << c.what;
        EXPECT_FALSE(get_store(other)->store_flags & STO_DELAY_DROP) << c.what;
        Store* t = get_store(got);
        ASSERT_TRUE(t) << c.what;
        EXPECT_EQ(t->gsto_no, G_SHIP) << c.what;
        EXPECT_EQ(store_state(t), COPY_COPY) << c.what;
        EXPECT_EQ(t->lsn, 5000u) << c.what;
        EXPECT_EQ(t->row_num, 2) << c.what;
        EXPECT_EQ(t->hot_blk_no, 1) << c.what;
        std::vector<uint8_t> a = read_block(s, 1), b = read_block(t, 1);
        ASSERT_EQ(b.size(), (size_t)g_blk_size);
        a[10] &= 0x7F;
        b[10] &= 0x7F;
        EXPECT_TRUE(a == b) << c.what << ": block 1 differs";
        std::vector<uint8_t> h = read_block(t, 0);
        Block* hb = (Block*)h.data();
        ASSERT_EQ(hb->tup_num, 3) << c.what;
        for (int slot = 0; slot < 3; slot++) {
            const uint8_t* r = (const uint8_t*)blk_tup(hb, slot);
            const uint8_t marks[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1};
            EXPECT_EQ(memcmp(r, marks, sizeof marks), 0) << c.what << ": slot " << slot;
            if (slot < 2) EXPECT_EQ(r[17], 0x33) << c.what;
        }
        // The long row's tail came along as a chain of the copy's own.
        if (!c.sent) continue;
        const uint8_t* lr = (const uint8_t*)blk_tup(hb, 2);
        long long addr;
        memcpy(&addr, lr + HEAD_LEN - 8, 8);
        std::vector<char> back(TAIL_LEN + 10);
        int n = -1;
        ASSERT_TRUE(on_server([&] { n = copy_ov_data(t, addr, back.data(), TAIL_LEN); })) << c.what;
        ASSERT_EQ(n, TAIL_LEN) << c.what;
        bool same = true;
        for (int i = 0; i < TAIL_LEN && same; i++) same = (uint8_t)back[(size_t)i] == tail_byte(i);
        EXPECT_TRUE(same) << c.what << ": the tail differs";
    }
}

}  // namespace

namespace {

enum : uint32_t { G_ORPHAN = 60013 };

// A node that receives no copy afterwards: a store that still says it is a
// copy of a global store whose record no longer names it goes on the
// delayed-drop list once two passes in a row found it so with its change
// number unchanged. The copy the record names, a store being filled, a
// store written to between the passes and, within the grace, a store just
// made all stay.
TEST_F(DsyncInproc, ACopyNoRecordNamesIsDroppedByTheCheck) {
    const uint16_t me = (uint16_t)my_node_id;
    uint32_t named = 0, stale = 0, filling = 0, busy = 0;
    ASSERT_TRUE(on_server([&] {
        named = create_store(G_ORPHAN, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1)->store_no;
        stale = create_store(G_ORPHAN, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no;
        filling = create_store(G_ORPHAN, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no;
        busy = create_store(G_ORPHAN, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1)->store_no;
        for (uint32_t no : {named, stale, filling, busy}) get_store(no)->mirror_flags &= (uint8_t)~MIR_UNCHECKED;
        // The copy slot went to another node: this node's copy is named no more.
        put_gstore2(G_ORPHAN, me, named, 2, 77);
        store_fill_begin(filling);
    }));
    auto dropped = [](uint32_t no) { return (get_store(no)->store_flags & STO_DELAY_DROP) != 0; };
    auto pass = [](int grace) { ASSERT_TRUE(on_server([&] { drop_orphan_copies(grace); })); };
    // Just made: two passes within the grace touch nothing.
    pass(600);
    pass(600);
    for (uint32_t no : {named, stale, filling, busy}) EXPECT_FALSE(dropped(no)) << "store " << no;
    // Past the grace: the first pass only suspects; a change between the
    // passes clears the suspicion.
    pass(0);
    EXPECT_FALSE(dropped(stale)) << "one pass is not enough";
    get_store(busy)->lsn++;
    pass(0);
    EXPECT_TRUE(dropped(stale));
    EXPECT_FALSE(dropped(named));
    EXPECT_FALSE(dropped(filling)) << "a store being filled";
    EXPECT_FALSE(dropped(busy)) << "written to between the passes";
    // The fill ends: the store counts as just filled for the grace, while
    // the written one, unchanged since, goes at the next pass.
    ASSERT_TRUE(on_server([&] { store_fill_end(filling); }));
    pass(600);
    EXPECT_TRUE(dropped(busy)) << "unchanged over two passes now";
    pass(600);
    EXPECT_FALSE(dropped(filling));
    pass(0);
    EXPECT_FALSE(dropped(filling)) << "suspected once so far";
    pass(0);
    EXPECT_TRUE(dropped(filling));
    EXPECT_FALSE(dropped(named));
}

}  // namespace

// A copy is judged short of its major's changes only after a run of
// changes that each found it below the number they carry, for a minute and
// twenty changes, its own number moved by those changes alone (a let's
// split by its steps, one or more).
TEST(DsyncShortCopy, ACopyIsShortOnlyAfterALongRunMovedByItsChangesAlone) {
    struct Step {
        int64_t t;
        uint64_t before, after, src;
        bool split = false;
    };
    // A copy one change short: before = src - 1, one step each change,
    // every 2 s from t0 for n changes.
    auto short_by_one = [](int64_t t0, uint64_t lsn0, int n, std::vector<Step>& v) {
        for (int i = 0; i < n; i++) v.push_back({t0 + 2 * i, lsn0 + i, lsn0 + i + 1, lsn0 + i + 1});
    };
    struct Case {
        const char* what;
        std::function<std::vector<Step>()> steps;
        int marked_at;  // index of the step that judges it short, -1 none
    };
    const Case cases[] = {
        {"one change lost", [&] { std::vector<Step> v; short_by_one(0, 100, 40, v); return v; }, 30},
        {"level with every change", [&] {
             std::vector<Step> v;
             for (int i = 0; i < 40; i++) v.push_back({2 * i, 100ull + i, 101ull + i, 100ull + i});
             return v;
         }, -1},
        {"too few changes in the minute", [&] {
             std::vector<Step> v;
             for (int i = 0; i < 19; i++) v.push_back({4 * i, 100ull + i, 101ull + i, 101ull + i});
             return v;
         }, -1},
        // A rollback still to come on the copy keeps it short; when it runs
        // it moves the copy by itself, and the run begins anew there.
        {"the copy's own move begins the run anew", [&] {
             std::vector<Step> v;
             short_by_one(0, 100, 20, v);  // t 0..38, the copy ends at 120
             short_by_one(40, 122, 40, v);  // it moved to 122 itself
             return v;
         }, 20 + 30},
        {"a change that found it level ends the run", [&] {
             std::vector<Step> v;
             short_by_one(0, 100, 20, v);
             v.push_back({40, 120, 121, 120});
             short_by_one(42, 121, 40, v);
             return v;
         }, 21 + 30},
        {"a change that moved it by more than a step ends the run", [&] {
             std::vector<Step> v;
             short_by_one(0, 100, 20, v);
             v.push_back({40, 120, 122, 121});
             short_by_one(42, 122, 40, v);
             return v;
         }, 21 + 30},
        // A let's splits take their steps on both sides: a short copy stays
        // short through them, and one level stays level.
        {"a let short by one through its splits", [&] {
             std::vector<Step> v;
             uint64_t lsn = 100;
             for (int i = 0; i < 40; i++) {
                 const uint64_t steps = i % 5 == 4 ? 7 : 1;
                 v.push_back({2 * i, lsn, lsn + steps, lsn + 1, steps > 1});
                 lsn += steps;
             }
             return v;
         }, 30},
        {"a let level through its splits", [&] {
             std::vector<Step> v;
             uint64_t lsn = 100;
             for (int i = 0; i < 40; i++) {
                 const uint64_t steps = i % 5 == 4 ? 7 : 1;
                 v.push_back({2 * i, lsn, lsn + steps, lsn, steps > 1});
                 lsn += steps;
             }
             return v;
         }, -1},
        {"a split that did not move the copy ends the run", [&] {
             std::vector<Step> v;
             short_by_one(0, 100, 20, v);
             v.push_back({40, 120, 120, 121, true});
             short_by_one(42, 120, 40, v);
             return v;
         }, 21 + 30},
    };
    for (const Case& k : cases) {
        CopyShortRun r;
        int marked = -1;
        std::vector<Step> v = k.steps();
        for (size_t i = 0; i < v.size() && marked < 0; i++)
            if (copy_short_step(r, 7, v[i].before, v[i].after, v[i].src, v[i].t, v[i].split)) marked = (int)i;
        EXPECT_EQ(marked, k.marked_at) << k.what;
    }
    // Another global store in the copy's slot begins its own run.
    CopyShortRun r;
    for (int i = 0; i < 40; i++)
        EXPECT_FALSE(copy_short_step(r, i < 20 ? 7 : 8, 100 + i, 101 + i, 101 + i, 2 * i)) << i;
}
