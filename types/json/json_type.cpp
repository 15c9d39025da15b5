// The JSON type (number 47): values are UTF-8 text in one normalised form
// held through a LOB descriptor like a CLOB value, so rows store, read and
// ship them with the LOB machinery; its descriptor slots, the casts to and
// from JSON, the comparison operators, JSON_VALID and TO_CHAR.
//
// Normalised form: the compact text the writer makes from the reader's tree,
// so white space, member order and duplicate keys never show in a stored
// value, and two values that differ only there store the same bytes.
#define LM_CALL_UP  // the procedural values are an upper layer's (runtime/seam.h)
#include <cstring>
#include <memory>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"
#include "types/json/json_int.h"
#include "procedural/pl_objects.h"
#include "types/array/udt_pack.h"
#include "types/numeric/decimal.h"
#include "types/string/strconv.h"

namespace {

enum { ERR_STR_LONG = 963, ERR_TOO_FEW_ARGS = 604, ERR_DATA_LEN_ = 73 };

const CharSet* utf8_set() { return &lm_charset_utf8_general_ci; }

bool is_utf8(const CharSet* cs) { return !cs || (cs->charset_name && !strcasecmp(cs->charset_name, "utf8")); }

}  // namespace

CharSet* json_db_charset() {
    Thd* t = curr_thd();
    return t ? t->charset : nullptr;
}

// Text in cs converted to UTF-8 (a copy in the current context when a
// conversion took place, freed by the caller through *conv).
const char* json_to_utf8(const CharSet* cs, const char* p, int n, int* out_n, char** conv) {
    *conv = nullptr;
    *out_n = n;
    if (is_utf8(cs) || !n) return p;
    *conv = strconv(curr_mem(), cs, utf8_set(), p, n, out_n);
    return *conv;
}

const char* json_from_utf8(const CharSet* cs, const char* p, int n, int* out_n, char** conv) {
    *conv = nullptr;
    *out_n = n;
    if (is_utf8(cs) || !n) return p;
    *conv = strconv(curr_mem(), utf8_set(), cs, p, n, out_n);
    return *conv;
}

namespace {

// The text of a descriptor at any address: a descriptor read in place from a
// row image need not be aligned, so it is read from an aligned copy.
bool desc_text(const void* desc, LMStdString& out) {
    LobData d;
    if (!d.load_at(desc)) return false;
    out = LMStdString(d.p ? d.p : "", d.n);
    return true;
}

void normalise(const char* utf8, size_t n, LMStdString& out) {
    JsonDomPtr dom = JsonDom::parse(utf8, n, json_parse_error_handler, json_depth_error_handler);
    JsonWrapper w(dom.release(), false);
    w.to_string(&out, true, json_depth_error_handler);
}

}  // namespace

// A value whose descriptor is missing or of an unknown kind is refused
// rather than read as another value.
void json_cell_text(LMVar* cell, LMStdString& out) {
    Blob* b = lob_of(cell);
    if (!b || !desc_text(b, out)) lm_raise(3, ERR_INVALID_JSON, "The document is empty.", 0);
}

void json_load_dom(LMVar* cell, JsonWrapper& w) {
    load_json_data(w, cell);
    w.to_dom();
}

JsonConvGuard::~JsonConvGuard() {
    if (p) mc_free(p);
}

void json_wrapper_result(JsonWrapper& w, LMVar* result) {
    LMStdString out;
    w.to_string(&out, true, json_depth_error_handler);
    if (out.empty()) return set_lob_null(result);
    json_str_to_json(out.data(), out.size(), result);
}

void json_decimal_result(JsonWrapper& w, int32_t typmod, LMVar* result) {
    uint8_t d[DEC_LEN];
    w.coerce_decimal(d, typmod);
    int n = numeric_canon_len(d);
    if (n == 2 && d[1] == 0) d[0] &= (uint8_t)~DEC_NEG;  // zero is never negative
    SetData(result, d, (uint32_t)n);
}

