// UPDATE and DELETE planning (see plan_update.h).
//
// The row source of both statements is the statement's own query block
// planned like a SELECT whose select list is what the executor reads per
// row; the update records and the DELETE's old values are planned after it,
// so that the references they share with that list read its outputs.
// Target relations are marked for update: their scans lock each row they
// deliver, waiting for a holder and reading the row again after it.
#include "sql/plan_update.h"

#include <cstring>

#include "catalog/table.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/cursor.h"
#include "sql/exec/eval.h"
#include "sql/expr_walk.h"
#include "sql/exec_change.h"
#include "sql/node_print.h"
#include "sql/plan_int.h"
#include "sql/query.h"
#include "types/core/ttype.h"

namespace {

enum {
    ERR_SET_TARGET = 1117,   // the SET target is not a column
    ERR_NOT_UPDATABLE = 664, // no base column behind a column
    ERR_CHECK_DIFFERS = 942, // one table through two views with different checks
};

[[noreturn]] void refuse() {
    lm_raise(3, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

TypeID type_of(Expr* e) { return e && e->type ? (TypeID)e->type->type_id : 0; }
TypeID type_of_field(Field* f) { return f->type ? (TypeID)f->type->type_id : 0; }

// Appends e to the row source's output list once.
void add_output(Query* q, Expr* e) {
    if (!member(e, q->targets)) q->targets = lappend(q->targets, e);
}

// The base-table column behind a column of a join; null when there is none
// (a derived table or an expression). Derived tables need the sub-query
// pull-up to expose their rows' positions, which is not built.
ExprField* base_field(ExprField* f) {
    for (int depth = 0; f && depth < 64; depth++) {
        Relation* r = f->rel;
        if (!r) return nullptr;
        if (r->tag == T_RTable) return f;
        if (r->tag != T_RSubJoin || f->col < 0 || f->col >= r->col_num) return nullptr;
        Expr* e = r->cols[f->col]->expr;
        if (!e || e->tag != T_ExprField) return nullptr;
        f = (ExprField*)e;
    }
    return nullptr;
}

// System tables are changed only through the catalog; file and external
// tables (kinds 2 to 4) not at all.
void check_target_kind(Table* t, int32_t err) {
    if (t->org_kind >= 2 && t->org_kind <= 4) lm_raise(3, err, t->head.name);
    if (t->org_kind != ORG_HEAP && t->org_kind != ORG_INDEX) refuse();
}

// A cast to the column's type; an error of a statement's level becomes 1211
// naming the column.
Expr* cast_to_column(Expr* value, Table* t, int32_t col) {
    Field* f = &t->fields[col];
    try {
        return cast_expr(value, f->type, f->scale);
    } catch (LMEx& e) {
        chg::column_value_error(e, t, col);
    }
    __builtin_unreachable();
}

struct FieldWalk {
    Query* q;
    List** out;
    bool any_row;  // also the NEW and OLD rows of RETURNING
};

// Column references of the block q (not those of its sub-queries).
uint8_t collect_own_fields(Expr* e, void* a, void*) {
    auto* w = (FieldWalk*)a;
    if (e->tag == T_ExprField) {
        auto* f = (ExprField*)e;
        if ((f->qry == w->q || f->qry == w->q->scope) && (w->any_row || f->row_kind == ROW_PLAIN) &&
            !member(f, *w->out))
            *w->out = lappend(*w->out, f);
        return 0;
    }
    return 1;
}

List* own_fields(Query* q, Expr* e, bool any_row = false) {
    List* out = nullptr;
    FieldWalk w{q, &out, any_row};
    traver_expr(e, collect_own_fields, &w, nullptr);
    return out;
}

// A read reference of column col of rel, added to the output list. Through
// a view kept whole (via), the hidden column of via that gives it.
Expr* read_ref(Query* q, Relation* rel, int32_t col, Relation* via = nullptr) {
    Expr* f = via ? get_field_ref(q, via, kept_expose(via, rel, col)) : get_field_ref(q, rel, col);
    add_output(q, f);
    return f;
}

// Reads every column the table's indexes, constraints and partition keys
// (or, with the supplemental log or a trigger on the table, every column:
// a trigger body sees the whole OLD row) need, and the columns the
// RETURNING list refers to.
void read_needed(Query* q, Relation* rel, Table* t, Expr** read, Relation* via = nullptr) {
    for (int32_t i = 0; i < t->field_num; i++) {
        Field* f = &t->fields[i];
        if (f->deleted) continue;
        if (f->in_key || log_supplement || t->triggers) read[i] = read_ref(q, rel, i, via);
    }
    for (List* c = q->returning; c; c = c->next)
        for (List* l = own_fields(q, (Expr*)c->datum.ptr, true); l; l = l->next) {
            auto* f = (ExprField*)l->datum.ptr;
            bool own_col = f->rel == rel && f->col >= 0 && f->col < t->field_num;
            if (f->row_kind == ROW_PLAIN) {
                add_output(q, f);
                if (own_col) read[f->col] = f;
            } else if (own_col) {
                // NEW and OLD columns of an UPDATE: the old value is read,
                // so the new row has it where the update keeps it.
                read[f->col] = read_ref(q, rel, f->col);
            }
        }
}

// Whether the change of rel's table t locks each row at the change. Through
// a view kept whole (via) the scan inside it does not lock: what it
// delivers may be thrown away above it (a sort and a cut, a hierarchy's
// conditions, a join). The executor locks each row it changes by ROWID and
// reads it there, checked again against the conditions on the row's own
// columns (*recheck); the scan hands up copies, so that no block it reads
// stays held while a row is locked. A temporary table (no other session's
// rows) and an index-organised one are locked by their scan.
bool lock_at_change(Query* q, Relation* rel, Table* t, Relation* via, Expr** recheck) {
    bool relock = via && t->org_kind == ORG_HEAP && t->temp_type == TEMP_NONE;
    // A view whose conditions on the row cannot be checked on it alone
    // keeps the locking scan.
    if (relock && !kept_row_conds(q, via, rel, recheck)) relock = false;
    rel->apart = relock;
    if (!relock) rel->for_update = 1;
    return relock;
}

// The re-check of a row locked and read at the change (see lock_at_change),
// over that row: the conditions on its own columns, and the label condition
// of the table's scan too, as a row's label may have been raised since the
// source read it.
Eval* plan_recheck(MemCtx* ctx, Relation* rel, Table* t, Expr* recheck) {
    return and_all(ctx, plan_over_target_row(ctx, rel, recheck), label_filter(ctx, t));
}

UpdateInfo* new_info(Query* q, Relation* rel, Table* t, Relation* via) {
    auto* info = (UpdateInfo*)mc_alloc0(curr_mem(), sizeof(UpdateInfo));
    info->rel = rel;
    info->via = via;
    info->table = t;
    info->col_num = t->field_num;
    int n = t->field_num > 0 ? t->field_num : 1;
    info->read = (Expr**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr*) * n));
    info->values = (Expr**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr*) * n));
    info->rowid = read_ref(q, rel, PSEUDO_ROWID, via);
    info->relock = lock_at_change(q, rel, t, via, &info->recheck);
    read_needed(q, rel, t, info->read, via);
    // Columns the row keeps up to date itself on every change.
    for (int32_t i = 0; i < t->field_num; i++) {
        Field* f = &t->fields[i];
        if (f->deleted) continue;
        if (f->timestamp_t == 'u' || type_of_field(f) == TYPE_ROWVER) info->values[i] = UPD_DEFAULT_EXPR;
    }
    return info;
}

