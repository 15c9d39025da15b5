// The binary family's registration (types/binary: BOOLEAN, BINARY, CLOB,
// BLOB and ROWID) and the BOOLEAN operators and functions. Changing a table here changes method and
// operator numbers: update the golden order file of tests/types/core with it.
#include "types/array/arr_types.h"
#include "types/binary/binary.h"
#include "types/binary/bool_type.h"

// ---- operators and functions ------------------------------------------------------

// = and <> compare the raw bytes; either side NULL gives NULL.
void bool_equ_bool(SysFuncArgs* a, LMVar* r) {
    // The argument block must hold two cells, and args[1] is read without looking at a count. The
    // "BOOLEAN,BOOLEAN" operator entry below is what promises both.
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    // Only the first byte counts, and it is not reduced to 0 or 1 first: bytes 1 and 2 would
    // compare as different, although neither of them is FALSE to IS_FALSE.
    set_bool(r, var_data(x)[0] == var_data(y)[0]);
}
// For two non-NULL operands this is the exact opposite of bool_equ_bool, and a NULL operand gives
// NULL in both. The "=" and "<>" rows of binary_ops name each other as negations, so a change to
// one routine has to be matched in the other.
void bool_ne_bool(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    set_bool(r, var_data(x)[0] != var_data(y)[0]);
}

// IS_TRUE passes the byte through; IS_FALSE tests for 0.
void bool_is_true(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    // No normalisation happens here, so an input byte of 2 would come out as 2, whereas set_bool
    // in the neighbouring functions is handed the outcome of a comparison.
    r->value.u8 = (uint8_t)var_data(x)[0];
    set_inline(r, 1);
}
void bool_is_false(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    set_bool(r, var_data(x)[0] == 0);
}
// Unlike the other BOOLEAN tests here, this one answers for NULL input instead of passing the NULL
// on.
void bool_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(&a->args[0])); }

// TO_CHAR: "TRUE" only for the byte 1.
void bool2str(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    // The test is for equality with 1, not for non-zero: a byte of 2 would take the "FALSE"
    // branch. The lengths 4 and 5 leave out the terminating zero.
    if (var_data(x)[0] == 1) SetData(r, "TRUE", 4);
    else SetData(r, "FALSE", 5);
}

// Adapts the cast signature to the function signature, with -1 as the typmod. NULL is not tested
// here, so that case is left to str_to_bool, which also serves the CHAR to BOOLEAN cast.
void str_to_boolean(SysFuncArgs* a, LMVar* r) { str_to_bool(&a->args[0], -1, r); }

// TO_BOOLEAN of a BIGINT: any non-zero value is TRUE.
void num_to_boolean(SysFuncArgs* a, LMVar* r) { i8_to_bool(&a->args[0], -1, r); }

// ---- registration ----------------------------------------------------------------

