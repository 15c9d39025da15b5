// The JSON family's registration: the JSON type, its operators, the SQL
// JSON functions and the casts. Changing a table here changes method and operator
// numbers: update the golden order file of tests/types/core with it.
#include "types/core/registry.h"
#include "types/json/json.h"

namespace {

// Works on a real array only: given a pointer it would divide the pointer's size by the element's
// and yield a wrong count without an error. The cast gives the tables' counts as int32_t;
// json_ops, with eight rows, yields 8.
#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])
// Fills the first five fields of a MethodDef and sets the other four to zero or null, so a method
// that needs one of those must be written out in full.
#define M(name, ret, argc, params, fn) {name, ret, argc, params, fn, 0, nullptr, nullptr, 0}

// Holds the function itself, not its result; nothing is built while this table is initialized.
const TypeMaker json_makers[] = {
    make_type_json,
};

// Where argc is positive it equals the number of types listed in params, so the two change
// together: "JSON,JSON,CHAR" goes with 3. Rows with -1 list no type or a single one. An overload
// by argument count is a row of its own with its own function, as in json_keys1 and json_keys2.
// JSON_MERGE and JSON_MERGE_PRESERVE share json_merge, so a change there alters both.
const MethodDef json_methods[] = {
    M("JSON_VALID", "INTEGER", -1, "", json_valid),
    M("JSON_EXTRACT", "JSON", -1, "", json_extract_mtd),
    M("JSON_KEYS", "JSON", 1, "JSON", json_keys1),
    M("JSON_KEYS", "JSON", 2, "JSON,CHAR", json_keys2),
    M("JSON_LENGTH", "INTEGER", 1, "JSON", json_length1),
    M("JSON_LENGTH", "INTEGER", 2, "JSON,CHAR", json_length2),
    M("JSON_DEPTH", "INTEGER", 1, "JSON", json_depth),
    M("JSON_TYPE", "CHAR", 1, "JSON", json_type),
    M("JSON_SEARCH", "JSON", -1, "", json_search),
    M("JSON_CONTAINS", "INTEGER", 2, "JSON,JSON", json_contains2),
    M("JSON_CONTAINS", "INTEGER", 3, "JSON,JSON,CHAR", json_contains3),
    M("JSON_CONTAINS_PATH", "INTEGER", -1, "", json_contains_path),
    M("JSON_OVERLAPS", "INTEGER", 2, "JSON,JSON", json_overlaps),
    M("JSON_SET", "JSON", -1, "", json_set),
    M("JSON_REPLACE", "JSON", -1, "", json_replace),
    M("JSON_INSERT", "JSON", -1, "", json_insert),
    M("JSON_ARRAY_INSERT", "JSON", -1, "", json_array_insert),
    M("JSON_ARRAY_APPEND", "JSON", -1, "", json_array_append),
    M("JSON_REMOVE", "JSON", -1, "", json_remove),
    M("JSON_MERGE", "JSON", -1, "JSON", json_merge),
    M("JSON_MERGE_PRESERVE", "JSON", -1, "JSON", json_merge),
    M("JSON_MERGE_PATCH", "JSON", -1, "JSON", json_merge_patch),
    M("JSON_OBJECT", "JSON", -1, "", json_object),
    M("JSON_ARRAY", "JSON", -1, "", json_array),
    M("JSON_QUOTE", "CHAR", 1, "CHAR", json_quote),
    M("JSON_UNQUOTE", "CHAR", 1, "JSON", json_unquote),
    M("JSON_PRETTY", "CHAR", 1, "JSON", json_pretty),
    M("JSON_SCHEMA_VALID", "INTEGER", 2, "JSON,JSON", json_schema_validation_integer),
    M("JSON_SCHEMA_VALIDATION_REPORT", "JSON", 2, "JSON,JSON", json_schema_validation_report),
    M("TO_CHAR", "CHAR", 1, "JSON", json_to_char),
};

// After the function come the operator that gives the same answer with the operands swapped, then
// the one that gives the opposite answer: a > b equals b < a, and its negation is a <= b. The
// extraction operators have neither.
const OperatorDef json_ops[] = {
    {"=", "JSON", "JSON", "BOOLEAN", json_eq_json_op, "=", "<>", 0},
    {"<>", "JSON", "JSON", "BOOLEAN", json_ne_json_op, "<>", "=", 0},
    {">", "JSON", "JSON", "BOOLEAN", json_gt_json_op, "<", "<=", 0},
    {">=", "JSON", "JSON", "BOOLEAN", json_ge_json_op, "<=", "<", 0},
    {"<", "JSON", "JSON", "BOOLEAN", json_lt_json_op, ">", ">=", 0},
    {"<=", "JSON", "JSON", "BOOLEAN", json_le_json_op, ">=", ">", 0},
    {"->", "JSON", "CHAR", "JSON", json_extract_op, nullptr, nullptr, 0},
    {"->>", "JSON", "CHAR", "CHAR", json_extract_unquote_op, nullptr, nullptr, 0},
};

// JSON_ARRAYAGG makes an element of every row, null for a NULL input.
#define AGG(name, arg, accum, merge, option)                                                                    \
    {name, arg, "JSON", json_agg_ini, accum, json_agg_final, json_agg2var, merge, json_agg_result, 32, AGGR_PLAIN, \
     0, 0, nullptr, option}

// All rows share the init, final and result functions, and the JSON_ARRAYAGG overloads share one
// merge too, so their accumulators must leave the state in the same form whatever the argument
// type.
const AggreDef json_aggrs[] = {
    AGG("JSON_ARRAYAGG", "JSON", json_arrrayagg, json_arrayagg_merge, AGGR_OPT_NULLS),
    AGG("JSON_ARRAYAGG", "NUMERIC", json_arrrayagg_number, json_arrayagg_merge, AGGR_OPT_NULLS),
    AGG("JSON_ARRAYAGG", "DOUBLE", json_arrrayagg_double, json_arrayagg_merge, AGGR_OPT_NULLS),
    AGG("JSON_ARRAYAGG", "BOOLEAN", json_arrrayagg_bool, json_arrayagg_merge, AGGR_OPT_NULLS),
    AGG("JSON_ARRAYAGG", "CHAR", json_arrrayagg_char, json_arrayagg_merge, AGGR_OPT_NULLS),
    AGG("JSON_OBJECTAGG", "JSON", json_objectagg, json_objectagg_merge, 0),
    AGG("MAX", "JSON", json_max, json_maxagg_merge, 0),
    AGG("MIN", "JSON", json_min, json_minagg_merge, 0),
};

// Each row reads source, target, function. Numbers and booleans appear only as targets, and the
// three procedural types only as sources, all through udt_to_json.
const CastEntry json_casts[] = {
    {TYPE_CHAR, TYPE_JSON, str_to_json, 0},
    {TYPE_CLOB, TYPE_JSON, clob_to_json, 0},
    {TYPE_JSON, TYPE_CHAR, json_to_str, 0},
    {TYPE_JSON, TYPE_BOOL, json_to_bool, 0},
    {TYPE_JSON, TYPE_I8, json_to_i8, 0},
    {TYPE_JSON, TYPE_NUM, json_to_num, 0},
    {TYPE_JSON, TYPE_CLOB, json_to_clob, 0},
    // A procedural object, varray or nested table: the array of its members.
    {TYPE_OBJECT, TYPE_JSON, udt_to_json, 0},
    {TYPE_VARRAY, TYPE_JSON, udt_to_json, 0},
    {TYPE_NESTED_TAB, TYPE_JSON, udt_to_json, 0},
};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes this one visible
// to other translation units, while the tables stay private and are reached through it. Each
// pointer must be followed by the count of that same table; the closing null and 0 are an empty
// pair.
extern const TypeFamily json_family = {
    "json",
    json_makers, N(json_makers),
    json_methods, N(json_methods),
    json_ops, N(json_ops),
    json_aggrs, N(json_aggrs),
    json_casts, N(json_casts),
    nullptr, 0,
};
