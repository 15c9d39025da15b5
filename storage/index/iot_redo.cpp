// Replay of the index-organised redo records (46 to 54) and rollback of
// their undo items (110 to 112).
//
// A record changes one page; it is applied only to a page whose change
// number is older than the record's, which then takes the record's number
// (so a record replayed twice changes its page once). The records of a page
// split (49 the split page keeps k tuples, 50 the new page's image, 48 each
// tuple inserted, 47 a new root) are replayed the same way and rebuild the
// pages as the split made them. Every record is checked before it is used:
// a page outside the store's chunk, a slot out of range or a tuple that
// does not fit its page is error 329, never a write outside a page.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

struct Replay {
    Store* s = nullptr;
    int rc = 0;
    uint64_t c = 0;
    explicit Replay(const void* rec) {
        const uint8_t* r = (const uint8_t*)rec;
        c = rdu64(r + 8);
        s = get_store(rdu32(r + 16));
        if (!s || s->chunk_no == 0) {
            s = nullptr;
            return;
        }
        rc = 1;
        int st = store_state(s);
        if (st != COPY_MAJOR && st != COPY_COPY) s = nullptr;
    }
    void done() {
        s->lsn = c;
        s->store_flags |= STO_CHANGED;
    }
};

void check_page(Store* s, int32_t page) {
    if (page < 0 || page >= iot_blocks()) bt_page_error(s, page);
}

bool iot_page(Block* b) {
    int k = iot_kind(b);
    return k == IOT_LEAF || k == IOT_LOWER || k == IOT_UPPER;
}

// Runs change on an index-organised page older than the record; the page
// takes the record's change number when the change applied.
template <class Change>
int on_page(Replay& r, int16_t page, Change change) {
    check_page(r.s, page);
    Buffer* buf = bt_lock_page(r.s, page, LOCK_X);
    Block* b = bt_blk(buf);
    bool applied = false;
    try {
        if (iot_page(b) && b->change_no < r.c) applied = change(b);
        if (applied) b->change_no = r.c;
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, applied);
    r.done();
    return 1;
}

// A tuple of L bytes at p for slot of page b: in range and room.
void check_tuple(Store* s, int16_t page, Block* b, int slot, int L, bool insert) {
    if (L < 1 || L > IOT_MAX_ROW + 64) bt_page_error(s, page);
    if (slot < 0 || slot > b->tup_num - (insert ? 0 : 1)) bt_page_error(s, page);
    int room = insert ? (int)b->free_size - 4 : (int)b->free_size + blk_tup_len(b, slot);
    if (L > room) bt_page_error(s, page);
}

}  // namespace

