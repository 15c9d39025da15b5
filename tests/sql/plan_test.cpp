// The planner end to end in process: SQL text through the parser and the
// analyser over tables of the stand-in catalog whose rows lie in heap
// stores of the storage test database, planned and executed; one table of
// statements with the rows they must give (plans change, rows never), and
// the statements the serial planner refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/auth_chk.h"
#include "sql/rewrite.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/scan.h"
#include "sql/exec/sublink.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/rt_scan.h"
#include "sql/plan_int.h"
#include "storage/index/btidx.h"
#include "sql/parser.h"
#include "sql/plan.h"
#include "sql/plan_path.h"
#include "sql/plan_search.h"
#include "runtime/config.h"
#include "sql/query.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "tests/sql/stmt_frame.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "types/geometry/geo.h"

// Table opening takes cluster-wide object locks; one node, one thread here.
int glock(uint64_t, int32_t, int32_t) { return 1; }
void gunlock(uint64_t, int32_t) {}

// Rights of the test user: everything, or the listed (object, type, action).
#include <set>
#include <tuple>
static bool all_rights = true;
static std::set<std::tuple<int, int, int>> rights;
bool sys_check_auth(int32_t, int32_t, int32_t obj, int32_t, int32_t, int8_t type, int32_t action) {
    return all_rights || rights.count({obj, type, action}) > 0;
}

// One sequence, S (id 300), for the right to draw from a sequence.
#include "catalog/sequence.h"
static Sequence the_seq;
static int64_t next_seq = 1;
Sequence* open_sequence(int32_t, int32_t, const char* name, int32_t) {
    the_seq.head.db_id = 1;
    the_seq.head.obj_id = 300;
    return name && strcmp(name, "S") == 0 ? &the_seq : nullptr;
}
Sequence* open_sequence(int32_t, int32_t id) { return id == 300 ? &the_seq : nullptr; }
int64_t get_next_seq_val(Sequence*) { return next_seq++; }

namespace {

bool all_visible(uint64_t) { return true; }
TxModel model;

// A cell of a test row: an integer, a text, or NULL.
struct C {
    bool null;
    int i;
    const char* s;
    bool big = false;
    int64_t l = 0;
};
C I(int v) { return {false, v, nullptr}; }
C L(int64_t v) { return {false, 0, nullptr, true, v}; }
C S(const char* v) { return {false, 0, v}; }
const C N = {true, 0, nullptr};

struct Plan : TableTest {
    TransCtl* ctl = nullptr;
    const TxModel* saved = nullptr;
    stmt::DbFrame db;

    void SetUp() override {
        se::open_db();
        TableTest::SetUp();
        ctl = db.enter();
        saved = tx_model;
        model = {};
        model.is_visible_trans = all_visible;
        tx_model = &model;
        init_ov_mgr();
        // T(A, B, C): numbers with NULLs and repeats; U(A, D); E empty.
        make(100, "T", {{"A", "INTEGER"}, {"B", "INTEGER"}, {"C", "CHAR"}},
             {{I(1), I(10), S("x")},
              {I(2), I(20), S("y")},
              {I(3), N, S("x")},
              {I(4), I(20), N},
              {N, I(30), S("z")}});
        make(101, "U", {{"A", "INTEGER"}, {"D", "INTEGER"}}, {{I(1), I(100)}, {I(2), I(200)}, {I(2), I(201)}, {I(9), I(900)}});
        make(102, "E", {{"A", "INTEGER"}}, {});
    }
    void TearDown() override {
        for (Table* t : opened)
            if (cache_get_obj(1, t->head.obj_id) == t) close_table(t, 0);
        tx_model = saved;
        db.leave();
        TableTest::TearDown();
        se::close_db();
    }
    std::vector<Table*> opened;

    void make(int32_t id, const char* name, std::vector<std::pair<std::string, std::string>> cols,
              std::vector<std::vector<C>> rows) {
        std::vector<stmt::ColDef> defs;
        for (auto& c : cols) defs.push_back({c.first, c.second, {}});
        Store* s = stmt::heap_table(*this, id, name, defs);
        for (auto& r : rows) {
            std::vector<char> buf(sizeof(Record) + r.size() * sizeof(LMVar), 0);
            Record* rec = (Record*)buf.data();
            rec->col_num = (int16_t)r.size();
            for (size_t i = 0; i < r.size(); i++) {
                LMVar* c = &rec_cells(rec)[i];
                if (r[i].null) continue;
                if (r[i].big)
                    set_i8(c, r[i].l);
                else if (r[i].s)
                    SetRef(c, r[i].s, (uint32_t)strlen(r[i].s));
                else
                    set_i4(c, r[i].i);
            }
            ROWID out{};
            ASSERT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), rec, false), 0, out, 0), 0);
        }
        // The rows count as committed: the planner reads the store's count.
        s->row_num = (int32_t)rows.size();
    }

    void collect(Query* q) {
        if (!q) return;
        for (List* c = q->from; c; c = c->next) collect_rel((Relation*)c->datum.ptr);
        for (List* c = q->sublinks; c; c = c->next) collect(((ExprSubLink*)c->datum.ptr)->subq);
    }
    void collect_rel(Relation* r) {
        if (!r) return;
        if (r->tag == T_RTable) {
            auto* t = (Table*)r->object;
            if (std::find(opened.begin(), opened.end(), t) == opened.end()) opened.push_back(t);
        } else if (r->tag == T_RSubJoin || r->tag == T_RSetOp) {
            collect_rel(r->left);
            collect_rel(r->right);
        } else if (r->tag == T_RSubQry) {
            collect(r->subq);
        }
    }

    static std::string cell_text(LMVar* v, TType* t) {
        if (var_is_null(v)) return "-";
        switch (t ? t->type_id : 0) {
        case TYPE_I4: return std::to_string(v->value.i4);
        case TYPE_I8: return std::to_string(v->value.i8);
        case TYPE_I2: return std::to_string(v->value.i2);
        case TYPE_BOOL: return v->value.u8 & 0xFF ? "T" : "F";
        case TYPE_CHAR: return std::string(var_data(v), v->len);
        default: {
            // Other types through their CHAR cast.
            LMVar out{};
            std::string s = "?";
            if (convert_data(v, (TypeID)t->type_id, &out, TYPE_CHAR, -1)) s = std::string(var_data(&out), out.len);
            ReleaseVar(&out);
            return s;
        }
        }
    }

    // Called between planning and running: what changes there shows what
    // the plan fixed and what it reads when it runs.
    std::function<void()> after_plan;

    // Rows as "a,b" texts, in the order the plan gives them.
    std::vector<std::string> run(const char* sql, int* err = nullptr) {
        std::vector<std::string> out;
        clear_thd_error();
        int e = st::err_of([&] {
            List* stmts = nullptr;
            raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts);
            ASSERT_TRUE(stmts) << sql;
            Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_DIRECT, nullptr);
            collect(q);
            ASSERT_TRUE(q) << sql;
            auto* node = (SelectNode*)plan(curr_mem(), q);
            ASSERT_TRUE(node) << sql;
            if (after_plan) after_plan();
            char* work = (char*)calloc(1, node->work_size + 8);
            Scan* root = node->root;
            root->init(work);
            LMVar cell{};
            try {
                if (root->begin(work))
                    while (root->next(work)) {
                        std::string row;
                        for (int i = 0; i < node->target_num; i++) {
                            compute_expr(node->targets[i].eval, &cell, work);
                            row += (i ? "," : "") + cell_text(&cell, node->targets[i].type);
                        }
                        out.push_back(row);
                    }
                root->stop(work);
                root->clean(work);
            } catch (...) {
                ReleaseVar(&cell);
                free(work);
                throw;
            }
            ReleaseVar(&cell);
            free(work);
        });
        if (err) *err = e;
        else EXPECT_EQ(e, 0) << sql;
        return out;
    }
};

typedef std::vector<std::string> Rows;

// The analysed statement of a text.
Query* analysed(const char* sql) {
    List* stmts = nullptr;
    raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts);
    return stmts ? analyse_stmt((Node*)stmts->datum.ptr, PREPARE_DIRECT, nullptr) : nullptr;
}

// A requirement tree tested against the rights the test grants.
bool holds(const AuthChk* a) {
    if (!a) return true;
    if (a->kind == AUTH_ALL_OF) return holds(a->first) && holds(a->second);
    if (a->kind == AUTH_ANY_OF) return holds(a->first) || holds(a->second);
    return sys_check_auth(1, 0, a->obj_id, a->schema_id, a->owner_id, (int8_t)a->obj_type, a->kind);
}

// Sorted copies compare unordered results.
Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

