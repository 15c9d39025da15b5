// A B-tree let store for the let tests: the store database of store_env.h,
// one let store of 128 pages, compare routines for INTEGER and CHAR keys
// installed in the type table, index rows made from plain values, and a
// walk of the leaf chain.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "memory/xvector.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/index/btlet.h"
#include "tests/storage/store_env.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace bt {

inline int cmp_i4(const void* a, int, const void* b, int) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? -1 : x > y;
}
inline int cmp_chr(const void* a, int al, const void* b, int bl) {
    int r = memcmp(a, b, (size_t)std::min(al, bl));
    if (r) return r < 0 ? -1 : 1;
    return al < bl ? -1 : al > bl;
}
inline TType t_i4, t_chr;
inline void install_types() {
    t_i4.type_id = TYPE_I4;
    t_i4.cmp = cmp_i4;
    t_chr.type_id = TYPE_CHAR;
    t_chr.cmp = cmp_chr;
    sys_dtypes[TYPE_I4] = &t_i4;
    sys_dtypes[TYPE_CHAR] = &t_chr;
}

// One key column value: bytes, or none for NULL.
using Col = std::optional<std::string>;
inline Col i4(int32_t v) { return std::string((const char*)&v, 4); }
inline Col str(const std::string& s) { return s; }

// A leaf index row {pos, length, offsets, bytes}.
inline std::vector<char> lrow(int64_t pos, const std::vector<Col>& cols) {
    int n = (int)cols.size();
    int len = 10 + 2 * n;
    for (auto& c : cols) len += c ? (int)c->size() : 0;
    std::vector<char> r((size_t)len);
    memcpy(r.data(), &pos, 8);
    int16_t l = (int16_t)len;
    memcpy(r.data() + 8, &l, 2);
    int at = 10 + 2 * n;
    for (int j = 0; j < n; j++) {
        int16_t o = cols[j] ? (int16_t)at : (int16_t)-at;
        memcpy(r.data() + 10 + 2 * j, &o, 2);
        if (cols[j]) {
            memcpy(r.data() + at, cols[j]->data(), cols[j]->size());
            at += (int)cols[j]->size();
        }
    }
    return r;
}

// A search key of cells pointing at values (kept alive by the holder).
struct KeyHolder {
    std::vector<char> mem;
    std::vector<LMVar> vals;
    std::vector<Col> owned;
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder(KeyHolder&&) = default;
    Key* key() { return (Key*)mem.data(); }
    // bound: -1 MINVALUE, 0 value, +1 MAXVALUE per column.
    KeyHolder(const std::vector<int>& types, const std::vector<Col>& cols, std::vector<int> bounds = {}) {
        owned = cols;
        int n = (int)cols.size();
        mem.assign(sizeof(Key) + sizeof(KeyCell) * (size_t)std::max(n, 1), 0);
        vals.assign((size_t)std::max(n, 1), LMVar{});
        Key* k = key();
        k->num = n;
        for (int j = 0; j < n; j++) {
            k->cells[j].type_id = types[j];
            k->cells[j].bound = bounds.empty() ? 0 : bounds[j];
            LMVar& v = vals[j];
            if (owned[j]) {
                v.len = (uint32_t)owned[j]->size();
                v.flags = VAR_NOT_NULL | VAR_OUT_LINE;
                v.value.ptr = (void*)owned[j]->data();
            }
            k->cells[j].val = &v;
        }
    }
};

// Counted rows of the leaf chain in chain order: (row position, row bytes).
inline std::vector<std::pair<int64_t, std::vector<char>>> chain(Store* s) {
    std::vector<std::pair<int64_t, std::vector<char>>> out;
    int16_t p = 1;
    int guard = 0;
    while (p >= 1 && guard++ < 1000) {
        Buffer* buf = bt_lock_page(s, p, LOCK_S);
        Block* b = (Block*)buf->frame;
        for (int i = 0; i < b->tup_num; i++) {
            char* r = blk_tup(b, i);
            int64_t pos;
            memcpy(&pos, r, 8);
            int16_t first;
            memcpy(&first, r + 10, 2);
            if (first == 0 || pos == 0 || pos == -1) continue;
            out.push_back({pos, std::vector<char>(r, r + blk_tup_len(b, i))});
        }
        p = bt_next(b);
        unlock_buff(buf, 1, false);
    }
    return out;
}

// A page image with the bytes the pool owns (CRC, release mark) cleared.
inline std::vector<char> page_img(Store* s, int16_t p) {
    Buffer* buf = bt_lock_page(s, p, LOCK_S);
    std::vector<char> v(buf->frame, buf->frame + g_blk_size);
    unlock_buff(buf, 1, false);
    v[8] = v[9] = 0;
    v[10] = (char)(v[10] & 0x7F);
    return v;
}

inline std::vector<int64_t> vec(XVector1K<long long>& v) {
    std::vector<int64_t> r;
    for (int i = 0; i < v.count; i++) r.push_back(v[i]);
    return r;
}

}  // namespace bt
