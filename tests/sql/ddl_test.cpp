// CREATE INDEX and TRUNCATE through run_command over tables of the stand-in
// catalog whose rows live in real stores: the build over the rows already
// there, the refusals that write nothing, a failed build that leaves no
// descriptor and drops its store, and truncation's order of cuts and its
// failure, after which every index of the table refuses unique checks; and
// the limits no statement reaches: a FLASHBACK schema part over 136 bytes,
// a view over a table of another database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "charset/charset.h"
#include "catalog/constraint.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "transaction/lock_mode.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/dispatch.h"
#include "sql/parser.h"
#include "sql/raw_nodes.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "tests/sql/stmt_frame.h"
#include "tests/storage/st_support.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {
bool g_allow = true;
int g_checkpoints = 0;
std::vector<std::string> g_log;   // transaction hooks, autonomous transactions
std::vector<uint32_t> g_dropped;  // chains dropped at once
std::vector<uint32_t> g_cuts;     // chains cut, in order
uint32_t g_fail_cut = 0;          // the cut of this chain fails
}  // namespace

// The services around the DDL, recorded (the link lets these win).
int glock(uint64_t, int32_t, int32_t) { return 1; }
void gunlock(uint64_t, int32_t) {}
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return g_allow; }
int sys_checkpoint() {
    g_checkpoints++;
    return 0;
}
void begin_autonomous_trans() { g_log.push_back("autonomous"); }
bool pop_autonomous_trans() {
    g_log.push_back("pop");
    return true;
}
void drop_gstores(uint32_t n, uint64_t) { g_dropped.push_back(n); }
void truncate_gstores(uint32_t n) {
    g_cuts.push_back(n);
    if (n == g_fail_cut) lm_raise(3, ERR_DISK_SPACE);
    sys_trunc_gstores(n);
}

// The build routine is reached through a weak declaration, which pulls
// nothing out of a static library: keep it in the program.
[[maybe_unused]] void (*keep_build)(Index*, Table*, bool, int, int) = build_btree_index;

namespace {

int sink_send(DBC*, const void*, int len) { return len; }
int sink_flush(DBC*) { return 0; }
int sink_test_in(DBC*) { return 0; }
void begin_cmd(bool) {}
void end_cmd() {}
void commit_tr(TransCtl*) { g_log.push_back("commit"); }
void begin_tr(bool) { g_log.push_back("begin"); }
void rollback_tr(TransCtl*) { g_log.push_back("rollback"); }
bool all_visible(uint64_t) { return true; }
TxModel model;

struct Ddl : TableTest {
    TransCtl* ctl = nullptr;
    const TxModel* saved = nullptr;
    stmt::DbFrame db;
    DBC dbc{};

    void SetUp() override {
        se::open_db();
        TableTest::SetUp();
        ctl = db.enter();
        fx.table("SYS_DATABASES").add({{"DB_ID", "1"}, {"MAX_OBJ_ID", "2000000"}});
        saved = tx_model;
        model = {};
        model.is_visible_trans = all_visible;
        model.begin_command = begin_cmd;
        model.end_command = end_cmd;
        model.commit_trans = commit_tr;
        model.begin_trans = begin_tr;
        model.rollback_trans = rollback_tr;
        tx_model = &model;
        init_ov_mgr();
        dbc.send = sink_send;
        dbc.flush = sink_flush;
        dbc.test_in = sink_test_in;
        dbc.version = 302;
        curr_thd()->dbc = &dbc;
        g_allow = true;
        g_checkpoints = 0;
        g_log.clear();
        g_dropped.clear();
        g_cuts.clear();
        g_fail_cut = 0;
        // T(A, B): A 0..99, B = A % 10 (so B repeats).
        std::vector<std::vector<int>> rows;
        for (int i = 0; i < 100; i++) rows.push_back({i, i % 10});
        make(100, "T", {"A", "B"}, rows);
    }
    void TearDown() override {
        curr_thd()->dbc = nullptr;
        if (auto* t = (Table*)cache_get_obj(1, 100)) close_table(t, 0);
        tx_model = saved;
        db.leave();
        TableTest::TearDown();
        se::close_db();
    }

