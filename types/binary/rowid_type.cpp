// ROWID: the row identifier as SQL sees it. A value is 16 bytes (the 64-bit
// row address, then the 64-bit record id, host byte order) out of line in the
// cell's own buffer; its text form is the 24-character Base64 of those bytes.
// Comparisons are byte-wise in memory order, so the low byte of the row
// address decides first.
#include <cstring>

#include "charset/codec.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/binary.h"
#include "types/core/seams.h"
#include "types/string/char_type.h"

namespace {

enum { ROWID_LEN = 16, ROWID_TEXT = 24, ERR_ROWID = 568 };  // ROWID值错误%s

// The 24-character text of a value (buf holds 4 * ceil(n / 3) + 1 bytes).
int rowid_text(const void* bytes, int n, char* buf) { return base64_encode(bytes, n, buf); }

// The 16 bytes of a 24-character text into r; false when the text is not one.
bool rowid_parse(const char* text, uint32_t n, LMVar* r) {
    if (n != ROWID_TEXT) return false;
    char buf[ROWID_TEXT * 3 / 4 + 1];
    if (base64_decode(text, (int)n, buf) != ROWID_LEN) return false;
    SetData(r, buf, ROWID_LEN);
    return true;
}

int cmp_args(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) {
        SetNull(r);
        return 2;
    }
    return memcmp(var_data(x), var_data(y), x->len);
}

// MIN / MAX state: the value, then 1 once a value is held.
struct RiState {
    char value[ROWID_LEN];
    uint8_t has;
};
static_assert(sizeof(RiState) == 17, "ROWID MIN/MAX state is 17 bytes");

void ri_take(void* st, LMVar* v, int sign) {
    if (var_is_null(v)) return;
    RiState* s = (RiState*)st;
    if (!s->has) {
        memcpy(s->value, var_data(v), ROWID_LEN);
        s->has = 1;
        return;
    }
    if (memcmp(s->value, var_data(v), ROWID_LEN) * sign > 0) memcpy(s->value, var_data(v), ROWID_LEN);
}

void ri_merge(void* st, const void* other, int sign) {
    RiState* s = (RiState*)st;
    const RiState* o = (const RiState*)other;
    if (!o->has) return;
    if (s->has && memcmp(s->value, o->value, ROWID_LEN) * sign <= 0) return;
    *s = *o;
}

