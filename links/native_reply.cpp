// Statements over a native link and their replies: the request framing, the
// reply tags, and the row values decoded by their column types.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset/strutil.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "memory/step_read.h"
#include "procedural/pl_objects.h"
#include "runtime/big_endian.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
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
// The names of one described column: the display name up to protocol 302
// (the select-list name follows its '%'), the four parts from 303 on.
static void read_names(RDBC* r, DBLkColumn* c) {
    if (r->version >= 303) {
        for (char*& part : c->parts) {
            uint8_t b[2];
            r->read(r, b, 2);
            int n = (int)get_be16(b);
            part = nullptr;
            if (!n) continue;
            part = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
            r->read(r, part, n);
            part[n] = 0;
        }
        c->name = c->parts[3] ? c->parts[3] : c->parts[2] ? c->parts[2] : (char*)"";
        return;
    }
    c->display = read_text(r);
    const char* pct = strchr(c->display, '%');
    c->name = pct ? (char*)pct + 1 : c->display;
}
static void read_cb(void* r, void* dst, int n) { ((RDBC*)r)->read((RDBC*)r, dst, n); }

// A P or O value: a 4-byte length and its bytes, fixed widths turned to
// host order. The P reply to a statement with a parameter block (blocks,
// calls and EXECUTE) carries a value for these types only; for the others
// (intervals, zoned times, BINARY, JSON, ...) it ends after the type.
static bool value_follows(int32_t type) {
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: case 30: case 32:
    case 34:
        return true;
    default:
        return false;
    }
}

// n bytes of a value read into a cell of their own; the bytes.
static const uint8_t* read_value_bytes(RDBC* r, int32_t n, LMVar* v) {
    uint8_t* data = read_in_steps(curr_mem(), (size_t)n, 1, nullptr, read_cb, r);
    v->buf = (char*)data;
    v->buf_size = (uint32_t)n + 1;
    v->value.ptr = data;
    v->len = (uint32_t)n;
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    return data;
}

static void read_out_value(RDBC* r, int32_t type, LMVar* v) {
    memset((void*)v, 0, sizeof *v);
    int32_t n = read_len(r, INT32_MAX);
    if (n == 0) return;
    bool fixed = type != 2 && type != 7 && type != 30 && type != 32 && type != 34 && (n == 1 || n == 2 || n == 4 || n == 8);
    if (fixed) {
        uint8_t b[8];
        r->read(r, b, n);
        if (n == 1) set_i1(v, (int8_t)b[0]);
        else if (n == 2) set_i2(v, (int16_t)get_be16(b));
        else if (n == 4) set_i4(v, (int32_t)get_be32(b));
        else set_i8(v, (int64_t)get_be64(b));
        return;
    }
    const uint8_t* data = read_value_bytes(r, n, v);
    if (type == 2) set_bool(v, data[0] == 'T' || data[0] == 't');
}

// A zoned time of w + 2 bytes at b (big-endian parts) into the cell, each
// part in host order.
static void set_zoned(LMVar* v, const uint8_t* b, int w) {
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
}

[[noreturn]] static void bad_len();

// A procedure call's P value: the statement's forms, and besides them
// zoned times, intervals and the types its output routine writes (bytes
// as sent).
static bool call_value_follows(int32_t type) {
    return value_follows(type) || type == 12 || type == 14 || (type >= 15 && type <= 27) || type == 33 ||
           type == 45 || type == 47 || type == 62 || type == 63 || type == 64;
}

// Reads and drops n bytes of the reply, so the next tag is read in place.
static void skip_bytes(RDBC* r, int32_t n) {
    uint8_t skip[256];
    for (int32_t left = n; left > 0;) {
        int32_t k = left < (int32_t)sizeof skip ? left : (int32_t)sizeof skip;
        r->read(r, skip, k);
        left -= k;
    }
}

// An interval of n bytes (4 or 8, already checked), big-endian.
static void read_interval(RDBC* r, LMVar* v, int32_t n) {
    uint8_t b[8];
    r->read(r, b, n);
    if (n == 4) set_i4(v, (int32_t)get_be32(b));
    else set_i8(v, (int64_t)get_be64(b));
}