    // INTEGER columns.
    void make(int32_t id, const char* name, std::vector<std::string> cols, std::vector<std::vector<int>> rows) {
        stmt::put_int_rows(stmt::heap_table(*this, id, name, stmt::int_cols(cols)), rows);
    }
    Record* rec_of(const std::vector<int>& r) {
        Record* rec = make_record(curr_mem(), (int)r.size());
        for (size_t i = 0; i < r.size(); i++) set_i4(&rec_cells(rec)[i], r[i]);
        return rec;
    }

    // Runs the first statement of sql through run_command; the error index.
    int run(const char* sql) {
        clear_thd_error();
        return st::err_of([&] {
            List* stmts = nullptr;
            raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts);
            ASSERT_TRUE(stmts) << sql;
            curr_thd()->sql_text = (char*)sql;
            run_command((Node*)stmts->datum.ptr);
        });
    }
    Table* table() { return open_table(1, 100, LOCK_S); }
    size_t index_rows() { return fx.table("SYS_INDEXES").find("TABLE_ID", 100).size(); }
    int64_t next_oid() { return fx.table("SYS_DATABASES").get_i(0, "MAX_OBJ_ID"); }
    // Index rows of the key value v in column col (0 A, 1 B).
    int entries(Index* ix, int col, int v) {
        std::vector<int> r = {0, 0};
        r[(size_t)col] = v;
        int cols[1] = {col};
        int key_cols[1] = {col};
        return btidx_check_unique(ix, rec_of(r), cols, key_cols, 1, 0);
    }
};

TEST_F(Ddl, CreateIndexBuildsOverTheRowsAlreadyThere) {
    ASSERT_EQ(0, run("CREATE UNIQUE INDEX IX_A ON T(A DESC)"));
    Table* t = table();
    Index* ix = get_index(t, "IX_A");
    ASSERT_NE(nullptr, ix);
    EXPECT_EQ(1, ix->valid);
    EXPECT_EQ(0x8000, ix->key_types[0] & 0x8000);
    for (int v : {0, 41, 99}) EXPECT_EQ(1, entries(ix, 0, v)) << v;
    EXPECT_EQ(0, entries(ix, 0, 100));
    // The index check counts what the build put there.
    testing::internal::CaptureStdout();
    check_index(ix);
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Idx(IX_A) parti_no:0 part_irow_num=100\r\nIdx(T.IX_A) total_irow_num=100\r\n", report);
    // Its catalog row, valid, and the unique constraint under a generated name.
    FxTable& rows = fx.table("SYS_INDEXES");
    auto r = rows.find("TABLE_ID", 100);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("\"A\" DESC", rows.rows[r[0]][(size_t)rows.col("KEYS")].s);
    EXPECT_EQ(1, rows.get_i(r[0], "VALID"));
    EXPECT_EQ((int64_t)ix->let_tabs[0].head_gsto, rows.get_i(r[0], "GSTO_NO"));
    FxTable& cons = fx.table("SYS_CONSTRAINTS");
    auto c = cons.find("TABLE_ID", 100);
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0u, cons.rows[c[0]][(size_t)cons.col("CONS_NAME")].s.rfind("IDX_UK_S", 0));
    EXPECT_EQ(1, g_checkpoints);
    EXPECT_TRUE(g_dropped.empty());
    // A second index with the same keys, whatever its name, and IF NOT EXISTS.
    EXPECT_EQ(ERR_IDX_EXIST, run("CREATE INDEX IX_A2 ON T(a desc)"));
    EXPECT_EQ(0, run("CREATE INDEX IF NOT EXISTS IX_A ON T(B)"));
    EXPECT_EQ(1, curr_thd()->err_level);
    EXPECT_EQ(ERR_IDX_EXIST, curr_thd()->err_index);
    EXPECT_EQ(1, g_checkpoints);
    EXPECT_EQ(1u, index_rows());
}

