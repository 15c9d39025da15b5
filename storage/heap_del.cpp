// Heap row delete, the three reads of a row (after, before and visible
// image), the walk along a row's chain of before images, and the rollback
// of insert and delete items.
//
// Visible image of a row with writer W (V: W's work is visible to the
// reader):
//   deleted  before image  V      result
//   no       -1            yes    after image
//   no       -1            no     NULL (inserted by an unseen transaction)
//   no       set           yes    after image
//   no       set           no     before image
//   yes      any           yes    NULL (the delete is seen)
//   yes      -1            no     after image (deleted without undo)
//   yes      set           no     before image
// A before-image walk ending without a visible version gives NULL; one that
// cannot read an undo item raises an error.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/rfc.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "transaction/undo.h"

enum { ERR_ROW_BROKEN = 23, ERR_ROW_SHORT = 928, ERR_SERIAL = 372, ERR_NO_DATA = 802 };

// ---- value cells ----

// Makes the cell hold n bytes; returns where they go.
static char* cell_bytes(LMVar* out, int n) {
    out->flags |= VAR_NOT_NULL;
    out->len = (uint32_t)n;
    if (n <= 8) {
        out->flags &= (uint8_t)~VAR_OUT_LINE;
        return out->value.bytes;
    }
    if (!out->buf || out->buf_size < (uint32_t)n + 1) {
        uint32_t sz = out->buf ? 2 * (uint32_t)n + 1 : (uint32_t)n + 1;
        char* nb = (char*)mc_alloc(curr_mem(), sz);
        if (out->buf) mc_free(out->buf);
        out->buf = nb;
        out->buf_size = sz;
    }
    out->buf[n] = 0;
    out->value.ptr = out->buf;
    out->flags |= VAR_OUT_LINE;
    return out->buf;
}

static void cell_null(LMVar* out) {
    out->flags &= (uint8_t)~(VAR_NOT_NULL | VAR_OUT_LINE);
    out->len = 0;
    out->value.ptr = nullptr;
}

static inline bool slot_row(Block* b, int slot) {
    if (slot < 0 || slot >= b->tup_num) return false;
    uint32_t e = *blk_slot(b, slot);
    return !(e & SLOT_DELETED) && !(e & SLOT_OVERFLOW) && blk_tup_len(b, slot) > 0;
}

// ---- after image ----

void copy_ai_row(Store* s, Buffer* buf, short slot, LMVar* out) {
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) {
        unlock_buff(buf, 1, false);
        lm_raise(7, ERR_EMP_TUP, (int)slot);
    }
    Row* row = (Row*)blk_tup(b, slot);
    int tl = blk_tup_len(b, slot);
    int size = heap_row_len(row);
    if (row_flags(row) & ROW_OVERFLOW) {
        int h = tl - 8;
        if (tl == 0) {
            reg_sys_trace("OV Error 0", "gsto=%d msto=%d size=%d blktype=%d,pice_len=%d", (int)s->gsto_no,
                          (int)s->store_no, size, b->blk_kind & 0x7F, 0);
            lm_raise(7, ERR_ROW_BROKEN);
        }
        long long opos;
        memcpy(&opos, (char*)row + h, 8);
        char* dst = cell_bytes(out, size);
        int head = size < h ? size : h;
        memcpy(dst, row, (size_t)head);
        if (size > head) {
            int got = copy_ov_data(s, opos, dst + head, size - head);
            if (got < size - head) {
                reg_sys_trace("OV Error", "gsto=%d msto=%d opos=%lld size=%d rlen=%d", (int)s->gsto_no,
                              (int)s->store_no, opos, size - head, got);
                lm_raise(7, ERR_ROW_BROKEN);
            }
        }
        return;
    }
    if (tl < size) {
        reg_sys_trace("Row Error", "gsto=%d sto=%d size=%d pice=%d", (int)s->gsto_no, (int)s->store_no, size, tl);
        lm_raise(7, ERR_ROW_SHORT);
    }
    memcpy(cell_bytes(out, size), row, (size_t)size);
}

