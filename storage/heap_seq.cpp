// Sequence batches: the SYS_SEQUENCES row of a sequence is moved forward in
// place on the major copy, one batch of values at a time. The change is
// shipped to the copies and logged (redo record 29) but never undone: a
// reservation is not given back by a rollback, so no value is handed out
// twice after one.
//
// The block lock in mode X serialises the reservations of one sequence; the
// store change mutex orders the replica message, the change number and the
// redo record as for row changes. The row's version stamps are not touched.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/rfc.h"
#include "runtime/error.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/redo.h"

int IS_CYCLE_FNO = 5;
int CACHE_VAL_FNO = 7;
int CURR_VAL_FNO = 8;
int MAX_VAL_FNO = 9;
int MIN_VAL_FNO = 10;
int STEP_VAL_FNO = 11;

namespace {

enum { SEQ_OUT_OF_RANGE = 1204, NOT_MAJOR = 1132, NO_ROW = 802, ERR_NO_STORE = 847 };

bool holds_row(Block* b, int slot) {
    if (slot < 0 || slot >= b->tup_num) return false;
    uint32_t e = *blk_slot(b, slot);
    return !(e & SLOT_DELETED) && !(e & SLOT_OVERFLOW) && blk_tup_len(b, slot) >= ROW_PREFIX + 2;
}

// The bytes of column `col` of a sequence row, which must be present and
// exactly `width` bytes long; null when the row is not a well-formed
// single-piece, uncompressed row holding that column.
uint8_t* seq_col(Row* row, int tup_len, int col, int width) {
    uint8_t* p = row->body.head;
    if ((row_flags(row) & (ROW_OVERFLOW | ROW_COMPRESSED)) || (p[0] & 0x08)) return nullptr;
    int n = srow_cols(&row->body);
    if (col >= n) return nullptr;
    if (p[2 + col / 8] & (1u << (col % 8))) return nullptr;  // NULL
    int w = (p[0] & 0x20) ? 2 : 1;
    const uint8_t* offs = p + 2 + (n + 7) / 8;
    auto off = [&](int i) { return w == 2 ? (offs[2 * i] << 8) | offs[2 * i + 1] : offs[i]; };
    int data = 2 + (n + 7) / 8 + n * w;
    int total = off(0);
    int start = col == 0 ? 0 : off(col);
    // The column ends where the next column starts (every column has its
    // offset entry, and a NULL column of a typed row keeps its reserved
    // width), or at the end.
    int end = col + 1 < n ? off(col + 1) : total;
    if (end - start != width || start < 0 || ROW_PREFIX + data + end > tup_len) return nullptr;
    return p + data + start;
}

struct SeqCols {
    uint8_t *cycle, *cache, *curr, *max, *min, *step;
};

bool seq_cols(Row* row, int tup_len, SeqCols& c) {
    c.cycle = seq_col(row, tup_len, IS_CYCLE_FNO, 1);
    c.cache = seq_col(row, tup_len, CACHE_VAL_FNO, 4);
    c.curr = seq_col(row, tup_len, CURR_VAL_FNO, 8);
    c.max = seq_col(row, tup_len, MAX_VAL_FNO, 8);
    c.min = seq_col(row, tup_len, MIN_VAL_FNO, 8);
    c.step = seq_col(row, tup_len, STEP_VAL_FNO, 8);
    return c.cycle && c.cache && c.curr && c.max && c.min && c.step;
}

int64_t get64(const uint8_t* p) {
    int64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Common frame of both operations: the store checked, the block locked X
// and the sequence row's columns found. Returns 0 or the status to answer.
int open_seq_row(Store* store, short block, short slot, Buffer*& buf, SeqCols& c) {
    wait_redo_barrier();
    if (!store) lm_raise(7, ERR_NO_STORE);
    if (store_state(store) != COPY_MAJOR) return NOT_MAJOR;
    buf = lock_store_blk(store, block, LOCK_X);
    Block* b = (Block*)buf->frame;
    if (!holds_row(b, slot)) return NO_ROW;
    Row* row = (Row*)blk_tup(b, slot);
    if (!seq_cols(row, blk_tup_len(b, slot), c)) return NO_ROW;
    return 0;
}

uint64_t seq_redo(Store* s, short block, short slot, int64_t curr, int64_t min) {
    uint8_t r[40] = {};
    uint16_t type = 29;
    memcpy(r, &type, 2);
    memcpy(r + 8, &s->lsn, 8);
    memcpy(r + 16, &s->store_no, 4);
    memcpy(r + 20, &block, 2);
    memcpy(r + 22, &slot, 2);
    memcpy(r + 24, &curr, 8);
    memcpy(r + 32, &min, 8);
    return reg_redo_item(r, 40);
}

// Writes the two values, then ships, stamps and logs the change.
void write_seq(Store* s, Buffer* buf, short block, short slot, SeqCols& c, int64_t curr, int64_t min) {
    memcpy(c.curr, &curr, 8);
    memcpy(c.min, &min, 8);
    SpinGuard g(store_chg_mutex(s->store_no));
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync_set_seq_val) sync_set_seq_val(s, block, slot, curr, min);
    bump_store_lsn(s, (Block*)buf->frame);
    if (store_is_tmp(s)) return;
    buf->redo_pos = seq_redo(s, block, slot, curr, min);
}

}  // namespace

