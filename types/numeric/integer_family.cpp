// The integer family's registration: its type constructors and its method,
// operator, aggregate and cast tables (registry.h tells how families are
// concatenated and why their order is fixed). Changing a table here changes
// method and operator numbers: update the golden order file of
// tests/types/core deliberately with it.
#include "types/numeric/int_aggr.h"
#include "types/numeric/int_ops.h"
#include "types/numeric/int_sess.h"
#include "types/numeric/integer.h"
#include "types/array/arr_types.h"

// Builds the single TypeFamily record through which the integer types reach the registry. Type
// constructors, methods, operators, aggregates and casts are laid out as constant tables, mostly
// through small macros that fill in the fields common to a group of rows. A row pairs an SQL name
// and type names, given as text, with the function that does the work, so one function can stand
// behind several names. The scalar casts come from integer_type.cpp as a pointer and a separate
// count, while the other tables are local and counted by their own size. Row position has meaning,
// so inserting, removing or sorting rows is more than a cosmetic change.
extern const CastEntry integer_casts[];
// integer_casts is declared here without a bound, so sizeof cannot be used on it and the count has
// to come as a variable. Its value is fixed by sizeof beside the table itself, so it follows when
// a cast is added there.
extern const int32_t integer_cast_num;

namespace {

// The scalar types come first in rising width, then their array types in the same order.
const TypeMaker integer_makers[] = {
    make_type_tinyint, make_type_smallint, make_type_integer, make_type_bigint,
    make_type_i1_array, make_type_i2_array, make_type_i4_array, make_type_i8_array,
};

// Text to the integer array types (`to` is the element type).
const CastEntry integer_arr_casts[] = {
    {TYPE_CHAR, TYPE_I1, cast_str_to_i1_array, 1},
    {TYPE_CHAR, TYPE_I2, cast_str_to_i2_array, 1},
    {TYPE_CHAR, TYPE_I4, cast_str_to_i4_array, 1},
    {TYPE_CHAR, TYPE_I8, cast_str_to_i8_array, 1},
};

// Fills in the last three fields, which are the same for these methods. argc has to agree with the
// number of comma-separated types in params, as nothing here compares them: "INTEGER,INTEGER" goes
// with 2 and an empty text with 0.
#define M(name, ret, argc, params, fn, opt) {name, ret, argc, params, fn, opt, nullptr, nullptr, 0}
// T must be a string literal, because the parameter list is made by joining adjacent literals:
// "TINYINT" becomes "TINYINT,TINYINT,TINYINT". p must be a bare token, pasted into the function
// name, so i1 gives i1_between00 to i1_between11. The last row has no comma; the place of use adds
// it.
#define BETWEENS(T, p)                                                   \
    M("BETWEEN00", "BOOLEAN", 3, T "," T "," T, p##_between00, 0),       \
    M("BETWEEN01", "BOOLEAN", 3, T "," T "," T, p##_between01, 0),       \
    M("BETWEEN10", "BOOLEAN", 3, T "," T "," T, p##_between10, 0),       \
    M("BETWEEN11", "BOOLEAN", 3, T "," T "," T, p##_between11, 0)
// Three names share one function, so a change in fn shows in TO_CHAR, STROF and TO_NCHAR alike.
// Each use takes three places in the method table.
#define TO_STRS(T, fn)                                                   \
    M("TO_CHAR", "CHAR", 1, T, fn, 0), M("STROF", "CHAR", 1, T, fn, 0),  \
    M("TO_NCHAR", "CHAR", 1, T, fn, 0)

// A name may stand in several rows that differ in their parameter types. CHECK_AUTH with five
// INTEGERs goes to chk_auth1, which takes the codes as they are; with two CHARs at the end it goes
// to chk_auth, which first turns the words into codes. raise_error serves both the two- and
// three-argument forms because it reads only the first two arguments.
const MethodDef integer_methods[] = {
    TO_STRS("TINYINT", tiny_to_str),
    TO_STRS("SMALLINT", short_to_str),
    TO_STRS("INTEGER", int_to_str),
    TO_STRS("BIGINT", long_to_str),
    M("ABS", "TINYINT", 1, "TINYINT", tiny_abs, 0),
    M("ABS", "SMALLINT", 1, "SMALLINT", short_abs, 0),
    M("ABS", "INTEGER", 1, "INTEGER", int_abs, 0),
    M("SIGN", "INTEGER", 1, "SMALLINT", short_sign, 0),
    M("SIGN", "INTEGER", 1, "INTEGER", int_sign, 0),
    M("SIGN", "INTEGER", 1, "BIGINT", long_sign, 0),
    BETWEENS("TINYINT", i1),
    BETWEENS("SMALLINT", i2),
    BETWEENS("INTEGER", i4),
    BETWEENS("BIGINT", i8),
    M("BIT_AND", "INTEGER", 2, "INTEGER,INTEGER", bit_and_i4, 0),
    M("BITAND", "INTEGER", 2, "INTEGER,INTEGER", bit_and_i4, 0),
    M("BIT_OR", "INTEGER", 2, "INTEGER,INTEGER", bit_or_i4, 0),
    M("BIT_XOR", "INTEGER", 2, "INTEGER,INTEGER", bit_xor_i4, 0),
    M("BIT_NOT", "INTEGER", 1, "INTEGER", bit_not_i4, 0),
    M("SHL", "INTEGER", 2, "INTEGER,INTEGER", shift_l_i4, 0),
    M("SHR", "INTEGER", 2, "INTEGER,INTEGER", shift_r_i4, 0),
    M("BIT_TEST", "INTEGER", 2, "INTEGER,INTEGER", bit_test_i4, 0),
    M("BIT_SET", "INTEGER", 2, "INTEGER,INTEGER", bit_set_i4, 0),
    M("BIT_CLR", "INTEGER", 2, "INTEGER,INTEGER", bit_clr_i4, 0),
    M("BIT_AND", "BIGINT", 2, "BIGINT,BIGINT", bit_and_i8, 0),
    M("BITAND", "BIGINT", 2, "BIGINT,BIGINT", bit_and_i8, 0),
    M("BIT_OR", "BIGINT", 2, "BIGINT,BIGINT", bit_or_i8, 0),
    M("BIT_XOR", "BIGINT", 2, "BIGINT,BIGINT", bit_xor_i8, 0),
    M("BIT_NOT", "BIGINT", 1, "BIGINT", bit_not_i8, 0),
    M("SHL", "BIGINT", 2, "BIGINT,INTEGER", shift_l_i8, 0),
    M("SHR", "BIGINT", 2, "BIGINT,INTEGER", shift_r_i8, 0),
    M("BIT_TEST", "INTEGER", 2, "BIGINT,INTEGER", bit_test_i8, 0),
    M("BIT_SET", "BIGINT", 2, "BIGINT,INTEGER", bit_set_i8, 0),
    M("BIT_CLR", "BIGINT", 2, "BIGINT,INTEGER", bit_clr_i8, 0),
    M("POWER", "DOUBLE", 2, "INTEGER,INTEGER", int_power_i, 0),
    M("POW", "DOUBLE", 2, "INTEGER,INTEGER", int_power_i, 0),
    M("REMAINDER", "TINYINT", 2, "TINYINT,TINYINT", tiny_remainder, 0),
    M("REMAINDER", "SMALLINT", 2, "SMALLINT,SMALLINT", short_remainder, 0),
    M("REMAINDER", "INTEGER", 2, "INTEGER,INTEGER", int_remainder, 0),
    M("REMAINDER", "BIGINT", 2, "BIGINT,BIGINT", long_remainder, 0),
    M("HEX", "CHAR", 1, "BIGINT", i8_hex, 0),
    M("TO_HEX", "CHAR", 1, "BIGINT", i8_to_hex, 0),
    M("TO_HEX", "CHAR", 1, "INTEGER", i4_to_hex, 0),
    M("BIN", "CHAR", 1, "BIGINT", i8_to_bin, 0),
    M("INET_NTOA", "CHAR", 1, "BIGINT", inet4_ntoa, 0),
    M("GET_HASH", "BIGINT", 2, "INTEGER,INTEGER", get_hash, 0),
    M("LABEL_CMP", "INTEGER", 2, "BIGINT,BIGINT", label_cmp, 0),
    M("LAST_INSERT_ID", "BIGINT", 0, "", get_last_insert_id, MTHD_LOCAL_ONLY),
    M("LAST_INSERT_ID", "BIGINT", 1, "BIGINT", get_last_insert_id_p1, MTHD_LOCAL_ONLY),
    M("ISNULL", "BOOLEAN", 1, "TINYINT", tiny_isnull, 0),
    M("ISNULL", "BOOLEAN", 1, "SMALLINT", short_isnull, 0),
    M("ISNULL", "BOOLEAN", 1, "BIGINT", bigint_isnull, 0),
    M("CHECK_AUTH", "BOOLEAN", 5, "INTEGER,INTEGER,INTEGER,INTEGER,INTEGER", chk_auth1,
      MTHD_LOCAL_ONLY | MTHD_CURR_TIME),
    M("CHECK_AUTH", "BOOLEAN", 5, "INTEGER,INTEGER,INTEGER,CHAR,CHAR", chk_auth,
      MTHD_LOCAL_ONLY | MTHD_CURR_TIME),
    M("IS_ROLE_MEMBER", "BOOLEAN", 2, "INTEGER,INTEGER", check_role_member,
      MTHD_LOCAL_ONLY | MTHD_CURR_TIME),
    M("RAISE_APPLICATION_ERROR", "BOOLEAN", 2, "INTEGER,CHAR", raise_error, 0),
    M("RAISE_APPLICATION_ERROR", "BOOLEAN", 3, "INTEGER,CHAR,BOOLEAN", raise_error, 0),
    M("SRAND", "INTEGER", 1, "INTEGER", srand_func, 0),
    M("RAND", "INTEGER", 0, "", rand_func, 0),
    M("SLEEP", "INTEGER", 1, "INTEGER", sys_sleep, MTHD_NO_FOLD),
};

// The two operator names after the function are the one to use when the operands are swapped and
// the one that gives the opposite answer. For "<" these are ">" and ">=": a < b is the same as b >
// a, and its negation is a >= b. "=" and "<>" keep their own name under a swap.
#define CMPS(T, pfx, sfx)                                                           \
    {"=", T, T, "BOOLEAN", pfx##_e_cmp_##sfx, "=", "<>", 0},                        \
    {"<>", T, T, "BOOLEAN", pfx##_ne_cmp_##sfx, "<>", "=", 0},                      \
    {"<", T, T, "BOOLEAN", pfx##_l_cmp_##sfx, ">", ">=", 0},                        \
    {">", T, T, "BOOLEAN", pfx##_g_cmp_##sfx, "<", "<=", 0},                        \
    {"<=", T, T, "BOOLEAN", pfx##_le_cmp_##sfx, ">=", ">", 0},                      \
    {">=", T, T, "BOOLEAN", pfx##_ge_cmp_##sfx, "<=", "<", 0}
// Leaves out the swapped and the opposite operator that CMPS supplies. An empty left type makes a
// prefix operator, as in the row that maps "-" on one BIGINT to long_ssub.
#define OP(sym, l, r, ret, fn) {sym, l, r, ret, fn, nullptr, nullptr, 0}

// The label operators give a truth value and are registered BOOLEAN, so the
// result width matches what they write.
const OperatorDef integer_ops[] = {
    CMPS("TINYINT", tiny, t),
    CMPS("SMALLINT", short, s),
    CMPS("INTEGER", int, i),
    CMPS("BIGINT", long, l),
    OP("+", "BIGINT", "BIGINT", "BIGINT", long_add_l),
    OP("-", "BIGINT", "BIGINT", "BIGINT", long_sub_l),
    OP("*", "BIGINT", "BIGINT", "BIGINT", long_mul_l),
    OP("/", "BIGINT", "BIGINT", "DOUBLE", long_div_l),
    OP("%", "BIGINT", "BIGINT", "BIGINT", long_mod),
    OP("-", "", "BIGINT", "BIGINT", long_ssub),
    OP("&", "BIGINT", "BIGINT", "BIGINT", bit_and_i8),
    OP("|", "BIGINT", "BIGINT", "BIGINT", bit_or_i8),
    OP("^", "BIGINT", "BIGINT", "BIGINT", bit_xor_i8),
    OP("~", "", "BIGINT", "BIGINT", bit_not_i8),
    OP("<<", "BIGINT", "BIGINT", "BIGINT", shift_l_i8),
    OP(">>", "BIGINT", "BIGINT", "BIGINT", shift_r_i8),
    OP("+", "INTEGER", "INTEGER", "BIGINT", int_add_i),
    OP("-", "INTEGER", "INTEGER", "BIGINT", int_sub_i),
    OP("*", "INTEGER", "INTEGER", "BIGINT", int_mul_i),
    OP("/", "INTEGER", "INTEGER", "DOUBLE", int_div_i),
    OP("%", "INTEGER", "INTEGER", "INTEGER", int_mod_i),
    OP("+", "", "INTEGER", "INTEGER", int_sadd),
    OP("-", "", "INTEGER", "INTEGER", int_ssub),
    OP("+", "", "SMALLINT", "SMALLINT", short_sadd),
    OP("-", "", "SMALLINT", "SMALLINT", short_ssub),
    OP("+", "", "TINYINT", "TINYINT", tiny_sadd),
    OP("-", "", "TINYINT", "TINYINT", tiny_ssub),
    OP("@>=", "BIGINT", "BIGINT", "BOOLEAN", label_ge),
    OP("@>", "BIGINT", "BIGINT", "BOOLEAN", label_g),
    OP("@=", "BIGINT", "BIGINT", "BOOLEAN", label_e),
    OP("@<=", "BIGINT", "BIGINT", "BOOLEAN", label_le),
    OP("@<", "BIGINT", "BIGINT", "BOOLEAN", label_l),
    OP("^>=", "BIGINT", "BIGINT", "BOOLEAN", label_ge1),
    OP("^>", "BIGINT", "BIGINT", "BOOLEAN", label_g1),
    OP("^=", "BIGINT", "BIGINT", "BOOLEAN", label_e1),
    OP("^<=", "BIGINT", "BIGINT", "BOOLEAN", label_le1),
    OP("^<", "BIGINT", "BIGINT", "BOOLEAN", label_l1),
};

// Derives the function names from pfx: tiny_min needs tiny_min_ini, tiny_min, tiny_min_final,
// tiny_min_merge and tiny_min_result. A new aggregate must define all five or the table does not
// compile.
#define AGG(name, T, ret, pfx, size)                                                  \
    {name, T, ret, pfx##_ini, pfx, pfx##_final, nullptr, pfx##_merge, pfx##_result,   \
     size, AGGR_PLAIN, 0, 0, nullptr, 0}

// The size of a MIN or MAX row is the width of its type plus one byte: 2, 3, 5 and 9 for widths 1,
// 2, 4 and 8. COUNT uses 8, the width of its BIGINT result.
const AggreDef integer_aggrs[] = {
    AGG("COUNT", "TINYINT", "BIGINT", tiny_count, 8),
    AGG("MIN", "TINYINT", "TINYINT", tiny_min, 2),
    AGG("MAX", "TINYINT", "TINYINT", tiny_max, 2),
    AGG("MIN", "SMALLINT", "SMALLINT", short_min, 3),
    AGG("MAX", "SMALLINT", "SMALLINT", short_max, 3),
    AGG("MIN", "INTEGER", "INTEGER", int_min, 5),
    AGG("MAX", "INTEGER", "INTEGER", int_max, 5),
    AGG("MIN", "BIGINT", "BIGINT", long_min, 9),
    AGG("MAX", "BIGINT", "BIGINT", long_max, 9),
};

// Valid only for an array whose definition is visible; given a pointer it would divide the
// pointer's size instead of the table's.
#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])

}  // namespace

// The fields are filled by position, as pairs of table and count. The two cast tables have the
// same row type, so exchanging them would still compile, yet TYPE_I1 to TYPE_I8 mean the scalar
// types in the first and the element types of arrays in the second.
extern const TypeFamily integer_family = {
    "integer",
    integer_makers, N(integer_makers),
    integer_methods, N(integer_methods),
    integer_ops, N(integer_ops),
    integer_aggrs, N(integer_aggrs),
    integer_casts, integer_cast_num,
    integer_arr_casts, N(integer_arr_casts),
};
