// The SQL functions that read a JSON value: JSON_EXTRACT with `->` and
// `->>`, JSON_VALUE, MEMBER OF, JSON_KEYS, JSON_LENGTH, JSON_DEPTH and
// JSON_TYPE, and the argument readers the other JSON functions share.
//
// Every function answers NULL for a NULL document; documents are parsed on
// use, paths are converted to UTF-8 and parsed for each call.
#include <cstring>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/lob_internal.h"
#include "types/core/cast.h"
#include "types/core/json.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/time_types.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"
#include "types/json/json_int.h"
#include "types/json/json_path.h"
#include "types/numeric/decimal.h"

namespace {

// Codes raised here by number: 604 in json_extract, 623 and 380 in json_value.
enum { ERR_TOO_FEW_ARGS = 604, ERR_ARG_TYPE = 623, ERR_OUT_OF_RANGE = 380 };

// For error messages only: a type that is not registered or has no name shows as UDT.
const char* type_name(TypeID t) {
    TType* x = get_type(t);
    return x && x->name ? x->name : "UDT";
}

bool is_char_type(TypeID t) { return t == TYPE_CHAR || t == TYPE_CLOB || t == 67; }

// Releases a temporary cell on every path.
struct CellGuard {
    // Zeroed at the start, because the destructor also runs when the cell was never filled, as
    // when a conversion raises.
    LMVar v{};
    ~CellGuard() { ReleaseVar(&v); }
};

}  // namespace

// The caller must have ruled out a NULL cell. A JSON cell is loaded as it is, numbers and booleans
// are wrapped, and everything else goes through conversion to JSON.
void json_read_doc_arg(LMVar* cell, TypeID t, JsonWrapper& w) {
    if (t == TYPE_JSON) return json_load_dom(cell, w);
    // Numbers and booleans are JSON scalars of their own kind.
    if (t == TYPE_BOOL || (t >= TYPE_I1 && t <= TYPE_R8)) {
        // The range test above leans on the numeric order of the TypeID values: any type numbered
        // between TYPE_I1 and TYPE_R8 is handled here and never parsed as text.
        get_json_wrapper(w, t, cell);
        return;
    }
    CellGuard tmp;
    if (!convert_data(cell, t, &tmp.v, TYPE_JSON, -1)) lm_raise(3, ERR_TYPE_CONVER, type_name(t), "JSON");
    // Text that normalises to nothing is no document.
    if (var_is_null(&tmp.v)) lm_raise(3, ERR_INVALID_JSON, "The document is empty.", 0);
    json_load_dom(&tmp.v, w);
}

// A null types array means the path is already TYPE_CHAR, which is how the operator forms call it.
// Callers test the cell for NULL first.
void json_read_path_arg(LMVar* cell, const TypeID* types, int i, bool forbid_many, JsonPath* path) {
    TypeID t = types ? types[i] : TYPE_CHAR;
    if (t == TYPE_CHAR || t == 67) return parse_path(var_data(cell), cell->len, forbid_many, path);
    CellGuard tmp;
    bool ok = false;
    try {
        // A conversion can fail by returning false or by raising; both end in the same path error
        // at offset 1, so the caller sees a bad path rather than a bad cast.
        ok = convert_data(cell, t, &tmp.v, TYPE_CHAR, -1);
    } catch (const LMEx1&) {
        ok = false;
    }
    if (!ok || var_is_null(&tmp.v)) lm_raise(3, ERR_JSON_PATH_PARSE, 1);
    parse_path(var_data(&tmp.v), tmp.v.len, forbid_many, path);
}

// ---- JSON_EXTRACT, -> and ->> ------------------------------------------------------

