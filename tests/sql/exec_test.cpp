// Evaluator and relational operators over in-memory rows. Two tables drive
// most of it: the truth table of IN over every form that computes it, and
// the equality rule of keys over every operator that matches, groups or
// deduplicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
// The executor's nodes and the raw tree are used together by the planner:
// their headers must compile in one unit.
#include "sql/raw_nodes.h"
#include "sql/exec/eval.h"
#include "sql/exec/merge_join.h"
#include "sql/exec/ops.h"
#include "sql/exec/param.h"
#include "sql/exec/sublink.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "tests/sql/exec_rows.h"

namespace {

// ---- fixtures ---------------------------------------------------------------

class ExecTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        init_type_system();
        static bool sga = (init_sga_mgr(64), true);
        (void)sga;
    }
    void SetUp() override {
        mem = curr_mem();
        curr_thd()->work_area_size = 0;
    }
    void TearDown() override {
        for (auto* t : tables)
            for (auto& r : *t)
                for (auto& c : r) ReleaseVar(&c);
        for (auto* t : tables) delete t;
        for (char* w : works) free(w);
        for (LMVar* c : consts) ReleaseVar(c);
    }
    std::vector<std::vector<LMVar>>* table(std::vector<std::vector<V>> rows) {
        auto* t = new std::vector<std::vector<LMVar>>;
        for (auto& r : rows) {
            std::vector<LMVar> cells;
            for (V v : r) cells.push_back(make_cell(v));
            t->push_back(cells);
        }
        tables.push_back(t);
        return t;
    }
    RowsScan* source(int ncols, std::vector<std::vector<V>> rows) {
        return new (mc_alloc0(mem, sizeof(RowsScan))) RowsScan(ncols, table(rows));
    }
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    Eval* konst(V v, TypeID type) {
        LMVar c = make_cell(v);
        Eval* e = make_const_node(mem, &c, type);
        ReleaseVar(&c);
        return e;
    }
    Eval* col(Scan* s, int i, TypeID type) { return make_scan_data(mem, s, i, type); }
    // Every row an operator delivers, as text of its first n columns.
    std::vector<std::string> run(Scan* op, int n) {
        char* w = work_area();
        std::vector<std::string> out;
        op->init(w);
        if (op->begin(w))
            while (op->next(w)) {
                std::string row;
                for (int i = 0; i < n; i++) {
                    LMVar* c = &op->wk(w)->cells[i];
                    if (var_is_null(c)) {
                        row += "N|";
                        continue;
                    }
                    char buf[32];
                    if (c->len == 8 && !(c->flags & VAR_OUT_LINE))
                        snprintf(buf, sizeof buf, "%lld|", (long long)c->value.i8);
                    else if (c->len == 4 && !(c->flags & VAR_OUT_LINE))
                        snprintf(buf, sizeof buf, "%d|", c->value.i4);
                    else
                        snprintf(buf, sizeof buf, "#%u|", c->len);
                    row += buf;
                }
                out.push_back(row);
            }
        op->stop(w);
        op->clean(w);
        return out;
    }
    int truth(Eval* e) {
        LMVar r{};
        compute_expr(e, &r, work_area());
        int t = truth_of(&r);
        free_temp(&r);
        return t;
    }
    MemCtx* mem;
    std::vector<std::vector<std::vector<LMVar>>*> tables;
    std::vector<char*> works;
    std::vector<LMVar*> consts;
};

const int T = 1, F = 0, U = -1;

// ---- the truth table of IN -------------------------------------------------------

struct InCase {
    const char* x;
    std::vector<const char*> set;
    int in;  // x IN set; NOT IN must be its negation, UNKNOWN staying UNKNOWN
};

const InCase in_cases[] = {
    {"2", {"1", "2", "3"}, T},
    {"4", {"1", "2", "3"}, F},
    {nullptr, {"1", "2"}, U},
    {nullptr, {}, F},          // the empty set: FALSE even for NULL
    {"1", {}, F},
    {"2", {"2", nullptr}, T},  // a match wins over a NULL element
    {"4", {"2", nullptr}, U},  // no match, a NULL element: UNKNOWN
    {nullptr, {nullptr}, U},
};

// Each form builds `x IN set` (or NOT IN) for one case and computes it.
class InForms : public ExecTest {
protected:
    Eval* const_form(const InCase& c, bool not_in) {
        std::vector<Eval*> el;
        for (const char* s : c.set) el.push_back(konst({TYPE_I4, s}, TYPE_I4));
        return make_in_list(mem, konst({TYPE_I4, c.x}, TYPE_I4), TYPE_I4, el.data(), (int)el.size(), not_in);
    }
    Eval* param_form(const InCase& c, bool not_in) {
        params.clear();
        for (const char* s : c.set) params.push_back(LMParam{TYPE_I4, 0, nullptr, 0, make_cell({TYPE_I4, s})});
        curr_thd()->params = params.data();
        curr_thd()->param_num = (int)params.size();
        std::vector<Eval*> el;
        for (size_t i = 0; i < c.set.size(); i++) el.push_back(make_param_node(mem, TYPE_I4, nullptr, (int)i, -1));
        Eval* e = make_in_list(mem, konst({TYPE_I4, c.x}, TYPE_I4), TYPE_I4, el.data(), (int)el.size(), not_in);
        in_callback(mem, e);
        return e;
    }
    Eval* row_form(const InCase& c, bool not_in) {
        Eval** args = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        args[0] = konst({TYPE_I4, c.x}, TYPE_I4);
        Eval*** rows = (Eval***)mc_alloc0(mem, sizeof(Eval**) * (c.set.size() + 1));
        for (size_t i = 0; i < c.set.size(); i++) {
            rows[i] = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            rows[i][0] = konst({TYPE_I4, c.set[i]}, TYPE_I4);
        }
        TypeID t = TYPE_I4;
        return make_vin_rows(mem, args, &t, 1, rows, (int)c.set.size(), not_in);
    }
    // x IN (SELECT a FROM set) as a sub-query predicate: prepared (mode 6,
    // hashed), correlated (mode 0, run per row) or hashed by a correlation
    // key (mode 7: rows (1, a), key 1 = column 0).
    Eval* sub_form(const InCase& c, bool not_in, int mode) {
        std::vector<std::vector<V>> rows;
        for (const char* v : c.set) rows.push_back({{TYPE_I4, "1"}, {TYPE_I4, v}});
        RowsScan* src = source(2, rows);
        int first = mode == 7 ? 0 : 1;  // mode 7: the key column first
        Eval** ops = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        ops[0] = konst({TYPE_I4, c.x}, TYPE_I4);
        Eval** outs = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        outs[0] = col(src, first, TYPE_I4);
        outs[1] = col(src, 1 - first, TYPE_I4);
        CmpFunc* cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
        cmps[0] = get_type(TYPE_I4)->cmp;
        SubLk* s = make_sublink(mem, not_in ? LK_ALL : LK_ANY, not_in ? R_NE : R_EQ, ops, outs, cmps, 1,
                                mode == 7 ? 2 : 1, src, mode != 6, 0, mode);
        if (mode == 7) {
            s->key_count = 1;
            s->key_exprs = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            s->key_exprs[0] = konst({TYPE_I4, "1"}, TYPE_I4);
            s->key_cmps = cmps;
            s->column_map = (int32_t*)mc_alloc0(mem, sizeof(int32_t));
            s->column_map[0] = 1;
            s->result_count = 1;
        }
        return s;
    }
    void TearDown() override {
        for (auto& p : params) ReleaseVar(&p.value);
        curr_thd()->params = nullptr;
        curr_thd()->param_num = 0;
        ExecTest::TearDown();
    }
    std::vector<LMParam> params;
};

