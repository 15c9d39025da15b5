// Table scans over the storage test database: the visibility table of the
// heap store scan (own and others' uncommitted changes, before images, dirty
// reads), locking reads at isolation 1 and 2, store chains (grown after the
// partition was entered), damaged blocks, constant filters, cancel, and the
// partition key ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/request.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/vt_scan.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/sql/scan_env.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/registry.h"

namespace {

// The pruning test of the partitions, linked for the partitioned scan.
[[maybe_unused]] bool (*keep_pruning)(Table*, Key**, Key**, int, int) = test_parti_cond;

using scan_env::visible;

struct TabScanTest : testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    TransCtl*& ctl = scan_env::ctl;
    Table tab{};
    uint32_t head = 0;
    std::vector<char*> works;

    void SetUp() override {
        scan_env::open();
        head = create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0);
        tab.head.db_id = 1;
        tab.head.obj_id = 77;
        tab.head.name = (char*)"T";
        tab.parti.parti_num = 1;
        tab.parti.subparti_num = 1;
        tab.gsto_no = head;
        tab.gsto_nos = &tab.gsto_no;
    }
    void TearDown() override {
        for (char* w : works) free(w);
        scan_env::close();
    }
    Store* local(uint32_t gsto) { return scan_env::local(gsto); }
    void as(uint64_t tid) { scan_env::as(tid); }
    // Inserts {a, b} into the global store as transaction tid; the slot.
    int16_t insert(uint32_t gsto, uint64_t tid, int a, int b = 0) {
        as(tid);
        char buf[sizeof(Record) + 2 * sizeof(LMVar)] = {};
        Record* r = (Record*)buf;
        r->col_num = 2;
        set_i4(&rec_cells(r)[0], a);
        set_i4(&rec_cells(r)[1], b);
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID out{};
        EXPECT_EQ(insert_heap_row(local(gsto), row, 0, out, 0), 0);
        return pos_slot(out.w[0]);
    }
    void del(uint32_t gsto, uint64_t tid, int16_t blk, int16_t slot) {
        as(tid);
        ASSERT_EQ(delete_heap_row(local(gsto), blk, slot, 0), 0);
    }
    Eval** cols(int n) {
        Eval** t = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * n);
        for (int i = 0; i < n; i++) t[i] = make_field_val_col(curr_mem(), i, TYPE_I4);
        return t;
    }
    SeqScan* scan(Eval* filter = nullptr, bool lock = false, bool dirty = false, Eval* filter2 = nullptr) {
        return new (mc_alloc0(curr_mem(), sizeof(SeqScan)))
            SeqScan(curr_mem(), &tab, cols(2), 2, filter, filter2, lock, dirty);
    }
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    // Column 0 of every row of one pass.
    std::vector<int> run(SeqScan* s, char* w) {
        std::vector<int> out;
        s->init(w);
        if (s->begin(w))
            while (s->next(w)) {
                LMVar* c = s->wk(w)->cells;
                out.push_back(var_is_null(&c[0]) ? -1 : c[0].value.i4);
            }
        s->stop(w);
        EXPECT_FALSE(s->next(w));  // stays at the end until the next begin
        s->clean(w);
        return out;
    }
    Eval* cmp_gt(int column, int value) {
        LMVar v{};
        set_i4(&v, value);
        Eval* k = make_const_node(curr_mem(), &v, TYPE_I4);
        Operator* op = get_operator(">", get_type(TYPE_I4), get_type(TYPE_I4));
        return make_oper_node(curr_mem(), op, make_field_val_col(curr_mem(), column, TYPE_I4), k, nullptr);
    }
};

