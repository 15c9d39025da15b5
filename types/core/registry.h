// Registries of built-in methods (scalar functions), operators, aggregates and
// casts, and how a type family supplies its part of them.
//
// HOW A FAMILY REGISTERS
// Each type family (integer, numeric, string, datetime, ...) defines exactly one
// object
//
//     extern const TypeFamily <family>_family;     // e.g. integer_family
//
// holding its type constructors and one table each of MethodDef, OperatorDef,
// AggreDef and CastEntry rows, in the order the family lists them. The family
// list itself is types/core/type_families.cpp: an array of pointers to these
// objects in ONE FIXED ORDER:
//
//     integer, numeric, string, datetime, then every later family appended at
//     the end (interval, binary, geometry, json, xml, array, ...)
//
// A family owner adds its line to that list, and its library to the DEPS line
// of types/core/CMakeLists.txt, when its family is complete (init_dtype_tab
// refuses a registered type without import, modify or restore). A family
// that is not in the list simply does not exist for the registries. A plain
// list of strong references is used on purpose: weak references would not pull
// a family's object file out of its static library.
//
// WHY THE ORDER IS FIXED
// Method and operator numbers are positions after the boot sort and travel
// between nodes inside plans, so the order must be identical on every node
// and every build. At boot the family tables are concatenated in list order
// and sorted STABLY by name (methods) or symbol (operators); overloads of one
// name keep family order, then table order. Aggregates are not sorted: their
// number is their position in the concatenation. The golden-order test
// (tests/types/core) dumps the sorted tables and compares them with a checked-
// in file, which is updated deliberately whenever a family is added or
// changed.
//
// All tables are built once at boot, before any session, and read without
// locks afterwards.
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

struct DBC;
struct List;

// ---- methods -------------------------------------------------------------------

// Method option bits.
enum : int32_t {
    MTHD_LOCAL_ONLY = 0x01,   // never shipped to another node, never parallelised
    MTHD_CURR_TIME = 0x02,    // current date and time
    MTHD_SESS_ID = 0x04,      // session and node identity
    MTHD_FORMAT = 0x08,       // format-driven conversion
    MTHD_NO_FOLD = 0x10,      // never computed while the statement is analysed
    MTHD_TRAIL_OPT = 0x20,    // trailing parameters may be omitted
};

// Parameter node (also a result column of a table function).
struct MethodParam {
    const char* type_name;
    MethodParam* next;
    const char* default_text;  // parameter: default text or null; column: its name
    uint8_t optional;          // omitted argument becomes NULL without a default
};

// One overload of a built-in function, as resolved at run time.
struct Method {
    const char* name;       // upper case
    const char* ret_type;   // result type name ("TABLE" for table functions)
    int32_t argc;           // -1 variadic
    MethodParam* params;
    SysFunc fn;
    int32_t number;         // 1-based position after the boot sort
    int32_t option;
    MethodParam* ret_cols;  // table functions only
    int32_t ret_col_num;    // -1: decided by the handler at run time
};

// Optional per-parameter detail of a MethodDef.
struct MethodParamDef {
    const char* type_name;
    const char* default_text;  // null: none
    uint8_t optional;
};

// One row of a family's method table.
struct MethodDef {
    const char* name;
    const char* ret_type;
    int32_t argc;                      // number of parameters; -1 variadic
    const char* params;                // type names joined by ','; "" none
    SysFunc fn;
    int32_t option;
    const MethodParamDef* param_defs;  // null, or argc entries replacing params
    const char* ret_cols;              // table functions: "NAME:TYPE,NAME:TYPE"
    int32_t ret_col_num;
};

// ---- operators -----------------------------------------------------------------

struct Operator {
    const char* name;        // symbol
    const char* left_name;   // "" prefix operator; "UDT_TYPE_NAME" placeholder
    const char* right_name;
    const char* ret_name;
    TType* left;             // set at boot from the names
    TType* right;
    TType* ret;
    Operator* commutator;
    Operator* negator;
    SysFunc fn;              // args[0] is the left operand (the only one for prefix)
    int32_t rt_strategy;     // R-tree search kind of geometric operators
    int32_t number;          // 1-based position after the boot sort
};

// One row of a family's operator table. The commutator and negator are named
// by symbol; at boot they are found among the records of that symbol with the
// operand types swapped (commutator) or equal (negator).
struct OperatorDef {
    const char* name;
    const char* left_name;
    const char* right_name;
    const char* ret_name;
    SysFunc fn;
    const char* commutator;  // null: none
    const char* negator;     // null: none
    int32_t rt_strategy;
};

// ---- aggregates ----------------------------------------------------------------

typedef void (*AggrIniFn)(void* state);
typedef void (*AggrAccumFn)(void* state, LMVar* value);
typedef void (*AggrFinalFn)(void* state);
typedef void (*AggrToCellFn)(void* state, LMVar* cell);
typedef void (*AggrMergeFn)(void* state, const void* other);
typedef void (*AggrResultFn)(void* state, LMVar* result);

enum : int32_t { AGGR_PLAIN = 0, AGGR_MEDIAN = 1, AGGR_LISTAGG = 2, AGGR_GROUP_CONCAT = 3 };

// Aggregate options. An aggregate without AGGR_OPT_NULLS never sees a NULL
// input (the operator skips it); one with it gets every row, NULL included.
enum : uint8_t { AGGR_OPT_SERIAL = 0x01, AGGR_OPT_NULLS = 0x02 };


