// Replica appliers of LOB stores: the copy side of the dsync operations 52
// to 56 that a major copy's bitmap, index, LobCtl and data changes send.
// A copy applies them in the order the major copy made them (one dsync line
// per store), under the locks the major copy's change took, and logs the
// same redo record into its own redo stream; the LobCtl and data changes
// also keep undo items for the bound transaction (the sender's), which its
// own commit or rollback ends. A store that is not a copy (copy state 2)
// ignores them.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <vector>

#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/lob_int.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

template <class T>
T rd(const void* p, int off) {
    T v;
    memcpy(&v, (const uint8_t*)p + off, sizeof v);
    return v;
}

uint64_t bound_tid() {
    TransCtl* c = curr_trans();
    return c ? c->l_tid : 0;
}

int16_t rel_blk(Store* s, Buffer* buf) { return (int16_t)(buf->blk_sn - s->chunk_no * lob_chunk_blocks()); }

// Position checks of a message: the block inside the chunk (not the
// bitmap), piece 0..3; 27 as the major copy's own checks raise.
void check_piece(uint64_t pos) {
    int b = lpos_blk(pos);
    if (b < 1 || b >= lob_chunk_blocks() || lpos_piece(pos) > 3) lm_raise(7, ERR_INVALID_BLK, b);
}

// An undo item of the bound transaction; -1 without one.
int64_t reg_item(uint8_t* it, int len, uint16_t kind, Store* s, int blk, int piece) {
    memcpy(it, &kind, 2);
    memcpy(it + 36, &s->store_no, 4);
    int16_t b = (int16_t)blk, p = (int16_t)piece;
    memcpy(it + 40, &b, 2);
    memcpy(it + 42, &p, 2);
    TransCtl* c = curr_trans();
    if (!c || !undo_reg_item) return -1;
    return (int64_t)undo_reg_item(c, it, len);
}

[[noreturn]] void malformed(uint32_t store_no, int blk) {
    lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)store_no, blk);
    throw_ex(7, ERR_BLK_ERROR);
}

}  // namespace

void on_sync_lob_alloc_info(Store* s, int free, int byte_index, unsigned char value) {
    wait_redo_barrier();
    check_lob_store(s);
    if (byte_index < 0 || byte_index >= lob_chunk_blocks() / 2) malformed(s->store_no, 0);
    AllocLock alloc(s->store_no);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = lock_store_blk(s, 0, LOCK_X);
    BlkHold hold(buf, 1);
    ((Block*)buf->frame)->encryptor_id = s->encry_id;
    uint8_t* b = (uint8_t*)buf->frame;
    b[20 + byte_index] = value;
    memcpy(b + 16, &free, 4);
    uint8_t body[8] = {};
    uint16_t fr = (uint16_t)free, ix = (uint16_t)byte_index;
    memcpy(body, &fr, 2);
    memcpy(body + 2, &ix, 2);
    body[4] = value;
    s->store_flags |= STO_CHANGED;
    lob_log_change(s, buf, 36, body, 8, nullptr, nullptr);
}

void on_sync_loblet_init_meta(Store* s, uint64_t pos) {
    wait_redo_barrier();
    check_lob_store(s);
    check_piece(pos);
    // The store lock for the span of the change only: an index piece
    // belongs to no transaction.
    struct StoreIX {
        uint64_t id;
        explicit StoreIX(uint64_t i) : id(i) { take_lock(id, LK_IX); }
        ~StoreIX() { drop_lock(id, LK_IX); }
    } ix(store_lock_id(s->store_no));
    AllocLock alloc(s->store_no);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(pos), LOCK_X);
    BlkHold hold(buf, 3);
    ((Block*)buf->frame)->encryptor_id = s->encry_id;
    lob_stamp(buf, LOB_BLK_DATA);
    int16_t body[2] = {(int16_t)lpos_blk(pos), (int16_t)lpos_piece(pos)};
    s->store_flags |= STO_CHANGED;
    lob_log_change(s, buf, 35, body, 4, nullptr, nullptr);
    memset(lob_piece_at(buf, lpos_piece(pos)), 0, (size_t)lob_piece_len());
}

void on_sync_loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags) {
    wait_redo_barrier();
    check_lob_store(s);
    uint64_t id = ctl->pieces[0];
    check_piece(id);
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (store_state(s) != COPY_COPY) return;
    int piece = lpos_piece(id);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(id), LOCK_X);
    BlkHold hold(buf, 3);
    ((Block*)buf->frame)->encryptor_id = s->encry_id;
    lob_stamp(buf, LOB_BLK_DATA);
    uint8_t* at = lob_piece_at(buf, piece) + 16;
    ctl->undo_pos = -1;
    if (!(flags & LOB_NO_UNDO)) {
        uint8_t it[68] = {};
        memcpy(it + 44, at, 24);
        ctl->undo_pos = reg_item(it, 68, 108, s, lpos_blk(id), piece);
    }
    put_tid48(ctl->trans_id, bound_tid());
    uint8_t body[124];
    int16_t bp[2] = {rel_blk(s, buf), (int16_t)piece};
    memcpy(body, bp, 4);
    memcpy(body + 4, ctl, 120);
    s->store_flags |= STO_CHANGED;
    lob_log_change(s, buf, 37, body, 124, nullptr, nullptr);
    memcpy(at, ctl, 120);
}

