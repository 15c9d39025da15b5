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

// The trail AUDIT makes when one is missing: with the writing node's number,
// and an automatic partition per week of OPTIME.
const char* const AUDIT_TRAIL_SQL =
    "CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,OBJ_ID INTEGER,OBJ_NAME VARCHAR(128),"
    "OBJ_TYPE INTEGER,ACTION INTEGER,SUCCESS BOOLEAN,IP VARCHAR(20),SQL_TEXT VARCHAR,ERR_INFO VARCHAR,"
    "OPTIME DATETIME,AUDIT_TYPE INTEGER,NODEID INTEGER)PARTITION BY RANGE (OPTIME) INTERVAL 7 DAY "
    "PARTITIONS(PINIT VALUES LESS THAN ('2020-01-01'));";

void run_script_sql(const char* text, const CharSet* charset) {
    // Without the statement dispatcher there is nothing to run it with.
    if (!run_command || !text) return;
    Thd* t = curr_thd();
    NullSessionScope ns(t, t->db_id);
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
