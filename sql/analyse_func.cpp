// Built-in calls and aggregates: a call name(args) resolved in the method
// registry by name and argument types (or as an aggregate, GROUPING or
// GROUPING_ID), arguments cast to the parameter types, defaults filled in,
// constant calls computed at once, equal calls of a block shared; an
// aggregate becomes an entry of the aggregate list of the block that owns
// it and an AggrRef that stands for its value.
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "sql/analyse_int.h"
#include "sql/expr_walk.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

TypeID tid(Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }
bool is_const(Expr* e) { return e && e->tag == T_ExprConst; }

bool aggr_args_alike(List* a, List* b) { return list_equiv(a, b); }

// The WITHIN GROUP keys of an aggregate call.
List* parse_within(Query* q, List* raw) {
    List* out = nullptr;
    for (List* c = raw; c; c = c->next) {
        auto* s = (SortByNode*)c->datum.ptr;
        PosGuard g(s);
        Expr* e = parse_expr(q, s->expr);
        if (is_const(e) && (tid(e) == TYPE_I1 || tid(e) == TYPE_I2 || tid(e) == TYPE_I4)) {
            int32_t n = ((ExprConst*)e)->value.value.i4;
            if (tid(e) == TYPE_I1) n = ((ExprConst*)e)->value.value.i1;
            if (tid(e) == TYPE_I2) n = ((ExprConst*)e)->value.value.i2;
            if (n < 1 || n > length(q->targets)) lm_raise(3, E_ORDER_NO);
            e = (Expr*)nth(n - 1, q->targets);
        }
        if (!type_has_cmp(e->type)) lm_raise(3, E_ORDER_CMP, e->type ? e->type->name : "");
        bool dup = false;
        for (List* o = out; o && !dup; o = o->next) dup = ((SortItem*)o->datum.ptr)->expr == e;
        if (dup) continue;
        auto* it = (SortItem*)newNode(sizeof(SortItem), T_SortItem);
        it->expr = e;
        it->dir = s->op && !strcmp(s->op, ">") ? -1 : 1;
        it->nulls_first = s->nulls == 1 ? 1 : s->nulls == 2 ? 0 : it->dir == -1;
        out = lappend(out, it);
    }
    return out;
}

AggrRef* find_aggr(Query* owner, Aggre* a, Expr* arg, bool distinct, List* order, List* extra, bool cast_rule,
                   bool star_must_be_0) {
    for (List* c = owner->aggrs; c; c = c->next) {
        auto* it = (AggrItem*)c->datum.ptr;
        if (!name_eq(it->aggre->name, a->name) || it->distinct != distinct) continue;
        if (star_must_be_0 && it->star) continue;
        bool alike = expr_equiv(it->arg, arg) ||
                     (cast_rule && it->arg && it->arg->tag == T_ExprCast && ((ExprUnary*)it->arg)->arg == arg);
        if (!alike) continue;
        if (!(it->order == nullptr && order == nullptr)) continue;  // ordered calls are never shared
        if (!aggr_args_alike(it->extra_args, extra)) continue;
        return it->ref;
    }
    return nullptr;
}

AggrRef* new_aggr(Query* owner, Aggre* a, Expr* arg, bool star, bool distinct, List* order, List* extra) {
    if (tid(arg) != TYPE_NONE && !star) {
        TType* at = get_type(a->arg_type);
        if (at && tid(arg) != at->type_id && strcasecmp(a->name, "COUNT") != 0) arg = cast_expr(arg, at, -1);
    }
    if (!strcasecmp(a->name, "MEDIAN") && distinct) lm_raise(3, E_MEDIAN_DISTINCT, a->name);
    if (distinct && !type_has_cmp(arg->type)) lm_raise(3, E_DISTINCT_TYPE, arg->type ? arg->type->name : "");
    auto* it = (AggrItem*)newNode(sizeof(AggrItem), T_AggrItem);
    it->arg = arg;
    it->star = star;
    it->distinct = distinct;
    it->aggre = a;
    it->qry = owner->scope;
    it->order = order;
    it->extra_args = extra;
    auto* ref = (AggrRef*)newNode(sizeof(AggrRef), T_AggrRef);
    ref->type = get_type(a->ret_type);
    ref->len = -1;
    ref->item = it;
    it->ref = ref;
    owner->aggrs = lappend(owner->aggrs, it);
    return ref;
}

