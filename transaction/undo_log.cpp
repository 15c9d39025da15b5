// The undo log of a transaction: items appended to undo blocks, read back,
// applied in reverse order, and released when the transaction ends.
//
// Undo block: bytes 16-23 the id of the transaction that wrote in it last,
// 24-31 the next block of the log (space, block), 32-33 bytes used in the
// item area, from byte 34 items as [u16 length][item]. An item that does
// not fit is split into pieces of kind 100, the later ones first in the
// following blocks. A block may hold the items of several logs of one
// transaction slot, one after another: a log's last block stays with its
// slot and the slot's next log goes on writing after its items (the head's
// first_off says where), so that one-row transactions do not each take a
// fresh block and hold it for the release delay.
//
// A log:  empty (head 0) --first item--> head and unit held (the unit the
//                          slot kept, from first_off on, or a fresh one)
//         held --block full--> next unit appended (record 94)
//         held --commit--> head reset after the commit record and kept by
//                          the slot; the last unit kept by the slot too
//                          when room is left in it (cut from the units
//                          before it, record 93), the rest queued for
//                          delayed release
//         held --rollback kept for reuse--> reset (head negated)
// Invariants:
//   1. Every byte written to an undo block is registered (record 95) before
//      the block is released, and the block's redo position covers it.
//   2. A committed transaction's head is reset (record 89) only after its
//      commit record, and before a strict commit returns both are on disk;
//      so recovery finds a transaction id in a head only when the
//      transaction may still be unfinished or its commit was replayed.
//   3. A walk that meets a broken chain (foreign item, offset beyond the
//      used bytes, missing piece) reports an error; it never takes the
//      break for the chain's end.
//   4. An item stays where it was written until its unit is released, at
//      least undo_delay_free ms after the end of the last log that wrote in
//      the unit: a later log of the slot only appends after it, and a
//      rollback that starts a log again keeps what came before its base.
//      A reader therefore checks the item's own transaction id, not the
//      block's.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "catalog/obj_state.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/iot.h"
#include "storage/space.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

// Undo actions of heap rows and row counts, referenced strongly so that a
// static link always brings them in.
int undo_set_row_num(void* item);
int undo_heap_insert(void* item);
int undo_heap_replace(void* item);
int undo_heap_part_update(void* item);
int undo_heap_delete(void* item);
int undo_lob_ctl(void* item);
int undo_lob_data(void* item);
// The undo actions of index-organised rows: storage/index/iot.h.

enum { BLK_HDR = 34, ERR_UNDO_CHAIN = ERR_SBLK_ERROR };

static inline int32_t addr_space(int64_t a) { return (int32_t)((uint64_t)a >> 48); }
static inline int32_t addr_blk(int64_t a) { return (int32_t)(((uint64_t)a >> 16) & 0xFFFFFFFFu); }
static inline int32_t addr_off(int64_t a) { return (int32_t)(a & 0xFFFF); }

static inline uint16_t blk_used(const char* f) {
    uint16_t u;
    memcpy(&u, f + 32, 2);
    return u;
}
static inline uint64_t blk_tid(const char* f) {
    uint64_t t;
    memcpy(&t, f + 16, 8);
    return t;
}

static Buffer* lock_undo_blk(int32_t space, int32_t blk, LockT mode, int32_t flags = 0) {
    Buffer* b = lock_space_buff(space, blk, mode, flags);
    if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, space, blk);
    return b;
}

// ---- redo of undo writes -------------------------------------------------------

#pragma pack(push, 1)
struct XUndoBlkLink {  // 94
    uint16_t type;
    uint8_t hdr[14];
    uint32_t space, blk, next_space, next_blk;
};
struct XUndoData {  // 95, followed by the bytes
    uint16_t type;
    uint8_t hdr[14];
    int32_t space, blk;
    uint64_t tid;
    uint16_t off, len;
};
#pragma pack(pop)
static_assert(sizeof(XUndoBlkLink) == 32 && sizeof(XUndoData) == 36, "undo write records");

int redo_undo_blk_link(void* p) {
    XUndoBlkLink r;
    memcpy(&r, p, sizeof r);
    Buffer* b = lock_undo_blk((int32_t)r.space, (int32_t)r.blk, LOCK_X);
    memcpy(b->frame + 24, &r.next_space, 4);
    memcpy(b->frame + 28, &r.next_blk, 4);
    unlock_buff(b, 2, true);
    return 1;
}

int redo_undo_data(void* p) {
    XUndoData r;
    memcpy(&r, p, sizeof r);
    if ((int32_t)r.off + r.len + BLK_HDR > g_blk_size) lm_raise(7, ERR_SBLK_ERROR, my_node_id, r.space, r.blk);
    Buffer* b = lock_undo_blk(r.space, r.blk, LOCK_X);
    memcpy(b->frame + 16, &r.tid, 8);
    memcpy(b->frame + BLK_HDR + r.off, (char*)p + sizeof r, r.len);
    memset(b->frame + 24, 0, 8);
    uint16_t used = (uint16_t)(r.off + r.len);
    memcpy(b->frame + 32, &used, 2);
    unlock_buff(b, 2, true);
    return 1;
}

// ---- writing -----------------------------------------------------------------------

