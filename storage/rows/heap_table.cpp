// The heap part of an insert: the row's slot, the global store chosen (the
// slot's chain tail or its hot-spot ring, the chain grown when a store is
// full) and the row placed on the node of the store's major copy, then its
// index entries.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "types/core/lmvar.h"

namespace {

// Places the row in global store g or, when it fills, in the stores that
// grow follows with; returns the status-0 placement's ROWID.
template <class Grow>
ROWID place_row(Table* t, uint32_t g, Row* row, int flags, Grow grow) {
    ROWID out{{0, 0}};
    for (;;) {
        Major m = find_major(g);
        int st = ERR_NO_MAJOR_COPY;
        if (m.store)
            st = insert_heap_row(m.store, row, t->pctfree, out, flags);
        // A major copy on another node: the remote insert there (a program
        // without the remote calls leaves st at the no-major-copy error).
        else if (rfc_insert_heap_row)
            st = rfc_insert_heap_row(m.node, m.store_no, row, t->pctfree, out, flags);
        if (st == 0) return out;
        if (st == ST_NOT_MAJOR) {
            reget_gstore(g);
        } else if (st == ST_FULL) {
            g = grow(g);
        } else {
            lm_raise(3, st);
        }
    }
}

inline pthread_mutex_t* ring_mutex(uint32_t first) { return &__op_mutex2[first & 0x7F]; }

}  // namespace

// The slot of a row: 0 unpartitioned; else its (sub-)partition, which must
// be online (also the LOB columns' chain, rows_int.h).
int row_slot(Table* t, Record* rec) {
    // A partitioned table routes even with one partition: its bound can
    // refuse the row (1142), the partition can be offline (429), and an
    // interval table extends from its first partition.
    if (t->parti.parti_type == 0 && t->parti.parti_num <= 1 && t->parti.subparti_num <= 1) return 0;
    int (*parti)(Table*, Record*) = get_parti_no;
    int (*subparti)(Table*, Record*) = get_subparti_no;
    int p = parti ? parti(t, rec) : -1;
    if (p < 0) lm_raise(3, ERR_ROW_PARTI);
    if (t->parti.parti_online && !(t->parti.parti_online[p / 8] & (1u << (p % 8))))
        lm_raise(3, ERR_BAD_PARTI, t->parti.parti_names ? t->parti.parti_names[p] : "");
    int s = 0;
    if (t->parti.subparti_num > 1) {
        s = subparti ? subparti(t, rec) : -1;
        if (s < 0) lm_raise(3, ERR_ROW_SUBPARTI);
    }
    return p * (t->parti.subparti_num > 0 ? t->parti.subparti_num : 1) + s;
}

ROWID insert_heap_table(Table* t, Record* rec, int flags) {
    AutoPartiLock lock(t, true);
    int slot = row_slot(t, rec);
    uint32_t first = t->gsto_nos[slot];
    Row* row = make_heap_row(curr_mem(), t, rec, t->compress_level > 0);
    struct FreeRow {
        Row* r;
        ~FreeRow() { mc_free(r); }
    } fr{row};
    ROWID out;
    HotRing** rings = (HotRing**)__atomic_load_n(&t->insert_ctls, __ATOMIC_ACQUIRE);
    HotRing* ring = t->hotspot_num >= 2 && rings ? rings[slot] : nullptr;
    if (!ring) {
        out = place_row(t, get_tail_gstore(first, nullptr), row, flags, [&](uint32_t full) {
            uint32_t g = append_gstore(first, full, nullptr);
            if (!g) lm_raise(3, ERR_DISK_SPACE);
            return g;
        });
    } else {
        pthread_mutex_t* mx = ring_mutex(first);
        uint32_t idx;
        uint32_t g;
        auto renew = [&](uint32_t full) {
            pthread_mutex_lock(mx);
            uint32_t use = ring->gstos[idx];
            if (use == full) {
                // Still the full one: this thread grows the chain for the entry.
                try {
                    use = append_gstore(first, get_tail_gstore(first, nullptr), nullptr);
                } catch (...) {
                    pthread_mutex_unlock(mx);
                    throw;
                }
                if (use) ring->gstos[idx] = use;
            }
            pthread_mutex_unlock(mx);
            if (!use) lm_raise(3, ERR_DISK_SPACE);
            return use;
        };
        pthread_mutex_lock(mx);
        idx = ring->counter++ % (uint32_t)ring->n;
        g = ring->gstos[idx];
        pthread_mutex_unlock(mx);
        if (!g) g = renew(0);
        out = place_row(t, g, row, flags, renew);
    }
    add_index_rows(t, rec, out.w[0], flags);
    return out;
}


// Bulk load of a ready row image: no checks, triggers or LOB step; always
// the chain tail of the row's slot. The row's index entries are kept as an
// insert keeps them (an index in an online build logs the row), the B-tree
// unique check off.
void import_heap_table(Table* t, Row* row, int flags) {
    mark_hash_stale(t);
    AutoPartiLock lock(t, true);
    check_heap_image(row, -1);
    Record* rec = nullptr;
    bool indexed = t->indexes != nullptr;
    // Routed as an insert routes (row_slot): a partitioned table with one
    // partition too, whose bound can refuse the row and whose interval
    // extends it.
    bool parted = t->parti.parti_type != 0 || t->parti.parti_num > 1 || t->parti.subparti_num > 1;
    if (indexed || parted) {
        // The values are read through the row's own image (expanded when
        // compressed), which stays until the statement's context goes.
        LMVar* cell = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
        rec = row_to_record(curr_mem(), expanded_row(row, cell), t->field_num);
    }
    int slot = parted ? row_slot(t, rec) : 0;
    uint32_t first = t->gsto_nos[slot];
    uint32_t g = get_tail_gstore(first, nullptr);
    ROWID out{{0, 0}};
    for (;;) {
        Major m = find_major(g);
        int st = ERR_NO_MAJOR_COPY;
        if (m.store)
            st = import_heap_row(m.store, row, t->pctfree, out, flags);
        else if (rfc_import_heap_row)
            st = rfc_import_heap_row(m.node, m.store_no, row, t->pctfree, out, flags);
        else
            lm_raise(3, ERR_NO_SUPPORT);
        if (st == 0) break;
        if (st == ST_NOT_MAJOR) {
            reget_gstore(g);
        } else if (st == ST_FULL) {
            g = append_gstore(first, g, nullptr);
            if (!g) lm_raise(3, ERR_DISK_SPACE);
        } else {
            lm_raise(3, st);
        }
    }
    if (indexed) add_index_rows(t, rec, out.w[0], flags | INS_NO_UK_CHECK);
}
