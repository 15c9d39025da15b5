// The statement dispatcher and SELECT execution in process: raw statements
// through run_command over tables of the stand-in catalog, the replies
// caught from a session whose send appends to a string; golden "A" and "R"
// bytes per protocol version, the command hooks, the do-nothing and unknown
// kinds, the cancel byte, exec_sql's frame and the DDL frame.
#include <gtest/gtest.h>

#include <cstring>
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
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "catalog/auth.h"
#include "session/request.h"
#include "session/results.h"
#include "session/dbc.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "sql/prepare.h"
#include "sql/parser.h"
#include "sql/plan.h"
#include "sql/raw_nodes.h"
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
// Rights as the test sets them: every right, or none.
static bool g_rights = true;
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return g_rights; }
// The node's cluster state (0 all peers up), a server variable.
extern int32_t cluster_fault_level;

namespace {

// ---- the session that catches the reply ----
std::string out;
int64_t rows_sent = 0;
int64_t cancel_after = -1;  // the client's "." arrives after this row
bool cancel_read = false;
int sink_send(DBC*, const void* src, int len) {
    if (len == 1 && *(const char*)src == 'R') rows_sent++;
    out.append((const char*)src, (size_t)len);
    return len;
}
std::vector<int64_t> flushed_at;  // rows_sent at each flush
int sink_flush(DBC*) {
    flushed_at.push_back(rows_sent);
    return 0;
}
int sink_test_in(DBC*) { return cancel_after >= 0 && rows_sent > cancel_after && !cancel_read ? 1 : 0; }
int sink_read(DBC*, void* dst, int len) {
    cancel_read = true;
    if (len > 0) *(char*)dst = '.';
    return len > 0 ? 1 : 0;
}

// ---- the transaction model's command hooks, recorded ----
std::vector<std::string> hooks;
void begin_cmd(bool ro) { hooks.push_back(ro ? "B(ro)" : "B(w)"); }
void end_cmd() { hooks.push_back("E"); }
void commit_tr(TransCtl*) { hooks.push_back("commit"); }
void begin_tr(bool ro) { hooks.push_back(ro ? "begin(ro)" : "begin"); }
void rollback_tr(TransCtl*) { hooks.push_back("rollback"); }
bool all_visible(uint64_t) { return true; }
TxModel model;

std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }
std::string name302(const char* s) { return be32((uint32_t)strlen(s)) + s; }
std::string name303(const char* s) { return be16(0) + be16(0) + be16(0) + be16((uint16_t)strlen(s)) + s; }
std::string i4(int v) { return be32(4) + be32((uint32_t)v); }
const std::string NUL = be32(0);

struct Dispatch : TableTest {
    TransCtl* ctl = nullptr;
    const TxModel* saved = nullptr;
    stmt::DbFrame db;
    DBC dbc{};
    std::vector<Table*> opened;

    void SetUp() override {
        se::open_db();
        TableTest::SetUp();
        ctl = db.enter();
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
        dbc.read = sink_read;
        dbc.version = 302;
        curr_thd()->dbc = &dbc;
        out.clear();
        hooks.clear();
        rows_sent = 0;
        flushed_at.clear();
        cancel_after = -1;
        cancel_read = false;
        cluster_fault_level = 0;
        // T(A, B): one row with a NULL; E(A) empty; BIG(A): 1000 rows.
        make(100, "T", {"A", "B"}, {{1, 10}, {2, INT32_MIN}});
        make(102, "E", {"A"}, {});
        std::vector<std::vector<int>> big;
        for (int i = 0; i < 1000; i++) big.push_back({i});
        make(103, "BIG", {"A"}, big);
    }
    void TearDown() override {
        curr_thd()->dbc = nullptr;
        for (int32_t id : {100, 102, 103}) {
            auto* t = (Table*)cache_get_obj(1, id);
            if (t) close_table(t, 0);
        }
        tx_model = saved;
        db.leave();
        TableTest::TearDown();
        se::close_db();
    }