// Starts a fresh block for the log: its first 40 bytes zeroed.
static void start_blk(UndoLog* log, const UndoUnit& u) {
    log->unit = u.unit_no;
    log->space_id = u.space_id;
    log->block_no = u.block_no;
    log->used = 0;
    Buffer* b = lock_undo_blk(u.space_id, u.block_no, LOCK_X, LBF_NEW);
    memset(b->frame, 0, 40);
    unlock_buff(b, 2, true);
}

static void ids_of(uint64_t tid, uint16_t& rn, uint64_t& rt) {
    TransCtl* c = curr_trans();
    if (c && c->l_tid == tid) {
        rn = c->r_nid;
        rt = c->r_tid;
    } else {
        rn = (uint16_t)(my_node_id > 0 ? my_node_id : 0);
        rt = tid;
    }
}

// Copies n bytes (as one [len][bytes] entry of length len) at the log's used
// offset of its current block and registers them.
static int64_t put_entry(UndoLog* log, uint64_t tid, uint16_t len, const void* a, int32_t na, const void* b2,
                         int32_t nb, RedoFollow* next = nullptr) {
    int32_t total = 2 + na + nb;
    char* rb = (char*)mc_alloc(curr_mem(), (uint32_t)(sizeof(XUndoData) + total));
    XUndoData r = {};
    r.type = 95;
    r.space = log->space_id;
    r.blk = log->block_no;
    r.tid = tid;
    r.off = (uint16_t)log->used;
    r.len = (uint16_t)total;
    memcpy(rb, &r, sizeof r);
    memcpy(rb + sizeof r, &len, 2);
    memcpy(rb + sizeof r + 2, a, (size_t)na);
    if (nb) memcpy(rb + sizeof r + 2 + na, b2, (size_t)nb);
    Buffer* b = lock_undo_blk(log->space_id, log->block_no, LOCK_X);
    memcpy(b->frame + 16, &tid, 8);
    memcpy(b->frame + BLK_HDR + log->used, rb + sizeof r, (size_t)total);
    int64_t at = (int64_t)undo_addr(log->space_id, log->block_no, log->used);
    log->used += total;
    uint16_t used = (uint16_t)log->used;
    memcpy(b->frame + 32, &used, 2);
    uint64_t pos;
    uint64_t two[2];
    if (next && reg_redo_pair(rb, (int32_t)(sizeof r + total), next->body, next->n, two)) {
        pos = two[0];
        next->put = true;
        next->pos = two[1];
    } else {
        pos = reg_redo_item(rb, (int32_t)(sizeof r + total));
    }
    if (pos > b->redo_pos) b->redo_pos = pos;
    unlock_buff(b, 2, true);
    mc_free(rb);
    return at;
}

static void append_undo_log(UndoLog* log, uint64_t tid) {
    uint16_t rn;
    uint64_t rt;
    ids_of(tid, rn, rt);
    log->prev_unit = log->unit;
    UndoUnit u;
    alloc_undo_unit(log->unit, &u);
    set_undo_head(log->head, tid, rn, rt, u.unit_no, (uint16_t)log->base);
    XUndoBlkLink r = {};
    r.type = 94;
    r.space = (uint32_t)log->space_id;
    r.blk = (uint32_t)log->block_no;
    r.next_space = (uint32_t)u.space_id;
    r.next_blk = (uint32_t)u.block_no;
    Buffer* b = lock_undo_blk(log->space_id, log->block_no, LOCK_X);
    memcpy(b->frame + 24, &r.next_space, 4);
    memcpy(b->frame + 28, &r.next_blk, 4);
    uint64_t pos = reg_redo_item(&r, sizeof r);
    if (pos > b->redo_pos) b->redo_pos = pos;
    unlock_buff(b, 2, true);
    start_blk(log, u);
}

// The first unit of a log: the unit its slot kept from its last log (same
// tables), a spare, or one from the free list. Returns where the log goes
// on in the unit's block: 0 starts the block afresh; above 0, past the
// items of the slot's earlier logs, which stay there for their readers.
static int32_t first_unit(TransCtl* ctl, UndoUnit* u) {
    if (ctl && ctl->undo_kept_unit > 0) {
        bool same = ctl->undo_kept_gen == undo_tables_gen();
        u->unit_no = ctl->undo_kept_unit;
        u->link = 0;
        u->space_id = ctl->undo_kept_space;
        u->block_no = ctl->undo_kept_blk;
        int32_t from = ctl->undo_kept_used;
        ctl->undo_kept_unit = 0;
        ctl->undo_kept_used = 0;
        if (same) return from;
    }
    if (!take_spare_unit(u)) alloc_undo_unit(0, u);
    return 0;
}

// Makes u the log's first unit, its items written from offset `from` of
// the block on.
static void first_blk(UndoLog* log, const UndoUnit& u, int32_t from) {
    log->prev_unit = 0;
    log->base = from;
    if (from == 0) {
        start_blk(log, u);
        return;
    }
    log->unit = u.unit_no;
    log->space_id = u.space_id;
    log->block_no = u.block_no;
    log->used = from;
    log->followed = true;  // the earlier logs' items before it
}