void json_extract(LMVar* args, LMVar* result, int count, const TypeID* types, bool quote) {
    // The count includes the document, so at least one path is required.
    if (count < 2) lm_raise(3, ERR_TOO_FEW_ARGS);
    // The kind of NULL follows the result: a LOB null where JSON is returned, a plain one where
    // text is.
    if (var_is_null(&args[0])) return quote ? set_lob_null(result) : SetNull(result);
    JsonWrapper doc;
    json_read_doc_arg(&args[0], types ? types[0] : TYPE_JSON, doc);
    // Decides the shape of the result, not the number of hits: two paths (count 3) give an array
    // even if only one of them matches.
    bool many = count > 2;
    JsonWrapperVector hits;
    for (int i = 1; i < count; i++) {
        // A NULL path makes the whole result NULL, even when earlier paths have already matched.
        if (var_is_null(&args[i])) return quote ? set_lob_null(result) : SetNull(result);
        JsonPath path;
        json_read_path_arg(&args[i], types, i, false, &path);
        if (path.can_match_many()) many = true;
        // Hits of all paths gather in one vector, in the order the paths were given. A true return
        // from seek is a failure, not a match.
        if (doc.seek(path, path.leg_count(), hits, true, false)) return quote ? set_lob_null(result) : SetNull(result);
    }
    if (hits.empty()) return quote ? set_lob_null(result) : SetNull(result);
    JsonWrapper value;
    if (!many) {
        value = static_cast<JsonWrapper&&>(hits[0]);
    } else {
        // With the document [7], the path $[*] has one hit but can match many, so the answer is
        // [7], while $[0] gives 7.
        auto* a = new JsonArray();
        value = JsonWrapper(a, false);
        a->reserve(hits.size());
        // release() hands each value over to the array, so the vector no longer owns it and it is
        // not freed twice.
        for (size_t i = 0; i < hits.size(); i++) a->append_alias(hits[i].release());
    }
    if (quote) json_wrapper_result(value, result);
    else wrapper_to_str(value, result);
}

void json_extract_mtd(SysFuncArgs* a, LMVar* r) { json_extract(a->args, r, a->argc, a->types, true); }
// The operators have exactly one path and pass no types, so the left side must already be JSON and
// the right side TYPE_CHAR.
void json_extract_op(SysFuncArgs* a, LMVar* r) { json_extract(a->args, r, 2, nullptr, true); }
void json_extract_unquote_op(SysFuncArgs* a, LMVar* r) { json_extract(a->args, r, 2, nullptr, false); }

// ---- JSON_VALUE ---------------------------------------------------------------------

namespace {

// The result becomes a default cell's value: moved, not copied.
void take_default(LMVar* result, LMVar* def) {
    ReleaseVar(result);
    *result = *def;
    // Both cells now hold the same pointers; zeroing the default leaves one owner, so a later
    // release of it cannot free the result's data.
    memset(def, 0, sizeof *def);
    if (!(result->flags & VAR_NOT_NULL)) SetNull(result);
}

bool thd_error_recorded() {
    Thd* t = curr_thd();
    return t && t->err_index != 0;
}

// Wipes the recorded error so that a later thd_error_recorded() answers only for what happened in
// between.
void clear_thd_slot() {
    Thd* t = curr_thd();
    if (!t) return;
    t->err_level = t->err_index = t->err_code = 0;
    t->err_text[0] = 0;
}

// Records a value that does not fit the RETURNING type as a notice, as the
// coercions do, so the ON ERROR rule decides.
void note_out_of_range() { set_error(1, ERR_DATA_LEN); }

// The single match converted to the RETURNING type.
void coerce_match(JsonWrapper& m, TypeID rt, int32_t typmod, LMVar* r) {
    // A value that does not fit is reported only through the thread's error slot, and r may then
    // be left unset. The caller must clear the slot before the call and test it afterwards.
    switch (rt) {
    case TYPE_BOOL: set_bool(r, m.coerce_int(false) != 0); return;
    case TYPE_I1: case TYPE_I2: case TYPE_I4: case TYPE_I8: {
        int64_t v = m.coerce_int(false);
        int64_t lo = rt == TYPE_I1 ? INT8_MIN : rt == TYPE_I2 ? INT16_MIN : rt == TYPE_I4 ? INT32_MIN : INT64_MIN;
        int64_t hi = rt == TYPE_I1 ? INT8_MAX : rt == TYPE_I2 ? INT16_MAX : rt == TYPE_I4 ? INT32_MAX : INT64_MAX;
        // For TYPE_I1 the bounds are -128 and 127, so 300 is noted and r is not written. For
        // TYPE_I8 they span the whole of int64_t and this test never fires.
        if (v < lo || v > hi) return note_out_of_range();
        if (rt == TYPE_I1) set_i1(r, (int8_t)v);
        else if (rt == TYPE_I2) set_i2(r, (int16_t)v);
        else if (rt == TYPE_I4) set_i4(r, (int32_t)v);
        else set_i8(r, v);
        return;
    }
    case TYPE_NUM: json_decimal_result(m, typmod, r); return;
    case TYPE_R4: set_r4(r, (float)m.coerce_real()); return;
    case TYPE_R8: set_r8(r, m.coerce_real()); return;
    case TYPE_DATE: case TYPE_TIME: case TYPE_DATETIME: {
        CellGuard text;
        wrapper_to_str(m, &text.v);
        LMStdString z(var_data(&text.v), text.v.len);
        // The date parsers are given only a pointer, so the text needs a terminator of its own.
        z.push_back('\0');
        if (rt == TYPE_DATE) set_i4(r, str2date(z.data(), dt_curr_format(), -1));
        else if (rt == TYPE_DATETIME) set_i8(r, str2dt(z.data(), dt_curr_format(), typmod));
        else {
            // Text that is not a time is a value that does not convert.
            try {
                set_i4(r, str2time(z.data(), typmod));
            } catch (const LMEx1&) {
                // The raised error is wiped first, so that the slot holds just the notice.
                clear_thd_slot();
                note_out_of_range();
            }
        }
        return;
    }
    case TYPE_CHAR: wrapper_to_str(m, r); return;
    case TYPE_JSON: json_wrapper_result(m, r); return;
    // Raised as an exception, so an unsupported RETURNING type is an error whatever the ON ERROR
    // rule says.
    default: lm_raise(3, ERR_FUNC_RET_TYPE, "JSON_VALUE");
    }
}

}  // namespace

