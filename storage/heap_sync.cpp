// Replica appliers of heap stores: the copy side of the row changes a major
// copy ships (insert, overflow piece, partial update, replacement, delete
// mark, bulk-load row and piece). Each repeats the change on the copy's
// local store at the same block (and, for rows, the same order of
// insertion), with the copy's own redo record, undo item and row counts,
// and stamps the row with the applying transaction: the one the receiver
// bound the thread to, the proxy of the sender's. A store that is not a
// copy (copy state 2) ignores every change. Nothing is written before the
// checks of a message pass: a block outside the chunk, a slot without a
// row, a column the row does not have, a value longer than its column or
// an inserted row at another slot than the copy's next (below) raise, and
// the replica-sync thread marks the copy broken.
//
// Where an inserted row goes. The major appends a row (a bulk-loaded row,
// a long row's head) at its block's next slot, and a long row's piece at
// slot 0 of a block it formats for it, which is that block's next slot
// too: it never reuses a slot (a delete, a rollback and a vacuum only mark
// or empty a slot and keep the count; only the cut of a bulk load's
// surplus lowers it, on every copy alike, outside these messages). The
// copy does the same, so the two agree while the copy has had every
// earlier change of the block in the major's order. The message names the
// major's slot, and the copy checks it against its own next one (0 in a
// block above its last, which it formats first): any other slot says the
// copy missed, doubled or overtook a change on its way. Such a row is not
// placed: the copy goes broken and is repaired from its major, where it
// would otherwise hold rows in other slots than the major and every later
// change addressed by block and slot would change another row here.
//
// Sequence values (the SYS_SEQUENCES row moved forward) are applied in
// heap_seq.cpp.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/lmvar.h"

