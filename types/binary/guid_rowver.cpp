// GUID (TypeID 29) and ROWVERSION (TypeID 28), and the family object
// `binary_ext_family` (listed after the interval family) that registers them
// with BIT and VARBIT (bit_type.cpp) and the float-array compression
// functions (float_compress.cpp).
//
// GUID: 16 bytes held in the cell's own buffer; the text form is the 32
// upper-case hexadecimal digits of the bytes in storage order, with dashes
// after the 8th, 12th, 16th and 20th digit in the 36-character form. Values
// order as two unsigned 64-bit little-endian words, bytes 0-7 first, so byte 7
// weighs most (not the order of the text).
//
// ROWVERSION: an unsigned 64-bit stamp inline in the cell. It goes to the
// client as unsigned decimal text; the change-record literal is the signed
// decimal of the same bits.
//
// Bytes from disk, a backup or a peer are checked before use: a GUID of other
// than 16 bytes, a ROWVERSION of other than 8, or text with anything but the
// digits of the form raises 71.
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "catalog/id.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/binary.h"
#include "types/core/registry.h"
#include "types/core/seams.h"
#include "types/string/char_type.h"

namespace {

const char HEX[] = "0123456789ABCDEF";

[[noreturn]] void bad_data() {
    lm_raise(3, ERR_DATA_FORMAT);
    __builtin_unreachable();
}

void send_len(DBC* dbc, uint32_t n) {
    uint8_t b[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, b, 4);
}

int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text of n bytes to 16 bytes: dashes are skipped wherever they stand; any
// other character than a hexadecimal digit, and any count of digits but 32,
// raise 71.
void parse_guid(const char* p, size_t n, uint8_t out[16]) {
    int k = 0;
    memset(out, 0, 16);
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '-') continue;
        int v = hex_val(p[i]);
        if (v < 0 || k >= 32) bad_data();
        if (k % 2 == 0) out[k / 2] = (uint8_t)(v << 4);
        else out[k / 2] |= (uint8_t)v;
        k++;
    }
    if (k != 32) bad_data();
}

void guid_text(const uint8_t* b, char* out, bool dashes) {
    int o = 0;
    for (int i = 0; i < 16; i++) {
        if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out[o++] = '-';
        out[o++] = HEX[b[i] >> 4];
        out[o++] = HEX[b[i] & 15];
    }
    out[o] = 0;
}

// 16 random bytes from the kernel; 283 when none can be had. Never returns
// bytes that were not written.
void random_bytes(uint8_t out[16]) {
    size_t got = 0;
    while (got < 16) {
        ssize_t n = getrandom(out + got, 16 - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) lm_raise(3, OPEN_FILE_ERR);
        got += (size_t)n;
    }
}

uint64_t word(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;  // little-endian on both builds
}

const uint8_t* guid_bytes(const LMVar* v) {
    if (v->len != 16) bad_data();
    return (const uint8_t*)var_data(v);
}

}  // namespace

// ---- GUID -------------------------------------------------------------------------------

// The lengths come with bytes from rows, index pages and peers: a side of
// other than 16 bytes is no GUID (71), never read past.
int guid_cmp(const void* a, int alen, const void* b, int blen) {
    if ((a && alen != 16) || (b && blen != 16)) bad_data();
    if (!a || !b) return a == b ? 0 : (a ? -1 : 1);
    const uint8_t *x = (const uint8_t*)a, *y = (const uint8_t*)b;
    for (int half = 0; half < 2; half++) {
        uint64_t u = word(x + 8 * half), w = word(y + 8 * half);
        if (u != w) return u < w ? -1 : 1;
    }
    return 0;
}

// Random identifier, version 4 and the variant bits set.
int create_guid_v4(uint8_t b[16]) {
    random_bytes(b);
    b[6] = (uint8_t)((b[6] & 0x0F) | 0x40);
    b[8] = (uint8_t)((b[8] & 0x3F) | 0x80);
    return 0;
}

void guid_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return send_len(dbc, 0);
    char t[33];
    guid_text(guid_bytes(v), t, false);
    send_len(dbc, 32);
    dbc_send(dbc, t, 32);
}

void guid_import(char* text, int, int len, int, LMVar* r) {
    if (len < 1) return SetNull(r);
    uint8_t b[16];
    parse_guid(text, strnlen(text, (size_t)len), b);
    SetData(r, b, 16);
}

