// Call and transaction instructions: CALL, PACK_CALL and LCALL push a
// procedure frame in the running loop; ADJ_SP sets a body's frame up;
// SYS_CALL runs a native handler; SET_PARAM hands an OUT value to the
// calling statement; the transaction statements and the autonomous
// transaction brackets talk to the transaction manager.
#include <cstring>

#include "catalog/auth.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "procedural/pl_value.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/auth_chk.h"
#include "sql/cursor.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/udt.h"

extern int32_t function_stack_size;

// Pushes a procedure frame for a call; the caller's frame resumes at
// r.next. Fails with 7 when every frame is in use (nothing written) or the
// call depth reaches the limit.
static int push_call_frame(Run& r, Procedure* callee, int32_t* code, char* consts, int32_t entry, int32_t proc_no) {
    if (r.level + 1 >= PL_FRAME_COUNT) return pl_fail(r, ERR_FRAME_STACK_OV);
    r.frame->ip = r.next;
    r.level++;
    r.ex->level = r.level;
    ExecFrame* f = &r.ex->frames[r.level];
    f->base = f->sp0 = r.sp;
    f->code = code;
    f->consts = consts;
    f->proc = callee;
    f->extab = code[entry];
    f->subproc_tab = code[entry + 1];
    f->user_id = r.thd->user_id;
    f->schema_id = r.thd->schema_id;
    f->in_handler = 0;
    f->proc_no = proc_no;
    f->ip = entry + 2;
    r.frame = f;
    r.code = code;
    r.consts = consts;
    r.proc = callee;
    r.base = r.sp;
    r.ip = entry + 2;
    r.depth++;
    if (r.depth >= PL_MAX_CALL_LEVEL) {
        r.resume = r.ip;
        return pl_fail(r, ERR_FRAME_STACK_OV);
    }
    return PL_NEXT;
}

// CALL and PACK_CALL: the checks leave the interpreter directly.
static int call_stored(Run& r, int32_t op) {
    Procedure* p = (Procedure*)pl_read_ptr(r.code, r.ip + 1);
    Thd* t = r.thd;
    if (!p) lm_raise(3, 792);
    PLPackage* pk = p->package;
    if (!p->valid || !p->code) {
        if (op == OP_PACK_CALL) lm_raise(3, 793, pk && pk->head.name ? pk->head.name : "", p->head.name ? p->head.name : "");
        lm_raise(3, 794, p->head.name ? p->head.name : "");
    }
    const LMDBObj& obj = (op == OP_PACK_CALL && pk) ? pk->head : p->head;
    const LMDBObj& lk = pk ? pk->head : p->head;
    uint64_t key = (1ULL << 61) | ((uint64_t)(uint32_t)lk.db_id << 32) | (uint32_t)lk.obj_id;
    pl_publish(r);
    glock(key, LOCK_IS, -1);
    int32_t db = op == OP_PACK_CALL ? (r.dbc ? r.dbc->db_id : t->db_id) : p->head.db_id;
    // A method is executed under the right on its object type.
    int8_t kind = op == OP_PACK_CALL ? 18 : p->object_type ? 19 : 7;
    if (!sys_check_auth(db, t->user_id, obj.obj_id, obj.schema_id, obj.owner_id, kind, 4))
        lm_raise(3, ERR_NO_AUTH);
    if (p->rights <= 1) {
        t->user_id = p->head.owner_id;
        t->schema_id = p->head.schema_id;
    }
    // A member is rechecked against its package's requirements, a
    // standalone routine against its own.
    List* reqs = op == OP_PACK_CALL && pk ? pk->auth_chks : p->auth_chks;
    for (List* l = reqs; l; l = l->next)
        if (!check_proc_auth(t->user_id, obj.db_id, (AuthChk*)l->datum.ptr)) lm_raise(3, ERR_NO_AUTH);
    return push_call_frame(r, p, p->code, p->consts, p->entry, 0);
}

// The procedural value (object, record, collection) a cell shows; null for
// anything else (a LOB descriptor among them).
static void* pl_obj_of(const LMVar* v) {
    if (var_is_null(v) || !(v->flags & VAR_DESC) || (v->flags & PL_VAR_REF) || !v->value.ptr) return nullptr;
    return *(const int32_t*)v->value.ptr >= 1000 ? v->value.ptr : nullptr;
}
static bool pl_is_view(const LMVar* v) { return pl_obj_of(v) && !(v->flags2 & VAR_OWN_OBJ); }