TEST_F(Plan, ResultsTable) {
    struct Case {
        const char* sql;
        Rows want;
        bool ordered;
    } cases[] = {
        {"SELECT A, B FROM T", {"1,10", "2,20", "3,-", "4,20", "-,30"}, false},
        {"SELECT A FROM T WHERE B = 20", {"2", "4"}, false},
        {"SELECT A FROM T WHERE B > 10 AND C = 'y'", {"2"}, false},
        {"SELECT A FROM T WHERE B IS NULL OR A IS NULL", {"3", "-"}, false},
        {"SELECT A + 1, C FROM T WHERE A IN (1, 3)", {"2,x", "4,x"}, false},
        {"SELECT A FROM E", {}, false},
        // Joins: comma with WHERE equality, inner and outer.
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A", {"1,100", "2,200", "2,201"}, false},
        {"SELECT T.A, U.D FROM T JOIN U ON T.A = U.A AND U.D > 150", {"2,200", "2,201"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A",
         {"1,100", "2,200", "2,201", "3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, U.D FROM T RIGHT JOIN U ON T.A = U.A", {"1,100", "2,200", "2,201", "-,900"}, false},
        {"SELECT T.A, U.A FROM T FULL JOIN U ON T.A = U.A",
         {"1,1", "2,2", "2,2", "3,-", "4,-", "-,-", "-,9"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A WHERE U.D IS NULL", {"3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A < U.A AND U.A < 3", {"1,200", "1,201"}, false},
        // Grouping.
        {"SELECT COUNT(*), SUM(B), MIN(A), MAX(C) FROM T", {"5,80,1,z"}, false},
        {"SELECT COUNT(*) FROM E", {"0"}, false},
        {"SELECT B, COUNT(*) FROM T GROUP BY B", {"10,1", "20,2", "-,1", "30,1"}, false},
        {"SELECT B, COUNT(A) FROM T GROUP BY B HAVING COUNT(*) > 1", {"20,2"}, false},
        {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 9", {}, false},
        {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 1", {"5"}, false},
        {"SELECT COUNT(DISTINCT B) FROM T", {"3"}, false},
        // DISTINCT, ORDER BY with NULL placement, LIMIT and OFFSET.
        {"SELECT DISTINCT B FROM T", {"10", "20", "-", "30"}, false},
        {"SELECT A FROM T ORDER BY A", {"1", "2", "3", "4", "-"}, true},
        {"SELECT A FROM T ORDER BY A DESC", {"-", "4", "3", "2", "1"}, true},
        {"SELECT A FROM T ORDER BY A NULLS FIRST", {"-", "1", "2", "3", "4"}, true},
        {"SELECT A FROM T ORDER BY B DESC NULLS LAST, A", {"-", "2", "4", "1", "3"}, true},
        {"SELECT DISTINCT B FROM T ORDER BY B", {"10", "20", "30", "-"}, true},
        {"SELECT A FROM T ORDER BY A LIMIT 2", {"1", "2"}, true},
        {"SELECT A FROM T ORDER BY A LIMIT 2 OFFSET 1", {"2", "3"}, true},
        {"WITH X AS (SELECT A, B FROM T WHERE B = 20) SELECT X.A, U.D FROM X, U WHERE X.A = U.A", {"2,200", "2,201"},
         false},
        // ROWNUM numbers the rows the WHERE lets through, before ORDER BY.
        {"SELECT A FROM T WHERE ROWNUM <= 2 AND A IS NOT NULL", {"1", "2"}, true},
        {"SELECT ROWNUM, A FROM T WHERE A > 1", {"1,2", "2,3", "3,4"}, true},
        {"SELECT A FROM T WHERE ROWNUM > 1", {}, true},
        {"SELECT ROWNUM, A FROM T WHERE A > 1 ORDER BY A DESC", {"3,4", "2,3", "1,2"}, true},
        // Derived tables, set operations, sub-links.
        {"SELECT X.A FROM (SELECT A, B FROM T WHERE B = 20) X WHERE X.A > 2", {"4"}, false},
        {"SELECT A FROM T UNION SELECT A FROM U", {"1", "2", "3", "4", "-", "9"}, false},
        {"SELECT A FROM T UNION ALL SELECT A FROM U", {"1", "2", "3", "4", "-", "1", "2", "2", "9"}, false},
        {"SELECT A FROM U INTERSECT SELECT A FROM T", {"1", "2"}, false},
        {"SELECT A FROM U EXCEPT SELECT A FROM T", {"9"}, false},
        {"SELECT A FROM T WHERE A IN (SELECT A FROM U)", {"1", "2"}, false},
        {"SELECT A FROM T WHERE A NOT IN (SELECT A FROM U)", {"3", "4"}, false},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A)", {"1", "2"}, false},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT 1 FROM U WHERE U.A = T.A)", {"3", "4", "-"}, false},
        {"SELECT A, (SELECT MAX(D) FROM U WHERE U.A = T.A) FROM T WHERE A < 3", {"1,100", "2,201"}, false},
        // Sub-links pulled up into hashed matches, or answered from rows
        // stored by their correlation keys: IN and NOT IN with NULLs on
        // either side and over no row.
        {"SELECT A FROM U WHERE A NOT IN (SELECT A FROM T)", {}, false},
        {"SELECT A FROM U WHERE A NOT IN (SELECT A FROM T WHERE A IS NOT NULL)", {"9"}, false},
        {"SELECT A FROM T WHERE A NOT IN (SELECT A FROM E)", {"1", "2", "3", "4", "-"}, false},
        {"SELECT A FROM T WHERE A IN (SELECT A FROM E)", {}, false},
        {"SELECT B FROM T WHERE B IN (SELECT B FROM T WHERE A > 1)", {"20", "20"}, false},
        {"SELECT A FROM T WHERE A IN (SELECT A FROM U WHERE A > 1)", {"2"}, false},
        {"SELECT A FROM T WHERE 200 NOT IN (SELECT D FROM U WHERE U.A = T.A)", {"1", "3", "4", "-"}, false},
        {"SELECT W.A FROM T W WHERE 5 NOT IN (SELECT V.B FROM T V WHERE V.C = W.C)", {"2", "4", "-"}, false},
        // EXISTS and NOT EXISTS, correlated (keys, a pair filter over both
        // rows, a condition on the outer row only) and not.
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND U.D > T.B * 10)", {"2"}, false},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND T.B > 10)", {"2"}, false},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND U.D > 150)", {"1", "3", "4", "-"},
         false},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM E)", {}, false},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE D > 500)", {"1", "2", "3", "4", "-"}, false},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND EXISTS (SELECT 1 FROM E WHERE E.A = T.A))",
         {}, false},
        {"SELECT A FROM T WHERE A = 4 OR EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND U.D > 150)", {"2", "4"}, false},
        {"SELECT A, CASE WHEN NOT EXISTS (SELECT 1 FROM U WHERE U.A = T.A) THEN 1 ELSE 0 END FROM T",
         {"1,0", "2,0", "3,1", "4,1", "-,1"}, false},
        {"SELECT A FROM T WHERE ROWNUM <= 1 AND EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND U.D > 150)", {"2"}, true},
        {"SELECT C, COUNT(*) FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A) GROUP BY C", {"x,1", "y,1"}, false},
        // ANY and ALL, uncorrelated and correlated; an aggregate gives one
        // row (NULL over no row), so ALL over it is never TRUE then.
        {"SELECT A FROM T WHERE A > ANY (SELECT A FROM U)", {"2", "3", "4"}, false},
        {"SELECT A FROM T WHERE A < ALL (SELECT A FROM U WHERE A > 1)", {"1"}, false},
        {"SELECT A FROM T WHERE A >= ALL (SELECT A FROM U WHERE A < 3)", {"2", "3", "4"}, false},
        {"SELECT A FROM T WHERE A = ALL (SELECT A FROM U WHERE A = 2)", {"2"}, false},
        {"SELECT A FROM T WHERE A <> ANY (SELECT A FROM U WHERE A < 3)", {"1", "2", "3", "4"}, false},
        {"SELECT A FROM T WHERE A > ALL (SELECT A FROM E)", {"1", "2", "3", "4", "-"}, false},
        {"SELECT A FROM T WHERE A < ANY (SELECT A FROM E)", {}, false},
        {"SELECT A FROM T WHERE A * 10 >= ALL (SELECT B FROM T)", {}, false},
        {"SELECT A FROM T WHERE A * 10 > ANY (SELECT B FROM T)", {"2", "3", "4"}, false},
        {"SELECT A FROM T WHERE B * 10 < ALL (SELECT D FROM U WHERE U.A = T.A)", {"3", "4", "-"}, false},
        {"SELECT A FROM T WHERE B * 10 < ANY (SELECT D FROM U WHERE U.A = T.A)", {"2"}, false},
        {"SELECT A FROM T WHERE B * 10 <= ANY (SELECT MAX(D) FROM U WHERE U.A = T.A)", {"1", "2"}, false},
        {"SELECT A FROM T WHERE B > ALL (SELECT MAX(D) FROM U WHERE U.A = T.A)", {}, false},
        // A row compared with a correlated row sub-query; UNIQUE.
        {"SELECT A FROM T WHERE (A, B * 10) = (SELECT A, D FROM U WHERE U.A = T.A AND D < 150)", {"1"}, false},
        {"SELECT A FROM T WHERE UNIQUE (SELECT 1 FROM U WHERE U.A = T.A)", {"1", "3", "4", "-"}, false},
        // Scalar sub-queries: one row, no row, COUNT over no row (0), an
        // output that is not NULL over no row.
        {"SELECT A FROM T WHERE B * 10 = (SELECT D FROM U WHERE U.A = T.A AND U.D < 150)", {"1"}, false},
        {"SELECT A FROM T WHERE B * 10 = (SELECT DISTINCT U.A * 100 FROM U WHERE U.A = T.A)", {"1", "2"}, false},
        {"SELECT A FROM T WHERE 0 = (SELECT COUNT(*) FROM U WHERE U.A = T.A)", {"3", "4", "-"}, false},
        {"SELECT A FROM T WHERE 2 = (SELECT COUNT(*) FROM U WHERE U.A = T.A)", {"2"}, false},
        {"SELECT A FROM T WHERE B = (SELECT COUNT(*) + 20 FROM U WHERE U.A = T.A)", {"4"}, false},
        {"SELECT A FROM T WHERE B * 10 = (SELECT MAX(D) FROM U WHERE U.A = T.A AND T.C = 'x')", {"1"}, false},
        {"SELECT A, (SELECT COUNT(*) FROM U WHERE U.A = T.A) FROM T", {"1,1", "2,2", "3,0", "4,0", "-,0"}, false},
        {"SELECT A, (SELECT D FROM U WHERE U.A = T.A AND D < 150) FROM T", {"1,100", "2,-", "3,-", "4,-", "-,-"},
         false},
        {"SELECT A, (SELECT NVL(MAX(D), 0) FROM U WHERE U.A = T.A) FROM T WHERE A > 2", {"3,0", "4,0"}, false},
        // The rewrite: merged sub-queries, factored ORs, merged and carried
        // constraints, contradictions and equality closures.
        {"SELECT X.A, X.E FROM (SELECT A, B + 1 AS E FROM T WHERE B > 10) X WHERE X.A > 1", {"2,21", "4,21"}, false},
        {"SELECT X.A, U.D FROM (SELECT A FROM T WHERE C = 'x') X, U WHERE X.A = U.A", {"1,100"}, false},
        {"SELECT Y.A FROM (SELECT X.A FROM (SELECT A FROM T WHERE A > 1) X WHERE X.A < 4) Y ORDER BY Y.A",
         {"2", "3"}, true},
        {"SELECT X.B, COUNT(*) FROM (SELECT B FROM T WHERE A IS NOT NULL) X GROUP BY X.B", {"10,1", "20,2", "-,1"},
         false},
        {"SELECT X.A FROM (SELECT A FROM T) X LEFT JOIN U ON X.A = U.A WHERE U.D IS NULL", {"3", "4", "-"}, false},
        {"SELECT A FROM T WHERE (A = 1 AND B = 10) OR (A = 1 AND C = 'q')", {"1"}, false},
        {"SELECT A FROM T WHERE A = 2 OR (A = 2 AND C = 'q')", {"2"}, false},
        {"SELECT A FROM T WHERE A = 1 AND A = 2", {}, false},
        {"SELECT A FROM T WHERE A >= 2 AND A <= 2", {"2"}, false},
        {"SELECT A FROM T WHERE A > 2 AND A < 3", {}, false},
        {"SELECT A FROM T WHERE A > 1 AND A < 4 AND A <> 3", {"2"}, false},
        {"SELECT A FROM T WHERE A < 4 AND A <= 2 AND A > 0", {"1", "2"}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND T.A = 2", {"2,200", "2,201"}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND U.A > 1 AND T.A < 3", {"2,200", "2,201"}, false},
        {"SELECT T.A FROM T, U, E WHERE T.A = U.A AND U.A = E.A", {}, false},
        {"SELECT T.A, V.A FROM T, U, T V WHERE T.A = U.A AND U.A = V.A", {"1,1", "2,2", "2,2"}, false},
        {"SELECT A FROM T WHERE A IN (SELECT A FROM U WHERE A = 2 AND A = 3)", {}, false},
        {"SELECT ROWNUM, A FROM T WHERE A = 1 AND A = 2", {}, true},
        // Merged constraints: tighter bounds, open and closed ranges, IN
        // lists from ORs of equalities.
        {"SELECT A FROM T WHERE A > 1 AND A > 3", {"4"}, false},
        {"SELECT A FROM T WHERE A >= 2 AND A <= 3", {"2", "3"}, false},
        {"SELECT A FROM T WHERE A > 1 AND A < 4", {"2", "3"}, false},
        {"SELECT A FROM T WHERE A BETWEEN 1 AND 3 AND A < 3", {"1", "2"}, false},
        {"SELECT A FROM T WHERE A BETWEEN 1 AND 3 AND A > 3", {}, false},
        {"SELECT A FROM T WHERE A BETWEEN 2 AND 4 AND A <= 2", {"2"}, false},
        {"SELECT A FROM T WHERE A BETWEEN 1 AND 4 AND A BETWEEN 3 AND 9", {"3", "4"}, false},
        {"SELECT A FROM T WHERE A = 1 OR A = 3 OR A = 9", {"1", "3"}, false},
        {"SELECT A FROM T WHERE A = 1 OR B = 20", {"1", "2", "4"}, false},
        {"SELECT A FROM T WHERE (A = 1 OR A = 4) AND A > 2", {"4"}, false},
        {"SELECT A FROM T WHERE C = 'x' OR C = 'z'", {"1", "3", "-"}, false},
        // Constraints carried through equalities and orderings.
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND T.A > 1", {"2,200", "2,201"}, false},
        {"SELECT T.A, U.A FROM T, U WHERE T.A < U.A AND T.A > 3", {"4,9"}, false},
        {"SELECT T.A, U.A FROM T, U WHERE U.A > T.A AND U.A < 2", {}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND T.A IN (1, 9)", {"1,100"}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND U.A NOT IN (1)", {"2,200", "2,201"}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND T.A BETWEEN 2 AND 9 AND T.A < 9", {"2,200", "2,201"}, false},
        // Push-down through outer joins: a comparison on the null-supplying
        // side makes an inner join; conditions on the preserved side or
        // keeping NULL rows stay above; ON conditions go to the
        // null-supplying side only.
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A WHERE U.D = 200", {"2,200"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A WHERE U.D > 150 AND T.B = 20", {"2,200", "2,201"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A WHERE T.A = 3", {"3,-"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A WHERE T.A IN (1, 3)", {"1,100", "3,-"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A WHERE U.D = 100 OR U.D IS NULL",
         {"1,100", "3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A AND U.D > 150",
         {"1,-", "2,200", "2,201", "3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A AND T.B = 10", {"1,100", "2,-", "3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, U.D FROM T LEFT JOIN U ON T.A = U.A AND U.D > 150 AND U.D < 150",
         {"1,-", "2,-", "3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, U.D FROM T RIGHT JOIN U ON T.A = U.A WHERE T.B = 20", {"2,200", "2,201"}, false},
        {"SELECT T.A, U.D FROM T RIGHT JOIN U ON T.A = U.A WHERE U.A > 1", {"2,200", "2,201", "-,900"}, false},
        {"SELECT T.A, U.A FROM T FULL JOIN U ON T.A = U.A WHERE T.A = 1", {"1,1"}, false},
        {"SELECT T.A, U.A FROM T FULL JOIN U ON T.A = U.A WHERE U.A = 9", {"-,9"}, false},
        {"SELECT T.A, U.A FROM T FULL JOIN U ON T.A = U.A WHERE U.A IS NULL", {"3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, U.D, V.C FROM T LEFT JOIN U ON T.A = U.A LEFT JOIN T V ON U.A = V.A WHERE U.D = 100",
         {"1,100,x"}, false},
        {"SELECT T.A, U.D FROM T JOIN U ON T.A = U.A AND 1 = 0", {}, false},
        // Outer joins whose smaller side is hashed (U has fewer rows than
        // T): the sides change places, the rows stay.
        {"SELECT U.A, T.B FROM U LEFT JOIN T ON U.A = T.A", {"1,10", "2,20", "2,20", "9,-"}, false},
        {"SELECT U.A, T.B FROM U RIGHT JOIN T ON U.A = T.A", {"1,10", "2,20", "2,20", "-,-", "-,20", "-,30"}, false},
        {"SELECT U.A, T.A FROM U FULL JOIN T ON U.A = T.A", {"1,1", "2,2", "2,2", "9,-", "-,3", "-,4", "-,-"}, false},
        {"SELECT U.A FROM U LEFT JOIN T ON U.A = T.A WHERE T.A IS NULL", {"9"}, false},
        {"SELECT U.A, T.B FROM U LEFT JOIN T ON U.A = T.A AND U.D > 150", {"1,-", "2,20", "2,20", "9,-"}, false},
        {"SELECT U.D, T.C FROM U LEFT JOIN T ON U.A = T.A AND T.C = 'y'", {"100,-", "200,y", "201,y", "900,-"},
         false},
        {"SELECT E.A, U.D FROM E RIGHT JOIN U ON E.A = U.A", {"-,100", "-,200", "-,201", "-,900"}, false},
        {"SELECT T.A, U.D, E.A FROM T JOIN U ON T.A = U.A LEFT JOIN E ON U.A = E.A", {"1,100,-", "2,200,-", "2,201,-"},
         false},
        // Outer joins as items of a searched join, in several orders.
        {"SELECT U.A, T.B, V.C FROM U LEFT JOIN T ON U.A = T.A, T V WHERE V.A = U.A AND V.B > 10", {"2,20,y", "2,20,y"},
         false},
        {"SELECT U.A, T.B, V.C FROM T V, U LEFT JOIN T ON U.A = T.A WHERE V.A = U.A AND V.B > 10", {"2,20,y", "2,20,y"},
         false},
        {"SELECT U.A, X.B, V.C FROM T V, U LEFT JOIN T X ON U.A = X.A WHERE V.A + 8 = U.A AND X.B IS NULL",
         {"9,-,x"}, false},
        {"SELECT T.A, V.D, E.A FROM T LEFT JOIN E ON T.A = E.A, U V WHERE T.A = V.A", {"1,100,-", "2,200,-", "2,201,-"},
         false},
        {"SELECT V.A, X.A, U.D FROM T V, T X JOIN U ON X.A = U.A WHERE V.B = X.B",
         {"1,1,100", "2,2,200", "2,2,201", "4,2,200", "4,2,201"}, false},
        // Join orders the search chooses: a chain written out of order,
        // cross joins where no condition connects, sub-links as partners.
        {"SELECT X.A, V.B FROM T X, U, T V WHERE U.A = V.A AND X.B = V.B", {"1,10", "2,20", "2,20", "4,20", "4,20"},
         false},
        {"SELECT T.A, U.D, V.B FROM T, U, T V WHERE T.A = U.A AND U.A = V.A AND V.B = 20", {"2,200,20", "2,201,20"},
         false},
        {"SELECT T.A, U.A FROM T, U WHERE T.A = 1 AND U.A = 9", {"1,9"}, false},
        {"SELECT COUNT(*) FROM T, U", {"20"}, false},
        {"SELECT COUNT(*) FROM T, U, E", {"0"}, false},
        {"SELECT T.A, U.D, X.C FROM T, U, T X WHERE T.A = U.A AND X.C = 'z'", {"1,100,z", "2,200,z", "2,201,z"}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND T.B IN (SELECT B FROM T WHERE C = 'y')", {"2,200", "2,201"},
         false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND U.A IN (SELECT A FROM T WHERE B = 20)", {"2,200", "2,201"},
         false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND EXISTS (SELECT 1 FROM E WHERE E.A = T.A)", {}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND NOT EXISTS (SELECT 1 FROM E WHERE E.A = U.A)",
         {"1,100", "2,200", "2,201"}, false},
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND U.D NOT IN (SELECT D FROM U WHERE A = 1)", {"2,200", "2,201"},
         false},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A) AND B > 10", {"2"}, false},
        // A marked comparison on the preserved side filters above the join.
        {"SELECT T.A, U.D FROM T, U WHERE T.A = U.A(+) AND T.B(+) = 20", {"2,200", "2,201", "4,-"}, false},
        {"SELECT T.A, U.D FROM T JOIN U ON T.A = U.A AND U.D < 200 AND T.C = 'x'", {"1,100"}, false},
        // Join members that are sub-queries: flattened when they only
        // filter and project columns, kept when a column is computed.
        {"SELECT T.A, X.D FROM T LEFT JOIN (SELECT A, D FROM U WHERE D > 150) X ON T.A = X.A",
         {"1,-", "2,200", "2,201", "3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, X.Z FROM T LEFT JOIN (SELECT A, 0 AS Z FROM U) X ON T.A = X.A",
         {"1,0", "2,0", "2,0", "3,-", "4,-", "-,-"}, false},
        {"SELECT T.A, X.Z FROM T LEFT JOIN (SELECT A, D + 1 AS Z FROM U) X ON T.A = X.A WHERE X.Z > 200",
         {"2,201", "2,202"}, false},
        {"SELECT X.A, U.D FROM (SELECT A, B FROM T WHERE B = 20) X LEFT JOIN U ON X.A = U.A WHERE X.A < 4",
         {"2,200", "2,201"}, false},
        // Sub-queries and set operations receive what they can evaluate.
        {"SELECT X.A FROM (SELECT A FROM T UNION ALL SELECT A FROM U) X WHERE X.A > 2", {"3", "4", "9"}, false},
        {"SELECT X.A FROM (SELECT A FROM T UNION SELECT A FROM U) X WHERE X.A IN (2, 9)", {"2", "9"}, false},
        {"SELECT X.A FROM (SELECT A FROM T INTERSECT SELECT A FROM U) X WHERE X.A > 1", {"2"}, false},
        {"SELECT X.A FROM (SELECT A FROM U EXCEPT SELECT A FROM T) X WHERE X.A > 1", {"9"}, false},
        {"SELECT X.B, X.N FROM (SELECT B, COUNT(*) AS N FROM T GROUP BY B) X WHERE X.B = 20", {"20,2"}, false},
        {"SELECT X.A FROM (SELECT A FROM T ORDER BY A LIMIT 2) X WHERE X.A > 1", {"2"}, false},
        {"SELECT X.A FROM (SELECT DISTINCT A FROM U) X WHERE X.A = 2", {"2"}, false},
        {"SELECT X.A, U.D FROM (SELECT A FROM T UNION ALL SELECT A FROM E) X, U WHERE X.A = U.A AND U.D > 150",
         {"2,200", "2,201"}, false},
    };
    for (auto& c : cases) {
        Rows got = run(c.sql);
        if (c.ordered)
            EXPECT_EQ(got, c.want) << c.sql;
        else
            EXPECT_EQ(sorted(got), sorted(c.want)) << c.sql;
    }
}

// A table under a label policy is read through the label filter wherever
// it is read: alone, aggregated, joined, in a sub-query. Labels carry the
// level in bits 48..63 and the categories below; the session (level 2,
// categories 0b11) sees a row whose label it dominates. With FILTER_POLICY
// 2 a row above the label is refused instead of skipped.
TEST_F(Plan, LabelFilterOnEveryRead) {
    auto label = [](int64_t level, int64_t cats) { return L(level << 48 | cats); };
    make(103, "P", {{"A", "INTEGER"}, {"LBL", "BIGINT"}},
         {{I(1), label(1, 1)}, {I(2), label(2, 3)}, {I(3), label(3, 0)}, {I(4), label(2, 4)}, {I(9), N}});
    Table* t = open_table(1, 103, 0);
    ASSERT_TRUE(t);
    opened.push_back(t);
    DBC dbc{};
    dbc.policy = 2ll << 48 | 3;
    curr_thd()->dbc = &dbc;
    Rows unfiltered = run("SELECT A FROM P");
    EXPECT_EQ(unfiltered.size(), 5u);
    t->lls_pid = 7;
    t->lls_col_no = 1;
    t->fields[1].is_label = 1;
    struct Case {
        const char* sql;
        Rows want;
    } cases[] = {
        {"SELECT A FROM P", {"1", "2"}},
        {"SELECT COUNT(*) FROM P", {"2"}},
        {"SELECT MAX(A) FROM P", {"2"}},
        {"SELECT T.A FROM T, P WHERE T.A = P.A", {"1", "2"}},
        {"SELECT A FROM T WHERE A IN (SELECT A FROM P)", {"1", "2"}},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM P WHERE P.A = T.A)", {"1", "2"}},
        {"SELECT X.A FROM (SELECT A FROM P UNION ALL SELECT A FROM U) X WHERE X.A > 1", {"2", "2", "2", "9"}},
    };
    for (auto& c : cases) EXPECT_EQ(sorted(run(c.sql)), sorted(c.want)) << c.sql;
    // A plan made under one label and run after the session's label was
    // lowered reads with the lower label.
    after_plan = [&] { dbc.policy = 1ll << 48 | 1; };
    EXPECT_EQ(sorted(run("SELECT A FROM P")), (Rows{"1"}));
    after_plan = nullptr;
    dbc.policy = 2ll << 48 | 3;
    dbc.filter_policy = 2;
    EXPECT_EQ(run("SELECT A FROM P WHERE A < 3"), (Rows{"1", "2"}));
    int err = 0;
    run("SELECT A FROM P", &err);
    EXPECT_EQ(err, (int)ERR_MAC);
    curr_thd()->dbc = nullptr;
    t->lls_pid = 0;
    t->fields[1].is_label = 0;
}

// Which statements a user may run with table and column rights. The reads
// behind sub-links, derived tables, set-operation branches and the WHERE of
// a DELETE all need SELECT.
TEST_F(Plan, PrivilegeMatrix) {
    enum { SEL = 0, INS = 1, UPD = 2, DEL = 3 };
    auto tab = [](int id, int act) { return std::make_tuple(id, 5, act); };
    auto col = [](int id, int c, int act) { return std::make_tuple(id * 1024 + c, 6, act); };
    struct Case {
        const char* sql;
        std::set<std::tuple<int, int, int>> have;
        int err;  // 0 runs; 168 no right; 245 checked, then refused by the planner
    } cases[] = {
        {"SELECT A FROM T", {tab(100, SEL)}, 0},
        {"SELECT A FROM T", {}, 168},
        {"SELECT A, B FROM T", {col(100, 0, SEL), col(100, 1, SEL)}, 0},
        {"SELECT A, C FROM T", {col(100, 0, SEL), col(100, 1, SEL)}, 168},
        {"SELECT T.A FROM T, U WHERE T.A = U.A", {tab(100, SEL), col(101, 0, SEL)}, 0},
        {"SELECT T.A FROM T, U WHERE T.A = U.D", {tab(100, SEL), col(101, 0, SEL)}, 168},
        {"SELECT A FROM T WHERE A IN (SELECT A FROM U)", {tab(100, SEL)}, 168},
        {"SELECT A FROM T WHERE A IN (SELECT A FROM U)", {tab(100, SEL), tab(101, SEL)}, 0},
        {"SELECT X.A FROM (SELECT A FROM U) X", {tab(100, SEL)}, 168},
        {"SELECT A FROM T UNION SELECT A FROM U", {tab(100, SEL)}, 168},
        {"WITH X AS (SELECT A FROM U) SELECT A FROM X", {tab(100, SEL)}, 168},
        {"WITH X AS (SELECT A FROM U) SELECT A FROM X", {tab(101, SEL)}, 0},
        {"SELECT A FROM T UNION SELECT A FROM U", {tab(100, SEL), tab(101, SEL)}, 0},
        {"DELETE FROM T WHERE A = 1", {tab(100, DEL)}, 168},
        {"DELETE FROM T WHERE A = 1", {tab(100, DEL), col(100, 0, SEL)}, 0},
        {"DELETE FROM T", {tab(100, SEL)}, 168},
        {"UPDATE T SET B = 1 WHERE A = 2", {col(100, 1, UPD), col(100, 0, SEL)}, 0},
        {"UPDATE T SET B = 1 WHERE A = 2", {col(100, 1, UPD)}, 168},
        {"UPDATE T SET B = 1, C = 'q'", {col(100, 1, UPD)}, 168},
        {"INSERT INTO T (A) VALUES (1)", {}, 168},
        {"INSERT INTO T (A) SELECT A FROM U", {tab(100, INS)}, 168},
        {"INSERT INTO T (A) SELECT A FROM U", {tab(100, INS), tab(101, SEL)}, 0},
        // MERGE: UPDATE on the SET columns, INSERT and DELETE on the target
        // for their branches, SELECT on what ON, WHEN and VALUES read and
        // on the source, which is read whole.
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D",
         {col(100, 1, UPD), tab(100, SEL), tab(101, SEL)}, 0},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D", {tab(100, SEL), tab(101, SEL)},
         168},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D DELETE WHERE T.B = 0",
         {tab(100, UPD), tab(100, SEL), tab(101, SEL)}, 168},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D DELETE WHERE T.B = 0",
         {tab(100, UPD), tab(100, DEL), tab(100, SEL), tab(101, SEL)}, 0},
        {"MERGE INTO T USING U ON (T.A = 1) WHEN NOT MATCHED THEN INSERT (A) VALUES (5)", {tab(100, INS), tab(100, SEL)},
         168},
        {"MERGE INTO T USING U ON (T.A = 1) WHEN NOT MATCHED THEN INSERT (A) VALUES (5)",
         {tab(100, INS), tab(100, SEL), tab(101, SEL)}, 0},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN NOT MATCHED THEN INSERT (A, B) VALUES (U.A, U.D)",
         {tab(100, INS), tab(100, SEL), col(101, 0, SEL)}, 168},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN NOT MATCHED THEN INSERT (A, B) VALUES (U.A, U.D)",
         {tab(100, INS), tab(100, SEL), col(101, 0, SEL), col(101, 1, SEL)}, 0},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN NOT MATCHED THEN INSERT (A, B) VALUES (U.A, U.D)",
         {tab(100, SEL), tab(101, SEL)}, 168},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A IN (SELECT A FROM E))",
         {tab(100, SEL), tab(101, SEL)}, 168},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A IN (SELECT A FROM E))",
         {tab(100, SEL), tab(101, SEL), tab(102, SEL)}, 0},
        {"SELECT A, (SELECT MAX(D) FROM U) FROM T", {tab(100, SEL), col(101, 1, SEL)}, 0},
        {"SELECT A, (SELECT MAX(D) FROM U) FROM T", {tab(100, SEL), col(101, 0, SEL)}, 168},
        {"UPDATE T SET B = (SELECT MAX(D) FROM U)", {tab(100, UPD)}, 168},
        {"UPDATE T SET B = (SELECT MAX(D) FROM U)", {tab(100, UPD), tab(101, SEL)}, 0},
        {"DELETE FROM T WHERE A IN (SELECT A FROM U)", {tab(100, DEL), tab(100, SEL)}, 168},
        {"SELECT 1 FROM T, U", {tab(100, SEL)}, 168},
        {"SELECT ROWID FROM T", {}, 168},
        {"SELECT ROWID, A FROM T", {col(100, 0, SEL)}, 0},
        {"SELECT T.A, U.D FROM T JOIN U ON T.A = U.A", {col(100, 0, SEL), col(101, 0, SEL), col(101, 1, SEL)}, 0},
        // A column of the outer block read only inside a sub-link needs its
        // right too, whatever the statement.
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.B)", {col(100, 0, SEL), tab(101, SEL)}, 168},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.B)",
         {col(100, 0, SEL), col(100, 1, SEL), tab(101, SEL)}, 0},
        {"SELECT A, (SELECT MAX(D) FROM U WHERE U.A = T.B) FROM T", {col(100, 0, SEL), tab(101, SEL)}, 168},
        {"DELETE FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.B)", {tab(100, DEL), tab(101, SEL)}, 168},
        {"DELETE FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.B)",
         {tab(100, DEL), col(100, 1, SEL), tab(101, SEL)}, 0},
        {"UPDATE T SET B = 1 WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.C)", {col(100, 1, UPD), tab(101, SEL)}, 168},
        {"UPDATE T SET B = (SELECT MAX(D) FROM U WHERE U.A = T.C)", {col(100, 1, UPD), tab(101, SEL)}, 168},
        // Every RETURNING column is read.
        {"DELETE FROM T WHERE A = 1 RETURNING C", {tab(100, DEL), col(100, 0, SEL)}, 168},
        {"DELETE FROM T WHERE A = 1 RETURNING C", {tab(100, DEL), col(100, 0, SEL), col(100, 2, SEL)}, 0},
        {"UPDATE T SET B = 1 WHERE A = 2 RETURNING C", {col(100, 1, UPD), col(100, 0, SEL)}, 168},
        // Nested set-operation branches.
        {"SELECT A FROM T UNION (SELECT A FROM U UNION SELECT A FROM E)", {tab(100, SEL), tab(101, SEL)}, 168},
        {"SELECT A FROM T UNION (SELECT A FROM U UNION SELECT A FROM E)",
         {tab(100, SEL), tab(101, SEL), tab(102, SEL)}, 0},
        // Drawing from a sequence needs its right.
        {"SELECT S.NEXTVAL FROM T", {tab(100, SEL)}, 168},
        {"SELECT S.NEXTVAL FROM T", {tab(100, SEL), std::make_tuple(300, 8, 2)}, 0},
        {"INSERT INTO T (A) VALUES (S.NEXTVAL)", {tab(100, INS)}, 168},
        // MERGE: what WHEN reads of the source.
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = 1 WHERE U.D > 0",
         {col(100, 1, UPD), tab(100, SEL), col(101, 0, SEL)}, 168},
    };
    for (auto& c : cases) {
        all_rights = false;
        rights = c.have;
        int err = 0;
        run(c.sql, &err);
        // Stored code records the same requirement: its tree holds exactly
        // when the immediate check passes.
        AuthChk* tree = nullptr;
        all_rights = true;
        ASSERT_EQ(st::err_of([&] { tree = collect_access_auth(curr_mem(), analysed(c.sql)); }), 0) << c.sql;
        all_rights = false;
        EXPECT_EQ(holds(tree), c.err != 168) << c.sql << " with " << c.have.size() << " rights (collected)";
        all_rights = true;
        EXPECT_EQ(err, c.err) << c.sql << " with " << c.have.size() << " rights";
    }
}

