// Changes and reads of one index-organised row: delete by mark, update in
// place, row locks, the after, before and visible images, and the key
// counts of unique and foreign-key checks.
//
// Every operation names its row by block, slot and record id and re-finds
// it by record id walking right along the leaf chain (a split moves rows
// only to the right).
//
// Visible image of a row with writer W and before-image position P (V: W's
// work is visible to the reader):
//   deleted  P     V     result
//   yes      any   yes   NULL (the delete is seen)
//   yes      -1    no    current image (deleted without undo)
//   yes      set   no    before image
//   no       set   yes   current image
//   no       set   no    before image
//   no       -1    yes   current image
//   no       -1    no    NULL (inserted by an unseen transaction)
// A before-image walk that ends without a visible version gives NULL; one
// that cannot read an undo item raises 372 under repeatable read and
// serializable and 23 otherwise.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/lmvar.h"

enum { ERR_ROW_BROKEN = 23, ERR_SERIAL = 372, ERR_LOCK_WAIT = 874, ERR_IOT_OVERSIZE = 268 };

namespace {

bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

uint64_t my_tid() {
    TransCtl* ctl = curr_trans();
    return ctl ? ctl->l_tid : 0;
}

struct IotAllocIX {
    uint64_t id;
    explicit IotAllocIX(uint32_t store_no) : id(0x7000000000000000ull | store_no) { take_lock(id, LK_IX); }
    ~IotAllocIX() { drop_lock(id, LK_IX); }
};

// The page of a row locked X and the row re-found, or null.
Buffer* find_row(Store* s, int16_t& block, int16_t& slot, uint64_t rec_id, int32_t mode = LOCK_X) {
    if (s->hot_blk_no < 0 || block < 0 || block > s->hot_blk_no) return nullptr;
    Buffer* buf = bt_lock_page(s, block, mode);
    if (iot_kind(bt_blk(buf)) != IOT_LEAF) {
        unlock_buff(buf, 1, false);
        return nullptr;
    }
    return iot_repos(s, buf, block, slot, rec_id);
}

char* cell_bytes(LMVar* out, int n) {
    out->flags |= VAR_NOT_NULL;
    out->len = (uint32_t)n;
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

void cell_null(LMVar* out) {
    out->flags &= (uint8_t)~(VAR_NOT_NULL | VAR_OUT_LINE);
    out->len = 0;
    out->value.ptr = nullptr;
}

void copy_row(Block* b, int slot, LMVar* out) {
    BRow* r = (BRow*)blk_tup(b, slot);
    int len = brow_len(r);
    int tl = blk_tup_len(b, slot);
    if (len > tl) len = tl;
    memcpy(cell_bytes(out, len), r, (size_t)len);
}

}  // namespace

Buffer* iot_repos(Store* s, Buffer* buf, int16_t& block, int16_t& slot, uint64_t rec_id) {
    Block* b = bt_blk(buf);
    BRow* r = iot_slot_row(b, slot);
    if (r && !brow_is_min(r) && brow_rec_id(r) == rec_id) return buf;
    int walked = 0;
    for (;;) {
        b = bt_blk(buf);
        if (iot_kind(b) != IOT_LEAF) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, block);
        }
        for (int i = 0; i < b->tup_num; i++) {
            r = iot_slot_row(b, i);
            if (r && !brow_is_min(r) && brow_rec_id(r) == rec_id) {
                slot = (int16_t)i;
                return buf;
            }
        }
        int16_t next = bt_next(b);
        unlock_buff(buf, 1, false);
        if (next < 1 || next > s->hot_blk_no) return nullptr;
        if (++walked > iot_blocks()) bt_page_error(s, next);
        buf = bt_lock_page(s, next, LOCK_X);
        block = next;
    }
}

bool iot_each_leaf(Store* s, bool (*fn)(void* arg, Block* b, int16_t page), void* arg) {
    int16_t at = 0;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    int walked = 0;
    while (buf) {
        Block* b = bt_blk(buf);
        if (iot_kind(b) != IOT_LEAF) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, at);
        }
        if (fn(arg, b, at)) {
            unlock_buff(buf, 1, false);
            return true;
        }
        at = bt_next(b);
        buf = bt_next_leaf(s, buf, LOCK_S, walked);
    }
    return false;
}