void copy_ai_row(Store* s, short block, short slot, LMVar* out) {
    Buffer* buf = lock_store_blk(s, block, LOCK_S);
    if (!slot_row((Block*)buf->frame, slot)) {
        cell_null(out);
        unlock_buff(buf, 1, false);
        return;
    }
    copy_ai_row(s, buf, slot, out);
    unlock_buff(buf, 2, false);
}

// ---- before images ----

void restore_part_bi(Row* row, const uint8_t* item) {
    uint64_t prev;
    memcpy(&prev, item + 44, 8);
    set_row_bimg(row, prev);
    int16_t count;
    memcpy(&count, item + 60, 2);
    apply_col_pairs(row, item + 62, count, item + 62 + 4 * count);
}

static bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

// The walk; with a window, a version whose writer lies in [low, high) is
// the answer and one older than low ends the walk; without, the first
// visible version is. The writer of the version found goes to *found.
// `tid` is the writer of the current image, which the caller found unseen:
// its older versions in the chain stay unseen for this walk even if it
// commits meanwhile, or a reader would take one of its intermediate images.
static int walk_bi(uint64_t a, uint64_t tid, LMVar* out, bool window, uint64_t low, uint64_t high,
                   uint64_t* found_ver = nullptr, bool committed = false) {
    if (a == ~0ull) return 0;
    if (a == ~1ull || !read_undo_item) return -1;
    const uint64_t unseen = tid;
    auto found = [&](uint64_t t) {
        if (t == unseen) return false;
        if (committed) return tx_model && tx_model->is_active_trans && !tx_model->is_active_trans(t);
        return window ? t >= low && t < high : tid_visible(t);
    };
    while (true) {
        uint64_t at = a;
        uint8_t* it = (uint8_t*)read_undo_item(at, tid);
        if (!it) return -1;
        uint16_t kind;
        memcpy(&kind, it, 2);
        if (kind <= 98) {
            mc_free(it);
            return -1;
        }
        uint64_t next, ver = 0;
        bool versioned = true;
        if (kind == 104) {
            uint64_t t;
            memcpy(&t, it + 24, 8);
            mc_free(it);
            if (!found(t)) return 0;
            if (found_ver) *found_ver = t;
            return 1;
        } else if (kind == 105) {
            uint16_t len;
            memcpy(&len, it + 44, 2);
            memcpy(cell_bytes(out, len), it + 46, len);
            memcpy(&next, it + 46, 8);
            ver = row_tid((Row*)(it + 46));
        } else if (kind == 106) {
            if (!var_is_null(out)) restore_part_bi((Row*)var_data(out), it);
            memcpy(&next, it + 44, 8);
            memcpy(&ver, it + 52, 8);
        } else if (kind == 107) {
            memcpy(&next, it + 52, 8);
            memcpy(&ver, it + 36, 8);
        } else {
            memcpy(&next, it + 16, 8);
            versioned = false;
        }
        mc_free(it);
        if (versioned && found(ver)) {
            if (found_ver) *found_ver = ver;
            return 1;
        }
        if (versioned && window && ver < low) return 0;
        if (next == ~0ull) return 0;
        // The older version's item was written by that version's writer.
        if (versioned) tid = ver;
        a = next;
    }
}

int undo_read_bi_row(uint64_t a, uint64_t tid, LMVar* out) { return walk_bi(a, tid, out, false, 0, 0); }
int undo_read_bi_row(uint64_t a, uint64_t tid, uint64_t low, uint64_t high, LMVar* out) {
    return walk_bi(a, tid, out, true, low, high);
}

int copy_bi_row(Store* s, Buffer* buf, short slot, LMVar* out, uint64_t low, uint64_t high, uint64_t* version) {
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) {
        cell_null(out);
        return 0;
    }
    Row* row = (Row*)blk_tup(b, slot);
    if (row_flags(row) & ROW_OVERFLOW) {
        copy_ai_row(s, buf, slot, out);
    } else {
        int tl = blk_tup_len(b, slot);
        memcpy(cell_bytes(out, tl), row, (size_t)tl);
    }
    return walk_bi(row_bimg(row), row_tid(row), out, true, low, high, version);
}