TEST_F(InForms, EveryFormFollowsTheTruthTable) {
    for (const InCase& c : in_cases) {
        int not_in = c.in < 0 ? U : !c.in;
        std::string what = std::string("x=") + (c.x ? c.x : "NULL") + " n=" + std::to_string(c.set.size());
        EXPECT_EQ(c.in, truth(const_form(c, false))) << "constants " << what;
        EXPECT_EQ(not_in, truth(const_form(c, true))) << "constants NOT IN " << what;
        EXPECT_EQ(c.in, truth(param_form(c, false))) << "parameters " << what;
        EXPECT_EQ(not_in, truth(param_form(c, true))) << "parameters NOT IN " << what;
        EXPECT_EQ(c.in, truth(row_form(c, false))) << "row IN " << what;
        EXPECT_EQ(not_in, truth(row_form(c, true))) << "row NOT IN " << what;
        for (int mode : {0, 6, 7}) {
            EXPECT_EQ(c.in, truth(sub_form(c, false, mode))) << "sub-query mode " << mode << " " << what;
            EXPECT_EQ(not_in, truth(sub_form(c, true, mode))) << "sub-query NOT IN mode " << mode << " " << what;
        }
    }
}

TEST_F(InForms, RowInUnequalOnlyInNullPairsIsUnknown) {
    // (1, NULL) IN ((1, 2)): the NULL pair leaves the row UNKNOWN, never equal;
    // (1, NULL) IN ((3, 2)): the non-NULL pair differs, so the row is unequal.
    auto vin = [&](const char* b0, const char* b1, bool not_in) {
        Eval** args = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        args[0] = konst({TYPE_I4, "1"}, TYPE_I4);
        args[1] = konst({TYPE_I4, nullptr}, TYPE_I4);
        Eval*** rows = (Eval***)mc_alloc0(mem, sizeof(Eval**));
        rows[0] = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        rows[0][0] = konst({TYPE_I4, b0}, TYPE_I4);
        rows[0][1] = konst({TYPE_I4, b1}, TYPE_I4);
        TypeID t[2] = {TYPE_I4, TYPE_I4};
        return truth(make_vin_rows(mem, args, t, 2, rows, 1, not_in));
    };
    EXPECT_EQ(U, vin("1", "2", false));
    EXPECT_EQ(U, vin("1", "2", true));
    EXPECT_EQ(F, vin("3", "2", false));
    EXPECT_EQ(T, vin("3", "2", true));
}

TEST_F(InForms, SecondExecutionSeesOnlyItsOwnParameters) {
    InCase c{"5", {"5", "6"}, T};
    Eval* e = param_form(c, false);
    EXPECT_EQ(T, truth(e));
    ReleaseVar(&params[0].value);
    params[0].value = make_cell({TYPE_I4, "7"});
    in_callback(mem, e);
    EXPECT_EQ(F, truth(e));
}

// ---- three-valued logic -----------------------------------------------------------

TEST_F(ExecTest, AndOrNotTables) {
    int vals[] = {T, F, U};
    auto b = [&](int t) { return konst({TYPE_BOOL, t < 0 ? nullptr : (t ? "true" : "false")}, TYPE_BOOL); };
    for (int l : vals)
        for (int r : vals) {
            int a = (l == F || r == F) ? F : (l == T && r == T) ? T : U;
            int o = (l == T || r == T) ? T : (l == F && r == F) ? F : U;
            EXPECT_EQ(a, truth(make_bool_and(mem, b(l), b(r)))) << l << " AND " << r;
            EXPECT_EQ(o, truth(make_bool_or(mem, b(l), b(r)))) << l << " OR " << r;
        }
    EXPECT_EQ(U, truth(make_bool_not(mem, b(U))));
    EXPECT_EQ(F, truth(make_bool_not(mem, b(T))));
    // IS tests never yield UNKNOWN.
    EXPECT_EQ(T, truth(make_bool_test(mem, b(U), IS_UNKNOWN)));
    EXPECT_EQ(T, truth(make_bool_test(mem, b(U), IS_NOT_TRUE)));
    EXPECT_EQ(F, truth(make_bool_test(mem, b(U), IS_FALSE)));
}

TEST_F(ExecTest, ParameterPositions) {
    LMParam p[1] = {{TYPE_I4, 0, (char*)"ABC", 0, make_cell({TYPE_I4, "3"})}};
    Thd* t = curr_thd();
    t->params = p;
    t->param_num = 1;
    LMVar r{};
    // One past the last passed parameter reads NULL; a name falls back to
    // its position; with no parameter passed, position 0 raises 534.
    compute_expr(make_param_node(mem, TYPE_I4, nullptr, 1, -1), &r, nullptr);
    EXPECT_TRUE(var_is_null(&r));
    compute_expr(make_param_node(mem, TYPE_I4, "zz", 0, -1), &r, nullptr);
    EXPECT_EQ(3, r.value.i4);
    t->param_num = 0;
    try {
        compute_expr(make_param_node(mem, TYPE_I4, nullptr, 0, -1), &r, nullptr);
        ADD_FAILURE() << "no error";
    } catch (LMEx1& e) {
        EXPECT_EQ(534, e.idx);
    }
    t->params = nullptr;
}

// A node kind the evaluator has no case for raises with its number instead
// of leaving the result untouched.
TEST_F(ExecTest, AnUnknownNodeKindRaisesWithItsNumber) {
    LMVar c = make_cell({TYPE_I4, "7"});
    Eval* e = make_const_node(mem, &c, TYPE_I4);
    e->tag = 999;
    LMVar r{};
    try {
        compute_expr(e, &r, nullptr);
        ADD_FAILURE() << "no error";
    } catch (LMEx1& x) {
        EXPECT_EQ(ERR_UNKNOW_NODE, x.idx);
        EXPECT_NE(std::string(curr_thd()->err_text).find("999"), std::string::npos) << curr_thd()->err_text;
        clear_thd_error();
    }
}

// ---- the one equality rule -------------------------------------------------------

struct EqCase {
    V a, b;
    bool equal;   // equal non-NULL keys, or (nulls) one value in grouping
    bool nulls;   // both NULL: never match in joins, one value in grouping
};

