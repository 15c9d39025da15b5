// Placing the collector: a SELECT whose tree the execution jobs cover runs
// as jobs under an EjCollector.
//
// The tree is wrapped when the statement asks for a parallel degree above 1
// (PARALLEL n, at most 1024) or auto_use_eje is on (degree
// auto_eje_parallel, and only when the covered tree's cost, the largest of
// its operators', reaches auto_eje_cast);
// auto_eje_cast -1 wraps nothing; a statement with a WITH clause or with a
// sub-link left in an expression, other than a scalar sub-query that reads
// nothing of the statement's rows, never runs in parallel (one pulled up
// into a hash link is an operator of the tree). Only shapes whose every
// operator has a distributed form are wrapped: a table scan of a
// non-temporary heap table (without a partition clause), alone or under one aggregation,
// hash grouping, grouping sets or DISTINCT; hash and nested-loop joins,
// hash links, index links fed by the main rows, index joins (inner and right, over an unpartitioned heap
// table's B-tree index), set operations and a sort
// over such shapes (and over each other), an aggregation over them; one
// window operator or CONNECT BY hierarchy over such a shape (not a wrapper)
// as one job, but ORDER SIBLINGS BY; a
// sub-query wrapper that passes its plan's columns on counting as its
// plan, one that picks columns of a table scan folded into the scan; every
// expression of
// plain built-in nodes (and the built-in range tests BETWEEN) over scalar
// types that travel on the wire, reading only the operator's own inputs. An index-organised table's scan, a B-tree
// index scan in position order, a file-table and a virtual-table scan count
// as a table scan; a sort grouping (an aggregate DISTINCT) over one is
// placed as the top job operator. Any other tree keeps its serial plan, so
// asking for parallelism never makes a statement fail that runs serially.
#include <cstring>
#include <new>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/file_scan.h"
#include "sql/exec/eval.h"
#include "sql/exec/func_scan.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/idx_join.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/sublink.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/vt_scan.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/rewrite.h"
#include "storage/index/iot.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// The window, hierarchy and table-function operators' kinds.
constexpr int32_t K_FUNC_T = 843;
constexpr int32_t K_WINDOW = 845;
constexpr int32_t K_LTREE = 846;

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

// A built-in range test (BETWEEN with its ends open or closed: the form
// the analyser gives two bounds of one value): pure, and it travels by its
// method number.
bool range_call(Eval* e) {
    auto* f = (FuncCall*)e;
    const Method* m = f->is_user ? nullptr : (const Method*)f->func;
    return m && m->name && strncmp(m->name, "BETWEEN", 7) == 0 && f->argc == 3;
}

int8_t plain_node(Eval* e, void*, void*) {
    if (!type_travels(e->type)) return 0;
    switch (e->tag) {
    case EV_CUR_COL: case EV_SCAN_DATA: case EV_CAST: case EV_OPER: case EV_BOOL_TEST: case EV_ISNULL:
    case EV_NOTNULL: case EV_AND: case EV_OR: case EV_NOT: case EV_COALESCE: case EV_CASE: case EV_NVL:
    case EV_CONST:
        return -1;
    case EV_FUNCALL:
        return range_call(e) ? -1 : 0;
    default:
        return 0;
    }
}

bool plain(Eval* e) { return !e || traver_check_eval(e, plain_node, nullptr, nullptr) < 0; }

// A plain node or a key column of the index entry being tested.
int8_t entry_node(Eval* e, void*, void*) {
    if (e->tag == EV_KEY_COL) return type_travels(e->type) ? -1 : 0;
    return plain_node(e, nullptr, nullptr);
}

// An index-entry filter the position jobs can test.
bool entry_plain(Eval* e) { return !e || traver_check_eval(e, entry_node, nullptr, nullptr) < 0; }

bool all_plain(Eval** list, int n) {
    for (int i = 0; i < n; i++)
        if (!list || !plain(list[i])) return false;
    return true;
}

// A plain node or one of the hierarchy's own columns (the parent row's,
// the current row's, CONNECT_BY_ROOT, SYS_CONNECT_BY_PATH, LEVEL and the
// marks), which the hierarchy job computes as the serial operator does.
int8_t hier_node(Eval* e, void*, void*) {
    switch (e->tag) {
    case EV_PRIOR_COL: case EV_LTREE_COL: case EV_CBY_ROOT: case EV_CBY_PATH:
        return type_travels(e->type) ? -1 : 0;
    default:
        return plain_node(e, nullptr, nullptr);
    }
}