// Gives the log a head naming the transaction and a unit to write in: a
// fresh head and unit for a log that has none, the kept head (reset, so
// negated) named again for a log reset for reuse.
static void open_log(UndoLog* log, uint64_t tid, TransCtl* ctl = nullptr) {
    uint16_t rn;
    uint64_t rt;
    ids_of(tid, rn, rt);
    if (log->head == 0) {
        UndoUnit u;
        first_blk(log, u, first_unit(ctl, &u));
        log->head = alloc_undo_head(tid, rn, rt, u.unit_no, (uint16_t)log->base);
    } else if (log->head < 0) {
        // A head kept by the slot comes without a unit.
        if (log->unit == 0) {
            UndoUnit u;
            first_blk(log, u, first_unit(ctl, &u));
        }
        log->head = -log->head;
        set_undo_head(log->head, tid, rn, rt, log->unit, (uint16_t)log->base);
    }
}

// Kinds whose items only the transaction's own rollback reads: no row's
// before-image chain names them (an inserted row has no before image), so
// once the transaction has committed nobody reads them.
static bool item_followed(uint16_t kind) {
    return kind != UNDO_HEAP_INSERT && kind != UNDO_CMD_BEGIN && kind != UNDO_SAVEPOINT;
}

static_assert(sizeof(UndoLog) <= sizeof(TransCtl::undo_place) && alignof(UndoLog) <= 8, "the slot's undo log place");

// The transaction's log, made on its first use in the slot's place for it:
// it starts from the reset head the slot kept from its last log, if any.
static UndoLog* log_of(TransCtl* ctl) {
    if (!ctl->undo) {
        UndoLog* log = new (ctl->undo_place) UndoLog{};
        if (ctl->undo_kept > 0 && ctl->undo_kept_gen == undo_tables_gen()) log->head = -ctl->undo_kept;
        ctl->undo_kept = 0;
        ctl->undo = log;
    }
    return (UndoLog*)ctl->undo;
}

uint64_t write_undo_item(UndoLog* log, UndoItem* item, uint16_t length, RedoFollow* next) {
    int32_t B = g_blk_size;
    uint64_t tid = item->tid;
    // The undo data is registered on its own, never left in the thread's
    // record cache: an undo block must not reach the disk ahead of it.
    if (log->head <= 0) open_log(log, tid);
    int32_t L = length;
    int32_t free = B - log->used - BLK_HDR;
    bool split;
    if (L + 1 < free) {
        split = false;
    } else if (free < 64) {
        append_undo_log(log, tid);
        split = !(L + 1 < B - BLK_HDR);
    } else {
        split = true;
    }
    if (!split) return (uint64_t)put_entry(log, tid, (uint16_t)L, item, L, nullptr, 0, next);
    const char* src = (const char*)item;
    int32_t rest = L;
    int64_t first = -1;
    while (rest > 0) {
        free = B - log->used - BLK_HDR;
        if (rest + 17 >= free && free < 64) {
            append_undo_log(log, tid);
            free = B - log->used - BLK_HDR;
        }
        int32_t n = rest < free - 18 ? rest : free - 18;
        uint8_t hdr[16] = {};
        uint16_t v = UNDO_PIECE;
        memcpy(hdr, &v, 2);
        v = (uint16_t)n;
        memcpy(hdr + 2, &v, 2);
        v = (uint16_t)rest;
        memcpy(hdr + 4, &v, 2);
        int64_t self = (int64_t)undo_addr(log->space_id, log->block_no, log->used);
        int64_t fa = first < 0 ? self : first;
        memcpy(hdr + 8, &fa, 8);
        int64_t at = put_entry(log, tid, (uint16_t)(n + 16), hdr, 16, src, n);
        if (first < 0) first = at;
        src += n;
        rest -= n;
    }
    return (uint64_t)first;
}

uint64_t undo_reg_item(TransCtl* ctl, void* p, int32_t length) { return undo_reg_item_then(ctl, p, length, nullptr); }

uint64_t undo_reg_item_then(TransCtl* ctl, void* p, int32_t length, RedoFollow* next) {
    UndoItem* item = (UndoItem*)p;
    pthread_mutex_t* m = trans_op_mutex(ctl);
    pthread_mutex_lock(m);
    item->prev = ctl->cmd_undo_pos;
    item->tid = ctl->l_tid;
    if (item->kind != UNDO_SAVEPOINT && !(item->moved_lvl & UNDO_MOVED)) item->cid = ctl->curr_cid;
    int64_t at;
    try {
        if (use_undo_log()) {
            UndoLog* log = log_of(ctl);
            if (log->head <= 0) open_log(log, item->tid, ctl);
            if (item_followed(item->kind)) log->followed = true;
            at = (int64_t)write_undo_item(log, item, (uint16_t)length, next);
        } else {
            uint64_t two[2];
            if (next && reg_redo_pair(item, length, next->body, next->n, two)) {
                at = (int64_t)two[0];
                next->put = true;
                next->pos = two[1];
            } else {
                at = (int64_t)reg_redo_item(item, length);
            }
        }
    } catch (...) {
        pthread_mutex_unlock(m);
        throw;
    }
    ctl->cmd_undo_pos = at;
    pthread_mutex_unlock(m);
    return (uint64_t)at;
}

