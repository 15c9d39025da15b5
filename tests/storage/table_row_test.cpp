// The table level of row operations over real heap stores: permissions
// before triggers, inserts read back, the ROWID check at every entry, the
// chain grown when its tail fills, hot-spot rings, rows moved to another
// partition with the values they keep, the replace flag deleting the
// conflicting row through the table level, deferred checks of stored rows
// only, row counts with and without the transaction's own changes, and the
// value checks.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/constraint.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"

// ---- the owners the table level calls, as this test plays them ----------------

namespace {
std::vector<std::string> g_calls;  // "trigger <event>.<timing>", "ins <pos>", "del <pos> <col0>"
std::mutex g_calls_mutex;          // the hot-spot test inserts from three threads at once
void note_call(std::string call) {
    std::lock_guard<std::mutex> g(g_calls_mutex);
    g_calls.push_back(std::move(call));
}
bool g_trigger_replaces = false;
std::vector<long long> g_conflicts;  // positions get_uk_conflict_rowid reports
int g_unique_count = 0;              // what the unique check finds
}  // namespace

bool try_run_trigger(Table*, int, int event, int timing, Record*, Record*, bool, UpdateDescri*) {
    note_call("trigger " + std::to_string(event) + "." + std::to_string(timing));
    return g_trigger_replaces && timing == TRIG_BEFORE;
}
void insert_btidx(Index*, Record*, long long pos, bool) { note_call("ins " + std::to_string(pos)); }
void delete_btidx(Index*, Record* rec, long long pos) {
    note_call("del " + std::to_string(pos) + " " + std::to_string(rec_cells(rec)[0].value.i4));
}
int get_uk_conflict_rowid(Constraint*, Record*, XVector1K<long long>& out) {
    for (long long p : g_conflicts) out.add(p);
    return (int)g_conflicts.size();
}
int btidx_check_unique(Index*, Record*, int32_t*, int32_t*, int32_t, char) { return g_unique_count; }
// Two partitions by column 0: below 100 and from 100.
int get_parti_no(Table*, Record* rec) { return rec_cells(rec)[0].value.i4 >= 100 ? 1 : 0; }

namespace {

using st::err_of;

TType t_int{}, t_char{}, t_num{};

struct TableRows : testing::Test {
    TransCtl* ctl = nullptr;
    Table* t = nullptr;
    Field fields[3] = {};
    Index idx{};
    List idx_cell{};
    std::vector<std::string> keep;

