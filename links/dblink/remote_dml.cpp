// DELETE, UPDATE and INSERT ... VALUES on a table of a database link: the
// statement is sent to the remote database as text and runs there whole
// (its filter, SET list and values included); nothing of it runs here.
//
// The text sent is the statement's own span of the request with the table
// reference (name@link) replaced, at its position, by the quoted remote
// object: comments of the request never reach the remote database. The
// statement's offsets count in the text the thread runs: the request's, or,
// in a request of several statements, the copy of the statement's own span
// that the request handler made (its first byte the statement's first). That
// text must be the statement with nothing but blanks, comments and one
// closing ';' around it, and the span of the table reference must name the
// link, or it is refused (19067) before anything is sent: no byte of another
// statement can reach the remote database. Procedural code never comes here: its DML is analysed directly, and the
// analyser refuses a remote target. A request with parameters is refused
// (1325). INSERT ... SELECT runs its query here and sends the rows.
//
// Over ODBC the statement runs with auto-commit off and is committed when it
// succeeds, rolled back when it fails; the remote count of affected rows is
// the statement's. The native link takes no DML (1327). Remote changes are
// not part of the local transaction: a local rollback does not undo them.
#include <strings.h>

#include <cstring>

#include "links/db_link.h"
#include "links/dblink/link.h"
#include "links/dblink/quote.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/exec_change.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/string/strconv.h"
#include "charset/charset.h"

namespace {

enum {
    E_LINK_PARAMS = 1325,  // DBLINK不支持参数化执行
    E_LINK_NO_DML = 1327,  // DBLINK VOZA不支持DML操作
    E_VALUE_COUNT = 112,  // 值的个数不正确
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past the blanks and comments at i; -1 when a comment does not end.
int64_t skip_filler(const char* sql, size_t n, size_t i) {
    while (i < n) {
        if (blank(sql[i])) {
            i++;
        } else if (sql[i] == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') i++;
        } else if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
            const char* end = nullptr;
            for (size_t j = i + 2; j + 1 < n; j++)
                if (sql[j] == '*' && sql[j + 1] == '/') {
                    end = sql + j;
                    break;
                }
            if (!end) return -1;
            i = (size_t)(end - sql) + 2;
        } else {
            break;
        }
    }
    return (int64_t)i;
}

// Whether [start, end) of the request is all of it but blanks, comments
// and one closing ';'.
bool whole_request(const char* sql, size_t n, int32_t start, int32_t end) {
    if (start < 0 || end <= start || (size_t)end > n) return false;
    if (skip_filler(sql, (size_t)start, 0) != start) return false;
    int64_t i = skip_filler(sql, n, (size_t)end);
    if (i >= 0 && (size_t)i < n && sql[i] == ';') i = skip_filler(sql, n, (size_t)i + 1);
    return i == (int64_t)n;
}

// Whether the n bytes at ref (a table reference's text) end with "@" and
// the link's name, quoted or not, in any case.
bool names_link(const char* ref, int32_t n, const char* link) {
    int32_t at = n - 1;
    while (at >= 0 && ref[at] != '@') at--;
    if (at < 0) return false;
    const char* p = ref + at + 1;
    int32_t len = n - at - 1;
    if (len >= 2 && p[0] == '"' && p[len - 1] == '"') p++, len -= 2;
    return (size_t)len == strlen(link) && strncasecmp(p, link, (size_t)len) == 0;
}

struct SessionGuard {
    LinkSession* s;
    ~SessionGuard() {
        if (s) delete s;
    }
};

// INSERT ... SELECT: the rows come from the local query, each sent as the
// parameters of one prepared INSERT naming the columns (quoted).
bool insert_select(Thd* t, RemoteTable* rt, InsertStmt* ins) {
    SelectStmt* sel = ins->query;
    Query* q = sel->op != SETOP_NONE ? parse_setop(nullptr, sel, PREPARE_DIRECT, nullptr)
                                     : parse_select(nullptr, sel, PREPARE_DIRECT, nullptr);
    // The rows are sent from the bare plan: a FOR UPDATE through a view
    // kept whole keeps its locking scans instead of the lock at delivery
    // (KeptLock), which only the SELECT executors take.
    if (q) q->locked_items = nullptr;
    auto* node = q ? (SelectNode*)plan(curr_mem(), q) : nullptr;
    if (!node || !node->root) lm_raise(3, ERR_NO_SUPPORT);
    // The columns named, or every column of the remote table.
    Table* tab = &rt->table;
    int ncols = 0;
    for (List* c = ins->cols; c; c = c->next) ncols++;
    if (!ins->cols) ncols = tab->field_num;
    if (ncols != node->target_num) lm_raise(3, E_VALUE_COUNT);
    XString text;
    text += "INSERT INTO ";
    char* obj = quote_object(curr_mem(), rt->object);
    text += obj;
    mc_free(obj);
    text += "(";
    List* c = ins->cols;
    for (int i = 0; i < ncols; i++) {
        const char* name = c ? ((Ident*)c->datum.ptr)->name : tab->fields[i].name;
        if (c) c = c->next;
        char* qn = quote_ident(curr_mem(), name ? name : "");
        if (i) text += ",";
        text += qn;
        mc_free(qn);
    }
    text += ") VALUES(";
    for (int i = 0; i < ncols; i++) text += i ? ",?" : "?";
    text += ")";
    char* plain = text.tostr();
    const CharSet* from = t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int ul = 0;
    char* utf8 = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, plain, 0, &ul);
    mc_free(plain);
    int32_t wsize = node->work_size + 8;
    char* work = (char*)mc_alloc0(curr_mem(), (uint32_t)wsize);
    SessionGuard g{open_link_session(rt->conf, dblink_type_name(rt->conf.type))};
    int64_t count;
    try {
        count = static_cast<FDBSession*>(g.s)->InsertRows(utf8, node->root, node->targets, ncols, work);
    } catch (...) {
        mc_free(utf8);
        mc_free(work);
        throw;
    }
    mc_free(utf8);
    mc_free(work);
    chg::set_result(t->dbc, count);
    return true;
}

}  // namespace

