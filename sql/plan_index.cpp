// Index scan planning: an index path of a base table to its scan operator,
// with the path's key nodes turned into key ranges of planned bounds.
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ft_scan.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/rt_scan.h"
#include "sql/plan_int.h"
#include "sql/plan_parti.h"
#include "sql/plan_path.h"
#include "sql/query.h"

namespace {

// Tells bounds that carry a value from nodes that only occupy a bound slot. IS NULL, IS NOT NULL,
// a boolean test and a sort item give nothing to compare index entries with, so both key builders
// below keep IKEY_MIN or IKEY_MAX for them instead of planning them.
bool is_marker_bound(Expr* e) {
    switch ((int32_t)e->tag) {
    case (int32_t)T_ExprIsNull:
    case (int32_t)T_ExprIsNotNull:
    case (int32_t)T_ExprBoolTest:
    case (int32_t)T_SortItem:
        return true;
    default:
        return false;
    }
}

// A zeroed block of count key entries of cols columns each.
IKey* new_ikeys(MemCtx* mem, int count, int cols) {
    // An entry is an 8-byte head followed by one 8-byte slot per column, and entries lie back to
    // back. With 3 columns the stride is 32 bytes, so 2 ranges take 64.
    size_t stride = 8 + 8 * (size_t)cols;
    // A count of 0 still allocates one entry, so the caller gets a real block even for an empty
    // key list.
    return (IKey*)mc_alloc0(mem, (uint32_t)(stride * (size_t)(count > 0 ? count : 1)));
}

}  // namespace

// Turns a key into parallel arrays of start and end entries and returns how many ranges they hold.
// Entry r of start pairs with entry r of end. A key list gives one range per member, a single key
// gives one, and a null key gives one range open on every column, which reads the whole index.
int plan_btree_scan_keys(PlanCtx& pc, Index* ix, Node* key, IKey** start, IKey** end) {
    int n = 1;
    List* keys = nullptr;
    if (key && nodeTag(key) == T_KeyListNode) {
        keys = ((KeyListNode*)key)->keys;
        n = length(keys);
    } else if (key) {
        keys = lappend(nullptr, key);
    }
    int cols = ix->key_num;
    *start = new_ikeys(pc.mem, n, cols);
    *end = new_ikeys(pc.mem, n, cols);
    IKey* s = *start;
    IKey* e = *end;
    List* c = keys;
    for (int r = 0; r < n; r++, s = ikey_next(s), e = ikey_next(e)) {
        // The width is stored in the entry before the loop header steps on: ikey_next receives
        // only the entry pointer, while the stride depends on the column count.
        s->num = e->num = cols;
        // Every column starts out open, so those past bound_num, or with one side missing, need no
        // further handling. With 3 key columns and bounds for the first only, columns 1 and 2 stay
        // IKEY_MIN to IKEY_MAX.
        for (int j = 0; j < cols; j++) {
            s->cols[j] = IKEY_MIN;
            e->cols[j] = IKEY_MAX;
        }
        // Reached without a list cell only when no key was given; the entry just filled then stays
        // fully open.
        if (!c) continue;
        auto* k = (BKey*)c->datum.ptr;
        c = c->next;
        for (int j = 0; j < k->bound_num && j < cols; j++) {
            // A descending key column orders its values the other way.
            bool desc = ix->key_types[j] & 0x8000;
            // Bounds are kept in value order and swapped here into index order. For values 10 to
            // 20 on a descending column the scan starts at 20 and ends at 10; with only a low
            // bound of 10, the start stays IKEY_MIN and the end becomes 10.
            Expr* lo = desc ? k->bounds[j].high : k->bounds[j].low;
            Expr* hi = desc ? k->bounds[j].low : k->bounds[j].high;
            // A boolean test standing for the first column's bounds, and an
            // ORDER BY item standing for an open side, leave the side open.
            if (lo && !is_marker_bound(lo)) s->cols[j] = plan_expr(pc, lo);
            if (hi && !is_marker_bound(hi)) e->cols[j] = plan_expr(pc, hi);
        }
    }
    return n;
}

