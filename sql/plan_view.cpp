// Changes through views (plan_int.h): which base table an INSERT, UPDATE or
// DELETE written against a view reaches, the refusals of views that cannot
// take the change, and the conditions of WITH CHECK OPTION a changed row
// must meet.
//
// A view named as the target is expanded by the analyser into a sub-query
// relation holding a fresh analysis of its SELECT. For UPDATE and DELETE
// that relation is merged into the statement here, views inside it first:
// its FROM items take its place, its WHERE clause (and its row-level policy
// filter) joins the statement's, so only rows seen through the view change,
// and every reference to its columns becomes the select entry behind it.
// What is left is a change of base tables the ordinary planners handle.
//
// A view whose block numbers or cuts its rows (ROWNUM, LIMIT, OFFSET), reads
// a hierarchy (CONNECT BY), computes window functions, or holds sub-links or
// WITH queries cannot be merged: its conditions mean something only over the
// whole block. Such a view is kept whole as a sub-query relation (a kept
// view): the ROWID and the columns of the base rows it shows (of its one
// table, or of a join view's key-preserved table) are added to its select
// list as hidden columns (kept_expose), and the executor changes those rows
// by ROWID. Its base table's scan does not lock (what it delivers may be
// thrown away above it): the executor locks each row it changes by ROWID
// and reads it there, checked again by the conditions on its own columns
// (kept_row_conds), as a locking scan reads a row again after waiting for
// it. A block under
// a hierarchy or window functions keeps the views in its FROM list the same
// way, since its WHERE clause does not filter its FROM items' rows first.
//
// Check conditions: the WHERE clause of every view created WITH CHECK
// OPTION, and of every view beneath one, is copied before the merge (the
// rewrite may reshape the statement's own WHERE). For one base table the
// predicate is the AND of the copied conjuncts that read that table alone;
// it is planned over the changed row, which the executor tests with
// check_view_cond before the row is stored. A conjunct reading several
// tables is not tested per row: an UPDATE setting a column it reads is
// refused instead. Nor is one that depends on where a row stands among the
// others (ROWNUM, a hierarchy's columns, a window function): it says that,
// not what a row holds. A condition holding a sub-query is not tested
// either, and refuses the INSERT or UPDATE (not supported). The conditions
// of a view over a kept view are read through the kept view's columns to
// its base table's (through_kept).
#include <cstring>

#include "catalog/table.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/expr_walk.h"
#include "sql/gram_support.h"
#include "sql/plan_int.h"
#include "sql/plan_search.h"
#include "sql/plan_update.h"
#include "sql/query.h"
#include "types/core/ttype.h"
#include "sql/raw_nodes.h"
#include "sql/rewrite.h"
#include "sql/rewrite_int.h"

