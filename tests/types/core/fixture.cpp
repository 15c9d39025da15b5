/*
 * Builds a type family whose handlers do nothing, so type, method and operator resolution can be
 * tested without converting data. The makers go through mk, which fills in the data-movement
 * handlers, while the method, operator and aggregate records sit in constant tables. fx_family
 * gathers all of these, but its cast list starts empty: use_fixture_families generates the rows,
 * stores their count and only then starts the type system. use_server_families puts the server's
 * own list in place through the same call.
 */
#include "tests/types/core/fixture.h"

#include "runtime/error.h"
#include "types/core/registry_int.h"

// A const object at namespace scope has internal linkage by default in C++, so extern is needed to
// reach the one defined elsewhere.
extern const TypeFamily integer_family;

void fx_concat2(SysFuncArgs*, LMVar*) {}
void fx_concat_var(SysFuncArgs*, LMVar*) {}
void fx_fmt_bin(SysFuncArgs*, LMVar*) {}
void fx_abs_num(SysFuncArgs*, LMVar*) {}
void fx_op(SysFuncArgs*, LMVar*) {}

namespace {

void fx_import(char*, int, int, int, LMVar*) {}
void fx_modify(XString&, char*&, int) {}
void fx_restore(char*, LMVar*, int, CharSet*) {}
void fx_cast(LMVar*, int, LMVar*) {}

// Fills the handlers because registration refuses a descriptor that lacks import or restore. A
// base of 0 means the type has no base type.
TType* mk(MemCtx* mem, TypeID id, const char* name, int len, TypeID base = 0, uint8_t lob = 0) {
    TType* t = new_sys_type(mem, id, name, len);
    t->import = fx_import;
    t->modify = fx_modify;
    t->restore = fx_restore;
    t->base_type = base;
    t->is_lob = lob;
    return t;
}

// The ## before __VA_ARGS__ drops the comma when no extra arguments are given, so t_bool takes the
// defaults of mk while t_path passes TYPE_BLOB and 1.
#define T(fn, id, name, len, ...) \
    TType* fn(MemCtx* m) { return mk(m, id, name, len, ##__VA_ARGS__); }
T(t_null, TYPE_NULL, "NULL", 0)
T(t_bool, TYPE_BOOL, "BOOLEAN", 1)
T(t_num, TYPE_NUM, "NUMERIC", -1)
T(t_r4, TYPE_R4, "FLOAT", 4)
T(t_r8, TYPE_R8, "DOUBLE", 8)
T(t_date, TYPE_DATE, "DATE", 4)
T(t_time, TYPE_TIME, "TIME", 4)
T(t_timez, TYPE_TIMEZ, "TIME WITH TIME ZONE", 6)
T(t_dt, TYPE_DATETIME, "DATETIME", 8)
T(t_dtz, TYPE_DATETIMEZ, "DATETIME WITH TIME ZONE", 10)
T(t_char, TYPE_CHAR, "CHAR", -1)
T(t_clob, TYPE_CLOB, "CLOB", 16, 0, 1)
T(t_bin, TYPE_BIN, "BINARY", -1)
T(t_blob, TYPE_BLOB, "BLOB", 16, 0, 1)
T(t_point, TYPE_POINT, "POINT", 16)
T(t_path, TYPE_PATH, "PATH", 16, TYPE_BLOB, 1)
T(t_array, TYPE_ARRAY, "ARRAY", 16, 0, 1)
T(t_tld, TYPE_TL_D, "INTERVAL DAY", 4)

const TypeMaker fx_makers[] = {t_null, t_bool,  t_num,  t_r4,   t_r8,    t_date,
                               t_time, t_timez, t_dt,   t_dtz,  t_char,  t_clob,
                               t_bin,  t_blob,  t_point, t_path, t_array, t_tld};

// Only the last two parameters carry a default text, so a call may stop after the third argument
// but not earlier.
const MethodParamDef fmt_params[] = {
    {"BINARY", nullptr, 0}, {"INTEGER", nullptr, 0}, {"INTEGER", nullptr, 0},
    {"CHAR", ",", 0},       {"BOOLEAN", "true", 0},
};

// The two CONCAT records differ in handler as well as in argument count (-1 marks the variadic
// one), which lets a test see which was chosen.
const MethodDef fx_methods[] = {
    {"ABS", "NUMERIC", 1, "NUMERIC", fx_abs_num, 0, nullptr, nullptr, 0},
    {"ABS", "FLOAT", 1, "FLOAT", fx_abs_num, 0, nullptr, nullptr, 0},
    {"ABS", "DOUBLE", 1, "DOUBLE", fx_abs_num, 0, nullptr, nullptr, 0},
    {"CONCAT", "CHAR", 2, "CHAR,CHAR", fx_concat2, 0, nullptr, nullptr, 0},
    {"CONCAT", "CHAR", -1, "CHAR", fx_concat_var, 0, nullptr, nullptr, 0},
    {"FORMAT_BINARY_TO_NUMBER", "NUMERIC", 5, nullptr, fx_fmt_bin, MTHD_TRAIL_OPT, fmt_params,
     nullptr, 0},
};

#define OP(s, l, r, ret) {s, l, r, ret, fx_op, nullptr, nullptr, 0}
// These records share one handler, so a test must tell them apart by symbol and operand names. An
// empty left name marks a prefix operator.
const OperatorDef fx_ops[] = {
    OP("=", "CHAR", "CHAR", "BOOLEAN"),
    OP("=", "NUMERIC", "NUMERIC", "BOOLEAN"),
    OP("=", "DOUBLE", "DOUBLE", "BOOLEAN"),
    OP("+", "NUMERIC", "NUMERIC", "NUMERIC"),
    OP("+", "", "NUMERIC", "NUMERIC"),
    OP("LIKE", "CHAR", "CHAR", "BOOLEAN"),
    {"NULL_OP_NULL_RET_BOOL", "NULL", "NULL", "BOOLEAN", fx_op, nullptr, nullptr, 0},
    {"NULL_OP_NULL_RET_NULL", "NULL", "NULL", "NULL", fx_op, nullptr, nullptr, 0},
    // Tie-break cases: equal scores, told apart by categories, preferred
    // types and weights.
    OP("?D", "INTEGER", "TIME WITH TIME ZONE", "BOOLEAN"),
    OP("?D", "INTEGER", "DATETIME WITH TIME ZONE", "BOOLEAN"),
    OP("?N", "CHAR", "FLOAT", "BOOLEAN"),
    OP("?N", "CHAR", "BIGINT", "BOOLEAN"),
    OP("?W", "CHAR", "BIGINT", "BOOLEAN"),
    OP("?W", "CHAR", "FLOAT", "BOOLEAN"),
    OP("?C", "CHAR", "FLOAT", "BOOLEAN"),
    OP("?C", "CHAR", "BIGINT", "BOOLEAN"),
    OP("?E", "TIME", "BIGINT", "BOOLEAN"),
    OP("?E", "INTERVAL DAY", "BIGINT", "BOOLEAN"),
};

const AggreDef fx_aggrs[] = {
    {"SUM", "NUMERIC", "NUMERIC", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 32,
     AGGR_PLAIN, 0, 0, nullptr, 0},
    {"SUM", "DOUBLE", "DOUBLE", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 16,
     AGGR_PLAIN, 0, 0, nullptr, 0},
};

// Stand-in casts between every pair of fixture and integer types, except the
// casts into the integer types, which the integer family supplies, and
// INTEGER to TIME (so a tie-break case can tell candidates apart by casts).
const TypeID fx_ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18, 30, 32, 33, 34, 48, 52};
// Room for every ordered pair: 21 identifiers give 21 * 21 = 441 entries. The fill loop skips
// pairs of equal types, so it cannot run past the end.
CastEntry fx_casts[sizeof fx_ids / sizeof fx_ids[0] * sizeof fx_ids / sizeof fx_ids[0]];

// Not const, because the cast count, 0 here, is written once the rows exist.
TypeFamily fx_family = {
    "fixture", fx_makers, sizeof fx_makers / sizeof fx_makers[0], fx_methods,
    sizeof fx_methods / sizeof fx_methods[0], fx_ops, sizeof fx_ops / sizeof fx_ops[0],
    fx_aggrs, sizeof fx_aggrs / sizeof fx_aggrs[0], fx_casts, 0, nullptr, 0,
};

const TypeFamily* const fx_list[] = {&integer_family, &fx_family};

}  // namespace

void use_fixture_families() {
    int n = 0;
    // Filling restarts at row 0, so a repeated call rewrites the same rows instead of appending to
    // them.
    for (TypeID f : fx_ids)
        for (TypeID t : fx_ids)
            if (f != t && !(t >= TYPE_I1 && t <= TYPE_I8) && !(f == TYPE_I4 && t == TYPE_TIME))
                fx_casts[n++] = {f, t, fx_cast, 0};
    // Must come before the registration below, which would otherwise see a family with no casts on
    // the first call.
    fx_family.cast_num = n;
    init_type_system_for(fx_list, 2);
}

void use_server_families() { init_type_system_for(type_families, type_family_num); }