    void SetUp() override {
        se::open_db();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x4242;
        ctl->cmd_undo_pos = -1;
        ctl->active = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        init_ov_mgr();
        t_int.type_id = 3, t_int.length = 4;
        t_char.type_id = 30;
        t_num.type_id = 7;
        t = make_table(7);
        g_calls.clear();
        g_trigger_replaces = false;
        g_conflicts.clear();
        g_unique_count = 0;
        keep.reserve(64);
    }
    void TearDown() override {
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        se::close_db();
    }
    // Columns: 0 INTEGER, 1 VARCHAR(4000), 2 NUMERIC(10,2); one B-tree index.
    Table* make_table(int id) {
        Table* x = (Table*)mc_alloc0(g_mem, sizeof(Table));
        x->head.db_id = 1;
        x->head.obj_id = id;
        x->head.name = (char*)"T";
        x->head.mem = g_mem;
        x->acl_mask = ACL_READ | ACL_INSERT | ACL_UPDATE | ACL_DELETE;
        fields[0].type = &t_int, fields[0].preset_len = 4, fields[0].name = (char*)"ID";
        fields[1].type = &t_char, fields[1].varying = 1, fields[1].scale = 4000, fields[1].name = (char*)"TXT";
        fields[2].type = &t_num, fields[2].scale = 10 << 16 | 2, fields[2].preset_len = 9, fields[2].name = (char*)"N";
        x->fields = fields;
        x->field_num = 3;
        x->parti.parti_num = 1;
        x->parti.subparti_num = 1;
        x->gsto_no = create_gstore((uint64_t)1 << 32 | (uint32_t)id, 1, STYPE_ROWS, 0, 0);
        x->gsto_nos = &x->gsto_no;
        x->parti_rows = &x->record_num;
        idx.index_type = IDX_BTREE;
        idx.valid = 1;
        idx.key_num = 0;
        idx_cell.datum.ptr = &idx;
        x->indexes = &idx_cell;
        return x;
    }
    Record* rec(int id, const std::string& txt, bool changed_only = false) {
        Record* r = make_record(curr_mem(), 3);
        LMVar* c = rec_cells(r);
        c[0].flags = VAR_NOT_NULL, c[0].len = 4, c[0].value.i4 = id;
        keep.push_back(txt);
        c[1].flags = VAR_NOT_NULL | VAR_OUT_LINE, c[1].len = (uint32_t)txt.size();
        c[1].value.ptr = (void*)keep.back().data();
        if (changed_only) c[0].flags2 = 0x02, c[1].flags = 0, c[1].len = 0;
        return r;
    }
    Record* read(const ROWID& r) { return load_table_ai_row(t, r); }
    static std::string text_of(Record* r, int col) {
        LMVar* c = &rec_cells(r)[col];
        return std::string(var_data(c), c->len);
    }
};

TEST_F(TableRows, PermissionsAreRefusedBeforeAnyTrigger) {
    ROWID r = insert_table_row(t, rec(1, "a"), 0);
    struct Case {
        int32_t mask;
        int err;
        std::function<void()> op;
    } cases[] = {
        {ACL_UPDATE | ACL_DELETE, 371, [&] { insert_table_row(t, rec(2, "b"), 0); }},
        {ACL_INSERT | ACL_DELETE, 374, [&] { update_table_row(t, r, rec(1, "a"), rec(3, "", true), true, 0); }},
        {ACL_INSERT | ACL_UPDATE, 376, [&] { delete_table_row(t, r, rec(1, "a"), 0); }},
    };
    for (auto& c : cases) {
        t->acl_mask = c.mask;
        g_calls.clear();
        EXPECT_EQ(err_of(c.op), c.err);
        EXPECT_TRUE(g_calls.empty()) << c.err;
        EXPECT_NE(strstr(curr_thd()->err_text, "T"), nullptr);
    }
}

TEST_F(TableRows, InsertReadUpdateDelete) {
    ROWID r = insert_table_row(t, rec(5, "hello"), 0);
    EXPECT_EQ(r.w[0] >> 32, t->gsto_no);
    EXPECT_EQ(r.w[1], 0u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"trigger 1.3", "ins " + std::to_string(r.w[0]), "trigger 1.4"}));
    Record* back = read(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(rec_cells(back)[0].value.i4, 5);
    EXPECT_EQ(text_of(back, 1), "hello");
    EXPECT_TRUE(var_is_null(&rec_cells(back)[2]));
    // An update of column 0 keeps the ROWID and moves the index entry.
    g_calls.clear();
    Record* nw = rec(6, "", true);
    update_table_row(t, r, back, nw, true, 0);
    back = read(r);
    EXPECT_EQ(rec_cells(back)[0].value.i4, 6);
    EXPECT_EQ(text_of(back, 1), "hello");
    // No key column read: the index entry is left alone.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"trigger 2.3", "trigger 2.4"}));
    g_calls.clear();
    EXPECT_EQ(delete_table_row(t, r, back, 0), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"trigger 4.3", "del " + std::to_string(r.w[0]) + " 6", "trigger 4.4"}));
    EXPECT_EQ(read(r), nullptr);  // the delete is the transaction's own: the after image is gone
    // A second delete by the same transaction: -1338, nothing else touched.
    g_calls.clear();
    EXPECT_EQ(delete_table_row(t, r, back, 0), -ERR_STO_TX_DEL);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"trigger 4.3", "trigger 4.4"}));
}

// An index of a kind whose unit is not linked (R-tree, full-text, bitmap)
// refuses the row change rather than leaving the index without its entry.
TEST_F(TableRows, IndexKindsWithoutTheirUnitRefuse) {
    for (int kind : {IDX_RTREE, IDX_FULLTEXT, IDX_BITMAP}) {
        idx.index_type = kind;
        EXPECT_EQ(err_of([&] { insert_table_row(t, rec(8, "k"), 0); }), ERR_NO_SUPPORT) << kind;
    }
}

