// Statements over a native link and their replies: the request framing, the
// reply tags, and the row values decoded by their column types.
#include <cstring>

#include "links/native.h"
#include "memory/memctx.h"
#include "memory/step_read.h"
#include "runtime/big_endian.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/numeric/decimal.h"

enum { ERR_NET_FIELD_LEN = 570, ERR_NET_NUMERIC_BIG = 571 };


static uint8_t read_byte(RDBC* r) {
    uint8_t c;
    r->read(r, &c, 1);
    return c;
}
static int32_t read_int(RDBC* r) {
    uint8_t b[4];
    r->read(r, b, 4);
    return (int32_t)get_be32(b);
}
// A length from the wire, bounded before anything is allocated for it:
// negative lengths and texts (names, messages) beyond DL_MAX_TEXT are refused
// as a broken stream.
static int32_t read_len(RDBC* r, int32_t limit) {
    int32_t n = read_int(r);
    if (n < 0 || n > limit) {
        lm_raise(3, ERR_ABORT);
        throw_ex(3, ERR_ABORT);
    }
    return n;
}
static char* read_text(RDBC* r) {
    int32_t n = read_len(r, DL_MAX_TEXT);
    char* t = (char*)mc_alloc_size(curr_mem(), (size_t)n + 1);
    r->read(r, t, n);
    t[n] = 0;
    return t;
}
static void read_cb(void* r, void* dst, int n) { ((RDBC*)r)->read((RDBC*)r, dst, n); }

DBLkResult* dl_direct_execute(RDBC* r, const char* text) {
    uint32_t len = (uint32_t)strlen(text);
    char head[5];
    head[0] = '?';
    put_be32(head + 1, len);
    r->send(r, head, 5);
    r->send(r, text, (int)len + 1);
    char zero[4] = {};
    r->send(r, zero, 4);
    r->flush(r);
    return recv_results(r);
}

DBLkResult* recv_results(RDBC* r) {
    DBLkResult* res = (DBLkResult*)mc_alloc0(curr_mem(), sizeof(DBLkResult));
    res->ok = 1;
    res->conn = r;
    for (;;) {
        uint8_t tag = read_byte(r);
        switch (tag) {
        case 'A': {
            int32_t n = read_len(r, 0xFFFF);
            res->ok = 1;
            res->kind = DL_KIND_ROWS;
            res->col_num = n;
            res->columns = (void**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void*) * (size_t)(n + 1)));
            res->columns[0] = (void*)(intptr_t)n;
            for (int i = 0; i < n; i++) {
                DBLkColumn* c = (DBLkColumn*)mc_alloc0(curr_mem(), sizeof(DBLkColumn));
                c->name = read_text(r);
                c->type_id = read_int(r);
                c->typmod = read_int(r);
                c->flags = read_int(r);
                res->columns[i + 1] = c;
            }
            return res;
        }
        case 'K':
            // The text of an error reply stays: a result with ok 0 always
            // carries the server's message.
            res->at_end = 1;
            return res;
        case 'E':
        case 'F':
            res->ok = 0;
            res->err_text = read_text(r);
            break;
        case 'U':
            res->kind = DL_KIND_UPDATE;
            res->update_count = read_int(r);
            break;
        case 'D':
            res->kind = DL_KIND_DELETE;
            res->delete_count = read_int(r);
            break;
        case 'I': {
            res->kind = DL_KIND_INSERT;
            int32_t m = read_len(r, INT32_MAX);
            uint8_t skip[64];
            int keep = m < 28 ? m : 28;
            r->read(r, res->insert_reply, keep);
            for (int32_t left = m - keep; left > 0;) {
                int k = left > 64 ? 64 : left;
                r->read(r, skip, k);
                left -= k;
            }
            break;
        }
        case '&': {
            uint8_t skip[8];
            r->read(r, skip, 8);
            res->ok = 1;
            break;
        }
        default: break;
        }
    }
}

Record* dl_next_record(DBLkResult* res) {
    RDBC* r = res->conn;
    uint8_t tag = read_byte(r);
    if (tag == 'R') return recv_record(r, res->col_num, res->columns);
    if (tag == 'T') {
        uint8_t b[17];
        r->read(r, b, 17);
        res->first_num = (int64_t)get_be64(b);
        res->second_num = (int64_t)get_be64(b + 8);
        res->at_end = 1;
        return nullptr;
    }
    if (tag == 'E' || tag == 'F') {
        res->ok = 0;
        res->err_text = read_text(r);
        return nullptr;
    }
    res->at_end = 1;
    return nullptr;
}

