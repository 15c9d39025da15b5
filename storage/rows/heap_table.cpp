// The heap part of an insert: the row's slot, the global store chosen (the
// slot's chain tail or its hot-spot ring, the chain grown when a store is
// full) and the row placed on the node of the store's major copy, then its
// index entries.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/modi.h"
#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/test_hooks.h"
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

namespace {

// The global store a new row of a slot goes to, and how to grow past it
// when it is full: the slot's chain tail, or the entry of its hot-spot ring
// the ring's counter picked (the entry renewed under the ring's mutex).
struct HeapPick {
    Table* t;
    uint32_t first;
    HotRing* ring;
    uint32_t idx;
    uint32_t g;
};

uint32_t grow_pick(HeapPick& p, uint32_t full) {
    if (!p.ring) {
        uint32_t g = append_gstore(p.first, full, nullptr);
        if (!g) lm_raise(3, ERR_DISK_SPACE);
        return p.g = g;
    }
    pthread_mutex_t* mx = ring_mutex(p.first);
    pthread_mutex_lock(mx);
    uint32_t use = p.ring->gstos[p.idx];
    if (use == full) {
        // Still the full one: this thread grows the chain for the entry.
        try {
            use = append_gstore(p.first, get_tail_gstore(p.first, nullptr), nullptr);
        } catch (...) {
            pthread_mutex_unlock(mx);
            throw;
        }
        if (use) p.ring->gstos[p.idx] = use;
    }
    pthread_mutex_unlock(mx);
    if (!use) lm_raise(3, ERR_DISK_SPACE);
    return p.g = use;
}

HeapPick pick_gstore(Table* t, int slot) {
    HeapPick p{t, t->gsto_nos[slot], nullptr, 0, 0};
    HotRing** rings = (HotRing**)__atomic_load_n(&t->insert_ctls, __ATOMIC_ACQUIRE);
    p.ring = t->hotspot_num >= 2 && rings ? rings[slot] : nullptr;
    if (!p.ring) {
        p.g = get_tail_gstore(p.first, nullptr);
        return p;
    }
    pthread_mutex_t* mx = ring_mutex(p.first);
    pthread_mutex_lock(mx);
    p.idx = p.ring->counter++ % (uint32_t)p.ring->n;
    p.g = p.ring->gstos[p.idx];
    pthread_mutex_unlock(mx);
    if (!p.g) grow_pick(p, 0);
    return p;
}

ROWID place_picked(HeapPick& p, Row* row, int flags) {
    return place_row(p.t, p.g, row, flags, [&](uint32_t full) { return grow_pick(p, full); });
}

}  // namespace

ROWID insert_heap_table(Table* t, Record* rec, int flags) {
    AutoPartiLock lock(t, true);
    int slot = row_slot(t, rec);
    Row* row = make_heap_row(curr_mem(), t, rec, t->compress_level > 0);
    struct FreeRow {
        Row* r;
        ~FreeRow() { mc_free(r); }
    } fr{row};
    HeapPick p = pick_gstore(t, slot);
    ROWID out = place_picked(p, row, flags);
    add_index_rows(t, rec, out.w[0], flags);
    return out;
}

// ---- the batched inserts of one statement ----
//
// Rows whose global store's major copy lies on another node wait in a
// group per (node, store); a group is sent as one multi-row call when it
// holds BATCH_ROWS rows or BATCH_BYTES bytes of images, and every group at
// the statement's flush. The call stores the rows in order until one
// answers a status other than 0; that row and the rest are then placed one
// by one (place_row: the store looked for again, or the chain grown), so a
// batch ends exactly as the rows sent singly would. Then, in the order the
// rows came, each row's index entries (whose unique check meets the rows of
// the statement stored before it), its change capture, its deferred checks
// and the caller's done call. Rows whose major copy is here and has copies
// on other nodes wait in a group of their own, stored at the flush the same
// way by sync_insert_heap_rows, so that their changes reach the copies as
// runs instead of a message and an acknowledgement a row; the other rows
// whose major copy is here (no copy, one node, or no replica layer in the
// program) are stored at once, as insert_heap_table stores them.

namespace {

// BATCH_QUEUED: the rows of every group and those stored here whose index
// entries wait with them.
enum { BATCH_ROWS = 200, BATCH_BYTES = 24000, BATCH_GROUPS = 16, BATCH_QUEUED = 1024 };

struct BatchRow {
    Record* rec;
    Row* row;
    HeapPick pick;
    ROWID out;
};

struct BatchGroup {
    uint16_t node;
    uint32_t store_no;
    int32_t n;
    int32_t bytes;
    BatchRow rows[BATCH_ROWS];
};

}  // namespace

