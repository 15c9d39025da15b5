// BLOB and CLOB values: the 16-byte LOB descriptor in its four forms, the
// client output (data or locator), the length functions, equality and
// COMPARE, EMPTY_BLOB / EMPTY_CLOB, and the restore, import and change-record
// slots.
//
// Forms of a descriptor (Blob, binary.h):
//   inline     '('  the data from the data word on (block of 8 + length)
//   stored     '"'  LOB id of a LOB store; read through lob_store.h
//   referenced '*'  pointer to bytes the descriptor does not own (a row
//                   image, restore buffer or import field)
//   owned      '+'  pointer to a copy made by the builder
// A LOB cell has length 16, flags VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC and
// owns its descriptor (VAR_OWN_OBJ). A not-NULL cell without a descriptor
// pointer is "a value without descriptor"; each reader says what it gives.
// BLOB bytes are never converted; CLOB text is kept in the thread's database
// character set and converted to the client's only on output.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/codec.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/binary/lob_store.h"
#include "types/core/seams.h"
#include "types/string/strconv.h"

// ---- descriptors in cells ------------------------------------------------------------

Blob* lob_of(LMVar* v) {
    if (var_is_null(v) || !(v->flags & (VAR_DESC | VAR_OUT_LINE))) return nullptr;
    // A descriptor read in place from a row image may lie at any address:
    // it is copied into the cell's own buffer, aligned, and read there.
    uintptr_t a = (uintptr_t)v->value.ptr;
    if (a % alignof(Blob) && v->value.ptr != v->buf) {
        uint32_t n = v->len < sizeof(Blob) ? (uint32_t)sizeof(Blob) : v->len;
        if (!v->buf || v->buf_size < n) {
            char* nb = (char*)mc_alloc0(curr_mem(), n);
            if (v->buf) mc_free(v->buf);
            v->buf = nb;
            v->buf_size = n;
        }
        memset(v->buf, 0, n);
        memcpy(v->buf, v->value.ptr, v->len);
        v->value.ptr = v->buf;
    }
    return (Blob*)v->value.ptr;
}

namespace {

Blob* new_blob(int32_t kind, uint32_t extra) {
    Blob* b = (Blob*)mc_alloc0(curr_mem(), (uint32_t)sizeof(Blob) + extra);
    b->kind[0] = (uint8_t)kind;
    return b;
}

}  // namespace

void set_lob_cell(LMVar* v, Blob* b) {
    if ((v->flags2 & VAR_OWN_OBJ) && (v->flags & VAR_DESC)) ResetVar(v);
    v->len = sizeof(Blob);
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    v->flags2 |= VAR_OWN_OBJ;
    v->value.ptr = b;
}

void set_lob_null(LMVar* v) {
    if ((v->flags2 & VAR_OWN_OBJ) && (v->flags & VAR_DESC)) ResetVar(v);
    SetNull(v);
}

void set_lob_ref(LMVar* v, const char* data, uint32_t n) {
    Blob* b = new_blob(LOB_REF, 0);
    b->length = n;
    b->ptr = data;
    set_lob_cell(v, b);
}

void set_lob_owned(LMVar* v, const char* data, uint32_t n) {
    char* copy = (char*)mc_alloc(curr_mem(), n + 1);
    if (n) memcpy(copy, data, n);
    copy[n] = 0;
    set_lob_taken(v, copy, n);
}

void set_lob_taken(LMVar* v, char* data, uint32_t n) {
    Blob* b = new_blob(LOB_OWNED, 0);
    b->length = n;
    b->ptr = data;
    set_lob_cell(v, b);
}

// ---- reading the data ----------------------------------------------------------------

uint32_t stored_length(Blob* b, LobCtl& ctl) {
    memset(&ctl, 0, sizeof ctl);
    open_lob(ctl, b->lob_id, false);
    return ctl.length;
}

bool LobData::load_at(const void* desc) {
    Blob head;
    memcpy(&head, desc, sizeof head);
    if (blob_kind(&head) != LOB_INLINE) return load(&head);
    p = (const char*)desc + offsetof(Blob, data);
    n = head.length;
    return true;
}

