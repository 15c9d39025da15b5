// The index join and the index forms of the sub-query link over heap rows of
// the storage test database read through stand-in B-tree lets (each slot's
// entries held by the test): a join begun again, mid-pass or at its end,
// gives the rows of a fresh pass; empty and NULL key sets; the key-list
// begin of the index scan (keys looked up once, a new key set replacing the
// old without a stop) and the partition slots a probe key reaches; and
// every link kind of both index forms against the link's truth table, NULLs
// on both sides, over one batch and two.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/idx_join.h"
#include "sql/exec/idx_scan.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/tablet.h"
#include "tests/sql/exec_rows.h"
#include "tests/sql/link_brute.h"
#include "tests/sql/scan_env.h"
#include "types/core/registry.h"

namespace {

// ---- stand-in lets: one per partition slot ---------------------------------------------

struct Entry {
    int slot;
    int a, b;  // the key columns; NUL for NULL
    long long gpos;
};
std::vector<Entry> entries;
std::vector<uint32_t> slot_sto;           // local store number of each slot's let
std::vector<int> picked;                  // slots asked for, in order
std::vector<std::vector<int>> looked_up;  // the key of every let search

void fake_pick(Index*, int slot, Key*, Key*, XVector<Tablet>& out, int) {
    picked.push_back(slot);
    out.add(Tablet{(uint16_t)my_node_id, slot_sto[(size_t)slot]});
}

// The positions of the let's entries whose leading columns equal the key.
void fake_rowposs(Store* s, Key* low, Key*, int, Eval*, XVector1K<long long>& out) {
    int slot = -1;
    for (size_t i = 0; i < slot_sto.size(); i++)
        if (get_store(slot_sto[i]) == s) slot = (int)i;
    std::vector<int> key;
    for (int c = 0; c < low->num; c++)
        key.push_back(low->cells[c].bound || !low->cells[c].val || var_is_null(low->cells[c].val)
                          ? NUL
                          : low->cells[c].val->value.i4);
    looked_up.push_back(key);
    for (const Entry& e : entries) {
        if (e.slot != slot) continue;
        bool eq = true;
        for (int c = 0; c < low->num && eq; c++) {
            int v = c == 0 ? e.a : e.b;
            eq = v != NUL && key[(size_t)c] != NUL && v == key[(size_t)c];
        }
        if (eq) out.add(e.gpos);
    }
}

const IdxLetOps fake_ops = {fake_pick, fake_rowposs};

typedef std::pair<int, int> Pair;
typedef std::vector<std::string> Rows;

std::string txt(const LMVar* v) { return var_is_null(v) ? std::string("N") : std::to_string(v->value.i4); }
std::string txt(int v) { return v == NUL ? std::string("N") : std::to_string(v); }

struct IdxJoinTest : testing::Test {
    static void SetUpTestSuite() {
        init_type_system();
        init_sga_mgr(64);
    }
    MemCtx* mem = nullptr;
    Table tab{};
    Field fields[2]{};
    int32_t pkeys[2] = {0, 1};
    int32_t skeys[1] = {1};
    std::vector<uint32_t> heads;
    std::vector<Pair> table_rows;  // the rows put into the table
    const IdxLetOps* saved_ops = nullptr;
    std::vector<std::vector<std::vector<LMVar>>*> sources;
    std::vector<char*> works;

