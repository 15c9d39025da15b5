// The audit trail's rows: one row per audited event into
// SYSAUDITOR.SYS_AUDIT_RESULTS and/or SYSSSO.SYS_AUDIT_RESULTS (audit.cpp
// registers the events; catalog/README.md explains the routing). The
// server links every object of the library, so this file is always there
// and sets the writer audit.cpp calls when a command ends and at a login. It
// is kept apart because the bulk insert brings the whole row and index layer
// along: component tests that link the catalog without it (and replace
// parts of that layer) stay as they were, and write no audit rows.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/plan.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/string/strconv.h"

namespace {

enum { AUDIT_KIND_LOGIN = 1, ACTION_LOGIN = 44, SQL_TEXT_MAX = 1024 };

// The text (of the current context) converted from one set to another.
char* conv(const CharSet* from, const CharSet* to, const char* s) {
    int n = 0;
    if (!from || !to || from == to) return mc_strdup(curr_mem(), s);
    return strconv(curr_mem(), from, to, s, (int)strlen(s), &n);
}

// SQL_TEXT: the statement (and the prepared statement it executes), secrets
// masked, in the database's set, cut at 1,024 bytes on a character boundary.
char* audit_sql_text(Thd* t, const CharSet* db_cs) {
    if (!t->sql_text) return nullptr;
    const CharSet* client = t->client_charset ? (const CharSet*)t->client_charset : t->charset;
    pthread_mutex_lock(&t->mutex);
    char* text = masked_sql_text(t->sql_text);
    char* prep = nullptr;
    if (t->exec_prepare) {
        const char* p = ((DMLNode*)t->exec_prepare)->text;
        if (p) prep = masked_sql_text(p);
    }
    pthread_mutex_unlock(&t->mutex);
    if (prep) {
        char* p2 = conv(&lm_charset_utf8_general_ci, client, prep);
        size_t a = strlen(text), b = strlen(p2);
        char* all = (char*)mc_alloc_size(curr_mem(), a + b + 2);
        memcpy(all, text, a);
        all[a] = ':';
        memcpy(all + a + 1, p2, b + 1);
        text = all;
    }
    char* out = conv(client, db_cs, text);
    int len = (int)strlen(out);
    if (len > SQL_TEXT_MAX) out[strwlen(db_cs, out, SQL_TEXT_MAX)] = 0;
    return out;
}

}  // namespace

void insert_audit_row(int32_t kind, int32_t db, int32_t schema, int32_t obj, const char* name, int16_t type,
                      int16_t action, int32_t user, bool success, uint32_t addr) {
    Table* aud = open_table(db, "SYSAUDITOR.SYS_AUDIT_RESULTS", LOCK_IX, -1);
    Table* sso = open_table(db, "SYSSSO.SYS_AUDIT_RESULTS", LOCK_IX, -1);
    if (!aud || !sso) return;
    Thd* t = curr_thd();
    DBInfo info{};
    const CharSet* db_cs = get_db_info(db, info) && info.charset ? info.charset : &lm_charset_utf8_general_ci;
    MemCtx* mem = curr_mem();
    auto fill = [&](Table* tab) {
        Record* rec = new_record(tab);
        set_field_i4(rec, tab, "SCHEMA_ID", schema);
        set_field_i4(rec, tab, "USER_ID", user);
        set_field_i4(rec, tab, "OBJ_ID", obj);
        if (name) set_field_str(rec, tab, "OBJ_NAME", conv(&lm_charset_utf8_general_ci, db_cs, name));
        set_field_i4(rec, tab, "OBJ_TYPE", type);
        set_field_i4(rec, tab, "ACTION", action);
        set_field_bool(rec, tab, "SUCCESS", success);
        uint32_t ip = 0;
        if (t && t->dbc && t->dbc->conn_type == CONN_TCP) ip = (uint32_t)((TcpDBC*)t->dbc)->peer_ip;
        else if (kind == AUDIT_KIND_LOGIN) ip = addr;
        if (ip) {
            char text[16];
            ip_to_str(ip, text);
            set_field_str(rec, tab, "IP", text);
        }
        if (t)
            if (char* sql = audit_sql_text(t, db_cs)) set_field_str(rec, tab, "SQL_TEXT", sql);
        if (!success && t && t->err_text[0])
            set_field_str(rec, tab, "ERR_INFO", conv(&lm_charset_utf8_general_ci, db_cs, t->err_text));
        set_field_i8(rec, tab, "OPTIME", auth_now_us());
        set_field_i4(rec, tab, "AUDIT_TYPE", kind);
        if (tab->field_num >= 13) set_field_i4(rec, tab, "NODEID", my_node_id);
        import_heap_table(tab, make_heap_row(mem, tab, rec, false), 64);
    };
    if (user != SYSAUDITOR_ID || kind == AUDIT_KIND_LOGIN) fill(aud);
    if (user == SYSDBA_ID || user == SYSAUDITOR_ID || kind == AUDIT_KIND_LOGIN) fill(sso);
}

namespace {
// Present in the program: the registered events get their rows.
const bool writer_set = (audit_row_writer = insert_audit_row, true);
}  // namespace
