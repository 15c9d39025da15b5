// The planner entry and the operator tree of a query block (see plan.h).
//
// A block is planned bottom up: each FROM item becomes an operator (a table
// scan with the WHERE conditions that read only that table, a derived
// table's own tree, a join of its two sides, a set operation of its
// branches); the items are joined left to right, taking as join keys the
// WHERE equalities between the joined sides and as join filters the other
// conditions whose relations are all joined; what is left filters the top.
// Then grouping (with HAVING), the select list, DISTINCT, ORDER BY and
// LIMIT/OFFSET follow, and the block's outputs are its targets in order.
#include "sql/plan.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/analyse_names.h"
#include "sql/exec/eval.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/idx_join.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/ops.h"
#include "sql/exec/sublink.h"
#include "sql/exec/hash_scan.h"
#include "sql/exec/sync_scan.h"
#include "sql/exec/iot_scan.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/file_scan.h"
#include "sql/exec/vt_scan.h"
#include "sql/exec/func_scan.h"
#include "links/dblink/remote_scan.h"
#include "sql/expr_walk.h"
#include "types/core/udt.h"
#include "sql/plan_count.h"
#include "sql/plan_int.h"
#include "sql/plan_merge.h"
#include "sql/plan_path.h"
#include "sql/plan_parti.h"
#include "sql/plan_search.h"
#include "sql/plan_update.h"
#include "sql/rewrite.h"
#include "transaction/trans.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"


void request_probe(PlanState* ps, Relation* rel, Index* ix) {
    ps->probe_rel = rel;
    ps->probe_index = ix;
    ps->probe_scan = nullptr;
}

Scan* take_probe(PlanState* ps) {
    Scan* s = ps->probe_scan;
    ps->probe_rel = nullptr;
    ps->probe_index = nullptr;
    ps->probe_scan = nullptr;
    return s;
}

namespace {

enum { MAX_LEAVES = 64 };

// Errors of the snapshot select without a generated name.
enum {
    ERR_SNAP_ONE_TABLE = 661,   // 5141
    ERR_SNAP_TABLE_ONLY = 662,  // 5142
};

[[noreturn]] void refuse() {
    lm_raise(3, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

TypeID type_of(Expr* e) { return e && e->type ? (TypeID)e->type->type_id : 0; }

uint16_t next_step() {
    Thd* t = curr_thd();
    return ++t->plan_step;
}

template <class T, class... A>
T* make_op(MemCtx* mem, A... a) {
    return new (mc_alloc0(mem, sizeof(T))) T(a...);
}

// The base and derived relations of a block, numbered for masks.
struct Leaves {
    Relation* rel[MAX_LEAVES];
    int n = 0;
    int index(Relation* r) const {
        for (int i = 0; i < n; i++)
            if (rel[i] == r) return i;
        return -1;
    }
};

void collect_leaves(Relation* r, Leaves& lv) {
    if (r->tag == T_RSubJoin) {
        collect_leaves(r->left, lv);
        collect_leaves(r->right, lv);
        return;
    }
    if (lv.n == MAX_LEAVES) refuse();
    lv.rel[lv.n++] = r;
}

uint64_t mask_of(Relation* r, const Leaves& lv) {
    if (r->tag == T_RSubJoin) return mask_of(r->left, lv) | mask_of(r->right, lv);
    int i = lv.index(r);
    return i < 0 ? 0 : 1ull << i;
}

// What an expression reads of the block: its relations, whether it holds a
// sub-link, ROWNUM or an aggregate.
struct Refs {
    const Leaves* lv;
    uint64_t mask = 0;
    bool sublink = false;
    bool other = false;
};

uint8_t refs_walk(Expr* e, void* a, void*) {
    Refs* r = (Refs*)a;
    switch ((int32_t)e->tag) {
    case 221: {
        auto* f = (ExprField*)e;
        if (f->rel) r->mask |= mask_of(f->rel, *r->lv);
        return 0;
    }
    case T_ExprSubLink:
        r->sublink = true;
        return 1;
    case 218:
    case 238:
        r->other = true;
        return 0;
    default:
        return 1;
    }
}

Refs refs_of(Expr* e, const Leaves& lv) {
    Refs r;
    r.lv = &lv;
    traver_expr(e, refs_walk, &r, nullptr);
    return r;
}

void split_and(Expr* e, List*& out) {
    if (!e) return;
    if (e->tag == 230) {
        split_and(((ExprOp*)e)->left, out);
        split_and(((ExprOp*)e)->right, out);
        return;
    }
    out = lappend(out, e);
}

}  // namespace

Eval* and_all(MemCtx* mem, Eval* a, Eval* b) { return !a ? b : !b ? a : make_bool_and(mem, a, b); }

namespace {

// The analysed AND of a list of conditions (null for none), kept for plan
// listings beside the planned form.
Expr* and_exprs(MemCtx* mem, List* conds) {
    Expr* f = nullptr;
    for (List* c = conds; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        if (!f) {
            f = e;
            continue;
        }
        auto* a = (ExprOp*)mc_alloc0(mem, sizeof(ExprOp));
        a->tag = T_ExprAnd;
        a->type = e->type;
        a->left = f;
        a->right = e;
        f = a;
    }
    return f;
}

// The access path an operator lists its conditions from: a scan condition
// and a join condition.
Path* listed_path(MemCtx* mem, NodeTag tag, Expr* filter, Expr* join_cond) {
    auto* p = (Path*)mcNewNode(mem, sizeof(Path), tag);
    p->filter = filter;
    p->join_cond = join_cond;
    return p;
}

// Binds every leaf of mask to op, shifting its column offset.
void rebind(const Leaves& lv, uint64_t mask, Scan* op, int32_t shift) {
    for (int i = 0; i < lv.n; i++)
        if (mask & (1ull << i)) bind_rel(lv.rel[i], op, rel_offset(lv.rel[i]) + shift);
}

// A pass-through of op's columns with a filter on top.
Scan* filter_over(MemCtx* mem, Scan* op, Eval* filter, const Leaves& lv, uint64_t mask) {
    int n = op->target_num;
    Eval** t = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) t[i] = make_scan_data(mem, op, i, op->targets && op->targets[i] ? op->targets[i]->type : 0);
    Scan* s = make_op<SubQry>(mem, mem, op, n, t, filter, (Eval*)nullptr, next_step(), (uint16_t)1);
    rebind(lv, mask, s, 0);
    return s;
}

bool is_equality(Expr* e) {
    if (e->tag != T_ExprOp) return false;
    auto* o = (ExprOp*)e;
    return o->oname && !strcmp(o->oname, "=") && o->left && o->right && type_of(o->left) != 0 &&
           type_of(o->right) != 0;
}

// Splits join conditions: an equality with one side over the left leaves
// (lm) and the other over the right (rm) becomes a key pair, lk[i] = rk[i];
// the rest, ANDed, is returned in rest. Gives the number of pairs.
static int split_join_keys(PlanCtx& pc, List* conds, const Leaves& lv, uint64_t lm, uint64_t rm, Eval**& lk,
                           Eval**& rk, Eval*& rest) {
    MemCtx* mem = pc.mem;
    int nk = 0;
    lk = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (length(conds) + 1)));
    rk = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (length(conds) + 1)));
    rest = nullptr;
    for (List* c = conds; c; c = c->next) {
        Expr* e = (Expr*)c->datum.ptr;
        if (is_equality(e)) {
            auto* o = (ExprOp*)e;
            Refs a = refs_of(o->left, lv), b = refs_of(o->right, lv);
            if (!a.sublink && !b.sublink && !a.other && !b.other && a.mask && b.mask) {
                Expr *x = nullptr, *y = nullptr;
                if ((a.mask & ~lm) == 0 && (b.mask & ~rm) == 0) {
                    x = o->left;
                    y = o->right;
                } else if ((b.mask & ~lm) == 0 && (a.mask & ~rm) == 0) {
                    x = o->right;
                    y = o->left;
                }
                // The two keys of a pair hash alike only in one type.
                if (x && common_keys(x, y)) {
                    lk[nk] = plan_expr(pc, x);
                    rk[nk++] = plan_expr(pc, y);
                    continue;
                }
            }
        }
        rest = and_all(mem, rest, plan_expr(pc, e));
    }
    return nk;
}

// Whether a table function among the leaves of mask m reads columns of the
// leaves of mask from in its operand: its rows depend on their row.
bool reads_rows_of(const Leaves& lv, uint64_t m, uint64_t from) {
    for (int i = 0; i < lv.n; i++) {
        Relation* r = lv.rel[i];
        if (!(m >> i & 1) || r->tag != T_RTable || !r->func_expr) continue;
        if (refs_of(r->func_expr, lv).mask & from) return true;
    }
    return false;
}

struct OutsideReads {
    const Leaves* lv;
    uint64_t m;
    bool found = false;
};

