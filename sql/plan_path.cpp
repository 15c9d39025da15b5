// Access paths of base tables (see plan_path.h): selectivity estimates, the
// B-tree keys of a table's conditions, the sequential and index candidates
// with their costs, and the choice between them.
//
// Costs: a sequential scan reads every row (1 a row); an index range scan
// pays a start-up of `iscan_ini_cost` and 10 per index entry it expects to
// match (at least 10 entries while the start-up exceeds 100). The index path
// wins only when the full scan costs strictly more.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/plan_path.h"

#include <cstring>
#include <utility>
#include <strings.h>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "sql/query.h"
#include "sql/rewrite.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "storage/rows/table_row.h"

namespace {

enum { SSCAN_ONE_COST = 1, ISCAN_ONE_COST = 10 };

TypeID tid(const Expr* e) { return e && e->type ? (TypeID)e->type->type_id : 0; }

bool is_op(const Expr* e, const char* name) {
    return e && e->tag == T_ExprOp && ((ExprOp*)e)->oname && !strcmp(((ExprOp*)e)->oname, name);
}

// The column of rel that e plainly is, else -1 (-2 none at all).
int32_t rel_col(Relation* rel, Expr* e) {
    if (!e || e->tag != T_ExprField) return -2;
    auto* f = (ExprField*)e;
    if (f->rel != rel || f->row_kind != ROW_PLAIN) return -2;
    return f->col;
}

// Whether e may bound a key column: a value known at the scan's begin (a
// constant, a parameter, or casts of them). Anything that reads a row, a
// sub-query or a function that may give another value per row may not.
bool bound_ok(Expr* e) {
    if (!e) return false;
    switch ((int32_t)e->tag) {
    case T_ExprConst:
    case T_ExprParam:
        return true;
    case (int32_t)T_ExprCast:
        return bound_ok(((ExprUnary*)e)->arg);
    default:
        return false;
    }
}

bool is_const(Expr* e) { return e && e->tag == T_ExprConst; }

const LMVar* const_val(Expr* e) { return is_const(e) ? &((ExprConst*)e)->value : nullptr; }

// The position of column col among the index's plain key columns, or -1.
int key_pos(Index* ix, int32_t col) {
    if (col < 0) return -1;
    for (int j = 0; j < ix->key_num; j++)
        if (!ix->keys[j].expr && ix->keys[j].col_no == col) return j;
    return -1;
}

// The key column of e (a plain column of rel) on ix, or -1; the bound's
// type must be the column's own, so that the index compares it as it
// compares its entries.
int key_of(Relation* rel, Index* ix, Expr* col, Expr* bound) {
    int32_t c = rel_col(rel, col);
    if (c < 0) return -1;
    int k = key_pos(ix, c);
    if (k < 0 || !bound_ok(bound)) return -1;
    if (tid(bound) != (TypeID)(ix->key_types[k] & 0x7FFF)) return -1;
    return k;
}

// A second bound of one side: between two constants the tighter one; any
// other pair keeps the first (the range stays a superset of the rows).
CmpFunc key_cmp(Index* ix, int k) {
    TType* t = get_type((TypeID)(ix->key_types[k] & 0x7FFF));
    return t ? t->cmp : nullptr;
}
void join_low(BKey* key, int k, Expr* v) {
    Expr*& lo = key->bounds[k].low;
    CmpFunc cmp = key_cmp(key->index, k);
    if (!lo) lo = v;
    else if (cmp && is_const(lo) && is_const(v)) lo = get_max_const(cmp, lo, v);
}
void join_high(BKey* key, int k, Expr* v) {
    Expr*& hi = key->bounds[k].high;
    CmpFunc cmp = key_cmp(key->index, k);
    if (!hi) hi = v;
    else if (cmp && is_const(hi) && is_const(v)) hi = get_min_const(cmp, hi, v);
}

BKey* new_bkey(Index* ix) {
    auto* k = (BKey*)mcNewNode(curr_mem(), sizeof(BKey), T_BKey);
    k->index = ix;
    k->bounds = (KeyBound*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(KeyBound) * (size_t)(ix->key_num > 0 ? ix->key_num : 1)));
    return k;
}

void free_bkey(BKey* k) {
    if (!k) return;
    mc_free(k->bounds);
    mc_free(k);
}