// Every entry that takes a ROWID refuses one whose global store belongs to
// another table, before any store is touched; the null ROWID reads as 540.
TEST_F(TableRows, RowidOfAnotherTableIsRefusedAtEveryEntry) {
    Field saved[3];
    memcpy(saved, fields, sizeof saved);
    Table* other = make_table(8);
    ROWID foreign = insert_table_row(other, rec(1, "x"), 0);
    memcpy(fields, saved, sizeof saved);
    LMVar out{};
    struct Case {
        const char* what;
        std::function<void()> op;
    } cases[] = {
        {"ai", [&] { load_table_ai_row(t, foreign, &out); }},
        {"ai record", [&] { load_table_ai_row(t, foreign); }},
        {"vi", [&] { load_table_vi_row(t, foreign, &out); }},
        {"update", [&] { update_table_row(t, foreign, rec(1, "x"), rec(2, "", true), false, 0); }},
        {"delete", [&] { delete_table_row(t, foreign, rec(1, "x"), 0); }},
    };
    for (auto& c : cases) EXPECT_EQ(err_of(c.op), 525) << c.what;
    // Nothing happened to the other table's row.
    EXPECT_EQ(rec_cells(load_table_ai_row(other, foreign))[0].value.i4, 1);
    EXPECT_EQ(err_of([&] { load_table_ai_row(t, null_rowid(), &out); }), 540);
}

TEST_F(TableRows, FullTailGrowsTheChain) {
    std::string big(3000, 'z');
    uint32_t first = t->gsto_no;
    ROWID last{};
    std::vector<ROWID> all;
    for (int i = 0; i < 400; i++) {
        int e = err_of([&] { all.push_back(last = insert_table_row(t, rec(i, big), 0)); });
        ASSERT_EQ(e, 0) << i << " " << curr_thd()->err_text;
    }
    EXPECT_NE(last.w[0] >> 32, first);
    EXPECT_EQ(get_next_gstore(first, nullptr), (uint32_t)(last.w[0] >> 32));
    for (int i : {0, 200, 399}) EXPECT_EQ(rec_cells(read(all[(size_t)i]))[0].value.i4, i);
    EXPECT_EQ(get_table_row_num(t, true, false), 400);
}

TEST_F(TableRows, HotSpotRingSpreadsInsertsOverThreeStores) {
    t->hotspot_num = 3;
    build_insert_ctls(t);
    std::vector<uint32_t> used;
    // Three threads, each inserting one row: each takes the next entry.
    struct Arg {
        Table* t;
        Record* r;
        ROWID out;
    } args[3] = {{t, rec(0, "r"), {}}, {t, rec(1, "r"), {}}, {t, rec(2, "r"), {}}};
    std::vector<st::Thread*> ths;
    for (auto& a : args)
        ths.push_back(st::spawn(
            [](void* p) {
                Arg* a = (Arg*)p;
                a->out = insert_table_row(a->t, a->r, 0);
            },
            &a));
    for (auto* th : ths) ASSERT_TRUE(st::join_within(th));
    for (auto& a : args) used.push_back((uint32_t)(a.out.w[0] >> 32));
    std::sort(used.begin(), used.end());
    EXPECT_EQ(std::unique(used.begin(), used.end()) - used.begin(), 3);
    // The fourth insert goes round to a store of the ring again.
    uint32_t g4 = (uint32_t)(insert_table_row(t, rec(9, "r"), 0).w[0] >> 32);
    EXPECT_TRUE(std::find(used.begin(), used.end(), g4) != used.end());
}