// Builds the bitmap scan's tree by recursion: a BKey becomes a leaf item with one low and one high
// entry, and any other node is read as a key list whose members become sub-sets. The key must not
// be null, since its tag is read at once.
void* plan_bmp_scan_set(PlanCtx& pc, Node* key) {
    if (nodeTag(key) == T_BKey) {
        auto* k = (BKey*)key;
        Index* ix = k->index;
        auto* it = (BmpItem*)mc_alloc0(pc.mem, sizeof(BmpItem));
        it->tag = BMP_ITEM_TAG;
        it->index = ix;
        it->index_id = ix->index_id;
        int cols = ix->key_num;
        it->low = new_ikeys(pc.mem, 1, cols);
        it->high = new_ikeys(pc.mem, 1, cols);
        it->low->num = it->high->num = cols;
        for (int j = 0; j < cols; j++) {
            Expr* lo = j < k->bound_num ? k->bounds[j].low : nullptr;
            Expr* hi = j < k->bound_num ? k->bounds[j].high : nullptr;
            // A column beyond bound_num, with no bound on this side, or with a marker there falls
            // back to the open limit, so all the index's columns are filled.
            it->low->cols[j] = lo && !is_marker_bound(lo) ? (void*)plan_expr(pc, lo) : IKEY_MIN;
            it->high->cols[j] = hi && !is_marker_bound(hi) ? (void*)plan_expr(pc, hi) : IKEY_MAX;
        }
        return it;
    }
    auto* kl = (KeyListNode*)key;
    auto* set = (BmpSet*)mc_alloc0(pc.mem, sizeof(BmpSet));
    set->tag = BMP_SET_TAG;
    set->op = kl->op;
    // A zero op keeps all members in a list of any length; a nonzero op takes exactly two
    // operands, the first two keys, so such a list must hold at least two.
    if (!kl->op) {
        for (List* c = kl->keys; c; c = c->next) set->members = lappend(set->members, plan_bmp_scan_set(pc, (Node*)c->datum.ptr));
    } else {
        set->left = plan_bmp_scan_set(pc, (Node*)kl->keys->datum.ptr);
        set->right = plan_bmp_scan_set(pc, (Node*)kl->keys->next->datum.ptr);
    }
    return set;
}

// Copies the R-tree condition tree, planning the value expressions at its leaves. A node with both
// children recurses and carries no value; otherwise it is planned as a leaf, whose value may be
// null. A null key gives a null result.
RKey* plan_rtscan_key(PlanCtx& pc, RtKeyNode* key) {
    if (!key) return nullptr;
    auto* k = (RKey*)mc_alloc0(pc.mem, sizeof(RKey));
    k->tag = RKEY_TAG;
    k->kind = key->kind;
    if (key->left && key->right) {
        k->left = plan_rtscan_key(pc, key->left);
        k->right = plan_rtscan_key(pc, key->right);
    } else {
        k->value = key->value ? plan_expr(pc, key->value) : nullptr;
    }
    return k;
}

