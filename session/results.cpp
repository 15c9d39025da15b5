// One-value results, the cursor list and output parameters (results.h).
#include "session/results.h"

#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"
#include "types/string/strconv.h"

static const CharSet* utf8() { return &lm_charset_utf8_general_ci; }
const CharSet* client_cs(DBC* d) { return d->client_charset ? d->client_charset : utf8(); }

void send_be32(DBC* dbc, uint32_t v) {
    char b[4];
    put_be32(b, v);
    dbc->send(dbc, b, 4);
}

static void send_be16(DBC* dbc, uint16_t v) {
    char b[2];
    put_be16(b, v);
    dbc->send(dbc, b, 2);
}

// The UTF-8 text in the client character set: a block of the current
// context (the caller frees it) and its length.
static char* to_client(DBC* dbc, const char* text, int* len) {
    int n = (int)strlen(text);
    if (n == 0 || client_cs(dbc) == utf8()) {
        *len = n;
        return nullptr;
    }
    return strconv(curr_mem(), utf8(), client_cs(dbc), text, n, len);
}

void send_client_text(DBC* dbc, const char* text) {
    int n = 0;
    char* conv = to_client(dbc, text ? text : "", &n);
    send_be32(dbc, (uint32_t)n);
    dbc->send(dbc, conv ? conv : text, n);
    if (conv) mc_free(conv);
}

void send_descr_head(DBC* dbc, int32_t count) {
    dbc->send(dbc, "A", 1);
    send_be32(dbc, (uint32_t)count);
}

void send_col_descr(DBC* dbc, const char* name, int32_t type_id, int32_t modifier) {
    int n = 0;
    char* conv = to_client(dbc, name, &n);
    const char* bytes = conv ? conv : name;
    if (dbc->version >= 303) {
        if (n > 0xFFFF) n = 0xFFFF;
        send_be16(dbc, 0);
        send_be16(dbc, 0);
        send_be16(dbc, (uint16_t)n);
        dbc->send(dbc, bytes, n);
        send_be16(dbc, 0);
    } else {
        send_be32(dbc, (uint32_t)n);
        dbc->send(dbc, bytes, n);
    }
    if (conv) mc_free(conv);
    send_be32(dbc, (uint32_t)(dbc->result_as_char ? 30 : type_id));
    send_be32(dbc, (uint32_t)modifier);
    send_be32(dbc, 0);
}

// "A" of one column, then "R".
static void one_column(DBC* dbc, const char* name, int32_t type_id) {
    send_descr_head(dbc, 1);
    send_col_descr(dbc, name, type_id, -1);
    dbc->send(dbc, "R", 1);
}

// A value through its type's output handler.
static void send_by_type(DBC* dbc, int32_t type_id, LMVar* cell) {
    TType* t = get_type((TypeID)type_id);
    t->output(cell, dbc);
}

// A value that an output routine writes is gathered whole before anything
// of its message goes out, then sent behind its header: a routine that
// raises (a stored text that cannot be read, malformed bits) leaves no
// header without its value, so the client reads the error in step. The
// routine's sends land in the gathering buffer of the thread; nothing is
// flushed meanwhile.
// The bytes held: one block of the current context that grows by half
// again as it fills, so a value costs a few dozen allocations however long
// it is; the sizes are 64-bit, and a block past the allocator's limit is
// refused (569) before anything of the message goes out.
struct HeldBytes {
    char* p = nullptr;
    size_t len = 0;
    size_t cap = 0;
    HeldBytes() = default;
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    ~HeldBytes() {
        if (p) mc_free(p);
    }
    void append(const char* src, size_t n) {
        if (n > cap - len) {
            size_t want = cap + cap / 2;
            if (want < 4096) want = 4096;
            if (want < len + n) want = len + n;
            p = (char*)mc_realloc_size(p ? mc_owner(p) : curr_mem(), p, want);
            cap = want;
        }
        memcpy(p + len, src, n);
        len += n;
    }
};

static thread_local HeldBytes* g_held;

static int hold_send(DBC*, const void* src, int len) {
    if (len > 0) g_held->append((const char*)src, (size_t)len);
    return len;
}
static int hold_flush(DBC*) { return 0; }

struct HeldSends {
    DBC* d;
    DbcSendFn send;
    DbcFlushFn flush;
    HeldBytes* outer;
    HeldSends(DBC* dbc, HeldBytes* into) : d(dbc), send(dbc->send), flush(dbc->flush), outer(g_held) {
        g_held = into;
        d->send = hold_send;
        d->flush = hold_flush;
    }
    ~HeldSends() {
        d->send = send;
        d->flush = flush;
        g_held = outer;
    }
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;
};