const EqCase eq_cases[] = {
    {{TYPE_NUM, "1.0"}, {TYPE_NUM, "1.00"}, true, false},
    {{TYPE_NUM, "1.5"}, {TYPE_NUM, "1.50000"}, true, false},
    {{TYPE_NUM, "1.5"}, {TYPE_NUM, "2.5"}, false, false},
    {{TYPE_CHAR, "abc"}, {TYPE_CHAR, "ABC"}, true, false},   // utf8_general_ci
    {{TYPE_CHAR, "abc"}, {TYPE_CHAR, "abc  "}, true, false}, // padded comparison
    {{TYPE_CHAR, "abc"}, {TYPE_CHAR, "abd"}, false, false},
    {{TYPE_DATETIMEZ, "2024-01-01 10:00:00 +08:00"}, {TYPE_DATETIMEZ, "2024-01-01 02:00:00 +00:00"}, true, false},
    {{TYPE_DATETIMEZ, "2024-01-01 10:00:00 +08:00"}, {TYPE_DATETIMEZ, "2024-01-01 10:00:00 +00:00"}, false, false},
    {{TYPE_I4, nullptr}, {TYPE_I4, nullptr}, true, true},
    {{TYPE_I4, "1"}, {TYPE_I4, nullptr}, false, false},
};

class EqualityRule : public ExecTest {
protected:
    // a <= b AND a >= b: the comparison operators' own notion of equal.
    Eval* eq_oper(TypeID t, Eval* l, Eval* r) {
        TType* ty = get_type(t);
        Operator* le = get_operator("<=", ty, ty);
        Operator* ge = get_operator(">=", ty, ty);
        EXPECT_TRUE(le && ge) << ty->name;
        return make_bool_and(mem, make_oper_node(mem, le, l, r, nullptr), make_oper_node(mem, ge, l, r, nullptr));
    }
};

TEST_F(EqualityRule, EveryFormAgrees) {
    for (const EqCase& c : eq_cases) {
        TypeID t = c.a.type;
        std::string what = std::string(c.a.text ? c.a.text : "NULL") + " / " + (c.b.text ? c.b.text : "NULL");
        bool join_match = c.equal && !c.nulls;
        size_t groups = c.equal ? 1 : 2;

        // Hash join a = b.
        {
            RowsScan* o = source(1, {{c.a}});
            RowsScan* i = source(1, {{c.b}});
            Eval** ok = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            Eval** ik = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            ok[0] = col(o, 0, t);
            ik[0] = col(i, 0, t);
            Eval** tg = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            tg[0] = col(o, 0, t);
            HashJoin* hj = new (mc_alloc0(mem, sizeof(HashJoin)))
                HashJoin(mem, 1, tg, o, i, 1, ok, ik, nullptr, nullptr, J_INNER, 1, 0);
            EXPECT_EQ(join_match ? 1u : 0u, run(hj, 1).size()) << "hash join " << what;
        }
        // Nested loop a <= b AND a >= b.
        {
            RowsScan* o = source(1, {{c.a}});
            RowsScan* i = source(1, {{c.b}});
            Eval** tg = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            tg[0] = col(o, 0, t);
            NestJoin* nj = new (mc_alloc0(mem, sizeof(NestJoin)))
                NestJoin(mem, 1, tg, o, i, eq_oper(t, col(o, 0, t), col(i, 0, t)), nullptr, J_INNER, false, 1, 0);
            EXPECT_EQ(join_match ? 1u : 0u, run(nj, 1).size()) << "nested loop " << what;
        }
        // Hash grouping, hash DISTINCT and ORDER BY DISTINCT over the two values.
        {
            RowsScan* s = source(1, {{c.a}, {c.b}});
            Eval** e = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
            e[0] = col(s, 0, t);
            e[1] = col(s, 0, t);
            Aggre* cnt = get_aggregate("COUNT", get_type(TYPE_I4));
            ASSERT_NE(nullptr, cnt);
            TypeID kt = t;
            Aggre* ag[1] = {cnt};
            HashGroup* hg = new (mc_alloc0(mem, sizeof(HashGroup)))
                HashGroup(mem, s, 1, 0, 1, e, &kt, nullptr, ag, 2, 1, 0, nullptr);
            EXPECT_EQ(groups, run(hg, 1).size()) << "hash grouping " << what;
        }
        // Sort grouping cuts groups by the same rule, and its COUNT(DISTINCT)
        // over one group counts the two values as the hash forms do.
        {
            RowsScan* s = source(1, {{c.a}, {c.b}});
            Eval** e = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
            e[0] = col(s, 0, t);
            e[1] = col(s, 0, t);
            Aggre* ag[1] = {get_aggregate("COUNT", get_type(TYPE_I4))};
            CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
            *k = CmpItem{nullptr, 0, 1, t, get_type(t)->cmp, 0};
            SortGroup* sg = new (mc_alloc0(mem, sizeof(SortGroup)))
                SortGroup(mem, s, 1, 0, 1, e, k, ag, nullptr, 2, 1, 0, nullptr, nullptr, 0);
            EXPECT_EQ(groups, run(sg, 1).size()) << "sort grouping " << what;
        }
        {
            RowsScan* s = source(2, {{{TYPE_I4, "1"}, c.a}, {{TYPE_I4, "1"}, c.b}});
            Eval** e = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
            e[0] = col(s, 0, TYPE_I4);
            e[1] = col(s, 1, t);
            Aggre* ag[1] = {get_aggregate("COUNT", get_type(TYPE_I4))};
            bool dist[1] = {true};
            CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
            *k = CmpItem{nullptr, 0, 1, TYPE_I4, get_type(TYPE_I4)->cmp, 0};
            SortGroup* sg = new (mc_alloc0(mem, sizeof(SortGroup)))
                SortGroup(mem, s, 1, 0, 1, e, k, ag, dist, 2, 1, 0, nullptr, nullptr, 0);
            int64_t nn = (c.a.text != nullptr) + (c.b.text != nullptr);
            int64_t want = c.nulls ? 0 : (c.equal ? 1 : nn);
            auto rows = run(sg, 2);
            ASSERT_EQ(1u, rows.size()) << what;
            EXPECT_EQ("1|" + std::to_string(want) + "|", rows[0]) << "sort grouping COUNT(DISTINCT) " << what;
        }
        {
            RowsScan* s = source(1, {{c.a}, {c.b}});
            Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            e[0] = col(s, 0, t);
            Distinct* d = new (mc_alloc0(mem, sizeof(Distinct))) Distinct(mem, s, e, 1, 200, 1, 0, 1);
            EXPECT_EQ(groups, run(d, 1).size()) << "hash DISTINCT " << what;
        }
        {
            RowsScan* s = source(1, {{c.a}, {c.b}});
            Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            e[0] = col(s, 0, t);
            CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
            *k = CmpItem{nullptr, 0, 1, t, get_type(t)->cmp, 0};
            OrderBy* ob = new (mc_alloc0(mem, sizeof(OrderBy)))
                OrderBy(mem, s, 1, e, k, 0, true, false, false, 1, 0);
            EXPECT_EQ(groups, run(ob, 1).size()) << "ORDER BY DISTINCT " << what;
        }
        // COUNT(DISTINCT x): NULLs are not counted.
        {
            RowsScan* s = source(1, {{c.a}, {c.b}});
            Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            e[0] = col(s, 0, t);
            Aggre* ag[1] = {get_aggregate("COUNT", get_type(TYPE_I4))};
            bool dist[1] = {true};
            Aggr* a = new (mc_alloc0(mem, sizeof(Aggr))) Aggr(mem, s, e, 1, ag, dist, 1, 0, nullptr, 0, nullptr);
            int64_t nn = (c.a.text != nullptr) + (c.b.text != nullptr);
            int64_t want = c.nulls ? 0 : (c.equal ? 1 : nn);
            auto rows = run(a, 1);
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(std::to_string(want) + "|", rows[0]) << "COUNT(DISTINCT) " << what;
        }
        // INTERSECT of {a} and {b}: NULLs are one value here.
        {
            RowsScan* l = source(1, {{c.a}});
            RowsScan* r = source(1, {{c.b}});
            Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            e[0] = col(l, 0, t);
            l->targets = e;
            SetOper* so = new (mc_alloc0(mem, sizeof(SetOper))) SetOper(mem, l, r, SET_INTERSECT, false, 1, 0);
            EXPECT_EQ(c.equal ? 1u : 0u, run(so, 1).size()) << "INTERSECT " << what;
        }
    }
}

