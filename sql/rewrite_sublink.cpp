// Sub-link pull-up: the sub-links that stand as conjuncts of a WHERE clause
// are prepared to run as join-like sub-links (a hashed match of the
// sub-query's rows against the outer rows), and correlated sub-links
// evaluated as expressions are prepared to answer from the sub-query's rows
// stored once and probed by keys.
//
// A correlated sub-query's WHERE clause is split (split_sublink_where):
//   local      conjuncts that read no outer block: stay in the sub-query;
//   outer      conjuncts that read only outer blocks: the pair filter;
//   keys       inner = outer equalities: the sub-query outputs the inner
//              operands first, the link keeps the outer ones;
//   rest       every other correlated conjunct: the pair filter, over the
//              outer row and a sub-query row (the sub-query outputs the
//              columns it reads).
// An aggregate sub-query is grouped by its inner keys instead. The earlier
// outputs move behind the keys (ExprSubLink::target_map).
//
// A link is prepared only when the prepared form gives the rows the
// expression gives, or it stays as it is:
//   - the sub-query reads the outer block nowhere else than in its WHERE
//     clause (and, for EXISTS forms, its select list, which is dropped);
//   - an aggregate over no row yields one row: EXISTS forms, ALL and UNIQUE
//     over an aggregate sub-query stay; so does an output that is not NULL
//     over no row, apart from COUNT as the one output of a comparison or a
//     scalar sub-query (the COUNT rule: an outer row without a group
//     compares with 0);
//   - a single-row form (comparison, row or scalar sub-query, UNIQUE) keeps
//     its row count: no DISTINCT nor grouping that the new outputs would
//     change;
//   - a correlated IN conjunct becomes EXISTS with the IN's comparisons in
//     the sub-query's WHERE clause (keys like the correlation); an IN read
//     as a value, under NOT or under OR stays IN, whose UNKNOWN EXISTS
//     cannot give;
//   - a comparison with a correlated scalar sub-query becomes an existence
//     test only when equalities on a unique key of its one table make it
//     single-row; otherwise it is a comparison with the single row, which
//     still fails on a second row.
#include <cstring>
#include <strings.h>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/analyse.h"
#include "sql/expr_walk.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/plan_path.h"
#include "sql/rewrite.h"
#include "sql/rewrite_int.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