void wrapper_to_str(JsonWrapper& w, LMVar* result) {
    LMStdString out;
    w.to_string(&out, false, json_depth_error_handler);
    JsonConvGuard g;
    int n = 0;
    const char* p = json_from_utf8(json_db_charset(), out.data(), (int)out.size(), &n, &g.p);
    SetData(result, p, (uint32_t)n);
}

// ---- cells -----------------------------------------------------------------------

void json_str_to_json(const char* text, size_t length, LMVar* cell) {
    if (length >= UINT32_MAX - 64) raise_mem_err(64);
    set_lob_owned(cell, text, (uint32_t)length);
}

void load_json_data(JsonWrapper& w, LMVar* cell) {
    LMStdString text;
    json_cell_text(cell, text);
    w = JsonWrapper(static_cast<LMStdString&&>(text));
}

char* is_valid_json_str(const char* text, int& length, const CharSet* cs) {
    JsonConvGuard g;
    int n = 0;
    const char* u = json_to_utf8(cs, text, length, &n, &g.p);
    LMStdString out;
    normalise(u, (size_t)n, out);
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)out.size() + 1);
    memcpy(r, out.data(), out.size());
    r[out.size()] = 0;
    length = (int)out.size();
    return r;
}

// ---- casts -----------------------------------------------------------------------

void convert_to_json(TypeID from, LMVar* src, LMVar* result) {
    if (var_is_null(src)) return set_lob_null(result);
    LMStdString text;
    const CharSet* cs = json_db_charset();
    if (from == TYPE_CLOB) {
        Blob* b = lob_of(src);
        if (!b || !desc_text(b, text)) return set_lob_null(result);
        if (b->charset) cs = get_charset(b->charset);
    } else if (from == TYPE_CHAR || from == 67) {
        text = LMStdString(var_data(src), src->len);
    } else {
        return;
    }
    JsonConvGuard g;
    int n = 0;
    const char* u = json_to_utf8(cs, text.data(), (int)text.size(), &n, &g.p);
    LMStdString out;
    normalise(u, (size_t)n, out);
    if (out.empty()) return set_lob_null(result);
    json_str_to_json(out.data(), out.size(), result);
}

namespace {

// Whether a cell holds a procedural object, varray or nested table.
bool holds_udt(const LMVar* c) {
    if (var_is_null(c) || !(c->flags & VAR_DESC) || !c->value.ptr) return false;
    int32_t k;
    memcpy(&k, c->value.ptr, 4);
    return k == UDT_OBJECT || k == UDT_VARRAY || k == UDT_NESTED_TAB;
}

// The JSON array of a procedural object's, varray's or nested table's
// members in order (an object's without their names): a member holding
// such a value nests its array, any other member is its value's node.
JsonArray* udt_array(void* obj, int depth) {
    // Each level is a JSON level: too deep a value is too deep a document.
    if (depth > JSON_MAX_DEPTH) json_depth_error_handler();
    bool (*view)(void*, UdtView*) = pls_obj_view;
    UdtView v;
    if (!view || !view(obj, &v)) lm_raise(3, ERR_NO_SUPPORT);
    auto arr = std::make_unique<JsonArray>();
    for (int i = 0; i < v.count; i++) {
        LMVar* c = &v.members[i];
        if (v.kind == UDT_NESTED_TAB && (c->flags2 & UDT_MEMBER_DELETED)) continue;
        if (holds_udt(c)) {
            arr->append_alias(udt_array(c->value.ptr, depth + 1));
            continue;
        }
        TypeID t = v.elem_type;
        if (v.kind == UDT_OBJECT) t = v.member_types && v.member_types[i] ? v.member_types[i]->type_id : TYPE_CHAR;
        JsonWrapper m;
        get_json_wrapper(m, t, c);
        JsonDom* d = m.to_dom();
        arr->append_alias(d ? m.release() : new JsonNull());
    }
    return arr.release();
}

}  // namespace

