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
#include "sql/node_copy.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// A missing expression or one without a type gives TYPE_NONE, so callers can compare type ids
// without testing for null first.
TypeID tid(Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }
bool is_const(Expr* e) { return e && e->tag == T_ExprConst; }

bool aggr_args_alike(List* a, List* b) { return list_equiv(a, b); }

// The WITHIN GROUP keys of an aggregate call.
List* parse_within(Query* q, List* raw, bool dup_error = false) {
    // An integer constant as key is a position in the select list, counted from 1: key 2 gives
    // nth(1), the second target, and 0 or a number past the list raises E_ORDER_NO. A constant of
    // another type stays an ordinary key. Keys keep their written order in the result.
    List* out = nullptr;
    for (List* c = raw; c; c = c->next) {
        auto* s = (SortByNode*)c->datum.ptr;
        PosGuard g(s);
        Expr* e = parse_expr(q, s->expr);
        if (is_const(e) && (tid(e) == TYPE_I1 || tid(e) == TYPE_I2 || tid(e) == TYPE_I4)) {
            // The value cell holds each integer width in its own field, so the two shorter types
            // are read again from theirs.
            int32_t n = ((ExprConst*)e)->value.value.i4;
            if (tid(e) == TYPE_I1) n = ((ExprConst*)e)->value.value.i1;
            if (tid(e) == TYPE_I2) n = ((ExprConst*)e)->value.value.i2;
            if (n < 1 || n > length(q->targets)) lm_raise(3, E_ORDER_NO);
            e = (Expr*)nth(n - 1, q->targets);
        }
        if (!type_has_cmp(e->type)) lm_raise(3, E_ORDER_CMP, e->type ? e->type->name : "");
        bool dup = false;
        // Duplicates are found by node address, not by structure. A position and a column
        // reference count as the same key when both lead to the same node.
        for (List* o = out; o && !dup; o = o->next) dup = ((SortItem*)o->datum.ptr)->expr == e;
        if (dup && dup_error) lm_raise(3, E_DUP_ORDER, e->name ? e->name : raw_text(s->expr));
        // Without dup_error a repeated key is dropped and the first one, with its direction,
        // stays. Windows pass true for their ORDER BY and get an error instead.
        if (dup) continue;
        auto* it = (SortItem*)newNode(sizeof(SortItem), T_SortItem);
        it->expr = e;
        it->dir = s->op && !strcmp(s->op, ">") ? -1 : 1;
        // An explicit nulls setting of 1 or 2 decides. Otherwise NULLs follow the direction: last
        // for ascending keys, first for descending ones.
        it->nulls_first = s->nulls == 1 ? 1 : s->nulls == 2 ? 0 : it->dir == -1;
        out = lappend(out, it);
    }
    return out;
}

// Looks in owner's aggregate list for a call that can be shared and gives back its AggrRef, or
// null. Name, DISTINCT, argument and extra arguments must all agree.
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

// Adds the aggregate to owner, which can be an enclosing block rather than the one where the call
// was written. Item and reference point at each other, and the reference takes the place of the
// call in the expression tree.
AggrRef* new_aggr(Query* owner, Aggre* a, Expr* arg, bool star, bool distinct, List* order, List* extra) {
    if (tid(arg) != TYPE_NONE && !star) {
        TType* at = get_type(a->arg_type);
        // COUNT keeps its argument in its own type; every other aggregate gets it cast to the
        // declared argument type when the type ids differ.
        if (at && tid(arg) != at->type_id && strcasecmp(a->name, "COUNT") != 0) arg = cast_expr(arg, at, -1);
    }
    if (!strcasecmp(a->name, "MEDIAN") && distinct) lm_raise(3, E_MEDIAN_DISTINCT, a->name);
    // DISTINCT has to compare values, so the type must have a comparison. The test comes after the
    // cast because the cast value is the one stored.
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

// Aggregates and GROUPING calls are accepted while the block is in its target, group or order
// stage. In any other stage the call raises E_AGGR_HERE.
void clause_check(Query* q) {
    if (q->stage != STAGE_TARGETS && q->stage != STAGE_GROUP && q->stage != STAGE_ORDER) lm_raise(3, E_AGGR_HERE);
}

}  // namespace