namespace {

enum {
    E_JOIN_CHECK = 213,      // a join view WITH CHECK OPTION takes no INSERT
    E_NO_BASE_COL = 936,     // a view column without a base column
    E_TWO_TABLES = 938,      // an INSERT reaching two base tables
    E_JOIN_COL_CHECK = 941,  // a join column of a view WITH CHECK OPTION
    E_TWO_KEYS = 943,        // a join view with two key-preserved tables
    E_NO_KEY = 944,          // a join view with none
};

View* view_of(Relation* r) { return r && r->tag == T_RSubQry && r->from_view ? (View*)r->object : nullptr; }

const char* view_name(Relation* r) {
    View* v = view_of(r);
    return v && v->head.name ? v->head.name : r->name ? r->name : "";
}

// Whether block s must stay whole (see the head of the file).
bool whole_block(Query* s) {
    return s->sublinks || s->pulled_sublinks || s->uses_rownum || s->connect_by || s->windows || s->has_limit ||
           s->offset > 0 || s->with_rels;
}

// A block that merges no views into itself: its WHERE clause does not
// filter its FROM items' rows before the hierarchy or the windows.
bool merges_nothing(Query* s) { return s->connect_by || s->windows; }

// Whether the rows of block s come in an order of its own: it sorts them,
// or reads a view that does. A block that numbers or cuts rows keeps such
// a view whole, or its ROWNUM and LIMIT would count the rows unsorted.
bool ordered(Query* s) {
    if (s->sort_items) return true;
    for (List* c = s->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (r->tag == T_RSubQry && r->from_view && r->subq && ordered(r->subq)) return true;
    }
    return false;
}

// The common refusals of a view that is to take a change.
void check_changeable(Relation* r) {
    View* v = view_of(r);
    if (!v->updatable || v->option == 1) lm_raise(3, ERR_NO_MODI_VIEW, view_name(r));
    if (v->reads_temp) lm_raise(3, ERR_NO_MODI_VIEW_6026, view_name(r));
    Query* s = r->subq;
    if (!s || s->outer_refs) lm_raise(3, ERR_NO_SUPPORT);
}

// A sub-query relation whose rows are rows of the relations of its FROM
// list, one each: no grouping, DISTINCT or set operation.
bool row_block(Relation* r) {
    Query* s = r && r->tag == T_RSubQry ? r->subq : nullptr;
    return s && !s->setop && !s->aggrs && !s->group_keys && !s->grouping_items && !s->distinct && s->from;
}

// A deep copy of an analysed condition: its operators copied, its column
// references, constants and parameters shared.
struct CopyWalk {
    MemCtx* mem;
    Expr* root;
};

Expr* copy_walk(Expr* e, void* a, void*) {
    auto* w = (CopyWalk*)a;
    if (e == w->root || e->tag == T_ExprField) return e;
    Expr* c = dup_expr(w->mem, e);
    if (c == e) return e;
    Expr* saved = w->root;
    w->root = c;
    Expr* out = traver_modify_expr(c, copy_walk, w, nullptr);
    w->root = saved;
    return out;
}

Expr* copy_cond(Expr* e) {
    if (!e) return nullptr;
    CopyWalk w{curr_mem(), nullptr};
    return copy_walk(e, &w, nullptr);
}

List* merge_view(Query* parent, Relation* r, bool checking);
List* view_checks(Relation* r, bool checking, bool in_order);

// A check condition over the columns of a view kept whole (or a derived
// table in one) read through to what its block selects, down to the base
// columns the changed row holds.
Expr* through_kept(Expr* e, void*, void*) {
    if (e->tag != T_ExprField) return e;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (!r || r->tag != T_RSubQry || !row_block(r) || f->row_kind != ROW_PLAIN || f->col < 0) return e;
    auto* t = (Expr*)nth(f->col, r->subq->targets);
    if (!t) return e;
    return traver_modify_expr(copy_cond(t), through_kept, nullptr, nullptr);
}

// Merges the views of q's FROM list into q, keeping whole those that must
// stay so (and every view under a block that merges nothing, and a sorted
// view when the order of q's rows counts: q numbers or cuts them, or its
// rows are those of a block that does); the check conditions of the views
// met, in terms of the base relations they read.
List* merge_views_in(Query* q, bool checking, bool in_order) {
    in_order = in_order || whole_block(q);
    List* views = nullptr;
    for (List* c = q->from; c; c = c->next)
        if (view_of((Relation*)c->datum.ptr)) views = lappend(views, c->datum.ptr);
    List* checks = nullptr;
    for (List* c = views; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        check_changeable(r);
        if (merges_nothing(q) || whole_block(r->subq) || (in_order && ordered(r->subq)))
            checks = lconc(checks, view_checks(r, checking, in_order && !r->subq->sort_items));
        else
            checks = lconc(checks, merge_view(q, r, checking));
    }
    return checks;
}

// The check conditions of view relation r (the views inside merged into
// its query first): its own WHERE clause when it or a view above it was
// created WITH CHECK OPTION, and those of the views beneath it.
List* view_checks(Relation* r, bool checking, bool in_order) {
    View* v = view_of(r);
    Query* sub = r->subq;
    checking = checking || v->option == 2;
    List* checks = merge_views_in(sub, checking, in_order);
    if (!checking) return checks;
    if (sub->where) checks = lappend(checks, traver_modify_expr(copy_cond(sub->where), through_kept, nullptr, nullptr));
    // Sub-links the analyser took out of the WHERE clause are conditions
    // of the view all the same.
    for (List* c = sub->pulled_sublinks; c; c = c->next) checks = lappend(checks, c->datum.ptr);
    return checks;
}

// Pulls view relation r of parent's FROM list into parent.
List* merge_view(Query* parent, Relation* r, bool checking) {
    List* checks = view_checks(r, checking, false);
    Query* sub = r->subq;
    if (r->filter) parent->where = make_and_expr(parent->where, r->filter);
    redirect_rel_refs(parent, r, sub);
    parent->where = make_and_expr(parent->where, sub->where);
    List* rebuilt = nullptr;
    for (List* c = parent->from; c; c = c->next) {
        if (c->datum.ptr != r) {
            rebuilt = lappend(rebuilt, c->datum.ptr);
            continue;
        }
        for (List* s = sub->from; s; s = s->next) rebuilt = lappend(rebuilt, s->datum.ptr);
    }
    parent->from = rebuilt;
    return checks;
}

// Whether every column reference of e reads relation rel (directly, or
// through the columns of a join).
struct OnlyWalk {
    Relation* rel;
    bool other;
};

uint8_t only_walk(Expr* e, void* a, void*) {
    auto* w = (OnlyWalk*)a;
    // A sub-link, ROWNUM, a hierarchy's column or operator, a window
    // function or an aggregate: a value that other rows decide.
    if (e->tag == 239 || e->tag == T_ExprRownum || e->tag == T_ExprHierCol || e->tag == T_ExprPrior ||
        e->tag == T_ExprWindow || e->tag == T_AggrRef) {
        w->other = true;
        return 0;
    }
    if (e->tag != T_ExprField) return 1;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr) {
        traver_expr(r->cols[f->col]->expr, only_walk, w, nullptr);
        return 0;
    }
    if (r != w->rel || f->row_kind != ROW_PLAIN) w->other = true;
    return 0;
}

