// The copy side of index-organised replica sync: the payloads of
// operations 45 to 51 checked and applied to a copy store, whose pages are
// identical to the major copy's, so blocks, slots and split paths are used
// as shipped.
//
// Every payload is checked before it is used (lengths within the payload,
// pages within the chunk, slots within the page, row images well formed and
// at most 1024 bytes, a path of whole pairs); a bad one raises 329. A store
// that is not a copy (state 2) changes nothing. The applying thread is
// bound to the proxy of the sender's transaction: writer ids and undo items
// are that transaction's.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/cscan.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

uint64_t bound_tid() {
    TransCtl* ctl = curr_trans();
    return ctl ? ctl->l_tid : 0;
}

// The store lock X of one message.
struct SyncLock {
    uint64_t id;
    explicit SyncLock(uint32_t store_no) : id(store_lock_id(store_no)) { take_lock(id, LK_X); }
    ~SyncLock() { drop_lock(id, LK_X); }
};

void check_page(Store* s, int32_t page) {
    if (page < 0 || page > s->hot_blk_no || page >= iot_blocks()) bt_page_error(s, page);
}

void check_row(Store* s, int32_t page, const BRow* row, int len) {
    if (len < IOT_MIN_ROW_LEN || len > IOT_MAX_ROW || brow_len(row) != len || !brow_sane(row, len))
        bt_page_error(s, page);
}

// A leaf of the copy locked X with its checks: a leaf page, slot within
// [1, count] (insert: a row always goes after the slot its descent found)
// or [0, count) (change: slot 0 of every leaf but the first holds a row;
// the first leaf's minimum row is refused by the callers).
Buffer* lock_leaf(Store* s, int16_t page, int slot, bool insert) {
    check_page(s, page);
    Buffer* buf = bt_lock_page(s, page, LOCK_X);
    Block* b = bt_blk(buf);
    if (iot_kind(b) != IOT_LEAF || slot < (insert ? 1 : 0) || slot > b->tup_num - (insert ? 0 : 1)) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, page);
    }
    return buf;
}

void reg_ins_undo(Store* s, int16_t block, int16_t slot, uint64_t rec_id) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    uint8_t it[52] = {};
    uint16_t kind = UNDO_IOT_INSERT;
    memcpy(it, &kind, 2);
    memcpy(it + 36, &s->store_no, 4);
    wr16(it + 40, block);
    wr16(it + 42, slot);
    memcpy(it + 44, &rec_id, 8);
    undo_reg_item(ctl, it, 52);
}

// A copy of a shipped row (the payload is not ours to change).
BRow* own_row(const void* row, int len) {
    BRow* r = (BRow*)mc_alloc(curr_mem(), (uint32_t)len);
    memcpy(r, row, (size_t)len);
    return r;
}

}  // namespace

void on_sync_iot_init(uint32_t store_no, uint64_t, int16_t block) {
    wait_redo_barrier();
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    SyncLock lk(store_no);
    if (store_state(s) != COPY_COPY) return;
    if (block != s->hot_blk_no + 1) bt_page_error(s, block);
    iotlet_init_root_page(s);
}

void on_sync_iot_insert(uint32_t store_no, int16_t block, int16_t slot, BRow* row, int length, int flags) {
    wait_redo_barrier();
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    SyncLock lk(store_no);
    if (store_state(s) != COPY_COPY) return;
    check_row(s, block, row, length);
    Buffer* buf = lock_leaf(s, block, slot, true);
    BlkHold hold(buf, 1);
    Block* b = bt_blk(buf);
    if (length + 4 > b->free_size) bt_page_error(s, block);
    set_brow_tid(row, bound_tid());
    if (!(flags & IOT_NO_UNDO)) reg_ins_undo(s, block, slot, brow_rec_id(row));
    uint64_t c = bt_stamp(s, b);
    if (!store_is_tmp(s)) buf->redo_pos = iot_reg_tup(48, c, s->store_no, block, slot, row, length);
    blk_insert_nth_tup_i(b, slot, row, length);
}

void on_sync_iot_import(uint32_t store_no, int16_t block, int16_t slot, BRow* row, int length) {
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    SyncLock lk(store_no);
    if (store_state(s) != COPY_COPY) return;
    check_row(s, block, row, length);
    Buffer* buf = lock_leaf(s, block, slot, true);
    BlkHold hold(buf, 1);
    Block* b = bt_blk(buf);
    if (length + 4 > b->free_size) bt_page_error(s, block);
    ++s->lsn;
    s->store_flags |= STO_CHANGED;
    blk_insert_nth_tup_i(b, slot, row, length);
}

static void split_apply(uint32_t store_no, VStack* path, int16_t block, int16_t slot, BRow* row, int length, int n,
                        int flags, bool import) {
    if (!import) wait_redo_barrier();
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    SyncLock lk(store_no);
    if (store_state(s) != COPY_COPY) return;
    check_row(s, block, row, length);
    if (n < 0 || n > 64 || path->n < 2 || path->n > 80 || (path->n & 1)) bt_page_error(s, block);
    for (int i = 2; i < path->n; i += 2) check_page(s, path->v[i]);
    if (path->v[0] >= 0) bt_page_error(s, block);
    Buffer* buf = lock_leaf(s, block, slot, true);
    set_brow_tid(row, bound_tid());
    ROWID rid{};
    VStack p = *path;
    iot_split_row(s, p, block, slot, buf, row, n, flags, import, rid);
}