void clause_check(Query* q) {
    if (q->stage != STAGE_TARGETS && q->stage != STAGE_GROUP && q->stage != STAGE_ORDER) lm_raise(3, E_AGGR_HERE);
}

}  // namespace

Expr* parse_aggr(Query* q, Aggre* a, List* args, bool star, bool distinct, List* within) {
    Expr* arg = args ? (Expr*)args->datum.ptr : nullptr;
    List* extra_written = args ? args->next : nullptr;
    List* extra = nullptr;
    if (extra_written) {
        if (length(extra_written) != a->extra_argc) lm_raise(3, E_EXTRA_ARGC);
        TType* et = a->extra_args ? get_type(a->extra_args->type_name) : nullptr;
        for (List* c = extra_written; c; c = c->next) {
            auto* e = (Expr*)c->datum.ptr;
            if (e->tag != T_ExprConst && e->tag != T_ExprParam) lm_raise(3, E_EXTRA_ARG);
            if (et && tid(e) != et->type_id) e = cast_expr(e, et, -1);
            extra = lappend(extra, e);
        }
    }
    List* order = parse_within(q, within);
    if (AggrRef* r = find_aggr(q, a, arg, distinct, order, extra_written, true, false)) return r;
    if (!star && !is_const(arg)) {
        for (Query* p = q->parent; p; p = p->parent) {
            if (AggrRef* r = find_aggr(p, a, arg, distinct, order, extra_written, false, true)) return r;
            if (qry_expr_relevancy(p, arg) == 1) {
                if (traver_check_expr(arg, expr_contain_aggr, p, nullptr, 0) == 1) break;
                return new_aggr(p, a, arg, false, distinct, order, extra);
            }
        }
        if (qry_expr_relevancy(q, arg) == 2) return arg;
    }
    if (arg && traver_check_expr(arg, expr_contain_aggr, q, nullptr, 0) == 1) lm_raise(3, E_AGGR_IN_AGGR, a->name);
    return new_aggr(q, a, arg, star, distinct, order, extra);
}