// Arguments are views of the caller's values, OUT ones references to the
// caller's cells, and a MEMBER method's SELF is a view of its object. When
// two arguments show one value, a view takes a copy of its own: a view of
// a value that an OUT argument's cell holds (an assignment to that
// parameter would free it under the view; for SELF the variable then takes
// what the OUT parameter leaves, not SELF's changes), and an IN argument
// showing SELF's object (it keeps the value it was called with while SELF
// changes).
static void unalias_args(Run& r, int32_t args) {
    LMVar* a = &r.stack[r.sp - args];
    bool has_self = r.frame->proc_no == 0 && r.proc && r.proc->object_type && r.proc->member_kind == MEMBER_FUNC;
    void* self = has_self && args > 0 ? pl_obj_of(&a[0]) : nullptr;
    for (int32_t i = 0; i < args; i++) {
        if (!pl_is_view(&a[i])) continue;
        void* obj = a[i].value.ptr;
        bool copy = i > 0 && obj == self;
        for (int32_t k = 0; k < args && !copy; k++)
            if (k != i && (a[k].flags & PL_VAR_REF) && a[k].value.ptr && !var_is_null(&a[k]))
                copy = pl_obj_of((LMVar*)a[k].value.ptr) == obj;
        if (!copy) continue;
        LMVar own{};
        CopyVar(r.ex->mem, &own, &a[i]);
        a[i] = own;
    }
}

static int adj_sp(Run& r) {
    int32_t lvars = r.code[r.ip + 1], args = r.code[r.ip + 2];
    if (lvars < 0 || args < 0 || r.sp - args < r.entry_base || r.sp + lvars >= r.stack_limit)
        return pl_fail(r, ERR_FUNC_STACK_OV);
    if (args > 1) unalias_args(r, args);
    // A constructor's SELF is a new object of NULL attributes, which its
    // body assigns as values of their declared types: they are recorded
    // so the object reads as its type wherever it goes.
    if (args > 0 && r.frame->proc_no == 0 && r.proc && r.proc->object_type &&
        r.proc->member_kind == MEMBER_CONSTRUCTOR)
        if (void* self = pl_obj_of(&r.stack[r.sp - args]))
            pls_tag_object((PlsObj*)self, r.proc->object_type);
    r.base = r.sp - args;
    r.frame->base = r.base;
    memset((void*)&r.stack[r.sp], 0, (size_t)lvars * sizeof(LMVar));
    r.sp += lvars;
    r.ip = r.next;
    return PL_NEXT;
}

static int sys_call(Run& r) {
    typedef void (*Handler)(SysFuncArgs*, LMVar*);
    Handler h = (Handler)pl_read_ptr(r.code, r.ip + 1);
    int32_t pn = r.code[r.ip + 3];
    if (!h) return pl_not_supported(r);
    if (pn == 0 && !pl_push_check(r)) return PL_DISPATCH;
    LMVar ret;
    memset((void*)&ret, 0, sizeof ret);
    pl_publish(r);
    r.ex->sp = r.sp;
    r.sysargs.argc = pn;
    r.sysargs.args = &r.stack[r.sp - pn];
    try {
        h(&r.sysargs, &ret);
    } catch (LMEx1&) {
        ReleaseVar(&ret);
        r.thd->pl_func = r.save_func;
        r.exc_state = r.thd->err_level;
        r.exc_code = r.thd->err_code;
        return PL_DISPATCH;
    }
    pl_clear_range(r, r.sp - pn, r.sp);
    r.sp = r.sp - pn + 1;
    r.stack[r.sp - 1] = ret;
    r.ip = r.next;
    return PL_NEXT;
}