static void read_call_value(RDBC* r, int32_t type, LMVar* v) {
    if (value_follows(type)) return read_out_value(r, type, v);
    memset((void*)v, 0, sizeof *v);
    int32_t n = read_len(r, INT32_MAX);
    if (n == 0) return;
    uint8_t b[10];
    if (type == 12 || type == 14) {
        int w = type == 12 ? 4 : 8;
        if (n != w + 2) bad_len();
        r->read(r, b, n);
        set_zoned(v, b, w);
        return;
    }
    if (type >= 15 && type <= 27) {
        if (n != (type <= 23 ? 4 : 8)) bad_len();
        read_interval(r, v, n);
        return;
    }
    read_value_bytes(r, n, v);
}

// A cursor's name after its P header: the length (name + 1, 0 for none)
// and the name with its zero byte, kept as text without it.
static void read_cursor_name(RDBC* r, LMVar* v) {
    memset((void*)v, 0, sizeof *v);
    int32_t n = read_len(r, DL_MAX_TEXT);
    if (n == 0) return;
    char* name = (char*)mc_alloc_size(curr_mem(), (size_t)n + 1);
    r->read(r, name, n);
    name[n] = 0;
    SetStr(v, name, (uint32_t)strlen(name));
    mc_free(name);
}

// 'P': index, type and value of one OUT parameter, kept by its index, read
// by the table of the request's kind (r->call_reply). A statement's reply
// sends a cursor's header alone, and with RETURN_CURSOR_ID the same header
// again with the name: a second header of the same cursor parameter right
// after the first carries it. A call's reply sends a cursor's header once,
// with its name.
static void read_out_param(RDBC* r, DBLkResult* res) {
    int32_t i = read_len(r, 0xFFFF);
    int32_t type = read_int(r);
    int32_t head = res->cursor_head;
    res->cursor_head = 0;
    if (i >= res->out_num) {
        int32_t n = i + 1;
        auto* types = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)n));
        auto* vals = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
        if (res->out_num) {
            memcpy(types, res->out_types, sizeof(int32_t) * (size_t)res->out_num);
            memcpy((void*)vals, res->out_vals, sizeof(LMVar) * (size_t)res->out_num);
            mc_free(res->out_types);
            mc_free(res->out_vals);
        }
        res->out_types = types;
        res->out_vals = vals;
        res->out_num = n;
    }
    res->out_types[i] = type;
    LMVar* v = &res->out_vals[i];
    if (type == 1008) {
        if (r->call_reply || head == i + 1) read_cursor_name(r, v);
        else res->cursor_head = i + 1;
        return;
    }
    if (r->call_reply) {
        if (call_value_follows(type)) read_call_value(r, type, v);
        return;
    }
    if (value_follows(type)) read_out_value(r, type, v);
}

static void read_value(RDBC* r, LMVar* v, int32_t t, int32_t typmod, int32_t n);

// The length a row's column of type t always has (0: any length).
static int32_t row_width(int32_t t) {
    switch (t) {
    case 2: case 3: return 1;
    case 4: return 2;
    case 5: case 8: case 10: case 11: return 4;
    case 6: case 9: case 13: return 8;
    case 12: return 6;
    case 14: return 10;
    default:
        if (t >= 15 && t <= 23) return 4;
        if (t >= 24 && t <= 27) return 8;
        return 0;
    }
}

// 'O': the type, then the value as its type's output routine writes a
// row's column, or a cursor's name. Decoded by the type the header names
// (CHAR when the session sends results as text), never guessed from the
// length. A value of the wrong length is read past before the error is
// raised, so the rest of the reply is read in step.
static void read_return_value(RDBC* r, DBLkResult* res) {
    res->ret_type = read_int(r);
    if (!res->ret_val) res->ret_val = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
    LMVar* v = res->ret_val;
    if (res->ret_type == 1008) return read_cursor_name(r, v);
    memset((void*)v, 0, sizeof *v);
    int32_t n = read_len(r, INT32_MAX);
    if (n == 0) return;
    int32_t t = res->ret_type;
    int32_t w = row_width(t);
    if (w && n != w) {
        skip_bytes(r, n);
        bad_len();
    }
    if (t >= 15 && t <= 27) {
        read_interval(r, v, n);
        return;
    }
    read_value(r, v, t, -1, n);
}