// Whether a table function among the leaves of mask m reads any column
// from outside them (an earlier FROM item, an enclosing query's row): its
// rows are not the same from one begin to the next.
bool reads_outside(const Leaves& lv, uint64_t m) {
    OutsideReads w{&lv, m};
    for (int i = 0; i < lv.n && !w.found; i++) {
        Relation* r = lv.rel[i];
        if (!(m >> i & 1) || r->tag != T_RTable || !r->func_expr) continue;
        traver_expr(
            r->func_expr,
            [](Expr* e, void* a, void*) -> uint8_t {
                auto* o = (OutsideReads*)a;
                // A sub-link's own FROM items are not walked: asked of its
                // query instead.
                if (e->tag == T_ExprSubLink) {
                    Query* sq = ((ExprSubLink*)e)->subq;
                    if (sq && sublink_reads(e, sq->parent)) o->found = true;
                    return 1;
                }
                if (e->tag != 221) return 1;
                Relation* fr = ((ExprField*)e)->rel;
                uint64_t fm = fr ? mask_of(fr, *o->lv) : 0;
                if (!fm || (fm & ~o->m)) o->found = true;
                return 0;
            },
            &w, nullptr);
    }
    return w.found;
}

// Joins l and r. Conditions: equalities between the two sides become hash
// keys, the rest the join filter (an outer join's ON stays on the join).
// When a table function of r reads columns from outside r (of l, of an
// enclosing query's row), r is begun again for each row of l (its call
// computed over that row): a nested loop that keeps no copy of r's rows,
// every condition its filter.
Scan* make_join(PlanCtx& pc, Scan* l, uint64_t lm, Scan* r, uint64_t rm, JType jt, List* conds, const Leaves& lv) {
    MemCtx* mem = pc.mem;
    int nl = l->target_num, nr = r->target_num, n = nl + nr;
    Eval** t = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    for (int i = 0; i < nl; i++) t[i] = make_scan_data(mem, l, i, l->targets && l->targets[i] ? l->targets[i]->type : 0);
    for (int i = 0; i < nr; i++)
        t[nl + i] = make_scan_data(mem, r, i, r->targets && r->targets[i] ? r->targets[i]->type : 0);
    bool per_row = reads_outside(lv, rm);
    // The other way round no row of r exists before l's: refused.
    if (reads_rows_of(lv, lm, rm) || (per_row && jt != J_INNER && jt != J_LEFT)) refuse();
    Eval **ok, **ik, *rest = nullptr;
    int nk = 0;
    if (per_row) {
        for (List* c = conds; c; c = c->next) rest = and_all(mem, rest, plan_expr(pc, (Expr*)c->datum.ptr));
    } else {
        nk = split_join_keys(pc, conds, lv, lm, rm, ok, ik, rest);
    }
    Scan* j;
    if (nk)
        j = make_op<HashJoin>(mem, mem, n, t, l, r, nk, ok, ik, rest, (Eval*)nullptr, jt, next_step(), (uint16_t)1);
    else
        j = make_op<NestJoin>(mem, mem, n, t, l, r, rest, (Eval*)nullptr, jt, !per_row, next_step(), (uint16_t)1);
    j->path = listed_path(mem, nk ? T_PathHashJoin : T_PathNestJoin, nullptr, and_exprs(mem, conds));
    rebind(lv, lm, j, 0);
    rebind(lv, rm, j, nl);
    return j;
}

Scan* plan_rel(PlanCtx& pc, Query* q, Relation* r, List* pushed, const Leaves& lv);

// The conditions the rewrite left on a derived relation or a join, over
// its operator; the relation's columns are then read from the filter.
Scan* rel_filter(PlanCtx& pc, Relation* r, Scan* op, const Leaves& lv) {
    if (!r->filter) return op;
    Scan* f = filter_over(pc.mem, op, nullptr, lv, mask_of(r, lv));
    if (r->tag != T_RSubJoin) bind_rel(r, f, 0);
    f->filter = plan_expr(pc, r->filter);
    ((SubQry*)f)->listed_filter = r->filter;
    return f;
}

Scan* plan_setop_rel(PlanCtx& pc, Relation* r, const Leaves& lv) {
    auto side = [&](Relation* s) -> Scan* {
        if (s->tag == T_RSetOp) return plan_setop_rel(pc, s, lv);
        if (s->tag != T_RSubQry) refuse();
        Scan* b = plan_block(pc.mem, s->subq, pc.ps);
        bind_rel(s, b, 0);
        return rel_filter(pc, s, b, lv);
    };
    Scan* a = side(r->left);
    Scan* b = side(r->right);
    if (r->kind < SET_UNION || r->kind > SET_EXCEPT) refuse();
    Scan* s = make_op<SetOper>(pc.mem, pc.mem, a, b, (SetOpT)r->kind, (bool)r->set_all, next_step(), (uint16_t)1);
    bind_rel(r, s, 0);
    return rel_filter(pc, r, s, lv);
}

// The label of the session running the plan, read at every evaluation: a
// prepared plan outlives the label its session had when it was planned (an
// administrator may change a user's label, a session may switch users). A
// plan run without a session sees the lowest label.
void session_label(SysFuncArgs*, LMVar* res) {
    DBC* dbc = curr_thd() ? curr_thd()->dbc : nullptr;
    set_i8(res, dbc ? dbc->policy : 0);
}

Method session_label_method = {"SESSION_LABEL", "BIGINT", 0, nullptr, session_label, 0, 0, nullptr, 0};

// The label-security condition of a table under a label policy: its label
// column "@<=" the session's label, or "^<=" (which refuses a row above the
// label instead of skipping it) when FILTER_POLICY is 2 or 3. It applies to
// every read of the table, aggregates and sub-queries included. Null for a
// table without a policy and for the server's own work without a session.
}  // namespace

Eval* label_filter(MemCtx* mem, Table* t) {
    if (!t->lls_pid) return nullptr;
    DBC* dbc = curr_thd()->dbc;
    if (!dbc) return nullptr;
    int32_t col = t->lls_col_no;
    if (col < 0 || col >= t->field_num || !t->fields[col].type || t->fields[col].type->type_id != TYPE_I8) refuse();
    TType* i8 = get_type(TYPE_I8);
    Operator* op = get_operator(dbc->filter_policy >= 2 ? "^<=" : "@<=", i8, i8);
    if (!op) refuse();
    Eval* label = make_funcall_node(mem, &session_label_method, nullptr, 0, 0, nullptr);
    label->type = TYPE_I8;
    return make_oper_node(mem, op, make_field_val_col(mem, col, TYPE_I8), label, nullptr);
}

namespace {

// The outputs of a base table's scan (its columns, then the ROWID when the
// block reads it) and its filter: the table's own conditions (a row policy,
// what the rewrite moved here) first, then the pushed ones, then the label
// condition. pushed comes back with the table's own conditions in front.
Eval* table_scan_parts(PlanCtx& pc, Query* q, Relation* r, List*& pushed, Eval**& cols, int& n) {
    MemCtx* mem = pc.mem;
    Table* t = (Table*)r->object;
    n = t->field_num;
    bool rowid = find_field_ref(q, r, PSEUDO_ROWID) != nullptr;
    cols = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n + 1)));
    // Stored text of another set than the statement reads (the catalog's
    // UTF-8 from a database of another set) comes out converted.
    int reader = reading_charset();
    for (int i = 0; i < n; i++)
        cols[i] = make_field_val(mem, i, t->fields && t->fields[i].type ? (TypeID)t->fields[i].type->type_id : 0,
                                 t->charset_id, reader);
    if (rowid) cols[n++] = make_field_val_col(mem, PSEUDO_ROWID, TYPE_ROWID);
    PlanCtx fc{mem, r, pc.ps, nullptr};
    Eval* f = nullptr;
    if (r->filter) {
        List* own = nullptr;
        split_and(r->filter, own);
        for (List* c = pushed; c; c = c->next) own = lappend(own, c->datum.ptr);
        pushed = own;
    }
    for (List* c = pushed; c; c = c->next) f = and_all(mem, f, plan_expr(fc, (Expr*)c->datum.ptr));
    return and_all(mem, f, label_filter(mem, t));
}