namespace {

inline int32_t chunk_blocks() { return (int32_t)(g_chunk_size / g_blk_size); }

uint64_t bound_tid() {
    TransCtl* c = curr_trans();
    return c ? c->l_tid : 0;
}

bool is_copy(Store* s) { return s && store_state(s) == COPY_COPY; }

void check_blkno(int16_t b) {
    if (b < 0 || b >= chunk_blocks()) lm_raise(7, ERR_INVALID_BLK, (int)b);
}

// The block of a change that may extend the store: above hot_blk_no it is
// formatted as a fresh heap block (the blocks between are the major's
// business and come with their own messages), otherwise locked X.
Buffer* place_blk(Store* s, int16_t b) {
    check_blkno(b);
    if (b > s->hot_blk_no) return new_heap_blk_at(s, b);
    return lock_store_blk(s, b, LOCK_X);
}

// The slot the major gave the row (named) against the one the copy's
// block gives it next.
void check_next_slot(Store* s, int16_t block, int16_t named, int next) {
    if (named == next) return;
    reg_sys_trace("SYNC_SLOT",
                  "copy %d of gstore %d not in step with its major: block %d takes its next row at slot %d, the "
                  "major's is at %d",
                  (int)s->store_no, (int)s->gsto_no, (int)block, next, (int)named);
    lm_raise(7, ERR_DATA_FORMAT);
}

// The slot a row appended to block b takes now.
int next_slot_of(Store* s, int16_t b) {
    if (b > s->hot_blk_no) return 0;
    Buffer* buf = lock_store_blk(s, b, LOCK_S);
    int n = ((Block*)buf->frame)->tup_num;
    unlock_buff(buf, 1, false);
    return n;
}

// The block an appended row or piece goes to, locked X, once the slot the
// major named is the copy's next there (a block above the last is checked
// before it is formatted).
Buffer* append_blk(Store* s, int16_t b, int16_t slot) {
    check_blkno(b);
    if (b > s->hot_blk_no) check_next_slot(s, b, slot, 0);
    Buffer* buf = place_blk(s, b);
    Block* k = (Block*)buf->frame;
    if (slot != (int16_t)k->tup_num) {
        unlock_buff(buf, 1, false);
        check_next_slot(s, b, slot, k->tup_num);
    }
    return buf;
}

Buffer* lock_blk(Store* s, int16_t b) {
    check_blkno(b);
    return lock_store_blk(s, b, LOCK_X);
}

// The row at slot: a live, whole-row slot, else 20.
Row* find_row(Buffer* buf, int16_t slot) {
    Block* b = (Block*)buf->frame;
    if (slot < 0 || slot >= b->tup_num) lm_raise(7, ERR_EMP_TUP, (int)slot);
    uint32_t e = *blk_slot(b, slot);
    if ((e & SLOT_DELETED) || (e & SLOT_OVERFLOW) || blk_tup_len(b, slot) < ROW_PREFIX + 2)
        lm_raise(7, ERR_EMP_TUP, (int)slot);
    return (Row*)blk_tup(b, slot);
}

uint32_t lock_owner_of(const Row* r) {
    const uint8_t* p = (const uint8_t*)r + 14;
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// A row locked by another running transaction: the block is let go while
// the lock is waited for (at most 500 ms, then traced and applied anyway),
// then locked again and the row found again.
Row* wait_row_lock(Store* s, Buffer*& buf, int16_t block, int16_t slot, Row* row, bool del) {
    uint32_t own = lock_owner_of(row);
    if (own == (uint32_t)(bound_tid() & 0xFFFFFF)) return row;
    if (!tx_model || !tx_model->is_active_trans_g || !tx_model->is_active_trans_g(row_tid(row))) return row;
    unlock_buff(buf, 1, false);
    buf = nullptr;
    if (wait_unlock(0x8000000000000000ull | own, 500) == 0) {
        if (del)
            reg_sys_trace("SYNC_WARNING", "delete wait lid timeout store(lno:%d,gno:%d) store_type:%d  lock_id:%d",
                          (int)s->store_no, (int)s->gsto_no, store_type(s), (int)own);
        else
            reg_sys_trace("SYNC_WARNING", "update wait lid timeout store(lno:%d,gno:%d) store_type:%d  lock_id:%d",
                          (int)s->store_no, (int)s->gsto_no, store_type(s), (int)own);
    }
    buf = lock_blk(s, block);
    return find_row(buf, slot);
}

// An undo item of the applying transaction (-1 with flags bit 1 or
// without one).
uint64_t reg_undo(int flags, void* item, int len) {
    TransCtl* c = curr_trans();
    if ((flags & INS_NO_UNDO) || !c || !undo_reg_item) return ~0ull;
    return undo_reg_item(c, item, len);
}

}  // namespace

void on_sync_insert_heap(Store* s, short block, short slot, Row* row, int len, unsigned cmd, int flags) {
    (void)slot;
    wait_redo_barrier();
    if (!row || len < ROW_PREFIX + 2) lm_raise(7, ERR_REC_LEN, len);
    set_row_tid(row, bound_tid());
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (!is_copy(s)) return;
    Buffer* buf = append_blk(s, block, slot);
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    IntPair ip = blk_insert_tup(b, row, (short)len);
    int16_t at = (int16_t)ip.first;
    uint8_t it[44] = {};
    uint16_t kind = 104;
    memcpy(it, &kind, 2);
    memcpy(it + 32, &cmd, 4);
    int64_t addr = (int64_t)make_rowpos(s->store_no, block, at);
    memcpy(it + 36, &addr, 8);
    reg_undo(flags, it, 44);
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        bump_store_lsn(s, b);
        if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_insert(s->lsn, s->store_no, block, at, row, len);
    }
    unlock_buff(buf, 2, true);
    buf = nullptr;
    add_trans_row_num(curr_trans(), s, 1, 0);
}

void on_sync_insert_heap_run(Store* s, const SyncInsRow* rows, uint32_t n, unsigned cmd) {
    if (is_copy(s) && n) {
        // The copy's next slot of each block the run reaches, moved on by
        // the run's earlier rows there: the rows of a block must follow
        // each other from it.
        struct Next {
            int16_t block;
            int slot;
        };
        Next* next = (Next*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Next) * n));
        struct FreeNext {
            Next* p;
            ~FreeNext() { mc_free(p); }
        } fn{next};
        uint32_t blocks = 0;
        for (uint32_t i = 0; i < n; i++) {
            const SyncInsRow& r = rows[i];
            if (!r.row || r.len < ROW_PREFIX + 2) lm_raise(7, ERR_REC_LEN, (int)r.len);
            check_blkno(r.block);
            uint32_t j = blocks;
            while (j > 0 && next[j - 1].block != r.block) j--;
            if (j == 0) {
                next[blocks++] = Next{r.block, next_slot_of(s, r.block)};
                j = blocks;
            }
            check_next_slot(s, r.block, r.slot, next[j - 1].slot++);
        }
    }
    for (uint32_t i = 0; i < n; i++)
        on_sync_insert_heap(s, rows[i].block, rows[i].slot, rows[i].row, rows[i].len, cmd, rows[i].flags);
}

