// The analytic steps of a block's operator tree (plan_int.h): grouping sets,
// the hierarchy of CONNECT BY, window functions and the WITH queries read
// by several references. Each builder plans its inputs over the operator
// below it and binds what it computes (the planned slot of the analysed
// expressions) to its own output columns, so everything planned above
// reads them.
#include <cstring>
#include <new>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "sql/expr_walk.h"
#include "sql/plan_int.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

[[noreturn]] void refuse() {
    lm_raise(3, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

TypeID type_of(Expr* e) { return e && e->type ? (TypeID)e->type->type_id : 0; }

uint16_t next_step() { return ++curr_thd()->plan_step; }

template <class T>
T* alloc_n(MemCtx* mem, int n) {
    return (T*)mc_alloc0(mem, (uint32_t)(sizeof(T) * (n > 0 ? n : 1)));
}

}  // namespace

// ---- grouping sets ----------------------------------------------------------------

Scan* plan_hash_grping(PlanCtx& pc, Query* q, Scan* child) {
    MemCtx* mem = pc.mem;
    int kc = length(q->group_keys), ac = length(q->aggrs);
    Eval** exprs = alloc_n<Eval*>(mem, kc + ac + 1);
    Aggre** aggrs = alloc_n<Aggre*>(mem, ac + 1);
    List** extra = alloc_n<List*>(mem, ac + 1);
    bool any_extra = false;
    TypeID* kt = alloc_n<TypeID>(mem, kc + 1);
    CmpFunc* kcmp = alloc_n<CmpFunc>(mem, kc + 1);
    // A select-list item given an alias is a copy of the key's node; it
    // reads the key's output (matched while the copies still equal the keys).
    List* copies = nullptr;
    List* copy_key = nullptr;
    for (List* c = q->targets; c; c = c->next) {
        auto* t = (Expr*)c->datum.ptr;
        int32_t k = member(t, q->group_keys) ? -1 : member_but_name(t, q->group_keys);
        if (k >= 0) {
            copies = lappend(copies, t);
            copy_key = lappendi(copy_key, k);
        }
    }
    int i = 0;
    for (List* c = q->group_keys; c; c = c->next, i++) {
        Expr* k = (Expr*)c->datum.ptr;
        exprs[i] = plan_expr(pc, k);
        kt[i] = type_of(k);
        kcmp[i] = k->type ? k->type->cmp : nullptr;
        if (!kcmp[i]) refuse();
    }
    int a = 0;
    for (List* c = q->aggrs; c; c = c->next, a++) {
        auto* it = (AggrItem*)c->datum.ptr;
        // The sets merge partial states: an aggregate that needs its input
        // sorted or deduplicated, or has no merge, is not run here. A
        // separator follows every state, the merged ones' too.
        if (it->order || it->distinct || !it->aggre || !it->aggre->merge || it->aggre->median)
            refuse();
        for (List* x = it->extra_args; x; x = x->next) extra[a] = mc_lappend(mem, extra[a], plan_expr(pc, (Expr*)x->datum.ptr));
        any_extra |= extra[a] != nullptr;
        aggrs[a] = it->aggre;
        Eval* arg;
        if (it->star || !it->arg) {
            LMVar one{};
            set_i4(&one, 1);
            arg = make_const_node(mem, &one, TYPE_I4);
        } else {
            arg = plan_expr(pc, it->arg);
        }
        exprs[kc + a] = arg;
    }
    int ncore = 0;
    GroupingCore* cores = plan_grouping_sets(mem, q->grouping_items, ncore);
    uint16_t st = next_step();
    auto* g = new (mc_alloc0(mem, sizeof(HashGrouping)))
        HashGrouping(mem, child, kc, 0, ac, exprs, kt, kcmp, aggrs, ncore, cores, 100.0, st, 1,
                     any_extra ? extra : nullptr);
    next_step();  // grouping takes two steps
    i = 0;
    Eval** outs = alloc_n<Eval*>(mem, kc + 1);
    for (List* c = q->group_keys; c; c = c->next, i++) {
        Expr* k = (Expr*)c->datum.ptr;
        outs[i] = make_scan_data(mem, g, i, type_of(k));
        k->planned = outs[i];
    }
    for (List *c = copies, *k = copy_key; c && k; c = c->next, k = k->next)
        ((Expr*)c->datum.ptr)->planned = outs[k->datum.ival];
    a = 0;
    for (List* c = q->aggrs; c; c = c->next, a++) {
        auto* it = (AggrItem*)c->datum.ptr;
        Eval* rd = make_scan_data(mem, g, kc + a, it->ref ? type_of(it->ref) : 0);
        if (it->ref) it->ref->planned = rd;
    }
    Eval* mask = make_scan_data(mem, g, kc + ac, TYPE_I4);
    for (List* c = q->grouping_calls; c; c = c->next) {
        auto* e = (ExprGrouping*)c->datum.ptr;
        // Each argument's bit (the analyser's mask is their OR): GROUPING_ID
        // numbers its arguments in the order they are written.
        int n = length(e->args);
        uint32_t* bits = alloc_n<uint32_t>(mem, n);
        int j = 0;
        for (List* x = e->args; x; x = x->next, j++) {
            int32_t pos = member_no(x->datum.ptr, q->group_keys);
            if (pos < 0) refuse();
            bits[j] = 1u << (kc - 1 - pos);
        }
        bind_output(q, e, make_grouping_node(mem, e->tag == T_ExprGroupingId, mask, bits, n));
    }
    if (q->having) g->having = plan_expr(pc, q->having);
    return g;
}

// ---- hierarchical queries ------------------------------------------------------------

namespace {

struct HierWalk {
    Query* q;
    List* fields = nullptr;   // this block's column references (and stored expressions)
    List* exports = nullptr;  // what the expressions above the operator read of it
    List* pseudo = nullptr;   // pseudo columns (219)
    List* priors = nullptr;   // PRIOR expressions (249)
};

bool own_field(HierWalk* w, Expr* e) {
    if (e->tag != T_ExprField) return false;
    auto* f = (ExprField*)e;
    return !f->qry || f->qry == w->q || f->qry == w->q->scope;
}

void add_once(List*& l, void* p) {
    if (!member(p, l)) l = lappend(l, p);
}

void walk_fields(Expr* e, HierWalk* w);

// Inside a sub-query only this block's columns (its correlation) are the
// hierarchy's: the sub-query's own PRIOR and pseudo columns are its own.
struct OwnFields {
    HierWalk* w;
    List** into;
};

uint8_t own_fields_cb(Expr* e, void* a, void*) {
    auto* o = (OwnFields*)a;
    if (own_field(o->w, e)) {
        add_once(*o->into, e);
        return 0;
    }
    return 1;
}

uint8_t fields_cb(Expr* e, void* a, void*) {
    auto* w = (HierWalk*)a;
    if (e->tag == T_ExprSubLink) {
        OwnFields o{w, &w->fields};
        traver_expr(e, own_fields_cb, &o, nullptr);
        return 0;
    }
    if (own_field(w, e)) {
        add_once(w->fields, e);
        return 0;
    }
    if (e->tag == T_ExprHierCol) {
        add_once(w->pseudo, e);
        // The argument of CONNECT_BY_ROOT and SYS_CONNECT_BY_PATH is stored
        // whole (added after the walks).
        return 0;
    }
    if (e->tag == T_ExprPrior) add_once(w->priors, e);
    return 1;
}

void walk_fields(Expr* e, HierWalk* w) { traver_expr(e, fields_cb, w, nullptr); }

uint8_t exports_cb(Expr* e, void* a, void*) {
    auto* w = (HierWalk*)a;
    if (e->tag == T_ExprSubLink) {
        OwnFields o{w, &w->exports};
        traver_expr(e, own_fields_cb, &o, nullptr);
        return 0;
    }
    if (e->tag == T_ExprHierCol || e->tag == T_ExprPrior) {
        add_once(w->exports, e);
        return 0;
    }
    if (own_field(w, e)) {
        add_once(w->exports, e);
        return 0;
    }
    return 1;
}

// The expressions evaluated above the operator: select list, grouping keys,
// ORDER BY, aggregate arguments, HAVING, RETURNING, window operands.
void walk_upper(Query* q, HierWalk* w, ExprWalkFn fn, List* extra) {
    for (List* c = q->targets; c; c = c->next) traver_expr((Expr*)c->datum.ptr, fn, w, nullptr);
    for (List* c = q->group_keys; c; c = c->next) traver_expr((Expr*)c->datum.ptr, fn, w, nullptr);
    for (List* c = q->sort_items; c; c = c->next) traver_expr(((SortItem*)c->datum.ptr)->expr, fn, w, nullptr);
    for (List* c = q->aggrs; c; c = c->next) {
        auto* it = (AggrItem*)c->datum.ptr;
        traver_expr(it->arg, fn, w, nullptr);
        for (List* o = it->order; o; o = o->next) traver_expr(((SortItem*)o->datum.ptr)->expr, fn, w, nullptr);
        for (List* x = it->extra_args; x; x = x->next) traver_expr((Expr*)x->datum.ptr, fn, w, nullptr);
    }
    traver_expr(q->having, fn, w, nullptr);
    for (List* c = q->returning; c; c = c->next) traver_expr((Expr*)c->datum.ptr, fn, w, nullptr);
    for (List* c = q->windows; c; c = c->next) {
        auto* x = (ExprWindow*)c->datum.ptr;
        traver_expr(x, fn, w, nullptr);
        traver_expr(x->lag_default, fn, w, nullptr);
        traver_expr(x->start_bound, fn, w, nullptr);
        traver_expr(x->end_bound, fn, w, nullptr);
        for (List* a = x->extra_args; a; a = a->next) traver_expr((Expr*)a->datum.ptr, fn, w, nullptr);
    }
    for (List* c = extra; c; c = c->next) traver_expr((Expr*)c->datum.ptr, fn, w, nullptr);
}

int8_t prior_check(Expr* e, void*, void*) { return e->tag == T_ExprPrior ? 1 : -1; }
bool has_prior(Expr* e) { return e && traver_check_expr(e, prior_check, nullptr, nullptr, 0) == 1; }

bool is_lob(Expr* e) { return e && e->type && (e->type->is_lob || type_of(e) == TYPE_JSON); }

// Parent-child key pairs: the equalities among the top-level AND conjuncts
// of CONNECT BY with PRIOR on exactly one side (an equality under OR would
// hash away children the other branch accepts).
void pick_keys(Expr* e, List*& parent, List*& child) {
    if (!e) return;
    if (e->tag == T_ExprAnd) {
        pick_keys(((ExprOp*)e)->left, parent, child);
        pick_keys(((ExprOp*)e)->right, parent, child);
        return;
    }
    if (e->tag != T_ExprOp) return;
    auto* o = (ExprOp*)e;
    if (!o->oname || strcmp(o->oname, "=") || !o->left || !o->right) return;
    if (is_lob(o->left) || is_lob(o->right)) lm_raise(3, 1301);
    bool l = has_prior(o->left), r = has_prior(o->right);
    if (l == r) return;
    parent = lappend(parent, l ? o->left : o->right);
    child = lappend(child, l ? o->right : o->left);
}

Eval* and_planned(PlanCtx& pc, List* conds) {
    Eval* f = nullptr;
    for (List* c = conds; c; c = c->next) {
        Eval* e = plan_expr(pc, (Expr*)c->datum.ptr);
        f = f ? make_bool_and(pc.mem, f, e) : e;
    }
    return f;
}

}  // namespace

Scan* plan_level_tree(PlanCtx& pc, Query* q, Scan* child, List* filter, List* above) {
    MemCtx* mem = pc.mem;
    HierWalk w{q};
    // 1. What the hierarchy stores and what it exports.
    walk_upper(q, &w, fields_cb, above);
    walk_fields(q->connect_by, &w);
    for (List* c = filter; c; c = c->next) walk_fields((Expr*)c->datum.ptr, &w);
    HierWalk sw{q};
    walk_fields(q->start_with, &sw);
    for (List* c = sw.fields; c; c = c->next) add_once(w.fields, c->datum.ptr);
    walk_upper(q, &w, exports_cb, above);
    // 2. The arguments of CONNECT_BY_ROOT and SYS_CONNECT_BY_PATH are stored.
    for (List* c = w.pseudo; c; c = c->next) {
        auto* h = (ExprHierCol*)c->datum.ptr;
        if ((h->kind == 5 || h->kind == 6) && h->arg) add_once(w.fields, h->arg);
    }
    // ORDER SIBLINGS BY: the sort list after the CONNECT_BY_SIBLINGS mark.
    List* siblings = nullptr;
    if (q->sort_items) {
        auto* first = ((SortItem*)q->sort_items->datum.ptr)->expr;
        if (first && first->tag == T_ExprHierCol && ((ExprHierCol*)first)->kind == 4) {
            siblings = q->sort_items->next;
            for (List* c = siblings; c; c = c->next) add_once(w.fields, ((SortItem*)c->datum.ptr)->expr);
            q->sort_items = nullptr;
            w.exports = lremove(first, w.exports);
        }
    }
    // 3. Key pairs.
    List *pk = nullptr, *ck = nullptr;
    pick_keys(q->connect_by, pk, ck);
    // 4. The stored columns, computed over the input row.
    int nf = length(w.fields);
    Eval** fields = alloc_n<Eval*>(mem, nf);
    Expr** fx = alloc_n<Expr*>(mem, nf);
    int i = 0;
    for (List* c = w.fields; c; c = c->next, i++) {
        fx[i] = (Expr*)c->datum.ptr;
        fields[i] = plan_expr(pc, fx[i]);
    }
    // 5. START WITH reads the input row.
    Eval* start = plan_expr(pc, q->start_with);
    // 6. PRIOR x reads x in the parent row.
    for (i = 0; i < nf; i++) fx[i]->planned = make_prior_col(mem, HIER_COLS + i, type_of(fx[i]));
    for (List* c = w.priors; c; c = c->next) {
        auto* p = (ExprUnary*)c->datum.ptr;
        p->planned = plan_expr(pc, p->arg);
    }
    // 7. Everything else reads the current hierarchy row.
    for (i = 0; i < nf; i++) fx[i]->planned = make_ltree_col(mem, HIER_COLS + i, type_of(fx[i]));
    for (List* c = w.pseudo; c; c = c->next) {
        auto* h = (ExprHierCol*)c->datum.ptr;
        int pos = h->arg ? member_no(h->arg, w.fields) : -1;
        switch (h->kind) {
        case 5: h->planned = make_connect_by_root(mem, HIER_COLS + pos, type_of(h)); break;
        case 6: h->planned = make_connect_by_path(mem, HIER_COLS + pos, &((ExprConst*)h->sep)->value); break;
        default: h->planned = make_ltree_col(mem, h->kind, TYPE_I4); break;
        }
    }
    // 8. Keys: the parent side reads the candidate parent, the other side
    // the candidate child.
    int nk = length(pk);
    Eval** pkeys = alloc_n<Eval*>(mem, nk);
    Eval** ckeys = alloc_n<Eval*>(mem, nk);
    i = 0;
    for (List *a = pk, *b = ck; a && b; a = a->next, b = b->next, i++) {
        pkeys[i] = plan_expr(pc, (Expr*)a->datum.ptr);
        ckeys[i] = plan_expr(pc, (Expr*)b->datum.ptr);
    }
    Eval* cond = plan_expr(pc, q->connect_by);
    Eval* hfilter = and_planned(pc, filter);
    // 9. Sibling keys on the stored columns.
    CmpItem* head = nullptr;
    CmpItem** tail = &head;
    for (List* c = siblings; c; c = c->next) {
        auto* si = (SortItem*)c->datum.ptr;
        auto* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
        k->column = HIER_COLS + member_no(si->expr, w.fields);
        k->direction = si->dir < 0 ? -1 : 1;
        k->type = type_of(si->expr);
        k->compare = si->expr->type ? si->expr->type->cmp : nullptr;
        k->nulls_first = (uint8_t)si->nulls_first;
        if (!k->compare) lm_raise(3, ERR_NO_COMP_FUNC, si->expr->type ? si->expr->type->name : "");
        *tail = k;
        tail = &k->next;
    }
    // 10. The exports.
    int ne = length(w.exports);
    Eval** ex = alloc_n<Eval*>(mem, ne);
    i = 0;
    for (List* c = w.exports; c; c = c->next, i++) ex[i] = plan_expr(pc, (Expr*)c->datum.ptr);
    auto* lt = new (mc_alloc0(mem, sizeof(LevelTree)))
        LevelTree(child, fields, nf, pkeys, ckeys, nk, cond, start, hfilter, head, ex, ne, nullptr, q->nocycle != 0,
                  next_step(), 1);
    lt->has_prior = has_prior(q->connect_by);
    // 11. Everything above reads the operator's outputs.
    i = 0;
    for (List* c = w.exports; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        e->planned = make_scan_data(mem, lt, i, type_of(e));
    }
    return lt;
}

// ---- window functions ---------------------------------------------------------------

namespace {

// Two windows share a group when their PARTITION BY and ORDER BY are the
// very same expressions, in the same order, with the same directions and
// NULL placement (else one would read the rows in the other's order).
bool same_window(ExprWindow* a, ExprWindow* b) {
    if (length(a->partition) != length(b->partition) || length(a->order) != length(b->order)) return false;
    for (List *x = a->partition, *y = b->partition; x && y; x = x->next, y = y->next)
        if (x->datum.ptr != y->datum.ptr) return false;
    for (List *x = a->order, *y = b->order; x && y; x = x->next, y = y->next) {
        auto *s = (SortItem*)x->datum.ptr, *t = (SortItem*)y->datum.ptr;
        if (s->expr != t->expr || s->dir != t->dir || s->nulls_first != t->nulls_first) return false;
    }
    return true;
}

struct PassWalk {
    List* found = nullptr;
};

// What the expressions above the window operator read of its input:
// anything bound to a lower operator, column references, aggregates,
// ROWNUM and sub-links, once each; window functions are the operator's own.
uint8_t pass_cb(Expr* e, void* a, void*) {
    auto* w = (PassWalk*)a;
    if (e->tag == T_ExprWindow) return 0;
    switch ((int32_t)e->tag) {
    case 218: case 219: case 221: case 238: case 239: case 249:
        add_once(w->found, e);
        return 0;
    default:
        if (e->planned) {
            add_once(w->found, e);
            return 0;
        }
        return 1;
    }
}

int slot_of(List*& exprs, Expr* e) {
    int k = member_no(e, exprs);
    if (k >= 0) return k;
    exprs = lappend(exprs, e);
    return length(exprs) - 1;
}

}  // namespace

Scan* plan_window(PlanCtx& pc, Query* q, Scan* child) {
    MemCtx* mem = pc.mem;
    // 1. Groups, in the order their first function was met.
    List* groups = nullptr;  // each a List of ExprWindow
    for (List* c = q->windows; c; c = c->next) {
        auto* x = (ExprWindow*)c->datum.ptr;
        List* g = nullptr;
        for (List* k = groups; k && !g; k = k->next)
            if (same_window((ExprWindow*)((List*)k->datum.ptr)->datum.ptr, x)) g = k;
        if (g) g->datum.ptr = lappend((List*)g->datum.ptr, x);
        else groups = lappend(groups, lappend(nullptr, x));
    }
    int ng = length(groups);
    auto* grps = alloc_n<WindGrp>(mem, ng);
    int gi = 0;
    for (List* k = groups; k; k = k->next, gi++) grps[gi].fun_count = length((List*)k->datum.ptr);
    // 2. The pass-through columns.
    PassWalk pw;
    for (List* c = q->targets; c; c = c->next) traver_expr((Expr*)c->datum.ptr, pass_cb, &pw, nullptr);
    for (List* c = q->sort_items; c; c = c->next) traver_expr(((SortItem*)c->datum.ptr)->expr, pass_cb, &pw, nullptr);
    int np = length(pw.found);
    Eval** pass = alloc_n<Eval*>(mem, np);
    auto* op = new (mc_alloc0(mem, sizeof(Window))) Window(child, pass, np, grps, ng, next_step(), 1);
    // 3. Each group's expressions, keys and functions, over the input row.
    gi = 0;
    for (List* k = groups; k; k = k->next, gi++) {
        List* funs = (List*)k->datum.ptr;
        auto* x0 = (ExprWindow*)funs->datum.ptr;
        WindGrp* g = &grps[gi];
        List* exprs = nullptr;
        for (List* c = x0->partition; c; c = c->next) exprs = lappend(exprs, c->datum.ptr);
        for (List* c = x0->order; c; c = c->next) exprs = lappend(exprs, ((SortItem*)c->datum.ptr)->expr);
        g->part_count = length(x0->partition);
        g->order_count = length(x0->order);
        int nk = g->part_count + g->order_count;
        g->key_types = alloc_n<TypeID>(mem, nk);
        CmpItem* head = nullptr;
        CmpItem** tail = &head;
        int j = 0;
        for (List* c = exprs; c; c = c->next, j++) {
            auto* e = (Expr*)c->datum.ptr;
            auto* it = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
            it->column = j;
            it->type = g->key_types[j] = type_of(e);
            it->compare = e->type ? e->type->cmp : nullptr;
            if (!it->compare) lm_raise(3, ERR_NO_COMP_FUNC, e->type ? e->type->name : "");
            if (j < g->part_count) {
                it->direction = 1;
            } else {
                auto* si = (SortItem*)nth(j - g->part_count, x0->order);
                it->direction = si->dir < 0 ? -1 : 1;
                it->nulls_first = (uint8_t)si->nulls_first;
            }
            *tail = it;
            tail = &it->next;
        }
        g->keys = head;
        g->funs = alloc_n<WindFun>(mem, g->fun_count);
        j = 0;
        for (List* c = funs; c; c = c->next, j++) {
            auto* x = (ExprWindow*)c->datum.ptr;
            WindFun* f = &g->funs[j];
            f->kind = x->kind;
            f->offset = x->offset;
            f->ntile = x->ntile;
            f->frame_start = x->frame_start;
            f->frame_end = x->frame_end;
            f->frame_flags = x->frame_flags;
            f->distinct = x->distinct;
            // Without a frame clause, the window's own ORDER BY ends the
            // frame at the current row's last peer, for every function that
            // reads a frame. An order taken from WITHIN GROUP only sorts the
            // partition: its frame stays the whole partition (the analyser
            // left the end unbounded).
            f->peers = !(x->frame_flags & (WIN_ROWS | WIN_RANGE)) && x->order && x->frame_end != WIN_UNBOUNDED_END;
            f->arg_col = x->arg ? slot_of(exprs, x->arg) : -1;
            f->default_col = -1;
            if (x->lag_default) {
                if (x->lag_default->tag == T_ExprConst) CopyVar(mem, &f->const_default, &((ExprConst*)x->lag_default)->value);
                else f->default_col = slot_of(exprs, x->lag_default);
            }
            if (x->kind == WIN_AGGR) {
                if (x->aggr_no < 1 || !buildin_aggrs) refuse();
                f->aggre = buildin_aggrs[x->aggr_no - 1];
                // A median needs its frame's values sorted by value: not run
                // over frames. LISTAGG and GROUP_CONCAT take their rows in
                // the order they are fed, the partition's sorted order (their
                // WITHIN GROUP or ORDER BY keys are the window's order).
                if (!f->aggre || f->aggre->median || f->aggre->order_kind == AGGR_MEDIAN) refuse();
                for (List* a = x->extra_args; a; a = a->next)
                    f->extra_args = mc_lappend(mem, f->extra_args, plan_expr(pc, (Expr*)a->datum.ptr));
            }
            if (x->frame_flags & WIN_RANGE) {
                // The bound reads the current row's key through the
                // operator's key column; the offset is checked on its own.
                Expr* key = x->order ? ((SortItem*)x->order->datum.ptr)->expr : nullptr;
                auto plan_bound = [&](Expr* b, Eval*& bound, Eval*& off) {
                    if (!b || !key) return;
                    void* saved = key->planned;
                    key->planned = make_scan_data(mem, op, op->key_col, type_of(key));
                    try {
                        bound = plan_expr(pc, b);
                    } catch (...) {
                        key->planned = saved;
                        throw;
                    }
                    key->planned = saved;
                    if (b->tag == T_ExprOp && ((ExprOp*)b)->right) off = plan_expr(pc, ((ExprOp*)b)->right);
                };
                plan_bound(x->start_bound, f->start_bound, f->start_off);
                plan_bound(x->end_bound, f->end_bound, f->end_off);
            } else {
                f->start_bound = plan_expr(pc, x->start_bound);
                f->end_bound = plan_expr(pc, x->end_bound);
            }
        }
        g->expr_count = length(exprs);
        g->exprs = alloc_n<Eval*>(mem, g->expr_count);
        j = 0;
        for (List* c = exprs; c; c = c->next, j++) g->exprs[j] = plan_expr(pc, (Expr*)c->datum.ptr);
    }
    int i = 0;
    for (List* c = pw.found; c; c = c->next, i++) pass[i] = plan_expr(pc, (Expr*)c->datum.ptr);
    // 4. Everything above reads the operator's outputs.
    int col = 0;
    for (List* k = groups; k; k = k->next)
        for (List* c = (List*)k->datum.ptr; c; c = c->next, col++) {
            auto* x = (ExprWindow*)c->datum.ptr;
            bind_output(q, x, make_scan_data(mem, op, col, type_of(x)));
        }
    i = 0;
    for (List* c = pw.found; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        e->planned = make_scan_data(mem, op, op->fun_total + i, type_of(e));
    }
    return op;
}

// ---- WITH queries ---------------------------------------------------------------

Scan* plan_with_ref(PlanCtx& pc, Relation* ref) {
    MemCtx* mem = pc.mem;
    auto* w = (Relation*)ref->object;
    if (!pc.ps) refuse();
    WithQry* wq = nullptr;
    for (List* c = pc.ps->with_qrys; c && c->next && !wq; c = c->next->next)
        if (c->datum.ptr == w) wq = (WithQry*)c->next->datum.ptr;
    if (!wq) {
        Scan* plan = plan_block(mem, w->subq, pc.ps);
        int n = length(w->subq->targets);
        Eval** t = alloc_n<Eval*>(mem, n);
        int i = 0;
        for (List* c = w->subq->targets; c; c = c->next, i++)
            t[i] = make_scan_data(mem, plan, i, type_of((Expr*)c->datum.ptr));
        wq = new (mc_alloc0(mem, sizeof(WithQry))) WithQry(mem, n, t, plan, next_step());
        wq->name = w->alias ? w->alias : w->name;
        pc.ps->with_qrys = mc_lappend(mem, pc.ps->with_qrys, w);
        pc.ps->with_qrys = mc_lappend(mem, pc.ps->with_qrys, wq);
    }
    if (ref->col_num != wq->col_count) refuse();
    auto* s = new (mc_alloc0(mem, sizeof(WithRef))) WithRef(mem, wq->col_count, wq, next_step(), 1);
    s->row_num = wq->plan->row_num;  // every reference reads all the query's rows
    return s;
}

List* with_qrys_in_order(MemCtx* mem, Query* q, PlanState* ps) {
    List* out = nullptr;
    for (List* w = q->with_rels; w; w = w->next)
        for (List* c = ps->with_qrys; c && c->next; c = c->next->next)
            if (c->datum.ptr == w->datum.ptr) out = mc_lappend(mem, out, c->next->datum.ptr);
    return out;
}