// head (a message's tag and fields), then the value the output routine of
// type_id writes for the cell, produced first and sent in steps of 1 MiB.
static void send_held(DBC* dbc, const char* head, int head_len, int32_t type_id, LMVar* cell) {
    HeldBytes value;
    {
        HeldSends hold(dbc, &value);
        send_by_type(dbc, type_id, cell);
    }
    dbc->send(dbc, head, head_len);
    for (size_t off = 0; off < value.len;) {
        size_t n = value.len - off < ((size_t)1 << 20) ? value.len - off : ((size_t)1 << 20);
        dbc->send(dbc, value.p + off, (int)n);
        off += n;
    }
}

// The header of a "P" message: the tag, the index, the type id.
static void param_head(char* b, int32_t index, int32_t type_id) {
    b[0] = 'P';
    put_be32(b + 1, (uint32_t)index);
    put_be32(b + 5, (uint32_t)type_id);
}

static void send_tf(DBC* dbc, bool v) {
    send_be32(dbc, 1);
    dbc->send(dbc, v ? "T" : "F", 1);
}

void send_bool_var(DBC* dbc, const char* name, bool value) {
    one_column(dbc, name, 2);
    send_tf(dbc, value);
}

void send_int_var(DBC* dbc, const char* name, int32_t value) {
    one_column(dbc, name, 5);
    LMVar v{};
    set_i4(&v, value);
    send_by_type(dbc, 5, &v);
}

void send_long_var(DBC* dbc, const char* name, int64_t value) {
    one_column(dbc, name, 6);
    LMVar v{};
    set_i8(&v, value);
    send_by_type(dbc, 6, &v);
}

void send_float_var(DBC* dbc, const char* name, float value) {
    one_column(dbc, name, 8);
    LMVar v{};
    set_r4(&v, value);
    send_by_type(dbc, 8, &v);
}

void send_double_var(DBC* dbc, const char* name, double value) {
    one_column(dbc, name, 9);
    LMVar v{};
    set_r8(&v, value);
    send_by_type(dbc, 9, &v);
}

void send_str_var(DBC* dbc, const char* name, const char* text) {
    send_descr_head(dbc, 1);
    // A text result is CHAR whatever the session's result mode.
    send_col_descr(dbc, name, 30, -1);
    dbc->send(dbc, "R", 1);
    send_client_text(dbc, text);
}

void send_lob_var(DBC* dbc, const char* name, const void* bytes, int32_t length) {
    one_column(dbc, name, 34);
    send_be32(dbc, (uint32_t)length);
    dbc->send(dbc, bytes, length);
}

void send_cursors_info(DBC* dbc) {
    send_descr_head(dbc, 4);
    send_col_descr(dbc, "CURSOR_NAME", 30, 128);
    send_col_descr(dbc, "CURSOR_TYPE", 5, -1);
    send_col_descr(dbc, "FOR_UPDATE", 2, -1);
    send_col_descr(dbc, "IS_OPENED", 2, -1);
    // The session's own thread reads its list without the list's mutex.
    for (XList* l = dbc->cursors.next; l && l != &dbc->cursors; l = l->next) {
        Cursor* c = XLIST_ENTRY(l, Cursor, link);
        dbc->send(dbc, "R", 1);
        send_client_text(dbc, c->name);
        LMVar v{};
        set_i4(&v, c->kind);
        send_by_type(dbc, 5, &v);
        send_tf(dbc, c->for_update);
        send_tf(dbc, c->is_open);
    }
}

// The rows of a cursor left in an output parameter, sent as a result; the
// cursor is closed afterwards, also when sending fails.
static void send_cursor_rows(DBC* dbc, Cursor* c) {
    struct Close {
        DBC* d;
        Cursor* c;
        ~Close() {
            try {
                close_cursor(d, c);
            } catch (const LMEx&) {
                // The sending error is the one reported.
            }
        }
    } close{dbc, c};
    send_field_descri(c->targets, c->target_num);
    int64_t rows = 0;
    while (cursor_next(c, false)) {
        send_result_row(dbc, c->targets, c->target_num, c->cells);
        if (++rows % 200 != 0) continue;
        dbc->flush(dbc);
        if (!dbc->test_in || dbc->test_in(dbc) <= 0) continue;
        char b = 0;
        if (dbc->read(dbc, &b, 1) == 1 && b == '.') break;
    }
}

