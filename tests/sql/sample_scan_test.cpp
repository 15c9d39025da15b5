// The sampling scan of table analysis over the storage test database: the
// skip pattern in row mode (interval 1, interval 3 across a block boundary),
// which deleted rows stay candidates, the row count that decides the mode,
// the whole-block skips of block mode, an interval above the row count, an
// empty store, and a store of another node.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "catalog/analyze.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/sample_scan.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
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

// The index side of the fast index analysis over two B-tree lets on this
// node: every non-NULL key value of the asked positions in order, or each
// let's smallest and largest; padding of character keys dropped, a store not
// in use passed over, a malformed request and another node refused.
struct IdxSide : SampleScanTest {
    struct Entry {
        int32_t a;
        std::optional<int32_t> b;
        std::string c;
    };
    static std::vector<char> lrow(int64_t pos, const Entry& e) {
        std::vector<std::optional<std::string>> cols = {
            std::string((const char*)&e.a, 4),
            e.b ? std::optional<std::string>(std::string((const char*)&*e.b, 4)) : std::nullopt, e.c};
        int len = 10 + 2 * 3;
        for (auto& c : cols) len += c ? (int)c->size() : 0;
        std::vector<char> r((size_t)len);
        memcpy(r.data(), &pos, 8);
        int16_t l = (int16_t)len;
        memcpy(r.data() + 8, &l, 2);
        int at = 16;
        for (int j = 0; j < 3; j++) {
            int16_t o = cols[j] ? (int16_t)at : (int16_t)-at;
            memcpy(r.data() + 10 + 2 * j, &o, 2);
            if (cols[j]) {
                memcpy(r.data() + at, cols[j]->data(), cols[j]->size());
                at += (int)cols[j]->size();
            }
        }
        return r;
    }
    Store* let(uint32_t gsto, const std::vector<Entry>& rows) {
        Store* st = create_store(gsto, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        mc_free(get_btlet_info(1, st->store_no, 3));
        uint16_t kt[3] = {TYPE_I4, TYPE_I4, TYPE_CHAR};
        int64_t pos = 1000;
        for (const Entry& e : rows) {
            auto r = lrow(pos++, e);
            EXPECT_EQ(0, btlet_insert(st, (BtLRow*)r.data(), kt, 3));
        }
        return st;
    }
    // The request: positions of the asked columns and their types.
    static std::string request(std::vector<int32_t> pos, std::vector<int32_t> types, bool all,
                               std::vector<int32_t> stores, int32_t k = 3) {
        std::string q;
        auto put = [&](int32_t v) { q.append((const char*)&v, 4); };
        put(0);
        put(k);
        put((int32_t)pos.size());
        for (int32_t p : pos) put(p);
        for (int32_t t : types) put(t);
        put(2);
        put(1);
        q.push_back(all ? 1 : 0);
        put((int32_t)stores.size());
        for (int32_t s : stores) put(s);
        return q;
    }
    // Per column: its count and its values (INTEGER as numbers, else text).
    static std::vector<std::string> answer(const std::string& q, std::vector<int32_t> types) {
        SampleStream* s = rpc_idx_analyze_tablets((uint16_t)my_node_id, q.data(), (int32_t)q.size());
        std::vector<std::string> out;
        for (int32_t t : types) {
            int64_t n;
            s->read(&n, 8);
            std::string col = std::to_string(n) + ":";
            for (;;) {
                uint16_t len;
                s->read(&len, 2);
                if (!len) break;
                std::string v(len, '\0');
                s->read(v.data(), len);
                int32_t i;
                memcpy(&i, v.data(), 4);
                col += (t == TYPE_I4 ? std::to_string(i) : v) + " ";
            }
            out.push_back(col);
        }
        s->stop();
        return out;
    }
};

TEST_F(IdxSide, EveryValueOrEachLetsBounds) {
    set_idx_let_ops(&btidx_let_ops);
    Store* one = let(0x300, {{5, 1, "x  "}, {2, std::nullopt, "b"}, {9, 4, "x"}, {2, 7, "a\0"}});
    Store* two = let(0x301, {{40, std::nullopt, "q"}, {30, std::nullopt, "p"}});
    std::vector<int32_t> ty = {TYPE_I4, TYPE_I4, TYPE_CHAR};
    int32_t a = (int32_t)one->store_no, b = (int32_t)two->store_no;
    EXPECT_EQ(answer(request({0, 1, 2}, ty, true, {a, 0x7FFFFF, b}), ty),
              (std::vector<std::string>{"6:2 2 5 9 30 40 ", "3:1 4 7 ", "6:a b p q x x "}));
    EXPECT_EQ(answer(request({0, 1, 2}, ty, false, {a, b}), ty),
              (std::vector<std::string>{"4:2 9 30 40 ", "2:1 7 ", "4:a p q x "}));
    // Only the asked positions, in the asked order.
    std::vector<int32_t> one_col = {TYPE_CHAR};
    EXPECT_EQ(answer(request({2}, one_col, false, {b}), one_col), (std::vector<std::string>{"2:p q "}));
    EXPECT_EQ(answer(request({0}, {TYPE_I4}, true, {}), std::vector<int32_t>{TYPE_I4}),
              (std::vector<std::string>{"0:"}));
    std::string good = request({0}, {TYPE_I4}, true, {a});
    const struct {
        std::string q;
        int err;
    } refused[] = {
        {good.substr(0, good.size() - 1), 99},
        {good + "x", 99},
        {request({3}, {TYPE_I4}, true, {a}), 99},
        {request({0}, {TYPE_I4}, true, {a}, 0), 99},
        {request({0, 1}, {TYPE_I4, TYPE_I4}, true, {a}, 1), 99},
    };
    // A store that holds no let (here a heap store with rows) is a damaged let.
    insert();
    std::string heap = request({0}, {TYPE_I4}, true, {(int32_t)store()->store_no});
    EXPECT_EQ(st::err_of([&] { rpc_idx_analyze_tablets((uint16_t)my_node_id, heap.data(), (int32_t)heap.size()); }),
              329);
    for (const auto& r : refused)
        EXPECT_EQ(st::err_of([&] { rpc_idx_analyze_tablets((uint16_t)my_node_id, r.q.data(), (int32_t)r.q.size()); }),
                  r.err);
    EXPECT_EQ(st::err_of([&] { rpc_idx_analyze_tablets((uint16_t)(my_node_id + 1), good.data(), (int32_t)good.size()); }),
              ERR_NO_SUPPORT);
}

}  // namespace
