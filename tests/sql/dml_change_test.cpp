// UPDATE and DELETE in process: raw statements through run_command over
// tables of the stand-in catalog, the replies caught from a session whose
// send appends to a string; the rows after each statement read back with a
// SELECT. Counts and replies per protocol, the same-row refusal, the change
// limit, system tables, DEFAULT on a NOT NULL column and bulk groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/parser.h"
#include "sql/plan.h"
#include "sql/plan_update.h"
#include "sql/query.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "tests/sql/stmt_frame.h"
#include "tests/storage/st_support.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

int glock(uint64_t, int32_t, int32_t) { return 1; }
void gunlock(uint64_t, int32_t) {}
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return true; }

namespace {

std::string out;
int sink_send(DBC*, const void* src, int len) {
    out.append((const char*)src, (size_t)len);
    return len;
}
int sink_flush(DBC*) { return 0; }
int sink_test_in(DBC*) { return 0; }
void cmd_hook(bool) {}
void end_hook() {}
bool all_visible(uint64_t) { return true; }
TxModel model;

std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

const int NUL = INT32_MIN;  // a NULL cell of the fixture rows

struct DmlChange : TableTest {
    TransCtl* ctl = nullptr;
    const TxModel* saved = nullptr;
    stmt::DbFrame db;
    int32_t saved_limit = 0;
    DBC dbc{};
    std::vector<int32_t> ids;

    void SetUp() override {
        se::open_db();
        TableTest::SetUp();
        begin_case();
    }
    void TearDown() override {
        end_case();
        TableTest::TearDown();
        se::close_db();
    }
    // The next case of a table on fresh tables: T, U and N made again on new
    // stores with their first rows, in a new transaction and session state.
    // The store itself stays (building it is most of a case's time).
    void fresh() {
        end_case();
        for (auto& t : fx.tables) {
            t.second.rows.clear();
            t.second.gone.clear();
        }
        begin_case();
    }
    void begin_case() {
        ctl = db.enter();
        saved = tx_model;
        model = {};
        model.is_visible_trans = all_visible;
        model.begin_command = cmd_hook;
        model.end_command = end_hook;
        tx_model = &model;
        init_ov_mgr();
        dbc.send = sink_send;
        dbc.flush = sink_flush;
        dbc.test_in = sink_test_in;
        dbc.version = 302;
        curr_thd()->dbc = &dbc;
        saved_limit = max_trans_modify;
        out.clear();
        make(100, "T", {"A", "B"}, {{1, 10}, {2, 20}, {3, NUL}});
        make(101, "U", {"A", "D"}, {{1, 100}, {2, 200}, {2, 201}});
        make(102, "N", {"A", "B"}, {{1, 1}}, {{"NOT_NULL", "1"}});
    }
    void end_case() {
        max_trans_modify = saved_limit;
        curr_thd()->dbc = nullptr;
        Thd* t = curr_thd();
        t->params = nullptr;
        t->param_num = 0;
        t->param_groups = 0;
        for (int32_t id : ids) {
            auto* t = (Table*)cache_get_obj(1, id);
            if (t) close_table(t, 0);
        }
        ids.clear();
        tx_model = saved;
        db.leave();
    }

    // INTEGER columns; NUL stands for NULL; col0 extra cells on column 0.
    void make(int32_t id, const char* name, std::vector<std::string> cols, std::vector<std::vector<int>> rows,
              const Cells& col0 = {}) {
        ids.push_back(id);
        std::vector<stmt::ColDef> defs = stmt::int_cols(cols);
        defs[0].extra = col0;
        stmt::put_int_rows(stmt::heap_table(*this, id, name, defs), rows);
    }

    // Runs the first statement of sql through run_command; the error index.
    int run(const char* sql) {
        clear_thd_error();
        return st::err_of([&] {
            List* stmts = nullptr;
            raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts);
            ASSERT_TRUE(stmts) << sql;
            run_command((Node*)stmts->datum.ptr);
        });
    }

