// The rewrite of a SELECT before its operators are built: plans change,
// rows never.
//
// 1. Sub-query pull-up: a FROM sub-query that only filters and projects
//    (no aggregate, grouping, DISTINCT, ORDER BY, LIMIT, ROWNUM, set
//    operation, hierarchy or window, no sub-link) is merged into the block
//    that reads it: its relations join the block's FROM list, its WHERE the
//    block's WHERE, and every reference to one of its columns becomes the
//    expression behind that column.
// 2. WHERE pretreatment, per block: common conjuncts are factored out of a
//    top OR; constraints (a column against a constant) are split off,
//    carried through column equalities to the equal columns, and merged per
//    column, so that a = 1 AND a = 2 becomes FALSE and a >= 5 AND a <= 5
//    becomes a = 5; column equalities are gathered into families and put
//    back as their transitive closure, so that each pair of equal columns
//    can serve as a join key.
// Nodes are compared by identity, as the analyser shares them; every new
// node is made in the current context.
#include "sql/rewrite.h"

#include <cstring>
#include <string>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/expr_walk.h"
#include "sql/query.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

bool is_const(Expr* e) { return e && e->tag == T_ExprConst; }
bool is_const_or_param(Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }
bool is_op(Expr* e, const char* name) {
    return e && e->tag == T_ExprOp && ((ExprOp*)e)->oname && !strcmp(((ExprOp*)e)->oname, name);
}

uint8_t find_sublink(Expr* e, void* a, void*) {
    if (e->tag == T_ExprSubLink || e->tag == T_ExprRownum) {
        *(bool*)a = true;
        return 0;
    }
    return 1;
}
bool has_sublink(Expr* e) {
    bool found = false;
    if (e) traver_expr(e, find_sublink, &found, nullptr);
    return found;
}

Expr* make_or_expr(Expr* a, Expr* b) {
    if (!a) return b;
    if (!b) return a;
    auto* o = (ExprOp*)newNode(sizeof(ExprOp), (NodeTag)T_ExprOr);
    o->oname = (char*)"OR";
    o->left = a;
    o->right = b;
    o->type = a->type;
    o->len = -1;
    return o;
}

void flatten(Expr* e, int32_t tag, List*& out) {
    if (!e) return;
    if ((int32_t)e->tag == tag) {
        flatten(((ExprOp*)e)->left, tag, out);
        flatten(((ExprOp*)e)->right, tag, out);
        return;
    }
    out = lappend(out, e);
}

// ---- constraints ----

// The mirror of a comparison whose constant stands on the left.
const char* mirrored(const char* op) {
    static const char* const pairs[][2] = {{"=", "="}, {"<", ">"}, {"<=", ">="}, {">", "<"}, {">=", "<="}};
    for (auto& p : pairs)
        if (!strcmp(op, p[0])) return p[1];
    return nullptr;
}

// A constraint x op c with the constant normalised to the right.
struct Cons {
    Expr* node;
    Expr* x;
    const char* op;  // null: another shape (kept as it is)
    Expr* c;
};

Cons shape_of(Expr* e) {
    Cons k{e, nullptr, nullptr, nullptr};
    if (e->tag != T_ExprOp) return k;
    auto* o = (ExprOp*)e;
    if (!o->oname || !o->left || !o->right) return k;
    if (is_const_or_param(o->right) && !is_const_or_param(o->left)) {
        k.x = o->left;
        k.op = o->oname;
        k.c = o->right;
    } else if (is_const_or_param(o->left) && !is_const_or_param(o->right)) {
        k.x = o->right;
        k.op = mirrored(o->oname);
        k.c = o->left;
    }
    return k;
}

bool is_constraint(Expr* e) {
    switch ((int32_t)e->tag) {
    case T_ExprOp: {
        Cons k = shape_of(e);
        return k.x && !has_sublink(k.x);
    }
    case T_ExprBetween: {
        auto* b = (ExprBetween*)e;
        return is_const_or_param(b->a2) && is_const_or_param(b->a3) && !has_sublink(b->a1);
    }
    case T_ExprIn:
        return !has_sublink(((ExprIn*)e)->arg);
    default:
        return false;
    }
}