// Leading key columns with at least one bound.
int count_bound(BKey* k) {
    int n = 0;
    while (n < k->index->key_num && (k->bounds[n].low || k->bounds[n].high)) n++;
    k->bound_num = n;
    return n;
}

// Adds the bounds the condition gives to key.
void get_btscan_ikey(Relation* rel, Index* ix, Expr* cond, BKey* key) {
    if (!cond) return;
    if (cond->tag == T_ExprAnd) {
        get_btscan_ikey(rel, ix, ((ExprOp*)cond)->left, key);
        get_btscan_ikey(rel, ix, ((ExprOp*)cond)->right, key);
        return;
    }
    if (cond->tag == T_ExprBetween) {
        // Both ends as inclusive bounds: the scan's filter drops an
        // excluded end.
        auto* b = (ExprBetween*)cond;
        int lk = key_of(rel, ix, b->a1, b->a2), hk = key_of(rel, ix, b->a1, b->a3);
        if (lk >= 0) join_low(key, lk, b->a2);
        if (hk >= 0) join_high(key, hk, b->a3);
        return;
    }
    if (cond->tag != T_ExprOp) return;
    auto* o = (ExprOp*)cond;
    if (!o->oname || !o->left || !o->right) return;
    const char* n = o->oname;
    int k = key_of(rel, ix, o->left, o->right);
    Expr* v = o->right;
    bool mirrored = false;
    if (k < 0) {
        k = key_of(rel, ix, o->right, o->left);
        v = o->left;
        mirrored = true;
    }
    if (k < 0) return;
    if (!strcmp(n, "=")) {
        key->bounds[k].low = key->bounds[k].high = v;
    } else if (!strcmp(n, ">") || !strcmp(n, ">=")) {
        if (mirrored)
            join_high(key, k, v);
        else
            join_low(key, k, v);
    } else if (!strcmp(n, "<") || !strcmp(n, "<=")) {
        if (mirrored)
            join_low(key, k, v);
        else
            join_high(key, k, v);
    }
}

List* one_key(BKey* k) {
    if (count_bound(k) >= 1) return lappend(nullptr, k);
    free_bkey(k);
    return nullptr;
}

// One key per value of a non-negated IN on the index's first key column.
List* in_keys(Relation* rel, Index* ix, ExprIn* in) {
    if (in->is_not || !in->values) return nullptr;
    for (List* c = in->values; c; c = c->next)
        if (key_of(rel, ix, in->arg, (Expr*)c->datum.ptr) != 0) return nullptr;
    List* out = nullptr;
    for (List* c = in->values; c; c = c->next) {
        BKey* k = new_bkey(ix);
        k->bounds[0].low = k->bounds[0].high = (Expr*)c->datum.ptr;
        k->bound_num = 1;
        out = lappend(out, k);
    }
    return out;
}

bool is_compare(Expr* e) {
    if (!e || e->tag != T_ExprOp) return false;
    const char* n = ((ExprOp*)e)->oname;
    return n && (!strcmp(n, "=") || !strcmp(n, "<") || !strcmp(n, ">") || !strcmp(n, "<=") || !strcmp(n, ">="));
}

// ---- estimates ----

double type_default_rate(Field* f) {
    if (!f->type) return 0.01;
    switch (f->type->type_id) {
    case TYPE_I2: return 0.0001;
    case TYPE_BOOL: return 0.5;
    case TYPE_CHAR: return f->preset_len == 1 ? 0.02 : 0.01;
    default: return 0.01;
    }
}

double table_rows(Table* t) { return t ? (double)t->record_num : 0; }

bool as_number(int32_t type, const LMVar* v, double& out) {
    if (!v || var_is_null(v)) return false;
    switch (type) {
    case TYPE_I1: out = v->value.i1; return true;
    case TYPE_I2: out = v->value.i2; return true;
    case 5:       // INTEGER
    case TYPE_DATE:
    case 11:      // TIME
        out = v->value.i4;
        return true;
    case 6:       // BIGINT
    case 13:      // DATETIME
    case 14:      // DATETIME WITH TIME ZONE
        out = (double)v->value.i8;
        return true;
    case TYPE_R4: out = v->value.r4; return true;
    case TYPE_R8: out = v->value.r8; return true;
    default: return false;
    }
}

}  // namespace