TEST_F(TabScanTest, VisibilityTable) {
    insert(head, 10, 1);                         // committed, seen
    insert(head, 20, 2);                         // another's uncommitted insert
    int16_t s3 = insert(head, 10, 3);            // deleted by another, uncommitted
    del(head, 20, 0, s3);
    int16_t s4 = insert(head, 10, 4);            // deleted, and the delete is seen
    del(head, 10, 0, s4);
    int16_t s5 = insert(head, 30, 5);            // own insert (own transaction is visible)
    (void)s5;
    struct Case {
        std::set<uint64_t> seen;
        bool dirty;
        std::vector<int> want;
    } cases[] = {
        {{10, 30}, false, {1, 3, 5}},
        {{10, 30}, true, {1, 2, 5}},  // dirty: current images, deleted ones skipped
        {{10, 20, 30}, false, {1, 2, 5}},
        {{}, false, {}},
    };
    for (auto& c : cases) {
        visible = c.seen;
        as(30);
        SeqScan* s = scan(nullptr, false, c.dirty);
        EXPECT_EQ(run(s, work_area()), c.want) << c.dirty << " " << c.seen.size();
    }
}

TEST_F(TabScanTest, FiltersOnBothLevelsAndTwoExecutionsApart) {
    for (int i = 1; i <= 300; i++) insert(head, 10, i, i % 3);
    SeqScan* s = scan(cmp_gt(0, 100), false, false, cmp_gt(1, 1));
    char* w1 = work_area();
    char* w2 = work_area();
    std::vector<int> want;
    for (int i = 101; i <= 300; i++)
        if (i % 3 > 1) want.push_back(i);
    // Two executions of one plan, interleaved, in their own work areas.
    s->init(w1);
    s->init(w2);
    ASSERT_TRUE(s->begin(w1));
    ASSERT_TRUE(s->begin(w2));
    std::vector<int> a, b;
    for (;;) {
        bool x = s->next(w1);
        if (x) a.push_back(s->wk(w1)->cells[0].value.i4);
        s->pause(w1);
        bool y = s->next(w2);
        if (y) b.push_back(s->wk(w2)->cells[0].value.i4);
        if (!x && !y) break;
    }
    s->stop(w1);
    s->stop(w2);
    s->clean(w1);
    s->clean(w2);
    EXPECT_EQ(a, want);
    EXPECT_EQ(b, want);
}

TEST_F(TabScanTest, ConstantFalseFilterReadsNothing) {
    insert(head, 10, 1);
    LMVar f{};
    set_bool(&f, false);
    SeqScan* s = scan(make_const_node(curr_mem(), &f, TYPE_BOOL));
    char* w = work_area();
    s->init(w);
    EXPECT_FALSE(s->begin(w));
    EXPECT_FALSE(s->next(w));
    s->clean(w);
}

// Rows of every store of the chain in order; a store appended after the
// scan entered the partition is not read.
TEST_F(TabScanTest, StoreChainAndGrowthDuringTheScan) {
    insert(head, 10, 1);
    uint32_t second = append_gstore(head, head, nullptr);
    insert(second, 10, 2);
    SeqScan* s = scan();
    EXPECT_EQ(run(s, work_area()), (std::vector<int>{1, 2}));

    char* w = work_area();
    s->init(w);
    ASSERT_TRUE(s->begin(w));
    ASSERT_TRUE(s->next(w));
    uint32_t third = append_gstore(head, second, nullptr);
    insert(third, 10, 3);
    std::vector<int> rest;
    while (s->next(w)) rest.push_back(s->wk(w)->cells[0].value.i4);
    s->stop(w);
    s->clean(w);
    EXPECT_EQ(rest, (std::vector<int>{2}));
    EXPECT_EQ(run(s, work_area()), (std::vector<int>{1, 2, 3}));
}