// -1, 0, 1, or 2 when the two constants cannot be compared.
int compare_consts(Expr* x, Expr* a, Expr* b) {
    if (!is_const(a) || !is_const(b) || !x->type || !x->type->cmp || !a->type || !b->type) return 2;
    if (a->type->type_id != x->type->type_id || b->type->type_id != x->type->type_id) return 2;
    LMVar* va = &((ExprConst*)a)->value;
    LMVar* vb = &((ExprConst*)b)->value;
    if (var_is_null(va) || var_is_null(vb)) return 2;
    int r = x->type->cmp(var_data(va), (int)va->len, var_data(vb), (int)vb->len);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

enum { KEEP_N, KEEP_E, FALSE_, EQUAL_N, NO_MERGE };

// n: x p c1 against e: x q c2. Pairs whose intersection is a range of two
// ends stay as they are (both conditions still hold).
int merge_pair(const Cons& n, const Cons& e) {
    int r = compare_consts(n.x, n.c, e.c);
    if (r == 2) return NO_MERGE;
    std::string p = n.op, q = e.op;
    bool lt = r < 0, gt = r > 0, eq = r == 0;
    if (p == "=") {
        if (q == "<") return lt ? KEEP_N : FALSE_;
        if (q == "<=") return !gt ? KEEP_N : FALSE_;
        if (q == "=") return eq ? KEEP_N : FALSE_;
        if (q == ">") return gt ? KEEP_N : FALSE_;
        if (q == ">=") return !lt ? KEEP_N : FALSE_;
        return NO_MERGE;
    }
    if (q == "=") {
        // The same table mirrored: e is the equality.
        if (p == "<") return gt ? KEEP_E : FALSE_;
        if (p == "<=") return !lt ? KEEP_E : FALSE_;
        if (p == ">") return lt ? KEEP_E : FALSE_;
        if (p == ">=") return !gt ? KEEP_E : FALSE_;
        return NO_MERGE;
    }
    bool p_up = p == "<" || p == "<=", q_up = q == "<" || q == "<=";
    bool p_low = p == ">" || p == ">=", q_low = q == ">" || q == ">=";
    if (p_up && q_up) {
        // The smaller bound wins; at equal bounds the strict one.
        if (lt) return KEEP_N;
        if (gt) return KEEP_E;
        return p == "<" ? KEEP_N : KEEP_E;
    }
    if (p_low && q_low) {
        if (gt) return KEEP_N;
        if (lt) return KEEP_E;
        return p == ">" ? KEEP_N : KEEP_E;
    }
    if ((p_up && q_low) || (p_low && q_up)) {
        // An upper bound below a lower bound, or equal with a strict end,
        // is empty; equal with both ends included is one point.
        const Cons& up = p_up ? n : e;
        const Cons& low = p_up ? e : n;
        int u = compare_consts(n.x, up.c, low.c);
        if (u < 0) return FALSE_;
        if (u == 0) return strcmp(up.op, "<=") || strcmp(low.op, ">=") ? FALSE_ : EQUAL_N;
        return NO_MERGE;
    }
    return NO_MERGE;
}

}  // namespace

Expr* make_and_expr(Expr* a, Expr* b) {
    if (!a) return b;
    if (!b) return a;
    auto* o = (ExprOp*)newNode(sizeof(ExprOp), (NodeTag)T_ExprAnd);
    o->oname = (char*)"AND";
    o->left = a;
    o->right = b;
    o->type = a->type && a->type->type_id == TYPE_BOOL ? a->type : b->type;
    o->len = -1;
    return o;
}

List* expand_and_expr(Expr* e) {
    List* out = nullptr;
    flatten(e, T_ExprAnd, out);
    return out;
}

List* or_to_list(Expr* e) {
    List* out = nullptr;
    flatten(e, T_ExprOr, out);
    return out;
}

List* expand_or_expr(Expr* e) {
    List* out = nullptr;
    for (List* c = or_to_list(e); c; c = c->next) out = lappend(out, expand_and_expr((Expr*)c->datum.ptr));
    return out;
}