// A ring over a chain shorter than hotspot_num grows the chain; over a
// longer one it takes the last stores; a rebuild follows the chain.
TEST_F(TableRows, HotSpotRingsGrowShortChainsAndFollowRebuilds) {
    auto chain = [&](uint32_t first) {
        std::vector<uint32_t> out;
        for (uint32_t g = first; g; g = get_next_gstore(g, nullptr)) out.push_back(g);
        return out;
    };
    t->hotspot_num = 3;
    build_insert_ctls(t);
    std::vector<uint32_t> c = chain(t->gsto_no);
    ASSERT_EQ(c.size(), 3u);
    HotRing* r = ((HotRing**)t->insert_ctls)[0];
    EXPECT_EQ(std::vector<uint32_t>(r->gstos, r->gstos + 3), c);
    r->counter = 7;
    append_gstore(t->gsto_no, c.back(), nullptr);
    append_gstore(t->gsto_no, get_tail_gstore(t->gsto_no, nullptr), nullptr);
    c = chain(t->gsto_no);
    ASSERT_EQ(c.size(), 5u);
    rebuild_insert_ctls(t);
    EXPECT_EQ(std::vector<uint32_t>(r->gstos, r->gstos + 3), std::vector<uint32_t>(c.begin() + 2, c.end()));
    EXPECT_EQ(r->counter, 7u);
    HotRing* fresh = build_parti_insert_ctl(t, 0);
    EXPECT_EQ(std::vector<uint32_t>(fresh->gstos, fresh->gstos + 3), std::vector<uint32_t>(c.begin() + 2, c.end()));
    EXPECT_EQ(chain(t->gsto_no).size(), 5u);
}

// A row whose partition changes moves: a new ROWID in the other partition,
// the columns the statement did not set carried over from the stored row,
// the old position empty and its index entry removed with the old values.
TEST_F(TableRows, RowChangingPartitionMovesWithItsValues) {
    uint32_t second = create_gstore((uint64_t)1 << 32 | 7, 1, STYPE_ROWS, 0, 0);
    uint32_t heads[2] = {t->gsto_no, second};
    int64_t rows[2] = {};
    int32_t keys[1] = {0};
    t->gsto_nos = heads;
    t->parti_rows = rows;
    t->parti.parti_num = 2;
    t->parti.parti_key_num = 1;
    t->parti.parti_keys = keys;
    Record* old = rec(5, "kept text");
    ROWID r = insert_table_row(t, old, 0);
    EXPECT_EQ(r.w[0] >> 32, heads[0]);
    g_calls.clear();
    Record* nw = rec(150, "", true);
    ROWID moved = update_heap_table_row(t, r, old, nw, 0);
    EXPECT_EQ(moved.w[0] >> 32, second);
    Record* back = read(moved);
    EXPECT_EQ(rec_cells(back)[0].value.i4, 150);
    EXPECT_EQ(text_of(back, 1), "kept text");
    EXPECT_EQ(read(r), nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"del " + std::to_string(r.w[0]) + " 5",
                                                 "ins " + std::to_string(moved.w[0])}));
    EXPECT_EQ(get_table_row_num(t, true, false), 1);
    EXPECT_EQ(rows[0] + rows[1], 1);
}

