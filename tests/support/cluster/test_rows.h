// Rows as the replica and remote row tests hand them to a store: a heap row
// with its prefix room, and a let leaf row of one key.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

// A heap row of three columns (INT a, BIGINT b, a text of n bytes of fill)
// after ROW_PREFIX bytes whose first 8 are 0xFF, with room beyond it for
// what the store writes into a row.
inline std::vector<char> heap_row(int32_t a, int64_t b, int n, char fill) {
    LMVar c[3] = {};
    set_i4(&c[0], a);
    set_i8(&c[1], b);
    std::string txt((size_t)n, fill);
    c[2].flags = VAR_NOT_NULL | VAR_OUT_LINE;
    c[2].value.ptr = (void*)txt.data();
    c[2].len = (uint32_t)n;
    int len = 0;
    SRow* body = make_srow(c, 3, len);
    std::vector<char> row((size_t)len + ROW_PREFIX + 128, 0);
    memset(row.data(), 0xFF, 8);
    memcpy(row.data() + ROW_PREFIX, body, (size_t)len);
    mc_free(body);
    return row;
}

// A let leaf row of one CHAR key column: the row position, the row's
// length, the key's offset, the key.
inline std::vector<char> let_row(int64_t pos, const std::string& key) {
    int len = 12 + (int)key.size();
    std::vector<char> r((size_t)len);
    memcpy(r.data(), &pos, 8);
    int16_t l = (int16_t)len, o = 12;
    memcpy(r.data() + 8, &l, 2);
    memcpy(r.data() + 10, &o, 2);
    memcpy(r.data() + 12, key.data(), key.size());
    return r;
}
