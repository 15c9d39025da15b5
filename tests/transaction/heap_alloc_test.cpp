// Row insertion into one heap store from several transactions at once, with
// the real lock table: inserters share the store's allocation lock (IX) and
// serialise on its latch, so no row is lost or overwritten; a holder of the
// allocation lock in X (a copy of the store, administration) still keeps
// every inserter out until it lets go, and waits for the appends it met.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "catalog/cscan.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/transaction/tx_support.h"
#include "tests/transaction/undo_support.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

constexpr uint64_t kAllocKind = 0x7000000000000000ull;
constexpr uint64_t kStoreKind = 0x6000000000000000ull;

// A one-column record of len text bytes drawn from seed, and its row.
Record* text_rec(int len, int seed) {
    Record* rec = make_record(curr_mem(), 1);
    char* d = (char*)mc_alloc(curr_mem(), (uint32_t)len + 1);
    for (int i = 0; i < len; i++) d[i] = (char)('a' + (seed * 7 + i) % 26);
    LMVar* c = rec_cells(rec);
    c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    c->len = (uint32_t)len;
    c->value.ptr = d;
    c->flags2 = CELL_CHANGED;
    return rec;
}
Row* text_row(int len, int seed) { return make_heap_row(curr_mem(), text_rec(len, seed), false); }

// The body of the row at pos (its pieces joined) equals that of
// text_row(len, seed).
bool row_is(Store* s, uint64_t pos, int len, int seed) {
    Row* want = text_row(len, seed);
    LMVar v{};
    CellBufFree f{v};
    copy_ai_row(s, (short)pos_blk(pos), (short)pos_slot(pos), &v);
    Row* got = (Row*)var_data(&v);
    int n = row_len(want);
    if ((int)v.len < n || row_len(got) != n) return false;
    // The first body byte carries the store's deleted, overflow and
    // compressed bits, not the row's.
    const uint8_t *g = (const uint8_t*)got + ROW_PREFIX, *w = (const uint8_t*)want + ROW_PREFIX;
    return (g[0] & ~0x0D) == (w[0] & ~0x0D) && memcmp(g + 1, w + 1, (size_t)(n - ROW_PREFIX - 1)) == 0;
}

struct HeapAlloc : ::testing::Test {
    Store* s = nullptr;
    void SetUp() override {
        ud::create(4, 16);
        s = create_store(91, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, data_spaces[0]->id);
        ASSERT_TRUE(s);
    }
    void TearDown() override {
        Thd* t = curr_thd();
        if (t->curr_trans && t->curr_trans->active) tm_clean_trans(t->curr_trans);
        ud::close();
    }
    // Inserts n rows of len bytes (seeds first, first + 1, ...) in one
    // transaction of the calling thread; their positions in order.
    std::vector<uint64_t> insert_rows(int n, int len, int first) {
        tx_model->begin_trans(false);
        std::vector<uint64_t> pos;
        for (int i = 0; i < n; i++) {
            ROWID out{};
            EXPECT_EQ(insert_heap_row(s, text_row(len, first + i), 0, out, 0), 0);
            pos.push_back((uint64_t)s->store_no << 32 | (out.w[0] & 0xFFFFFFFFu));
        }
        tx_model->commit_trans(curr_trans());
        return pos;
    }
};

// Four transactions filling one store at once (dozens of fresh blocks of its
// one chunk, long rows cut into pieces among them): every row lands in its
// own slot and reads back whole.
TEST_F(HeapAlloc, ConcurrentInsertersLoseNoRow) {
    constexpr int W = 4;
    const int lens[W] = {100, 400, 1500, 8500}, rows[W] = {200, 200, 100, 20};
    std::vector<uint64_t> got[W];
    std::vector<tx::Worker> ws(W);
    std::atomic<int> done{0};
    for (int w = 0; w < W; w++)
        ws[w].start([&, w] {
            got[w] = insert_rows(rows[w], lens[w], w * 1000);
            done++;
        });
    if (!tx::wait_for([&] { return done == W; })) {
        ADD_FAILURE() << "inserters of one store wait for each other";
        abort();  // the workers can never be joined
    }
    for (auto& w : ws) ASSERT_EQ(w.join(), 0);
    std::set<uint64_t> all;
    size_t total = 0;
    for (int w = 0; w < W; w++) {
        ASSERT_EQ(got[w].size(), (size_t)rows[w]);
        total += (size_t)rows[w];
        for (int i = 0; i < rows[w]; i++) {
            all.insert(got[w][i]);
            ASSERT_TRUE(row_is(s, got[w][i], lens[w], w * 1000 + i)) << w << " " << i;
        }
    }
    EXPECT_EQ(all.size(), total);
}

