// The SQL functions that look into XML values: EXTRACT, EXTRACTVALUE,
// XMLQUERY, XMLEXISTS and the evaluation of XMLCAST. XML arguments are UTF-8
// already and go to the query routines as stored; query texts are brought
// from the database set into UTF-8 first, and every answer goes back into
// the database set as CHAR.
#include <cstring>
#include <string>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/xml/xml.h"
#include "types/xml/xml_int.h"

namespace {

enum Kind { K_EXTRACT = 0, K_EXTRACTVALUE = 1, K_XMLQUERY = 2 };

// The answer of one routine in the database set, or null for nothing.
char* exec_extract(SysFuncArgs* a, int* out_length, Kind kind) {
    *out_length = 0;
    std::string doc;
    if (a->argc < 2 || !xml_cell_text(&a->args[0], doc)) return nullptr;
    LMVar* q = &a->args[1];
    if (var_is_null(q)) lm_raise(3, ERR_XPATH);
    Freed query;
    int qn = 0;
    query.p = xml_to_utf8(var_data(q), (int)q->len, &qn);
    Freed got;
    int n = 0;
    switch (kind) {
    case K_EXTRACT: got.p = lm_extract(doc.data(), doc.size(), query.p, &n); break;
    case K_EXTRACTVALUE: got.p = lm_extractvalue(doc.data(), doc.size(), query.p, &n); break;
    case K_XMLQUERY: got.p = lm_xquery(doc.data(), doc.size(), query.p, &n); break;
    }
    if (!got.p) return nullptr;
    return xml_from_utf8(got.p, n, out_length);
}

void answer(SysFuncArgs* a, LMVar* result, Kind kind) {
    Freed r;
    int n = 0;
    r.p = exec_extract(a, &n, kind);
    if (!r.p) return SetNull(result);
    SetData(result, r.p, (uint32_t)n);
}

}  // namespace

void xml_extract(SysFuncArgs* a, LMVar* result) { answer(a, result, K_EXTRACT); }
void xml_extractvalue(SysFuncArgs* a, LMVar* result) { answer(a, result, K_EXTRACTVALUE); }

// XMLQUERY(query PASSING value) and XMLEXISTS(query PASSING value) reach
// their handlers as (query, value).
void xml_query(SysFuncArgs* a, LMVar* result) {
    if (a->argc < 2) return SetNull(result);
    LMVar cells[2] = {a->args[1], a->args[0]};
    TypeID types[2] = {TYPE_XML, TYPE_CHAR};
    SysFuncArgs swapped{2, types, cells};
    answer(&swapped, result, K_XMLQUERY);
}

void xml_exists(SysFuncArgs* a, LMVar* result) {
    std::string doc;
    if (a->argc < 2 || !xml_cell_text(&a->args[1], doc)) return SetNull(result);
    LMVar* q = &a->args[0];
    if (var_is_null(q)) return set_bool(result, false);
    Freed query;
    int qn = 0;
    query.p = xml_to_utf8(var_data(q), (int)q->len, &qn);
    set_bool(result, isNodeExists(doc.data(), doc.size(), query.p));
}

void xmlcast(TypeID target, int32_t typmod, LMVar* value, LMVar* result) {
    std::string doc;
    if (!xml_cell_text(value, doc)) return SetNull(result);
    Freed text;
    text.p = lm_cast(doc.c_str());
    Freed conv;
    int n = 0;
    conv.p = xml_from_utf8(text.p, (int)strlen(text.p), &n);
    LMVar cell{};
    SetData(&cell, conv.p, (uint32_t)n);
    bool ok = convert_data(&cell, TYPE_CHAR, result, target, typmod);
    ReleaseVar(&cell);
    if (!ok) {
        TType* t = get_type(target);
        lm_raise(3, ERR_TYPE_CONVER, "CHAR", t && t->name ? t->name : "?");
    }
}