    // The rows of a SELECT as sorted "a,b" texts ("-" for NULL).
    std::vector<std::string> rows(const char* sql) {
        std::vector<std::string> got;
        int e = st::err_of([&] {
            List* stmts = nullptr;
            raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts);
            Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_DIRECT, nullptr);
            auto* node = (SelectNode*)plan(curr_mem(), q);
            std::vector<char> work((size_t)node->work_size + 8, 0);
            Scan* root = node->root;
            root->init(work.data());
            LMVar cell{};
            if (root->begin(work.data()))
                while (root->next(work.data())) {
                    std::string row;
                    for (int i = 0; i < node->target_num; i++) {
                        compute_expr(node->targets[i].eval, &cell, work.data());
                        row += (i ? "," : "") + (var_is_null(&cell) ? std::string("-") : std::to_string(cell.value.i4));
                    }
                    got.push_back(row);
                }
            ReleaseVar(&cell);
            root->stop(work.data());
            root->clean(work.data());
        });
        EXPECT_EQ(e, 0) << sql;
        std::sort(got.begin(), got.end());
        return got;
    }
};

typedef std::vector<std::string> Rows;

// Each statement on fresh tables: its reply, the session's count and the
// rows of the changed table afterwards.
TEST_F(DmlChange, CountsRepliesAndRows) {
    struct Case {
        const char* sql;
        char tag;
        int count;
        const char* check;
        Rows want;
    } cases[] = {
        {"UPDATE T SET B = B + 1 WHERE A = 1", 'U', 1, "SELECT A, B FROM T", {"1,11", "2,20", "3,-"}},
        {"UPDATE T SET B = NULL WHERE A < 3", 'U', 2, "SELECT A, B FROM T", {"1,-", "2,-", "3,-"}},
        {"UPDATE T SET A = B, B = A WHERE B IS NOT NULL", 'U', 2, "SELECT A, B FROM T", {"10,1", "20,2", "3,-"}},
        {"UPDATE T SET B = 0 WHERE A = 9", 'U', 0, "SELECT A, B FROM T", {"1,10", "2,20", "3,-"}},
        // Several columns from one sub-query row; no row gives NULLs.
        {"UPDATE T SET (A, B) = (SELECT MIN(D), MAX(D) FROM U WHERE U.A = T.A)", 'U', 3, "SELECT A, B FROM T",
         {"-,-", "100,100", "200,201"}},
        {"UPDATE T SET B = (SELECT MAX(D) FROM U WHERE U.A = T.A) WHERE A > 1", 'U', 2, "SELECT A, B FROM T",
         {"1,10", "2,201", "3,-"}},
        // Two target tables: one change per table and source row.
        {"UPDATE T, N SET T.B = 0, N.B = 5 WHERE T.A = N.A", 'U', 2, "SELECT T.B, N.B FROM T, N WHERE T.A = N.A",
         {"0,5"}},
        {"DELETE FROM T WHERE A = 2", 'D', 1, "SELECT A, B FROM T", {"1,10", "3,-"}},
        {"DELETE FROM T WHERE A IN (SELECT A FROM U)", 'D', 2, "SELECT A, B FROM T", {"3,-"}},
        {"DELETE FROM T", 'D', 3, "SELECT A, B FROM T", {}},
        {"DELETE FROM T WHERE B > 100", 'D', 0, "SELECT A, B FROM T", {"1,10", "2,20", "3,-"}},
        // The join delivers row 2 twice: deleted and counted once.
        {"DELETE FROM T FROM U WHERE T.A = U.A", 'D', 2, "SELECT A, B FROM T", {"3,-"}},
    };
    for (auto& c : cases) {
        fresh();
        dbc.row_count = -7;
        ASSERT_EQ(run(c.sql), 0) << c.sql;
        EXPECT_EQ(out, std::string(1, c.tag) + be32((uint32_t)c.count)) << c.sql;
        EXPECT_EQ(dbc.row_count, c.count) << c.sql;
        EXPECT_EQ((bool)dbc.found, c.count > 0) << c.sql;
        EXPECT_EQ(rows(c.check), c.want) << c.sql;
    }
}