void guid_modify(XString& sql, char*& cursor, int length) {
    if (length != 16) bad_data();
    char t[36];
    t[0] = '\'';
    guid_text((const uint8_t*)cursor, t + 1, false);
    t[33] = '\'';
    t[34] = 0;
    sql += t;
    cursor += 16;
}

void guid_restore(char* data, LMVar* r, int len, CharSet*) {
    if (len != 16) bad_data();
    SetData(r, data, 16);
}

// CHAR to GUID: 32 or 36 characters.
void str2guid(LMVar* s, int, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    if (s->len != 32 && s->len != 36) bad_data();
    uint8_t b[16];
    parse_guid(var_data(s), s->len, b);
    SetData(r, b, 16);
}

void bin_to_guid(LMVar* s, int, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    SetData(r, guid_bytes(s), 16);
}

// GUID to CHAR: the 32 digits, cut to a smaller declared length with 963.
void guid2str(LMVar* s, int typmod, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    char t[33];
    guid_text(guid_bytes(s), t, false);
    SetData(r, t, 32);
    str_apply_len_rule(r, typmod);
}

void guid_e_cmp(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    set_bool(r, x->len == y->len && memcmp(var_data(x), var_data(y), x->len) == 0);
}
void guid_ne_cmp(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    set_bool(r, !(x->len == y->len && memcmp(var_data(x), var_data(y), x->len) == 0));
}

void get_sys_guid(SysFuncArgs*, LMVar* r) {
    uint8_t b[16];
    create_guid_v4(b);
    SetData(r, b, 16);
}

// UUID, SYS_UUID: the allocator's identifier in storage order, with dashes.
void get_sys_uuid(SysFuncArgs*, LMVar* r) {
    uint8_t b[16];
    alloc_guid(b);
    char t[37];
    guid_text(b, t, true);
    SetData(r, t, 36);
}

void get_uuid_v4(SysFuncArgs*, LMVar* r) {
    uint8_t b[16];
    create_guid_v4(b);
    char t[37];
    guid_text(b, t, true);
    SetData(r, t, 36);
}

TType* make_type_guid(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_GUID, "GUID", 16);
    t->cmp = guid_cmp;
    t->output = guid_output;
    t->import = guid_import;
    t->modify = guid_modify;
    t->restore = guid_restore;
    return t;
}

// ---- ROWVERSION --------------------------------------------------------------------------------

namespace {
uint64_t rv(const LMVar* v) {
    if (v->len != 8) bad_data();
    uint64_t x;
    memcpy(&x, var_data(v), 8);
    return x;
}
}  // namespace

// Unsigned order, NULL last. Sorting and indexes need an order even though
// no text or cast reaches the type.
int rowver_cmp(const void* a, int alen, const void* b, int blen) {
    if ((a && alen != 8) || (b && blen != 8)) bad_data();
    if (!a || !b) return a == b ? 0 : (a ? -1 : 1);
    uint64_t x = word((const uint8_t*)a), y = word((const uint8_t*)b);
    return x < y ? -1 : x > y;
}

void rowver_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return send_len(dbc, 0);
    char t[24];
    auto res = std::to_chars(t, t + sizeof t, rv(v));
    send_len(dbc, (uint32_t)(res.ptr - t));
    dbc_send(dbc, t, (int)(res.ptr - t));
}

// Decimal text: unsigned, or the signed form the change records write; 71
// for anything else.
void rowver_import(char* text, int, int len, int, LMVar* r) {
    if (len < 1) return SetNull(r);
    size_t n = strnlen(text, (size_t)len);
    uint64_t u = 0;
    auto res = std::from_chars(text, text + n, u);
    if (res.ec != std::errc() || res.ptr != text + n) {
        int64_t s = 0;
        res = std::from_chars(text, text + n, s);
        if (res.ec != std::errc() || res.ptr != text + n || n == 0 || text[0] != '-') bad_data();
        u = (uint64_t)s;
    }
    r->value.u8 = u;
    set_inline(r, 8);
}

void rowver_modify(XString& sql, char*& cursor, int length) {
    if (length != 8) bad_data();
    int64_t v;
    memcpy(&v, cursor, 8);
    char t[24];
    auto res = std::to_chars(t, t + sizeof t - 1, v);
    *res.ptr = 0;
    sql += t;
    cursor += length;
}

