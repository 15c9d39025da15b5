// The date and time family's registration: type constructors and the method,
// operator, aggregate and cast tables (registry.h tells how families are
// concatenated and why their order is fixed). Changing a table here changes
// method and operator numbers.
#include "types/core/registry.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"

namespace {

const TypeMaker datetime_makers[] = {make_type_date, make_type_datetime};

#define M(name, ret, argc, params, fn, opt) {name, ret, argc, params, fn, opt, nullptr, nullptr, 0}
#define BETWEENS(T, p)                                             \
    M("BETWEEN00", "BOOLEAN", 3, T "," T "," T, p##00, 0),         \
    M("BETWEEN01", "BOOLEAN", 3, T "," T "," T, p##01, 0),         \
    M("BETWEEN10", "BOOLEAN", 3, T "," T "," T, p##10, 0),         \
    M("BETWEEN11", "BOOLEAN", 3, T "," T "," T, p##11, 0)

const MethodDef datetime_methods[] = {
    BETWEENS("DATE", date_between),
    BETWEENS("DATETIME", dt_between),
    M("GET_FORMAT", "CHAR", 2, "INTEGER,CHAR", get_format, 0),
};

#define CMPS(T, pfx)                                               \
    {"=", T, T, "BOOLEAN", pfx##_e_cmp, "=", "<>", 0},             \
    {"<>", T, T, "BOOLEAN", pfx##_ne_cmp, "<>", "=", 0},           \
    {"<", T, T, "BOOLEAN", pfx##_l_cmp, ">", ">=", 0},             \
    {">", T, T, "BOOLEAN", pfx##_g_cmp, "<", "<=", 0},             \
    {"<=", T, T, "BOOLEAN", pfx##_le_cmp, ">=", ">", 0},           \
    {">=", T, T, "BOOLEAN", pfx##_ge_cmp, "<=", "<", 0}

const OperatorDef datetime_ops[] = {
    CMPS("DATE", date),
    CMPS("DATETIME", datetime),
};

#define AGG(name, T, pfx, size)                                                        \
    {name, T, T, pfx##_ini, pfx, pfx##_final, nullptr, pfx##_merge, pfx##_result, size, \
     AGGR_PLAIN, 0, 0, nullptr, 0}

const AggreDef datetime_aggrs[] = {
    AGG("MIN", "DATE", date_min, 5),
    AGG("MAX", "DATE", date_max, 5),
    AGG("MIN", "DATETIME", datetime_min, 9),
    {"MAX", "DATETIME", "DATETIME", datetime_max_ini, datetime_max, datetime_max_final, nullptr,
     datetime_max_merge_wrap, datetime_max_result, 9, AGGR_PLAIN, 0, 0, nullptr, 0},
};

const CastEntry datetime_casts[] = {
    {TYPE_CHAR, TYPE_DATE, str_to_date, 0},
    {TYPE_DATETIME, TYPE_DATE, dt_to_date, 1},
    {TYPE_BIN, TYPE_DATE, bin_to_date, 0},
    {TYPE_CHAR, TYPE_DATETIME, str_to_dt, 0},
    {TYPE_DATE, TYPE_DATETIME, date_to_dt, 0},
    {TYPE_BIN, TYPE_DATETIME, bin_to_dt, 0},
    {TYPE_DATE, TYPE_CHAR, date_to_str, 1},
    {TYPE_DATETIME, TYPE_CHAR, dt_to_str, 1},
};

#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])

}  // namespace

extern const TypeFamily datetime_family = {
    "datetime",
    datetime_makers, N(datetime_makers),
    datetime_methods, N(datetime_methods),
    datetime_ops, N(datetime_ops),
    datetime_aggrs, N(datetime_aggrs),
    datetime_casts, N(datetime_casts),
    nullptr, 0,
};