void undo_ready(TransCtl* ctl) {
    if (!ctl || !use_undo_log()) return;
    pthread_mutex_t* m = trans_op_mutex(ctl);
    pthread_mutex_lock(m);
    try {
        UndoLog* log = log_of(ctl);
        if (log->head <= 0) open_log(log, ctl->l_tid, ctl);
    } catch (...) {
        pthread_mutex_unlock(m);
        throw;
    }
    pthread_mutex_unlock(m);
}

// ---- reading ---------------------------------------------------------------------

// The length of the item the thread read last (read_undo_data).
static thread_local int32_t last_read_len;
// Whether the thread's last failed read met an item whose later pieces are
// missing (the address then names the item before it).
static thread_local bool last_read_cut;

bool undo_read_cut() { return last_read_cut; }

void* (*undo_redo_read)(int direction, uint64_t& pos) = read_x;

// The item at an address of the redo stream (undo without undo spaces).
static UndoItem* read_redo_held(uint64_t& addr, uint64_t tid) {
    uint64_t pos = (uint64_t)addr;
    char* body = (char*)undo_redo_read(1, pos);
    last_read_len = (int32_t)(pos - (uint64_t)addr) - 4;
    if (!body) {
        addr = ~0ull;
        return nullptr;
    }
    UndoItem* it = (UndoItem*)body;
    uint16_t kind;
    memcpy(&kind, body, 2);
    if (kind > 98 && it->tid != tid) {
        mc_free(body);
        addr = ~0ull;
        return nullptr;
    }
    return it;
}

void* read_undo_item(uint64_t& addr, uint64_t tid) {
    last_read_cut = false;
    if (!use_undo_log()) return read_redo_held(addr, tid);
    int32_t space = addr_space(addr), blk = addr_blk(addr), off = addr_off(addr);
    Buffer* b = lock_undo_blk(space, blk, LOCK_S);
    const char* f = b->frame;
    uint16_t used = blk_used(f);
    uint16_t len = 0;
    if (off + 2 <= used) memcpy(&len, f + BLK_HDR + off, 2);
    // The block may hold other logs' items too (invariant 4): the item's
    // own transaction id decides, in its head or its first piece's.
    const char* it = f + BLK_HDR + off + 2;
    uint16_t kind = 0;
    bool ok = off + 2 <= used && off + 2 + len <= used && used <= g_blk_size - BLK_HDR && len >= 16;
    if (ok) {
        memcpy(&kind, it, 2);
        int32_t at = kind == UNDO_PIECE ? 16 + 24 : 24;
        uint64_t owner;
        if (len >= at + 8) memcpy(&owner, it + at, 8);
        ok = len >= at + 8 && owner == tid;
    }
    if (!ok) {
        unlock_buff(b, 2, false);
        addr = ~0ull;
        return nullptr;
    }
    if (kind != UNDO_PIECE) {
        char* out = (char*)mc_alloc(curr_mem(), len);
        memcpy(out, it, len);
        unlock_buff(b, 2, false);
        last_read_len = len;
        return (UndoItem*)out;
    }
    // A split item: gather the pieces along the block chain.
    uint16_t n, total;
    memcpy(&n, it + 2, 2);
    memcpy(&total, it + 4, 2);
    if (n + 16 != len || n > total) {
        unlock_buff(b, 2, false);
        addr = ~0ull;
        return nullptr;
    }
    char* out = (char*)mc_alloc(curr_mem(), total);
    memcpy(out, it + 16, n);
    int32_t got = n;
    int32_t ns, nb;
    memcpy(&ns, f + 24, 4);
    memcpy(&nb, f + 28, 4);
    unlock_buff(b, 2, false);
    while (got < total) {
        bool ok = ns > 0;
        if (ok) {
            Buffer* nbuf = lock_undo_blk(ns, nb, LOCK_S);
            const char* g = nbuf->frame;
            uint16_t u = blk_used(g), l2 = 0, k2 = 0, n2 = 0, r2 = 0;
            uint64_t fa = 0;
            if (u >= 18 && u <= g_blk_size - BLK_HDR) {
                memcpy(&l2, g + BLK_HDR, 2);
                memcpy(&k2, g + BLK_HDR + 2, 2);
                memcpy(&n2, g + BLK_HDR + 4, 2);
                memcpy(&r2, g + BLK_HDR + 6, 2);
                memcpy(&fa, g + BLK_HDR + 2 + 8, 8);
            }
            // This item's next piece: the block's first item, naming this
            // item's first piece, with what is still to come (the block may
            // hold later logs' items after it).
            ok = u >= 18 && k2 == UNDO_PIECE && fa == addr && r2 == total - got && l2 == n2 + 16 &&
                 n2 + 18 <= u && got + n2 <= total;
            if (ok) {
                memcpy(out + got, g + BLK_HDR + 2 + 16, n2);
                got += n2;
                memcpy(&ns, g + 24, 4);
                memcpy(&nb, g + 28, 4);
            }
            unlock_buff(nbuf, 2, false);
        }
        if (!ok) {
            int64_t prev = -1;
            if (got >= 24) memcpy(&prev, out + 16, 8);
            mc_free(out);
            addr = (uint64_t)prev;
            last_read_cut = true;
            return nullptr;
        }
    }
    last_read_len = total;
    return (UndoItem*)out;
}