TEST_F(Ddl, RefusalsWriteNothing) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"CREATE INDEX IX ON T(A) INDEXTYPE IS FULLTEXT", TYPE_CANT_FT},  // not a text column
        {"CREATE INDEX IX ON T(A) INDEXTYPE IS RTREE", TYPE_CANT_RT},  // not a geometric column
        // A unique index not led by its partition key.
        {"CREATE UNIQUE INDEX IX ON T(A) GLOBAL PARTITION BY HASH(B) PARTITIONS 2", 420},
        {"CREATE INDEX IX ON T(NOPE)", ERR_FIELD_NO_EXIST},
        {"CREATE INDEX IX ON NOPE(A)", ERR_TAB_NO_EXIST},
        {"CREATE INDEX IX ON T(A, A)", 443},
    };
    int64_t oid = next_oid();
    for (const Case& c : cases) {
        g_log.clear();
        EXPECT_EQ(c.err, run(c.sql)) << c.sql;
        EXPECT_EQ(0u, index_rows()) << c.sql;
        EXPECT_EQ(oid, next_oid()) << c.sql;  // not even an id
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "rollback"), 1) << c.sql;
    }
    g_allow = false;
    EXPECT_EQ(ERR_NO_AUTH, run("CREATE INDEX IX ON T(A)"));
    EXPECT_EQ(nullptr, table()->indexes);
    EXPECT_TRUE(g_dropped.empty());
    EXPECT_EQ(0, g_checkpoints);
}

TEST_F(Ddl, AFailedBuildLeavesNoIndexBehind) {
    // B repeats: the unique build stops at the first duplicate.
    EXPECT_EQ(ERR_DUP_VAL_ON_INDEX, run("CREATE UNIQUE INDEX IX_B ON T(B)"));
    Table* t = table();
    EXPECT_EQ(nullptr, get_index(t, "IX_B"));
    EXPECT_EQ(nullptr, t->indexes);
    for (List* c = t->constraints; c; c = c->next) EXPECT_NE(CONS_UKEY, ((Constraint*)c->datum.ptr)->kind);
    // The statement rolled back (its rows go with it) and its one store was
    // dropped at once.
    EXPECT_NE(g_log.end(), std::find(g_log.begin(), g_log.end(), "rollback"));
    ASSERT_EQ(1u, g_dropped.size());
    EXPECT_EQ(0, g_checkpoints);
    // The same index without UNIQUE then builds (the stand-in catalog keeps
    // the rolled-back row: it goes here).
    FxTable& rows = fx.table("SYS_INDEXES");
    for (size_t r : rows.find("TABLE_ID", 100)) rows.gone[r] = true;
    ASSERT_EQ(0, run("CREATE INDEX IX_B ON T(B)"));
    EXPECT_EQ(10, entries(get_index(table(), "IX_B"), 1, 7));
}

TEST_F(Ddl, TruncateCutsRowsFirstAndIndexesLast) {
    ASSERT_EQ(0, run("CREATE UNIQUE INDEX IX_A ON T(A)"));
    ASSERT_EQ(0, run("CREATE INDEX IX_B ON T(B)"));
    Table* t = table();
    uint32_t data = t->gsto_no;
    Index* a = get_index(t, "IX_A");
    Index* b = get_index(t, "IX_B");
    ASSERT_EQ(1, entries(a, 0, 5));
    g_cuts.clear();
    ASSERT_EQ(0, run("TRUNCATE TABLE T"));
    EXPECT_EQ((std::vector<uint32_t>{data, a->let_tabs[0].head_gsto, b->let_tabs[0].head_gsto}), g_cuts);
    EXPECT_EQ(1, a->valid);
    EXPECT_EQ(1, b->valid);
    EXPECT_EQ(0, entries(a, 0, 5));
    EXPECT_EQ(0, entries(b, 1, 5));
    EXPECT_EQ(0, t->record_num);
}