bool iot_find_rec(Store* s, uint64_t rec_id, int16_t& block, int16_t& slot) {
    if (s->hot_blk_no < 0 || rec_id == 0) return false;
    struct Find {
        uint64_t rec_id;
        int16_t block, slot;
    } f{rec_id, 0, 0};
    auto look = [](void* a, Block* b, int16_t page) {
        auto* f = (Find*)a;
        for (int i = 0; i < b->tup_num; i++) {
            BRow* r = iot_slot_row(b, i);
            if (r && !brow_is_min(r) && brow_rec_id(r) == f->rec_id) {
                f->block = page;
                f->slot = (int16_t)i;
                return true;
            }
        }
        return false;
    };
    if (!iot_each_leaf(s, look, &f)) return false;
    block = f.block;
    slot = f.slot;
    return true;
}

// ---- delete ----

int delete_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id, int flags) {
    wait_redo_barrier();
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    take_lock(store_lock_id(s->store_no), LK_IX);
    IotAllocIX alloc(s->store_no);
    if (store_state(s) != COPY_MAJOR) return IOT_NOT_MAJOR;
    Buffer* buf = find_row(s, block, slot, rec_id);
    if (!buf) return IOT_NOT_FOUND;
    BlkHold hold(buf, 1);
    Block* b = bt_blk(buf);
    BRow* r = (BRow*)blk_tup(b, slot);
    if (brow_deleted(r)) return IOT_OK;
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync_iot_delete) sync_iot_delete(s, block, slot, flags);
    TransCtl* ctl = curr_trans();
    uint64_t T = ctl ? ctl->l_tid : 0;
    uint64_t p = ~0ull;
    if (!(flags & IOT_NO_UNDO) && ctl) {
        uint8_t it[68] = {};
        uint16_t kind = UNDO_IOT_MKDEL;
        memcpy(it, &kind, 2);
        uint64_t w = brow_writer(r), bi = brow_bimg(r);
        memcpy(it + 36, &w, 8);
        memcpy(it + 44, &bi, 8);
        iot_undo_name(it, 52, s);
        wr16(it + 56, block);
        wr16(it + 58, slot);
        memcpy(it + 60, &rec_id, 8);
        p = undo_reg_item(ctl, it, 68);
    }
    uint64_t c = bt_stamp(s, b);
    if (!store_is_tmp(s)) buf->redo_pos = iot_reg_mark(c, s->store_no, block, slot, T);
    set_brow_bimg(r, p);
    set_brow_tid(r, T);
    r->body.head[0] |= 0x01;
    if (ctl) add_trans_row_num(ctl, s, 0, 1);
    return IOT_OK;
}

// ---- update ----

uint64_t undo_reg_iot_update(const Store* s, int16_t block, int16_t slot, BRow* old_row, BRow* new_row) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return ~0ull;
    int L = brow_len(old_row);
    CtxFree it{mc_alloc0(curr_mem(), (uint32_t)(L + 60))};
    uint8_t* p = (uint8_t*)it.p;
    uint16_t kind = UNDO_IOT_UPDATE;
    memcpy(p, &kind, 2);
    iot_undo_name(p, 36, s);
    wr16(p + 40, block);
    wr16(p + 42, slot);
    uint64_t id = brow_rec_id(new_row);
    memcpy(p + 44, &id, 8);
    wr16(p + 52, (int16_t)L);
    memcpy(p + 54, old_row, (size_t)L);
    uint64_t pos = undo_reg_item(ctl, p, L + 60);
    set_brow_bimg(new_row, pos);
    return pos;
}

int replace_iot_row(Store* s, int16_t block, Buffer* buf, int16_t slot, BRow* row) {
    wait_redo_barrier();
    int len = brow_len(row);
    int L = len < IOT_MIN_STORED ? IOT_MIN_STORED : len;
    uint8_t pad[IOT_MIN_STORED] = {};
    const void* img = row;
    if (len < IOT_MIN_STORED) {
        memcpy(pad, row, (size_t)len);
        img = pad;
    }
    if (!buf) {
        if (block < 0 || block > s->hot_blk_no) return IOT_NOT_FOUND;
        buf = bt_lock_page(s, block, LOCK_X);
    }
    BlkHold hold(buf, 1);
    Block* b = bt_blk(buf);
    if (!iot_slot_row(b, slot)) return IOT_NOT_FOUND;
    if (L > blk_tup_len(b, slot) + b->free_size) return IOT_FULL;
    uint64_t c = bt_stamp(s, b);
    if (!store_is_tmp(s)) buf->redo_pos = iot_reg_tup(54, c, s->store_no, block, slot, img, L);
    blk_replace_nth_tup(b, slot, img, (short)L);
    return IOT_OK;
}