// Cells: 0 the document, 1 the path, 2 and 3 the ON EMPTY flag and default, 4 and 5 the ON ERROR
// flag and default. A default is moved out of its cell, so the cells are changed by the call.
void json_value(LMVar* cells, int32_t doc_type, int32_t path_type, int32_t ret_type, int32_t ret_len, LMVar* result) {
    if (var_is_null(&cells[0])) return ret_type == TYPE_JSON ? set_lob_null(result) : SetNull(result);
    bool error_on_empty = cells[2].value.i1 != 0, error_on_error = cells[4].value.i1 != 0;
    CellGuard doc, path;
    bool doc_failed = false;
    ErrSlot doc_error;
    if (is_char_type(doc_type)) {
        try {
            convert_data(&cells[0], doc_type, &doc.v, TYPE_JSON, -1);
            if (var_is_null(&doc.v)) lm_raise(3, ERR_INVALID_JSON, "The document is empty.", 0);
        } catch (const LMEx1&) {
            // The failure is only remembered here: the path is still checked first, so a NULL path
            // gives NULL and a malformed path raises even when the document is bad too.
            doc_failed = true;
            doc_error = ErrSlot();
            clear_thd_slot();
        }
    } else if (doc_type != TYPE_JSON) {
        // Numbers and booleans are refused as documents here, unlike in json_read_doc_arg.
        lm_raise(3, ERR_ARG_TYPE, " 1 ");
    }
    if (var_is_null(&cells[1])) return ret_type == TYPE_JSON ? set_lob_null(result) : SetNull(result);
    if (!is_char_type(path_type)) lm_raise(3, ERR_ARG_TYPE, " 2 ");
    LMVar* path_text = &cells[1];
    if (path_type == TYPE_CLOB) {
        convert_data(&cells[1], path_type, &path.v, TYPE_CHAR, -1);
        // The converted text belongs to the guard declared at the top, which keeps it alive while
        // it is parsed.
        path_text = &path.v;
    }
    JsonPath p;
    // Wildcards are allowed: what counts is how many values are found, not how many the path could
    // find.
    parse_path(var_data(path_text), path_text->len, false, &p);
    if (doc_failed) {
        if (error_on_error) {
            doc_error.restore();
            lm_raise0();
        }
        return take_default(result, &cells[5]);
    }
    JsonWrapper w;
    json_load_dom(doc_type == TYPE_JSON ? &cells[0] : &doc.v, w);
    JsonWrapperVector hits;
    if (w.seek(p, p.leg_count(), hits, true, false)) return SetNull(result);
    if (hits.empty()) {
        if (error_on_empty) lm_raise(3, ERR_NOT_FOUND_VALUE, "JSON_VALUE");
        return take_default(result, &cells[3]);
    }
    // The path $[*] over [1,2] has two hits and falls under ON ERROR; over [1] it has one, which
    // is converted as usual.
    if (hits.size() > 1) {
        if (error_on_error) lm_raise(3, ERR_MORE_THAN_ONE_VALUE, "JSON_VALUE");
        return take_default(result, &cells[5]);
    }
    // Anything recorded before this point would otherwise be taken for a failed conversion below.
    clear_thd_slot();
    // A JSON null that was found is SQL NULL; neither ON EMPTY nor ON ERROR applies.
    if (hits[0].type() == J_NULL) return ret_type == TYPE_JSON ? set_lob_null(result) : SetNull(result);
    coerce_match(hits[0], (TypeID)ret_type, ret_len, result);
    if (thd_error_recorded()) {
        // The notice has served its purpose and must not outlive a call that ends with the
        // default.
        clear_thd_slot();
        if (error_on_error) lm_raise(3, ERR_OUT_OF_RANGE);
        take_default(result, &cells[5]);
    }
}