// Decides which block owns the aggregate. A matching call in the current block is reused first,
// then the enclosing blocks are tried from the inside out, and if none takes it the current block
// becomes the owner.
Expr* parse_aggr(Query* q, Aggre* a, List* args, bool star, bool distinct, List* within) {
    Expr* arg = args ? (Expr*)args->datum.ptr : nullptr;
    List* extra_written = args ? args->next : nullptr;
    List* extra = nullptr;
    if (extra_written) {
        // Once extra arguments are written, their number must match the declaration exactly: an
        // aggregate with two extras raises E_EXTRA_ARGC when given one.
        if (length(extra_written) != a->extra_argc) lm_raise(3, E_EXTRA_ARGC);
        TType* et = a->extra_args ? get_type(a->extra_args->type_name) : nullptr;
        for (List* c = extra_written; c; c = c->next) {
            auto* e = (Expr*)c->datum.ptr;
            // Extra arguments must be constants or parameters. The test runs before the cast,
            // since the cast may wrap a parameter in another node.
            if (e->tag != T_ExprConst && e->tag != T_ExprParam) lm_raise(3, E_EXTRA_ARG);
            if (et && tid(e) != et->type_id) e = cast_expr(e, et, -1);
            extra = lappend(extra, e);
        }
    }
    List* order = parse_within(q, within);
    if (AggrRef* r = find_aggr(q, a, arg, distinct, order, extra_written, true, false)) return r;
    // A star or constant argument refers to no block's columns, so it gives no reason to move the
    // aggregate outwards and the search is skipped.
    if (!star && !is_const(arg)) {
        for (Query* p = q->parent; p; p = p->parent) {
            if (AggrRef* r = find_aggr(p, a, arg, distinct, order, extra_written, false, true)) return r;
            if (qry_expr_relevancy(p, arg) == 1) {
                // An argument that already holds an aggregate of that outer block cannot be
                // aggregated there again. The loop stops, and the checks below decide whether the
                // call can stay in the current block.
                if (traver_check_expr(arg, expr_contain_aggr, p, nullptr, 0) == 1) break;
                return new_aggr(p, a, arg, false, distinct, order, extra);
            }
        }
        if (qry_expr_relevancy(q, arg) == 2) return arg;
    }
    if (arg && traver_check_expr(arg, expr_contain_aggr, q, nullptr, 0) == 1) lm_raise(3, E_AGGR_IN_AGGR, a->name);
    return new_aggr(q, a, arg, star, distinct, order, extra);
}