// Two partitions: a chain that grows after the scan entered the first
// partition ends that partition at its recorded tail, and the scan goes on
// with the second partition's rows.
TEST_F(TabScanTest, GrownChainEndsItsPartitionOnly) {
    uint32_t heads[2] = {head, create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0)};
    tab.parti.parti_num = 2;
    tab.gsto_nos = heads;
    insert(heads[0], 10, 1);
    insert(heads[1], 10, 5);
    SeqScan* s = scan();
    char* w = work_area();
    s->init(w);
    ASSERT_TRUE(s->begin(w));
    ASSERT_TRUE(s->next(w));
    EXPECT_EQ(s->wk(w)->cells[0].value.i4, 1);
    uint32_t grown = append_gstore(heads[0], heads[0], nullptr);
    insert(grown, 10, 2);
    std::vector<int> rest;
    while (s->next(w)) rest.push_back(s->wk(w)->cells[0].value.i4);
    s->stop(w);
    s->clean(w);
    EXPECT_EQ(rest, (std::vector<int>{5}));
    EXPECT_EQ(run(s, work_area()), (std::vector<int>{1, 2, 5}));
    tab.gsto_nos = &tab.gsto_no;
    tab.parti.parti_num = 1;
}

TEST_F(TabScanTest, EmptyStoreAndBlockOfAnotherKind) {
    SeqScan* s = scan();
    EXPECT_TRUE(run(s, work_area()).empty());
    // Fill block 0, then damage the kind of the first block or of the one
    // after it: the scan raises 329 instead of reading the block as rows or
    // ending quietly.
    int n = 0;
    Store* st = local(head);
    while (st->hot_blk_no < 1) insert(head, 10, ++n);
    for (int16_t damaged : {0, 1}) {
        Buffer* b = lock_store_blk(st, damaged, LOCK_X);
        uint8_t kind = ((Block*)b->frame)->blk_kind;
        ((Block*)b->frame)->blk_kind = (uint8_t)((kind & 0x80) | 5);
        unlock_buff(b, 1, false);
        char* w = work_area();
        s->init(w);
        int rows = 0;
        int err = st::err_of([&] {
            if (s->begin(w))
                while (s->next(w)) rows++;
        });
        EXPECT_EQ(err, (int)ERR_BLK_ERROR) << "block " << damaged;
        if (damaged == 0) {
            EXPECT_EQ(rows, 0);
        }
        s->stop(w);
        s->clean(w);
        b = lock_store_blk(st, damaged, LOCK_X);
        ((Block*)b->frame)->blk_kind = kind;
        unlock_buff(b, 1, false);
    }
    EXPECT_EQ((int)run(s, work_area()).size(), n);
}

// A positional pass (the row fetch of index scans): two positions in one
// block, a deleted row and a free slot are read or skipped as the walk
// would; a position in a block of another kind fails the statement with
// 329 instead of ending the pass with fewer rows than the full scan.
TEST_F(TabScanTest, PositionalPassSkipsNoRowAndFailsOnABlockOfAnotherKind) {
    Store* st = local(head);
    int n = 0;
    while (st->hot_blk_no < 1) insert(head, 10, ++n);
    int16_t gone = 2;
    del(head, 10, 0, gone);
    uint32_t sto = st->store_no;
    XVector1K<LPos> pos;
    for (auto bs : {std::pair<int, int>{0, 0}, {0, 1}, {0, gone}, {0, 900}, {1, 0}})
        pos.add(make_lpos((uint16_t)my_node_id, sto, (uint32_t)bs.first, (uint32_t)bs.second));
    UIdxScan u;
    u.targets = cols(2);
    u.target_num = 2;
    auto pass = [&](std::vector<int>& out) {
        char* w = work_area();
        u.init(w);
        u.set_positions(w, &pos, 0, pos.count - 1, (uint16_t)my_node_id);
        int err = st::err_of([&] {
            if (u.begin(w))
                while (u.next(w)) out.push_back(u.wk(w)->cells[0].value.i4);
        });
        u.stop(w);
        u.clean(w);
        return err;
    };
    std::vector<int> rows;
    EXPECT_EQ(pass(rows), 0);
    // Rows 1 and 2 of block 0, then the first row of block 1.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[1], 2);
    EXPECT_GT(rows[2], 3);

    Buffer* b = lock_store_blk(st, 1, LOCK_X);
    uint8_t kind = ((Block*)b->frame)->blk_kind;
    ((Block*)b->frame)->blk_kind = (uint8_t)((kind & 0x80) | 5);
    unlock_buff(b, 1, false);
    rows.clear();
    EXPECT_EQ(pass(rows), (int)ERR_BLK_ERROR);
    EXPECT_EQ(rows, (std::vector<int>{1, 2}));
    b = lock_store_blk(st, 1, LOCK_X);
    ((Block*)b->frame)->blk_kind = kind;
    unlock_buff(b, 1, false);
    pos.clear();
}