void* read_undo_data(int64_t addr, uint64_t tid) {
    uint64_t a = (uint64_t)addr;
    UndoItem* it = (UndoItem*)read_undo_item(a, tid);
    if (!it) return nullptr;
    uint16_t len = (uint16_t)last_read_len;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)len + 4);
    memset(out, 0, 4);
    memcpy(out, &len, 2);
    memcpy(out + 4, it, len);
    mc_free(it);
    return out;
}

int64_t get_last_undo_pos(int32_t space, int32_t blk, uint64_t tid, int32_t from) {
    if (space <= 0) return -1;
    Buffer* b = lock_undo_blk(space, blk, LOCK_S);
    const char* f = b->frame;
    uint16_t used = blk_used(f);
    int64_t last = -1;
    int32_t off = from > 0 ? from : 0;
    // Items another transaction left in the block are not the caller's: a
    // kill can come after a log took the unit and before its first item
    // reached the redo stream. The last writer's items come last, from
    // where its log began (the items before belong to earlier logs).
    if (tid != 0 && blk_tid(f) != tid) used = 0;
    while (used <= g_blk_size - BLK_HDR && off + 2 <= used) {
        uint16_t len;
        memcpy(&len, f + BLK_HDR + off, 2);
        if (len < 16 || off + 2 + len > used) break;
        uint16_t kind;
        memcpy(&kind, f + BLK_HDR + off + 2, 2);
        if (kind == UNDO_PIECE)
            memcpy(&last, f + BLK_HDR + off + 2 + 8, 8);
        else if (kind >= 101 && kind <= 113)
            last = (int64_t)undo_addr(space, blk, off);
        off += 2 + len;
    }
    unlock_buff(b, 2, false);
    return last;
}

// ---- applying --------------------------------------------------------------------

static void release_to(Thd* t, int32_t mark) {
    while (t && t->res_num > mark) {
        ThdRes& r = t->res_stack[--t->res_num];
        if (r.kind == RES_MUTEX)
            pthread_mutex_unlock((pthread_mutex_t*)r.ptr);
        else if (r.kind == RES_BUFFER)
            nochk_unlock_buff((Buffer*)r.ptr, 1);
        r.kind = 0;
        r.ptr = nullptr;
    }
}

typedef int (*UndoFn)(void*);

void undo_apply_kind(UndoItem* item) {
    UndoFn fn = nullptr;
    switch (item->kind) {
    case UNDO_ROW_NUM: fn = undo_set_row_num; break;
    case UNDO_PIECE:
    case UNDO_CMD_BEGIN:
    case UNDO_SAVEPOINT: return;
    case UNDO_GSTOS: undo_new_gstos(item); return;
    case UNDO_HEAP_INSERT: fn = undo_heap_insert; break;
    case UNDO_HEAP_REPLACE: fn = undo_heap_replace; break;
    case UNDO_HEAP_PART_UPDATE: fn = undo_heap_part_update; break;
    case UNDO_HEAP_DELETE: fn = undo_heap_delete; break;
    case UNDO_LOB_CTL: fn = undo_lob_ctl; break;
    case UNDO_LOB_DATA: fn = undo_lob_data; break;
    case UNDO_IOT_INSERT: fn = undo_iot_insert; break;
    case UNDO_IOT_UPDATE: fn = undo_iot_update; break;
    case UNDO_IOT_MKDEL: fn = undo_iot_mkdel; break;
    case UNDO_OPEN_OBJ:
        if (!undo_open_obj) break;
        undo_open_obj((const UndoOpenObj*)((const char*)item + sizeof(UndoItem)));
        return;
    default: lm_raise(3, ERR_UNKNOW_NODE, (int)item->kind);
    }
    // A missing action, or one that could not reach its block, is an error.
    if (!fn || fn(item) == 0) lm_raise(3, ERR_UNDO_CHAIN, my_node_id, 0, (int)item->kind);
}

// Tests replace the dispatch (undo_apply_kind) to inject a failing action.
void (*undo_apply_hook)(UndoItem* item) = nullptr;

void do_undo_item(UndoItem* item, int64_t addr) {
    Thd* t = curr_thd();
    int32_t mark = t ? t->res_num : 0;
    try {
        if (undo_apply_hook)
            undo_apply_hook(item);
        else
            undo_apply_kind(item);
    } catch (LMEx& e) {
        release_to(t, mark);
        reg_sys_trace("UNDO_ERR", "undo item(%ld) kind %d trans %ld error %d", (long)addr, (int)item->kind,
                      (long)item->tid, e.idx);
        throw;
    }
}