bool LobData::load(Blob* b) {
    switch (blob_kind(b)) {
    case LOB_INLINE:
        p = b->data;
        n = b->length;
        return true;
    case LOB_REF:
    case LOB_OWNED:
        p = b->ptr;
        n = p ? b->length : 0;
        return true;
    case LOB_STORED: {
        LobCtl ctl;
        n = stored_length(b, ctl);
        stored = true;
        tmp = (char*)mc_alloc(curr_mem(), n + 1);
        int got = n ? read_lob(ctl, 0, tmp, (int)n) : 0;
        n = got > 0 ? (uint32_t)got : 0;
        tmp[n] = 0;
        p = tmp;
        return true;
    }
    default:
        return false;
    }
}

LobData::~LobData() {
    if (tmp) mc_free(tmp);
}

namespace {

bool lob_ret(DBC* dbc) { return dbc_lob_ret && dbc_lob_ret(dbc); }

void send_len(DBC* dbc, uint32_t n) {
    uint8_t b[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, b, 4);
}

// Length, then an optional kind letter, then n bytes.
void send_data(DBC* dbc, bool desc, char letter, const char* p, uint32_t n) {
    send_len(dbc, n + (desc ? 1 : 0));
    if (desc) dbc_send(dbc, &letter, 1);
    if (n) dbc_send(dbc, p, (int)n);
}

// The locator of a stored LOB: the letter, the 12-character Base64 of the
// id's 8 bytes, a blank and the length in decimal. A CLOB puts its
// character-set number in place of the final '='.
void send_locator(DBC* dbc, char letter, Blob* b) {
    char text[48];
    text[0] = letter;
    uint64_t id = b->lob_id;  // host order is little-endian on every build
    base64_encode(&id, 8, text + 1);
    if (letter == 'C' && b->charset) text[12] = (char)b->charset;
    int n = 13 + snprintf(text + 13, sizeof text - 13, " %u", b->length);
    send_len(dbc, (uint32_t)n);
    dbc_send(dbc, text, n);
}

enum { LOB_PIECE = 65536 };

CharSet* db_charset() {
    Thd* t = curr_thd();
    return t ? t->charset : nullptr;
}

}  // namespace

// ---- client output -------------------------------------------------------------------

void blob_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return send_len(dbc, 0);
    bool desc = lob_ret(dbc);
    Blob* b = lob_of(v);
    if (!b) return send_data(dbc, desc, 'b', "", 1);
    switch (blob_kind(b)) {
    case LOB_INLINE: return send_data(dbc, desc, 'b', b->data, b->length);
    case LOB_REF:
    case LOB_OWNED: return send_data(dbc, desc, 'b', b->ptr, b->ptr ? b->length : 0);
    case LOB_STORED: break;
    default: return send_len(dbc, 0);
    }
    if (desc) return send_locator(dbc, 'B', b);
    // Data mode streams the stored LOB through one buffer, piece by piece.
    uint32_t n = b->length;
    send_len(dbc, n);
    if (!n) return;
    LobCtl ctl;
    uint32_t stored = stored_length(b, ctl);
    uint32_t piece = stored < (uint32_t)LOB_PIECE ? stored : (uint32_t)LOB_PIECE;
    if (!piece) return;
    char* buf = (char*)mc_alloc(curr_mem(), piece);
    for (uint32_t off = 0; off < n;) {
        int want = (int)(n - off < piece ? n - off : piece);
        int got = read_lob(ctl, off, buf, want);
        if (got <= 0) break;
        dbc_send(dbc, buf, got);
        off += (uint32_t)got;
    }
    mc_free(buf);
}

void clob_output(LMVar* v, DBC* dbc) { char_lob_output(v, dbc, db_charset()); }

void char_lob_output(LMVar* v, DBC* dbc, CharSet* set) {
    if (var_is_null(v)) return send_len(dbc, 0);
    bool desc = lob_ret(dbc);
    Blob* b = lob_of(v);
    if (!b || b->length == 0) return send_data(dbc, desc, 'c', "", 1);
    int32_t kind = blob_kind(b);
    if (kind != LOB_INLINE && kind != LOB_REF && kind != LOB_OWNED && kind != LOB_STORED)
        return send_len(dbc, 0);
    if (desc && kind == LOB_STORED) return send_locator(dbc, 'C', b);
    if ((kind == LOB_REF || kind == LOB_OWNED) && !b->ptr) return send_len(dbc, 0);
    LobData d;
    d.load(b);
    CharSet* from = b->charset ? get_charset(b->charset) : set;
    Thd* t = curr_thd();
    const CharSet* to = t && t->client_charset ? (const CharSet*)t->client_charset : from;
    const char* p = d.p;
    int n = (int)d.n;
    char* conv = nullptr;
    if (from && to && from->index != to->index && n) {
        conv = strconv(curr_mem(), from, to, p, n, &n);
        p = conv;
    }
    send_data(dbc, desc, 'c', p, (uint32_t)n);
    if (conv) mc_free(conv);
}