bool hier_plain(Eval* e) { return !e || traver_check_eval(e, hier_node, nullptr, nullptr) < 0; }

bool all_hier_plain(Eval** list, int n) {
    for (int i = 0; i < n; i++)
        if (!list || !hier_plain(list[i])) return false;
    return true;
}

// A column of the input's rows.
bool input_col(Eval* e, Scan* input) { return e && e->tag == EV_SCAN_DATA && ((ScanData*)e)->scan == input; }

// An index-organised table's scan (all rows or key ranges) without a
// partition clause, a second filter or row locks; its jobs read every
// partition (the partition key bounds only prune: its ranges and filter
// decide every row).
bool iot_scan_ok(Scan* s) {
    if (s->kind != 818 && s->kind != 819) return false;
    auto* t = (TabScan*)s;
    Table* tab = t->table;
    if (!tab || tab->org_kind != ORG_INDEX || tab->temp_type) return false;
    if (t->filter2 || t->clip || t->lock_flag) return false;
    return all_plain(t->targets, t->target_num) && plain(t->filter);
}

// A B-tree index scan of a heap table read in position order, without a
// partition clause, a second filter, row locks or uncommitted reads: its
// entries are read by position jobs on the nodes of its lets, its rows
// fetched by one job per processing element.
bool bt_scan_ok(Scan* s) {
    if (s->kind != 813) return false;
    auto* b = (BtIdxScan*)s;
    Table* tab = b->table;
    if (!tab || tab->org_kind != ORG_HEAP || tab->temp_type) return false;
    if (b->index_order || b->lock_flag || b->uncommitted || b->clip || b->filter2) return false;
    // The entry filter travels to the position jobs.
    return all_plain(b->targets, b->target_num) && plain(b->filter) && entry_plain(b->idx_filter);
}

// A framed-row or text file table (a system log table or a session's
// external table: the job carries its definition) whose columns are of
// built-in types, or a virtual table: one job on this node reads what the
// serial scan reads.
bool node_scan_ok(Scan* s) {
    if (s->kind == 842) {
        auto* v = (VTScan*)s;
        if (v->local_only || v->table_id < 101 || v->table_id > 179) return false;
    } else if (s->kind == 840 || s->kind == 841) {
        auto* f = (FileScan*)s;
        if (!f->table) return false;
        const Table& t = f->table->table;
        for (int32_t i = 0; i < t.field_num; i++)
            if (!t.fields || !t.fields[i].type || t.fields[i].type->type_id < 1 || t.fields[i].type->type_id > 79)
                return false;
    } else {
        return false;
    }
    return all_plain(s->targets, s->target_num) && plain(s->filter);
}

bool heap_scan_ok(Scan* s) {
    if (iot_scan_ok(s) || bt_scan_ok(s) || node_scan_ok(s)) return true;
    if (s->kind != 811) return false;
    auto* t = (SeqScan*)s;
    Table* tab = t->table;
    // A partitioned table's jobs read every online partition (its partition
    // key bounds only prune); a partition clause stays serial.
    if (!tab || tab->org_kind != ORG_HEAP || tab->temp_type) return false;
    bool partitioned = tab->gsto_nos && tab->gsto_nos != &tab->gsto_no;
    if (t->filter2 || (!partitioned && (t->pkey_num || t->spkey_num)) || t->clip || t->lock_flag) return false;
    return all_plain(t->targets, t->target_num) && plain(t->filter);
}

// A B-tree index scan a job runs itself: an unpartitioned, non-temporary
// heap table's, read without locks, every expression plain.
bool idx_scan_ok(BtIdxScan* in) {
    Table* tab = in ? in->table : nullptr;
    if (!tab || tab->org_kind != ORG_HEAP || tab->temp_type || (tab->gsto_nos && tab->gsto_nos != &tab->gsto_no) ||
        in->clip || in->lock_flag || in->uncommitted || in->pkey_num || in->spkey_num || !in->target_num)
        return false;
    return all_plain(in->targets, in->target_num) && plain(in->filter) && plain(in->filter2) && plain(in->idx_filter);
}

