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
#include "sql/exec/eval.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

// The statement text of the expression: computed into a cell of the current
// context; null for a NULL result.
char* immediate_text(Node* raw, int* len) {
    Thd* t = curr_thd();
    Query* q = make_query(nullptr, CMD_SELECT);
    Expr* e = parse_expr(q, raw);
    if (!e) return nullptr;
    // The text is read as characters whatever the expression's type.
    e = cast_expr(q, e, get_type(TYPE_CHAR), -1);
    int32_t saved = t->work_area_size;
    t->work_area_size = 0;
    Eval* ev;
    try {
        ev = plan_expr(curr_mem(), e);
    } catch (...) {
        t->work_area_size = saved;
        throw;
    }
    int32_t size = t->work_area_size + 8;
    t->work_area_size = saved;
    if (!ev) return nullptr;
    char* work = (char*)mc_alloc0(curr_mem(), (uint32_t)size);
    LMVar cell{};
    struct Release {
        LMVar* v;
        char* w;
        ~Release() {
            ReleaseVar(v);
            mc_free(w);
        }
    } release{&cell, work};
    compute_expr(ev, &cell, work);
    if (var_is_null(&cell)) return nullptr;
    DBC* d = t->dbc;
    const CharSet* db = d && d->db_charset ? d->db_charset : &lm_charset_utf8_general_ci;
    return strconv(curr_mem(), db, &lm_charset_utf8_general_ci, var_data(&cell), (int)cell.len, len);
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