// What the rewrite makes of a block, written compactly: the conjuncts of
// its WHERE (operator names; F and T for boolean constants, IN, NOT IN, the
// method of a BETWEEN), then "|" and its FROM relations: a table by name
// with its scan filter in braces, a join as (left KIND right ON ...) with
// its filter after "/", a sub-query as (SUB its block) and a set operation as
// (left OP right), each with its own filter in braces.
std::string conj(Expr* e) {
    std::string out;
    for (List* l = expand_and_expr(e); l; l = l->next) {
        auto* x = (Expr*)l->datum.ptr;
        std::string n = "?";
        switch ((int32_t)x->tag) {
        case T_ExprConst: n = ((ExprConst*)x)->value.value.u8 ? "T" : "F"; break;
        case T_ExprOp:
        case T_ExprOr: n = ((ExprOp*)x)->oname ? ((ExprOp*)x)->oname : "?"; break;
        case T_ExprIn: n = ((ExprIn*)x)->is_not ? "NOT IN" : "IN"; break;
        case T_ExprBetween: n = ((ExprBetween*)x)->method ? ((ExprBetween*)x)->method->name : "?"; break;
        case T_ExprIsNull: n = "IS NULL"; break;
        case T_ExprSubLink: n = "LINK"; break;
        default: break;
        }
        out += (out.empty() ? "" : " ") + n;
    }
    return out;
}
std::string rel_shape(Relation* r);
std::string block_shape(Query* q);
// A pulled-up sub-link: &KIND(outer keys,outputs of its sub-query[ COUNT]
// [ / pair filter])[its block].
std::string link_shape(ExprSubLink* l) {
    static const char* const kinds[] = {"EXISTS", "EXISTS=", "NOT EXISTS", "ALL", "ANY", "SINGLE", "ROW", "SCALAR",
                                        "UNIQUE"};
    std::string out = std::string(" &") + (l->kind >= 0 && l->kind <= 8 ? kinds[l->kind] : "?") + "(" +
                      std::to_string(length(l->outer_keys)) + "," + std::to_string(length(l->subq->targets));
    if (l->count_flag) out += " COUNT";
    if (l->pair_filter) out += " / " + conj(l->pair_filter);
    return out + ")[" + block_shape(l->subq) + "]";
}
std::string block_shape(Query* q) {
    std::string out = conj(q->where) + "|";
    for (List* l = q->from; l; l = l->next) out += (l == q->from ? "" : ",") + rel_shape((Relation*)l->datum.ptr);
    for (List* l = q->pulled_sublinks; l; l = l->next) out += link_shape((ExprSubLink*)l->datum.ptr);
    return out;
}
std::string rel_shape(Relation* r) {
    std::string out;
    switch ((int32_t)r->tag) {
    case T_RTable: out = r->name; break;
    case T_RSubJoin: {
        static const char* const kinds[] = {"INNER", "LEFT", "FULL", "RIGHT"};
        out = "(" + rel_shape(r->left) + " " + kinds[r->kind & 3] + " " + rel_shape(r->right) + " ON " +
              conj(r->join_cond) + (r->filter ? " / " + conj(r->filter) : "") + ")";
        return out;
    }
    case T_RSubQry: out = "(SUB " + block_shape(r->subq) + ")"; break;
    case T_RSetOp: {
        static const char* const ops[] = {"?", "UNION", "INTERSECT", "EXCEPT"};
        out = "(" + rel_shape(r->left) + " " + ops[r->kind & 3] + " " + rel_shape(r->right) + ")";
        break;
    }
    default: out = "?";
    }
    if (r->filter) out += "{" + conj(r->filter) + "}";
    return out;
}