// The index join of the driving operator o (relations om) with base table r
// (relations rm) probed through index ix: the leading key columns bound by
// equalities of conds to values of o, the equalities between the sides as
// hash keys, the rest as the join condition. Null when no equality binds
// the first key column (the caller joins by hash instead).
Scan* make_index_join(PlanCtx& pc, Query* q, Scan* o, uint64_t om, Relation* r, uint64_t rm, List* pushed,
                      Index* ix, JType jt, List* conds, const Leaves& lv) {
    MemCtx* mem = pc.mem;
    Table* t = (Table*)r->object;
    if (!t || t->org_kind != 0 || !ix) return nullptr;
    Expr** key_of = (Expr**)mc_alloc0(mem, (uint32_t)(sizeof(Expr*) * (size_t)(ix->key_num + 1)));
    int k = 0;
    for (; k < ix->key_num && !ix->keys[k].expr; k++) {
        for (List* c = conds; c && !key_of[k]; c = c->next) {
            Expr* e = (Expr*)c->datum.ptr;
            if (!is_equality(e)) continue;
            auto* op = (ExprOp*)e;
            for (int side = 0; side < 2 && !key_of[k]; side++) {
                Expr* col = side ? op->right : op->left;
                Expr* other = side ? op->left : op->right;
                if (!col || col->tag != T_ExprField || !other) continue;
                auto* f = (ExprField*)col;
                if (f->rel != r || f->row_kind != ROW_PLAIN || f->col != ix->keys[k].col_no) continue;
                Refs rf = refs_of(other, lv);
                if (rf.sublink || rf.other || (rf.mask & ~om)) continue;
                if (!other->type || other->type->type_id != (ix->key_types[k] & 0x7FFF)) continue;
                if (text_key_converted(ix, k)) continue;  // probe keys stay in the reader's set
                key_of[k] = other;
            }
        }
        if (!key_of[k]) break;
    }
    if (!k) return nullptr;
    Eval** cols;
    int n;
    Eval* f = table_scan_parts(pc, q, r, pushed, cols, n);
    Scan* probe = plan_probe_scan(pc, r, ix, cols, n, f);
    bind_rel(r, probe, 0);
    Eval** ke = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)k));
    for (int i = 0; i < k; i++) ke[i] = plan_expr(pc, key_of[i]);
    int no = o->target_num, n_all = no + n;
    Eval** tg = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)(n_all > 0 ? n_all : 1)));
    for (int i = 0; i < no; i++) tg[i] = make_scan_data(mem, o, i, o->targets && o->targets[i] ? o->targets[i]->type : 0);
    for (int i = 0; i < n; i++) tg[no + i] = make_scan_data(mem, probe, i, cols[i] ? cols[i]->type : 0);
    Eval **oh, **ih, *rest;
    int nk = split_join_keys(pc, conds, lv, om, rm, oh, ih, rest);
    Scan* j = make_op<IndexJoin>(mem, mem, n_all, tg, (BtIdxScan*)probe, o, k, ke, nk, ih, oh, rest, (Eval*)nullptr,
                                 jt, next_step(), (uint16_t)1);
    j->path = listed_path(mem, T_PathIdxJoin, nullptr, and_exprs(mem, conds));
    rebind(lv, om, j, 0);
    rebind(lv, rm, j, no);
    return j;
}

// The bound of an equality "column = value" on column col of rel among the
// conjuncts of e: a constant or parameter of the column's own type.
Expr* hash_key_bound(Relation* r, Expr* e, int32_t col, TypeID type) {
    if (!e) return nullptr;
    if (e->tag == T_ExprAnd) {
        if (Expr* b = hash_key_bound(r, ((ExprOp*)e)->left, col, type)) return b;
        return hash_key_bound(r, ((ExprOp*)e)->right, col, type);
    }
    if (e->tag != T_ExprOp) return nullptr;
    auto* o = (ExprOp*)e;
    if (!o->oname || strcmp(o->oname, "=") || !o->left || !o->right) return nullptr;
    auto is_col = [&](Expr* x) {
        return x->tag == T_ExprField && ((ExprField*)x)->rel == r && ((ExprField*)x)->row_kind == ROW_PLAIN &&
               ((ExprField*)x)->col == col;
    };
    auto is_bound = [&](Expr* x) {
        return (x->tag == T_ExprConst || x->tag == T_ExprParam) && type_of(x) == type;
    };
    if (is_col(o->left) && is_bound(o->right)) return o->right;
    if (is_col(o->right) && is_bound(o->left)) return o->left;
    return nullptr;
}

// The hash-key path: a heap table whose row hash cache is current, read
// for an equality on every hash-key column. Not for rows that are locked or
// changed (FOR UPDATE, UPDATE, DELETE, MERGE read current rows), nor for a
// partition clause. The cache hashes a column's stored bytes, so only
// integer columns, whose equal values have equal bytes, are looked up.
Scan* plan_hash_path(PlanCtx& pc, Query* q, Relation* r, List* pushed, Eval** cols, int n, Eval* f) {
    Table* t = (Table*)r->object;
    if (!t || t->org_kind != ORG_HEAP || t->temp_type != TEMP_NONE || t->hash_key_num < 1 || !t->hash_keys ||
        r->for_update || r->apart || (q && q->dml_target == r) || r->clip || !pushed)
        return nullptr;
    if (!__atomic_load_n(&t->hash_buckets, __ATOMIC_ACQUIRE) || __atomic_load_n(&t->hash_stale, __ATOMIC_ACQUIRE))
        return nullptr;
    // The cache holds the current rows only: a row deleted after an older
    // snapshot began is no longer in it, while the snapshot still reads it.
    if (reads_from_snapshot()) return nullptr;
    MemCtx* mem = pc.mem;
    Eval** keys = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)t->hash_key_num));
    for (int32_t i = 0; i < t->hash_key_num; i++) {
        int32_t c = t->hash_keys[i];
        if (c < 0 || c >= t->field_num || !t->fields[c].type) return nullptr;
        TypeID type = (TypeID)t->fields[c].type->type_id;
        if (type != TYPE_I1 && type != TYPE_I2 && type != TYPE_I4 && type != TYPE_I8) return nullptr;
        Expr* b = nullptr;
        for (List* l = pushed; l && !b; l = l->next) b = hash_key_bound(r, (Expr*)l->datum.ptr, c, type);
        if (!b) return nullptr;
        keys[i] = plan_expr(pc, b);
    }
    // Read when the cache has gone stale since this plan was made.
    SeqScan* fb = make_op<SeqScan>(mem, mem, t, cols, n, (IKey*)nullptr, (IKey*)nullptr, 0, (IKey*)nullptr,
                                   (IKey*)nullptr, 0, (PartiClip*)nullptr, f, (Eval*)nullptr, false, next_step(),
                                   (uint16_t)0);
    HashScan* h = make_op<HashScan>(mem, mem, t, cols, n, keys, (int)t->hash_key_num, f, fb, next_step());
    PathTabScan* p = path_seqscan(r, and_exprs(mem, pushed));
    h->path = p;
    h->row_num = 1;
    h->cost = 1;
    return h;
}

// TABLE(operand): the operand is computed by the scan at each pass, its
// elements become the rows. An operand that reads another relation's
// columns would have to be computed once per row of that relation: no
// plan gives it those rows, so it is refused.
static Scan* plan_table_func(PlanCtx& pc, Query* q, Relation* r, List* pushed) {
    MemCtx* mem = pc.mem;
    Table* t = (Table*)r->object;
    // The operand may read columns of rows that exist before this scan
    // begins: of the FROM items before it (the join begins it again for
    // each of their rows) or of an enclosing query's row. Their operators
    // are planned already; a column of any other relation is refused.
    auto unplanned = [](Expr* e, void* self, void*) -> int8_t {
        if (e->tag != T_ExprField) return -1;
        Relation* fr = ((ExprField*)e)->rel;
        if (!fr || fr == (Relation*)self) return 1;
        if (fr->tag == T_RSubJoin) return -1;  // a join's column is read through its leaves
        return rel_producer(fr) ? -1 : 1;
    };
    if (traver_check_expr(r->func_expr, unplanned, r, nullptr, 0) >= 0) refuse();
    auto reads_column = [](Expr* e, void*, void*) -> int8_t { return e->tag == T_ExprField ? 1 : -1; };
    if (!pc.ps && traver_check_expr(r->func_expr, reads_column, nullptr, nullptr, 0) >= 0) refuse();
    // A sub-link may read the block through its own FROM items, which the
    // walks above do not enter: only items written before this one can be
    // read so (the analyser lets no operand see a later one), and each must
    // have its operator already.
    if (sublink_reads(r->func_expr, q)) {
        if (!pc.ps) refuse();
        Leaves lv;
        for (List* c = q->from; c; c = c->next) collect_leaves((Relation*)c->datum.ptr, lv);
        for (int i = 0; i < lv.n && lv.rel[i] != r; i++)
            if (!rel_producer(lv.rel[i])) refuse();
    }
    Eval** cols;
    int n;
    Eval* f = table_scan_parts(pc, q, r, pushed, cols, n);
    PlanCtx fc{mem, r, pc.ps, nullptr};
    Eval* call = plan_expr(fc, r->func_expr);
    TType* ty = r->func_expr->type;
    int32_t kind = ty ? (int32_t)ty->type_id : 0;
    TType* elem = kind == 1004 ? ((TVarray*)ty)->elem : kind == 1005 ? ((TTable*)ty)->elem : nullptr;
    int32_t ek = elem ? (int32_t)elem->type_id : 0;
    auto composite = [](int32_t k) { return k == 1001 || k == 1002 || k == 1003 || k == 1011; };
    bool members = composite(kind) || composite(ek);
    FuncTScan* s = make_op<FuncTScan>(mem, mem, call, kind, members, t->field_num, cols, n, f, next_step());
    if (kind == 1001 || kind == 1004 || kind == 1005) s->coll_type = ty;
    s->path = listed_path(mem, T_PathTabScan, and_exprs(mem, pushed), nullptr);
    bind_rel(r, s, 0);
    return s;
}