    // INTEGER columns; INT32_MIN stands for NULL.
    void make(int32_t id, const char* name, std::vector<std::string> cols, std::vector<std::vector<int>> rows) {
        stmt::put_int_rows(stmt::heap_table(*this, id, name, stmt::int_cols(cols)), rows);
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
};

// The description of one column of each kind, byte by byte.
TEST_F(Dispatch, DescriptionBytes) {
    Target t[3] = {};
    fill_target_info(curr_mem(), &t[0], "S1", "T1", "A1", "C1");
    t[0].type = get_type(TYPE_NUM);
    t[0].len = 39 << 16;  // precision 39: above what the client reads
    t[0].col_flags = 0x3;
    // t[1]: no name: empty ones go out
    t[1].type = get_type(TYPE_I4);
    t[1].len = -1;
    t[1].col_flags = 0;
    fill_target_info(curr_mem(), &t[2], nullptr, nullptr, "N", nullptr);
    t[2].type = get_type(TYPE_NUM);
    t[2].len = (10 << 16) | 2;
    t[2].col_flags = 0x400;
    const std::string types = be32(7) + be32(0x00260006) + be32(3);
    struct Case {
        int version;
        uint8_t as_char;
        std::string want;
    } cases[] = {
        {302, 0,
         "A" + be32(3) + name302("S1.T1.C1%A1") + types + name302("") + be32(5) + be32(0xFFFFFFFF) + be32(0) +
             name302("N") + be32(7) + be32((10 << 16) | 2) + be32(0x400)},
        {303, 0,
         "A" + be32(3) + be16(2) + "S1" + be16(2) + "T1" + be16(2) + "C1" + be16(2) + "A1" + types + name303("") +
             be32(5) + be32(0xFFFFFFFF) + be32(0) + name303("N") + be32(7) + be32((10 << 16) | 2) + be32(0x400)},
        // Results as text: every type is CHAR, the modifier still follows
        // the column's own type.
        {302, 1,
         "A" + be32(3) + name302("S1.T1.C1%A1") + be32(30) + be32(0x00260006) + be32(3) + name302("") + be32(30) +
             be32(0xFFFFFFFF) + be32(0) + name302("N") + be32(30) + be32((10 << 16) | 2) + be32(0x400)},
    };
    for (auto& c : cases) {
        out.clear();
        dbc.version = c.version;
        dbc.result_as_char = c.as_char;
        send_field_descri(t, 3);
        EXPECT_EQ(out, c.want) << c.version << " " << (int)c.as_char;
    }
}

// The description of a real select list, byte by byte, per protocol and
// session setting: column references named by schema (RETURN_SCHEMA only),
// table, own name and select-list name; expressions by alias, ROWNUM or
// EXPRn; table-column flags and modifiers from the table definition.
TEST_F(Dispatch, SelectListDescriptionBytes) {
    stmt::heap_table(*this, 104, "G",
                     {{"A", "INTEGER", {{"NOT_NULL", "1"}}},
                      {"N", "NUMERIC", {{"SCALE", std::to_string(39 << 16)}}},
                      {"C", "CHAR", {{"SCALE", "10"}, {"VARYING", "1"}}}});
    const char* sql = "SELECT A, A AS X, N, A + 1, ROWNUM, C, A * 2, 5 AS K FROM G";
    struct Col {
        const char *schema, *table, *column, *alias;
        uint32_t type, mod, flags;
    };
    const Col cols[] = {
        {"S5", "G", "A", "A", TYPE_I4, 0xFFFFFFFF, 0x03}, {"S5", "G", "A", "X", TYPE_I4, 0xFFFFFFFF, 0x03},
        {"S5", "G", "N", "N", TYPE_NUM, 0x00260006, 0x01}, {"", "", "", "EXPR1", TYPE_I8, 0xFFFFFFFF, 0},
        {"", "", "", "ROWNUM", TYPE_I4, 0xFFFFFFFF, 0},     {"S5", "G", "C", "C", TYPE_CHAR, 10, 0x401},
        {"", "", "", "EXPR2", TYPE_I8, 0xFFFFFFFF, 0},      {"", "", "", "K", TYPE_I1, 0xFFFFFFFF, 0},
    };
    auto part = [](const char* s) { return be16((uint16_t)strlen(s)) + s; };
    auto display = [](const Col& c, bool schema) {
        std::string d;
        for (const char* p : {schema ? c.schema : "", c.table, c.column})
            if (*p) d += (d.empty() ? "" : ".") + std::string(p);
        return d + (d.empty() ? "" : "%") + c.alias;
    };
    struct Case {
        int version;
        uint8_t schema, as_char;
    } cases[] = {{302, 0, 0}, {302, 1, 0}, {303, 0, 0}, {303, 1, 0}, {302, 1, 1}, {201, 0, 0}};
    for (auto& c : cases) {
        std::string want = "A" + be32(8);
        for (const Col& col : cols) {
            if (c.version >= 303)
                want += part(c.schema ? col.schema : "") + part(col.table) + part(col.column) + part(col.alias);
            else
                want += name302(display(col, c.schema).c_str());
            want += be32(c.as_char ? 30 : col.type) + be32(col.mod) + be32(col.flags);
        }
        out.clear();
        dbc.version = c.version;
        dbc.return_schema = c.schema;
        dbc.result_as_char = c.as_char;
        ASSERT_EQ(run(sql), 0);
        EXPECT_EQ(out, want) << c.version << " schema " << (int)c.schema << " char " << (int)c.as_char;
    }
    dbc.return_schema = 0;
    dbc.result_as_char = 0;
    auto* g = (Table*)cache_get_obj(1, 104);
    if (g) close_table(g, 0);
}

// Rows of a SELECT run through the dispatcher: after the description, one
// "R" per row, NULL as a zero length; the session's row count and found.
TEST_F(Dispatch, SelectRows) {
    struct Case {
        const char* sql;
        int version;
        uint8_t as_char;
        std::vector<std::string> names;  // as sent
        std::string rows;
        int32_t row_count;
    } cases[] = {
        {"SELECT A, B FROM T", 302, 0, {name302("T.A%A"), name302("T.B%B")}, "R" + i4(1) + i4(10) + "R" + i4(2) + NUL, 2},
        {"SELECT B AS X FROM T WHERE A = 2", 303, 0, {be16(0) + be16(1) + "T" + be16(1) + "B" + be16(1) + "X"}, "R" + NUL, 1},
        {"SELECT A FROM E", 302, 0, {name302("E.A%A")}, "", 0},
        {"SELECT A FROM T WHERE A = 1", 302, 1, {name302("T.A%A")}, "R" + be32(1) + "1", 1},
    };
    for (auto& c : cases) {
        out.clear();
        hooks.clear();
        dbc.version = c.version;
        dbc.result_as_char = c.as_char;
        dbc.row_count = -7;
        ASSERT_EQ(run(c.sql), 0) << c.sql;
        std::string head = "A" + be32((uint32_t)c.names.size());
        size_t at = head.size();
        for (const std::string& nm : c.names) {
            ASSERT_EQ(out.substr(at, nm.size()), nm) << c.sql;
            at += nm.size() + 12;
        }
        EXPECT_EQ(out.substr(0, head.size()), head) << c.sql;
        EXPECT_EQ(out.substr(at), c.rows) << c.sql;
        EXPECT_EQ(dbc.row_count, c.row_count) << c.sql;
        EXPECT_EQ(dbc.found, c.row_count > 0) << c.sql;
        EXPECT_EQ(hooks, (std::vector<std::string>{"B(ro)", "E"})) << c.sql;
    }
}

// The look for the cancel every 200 rows does not hang on the flush: with
// a core to spare the rows go out at each look; with more tasks running than
// the server has cores they go out in as few writes as may be, and the
// cancel still ends the result at the next look.
TEST_F(Dispatch, CancelByteEndsTheResultAtTheNextLook) {
    const int64_t saved = task_running_num;
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "every core taken" : "a core to spare");
        rows_sent = 0;
        flushed_at.clear();
        cancel_read = false;
        cancel_after = 450;
        task_running_num = busy ? 1000000 : 0;
        int rc = run("SELECT A FROM BIG");
        task_running_num = saved;
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(cancel_read);
        EXPECT_EQ(rows_sent, 600);
        EXPECT_EQ(dbc.row_count, 600);
        if (!busy) {
            ASSERT_GE(flushed_at.size(), 3u);
            EXPECT_EQ(std::vector<int64_t>(flushed_at.begin(), flushed_at.begin() + 3),
                      (std::vector<int64_t>{200, 400, 600}));
        }
    }
}