// The records from pos to the put position, read back from the redo files:
// type, position, check, and the fields of a record 77.
struct Rec {
    uint16_t type;
    uint64_t at;
    uint32_t check;
    XRowNum rn;
};
std::vector<Rec> records_from(uint64_t pos) {
    flush_redo_log(0);
    std::vector<Rec> out;
    while (pos < xlog_put_pos) {
        Rec r{};
        r.at = pos;
        char* b = (char*)read_x(1, pos);
        if (!b) break;
        memcpy(&r.type, b, 2);
        memcpy(&r.check, b + 4, 4);
        if (r.type == XTYPE_ROW_NUM) memcpy(&r.rn, b, sizeof r.rn);
        mc_free(b);
        out.push_back(r);
    }
    return out;
}

// A commit registers its row count (77) before its commit record (the undo
// head's reset right after that), each record with the check of its own
// position; one refused after its prologue (a kill claimed the transaction
// first) leaves the count as it was, its rows counted as deleted by the
// rollback that ends it. Committers of one store at once register their
// counts in the order of the counts (each record holds the absolute
// count), so the stream's last one is the store's count.
TEST_F(HeapAlloc, ACommitsRowCountPrecedesItsCommitInTheOrderOfTheCounts) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "default");
        int32_t rows = s->row_num, deleted = s->del_num;
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        for (int i = 0; i < 3; i++) {
            ROWID out{};
            ASSERT_EQ(insert_heap_row(s, text_row(50, i), 0, out, 0), 0);
        }
        ctl->kill_claimed = 1;
        EXPECT_EQ(ERR_ABORT, tx::err_of([&] { tx_model->commit_trans(ctl); }));
        ctl->kill_claimed = 0;  // the killer's unclaim, then its abort
        tx_model->abort_trans(ctl);
        EXPECT_EQ(rows, s->row_num);
        EXPECT_EQ(deleted + 3, s->del_num);

        tx_model->begin_trans(false);
        for (int i = 0; i < 3; i++) {
            ROWID out{};
            ASSERT_EQ(insert_heap_row(s, text_row(50, i), 0, out, 0), 0);
        }
        uint64_t pos = xlog_put_pos;
        curr_thd()->dbc = strict ? (DBC*)1 : nullptr;  // a session, whose setting the parameter gives
        strictly_commit = strict;
        tx_model->commit_trans(curr_trans());
        strictly_commit = false;
        curr_thd()->dbc = nullptr;
        EXPECT_EQ(rows + 3, s->row_num);
        std::vector<Rec> v = records_from(pos);
        size_t i = 0;
        while (i < v.size() && v[i].type != XTYPE_ROW_NUM) i++;
        ASSERT_LT(i + 2, v.size());
        EXPECT_EQ((uint32_t)s->store_no, v[i].rn.store_id);
        EXPECT_EQ(s->row_num, v[i].rn.rows);
        EXPECT_EQ(3, v[i].rn.change);
        EXPECT_EQ(XTYPE_COMMIT, v[i + 1].type);
        EXPECT_EQ(89, v[i + 2].type);
        for (size_t k = i; k < i + 3; k++) EXPECT_EQ(xpos_check(v[k].at), v[k].check) << k;
    }

    constexpr int W = 4, N = 40;
    uint64_t pos = xlog_put_pos;
    int32_t rows = s->row_num;
    std::vector<tx::Worker> ws(W);
    std::atomic<int> done{0};
    for (int w = 0; w < W; w++)
        ws[w].start([&, w] {
            for (int n = 0; n < N; n++) insert_rows(1, 40, w * 100 + n);
            done++;
        });
    if (!tx::wait_for([&] { return done == W; })) {
        ADD_FAILURE() << "committers of one store wait for each other";
        abort();  // the workers can never be joined
    }
    for (auto& w : ws) ASSERT_EQ(w.join(), 0);
    EXPECT_EQ(rows + W * N, s->row_num);
    int32_t last = rows, seen = 0;
    for (const Rec& r : records_from(pos)) {
        if (r.type != XTYPE_ROW_NUM || r.rn.store_id != (uint32_t)s->store_no) continue;
        EXPECT_EQ(last + 1, r.rn.rows) << seen;
        last = r.rn.rows;
        seen++;
    }
    EXPECT_EQ(W * N, seen);
    EXPECT_EQ(s->row_num, last);
}