TEST_F(Ddl, AFailedCutMarksEveryIndexNotValid) {
    ASSERT_EQ(0, run("CREATE UNIQUE INDEX IX_A ON T(A)"));
    ASSERT_EQ(0, run("CREATE INDEX IX_B ON T(B)"));
    Table* t = table();
    Index* a = get_index(t, "IX_A");
    Index* b = get_index(t, "IX_B");
    struct Case {
        const char* what;
        uint32_t fail;
    } cases[] = {
        {"the rows", t->gsto_no},
        {"the second index", b->let_tabs[0].head_gsto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->valid = b->valid = 1;
        g_fail_cut = c.fail;
        g_log.clear();
        EXPECT_EQ(ERR_DISK_SPACE, run("TRUNCATE TABLE T"));
        EXPECT_EQ(ERR_DISK_SPACE, curr_thd()->err_index);
        EXPECT_EQ(0, a->valid);
        EXPECT_EQ(0, b->valid);
        // The mark is committed apart from the failing statement.
        EXPECT_EQ((std::vector<std::string>{"commit", "begin", "autonomous", "pop", "rollback", "commit"}),
                  std::vector<std::string>(g_log.begin(), g_log.begin() + 6));
        FxTable& rows = fx.table("SYS_INDEXES");
        for (size_t r : rows.find("TABLE_ID", 100)) EXPECT_EQ(0, rows.get_i(r, "VALID"));
        // A unique check no longer trusts the index.
        EXPECT_EQ(ERR_INDEX_INVALID, st::err_of([&] { entries(a, 0, 5); }));
    }
}

TEST_F(Ddl, TruncateRefusals) {
    EXPECT_EQ(ERR_TAB_NO_EXIST, run("TRUNCATE TABLE NOPE"));
    g_allow = false;
    EXPECT_EQ(ERR_NO_AUTH, run("TRUNCATE TABLE T"));
    EXPECT_TRUE(g_cuts.empty());
}

}  // namespace

namespace {

// Names no statement can carry (the lexer stops identifiers at 128 bytes)
// still meet the handlers' own limits when a node holds them.
TEST_F(Ddl, NameLimitsOfNodesBuiltInProcess) {
    List* stmts = nullptr;
    raw_parse("FLASHBACK TABLE S.T TO BEFORE DROP", &lm_charset_utf8_general_ci, false, &stmts);
    ASSERT_TRUE(stmts);
    auto* fb = (RecycleFlashBackStmt*)stmts->datum.ptr;
    std::string name = std::string(136, 'S') + ".T";
    fb->name = (char*)name.c_str();
    clear_thd_error();
    EXPECT_EQ(NAME_TOO_LONG, st::err_of([&] { run_command((Node*)fb); }));
    EXPECT_NE(std::string(curr_thd()->err_text).find("136"), std::string::npos) << curr_thd()->err_text;
    // One byte shorter fits the buffer: the schema is looked up (none here).
    name = std::string(135, 'S') + ".T";
    fb->name = (char*)name.c_str();
    clear_thd_error();
    EXPECT_EQ(ERR_TAB_NO_EXIST, st::err_of([&] { run_command((Node*)fb); }));
}

}  // namespace

namespace {

// A view reads nothing of another database: the check after the analysis
// names the table. Names always resolve in the session's database, so a
// descriptor of database 2 handed out under database 1 stands for one.
TEST_F(Ddl, AViewOverAnotherDatabasesTable) {
    Table* t = table();
    ASSERT_TRUE(t);
    t->head.db_id = 2;
    auto text = [] { return std::string(curr_thd()->err_text ? curr_thd()->err_text : ""); };
    EXPECT_EQ(989, run("CREATE VIEW S5.V AS SELECT A FROM T")) << text();
    EXPECT_NE(text().find(".T"), std::string::npos) << text();
    t->head.db_id = 1;
}

}  // namespace
