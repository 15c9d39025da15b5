// INSERT planning: which column each value goes to, the cast of every value
// to its column's type, and the plan of a SELECT source.
//
// The planned statement holds one array of column-count Evals per VALUES
// row (one array reading the source row for INSERT ... SELECT); a null
// entry leaves the column to its default, which the executor supplies.
//
// Value-taking columns: without a column list values go in column order to
// the columns that are neither dropped nor a security-label column; a row is
// counted against those same columns, so count and assignment never
// disagree.
//
// The statement frame: the thread's work-area counter is saved and set to 0
// while the statement is planned, its final value is the node's work-area
// size, and the saved value comes back on every exit.
#include <cstring>

#include "catalog/table.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/exec_change.h"
#include "sql/expr_walk.h"
#include "sql/plan.h"
#include "sql/plan_int.h"
#include "sql/plan_update.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_DUP_FIELD = 443 };

bool value_taking(const Field& f) { return !f.deleted && !f.is_label; }

bool is_null_literal(Expr* e) {
    return e->tag == T_ExprConst && (!e->type || e->type->type_id == TYPE_NULL);
}

// The column number of a listed name; 220 when the table has none.
int32_t named_col(Table* t, const char* name) {
    int32_t no = get_field_no(t, name);
    if (no < 0 || no >= t->field_num) lm_raise(3, ERR_FIELD_NO_EXIST, name);
    return no;
}

// Columns of the column list in order, or the value-taking columns; n their
// count. A column listed twice raises 443.
int32_t* target_cols(MemCtx* mem, Table* t, List* names, int32_t& n) {
    int32_t cap = names ? length(names) : t->field_num;
    auto* cols = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (cap > 0 ? cap : 1)));
    n = 0;
    if (names) {
        for (List* c = names; c; c = c->next) {
            auto* name = (const char*)((Ident*)c->datum.ptr)->name;
            int32_t no = named_col(t, name);
            for (int32_t k = 0; k < n; k++)
                if (cols[k] == no) lm_raise(3, ERR_DUP_FIELD, name);
            cols[n++] = no;
        }
    } else {
        for (int32_t i = 0; i < t->field_num; i++)
            if (value_taking(t->fields[i])) cols[n++] = i;
    }
    return cols;
}


// The value rule: DEFAULT stays null, the literal NULL is the statement's
// NULL constant, anything else is cast to the column and planned.
Eval* plan_value(MemCtx* mem, Expr* e, Table* t, int32_t col, Eval* null_node) {
    if (!e) return nullptr;
    if (is_null_literal(e)) return null_node;
    Field& f = t->fields[col];
    try {
        return plan_expr(mem, cast_expr(e, f.type, f.scale));
    } catch (const LMEx& x) {
        chg::column_value_error(x, t, col);
    }
}

Eval** new_row(MemCtx* mem, int32_t n) { return (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1))); }

}  // namespace

void plan_insert_values(InsertNode* node, Query* q, Table* t) {
    MemCtx* mem = node->mem;
    LMVar null_value{};
    Eval* null_node = make_const_node(mem, &null_value, TYPE_NULL);
    int32_t n = 0;
    int32_t* cols = target_cols(mem, t, q->insert_cols, n);
    if (!q->insert_rows) {
        // DEFAULT VALUES: every column takes its default.
        node->value_rows = mc_lappend(mem, nullptr, new_row(mem, node->column_count));
        return;
    }
    for (List* r = q->insert_rows; r; r = r->next) {
        auto* values = (List*)r->datum.ptr;
        if (length(values) != n) lm_raise(3, ERR_VAL_NUM);
        Eval** row = new_row(mem, node->column_count);
        int32_t i = 0;
        for (List* c = values; c; c = c->next, i++) row[cols[i]] = plan_value(mem, (Expr*)c->datum.ptr, t, cols[i], null_node);
        node->value_rows = mc_lappend(mem, node->value_rows, row);
    }
}

