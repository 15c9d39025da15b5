// Expression planning: analysed expressions to executor expressions. A
// bound expression (its planned slot set by the operator that produces it)
// becomes that operator's column reader; a field of the relation a table
// scan is filtering reads the scan's current row; any other field reads the
// operator its relation is bound to.
#include <cstring>
#include <new>

#include "catalog/routine.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "sql/exec/eval.h"
#include "sql/exec/ft_scan.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/ops.h"
#include "sql/exec/sublink.h"
#include "sql/plan.h"
#include "sql/plan_int.h"
#include "sql/plan_path.h"
#include "sql/query.h"
#include "types/core/registry.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

TypeID type_of(Expr* e) { return e->type ? (TypeID)e->type->type_id : 0; }

CmpFunc cmp_of(Expr* e) {
    TType* t = e->type;
    return t ? t->cmp : nullptr;
}

Eval** plan_list(PlanCtx& pc, List* l, int& n) {
    n = length(l);
    Eval** v = (Eval**)mc_alloc0(pc.mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    int i = 0;
    for (List* c = l; c; c = c->next) v[i++] = plan_expr(pc, (Expr*)c->datum.ptr);
    return v;
}

[[noreturn]] void refuse() {
    lm_raise(3, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

// A column of the row the scan reads: stored text of another character set
// is converted to the reader's.
Eval* stored_col(PlanCtx& pc, ExprField* f) {
    return make_field_val(pc.mem, f->col, type_of(f), f->charset_id, reading_charset());
}

Eval* plan_field(PlanCtx& pc, ExprField* f) {
    Relation* r = f->rel;
    if (r && r->tag == T_RTable && f->col == PSEUDO_ROWID && f->row_kind == ROW_PLAIN) {
        // A table scan delivers the ROWID after the table's columns.
        if (pc.cur_rel == r) return make_field_val_col(pc.mem, PSEUDO_ROWID, TYPE_ROWID);
        Scan* p = rel_producer(r);
        if (!p) refuse();
        return make_scan_data(pc.mem, p, rel_offset(r) + ((Table*)r->object)->field_num, TYPE_ROWID);
    }
    if (r && r->tag == T_RTable && f->row_kind == ROW_NEW && f->col >= PSEUDO_ROWID) {
        // RETURNING of INSERT and UPDATE: the row the change made, which
        // the executor makes the current row (its position the current
        // ROWID).
        return make_field_val_col(pc.mem, f->col, f->col == PSEUDO_ROWID ? TYPE_ROWID : type_of(f));
    }
    if (r && r->tag == T_RSubQry && r->from_view && f->row_kind == ROW_NEW && f->col >= 0 && f->col < r->col_num) {
        // RETURNING of an INSERT a view's INSTEAD OF triggers take: the row
        // built over the view's columns.
        return make_field_val_col(pc.mem, f->col, type_of(f));
    }
    if (r && r->tag == T_RTable && f->row_kind == ROW_OLD && f->col >= 0 &&
        curr_thd()->analyse_mode == ANALYSE_TRIGGER) {
        // A trigger's WHEN condition: the row before the change, which the
        // firing makes the thread's OLD row.
        return make_old_data(pc.mem, f->col, type_of(f), 0, 0);
    }
    bool view_col = r && r->tag == T_RSubQry && r->from_view && f->col >= 0 && f->col < r->col_num;
    if (((r && r->tag == T_RTable && f->col >= PSEUDO_ROWID) || view_col) && f->row_kind == ROW_OLD && f->qry) {
        // The row before an UPDATE (of a table, or of a view its INSTEAD OF
        // triggers take): the column as the row source reads it.
        PlanCtx src{pc.mem, nullptr, pc.ps, pc.rownum};
        return plan_expr(src, get_field_ref(f->qry, r, f->col));
    }
    if (!r || f->col < 0 || f->row_kind != ROW_PLAIN) refuse();
    if (r->tag == T_RSubJoin) {
        if (f->col >= r->col_num || !r->cols[f->col]->expr) refuse();
        return plan_expr(pc, r->cols[f->col]->expr);
    }
    if (pc.cur_rel == r)
        return r->tag == T_RTable ? stored_col(pc, f) : make_field_val_col(pc.mem, f->col, type_of(f));
    Scan* p = rel_producer(r);
    // An expression planned on its own over one table (a CHECK condition, a
    // function key) reads the row the thread computes it over.
    if (!p && !pc.ps && r->tag == T_RTable) return stored_col(pc, f);
    if (!p) refuse();
    return make_scan_data(pc.mem, p, rel_offset(r) + f->col, type_of(f));
}

// The sub-query column that earlier output i of a prepared link moved to.
int moved_col(ExprSubLink* s, int i) { return s->target_map && i < s->target_count ? s->target_map[i] : i; }

// What every sub-link evaluator starts from: the sub-query's plan (one plan
// step more), the planned operands, and a reader of each sub-query output.
struct LinkParts {
    Scan* sub;
    Eval** ops;
    int nops = 0;
    int nout;
    Eval** outs;
};

LinkParts link_parts(PlanCtx& pc, ExprSubLink* s) {
    Thd* t = curr_thd();
    t->plan_step = (uint16_t)(t->plan_step + 10);
    LinkParts lp;
    lp.sub = plan_block(pc.mem, s->subq, pc.ps);
    lp.ops = plan_list(pc, s->operands, lp.nops);
    lp.nout = length(s->subq->targets);
    lp.outs = (Eval**)mc_alloc0(pc.mem, (uint32_t)(sizeof(Eval*) * (lp.nout > 0 ? lp.nout : 1)));
    int i = 0;
    for (List* c = s->subq->targets; c && i < lp.nout; c = c->next, i++)
        lp.outs[i] = make_scan_data(pc.mem, lp.sub, i, type_of((Expr*)c->datum.ptr));
    return lp;
}

// A link whose correlation the pull-up made into keys: the sub-query runs
// once, its rows are stored by their first key outputs and every outer row
// probes them (mode 7). The pair filter reads a stored row through the
// predicate's kept row.
Eval* plan_keyed_sublink(PlanCtx& pc, ExprSubLink* s) {
    LinkParts lp = link_parts(pc, s);
    int nops = lp.nops, nout = lp.nout;
    Expr** te = (Expr**)mc_alloc0(pc.mem, (uint32_t)(sizeof(Expr*) * (nout > 0 ? nout : 1)));
    int i = 0;
    for (List* c = s->subq->targets; c && i < nout; c = c->next, i++) te[i] = (Expr*)c->datum.ptr;
    CmpFunc* cmps = (CmpFunc*)mc_alloc0(pc.mem, (uint32_t)(sizeof(CmpFunc) * (nops > 0 ? nops : 1)));
    for (i = 0; i < nops; i++) {
        int col = moved_col(s, i);
        if (col < 0 || col >= nout) refuse();
        cmps[i] = cmp_of(te[col]);
    }
    SubLk* n =
        make_sublink(pc.mem, (SubLkT)s->kind, (ROp)s->cmp, lp.ops, lp.outs, cmps, nops, nout, lp.sub, true, 0, 7);
    n->type = type_of(s);
    n->key_exprs = plan_list(pc, s->outer_keys, n->key_count);
    if (n->key_count > nout) refuse();
    n->key_cmps = (CmpFunc*)mc_alloc0(pc.mem, (uint32_t)(sizeof(CmpFunc) * (n->key_count + 1)));
    i = 0;
    for (List* c = s->outer_keys; c; c = c->next, i++) n->key_cmps[i] = cmp_of((Expr*)c->datum.ptr);
    int nres = s->target_map ? s->target_count : nout;
    n->result_count = nres;
    n->column_map = (int32_t*)mc_alloc0(pc.mem, (uint32_t)(sizeof(int32_t) * (nres > 0 ? nres : 1)));
    for (i = 0; i < nres; i++) n->column_map[i] = moved_col(s, i);
    n->zero_when_empty = s->count_flag;
    if (s->pair_filter) {
        // The sub-query's outputs read the candidate row while the filter
        // is planned.
        void** saved = (void**)mc_alloc0(pc.mem, (uint32_t)(sizeof(void*) * (nout > 0 ? nout : 1)));
        for (i = 0; i < nout; i++) {
            saved[i] = te[i]->planned;
            te[i]->planned = make_sublk_ref(pc.mem, n, i);
        }
        try {
            n->row_filter = plan_expr(pc, s->pair_filter);
        } catch (...) {
            for (i = 0; i < nout; i++) te[i]->planned = saved[i];
            throw;
        }
        for (i = 0; i < nout; i++) te[i]->planned = saved[i];
    }
    return n;
}

Eval* plan_sublink(PlanCtx& pc, ExprSubLink* s) {
    if (s->outer_keys) return plan_keyed_sublink(pc, s);
    LinkParts lp = link_parts(pc, s);
    int nout = lp.nout;
    CmpFunc* cmps = (CmpFunc*)mc_alloc0(pc.mem, (uint32_t)(sizeof(CmpFunc) * (nout > 0 ? nout : 1)));
    int i = 0;
    for (List* c = s->subq->targets; c && i < nout; c = c->next, i++) cmps[i] = cmp_of((Expr*)c->datum.ptr);
    SubLkT kind = (SubLkT)s->kind;
    bool correlated = s->subq->outer_refs != nullptr;
    // Without outer references the sub-query runs once per execution and
    // its rows are condensed for the operand's comparisons: ANY and ALL
    // keep the smallest or the largest row (> ANY and < ALL need only the
    // smallest), one distinct row for = ALL and <> ANY, or a hash table for
    // IN and NOT IN (rows with NULLs set aside and tested one by one);
    // EXISTS and scalar forms answer once. The other forms run per row.
    int mode = 0;
    if (!correlated) {
        bool gt = s->cmp == R_GT || s->cmp == R_GE, lt = s->cmp == R_LT || s->cmp == R_LE;
        if (kind == LK_ANY)
            mode = s->cmp == R_EQ ? 6 : gt ? 1 : lt ? 2 : 5;
        else if (kind == LK_ALL)
            mode = s->cmp == R_EQ ? 4 : gt ? 2 : lt ? 1 : 6;
        else if (kind == LK_SINGLE)
            mode = 3;
        else if (kind != LK_EXISTS && kind != LK_NOT_EXISTS && kind != LK_SCALAR)
            correlated = true;
    }
    SubLk* n =
        make_sublink(pc.mem, kind, (ROp)s->cmp, lp.ops, lp.outs, cmps, lp.nops, nout, lp.sub, correlated, 0, mode);
    n->type = type_of(s);
    return n;
}

}  // namespace

Scan* make_hash_link(PlanCtx& pc, Scan* outer, ExprSubLink* s, bool probe_sub) {
    MemCtx* m = pc.mem;
    Thd* t = curr_thd();
    t->plan_step = (uint16_t)(t->plan_step + 10);
    // The index link: the sub-query's table read through an index for the
    // outer rows' keys, when that is cheaper than hashing its rows.
    Relation* probe_rel = nullptr;
    int32_t* probe_key = nullptr;
    int probe_num = 0;
    Index* probe_ix =
        pc.ps && probe_sub ? idx_link_index(s, outer->row_num, probe_rel, probe_key, probe_num) : nullptr;
    if (probe_ix) request_probe(pc.ps, probe_rel, probe_ix);
    Scan* sub;
    try {
        sub = plan_block(m, s->subq, pc.ps);
    } catch (...) {
        if (probe_ix) take_probe(pc.ps);
        throw;
    }
    Scan* probe = probe_ix ? take_probe(pc.ps) : nullptr;
    int nops = 0;
    Eval** ops = plan_list(pc, s->operands, nops);
    int nout = length(s->subq->targets);
    int* cols = (int*)mc_alloc0(m, (uint32_t)(sizeof(int) * (nops > 0 ? nops : 1)));
    TypeID* types = (TypeID*)mc_alloc0(m, (uint32_t)(sizeof(TypeID) * (nops > 0 ? nops : 1)));
    CmpFunc* cmps = (CmpFunc*)mc_alloc0(m, (uint32_t)(sizeof(CmpFunc) * (nops > 0 ? nops : 1)));
    for (int i = 0; i < nops; i++) {
        cols[i] = moved_col(s, i);
        if (cols[i] < 0 || cols[i] >= nout) refuse();
        auto* te = (Expr*)nth(cols[i], s->subq->targets);
        types[i] = type_of(te);
        cmps[i] = cmp_of(te);
    }
    // Without outer keys (an uncorrelated IN or NOT IN) the compared
    // operands are the keys, matched with the first outputs.
    bool keys_are_cmps = !s->outer_keys;
    int nk = nops;
    Eval** keys = ops;
    if (!keys_are_cmps) keys = plan_list(pc, s->outer_keys, nk);
    if (nk > nout) refuse();
    Eval* pair = s->pair_filter ? plan_expr(pc, s->pair_filter) : nullptr;
    auto* h = new (mc_alloc0(m, sizeof(HashLink)))
        HashLink(m, (SubLkT)s->kind, (ROp)s->cmp, outer, sub, nops, ops, cols, types, cmps, keys_are_cmps, nk, keys,
                 nullptr, pair, 0, 7, ++t->plan_step, (uint16_t)1);
    h->zero_when_empty = s->count_flag;
    if (probe) {
        h->kind = K_IDX_LINK;
        h->dir = 1;
        h->probe = (BtIdxScan*)probe;
        // The pairs were chosen in the statement's memory: a cursor's or a
        // prepared plan runs after the request that made it has ended.
        h->probe_key = (int32_t*)mc_alloc0(m, (uint32_t)(sizeof(int32_t) * (size_t)(probe_num > 0 ? probe_num : 1)));
        if (probe_num > 0) memcpy(h->probe_key, probe_key, sizeof(int32_t) * (size_t)probe_num);
        h->probe_num = probe_num;
    }
    return h;
}

// The ARRAY[...] constructor: a nested level plans its sub-arrays as
// constructor nodes of their own.
ArrayCommon* plan_array_common(PlanCtx& pc, ExprArray* a) {
    int n = length(a->elems);
    Eval** items = (Eval**)mc_alloc0(pc.mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    int i = 0;
    for (List* c = a->elems; c; c = c->next, i++) {
        auto* x = (Expr*)c->datum.ptr;
        if (a->nested) {
            if (!x || x->tag != T_ExprArray) lm_raise(3, ERR_ARR_NORMAL, "子数组必须具有相同维度");
            items[i] = plan_array_common(pc, (ExprArray*)x);
        } else {
            items[i] = plan_expr(pc, x);
        }
    }
    TypeID elem = a->elem_type % TYPE_ARR_BASE;
    return make_array_common(pc.mem, type_of(a), items, n, elem, a->nested != 0);
}

// A subscripted array column: one node per dimension; a slice anywhere
// makes the whole reference a slice (a plain subscript there stands for
// the range of that one position).
ArrayMember* plan_array_member(PlanCtx& pc, ExprSubscript* s) {
    bool slice = false;
    for (ExprSubscript* d = s; d; d = d->next) slice = slice || d->slice;
    Eval* array = plan_expr(pc, s->base);
    ArrayMember* head = nullptr;
    ArrayMember** tail = &head;
    for (ExprSubscript* d = s; d; d = d->next) {
        void* sub;
        if (d->slice) {
            auto* b = (ArrSliceBounds*)mc_alloc0(pc.mem, sizeof(ArrSliceBounds));
            auto* x = (ExprSlice*)d->subscript;
            b->lower = plan_expr(pc, x->lower);
            b->upper = plan_expr(pc, x->upper);
            sub = b;
        } else {
            sub = plan_expr(pc, (Expr*)d->subscript);
        }
        ArrayMember* m = make_array_member(pc.mem, type_of(s), array, sub, d->slice != 0);
        *tail = m;
        tail = &m->next;
    }
    head->is_slice = slice;
    if (s->assign_value) {
        head->is_assign = 1;
        head->value = plan_expr(pc, s->assign_value);
        head->type = type_of(s->base);
    }
    return head;
}

// A routine's object result in the packed form the statement's other
// values have. A collection result stays the procedural value: the
// table-function scan reads it (and a pipelined call) as it is.
static Eval* packed_result(MemCtx* m, Eval* call, TType* type) {
    if (!type || type->type_id != TYPE_OBJECT) return call;
    return make_udt_form_node(m, call, type, UDT_TO_PACKED);
}

// The arguments of a procedural routine from from on: a value of an
// object or collection type (a constructor's or a
// routine's result, all packed) reaches the routine as the procedural
// value it stands for, which is the only form routines read.
static void procedural_args(MemCtx* m, Eval** args, int n, List* exprs, int from) {
    int i = 0;
    for (List* c = exprs; c && i < n; c = c->next, i++) {
        auto* a = (Expr*)c->datum.ptr;
        TType* t = a ? a->type : nullptr;
        if (i < from || !t) continue;
        if (t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TAB)
            args[i] = make_udt_form_node(m, args[i], t, UDT_TO_PROCEDURAL);
    }
}

// The valid full-text index whose key column the left operand of a
// CONTAINS is (a plain column of a base table, seen through the cast that
// reads a CLOB as text); null for any other operator or operand.
static Index* ft_index_of_contains(ExprOp* o, Table** table) {
    if (!o->oname || strcmp(o->oname, "CONTAINS") != 0 || !o->left || !o->right) return nullptr;
    Expr* col = o->left->tag == T_ExprCast ? ((ExprUnary*)o->left)->arg : o->left;
    if (!col || col->tag != T_ExprField) return nullptr;
    auto* f = (ExprField*)col;
    if (f->row_kind != ROW_PLAIN || f->col < 0 || !f->rel || f->rel->tag != T_RTable) return nullptr;
    auto* t = (Table*)f->rel->object;
    if (!t || t->org_kind == ORG_TABLE_FUNC) return nullptr;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (ix && ix->valid > 0 && ix->index_type == IDX_FULLTEXT && ix->key_num >= 1 && !ix->keys[0].expr &&
            ix->keys[0].col_no == f->col) {
            *table = t;
            return ix;
        }
    }
    return nullptr;
}

Eval* plan_expr(PlanCtx& pc, Expr* e) {
    if (!e) return nullptr;
    if (e->planned) return (Eval*)e->planned;
    MemCtx* m = pc.mem;
    switch ((int32_t)e->tag) {
    case T_ExprConst:
        return make_const_node(m, &((ExprConst*)e)->value, type_of(e));
    case T_ExprParam: {
        auto* p = (ExprParam*)e;
        return make_param_node(m, type_of(e), p->pname, p->no, e->len);
    }
    case 221:
        return plan_field(pc, (ExprField*)e);
    case 222: {
        auto* k = (ExprIndexFilter*)e;
        return make_key_row_col(m, k->key_pos, k->key_num, type_of(e), k->charset_id, reading_charset());
    }
    case 216: {
        Expr* a = ((ExprUnary*)e)->arg;
        Eval* arg = plan_expr(pc, a);
        // A packed object or collection names no member types: to JSON it
        // goes as the procedural value of its type, whose members have them.
        TType* at = a ? a->type : nullptr;
        if (at && type_of(e) == TYPE_JSON &&
            (at->type_id == TYPE_OBJECT || at->type_id == TYPE_VARRAY || at->type_id == TYPE_NESTED_TAB))
            arg = make_udt_form_node(m, arg, at, UDT_TO_PROCEDURAL);
        return make_cast_node(m, arg, type_of(a), type_of(e), e->len);
    }
    case 217: {
        Expr* a = ((ExprUnary*)e)->arg;
        return make_xmlcast_node(m, plan_expr(pc, a), type_of(a), type_of(e), e->len);
    }
    case 247:
        return make_isnul(m, plan_expr(pc, ((ExprUnary*)e)->arg));
    case 248:
        return make_notnul(m, plan_expr(pc, ((ExprUnary*)e)->arg));
    case 246: {
        auto* b = (ExprBoolTest*)e;
        return make_bool_test(m, plan_expr(pc, b->arg), (BoolTestType)b->test);
    }
    case T_ExprOp: {
        auto* o = (ExprOp*)e;
        if (!o->op) refuse();
        Table* ft_table = nullptr;
        if (Index* ix = ft_index_of_contains(o, &ft_table)) {
            // CONTAINS over a column a full-text index holds means what the
            // index answers on every path: the row's text is split as the
            // index splits it (the column itself, a CLOB's too, not its
            // text cast). A third operand written in the text is dropped;
            // the text function never reads it.
            Expr* col = o->left->tag == T_ExprCast ? ((ExprUnary*)o->left)->arg : o->left;
            LMVar mark{};
            ft_contains_mark(ft_table, ix, &mark);
            Eval* third = make_const_node(m, &mark, TYPE_CHAR);
            ReleaseVar(&mark);
            Eval* n = make_oper_node(m, o->op, plan_expr(pc, col), plan_expr(pc, o->right), third);
            n->type = type_of(e);
            return n;
        }
        if (o->oname && !strcmp(o->oname, "CONTAINS") && o->third) {
            Eval* n = make_oper_node(m, o->op, plan_expr(pc, o->left), plan_expr(pc, o->right), nullptr);
            n->type = type_of(e);
            return n;
        }
        Eval* n = make_oper_node(m, o->op, plan_expr(pc, o->left), plan_expr(pc, o->right), plan_expr(pc, o->third));
        n->type = type_of(e);
        return n;
    }
    case 230:
        return make_bool_and(m, plan_expr(pc, ((ExprOp*)e)->left), plan_expr(pc, ((ExprOp*)e)->right));
    case 231:
        return make_bool_or(m, plan_expr(pc, ((ExprOp*)e)->left), plan_expr(pc, ((ExprOp*)e)->right));
    case 232:
        return make_bool_not(m, plan_expr(pc, ((ExprOp*)e)->right));
    case 233:
    case 234: {
        auto* o = (ExprOp*)e;
        Eval* l = plan_expr(pc, o->left);
        Eval* r = plan_expr(pc, o->right);
        Eval* n = e->tag == 233 ? make_max(m, cmp_of(e), l, r) : make_min(m, cmp_of(e), l, r);
        n->type = type_of(e);
        return n;
    }
    case T_ExprBetween: {
        auto* b = (ExprBetween*)e;
        if (!b->method) refuse();
        Eval** args = (Eval**)mc_alloc0(m, sizeof(Eval*) * 3);
        TypeID types[3] = {type_of(b->a1), type_of(b->a2), type_of(b->a3)};
        args[0] = plan_expr(pc, b->a1);
        args[1] = plan_expr(pc, b->a2);
        args[2] = plan_expr(pc, b->a3);
        Eval* n = make_funcall_node(m, b->method, args, b->argc > 0 ? b->argc : 3, 0, types);
        n->type = type_of(e);
        return n;
    }
    case 227: {
        auto* f = (ExprFunc*)e;
        if (f->call_kind == CALL_ROUTINE && f->callee) {
            // A stored function: the evaluator hands the arguments to the
            // procedural interpreter.
            int n = 0;
            Eval** args = plan_list(pc, f->args, n);
            auto* proc = (Procedure*)f->callee;
            int from = 0;
            if (proc->object_type && proc->member_kind == MEMBER_FUNC && n > 0 && f->args) {
                // SELF, written first, reaches the method as a procedural
                // object; a NULL one has no method to run (10119).
                auto* self = (Expr*)f->args->datum.ptr;
                TType* st = self && self->type && self->type->type_id == TYPE_OBJECT ? self->type : static_cast<TType*>(proc->object_type);
                args[0] = make_udt_form_node(m, args[0], st, UDT_SELF);
                from = 1;
            }
            procedural_args(m, args, n, f->args, from);
            Eval* r = make_funcall_node(m, (Method*)f->callee, args, n, 1, nullptr);
            r->type = type_of(e);
            ((FuncCall*)r)->rights_user = f->rights.user;
            ((FuncCall*)r)->rights_schema = f->rights.schema;
            return packed_result(m, r, e->type);
        }
        if (f->call_kind != CALL_BUILTIN || !f->callee) refuse();
        int n = 0;
        Eval** args = plan_list(pc, f->args, n);
        TypeID* types = (TypeID*)mc_alloc0(m, (uint32_t)(sizeof(TypeID) * (n > 0 ? n : 1)));
        int i = 0;
        for (List* c = f->args; c; c = c->next) types[i++] = type_of((Expr*)c->datum.ptr);
        // A packed object or collection names no member types: a function
        // building JSON (JSON_ARRAY, JSON_OBJECT, JSON_SET, ...) reads it as
        // the procedural value of its type, as a CAST to JSON does.
        auto* callee = (Method*)f->callee;
        if (callee->ret_type && strcmp(callee->ret_type, "JSON") == 0) procedural_args(m, args, n, f->args, 0);
        Eval* r = make_funcall_node(m, callee, args, n, 0, types);
        r->type = type_of(e);
        return r;
    }
    case T_ExprCoalesce: {
        int n = 0;
        Eval** args = plan_list(pc, ((ExprCoalesce*)e)->args, n);
        Eval* r = make_coalesce_args(m, args, n);
        r->type = type_of(e);
        return r;
    }
    case T_ExprLeast:
    case T_ExprGreatest: {
        int n = 0;
        Eval** args = plan_list(pc, ((ExprCoalesce*)e)->args, n);
        Eval* r = make_least_args(m, cmp_of(e), args, n, e->tag == T_ExprGreatest);
        r->type = type_of(e);
        return r;
    }
    case 240: {
        auto* c = (ExprCase*)e;
        WhenNode* head = nullptr;
        WhenNode** tail = &head;
        for (List* l = c->whens; l; l = l->next) {
            auto* w = (ExprWhen*)l->datum.ptr;
            WhenNode* n = (WhenNode*)mc_alloc0(m, sizeof(WhenNode));
            n->cond = plan_expr(pc, w->cond);
            n->result = w->result ? plan_expr(pc, w->result) : nullptr;
            *tail = n;
            tail = &n->next;
        }
        Eval* r = make_case_node(m, head, plan_expr(pc, c->else_expr));
        r->type = type_of(e);
        return r;
    }
    case 244: {
        auto* n = (ExprNvl*)e;
        Eval* r = make_nvl_node(m, plan_expr(pc, n->arg), plan_expr(pc, n->if_null), plan_expr(pc, n->if_not_null));
        r->type = type_of(e);
        return r;
    }
    case 245: {
        auto* f = (ExprIf*)e;
        Eval* r = make_if_node(m, plan_expr(pc, f->cond), plan_expr(pc, f->then_expr), plan_expr(pc, f->else_expr));
        r->type = type_of(e);
        return r;
    }
    case T_ExprIn: {
        auto* in = (ExprIn*)e;
        int n = 0;
        Eval** elems = plan_list(pc, in->values, n);
        return make_in_list(m, plan_expr(pc, in->arg), type_of(in->arg), elems, n, in->is_not);
    }
    case 261: {
        // A row IN a list of rows: compared row by row, pair by pair, each
        // pair by its tested operand's type.
        auto* v = (ExprVIn*)e;
        int width = 0;
        Eval** args = plan_list(pc, v->args, width);
        auto* types = (TypeID*)mc_alloc0(m, (uint32_t)(sizeof(TypeID) * (size_t)(width > 0 ? width : 1)));
        int j = 0;
        for (List* c = v->args; c; c = c->next, j++) {
            types[j] = type_of((Expr*)c->datum.ptr);
            TType* t = get_type(types[j]);
            if (!t || !t->cmp) refuse();
        }
        int nrows = length(v->rows);
        auto** rows = (Eval***)mc_alloc0(m, (uint32_t)(sizeof(Eval**) * (size_t)(nrows > 0 ? nrows : 1)));
        int r = 0;
        for (List* c = v->rows; c; c = c->next, r++) {
            int n = 0;
            rows[r] = plan_list(pc, (List*)c->datum.ptr, n);
            if (n != width) refuse();
        }
        return make_vin_rows(m, args, types, width, rows, nrows, v->is_not);
    }
    case T_ExprSubLink:
        return plan_sublink(pc, (ExprSubLink*)e);
    case T_ExprArray:
        return plan_array_common(pc, (ExprArray*)e);
    case T_ExprSubscript:
        return plan_array_member(pc, (ExprSubscript*)e);
    case T_ExprJsonDefault: {
        Expr* v = ((ExprJsonDefault*)e)->value;
        return v ? plan_expr(pc, v) : nullptr;
    }
    case T_ExprJsonValue: {
        auto* j = (ExprJsonValue*)e;
        Eval* on_empty = j->on_empty && j->on_empty->value ? plan_expr(pc, j->on_empty->value) : nullptr;
        Eval* on_error = j->on_error && j->on_error->value ? plan_expr(pc, j->on_error->value) : nullptr;
        return make_json_value_node(m, type_of(e), e->len, plan_expr(pc, j->doc), type_of(j->doc), plan_expr(pc, j->path),
                                    type_of(j->path), on_empty, on_error);
    }
    case T_ExprMemberOf: {
        auto* x = (ExprMemberOf*)e;
        return make_member_of_node(m, plan_expr(pc, x->value), type_of(x->value), plan_expr(pc, x->json));
    }
    case T_ExprObjCons: {
        // The default constructor packs its attributes; a user-defined one
        // runs on a new object of NULL attributes as SELF and returns it.
        // A collection's constructor packs its elements.
        auto* o = (ExprObjCons*)e;
        TypeID kind = e->type ? e->type->type_id : TYPE_NONE;
        if (kind != TYPE_OBJECT && ((kind != TYPE_VARRAY && kind != TYPE_NESTED_TAB) || o->ctor)) refuse();
        int n = 0;
        Eval** args = plan_list(pc, o->args, n);
        if (!o->ctor) return make_obj_cons_node(m, e->type, args, n);
        Eval** with_self = (Eval**)mc_alloc0(m, (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
        with_self[0] = make_udt_form_node(m, nullptr, e->type, UDT_NEW_OBJECT);
        procedural_args(m, args, n, o->args, 0);
        for (int i = 0; i < n; i++) with_self[i + 1] = args[i];
        Eval* r = make_funcall_node(m, (Method*)o->ctor, with_self, n + 1, 1, nullptr);
        r->type = TYPE_OBJECT;
        ((FuncCall*)r)->rights_user = o->rights.user;
        ((FuncCall*)r)->rights_schema = o->rights.schema;
        return packed_result(m, r, e->type);
    }
    case T_ExprObjAttr: {
        auto* a = (ExprMember*)e;
        // An attribute of an object, a field of a record (a block's
        // record, read from its procedural value).
        TypeID k = a->base && a->base->type ? a->base->type->type_id : TYPE_NONE;
        if (k != TYPE_OBJECT && k != TYPE_RECORD_DECL) refuse();
        return make_rec_member(m, plan_expr(pc, a->base), a->index, type_of(e), k == TYPE_OBJECT);
    }
    case T_ExprNestedElem:
    case T_ExprIndexByElem:
    case T_ExprVarrayElem: {
        // An element of a collection value: a column's or a constructor's
        // (packed), or procedural code's (its collection object).
        auto* x = (ExprElem*)e;
        TypeID want = e->tag == T_ExprNestedElem ? TYPE_NESTED_TAB : e->tag == T_ExprVarrayElem ? TYPE_VARRAY : TYPE_INDEX_TAB;
        if (!x->base || !x->base->type || x->base->type->type_id != want || !x->subscript || x->flag) refuse();
        int32_t tag = e->tag == T_ExprNestedElem ? EV_TAB_ELEM : e->tag == T_ExprVarrayElem ? EV_VARRAY_ELEM : EV_ITAB_ELEM;
        return make_coll_elem_node(m, tag, plan_expr(pc, x->base), plan_expr(pc, x->subscript), type_of(e));
    }
    case T_ExprCountStar: {
        auto* c = (ExprCountStar*)e;
        return make_count_star(m, c->db_id, c->table_id);
    }
    case 218:
        // ROWNUM counts the rows the block's filter has let through.
        if (!pc.rownum) refuse();
        return make_rownum_node(m, pc.rownum);
    case 238:
        // An aggregate is read from the grouping operator it was bound to;
        // a named mention reads its computation's reader.
        if (e->planned) return (Eval*)e->planned;
        if (auto* it = ((AggrRef*)e)->item; it && it->ref && it->ref->planned) return (Eval*)it->ref->planned;
        refuse();
    default:
        refuse();
    }
}

Eval* plan_expr(MemCtx* ctx, Expr* e) {
    PlanCtx pc{ctx, nullptr, nullptr, nullptr};
    return plan_expr(pc, e);
}

Eval* plan_expr_sized(MemCtx* ctx, Expr* e, int32_t* work_size) {
    Thd* t = curr_thd();
    int32_t saved = t->work_area_size;
    t->work_area_size = 0;
    Eval* ev;
    try {
        ev = plan_expr(ctx, e);
    } catch (...) {
        t->work_area_size = saved;
        throw;
    }
    *work_size = t->work_area_size + 8;
    t->work_area_size = saved;
    return ev;
}

char* compute_expr_text(Query* q, Expr* e, int* len) {
    // The text is read as characters whatever the expression's type.
    e = cast_expr(q, e, SysTypeChar, -1);
    int32_t size = 0;
    Eval* ev = plan_expr_sized(curr_mem(), e, &size);
    if (!ev) return nullptr;
    char* work = (char*)mc_alloc0(curr_mem(), (uint32_t)size);
    LMVar cell{};
    struct Release {
        LMVar* v;
        char* w;
        ~Release() {
            ReleaseVar(v);
            mc_free(w);
        }
    } release{&cell, work};
    compute_expr(ev, &cell, work);
    if (var_is_null(&cell)) return nullptr;
    char* out = (char*)mc_alloc(curr_mem(), cell.len + 1);
    memcpy(out, var_data(&cell), cell.len);
    out[cell.len] = 0;
    *len = (int)cell.len;
    return out;
}
