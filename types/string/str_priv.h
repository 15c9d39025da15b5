// Private helpers of the character string family: cell access, the session
// character set and its operations, result writers and the settings the
// string functions read. Included only by types/string/*.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/char_type.h"
#include "types/string/strconv.h"

typedef unsigned char uchar;

// ---- cells ---------------------------------------------------------------

enum { VF_NOTNULL = VAR_NOT_NULL, VF_OUTLINE = VAR_OUT_LINE, VF_DESC = VAR_DESC,
       VF2_OWNOBJ = VAR_OWN_OBJ };

inline bool v_null(const LMVar* v) { return var_is_null(v); }
inline char* v_data(LMVar* v) { return var_data(v); }
inline int v_len(const LMVar* v) { return (int)v->len; }

inline void r_null(LMVar* r) { SetNull(r); }
inline void r_bool(LMVar* r, bool b) { set_bool(r, b); }
inline void r_fixed(LMVar* r, const void* p, int n) {
    r->value.u8 = 0;
    memcpy(r->value.bytes, p, n);
    set_inline(r, (uint32_t)n);
}
inline void r_i1(LMVar* r, int8_t v) { set_i1(r, v); }
inline void r_i4(LMVar* r, int32_t v) { set_i4(r, v); }
inline void r_i8(LMVar* r, int64_t v) { set_i8(r, v); }
inline void r_r8(LMVar* r, double v) { set_r8(r, v); }
inline int32_t a_i4(LMVar* v) { return v->value.i4; }
inline int64_t a_i8(LMVar* v) { return v->value.i8; }
inline int8_t a_i1(LMVar* v) { return v->value.i1; }
// An empty, not-NULL text.
inline void r_empty(LMVar* r) {
    r->value.u8 = 0;
    set_inline(r, 0);
}

// Makes the cell's own buffer hold at least need bytes: a cell without one
// gets exactly need, a buffer too small is regrown to regrow bytes. The
// buffer's contents are kept.
char* str_reserve(LMVar* r, uint32_t need, uint32_t regrow);
// Puts bytes already written into the cell's own buffer on show.
inline void r_own(LMVar* r, int n) {
    r->value.ptr = r->buf;
    r->len = (uint32_t)n;
    r->flags = (uint8_t)((r->flags | VF_NOTNULL | VF_OUTLINE) & ~VF_DESC);
    r->flags2 &= (uint8_t)~VF2_OWNOBJ;
}
// Two pieces stored as SetStr stores one (two zero bytes after them).
void str_set2(LMVar* r, const char* a, int an, const char* b, int bn);
// The result takes the whole cell over; the source no longer owns its buffer.
void str_take_cell(LMVar* from, LMVar* res);
// A copy of a descriptor cell (LOB or procedural object) into res.
void str_copy_desc(LMVar* src, LMVar* res);
// Releases what a cell owns (buffer or object) and zeroes it.
void str_release_cell(LMVar* v);

// The SQL literal of a value (see str_modify); out holds
// str_sql_literal_size(n) bytes.
int str_sql_literal(const char* p, int n, char* out);
int str_sql_literal_size(int n);

// The generic array handlers (array_compare, array_output, modify_array)
// are procedural/pl_objects.h's.
// Gives an array descriptor the shared array settings.
void str_array_desc(TType* t);

// ---- session and character sets -------------------------------------------

// The character set CHAR values of the running thread live in.
inline const CharSet* sess_cs() {
    Thd* t = curr_thd();
    return t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
}
inline const CharSet* client_cs() {
    Thd* t = curr_thd();
    return t && t->client_charset ? (const CharSet*)t->client_charset : sess_cs();
}

inline bool cs_mb(const CharSet* cs) { return cs->cset->ismbchar != nullptr; }
inline int cs_ismb(const CharSet* cs, const char* p, const char* e) {
    return (int)cs->cset->ismbchar(cs, p, e);
}
// Byte length of the character at p (1 for a byte that begins none).
inline int cs_clen(const CharSet* cs, const char* p, const char* e) {
    if (!cs->cset->ismbchar) return 1;
    int n = (int)cs->cset->ismbchar(cs, p, e);
    return n > 1 ? n : 1;
}
inline int cs_numchars(const CharSet* cs, const char* b, const char* e) {
    return (int)cs->cset->numchars(cs, b, e);
}
inline int64_t cs_charpos(const CharSet* cs, const char* b, const char* e, int64_t n) {
    return (int64_t)cs->cset->charpos(cs, b, e, (size_t)n);
}
inline int cs_collsp(const CharSet* cs, const char* a, int al, const char* b, int bl) {
    return cs->coll->strnncollsp(cs, (const uint8_t*)a, (size_t)al, (const uint8_t*)b, (size_t)bl);
}
inline int cs_wildcmp(const CharSet* cs, const char* s, const char* se, const char* w, const char* we,
                      int esc, int one, int many) {
    return cs->coll->wildcmp(cs, s, se, w, we, esc, one, many);
}

// Number of characters in a text (bytes in a single-byte set).
inline int str_nchars(const CharSet* cs, const char* p, int n) {
    return cs_mb(cs) ? cs_numchars(cs, p, p + n) : n;
}
// Byte length of the first k characters, at most n.
inline int str_cbytes(const CharSet* cs, const char* p, int n, int64_t k) {
    if (k <= 0) return 0;
    if (!cs_mb(cs)) return k < n ? (int)k : n;
    int64_t b = cs_charpos(cs, p, p + n, k);
    return b < n ? (int)b : n;
}

// ---- settings (server parameters, runtime/config.h) ---------------------------

inline bool str_empty_as_null() { return def_empty_str_as_null; }
inline bool str_trunc_warn() { return str_trunc_warning; }
inline bool str_backslash_escapes() { return backslash_escapes; }
inline int str_group_concat_max() { return group_concat_max_len; }
inline bool str_cata_caps() { return g_cata_caps != 0; }
inline bool str_cata_case_sensitive() { return cata_case_sensitive; }

// A LIKE escape argument that no pattern byte equals: "no escape character".
int str_no_escape(const char* pattern, int n);

// ---- errors -------------------------------------------------------------------

enum {
    E_DATA_FORMAT = 71,
    E_DATA_LEN = 73,
    E_REC_LEN = 230,
    E_PARAM = 578,          // 参数错误
    E_ARGS_FEW = 604,       // 实际参数个数太少
    E_ARG_N = 702,          // 函数的第%d个参数错误
    E_NO_CHARSET = 860,     // 系统不支持字符集%s
    E_ESCAPE = 962,         // ESCAPE 表达式错误
    E_STR_LONG = 963,       // 数据异常/字串超长
    E_AGGR_NULL = 964,      // 统计函数忽略了部分空值
    E_LIKE_ESCAPE = 973,    // LIKE表达式ESCAPE序列错误
    E_TRIM_ONE = 978,       // TRIM字符数不是1
    E_REGEX = 1075,         // 正则表达式错误(%d:%s)
    E_SPLIT_PART = 1341,    // ERR_SPLIT_PART_PARAM_ERROR
    E_REPEAT = 1371,        // ERR_FUNC_REPEAT
    E_ARR_NORMAL = 1398,    // ERR_ARR_NORMAL
    E_OVERLAY_LEN = 1405,   // ERR_OVERLAY_INVALID_LEN
    E_GROUP_CONCAT = 1412,  // ERR_FUNC_GROUP_CONCAT
    E_PCRE_LIMIT = 1436,    // ERR_PCRE_RECURSIONLIMIT
};