void on_sync_insert_heap_ov(Store* s, short block, short slot, void* piece, int len) {
    wait_redo_barrier();
    if (!piece || len <= 0) lm_raise(7, ERR_REC_LEN, len);
    if (!is_copy(s)) return;
    Buffer* buf = append_blk(s, block, slot);
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    blk_insert_ov_tup(b, slot, piece, (short)len);
    SpinGuard g(store_chg_mutex(s->store_no));
    bump_store_lsn(s, b);
    if (!store_is_tmp(s))
        buf->redo_pos = xlog_reg_insert_ov(s->lsn, s->store_no, s->store_no, block, slot, piece, len);
}

void on_sync_import_heap(Store* s, short block, short slot, Row* row, int len, int flags) {
    (void)flags;
    if (!row || len < ROW_PREFIX + 2) lm_raise(7, ERR_REC_LEN, len);
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (!is_copy(s)) return;
    Buffer* buf = append_blk(s, block, slot);
    BlkHold hold(buf, 2);
    blk_insert_tup((Block*)buf->frame, row, (short)len);
    unlock_buff(buf, 2, true);
    buf = nullptr;
    SpinGuard g(store_chg_mutex(s->store_no));
    s->row_num++;
    s->lsn++;
    s->store_flags |= STO_CHANGED;
}

void on_sync_import_heap_ov(Store* s, short block, short slot, void* piece, int len, int) {
    if (!piece || len <= 0) lm_raise(7, ERR_REC_LEN, len);
    if (!is_copy(s)) return;
    Buffer* buf = append_blk(s, block, slot);
    BlkHold hold(buf, 2);
    blk_insert_ov_tup((Block*)buf->frame, slot, piece, (short)len);
    unlock_buff(buf, 2, true);
    buf = nullptr;
    s->store_flags |= STO_CHANGED;
}

void on_sync_replace_row(Store* s, short block, short slot, Row* row, int len, unsigned cmd, int flags) {
    if (!row) lm_raise(7, ERR_REC_LEN, len);
    // The image must be whole within what arrived: the replacement reads
    // its reserved length from the image itself.
    check_heap_image(row, len);
    if (heap_rsv_len(row) > len) lm_raise(7, ERR_REC_LEN, heap_rsv_len(row));
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (!is_copy(s)) return;
    set_row_tid(row, bound_tid());
    Buffer* buf = lock_blk(s, block);
    BlkHold hold(buf, 2);
    Row* old = find_row(buf, slot);
    LMVar joined{};
    CellBufFree fj{joined};
    Row* before = old;
    if (row_flags(old) & ROW_OVERFLOW) {
        copy_ai_row(s, buf, slot, &joined);
        before = (Row*)var_data(&joined);
    }
    uint64_t U = ~0ull;
    TransCtl* c = curr_trans();
    if (!(flags & INS_NO_UNDO) && c && undo_reg_item)
        U = undo_reg_heap_replace((int64_t)make_rowpos(s->store_no, block, slot), before, cmd);
    set_row_bimg(row, U);
    replace_heap_row(s, block, buf, slot, row, flags, false);
}