// LOB columns of a record before it is placed: the 511-byte inline limit
// (cell length 519) in a column that allows inline values, a 1-byte value
// stored as a LOB in one that does not, a client-stream value refused
// before anything is written when the session layer is absent, and the
// chain of the row's partition.
TEST_F(TableRows, LobColumnsInlineLimitFlagStreamAndPartitionChain) {
    uint32_t heads[2] = {create_gstore((uint64_t)1 << 32 | 7, 1, STYPE_LOB, 0, 0),
                         create_gstore((uint64_t)1 << 32 | 7, 1, STYPE_LOB, 0, 0)};
    LobColumn lc{};
    lc.col_no = 1;
    lc.valid = 1;
    lc.gsto_no = heads[0];
    lc.gsto_nos = &lc.gsto_no;
    t->lob_num = 1;
    t->lob_cols = &lc;
    std::vector<Blob> descs(8);
    int used = 0;
    auto lob_rec = [&](int id, const std::string& v, int kind = LOB_REF) {
        Record* r = rec(id, "");
        Blob& b = descs[(size_t)used++];
        b = Blob{};
        b.kind[0] = (uint8_t)kind;
        b.length = (uint32_t)v.size();
        keep.push_back(v);
        if (kind == LOB_STREAM)
            memcpy(b.data, "LOCATOR1", 8);
        else
            b.ptr = keep.back().data();
        LMVar* c = &rec_cells(r)[1];
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        c->len = 16;
        c->value.ptr = &b;
        return r;
    };
    auto cell = [](Record* r) { return &rec_cells(r)[1]; };
    auto kind = [&](Record* r) { return blob_kind((Blob*)cell(r)->value.ptr); };
    auto stored_bytes = [&](Record* r) {
        Blob* b = (Blob*)cell(r)->value.ptr;
        std::string out(b->length, '\0');
        EXPECT_EQ(read_lob(b->lob_id, 0, out.data(), (int)out.size()), (int)out.size());
        return out;
    };
    std::string v511(511, 'a'), v512(512, 'b');
    Record* r1 = lob_rec(1, v511);
    try_insert_blob(t, r1, 0);
    EXPECT_EQ(kind(r1), LOB_INLINE);
    EXPECT_EQ(cell(r1)->len, 519u);
    Record* r2 = lob_rec(2, v512);
    try_insert_blob(t, r2, 0);
    ASSERT_EQ(kind(r2), LOB_STORED);
    EXPECT_EQ(cell(r2)->len, 16u);
    EXPECT_EQ(lpos_gsto(((Blob*)cell(r2)->value.ptr)->lob_id), heads[0]);
    EXPECT_EQ(stored_bytes(r2), v512);
    // A column that does not allow inline values.
    lc.valid = 0;
    Record* r3 = lob_rec(3, "z");
    try_insert_blob(t, r3, 0);
    ASSERT_EQ(kind(r3), LOB_STORED);
    EXPECT_EQ(stored_bytes(r3), "z");
    lc.valid = 1;
    // No session layer in this program: the stream is refused.
    EXPECT_EQ(err_of([&] { try_insert_blob(t, lob_rec(4, "", LOB_STREAM), 0); }), ERR_NO_SUPPORT);
    // Partitioned: without per-partition heads refused; with them the
    // row's partition (ids from 100 in the second) picks the chain.
    int32_t keys[1] = {0};
    t->parti.parti_num = 2;
    t->parti.parti_key_num = 1;
    t->parti.parti_keys = keys;
    EXPECT_EQ(err_of([&] { try_insert_blob(t, lob_rec(5, v512), 0); }), ERR_NO_SUPPORT);
    lc.gsto_nos = heads;
    Record* r6 = lob_rec(150, v512);
    try_insert_blob(t, r6, 0);
    EXPECT_EQ(lpos_gsto(((Blob*)cell(r6)->value.ptr)->lob_id), heads[1]);
    t->parti.parti_num = 1;
    t->lob_num = 0;
    t->lob_cols = nullptr;
}

// A table with a single partition still routes its rows: an offline
// partition refuses them (429) and nothing is stored.
TEST_F(TableRows, SinglePartitionIsRoutedAndCanBeOffline) {
    int32_t keys[1] = {0};
    uint8_t online[1] = {0};
    char* names[1] = {(char*)"P0"};
    t->parti.parti_type = 1;
    t->parti.parti_key_num = 1;
    t->parti.parti_keys = keys;
    t->parti.parti_online = online;
    t->parti.parti_names = names;
    EXPECT_EQ(err_of([&] { insert_table_row(t, rec(1, "x"), 0); }), 429);  // 分区%s不存在或不在线
    EXPECT_EQ(get_table_row_num(t, true, false), 0);
    online[0] = 1;
    EXPECT_EQ(err_of([&] { insert_table_row(t, rec(1, "x"), 0); }), 0);
    t->parti = PartiGroup{};
    t->parti.parti_num = 1;
    t->parti.subparti_num = 1;
}

