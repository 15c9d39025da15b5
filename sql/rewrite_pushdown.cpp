// Condition push-down: a condition that reads one relation goes where that
// relation is read: a base table's scan filter, a join's ON condition or
// filter (and from there into its members), the WHERE clause of a FROM
// sub-query, both branches of a UNION. Outer joins keep their meaning: a
// condition above one reaches only its preserved member, an ON condition
// only its null-supplying member, and a comparison of a null-supplying
// column with a constant (false or unknown on the null-extended rows) makes
// the join an inner join. Plans change, rows never.
#include <cstring>
#include <string>
#include <strings.h>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/exec/ops.h"
#include "sql/exec/scan.h"
#include "sql/expr_walk.h"
#include "sql/query.h"
#include "sql/rewrite.h"
#include "sql/rewrite_int.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {


List* pair(Relation* a, Relation* b) { return lappend(lappend(nullptr, a), b); }

// The member of an outer join whose rows are all kept, and the one that is
// null-extended; null for an inner or full join.
Relation* preserved(RSubJoin* j) { return j->kind == J_LEFT ? j->left : j->kind == J_RIGHT ? j->right : nullptr; }
Relation* null_side(RSubJoin* j) { return j->kind == J_LEFT ? j->right : j->kind == J_RIGHT ? j->left : nullptr; }

// ---- column references of derived relations ----

// A column of a join becomes the expression behind it.
Expr* join_col_walk(Expr* e, void*, void*) {
    if (e->tag != T_ExprField) return e;
    auto* f = (ExprField*)e;
    Relation* j = f->rel;
    if (!j || j->tag != T_RSubJoin || f->col < 0 || f->col >= j->col_num || !j->cols[f->col]->expr) return e;
    Expr* t = j->cols[f->col]->expr;
    return t == e ? e : traver_modify_expr(t, join_col_walk, nullptr, nullptr);
}

uint8_t finds_join_col(Expr* e, void* a, void*) {
    if (e->tag == T_ExprField && ((ExprField*)e)->rel && ((ExprField*)e)->rel->tag == T_RSubJoin) *(bool*)a = true;
    return 1;
}

Expr* redir_join_cols(Expr* cond) {
    bool any = false;
    traver_expr(cond, finds_join_col, &any, nullptr);
    if (!any) return cond;
    return traver_modify_expr(Copy_Expr(cond), join_col_walk, nullptr, nullptr);
}

// What a condition reads of one relation: every field is a plain column of
// rel; none reads another relation, an outer block, a sub-link or ROWNUM.
struct OnlyRel {
    Relation* rel;
    bool ok = true;
};

uint8_t only_rel_walk(Expr* e, void* a, void*) {
    auto* w = (OnlyRel*)a;
    switch ((int32_t)e->tag) {
    case T_ExprField: {
        auto* f = (ExprField*)e;
        if (f->rel != w->rel || f->col < 0 || f->row_kind != ROW_PLAIN) w->ok = false;
        return 0;
    }
    case T_ExprSubLink:
    case T_ExprRownum:
    case T_AggrRef:
    case T_ExprWindow:
        w->ok = false;
        return 0;
    default:
        return 1;
    }
}

bool reads_only(Expr* e, Relation* rel) {
    OnlyRel w{rel};
    traver_expr(e, only_rel_walk, &w, nullptr);
    return w.ok;
}

// An expression that may stand for a column elsewhere: it computes the
// same value wherever it is evaluated.
uint8_t movable_walk(Expr* e, void* a, void*) {
    switch ((int32_t)e->tag) {
    case T_ExprSubLink:
    case T_ExprRownum:
    case T_AggrRef:
    case T_ExprWindow:
    case T_ExprPrior:
        *(bool*)a = false;
        return 0;
    case T_ExprFunc:
        // Sequence values advance per evaluation.
        if (((ExprFunc*)e)->fname && (!strcasecmp(((ExprFunc*)e)->fname, "NEXTVAL") ||
                                      !strcasecmp(((ExprFunc*)e)->fname, "CURRVAL")))
            *(bool*)a = false;
        return 1;
    default:
        return 1;
    }
}

bool movable(Expr* e) {
    bool ok = true;
    if (e) traver_expr(e, movable_walk, &ok, nullptr);
    return ok;
}

