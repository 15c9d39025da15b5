// Foreign-key actions of a referenced table's deletes and key updates over
// loaded tables, with the referring rows, the row operations and the index
// lookups played in memory: the action matrix, SET NULL and SET DEFAULT on
// NOT NULL columns, SET DEFAULT's own key check, and a cascade that would
// not end.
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
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/eval.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"

namespace {
typedef std::vector<std::optional<int32_t>> Vals;
std::map<int32_t, std::map<uint64_t, Vals>> g_rows;  // table id -> rowid -> row
std::vector<std::string> g_ops;
std::set<int32_t> g_parent_keys;
Table* g_self = nullptr;  // a table whose deletes run its own referenced-side pass

Record* make_rec(const Vals& v) {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * v.size()));
    r->col_num = (int16_t)v.size();
    for (size_t i = 0; i < v.size(); i++)
        if (v[i]) set_i4(&rec_cells(r)[i], *v[i]);
    return r;
}
std::string text(LMVar* v) {
    return (v->flags2 & 0x02) ? (var_is_null(v) ? "NULL" : std::to_string(v->value.i4)) : "-";
}
}  // namespace

// Doubles of the B-tree let layer, declared by the let layer's own header and
// not by the catalogue's weak seams: they are strong, so they replace the
// real routines whether or not the program links the let layer (the
// index-organised split pulls it in), and the link's first definition wins.
// The index opens with an empty let table, a state the real layer's
// free_idx_lets accepts; the look-ups read the parent keys of g_parent_keys.
bool open_btidx_parti(Index*, int32_t, uint32_t) { return true; }
int btidx_check_fkey(Index*, Record* r, int32_t* fk, int32_t*, int32_t, char) {
    return (int)g_parent_keys.count(rec_cells(r)[fk[0]].value.i4);
}
// The entries of a parent's key: a changed key of P is checked against the
// same keys the foreign-key look-up sees.
int btidx_check_unique(Index*, Record* r, int32_t* cols, int32_t*, int32_t, char) {
    return (int)g_parent_keys.count(rec_cells(r)[cols[0]].value.i4);
}
void fk_scan_rows(Table*, FkeyCons* fk, Record* parent_old, FkRowFn fn, void* arg) {
    int32_t key = rec_cells(parent_old)[fk->ref_cols[0]].value.i4;
    auto rows = g_rows[fk->fk_table->head.obj_id];  // a copy: the actions change the rows
    for (auto& [id, row] : rows)
        if (row[fk->fk_cols[0]] && *row[fk->fk_cols[0]] == key)
            if (!fn(arg, ROWID{{id, 0}}, make_rec(row))) return;
}
int delete_table_row(Table* t, ROWID id, Record* old, int) {
    g_ops.push_back("del " + std::to_string(id.w[0]));
    g_rows[t->head.obj_id].erase(id.w[0]);
    if (t == g_self) delete_row_constraints(t, old);
    return 0;
}
ROWID update_table_row(Table*, ROWID id, Record*, Record* nw, bool check, int) {
    std::string s = "upd " + std::to_string(id.w[0]);
    for (int i = 0; i < nw->col_num; i++) s += " " + text(&rec_cells(nw)[i]);
    g_ops.push_back(s + (check ? " checked" : ""));
    return id;
}