int copy_bi_row(Store* s, Buffer* buf, short slot, LMVar* out, uint64_t* version) {
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) {
        cell_null(out);
        return 0;
    }
    Row* row = (Row*)blk_tup(b, slot);
    if (row_flags(row) & ROW_OVERFLOW) {
        if (row_flags(row) & ROW_DELETED)
            copy_ai_row(s, buf, slot, out);
        else
            cell_null(out);
    } else {
        int tl = blk_tup_len(b, slot);
        memcpy(cell_bytes(out, tl), row, (size_t)tl);
    }
    return walk_bi(row_bimg(row), row_tid(row), out, false, 0, 0, version);
}

int copy_ci_row(Store* s, Buffer* buf, short slot, LMVar* out, uint64_t* version) {
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) {
        cell_null(out);
        return 0;
    }
    Row* row = (Row*)blk_tup(b, slot);
    if (row_flags(row) & ROW_OVERFLOW) {
        copy_ai_row(s, buf, slot, out);
    } else {
        int tl = blk_tup_len(b, slot);
        memcpy(cell_bytes(out, tl), row, (size_t)tl);
    }
    return walk_bi(row_bimg(row), row_tid(row), out, false, 0, 0, version, true);
}

void copy_vi_row(Store* s, short block, short slot, LMVar* out) {
    Buffer* buf = lock_store_blk(s, block, LOCK_S);
    BlkHold hold(buf, 2);
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) {
        cell_null(out);
        return;
    }
    Row* row = (Row*)blk_tup(b, slot);
    bool del = row_flags(row) & ROW_DELETED;
    bool bi = row_bimg(row) != ~0ull;
    bool vis = tid_visible(row_tid(row));
    if (vis) {
        if (del)
            cell_null(out);
        else
            copy_ai_row(s, buf, slot, out);
        return;
    }
    if (!bi) {
        if (del)
            copy_ai_row(s, buf, slot, out);
        else
            cell_null(out);
        return;
    }
    int rc = copy_bi_row(s, buf, slot, out);
    if (rc == 1) return;
    if (rc == 0) {
        cell_null(out);
        return;
    }
    cell_null(out);
    TransCtl* ctl = curr_trans();
    if (ctl && ctl->iso_level >= 2) lm_raise(3, ERR_SERIAL);
    lm_raise(7, ERR_ROW_BROKEN);
}

// ---- delete ----

int delete_heap_row(Store* s, short block, short slot, int flags) {
    wait_redo_barrier();
    TransCtl* ctl = curr_trans();
    uint64_t T = ctl ? ctl->l_tid : 0;
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (store_state(s) != COPY_MAJOR) return 1132;
    Buffer* buf = lock_store_blk(s, block, LOCK_X);
    Block* b = (Block*)buf->frame;
    if (!slot_row(b, slot)) {
        unlock_buff(buf, 1, false);
        return ERR_NO_DATA;
    }
    Row* row = (Row*)blk_tup(b, slot);
    if (row_flags(row) & ROW_DELETED) {
        uint64_t w = row_tid(row);
        unlock_buff(buf, 1, false);
        if (w == T) return -ERR_STO_TX_DEL;
        reg_sys_trace("DelErr", "delete heap row(sto:%d,blk:%d,row:%d) error tid1=%ld,lid1=%d,tid2=%ld,lid2=%d",
                      (int)s->store_no, block, slot, (long)w, (int)(w & 0xFFFFFF), (long)T, (int)(T & 0xFFFFFF));
        return ERR_NO_DATA;
    }
    uint64_t U = ~0ull;
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (sync_heap_delete) sync_heap_delete(s, block, slot, flags);
        if (!(flags & INS_NO_UNDO) && ctl) {
            uint8_t it[60] = {};
            uint16_t kind = 107;
            memcpy(it, &kind, 2);
            uint64_t w = row_tid(row), bimg = row_bimg(row);
            int64_t addr = (int64_t)make_rowpos(s->store_no, block, slot);
            memcpy(it + 36, &w, 8);
            memcpy(it + 44, &addr, 8);
            memcpy(it + 52, &bimg, 8);
            U = undo_reg_item(ctl, it, 60);
        }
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
            uint32_t cid = ctl ? ctl->curr_cid : 0;
            memcpy(r + 32, &cid, 4);
            buf->redo_pos = reg_redo_item(r, 36);
        }
    }
    set_row_bimg(row, U);
    set_row_tid(row, T);
    row_flags(row) |= ROW_DELETED;
    unlock_buff(buf, 2, false);
    add_trans_row_num(ctl, s, 0, 1);
    return 0;
}