// A SET item on a view whose INSTEAD OF triggers take the change: the old
// row is every view column as the row source reads it, the new value is
// cast to the view column.
void add_view_item(Query* q, List** infos, Relation* rel, UpdateItem* it) {
    auto* f = (ExprField*)it->col;
    auto* v = (View*)rel->object;
    if (f->elem_chain || it->pos > 0 || f->col < 0 || f->col >= v->col_num) refuse();
    UpdateInfo* info = nullptr;
    for (List* l = *infos; l && !info; l = l->next)
        if (((UpdateInfo*)l->datum.ptr)->rel == rel) info = (UpdateInfo*)l->datum.ptr;
    if (!info) {
        Table* shape = view2table(v, curr_mem());
        info = (UpdateInfo*)mc_alloc0(curr_mem(), sizeof(UpdateInfo));
        info->rel = rel;
        info->table = shape;
        info->view = v;
        info->col_num = v->col_num;
        int n = v->col_num > 0 ? v->col_num : 1;
        info->read = (Expr**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr*) * n));
        info->values = (Expr**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr*) * n));
        for (int32_t i = 0; i < v->col_num; i++) info->read[i] = read_ref(q, rel, i);
        *infos = lappend(*infos, info);
    }
    if (!it->value) refuse();  // a view column has no default of its own
    Expr* value = cast_to_column(it->value, info->table, f->col);
    info->values[f->col] = value;
    for (List* l = own_fields(q, value); l; l = l->next) add_output(q, (Expr*)l->datum.ptr);
}

}  // namespace

List* split_update_items(Query* q) {
    List* infos = nullptr;
    for (List* c = q->set_items; c; c = c->next) {
        auto* it = (UpdateItem*)c->datum.ptr;
        if (!it->col || it->col->tag != T_ExprField) lm_raise(3, ERR_SET_TARGET);
        auto* f = (ExprField*)it->col;
        Relation* r = f->rel;
        if (r && r->tag == T_RSubQry && r->from_view && view_has_instead((View*)r->object, 2)) {
            add_view_item(q, &infos, r, it);
            continue;
        }
        // Views were merged into the statement before, or kept whole (their
        // base rows read by ROWID through hidden columns); a derived table
        // as a target needs its rows' positions, which the pull-up would
        // give.
        Relation* via = kept_view(r) ? r : nullptr;
        if (r && r->tag == T_RSubQry && !via)
            lm_raise(3, ERR_NO_SUPPORT, r->name ? r->name : r->alias ? r->alias : "SubQry");
        Relation* rel = nullptr;
        int32_t col = -1;
        if (via) {
            if (!kept_base_col(via, f->col, &rel, &col)) lm_raise(3, ERR_NOT_UPDATABLE, f->col_name ? f->col_name : "");
        } else {
            ExprField* b = base_field(f);
            if (!b) lm_raise(3, ERR_NOT_UPDATABLE, f->col_name ? f->col_name : "");
            rel = b->rel;
            col = b->col;
        }
        auto* t = (Table*)rel->object;
        check_target_kind(t, ERR_MODI_SYS_TAB);
        if (col < 0 || col >= t->field_num) lm_raise(3, ERR_SET_TARGET);
        Expr* value;
        if (f->elem_chain) {
            // SET a[i] = v, SET a[lo:hi] = v: the new array is computed from
            // the column's current value, v cast to the element (or array)
            // type of the reference.
            if (!it->value) lm_raise(3, ERR_SET_TARGET);
            auto* chain = (ExprSubscript*)newNode(sizeof(ExprSubscript), T_ExprSubscript);
            memcpy((void*)chain, (void*)f->elem_chain, sizeof(ExprSubscript));
            chain->assign_value = cast_expr(q, it->value, f->elem_chain->type, -1);
            chain->type = t->fields[col].type;
            value = chain;
        } else {
            value = it->value ? cast_to_column(it->value, t, col) : UPD_DEFAULT_EXPR;
        }
        UpdateInfo* info = nullptr;
        for (List* l = infos; l && !info; l = l->next)
            if (((UpdateInfo*)l->datum.ptr)->rel == rel) info = (UpdateInfo*)l->datum.ptr;
        if (!info) {
            info = new_info(q, rel, t, via);
            infos = lappend(infos, info);
        }
        // A LOB column's old value goes with the change (its pieces are
        // replaced, not overwritten).
        if (t->fields[col].is_lob) info->read[col] = read_ref(q, rel, col, info->via);
        info->values[col] = value;
        if (value != UPD_DEFAULT_EXPR && it->pos == 0)
            for (List* l = own_fields(q, value); l; l = l->next) add_output(q, (Expr*)l->datum.ptr);
    }
    return infos;
}

