// The index source scan over the storage test database: its edge cases as
// one table (deleted rows, before images, targets of expression keys, empty
// blocks, store chains), a comparison with a brute-force walk under random
// pauses, a before image that cannot be read, and the row-by-row B-tree
// build over the scan (every row indexed; duplicates refused with 13001).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/isrc_scan.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/sql/scan_env.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/registry.h"

namespace {

// The routing of rows to index partitions, linked for the partitioned build.
[[maybe_unused]] int (*keep_route)(Index*, Record*) = get_parti_no;

using scan_env::lose_undo;
using scan_env::visible;

struct ISrc : testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    TransCtl*& ctl = scan_env::ctl;
    Table tab{};
    Field fields[3] = {};
    uint32_t head = 0;
    std::vector<char*> works;
    MemCtx* mem = nullptr;

    void SetUp() override {
        scan_env::open();
        mem = create_link_mem(g_mem, false);
        head = create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0);
        for (auto& f : fields) f.type = get_type(TYPE_I4);
        tab.head.db_id = 1;
        tab.head.obj_id = 77;
        tab.head.name = (char*)"T";
        tab.field_num = 3;
        tab.fields = fields;
        tab.parti.parti_num = 1;
        tab.parti.subparti_num = 1;
        tab.gsto_no = head;
        tab.gsto_nos = &tab.gsto_no;
    }
    void TearDown() override {
        for (char* w : works) free(w);
        clear_link_mem(mem);
        scan_env::close();
    }
    Store* local(uint32_t gsto) { return scan_env::local(gsto); }
    void as(uint64_t tid) { scan_env::as(tid); }
    Record* rec3(int a, int b, int c) {
        Record* r = make_record(curr_mem(), 3);
        set_i4(&rec_cells(r)[0], a);
        set_i4(&rec_cells(r)[1], b);
        set_i4(&rec_cells(r)[2], c);
        return r;
    }
    // Inserts {a, b, c} as transaction tid; the row position.
    int64_t insert(uint32_t gsto, uint64_t tid, int a, int b = 0, int c = 0) {
        as(tid);
        Record* r = rec3(a, b, c);
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID out{};
        EXPECT_EQ(insert_heap_row(local(gsto), row, 0, out, 0), 0);
        mc_free(row);
        mc_free(r);
        return (int64_t)out.w[0];
    }
    void del(uint32_t gsto, uint64_t tid, int64_t pos) {
        as(tid);
        ASSERT_EQ(delete_heap_row(local(gsto), pos_blk(pos), pos_slot(pos), 0), 0);
    }
    // An index on the given key columns; an expression part reads refs.
    Index* index(std::vector<int> cols, std::vector<std::vector<int>> refs = {}) {
        Index* ix = (Index*)mc_alloc0(mem, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * cols.size()));
        ix->key_num = (int)cols.size();
        ix->key_types = (uint16_t*)mc_alloc0(mem, 16);
        for (size_t j = 0; j < cols.size(); j++) {
            ix->keys[j].col_no = cols[j];
            ix->keys[j].type_id = TYPE_I4;
            ix->key_types[j] = TYPE_I4;
            if (j < refs.size() && !refs[j].empty()) {
                ix->keys[j].expr = (Expr*)1;  // a function key part: only its column list is read here
                ix->keys[j].ref_num = (uint8_t)refs[j].size();
                for (size_t r = 0; r < refs[j].size(); r++) ix->keys[j].ref_cols[r] = (int16_t)refs[j][r];
            }
        }
        return ix;
    }
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    // Whether another thread can lock block b of the table's store
    // exclusively (within 10 s).
    bool block_is_free(int16_t b) {
        struct Arg {
            Store* s;
            int16_t b;
        } arg{local(head), b};
        st::Thread* th = st::spawn(
            [](void* p) {
                Arg* a = (Arg*)p;
                Buffer* buf = lock_store_blk(a->s, a->b, LOCK_X);
                unlock_buff(buf, 1, false);
            },
            &arg);
        return st::join_within(th, 10000);
    }
    ISrcScan* scan(Index* ix) {
        curr_thd()->work_area_size = 0;
        return new (mc_alloc0(curr_mem(), sizeof(ISrcScan))) ISrcScan(&tab, ix, -1);
    }
    // One online build over the table and the merge of its log.
    void merge_case() {
        // The indexed table: three rows, indexed on (b).
        int64_t p1 = insert(head, 10, 1, 100), p2 = insert(head, 10, 2, 200);
        Index* ix = index({1});
        ix->valid = 1;
        ix->mem = mem;
        ix->table = &tab;
        ix->copy_num = 1;
        ix->let_tabs = (LetTab*)mc_alloc0(mem, sizeof(LetTab));
        uint32_t ihead = create_gstore(0x100000079ull, 1, STYPE_ROWS, 0, 0);
        EXPECT_TRUE(open_btidx_parti(ix, 0, ihead));
        build_btree_index(ix, &tab, true, 0, 0);
        // The change log: NODEID, INDEX_ID, OP, ROWPOS, then the key column.
        uint32_t lhead = create_gstore(0x10000007Aull, 1, STYPE_ROWS, 0, 0);
        Field lf[5] = {};
        TypeID lt[5] = {TYPE_I4, TYPE_I4, TYPE_I1, TYPE_I8, TYPE_I4};
        for (int i = 0; i < 5; i++) lf[i].type = get_type(lt[i]);
        Table log{};
        log.head.db_id = 1;
        log.head.obj_id = 78;
        log.field_num = 5;
        log.fields = lf;
        log.parti.parti_num = 1;
        log.parti.subparti_num = 1;
        log.gsto_no = lhead;
        log.gsto_nos = &log.gsto_no;
        auto logged = [&](int op, int64_t pos, int b) {
            as(10);
            Record* r = make_record(curr_mem(), 5);
            set_i4(&rec_cells(r)[0], 1);
            set_i4(&rec_cells(r)[1], 20);
            set_i1(&rec_cells(r)[2], (int8_t)op);
            set_i8(&rec_cells(r)[3], pos);
            set_i4(&rec_cells(r)[4], b);
            Row* row = make_heap_row(curr_mem(), r, false);
            ROWID out{};
            EXPECT_EQ(0, insert_heap_row(local(lhead), row, 0, out, 0));
            mc_free(row);
            mc_free(r);
        };
        int64_t p3 = insert(head, 10, 3, 300);
        logged(1, p3, 300);  // a row inserted during the build
        logged(0, p1, 100);  // a row deleted during the build
        logged(7, p2, 200);  // an operation the merge ignores
        curr_thd()->curr_trans = nullptr;  // deletes run at once without a transaction
        merge_btree_index(ix, &log, &tab);
        curr_thd()->curr_trans = ctl;
        uint16_t node;
        uint32_t sto, split;
        get_major_info(ihead, node, sto, split);
        std::set<int64_t> got;
        for (int b : {100, 200, 300}) {
            LMVar v{};
            set_i4(&v, b);
            char km[sizeof(Key) + sizeof(KeyCell)] = {};
            Key* k = (Key*)km;
            k->num = 1;
            k->cells[0] = {TYPE_I4, 0, &v};
            XVector1K<long long> out;
            btlet_get_rowposs(get_store(sto), k, 1, -5, out);
            for (int i = 0; i < out.count; i++) got.insert(out[i]);
            out.clear();
        }
        EXPECT_EQ((std::set<int64_t>{p2, p3}), got);
    }
    // Every row's target cells as integers (row position first).
    std::vector<std::vector<int64_t>> run(ISrcScan* s, char* w, std::mt19937* pauses = nullptr) {
        std::vector<std::vector<int64_t>> out;
        s->init(w);
        if (s->begin(w))
            while (s->next(w)) {
                LMVar* c = s->wk(w)->cells;
                std::vector<int64_t> row;
                row.push_back(c[0].value.i8);
                for (int i = 1; i < s->target_num; i++) row.push_back(c[i].value.i4);
                out.push_back(row);
                if (pauses && (*pauses)() % 3 == 0) s->half.pause(w);
            }
        s->stop(w);
        s->clean(w);
        return out;
    }
};

