// The row hash cache over the storage test database: it holds the last
// committed image of every row (another transaction's open insert absent,
// its open update and delete read as the committed rows) and then starts
// stale; a cache the shared area cannot hold is not built; the hash-key scan
// finds every row of a key, none of an absent key, and reads the table by
// its sequential scan once the cache is stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/hash_scan.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/sql/scan_env.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

std::set<uint64_t> g_active;  // transactions still running
bool active(uint64_t t) { return g_active.count(t) > 0; }

struct HashCache : testing::Test {
    static void SetUpTestSuite() {
        init_type_system();
        if (sga_buff_len == 0) init_sga_mgr(64);
    }
    Table tab{};
    Field fields[2]{};
    int32_t hash_col = 0;
    uint32_t head = 0;
    TxModel model{};
    std::vector<char*> works;

    void SetUp() override {
        scan_env::open();
        model = *tx_model;
        model.is_active_trans = active;
        tx_model = &model;
        g_active.clear();
        head = create_gstore(0x100000079ull, 1, STYPE_ROWS, 0, 0);
        for (Field& f : fields) f.type = get_type(TYPE_I4);
        fields[0].name = (char*)"A";
        fields[1].name = (char*)"B";
        tab.head.db_id = 1;
        tab.head.obj_id = 79;
        tab.head.name = (char*)"H";
        tab.head.mem = create_link_mem(curr_mem(), false);
        tab.field_num = 2;
        tab.fields = fields;
        tab.parti.parti_num = 1;
        tab.parti.subparti_num = 1;
        tab.gsto_no = head;
        tab.gsto_nos = &tab.gsto_no;
        tab.hash_key_num = 1;
        tab.hash_keys = &hash_col;
    }
    void TearDown() override {
        if (tab.sga_ctl) free_sga_mems(*tab.sga_ctl);
        clear_link_mem(tab.head.mem);
        mc_free(tab.head.mem);
        for (char* w : works) free(w);
        scan_env::close();
    }
    Store* store() { return scan_env::local(head); }
    int16_t insert(uint64_t tid, int a, int b) {
        scan_env::as(tid);
        char buf[sizeof(Record) + 2 * sizeof(LMVar)] = {};
        Record* r = (Record*)buf;
        r->col_num = 2;
        set_i4(&rec_cells(r)[0], a);
        set_i4(&rec_cells(r)[1], b);
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID out{};
        EXPECT_EQ(insert_heap_row(store(), row, 0, out, 0), 0);
        return pos_slot(out.w[0]);
    }
    void update(uint64_t tid, int16_t slot, int b) {
        scan_env::as(tid);
        char buf[sizeof(Record) + 2 * sizeof(LMVar)] = {};
        Record* r = (Record*)buf;
        r->col_num = 2;
        LMVar* c = &rec_cells(r)[1];
        set_i4(c, b);
        c->flags2 |= CELL_CHANGED;
        ASSERT_EQ(update_heap_row(store(), 0, slot, r, 1), 0);
    }
    void del(uint64_t tid, int16_t slot) {
        scan_env::as(tid);
        ASSERT_EQ(delete_heap_row(store(), 0, slot, 0), 0);
    }
    // "A:B" of the rows the hash-key scan finds for key a, sorted.
    std::vector<std::string> lookup(int a) {
        MemCtx* m = curr_mem();
        curr_thd()->work_area_size = 0;
        Eval** tg = (Eval**)mc_alloc0(m, sizeof(Eval*) * 2);
        tg[0] = make_field_val_col(m, 0, TYPE_I4);
        tg[1] = make_field_val_col(m, 1, TYPE_I4);
        LMVar k{};
        set_i4(&k, a);
        Eval** keys = (Eval**)mc_alloc0(m, sizeof(Eval*));
        keys[0] = make_const_node(m, &k, TYPE_I4);
        auto* fb = new (mc_alloc0(m, sizeof(SeqScan)))
            SeqScan(m, &tab, tg, 2, (Eval*)nullptr, (Eval*)nullptr, false, false);
        auto* s = new (mc_alloc0(m, sizeof(HashScan))) HashScan(m, &tab, tg, 2, keys, 1, nullptr, fb, 1);
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        std::vector<std::string> out;
        s->init(w);
        if (s->begin(w))
            while (s->next(w)) {
                LMVar* c = s->wk(w)->cells;
                out.push_back(std::to_string(c[0].value.i4) + ":" + std::to_string(c[1].value.i4));
            }
        s->stop(w);
        s->clean(w);
        std::sort(out.begin(), out.end());
        return out;
    }
    typedef std::vector<std::string> Rows;
};

TEST_F(HashCache, CommittedImagesOnlyAndStaleAfterOpenChanges) {
    insert(10, 1, 1);
    int16_t s2 = insert(10, 2, 2);
    int16_t s3 = insert(10, 3, 3);
    insert(10, 1, 11);
    // Transaction 20 runs: an insert, an update and a delete of its own.
    g_active = {20};
    insert(20, 4, 4);
    update(20, s2, 22);
    del(20, s3);
    scan_env::visible = {10, 20};  // even a reader that sees them
    build_tab_hash_cache(&tab);
    ASSERT_NE(tab.hash_buckets, nullptr);
    EXPECT_EQ(tab.hash_stale, 1) << "built over open changes: never read";
    tab.hash_stale = 0;  // only to look inside
    EXPECT_EQ(lookup(1), (Rows{"1:1", "1:11"}));
    EXPECT_EQ(lookup(2), (Rows{"2:2"}));
    EXPECT_EQ(lookup(3), (Rows{"3:3"}));
    EXPECT_EQ(lookup(4), Rows{});

    // Transaction 20 commits; the next build is current and holds its rows.
    g_active.clear();
    build_tab_hash_cache(&tab);
    ASSERT_NE(tab.hash_buckets, nullptr);
    EXPECT_EQ(tab.hash_stale, 0);
    struct Case {
        int key;
        Rows want;
    } cases[] = {{1, {"1:1", "1:11"}}, {2, {"2:22"}}, {3, {}}, {4, {"4:4"}}, {99, {}}};
    for (const Case& c : cases) EXPECT_EQ(lookup(c.key), c.want) << c.key;

    // A row the reader cannot see makes the scan take the table's other
    // path (here the fallback without filter: every visible row).
    scan_env::visible = {10};
    EXPECT_EQ(lookup(4).size(), 4u);
    scan_env::visible = {10, 20};
    // Stale: the fallback reads the table as it stands.
    mark_hash_stale(&tab);
    insert(10, 5, 5);
    EXPECT_EQ(lookup(5).size(), 5u);
}

TEST_F(HashCache, LargerThanTheSharedAreaLeavesNoCache) {
    for (int i = 0; i < 6000; i++) insert(10, i, i);
    int32_t saved = max_sga_once;
    max_sga_once = 1;
    build_tab_hash_cache(&tab);
    max_sga_once = saved;
    EXPECT_EQ(tab.hash_buckets, nullptr);
    EXPECT_EQ(tab.sga_ctl ? tab.sga_ctl->nblocks : 0, 0) << "the blocks are given back";
    // Without a cache the scan reads the table.
    EXPECT_EQ(lookup(7).size(), 6000u);
}

}  // namespace