void on_sync_reg_lob_idx(Store* s, uint64_t pos, int first, const uint64_t* entries, int n) {
    wait_redo_barrier();
    check_lob_store(s);
    check_piece(pos);
    if (first < 0 || n < 0 || first + n > lob_fanout()) malformed(s->store_no, lpos_blk(pos));
    AllocLock alloc(s->store_no);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(pos), LOCK_X);
    BlkHold hold(buf, 3);
    ((Block*)buf->frame)->encryptor_id = s->encry_id;
    lob_stamp(buf, LOB_BLK_DATA);
    std::vector<uint8_t> body(12 + 8 * (size_t)n);
    int16_t bp[2] = {(int16_t)lpos_blk(pos), (int16_t)lpos_piece(pos)};
    memcpy(body.data(), bp, 4);
    memcpy(body.data() + 4, &first, 4);
    memcpy(body.data() + 8, &n, 4);
    if (n) memcpy(body.data() + 12, entries, 8 * (size_t)n);
    s->store_flags |= STO_CHANGED;
    lob_log_change(s, buf, 38, body.data(), (int)body.size(), nullptr, nullptr);
    if (n) memcpy(lob_piece_at(buf, lpos_piece(pos)) + 16 + 8 * first, entries, 8 * (size_t)n);
}

void on_sync_write_lob_data(Store* s, uint64_t pos, const void* data, int len, int flags) {
    wait_redo_barrier();
    check_lob_store(s);
    int blk = lpos_blk(pos), piece = lpos_piece(pos), off = lpos_off(pos);
    if (blk < 1 || blk >= lob_chunk_blocks() || piece > 3 || off >= 2048) lm_raise(7, ERR_INVALID_BLK, blk);
    if (len < 0 || off + len > lob_payload()) malformed(s->store_no, blk);
    // Held to the end of the bound transaction, as on the major copy.
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = lock_store_blk(s, (int16_t)blk, LOCK_X);
    BlkHold hold(buf, 3);
    ((Block*)buf->frame)->encryptor_id = s->encry_id;
    lob_stamp(buf, LOB_BLK_DATA);
    uint8_t* p = lob_piece_at(buf, piece);
    int64_t undo = -1;
    if (!(flags & LOB_NO_UNDO)) {
        std::vector<uint8_t> it(64 + (size_t)len);
        int16_t ol[2] = {(int16_t)off, (int16_t)len};
        memcpy(it.data() + 44, ol, 4);
        memcpy(it.data() + 48, p, 16);
        if (len) memcpy(it.data() + 64, p + 16 + off, (size_t)len);
        undo = reg_item(it.data(), (int)it.size(), 109, s, blk, piece);
    }
    memcpy(p, &undo, 8);
    put_tid48(p + 8, bound_tid());
    if (len) memcpy(p + 16 + off, data, (size_t)len);
    std::vector<uint8_t> body(24 + (size_t)len);
    int16_t h[4] = {(int16_t)blk, (int16_t)piece, (int16_t)off, (int16_t)len};
    memcpy(body.data(), h, 8);
    memcpy(body.data() + 8, p, 16);
    if (len) memcpy(body.data() + 24, p + 16 + off, (size_t)len);
    s->store_flags |= STO_CHANGED;
    lob_log_change(s, buf, 39, body.data(), (int)body.size(), nullptr, nullptr);
}

void on_sync_lob(int op, uint32_t gsto_no, uint32_t store_no, const void* payload, int length) {
    const uint8_t* p = (const uint8_t*)payload;
    Store* s = lob_local_store(store_no);
    if (!s) lm_raise(7, ERR_NOT_LOB_STORE);
    check_lob_store(s);
    if (op != 55 && s->gsto_no != gsto_no) lm_raise(7, ERR_NOT_LOB_STORE);
    auto need = [&](int n) {
        if (length < n || n < 0) malformed(store_no, 0);
    };
    const int ID = 36;  // the sender's transaction identity
    switch (op) {
    case 52:
        need(9);
        on_sync_lob_alloc_info(s, rd<int32_t>(p, 0), rd<int32_t>(p, 4), p[8]);
        return;
    case 53:
        need(8);
        on_sync_loblet_init_meta(s, rd<uint64_t>(p, 0));
        return;
    case 54: {
        need(ID + 4 + 120);
        if (rd<uint16_t>(p, ID + 2) != 120) malformed(store_no, 0);
        LobCtl ctl;
        memcpy(&ctl, p + ID + 4, 120);
        on_sync_loblet_save_lob_ctl(s, &ctl, rd<int16_t>(p, ID));
        return;
    }
    case 55: {
        need(18);
        int first = rd<int32_t>(p, 8), n = rd<int32_t>(p, 12);
        uint64_t pos = rd<uint64_t>(p, 0);
        if (n < 0 || n > lob_fanout() || rd<uint16_t>(p, 16) != 8 * n) malformed(store_no, lpos_blk(pos));
        need(18 + 8 * n);
        std::vector<uint64_t> e((size_t)n);
        if (n) memcpy(e.data(), p + 18, 8 * (size_t)n);
        on_sync_reg_lob_idx(s, pos, first, e.data(), n);
        return;
    }
    case 56: {
        need(ID + 14);
        int len = rd<uint16_t>(p, ID + 12);
        need(ID + 14 + len);
        on_sync_write_lob_data(s, rd<uint64_t>(p, ID + 4), p + ID + 14, len, rd<int32_t>(p, ID));
        return;
    }
    default: malformed(store_no, 0);
    }
}