    void SetUp() override {
        scan_env::open();
        mem = curr_mem();
        saved_ops = idx_let_ops();
        set_idx_let_ops(&fake_ops);
        entries.clear();
        slot_sto.clear();
        picked.clear();
        looked_up.clear();
        fields[0].type = fields[1].type = get_type(TYPE_I4);
        tab.head.db_id = 1;
        tab.head.obj_id = 77;
        tab.head.name = (char*)"T";
        tab.fields = fields;
        tab.field_num = 2;
        partition(0, 1, 1);
    }
    void TearDown() override {
        set_idx_let_ops(saved_ops);
        for (auto* t : sources) {
            for (auto& r : *t)
                for (auto& c : r) ReleaseVar(&c);
            delete t;
        }
        for (char* w : works) free(w);
        scan_env::close();
    }
    // The table's partitions: type 0 (one), 1 RANGE over (A, B) with the
    // bounds (10, 0), (20, 0), MAXVALUE, 3 HASH over A into n; sub-partitions
    // (nsub > 1) HASH over B.
    void partition(int type, int n, int nsub) {
        PartiGroup& g = tab.parti;
        g = PartiGroup{};
        g.parti_type = type;
        g.parti_num = n;
        g.subparti_num = nsub;
        if (type == 1) {
            g.parti_key_num = 2;
            g.parti_keys = pkeys;
            g.parti_vals = (Key**)mc_alloc0(mem, sizeof(Key*) * 3);
            g.parti_vals[0] = key({10, 0});
            g.parti_vals[1] = key({20, 0});
            g.parti_vals[2] = key({INT32_MAX, INT32_MAX});
        } else if (type == 3) {
            g.parti_key_num = 1;
            g.parti_keys = pkeys;
        }
        if (nsub > 1) {
            g.subparti_type = 3;
            g.subparti_key_num = 1;
            g.subparti_keys = skeys;
        }
        heads.clear();
        slot_sto.clear();
        for (int s = 0; s < n * nsub; s++) {
            heads.push_back(create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0));
            uint16_t node;
            uint32_t sto, split;
            get_major_info(heads.back(), node, sto, split);
            slot_sto.push_back(sto);
        }
        tab.gsto_no = heads[0];
        tab.gsto_nos = heads.data();
    }
    Key* key(std::vector<int> vals) {
        Key* k = (Key*)mc_alloc0(mem, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * vals.size()));
        k->num = (int)vals.size();
        for (size_t i = 0; i < vals.size(); i++) {
            KeyCell& c = k->cells[i];
            c.type_id = TYPE_I4;
            if (vals[i] == INT32_MAX) {
                c.bound = 1;
                continue;
            }
            c.val = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
            if (vals[i] != NUL) set_i4(c.val, vals[i]);
        }
        return k;
    }
    // An index over the first ncols columns, local to the table's
    // partitions or (global) unpartitioned.
    Index* index(int ncols, bool local = true, bool b_only = false) {
        auto* ix = (Index*)mc_alloc0(mem, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart)));
        ix->db_id = 1;
        ix->table_id = 77;
        ix->index_id = 5;
        ix->name = (char*)"I";
        ix->table = &tab;
        ix->valid = 1;
        ix->key_num = ncols;
        ix->key_types = (uint16_t*)mc_alloc0(mem, sizeof(uint16_t) * 2);
        for (int i = 0; i < ncols; i++) {
            ix->keys[i].col_no = b_only ? 1 : i;
            ix->keys[i].type_id = TYPE_I4;
            ix->key_types[i] = TYPE_I4;
        }
        ix->is_local = local && tab.parti.parti_type != 0;
        if (ix->is_local) {
            ix->parti = tab.parti;
        } else {
            ix->parti.parti_num = 1;
            ix->parti.subparti_num = 1;
        }
        pre_set_clip_flag(ix);
        return ix;
    }
    // Puts (a, b) into its partition slot of the table and an entry into
    // the same slot of the index (the index's slot 0 when it is global).
    void put(int a, int b, Index* ix) {
        char buf[sizeof(Record) + 2 * sizeof(LMVar)] = {};
        Record* r = (Record*)buf;
        r->col_num = 2;
        if (a != NUL) set_i4(&rec_cells(r)[0], a);
        if (b != NUL) set_i4(&rec_cells(r)[1], b);
        int slot = 0;
        if (tab.parti.parti_type) {
            slot = get_parti_no(&tab, r) * tab.parti.subparti_num;
            if (tab.parti.subparti_num > 1) slot += get_subparti_no(&tab, r);
        }
        scan_env::as(10);
        Row* row = make_heap_row(mem, r, false);
        ROWID out{};
        ASSERT_EQ(insert_heap_row(scan_env::local(heads[(size_t)slot]), row, 0, out, 0), 0);
        long long g = (long long)make_rowpos(heads[(size_t)slot], pos_blk(out.w[0]), pos_slot(out.w[0]));
        // A global index here has one slot, read through the first let.
        int eslot = ix->is_local ? slot : 0;
        entries.push_back({eslot, ix->keys[0].col_no == 1 ? b : a, b, g});
        table_rows.push_back({a, b});
    }
    // The table's columns A, B and, with rowid, its ROWID.
    Eval** columns(bool rowid) {
        Eval** t = (Eval**)mc_alloc0(mem, sizeof(Eval*) * 3);
        for (int i = 0; i < 2; i++) t[i] = make_field_val_col(mem, i, TYPE_I4);
        if (rowid) t[2] = make_field_val_col(mem, PSEUDO_ROWID, TYPE_ROWID);
        return t;
    }
    BtIdxScan* scan(Index* ix, bool rowid = false) {
        Eval** t = columns(rowid);
        return new (mc_alloc0(mem, sizeof(BtIdxScan))) BtIdxScan(mem, ix, t, rowid ? 3 : 2, nullptr, nullptr, 0, nullptr,
                                                                  nullptr, 0, nullptr, nullptr, nullptr, 0,
                                                                  nullptr, nullptr, nullptr, false, false, 1, 0);
    }
    RowsScan* source(const std::vector<Pair>& rows, double estimate = 100) {
        auto* t = new std::vector<std::vector<LMVar>>;
        for (auto& r : rows) {
            std::vector<LMVar> cells(2);
            if (r.first != NUL) set_i4(&cells[0], r.first);
            if (r.second != NUL) set_i4(&cells[1], r.second);
            t->push_back(cells);
        }
        sources.push_back(t);
        RowsScan* s = new (mc_alloc0(mem, sizeof(RowsScan))) RowsScan(2, t);
        s->row_num = estimate;
        return s;
    }
    Eval* col(Scan* s, int i) { return make_scan_data(mem, s, i, TYPE_I4); }
    Eval** list(std::vector<Eval*> v) {
        Eval** e = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (v.size() + 1)));
        for (size_t i = 0; i < v.size(); i++) e[i] = v[i];
        return e;
    }
    // Outer (k, y) joined with the table's rows whose A equals k; the
    // targets are k, y, A, B. join_cond: B > 100 (no row has it).
    IndexJoin* join(Scan* outer, BtIdxScan* inner, JType jt, bool refuse_all = false) {
        Eval* cond = nullptr;
        if (refuse_all) {
            LMVar v{};
            set_i4(&v, 100);
            Operator* op = get_operator(">", get_type(TYPE_I4), get_type(TYPE_I4));
            cond = make_oper_node(mem, op, col(inner, 1), make_const_node(mem, &v, TYPE_I4), nullptr);
        }
        return new (mc_alloc0(mem, sizeof(IndexJoin)))
            IndexJoin(mem, 4, list({col(outer, 0), col(outer, 1), col(inner, 0), col(inner, 1)}), inner, outer, 1,
                      list({col(outer, 0)}), 1, list({col(inner, 0)}), list({col(outer, 0)}), cond, nullptr, jt, 1,
                      1);
    }
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    // Up to limit rows of one pass from a begin (the operator is begun,
    // not stopped); each row as its cells joined by ",".
    static Rows pass(Scan* s, char* w, size_t limit = SIZE_MAX) {
        Rows out;
        if (s->begin(w))
            while (out.size() < limit && s->next(w)) {
                LMVar* c = s->wk(w)->cells;
                std::string line;
                for (int i = 0; i < s->target_num; i++) line += (i ? "," : "") + txt(&c[i]);
                out.push_back(line);
            }
        if (limit == SIZE_MAX) EXPECT_FALSE(s->next(w));  // stays at its end
        std::sort(out.begin(), out.end());
        return out;
    }
    // The join by brute force over the rows put into the table.
    Rows brute_join(const std::vector<Pair>& outer, JType jt, bool refuse_all = false) {
        Rows out;
        for (const Pair& o : outer) {
            bool any = false;
            for (const Pair& t : table_rows)
                if (o.first != NUL && t.first == o.first && !refuse_all) {
                    out.push_back(txt(o.first) + "," + txt(o.second) + "," + txt(t.first) + "," + txt(t.second));
                    any = true;
                }
            if (!any && (jt == J_RIGHT || jt == J_FULL)) out.push_back(txt(o.first) + "," + txt(o.second) + ",N,N");
        }
        if (jt == J_LEFT || jt == J_FULL)
            for (const Pair& t : table_rows) {
                bool any = false;
                for (const Pair& o : outer) any |= o.first != NUL && t.first == o.first && !refuse_all;
                if (!any) out.push_back("N,N," + txt(t.first) + "," + txt(t.second));
            }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// ---- the index join ---------------------------------------------------------------------

// In one execution the join is begun again after a few rows, after its last
// row and after a stop: each pass gives the rows of the first, which are the
// brute-force join's, for an inner and a right join, over one batch and
// over two (10,001 outer rows: the index is begun once per batch).
TEST_F(IdxJoinTest, ReBegunJoinGivesTheRowsOfAFreshPass) {
    Index* ix = index(1);
    for (int i = 0; i < 300; i++) put(i % 7 == 0 ? NUL : i % 120, i, ix);
    std::mt19937 rng(3);
    for (int n : {40, kIdxJoinBatch + 1}) {
        std::vector<Pair> outer;
        for (int i = 0; i < n; i++) outer.push_back({i % 11 == 0 ? NUL : (int)(rng() % 150), i % 5 ? i : NUL});
        for (JType jt : {J_INNER, J_RIGHT}) {
            SCOPED_TRACE(std::to_string(n) + (jt == J_RIGHT ? " right" : " inner"));
            IndexJoin* j = join(source(outer), scan(ix), jt);
            char* w = work_area();
            Rows want = brute_join(outer, jt);
            j->init(w);
            int64_t b0 = bt_idx_scan_begins.load();
            EXPECT_EQ(pass(j, w), want);
            EXPECT_EQ(bt_idx_scan_begins.load() - b0, n > kIdxJoinBatch ? 2 : 1);
            pass(j, w, 5);  // part of a pass, then begun again
            EXPECT_EQ(pass(j, w), want);
            j->stop(w);
            EXPECT_EQ(pass(j, w), want);
            j->stop(w);
            j->clean(w);
        }
    }
}

// An empty outer input begins no index scan; outer rows whose keys are all
// NULL look no key up: the inner join gives nothing, the right join every
// outer row with the index side NULL, as it does when the join condition
// refuses every row the index found.
TEST_F(IdxJoinTest, EmptyAndNullKeySets) {
    Index* ix = index(1);
    for (int i = 0; i < 20; i++) put(i % 3 == 0 ? NUL : i, i, ix);
    struct Case {
        std::vector<Pair> outer;
        JType jt;
        bool refuse_all;
        bool looks_up;
    } cases[] = {
        {{}, J_INNER, false, false},
        {{}, J_RIGHT, false, false},
        {{{NUL, 1}, {NUL, 2}}, J_INNER, false, false},
        {{{NUL, 1}, {NUL, 2}}, J_RIGHT, false, false},
        {{{1, 1}, {2, 2}, {NUL, 3}}, J_RIGHT, true, true},
        {{{1, 1}, {5, 5}, {NUL, 3}}, J_INNER, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outer.size()) + " outer rows, kind " + std::to_string(c.jt));
        IndexJoin* j = join(source(c.outer), scan(ix), c.jt, c.refuse_all);
        char* w = work_area();
        looked_up.clear();
        int64_t b0 = bt_idx_scan_begins.load();
        j->init(w);
        EXPECT_EQ(pass(j, w), brute_join(c.outer, c.jt, c.refuse_all));
        EXPECT_EQ(!looked_up.empty(), c.looks_up);
        if (c.outer.empty()) EXPECT_EQ(bt_idx_scan_begins.load(), b0);
        j->stop(w);
        j->clean(w);
    }
}