// A walk over a transaction's chain. step() reads the next item; a broken
// chain raises (after the walk's own bookkeeping) through fail().
namespace {
struct Walk {
    TransCtl* ctl;
    int64_t addr;
    bool have_err = false;
    LMEx err = {};
    int32_t len = 0;  // of the item read last
    UndoItem* read() {
        if (addr == -1 || addr == 0) return nullptr;
        uint64_t a = (uint64_t)addr;
        UndoItem* it = (UndoItem*)read_undo_item(a, ctl->l_tid);
        if (!it) {
            broken();
            return nullptr;
        }
        len = last_read_len;
        if (it->kind > 98 && it->tid != ctl->l_tid) {
            mc_free(it);
            broken();
            return nullptr;
        }
        return it;
    }
    void broken() {
        reg_sys_trace("UNDO_ERR", "undo chain broken at %ld trans %ld", (long)addr, (long)ctl->l_tid);
        try {
            lm_raise(3, ERR_UNDO_CHAIN, my_node_id, addr_space(addr), addr_blk(addr));
        } catch (LMEx& e) {
            keep(e);
        }
    }
    void keep(const LMEx& e) {
        if (!have_err) err = e, have_err = true;
    }
    void apply(UndoItem* it) {
        try {
            do_undo_item(it, addr);
        } catch (LMEx& e) {
            keep(e);
        }
    }
    void finish() {
        if (have_err) lm_raise(err.level > 3 ? err.level : 3, err.idx == 0 ? ERR_UNDO_CHAIN : err.idx,
                               my_node_id, 0, 0);
    }
};
}  // namespace

// Errors are reported with their own row; the walk re-raises the first one
// recorded on the thread (its text was formatted when it was raised).
static void raise_kept(const LMEx& e) {
    Thd* t = curr_thd();
    if (t && t->err_index == e.idx) lm_raise0();
    throw_ex(e.level, e.idx);
}

// Undoes the transaction's items from the newest back. At each item stop
// decides: WALK_STOP ends the walk there, the item not undone, with the
// position the transaction's chain then starts at (at); WALK_UNDO undoes
// it and goes on; WALK_PASS goes on past it, not undone (the caller keeps
// it). The chain's own start (an item of kind 98 or below, or its end)
// empties the transaction's chain.
enum { WALK_UNDO = 0, WALK_STOP = 1, WALK_PASS = 2 };
template <class Stop>
static void undo_back(TransCtl* ctl, Stop stop) {
    // No cancel or kill ends a wait of the walk: an item passed over would
    // leave its change in place for the commit that ends the transaction.
    NoIntrScope no_intr;
    struct EndWalk {
        ~EndWalk() { iot_undo_end(); }
    } end_walk;
    Walk w{ctl, ctl->cmd_undo_pos};
    for (;;) {
        UndoItem* it = w.read();
        if (!it || it->kind <= 98) {
            if (it) mc_free(it);
            ctl->cmd_undo_pos = -1;
            ctl->modify_count = 0;
            break;
        }
        int64_t at = w.addr;
        int how = stop(it, at, w.len);
        if (how == WALK_STOP) {
            ctl->cmd_undo_pos = at;
            mc_free(it);
            break;
        }
        if (how == WALK_UNDO) w.apply(it);
        ctl->cmd_undo_pos = it->prev;
        w.addr = it->prev;
        mc_free(it);
    }
    if (w.have_err) raise_kept(w.err);
}

void undo_trans(TransCtl* ctl) {
    undo_back(ctl, [](UndoItem*, int64_t&, int32_t) { return (int)WALK_UNDO; });
}

// As undo_back, and the moved items the walk passes over (WALK_PASS: items
// an iotlet split linked again after changes they are older than) are
// written again above the point the walk ended, oldest first, each with its
// own command id and level; their contents (the versions a reader follows)
// unchanged. Also when the walk raises: the items passed over are in no
// chain until they are written again.
template <class Stop>
static void undo_back_keeping_moved(TransCtl* ctl, Stop stop) {
    // Newest first, as read.
    std::vector<std::string> kept;
    auto keep = [&] {
        for (auto k = kept.rbegin(); k != kept.rend(); ++k) undo_reg_item(ctl, k->data(), (int32_t)k->size());
        kept.clear();
    };
    try {
        undo_back(ctl, [&stop, &kept](UndoItem* it, int64_t& at, int32_t len) {
            int how = stop(it, at, len);
            if (how == WALK_PASS) kept.emplace_back((const char*)it, (size_t)len);
            return how;
        });
    } catch (...) {
        keep();
        throw;
    }
    keep();
}

static bool moved_item(const UndoItem* it, int32_t len) {
    return (it->moved_lvl & UNDO_MOVED) && len >= (int32_t)sizeof(UndoItem);
}

void undo_cmd(TransCtl* ctl, uint32_t cid) {
    undo_back_keeping_moved(ctl, [cid](UndoItem* it, int64_t& at, int32_t len) {
        // A savepoint's marker stays where the chain starts: ROLLBACK TO
        // finds its level there. Dropped with a statement that failed right
        // after the savepoint, ROLLBACK TO walked past every marker and
        // undid the whole transaction.
        if (it->kind == UNDO_SAVEPOINT) return (int)WALK_STOP;
        if (it->kind == UNDO_CMD_BEGIN) {
            at = it->prev;
            return (int)WALK_STOP;
        }
        if (it->cid == cid) return (int)WALK_UNDO;
        // An earlier statement's change linked again after this one's
        // first changes: kept, and the walk goes on to them.
        if (moved_item(it, len)) return (int)WALK_PASS;
        // An earlier statement's item: kept, the chain starts at it.
        return (int)WALK_STOP;
    });
}