bool is_const_or_param(Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

bool is_eq(Expr* e) {
    return e && e->tag == T_ExprOp && ((ExprOp*)e)->oname && !strcmp(((ExprOp*)e)->oname, "=") &&
           ((ExprOp*)e)->left && ((ExprOp*)e)->right;
}

bool is_lob_expr(Expr* e) {
    TType* t = e ? e->type : nullptr;
    return t && (t->is_lob || t->type_id == TYPE_CLOB || t->type_id == TYPE_BLOB);
}

// owner is outer or one of its enclosing blocks (a reference's owner is a
// block's scope).
bool is_above(Query* owner, Query* outer) {
    for (Query* p = outer; p; p = p->parent)
        if (owner == p || owner == p->scope) return true;
    return false;
}

// ---- references of enclosing blocks ----

struct AboveWalk {
    Query* outer;
    List** out;
    bool found;  // stop at the first one
    bool any;
};

void above_in_query(Query* sub, AboveWalk& w);

uint8_t pick_above_expr(Expr* e, void* a, void*) {
    auto* w = (AboveWalk*)a;
    if (w->found && w->any) return 0;
    if (e->tag == T_ExprField) {
        auto* f = (ExprField*)e;
        if (f->qry && is_above(f->qry, w->outer)) {
            w->any = true;
            if (w->out && !member(f, *w->out)) *w->out = lappend(*w->out, f);
        }
        return 0;
    }
    if (e->tag == T_ExprSubLink) {
        auto* l = (ExprSubLink*)e;
        for (List* c = l->operands; c; c = c->next) traver_expr((Expr*)c->datum.ptr, pick_above_expr, w, nullptr);
        if (l->subq) above_in_query(l->subq, *w);
        return 0;
    }
    return 1;
}

void above_in(Expr* e, AboveWalk& w) {
    if (e) traver_expr(e, pick_above_expr, &w, nullptr);
}

void above_in_list(List* l, AboveWalk& w) {
    for (List* c = l; c; c = c->next) above_in((Expr*)c->datum.ptr, w);
}

void above_in_rel(Relation* r, AboveWalk& w) {
    if (!r) return;
    above_in(r->filter, w);
    switch ((int32_t)r->tag) {
    case T_RSubJoin:
        above_in(r->join_cond, w);
        above_in_rel(r->left, w);
        above_in_rel(r->right, w);
        break;
    case T_RSetOp:
        above_in_rel(r->left, w);
        above_in_rel(r->right, w);
        break;
    case T_RSubQry: above_in_query(r->subq, w); break;
    // A table function's operand may read an enclosing block's row.
    case T_RTable: above_in(r->func_expr, w); break;
    default: break;
    }
}

// The clauses of a block other than its WHERE clause and select list.
void above_in_other_clauses(Query* q, AboveWalk& w) {
    for (List* c = q->join_conds; c; c = c->next) above_in((Expr*)c->datum.ptr, w);
    above_in_list(q->group_keys, w);
    for (List* c = q->sort_items; c; c = c->next) above_in(((SortItem*)c->datum.ptr)->expr, w);
    for (List* c = q->aggrs; c; c = c->next) above_in(((AggrItem*)c->datum.ptr)->arg, w);
    above_in_list(q->returning, w);
    above_in(q->having, w);
    above_in(q->connect_by, w);
    above_in(q->start_with, w);
    for (List* c = q->pulled_sublinks; c; c = c->next) {
        auto* l = (ExprSubLink*)c->datum.ptr;
        above_in_list(l->operands, w);
        above_in_list(l->outer_keys, w);
        above_in(l->pair_filter, w);
        if (l->subq) above_in_query(l->subq, w);
    }
    for (List* c = q->from; c; c = c->next) above_in_rel((Relation*)c->datum.ptr, w);
    above_in_rel(q->setop, w);
}

void above_in_query(Query* q, AboveWalk& w) {
    above_in_list(q->targets, w);
    above_in(q->where, w);
    above_in_other_clauses(q, w);
}

// Whether sub reads outer (or a block above it) anywhere but in its WHERE
// clause and select list.
bool reads_above_elsewhere(Query* sub, Query* outer) {
    AboveWalk w{outer, nullptr, true, false};
    above_in_other_clauses(sub, w);
    return w.any;
}

bool reads_above(Expr* e, Query* outer) {
    AboveWalk w{outer, nullptr, true, false};
    above_in(e, w);
    return w.any;
}

bool list_reads_above(List* l, Query* outer) {
    for (List* c = l; c; c = c->next)
        if (reads_above((Expr*)c->datum.ptr, outer)) return true;
    return false;
}

// ---- dependence ----

int rel_depend(Relation* r, Query* outer) {
    if (!r) return 0;
    switch ((int32_t)r->tag) {
    case T_RSubQry: return check_above_depend(r->subq, outer);
    case T_RSetOp: return check_above_depend_setop(r, outer);
    case T_RSubJoin: {
        int a = rel_depend(r->left, outer), b = rel_depend(r->right, outer);
        return a > b ? a : b;
    }
    // A table function over an enclosing row: no key can stand for it.
    case T_RTable: return r->func_expr && reads_above(r->func_expr, outer) ? 2 : 0;
    default: return 0;
    }
}

// ---- the single-row test of a scalar comparison ----

// Whether sub yields at most one row per outer row: its one relation is a
// base table and its WHERE clause holds equalities of every column of one
// unique key with constants, parameters or expressions of outer blocks.
bool single_row_by_unique_key(Query* sub) {
    if (!sub->from || sub->from->next || sub->aggrs || sub->group_keys || sub->setop) return false;
    auto* r = (Relation*)sub->from->datum.ptr;
    if (r->tag != T_RTable || !r->object) return false;
    Table* t = (Table*)r->object;
    List* cols = nullptr;
    for (List* c = expand_and_expr(sub->where); c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        if (!is_eq(e)) continue;
        auto* o = (ExprOp*)e;
        for (int side = 0; side < 2; side++) {
            Expr* a = side ? o->right : o->left;
            Expr* b = side ? o->left : o->right;
            if (a->tag != T_ExprField) continue;
            auto* f = (ExprField*)a;
            if (f->rel != r || f->col < 0 || f->row_kind != ROW_PLAIN || f->qry != sub->scope) continue;
            if (has_sublink(b)) continue;
            if (!is_const_or_param(b) && qry_expr_relevancy(sub, b) != 2) continue;
            cols = lappendi(cols, f->col);
        }
    }
    if (!cols) return false;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || !(ix->is_unique || ix->is_primary) || ix->valid <= 0 || ix->is_local || ix->key_num <= 0) continue;
        bool all = true;
        for (int j = 0; j < ix->key_num && all; j++)
            all = !ix->keys[j].expr && int_member(ix->keys[j].col_no, cols);
        if (all) return true;
    }
    return false;
}

