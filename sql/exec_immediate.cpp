// EXECUTE: the SQL-text form (EXECUTE IMMEDIATE) computes its expression
// and runs the text as internal SQL; the form that calls a stored procedure
// or function (EXECUTE, CALL) binds the actual arguments to the formals,
// runs the body in the procedural interpreter and sends a function's value
// ("O") and the OUT parameters ("P") back.
#define LM_CALL_UP  // routines are opened by the code-object catalog (runtime/seam.h)
#include "sql/exec_immediate.h"

#include <cstring>
#include <string>

#include "catalog/auth.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "session/request.h"
#include "session/results.h"
#include "sql/cursor.h"
#include "sql/exec/eval.h"
#include "transaction/lock_mode.h"
#include "types/core/cast.h"
#include "types/core/udt.h"

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/config.h"
#include "runtime/startup.h"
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

enum {
    E_PROC_UNUSABLE = 870,   // 存储过程或函数%s不可用
    E_NO_PROC_NAME = 531,    // 缺少函数或过程名
    E_ARG_COUNT = 532,       // 调用函数%s实参数量与形参数量不一致
    E_PARAM_NAME = 533,      // 参数%s未传入
    E_PARAM_NO = 534,        // 参数(序号=%d)未传入
    E_CALL_RET_TYPE = 535,        // 过程调用不能返回%s类型的数据
    E_ARG_TYPE = 459,        // 过程调用%s的形实参数类型不兼容
    E_ARG_UNSET = 1077,      // 存储过程%s调用参数%s未指定值
    E_BIND_MIX = 1076,
    E_PACK_PRIVATE = 925,    // 不能调用包私有的成员过程或函数%s
};

bool is_named(Node* a) { return a && nodeTag(a) == T_RParam && ((RParam*)a)->name; }
Node* value_of(Node* a) { return a && nodeTag(a) == T_RParam ? ((RParam*)a)->value : a; }

// The actual argument of each formal (a raw node, or null: its default).
Node** match_actuals(Procedure* p, List* actuals, const char* pname) {
    int32_t nf = length(p->params);
    auto** out = (Node**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Node*) * (size_t)(nf + 1)));
    if (!actuals) return out;
    bool named = is_named((Node*)actuals->datum.ptr);
    for (List* a = actuals; a; a = a->next)
        if (is_named((Node*)a->datum.ptr) != named) lm_raise(3, E_BIND_MIX, pname);
    int32_t i = 0;
    if (!named) {
        if (length(actuals) > nf) lm_raise(3, E_ARG_COUNT, pname);
        for (List* a = actuals; a; a = a->next) out[i++] = (Node*)a->datum.ptr;
        return out;
    }
    for (List* a = actuals; a; a = a->next) {
        auto* rp = (RParam*)a->datum.ptr;
        bool found = false;
        i = 0;
        for (List* f = p->params; f; f = f->next, i++) {
            auto* fp = (FParam*)f->datum.ptr;
            if (fp->name && name_eq(fp->name, rp->name)) {
                out[i] = (Node*)rp;
                found = true;
            }
        }
        if (!found) lm_raise(3, E_ARG_COUNT, pname);
    }
    return out;
}

// The request parameter a marker names: by name or by position.
LMParam* marker_param(Ident* m) {
    Thd* t = curr_thd();
    auto* params = (LMParam*)t->params;
    if (m->name) {
        for (int32_t i = 0; params && i < t->param_num; i++)
            if (params[i].name && name_eq(params[i].name, m->name)) return &params[i];
        lm_raise(3, E_PARAM_NAME, m->name);
    }
    int32_t no = m->number - 1;
    if (!params || no < 0 || no >= t->param_num) lm_raise(3, E_PARAM_NO, no + 1);
    return &params[no];
}

// An argument cell computed from an analysed expression.
void compute_arg(Query* q, Expr* e, LMVar* cell) {
    int32_t size = 0;
    Eval* ev = plan_expr_sized(curr_mem(), e, &size);
    if (!ev) return;
    char* work = (char*)mc_alloc0(curr_mem(), (uint32_t)size);
    compute_expr(ev, cell, work);
    (void)q;
}

// A member of a package named package.member or schema.package.member:
// the member the actual arguments choose among its overloads. Null when the
// name holds no package or the package no such member; a private member
// raises 925.
// Audit kind of a routine call and its operation code.
constexpr int32_t AUDIT_EXECUTE_PROC = 21;
constexpr int32_t AUDIT_OP_EXECUTE = 4;