// The value of an output parameter by its type; false, with nothing sent,
// for the types the message does not carry.
static bool send_param_value(DBC* dbc, LMParam* p) {
    LMVar* v = &p->value;
    bool null = var_is_null(v);
    char b[64];
    switch (p->type) {
    case 2:
        if (null) send_be32(dbc, 0);
        else send_tf(dbc, v->value.i1 > 0);
        return true;
    case 3: case 4: case 5: case 8: case 10: case 11: case 6: case 9: case 13: {
        int n = p->type == 3 ? 1 : p->type == 4 ? 2 : (p->type == 6 || p->type == 9 || p->type == 13) ? 8 : 4;
        if (null) {
            send_be32(dbc, 0);
            return true;
        }
        send_be32(dbc, (uint32_t)n);
        if (n == 1) b[0] = (char)v->value.i8;
        else if (n == 2) put_be16(b, (uint16_t)v->value.i8);
        else if (n == 4) put_be32(b, (uint32_t)v->value.i4);
        else put_be64(b, v->value.u8);
        dbc->send(dbc, b, n);
        return true;
    }
    case 7: {
        if (null) {
            send_be32(dbc, 0);
            return true;
        }
        int n = numeric2str((const uint8_t*)var_data(v), (int)v->len, b);
        send_be32(dbc, (uint32_t)n);
        dbc->send(dbc, b, n);
        return true;
    }
    case 30: {
        if (null) {
            send_be32(dbc, 0);
            return true;
        }
        if (v->len == 0) {
            send_be32(dbc, 1);
            dbc->send(dbc, "", 1);
            return true;
        }
        const CharSet* from = dbc->db_charset ? dbc->db_charset : utf8();
        const char* data = var_data(v);
        int n = (int)v->len;
        char* conv = nullptr;
        if (from != client_cs(dbc)) conv = strconv(curr_mem(), from, client_cs(dbc), data, n, &n);
        send_be32(dbc, (uint32_t)n);
        dbc->send(dbc, conv ? conv : data, n);
        if (conv) mc_free(conv);
        return true;
    }
    case 32: case 34:
        send_by_type(dbc, p->type, v);
        return true;
    default:
        return false;
    }
}

// The cursor's name with its zero byte after a 4-byte length of name + 1;
// a length 0 alone when there is no cursor.
static void send_cursor_name(DBC* dbc, Cursor* c) {
    if (!c) {
        send_be32(dbc, 0);
        return;
    }
    const char* name = c->name ? c->name : "";
    int n = (int)strlen(name);
    send_be32(dbc, (uint32_t)n + 1);
    dbc->send(dbc, name, n + 1);
}

// The session's cursor an output parameter names (none once it was closed).
static Cursor* param_cursor(DBC* dbc, LMParam* p) { return p->type == 1008 ? cursor_value(dbc, &p->value) : nullptr; }

void send_qry_out_params(DBC* dbc, LMParam* params, int32_t count) {
    if (!params) return;
    for (int32_t i = 0; i < count; i++) {
        LMParam* p = &params[i];
        if (!(p->kind & PARAM_OUT)) continue;
        char head[9];
        param_head(head, i, p->type);
        // A CLOB's text is loaded (and converted) by its routine, which may
        // fail: it is produced before its header goes.
        if (p->type == 32 && !var_is_null(&p->value)) {
            send_held(dbc, head, 9, 32, &p->value);
            continue;
        }
        dbc->send(dbc, head, 9);
        if (p->type == 1008) {
            if (dbc->return_cursor_id) {
                // The name goes to the client, the cursor stays open for it.
                dbc->send(dbc, head, 9);
                send_cursor_name(dbc, param_cursor(dbc, p));
            }
            continue;
        }
        send_param_value(dbc, p);
    }
    if (dbc->return_cursor_id) return;
    // The cursors of output parameters, in parameter order, as results.
    for (int32_t i = 0; i < count; i++)
        if ((params[i].kind & PARAM_OUT) && param_cursor(dbc, &params[i])) send_cursor_rows(dbc, param_cursor(dbc, &params[i]));
}

// The width of a zoned time's or an interval's value in its cell (the zone
// follows a zoned time's), 0 for the other types.
static int call_width(int32_t t) {
    if (t == 12 || (t >= 15 && t <= 23)) return 4;
    if (t == 14 || (t >= 24 && t <= 27)) return 8;
    return 0;
}

// The types of a call's "P" whose value its output routine writes, gathered
// before the header (send_held). A BLOB is not among them: a stored one
// streams from its store piece by piece rather than being held whole, and
// its in-memory forms go out without a step that can fail.
static bool held_call_type(int32_t t) {
    return t == 32 || t == 33 || t == 45 || t == 47 || t == 62 || t == 63 || t == 64;
}