// Statements that fail, and the rows they leave (the stand-in transaction
// undoes nothing, so the rows are those changed before the error).
TEST_F(DmlChange, Refusals) {
    struct Case {
        const char* sql;
        int err;
        const char* check;
        Rows want;
    } cases[] = {
        // The join delivers row 2 twice in a row (in either order of U's rows).
        {"UPDATE T SET B = U.D FROM U WHERE T.A = U.A", ERR_UPDATE_SAME_ROW, "SELECT A, B FROM T WHERE A <> 2",
         {"1,100", "3,-"}},
        // DEFAULT on a NOT NULL column without a default is NULL, refused.
        {"UPDATE N SET A = DEFAULT", ERR_NULL_VAL, "SELECT A, B FROM N", {"1,1"}},
        {"UPDATE N SET A = NULL", ERR_NULL_VAL, "SELECT A, B FROM N", {"1,1"}},
        // A value that cannot become the column's type names the column.
        {"UPDATE T SET B = 'x' WHERE A = 1", 1211, "SELECT A, B FROM T", {"1,10", "2,20", "3,-"}},
    };
    for (auto& c : cases) {
        fresh();
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        EXPECT_EQ(rows(c.check), c.want) << c.sql;
    }
}

// With max_trans_modify 2 the transaction's fourth change is refused,
// whichever statement makes it.
TEST_F(DmlChange, ChangeLimitCountsTheTransactionsChanges) {
    max_trans_modify = 2;
    EXPECT_EQ(run("UPDATE T SET B = 0"), 0);
    EXPECT_EQ(ctl->modify_count, 3);
    EXPECT_EQ(run("DELETE FROM U WHERE A = 1"), (int)ERR_TRAN_MODIFY_EXCEED);
    EXPECT_EQ(rows("SELECT A, D FROM U"), (Rows{"1,100", "2,200", "2,201"}));
    ctl->modify_count = 0;
    EXPECT_EQ(run("DELETE FROM U WHERE A = 2"), 0);
    EXPECT_EQ(ctl->modify_count, 2);
}

// A system table is changed only in system maintenance mode; protocol 199
// clients get no count reply.
TEST_F(DmlChange, SystemTablesAndOldClients) {
    auto* t = open_table(1, 100, 0);
    ASSERT_TRUE(t);
    t->head.is_sys = 1;
    EXPECT_EQ(run("UPDATE T SET B = 0"), (int)ERR_MODI_SYS_TAB);
    EXPECT_EQ(run("DELETE FROM T"), (int)ERR_DEL_SYS_TAB);
    EXPECT_EQ(rows("SELECT A, B FROM T"), (Rows{"1,10", "2,20", "3,-"}));
    t->head.is_sys = 0;
    out.clear();
    dbc.version = 199;
    EXPECT_EQ(run("UPDATE T SET B = 0 WHERE A = 1"), 0);
    EXPECT_EQ(run("DELETE FROM T WHERE A = 2"), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(dbc.row_count, 1);
}

// Bulk execution: the statement runs once per parameter group; the count
// is the number of groups, and a failing group follows the count of those
// done.
TEST_F(DmlChange, BulkGroups) {
    struct Case {
        const char* sql;
        std::vector<std::vector<int>> groups;
        int err;
        std::string reply;
        const char* check;
        Rows want;
    } cases[] = {
        {"UPDATE T SET B = ? WHERE A = ?", {{5, 1}, {6, 9}, {7, 3}}, 0, "U" + be32(3), "SELECT A, B FROM T",
         {"1,5", "2,20", "3,7"}},
        {"DELETE FROM T WHERE A = ?", {{1}, {9}, {3}, {2}}, 0, "D" + be32(4), "SELECT A, B FROM T", {}},
        {"UPDATE N SET A = ? WHERE B = 1", {{5}, {6}, {NUL}, {7}}, ERR_NULL_VAL, "U" + be32(2),
         "SELECT A, B FROM N", {"6,1"}},
    };
    for (auto& c : cases) {
        fresh();
        int n = (int)c.groups[0].size();
        std::vector<LMParam> ps(c.groups.size() * (size_t)n);
        for (size_t g = 0; g < c.groups.size(); g++)
            for (int i = 0; i < n; i++) {
                LMParam& p = ps[g * (size_t)n + (size_t)i];
                p.type = TYPE_I4;
                if (c.groups[g][(size_t)i] != NUL) set_i4(&p.value, c.groups[g][(size_t)i]);
            }
        Thd* t = curr_thd();
        t->params = ps.data();
        t->param_num = n;
        t->param_groups = (int32_t)c.groups.size();
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        EXPECT_EQ(t->param_groups, 0) << c.sql;
        t->params = nullptr;
        t->param_num = 0;
        EXPECT_EQ(out, c.reply) << c.sql;
        EXPECT_EQ(rows(c.check), c.want) << c.sql;
        if (!c.err) {
            EXPECT_EQ(dbc.row_count, (int)c.groups.size()) << c.sql;
        }
    }
}

}  // namespace

