// The contents of a local store as its copies must agree on them, slot by
// slot, with the transaction stamps aside: what the store comparator checks
// between the copies of a global store. Each slot of each block in use
// gives one text "block/slot:" followed by
//  - a heap row: "row:" or "del:" and its whole image (head and pieces
//    joined) from byte 17 on, the overflow bit of its flags aside, since a
//    copy cuts a long replacement into its own overflow store;
//  - a piece of a long insert (a slot with the overflow mark): "piece:" and
//    its bytes;
//  - any other block kind (let pages): "raw:" and the tuple's bytes.
// A heap row's stamps (before-image position, writer, row-lock owner) are
// the copy's own transaction's, and are left out.
#pragma once

#include <string>
#include <vector>

#include "memory/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/store.h"
#include "types/core/lmvar.h"

inline std::vector<std::string> store_slots(Store* s) {
    std::vector<std::string> out;
    for (int16_t b = 0; b <= s->hot_blk_no; b++) {
        Buffer* buf = lock_store_blk(s, b, LOCK_S);
        Block* k = (Block*)buf->frame;
        bool heap = (k->blk_kind & 0x7F) == HEAP_BLK_KIND;
        for (int i = 0; i < k->tup_num; i++) {
            uint32_t e = *blk_slot(k, i);
            std::string r = std::to_string(b) + "/" + std::to_string(i) + ":";
            int len = blk_tup_len(k, i);
            if (!heap) {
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
