// Replica appliers of heap stores: the copy side of the row changes a major
// copy ships (insert, overflow piece, partial update, replacement, delete
// mark, bulk-load row and piece). Each repeats the change on the copy's
// local store at the same block (and, for rows, the same order of
// insertion), with the copy's own redo record, undo item and row counts,
// and stamps the row with the applying transaction: the one the receiver
// bound the thread to, the proxy of the sender's. A store that is not a
// copy (copy state 2) ignores every change. Nothing is written before the
// checks of a message pass: a block outside the chunk, a slot without a
// row, a column the row does not have or a value longer than its column
// raise, and the replica-sync thread marks the copy broken.
//
// Sequence values (the SYS_SEQUENCES row moved forward) are applied in
// heap_seq.cpp.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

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
    Buffer* buf = place_blk(s, block);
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

void on_sync_insert_heap_ov(Store* s, short block, short slot, void* piece, int len) {
    wait_redo_barrier();
    if (!piece || len <= 0) lm_raise(7, ERR_REC_LEN, len);
    if (!is_copy(s)) return;
    Buffer* buf = place_blk(s, block);
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    blk_insert_ov_tup(b, slot, piece, (short)len);
    SpinGuard g(store_chg_mutex(s->store_no));
    bump_store_lsn(s, b);
    if (!store_is_tmp(s))
        buf->redo_pos = xlog_reg_insert_ov(s->lsn, s->store_no, s->store_no, block, slot, piece, len);
}

void on_sync_import_heap(Store* s, short block, short slot, Row* row, int len, int flags) {
    (void)slot, (void)flags;
    if (!row || len < ROW_PREFIX + 2) lm_raise(7, ERR_REC_LEN, len);
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (!is_copy(s)) return;
    Buffer* buf = place_blk(s, block);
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
    Buffer* buf = place_blk(s, block);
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