void undo_trans_to(TransCtl* ctl, int32_t level) {
    // The savepoint's own item stays: the chain starts at it.
    undo_back_keeping_moved(ctl, [level](UndoItem* it, int64_t&, int32_t len) {
        if (it->kind == UNDO_SAVEPOINT && (int32_t)(int16_t)it->cid == level) return (int)WALK_STOP;
        if (moved_item(it, len) && (int32_t)(it->moved_lvl & UNDO_MOVED_LVL) < level) return (int)WALK_PASS;
        return (int)WALK_UNDO;
    });
}

// ---- release ---------------------------------------------------------------------

namespace {
struct DelayEntry {
    DelayEntry* next;
    int32_t unit;
    int64_t at;
};
}  // namespace
static pthread_mutex_t delay_undo_spin = PTHREAD_MUTEX_INITIALIZER;
static DelayEntry* delay_first;
static DelayEntry* delay_last;
static int32_t delay_undo_num;
static int32_t max_head_no, max_unit_no;
static volatile bool undo_maint_stop;
static volatile bool undo_maint_running;

int32_t undo_delay_count() {
    pthread_mutex_lock(&delay_undo_spin);
    int32_t n = delay_undo_num;
    pthread_mutex_unlock(&delay_undo_spin);
    return n;
}