// ---- rollback of insert and delete ----

bool tmp_undo_gone(const uint8_t* item, int addr_off) {
    int64_t addr;
    memcpy(&addr, item + addr_off, 8);
    uint32_t no = pos_store((uint64_t)addr);
    if (no < TMP_STORE_BASE) return false;
    return sys_state != 1 || !get_tmp_store(no);
}

Buffer* heap_undo_blk(const uint8_t* item, int addr_off, Store*& s, int16_t& block, int16_t& slot) {
    int64_t addr;
    memcpy(&addr, item + addr_off, 8);
    uint32_t no = pos_store((uint64_t)addr);
    s = no >= TMP_STORE_BASE ? get_tmp_store(no) : get_store(no);
    if (!s || store_state(s) == COPY_INVALID) return nullptr;
    block = pos_blk((uint64_t)addr);
    slot = pos_slot((uint64_t)addr);
    return lock_store_blk(s, block, LOCK_X);
}

// Under the change mutex: change number and a mark/unmark redo record.
static void log_mark(Store* s, Buffer* buf, uint16_t type, int16_t slot, uint64_t tid) {
    Block* b = (Block*)buf->frame;
    SpinGuard g(store_chg_mutex(s->store_no));
    bump_store_lsn(s, b);
    if (store_is_tmp(s)) return;
    int len = type == 26 ? 36 : 32;
    uint8_t r[36] = {};
    memcpy(r, &type, 2);
    memcpy(r + 8, &s->lsn, 8);
    memcpy(r + 16, &s->store_no, 4);
    int16_t blk = (int16_t)(buf->blk_sn - s->chunk_no * (int32_t)(g_chunk_size / g_blk_size));
    memcpy(r + 20, &blk, 2);
    memcpy(r + 22, &slot, 2);
    memcpy(r + 24, &tid, 8);
    buf->redo_pos = reg_redo_item(r, len);
}

int undo_heap_insert(void* item) {
    Store* s;
    int16_t block, slot;
    if (tmp_undo_gone((const uint8_t*)item, 36)) return 1;
    Buffer* buf = heap_undo_blk((const uint8_t*)item, 36, s, block, slot);
    if (!buf) return 0;
    Block* b = (Block*)buf->frame;
    if (slot_row(b, slot)) {
        log_mark(s, buf, 26, slot, 1);
        Row* row = (Row*)blk_tup(b, slot);
        uint8_t* p = (uint8_t*)row + 8;
        memset(p, 0, 6);
        p[5] = 1;
        row_flags(row) |= ROW_DELETED;
    }
    unlock_buff(buf, 1, false);
    return 1;
}

int undo_heap_delete(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    int64_t addr;
    memcpy(&addr, it + 44, 8);
    if (pos_slot((uint64_t)addr) < 0) {
        reg_sys_trace("undo_heap_delete", "rowno=%d\r\n", (int)pos_slot((uint64_t)addr));
        return 0;
    }
    Store* s;
    int16_t block, slot;
    if (tmp_undo_gone(it, 44)) return 1;
    Buffer* buf = heap_undo_blk(it, 44, s, block, slot);
    if (!buf) return 0;
    Block* b = (Block*)buf->frame;
    if (slot_row(b, slot)) {
        uint64_t w, bimg;
        memcpy(&w, it + 36, 8);
        memcpy(&bimg, it + 52, 8);
        log_mark(s, buf, 28, slot, w);
        Row* row = (Row*)blk_tup(b, slot);
        set_row_writer(row, w);  // the lock owner stays
        set_row_bimg(row, bimg);
        row_flags(row) &= (uint8_t)~ROW_DELETED;
    }
    unlock_buff(buf, 1, false);
    return 1;
}
