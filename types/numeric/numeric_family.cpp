// The numeric family's registration: the NUMERIC, FLOAT and DOUBLE
// descriptors, their methods, operators, aggregates and casts. The NUMERIC
// rows come first, then the DOUBLE and FLOAT rows of their unit, always in
// this order (method and operator numbers travel between nodes).
#include "types/array/arr_types.h"
#include "types/numeric/double.h"
#include "types/numeric/numeric.h"

namespace {

// Binds the SQL names and argument types of the numeric types to their handler functions and
// gathers everything in one family object. Methods and operators of NUMERIC are listed here, its
// aggregates come from their own unit, and the DOUBLE unit supplies its three tables. While
// numeric_family is being initialised, join copies each pair of tables into one array and returns
// the row count stored beside it. The casts and type makers need no joining and are referenced
// directly.
#define M(name, ret, argc, args, fn) {name, ret, argc, args, fn, 0, nullptr, nullptr, 0}

// Several names may share a handler, and one name may appear with different argument counts or
// types, as ROUND and TO_NUMBER do. The two rows with MTHD_FORMAT are written out because the
// macro fixes that field at 0. Since numbers follow position, inserting or reordering rows
// renumbers the ones behind them, including the DOUBLE rows joined after this table.
const MethodDef numeric_method_defs[] = {
    M("TO_CHAR", "CHAR", 1, "NUMERIC", numeric_to_str),
    M("STROF", "CHAR", 1, "NUMERIC", numeric_to_str),
    M("TO_NCHAR", "CHAR", 1, "NUMERIC", numeric_to_str),
    {"TO_CHAR", "CHAR", 2, "NUMERIC,CHAR", numeric_to_str2, MTHD_FORMAT, nullptr, nullptr, 0},
    M("MOD", "NUMERIC", 2, "NUMERIC,NUMERIC", numeric_mod_n),
    M("ABS", "NUMERIC", 1, "NUMERIC", numeric_abs),
    M("CEILING", "NUMERIC", 1, "NUMERIC", numeric_ceiling),
    M("CEIL", "NUMERIC", 1, "NUMERIC", numeric_ceiling),
    M("FLOOR", "NUMERIC", 1, "NUMERIC", numeric_floor),
    M("SIGN", "INTEGER", 1, "NUMERIC", numeric_sign),
    M("ROUND", "NUMERIC", 1, "NUMERIC", numeri_round),
    M("ROUND", "NUMERIC", 2, "NUMERIC,INTEGER", numeri_round1),
    M("ROUND_TIES_TO_EVEN", "NUMERIC", 1, "NUMERIC", numeri_round_ties_to_even1),
    M("ROUND_TIES_TO_EVEN", "NUMERIC", 2, "NUMERIC,INTEGER", numeri_round_ties_to_even2),
    M("TRUNC", "NUMERIC", 1, "NUMERIC", numeri_trunc),
    M("TRUNC", "NUMERIC", 2, "NUMERIC,INTEGER", numeri_trunc1),
    M("BITAND", "BIGINT", 2, "NUMERIC,BIGINT", bit_and),
    M("BIT_AND", "BIGINT", 2, "NUMERIC,BIGINT", bit_and),
    M("LOG", "DOUBLE", 2, "NUMERIC,NUMERIC", numeric_log),
    M("REMAINDER", "NUMERIC", 2, "NUMERIC,NUMERIC", numeric_remainder),
    M("DIV", "NUMERIC", 2, "NUMERIC,NUMERIC", numeric_mdiv),
    M("FACTORIAL", "NUMERIC", 1, "BIGINT", numeric_factorial),
    M("GCD", "NUMERIC", 2, "NUMERIC,NUMERIC", num_gcd),
    M("LCM", "NUMERIC", 2, "NUMERIC,NUMERIC", num_lcm),
    M("INTERVAL", "INTEGER", -1, "CHAR", numeric_interval),
    M("TO_NUMBER", "NUMERIC", 1, "NUMERIC", num_to_number),
    M("TO_NUMBER", "NUMERIC", 1, "CHAR", str_to_number),
    {"TO_NUMBER", "NUMERIC", 2, "CHAR,CHAR", str_to_number2, MTHD_FORMAT, nullptr, nullptr, 0},
    M("BETWEEN00", "BOOLEAN", 3, "NUMERIC,NUMERIC,NUMERIC", num_between00),
    M("BETWEEN01", "BOOLEAN", 3, "NUMERIC,NUMERIC,NUMERIC", num_between01),
    M("BETWEEN10", "BOOLEAN", 3, "NUMERIC,NUMERIC,NUMERIC", num_between10),
    M("BETWEEN11", "BOOLEAN", 3, "NUMERIC,NUMERIC,NUMERIC", num_between11),
    M("NUMTOYMINTERVAL", "INTERVAL YEAR TO MONTH", 2, "NUMERIC,CHAR", num_to_tlym_interval),
    M("NUMTODSINTERVAL", "INTERVAL DAY TO SECOND", 2, "NUMERIC,CHAR", num_to_tlds_interval),
};
#undef M

// Besides the handler a comparison names two partners: the operator for swapped operands and the
// one for the negated result. For "<" these are ">" and ">=", as a < b equals b > a and its
// opposite is a >= b. A wrong partner would let a rewritten condition change its meaning.
#define OPC(sym, fn, com, neg) {sym, "NUMERIC", "NUMERIC", "BOOLEAN", fn, com, neg, 0}
// An empty left type marks the unary sign operators; arithmetic rows name no partner operators.
#define OPA(sym, l, fn) {sym, l, "NUMERIC", "NUMERIC", fn, nullptr, nullptr, 0}

const OperatorDef numeric_op_defs[] = {
    OPC("=", numeric_e_cmp_n, "=", "<>"),
    OPC("<>", numeric_ne_cmp_n, "<>", "="),
    OPC("<", numeric_l_cmp_n, ">", ">="),
    OPC(">", numeric_g_cmp_n, "<", "<="),
    OPC("<=", numeric_le_cmp_n, ">=", ">"),
    OPC(">=", numeric_ge_cmp_n, "<=", "<"),
    OPA("+", "", numeric_sadd),
    OPA("-", "", numeric_ssub),
    OPA("+", "NUMERIC", numeric_add_n),
    OPA("-", "NUMERIC", numeric_sub_n),
    OPA("*", "NUMERIC", numeric_mul_n),
    OPA("/", "NUMERIC", numeric_div_n),
    OPA("%", "NUMERIC", numeric_mod_n),
};
#undef OPC
#undef OPA

// The rows are grouped by target: NUMERIC, then DOUBLE, then FLOAT. BOOLEAN shares the one-byte
// integer handler, and NUMERIC to NUMERIC has a row of its own because the target's type modifier
// may differ from the source's.
const CastEntry numeric_casts[] = {
    {TYPE_BOOL, TYPE_NUM, i1_to_num, 1},
    {TYPE_I1, TYPE_NUM, i1_to_num, 0},
    {TYPE_I2, TYPE_NUM, i2_to_num, 0},
    {TYPE_I4, TYPE_NUM, i4_to_num, 0},
    {TYPE_I8, TYPE_NUM, i8_to_num, 0},
    {TYPE_NUM, TYPE_NUM, num_to_n, 0},
    {TYPE_R4, TYPE_NUM, r4_to_num, 1},
    {TYPE_R8, TYPE_NUM, r8_to_num, 1},
    {TYPE_CHAR, TYPE_NUM, str_to_n, 1},
    {TYPE_CHAR, TYPE_R8, str_to_r8, 1},
    {TYPE_BIN, TYPE_R8, bin_to_r8, 1},
    {TYPE_I1, TYPE_R8, i1_to_r8, 0},
    {TYPE_I2, TYPE_R8, i2_to_r8, 0},
    {TYPE_I4, TYPE_R8, i4_to_r8, 0},
    {TYPE_I8, TYPE_R8, i8_to_r8, 1},
    {TYPE_NUM, TYPE_R8, num_to_r8, 0},
    {TYPE_R4, TYPE_R8, r4_to_r8, 0},
    {TYPE_CHAR, TYPE_R4, str_to_r4, 1},
    {TYPE_BIN, TYPE_R4, bin_to_r4, 1},
    {TYPE_I1, TYPE_R4, i1_to_r4, 0},
    {TYPE_I2, TYPE_R4, i2_to_r4, 0},
    {TYPE_I4, TYPE_R4, i4_to_r4, 0},
    {TYPE_I8, TYPE_R4, i8_to_r4, 1},
    {TYPE_NUM, TYPE_R4, num_to_r4, 1},
    {TYPE_R8, TYPE_R4, r8_to_r4, 1},
};

const TypeMaker numeric_makers[] = {make_type_numeric, make_type_float, make_type_double,
                                    make_type_num_array, make_type_r4_array, make_type_r8_array};

// Text to the NUMERIC, FLOAT and DOUBLE array types (`to` is the element type).
const CastEntry numeric_arr_casts[] = {
    {TYPE_CHAR, TYPE_NUM, cast_str_to_num_array, 1},
    {TYPE_CHAR, TYPE_R4, cast_str_to_r4_array, 1},
    {TYPE_CHAR, TYPE_R8, cast_str_to_r8_array, 1},
};

// The unit tables joined into the family's single tables, at static
// initialisation (the unit tables are constant-initialised before it).
MethodDef g_methods[sizeof numeric_method_defs / sizeof numeric_method_defs[0] + 128];
// Room for the 13 operators above plus 32 joined ones; the array grows with the local table but
// not with the DOUBLE one.
OperatorDef g_ops[sizeof numeric_op_defs / sizeof numeric_op_defs[0] + 32];
// A fixed capacity, as the NUMERIC aggregate table is declared without a size in its header and
// sizeof cannot be used on it here. Its 15 rows leave 17 for the DOUBLE unit.
AggreDef g_aggrs[32];

// Copies a and then b, and returns the number of rows written: 13 and 5 rows fill indexes 0 to 17
// and return 18. It stops at cap without an error, so rows beyond it would be missing from the
// family; raise the array sizes above when the tables outgrow them.
template <class T>
int32_t join(T* dst, int32_t cap, const T* a, int32_t na, const T* b, int32_t nb) {
    int32_t n = 0;
    for (int32_t i = 0; i < na && n < cap; i++) dst[n++] = a[i];
    for (int32_t i = 0; i < nb && n < cap; i++) dst[n++] = b[i];
    return n;
}

// Works only on arrays whose size is visible here; tables from other units bring their own count
// variable.
#define COUNT(t) (int32_t)(sizeof t / sizeof t[0])

}  // namespace

// The join calls run during dynamic initialisation, so the joined arrays and their counts can be
// used only after this object has been initialised. Each array must be passed with its own COUNT,
// which is the bound join relies on.
const TypeFamily numeric_family = {
    "numeric",
    numeric_makers,
    COUNT(numeric_makers),
    g_methods,
    join(g_methods, COUNT(g_methods), numeric_method_defs, COUNT(numeric_method_defs),
         double_method_defs, double_method_def_num),
    g_ops,
    join(g_ops, COUNT(g_ops), numeric_op_defs, COUNT(numeric_op_defs), double_op_defs,
         double_op_def_num),
    g_aggrs,
    join(g_aggrs, COUNT(g_aggrs), numeric_aggr_defs, numeric_aggr_def_num, double_aggr_defs,
         double_aggr_def_num),
    numeric_casts,
    COUNT(numeric_casts),
    numeric_arr_casts,
    COUNT(numeric_arr_casts),
};
