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
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/plan_int.h"
#include "sql/plan_parti.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/rewrite.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "storage/rows/table_row.h"
#include "transaction/trans.h"

namespace {

constexpr int SSCAN_ONE_COST = 1, ISCAN_ONE_COST = 10, ISCAN_INI_COST = 200, IOTSC_ONE_COST = 5, SORT_ONE_COST = 30, HASH_ONE_COST = 2,
              ROW_MEM_COST = 3;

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
// Whether a (an expression of the query over rel) is b (an argument of a
// function key part, over the table alone): columns by number, casts by
// target type and length, constants by type and bytes.
bool same_key_arg(Relation* rel, Expr* a, Expr* b) {
    if (!a || !b || a->tag != b->tag) return false;
    switch ((int32_t)a->tag) {
    case T_ExprField:
        return rel_col(rel, a) >= 0 && ((ExprField*)b)->row_kind == ROW_PLAIN &&
               ((ExprField*)a)->col == ((ExprField*)b)->col;
    case (int32_t)T_ExprCast:
        return tid(a) == tid(b) && a->len == b->len && same_key_arg(rel, ((ExprUnary*)a)->arg, ((ExprUnary*)b)->arg);
    case T_ExprConst: {
        const LMVar* x = const_val(a);
        const LMVar* y = const_val(b);
        if (tid(a) != tid(b) || var_is_null(x) != var_is_null(y)) return false;
        return var_is_null(x) || (x->len == y->len && !memcmp(var_data((LMVar*)x), var_data((LMVar*)y), x->len));
    }
    default:
        return false;
    }
}

// The position of the function key part that e (a call over rel) computes,
// or -1: the same function over the same arguments.
int func_key_pos(Relation* rel, Index* ix, Expr* e) {
    if (!e || e->tag != T_ExprFunc) return -1;
    auto* f = (ExprFunc*)e;
    for (int j = 0; j < ix->key_num; j++) {
        auto* k = (ExprFunc*)ix->keys[j].expr;
        if (!k || k->tag != T_ExprFunc || !f->fname || !k->fname || strcasecmp(f->fname, k->fname) ||
            f->callee != k->callee || length(f->args) != length(k->args))
            continue;
        bool same = true;
        for (List *a = f->args, *b = k->args; a && b && same; a = a->next, b = b->next)
            same = same_key_arg(rel, (Expr*)a->datum.ptr, (Expr*)b->datum.ptr);
        if (same) return j;
    }
    return -1;
}

// A cast of ix's first key column that keeps the column's order and
// equality (an integer widened to a larger integer type) compared with a
// constant that the column's own type holds: the constant as a value of the
// column's type, which bounds the column as the cast's value bounds the
// cast. Null otherwise (a constant beyond the column's range, a parameter,
// any other cast: the condition stays the scan's filter only).
Expr* cast_key_bound(Relation* rel, Index* ix, Expr* col, Expr* bound) {
    if (!col || col->tag != (NodeTag)T_ExprCast || !is_const(bound)) return nullptr;
    Expr* arg = ((ExprUnary*)col)->arg;
    if (key_pos(ix, rel_col(rel, arg)) != 0 || !arg->type) return nullptr;
    TypeID from = tid(arg), to = tid(col);
    if ((TypeID)(ix->key_types[0] & 0x7FFF) != from || tid(bound) != to) return nullptr;
    int64_t lo, hi;
    if (from == TYPE_I2 && (to == TYPE_I4 || to == TYPE_I8)) {
        lo = INT16_MIN;
        hi = INT16_MAX;
    } else if (from == TYPE_I4 && to == TYPE_I8) {
        lo = INT32_MIN;
        hi = INT32_MAX;
    } else {
        return nullptr;
    }
    const LMVar* x = const_val(bound);
    if (var_is_null(x)) return nullptr;
    int64_t v = to == TYPE_I4 ? (int64_t)x->value.i4 : x->value.i8;
    if (v < lo || v > hi) return nullptr;
    auto* c = (ExprConst*)make_const_null(arg->type, arg->len);
    if (from == TYPE_I2)
        set_i2(&c->value, (int16_t)v);
    else
        set_i4(&c->value, (int32_t)v);
    return c;
}

int key_of(Relation* rel, Index* ix, Expr* col, Expr* bound) {
    int32_t c = rel_col(rel, col);
    int k = c >= 0 ? key_pos(ix, c) : func_key_pos(rel, ix, col);
    if (k < 0 && cast_key_bound(rel, ix, col, bound)) return 0;
    if (k < 0 || !bound_ok(bound)) return -1;
    if (tid(bound) != (TypeID)(ix->key_types[k] & 0x7FFF)) return -1;
    // A function of stored text of another set is computed over the stored
    // bytes, the query's over the converted text: no bound at all.
    if (c < 0 && text_key_converted(ix, k)) return -1;
    if (text_key_lossy(ix, k)) return -1;
    return k;
}

// The bound key_of accepted, as the key column compares it.
Expr* key_bound(Relation* rel, Index* ix, Expr* col, Expr* bound) {
    Expr* c = rel_col(rel, col) < 0 && func_key_pos(rel, ix, col) < 0 ? cast_key_bound(rel, ix, col, bound) : nullptr;
    return c ? c : bound;
}

// A second bound of one side: between two constants the tighter one at
// once; otherwise the larger lower bound (the smaller upper one) computed
// at the scan's begin (GREATEST / LEAST of the two: a NULL bound gives a
// NULL, which no row's key passes, as no row passes the condition). A
// bound that is neither a constant nor a parameter keeps the first.
CmpFunc key_cmp(Index* ix, int k) {
    TType* t = get_type((TypeID)(ix->key_types[k] & 0x7FFF));
    return t ? t->cmp : nullptr;
}
bool runtime_bound(Expr* e) {
    if (!e) return false;
    if (e->tag == T_ExprGreatest || e->tag == T_ExprLeast) {
        for (List* c = ((ExprCoalesce*)e)->args; c; c = c->next)
            if (!runtime_bound((Expr*)c->datum.ptr)) return false;
        return true;
    }
    return bound_ok(e);
}
Expr* make_minmax_expr(NodeTag tag, Expr* a, Expr* b) {
    auto* m = (ExprCoalesce*)mcNewNode(curr_mem(), sizeof(ExprCoalesce), tag);
    m->type = a->type;
    m->len = a->len;
    m->args = lappend(lappend(nullptr, a), b);
    return m;
}
Expr* make_max_expr(Expr* a, Expr* b) { return make_minmax_expr(T_ExprGreatest, a, b); }
Expr* make_min_expr(Expr* a, Expr* b) { return make_minmax_expr(T_ExprLeast, a, b); }
void join_low(BKey* key, int k, Expr* v) {
    Expr*& lo = key->bounds[k].low;
    CmpFunc cmp = key_cmp(key->index, k);
    if (!lo) lo = v;
    else if (cmp && is_const(lo) && is_const(v)) lo = get_max_const(cmp, lo, v);
    else if (lo != v && runtime_bound(lo) && runtime_bound(v) && lo->type == v->type) lo = make_max_expr(lo, v);
}
void join_high(BKey* key, int k, Expr* v) {
    Expr*& hi = key->bounds[k].high;
    CmpFunc cmp = key_cmp(key->index, k);
    if (!hi) hi = v;
    else if (cmp && is_const(hi) && is_const(v)) hi = get_min_const(cmp, hi, v);
    else if (hi != v && runtime_bound(hi) && runtime_bound(v) && hi->type == v->type) hi = make_min_expr(hi, v);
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

// The bounds of a LIKE pattern whose prefix is fixed ('ab%'): the smallest
// and the largest text the pattern can match, computed by the character set
// CHAR values compare in. Only when the index's table keeps its texts in the
// session's character set (the index orders them by that set's collation);
// a pattern that starts with a wildcard, or an ESCAPE clause, gives none.
bool like_bounds(Index* ix, ExprOp* o, Expr*& low, Expr*& high) {
    if (o->third || !is_const(o->right) || tid(o->right) != TYPE_CHAR) return false;
    const LMVar* v = const_val(o->right);
    if (var_is_null(v) || v->len == 0) return false;
    const char* pat = var_data(v);
    if (pat[0] == '%' || pat[0] == '_') return false;
    Thd* t = curr_thd();
    const CharSet* sess = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    Table* tab = ix->table;
    if (!tab || get_charset((uint32_t)tab->charset_id) != sess || !sess->coll || !sess->coll->like_range)
        return false;
    enum { RANGE_LEN = 256 };
    char* lo = (char*)mc_alloc0(curr_mem(), RANGE_LEN + 1);
    char* hi = (char*)mc_alloc0(curr_mem(), RANGE_LEN + 1);
    size_t lo_len = 0, hi_len = 0;
    if (sess->coll->like_range(sess, pat, v->len, '\\', '_', '%', RANGE_LEN, lo, hi, &lo_len, &hi_len)) {
        mc_free(lo);
        mc_free(hi);
        return false;
    }
    auto mk = [&](char* text, size_t len) {
        auto* c = (ExprConst*)mcNewNode(curr_mem(), sizeof(ExprConst), T_ExprConst);
        c->type = o->right->type;
        c->len = -1;
        SetRef(&c->value, text, (uint32_t)len);
        return (Expr*)c;
    };
    low = mk(lo, lo_len);
    high = mk(hi, hi_len);
    return true;
}

}  // namespace

bool text_key_converted(Index* ix, int k) {
    Table* t = ix ? ix->table : nullptr;
    if (!t || k < 0 || k >= ix->key_num || (ix->key_types[k] & 0x7FFF) != TYPE_CHAR) return false;
    return !charsets_agree(t->charset_id, reading_charset());
}

bool text_key_lossy(Index* ix, int k) {
    if (!text_key_converted(ix, k)) return false;
    const CharSet* reader = get_charset((uint32_t)reading_charset());
    return !charset_holds(reader, get_charset((uint32_t)ix->table->charset_id));
}

namespace {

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
        if ((lk >= 0 && text_key_converted(ix, lk)) || (hk >= 0 && text_key_converted(ix, hk))) return;
        if (lk >= 0) join_low(key, lk, key_bound(rel, ix, b->a1, b->a2));
        if (hk >= 0) join_high(key, hk, key_bound(rel, ix, b->a1, b->a3));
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
    if (text_key_converted(ix, k) && strcmp(n, "=")) return;
    v = mirrored ? key_bound(rel, ix, o->right, v) : key_bound(rel, ix, o->left, v);
    if (!strcasecmp(n, "LIKE")) {
        Expr *lo, *hi;
        if (!mirrored && like_bounds(ix, o, lo, hi)) {
            join_low(key, k, lo);
            join_high(key, k, hi);
        }
        return;
    }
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
        k->bounds[0].low = k->bounds[0].high = key_bound(rel, ix, in->arg, (Expr*)c->datum.ptr);
        k->bound_num = 1;
        out = lappend(out, k);
    }
    return out;
}

