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
        // sorted or deduplicated, or has no merge, is not run here.
        if (it->order || it->extra_args || it->distinct || !it->aggre || !it->aggre->merge || it->aggre->median)
            refuse();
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
        HashGrouping(mem, child, kc, 0, ac, exprs, kt, kcmp, aggrs, ncore, cores, 100.0, st, 1, nullptr);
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
        e->planned = make_grouping_node(mem, e->tag == T_ExprGroupingId, mask, bits, n);
    }
    if (q->having) g->having = plan_expr(pc, q->having);
    return g;
}
