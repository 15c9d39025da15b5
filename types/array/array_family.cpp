// The array family's registration: the generic ARRAY type and the ARRAY
// functions and operators (the T[] descriptors are registered by each
// element type's own family). Changing a table here changes method and
// operator numbers: update the golden order file of tests/types/core with it.
#include "types/array/arr_int.h"
#include "types/array/udt_pack.h"
#include "types/core/registry.h"

namespace {

const TypeMaker array_makers[] = {make_type_array};

#define M(name, ret, argc, params, fn) {name, ret, argc, params, fn, 0, nullptr, nullptr, 0}
const MethodDef array_methods[] = {
    M("ARRAY_DIMS", "CHAR", 1, "ARRAY", get_arr_dims),
    M("ARRAY_LENGTH", "INTEGER", 2, "ARRAY,INTEGER", get_arr_n_dims),
    M("CARDINALITY", "INTEGER", 1, "ARRAY", get_arr_all_dims),
    M("ARRAY_UPPER", "INTEGER", 2, "ARRAY,INTEGER", get_arr_upper_dims),
    M("ARRAY_LOWER", "INTEGER", 2, "ARRAY,INTEGER", get_arr_lower_dims),
    M("ARRAY_CAT", "ARRAY", 2, "ARRAY,ARRAY", array_cat),
    M("ARRAY_FILL", "ARRAY", -1, "", array_fill_common),
    M("TRIM_ARRAY", "ARRAY", 2, "ARRAY,INTEGER", trim_array),
    M("ARRAY_APPEND", "ARRAY", -1, "", array_append),
    M("ARRAY_PREPEND", "ARRAY", -1, "", array_prepand),
    M("ARRAY_POSITION", "INTEGER", -1, "", array_position),
    M("ARRAY_POSITIONS", "ARRAY", -1, "", array_positions),
    M("ARRAY_REMOVE", "ARRAY", -1, "", array_remove),
    M("ARRAY_REPLACE", "ARRAY", -1, "", array_replace),
    M("ARRAY_SAMPLE", "ARRAY", 2, "ARRAY,INTEGER", array_sample),
    M("ARRAY_SHUFFLE", "ARRAY", 1, "ARRAY", array_shuffle),
};
#undef M

const OperatorDef array_ops[] = {
    {"=", "ARRAY", "ARRAY", "BOOLEAN", array_e_cmp, "=", "<>", 0},
    {"<>", "ARRAY", "ARRAY", "BOOLEAN", array_ne_cmp, "<>", "=", 0},
    {"<", "ARRAY", "ARRAY", "BOOLEAN", array_lt, ">", ">=", 0},
    {">", "ARRAY", "ARRAY", "BOOLEAN", array_gt, "<", "<=", 0},
    {"<=", "ARRAY", "ARRAY", "BOOLEAN", array_le, ">=", ">", 0},
    {">=", "ARRAY", "ARRAY", "BOOLEAN", array_ge, "<=", "<", 0},
    {"||", "ARRAY", "ARRAY", "ARRAY", array_cat, nullptr, nullptr, 0},
    {"@>", "ARRAY", "ARRAY", "BOOLEAN", array_contain_cmp, "<@", nullptr, 0},
    {"<@", "ARRAY", "ARRAY", "BOOLEAN", array_bcontain_cmp, "@>", nullptr, 0},
    {"&&", "ARRAY", "ARRAY", "BOOLEAN", array_contain_cmp2, "&&", nullptr, 0},
    {"||", "ARRAY", "CHAR", "ARRAY", array_append_op, nullptr, nullptr, 0},
    {"||", "CHAR", "ARRAY", "ARRAY", array_prepand_op, nullptr, nullptr, 0},
    // Any two values of one user-defined kind (found by get_udt_operator).
    {"=", "UDT_TYPE_NAME", "UDT_TYPE_NAME", "BOOLEAN", udt_e_cmp, nullptr, "<>", 0},
    {"<>", "UDT_TYPE_NAME", "UDT_TYPE_NAME", "BOOLEAN", udt_ne_cmp, nullptr, "=", 0},
};

#define N(a) (int32_t)(sizeof(a) / sizeof(a[0]))

}  // namespace

extern const TypeFamily array_family = {
    "array",
    array_makers, N(array_makers),
    array_methods, N(array_methods),
    array_ops, N(array_ops),
    nullptr, 0,
    nullptr, 0,
    nullptr, 0,
};