// An inserter passes beside another transaction holding the allocation lock
// in IX, and waits in the lock table while one holds it in X.
TEST_F(HeapAlloc, AnExclusiveHolderKeepsInsertersOut) {
    const uint64_t id = kAllocKind | s->store_no;
    for (int32_t mode : {LOCK_IX, LOCK_X}) {
        tx_model->begin_trans(false);
        ASSERT_NE(lock(id, mode, -1), LOCK_REFUSED);
        int16_t hot = s->hot_blk_no;
        std::atomic<bool> inserted{false};
        tx::Worker w;
        w.start([&] {
            insert_rows(1, 100, 7);
            inserted = true;
        });
        if (mode == LOCK_IX) {
            EXPECT_TRUE(tx::wait_for([&] { return inserted.load(); }));
        } else {
            EXPECT_TRUE(tx::wait_for([] { return __atomic_load_n(&lock_wait_n, __ATOMIC_SEQ_CST) == 1; }));
            EXPECT_FALSE(inserted.load());
            EXPECT_EQ(s->hot_blk_no, hot);
        }
        unlock(id, mode);
        tx_model->commit_trans(curr_trans());
        EXPECT_TRUE(tx::wait_for([&] { return inserted.load(); }));
        EXPECT_EQ(w.join(), 0);
    }
}

// Inserters hold the allocation lock in IX beside the lock table while no
// strong request is about, and index inserters their let's store lock the
// same way. A strong request counts itself first (no such hold starts after
// it) and is granted only when the holds it met are given back; its
// release, a refusal and a degrade let them start again.
TEST_F(HeapAlloc, StrongRequestsWaitForAppendsBesideTheTable) {
    for (uint64_t kind : {kAllocKind, kStoreKind}) {
        SCOPED_TRACE(kind == kAllocKind ? "allocation lock" : "store lock");
        const uint64_t id = kind | s->store_no;
        auto fast_free = [&] {
            bool f = lock_ix_fast(id);
            if (f) unlock_ix_fast(id);
            return f;
        };
        ASSERT_TRUE(lock_ix_fast(id));  // an append in progress
        std::atomic<bool> granted{false}, release{false};
        tx::Worker x;
        x.start([&] {
            tx_model->begin_trans(false);
            EXPECT_NE(lock(id, LOCK_X, -1), LOCK_REFUSED);
            granted = true;
            tx::wait_for([&] { return release.load(); });
            unlock(id, LOCK_X);
            tx_model->commit_trans(curr_trans());
        });
        ASSERT_TRUE(tx::wait_for([&] { return !fast_free(); }));  // the X request is counted
        EXPECT_FALSE(granted.load());
        unlock_ix_fast(id);
        ASSERT_TRUE(tx::wait_for([&] { return granted.load(); }));
        EXPECT_FALSE(fast_free());
        release = true;
        EXPECT_EQ(x.join(), 0);
        EXPECT_TRUE(fast_free());

        // Refused beside another transaction's IX in the table; degraded to IX.
        std::atomic<bool> held{false};
        release = false;
        tx::Worker ix;
        ix.start([&] {
            tx_model->begin_trans(false);
            EXPECT_NE(lock(id, LOCK_IX, -1), LOCK_REFUSED);
            held = true;
            tx::wait_for([&] { return release.load(); });
            tx_model->commit_trans(curr_trans());
        });
        ASSERT_TRUE(tx::wait_for([&] { return held.load(); }));
        tx_model->begin_trans(false);
        EXPECT_EQ(lock(id, LOCK_X, 0), LOCK_REFUSED);
        EXPECT_TRUE(fast_free());
        release = true;
        EXPECT_EQ(ix.join(), 0);
        EXPECT_NE(lock(id, LOCK_X, -1), LOCK_REFUSED);
        EXPECT_FALSE(fast_free());
        degrade_lock(id, LOCK_IX);
        EXPECT_TRUE(fast_free());
        tx_model->commit_trans(curr_trans());
        EXPECT_TRUE(fast_free());
    }
}

// Four transactions updating their own rows of one store in place at once
// (undo and redo registered beside each other's): the two that commit keep
// their values, the two that roll back find every row as it was.
TEST_F(HeapAlloc, ConcurrentUpdatersKeepTheirUndo) {
    constexpr int W = 4, N = 50, L = 100;
    std::vector<uint64_t> pos = insert_rows(W * N, L, 0);
    std::vector<tx::Worker> ws(W);
    std::atomic<int> done{0};
    for (int w = 0; w < W; w++)
        ws[w].start([&, w] {
            tx_model->begin_trans(false);
            for (int i = w * N; i < (w + 1) * N; i++)
                EXPECT_EQ(update_heap_row(s, (short)pos_blk(pos[i]), (short)pos_slot(pos[i]), text_rec(L, 5000 + i), 1), 0);
            if (w < 2) tx_model->commit_trans(curr_trans());
            else tx_model->rollback_trans(curr_trans());
            done++;
        });
    if (!tx::wait_for([&] { return done == W; })) {
        ADD_FAILURE() << "updaters of one store wait for each other";
        abort();  // the workers can never be joined
    }
    for (auto& w : ws) ASSERT_EQ(w.join(), 0);
    for (int i = 0; i < W * N; i++) EXPECT_TRUE(row_is(s, pos[i], L, i < 2 * N ? 5000 + i : i)) << i;
}

}  // namespace