bool aggrs_ok(Aggre** aggrs, List** extra, int n) {
    for (int i = 0; i < n; i++)
        if (!aggrs[i] || aggrs[i]->median || (extra && extra[i]) || aggrs[i]->number < 1) return false;
    return true;
}

struct RefCtx {
    Scan* a;
    Scan* b;
};

int8_t ref_node(Eval* e, void* c, void*) {
    if (e->tag != EV_SCAN_DATA) return -1;
    auto* r = (RefCtx*)c;
    Scan* s = ((ScanData*)e)->scan;
    return s && (s == r->a || s == r->b) ? -1 : 0;
}

// Every column e reads is one of a's or b's, and e is plain.
bool reads_only(Eval* e, Scan* a, Scan* b) {
    if (!e) return true;
    RefCtx c{a, b};
    return plain(e) && traver_check_eval(e, ref_node, &c, nullptr) < 0;
}

bool all_read_only(Eval** list, int n, Scan* a, Scan* b) {
    for (int i = 0; i < n; i++)
        if (!list || !reads_only(list[i], a, b)) return false;
    return true;
}

bool covered(Scan* op);

// Keys that can be equal with other bytes show their group's first row in
// the serial scan's order: the input's jobs must tell each row's position,
// or the operator stays serial.
bool pos_scan_ok(Eval** keys, int k, Scan* input) { return !ej_keys_need_pos(keys, k) || ej_scan_gives_pos(input); }

// A sub-query wrapper that picks columns of a table scan, without a
// condition of its own: the scan's jobs can send the picked columns.
bool picks_scan_cols(Scan* s) {
    if (s->kind != K_SUB_QRY) return false;
    auto* sq = (SubQry*)s;
    Scan* p = sq->plan;
    if (!p || sq->filter || sq->stop_cond || sq->join_cond || p->kind != 811 || !heap_scan_ok(p) ||
        s->target_num < 1)
        return false;
    for (int i = 0; i < s->target_num; i++) {
        Eval* e = s->targets ? s->targets[i] : nullptr;
        if (!e || e->tag != EV_SCAN_DATA || ((ScanData*)e)->scan != p || ((ScanData*)e)->column < 0 ||
            ((ScanData*)e)->column >= p->target_num)
            return false;
    }
    return true;
}

// The scan under such a wrapper computes the picked columns itself and the
// wrapper passes them on: the wrapper's rows stay what they were.
void fold_picks(MemCtx* mem, Scan* s) {
    auto* sq = (SubQry*)s;
    Scan* p = sq->plan;
    int n = s->target_num;
    Eval** st = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)n));
    Eval** qt = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)n));
    for (int i = 0; i < n; i++) {
        st[i] = p->targets[((ScanData*)s->targets[i])->column];
        qt[i] = make_scan_data(mem, p, i, s->targets[i]->type);
    }
    // The scan's storage half computes the same targets.
    auto* scan = (SeqScan*)p;
    scan->targets = scan->half.targets = st;
    scan->target_num = scan->half.target_num = n;
    s->targets = qt;
}

// An input of a job-making operator: its jobs' rows are its output
// columns, each of a type that travels.
bool input_ok(Scan* in) {
    Scan* p = ej_pass_through(in);
    if (!p || (!covered(p) && !picks_scan_cols(p))) return false;
    for (int i = 0; i < in->target_num; i++)
        if (!type_travels(ej_out_type(in, i) ? ej_out_type(in, i) : -1)) return false;
    return in->target_num > 0;
}

