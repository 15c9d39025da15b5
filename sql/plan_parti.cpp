// Partition pruning restraints and the visited-row estimate (see
// plan_parti.h).
//
// Only bounds known when the scan begins take part: constants, parameters,
// casts of them, and MAX / MIN nodes over two of them. A bound must have
// the key column's own type, since the partitions compare it with their
// bounds as they compare the column's values. A LIKE prefix bounds its
// column only while the table keeps its texts in the session's character
// set, as index keys do: the range is the session set's.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/plan_parti.h"

#include <cstring>
#include <strings.h>

#include "catalog/index.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "sql/exec/tab_scan.h"
#include "sql/plan_int.h"
#include "sql/plan_path.h"
#include "sql/query.h"
#include "sql/rewrite.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// The key columns of one family, over the columns of table.
struct Family {
    // The table whose fields cols indexes. For an index family it is the index's own table, so
    // key_pos and col_type treat both kinds alike.
    Table* table;
    // The number of key columns. Zero means there is nothing to restrain, and restrain and
    // restrains then return at once.
    int32_t n;
    const int32_t* cols;
};

Family table_parti(Table* t) { return {t, t->parti.parti_key_num, t->parti.parti_keys}; }
Family table_subparti(Table* t) {
    // A table without sub-partitions gets a family of zero columns, so callers need no test of
    // their own.
    return {t, t->parti.subparti_type ? t->parti.subparti_key_num : 0, t->parti.subparti_keys};
}
Family index_parti(Index* ix) { return {ix->table, ix->parti.parti_key_num, ix->parti.parti_keys}; }
Family index_subparti(Index* ix) {
    return {ix->table, ix->parti.subparti_type ? ix->parti.subparti_key_num : 0, ix->parti.subparti_keys};
}

// 0 stands for a missing expression or type, so such a value does not pass for a bound of a typed
// column.
TypeID tid(const Expr* e) { return e && e->type ? (TypeID)e->type->type_id : 0; }
bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }

// Decides by shape alone: a cast is judged by what lies under it, so CAST(:p AS INT) passes, while
// a column, a function call or a sum does not.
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

// Looks through casts as bound_ok does. A GREATEST or LEAST node over a parameter does not count
// as one.
bool is_param(Expr* e) {
    if (!e) return false;
    if (e->tag == T_ExprParam) return true;
    if (e->tag == T_ExprCast) return is_param(((ExprUnary*)e)->arg);
    return false;
}

TType* col_type(const Family& f, int i) {
    int32_t c = f.cols[i];
    if (!f.table || c < 0 || c >= f.table->field_num) return nullptr;
    return f.table->fields[c].type;
}

// The key position of e (a plain column of the family's table), or -1.
int key_pos(const Family& f, Expr* e) {
    // The result is the place within the key, not the column number: with cols {4, 2}, column 2
    // gives 1. The match is by table and not by relation, so the conditions passed in must belong
    // to the one reference being scanned.
    if (!e || e->tag != T_ExprField || !f.cols) return -1;
    auto* x = (ExprField*)e;
    if (x->row_kind != ROW_PLAIN || !x->rel || x->rel->tag != T_RTable || (Table*)x->rel->object != f.table) return -1;
    for (int i = 0; i < f.n; i++)
        if (f.cols[i] == x->col) return i;
    return -1;
}

// The position of col when v may bound it, or -1.
int bound_pos(const Family& f, Expr* col, Expr* v) {
    int k = key_pos(f, col);
    if (k < 0 || !bound_ok(v)) return -1;
    TType* t = col_type(f, k);
    // The types must be equal as they stand, since no cast is added here. A value of another type
    // yields no bound, which costs pruning but not rows.
    if (!t || tid(v) != t->type_id) return -1;
    return k;
}

// Joins two bounds whose order is unknown at plan time. The node takes its type from a, which is
// enough because both bounds were checked against the same key column before they got here.
Expr* minmax(NodeTag tag, Expr* a, Expr* b) {
    auto* m = (ExprCoalesce*)mcNewNode(curr_mem(), sizeof(ExprCoalesce), tag);
    m->type = a->type;
    m->len = a->len;
    m->args = lappend(lappend(nullptr, a), b);
    return m;
}