int update_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id, Record* values, int flags) {
    wait_redo_barrier();
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    take_lock(store_lock_id(s->store_no), LK_IX);
    IotAllocIX alloc(s->store_no);
    if (store_state(s) != COPY_MAJOR) return IOT_NOT_MAJOR;
    Buffer* buf = find_row(s, block, slot, rec_id);
    if (!buf) return IOT_NOT_FOUND;
    Block* b = bt_blk(buf);
    BRow* cur = (BRow*)blk_tup(b, slot);
    int ol = brow_len(cur);
    CtxFree old{mc_alloc(curr_mem(), (uint32_t)ol)};
    memcpy(old.p, cur, (size_t)ol);
    BRow* nw = nullptr;
    try {
        nw = make_iot_row(curr_mem(), (BRow*)old.p, values);
        if (brow_len(nw) > IOT_MAX_ROW) lm_raise(3, ERR_IOT_OVERSIZE);
        set_brow_tid(nw, my_tid());
        set_brow_rec_id(nw, rec_id);
        // Only a row that the replacement will take is sent (one that no
        // longer fits the page changes nothing, here or on a copy).
        int nl = brow_len(nw), stored = nl < IOT_MIN_STORED ? IOT_MIN_STORED : nl;
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (stored <= blk_tup_len(b, slot) + b->free_size && sync_iot_update)
            sync_iot_update(s, block, slot, nw, nl, flags);
        if (!(flags & IOT_NO_UNDO)) undo_reg_iot_update(s, block, slot, (BRow*)old.p, nw);
    } catch (...) {
        if (nw) mc_free(nw);
        unlock_buff(buf, 1, false);
        throw;
    }
    CtxFree nf{nw};
    return replace_iot_row(s, block, buf, slot, nw);
}

// ---- row locks ----

int lock_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id) {
    if (rec_id == 0xFFFFFFFFFFFFull) return 0;
    uint64_t t = my_tid();
    uint32_t me = (uint32_t)(t & 0xFFFFFF);
    int waited = 0;
    uint32_t waited_for = 0;  // the holder waited for last: its stamp left behind is no holder
    for (;;) {
        uint32_t holder = 0;
        {
            // The allocation lock keeps a split off the store while the row
            // is stamped: a lock on a store the split has copied would mark
            // the frozen copy, not the row where it lives now. It is let go
            // before any wait for the row's holder.
            IotAllocIX alloc(s->store_no);
            if (store_state(s) != COPY_MAJOR) return IOT_LOCK_MOVED;
            Buffer* buf = find_row(s, block, slot, rec_id);
            if (!buf) return waited ? IOT_LOCK_GONE_WAITED : IOT_LOCK_GONE;
            BRow* r = (BRow*)blk_tup(bt_blk(buf), slot);
            uint32_t o = brow_owner(r);
            if (o == me && me) {
                unlock_buff(buf, 1, false);
                return waited;
            }
            if (o && o != waited_for && act_trans_masks && act_mask_test(o)) {
                unlock_buff(buf, 1, false);
                holder = o;
            } else {
                TransCtl* ctl = curr_trans();
                if (ctl && ctl->iso_level > 1 && !tid_visible(brow_writer(r))) {
                    unlock_buff(buf, 1, false);
                    lm_raise(3, ERR_SERIAL);
                }
                set_brow_owner(r, me);
                unlock_buff(buf, 1, true);
                return waited;
            }
        }
        if (wait_unlock(0x8000000000000000ull | holder, thd_lock_timeout()) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_WAIT);
        waited = 1;
        waited_for = holder;
    }
}

void unlock_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id) {
    Buffer* buf = find_row(s, block, slot, rec_id);
    if (!buf) return;
    BRow* r = (BRow*)blk_tup(bt_blk(buf), slot);
    bool mine = brow_owner(r) == (uint32_t)(my_tid() & 0xFFFFFF);
    if (mine) set_brow_owner(r, 0);
    unlock_buff(buf, 1, mine);
}

// ---- images ----

void copy_ai_brow(Store* s, int16_t block, int16_t slot, uint64_t rec_id, LMVar* out) {
    Buffer* buf = find_row(s, block, slot, rec_id);
    if (!buf) {
        cell_null(out);
        return;
    }
    BlkHold hold(buf, 1);
    copy_row(bt_blk(buf), slot, out);
}