// Left and full joins keep the index side's rows: those no outer row
// matched come from a pass over the whole table (the matched ones, known by
// their ROWIDs, left out) with the outer side NULL, over NULL keys, keys
// duplicated on both sides, an empty side, a join condition that refuses
// every pair, two batches and a join begun again; every kind against the
// brute-force join.
TEST_F(IdxJoinTest, LeftAndFullJoinsKeepTheIndexSideRows) {
    Index* ix = index(1);
    for (int i = 0; i < 30; i++) put(i % 4 == 0 ? NUL : i % 9, i, ix);
    std::vector<Pair> big;
    for (int i = 0; i < kIdxJoinBatch + 1; i++) big.push_back({i < 10 ? 2 : 100 + i, i});
    struct Case {
        const char* name;
        std::vector<Pair> outer;
        bool refuse_all;
    } cases[] = {
        {"duplicate keys, NULLs", {{1, 1}, {1, 2}, {5, 3}, {NUL, 4}, {40, 5}}, false},
        {"no outer row", {}, false},
        {"NULL keys only", {{NUL, 1}, {NUL, 2}}, false},
        {"every pair refused", {{1, 1}, {3, 2}}, true},
        {"two batches", big, false},
    };
    for (const Case& c : cases)
        for (JType jt : {J_INNER, J_LEFT, J_FULL, J_RIGHT}) {
            SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(jt));
            BtIdxScan* in = scan(ix, true);
            IndexJoin* j = join(source(c.outer), in, jt, c.refuse_all);
            j->inner_all = new (mc_alloc0(mem, sizeof(SeqScan)))
                SeqScan(mem, &tab, columns(true), 3, nullptr, nullptr, false, false);
            j->inner_rowid = col(in, 2);
            char* w = work_area();
            j->init(w);
            Rows want = brute_join(c.outer, jt, c.refuse_all);
            EXPECT_EQ(pass(j, w), want);
            pass(j, w, 3);  // part of a pass, then begun again
            EXPECT_EQ(pass(j, w), want);
            j->stop(w);
            j->clean(w);
        }
    // Without the pass over the table the index-side rows are not known:
    // refused, not answered with the matched rows only.
    IndexJoin* j = join(source({{1, 1}}), scan(ix), J_LEFT);
    char* w = work_area();
    j->init(w);
    int err = 0;
    try {
        j->begin(w);
    } catch (LMEx1&) {
        err = curr_thd()->err_code;
        clear_thd_error();
    }
    EXPECT_EQ(err, 19067);
    j->stop(w);
    j->clean(w);
}