bool covered(Scan* op) {
    if (heap_scan_ok(op)) return true;
    switch (op->kind) {
    case K_HASH_JOIN: {
        auto* j = (HashJoin*)op;
        if (j->key_count < 1 || j->merge_mode || !input_ok(j->outer) || !input_ok(j->inner)) return false;
        // Both sides route a key by the hash of one type.
        for (int i = 0; i < j->key_count; i++)
            if (!j->outer_keys[i] || !j->inner_keys[i] || j->outer_keys[i]->type != j->inner_keys[i]->type ||
                !reads_only(j->outer_keys[i], j->outer, nullptr) || !reads_only(j->inner_keys[i], j->inner, nullptr))
                return false;
        return all_read_only(j->targets, j->target_num, j->outer, j->inner) &&
               reads_only(j->join_cond, j->outer, j->inner) && reads_only(j->filter, j->outer, j->inner);
    }
    case K_IDX_JOIN: {
        // The outer rows are dealt out; each job runs the index scan over
        // its batches' keys: the scan is read in the statement's
        // transaction as serially (an unpartitioned heap table's B-tree).
        auto* j = (IndexJoin*)op;
        BtIdxScan* in = j->inner;
        if ((j->jtype != J_INNER && j->jtype != J_RIGHT) || j->key_count < 1 || j->hash_count < 1 || !in ||
            !input_ok(j->outer))
            return false;
        if (!idx_scan_ok(in)) return false;
        for (int i = 0; i < j->hash_count; i++)
            if (!j->outer_hash[i] || !j->inner_hash[i] || j->outer_hash[i]->type != j->inner_hash[i]->type ||
                !reads_only(j->outer_hash[i], j->outer, nullptr) || !reads_only(j->inner_hash[i], in, nullptr))
                return false;
        return all_read_only(j->key_exprs, j->key_count, j->outer, nullptr) &&
               all_read_only(j->targets, j->target_num, j->outer, in) && reads_only(j->join_cond, j->outer, in) &&
               reads_only(j->filter, j->outer, in);
    }
    case K_NEST_JOIN: {
        auto* j = (NestJoin*)op;
        // A right join made a left one (inputs exchanged) is a left join here.
        if (j->merge_mode || !input_ok(j->outer) || !input_ok(j->inner)) return false;
        return all_read_only(j->targets, j->target_num, j->outer, j->inner) &&
               reads_only(j->join_cond, j->outer, j->inner) && reads_only(j->filter, j->outer, j->inner);
    }
    case K_SET_OPER: {
        auto* so = (SetOper*)op;
        if (op->filter || op->join_cond || !input_ok(so->left) || !input_ok(so->right) ||
            so->left->target_num != so->right->target_num)
            return false;
        for (int i = 0; i < op->target_num; i++)
            if (ej_out_type(so->left, i) != ej_out_type(so->right, i)) return false;
        return true;
    }
    case K_HASH_LINK: {
        auto* l = (HashLink*)op;
        if (l->probe || l->outer_probe || l->merge_mode || !input_ok(l->outer) || !input_ok(l->subquery))
            return false;
        if (l->zero_when_empty && (l->link_kind != LK_SINGLE || l->cmp_count != 1)) return false;
        for (int i = 0; i < l->key_count && !l->keys_are_cmps; i++)
            if (!l->key_exprs[i] || l->key_exprs[i]->type != ej_out_type(l->subquery, i) ||
                !reads_only(l->key_exprs[i], l->outer, nullptr))
                return false;
        return all_read_only(l->cmp_exprs, l->cmp_count, l->outer, nullptr) &&
               reads_only(l->pair_filter, l->outer, l->subquery) && reads_only(l->filter, l->outer, nullptr);
    }
    case K_IDX_LINK: {
        // The main rows are dealt out; each job reads the sub-query's
        // table through the index for its own batches' keys.
        auto* l = (HashLink*)op;
        BtIdxScan* pr = l->probe;
        Scan* sq = l->subquery;
        if (!pr || l->outer_probe || l->dir != 1 || l->probe_num < 1 || l->merge_mode || !input_ok(l->outer) ||
            !idx_scan_ok(pr))
            return false;
        if (sq != pr) {
            auto* w = (SubQry*)sq;
            if (sq->kind != K_SUB_QRY || w->plan != pr || w->stop_cond || w->join_cond || sq->target_num < 1 ||
                !all_read_only(sq->targets, sq->target_num, pr, nullptr) || !reads_only(sq->filter, pr, nullptr))
                return false;
        }
        if (l->zero_when_empty && (l->link_kind != LK_SINGLE || l->cmp_count != 1)) return false;
        return all_read_only(l->cmp_exprs, l->cmp_count, l->outer, nullptr) &&
               (l->keys_are_cmps || all_read_only(l->key_exprs, l->key_count, l->outer, nullptr)) &&
               reads_only(l->pair_filter, l->outer, sq) && reads_only(l->filter, l->outer, nullptr);
    }
    case K_FUNC_T: {
        // The collection is computed once by the statement's thread and
        // streamed by one job; a PIPELINED function or a single object
        // stays serial.
        auto* f = (FuncTScan*)op;
        if (f->pipe || (f->call_kind != 1004 && f->call_kind != 1005) || f->target_num < 1) return false;
        for (int i = 0; i < f->target_num; i++)
            if (!f->targets[i] || !type_travels(f->targets[i]->type)) return false;
        return all_plain(f->targets, f->target_num) && plain(f->filter);
    }
    case K_LIMIT: {
        // One job forwards the counted rows and ends early: its input's
        // jobs stop without a cancel.
        auto* l = (LimitScan*)op;
        return !op->filter && l->offset >= 0 && l->count >= -1 && input_ok(l->input);
    }
    case K_ORDER_BY: {
        auto* o = (OrderBy*)op;
        if (o->mark_bitmap || !o->keys || op->filter || !input_ok(o->child)) return false;
        return all_read_only(o->targets, o->target_num, o->child, nullptr);
    }
    case K_AGGR: {
        auto* a = (Aggr*)op;
        if (a->order_expr_count || !aggrs_ok(a->aggrs, a->extra_args, a->aggr_count)) return false;
        for (int i = 0; i < a->aggr_count; i++)
            if (a->aggr_orders && a->aggr_orders[i]) return false;
        if (heap_scan_ok(a->input)) return all_plain(a->args, a->aggr_count);
        // Over a join, a link or a set operation: the arguments read its
        // output columns.
        Scan* in = ej_pass_through(a->input);
        return in && in->kind != K_ORDER_BY && in->kind != K_WINDOW && in->kind != K_LTREE && covered(in) && all_read_only(a->args, a->aggr_count, a->input, nullptr);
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
            return heap_scan_ok(gs->input) && pos_scan_ok(gs->exprs, gs->key_count, gs->input);
        }
        auto* g = (HashGroup*)op;
        int n = g->key_count + g->carried_count + g->aggr_count;
        if (!aggrs_ok(g->aggrs, g->extra_args, g->aggr_count) || !all_plain(g->exprs, n) || !plain(g->having))
            return false;
        for (int i = 0; i < g->key_count; i++)
            if (!input_col(g->exprs[i], g->input)) return false;
        return heap_scan_ok(g->input) && pos_scan_ok(g->exprs, g->key_count, g->input);
    }
    case K_WINDOW: {
        // One job over every input row: the input is run as it stands (a
        // table scan or a tree of jobs, no wrapper).
        auto* w = (Window*)op;
        if (op->filter || w->group_count < 1 || !w->child || !covered(w->child) || !w->child->target_num ||
            !all_plain(w->pass, w->pass_count))
            return false;
        for (int g = 0; g < w->group_count; g++) {
            WindGrp& gr = w->groups[g];
            if (!all_plain(gr.exprs, gr.expr_count)) return false;
            for (int j = 0; j < gr.fun_count; j++) {
                WindFun& f = gr.funs[j];
                if (f.extra_args || (f.aggre && f.aggre->median) || !plain(f.start_bound) || !plain(f.end_bound) ||
                    !plain(f.start_off) || !plain(f.end_off))
                    return false;
            }
        }
        return true;
    }
    case K_LTREE: {
        // The job has no sibling order: ORDER SIBLINGS BY stays serial.
        auto* t = (LevelTree*)op;
        if (t->sibling_keys || !t->child || !covered(t->child) || t->target_num < 1) return false;
        return all_hier_plain(t->fields, t->field_count) && all_hier_plain(t->parent_keys, t->key_count) &&
               all_hier_plain(t->child_keys, t->key_count) && all_hier_plain(t->targets, t->target_num) &&
               hier_plain(t->connect_by) && hier_plain(t->start_with) && hier_plain(t->hier_filter) &&
               hier_plain(t->filter);
    }
    case K_DISTINCT: {
        auto* d = (Distinct*)op;
        if (!all_plain(d->targets, d->target_num)) return false;
        int k = d->key_count > 0 && d->key_count <= d->target_num ? d->key_count : d->target_num;
        for (int i = 0; i < k; i++)
            if (!input_col(d->targets[i], d->input)) return false;
        return heap_scan_ok(d->input) && pos_scan_ok(d->targets, k, d->input);
    }
    default:
        return false;
    }
}

