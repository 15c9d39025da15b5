// Heap row update: a partial update writes changed fixed-width columns into
// the row where it stands; anything else builds a new image and replaces
// the row, in place, over its head, or with its tail moved into an
// overflow chain. Also the rollback of both kinds of update.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/rfc.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "transaction/undo.h"

static inline int32_t chunk_blocks() { return (int32_t)(g_chunk_size / g_blk_size); }

// Bytes and stored length of column i of an uncompressed serialised row.
uint8_t* srow_col_at(SRow* row, int i, int& len) {
    uint8_t* p = row->head;
    int n = srow_cols(row), w = (p[0] & 0x20) ? 2 : 1;
    uint8_t* offs = p + 2 + (n + 7) / 8;
    auto off = [&](int k) { return w == 2 ? (offs[2 * k] << 8) | offs[2 * k + 1] : offs[k]; };
    uint8_t* data = offs + n * w;
    int start = i == 0 ? 0 : off(i);
    int end = i + 1 < n ? off(i + 1) : off(0);
    len = end - start;
    return data + start;
}
static inline bool col_null(SRow* row, int i) { return row->head[2 + i / 8] & (1u << (i % 8)); }

static inline bool cell_changed(const LMVar* c) { return c->flags2 & CELL_CHANGED; }

static inline bool slot_row(Block* b, int slot) {
    if (slot < 0 || slot >= b->tup_num) return false;
    uint32_t e = *blk_slot(b, slot);
    return !(e & SLOT_DELETED) && !(e & SLOT_OVERFLOW) && blk_tup_len(b, slot) > 0;
}

// Registers a body of `len` bytes built by fill (stack up to 1023 bytes).
template <class F>
static uint64_t reg_built(int len, bool undo, TransCtl* ctl, F fill) {
    uint8_t stack[1024];
    uint8_t* p = len <= 1023 ? stack : (uint8_t*)mc_alloc(curr_mem(), (uint32_t)len);
    memset(p, 0, (size_t)len);
    fill(p);
    uint64_t pos = undo ? undo_reg_item(ctl, p, len) : reg_redo_item(p, len);
    if (p != stack) mc_free(p);
    return pos;
}

// Redo record 25: the header, then count {column, length} pairs and the
// values, written by fill at the pairs' place (body_len bytes in all).
template <class F>
static uint64_t reg_part_redo(uint64_t lsn, uint64_t tid, uint32_t cid, uint32_t store_no, int16_t block,
                              int16_t slot, uint64_t bimg, int16_t count, int body_len, F fill) {
    return reg_built(56 + body_len, false, nullptr, [&](uint8_t* p) {
        uint16_t type = 25;
        memcpy(p, &type, 2);
        memcpy(p + 8, &lsn, 8);
        memcpy(p + 16, &store_no, 4);
        memcpy(p + 20, &block, 2);
        memcpy(p + 22, &slot, 2);
        memcpy(p + 24, &bimg, 8);
        memcpy(p + 32, &tid, 8);
        memcpy(p + 40, &cid, 4);
        memcpy(p + 44, &count, 2);
        fill(p + 46);
    });
}

uint64_t xlog_reg_part_update(uint64_t lsn, uint64_t tid, uint32_t cid, uint32_t store_no, int16_t block, int16_t slot,
                              uint64_t bimg, Record* rec) {
    LMVar* cells = rec_cells(rec);
    int count = 0, bytes = 0;
    for (int i = 0; i < rec->col_num; i++)
        if (cell_changed(&cells[i])) count++, bytes += var_is_null(&cells[i]) ? 0 : (int)cells[i].len;
    return reg_part_redo(lsn, tid, cid, store_no, block, slot, bimg, (int16_t)count, 4 * count + bytes,
                         [&](uint8_t* pair) {
                             uint8_t* val = pair + 4 * count;
                             for (int16_t i = 0; i < rec->col_num; i++) {
                                 LMVar* c = &cells[i];
                                 if (!cell_changed(c)) continue;
                                 int16_t l = var_is_null(c) ? -1 : (int16_t)c->len;
                                 memcpy(pair, &i, 2);
                                 memcpy(pair + 2, &l, 2);
                                 pair += 4;
                                 if (l > 0) memcpy(val, var_data(c), (size_t)l), val += l;
                             }
                         });
}

