// Calls of a stored routine by name with argument values (dyna_exec), and
// the lock references a caller may hold on a routine's object lock while it
// keeps the routine open without a statement (inc_lock_ref, dec_lock_ref).
#include <cstring>

#include "catalog/auth.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/cursor.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

constexpr int32_t ERR_ARG_COUNT = 532;     // actual and formal counts differ
constexpr int32_t ERR_ARG_CONVERT = 1027;  // an argument does not convert to its formal
constexpr int32_t ERR_OPEN_FAILED = 1084;  // the routine does not open
constexpr int32_t ERR_INVALID_PROC = 896;  // the routine is marked invalid

// The object lock a routine's references go to: its package's for a member.
uint64_t ref_lock_id(Procedure* p) {
    if (p->package) return proc_obj_lock_id(p->package->head.db_id, p->package->head.obj_id);
    return proc_obj_lock_id(p->head.db_id, p->head.obj_id);
}

}  // namespace

void inc_lock_ref(Procedure* proc) {
    if (!proc) return;
    inc_lock_ref(ref_lock_id(proc));
}

void dec_lock_ref(Procedure* proc) {
    if (!proc) return;
    dec_lock_ref(ref_lock_id(proc));
}

bool dyna_exec(char* name, LMVar* args, int argc, LMVar* result) {
    Thd* t = curr_thd();
    if (t->curr_trans) t->curr_trans->curr_cid++;
    Procedure* (*open)(int, int, const char*, LockT) = open_procedure;
    if (!open) lm_raise(3, ERR_NO_SUPPORT);
    Procedure* p = name ? open(t->db_id, -1, name, LOCK_S) : nullptr;
    if (!p) lm_raise(3, ERR_OPEN_FAILED, name ? name : "");
    const char* pname = p->head.name ? p->head.name : name;
    // A call by name is a call like any other: the routine must be usable
    // and the caller must hold EXECUTE on it.
    if (!p->valid) lm_raise(3, ERR_INVALID_PROC, pname);
    if (!sys_check_auth(t->db_id, t->user_id, p->head.obj_id, p->head.schema_id, p->head.owner_id, OBJ_PROCEDURE, 4))
        lm_raise(3, ERR_NO_AUTH);
    int32_t nf = length(p->params);
    if (argc < 0 || nf != argc) lm_raise(3, ERR_ARG_COUNT, pname);
    if (!pl_arg_room(t, nf)) lm_raise(3, ERR_FUNC_STACK_OV);
    Executor* ex = pl_executor(t);
    LMVar* cells = &ex->stack[ex->sp];
    int32_t i = 0;
    for (List* l = p->params; l; l = l->next, i++) {
        auto* f = (FParam*)l->datum.ptr;
        LMVar* v = &args[2 * i];
        int32_t from = args[2 * i + 1].value.i4;
        int32_t to = f->type ? (int32_t)f->type->type_id : from;
        LMVar* c = &cells[i];
        memset(c, 0, sizeof *c);
        bool ok = true;
        if (from == to || var_is_null(v)) {
            // Borrowed: the run clears its argument cells, and the caller's
            // value stays the caller's.
            *c = *v;
            c->buf = nullptr;
            c->buf_size = 0;
            c->flags2 &= (uint8_t)~VAR_OWN_OBJ;
        } else {
            try {
                ok = can_convert((TypeID)from, -1, (TypeID)to, -1) && convert_data(v, (TypeID)from, c, (TypeID)to, f->len);
            } catch (LMEx1&) {
                ok = false;
            }
        }
        if (!ok) {
            for (int32_t k = 0; k <= i; k++) {
                ReleaseVar(&cells[k]);
                memset(&cells[k], 0, sizeof(LMVar));
            }
            lm_raise(3, ERR_ARG_CONVERT);
        }
    }
    DBC* dbc = t->dbc;
    XList* mark = dbc ? proc_cursor_mark(dbc) : nullptr;
    bool done = true;
    try {
        call_user_func_args(p, result, 0, nf);
    } catch (LMEx1&) {
        done = false;
    }
    if (dbc && (!done || !p->ret_type || p->ret_type->type_id != TYPE_REFCUR)) close_proc_cursors_after(dbc, mark);
    return done;
}