Procedure* pack_member(const std::string& name, List* args, PLPackage** pack) {
    size_t dot = name.rfind('.');
    PLPackage* (*open)(int, int, const char*, LockT) = open_package;
    Procedure* (*choose)(PLPackage*, const char*, List*) = get_pack_member_proc;
    if (dot == std::string::npos || !open || !choose) return nullptr;
    Thd* t = curr_thd();
    PLPackage* pk = open(t->db_id, 0, name.substr(0, dot).c_str(), LOCK_S);
    if (!pk) return nullptr;
    Query* q = make_query(nullptr, CMD_SELECT);
    const char* member = name.c_str() + dot + 1;
    Procedure* p = choose(pk, member, parse_rparams(q, args));
    if (!p) return nullptr;
    if (p->body_only) lm_raise(3, E_PACK_PRIVATE, member);
    *pack = pk;
    return p;
}

// The description ("A") of the rows a PIPELINED function pipes to the
// client, as SELECT * FROM TABLE(f(...)) describes them: an object's
// attributes or a record's fields, else one COLUMN_VALUE. Sent before the
// first row so the client reads the rows as a result.
void send_pipe_descr(DBC* dbc, TType* ret) {
    TType* elem = nullptr;
    int32_t elem_mod = -1;
    if (ret && ret->type_id == TYPE_NESTED_TAB) {
        elem = ((TTable*)ret)->elem;
        elem_mod = ((TTable*)ret)->elem_typmod;
    } else if (ret && ret->type_id == TYPE_VARRAY) {
        elem = ((TVarray*)ret)->elem;
        elem_mod = ((TVarray*)ret)->elem_typmod;
    }
    if (!elem) return;
    if (elem->type_id == TYPE_OBJECT) {
        auto* o = (TObject*)elem;
        send_descr_head(dbc, o->attr_num);
        for (int32_t i = 0; i < o->attr_num; i++)
            send_col_descr(dbc, o->attrs[i].name, o->attrs[i].type ? o->attrs[i].type->type_id : 0, o->attrs[i].typmod);
        return;
    }
    if (elem->type_id == 1002 || elem->type_id == 1003 || elem->type_id == 1011) {
        auto* r = (TRecord*)elem;
        send_descr_head(dbc, r->field_num);
        for (int32_t i = 0; i < r->field_num; i++)
            send_col_descr(dbc, r->fields[i].name, r->fields[i].type ? r->fields[i].type->type_id : 0,
                           r->fields[i].typmod);
        return;
    }
    send_descr_head(dbc, 1);
    send_col_descr(dbc, "COLUMN_VALUE", elem->type_id, elem_mod);
}

}  // namespace