TEST_F(Plan, RewriteShapes) {
    struct Case {
        const char* sql;
        const char* shape;
    } cases[] = {
        // One table: the whole condition filters its scan.
        {"SELECT A FROM T WHERE A = 1 AND A = 2", "|T{F}"},
        {"SELECT A FROM T WHERE A >= 2 AND A <= 2", "|T{=}"},
        {"SELECT A FROM T WHERE A > 1 AND A > 3", "|T{>}"},
        {"SELECT A FROM T WHERE A >= 2 AND A <= 5", "|T{BETWEEN11}"},
        {"SELECT A FROM T WHERE A > 1 AND A > 3 AND A < 9 AND A <= 9", "|T{BETWEEN00}"},
        {"SELECT A FROM T WHERE A >= 1 AND A < 9 AND B > 0", "|T{BETWEEN10 >}"},
        {"SELECT A FROM T WHERE A BETWEEN 1 AND 9 AND A > 1 AND A <= 9", "|T{BETWEEN01}"},
        {"SELECT A FROM T WHERE A BETWEEN 1 AND 9 AND A <= 1", "|T{=}"},
        {"SELECT A FROM T WHERE A = 1 OR A = 2 OR A = 3", "|T{IN}"},
        {"SELECT A FROM T WHERE A = 1 OR B = 2", "|T{OR}"},
        {"SELECT A FROM T WHERE (A = 1 AND B = 10) OR (A = 1 AND C = 'q')", "|T{OR =}"},
        {"SELECT A FROM T WHERE A = 2 OR (A = 2 AND C = 'q')", "|T{=}"},
        // Several tables: constraints carried and pushed into each table,
        // column equalities put back as their closure.
        {"SELECT T.A FROM T, U, E WHERE T.A = U.A AND U.A = E.A", "= = =|T,U,E"},
        {"SELECT T.A FROM T, U WHERE T.A = U.A AND T.A = 2", "=|T{=},U{=}"},
        {"SELECT T.A FROM T, U WHERE T.A = U.A AND T.A > 5", "=|T{>},U{>=}"},
        {"SELECT T.A FROM T, U WHERE T.A < U.A AND T.A = 5", "<|T{=},U{>=}"},
        {"SELECT T.A FROM T, U WHERE T.A = U.A AND T.A IN (1, 2)", "=|T{IN},U{IN}"},
        {"SELECT T.A FROM T, U WHERE T.A = U.A AND T.A > 1 AND U.A < 4", "=|T{BETWEEN01},U{BETWEEN10}"},
        {"SELECT T.A FROM T, U WHERE T.A = U.A AND T.A = 1 AND U.A = 2", "F|T,U"},
        {"SELECT X.A FROM (SELECT A FROM T WHERE B > 10) X WHERE X.A > 1", "|T{> >}"},
        {"SELECT X.A FROM (SELECT A FROM T WHERE B > 10) X, U WHERE X.A = U.A", "=|T{>},U"},
        {"SELECT X.B FROM (SELECT DISTINCT B FROM T) X WHERE X.B > 1", "|(SUB |T{>})"},
        {"SELECT X.B FROM (SELECT B FROM T WHERE ROWNUM < 3) X", "|(SUB <|T)"},
        {"SELECT X.B FROM (SELECT B, COUNT(*) AS N FROM T GROUP BY B) X WHERE X.B = 20", "|(SUB |T){=}"},
        {"SELECT X.A FROM (SELECT A FROM T ORDER BY A LIMIT 2) X WHERE X.A > 1", "|(SUB |T){>}"},
        // Outer joins.
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.A WHERE U.D = 5", "|(T INNER U{=} ON =)"},
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.A WHERE T.B = 5", "|(T{=} LEFT U ON =)"},
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.A WHERE T.A = 5", "|(T{=} LEFT U{=} ON =)"},
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.A WHERE U.D IS NULL", "|(T LEFT U ON = / IS NULL)"},
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.A AND U.D > 1 AND T.B > 1", "|(T LEFT U{>} ON = >)"},
        {"SELECT T.A FROM T LEFT JOIN U ON T.A = U.A AND U.D > 1 AND U.D < 1", "|(T LEFT U ON F)"},
        {"SELECT T.A FROM T RIGHT JOIN U ON T.A = U.A WHERE T.B = 5", "|(T{=} INNER U ON =)"},
        {"SELECT T.A FROM T FULL JOIN U ON T.A = U.A WHERE T.B = 5", "|(T FULL U ON = / =)"},
        {"SELECT T.A FROM T FULL JOIN U ON T.A = U.A WHERE T.A = 5", "|(T FULL U ON = = / =)"},
        {"SELECT T.A FROM T JOIN U ON T.A = U.A AND 1 = 0", "|(T INNER U ON F)"},
        {"SELECT T.A FROM T JOIN U ON T.A = U.A AND U.D = 3 AND T.B = 2", "|(T{=} INNER U{=} ON =)"},
        // Join members: a trivial sub-query is flattened into its table,
        // one with a computed column on the null-supplying side is not.
        {"SELECT T.A, X.V FROM T LEFT JOIN (SELECT A, D AS V FROM U WHERE D > 0) X ON T.A = X.A",
         "|(T LEFT U{>} ON =)"},
        {"SELECT T.A, X.Z FROM T LEFT JOIN (SELECT A, 0 AS Z FROM U) X ON T.A = X.A", "|(T LEFT (SUB |U) ON =)"},
        // Set operations: a UNION passes a condition to both branches, the
        // others keep it.
        {"SELECT X.A FROM (SELECT A FROM T UNION ALL SELECT A FROM U) X WHERE X.A > 2",
         "|(SUB |((SUB |T{>}) UNION (SUB |U{>})))"},
        {"SELECT X.A FROM (SELECT A FROM T INTERSECT SELECT A FROM U) X WHERE X.A > 2",
         "|(SUB |((SUB |T) INTERSECT (SUB |U)){>})"},
        // Sub-links pulled up: the correlation equality gives the key (the
        // sub-query outputs the inner side first), a condition of the
        // sub-query alone stays there, the rest is the pair filter.
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND U.D > 0)", "|T &EXISTS(1,1)[|U{>}]"},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND U.D > T.B)",
         "|T &NOT EXISTS(1,2 / >)[|U]"},
        {"SELECT A FROM T WHERE A NOT IN (SELECT D FROM U WHERE U.A = T.B)", "|T &ALL(1,2)[|U]"},
        {"SELECT A FROM T WHERE A NOT IN (SELECT A FROM U)", "|T &ALL(0,1)[|U]"},
        // An uncorrelated IN: its constraints on the target hold for the
        // operand too.
        {"SELECT A FROM T WHERE A IN (SELECT A FROM U WHERE A > 5)", "|T{>} &ANY(0,1)[|U{>}]"},
        // Constraints of the block reach the sub-query through the key.
        {"SELECT A FROM T WHERE A > 5 AND EXISTS (SELECT 1 FROM U WHERE U.A = T.A)", "|T{>} &EXISTS(1,1)[|U{>=}]"},
        // Aggregates: grouped by the key; COUNT over no row is 0.
        {"SELECT A FROM T WHERE 0 = (SELECT COUNT(*) FROM U WHERE U.A = T.A)", "|T &SINGLE(1,2 COUNT)[|U]"},
        {"SELECT A FROM T WHERE B = (SELECT MAX(D) FROM U WHERE U.A = T.A AND T.C > 'a')", "|T &SINGLE(1,2 / >)[|U]"},
        // Without a unique key the comparison keeps the single-row rule.
        {"SELECT A FROM T WHERE B = (SELECT D FROM U WHERE U.A = T.A)", "|T &SINGLE(1,2)[|U]"},
        // Left as expressions: not a conjunct, ROWNUM, a block above,
        // ALL over an aggregate, an output not NULL over no row.
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A) OR A = 1", "OR|T"},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND ROWNUM < 2)", "LINK|T"},
        {"SELECT A FROM T WHERE B > ALL (SELECT MAX(D) FROM U WHERE U.A = T.A)", "LINK|T"},
        {"SELECT A FROM T WHERE B = (SELECT COUNT(*) + 1 FROM U WHERE U.A = T.A)", "LINK|T"},
    };
    for (auto& c : cases) {
        Query* q = nullptr;
        std::string got;
        ASSERT_EQ(st::err_of([&] {
                      q = analysed(c.sql);
                      collect(q);
                      rewrite_select(q);
                      got = block_shape(q);
                  }),
                  0)
            << c.sql;
        EXPECT_EQ(got, c.shape) << c.sql;
    }
}