// A copy of cond with every column of rel replaced by what `col_expr`
// gives for its number; null when some column has nothing movable.
struct Swap {
    Relation* rel;
    Expr* (*col_expr)(Relation* rel, int col, void* arg);
    void* arg;
    bool failed = false;
};

Expr* swap_walk(Expr* e, void* a, void*) {
    auto* s = (Swap*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != s->rel) return e;
    Expr* t = s->col_expr(s->rel, ((ExprField*)e)->col, s->arg);
    if (!t) {
        s->failed = true;
        return e;
    }
    return t;
}

Expr* swapped(Expr* cond, Relation* rel, Expr* (*col_expr)(Relation*, int, void*), void* arg) {
    Swap s{rel, col_expr, arg};
    Expr* c = traver_modify_expr(Copy_Expr(cond), swap_walk, &s, nullptr);
    return s.failed ? nullptr : c;
}

Expr* subqry_target(Relation* rel, int col, void*) {
    auto* t = (Expr*)nth(col, rel->subq->targets);
    return t && movable(t) ? t : nullptr;
}

Expr* member_col(Relation*, int col, void* member) {
    auto* m = (Relation*)member;
    if (col < 0 || col >= m->col_num) return nullptr;
    return make_expr_attr(nullptr, m, col);
}

// The shapes a derived relation lets through: an operator, an IN list or a
// BETWEEN whose tested side is a column of rel.
bool tested_col_of(Expr* cond, Relation* rel) {
    Expr* x = cond->tag == T_ExprIn ? ((ExprIn*)cond)->arg : cond->tag == T_ExprBetween ? ((ExprBetween*)cond)->a1 : nullptr;
    return x && x->tag == T_ExprField && ((ExprField*)x)->rel == rel;
}
bool passes_through(Expr* cond, Relation* rel) {
    if (cond->tag == T_ExprOp) return true;
    return tested_col_of(cond, rel);
}

// A comparison that is never true when its column is NULL.
bool null_rejecting(Expr* c, Relation* r) {
    Expr* x = constraint_tested(c);
    if (!x || x->tag != T_ExprField || !rel_contains(r, ((ExprField*)x)->rel)) return false;
    if (c->tag == T_ExprBetween || c->tag == T_ExprIn) return true;
    if (c->tag != T_ExprOp) return false;
    static const char* const strict[] = {"=", "<", "<=", ">", ">=", "<>", "!="};
    const char* n = ((ExprOp*)c)->oname;
    for (const char* s : strict)
        if (n && !strcmp(n, s)) return true;
    return false;
}

void and_on(RSubJoin* j, Expr* c) { j->join_cond = make_and_expr(j->join_cond, c); }
void and_filter(Relation* r, Expr* c) { r->filter = make_and_expr(r->filter, c); }

// A constant condition: false and NULL replace, true disappears.
bool const_cond(Expr* cond, Expr*& slot) {
    if (cond->tag != T_ExprConst) return false;
    LMVar* v = &((ExprConst*)cond)->value;
    bool truth = !var_is_null(v) && (v->value.u8 & 0xFF);
    if (!truth) slot = cond;
    return true;
}

// Trivial member flattening: a sub-query over one base table that only
// filters and projects takes its table's place in the join.
bool trivial_member(Query* q, RSubJoin* j, Relation* m) {
    if (!m || m->tag != T_RSubQry || m->filter || m->from_view) return false;
    Query* s = m->subq;
    if (!s || length(s->from) != 1 || ((Relation*)s->from->datum.ptr)->tag != T_RTable) return false;
    if (s->aggrs || s->group_keys || s->grouping_items || s->sort_items || s->windows || s->connect_by ||
        s->uses_rownum || s->distinct || s->sublinks || s->pulled_sublinks || s->has_limit || s->offset > 0 || s->setop || s->with_rels ||
        s->having || s->outer_refs)
        return false;
    if (reads_rel_otherwise(q, m)) return false;
    bool nullable = m == null_side(j) || j->kind == J_FULL;
    for (List* c = s->targets; c; c = c->next) {
        auto* t = (Expr*)c->datum.ptr;
        if (!movable(t)) return false;
        // On a null-extended side a column must read NULL: only plain
        // columns (and their casts) do whatever the expression.
        if (nullable) {
            Expr* x = t;
            while (x->tag == T_ExprCast) x = ((ExprUnary*)x)->arg;
            if (x->tag != T_ExprField) return false;
        }
    }
    return true;
}