Expr* or_to_and(Expr* e) {
    if (!e) return e;
    if (e->tag == T_ExprAnd) {
        auto* o = (ExprOp*)e;
        o->left = or_to_and(o->left);
        o->right = or_to_and(o->right);
        return e;
    }
    if (e->tag != T_ExprOr) return e;
    List* disj = expand_or_expr(e);
    Expr* common = nullptr;
    List* first = (List*)disj->datum.ptr;
    List* kept_first = nullptr;
    for (List* c = first; c; c = c->next) {
        Expr* x = (Expr*)c->datum.ptr;
        bool everywhere = true;
        for (List* d = disj->next; d && everywhere; d = d->next) everywhere = member(x, (List*)d->datum.ptr);
        if (everywhere && !member(x, kept_first)) {
            common = make_and_expr(common, x);
            kept_first = lappend(kept_first, x);
        }
    }
    if (!common) return e;
    Expr* ors = nullptr;
    bool emptied = false;
    for (List* d = disj; d; d = d->next) {
        Expr* rest = nullptr;
        for (List* c = (List*)d->datum.ptr; c; c = c->next)
            if (!member(c->datum.ptr, kept_first)) rest = make_and_expr(rest, (Expr*)c->datum.ptr);
        if (!rest) emptied = true;
        ors = make_or_expr(ors, rest);
    }
    return emptied ? common : make_and_expr(common, ors);
}

Expr* split_constraints(Expr* cond, List*& constraints) {
    if (!cond) return nullptr;
    if (cond->tag == T_ExprAnd) {
        auto* o = (ExprOp*)cond;
        Expr* l = split_constraints(o->left, constraints);
        Expr* r = split_constraints(o->right, constraints);
        return make_and_expr(l, r);
    }
    if (is_constraint(cond)) {
        constraints = lappend(constraints, cond);
        return nullptr;
    }
    return cond;
}

List* merge_constraints(List* constraints, bool& contradiction) {
    contradiction = false;
    List* merged = nullptr;
    for (List* c = constraints; c; c = c->next) {
        auto* n = (Expr*)c->datum.ptr;
        Cons cn = shape_of(n);
        bool done = false;
        if (cn.op && is_const(cn.c)) {
            for (List* m = merged; m && !done; m = m->next) {
                Cons ce = shape_of((Expr*)m->datum.ptr);
                if (!ce.op || ce.x != cn.x || !is_const(ce.c)) continue;
                switch (merge_pair(cn, ce)) {
                case KEEP_N: m->datum.ptr = n; done = true; break;
                case KEEP_E: done = true; break;
                case FALSE_: contradiction = true; return nullptr;
                case EQUAL_N: m->datum.ptr = make_expr_op("=", cn.x, cn.c, nullptr); done = true; break;
                default: break;
                }
            }
        }
        if (!done && !member(n, merged)) merged = lappend(merged, n);
    }
    return merged;
}

Expr* pick_equal_family(Expr* e, List*& families) {
    if (!e) return nullptr;
    if (e->tag == T_ExprAnd) {
        auto* o = (ExprOp*)e;
        Expr* l = pick_equal_family(o->left, families);
        Expr* r = pick_equal_family(o->right, families);
        return make_and_expr(l, r);
    }
    if (!is_op(e, "=")) return e;
    auto* o = (ExprOp*)e;
    if (!o->left || !o->right || o->left->tag != T_ExprField || o->right->tag != T_ExprField) return e;
    // Members of one family are compared pairwise: one type only.
    if (!o->left->type || !o->right->type || o->left->type->type_id != o->right->type->type_id) return e;
    for (List* f = families; f; f = f->next) {
        auto*& fam = *(List**)&f->datum.ptr;
        bool has_l = member(o->left, fam), has_r = member(o->right, fam);
        if (!has_l && !has_r) continue;
        if (!has_l) fam = lappend(fam, o->left);
        if (!has_r) fam = lappend(fam, o->right);
        return nullptr;
    }
    families = lappend(families, lappend(lappend(nullptr, o->left), o->right));
    return nullptr;
}

