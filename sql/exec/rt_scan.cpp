// The R-tree index scan (see rt_scan.h): search rectangles, position
// collection and the fetch one global store at a time.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/exec/rt_scan.h"

#include <cstring>

#include "catalog/partition.h"
#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/index/btidx.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/geometry/geo.h"

namespace {

enum { ERR_IDX_REOPEN = 1127 };

Rect* new_rects(int n) { return (Rect*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Rect) * (size_t)(n > 0 ? n : 1))); }

// The rectangle of one leaf, whose value is not NULL. A POINT searches by
// its coordinates; any other value by its bounding box, so the rectangle
// holds every box that can stand in the leaf's relation to the value.
Rect leaf_rect(int32_t kind, TypeID type, LMVar* v) {
    BOX b;
    if (!geo_bound_box(type, v, &b)) {
        // Not a geometric value: no narrowing (the filter decides).
        return Rect{kRectLow, kRectLow, kRectHigh, kRectHigh};
    }
    double lx = b.low.x, ly = b.low.y, hx = b.high.x, hy = b.high.y;
    switch (kind) {
    case 1: return Rect{kRectLow, kRectLow, lx, kRectHigh};
    case 2: return Rect{hx, kRectLow, kRectHigh, kRectHigh};
    case 3: return Rect{kRectLow, hy, kRectHigh, kRectHigh};
    case 4: return Rect{kRectLow, kRectLow, kRectHigh, ly};
    case 5:
    case 6: return Rect{lx, ly, hx, hy};
    default: return Rect{kRectLow, kRectLow, kRectHigh, kRectHigh};
    }
}

}  // namespace

int compute_scan_key(RKey* key, Rect** out, char* work) {
    *out = nullptr;
    if (!key) return 0;
    if (key->left && key->right) {
        Rect *a, *b;
        int na = compute_scan_key(key->left, &a, work);
        int nb = compute_scan_key(key->right, &b, work);
        int n = 0;
        Rect* r = nullptr;
        if (key->kind == RKEY_AND) {
            // A box meeting the AND meets a rectangle of each side, so it
            // meets the overlap of some pair: every pair is kept, not only
            // those at the same position.
            r = new_rects(na * nb);
            for (int i = 0; i < na; i++)
                for (int j = 0; j < nb; j++) {
                    Rect x{a[i].xmin > b[j].xmin ? a[i].xmin : b[j].xmin, a[i].ymin > b[j].ymin ? a[i].ymin : b[j].ymin,
                           a[i].xmax < b[j].xmax ? a[i].xmax : b[j].xmax, a[i].ymax < b[j].ymax ? a[i].ymax : b[j].ymax};
                    if (x.xmin <= x.xmax && x.ymin <= x.ymax) r[n++] = x;
                }
        } else {
            r = new_rects(na + nb);
            for (int i = 0; i < na; i++) r[n++] = a[i];
            for (int j = 0; j < nb; j++) r[n++] = b[j];
        }
        if (a) mc_free(a);
        if (b) mc_free(b);
        if (!n) {
            mc_free(r);
            r = nullptr;
        }
        *out = r;
        return n;
    }
    if (!key->value) return 0;
    auto* v = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
    compute_expr(key->value, v, work);
    if (var_is_null(v)) {
        mc_free(v);
        return 0;
    }
    Rect* r = new_rects(1);
    r[0] = leaf_rect(key->kind, (TypeID)key->value->type, v);
    mc_free(v);
    *out = r;
    return 1;
}

RtIdxScan::RtIdxScan(MemCtx*, Index* ix, Eval** tg, int n, IKey* plow, IKey* phigh, int pnum, IKey* slow,
                     IKey* shigh, int snum, RKey* k, Eval* f, Eval* f2, bool lock, uint16_t s, uint16_t d)
    : PosListScan(815, ix->table, tg, n, f, f2, lock, s, d) {
    key = k;
    index_id = ix->index_id;
    index = table ? ix : nullptr;
    pkey_low = plow;
    pkey_high = phigh;
    pkey_num = pnum;
    spkey_low = slow;
    spkey_high = shigh;
    spkey_num = snum;
    group_by_store = true;
}

void RtIdxScan::collect(char* work, Table* t, XVector1K<LPos>& out) {
    const IdxLetOps* ops = idx_let_ops();
    if (!ops || !ops->pick_rtlets || !ops->rt_rowposs) lm_raise(3, ERR_NO_SUPPORT);
    Index* ix = index ? index : get_index(t, index_id);
    if (!ix) lm_raise(3, ERR_IDX_REOPEN, index_id);
    if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
    Rect* rects = nullptr;
    int nr = compute_scan_key(key, &rects, work);
    if (!nr) return;
    KeyRanges parti, subparti;
    init_parti_keys(work, parti, subparti);
    int nparti = ix->parti.parti_num > 0 ? ix->parti.parti_num : 1;
    int nsub = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
    bool prune = ix->is_local && t->parti.parti_type != 0 && parti.num;
    bool prune_sub = ix->is_local && nsub > 1 && subparti.num;
    // As in the bitmap scan: no partition is added while positions are read.
    uint64_t lid = 0;
    if (t->auto_parti_type) {
        lid = 0xC000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
        glock(lid, LOCK_S, -1);
    }
    XVector1K<long long> gpos;
    XVector<Tablet> lets;
    try {
        for (int p = 0; p < nparti; p++) {
            if (prune && !test_parti_cond(t, parti.low, parti.high, parti.num, p)) continue;
            for (int s = 0; s < nsub; s++) {
                if (prune_sub && !test_subparti_cond(t, subparti.low, subparti.high, subparti.num, s)) continue;
                lets.clear();
                ops->pick_rtlets(ix, p * nsub + s, nr, rects, lets, pick_mode(t) & 1);
                for (int32_t i = 0; i < lets.count; i++) {
                    // A let on another node is read there through the
                    // cluster pipe (a program without it refuses).
                    if (lets[i].node != (uint16_t)my_node_id) {
                        if (!rpc_get_rt_rowposs) lm_raise(3, ERR_NO_SUPPORT);
                        rpc_get_rt_rowposs(lets[i].node, lets[i].store, nr, rects, gpos);
                        check_cancel(work);
                        continue;
                    }
                    Store* st = get_store(lets[i].store);
                    if (!st) lm_raise(7, 847, lets[i].store);
                    ops->rt_rowposs(st, nr, rects, gpos);
                    check_cancel(work);
                }
            }
        }
    } catch (...) {
        if (lid) gunlock(lid, LOCK_S);
        lets.clear();
        gpos.clear();
        mc_free(rects);
        throw;
    }
    if (lid) gunlock(lid, LOCK_S);
    lets.clear();
    mc_free(rects);
    if (!gpos.count) return;
    // Each global store is read from its major copy, in store order: the
    // groups are the runs of one local store.
    out = GPos2LPos(gpos, PICK_MAJOR | (pick_mode(t) & 1), true, true, true, 0);
    gpos.clear();
}