void udt_to_json(LMVar* src, int, LMVar* result) {
    if (var_is_null(src)) return set_lob_null(result);
    // A packed value (a row's, or one SQL built) names no member types.
    if (!holds_udt(src)) lm_raise(3, ERR_NO_SUPPORT);
    JsonWrapper w(udt_array(src->value.ptr, 1), false);
    LMStdString out;
    w.to_string(&out, true, json_depth_error_handler);
    if (out.empty()) return set_lob_null(result);
    json_str_to_json(out.data(), out.size(), result);
}

void get_json_wrapper(JsonWrapper& w, TypeID t, LMVar* cell) {
    if (var_is_null(cell)) {
        w = JsonWrapper(new JsonNull(), false);
        return;
    }
    // A procedural object or collection: the array of its members, whatever
    // type the statement could give it (a local type has none it knows).
    if (holds_udt(cell)) {
        w = JsonWrapper(udt_array(cell->value.ptr, 1), false);
        return;
    }
    const char* p = var_data(cell);
    switch (t) {
    case TYPE_BOOL: w = JsonWrapper(new JsonBoolean(p[0] != 0), false); return;
    case TYPE_I1: w = JsonWrapper(new JsonInt((int8_t)cell->value.i1), false); return;
    case TYPE_I2: w = JsonWrapper(new JsonInt(cell->value.i2), false); return;
    case TYPE_I4: w = JsonWrapper(new JsonInt(cell->value.i4), false); return;
    case TYPE_I8: w = JsonWrapper(new JsonInt(cell->value.i8), false); return;
    case TYPE_NUM: w = JsonWrapper(new JsonDecimal((const uint8_t*)p, cell->len), false); return;
    case TYPE_R4: w = JsonWrapper(new JsonDouble((double)cell->value.r4), false); return;
    case TYPE_R8: w = JsonWrapper(new JsonDouble(cell->value.r8), false); return;
    case TYPE_JSON: load_json_data(w, cell); return;
    default: break;
    }
    if (t == TYPE_OBJECT || t == TYPE_VARRAY || t == TYPE_NESTED_TAB) {
        // A packed value names no member types: refused, never read as
        // something else.
        lm_raise(3, ERR_NO_SUPPORT);
        return;
    }
    if (t == TYPE_CHAR || t == 67) {
        JsonConvGuard g;
        int n = 0;
        const char* u = json_to_utf8(json_db_charset(), p, (int)cell->len, &n, &g.p);
        w = JsonWrapper(new JsonString(u, (size_t)n), false);
        return;
    }
    if (!convert_func(t, TYPE_CHAR)) {
        TType* from = get_type(t);
        lm_raise(3, ERR_TYPE_CONVER, from ? from->name : "?", "JSON");
        return;
    }
    LMVar text{};
    convert_data(cell, t, &text, TYPE_CHAR, 0);
    JsonConvGuard g;
    int n = 0;
    const char* u = json_to_utf8(json_db_charset(), var_data(&text), (int)text.len, &n, &g.p);
    JsonDom* s = new JsonString(u, (size_t)n);
    ReleaseVar(&text);
    w = JsonWrapper(s, false);
}

void str_to_json(LMVar* src, int, LMVar* result) { convert_to_json(TYPE_CHAR, src, result); }
void clob_to_json(LMVar* src, int, LMVar* result) { convert_to_json(TYPE_CLOB, src, result); }
void json_in(LMVar* src, int, LMVar* result) { convert_to_json(TYPE_CHAR, src, result); }
// Every caller of a type's out slot (array text, the command-line client,
// link binds) hands it a value of the type and wants its text: a JSON value
// gives its stored text, never a parse of its descriptor bytes as JSON text.
void json_out(LMVar* src, int, LMVar* result) { json_to_str(src, 0, result); }

