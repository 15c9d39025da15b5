// The contents of a local store as its copies must agree on them, slot by
// slot, with the transaction stamps aside: what the store comparator checks
// between the copies of a global store. Each slot of each block in use
// gives one text "block/slot:" followed by
//  - a heap row: "row:" or "del:" and its whole image (head and pieces
//    joined) from byte 17 on, the overflow bit of its flags aside, since a
//    copy cuts a long replacement into its own overflow store;
//  - a piece of a long insert (a slot with the overflow mark): "piece:" and
//    its bytes;
//  - an R-tree page (entries packed from byte 24, no slot array): "rt:"
//    and the entry's bytes, one text per entry;
//  - any other block kind (let pages): "raw:" and the tuple's bytes.
// A LOB store gives its allocation map ("0/map:") and each allocated piece
// ("block/piece:" and its payload); the piece heads and, in a LOB's own
// record, its before-image position, saver and writer claim are the copy's
// own and are left out.
// A heap row's stamps (before-image position, writer, row-lock owner) are
// the copy's own transaction's, and are left out; so are an
// index-organised leaf row's ("iot:", bytes 6 to 22 blanked).
#pragma once

#include <string>
#include <vector>

#include "memory/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/index/iot.h"
#include "storage/index/rtlet.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "types/core/lmvar.h"

inline std::vector<std::string> lob_slots(Store* s) {
    std::vector<std::string> out;
    Buffer* map_buf = lock_store_blk(s, 0, LOCK_S);
    const uint8_t* bmp = (const uint8_t*)map_buf->frame;
    int bytes = lob_chunk_blocks() / 2;
    std::string map((const char*)bmp + 16, (size_t)(4 + bytes));
    std::vector<uint8_t> used(bmp + 20, bmp + 20 + bytes);
    unlock_buff(map_buf, 1, false);
    out.push_back("0/map:" + map);
    for (int i = 0; i < bytes; i++) {
        if (!used[(size_t)i]) continue;
        for (int half = 0; half < 2; half++) {
            int blk = 2 * i + 1 + half;
            if (blk >= lob_chunk_blocks() || !(used[(size_t)i] >> (4 * half) & 0xF)) continue;
            Buffer* buf = lock_store_blk(s, (int16_t)blk, LOCK_S);
            for (int piece = 0; piece < 4; piece++) {
                if (!(used[(size_t)i] >> (4 * half + piece) & 1)) continue;
                const char* p = buf->frame + 12 + piece * lob_piece_len() + 16;
                std::string body(p, (size_t)lob_payload());
                uint64_t self;
                memcpy(&self, p + 32, 8);
                if (self == make_lpos(s->gsto_no, blk, piece)) body.replace(0, 20, 20, '\0');
                out.push_back(std::to_string(blk) + "/" + std::to_string(piece) + ":" + body);
            }
            unlock_buff(buf, 3, false);
        }
    }
    return out;
}

inline std::vector<std::string> store_slots(Store* s) {
    if (store_type(s) == STYPE_LOB || store_type(s) == STYPE_TMP_LOB) return lob_slots(s);
    std::vector<std::string> out;
    for (int16_t b = 0; b <= s->hot_blk_no; b++) {
        Buffer* buf = lock_store_blk(s, b, LOCK_S);
        Block* k = (Block*)buf->frame;
        int kind = k->blk_kind & 0x7F;
        bool heap = kind == HEAP_BLK_KIND;
        if (kind == RT_LEAF || kind == RT_NODE) {
            int size = kind == RT_LEAF ? RT_LENT : RT_NENT;
            int n = k->tup_num, cap = (g_blk_size - RT_HDR) / size;
            for (int i = 0; i < n && i < cap; i++)
                out.push_back(std::to_string(b) + "/" + std::to_string(i) + ":rt:" +
                              std::string((const char*)k + RT_HDR + i * size, (size_t)size));
            if (n > cap) out.push_back(std::to_string(b) + ":rt:count " + std::to_string(n));
            unlock_buff(buf, 1, false);
            continue;
        }
        for (int i = 0; i < k->tup_num; i++) {
            uint32_t e = *blk_slot(k, i);
            std::string r = std::to_string(b) + "/" + std::to_string(i) + ":";
            int len = blk_tup_len(k, i);
            if (kind == IOT_LEAF && len > 24) {
                // An index-organised row's before-image position, writer
                // and row-lock owner are the copy's own transaction's.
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
            out.push_back(r);
        }
        unlock_buff(buf, 1, false);
    }
    return out;
}

// The first slot two copies disagree on ("" when they hold the same).
inline std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
        if (x != y) return x.substr(0, x.find(':')) + " vs " + y.substr(0, y.find(':'));
    }
    return "";
}
