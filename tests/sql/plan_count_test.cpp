// The stored row-count short cut of COUNT(*) in process: which blocks it
// answers (one table, nothing but a plain COUNT), what the blocks it
// answers give, and the count node's choice when it runs: the stored count
// only under READ COMMITTED in an active transaction, a scan otherwise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/scan.h"
#include "sql/expr_walk.h"
#include "sql/parser.h"
#include "sql/plan.h"
#include "sql/plan_count.h"
#include "sql/query.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "tests/sql/stmt_frame.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/ttype.h"

// Table opening takes cluster-wide object locks; one node, one thread here.
int glock(uint64_t, int32_t, int32_t) { return 1; }
void gunlock(uint64_t, int32_t) {}
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return true; }

#include <map>

namespace {
std::map<int32_t, Store*> stores;  // the one store of each test table
}  // namespace

// The row layer's count stands in for one store per table: its counter and,
// when asked, the running transaction's own changes to it.
int64_t get_table_row_num(Table* t, bool mine, bool) {
    Store* s = stores.count(t->head.obj_id) ? stores[t->head.obj_id] : nullptr;
    if (!s) return 0;
    int64_t n = s->row_num;
    TransCtl* ctl = curr_trans();
    if (mine && ctl)
        for (StoRowNum* e = (StoRowNum*)ctl->row_nums; e; e = e->next)
            if (e->store == s) n += row_nums_change(ctl, e, nullptr);
    return n;
}

namespace {

bool all_visible(uint64_t) { return true; }
TxModel model;

struct CountStar : TableTest {
    TransCtl* ctl = nullptr;
    const TxModel* saved = nullptr;
    stmt::DbFrame db;
    Store* t_store = nullptr;
    std::vector<Table*> opened;

    void SetUp() override {
        se::open_db();
        TableTest::SetUp();
        ctl = db.enter();
        saved = tx_model;
        model = {};
        model.is_visible_trans = all_visible;
        tx_model = &model;
        init_ov_mgr();
        t_store = make(100, "T", 5);
        make(101, "U", 3);
        make(102, "E", 0);
        // The rows above count as committed ones, not as this transaction's.
        ctl->row_nums = nullptr;
    }
    void TearDown() override {
        for (Table* t : opened)
            if (cache_get_obj(1, t->head.obj_id) == t) close_table(t, 0);
        tx_model = saved;
        db.leave();
        TableTest::TearDown();
        se::close_db();
    }

    // A table (A INTEGER NOT NULL, B INTEGER) of n rows 1..n.
    Store* make(int32_t id, const char* name, int n) {
        Store* s = stmt::heap_table(*this, id, name, {{"A", "INTEGER", {}}, {"B", "INTEGER", {}}});
        for (int i = 1; i <= n; i++) {
            std::vector<char> buf(sizeof(Record) + 2 * sizeof(LMVar), 0);
            Record* rec = (Record*)buf.data();
            rec->col_num = 2;
            set_i4(&rec_cells(rec)[0], i);
            set_i4(&rec_cells(rec)[1], i * 10);
            ROWID out{};
            EXPECT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), rec, false), 0, out, 0), 0);
        }
        s->row_num = n;
        stores[id] = s;
        return s;
    }

    Query* analysed(const char* sql) {
        List* stmts = nullptr;
        raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts);
        if (!stmts) return nullptr;
        Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_DIRECT, nullptr);
        for (List* c = q ? q->from : nullptr; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            if (r->tag == T_RTable && r->object) opened.push_back((Table*)r->object);
        }
        return q;
    }

    // The first value of each row of the planned statement, as text.
    std::vector<std::string> rows(SelectNode* node) {
        std::vector<std::string> out;
        char* work = (char*)calloc(1, node->work_size + 8);
        Scan* root = node->root;
        root->init(work);
        LMVar cell{};
        if (root->begin(work))
            while (root->next(work)) {
                compute_expr(node->targets[0].eval, &cell, work);
                out.push_back(var_is_null(&cell) ? "-" : std::to_string(cell.value.i8));
            }
        root->stop(work);
        root->clean(work);
        ReleaseVar(&cell);
        free(work);
        return out;
    }
};

uint8_t finds_count(Expr* e, void* a, void*) {
    if (e->tag == T_ExprCountStar) *(bool*)a = true;
    return 1;
}

bool has_count_node(Query* q) {
    bool found = false;
    for (List* c = q->targets; c; c = c->next) traver_expr((Expr*)c->datum.ptr, finds_count, &found, nullptr);
    return found;
}

Relation* first_rel(Query* q) { return (Relation*)q->from->datum.ptr; }
Table* first_table(Query* q) { return (Table*)first_rel(q)->object; }