// The value of a procedure call's output parameter after its header, for
// the types send_held does not write: the statement forms, and besides them
// the zoned times and intervals as their parts; a NULL of a held type is
// the length 0. False, with nothing sent, for a type whose P ends after the
// type.
static bool send_call_value(DBC* dbc, LMParam* p) {
    LMVar* v = &p->value;
    int32_t t = p->type;
    bool zoned = t == 12 || t == 14;
    bool counted = (t >= 15 && t <= 27);
    if (!zoned && !counted && !held_call_type(t)) return send_param_value(dbc, p);
    if (var_is_null(v)) {
        send_be32(dbc, 0);
        return true;
    }
    // The cell holds the value (and the zone after it) in host order; its
    // length was checked before the header went.
    char b[10];
    const char* d = var_data(v);
    int w = call_width(t);
    if (w == 4) {
        uint32_t x;
        memcpy(&x, d, 4);
        put_be32(b, x);
    } else {
        uint64_t x;
        memcpy(&x, d, 8);
        put_be64(b, x);
    }
    if (zoned) {
        uint16_t z;
        memcpy(&z, d + w, 2);
        put_be16(b + w, z);
    }
    int n = w + (zoned ? 2 : 0);
    send_be32(dbc, (uint32_t)n);
    dbc->send(dbc, b, n);
    return true;
}

void send_call_out_params(DBC* dbc, LMParam* params, int32_t count) {
    if (!params) return;
    for (int32_t i = 0; i < count; i++) {
        LMParam* p = &params[i];
        if (!(p->kind & PARAM_OUT)) continue;
        char head[9];
        param_head(head, i, p->type);
        if (p->type == 1008) {
            // Without RETURN_CURSOR_ID the cursor's rows follow instead.
            if (!dbc->return_cursor_id) continue;
            dbc->send(dbc, head, 9);
            send_cursor_name(dbc, param_cursor(dbc, p));
            continue;
        }
        if (p->type > 99) continue;
        if (held_call_type(p->type) && !var_is_null(&p->value)) {
            send_held(dbc, head, 9, p->type, &p->value);
            continue;
        }
        // A cell too short for its type fails before anything of it is
        // sent, so the reply never carries a header without its value.
        int w = call_width(p->type);
        if (w && !var_is_null(&p->value) && p->value.len < (uint32_t)w + (p->type == 12 || p->type == 14 ? 2u : 0u))
            lm_raise(3, ERR_DATA_FORMAT);
        dbc->send(dbc, head, 9);
        send_call_value(dbc, p);
    }
    if (dbc->return_cursor_id) return;
    for (int32_t i = 0; i < count; i++)
        if ((params[i].kind & PARAM_OUT) && param_cursor(dbc, &params[i]))
            send_cursor_rows(dbc, param_cursor(dbc, &params[i]));
}

void send_out_params(DBC* dbc, LMParam* params, int32_t count) {
    if (dbc->call_reply) send_call_out_params(dbc, params, count);
    else send_qry_out_params(dbc, params, count);
}

void send_func_result(DBC* dbc, int32_t type_id, LMVar* value) {
    if (type_id == 1008) {
        LMParam p{};
        p.type = type_id;
        p.value = *value;
        Cursor* c = param_cursor(dbc, &p);
        if (!dbc->return_cursor_id) {
            if (c) send_cursor_rows(dbc, c);
            return;
        }
        dbc->send(dbc, "O", 1);
        send_be32(dbc, 1008);
        send_cursor_name(dbc, c);
        return;
    }
    // The value in its type's row form, as a query's column of that type
    // is sent, produced before the header; a stored BLOB streams behind it.
    // When the session asked for results as text the value is its text and
    // the header says CHAR, as a row's column description does, so the
    // client reads it by the header alone. A type without an output routine
    // sends its length and bytes.
    TType* t = get_type((TypeID)type_id);
    char head[5];
    head[0] = 'O';
    put_be32(head + 1, (uint32_t)(t && t->output && dbc->result_as_char ? 30 : type_id));
    if (t && t->output) {
        if (type_id == 34) {
            dbc->send(dbc, head, 5);
            t->output(value, dbc);
        } else {
            send_held(dbc, head, 5, type_id, value);
        }
        return;
    }
    dbc->send(dbc, head, 5);
    if (var_is_null(value)) {
        send_be32(dbc, 0);
        return;
    }
    send_be32(dbc, value->len);
    dbc->send(dbc, var_data(value), (int)value->len);
}