void raise_low(const Family& f, BKey* key, int k, Expr* v) {
    // Conditions joined by AND keep the tighter bound. Constants 3 and 7 fold to 7 here, while 3
    // and :p become GREATEST(3, :p), computed later. The same node met twice is kept as it is.
    Expr*& lo = key->bounds[k].low;
    TType* t = col_type(f, k);
    if (!lo)
        lo = v;
    else if (t && t->cmp && is_const(lo) && is_const(v))
        lo = get_max_const(t->cmp, lo, v);
    else if (lo != v)
        lo = minmax(T_ExprGreatest, lo, v);
}

// mirrored: the form v > column; an existing upper bound then always
// becomes a MIN node.
void lower_high(const Family& f, BKey* key, int k, Expr* v, bool mirrored) {
    Expr*& hi = key->bounds[k].high;
    TType* t = col_type(f, k);
    if (!hi)
        hi = v;
    else if (!mirrored && t && t->cmp && is_const(hi) && is_const(v))
        hi = get_min_const(t->cmp, hi, v);
    else if (hi != v)
        hi = minmax(T_ExprLeast, hi, v);
}

// The LIKE range of a fixed prefix in the session's character set.
bool like_range(const Family& f, Expr* pattern, Expr*& low, Expr*& high) {
    if (!is_const(pattern) || tid(pattern) != TYPE_CHAR) return false;
    const LMVar* v = &((ExprConst*)pattern)->value;
    if (var_is_null(v) || v->len == 0) return false;
    const char* pat = var_data(v);
    // A pattern that starts with a wildcard has no fixed prefix, so it gives no range.
    if (pat[0] == '%' || pat[0] == '_') return false;
    Thd* t = curr_thd();
    const CharSet* sess = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    // The range is built by the session's collation, so it only fits keys that the table stores in
    // that same character set.
    if (!f.table || get_charset((uint32_t)f.table->charset_id) != sess || !sess->coll || !sess->coll->like_range)
        return false;
    enum { RANGE_LEN = 256 };
    char* lo = (char*)mc_alloc0(curr_mem(), RANGE_LEN + 1);
    char* hi = (char*)mc_alloc0(curr_mem(), RANGE_LEN + 1);
    size_t lo_len = 0, hi_len = 0;
    // A non-zero result means that the collation could give no range; the column then stays
    // unbounded by this LIKE.
    if (sess->coll->like_range(sess, pat, v->len, '\\', '_', '%', RANGE_LEN, lo, hi, &lo_len, &hi_len)) return false;
    // Wraps one end of the range as a constant of the pattern's type, so that the ends can be
    // folded and turned into search keys like constants written in the statement.
    auto mk = [&](char* text, size_t len) {
        auto* c = (ExprConst*)mcNewNode(curr_mem(), sizeof(ExprConst), T_ExprConst);
        c->type = pattern->type;
        c->len = -1;
        SetRef(&c->value, text, (uint32_t)len);
        return (Expr*)c;
    };
    low = mk(lo, lo_len);
    high = mk(hi, hi_len);
    return true;
}