// Chooses the scan operator in a fixed order: ROWID keys first, then the path's scan kind, with
// the B-tree range scan taking whatever is left. Each operator is constructed in a zeroed block
// from pc.mem, and the path's estimates are attached at the end, common to all kinds.
Scan* plan_index_scan(PlanCtx& pc, Query* q, PathTabScan* path, Eval** cols, int32_t n, Eval* filter) {
    Thd* t = curr_thd();
    Relation* rel = path->rel;
    Table* tab = (Table*)rel->object;
    // Keys, partition ranges, text patterns and the entry filter are planned in this copy of the
    // caller's context, whose second field is null.
    PlanCtx kc{pc.mem, nullptr, pc.ps, pc.rownum};
    // A local index (bitmap or B-tree) is partitioned as the table: the
    // partitions the filter cannot reach are not read.
    IKey *plow = nullptr, *phigh = nullptr, *slow = nullptr, *shigh = nullptr;
    int pn = 0, sn = 0;
    // ROWID and union scans take no partition ranges, and without a filter there is nothing to
    // derive them from; the counts then stay 0 and the range pointers null.
    bool ranged = !path->tid_keys && path->scan_kind != SCAN_BTREE_UNION && path->filter;
    if (ranged && tab->parti.parti_type && tab->parti.parti_num > 1)
        pn = plan_parti_keys(kc, pick_parti_restrains(tab, path->filter), tab->parti.parti_key_num, &plow, &phigh);
    if (ranged && tab->parti.subparti_type && tab->parti.subparti_num > 1)
        sn = plan_parti_keys(kc, pick_subparti_restrains(tab, path->filter), tab->parti.subparti_key_num, &slow,
                             &shigh);
    Scan* s;
    if (path->tid_keys) {
        List* vals = nullptr;
        // The list points at the values inside the constant nodes rather than at copies, so those
        // nodes must live as long as the scan. Every ROWID key must be an ExprConst.
        for (List* c = path->tid_keys; c; c = c->next) vals = lappend(vals, &((ExprConst*)c->datum.ptr)->value);
        s = new (mc_alloc0(pc.mem, sizeof(TidScan))) TidScan(pc.mem, tab, cols, n, vals, filter, nullptr,
                                                              (bool)rel->for_update, ++t->plan_step, 0);
    } else if (path->scan_kind == SCAN_BTREE_UNION) {
        List* keys = ((KeyListNode*)path->key)->keys;
        int num = length(keys);
        auto* items = (UniItem*)mc_alloc0(pc.mem, (uint32_t)(sizeof(UniItem) * (size_t)(num > 0 ? num : 1)));
        int i = 0;
        for (List* c = keys; c; c = c->next, i++) {
            auto* k = (BKey*)c->datum.ptr;
            items[i].index = k->index;
            items[i].index_id = k->index->index_id;
            // The returned count is dropped because a single BKey always gives one range.
            plan_btree_scan_keys(kc, k->index, (Node*)k, &items[i].low, &items[i].high);
        }
        auto* u = new (mc_alloc0(pc.mem, sizeof(BtUniScan)))
            BtUniScan(pc.mem, tab, cols, n, items, num, filter, nullptr, (bool)rel->for_update, ++t->plan_step, 0);
        u->text_charset = reading_charset();
        s = u;
    } else if (path->scan_kind == SCAN_FULLTEXT) {
        // The patterns of every CONTAINS condition the index answers; the
        // row filter (the caller's) no longer holds them.
        auto* key = (FtKeyNode*)path->key;
        Index* ix = path->index;
        IKey *plow = nullptr, *phigh = nullptr, *slow = nullptr, *shigh = nullptr;
        int pn = 0, sn = 0;
        // Partition ranges come from the table's own partition keys, so they fit only an index
        // partitioned the same way; for an index that is not local both counts stay 0.
        if (ix->is_local && tab->parti.parti_type && tab->parti.parti_num > 1 && path->filter)
            pn = plan_parti_keys(kc, pick_parti_restrains(tab, path->filter), tab->parti.parti_key_num, &plow, &phigh);
        if (ix->is_local && tab->parti.subparti_type && tab->parti.subparti_num > 1 && path->filter)
            sn = plan_parti_keys(kc, pick_subparti_restrains(tab, path->filter), tab->parti.subparti_key_num, &slow,
                                 &shigh);
        int np = length(key->conds);
        auto** pats = (Eval**)mc_alloc0(pc.mem, (uint32_t)(sizeof(Eval*) * (size_t)(np > 0 ? np : 1)));
        int i = 0;
        // The pattern is the right operand of each condition, kept in list order.
        for (List* c = key->conds; c; c = c->next) pats[i++] = plan_expr(kc, ((ExprOp*)c->datum.ptr)->right);
        // The indexed column's output cell: the row's text the scan matches.
        int cell = -1;
        int32_t col = ix->keys[0].col_no;
        // Stops at the first output that is a plain read of the index's first key column. Output
        // slots may be null and are skipped. If no slot matches, the scan has no text to work on
        // and the statement is refused.
        for (int j = 0; j < n && cell < 0; j++)
            if (cols[j] && cols[j]->tag == EV_CUR_COL && ((FieldVal*)cols[j])->column == col) cell = j;
        if (cell < 0) lm_raise(3, ERR_NO_SUPPORT);
        s = new (mc_alloc0(pc.mem, sizeof(FtIdxScan)))
            FtIdxScan(pc.mem, ix, cols, n, plow, phigh, pn, slow, shigh, sn, pats, np, cell, filter, nullptr,
                      (bool)rel->for_update, ++t->plan_step, 0);
    } else if (path->scan_kind == SCAN_BITMAP) {
        void* set = plan_bmp_scan_set(kc, path->key);
        s = new (mc_alloc0(pc.mem, sizeof(BmpIdxScan)))
            BmpIdxScan(pc.mem, tab, cols, n, plow, phigh, pn, slow, shigh, sn, set, filter, nullptr,
                       (bool)rel->for_update, ++t->plan_step, 0);
    } else if (path->scan_kind == SCAN_RTREE) {
        // A local R-tree index is partitioned as the table: the partitions
        // the filter cannot reach are not read.
        IKey *plow = nullptr, *phigh = nullptr, *slow = nullptr, *shigh = nullptr;
        int pn = 0, sn = 0;
        Index* ix = path->index;
        if (ix->is_local && tab->parti.parti_type && tab->parti.parti_num > 1 && path->filter)
            pn = plan_parti_keys(kc, pick_parti_restrains(tab, path->filter), tab->parti.parti_key_num, &plow, &phigh);
        if (ix->is_local && tab->parti.subparti_type && tab->parti.subparti_num > 1 && path->filter)
            sn = plan_parti_keys(kc, pick_subparti_restrains(tab, path->filter), tab->parti.subparti_key_num, &slow,
                                 &shigh);
        RKey* key = plan_rtscan_key(kc, (RtKeyNode*)path->key);
        s = new (mc_alloc0(pc.mem, sizeof(RtIdxScan)))
            RtIdxScan(pc.mem, ix, cols, n, plow, phigh, pn, slow, shigh, sn, key, filter, nullptr,
                      (bool)rel->for_update, ++t->plan_step, 0);
    } else {
        Index* ix = path->index;
        IKey* start = nullptr;
        IKey* end = nullptr;
        // The key may be null here, unlike for a bitmap path, and then gives one open range.
        int ranges = plan_btree_scan_keys(kc, ix, path->key, &start, &end);
        // Conditions the index entries answer drop their rows before any is
        // fetched; the scan filter still tests every fetched row whole.
        Expr* entry_cond = pick_idx_filter(rel, ix, path->key, path->filter);
        Eval* ifilter = entry_cond ? plan_expr(kc, entry_cond) : nullptr;
        // The scan takes the first of its two step numbers: with plan_step at 4 it gets 5, the
        // counter is left at 6, and the next operator gets 7.
        uint16_t step = ++t->plan_step;
        auto* b = new (mc_alloc0(pc.mem, sizeof(BtIdxScan)))
            BtIdxScan(pc.mem, ix, cols, n, plow, phigh, pn, slow, shigh, sn, rel->clip, start, end, ranges, ifilter,
                      filter, nullptr, (bool)rel->for_update, false, step, 0);
        b->snapshot_checked = 1;
        b->text_charset = reading_charset();
        // The range scan runs as two steps: positions, then rows.
        ++t->plan_step;
        if (use_index_order && path->order_mark) {
            // Rows come in the ORDER BY's order: the block plans no sort.
            b->index_order = path->order_mark;
            // The query may be null; the scan then still records the order, but no block is told
            // to skip its sort.
            if (q) q->sort_flag = 1;
        }
        s = b;
    }
    s->row_num = path->rows;
    s->cost = path->total();
    // The scan keeps a pointer to the path, not a copy.
    s->path = path;
    if (rel->apart) s->in_place = 0;  // a change locks its rows by ROWID: no block stays held
    return s;
}

// Builds a B-tree scan straight from an index, without a path. The null key yields one range open
// on all columns, and no partition ranges or entry filter are passed. Row count, cost and path are
// not set here, unlike in plan_index_scan.
Scan* plan_probe_scan(PlanCtx& pc, Relation* rel, Index* ix, Eval** cols, int32_t n, Eval* filter) {
    Thd* t = curr_thd();
    PlanCtx kc{pc.mem, nullptr, pc.ps, pc.rownum};
    IKey* start = nullptr;
    IKey* end = nullptr;
    int ranges = plan_btree_scan_keys(kc, ix, nullptr, &start, &end);
    uint16_t step = ++t->plan_step;
    auto* b = new (mc_alloc0(pc.mem, sizeof(BtIdxScan)))
        BtIdxScan(pc.mem, ix, cols, n, nullptr, nullptr, 0, nullptr, nullptr, 0, rel->clip, start, end, ranges,
                  nullptr, filter, nullptr, (bool)rel->for_update, false, step, 0);
    b->snapshot_checked = 1;
    b->text_charset = reading_charset();
    if (rel->apart) b->in_place = 0;
    // The second step number is reserved here too, so numbering stays in line with other B-tree
    // range scans.
    ++t->plan_step;
    return b;
}