namespace {

bool reads_table(Query* q, Table* t);

bool rel_reads(Relation* r, Table* t) {
    if (!r) return false;
    switch ((int32_t)r->tag) {
    case T_RTable: return r->object == t;
    case T_RSubQry: return reads_table(r->subq, t);
    case T_RWithRef: return rel_reads((Relation*)r->object, t);
    case T_RSubJoin:
    case T_RSetOp: return rel_reads(r->left, t) || rel_reads(r->right, t);
    default: return false;
    }
}

// True when a query reads table t anywhere: FROM items, sub-queries,
// set-operation branches and sub-links.
bool reads_table(Query* q, Table* t) {
    if (!q) return false;
    if (rel_reads(q->setop, t)) return true;
    for (List* c = q->from; c; c = c->next)
        if (rel_reads((Relation*)c->datum.ptr, t)) return true;
    for (List* c = q->sublinks; c; c = c->next)
        if (reads_table(((ExprSubLink*)c->datum.ptr)->subq, t)) return true;
    for (List* c = q->pulled_sublinks; c; c = c->next)
        if (reads_table(((ExprSubLink*)c->datum.ptr)->subq, t)) return true;
    return false;
}

void plan_source(InsertNode* node, Query* q, Table* t) {
    node->self_read = reads_table(q->source, t);
    MemCtx* mem = node->mem;
    Query* src = q->source;
    int32_t n = 0;
    int32_t* cols = target_cols(mem, t, q->insert_cols, n);
    if (length(src->targets) != n) lm_raise(3, ERR_VAL_NUM);
    node->root = path_and_plan(mem, src, false);
    Eval** row = new_row(mem, node->column_count);
    int32_t i = 0;
    for (List* c = src->targets; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        if (!e) lm_raise(3, ERR_PARSE);
        Field& f = t->fields[cols[i]];
        // The target reads the source's output column; the cast sits above.
        row[cols[i]] = plan_expr(mem, cast_expr(e, f.type, f.scale));
    }
    node->value_rows = mc_lappend(mem, nullptr, row);
}

}  // namespace

namespace {

// check_expr: the check option of a view written through, planned here
// over the inserted row (the columns of check_rel).
InsertNode* plan_insert_into(MemCtx* ctx, Query* q, Table* t, Eval* check, Expr* check_expr, Relation* check_rel) {
    Thd* th = curr_thd();
    // The node lives in its own plan context, freed with it (a prepared
    // statement's plan is freed so).
    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (InsertNode*)mcNewNode(mem, sizeof(InsertNode), T_InsertNode);
    node->mem = mem;
    node->stmt_flags = q->dml_options;
    set_dml_target(t, node->table, node->db_id, node->table_id);
    node->column_count = t->field_num;
    node->view_check = check;
    int32_t saved = th->work_area_size;
    th->work_area_size = 0;
    th->plan_node = node;
    try {
        // The WITH queries of a source are planned where they are read.
        if (q->source)
            plan_source(node, q, t);
        else
            plan_insert_values(node, q, t);
        if (q->returning) node->targets = plan_targets(node->mem, q->returning, &node->target_num);
        if (check_expr) node->view_check = plan_over_target_row(node->mem, check_rel, check_expr);
    } catch (...) {
        th->work_area_size = saved;
        throw;
    }
    node->work_size = th->work_area_size;
    th->work_area_size = saved;
    return node;
}

}  // namespace

InsertNode* plan_insert_table(MemCtx* ctx, Query* q, Table* t, Eval* check) {
    return plan_insert_into(ctx, q, t, check, nullptr, nullptr);
}

namespace {

// One INTO branch of a multi-table INSERT: its values (or the source's
// targets) were computed by the source as extra outputs; cast and planned
// they read the source's current row.
InsertNode* plan_insert_values_select(MemCtx* ctx, Query* branch, List* values) {
    Table* t = (Table*)branch->dml_target->object;
    auto* node = (InsertNode*)mcNewNode(ctx, sizeof(InsertNode), T_InsertNode);
    node->mem = ctx;
    node->stmt_flags = branch->dml_options;
    set_dml_target(t, node->table, node->db_id, node->table_id);
    node->column_count = t->field_num;
    int32_t n = 0;
    int32_t* cols = target_cols(ctx, t, branch->insert_cols, n);
    if (length(values) != n) lm_raise(3, ERR_VAL_NUM);
    LMVar null_value{};
    Eval* null_node = make_const_node(ctx, &null_value, TYPE_NULL);
    Eval** row = new_row(ctx, node->column_count);
    int32_t i = 0;
    for (List* c = values; c; c = c->next, i++) row[cols[i]] = plan_value(ctx, (Expr*)c->datum.ptr, t, cols[i], null_node);
    node->value_rows = mc_lappend(ctx, nullptr, row);
    node->work_size = curr_thd()->work_area_size;
    return node;
}

// The values of a branch: its VALUES row, or the source's own targets.
List* branch_values(Query* branch, List* src_targets) {
    return branch->insert_rows ? (List*)branch->insert_rows->datum.ptr : src_targets;
}

// Every value and condition the branches read becomes an extra output of
// the source, so that it is computed over the source's row wherever the
// source's operators leave it.
void add_output(Query* src, Expr* e) {
    if (e && !is_null_literal(e) && !member(e, src->targets)) src->targets = lappend(src->targets, e);
}

}  // namespace