int32_t cmp_code(const char* op) {
    static const char* const ops[] = {"=", ">", "<", ">=", "<="};
    for (int i = 0; i < 5; i++)
        if (!strcmp(op, ops[i])) return i + 1;
    return !strcmp(op, "<>") ? 6 : 0;
}

// The scalar sub-link standing (under casts) as e, with the casts.
ExprSubLink* scalar_under_casts(Expr* e, List*& casts) {
    while (e && e->tag == T_ExprCast) {
        casts = lcons(e, casts);  // innermost first
        e = ((ExprUnary*)e)->arg;
    }
    if (!e || e->tag != T_ExprSubLink || ((ExprSubLink*)e)->kind != SUBLINK_EXPR) return nullptr;
    return (ExprSubLink*)e;
}

void remove_sublink(Query* q, ExprSubLink* l) {
    List* kept = nullptr;
    for (List* c = q->sublinks; c; c = c->next)
        if (c->datum.ptr != l) kept = lappend(kept, c->datum.ptr);
    q->sublinks = kept;
}

// ---- aggregates over no row ----

bool aggr_named(AggrRef* r, const char* name) {
    return r->item && r->item->aggre && r->item->aggre->name && !strcasecmp(r->item->aggre->name, name);
}

// An output whose value over no row is NULL.
bool null_over_no_row(Expr* e) {
    while (e && e->tag == T_ExprCast) e = ((ExprUnary*)e)->arg;
    if (!e || e->tag != T_AggrRef) return false;
    auto* r = (AggrRef*)e;
    static const char* const names[] = {"MAX", "MIN", "SUM", "AVG"};
    for (const char* n : names)
        if (aggr_named(r, n)) return true;
    return false;
}

// ---- preparing one correlated link ----

enum Outcome { KEPT = 0, PREPARED = 1 };