TEST_F(Dispatch, CommandHooksAndStatementKinds) {
    // A writing transaction level makes SELECT a writing command.
    ctl->iso_level = 2;
    ASSERT_EQ(run("SELECT A FROM E"), 0);
    EXPECT_EQ(hooks, (std::vector<std::string>{"B(w)", "E"}));
    ctl->iso_level = 1;
    // A statement kind with no handler in this build.
    hooks.clear();
    EXPECT_EQ(run("LISTEN Z1"), ERR_NO_SUPPORT);
    EXPECT_TRUE(hooks.empty());
    // A degraded cluster refuses a change before anything is parsed.
    cluster_fault_level = 1;
    EXPECT_EQ(run("DELETE FROM NOSUCH"), 1210);
    EXPECT_TRUE(hooks.empty());
    ASSERT_EQ(run("SELECT A FROM E"), 0);
}

// EXPLAIN answers the plan of its SELECT in one value and runs nothing of
// it; over an inner statement that is not DML it ends the command with no
// output at all. The grammar admits only DML after EXPLAIN, so that tree is
// built here by hand.
TEST_F(Dispatch, ExplainAnswersAPlanOrNothing) {
    ASSERT_EQ(run("EXPLAIN SELECT A FROM T"), 0);
    std::string head = "A" + be32(1) + name302("plan_path");
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(rows_sent, 1) << "one plan row, none of T's two";
    EXPECT_NE(out.find("SeqScan["), std::string::npos) << out;
    EXPECT_EQ(hooks, (std::vector<std::string>{"B(ro)", "E"}));

    List* stmts = nullptr;
    raw_parse("EXPLAIN SELECT A FROM T", &lm_charset_utf8_general_ci, false, &stmts);
    List* other = nullptr;
    raw_parse("CREATE ZONE Z1 NODE '1'", &lm_charset_utf8_general_ci, false, &other);
    ASSERT_TRUE(stmts && other);
    auto* e = (ExplainStmt*)stmts->datum.ptr;
    ASSERT_EQ(nodeTag((Node*)e), T_ExplainStmt);
    e->stmt = (Node*)other->datum.ptr;
    out.clear();
    hooks.clear();
    rows_sent = 0;
    clear_thd_error();
    EXPECT_EQ(st::err_of([&] { run_command((Node*)e); }), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(hooks, (std::vector<std::string>{"B(ro)", "E"}));
}

// ENABLE and DISABLE switch only triggers; of another kind of object (a
// tree the grammar never builds, made here by hand) they change nothing and
// succeed inside their DDL frame.
TEST_F(Dispatch, EnableOfAnotherKindDoesNothing) {
    List* stmts = nullptr;
    raw_parse("ALTER TRIGGER G DISABLE", &lm_charset_utf8_general_ci, false, &stmts);
    ASSERT_TRUE(stmts);
    auto* e = (EnableStmt*)stmts->datum.ptr;
    ASSERT_EQ(nodeTag((Node*)e), T_EnableStmt);
    for (int32_t kind : {5, 7, 9, 18}) {
        e->kind = kind;
        hooks.clear();
        clear_thd_error();
        EXPECT_EQ(st::err_of([&] { run_command((Node*)e); }), 0) << kind;
        EXPECT_EQ(curr_thd()->err_level, 0) << kind;
    }
}

TEST_F(Dispatch, ExecSqlKeepsTheCallersFrame) {
    Thd* t = curr_thd();
    char text[] = "caller";
    t->sql_text = text;
    MemCtx* mem = t->curr_mem;
    ctl->implicit = 1;
    uint32_t cid = ctl->curr_cid;
    EXPECT_FALSE(exec_sql("", 0));
    EXPECT_EQ(t->err_index, ERR_PARSE);
    EXPECT_FALSE(exec_sql("SELECT A FROM NOSUCH", 0));
    EXPECT_NE(t->err_level, 0);
    EXPECT_TRUE(exec_sql("SELECT A FROM T; SELECT A FROM NOSUCH", 0));
    EXPECT_EQ(t->sql_text, text);
    EXPECT_EQ(t->curr_mem, mem);
    EXPECT_EQ(ctl->implicit, 1);
    EXPECT_EQ(ctl->curr_cid, cid + 3);
    t->sql_text = nullptr;
}

TEST_F(Dispatch, DdlFrameCommitsOrRollsBack) {
    ctl->active = 1;
    {
        DdlFrame f;
        f.commit();
    }
    EXPECT_EQ(hooks, (std::vector<std::string>{"commit", "begin", "commit", "begin"}));
    hooks.clear();
    int e = st::err_of([] {
        DdlFrame f;
        lm_raise(3, ERR_NO_SUPPORT);
    });
    EXPECT_EQ(e, ERR_NO_SUPPORT);
    EXPECT_EQ(curr_thd()->err_index, ERR_NO_SUPPORT);
    EXPECT_EQ(hooks, (std::vector<std::string>{"commit", "begin", "rollback", "commit", "begin"}));
}

// The session's lists, emptied at the end of a test, and every right back.
struct SessionLists : stmt::SessionLists {
    using stmt::SessionLists::SessionLists;
    ~SessionLists() { g_rights = true; }
};

// A prepared SELECT runs with each call's values; a call after its table
// was loaded again, or after a privilege of the database changed, prepares
// it again, so the analyser checks the rights again: with the right gone the
// call fails instead of running the old plan.
TEST_F(Dispatch, PreparedPlansFollowTheirTablesAndRights) {
    SessionLists lists(&dbc);
    // The record keeps the request's text, which a re-preparation parses.
    const char* text = "PREPARE p1 AS SELECT B FROM T WHERE A = ?";
    curr_thd()->sql_text = (char*)text;
    ASSERT_EQ(run(text), 0);
    // The clock moves on: the table was loaded before the plan time.
    sys_time_us += 1000;
    EXPECT_EQ(out.substr(0, 1), "A");
    EXPECT_EQ(out.substr(out.size() - 22), "$" + be32(1) + be32(1) + std::string(1, 0) + be32(0) + be32(5) +
                                               be32(0xFFFFFFFF));
    LMParam prm{};
    prm.type = 5;
    set_i4(&prm.value, 1);
    curr_thd()->params = &prm;
    curr_thd()->param_num = 1;
    auto call = [&](int a) {
        set_i4(&prm.value, a);
        out.clear();
        return run("?p1");
    };
    auto row = [&] { return out.substr(out.rfind('R')); };
    ASSERT_EQ(call(1), 0) << curr_thd()->err_text;
    EXPECT_EQ(row(), "R" + i4(10));
    auto planned_at = [&] { return find_prepare(&dbc, "p1", nullptr)->plan_time; };
    int64_t first = planned_at();
    ASSERT_EQ(call(2), 0);
    EXPECT_EQ(row(), "R" + NUL);
    EXPECT_EQ(planned_at(), first) << "nothing changed: the same plan";

    sys_time_us += 1000;
    g_rights = false;
    cache_revoke_auth(1, curr_thd()->user_id, 100, 5, 1);
    EXPECT_EQ(call(1), ERR_NO_AUTH);
    g_rights = true;
    ASSERT_EQ(call(1), 0) << curr_thd()->err_text;
    EXPECT_EQ(row(), "R" + i4(10));
    int64_t second = planned_at();
    EXPECT_GT(second, first) << "prepared again after the privilege change";

    sys_time_us += 1000;
    close_table((Table*)cache_get_obj(1, 100), 0);
    ASSERT_EQ(call(1), 0);
    EXPECT_EQ(row(), "R" + i4(10));
    EXPECT_GT(planned_at(), second) << "prepared again after the table was loaded again";
}

// A cursor left in an output parameter: its rows follow the "P" messages
// (a cancel at a flush ends them) and the cursor is closed; with
// RETURN_CURSOR_ID its name goes out and it stays open.
TEST_F(Dispatch, CursorOutputParameters) {
    SessionLists lists(&dbc);
    ASSERT_EQ(run("DECLARE c CURSOR FOR SELECT A FROM BIG"), 0);
    ASSERT_EQ(run("OPEN c"), 0);
    LMParam p{};
    p.type = 1008;
    p.kind = PARAM_OUT;
    ASSERT_NE(find_cursor(&dbc, "C"), nullptr);
    set_cursor_value(&p.value, find_cursor(&dbc, "C"));
    out.clear();
    dbc.return_cursor_id = 1;
    send_qry_out_params(&dbc, &p, 1);
    EXPECT_EQ(out, "P" + be32(0) + be32(1008) + "P" + be32(0) + be32(1008) + be32(2) + std::string("C\0", 2));
    ASSERT_NE(find_cursor(&dbc, "C"), nullptr) << "handed to the client by name";

    out.clear();
    rows_sent = 0;
    cancel_after = 450;
    dbc.return_cursor_id = 0;
    send_qry_out_params(&dbc, &p, 1);
    EXPECT_EQ(out.substr(0, 10), "P" + be32(0) + be32(1008) + "A");
    EXPECT_EQ(rows_sent, 600) << "the cancel is read at the flush after row 600";
    EXPECT_EQ(find_cursor(&dbc, "C"), nullptr) << "closed after its rows";
}

}  // namespace