void flatten_member(Query* q, RSubJoin* j, Relation*& slot) {
    Relation* m = slot;
    Query* s = m->subq;
    auto* base = (Relation*)s->from->datum.ptr;
    pretreat_where_clause(s);
    base->filter = make_and_expr(base->filter, s->where);
    s->where = nullptr;
    redirect_rel_refs(q, m, s);
    slot = base;
    (void)j;
}

// Splits a join's condition: conjuncts that read exactly `to` go into it.
Expr* split_into(Query* q, RSubJoin* j, Expr* cond, Relation* to) {
    if (!cond || !to) return cond;
    if (cond->tag == T_ExprAnd) {
        auto* o = (ExprOp*)cond;
        Expr* l = split_into(q, j, o->left, to);
        Expr* r = split_into(q, j, o->right, to);
        // The analyser shares nodes: a changed AND is a new node.
        if (l == o->left && r == o->right) return o;
        return make_and_expr(l, r);
    }
    if (single_rel(q, cond, pair(j->left, j->right)) == to) {
        push_down_relation_cons(q, to, cond);
        return nullptr;
    }
    return cond;
}

// The constraints of a join's condition that read `to` go into it, after
// merging; a contradiction makes the whole condition FALSE.
Expr* push_constraints(Query* q, RSubJoin* j, Expr* cond, Relation* to) {
    if (!cond) return nullptr;
    List* cons = nullptr;
    Expr* rest = split_constraints(cond, cons);
    bool contradiction = false;
    if (length(cons) > 1) cons = merge_constraints(cons, contradiction);
    if (contradiction) return make_const_bool(false);
    for (List* c = cons; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        if (to && single_rel(q, e, pair(j->left, j->right)) == to)
            push_down_relation_cons(q, to, e);
        else
            rest = make_and_expr(rest, e);
    }
    return rest;
}

}  // namespace

void push_down_relation_cons(Query* q, Relation* rel, Expr* cond) {
    if (!cond) return;
    switch ((int32_t)rel->tag) {
    case T_RSubJoin: push_down_join_expr(q, rel, cond); return;
    case T_RSetOp: push_down_setop_cons(q, rel, cond); return;
    case T_RSubQry:
        if (rel->subq && !rel->subq->has_limit && rel->subq->offset <= 0) {
            push_down_subqry_cons(q, rel, cond);
            return;
        }
        break;
    default: break;
    }
    and_filter(rel, cond);
}

void push_down_join_expr(Query* q, RSubJoin* j, Expr* cond) {
    if (!cond) return;
    if (j->join_merge) {
        and_filter(j, cond);
        return;
    }
    if (j->kind == J_INNER) {
        if (cond->tag == T_ExprConst) {
            Expr* on = j->join_cond;
            if (const_cond(cond, on)) j->join_cond = on;
            return;
        }
        and_on(j, redir_join_cols(cond));
        return;
    }
    if (cond->tag == T_ExprConst) {
        Expr* f = j->filter;
        if (const_cond(cond, f)) j->filter = f;
        return;
    }
    Expr* c = redir_join_cols(cond);
    Relation* r = is_constraint(c) ? single_rel(q, c, pair(j->left, j->right)) : nullptr;
    if (!r) {
        and_filter(j, c);
        return;
    }
    if (r == null_side(j)) {
        if (!null_rejecting(c, r)) {
            and_filter(j, c);
            return;
        }
        // The null-extended rows fail c: the join is an inner join, and
        // its filter may join the ON condition.
        and_on(j, c);
        j->kind = J_INNER;
        if (j->filter) {
            List* cons = nullptr;
            Expr* rest = split_constraints(j->filter, cons);
            for (List* k = cons; k; k = k->next) and_on(j, (Expr*)k->datum.ptr);
            j->filter = rest;
        }
        return;
    }
    // The preserved member, or a side of a full join: what follows from c
    // through the ON condition holds for every row c lets through. On a
    // full join either side may be null-extended, so only a comparison the
    // NULL row fails carries.
    if (j->kind != J_FULL || null_rejecting(c, r)) {
        List* one = lappend(nullptr, c);
        for (List* d = transfer_constraints(j->join_cond, one); d; d = d->next) and_on(j, (Expr*)d->datum.ptr);
    }
    and_filter(j, c);
}