void json_to_str(LMVar* src, int max_len, LMVar* result) {
    if (var_is_null(src)) return SetNull(result);
    Blob* b = lob_of(src);
    LMStdString text;
    if (!b || !desc_text(b, text)) return SetNull(result);
    const CharSet* cs = json_db_charset();
    JsonConvGuard g;
    int n = 0;
    const char* p = json_from_utf8(cs, text.data(), (int)text.size(), &n, &g.p);
    SetData(result, p, (uint32_t)n);
    if (max_len < 1 || result->len <= (uint32_t)max_len) return;
    int64_t cut = max_len;
    if (cs && cs->cset && cs->cset->ismbchar) {
        const char* d = var_data(result);
        cut = (int64_t)cs->cset->charpos(cs, d, d + result->len, (size_t)max_len);
        if (cut < 1 || cut >= (int64_t)result->len) return;
    }
    if (!str_trunc_warning) lm_raise(3, ERR_STR_LONG);
    set_error(1, ERR_STR_LONG);
    result->len = (uint32_t)cut;
}

void json_to_clob(LMVar* src, int, LMVar* result) {
    if (var_is_null(src)) return set_lob_null(result);
    LMStdString text;
    json_cell_text(src, text);
    JsonConvGuard g;
    int n = 0;
    const char* p = json_from_utf8(json_db_charset(), text.data(), (int)text.size(), &n, &g.p);
    set_lob_owned(result, p, (uint32_t)n);
}

void json_to_bool(LMVar* src, int, LMVar* result) {
    if (var_is_null(src)) return SetNull(result);
    JsonWrapper w;
    json_load_dom(src, w);
    set_bool(result, w.coerce_int(true) != 0);
}

void json_to_i8(LMVar* src, int, LMVar* result) {
    if (var_is_null(src)) return SetNull(result);
    JsonWrapper w;
    json_load_dom(src, w);
    // coerce_int saturates and reports unsigned values past the signed range
    // itself, so the value never changes sign.
    set_i8(result, w.coerce_int(true));
}

void json_to_num(LMVar* src, int typmod, LMVar* result) {
    if (var_is_null(src)) return SetNull(result);
    JsonWrapper w;
    json_load_dom(src, w);
    json_decimal_result(w, typmod, result);
}

void json_to_char(SysFuncArgs* a, LMVar* result) { json_to_str(&a->args[0], 0, result); }

// ---- the descriptor's slots ------------------------------------------------------

int json_compare(const void* left, int, const void* right, int) {
    // A missing side is NULL, which sorts after every value.
    if (!left || !right) return left ? -1 : right ? 1 : 0;
    LMStdString a, b;
    if (!desc_text(left, a) || !desc_text(right, b)) lm_raise(3, ERR_INVALID_JSON, "The document is empty.", 0);
    JsonWrapper x(static_cast<LMStdString&&>(a)), y(static_cast<LMStdString&&>(b));
    x.to_dom();
    y.to_dom();
    int c = x.compare(y, nullptr);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// JSON text goes out as character LOB text whose source set is UTF-8.
void json_output(LMVar* cell, DBC* session) {
    Blob* b = var_is_null(cell) ? nullptr : lob_of(cell);
    if (!b || !b->charset) return char_lob_output(cell, session, const_cast<CharSet*>(utf8_set()));
    // A descriptor that names a set (the row storage may record the
    // database's) is read as UTF-8 all the same: JSON text is never another.
    LMStdString text;
    if (!desc_text(b, text)) return char_lob_output(cell, session, const_cast<CharSet*>(utf8_set()));
    LMVar tmp{};
    set_lob_ref(&tmp, text.data(), (uint32_t)text.size());
    char_lob_output(&tmp, session, const_cast<CharSet*>(utf8_set()));
    ReleaseVar(&tmp);
}

void json_import(char* text, int, int length, int, LMVar* cell) {
    if (length <= 0) return set_lob_null(cell);
    Thd* t = curr_thd();
    const CharSet* client = t && t->client_charset ? (const CharSet*)t->client_charset : json_db_charset();
    int n = length;
    if (!is_utf8(client)) n = (int)strnlen(text, (size_t)length);
    char* norm = is_valid_json_str(text, n, client);
    Blob* b = (Blob*)mc_alloc0(curr_mem(), (uint32_t)sizeof(Blob));
    b->kind[0] = (uint8_t)LOB_OWNED;
    b->length = (uint32_t)n;
    b->ptr = norm;
    set_lob_cell(cell, b);
}

void json_restore(char* data, LMVar* cell, int length, CharSet*) {
    set_lob_ref(cell, data, length > 0 ? (uint32_t)length : 0);
}

// The stored field at the cursor (a 4-byte length in host order, the text)
// as a quoted SQL literal in the database set, quotes doubled.
void json_modify(XString& sql, char*& cursor, int) {
    int32_t n;
    memcpy(&n, cursor, 4);
    if (n < 0) n = 0;
    JsonConvGuard g;
    int m = 0;
    const char* p = json_from_utf8(json_db_charset(), cursor + 4, n, &m, &g.p);
    sql += "'";
    int from = 0;
    for (int i = 0; i < m; i++) {
        if (p[i] != '\'') continue;
        sql.append(p + from, (size_t)(i + 1 - from));
        sql += "'";
        from = i + 1;
    }
    sql.append(p + from, (size_t)(m - from));
    sql += "'";
    cursor += 4 + n;
}

TType* make_type_json(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_JSON, "JSON", 16);
    t->is_lob = 1;
    t->cmp = json_compare;
    t->output = json_output;
    t->in = json_in;
    t->out = json_out;
    t->import = json_import;
    t->modify = json_modify;
    t->restore = json_restore;
    return t;
}