// Pulls the correlation of link's sub-query (which depends on q alone)
// into keys and a pair filter. where_level: a WHERE conjunct the planner
// places as a join (a scalar value is no condition there).
Outcome prepare_correlated(Query* q, ExprSubLink* link, Path* path, bool where_level) {
    Query* sub = link->subq;
    int kind = link->kind;
    bool exists_form = kind == SUBLINK_EXISTS || kind == SUBLINK_EXISTS_CMP || kind == SUBLINK_NOT_EXISTS;
    bool single_form = kind == SUBLINK_SINGLE || kind == SUBLINK_ROWCOMPARE || kind == SUBLINK_EXPR ||
                       kind == SUBLINK_UNIQUE;
    if (kind > SUBLINK_UNIQUE || (where_level && kind == SUBLINK_EXPR)) return KEPT;
    if (sub->setop || !sub->from || sub->connect_by) return KEPT;
    if (!exists_form && list_reads_above(sub->targets, q)) return KEPT;
    if (reads_above_elsewhere(sub, q)) return KEPT;
    Expr *local = nullptr, *outer = nullptr;
    List *inner_keys = nullptr, *outer_keys = nullptr, *rest = nullptr;
    split_sublink_where(sub, sub->where, &local, &outer, &inner_keys, &outer_keys, &rest);
    if (!inner_keys || has_sublink(outer)) return KEPT;
    for (List* c = rest; c; c = c->next)
        if (has_sublink((Expr*)c->datum.ptr)) return KEPT;
    for (List* c = outer_keys; c; c = c->next)
        if (has_sublink((Expr*)c->datum.ptr)) return KEPT;
    bool count_flag = false;
    if (sub->aggrs) {
        if (sub->group_keys || sub->grouping_items || rest || sub->having || sub->windows) return KEPT;
        if (exists_form || kind == SUBLINK_ALL || kind == SUBLINK_UNIQUE) return KEPT;
        for (List* c = sub->targets; c; c = c->next) {
            auto* t = (Expr*)c->datum.ptr;
            if (null_over_no_row(t)) continue;
            bool count = t->tag == T_AggrRef && aggr_named((AggrRef*)t, "COUNT") && t->type &&
                         t->type->type_id == TYPE_I8;
            if (!count || sub->targets->next || (kind != SUBLINK_SINGLE && kind != SUBLINK_EXPR)) return KEPT;
            count_flag = true;
        }
    } else {
        if (sub->having || sub->windows) return KEPT;
        if (sub->group_keys || sub->grouping_items) {
            if (!exists_form) return KEPT;
        }
        if (sub->distinct && single_form) return KEPT;
        // An index of the sub-query's one table serves the scalar form.
        if (kind == SUBLINK_EXPR && path && length(sub->from) == 1 &&
            ((Relation*)sub->from->datum.ptr)->tag == T_RTable && can_use_idx_path(sub, inner_keys, local, path))
            return KEPT;
    }
    // Prepared from here on.
    List* earlier = sub->targets;
    if (exists_form) {
        earlier = nullptr;
        sub->distinct = 0;
        if (!sub->aggrs) {
            sub->group_keys = nullptr;
            sub->grouping_items = nullptr;
        }
    } else if (!sub->aggrs) {
        sub->distinct = 0;  // ANY and ALL: a set either way
    }
    List* targets = nullptr;
    for (List* c = inner_keys; c; c = c->next) targets = lappend(targets, c->datum.ptr);
    Expr* pair = outer;
    if (!sub->aggrs) {
        // The columns of the sub-query the rest of the correlation reads.
        for (List* c = rest; c; c = c->next) {
            List* fields = nullptr;
            traver_expr(
                (Expr*)c->datum.ptr,
                [](Expr* e, void* a, void* b) -> uint8_t {
                    if (e->tag == T_ExprField) {
                        auto* f = (ExprField*)e;
                        auto* s = (Query*)b;
                        if ((f->qry == s || f->qry == s->scope) && !member(f, *(List**)a))
                            *(List**)a = lappend(*(List**)a, f);
                        return 0;
                    }
                    return e->tag != T_ExprSubLink;
                },
                &fields, sub);
            for (List* f = fields; f; f = f->next)
                if (!member(f->datum.ptr, targets)) targets = lappend(targets, f->datum.ptr);
            pair = make_and_expr(pair, (Expr*)c->datum.ptr);
        }
    }
    int n = length(earlier);
    int32_t* map = n ? (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * n)) : nullptr;
    int i = 0;
    for (List* c = earlier; c; c = c->next, i++) {
        // A target already in the list (an inner key, a column the pair
        // filter reads) is read there.
        int found = member_no(c->datum.ptr, targets);
        if (found < 0) {
            found = length(targets);
            targets = lappend(targets, c->datum.ptr);
        }
        map[i] = found;
    }
    sub->targets = targets;
    sub->where = local;
    sub->sort_items = nullptr;  // no LIMIT here: order is meaningless
    if (sub->aggrs) {
        List* keys = nullptr;
        for (List* c = inner_keys; c; c = c->next) keys = lappend(keys, c->datum.ptr);
        sub->group_keys = keys;
        sub->grouping_items = nullptr;
    }
    link->outer_keys = outer_keys;
    link->pair_filter = pair;
    link->target_map = map;
    link->target_count = n;
    link->count_flag = count_flag;
    // The outer block is read through the link now.
    List* refs = nullptr;
    for (List* c = sub->outer_refs; c; c = c->next)
        if (c->datum.ptr != q && c->datum.ptr != q->scope) refs = lappend(refs, c->datum.ptr);
    sub->outer_refs = refs;
    return PREPARED;
}