bool reads_only(Expr* e, Relation* rel) {
    OnlyWalk w{rel, false};
    traver_expr(e, only_walk, &w, nullptr);
    return !w.other;
}

Relation* find_base_rel(List* from, Table* t);

// The base relation of q's FROM list (through joins, and into the
// sub-queries of views kept whole) over table t.
Relation* find_base_rel(Relation* r, Table* t) {
    if (!r) return nullptr;
    if (r->tag == T_RTable) return r->object == t ? r : nullptr;
    if (r->tag == T_RSubQry && row_block(r)) return find_base_rel(r->subq->from, t);
    if (r->tag != T_RSubJoin) return nullptr;
    Relation* x = find_base_rel(r->left, t);
    return x ? x : find_base_rel(r->right, t);
}

Relation* find_base_rel(List* from, Table* t) {
    for (List* c = from; c; c = c->next)
        if (Relation* x = find_base_rel((Relation*)c->datum.ptr, t)) return x;
    return nullptr;
}

// Whether relation b lies under r: r itself, a side of a join, or in the
// FROM list of a sub-query.
bool holds_rel(Relation* r, Relation* b) {
    if (!r) return false;
    if (r == b) return true;
    if (r->tag == T_RSubJoin) return holds_rel(r->left, b) || holds_rel(r->right, b);
    if (r->tag == T_RSubQry && r->subq)
        for (List* c = r->subq->from; c; c = c->next)
            if (holds_rel((Relation*)c->datum.ptr, b)) return true;
    return false;
}

// The FROM item of s (a join's side entered) that is b, or the sub-query
// relation holding it.
Relation* leaf_towards(Relation* r, Relation* b) {
    if (!r || !holds_rel(r, b)) return nullptr;
    if (r->tag != T_RSubJoin) return r;
    Relation* x = leaf_towards(r->left, b);
    return x ? x : leaf_towards(r->right, b);
}

// Every relation the joins combine: tables, and derived tables, views and
// table functions, which no key can reach (each may give a table row many
// partners).
void base_rels(Relation* r, List** out) {
    if (!r) return;
    if (r->tag != T_RSubJoin) {
        *out = lappend(*out, r);
        return;
    }
    base_rels(r->left, out);
    base_rels(r->right, out);
}

// Whether the view's columns show a whole unique or primary key of t.
bool key_covered(View* v, Table* t) {
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix->is_unique && !ix->is_primary) continue;
        if (t->org_kind == ORG_INDEX && !ix->is_primary) continue;
        bool all = true;
        for (int32_t k = 0; k < ix->key_num && all; k++) {
            bool found = false;
            for (int32_t i = 0; i < v->col_num && !found; i++) {
                VField* b = get_view_base_col(&v->cols[i]);
                found = b && b->source == t && !ix->keys[k].expr && b->src_col == ix->keys[k].col_no;
            }
            all = found;
        }
        if (all) return true;
    }
    return false;
}

// Whether a cast gives distinct results for distinct values: a whole
// number widened to a whole number type at least as wide. Any other cast
// (a rounding, a text read as a number) may map several values to one.
bool one_to_one_cast(Expr* cast) {
    Expr* arg = ((ExprUnary*)cast)->arg;
    if (!cast->type || !arg || !arg->type) return false;
    TypeID to = cast->type->type_id, from = arg->type->type_id;
    return from >= TYPE_I1 && from <= TYPE_I8 && to >= from && to <= TYPE_I8;
}

// The base column an operand reads, through join columns and casts (every
// cast, or only the one to one ones); null for anything else.
ExprField* base_col(Expr* e, bool any_cast) {
    for (int depth = 0; e && depth < 64; depth++) {
        if (e->tag == T_ExprCast) {
            if (!any_cast && !one_to_one_cast(e)) return nullptr;
            e = ((ExprUnary*)e)->arg;
            continue;
        }
        if (e->tag != T_ExprField) return nullptr;
        auto* f = (ExprField*)e;
        Relation* r = f->rel;
        if (r && r->tag == T_RTable) return f;
        if (!r || r->tag != T_RSubJoin || f->col < 0 || f->col >= r->col_num) return nullptr;
        e = r->cols[f->col]->expr;
    }
    return nullptr;
}