static void read_message(RDBC* r, DBLkResult* res) {
    if (r->on_message) {
        int32_t n = read_len(r, DL_MAX_TEXT);
        char* t = (char*)mc_alloc_size(curr_mem(), (size_t)n + 1);
        r->read(r, t, n);
        t[n] = 0;
        r->on_message(r, 'M', t, n);
        mc_free(t);
        return;
    }
    char* text = read_text(r);
    // The list's room doubles when the count reaches a power of two, so a
    // block printing many lines costs a copy per doubling, not per line.
    int32_t n = res->msg_num;
    if ((n & (n - 1)) == 0) {
        size_t room = n ? 2 * (size_t)n : 1;
        char** list = (char**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(char*) * room));
        if (n) {
            memcpy(list, res->msgs, sizeof(char*) * (size_t)n);
            mc_free(res->msgs);
        }
        res->msgs = list;
    }
    res->msgs[res->msg_num++] = text;
}

// 'W', a notice: kept as the result's last one, and handed over as it
// arrives when the record asks for messages.
static void read_notice(RDBC* r, DBLkResult* res) {
    int32_t n = read_len(r, DL_MAX_TEXT);
    char* t = (char*)mc_alloc_size(curr_mem(), (size_t)n + 1);
    r->read(r, t, n);
    t[n] = 0;
    res->warn_text = t;
    if (r->on_message) r->on_message(r, 'W', t, n);
}

LMVar* dl_get_out_param(DBLkResult* res, int i, int32_t* type) {
    if (!res || i < 0 || i >= res->out_num || !res->out_types[i]) return nullptr;
    if (type) *type = res->out_types[i];
    return &res->out_vals[i];
}