// ---- join kinds ----------------------------------------------------------------------

struct JoinCase {
    const char* name;
    std::vector<std::vector<V>> outer, inner;
    size_t rows[4];  // inner, left, full, right
};

TEST_F(ExecTest, JoinKindsAgreeBetweenHashAndNestedLoop) {
    V n{TYPE_I4, nullptr};
    auto i4 = [](const char* s) { return V{TYPE_I4, s}; };
    const JoinCase cases[] = {
        {"empty outer", {}, {{i4("1")}}, {0, 0, 1, 1}},
        {"empty inner", {{i4("1")}}, {}, {0, 1, 1, 0}},
        {"NULL keys", {{n}, {i4("1")}}, {{n}, {i4("1")}}, {1, 2, 3, 2}},
        {"duplicate keys", {{i4("1")}, {i4("1")}, {i4("2")}}, {{i4("1")}, {i4("1")}, {i4("3")}}, {4, 5, 6, 5}},
    };
    JType kinds[4] = {J_INNER, J_LEFT, J_FULL, J_RIGHT};
    for (const JoinCase& c : cases)
        for (int k = 0; k < 4; k++) {
            RowsScan* o = source(1, c.outer);
            RowsScan* i = source(1, c.inner);
            Eval** ok = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            Eval** ik = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            ok[0] = col(o, 0, TYPE_I4);
            ik[0] = col(i, 0, TYPE_I4);
            Eval** tg = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
            tg[0] = col(o, 0, TYPE_I4);
            tg[1] = col(i, 0, TYPE_I4);
            HashJoin* hj = new (mc_alloc0(mem, sizeof(HashJoin)))
                HashJoin(mem, 2, tg, o, i, 1, ok, ik, nullptr, nullptr, kinds[k], 1, 0);
            auto h = run(hj, 2);
            EXPECT_EQ(c.rows[k], h.size()) << "hash " << c.name << " kind " << kinds[k];

            std::sort(h.begin(), h.end());
            for (bool mat : {true, false}) {
                RowsScan* o2 = source(1, c.outer);
                RowsScan* i2 = source(1, c.inner);
                Eval** tg2 = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
                tg2[0] = col(o2, 0, TYPE_I4);
                tg2[1] = col(i2, 0, TYPE_I4);
                TType* ty = get_type(TYPE_I4);
                Eval* cond =
                    make_oper_node(mem, get_operator("=", ty, ty), col(o2, 0, TYPE_I4), col(i2, 0, TYPE_I4), nullptr);
                NestJoin* nj = new (mc_alloc0(mem, sizeof(NestJoin)))
                    NestJoin(mem, 2, tg2, o2, i2, cond, nullptr, kinds[k], mat, 1, 0);
                auto m = run(nj, 2);
                std::sort(m.begin(), m.end());
                EXPECT_EQ(h, m) << c.name << " kind " << kinds[k] << " materialised " << mat;
            }
        }
}