// With the replace flag a unique conflict deletes the conflicting row
// through the table level: its own values remove its index entry, the
// delete triggers fire, then the new row is stored.
TEST_F(TableRows, ReplaceFlagDeletesTheConflictingRowThroughTheTableLevel) {
    UKeyCons uk{};
    uk.head.kind = CONS_UKEY, uk.head.enable = 1, uk.head.valid = 1, uk.head.name = (char*)"UK";
    uk.index = &idx;
    List cell{};
    cell.datum.ptr = &uk;
    t->constraints = &cell;
    ROWID a = insert_table_row(t, rec(1, "old"), 0);
    g_unique_count = 1;
    g_conflicts = {(long long)a.w[0]};
    EXPECT_EQ(err_of([&] { insert_table_row(t, rec(1, "new"), 0); }), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(insert_table_row(t, rec(1, "new"), INS_IGNORE).w[0], ~0ull);  // ignored
    g_calls.clear();
    ROWID b = insert_table_row(t, rec(1, "new"), INS_REPLACE);
    EXPECT_EQ(read(a), nullptr);
    EXPECT_EQ(text_of(read(b), 1), "new");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"trigger 1.3", "trigger 4.3", "del " + std::to_string(a.w[0]) + " 1",
                                                 "trigger 4.4", "ins " + std::to_string(b.w[0]), "trigger 1.4"}));
}

// Deferred checks are registered for each stored row; a row a before
// trigger stood in for registers none (there is no row to check at commit).
TEST_F(TableRows, DeferredChecksOfStoredRowsOnly) {
    CheckFKey fk{};
    fk.head.kind = CONS_CHECK_FKEY, fk.head.enable = 1, fk.head.valid = 1, fk.head.deferred = 1;
    List cell{};
    cell.datum.ptr = &fk;
    t->constraints = &cell;
    auto registered = [&] {
        int n = 0;
        for (TransCb* c = ctl->on_precommit_list; c; c = c->next) n++;
        return n;
    };
    insert_table_row(t, rec(1, "a"), 0);
    insert_table_row(t, rec(2, "b"), 0);
    EXPECT_EQ(registered(), 2);
    g_trigger_replaces = true;
    ROWID none = insert_table_row(t, rec(3, "c"), 0);
    EXPECT_EQ(none.w[0], ~0ull);
    EXPECT_EQ(none.w[1], 0xFFFFFFFFFFFFull);
    EXPECT_EQ(registered(), 2);
    ctl->on_precommit_list = nullptr;
}

TEST_F(TableRows, CountsWithAndWithoutTheTransactionsOwnChanges) {
    ROWID r1 = insert_table_row(t, rec(1, "a"), 0);
    insert_table_row(t, rec(2, "b"), 0);
    insert_table_row(t, rec(3, "c"), 0);
    delete_table_row(t, r1, rec(1, "a"), 0);
    EXPECT_EQ(get_table_row_num(t, false, false), 0);
    EXPECT_EQ(get_table_row_num(t, true, false), 2);
    row_nums_commit(ctl);
    EXPECT_EQ(get_table_row_num(t, false, false), 2);
    EXPECT_EQ(t->record_num, 2);
    insert_table_row(t, rec(4, "d"), 0);
    EXPECT_EQ(get_table_row_num(t, true, false), 3);
    row_nums_rollback(ctl);
    EXPECT_EQ(get_table_row_num(t, true, false), 2);
    EXPECT_EQ(get_table_row_num(t, false, false), 2);
}

// ---- value checks -----------------------------------------------------------------

struct Values : TableRows {
    Field f{};
    Table vt{};
    Record* r = nullptr;
    void col(TType* type, int32_t scale, int32_t preset, bool varying) {
        f = Field{};
        f.type = type, f.scale = scale, f.preset_len = preset, f.varying = varying, f.name = (char*)"C";
        vt = Table{};
        vt.fields = &f;
        vt.field_num = 1;
        r = make_record(curr_mem(), 1);
    }
    LMVar* cell() { return rec_cells(r); }
    void text(const std::string& s) {
        keep.push_back(s);
        cell()->flags = VAR_NOT_NULL | VAR_OUT_LINE, cell()->len = (uint32_t)s.size();
        cell()->value.ptr = (void*)keep.back().data();
    }
};