void join_conjuncts(Relation* r, List** out) {
    if (!r || r->tag != T_RSubJoin) return;
    for (List* k = expand_and_expr(r->join_cond); k; k = k->next) *out = lappend(*out, k->datum.ptr);
    join_conjuncts(r->left, out);
    join_conjuncts(r->right, out);
}

// Whether column col of relation r is equated in conds with a column of a
// relation of the set reached. The reached side may pass through any cast
// (it gives one value per reached row); r's side only through a cast that
// keeps distinct values distinct, or several r rows would meet one value.
bool bound_by(List* conds, Relation* r, int32_t col, List* reached) {
    for (List* c = conds; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        if (!e || e->tag != T_ExprOp || !((ExprOp*)e)->oname || strcmp(((ExprOp*)e)->oname, "=") != 0) continue;
        Expr* sides[2] = {((ExprOp*)e)->left, ((ExprOp*)e)->right};
        for (int k = 0; k < 2; k++) {
            ExprField* key = base_col(sides[k], false);
            ExprField* other = base_col(sides[1 - k], true);
            if (key && other && key->rel == r && key->col == col && member(other->rel, reached)) return true;
        }
    }
    return false;
}

// Whether r is reached on a whole unique key from the set: every column
// of one of its unique (or primary) keys equated with a reached column.
bool reached_on_key(List* conds, Relation* r, List* reached) {
    if (r->tag != T_RTable) return false;
    auto* t = (Table*)r->object;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix->is_unique && !ix->is_primary) continue;
        if (t->org_kind == ORG_INDEX && !ix->is_primary) continue;
        bool all = ix->key_num > 0;
        for (int32_t k = 0; k < ix->key_num && all; k++)
            all = !ix->keys[k].expr && bound_by(conds, r, ix->keys[k].col_no, reached);
        if (all) return true;
    }
    return false;
}

}  // namespace

bool view_key_preserved(Query* s, Relation* rel) {
    List* rels = nullptr;
    List* conds = nullptr;
    for (List* c = s->from; c; c = c->next) {
        base_rels((Relation*)c->datum.ptr, &rels);
        join_conjuncts((Relation*)c->datum.ptr, &conds);
    }
    for (List* k = expand_and_expr(s->where); k; k = k->next) conds = lappend(conds, k->datum.ptr);
    // Each row of rel meets at most one row of every relation reached from
    // it on a whole unique key; the view shows each rel row at most once
    // when every relation of its join is so reached.
    List* reached = lappend(nullptr, rel);
    for (bool grew = true; grew;) {
        grew = false;
        for (List* c = rels; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            if (member(r, reached) || !reached_on_key(conds, r, reached)) continue;
            reached = lappend(reached, r);
            grew = true;
        }
    }
    for (List* c = rels; c; c = c->next)
        if (!member(c->datum.ptr, reached)) return false;
    return true;
}

List* merge_dml_views(Query* q) {
    return merge_views_in(q, false, false);
}

bool kept_view(Relation* r) { return r && r->tag == T_RSubQry && r->from_view; }

bool kept_base_col(Relation* r, int32_t col, Relation** base, int32_t* base_col_no) {
    for (int depth = 0; r && depth < 64; depth++) {
        if (r->tag == T_RTable) {
            *base = r;
            *base_col_no = col;
            return col >= 0;
        }
        Expr* e;
        if (r->tag == T_RSubJoin) {
            if (col < 0 || col >= r->col_num) return false;
            e = r->cols[col]->expr;
        } else if (row_block(r)) {
            e = col >= 0 ? (Expr*)nth(col, r->subq->targets) : nullptr;
        } else {
            return false;
        }
        if (!e || e->tag != T_ExprField || ((ExprField*)e)->row_kind != ROW_PLAIN) return false;
        r = ((ExprField*)e)->rel;
        col = ((ExprField*)e)->col;
    }
    return false;
}

int32_t kept_expose(Relation* r, Relation* b, int32_t col) {
    Query* s = r->subq;
    Relation* leaf = nullptr;
    for (List* c = s->from; c && !leaf; c = c->next) leaf = leaf_towards((Relation*)c->datum.ptr, b);
    if (!leaf || (leaf != b && !row_block(leaf))) lm_raise(3, ERR_NO_SUPPORT);
    Expr* e = leaf == b ? get_field_ref(s, b, col) : get_field_ref(s, leaf, kept_expose(leaf, b, col));
    int32_t at = 0;
    for (List* c = s->targets; c; c = c->next, at++)
        if (c->datum.ptr == e) return at;
    // A hidden column of r after those it shows.
    s->targets = lappend(s->targets, e);
    auto** cols = (RelColumn**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RelColumn*) * (size_t)(r->col_num + 1)));
    if (r->col_num) memcpy((void*)cols, (void*)r->cols, sizeof(RelColumn*) * (size_t)r->col_num);
    RelColumn* rc = make_relcol(e->type, e->len, ((ExprField*)e)->col_name, nullptr);
    rc->expr = e;
    rc->hidden = 1;
    cols[r->col_num] = rc;
    r->cols = cols;
    return r->col_num++;
}