namespace {

struct FkActions : OpenedTables {
    Table* p = nullptr;
    Table* c = nullptr;
    FkeyCons* fk = nullptr;
    void SetUp() override {
        OpenedTables::SetUp();
        g_rows.clear();
        g_ops.clear();
        g_parent_keys = {1};
        g_self = nullptr;
        make(900, "P", {"X", "Y"});
        index(900, 901, "PK_P", "\"X\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
        cons(900, "PK_P", "P", "\"X\"");
        make(910, "C", {"A", "PX"});
        cons(910, "FK_C", "F", "(\"PX\")(\"X\")", {{"REF_TABLE_ID", "900"}});
        p = open("P");
        c = open("C");
        ASSERT_TRUE(p && c);
        for (List* l = p->constraints; l; l = l->next)
            if (((Constraint*)l->datum.ptr)->kind == CONS_FKEY) fk = (FkeyCons*)l->datum.ptr;
        ASSERT_NE(nullptr, fk);
    }
};

TEST_F(FkActions, ActionMatrix) {
    struct Case {
        const char* what;
        char op;      // 'd' delete the parent row, 'u' change its key from 1 to 2
        char action;  // the constraint's action for op
        bool child;   // a row refers to the parent
        bool not_null, with_default;
        int err;
        std::vector<std::string> ops;
    } cases[] = {
        {"delete, no action, child", 'd', 'n', true, false, false, 365, {}},
        {"delete, restrict, child", 'd', 'r', true, false, false, 365, {}},
        {"delete, no action, no child", 'd', 'n', false, false, false, 0, {}},
        {"delete cascades", 'd', 'c', true, false, false, 0, {"del 7"}},
        {"delete sets null", 'd', 'u', true, false, false, 0, {"upd 7 - NULL"}},
        {"delete sets null on NOT NULL", 'd', 'u', true, true, false, ERR_NULL_VAL, {}},
        {"delete sets default", 'd', 'd', true, false, true, ERR_FK, {}},
        {"delete sets NOT NULL without default", 'd', 'd', true, true, false, ERR_NULL_VAL, {}},
        {"delete sets NULL as default", 'd', 'd', true, false, false, 0, {"upd 7 - NULL"}},
        {"update, restrict, child", 'u', 'r', true, false, false, 365, {}},
        {"update cascades the key", 'u', 'c', true, false, false, 0, {"upd 7 - 2"}},
        {"update sets null", 'u', 'u', true, false, false, 0, {"upd 7 - NULL"}},
        {"update, no child", 'u', 'c', false, false, false, 0, {}},
    };
    for (const Case& k : cases) {
        g_ops.clear();
        g_rows.clear();
        if (k.child) g_rows[910][7] = {3, 1};
        fk->delete_action = k.op == 'd' ? k.action : 'n';
        fk->update_action = k.op == 'u' ? k.action : 'n';
        c->fields[1].not_null = k.not_null;
        LMVar five{};
        set_i4(&five, 5);
        c->fields[1].def_val = k.with_default ? make_const_node(c->head.mem, &five, TYPE_I4) : nullptr;
        int err;
        if (k.op == 'd') {
            err = raised_by([&] { delete_row_constraints(p, make_rec({1, 0})); });
        } else {
            Record* nw = make_rec({2, 0});
            rec_cells(nw)[0].flags2 |= 0x02;
            err = raised_by([&] { check_row_constraints(p, nw, make_rec({1, 0}), 'u'); });
        }
        EXPECT_EQ(k.err, err) << k.what;
        EXPECT_EQ(k.ops, g_ops) << k.what;
    }
    c->fields[1].not_null = 0;
    c->fields[1].def_val = nullptr;
}

TEST_F(FkActions, KeyUpdatedToItselfOrNullDoesNothing) {
    fk->update_action = 'c';
    g_rows[910][7] = {3, 1};
    for (std::optional<int32_t> key : {std::optional<int32_t>(1), std::optional<int32_t>()}) {
        Record* nw = make_rec({key, 0});
        rec_cells(nw)[0].flags2 |= 0x02;
        EXPECT_EQ(0, raised_by([&] { check_row_constraints(p, nw, make_rec({1, 0}), 'u'); }));
    }
    EXPECT_TRUE(g_ops.empty());
}

TEST_F(FkActions, EndlessCascadeStopsWithAnError) {
    // S(ID, NEXT): every row refers to the next one and deleting a row
    // deletes the rows referring to it; a long chain ends with 1215.
    make(920, "S", {"ID", "NEXT"});
    index(920, 921, "PK_S", "\"ID\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
    cons(920, "FK_S", "F", "(\"NEXT\")(\"ID\")", {{"REF_TABLE_ID", "920"}, {"DELETE_ACTION", "c"}});
    Table* s = open("S");
    ASSERT_NE(nullptr, s);
    g_self = s;
    for (int32_t i = 1; i <= 200; i++) g_rows[920][(uint64_t)i] = {i, i - 1};
    EXPECT_EQ(1215, raised_by([&] { delete_row_constraints(s, make_rec({0, 0})); }));
    g_rows[920].clear();
    g_ops.clear();
    for (int32_t i = 1; i <= 10; i++) g_rows[920][(uint64_t)i] = {i, i - 1};
    EXPECT_EQ(0, raised_by([&] { delete_row_constraints(s, make_rec({0, 0})); }));
    EXPECT_EQ(10u, g_ops.size()) << "a chain within the limit cascades to its end";
}

}  // namespace
