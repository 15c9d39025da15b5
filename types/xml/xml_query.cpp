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

// ---- the rows of the table functions -------------------------------------------------

namespace {

// A text of the evaluator (UTF-8) as a CHAR cell of the database set; an
// empty text is NULL.
void text_cell(const char* data, int32_t len, LMVar* cell) {
    memset((void*)cell, 0, sizeof *cell);
    if (len <= 0) return;
    Freed conv;
    int n = 0;
    conv.p = xml_from_utf8(data, len, &n);
    SetData(cell, conv.p, (uint32_t)n);
}

// A CHAR argument as UTF-8 (an empty text for NULL), in the current context.
char* arg_utf8(LMVar* v, int* n) {
    if (var_is_null(v)) return dbcast2utf8("", 0, n, false);
    return dbcast2utf8(var_data(v), (int)v->len, n, false);
}

}  // namespace

int32_t xml_sequence_cells(LMVar* text, LMVar** cells) {
    *cells = nullptr;
    if (!text || var_is_null(text)) return -1;
    Freed wrapped;
    int wn = 0;
    wrapped.p = dbcast2utf8(var_data(text), (int)text->len, &wn, true);
    SeqItem* items = lm_sequence(wrapped.p, (size_t)wn, "/LUMO/*");
    int32_t count = 0;
    for (SeqItem* i = items; i; i = i->next) count++;
    LMVar* out = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(count ? count : 1)));
    int32_t k = 0;
    for (SeqItem* i = items; i; i = i->next) {
        // An element is never empty text; keep it a value all the same.
        if (i->len > 0) text_cell(i->data, i->len, &out[k]);
        else SetData(&out[k], "", 0);
        k++;
    }
    *cells = out;
    return count;
}

int32_t xml_table_cells(SysFuncArgs* a, LMVar** cells, int32_t* cols) {
    *cells = nullptr;
    *cols = 0;
    int32_t n = a->argc >= 3 ? (a->argc - 3) / 2 : 0;
    if (n <= 0) return 0;
    *cols = n;
    Freed doc, row;
    int dn = 0, rn = 0;
    doc.p = arg_utf8(&a->args[2], &dn);
    row.p = arg_utf8(&a->args[1], &rn);
    TType** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)n));
    Freed type_block;
    type_block.p = (char*)types;
    SeqList* paths = nullptr;
    SeqList** tail = &paths;
    for (int32_t j = 0; j < n; j++) {
        LMVar* tn = &a->args[4 + 2 * j];
        std::string name = var_is_null(tn) ? std::string() : std::string(var_data(tn), tn->len);
        types[j] = get_type(name.c_str());
        if (!types[j]) lm_raise(3, ERR_TYPE_NO_EXIST, name.c_str());
        int pn = 0;
        auto* l = (SeqList*)mc_alloc0(curr_mem(), sizeof(SeqList));
        l->path = arg_utf8(&a->args[3 + 2 * j], &pn);
        *tail = l;
        tail = &l->next;
    }
    SeqItem* items = lm_table(doc.p, (size_t)dn, row.p, paths);
    int32_t count = 0;
    for (SeqItem* i = items; i; i = i->next) count++;
    count -= count % n;  // whole rows only
    LMVar* out = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(count ? count : 1)));
    *cells = out;
    int32_t k = 0;
    for (SeqItem* i = items; i && k < count; i = i->next, k++) {
        LMVar text{};
        text_cell(i->data, i->len, &text);
        TType* t = types[k % n];
        if (var_is_null(&text)) continue;  // NULL of the column's type
        if (t->type_id == TYPE_CHAR) {
            out[k] = text;
            continue;
        }
        bool ok = convert_data(&text, TYPE_CHAR, &out[k], t->type_id, 0);
        ReleaseVar(&text);
        if (!ok) lm_raise(3, ERR_TYPE_CONVER, "CHAR", t->name ? t->name : "?");
    }
    return count;
}