void kept_base_rels(Relation* r, List** out) {
    if (!r) return;
    if (r->tag == T_RTable && r->object && !r->func_expr) {
        *out = lappend(*out, r);
    } else if (r->tag == T_RSubJoin) {
        kept_base_rels(r->left, out);
        kept_base_rels(r->right, out);
    } else if (row_block(r)) {
        for (List* c = r->subq->from; c; c = c->next) kept_base_rels((Relation*)c->datum.ptr, out);
    }
}

bool kept_repeats(Relation* r) {
    if (!r) return false;
    if (r->tag == T_RSubJoin) return kept_repeats(r->left) || kept_repeats(r->right);
    if (r->tag != T_RSubQry || !r->subq) return false;
    if (r->subq->connect_by) return true;
    for (List* c = r->subq->from; c; c = c->next)
        if (kept_repeats((Relation*)c->datum.ptr)) return true;
    return false;
}

namespace {

// One conjunct of the conditions that decide whether a view kept whole
// shows a row of its base relation rel: whether it reads rel, and whether
// it reads anything a check on the locked row cannot read soundly (a
// sub-link, a value other rows decide, rel other than as its plain row, a
// relation whose columns the view cannot hand up).
struct RecheckWalk {
    Query* q;
    Relation* via;
    Relation* rel;
    bool reads_rel;
    bool unsound;
    bool sublink;
};

// Whether base relation b lies under view via through blocks whose rows are
// rows of their FROM items, so that its columns can be handed up.
bool reaches(Relation* via, Relation* b) {
    for (Relation* r = via; r != b;) {
        if (!r || r->tag != T_RSubQry || !row_block(r)) return false;
        Relation* leaf = nullptr;
        for (List* c = r->subq->from; c && !leaf; c = c->next) leaf = leaf_towards((Relation*)c->datum.ptr, b);
        r = leaf;
    }
    return true;
}

bool other_table(RecheckWalk* w, ExprField* f) {
    Relation* r = f->rel;
    return r && r != w->rel && r->tag == T_RTable && r->object && !r->func_expr && f->row_kind == ROW_PLAIN &&
           f->col >= 0 && reaches(w->via, r);
}

bool joined_col(ExprField* f) {
    Relation* r = f->rel;
    return r && r->tag == T_RSubJoin && f->row_kind == ROW_PLAIN && f->col >= 0 && f->col < r->col_num &&
           r->cols[f->col]->expr;
}

uint8_t recheck_scan(Expr* e, void* a, void*) {
    auto* w = (RecheckWalk*)a;
    if (e->tag == T_ExprRownum || e->tag == T_ExprHierCol || e->tag == T_ExprPrior || e->tag == T_ExprWindow ||
        e->tag == T_AggrRef) {
        w->unsound = true;
        return 0;
    }
    // A sub-link's operands are read; whether its query reads the block is
    // asked of the whole conjunct.
    if (e->tag == T_ExprSubLink) {
        // Its left operands, and whether its query reads the blocks, tell
        // whether it reads the row.
        auto* l = (ExprSubLink*)e;
        w->sublink = true;
        if (l->outer_keys || l->above_refs || l->pair_filter) w->reads_rel = true;
        for (List* c = l->operands; c; c = c->next) traver_expr((Expr*)c->datum.ptr, recheck_scan, w, nullptr);
        return 0;
    }
    if (e->tag != T_ExprField) return 1;
    auto* f = (ExprField*)e;
    if (f->rel == w->rel) {
        if (f->row_kind == ROW_PLAIN)
            w->reads_rel = true;
        else
            w->unsound = true;
    } else if (joined_col(f)) {
        // A merged column of NATURAL or USING: what it reads.
        traver_expr(f->rel->cols[f->col]->expr, recheck_scan, w, nullptr);
    } else if (!other_table(w, f)) {
        w->unsound = true;
    }
    return 0;
}

// The conjunct over the locked row: another table's column becomes a hidden
// column of the view, read as the source found it.
Expr* recheck_rewrite(Expr* e, void* a, void*) {
    auto* w = (RecheckWalk*)a;
    if (e->tag != T_ExprField) return e;
    auto* f = (ExprField*)e;
    if (f->rel == w->rel) return e;
    if (joined_col(f)) return traver_modify_expr(copy_cond(f->rel->cols[f->col]->expr), recheck_rewrite, w, nullptr);
    if (!other_table(w, f)) return e;
    Expr* up = get_field_ref(w->q, w->via, kept_expose(w->via, f->rel, f->col));
    if (!member(up, w->q->targets)) w->q->targets = lappend(w->q->targets, up);
    return up;
}

}  // namespace