double get_field_select_rate(Table* t, int32_t col, bool& known) {
    known = true;
    double r = table_rows(t);
    if (r < 2) return 1;
    if (col < 0) return 1 / r;
    if (col >= t->field_num) {
        known = false;
        return 0.01;
    }
    Field* f = &t->fields[col];
    if (f->repet_rate > 0) return f->repet_rate / r;
    if (f->dispersion > 0) return 1 / f->dispersion;
    known = false;
    return type_default_rate(f);
}

double compute_range_select_rate(int32_t type, const void* min, const void* max, const void* low, const void* high) {
    if (type < 3 || type > 27) return 0.1;
    double m, M, lo = 0, hi = 0;
    if (!as_number(type, (const LMVar*)min, m) || !as_number(type, (const LMVar*)max, M)) return 0.1;
    bool has_lo = as_number(type, (const LMVar*)low, lo);
    bool has_hi = as_number(type, (const LMVar*)high, hi);
    if (M <= m) return 1;
    if (!has_lo) return ((has_hi && hi < M ? hi : M) - m) / (M - m);
    if (has_hi && (M <= lo || m >= hi)) return 0;
    double top = has_hi && hi < M ? hi : M;
    return (top - (lo > m ? lo : m)) / (M - m);
}

double compute_select_rate(Table* t, Expr* cond, BitMask& mask) {
    double rows = table_rows(t);
    if (!cond || rows <= 0) return 1;
    double r;
    switch ((int32_t)cond->tag) {
    case T_ExprAnd:
        r = compute_select_rate(t, ((ExprOp*)cond)->left, mask) * compute_select_rate(t, ((ExprOp*)cond)->right, mask);
        break;
    case T_ExprOr:
        r = compute_select_rate(t, ((ExprOp*)cond)->left, mask) + compute_select_rate(t, ((ExprOp*)cond)->right, mask);
        break;
    case T_ExprIsNotNull: {
        Expr* a = ((ExprUnary*)cond)->arg;
        int32_t c = a && a->tag == T_ExprField ? ((ExprField*)a)->col : -1;
        r = c >= 0 && c < t->field_num && t->fields[c].non_null_rate > 0 ? t->fields[c].non_null_rate : 0.6;
        break;
    }
    case T_ExprOp: {
        auto* o = (ExprOp*)cond;
        const char* n = o->oname ? o->oname : "";
        Expr* col = o->left;
        Expr* other = o->right;
        bool mirrored = false;
        if (!col || col->tag != T_ExprField) {
            col = o->right;
            other = o->left;
            mirrored = true;
        }
        if (!col || col->tag != T_ExprField || !other) {
            r = 0.4;
            break;
        }
        int32_t c = ((ExprField*)col)->col;
        if (mask.test(c)) {
            r = 1;
            break;
        }
        bool known;
        if (!strcmp(n, "=")) {
            mask.set_bit(c);
            r = bound_ok(other) ? get_field_select_rate(t, c, known) : 0.4;
            break;
        }
        if (!strcasecmp(n, "LIKE")) {
            const LMVar* p = const_val(other);
            if (!p) {
                r = 0.1;
            } else if (var_is_null(p) || (p->len > 0 && var_data(p)[0] == '%')) {
                r = 0.1;
            } else {
                mask.set_bit(c);
                r = get_field_select_rate(t, c, known);
            }
            break;
        }
        bool gt = !strcmp(n, ">") || !strcmp(n, ">=");
        bool lt = !strcmp(n, "<") || !strcmp(n, "<=");
        if (mirrored) std::swap(gt, lt);
        if (!gt && !lt) {
            r = 0.4;
            break;
        }
        Field* f = c >= 0 && c < t->field_num ? &t->fields[c] : nullptr;
        const LMVar* v = const_val(other);
        double x, m, M;
        int32_t ty = f && f->type ? f->type->type_id : 0;
        if (!f || !v || !as_number(ty, v, x) || !as_number(ty, f->min_val, m) || !as_number(ty, f->max_val, M)) {
            r = 0.4;
            break;
        }
        if (gt) {
            if (x <= m) r = 1;
            else if (x >= M) {
                mask.set_bit(c);
                r = get_field_select_rate(t, c, known);
            } else {
                r = compute_range_select_rate(ty, f->min_val, f->max_val, v, f->max_val);
            }
        } else {
            if (x >= M) r = 1;
            else if (x <= m) {
                mask.set_bit(c);
                r = get_field_select_rate(t, c, known);
            } else {
                r = compute_range_select_rate(ty, f->min_val, f->max_val, f->min_val, v);
            }
        }
        if (r < 0.001) mask.set_bit(c);
        break;
    }
    default:
        r = 0.6;
        break;
    }
    if (r == 0) r = 1 / rows;
    return r;
}

