// The heap part of an insert: the row's slot, the global store chosen (the
// slot's chain tail or its hot-spot ring, the chain grown when a store is
// full) and the row placed on the node of the store's major copy, then its
// index entries.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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
//
// A batch the statement lets fly (ins_batch_let_fly) is flushed in two
// halves when it fills: its multi-row calls are posted (one in flight to
// a node at a time) and its own node's groups stored, and the statement
// goes on reading and queueing the next batch while the other nodes store
// theirs. The batch in flight is landed (land_flight: the answers taken,
// the rows a status stopped placed singly, then the steps after the store
// in the rows' order) before the next batch is sent, at ins_batch_flush
// (the statement's end, and a deferred key check's settling before a row's
// error) and by ins_batch_land, so that every step after the store still
// comes in the statement's order, one batch after the other. The states of
// a batch's rows: queued (the current batch) -> in flight (posted, not
// answered; their own node's rows already stored) -> landed (their steps
// done, their memory reset). At most one batch is in flight; its rows live
// in their own memory context (the two contexts swap as a batch takes off).
// A flush that lands every row before it returns (a batch that may not
// fly, and the statement's flush) takes off the same way and lands at once,
// so that its groups for other nodes are stored together too, not one call
// after the other.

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

// The rows of one batch: the current one, or the one in flight.
struct BatchRows {
    MemCtx* mem;  // their records and images, reset once they are landed or dropped
    int32_t groups;
    int32_t queued;
    BatchGroup* group[BATCH_GROUPS];
    RowsCall* call[BATCH_GROUPS];  // in flight: group i's call posted and not yet taken
    // The queued rows in their order, for the steps after the store.
    BatchRow** order;
    int32_t order_cap;
};

}  // namespace

struct InsBatch {
    Table* t;
    int flags;
    InsDoneFn done;
    void* done_ctx;
    bool failed;  // a flush raised: what it left is not sent again
    int32_t fail_at;  // the queued row whose entries' check raised, or -1
    bool may_fly;  // ins_batch_let_fly
    bool flying;   // fly holds a batch
    BatchRows cur;
    BatchRows fly;
};

Table* ins_batch_table(InsBatch* b) { return b->t; }

#if LM_TEST_HOOKS
namespace {

// LM_TEST_BATCH_PAUSE names a file: while it says "pause", a statement
// stops after a flushed batch, writes "paused" and waits (at most 60 s)
// until the file says something else.
void batch_pause_hook() { test_hook_pause("LM_TEST_BATCH_PAUSE"); }

}  // namespace
#endif