struct InsBatch {
    Table* t;
    int flags;
    MemCtx* mem;  // the queued rows' records and images, reset after a flush
    InsDoneFn done;
    void* done_ctx;
    int32_t groups;
    int32_t queued;
    bool failed;  // a flush raised: what it left is not sent again
    int32_t fail_at;  // the queued row whose entries' check raised, or -1
    BatchGroup* group[BATCH_GROUPS];
    // The queued rows in their order, for the steps after the store.
    BatchRow** order;
    int32_t order_cap;
};

Table* ins_batch_table(InsBatch* b) { return b->t; }

namespace {
void grow_order(InsBatch* b) {
    int32_t cap = b->order_cap ? 2 * b->order_cap : 256;
    BatchRow** o = (BatchRow**)mc_alloc_size(curr_mem(), sizeof(BatchRow*) * (size_t)cap);
    if (b->queued) memcpy(o, b->order, sizeof(BatchRow*) * (size_t)b->queued);
    if (b->order) mc_free(b->order);
    b->order = o;
    b->order_cap = cap;
}
}  // namespace
int ins_batch_flags(InsBatch* b) { return b->flags; }
bool ins_batch_failed(InsBatch* b) { return b && b->failed; }
int ins_batch_failed_row(InsBatch* b) { return b && b->failed ? b->fail_at : -1; }
bool ins_batch_checks_keys(InsBatch* b) {
    return b && b->t->indexes && clu_node_num > 1 && !(b->flags & INS_NO_UK_CHECK);
}

Record* copy_record_cells(MemCtx* mem, Record* rec) {
    Record* c = make_record(mem, rec->col_num);
    LMVar* from = rec_cells(rec);
    LMVar* to = rec_cells(c);
    for (int i = 0; i < rec->col_num; i++) {
        CopyVar(mem, &to[i], &from[i]);
        to[i].flags2 = from[i].flags2;
    }
    return c;
}

namespace {

// A row whose major copy is here waits in a group when its changes would
// go to a copy elsewhere: the group's rows then reach each copy as runs.
bool queues_here(const Store* s) {
    return sync_insert_heap_rows && clu_node_num > 1 && (s->mirror_nid1 || s->mirror_nid2 || s->dup_mask);
}

// Sends group g's rows: to the major copy's node in multi-row calls, or,
// when it is here, stored by sync_insert_heap_rows. A row whose status
// stopped the rows is placed singly (its store looked for again, or the
// chain grown); the rows after it that were bound for the same global
// store follow it to the one it went to, and go on in batches to that
// store's major copy, wherever it is.
void send_group(InsBatch* b, BatchGroup* g) {
    Row* rows[BATCH_ROWS];
    ROWID ids[BATCH_ROWS];
    for (int32_t i = 0; i < g->n; i++) rows[i] = g->rows[i].row;
    uint16_t node = g->node;
    uint32_t store_no = g->store_no;
    Store* here = nullptr;
    bool batch = true;
    // Rows queued for a major copy here: the major looked for again, as it
    // may have left this node since.
    if (node == (uint16_t)my_node_id) {
        Major m = find_major(g->rows[0].pick.g);
        here = m.store;
        node = m.node;
        store_no = m.store_no;
        batch = !here || sync_insert_heap_rows;
    }
    for (int32_t at = 0; at < g->n;) {
        if (batch) {
            int st = 0;
            int32_t done =
                here ? sync_insert_heap_rows(here, rows + at, g->n - at, b->t->pctfree, ids + at, b->flags, &st)
                     : rfc_insert_heap_rows(node, store_no, rows + at, g->n - at, b->t->pctfree, ids + at, b->flags,
                                            &st);
            for (int32_t k = 0; k < done; k++) g->rows[at + k].out = ids[at + k];
            at += done;
            if (at == g->n) break;
        }
        BatchRow& r = g->rows[at];
        uint32_t was = r.pick.g;
        r.out = place_picked(r.pick, r.row, b->flags);
        for (int32_t k = at + 1; k < g->n; k++)
            if (g->rows[k].pick.g == was) g->rows[k].pick.g = r.pick.g;
        at++;
        if (at < g->n) {
            Major m = find_major(g->rows[at].pick.g);
            here = m.store;
            node = m.node;
            store_no = m.store_no;
            batch = !here || sync_insert_heap_rows;
        }
    }
}

}  // namespace

InsBatch* ins_batch_open(Table* t, int flags, InsDoneFn done, void* done_ctx) {
    if (!rfc_insert_heap_rows || t->org_kind != ORG_HEAP || t->temp_type != TEMP_NONE || t->triggers) return nullptr;
    if (flags & (INS_REPLACE | INS_IGNORE)) return nullptr;
    // A row that references a row of its own table must find the rows
    // before it stored.
    for (List* l = t->constraints; l; l = l->next) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind == CONS_CHECK_FKEY && ((CheckFKey*)c)->ref_table_id == t->head.obj_id) return nullptr;
    }
    InsBatch* b = (InsBatch*)mc_alloc0(curr_mem(), sizeof(InsBatch));
    b->t = t;
    b->flags = flags;
    b->mem = create_bin_mem(curr_mem(), 64 << 10, false, 0);
    b->done = done;
    b->done_ctx = done_ctx;
    return b;
}