List* transfer_constraints(Expr* conds, List* constraints) {
    List* out = nullptr;
    List* eqs = nullptr;
    for (List* c = expand_and_expr(conds); c; c = c->next)
        if (is_op((Expr*)c->datum.ptr, "=") && !has_sublink((Expr*)c->datum.ptr)) eqs = lappend(eqs, c->datum.ptr);
    if (!eqs) return nullptr;
    for (List* c = constraints; c; c = c->next) {
        Cons k = shape_of((Expr*)c->datum.ptr);
        if (!k.op || !mirrored(k.op)) continue;
        // Every expression equal to x, followed through chains.
        List* equal = lappend(nullptr, k.x);
        for (bool grew = true; grew;) {
            grew = false;
            for (List* q = eqs; q; q = q->next) {
                auto* o = (ExprOp*)q->datum.ptr;
                if (member(o->left, equal) && !member(o->right, equal)) {
                    equal = lappend(equal, o->right);
                    grew = true;
                } else if (member(o->right, equal) && !member(o->left, equal)) {
                    equal = lappend(equal, o->left);
                    grew = true;
                }
            }
        }
        // Strict comparisons travel in their non-strict form.
        const char* op = !strcmp(k.op, "<") ? "<=" : !strcmp(k.op, ">") ? ">=" : k.op;
        for (List* y = equal->next; y; y = y->next) {
            auto* ye = (Expr*)y->datum.ptr;
            // Only to an expression of the same type: no cast changes what
            // the constant means.
            if (!ye->type || !k.x->type || ye->type->type_id != k.x->type->type_id) continue;
            out = lappend(out, make_expr_op(op, ye, k.c, nullptr));
        }
    }
    return out;
}

Expr* pretreat_cond_expr(Query* q, Expr* cond) {
    if (!cond) return nullptr;
    cond = or_to_and(cond);
    List* constraints = nullptr;
    Expr* rest = split_constraints(cond, constraints);
    if (rest) {
        List* derived = transfer_constraints(rest, constraints);
        for (List* d = derived; d; d = d->next) constraints = lappend(constraints, d->datum.ptr);
    }
    bool contradiction = false;
    if (length(constraints) > 1) constraints = merge_constraints(constraints, contradiction);
    if (contradiction) return make_const_bool(false);
    (void)q;
    for (List* c = constraints; c; c = c->next) rest = make_and_expr(rest, (Expr*)c->datum.ptr);
    List* families = nullptr;
    rest = pick_equal_family(rest, families);
    for (List* f = families; f; f = f->next) {
        auto* fam = (List*)f->datum.ptr;
        for (List* i = fam; i; i = i->next)
            for (List* j = i->next; j; j = j->next)
                rest = make_and_expr(rest, make_expr_op("=", (Expr*)i->datum.ptr, (Expr*)j->datum.ptr, nullptr));
    }
    return rest;
}

void pretreat_where_clause(Query* q) {
    if (!q->from || !q->where) return;
    q->where = pretreat_cond_expr(q, q->where);
}

// ---- sub-query pull-up ----

namespace {

struct Redirect {
    Query* parent;
    Relation* rel;
    Query* sub;
    List* from;  // old nodes
    List* to;    // their replacements, same positions
};

Expr* redirect_walk(Expr* e, void* a, void*) {
    auto* r = (Redirect*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != r->rel) return e;
    int i = 0;
    for (List* c = r->from; c; c = c->next, i++)
        if (c->datum.ptr == e) return (Expr*)nth(i, r->to);
    auto* f = (ExprField*)e;
    auto* t = (Expr*)nth(f->col, r->sub->targets);
    // A named reference keeps its name on its own copy; so does an
    // expression seen under the derived column's name.
    const char* name = e->name ? e->name : t && t->tag != T_ExprField && !t->name ? get_expr_name(e, true) : nullptr;
    if (name && *name && t && (!t->name || strcmp(t->name, name))) {
        t = dup_expr(curr_mem(), t);
        t->name = (char*)name;
    }
    r->from = lappend(r->from, e);
    r->to = lappend(r->to, t);
    return t;
}

Expr* redirect(Expr* e, Redirect& r) { return e ? traver_modify_expr(e, redirect_walk, &r, nullptr) : e; }

void redirect_list(List* l, Redirect& r) {
    for (List* c = l; c; c = c->next) c->datum.ptr = redirect((Expr*)c->datum.ptr, r);
}

void redirect_joins(Relation* j, Redirect& r) {
    if (!j || j->tag != T_RSubJoin) return;
    j->join_cond = redirect(j->join_cond, r);
    for (int i = 0; i < j->col_num; i++)
        if (j->cols[i]->expr) j->cols[i]->expr = redirect(j->cols[i]->expr, r);
    redirect_joins(j->left, r);
    redirect_joins(j->right, r);
}

bool simple_subquery(Query* s) {
    return s && !s->aggrs && !s->group_keys && !s->grouping_items && !s->distinct && !s->sort_items && !s->setop &&
           !s->uses_rownum && !s->connect_by && !s->windows && !s->has_limit && s->offset <= 0 && !s->sublinks &&
           !s->with_rels && !s->having && !s->outer_refs && s->from;
}

// Whether the block reads the relation anywhere but through its column
// references that can be redirected: a pseudo column, or a sub-link (whose
// own references are not redirected here).
bool reads_rel_otherwise(Query* q, Relation* rel) {
    if (q->sublinks) return true;
    for (List* c = q->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->rel == rel && (f->col < 0 || f->row_kind != ROW_PLAIN)) return true;
    }
    return false;
}