namespace {

// The select entry behind a column of a view kept whole, over the columns
// of its base relation b alone: copied, the columns of joins and of the
// sub-queries on the way replaced by what gives them. `bad` is set when the
// entry reads anything else, or a value other rows decide.
struct FlatWalk {
    Relation* b;
    bool bad;
};

Expr* flat_walk(Expr* e, void* a, void*) {
    auto* w = (FlatWalk*)a;
    if (e->tag == T_ExprSubLink || e->tag == T_ExprRownum || e->tag == T_ExprHierCol || e->tag == T_ExprPrior ||
        e->tag == T_ExprWindow || e->tag == T_AggrRef) {
        w->bad = true;
        return e;
    }
    if (e->tag != T_ExprField) return e;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r == w->b && f->row_kind == ROW_PLAIN) return e;
    Expr* under = nullptr;
    if (r && f->row_kind == ROW_PLAIN && f->col >= 0) {
        if (r->tag == T_RSubJoin && f->col < r->col_num) under = r->cols[f->col]->expr;
        else if (r->tag == T_RSubQry && r->subq && !r->subq->setop && !r->subq->aggrs && !r->subq->group_keys &&
                 !r->subq->grouping_items && !r->subq->distinct)
            under = (Expr*)nth(f->col, r->subq->targets);
    }
    if (!under) {
        w->bad = true;
        return e;
    }
    return traver_modify_expr(Copy_Expr(under), flat_walk, w, nullptr);
}

// A change through a view kept whole locks its row at the change and reads
// it there as stored: e with every column of the view that is an
// expression over the base relation's row alone replaced by that
// expression, any other column (ROWNUM, LEVEL, a window function's value)
// left to be read as the source found it.
struct LockedWalk {
    Relation* via;
    Relation* rel;
};

Expr* locked_walk(Expr* e, void* a, void*) {
    auto* w = (LockedWalk*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != w->via || ((ExprField*)e)->row_kind != ROW_PLAIN) return e;
    auto* f = (ExprField*)e;
    auto* under = f->col >= 0 ? (Expr*)nth(f->col, w->via->subq->targets) : nullptr;
    if (!under) return e;
    FlatWalk fw{w->rel, false};
    Expr* out = traver_modify_expr(Copy_Expr(under), flat_walk, &fw, nullptr);
    return fw.bad ? e : out;
}

Expr* over_locked_row(Relation* via, Relation* rel, Expr* e) {
    if (!e || e == UPD_DEFAULT_EXPR) return e;
    // Rewritten in place: the SET values and old-row references of such a
    // change are planned only over the locked row.
    LockedWalk w{via, rel};
    return traver_modify_expr(e, locked_walk, &w, nullptr);
}

// The old-row references and the SET values of a change that locks its
// row, read over that row; before the row source is planned, so that the
// copies carry no binding to the source's outputs.
void settle_locked(List* infos) {
    for (List* c = infos; c; c = c->next) {
        auto* info = (UpdateInfo*)c->datum.ptr;
        if (!info->relock) continue;
        for (int32_t i = 0; i < info->col_num; i++) {
            info->read[i] = over_locked_row(info->via, info->rel, info->read[i]);
            info->values[i] = over_locked_row(info->via, info->rel, info->values[i]);
        }
    }
}

// Planned over the row the change locked and read (made the current row).
Eval* plan_locked(MemCtx* ctx, UpdateInfo* info, Expr* e) { return plan_over_target_row(ctx, info->rel, e); }

}  // namespace

UpdateGroup* plan_update_group(MemCtx* ctx, UpdateInfo* info) {
    auto* g = (UpdateGroup*)mc_alloc0(ctx, sizeof(UpdateGroup));
    // A view's stand-in is made again in the plan's context: the one the
    // items were cast with lives in the statement's, which a prepared
    // plan outlives.
    Table* t = info->view ? view2table((View*)info->view, ctx) : info->table;
    set_dml_target(t, g->table, g->db_id, g->table_id);
    int n = info->col_num;
    g->col_num = n;
    int cap = n > 0 ? n : 1;
    g->old_values = (Eval**)mc_alloc0(ctx, (uint32_t)(sizeof(Eval*) * cap));
    g->set_values = (Eval**)mc_alloc0(ctx, (uint32_t)(sizeof(Eval*) * cap));
    g->set_kind = (uint8_t*)mc_alloc0(ctx, (uint32_t)cap);
    g->relock = info->relock;
    if (info->relock) g->recheck = plan_recheck(ctx, info->rel, t, info->recheck);
    for (int i = 0; i < n; i++) {
        if (info->read[i])
            g->old_values[i] = info->relock ? plan_locked(ctx, info, info->read[i]) : plan_expr(ctx, info->read[i]);
        Expr* v = info->values[i];
        if (!v) continue;
        if (v == UPD_DEFAULT_EXPR) {
            // Evaluated per row by the executor from the column's rules:
            // an automatic update timestamp takes the current time; any
            // other column its default (the next serial value, the
            // transaction's stamp for ROWVERSION, the default value, else
            // NULL, which a NOT NULL column then refuses).
            g->set_kind[i] = t->fields[i].timestamp_t == 'u' ? UPD_NOW : UPD_DEFAULT;
            continue;
        }
        g->set_values[i] = info->relock ? plan_locked(ctx, info, v) : plan_expr(ctx, v);
        Expr* sc = v;
        while (sc->tag == T_ExprCast) sc = ((ExprUnary*)sc)->arg;
        if (sc->tag == T_ExprSubCol) g->set_kind[i] = UPD_SUBCOL;
    }
    g->view = info->view;
    g->once = info->via && kept_repeats(info->via);
    g->rowid = info->rowid ? plan_expr(ctx, info->rowid) : nullptr;
    // The check option reads the new row the executor builds.
    g->view_check = info->check ? plan_over_target_row(ctx, info->rel, info->check) : nullptr;
    return g;
}

StmtFrame::StmtFrame(DMLNode* n) : t(curr_thd()), saved(t->work_area_size), saved_plan(t->plan_node), node(n) {
    t->work_area_size = 0;
    t->plan_node = n;
}

void StmtFrame::done() {
    node->work_size = t->work_area_size;
    t->plan_node = saved_plan;
}

StmtFrame::~StmtFrame() { t->work_area_size = saved; }