// The merge join over sorted inputs (the inner one a sort serving label,
// rewind, mark and marked): outer keys 1, 2, 2, 3 (and a NULL) against inner
// keys 2, 2, 4 (and a NULL) as inner, left, full and right joins; a join filter
// that refuses every pair of a group still delivers the outer row of a left
// or full join and every inner row of a right or full join.
TEST_F(ExecTest, MergeJoinKindsOverEqualKeyGroups) {
    auto i4 = [](const char* s) { return V{TYPE_I4, s}; };
    V n{TYPE_I4, nullptr};
    TType* ty = get_type(TYPE_I4);
    struct Case {
        const char* name;
        JType kind;
        bool nulls;
        bool refuse_all;  // the join filter refuses every pair
        std::vector<std::string> want;
    } cases[] = {
        {"inner", J_INNER, false, false, {"20|200|", "20|201|", "21|200|", "21|201|"}},
        {"left", J_LEFT, false, false, {"10|N|", "20|200|", "20|201|", "21|200|", "21|201|", "30|N|"}},
        {"full", J_FULL, false, false,
         {"10|N|", "20|200|", "20|201|", "21|200|", "21|201|", "30|N|", "N|400|"}},
        {"inner, NULL keys", J_INNER, true, false, {"20|200|", "20|201|", "21|200|", "21|201|"}},
        {"left, NULL keys", J_LEFT, true, false,
         {"10|N|", "20|200|", "20|201|", "21|200|", "21|201|", "30|N|", "99|N|"}},
        {"full, NULL keys", J_FULL, true, false,
         {"10|N|", "20|200|", "20|201|", "21|200|", "21|201|", "30|N|", "99|N|", "N|400|", "N|999|"}},
        {"inner, refused", J_INNER, false, true, {}},
        {"left, refused", J_LEFT, false, true, {"10|N|", "20|N|", "21|N|", "30|N|"}},
        {"full, refused", J_FULL, false, true, {"10|N|", "20|N|", "21|N|", "30|N|", "N|200|", "N|201|", "N|400|"}},
        {"right", J_RIGHT, false, false, {"20|200|", "20|201|", "21|200|", "21|201|", "N|400|"}},
        {"right, NULL keys", J_RIGHT, true, false, {"20|200|", "20|201|", "21|200|", "21|201|", "N|400|", "N|999|"}},
        {"right, refused", J_RIGHT, false, true, {"N|200|", "N|201|", "N|400|"}},
    };
    for (auto& c : cases) {
        std::vector<std::vector<V>> outer = {{i4("1"), i4("10")}, {i4("2"), i4("20")}, {i4("2"), i4("21")},
                                             {i4("3"), i4("30")}};
        std::vector<std::vector<V>> inner = {{i4("4"), i4("400")}, {i4("2"), i4("201")}, {i4("2"), i4("200")}};
        if (c.nulls) {
            outer.push_back({n, i4("99")});  // sorted: NULL last
            inner.push_back({n, i4("999")});
        }
        RowsScan* o = source(2, outer);
        RowsScan* src = source(2, inner);
        Eval** st = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        st[0] = col(src, 0, TYPE_I4);
        st[1] = col(src, 1, TYPE_I4);
        // Sorted on key and id, so the group's rows come in id order.
        auto* k2 = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
        *k2 = CmpItem{nullptr, 1, 1, TYPE_I4, ty->cmp, 0};
        auto* k1 = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
        *k1 = CmpItem{k2, 0, 1, TYPE_I4, ty->cmp, 0};
        OrderBy* i = new (mc_alloc0(mem, sizeof(OrderBy)))
            OrderBy(mem, src, 2, st, k1, 0, false, false, c.kind == J_FULL || c.kind == J_RIGHT, 1, 2);
        Eval** ok = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        Eval** ik = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        ok[0] = col(o, 0, TYPE_I4);
        ik[0] = col(i, 0, TYPE_I4);
        auto* cmps = (MergeCmp*)mc_alloc0(mem, sizeof(MergeCmp));
        cmps[0] = (MergeCmp)ty->cmp;
        Eval** tg = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        tg[0] = col(o, 1, TYPE_I4);
        tg[1] = col(i, 1, TYPE_I4);
        Eval* jf = c.refuse_all ? make_oper_node(mem, get_operator(">", ty, ty), col(o, 1, TYPE_I4),
                                                 konst(i4("100"), TYPE_I4), nullptr)
                                : nullptr;
        MergeJoin* mj = new (mc_alloc0(mem, sizeof(MergeJoin)))
            MergeJoin(mem, 2, tg, o, i, 1, ok, ik, cmps, jf, nullptr, c.kind);
        auto got = run(mj, 2);
        std::sort(got.begin(), got.end());
        auto want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(ExecTest, HashJoinRestartsWithoutStop) {
    RowsScan* o = source(1, {{{TYPE_I4, "1"}}, {{TYPE_I4, "2"}}});
    RowsScan* i = source(1, {{{TYPE_I4, "2"}}, {{TYPE_I4, "3"}}});
    Eval** ok = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    Eval** ik = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    ok[0] = col(o, 0, TYPE_I4);
    ik[0] = col(i, 0, TYPE_I4);
    Eval** tg = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    tg[0] = col(i, 0, TYPE_I4);
    HashJoin* hj = new (mc_alloc0(mem, sizeof(HashJoin)))
        HashJoin(mem, 1, tg, o, i, 1, ok, ik, nullptr, nullptr, J_RIGHT, 1, 0);
    char* w = work_area();
    hj->init(w);
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(hj->begin(w));
        int rows = 0;
        while (hj->next(w)) rows++;
        EXPECT_EQ(2, rows) << "pass " << pass;  // the match and the unmatched inner row
    }
    hj->stop(w);
    hj->clean(w);
}

// ---- aggregation, sort, limit, set operations ----------------------------------------

TEST_F(ExecTest, AggregatesOverEmptyInputGiveOneRowGroupingNone) {
    Aggre* ag[2] = {get_aggregate("COUNT", get_type(TYPE_I4)), get_aggregate("SUM", get_type(TYPE_I4))};
    ASSERT_NE(nullptr, ag[1]);
    RowsScan* s = source(1, {});
    Eval** e = (Eval**)mc_alloc0(mem, 3 * sizeof(Eval*));
    e[0] = e[1] = e[2] = col(s, 0, TYPE_I4);
    Aggr* a = new (mc_alloc0(mem, sizeof(Aggr))) Aggr(mem, s, e, 2, ag, nullptr, 1, 0, nullptr, 0, nullptr);
    auto rows = run(a, 2);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("0|N|", rows[0]);

    RowsScan* s2 = source(1, {});
    Eval** e2 = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
    e2[0] = e2[1] = col(s2, 0, TYPE_I4);
    TypeID kt = TYPE_I4;
    HashGroup* hg = new (mc_alloc0(mem, sizeof(HashGroup)))
        HashGroup(mem, s2, 1, 0, 1, e2, &kt, nullptr, ag, 1, 1, 0, nullptr);
    EXPECT_EQ(0u, run(hg, 2).size());
}

TEST_F(ExecTest, NullValueFedToAggregateRecordsNotice) {
    RowsScan* s = source(1, {{{TYPE_I4, nullptr}}, {{TYPE_I4, "4"}}});
    Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    e[0] = col(s, 0, TYPE_I4);
    Aggre* ag[1] = {get_aggregate("COUNT", get_type(TYPE_I4))};
    Aggr* a = new (mc_alloc0(mem, sizeof(Aggr))) Aggr(mem, s, e, 1, ag, nullptr, 1, 0, nullptr, 0, nullptr);
    curr_thd()->err_index = 0;
    auto rows = run(a, 1);
    EXPECT_EQ("1|", rows.at(0));
    EXPECT_EQ(964, curr_thd()->err_index);
    EXPECT_EQ(17091, curr_thd()->err_code);
}

struct SortCase {
    const char* name;
    uint8_t nulls_first;
    int dir;
    int ties;
    int offset, count;
    std::vector<std::string> want;
};

TEST_F(ExecTest, SortNullOrderTiesAndLimit) {
    const SortCase cases[] = {
        {"asc nulls last", 0, 1, 0, 0, -1, {"1|", "2|", "2|", "3|", "N|"}},
        {"desc nulls first", 1, -1, 0, 0, -1, {"N|", "3|", "2|", "2|", "1|"}},
        {"limit 2 with ties", 0, 1, 2, 0, -1, {"1|", "2|", "2|"}},
        {"offset 1 limit 2", 0, 1, 0, 1, 2, {"2|", "2|"}},
        {"offset 4 limit 3", 0, 1, 0, 4, 3, {"N|"}},
        {"limit 0", 0, 1, 0, 0, 0, {}},
    };
    for (const SortCase& c : cases) {
        RowsScan* s = source(1, {{{TYPE_I4, "2"}}, {{TYPE_I4, nullptr}}, {{TYPE_I4, "3"}}, {{TYPE_I4, "1"}}, {{TYPE_I4, "2"}}});
        Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        e[0] = col(s, 0, TYPE_I4);
        CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
        *k = CmpItem{nullptr, 0, c.dir, TYPE_I4, get_type(TYPE_I4)->cmp, c.nulls_first};
        OrderBy* ob = new (mc_alloc0(mem, sizeof(OrderBy))) OrderBy(mem, s, 1, e, k, c.ties, false, false, false, 1, 0);
        LimitScan* l = new (mc_alloc0(mem, sizeof(LimitScan))) LimitScan(ob, c.offset, c.count, 2, 0);
        EXPECT_EQ(c.want, run(l, 1)) << c.name;
    }
}

TEST_F(ExecTest, SetOperationsKeepMultisetCounts) {
    auto i4 = [](const char* s) { return std::vector<V>{{TYPE_I4, s}}; };
    // left {1, 1, 1, 2, NULL}, right {1, 2, 2, 3}: INTERSECT ALL keeps
    // min(3, 1) + min(1, 2) copies, EXCEPT ALL (3 - 1) of 1 and the NULL.
    struct {
        SetOpT op;
        bool all;
        size_t rows;
    } cases[] = {
        {SET_UNION, false, 4},    {SET_UNION, true, 9},  {SET_INTERSECT, false, 2},
        {SET_INTERSECT, true, 2}, {SET_EXCEPT, false, 1}, {SET_EXCEPT, true, 3},
    };
    for (auto& c : cases) {
        RowsScan* l = source(1, {i4("1"), i4("1"), i4("1"), i4("2"), i4(nullptr)});
        RowsScan* r = source(1, {i4("1"), i4("2"), i4("2"), i4("3")});
        Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        e[0] = col(l, 0, TYPE_I4);
        l->targets = e;
        SetOper* so = new (mc_alloc0(mem, sizeof(SetOper))) SetOper(mem, l, r, c.op, c.all, 1, 0);
        size_t want = c.rows;
        EXPECT_EQ(want, run(so, 1).size()) << c.op << " all=" << c.all;
    }
}

TEST_F(ExecTest, CancelStopsTheOperator) {
    RowsScan* s = source(1, {{{TYPE_I4, "1"}}, {{TYPE_I4, "2"}}});
    Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    e[0] = col(s, 0, TYPE_I4);
    Distinct* d = new (mc_alloc0(mem, sizeof(Distinct))) Distinct(mem, s, e, 1, 200, 1, 0, 1);
    char* w = work_area();
    d->init(w);
    ASSERT_TRUE(d->begin(w));
    ASSERT_TRUE(d->next(w));
    curr_thd()->intr_code = 101;
    try {
        d->next(w);
        ADD_FAILURE() << "no error";
    } catch (LMEx2& x) {
        EXPECT_EQ(4, x.level);
        EXPECT_EQ(ERR_ABORT, x.idx);
    }
    EXPECT_EQ(0, curr_thd()->intr_code);
    d->clean(w);
}

}  // namespace

