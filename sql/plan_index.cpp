// Index scan planning: an index path of a base table to its scan operator,
// with the path's key nodes turned into key ranges of planned bounds.
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "sql/exec/idx_scan.h"
#include "sql/plan_int.h"
#include "sql/plan_path.h"

namespace {

// A zeroed block of count key entries of cols columns each.
IKey* new_ikeys(MemCtx* mem, int count, int cols) {
    size_t stride = 8 + 8 * (size_t)cols;
    return (IKey*)mc_alloc0(mem, (uint32_t)(stride * (size_t)(count > 0 ? count : 1)));
}

}  // namespace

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
        s->num = e->num = cols;
        for (int j = 0; j < cols; j++) {
            s->cols[j] = IKEY_MIN;
            e->cols[j] = IKEY_MAX;
        }
        if (!c) continue;
        auto* k = (BKey*)c->datum.ptr;
        c = c->next;
        for (int j = 0; j < k->bound_num && j < cols; j++) {
            // A descending key column orders its values the other way.
            bool desc = ix->key_types[j] & 0x8000;
            Expr* lo = desc ? k->bounds[j].high : k->bounds[j].low;
            Expr* hi = desc ? k->bounds[j].low : k->bounds[j].high;
            if (lo) s->cols[j] = plan_expr(pc, lo);
            if (hi) e->cols[j] = plan_expr(pc, hi);
        }
    }
    return n;
}

Scan* plan_index_scan(PlanCtx& pc, Query*, PathTabScan* path, Eval** cols, int32_t n, Eval* filter) {
    Index* ix = path->index;
    PlanCtx kc{pc.mem, nullptr, pc.ps, pc.rownum};
    IKey* start = nullptr;
    IKey* end = nullptr;
    int ranges = plan_btree_scan_keys(kc, ix, path->key, &start, &end);
    Thd* t = curr_thd();
    uint16_t step = ++t->plan_step;
    auto* s = new (mc_alloc0(pc.mem, sizeof(BtIdxScan)))
        BtIdxScan(pc.mem, ix, cols, n, nullptr, nullptr, 0, nullptr, nullptr, 0, path->rel->clip, start, end, ranges,
                  nullptr, filter, nullptr, (bool)path->rel->for_update, false, step, 0);
    // The range scan runs as two steps: positions, then rows.
    ++t->plan_step;
    s->row_num = path->rows;
    s->cost = path->total();
    s->path = path;
    return s;
}
