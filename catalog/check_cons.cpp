// CHECK conditions: planning a CHECK text against its table, the CHECK
// entry built from it, and the evaluation of a planned condition over a
// record (CHECK constraints and the CHECK OPTION of views).
#include <cstring>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/ident.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_VIEW_CHECK = 939 };  // 新记录数据违反视图条件


int8_t pick_column(Eval* e, void* list_addr, void* mem) {
    if (e->tag == EV_CUR_COL) {
        List** l = (List**)list_addr;
        *l = mc_lappendi((MemCtx*)mem, *l, ((FieldVal*)e)->column);
    }
    return -1;
}

}  // namespace

void eval_over_record(Eval* expr, Record* rec, LMVar* result) {
    Thd* t = curr_thd();
    // Column nodes read the stored-row register first; point them at rec.
    struct Registers {
        Thd* t;
        SRow* srow;
        Record* rec;
        ~Registers() {
            t->cur_srow = srow;
            t->cur_record = rec;
        }
    } saved{t, t->cur_srow, t->cur_record};
    t->cur_srow = nullptr;
    t->cur_record = rec;
    compute_expr(expr, result, nullptr);
}

Eval* plan_catalog_expr(MemCtx* mem, Expr* e) {
    Thd* t = curr_thd();
    // The planner counts an operator work area; a catalog expression has
    // none of its own, so the statement's count is left as it was.
    struct Saved {
        Thd* t;
        MemCtx* mem;
        int32_t work;
        ~Saved() {
            t->curr_mem = mem;
            t->work_area_size = work;
        }
    } saved{t, t->curr_mem, t->work_area_size};
    t->curr_mem = mem;
    return plan_expr(mem, e);
}

Query* table_anal_ctx(Table* t) {
    MemCtx* m = curr_mem();
    Relation* rel = (Relation*)mc_alloc0(m, sizeof(Relation));
    rel->tag = T_RTable;
    rel->db_id = t->head.db_id;
    rel->schema_id = t->head.schema_id;
    rel->obj_id = t->head.obj_id;
    rel->name = rel->alias = t->head.name;
    rel->col_num = t->field_num;
    rel->cols = (RelColumn**)mc_alloc0(m, (uint32_t)(sizeof(RelColumn*) * (size_t)(t->field_num + 1)));
    for (int32_t i = 0; i < t->field_num; i++) {
        Field* f = &t->fields[i];
        RelColumn* c = (RelColumn*)mc_alloc0(m, sizeof(RelColumn));
        c->tag = T_RelColumn;
        c->type = f->type ? f->type : (f->type_name ? get_type(f->type_name) : nullptr);
        c->len = f->scale;
        c->name = c->alias = f->name;
        c->hidden = f->deleted;
        rel->cols[i] = c;
    }
    rel->object = t;
    Query* q = (Query*)mc_alloc0(m, sizeof(Query));
    q->tag = T_Query;
    q->from = lappend(nullptr, rel);
    return q;
}

Eval* parse_check_val(MemCtx* mem, Table* t, const char* text) {
    if (!text) return nullptr;
    try {
        // The table's name is quoted, so no name can change the statement.
        XString sql;
        sql += "SELECT 0 FROM ";
        sql += std_name(curr_mem(), t->head.name);
        sql += " WHERE ";
        sql += text;
        sql += ";";
        List* stmts = parse_str(sql.tostr(), true, 0);
        Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
        if (!first || nodeTag(first) != T_SelectStmt || !((SelectStmt*)first)->where) return nullptr;
        Query* ctx = table_anal_ctx(t);
        Expr* cond = parse_expr(ctx, ((SelectStmt*)first)->where);
        if (ctx->req_params || ctx->param_count > 0) lm_raise(3, ERR_TAB_5265);  // 无效的列选项
        if (ctx->sublinks) lm_raise(3, ERR_SYS_19245);                          // 不允许使用子查询
        if (!cond || !cond->type || cond->type->type_id != TYPE_BOOL) return nullptr;
        return plan_catalog_expr(mem, cond);
    } catch (LMEx1& e) {
        // The error stays recorded on the thread; the entry is not valid.
        if (e.level > 3) throw;
        return nullptr;
    }
}

CheckCons* make_check_val(Table* t, const char* text) {
    MemCtx* mem = t->head.mem;
    CheckCons* k = (CheckCons*)mc_alloc0(mem, sizeof(CheckCons));
    k->head.kind = CONS_CHECK;
    k->head.enable = 1;
    k->expr = parse_check_val(mem, t, text);
    k->head.valid = k->expr != nullptr;
    List* cols = nullptr;
    traver_check_eval(k->expr, pick_column, &cols, mem);
    k->col_num = length(cols);
    k->cols = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(k->col_num + 1)));
    int32_t i = 0;
    for (List* c = cols; c; c = c->next, i++) {
        k->cols[i] = c->datum.ival;
        if (k->cols[i] >= 0 && k->cols[i] < t->field_num) t->fields[k->cols[i]].in_key = 1;
    }
    return k;
}

bool check_view_cond(Table*, Eval* cond, Record* rec) {
    LMVar result{};
    eval_over_record(cond, rec, &result);
    bool pass = !var_is_null(&result) && result.value.u8 == 1;
    ReleaseVar(&result);
    if (!pass) lm_raise(3, ERR_VIEW_CHECK);
    return true;
}