bool kept_row_conds(Query* q, Relation* via, Relation* rel, Expr** out) {
    *out = nullptr;
    bool sound = true;
    // outer: the ON condition of an outer join, which does not drop the
    // preserved side's rows; a conjunct of it that reads rel cannot be
    // checked as a filter.
    auto add = [&](Expr* cond, bool outer, Query* block) {
        if (!cond || !sound) return;
        Expr* e = traver_modify_expr(copy_cond(cond), through_kept, nullptr, nullptr);
        for (List* k = expand_and_expr(e); k && sound; k = k->next) {
            auto* c = (Expr*)k->datum.ptr;
            RecheckWalk w{q, via, rel, false, false, false};
            traver_expr(c, recheck_scan, &w, nullptr);
            // A sub-link is not checked on the row: one that reads the row
            // (by its operands, or by a query that reads the blocks, where no
            // column reference shows it) leaves the view to the locking scan.
            if (w.sublink && (w.reads_rel || sublink_reads(c, block))) {
                sound = false;
                return;
            }
            // A condition that does not read the row stands as the source
            // found it (ROWNUM, another table's own conditions, a sub-link
            // of its own).
            if (!w.reads_rel) continue;
            if (w.unsound || outer) {
                sound = false;
                return;
            }
            *out = make_and_expr(*out, traver_modify_expr(c, recheck_rewrite, &w, nullptr));
        }
    };
    // A join's conditions and the row policies of the relations it joins.
    auto from_conds = [&](auto& self, Relation* x, Query* block) -> void {
        if (!x) return;
        add(x->filter, false, block);
        if (x->tag != T_RSubJoin) return;
        add(x->join_cond, x->kind != JOIN_INNER, block);
        self(self, x->left, block);
        self(self, x->right, block);
    };
    // WHERE conjuncts the analyser made join-like sub-links are conditions
    // of the block all the same.
    auto block_conds = [&](Query* block) {
        add(block->where, false, block);
        for (List* c = block->pulled_sublinks; c; c = c->next) add((Expr*)c->datum.ptr, false, block);
    };
    block_conds(q);
    for (List* c = q->from; c; c = c->next)
        if (c->datum.ptr != via) from_conds(from_conds, (Relation*)c->datum.ptr, q);
    add(via->filter, false, q);
    for (Relation* r = via; sound && r && r != rel && r->tag == T_RSubQry && row_block(r);) {
        block_conds(r->subq);
        for (List* c = r->subq->from; c; c = c->next) from_conds(from_conds, (Relation*)c->datum.ptr, r->subq);
        Relation* leaf = nullptr;
        for (List* c = r->subq->from; c && !leaf; c = c->next) leaf = leaf_towards((Relation*)c->datum.ptr, rel);
        r = leaf;
    }
    if (!sound) *out = nullptr;
    return sound;
}

namespace {

// Whether e holds a sub-link, or reads a column of a sub-query relation
// that was not read through to a base column.
uint8_t untested_walk(Expr* e, void* a, void*) {
    if (e->tag == 239) {
        *(bool*)a = true;
        return 0;
    }
    if (e->tag != T_ExprField) return 1;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr) {
        traver_expr(r->cols[f->col]->expr, untested_walk, a, nullptr);
        return 0;
    }
    if (r && r->tag == T_RSubQry) *(bool*)a = true;
    return 0;
}

}  // namespace

Expr* view_check_for(List* checks, Relation* rel) {
    Expr* out = nullptr;
    for (List* c = checks; c; c = c->next)
        for (List* k = expand_and_expr((Expr*)c->datum.ptr); k; k = k->next) {
            auto* e = (Expr*)k->datum.ptr;
            // A condition that reads other rows through a sub-query, or a
            // column no base column stands behind, is not tested per row:
            // the change is refused rather than let a row the view would
            // not show through unchecked.
            bool untested = false;
            traver_expr(e, untested_walk, &untested, nullptr);
            if (untested) lm_raise(3, ERR_NO_SUPPORT);
            if (reads_only(e, rel)) out = make_and_expr(out, e);
        }
    return out;
}

namespace {

uint8_t cols_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return 1;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr) {
        traver_expr(r->cols[f->col]->expr, cols_walk, a, nullptr);
        return 0;
    }
    if (r && r->tag == T_RTable && f->col >= 0) *(List**)a = lappendi(*(List**)a, f->col);
    return 0;
}

}  // namespace

List* view_check_cols(Expr* check) {
    List* out = nullptr;
    traver_expr(check, cols_walk, &out, nullptr);
    return out;
}

namespace {

// The column references of e, a join's columns followed to what produces
// them.
uint8_t refs_walk(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return 1;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr) {
        traver_expr(r->cols[f->col]->expr, refs_walk, a, nullptr);
        return 0;
    }
    *(List**)a = lappend(*(List**)a, f);
    return 0;
}

}  // namespace