namespace {

// MERGE: each statement on fresh tables, its 'U' count and the target's
// rows afterwards. Equalities in ON join by hash (target probing, the
// source built); other conditions by nested loops, right (source outer) or
// inner (source inner), so every form counts a source row's matches.
TEST_F(DmlChange, MergeBranchesCountsAndRows) {
    struct Case {
        const char* sql;
        int count;
        const char* check;
        Rows want;
    } cases[] = {
        {"MERGE INTO T USING N ON (T.A = N.A) WHEN MATCHED THEN UPDATE SET B = N.B + 100", 1, "SELECT A, B FROM T",
         {"1,101", "2,20", "3,-"}},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN NOT MATCHED THEN INSERT VALUES (T.A, T.B)", 2,
         "SELECT A, B FROM N", {"1,1", "2,20", "3,-"}},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN MATCHED THEN UPDATE SET B = T.B "
         "WHEN NOT MATCHED THEN INSERT (A, B) VALUES (T.A, T.B + 1)",
         3, "SELECT A, B FROM N", {"1,10", "2,21", "3,-"}},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN NOT MATCHED THEN INSERT (A) VALUES (T.A) "
         "WHEN MATCHED THEN UPDATE SET B = 0",
         3, "SELECT A, B FROM N", {"1,0", "2,-", "3,-"}},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN MATCHED THEN UPDATE SET B = 5 WHERE T.B > 100 "
         "WHEN NOT MATCHED THEN INSERT VALUES (T.A, T.B) WHERE T.B IS NOT NULL",
         1, "SELECT A, B FROM N", {"1,1", "2,20"}},
        // DELETE WHERE reads the row as the update left it.
        {"MERGE INTO T USING N ON (T.A = N.A) WHEN MATCHED THEN UPDATE SET B = B + 1 DELETE WHERE B = 11", 1,
         "SELECT A, B FROM T", {"2,20", "3,-"}},
        {"MERGE INTO T USING N ON (T.A = N.A) WHEN MATCHED THEN UPDATE SET B = B + 1 DELETE WHERE B = 10", 1,
         "SELECT A, B FROM T", {"1,11", "2,20", "3,-"}},
        // A column the update keeps is read for DELETE WHERE.
        {"MERGE INTO U USING T ON (U.A = T.A) WHEN MATCHED THEN UPDATE SET A = A WHERE T.A = 1 DELETE WHERE D = 100", 1,
         "SELECT A, D FROM U", {"2,200", "2,201"}},
        // A source row with two partners: no MATCHED clause, or its
        // condition false for it, and nothing is refused.
        {"MERGE INTO U USING T ON (U.A = T.A) WHEN NOT MATCHED THEN INSERT VALUES (T.A, 0)", 1,
         "SELECT A, D FROM U", {"1,100", "2,200", "2,201", "3,0"}},
        {"MERGE INTO U USING T ON (U.A = T.A) WHEN MATCHED THEN UPDATE SET D = 0 WHERE T.A = 1", 1,
         "SELECT A, D FROM U", {"1,0", "2,200", "2,201"}},
        // Nested loops: right (both branches) and inner (MATCHED only).
        {"MERGE INTO N USING T ON (N.A >= T.A AND N.A <= T.A) WHEN MATCHED THEN UPDATE SET B = T.B "
         "WHEN NOT MATCHED THEN INSERT VALUES (T.A, T.B)",
         3, "SELECT A, B FROM N", {"1,10", "2,20", "3,-"}},
        // A derived source and a target alias.
        {"MERGE INTO T X USING (SELECT A, MAX(D) M FROM U GROUP BY A) S ON (X.A = S.A) "
         "WHEN MATCHED THEN UPDATE SET B = S.M WHEN NOT MATCHED THEN INSERT VALUES (S.A + 5, S.M)",
         2, "SELECT A, B FROM T", {"1,100", "2,201", "3,-"}},
    };
    for (auto& c : cases) {
        fresh();
        dbc.row_count = -7;
        ASSERT_EQ(run(c.sql), 0) << c.sql;
        EXPECT_EQ(out, "U" + be32((uint32_t)c.count)) << c.sql;
        EXPECT_EQ(dbc.row_count, c.count) << c.sql;
        EXPECT_EQ(rows(c.check), c.want) << c.sql;
    }
}