static int64_t now_ms() {
    if (my_sys_tick) return my_sys_tick;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void free_chain(int32_t unit) {
    while (unit > 0) unit = release_undo_unit(unit);
}

static void clear_log(UndoLog* log) { memset(log, 0, sizeof *log); }

// Queues a log's unit chain for release after undo_delay_free ms.
static void queue_delay(int32_t unit, int32_t head) {
    DelayEntry* e = (DelayEntry*)mc_alloc(g_mem, sizeof(DelayEntry));
    e->next = nullptr;
    e->unit = unit;
    e->at = now_ms();
    pthread_mutex_lock(&delay_undo_spin);
    if (delay_last)
        delay_last->next = e;
    else
        delay_first = e;
    delay_last = e;
    delay_undo_num++;
    if (head > max_head_no) max_head_no = head;
    if (unit > max_unit_no) max_unit_no = unit;
    pthread_mutex_unlock(&delay_undo_spin);
}

void destroy_undo_log(UndoLog* log) {
    if (!log || log->head == 0) return;
    if (log->head < 0) log->head = -log->head;
    free_chain(log->unit);
    free_undo_head(log->head);
    clear_log(log);
}

void delay_free_undo(UndoLog* log) {
    if (!log || log->head == 0) return;
    if (undo_delay_free < 1 || !undo_maint_running) {
        destroy_undo_log(log);
        return;
    }
    int32_t head = log->head < 0 ? -log->head : log->head;
    free_undo_head(head);
    queue_delay(log->unit, head);
    clear_log(log);
}

// The release of a chain of units no longer written: at once, or after
// the delay that lets readers finish with its items.
static void release_chain(int32_t unit, int32_t head) {
    if (unit <= 0) return;
    if (undo_delay_free < 1 || !undo_maint_running)
        free_chain(unit);
    else
        queue_delay(unit, head);
}

void reset_undo_log(UndoLog* log) {
    if (!log || log->head == 0 || log->unit == 0) return;
    int32_t head = log->head < 0 ? -log->head : log->head;
    reset_undo_head(head);
    if (log->base > 0 && log->prev_unit == 0) {
        // The block begins with the slot's earlier logs' items, which stay
        // (invariant 4): the log starts again at its base, the block naming
        // no writer until its next item.
        Buffer* b = lock_undo_blk(log->space_id, log->block_no, LOCK_X);
        memset(b->frame + 16, 0, 8);
        uint16_t used = (uint16_t)log->base;
        memcpy(b->frame + 32, &used, 2);
        unlock_buff(b, 2, true);
        log->used = log->base;
        log->head = -head;
        return;
    }
    clr_buff_dirty(log->space_id, log->block_no);
    if (log->prev_unit) {
        int32_t older = trunc_undo_unit(log->unit);
        // A first unit shared with earlier logs goes after the delay, with
        // the units between; a log's own units at once.
        if (log->base > 0)
            release_chain(older, head);
        else
            free_chain(log->prev_unit);
        log->prev_unit = 0;
        log->base = 0;
    }
    Buffer* b = lock_undo_blk(log->space_id, log->block_no, LOCK_X);
    memset(b->frame, 0, 40);
    unlock_buff(b, 2, true);
    log->used = 0;
    log->head = -head;
}

void delay_drop_undo(UndoLog* log) {
    if (undo_delay_free <= 0 || !undo_maint_running) {
        reset_undo_log(log);
        return;
    }
    if (!log || log->head == 0 || log->unit == 0) return;
    int32_t head = log->head < 0 ? -log->head : log->head;
    reset_undo_head(head);
    queue_delay(log->unit, head);
    log->head = -head;
    UndoUnit u;
    alloc_undo_unit(0, &u);
    first_blk(log, u, 0);
}

// The slot keeps the log's current unit for its next log, to be written
// from offset from on.
static void keep_unit(TransCtl* ctl, const UndoLog* log, int32_t from) {
    ctl->undo_kept_unit = log->unit;
    ctl->undo_kept_space = log->space_id;
    ctl->undo_kept_blk = log->block_no;
    ctl->undo_kept_used = from;
}

bool undo_held(TransCtl* ctl) { return ctl->undo && ((UndoLog*)ctl->undo)->head != 0; }

// With commit, the commit record is put right before the head's reset.
static void end_trans(TransCtl* ctl, bool strict, TransCtl* commit) {
    UndoLog* log = (UndoLog*)ctl->undo;
    if (!log || log->head == 0) {
        if (commit) xlog_reg_trans_commit(commit, strict);
        return;
    }
    // The head stops naming the transaction right after its commit record
    // (invariant 2); only then are its units and head let go.
    int32_t head = log->head < 0 ? -log->head : log->head;
    // The wait is for the commit and the reset only: a sync in progress
    // that covers them serves, whatever was put after them.
    uint64_t at = reset_undo_head(head, commit, strict && commit);
    if (strict) flush_redo_log(at);
    // The reset head stays with the slot for its next log: freeing it and
    // taking one again would lock the head list's block, which every
    // transaction's first change and every commit would then share. So
    // does the log's last unit while room is left in it: each one-row
    // transaction would otherwise take a fresh 8 KB block and hold it for
    // the release delay (at 8 clients more blocks than the buffer pool
    // frees in time). A log whose items no reader follows after the commit
    // (inserts, command begins and savepoint markers: an inserted row has
    // no before image) in one unit leaves its block to be written afresh;
    // any other leaves it to be written after its items, which stay for
    // their readers (invariant 4), its units before the last released as
    // before. Anything the next log writes there comes after this commit
    // record in the redo stream, so a block that reaches the disk with the
    // next log's items has this commit on disk before it.
    if (log->unit > 0 && ctl->undo_kept_unit == 0 && !log->followed && log->prev_unit == 0) {
        keep_unit(ctl, log, 0);
    } else if (log->unit > 0 && ctl->undo_kept_unit == 0 && g_blk_size - BLK_HDR - log->used >= g_blk_size / 8) {
        int32_t older = log->prev_unit ? trunc_undo_unit(log->unit) : 0;
        keep_unit(ctl, log, log->used);
        release_chain(older, head);
    } else {
        release_chain(log->unit, head);
    }
    clear_log(log);
    ctl->undo_kept = head;
    ctl->undo_kept_gen = undo_tables_gen();
}

void undo_end_trans(TransCtl* ctl, bool strict) { end_trans(ctl, strict, nullptr); }

void undo_commit_and_end(TransCtl* ctl, bool strict) { end_trans(ctl, strict, ctl); }

// ---- the maintenance thread --------------------------------------------------------

// Frees the chains queued at least undo_delay_free ms ago (all with force).
static int32_t undo_maint_pass(bool force) {
    DelayEntry* due = nullptr;
    DelayEntry** tail = &due;
    int64_t now = now_ms();
    pthread_mutex_lock(&delay_undo_spin);
    while (delay_first && (force || now - delay_first->at >= undo_delay_free)) {
        DelayEntry* e = delay_first;
        delay_first = e->next;
        if (!delay_first) delay_last = nullptr;
        delay_undo_num--;
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
    }
    pthread_mutex_unlock(&delay_undo_spin);
    int32_t n = 0;
    while (due) {
        DelayEntry* e = due;
        due = e->next;
        Thd* t = curr_thd();
        int32_t mark = t ? t->res_num : 0;
        try {
            free_chain(e->unit);
        } catch (LMEx& x) {
            release_to(t, mark);
            reg_sys_trace("UNDO_ERR", "free undo unit(%d) error errno:%d", e->unit, x.idx);
            clear_thd_error();
        }
        mc_free(e);
        n++;
    }
    return n;
}

void undo_maint_flush() { undo_maint_pass(true); }

void start_undo_maint() {
    undo_maint_stop = false;
    undo_maint_running = true;
    set_thd_loop(THD_UNDO_MAINT, [](Thd*) { undo_maint_daem(nullptr); });
    start_undo_maint_thd();
}

void stop_undo_maint() {
    if (!undo_maint_running) return;
    undo_maint_stop = true;
    for (int i = 0; i < 500 && undo_maint_running; i++) usleep(10 * 1000);
    undo_maint_pass(true);
}

void undo_maint_daem(void*) {
    while (sys_state != 1 && !g_b_exiting && !undo_maint_stop) usleep(10 * 1000);
    int64_t pass = 0;
    while (!g_b_exiting && !undo_maint_stop) {
        if (pass++ % 1728000 == 0) {
            pthread_mutex_lock(&delay_undo_spin);
            int32_t n = delay_undo_num;
            pthread_mutex_unlock(&delay_undo_spin);
            reg_sys_trace("UndoMaint", "old_delay_num:%d,new_delay_num:%d, drop_num:%d, max_head_no:%d,max_unit_no:%d curr_t:%ld",
                          n, n, 0, max_head_no, max_unit_no, (long)sys_time);
        }
        undo_maint_pass(false);
        usleep(50 * 1000);
    }
    undo_maint_running = false;
}
