// LOB stores across nodes on a server booted in the test program, through
// its own node (every message takes the road a remote one takes): a LOB
// store whose mirror copy is a second store on this node gets every change
// by the real senders, the lines and the receivers; the remote calls and
// the pipe operations on a LOB store answer through both halves; malformed
// replica payloads and call requests are refused before anything changes.
#define LM_CALL_UP
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_row.h"
#include "cluster/sync/dsync.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/lob_int.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/cluster/store_compare.h"
#include "tests/support/inproc_server.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"

namespace {

enum : uint32_t { G_LOB = 62001, G_DUP = 62003, G_STALE = 62005 };

// A major LOB store and its copy on this node (mirror 1), the cached global
// store naming both.
struct Pair {
    Store* major;
    Store* copy;
};
Pair make_lob_pair(uint32_t gsto = G_LOB) {
    Pair p;
    p.major = create_store(gsto, STYPE_LOB, COPY_MAJOR, 0, 0, 0, -1);
    p.copy = create_store(gsto, STYPE_LOB, COPY_COPY, 0, 0, 0, -1);
    p.major->mirror_nid1 = (uint16_t)my_node_id;
    p.major->mirror_sto1 = p.copy->store_no;
    p.major->mirror_flags = (uint8_t)((p.major->mirror_flags & ~MIR_STA) | COPY_COPY);
    GStore g{};
    g.gsto_no = gsto;
    g.head_or_tail_no = gsto;
    g.gstore_bits = 1 | STYPE_LOB << 1;
    g.node_ids[0] = g.node_ids[1] = (uint16_t)my_node_id;
    g.store_nos[0] = p.major->store_no;
    g.store_nos[1] = p.copy->store_no;
    gs_set_state(g, 0, COPY_MAJOR);
    gs_set_state(g, 1, COPY_COPY);
    gs_set_copy_num(g, 2);
    g.lsn = 1;
    cache_set_gstore(g);
    return p;
}

std::string trace_text() {
    std::ifstream f(inproc_root() + "/LMLOG/TRACE.LOG", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string pattern(int n, int seed) {
    std::string s((size_t)n, 0);
    for (int i = 0; i < n; i++) s[(size_t)i] = (char)('A' + (i * 7 + seed) % 26);
    return s;
}

class LobInproc : public testing::Test {
  protected:
    static bool up;
    static Pair p;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_lob_", "", nullptr));
        ASSERT_GT(dsync_line_num(), 0);
        ASSERT_TRUE(on_server([] { p = make_lob_pair(); }));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool LobInproc::up = false;
Pair LobInproc::p{};

// The LOB store's changes reach the copy: a LOB made through the routed
// operations (map bytes, meta pieces, index entries, LobCtl saves, data),
// and a 5000-byte write over three fresh pieces, which ships 2029, 2029 and
// 942 bytes and asks for one acknowledgement, on its last piece.
TEST_F(LobInproc, ChangesReachTheCopyAndOnlyALastPieceAsksForAnAcknowledgement) {
    int asked = -1, done = -1;
    std::string big = pattern(300000, 1), small = pattern(5000, 2);
    std::string back;
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        LobCtl a;
        create_lob(a, G_LOB, big.data(), (int)big.size(), 0);
        uint64_t pos[3];
        ASSERT_EQ(alloc_lob_blks(G_LOB, pos, 3), 3);
        int before = ctl->want_sync, w = 0;
        ASSERT_EQ(loblet_write_data(p.major, pos, 3, small.data(), 5000, w, 0), 0);
        EXPECT_EQ(w, 5000);
        asked = ctl->want_sync - before;
        back.resize(5000);
        EXPECT_EQ(loblet_read_data(p.copy, pos, 3, back.data(), 5000), 5000);
        int want = ctl->want_sync;
        for (int i = 0; i < 3000 && __atomic_load_n(&ctl->done_sync, __ATOMIC_ACQUIRE) < want; i++) usleep(10000);
        done = __atomic_load_n(&ctl->done_sync, __ATOMIC_ACQUIRE) - want;
        tx_model->commit_trans(ctl);
        std::string got((size_t)big.size(), 0);
        EXPECT_EQ(read_lob(lob_id(a), 0, got.data(), (int)got.size()), (int)big.size());
        EXPECT_TRUE(got == big);
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(done, 0);
    ASSERT_TRUE(sync_barrier_for(30));
    std::vector<std::string> a, b;
    ASSERT_TRUE(on_server([&] {
        a = store_slots(p.major);
        b = store_slots(p.copy);
    }));
    EXPECT_GT(a.size(), 150u);
    EXPECT_EQ(first_difference(a, b), "");
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(store_state(p.copy), COPY_COPY);
}

// A write whose pieces hold less than its data is refused before a byte
// is written, on the store and on its copy.
TEST_F(LobInproc, AWriteLongerThanItsPiecesIsRefusedWhole) {
    int err = -1, w = -1;
    std::vector<std::string> before, after, copy_before, copy_after;
    ASSERT_TRUE(on_server([&] {
        uint64_t pos = 0;
        ASSERT_EQ(alloc_lob_blks(G_LOB, &pos, 1), 1);
        ASSERT_TRUE(sync_barrier_for(30));
        before = store_slots(p.major);
        copy_before = store_slots(p.copy);
        std::string d = pattern(3000, 3);
        tx_model->begin_trans(false);
        err = error_of([&] { loblet_write_data(p.major, &pos, 1, d.data(), 3000, w, 0); });
        tx_model->commit_trans(curr_trans());
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    ASSERT_TRUE(on_server([&] {
        after = store_slots(p.major);
        copy_after = store_slots(p.copy);
    }));
    EXPECT_EQ(err, ERR_LOB_WRITE);
    EXPECT_EQ(first_difference(before, after), "");
    EXPECT_EQ(first_difference(copy_before, copy_after), "");
}

// A duplicate built from the major copy holds its allocation map as it is
// (no piece heads reset over it), and then gets every change of the major
// copy, those made outside any transaction (map bytes, meta pieces, index
// entries) too.
TEST_F(LobInproc, ADuplicateFollowsTheMajorsPieces) {
    Pair d{};
    int built = -1;
    std::string v = pattern(40000, 6);
    ASSERT_TRUE(on_server([&] {
        d = make_lob_pair(G_DUP);
        tx_model->begin_trans(false);
        LobCtl a;
        create_lob(a, G_DUP, v.data(), 3000, 0);
        tx_model->commit_trans(curr_trans());
        built = build_store_dup(d.major->store_no, (uint16_t)my_node_id);
    }));
    ASSERT_EQ(built, 1);
    GStore g;
    ASSERT_TRUE(cache_get_gstore(G_DUP, g));
    Store* dup = g.dup_store_no ? lob_local_store(g.dup_store_no) : nullptr;
    ASSERT_NE(dup, nullptr);
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        LobCtl b;
        create_lob(b, G_DUP, v.data(), (int)v.size(), 0);
        tx_model->commit_trans(curr_trans());
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    std::vector<std::string> a, c, x;
    ASSERT_TRUE(on_server([&] {
        a = store_slots(d.major);
        c = store_slots(d.copy);
        x = store_slots(dup);
    }));
    EXPECT_GT(a.size(), 20u);
    EXPECT_EQ(first_difference(a, c), "");
    EXPECT_EQ(first_difference(a, x), "");
    EXPECT_EQ(a.size(), x.size());

}

// A new LOB store may sit on space a dropped store left, different on each
// copy: the pieces a new LOB takes are written whole, the bytes past its end
// zeroed, on the major copy and the copy alike. A LOB made at once and one
// grown by writes (as a copied value is) leave both copies equal, and no
// byte of what the blocks held before.
TEST_F(LobInproc, NewPiecesKeepNothingTheirBlocksHeldBefore) {
    Pair d{};
    std::string v = pattern(20000, 7);
    std::vector<std::string> a, c;
    ASSERT_TRUE(on_server([&] {
        d = make_lob_pair(G_STALE);
        // Earlier contents, other on each copy, as a reused chunk leaves
        // them (no change logged: the blocks come so from the disk).
        for (int blk = 1; blk < std::min(24, lob_chunk_blocks()); blk++)
            for (Store* s : {d.major, d.copy}) {
                Buffer* buf = lock_store_blk(s, (int16_t)blk, LOCK_X);
                memset(buf->frame + 12, s == d.major ? 0xA5 : 0xC3, (size_t)g_blk_size - 12);
                unlock_buff(buf, 3, false);
            }
        tx_model->begin_trans(false);
        LobCtl made, grown;
        create_lob(made, G_STALE, v.data(), (int)v.size(), 0);
        create_lob(grown, G_STALE, nullptr, 0, 0);
        for (int off = 0; off < 9000; off += 3000) write_lob(grown, (uint32_t)off, v.data() + off, 3000, 0);
        trunc_lob(grown, 9000, 0);
        tx_model->commit_trans(curr_trans());
        std::string got(v.size(), 0);
        EXPECT_EQ(read_lob(lob_id(made), 0, got.data(), (int)got.size()), (int)v.size());
        EXPECT_TRUE(got == v);
        EXPECT_EQ(read_lob(lob_id(grown), 0, got.data(), 9000), 9000);
        EXPECT_TRUE(got.compare(0, 9000, v, 0, 9000) == 0);
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    ASSERT_TRUE(on_server([&] {
        a = store_slots(d.major);
        c = store_slots(d.copy);
    }));
    EXPECT_GT(a.size(), 15u);
    EXPECT_EQ(first_difference(a, c), "");
    EXPECT_EQ(a.size(), c.size());
    for (const std::vector<std::string>* slots : {&a, &c})
        for (const std::string& t : *slots)
            for (char old : {'\xA5', '\xC3'})
                EXPECT_EQ(t.find(std::string(8, old)), std::string::npos) << t.substr(0, t.find(':'));
}

// ---- the remote calls, both halves ----

TEST_F(LobInproc, RemoteCallsServeTheMajorCopyAndAnswerNotMajorFromACopy) {
    ASSERT_TRUE(on_server([&] {
        uint16_t me = (uint16_t)my_node_id;
        uint32_t M = p.major->store_no, C = p.copy->store_no;
        tx_model->begin_trans(false);
        uint64_t got[8] = {};
        int n = -1;
        ASSERT_EQ(rfc_loblet_alloc_blks(me, M, got, 5, n), 0);
        ASSERT_EQ(n, 5);
        for (int i = 0; i < 5; i++) EXPECT_EQ(lpos_gsto(got[i]), G_LOB);
        ASSERT_EQ(rfc_loblet_init_meta(me, M, got[0]), 0);
        uint64_t entries[3] = {got[2], got[3], got[4]}, back[3] = {};
        ASSERT_EQ(rfc_loblet_reg_lob_idx(me, M, got[1], 7, entries, 3), 0);
        ASSERT_EQ(rfc_loblet_get_lob_idx(me, M, got[1], 7, back, 3), 0);
        EXPECT_EQ(memcmp(back, entries, sizeof back), 0);
        uint64_t one = 0;
        ASSERT_EQ(rfc_loblet_get_lob_meta_idx(me, M, got[1], 8, one), 0);
        EXPECT_EQ(one, got[3]);
        // A LobCtl saved through the call reads back through it.
        LobCtl c{};
        c.pieces[0] = got[0];
        c.length = 77;
        c.piece_num = 1;
        c.index1 = got[1];
        ASSERT_EQ(rfc_loblet_save_lob_ctl(me, M, &c, 0), 0);
        LobCtl r;
        memset(&r, 0xEE, sizeof r);
        ASSERT_EQ(rfc_loblet_open_lob(me, M, got[0], r, false), 0);
        EXPECT_EQ(r.length, 77u);
        EXPECT_EQ(r.index1, got[1]);
        // The copy is not the major copy: 1132, an all-zero LobCtl, no
        // pieces, the caller's array untouched.
        memset(&r, 0xEE, sizeof r);
        EXPECT_EQ(rfc_loblet_open_lob(me, C, got[0], r, false), 1132);
        LobCtl zero{};
        EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0);
        n = -1;
        EXPECT_EQ(rfc_loblet_alloc_blks(me, C, got + 5, 2, n), 1132);
        EXPECT_EQ(n, 0);
        uint64_t keep[3] = {9, 9, 9};
        EXPECT_EQ(rfc_loblet_get_lob_idx(me, C, got[1], 7, keep, 3), 1132);
        EXPECT_EQ(keep[0], 9u);
        EXPECT_EQ(rfc_loblet_free_blks(me, M, got, 5), 0);
        // A store this node does not hold is an error, not 1132.
        EXPECT_EQ(error_of([&] { rfc_loblet_init_meta(me, 0x7FFFFFF0u, got[0]); }), 847);
        tx_model->commit_trans(curr_trans());
    }));
}

// The IX owners of store no's lock, across the lock table.
int store_ix_owners(uint32_t no) {
    struct Look {
        uint64_t id;
        int n;
    } look{store_lock_id(no), 0};
    walk_lock_items(
        [](LockItem* it, void* arg) {
            Look* l = (Look*)arg;
            if (it->lock_id == l->id) l->n += it->granted[LOCK_IX - 1];
        },
        &look);
    return look.n;
}

// A stored LOB of v made and committed; the thread is then left without a
// begun transaction, and no transaction holds an IX of the store M.
void commit_lob_then_leave_unbound(LobCtl& a, const std::string& v, uint32_t M) {
    tx_model->begin_trans(false);
    create_lob(a, G_LOB, v.data(), (int)v.size(), 0);
    tx_model->commit_trans(curr_trans());
    TransCtl* c = curr_trans();
    ASSERT_TRUE(!c || !c->l_tid);
    ASSERT_EQ(store_ix_owners(M), 0);
}

// A LOB opened for reading through the call by a caller that has not begun
// a transaction: the store's IX that the open takes on the serving node is
// given back with the call (no commit of the caller could reach it), so
// that a strong lock of the store, a copy's repair, is not refused for ever.
TEST_F(LobInproc, AnOpenForNoTransactionLeavesNoStoreLockBehind) {
    ASSERT_TRUE(on_server([&] {
        uint16_t me = (uint16_t)my_node_id;
        uint32_t M = p.major->store_no;
        std::string v = pattern(3000, 5);
        LobCtl a;
        ASSERT_NO_FATAL_FAILURE(commit_lob_then_leave_unbound(a, v, M));
        for (int i = 0; i < 2; i++) {
            LobCtl r;
            ASSERT_EQ(rfc_loblet_open_lob(me, M, lob_id(a), r, false), 0);
            EXPECT_EQ(r.length, 3000u);
            EXPECT_EQ(store_ix_owners(M), 0) << "call " << i;
        }
    }));
}

// A stored LOB read whole on the node of its major copy by work that has not
// begun a transaction (a start reading the texts of its system packages, a
// catalog row's CLOB): the store's IX that the open takes in the thread's
// own transaction, which no commit or rollback ever ends, is given back once
// the value is read, else a copy's repair of that store would wait for it
// for the thread's life.
TEST_F(LobInproc, AReadHereForNoTransactionLeavesNoStoreLockBehind) {
    ASSERT_TRUE(on_server([&] {
        uint32_t M = p.major->store_no;
        std::string v = pattern(3000, 6);
        LobCtl a;
        ASSERT_NO_FATAL_FAILURE(commit_lob_then_leave_unbound(a, v, M));
        Blob b{};
        b.kind[0] = (uint8_t)LOB_STORED;
        b.length = (uint32_t)v.size();
        b.lob_id = lob_id(a);
        for (int i = 0; i < 2; i++) {
            char* got = load_lob_data(&b);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), v);
            EXPECT_EQ(store_ix_owners(M), 0) << "read " << i;
        }
        // Within a transaction the lock is the transaction's, to its end.
        tx_model->begin_trans(false);
        ASSERT_NE(load_lob_data(&b), nullptr);
        EXPECT_EQ(store_ix_owners(M), 1);
        tx_model->commit_trans(curr_trans());
        EXPECT_EQ(store_ix_owners(M), 0);
    }));
}

// A request payload built field by field.
struct B {
    std::vector<uint8_t> b;
    template <class T>
    B& put(T v) {
        uint8_t t[sizeof(T)];
        memcpy(t, &v, sizeof t);
        b.insert(b.end(), t, t + sizeof t);
        return *this;
    }
    B& ident() {
        RTransInfo ri{};
        ri.node = (uint16_t)my_node_id;
        ri.iso_level = 1;
        ri.ro_command = RTRANS_WAIT_FOLLOWS;
        b.insert(b.end(), (uint8_t*)&ri, (uint8_t*)&ri + sizeof ri);
        return put<int32_t>(0);  // no lock time-out
    }
    B& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// Call requests no stub writes are refused before the store is touched.
TEST_F(LobInproc, MalformedCallRequestsAreRefused) {
    ASSERT_TRUE(on_server([&] {
        uint32_t M = p.major->store_no;
        auto raw_call = [&](uint16_t op, const std::vector<uint8_t>& payload) {
            return error_of([&] {
                MsgWriter w;
                w.begin(46);
                if (!payload.empty()) w.put_any(payload.data(), (int32_t)payload.size());
                free_udp_buff(rfc_call((uint16_t)my_node_id, op, w));
            });
        };
        uint64_t pos = make_lpos(G_LOB, 3, 1);
        int fan = lob_fanout();
        struct Case {
            const char* what;
            uint16_t op;
            std::vector<uint8_t> payload;
            int err;
        } cases[] = {
            {"an open with a flag of 2", 110, B().ident().put(M).put(pos).put<uint8_t>(2).b, ERR_ROW_ARG},
            {"an open with bytes after its fields", 110, B().ident().put(M).put(pos).put<uint8_t>(0).put<uint8_t>(0).b,
             ERR_DATA_FORMAT},
            {"a save whose LobCtl is not 120 bytes", 111,
             B().ident().put(M).put<int32_t>(0).put<uint16_t>(119).zeros(119).b, ERR_DATA_FORMAT},
            {"a save with a negative flag word", 111,
             B().ident().put(M).put<int32_t>(-1).put<uint16_t>(120).zeros(120).b, ERR_ROW_ARG},
            {"an allocation of a negative count", 112, B().put(M).put<int32_t>(-1).b, ERR_ROW_ARG},
            {"an allocation of more pieces than a chunk holds", 112,
             B().put(M).put<int32_t>(lob_chunk_blocks() * 4 + 1).b, ERR_ROW_ARG},
            {"a store number 0", 113, B().put<uint32_t>(0).put(pos).b, ERR_DATA_FORMAT},
            {"an index entry past the piece", 114, B().put(M).put(pos).put<int32_t>(fan).b, ERR_ROW_ARG},
            {"index entries whose byte count is not 8 each", 115,
             B().put(M).put(pos).put<int32_t>(0).put<int32_t>(2).put<uint16_t>(15).zeros(15).b, ERR_DATA_FORMAT},
            {"index entries that leave the piece", 115,
             B().put(M).put(pos).put<int32_t>(fan - 1).put<int32_t>(2).put<uint16_t>(16).zeros(16).b, ERR_ROW_ARG},
            {"more index entries than a piece holds", 116, B().put(M).put(pos).put<int32_t>(0).put<int32_t>(fan + 1).b,
             ERR_ROW_ARG},
            {"a free whose positions are cut short", 117, B().put(M).put<int32_t>(3).put<uint16_t>(24).zeros(8).b,
             ERR_DATA_FORMAT},
        };
        std::vector<std::string> before = store_slots(p.major);
        for (const Case& c : cases) EXPECT_EQ(raw_call(c.op, c.payload), c.err) << c.what;
        EXPECT_EQ(first_difference(before, store_slots(p.major)), "");
    }));
}

// ---- the pipe operations, both halves ----

TEST_F(LobInproc, PipeWritesAndReadsPiecesAndDrainsWhatItRefuses) {
    ASSERT_TRUE(on_server([&] {
        uint16_t me = (uint16_t)my_node_id;
        uint32_t M = p.major->store_no, C = p.copy->store_no;
        std::vector<uint64_t> pos(150);
        int got = -1;
        ASSERT_EQ(rpc_loblet_alloc_blks(me, M, pos.data(), 150, got), 0);
        ASSERT_EQ(got, 150);
        got = -1;
        EXPECT_EQ(rpc_loblet_alloc_blks(me, C, pos.data(), 2, got), 1132);
        EXPECT_EQ(got, 0);
        tx_model->begin_trans(false);
        std::string d = pattern(5000, 4);
        int w = -1;
        EXPECT_EQ(rpc_loblet_write_data(me, M, pos.data(), 3, d.data(), 5000, w, 0), 0);
        EXPECT_EQ(w, 5000);
        std::string back(5000, 0);
        EXPECT_EQ(rpc_loblet_read_data(me, M, pos.data(), 3, back.data(), 5000), 5000);
        EXPECT_TRUE(back == d);
        // A read from the second byte of the first piece, and one of 0 bytes.
        uint64_t from[2] = {pos[0] | 1, pos[1]};
        std::string part(3000, 0);
        EXPECT_EQ(rpc_loblet_read_data(me, M, from, 2, part.data(), 3000), 3000);
        EXPECT_TRUE(part == d.substr(1, 3000));
        EXPECT_EQ(rpc_loblet_read_data(me, M, pos.data(), 3, back.data(), 0), 0);
        // Fewer pieces than the bytes wanted: the read stops after the last.
        EXPECT_EQ(rpc_loblet_read_data(me, M, pos.data(), 1, back.data(), 5000), lob_payload());
        // A copy that is not the major one drains a large request and
        // answers 1132, nothing written; the pipe after it is served.
        std::string huge = pattern(200000, 5);
        w = -1;
        EXPECT_EQ(rpc_loblet_write_data(me, C, pos.data() + 3, 100, huge.data(), 200000, w, 0), 1132);
        EXPECT_EQ(w, 0);
        // More data than the pieces hold: drained, refused, nothing written.
        std::vector<std::string> before = store_slots(p.major);
        EXPECT_EQ(error_of([&] { rpc_loblet_write_data(me, M, pos.data() + 3, 2, huge.data(), 5000, w, 0); }),
                  ERR_LOB_WRITE);
        EXPECT_EQ(first_difference(before, store_slots(p.major)), "");
        EXPECT_EQ(rpc_loblet_read_data(me, M, pos.data(), 3, back.data(), 5000), 5000);
        EXPECT_TRUE(back == d);
        tx_model->commit_trans(curr_trans());
    }));
}

// ---- malformed replica payloads ----

template <class T>
void put(std::vector<uint8_t>& v, T x) {
    size_t at = v.size();
    v.resize(at + sizeof x);
    memcpy(v.data() + at, &x, sizeof x);
}

std::vector<uint8_t> ident() {
    std::vector<uint8_t> v(36, 0);
    uint16_t node = (uint16_t)my_node_id;
    memcpy(v.data() + 16, &node, 2);
    return v;
}

void apply_exact(uint16_t op, uint32_t gsto, uint32_t targ, const std::vector<uint8_t>& payload) {
    uint32_t len = (uint32_t)(sizeof(MsgSync) + payload.size());
    uint8_t* buf = (uint8_t*)malloc(len);
    MsgSync* h = (MsgSync*)buf;
    memset(h, 0, sizeof *h);
    h->head.kind = MSG_DSYNC;
    h->head.src = (uint16_t)my_node_id;
    h->head.dst = (uint16_t)my_node_id;
    h->head.len = len;
    h->op = op;
    h->gsto_no = gsto;
    h->targ_sto = targ;
    h->ack_node = (uint16_t)my_node_id;
    if (!payload.empty()) memcpy(buf + sizeof(MsgSync), payload.data(), payload.size());
    apply_dsync_msg(h, len);
    free(buf);
}

TEST_F(LobInproc, MalformedReplicaPayloadsMarkTheCopyBroken) {
    uint64_t pos = make_lpos(G_LOB, 5, 2);
    auto data = [&](uint64_t at, uint16_t n, size_t sent) {
        std::vector<uint8_t> v = ident();
        put(v, (int32_t)0);
        put(v, at);
        put(v, n);
        v.insert(v.end(), sent, 'd');
        return v;
    };
    auto idx = [&](int32_t first, int32_t k, uint16_t bytes, size_t sent) {
        std::vector<uint8_t> v;
        put(v, pos);
        put(v, first);
        put(v, k);
        put(v, bytes);
        v.insert(v.end(), sent, 0);
        return v;
    };
    std::vector<uint8_t> map_short;
    put(map_short, (int32_t)5);
    put(map_short, (int32_t)1);
    std::vector<uint8_t> map_long = map_short;
    map_long.push_back(1);
    map_long.push_back(0);
    std::vector<uint8_t> meta_far;
    put(meta_far, make_lpos(G_LOB, lob_chunk_blocks(), 0));
    std::vector<uint8_t> ctl_119 = ident();
    put(ctl_119, (int16_t)0);
    put(ctl_119, (uint16_t)119);
    ctl_119.insert(ctl_119.end(), 119, 0);
    std::vector<uint8_t> cut_ident = ident();
    cut_ident.resize(30);
    int fan = lob_fanout();
    struct Case {
        const char* what;
        uint16_t op;
        std::vector<uint8_t> payload;
        int err;  // in the SYNC_ERR line
    } cases[] = {
        {"a map byte cut short", SYNC_OP_LOB_ALLOC_INFO, map_short, ERR_DATA_FORMAT},
        {"a map byte with bytes after it", SYNC_OP_LOB_ALLOC_INFO, map_long, ERR_DATA_FORMAT},
        {"a meta piece past the chunk", SYNC_OP_LOB_INIT_META, meta_far, ERR_INVALID_BLK},
        {"a LobCtl of 119 bytes", SYNC_OP_LOB_SAVE_CTL, ctl_119, ERR_DATA_FORMAT},
        {"a save cut inside the identity", SYNC_OP_LOB_SAVE_CTL, cut_ident, ERR_DATA_FORMAT},
        {"index entries whose byte count is not 8 each", SYNC_OP_LOB_SET_IDX, idx(0, 2, 15, 15), ERR_DATA_FORMAT},
        {"index entries that leave the piece", SYNC_OP_LOB_SET_IDX, idx(fan - 1, 2, 16, 16), ERR_DATA_FORMAT},
        {"index entries that run past the payload", SYNC_OP_LOB_SET_IDX, idx(0, 4, 32, 8), ERR_DATA_FORMAT},
        {"data that runs past the payload", SYNC_OP_LOB_WRITE_DATA, data(pos, 100, 40), ERR_DATA_FORMAT},
        {"data that runs past its piece", SYNC_OP_LOB_WRITE_DATA, data(pos | 2000, 100, 100), ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        std::vector<std::string> before;
        size_t at = trace_text().size();
        ASSERT_TRUE(on_server([&] {
            set_state_bits(p.copy, COPY_COPY);
            before = store_slots(p.copy);
            apply_exact(c.op, G_LOB, p.copy->store_no, c.payload);
        })) << c.what;
        EXPECT_EQ(store_state(p.copy), COPY_INVALID) << c.what;
        std::vector<std::string> after;
        ASSERT_TRUE(on_server([&] { after = store_slots(p.copy); }));
        EXPECT_EQ(first_difference(after, before), "") << c.what;
        std::string traced = trace_text().substr(at);
        char want[64];
        snprintf(want, sizeof want, "sync_fno:%d src_gno=%d stono=%d", c.op, (int)G_LOB, (int)p.copy->store_no);
        EXPECT_NE(traced.find(want), std::string::npos) << c.what << "\n" << traced;
        snprintf(want, sizeof want, "errno=%d", c.err);
        EXPECT_NE(traced.find(want), std::string::npos) << c.what << "\n" << traced;
    }
    // A change for a store of another global store is refused with 847.
    size_t at = trace_text().size();
    ASSERT_TRUE(on_server([&] {
        set_state_bits(p.copy, COPY_COPY);
        GStore other;
        ASSERT_TRUE(cache_get_gstore(G_LOB, other));
        other.gsto_no = other.head_or_tail_no = G_LOB + 1;
        cache_set_gstore(other);
        std::vector<uint8_t> v;
        put(v, pos);
        apply_exact(SYNC_OP_LOB_INIT_META, G_LOB + 1, p.copy->store_no, v);
        set_state_bits(p.copy, COPY_COPY);
    }));
    EXPECT_NE(trace_text().substr(at).find("errno=847"), std::string::npos);
}

}  // namespace
