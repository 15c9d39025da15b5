// Views over the stand-in catalog: the columns a compilation derives (names,
// kinds, sources), the duplicate-name rule under both case settings, the
// SYS_VIEW_COLUMNS rebuild, and opening by name from SYS_VIEWS (cached once,
// a view over a view, an invalid view, a text that no longer compiles).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "catalog/cache.h"
#include "catalog/table.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_support.h"
#include "sql/raw_nodes.h"
#include "tests/catalog/table_fixture.h"
#include "transaction/lock_mode.h"

namespace {

struct Views : OpenedTables {
    std::vector<View*> made;
    void SetUp() override {
        OpenedTables::SetUp();
        curr_thd()->db_id = 1;
        fx.table("SYS_VIEWS").cols = {{"DB_ID", 'i'},     {"SCHEMA_ID", 'i'}, {"USER_ID", 'i'},    {"VIEW_ID", 'i'},
                                      {"VIEW_NAME", 's'}, {"DEFINE", 'c'},    {"OPTION", 'i'},     {"CREATE_TIME", 'l'},
                                      {"VALID", 'b'},     {"IS_SYS", 'b'},    {"COMMENTS", 's'},   {"ROWVER", 'l'}};
        FxTable& vc = fx.table("SYS_VIEW_COLUMNS");
        vc.name = "SYS_VIEW_COLUMNS";
        vc.cols = {{"DB_ID", 'i'},     {"VIEW_ID", 'i'}, {"COL_NAME", 's'}, {"COL_NO", 'i'},
                   {"TYPE_NAME", 's'}, {"SCALE", 'i'},   {"VARYING", 'b'}};
        make(100, "T", {"A", "B"});
    }
    void TearDown() override {
        for (View* v : made) close_view(v);
        for (const char* n : {"V1", "V2", "V3"})
            if (auto* v = (View*)cache_get_obj(1, 5, n)) close_view(v);
        clear_thd_error();
        OpenedTables::TearDown();
    }
    View* compile(const char* text) {
        auto* v = (View*)mc_alloc0(cata_mem, sizeof(View));
        v->head.mem = create_link_mem(cata_mem, false);
        v->head.obj_type = OBJ_VIEW;
        v->head.db_id = 1;
        v->head.schema_id = 5;
        v->head.name = mc_strdup(cata_mem, "V");
        // The option comes from the catalog row, as the opener fills it in.
        v->option = strstr(text, "READ ONLY") ? 1 : strstr(text, "CHECK OPTION") ? 2 : 0;
        made.push_back(v);
        compile_view(v, text);
        return v;
    }
    int compile_err(const char* text) {
        try {
            compile(text);
        } catch (LMEx& e) {
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
    // name:kind:source column per column.
    static std::string columns(View* v) {
        std::string s;
        for (int i = 0; i < v->col_num; i++) {
            VField& f = v->cols[i];
            s += (s.empty() ? "" : ",") + std::string(f.name ? f.name : "-") + ":" + std::to_string(f.kind);
            if (f.kind) s += ":" + std::to_string(f.src_col);
        }
        return s;
    }
    static int alias_count(View* v) { return length(v->stmt->cols); }
};

TEST_F(Views, CompilationDerivesTheColumns) {
    struct Case {
        const char* text;
        const char* cols;
    } cases[] = {
        // A written alias names the column; an expression is computed (kind 0).
        {"CREATE VIEW V(X) AS SELECT A, B+1 FROM T", "X:1:0,:0"},
        {"CREATE VIEW V AS SELECT B, A+0 Y, ROWID FROM T", "B:1:1,Y:0,ROWID:1:-1"},
        {"CREATE VIEW V AS SELECT T.* FROM T", "A:1:0,B:1:1"},
        // A column of a derived table is computed; one of a join is its base.
        {"CREATE VIEW V AS SELECT A FROM (SELECT A FROM T) D", "A:0"},
        {"CREATE VIEW V AS SELECT X.B FROM T X INNER JOIN T Z ON X.A = Z.A", "B:1:1"},
        // A qualified star reaches a member of a nested join.
        {"CREATE VIEW V AS SELECT X.* FROM T X INNER JOIN T Z ON X.A = Z.A INNER JOIN T W ON W.B = Z.B", "A:1:0,B:1:1"},
        {"CREATE VIEW V AS SELECT Z.* FROM T X INNER JOIN T Z ON X.A = Z.A INNER JOIN T W ON W.B = Z.B", "A:1:0,B:1:1"},
    };
    for (const Case& c : cases) {
        View* v = compile(c.text);
        EXPECT_EQ(columns(v), c.cols) << c.text;
        // Afterwards the alias list names every column.
        EXPECT_EQ(alias_count(v), v->col_num) << c.text;
    }
    View* j = compile("CREATE VIEW V AS SELECT X.A, Z.B FROM T X, T Z WHERE X.A = Z.B");
    EXPECT_TRUE(j->multi_from);
    EXPECT_EQ(compile_err("CREATE VIEW V AS SELECT NO_SUCH FROM T"), 624);
    EXPECT_EQ(compile_err("CREATE TABLE X (A INT)"), 90);
}

// Rows change through a view only when each of its rows is one row of its
// tables, and never through one WITH READ ONLY.
TEST_F(Views, UpdatabilityFollowsTheQueryShape) {
    struct Case {
        const char* text;
        bool updatable;
        bool join;
    } cases[] = {
        {"CREATE VIEW V AS SELECT A, B FROM T WHERE A > 0", true, false},
        {"CREATE VIEW V AS SELECT A FROM T WITH CHECK OPTION", true, false},
        {"CREATE VIEW V AS SELECT X.A, Z.B FROM T X INNER JOIN T Z ON X.A = Z.A", true, true},
        {"CREATE VIEW V AS SELECT A FROM T WITH READ ONLY", false, false},
        {"CREATE VIEW V AS SELECT DISTINCT A FROM T", false, false},
        {"CREATE VIEW V AS SELECT A, COUNT(*) N FROM T GROUP BY A", false, false},
        {"CREATE VIEW V AS SELECT MAX(A) M FROM T", false, false},
        {"CREATE VIEW V AS SELECT A FROM T UNION SELECT B FROM T", false, false},
    };
    for (const Case& c : cases) {
        View* v = compile(c.text);
        EXPECT_EQ(v->updatable, c.updatable) << c.text;
        EXPECT_EQ(v->multi_from, c.join) << c.text;
    }
}

TEST_F(Views, DuplicateColumnNamesFollowTheCatalogCase) {
    bool saved = g_cata_caps;
    g_cata_caps = true;
    EXPECT_EQ(compile_err("CREATE VIEW V(\"X\", \"x\") AS SELECT A, B FROM T"), 493);
    EXPECT_EQ(compile_err("CREATE VIEW V AS SELECT A, B A FROM T"), 493);
    g_cata_caps = false;
    EXPECT_EQ(compile_err("CREATE VIEW V(\"X\", \"x\") AS SELECT A, B FROM T"), 0);
    g_cata_caps = saved;
}

TEST_F(Views, ColumnRowsAreRebuiltOnlyWhenMissing) {
    View* v = compile("CREATE VIEW V AS SELECT A, B FROM T");
    FxTable& rows = fx.table("SYS_VIEW_COLUMNS");
    // Too many aliases.
    ViewStmt extra = *v->stmt;
    extra.cols = nullptr;
    for (const char* n : {"P", "Q", "R"}) extra.cols = lappend(extra.cols, make_ident(n));
    List* targets = nullptr;
    for (int i = 0; i < 2; i++) targets = lappend(targets, nullptr);
    int err = 0;
    try {
        rereg_view_column_infos(1, 300, &extra, targets);
    } catch (LMEx& e) {
        err = e.idx;
        clear_thd_error();
    }
    EXPECT_EQ(err, 1043);
    EXPECT_TRUE(rows.rows.empty());
    // Fewer aliases: the rest named by their position.
    ViewStmt fewer = *v->stmt;
    fewer.cols = lappend(nullptr, make_ident("P"));
    rereg_view_column_infos(1, 300, &fewer, targets);
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0][rows.col("COL_NAME")].s, "P");
    EXPECT_EQ(rows.rows[1][rows.col("COL_NAME")].s, "#COL2");
    EXPECT_EQ(rows.rows[1][rows.col("COL_NO")].i, 1);
    // Rows exist: nothing more is written.
    rereg_view_column_infos(1, 300, &fewer, targets);
    EXPECT_EQ(rows.rows.size(), 2u);
    delete_view_column_infos(1, 300);
    EXPECT_TRUE(rows.find("VIEW_ID", 300).empty());
}

TEST_F(Views, OpenedFromTheCatalog) {
    ASSERT_TRUE(reg_view_def(1, 7, 5, 300, "V1", "CREATE VIEW V1(X, Y) AS SELECT A, B FROM T", 0, true, "c"));
    ASSERT_TRUE(reg_view_def(1, 7, 5, 301, "V2", "CREATE VIEW V2 AS SELECT Y FROM V1", 0, true, nullptr));
    ASSERT_TRUE(reg_view_def(1, 7, 5, 302, "V3", "CREATE VIEW V3 AS SELECT A FROM T", 0, false, nullptr));
    View* v1 = open_view(1, "V1", LOCK_S, -1);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->head.obj_id, 300);
    EXPECT_EQ(v1->head.owner_id, 7);
    EXPECT_EQ(columns(v1), "X:1:0,Y:1:1");
    EXPECT_EQ(open_view(1, "V1", LOCK_S, -1), v1);  // cached
    EXPECT_EQ(open_view(1, 300, LOCK_S), v1);
    View* v2 = open_view(1, "V2", LOCK_S, -1);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(columns(v2), "Y:2:1");
    EXPECT_EQ(v2->cols[0].source, v1);
    EXPECT_EQ(open_view(1, "NO_SUCH_VIEW", LOCK_S, -1), nullptr);
    EXPECT_EQ(open_view(1, 100, LOCK_S), nullptr);  // a table's id
    int err = 0;
    try {
        open_view(1, "V3", LOCK_S, -1);
    } catch (LMEx& e) {
        err = e.idx;
        clear_thd_error();
    }
    EXPECT_EQ(err, 894);
    EXPECT_EQ(cache_get_obj(1, 5, "V3"), nullptr);
}