TEST_F(ISrc, EdgeCases) {
    int64_t p1 = insert(head, 10, 1, 11, 21);  // committed, seen
    insert(head, 20, 2, 12, 22);               // another's uncommitted insert: no before image
    int64_t p3 = insert(head, 10, 3, 13, 23);
    del(head, 20, p3);                         // deleted by an unseen transaction: the before image
    int64_t p4 = insert(head, 10, 4, 14, 24);
    del(head, 10, p4);                         // a committed delete: gone
    // A second store of the chain, read after the first.
    GStore g2{};
    uint32_t second = append_gstore(head, head, &g2);
    ASSERT_NE(0u, second);
    int64_t p5 = insert(second, 10, 5, 15, 25);
    struct Case {
        std::vector<int> cols;
        std::vector<std::vector<int>> refs;
        std::vector<std::vector<int64_t>> want;
    } cases[] = {
        {{1, 0}, {}, {{p1, 11, 1}, {p3, 13, 3}, {p5, 15, 5}}},
        // An index on (a, f(c, a)): position, a, c.
        {{0, 0}, {{}, {2, 0}}, {{p1, 1, 21}, {p3, 3, 23}, {p5, 5, 25}}},
    };
    for (auto& c : cases) {
        ISrcScan* s = scan(index(c.cols, c.refs));
        EXPECT_EQ(c.want, run(s, work_area()));
    }
}

