// What a block copied from another node must not keep: the transaction
// marks of its rows name transactions of the sending node, which mean
// nothing here (or another transaction). Each row's version pointer becomes
// -1 (no older version), its writer stamp 1 (committed before every
// snapshot) and its lock holder 1 (no lock).
#include <cstddef>
#include <cstring>

#include "cluster/sync/dsync.h"
#include "runtime/log.h"
#include "storage/block.h"
#include "storage/store.h"

namespace {

void put_be(uint8_t* p, int width, uint64_t v) {
    for (int i = width - 1; i >= 0; i--, v >>= 8) p[i] = (uint8_t)v;
}

void bad_tuple(Store* s, int32_t blk, int slot) {
    reg_sys_trace("BLK_ERR", "TUP_PTR_ERR(gsto=%d,sto_no=%d,blk_no=%d,tup_no=%d", s ? (int)s->gsto_no : 0,
                  s ? (int)s->store_no : 0, (int)blk, slot);
}

// Rows of a slotted block: the version pointer at ptr_at, the stamp after
// it, the lock holder after that; a row must leave need bytes before the
// slot array.
void reset_slotted(Store* s, int32_t blk, uint8_t* b, int ptr_at, int need) {
    uint16_t tups;
    memcpy(&tups, b + offsetof(Block, tup_num), 2);
    uint32_t n = tups;
    if (24 + 4 * (uint64_t)n > (uint64_t)g_blk_size) {
        bad_tuple(s, blk, (int)n);
        return;
    }
    uint32_t slots_at = (uint32_t)g_blk_size - 4 * n;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t w;
        memcpy(&w, b + g_blk_size - 4 * (i + 1), 4);
        if (w & (SLOT_OVERFLOW | SLOT_DELETED)) continue;
        uint32_t off = w & SLOT_OFF_MASK;
        if (off < 24 || off + (uint32_t)need > slots_at) {
            bad_tuple(s, blk, (int)i);
            continue;
        }
        uint8_t* r = b + off;
        memset(r + ptr_at, 0xFF, 8);
        put_be(r + ptr_at + 8, 6, 1);
        put_be(r + ptr_at + 14, 3, 1);
    }
}

}  // namespace

void reset_rows_trans(Store* s, int32_t blk, void* image) {
    uint8_t* b = (uint8_t*)image;
    switch (b[offsetof(Block, blk_kind)] & 0x7F) {
    case 1: reset_slotted(s, blk, b, 0, 20); break;
    case 5: reset_slotted(s, blk, b, 6, 26); break;
    case 18: {
        int32_t step = (g_blk_size - 12) / 4;
        for (int k = 0; k < 4; k++) {
            uint8_t* r = b + 12 + k * step;
            memset(r, 0xFF, 8);
            put_be(r + 8, 6, 1);
        }
        break;
    }
    default: break;
    }
}
