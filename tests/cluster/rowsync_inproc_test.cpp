// Heap row and B-tree let replica ops on a server booted in the test
// program, through its own node: a store whose mirror copy is a second
// store on this node gets every change by the real senders, the local
// dispatcher, the lines and the receivers, as a copy on another node would.
// A transaction's row workload and a let workload with splits leave both
// stores holding the same slots, also when its rows travel as runs;
// malformed payloads, built exactly as long
// as they claim (so the sanitizers see any read past them), take the error
// path and mark the copy broken.
#define LM_CALL_UP
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "catalog/cscan.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/sync/dsync.h"
#include "runtime/err_names.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/btlet.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "tests/support/cluster/local_pair.h"
#include "tests/support/cluster/store_compare.h"
#include "tests/support/cluster/test_rows.h"
#include "tests/support/inproc_server.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum : uint32_t { G_HEAP = 61001, G_LET = 61002 };

std::string wide_key(int i, int size) {
    char head[16];
    snprintf(head, sizeof head, "%08d", i);
    std::string k(head);
    k.resize((size_t)size, 'k');
    return k;
}

std::string trace_text() {
    std::ifstream f(inproc_root() + "/LMLOG/TRACE.LOG", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Waits for every acknowledgement the transaction asked for (the commit
// would wait for them; it clears the counts); how many arrived.
int await_acks(TransCtl* ctl) {
    for (int i = 0; i < 3000 && __atomic_load_n(&ctl->done_sync, __ATOMIC_ACQUIRE) < ctl->want_sync; i++)
        usleep(10000);
    return __atomic_load_n(&ctl->done_sync, __ATOMIC_ACQUIRE);
}

// Once the lines applied what they hold: the copy holds the major's rows
// slot for slot, is still a copy and has the major's change number. The
// major's slot texts.
std::vector<std::string> expect_copy_like_major(const Pair& p) {
    EXPECT_TRUE(sync_barrier_for(30));
    std::vector<std::string> a, b;
    EXPECT_TRUE(on_server([&] {
        a = store_slots(p.major);
        b = store_slots(p.copy);
    }));
    EXPECT_EQ(first_difference(a, b), "");
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(store_state(p.copy), COPY_COPY);
    EXPECT_EQ(p.copy->lsn, p.major->lsn);
    return a;
}

class RowSyncInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_rowsync_", "", nullptr));
        ASSERT_GT(dsync_line_num(), 0);
        put_local_pair_gstore(G_HEAP);
        put_local_pair_gstore(G_LET);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool RowSyncInproc::up = false;

TEST_F(RowSyncInproc, ATransactionsRowChangesReachTheCopy) {
    Pair p{};
    int want = -1, done = -1;
    ASSERT_TRUE(on_server([&] {
        p = make_pair_of(G_HEAP);
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        std::vector<ROWID> ids;
        for (int i = 0; i < 30; i++) {
            auto r = heap_row(i, 100 + i, 120 + 9 * i, (char)('a' + i % 26));
            ROWID id{};
            ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
            ids.push_back(id);
        }
        auto lr = heap_row(-1, -1, 3 * g_blk_size, 'L');
        ROWID lid{};
        ASSERT_EQ(0, insert_heap_row(p.major, (Row*)lr.data(), 10, lid, 0));
        Record* rec = make_record(curr_mem(), 3);
        set_i4(&rec_cells(rec)[0], 4242);
        rec_cells(rec)[0].flags2 |= CELL_CHANGED;
        rec_cells(rec)[1].flags2 |= CELL_CHANGED;  // to NULL
        ASSERT_EQ(0, update_heap_row(p.major, pos_blk(ids[2].w[0]), pos_slot(ids[2].w[0]), rec, 1));
        std::string grown(2 * g_blk_size, 'G');
        Record* r2 = make_record(curr_mem(), 3);
        rec_cells(r2)[2].flags = VAR_NOT_NULL | VAR_OUT_LINE;
        rec_cells(r2)[2].value.ptr = (void*)grown.data();
        rec_cells(r2)[2].len = (uint32_t)grown.size();
        rec_cells(r2)[2].flags2 |= CELL_CHANGED;
        ASSERT_EQ(0, update_heap_row(p.major, pos_blk(ids[4].w[0]), pos_slot(ids[4].w[0]), r2, 1));
        ASSERT_EQ(0, delete_heap_row(p.major, pos_blk(ids[6].w[0]), pos_slot(ids[6].w[0]), 0));
        want = ctl->want_sync;
        done = await_acks(ctl);
        tx_model->commit_trans(ctl);
    }));
    // One acknowledgement per row change (the long row asks once).
    EXPECT_EQ(want, 30 + 1 + 1 + 1 + 1);
    EXPECT_EQ(done, want);
    EXPECT_GT(expect_copy_like_major(p).size(), 30u);
}

// Whole rows inserted under a run scope reach the copy as runs, one
// acknowledgement each: a long row (its head and pieces go singly) and a
// delete of a row still held in the open run each post the run first, so
// the copy meets every change in the major's order (a delete before its
// row's insert would fail there and break the copy).
TEST_F(RowSyncInproc, RowsOfARunReachTheCopyInTheMajorsOrder) {
    Pair p{};
    int want = -1, done = -1;
    ASSERT_TRUE(on_server([&] {
        p = make_pair_of(G_HEAP);
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        {
            SyncRunScope runs;
            std::vector<ROWID> ids;
            for (int i = 0; i < 60; i++) {
                auto r = i == 25 ? heap_row(-1, -1, 2 * g_blk_size, 'L') : heap_row(i, 7 * i, 40 + i, 'r');
                ROWID id{};
                ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
                ids.push_back(id);
                if (i == 40) ASSERT_EQ(0, delete_heap_row(p.major, pos_blk(ids[38].w[0]), pos_slot(ids[38].w[0]), 0));
            }
        }
        want = ctl->want_sync;
        done = await_acks(ctl);
        tx_model->commit_trans(ctl);
    }));
    // Runs of rows 0-24, 26-40 and 41-59, the long row once, the delete.
    EXPECT_EQ(want, 5);
    EXPECT_EQ(done, want);
    EXPECT_GE(expect_copy_like_major(p).size(), 60u);
}

// A run closed at its scope's end, outside the store's change mutex, and
// held back from its send (test hook) while another transaction inserts the
// store's next row one by one: that row's change waits for the run, so the
// copy places the two rows in the major's slots. (Emptied from its slot
// before its send, the run was overtaken and the copy swapped the rows.)
TEST_F(RowSyncInproc, ARunClosedAtItsScopesEndIsNotOvertakenByTheStoresNextRow) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    Pair p{};
    ASSERT_TRUE(on_server([&] { p = make_pair_of(G_HEAP); }));
    const std::string hook = inproc_root() + "/run_post_pause";
    auto word = [&] {
        std::ifstream f(hook);
        std::string w;
        f >> w;
        return w;
    };
    std::ofstream(hook) << "pause";
    setenv("LM_TEST_RUN_POST_PAUSE", hook.c_str(), 1);
    auto insert = [&](int i, bool in_run) {
        return on_server([&, i, in_run] {
            tx_model->begin_trans(false);
            TransCtl* ctl = curr_trans();
            auto r = heap_row(i, i, 60, in_run ? 'a' : 'b');
            ROWID id{};
            if (in_run) {
                SyncRunScope runs;
                ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
            } else {
                ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
            }
            await_acks(ctl);
            tx_model->commit_trans(ctl);
        });
    };
    bool a_ok = false, b_ok = false;
    std::thread a([&] { a_ok = insert(1, true); });
    for (int k = 0; k < 1000 && word() != "paused"; k++) usleep(10000);
    EXPECT_EQ(word(), "paused");
    std::thread b([&] { b_ok = insert(2, false); });
    usleep(300000);  // the second row's change reaches its post
    std::ofstream(hook) << "go";
    a.join();
    b.join();
    unsetenv("LM_TEST_RUN_POST_PAUSE");
    EXPECT_TRUE(a_ok);
    EXPECT_TRUE(b_ok);
    EXPECT_EQ(expect_copy_like_major(p).size(), 2u);
}

TEST_F(RowSyncInproc, ALetWorkloadWithSplitsLeavesTheSamePages) {
    Pair p{};
    ASSERT_TRUE(on_server([&] {
        p = make_pair_of(G_LET);
        mc_free(get_btlet_info((uint16_t)my_node_id, p.major->store_no, 1));
        uint16_t kt[1] = {TYPE_CHAR};
        for (int i = 0; i < 300; i++) {
            auto r = let_row(5000 + i, wide_key((i * 37) % 211, 300 + (i % 5) * 200));
            int rc = btlet_insert(p.major, (BtLRow*)r.data(), kt, 1);
            if (rc == BT_FULL) break;
            ASSERT_EQ(0, rc);
        }
        for (int i = 0; i < 300; i += 4) {
            auto r = let_row(5000 + i, wide_key((i * 37) % 211, 300 + (i % 5) * 200));
            btlet_delete(p.major, (BtLRow*)r.data(), kt, 1, true);
        }
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    ASSERT_GT(p.major->hot_blk_no, 10);
    EXPECT_EQ(p.copy->hot_blk_no, p.major->hot_blk_no);
    std::vector<std::vector<char>> a, b;
    ASSERT_TRUE(on_server([&] {
        for (int16_t pg = 0; pg <= p.major->hot_blk_no; pg++)
            for (Store* s : {p.major, p.copy}) {
                Buffer* buf = lock_store_blk(s, pg, LOCK_S);
                std::vector<char> v(buf->frame, buf->frame + g_blk_size);
                unlock_buff(buf, 1, false);
                v[8] = v[9] = 0;
                v[10] = (char)(v[10] & 0x7F);
                (s == p.major ? a : b).push_back(v);
            }
    }));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) EXPECT_TRUE(a[i] == b[i]) << "page " << i;
}

// A duplicate built over pipe operation 4 (to this node) holds the major's
// rows and, being in the store's duplicate mask, then gets its
// transactional changes through its global store (target store 0).
TEST_F(RowSyncInproc, ADuplicateIsBuiltAndFollowsTheMajor) {
    Pair p{};
    int built = -1;
    ASSERT_TRUE(on_server([&] {
        p = make_pair_of(G_HEAP);
        tx_model->begin_trans(false);
        for (int i = 0; i < 12; i++) {
            auto r = heap_row(i, i, 60 + i, 'd');
            ROWID id{};
            ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
        }
        tx_model->commit_trans(curr_trans());
        built = build_store_dup(p.major->store_no, (uint16_t)my_node_id);
    }));
    ASSERT_EQ(built, 1);
    EXPECT_TRUE(p.major->dup_mask & (1ull << (my_node_id - 1)));
    GStore g;
    ASSERT_TRUE(cache_get_gstore(G_HEAP, g));
    ASSERT_NE(g.dup_store_no, 0u);
    Store* dup = get_store(g.dup_store_no);
    ASSERT_NE(dup, nullptr);
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        auto r = heap_row(99, 99, 80, 'n');
        ROWID id{};
        ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
        tx_model->commit_trans(curr_trans());
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    std::vector<std::string> a, d;
    ASSERT_TRUE(on_server([&] {
        a = store_slots(p.major);
        d = store_slots(dup);
    }));
    EXPECT_EQ(a.size(), 13u);
    EXPECT_EQ(first_difference(a, d), "");
    EXPECT_EQ(a.size(), d.size());
}

// ---- malformed payloads ----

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
    return v;  // transaction id 0: no transaction to bind, the thread's own
}

// Applies a message held in exactly the bytes it claims (asking for an
// acknowledgement to the transaction named by token, when not 0).
void apply_exact(uint16_t op, uint32_t gsto, uint32_t targ, const std::vector<uint8_t>& payload,
                 uint64_t token = 0) {
    uint32_t len = (uint32_t)(sizeof(MsgSync) + payload.size());
    uint8_t* buf = (uint8_t*)malloc(len);
    MsgSync* h = (MsgSync*)buf;
    memset(h, 0, sizeof *h);
    h->head.kind = MSG_DSYNC;
    h->head.src = (uint16_t)my_node_id;
    h->head.dst = (uint16_t)my_node_id;
    h->head.len = len;
    h->op = token ? (uint16_t)(op | SYNC_ACK_BIT) : op;
    h->token = token;
    h->gsto_no = gsto;
    h->targ_sto = targ;
    h->ack_node = (uint16_t)my_node_id;
    if (!payload.empty()) memcpy(buf + sizeof(MsgSync), payload.data(), payload.size());
    apply_dsync_msg(h, len);
    free(buf);
}

TEST_F(RowSyncInproc, MalformedPayloadsMarkTheCopyBroken) {
    Pair p{}, l{};
    int16_t blk = 0, slot = 0;
    ASSERT_TRUE(on_server([&] {
        p = make_pair_of(G_HEAP);
        l = make_pair_of(G_LET);
        mc_free(get_btlet_info((uint16_t)my_node_id, l.major->store_no, 1));
        tx_model->begin_trans(false);
        auto r = heap_row(7, 8, 40, 'm');
        ROWID id{};
        ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
        blk = pos_blk(id.w[0]);
        slot = pos_slot(id.w[0]);
        tx_model->commit_trans(curr_trans());
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    auto head = [&](std::vector<uint8_t> v, std::initializer_list<int16_t> f) {
        for (int16_t x : f) put(v, x);
        return v;
    };
    // Op 8 with one changed column: index, null mark, length, value bytes.
    auto upd = [&](uint16_t cols, uint16_t idx, uint16_t vlen, size_t sent) {
        std::vector<uint8_t> v = head(ident(), {blk, slot, 1});
        put(v, cols);
        put(v, (uint16_t)1);
        put(v, idx);
        put(v, (uint8_t)0);
        put(v, vlen);
        for (size_t i = 0; i < sent; i++) v.push_back((uint8_t)i);
        return v;
    };
    auto ins = [&](uint16_t n, size_t sent) {
        std::vector<uint8_t> v = head(ident(), {blk, 0, 0});
        put(v, n);
        for (size_t i = 0; i < sent; i++) v.push_back(0);
        return v;
    };
    std::vector<uint8_t> cut_ident = ident();
    cut_ident.resize(20);
    std::vector<uint8_t> rep = head(ident(), {blk, slot, 0});
    put(rep, (uint16_t)7);
    for (int i = 0; i < 7; i++) rep.push_back(0);
    std::vector<uint8_t> rep_big = head(ident(), {blk, slot, 0});
    {
        auto r = heap_row(1, 1, 400, 'x');  // claims 400-odd bytes, 60 arrive
        put(rep_big, (uint16_t)(60 + 8));
        rep_big.insert(rep_big.end(), r.begin(), r.begin() + 60);
        for (int i = 0; i < 8; i++) rep_big.push_back(0);
    }
    std::vector<uint8_t> del_far = head(ident(), {(int16_t)(g_chunk_size / g_blk_size), slot, 0});
    // Runs (op 57): count, then block, slot, flags and the row for each. The
    // first rows are whole and would fit the copy's block: none of them may
    // be applied when a later one is cut or the count does not hold.
    auto run = [&](uint16_t n, int whole, size_t cut, size_t tail) {
        std::vector<uint8_t> v = ident();
        put(v, n);
        for (int i = 0; i < whole; i++) {
            auto r = heap_row(100 + i, i, 40, 'w');
            put(v, blk);
            put(v, (int16_t)(slot + 1 + i));
            put(v, (int16_t)0);
            put(v, (uint16_t)r.size());
            v.insert(v.end(), r.begin(), r.end());
        }
        if (cut) {
            auto r = heap_row(9, 9, 200, 'c');
            put(v, blk);
            put(v, (int16_t)(slot + 1 + whole));
            put(v, (int16_t)0);
            put(v, (uint16_t)r.size());
            v.insert(v.end(), r.begin(), r.begin() + (long)cut);
        }
        for (size_t i = 0; i < tail; i++) v.push_back(0);
        return v;
    };
    std::vector<uint8_t> let21 = head({}, {1, 1});
    put(let21, (uint16_t)60);
    for (int i = 0; i < 20; i++) let21.push_back(1);
    std::vector<uint8_t> let22;
    put(let22, (int32_t)81);
    put(let22, (uint16_t)324);
    for (int i = 0; i < 40; i++) let22.push_back(0);
    std::vector<uint8_t> let24 = head({}, {2});
    put(let24, (uint16_t)(g_blk_size - 10));
    for (int i = 0; i < g_blk_size - 10; i++) let24.push_back(0);
    put(let24, (uint16_t)40);
    for (int i = 0; i < 40; i++) let24.push_back(0);

    struct Case {
        const char* what;
        uint16_t op;
        bool let;
        std::vector<uint8_t> payload;
        int err;  // in the SYNC_ERR line; 0 for a block error, which writes none
    } cases[] = {
        {"insert cut inside the identity", SYNC_OP_HEAP_INSERT, false, cut_ident, ERR_DATA_FORMAT},
        {"insert whose row runs past the payload", SYNC_OP_HEAP_INSERT, false, ins(200, 50), ERR_DATA_FORMAT},
        {"update of a column past the count", SYNC_OP_HEAP_UPDATE, false, upd(3, 3, 4, 4), ERR_DATA_FORMAT},
        {"update whose value runs past the payload", SYNC_OP_HEAP_UPDATE, false, upd(3, 0, 40, 10),
         ERR_DATA_FORMAT},
        {"update of more columns than a row holds", SYNC_OP_HEAP_UPDATE, false, upd(5000, 0, 4, 4), ERR_DATA_FORMAT},
        {"update longer than the stored column", SYNC_OP_HEAP_UPDATE, false, upd(3, 0, 8, 8), ERR_ROW_SIZE},
        {"replace shorter than its 8 bytes of room", SYNC_OP_HEAP_REPLACE, false, rep, ERR_DATA_FORMAT},
        {"replace whose image claims more than arrived", SYNC_OP_HEAP_REPLACE, false, rep_big, ERR_REC_LEN},
        {"delete past the store's chunk", SYNC_OP_HEAP_DELETE, false, del_far, ERR_INVALID_BLK},
        {"run whose last row runs past the payload", SYNC_OP_HEAP_INSERT_RUN, false, run(3, 2, 60, 0),
         ERR_DATA_FORMAT},
        {"run of more rows than it carries", SYNC_OP_HEAP_INSERT_RUN, false, run(3, 2, 0, 0), ERR_DATA_FORMAT},
        {"run with bytes after its rows", SYNC_OP_HEAP_INSERT_RUN, false, run(2, 2, 0, 3), ERR_DATA_FORMAT},
        {"run of no rows", SYNC_OP_HEAP_INSERT_RUN, false, run(0, 0, 0, 8), ERR_DATA_FORMAT},
        {"let insert whose row runs past the payload", SYNC_OP_BTLET_INSERT, true, let21, 0},
        {"let split insert with a path of 81 entries", SYNC_OP_BTLET_SPLIT_INSERT, true, let22, 0},
        {"let page image longer than a block", SYNC_OP_BTLET_SPLIT2, true, let24, 0},
    };
    for (const Case& c : cases) {
        Pair& t = c.let ? l : p;
        uint32_t g = c.let ? G_LET : G_HEAP;
        std::vector<std::string> before;
        size_t at = trace_text().size();
        ASSERT_TRUE(on_server([&] {
            set_state_bits(t.copy, COPY_COPY);
            before = store_slots(t.copy);
            apply_exact(c.op, g, t.copy->store_no, c.payload);
        })) << c.what;
        EXPECT_EQ(store_state(t.copy), COPY_INVALID) << c.what;
        std::vector<std::string> after;
        ASSERT_TRUE(on_server([&] { after = store_slots(t.copy); }));
        EXPECT_EQ(after, before) << c.what;
        std::string traced = trace_text().substr(at);
        if (c.err) {
            char want[64];
            snprintf(want, sizeof want, "sync_fno:%d src_gno=%d stono=%d", c.op, (int)g, (int)t.copy->store_no);
            EXPECT_NE(traced.find(want), std::string::npos) << c.what << "\n" << traced;
            snprintf(want, sizeof want, "errno=%d", c.err);
            EXPECT_NE(traced.find(want), std::string::npos) << c.what << "\n" << traced;
        }
    }
    // A change for a store of another global store is refused with 847.
    size_t at = trace_text().size();
    ASSERT_TRUE(on_server([&] {
        set_state_bits(p.copy, COPY_COPY);
        apply_exact(SYNC_OP_HEAP_DELETE, G_LET, p.copy->store_no, head(ident(), {blk, slot, 0}));
    }));
    EXPECT_NE(trace_text().substr(at).find("errno=847"), std::string::npos);
}

// ---- a copy out of step with its major ----

// A row the major placed at another slot than the one the copy's block
// gives it next (the copy holds a row more than the major, or one less)
// is not placed: the copy is marked broken, and the change is still
// answered. A run is checked whole first: one whose first row is in step
// and whose second is not places neither.
TEST_F(RowSyncInproc, ARowAtAnotherSlotThanTheCopysNextMarksTheCopyBroken) {
    Pair p{};
    int16_t blk = 0;
    ASSERT_TRUE(on_server([&] {
        p = make_pair_of(G_HEAP);
        tx_model->begin_trans(false);
        for (int i = 0; i < 2; i++) {
            auto r = heap_row(i, i, 40, 'q');
            ROWID id{};
            ASSERT_EQ(0, insert_heap_row(p.major, (Row*)r.data(), 10, id, 0));
            blk = pos_blk(id.w[0]);
        }
        tx_model->commit_trans(curr_trans());
    }));
    std::vector<std::string> slots = expect_copy_like_major(p);
    ASSERT_EQ(slots.size(), 2u);  // the copy's next slot of blk is 2
    // Block, slot, flags and the row: an op 6's fields after the identity,
    // and each row's in a run.
    auto row_of = [](std::vector<uint8_t>& v, int16_t b, int16_t slot) {
        auto r = heap_row(50 + slot, slot, 40, 'z');
        put(v, b);
        put(v, slot);
        put(v, (int16_t)0);
        put(v, (uint16_t)r.size());
        v.insert(v.end(), r.begin(), r.end());
    };
    auto one = [&](int16_t slot) {
        std::vector<uint8_t> v = ident();
        row_of(v, blk, slot);
        return v;
    };
    auto run = [&](std::initializer_list<int16_t> at) {
        std::vector<uint8_t> v = ident();
        put(v, (uint16_t)at.size());
        for (int16_t slot : at) row_of(v, blk, slot);
        return v;
    };
    struct Case {
        const char* what;
        uint16_t op;
        std::vector<uint8_t> payload;
        int named, next;  // the slots the SYNC_SLOT line names
    } cases[] = {
        {"insert to a copy a row ahead of its major", SYNC_OP_HEAP_INSERT, one(1), 1, 2},
        {"insert to a copy a row behind its major", SYNC_OP_HEAP_INSERT, one(3), 3, 2},
        {"run to a copy a row ahead of its major", SYNC_OP_HEAP_INSERT_RUN, run({1, 2}), 1, 2},
        {"run whose second row skips a slot", SYNC_OP_HEAP_INSERT_RUN, run({2, 4}), 4, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> before;
        uint64_t lsn = 0;
        int done = -1;
        size_t at = trace_text().size();
        ASSERT_TRUE(on_server([&] {
            set_state_bits(p.copy, COPY_COPY);
            before = store_slots(p.copy);
            lsn = p.copy->lsn;
            tx_model->begin_trans(false);
            TransCtl* ctl = curr_trans();
            apply_exact(c.op, G_HEAP, p.copy->store_no, c.payload, ctl->l_tid);
            done = __atomic_load_n(&ctl->done_sync, __ATOMIC_ACQUIRE);
            tx_model->commit_trans(ctl);
        })) << c.what;
        EXPECT_EQ(store_state(p.copy), COPY_INVALID) << c.what;
        EXPECT_EQ(done, 1) << c.what;  // answered once
        std::vector<std::string> after;
        ASSERT_TRUE(on_server([&] { after = store_slots(p.copy); }));
        EXPECT_EQ(after, before) << c.what;
        EXPECT_EQ(p.copy->lsn, lsn) << c.what;
        std::string traced = trace_text().substr(at);
        char want[160];
        snprintf(want, sizeof want,
                 "copy %d of gstore %d not in step with its major: block %d takes its next row at slot %d, the "
                 "major's is at %d",
                 (int)p.copy->store_no, (int)G_HEAP, (int)blk, c.next, c.named);
        EXPECT_NE(traced.find(want), std::string::npos) << c.what << "\n" << traced;
        snprintf(want, sizeof want, "sync_fno:%d src_gno=%d stono=%d", c.op, (int)G_HEAP, (int)p.copy->store_no);
        EXPECT_NE(traced.find(want), std::string::npos) << c.what << "\n" << traced;
        EXPECT_NE(traced.find("errno=71"), std::string::npos) << c.what;
    }
}

}  // namespace