TEST_F(CountStar, AnswersOnlyAPlainCountOfOneTable) {
    struct Case {
        const char* sql;
        bool applies;
    } cases[] = {
        {"SELECT COUNT(*) FROM T", true},
        {"SELECT COUNT(1) FROM T", true},
        {"SELECT COUNT('a') AS N FROM T", true},
        {"SELECT COUNT(*) + 1, 'x' FROM T", true},
        {"SELECT COUNT(*) FROM T WHERE A > 1", false},
        {"SELECT COUNT(*) FROM T WHERE 1 = 1", false},
        {"SELECT COUNT(DISTINCT A) FROM T", false},
        {"SELECT COUNT(NULL) FROM T", false},
        {"SELECT COUNT(B) FROM T", false},
        {"SELECT SUM(1) FROM T", false},
        {"SELECT COUNT(*), MAX(A) FROM T", false},
        {"SELECT COUNT(*) FROM T GROUP BY B", false},
        {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 1", false},
        // One row whatever the order: the analyser keeps no sort.
        {"SELECT COUNT(*) FROM T ORDER BY 1", true},
        {"SELECT COUNT(*) FROM T, U", false},
        {"SELECT COUNT(*) FROM (SELECT A FROM T) X", false},
        {"SELECT COUNT(*) FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A)", false},
        {"SELECT COUNT(*), (SELECT MAX(A) FROM U) FROM T", false},
    };
    for (const Case& c : cases) {
        Query* q = analysed(c.sql);
        ASSERT_TRUE(q) << c.sql;
        EXPECT_EQ(count_star_short_cut(q), c.applies) << c.sql;
        EXPECT_EQ(q->from == nullptr, c.applies) << c.sql;
        EXPECT_EQ(has_count_node(q), c.applies) << c.sql;
        EXPECT_EQ(answered_by_row_count(q), c.applies) << c.sql;
    }
}

// Tables whose rows a filter guards, or whose stored count is not this
// table's rows, are scanned; so is a PARTITION clause.
TEST_F(CountStar, RefusedForGuardedOrSpecialTables) {
    struct Case {
        const char* what;
        void (*change)(Query*);
    } cases[] = {
        {"system table", [](Query* q) { first_table(q)->head.is_sys = 1; }},
        {"row policy", [](Query* q) { first_table(q)->vpd_policies = (List*)q->targets; }},
        {"policy filter", [](Query* q) { first_rel(q)->filter = (Expr*)q->targets->datum.ptr; }},
        {"label policy", [](Query* q) { first_table(q)->lls_pid = 7; }},
        {"label column", [](Query* q) { first_table(q)->fields[1].is_label = 1; }},
        {"temporary table", [](Query* q) { first_table(q)->temp_type = TEMP_GLOBAL; }},
        {"index-organised table", [](Query* q) { first_table(q)->org_kind = ORG_INDEX; }},
        {"partition clause", [](Query* q) { first_rel(q)->clip = (PartiClip*)q->targets; }},
        {"FOR UPDATE", [](Query* q) { first_rel(q)->for_update = 1; }},
    };
    for (const Case& c : cases) {
        Query* q = analysed("SELECT COUNT(*) FROM T");
        ASSERT_TRUE(q);
        Table* t = first_table(q);
        Table saved_t = *t;
        Field saved_f = t->fields[1];
        Relation saved_r = *first_rel(q);
        c.change(q);
        EXPECT_FALSE(count_star_short_cut(q)) << c.what;
        EXPECT_TRUE(q->from) << c.what;
        *first_rel(q) = saved_r;
        t->fields[1] = saved_f;
        *t = saved_t;
    }
}

// The planned block gives the table's rows; the node reads the stored
// count only under READ COMMITTED in an active transaction (with the
// transaction's own changes) and scans otherwise, whatever the plan was
// made under.
TEST_F(CountStar, TheNodeChoosesWhenItRuns) {
    Query* q = analysed("SELECT COUNT(*) FROM T");
    ASSERT_TRUE(q);
    ctl->active = 1;
    auto* node = (SelectNode*)plan(curr_mem(), q);
    ASSERT_TRUE(node);
    EXPECT_EQ(q->from, nullptr);
    EXPECT_EQ(rows(node), std::vector<std::string>{"5"});
    // A counter that disagrees with the rows shows which one answered.
    t_store->row_num = 40;
    EXPECT_EQ(rows(node), std::vector<std::string>{"40"});
    ctl->iso_level = 3;
    EXPECT_EQ(rows(node), std::vector<std::string>{"5"});
    ctl->iso_level = 2;
    EXPECT_EQ(rows(node), std::vector<std::string>{"5"});
    ctl->iso_level = 0;
    EXPECT_EQ(rows(node), std::vector<std::string>{"5"});
    ctl->iso_level = 1;
    ctl->active = 0;
    EXPECT_EQ(rows(node), std::vector<std::string>{"5"});
    ctl->active = 1;
    // The transaction's own inserts count.
    std::vector<char> buf(sizeof(Record) + 2 * sizeof(LMVar), 0);
    Record* rec = (Record*)buf.data();
    rec->col_num = 2;
    set_i4(&rec_cells(rec)[0], 6);
    ROWID out{};
    ASSERT_EQ(insert_heap_row(t_store, make_heap_row(curr_mem(), rec, false), 0, out, 0), 0);
    t_store->row_num = 5;
    EXPECT_EQ(rows(node), std::vector<std::string>{"6"});
    ctl->row_nums = nullptr;
}

// Rows of blocks the short cut answers, alone and as set-operation
// branches (planned through the path search), beside blocks it leaves.
TEST_F(CountStar, RowsOfAnsweredBlocks) {
    ctl->active = 1;
    struct Case {
        const char* sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT COUNT(*) FROM E", {"0"}},
        {"SELECT COUNT(5) FROM E", {"0"}},
        {"SELECT COUNT(*) FROM T UNION ALL SELECT COUNT(*) FROM U", {"5", "3"}},
        {"SELECT COUNT(*) FROM T UNION ALL SELECT COUNT(B) FROM U", {"5", "3"}},
        {"SELECT COUNT(*) FROM T, U", {"15"}},
    };
    for (const Case& c : cases) {
        Query* q = analysed(c.sql);
        ASSERT_TRUE(q) << c.sql;
        auto* node = (SelectNode*)plan(curr_mem(), q);
        ASSERT_TRUE(node) << c.sql;
        EXPECT_EQ(rows(node), c.rows) << c.sql;
    }
}

}  // namespace