// The searched path of a statement, with the row counts and column
// statistics set after analysis: T rows, U rows, U.A's dispersion.
struct Searched {
    Path* path = nullptr;
    Query* q = nullptr;
    int err = 0;
};

Table* table_named(const std::vector<Table*>& opened, const char* name) {
    for (Table* t : opened)
        if (!strcmp(t->head.name, name)) return t;
    return nullptr;
}

TEST_F(Plan, SearchEstimates) {
    auto search = [&](const char* sql, double t_rows, double u_rows, double u_a_disp) {
        Searched out;
        clear_thd_error();
        out.err = st::err_of([&] {
            out.q = analysed(sql);
            collect(out.q);
            if (Table* t = table_named(opened, "T")) t->record_num = (int64_t)t_rows;
            if (Table* u = table_named(opened, "U")) {
                u->record_num = (int64_t)u_rows;
                u->fields[0].dispersion = u_a_disp;
            }
            rewrite_select(out.q);
            out.path = out.q->setop ? path_setop(curr_mem(), out.q->setop) : path_one_qry(curr_mem(), out.q);
        });
        return out;
    };
    // A hash join of 1000 and 10 rows on a key of selectivity 0.01: the
    // 10-row side is hashed, rows = 1000 x 10 x 0.01.
    Searched s = search("SELECT T.A, U.D FROM T, U WHERE T.A = U.A", 1000, 10, 100);
    ASSERT_EQ(s.err, 0);
    ASSERT_EQ(s.path->tag, T_PathHashJoin);
    auto* j = (PathJoin*)s.path;
    ASSERT_EQ(j->inner->tag, T_PathTabScan);
    EXPECT_STREQ(((PathTabScan*)j->inner)->rel->name, "U");
    EXPECT_DOUBLE_EQ(j->rows, 100);
    EXPECT_DOUBLE_EQ(j->startup_cost, 1000 + 10 + 5 * 10);
    EXPECT_DOUBLE_EQ(j->run_cost, 2 * 1000);
    // The same written the other way round: the same choice.
    s = search("SELECT T.A, U.D FROM U, T WHERE U.A = T.A", 1000, 10, 100);
    ASSERT_EQ(s.path->tag, T_PathHashJoin);
    EXPECT_STREQ(((PathTabScan*)((PathJoin*)s.path)->inner)->rel->name, "U");
    EXPECT_DOUBLE_EQ(s.path->rows, 100);
    // A LEFT join delivers the left side's rows; the larger left side
    // probes, the smaller right side is hashed.
    s = search("SELECT T.A FROM T LEFT JOIN U ON T.A = U.A", 1000, 10, 100);
    ASSERT_EQ(s.err, 0);
    ASSERT_EQ(s.path->tag, T_PathJoinRel);
    j = (PathJoin*)((PathRel*)s.path)->sub;
    ASSERT_EQ(j->tag, T_PathHashJoin);
    EXPECT_EQ(j->kind, J_LEFT);
    EXPECT_DOUBLE_EQ(j->rows, 1000);
    // U LEFT JOIN T: the left side is the smaller; it is hashed and the
    // join runs as RIGHT from T's side.
    s = search("SELECT T.A FROM U LEFT JOIN T ON T.A = U.A", 1000, 10, 100);
    j = (PathJoin*)((PathRel*)s.path)->sub;
    EXPECT_EQ(j->kind, J_RIGHT);
    EXPECT_STREQ(((PathTabScan*)j->inner)->rel->name, "U");
    EXPECT_DOUBLE_EQ(j->rows, 10);
    // A key column whose equality the table's filter applied already does
    // not count again: T 10 rows x U 1 row.
    s = search("SELECT T.A, U.D FROM T, U WHERE T.A = U.A AND U.A = 5", 1000, 10, 100);
    ASSERT_EQ(s.err, 0);
    EXPECT_DOUBLE_EQ(s.path->rows, 10);
    // No condition: the fallback's nested-loop cross join.
    s = search("SELECT T.A, U.D FROM T, U", 1000, 10, 100);
    ASSERT_EQ(s.path->tag, T_PathNestJoin);
    // The cheaper side (U, 10 rows) is the seed the rest is joined to.
    EXPECT_DOUBLE_EQ(s.path->run_cost, 10 * 1000 + 9);
    // Set operations over 100 and 50 rows.
    struct {
        const char* sql;
        double rows;
    } setops[] = {
        {"SELECT A FROM T UNION SELECT A FROM U", 105},
        {"SELECT A FROM T UNION ALL SELECT A FROM U", 150},
        {"SELECT A FROM T INTERSECT SELECT A FROM U", 15},
        {"SELECT A FROM T EXCEPT SELECT A FROM U", 70},
    };
    for (auto& c : setops) {
        s = search(c.sql, 100, 50, 0);
        ASSERT_EQ(s.err, 0) << c.sql;
        ASSERT_EQ(s.path->tag, T_PathSetOp) << c.sql;
        EXPECT_DOUBLE_EQ(s.path->rows, c.rows) << c.sql;
        EXPECT_DOUBLE_EQ(s.path->startup_cost, 100 + 50 + 5 * 100) << c.sql;
    }
    // A WHERE-level sub-link over 1000 outer rows (total 1000) and a
    // sub-query of total 500: hashed once.
    s = search("SELECT A FROM T WHERE A IN (SELECT D FROM U)", 1000, 500, 0);
    ASSERT_EQ(s.err, 0);
    ASSERT_EQ(s.path->tag, T_PathHashSublk);
    EXPECT_DOUBLE_EQ(s.path->startup_cost, 1000 + 500 + 100 + 2000);
    EXPECT_DOUBLE_EQ(s.path->run_cost, 2000);
    EXPECT_DOUBLE_EQ(s.path->rows, 500);
    // A correlated sub-link (its correlation now keys on U.A) is applied
    // on the first path that delivers U.A: U's scan, before the join.
    s = search("SELECT T.A FROM T, U WHERE T.B = U.D AND EXISTS (SELECT 1 FROM E WHERE E.A = U.A)", 1000, 10, 0);
    ASSERT_EQ(s.err, 0);
    ASSERT_EQ(s.path->tag, T_PathHashJoin);
    j = (PathJoin*)s.path;
    Path* link = j->inner->tag == T_PathHashSublk ? j->inner : j->outer;
    ASSERT_EQ(link->tag, T_PathHashSublk);
    ASSERT_EQ(((PathSublk*)link)->outer->tag, T_PathTabScan);
    EXPECT_STREQ(((PathTabScan*)((PathSublk*)link)->outer)->rel->name, "U");
}

