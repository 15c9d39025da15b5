// The JSON aggregates: JSON_ARRAYAGG (one row per argument kind),
// JSON_OBJECTAGG, and MAX and MIN by the JSON order.
//
// The state is one value cell: NULL before the first row, afterwards a JSON
// value holding the whole text of the result so far (its own copy, in the
// context current when the row was accumulated). A partial state travels
// between jobs as an image that reads like a cell: {u32 text length, flags
// byte (0x08 for a not-NULL empty text), 11 zero bytes, the text}; a merge
// also takes a live state cell.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"
#include "types/json/json_int.h"
#include "types/numeric/decimal.h"

namespace {

enum { NOTICE_NULLS_SKIPPED = 964 };

LMVar* st_of(void* s) { return (LMVar*)s; }

void state_clear(LMVar* st) {
    ReleaseVar(st);
    memset(st, 0, sizeof *st);
}

// Replaces the state's text by n bytes (NULL for none).
void state_store(LMVar* st, const char* p, size_t n) {
    state_clear(st);
    if (n) json_str_to_json(p, n, st);
}

// The stored text of a JSON cell, unparsed.
LMStdString cell_json_text(LMVar* cell) {
    LMStdString out;
    json_cell_text(cell, out);
    return out;
}

LMStdString state_text(LMVar* st) { return cell_json_text(st); }

// The text of a partial state, given as its image or as a live state cell
// (the window operator merges running states directly); false for a NULL
// partial. hold keeps a live state's loaded text.
bool partial_text(const void* other, const char** p, size_t* n, LMStdString& hold) {
    const LMVar* v = (const LMVar*)other;
    if (v->len == 0 && !(v->flags & VAR_NOT_NULL)) return false;
    if (v->flags & VAR_DESC) {
        json_cell_text(const_cast<LMVar*>(v), hold);
        *p = hold.data(), *n = hold.size();
        return true;
    }
    *n = v->len;
    *p = (const char*)other + 16;
    return true;
}

// [e] for a NULL state, else the state's text with ", e" before its "]".
void append_element(LMVar* st, const char* e, size_t m) {
    LMStdString t;
    if (var_is_null(st)) {
        t.reserve(m + 2);
        t.push_back('[');
    } else {
        LMStdString old = state_text(st);
        t.reserve(old.size() + m + 2);
        t.append(old.data(), old.size() - 1);
        t.append(", ");
    }
    t.append(e, m);
    t.push_back(']');
    state_store(st, t.data(), t.size());
}

JsonDomPtr parse_text(const char* p, size_t n) {
    return JsonDom::parse(p, n, json_parse_error_handler, json_depth_error_handler);
}

void store_dom(LMVar* st, JsonDom* d) {
    JsonWrapper w(d, true);
    LMStdString out;
    w.to_string(&out, true, json_depth_error_handler);
    state_store(st, out.data(), out.size());
}

// The state as an object: a new one for a NULL state.
JsonDomPtr state_object(LMVar* st) {
    if (var_is_null(st)) return JsonDomPtr(new JsonObject());
    JsonWrapper w;
    json_load_dom(st, w);
    JsonDom* d = w.to_dom();
    w.release();
    return JsonDomPtr(d);
}

// Every member of from added to the object to (a key of both takes from's).
void add_members(JsonObject* to, const JsonObject* from, size_t limit) {
    for (size_t i = 0; i < from->cardinality() && i < limit; i++) {
        const JsonObject::Member& m = from->member(i);
        to->add_clone(m.key.data(), m.key.size(), m.value);
    }
}

void minmax(LMVar* st, LMVar* v, bool is_min) {
    if (var_is_null(v)) {
        set_error(1, NOTICE_NULLS_SKIPPED);
        return;
    }
    if (!var_is_null(st)) {
        int c = json_compare(lob_of(st), 16, lob_of(v), 16);
        if (is_min ? c <= 0 : c >= 0) return;
    }
    LMStdString t = cell_json_text(v);
    state_store(st, t.data(), t.size());
}

void minmax_merge(LMVar* st, const void* other, bool is_min) {
    const char* p;
    size_t n;
    LMStdString hold;
    if (!partial_text(other, &p, &n, hold)) return;
    if (var_is_null(st)) return state_store(st, p, n);
    JsonWrapper mine;
    json_load_dom(st, mine);
    JsonDomPtr theirs = parse_text(p, n);
    JsonWrapper w(theirs.get(), true);
    int c = mine.compare(w, nullptr);
    if (is_min ? c > 0 : c < 0) store_dom(st, theirs.get());
}

}  // namespace

void json_agg_ini(void* s) { state_clear(st_of(s)); }
void json_agg_final(void*) {}