// ---- MEMBER OF ----------------------------------------------------------------------

void json_member_of(LMVar* cells, LMVar* result) {
    // Cell 0 is the JSON document, cell 1 the value looked for, and cell 2 carries the type id of
    // that value.
    if (var_is_null(&cells[0]) || var_is_null(&cells[1])) return SetNull(result);
    JsonWrapper doc, value;
    json_load_dom(&cells[0], doc);
    get_json_wrapper(value, (TypeID)cells[2].value.i4, &cells[1]);
    value.to_dom();
    int found = 0;
    // Only the array's own elements are compared, stopping at the first equal one; nested arrays
    // are compared whole, not searched. A document that is not an array is compared as a single
    // value.
    if (doc.type() == J_ARRAY) {
        for (uint32_t i = 0; i < doc.length() && !found; i++)
            if (value.compare(doc[i], nullptr) == 0) found = 1;
    } else {
        found = value.compare(doc, nullptr) == 0;
    }
    set_i4(result, found);
}

// ---- JSON_KEYS, JSON_LENGTH, JSON_DEPTH, JSON_TYPE ----------------------------------

namespace {

void json_keys(SysFuncArgs* a, LMVar* r, bool has_path) {
    if (var_is_null(&a->args[0])) return set_lob_null(r);
    JsonWrapper doc;
    json_load_dom(&a->args[0], doc);
    // Declared outside the path branch because v may point into it until the keys are read.
    JsonWrapperVector hits;
    JsonWrapper* v = &doc;
    if (has_path) {
        if (var_is_null(&a->args[1])) return set_lob_null(r);
        JsonPath p;
        // A path that can match several values is an error here, not a NULL.
        json_read_path_arg(&a->args[1], a->types, 1, true, &p);
        if (doc.seek(p, p.leg_count(), hits, false, false) || hits.size() != 1) return set_lob_null(r);
        v = &hits[0];
    }
    if (v->type() != J_OBJECT) return set_lob_null(r);
    auto* keys = new JsonArray();
    JsonWrapper out(keys, false);
    JsonWrapperObjectIterator it(*v, true), end(*v, false);
    for (; it != end; ++it) {
        // Must run before key and key_length are read for this position.
        it.initialize_current_member();
        if (keys->append_alias(new JsonString(it.key, it.key_length))) return set_lob_null(r);
    }
    json_wrapper_result(out, r);
}

void json_length(SysFuncArgs* a, LMVar* r, bool has_path) {
    if (var_is_null(&a->args[0])) return SetNull(r);
    JsonWrapper doc;
    json_load_dom(&a->args[0], doc);
    if (!has_path) return set_i4(r, (int32_t)doc.length());
    if (var_is_null(&a->args[1])) return SetNull(r);
    JsonPath p;
    json_read_path_arg(&a->args[1], a->types, 1, false, &p);
    JsonWrapperVector hits;
    if (doc.seek(p, p.leg_count(), hits, true, false) || hits.empty()) return SetNull(r);
    // A single hit gives its own length, several give their number: $[*] over [[1,2,3]] gives 3,
    // over [[1,2],[3]] gives 2.
    set_i4(r, hits.size() == 1 ? (int32_t)hits[0].length() : (int32_t)hits.size());
}

}  // namespace

void json_keys1(SysFuncArgs* a, LMVar* r) { json_keys(a, r, false); }
void json_keys2(SysFuncArgs* a, LMVar* r) { json_keys(a, r, true); }
void json_length1(SysFuncArgs* a, LMVar* r) { json_length(a, r, false); }
void json_length2(SysFuncArgs* a, LMVar* r) { json_length(a, r, true); }

void json_depth(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) return SetNull(r);
    JsonWrapper doc;
    json_load_dom(&a->args[0], doc);
    // The depth is computed on the tree form, hence the conversion first.
    set_i4(r, (int32_t)doc.to_dom()->depth());
}

void json_type(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) return SetNull(r);
    JsonWrapper doc;
    json_load_dom(&a->args[0], doc);
    // The map is indexed by the value of type(), so its order must follow that enumeration.
    const char* name = json_type_string_map[doc.type()];
    SetData(r, name, (uint32_t)strlen(name));
}