void refuse_joined_check_change(List* checks, List* infos) {
    for (List* c = checks; c; c = c->next)
        for (List* k = expand_and_expr((Expr*)c->datum.ptr); k; k = k->next) {
            List* refs = nullptr;
            traver_expr((Expr*)k->datum.ptr, refs_walk, &refs, nullptr);
            bool joined = false;
            for (List* r = refs; r && !joined; r = r->next)
                joined = ((ExprField*)r->datum.ptr)->rel != ((ExprField*)refs->datum.ptr)->rel;
            if (!joined) continue;
            for (List* r = refs; r; r = r->next) {
                auto* f = (ExprField*)r->datum.ptr;
                for (List* i = infos; i; i = i->next) {
                    auto* info = (UpdateInfo*)i->datum.ptr;
                    if (info->rel != f->rel || f->col < 0 || f->col >= info->col_num || !info->values[f->col]) continue;
                    Field& fd = info->table->fields[f->col];
                    lm_raise(3, E_JOIN_COL_CHECK, fd.name ? fd.name : "");
                }
            }
        }
}

void check_view_set_items(Query* q) {
    for (List* c = q->set_items; c; c = c->next) {
        auto* it = (UpdateItem*)c->datum.ptr;
        if (!it->col || it->col->tag != T_ExprField) continue;
        auto* f = (ExprField*)it->col;
        View* v = view_of(f->rel);
        if (!v || view_has_instead(v, 2)) continue;  // its triggers take the change
        check_changeable(f->rel);
        if (f->elem_chain || it->pos > 0 || f->col < 0 || f->col >= v->col_num) lm_raise(3, ERR_NO_SUPPORT);
        VField* vf = &v->cols[f->col];
        const char* name = vf->name ? vf->name : "";
        if (v->option == 2 && vf->in_join_cond) lm_raise(3, E_JOIN_COL_CHECK, name);
        if (!check_view_can_update(vf)) lm_raise(3, ERR_NO_MODI_VIEW, view_name(f->rel));
        // A column of a join view changes only a table the join keeps to
        // one row per view row: else one SET would reach several view rows.
        Query* s = f->rel->subq;
        if (v->multi_from && s) {
            Expr* target = (Expr*)nth(f->col, s->targets);
            ExprField* b = target ? base_col(target, true) : nullptr;
            if (b && !view_key_preserved(s, b->rel)) lm_raise(3, E_NO_KEY, view_name(f->rel));
        }
    }
}

namespace {

Relation* delete_rel_among(View* v, List* rels, List* preserved, Relation* r, Relation** via);

// DELETE through a relation kept whole (a view, or a derived table inside
// one): the relation of its own FROM list the rows are deleted from.
Relation* kept_delete_rel(Relation* k, Relation** via) {
    if (!row_block(k)) lm_raise(3, 945, view_name(k));
    if (!*via) *via = k;
    Query* s = k->subq;
    List* own = nullptr;
    for (List* c = s->from; c; c = c->next) base_rels((Relation*)c->datum.ptr, &own);
    View* v = view_of(k);
    List* preserved = nullptr;
    if (v && v->multi_from)
        for (List* c = own; c; c = c->next)
            if (view_key_preserved(s, (Relation*)c->datum.ptr)) preserved = lappend(preserved, c->datum.ptr);
    return delete_rel_among(v, own, preserved, k, via);
}

// The one relation of rels a DELETE through view v (or a derived table,
// v null) takes its rows from.
Relation* delete_rel_among(View* v, List* rels, List* preserved, Relation* r, Relation** via) {
    if (!v || !v->multi_from) {
        if (length(rels) != 1) lm_raise(3, 945, view_name(r));
        auto* x = (Relation*)rels->datum.ptr;
        return x->tag == T_RSubQry ? kept_delete_rel(x, via) : x;
    }
    // A join view deletes from its one key-preserved table: a table shown
    // with a whole unique key, met once in the join, whose rows the join
    // conditions keep to one per view row (every other table is reached
    // from it on a whole unique key).
    Relation* found = nullptr;
    int32_t n = 0;
    for (List* c = rels; c; c = c->next) {
        auto* b = (Relation*)c->datum.ptr;
        if (b->tag != T_RTable) continue;
        auto* t = (Table*)b->object;
        int32_t times = 0;
        for (List* d = rels; d; d = d->next) times += ((Relation*)d->datum.ptr)->object == t;
        if (times > 1 || !key_covered(v, t) || !member(b, preserved)) continue;
        found = b;
        n++;
    }
    if (n > 1) lm_raise(3, E_TWO_KEYS, view_name(r));
    if (n == 0) lm_raise(3, E_NO_KEY, view_name(r));
    return found;
}

}  // namespace

