// The XML type (number 64) and XML[] (10064): values are the UTF-8 text of
// one well-formed document, held through a LOB descriptor like a CLOB value
// so that rows store, read and ship them with the LOB machinery. The text is
// checked once when a value is made and kept exactly as given; nothing
// parsed is stored.
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/array/array.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/string/strconv.h"
#include "types/xml/xml.h"
#include "types/xml/xml_int.h"

// ---- character sets --------------------------------------------------------------

Freed::~Freed() {
    if (p) mc_free(p);
}

const CharSet* xml_db_charset() {
    Thd* t = curr_thd();
    return t ? t->charset : nullptr;
}

namespace {

const CharSet* utf8_set() { return &lm_charset_utf8_general_ci; }

bool is_utf8(const CharSet* cs) { return !cs || (cs->charset_name && !strcasecmp(cs->charset_name, "utf8")); }

// n bytes of cs as a new NUL-terminated text of to (current context).
char* convert(const CharSet* from, const CharSet* to, const char* p, int n, int* out_n) {
    if (n > 0 && !(is_utf8(from) && is_utf8(to))) return strconv(curr_mem(), from, to, p, n, out_n);
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)(n > 0 ? n : 0) + 1);
    if (n > 0) memcpy(r, p, (size_t)n);
    r[n > 0 ? n : 0] = 0;
    *out_n = n > 0 ? n : 0;
    return r;
}

// The text of a descriptor read at any address (a descriptor in a row image
// need not be aligned); false for a kind no reader knows.
bool desc_text(const void* desc, std::string& out) {
    LobData d;
    if (!d.load_at(desc)) return false;
    out = std::string(d.p ? d.p : "", d.n);
    return true;
}

// UTF-8 text checked and made the XML value of result.
void make_xml(const char* utf8, int n, LMVar* result) {
    if (!is_vaild_xmlstr(utf8, (size_t)(n > 0 ? n : 0))) lm_raise(3, ERR_XML_FORMAT);
    set_lob_owned(result, utf8, (uint32_t)n);
}

}  // namespace

char* xml_to_utf8(const char* text, int length, int* out_length) {
    return convert(xml_db_charset(), utf8_set(), text, length, out_length);
}

char* xml_from_utf8(const char* text, int length, int* out_length) {
    return convert(utf8_set(), xml_db_charset(), text, length, out_length);
}

bool xml_cell_text(LMVar* cell, std::string& out) {
    if (var_is_null(cell)) return false;
    Blob* b = lob_of(cell);
    return b && desc_text(b, out);
}

char* dbcast2utf8(const char* text, int length, int* out_length, bool wrap) {
    if (!wrap) return xml_to_utf8(text, length, out_length);
    int n = length > 0 ? length : 0;
    char* w = (char*)mc_alloc(curr_mem(), (uint32_t)n + 14);
    memcpy(w, "<LUMO>", 6);
    if (n) memcpy(w + 6, text, (size_t)n);
    memcpy(w + 6 + n, "</LUMO>", 8);
    char* r = xml_to_utf8(w, n + 13, out_length);
    mc_free(w);
    return r;
}

// ---- casts -----------------------------------------------------------------------

void str_to_xml(LMVar* src, int, LMVar* result) {
    if (var_is_null(src)) return set_lob_null(result);
    Freed u;
    int n = 0;
    u.p = xml_to_utf8(var_data(src), (int)src->len, &n);
    make_xml(u.p, n, result);
}

void xml_in(LMVar* src, int typmod, LMVar* result) { str_to_xml(src, typmod, result); }

void xmltype(SysFuncArgs* a, LMVar* result) { str_to_xml(&a->args[0], -1, result); }

void clob_to_xml(LMVar* src, int, LMVar* result) {
    if (var_is_null(src)) return set_lob_null(result);
    std::string text;
    Blob* b = lob_of(src);
    if (!b || !desc_text(b, text)) return set_lob_null(result);
    // A CLOB may record the set of its text; else it is the database's.
    const CharSet* cs = b->charset ? get_charset(b->charset) : xml_db_charset();
    Freed u;
    int n = 0;
    u.p = convert(cs, utf8_set(), text.data(), (int)text.size(), &n);
    make_xml(u.p, n, result);
}