void rowver_restore(char* data, LMVar* r, int len, CharSet*) {
    if (len != 8) bad_data();
    memcpy(&r->value.u8, data, 8);
    set_inline(r, 8);
}

namespace {
enum { RV_E, RV_NE, RV_L, RV_LE, RV_G, RV_GE };
void rv_cmp(SysFuncArgs* a, LMVar* r, int op) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    uint64_t u = rv(x), w = rv(y);
    bool b = op == RV_E ? u == w : op == RV_NE ? u != w : op == RV_L ? u < w : op == RV_LE ? u <= w
           : op == RV_G ? u > w : u >= w;
    set_bool(r, b);
}
// kind: bit 1 lower bound included, bit 0 upper bound included.
void rv_between(SysFuncArgs* a, LMVar* r, int kind) {
    for (int i = 0; i < 3; i++)
        if (var_is_null(&a->args[i])) return SetNull(r);
    uint64_t v = rv(&a->args[0]), lo = rv(&a->args[1]), hi = rv(&a->args[2]);
    set_bool(r, ((kind & 2) ? lo <= v : lo < v) && ((kind & 1) ? v <= hi : v < hi));
}
}  // namespace

void rowver_e_cmp(SysFuncArgs* a, LMVar* r) { rv_cmp(a, r, RV_E); }
void rowver_ne_cmp(SysFuncArgs* a, LMVar* r) { rv_cmp(a, r, RV_NE); }
void rowver_l_cmp(SysFuncArgs* a, LMVar* r) { rv_cmp(a, r, RV_L); }
void rowver_le_cmp(SysFuncArgs* a, LMVar* r) { rv_cmp(a, r, RV_LE); }
void rowver_g_cmp(SysFuncArgs* a, LMVar* r) { rv_cmp(a, r, RV_G); }
void rowver_ge_cmp(SysFuncArgs* a, LMVar* r) { rv_cmp(a, r, RV_GE); }
void rowvar_between00(SysFuncArgs* a, LMVar* r) { rv_between(a, r, 0); }
void rowvar_between01(SysFuncArgs* a, LMVar* r) { rv_between(a, r, 1); }
void rowvar_between10(SysFuncArgs* a, LMVar* r) { rv_between(a, r, 2); }
void rowvar_between11(SysFuncArgs* a, LMVar* r) { rv_between(a, r, 3); }
void rowver_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(&a->args[0])); }

TType* make_type_rowver(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_ROWVER, "ROWVERSION", 8);
    t->cmp = rowver_cmp;
    t->output = rowver_output;
    t->import = rowver_import;
    t->modify = rowver_modify;
    t->restore = rowver_restore;
    return t;
}

// ---- registration ------------------------------------------------------------------------------

void get_dbts(SysFuncArgs*, LMVar*);  // types/string/sys_func.cpp

// Bit strings (bit_type.cpp).
TType* make_type_bit(MemCtx*);
TType* make_type_varbit(MemCtx*);
int bit_cmp(const void*, int, const void*, int);
void bit_e_cmp(SysFuncArgs*, LMVar*);
void bit_ne_cmp(SysFuncArgs*, LMVar*);
void bit_l_cmp(SysFuncArgs*, LMVar*);
void bit_le_cmp(SysFuncArgs*, LMVar*);
void bit_g_cmp(SysFuncArgs*, LMVar*);
void bit_ge_cmp(SysFuncArgs*, LMVar*);
void lm_bit_type_and(SysFuncArgs*, LMVar*);
void lm_bit_type_or(SysFuncArgs*, LMVar*);
void lm_bit_type_xor(SysFuncArgs*, LMVar*);
void lm_bit_type_not(SysFuncArgs*, LMVar*);
void lm_bit_type_left_shift(SysFuncArgs*, LMVar*);
void lm_bit_type_right_shift(SysFuncArgs*, LMVar*);
void bit_length(SysFuncArgs*, LMVar*);
void bit_count(SysFuncArgs*, LMVar*);
void bit_to_char(SysFuncArgs*, LMVar*);
void bit_to_char(LMVar*, int, LMVar*);
void varbit_to_char(LMVar*, int, LMVar*);
void varbit_to_bit(LMVar*, int, LMVar*);
void varbit_to_varbit(LMVar*, int, LMVar*);
void bit_to_bin(LMVar*, int, LMVar*);
void varbit_to_bin(LMVar*, int, LMVar*);
void str_to_bit(LMVar*, int, LMVar*);
void str_to_varbit(LMVar*, int, LMVar*);
void bin_to_bit(LMVar*, int, LMVar*);
void bin_to_varbit(LMVar*, int, LMVar*);
// Float-array compression (float_compress.cpp).
void compress_floats(SysFuncArgs*, LMVar*);
void uncompress_floats(SysFuncArgs*, LMVar*);
void uncompress_float(SysFuncArgs*, LMVar*);
#define BIT_AGG_DECL(pfx, step)                                                 \
    void pfx##_ini(void*);                                                      \
    void step(void*, LMVar*);                                                   \
    void pfx##_final(void*);                                                    \
    void pfx##2var(void*, LMVar*);                                              \
    void pfx##_merge(void*, const void*);                                       \
    void pfx##_result(void*, LMVar*);