namespace {

// The column references an expression reaches, a join's columns followed
// to what produces them; each with the binding it had.
struct RowBinding {
    Relation* target;
    List* saved;  // pairs: Expr*, then its planned slot
};

void unbind_target(Expr* e, RowBinding* rb);

uint8_t unbind_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return 1;
    auto* rb = (RowBinding*)a;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    bool joined = r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr;
    if ((r == rb->target || joined) && e->planned) {
        rb->saved = lappend(lappend(rb->saved, e), e->planned);
        e->planned = nullptr;
    }
    if (joined) unbind_target(r->cols[f->col]->expr, rb);
    return 0;
}

void unbind_target(Expr* e, RowBinding* rb) { traver_expr(e, unbind_walk, rb, nullptr); }

}  // namespace

Eval* plan_over_target_row(MemCtx* ctx, Relation* target, Expr* e) {
    if (!e) return nullptr;
    RowBinding rb{target, nullptr};
    unbind_target(e, &rb);
    auto restore = [&]() {
        for (List* c = rb.saved; c; c = c->next->next) ((Expr*)c->datum.ptr)->planned = c->next->datum.ptr;
    };
    Eval* out;
    try {
        PlanCtx pc{ctx, target, nullptr, nullptr};
        out = plan_expr(pc, e);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return out;
}

namespace {

// RETURNING of an UPDATE reads the new row: the target's columns are read
// from the row the executor makes current, the others from the row source.
Target* plan_update_returning(MemCtx* ctx, Query* q, Relation* target, int32_t* count) {
    Target* t = get_target_out_infos(ctx, q->returning, count);
    int i = 0;
    for (List* c = q->returning; c; c = c->next, i++) t[i].eval = plan_over_target_row(ctx, target, (Expr*)c->datum.ptr);
    return t;
}

}  // namespace

namespace {

void cursor_tables(Relation* r, List** out) {
    if (r && r->tag == T_RSubJoin) {
        cursor_tables(r->left, out);
        cursor_tables(r->right, out);
        return;
    }
    // A view kept whole or a derived table shows rows the stored rows at
    // the cursor cannot give.
    if (!r || r->tag != T_RTable || !r->object || r->func_expr) refuse();
    *out = lappend(*out, r);
}

// WHERE CURRENT OF (through merged views too): every base table of the
// statement is one the cursor keeps a position in (251 for DELETE, 666 for
// UPDATE), whose stored row there the executor reads.
List* cursor_rels(Query* q, bool for_delete) {
    List* rels = nullptr;
    for (List* c = q->from; c; c = c->next) cursor_tables((Relation*)c->datum.ptr, &rels);
    if (!rels) refuse();
    for (List* c = rels; c; c = c->next) check_cursor_table(q->current_of, (Relation*)c->datum.ptr, for_delete);
    // A table the cursor reads twice (a self-join), or the statement does,
    // has no one row at the cursor: which position stands for which of its
    // references is not known.
    Cursor* cur = q->current_of;
    for (List* c = rels; c; c = c->next) {
        auto* t = (Table*)((Relation*)c->datum.ptr)->object;
        for (List* d = c->next; d; d = d->next)
            if (((Relation*)d->datum.ptr)->object == t) refuse();
        int32_t n = 0;
        for (int32_t k = 0; k < cur->pos_num; k++) {
            Table* pt = cur->pos[k].table;
            n += pt == t || (pt && pt->head.db_id == t->head.db_id && pt->head.obj_id == t->head.obj_id);
        }
        if (n > 1) refuse();
    }
    return rels;
}

// WHERE CURRENT OF through a view kept whole: the statement reads the view
// alone, and the cursor keeps one position in the table the change reaches
// (251 for DELETE, 666 for UPDATE). Which rows the view shows depends on
// the others: its rows are read as for any change through it, and only the
// one at the cursor's position changes (the executor compares positions).
// The cursor comes back, taken off the query, which is planned as a change
// with a row source.
Cursor* kept_at_cursor(Query* q, Relation* via, Relation* rel, bool for_delete) {
    Cursor* cur = q->current_of;
    if (!q->from || q->from->next || q->from->datum.ptr != via) refuse();
    check_cursor_table(cur, rel, for_delete);
    auto* t = (Table*)rel->object;
    int32_t n = 0;
    for (int32_t k = 0; k < cur->pos_num; k++) {
        Table* pt = cur->pos[k].table;
        n += pt == t || (pt && pt->head.db_id == t->head.db_id && pt->head.obj_id == t->head.obj_id);
    }
    // A table the cursor reads twice: which position is the row's is not known.
    if (n != 1) refuse();
    q->current_of = nullptr;
    return cur;
}

struct BindWalk {
    MemCtx* mem;
    List* rels;
    CursorRows* cr;
};

uint8_t bind_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return 1;
    auto* w = (BindWalk*)a;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr) {
        traver_expr(r->cols[f->col]->expr, bind_walk, w, nullptr);
        return 0;
    }
    if (f->row_kind != ROW_PLAIN || f->col < 0 || f->planned) return 0;
    int32_t k = 0;
    for (List* c = w->rels; c; c = c->next, k++)
        if (c->datum.ptr == r && f->col < w->cr->tables[k]->field_num)
            f->planned = make_field_val_col(w->mem, w->cr->offsets[k] + f->col, type_of(f));
    return 0;
}

struct PseudoWalk {
    MemCtx* mem;
    Cursor* cur;
    List* rels;
};

// ROWID and ROWPOS of a table at the cursor read the cursor's position in
// it when the statement runs (901); the other pseudo columns have no value
// there, as in any statement.
uint8_t pseudo_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return 1;
    auto* w = (PseudoWalk*)a;
    auto* f = (ExprField*)e;
    if (f->row_kind != ROW_PLAIN || f->planned || (f->col != PSEUDO_ROWID && f->col != PSEUDO_ROWPOS)) return 0;
    if (!f->rel || f->rel->tag != T_RTable || !member(f->rel, w->rels)) return 0;
    f->planned = make_cursor_data(w->mem, w->cur, (Table*)f->rel->object, f->col,
                                  f->col == PSEUDO_ROWID ? TYPE_ROWID : TYPE_I8);
    return 0;
}

