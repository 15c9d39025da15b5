// Column defaults: the value a column takes when a row gives none, and the
// planning, checking and printing of default texts.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_seams.h"
#include "catalog/sequence.h"
#include "catalog/label_policy.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/node_print.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/numeric/numeric.h"

namespace {
enum { ASSIGNED = 0x02 };
}  // namespace

void get_default_val(Table* t, Record* rec, int32_t col) {
    if (!t || col < 0 || col >= t->field_num || col >= rec->col_num) return;
    Field* f = &t->fields[col];
    LMVar* v = &rec_cells(rec)[col];
    if (f->deleted) {
        v->flags2 |= ASSIGNED;
        return;
    }
    if (f->label_pid) {
        // Harmless when absent: a program without the catalogue has no labelled table.
        set_i8(v, dbc_security_label ? dbc_security_label() : 0);
    } else if (f->def_val) {
        // A planned default holds no operator (sub-queries are refused when
        // it is planned), so it reads nothing of an operator work area.
        compute_expr(f->def_val, v, nullptr);
    } else if (auto_set_timestamp && f->timestamp_t != 'n' && f->timestamp_t) {
        set_i8(v, sys_time_us);
    } else if (f->is_serial) {
        // A column whose sequence is not loaded keeps the cell as the caller left it
        // (a serial column is NOT NULL, so the insert then refuses it).
        if (!f->serial_seq) return;
        int64_t next = get_next_seq_val(f->serial_seq);
        TypeID id = f->type ? f->type->type_id : TYPE_I4;
        if (id == TYPE_I8) {
            set_i8(v, next);
        } else if (id == TYPE_NUM) {
            LMVar big{};
            set_i8(&big, next);
            i8_to_num(&big, -1, v);
        } else {
            set_i4(v, (int32_t)next);
        }
    } else if (f->type && f->type->type_id == TYPE_ROWVER) {
        TransCtl* tr = curr_trans();
        set_i8(v, tr ? (int64_t)tr->l_tid : 0);
    } else if (f->not_null) {
        return;  // left as the caller put it, for the NOT NULL check
    } else {
        ReleaseVar(v);
        memset(v, 0, sizeof *v);
        v->flags2 = ASSIGNED;
        return;
    }
    v->flags2 |= ASSIGNED;
}

// ---- default texts ----------------------------------------------------------------------

namespace {
enum { ERR_NO_SYS_TYPE = 406, ERR_BAD_DEFAULT = 407 };

}  // namespace

Eval* parse_default_val(MemCtx* mem, const char* text, TType* type, int32_t scale) {
    // Without the analyser and the planner no default can be planned.
    if (!text) return nullptr;
    XString sql;
    sql += "SELECT ";
    sql += text;
    sql += ";";
    List* stmts = parse_str(sql.tostr(), false, 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || nodeTag(first) != T_SelectStmt) lm_raise(3, ERR_PARSE);  // 语法错误
    List* targets = ((SelectStmt*)first)->targets;
    TargetElNode* target = targets ? (TargetElNode*)targets->datum.ptr : nullptr;
    if (!target || !target->value) lm_raise(3, ERR_PARSE);
    // A default reads no table: its first target is analysed in an empty
    // context, as the select list of a query without FROM would be.
    Query* ctx = (Query*)mc_alloc0(curr_mem(), sizeof(Query));
    ctx->tag = T_Query;
    Expr* e = parse_expr(ctx, (Node*)target->value);
    if (ctx->sublinks) lm_raise(3, ERR_SYS_19245);  // 不允许使用子查询
    if (!e) lm_raise(3, ERR_PARSE);
    if (type) e = cast_expr(e, type, scale);
    return plan_catalog_expr(mem, e);
}

Expr* check_default_expr(int32_t db, Typenam* typenam, Node* raw) {
    if (!raw) return nullptr;
    if (nodeTag(raw) == T_SubLinkNode) lm_raise(3, ERR_SYS_19245);  // 不允许使用子查询
    Query* ctx = (Query*)mc_alloc0(curr_mem(), sizeof(Query));
    ctx->tag = T_Query;
    Expr* e = parse_expr(ctx, raw);
    if (ctx->req_params || ctx->param_count > 0) lm_raise(3, ERR_TAB_5265);  // 无效的列选项
    char* text = strof(raw);
    int32_t len = -1;
    TType* type = typenam ? parse_typenam(db, typenam, &len) : nullptr;
    if (!type) lm_raise(3, ERR_NO_SYS_TYPE, typenam && typenam->name ? typenam->name : "");
    if (!e) return nullptr;
    if (e->type && e->type->type_id != type->type_id && !cast_expr(e, type, -1))
        lm_raise(3, ERR_BAD_DEFAULT, text ? text : "");  // 默认值表达式%s错误
    if (e->tag != T_ExprConst) return e;  // function calls and the like are not evaluated
    Eval* planned = parse_default_val(curr_mem(), text, type, len);
    LMVar v{};
    if (planned) compute_expr(planned, &v, nullptr);
    bool null = !planned || var_is_null(&v);
    ReleaseVar(&v);
    if (null) lm_raise(3, ERR_BAD_DEFAULT, text ? text : "");
    return e;
}

char* default_to_str(Node* raw, Expr* e) {
    if (e && e->tag == T_ExprConst && e->type && e->type->type_id == TYPE_BOOL) return strof((Node*)e);
    return strof(raw);
}
