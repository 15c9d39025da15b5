// Bitmap let replica sync, copy side: operations 26 to 32 as the store's
// other copies receive them. Each payload is checked before it is used (its
// length against its fields, page numbers within the chunk, slots within
// the page, rows within one page and equal to their own length field, bits
// below 64); a bad one reports the store error and raises 329. A message
// that reaches a store which is not a plain copy (the major copy itself, or
// a copy being dropped) changes nothing. Every applied change is stamped
// and logged as on the major copy.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"

void on_sync_bmplet_init(unsigned int store_no) {
    Store* s = let_copy_store(store_no);
    if (s) bmplet_init_root_page(s, true, false);
}

void on_sync_bmplet_insert(unsigned int store_no, short page, short slot, BmpLRow* row, int length) {
    on_sync_let_insert(bmp_form, store_no, page, slot, row, length);
}

void on_sync_bmplet_split_insert(unsigned int store_no, VStack& path, short page, short slot, BmpLRow* row, int,
                                 int n) {
    bt_wait_barrier();
    Store* s = bt_store_or_raise(store_no);
    let_check_path(s, path);
    let_check_page(s, page);
    let_check_row(bmp_form, s, page, BMP_LEAF, row, std::abs((int)rd16((char*)row + 16)));
    uint64_t id = store_lock_id(store_no);
    take_lock(id, LOCK_X);
    try {
        if (store_state(s) == COPY_COPY) {
            Buffer* buf = bt_lock_page(s, page, LOCK_X);
            Block* b = bt_blk(buf);
            if (bt_kind(b) != BMP_LEAF || slot < 0 || slot > b->tup_num) {
                unlock_buff(buf, 1, false);
                bt_page_error(s, page);
            }
            bmp_split_insert(s, path, page, slot, buf, row, n);
        }
    } catch (...) {
        drop_lock(id, LOCK_X);
        throw;
    }
    drop_lock(id, LOCK_X);
}

void on_sync_bmplet_split1(unsigned int store_no, short page, short new_page, short kept) {
    on_sync_let_split1(bmp_form, store_no, page, new_page, kept);
}

void on_sync_bmplet_split2(unsigned int store_no, short page, void* head, int D, void* slots, int S) {
    on_sync_let_split2(bmp_form, store_no, page, head, D, slots, S);
}

static void on_sync_bit(unsigned int store_no, short page, short slot, int bit, bool set) {
    Store* s = let_copy_store(store_no);
    if (!s) return;
    let_check_page(s, page);
    if (bit < 0 || bit > 63) bt_page_error(s, page);
    Buffer* buf = bt_lock_page(s, page, LOCK_X);
    try {
        Block* b = bt_blk(buf);
        if (bt_kind(b) != BMP_LEAF || slot < 0 || slot >= b->tup_num || !bt_slot_used(b, slot) ||
            blk_tup_len(b, slot) < BMPL_HDR + 2)
            bt_page_error(s, page);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            BtRedo r(set ? 75 : 76, c, s->store_no, 28);
            wr16(r.p + 20, page);
            wr16(r.p + 22, slot);
            wr32(r.p + 24, (uint32_t)bit);
            buf->redo_pos = reg_redo_item(r.p, r.len);
        }
        uint8_t* map = (uint8_t*)bt_row(b, slot) + 8;
        if (set)
            map[bit >> 3] |= (uint8_t)(1u << (bit & 7));
        else
            map[bit >> 3] &= (uint8_t) ~(1u << (bit & 7));
    } catch (...) {
        unlock_buff(buf, 1, true);
        throw;
    }
    unlock_buff(buf, 1, true);
}

void on_sync_bmplet_set_bit(unsigned int store_no, short page, short slot, int bit) {
    on_sync_bit(store_no, page, slot, bit, true);
}
void on_sync_bmplet_clr_bit(unsigned int store_no, short page, short slot, int bit) {
    on_sync_bit(store_no, page, slot, bit, false);
}


void on_sync_bmplet(int op, unsigned int store_no, const void* payload, int length) {
    const char* p = (const char*)payload;
    Store* s = get_store(store_no);
    auto need = [&](int n) {
        if (length < n || n < 0) bt_page_error(s, 0);
    };
    // The last check of every op: the payload holds its fields and nothing
    // more, so a sender and a receiver that disagree on a layout never
    // apply a change half read.
    auto exact = [&](int n) {
        if (length != n) bt_page_error(s, 0);
    };
    switch (op) {
    case 26: exact(0); on_sync_bmplet_init(store_no); return;
    case 27: {
        need(6);
        int L = rdu16(p + 4);
        exact(6 + L);
        LetBytes row(p + 6, L);
        on_sync_bmplet_insert(store_no, rd16(p), rd16(p + 2), (BmpLRow*)row.p, L);
        return;
    }
    case 28: {
        need(6);
        int m = rd32(p), bytes = rdu16(p + 4);
        if (m < 0 || m > 80 || bytes != 4 * m) bt_page_error(s, 0);
        need(6 + bytes + 6);
        VStack path;
        path.n = m;
        memcpy(path.v, p + 6, (size_t)bytes);
        const char* q = p + 6 + bytes;
        int L = rdu16(q + 4);
        exact(6 + bytes + 6 + L + 2);
        LetBytes row(q + 6, L);
        int n = rd16(q + 6 + L);
        if (n < 0 || L < BMPL_HDR + 2 || std::abs((int)rd16(row.p + 16)) != L) bt_page_error(s, rd16(q));
        on_sync_bmplet_split_insert(store_no, path, rd16(q), rd16(q + 2), (BmpLRow*)row.p, 0, n);
        return;
    }
    case 29: exact(6); on_sync_bmplet_split1(store_no, rd16(p), rd16(p + 2), rd16(p + 4)); return;
    case 30: {
        need(4);
        int D = rdu16(p + 2);
        need(4 + D + 2);
        int S = rdu16(p + 4 + D);
        exact(4 + D + 2 + S);
        if (D < (int)sizeof(Block)) bt_page_error(s, rd16(p));
        LetBytes img(p + 4, D + S);
        memcpy(img.p + D, p + 6 + D, (size_t)S);
        on_sync_bmplet_split2(store_no, rd16(p), img.p, D, img.p + D, S);
        return;
    }
    case 31:
    case 32:
        exact(6);
        on_sync_bit(store_no, rd16(p), rd16(p + 2), rd16(p + 4), op == 31);
        return;
    default: bt_page_error(s, 0);
    }
}