InsertMultiTabNode* plan_insert_multi_tab(MemCtx* ctx, Query* q) {
    Query* src = q->source;
    auto* when = q->insert_branches ? (ExprInsertWhen*)q->insert_branches->datum.ptr : nullptr;
    // A DISTINCT or set-operation source arrives as a derived table
    // (analysis), so extra outputs never change what those compare.
    if (!when || !src || src->distinct || src->setop) lm_raise(3, ERR_NO_SUPPORT);
    Thd* th = curr_thd();
    auto* node = (InsertMultiTabNode*)mcNewNode(ctx, sizeof(InsertMultiTabNode), T_InsertMultiTabNode);
    node->mem = create_link_mem(ctx, false);
    node->stmt_flags = q->dml_options;
    node->insert_all = q->insert_all;
    node->when_count = length(when->whens);
    int32_t saved = th->work_area_size;
    th->work_area_size = 0;
    th->plan_node = node;
    try {
        List* own = nullptr;
        for (List* c = src->targets; c; c = c->next) own = lappend(own, c->datum.ptr);
        for (List* w = when->whens; w; w = w->next) {
            auto* b = (ExprInsertBranch*)w->datum.ptr;
            add_output(src, b->cond);
            for (List* t = b->targets; t; t = t->next)
                for (List* v = branch_values((Query*)t->datum.ptr, own); v; v = v->next) add_output(src, (Expr*)v->datum.ptr);
        }
        for (List* t = when->else_targets; t; t = t->next)
            for (List* v = branch_values((Query*)t->datum.ptr, own); v; v = v->next) add_output(src, (Expr*)v->datum.ptr);
        MemCtx* mem = node->mem;
        node->root = path_and_plan(mem, src, false);
        int32_t n = node->when_count;
        node->when_conds = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
        node->when_targets = (List**)mc_alloc0(mem, (uint32_t)(sizeof(List*) * (n > 0 ? n : 1)));
        int32_t i = 0;
        for (List* w = when->whens; w; w = w->next, i++) {
            auto* b = (ExprInsertBranch*)w->datum.ptr;
            node->when_conds[i] = b->cond ? plan_expr(mem, b->cond) : nullptr;
            for (List* t = b->targets; t; t = t->next) {
                auto* bq = (Query*)t->datum.ptr;
                node->when_targets[i] = mc_lappend(mem, node->when_targets[i], plan_insert_values_select(mem, bq, branch_values(bq, own)));
            }
        }
        for (List* t = when->else_targets; t; t = t->next) {
            auto* bq = (Query*)t->datum.ptr;
            node->else_targets = mc_lappend(mem, node->else_targets, plan_insert_values_select(mem, bq, branch_values(bq, own)));
        }
    } catch (...) {
        th->work_area_size = saved;
        throw;
    }
    node->work_size = th->work_area_size;
    th->work_area_size = saved;
    return node;
}

namespace {

Expr* view_row_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != (Relation*)a) return e;
    auto* f = (ExprField*)dup_expr(curr_mem(), e);
    f->row_kind = ROW_NEW;
    return f;
}

// RETURNING of an INSERT its view's INSTEAD OF triggers take reads the row
// built over the view's columns, which the executor makes current.
void view_row_returning(Query* q, Relation* view) {
    for (List* c = q->returning; c; c = c->next)
        c->datum.ptr = traver_modify_expr((Expr*)c->datum.ptr, view_row_walk, view, nullptr);
}

}  // namespace

InsertNode* plan_insert(MemCtx* ctx, Query* q) {
    Relation* r = q->dml_target;
    if (!r) lm_raise(3, ERR_NO_SUPPORT);
    if (r->tag == T_RTable && r->object) return plan_insert_table(ctx, q, (Table*)r->object, nullptr);
    if (r->tag == T_RSubQry && r->from_view && view_has_instead((View*)r->object, 1)) {
        // The rows are built over the view's columns and handed to its
        // INSTEAD OF triggers; nothing is stored here.
        auto* v = (View*)r->object;
        view_row_returning(q, r);
        InsertNode* node = plan_insert_into(ctx, q, view2table(v, curr_mem()), nullptr, nullptr, nullptr);
        node->table = nullptr;
        node->view = v;
        return node;
    }
    if (r->tag == T_RSubQry && r->from_view) {
        // Through the view into its one base table, the row checked
        // against the view's check option.
        Relation* base_rel = nullptr;
        Expr* check = nullptr;
        Table* t = map_insert_view(q, r, &base_rel, &check);
        return plan_insert_into(ctx, q, t, nullptr, check, base_rel);
    }
    lm_raise(3, ERR_NO_MODI_VIEW, r->name ? r->name : "");
    return nullptr;
}
