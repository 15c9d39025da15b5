// The binary family's registration (types/binary: BOOLEAN so far) and the
// BOOLEAN operators and functions. Changing a table here changes method and
// operator numbers: update the golden order file of tests/types/core with it.
#include "types/binary/bool_type.h"

// ---- operators and functions ------------------------------------------------------

// = and <> compare the raw bytes; either side NULL gives NULL.
void bool_equ_bool(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    set_bool(r, var_data(x)[0] == var_data(y)[0]);
}
void bool_ne_bool(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    set_bool(r, var_data(x)[0] != var_data(y)[0]);
}

// IS_TRUE passes the byte through; IS_FALSE tests for 0.
void bool_is_true(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    r->value.u8 = (uint8_t)var_data(x)[0];
    set_inline(r, 1);
}
void bool_is_false(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    set_bool(r, var_data(x)[0] == 0);
}
void bool_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(&a->args[0])); }

// TO_CHAR: "TRUE" only for the byte 1.
void bool2str(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    if (var_data(x)[0] == 1) SetData(r, "TRUE", 4);
    else SetData(r, "FALSE", 5);
}

void str_to_boolean(SysFuncArgs* a, LMVar* r) { str_to_bool(&a->args[0], -1, r); }

// TO_BOOLEAN of a BIGINT: any non-zero value is TRUE.
void num_to_boolean(SysFuncArgs* a, LMVar* r) { i8_to_bool(&a->args[0], -1, r); }

// ---- registration ----------------------------------------------------------------

namespace {

#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])
#define M(name, ret, argc, params, fn) {name, ret, argc, params, fn, 0, nullptr, nullptr, 0}

const TypeMaker binary_makers[] = {
    make_type_bool,
};

const MethodDef binary_methods[] = {
    M("IS_TRUE", "BOOLEAN", 1, "BOOLEAN", bool_is_true),
    M("IS_FALSE", "BOOLEAN", 1, "BOOLEAN", bool_is_false),
    M("ISNULL", "BOOLEAN", 1, "BOOLEAN", bool_isnull),
    M("TO_CHAR", "CHAR", 1, "BOOLEAN", bool2str),
    M("TO_BOOLEAN", "BOOLEAN", 1, "CHAR", str_to_boolean),
    M("TO_BOOLEAN", "BOOLEAN", 1, "BIGINT", num_to_boolean),
};

const OperatorDef binary_ops[] = {
    {"=", "BOOLEAN", "BOOLEAN", "BOOLEAN", bool_equ_bool, "=", "<>", 0},
    {"<>", "BOOLEAN", "BOOLEAN", "BOOLEAN", bool_ne_bool, "<>", "=", 0},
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
};

}  // namespace

extern const TypeFamily binary_family = {
    "binary",
    binary_makers, N(binary_makers),
    binary_methods, N(binary_methods),
    binary_ops, N(binary_ops),
    nullptr, 0,
    binary_casts, N(binary_casts),
    nullptr, 0,
};
