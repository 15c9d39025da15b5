// Placing the collector: a SELECT whose tree the execution jobs cover runs
// as jobs under an EjCollector.
//
// The tree is wrapped when the statement asks for a parallel degree above 1
// (PARALLEL n, at most 1024) or auto_use_eje is on (degree
// auto_eje_parallel, and only when the covered tree's cost, the largest of
// its operators', reaches auto_eje_cast);
// auto_eje_cast -1 wraps nothing; a statement with a WITH clause or with
// sub-links never runs in parallel. Only shapes whose every operator has a
// distributed form are wrapped: a table scan of an unpartitioned,
// non-temporary heap table, alone or under one aggregation, hash grouping,
// grouping sets or DISTINCT, every expression of plain built-in nodes over scalar types
// that travel on the wire. Any other tree keeps its serial plan, so asking
// for parallelism never makes a statement fail that runs serially.
#include <new>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/sublink.h"
#include "sql/exec/tab_scan.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

bool type_travels(int32_t t) {
    switch (t) {
    case TYPE_NONE: case TYPE_NULL: case TYPE_BOOL: case TYPE_I1: case TYPE_I2: case TYPE_I4: case TYPE_I8:
    case TYPE_NUM: case TYPE_R4: case TYPE_R8: case TYPE_DATE: case TYPE_TIME: case TYPE_DATETIME: case TYPE_CHAR:
    case TYPE_BIN:
        return true;
    default:
        return false;
    }
}

int8_t plain_node(Eval* e, void*, void*) {
    if (!type_travels(e->type)) return 0;
    switch (e->tag) {
    case EV_CUR_COL: case EV_SCAN_DATA: case EV_CAST: case EV_OPER: case EV_BOOL_TEST: case EV_ISNULL:
    case EV_NOTNULL: case EV_AND: case EV_OR: case EV_NOT: case EV_COALESCE: case EV_CASE: case EV_NVL:
    case EV_CONST:
        return -1;
    default:
        return 0;
    }
}

bool plain(Eval* e) { return !e || traver_check_eval(e, plain_node, nullptr, nullptr) < 0; }

bool all_plain(Eval** list, int n) {
    for (int i = 0; i < n; i++)
        if (!list || !plain(list[i])) return false;
    return true;
}

// A column of the input's rows.
bool input_col(Eval* e, Scan* input) { return e && e->tag == EV_SCAN_DATA && ((ScanData*)e)->scan == input; }

bool heap_scan_ok(Scan* s) {
    if (s->kind != 811) return false;
    auto* t = (SeqScan*)s;
    Table* tab = t->table;
    if (!tab || tab->org_kind != ORG_HEAP || tab->temp_type || (tab->gsto_nos && tab->gsto_nos != &tab->gsto_no))
        return false;
    if (t->filter2 || t->pkey_num || t->spkey_num || t->clip || t->lock_flag) return false;
    return all_plain(t->targets, t->target_num) && plain(t->filter);
}

bool aggrs_ok(Aggre** aggrs, List** extra, int n) {
    for (int i = 0; i < n; i++)
        if (!aggrs[i] || aggrs[i]->median || (extra && extra[i]) || aggrs[i]->number < 1) return false;
    return true;
}

bool covered(Scan* op) {
    if (heap_scan_ok(op)) return true;
    switch (op->kind) {
    case K_AGGR: {
        auto* a = (Aggr*)op;
        if (a->order_expr_count || !aggrs_ok(a->aggrs, a->extra_args, a->aggr_count)) return false;
        for (int i = 0; i < a->aggr_count; i++)
            if (a->aggr_orders && a->aggr_orders[i]) return false;
        return all_plain(a->args, a->aggr_count) && heap_scan_ok(a->input);
    }
    case K_HASH_GROUP: {
        // Grouping sets share the kind; their operator is another class.
        Scan* in[4] = {nullptr, nullptr, nullptr, nullptr};
        if (analytic_inputs(op, in) >= 0) {
            auto* gs = (HashGrouping*)op;
            int n = gs->key_count + gs->carried_count + gs->aggr_count;
            if (gs->key_count < 1 || gs->key_count > 32 || gs->core_count < 1) return false;
            if (!aggrs_ok(gs->aggrs, gs->extra_args, gs->aggr_count) || !all_plain(gs->exprs, n) ||
                !plain(gs->having))
                return false;
            return heap_scan_ok(gs->input);
        }
        auto* g = (HashGroup*)op;
        int n = g->key_count + g->carried_count + g->aggr_count;
        if (!aggrs_ok(g->aggrs, g->extra_args, g->aggr_count) || !all_plain(g->exprs, n) || !plain(g->having))
            return false;
        for (int i = 0; i < g->key_count; i++)
            if (!input_col(g->exprs[i], g->input)) return false;
        return heap_scan_ok(g->input);
    }
    case K_DISTINCT: {
        auto* d = (Distinct*)op;
        if (!all_plain(d->targets, d->target_num)) return false;
        int k = d->key_count > 0 && d->key_count <= d->target_num ? d->key_count : d->target_num;
        for (int i = 0; i < k; i++)
            if (!input_col(d->targets[i], d->input)) return false;
        return heap_scan_ok(d->input);
    }
    default:
        return false;
    }
}