Scan* plan_rel(PlanCtx& pc, Query* q, Relation* r, List* pushed, const Leaves& lv) {
    MemCtx* mem = pc.mem;
    switch ((int32_t)r->tag) {
    case T_RTable: {
        Table* t = (Table*)r->object;
        if (t && t->org_kind == ORG_TABLE_FUNC && r->func_expr) return plan_table_func(pc, q, r, pushed);
        if (!t || (t->org_kind != 0 && t->org_kind != ORG_INDEX && t->org_kind != SYS_KIND_MEMORY &&
                   t->org_kind != ORG_REMOTE && t->org_kind != ORG_FILE))
            refuse();
        Eval** cols;
        int n;
        Eval* f = table_scan_parts(pc, q, r, pushed, cols, n);
        if (pc.ps && pc.ps->probe_rel == r && pc.ps->probe_index && t->org_kind == 0) {
            // Read through the index for the keys an index link gives it.
            Scan* p = plan_probe_scan(pc, r, pc.ps->probe_index, cols, n, f);
            pc.ps->probe_scan = p;
            pc.ps->probe_rel = nullptr;
            bind_rel(r, p, 0);
            return p;
        }
        if (t->org_kind == ORG_REMOTE) {
            // Every row crosses the link; the filter and projection run here.
            // The remote ROWID is the record's cell after the columns (NULL
            // when the SELECT could not ask for it), never this node's row
            // position.
            if (n > 0 && cols[n - 1] && cols[n - 1]->tag == EV_CUR_COL &&
                ((FieldVal*)cols[n - 1])->column == PSEUDO_ROWID)
                cols[n - 1] = make_field_val_col(mem, t->field_num, TYPE_ROWID);
            if (f) {
                int32_t cell = t->field_num;
                traver_check_eval(
                    f,
                    [](Eval* e, void* a, void*) -> int8_t {
                        if (e->tag == EV_CUR_COL && ((FieldVal*)e)->column == PSEUDO_ROWID)
                            ((FieldVal*)e)->column = *(int32_t*)a;
                        return -1;
                    },
                    &cell, nullptr);
            }
            RemoteScan* rs = make_op<RemoteScan>(mem, mem, (RemoteTable*)t, cols, n, f, next_step(), (unsigned char)0);
            PathTabScan* p = path_seqscan(r, and_exprs(mem, pushed));
            rs->path = p;
            rs->row_num = (double)t->record_num;
            bind_rel(r, rs, 0);
            return rs;
        }
        if (t->org_kind == SYS_KIND_MEMORY) {
            // Rows made from the server's live state at each pass.
            VTScan* v = make_op<VTScan>(mem, mem, t->head.obj_id, cols, n, f, next_step());
            v->path = listed_path(mem, T_PathTabScan, and_exprs(mem, pushed), nullptr);
            bind_rel(r, v, 0);
            return v;
        }
        if (t->org_kind == ORG_FILE) {
            // The rows of a file: the server's log file on this node (the
            // cluster-wide forms read this node's copy until the cluster
            // gathers them), or an external table's file.
            auto* ft = (FileTable*)t;
            Scan* s;
            if (ft->format == FILE_FMT_FRAMED)
                s = make_op<HeapScan>(mem, mem, ft, cols, n, f, next_step());
            else
                s = make_op<TextScan>(mem, mem, ft, cols, n, f, next_step());
            s->path = listed_path(mem, T_PathTabScan, and_exprs(mem, pushed), nullptr);
            bind_rel(r, s, 0);
            return s;
        }
        if (t->org_kind == ORG_INDEX) {
            // Rows in key order from the iotlets of the table's key index;
            // conditions on the key read only the key ranges they allow
            // (the filter still tests every row). Key columns compare in
            // ascending order whatever their descending mark, so a key with
            // a descending column is read whole.
            IotScan* s = make_op<IotScan>(mem, mem, t, cols, n, f, (bool)r->for_update, next_step());
            Expr* fe = and_exprs(mem, pushed);
            refresh_row_count(t);
            Index* k = t->org_index;
            // The partitions the filter reaches and the partition clause.
            s->clip = r->clip;
            if (fe && t->parti.parti_type && t->parti.parti_num > 1)
                s->pkey_num = plan_parti_keys(pc, pick_parti_restrains(t, fe), t->parti.parti_key_num, &s->pkey_low,
                                              &s->pkey_high);
            bool desc = false;
            for (int i = 0; k && i < k->key_num; i++) desc |= (k->key_types[i] & 0x8000) != 0;
            List* keys = k && fe && !desc ? get_btscan_ikeys(r, k, fe) : nullptr;
            if (keys) {
                PathTabScan* p = make_btscan_path(q, r, k, keys, fe);
                PlanCtx kc{pc.mem, nullptr, pc.ps, pc.rownum};
                IKey *low = nullptr, *high = nullptr;
                int ranges = plan_btree_scan_keys(kc, k, p->key, &low, &high);
                s->set_ranges(low, high, ranges);
                s->path = p;
                s->row_num = p->rows;
                s->cost = p->total();
                bind_rel(r, s, 0);
                return s;
            }
            PathTabScan* p = path_seqscan(r, fe);
            s->path = p;
            s->row_num = p->rows;
            s->cost = p->total();
            bind_rel(r, s, 0);
            return s;
        }
        if (Scan* h = plan_hash_path(pc, q, r, pushed, cols, n, f)) {
            bind_rel(r, h, 0);
            return h;
        }
        // Conditions an index serves read through it when that is cheaper.
        if (Scan* ix = plan_table_index_path(pc, q, r, pushed, cols, n, f)) {
            if (r->apart) ix->in_place = 0;
            bind_rel(r, ix, 0);
            return ix;
        }
        refresh_row_count(t);
        PathTabScan* p = path_seqscan(r, and_exprs(mem, pushed));
        // The partitions the filter reaches, computed at each execution.
        IKey *plow, *phigh, *slow, *shigh;
        int pn = plan_parti_keys(pc, p->parti_keys, t->parti.parti_key_num, &plow, &phigh);
        int sn = plan_parti_keys(pc, p->subparti_keys, t->parti.subparti_key_num, &slow, &shigh);
        SeqScan* s = make_op<SeqScan>(mem, mem, t, cols, n, plow, phigh, pn, slow, shigh, sn, r->clip, f,
                                      (Eval*)nullptr, (bool)r->for_update, next_step(), (uint16_t)0);
        if (r->apart) s->in_place = 0;
        s->path = p;
        s->row_num = p->rows;
        s->cost = p->total();
        bind_rel(r, s, 0);
        return s;
    }
    case T_RSubQry: {
        Scan* s = plan_block(mem, r->subq, pc.ps);
        bind_rel(r, s, 0);
        return rel_filter(pc, r, s, lv);
    }
    case T_RWithRef: {
        // A WITH query read once is planned in place; one read several
        // times keeps its rows once per execution for all its references.
        auto* w = (Relation*)r->object;
        if (!w || w->tag != T_RSubQry) refuse();
        Scan* s = w->with_refs > 1 ? plan_with_ref(pc, r) : plan_block(mem, w->subq, pc.ps);
        bind_rel(r, s, 0);
        return rel_filter(pc, r, s, lv);
    }
    case T_RSetOp:
        return plan_setop_rel(pc, r, lv);
    case T_RSubJoin: {
        if (r->kind > J_RIGHT) refuse();
        List* conds = nullptr;
        split_and(r->join_cond, conds);
        if (!r->join_merge) {
            // The right table probed through an index with the left rows'
            // keys (a LEFT join keeps every driving row).
            for (int i = 0; i < lv.n; i++)
                if (lv.rel[i]->tag == T_RTable && mask_of(r, lv) >> i & 1) refresh_row_count((Table*)lv.rel[i]->object);
            if (Index* ix = explicit_idx_join(curr_mem(), q, r)) {
                Scan* a = plan_rel(pc, q, r->left, nullptr, lv);
                if (Scan* j = make_index_join(pc, q, a, mask_of(r->left, lv), r->right, mask_of(r->right, lv), nullptr,
                                              ix, r->kind == J_LEFT ? J_RIGHT : J_INNER, conds, lv))
                    return rel_filter(pc, r, j, lv);
                Scan* b = plan_rel(pc, q, r->right, nullptr, lv);
                return rel_filter(pc, r, make_join(pc, a, mask_of(r->left, lv), b, mask_of(r->right, lv), (JType)r->kind,
                                                   conds, lv),
                                  lv);
            }
        }
        Scan* a = plan_rel(pc, q, r->left, nullptr, lv);
        Scan* b = plan_rel(pc, q, r->right, nullptr, lv);
        Scan* j;
        // The side with fewer rows is hashed: when that is the left one the
        // sides change places and LEFT and RIGHT with them. A MERGE's join
        // hashes its source (the right side) always.
        for (int i = 0; i < lv.n; i++)
            if (lv.rel[i]->tag == T_RTable && mask_of(r, lv) >> i & 1) refresh_row_count((Table*)lv.rel[i]->object);
        if (!r->join_merge && join_builds_left(curr_mem(), q, r))
            j = make_join(pc, b, mask_of(r->right, lv), a, mask_of(r->left, lv), mirror_join((JType)r->kind), conds,
                          lv);
        else
            j = make_join(pc, a, mask_of(r->left, lv), b, mask_of(r->right, lv), (JType)r->kind, conds, lv);
        if (r->join_merge) {
            // The join of a MERGE (target, source): it counts the source
            // rows' matches; the statement's planner finds it bound here.
            j->merge_mode = 1;
            bind_rel(r, j, 0);
        }
        return rel_filter(pc, r, j, lv);
    }
    default:
        refuse();
    }
}