BIT_AGG_DECL(bit_min, bit_min)
BIT_AGG_DECL(bit_max, bit_max)
BIT_AGG_DECL(agg_bit_and, agg_bit_and_impl)
BIT_AGG_DECL(agg_bit_or, agg_bit_or_impl)
BIT_AGG_DECL(agg_bit_xor, agg_bit_xor_impl)

namespace {

#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])
#define M(name, ret, argc, params, fn, opt) {name, ret, argc, params, fn, opt, nullptr, nullptr, 0}
#define RV "ROWVERSION"

const TypeMaker ext_makers[] = {make_type_rowver, make_type_guid, make_type_bit, make_type_varbit};

const MethodDef ext_methods[] = {
    M("SYS_GUID", "GUID", 0, "", get_sys_guid, MTHD_NO_FOLD),
    M("UUID", "CHAR", 0, "", get_sys_uuid, MTHD_NO_FOLD),
    M("SYS_UUID", "CHAR", 0, "", get_sys_uuid, MTHD_NO_FOLD),
    M("GEN_RANDOM_UUID", "CHAR", 0, "", get_uuid_v4, MTHD_NO_FOLD),
    M("NEWID", "CHAR", 0, "", get_uuid_v4, MTHD_NO_FOLD),
    M("BETWEEN00", "BOOLEAN", 3, RV "," RV "," RV, rowvar_between00, 0),
    M("BETWEEN01", "BOOLEAN", 3, RV "," RV "," RV, rowvar_between01, 0),
    M("BETWEEN10", "BOOLEAN", 3, RV "," RV "," RV, rowvar_between10, 0),
    M("BETWEEN11", "BOOLEAN", 3, RV "," RV "," RV, rowvar_between11, 0),
    M("ISNULL", "BOOLEAN", 1, RV, rowver_isnull, 0),
    M("DBTS", RV, 0, "", get_dbts, MTHD_NO_FOLD),
    M("BIT_LENGTH", "INTEGER", 1, "BIT", bit_length, 0),
    M("BIT_LENGTH", "INTEGER", 1, "VARBIT", bit_length, 0),
    M("LENGTH", "INTEGER", 1, "BIT", bit_length, 0),
    M("LENGTH", "INTEGER", 1, "VARBIT", bit_length, 0),
    M("BIT_COUNT", "INTEGER", 1, "VARBIT", bit_count, 0),
    M("BITTOCHAR", "CHAR", 1, "VARBIT", bit_to_char, 0),
    M("COMPRESS_FLOATS", "BINARY", 2, "FLOAT[],INTEGER", compress_floats, 0),
    M("UNCOMPRESS_FLOATS", "FLOAT[]", 1, "BINARY", uncompress_floats, 0),
    M("UNCOMPRESS_FLOAT", "FLOAT", 2, "BINARY,INTEGER", uncompress_float, 0),
};

const OperatorDef ext_ops[] = {
    {"=", "GUID", "GUID", "BOOLEAN", guid_e_cmp, "=", "<>", 0},
    {"<>", "GUID", "GUID", "BOOLEAN", guid_ne_cmp, "<>", "=", 0},
    {"=", RV, RV, "BOOLEAN", rowver_e_cmp, "=", "<>", 0},
    {"<>", RV, RV, "BOOLEAN", rowver_ne_cmp, "<>", "=", 0},
    {"<", RV, RV, "BOOLEAN", rowver_l_cmp, ">", ">=", 0},
    {"<=", RV, RV, "BOOLEAN", rowver_le_cmp, ">=", ">", 0},
    {">", RV, RV, "BOOLEAN", rowver_g_cmp, "<", "<=", 0},
    {">=", RV, RV, "BOOLEAN", rowver_ge_cmp, "<=", "<", 0},
    {"=", "VARBIT", "VARBIT", "BOOLEAN", bit_e_cmp, "=", "<>", 0},
    {"<>", "VARBIT", "VARBIT", "BOOLEAN", bit_ne_cmp, "<>", "=", 0},
    {"<", "VARBIT", "VARBIT", "BOOLEAN", bit_l_cmp, ">", ">=", 0},
    {"<=", "VARBIT", "VARBIT", "BOOLEAN", bit_le_cmp, ">=", ">", 0},
    {">", "VARBIT", "VARBIT", "BOOLEAN", bit_g_cmp, "<", "<=", 0},
    {">=", "VARBIT", "VARBIT", "BOOLEAN", bit_ge_cmp, "<=", "<", 0},
    {"&", "VARBIT", "VARBIT", "VARBIT", lm_bit_type_and, nullptr, nullptr, 0},
    {"|", "VARBIT", "VARBIT", "VARBIT", lm_bit_type_or, nullptr, nullptr, 0},
    {"^", "VARBIT", "VARBIT", "VARBIT", lm_bit_type_xor, nullptr, nullptr, 0},
    {"~", "", "VARBIT", "VARBIT", lm_bit_type_not, nullptr, nullptr, 0},
    {"<<", "VARBIT", "INTEGER", "VARBIT", lm_bit_type_left_shift, nullptr, nullptr, 0},
    {">>", "VARBIT", "INTEGER", "VARBIT", lm_bit_type_right_shift, nullptr, nullptr, 0},
};

#define BAGG(name, T, pfx, step) \
    {name, T, T, pfx##_ini, step, pfx##_final, pfx##2var, pfx##_merge, pfx##_result, 32, 0, 0, 0, nullptr, 0}

const AggreDef ext_aggrs[] = {
    BAGG("MIN", "BIT", bit_min, bit_min),
    BAGG("MIN", "VARBIT", bit_min, bit_min),
    BAGG("MAX", "BIT", bit_max, bit_max),
    BAGG("MAX", "VARBIT", bit_max, bit_max),
    BAGG("BIT_AND", "BIT", agg_bit_and, agg_bit_and_impl),
    BAGG("BIT_AND", "VARBIT", agg_bit_and, agg_bit_and_impl),
    BAGG("BIT_OR", "BIT", agg_bit_or, agg_bit_or_impl),
    BAGG("BIT_OR", "VARBIT", agg_bit_or, agg_bit_or_impl),
    BAGG("BIT_XOR", "BIT", agg_bit_xor, agg_bit_xor_impl),
    BAGG("BIT_XOR", "VARBIT", agg_bit_xor, agg_bit_xor_impl),
};

const CastEntry ext_casts[] = {
    {TYPE_CHAR, TYPE_GUID, str2guid, 1},
    {TYPE_BIN, TYPE_GUID, bin_to_guid, 1},
    {TYPE_GUID, TYPE_CHAR, guid2str, 1},
    {TYPE_BIT, TYPE_BIT, bit_to_bit, 0},
    {TYPE_BIT, TYPE_VARBIT, bit_to_varbit, 0},
    {TYPE_VARBIT, TYPE_BIT, varbit_to_bit, 0},
    {TYPE_VARBIT, TYPE_VARBIT, varbit_to_varbit, 0},
    {TYPE_BIT, TYPE_CHAR, bit_to_char, 0},
    {TYPE_VARBIT, TYPE_CHAR, varbit_to_char, 0},
    {TYPE_BIT, TYPE_BIN, bit_to_bin, 0},
    {TYPE_VARBIT, TYPE_BIN, varbit_to_bin, 0},
    {TYPE_CHAR, TYPE_BIT, str_to_bit, 0},
    {TYPE_CHAR, TYPE_VARBIT, str_to_varbit, 0},
    {TYPE_BIN, TYPE_BIT, bin_to_bit, 0},
    {TYPE_BIN, TYPE_VARBIT, bin_to_varbit, 0},
};

}  // namespace

extern const TypeFamily binary_ext_family = {
    "binary_ext",
    ext_makers, N(ext_makers),
    ext_methods, N(ext_methods),
    ext_ops, N(ext_ops),
    ext_aggrs, N(ext_aggrs),
    ext_casts, N(ext_casts),
    nullptr, 0,
};