void ri_result(void* st, LMVar* r) {
    RiState* s = (RiState*)st;
    if (!s->has) return SetNull(r);
    char* p = var_reserve(r, ROWID_LEN + 1);
    memcpy(p, s->value, ROWID_LEN);
    p[ROWID_LEN] = 0;
    r->len = ROWID_LEN;
    r->flags = (uint8_t)((r->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    r->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    r->value.ptr = p;
}

}  // namespace

int ri_cmp(const void* a, int len, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int c = memcmp(a, b, (size_t)len);
    return c < 0 ? -1 : c > 0;
}

void rowid_output(LMVar* v, DBC* dbc) {
    char text[ROWID_LEN * 2];
    uint32_t n = 0;
    char* t = text;
    if (!var_is_null(v) && v->len) {
        if (v->len > ROWID_LEN) t = (char*)mc_alloc(curr_mem(), (v->len + 2) / 3 * 4 + 1);
        n = (uint32_t)rowid_text(var_data(v), (int)v->len, t);
    }
    uint8_t len[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, len, 4);
    if (n) dbc_send(dbc, t, (int)n);
    if (t != text) mc_free(t);
}

// Import reads the text form; a field that is not one is error 71. Restore
// keeps the 16 stored bytes; a stored length other than 16 is error 71.
void ri_import(char* text, int, int len, int, LMVar* r) {
    if (len <= 0) return SetNull(r);
    if (!rowid_parse(text, (uint32_t)strnlen(text, (size_t)len), r)) {
        SetNull(r);
        lm_raise(3, ERR_DATA_FORMAT);  // 数据格式错
    }
}

void ri_restore(char* data, LMVar* r, int len, CharSet*) {
    if (!data || len == 0) return SetNull(r);
    if (len != ROWID_LEN) {
        SetNull(r);
        lm_raise(3, ERR_DATA_FORMAT);  // 数据格式错
    }
    SetData(r, data, ROWID_LEN);
}

void ri_modify(XString& sql, char*& cursor, int len) {
    if (len < 0) len = 0;
    char* t = (char*)mc_alloc(curr_mem(), (uint32_t)(len + 2) / 3 * 4 + 1);
    int n = rowid_text(cursor, len, t);
    sql += "'";
    sql.append(t, (size_t)n);
    sql += "'";
    mc_free(t);
    cursor += len;
}

// ---- casts and functions ------------------------------------------------------------

void str_to_rowid(LMVar* src, int, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    if (!rowid_parse(var_data(src), src->len, r)) lm_raise(3, ERR_ROWID, "");
}

void rowid_to_str(LMVar* src, int typmod, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    SysFuncArgs a{1, nullptr, src};
    rowid2char(&a, r);
    str_apply_len_rule(r, typmod);
}

void rowid2char(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    char* t = (char*)mc_alloc(curr_mem(), (x->len + 2) / 3 * 4 + 1);
    int n = rowid_text(var_data(x), (int)x->len, t);
    SetData(r, t, (uint32_t)n);
    mc_free(t);
}

// The ROWID text of a global row position with record id 0.
void rowpos2rowidstr(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    char bytes[ROWID_LEN] = {};
    memcpy(bytes, &x->value.i8, 8);
    char t[ROWID_TEXT + 1];
    int n = rowid_text(bytes, ROWID_LEN, t);
    SetData(r, t, (uint32_t)n);
}

void rowid_e_cmp(SysFuncArgs* a, LMVar* r) { int c = cmp_args(a, r); if (c != 2) set_bool(r, c == 0); }
void rowid_ne_cmp(SysFuncArgs* a, LMVar* r) { int c = cmp_args(a, r); if (c != 2) set_bool(r, c != 0); }
void rowid_l_cmp(SysFuncArgs* a, LMVar* r) { int c = cmp_args(a, r); if (c != 2) set_bool(r, c < 0); }
void rowid_le_cmp(SysFuncArgs* a, LMVar* r) { int c = cmp_args(a, r); if (c != 2) set_bool(r, c <= 0); }
void rowid_g_cmp(SysFuncArgs* a, LMVar* r) { int c = cmp_args(a, r); if (c != 2) set_bool(r, c > 0); }
void rowid_ge_cmp(SysFuncArgs* a, LMVar* r) { int c = cmp_args(a, r); if (c != 2) set_bool(r, c >= 0); }

void ri_min_ini(void* st) { memset(st, 0, sizeof(RiState)); }
void ri_min(void* st, LMVar* v) { ri_take(st, v, 1); }
void ri_min_merge(void* st, const void* other) { ri_merge(st, other, 1); }
void ri_min_final(void*) {}
void ri_min_result(void* st, LMVar* r) { ri_result(st, r); }
void ri_max_ini(void* st) { memset(st, 0, sizeof(RiState)); }
void ri_max(void* st, LMVar* v) { ri_take(st, v, -1); }
void ri_max_merge(void* st, const void* other) { ri_merge(st, other, -1); }
void ri_max_final(void*) {}
void ri_max_result(void* st, LMVar* r) { ri_result(st, r); }

TType* make_type_rowid(MemCtx* mem) {
    // The fixed length is that of the text form; values are 16 bytes.
    TType* t = new_sys_type(mem, TYPE_ROWID, "ROWID", ROWID_TEXT);
    t->cmp = ri_cmp;
    t->output = rowid_output;
    t->import = ri_import;
    t->modify = ri_modify;
    t->restore = ri_restore;
    return t;
}