void bind_cursor_pseudo(MemCtx* mem, Query* q, List* rels) {
    PseudoWalk w{mem, q->current_of, rels};
    for (List* c = q->fields; c; c = c->next) pseudo_walk((Expr*)c->datum.ptr, &w, nullptr);
    traver_expr(q->where, pseudo_walk, &w, nullptr);
    for (List* c = q->returning; c; c = c->next) traver_expr((Expr*)c->datum.ptr, pseudo_walk, &w, nullptr);
    for (List* c = q->set_items; c; c = c->next) {
        auto* it = (UpdateItem*)c->datum.ptr;
        if (it->value) traver_expr(it->value, pseudo_walk, &w, nullptr);
    }
}

// With several tables (a join view, or tables named beside the target) the
// executor reads each table's stored row at the cursor, side by side in one
// row (CursorRows): every column reference of the statement is bound to its
// table's place there. Null for one table, whose row alone is read.
CursorRows* plan_cursor_rows(MemCtx* mem, Query* q, List* rels, Relation* target) {
    if (!rels->next) return nullptr;
    auto* cr = (CursorRows*)mc_alloc0(mem, sizeof(CursorRows));
    cr->num = length(rels);
    cr->target = -1;
    cr->tables = (Table**)mc_alloc0(mem, (uint32_t)(sizeof(Table*) * (size_t)cr->num));
    cr->offsets = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)cr->num));
    int32_t k = 0;
    for (List* c = rels; c; c = c->next, k++) {
        auto* t = (Table*)((Relation*)c->datum.ptr)->object;
        // A temporary table is reopened by its ids at each execution.
        if (t->temp_type != TEMP_NONE || cr->width > INT16_MAX - t->field_num) refuse();
        cr->tables[k] = t;
        if (c->datum.ptr == target) cr->target = k;
        cr->offsets[k] = cr->width;
        cr->width += t->field_num;
    }
    BindWalk w{mem, rels, cr};
    for (List* c = q->fields; c; c = c->next) bind_walk((Expr*)c->datum.ptr, &w, nullptr);
    // Every reference the statement plans, also one its block does not
    // list (a join's column followed to its table, a view's condition).
    traver_expr(q->where, bind_walk, &w, nullptr);
    for (List* c = q->returning; c; c = c->next) traver_expr((Expr*)c->datum.ptr, bind_walk, &w, nullptr);
    for (List* c = q->set_items; c; c = c->next) {
        auto* it = (UpdateItem*)c->datum.ptr;
        if (it->value) traver_expr(it->value, bind_walk, &w, nullptr);
    }
    return cr;
}

struct OtherWalk {
    Relation* target;
    bool other;
};

uint8_t other_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return 1;
    auto* w = (OtherWalk*)a;
    Relation* r = ((ExprField*)e)->rel;
    if (r && r->tag == T_RSubJoin) return 1;
    if (r != w->target) w->other = true;
    return 0;
}

// At a cursor's row through a view: the view's conditions (its WHERE and
// policy filter, merged into the statement's), computed over the row the
// executor makes current; a row the view does not show is not changed.
Eval* plan_cursor_filter(MemCtx* mem, Query* q) { return q->where ? plan_expr(mem, q->where) : nullptr; }

// UPDATE ... WHERE CURRENT OF: no row source. The executor makes the
// cursor's row, read as stored, the current row: the old values and the SET
// values read their table's columns there, RETURNING reads the new row.
UpdateNode* plan_update_at_cursor(MemCtx* ctx, Query* q, List* infos, bool via_view) {
    if (q->multi_col_source || length(infos) != 1) refuse();
    List* rels = cursor_rels(q, false);
    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (UpdateNode*)mcNewNode(mem, sizeof(UpdateNode), T_UpdateNode);
    node->mem = mem;
    node->stmt_flags = q->dml_options;
    node->cursor = q->current_of;
    StmtFrame frame(node);
    auto* info = (UpdateInfo*)infos->datum.ptr;
    info->rowid = nullptr;  // the cursor holds the position
    // OLD columns of RETURNING would need the old row beside the new one;
    // with several tables the new row is the changed table's alone.
    for (List* c = q->returning; c; c = c->next) {
        for (List* l = own_fields(q, (Expr*)c->datum.ptr, true); l; l = l->next)
            if (((ExprField*)l->datum.ptr)->row_kind == ROW_OLD) refuse();
        OtherWalk ow{info->rel, false};
        traver_expr((Expr*)c->datum.ptr, other_walk, &ow, nullptr);
        if (ow.other && rels->next) refuse();
    }
    bind_cursor_pseudo(mem, q, rels);
    node->cursor_rows = plan_cursor_rows(mem, q, rels, info->rel);
    node->groups = mc_lappend(mem, nullptr, plan_update_group(mem, info));
    if (via_view) node->cursor_filter = plan_cursor_filter(mem, q);
    if (q->returning) node->targets = plan_update_returning(mem, q, info->rel, &node->target_num);
    frame.done();
    return node;
}

}  // namespace

