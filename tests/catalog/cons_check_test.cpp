// Constraint checks of row changes over loaded tables, with the index
// lookups and the stored rows played by small in-memory tables: unique
// keys (and an index that is not maintained), foreign keys with their
// match types, self-references, and deferred foreign keys failing COMMIT.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "tests/catalog/table_fixture.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {
// Drives check_row_constraints, check_fkey and the commit path with hand-built rows, and compares
// the error code that raised_by reports with the expected one. The index and heap functions
// defined here answer from g_keys and g_rows, so a test decides which keys and rows exist by
// filling those maps before the call. g_lookups counts the index probes, which lets a test tell a
// check that passed from one that was skipped. The fixture resets all three before it opens the
// tables.
typedef std::vector<std::optional<int32_t>> Vals;
std::map<int32_t, std::multiset<std::vector<int32_t>>> g_keys;  // index id -> keys present
std::map<uint64_t, Vals> g_rows;                                // rowid -> current row
int g_lookups = 0;

// Null flags are not looked at: a cell that make_rec left unset is zeroed memory and reads as 0
// here, so two null columns give the key {0, 0}.
std::vector<int32_t> key_of(Record* r, const int32_t* cols, int32_t n) {
    std::vector<int32_t> k;
    for (int32_t i = 0; i < n; i++) k.push_back(rec_cells(r)[cols[i]].value.i4);
    return k;
}

// Header and cells share one zeroed allocation. A nullopt leaves its cell zeroed, which the checks
// take as NULL, and each position in assigned gets bit 0x02 in flags2, the mark of a column that
// the UPDATE sets.
Record* make_rec(const Vals& v, const std::vector<int>& assigned = {}) {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * v.size()));
    r->col_num = (int16_t)v.size();
    for (size_t i = 0; i < v.size(); i++)
        if (v[i]) set_i4(&rec_cells(r)[i], *v[i]);
    for (int a : assigned) rec_cells(r)[a].flags2 |= 0x02;
    return r;
}
}  // namespace

// The lets and the heap rows as these tests need them.
bool open_btidx_parti(Index*, int32_t, uint32_t head) { return head != 666; }
// Returns how many stored keys equal the row's key, so 0 means the key is free. An index id
// without an entry in g_keys gets an empty one and also counts 0.
int btidx_check_unique(Index* ix, Record* r, int32_t* cols, int32_t*, int32_t n, char) {
    g_lookups++;
    return (int)g_keys[ix->index_id].count(key_of(r, cols, n));
}
int btidx_check_fkey(Index* ix, Record* r, int32_t* fk, int32_t*, int32_t n, char) {
    g_lookups++;
    return (int)g_keys[ix->index_id].count(key_of(r, fk, n));
}
// Finds the row by the first word of the rowid alone. A null result stands for a row deleted in
// the meantime, which the deferred check has to accept.
Record* load_table_ai_row(Table*, const ROWID& id) {
    auto it = g_rows.find(id.w[0]);
    return it == g_rows.end() ? nullptr : make_rec(it->second);
}