// The operator tree of a searched path. Join conditions (the conjuncts
// that read two or more FROM items) are placed at the lowest join whose
// sides hold all they read; an equality between two columns already equal
// below (through the equalities placed so far) adds nothing and is left
// out. A WHERE-level sub-link filters the path it was applied to. What
// is not placed comes back in `rest`.
struct Built {
    Scan* op;
    uint64_t mask;
    List* rest;
    List* links;  // the pulled-up sub-links the path applied
};

struct Placing {
    PlanCtx* pc;
    Query* q;
    List** pushed;
    const Leaves* lv;
    std::vector<std::pair<Expr*, uint64_t>> pending;  // join conditions not yet placed
    std::unordered_map<Expr*, Expr*> up;              // equal columns
    List* links;                                      // sub-links placed
    Expr* find(Expr* e) {
        auto it = up.find(e);
        if (it == up.end()) return e;
        Expr* r = find(it->second);
        it->second = r;
        return r;
    }
};

bool plain_col_eq(Expr* e, Expr*& a, Expr*& b) {
    if (!is_equality(e)) return false;
    a = ((ExprOp*)e)->left;
    b = ((ExprOp*)e)->right;
    return a->tag == T_ExprField && b->tag == T_ExprField && type_of(a) == type_of(b) &&
           ((ExprField*)a)->row_kind == ROW_PLAIN && ((ExprField*)b)->row_kind == ROW_PLAIN;
}

// The pending join conditions whose relations lie within mask, taken out
// of the pending list; an equality between two columns already equal below
// (through the equalities placed so far) adds nothing and is left out.
List* place_conds(Placing& pl, uint64_t mask) {
    List* conds = nullptr;
    size_t keep = 0;
    for (size_t k = 0; k < pl.pending.size(); k++) {
        auto& c = pl.pending[k];
        if (c.second & ~mask) {
            pl.pending[keep++] = c;
            continue;
        }
        Expr *a, *b;
        if (plain_col_eq(c.first, a, b)) {
            Expr *ra = pl.find(a), *rb = pl.find(b);
            if (ra == rb) continue;  // implied by the equalities below
            pl.up[ra] = rb;
        }
        conds = lappend(conds, c.first);
    }
    pl.pending.resize(keep);
    return conds;
}

Scan* build_node(Placing& pl, Path* p, uint64_t& mask) {
    PlanCtx& pc = *pl.pc;
    const Leaves& lv = *pl.lv;
    switch ((int32_t)p->tag) {
    case T_PathTabScan:
    case T_PathSubQry:
    case T_PathJoinRel:
    case T_PathSetOp:
    case T_PathWithRef: {
        Relation* r = p->tag == T_PathTabScan ? ((PathTabScan*)p)->rel : ((PathRel*)p)->rel;
        int li = lv.index(r);
        mask = mask_of(r, lv);
        return plan_rel(pc, pl.q, r, li >= 0 ? pl.pushed[li] : nullptr, lv);
    }
    case T_PathNestJoin:
    case T_PathHashJoin: {
        auto* j = (PathJoin*)p;
        uint64_t om = 0, im = 0;
        Scan* o = build_node(pl, j->outer, om);
        Scan* i = build_node(pl, j->inner, im);
        mask = om | im;
        List* conds = place_conds(pl, mask);
        Scan* op = make_join(pc, o, om, i, im, j->kind, conds, lv);
        op->row_num = p->rows;
        op->cost = p->total();
        return op;
    }
    case T_PathIdxJoin: {
        auto* j = (PathJoin*)p;
        uint64_t om = 0;
        Scan* o = build_node(pl, j->outer, om);
        Relation* r = ((PathTabScan*)j->inner)->rel;
        uint64_t im = mask_of(r, lv);
        mask = om | im;
        List* conds = place_conds(pl, mask);
        int li = lv.index(r);
        Scan* op = make_index_join(pc, pl.q, o, om, r, im, li >= 0 ? pl.pushed[li] : nullptr, j->index, J_INNER,
                                   conds, lv);
        if (!op) {
            // No equality binds the index (the search saw one): joined by hash.
            Scan* i = plan_rel(pc, pl.q, r, li >= 0 ? pl.pushed[li] : nullptr, lv);
            op = make_join(pc, o, om, i, im, J_INNER, conds, lv);
        }
        op->row_num = p->rows;
        op->cost = p->total();
        return op;
    }
    case T_PathHashSublk: {
        auto* s = (PathSublk*)p;
        // The outer table read through an index for the sub-query rows'
        // keys (the link's other index form), when that is cheaper.
        Relation* orel = s->outer->tag == T_PathTabScan ? ((PathTabScan*)s->outer)->rel : nullptr;
        int32_t* okey = nullptr;
        int onum = 0;
        Index* oix = orel && pc.ps ? idx_link_outer_index(s->link, orel, s->outer->rows, okey, onum) : nullptr;
        if (oix) request_probe(pc.ps, orel, oix);
        Scan* o;
        try {
            o = build_node(pl, s->outer, mask);
        } catch (...) {
            if (oix) take_probe(pc.ps);
            throw;
        }
        Scan* oprobe = oix ? take_probe(pc.ps) : nullptr;
        Scan* h = make_hash_link(pc, o, s->link, !oprobe);
        if (oprobe) {
            auto* hl = (HashLink*)h;
            hl->kind = K_IDX_LINK;
            hl->dir = 0;
            hl->outer_probe = (BtIdxScan*)oprobe;
            // Chosen in the statement's memory; the plan may outlive it.
            hl->outer_probe_key =
                (int32_t*)mc_alloc0(pc.mem, (uint32_t)(sizeof(int32_t) * (size_t)(onum > 0 ? onum : 1)));
            if (onum > 0) memcpy(hl->outer_probe_key, okey, sizeof(int32_t) * (size_t)onum);
            hl->outer_probe_num = onum;
        }
        rebind(lv, mask, h, 0);
        pl.links = lappend(pl.links, s->link);
        return h;
    }
    default:
        refuse();
    }
}

Built build_path(PlanCtx& pc, Query* q, Path* path, List** pushed, List* conds, const Leaves& lv) {
    Placing pl{&pc, q, pushed, &lv, {}, {}, nullptr};
    List* links = where_sublinks(q);
    List* rest = nullptr;
    for (List* c = conds; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        Refs r = refs_of(e, lv);
        int items = 0;
        for (List* f = q->from; f; f = f->next)
            if (mask_of((Relation*)f->datum.ptr, lv) & r.mask) items++;
        if (!r.sublink && !r.other && items >= 2)
            pl.pending.push_back({e, r.mask});
        else
            rest = lappend(rest, e);
    }
    Built b{nullptr, 0, nullptr, nullptr};
    b.op = build_node(pl, path, b.mask);
    for (auto& c : pl.pending) b.rest = lappend(b.rest, c.first);
    for (List* c = rest; c; c = c->next) b.rest = lappend(b.rest, c->datum.ptr);
    b.links = pl.links;
    (void)links;
    return b;
}

// A planned sort-key item over column col.
CmpItem* cmp_item(MemCtx* mem, int col, int dir, Expr* e, uint8_t nulls_first) {
    auto* ci = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
    ci->column = col;
    ci->direction = dir < 0 ? -1 : 1;
    ci->type = type_of(e);
    ci->compare = e && e->type ? e->type->cmp : nullptr;
    ci->nulls_first = nulls_first;
    if (!ci->compare) refuse();
    return ci;
}

