// The character string family as the type registries see it: type
// constructors, built-in methods, operators, aggregates and casts. The
// registries sort and number these rows at boot; the order of rows of one
// name here is the order overloads keep.
#include "types/core/registry.h"
#include "types/string/char_type.h"

#include "types/string/str_handlers.h"
#include "types/string/str_sess.h"

namespace {

// Gathers the string family's rows into constant tables and exposes them through a single
// descriptor, string_family, at the end. Each row ties an SQL name or type pair, given as text or
// type codes, to the routine that does the work, so no string logic runs here. A call reaches a
// handler such as set_svar or next_seq_val through the function pointer in its row, and the
// signature text beside that pointer must agree with how the handler reads its arguments. The NULL
// type and the array forms of both types are built here too, since later rows name NULL as an
// operand.
const TypeMaker string_makers[] = {make_type_char, make_type_null, make_type_char_array, make_type_null_array};

// Fills a method row whose option word is 0 and whose trailing fields are empty, which suits
// handlers that need no special treatment by the planner or executor. The fields are positional,
// so a change to the layout of MethodDef has to be carried into this macro and into MO alike.
#define M(name, ret, argc, params, fn) {name, ret, argc, params, fn, 0, nullptr, nullptr, 0}
// Same row shape as M, except that the sixth field takes option flags. UID, for example, passes
// MTHD_SESS_ID | MTHD_LOCAL_ONLY there, while FLUSH_ERROR_LOG combines MTHD_LOCAL_ONLY with
// MTHD_NO_FOLD, because its call matters for its effect and must not be replaced by a constant.
#define MO(name, ret, argc, params, fn, opt) {name, ret, argc, params, fn, opt, nullptr, nullptr, 0}
// The argument count must match the parameter list, except that -1 marks a variable count: CONCAT
// has a row for exactly two CHAR values and another for any number. Aliases share a handler, so a
// change to str_len alters LENGTH, LEN, CHAR_LENGTH and CHARACTER_LENGTH together. Declared types
// matter to handlers that read slots raw: set_fixed copies the second argument's slot without
// conversion, so SET_DVAR relies on DOUBLE here to store a double. NEXTVAL takes two INTEGER ids,
// the database and then the sequence, whereas CURRVAL takes a name as text, optionally prefixed by
// a schema and a dot.
const MethodDef string_methods[] = {
    M("CONVERT", "CHAR", 2, "CHAR,CHAR", char_convert01),
    M("CONVERT", "CHAR", 3, "CHAR,CHAR,CHAR", char_convert02),
    M("TO_CHAR", "CHAR", 1, "CHAR", str_to_nstr),
    M("BETWEEN00", "BOOLEAN", 3, "CHAR,CHAR,CHAR", str_between00),
    M("BETWEEN01", "BOOLEAN", 3, "CHAR,CHAR,CHAR", str_between01),
    M("BETWEEN10", "BOOLEAN", 3, "CHAR,CHAR,CHAR", str_between10),
    M("BETWEEN11", "BOOLEAN", 3, "CHAR,CHAR,CHAR", str_between11),
    M("ISNULL", "BOOLEAN", 1, "CHAR", str_isnull),
    M("CONCAT", "CHAR", 2, "CHAR,CHAR", str_link_method),
    M("ATOF", "DOUBLE", 1, "CHAR", str_to_r4),
    M("ATOL", "BIGINT", 1, "CHAR", str_to_i4),
    // position and substring
    M("LENGTH", "INTEGER", 1, "CHAR", str_len),
    M("LEN", "INTEGER", 1, "CHAR", str_len),
    M("CHAR_LENGTH", "INTEGER", 1, "CHAR", str_len),
    M("CHARACTER_LENGTH", "INTEGER", 1, "CHAR", str_len),
    M("LENGTHB", "INTEGER", 1, "CHAR", str_blen),
    M("BLEN", "INTEGER", 1, "CHAR", str_blen),
    M("BLENGTH", "INTEGER", 1, "CHAR", str_blen),
    M("OCTET_LENGTH", "INTEGER", 1, "CHAR", str_blen),
    M("BIT_LENGTH", "INTEGER", 1, "CHAR", str_bit_length),
    M("INSTR", "INTEGER", 2, "CHAR,CHAR", str_str_p2),
    M("POSITION", "INTEGER", 2, "CHAR,CHAR", str_str_p2),
    M("LOCATE", "INTEGER", 2, "CHAR,CHAR", str_locate_p2),
    M("INSTR", "INTEGER", 3, "CHAR,CHAR,INTEGER", str_str_p3),
    M("LOCATE", "INTEGER", 3, "CHAR,CHAR,INTEGER", str_locate_p3),
    M("STRPOS", "INTEGER", 2, "CHAR,CHAR", str_strpos),
    M("INSTR", "INTEGER", 4, "CHAR,CHAR,INTEGER,INTEGER", str_str_p4),
    M("INSTRB", "INTEGER", 2, "CHAR,CHAR", strb_str_p2),
    M("INSTRB", "INTEGER", 3, "CHAR,CHAR,INTEGER", strb_str_p3),
    M("INSTRB", "INTEGER", 4, "CHAR,CHAR,INTEGER,INTEGER", strb_str_p4),
    M("SUBSTR", "CHAR", 3, "CHAR,INTEGER,INTEGER", str_substr3),
    M("SUBSTRING", "CHAR", 3, "CHAR,INTEGER,INTEGER", str_substr3),
    M("MID", "CHAR", 3, "CHAR,INTEGER,INTEGER", str_substr3),
    M("SUBSTR", "CHAR", 2, "CHAR,INTEGER", str_substr2),
    M("SUBSTRING", "CHAR", 2, "CHAR,INTEGER", str_substr2),
    M("MID", "CHAR", 2, "CHAR,INTEGER", str_substr2),
    M("SUBSTRING_INDEX", "CHAR", 3, "CHAR,CHAR,INTEGER", str_substr_idx),
    M("SUBSTRB", "CHAR", 3, "CHAR,NUMERIC,NUMERIC", str_substrb3),
    M("SUBSTRB", "CHAR", 2, "CHAR,INTEGER", str_substrb2),
    M("LEFT", "CHAR", 2, "CHAR,INTEGER", str_left),
    M("HEADING", "CHAR", 2, "CHAR,INTEGER", str_left),
    M("RIGHT", "CHAR", 2, "CHAR,INTEGER", str_right),
    M("TAILING", "CHAR", 2, "CHAR,INTEGER", str_right),
    M("LEFTB", "CHAR", 2, "CHAR,INTEGER", str_leftb),
    M("RIGHTB", "CHAR", 2, "CHAR,INTEGER", str_rightb),
    // pad, trim, case, replace
    M("LPAD", "CHAR", 2, "CHAR,INTEGER", str_lpad2),
    M("LPAD", "CHAR", 3, "CHAR,INTEGER,CHAR", str_lpad3),
    M("RPAD", "CHAR", 2, "CHAR,INTEGER", str_rpad2),
    M("RPAD", "CHAR", 3, "CHAR,INTEGER,CHAR", str_rpad3),
    M("TRIM", "CHAR", 1, "CHAR", str_trim),
    M("BTRIM", "CHAR", 1, "CHAR", str_trim),
    M("TRIM", "CHAR", 2, "CHAR,CHAR", str_trim2),
    M("LTRIM", "CHAR", 1, "CHAR", str_ltrim),
    M("RTRIM", "CHAR", 1, "CHAR", str_rtrim),
    M("LTRIM", "CHAR", 2, "CHAR,CHAR", str_ltrim2),
    M("RTRIM", "CHAR", 2, "CHAR,CHAR", str_rtrim2),
    M("BTRIM", "CHAR", 2, "CHAR,CHAR", str_btrim),
    M("LOWER", "CHAR", 1, "CHAR", str_lower),
    M("LCASE", "CHAR", 1, "CHAR", str_lower),
    M("UPPER", "CHAR", 1, "CHAR", str_upper),
    M("UCASE", "CHAR", 1, "CHAR", str_upper),
    M("INITCAP", "CHAR", 1, "CHAR", initcap),
    M("REPLACE", "CHAR", 2, "CHAR,CHAR", str_replace2),
    M("REPLACE", "CHAR", 3, "CHAR,CHAR,CHAR", str_replace),
    M("TRANSLATE", "CHAR", 3, "CHAR,CHAR,CHAR", str_translate),
    // regular expressions
    M("REGEXP_LIKE", "BOOLEAN", 2, "CHAR,CHAR", regexp_like2),
    M("REGEXP_LIKE", "BOOLEAN", 3, "CHAR,CHAR,CHAR", regexp_like3),
    M("REGEXP_COUNT", "INTEGER", 2, "CHAR,CHAR", regexp_count2),
    M("REGEXP_COUNT", "INTEGER", 3, "CHAR,CHAR,INTEGER", regexp_count3),
    M("REGEXP_COUNT", "INTEGER", 4, "CHAR,CHAR,INTEGER,CHAR", regexp_count4),
    M("REGEXP_INSTR", "INTEGER", 2, "CHAR,CHAR", regexp_instr2),
    M("REGEXP_INSTR", "INTEGER", 3, "CHAR,CHAR,INTEGER", regexp_instr3),
    M("REGEXP_INSTR", "INTEGER", 4, "CHAR,CHAR,INTEGER,INTEGER", regexp_instr4),
    M("REGEXP_INSTR", "INTEGER", 5, "CHAR,CHAR,INTEGER,INTEGER,CHAR", regexp_instr5),
    M("REGEXP_SUBSTR", "CHAR", 2, "CHAR,CHAR", regexp_substr2),
    M("REGEXP_SUBSTR", "CHAR", 3, "CHAR,CHAR,INTEGER", regexp_substr3),
    M("REGEXP_SUBSTR", "CHAR", 4, "CHAR,CHAR,INTEGER,INTEGER", regexp_substr4),
    M("REGEXP_SUBSTR", "CHAR", 5, "CHAR,CHAR,INTEGER,INTEGER,CHAR", regexp_substr5),
    M("REGEXP_REPLACE", "CHAR", 2, "CHAR,CHAR", regexp_replace2),
    M("REGEXP_REPLACE", "CHAR", 3, "CHAR,CHAR,CHAR", regexp_replace3),
    M("REGEXP_REPLACE", "CHAR", 4, "CHAR,CHAR,CHAR,INTEGER", regexp_replace4),
    M("REGEXP_REPLACE", "CHAR", 5, "CHAR,CHAR,CHAR,INTEGER,INTEGER", regexp_replace5),
    M("REGEXP_REPLACE", "CHAR", 6, "CHAR,CHAR,CHAR,INTEGER,INTEGER,CHAR", regexp_replace6),
    // concatenation, repetition, splicing
    M("CONCAT", "CHAR", -1, "CHAR", str_concat),
    M("CONCAT_WS", "CHAR", -1, "CHAR", str_concat_ws),
    M("REPLICATE", "CHAR", 2, "CHAR,INTEGER", str_replicate),
    M("REPEAT", "CHAR", 2, "CHAR,INTEGER", str_replicate),
    M("SPACE", "CHAR", 1, "INTEGER", str_space),
    M("REVERSE", "CHAR", 1, "CHAR", str_reverse),
    M("REVERSE_STR", "CHAR", 1, "CHAR", str_reverse),
    M("STUFF", "CHAR", 4, "CHAR,INTEGER,INTEGER,CHAR", str_stuff),
    M("INSERT", "CHAR", 4, "CHAR,INTEGER,INTEGER,CHAR", str_stuff),
    M("OVERLAY", "CHAR", 4, "CHAR,CHAR,INTEGER,INTEGER", str_overlay),
    M("OVERLAY", "CHAR", 3, "CHAR,CHAR,INTEGER", str_overlay1),
    M("SPLIT_PART", "CHAR", 3, "CHAR,CHAR,INTEGER", str_split_part),
    // lists, comparison, codes, bases
    M("FIELD", "INTEGER", -1, "CHAR", str_field),
    M("ELT", "CHAR", -1, "INTEGER,CHAR", str_elt),
    M("FIND_IN_SET", "INTEGER", 2, "CHAR,CHAR", find_in_set),
    M("NUM_NULLS", "INTEGER", -1, "CHAR", num_nulls),
    M("NUM_NONNULLS", "INTEGER", -1, "CHAR", num_nonnulls),
    M("STRCMP", "TINYINT", 2, "CHAR,CHAR", str_strcmp),
    M("STARTS_WITH", "BOOLEAN", 2, "CHAR,CHAR", str_starts_with),
    M("ASCII", "INTEGER", 1, "CHAR", char_ascii),
    M("CHR", "CHAR", 1, "BIGINT", int_to_char),
    M("HEX", "CHAR", 1, "CHAR", vc2hex),
    M("UNHEX", "CHAR", 1, "CHAR", hex2char),
    M("CONV", "CHAR", 3, "CHAR,TINYINT,TINYINT", nbase_to_nbase),
    M("INET_ATON", "BIGINT", 1, "CHAR", inet4_aton),
    // digests and AES
    M("MD5", "CHAR", 1, "CHAR", str_to_md5),
    M("MD5_OLD", "CHAR", 1, "CHAR", str_to_md5_old),
    M("SHA", "CHAR", 1, "CHAR", lm_str_sha1),
    M("SHA1", "CHAR", 1, "CHAR", lm_str_sha1),
    M("SHA2", "CHAR", 2, "CHAR,INTEGER", lm_str_sha2),
    M("STANDARD_HASH", "BINARY", -1, "CHAR", standard_hash),
    M("AES_ENCRYPT", "CHAR", -1, "CHAR", aes_encrypt),
    M("AES_DECRYPT", "CHAR", -1, "CHAR", aes_decrypt),
    // identity of the running statement (never shipped, never folded)
    MO("SYS_USERID", "INTEGER", 0, "", get_sys_userid, MTHD_SESS_ID | MTHD_LOCAL_ONLY),
    MO("CURRENT_USERID", "INTEGER", 0, "", get_curr_userid, MTHD_SESS_ID | MTHD_LOCAL_ONLY),
    MO("UID", "INTEGER", 0, "", uid, MTHD_SESS_ID | MTHD_LOCAL_ONLY),
    MO("IS_SYS_DBA", "BOOLEAN", 0, "", is_sys_dba, MTHD_SESS_ID | MTHD_LOCAL_ONLY),
    MO("CURRENT_DB_ID", "INTEGER", 0, "", get_curr_dbid, MTHD_SESS_ID | MTHD_LOCAL_ONLY),
    MO("CURRENT_SCHEMAID", "INTEGER", 0, "", get_curr_schema_id, MTHD_SESS_ID | MTHD_LOCAL_ONLY),
    MO("FLUSH_ERROR_LOG", "BOOLEAN", 0, "", flush_error_log, MTHD_LOCAL_ONLY | MTHD_NO_FOLD),
    MO("FLUSH_MODIFY_LOG", "BOOLEAN", 0, "", flush_modify_log_fn, MTHD_LOCAL_ONLY | MTHD_NO_FOLD),
    // session variables (local to the session's node) and sequences
    MO("SET_SVAR", "BOOLEAN", 2, "CHAR,CHAR", set_svar, MTHD_LOCAL_ONLY),
    MO("SET_FVAR", "BOOLEAN", 2, "CHAR,FLOAT", set_fvar, MTHD_LOCAL_ONLY),
    MO("SET_DVAR", "BOOLEAN", 2, "CHAR,DOUBLE", set_dvar, MTHD_LOCAL_ONLY),
    MO("SET_IVAR", "BOOLEAN", 2, "CHAR,INTEGER", set_ivar, MTHD_LOCAL_ONLY),
    MO("GET_SVAR", "CHAR", 1, "CHAR", get_svar, MTHD_LOCAL_ONLY),
    MO("GET_FVAR", "FLOAT", 1, "CHAR", get_fvar, MTHD_LOCAL_ONLY),
    MO("GET_DVAR", "DOUBLE", 1, "CHAR", get_dvar, MTHD_LOCAL_ONLY),
    M("GET_IVAR", "INTEGER", 1, "CHAR", get_ivar),
    MO("CLR_VARS", "BOOLEAN", 0, "", clr_sess_vars, MTHD_LOCAL_ONLY),
    M("NEXTVAL", "BIGINT", 2, "INTEGER,INTEGER", next_seq_val),
    M("CURRVAL", "BIGINT", 1, "CHAR", last_seq_val),
};
#undef M

// After the routine come the operator that gives the same answer with its operands swapped, and
// then the one that gives the opposite answer. For '>', a > b equals b < a, and its opposite is a
// <= b, hence "<" and "<=". Equality and inequality are their own swapped forms. A null pointer
// declares that no such operator exists: LIKE has no swapped form because text and pattern play
// different roles, and || gives a text whose order depends on its operands. A wrong name here
// would let a rewritten condition return different rows.
const OperatorDef string_ops[] = {
    {">", "CHAR", "CHAR", "BOOLEAN", str_g_cmp, "<", "<=", 0},
    {"=", "CHAR", "CHAR", "BOOLEAN", str_e_cmp, "=", "<>", 0},
    {"<", "CHAR", "CHAR", "BOOLEAN", str_l_cmp, ">", ">=", 0},
    {">=", "CHAR", "CHAR", "BOOLEAN", str_ge_cmp, "<=", "<", 0},
    {"<=", "CHAR", "CHAR", "BOOLEAN", str_le_cmp, ">=", ">", 0},
    {"<>", "CHAR", "CHAR", "BOOLEAN", str_ne_cmp, "<>", "=", 0},
    {"~2", "CHAR", "CHAR", "BOOLEAN", cata_str_e_cmp, "~2", nullptr, 0},
    {"~1", "CHAR", "CHAR", "BOOLEAN", cata_istr_e_cmp, "~1", nullptr, 0},
    {"LIKE", "CHAR", "CHAR", "BOOLEAN", str_like, nullptr, nullptr, 0},
    {"NOTLIKE", "CHAR", "CHAR", "BOOLEAN", str_notlike, nullptr, nullptr, 0},
    {"||", "CHAR", "CHAR", "CHAR", str_link_opt, nullptr, nullptr, 0},
    {"CONTAINS", "CHAR", "CHAR", "BOOLEAN", str_contains, nullptr, nullptr, 0},
    {"NULL_OP_NULL_RET_BOOL", "NULL", "NULL", "BOOLEAN", null_op_null_ret_bool, nullptr, nullptr, 0},
    {"NULL_OP_NULL_RET_NULL", "NULL", "NULL", "NULL", null_op_null_ret_null, nullptr, nullptr, 0},
};

// The routines stand in the order start, step, final, conversion to a variable, merge and result,
// and they all work on one state whose size in bytes follows them, as sizeof(LMVar) in the NULL
// row shows. A routine that needs a larger state must raise that number too. GROUP_CONCAT borrows
// the start, final, conversion and result routines of WM_CONCAT and brings only its own step and
// merge, so both must keep the same state layout. GROUP_CONCAT and LISTAGG also declare one extra
// CHAR parameter, and LISTAGG supplies no conversion routine.
const AggreDef string_aggrs[] = {
    {"MIN", "CHAR", "CHAR", str_min_ini, str_min, str_min_final, str_min2var, str_min_merge,
     str_min_result, 32, AGGR_PLAIN, 0, 0, nullptr, 0},
    {"MAX", "CHAR", "CHAR", str_max_ini, str_max, str_max_final, str_max2var, str_max_merge,
     str_max_result, 32, AGGR_PLAIN, 0, 0, nullptr, 0},
    {"WM_CONCAT", "CHAR", "CHAR", wm_concat_ini, wm_concat, wm_concat_final, str_concat2var,
     wm_concat_merge, wm_concat_result, 32, AGGR_PLAIN, 0, 0, nullptr, 0},
    {"GROUP_CONCAT", "CHAR", "CHAR", wm_concat_ini, group_concat, wm_concat_final, str_concat2var,
     group_concat_merge, wm_concat_result, 32, AGGR_GROUP_CONCAT, 0, 1, "CHAR", 0x01},
    {"LISTAGG", "CHAR", "CHAR", listagg_ini, listagg, listagg_final, nullptr, listagg_merge,
     listagg_result, 32, AGGR_LISTAGG, 0, 1, "CHAR", 0x01},
    {"NULL", "NULL", "NULL", agg_null_ini, agg_null, agg_null_final, agg_null2var, agg_null_merge,
     agg_null_result, (int32_t)sizeof(LMVar), AGGR_PLAIN, 0, 0, nullptr, 0},
};

// Casts whose routine this family owns. The temporal types' casts to CHAR
// are registered by the date and time family, which owns their printers.
const CastEntry string_casts[] = {
    {TYPE_I1, TYPE_CHAR, i1_to_str, 0},
    {TYPE_I2, TYPE_CHAR, i2_to_str, 0},
    {TYPE_I4, TYPE_CHAR, i4_to_str, 0},
    {TYPE_I8, TYPE_CHAR, i8_to_str, 0},
    {TYPE_NUM, TYPE_CHAR, num_to_str, 0},
    {TYPE_R4, TYPE_CHAR, r4_to_str, 0},
    {TYPE_R8, TYPE_CHAR, r8_to_str, 0},
    {TYPE_BIN, TYPE_CHAR, bin_to_str, 0},
    {TYPE_CHAR, TYPE_CHAR, str_to_str, 0},
    {TYPE_CHAR, TYPE_ARRAY, str_to_array, 0},
};

// Here the type codes name the elements of the arrays, not the values themselves. The pair CHAR to
// CHAR also appears in string_casts, where it leads to str_to_str, so array casts need a list of
// their own to keep the two routines apart.
const CastEntry string_arr_casts[] = {
    {TYPE_CHAR, TYPE_CHAR, cast_str_to_char_array, 1},
};

// Counts the rows at compile time, so a row added to a table is registered without a number to
// update. It works only on a real array in scope: given a pointer, it would divide the pointer's
// size by the row size and yield a wrong count. For string_makers, four pointers of 8 bytes give
// 32 / 8 = 4.
#define N(a) (int32_t)(sizeof(a) / sizeof(a[0]))

}  // namespace

// A const object at namespace scope is private to its source file by default in C++, so extern is
// needed for the registries to link to it. The tables themselves stay in the unnamed namespace and
// are reached only through these pointers; they have static storage, so the pointers hold for the
// life of the program. Each table is followed by its own count, and the pairs are positional: a
// count taken from a different table would cut rows off or read past the end.
extern const TypeFamily string_family = {
    "string",
    string_makers, N(string_makers),
    string_methods, N(string_methods),
    string_ops, N(string_ops),
    string_aggrs, N(string_aggrs),
    string_casts, N(string_casts),
    string_arr_casts, N(string_arr_casts),
};