void dml_execute(ExecuteStmt* stmt) {
    Thd* t = curr_thd();
    DBC* dbc = t->dbc;
    Procedure* (*open)(int, int, const char*, LockT) = open_procedure;
    // The routine catalog opens routines: without it no call can run.
    if (!open) lm_raise(3, ERR_NO_SUPPORT);
    std::string name;
    Ident* call = nullptr;
    for (Ident* p = stmt->call; p; p = p->next) {
        if (p->kind == IDENT_CALL) {
            call = p;
            break;
        }
        if (!p->name) break;
        if (!name.empty()) name += '.';
        name += p->name;
    }
    if (name.empty()) lm_raise(3, E_NO_PROC_NAME);
    Procedure* p = open(t->db_id, 0, name.c_str(), LOCK_S);
    PLPackage* pack = nullptr;
    if (!p) {
        if (t->err_level > 1) lm_raise0();
        p = pack_member(name, call ? call->args : nullptr, &pack);
        if (!p) {
            if (t->err_level > 1) lm_raise0();
            lm_raise(3, ERR_PROC_NO_EXIST, name.c_str());
        }
    }
    const char* pname = p->head.name ? p->head.name : name.c_str();
    if (!p->valid) lm_raise(3, E_PROC_UNUSABLE, pname);
    // EXECUTE on the routine, or on the package of a member (system
    // packages are open to every user, as their calls from SQL are).
    bool allowed = sys_check_auth && (pack ? pack->head.is_sys ||
                                                 sys_check_auth(pack->head.db_id, t->user_id, pack->head.obj_id,
                                                                pack->head.schema_id, pack->head.owner_id, OBJ_PACKAGE, 4)
                                           : sys_check_auth(t->db_id, t->user_id, p->head.obj_id, p->head.schema_id,
                                                            p->head.owner_id, OBJ_PROCEDURE, 4));
    // The call's audit row, one per call (a package member under its
    // package), also for a call refused for want of the right; calls made
    // by procedural code are not audited here.
    if (enable_audit && t->pl_mode != 2 && sys_state == 1) {
        LMDBObj& o = pack ? pack->head : p->head;
        if (int64_t setting = find_audit_def(o.db_id, t->user_id, o.obj_id, AUDIT_EXECUTE_PROC))
            audit_reg(AUDIT_EXECUTE_PROC, o.db_id, o.schema_id, o.obj_id, o.name ? o.name : name.c_str(), o.obj_type,
                      AUDIT_OP_EXECUTE, setting);
    }
    if (!allowed) lm_raise(3, ERR_NO_AUTH);
    int32_t nf = length(p->params);
    Node** actual = match_actuals(p, call ? call->args : nullptr, pname);
    auto* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(nf + 1)));
    Query* q = make_query(nullptr, CMD_SELECT);
    struct Cells {
        LMVar* c;
        int32_t n;
        bool given = false;
        ~Cells() {
            if (!given)
                for (int32_t i = 0; i < n; i++)
                    if (!(c[i].flags & PL_ARG_REF)) ReleaseVar(&c[i]);
        }
    } guard{cells, nf};
    int32_t i = 0;
    for (List* l = p->params; l; l = l->next, i++) {
        auto* f = (FParam*)l->datum.ptr;
        Node* raw = value_of(actual[i]);
        bool out = (f->mode & FPARAM_OUT) != 0;
        bool in = f->mode == 0 || (f->mode & FPARAM_IN) != 0;
        if (out && raw && nodeTag(raw) == T_Ident && ((Ident*)raw)->kind == IDENT_PLACEHOLDER) {
            LMParam* rp = marker_param((Ident*)raw);
            int32_t ft = f->type ? (int32_t)f->type->type_id : rp->type;
            if (rp->type != ft) {
                if (in && !var_is_null(&rp->value)) {
                    LMVar conv{};
                    if (!can_convert((TypeID)rp->type, -1, (TypeID)ft, f->len) ||
                        !convert_data(&rp->value, (TypeID)rp->type, &conv, (TypeID)ft, f->len))
                        lm_raise(3, E_ARG_TYPE, pname);
                    ReleaseVar(&rp->value);
                    rp->value = conv;
                } else {
                    ReleaseVar(&rp->value);
                    memset(&rp->value, 0, sizeof rp->value);
                }
            }
            rp->kind |= PARAM_OUT;
            rp->type = ft;
            cells[i].flags = VAR_NOT_NULL | VAR_OUT_LINE | PL_ARG_REF;
            cells[i].value.ptr = &rp->value;
            continue;
        }
        if (!in) continue;  // an OUT formal given no marker: its value is dropped
        Expr* e = nullptr;
        if (raw) e = parse_expr(q, raw);
        else if (f->def) e = parse_expr(q, f->def);
        else lm_raise(3, E_ARG_UNSET, pname, f->name ? f->name : "");
        if (!e) lm_raise(3, E_ARG_UNSET, pname, f->name ? f->name : "");
        if (f->type && e->type && !can_convert(e->type, f->type)) lm_raise(3, E_ARG_TYPE, pname);
        if (f->type) {
            try {
                e = cast_expr(q, e, f->type, f->len);
            } catch (LMEx1&) {
                clear_thd_error();
                lm_raise(3, E_ARG_UNSET, pname, f->name ? f->name : "");
            }
        }
        compute_arg(q, e, &cells[i]);
    }
    if (!pl_arg_room(t, nf)) lm_raise(3, ERR_FUNC_STACK_OV);
    Executor* ex = pl_executor(t);
    XList* mark = proc_cursor_mark(dbc);
    LMVar result{};
    try {
        memcpy(&ex->stack[ex->sp], cells, sizeof(LMVar) * (size_t)nf);
        guard.given = true;
        if (p->pipelined && ex->level == 0 && dbc) send_pipe_descr(dbc, p->ret_type);
        call_user_func_args(p, &result, 0, nf);
        if (ex->level == 0 && dbc) {
            if (p->ret_type && !var_is_null(&result)) {
                int32_t rt = p->ret_type->type_id;
                if (rt >= 100 && rt != TYPE_REFCUR && !(rt >= 10000 && rt < 20000))
                    lm_raise(3, E_CALL_RET_TYPE, p->ret_type->name ? p->ret_type->name : "");
                send_func_result(dbc, rt, &result);
            }
            auto* params = (LMParam*)t->params;
            send_out_params(dbc, params, t->param_num);
            // The cursors handed out by name stay open for the client once
            // every reply is written; a reply that fails closes them with
            // the call's other cursors below.
            if (dbc->return_cursor_id) {
                if (p->ret_type && p->ret_type->type_id == TYPE_REFCUR) keep_cursor(&result);
                for (int32_t k = 0; params && k < t->param_num; k++)
                    if ((params[k].kind & PARAM_OUT) && params[k].type == TYPE_REFCUR) keep_cursor(&params[k].value);
            }
        }
    } catch (...) {
        ReleaseVar(&result);
        close_proc_cursors_after(dbc, mark);
        throw;
    }
    ReleaseVar(&result);
    close_proc_cursors_after(dbc, mark);
}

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
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->begin_command(false);
    if (stmt->sql) dml_immediate_exec(stmt);
    else if (stmt->call) dml_execute(stmt);
    tx_model->end_command();
}