// Marks in `mask` the output cells of `in` that e computes from; false when
// e holds a node this walk does not know to the end (a sub-query, a user
// function, an IN list, another operator's cells), whose reads it cannot
// name.
bool mark_reads(Eval* e, Scan* in, uint8_t* mask) {
    if (!e) return true;
    switch (e->tag) {
        case EV_SCAN_DATA: {
            auto* d = (ScanData*)e;
            if (d->scan != in || d->column < 0 || d->column >= in->target_num) return false;
            mask[d->column] = 1;
            return true;
        }
        case EV_CONST:
        case EV_PARAM: return true;
        case EV_CAST: return mark_reads(((CastNode*)e)->arg, in, mask);
        case EV_OPER: {
            auto* o = (OperEval*)e;
            return mark_reads(o->left, in, mask) && mark_reads(o->right, in, mask) && mark_reads(o->third, in, mask);
        }
        case EV_AND:
        case EV_OR: return mark_reads(((BinaryNode*)e)->left, in, mask) && mark_reads(((BinaryNode*)e)->right, in, mask);
        case EV_MAX:
        case EV_MIN: return mark_reads(((MaxMinNode*)e)->left, in, mask) && mark_reads(((MaxMinNode*)e)->right, in, mask);
        case EV_ISNULL:
        case EV_NOTNULL:
        case EV_NOT: return mark_reads(((UnaryNode*)e)->arg, in, mask);
        case EV_COALESCE:
        case EV_LEAST:
        case EV_GREATEST: {
            auto* l = (ListNode*)e;
            for (int i = 0; i < l->argc; i++)
                if (!mark_reads(l->args[i], in, mask)) return false;
            return true;
        }
        case EV_FUNCALL: {
            auto* f = (FuncCall*)e;
            if (f->is_user) return false;
            for (int i = 0; i < f->argc; i++)
                if (!mark_reads(f->args[i], in, mask)) return false;
            return true;
        }
        case EV_CASE: {
            auto* c = (CaseEval*)e;
            for (WhenNode* w = c->whens; w; w = w->next)
                if (!mark_reads(w->cond, in, mask) || !mark_reads(w->result, in, mask)) return false;
            return mark_reads(c->else_arg, in, mask);
        }
        case EV_NVL: {
            auto* n = (NvlEval*)e;
            return mark_reads(n->arg, in, mask) && mark_reads(n->if_null, in, mask) &&
                   mark_reads(n->if_not_null, in, mask);
        }
        case EV_IF: {
            auto* n = (IfNode*)e;
            return mark_reads(n->cond, in, mask) && mark_reads(n->then_arg, in, mask) && mark_reads(n->else_arg, in, mask);
        }
        default: return false;
    }
}

// A grouping over a table scan reads the scan's cells only through its n
// expressions and the aggregates' further arguments: the scan computes
// those columns alone (a wide table's other columns cost a fetch each per
// row). Left as it is when any reader is not plain to the end, or the scan
// filters on its own output after the row is made.
void read_only_what_groups_read(MemCtx* mem, Scan* in, Eval** exprs, int n, List** extra, int ac) {
    if (in->kind != 811 || in->target_num <= 0) return;
    auto* s = (SeqScan*)in;
    if (s->filter2) return;
    auto* mask = (uint8_t*)mc_alloc0(mem, (uint32_t)in->target_num);
    for (int i = 0; i < n; i++)
        if (!mark_reads(exprs[i], in, mask)) return;
    for (int a = 0; extra && a < ac; a++)
        for (List* x = extra[a]; x; x = x->next)
            if (!mark_reads((Eval*)x->datum.ptr, in, mask)) return;
    s->reads = s->half.reads = mask;
}

// Grouping and aggregation over op; binds the keys and the aggregates.
// Aggregates that need their input deduplicated or sorted (DISTINCT, an
// ORDER BY of their own, MEDIAN) are grouped by sorting; the others by
// hashing. Their own ordering values follow the arguments in the operator's
// expressions; separators are further arguments computed once per group.
Scan* plan_group(PlanCtx& pc, Query* q, Scan* op, const Leaves& lv, uint64_t all) {
    MemCtx* mem = pc.mem;
    int kc = length(q->group_keys), ac = length(q->aggrs);
    int oc = 0;  // ordering values of the aggregates' own ORDER BY
    for (List* c = q->aggrs; c; c = c->next) oc += length(((AggrItem*)c->datum.ptr)->order);
    Eval** exprs = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (kc + ac + oc + 1)));
    Aggre** aggrs = (Aggre**)mc_alloc0(mem, (uint32_t)(sizeof(Aggre*) * (ac + 1)));
    bool* dist = (bool*)mc_alloc0(mem, (uint32_t)(ac + 1));
    CmpItem** orders = (CmpItem**)mc_alloc0(mem, (uint32_t)(sizeof(CmpItem*) * (ac + 1)));
    List** extra = (List**)mc_alloc0(mem, (uint32_t)(sizeof(List*) * (ac + 1)));
    TypeID* kt = (TypeID*)mc_alloc0(mem, (uint32_t)(sizeof(TypeID) * (kc + 1)));
    CmpFunc* kcmp = (CmpFunc*)mc_alloc0(mem, (uint32_t)(sizeof(CmpFunc) * (kc + 1)));
    // A select-list item given an alias is a copy of the key's node under
    // its own name; it reads the key's output like the key itself. Matched
    // before the keys are planned, while the copies still equal their keys.
    List* copies = nullptr;   // such items
    List* copy_key = nullptr; // the position of each one's key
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
    }
    int a = 0;
    int o = 0;
    bool any_extra = false;
    bool sorted = false;  // some aggregate needs the sort-based grouping
    for (List* c = q->aggrs; c; c = c->next, a++) {
        auto* it = (AggrItem*)c->datum.ptr;
        if (!it->aggre) refuse();
        aggrs[a] = it->aggre;
        dist[a] = it->distinct;
        sorted |= it->distinct || it->order || it->aggre->median;
        Eval* arg;
        if (it->star || !it->arg) {
            LMVar one{};
            set_i4(&one, 1);
            arg = make_const_node(mem, &one, TYPE_I4);
        } else {
            arg = plan_expr(pc, it->arg);
        }
        exprs[kc + a] = arg;
        for (List* x = it->extra_args; x; x = x->next) extra[a] = mc_lappend(mem, extra[a], plan_expr(pc, (Expr*)x->datum.ptr));
        any_extra |= extra[a] != nullptr;
        // Its own ORDER BY: key items over the ordering values, which the
        // operator keeps behind the arguments in each row it sorts.
        CmpItem** tail = &orders[a];
        for (List* x = it->order; x; x = x->next, o++) {
            auto* si = (SortItem*)x->datum.ptr;
            int col = kc + ac + o;
            exprs[col] = plan_expr(pc, si->expr);
            *tail = cmp_item(mem, col, si->dir, si->expr, (uint8_t)si->nulls_first);
            tail = &(*tail)->next;
        }
    }
    Scan* g;
    if (kc && sorted) {
        CmpItem* keys = nullptr;
        CmpItem** tail = &keys;
        i = 0;
        for (List* c = q->group_keys; c; c = c->next, i++) {
            *tail = cmp_item(mem, i, 1, (Expr*)c->datum.ptr, 0);
            tail = &(*tail)->next;
        }
        g = make_op<SortGroup>(mem, mem, op, kc, 0, ac, exprs, keys, aggrs, dist, 100.0, next_step(), (uint16_t)1,
                               orders, extra, oc);
    } else if (kc) {
        auto* hg = make_op<HashGroup>(mem, mem, op, kc, 0, ac, exprs, kt, kcmp, aggrs, 100.0, next_step(),
                                      (uint16_t)1, any_extra ? extra : (List**)nullptr);
        next_step();  // grouping takes two steps
        g = hg;
        read_only_what_groups_read(mem, op, exprs, kc + ac, any_extra ? extra : nullptr, ac);
    } else {
        g = make_op<Aggr>(mem, mem, op, exprs, ac, aggrs, dist, next_step(), (uint16_t)1, orders, oc,
                          any_extra ? extra : (List**)nullptr);
        read_only_what_groups_read(mem, op, exprs, ac + oc, any_extra ? extra : nullptr, ac);
    }
    // Readers of the group's output; the relations' own columns are no
    // longer readable above it.
    Eval** outs = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (kc + ac + 1)));
    i = 0;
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
        outs[kc + a] = rd;
        if (it->ref) it->ref->planned = rd;
    }
    (void)lv;
    (void)all;
    if (q->having) {
        // Without grouping keys HAVING filters the one aggregate row.
        Eval* h = plan_expr(pc, q->having);
        if (kc && sorted)
            ((SortGroup*)g)->having = h;
        else if (kc)
            ((HashGroup*)g)->having = h;
        else
            g = filter_over(mem, g, h, lv, 0);
    }
    return g;
}