double compute_ikey_select_rate(Node* key) {
    if (!key) return 1;
    if (nodeTag(key) == T_KeyListNode) {
        double s = 0;
        for (List* c = ((KeyListNode*)key)->keys; c; c = c->next) s += compute_ikey_select_rate((Node*)c->datum.ptr);
        return s > 1 ? 1 : s;
    }
    if (nodeTag(key) != T_BKey) return 1;
    auto* k = (BKey*)key;
    Index* ix = k->index;
    Table* t = ix->table;
    double rows = table_rows(t);
    double p = 1;
    bool all_equal = true;
    int j = 0;
    for (; j < ix->key_num; j++) {
        KeyBound& b = k->bounds[j];
        if (!b.low && !b.high) break;
        int32_t col = ix->keys[j].col_no;
        Field* f = t && col >= 0 && col < t->field_num ? &t->fields[col] : nullptr;
        int32_t ty = f && f->type ? f->type->type_id : 0;
        bool known;
        if (b.low && b.low == b.high) {
            p *= get_field_select_rate(t, col, known);
            continue;
        }
        all_equal = false;
        const LMVar* lo = const_val(b.low);
        const LMVar* hi = const_val(b.high);
        if (b.low && b.high) {
            p *= lo && hi && f && f->min_val && f->max_val ? compute_range_select_rate(ty, f->min_val, f->max_val, lo, hi)
                                                            : 0.1;
        } else if ((lo || hi) && f && f->min_val && f->max_val) {
            p *= compute_range_select_rate(ty, f->min_val, f->max_val, lo ? lo : f->min_val, hi ? hi : f->max_val);
        } else {
            p *= 0.2;
        }
    }
    if (all_equal && j == ix->key_num && (ix->is_unique || ix->is_primary)) return rows < 1 ? 1 : 1 / rows;
    return p;
}

List* get_btscan_ikeys(Relation* rel, Index* ix, Expr* filter) {
    if (!filter) return nullptr;
    if (is_compare(filter)) {
        BKey* k = new_bkey(ix);
        get_btscan_ikey(rel, ix, filter, k);
        return one_key(k);
    }
    switch ((int32_t)filter->tag) {
    case T_ExprAnd: {
        BKey* k = new_bkey(ix);
        get_btscan_ikey(rel, ix, filter, k);
        if (count_bound(k) >= 1) return lappend(nullptr, k);
        free_bkey(k);
        // Nothing binds across the whole tree: an IN or OR on one side may.
        if (List* l = get_btscan_ikeys(rel, ix, ((ExprOp*)filter)->left)) return l;
        return get_btscan_ikeys(rel, ix, ((ExprOp*)filter)->right);
    }
    case T_ExprOr: {
        if (ix->index_type != IDX_BTREE) return nullptr;
        List* a = get_btscan_ikeys(rel, ix, ((ExprOp*)filter)->left);
        if (!a) return nullptr;
        List* b = get_btscan_ikeys(rel, ix, ((ExprOp*)filter)->right);
        if (!b) return nullptr;
        return lconc(a, b);
    }
    case T_ExprIn:
        return in_keys(rel, ix, (ExprIn*)filter);
    default:
        return nullptr;
    }
}

void refresh_row_count(Table* t) {
    // harmless without the row layer: the count read at the table's opening serves.
    int64_t (*stored)(Table*, bool, bool) = get_table_row_num;
    if (!stored || !t || t->org_kind != ORG_HEAP || t->temp_type != TEMP_NONE || !t->gsto_nos) return;
    try {
        t->record_num = get_table_row_num(t, false, false);
    } catch (LMEx1&) {
        clear_thd_error();
    }
}