// Narrows key by every usable condition under the ANDs of cond. Anything else, an OR for instance,
// is passed over: leaving a condition out can only widen the range. Sets bounds but not bound_num,
// which leading fills in.
void restrain(const Family& f, Expr* cond, BKey* key) {
    if (!cond || f.n <= 0) return;
    if (cond->tag == T_ExprAnd) {
        restrain(f, ((ExprOp*)cond)->left, key);
        restrain(f, ((ExprOp*)cond)->right, key);
        return;
    }
    if (cond->tag == T_ExprBetween) {
        // Constant ends only; an excluded end is the filter's to drop.
        auto* b = (ExprBetween*)cond;
        // The ends are taken separately, so k BETWEEN 3 AND :p still gives the low bound 3 and
        // leaves the high side as it was.
        int lk = is_const(b->a2) ? bound_pos(f, b->a1, b->a2) : -1;
        int hk = is_const(b->a3) ? bound_pos(f, b->a1, b->a3) : -1;
        if (lk >= 0) raise_low(f, key, lk, b->a2);
        if (hk >= 0) lower_high(f, key, hk, b->a3, false);
        return;
    }
    if (cond->tag != T_ExprOp) return;
    auto* o = (ExprOp*)cond;
    if (!o->oname || !o->left || !o->right) return;
    const char* n = o->oname;
    if (!strcasecmp(n, "LIKE")) {
        int k = key_pos(f, o->left);
        Expr *lo, *hi;
        // A LIKE with a third operand is left out, because like_range works with a fixed backslash
        // as the escape character.
        if (k >= 0 && !o->third && like_range(f, o->right, lo, hi)) {
            TType* t = col_type(f, k);
            if (t && t->type_id == tid(lo)) {
                raise_low(f, key, k, lo);
                lower_high(f, key, k, hi, false);
            }
        }
        return;
    }
    int k = bound_pos(f, o->left, o->right);
    Expr* v = o->right;
    bool mirrored = false;
    // Tries the condition the other way round: 5 < k has its column on the right, so the value is
    // a lower bound of k although the operator is <.
    if (k < 0) {
        k = bound_pos(f, o->right, o->left);
        v = o->left;
        mirrored = true;
    }
    if (k < 0) return;
    if (!strcmp(n, "=")) {
        // Both sides share one node, and open_point recognises an equality by that identity.
        // Copying v for one side would make k = :p look like a range.
        key->bounds[k].low = key->bounds[k].high = v;
    } else if (!strcmp(n, ">") || !strcmp(n, ">=")) {
        // Strict and inclusive comparisons leave the same bound: k > 5 keeps 5 in the range. At
        // worst one partition more is visited.
        if (mirrored)
            lower_high(f, key, k, v, true);
        else
            raise_low(f, key, k, v);
    } else if (!strcmp(n, "<") || !strcmp(n, "<=")) {
        if (mirrored)
            raise_low(f, key, k, v);
        else
            lower_high(f, key, k, v, false);
    }
}

BKey* new_restraint(const Family& f) {
    auto* k = (BKey*)mcNewNode(curr_mem(), sizeof(BKey), T_BKey);
    // The slots start out null, meaning unbounded. There are 32 of them whatever f.n is, so a
    // family's key must not have more columns than that.
    k->bounds = (KeyBound*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(KeyBound) * 32));
    return k;
}

int leading(const Family& f, BKey* k) {
    // Counts key columns up to the first one without a bound. With key (a, b, c) and a = 1 AND c =
    // 3 the count is 1, and the bound on c goes unused. One bounded side is enough for a column to
    // count.
    int n = 0;
    while (n < f.n && (k->bounds[n].low || k->bounds[n].high)) n++;
    k->bound_num = n;
    return n;
}