namespace {

// Works on real arrays only; given a pointer it would divide the pointer's size and yield a wrong
// count.
#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])
// The argument count is written by hand and must equal the number of comma-separated names in
// params, as with 2 for "BINARY,CHAR" and 0 for "". The routines index args directly, so too small
// a count would let them read past the block.
#define M(name, ret, argc, params, fn) {name, ret, argc, params, fn, 0, nullptr, nullptr, 0}

const TypeMaker binary_makers[] = {
    make_type_bool,
    make_type_clob,
    make_type_binary,
    make_type_blob,
    make_type_rowid,
    make_type_clob_array,
    make_type_blob_array,
};

// Text to BLOB[] and CLOB[] (`to` is the element type).
const CastEntry binary_arr_casts[] = {
    {TYPE_CHAR, TYPE_CLOB, cast_str_to_clob_array, 1},
    {TYPE_CHAR, TYPE_BLOB, cast_str_to_blob_array, 1},
};

// One name may appear several times with different parameter types, and two names may share a
// routine. Similar names are not always aliases: for the byte 0xAB, HEX gives "AB" but HEX_ENCODE
// gives "ab"; for "ABC", HEXTORAW gives the bytes 0A BC while HEX_DECODE raises 1335.
const MethodDef binary_methods[] = {
    M("IS_TRUE", "BOOLEAN", 1, "BOOLEAN", bool_is_true),
    M("IS_FALSE", "BOOLEAN", 1, "BOOLEAN", bool_is_false),
    M("ISNULL", "BOOLEAN", 1, "BOOLEAN", bool_isnull),
    M("TO_CHAR", "CHAR", 1, "BOOLEAN", bool2str),
    M("TO_BOOLEAN", "BOOLEAN", 1, "CHAR", str_to_boolean),
    M("TO_BOOLEAN", "BOOLEAN", 1, "BIGINT", num_to_boolean),
    // BINARY
    M("RAWTOHEX", "CHAR", 1, "BINARY", raw2hex),
    M("HEX", "CHAR", 1, "BINARY", raw2hex),
    M("HEXTORAW", "BINARY", 1, "CHAR", hex2raw),
    M("HEX_ENCODE", "CHAR", 1, "BINARY", hex_encode_func),
    M("HEX_DECODE", "BINARY", 1, "CHAR", hex_decode_func),
    M("ESCAPE_ENCODE", "CHAR", 1, "BINARY", escape_encode_func),
    M("ESCAPE_DECODE", "BINARY", 1, "CHAR", escape_decode_func),
    M("BASE64_ENCODE", "CHAR", 1, "BINARY", base64_encode_func),
    M("TO_BASE64", "CHAR", 1, "BINARY", base64_encode_func),
    M("BASE64_DECODE", "BINARY", 1, "CHAR", base64_decode_func),
    M("FROM_BASE64", "BINARY", 1, "CHAR", base64_decode_func),
    M("ENCODE_PG", "CHAR", 2, "BINARY,CHAR", encode_func),
    M("DECODE_PG", "BINARY", 2, "CHAR,CHAR", decode_func),
    M("MD5", "BINARY", 1, "BINARY", binary_md5_func),
    M("MD5_OLD", "BINARY", 1, "BINARY", binary_md5_func_old),
    // BLOB and CLOB
    M("LEN", "INTEGER", 1, "BLOB", lob_length),
    M("LENGTH", "INTEGER", 1, "BLOB", lob_length),
    M("LENGTHB", "INTEGER", 1, "BLOB", lob_length),
    M("LEN", "INTEGER", 1, "CLOB", clob_len),
    M("LENGTH", "INTEGER", 1, "CLOB", clob_len),
    M("BLEN", "INTEGER", 1, "CLOB", clob_blen),
    M("BLENGTH", "INTEGER", 1, "CLOB", clob_blen),
    M("LENGTHB", "INTEGER", 1, "CLOB", clob_blen),
    M("COMPARE", "INTEGER", 2, "BLOB,BLOB", lob_compare),
    M("COMPARE", "INTEGER", 2, "CLOB,CLOB", lob_compare),
    M("EMPTY_BLOB", "BLOB", 0, "", create_empty_lob),
    M("EMPTY_CLOB", "CLOB", 0, "", create_empty_lob),
    M("ISNULL", "BOOLEAN", 1, "BLOB", blob_isnull),
    M("TO_BLOB", "BLOB", 1, "CHAR", str2blob_func),
    M("CONTAINS", "BOOLEAN", 2, "CLOB,CHAR", clob_contain_str),
    // ROWID
    M("ROWIDTOCHAR", "CHAR", 1, "ROWID", rowid2char),
    M("ROWPOS_TO_ROWID_STR", "CHAR", 1, "BIGINT", rowpos2rowidstr),
};

// After the routine come the operator to use when the operands are swapped, then the negation: a <
// b is b > a, and its opposite is a >= b.
const OperatorDef binary_ops[] = {
    {"=", "BOOLEAN", "BOOLEAN", "BOOLEAN", bool_equ_bool, "=", "<>", 0},
    {"<>", "BOOLEAN", "BOOLEAN", "BOOLEAN", bool_ne_bool, "<>", "=", 0},
    {"=", "BLOB", "BLOB", "BOOLEAN", lob_equ, "=", "<>", 0},
    {"<>", "BLOB", "BLOB", "BOOLEAN", lob_ne, "<>", "=", 0},
    {"=", "CLOB", "CLOB", "BOOLEAN", lob_equ, "=", "<>", 0},
    {"<>", "CLOB", "CLOB", "BOOLEAN", lob_ne, "<>", "=", 0},
    {"=", "ROWID", "ROWID", "BOOLEAN", rowid_e_cmp, "=", "<>", 0},
    {"<>", "ROWID", "ROWID", "BOOLEAN", rowid_ne_cmp, "<>", "=", 0},
    {"<", "ROWID", "ROWID", "BOOLEAN", rowid_l_cmp, ">", ">=", 0},
    {"<=", "ROWID", "ROWID", "BOOLEAN", rowid_le_cmp, ">=", ">", 0},
    {">", "ROWID", "ROWID", "BOOLEAN", rowid_g_cmp, "<", "<=", 0},
    {">=", "ROWID", "ROWID", "BOOLEAN", rowid_ge_cmp, "<=", "<", 0},
};

// pfx is pasted into five routine names, so ri_min needs ri_min_ini, ri_min, ri_min_final,
// ri_min_merge and ri_min_result. T stands for both type names, so this fits only aggregates that
// return their argument's type.
#define AGG(name, T, pfx, size)                                                      \
    {name, T, T, pfx##_ini, pfx, pfx##_final, nullptr, pfx##_merge, pfx##_result,   \
     size, AGGR_PLAIN, 0, 0, nullptr, 0}

const AggreDef binary_aggrs[] = {
    AGG("MIN", "ROWID", ri_min, 17),
    AGG("MAX", "ROWID", ri_max, 17),
};

// The casts whose routine this family owns. BOOLEAN to SMALLINT, INTEGER,
// BIGINT and NUMERIC are the TINYINT widenings, listed by their families.
const CastEntry binary_casts[] = {
    {TYPE_BOOL, TYPE_I1, bool_to_i1, 1},
    {TYPE_BOOL, TYPE_CHAR, bool_to_str, 1},
    {TYPE_I1, TYPE_BOOL, i1_to_bool, 1},
    {TYPE_I2, TYPE_BOOL, i2_to_bool, 1},
    {TYPE_I4, TYPE_BOOL, i4_to_bool, 1},
    {TYPE_I8, TYPE_BOOL, i8_to_bool, 1},
    {TYPE_NUM, TYPE_BOOL, num_to_bool, 1},
    {TYPE_CHAR, TYPE_BOOL, str_to_bool, 1},
    {TYPE_BIN, TYPE_BOOL, bin_to_bool, 1},
    {TYPE_CHAR, TYPE_BIN, str_to_bin, 0},
    {TYPE_BIN, TYPE_CLOB, bin2lob, 0},
    {TYPE_BIN, TYPE_BLOB, bin2lob, 0},
    {TYPE_CHAR, TYPE_BLOB, str2blob, 0},
    {TYPE_CHAR, TYPE_CLOB, str2clob, 0},
    {TYPE_CLOB, TYPE_BIN, lob2bin, 0},
    {TYPE_CLOB, TYPE_CHAR, clob2str, 0},
    {TYPE_BLOB, TYPE_BIN, lob2bin, 0},
    {TYPE_CHAR, TYPE_ROWID, str_to_rowid, 0},
    {TYPE_ROWID, TYPE_CHAR, rowid_to_str, 0},
};

}  // namespace

// Without extern, a namespace-scope const would have internal linkage unless declared extern
// earlier. Each table is followed by its own count. The last two tables have the same element
// type, so swapping them would still compile, yet array casts would then be taken for plain ones.
extern const TypeFamily binary_family = {
    "binary",
    binary_makers, N(binary_makers),
    binary_methods, N(binary_methods),
    binary_ops, N(binary_ops),
    binary_aggrs, N(binary_aggrs),
    binary_casts, N(binary_casts),
    binary_arr_casts, N(binary_arr_casts),
};