// A select list that reads op's output columns one by one, in order and all
// of them (SELECT * of one table): op's rows are the block's rows, and a
// projection above it would only copy them.
bool passes_through(Scan* op, Eval** t, int total) {
    if (!op || total != op->target_num || total <= 0 || !op->targets) return false;
    for (int k = 0; k < total; k++) {
        if (!t[k] || t[k]->tag != EV_SCAN_DATA) return false;
        auto* d = (ScanData*)t[k];
        if (d->scan != op || d->column != k) return false;
        if (!op->targets[k] || op->targets[k]->type != t[k]->type) return false;
    }
    return true;
}

// The select list as op's outputs: a projection, DISTINCT and ORDER BY.
Scan* plan_outputs(PlanCtx& pc, Query* q, Scan* op) {
    MemCtx* mem = pc.mem;
    int n = length(q->targets);
    int extra = 0;
    // Sort keys that are not in the select list travel as hidden columns.
    for (List* c = q->sort_items; c; c = c->next) {
        Expr* e = ((SortItem*)c->datum.ptr)->expr;
        if (!member(e, q->targets)) extra++;
    }
    int total = n + extra;
    Eval** t = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (total > 0 ? total : 1)));
    Expr** ex = (Expr**)mc_alloc0(mem, (uint32_t)(sizeof(Expr*) * (total > 0 ? total : 1)));
    int i = 0;
    for (List* c = q->targets; c; c = c->next, i++) {
        ex[i] = (Expr*)c->datum.ptr;
        t[i] = plan_expr(pc, ex[i]);
    }
    for (List* c = q->sort_items; c; c = c->next) {
        Expr* e = ((SortItem*)c->datum.ptr)->expr;
        if (member(e, q->targets)) continue;
        bool dup = false;
        for (int k = n; k < i; k++) dup |= ex[k] == e;
        if (dup) continue;
        ex[i] = e;
        t[i++] = plan_expr(pc, e);
    }
    total = i;
    Scan* out = op;
    if (q->distinct) {
        if (total > n) refuse();  // ORDER BY outside the select list of a DISTINCT
        out = make_op<Distinct>(mem, mem, op, t, n, (uint32_t)1024, next_step(), (uint16_t)1, n);
        Eval** rd = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
        for (int k = 0; k < n; k++) {
            rd[k] = make_scan_data(mem, out, k, type_of(ex[k]));
            ex[k]->planned = rd[k];
        }
        if (q->sort_items) {
            // The sort reads the distinct rows (a new array: Distinct keeps t).
            op = out;
            t = rd;
        }
    }
    // An index-ordered scan of the block's one table delivers the ORDER BY
    // (sort_flag): no sort, unless a DISTINCT above it could reorder rows.
    bool sorted_by_index = q->sort_flag && !q->distinct;
    if (q->sort_items && !sorted_by_index) {
        CmpItem* head = nullptr;
        CmpItem** tail = &head;
        for (List* c = q->sort_items; c; c = c->next) {
            auto* si = (SortItem*)c->datum.ptr;
            int col = -1;
            for (int k = 0; k < total && col < 0; k++)
                if (ex[k] == si->expr) col = k;
            auto* ci = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
            ci->column = col;
            ci->direction = si->dir < 0 ? -1 : 1;
            ci->type = type_of(si->expr);
            ci->compare = si->expr->type ? si->expr->type->cmp : nullptr;
            ci->nulls_first = (uint8_t)si->nulls_first;
            if (!ci->compare) refuse();
            *tail = ci;
            tail = &ci->next;
        }
        out = make_op<OrderBy>(mem, mem, op, total, t, head, 0, false, false, false, next_step(), (uint16_t)1);
        next_step();  // the sort takes two steps
    } else if (!q->distinct && !passes_through(op, t, total)) {
        out = make_op<SubQry>(mem, mem, op, total, t, (Eval*)nullptr, (Eval*)nullptr, next_step(), (uint16_t)1);
    }
    Eval** rd = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (total > 0 ? total : 1)));
    for (int k = 0; k < total; k++) {
        rd[k] = make_scan_data(mem, out, k, type_of(ex[k]));
        if (k < n) ex[k]->planned = rd[k];
    }
    // Hidden sort columns stay behind the select list: readers of the block
    // use its first n columns.
    if (q->has_limit || q->offset > 0) {
        int cnt = q->limit;
        out = make_op<LimitScan>(mem, out, q->offset > 0 ? q->offset : 0, cnt, next_step(), (uint16_t)1);
        for (int k = 0; k < n; k++) {
            rd[k] = make_scan_data(mem, out, k, type_of(ex[k]));
            ex[k]->planned = rd[k];
        }
    }
    return out;
}

}  // namespace

void bind_output(Query* q, Expr* e, Eval* reader) {
    e->planned = reader;
    for (List* c = q->targets; c; c = c->next) {
        auto* t = (Expr*)c->datum.ptr;
        if (t != e && !t->planned && same_expr_but_name(t, e)) t->planned = reader;
    }
}

Scan* plan_block(MemCtx* mem, Query* q, PlanState* ps) {
    if (q->for_snapshot || q->current_of)
        refuse();
    PlanCtx pc{mem, nullptr, ps, nullptr};
    // A COUNT(*) of one table that its stored row count answers reads none.
    if (!q->path && q->from && !q->from->next) count_star_short_cut(q);
    if (!q->from) {
        if (!answered_by_row_count(q)) refuse();
        q->plan_root = plan_outputs(pc, q, row_count_source(mem));
        return q->plan_root;
    }
    int items = length(q->from) + length(where_sublinks(q));
    if (items > 1) check_join_item_count(items);
    Leaves lv;
    for (List* c = q->from; c; c = c->next) collect_leaves((Relation*)c->datum.ptr, lv);
    List* conds = nullptr;
    split_and(q->where, conds);
    // The WHERE of a hierarchical query filters the finished hierarchy;
    // only the conditions joining two FROM items apply before it.
    List* hier = nullptr;
    if (q->connect_by) {
        List* join_conds = nullptr;
        for (List* c = conds; c; c = c->next) {
            Refs r = refs_of((Expr*)c->datum.ptr, lv);
            if (!r.sublink && !r.other && (r.mask & (r.mask - 1)))
                join_conds = lappend(join_conds, c->datum.ptr);
            else
                hier = lappend(hier, c->datum.ptr);
        }
        conds = join_conds;
    }
    // WHERE conditions on one table of the FROM list itself (never one on
    // the inner side of an outer join) filter that table's scan.
    List* pushed[MAX_LEAVES] = {};
    List* left = nullptr;
    for (List* c = conds; c; c = c->next) {
        Expr* e = (Expr*)c->datum.ptr;
        Refs r = refs_of(e, lv);
        if (!r.sublink && !r.other && r.mask && !(r.mask & (r.mask - 1))) {
            int i = __builtin_ctzll(r.mask);
            if (lv.rel[i]->tag == T_RTable && member(lv.rel[i], q->from)) {
                pushed[i] = lappend(pushed[i], e);
                continue;
            }
        }
        left = lappend(left, e);
    }
    Scan* cur = nullptr;
    uint64_t have = 0;
    List* placed = nullptr;
    if (items > 1) {
        // The searched join order; every join condition goes to the lowest
        // join that has all it reads.
        if (!q->path)
            for (int i = 0; i < lv.n; i++)
                if (lv.rel[i]->tag == T_RTable) refresh_row_count((Table*)lv.rel[i]->object);
        Path* path = q->path ? q->path : path_one_qry(curr_mem(), q);
        if (!path) refuse();
        Built b = build_path(pc, q, path, pushed, left, lv);
        cur = b.op;
        have = b.mask;
        left = b.rest;
        placed = b.links;
    } else {
        for (List* c = q->from; c; c = c->next) {
            Relation* r = (Relation*)c->datum.ptr;
            int li = lv.index(r);
            cur = plan_rel(pc, q, r, li >= 0 ? pushed[li] : nullptr, lv);
            have = mask_of(r, lv);
        }
    }
    // The pulled-up sub-links the searched path did not apply, once every
    // relation is joined (below the WHERE's own filter, whose row counter
    // is ROWNUM): never dropped.
    for (List* c = q->pulled_sublinks; c; c = c->next) {
        if (member(c->datum.ptr, placed)) continue;
        Scan* h = make_hash_link(pc, cur, (ExprSubLink*)c->datum.ptr);
        rebind(lv, have, h, 0);
        cur = h;
    }
    if (q->connect_by) {
        if (left) {
            cur = filter_over(mem, cur, nullptr, lv, have);
            cur->filter = and_all(mem, nullptr, nullptr);
            for (List* k = left; k; k = k->next) cur->filter = and_all(mem, cur->filter, plan_expr(pc, (Expr*)k->datum.ptr));
            ((SubQry*)cur)->listed_filter = and_exprs(mem, left);
        }
        // ROWNUM numbers the rows of the hierarchy the WHERE lets through:
        // a WHERE reading it filters above the operator.
        bool above = q->uses_rownum;
        cur = plan_level_tree(pc, q, cur, above ? nullptr : hier, above ? hier : nullptr);
        left = above ? hier : nullptr;
    }
    if (left || q->uses_rownum) {
        // The filter's row counter numbers the rows it lets through: ROWNUM
        // of the conditions and of the select list.
        cur = filter_over(mem, cur, nullptr, lv, have);
        pc.rownum = cur;
        Eval* f = nullptr;
        for (List* k = left; k; k = k->next) f = and_all(mem, f, plan_expr(pc, (Expr*)k->datum.ptr));
        cur->filter = f;
        ((SubQry*)cur)->listed_filter = and_exprs(mem, left);
    }
    if (q->grouping_items) cur = plan_hash_grping(pc, q, cur);
    else if (q->group_keys || q->aggrs) cur = plan_group(pc, q, cur, lv, have);
    if (q->windows) cur = plan_window(pc, q, cur);
    cur = plan_outputs(pc, q, cur);
    q->plan_root = cur;
    return cur;
}