// Returns alternatives: a row meeting cond lies in at least one of the ranges in the list. Null
// means that cond restrains nothing and all partitions must be considered, not that none match.
List* restrains(const Family& f, Expr* cond) {
    if (!cond || f.n <= 0 || !f.cols) return nullptr;
    switch ((int32_t)cond->tag) {
    case T_ExprOp:
    case T_ExprBetween: {
        BKey* k = new_restraint(f);
        restrain(f, cond, k);
        return leading(f, k) ? lappend(nullptr, k) : nullptr;
    }
    case T_ExprAnd: {
        BKey* k = new_restraint(f);
        restrain(f, cond, k);
        // The two sides together may bound more key columns than either alone, so they are tried
        // as one range first.
        if (leading(f, k) > 0) return lappend(nullptr, k);
        // Reached when no plain comparison bounds the first key column, as in (k = 1 OR k = 5) AND
        // x > 2. One side's list is enough, since the other side can only remove rows.
        if (List* l = restrains(f, ((ExprOp*)cond)->left)) return l;
        return restrains(f, ((ExprOp*)cond)->right);
    }
    case T_ExprOr: {
        List* a = restrains(f, ((ExprOp*)cond)->left);
        // Both sides must restrain: if one does not, its rows may lie in any partition, and the
        // other side's ranges would miss them.
        if (!a) return nullptr;
        List* b = restrains(f, ((ExprOp*)cond)->right);
        if (!b) return nullptr;
        for (List* c = b; c; c = c->next) a = lappend(a, c->datum.ptr);
        return a;
    }
    case T_ExprIn: {
        auto* in = (ExprIn*)cond;
        if (in->is_not || !in->values) return nullptr;
        // Every value must bound the first key column, because a single value left out would lose
        // its partition. The lists are built only after all have passed.
        for (List* c = in->values; c; c = c->next)
            if (bound_pos(f, in->arg, (Expr*)c->datum.ptr) != 0) return nullptr;
        List* out = nullptr;
        for (List* c = in->values; c; c = c->next) {
            BKey* k = new_restraint(f);
            // Each value becomes a point, so k IN (1, 5) gives the ranges 1 to 1 and 5 to 5. The
            // shared node marks it as an equality for open_point.
            k->bounds[0].low = k->bounds[0].high = (Expr*)c->datum.ptr;
            k->bound_num = 1;
            out = lappend(out, k);
        }
        return out;
    }
    default:
        return nullptr;
    }
}

// One search key per side of a restraint: constant bounds as values, any
// other bound as the open marker of its side.
Key* side_key(BKey* r, bool low) {
    int n = r->bound_num;
    Key* k = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 1 ? n - 1 : 0)));
    k->num = n;
    for (int i = 0; i < n; i++) {
        Expr* b = low ? r->bounds[i].low : r->bounds[i].high;
        if (b && is_const(b)) {
            k->cells[i].type_id = tid(b);
            // The cell points into the constant's node, so the restraint must outlive the key.
            k->cells[i].val = &((ExprConst*)b)->value;
        } else {
            // Parameters, casts and GREATEST or LEAST nodes have no value yet, so the side is left
            // open: -1 below, 1 above. The estimate then counts more partitions, not fewer.
            k->cells[i].bound = low ? -1 : 1;
        }
    }
    return k;
}

// An equality on every restrained column with a parameter among them: its
// partition is known only at run time.
bool open_point(BKey* r) {
    bool param = false;
    for (int i = 0; i < r->bound_num; i++) {
        // Compares nodes, not values. Below bound_num at least one side is set, so equal pointers
        // cannot both be null here.
        if (r->bounds[i].low != r->bounds[i].high) return false;
        if (is_param(r->bounds[i].low)) param = true;
    }
    return param;
}

// Marks the partitions (sub-partitions) the restraints reach; the count of
// open points.
int64_t mark(Table* t, List* rs, bool sub, uint8_t* map) {
    int64_t open = 0;
    for (List* c = rs; c; c = c->next) {
        auto* r = (BKey*)c->datum.ptr;
        // An open point marks no bit, since its open sides would reach every partition. The caller
        // adds an average share for it instead.
        if (open_point(r)) {
            open++;
            continue;
        }
        Key* lo = side_key(r, true);
        Key* hi = side_key(r, false);
        if (sub)
            clip_subpartitions(t, &lo, &hi, 1, map);
        else
            clip_partitions(t, &lo, &hi, 1, map);
    }
    return open;
}

bool bit(const uint8_t* map, int i) { return map[i / 8] >> (i % 8) & 1; }

}  // namespace