// A text that no longer compiles gives no view, records 894 and posts the
// task that marks the view invalid.
TEST_F(Views, ATextThatNoLongerCompilesMarksTheViewInvalid) {
    last_invalid_index = 0;
    ASSERT_TRUE(reg_view_def(1, 7, 5, 303, "V1", "CREATE VIEW V1 AS SELECT A FROM GONE", 0, true, nullptr));
    EXPECT_EQ(open_view(1, "V1", LOCK_S, -1), nullptr);
    EXPECT_EQ(curr_thd()->err_index, 894);
    EXPECT_EQ(cache_get_obj(1, 5, "V1"), nullptr);
    for (int i = 0; i < 500 && last_invalid_index != 303; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(last_invalid_index.load(), 303);
}

}  // namespace

namespace {

TEST_F(Views, ALocalTemporaryTableAnywhereInTheQueryIsRefused) {
    make(101, "U", {"A"});
    Table* t = open("T");
    ASSERT_NE(t, nullptr);
    // T stands for a session's local temporary table while the views compile.
    t->temp_type = TEMP_LOCAL;
    struct Case {
        const char* text;
        int err;
    } cases[] = {
        {"CREATE VIEW V AS SELECT A FROM T", 1245},
        {"CREATE VIEW V AS SELECT X.A FROM U X INNER JOIN T Z ON X.A = Z.A", 1245},
        {"CREATE VIEW V AS SELECT A FROM (SELECT A FROM T) D", 1245},
        {"CREATE VIEW V AS SELECT A FROM U WHERE EXISTS (SELECT 1 FROM T)", 1245},
        {"CREATE VIEW V AS SELECT (SELECT MAX(A) FROM T) M FROM U", 1245},
        {"CREATE VIEW V AS SELECT A FROM U UNION SELECT A FROM T", 1245},
        {"CREATE VIEW V AS SELECT A FROM U WHERE A IN (SELECT A FROM U)", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compile_err(c.text), c.err) << c.text;
    t->temp_type = TEMP_NONE;
}

}  // namespace