DBLkResult* dl_direct_execute(RDBC* r, const char* text) {
    r->call_reply = sql_call_request(r->charset, text) ? 1 : 0;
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

// '$', the parameters of a prepared statement: the count, then for each
// its name, position, type and modifier. Only the count is kept; the body
// is read whole, or its bytes would be taken for tags.
static void read_param_descr(RDBC* r, DBLkResult* res) {
    int32_t n = read_len(r, 0xFFFF);
    res->param_count = n;
    for (int32_t i = 0; i < n; i++) {
        mc_free(read_text(r));
        uint8_t b[12];
        r->read(r, b, 12);
    }
}

// 'S': the server asks for a streamed LOB by its locator; the chunks come
// from the record's source, each as a big-endian length and its bytes, and
// a length of 0 ends them.
static void answer_lob_request(RDBC* r) {
    uint8_t loc[8];
    r->read(r, loc, 8);
    if (!r->lob_source) {
        if (r->sock) close(r->sock);
        r->sock = 0;
        r->buffered = 0;
        r->rpos = r->rlen = 0;
        lm_raise(3, ERR_ABORT);
        throw_ex(3, ERR_ABORT);
    }
    for (;;) {
        const char* data = nullptr;
        int n = r->lob_source(r->lob_arg, loc, &data);
        if (n < 0) break;
        char b[4];
        put_be32(b, (uint32_t)n);
        r->send(r, b, 4);
        if (n == 0) break;
        r->send(r, data, n);
    }
    r->flush(r);
}

DBLkResult* recv_results(RDBC* r) {
    DBLkResult* res = (DBLkResult*)mc_alloc0(curr_mem(), sizeof(DBLkResult));
    res->ok = 1;
    res->conn = r;
    res->insert_key_col = -1;
    for (;;) {
        uint8_t tag = read_byte(r);
        switch (tag) {
        case '$': read_param_descr(r, res); break;
        case 'S': answer_lob_request(r); break;
        case 'A': {
            int32_t n = read_len(r, 0xFFFF);
            res->ok = 1;
            res->kind = DL_KIND_ROWS;
            res->col_num = n;
            res->columns = (void**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void*) * (size_t)(n + 1)));
            res->columns[0] = (void*)(intptr_t)n;
            for (int i = 0; i < n; i++) {
                DBLkColumn* c = (DBLkColumn*)mc_alloc0(curr_mem(), sizeof(DBLkColumn));
                read_names(r, c);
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
        case 'W': read_notice(r, res); break;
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
            res->insert_count++;
            int32_t m = read_len(r, INT32_MAX);
            int keep = m < 28 ? m : 28;
            r->read(r, res->insert_reply, keep);
            skip_bytes(r, m - keep);
            // Above 301 the key column's number follows, and the generated
            // key unless the number is -1: read, or the next tag is lost.
            // The key is the server's value word of the cell as its row holds
            // it (host order), not a network-order number.
            res->insert_key_col = -1;
            res->insert_key = 0;
            if (r->version > 301) {
                res->insert_key_col = read_int(r);
                if (res->insert_key_col != -1) {
                    uint8_t key[8];
                    r->read(r, key, 8);
                    memcpy(&res->insert_key, key, 8);
                }
            }
            break;
        }
        case 'P': read_out_param(r, res); break;
        case 'O': read_return_value(r, res); break;
        case 'M': read_message(r, res); break;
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
    // A notice after the rows: kept, and the reply goes on to its end. The
    // description of a PREPARE is followed by its parameters' instead of rows.
    while (tag == 'W' || tag == '$' || tag == 'M') {
        if (tag == 'W') read_notice(r, res);
        else if (tag == 'M') read_message(r, res);
        else read_param_descr(r, res);
        tag = read_byte(r);
    }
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
        // An error inside the rows ends the request like any error reply:
        // its closing 'K' is read here, or the next request's reply would
        // start with it and every later reply would be one request late.
        if (tag == 'E')
            for (uint8_t b; (b = read_byte(r)) != 'K';) {
                if (b != 'W') break;
                read_notice(r, res);
            }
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
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
        // Year-month and day-time intervals of 4 bytes, then the 8-byte
        // ones, sent in network order like every fixed-width value.
        exact(4);
        set_i4(v, (int32_t)get_be32(b));
        return;
    case 24: case 25: case 26: case 27: exact(8); set_i8(v, (int64_t)get_be64(b)); return;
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
        set_zoned(v, b, w);
        return;
    }
    default: break;
    }
    // A value's length is the server's word: its block grows with the bytes.
    // Geometric values (POINT and BOX included) come as their text.
    char* data = (char*)read_in_steps(curr_mem(), (size_t)n, 2, nullptr, read_cb, r);
    // A character value of one zero byte is the empty text: the server
    // sends it so, as length 0 is the null value.
    if (t == 30 && n == 1 && data[0] == 0) n = 0;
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

// ---- prepared commands and settings -------------------------------------------

// The wire length a parameter type's value must have: > 0 a fixed length,
// 0 any length, -1 a type the parameter block does not carry.
static int wire_len(int32_t type) {
    switch (type) {
    case 1: case 1008: return 0;
    case 2: case 3: return 1;
    case 4: return 2;
    case 5: case 8: case 10: case 11: return 4;
    case 6: case 9: case 13: return 8;
    case 12: return 6;
    case 14: return 10;
    case 48: return 16;
    case 51: return 32;
    case 30: case 32: case 33: case 34: case 44: case 53: case 55: case 62: case 63: return 0;
    default:
        if (type >= 15 && type <= 23) return 4;
        if (type >= 24 && type <= 27) return 8;
        return -1;
    }
}

[[noreturn]] static void bad_param() {
    lm_raise(3, ERR_NET_FIELD_LEN);
    throw_ex(3, ERR_NET_FIELD_LEN);
}

// Writes a parameter's data in its wire form into out (room for p->len
// bytes): the integer parts of fixed-size values turned big-endian (a zoned
// value is its time part then its 2-byte zone; POINT, BOX and the first 32
// bytes of a polygon are 64-bit words), everything else as it is.
static void wire_data(const DlParam* p, char* out) {
    const char* d = p->data;
    int32_t n = p->len;
    memcpy(out, d, (size_t)n);
    auto be = [&](int at, int width) {
        if (width == 2) {
            uint16_t v;
            memcpy(&v, d + at, 2);
            put_be16(out + at, v);
        } else if (width == 4) {
            uint32_t v;
            memcpy(&v, d + at, 4);
            put_be32(out + at, v);
        } else {
            uint64_t v;
            memcpy(&v, d + at, 8);
            put_be64(out + at, v);
        }
    };
    switch (p->type) {
    case 4: be(0, 2); return;
    case 12: be(0, 4); be(4, 2); return;
    case 14: be(0, 8); be(8, 2); return;
    case 48: case 51: case 53: case 55:
        for (int at = 0; at < 32 && at + 8 <= n; at += 8) be(at, 8);
        return;
    default:
        if (wire_len(p->type) == 4) be(0, 4);
        else if (wire_len(p->type) == 8) be(0, 8);
        return;
    }
}

// A parameter the server would refuse drops its connection: it is refused
// here before anything is sent.
static void check_param(const DlParam* p) {
    if (!p) bad_param();
    int w = wire_len(p->type);
    if (w < 0 || p->len < 0 || (p->len > 0 && !p->data)) bad_param();
    if (p->len == 0) return;
    if (w > 0 && p->len != w) bad_param();
    if ((p->type == 1 || p->type == 1008) || ((p->type == 53 || p->type == 55) && p->len < 32)) bad_param();
}

static void send_be16(RDBC* r, int32_t v) {
    char b[2];
    put_be16(b, (uint16_t)v);
    r->send(r, b, 2);
}
static void send_be32(RDBC* r, int32_t v) {
    char b[4];
    put_be32(b, (uint32_t)v);
    r->send(r, b, 4);
}
static void send_data(RDBC* r, const DlParam* p) {
    if (p->len <= 0) return;
    char small[64];
    char* out = p->len <= (int)sizeof small ? small : (char*)mc_alloc_size(curr_mem(), (size_t)p->len);
    wire_data(p, out);
    r->send(r, out, p->len);
    if (out != small) mc_free(out);
}

// Further rows go in chunks of whole entries of about this size.
enum { DL_CHUNK = 32 * 1024 };

DBLkResult* dl_execute(RDBC* r) {
    const char* text = r->command ? r->command : "";
    r->call_reply = sql_call_request(r->charset, text) ? 1 : 0;
    int32_t count = r->params ? r->param_num : 0;
    int32_t groups = r->param_groups > 1 ? r->param_groups : 1;
    DlParam** params = (DlParam**)r->params;
    // The block's header carries the rows in 15 bits and the count in 16.
    if (count < 0 || count > 0xFFFF || groups > 0x7FFF) bad_param();
    for (int64_t i = 0; i < (int64_t)count * groups; i++) check_param(params[i]);
    uint32_t len = (uint32_t)strlen(text);
    char head[5];
    head[0] = '?';
    put_be32(head + 1, len);
    r->send(r, head, 5);
    r->send(r, text, (int)len + 1);
    if (count == 0) {
        send_be32(r, 0);
        r->flush(r);
        return recv_results(r);
    }
    send_be32(r, (int32_t)((groups > 1 ? (uint32_t)groups << 16 : 0) | (uint32_t)count));
    // Row 0: name, kind, type, length and data of every parameter.
    for (int32_t i = 0; i < count; i++) {
        const DlParam* p = params[i];
        int32_t nl = p->name ? (int32_t)strlen(p->name) : 0;
        if (nl > 0x7FFF) bad_param();
        send_be16(r, nl);
        if (nl) r->send(r, p->name, nl);
        send_be16(r, p->kind);
        send_be16(r, p->type);
        send_be32(r, p->len);
        send_data(r, p);
    }
    // Rows 1 and later as chunks of whole entries: a type byte from
    // protocol 301 on, the length and the data.
    bool typed = r->version >= 301;
    int64_t total = (int64_t)count * groups;
    for (int64_t at = count; at < total;) {
        int64_t end = at;
        int64_t bytes = 0;
        while (end < total) {
            int64_t one = (typed ? 5 : 4) + params[end]->len;
            if (end > at && bytes + one > DL_CHUNK) break;
            bytes += one;
            end++;
        }
        if (bytes > INT32_MAX) bad_param();
        send_be32(r, (int32_t)bytes);
        for (; at < end; at++) {
            const DlParam* p = params[at];
            if (typed) {
                // One signed byte: a type above 127 cannot be sent in a
                // further row.
                if (p->type > 127) bad_param();
                char t = (char)p->type;
                r->send(r, &t, 1);
            }
            send_be32(r, p->len);
            send_data(r, p);
        }
    }
    r->flush(r);
    return recv_results(r);
}

void dl_clr_command(RDBC* r) {
    if (r->command) mc_free(r->command);
    DlParam** params = (DlParam**)r->params;
    int64_t total = (int64_t)r->param_num * (r->param_groups > 1 ? r->param_groups : 1);
    for (int64_t i = 0; i < total && params; i++) {
        if (!params[i]) continue;
        if (params[i]->data) mc_free(params[i]->data);
        if (params[i]->name) mc_free(params[i]->name);
        mc_free(params[i]);
    }
    if (params) mc_free(params);
    r->command = nullptr;
    r->params = nullptr;
    r->param_num = 0;
    r->param_groups = 0;
}

// A string literal of the value, its quotes doubled.
static char* quoted(const char* v) {
    size_t n = strlen(v), q = 0;
    for (const char* p = v; *p; p++) q += *p == '\'';
    char* out = (char*)mc_alloc_size(curr_mem(), n + q + 3);
    char* o = out;
    *o++ = '\'';
    for (const char* p = v; *p; p++) {
        if (*p == '\'') *o++ = '\'';
        *o++ = *p;
    }
    *o++ = '\'';
    *o = 0;
    return out;
}

static void run_setting(RDBC* r, const char* prefix, const char* value) {
    size_t n = strlen(prefix) + strlen(value) + 1;
    char* stmt = (char*)mc_alloc_size(curr_mem(), n);
    snprintf(stmt, n, "%s%s", prefix, value);
    DBLkResult* res = dl_direct_execute(r, stmt);
    mc_free(stmt);
    mc_free(res);
}

static void replace_text(char** field, const char* value) {
    if (*field) mc_free(*field);
    *field = value ? mc_strdup(curr_mem(), value) : nullptr;
}

void setConnect(RDBC* r, char* key, char* value) {
    if (!key) return;
    struct {
        const char* key;
        char** field;
        const char* prefix;
    } texts[] = {{"CHAR_SET", &r->charset_name, "SET CLIENT_ENCODING TO "},
                 {"ISO_LEVEL", &r->iso_level, "SET TRANSACTION ISOLATION LEVEL "},
                 {"TIME_ZONE", &r->time_zone, "SET TIME ZONE "}};
    for (auto& t : texts) {
        if (strcasecmp(key, t.key)) continue;
        replace_text(t.field, value);
        if (value) {
            char* lit = quoted(value);
            run_setting(r, t.prefix, lit);
            mc_free(lit);
        }
        return;
    }
    if (!strcasecmp(key, "LOCK_TIMEOUT")) {
        if (!value) return;
        r->lock_timeout = (int32_t)strtol(value, nullptr, 10);
        char num[16];
        snprintf(num, sizeof num, "%d", r->lock_timeout);
        run_setting(r, "SET LOCK_TIMEOUT TO ", num);
        return;
    }
    if (!strcasecmp(key, "AUTO_COMMIT")) {
        if (!value) return;
        if (!strcasecmp(value, "ON")) r->auto_commit = 1;
        else if (!strcasecmp(value, "OFF")) r->auto_commit = 0;
        else return;
        run_setting(r, "SET AUTO COMMIT ", value);
    }
}

const char* dl_get_col_type_name(DBLkResult* res, int i) {
    int32_t id = dl_get_col_typeid(res, i);
    if (id >= 0 && id < SYS_TYPE_NUM) return sys_dtypes[id] && sys_dtypes[id]->name ? sys_dtypes[id]->name : "UNKNOW";
    TType* (*by_id)(int32_t, int32_t) = get_udt;  // absent until the type catalog is linked
    if (id >= SYS_TYPE_NUM && by_id) {
        Thd* t = curr_thd();
        TType* u = by_id(id, t ? t->db_id : 0);
        if (u && u->name) return u->name;
    }
    return "UNKNOW";
}

// ---- the spill file -------------------------------------------------------------

// Exactly n bytes of the file; false when it ends (or fails) first.
static bool file_read(int fd, void* buf, size_t n) {
    char* p = (char*)buf;
    while (n > 0) {
        ssize_t k = read(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

static bool file_i32(int fd, int32_t* v) { return file_read(fd, v, 4); }

// A file that ends inside a reply ends the reading.
static DBLkResult* truncated(DBLkResult* res) {
    res->ok = 0;
    res->at_end = 1;
    res->err_text = mc_strdup(curr_mem(), "result file truncated");
    return res;
}

// A text of the file with a zero byte added; null at the file's end or for
// a length beyond DL_MAX_TEXT.
static char* file_text(int fd) {
    int32_t n;
    if (!file_i32(fd, &n) || n < 0 || n > DL_MAX_TEXT) return nullptr;
    char* t = (char*)mc_alloc_size(curr_mem(), (size_t)n + 1);
    if (!file_read(fd, t, (size_t)n)) {
        mc_free(t);
        return nullptr;
    }
    t[n] = 0;
    return t;
}

DBLkResult* lm_result_from_file(int fd) {
    DBLkResult* res = (DBLkResult*)mc_alloc0(curr_mem(), sizeof(DBLkResult));
    res->ok = 1;
    for (;;) {
        uint8_t tag;
        if (!file_read(fd, &tag, 1)) return truncated(res);
        switch (tag) {
        case 'R': {
            uint8_t skip[2];
            int32_t n;
            if (!file_read(fd, skip, 2) || !file_i32(fd, &n) || n < 0 || n > 0xFFFF) return truncated(res);
            res->ok = 1;
            res->kind = DL_KIND_ROWS;
            res->col_num = n;
            res->columns = (void**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void*) * (size_t)(n + 1)));
            res->columns[0] = (void*)(intptr_t)n;
            for (int i = 0; i < n; i++) {
                DBLkColumn* c = (DBLkColumn*)mc_alloc0(curr_mem(), sizeof(DBLkColumn));
                c->name = file_text(fd);
                if (!c->name || !file_i32(fd, &c->type_id) || !file_i32(fd, &c->typmod) || !file_i32(fd, &c->flags))
                    return truncated(res);
                res->columns[i + 1] = c;
            }
            return res;
        }
        case 'K':
            res->ok = 1;
            res->at_end = 1;
            res->err_text = nullptr;
            return res;
        case 'E':
        case 'F':
            res->ok = 0;
            res->err_text = file_text(fd);
            if (!res->err_text) return truncated(res);
            return res;
        case 'U':
        case 'D': {
            int32_t n;
            if (!file_i32(fd, &n)) return truncated(res);
            res->kind = tag == 'U' ? DL_KIND_UPDATE : DL_KIND_DELETE;
            if (tag == 'U') res->update_count = n;
            else res->delete_count = n;
            break;
        }
        case 'I': {
            int32_t m;
            if (!file_i32(fd, &m) || m < 0) return truncated(res);
            res->kind = DL_KIND_INSERT;
            res->insert_count++;
            int keep = m < 28 ? m : 28;
            if (!file_read(fd, res->insert_reply, (size_t)keep)) return truncated(res);
            for (int32_t left = m - keep; left > 0;) {
                uint8_t skip[64];
                int k = left > 64 ? 64 : left;
                if (!file_read(fd, skip, (size_t)k)) return truncated(res);
                left -= k;
            }
            break;
        }
        default: break;
        }
    }
}

static void file_read_cb(void* fd, void* dst, int n) {
    if (!file_read((int)(intptr_t)fd, dst, (size_t)n)) {
        lm_raise(3, ERR_ABORT);
        throw_ex(3, ERR_ABORT);
    }
}

Record* file_next_record(int fd, DBLkResult* res) {
    uint8_t tag;
    if (!file_read(fd, &tag, 1)) {
        truncated(res);
        return nullptr;
    }
    if (tag == '}') {
        uint8_t t;
        if (file_read(fd, &t, 1) && t == 'T') {
            uint8_t b[9];
            if (file_read(fd, b, 9)) memcpy(&res->first_num, b, 8);
        }
        res->at_end = 1;
        return nullptr;
    }
    if (tag == 'E' || tag == 'F') {
        res->ok = 0;
        res->err_text = file_text(fd);
        if (!res->err_text) truncated(res);
        return nullptr;
    }
    int32_t n = res->col_num;
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)n));
    rec->col_num = (int16_t)n;
    LMVar* cells = rec_cells(rec);
    try {
        for (int i = 0; i < n; i++) {
            int32_t len;
            if (!file_i32(fd, &len) || len < 0) {
                lm_raise(3, ERR_ABORT);
                throw_ex(3, ERR_ABORT);
            }
            LMVar* v = &cells[i];
            if (len <= 8) {
                if (len && !file_read(fd, v->value.bytes, (size_t)len)) {
                    lm_raise(3, ERR_ABORT);
                    throw_ex(3, ERR_ABORT);
                }
                v->len = (uint32_t)len;
                v->flags = VAR_NOT_NULL;
                continue;
            }
            uint8_t* data = read_in_steps(curr_mem(), (size_t)len, 1, nullptr, file_read_cb, (void*)(intptr_t)fd);
            uint32_t l = (uint32_t)len;
            if (data[l - 1] != 0) data[l++] = 0;
            v->buf = (char*)data;
            v->buf_size = l;
            v->value.ptr = data;
            v->len = l;
            v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        }
    } catch (const LMEx&) {
        for (int i = 0; i < n; i++) ReleaseVar(&cells[i]);
        mc_free(rec);
        truncated(res);
        clear_thd_error();
        return nullptr;
    }
    return rec;
}