Expr* parse_sys_func(Query* q, Ident* id) {
    clear_pending_err();
    const char* name = id->name;
    Ident* call = id->next && id->next->kind == IDENT_CALL ? id->next : nullptr;
    if (!name) return nullptr;
    List* args = nullptr;
    int32_t n = 0;
    bool all_const = true;
    bool tolerant = false;
    if (call) {
        for (List* c = call->args; c; c = c->next) {
            auto* raw = (Node*)c->datum.ptr;
            if (nodeTag(raw) == T_RParam && ((RParam*)raw)->name) return nullptr;
            if (nodeTag(raw) == T_RParam) raw = ((RParam*)raw)->value;
            Expr* e = parse_expr(q, raw);
            if (!e) return nullptr;
            if (!is_const(e) && !is_foldable_param(e)) all_const = false;
            if (q->prepare_kind != PREPARE_DIRECT && e->tag == T_ExprParam && (tid(e) == TYPE_NULL || tid(e) == TYPE_NONE)) {
                q->defer_plan = 1;
                tolerant = true;
            }
            args = lappend(args, e);
            n++;
        }
    }
    // GROUPING and GROUPING_ID.
    bool grouping = n == 1 && !strcasecmp(name, "GROUPING");
    if (grouping || (n >= 1 && !strcasecmp(name, "GROUPING_ID"))) {
        NodeTag tag = grouping ? T_ExprGrouping : T_ExprGroupingId;
        ExprGrouping* g = nullptr;
        for (List* c = q->grouping_calls; c && !g; c = c->next) {
            auto* x = (ExprGrouping*)c->datum.ptr;
            if (x->tag != tag || length(x->args) != n) continue;
            bool same = true;
            for (List *a = x->args, *b = args; a && same; a = a->next, b = b->next) same = a->datum.ptr == b->datum.ptr;
            if (same) g = x;
        }
        if (!g) {
            g = (ExprGrouping*)newNode(sizeof(ExprGrouping), tag);
            g->type = SysTypeI4;
            g->name = an_strdup(name);
            g->args = args;
            q->grouping_calls = lappend(q->grouping_calls, g);
        }
        clause_check(q);
        return g;
    }
    TType** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)((n + 1) * sizeof(TType*)));
    {
        int32_t i = 0;
        for (List* c = args; c; c = c->next) types[i++] = ((Expr*)c->datum.ptr)->type;
    }
    bool star = call && call->star;
    bool distinct = call && call->distinct;
    auto as_aggr = [&](Aggre* a) -> Expr* {
        auto* first = (Expr*)args->datum.ptr;
        if (first->tag == T_ExprFunc && name_eq(((ExprFunc*)first)->fname, "NEXTVAL")) lm_raise(3, E_NEXTVAL_AGGR);
        clause_check(q);
        if (a->option & 0x01) q->serial_only = 1;
        return parse_aggr(q, a, args, star, distinct, call ? call->order : nullptr);
    };
    if (n == 1) {
        Aggre* a = get_aggregate(name, types[0]);
        if (a) {
            if (Expr* r = as_aggr(a)) return r;
        }
    }
    Method* m = get_method(name, types, n, tolerant);
    if (!m) {
        if (n < 2) return nullptr;
        Aggre* a = get_aggregate(name, types[0]);
        if (!a || a->extra_argc + 1 < n) return nullptr;
        return as_aggr(a);
    }
    // Argument casts to the parameter types.
    int32_t m_argc = m->argc < 0 ? n : m->argc;
    auto* type_ids = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)((m_argc > n ? m_argc : n) + 1) * sizeof(TypeID));
    bool non_foldable = false;
    MethodParam* p = m->params;
    int32_t i = 0;
    for (List* c = args; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        if (p) {
            TType* pt = get_type(p->type_name);
            if (pt && (!e->type || !e->type->name || strcmp(e->type->name, pt->name) != 0)) {
                e = cast_expr(e, pt, -1);
                c->datum.ptr = e;
                if (!is_const(e) && !is_foldable_param(e)) non_foldable = true;
            }
        }
        type_ids[i] = tid(e);
        if (m->argc >= 0) p = p ? p->next : nullptr;
        else if (m->argc == -1 && p && p->next) p = p->next;
    }
    // Declared defaults of the parameters not written.
    if (m->argc > n) {
        MethodParam* dp = m->params;
        for (int32_t k = 0; k < n && dp; k++) dp = dp->next;
        for (; dp; dp = dp->next) {
            if (!dp->default_text && !dp->optional) lm_raise(3, E_TOO_FEW_ARGS);
            auto* c = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
            c->type = SysTypeChar;
            c->len = -1;
            if (dp->default_text) SetRef(&c->value, dp->default_text, (uint32_t)strlen(dp->default_text));
            TType* pt = get_type(dp->type_name);
            Expr* e = c;
            if (pt && strcasecmp(dp->type_name, "CHAR") != 0) e = cast_expr(c, pt, -1);
            args = lappend(args, e);
            n++;
        }
    }
    TType* rt = get_type(m->ret_type);
    if (n > 0 && all_const && !non_foldable && !(m->option & MTHD_NO_FOLD) && rt && m->fn) {
        auto* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(n * sizeof(LMVar)));
        int32_t k = 0;
        for (List* c = args; c; c = c->next, k++) {
            Expr* e = fold_param((Expr*)c->datum.ptr);
            cells[k] = ((ExprConst*)e)->value;
            type_ids[k] = tid(e);
        }
        auto* r = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
        r->type = rt;
        r->len = -1;
        SysFuncArgs fa{n, type_ids, cells};
        m->fn(&fa, &r->value);
        return r;
    }
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprFunc*)c->datum.ptr;
        if (x->tag == T_ExprFunc && name_eq(x->fname, name) && x->argc == n && list_equiv(x->args, args)) return x;
    }
    auto* f = (ExprFunc*)newNode(sizeof(ExprFunc), T_ExprFunc);
    f->type = rt ? rt : SysTypeNull;
    f->len = -1;
    f->name = an_strdup(name);
    f->fname = f->name;
    f->argc = n;
    f->args = args;
    f->arg_types = types;
    f->callee = m;
    f->call_kind = CALL_BUILTIN;
    q->shared_exprs = lappend(q->shared_exprs, f);
    if (m->option & 0x01) q->serial_only = 1;
    return f;
}
