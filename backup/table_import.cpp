// The batch inserter of heap tables (TableImport1).
//
// One load, one slot entry (PartiImport1) per (partition, sub-partition):
//
//   queued --insert--> queued (ring of at most 8192 row images)
//   queued --ring full / flush: batch_insert--> stored (front of the ring)
//   stored rows leave the ring; the rest stay queued for the next batch,
//   which goes to a newly appended global store.
//
// Invariants:
//  1. A row leaves the ring only after its store took it: a failed batch
//     keeps every row it did not store.
//  2. A load that holds the table's import lock (kind 0xA) fills the chain
//     tail; one that did not get it within 100 ms appends a global store of
//     its own to each chain first, so two loads never fill the same store.
//  3. The rows are stored without undo or redo (import_heap_row): they are
//     durable at the commit of the loading transaction, which writes and
//     syncs the filled blocks first. A load that fails leaves the rows it
//     stored; the caller decides what becomes of them (a new store of a
//     failed statement is dropped whole).
//  4. A copy of the store on another node is reached through the cluster's
//     pipe, which is not linked: such a batch is refused with 19067 before
//     any of its rows is stored.
//  5. The LOB values a queued row points at were stored (without undo, so
//     no rollback takes them back) before the row was queued; a batch of a
//     table with LOB columns first makes the redo of those values durable,
//     so a block holding such a row never reaches the disk ahead of the
//     values it names (the rows themselves write no redo).
#define LM_CALL_UP  // partition routing is a seam of the catalogue (runtime/seam.h)
#include "backup/table_import.h"

#include <cstring>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/rows_int.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "runtime/thd.h"

namespace {

constexpr int32_t RING = 8192;
constexpr int32_t IMPORT_LOCK_WAIT_MS = 100;
// How often a batch is sent again after its store moved its major copy.
constexpr int32_t MAJOR_TRIES = 100;

uint64_t import_lock_id(const Table* t) {
    return 0xA000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
}

}  // namespace

struct PartiImport1 {
    uint32_t chain;
    uint32_t current;
    Row* ring[RING];
    uint32_t start;
    uint32_t count;
    int32_t pctfree;
    int32_t queued_bytes;
    // The table has LOB columns (invariant 5).
    bool lobs;
    // The global stores this entry filled (for sync_stores), in mem.
    MemCtx* mem;
    uint32_t* filled;
    int32_t filled_num;
    int32_t filled_cap;

    void init(MemCtx* m, uint32_t chain_gstore, int32_t pct, bool lock_held, bool has_lobs) {
        mem = m;
        lobs = has_lobs;
        chain = chain_gstore;
        start = count = 0;
        pctfree = pct;
        queued_bytes = 0;
        if (lock_held) {
            current = get_tail_gstore(chain, nullptr);
        } else {
            current = append_imp_gstore(chain, nullptr);
            if (!current) lm_raise(3, ERR_DISK_SPACE);
        }
        note_filled(current);
    }

    void note_filled(uint32_t g) {
        if (filled_num == filled_cap) {
            int32_t cap = filled_cap ? filled_cap * 2 : 8;
            uint32_t* more = (uint32_t*)mc_alloc0(mem, (uint32_t)(sizeof(uint32_t) * (size_t)cap));
            if (filled_num) memcpy(more, filled, sizeof(uint32_t) * (size_t)filled_num);
            if (filled) mc_free(filled);
            filled = more;
            filled_cap = cap;
        }
        filled[filled_num++] = g;
    }

    void insert(Row* row) {
        ring[(start + count) % RING] = row;
        count++;
        queued_bytes += heap_row_len(row);
        if (count == RING) batch_insert();
    }

    // Stores the queued rows from the front of the ring into the current
    // global store until it is full (invariant 1).
    void batch_insert() {
        if (lobs && count > 0) flush_redo_log(0);  // invariant 5
        for (int32_t tries = 0;; tries++) {
            GStore g{};
            if (!get_gstore(current, g)) lm_raise(3, ERR_NO_MAJOR_COPY);
            for (int i = 0; i < 3; i++)
                if (g.node_ids[i] != 0 && gs_state(g, i) != 3 && g.node_ids[i] != (uint16_t)my_node_id)
                    lm_raise(3, ERR_NO_SUPPORT);  // invariant 4
            Major m = find_major(current);
            if (!m.store) lm_raise(3, ERR_NO_SUPPORT);
            uint32_t stored = 0;
            int st = 0;
            while (stored < count) {
                Row* row = ring[(start + stored) % RING];
                ROWID out{{0, 0}};
                st = import_heap_row(m.store, row, pctfree, out, 0);
                if (st != 0) break;
                stored++;
            }
            for (uint32_t i = 0; i < stored; i++) {
                Row*& r = ring[(start + i) % RING];
                queued_bytes -= heap_row_len(r);
                mc_free(r);
                r = nullptr;
            }
            start = (start + stored) % RING;
            count -= stored;
            if (st == ST_NOT_MAJOR) {
                if (tries >= MAJOR_TRIES) lm_raise(3, ERR_NOT_MAJOR);
                reget_gstore(current);
                continue;
            }
            if (st != 0 && st != ST_FULL) lm_raise(3, st);
            if (count == 0) return;
            // The store is full: the rest goes to a new one of the chain.
            current = append_imp_gstore(chain, nullptr);
            if (!current) lm_raise(3, ERR_DISK_SPACE);
            note_filled(current);
            if (stored > 0 || count < (uint32_t)RING) return;
        }
    }

    void flush() {
        while (count > 0) batch_insert();
    }

