// The descriptors of the seven geometric types and their slot handlers:
// comparison (a total order) and hash, client output, text in and out, the
// casts from and to CHAR, bulk-load import, the change-record literal and the
// restore of stored bytes. POINT, LSEG, LINE, BOX and CIRCLE travel as their
// value bytes; PATH and POLYGON as LOB descriptors (geo_store.cpp).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/lob_internal.h"
#include "types/core/seams.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"
#include "types/string/char_type.h"

// ---- order and hash ------------------------------------------------------------------

namespace {

int dbl_cmp(double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an == bn ? 0 : an ? 1 : -1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// n doubles at a and b (any alignment).
int dbls_cmp(const char* a, const char* b, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        double x, y;
        memcpy(&x, a + 8 * i, 8);
        memcpy(&y, b + 8 * i, 8);
        int c = dbl_cmp(x, y);
        if (c) return c;
    }
    return 0;
}

int32_t dbls_hash(int32_t h, const char* p, int64_t n, GeoMix mix) {
    for (int64_t i = 0; i < n; i++) {
        double x;
        memcpy(&x, p + 8 * i, 8);
        if (x == 0) x = 0;      // -0 equals 0
        if (std::isnan(x)) x = NAN;  // every NaN is one value
        h = mix(h, &x, 8);
    }
    return h;
}

int32_t fixed_size(TypeID t) {
    switch (t) {
        case TYPE_POINT: return 16;
        case TYPE_LSEG:
        case TYPE_BOX: return 32;
        case TYPE_LINE:
        case TYPE_CIRCLE: return 24;
        default: return 0;
    }
}

// The checked bytes of a PATH or POLYGON descriptor (in memory or in a row
// image, at any address) into d.
void var_bytes(TypeID t, const void* desc, LobData& d) {
    if (!desc) lm_raise(3, ERR_DATA_FORMAT);
    if (!d.load_at(desc)) lm_raise(3, ERR_DATA_FORMAT);
    bool ok = t == TYPE_PATH ? path_bytes_ok(d.p, d.n) : poly_bytes_ok(d.p, d.n);
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
}

int32_t rd4(const char* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

int geo_cmp(TypeID t, const void* a, int a_len, const void* b, int b_len) {
    if (!a || !b) return a ? -1 : b ? 1 : 0;  // NULL after every value
    if (t == TYPE_PATH || t == TYPE_POLYGON) {
        LobData x, y;
        var_bytes(t, a, x);
        var_bytes(t, b, y);
        int32_t nx = rd4(x.p), ny = rd4(y.p);
        if (nx != ny) return nx < ny ? -1 : 1;
        if (t == TYPE_PATH) {
            int cx = rd4(x.p + 4) != 0, cy = rd4(y.p + 4) != 0;
            if (cx != cy) return cx < cy ? -1 : 1;
            return dbls_cmp(x.p + PATH_HEAD, y.p + PATH_HEAD, 2 * (int64_t)nx);
        }
        return dbls_cmp(x.p + 8, y.p + 8, 4 + 2 * (int64_t)nx);
    }
    int32_t size = fixed_size(t);
    if (a_len != size || b_len != size) lm_raise(3, ERR_DATA_FORMAT);
    return dbls_cmp((const char*)a, (const char*)b, size / 8);
}

int32_t geo_hash(int32_t h, TypeID t, const LMVar* v, GeoMix mix) {
    if (var_is_null(v)) return h;
    if (t == TYPE_PATH || t == TYPE_POLYGON) {
        LobData d;
        var_bytes(t, (v->flags & (VAR_DESC | VAR_OUT_LINE)) ? v->value.ptr : nullptr, d);
        int32_t n = rd4(d.p);
        h = mix(h, &n, 4);
        if (t == TYPE_PATH) {
            int32_t closed = rd4(d.p + 4) != 0;
            h = mix(h, &closed, 4);
            return dbls_hash(h, d.p + PATH_HEAD, 2 * (int64_t)n, mix);
        }
        return dbls_hash(h, d.p + 8, 4 + 2 * (int64_t)n, mix);
    }
    int32_t size = fixed_size(t);
    if ((int32_t)v->len != size) lm_raise(3, ERR_DATA_FORMAT);
    return dbls_hash(h, var_data(v), size / 8, mix);
}

namespace {

int point_cmp(const void* a, int al, const void* b, int bl) { return geo_cmp(TYPE_POINT, a, al, b, bl); }
int lseg_cmp(const void* a, int al, const void* b, int bl) { return geo_cmp(TYPE_LSEG, a, al, b, bl); }
int box_cmp(const void* a, int al, const void* b, int bl) { return geo_cmp(TYPE_BOX, a, al, b, bl); }
int circle_cmp(const void* a, int al, const void* b, int bl) { return geo_cmp(TYPE_CIRCLE, a, al, b, bl); }
int path_cmp(const void* a, int al, const void* b, int bl) { return geo_cmp(TYPE_PATH, a, al, b, bl); }
int polygon_cmp(const void* a, int al, const void* b, int bl) { return geo_cmp(TYPE_POLYGON, a, al, b, bl); }

// ---- the slots of one type, by its SQL-callable text functions -------------------------

void call1(SysFunc fn, LMVar* arg, LMVar* r) {
    SysFuncArgs a{1, nullptr, arg};
    fn(&a, r);
}

void send_text(DBC* dbc, const char* t, uint32_t n) {
    uint8_t len[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, len, 4);
    if (n) dbc_send(dbc, t, (int)n);
}

// Client output of a fixed-size value: its text, after a 4-byte length.
void fixed_output(SysFunc out, LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return send_text(dbc, "", 0);
    LMVar t{};
    call1(out, v, &t);
    send_text(dbc, var_data(&t), t.len);
    ReleaseVar(&t);
}

// Client output of PATH and POLYGON: the text framed as BLOB data.
void var_output(SysFunc out, LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return send_text(dbc, "", 0);
    LMVar t{};
    call1(out, v, &t);
    blob_output(&t, dbc);
    ReleaseVar(&t);
}

// Loader text of length len (not terminated) through an input function.
void import_via(SysFunc in, char* text, int len, LMVar* r) {
    if (len <= 0) return SetNull(r);
    LMVar t{};
    SetRef(&t, text, (uint32_t)len);
    call1(in, &t, r);
}

void to_char_via(SysFunc out, LMVar* from, int typmod, LMVar* to) {
    if (var_is_null(from)) return SetNull(to);
    call1(out, from, to);
    str_apply_len_rule(to, typmod);
}

// The text of a PATH or POLYGON as a plain text cell.
void var_text(SysFunc out, LMVar* from, LMVar* to) {
    LMVar t{};
    call1(out, from, &t);
    Blob* b = (Blob*)t.value.ptr;
    SetStr(to, b->ptr, b->length);
    ReleaseVar(&t);
}

void fixed_restore(uint32_t size, char* data, LMVar* r, int len) {
    if (len <= 0) return SetNull(r);
    if ((uint32_t)len != size) lm_raise(3, ERR_DATA_FORMAT);
    SetData(r, data, size);
}

void fixed_modify(SysFunc out, uint32_t size, XString& sql, char*& cursor, int len) {
    if ((uint32_t)len != size) lm_raise(3, ERR_DATA_FORMAT);
    LMVar v{}, t{};
    SetRef(&v, cursor, size);
    call1(out, &v, &t);
    sql += "'";
    sql.append(var_data(&t), t.len);
    sql += "'";
    ReleaseVar(&t);
    cursor += len;
}

// A stored PATH or POLYGON: the 4-byte length and the value bytes.
void var_modify(TypeID type, XString& sql, char*& cursor) {
    int32_t n = rd4(cursor);
    const char* d = cursor + 4;
    bool ok = type == TYPE_PATH ? path_bytes_ok(d, n) : poly_bytes_ok(d, n);
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
    int32_t npts = rd4(d);
    char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    memcpy(copy, d, (size_t)n);
    char* t;
    if (type == TYPE_PATH) t = path_encode(rd4(d + 4) ? PATH_CLOSED : PATH_OPEN, npts, ((PATH*)copy)->p);
    else t = path_encode(PATH_CLOSED, npts, ((POLYGON*)copy)->p);
    sql += "'";
    sql += t;
    sql += "'";
    mc_free(t);
    mc_free(copy);
    cursor += 4 + n;
}

void var_restore(TypeID type, char* data, LMVar* r, int len) {
    if (len <= 0) return SetNull(r);
    bool ok = type == TYPE_PATH ? path_bytes_ok(data, len) : poly_bytes_ok(data, len);
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
    set_lob_ref(r, data, (uint32_t)len);
}

// BOX's text-output slot: the four coordinates in "%.8g" form, without
// brackets ("1,1,0,0"); the box input reads it back.
void box_out_text(LMVar* v, int, LMVar* r) {
    if (var_is_null(v)) return SetNull(r);
    const BOX* b = (const BOX*)geo_fixed(v, sizeof(BOX));
    // to_chars with 8 digits prints as "%.8g" does, but never with the
    // process locale's decimal point.
    char buf[128];
    char* at = buf;
    const double c[4] = {b->high.x, b->high.y, b->low.x, b->low.y};
    for (int i = 0; i < 4; i++) {
        if (i) *at++ = ',';
        at = std::to_chars(at, buf + sizeof buf, c[i], std::chars_format::general, 8).ptr;
    }
    SetData(r, buf, (uint32_t)(at - buf));
}

}  // namespace

#define GEO_FIXED(pfx, ID, T)                                                                          \
    void cast_varchar_to_##pfx(LMVar* s, int, LMVar* r) { call1(pfx##_in, s, r); }                     \
    void cast_##pfx##_to_varchar(LMVar* s, int typmod, LMVar* r) { to_char_via(pfx##_out, s, typmod, r); } \
    void pfx##_output(LMVar* v, DBC* dbc) { fixed_output(pfx##_out, v, dbc); }                         \
    void pfx##_import(char* text, int, int len, int, LMVar* r) { import_via(pfx##_in, text, len, r); } \
    void pfx##_modify(XString& sql, char*& cursor, int len) { fixed_modify(pfx##_out, sizeof(T), sql, cursor, len); } \
    void pfx##_restore(char* data, LMVar* r, int len, CharSet*) { fixed_restore(sizeof(T), data, r, len); } \
    namespace {                                                                                        \
    [[maybe_unused]] void pfx##_out_slot(LMVar* v, int, LMVar* r) { call1(pfx##_out, v, r); }                         \
    }

GEO_FIXED(point, TYPE_POINT, Point)
GEO_FIXED(lseg, TYPE_LSEG, LSEG)
GEO_FIXED(line, TYPE_LINE, LINE)
GEO_FIXED(box, TYPE_BOX, BOX)
GEO_FIXED(circle, TYPE_CIRCLE, CIRCLE)
#undef GEO_FIXED

void cast_varchar_to_path(LMVar* s, int, LMVar* r) { call1(path_in, s, r); }
void cast_varchar_to_polygon(LMVar* s, int, LMVar* r) { call1(poly_in, s, r); }
void cast_path_to_varchar(LMVar* s, int typmod, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    var_text(path_out, s, r);
    str_apply_len_rule(r, typmod);
}
void cast_polygon_to_varchar(LMVar* s, int typmod, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    var_text(poly_out, s, r);
    str_apply_len_rule(r, typmod);
}
void path_output(LMVar* v, DBC* dbc) { var_output(path_out, v, dbc); }
void poly_output(LMVar* v, DBC* dbc) { var_output(poly_out, v, dbc); }
void path_import(char* text, int, int len, int, LMVar* r) { import_via(path_in, text, len, r); }
void polygon_import(char* text, int, int len, int, LMVar* r) { import_via(poly_in, text, len, r); }
void path_modify(XString& sql, char*& cursor, int) { var_modify(TYPE_PATH, sql, cursor); }
void polygon_modify(XString& sql, char*& cursor, int) { var_modify(TYPE_POLYGON, sql, cursor); }
void path_restore(char* data, LMVar* r, int len, CharSet*) { var_restore(TYPE_PATH, data, r, len); }
void polygon_restore(char* data, LMVar* r, int len, CharSet*) { var_restore(TYPE_POLYGON, data, r, len); }

namespace {

// The text-output slots of PATH and POLYGON give a plain text cell, so every
// consumer of the slot (the array text among them) reads text.
void path_out_slot(LMVar* v, int, LMVar* r) {
    if (var_is_null(v)) return SetNull(r);
    var_text(path_out, v, r);
}
void polygon_out_slot(LMVar* v, int, LMVar* r) {
    if (var_is_null(v)) return SetNull(r);
    var_text(poly_out, v, r);
}

TType* fixed_type(MemCtx* mem, TypeID id, const char* name, int32_t len) {
    return new_sys_type(mem, id, name, len);
}

TType* var_type(MemCtx* mem, TypeID id, const char* name) {
    TType* t = new_sys_type(mem, id, name, 16);
    t->base_type = TYPE_BLOB;
    t->is_lob = 1;
    return t;
}

}  // namespace

#define FILL(t, pfx, cmpf, outslot)  \
    t->cmp = cmpf;                   \
    t->output = pfx##_output;        \
    t->in = cast_varchar_to_##pfx;   \
    t->out = outslot;                \
    t->import = pfx##_import;        \
    t->modify = pfx##_modify;        \
    t->restore = pfx##_restore;

TType* make_type_point(MemCtx* mem) {
    TType* t = fixed_type(mem, TYPE_POINT, "POINT", 16);
    FILL(t, point, point_cmp, point_out_slot)
    return t;
}
TType* make_type_lseg(MemCtx* mem) {
    TType* t = fixed_type(mem, TYPE_LSEG, "LSEG", 32);
    FILL(t, lseg, lseg_cmp, lseg_out_slot)
    return t;
}
// LINE has no order: a sort over it is refused (237).
TType* make_type_line(MemCtx* mem) {
    TType* t = fixed_type(mem, TYPE_LINE, "LINE", 24);
    FILL(t, line, nullptr, line_out_slot)
    return t;
}
TType* make_type_box(MemCtx* mem) {
    TType* t = fixed_type(mem, TYPE_BOX, "BOX", 32);
    FILL(t, box, box_cmp, box_out_text)
    return t;
}
TType* make_type_circle(MemCtx* mem) {
    TType* t = fixed_type(mem, TYPE_CIRCLE, "CIRCLE", 24);
    FILL(t, circle, circle_cmp, circle_out_slot)
    return t;
}
TType* make_type_path(MemCtx* mem) {
    TType* t = var_type(mem, TYPE_PATH, "PATH");
    FILL(t, path, path_cmp, path_out_slot)
    return t;
}
TType* make_type_polygon(MemCtx* mem) {
    TType* t = var_type(mem, TYPE_POLYGON, "POLYGON");
    t->cmp = polygon_cmp;
    t->output = poly_output;
    t->in = cast_varchar_to_polygon;
    t->out = polygon_out_slot;
    t->import = polygon_import;
    t->modify = polygon_modify;
    t->restore = polygon_restore;
    return t;
}
#undef FILL