TEST_F(DmlChange, MergeRefusals) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        // The source row of A = 2 meets two target rows.
        {"MERGE INTO U USING T ON (U.A = T.A) WHEN MATCHED THEN UPDATE SET D = 0", 1214},
        {"MERGE INTO U USING T ON (U.A >= T.A AND U.A <= T.A) WHEN MATCHED THEN UPDATE SET D = 0 "
         "WHEN NOT MATCHED THEN INSERT VALUES (T.A, 0)",
         1214},
        // Two source rows of A = 2 meet one target row, whichever join.
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D", 1214},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET A = A + 10", 1214},
        {"MERGE INTO T USING U ON (T.A >= U.A AND T.A <= U.A) WHEN MATCHED THEN UPDATE SET B = U.D", 1214},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = 0 DELETE WHERE U.D > 150", 1214},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN NOT MATCHED THEN INSERT VALUES ('x', 1)", 1211},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN NOT MATCHED THEN INSERT VALUES (T.A)", ERR_VAL_NUM},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN NOT MATCHED THEN INSERT (A, Z) VALUES (T.A, 1)",
         ERR_FIELD_NO_EXIST},
        {"MERGE INTO N USING T ON (N.A = T.A) WHEN NOT MATCHED THEN INSERT (B) VALUES (T.B)", ERR_NULL_VAL},
    };
    for (auto& c : cases) {
        fresh();
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
    }
    // Several parameter groups are refused before anything changes.
    fresh();
    std::vector<LMParam> ps(2);
    for (auto& p : ps) {
        p.type = TYPE_I4;
        set_i4(&p.value, 1);
    }
    Thd* t = curr_thd();
    t->params = ps.data();
    t->param_num = 1;
    t->param_groups = 2;
    EXPECT_EQ(run("MERGE INTO T USING N ON (T.A = N.A) WHEN MATCHED THEN UPDATE SET B = ?"), (int)ERR_TAB_5266);
    t->params = nullptr;
    t->param_num = 0;
    t->param_groups = 0;
    EXPECT_EQ(rows("SELECT A, B FROM T"), (Rows{"1,10", "2,20", "3,-"}));
}