ROWID insert_heap_table_batched(InsBatch* b, Record* rec) {
    Table* t = b->t;
    bool full = false;
    {
        AutoPartiLock lock(t, true);
        int slot = row_slot(t, rec);
        Row* row = make_heap_row(b->mem, t, rec, t->compress_level > 0);
        HeapPick p = pick_gstore(t, slot);
        Major m = find_major(p.g);
        if (m.store && !queues_here(m.store)) {
            ROWID out = place_picked(p, row, b->flags);
            mc_free(row);
            // In a cluster an indexed row's entries wait with the queued
            // rows' (in the statement's order), so that each index takes
            // them let by let.
            if (!t->indexes || clu_node_num <= 1) {
                add_index_rows(t, rec, out.w[0], b->flags);
                return out;
            }
            if (b->queued == b->order_cap) grow_order(b);
            BatchRow* r = (BatchRow*)mc_alloc0(b->mem, sizeof(BatchRow));
            r->rec = copy_record_cells(b->mem, rec);
            r->out = out;
            b->order[b->queued++] = r;
            if (b->queued < BATCH_QUEUED) return queued_rowid();
        } else {
            BatchGroup* g = nullptr;
            for (int32_t i = 0; i < b->groups && !g; i++)
                if (b->group[i]->node == m.node && b->group[i]->store_no == m.store_no) g = b->group[i];
            if (!g && b->groups == BATCH_GROUPS) {
                // Every group in use: the rows queued so far go first (the
                // image made for this row stays in the context, which a flush
                // resets, so it is made again after).
                mc_free(row);
                full = true;
            } else {
                if (!g) {
                    g = (BatchGroup*)mc_alloc_size(curr_mem(), sizeof(BatchGroup));
                    g->node = m.node;
                    g->store_no = m.store_no;
                    g->n = g->bytes = 0;
                    b->group[b->groups++] = g;
                }
                if (b->queued == b->order_cap) grow_order(b);
                BatchRow* r = &g->rows[g->n++];
                r->rec = copy_record_cells(b->mem, rec);
                r->row = row;
                r->pick = p;
                r->out = null_rowid();
                b->order[b->queued++] = r;
                g->bytes += heap_row_len(row) + 10;
                if (g->n < BATCH_ROWS && g->bytes < BATCH_BYTES && b->queued < BATCH_QUEUED) return queued_rowid();
            }
        }
    }
    ins_batch_flush(b);
    return full ? insert_heap_table_batched(b, rec) : queued_rowid();
}

#if LM_TEST_HOOKS
namespace {

// LM_TEST_BATCH_PAUSE names a file: while it says "pause", a statement
// stops after a flushed batch, writes "paused" and waits (at most 60 s)
// until the file says something else.
void batch_pause_hook() { test_hook_pause("LM_TEST_BATCH_PAUSE"); }

}  // namespace
#endif

void ins_batch_flush(InsBatch* b) {
    if (!b || !b->queued || b->failed) return;
    Table* t = b->t;
    b->failed = true;
    b->fail_at = -1;
    {
        AutoPartiLock lock(t, true);
        for (int32_t i = 0; i < b->groups; i++)
            if (b->group[i]->n) send_group(b, b->group[i]);
        if (t->indexes) {
            Record** recs = (Record**)mc_alloc_size(b->mem, sizeof(Record*) * (size_t)b->queued);
            uint64_t* pos = (uint64_t*)mc_alloc_size(b->mem, sizeof(uint64_t) * (size_t)b->queued);
            for (int32_t i = 0; i < b->queued; i++) {
                recs[i] = b->order[i]->rec;
                pos[i] = b->order[i]->out.w[0];
            }
            add_index_rows_batched(t, recs, pos, b->queued, b->flags, b->mem, &b->fail_at);
        }
        for (int32_t i = 0; i < b->queued; i++) {
            BatchRow* r = b->order[i];
            if (captured(t)) modi_send_insert(t, r->out, r->rec);
            reg_delay_constraints(t, r->rec, nullptr, r->out, 'i');
            if (b->done) b->done(b->done_ctx, r->rec, r->out);
        }
        ins_batch_drop(b);
    }
    b->failed = false;
#if LM_TEST_HOOKS
    batch_pause_hook();
#endif
}

void ins_batch_drop(InsBatch* b) {
    if (!b) return;
    for (int32_t i = 0; i < b->groups; i++) mc_free(b->group[i]);
    b->groups = 0;
    b->queued = 0;
    b->failed = false;
    b->mem->reset(b->mem);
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