Scan* path_and_plan(MemCtx* ctx, Query* query, bool) {
    PlanState ps{};
    return plan_block(ctx, query, &ps);
}

// SELECT ... FOR SNAPSHOT: a snapshot scan of one table, its WHERE as the
// scan's filter, LIMIT over it. A select-list column of the table reads the
// scan's output column of that table column (the marker "#F" and ROWID read
// the ROWID, output 0); any other expression is computed over the row the
// scan published.
SelectNode* plan_select_for_snapshot(MemCtx* ctx, Query* q) {
    if (length(q->from) != 1) lm_raise(3, ERR_SNAP_ONE_TABLE);
    Relation* r = (Relation*)q->from->datum.ptr;
    if (r->tag != T_RTable) lm_raise(3, ERR_SNAP_TABLE_ONLY);
    Table* tab = (Table*)r->object;
    // Views over other servers and tables under a label policy (whose
    // filter this scan does not apply) are not read so.
    if (!tab || (tab->org_kind != ORG_HEAP && tab->org_kind != ORG_INDEX) || tab->lls_pid || r->clip) refuse();
    bool iot = tab->org_kind == ORG_INDEX;
    Thd* t = curr_thd();
    int32_t saved = t->work_area_size;
    t->work_area_size = 0;
    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (SelectNode*)mcNewNode(mem, sizeof(SelectNode), T_SelectNode);
    node->mem = mem;
    node->snapshot = 1;
    try {
        auto* ctl = (SyncCtl*)mc_alloc0(mem, sizeof(SyncCtl));
        ctl->start = (uint64_t)q->snapshot_after;
        ctl->end = ~0ull;
        ctl->third = (uint64_t)q->snapshot_start;
        SyncScan* heap = iot ? nullptr : make_op<SyncScan>(mem, mem, tab, (const SyncCtl*)ctl);
        ISyncScan* org = iot ? make_op<ISyncScan>(mem, mem, tab, (const SyncCtl*)ctl) : nullptr;
        TabScan* scan = iot ? (TabScan*)org : heap;
        scan->step = next_step();
        // The WHERE (and a row policy's condition) read the published row.
        PlanState ps{};
        PlanCtx fc{mem, r, &ps, nullptr};
        Eval* f = plan_expr(fc, r->filter);
        f = and_all(mem, f, plan_expr(fc, q->where));
        scan->filter = f;
        if (iot)
            org->half.filter = f;
        else
            heap->half.filter = f;
        Scan* root = scan;
        if (q->has_limit || q->offset > 0)
            root = make_op<LimitScan>(mem, scan, q->offset > 0 ? q->offset : 0, q->has_limit ? q->limit : -1,
                                      (uint16_t)0, (uint16_t)0);
        for (List* c = q->fields; c; c = c->next) {
            auto* fe = (ExprField*)c->datum.ptr;
            if (fe->rel != r || fe->row_kind != ROW_PLAIN) continue;
            int32_t out = fe->col == PSEUDO_ROWID || fe->col == PSEUDO_F ? 0
                          : iot                                          ? org->column_of(fe->col)
                                                                         : heap->column_of(fe->col);
            if (out < 0) continue;
            fe->planned = make_scan_data(mem, root, out, type_of(fe));
        }
        PlanCtx tc{mem, r, &ps, nullptr};
        node->targets = plan_targets(tc, q->targets, &node->target_num);
        node->root = root;
        node->limit = q->has_limit ? q->limit : -1;
        node->offset = q->offset;
        node->snapshot_id = q->snapshot_of;
    } catch (...) {
        t->work_area_size = saved;
        clear_link_mem(mem);
        mc_free(mem);
        throw;
    }
    node->work_size = t->work_area_size;
    t->work_area_size = saved;
    return node;
}

SelectNode* plan_select(MemCtx* ctx, Query* q) {
    if (q->for_snapshot) return plan_select_for_snapshot(ctx, q);
    Thd* t = curr_thd();
    int32_t saved = t->work_area_size;
    t->work_area_size = 0;
    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (SelectNode*)mcNewNode(mem, sizeof(SelectNode), T_SelectNode);
    node->mem = mem;
    try {
        // FOR UPDATE through a view kept whole: its base rows are locked as
        // they are delivered (not into a new table, whose rows lock nothing).
        KeptLockPlan kept;
        bool kept_lock = q->locked_items && !q->create_as_table;
        if (kept_lock) prepare_kept_lock(q, &kept);
        rewrite_select(q);
        PlanState ps{};
        node->root = plan_block(node->mem, q, &ps);
        node->with_qrys = with_qrys_in_order(node->mem, q, &ps);
        node->root = place_collector(node->mem, q, node->root, node->with_qrys || q->with_rels);
        node->targets = plan_targets(node->mem, q->targets, &node->target_num);
        if (kept_lock) finish_kept_lock(node->mem, q, &kept, node);
        node->limit = q->has_limit ? q->limit : -1;
        node->offset = q->offset;
        node->into = mc_strdup(node->mem, q->create_as_table);
        node->into_flag = q->temp_kind;
        node->locks_rows = !q->read_only;
    } catch (...) {
        t->work_area_size = saved;
        clear_link_mem(mem);
        mc_free(mem);
        throw;
    }
    node->work_size = t->work_area_size;
    t->work_area_size = saved;
    return node;
}

DMLNode* plan(MemCtx* ctx, Query* q) {
    Thd* t = curr_thd();
    t->src_off = t->src_end_off = t->src_pos = t->src_end_pos = 0;
    check_access_auth(q);
    t->plan_step = 0;
    int32_t refusals = plan_snapshot_refusals();
    DMLNode* node;
    switch (q->command) {
    case CMD_SELECT:
        node = plan_select(ctx, q);
        break;
    case CMD_INSERT:
        node = plan_insert(ctx, q);
        break;
    case CMD_UPDATE:
        node = plan_update(ctx, q);
        break;
    case CMD_DELETE:
        node = plan_delete(ctx, q);
        break;
    case CMD_INSERT_MULTI:
        node = plan_insert_multi_tab(ctx, q);
        break;
    case CMD_MERGE:
        node = plan_merge_into(ctx, q);
        break;
    default:
        return nullptr;
    }
    // Dependencies of a prepared statement, in collection order.
    MemCtx* m = node->mem ? node->mem : ctx;
    for (int32_t i = 0; i < q->dep_count; i++) {
        int64_t id = q->dep_pages[i / 256][i % 256];
        auto* d = (PlanDep*)mcNewNode(m, sizeof(PlanDep), (NodeTag)959);
        d->obj_id = (uint32_t)id;
        d->db_id = (uint32_t)((uint64_t)id >> 32) & 0x0FFFFFFF;
        d->is_table = ((uint64_t)id >> 60) == 1;
        d->is_synonym = ((uint64_t)id >> 60) == 2;
        node->deps = mc_lappend(m, node->deps, d);
    }
    for (List* c = q->shadow_deps; c; c = c->next) {
        auto* sd = (ShadowDep*)c->datum.ptr;
        auto* d = (PlanDep*)mcNewNode(m, sizeof(PlanDep), (NodeTag)959);
        d->db_id = (uint32_t)sd->db_id;
        d->is_shadow = true;
        d->schema_id = sd->schema_id;
        d->name = mc_strdup(m, sd->name);
        node->deps = mc_lappend(m, node->deps, d);
    }
    node->lock_wait = q->wait;
    node->snap_refused = plan_snapshot_refusals() != refusals;
    return node;
}

bool check_use_rownum(Query* q) {
    if (q->uses_rownum) return true;
    if (q->has_limit) return true;
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (r->tag == T_RSubQry && check_use_rownum(r->subq)) return true;
    }
    return false;
}

void set_dml_target(Table* t, Table*& table, int32_t& db_id, int32_t& table_id) {
    if (t->temp_type != TEMP_NONE) {
        db_id = t->head.db_id;
        table_id = t->head.obj_id;
    } else {
        table = t;
    }
}