void on_sync_part_update(Store* s, short block, short slot, Record* rec, unsigned cmd, int flags) {
    wait_redo_barrier();
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (!is_copy(s)) return;
    Buffer* buf = lock_blk(s, block);
    BlkHold hold(buf, 2);
    Row* row = find_row(buf, slot);
    row = wait_row_lock(s, buf, block, slot, row, false);
    Block* b = (Block*)buf->frame;
    int tup_len = blk_tup_len(b, slot);
    LMVar* cells = rec_cells(rec);
    // Every changed column must be one the row holds in place, and every
    // value must fit its stored bytes: a copy never cuts a value (the major
    // replaces a row whose value does not fit, so a longer one here means
    // the copy is not the major's).
    if (row_flags(row) & (ROW_OVERFLOW | ROW_COMPRESSED)) lm_raise(7, ERR_EMP_TUP, (int)slot);
    int c = srow_cols(&row->body);
    for (int i = 0; i < rec->col_num; i++) {
        LMVar* cell = &cells[i];
        if (!(cell->flags2 & CELL_CHANGED)) continue;
        if (i >= c) lm_raise(7, ERR_ROW_NO, i, c - 1);
        int l;
        uint8_t* dst = srow_col_at(&row->body, i, l);
        if (l < 0 || dst < (uint8_t*)row || dst + l > (uint8_t*)row + tup_len) lm_raise(7, ERR_EMP_TUP, (int)slot);
        if (!var_is_null(cell) && (int)cell->len > l) lm_raise(7, ERR_ROW_SIZE, (int)cell->len, l);
    }
    TransCtl* ctl = curr_trans();
    uint64_t T = bound_tid();
    uint64_t U = ~0ull;
    if (!(flags & INS_NO_UNDO) && ctl && undo_reg_item)
        U = undo_reg_part_update((int64_t)make_rowpos(s->store_no, block, slot), row, rec, cmd);
    for (int i = 0; i < rec->col_num; i++) {
        LMVar* cell = &cells[i];
        if (!(cell->flags2 & CELL_CHANGED)) continue;
        uint8_t* bm = row->body.head + 2;
        if (var_is_null(cell)) {
            bm[i / 8] |= (uint8_t)(1u << (i % 8));
            continue;
        }
        int l;
        uint8_t* dst = srow_col_at(&row->body, i, l);
        memset(dst, 0, (size_t)l);
        memcpy(dst, var_data(cell), cell->len);
        bm[i / 8] &= (uint8_t)~(1u << (i % 8));
    }
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        bump_store_lsn(s, b);
        if (!store_is_tmp(s))
            buf->redo_pos = xlog_reg_part_update(s->lsn, T, cmd, s->store_no, block, slot, U, rec);
    }
    set_row_bimg(row, U);
    set_row_tid(row, T);
}

void on_sync_delete_heap_row(Store* s, short block, short slot, unsigned cmd, int flags) {
    wait_redo_barrier();
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (!is_copy(s)) return;
    Buffer* buf = lock_blk(s, block);
    BlkHold hold(buf, 2);
    Row* row = find_row(buf, slot);
    row = wait_row_lock(s, buf, block, slot, row, true);
    Block* b = (Block*)buf->frame;
    uint64_t T = bound_tid();
    uint8_t it[60] = {};
    uint16_t kind = 107;
    memcpy(it, &kind, 2);
    memcpy(it + 32, &cmd, 4);
    uint64_t w = row_tid(row), bimg = row_bimg(row);
    int64_t addr = (int64_t)make_rowpos(s->store_no, block, slot);
    memcpy(it + 36, &w, 8);
    memcpy(it + 44, &addr, 8);
    memcpy(it + 52, &bimg, 8);
    uint64_t U = reg_undo(flags, it, 60);
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        bump_store_lsn(s, b);
        if (!store_is_tmp(s)) {
            uint8_t r[36] = {};
            uint16_t type = 26;
            memcpy(r, &type, 2);
            memcpy(r + 8, &s->lsn, 8);
            memcpy(r + 16, &s->store_no, 4);
            memcpy(r + 20, &block, 2);
            memcpy(r + 22, &slot, 2);
            memcpy(r + 24, &T, 8);
            memcpy(r + 32, &cmd, 4);
            buf->redo_pos = reg_redo_item(r, 36);
        }
    }
    set_row_bimg(row, U);
    set_row_tid(row, T);
    row_flags(row) |= ROW_DELETED;
    unlock_buff(buf, 2, false);
    buf = nullptr;
    add_trans_row_num(curr_trans(), s, 0, 1);
}