TEST_F(ISrc, EmptyBlocksAreSkippedAndPausesChangeNothing) {
    std::vector<std::vector<int64_t>> want;
    for (int i = 0; i < 3000; i++) {
        int64_t p = insert(head, 10, i, i * 2);
        // Every row of the first blocks is deleted: empty of visible rows.
        if (i < 600)
            del(head, 10, p);
        else if (i % 7 != 0)
            want.push_back({p, i * 2});
        else
            del(head, 10, p);
    }
    ASSERT_GT(local(head)->hot_blk_no, 3);
    std::mt19937 rnd(5);
    ISrcScan* s = scan(index({1}));
    EXPECT_EQ(want, run(s, work_area(), &rnd));
    for (int16_t b = 0; b <= local(head)->hot_blk_no; b++) EXPECT_TRUE(block_is_free(b)) << b;
    // Stopped in the middle of a block: the pin goes with stop.
    ISrcScan* s2 = scan(index({1}));
    char* w = work_area();
    s2->init(w);
    ASSERT_TRUE(s2->begin(w));
    for (int i = 0; i < 10; i++) ASSERT_TRUE(s2->next(w));
    s2->stop(w);
    for (int16_t b = 0; b <= local(head)->hot_blk_no; b++) EXPECT_TRUE(block_is_free(b)) << b;
    s2->clean(w);
}

TEST_F(ISrc, ABeforeImageThatCannotBeReadStopsTheScan) {
    int64_t p = insert(head, 10, 1, 2);
    del(head, 20, p);  // its reader needs the undo item
    lose_undo = true;
    ISrcScan* s = scan(index({0}));
    char* w = work_area();
    EXPECT_EQ(565, st::err_of([&] {
                  s->init(w);
                  s->begin(w);
                  s->next(w);
              }));
    s->stop(w);
    s->clean(w);
    // No block is left pinned: another thread takes it exclusively.
    EXPECT_TRUE(block_is_free(0));
}

TEST_F(ISrc, RowByRowBuildIndexesEveryRowAndRefusesDuplicates) {
    std::vector<int64_t> positions;
    for (int i = 0; i < 500; i++) positions.push_back(insert(head, 10, i, 1000 - i));
    for (bool unique : {false, true}) {
        if (unique) insert(head, 10, 7, 1000 - 7);  // a duplicate of row 7's key
        Index* ix = index({1, 0});
        ix->valid = 1;
        ix->is_unique = unique;
        ix->mem = mem;
        ix->table = &tab;
        ix->copy_num = 1;
        LetTab* lets = (LetTab*)mc_alloc0(mem, sizeof(LetTab));
        ix->let_tabs = lets;
        uint32_t ihead = create_gstore(0x100000078ull + unique, 1, STYPE_ROWS, 0, 0);
        ASSERT_TRUE(open_btidx_parti(ix, 0, ihead));
        if (unique) {
            EXPECT_EQ(ERR_DUP_VAL_ON_INDEX, st::err_of([&] { build_btree_index(ix, &tab, false, 0, 0); }));
            continue;
        }
        build_btree_index(ix, &tab, false, 0, 0);
        uint16_t node;
        uint32_t sto, split;
        get_major_info(ihead, node, sto, split);
        EXPECT_EQ(500, btlet_check_irows(get_store(sto), ix->key_types, 2));
        // Every row is found under its key.
        for (int i = 0; i < 500; i += 37) {
            LMVar a{}, b{};
            set_i4(&b, 1000 - i);
            set_i4(&a, i);
            char km[sizeof(Key) + 2 * sizeof(KeyCell)] = {};
            Key* k = (Key*)km;
            k->num = 2;
            k->cells[0] = {TYPE_I4, 0, &b};
            k->cells[1] = {TYPE_I4, 0, &a};
            XVector1K<long long> out;
            btlet_get_rowposs(get_store(sto), k, 2, -5, out);
            ASSERT_EQ(1, out.count);
            EXPECT_EQ(positions[(size_t)i], out[0]);
            out.clear();
        }
    }
}