void merge_qry(Query* parent, Relation* rel, Query* sub) {
    Redirect r{parent, rel, sub, nullptr, nullptr};
    redirect_list(parent->targets, r);
    redirect_list(parent->group_keys, r);
    for (List* c = parent->sort_items; c; c = c->next) {
        auto* s = (SortItem*)c->datum.ptr;
        s->expr = redirect(s->expr, r);
    }
    for (List* c = parent->aggrs; c; c = c->next) {
        auto* a = (AggrItem*)c->datum.ptr;
        a->arg = redirect(a->arg, r);
    }
    parent->where = redirect(parent->where, r);
    parent->having = redirect(parent->having, r);
    for (List* c = parent->from; c; c = c->next) redirect_joins((Relation*)c->datum.ptr, r);
    // The sub-query's column references now belong to the parent.
    for (List* c = sub->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->qry == sub || f->qry == sub->scope) f->qry = parent->scope;
        parent->fields = lappend(parent->fields, f);
    }
    List* kept = nullptr;
    for (List* c = parent->fields; c; c = c->next)
        if (((ExprField*)c->datum.ptr)->rel != rel) kept = lappend(kept, c->datum.ptr);
    parent->fields = kept;
    parent->where = make_and_expr(parent->where, sub->where);
}

}  // namespace

void pullup_subqry(Query* q, int32_t mode) {
    (void)mode;  // joins stay as they are in every mode here
    if (q->setop) return;
    List* rebuilt = nullptr;
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (r->tag == T_RSubQry && !r->from_view && !r->filter && simple_subquery(r->subq) &&
            !reads_rel_otherwise(q, r)) {
            Query* sub = r->subq;
            pullup_subqry(sub, mode);
            merge_qry(q, r, sub);
            for (List* s = sub->from; s; s = s->next) rebuilt = lappend(rebuilt, s->datum.ptr);
            continue;
        }
        rebuilt = lappend(rebuilt, r);
    }
    q->from = rebuilt;
}

namespace {

void rewrite_setop(Relation* r);

void rewrite_block(Query* q) {
    if (!q) return;
    for (List* c = q->with_rels; c; c = c->next) rewrite_block(((Relation*)c->datum.ptr)->subq);
    if (q->setop) {
        rewrite_setop(q->setop);
        return;
    }
    pullup_subqry(q, 1);
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (r->tag == T_RSubQry) rewrite_block(r->subq);
        else if (r->tag == T_RSetOp) rewrite_setop(r);
    }
    for (List* c = q->sublinks; c; c = c->next) rewrite_block(((ExprSubLink*)c->datum.ptr)->subq);
    pretreat_where_clause(q);
}

void rewrite_setop(Relation* r) {
    if (!r) return;
    if (r->tag == T_RSetOp) {
        rewrite_setop(r->left);
        rewrite_setop(r->right);
    } else if (r->tag == T_RSubQry) {
        rewrite_block(r->subq);
    }
}

}  // namespace

void rewrite_select(Query* q) { rewrite_block(q); }