[[noreturn]] static void bad_len() {
    lm_raise(3, ERR_NET_FIELD_LEN);
    throw_ex(3, ERR_NET_FIELD_LEN);
}

// Reads one value of column type t (n > 0 bytes) into the cell.
static void read_value(RDBC* r, LMVar* v, int32_t t, int32_t typmod, int32_t n) {
    uint8_t b[64];
    auto exact = [&](int want) {
        if (n != want) bad_len();
        r->read(r, b, n);
    };
    switch (t) {
    case 2:
        if (n != 1) bad_len();
        r->read(r, b, 1);
        set_bool(v, !(b[0] == 'F' || b[0] == 'f'));
        return;
    case 3: exact(1); set_i1(v, (int8_t)b[0]); return;
    case 4: exact(2); set_i2(v, (int16_t)(b[0] << 8 | b[1])); return;
    case 5: case 8: case 10: case 11: exact(4); set_i4(v, (int32_t)get_be32(b)); return;
    case 6: case 9: exact(8); set_i8(v, (int64_t)get_be64(b)); return;
    case 13: exact(8); set_i8(v, (int64_t)get_be64(b) * 1000); return;
    case 7: {
        if (n >= 64) {
            lm_raise(3, ERR_NET_NUMERIC_BIG);
            throw_ex(3, ERR_NET_NUMERIC_BIG);
        }
        r->read(r, b, n);
        b[n] = 0;
        uint8_t dec[DEC_LEN] = {};
        str2numeric((const char*)b, n, dec, typmod);
        int top = 16;
        while (top > 1 && dec[top] == 0) top--;
        if (top == 1 && dec[1] == 0) dec[0] &= 0x7F;
        SetData(v, dec, (uint32_t)top + 1);
        v->flags |= VAR_NOT_NULL;
        return;
    }
    case 12: case 14: {
        // A zoned value: the time part (4 or 8 bytes), then the 2-byte zone.
        int w = t == 12 ? 4 : 8;
        exact(w + 2);
        uint8_t o[10];
        if (w == 4) {
            uint32_t a = get_be32(b);
            memcpy(o, &a, 4);
        } else {
            uint64_t a = get_be64(b);
            memcpy(o, &a, 8);
        }
        uint16_t z = (uint16_t)(b[w] << 8 | b[w + 1]);
        memcpy(o + w, &z, 2);
        SetData(v, o, (uint32_t)w + 2);
        v->flags |= VAR_NOT_NULL;
        return;
    }
    case 48: case 51: {
        exact(t == 48 ? 16 : 32);
        uint64_t w[4];
        for (int i = 0; i < n / 8; i++) w[i] = get_be64(b + 8 * i);
        SetData(v, w, (uint32_t)n);
        v->flags |= VAR_NOT_NULL;
        return;
    }
    default: break;
    }
    // A value's length is the server's word: its block grows with the bytes.
    char* data = (char*)read_in_steps(curr_mem(), (size_t)n, 2, nullptr, read_cb, r);
    if (t == 29 || t == 30 || t == 45) SetStr(v, data, (uint32_t)n);
    else SetData(v, data, (uint32_t)n);
    v->flags |= VAR_NOT_NULL;
    mc_free(data);
}

Record* recv_record(RDBC* r, int32_t col_num, void** columns) {
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)col_num));
    rec->col_num = (int16_t)col_num;
    LMVar* cells = rec_cells(rec);
    for (int i = 0; i < col_num; i++) {
        int32_t n = read_len(r, INT32_MAX);
        if (n == 0) continue;
        const DBLkColumn* c = (const DBLkColumn*)columns[i + 1];
        read_value(r, &cells[i], c->type_id, c->typmod, n);
    }
    return rec;
}

int dl_get_col_num(DBLkResult* res) { return res->col_num; }
const char* dl_get_col_name(DBLkResult* res, int i) {
    return i >= 0 && i < res->col_num ? ((DBLkColumn*)res->columns[i + 1])->name : nullptr;
}
int dl_get_col_typeid(DBLkResult* res, int i) {
    return i >= 0 && i < res->col_num ? ((DBLkColumn*)res->columns[i + 1])->type_id : -1;
}