// The B-tree keys the conditions of one table give on an index: bounds per
// key column (a second bound on a side keeps the tighter constant), an IN
// on the first or, after a bound first column, the second key column, OR
// lists cut to the shorter bound count, LIKE prefixes only in the session's
// character set, a key column test as an open range, and the ORDER BY keys.
TEST_F(Plan, IndexKeysOfConditions) {
    Query* probe = analysed("SELECT A FROM T");
    ASSERT_TRUE(probe);
    collect(probe);
    Table* t = table_named(opened, "T");
    ASSERT_TRUE(t);
    if (!lm_charset_utf8_general_ci.index) init_charsets();
    t->charset_id = (int32_t)lm_charset_utf8_general_ci.index;
    // Index (A, B, C) and a descending one on (C).
    auto make_index = [&](std::vector<int> cols, bool desc) {
        size_t size = sizeof(Index) + sizeof(IndexKeyPart) * cols.size();
        auto* ix = (Index*)mc_alloc0(curr_mem(), (uint32_t)size);
        ix->table = t;
        ix->index_type = IDX_BTREE;
        ix->valid = 1;
        ix->key_num = (int32_t)cols.size();
        ix->name = (char*)"I";
        ix->key_types = (uint16_t*)mc_alloc0(curr_mem(), (uint32_t)(2 * cols.size()));
        for (size_t j = 0; j < cols.size(); j++) {
            ix->keys[j].col_no = cols[j];
            ix->keys[j].type_id = t->fields[cols[j]].type->type_id;
            ix->key_types[j] = (uint16_t)(ix->keys[j].type_id | (desc ? 0x8000 : 0));
        }
        return ix;
    };
    Index* abc = make_index({0, 1, 2}, false);
    Index* c_desc = make_index({2}, true);
    std::function<std::string(Expr*)> self;
    auto text = [&self](Expr* e) -> std::string {
        if (!e) return "";
        if (e->tag == T_ExprIsNull) return "ISNULL";
        if (e->tag == T_SortItem) return "ORD";
        if (e->tag == T_ExprParam) return "P";
        if (e->tag == T_ExprGreatest || e->tag == T_ExprLeast) {
            std::string out = e->tag == T_ExprGreatest ? "MAX(" : "MIN(";
            for (List* c = ((ExprCoalesce*)e)->args; c; c = c->next)
                out += (c == ((ExprCoalesce*)e)->args ? "" : ",") + self((Expr*)c->datum.ptr);
            return out + ")";
        }
        if (e->tag != T_ExprConst) return "?";
        LMVar* v = &((ExprConst*)e)->value;
        if (e->type->type_id == TYPE_I4) return std::to_string(v->value.i4);
        // A LIKE bound: its fixed prefix, then how it is padded.
        std::string s(var_data(v), v->len);
        size_t end = s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        return s.substr(0, end) + (end == std::string::npos ? "" : "+");
    };
    self = text;
    auto keys = [&](Index* ix, const char* where, const CharSet* sess = nullptr) {
        std::string sql = std::string("SELECT A FROM T WHERE ") + where;
        Query* q = nullptr;
        int err = st::err_of([&] {
            List* stmts = nullptr;
            raw_parse(sql.c_str(), &lm_charset_utf8_general_ci, false, &stmts);
            if (stmts) q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_REUSE, nullptr);
        });
        if (!q) return "error " + std::to_string(err);
        const CharSet* saved = curr_thd()->charset;
        if (sess) curr_thd()->charset = (CharSet*)sess;
        List* l = get_btscan_ikeys((Relation*)q->from->datum.ptr, ix, q->where);
        curr_thd()->charset = (CharSet*)saved;
        std::string out;
        for (List* c = l; c; c = c->next) {
            auto* k = (BKey*)c->datum.ptr;
            out += (c == l ? "" : "|") + std::to_string(k->bound_num) + ":";
            for (int j = 0; j < k->bound_num; j++)
                out += (j ? "," : "") + text(k->bounds[j].low) + ".." + text(k->bounds[j].high);
        }
        return out.empty() ? "none" : out;
    };
    struct Case {
        Index* ix;
        const char* where;
        const char* want;
    } cases[] = {
        {abc, "A = 5 AND A > 3", "1:5..5"},
        {abc, "A > 3 AND A > 7 AND A < 20", "1:7..20"},
        {abc, "A < 9 AND 4 < A", "1:4..9"},
        // A parameter against a constant on one side: the larger lower
        // (smaller upper) bound is computed at the scan's begin.
        {abc, "A > :X AND A > 3 AND A < :Y", "1:MAX(P,3)..P"},
        {abc, "A < :X AND A <= 3", "1:..MIN(P,3)"},
        {abc, "A BETWEEN 2 AND 6", "1:2..6"},
        {abc, "A = 1 AND B = 2 AND C = 'x'", "3:1..1,2..2,x..x"},
        {abc, "A = 1 AND B IN (2, 3)", "2:1..1,2..2|2:1..1,3..3"},
        {abc, "A IN (4, 5) AND B = 2", "1:4..4|1:5..5"},
        {abc, "B IN (2, 3)", "none"},
        {abc, "A = 1 OR B = 2", "none"},
        {abc, "A = 1 OR A > 20", "1:1..1|1:20.."},
        {abc, "(A = 1 AND B = 2) OR A = 3", "1:1..1|1:3..3"},
        {abc, "A IS NULL", "1:ISNULL..ISNULL"},
        {abc, "B IS NULL", "none"},
        {c_desc, "C LIKE 'ab%'", "1:ab+..ab+"},
        {c_desc, "C LIKE 'ab'", "1:ab..ab"},
        {c_desc, "C LIKE '%ab'", "none"},
        {c_desc, "C LIKE '_b%'", "none"},
        // A widening cast of the first key column: constants the column's
        // type holds, as values of that type; none beyond its range, none
        // on a later column.
        {abc, "CAST(A AS BIGINT) = 5 AND B = 2", "2:5..5,2..2"},
        {abc, "CAST(A AS BIGINT) IN (4, 5)", "1:4..4|1:5..5"},
        {abc, "7 >= CAST(A AS BIGINT) AND CAST(A AS BIGINT) > 2", "1:2..7"},
        {abc, "CAST(A AS BIGINT) > 3000000000", "none"},
        {abc, "CAST(A AS BIGINT) = :X", "none"},
        {abc, "A = 1 AND CAST(B AS BIGINT) = 2", "1:1..1"},
    };
    for (auto& c : cases) EXPECT_EQ(keys(c.ix, c.where), c.want) << c.where;
    // The index orders texts by the session's character set: another one
    // gives no LIKE range.
    EXPECT_EQ(keys(c_desc, "C LIKE 'ab%'", &lm_charset_gbk_chinese_ci), "none");

    // Keys that also deliver the ORDER BY, with their direction.
    auto order = [&](Index* ix, const char* sql, int& dir) {
        Query* q = analysed(sql);
        if (!q) return std::string("parse");
        List* l = get_btscan_orderby_ikeys((Relation*)q->from->datum.ptr, ix, q->where, q->sort_items, dir);
        if (!l) return std::string("none");
        auto* k = (BKey*)l->datum.ptr;
        std::string out = std::to_string(k->bound_num) + ":";
        for (int j = 0; j < k->bound_num; j++)
            out += (j ? "," : "") + text(k->bounds[j].low) + ".." + text(k->bounds[j].high);
        return out;
    };
    struct OrderCase {
        Index* ix;
        const char* sql;
        const char* want;
        int dir;
    } orders[] = {
        {abc, "SELECT A FROM T ORDER BY A", "1:ORD..ORD", 1},
        {abc, "SELECT A FROM T WHERE A > 5 ORDER BY A", "1:5..ORD", 1},
        {abc, "SELECT A FROM T ORDER BY A DESC, B DESC", "2:ORD..ORD,ORD..ORD", -1},
        {abc, "SELECT A FROM T ORDER BY A, B DESC", "none", 0},
        {abc, "SELECT A FROM T ORDER BY A NULLS FIRST", "none", 0},
        {c_desc, "SELECT A FROM T ORDER BY C DESC", "1:ORD..ORD", 1},
        {c_desc, "SELECT A FROM T ORDER BY C", "1:ORD..ORD", -1},
        // The gap B is fixed by equality, or the key does not qualify.
        {abc, "SELECT A FROM T WHERE B = 2 ORDER BY A, C", "3:ORD..ORD,2..2,ORD..ORD", 1},
        {abc, "SELECT A FROM T ORDER BY A, C", "none", 0},
        {abc, "SELECT A FROM T WHERE A = 1 OR A = 2 ORDER BY A", "none", 0},
    };
    for (auto& c : orders) {
        int dir = 7;
        EXPECT_EQ(order(c.ix, c.sql, dir), c.want) << c.sql;
        EXPECT_EQ(dir, c.dir) << c.sql;
    }
}