static int set_param(Run& r) {
    int32_t pno = r.code[r.ip + 1], tid = r.code[r.ip + 2];
    LMVar* v = &r.stack[--r.sp];
    Thd* t = r.thd;
    if (pno >= 0 && pno < t->param_num && t->params) {
        LMParam* prm = &((LMParam*)t->params)[pno];
        if (tid == TYPE_REFCUR || (v->flags2 & PL_VAR_CURSOR)) {
            // A cursor is handed on as the session's cursor it names,
            // never as the bytes at its address.
            Cursor* cur = cursor_value(r.dbc, v);
            ReleaseVar(&prm->value);
            set_cursor_value(&prm->value, cur);
        } else {
            // The new value is made before the old one goes: it may be a
            // load of this same parameter pointing into its buffer.
            LMVar nv;
            memset((void*)&nv, 0, sizeof nv);
            if ((v->flags & VAR_DESC) && !var_is_null(v)) {
                nv.len = v->len;
                nv.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
                nv.flags2 = VAR_OWN_OBJ;
                nv.value.ptr = pl_clone_desc(r.ex->mem, v->value.ptr);
            } else if (!var_is_null(v)) {
                if (v->len <= 8) {
                    memcpy(nv.value.bytes, var_data(v), v->len);
                    nv.flags = VAR_NOT_NULL;
                } else {
                    char* b = (char*)mc_alloc(r.ex->mem, v->len + 1);
                    memcpy(b, var_data(v), v->len);
                    b[v->len] = 0;
                    nv.buf = b;
                    nv.buf_size = v->len + 1;
                    nv.value.ptr = b;
                    nv.flags = VAR_NOT_NULL | VAR_OUT_LINE;
                }
                nv.len = v->len;
            }
            ReleaseVar(&prm->value);
            prm->value = nv;
        }
        prm->kind |= PARAM_OUT;
        prm->type = tid;
    }
    ReleaseVar(v);
    r.ip = r.next;
    return PL_NEXT;
}

static const char* const_text(Run& r, int32_t off) { return pl_const_data(r.consts, off); }

static int trans_stmt(Run& r, int32_t op) {
    Thd* t = r.thd;
    // Inside a trigger only an autonomous transaction this run began ends
    // on its own: it commits or rolls back nothing of the firing statement's.
    if (t->trig_depth > 0 && r.atran_depth == 0) return pl_fail(r, ERR_TRIG_NO_DDL);
    pl_publish(r);
    switch (op) {
    case OP_TRANS_BEGIN:
        tx_model->begin_trans(false);
        break;
    case OP_TRANS_COMMIT:
        tx_model->commit_trans(t->curr_trans);
        tx_model->begin_trans(false);
        break;
    case OP_TRANS_ABORT:
        tx_model->rollback_trans(t->curr_trans);
        tx_model->begin_trans(false);
        break;
    case OP_TRANS_RB_TO:
        rollback_trans_to(const_text(r, r.code[r.ip + 1]));
        break;
    case OP_TRANS_SAVEPOINT:
        create_savepoint(const_text(r, r.code[r.ip + 1]));
        break;
    case OP_TRANS_RELEASE:
        release_savepoint(const_text(r, r.code[r.ip + 1]));
        break;
    }
    r.ip = r.next;
    return PL_NEXT;
}

int pl_step_call(Run& r, int32_t op) {
    switch (op) {
    case OP_ADJ_SP:
        return adj_sp(r);
    case OP_LCALL: {
        int32_t addr = r.code[r.ip + 1], no = r.code[r.ip + 2];
        return push_call_frame(r, r.proc, r.code, r.consts, addr, no);
    }
    case OP_CALL:
    case OP_PACK_CALL:
        return call_stored(r, op);
    case OP_SYS_ARG_TYPES:
        r.sysargs.types = (TypeID*)(r.consts + r.code[r.ip + 1] + 4);
        r.ip = r.next;
        return PL_NEXT;
    case OP_SYS_CALL:
        return sys_call(r);
    case OP_SET_PARAM:
        return set_param(r);
    case OP_ATRAN_BEGIN:
        // The flag as it is now comes back at the matching ATRAN_POP: a
        // function's own flag, not the one its caller had at entry, so data
        // modification is refused again after the bracket.
        r.atran_flags = (r.atran_flags << 1) | (r.thd->pl_func ? 1 : 0);
        r.atran_depth++;
        r.thd->pl_func = 0;
        pl_publish(r);
        begin_autonomous_trans();
        r.ip = r.next;
        return PL_NEXT;
    case OP_ATRAN_POP:
        if (r.atran_depth > 0) {
            r.thd->pl_func = (uint8_t)(r.atran_flags & 1);
            r.atran_flags >>= 1;
            r.atran_depth--;
        } else {
            r.thd->pl_func = r.save_func;
        }
        pl_publish(r);
        pop_autonomous_trans();
        r.ip = r.next;
        return PL_NEXT;
    default:
        return trans_stmt(r, op);
    }
}
