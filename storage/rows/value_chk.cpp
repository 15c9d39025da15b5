// Column value checks before a row is stored: NOT NULL, the label column,
// the declared length of character, bit and binary values, and the scale
// and precision of numbers. The record's cells are rewritten in place into
// their stored form (padding, cut, rescaled), so the row builder finds
// stored-form values. The first violation raises; cells already rewritten
// stay rewritten (the statement fails anyway).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/table.h"
#include "catalog/table_seams.h"
#include "catalog/label_policy.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "types/array/stored_form.h"
#include "types/array/udt_pack.h"
#include "types/numeric/decimal.h"

namespace {

enum {
    T_NUMERIC = 7,
    T_CHAR = 30,
    T_BINARY = 33,
    T_BIT = 62,
    T_VARBIT = 63,
    ERR_LABEL_LOW = 369,
    ERR_VALUE_RANGE = 1212,
    ERR_VALUE_LONG = 1213,
    ERR_VALUE_TYPE = 1211,  // the column's value does not fit it
    MAX_VARBIT_BITS = 60000,
};

// The label rule: the label column of an updated row must equal the
// session's label. Nothing sets another rule.
const int32_t g_update_policy = 1;

inline bool changed(const LMVar* c) { return c->flags2 & 0x02; }
inline int type_of(const Field* f) { return f->type ? f->type->type_id : 0; }

// Types whose stored values always have the column's data length.
bool fixed_len(const Field* f) {
    int t = type_of(f);
    if (t == T_CHAR) return !f->varying;
    return (t >= 2 && t <= 27) || t == 29 || t == 48 || t == 51;
}

// Makes the cell hold n bytes copied from src (n > len(src) is zero-filled
// by the caller's choice of src): inline up to 8 bytes, else its own
// buffer when large enough, else a new buffer of the current context.
void put_bytes(LMVar* c, const void* src, uint32_t n) {
    if (n <= 8) {
        char tmp[8] = {};
        memcpy(tmp, src, n);
        // Harmless when absent: no object value exists (types are refused at CREATE), and an owned LOB descriptor
        // is a block of a context, released with it.
        if ((c->flags & VAR_DESC) && (c->flags2 & VAR_OWN_OBJ) && free_obj) free_obj(c->value.ptr);
        memcpy(c->value.bytes, tmp, 8);
        c->flags = (uint8_t)((c->flags & ~(VAR_OUT_LINE | VAR_DESC)) | VAR_NOT_NULL);
    } else {
        char* dst;
        if (c->buf && c->buf_size >= n + 1 && c->buf != src) {
            memmove(c->buf, src, n);
            dst = c->buf;
        } else {
            dst = (char*)mc_alloc(curr_mem(), n + 1);
            memcpy(dst, src, n);
            // Harmless when absent: no object value exists (types are refused at CREATE), and an owned LOB
            // descriptor is a block of a context, released with it.
            if ((c->flags & VAR_DESC) && (c->flags2 & VAR_OWN_OBJ) && free_obj) free_obj(c->value.ptr);
            if (c->buf) mc_free(c->buf);
            c->buf = dst;
            c->buf_size = n + 1;
        }
        dst[n] = 0;
        c->value.ptr = dst;
        c->flags = (uint8_t)((c->flags & ~VAR_DESC) | VAR_OUT_LINE | VAR_NOT_NULL);
    }
    c->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    c->len = n;
}

// The value copied into a zero-filled area of n bytes.
void pad_to(LMVar* c, uint32_t n) {
    uint32_t l = c->len < n ? c->len : n;
    char stack[64];
    char* tmp = n <= sizeof stack ? stack : (char*)mc_alloc(curr_mem(), n);
    memset(tmp, 0, n);
    memcpy(tmp, var_data(c), l);
    put_bytes(c, tmp, n);
    if (tmp != stack) mc_free(tmp);
}

// CHAR: trailing blanks and zeros become zeros and leave the length; a
// value longer than the declared characters is cut (notice or error 1213);
// a fixed column gets exactly its data length.
void check_char(Field* f, int col, LMVar* c) {
    char* d = var_data(c);
    uint32_t orig = c->len, l;
    uint32_t keep = char_stored_len(d, orig, f->scale, &l);
    if (l < orig) memset(d + l, 0, orig - l);
    c->len = l;
    if (keep < l) {
        if (!str_trunc_warning) lm_raise(3, ERR_VALUE_LONG, col, f->name);
        memset(d + keep, 0, l - keep);
        c->len = l = keep;
        lm_raise(1, ERR_VALUE_LONG, col, f->name);
    }
    if (f->varying || f->preset_len <= 0) {
        if (l > MAX_ROW_LEN) lm_raise(3, ERR_VALUE_LONG, col, f->name);
        return;
    }
    uint32_t w = (uint32_t)f->preset_len;
    if (l >= w || orig >= w)
        c->len = w;  // the bytes beyond l are zeros already
    else
        pad_to(c, w);
}

uint32_t bit_count(const LMVar* c) {
    const uint8_t* p = (const uint8_t*)var_data(c);
    return c->len < 4 ? 0 : (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The first `bits` bits of the value (zero bits beyond its own).
void set_bits(LMVar* c, uint32_t bits) {
    uint32_t have = bit_count(c);
    uint32_t n = 4 + (bits + 7) / 8;
    char stack[64];
    char* tmp = n <= sizeof stack ? stack : (char*)mc_alloc(curr_mem(), n);
    memset(tmp, 0, n);
    tmp[0] = (char)(bits >> 24), tmp[1] = (char)(bits >> 16), tmp[2] = (char)(bits >> 8), tmp[3] = (char)bits;
    uint32_t keep = have < bits ? have : bits;
    uint32_t avail = c->len > 4 ? c->len - 4 : 0;
    uint32_t bytes = (keep + 7) / 8 < avail ? (keep + 7) / 8 : avail;
    memcpy(tmp + 4, var_data(c) + 4, bytes);
    if (keep % 8 && bytes == (keep + 7) / 8) tmp[4 + keep / 8] &= (char)(0xFF << (8 - keep % 8));
    put_bytes(c, tmp, n);
    if (tmp != stack) mc_free(tmp);
}

void check_bits(Field* f, int col, LMVar* c, bool varying) {
    uint32_t bits = bit_count(c), decl = f->scale > 0 ? (uint32_t)f->scale : 0;
    if (varying) {
        if (decl && bits > decl) {
            if (bits > MAX_VARBIT_BITS) lm_raise(3, ERR_VALUE_RANGE, col, f->name);
            set_bits(c, decl);
        }
        return;
    }
    if (!decl) return;
    if (bits == decl && f->preset_len > 0)
        c->len = (uint32_t)f->preset_len;
    else if (bits != decl)
        set_bits(c, decl);
}

// NUMERIC rescaled to the column's scale. Insert keeps the compact form
// (flag byte and the magnitude up to its highest non-zero byte), update the
// column's data length; both then check the precision.
void check_numeric_cell(Field* f, int col, LMVar* c, bool update) {
    int32_t typmod = f->scale;
    const uint8_t* v = (const uint8_t*)var_data(c);
    if (c->len < 1) lm_raise(3, ERR_VALUE_RANGE, col, f->name);
    uint8_t out[DEC_LEN];
    if (numeric_typmod_scaled(typmod) && (v[0] & DEC_SCALE) != (typmod & 0xFFFF)) {
        if (numeric_adj_scale(v, (int)c->len, typmod, out) != DEC_OK) lm_raise(3, ERR_VALUE_RANGE, col, f->name);
        if (!update) {
            put_bytes(c, out, numeric_compact_len(out));
        } else {
            // A NUMERIC column's data length is at most the 17-byte working form.
            uint32_t w = f->preset_len > 0 && f->preset_len < (int32_t)DEC_LEN ? (uint32_t)f->preset_len
                                                                               : (uint32_t)DEC_LEN;
            char buf[DEC_LEN] = {};
            memcpy(buf, out, w);
            put_bytes(c, buf, w);
        }
    } else if (update && f->preset_len > 0 && c->len < (uint32_t)f->preset_len) {
        pad_to(c, (uint32_t)f->preset_len);
    }
    if (check_numeric((const uint8_t*)var_data(c), (int)c->len, typmod) == DEC_OVERFLOW)
        lm_raise(3, ERR_VALUE_RANGE, col, f->name);
    if (update && f->preset_len > 0 && c->len > (uint32_t)f->preset_len) c->len = (uint32_t)f->preset_len;
}

// A value of an object, varray or nested-table column in its stored form.
// A procedural object (a variable bound into the statement) must be a
// value of the column's type all the way down, by the type it was made as
// (pls_value_fits), and of the type itself: a subtype's object holds more
// attributes than the column's type reads back. It is stored packed. A
// packed value's type was the analyser's to check (a value of another type
// gets no cast to the column's); its bytes must still read as the column's
// type, its members fitted as stored columns of their types are
// (udt_stored_form). Anything else is 1211 for the column.
void check_udt_cell(Field* f, int col, LMVar* c) {
    int32_t kind = type_of(f);
    if (c->flags & VAR_DESC) {
        int32_t tag = c->value.ptr ? *(const int32_t*)c->value.ptr : 0;
        // Harmless when absent: without the procedural objects no such value exists.
        bool (*view_of)(void*, UdtView*) = pls_obj_view;
        bool (*fits)(void*, TType*) = pls_value_fits;
        UdtView v{};
        if (tag != kind || !view_of || !fits || !fits(c->value.ptr, f->type) || !view_of(c->value.ptr, &v) ||
            (kind == UDT_OBJECT && v.count != ((TObject*)f->type)->attr_num))
            lm_raise(3, ERR_VALUE_TYPE, col, f->name, "");
        int len = get_udt_len(&v);
        char* p = (char*)mc_alloc(curr_mem(), (uint32_t)len);
        pack_udt_data(&v, p, len);
        put_bytes(c, p, (uint32_t)len);
        mc_free(p);
    }
    int64_t n = 0;
    const char* d = udt_stored_form(var_data(c), c->len, f->type, &n);
    if (!d) lm_raise(3, ERR_VALUE_TYPE, col, f->name, "");
    if (d != var_data(c)) {
        put_bytes(c, d, (uint32_t)n);
        mc_free((void*)d);
    }
}

void check_value(Field* f, int col, LMVar* c, bool update) {
    switch (type_of(f)) {
        case UDT_OBJECT:
        case UDT_VARRAY:
        case UDT_NESTED_TAB: check_udt_cell(f, col, c); break;
        case T_CHAR: check_char(f, col, c); break;
        case T_BIT: check_bits(f, col, c, false); break;
        case T_VARBIT: check_bits(f, col, c, true); break;
        case T_NUMERIC: check_numeric_cell(f, col, c, update); break;
        case T_BINARY:
            if (c->len > MAX_ROW_LEN) lm_raise(3, ERR_VALUE_LONG, col, f->name);
            break;
        default: break;  // object values and arrays are the type layer's
    }
}

inline bool null_refused(const Field* f) { return (f->not_null || f->is_serial) && !f->deleted; }

// A row label a session may write: its own, or one that dominates it.
bool label_not_below(int64_t row, int64_t mine) {
    int64_t cats = mine & 0xFFFFFFFFFFFFll;
    return row == mine || ((int16_t)(row >> 48) >= (int16_t)(mine >> 48) && (row & cats) == cats);
}

int64_t label_of(const LMVar* c) {
    int64_t v = 0;
    memcpy(&v, var_data(c), c->len < 8 ? c->len : 8);
    return v;
}

}  // namespace

void check_insert_record(Table* t, Record* rec) {
    LMVar* cells = rec_cells(rec);
    int n = rec->col_num < t->field_num ? rec->col_num : t->field_num;
    for (int i = 0; i < n; i++) {
        Field* f = &t->fields[i];
        LMVar* c = &cells[i];
        // Harmless when absent: a program without the catalogue has no labelled table.
        if (f->label_pid && dbc_security_label) {
            int64_t mine = dbc_security_label();
            if (var_is_null(c)) {
                put_bytes(c, &mine, 8);
                c->flags2 |= 0x02;
                continue;
            }
            if (!label_not_below(label_of(c), mine)) lm_raise(3, ERR_LABEL_LOW);
            continue;
        }
        if (var_is_null(c)) {
            if (!t->transferring && null_refused(f)) lm_raise(3, ERR_NULL_VAL, f->name);
            continue;
        }
        check_value(f, i, c, false);
    }
}

bool check_update_record(Table* t, Record* rec) {
    bool fixed = true;
    LMVar* cells = rec_cells(rec);
    int n = rec->col_num < t->field_num ? rec->col_num : t->field_num;
    for (int i = 0; i < n; i++) {
        Field* f = &t->fields[i];
        LMVar* c = &cells[i];
        if (f->label_pid) {
            // Harmless when absent: as above.
            if (g_update_policy == 1 && dbc_security_label &&
                (var_is_null(c) || label_of(c) != dbc_security_label()))
                lm_raise(3, ERR_UPDATE_SSO);
            // A label set by the statement obeys the rule of an inserted
            // one: a row is never moved below its writer's label (nor to no
            // label at all), which would show it to lower sessions.
            if (changed(c) && dbc_security_label &&
                (var_is_null(c) || !label_not_below(label_of(c), dbc_security_label())))
                lm_raise(3, ERR_LABEL_LOW);
            continue;
        }
        if (!changed(c)) continue;
        if (var_is_null(c)) {
            if (null_refused(f)) lm_raise(3, ERR_NULL_VAL, f->name);
        } else {
            check_value(f, i, c, true);
        }
        if (!fixed_len(f)) fixed = false;
    }
    for (int i = 0; i < n; i++) {
        Field* f = &t->fields[i];
        LMVar* c = &cells[i];
        if (f->preset_len <= 0) continue;
        if (var_is_null(c))
            c->len = (uint32_t)f->preset_len;
        else if (!changed(c) && c->len < (uint32_t)f->preset_len && fixed_len(f))
            pad_to(c, (uint32_t)f->preset_len);
    }
    return fixed;
}