namespace {

// Parent P is keyed on X through index 801, and child C refers to it by PX. C also has a unique
// key on A whose index has 666 as its GSTO_NO, the one value open_btidx_parti turns down, so that
// index loads as not valid.
struct ConsChecks : OpenedTables {
    Table* p = nullptr;
    Table* c = nullptr;
    void SetUp() override {
        OpenedTables::SetUp();
        g_keys.clear();
        g_rows.clear();
        g_lookups = 0;
        make(800, "P", {"X", "Y"});
        index(800, 801, "PK_P", "\"X\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
        cons(800, "PK_P", "P", "\"X\"");
        make(810, "C", {"A", "PX", "PY"});
        index(810, 811, "UK_C", "\"A\"", 1, {{"IS_UNIQUE", "1"}, {"GSTO_NO", "666"}});  // not maintained
        cons(810, "UK_C", "U", "\"A\"");
        cons(810, "FK_C", "F", "(\"PX\")(\"X\")", {{"REF_TABLE_ID", "800"}});
        p = open("P");
        c = open("C");
        ASSERT_TRUE(p && c);
        // The parent key 1 is what the foreign-key cases find; values such as 2 or 9 have no
        // parent.
        g_keys[801].insert({1});
    }
    // Gives the first entry of that kind, or null when the table has none.
    Constraint* entry(Table* t, int kind) {
        for (List* l = t->constraints; l; l = l->next)
            if (((Constraint*)l->datum.ptr)->kind == kind) return (Constraint*)l->datum.ptr;
        return nullptr;
    }
};

// For updates the outcome depends on both the assigned marks and the old values: 5 to 1 hits the
// stored key 1 and fails, 1 to 1 passes although that key is stored, and a row that assigns just
// column 1 leaves the key alone.
TEST_F(ConsChecks, UniqueKeys) {
    struct Case {
        const char* what;
        int32_t mode;
        char action;
        Vals nw, old;
        std::vector<int> assigned;
        int err;
    } cases[] = {
        {"new key", 2, 'i', {2, 0}, {}, {}, 0},
        {"duplicate", 2, 'i', {1, 0}, {}, {}, ERR_DUP_VAL_ON_INDEX},
        {"no pre-check", 1, 'i', {1, 0}, {}, {}, 0},
        {"update to a taken key", 2, 'u', {1, 0}, Vals{5, 0}, {0}, ERR_DUP_VAL_ON_INDEX},
        {"update keeps its key", 2, 'u', {1, 0}, Vals{1, 0}, {0}, 0},
        {"update sets NULL", 2, 'u', {std::nullopt, 0}, Vals{1, 0}, {0}, 0},
        {"update leaves the key", 2, 'u', {1, 7}, Vals{1, 0}, {1}, 0},
    };
    // The mode is a global, so it is put back after the loop. Mode 1 lets the duplicate through
    // here, while mode 2 raises.
    int32_t saved = check_unique_mode;
    for (const Case& k : cases) {
        check_unique_mode = k.mode;
        Record* nw = make_rec(k.nw, k.assigned);
        Record* old = k.old.empty() ? nullptr : make_rec(k.old);
        EXPECT_EQ(k.err, raised_by([&] { check_row_constraints(p, nw, old, k.action); })) << k.what;
    }
    check_unique_mode = saved;
}

TEST_F(ConsChecks, UniqueKeyOfAnUnmaintainedIndexRefusesChanges) {
    ASSERT_NE(nullptr, entry(c, CONS_UKEY));
    EXPECT_EQ(0, get_index(c, 811)->valid);
    // Gives the row's PX value 3 a parent, so the error can't come from FK_C and must come from
    // the unique key.
    g_keys[801].insert({3});
    EXPECT_EQ(ERR_CONS_VALID, raised_by([&] { check_row_constraints(c, make_rec({9, 3, 0}), nullptr, 'i'); }));
    EXPECT_EQ(ERR_CONS_VALID,
              raised_by([&] { check_row_constraints(c, make_rec({9, 3, 0}, {0}), make_rec({8, 3, 0}), 'u'); }));
}

// Each case checks the error and also whether the index was probed, since a skipped check and a
// successful one both raise nothing.
TEST_F(ConsChecks, ForeignKeys) {
    // Drop the unusable unique entry so that only the foreign key speaks.
    unlink_constraint(c, entry(c, CONS_UKEY));
    CheckFKey* fk = (CheckFKey*)entry(c, CONS_CHECK_FKEY);
    ASSERT_NE(nullptr, fk);
    struct Case {
        const char* what;
        char match;
        char action;
        Vals nw, old;
        std::vector<int> assigned;
        int err;
        bool looked_up;
    } cases[] = {
        {"parent exists", 'U', 'i', {1, 1, 0}, {}, {}, 0, true},
        {"no parent", 'U', 'i', {1, 2, 0}, {}, {}, ERR_FK, true},
        {"null key skips", 'U', 'i', {1, std::nullopt, 0}, {}, {}, 0, false},
        {"update leaves the key", 'U', 'u', {1, 2, 0}, Vals{1, 2, 0}, {0}, 0, false},
        {"update to no parent", 'U', 'u', {1, 2, 0}, Vals{1, 1, 0}, {1}, ERR_FK, true},
        {"delete", 'U', 'd', {}, Vals{1, 2, 0}, {}, 0, false},
    };
    for (const Case& k : cases) {
        fk->match_type = k.match;
        g_lookups = 0;
        Record* nw = k.nw.empty() ? nullptr : make_rec(k.nw, k.assigned);
        Record* old = k.old.empty() ? nullptr : make_rec(k.old);
        // A delete has no new row, so check_fkey is called directly and must return true without a
        // lookup.
        if (k.action == 'd')
            EXPECT_TRUE(check_fkey(&fk->head, c, nw, old, 'd')) << k.what;
        else
            EXPECT_EQ(k.err, raised_by([&] { check_row_constraints(c, nw, old, k.action); })) << k.what;
        EXPECT_EQ(k.looked_up, g_lookups > 0) << k.what;
    }
    // MATCH FULL over two columns: mixed nulls fail, all null lets the lookup decide.
    int32_t fk_cols[] = {1, 2}, ref_cols[] = {0, 1};
    // A copy on the stack takes the two-column definition, so the entry linked into the table
    // keeps its own column arrays and key count.
    CheckFKey full = *fk;
    full.match_type = 'F';
    full.key_num = 2;
    full.fk_cols = fk_cols;
    full.ref_cols = ref_cols;
    EXPECT_EQ(ERR_FK, raised_by([&] { check_fkey(&full.head, c, make_rec({1, 1, std::nullopt}), nullptr, 'i'); }));
    EXPECT_EQ(ERR_FK, raised_by([&] { check_fkey(&full.head, c, make_rec({1, std::nullopt, 1}), nullptr, 'i'); }));
    g_lookups = 0;
    EXPECT_EQ(ERR_FK,
              raised_by([&] { check_fkey(&full.head, c, make_rec({1, std::nullopt, std::nullopt}), nullptr, 'i'); }));
    // With both columns null the check still probes once. The fake sees {0, 0}, finds no such key,
    // and the result is ERR_FK.
    EXPECT_EQ(1, g_lookups);
}

TEST_F(ConsChecks, RowReferringToItself) {
    make(820, "S", {"ID", "PARENT"});
    index(820, 821, "UK_S", "\"ID\"", 1, {{"IS_UNIQUE", "1"}});
    cons(820, "FK_S", "F", "(\"PARENT\")(\"ID\")", {{"REF_TABLE_ID", "820"}});
    Table* s = open("S");
    ASSERT_NE(nullptr, s);
    // No key is stored for index 821, so {4, 4} passes because the row supplies its own parent;
    // {4, 5} gets no such help and fails.
    EXPECT_EQ(0, raised_by([&] { check_row_constraints(s, make_rec({4, 4}), nullptr, 'i'); }));
    EXPECT_EQ(ERR_FK, raised_by([&] { check_row_constraints(s, make_rec({4, 5}), nullptr, 'i'); }));
}

TEST_F(ConsChecks, DeferredForeignKeyFailsTheCommit) {
    CheckFKey* fk = (CheckFKey*)entry(c, CONS_CHECK_FKEY);
    ASSERT_NE(nullptr, fk);
    fk->head.deferred = 1;
    // The unusable unique entry would raise ERR_CONS_VALID in the immediate pass and hide what the
    // deferred key does.
    unlink_constraint(c, entry(c, CONS_UKEY));
    struct Case {
        const char* what;
        Vals stored;  // the row as it stands at commit; empty: deleted meanwhile
        int err;
    } cases[] = {
        {"parent missing", {1, 9, 0}, ERR_FK},
        {"parent present", {1, 1, 0}, 0},
        {"row deleted before commit", {}, 0},
    };
    for (const Case& k : cases) {
        TransCtl* me = curr_thd()->own_trans;
        tx_model->begin_trans(false);
        Record* nw = make_rec({1, 9, 0});
        // The immediate pass skips the deferred entry.
        EXPECT_EQ(0, raised_by([&] { check_row_constraints(c, nw, nullptr, 'i'); })) << k.what;
        g_rows.clear();
        // The slot must match the first word of the rowid registered below. The row inserted
        // refers to 9 each time, so the second case passes just because commit reads the stored
        // row again and finds 1.
        if (!k.stored.empty()) g_rows[42] = k.stored;
        reg_delay_constraints(c, nw, nullptr, ROWID{{42, 0}}, 'i');
        // Static storage lets the lambda set the flag without a capture, which it needs to convert
        // to a plain callback pointer. It outlives the iteration, hence the reset that follows.
        static bool aborted;
        aborted = false;
        on_trans_abort([](void*, bool) { aborted = true; }, nullptr);
        EXPECT_EQ(k.err, raised_by([&] { tx_model->commit_trans(me); })) << k.what;
        EXPECT_EQ(k.err != 0, aborted) << k.what << ": a violation rolls the transaction back";
        // Holds after failure as well as success, so the next case can begin a fresh transaction.
        EXPECT_FALSE(me->active) << k.what;
    }
}

}  // namespace