// A sort grouping (an aggregate DISTINCT) over a table scan, as the
// statement's top job operator only: its jobs' output types are its own
// (its targets are its input expressions), which no job above reads.
bool sort_group_ok(Scan* op) {
    if (op->kind != K_SORT_GROUP) return false;
    auto* g = (SortGroup*)op;
    int n = g->key_count + g->carried_count + g->aggr_count;
    if (g->key_count < 1 || g->order_expr_count || !g->key_order ||
        !aggrs_ok(g->aggrs, g->extra_args, g->aggr_count) || !all_plain(g->targets, n) || !plain(g->having))
        return false;
    for (int i = 0; i < g->aggr_count; i++)
        if (g->aggr_orders && g->aggr_orders[i]) return false;
    for (int i = 0; i < g->key_count; i++)
        if (!input_col(g->targets[i], g->input)) return false;
    // Keys that can be equal with other bytes: the jobs show a group's row
    // of the lowest scan position, as the serial sort grouping its row read
    // first.
    return heap_scan_ok(g->input) && pos_scan_ok(g->targets, g->key_count, g->input);
}

int32_t ret_type(Aggre* a) {
    TType* t = a && a->ret_type ? get_type(a->ret_type) : nullptr;
    return t ? t->type_id : 0;
}

// The type of output column i of a covered operator.
int32_t out_type(Scan* op, int i) {
    if (op->kind == K_SORT_GROUP) {
        auto* g = (SortGroup*)op;
        int kx = g->key_count + g->carried_count;
        return i < kx ? g->targets[i]->type : ret_type(g->aggrs[i - kx]);
    }
    if (op->targets && op->targets[i]) return op->targets[i]->type;
    if (op->kind == K_SET_OPER || op->kind == K_HASH_LINK || op->kind == K_IDX_LINK || op->kind == K_LIMIT)
        return ej_out_type(op, i);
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
    case K_AGGR: set_degree(ej_pass_through(((Aggr*)op)->input), degree); break;
    case K_HASH_GROUP: {
        Scan* in[4] = {nullptr, nullptr, nullptr, nullptr};
        set_degree(analytic_inputs(op, in) >= 0 ? ((HashGrouping*)op)->input : ((HashGroup*)op)->input, degree);
        break;
    }
    case K_DISTINCT: set_degree(((Distinct*)op)->input, degree); break;
    case K_SORT_GROUP: set_degree(((SortGroup*)op)->input, degree); break;
    case K_HASH_JOIN:
        set_degree(((HashJoin*)op)->outer, degree);
        set_degree(((HashJoin*)op)->inner, degree);
        break;
    case K_IDX_JOIN: set_degree(((IndexJoin*)op)->outer, degree); break;
    case K_IDX_LINK: set_degree(((HashLink*)op)->outer, degree); break;
    case K_LIMIT: set_degree(((LimitScan*)op)->input, degree); break;
    case K_NEST_JOIN:
        set_degree(((NestJoin*)op)->outer, degree);
        set_degree(((NestJoin*)op)->inner, degree);
        break;
    case K_SET_OPER:
        set_degree(((SetOper*)op)->left, degree);
        set_degree(((SetOper*)op)->right, degree);
        break;
    case K_ORDER_BY: set_degree(((OrderBy*)op)->child, degree); break;
    case K_HASH_LINK:
        set_degree(((HashLink*)op)->outer, degree);
        set_degree(((HashLink*)op)->subquery, degree);
        break;
    case K_SUB_QRY: set_degree(((SubQry*)op)->plan, degree); break;
    case K_WINDOW: set_degree(((Window*)op)->child, degree); break;
    case K_LTREE: set_degree(((LevelTree*)op)->child, degree); break;
    default: break;
    }
}