// The single-range forms add to the caller's key, which must bring a bounds slot for each key
// column, and leave its bound_num alone. The list forms allocate their own keys and set it.
void pick_parti_restrain(Table* t, Expr* cond, BKey* key) { restrain(table_parti(t), cond, key); }
List* pick_parti_restrains(Table* t, Expr* cond) { return restrains(table_parti(t), cond); }
void pick_subparti_restrain(Table* t, Expr* cond, BKey* key) { restrain(table_subparti(t), cond, key); }
List* pick_subparti_restrains(Table* t, Expr* cond) { return restrains(table_subparti(t), cond); }
void pick_parti_restrain(Index* ix, Expr* cond, BKey* key) { restrain(index_parti(ix), cond, key); }
List* pick_parti_restrains(Index* ix, Expr* cond) { return restrains(index_parti(ix), cond); }
void pick_subparti_restrain(Index* ix, Expr* cond, BKey* key) { restrain(index_subparti(ix), cond, key); }
List* pick_subparti_restrains(Index* ix, Expr* cond) { return restrains(index_subparti(ix), cond); }

int64_t count_visit_parti_rown(Table* t, List* pr, List* sr) {
    int32_t p = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t s = t->parti.subparti_type && t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    int64_t total = t->record_num;
    const int64_t* cells = t->parti_rows;
    // Without separate counts per partition there is nothing to add up, so the whole table's count
    // is the estimate.
    if (!cells || cells == &t->record_num) return total;
    uint8_t* pm = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)((p + 7) / 8));
    uint8_t* sm = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)((s + 7) / 8));
    int64_t up = pr ? mark(t, pr, false, pm) : 0;
    int64_t us = sr ? mark(t, sr, true, sm) : 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < p; i++)
        for (int32_t j = 0; j < s; j++) {
            // A missing list lets all partitions of its level in. Counts lie partition by
            // partition: with s = 4, partition 2 and sub-partition 1 are cell 9.
            bool in = (!pr || bit(pm, i)) && (!sr || bit(sm, j));
            if (in) sum += cells[(int64_t)i * s + j];
        }
    mc_free(pm);
    mc_free(sm);
    if (pr && sr) {
        // Each pair of open points adds one average cell: with 1000 rows, p = 10, s = 4, up = 1
        // and us = 2 that is 2 * 1000 / 40 = 50. Multiplying before dividing keeps small shares
        // from rounding to 0.
        if (up > 0 && us > 0) sum += up * us * total / ((int64_t)p * s);
        else if (up > 0) sum += up * total / p;
    } else if (pr) {
        if (up > 0) sum += up * total / p;
    } else if (sr) {
        if (us > 0) sum += us * total / s;
    }
    return sum;
}

int plan_parti_keys(PlanCtx& pc, List* rs, int key_num, IKey** low, IKey** high) {
    int n = length(rs);
    *low = *high = nullptr;
    // With no restraints both arrays stay null and the count is 0.
    if (n <= 0 || key_num <= 0) return 0;
    // Every entry has the family's full key: the run-time range merge
    // compares entries cell by cell.
    size_t stride = 8 + 8 * (size_t)key_num;
    *low = (IKey*)mc_alloc0(pc.mem, (uint32_t)(stride * (size_t)n));
    *high = (IKey*)mc_alloc0(pc.mem, (uint32_t)(stride * (size_t)n));
    IKey* s = *low;
    IKey* e = *high;
    for (List* c = rs; c; c = c->next, s = ikey_next(s), e = ikey_next(e)) {
        auto* r = (BKey*)c->datum.ptr;
        s->num = e->num = key_num;
        // Starts from the widest range, so columns past the restraint's bounds stay open: with
        // three key columns, a first column between 5 and 9 gives (5, MIN, MIN) to (9, MAX, MAX).
        for (int j = 0; j < key_num; j++) {
            s->cols[j] = IKEY_MIN;
            e->cols[j] = IKEY_MAX;
        }
        for (int j = 0; j < r->bound_num && j < key_num; j++) {
            // Parameters and GREATEST or LEAST nodes are planned here as real bounds, so the scan
            // can prune by values that the estimate had to treat as open.
            if (r->bounds[j].low) s->cols[j] = plan_expr(pc, r->bounds[j].low);
            if (r->bounds[j].high) e->cols[j] = plan_expr(pc, r->bounds[j].high);
        }
    }
    return n;
}