// ---- operators and functions -----------------------------------------------------

namespace {

// The JSON order of the two arguments' values, or false (result NULL) when
// either is NULL.
bool compare_args(SysFuncArgs* a, LMVar* r, int& c) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) {
        SetNull(r);
        return false;
    }
    c = json_compare(lob_of(x), 16, lob_of(y), 16);
    return true;
}

}  // namespace

void json_eq_json_op(SysFuncArgs* a, LMVar* r) {
    int c;
    if (compare_args(a, r, c)) set_bool(r, c == 0);
}
void json_ne_json_op(SysFuncArgs* a, LMVar* r) {
    int c;
    if (compare_args(a, r, c)) set_bool(r, c != 0);
}
void json_gt_json_op(SysFuncArgs* a, LMVar* r) {
    int c;
    if (compare_args(a, r, c)) set_bool(r, c > 0);
}
void json_ge_json_op(SysFuncArgs* a, LMVar* r) {
    int c;
    if (compare_args(a, r, c)) set_bool(r, c >= 0);
}
void json_lt_json_op(SysFuncArgs* a, LMVar* r) {
    int c;
    if (compare_args(a, r, c)) set_bool(r, c < 0);
}
void json_le_json_op(SysFuncArgs* a, LMVar* r) {
    int c;
    if (compare_args(a, r, c)) set_bool(r, c <= 0);
}

namespace {
// JSON_VALID's handlers record nothing: invalid text is an answer there, not
// a failure. A depth handler that returns makes the reader stop with an error.
void quiet_error(const char*, size_t) {}
void quiet_depth() {}
}  // namespace

// JSON_VALID(x): 1 for valid JSON text no deeper than the limit, else 0.
void json_valid(SysFuncArgs* a, LMVar* r) {
    if (a->argc != 1) lm_raise(3, ERR_TOO_FEW_ARGS);
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    TypeID t = a->types ? a->types[0] : TYPE_CHAR;
    if (t == TYPE_JSON) return set_i4(r, 1);
    if (t != TYPE_CHAR && t != TYPE_CLOB && t != 67) return set_i4(r, 0);
    LMStdString text;
    const CharSet* cs = json_db_charset();
    if (t == TYPE_CLOB) {
        Blob* b = lob_of(x);
        if (!b || !desc_text(b, text)) return set_i4(r, 0);
        if (b->charset) cs = get_charset(b->charset);
    } else {
        text = LMStdString(var_data(x), x->len);
    }
    JsonConvGuard g;
    int n = 0;
    const char* u = json_to_utf8(cs, text.data(), (int)text.size(), &n, &g.p);
    bool ok = is_valid_json(u, (size_t)n, quiet_error, quiet_depth);
    set_i4(r, ok ? 1 : 0);
}