bool run_remote_dml(Node* stmt) {
    TabNode* tab = nullptr;
    char tag = 0;
    bool query_form = false;
    switch ((int)nodeTag(stmt)) {
    case (int)T_DeleteStmt:
        tab = (TabNode*)((DeleteStmt*)stmt)->target;
        tag = 'D';
        break;
    case (int)T_UpdateStmt: {
        // One target table; an UPDATE of several is left to the analyser.
        List* targets = ((UpdateStmt*)stmt)->targets;
        tab = targets && !targets->next ? (TabNode*)targets->datum.ptr : (TabNode*)((UpdateStmt*)stmt)->relation;
        tag = 'U';
        break;
    }
    case (int)T_InsertStmt:
        tab = (TabNode*)((InsertStmt*)stmt)->relation;
        query_form = ((InsertStmt*)stmt)->query != nullptr;
        tag = 'I';
        break;
    default: return false;
    }
    if (!tab || nodeTag(tab) != T_TabNode || !tab->link || !tab->name) return false;
    Thd* t = curr_thd();
    if (t->param_num > 0 || t->param_groups > 1) lm_raise(3, E_LINK_PARAMS);
    auto* rt = (RemoteTable*)open_remote_table(t->db_id, tab->link, tab->name, LOCK_IX);
    const char* sql = t->sql_text ? t->sql_text : "";
    size_t n = strlen(sql);
    auto* rs = (RawNode*)stmt;
    // The offsets in the text the thread runs (the statement's own copy in
    // a request of several); nothing but this statement may be in it.
    int32_t base = request_stmt_count() > 1 ? rs->start_off : 0;
    int32_t s0 = rs->start_off - base, s1 = rs->end_off - base;
    int32_t t0 = tab->start_off - base, t1 = tab->end_off - base;
    if (!whole_request(sql, n, s0, s1) || t0 < s0 || t1 > s1 || t1 <= t0 || !names_link(sql + t0, t1 - t0, tab->link))
        lm_raise(3, ERR_NO_SUPPORT);
    // A later statement's span starts behind the ';' before it: its blanks
    // and comments stay here.
    int64_t first = skip_filler(sql, (size_t)t0, (size_t)s0);
    if (first < 0) lm_raise(3, ERR_NO_SUPPORT);
    s0 = (int32_t)first;
    if (rt->conf.type == DBLINK_NATIVE) lm_raise(3, E_LINK_NO_DML);
    if (query_form) return insert_select(t, rt, (InsertStmt*)stmt);
    XString text;
    text.append(sql + s0, (size_t)(t0 - s0));
    char* obj = quote_object(curr_mem(), rt->object);
    text += obj;
    mc_free(obj);
    text.append(sql + t1, (size_t)(s1 - t1));
    char* plain = text.tostr();
    const CharSet* from = t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int ul = 0;
    char* utf8 = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, plain, 0, &ul);
    mc_free(plain);
    SessionGuard g{open_link_session(rt->conf, dblink_type_name(rt->conf.type))};
    int64_t count;
    try {
        count = static_cast<FDBSession*>(g.s)->ExecuteDmlTx(utf8);
    } catch (...) {
        mc_free(utf8);
        throw;
    }
    mc_free(utf8);
    chg::set_result(t->dbc, count);
    if (tag != 'I') chg::send_count(t->dbc, tag, (uint32_t)count);
    return true;
}