void copy_ai_brow(Buffer* buf, int16_t slot, LMVar* out) {
    Block* b = bt_blk(buf);
    if (!iot_slot_row(b, slot)) {
        unlock_buff(buf, 1, false);
        lm_raise(3, ERR_EMP_TUP);
    }
    copy_row(b, slot, out);
}

namespace {

// The walk along a row's before images from undo position pos, the
// current version's writer being w; window: a version written in
// [low, high) is the answer. version, when given, gets the writer of the
// version found. The caller found w unseen: its older versions stay unseen
// for this walk even if it commits meanwhile.
int walk_bri(uint64_t pos, uint64_t w, LMVar* out, bool window, uint64_t low, uint64_t high,
             uint64_t* version = nullptr) {
    const uint64_t unseen = w;
    auto found = [&](uint64_t t) { return t != unseen && (window ? t >= low && t < high : tid_visible(t)); };
    int steps = 0;
    while (true) {
        if (pos == ~0ull) return 0;
        if (!read_undo_item || ++steps > 1000000) return -1;
        uint64_t at = pos;
        uint8_t* it = (uint8_t*)read_undo_item(at, w);
        if (!it) return -1;
        CtxFree f{it};
        uint16_t kind;
        memcpy(&kind, it, 2);
        uint64_t next, ver;
        if (kind == UNDO_IOT_INSERT) {
            uint64_t t;
            memcpy(&t, it + 24, 8);
            cell_null(out);
            return 0;
        } else if (kind == UNDO_IOT_UPDATE) {
            int16_t L = rd16(it + 52);
            if (L < IOT_MIN_ROW_LEN || L > IOT_MAX_ROW) return -1;
            memcpy(cell_bytes(out, L), it + 54, (size_t)L);
            const BRow* img = (const BRow*)var_data(out);
            next = brow_bimg(img);
            ver = brow_writer(img);
        } else if (kind == UNDO_IOT_MKDEL) {
            memcpy(&ver, it + 36, 8);
            memcpy(&next, it + 44, 8);
            if (!var_is_null(out)) ((BRow*)var_data(out))->body.head[0] &= (uint8_t)~0x01;
        } else {
            return -1;
        }
        if (found(ver)) {
            if (version) *version = ver;
            return 1;
        }
        if (window && ver < low) return 0;
        w = ver;
        pos = next;
    }
}

}  // namespace

int undo_read_bi_brow(uint64_t pos, uint64_t writer, LMVar* out) { return walk_bri(pos, writer, out, false, 0, 0); }

int copy_bi_brow(Buffer* buf, int16_t slot, LMVar* out) {
    copy_ai_brow(buf, slot, out);
    BRow* r = (BRow*)var_data(out);
    return walk_bri(brow_bimg(r), brow_writer(r), out, false, 0, 0);
}

int copy_bi_brow(Buffer* buf, int16_t slot, LMVar* out, uint64_t low, uint64_t high) {
    copy_ai_brow(buf, slot, out);
    BRow* r = (BRow*)var_data(out);
    return walk_bri(brow_bimg(r), brow_writer(r), out, true, low, high);
}

int copy_bi_brow_at(Store* s, int16_t block, int16_t slot, uint64_t rec_id, LMVar* out) {
    Buffer* buf = find_row(s, block, slot, rec_id, LOCK_S);
    if (!buf) {
        cell_null(out);
        return 0;
    }
    BlkHold hold(buf, 1);
    return copy_bi_brow(buf, slot, out);
}

int iot_visible_version(LMVar* out) {
    BRow* r = (BRow*)var_data(out);
    bool del = brow_deleted(r);
    uint64_t w = brow_writer(r), p = brow_bimg(r);
    if (tid_visible(w)) {
        if (del) {
            cell_null(out);
            return 0;
        }
        return 1;
    }
    if (p == ~0ull) {
        if (del) return 1;
        cell_null(out);
        return 0;
    }
    int rc = walk_bri(p, w, out, false, 0, 0);
    if (rc == 1) {
        if (brow_deleted((BRow*)var_data(out))) {
            cell_null(out);
            return 0;
        }
        return 1;
    }
    cell_null(out);
    if (rc == 0) return 0;
    TransCtl* ctl = curr_trans();
    if (ctl && ctl->iso_level >= 2) lm_raise(3, ERR_SERIAL);
    lm_raise(7, ERR_ROW_BROKEN);
    return 0;
}

