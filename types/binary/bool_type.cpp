// BOOLEAN descriptor, its slots (comparison, client output, text in and out,
// import, change-record text, restore) and the casts into and out of it.
//
// A value is one byte inline: 1 TRUE, 0 FALSE. The producers that take a
// byte from outside (restore, the BINARY cast) turn any non-zero byte into 1,
// so every reader agrees. A cell built elsewhere with another byte is still
// read without fault: comparisons use the raw byte, the CHAR cast prints
// "true" for any non-zero byte, the client sees "U" for a byte that is
// neither 0 nor 1.
#include <cstring>

#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/binary/bool_type.h"
#include "types/core/seams.h"
#include "types/string/char_type.h"

// ---- helpers -----------------------------------------------------------------------

// A computed BOOLEAN: whole inline word cleared, the byte written, inline and
// not NULL.
static inline void set_bool_byte(LMVar* r, uint8_t b) {
    r->value.u8 = b;
    set_inline(r, 1);
}

static inline uint8_t bool_byte(const LMVar* v) {
    return v->len ? (uint8_t)var_data(v)[0] : 0;
}

// ASCII letters compared without case; n bytes of both.
static bool ascii_ieq(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The n bytes of text are the first n letters of word (n >= 1).
static bool word_prefix(const char* text, size_t n, const char* word) {
    return n <= strlen(word) && ascii_ieq(text, word, n);
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- comparison ---------------------------------------------------------------------

// NULL (a null pointer) sorts after every value; values compare as signed
// bytes, so an odd byte from storage still has a fixed place.
int bool_cmp(const void* a, int, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int8_t x = *(const int8_t*)a, y = *(const int8_t*)b;
    return x > y ? 1 : (x < y ? -1 : 0);
}

// ---- client output ---------------------------------------------------------------

void bool_output(LMVar* v, DBC* dbc) {
    uint8_t msg[5] = {0, 0, 0, 0, 0};
    if (var_is_null(v)) {
        dbc_send(dbc, msg, 4);
        return;
    }
    uint8_t b = bool_byte(v);
    msg[3] = 1;
    msg[4] = b == 1 ? 'T' : (b == 0 ? 'F' : 'U');
    dbc_send(dbc, msg, 5);
}

// ---- text --------------------------------------------------------------------------

// The truth value of n bytes of text: 1, 0, or -1 when the text is none of
// (without case, between blanks) 1, 0, any leading part of "true", "yes",
// "false", "no", and "on", "of", "off".
static int parse_bool(const char* p, size_t n) {
    while (n && is_blank(*p)) p++, n--;
    while (n && is_blank(p[n - 1])) n--;
    if (!n) return -1;
    switch (p[0]) {
    case '1': return n == 1 ? 1 : -1;
    case '0': return n == 1 ? 0 : -1;
    case 't': case 'T': return word_prefix(p, n, "true") ? 1 : -1;
    case 'y': case 'Y': return word_prefix(p, n, "yes") ? 1 : -1;
    case 'f': case 'F': return word_prefix(p, n, "false") ? 0 : -1;
    case 'n': case 'N': return word_prefix(p, n, "no") ? 0 : -1;
    case 'o': case 'O':
        // A lone "o" is neither on nor off.
        if (n < 2) return -1;
        if (word_prefix(p, n, "on")) return 1;
        return word_prefix(p, n, "off") ? 0 : -1;
    default: return -1;
    }
}

// Text to BOOLEAN; an unrecognised text is error 71 with the result left
// NULL.
void str_to_bool(LMVar* src, int, LMVar* r) {
    if (var_is_null(src) || src->len == 0) {
        SetNull(r);
        return;
    }
    int res = parse_bool(var_data(src), src->len);
    if (res < 0) {
        SetNull(r);
        lm_raise(3, ERR_DATA_FORMAT);  // 数据格式错
    }
    set_bool_byte(r, (uint8_t)res);
}

// "true" for any non-zero byte, "false" for 0, cut to a smaller positive
// declared length with error 963 (a notice when str_trunc_warning is on).
void bool_to_str(LMVar* src, int typmod, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    if (bool_byte(src)) SetData(r, "true", 4);
    else SetData(r, "false", 5);
    str_apply_len_rule(r, typmod);
}

void bool_in(LMVar* text, int typmod, LMVar* r) { str_to_bool(text, typmod, r); }
void bool_out(LMVar* v, int typmod, LMVar* r) { bool_to_str(v, typmod, r); }

// Bulk-load field: read as the CHAR cast reads text, so a loaded "yes" or
// "1" is TRUE and a field that names no truth value is refused (error 71)
// instead of silently becoming FALSE.
void bool_import(char* text, int, int len, int, LMVar* r) {
    if (len <= 0) {
        SetNull(r);
        return;
    }
    int res = parse_bool(text, strnlen(text, (size_t)len));
    if (res < 0) {
        SetNull(r);
        lm_raise(3, ERR_DATA_FORMAT);  // 数据格式错
    }
    set_bool_byte(r, (uint8_t)res);
}

// ---- change record and restore ---------------------------------------------------

void bool_modify(XString& sql, char*& cursor, int) {
    sql += *(const uint8_t*)cursor == 1 ? "'T'" : "'F'";
    cursor += 1;
}

// The first stored byte, any non-zero byte taken as TRUE (1), so every
// reader (TO_CHAR, the CHAR cast, the client byte, =) sees the same truth
// value. A stored length of 0 is NULL and no byte is read. A length above 1
// is recorded as error 71 (a notice: the first byte is still taken, so a row
// written by an older layout stays readable).
void bool_restore(char* data, LMVar* r, int len, CharSet*) {
    if (!data || len == 0) {
        SetNull(r);
        return;
    }
    if (len != 1) lm_raise(1, ERR_DATA_FORMAT);  // 数据格式错
    set_bool_byte(r, data[0] ? 1 : 0);
}

// ---- casts ---------------------------------------------------------------------------

// NULL, and a not-null cell of length 0, give NULL.
static inline bool empty_src(const LMVar* s) { return var_is_null(s) || s->len == 0; }

void bool_to_i1(LMVar* s, int, LMVar* r) {
    if (empty_src(s)) {
        SetNull(r);
        return;
    }
    set_i1(r, (int8_t)bool_byte(s));
}

// Integers of width W: any non-zero value is TRUE.
static void int_to_bool(LMVar* s, LMVar* r, int w) {
    if (empty_src(s)) {
        SetNull(r);
        return;
    }
    const char* p = var_data(s);
    bool nz = false;
    for (int i = 0; i < w && i < (int)s->len; i++) nz |= p[i] != 0;
    set_bool_byte(r, nz ? 1 : 0);
}
void i1_to_bool(LMVar* s, int, LMVar* r) { int_to_bool(s, r, 1); }
void i2_to_bool(LMVar* s, int, LMVar* r) { int_to_bool(s, r, 2); }
void i4_to_bool(LMVar* s, int, LMVar* r) { int_to_bool(s, r, 4); }
void i8_to_bool(LMVar* s, int, LMVar* r) { int_to_bool(s, r, 8); }

// NUMERIC: a flag byte, then the magnitude. Any non-zero magnitude byte is
// TRUE whatever the sign; no magnitude bytes, or all zero, is FALSE.
void num_to_bool(LMVar* s, int, LMVar* r) {
    if (var_is_null(s)) {
        SetNull(r);
        return;
    }
    const char* p = var_data(s);
    bool nz = false;
    for (uint32_t i = 1; i < s->len; i++) nz |= p[i] != 0;
    set_bool_byte(r, nz ? 1 : 0);
}

// A one-byte BINARY becomes TRUE when its byte is non-zero, FALSE for 0, so
// the value reads the same through every handler. The byte is written
// inline: the result never points at the source's buffer.
void bin_to_bool(LMVar* s, int, LMVar* r) {
    if (var_is_null(s)) {
        SetNull(r);
        return;
    }
    if (s->len != 1) lm_raise(3, ERR_DATA_FORMAT);  // 数据格式错
    set_bool_byte(r, var_data(s)[0] ? 1 : 0);
}

// ---- descriptor ----------------------------------------------------------------------

TType* make_type_bool(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_BOOL, "BOOLEAN", 1);
    t->cmp = bool_cmp;
    t->output = bool_output;
    t->in = bool_in;
    t->out = bool_out;
    t->import = bool_import;
    t->modify = bool_modify;
    t->restore = bool_restore;
    return t;
}
