// Anonymous blocks: a procedural block sent by a client (or run as internal
// SQL) is compiled, run in place with the interpreter inside one command,
// and its OUT parameters go back to the client as P replies.
//
// Nothing of a block runs unless it compiled without an error: collected
// compile errors end the request with 597 and the list of them.
#include <cstring>

#include "catalog/routine.h"
#include "memory/memctx.h"
#include "procedural/interpreter/plan_cache.h"
#include "procedural/compiler.h"
#include "procedural/interpreter/interp.h"
#include "procedural/trace.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "session/results.h"
#include "sql/cursor.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

void free_anonymous_proc(Procedure* proc, DBC* dbc) {
    // The debugger binding of the session is released.
    if (dbc) trace_unbind(dbc);
    drop_image_plans(proc->consts);
}

void run_anonymous_proc(Request* req, ProcDef* def) {
    Thd* t = curr_thd();
    DBC* dbc = req ? req->dbc : t->dbc;
    bool command = trans_mgr_ready && tx_model && t->curr_trans;
    if (command) tx_model->begin_command(false);
    int32_t user = t->user_id, schema = t->schema_id;
    Compiler comp;
    compile(curr_mem(), def, t->sql_text, req, &comp);
    t->user_id = user;
    t->schema_id = schema;
    if (t->parse_errors) lm_raise(3, 597);
    Procedure proc;
    memset((void*)&proc, 0, sizeof proc);
    proc.head.name = (char*)"";
    proc.head.db_id = t->db_id;
    proc.head.schema_id = t->schema_id;
    proc.head.owner_id = t->user_id;
    proc.head.obj_type = 7;
    proc.rights = 2;  // a block runs with its caller's rights
    set_proc_image(&proc, &comp, 0);
    LMVar result;
    memset((void*)&result, 0, sizeof result);
    // The cursors this block opens are closed when it ends; a block run
    // from inside another (EXECUTE IMMEDIATE) leaves the outer one's open.
    // A cursor left in an output parameter is sent before they close: its
    // rows as a result (the sending closes it), or its name, when the
    // session asked for names, with the cursor kept open for the client.
    // The local temporary tables the block made go last, once no cursor
    // reads them: a cursor in an output parameter may.
    XList* mark = proc_cursor_mark(dbc);
    List* made = nullptr;
    try {
        call_block(&proc, &result, &made);
        ReleaseVar(&result);
        if (req && dbc) {
            auto* params = (LMParam*)req->params;
            send_out_params(dbc, params, req->per_group);
            // Kept only once every reply is written: a failed reply closes
            // them below with the block's other cursors.
            for (int32_t k = 0; params && k < req->per_group; k++)
                if ((params[k].kind & PARAM_OUT) && params[k].type == TYPE_REFCUR && dbc->return_cursor_id)
                    keep_cursor(&params[k].value);
        }
        close_proc_cursors_after(dbc, mark);
        pl_drop_temps(made);
        free_anonymous_proc(&proc, dbc);
    } catch (LMEx&) {
        ReleaseVar(&result);
        ErrSlot slot;  // the error that ended the block or its replies is the one reported
        try {
            close_proc_cursors_after(dbc, mark);
        } catch (LMEx&) {
            // The cursors stay for the session's end, and their tables with them.
        }
        slot.restore();
        pl_drop_temps(made);
        free_anonymous_proc(&proc, dbc);
        throw;
    }
    if (command) tx_model->end_command();
}