TEST_F(Values, CharactersBlanksAndLengths) {
    struct Case {
        bool varying;
        int32_t chars;
        std::string in;
        bool warn;
        int err;
        uint32_t len;
        std::string stored;
    } cases[] = {
        {false, 5, "ab   ", false, 0, 5, std::string("ab\0\0\0", 5)},
        {true, 5, "ab   ", false, 0, 2, "ab"},
        {true, 3, "abcde", false, 1213, 0, ""},
        {true, 3, "abcde", true, 0, 3, "abc"},
        {false, 5, "ab", false, 0, 5, std::string("ab\0\0\0", 5)},
        {true, 3, "\xE4\xB8\xAD\xE6\x96\x87x", false, 0, 7, "\xE4\xB8\xAD\xE6\x96\x87x"},  // 3 characters
    };
    for (auto& c : cases) {
        col(&t_char, c.chars, c.varying ? 0 : c.chars, c.varying);
        text(c.in);
        str_trunc_warning = c.warn;
        EXPECT_EQ(err_of([&] { check_insert_record(&vt, r); }), c.err) << c.in;
        str_trunc_warning = false;
        if (c.err) continue;
        EXPECT_EQ(cell()->len, c.len) << c.in;
        EXPECT_EQ(std::string(var_data(cell()), cell()->len), c.stored) << c.in;
    }
}

TEST_F(Values, NumbersNullsAndTheFixedLengthAnswer) {
    // NUMERIC(10,2) 1.5 (scale 1) is kept at scale 2: 150 with scale 2.
    col(&t_num, 10 << 16 | 2, 9, false);
    uint8_t v[2] = {0x01, 15};
    cell()->flags = VAR_NOT_NULL, cell()->len = 2;
    memcpy(cell()->value.bytes, v, 2);
    check_insert_record(&vt, r);
    EXPECT_EQ(cell()->len, 2u);
    EXPECT_EQ((uint8_t)var_data(cell())[0], 0x02);
    EXPECT_EQ((uint8_t)var_data(cell())[1], 150);
    // NUMERIC(3,0) 12345: too many digits.
    col(&t_num, 3 << 16, 9, false);
    uint8_t big[3] = {0x00, 0x39, 0x30};
    cell()->flags = VAR_NOT_NULL, cell()->len = 3;
    memcpy(cell()->value.bytes, big, 3);
    EXPECT_EQ(err_of([&] { check_insert_record(&vt, r); }), 1212);
    // A NULL in a NOT NULL column, unless the table is being transferred.
    col(&t_int, 0, 4, false);
    f.not_null = 1;
    EXPECT_EQ(err_of([&] { check_insert_record(&vt, r); }), ERR_NULL_VAL);
    vt.transferring = 1;
    EXPECT_EQ(err_of([&] { check_insert_record(&vt, r); }), 0);
    // The update answer: true while every changed column is fixed-length.
    col(&t_int, 0, 4, false);
    cell()->flags = VAR_NOT_NULL, cell()->len = 4, cell()->flags2 = 0x02;
    EXPECT_TRUE(check_update_record(&vt, r));
    col(&t_char, 5, 0, true);
    text("xy");
    cell()->flags2 = 0x02;
    EXPECT_FALSE(check_update_record(&vt, r));
}

// A heap row's lock stamp is busy only when another running transaction
// locked it without being its writer; a number past the active bitmap's
// range reads the bitmap by its number modulo the range (the stamp holds
// 24 bits, the bitmap 2^23).
TEST(RowLockStamp, BusyOnlyForAnotherRunningLocker) {
    std::vector<uint8_t> masks(ACT_MASK_BYTES);
    uint8_t* saved = act_trans_masks;
    act_trans_masks = masks.data();
    const uint32_t me = 5, high = 0xFFFFF5;
    act_mask_set(7);
    act_mask_set(high);
    const struct {
        uint32_t owner, writer;
        bool busy;
    } cases[] = {
        {0, 0, false}, {me, 0, false}, {7, 0, true}, {9, 0, false}, {high, 0, true}, {high & 0x7FFFFF, 0, true},
    };
    for (const auto& c : cases) {
        alignas(8) uint8_t bytes[sizeof(Row) + 8] = {};
        Row* row = (Row*)bytes;
        set_row_lock_owner(row, c.owner);
        row->prefix[11] = (uint8_t)(c.writer >> 16), row->prefix[12] = (uint8_t)(c.writer >> 8),
        row->prefix[13] = (uint8_t)c.writer;
        EXPECT_EQ(row_lock_owner(row), c.owner);
        EXPECT_EQ(row_lock_busy(row, me), c.busy) << c.owner;
    }
    act_trans_masks = saved;
}

}  // namespace