Relation* merge_delete_view(Query* q, Relation* r, Relation** via) {
    View* v = view_of(r);
    check_changeable(r);
    *via = nullptr;
    if (whole_block(r->subq) || merges_nothing(q)) {
        merge_views_in(q, false, false);
        return kept_delete_rel(r, via);
    }
    // Which base tables of the view's own join show each row at most once:
    // read from the view's query before the merge reshapes it.
    List* preserved = nullptr;
    if (v->multi_from && r->subq) {
        List* own = nullptr;
        for (List* c = r->subq->from; c; c = c->next) base_rels((Relation*)c->datum.ptr, &own);
        for (List* c = own; c; c = c->next)
            if (view_key_preserved(r->subq, (Relation*)c->datum.ptr)) preserved = lappend(preserved, c->datum.ptr);
    }
    List* before = nullptr;
    for (List* c = q->from; c; c = c->next)
        if (c->datum.ptr != r) before = lappend(before, c->datum.ptr);
    merge_views_in(q, false, false);
    // The relations the view stood for: the FROM items that are new.
    List* rels = nullptr;
    for (List* c = q->from; c; c = c->next)
        if (!member(c->datum.ptr, before)) base_rels((Relation*)c->datum.ptr, &rels);
    return delete_rel_among(v, rels, preserved, r, via);
}

namespace {

struct InsertReturning {
    Relation* view;
    Query* sub;
    Relation* base;
    const char* name;
};

Expr* insert_returning_walk(Expr* e, void* a, void*) {
    auto* w = (InsertReturning*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != w->view) return e;
    auto* f = (ExprField*)e;
    auto* t = (Expr*)nth(f->col, w->sub->targets);
    if (!t) lm_raise(3, E_NO_BASE_COL, f->col_name ? f->col_name : "");
    // The inserted row is a row of the base table alone: a column of
    // another table of a join view has no value in it.
    bool other = false;
    Expr* out = copy_with_row_kind(t, ROW_NEW, nullptr, w->base, &other);
    if (other) lm_raise(3, E_TWO_TABLES, w->name);
    if (e->name && (!out->name || strcmp(out->name, e->name))) {
        out = dup_expr(curr_mem(), out);
        out->name = e->name;
    }
    return out;
}

// RETURNING of an INSERT through a view: each view column becomes the
// select entry behind it over the inserted row of the base table.
void map_insert_returning(Query* q, Relation* r, Relation* base_rel) {
    if (!q->returning) return;
    if (!base_rel) lm_raise(3, E_NO_BASE_COL, view_name(r));
    InsertReturning w{r, r->subq, base_rel, view_name(r)};
    for (List* c = q->returning; c; c = c->next)
        c->datum.ptr = traver_modify_expr((Expr*)c->datum.ptr, insert_returning_walk, &w, nullptr);
}

}  // namespace

Table* map_insert_view(Query* q, Relation* r, Relation** base_rel, Expr** check) {
    View* v = view_of(r);
    check_changeable(r);
    if (v->option == 2 && v->multi_from) lm_raise(3, E_JOIN_CHECK, view_name(r));
    // The view columns named (or all of them), each mapped to its base.
    int32_t n = q->insert_cols ? length(q->insert_cols) : v->col_num;
    auto* cols = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(n > 0 ? n : 1)));
    if (q->insert_cols) {
        int32_t k = 0;
        for (List* c = q->insert_cols; c; c = c->next, k++) {
            const char* name = ((Ident*)c->datum.ptr)->name;
            int32_t found = -1;
            for (int32_t i = 0; i < v->col_num && found < 0; i++)
                if (name_eq(v->cols[i].name, name)) found = i;
            if (found < 0) lm_raise(3, ERR_FIELD_NO_EXIST, name);
            cols[k] = found;
        }
    } else {
        for (int32_t i = 0; i < n; i++) cols[i] = i;
    }
    Table* base = nullptr;
    List* names = nullptr;
    for (int32_t k = 0; k < n; k++) {
        VField* f = &v->cols[cols[k]];
        const char* name = f->name ? f->name : "";
        Table* t = get_view_col_base_table(f);
        VField* b = get_view_base_col(f);
        if (!t || !b || b->src_col < 0 || b->src_col >= t->field_num) lm_raise(3, E_NO_BASE_COL, name);
        if (!check_view_can_update(f)) lm_raise(3, ERR_NO_MODI_VIEW, view_name(r));
        if (base && t != base) lm_raise(3, E_TWO_TABLES, view_name(r));
        base = t;
        names = lappend(names, make_ident(t->fields[b->src_col].name));
    }
    if (!base) lm_raise(3, ERR_VAL_NUM);
    List* checks = view_checks(r, false, false);
    *base_rel = find_base_rel(r->subq->from, base);
    *check = *base_rel ? view_check_for(checks, *base_rel) : nullptr;
    q->insert_cols = names;
    map_insert_returning(q, r, *base_rel);
    return base;
}