int alloc_seq_cache(Store* store, short block, short slot, int64_t& start) {
    Buffer* buf = nullptr;
    BlkHold hold(buf, 2);
    SeqCols c;
    if (int st = open_seq_row(store, block, slot, buf, c)) return st;
    int64_t curr = get64(c.curr), step = get64(c.step), lo = get64(c.min), hi = get64(c.max);
    int32_t cache;
    memcpy(&cache, c.cache, 4);
    start = curr;
    // The end of the batch in 64 bits; an overflow leaves the range like
    // any other value past a bound.
    int64_t span = 0, next = curr;
    bool over = __builtin_mul_overflow((int64_t)cache, step, &span) || __builtin_add_overflow(curr, span, &next);
    bool outside = over || next > hi || next < lo;
    if (*c.cycle == 1) {
        if (step > 0 && outside)
            next = lo;
        else if (step < 0 && outside)
            next = hi;
        else if (step == 0)
            next = curr;
    } else {
        if (curr > hi || curr < lo) return SEQ_OUT_OF_RANGE;
        if (over) {
            // No value past the bound can be stored: store one outside the
            // range on either side so that the next reservation is refused.
            if (step > 0 && hi < INT64_MAX)
                next = hi + 1;
            else if (step < 0 && lo > INT64_MIN)
                next = lo - 1;
            else if (hi < INT64_MAX)
                next = hi + 1;
            else if (lo > INT64_MIN)
                next = lo - 1;
            else
                return SEQ_OUT_OF_RANGE;  // the whole 64-bit range: nothing lies outside
        }
    }
    write_seq(store, buf, block, slot, c, next, lo);
    return 0;
}

int reset_seq_curval(Store* store, short block, short slot, int64_t value, int64_t min_value) {
    Buffer* buf = nullptr;
    BlkHold hold(buf, 2);
    SeqCols c;
    if (int st = open_seq_row(store, block, slot, buf, c)) return st;
    write_seq(store, buf, block, slot, c, value, min_value);
    return 0;
}

int reset_seq_curval(Store* store, short block, short slot, int64_t value) {
    return reset_seq_curval(store, block, slot, value, value);
}

// A copy's side of a sequence change: the two values written into the row
// the major changed, with the copy's own change number and record 29. A
// store that is not a copy ignores it; a slot that holds no sequence row
// raises 20 (the replica-sync thread marks the copy broken).
void on_sync_set_seq_val(Store* s, short block, short slot, long long first, long long second) {
    wait_redo_barrier();
    if (!s || store_state(s) != COPY_COPY) return;
    if (block < 0 || block >= (int32_t)(g_chunk_size / g_blk_size)) lm_raise(7, ERR_INVALID_BLK, (int)block);
    Buffer* buf = lock_store_blk(s, block, LOCK_X);
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    SeqCols c;
    if (!holds_row(b, slot) || !seq_cols((Row*)blk_tup(b, slot), blk_tup_len(b, slot), c))
        lm_raise(7, ERR_EMP_TUP, (int)slot);
    int64_t curr = first, min = second;
    memcpy(c.curr, &curr, 8);
    memcpy(c.min, &min, 8);
    SpinGuard g(store_chg_mutex(s->store_no));
    bump_store_lsn(s, b);
    if (store_is_tmp(s)) return;
    buf->redo_pos = seq_redo(s, block, slot, curr, min);
}

// Record 29: the change number, the store, block and slot, the current and
// the minimum value. Applied once: a block that has seen the record is left.
int redo_set_seq_val(void* rec) {
    auto rd32 = [&](int off) { uint32_t v; memcpy(&v, (uint8_t*)rec + off, 4); return v; };
    auto rd16 = [&](int off) { int16_t v; memcpy(&v, (uint8_t*)rec + off, 2); return v; };
    uint32_t no = rd32(16);
    Store* s = no >= TMP_STORE_BASE ? get_tmp_store(no) : get_store(no);
    if (!s) return 0;
    if (store_state(s) == COPY_NONE || store_state(s) == COPY_INVALID) return 1;
    uint64_t lsn;
    memcpy(&lsn, (uint8_t*)rec + 8, 8);
    int16_t block = rd16(20), slot = rd16(22);
    Buffer* buf = lock_store_blk(s, block, LOCK_X);
    Block* b = (Block*)buf->frame;
    SeqCols c;
    bool ok = true;
    if (b->change_no < lsn) {
        if (holds_row(b, slot) && seq_cols((Row*)blk_tup(b, slot), blk_tup_len(b, slot), c)) {
            memcpy(c.curr, (uint8_t*)rec + 24, 8);
            memcpy(c.min, (uint8_t*)rec + 32, 8);
            b->change_no = lsn;
        } else {
            ok = false;  // not a sequence row: the record does not fit this block
        }
    }
    unlock_buff(buf, 1, false);
    if (!ok) return 0;
    s->lsn = lsn;
    s->store_flags |= STO_CHANGED;
    return 1;
}