// A null result means the name was not resolved as a built-in here, and errors in a call that was
// recognised are raised. Arguments are parsed first, because both the method and the aggregate
// lookup need their types.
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
            // Parameters that can be folded count as constants here; fold_param turns them into
            // values when the call is computed.
            if (!is_const(e) && !is_foldable_param(e)) all_const = false;
            // In a prepared statement a parameter may not have a type yet. The plan is then
            // deferred and made per call, and tolerant tells the method lookup that some argument
            // types are unknown.
            if (q->prepare_kind != PREPARE_DIRECT && e->tag == T_ExprParam && (tid(e) == TYPE_NULL || tid(e) == TYPE_NONE)) {
                q->defer_plan = 1;
                plan_per_call();
                tolerant = true;
            }
            args = lappend(args, e);
            n++;
        }
    }
    // NEXTVAL('[schema.]name'): the sequence's own call node.
    if (n == 1 && all_const && !strcasecmp(name, "NEXTVAL"))
        if (Expr* e = parse_nextval_text(q, (Expr*)args->datum.ptr, name)) return e;
    // GROUPING and GROUPING_ID.
    bool grouping = n == 1 && !strcasecmp(name, "GROUPING");
    if (grouping || (n >= 1 && !strcasecmp(name, "GROUPING_ID"))) {
        NodeTag tag = grouping ? T_ExprGrouping : T_ExprGroupingId;
        ExprGrouping* g = nullptr;
        for (List* c = q->grouping_calls; c && !g; c = c->next) {
            auto* x = (ExprGrouping*)c->datum.ptr;
            if (x->tag != tag || length(x->args) != n) continue;
            bool same = true;
            // Arguments are compared by node address and in order, so GROUPING_ID(a, b) and
            // GROUPING_ID(b, a) are two separate calls. The length test above keeps b from running
            // out before a.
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
    // Holds the types as parsed, before any cast. The method lookup uses them, and the call node
    // keeps them as arg_types.
    TType** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)((n + 1) * sizeof(TType*)));
    {
        int32_t i = 0;
        for (List* c = args; c; c = c->next) types[i++] = ((Expr*)c->datum.ptr)->type;
    }
    bool star = call && call->star;
    bool distinct = call && call->distinct;
    // Reads the first argument without a test, so it needs at least one; both uses below come
    // after a check of n. It refuses NEXTVAL as the argument.
    auto as_aggr = [&](Aggre* a) -> Expr* {
        auto* first = (Expr*)args->datum.ptr;
        if (first->tag == T_ExprFunc && name_eq(((ExprFunc*)first)->fname, "NEXTVAL")) lm_raise(3, E_NEXTVAL_AGGR);
        clause_check(q);
        if (a->option & 0x01) q->serial_only = 1;
        return parse_aggr(q, a, args, star, distinct, call ? call->order : nullptr);
    };
    // With one argument an aggregate wins over a method of the same name. With two or more the
    // order is reversed, and the aggregate is tried after no method has matched.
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
        // Too many arguments leave the call unresolved, while too few go on to parse_aggr, which
        // raises an error. For an aggregate with two extras, n = 4 returns null here and n = 2
        // fails there.
        if (!a || a->extra_argc + 1 < n) return nullptr;
        return as_aggr(a);
    }
    // Argument casts to the parameter types.
    int32_t m_argc = m->argc < 0 ? n : m->argc;
    // Sized for the larger of the written and declared counts, since defaults added further down
    // raise n up to the declared count.
    auto* type_ids = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)((m_argc > n ? m_argc : n) + 1) * sizeof(TypeID));
    bool non_foldable = false;
    MethodParam* p = m->params;
    int32_t i = 0;
    for (List* c = args; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        if (p) {
            // Types are compared by name, not by id. The cast replaces the expression inside the
            // list cell, so args itself then holds the converted arguments.
            TType* pt = get_type(p->type_name);
            if (pt && (!e->type || !e->type->name || strcmp(e->type->name, pt->name) != 0)) {
                e = cast_expr(e, pt, -1);
                c->datum.ptr = e;
                // all_const was worked out before the casts. A cast that does not give a constant
                // has to stop the folding, because the folding code reads its arguments as
                // constants.
                if (!is_const(e) && !is_foldable_param(e)) non_foldable = true;
            }
        }
        type_ids[i] = tid(e);
        // A fixed list moves on one parameter per argument. With argc -1 the last parameter
        // repeats: two parameters and four arguments pair as 1, 2, 2, 2. With any other negative
        // argc the first parameter serves all arguments.
        if (m->argc >= 0) p = p ? p->next : nullptr;
        else if (m->argc == -1 && p && p->next) p = p->next;
    }
    // Declared defaults of the parameters not written.
    if (m->argc > n) {
        MethodParam* dp = m->params;
        // Skips the parameters that have a written argument. With argc 4 and n = 2, the loop below
        // starts at the third.
        for (int32_t k = 0; k < n && dp; k++) dp = dp->next;
        for (; dp; dp = dp->next) {
            if (!dp->default_text && !dp->optional) lm_raise(3, E_TOO_FEW_ARGS);
            // Default texts are stored as characters, so each becomes a CHAR constant first and is
            // then cast to the parameter's type. The new arguments join args and n, so folding,
            // sharing and the call node see them like written ones.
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
    // CURRVAL reads the session's last value when the row is computed: folded
    // here it would give the value before this statement's NEXTVAL (or 7019
    // before the first one), and a prepared statement would keep it for ever.
    bool foldable = !(m->option & MTHD_NO_FOLD) && strcasecmp(name, "CURRVAL") != 0;
    // A call with no arguments, even after defaults, is left for run time. The function pointer
    // and the result type must also be known, as the function is run right here.
    if (n > 0 && all_const && !non_foldable && foldable && rt && m->fn) {
        auto* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(n * sizeof(LMVar)));
        int32_t k = 0;
        for (List* c = args; c; c = c->next, k++) {
            Expr* e = fold_param((Expr*)c->datum.ptr);
            cells[k] = ((ExprConst*)e)->value;
            // Written again for every argument: defaults have no entry yet, and folding a
            // parameter can change its type.
            type_ids[k] = tid(e);
        }
        auto* r = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
        r->type = rt;
        r->len = -1;
        SysFuncArgs fa{n, type_ids, cells};
        m->fn(&fa, &r->value);
        return r;
    }
    // Returning the node already in the block's list keeps one node for equal calls. The list also
    // holds hierarchical columns, so the tag is tested before any field of ExprFunc is read.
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

// ---- window functions ----

namespace {

constexpr int32_t UNB_PREC = WIN_UNBOUNDED_START;
constexpr int32_t UNB_FOLL = WIN_UNBOUNDED_END;

// Never returns, so callers go on after the test as if the condition held.
[[noreturn]] void bad_window(WindowExpr* w) {
    lm_raise(3, E_EXPR, raw_text((Node*)w->func));
    lm_raise0();
}

// The caller must have checked that e is a constant, because the result of the cast is read as an
// ExprConst.
int32_t const_int_value(Expr* e) {
    e = cast_expr(e, SysTypeI4, -1);
    return ((ExprConst*)e)->value.value.i4;
}

// The value of an integer constant between 0 and 2^31 - 1.
bool const_row_count(Expr* e, int64_t& v) {
    auto* c = (ExprConst*)e;
    if (var_is_null(&c->value)) return false;
    switch (tid(e)) {
    case TYPE_I1: v = c->value.value.i1; break;
    case TYPE_I2: v = c->value.value.i2; break;
    case TYPE_I4: v = c->value.value.i4; break;
    case TYPE_I8: v = c->value.value.i8; break;
    default: return false;
    }
    return v >= 0 && v <= 2147483647;
}

// PARTITION BY, ORDER BY and the frame, common to every window.
void window_clauses(Query* q, WindowExpr* w, ExprWindow* x, bool own_order) {
    for (List* c = w->partition; c; c = c->next) {
        Expr* e = parse_expr(q, (Node*)c->datum.ptr);
        if (!type_has_cmp(e->type)) lm_raise(3, E_ORDER_CMP, e->type ? e->type->name : "");
        x->partition = lappend(x->partition, e);
    }
    List* order_raw = own_order ? w->order : nullptr;
    // Keys from WITHIN GROUP, already in x->order, take precedence; the window's own ORDER BY is
    // used when there are none.
    if (!own_order && !x->order) order_raw = w->order;
    if (order_raw) x->order = parse_within(q, order_raw, true);
    int32_t f = w->flags;
    int32_t start = w->start_offset, end = w->end_offset;
    bool numeric_start = f & (WIN_S_PREC | WIN_S_FOLL);
    bool numeric_end = f & (WIN_E_PREC | WIN_E_FOLL);
    if (!(f & (WIN_ROWS | WIN_RANGE))) {
        // Without a written frame, an ordered aggregate, FIRST_VALUE or LAST_VALUE runs from the
        // partition start to offset 0, the current row. Other functions, and windows without ORDER
        // BY, get the whole partition.
        if (w->order && (x->kind == WIN_FIRST_VALUE || x->kind == WIN_LAST_VALUE || x->kind == WIN_AGGR)) {
            start = UNB_PREC;
            end = 0;
            if (x->kind == WIN_AGGR) x->running = 1;
        } else {
            start = UNB_PREC;
            end = UNB_FOLL;
        }
    } else if ((f & WIN_RANGE) && !x->order && (!numeric_start || !numeric_end)) {
        start = UNB_PREC;
        end = UNB_FOLL;
    } else if (f & WIN_ROWS) {
        auto bound = [&](Node* raw, int32_t& off, Expr*& expr) {
            if (!raw) return;
            // An untyped string used as an offset is marked INTEGER in the raw node before
            // parsing, so '3' is read as a number.
            if (nodeTag(raw) == T_ConstNode && ((ConstNode*)raw)->kind == CONST_STRING && !((ConstNode*)raw)->type_name)
                ((ConstNode*)raw)->type_name = (char*)"INTEGER";
            Expr* e = parse_expr(q, raw);
            // A constant row count is taken now; any other offset (NULL, a
            // negative or fractional number, one past 32 bits) is checked
            // when the frame is computed, which refuses it.
            int64_t v = 0;
            if (e->tag == T_ExprConst && const_row_count(e, v)) {
                off = (int32_t)v;
            } else {
                expr = e;
                off = 0;
            }
        };
        bound(w->start_expr, start, x->start_bound);
        bound(w->end_expr, end, x->end_bound);
        // Offsets are signed by the usual side of each bound: preceding is positive for the start,
        // following is positive for the end. 3 PRECEDING to 1 PRECEDING becomes 3 and -1; 1
        // FOLLOWING to 2 FOLLOWING becomes -1 and 2.
        if (f & WIN_S_FOLL) start = -start;
        if (f & WIN_E_PREC) end = -end;
    } else {
        // A numeric RANGE bound is computed from the sort key, which needs exactly one key.
        if ((numeric_start || numeric_end) && length(x->order) != 1) lm_raise(3, 1247);
        auto bound = [&](Node* raw, bool preceding, int32_t& off, Expr*& expr) {
            if (!raw) return;
            auto* key = (SortItem*)x->order->datum.ptr;
            // Preceding means smaller values in ascending order and larger ones in descending
            // order. With ORDER BY k, 5 PRECEDING becomes k - 5; with ORDER BY k DESC it becomes k
            // + 5.
            bool minus = preceding == (key->dir == 1);
            Expr* e = parse_expr(q, raw);
            expr = find_make_expr_op(q, minus ? "-" : "+", key->expr, e, nullptr);
            // The expression now carries the distance, so a positive row offset is cleared. A
            // bound without an expression returned earlier and keeps its offset.
            if (off > 0) off = 0;
        };
        bound(w->start_expr, (f & WIN_S_PREC) != 0, start, x->start_bound);
        bound(w->end_expr, (f & WIN_E_PREC) != 0, end, x->end_bound);
    }
    x->frame_start = start;
    x->frame_end = end;
    x->frame_flags = f;
    q->windows = lappend(q->windows, x);
}

ExprWindow* new_window(const char* name) {
    auto* x = (ExprWindow*)newNode(sizeof(ExprWindow), T_ExprWindow);
    x->len = -1;
    x->name = an_strdup(name);
    // One row is the distance for LEAD and LAG when no second argument is written.
    x->offset = 1;
    return x;
}

// A window over an aggregate: the argument cast to the aggregate's argument
// type when it differs (and cast is asked), the aggregate's result type.
void window_aggr(ExprWindow* x, Aggre* ag, Expr* arg, bool cast) {
    TType* at = get_type(ag->arg_type);
    if (cast && arg && at && tid(arg) != at->type_id) arg = cast_expr(arg, at, -1);
    x->kind = WIN_AGGR;
    x->arg = arg;
    x->aggr_no = ag->number;
    x->type = get_type(ag->ret_type);
}

}  // namespace

// Each function checks its own argument count and sets kind, argument and result type;
// window_clauses then adds partition, order and frame. The name must stand alone or be followed
// directly by its call, so a qualified name is refused.
Expr* parse_window_func(Query* q, WindowExpr* w) {
    Ident* fn = w->func;
    if (!fn || !fn->name || (fn->next && (fn->next->kind != IDENT_CALL || fn->next->next))) bad_window(w);
    Ident* call = fn->next;
    List* raw_args = call ? call->args : nullptr;
    int32_t n = length(raw_args);
    ExprWindow* x = new_window(fn->name);
    x->type = SysTypeI4;
    const char* name = fn->name;
    // Parses the argument anew on each use, so each position is asked for once. Named arguments
    // are refused.
    auto arg = [&](int32_t i) {
        auto* raw = (Node*)nth(i, raw_args);
        if (nodeTag(raw) == T_RParam) {
            if (((RParam*)raw)->name) bad_window(w);
            raw = ((RParam*)raw)->value;
        }
        Expr* e = parse_expr(q, raw);
        if (!e) bad_window(w);
        return e;
    };
    bool own_order = true;
    if (name_eq(name, "ROW_NUMBER")) {
        if (n) bad_window(w);
        x->kind = WIN_ROW_NUMBER;
    } else if (name_eq(name, "RANK") || name_eq(name, "DENSE_RANK")) {
        if (n || !w->order) bad_window(w);
        x->kind = name_eq(name, "RANK") ? WIN_RANK : WIN_DENSE_RANK;
    } else if (name_eq(name, "NTILE")) {
        if (n != 1 || !w->order) bad_window(w);
        Expr* e = arg(0);
        if (e->tag != T_ExprConst) bad_window(w);
        x->ntile = const_int_value(e);
        if (x->ntile < 1) bad_window(w);
        x->kind = WIN_NTILE;
    } else if (name_eq(name, "LEAD") || name_eq(name, "LAG")) {
        if (n < 1 || n > 3) bad_window(w);
        x->kind = name_eq(name, "LEAD") ? WIN_LEAD : WIN_LAG;
        x->arg = arg(0);
        x->type = x->arg->type;
        if (n >= 2) {
            Expr* o = arg(1);
            if (o->tag != T_ExprConst) bad_window(w);
            x->offset = const_int_value(o);
            if (x->offset < 1) bad_window(w);
        }
        // The default stands in for a value of the first argument, so it is cast to that
        // argument's type, which is also the window's result type.
        if (n == 3) x->lag_default = cast_expr(arg(2), x->type, -1);
    } else if (name_eq(name, "FIRST_VALUE") || name_eq(name, "LAST_VALUE")) {
        if (n != 1) bad_window(w);
        x->kind = name_eq(name, "FIRST_VALUE") ? WIN_FIRST_VALUE : WIN_LAST_VALUE;
        x->arg = arg(0);
        x->type = x->arg->type;
    } else {
        if (n < 1) bad_window(w);
        Expr* a = arg(0);
        // The lookup uses the type of the first argument, so a star call needs one as well; it is
        // dropped only after the aggregate is found. From here call is not null, because n is at
        // least 1.
        Aggre* ag = get_aggregate(name, a->type);
        if (!ag || n > ag->extra_argc + 1) bad_window(w);
        if (a->tag == T_ExprFunc && name_eq(((ExprFunc*)a)->fname, "NEXTVAL")) lm_raise(3, E_NEXTVAL_AGGR);
        if (ag->option & 0x01) q->serial_only = 1;
        if (call->star) a = nullptr;
        window_aggr(x, ag, a, strcasecmp(name, "COUNT") != 0);
        x->distinct = call->distinct;
        TType* et = ag->extra_args ? get_type(ag->extra_args->type_name) : nullptr;
        for (int32_t i = 1; i < n; i++) {
            auto* raw = (Node*)nth(i, raw_args);
            if (nodeTag(raw) == T_RParam && ((RParam*)raw)->name) return nullptr;
            Expr* e = arg(i);
            if (e->tag != T_ExprConst && e->tag != T_ExprParam) lm_raise(3, E_EXTRA_ARG);
            // Extra arguments are tested for convertibility but stored as parsed, unlike in
            // parse_aggr, which casts them.
            if (et && e->type && !can_convert(e->type, et)) bad_window(w);
            x->extra_args = lappend(x->extra_args, e);
        }
        if (call->order) {
            x->order = parse_within(q, call->order);
            own_order = false;
        }
    }
    window_clauses(q, w, x, own_order);
    return x;
}

// Builds the window for an aggregate and argument that the caller has already resolved. The name
// checks are skipped, and the cast applies to every aggregate, COUNT included.
Expr* parse_expr_window_func(Query* q, WindowExpr* w, Aggre* ag, Expr* arg) {
    ExprWindow* x = new_window(ag->name);
    window_aggr(x, ag, arg, true);
    window_clauses(q, w, x, true);
    return x;
}

// ---- hierarchical pseudo columns ----

Expr* parse_ltree_psedu(Query* q, Ident* id) {
    // The two arrays run in parallel: the index of a match in the first picks the stored name in
    // the second, and the index plus one is the kind. Entries must keep the same positions in
    // both.
    static const char* const plain[] = {"LEVEL", "CONNECT_BY_ISCYCLE", "CONNECT_BY_ISLEAF", "CONNECT_BY_SIBLINGS"};
    static const char* const stored_names[] = {"LEVEL", "CONNECT_BY_ISCYCLE", "CONNECT_BY_ISLEAF", "CONNECT_BY_SYBLINGS"};
    if (!id->name) return nullptr;
    auto find = [&](int32_t kind, Expr* arg, Expr* sep) -> ExprHierCol* {
        for (List* c = q->shared_exprs; c; c = c->next) {
            auto* x = (ExprHierCol*)c->datum.ptr;
            // Equal columns of a block share one node, as built-in calls do. Argument and
            // separator are part of the comparison, so two paths over one column with separators
            // '/' and '-' stay apart.
            if (x->tag == T_ExprHierCol && x->kind == kind && equal(x->arg, arg) && equal(x->sep, sep))
                return x;
        }
        return nullptr;
    };
    auto make = [&](int32_t kind, const char* name, TType* type, Expr* arg, Expr* sep) {
        if (ExprHierCol* x = find(kind, arg, sep)) return (Expr*)x;
        auto* x = (ExprHierCol*)newNode(sizeof(ExprHierCol), T_ExprHierCol);
        // The name is kept by pointer, not copied. All uses below pass string literals, which live
        // as long as the program.
        x->name = (char*)name;
        x->type = type;
        x->len = -1;
        x->kind = kind;
        x->arg = arg;
        x->sep = sep;
        q->shared_exprs = lappend(q->shared_exprs, x);
        return (Expr*)x;
    };
    if (!id->next) {
        for (int32_t k = 0; k < 4; k++)
            if (name_eq(id->name, plain[k])) return make(k + 1, stored_names[k], SysTypeI4, nullptr, nullptr);
        return nullptr;
    }
    if (id->next->kind != IDENT_CALL || id->next->next) return nullptr;
    List* args = id->next->args;
    if (name_eq(id->name, "CONNECT_BY_ROOT")) {
        if (length(args) != 1) lm_raise(3, E_EXPR, raw_text((Node*)id));
        Expr* a = parse_expr(q, (Node*)args->datum.ptr);
        return make(5, "CONNECT_BY_ROOT", a->type, a, nullptr);
    }
    if (name_eq(id->name, "CONNECT_BY_PATH") || name_eq(id->name, "SYS_CONNECT_BY_PATH")) {
        if (length(args) != 2) lm_raise(3, E_EXPR, raw_text((Node*)id));
        Expr* a = cast_expr(parse_expr(q, (Node*)args->datum.ptr), SysTypeChar, -1);
        Expr* sep = parse_expr(q, (Node*)args->next->datum.ptr);
        // The separator must be a character constant; a column or parameter raises an error. The
        // path argument, in contrast, may be any expression and is cast to characters.
        if (sep->tag != T_ExprConst || tid(sep) != TYPE_CHAR) lm_raise(3, E_EXPR, raw_text((Node*)id));
        return make(6, "SYS_CONNECT_BY_PATH", SysTypeChar, a, sep);
    }
    return nullptr;
}