bool is_compare(Expr* e) {
    if (!e || e->tag != T_ExprOp) return false;
    const char* n = ((ExprOp*)e)->oname;
    return n && (!strcmp(n, "=") || !strcmp(n, "<") || !strcmp(n, ">") || !strcmp(n, "<=") || !strcmp(n, ">=") ||
                 !strcasecmp(n, "LIKE"));
}

// A non-negated IN of the AND tree whose values may all bound key column k
// (the first one found, left before right), or null.
ExprIn* find_key_in(Relation* rel, Index* ix, Expr* e, int k) {
    if (!e) return nullptr;
    if (e->tag == T_ExprAnd) {
        if (ExprIn* in = find_key_in(rel, ix, ((ExprOp*)e)->left, k)) return in;
        return find_key_in(rel, ix, ((ExprOp*)e)->right, k);
    }
    if (e->tag != T_ExprIn) return nullptr;
    auto* in = (ExprIn*)e;
    if (in->is_not || !in->values) return nullptr;
    for (List* c = in->values; c; c = c->next)
        if (key_of(rel, ix, in->arg, (Expr*)c->datum.ptr) != k) return nullptr;
    return in;
}

// a = 1 AND b IN (2, 3) on (a, b): one key per value, the first column's
// bounds copied and the second one bound to the value.
List* second_col_in_keys(BKey* first, ExprIn* in) {
    Index* ix = first->index;
    List* out = nullptr;
    for (List* c = in->values; c; c = c->next) {
        BKey* k = new_bkey(ix);
        k->bounds[0] = first->bounds[0];
        k->bounds[1].low = k->bounds[1].high = (Expr*)c->datum.ptr;
        k->bound_num = 2;
        out = lappend(out, k);
    }
    return out;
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

// True when the key reads at most one entry per key of its list: every
// column of a unique (or primary) index bound by an equality.
static bool ikey_reads_one_row(Node* key) {
    if (!key) return false;
    if (nodeTag(key) == T_KeyListNode) {
        for (List* c = ((KeyListNode*)key)->keys; c; c = c->next)
            if (!ikey_reads_one_row((Node*)c->datum.ptr)) return false;
        return true;
    }
    if (nodeTag(key) != T_BKey) return false;
    auto* k = (BKey*)key;
    Index* ix = k->index;
    if (!ix || !(ix->is_unique || ix->is_primary) || ix->key_num < 1) return false;
    for (int j = 0; j < ix->key_num; j++)
        if (!k->bounds[j].low || k->bounds[j].low != k->bounds[j].high) return false;
    return true;
}

List* get_btscan_ikeys(Relation* rel, Index* ix, Expr* filter) {
    if (!filter) return nullptr;
    if (is_compare(filter) || filter->tag == T_ExprBetween) {
        BKey* k = new_bkey(ix);
        get_btscan_ikey(rel, ix, filter, k);
        return one_key(k);
    }
    switch ((int32_t)filter->tag) {
    case T_ExprAnd: {
        BKey* k = new_bkey(ix);
        get_btscan_ikey(rel, ix, filter, k);
        int bound = count_bound(k);
        if (bound == 1 && ix->key_num > 1 && !k->bounds[1].low && !k->bounds[1].high) {
            if (ExprIn* in = find_key_in(rel, ix, filter, 1)) {
                List* l = second_col_in_keys(k, in);
                free_bkey(k);
                return l;
            }
        }
        if (bound >= 1) return lappend(nullptr, k);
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
        // Every key of the side that binds more leading columns is cut to
        // the other side's count.
        int na = ((BKey*)a->datum.ptr)->bound_num, nb = ((BKey*)b->datum.ptr)->bound_num;
        List* cut = na > nb ? a : nb > na ? b : nullptr;
        int to = na < nb ? na : nb;
        for (List* c = cut; c; c = c->next)
            if (((BKey*)c->datum.ptr)->bound_num > to) ((BKey*)c->datum.ptr)->bound_num = to;
        return lconc(a, b);
    }
    case T_ExprIn:
        return in_keys(rel, ix, (ExprIn*)filter);
    case (int32_t)T_ExprIsNull:
    case (int32_t)T_ExprIsNotNull:
    case (int32_t)T_ExprBoolTest: {
        // A test of the first key column: an open range over the whole
        // index, the test standing as both bounds (the filter decides).
        Expr* a = ((ExprUnary*)filter)->arg;
        int32_t c = rel_col(rel, a);
        if (c < 0 || key_pos(ix, c) != 0) return nullptr;
        BKey* k = new_bkey(ix);
        k->bounds[0].low = k->bounds[0].high = filter;
        k->bound_num = 1;
        return lappend(nullptr, k);
    }
    default:
        return nullptr;
    }
}

namespace {

KeyListNode* key_node(char op, List* keys) {
    auto* n = (KeyListNode*)mcNewNode(curr_mem(), sizeof(KeyListNode), T_KeyListNode);
    n->op = op;
    n->keys = keys;
    return n;
}

KeyListNode* key_pair(char op, Node* a, Node* b) { return key_node(op, lappend(lappend(nullptr, a), b)); }

// Whether the bounds a comparison or BETWEEN put into key are its whole
// meaning: equality, inclusive bounds, a BETWEEN with both ends bound. A
// strict bound stands inclusive and LIKE as its prefix range, both wider.
bool exact_bound(Expr* cond, BKey* k) {
    if (cond->tag == T_ExprBetween) return k->bounds[0].low && k->bounds[0].high;
    const char* n = ((ExprOp*)cond)->oname;
    return !strcmp(n, "=") || !strcmp(n, ">=") || !strcmp(n, "<=");
}

// A key tree every leaf of which binds a leading key column.
bool is_valid_iscan_key(Node* k) {
    if (!k) return false;
    if (nodeTag(k) == T_BKey) return ((BKey*)k)->bound_num >= 1;
    if (nodeTag(k) != T_KeyListNode) return false;
    List* keys = ((KeyListNode*)k)->keys;
    if (!keys) return false;
    for (List* c = keys; c; c = c->next)
        if (!is_valid_iscan_key((Node*)c->datum.ptr)) return false;
    return true;
}

}  // namespace

Node* get_bmpscan_ikeys(Relation* rel, List* bitmaps, Expr* e, bool& exact) {
    exact = false;
    if (!e) return nullptr;
    if (is_compare(e) || e->tag == T_ExprBetween) {
        for (List* c = bitmaps; c; c = c->next) {
            auto* ix = (Index*)c->datum.ptr;
            BKey* k = new_bkey(ix);
            get_btscan_ikey(rel, ix, e, k);
            if (count_bound(k) >= 1) {
                exact = exact_bound(e, k);
                return (Node*)k;
            }
            free_bkey(k);
        }
        return nullptr;
    }
    switch ((int32_t)e->tag) {
    case T_ExprAnd: {
        Expr* l = ((ExprOp*)e)->left;
        Expr* r = ((ExprOp*)e)->right;
        bool ln = l && l->tag == T_ExprNot, rn = r && r->tag == T_ExprNot;
        if (ln && rn) return nullptr;
        if (ln || rn) {
            Expr* pos = ln ? r : l;
            Expr* neg = ((ExprOp*)(ln ? l : r))->right;
            bool pe, ne;
            Node* p = get_bmpscan_ikeys(rel, bitmaps, pos, pe);
            if (!p) return nullptr;
            Node* n = get_bmpscan_ikeys(rel, bitmaps, neg, ne);
            // Taking away a wider set would lose rows that meet the
            // condition: then the positive side alone names the rows.
            if (!n || !ne) return p;
            exact = pe;
            return (Node*)key_pair('-', p, n);
        }
        bool le, re;
        Node* a = get_bmpscan_ikeys(rel, bitmaps, l, le);
        Node* b = get_bmpscan_ikeys(rel, bitmaps, r, re);
        if (a && b) {
            exact = le && re;
            return (Node*)key_pair('&', a, b);
        }
        return a ? a : b;
    }
    case T_ExprOr: {
        bool le, re;
        Node* a = get_bmpscan_ikeys(rel, bitmaps, ((ExprOp*)e)->left, le);
        if (!a) return nullptr;
        Node* b = get_bmpscan_ikeys(rel, bitmaps, ((ExprOp*)e)->right, re);
        if (!b) return nullptr;
        exact = le && re;
        return (Node*)key_pair('|', a, b);
    }
    case T_ExprIn: {
        auto* in = (ExprIn*)e;
        if (in->is_not || !in->values) return nullptr;
        for (List* c = bitmaps; c; c = c->next) {
            auto* ix = (Index*)c->datum.ptr;
            List* keys = in_keys(rel, ix, in);
            if (!keys) continue;
            exact = true;
            return keys->next ? (Node*)key_node(0, keys) : (Node*)keys->datum.ptr;
        }
        return nullptr;
    }
    default:
        return nullptr;
    }
}

namespace {

bool is_geometric(Expr* e) { return tid(e) >= 48 && tid(e) <= 61; }

RtKeyNode* rt_node(int32_t kind, RtKeyNode* l, RtKeyNode* r, Expr* v) {
    auto* n = (RtKeyNode*)mcNewNode(curr_mem(), sizeof(RtKeyNode), T_RtKeyNode);
    n->kind = kind;
    n->left = l;
    n->right = r;
    n->value = v;
    return n;
}

// Whether e is the index's key column (a plain column of rel).
bool is_key_col(Relation* rel, Index* ix, Expr* e) { return key_pos(ix, rel_col(rel, e)) >= 0; }

}  // namespace

RtKeyNode* get_rtscan_ikeys(Relation* rel, Index* ix, Expr* e) {
    if (!e) return nullptr;
    switch ((int32_t)e->tag) {
    case T_ExprAnd: {
        RtKeyNode* a = get_rtscan_ikeys(rel, ix, ((ExprOp*)e)->left);
        RtKeyNode* b = get_rtscan_ikeys(rel, ix, ((ExprOp*)e)->right);
        if (a && b) return rt_node(5, a, b, nullptr);
        return a ? a : b;
    }
    case T_ExprOr: {
        RtKeyNode* a = get_rtscan_ikeys(rel, ix, ((ExprOp*)e)->left);
        if (!a) return nullptr;
        RtKeyNode* b = get_rtscan_ikeys(rel, ix, ((ExprOp*)e)->right);
        if (!b) return nullptr;
        return rt_node(6, a, b, nullptr);
    }
    case T_ExprOp: {
        auto* o = (ExprOp*)e;
        if (!o->left || !o->right || !o->op || (!is_geometric(o->left) && !is_geometric(o->right))) return nullptr;
        Operator* op = nullptr;
        Expr* v = nullptr;
        if (is_key_col(rel, ix, o->left) && bound_ok(o->right)) {
            op = o->op;
            v = o->right;
        } else if (is_key_col(rel, ix, o->right) && bound_ok(o->left)) {
            op = o->op->commutator;
            v = o->left;
        }
        if (!op || !op->rt_strategy) return nullptr;
        return rt_node(op->rt_strategy, nullptr, nullptr, v);
    }
    default:
        return nullptr;
    }
}

namespace {

bool is_text_type(TypeID t) { return t == TYPE_CHAR || t == TYPE_CLOB || t == 67; }

// The column of a CONTAINS condition: the full-text index's column, seen
// through the cast that reads a CLOB column as text.
bool is_ft_column(Relation* rel, Index* ix, Expr* e) {
    if (e && e->tag == T_ExprCast) e = ((ExprUnary*)e)->arg;
    return is_text_type(tid(e)) && key_pos(ix, rel_col(rel, e)) == 0;
}

// A CONTAINS(column, pattern) the full-text index ix answers.
bool is_ft_cond(Relation* rel, Index* ix, Expr* e) {
    if (!e || e->tag != T_ExprOp) return false;
    auto* o = (ExprOp*)e;
    if (!o->oname || strcmp(o->oname, "CONTAINS") != 0 || o->third || !o->left || !o->right) return false;
    TypeID rt = tid(o->right);
    return (rt == TYPE_CHAR || rt == 67) && is_ft_column(rel, ix, o->left) && bound_ok(o->right);
}

void ft_conds(Relation* rel, Index* ix, Expr* e, List*& out) {
    if (!e) return;
    if (e->tag == T_ExprAnd) {
        ft_conds(rel, ix, ((ExprOp*)e)->left, out);
        ft_conds(rel, ix, ((ExprOp*)e)->right, out);
        return;
    }
    if (is_ft_cond(rel, ix, e)) out = lappend(out, e);
}

}  // namespace

Expr* pick_ftscan_patt(Relation* rel, Index* ix, Expr* filter) {
    List* conds = nullptr;
    ft_conds(rel, ix, filter, conds);
    return conds ? ((ExprOp*)conds->datum.ptr)->right : nullptr;
}

FtKeyNode* get_ftscan_ikeys(Relation* rel, Index* ix, Expr* filter) {
    if (!ix || ix->index_type != IDX_FULLTEXT || ix->key_num < 1) return nullptr;
    List* conds = nullptr;
    ft_conds(rel, ix, filter, conds);
    if (!conds) return nullptr;
    auto* k = (FtKeyNode*)mcNewNode(curr_mem(), sizeof(FtKeyNode), T_FtKeyNode);
    k->index = ix;
    k->pattern = ((ExprOp*)conds->datum.ptr)->right;
    k->conds = conds;
    return k;
}

bool ft_key_answers(const FtKeyNode* key, const Expr* e) {
    for (List* c = key ? key->conds : nullptr; c; c = c->next)
        if (c->datum.ptr == e) return true;
    return false;
}

void refresh_row_count(Table* t) {
    // harmless without the row layer: the count read at the table's opening serves.
    int64_t (*stored)(Table*, bool, bool) = get_table_row_num;
    if (!stored || !t || t->temp_type != TEMP_NONE) return;
    if (t->org_kind == ORG_HEAP ? !t->gsto_nos : t->org_kind != ORG_INDEX || !t->org_index || !t->org_index->let_tabs)
        return;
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
    // A partitioned table (heap or index-organised) reads only the
    // partitions its filter reaches.
    if (t && (t->org_kind == ORG_HEAP || t->org_kind == ORG_INDEX) && filter) {
        if (t->parti.parti_type && t->parti.parti_num > 1) p->parti_keys = pick_parti_restrains(t, filter);
        if (t->parti.subparti_type && t->parti.subparti_num > 1) p->subparti_keys = pick_subparti_restrains(t, filter);
        if (p->parti_keys || p->subparti_keys)
            total = (double)count_visit_parti_rown(t, p->parti_keys, p->subparti_keys) * SSCAN_ONE_COST;
    }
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

namespace {

bool is_sys_name_index(Index* ix) {
    // The catalog's name indexes serve catalog look-ups, not queries.
    return !enable_sys_name_idx && ix->index_id <= 173 && ix->key_num == 2 && (ix->key_types[1] & 0x7FFF) == TYPE_CHAR;
}

// The relation's name in hints: its alias, else its table's name.
const char* hint_name(Relation* rel) { return rel->alias ? rel->alias : rel->name; }

AssistantStmt* first_hint(Query* q) {
    if (!q || !q->hints) return nullptr;
    auto* h = (RawNode*)q->hints->datum.ptr;
    return h && h->type == T_AssistantStmt ? (AssistantStmt*)h : nullptr;
}

Expr* and_node(Expr* a, Expr* b) {
    auto* n = (ExprOp*)mc_alloc0(curr_mem(), sizeof(ExprOp));
    n->tag = T_ExprAnd;
    n->type = a->type;
    n->oname = (char*)"AND";
    n->left = a;
    n->right = b;
    return n;
}

// A bound on the number of conjunctions the union path weighs: (a OR b) AND
// (c OR d) AND ... doubles them per OR.
constexpr int kMaxConjunctions = 64;

bool and_to_or_in(Expr* e, List*& out) {
    if (!e) return false;
    if (e->tag == T_ExprOr) {
        List *a = nullptr, *b = nullptr;
        if (!and_to_or_in(((ExprOp*)e)->left, a) || !and_to_or_in(((ExprOp*)e)->right, b)) return false;
        out = lconc(a, b);
        return length(out) <= kMaxConjunctions;
    }
    if (e->tag == T_ExprAnd) {
        List *a = nullptr, *b = nullptr;
        if (!and_to_or_in(((ExprOp*)e)->left, a) || !and_to_or_in(((ExprOp*)e)->right, b)) return false;
        if ((int64_t)length(a) * length(b) > kMaxConjunctions) return false;
        out = nullptr;
        for (List* x = a; x; x = x->next)
            for (List* y = b; y; y = y->next) out = lappend(out, and_node((Expr*)x->datum.ptr, (Expr*)y->datum.ptr));
        return true;
    }
    out = lappend(nullptr, e);
    return true;
}

bool is_rowid_col(Relation* rel, Expr* e) {
    if (!e || e->tag != T_ExprField) return false;
    auto* f = (ExprField*)e;
    return f->rel == rel && f->col == PSEUDO_ROWID && f->row_kind == ROW_PLAIN;
}

bool is_rowid_const(Expr* e) { return is_const(e) && tid(e) == TYPE_ROWID && !var_is_null(const_val(e)); }

// The first key column (a plain column of rel) of the ORDER BY item, or -1.
int order_key_pos(Relation* rel, Index* ix, Expr* e) {
    int32_t c = rel_col(rel, e);
    int k = c < 0 ? -1 : key_pos(ix, c);
    return k >= 0 && text_key_converted(ix, k) ? -1 : k;
}

}  // namespace

int have_hint_idx_path(Query* q, PathTabScan* p) {
    AssistantStmt* h = first_hint(q);
    if (!h || !p || !p->index || !h->tables) return 0;
    if (h->hint != 6 && h->hint != 7 && h->hint != 8) return 0;
    const char* table = (const char*)h->tables->datum.ptr;
    const char* rel = hint_name(p->rel);
    if (!table || !rel || strcasecmp(table, rel)) return 0;
    if (h->hint == 6) return -1;
    const char* index = h->indexes ? (const char*)h->indexes->datum.ptr : nullptr;
    if (!index || !p->index->name || strcasecmp(index, p->index->name)) return 0;
    return h->hint == 7 ? 1 : -1;
}

bool pick_tidscan_keys(Relation* rel, Expr* e, List** keys) {
    if (!e) return false;
    switch ((int32_t)e->tag) {
    case T_ExprAnd:
        return pick_tidscan_keys(rel, ((ExprOp*)e)->left, keys) || pick_tidscan_keys(rel, ((ExprOp*)e)->right, keys);
    case T_ExprOr: {
        List *a = nullptr, *b = nullptr;
        if (!pick_tidscan_keys(rel, ((ExprOp*)e)->left, &a) || !pick_tidscan_keys(rel, ((ExprOp*)e)->right, &b))
            return false;
        *keys = lconc(*keys, lconc(a, b));
        return true;
    }
    case T_ExprIn: {
        auto* in = (ExprIn*)e;
        if (in->is_not || !in->values || !is_rowid_col(rel, in->arg)) return false;
        for (List* c = in->values; c; c = c->next)
            if (!is_rowid_const((Expr*)c->datum.ptr)) return false;
        for (List* c = in->values; c; c = c->next) *keys = lappend(*keys, c->datum.ptr);
        return true;
    }
    case T_ExprOp: {
        if (!is_op(e, "=")) return false;
        auto* o = (ExprOp*)e;
        Expr* v = is_rowid_col(rel, o->left) ? o->right : is_rowid_col(rel, o->right) ? o->left : nullptr;
        if (!is_rowid_const(v)) return false;
        *keys = lappend(*keys, v);
        return true;
    }
    default:
        return false;
    }
}

namespace {

// The key position of e when it is a plain column of rel that an index
// entry holds beyond the first `bound` key columns, else -1.
int filter_key_pos(Relation* rel, Index* ix, int bound, Expr* e) {
    int32_t c = rel_col(rel, e);
    if (c < 0) return -1;
    for (int j = bound; j < ix->key_num; j++)
        if (!ix->keys[j].expr && ix->keys[j].col_no == c) return j;
    return -1;
}

Expr* entry_col(Index* ix, Expr* col, int pos) {
    auto* n = (ExprIndexFilter*)mc_alloc0(curr_mem(), sizeof(ExprIndexFilter));
    n->tag = T_ExprIndexFilter;
    n->type = col->type;
    n->len = col->len;
    n->key_pos = pos;
    n->key_num = ix->key_num;
    n->charset_id = col->tag == T_ExprField ? ((ExprField*)col)->charset_id : 0;
    return n;
}

template <class T> T* copy_node(T* e) {
    T* c = (T*)mc_alloc(curr_mem(), sizeof(T));
    *c = *e;
    c->planned = nullptr;
    return c;
}

Expr* idx_filter_of(Relation* rel, Index* ix, int bound, Expr* e) {
    if (!e) return nullptr;
    switch ((int32_t)e->tag) {
    case T_ExprAnd: {
        auto* a = (ExprOp*)e;
        Expr* l = idx_filter_of(rel, ix, bound, a->left);
        Expr* r = idx_filter_of(rel, ix, bound, a->right);
        if (!l || !r) return l ? l : r;
        ExprOp* c = copy_node(a);
        c->left = l;
        c->right = r;
        return c;
    }
    case T_ExprOp: {
        auto* o = (ExprOp*)e;
        const char* n = o->oname;
        if (!o->op || !o->left || !o->right || !n ||
            (strcmp(n, "=") && strcmp(n, "<>") && strcmp(n, "!=") && strcmp(n, "<") && strcmp(n, "<=") &&
             strcmp(n, ">") && strcmp(n, ">=")))
            return nullptr;
        int l = filter_key_pos(rel, ix, bound, o->left);
        int r = filter_key_pos(rel, ix, bound, o->right);
        if ((l < 0 && !bound_ok(o->left)) || (r < 0 && !bound_ok(o->right)) || (l < 0 && r < 0)) return nullptr;
        ExprOp* c = copy_node(o);
        if (l >= 0) c->left = entry_col(ix, o->left, l);
        if (r >= 0) c->right = entry_col(ix, o->right, r);
        return c;
    }
    case T_ExprBetween: {
        auto* b = (ExprBetween*)e;
        int k = filter_key_pos(rel, ix, bound, b->a1);
        if (k < 0 || !b->method || !bound_ok(b->a2) || !bound_ok(b->a3)) return nullptr;
        ExprBetween* c = copy_node(b);
        c->a1 = entry_col(ix, b->a1, k);
        return c;
    }
    case T_ExprIn: {
        auto* in = (ExprIn*)e;
        int k = filter_key_pos(rel, ix, bound, in->arg);
        if (k < 0) return nullptr;
        for (List* v = in->values; v; v = v->next)
            if (!bound_ok((Expr*)v->datum.ptr)) return nullptr;
        ExprIn* c = copy_node(in);
        c->arg = entry_col(ix, in->arg, k);
        return c;
    }
    default:
        return nullptr;
    }
}

}  // namespace

Expr* pick_idx_filter(Relation* rel, Index* ix, Node* key, Expr* filter) {
    if (!rel || !ix || ix->index_type != IDX_BTREE || !filter) return nullptr;
    int bound = key && nodeTag(key) == T_BKey ? ((BKey*)key)->bound_num : 0;
    return idx_filter_of(rel, ix, bound, filter);
}

PathTabScan* path_tidscan(Query*, Relation* rel, Expr* filter) {
    Table* t = (Table*)rel->object;
    if (!filter || !t || t->org_kind != ORG_HEAP) return nullptr;
    List* keys = nullptr;
    if (!pick_tidscan_keys(rel, filter, &keys) || !keys) return nullptr;
    auto* p = (PathTabScan*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
    p->rel = rel;
    p->filter = filter;
    p->tid_keys = keys;
    p->startup_cost = 1;
    p->run_cost = p->rows = length(keys);
    return p;
}

bool have_or_expr(Expr* e) {
    if (!e) return false;
    if (e->tag == T_ExprOr) return true;
    if (e->tag == T_ExprAnd) return have_or_expr(((ExprOp*)e)->left) || have_or_expr(((ExprOp*)e)->right);
    return false;
}

List* and_to_or(Expr* e) {
    List* out = nullptr;
    return and_to_or_in(e, out) ? out : nullptr;
}

PathTabScan* make_btree_union_path(Query*, Relation* rel, Expr* filter) {
    Table* t = (Table*)rel->object;
    List* conj = and_to_or(filter);
    if (!conj) return nullptr;
    List* keys = nullptr;
    double sum = 0;
    for (List* c = conj; c; c = c->next) {
        List* best = nullptr;
        double best_rate = 0;
        for (List* x = t->indexes; x; x = x->next) {
            auto* ix = (Index*)x->datum.ptr;
            if (!ix || ix->index_type != IDX_BTREE || ix->valid <= 0) continue;
            List* k = get_btscan_ikeys(rel, ix, (Expr*)c->datum.ptr);
            if (!k) continue;
            double r = 0;
            for (List* y = k; y; y = y->next) r += compute_ikey_select_rate((Node*)y->datum.ptr);
            if (!best || r < best_rate) {
                best = k;
                best_rate = r;
            }
        }
        if (!best) return nullptr;
        keys = lconc(keys, best);
        sum += best_rate;
    }
    auto* kl = (KeyListNode*)mcNewNode(curr_mem(), sizeof(KeyListNode), T_KeyListNode);
    kl->keys = keys;
    double rows = table_rows(t);
    double f = (double)(int64_t)(sum * rows);
    if (f < 10 && iscan_ini_cost > 100) f = 10;
    auto* p = (PathTabScan*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
    p->rel = rel;
    p->filter = filter;
    double sel = compute_select_rate(t, filter, p->counted);
    p->rows = rows * sel > 1 ? rows * sel : 1;
    p->startup_cost = iscan_ini_cost;
    p->run_cost = f * IOTSC_ONE_COST;
    p->scan_kind = SCAN_BTREE_UNION;
    p->key = (Node*)kl;
    return p;
}

bool check_scan_filters_for_orderby(Expr* e) {
    if (!e) return true;
    if (e->tag == T_ExprAnd) return check_scan_filters_for_orderby(((ExprOp*)e)->left) &&
                                    check_scan_filters_for_orderby(((ExprOp*)e)->right);
    return e->tag == T_ExprBetween || is_compare(e);
}

List* get_btscan_orderby_ikeys(Relation* rel, Index* ix, Expr* filter, List* order_by, int& direction) {
    direction = 0;
    int n = length(order_by);
    if (!n || n > ix->key_num) return nullptr;
    if (filter && !check_scan_filters_for_orderby(filter)) return nullptr;
    // Every item a key column whose order the item takes, all in index
    // order or all reversed. The index keeps NULL above every value of an
    // ascending column (below on a descending one), which is where ORDER BY
    // puts it unless NULLS FIRST or LAST says otherwise: such an item
    // needs the sort.
    int dir = 0;
    for (List* c = order_by; c; c = c->next) {
        auto* si = (SortItem*)c->datum.ptr;
        int k = order_key_pos(rel, ix, si->expr);
        if (k < 0) return nullptr;
        if ((si->nulls_first != 0) != (si->dir < 0)) return nullptr;
        bool desc = ix->key_types[k] & 0x8000;
        int d = (si->dir < 0) == desc ? 1 : -1;
        if (dir && d != dir) return nullptr;
        dir = d;
    }
    // Only an unpartitioned index orders the whole table.
    if (ix->parti.parti_type != 0 && ix->parti.parti_num > 1) return nullptr;
    BKey* key = new_bkey(ix);
    get_btscan_ikey(rel, ix, filter, key);
    // The items meet the key columns in order; a column fixed by equality
    // between them may be skipped.
    int j = 0;
    for (List* c = order_by; c; c = c->next, j++) {
        int k = order_key_pos(rel, ix, ((SortItem*)c->datum.ptr)->expr);
        while (j < k && key->bounds[j].low && key->bounds[j].low == key->bounds[j].high) j++;
        if (j != k) {
            free_bkey(key);
            return nullptr;
        }
    }
    // The ordering columns' open sides stand as the ORDER BY item.
    j = 0;
    for (List* c = order_by; c; c = c->next) {
        int k = order_key_pos(rel, ix, ((SortItem*)c->datum.ptr)->expr);
        if (!key->bounds[k].low) key->bounds[k].low = (Expr*)c->datum.ptr;
        if (!key->bounds[k].high) key->bounds[k].high = (Expr*)c->datum.ptr;
    }
    count_bound(key);
    direction = dir;
    return lappend(nullptr, key);
}

namespace {
// Keeps the cheaper of best and candidate p (or the one a hint asks for; one
// a hint refuses is dropped); true when a hint named p, which ends the search.
bool offer_index_path(Query* q, PathTabScan*& best, PathTabScan* p) {
    int hint = have_hint_idx_path(q, p);
    if (hint < 0) {
        mc_free(p);
        return false;
    }
    if (!best || best->total() > p->total() || hint > 0) {
        if (best) mc_free(best);
        best = p;
    } else {
        mc_free(p);
    }
    return hint > 0;
}
}  // namespace

namespace {
thread_local int32_t snap_refusals = 0;
}  // namespace

bool snapshot_refuses_indexes(Table* t) {
    if (!t || !snapshot_misses_removals(t->head.db_id, t->head.obj_id)) return false;
    snap_refusals++;
    return true;
}

int32_t plan_snapshot_refusals() { return snap_refusals; }

PathTabScan* path_idx_scan(Query* q, Relation* rel, Expr* filter) {
    if (!filter) return nullptr;
    Table* t = (Table*)rel->object;
    if (!t || t->org_kind != ORG_HEAP || snapshot_refuses_indexes(t)) return nullptr;
    PathTabScan* best = nullptr;
    int btrees = 0;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_BTREE || is_sys_name_index(ix)) continue;
        btrees++;
        PathTabScan* p = make_btscan_path(q, rel, ix, get_btscan_ikeys(rel, ix, filter), filter);
        if (!p) continue;
        if (offer_index_path(q, best, p)) break;
    }
    // R-tree indexes: a spatial key on the indexed column.
    for (List* c = t->indexes; c && !(best && have_hint_idx_path(q, best) > 0); c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_RTREE) continue;
        RtKeyNode* key = get_rtscan_ikeys(rel, ix, filter);
        if (!key) continue;
        double rows = table_rows(t);
        auto* p = (PathTabScan*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
        p->rel = rel;
        p->filter = filter;
        compute_select_rate(t, filter, p->counted);
        p->rows = rows / 1000 < 100 ? (rows < 100 ? rows : 100) : rows / 1000;
        p->startup_cost = 2 * ISCAN_INI_COST;
        p->run_cost = ISCAN_ONE_COST * (rows / 100);
        p->scan_kind = SCAN_RTREE;
        p->index = ix;
        p->key = (Node*)key;
        if (offer_index_path(q, best, p)) break;
    }
    // The bitmap indexes serve together, through one key tree; an index a
    // hint asks for is kept whatever the bitmap path costs.
    List* bitmaps = nullptr;
    for (List* c = t->indexes; c && !(best && have_hint_idx_path(q, best) > 0); c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (ix && ix->valid > 0 && ix->index_type == IDX_BITMAP) bitmaps = lappend(bitmaps, ix);
    }
    // A full-text index answers the CONTAINS conditions on its column.
    for (List* c = t->indexes; c && !(best && have_hint_idx_path(q, best) > 0); c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_FULLTEXT) continue;
        FtKeyNode* key = get_ftscan_ikeys(rel, ix, filter);
        if (!key) continue;
        auto* p = (PathTabScan*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
        p->rel = rel;
        p->filter = filter;
        compute_select_rate(t, filter, p->counted);
        p->rows = 10;
        p->startup_cost = ISCAN_INI_COST;
        p->run_cost = ISCAN_ONE_COST * 100;
        p->scan_kind = SCAN_FULLTEXT;
        p->index = ix;
        p->key = (Node*)key;
        if (offer_index_path(q, best, p)) break;
    }
    if (bitmaps) {
        bool exact;
        Node* key = get_bmpscan_ikeys(rel, bitmaps, filter, exact);
        if (key && is_valid_iscan_key(key)) {
            double rows = table_rows(t);
            auto* p = (PathTabScan*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
            p->rel = rel;
            p->filter = filter;
            compute_select_rate(t, filter, p->counted);
            p->rows = rows / 2000 > 10 ? rows / 2000 : 10;
            p->startup_cost = 3 * ISCAN_INI_COST;
            p->run_cost = ISCAN_ONE_COST * (rows / 200);
            p->scan_kind = SCAN_BITMAP;
            p->key = key;
            if (!best || best->total() > p->total()) {
                if (best) mc_free(best);
                best = p;
            } else {
                mc_free(p);
            }
        }
    }
    if (!best && btrees >= 2 && have_or_expr(filter)) return make_btree_union_path(q, rel, filter);
    return best;
}

namespace {

// The ordered index candidate of a block read from this one table alone:
// the index scan that delivers the ORDER BY, if one is cheaper than
// sorting (an index path or the full scan).
PathTabScan* ordered_candidate(Query* q, Relation* rel, Expr* filter) {
    Table* t = (Table*)rel->object;
    if (!use_index_order || !q || !q->sort_items || q->group_keys || q->aggrs || q->connect_by || q->windows ||
        q->grouping_items || !t || t->org_kind != ORG_HEAP || !t->indexes || snapshot_refuses_indexes(t))
        return nullptr;
    // The scan's order reaches the ORDER BY only when nothing is joined to
    // it and the block's rows are the table's.
    if (!q->from || q->from->next || q->from->datum.ptr != rel || q->pulled_sublinks) return nullptr;
    PathTabScan* x = nullptr;
    int x_hint = 0;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_BTREE || is_sys_name_index(ix)) continue;
        int dir = 0;
        List* keys = get_btscan_orderby_ikeys(rel, ix, filter, q->sort_items, dir);
        if (!keys) continue;
        PathTabScan* p = make_btscan_path(q, rel, ix, keys, filter);
        if (!p) continue;
        p->order_mark = dir;
        int hint = have_hint_idx_path(q, p);
        if (hint < 0) {
            mc_free(p);
            continue;
        }
        bool better = !x || x->total() > p->total() || hint > 0 ||
                      (x->order_mark == -1 && dir == 1 &&
                       ((BKey*)x->key)->bound_num == ((BKey*)p->key)->bound_num);
        if (better) {
            if (x) mc_free(x);
            x = p;
            x_hint = hint;
        } else {
            mc_free(p);
        }
        if (hint > 0) break;
    }
    if (!x) return nullptr;
    PathTabScan* w = path_idx_scan(q, rel, filter);
    int w_hint = w ? have_hint_idx_path(q, w) : 0;
    if (x_hint > 0 && w_hint == 0) {
        if (w) mc_free(w);
        return x;
    }
    if (w_hint > 0 && x_hint == 0) {
        mc_free(x);
        mc_free(w);
        return nullptr;
    }
    double limit = q->has_limit && q->limit >= 0 ? q->limit : -1;
    auto part = [&](PathTabScan* p) {
        if (limit < 0 || p->rows <= 0) return p->run_cost;
        double f = limit / p->rows;
        return p->run_cost * (f < 1 ? f : 1);
    };
    double cx = limit < 0 ? x->total() : x->startup_cost + part(x);
    bool wins = true;
    if (w) {
        double cw = w->startup_cost + part(w) + SORT_ONE_COST * w->rows;
        wins = cx < cw;
        mc_free(w);
    }
    if (wins && !(x_hint > 0 && w_hint > 0)) {
        PathTabScan* s = path_seqscan(rel, filter);
        wins = cx < s->total() + SORT_ONE_COST * s->rows;
        mc_free(s);
    }
    if (!wins) {
        mc_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace

PathTabScan* path_one_table(Query* q, Relation* rel, Expr* filter) {
    Table* t = (Table*)rel->object;
    // A look-up by ROWID names its rows: nothing is cheaper.
    if (PathTabScan* tid = path_tidscan(q, rel, filter)) return tid;
    if (PathTabScan* x = ordered_candidate(q, rel, filter)) return x;
    PathTabScan* w = path_idx_scan(q, rel, filter);
    if (!w) return path_seqscan(rel, filter);
    if (have_hint_idx_path(q, w) > 0) return w;
    // A CONTAINS pattern has its meaning (its words and operators) only
    // through the full-text index: over a read row CONTAINS is the text
    // function, a plain substring test. So the full-text path is kept
    // however few rows the table holds.
    if (w->scan_kind == SCAN_FULLTEXT) return w;
    // An equality on a whole unique key costs a descent of the tree however
    // large the table is, while a full scan grows with it. The count the
    // costs compare is the committed one at planning, without the running
    // transaction's own rows, and a plan kept by procedural code or a
    // prepared statement runs on as the table grows: by the count alone a
    // look-up planned over an empty table would scan every row inserted
    // since, at every run.
    if (w->scan_kind == SCAN_BTREE && w->index && ikey_reads_one_row(w->key)) return w;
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

bool can_use_idx_path(Query* sub, List*, Expr* local, Path* outer) {
    if (!sub || !outer || !sub->from || sub->from->next) return false;
    auto* rel = (Relation*)sub->from->datum.ptr;
    if (rel->tag != T_RTable || !rel->object) return false;
    PathTabScan* w = path_idx_scan(sub, rel, sub->where);
    if (!w) return false;
    double a = w->total() * outer->rows;
    mc_free(w);
    PathTabScan* p = path_one_table(sub, rel, local);
    double b = p->total() + (HASH_ONE_COST + ROW_MEM_COST) * p->rows + HASH_ONE_COST * outer->rows;
    mc_free(p);
    return b > a;
}

// The cheapest B-tree index of t whose leading keys are matched by the
// link's key pairs, if it beats a hash of the sub-query. The index keys meet
// the inner targets (keyed_inner) or the outer keys, as rel is the
// sub-query's table or the outer one; each probe finds rows * selectivity
// rows, probes times. key_of[k] is the pair of index key k.
static Index* cheapest_link_index(ExprSubLink* link, Relation* rel, bool keyed_inner, double probes,
                                  double hash_cost, int32_t*& key_of, int& n) {
    Table* t = (Table*)rel->object;
    Query* sub = link->subq;
    int nk = length(link->outer_keys);
    double rows = table_rows(t);
    Index* best = nullptr;
    double best_cost = 0;
    int32_t* best_keys = nullptr;
    int best_n = 0;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_BTREE || is_sys_name_index(ix)) continue;
        auto* keys = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(ix->key_num + 1)));
        int k = 0;
        double sel = 1;
        for (; k < ix->key_num && !ix->keys[k].expr; k++) {
            int found = -1;
            TypeID kt = (TypeID)(ix->key_types[k] & 0x7FFF);
            List* o = link->outer_keys;
            List* tg = sub->targets;
            for (int i = 0; i < nk && found < 0; i++, o = o->next, tg = tg->next) {
                Expr* keyed = (Expr*)(keyed_inner ? tg : o)->datum.ptr;
                Expr* other = (Expr*)(keyed_inner ? o : tg)->datum.ptr;
                if (rel_col(rel, keyed) != ix->keys[k].col_no) continue;
                if (tid(keyed) != kt || tid(other) != kt || text_key_converted(ix, k)) continue;
                found = i;
            }
            if (found < 0) break;
            keys[k] = found;
            bool known;
            sel *= get_field_select_rate(t, ix->keys[k].col_no, known);
        }
        if (!k) {
            mc_free(keys);
            continue;
        }
        double probe = rows * sel > 1 ? rows * sel : 1;
        double cost = (idx_join_cost + ISCAN_ONE_COST * probe) * probes;
        if (cost < hash_cost && (!best || best_cost > cost)) {
            if (best_keys) mc_free(best_keys);
            best = ix;
            best_cost = cost;
            best_keys = keys;
            best_n = k;
        } else {
            mc_free(keys);
        }
    }
    key_of = best_keys;
    n = best_n;
    return best;
}

Index* idx_link_index(ExprSubLink* link, double outer_rows, Relation*& rel, int32_t*& key_of, int& n) {
    if (!idx_join_cost || !link || !link->outer_keys || !link->subq) return nullptr;
    Query* sub = link->subq;
    if (!sub->from || sub->from->next || sub->connect_by || sub->setop) return nullptr;
    rel = (Relation*)sub->from->datum.ptr;
    Table* t = rel->tag == T_RTable ? (Table*)rel->object : nullptr;
    if (!t || t->org_kind != ORG_HEAP || rel->clip || !t->indexes || rel->func_expr || snapshot_refuses_indexes(t))
        return nullptr;
    int nk = length(link->outer_keys);
    if (nk <= 0 || nk > length(sub->targets)) return nullptr;
    if (outer_rows < 1) outer_rows = 1;
    double hash_cost = table_rows(t) + 100 + HASH_ONE_COST * outer_rows;
    return cheapest_link_index(link, rel, true, outer_rows, hash_cost, key_of, n);
}

Index* idx_link_outer_index(ExprSubLink* link, Relation* rel, double outer_rows, int32_t*& key_of, int& n) {
    if (!idx_join_cost || !link || !link->outer_keys || !link->subq || link->count_flag || !rel) return nullptr;
    // Kinds whose outer row without a candidate is not delivered: the rows
    // the index does not find need no verdict.
    switch (link->kind) {
    case LK_EXISTS:
    case LK_EXISTS_OP:
    case LK_ANY:
    case LK_SINGLE:
    case LK_ROW:
    case LK_MULTI_IN:
        break;
    default:
        return nullptr;
    }
    Table* t = rel->tag == T_RTable ? (Table*)rel->object : nullptr;
    if (!t || t->org_kind != ORG_HEAP || rel->clip || !t->indexes || rel->func_expr || snapshot_refuses_indexes(t))
        return nullptr;
    Query* sub = link->subq;
    int nk = length(link->outer_keys);
    if (nk <= 0 || nk > length(sub->targets)) return nullptr;
    double sub_rows = sub->path && sub->path->rows > 0 ? sub->path->rows : table_rows(t);
    if (outer_rows < 1) outer_rows = 1;
    double hash_cost = sub_rows + 100 + HASH_ONE_COST * outer_rows;
    return cheapest_link_index(link, rel, false, sub_rows, hash_cost, key_of, n);
}

namespace {
// e without the conditions the full-text key answers (its AND tree kept
// otherwise); null when nothing is left.
Expr* drop_ft_conds(FtKeyNode* key, Expr* e) {
    if (!e || ft_key_answers(key, e)) return nullptr;
    if (e->tag != T_ExprAnd) return e;
    auto* a = (ExprOp*)e;
    Expr* l = drop_ft_conds(key, a->left);
    Expr* r = drop_ft_conds(key, a->right);
    if (l == a->left && r == a->right) return e;
    if (!l || !r) return l ? l : r;
    auto* x = (ExprOp*)mc_alloc0(curr_mem(), sizeof(ExprOp));
    *x = *a;
    x->left = l;
    x->right = r;
    return x;
}
}  // namespace

Scan* plan_table_index_path(PlanCtx& pc, Query* q, Relation* rel, List* pushed, Eval** cols, int32_t n,
                            Eval* filter) {
    Table* t = (Table*)rel->object;
    // Index paths serve heap tables read whole (a partition clause names
    // rows an index scan would not restrict to); a temporary table's scan
    // finds the session's own table and index again at each execution.
    // Without a condition only an ordered index scan can serve (ORDER BY).
    if (!t || t->org_kind != ORG_HEAP) return nullptr;
    if (!pushed && !(use_index_order && q && q->sort_items && t->indexes)) return nullptr;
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
    // An equality on a whole unique key reads through its index whatever the
    // table's count (path_one_table), so such a look-up plans on the count
    // the table has; any other path is planned again on a fresh count. The
    // refresh asks every other node holding a major store of the table for
    // its rows: on a cluster it was a round trip per node at every point
    // SELECT.
    PathTabScan* p = path_one_table(q, rel, f);
    if (!(p->scan_kind == SCAN_BTREE && p->index && ikey_reads_one_row(p->key))) {
        mc_free(p);
        refresh_row_count(t);
        p = path_one_table(q, rel, f);
    }
    if (!p->index && !p->tid_keys && p->scan_kind != SCAN_BTREE_UNION && p->scan_kind != SCAN_BITMAP) return nullptr;
    // Under a partition clause only a local B-tree index keeps to the named
    // partitions (its slots are the table's); the others read every row.
    if (rel->clip && (p->tid_keys || p->scan_kind == SCAN_BTREE_UNION || p->scan_kind == SCAN_BITMAP ||
                      p->scan_kind == SCAN_FULLTEXT || !p->index || !p->index->is_local))
        return nullptr;
    if (p->scan_kind == SCAN_FULLTEXT) {
        // The patterns the scan answers leave the row filter: their words
        // are matched by the scan, against the index's words of each row.
        auto* key = (FtKeyNode*)p->key;
        PlanCtx fc{pc.mem, rel, pc.ps, nullptr};
        Eval* rest = nullptr;
        for (List* c = pushed; c; c = c->next)
            if (Expr* e = drop_ft_conds(key, (Expr*)c->datum.ptr)) rest = and_all(pc.mem, rest, plan_expr(fc, e));
        filter = and_all(pc.mem, rest, label_filter(pc.mem, t));
    }
    return plan_index_scan(pc, q, p, cols, n, filter);
}