struct Aggre {
    const char* name;
    const char* arg_type;
    const char* ret_type;
    AggrIniFn ini;
    AggrAccumFn accum;
    AggrFinalFn final;
    AggrToCellFn to_cell;     // null for self-contained states
    AggrMergeFn merge;
    AggrResultFn result;
    int32_t state_size;
    int32_t order_kind;
    uint8_t median;
    uint8_t extra_argc;
    MethodParam* extra_args;  // further arguments (LISTAGG: one CHAR node)
    uint8_t option;           // AGGR_OPT_* bits
    int32_t number;
};

// One row of a family's aggregate table.
struct AggreDef {
    const char* name;
    const char* arg_type;
    const char* ret_type;
    AggrIniFn ini;
    AggrAccumFn accum;
    AggrFinalFn final;
    AggrToCellFn to_cell;
    AggrMergeFn merge;
    AggrResultFn result;
    int32_t state_size;
    int32_t order_kind;
    uint8_t median;
    uint8_t extra_argc;
    const char* extra_args;   // type names joined by ','; null none
    uint8_t option;           // AGGR_OPT_* bits
};

// Whether the aggregate takes the row's NULL input.
inline bool aggr_takes_nulls(const Aggre* a) { return a->option & AGGR_OPT_NULLS; }

// ---- casts ---------------------------------------------------------------------

// A cast row. Each family supplies the casts whose routine it owns (usually the
// casts INTO its types). In array rows `to` is the ELEMENT type of the target.
struct CastEntry {
    TypeID from;
    TypeID to;
    CastFunc fn;
    uint8_t loss_precision;
};

// ---- families ------------------------------------------------------------------

struct TypeFamily {
    const char* name;
    const TypeMaker* makers;     // type constructors, registered in this order
    int32_t maker_num;
    const MethodDef* methods;
    int32_t method_num;
    const OperatorDef* ops;
    int32_t op_num;
    const AggreDef* aggrs;
    int32_t aggr_num;
    const CastEntry* casts;
    int32_t cast_num;
    const CastEntry* arr_casts;  // CHAR to array casts
    int32_t arr_cast_num;
};

// The family list (types/core/type_families.cpp), in the fixed order above.
extern const TypeFamily* const type_families[];
extern const int32_t type_family_num;

// ---- boot --------------------------------------------------------------------------

// Sorted and numbered tables, built by the init routines below.
extern Method** buildin_mthds;
extern int32_t buildin_mthd_num;
extern Operator** buildin_ops;
extern int32_t buildin_op_num;
extern Aggre** buildin_aggrs;
extern int32_t buildin_aggr_num;

// Order at boot: init_dtype_tab, init_buildin_ops, init_buildin_mthds,
// init_buildin_aggrs, (init_charsets), init_converts_map.
void init_buildin_mthds();
void init_buildin_ops();
void init_buildin_aggrs();
// Runs the whole boot sequence of the type system once (idempotent): for the
// boot thread and for tests.
void init_type_system();

// ---- methods: resolution -----------------------------------------------------------

// Record by number; a number outside 1..N (numbers arrive from other nodes
// inside plans) raises error 71.
Method* get_method(int number);
// Resolves a call by name and the argument types (a List of TType*).
Method* get_method(const char* name, List* arg_types, bool tolerant);
// The same on an array of argument types (the List form wraps it).
Method* get_method(const char* name, TType* const* arg_types, int n, bool tolerant);
// Parameter-list score of procedure and object-method look-ups (-1: no bind).
// A parameter: its name, type and whether it has a default; an argument: its
// type and, in named notation, the parameter name it is bound to (else null).
struct ParamInfo {
    const char* name;
    TType* type;
    bool has_default;
};
struct ArgInfo {
    TType* type;
    const char* name;
};
int compute_param_match_core(const ParamInfo* params, int np, const ArgInfo* args, int na);
// Score of one overload against argument types (-1 rejects); for tests and
// diagnostics.
int method_score(const Method* m, TType* const* arg_types, int n);

// ---- operators: resolution ---------------------------------------------------------

// Record by number; outside 1..N raises error 71.
Operator* get_operator(int number);
// left null for a prefix operator.
Operator* get_operator(const char* symbol, TType* left, TType* right);
uint8_t TypeCategory(TypeID t);
bool IsPreferredType(uint8_t category, TypeID t);

// ---- aggregates ----------------------------------------------------------------------

Aggre* get_aggregate(const char* name, TType* arg_type);

struct Sort;

// State of one aggregate and group: the sort that collects its inputs (null
// when it needs none), the DISTINCT flag, then state_size bytes of state.
// The state starts right after the record, on the record's alignment: the
// string aggregates keep value cells (LMVar) there.
struct AggrVar {
    Sort* sort;
    uint8_t distinct;
};
inline void* aggr_state(AggrVar* v) { return v + 1; }

// Feeds the sorted single values of a DISTINCT aggregate to accum, each
// distinct value (by the sort's comparator) once.
void aggr_data_sort(Aggre* aggr, AggrVar* var);
// Feeds column `column` of the sorted stored rows to accum, skipping NULLs
// and, with DISTINCT, values already fed (by their bytes).
void aggr_rec_sort(Aggre* aggr, AggrVar* var, int column);
// Feeds the middle value (odd count) or the two middle values (even count).
void aggr_func_median(Aggre* aggr, AggrVar* var);