// The ROWNUM test of the planner (ROWNUM or LIMIT in the block or a FROM
// sub-query), and OFFSET: the rows a block yields depend on their order.
bool uses_rownum(Query* sub) { return check_use_rownum(sub) || sub->offset > 0; }

// The hint that keeps a sub-query as it is.
bool keep_hint(Query* sub) {
    if (!sub->hints) return false;
    auto* h = (RawNode*)sub->hints->datum.ptr;
    return h && (int32_t)h->type == 944 && ((AssistantStmt*)h)->hint == 2;
}

}  // namespace

// ---- interfaces ----

int check_above_depend_setop(RSetOp* s, Query* outer) {
    if (!s) return 0;
    if (s->tag == T_RSetOp) {
        int a = check_above_depend_setop(s->left, outer), b = check_above_depend_setop(s->right, outer);
        return a > b ? a : b;
    }
    if (s->tag == T_RSubQry) return check_above_depend(s->subq, outer);
    return 0;
}

int check_above_depend(Query* sub, Query* outer) {
    if (!sub) return 0;
    for (List* c = sub->from; c; c = c->next)
        if (rel_depend((Relation*)c->datum.ptr, outer) > 0) return 2;
    if (sub->setop && check_above_depend_setop(sub->setop, outer) > 0) return 2;
    for (List* c = sub->sublinks; c; c = c->next)
        if (check_above_depend(((ExprSubLink*)c->datum.ptr)->subq, outer) > 0) return 2;
    for (List* c = sub->pulled_sublinks; c; c = c->next)
        if (check_above_depend(((ExprSubLink*)c->datum.ptr)->subq, outer) > 0) return 2;
    int r = 0;
    for (List* c = sub->outer_refs; c; c = c->next) {
        auto* e = (Query*)c->datum.ptr;
        if (e == outer || e == outer->scope) {
            r = 1;
            continue;
        }
        if (is_above(e, outer->parent)) return 2;
    }
    return r;
}

List* pick_above_expr_list(Query* sub, Query* outer) {
    List* out = nullptr;
    pick_above_expr_list(sub, outer, out);
    return out;
}

void pick_above_expr_list(Query* sub, Query* outer, List*& out) {
    AboveWalk w{outer, &out, false, false};
    above_in_query(sub, w);
}

bool split_sublink_where(Query* sub, Expr* where, Expr** local, Expr** outer, List** inner_keys, List** outer_keys,
                         List** rest) {
    for (List* c = expand_and_expr(where); c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        int r = qry_expr_relevancy(sub, e);
        if (r <= 1) {
            *local = make_and_expr(*local, e);
            continue;
        }
        if (r == 2) {
            *outer = make_and_expr(*outer, e);
            continue;
        }
        if (is_eq(e)) {
            auto* o = (ExprOp*)e;
            if (is_lob_expr(o->left) || is_lob_expr(o->right)) lm_raise(3, ERR_5272);
            int rl = qry_expr_relevancy(sub, o->left), rr = qry_expr_relevancy(sub, o->right);
            Expr *in = nullptr, *out = nullptr;
            if (rl == 1 && rr == 2) {
                in = o->left;
                out = o->right;
            } else if (rl == 2 && rr == 1) {
                in = o->right;
                out = o->left;
            }
            if (in) {
                int32_t len = out->type && out->type->type_id == TYPE_NUM ? out->len : -1;
                *inner_keys = lappend(*inner_keys, cast_expr(in, out->type, len));
                *outer_keys = lappend(*outer_keys, out);
                continue;
            }
        }
        *rest = lappend(*rest, e);
    }
    return true;
}

