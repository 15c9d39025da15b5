// EXECUTE: the SQL-text form (EXECUTE IMMEDIATE) computes its expression
// and runs the text as internal SQL; the form that calls a stored procedure
// needs the procedural interpreter and is refused until it exists.
#include "sql/exec_immediate.h"

#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/dispatch.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/trans.h"
#include "types/string/strconv.h"

namespace {

// The statement text of the expression: computed into a cell of the current
// context; null for a NULL result.
char* immediate_text(Node* raw, int* len) {
    Query* q = make_query(nullptr, CMD_SELECT);
    Expr* e = parse_expr(q, raw);
    if (!e) return nullptr;
    int n = 0;
    char* value = compute_expr_text(q, e, &n);
    if (!value) return nullptr;
    DBC* d = curr_thd()->dbc;
    const CharSet* db = d && d->db_charset ? d->db_charset : &lm_charset_utf8_general_ci;
    char* text = strconv(curr_mem(), db, &lm_charset_utf8_general_ci, value, n, len);
    mc_free(value);
    return text;
}

}  // namespace

void dml_immediate_exec(ExecuteStmt* stmt) {
    // USING and INTO bind procedural variables.
    if (stmt->using_list || stmt->into_list) lm_raise(3, ERR_NO_SUPPORT);
    int len = 0;
    char* text = immediate_text(stmt->sql, &len);
    if (!text) return;
    bool ok = exec_sql(text, 0);
    mc_free(text);
    if (!ok) lm_raise0();
}

void run_execute(ExecuteStmt* stmt) {
    // Calls of stored procedures run in the procedural interpreter.
    if (!stmt->sql && stmt->call) lm_raise(3, ERR_NO_SUPPORT);
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->begin_command(false);
    if (stmt->sql) dml_immediate_exec(stmt);
    tx_model->end_command();
}
