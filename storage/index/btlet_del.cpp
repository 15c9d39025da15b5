// B-tree let delete, the order and length check and the row counts.
//
// Deleting the row in slot 0 of a leaf leaves it in place with row position
// -1 (it keeps the page's low key, equal to the separator above); any other
// slot loses its row. Pages are never merged or freed.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/store_int.h"

namespace {
struct StoreIx {
    uint64_t id;
    explicit StoreIx(uint32_t no) : id(store_lock_id(no)) { take_lock(id, LOCK_IX); }
    ~StoreIx() { drop_lock(id, LOCK_IX); }
};
}  // namespace

// Walks from the first-row descent of row's key to the entry with row's key
// and row position. True with the leaf held in buf and the slot; false (no
// page held) when there is none.
static bool find_entry(Store* s, BtLRow* row, uint16_t* kt, uint8_t n, int32_t mode, Buffer*& buf, int16_t& page,
                       int& slot) {
    KView rv = lview(row);
    int64_t pos = rd64(row);
    buf = bt_descend(s, nullptr, rv, kt, n, mode, page, slot);
    if (!buf) return false;
    int walked = 0;
    for (;;) {
        Block* b = bt_blk(buf);
        for (int i = slot; i < b->tup_num; i++) {
            if (!bt_slot_used(b, i)) continue;
            KView r = lview(bt_row(b, i));
            if (r.is_min()) continue;
            int c = bt_cmp_views(rv, r, kt, n);
            if (c < 0) {
                unlock_buff(buf, 1, false);
                return false;
            }
            if (c == 0 && rd64(bt_row(b, i)) == pos) {
                slot = i;
                return true;
            }
        }
        int16_t next = bt_next(b);
        buf = bt_next_leaf(s, buf, mode, walked);
        if (!buf) return false;
        page = next;
        slot = 0;
    }
}

int btlet_delete(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, bool in_full) {
    bt_wait_barrier();
    StoreIx lk(s->store_no);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    if ((s->mirror_flags & MIR_FULL) && !in_full) return BT_FULL;
    Buffer* buf;
    int16_t page;
    int slot;
    if (!find_entry(s, row, key_types, n, LOCK_X, buf, page, slot)) return BT_NOT_FOUND;
    Block* b = bt_blk(buf);
    try {
        SpinGuard g(bt_op_mutex(s->store_no));
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (sync_btlet_delete) sync_btlet_delete(s, page, (int16_t)slot);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            uint8_t* r = bt_rec_delete(c, s->store_no, page, (int16_t)slot);
            buf->redo_pos = reg_redo_item(r, 24);
            mc_free(r);
        }
    } catch (...) {
        unlock_buff(buf, 1, true);
        throw;
    }
    if (slot > 0)
        blk_delete_nth_tup_i(b, slot);
    else
        wr64(bt_row(b, 0), -1);
    unlock_buff(buf, 1, true);
    return BT_OK;
}

int check_irow_exist(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n) {
    Buffer* buf;
    int16_t page;
    int slot;
    if (!find_entry(s, row, key_types, n, LOCK_S, buf, page, slot)) return 0;
    unlock_buff(buf, 1, false);
    return 1;
}

int btlet_check_irows(Store* s, uint16_t* key_types, uint8_t n) {
    Buffer* buf = bt_lock_page(s, 1, LOCK_S);
    int16_t page = 1;
    int walked = 0, count = 0;
    char* prev = nullptr;
    try {
        while (buf) {
            Block* b = bt_blk(buf);
            for (int i = 0; i < b->tup_num; i++) {
                if (!bt_slot_used(b, i)) continue;
                char* r = bt_row(b, i);
                if (rd16(r + BTL_HDR) == 0 || rd64(r) == -1) continue;
                if (prev && bt_cmp_views(lview(r), lview(prev), key_types, n) < 0)
                    printf(get_xmsg("Btree order error: btlet=%d,blk_no=%d,row_no=%d\r\n", false), (int)s->gsto_no,
                           (int)page, i);
                int len = std::abs((int)rd16(r + 8));
                if (len == 0)
                    printf(get_xmsg("irow_len = 0,gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", false),
                           (int)s->gsto_no, (int)s->store_no, (int)page, i);
                else if (len != blk_tup_len(b, i))
                    printf(get_xmsg("irow_len not match(%d,%d),gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", false),
                           len, blk_tup_len(b, i), (int)s->gsto_no, (int)s->store_no, (int)page, i);
                int keep = blk_tup_len(b, i);
                if (prev) mc_free(prev);
                prev = (char*)mc_alloc(curr_mem(), (uint32_t)(keep > 12 ? keep : 12));
                memcpy(prev, r, (size_t)keep);
                if (keep < len) wr16(prev + 8, (int16_t)keep);
                count++;
            }
            int16_t next = bt_next(b);
            buf = bt_next_leaf(s, buf, LOCK_S, walked);
            page = next;
        }
    } catch (...) {
        if (prev) mc_free(prev);
        throw;
    }
    if (prev) mc_free(prev);
    fflush(stdout);
    return count;
}

// Sums over the leaf chain: every row (all) or the counted ones.
static uint32_t chain_rows(Store* s, bool all) {
    Buffer* buf = bt_lock_page(s, 1, LOCK_S);
    int walked = 0;
    uint32_t sum = 0;
    while (buf) {
        Block* b = bt_blk(buf);
        if (all) {
            sum += b->tup_num;
        } else {
            for (int i = 0; i < b->tup_num; i++) {
                if (!bt_slot_used(b, i)) continue;
                const char* r = bt_row(b, i);
                if (rd16(r + BTL_HDR) != 0 && rd64(r) != -1) sum++;
            }
        }
        buf = bt_next_leaf(s, buf, LOCK_S, walked);
    }
    return sum;
}

uint32_t btlet_get_irow_num(Store* s) { return chain_rows(s, true); }
uint32_t btlet_check_irows(Store* s) { return chain_rows(s, false); }