int32_t ret_type(Aggre* a) {
    TType* t = a && a->ret_type ? get_type(a->ret_type) : nullptr;
    return t ? t->type_id : 0;
}

// The type of output column i of a covered operator.
int32_t out_type(Scan* op, int i) {
    if (op->targets && op->targets[i]) return op->targets[i]->type;
    if (op->kind == K_AGGR) return ret_type(((Aggr*)op)->aggrs[i]);
    Scan* in[4] = {nullptr, nullptr, nullptr, nullptr};
    if (op->kind == K_HASH_GROUP && analytic_inputs(op, in) >= 0) {
        auto* gs = (HashGrouping*)op;
        int kx = gs->key_count + gs->carried_count;
        if (i < kx) return gs->exprs[i]->type;
        if (i < kx + gs->aggr_count) return ret_type(gs->aggrs[i - kx]);
        return TYPE_I4;  // the grouping id
    }
    if (op->kind == K_HASH_GROUP) {
        auto* g = (HashGroup*)op;
        int kx = g->key_count + g->carried_count;
        return i < kx ? g->exprs[i]->type : ret_type(g->aggrs[i - kx]);
    }
    return 0;
}

void set_degree(Scan* op, uint16_t degree) {
    op->degree = degree;
    switch (op->kind) {
    case K_AGGR: set_degree(((Aggr*)op)->input, degree); break;
    case K_HASH_GROUP: {
        Scan* in[4] = {nullptr, nullptr, nullptr, nullptr};
        set_degree(analytic_inputs(op, in) >= 0 ? ((HashGrouping*)op)->input : ((HashGroup*)op)->input, degree);
        break;
    }
    case K_DISTINCT: set_degree(((Distinct*)op)->input, degree); break;
    default: break;
    }
}

// The cost of a covered tree for auto_use_eje. The planner gives a table
// scan its path's total and leaves an aggregation, grouping or DISTINCT
// above it at 0 (the projection on top too), so the root's own figure says
// nothing: the largest cost of the chain is the tree's.
double covered_cost(Scan* op) {
    Scan* in = nullptr;
    switch (op->kind) {
    case K_AGGR: in = ((Aggr*)op)->input; break;
    case K_HASH_GROUP: {
        Scan* ins[4] = {nullptr, nullptr, nullptr, nullptr};
        in = analytic_inputs(op, ins) >= 0 ? ((HashGrouping*)op)->input : ((HashGroup*)op)->input;
        break;
    }
    case K_DISTINCT: in = ((Distinct*)op)->input; break;
    default: break;
    }
    double below = in ? covered_cost(in) : 0;
    return op->cost > below ? op->cost : below;
}

}  // namespace

static Scan* collect(MemCtx* mem, Scan* root, uint16_t degree);

Scan* place_collector(MemCtx* mem, Query* q, Scan* root, bool has_with) {
    if (!root || has_with || auto_eje_cast == -1 || q->sublinks || q->pulled_sublinks) return root;
    int32_t degree = q->parallel;
    bool by_cost = false;
    if (degree <= 1) {
        if (!auto_use_eje) return root;
        degree = auto_eje_parallel;
        if (degree <= 1) return root;
        by_cost = true;
    }
    if (degree > 1024) degree = 1024;
    // A projection, a sort or a LIMIT on top stays serial over the
    // collector of the tree below it.
    Scan** slot = &root;
    while (!covered(*slot)) {
        Scan* op = *slot;
        if (op->kind == K_SUB_QRY && ((SubQry*)op)->plan)
            slot = &((SubQry*)op)->plan;
        else if (op->kind == K_ORDER_BY)
            slot = &((OrderBy*)op)->child;
        else if (op->kind == K_LIMIT)
            slot = &((LimitScan*)op)->input;
        else
            return root;
    }
    if (by_cost && covered_cost(*slot) < (double)auto_eje_cast) return root;
    *slot = collect(mem, *slot, (uint16_t)degree);
    return root;
}

static Scan* collect(MemCtx* mem, Scan* root, uint16_t degree) {
    set_degree(root, degree);
    int n = root->target_num;
    Eval** t = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) t[i] = make_scan_data(mem, root, i, out_type(root, i));
    auto* c = new (mc_alloc0(mem, sizeof(EjCollector))) EjCollector(root, n, t);
    c->row_num = root->row_num;
    c->cost = root->cost;
    return c;
}