// Plan choice by cost: the index path's price (matching entries below 10
// raised to 10 while the start-up exceeds 100), the full scan kept on a tie,
// and the index join of a small driving side into a large indexed table,
// which idx_join_cost 0 turns off.
TEST_F(Plan, IndexPathCostsAndChoices) {
    Query* probe = analysed("SELECT A FROM T");
    ASSERT_TRUE(probe);
    collect(probe);
    Table* t = table_named(opened, "T");
    ASSERT_TRUE(t);
    auto* ix = (Index*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart)));
    ix->table = t;
    ix->index_type = IDX_BTREE;
    ix->valid = 1;
    ix->key_num = 1;
    ix->index_id = 900;
    ix->name = (char*)"T_A";
    ix->key_types = (uint16_t*)mc_alloc0(curr_mem(), 2);
    ix->keys[0].col_no = 0;
    ix->keys[0].type_id = TYPE_I4;
    ix->key_types[0] = TYPE_I4;
    List* saved_indexes = t->indexes;
    int64_t saved_rows = t->record_num;
    double saved_disp = t->fields[0].dispersion;
    int32_t saved_ini = iscan_ini_cost, saved_join = idx_join_cost;
    t->indexes = lappend(nullptr, ix);
    auto price = [&](const char* where, int64_t rows, double disp, int32_t ini) {
        std::string sql = std::string("SELECT A FROM T WHERE ") + where;
        Query* q = analysed(sql.c_str());
        t->record_num = rows;
        t->fields[0].dispersion = disp;
        iscan_ini_cost = ini;
        auto* rel = (Relation*)q->from->datum.ptr;
        PathTabScan* p = make_btscan_path(q, rel, ix, get_btscan_ikeys(rel, ix, q->where), q->where);
        PathTabScan* chosen = path_one_table(q, rel, q->where);
        return std::make_pair(p ? p->total() : -1.0, chosen->index != nullptr);
    };
    struct Case {
        const char* where;
        int64_t rows;
        double disp;    // the column's distinct values
        int32_t ini;    // iscan_ini_cost
        double total;   // the index path's
        bool index;     // chosen over the full scan
    } cases[] = {
        // Selectivity 0.000004 of 1,000,000 rows: 4 entries raised to 10.
        {"A = 5", 1000000, 250000, 200, 300, true},
        {"A = 5", 1000000, 250000, 50, 90, true},
        // 100 rows against an index path of 100: the full scan stays.
        {"A = 5", 100, 10, 0, 100, false},
        {"A = 5", 101, 10, 0, 100, true},
    };
    for (auto& c : cases) {
        auto got = price(c.where, c.rows, c.disp, c.ini);
        EXPECT_DOUBLE_EQ(got.first, c.total) << c.where << " rows " << c.rows << " ini " << c.ini;
        EXPECT_EQ(got.second, c.index) << c.where << " rows " << c.rows << " ini " << c.ini;
    }
    iscan_ini_cost = saved_ini;

    // A join of 10 rows of U into T of 1,000,000 rows on its indexed key.
    auto search = [&](int32_t join_cost) {
        idx_join_cost = join_cost;
        Searched out;
        out.err = st::err_of([&] {
            out.q = analysed("SELECT T.A, U.D FROM T, U WHERE T.A = U.A");
            collect(out.q);
            t->record_num = 1000000;
            t->fields[0].dispersion = 250000;
            if (Table* u = table_named(opened, "U")) u->record_num = 10;
            rewrite_select(out.q);
            out.path = path_one_qry(curr_mem(), out.q);
        });
        return out;
    };
    Searched s = search(200);
    ASSERT_EQ(s.err, 0);
    ASSERT_EQ(s.path->tag, T_PathIdxJoin);
    auto* j = (PathJoin*)s.path;
    EXPECT_EQ(j->index, ix);
    ASSERT_EQ(j->inner->tag, T_PathTabScan);
    EXPECT_STREQ(((PathTabScan*)j->inner)->rel->name, "T");
    // Start-up: the driving side's total; per driving row 200 + 10 x 4.
    EXPECT_DOUBLE_EQ(j->run_cost, (200 + 10 * 4) * j->outer->rows);
    s = search(0);
    ASSERT_EQ(s.err, 0);
    EXPECT_EQ(s.path->tag, T_PathHashJoin);

    idx_join_cost = saved_join;
    t->indexes = saved_indexes;
    t->record_num = saved_rows;
    t->fields[0].dispersion = saved_disp;
}

TEST_F(Plan, SearchLimitsAndInterrupt) {
    int32_t saved = select_table_num;
    int err = 0;
    // Items beyond select_table_num (sub-links count) are refused.
    select_table_num = 2;
    run("SELECT 1 FROM T, U, E", &err);
    EXPECT_EQ(err, (int)ERR_JOINED_TABLE_TOO_MUCH);
    run("SELECT 1 FROM T, U WHERE EXISTS (SELECT 1 FROM E WHERE E.A = T.A)", &err);
    EXPECT_EQ(err, (int)ERR_JOINED_TABLE_TOO_MUCH);
    EXPECT_EQ(run("SELECT T.A FROM T, U WHERE T.A = U.A AND U.D = 100"), (Rows{"1"}));
    // Above 64 the limit is 64.
    select_table_num = 100;
    std::string sql = "SELECT 1 FROM T X0";
    for (int i = 1; i < 65; i++) sql += ", T X" + std::to_string(i);
    run(sql.c_str(), &err);
    EXPECT_EQ(err, (int)ERR_JOINED_TABLE_TOO_MUCH);
    select_table_num = saved;
    // A cancel reaching the search stops it.
    Query* q = nullptr;
    ASSERT_EQ(st::err_of([&] {
                  q = analysed("SELECT T.A FROM T, U WHERE T.A = U.A");
                  collect(q);
                  rewrite_select(q);
              }),
              0);
    curr_thd()->intr_code = 101;
    EXPECT_EQ(st::err_of([&] { path_one_qry(curr_mem(), q); }), (int)ERR_ABORT);
    EXPECT_EQ(curr_thd()->intr_code, 0);
}

// The operators of a plan of the kinds the search makes.
void walk_ops(Scan* s, std::vector<Scan*>& out) {
    if (!s) return;
    out.push_back(s);
    switch (s->kind) {
    case K_HASH_JOIN:
        walk_ops(((HashJoin*)s)->outer, out);
        walk_ops(((HashJoin*)s)->inner, out);
        break;
    case K_NEST_JOIN:
        walk_ops(((NestJoin*)s)->outer, out);
        walk_ops(((NestJoin*)s)->inner, out);
        break;
    case K_SUB_QRY: walk_ops(((SubQry*)s)->plan, out); break;
    default: break;
    }
}

// A join of 12 tables chained on one column.
std::string chained_join() {
    std::string sql = "SELECT X1.A FROM T X1", where;
    for (int i = 2; i <= 12; i++) {
        sql += ", T X" + std::to_string(i);
        where += std::string(where.empty() ? " WHERE " : " AND ") + "X" + std::to_string(i - 1) + ".A = X" +
                 std::to_string(i) + ".A";
    }
    return sql + where;
}

// The rewrite puts back all 66 equalities of the chained join; the plan
// joins on one key per join and gives each row once.
TEST_F(Plan, ChainedJoinUsesOneKeyPerJoin) {
    std::string sql = chained_join();
    EXPECT_EQ(sorted(run(sql.c_str())), (Rows{"1", "2", "3", "4"}));
    SelectNode* node = nullptr;
    ASSERT_EQ(st::err_of([&] {
                  Query* q = analysed(sql.c_str());
                  collect(q);
                  node = (SelectNode*)plan(curr_mem(), q);
              }),
              0);
    std::vector<Scan*> ops;
    walk_ops(node->root, ops);
    int joins = 0;
    for (Scan* s : ops) {
        if (s->kind == K_NEST_JOIN) ADD_FAILURE() << "cross join";
        if (s->kind != K_HASH_JOIN) continue;
        joins++;
        EXPECT_EQ(((HashJoin*)s)->key_count, 1);
    }
    EXPECT_EQ(joins, 11);
}

// The first-rows search of the chained join keeps within the task memory
// (it used to build every pair's keys, exports and condition before knowing
// whether the pair was kept, and exceeded 1 GiB).
TEST_F(Plan, FirstRowsSearchOfTheChainedJoin) {
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    d->optimizer_mode = 10;
    DBC* saved = curr_thd()->dbc;
    curr_thd()->dbc = d;
    Rows rows = sorted(run(chained_join().c_str()));
    curr_thd()->dbc = saved;
    EXPECT_EQ(rows, (Rows{"1", "2", "3", "4"}));
}

// The smaller side of an explicit outer join is hashed; LEFT becomes RIGHT
// seen from the probing side.
TEST_F(Plan, OuterJoinHashesTheSmallerSide) {
    for (auto& c : std::vector<std::pair<const char*, bool>>{{"SELECT U.A, T.B FROM U LEFT JOIN T ON U.A = T.A", true},
                                                             {"SELECT U.A, T.B FROM T LEFT JOIN U ON U.A = T.A", false},
                                                             {"SELECT U.A, T.B FROM U FULL JOIN T ON U.A = T.A", true}}) {
        bool left = false;
        ASSERT_EQ(st::err_of([&] {
                      Query* q = analysed(c.first);
                      collect(q);
                      rewrite_select(q);
                      table_named(opened, "T")->record_num = 5;
                      table_named(opened, "U")->record_num = 4;
                      left = join_builds_left(curr_mem(), q, (Relation*)q->from->datum.ptr);
                  }),
                  0)
            << c.first;
        EXPECT_EQ(left, c.second) << c.first;
    }
}

// A comparison with a correlated scalar sub-query becomes an existence test
// (the comparison moved into the sub-query) only when equalities on a
// unique key of its table make it single-row.
TEST_F(Plan, ScalarComparisonBecomesExistenceOverAUniqueKey) {
    const char* sql = "SELECT A FROM T WHERE B = (SELECT D FROM U WHERE U.A = T.A)";
    std::string got;
    ASSERT_EQ(st::err_of([&] {
                  Query* q = analysed(sql);
                  collect(q);
                  auto* u = (Table*)((Relation*)((ExprSubLink*)q->sublinks->datum.ptr)->subq->from->datum.ptr)->object;
                  // A primary key on U.A, for the rewrite only.
                  Index pk{};
                  pk.is_primary = 1;
                  pk.valid = 1;
                  pk.key_num = 1;
                  pk.keys[0].col_no = 0;
                  List* saved = u->indexes;
                  u->indexes = lcons(&pk, nullptr);
                  try {
                      rewrite_select(q);
                  } catch (...) {
                      u->indexes = saved;
                      throw;
                  }
                  u->indexes = saved;
                  got = block_shape(q);
              }),
              0);
    EXPECT_EQ(got, "|T &EXISTS=(2,2)[|U]");
}

int8_t find_sublink(Eval* e, void* out, void*) {
    if (e->tag == 930) *(SubLk**)out = (SubLk*)e;
    return -1;
}

// The predicate node of a filter (the filter itself, or one under it).
void find_sublink_in(Eval* e, SubLk** out) {
    if (!e) return;
    if (e->tag == 930) *out = (SubLk*)e;
    traver_check_eval(e, find_sublink, out, nullptr);
}

// An uncorrelated ANY or ALL runs its sub-query once per execution and
// keeps what the comparison needs (the smallest or largest row, one
// distinct row, a hash table); a correlated one runs per outer row.
TEST_F(Plan, UncorrelatedAnyAndAllCondenseTheirRowsOnce) {
    struct Case {
        const char* sql;
        int mode;  // -1: run per outer row
    } cases[] = {
        {"SELECT A FROM T WHERE A > ANY (SELECT A FROM U)", 1},
        {"SELECT A FROM T WHERE A < ALL (SELECT A FROM U)", 1},
        {"SELECT A FROM T WHERE A >= ALL (SELECT A FROM U)", 2},
        {"SELECT A FROM T WHERE A <= ANY (SELECT A FROM U)", 2},
        {"SELECT A FROM T WHERE A = ALL (SELECT A FROM U)", 4},
        {"SELECT A FROM T WHERE A <> ANY (SELECT A FROM U)", 5},
        {"SELECT A FROM T WHERE B * 10 < ALL (SELECT D FROM U WHERE U.A = T.A)", -1},
    };
    for (const Case& c : cases) {
        SubLk* link = nullptr;
        ASSERT_EQ(st::err_of([&] {
                      Query* q = analysed(c.sql);
                      collect(q);
                      auto* node = (SelectNode*)plan(curr_mem(), q);
                      std::vector<Scan*> ops;
                      walk_ops(node->root, ops);
                      for (Scan* op : ops) {
                          find_sublink_in(op->filter, &link);
                          // A table scan applies it after its storage filter.
                          if (op->kind == 811) find_sublink_in(((TabScan*)op)->filter2, &link);
                      }
                  }),
                  0)
            << c.sql;
        if (c.mode < 0) {
            // Pulled up into a link operator, or a predicate run per row.
            if (link) EXPECT_TRUE(link->correlated) << c.sql;
            continue;
        }
        ASSERT_NE(link, nullptr) << c.sql;
        EXPECT_FALSE(link->correlated) << c.sql;
        EXPECT_EQ(link->mode, c.mode) << c.sql;
    }
}