void on_sync_iot_split_insert(uint32_t store_no, VStack* path, int16_t block, int16_t slot, BRow* row, int length,
                              int n, int flags) {
    split_apply(store_no, path, block, slot, row, length, n, flags, false);
}

void on_sync_iot_split_import(uint32_t store_no, VStack* path, int16_t block, int16_t slot, BRow* row, int length,
                              int n) {
    split_apply(store_no, path, block, slot, row, length, n, IOT_NO_UNDO, true);
}

void on_sync_iot_update(uint32_t store_no, int16_t block, int16_t slot, BRow* row, int length, int flags) {
    wait_redo_barrier();
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    SyncLock lk(store_no);
    if (store_state(s) != COPY_COPY) return;
    check_row(s, block, row, length);
    Buffer* buf = lock_leaf(s, block, slot, false);
    BRow* cur = iot_slot_row(bt_blk(buf), slot);
    if (!cur || brow_is_min(cur)) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, block);
    }
    set_brow_tid(row, bound_tid());
    if (!(flags & IOT_NO_UNDO)) {
        try {
            undo_reg_iot_update(s, block, slot, cur, row);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
    }
    replace_iot_row(s, block, buf, slot, row);
}

void on_sync_iot_delete(uint32_t store_no, int16_t block, int16_t slot, int flags) {
    wait_redo_barrier();
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    SyncLock lk(store_no);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = lock_leaf(s, block, slot, false);
    BlkHold hold(buf, 1);
    Block* b = bt_blk(buf);
    BRow* r = iot_slot_row(b, slot);
    if (!r || brow_is_min(r)) bt_page_error(s, block);
    uint64_t T = bound_tid();
    uint64_t p = ~0ull;
    TransCtl* ctl = curr_trans();
    if (!(flags & IOT_NO_UNDO) && ctl) {
        uint8_t it[68] = {};
        uint16_t kind = UNDO_IOT_MKDEL;
        memcpy(it, &kind, 2);
        uint64_t w = brow_writer(r), bi = brow_bimg(r), id = brow_rec_id(r);
        memcpy(it + 36, &w, 8);
        memcpy(it + 44, &bi, 8);
        memcpy(it + 52, &s->store_no, 4);
        wr16(it + 56, block);
        wr16(it + 58, slot);
        memcpy(it + 60, &id, 8);
        p = undo_reg_item(ctl, it, 68);
    }
    uint64_t c = bt_stamp(s, b);
    if (!store_is_tmp(s)) buf->redo_pos = iot_reg_mark(c, s->store_no, block, slot, T);
    set_brow_bimg(r, p);
    set_brow_tid(r, T);
    r->body.head[0] |= 0x01;
}

void on_sync_iot(int op, uint32_t store_no, const void* payload, int length) {
    const char* p = (const char*)payload;
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    auto need = [&](int n) {
        if (n < 0 || length < n) bt_page_error(s, 0);
    };
    // The last check of every op: the payload holds its fields and nothing
    // more.
    auto exact = [&](int n) {
        if (length != n) bt_page_error(s, 0);
    };
    // The path of a split payload: i32 m, u16 its byte length, m integers.
    auto read_path = [&](int& at, VStack& path) {
        need(at + 6);
        int32_t m = rd32(p + at);
        int bytes = rdu16(p + at + 4);
        if (m < 0 || m > 80 || bytes != 4 * m) bt_page_error(s, 0);
        at += 6;
        need(at + bytes);
        memcpy(path.v, p + at, (size_t)bytes);
        path.n = m;
        at += bytes;
    };
    // A row of a payload, copied: length at at, image after it.
    auto read_row = [&](int& at, int& len) {
        need(at + 2);
        len = rdu16(p + at);
        at += 2;
        need(at + len);
        if (len < IOT_MIN_ROW_LEN || len > IOT_MAX_ROW) bt_page_error(s, 0);
        BRow* r = own_row(p + at, len);
        at += len;
        return r;
    };
    switch (op) {
    case 45: exact(2); on_sync_iot_init(store_no, 0, rd16(p)); return;
    case 46:
    case 48: {
        need(8);
        int at = 6, len;
        BRow* r = read_row(at, len);
        CtxFree f{r};
        exact(at);
        if (op == 46)
            on_sync_iot_insert(store_no, rd16(p), rd16(p + 2), r, len, rd16(p + 4));
        else
            on_sync_iot_update(store_no, rd16(p), rd16(p + 2), r, len, rd16(p + 4));
        return;
    }
    case 49: exact(6); on_sync_iot_delete(store_no, rd16(p), rd16(p + 2), rd16(p + 4)); return;
    case 50: {
        need(6);
        int at = 4, len;
        BRow* r = read_row(at, len);
        CtxFree f{r};
        exact(at);
        on_sync_iot_import(store_no, rd16(p), rd16(p + 2), r, len);
        return;
    }
    case 47:
    case 51: {
        VStack path;
        path.clear();
        int at = 0;
        read_path(at, path);
        need(at + 4);
        int16_t block = rd16(p + at), slot = rd16(p + at + 2);
        at += 4;
        int len;
        BRow* r = read_row(at, len);
        CtxFree f{r};
        need(at + 2);
        int n = rd16(p + at);
        at += 2;
        if (op == 47) {
            exact(at + 2);
            on_sync_iot_split_insert(store_no, &path, block, slot, r, len, n, rd16(p + at));
        } else {
            exact(at);
            on_sync_iot_split_import(store_no, &path, block, slot, r, len, n);
        }
        return;
    }
    default: bt_page_error(s, 0);
    }
}