uint64_t undo_reg_part_update(int64_t addr, Row* row, Record* rec, uint32_t cid) {
    TransCtl* ctl = curr_trans();
    LMVar* cells = rec_cells(rec);
    int count = 0, bytes = 0;
    for (int i = 0; i < rec->col_num; i++) {
        if (!cell_changed(&cells[i])) continue;
        count++;
        int l;
        srow_col_at(&row->body, i, l);
        if (!col_null(&row->body, i)) bytes += l;
    }
    return reg_built(72 + 4 * count + bytes, true, ctl, [&](uint8_t* p) {
        uint16_t kind = 106;
        memcpy(p, &kind, 2);
        memcpy(p + 32, &cid, 4);
        memcpy(p + 36, &addr, 8);
        uint64_t bimg = row_bimg(row), w = row_tid(row);
        memcpy(p + 44, &bimg, 8);
        memcpy(p + 52, &w, 8);
        int16_t n = (int16_t)count;
        memcpy(p + 60, &n, 2);
        uint8_t* pair = p + 62;
        uint8_t* val = pair + 4 * count;
        for (int16_t i = 0; i < rec->col_num; i++) {
            if (!cell_changed(&cells[i])) continue;
            int l;
            uint8_t* src = srow_col_at(&row->body, i, l);
            int16_t sl = col_null(&row->body, i) ? -1 : (int16_t)l;
            memcpy(pair, &i, 2);
            memcpy(pair + 2, &sl, 2);
            pair += 4;
            if (sl > 0) memcpy(val, src, (size_t)sl), val += sl;
        }
    });
}

uint64_t undo_reg_heap_replace(int64_t addr, Row* old, uint32_t cid) {
    int L = heap_row_len(old);
    return reg_built(L + 52, true, curr_trans(), [&](uint8_t* p) {
        uint16_t kind = 105;
        uint16_t l = (uint16_t)L;
        memcpy(p, &kind, 2);
        memcpy(p + 32, &cid, 4);
        memcpy(p + 36, &addr, 8);
        memcpy(p + 44, &l, 2);
        memcpy(p + 46, old, (size_t)L);
    });
}

// Change number and redo record 24 of the first len bytes of image, under
// the change mutex (the replica message first when asked; on one node the
// record is registered after the mutex).
static void log_replace(Store* s, Buffer* buf, int16_t block, int16_t slot, Row* image, int len, int flags,
                        bool ship_now) {
    SpinGuard g(store_chg_mutex(s->store_no));
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (ship_now && sync_heap_replace) sync_heap_replace(s, block, slot, image, len, flags);
    bump_store_lsn(s, (Block*)buf->frame);
    uint64_t lsn = s->lsn;
    // One node: the redo record is the block's (held in X), as for an insert.
    if (max_node_num <= 1) g.release();
    if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_replace_tup(lsn, s->store_no, block, slot, image, len);
}

int replace_heap_row(Store* s, short block, Buffer*& buf, short slot, Row* image, int flags, bool ship) {
    Block* b = (Block*)buf->frame;
    int R = heap_rsv_len(image);
    int S = blk_tup_len(b, slot), F = b->free_size;
    bool O = row_flags((Row*)blk_tup(b, slot)) & ROW_OVERFLOW;
    if (!O && R <= S + F - 4) {
        row_flags(image) &= (uint8_t)~ROW_OVERFLOW;
        log_replace(s, buf, block, slot, image, R, flags, ship);
        blk_replace_nth_tup(b, slot, image, (short)R);
        return 0;
    }
    if (O && R <= S - 8) {
        row_flags(image) |= ROW_OVERFLOW;
        log_replace(s, buf, block, slot, image, R, flags, ship);
        blk_replace_nth_tup(b, slot, image, (short)R);
        return 0;
    }
    // The tail goes into an overflow chain; the head keeps the slot.
    unlock_buff(buf, 1, false);
    buf = nullptr;
    AllocLock alloc(s->store_no);
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (ship && sync_heap_replace) {
        SpinGuard g(store_chg_mutex(s->store_no));
        sync_heap_replace(s, block, slot, image, R, flags);
    }
    buf = lock_store_blk(s, block, LOCK_X);
    b = (Block*)buf->frame;
    row_flags(image) |= ROW_OVERFLOW;
    S = blk_tup_len(b, slot);
    Row* head = (Row*)blk_tup(b, slot);
    long long P;
    Buffer* chain;
    bool fresh = !(row_flags(head) & ROW_OVERFLOW);
    if (!fresh) {
        memcpy(&P, (char*)head + S - 8, 8);
        Store* h = ov_holder(s, pos_store((uint64_t)P));
        int16_t pb = pos_blk((uint64_t)P);
        bool same = h == s && pb == block;
        chain = same ? buf : lock_store_blk(h, pb, LOCK_X);
    } else {
        chain = alloc_ov(s, nullptr, P);
    }
    char* img = (char*)image;
    replace_ov(s, buf, chain, P, img + S - 8, R - S + 8, fresh);
    char saved[8];
    memcpy(saved, img + S - 8, 8);
    memcpy(img + S - 8, &P, 8);
    log_replace(s, buf, block, slot, image, S, flags, false);
    blk_replace_nth_tup(b, slot, image, (short)S);
    memcpy(img + S - 8, saved, 8);
    return 0;
}