// WHERE CURRENT OF: the change reaches the row the cursor read last, read
// as stored (a second change starts from the first one's values), with
// RETURNING over it; no current row changes nothing; a deleted row is not
// found again; the cursor goes on with its next row.
TEST_F(DmlChange, ChangesAtACursorsRow) {
    stmt::SessionLists lists(&dbc);
    struct Step {
        const char* sql;
        int err;
        std::string reply;  // "" when none is checked
        Rows want;          // SELECT A, B FROM T afterwards
    } steps[] = {
        {"DECLARE c CURSOR FOR SELECT B FROM T WHERE A < 3 FOR UPDATE", 0, "", {"1,10", "2,20", "3,-"}},
        {"OPEN c", 0, "", {"1,10", "2,20", "3,-"}},
        {"UPDATE T SET B = 0 WHERE CURRENT OF c", 0, "U" + be32(0), {"1,10", "2,20", "3,-"}},
        {"FETCH 1 FROM c", 0, "", {"1,10", "2,20", "3,-"}},
        {"UPDATE T SET B = B + 5 WHERE CURRENT OF c RETURNING A, B", 0, "U" + be32(1), {"1,15", "2,20", "3,-"}},
        {"UPDATE T SET B = B * 2 WHERE CURRENT OF c", 0, "U" + be32(1), {"1,30", "2,20", "3,-"}},
        {"DELETE FROM T WHERE CURRENT OF c RETURNING B", 0, "D" + be32(1), {"2,20", "3,-"}},
        {"DELETE FROM T WHERE CURRENT OF c", 946, "", {"2,20", "3,-"}},
        {"FETCH 1 FROM c", 0, "", {"2,20", "3,-"}},
        {"UPDATE T SET A = 7 WHERE CURRENT OF c", 0, "U" + be32(1), {"3,-", "7,20"}},
        {"UPDATE T SET B = 1 WHERE CURRENT OF nosuch", ERR_CURSOR_NO_EXIST, "", {"3,-", "7,20"}},
        {"DECLARE r CURSOR FOR SELECT A FROM T", 0, "", {"3,-", "7,20"}},
        {"UPDATE T SET B = 1 WHERE CURRENT OF r", 657, "", {"3,-", "7,20"}},
        {"DELETE FROM T WHERE CURRENT OF r", ERR_DEL_NO_MODI_CURSOR, "", {"3,-", "7,20"}},
        {"DECLARE u CURSOR FOR SELECT A FROM U FOR UPDATE", 0, "", {"3,-", "7,20"}},
        {"DELETE FROM T WHERE CURRENT OF u", ERR_CURSOR_NO_BASE_TAB, "", {"3,-", "7,20"}},
    };
    for (auto& s : steps) {
        out.clear();
        EXPECT_EQ(run(s.sql), s.err) << s.sql;
        if (!s.reply.empty()) {
            EXPECT_EQ(out, s.reply) << s.sql;
        }
        EXPECT_EQ(rows("SELECT A, B FROM T"), s.want) << s.sql;
    }
}

// RETURNING is computed over the row it names: INSERT's and UPDATE's new
// row (NEW.x, or x), UPDATE's OLD row, DELETE's row before it goes. A
// division by a column that is 0 in that row alone tells which row it read.
TEST_F(DmlChange, ReturningReadsItsRow) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"INSERT INTO T VALUES (5, 0) RETURNING 1 / B", ERR_DIV_ZERO},
        {"INSERT INTO T VALUES (5, 2) RETURNING 1 / B, A", 0},
        {"INSERT INTO T (A) VALUES (0) RETURNING 1 / A", ERR_DIV_ZERO},
        {"UPDATE T SET B = 0 WHERE A = 1 RETURNING 1 / B", ERR_DIV_ZERO},
        {"UPDATE T SET B = 0 WHERE A = 1 RETURNING 1 / NEW.B", ERR_DIV_ZERO},
        {"UPDATE T SET B = 0 WHERE A = 1 RETURNING 1 / OLD.B, A", 0},
        {"UPDATE T SET A = 0 WHERE A = 1 RETURNING 1 / (B - 10)", ERR_DIV_ZERO},
        {"UPDATE T SET B = 5 WHERE A = 1 RETURNING 1 / (OLD.B - 10)", ERR_DIV_ZERO},
        {"DELETE FROM T WHERE A = 1 RETURNING 1 / (B - 10)", ERR_DIV_ZERO},
        {"DELETE FROM T WHERE A = 2 RETURNING 1 / (B - 10)", 0},
    };
    for (auto& c : cases) {
        fresh();
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
    }
    // At a cursor's row: the new row, and OLD is not offered there.
    fresh();
    stmt::SessionLists lists(&dbc);
    ASSERT_EQ(run("DECLARE c CURSOR FOR SELECT B FROM T FOR UPDATE"), 0);
    ASSERT_EQ(run("OPEN c"), 0);
    ASSERT_EQ(run("FETCH 1 FROM c"), 0);
    EXPECT_EQ(run("UPDATE T SET B = 0 WHERE CURRENT OF c RETURNING 1 / B"), (int)ERR_DIV_ZERO);
    EXPECT_EQ(run("UPDATE T SET B = 1 WHERE CURRENT OF c RETURNING 1 / B"), 0);
    EXPECT_EQ(run("UPDATE T SET B = 1 WHERE CURRENT OF c RETURNING OLD.B"), (int)ERR_NO_SUPPORT);
    EXPECT_EQ(run("DELETE FROM T WHERE CURRENT OF c RETURNING 1 / (B - 1)"), (int)ERR_DIV_ZERO);
}

}  // namespace
