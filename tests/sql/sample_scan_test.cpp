// The sampling scan of table analysis over the storage test database: the
// skip pattern in row mode (interval 1, interval 3 across a block boundary),
// which deleted rows stay candidates, the row count that decides the mode,
// the whole-block skips of block mode, an interval above the row count, an
// empty store, and a store of another node.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/sample_scan.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/sql/scan_env.h"
#include "tests/storage/st_support.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/registry.h"

namespace {

struct SampleScanTest : testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    uint32_t head = 0;
    uint64_t saved_min = 0;
    std::vector<char*> works;
    // Per inserted value (1, 2, ..): its block and slot.
    std::vector<int16_t> blk_of{0}, slot_of{0};

    void SetUp() override {
        scan_env::open();
        head = create_gstore(0x100000078ull, 1, STYPE_ROWS, 0, 0);
        saved_min = min_act_trans_id;
        // Deletions by transactions below 100 are seen by everyone.
        min_act_trans_id = 100;
    }
    void TearDown() override {
        min_act_trans_id = saved_min;
        for (char* w : works) free(w);
        scan_env::close();
    }
    Store* store() { return scan_env::local(head); }
    // Inserts the next value as a committed row.
    int insert() {
        scan_env::as(10);
        int a = (int)blk_of.size();
        char buf[sizeof(Record) + sizeof(LMVar)] = {};
        Record* r = (Record*)buf;
        r->col_num = 1;
        set_i4(&rec_cells(r)[0], a);
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID out{};
        EXPECT_EQ(insert_heap_row(store(), row, 0, out, 0), 0);
        blk_of.push_back(pos_blk(out.w[0]));
        slot_of.push_back(pos_slot(out.w[0]));
        return a;
    }
    void del(int value, uint64_t tid) {
        scan_env::as(tid);
        ASSERT_EQ(delete_heap_row(store(), blk_of[value], slot_of[value], 0), 0);
    }
    // Values until the store reaches block `blocks` (that block holds one).
    void fill_blocks(int blocks) {
        while (store()->hot_blk_no < blocks) insert();
    }
    // The first value of a block.
    int first_of(int16_t blk) {
        for (size_t v = 1; v < blk_of.size(); v++)
            if (blk_of[v] == blk) return (int)v;
        return -1;
    }
    // The next begin starts the pattern at cursor c (the pattern has 2k entries).
    static void start_at(int c, int k) {
        for (unsigned s = 1;; s++) {
            srand(s);
            if (rand() % (2 * k) == c) {
                srand(s);
                return;
            }
        }
    }
    UASrcScan* scan(int k, int mode) {
        Eval** t = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*));
        t[0] = make_field_val_col(curr_mem(), 0, TYPE_I4);
        return new (mc_alloc0(curr_mem(), sizeof(UASrcScan))) UASrcScan(t, 1, k, mode);
    }
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    // The values of one pass from cursor c; the mode in force into *mode.
    std::vector<int> run(UASrcScan* s, int k, int c, int* mode = nullptr) {
        char* w = work_area();
        std::vector<int> out;
        s->init(w);
        s->set_store(w, (uint16_t)my_node_id, store()->store_no);
        start_at(c, k);
        if (s->begin(w)) {
            if (mode) *mode = s->mode_in_force(w);
            while (s->next(w)) {
                // Pausing between rows must not change what follows.
                s->pause(w);
                out.push_back(s->wk(w)->cells[0].value.i4);
            }
        }
        EXPECT_FALSE(s->next(w));
        s->stop(w);
        s->clean(w);
        return out;
    }
};

TEST_F(SampleScanTest, RowModeIntervalsAndDeletedRows) {
    fill_blocks(1);
    for (int i = 0; i < 30; i++) insert();
    int n = (int)blk_of.size() - 1;
    del(2, 10);   // seen by everyone: no candidate
    del(4, 200);  // someone may still see the row: a candidate
    std::vector<int> cand;
    for (int v = 1; v <= n; v++)
        if (v != 2) cand.push_back(v);
    EXPECT_EQ(run(scan(1, 1), 1, 0), cand) << "interval 1: every candidate";
    EXPECT_EQ(run(scan(1, 1), 1, 1), cand);
    // Interval 3 from cursor 0: candidates 1, 3, 6, 9, 13, 18, 19, ..
    // (skips 0, 1, 2, 2, 3, 4 and again), across the block boundary.
    std::vector<int> want;
    const int p[6] = {0, 1, 2, 2, 3, 4};
    for (size_t i = 0, at = 0;; i++) {
        at += p[i % 6];
        if (at >= cand.size()) break;
        want.push_back(cand[at++]);
    }
    std::vector<int> got = run(scan(3, 1), 3, 0);
    EXPECT_EQ(got, want);
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 7),
              (std::vector<int>{cand[0], cand[2], cand[5], cand[8], cand[12], cand[17], cand[18]}));
    EXPECT_LT(blk_of[got.front()], blk_of[got.back()]) << "the walk crossed into block 1";
    // An interval far above the row count: a cursor whose skip passes every
    // row returns none.
    EXPECT_TRUE(run(scan(4000, 1), 4000, n + 1).empty());
}

TEST_F(SampleScanTest, RowCounterDecidesTheMode) {
    insert();
    int mode = 0;
    store()->row_num = 1999;
    run(scan(2, 2), 2, 0, &mode);
    EXPECT_EQ(mode, 1) << "1999 rows: row by row though block mode was asked";
    store()->row_num = 2000;
    run(scan(2, 2), 2, 0, &mode);
    EXPECT_EQ(mode, 2);
    run(scan(2, 1), 2, 0, &mode);
    EXPECT_EQ(mode, 1);
}

// Block mode, interval 3 (P = 0, 1, 2, 2, 3, 4): from cursor 5 the first
// skip passes blocks 0 to 3 whole and block 4's first row is taken; block 4
// has no other candidate, so the pending skip of 1 passes block 5 whole and
// the walk skips 2 rows of block 6 before taking its third.
TEST_F(SampleScanTest, BlockModeSkipsWholeBlocks) {
    fill_blocks(7);
    int b4 = first_of(4), b6 = first_of(6);
    ASSERT_GT(b4, 0);
    for (int v = b4 + 1; v < (int)blk_of.size() && blk_of[v] == 4; v++) del(v, 10);
    store()->row_num = 2000;
    int mode = 0;
    std::vector<int> got = run(scan(3, 2), 3, 5, &mode);
    EXPECT_EQ(mode, 2);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], b4);
    EXPECT_EQ(got[1], b6 + 2);
    for (int v : got) EXPECT_NE(blk_of[v], 5) << "block 5 is skipped whole";
    // A first skip past the last block: nothing.
    store()->row_num = 2000;
    EXPECT_TRUE(run(scan(5, 2), 5, 9).empty()) << "cursor 9 skips 8 blocks of 8";
}

TEST_F(SampleScanTest, EmptyStoreAndAnotherNode) {
    EXPECT_TRUE(run(scan(1, 1), 1, 0).empty());
    EXPECT_TRUE(run(scan(3, 2), 3, 0).empty());
    insert();
    UASrcScan* s = scan(1, 1);
    char* w = work_area();
    s->init(w);
    s->set_store(w, (uint16_t)(my_node_id + 1), store()->store_no);
    EXPECT_EQ(st::err_of([&] { s->begin(w); }), 847) << "19198: the store is on another node";
    s->set_store(w, (uint16_t)my_node_id, 0x7FFFFF);
    EXPECT_EQ(st::err_of([&] { s->begin(w); }), 847) << "19198: no such store here";
    s->stop(w);
    s->clean(w);
}

}  // namespace