// The cost of a covered tree for auto_use_eje. The planner gives a table
// scan its path's total and leaves an aggregation, grouping or DISTINCT
// above it at 0 (the projection on top too), so the root's own figure says
// nothing: the largest cost of the tree's operators (of both inputs of a
// join, link or set operation) is the tree's.
double covered_cost(Scan* op) {
    Scan* in = nullptr;
    Scan* in2 = nullptr;
    switch (op->kind) {
    case K_AGGR: in = ((Aggr*)op)->input; break;
    case K_HASH_GROUP: {
        Scan* ins[4] = {nullptr, nullptr, nullptr, nullptr};
        in = analytic_inputs(op, ins) >= 0 ? ((HashGrouping*)op)->input : ((HashGroup*)op)->input;
        break;
    }
    case K_DISTINCT: in = ((Distinct*)op)->input; break;
    case K_SORT_GROUP: in = ((SortGroup*)op)->input; break;
    case K_ORDER_BY: in = ((OrderBy*)op)->child; break;
    case K_SUB_QRY: in = ((SubQry*)op)->plan; break;
    case K_WINDOW: in = ((Window*)op)->child; break;
    case K_LTREE: in = ((LevelTree*)op)->child; break;
    case K_HASH_JOIN: in2 = ((HashJoin*)op)->inner; in = ((HashJoin*)op)->outer; break;
    case K_NEST_JOIN: in2 = ((NestJoin*)op)->inner; in = ((NestJoin*)op)->outer; break;
    case K_SET_OPER: in2 = ((SetOper*)op)->right; in = ((SetOper*)op)->left; break;
    case K_HASH_LINK: in2 = ((HashLink*)op)->subquery; in = ((HashLink*)op)->outer; break;
    case K_IDX_JOIN: in = ((IndexJoin*)op)->outer; break;
    case K_IDX_LINK: in = ((HashLink*)op)->outer; break;
    case K_LIMIT: in = ((LimitScan*)op)->input; break;
    default: break;
    }
    double below = in ? covered_cost(in) : 0;
    double other = in2 ? covered_cost(in2) : 0;
    if (other > below) below = other;
    return op->cost > below ? op->cost : below;
}

}  // namespace