// A locking read of a row deleted by a transaction that committed after the
// reader's snapshot: skipped at isolation 1, error 372 at isolation 2.
TEST_F(TabScanTest, LockingReadOfARowChangedSinceTheSnapshot) {
    insert(head, 10, 1);
    int16_t s2 = insert(head, 10, 2);
    del(head, 20, 0, s2);
    visible = {10, 30};
    as(30);
    SeqScan* s = scan(nullptr, true);
    EXPECT_EQ(run(s, work_area()), (std::vector<int>{1}));
    // The first row now carries the reader's row lock.
    Buffer* b = lock_store_blk(local(head), 0, LOCK_S);
    Row* r = (Row*)blk_tup((Block*)b->frame, 0);
    EXPECT_EQ(r->prefix[16], 30);
    unlock_buff(b, 1, false);

    ctl->iso_level = 2;
    char* w = work_area();
    s->init(w);
    ASSERT_TRUE(s->begin(w));
    int err = st::err_of([&] {
        while (s->next(w)) {
        }
    });
    EXPECT_EQ(err, 372);
    EXPECT_EQ(get_err_info(err)->code, 14008);
    s->stop(w);
    s->clean(w);
}

TEST_F(TabScanTest, CancelStopsTheScanAndRaises19001) {
    insert(head, 10, 1);
    insert(head, 10, 2);
    SeqScan* s = scan();
    char* w = work_area();
    s->init(w);
    ASSERT_TRUE(s->begin(w));
    ASSERT_TRUE(s->next(w));
    curr_thd()->intr_code = 101;
    int err = st::err_of([&] { s->next(w); });
    EXPECT_EQ(err, (int)ERR_ABORT);
    EXPECT_EQ(get_err_info(err)->code, 19001);
    s->clean(w);
}

// DUAL: one row, ID = 1, made again at every pass; a constant false filter
// reads nothing.
TEST_F(TabScanTest, DualHasOneRow) {
    Eval** t = cols(1);
    VTScan* v = new (mc_alloc0(curr_mem(), sizeof(VTScan))) VTScan(curr_mem(), VTAB_DUAL, t, 1, nullptr, 1);
    char* w = work_area();
    v->init(w);
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(v->begin(w));
        ASSERT_TRUE(v->next(w));
        EXPECT_EQ(v->wk(w)->cells[0].value.i4, 1);
        EXPECT_FALSE(v->next(w));
        v->stop(w);
    }
    v->clean(w);
    LMVar f{};
    set_bool(&f, false);
    VTScan* none = new (mc_alloc0(curr_mem(), sizeof(VTScan)))
        VTScan(curr_mem(), VTAB_DUAL, t, 1, make_const_node(curr_mem(), &f, TYPE_BOOL), 2);
    w = work_area();
    none->init(w);
    EXPECT_FALSE(none->begin(w));
    none->clean(w);
}

// ---- partition key ranges -------------------------------------------------------------