// ---- sub-query predicates ----------------------------------------------------------

namespace {

class SubLinks : public ExecTest {
protected:
    struct Built {
        SubLk* s;
        RowsScan* src;
    };
    // kind/op over one-column rows, with one operand x (none when no_x).
    Built make(SubLkT kind, ROp op, const char* x, std::vector<const char*> rows, int mode, bool correlated,
               bool no_x = false) {
        std::vector<std::vector<V>> r;
        for (const char* v : rows) r.push_back({{TYPE_I4, v}});
        RowsScan* src = source(1, r);
        Eval** ops = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        ops[0] = konst({TYPE_I4, x}, TYPE_I4);
        Eval** outs = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        outs[0] = col(src, 0, TYPE_I4);
        CmpFunc* cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
        cmps[0] = get_type(TYPE_I4)->cmp;
        return {make_sublink(mem, kind, op, ops, outs, cmps, no_x ? 0 : 1, 1, src, correlated, 0, mode), src};
    }
    // The answer as T/F/U, or the error index raised (as 1000 + index).
    int answer(Eval* e, LMVar* value = nullptr) {
        LMVar r{};
        try {
            compute_expr(e, &r, work_area());
        } catch (LMEx1& ex) {
            return 1000 + ex.idx;
        }
        int t = var_is_null(&r) ? U : (r.len == 1 ? truth_of(&r) : 2);
        if (value) *value = r;
        return t;
    }
};

const int E960 = 1960, E892 = 1892;

struct SubCase {
    const char* name;
    SubLkT kind;
    ROp op;
    int mode;  // the prepared mode; the correlated run (mode 0) must agree
    const char* x;
    std::vector<const char*> rows;
    int want;
};

const SubCase sub_cases[] = {
    {"4 > ANY (5, 3, NULL)", LK_ANY, R_GT, 1, "4", {"5", "3", nullptr}, T},
    {"2 > ANY (5, 3, NULL)", LK_ANY, R_GT, 1, "2", {"5", "3", nullptr}, U},
    {"NULL > ANY (5)", LK_ANY, R_GT, 1, nullptr, {"5"}, U},
    {"NULL > ANY ()", LK_ANY, R_GT, 1, nullptr, {}, F},
    {"6 > ALL (5, 3)", LK_ALL, R_GT, 2, "6", {"5", "3"}, T},
    {"4 > ALL (5, 3)", LK_ALL, R_GT, 2, "4", {"5", "3"}, F},
    {"6 > ALL (5, NULL)", LK_ALL, R_GT, 2, "6", {"5", nullptr}, U},
    {"NULL > ALL ()", LK_ALL, R_GT, 2, nullptr, {}, T},
    {"1 = ALL (1, 2)", LK_ALL, R_EQ, 4, "1", {"1", "2"}, F},
    {"NULL = ALL (1, 2)", LK_ALL, R_EQ, 4, nullptr, {"1", "2"}, U},
    {"1 = ALL (1, 1)", LK_ALL, R_EQ, 4, "1", {"1", "1"}, T},
    {"2 = ALL (1, NULL)", LK_ALL, R_EQ, 4, "2", {"1", nullptr}, F},
    {"1 = ALL (1, NULL)", LK_ALL, R_EQ, 4, "1", {"1", nullptr}, U},
    {"1 <> ANY (1, 2)", LK_ANY, R_NE, 5, "1", {"1", "2"}, T},
    {"NULL <> ANY (1, 2)", LK_ANY, R_NE, 5, nullptr, {"1", "2"}, U},
    {"1 <> ANY (1)", LK_ANY, R_NE, 5, "1", {"1"}, F},
    {"5 = (5)", LK_SINGLE, R_EQ, 3, "5", {"5"}, T},
    {"4 = (5)", LK_SINGLE, R_EQ, 3, "4", {"5"}, F},
    {"4 = (no row)", LK_SINGLE, R_EQ, 3, "4", {}, U},
    {"4 = (5, 6)", LK_SINGLE, R_EQ, 3, "4", {"5", "6"}, E960},
    {"EXISTS ()", LK_EXISTS, R_NONE, 0, nullptr, {}, F},
    {"EXISTS (NULL)", LK_EXISTS, R_NONE, 0, nullptr, {nullptr}, T},
    {"NOT EXISTS (1)", LK_NOT_EXISTS, R_NONE, 0, nullptr, {"1"}, F},
    {"UNIQUE ()", LK_UNIQUE, R_NONE, 0, nullptr, {}, T},
    {"UNIQUE (1)", LK_UNIQUE, R_NONE, 0, nullptr, {"1"}, T},
    {"UNIQUE (1, 2)", LK_UNIQUE, R_NONE, 0, nullptr, {"1", "2"}, F},
};

TEST_F(SubLinks, PreparedAndCorrelatedFormsFollowTheTruthTable) {
    for (const SubCase& c : sub_cases) {
        for (bool corr : {false, true}) {
            Built b = make(c.kind, c.op, c.x, c.rows, corr ? 0 : c.mode, corr);
            EXPECT_EQ(c.want, answer(b.s)) << c.name << (corr ? " correlated" : " prepared");
        }
    }
}

TEST_F(SubLinks, ScalarValuesAndTheirErrors) {
    LMVar v{};
    for (bool corr : {false, true}) {
        Built b = make(LK_SCALAR, R_NONE, nullptr, {"7"}, 0, corr, true);
        EXPECT_EQ(2, answer(b.s, &v));
        EXPECT_EQ(7, v.value.i4);
        b = make(LK_SCALAR, R_NONE, nullptr, {}, 0, corr, true);
        EXPECT_EQ(U, answer(b.s));
        b.s->zero_when_empty = true;  // the COUNT rule
        EXPECT_EQ(2, answer(b.s, &v));
        EXPECT_EQ(8u, v.len);
        EXPECT_EQ(0, v.value.i8);
        b = make(LK_SCALAR, R_NONE, nullptr, {"7", "8"}, 0, corr, true);
        // Two rows: 16031 when prepared, 15014 when run per outer row.
        EXPECT_EQ(corr ? E960 : E892, answer(b.s));
    }
}

// Mode 7 over rows (key, value): key 1 -> values of the case, key 2 -> 9.
TEST_F(SubLinks, HashedCorrelatedRows) {
    auto make7 = [&](SubLkT kind, ROp op, const char* key, const char* x,
                     std::vector<std::pair<const char*, const char*>> rows) {
        std::vector<std::vector<V>> r;
        for (auto& kv : rows) r.push_back({{TYPE_I4, kv.first}, {TYPE_I4, kv.second}});
        RowsScan* src = source(2, r);
        Eval** ops = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        ops[0] = konst({TYPE_I4, x}, TYPE_I4);
        Eval** outs = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        outs[0] = col(src, 0, TYPE_I4);
        outs[1] = col(src, 1, TYPE_I4);
        CmpFunc* cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
        cmps[0] = get_type(TYPE_I4)->cmp;
        SubLk* s = make_sublink(mem, kind, op, ops, outs, cmps, x ? 1 : 0, 2, src, true, 0, 7);
        s->key_count = 1;
        s->key_exprs = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        s->key_exprs[0] = konst({TYPE_I4, key}, TYPE_I4);
        s->key_cmps = cmps;
        s->column_map = (int32_t*)mc_alloc0(mem, sizeof(int32_t));
        s->column_map[0] = 1;
        s->result_count = 1;
        return s;
    };
    std::vector<std::pair<const char*, const char*>> rows = {{"1", "5"}, {"1", "6"}, {"2", "9"}, {nullptr, "5"}};
    EXPECT_EQ(T, answer(make7(LK_EXISTS, R_NONE, "1", nullptr, rows)));
    EXPECT_EQ(F, answer(make7(LK_EXISTS, R_NONE, "3", nullptr, rows)));
    // A NULL correlation key finds no row: EXISTS FALSE, NOT EXISTS TRUE.
    EXPECT_EQ(F, answer(make7(LK_EXISTS, R_NONE, nullptr, nullptr, rows)));
    EXPECT_EQ(T, answer(make7(LK_NOT_EXISTS, R_NONE, nullptr, nullptr, rows)));
    EXPECT_EQ(T, answer(make7(LK_ALL, R_GT, "3", "4", rows)));  // no matching row
    EXPECT_EQ(F, answer(make7(LK_UNIQUE, R_NONE, "1", nullptr, rows)));
    EXPECT_EQ(T, answer(make7(LK_UNIQUE, R_NONE, "2", nullptr, rows)));
    // Kind 5 compares with the single row: two matching rows are an error,
    // also when only one of them compares TRUE.
    EXPECT_EQ(E960, answer(make7(LK_SINGLE, R_EQ, "1", "5", rows)));
    EXPECT_EQ(E960, answer(make7(LK_SINGLE, R_LT, "1", "4", rows)));
    EXPECT_EQ(T, answer(make7(LK_SINGLE, R_EQ, "2", "9", rows)));
    EXPECT_EQ(F, answer(make7(LK_SINGLE, R_EQ, "2", "8", rows)));
    EXPECT_EQ(U, answer(make7(LK_SINGLE, R_EQ, "3", "5", rows)));  // no row to compare with
    LMVar v{};
    EXPECT_EQ(2, answer(make7(LK_SCALAR, R_NONE, "2", nullptr, rows), &v));
    EXPECT_EQ(9, v.value.i4);
    EXPECT_EQ(E960, answer(make7(LK_SCALAR, R_NONE, "1", nullptr, rows)));
    SubLk* z = make7(LK_SCALAR, R_NONE, nullptr, nullptr, rows);
    z->zero_when_empty = true;
    EXPECT_EQ(2, answer(z, &v));
    EXPECT_EQ(8u, v.len);
    // The kept row is the matching row, not the last candidate examined.
    SubLk* k = make7(LK_EXISTS, R_NONE, "2", nullptr, rows);
    char* w = work_area();
    LMVar r{};
    compute_expr(k, &r, w);
    LMVar kept{};
    compute_expr(make_sublk_ref(mem, k, 1), &kept, w);
    EXPECT_EQ(9, kept.value.i4);
}

TEST_F(SubLinks, RememberedExistsKeysSaveOnlyTrueRuns) {
    for (bool exists : {true, false}) {
        Built b = make(LK_EXISTS, R_NONE, nullptr, exists ? std::vector<const char*>{"1"} : std::vector<const char*>{},
                       8, true);
        b.s->key_count = 1;
        b.s->key_exprs = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        b.s->key_exprs[0] = konst({TYPE_I4, "42"}, TYPE_I4);
        b.s->key_cmps = b.s->cmps;
        char* w = work_area();
        for (int i = 0; i < 2; i++) {
            LMVar r{};
            compute_expr(b.s, &r, w);
            EXPECT_EQ(exists ? T : F, truth_of(&r));
        }
        int begins = ((RowsScan::W*)b.src->wk(w))->begins;
        EXPECT_EQ(exists ? 1 : 2, begins);
    }
}

TEST_F(SubLinks, StoredRowsAreBoundedByTheHashMemory) {
    int32_t saved = max_hash_mem;
    max_hash_mem = 1;
    std::string big(50000, 'x');
    std::vector<std::vector<V>> r;
    for (int i = 0; i < 40; i++) r.push_back({{TYPE_CHAR, big.c_str()}});
    RowsScan* src = source(1, r);
    Eval** ops = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    ops[0] = konst({TYPE_CHAR, "y"}, TYPE_CHAR);
    Eval** outs = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    outs[0] = col(src, 0, TYPE_CHAR);
    CmpFunc* cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
    cmps[0] = get_type(TYPE_CHAR)->cmp;
    SubLk* s = make_sublink(mem, LK_ANY, R_EQ, ops, outs, cmps, 1, 1, src, false, 0, 6);
    EXPECT_EQ(2040, answer(s));  // 19213, the sub-plan stopped first
    max_hash_mem = saved;
}

TEST_F(ExecTest, SubQueryOperatorFilterAndStopCondition) {
    auto b = [&](bool v) { return konst({TYPE_BOOL, v ? "true" : "false"}, TYPE_BOOL); };
    struct Case {
        const char* name;
        int filter;  // -1 none, 0 constant FALSE, 1 "a <> 2"
        int stop;    // -1 none, 0 "a < 2", 1 constant TRUE
        std::vector<std::string> rows;
    } cases[] = {
        {"no filter", -1, -1, {"1|", "2|", "3|"}},
        {"constant FALSE filter", 0, -1, {}},
        {"failing rows skipped", 1, -1, {"1|", "3|"}},
        {"stop condition FALSE at the failing row", 1, 0, {"1|"}},
        {"stop condition TRUE goes on", 1, 1, {"1|", "3|"}},
    };
    for (const Case& c : cases) {
        RowsScan* src = source(1, {{{TYPE_I4, "1"}}, {{TYPE_I4, "2"}}, {{TYPE_I4, "3"}}});
        Eval** tg = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        tg[0] = col(src, 0, TYPE_I4);
        TType* ty = get_type(TYPE_I4);
        Eval* ne = make_oper_node(mem, get_operator("<>", ty, ty), col(src, 0, TYPE_I4), konst({TYPE_I4, "2"}, TYPE_I4),
                                  nullptr);
        Eval* lt = make_oper_node(mem, get_operator("<", ty, ty), col(src, 0, TYPE_I4), konst({TYPE_I4, "2"}, TYPE_I4),
                                  nullptr);
        Eval* f = c.filter < 0 ? nullptr : c.filter == 0 ? b(false) : ne;
        Eval* st = c.stop < 0 ? nullptr : c.stop == 0 ? lt : b(true);
        SubQry* q = new (mc_alloc0(mem, sizeof(SubQry))) SubQry(mem, src, 1, tg, f, st, 1, 2);
        char* w = work_area();
        std::vector<std::string> got;
        q->init(w);
        if (q->begin(w))
            while (q->next(w)) got.push_back(std::to_string(q->wk(w)->cells[0].value.i4) + "|");
        EXPECT_EQ(c.rows, got) << c.name;
        if (c.filter == 0) {
            EXPECT_FALSE(q->next(w));
            EXPECT_EQ(0, ((RowsScan::W*)src->wk(w))->begins) << "the wrapped plan is not begun";
        }
        q->stop(w);
        q->clean(w);
    }
}

}  // namespace

