// XMLELEMENT, XMLATTRIBUTES, XMLFOREST and the aggregate XMLAGG. All four
// work on CHAR text of the database set and return CHAR: they write markup
// around the values they are given and insert the values unchanged (no
// escaping, no check). A caller that needs an XML value casts the result,
// which checks it then.
//
// XMLAGG's state is one value cell, NULL until the first non-NULL input, its
// text always in the cell's own buffer. A partial state travels between jobs
// as an image that reads like a cell: {u32 length, flags byte (0x08 for an
// empty value), 11 zero bytes, the text}; merge takes a state or an image.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/xml/xml.h"
#include "types/xml/xml_int.h"

namespace {

// The text of argument i as a new NUL-terminated copy (current context), or
// null for NULL or a value without a CHAR form. The text ends at its first
// NUL byte.
char* xml_func_convert(SysFuncArgs* a, int i) {
    LMVar* v = &a->args[i];
    if (var_is_null(v)) return nullptr;
    TypeID t = a->types ? a->types[i] : TYPE_CHAR;
    LMVar tmp{};
    LMVar* src = v;
    if (t != TYPE_CHAR && t != 67) {
        if (!convert_func(t, TYPE_CHAR)) return nullptr;
        convert_data(v, t, &tmp, TYPE_CHAR, 0);
        if (var_is_null(&tmp)) {
            ReleaseVar(&tmp);
            return nullptr;
        }
        src = &tmp;
    }
    const char* d = var_data(src);
    size_t n = strnlen(d, src->len);
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(r, d, n);
    r[n] = 0;
    if (src == &tmp) ReleaseVar(&tmp);
    return r;
}

// A growing text written into a result cell's own buffer.
struct Out {
    LMVar* r;
    uint32_t n = 0;
    explicit Out(LMVar* res) : r(res) {}
    void add(const char* p, size_t k) {
        if (!k) return;
        uint64_t need = (uint64_t)n + k + 1;
        if (need > 0x7FFFFFF0u) lm_raise(3, ERR_REC_LEN);
        char* b = var_reserve(r, (uint32_t)need);
        memcpy(b + n, p, k);
        n += (uint32_t)k;
    }
    void add(const char* s) { add(s, strlen(s)); }
    void done() {
        if (!n) {
            r->value.u8 = 0;
            set_inline(r, 0);
            return;
        }
        char* b = var_reserve(r, n + 1);
        b[n] = 0;
        r->value.ptr = b;
        r->len = n;
        r->flags = (uint8_t)((r->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
        r->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    }
};

// (name, value) pairs: each written by put.
template <class Put>
void pairs(SysFuncArgs* a, Put put) {
    for (int i = 0; i + 1 < a->argc; i += 2) {
        Freed name, value;
        name.p = xml_func_convert(a, i);
        value.p = xml_func_convert(a, i + 1);
        put(name.p ? name.p : "", value.p ? value.p : "");
    }
}

}  // namespace

void xml_element(SysFuncArgs* a, LMVar* result) {
    Freed name, attrs;
    name.p = a->argc > 0 ? xml_func_convert(a, 0) : nullptr;
    attrs.p = a->argc > 1 ? xml_func_convert(a, 1) : nullptr;
    const char* nm = name.p ? name.p : "";
    Out o(result);
    o.add("<");
    o.add(nm);
    if (attrs.p) o.add(attrs.p);  // begins with its own space
    o.add(">");
    for (int i = 2; i < a->argc; i++) {
        Freed c;
        c.p = xml_func_convert(a, i);
        if (c.p) o.add(c.p);
    }
    o.add("</");
    o.add(nm);
    o.add(">");
    o.done();
}

void xml_attributes(SysFuncArgs* a, LMVar* result) {
    Out o(result);
    pairs(a, [&o](const char* name, const char* value) {
        o.add(" ");
        o.add(name);
        o.add("=\"");
        o.add(value);
        o.add("\"");
    });
    o.done();
}

void xml_forest(SysFuncArgs* a, LMVar* result) {
    Out o(result);
    pairs(a, [&o](const char* name, const char* value) {
        o.add("<");
        o.add(name);
        o.add(">");
        o.add(value);
        o.add("</");
        o.add(name);
        o.add(">");
    });
    o.done();
}

// ---- XMLAGG ----------------------------------------------------------------------

namespace {

LMVar* st_of(void* s) { return (LMVar*)s; }

// The text of a partial (state or image); false for a NULL one.
bool partial_text(const void* other, const char** p, uint32_t* n) {
    const LMVar* v = (const LMVar*)other;
    if (v->len == 0 && !(v->flags & VAR_NOT_NULL)) return false;
    *n = v->len;
    *p = (v->flags & (VAR_OUT_LINE | VAR_DESC)) ? (const char*)v->value.ptr : (const char*)other + 16;
    return true;
}

void show_own(LMVar* st, uint32_t n) {
    st->buf[n] = 0;
    st->value.ptr = st->buf;
    st->len = n;
    st->flags = (uint8_t)((st->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    st->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}

void first_text(LMVar* st, const char* p, uint32_t n) {
    var_reserve(st, (n > 32 ? n : 32) + 1);
    memmove(st->buf, p, n);
    show_own(st, n);
}

// state + text, the buffer keeping 20 bytes of slack.
void append_text(LMVar* st, const char* p, uint32_t n) {
    uint64_t t = (uint64_t)st->len + n;
    if (t > 0x7FFFFFF0u) lm_raise(3, ERR_REC_LEN);
    if (st->buf_size < t + 21) {
        // var_reserve keeps the buffer's bytes when it regrows
        var_reserve(st, (uint32_t)(2 * (t + 20) + 1));
    }
    memcpy(st->buf + st->len, p, n);
    show_own(st, (uint32_t)t);
}

}  // namespace

void xmlagg_ini(void* state) { ReleaseVar(st_of(state)); }

void xml_agg(void* state, LMVar* value) {
    LMVar* st = st_of(state);
    if (var_is_null(value)) {
        set_error(1, 964);  // the aggregate ignored NULL values
        return;
    }
    const char* p = var_data(value);
    if (var_is_null(st)) return first_text(st, p, value->len);
    append_text(st, p, value->len);
}

void xmlagg_final(void*) {}

void xmlagg_concat2var(void* state, LMVar* out) {
    LMVar* st = st_of(state);
    uint32_t n = var_is_null(st) ? 0 : st->len;
    char* b = var_reserve(out, n + 17);
    memset(b, 0, 16);
    memcpy(b, &n, 4);
    if (!var_is_null(st) && n == 0) b[4] = (char)VAR_NOT_NULL;
    if (n) memcpy(b + 16, var_data(st), n);
    b[16 + n] = 0;
    out->value.ptr = b;
    out->len = n + 16;
    out->flags = (uint8_t)((out->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    out->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}

void xmlagg_merge(void* state, const void* other) {
    LMVar* st = st_of(state);
    const char* p;
    uint32_t n;
    if (!partial_text(other, &p, &n)) return;
    if (var_is_null(st)) return first_text(st, p, n);
    append_text(st, p, n);
}

// The result refers to the state's text instead of copying it.
void xmlagg_result(void* state, LMVar* result) {
    LMVar* st = st_of(state);
    result->len = st->len;
    result->flags = st->flags;
    result->value = st->value;
    result->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}