Key* key(MemCtx* m, std::vector<int> vals, int type = TYPE_I4) {
    Key* k = (Key*)mc_alloc0(m, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * vals.size()));
    k->num = (int)vals.size();
    for (size_t i = 0; i < vals.size(); i++) {
        KeyCell& c = k->cells[i];
        c.type_id = type;
        if (vals[i] == INT32_MIN || vals[i] == INT32_MAX) {
            c.bound = vals[i] == INT32_MIN ? -1 : 1;
            continue;
        }
        c.val = (LMVar*)mc_alloc0(m, sizeof(LMVar));
        set_i4(c.val, vals[i]);
    }
    return k;
}

TEST_F(TabScanTest, KeyRangesMergeAndOrder) {
    const int LO = INT32_MIN, HI = INT32_MAX;
    struct Case {
        std::vector<std::pair<int, int>> in;
        bool desc;
        std::vector<std::pair<int, int>> want;
    } cases[] = {
        {{{1, 5}, {3, 9}}, false, {{1, 9}}},
        {{{5, 6}, {1, 2}}, false, {{1, 2}, {5, 6}}},
        {{{1, 2}, {5, 6}}, false, {{1, 2}, {5, 6}}},
        {{{1, 2}, {5, 6}, {LO, HI}}, false, {{LO, HI}}},
        {{{1, 2}, {5, 6}, {2, 5}}, false, {{1, 6}}},
        {{{2, 1}, {6, 5}}, true, {{6, 5}, {2, 1}}},
    };
    MemCtx* m = curr_mem();
    for (auto& c : cases) {
        KeyRanges r{};
        r.low = (Key**)mc_alloc0(m, sizeof(Key*) * c.in.size());
        r.high = (Key**)mc_alloc0(m, sizeof(Key*) * c.in.size());
        int type = TYPE_I4 | (c.desc ? 0x8000 : 0);
        for (auto& p : c.in) add_key_range(r, key(m, {p.first}, type), key(m, {p.second}, type));
        std::vector<std::pair<int, int>> got;
        auto v = [](Key* k) {
            KeyCell& c = k->cells[0];
            return c.bound ? (c.bound < 0 ? INT32_MIN : INT32_MAX) : c.val->value.i4;
        };
        for (int i = 0; i < r.num; i++) got.push_back({v(r.low[i]), v(r.high[i])});
        EXPECT_EQ(got, c.want);
    }
}

// Bounds computed per execution: a parameter-free constant and the markers.
TEST_F(TabScanTest, KeyBoundsAreEvaluatedPerExecution) {
    MemCtx* m = curr_mem();
    LMVar three{};
    set_i4(&three, 3);
    Eval* c3 = make_const_node(m, &three, TYPE_I4);
    // Two entries of one column: [3, MAX] and [MIN, 3].
    auto block = [&](void* a, void* b) {
        char* p = (char*)mc_alloc0(m, 32);
        ((IKey*)p)->num = 1;
        ((IKey*)p)->cols[0] = a;
        IKey* n = ikey_next((IKey*)p);
        n->num = 1;
        n->cols[0] = b;
        return (IKey*)p;
    };
    SeqScan* s = new (mc_alloc0(m, sizeof(SeqScan))) SeqScan(m, &tab, cols(2), 2, block(c3, IKEY_MIN), block(IKEY_MAX, c3),
                                                             2, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, 1, 0);
    char* w = work_area();
    KeyRanges p{}, sp{};
    s->init_parti_keys(w, p, sp);
    ASSERT_EQ(p.num, 1);  // [MIN, 3] absorbs [3, MAX]: one range, MIN to MAX
    EXPECT_EQ(p.low[0]->cells[0].bound, -1);
    EXPECT_EQ(p.high[0]->cells[0].bound, 1);
    EXPECT_EQ(sp.num, 0);
}