namespace {
void grow_order(BatchRows& q) {
    int32_t cap = q.order_cap ? 2 * q.order_cap : 256;
    BatchRow** o = (BatchRow**)mc_alloc_size(curr_mem(), sizeof(BatchRow*) * (size_t)cap);
    if (q.queued) memcpy(o, q.order, sizeof(BatchRow*) * (size_t)q.queued);
    if (q.order) mc_free(q.order);
    q.order = o;
    q.order_cap = cap;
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

// Sends group g's rows from row start on: to the major copy's node in
// multi-row calls, or, when it is here, stored by sync_insert_heap_rows.
// A row whose status stopped the rows is placed singly (its store looked
// for again, or the chain grown); the rows after it that were bound for
// the same global store follow it to the one it went to, and go on in
// batches to that store's major copy, wherever it is. A start above 0 is
// the row whose status stopped a posted call: it is placed singly first.
void send_group(InsBatch* b, BatchGroup* g, int32_t start = 0) {
    Row* rows[BATCH_ROWS];
    ROWID ids[BATCH_ROWS];
    for (int32_t i = 0; i < g->n; i++) rows[i] = g->rows[i].row;
    uint16_t node = g->node;
    uint32_t store_no = g->store_no;
    Store* here = nullptr;
    bool batch = start == 0;
    // Rows queued for a major copy here: the major looked for again, as it
    // may have left this node since.
    if (batch && node == (uint16_t)my_node_id) {
        Major m = find_major(g->rows[0].pick.g);
        here = m.store;
        node = m.node;
        store_no = m.store_no;
        batch = !here || sync_insert_heap_rows;
    }
    for (int32_t at = start; at < g->n;) {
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

// The steps after the store of q's rows, in their order: index entries,
// capture, deferred checks, the done call.
void finish_rows(InsBatch* b, BatchRows& q) {
    Table* t = b->t;
    if (t->indexes) {
        Record** recs = (Record**)mc_alloc_size(q.mem, sizeof(Record*) * (size_t)q.queued);
        uint64_t* pos = (uint64_t*)mc_alloc_size(q.mem, sizeof(uint64_t) * (size_t)q.queued);
        for (int32_t i = 0; i < q.queued; i++) {
            recs[i] = q.order[i]->rec;
            pos[i] = q.order[i]->out.w[0];
        }
        add_index_rows_batched(t, recs, pos, q.queued, b->flags, q.mem, &b->fail_at);
    }
    for (int32_t i = 0; i < q.queued; i++) {
        BatchRow* r = q.order[i];
        if (captured(t)) modi_send_insert(t, r->out, r->rec);
        reg_delay_constraints(t, r->rec, nullptr, r->out, 'i');
        if (b->done) b->done(b->done_ctx, r->rec, r->out);
    }
}

// q emptied: its groups freed and its memory reset; a call still posted is
// dropped (its answer waited for as the transport allows, nothing raised).
void clear_rows(BatchRows& q) {
    for (int32_t i = 0; i < q.groups; i++) {
        if (q.call[i]) {
            RowsCall* c = q.call[i];
            q.call[i] = nullptr;
            rfc_insert_heap_rows_drop(c);
        }
        mc_free(q.group[i]);
    }
    q.groups = 0;
    q.queued = 0;
    q.mem->reset(q.mem);
}

// The answer of group i of the batch in flight taken, and the rows its
// status stopped placed as send_group places them.
void take_call(InsBatch* b, int32_t i) {
    BatchGroup* g = b->fly.group[i];
    RowsCall* c = b->fly.call[i];
    b->fly.call[i] = nullptr;
    ROWID ids[BATCH_ROWS];
    int st = 0;
    int32_t done = rfc_insert_heap_rows_take(c, ids, &st);
    for (int32_t k = 0; k < done; k++) g->rows[k].out = ids[k];
    if (done < g->n) send_group(b, g, done);
}

// The batch in flight landed: every answer taken, then its rows' steps
// after the store.
void land_flight(InsBatch* b) {
    if (!b->flying) return;
    for (int32_t i = 0; i < b->fly.groups; i++)
        if (b->fly.call[i]) take_call(b, i);
    finish_rows(b, b->fly);
    clear_rows(b->fly);
    b->flying = false;
}

// The current batch takes off: it becomes the batch in flight (the one
// before landed already) and its remote groups are posted, one call a node
// in flight: a second group for a node is posted once the first's answer is
// taken. Its own node's groups are stored meanwhile: the first before those
// takes, the others after, so that each call has work of this node's to
// hide behind.
void take_off(InsBatch* b) {
    BatchRows& f = b->fly;
    BatchRows& c = b->cur;
    std::swap(f.mem, c.mem);
    std::swap(f.order, c.order);
    std::swap(f.order_cap, c.order_cap);
    f.groups = c.groups;
    f.queued = c.queued;
    for (int32_t i = 0; i < c.groups; i++) {
        f.group[i] = c.group[i];
        f.call[i] = nullptr;
    }
    c.groups = 0;
    c.queued = 0;
    b->flying = true;
    Table* t = b->t;
    Row* rows[BATCH_ROWS];
    auto post = [&](int32_t i) {
        BatchGroup* g = f.group[i];
        for (int32_t k = 0; k < g->n; k++) rows[k] = g->rows[k].row;
        f.call[i] = rfc_insert_heap_rows_post(g->node, g->store_no, rows, g->n, t->pctfree, b->flags);
    };
    auto posted_to = [&](uint16_t node) {
        for (int32_t j = 0; j < f.groups; j++)
            if (f.call[j] && f.group[j]->node == node) return j;
        return -1;
    };
    auto local = [&](int32_t i) { return f.group[i]->node == (uint16_t)my_node_id; };
    int32_t later[BATCH_GROUPS];
    int32_t nlater = 0;
    for (int32_t i = 0; i < f.groups; i++) {
        if (!f.group[i]->n || local(i)) continue;
        if (posted_to(f.group[i]->node) < 0)
            post(i);
        else
            later[nlater++] = i;
    }
    int32_t i = 0;
    for (; i < f.groups; i++)
        if (f.group[i]->n && local(i)) {
            send_group(b, f.group[i++]);
            break;
        }
    for (int32_t k = 0; k < nlater; k++) {
        int32_t j = posted_to(f.group[later[k]]->node);
        if (j >= 0) take_call(b, j);
        post(later[k]);
    }
    for (; i < f.groups; i++)
        if (f.group[i]->n && local(i)) send_group(b, f.group[i]);
    bool any = false;
    for (int32_t k = 0; k < f.groups; k++) any = any || f.call[k];
    // Nothing left in flight (every group was this node's): landed at once.
    if (!any) land_flight(b);
}

// Whether the batch's groups for other nodes can be posted (take_off): the
// split calls are in the program. A batch that may not fly gets the
// context of a batch in flight here, the first time it is flushed.
bool can_post(InsBatch* b) {
    if (b->may_fly) return true;
    if (clu_node_num <= 1 || !rfc_insert_heap_rows_post || !rfc_insert_heap_rows_take || !rfc_insert_heap_rows_drop)
        return false;
    if (!b->fly.mem) b->fly.mem = create_bin_mem(b->cur.mem->parent, 64 << 10, false, 0);
    return true;
}

// keep: a batch that may fly is left in flight (the internal flush of a
// full batch); otherwise every row is landed before it returns.
void flush_batch(InsBatch* b, bool keep) {
    if (!b || b->failed || (!b->cur.queued && !b->flying)) return;
    Table* t = b->t;
    b->failed = true;
    b->fail_at = -1;
    {
        AutoPartiLock lock(t, true);
        land_flight(b);
        if (b->cur.queued) {
            if (keep && b->may_fly) {
                take_off(b);
            } else if (can_post(b)) {
                // Landed at once, but its groups for other nodes posted
                // together as a flying batch's are: each node stores its
                // rows while the others and this one store theirs, instead
                // of one call after the other.
                take_off(b);
                land_flight(b);
            } else {
                for (int32_t i = 0; i < b->cur.groups; i++)
                    if (b->cur.group[i]->n) send_group(b, b->cur.group[i]);
                finish_rows(b, b->cur);
                clear_rows(b->cur);
            }
        }
    }
    b->failed = false;
#if LM_TEST_HOOKS
    batch_pause_hook();
#endif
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
    b->cur.mem = create_bin_mem(curr_mem(), 64 << 10, false, 0);
    b->done = done;
    b->done_ctx = done_ctx;
    return b;
}

void ins_batch_let_fly(InsBatch* b) {
    // A single server stores every row at once: nothing would fly.
    if (!b || b->may_fly || clu_node_num <= 1 || !rfc_insert_heap_rows_post || !rfc_insert_heap_rows_take ||
        !rfc_insert_heap_rows_drop)
        return;
    b->fly.mem = create_bin_mem(curr_mem(), 64 << 10, false, 0);
    b->may_fly = true;
}

bool ins_batch_in_flight(InsBatch* b) { return b && b->flying && !b->failed; }

ROWID insert_heap_table_batched(InsBatch* b, Record* rec) {
    Table* t = b->t;
    BatchRows& q = b->cur;
    bool full = false;
    {
        AutoPartiLock lock(t, true);
        int slot = row_slot(t, rec);
        Row* row = make_heap_row(q.mem, t, rec, t->compress_level > 0);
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
            if (q.queued == q.order_cap) grow_order(q);
            BatchRow* r = (BatchRow*)mc_alloc0(q.mem, sizeof(BatchRow));
            r->rec = copy_record_cells(q.mem, rec);
            r->out = out;
            q.order[q.queued++] = r;
            if (q.queued < BATCH_QUEUED) return queued_rowid();
        } else {
            BatchGroup* g = nullptr;
            for (int32_t i = 0; i < q.groups && !g; i++)
                if (q.group[i]->node == m.node && q.group[i]->store_no == m.store_no) g = q.group[i];
            if (!g && q.groups == BATCH_GROUPS) {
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
                    q.call[q.groups] = nullptr;
                    q.group[q.groups++] = g;
                }
                if (q.queued == q.order_cap) grow_order(q);
                BatchRow* r = &g->rows[g->n++];
                r->rec = copy_record_cells(q.mem, rec);
                r->row = row;
                r->pick = p;
                r->out = null_rowid();
                q.order[q.queued++] = r;
                g->bytes += heap_row_len(row) + 10;
                if (g->n < BATCH_ROWS && g->bytes < BATCH_BYTES && q.queued < BATCH_QUEUED) return queued_rowid();
            }
        }
    }
    flush_batch(b, true);
    return full ? insert_heap_table_batched(b, rec) : queued_rowid();
}

void ins_batch_flush(InsBatch* b) { flush_batch(b, false); }

void ins_batch_land(InsBatch* b) {
    if (!ins_batch_in_flight(b)) return;
    b->failed = true;
    b->fail_at = -1;
    {
        AutoPartiLock lock(b->t, true);
        land_flight(b);
    }
    b->failed = false;
}

void ins_batch_drop(InsBatch* b) {
    if (!b) return;
    clear_rows(b->cur);
    if (b->flying) {
        clear_rows(b->fly);
        b->flying = false;
    }
    b->failed = false;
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