void push_down_subqry_cons(Query* q, RSubQry* rel, Expr* cond) {
    (void)q;
    Query* sub = rel->subq;
    bool blocked = sub->aggrs || sub->group_keys || sub->grouping_items || sub->uses_rownum || sub->connect_by ||
                   sub->windows || sub->sort_items || sub->having;
    Expr* moved = nullptr;
    if (!blocked && passes_through(cond, rel) && reads_only(cond, rel)) moved = swapped(cond, rel, subqry_target, nullptr);
    if (!moved) {
        and_filter(rel, cond);
        return;
    }
    sub->where = make_and_expr(sub->where, moved);
}

void push_down_setop_cons(Query* q, RSetOp* s, Expr* cond) {
    // Only a UNION passes a condition to its branches; the branches' column
    // i must be the set's column i.
    bool ok = s->kind == SET_UNION && passes_through(cond, s) && reads_only(cond, s);
    for (Relation* m : {s->left, s->right}) {
        if (!ok) break;
        if (!m || m->col_num != s->col_num) ok = false;
        for (int i = 0; ok && i < m->col_num; i++) {
            const char* n = m->cols[i]->alias ? m->cols[i]->alias : m->cols[i]->name;
            for (int k = 0; ok && k < s->col_num; k++) {
                const char* sn = s->cols[k]->alias ? s->cols[k]->alias : s->cols[k]->name;
                if (k != i && n && sn && !strcmp(n, sn)) ok = false;
            }
        }
    }
    if (!ok) {
        and_filter(s, cond);
        return;
    }
    Expr* l = swapped(cond, s, member_col, s->left);
    Expr* r = swapped(cond, s, member_col, s->right);
    if (!l || !r) {
        and_filter(s, cond);
        return;
    }
    push_down_relation_cons(q, s->left, l);
    push_down_relation_cons(q, s->right, r);
}

void pretreat_join(Query* q, RSubJoin* j) {
    if (!j->join_merge) {
        if (trivial_member(q, j, j->left)) flatten_member(q, j, j->left);
        if (trivial_member(q, j, j->right)) flatten_member(q, j, j->right);
    }
    List* members = pair(j->left, j->right);
    if (j->kind == J_INNER && j->join_cond) {
        j->join_cond = pretreat_cond_in(q, j->join_cond, members);
        j->join_cond = split_where_in(q, j->join_cond, members);
        return;
    }
    if (j->filter) {
        Expr* rest = push_constraints(q, j, j->filter, preserved(j));
        j->filter = split_pushdown_jnode_scan_filter(q, j, rest);
    }
    if (j->join_cond) {
        Expr* rest = push_constraints(q, j, j->join_cond, null_side(j));
        j->join_cond = split_pushdown_jnode_join_cond(q, j, rest);
    }
}

Expr* split_pushdown_jnode_scan_filter(Query* q, RSubJoin* j, Expr* cond) {
    return split_into(q, j, cond, preserved(j));
}

Expr* split_pushdown_jnode_join_cond(Query* q, RSubJoin* j, Expr* cond) {
    return split_into(q, j, cond, null_side(j));
}

namespace {

struct JoinRedir {
    RSubQry* rel;
    Query* q;
};

uint8_t reown_walk(Expr* e, void* a, void*) {
    auto* r = (JoinRedir*)a;
    if (e->tag == T_ExprField && (((ExprField*)e)->qry == r->rel->subq || ((ExprField*)e)->qry == r->rel->subq->scope))
        ((ExprField*)e)->qry = r->q->scope;
    return 1;
}

Expr* join_redir_walk(Expr* e, void* a, void*) {
    auto* r = (JoinRedir*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != r->rel) return e;
    auto* t = (Expr*)nth(((ExprField*)e)->col, r->rel->subq->targets);
    if (!t) return e;
    traver_expr(t, reown_walk, r, nullptr);
    return t;
}

Expr* replace_walk(Expr* e, void* a, void* b) { return e == (Expr*)a ? (Expr*)b : e; }

}  // namespace

Expr* redir_join_expr(Expr* e, RSubQry* rel, Query* q) {
    JoinRedir r{rel, q};
    return e ? traver_modify_expr(e, join_redir_walk, &r, nullptr) : e;
}

Expr* redir_subqry_base_expr(Expr* e, Expr* from, Expr* to) {
    return e ? traver_modify_expr(e, replace_walk, from, to) : e;
}