int update_heap_row(Store* s, short block, short slot, Record* rec, int flags) {
    wait_redo_barrier();
    TransCtl* ctl = curr_trans();
    uint64_t T = ctl ? ctl->l_tid : 0;
    uint32_t cid = ctl ? ctl->curr_cid : 0;
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (store_state(s) != COPY_MAJOR) return 1132;
    Buffer* buf = lock_store_blk(s, block, LOCK_X);
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) return 802;
    Row* row = (Row*)blk_tup(b, slot);
    int c = srow_cols(&row->body);
    LMVar* cells = rec_cells(rec);
    int64_t addr = (int64_t)make_rowpos(s->store_no, block, slot);
    bool partial = c == rec->col_num && (flags & 1) && !(row_flags(row) & (ROW_OVERFLOW | ROW_COMPRESSED));
    // Every changed value must fit in its column's stored bytes; a longer
    // one turns the update into a replacement, so no value is ever cut.
    for (int i = 0; partial && i < c; i++) {
        LMVar* cell = &cells[i];
        if (!cell_changed(cell) || var_is_null(cell)) continue;
        int l;
        srow_col_at(&row->body, i, l);
        if ((int)cell->len > l) {
            reg_sys_trace("ROW_WARNING", "rowpos=%ld colno=%d no space old_len(%d) < new_len(%d) use row replace",
                          (long)make_rowpos(s->gsto_no, block, slot), i, l, (int)cell->len);
            partial = false;
        }
    }
    if (partial) {
        uint64_t U = ~0ull;
        if (max_node_num <= 1) {
            // No copy elsewhere to keep in step: the undo item and the redo
            // record are the transaction's and the block's (held in X), so
            // only the replica message and the change number need the
            // store's change mutex, as for an insert.
            if (!(flags & INS_NO_UNDO) && ctl) U = undo_reg_part_update(addr, row, rec, cid);
            set_row_bimg(row, U);
            uint64_t lsn;
            {
                SpinGuard g(store_chg_mutex(s->store_no));
                // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
                if (sync_heap_update) sync_heap_update(s, block, slot, rec, flags);
                bump_store_lsn(s, b);
                lsn = s->lsn;
            }
            if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_part_update(lsn, T, cid, s->store_no, block, slot, U, rec);
        } else {
            SpinGuard g(store_chg_mutex(s->store_no));
            // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
            if (sync_heap_update) sync_heap_update(s, block, slot, rec, flags);
            if (!(flags & INS_NO_UNDO) && ctl) U = undo_reg_part_update(addr, row, rec, cid);
            set_row_bimg(row, U);
            bump_store_lsn(s, b);
            if (!store_is_tmp(s))
                buf->redo_pos = xlog_reg_part_update(s->lsn, T, cid, s->store_no, block, slot, U, rec);
        }
        for (int i = 0; i < c; i++) {
            LMVar* cell = &cells[i];
            if (!cell_changed(cell)) continue;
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
        set_row_tid(row, T);
        return 0;
    }
    // Replacement: the old image whole, the record completed from it.
    LMVar old{};
    CellBufFree fo{old};
    copy_ai_row(s, buf, slot, &old);
    Row* oimg = (Row*)var_data(&old);
    LMVar plain{};
    CellBufFree fp{plain};
    Row* vals = expanded_row(oimg, &plain);
    int oc = srow_cols(&vals->body);
    for (int i = 0; i < rec->col_num && i < oc; i++) {
        LMVar* cell = &cells[i];
        int l;
        uint8_t* src = srow_col_at(&vals->body, i, l);
        if (cell_changed(cell)) {
            if (var_is_null(cell)) cell->len = (uint32_t)l;
            continue;
        }
        if (!var_is_null(cell)) continue;
        if (col_null(&vals->body, i)) {
            cell->len = (uint32_t)l;
            continue;
        }
        cell->flags |= VAR_NOT_NULL;
        cell->len = (uint32_t)l;
        if (l <= 8) {
            cell->flags &= (uint8_t)~VAR_OUT_LINE;
            memcpy(cell->value.bytes, src, (size_t)l);
        } else {
            cell->flags |= VAR_OUT_LINE;
            cell->value.ptr = (char*)src;
        }
    }
    Row* img = make_heap_row(curr_mem(), rec, flags & 8);
    struct FreeImg {
        Row* r;
        ~FreeImg() { mc_free(r); }
    } fi{img};
    if (c != rec->col_num) {
        int R = heap_rsv_len(img), S = blk_tup_len(b, slot), F = b->free_size;
        bool O = row_flags(row) & ROW_OVERFLOW;
        if (((!O && S + F - 4 < R) || (O && S - 8 < R)) && S - 8 < (rec->col_num + 7) / 8 + 22)
            lm_raise(3, ERR_STO_BLK_3115);
    }
    set_row_tid(img, T);
    uint64_t U = ~0ull;
    if (!(flags & INS_NO_UNDO) && ctl) U = undo_reg_heap_replace(addr, oimg, cid);
    set_row_bimg(img, U);
    replace_heap_row(s, block, buf, slot, img, flags, true);
    return 0;
}