// Two RANGE partitions over column 0 (below 100, the rest) and a local
// index on column 1 with a slot each: the build of one partition reads that
// partition's rows alone and fills its slot only; the other slot keeps what
// it holds (a whole build would index its rows a second time).
TEST_F(ISrc, OnePartitionBuildFillsThatPartitionOnly) {
    uint32_t heads[2] = {head, create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0)};
    int32_t keys[1] = {0};
    char kb[2][sizeof(Key) + sizeof(KeyCell)] = {};
    LMVar hundred{};
    set_i4(&hundred, 100);
    Key* bounds[2] = {(Key*)kb[0], (Key*)kb[1]};
    bounds[0]->num = bounds[1]->num = 1;
    bounds[0]->cells[0] = {TYPE_I4, 0, &hundred};
    bounds[1]->cells[0] = {TYPE_I4, 1, nullptr};  // MAXVALUE
    PartiGroup g{};
    g.parti_type = 1;
    g.parti_num = 2;
    g.parti_key_num = 1;
    g.parti_keys = keys;
    g.parti_vals = bounds;
    g.subparti_num = 1;
    tab.parti = g;
    tab.gsto_nos = heads;
    for (int i = 0; i < 30; i++) insert(heads[i % 3 == 0 ? 0 : 1], 10, i % 3 == 0 ? i : 100 + i, i);
    Index* ix = index({1});
    ix->is_local = 1;
    ix->parti = g;
    ix->mem = mem;
    ix->table = &tab;
    ix->copy_num = 1;
    ix->let_tabs = (LetTab*)mc_alloc0(mem, 2 * sizeof(LetTab));
    uint32_t islot[2];
    for (int p = 0; p < 2; p++) {
        islot[p] = create_gstore(0x100000080ull, 1, STYPE_ROWS, 0, 0);
        ASSERT_TRUE(open_btidx_parti(ix, p, islot[p]));
    }
    auto entries = [&](int p) {
        uint16_t node;
        uint32_t sto, split;
        get_major_info(islot[p], node, sto, split);
        return btlet_check_irows(get_store(sto), ix->key_types, 1);
    };
    // One partition's scan: its rows and no other's.
    ISrcScan* s = new (mc_alloc0(curr_mem(), sizeof(ISrcScan))) ISrcScan(&tab, ix, 1);
    s->one_parti = true;
    std::vector<std::vector<int64_t>> got = run(s, work_area());
    EXPECT_EQ(20u, got.size());
    for (auto& r : got) EXPECT_GE(r[1], 100);  // the partition key comes first
    build_btidx_lparti(ix, &tab, 1, false);
    EXPECT_EQ(0, entries(0));
    EXPECT_EQ(20, entries(1));
    build_btidx_lparti(ix, &tab, 0, false);
    EXPECT_EQ(10, entries(0));
    EXPECT_EQ(20, entries(1));
    EXPECT_EQ(ERR_NO_SUPPORT, st::err_of([&] { build_btidx_lparti(ix, &tab, 2, false); }));
    tab.parti = PartiGroup{};
    tab.parti.parti_num = 1;
    tab.parti.subparti_num = 1;
    tab.gsto_nos = &tab.gsto_no;
}

// The log carries the columns of the index's own partition keys, then its
// key columns; the merge reads them back in that order whatever the table
// is partitioned by (here a table partitioned by column 0, the index on
// column 1 without partitions of its own).
TEST_F(ISrc, OnlineMergeAppliesTheLoggedChanges) {
    for (bool table_parted : {false, true}) {
        SCOPED_TRACE(table_parted ? "partitioned table" : "plain table");
        int32_t pkeys[1] = {0};
        char kb[sizeof(Key) + sizeof(KeyCell)] = {};
        Key* maxv = (Key*)kb;
        maxv->num = 1;
        maxv->cells[0] = {TYPE_I4, 1, nullptr};
        if (table_parted) {
            tab.parti.parti_type = 1;
            tab.parti.parti_key_num = 1;
            tab.parti.parti_keys = pkeys;
            tab.parti.parti_vals = &maxv;
        }
        head = create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0);
        tab.gsto_no = head;
        merge_case();
        tab.parti = PartiGroup{};
        tab.parti.parti_num = 1;
        tab.parti.subparti_num = 1;
    }
}

}  // namespace