void xml_to_char(LMVar* src, int, LMVar* result) {
    std::string text;
    if (!xml_cell_text(src, text)) return SetNull(result);
    Freed c;
    int n = 0;
    c.p = xml_from_utf8(text.data(), (int)text.size(), &n);
    SetData(result, c.p, (uint32_t)n);
}

void xml_out(LMVar* src, int typmod, LMVar* result) { xml_to_char(src, typmod, result); }

void xml_to_clob(LMVar* src, int, LMVar* result) {
    std::string text;
    if (!xml_cell_text(src, text)) return set_lob_null(result);
    Freed c;
    int n = 0;
    c.p = xml_from_utf8(text.data(), (int)text.size(), &n);
    set_lob_owned(result, c.p, (uint32_t)n);
}

// ---- descriptor slots ------------------------------------------------------------

// XML text goes out as character LOB text whose source set is UTF-8,
// whatever set a stored descriptor records.
void xml_output(LMVar* cell, DBC* session) {
    Blob* b = var_is_null(cell) ? nullptr : lob_of(cell);
    if (!b || !b->charset) return char_lob_output(cell, session, const_cast<CharSet*>(utf8_set()));
    std::string text;
    if (!desc_text(b, text)) return char_lob_output(cell, session, const_cast<CharSet*>(utf8_set()));
    LMVar tmp{};
    set_lob_ref(&tmp, text.data(), (uint32_t)text.size());
    char_lob_output(&tmp, session, const_cast<CharSet*>(utf8_set()));
    ReleaseVar(&tmp);
}

void xml_import(char* text, int, int length, int, LMVar* cell) {
    if (length <= 0) return set_lob_null(cell);
    Thd* t = curr_thd();
    const CharSet* client = t && t->client_charset ? (const CharSet*)t->client_charset : xml_db_charset();
    Freed u;
    int n = 0;
    u.p = convert(client, utf8_set(), text, (int)strnlen(text, (size_t)length), &n);
    make_xml(u.p, n, cell);
}

void xml_restore(char* data, LMVar* cell, int length, CharSet*) {
    set_lob_ref(cell, data, length > 0 ? (uint32_t)length : 0);
}

// The stored field at the cursor (a 4-byte length in host order, UTF-8
// text) as a quoted SQL literal in the database set, quotes doubled.
void xml_modify(XString& sql, char*& cursor, int) {
    int32_t n;
    memcpy(&n, cursor, 4);
    if (n < 0) n = 0;
    Freed c;
    int m = 0;
    c.p = xml_from_utf8(cursor + 4, n, &m);
    m = (int)strnlen(c.p, (size_t)m);
    sql += "'";
    int from = 0;
    for (int i = 0; i < m; i++) {
        if (c.p[i] != '\'') continue;
        sql.append(c.p + from, (size_t)(i + 1 - from));
        sql += "'";
        from = i + 1;
    }
    sql.append(c.p + from, (size_t)(m - from));
    sql += "'";
    cursor += 4 + n;
}

TType* make_type_xml(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_XML, "XML", 16);
    t->is_lob = 1;
    t->output = xml_output;
    t->in = xml_in;
    t->out = xml_out;
    t->import = xml_import;
    t->modify = xml_modify;
    t->restore = xml_restore;
    return t;
}

// ---- XML[] -----------------------------------------------------------------------

// Every element is read by xml_in, so each is converted and checked (1364).
void cast_str_to_xml_array(LMVar* src, int typmod, LMVar* result) {
    if (var_is_null(src) || src->len == 0) return SetNull(result);
    array_cast_from_text(src, typmod, result, TYPE_XML);
}

void xml_import_arr(char* text, int, int length, int, LMVar* cell) { array_import_text(text, length, cell, TYPE_XML); }

// A stored XML[] restores through a reference like every other array.
TType* make_type_xml_array(MemCtx* mem) {
    return new_array_type(mem, TYPE_XML, "XML[]", xml_in, xml_out, cast_str_to_xml_array, xml_import_arr);
}