namespace {

// A view relation whose rows change through its base tables (not through
// INSTEAD OF triggers).
bool merged_view(Relation* r) {
    return r->tag == T_RSubQry && r->from_view && !view_has_instead((View*)r->object, 2);
}

bool through_view(List* rels) {
    for (List* c = rels; c; c = c->next)
        if (merged_view((Relation*)c->datum.ptr)) return true;
    return false;
}

// An UPDATE written against views changes their base tables: the views are
// merged into the statement, and each target table's rows are checked
// against the check option of the views they were reached through, whose
// columns the row source must then read.
List* merge_update_views(Query* q) {
    bool instead = false;
    for (List* c = q->update_targets; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        instead = instead || (r->tag == T_RSubQry && r->from_view && !merged_view(r));
    }
    if (instead && (q->multi_col_source || q->current_of)) refuse();
    if (!through_view(q->update_targets)) return nullptr;
    if (instead || q->multi_col_source) refuse();
    check_view_set_items(q);
    List* checks = merge_dml_views(q);
    q->update_targets = nullptr;
    for (List* c = q->from; c; c = c->next) q->update_targets = lappend(q->update_targets, c->datum.ptr);
    bool kept = false;
    for (List* c = q->from; c; c = c->next) kept = kept || kept_view((Relation*)c->datum.ptr);
    if (q->current_of && !kept) cursor_rels(q, false);
    return checks;
}

struct SettleWalk {
    Query* q;
    Relation* target;
};

Expr* settle_walk(Expr* e, void* a, void*) {
    auto* w = (SettleWalk*)a;
    if (e->tag != T_ExprField) return e;
    auto* f = (ExprField*)e;
    if (f->row_kind == ROW_PLAIN || f->rel == w->target || !f->rel) return e;
    Expr* plain = get_field_ref(w->q, f->rel, f->col);
    add_output(w->q, plain);
    return plain;
}

struct KeptWalk {
    Query* q;
    UpdateInfo* info;
};

// OLD columns: the base row's column as the source read it, through the
// kept view's hidden column.
Expr* kept_old_walk(Expr* e, void* a, void*) {
    auto* w = (KeptWalk*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != w->info->rel) return e;
    return read_ref(w->q, w->info->rel, ((ExprField*)e)->col, w->info->via);
}

uint8_t kept_read_walk(Expr* e, void* a, void*) {
    auto* w = (KeptWalk*)a;
    if (e->tag != T_ExprField) return 1;
    auto* f = (ExprField*)e;
    UpdateInfo* info = w->info;
    if (f->rel == info->rel && f->col >= 0 && f->col < info->col_num && !info->read[f->col])
        info->read[f->col] = read_ref(w->q, info->rel, f->col, info->via);
    return 0;
}

// RETURNING through a view kept whole: a view column that is an expression
// over the changed table's row reads the new row (NEW, or a plain name) or
// the old one (OLD); any other column (ROWNUM, a hierarchy's LEVEL, another
// table's column) is read as the source found it.
Expr* kept_returning_walk(Expr* e, void* a, void*) {
    auto* w = (KeptWalk*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != w->info->via) return e;
    auto* f = (ExprField*)e;
    Relation* via = w->info->via;
    Expr* under = f->col >= 0 ? (Expr*)nth(f->col, via->subq->targets) : nullptr;
    FlatWalk fw{w->info->rel, under == nullptr};
    Expr* out = under ? traver_modify_expr(Copy_Expr(under), flat_walk, &fw, nullptr) : nullptr;
    if (fw.bad) {
        Expr* plain = get_field_ref(w->q, via, f->col);
        add_output(w->q, plain);
        out = plain;
    } else if (f->row_kind == ROW_OLD) {
        out = traver_modify_expr(out, kept_old_walk, w, nullptr);
    } else {
        traver_expr(out, kept_read_walk, w, nullptr);
    }
    if (e->name && (!out->name || strcmp(out->name, e->name))) {
        out = dup_expr(curr_mem(), out);
        out->name = e->name;
    }
    return out;
}

// RETURNING reads the new row of the one table the statement changes: a
// NEW or OLD column of another relation (a table named beside the target,
// a join view's unchanged table) is read as the row source found it, which
// is both its old and its new value. With two tables changed, which new
// row an entry reads would depend on the group just done: not supported.
void settle_returning(Query* q, List* infos) {
    if (!q->returning) return;
    if (infos->next) refuse();
    auto* info = (UpdateInfo*)infos->datum.ptr;
    if (info->via) {
        KeptWalk kw{q, info};
        for (List* c = q->returning; c; c = c->next)
            c->datum.ptr = traver_modify_expr((Expr*)c->datum.ptr, kept_returning_walk, &kw, nullptr);
    }
    SettleWalk w{q, info->rel};
    for (List* c = q->returning; c; c = c->next)
        c->datum.ptr = traver_modify_expr((Expr*)c->datum.ptr, settle_walk, &w, nullptr);
}

// A check written over one relation of a table, read over another
// relation of the same table: each column reference of `from` (also
// through a join's columns) becomes the same column of `to`. The source
// is copied, never changed.
struct Rebind {
    Relation* from;
    Relation* to;
};

Expr* rebind_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return e;
    auto* w = (Rebind*)a;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr)
        return traver_modify_expr(Copy_Expr(r->cols[f->col]->expr), rebind_walk, a, nullptr);
    if (r != w->from) return e;
    auto* n = (ExprField*)dup_expr(curr_mem(), f);
    n->rel = w->to;
    n->planned = nullptr;
    return n;
}

Expr* rebind_check(Expr* check, Relation* from, Relation* to) {
    Rebind w{from, to};
    return traver_modify_expr(Copy_Expr(check), rebind_walk, &w, nullptr);
}

// One table changed through several relations: the rows it changes meet
// one check. Where two relations came with check options that differ,
// which conditions its rows must meet is not one answer (942); then the
// relations without one take the check (a row reached without one must
// still be a row the checked view would show). Only the checks the views
// gave are compared: a copy reads the join columns as the expressions
// behind them and prints otherwise while meaning the same.
void settle_table_checks(List* infos) {
    for (List* c = infos; c; c = c->next) {
        auto* a = (UpdateInfo*)c->datum.ptr;
        if (a->view || !a->check) continue;
        char* text = nullptr;
        for (List* d = c->next; d; d = d->next) {
            auto* b = (UpdateInfo*)d->datum.ptr;
            if (b->view || !b->check || b->table != a->table) continue;
            if (!text) text = strof((Node*)a->check);
            if (strcmp(text, strof((Node*)b->check)) != 0) lm_raise(3, ERR_CHECK_DIFFERS, a->table->head.name);
        }
    }
    for (List* c = infos; c; c = c->next) {
        auto* b = (UpdateInfo*)c->datum.ptr;
        if (b->view || b->check) continue;
        for (List* d = infos; d; d = d->next) {
            auto* a = (UpdateInfo*)d->datum.ptr;
            if (a == b || a->view || !a->check || a->table != b->table) continue;
            b->check = rebind_check(a->check, a->rel, b->rel);
            break;
        }
    }
}