int iot_seen_version(LMVar* out, uint64_t& version) {
    BRow* r = (BRow*)var_data(out);
    uint64_t w = brow_writer(r), p = brow_bimg(r);
    version = w;
    if (tid_visible(w)) return 1;
    int rc = p == ~0ull ? 0 : walk_bri(p, w, out, false, 0, 0, &version);
    if (rc < 0) return -1;
    if (rc == 0) cell_null(out);
    return rc;
}

int iot_window_version(LMVar* out, uint64_t low, uint64_t high, uint64_t& version) {
    BRow* r = (BRow*)var_data(out);
    int rc = walk_bri(brow_bimg(r), brow_writer(r), out, true, low, high, &version);
    if (rc == 0) cell_null(out);
    return rc;
}

int copy_vi_brow(Store* s, int16_t block, int16_t slot, uint64_t rec_id, LMVar* out) {
    Buffer* buf = find_row(s, block, slot, rec_id);
    if (!buf) {
        cell_null(out);
        return store_state(s) == COPY_MAJOR ? 0 : -1;
    }
    // Judged under the latch: a writer's rollback restores the row only
    // before the latch is taken or after it is let go. A store a split has
    // copied (marked before its new record is saved, so a ROWID can still
    // lead here) is frozen: a writer running at the split rolls back where
    // the split put its rows, so no image of it is judged here.
    BlkHold hold(buf, 1);
    if (store_state(s) != COPY_MAJOR) {
        cell_null(out);
        return -1;
    }
    copy_row(bt_blk(buf), slot, out);
    return iot_visible_version(out);
}

void iot_judge_copy(const Store* s, const Block* cb, uint8_t* seen, uint8_t* none) {
    TransCtl* ctl = curr_trans();
    uint64_t mine = ctl && ctl->active ? ctl->l_tid : 0;
    int nt = cb->tup_num > 0 ? cb->tup_num : 0;
    if (nt > g_blk_size) nt = g_blk_size;
    memset(seen, 0, (size_t)(nt / 8 + 1));
    memset(none, 0, (size_t)(nt / 8 + 1));
    for (int i = 0; i < nt; i++) {
        BRow* r = iot_slot_row((Block*)cb, i);
        if (!r || brow_is_min(r)) continue;
        uint64_t wr = brow_writer(r);
        if (mine && wr == mine) continue;
        uint8_t bit = (uint8_t)(1u << (i % 8));
        if (tid_visible(wr))
            seen[i / 8] |= bit;
        else if (brow_bimg(r) == ~0ull && !brow_deleted(r))
            none[i / 8] |= bit;
    }
    // The mark is read after the writers were judged: a store unmarked now
    // was unmarked then, so a writer seen as finished had rolled back (if
    // it did) here.
    if (store_state(s) != COPY_MAJOR) {
        memset(seen, 0, (size_t)(nt / 8 + 1));
        memset(none, 0, (size_t)(nt / 8 + 1));
    }
}

int iot_live_version(Store* s, int16_t block, int16_t hint, const Key* key, uint64_t rec_id, LMVar* out,
                     IotJudge judge, void* arg) {
    cell_null(out);
    if (store_state(s) != COPY_MAJOR) return -1;
    if (s->hot_blk_no < 0 || block < 0 || block > s->hot_blk_no) return 0;
    Buffer* buf = bt_lock_page(s, block, LOCK_S);
    int walked = 0;
    while (buf) {
        Block* b = bt_blk(buf);
        if (iot_kind(b) != IOT_LEAF) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, block);
        }
        int at = -1;
        bool past = false;
        BRow* h = hint >= 0 ? iot_slot_row(b, hint) : nullptr;
        if (h && !brow_is_min(h) && brow_rec_id(h) == rec_id) at = hint;
        hint = -1;
        for (int i = 0; i < b->tup_num && at < 0 && !past; i++) {
            BRow* r = iot_slot_row(b, i);
            if (!r || brow_is_min(r)) continue;
            if (brow_rec_id(r) == rec_id)
                at = i;
            else
                past = key_cmp_brow(key, r) < 0;
        }
        if (at >= 0) {
            BlkHold hold(buf, 1);
            BRow* r = iot_slot_row(b, at);
            int len = brow_len(r);
            if (len > blk_tup_len(b, at) || !brow_sane(r, len)) bt_page_error(s, block);
            memcpy(cell_bytes(out, len), r, (size_t)len);
            // The writer is judged while the latch keeps its rollback off
            // the row: a rolled-back writer is no longer running only once
            // its row stands restored.
            int rc = judge ? judge(out, arg) : iot_visible_version(out);
            // A split that finished meanwhile left this store frozen: a
            // rollback since then restores the row where the split put it.
            if (store_state(s) != COPY_MAJOR) {
                cell_null(out);
                return -1;
            }
            return rc;
        }
        if (past) {
            unlock_buff(buf, 1, false);
            break;
        }
        block = bt_next(b);
        buf = bt_next_leaf(s, buf, LOCK_S, walked);
    }
    return store_state(s) == COPY_MAJOR ? 0 : -1;
}