// ---- rollback ----

int undo_heap_replace(void* item) {
    uint8_t* it = (uint8_t*)item;
    Store* s;
    int16_t block, slot;
    if (tmp_undo_gone(it, 36)) return 1;
    Buffer* buf = heap_undo_blk(it, 36, s, block, slot);
    if (!buf) return 0;
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) return 1;
    uint16_t L;
    memcpy(&L, it + 44, 2);
    Row* old = (Row*)(it + 46);
    Row* row = (Row*)blk_tup(b, slot);
    int S = blk_tup_len(b, slot), n = S;
    if (row_flags(row) & ROW_OVERFLOW) {
        row_flags(old) |= ROW_OVERFLOW;
        n = S - 8;
    }
    if (n < L) {
        long long P;
        memcpy(&P, (char*)row + S - 8, 8);
        Store* h = ov_holder(s, pos_store((uint64_t)P));
        int16_t pb = pos_blk((uint64_t)P);
        Buffer* chain = h == s && pb == block ? buf : lock_store_blk(h, pb, LOCK_X);
        // replace_ov writes 8 bytes past each piece's data for a moment:
        // work on a copy with that room.
        CtxBytes tail((uint32_t)(L - n + 8));
        memcpy(tail.p, (char*)old + n, (size_t)(L - n));
        replace_ov(s, buf, chain, P, tail.p, L - n, false);
        // The head keeps its chain address in its last 8 bytes.
        CtxBytes head((uint32_t)S);
        memcpy(head.p, old, (size_t)n);
        memcpy(head.p + n, (char*)row + n, 8);
        log_replace(s, buf, block, slot, (Row*)head.p, S, 0, false);
        blk_replace_nth_tup(b, slot, head.p, (short)S);
        return 1;
    }
    n = L;
    log_replace(s, buf, block, slot, old, n, 0, false);
    blk_replace_nth_tup(b, slot, old, (short)n);
    return 1;
}

int undo_heap_part_update(void* item) {
    uint8_t* it = (uint8_t*)item;
    Store* s;
    int16_t block, slot;
    if (tmp_undo_gone(it, 36)) return 1;
    Buffer* buf = heap_undo_blk(it, 36, s, block, slot);
    if (!buf) return 0;
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) return 1;
    Row* row = (Row*)blk_tup(b, slot);
    uint64_t bimg, w;
    memcpy(&bimg, it + 44, 8);
    memcpy(&w, it + 52, 8);
    int16_t count;
    memcpy(&count, it + 60, 2);
    set_row_bimg(row, bimg);
    set_row_writer(row, w);
    apply_col_pairs(row, it + 62, count, it + 62 + 4 * count);
    // Redo 25 with the old values, the old before image and writer.
    int vals = 0;
    for (int k = 0; k < count; k++) {
        int16_t l;
        memcpy(&l, it + 62 + 4 * k + 2, 2);
        if (l > 0) vals += l;
    }
    SpinGuard g(store_chg_mutex(s->store_no));
    bump_store_lsn(s, b);
    if (store_is_tmp(s)) return 1;
    buf->redo_pos = reg_part_redo(s->lsn, w, 0, s->store_no, block, slot, bimg, count, 4 * count + vals,
                                  [&](uint8_t* r) { memcpy(r, it + 62, (size_t)(4 * count + vals)); });
    return 1;
}