    void release() {
        for (uint32_t i = 0; i < count; i++) mc_free(ring[(start + i) % RING]);
        count = 0;
    }
};

TableImport::~TableImport() = default;

TableImport1::TableImport1(Table* t) : TableImport1(t, false, true) {}

TableImport1::TableImport1(Table* t, bool lock_held) : TableImport1(t, lock_held, false) {}

TableImport1::TableImport1(Table* t, bool lock_held, bool take_lock) : table_(t), own_lock_(take_lock) {
    if (t->org_kind != ORG_HEAP || !t->gsto_nos) lm_raise(3, ERR_NO_SUPPORT);
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    slot_num_ = pn * sn;
    lock_held_ = take_lock ? glock(import_lock_id(t), LOCK_X, IMPORT_LOCK_WAIT_MS) != LOCK_REFUSED : lock_held;
    mem_ = take_lock ? create_link_mem(curr_mem(), false) : shared_pool(curr_mem());
    slots_ = (PartiImport1**)mc_alloc0(mem_, (uint32_t)(sizeof(PartiImport1*) * (size_t)slot_num_));
    try {
        for (int32_t i = 0; i < slot_num_; i++) {
            slots_[i] = (PartiImport1*)mc_alloc0(mem_, sizeof(PartiImport1));
            slots_[i]->init(mem_, t->gsto_nos[i], t->pctfree, lock_held_, t->lob_num > 0);
        }
    } catch (...) {
        if (lock_held_ && own_lock_) gunlock(import_lock_id(t), LOCK_X);
        clear_link_mem(mem_);
        mc_free(mem_);
        throw;
    }
}

TableImport1::~TableImport1() {
    for (int32_t i = 0; i < slot_num_; i++)
        if (slots_[i]) slots_[i]->release();
    if (lock_held_ && own_lock_) gunlock(import_lock_id(table_), LOCK_X);
    clear_link_mem(mem_);
    mc_free(mem_);
}

MemCtx* shared_pool(MemCtx* holder) {
    LinkMem* lm = (LinkMem*)mc_alloc0(holder, sizeof(LinkMem));
    init_link_mem(lm, true, nullptr);
    return &lm->head;
}

bool import_lock_x(Table* t, int32_t wait_ms) {
    return glock(import_lock_id(t), LOCK_X, wait_ms) != LOCK_REFUSED;
}

void import_unlock_x(Table* t) { gunlock(import_lock_id(t), LOCK_X); }

int32_t TableImport1::route(Record* rec) {
    Table* t = table_;
    if (slot_num_ == 1 && t->parti.parti_type == 0) return 0;
    int (*parti)(Table*, Record*) = get_parti_no;
    int (*subparti)(Table*, Record*) = get_subparti_no;
    if (!parti) lm_raise(3, ERR_NO_SUPPORT);
    int p = t->parti.parti_type ? parti(t, rec) : 0;
    if (p < 0) lm_raise(3, ERR_ROW_PARTI);
    int s = 0;
    if (t->parti.subparti_num >= 2) {
        if (!subparti) lm_raise(3, ERR_NO_SUPPORT);
        s = subparti(t, rec);
        if (s < 0) lm_raise(3, ERR_ROW_SUBPARTI);
    }
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    int32_t idx = p * sn + s;
    if (idx < 0 || idx >= slot_num_) lm_raise(3, ERR_ROW_PARTI);
    return idx;
}

void TableImport1::insert(Record* rec) {
    if (flushed_) lm_raise(3, ERR_NO_SUPPORT);
    int32_t idx = route(rec);
    Row* row = make_heap_row(mem_, table_, rec, table_->compress_level > 0);
    slots_[idx]->insert(row);
}

void TableImport1::flush() {
    flushed_ = true;
    for (int32_t i = 0; i < slot_num_; i++) slots_[i]->flush();
}

void TableImport1::insert_row(int32_t slot, Row* row) {
    if (flushed_) lm_raise(3, ERR_NO_SUPPORT);
    if (slot < 0 || slot >= slot_num_) lm_raise(3, ERR_ROW_PARTI);
    slots_[slot]->insert(row);
}

void TableImport1::sync_stores() {
    for (int32_t i = 0; i < slot_num_; i++) {
        PartiImport1* p = slots_[i];
        for (int32_t k = 0; k < p->filled_num; k++) {
            Major m = find_major(p->filled[k]);
            if (m.store && !flush_store_buffs(m.store)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)m.store->store_no, 0);
        }
    }
}

// ---- the index-organised inserter ----

TableImport2::TableImport2(Table* t) : table_(t) {
    if (!t || t->org_kind != ORG_INDEX || !t->org_index) lm_raise(3, ERR_NO_SUPPORT);
}

TableImport2::~TableImport2() = default;

namespace {

// The rows bypass the table's insert, and the key index takes a row whose
// key it holds already: its unique keys are checked here, as an INSERT
// checks them (a restored file or a narrowing row copy may bring a
// duplicate).
void check_unique_keys(Table* t, Record* rec) {
    for (List* l = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); l; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind == CONS_UKEY && c->enable && !c->deferred) check_ukey(c, t, rec, nullptr, 'i');
    }
}

}  // namespace

void TableImport2::insert(Record* rec) {
    if (flushed_) lm_raise(3, ERR_NO_SUPPORT);
    check_unique_keys(table_, rec);
    (void)insert_iot_table(table_, rec, 0);
}

// Every row is stored by insert: nothing waits.
void TableImport2::flush() { flushed_ = true; }