Expr* split_sublink_expr(Query* q, Expr* cond, List*& links) {
    if (!cond) return nullptr;
    if (cond->tag == T_ExprAnd) {
        auto* o = (ExprOp*)cond;
        Expr* l = split_sublink_expr(q, o->left, links);
        Expr* r = split_sublink_expr(q, o->right, links);
        // The analyser shares nodes: a changed AND is a new node.
        if (l == o->left && r == o->right) return cond;
        return make_and_expr(l, r);
    }
    if (cond->tag == T_ExprSubLink) {
        remove_sublink(q, (ExprSubLink*)cond);
        links = lappend(links, cond);
        return nullptr;
    }
    if (cond->tag != T_ExprOp) return cond;
    auto* o = (ExprOp*)cond;
    List* casts = nullptr;
    ExprSubLink* s = o->oname && o->left && o->op ? scalar_under_casts(o->right, casts) : nullptr;
    if (!s || !cmp_code(o->oname) || has_sublink(o->left)) return cond;
    Query* sub = s->subq;
    if (!sub || sub->setop || !sub->targets || check_above_depend(sub, q) != 1 || uses_rownum(sub)) return cond;
    // The sub-query's value as the operator reads it.
    auto* t = (Expr*)sub->targets->datum.ptr;
    for (List* c = casts; c; c = c->next) t = cast_expr(t, ((Expr*)c->datum.ptr)->type, ((Expr*)c->datum.ptr)->len);
    Operator* op = o->op;
    if (op->right && t->type && t->type->type_id != op->right->type_id) t = cast_expr(t, op->right, -1);
    if (!t->type || !o->left->type || t->type->type_id != o->left->type->type_id) return cond;
    auto* n = (ExprSubLink*)newNode(sizeof(ExprSubLink), T_ExprSubLink);
    n->subq = sub;
    n->type = SysTypeBool;
    n->len = -1;
    if (!sub->aggrs && sub->from && single_row_by_unique_key(sub)) {
        // At most one row: the comparison goes into the sub-query.
        auto* c = (ExprOp*)newNode(sizeof(ExprOp), T_ExprOp);
        *c = *o;
        c->planned = nullptr;
        c->name = nullptr;
        c->right = t;
        sub->where = make_and_expr(sub->where, c);
        n->kind = SUBLINK_EXISTS_CMP;
    } else {
        sub->targets->datum.ptr = t;
        n->kind = SUBLINK_SINGLE;
        n->cmp = cmp_code(o->oname);
        n->operands = lappend(nullptr, o->left);
    }
    remove_sublink(q, s);
    links = lappend(links, n);
    return nullptr;
}

void transfer_constraint_parent(Query* q, ExprSubLink* link) {
    Query* sub = link->subq;
    if (!sub || !sub->where) return;
    List* cons = nullptr;
    // On a copy: the sub-query's WHERE clause stays as it is.
    split_constraints(Copy_Expr(sub->where), cons);
    for (List* c = cons; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        Expr* col = nullptr;
        switch ((int32_t)e->tag) {
        case T_ExprIn: col = ((ExprIn*)e)->arg; break;
        case T_ExprBetween: col = ((ExprBetween*)e)->a1; break;
        case T_ExprOp: {
            auto* o = (ExprOp*)e;
            col = o->left && o->left->tag == T_ExprField ? o->left : o->right;
            break;
        }
        default: break;
        }
        if (!col || col->tag != T_ExprField) continue;
        int pos = 0;
        Expr* operand = nullptr;
        for (List* t = sub->targets; t && !operand; t = t->next, pos++)
            if (t->datum.ptr == col) operand = (Expr*)nth(pos, link->operands);
        // Only an operand of the column's own type: no cast changes what
        // the constraint admits.
        if (!operand || !operand->type || !col->type || operand->type->type_id != col->type->type_id) continue;
        if (has_sublink(operand)) continue;
        Expr* copy = dup_expr(curr_mem(), e);
        copy->planned = nullptr;
        switch ((int32_t)copy->tag) {
        case T_ExprIn: ((ExprIn*)copy)->arg = operand; break;
        case T_ExprBetween: ((ExprBetween*)copy)->a1 = operand; break;
        default: {
            auto* o = (ExprOp*)copy;
            if (o->left == col) o->left = operand;
            else o->right = operand;
            break;
        }
        }
        q->where = make_and_expr(q->where, copy);
    }
}

void transfer_constraints_sublk(Query* q, List* constraints) {
    if (!constraints) return;
    for (List* c = q->pulled_sublinks; c; c = c->next) {
        auto* l = (ExprSubLink*)c->datum.ptr;
        if (l->outer_keys) transfer_constraints_into_subqry(l->subq, l->outer_keys, constraints);
    }
}