static Scan* collect(MemCtx* mem, Scan* root, uint16_t degree);

// Whether the tree scans an index-organised table one of whose iotlets has
// its major copy on another node: the serial scan reads only this node's,
// the scan jobs read each on its node.
static bool reads_remote_iot(Scan* op, int depth) {
    if (!op || depth > 64) return false;
    if (op->kind == 818 || op->kind == 819) {
        Table* t = ((TabScan*)op)->table;
        return t && t->org_kind == ORG_INDEX && iot_has_remote_major(t->org_index);
    }
    Scan* in[2] = {nullptr, nullptr};
    switch (op->kind) {
    case K_HASH_JOIN: in[0] = ((HashJoin*)op)->outer; in[1] = ((HashJoin*)op)->inner; break;
    case K_NEST_JOIN: in[0] = ((NestJoin*)op)->outer; in[1] = ((NestJoin*)op)->inner; break;
    case K_SET_OPER: in[0] = ((SetOper*)op)->left; in[1] = ((SetOper*)op)->right; break;
    case K_AGGR: in[0] = ((Aggr*)op)->input; break;
    case K_ORDER_BY: in[0] = ((OrderBy*)op)->child; break;
    case K_WINDOW: in[0] = ((Window*)op)->child; break;
    case K_LTREE: in[0] = ((LevelTree*)op)->child; break;
    case K_HASH_LINK: in[0] = ((HashLink*)op)->outer; in[1] = ((HashLink*)op)->subquery; break;
    case K_IDX_JOIN: in[0] = ((IndexJoin*)op)->outer; break;
    case K_IDX_LINK: in[0] = ((HashLink*)op)->outer; break;
    case K_LIMIT: in[0] = ((LimitScan*)op)->input; break;
    case K_SUB_QRY: in[0] = ((SubQry*)op)->plan; break;
    default: return false;
    }
    return reads_remote_iot(in[0], depth + 1) || reads_remote_iot(in[1], depth + 1);
}