namespace {

TEST_F(ExecTest, SortGroupingOrderHavingAndEmptyInput) {
    // Groups come out in the key chain's order (here descending); HAVING
    // drops a group and next goes on with the following one.
    RowsScan* s = source(2, {{{TYPE_I4, "2"}, {TYPE_I4, "5"}},
                             {{TYPE_I4, "1"}, {TYPE_I4, "3"}},
                             {{TYPE_I4, "2"}, {TYPE_I4, "7"}},
                             {{TYPE_I4, "0"}, {TYPE_I4, "4"}},
                             {{TYPE_I4, "1"}, {TYPE_I4, nullptr}},
                             {{TYPE_I4, "0"}, {TYPE_I4, "6"}},
                             {{TYPE_I4, "3"}, {TYPE_I4, "1"}}});
    Eval** e = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
    e[0] = col(s, 0, TYPE_I4);
    e[1] = col(s, 1, TYPE_I4);
    Aggre* cnt = get_aggregate("COUNT", get_type(TYPE_I4));
    ASSERT_NE(nullptr, cnt);
    Aggre* ag[1] = {cnt};
    CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
    *k = CmpItem{nullptr, 0, -1, TYPE_I4, get_type(TYPE_I4)->cmp, 0};
    SortGroup* sg = new (mc_alloc0(mem, sizeof(SortGroup)))
        SortGroup(mem, s, 1, 0, 1, e, k, ag, nullptr, 5, 1, 0, nullptr, nullptr, 0);
    TType* ty = get_type(TYPE_I8);
    sg->having = make_oper_node(mem, get_operator(">=", ty, ty), make_scan_data(mem, sg, 1, TYPE_I8),
                                konst({TYPE_I8, "2"}, TYPE_I8), nullptr);
    std::vector<std::string> want = {"2|2|", "0|2|"};
    EXPECT_EQ(want, run(sg, 2));
    set_error(0, 0);

    RowsScan* none = source(2, {});
    Eval** e2 = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
    e2[0] = col(none, 0, TYPE_I4);
    e2[1] = col(none, 1, TYPE_I4);
    SortGroup* sg2 = new (mc_alloc0(mem, sizeof(SortGroup)))
        SortGroup(mem, none, 1, 0, 1, e2, k, ag, nullptr, 0, 1, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(run(sg2, 2).empty());
}

}  // namespace

namespace {

TEST_F(ExecTest, SortGroupingRestartsWithoutStop) {
    RowsScan* s = source(1, {{{TYPE_I4, "2"}}, {{TYPE_I4, "1"}}, {{TYPE_I4, "2"}}});
    Eval** e = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
    e[0] = e[1] = col(s, 0, TYPE_I4);
    Aggre* ag[1] = {get_aggregate("COUNT", get_type(TYPE_I4))};
    CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
    *k = CmpItem{nullptr, 0, 1, TYPE_I4, get_type(TYPE_I4)->cmp, 0};
    SortGroup* sg = new (mc_alloc0(mem, sizeof(SortGroup)))
        SortGroup(mem, s, 1, 0, 1, e, k, ag, nullptr, 3, 1, 0, nullptr, nullptr, 0);
    char* w = work_area();
    sg->init(w);
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(sg->begin(w)) << "pass " << pass;
        std::vector<std::string> got;
        while (sg->next(w))
            got.push_back(std::to_string(sg->wk(w)->cells[0].value.i4) + ":" +
                          std::to_string(sg->wk(w)->cells[1].value.i8));
        EXPECT_EQ((std::vector<std::string>{"1:1", "2:2"}), got) << "pass " << pass;
    }
    sg->stop(w);
    sg->clean(w);
}

}  // namespace