void add_view_checks(Query* q, List* infos, List* checks) {
    refuse_joined_check_change(checks, infos);
    for (List* c = infos; c && checks; c = c->next) {
        auto* info = (UpdateInfo*)c->datum.ptr;
        info->check = view_check_for(checks, info->rel);
    }
    settle_table_checks(infos);
    // The check reads the old row's columns the change leaves as they are.
    for (List* c = infos; c; c = c->next) {
        auto* info = (UpdateInfo*)c->datum.ptr;
        for (List* k = view_check_cols(info->check); k; k = k->next)
            if (k->datum.ival < info->col_num && !info->read[k->datum.ival])
                info->read[k->datum.ival] = read_ref(q, info->rel, k->datum.ival, info->via);
    }
}

}  // namespace

UpdateNode* plan_update(MemCtx* ctx, Query* q) {
    if (q->into) refuse();  // RETURNING INTO binds procedural variables
    bool via_view = through_view(q->update_targets);
    List* checks = merge_update_views(q);
    List* infos = split_update_items(q);
    if (!infos) lm_raise(3, ERR_SET_TARGET);
    settle_returning(q, infos);
    add_view_checks(q, infos, checks);
    Cursor* pick = nullptr;
    if (q->current_of && ((UpdateInfo*)infos->datum.ptr)->via) {
        if (infos->next) refuse();
        auto* info = (UpdateInfo*)infos->datum.ptr;
        pick = kept_at_cursor(q, info->via, info->rel, false);
    }
    if (q->current_of) return plan_update_at_cursor(ctx, q, infos, via_view);
    // The multi-column sub-query reads columns of this block.
    if (q->multi_col_source)
        for (List* l = own_fields(q, q->multi_col_source); l; l = l->next) add_output(q, (Expr*)l->datum.ptr);
    // The node lives in its own plan context, freed with it (a prepared
    // statement's plan is freed so).
    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (UpdateNode*)mcNewNode(mem, sizeof(UpdateNode), T_UpdateNode);
    node->mem = mem;
    node->stmt_flags = q->dml_options;
    node->pick = pick;
    settle_locked(infos);
    StmtFrame frame(node);
    node->root = path_and_plan(mem, q, false);
    if (q->multi_col_source) {
        // One row per source row; each column of it is read from the row
        // image the executor makes current while it computes the columns
        // assigned from it.
        auto* link = (ExprSubLink*)q->multi_col_source;
        node->multi_sub = plan_expr(mem, link);
        for (List* c = q->set_items; c; c = c->next) {
            auto* it = (UpdateItem*)c->datum.ptr;
            if (it->pos > 0 && it->value) {
                // The cast (if any) wraps the column reference.
                Expr* sc = it->value;
                while (sc && sc->tag == T_ExprCast) sc = ((ExprUnary*)sc)->arg;
                if (!sc || sc->tag != T_ExprSubCol) refuse();
                sc->planned = make_field_val_col(mem, ((ExprSubCol*)sc)->index, type_of(sc));
            }
        }
    }
    for (List* c = infos; c; c = c->next) {
        UpdateGroup* g = plan_update_group(mem, (UpdateInfo*)c->datum.ptr);
        node->groups = mc_lappend(mem, node->groups, g);
    }
    if (q->returning)
        node->targets = plan_update_returning(mem, q, ((UpdateInfo*)infos->datum.ptr)->rel, &node->target_num);
    frame.done();
    return node;
}

namespace {

// A DELETE its view's INSTEAD OF triggers take: the row source reads every
// view column of each row the statement selects, the OLD row handed to the
// triggers; nothing is deleted here.
DeleteNode* plan_view_delete(MemCtx* ctx, Query* q, Relation* rel) {
    if (q->current_of) refuse();
    auto* v = (View*)rel->object;
    int n = v->col_num;
    Expr** read = (Expr**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr*) * (n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; i++) read[i] = read_ref(q, rel, i);
    // RETURNING reads the source row, the view's row before it goes.
    for (List* c = q->returning; c; c = c->next)
        for (List* l = own_fields(q, (Expr*)c->datum.ptr); l; l = l->next) add_output(q, (Expr*)l->datum.ptr);
    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (DeleteNode*)mcNewNode(mem, sizeof(DeleteNode), T_DeleteNode);
    node->mem = mem;
    node->stmt_flags = q->dml_options;
    // The stand-in is made in the plan's context, which a prepared plan
    // keeps (see plan_update_group).
    set_dml_target(view2table(v, mem), node->table, node->db_id, node->table_id);
    node->view = v;
    StmtFrame frame(node);
    node->root = path_and_plan(mem, q, false);
    node->col_num = n;
    node->old_values = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) node->old_values[i] = plan_expr(mem, read[i]);
    if (q->returning) node->targets = plan_targets(mem, q->returning, &node->target_num);
    frame.done();
    return node;
}

}  // namespace