// A RANGE table of three partitions over column 0 (below 10, below 20, the
// rest), three rows in each: the partitions each execution opens follow its
// own key bounds, a parameter's value included, and the rows agree.
TEST_F(TabScanTest, PartitionsOpenedFollowEachExecutionsBounds) {
    MemCtx* m = curr_mem();
    uint32_t heads[3] = {head, create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0),
                         create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0)};
    Field fields[2]{};
    fields[0].type = fields[1].type = get_type(TYPE_I4);
    int32_t keys[1] = {0};
    Key* bounds[3] = {key(m, {10}), key(m, {20}), key(m, {INT32_MAX})};
    tab.fields = fields;
    tab.field_num = 2;
    tab.parti.parti_type = 1;
    tab.parti.parti_num = 3;
    tab.parti.parti_key_num = 1;
    tab.parti.parti_keys = keys;
    tab.parti.parti_vals = bounds;
    tab.gsto_nos = heads;
    for (int p = 0; p < 3; p++)
        for (int i = 0; i < 3; i++) insert(heads[p], 10, p * 10 + i * 3);  // 0 3 6 | 10 13 16 | 20 23 26
    visible = {10};
    // The key of `k = :p`: the bound parameter on both ends of one range.
    LMParam param{};
    param.type = TYPE_I4;
    Thd* thd = curr_thd();
    thd->params = &param;
    thd->param_num = 1;
    Eval* p0 = make_param_node(m, TYPE_I4, nullptr, 0, 0);
    // One range per entry: {low, high} of key column 0 (IKEY_MIN / IKEY_MAX
    // for an open end).
    auto ranges = [&](std::vector<std::pair<void*, void*>> rs, bool high) {
        IKey* block = (IKey*)mc_alloc0(m, (uint32_t)(16 * rs.size() + 16));
        IKey* e = block;
        for (auto& r : rs) {
            e->num = 1;
            e->cols[0] = high ? r.second : r.first;
            e = ikey_next(e);
        }
        return block;
    };
    auto c = [&](int v) {
        LMVar x{};
        set_i4(&x, v);
        return (void*)make_const_node(m, &x, TYPE_I4);
    };
    struct Case {
        std::vector<std::pair<void*, void*>> rs;  // none: no bounds
        int param;
        std::set<int> partis;  // the partitions whose rows come back
    } cases[] = {
        {{{c(5), c(5)}}, 0, {0}},                                    // k = 5
        {{{c(20), c(20)}}, 0, {2}},                                  // k = 20
        {{{c(3), c(3)}, {c(13), c(13)}, {c(23), c(23)}}, 0, {0, 1, 2}},  // k IN (3, 13, 23)
        {{{c(3), c(3)}, {c(6), c(6)}}, 0, {0}},                      // k IN (3, 6)
        {{{c(13), IKEY_MAX}}, 0, {1, 2}},                            // k >= 13
        {{{IKEY_MIN, c(9)}}, 0, {0}},                                // k <= 9
        {{}, 0, {0, 1, 2}},                                          // k > 5 OR j = 1: no bound
        {{{p0, p0}}, 13, {1}},                                       // k = :p, three executions
        {{{p0, p0}}, 26, {2}},
        {{{p0, p0}}, -4, {0}},
    };
    for (auto& cs : cases) {
        set_i4(&param.value, cs.param);
        int n = (int)cs.rs.size();
        SeqScan* s = new (mc_alloc0(m, sizeof(SeqScan)))
            SeqScan(m, &tab, cols(2), 2, n ? ranges(cs.rs, false) : nullptr, n ? ranges(cs.rs, true) : nullptr, n,
                    nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, 1, 0);
        char* w = work_area();
        s->init(w);
        std::set<int> got;
        if (s->begin(w))
            while (s->next(w)) got.insert(s->wk(w)->cells[0].value.i4 / 10);
        EXPECT_EQ(s->partitions_opened(w), (int)cs.partis.size()) << n << " ranges, p=" << cs.param;
        EXPECT_EQ(got, cs.partis) << n << " ranges, p=" << cs.param;
        s->stop(w);
        s->clean(w);
    }
    thd->params = nullptr;
    thd->param_num = 0;
    tab = Table{};
}

}  // namespace
