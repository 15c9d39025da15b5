// SQL text run by the server itself: one statement on a connectionless
// session in an autonomous transaction, and the audit result tables made
// that way. The texts are the server's own constants or texts whose
// identifiers and literals the caller quoted; nothing here splices input.
#include "catalog/bootstrap.h"

#include <cstring>
#include <unistd.h>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "sql/parser.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/string/strconv.h"

const char* const AUDIT_RESULTS_SQL =
    "CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,OBJ_ID INTEGER,OBJ_NAME VARCHAR(128),"
    "OBJ_TYPE INTEGER,ACTION INTEGER,SUCCESS BOOLEAN,IP VARCHAR(20),SQL_TEXT VARCHAR(1024),"
    "ERR_INFO VARCHAR(256),OPTIME DATETIME,AUDIT_TYPE INTEGER);";

namespace {

// The session is linked, made the thread's, and released on every path.
struct NullSession {
    Thd* t;
    DBC* dbc;
    DBC* saved;
    char* saved_sql;
    explicit NullSession(Thd* th) : t(th), saved(th->dbc), saved_sql(th->sql_text) {
        dbc = new_null_dbc(curr_mem());
        dbc->db_id = t->db_id;
        pthread_mutex_lock(&net_mutex[dbc->thread_no]);
        xlist_append(&dbc_null_list[dbc->thread_no], &dbc->list_link);
        pthread_mutex_unlock(&net_mutex[dbc->thread_no]);
        t->dbc = dbc;
    }
    ~NullSession() {
        t->sql_text = saved_sql;
        t->dbc = saved;
        pthread_mutex_lock(&net_mutex[dbc->thread_no]);
        unlink_dbc_locked(dbc);
        pthread_mutex_unlock(&net_mutex[dbc->thread_no]);
        free_null_dbc(dbc);
    }
};

}  // namespace

void run_script_sql(const char* text, const CharSet* charset) {
    // Without the statement dispatcher there is nothing to run it with.
    if (!run_command || !text) return;
    Thd* t = curr_thd();
    NullSession ns(t);
    begin_autonomous_trans();
    try {
        if (t->err_level > 1) clear_thd_error();
        const CharSet* to = ns.dbc->client_charset ? ns.dbc->client_charset : charset;
        int n = 0;
        char* conv = strconv(curr_mem(), charset, to, text, 0, &n);
        t->sql_text = conv;
        List* stmts = nullptr;
        raw_parse(conv, to, false, &stmts);
        if (!stmts) lm_raise(3, ERR_PARSE);
        run_command((Node*)stmts->datum.ptr);
    } catch (LMEx&) {
        if (TransCtl* ctl = curr_trans()) tx_model->rollback_trans(ctl);
    }
    pop_autonomous_trans();
    clear_thd_error();
}