DeleteNode* plan_delete(MemCtx* ctx, Query* q) {
    if (q->into) refuse();
    Relation* rel = q->dml_target;
    bool via_view = false;
    if (!rel) lm_raise(3, ERR_NO_MODI_VIEW, "");
    if (rel->tag == T_RSubQry && rel->from_view && view_has_instead((View*)rel->object, 4))
        return plan_view_delete(ctx, q, rel);
    Relation* via = nullptr;
    if (rel->tag == T_RSubQry && rel->from_view) {
        // Rows go from the base table the view stands for, those the
        // view shows only; RETURNING reads the select entries behind the
        // view's columns, over the row before it goes. Through a view kept
        // whole, the base rows it shows are read by ROWID through it.
        rel = merge_delete_view(q, rel, &via);
        q->dml_target = rel;
        via_view = q->current_of != nullptr && !via;
    }
    Cursor* pick = q->current_of && via ? kept_at_cursor(q, via, rel, true) : nullptr;
    List* at_cursor = q->current_of ? cursor_rels(q, true) : nullptr;
    if (q->current_of && !member(rel, at_cursor)) refuse();
    if (rel->tag == T_RSubQry)
        lm_raise(3, ERR_NO_MODI_VIEW, rel->from_view && rel->name ? rel->name : "SubQry");
    if (rel->tag != T_RTable) lm_raise(3, 945, rel->name ? rel->name : rel->alias ? rel->alias : "");
    auto* t = (Table*)rel->object;
    check_target_kind(t, ERR_DEL_SYS_TAB);
    Expr* rowid = read_ref(q, rel, PSEUDO_ROWID, via);
    int n = t->field_num;
    Expr** read = (Expr**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr*) * (n > 0 ? n : 1)));
    read_needed(q, rel, t, read, via);
    // Through a view kept whole the row is locked and read at the change.
    Expr* recheck = nullptr;
    bool relock = lock_at_change(q, rel, t, via, &recheck);
    // The old values and RETURNING then read the locked row (see
    // settle_locked).
    List* locked_returning = nullptr;
    if (relock) {
        for (int i = 0; i < n; i++) read[i] = over_locked_row(via, rel, read[i]);
        for (List* c = q->returning; c; c = c->next)
            locked_returning = lappend(locked_returning, over_locked_row(via, rel, Copy_Expr((Expr*)c->datum.ptr)));
    }

    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (DeleteNode*)mcNewNode(mem, sizeof(DeleteNode), T_DeleteNode);
    node->mem = mem;
    node->stmt_flags = q->dml_options;
    set_dml_target(t, node->table, node->db_id, node->table_id);
    node->pick = pick;
    StmtFrame frame(node);
    // At a cursor's row there is no row source: the executor makes that
    // row, read as stored, the current row, and the old values and
    // RETURNING read the table's columns there.
    node->cursor = q->current_of;
    if (q->current_of) bind_cursor_pseudo(mem, q, at_cursor);
    if (q->current_of) node->cursor_rows = plan_cursor_rows(mem, q, at_cursor, rel);
    if (!q->current_of) node->root = path_and_plan(mem, q, false);
    if (q->current_of && via_view) node->cursor_filter = plan_cursor_filter(mem, q);
    node->col_num = n;
    node->old_values = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    node->relock = relock;
    if (relock) node->recheck = plan_recheck(mem, rel, t, recheck);
    for (int i = 0; i < n; i++)
        if (read[i])
            node->old_values[i] = relock ? plan_over_target_row(mem, rel, read[i]) : plan_expr(mem, read[i]);
    if (!q->current_of) node->rowid = plan_expr(mem, rowid);
    // RETURNING reads the row before it goes: the source row, or the row
    // locked and read at the change.
    if (q->returning) node->targets = plan_targets(mem, q->returning, &node->target_num);
    int32_t k = 0;
    for (List* c = locked_returning; c; c = c->next, k++)
        node->targets[k].eval = plan_over_target_row(mem, rel, (Expr*)c->datum.ptr);
    frame.done();
    return node;
}

namespace {

// Whether the rewrite merges block s into the block that reads it (its
// base table's scan then meets the statement's conditions and locks only
// what they let through).
bool merged_block(Query* s) {
    return s && !s->aggrs && !s->group_keys && !s->grouping_items && !s->distinct && !s->sort_items && !s->setop &&
           !s->uses_rownum && !s->connect_by && !s->windows && !s->has_limit && s->offset <= 0 && !s->sublinks &&
           !s->pulled_sublinks && !s->with_rels && !s->having && !s->outer_refs && length(s->from) == 1;
}

// Whether a block between FROM item via and its one base relation stays
// whole: one that sorts, cuts, joins or filters the scan's rows above it.
bool kept_on_the_way(Relation* via) {
    for (Relation* r = via; r && r->tag == T_RSubQry;) {
        if (!merged_block(r->subq)) return true;
        r = (Relation*)r->subq->from->datum.ptr;
    }
    return false;
}

}  // namespace

bool prepare_kept_lock(Query* q, KeptLockPlan* p) {
    *p = KeptLockPlan{};
    p->visible = length(q->targets);
    // Rows of the statement that are no rows of its FROM items (groups, a
    // set operation's, a window's values over others) keep the locking
    // scans.
    if (q->aggrs || q->group_keys || q->grouping_items || q->distinct || q->setop || q->windows || q->connect_by)
        return false;
    // One base relation is read from its locked row (the executor's current
    // row): the first of the first item that needs it; the others keep
    // their locking scans. An index-organised or temporary table is locked
    // by its scan, as for a change.
    for (List* c = q->locked_items; c; c = c->next) {
        auto* via = (Relation*)c->datum.ptr;
        if (!kept_on_the_way(via)) continue;
        List* under = nullptr;
        kept_base_rels(via, &under);
        Relation* rel = nullptr;
        Expr* recheck = nullptr;
        for (List* b = under; b && !rel; b = b->next) {
            auto* r = (Relation*)b->datum.ptr;
            auto* t = (Table*)r->object;
            if (t && t->org_kind == ORG_HEAP && t->temp_type == TEMP_NONE && kept_row_conds(q, via, r, &recheck)) rel = r;
        }
        if (!rel) continue;
        p->via = via;
        p->rel = rel;
        p->recheck = recheck;
        p->rowid = get_field_ref(q, via, kept_expose(via, rel, PSEUDO_ROWID));
        add_output(q, p->rowid);
        p->targets = (Expr**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr*) * (size_t)(p->visible + 1)));
        int32_t i = 0;
        for (List* e = q->targets; e && i < p->visible; e = e->next, i++)
            p->targets[i] = over_locked_row(via, rel, Copy_Expr((Expr*)e->datum.ptr));
        p->rowid_at = 0;
        for (List* e = q->targets; e && e->datum.ptr != p->rowid; e = e->next) p->rowid_at++;
        rel->for_update = 0;
        rel->apart = 1;
        return true;
    }
    return false;
}

void finish_kept_lock(MemCtx* mem, Query* q, const KeptLockPlan* p, SelectNode* node) {
    if (node->target_num > p->visible) node->target_num = p->visible;
    if (!p->rel) return;
    auto* k = (KeptLock*)mc_alloc0(mem, sizeof(KeptLock));
    k->table = (Table*)p->rel->object;
    if (p->rowid_at >= length(q->targets)) lm_raise(3, ERR_NO_SUPPORT);
    k->rowid = node->targets[p->rowid_at].eval;
    k->recheck = plan_recheck(mem, p->rel, k->table, p->recheck);
    for (int32_t i = 0; i < p->visible; i++) node->targets[i].eval = plan_over_target_row(mem, p->rel, p->targets[i]);
    node->kept_lock = k;
}