// ---- key counts ----

int16_t iot_start_leaf(Store* s, const Key* key, int n) {
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    if (s->hot_blk_no < 0 || s->root_blk_no < 0) return 0;
    int16_t page = s->root_blk_no;
    for (int steps = 0;; steps++) {
        if (steps > 64) bt_page_error(s, page);
        Buffer* buf = bt_lock_page(s, page, LOCK_S);
        BlkHold hold(buf, 1);
        Block* b = bt_blk(buf);
        int kind = iot_kind(b);
        if (kind == IOT_LEAF) return page;
        if ((kind != IOT_LOWER && kind != IOT_UPPER) || b->tup_num == 0) bt_page_error(s, page);
        int lo = 0, hi = b->tup_num - 1;
        while (lo < hi) {
            int mid = (lo + hi + 1) / 2;
            if (key_cmp_sep(key, blk_tup(b, mid), n, false, nullptr) > 0)
                lo = mid;
            else
                hi = mid - 1;
        }
        page = iot_child(s, b, lo);
    }
}

static int count_key(Store* s, Key* key, int n, uint16_t* kt) {
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    take_lock(store_lock_id(s->store_no), LOCK_IS);
    if (s->hot_blk_no < 0 || s->root_blk_no < 0) {
        drop_lock(store_lock_id(s->store_no), LOCK_IS);
        return 0;
    }
    int32_t page = s->root_blk_no;
    Buffer* buf;
    try {
        buf = bt_lock_page(s, page, LOCK_S);
    } catch (...) {
        drop_lock(store_lock_id(s->store_no), LOCK_IS);
        throw;
    }
    drop_lock(store_lock_id(s->store_no), LOCK_IS);
    int steps = 0;
    while (iot_kind(bt_blk(buf)) != IOT_LEAF) {
        Block* b = bt_blk(buf);
        int kind = iot_kind(b);
        if ((kind != IOT_LOWER && kind != IOT_UPPER) || b->tup_num == 0) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, page);
        }
        int lo = 0, hi = b->tup_num - 1;
        while (lo < hi) {
            int mid = (lo + hi + 1) / 2;
            // Strictly below: equal keys may continue left of a separator.
            if (key_cmp_sep(key, blk_tup(b, mid), n, false, kt) > 0)
                lo = mid;
            else
                hi = mid - 1;
        }
        int16_t child;
        try {
            child = iot_child(s, b, lo);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 1, false);
        if (++steps > 64) bt_page_error(s, child);
        page = child;
        buf = bt_lock_page(s, page, LOCK_S);
    }
    Block* b = bt_blk(buf);
    int lo = 0, hi = b->tup_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        BRow* r = iot_slot_row(b, mid);
        if (!r || brow_is_min(r) || key_cmp_brow(key, r) > 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    int count = 0, walked = 0;
    int i = lo;
    while (buf) {
        b = bt_blk(buf);
        for (; i < b->tup_num; i++) {
            BRow* r = iot_slot_row(b, i);
            if (!r || brow_is_min(r)) continue;
            int c = key_cmp_brow(key, r);
            if (c < 0) {
                unlock_buff(buf, 1, false);
                return count;
            }
            if (c > 0) continue;
            if (brow_deleted(r) && tid_visible(brow_writer(r))) continue;
            if (++count >= 2) {
                unlock_buff(buf, 1, false);
                return count;
            }
        }
        i = 0;
        buf = bt_next_leaf(s, buf, LOCK_S, walked);
    }
    return count;
}

int iot_check_ukey(Store* s, Key* key, int n) { return count_key(s, key, n, nullptr); }
int iot_check_fkey(Store* s, Key* key, int n) { return count_key(s, key, n, nullptr); }