// Sub-links pulled up into links are operators of the tree. One left in an
// expression keeps the statement serial unless it is a scalar sub-query
// that reads nothing of the statement's rows: the statement's thread runs
// it once, over the collected rows (an expression of a job's operator that
// holds one is not plain, so that operator stays serial).
static bool sublinks_keep_serial(Query* q) {
    for (List* c = q->sublinks; c; c = c->next) {
        auto* l = (ExprSubLink*)c->datum.ptr;
        if (!l || l->kind != LK_SCALAR || !l->subq || l->outer_keys || l->above_refs ||
            check_above_depend(l->subq, q) != 0)
            return true;
    }
    return false;
}

Scan* place_collector(MemCtx* mem, Query* q, Scan* root, bool has_with) {
    if (!root || has_with || auto_eje_cast == -1 || sublinks_keep_serial(q)) return root;
    int32_t degree = q->parallel;
    bool by_cost = false;
    bool remote_iot = degree <= 1 && reads_remote_iot(root, 0);
    if (remote_iot) {
        // Iotlets kept on other nodes are read there by the scan jobs.
        degree = 2;
    } else if (degree <= 1) {
        if (!auto_use_eje) return root;
        degree = auto_eje_parallel;
        if (degree <= 1) return root;
        by_cost = true;
    }
    if (degree > 1024) degree = 1024;
    // A projection, a sort or a LIMIT the jobs do not cover stays serial
    // over the collector of the tree below it.
    Scan** slot = &root;
    while (!covered(*slot) && !sort_group_ok(*slot)) {
        Scan* op = *slot;
        if (op->kind == K_SUB_QRY && ((SubQry*)op)->plan)
            slot = &((SubQry*)op)->plan;
        else if (op->kind == K_ORDER_BY)
            slot = &((OrderBy*)op)->child;
        else if (op->kind == K_LIMIT)
            slot = &((LimitScan*)op)->input;
        else if (remote_iot && op->kind == K_AGGR && ((Aggr*)op)->input)
            slot = &((Aggr*)op)->input;  // aggregated here over the jobs' rows
        else
            return root;
    }
    if (by_cost && covered_cost(*slot) < (double)auto_eje_cast) return root;
    *slot = collect(mem, *slot, (uint16_t)degree);
    return root;
}

// Folds the column-picking wrappers of the inputs of the tree's
// job-making operators into their scans.
static void fold_inputs(MemCtx* mem, Scan* op) {
    Scan* in[2] = {nullptr, nullptr};
    switch (op->kind) {
    case K_HASH_JOIN: in[0] = ((HashJoin*)op)->outer; in[1] = ((HashJoin*)op)->inner; break;
    case K_NEST_JOIN: in[0] = ((NestJoin*)op)->outer; in[1] = ((NestJoin*)op)->inner; break;
    case K_SET_OPER: in[0] = ((SetOper*)op)->left; in[1] = ((SetOper*)op)->right; break;
    case K_AGGR: fold_inputs(mem, ej_pass_through(((Aggr*)op)->input)); return;
    case K_ORDER_BY: in[0] = ((OrderBy*)op)->child; break;
    case K_WINDOW: fold_inputs(mem, ((Window*)op)->child); return;
    case K_LTREE: fold_inputs(mem, ((LevelTree*)op)->child); return;
    case K_HASH_LINK: in[0] = ((HashLink*)op)->outer; in[1] = ((HashLink*)op)->subquery; break;
    case K_IDX_JOIN: in[0] = ((IndexJoin*)op)->outer; break;
    case K_IDX_LINK: in[0] = ((HashLink*)op)->outer; break;
    case K_LIMIT: in[0] = ((LimitScan*)op)->input; break;
    default: return;
    }
    for (Scan* s : in) {
        if (!s) continue;
        Scan* p = ej_pass_through(s);
        if (picks_scan_cols(p) && ej_pass_through(p) == p)
            fold_picks(mem, p);
        else
            fold_inputs(mem, p);
    }
}

static Scan* collect(MemCtx* mem, Scan* root, uint16_t degree) {
    fold_inputs(mem, root);
    set_degree(root, degree);
    int n = root->target_num;
    Eval** t = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) t[i] = make_scan_data(mem, root, i, out_type(root, i));
    auto* c = new (mc_alloc0(mem, sizeof(EjCollector))) EjCollector(root, n, t);
    c->row_num = root->row_num;
    c->cost = root->cost;
    return c;
}