// ---- lengths -------------------------------------------------------------------------

void lob_length(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    Blob* b = lob_of(x);
    if (!b) return set_i4(r, 0);
    if (blob_kind(b) == LOB_STORED) {
        LobCtl ctl;
        return set_i4(r, (int32_t)stored_length(b, ctl));
    }
    set_i4(r, (int32_t)b->length);
}

void clob_blen(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    Blob* b = lob_of(x);
    set_i4(r, b ? (int32_t)b->length : 0);
}

// Characters of the thread's database character set; a byte that starts no
// character counts as one.
void clob_len(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    Blob* b = lob_of(x);
    CharSet* cs = db_charset();
    if (!b || !b->length || !cs) return set_i4(r, 0);
    LobData d;
    if (!d.load(b)) {  // an unrecognised kind is counted at its pointer
        d.p = b->ptr;
        d.n = b->ptr ? b->length : 0;
    }
    const char *p = d.p, *e = d.p + d.n;
    int32_t count = 0;
    if (!cs->cset->ismbchar) {
        count = (int32_t)d.n;
    } else {
        while (p < e) {
            int k = (int)cs->cset->ismbchar(cs, p, e);
            p += k > 1 ? k : 1;
            count++;
        }
    }
    set_i4(r, count);
}

// ---- comparison ----------------------------------------------------------------------

// 0 for equal values, non-zero otherwise (not an ordering: a length
// difference is always 1). Text is compared as bytes.
int lob_cmp(Blob* x, Blob* y) {
    bool xs = blob_kind(x) == LOB_STORED, ys = blob_kind(y) == LOB_STORED;
    if (xs && ys) {
        LobCtl cx, cy;
        uint32_t n = stored_length(x, cx);
        if (n != stored_length(y, cy)) return 1;
        if (!n) return 0;
        uint32_t piece = n < (uint32_t)LOB_PIECE ? n : (uint32_t)LOB_PIECE;
        char* bx = (char*)mc_alloc(curr_mem(), piece);
        char* by = (char*)mc_alloc(curr_mem(), piece);
        int res = 0;
        for (uint32_t off = 0; off < n && !res; off += piece) {
            int want = (int)(n - off < piece ? n - off : piece);
            int gx = read_lob(cx, off, bx, want), gy = read_lob(cy, off, by, want);
            res = gx != gy ? 1 : memcmp(bx, by, (size_t)(gx > 0 ? gx : 0));
        }
        mc_free(bx);
        mc_free(by);
        return res;
    }
    LobData dx, dy;
    if (xs || ys) {
        LobCtl ctl;
        Blob* s = xs ? x : y;
        Blob* o = xs ? y : x;
        if (stored_length(s, ctl) != o->length) return 1;
    } else if (x->length != y->length) {
        return 1;
    }
    dx.load(x);
    dy.load(y);
    if (dx.n != dy.n) return 1;
    if (!dx.n) return 0;
    if (!dx.p || !dy.p) return dx.p != dy.p;
    return memcmp(dx.p, dy.p, dx.n);
}

namespace {

// The descriptor of an argument of = and <>: the value word when the cell is
// out of line, else the cell's own inline area. Null means NULL.
Blob* eq_arg(LMVar* v) {
    if (var_is_null(v)) return nullptr;
    if (v->flags & VAR_OUT_LINE) return (Blob*)v->value.ptr;
    return (Blob*)&v->value;
}

}  // namespace

void lob_equ(SysFuncArgs* a, LMVar* r) {
    Blob *x = eq_arg(&a->args[0]), *y = eq_arg(&a->args[1]);
    if (!x || !y) return SetNull(r);
    set_bool(r, lob_cmp(x, y) == 0);
}

void lob_ne(SysFuncArgs* a, LMVar* r) {
    Blob *x = eq_arg(&a->args[0]), *y = eq_arg(&a->args[1]);
    if (!x || !y) return SetNull(r);
    set_bool(r, lob_cmp(x, y) != 0);
}