// ---- the key-list begin ---------------------------------------------------------------

// Keys [5, 3, 5] look 3 and 5 up once each; a second key set replaces the
// first without a stop, mid-pass; an empty key set gives no row.
TEST_F(IdxJoinTest, KeyListBeginLooksEachKeyUpOnceAndStartsAfresh) {
    Index* ix = index(1);
    for (int i = 0; i < 40; i++) put(i % 10, i, ix);
    BtIdxScan* s = scan(ix);
    char* w = work_area();
    s->init(w);
    auto keys_of = [&](std::vector<int> v) {
        XVector<Key*> k;
        for (int x : v) k.add(key({x}));
        return k;
    };
    auto rows_of = [&](std::vector<int> ks) {
        Rows out;
        for (const Pair& t : table_rows)
            if (std::find(ks.begin(), ks.end(), t.first) != ks.end()) out.push_back(txt(t.first) + "," + txt(t.second));
        std::sort(out.begin(), out.end());
        return out;
    };
    auto read = [&](size_t limit) {
        Rows out;
        while (out.size() < limit && s->next(w)) {
            LMVar* c = s->wk(w)->cells;
            out.push_back(txt(&c[0]) + "," + txt(&c[1]));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    XVector<Key*> k1 = keys_of({5, 3, 5});
    ASSERT_TRUE(s->begin_keys(w, k1));
    EXPECT_EQ(looked_up, (std::vector<std::vector<int>>{{3}, {5}}));
    read(2);
    XVector<Key*> k2 = keys_of({7});
    ASSERT_TRUE(s->begin_keys(w, k2));
    EXPECT_EQ(read(SIZE_MAX), rows_of({7}));
    XVector<Key*> k3 = keys_of({});
    EXPECT_FALSE(s->begin_keys(w, k3));
    EXPECT_FALSE(s->next(w));
    XVector<Key*> k4 = keys_of({3, 9});
    ASSERT_TRUE(s->begin_keys(w, k4));
    EXPECT_EQ(read(SIZE_MAX), rows_of({3, 9}));
    s->stop(w);
    s->clean(w);
    k1.clear();
    k2.clear();
    k3.clear();
    k4.clear();
}

// A probe key reaches only the slots that can hold its rows: a key that
// fills the leading partition key columns of its index the one slot its
// values route to (and none when they route nowhere), a shorter one the
// partitions whose bounds can hold it; an index that does not lead with the
// partition keys, or a global one, is searched in every slot. The rows are
// the table's rows with the key either way.
TEST_F(IdxJoinTest, ProbesVisitOnlyTheSlotsTheirKeysCanReach) {
    struct Case {
        int type, nparti, nsub;  // the table's partitions
        int ncols;               // index key columns
        bool local, b_only;
        std::vector<int> key;
        std::vector<int> slots;  // the slots searched
    } cases[] = {
        // RANGE over (A, B): (10, 0), (20, 0), MAXVALUE.
        {1, 3, 1, 2, true, false, {5, 7}, {0}},
        {1, 3, 1, 2, true, false, {10, -1}, {0}},
        {1, 3, 1, 2, true, false, {10, 0}, {1}},
        {1, 3, 1, 2, true, false, {25, 0}, {2}},
        {1, 3, 1, 2, true, false, {5}, {0}},
        {1, 3, 1, 2, true, false, {10}, {0, 1}},
        {1, 3, 1, 2, true, false, {15}, {1}},
        {1, 3, 1, 2, true, false, {20}, {1, 2}},
        // An index that holds A alone of the partition key, one on B alone,
        // and one of its own (unpartitioned).
        {1, 3, 1, 1, true, false, {20}, {0, 1, 2}},
        {1, 3, 1, 1, true, true, {5}, {0, 1, 2}},
        {1, 3, 1, 2, false, false, {5, 7}, {0}},
        // HASH over A into 4, sub-partitions HASH over B into 3.
        {3, 4, 1, 1, true, false, {6}, {-1}},
        {3, 4, 3, 2, true, false, {6, 2}, {-2}},
        {3, 4, 3, 2, true, false, {6}, {-3}},
    };
    for (const Case& c : cases) {
        std::string trace = "parti " + std::to_string(c.type) + " cols " + std::to_string(c.ncols) + " key";
        for (int v : c.key) trace += " " + std::to_string(v);
        SCOPED_TRACE(trace);
        entries.clear();
        table_rows.clear();
        partition(c.type, c.nparti, c.nsub);
        Index* ix = index(c.ncols, c.local, c.b_only);
        for (int a = 0; a < 30; a++)
            for (int b = -2; b < 3; b++) put(a, b, ix);
        // The slot of a hashed key, as the rows are routed.
        std::vector<int> want = c.slots;
        if (c.type == 3) {
            char buf[sizeof(Record) + 2 * sizeof(LMVar)] = {};
            Record* r = (Record*)buf;
            r->col_num = 2;
            set_i4(&rec_cells(r)[0], c.key[0]);
            set_i4(&rec_cells(r)[1], c.key.size() > 1 ? c.key[1] : 0);
            int p = get_parti_no(&tab, r);
            want.clear();
            if (c.slots[0] == -1) want = {p};
            if (c.slots[0] == -2) want = {p * 3 + get_subparti_no(&tab, r)};
            if (c.slots[0] == -3) want = {p * 3, p * 3 + 1, p * 3 + 2};
        }
        BtIdxScan* s = scan(ix);
        char* w = work_area();
        s->init(w);
        XVector<Key*> keys;
        keys.add(key(c.key));
        picked.clear();
        Rows got;
        if (s->begin_keys(w, keys))
            while (s->next(w)) {
                LMVar* v = s->wk(w)->cells;
                got.push_back(txt(&v[0]) + "," + txt(&v[1]));
            }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(picked, want);
        Rows rows;
        for (const Pair& t : table_rows) {
            bool eq = c.b_only ? t.second == c.key[0] : t.first == c.key[0];
            if (c.key.size() > 1) eq = eq && t.second == c.key[1];
            if (eq) rows.push_back(txt(t.first) + "," + txt(t.second));
        }
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(got, rows);
        s->stop(w);
        s->clean(w);
        keys.clear();
    }
}

// ---- the index link ----------------------------------------------------------------------

struct IdxLinkTest : IdxJoinTest {
    // A link keyed on column 0 of both sides comparing outer column 1 with
    // sub-query column 1; the index forms over the table (its rows the
    // sub-query's when sub_indexed, else the outer input's).
    HashLink* link(SubLkT kind, ROp op, Scan* o, Scan* s, bool sub_indexed, bool zero = false) {
        Eval** ce = list({col(o, 1)});
        int* cols = (int*)mc_alloc0(mem, sizeof(int));
        cols[0] = 1;
        TypeID* ct = (TypeID*)mc_alloc0(mem, sizeof(TypeID));
        ct[0] = TYPE_I4;
        CmpFunc* cf = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
        cf[0] = get_type(TYPE_I4)->cmp;
        auto* l = new (mc_alloc0(mem, sizeof(HashLink)))
            HashLink(mem, kind, op, o, s, 1, ce, cols, ct, cf, false, 1, list({col(o, 0)}), nullptr, nullptr, 0, 7,
                     1, 0);
        l->zero_when_empty = zero;
        int32_t* k = (int32_t*)mc_alloc0(mem, sizeof(int32_t));
        l->kind = K_IDX_LINK;
        if (sub_indexed) {
            l->dir = 1;
            l->probe = (BtIdxScan*)s;
            l->probe_key = k;
            l->probe_num = 1;
        } else {
            l->dir = 0;
            l->outer_probe = (BtIdxScan*)o;
            l->outer_probe_key = k;
            l->outer_probe_num = 1;
        }
        return l;
    }
    // The outer rows (as "k,x") a link delivers, twice in one execution; an
    // error as "E<index>".
    Rows run(HashLink* l) {
        char* w = work_area();
        Rows out;
        try {
            l->init(w);
            out = pass(l, w);
            Rows again = pass(l, w);
            EXPECT_EQ(again, out) << "begun again";
            l->stop(w);
        } catch (LMEx1& e) {
            l->stop(w);
            out = {"E" + std::to_string(e.idx)};
        }
        l->clean(w);
        // A failed pass, stopped, pins no block: the statement's next
        // change of it would wait for good.
        EXPECT_EQ(curr_thd()->res_num, 0) << (out.empty() ? "" : out[0]);
        FreeAllRs(curr_thd());
        return out;
    }
    static Rows want_of(SubLkT kind, ROp op, const std::vector<Pair>& outer, const std::vector<Pair>& sub,
                        bool zero = false) {
        Rows want;
        for (const Pair& o : outer) {
            bool d;
            if (!brute(kind, op, o, sub, d, zero).empty()) return {"E960"};
            if (d) want.push_back(txt(o.first) + "," + txt(o.second));
        }
        std::sort(want.begin(), want.end());
        return want;
    }
};

// The kinds whose outer rows without a candidate are never delivered: the
// only ones for which the outer input is read through its index.
bool drops_without_candidate(SubLkT k, bool zero) {
    return k == LK_EXISTS || k == LK_EXISTS_OP || k == LK_ANY || (k == LK_SINGLE && !zero);
}

struct Kind {
    SubLkT kind;
    ROp op;
    bool zero;
    const char* name;
};
const Kind kKinds[] = {
    {LK_EXISTS, R_NONE, false, "EXISTS"},     {LK_NOT_EXISTS, R_NONE, false, "NOT EXISTS"},
    {LK_ANY, R_EQ, false, "IN"},              {LK_ALL, R_NE, false, "NOT IN"},
    {LK_ANY, R_GT, false, "> ANY"},           {LK_ALL, R_LT, false, "< ALL"},
    {LK_SINGLE, R_EQ, false, "= (single)"},   {LK_SINGLE, R_GT, true, "> COUNT"},
    {LK_EXISTS_OP, R_NONE, false, "kind 1"},  {LK_UNIQUE, R_NONE, false, "UNIQUE"},
};

// The truth table, one outer row against the candidates of its key: NULLs
// among the outer values, the compared values and the keys of both sides.
TEST_F(IdxLinkTest, EveryKindFollowsTheTruthTableInBothIndexForms) {
    struct Case {
        Pair outer;
        std::vector<Pair> sub;
    } cases[] = {
        {{1, 2}, {{1, 1}, {1, 2}, {1, 3}}},
        {{1, 4}, {{1, 1}, {1, 2}, {1, 3}}},
        {{1, NUL}, {{1, 1}, {1, 2}}},
        {{1, 2}, {{1, 2}, {1, NUL}}},
        {{1, 4}, {{1, 2}, {1, NUL}}},
        {{1, 4}, {{1, NUL}}},
        {{1, 4}, {{1, NUL}, {1, NUL}}},
        {{1, 0}, {{2, 0}}},
        {{1, 3}, {{2, 0}, {NUL, 3}}},
        {{NUL, 3}, {{NUL, 3}, {1, 3}}},
        {{1, 3}, {{1, 3}}},
        {{1, 3}, {{1, 3}, {1, 3}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        n++;
        for (const Kind& k : kKinds)
            for (bool sub_indexed : {true, false}) {
                if (!sub_indexed && !drops_without_candidate(k.kind, k.zero)) continue;
                entries.clear();
                table_rows.clear();
                Index* ix = index(1);
                // The table holds the indexed side's rows.
                for (const Pair& p : sub_indexed ? c.sub : std::vector<Pair>{c.outer}) put(p.first, p.second, ix);
                Scan* o = sub_indexed ? (Scan*)source({c.outer}) : scan(ix);
                Scan* s = sub_indexed ? (Scan*)scan(ix) : source(c.sub);
                HashLink* l = link(k.kind, k.op, o, s, sub_indexed, k.zero);
                EXPECT_EQ(run(l), want_of(k.kind, k.op, {c.outer}, c.sub, k.zero))
                    << "case " << n << " " << k.name << (sub_indexed ? " (sub-query indexed)" : " (outer indexed)");
            }
    }
}

// Generated rows with NULLs, duplicates and rows without a candidate give
// the verdicts of the link's table: the sub-query-indexed form over one
// batch of outer rows and over two (10,001), the outer-indexed form over
// one (its outer rows are the index's and not batched).
TEST_F(IdxLinkTest, GeneratedRowsInOneBatchAndTwo) {
    std::mt19937 rng(5);
    for (int n : {60, kIdxLinkBatch + 1}) {
        std::vector<Pair> outer, sub;
        for (int i = 0; i < n; i++)
            outer.push_back({i % 97 == 0 ? NUL : (int)(rng() % 400), i % 13 == 0 ? NUL : (int)(rng() % 10)});
        // Keys below 200 at most once, so that the single-row kinds have
        // verdicts besides the error; those above drawn with repeats.
        for (int i = 0; i < 300; i++) {
            int k = i < 200 ? i : 200 + (int)(rng() % 200);
            sub.push_back({i % 19 == 0 ? NUL : k, i % 11 == 0 ? NUL : (int)(rng() % 10)});
        }
        for (const Kind& k : kKinds)
            for (bool sub_indexed : {true, false}) {
                if (!sub_indexed && (n > 100 || !drops_without_candidate(k.kind, k.zero))) continue;
                SCOPED_TRACE(std::string(k.name) + " rows " + std::to_string(n) +
                             (sub_indexed ? " (sub-query indexed)" : " (outer indexed)"));
                entries.clear();
                table_rows.clear();
                Index* ix = index(1);
                const std::vector<Pair>& indexed = sub_indexed ? sub : outer;
                for (const Pair& p : indexed) put(p.first, p.second, ix);
                Scan* o = sub_indexed ? (Scan*)source(outer) : scan(ix);
                Scan* s = sub_indexed ? (Scan*)scan(ix) : source(sub);
                // Keys over 200 have several candidates: the single-row
                // kinds fail unless their outer rows miss those keys.
                std::vector<Pair> outer_used = outer;
                if (k.kind == LK_SINGLE || k.kind == LK_EXISTS_OP) {
                    outer_used.clear();
                    for (const Pair& p : outer)
                        if (p.first == NUL || p.first < 200) outer_used.push_back(p);
                    if (sub_indexed) o = source(outer_used);
                }
                HashLink* l = link(k.kind, k.op, o, s, sub_indexed, k.zero);
                EXPECT_EQ(run(l), want_of(k.kind, k.op, sub_indexed ? outer_used : outer, sub, k.zero));
            }
    }
}

}  // namespace