int redo_iot_init(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t blk = rd16(p + 20);
    check_page(r.s, blk);
    Buffer* buf = bt_lock_page(r.s, blk, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    memset(b, 0, (size_t)g_blk_size);
    iot_init_page(b, IOT_LEAF, r.s->encry_id, -1);
    blk_insert_tup(b, iot_min_row(), IOT_MIN_ROW_LEN);
    b->change_no = r.c;
    unlock_buff(buf, 1, true);
    r.s->root_blk_no = blk;
    if (r.s->hot_blk_no < blk) r.s->hot_blk_no = blk;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_iot_insert(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    int L = rd16(p + 24);
    return on_page(r, page, [&](Block* b) {
        check_tuple(r.s, page, b, slot, L, true);
        blk_insert_nth_tup_i(b, slot, p + 26, L);
        return true;
    });
}

int redo_iot_update(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    int L = rd16(p + 24);
    return on_page(r, page, [&](Block* b) {
        if (!iot_slot_row(b, slot)) bt_page_error(r.s, page);
        check_tuple(r.s, page, b, slot, L, false);
        blk_replace_nth_tup(b, slot, p + 26, (short)L);
        return true;
    });
}

int redo_iot_mark_del(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    uint64_t tid = rdu64(p + 24);
    int rc = 1;
    on_page(r, page, [&](Block* b) {
        BRow* row = iot_slot_row(b, slot);
        if (!row || brow_is_min(row)) {
            rc = 0;
            return false;
        }
        row->body.head[0] |= 0x01;
        uint32_t owner = brow_owner(row);
        uint8_t* w = row->prefix + 14;
        for (int i = 5; i >= 0; i--, tid >>= 8) w[i] = (uint8_t)tid;
        set_brow_owner(row, owner);
        return true;
    });
    return rc;
}

int redo_iot_undel(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    int rc = 1;
    on_page(r, page, [&](Block* b) {
        BRow* row = iot_slot_row(b, slot);
        if (!row || brow_is_min(row)) {
            rc = 0;
            return false;
        }
        row->body.head[0] &= (uint8_t)~0x01;
        return true;
    });
    return rc;
}

int redo_iot_del(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    return on_page(r, page, [&](Block* b) {
        if (slot < 1 || slot >= b->tup_num) bt_page_error(r.s, page);
        blk_delete_nth_tup_i(b, slot);
        return true;
    });
}

int redo_iot_split_left(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), np = rd16(p + 22), kept = rd16(p + 24);
    check_page(r.s, np);
    return on_page(r, page, [&](Block* b) {
        if (kept < 1 || kept > b->tup_num) bt_page_error(r.s, page);
        bt_keep_rows(b, kept, np);
        return true;
    });
}

int redo_iot_split_right(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20);
    int D = rdu16(p + 22), S = rdu16(p + 24);
    check_page(r.s, page);
    // The image: header and tuples (D bytes), then the slot array (S bytes,
    // 4 per tuple) whose offsets and lengths stay within the tuple bytes.
    if (D < (int)sizeof(Block) || S % 4 || D + S > g_blk_size) bt_page_error(r.s, page);
    Block h;
    memcpy(&h, p + 26, sizeof h);
    int kind = h.blk_kind & 0x7F;
    if ((kind != IOT_LEAF && kind != IOT_LOWER && kind != IOT_UPPER) || h.tup_num * 4 != S ||
        (int)h.free_size != g_blk_size - D - S)
        bt_page_error(r.s, page);
    for (int i = 0; i < S / 4; i++) {
        uint32_t e = rdu32(p + 26 + D + S - 4 * (i + 1));
        int off = (int)(e & SLOT_OFF_MASK), len = (int)((e >> 16) & 0x7FFF);
        if (off < (int)sizeof(Block) || off + len > D) bt_page_error(r.s, page);
    }
    Buffer* buf = bt_lock_page(r.s, page, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    if (iot_page(b) && b->change_no >= r.c) {
        unlock_buff(buf, 1, false);
        r.done();
        return 1;
    }
    memset(b, 0, (size_t)g_blk_size);
    memcpy(b, p + 26, (size_t)D);
    memcpy((char*)b + g_blk_size - S, p + 26 + D, (size_t)S);
    b->encryptor_id = r.s->encry_id;
    b->change_no = r.c;
    unlock_buff(buf, 1, true);
    if (page > r.s->hot_blk_no) r.s->hot_blk_no = page;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_iot_new_root(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20);
    uint32_t type;
    memcpy(&type, p + 24, 4);
    int S = rd16(p + 30);
    int16_t child = rd16(p + 32);
    check_page(r.s, page);
    check_page(r.s, child);
    if ((type != IOT_LOWER && type != IOT_UPPER) || S < BT_MIN_SEP_LEN || S > IOT_MAX_ROW + 64 ||
        std::abs((int)rd16(p + 38 + 2)) != S)
        bt_page_error(r.s, page);
    Buffer* buf = bt_lock_page(r.s, page, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    if (!(iot_page(b) && b->change_no >= r.c)) {
        memset(b, 0, (size_t)g_blk_size);
        iot_init_page(b, (int)type, r.s->encry_id, -1);
        uint8_t minsep[BT_MIN_SEP_LEN] = {};
        wr16(minsep, child);
        wr16(minsep + 2, BT_MIN_SEP_LEN);
        blk_insert_tup(b, minsep, BT_MIN_SEP_LEN);
        blk_insert_tup(b, p + 38, (short)S);
        b->change_no = r.c;
    }
    unlock_buff(buf, 1, true);
    r.s->root_blk_no = page;
    if (page > r.s->hot_blk_no) r.s->hot_blk_no = page;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

// ---- rollback ----

namespace {

// The store of an item that can still be changed, or null (then the
// rollback passes over the item).
Store* undo_store(uint32_t no) {
    Store* s = no >= TMP_STORE_BASE ? get_tmp_store(no) : get_store(no);
    if (!s || s->chunk_no == 0) return nullptr;
    int st = store_state(s);
    if (st == COPY_NONE || st == COPY_INVALID) return nullptr;
    return s;
}

}  // namespace

int undo_iot_insert(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    uint32_t no;
    memcpy(&no, it + 36, 4);
    int16_t block = rd16(it + 40), slot = rd16(it + 42);
    uint64_t rec_id = rdu64(it + 44);
    Store* s = undo_store(no);
    if (!s || block < 0 || block > s->hot_blk_no) return 1;
    Buffer* buf = bt_lock_page(s, block, LOCK_X);
    buf = iot_repos(s, buf, block, slot, rec_id);
    if (!buf) return 1;
    BlkHold hold(buf, 1);
    Block* b = bt_blk(buf);
    BRow* r = (BRow*)blk_tup(b, slot);
    if (brow_deleted(r)) return 1;
    // The undone row reads as deleted by a transaction every reader sees
    // (id 1), so no snapshot finds it again, and key checks pass over it.
    uint64_t T = 1;
    uint64_t c = bt_stamp(s, b);
    if (!store_is_tmp(s)) {
        BtRedo x(51, c, s->store_no, 32);
        wr16(x.p + 20, block);
        wr16(x.p + 22, slot);
        memcpy(x.p + 24, &T, 8);
        buf->redo_pos = reg_redo_item(x.p, x.len);
    }
    set_brow_bimg(r, ~0ull);
    uint32_t owner = brow_owner(r);
    set_brow_tid(r, T);
    set_brow_owner(r, owner);
    r->body.head[0] |= 0x01;
    return 1;
}

int undo_iot_update(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    uint32_t no;
    memcpy(&no, it + 36, 4);
    int16_t block = rd16(it + 40), slot = rd16(it + 42);
    uint64_t rec_id = rdu64(it + 44);
    int L = rd16(it + 52);
    Store* s = undo_store(no);
    if (!s || block < 0 || block > s->hot_blk_no) return 1;
    if (L < IOT_MIN_ROW_LEN || L > IOT_MAX_ROW || !brow_sane((const BRow*)(it + 54), L))
        lm_raise(3, ERR_BLK_ERROR, my_node_id, (int)no, (int)block);
    Buffer* buf = bt_lock_page(s, block, LOCK_X);
    buf = iot_repos(s, buf, block, slot, rec_id);
    if (!buf) return 1;
    int rc = replace_iot_row(s, block, buf, slot, (BRow*)(it + 54));
    return rc == IOT_OK || rc == IOT_NOT_FOUND ? 1 : 0;
}

int undo_iot_mkdel(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    uint64_t w = rdu64(it + 36);
    uint32_t no;
    memcpy(&no, it + 52, 4);
    int16_t block = rd16(it + 56), slot = rd16(it + 58);
    uint64_t rec_id = rdu64(it + 60);
    Store* s = undo_store(no);
    if (!s || block < 0 || block > s->hot_blk_no) return 1;
    Buffer* buf = bt_lock_page(s, block, LOCK_X);
    buf = iot_repos(s, buf, block, slot, rec_id);
    if (!buf) return 1;
    BlkHold hold(buf, 1);
    Block* b = bt_blk(buf);
    BRow* r = (BRow*)blk_tup(b, slot);
    uint64_t c = bt_stamp(s, b);
    if (!store_is_tmp(s)) {
        BtRedo x(53, c, s->store_no, 24);
        wr16(x.p + 20, block);
        wr16(x.p + 22, slot);
        buf->redo_pos = reg_redo_item(x.p, x.len);
    }
    uint32_t owner = brow_owner(r);
    uint8_t* wp = r->prefix + 14;
    for (int i = 5; i >= 0; i--, w >>= 8) wp[i] = (uint8_t)w;
    set_brow_owner(r, owner);
    r->body.head[0] &= (uint8_t)~0x01;
    return 1;
}