void json_agg_result(void* s, LMVar* r) {
    LMVar* st = st_of(s);
    r->len = st->len;
    r->flags = st->flags;
    r->value = st->value;
    r->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}

void json_agg2var(void* s, LMVar* r) {
    LMVar* st = st_of(s);
    LMStdString t;
    if (!var_is_null(st)) t = state_text(st);
    uint32_t n = (uint32_t)t.size();
    char* b = (char*)mc_alloc(curr_mem(), n + 17);
    memset(b, 0, 16);
    memcpy(b, &n, 4);
    if (!var_is_null(st) && n == 0) b[4] = (char)VAR_NOT_NULL;
    if (n) memcpy(b + 16, t.data(), n);
    b[16 + n] = 0;
    ReleaseVar(r);
    r->buf = b;
    r->buf_size = n + 17;
    r->value.ptr = b;
    r->len = n + 16;
    r->flags = VAR_NOT_NULL | VAR_OUT_LINE;
}

// ---- JSON_ARRAYAGG ----------------------------------------------------------------

void json_arrrayagg(void* s, LMVar* v) {
    if (var_is_null(v)) return append_element(st_of(s), "null", 4);
    LMStdString t = cell_json_text(v);
    append_element(st_of(s), t.data(), t.size());
}

void json_arrrayagg_number(void* s, LMVar* v) {
    if (var_is_null(v)) return append_element(st_of(s), "null", 4);
    char buf[64];
    int n = numeric2str((const uint8_t*)var_data(v), (int)v->len, buf);
    append_element(st_of(s), buf, (size_t)n);
}

void json_arrrayagg_double(void* s, LMVar* v) {
    if (var_is_null(v)) return append_element(st_of(s), "null", 4);
    // The writer's form: a text that reads back as the same double, and
    // error 4 for a value JSON text cannot hold.
    char buf[40];
    int n = json_format_double(v->value.r8, buf);
    append_element(st_of(s), buf, (size_t)n);
}

void json_arrrayagg_bool(void* s, LMVar* v) {
    if (var_is_null(v)) return append_element(st_of(s), "null", 4);
    bool b = var_data(v)[0] != 0;
    append_element(st_of(s), b ? "true" : "false", b ? 4 : 5);
}

void json_arrrayagg_char(void* s, LMVar* v) {
    if (var_is_null(v)) return append_element(st_of(s), "null", 4);
    JsonConvGuard g;
    int n = 0;
    const char* u = json_to_utf8(json_db_charset(), var_data(v), (int)v->len, &n, &g.p);
    LMStdString q;
    double_quote(u, (size_t)n, &q);
    append_element(st_of(s), q.data(), q.size());
}

void json_arrayagg_merge(void* s, const void* other) {
    LMVar* st = st_of(s);
    const char* p;
    size_t n;
    LMStdString hold;
    if (!partial_text(other, &p, &n, hold)) return;
    if (var_is_null(st)) return state_store(st, p, n);
    if (n <= 2) return;  // an empty partial array adds nothing
    append_element(st, p + 1, n - 2);
}

// ---- JSON_OBJECTAGG ---------------------------------------------------------------

void json_objectagg(void* s, LMVar* v) {
    LMVar* st = st_of(s);
    if (var_is_null(v)) return;
    JsonDomPtr obj = state_object(st);
    JsonWrapper arg;
    json_load_dom(v, arg);
    if (arg.type() == J_OBJECT)
        add_members(static_cast<JsonObject*>(obj.get()), static_cast<const JsonObject*>(arg.to_dom()), 1);
    store_dom(st, obj.get());
}

void json_objectagg_merge(void* s, const void* other) {
    LMVar* st = st_of(s);
    const char* p;
    size_t n;
    LMStdString hold;
    if (!partial_text(other, &p, &n, hold)) return;
    if (var_is_null(st)) return state_store(st, p, n);
    JsonDomPtr obj = state_object(st);
    JsonDomPtr theirs = parse_text(p, n);
    if (obj->json_type() == J_OBJECT && theirs && theirs->json_type() == J_OBJECT)
        add_members(static_cast<JsonObject*>(obj.get()), static_cast<const JsonObject*>(theirs.get()), SIZE_MAX);
    store_dom(st, obj.get());
}

// ---- MAX and MIN ------------------------------------------------------------------

void json_max(void* s, LMVar* v) { minmax(st_of(s), v, false); }
void json_min(void* s, LMVar* v) { minmax(st_of(s), v, true); }
void json_maxagg_merge(void* s, const void* other) { minmax_merge(st_of(s), other, false); }
void json_minagg_merge(void* s, const void* other) { minmax_merge(st_of(s), other, true); }