PathTabScan* path_seqscan(Relation* rel, Expr* filter) {
    auto* p = (PathTabScan*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
    p->rel = rel;
    p->filter = filter;
    Table* t = (Table*)rel->object;
    double rows = table_rows(t);
    double sel = compute_select_rate(t, filter, p->counted);
    p->rows = rows * sel > 1 ? rows * sel : 1;
    double total = rows * SSCAN_ONE_COST;
    p->startup_cost = total / p->rows;
    p->run_cost = total - p->startup_cost;
    return p;
}

PathTabScan* make_btscan_path(Query*, Relation* rel, Index* ix, List* keys, Expr* filter) {
    if (!keys) return nullptr;
    Node* key;
    if (keys->next) {
        auto* kl = (KeyListNode*)mcNewNode(curr_mem(), sizeof(KeyListNode), T_KeyListNode);
        kl->keys = keys;
        key = (Node*)kl;
    } else {
        key = (Node*)keys->datum.ptr;
    }
    Table* t = (Table*)rel->object;
    double rows = table_rows(t);
    double f = (double)(int64_t)(compute_ikey_select_rate(key) * rows);
    if (f < 10 && iscan_ini_cost > 100) f = 10;
    auto* p = (PathTabScan*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
    p->rel = rel;
    p->filter = filter;
    double sel = compute_select_rate(t, filter, p->counted);
    p->rows = rows * sel > 1 ? rows * sel : 1;
    p->startup_cost = iscan_ini_cost;
    p->run_cost = f * ISCAN_ONE_COST;
    p->scan_kind = 0;
    p->index = ix;
    p->key = key;
    return p;
}

PathTabScan* path_idx_scan(Query* q, Relation* rel, Expr* filter) {
    if (!filter) return nullptr;
    Table* t = (Table*)rel->object;
    if (!t || t->org_kind != ORG_HEAP) return nullptr;
    PathTabScan* best = nullptr;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_BTREE) continue;
        // The catalog's name indexes serve catalog look-ups, not queries.
        if (!enable_sys_name_idx && ix->index_id <= 173 && ix->key_num == 2 &&
            (ix->key_types[1] & 0x7FFF) == TYPE_CHAR)
            continue;
        PathTabScan* p = make_btscan_path(q, rel, ix, get_btscan_ikeys(rel, ix, filter), filter);
        if (!p) continue;
        if (!best || best->total() > p->total()) {
            if (best) mc_free(best);
            best = p;
        } else {
            mc_free(p);
        }
    }
    return best;
}

PathTabScan* path_one_table(Query* q, Relation* rel, Expr* filter) {
    Table* t = (Table*)rel->object;
    PathTabScan* w = path_idx_scan(q, rel, filter);
    if (!w) return path_seqscan(rel, filter);
    if (t->parti.parti_num > 1 && filter) {
        // A partitioned table keeps the index path on a tie.
        PathTabScan* s = path_seqscan(rel, filter);
        if (w->total() > s->total()) {
            mc_free(w);
            return s;
        }
        mc_free(s);
        return w;
    }
    if (table_rows(t) * SSCAN_ONE_COST > w->total()) return w;
    mc_free(w);
    return path_seqscan(rel, filter);
}

Scan* plan_table_index_path(PlanCtx& pc, Query* q, Relation* rel, List* pushed, Eval** cols, int32_t n,
                            Eval* filter) {
    Table* t = (Table*)rel->object;
    // Index paths serve permanent heap tables read whole (a partition
    // clause names rows an index scan would not restrict to).
    if (!pushed || !t || !t->indexes || t->org_kind != ORG_HEAP || t->temp_type != TEMP_NONE || rel->clip)
        return nullptr;
    refresh_row_count(t);
    Expr* f = nullptr;
    for (List* c = pushed; c; c = c->next) {
        Expr* e = (Expr*)c->datum.ptr;
        if (!f) {
            f = e;
            continue;
        }
        auto* a = (ExprOp*)mc_alloc0(curr_mem(), sizeof(ExprOp));
        a->tag = T_ExprAnd;
        a->type = e->type;
        a->left = f;
        a->right = e;
        f = a;
    }
    PathTabScan* p = path_one_table(q, rel, f);
    if (!p->index) return nullptr;
    return plan_index_scan(pc, q, p, cols, n, filter);
}