TEST_F(Plan, SingleRowSubLinksRefuseSeveralRows) {
    int err = 0;
    run("SELECT A, (SELECT D FROM U WHERE U.A = T.A) FROM T", &err);
    EXPECT_NE(err, 0);
    err = 0;
    run("SELECT A FROM T WHERE B = (SELECT D FROM U WHERE U.A = T.A)", &err);
    EXPECT_NE(err, 0);
    err = 0;
    run("SELECT A FROM T WHERE 100 = (SELECT D FROM U WHERE U.A = T.A)", &err);
    EXPECT_EQ(err, 960) << "two rows for A = 2";
    EXPECT_EQ(run("SELECT A FROM T WHERE A = 1 AND 100 = (SELECT D FROM U WHERE U.A = T.A)"), (Rows{"1"}));
    // The second row fails also when only one of the two compares TRUE,
    // pulled up (a hashed match) or answered from stored rows.
    err = 0;
    run("SELECT A FROM T WHERE A = 2 AND 201 = (SELECT D FROM U WHERE U.A = T.A)", &err);
    EXPECT_EQ(err, 960);
    err = 0;
    run("SELECT A FROM T WHERE A = 2 AND (A = 0 OR 201 = (SELECT D FROM U WHERE U.A = T.A))", &err);
    EXPECT_EQ(err, 960);
    err = 0;
    run("SELECT A, (SELECT D FROM U WHERE U.A = T.A) FROM T WHERE A = 1", &err);
    EXPECT_EQ(err, 0);
    err = 0;
    run("SELECT A FROM T WHERE (A, B * 10) = (SELECT A, D FROM U WHERE U.A = T.A)", &err);
    EXPECT_EQ(err, 960);
    EXPECT_EQ(run("SELECT 1 + 1 FROM T WHERE A = 1"), (Rows{"2"}));
}

// The same plan executed twice in two work areas gives the same rows.
TEST_F(Plan, APlanRunsAgainWithItsOwnWorkArea) {
    EXPECT_EQ(run("SELECT B, COUNT(*) FROM T GROUP BY B ORDER BY B"), run("SELECT B, COUNT(*) FROM T GROUP BY B ORDER BY B"));
}

TEST_F(Plan, PlanningRestoresTheWorkAreaCounterOnError) {
    curr_thd()->work_area_size = 1234;
    int err = 0;
    // Refused after the table scan took its slice: a DISTINCT aggregate
    // under grouping sets.
    run("SELECT B, COUNT(DISTINCT A) FROM T GROUP BY ROLLUP(B)", &err);
    EXPECT_EQ(err, (int)ERR_NO_SUPPORT);
    EXPECT_EQ(curr_thd()->work_area_size, 1234);
    curr_thd()->work_area_size = 0;
}

}  // namespace

// The spatial keys of an R-tree index: which comparisons give a leaf and of
// which search kind, how AND and OR combine, and the rectangles of the
// planned key. The conditions are built by hand over column 0 of T, read
// as a BOX column X (and column 1 as a POINT P, which no index covers).
TEST_F(Plan, RtreeKeysOfConditions) {
    Query* probe = analysed("SELECT A FROM T");
    ASSERT_TRUE(probe);
    auto* rel = (Relation*)probe->from->datum.ptr;
    // The geometric types are not registered in this program: descriptors
    // and operators stand in, with the search kinds the geometric family
    // gives them (and >> naming << as its commutator).
    static TType box_t{}, point_t{};
    box_t.type_id = TYPE_BOX;
    point_t.type_id = TYPE_POINT;
    TType* box = &box_t;
    TType* point = &point_t;
    static Operator ops[] = {{"<<"}, {">>"}, {"|>>"}, {"<<|"}, {"<@"}, {"&&"}, {"~="}};
    const int kinds[] = {1, 2, 3, 4, 5, 6, 0};
    for (int i = 0; i < 7; i++) ops[i].rt_strategy = kinds[i];
    ops[1].commutator = &ops[0];
    auto get_operator = [&](const char* sym, TType*, TType*) -> Operator* {
        for (auto& o : ops)
            if (!strcmp(o.name, sym)) return &o;
        return nullptr;
    };
    auto* ix = (Index*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart)));
    ix->index_type = IDX_RTREE;
    ix->valid = 1;
    ix->key_num = 1;
    ix->name = (char*)"GX";
    ix->keys[0].col_no = 0;
    ix->keys[0].type_id = TYPE_BOX;
    uint16_t kt = TYPE_BOX;
    ix->key_types = &kt;
    auto col = [&](int c, TType* ty) {
        auto* f = (ExprField*)mcNewNode(curr_mem(), sizeof(ExprField), T_ExprField);
        f->type = ty;
        f->rel = rel;
        f->col = c;
        f->row_kind = ROW_PLAIN;
        return (Expr*)f;
    };
    static const BOX b1{{1, 1}, {0, 0}}, b2{{9, 9}, {5, 5}};
    static TType bool_t{};
    bool_t.type_id = TYPE_BOOL;
    auto val = [&](const BOX& b) {
        auto* k = (ExprConst*)mcNewNode(curr_mem(), sizeof(ExprConst), T_ExprConst);
        k->type = box;
        SetRef(&k->value, &b, sizeof b);
        return (Expr*)k;
    };
    auto cmp = [&](const char* sym, Expr* l, Expr* r) {
        auto* o = (ExprOp*)mcNewNode(curr_mem(), sizeof(ExprOp), T_ExprOp);
        o->type = &bool_t;
        o->oname = (char*)sym;
        o->left = l;
        o->right = r;
        o->op = get_operator(sym, l->type, r->type);
        return (Expr*)o;
    };
    auto logic = [&](NodeTag tag, Expr* l, Expr* r) {
        auto* o = (ExprOp*)mcNewNode(curr_mem(), sizeof(ExprOp), tag);
        o->type = &bool_t;
        o->left = l;
        o->right = r;
        return (Expr*)o;
    };
    Expr* X = col(0, box);
    Expr* P = col(1, point);
    std::function<std::string(RtKeyNode*)> text = [&](RtKeyNode* k) -> std::string {
        if (!k) return "none";
        if (k->left && k->right) return std::to_string(k->kind) + "(" + text(k->left) + "," + text(k->right) + ")";
        return std::to_string(k->kind);
    };
    struct Case {
        const char* what;
        Expr* cond;
        const char* want;
    } cases[] = {
        {"X << b1", cmp("<<", X, val(b1)), "1"},
        {"X >> b1", cmp(">>", X, val(b1)), "2"},
        {"X |>> b1", cmp("|>>", X, val(b1)), "3"},
        {"X <<| b1", cmp("<<|", X, val(b1)), "4"},
        {"X <@ b1", cmp("<@", X, val(b1)), "5"},
        {"X && b1", cmp("&&", X, val(b1)), "6"},
        {"X << b1 AND X >> b2", logic(T_ExprAnd, cmp("<<", X, val(b1)), cmp(">>", X, val(b2))), "5(1,2)"},
        {"X << b1 OR X && b2", logic(T_ExprOr, cmp("<<", X, val(b1)), cmp("&&", X, val(b2))), "6(1,6)"},
        {"X << b1 AND P <@ b2", logic(T_ExprAnd, cmp("<<", X, val(b1)), cmp("<@", P, val(b2))), "1"},
        {"X << b1 OR P <@ b2", logic(T_ExprOr, cmp("<<", X, val(b1)), cmp("<@", P, val(b2))), "none"},
        {"X ~= b1", cmp("~=", X, val(b1)), "none"},
        {"X << X", cmp("<<", X, X), "none"},
        // The column on the right: the commuted operator's kind, none
        // without a commutator.
        {"b1 >> X", cmp(">>", val(b1), X), "1"},
        {"b1 << X", cmp("<<", val(b1), X), "none"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.cond->tag != T_ExprOp || ((ExprOp*)c.cond)->op) << c.what;
        EXPECT_EQ(text(get_rtscan_ikeys(rel, ix, c.cond)), c.want) << c.what;
    }
    // Planned, the AND of left of b1 and right of b2 searches nothing; the
    // OR of left of b1 and overlap of b2 searches both rectangles.
    auto rects = [&](Expr* cond) {
        PlanCtx pc{curr_mem(), nullptr, nullptr, nullptr};
        RKey* k = plan_rtscan_key(pc, get_rtscan_ikeys(rel, ix, cond));
        Rect* r = nullptr;
        int n = compute_scan_key(k, &r, nullptr);
        std::vector<std::vector<double>> out;
        for (int i = 0; i < n; i++) out.push_back({r[i].xmin, r[i].ymin, r[i].xmax, r[i].ymax});
        return out;
    };
    EXPECT_TRUE(rects(cases[6].cond).empty());
    EXPECT_EQ(rects(cases[7].cond), (std::vector<std::vector<double>>{{kRectLow, kRectLow, 0, kRectHigh}, {5, 5, 9, 9}}));
}

// An equality on a whole unique key reads through its index whatever the
// count, so planning it leaves the table's count as it is: refreshing it asks
// every other node holding a part of the table, at every statement. Any other
// condition plans on a fresh count (the stand-in count here is 0).
TEST_F(Plan, UniqueKeyLookUpPlansWithoutRecountingTheTable) {
    Query* probe = analysed("SELECT A FROM T");
    ASSERT_TRUE(probe);
    collect(probe);
    Table* t = table_named(opened, "T");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->org_kind, ORG_HEAP);
    auto* ix = (Index*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart)));
    ix->table = t;
    ix->index_type = IDX_BTREE;
    ix->valid = 1;
    ix->key_num = 1;
    ix->index_id = 901;
    ix->name = (char*)"T_A_KEY";
    ix->key_types = (uint16_t*)mc_alloc0(curr_mem(), 2);
    ix->keys[0].col_no = 0;
    ix->keys[0].type_id = TYPE_I4;
    ix->key_types[0] = TYPE_I4;
    List* saved_indexes = t->indexes;
    int64_t saved_rows = t->record_num;
    uint32_t* saved_gstos = t->gsto_nos;
    uint32_t one_gsto = 1;
    if (!t->gsto_nos) t->gsto_nos = &one_gsto;
    t->indexes = lappend(nullptr, ix);
    struct Case {
        const char* where;
        bool unique;
        int64_t rows_after;  // the count planning leaves
    } cases[] = {
        {"A = 5", true, 1000000},
        {"A = 5", false, 0},
        {"A > 5", true, 0},
    };
    for (auto& c : cases) {
        ix->is_unique = c.unique;
        t->record_num = 1000000;
        std::string sql = std::string("SELECT A FROM T WHERE ") + c.where;
        ASSERT_EQ(st::err_of([&] {
                      Query* q = analysed(sql.c_str());
                      collect(q);
                      ASSERT_TRUE(plan(curr_mem(), q));
                  }),
                  0)
            << sql;
        EXPECT_EQ(t->record_num, c.rows_after) << sql << (c.unique ? " unique" : "");
    }
    t->indexes = saved_indexes;
    t->record_num = saved_rows;
    t->gsto_nos = saved_gstos;
}
