// The contents of a local store as its copies must agree on them, slot by
// slot, with what belongs to the copy alone left out. Each slot of each
// block in use gives one text "block/slot:" followed by
//  - a heap row: "row:" or "del:" and its whole image (head and pieces
//    joined) from byte 17 on, the overflow bit of its flags aside, since a
//    copy cuts a long replacement into its own overflow store (bytes 0 to
//    16, the before-image position, writer and row-lock owner, are the
//    copy's own transaction's);
//  - a piece of a long insert (a slot with the overflow mark): "piece:" and
//    its bytes;
//  - an index-organised leaf row: "iot:" and its bytes, 6 to 22 (its
//    stamps) blanked;
//  - an R-tree page (entries packed from byte 24, no slot array): "rt:"
//    and the entry's bytes, one text per entry;
//  - any other block kind (let pages): "raw:" and the tuple's bytes.
// A LOB store gives its allocation map ("0/map:") and each allocated piece
// ("block/piece:" and its payload); the piece heads and, in a LOB's own
// record, its before-image position, saver and writer claim are the copy's
// own and are left out.
// The store comparator of the tests reads these texts from stopped nodes;
// the master's check compares their digest between live copies.
#include <cstring>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/iot.h"
#include "storage/index/rtlet.h"
#include "storage/lob.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "types/core/lmvar.h"

namespace {

void emit(StoreSlotFn fn, void* arg, const std::string& t) { fn(t.data(), t.size(), arg); }

// Unlocks a buffer on every path (mode as locked).
struct BlkGuard {
    Buffer* b;
    int mode;
    ~BlkGuard() {
        if (b) unlock_buff(b, mode, false);
    }
};

void lob_texts(Store* s, StoreSlotFn fn, void* arg) {
    std::string map, body;
    std::vector<uint8_t> used;
    {
        Buffer* map_buf = lock_store_blk(s, 0, LOCK_S);
        BlkGuard g{map_buf, 1};
        const uint8_t* bmp = (const uint8_t*)map_buf->frame;
        int bytes = lob_chunk_blocks() / 2;
        map.assign((const char*)bmp + 16, (size_t)(4 + bytes));
        used.assign(bmp + 20, bmp + 20 + bytes);
    }
    emit(fn, arg, "0/map:" + map);
    for (size_t i = 0; i < used.size(); i++) {
        if (!used[i]) continue;
        for (int half = 0; half < 2; half++) {
            int blk = 2 * (int)i + 1 + half;
            if (blk >= lob_chunk_blocks() || !(used[i] >> (4 * half) & 0xF)) continue;
            Buffer* buf = lock_store_blk(s, (int16_t)blk, LOCK_S);
            BlkGuard g{buf, 3};
            for (int piece = 0; piece < 4; piece++) {
                if (!(used[i] >> (4 * half + piece) & 1)) continue;
                const char* p = buf->frame + 12 + piece * lob_piece_len() + 16;
                body.assign(p, (size_t)lob_payload());
                uint64_t self;
                memcpy(&self, p + 32, 8);
                if (self == make_lpos(s->gsto_no, blk, piece)) body.replace(0, 20, 20, '\0');
                emit(fn, arg, std::to_string(blk) + "/" + std::to_string(piece) + ":" + body);
            }
        }
    }
}

}  // namespace

void each_store_slot(Store* s, StoreSlotFn fn, void* arg) {
    if (store_type(s) == STYPE_LOB || store_type(s) == STYPE_TMP_LOB) return lob_texts(s, fn, arg);
    const int16_t hot = s->hot_blk_no;
    for (int16_t b = 0; b <= hot; b++) {
        Buffer* buf = lock_store_blk(s, b, LOCK_S);
        BlkGuard g{buf, 1};
        Block* k = (Block*)buf->frame;
        int kind = k->blk_kind & 0x7F;
        bool heap = kind == HEAP_BLK_KIND;
        if (kind == RT_LEAF || kind == RT_NODE) {
            int size = kind == RT_LEAF ? RT_LENT : RT_NENT;
            int n = k->tup_num, cap = (g_blk_size - RT_HDR) / size;
            for (int i = 0; i < n && i < cap; i++)
                emit(fn, arg,
                     std::to_string(b) + "/" + std::to_string(i) + ":rt:" +
                         std::string((const char*)k + RT_HDR + i * size, (size_t)size));
            if (n > cap) emit(fn, arg, std::to_string(b) + ":rt:count " + std::to_string(n));
            continue;
        }
        for (int i = 0; i < k->tup_num; i++) {
            uint32_t e = *blk_slot(k, i);
            std::string r = std::to_string(b) + "/" + std::to_string(i) + ":";
            int len = blk_tup_len(k, i);
            if (kind == IOT_LEAF && len > 24) {
                std::string img(blk_tup(k, i), (size_t)len);
                img.replace(6, 17, 17, '\0');
                r += "iot:" + img;
            } else if (!heap) {
                r += "raw:" + std::string(blk_tup(k, i), (size_t)len);
            } else if (e & SLOT_OVERFLOW) {
                r += "piece:" + std::string(blk_tup(k, i), (size_t)len);
            } else if (len > 18 && !(e & SLOT_DELETED)) {
                LMVar v{};
                copy_ai_row(s, buf, (short)i, &v);
                std::string img(var_data(&v), v.len);
                if (v.buf) mc_free(v.buf);
                img[18] = (char)(img[18] & ~ROW_OVERFLOW);
                r += (img[18] & ROW_DELETED ? "del:" : "row:") + img.substr(17);
            }
            emit(fn, arg, r);
        }
    }
}

namespace {

// FNV-1a, 64 bits, over each text and its length.
void fold(const char* text, size_t len, void* arg) {
    uint64_t& h = *(uint64_t*)arg;
    auto mix = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    };
    uint64_t n = len;
    mix((const uint8_t*)&n, sizeof n);
    mix((const uint8_t*)text, len);
}

}  // namespace

bool store_digest(uint32_t gsto_no, uint32_t store_no, uint8_t& state, uint64_t& lsn, uint64_t& digest) {
    local_sto_lsn(gsto_no, store_no, state, lsn);
    digest = 0;
    if (state == 127) return false;
    Store* s = get_store(store_no);
    uint64_t h = 0xcbf29ce484222325ull;
    each_store_slot(s, fold, &h);
    uint8_t st2;
    uint64_t lsn2;
    local_sto_lsn(gsto_no, store_no, st2, lsn2);
    if (st2 != state || lsn2 != lsn) return false;
    digest = h;
    return true;
}