void lob_compare(SysFuncArgs* a, LMVar* r) {
    Blob *x = eq_arg(&a->args[0]), *y = eq_arg(&a->args[1]);
    if (!x || !y) return SetNull(r);
    set_i4(r, x->length != y->length ? 1 : lob_cmp(x, y));
}

void blob_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(&a->args[0])); }

// An empty value of the owned form over a fresh zeroed 4-byte buffer.
void create_empty_lob(SysFuncArgs*, LMVar* r) {
    Blob* b = new_blob(LOB_OWNED, 0);
    b->ptr = (const char*)mc_alloc0(curr_mem(), 4);
    set_lob_cell(r, b);
}

// ---- restore, import, change record -------------------------------------------------

void blob_restore(char* data, LMVar* r, int len, CharSet*) {
    set_lob_ref(r, data, len > 0 ? (uint32_t)len : 0);
}

// Text stored in the database set is referenced where it lies; text of
// another set is converted into an owned copy.
void clob_restore(char* data, LMVar* r, int len, CharSet* stored) {
    CharSet* db = db_charset();
    if (len <= 0 || !stored || !db || stored == db) return set_lob_ref(r, data, len > 0 ? (uint32_t)len : 0);
    int n = 0;
    char* conv = strconv(curr_mem(), stored, db, data, len, &n);
    Blob* b = new_blob(LOB_OWNED, 0);
    b->length = (uint32_t)n;
    b->ptr = conv;
    set_lob_cell(r, b);
}

void blob_import(char* text, int, int len, int, LMVar* r) {
    if (len <= 0) return set_lob_null(r);
    set_lob_ref(r, text, (uint32_t)len);
}

// A field in the client's encoding is converted into the database set.
void clob_import(char* text, int, int len, int, LMVar* r) {
    if (len <= 0) return set_lob_null(r);
    Thd* t = curr_thd();
    CharSet* db = db_charset();
    const CharSet* client = t && t->client_charset ? (const CharSet*)t->client_charset : db;
    if (!db || !client || client->cset == db->cset) return set_lob_ref(r, text, (uint32_t)len);
    int n = 0;
    char* conv = strconv(curr_mem(), client, db, text, (int)strlen(text), &n);
    Blob* b = new_blob(LOB_OWNED, 0);
    b->length = (uint32_t)n;
    b->ptr = conv;
    set_lob_cell(r, b);
}

namespace {
uint32_t stored_len_at(const char* cursor) {
    uint32_t n;
    memcpy(&n, cursor, 4);
    return n;
}
}  // namespace

// The stored form at the cursor: a 4-byte length n (host order), n bytes.
void blob_modify(XString& sql, char*& cursor, int) {
    uint32_t n = stored_len_at(cursor);
    const uint8_t* p = (const uint8_t*)cursor + 4;
    static const char hex[] = "0123456789ABCDEF";
    char* digits = (char*)mc_alloc(curr_mem(), 2 * n + 2);
    for (uint32_t i = 0; i < n; i++) {
        digits[2 * i] = hex[p[i] >> 4];
        digits[2 * i + 1] = hex[p[i] & 15];
    }
    sql += "HEXTORAW('";
    sql.append(digits, 2 * (size_t)n);
    sql += "')";
    mc_free(digits);
    cursor += 4 + n;
}

// The text between quotes, each quote doubled, appended by its length: the
// caller's buffer is only read, never written past the value.
void clob_modify(XString& sql, char*& cursor, int) {
    uint32_t n = stored_len_at(cursor);
    const char* p = cursor + 4;
    sql += "'";
    uint32_t from = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (p[i] != '\'') continue;
        sql.append(p + from, i + 1 - from);
        sql += "'";
        from = i + 1;
    }
    sql.append(p + from, n - from);
    sql += "'";
    cursor += 4 + n;
}

// ---- descriptors ---------------------------------------------------------------------

TType* make_type_blob(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_BLOB, "BLOB", 16);
    t->is_lob = 1;
    t->output = blob_output;
    t->in = blob_in;
    t->out = blob_out;
    t->import = blob_import;
    t->modify = blob_modify;
    t->restore = blob_restore;
    return t;
}

TType* make_type_clob(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_CLOB, "CLOB", 16);
    t->is_lob = 1;
    t->output = clob_output;
    t->in = clob_in;
    t->out = clob_out;
    t->import = clob_import;
    t->modify = clob_modify;
    t->restore = clob_restore;
    return t;
}