namespace {

// Whether a scan of the FROM tree locks the rows it delivers (FOR UPDATE,
// or the rows a change reaches), in a derived table or view too.
bool locks_rows(Relation* r) {
    if (!r) return false;
    if (r->for_update) return true;
    if (r->tag == T_RSubJoin) return locks_rows(r->left) || locks_rows(r->right);
    if (r->tag == T_RSubQry && r->subq && !r->subq->setop)
        for (List* c = r->subq->from; c; c = c->next)
            if (locks_rows((Relation*)c->datum.ptr)) return true;
    return false;
}

}  // namespace

// A correlated IN (= ANY) conjunct of a WHERE clause as EXISTS: each
// pair's comparison AND-ed into the sub-query's WHERE, where it becomes a
// key of the link like the correlation. Only a conjunct of the WHERE
// clause: there UNKNOWN drops the row as FALSE does, while EXISTS never
// answers UNKNOWN (as a value, under NOT or OR, IN stays IN).
static void correlated_in_as_exists(ExprSubLink* l) {
    static const char* const ops[] = {nullptr, "=", ">", "<", ">=", "<="};
    Query* sub = l->subq;
    if (l->kind != SUBLINK_ANY || l->cmp < 1 || l->cmp > 5 || sub->aggrs || !sub->from || sub->setop ||
        sub->command != CMD_SELECT || length(l->operands) != length(sub->targets))
        return;
    Expr* cond = nullptr;
    try {
        for (List *a = l->operands, *t = sub->targets; a && t; a = a->next, t = t->next)
            cond = make_and_expr(cond, make_expr_op(ops[l->cmp], (Expr*)a->datum.ptr, (Expr*)t->datum.ptr, nullptr));
    } catch (LMEx1&) {
        clear_thd_error();
        return;  // no operator for the pair: evaluated as IN
    }
    sub->where = make_and_expr(sub->where, cond);
    l->kind = SUBLINK_EXISTS;
    l->cmp = 0;
    l->operands = nullptr;
}

void pullup_sublinks(Query* q) {
    // The WHERE clause of a hierarchical query filters the rows the
    // hierarchy gives: its conjuncts stay together.
    if (!q || !q->where || q->setop || q->connect_by) return;
    // A locking scan that waited for a row reads it again and checks its
    // conditions again, sub-links made again included: a link joined to
    // the scan would judge the row by the sub-query's rows read before the
    // wait. The sub-links stay conditions evaluated per row.
    for (List* c = q->from; c; c = c->next)
        if (locks_rows((Relation*)c->datum.ptr)) return;
    q->where = or_to_and(q->where);
    List* links = nullptr;
    q->where = split_sublink_expr(q, q->where, links);
    List* prepared = nullptr;
    for (List* c = links; c; c = c->next) {
        auto* l = (ExprSubLink*)c->datum.ptr;
        Query* sub = l->subq;
        bool done = false;
        if (sub) {
            pullup_subqry(sub, 2);
            int dep = check_above_depend(sub, q);
            bool rn = uses_rownum(sub);
            if (rn || dep != 1) {
                // Uncorrelated IN and NOT IN match the operands as keys.
                if (!rn && dep == 0 && l->kind == SUBLINK_ALL && l->cmp == 6) done = true;
                if (!rn && dep == 0 && l->kind == SUBLINK_ANY && l->cmp == 1) {
                    done = true;
                    transfer_constraint_parent(q, l);
                }
            } else {
                correlated_in_as_exists(l);
                done = prepare_correlated(q, l, nullptr, true) == PREPARED;
            }
        }
        if (done) {
            prepared = lappend(prepared, l);
        } else {
            // Evaluated as an expression over the rows that reach it.
            q->where = make_and_expr(q->where, l);
            q->sublinks = lappend(q->sublinks, l);
        }
    }
    for (List* c = prepared; c; c = c->next) q->pulled_sublinks = lappend(q->pulled_sublinks, c->datum.ptr);
}

void pretreat_sublink(Query* q, ExprSubLink* link, Path* path) {
    Query* sub = link->subq;
    if (!sub || link->outer_keys) return;
    int dep = check_above_depend(sub, q);
    if (keep_hint(sub) || dep != 1 || uses_rownum(sub)) {
        link->above_refs = pick_above_expr_list(sub, q);
        return;
    }
    prepare_correlated(q, link, path, false);
}
