// The JSON type as the rest of the server reaches it: the descriptor maker,
// the routines that make and read JSON values in cells, and the casts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/core/ttype.h"

class JsonWrapper;
class XString;

TType* make_type_json(MemCtx* mem);

// Stores length (> 0) bytes of normalised JSON text in cell as a JSON value
// holding its own copy.
void json_str_to_json(const char* text, size_t length, LMVar* cell);
// The text of a not-NULL JSON cell, in text form (not parsed yet).
void load_json_data(JsonWrapper& w, LMVar* cell);
// Checks and normalises text of cs: the normalised UTF-8 copy (current
// context), length in/out. Errors 1302 and 1303.
char* is_valid_json_str(const char* text, int& length, const CharSet* cs);

// Any CHAR or CLOB value to JSON (errors 1302, 1303); NULL gives NULL.
void convert_to_json(TypeID from, LMVar* src, LMVar* result);

// A SQL value of type t as a JSON document owned by w: numbers, booleans and
// NULL as themselves (a NUMERIC node borrows the cell's bytes, so w must not
// outlive cell), JSON values as their text, anything else as a string of its
// CHAR text; error 75 for a type without a CHAR cast.
void get_json_wrapper(JsonWrapper& w, TypeID t, LMVar* cell);
// A procedural object, varray or nested table to JSON: the array of its
// members in order, nested for members that hold such values (an object's
// without member names); NULL gives NULL. A packed value refuses (19067).
void udt_to_json(LMVar* src, int typmod, LMVar* result);

// Casts (source, type modifier, result).
void str_to_json(LMVar* src, int typmod, LMVar* result);
void clob_to_json(LMVar* src, int typmod, LMVar* result);
void json_to_str(LMVar* src, int max_len, LMVar* result);
void json_to_clob(LMVar* src, int typmod, LMVar* result);
void json_to_bool(LMVar* src, int typmod, LMVar* result);
void json_to_i8(LMVar* src, int typmod, LMVar* result);
void json_to_num(LMVar* src, int typmod, LMVar* result);

// Descriptor slots. in makes a JSON value of CHAR text; out gives the text of
// a JSON value.
int json_compare(const void* left, int left_len, const void* right, int right_len);
void json_output(LMVar* cell, DBC* session);
void json_in(LMVar* src, int typmod, LMVar* result);
void json_out(LMVar* src, int typmod, LMVar* result);
void json_import(char* text, int unused, int length, int mode, LMVar* cell);
void json_restore(char* data, LMVar* cell, int length, CharSet* charset);
void json_modify(XString& sql, char*& cursor, int length);

// Built-ins.
void json_eq_json_op(SysFuncArgs* args, LMVar* result);
void json_ne_json_op(SysFuncArgs* args, LMVar* result);
void json_gt_json_op(SysFuncArgs* args, LMVar* result);
void json_ge_json_op(SysFuncArgs* args, LMVar* result);
void json_lt_json_op(SysFuncArgs* args, LMVar* result);
void json_le_json_op(SysFuncArgs* args, LMVar* result);
void json_valid(SysFuncArgs* args, LMVar* result);

// The query functions (json_query.cpp). json_extract is the core of
// JSON_EXTRACT, -> and ->>: types null means the arguments are JSON and
// CHAR already; quote false gives the CHAR text of the result.
void json_extract(LMVar* args, LMVar* result, int count, const TypeID* types, bool quote);
void json_extract_mtd(SysFuncArgs* args, LMVar* result);
void json_extract_op(SysFuncArgs* args, LMVar* result);
void json_extract_unquote_op(SysFuncArgs* args, LMVar* result);
void json_keys1(SysFuncArgs* args, LMVar* result);
void json_keys2(SysFuncArgs* args, LMVar* result);
void json_length1(SysFuncArgs* args, LMVar* result);
void json_length2(SysFuncArgs* args, LMVar* result);
void json_depth(SysFuncArgs* args, LMVar* result);
void json_type(SysFuncArgs* args, LMVar* result);

// Search and containment (json_search.cpp).
void json_search(SysFuncArgs* args, LMVar* result);
void json_contains2(SysFuncArgs* args, LMVar* result);
void json_contains3(SysFuncArgs* args, LMVar* result);
void json_contains_path(SysFuncArgs* args, LMVar* result);
void json_overlaps(SysFuncArgs* args, LMVar* result);

// Modification and construction (json_modify.cpp).
void json_set(SysFuncArgs* args, LMVar* result);
void json_replace(SysFuncArgs* args, LMVar* result);
void json_insert(SysFuncArgs* args, LMVar* result);
void json_array_insert(SysFuncArgs* args, LMVar* result);
void json_array_append(SysFuncArgs* args, LMVar* result);
void json_remove(SysFuncArgs* args, LMVar* result);
void json_merge(SysFuncArgs* args, LMVar* result);
void json_merge_patch(SysFuncArgs* args, LMVar* result);
void json_object(SysFuncArgs* args, LMVar* result);
void json_array(SysFuncArgs* args, LMVar* result);
void json_quote(SysFuncArgs* args, LMVar* result);
void json_unquote(SysFuncArgs* args, LMVar* result);
void json_pretty(SysFuncArgs* args, LMVar* result);

// Aggregates (json_aggr.cpp): a 32-byte state cell; json_agg2var writes
// the image a merge reads.
void json_agg_ini(void* state);
void json_agg_final(void* state);
void json_agg_result(void* state, LMVar* result);
void json_agg2var(void* state, LMVar* image);
void json_arrrayagg(void* state, LMVar* value);
void json_arrrayagg_number(void* state, LMVar* value);
void json_arrrayagg_double(void* state, LMVar* value);
void json_arrrayagg_bool(void* state, LMVar* value);
void json_arrrayagg_char(void* state, LMVar* value);
void json_arrayagg_merge(void* state, const void* image);
void json_objectagg(void* state, LMVar* value);
void json_objectagg_merge(void* state, const void* image);
void json_max(void* state, LMVar* value);
void json_min(void* state, LMVar* value);
void json_maxagg_merge(void* state, const void* image);
void json_minagg_merge(void* state, const void* image);

// Schema validation (json_schema.cpp): (schema, document).
void json_schema_validation_integer(SysFuncArgs* args, LMVar* result);
void json_schema_validation_report(SysFuncArgs* args, LMVar* result);

// A document argument of any type as a parsed wrapper: JSON loaded,
// numbers and booleans as themselves, other types through their cast to
// JSON (75 when there is none).
void json_read_doc_arg(LMVar* cell, TypeID t, JsonWrapper& w);
// Argument i (of types, or CHAR without types) parsed as a path: 1304 with
// position 1 when it has no CHAR text, 1304 with the offset, 1306 when
// forbid_many and it can match several values.
class JsonPath;
void json_read_path_arg(LMVar* cell, const TypeID* types, int i, bool forbid_many, JsonPath* path);
void json_to_char(SysFuncArgs* args, LMVar* result);
