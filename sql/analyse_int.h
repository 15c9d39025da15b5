// Private helpers shared by the analyser's sources.
#pragma once

#include <cstdint>

#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/raw_nodes.h"

// Every level of analysis names its raw node as the error location and puts
// the caller's back on the way out (also when an error passes).
struct PosGuard {
    int32_t saved[4];
    explicit PosGuard(const void* raw) {
        Thd* t = curr_thd();
        saved[0] = t->src_off;
        saved[1] = t->src_end_off;
        saved[2] = t->src_pos;
        saved[3] = t->src_end_pos;
        if (raw) {
            auto* r = (const RawNode*)raw;
            t->src_off = r->start_off;
            t->src_end_off = r->end_off;
            t->src_pos = r->start_pos;
            t->src_end_pos = r->end_pos;
        }
    }
    ~PosGuard() {
        Thd* t = curr_thd();
        t->src_off = saved[0];
        t->src_end_off = saved[1];
        t->src_pos = saved[2];
        t->src_end_pos = saved[3];
    }
    PosGuard(const PosGuard&) = delete;
    PosGuard& operator=(const PosGuard&) = delete;
};

// Error rows the analyser raises.
enum : int32_t {
    E_TYPE_NO_EXIST = 70, E_XMLCAST_TYPE = 1437, E_DATA_FORMAT = 71, E_RET_TYPE = 78, E_TRIG_ROW = 620, E_TRIG_STAR = 653, E_NUM_RANGE = 73, E_NO_CONVERT = 75, E_OP_NO_EXIST = 79,
    E_SYNTAX = 90, E_LIMIT_PARAM = 91, E_HEX_CHAR = 93, E_MUST_BOOL = 100, E_FROM_OUTER = 101,
    E_SUB_SELECT = 104, E_USING_TWICE_L = 107, E_USING_TWICE_R = 108, E_USING_NO_L = 109,
    E_USING_NO_R = 110, E_DUP_TABLE = 111, E_WHERE_AGGR = 114, E_NOT_GROUPED = 118, E_SETOP_FOR_UPDATE = 119,
    E_SETOP_INTO = 121, E_SETOP_COLS = 123, E_SUB_COLS = 125, E_SUB_TYPES = 126, E_CASE_TYPES = 127,
    E_HAVING = 128, E_AGGR_KEY = 129, E_DUP_GROUP = 130, E_ORDER_GROUP = 131, E_DUP_ORDER = 132,
    E_CREATE_AS_COLS = 142, E_PRIV = 168, E_TABLE_NO_EXIST = 191, E_FIELD_NO_EXIST = 220,
    E_FIELD_READONLY = 223, E_SET_MEMBER = 1117, E_ORDER_CMP = 237, E_GROUP_CMP = 243, E_UNSUPPORTED = 245,
    E_JOIN_EQ = 252, E_OBJ_NAME = 279, E_SCHEMA_NO_EXIST = 280, E_SUB_CMP = 292, E_NAME_LONG = 305,
    E_EXPR = 309, E_PROTECT_INSERT = 371, E_PROTECT_UPDATE = 374, E_PROTECT_DELETE = 376,
    E_PARAM_NO = 605, E_PARAM_DECL_TYPE = 623, E_PARAM_LT1 = 606, E_PARAM_NUM = 622, E_IDENT_NO_EXIST = 624, E_BAD_EXPR = 625,
    E_SUB_FAIL = 626, E_SUB_ONE = 627, E_EXPR_KIND = 631, E_NO_COMMON = 649, E_NO_FROM_TABLE = 651,
    E_STAR_QUAL = 652, E_REL_NO_FIELD = 654, E_SET_STRUCT = 655, E_UPDATE_AGGR = 656,
    E_NOT_COMPARABLE = 711, E_UPDATE_HAS_AGGR = 949, E_DELETE_HAS_AGGR = 950, E_ORDER_NO = 952,
    E_GROUP_NO = 953, E_SUB_NO_FROM = 954, E_AMBIGUOUS = 969, E_NO_TARGETS = 983, E_DISTINCT_ORDER = 1070,
    E_CONNECT_BY = 1145, E_START_WITH = 1146, E_ROWNUM = 1159, E_UPDATE_COLS = 1166,
    E_SETOP_DEPTH = 1216, E_EXPR_DEPTH = 1215, E_IN_CMP = 1220, E_DML_WITH = 1231, E_AGGR_HERE = 1270,
    E_IN_TOO_MANY = 1294, E_TARGETS_MAX = 1300, E_JSON_GROUP = 1316, E_RECYCLED = 1318,
    E_COALESCE_ARG = 1328, E_COALESCE_TYPE = 1329, E_NVL_TYPE = 1298, E_BIT_CHAR = 1368,
    E_GROUPING_KEY = 1135, E_WIN_GROUP = 1407, E_WIN_ONE_GROUP = 1406, E_AGGR_IN_AGGR = 616,
    E_EXTRA_ARGC = 548, E_EXTRA_ARG = 578, E_TOO_FEW_ARGS = 549, E_MEDIAN_DISTINCT = 1264,
    E_DISTINCT_TYPE = 1401, E_NEXTVAL_AGGR = 1297,
};

constexpr int32_t MAX_EXPR_DEPTH = 2048;

char* an_strdup(const char* s);
// Clears a recorded error of level 2 or more (a stale catalog miss).
void clear_pending_err();
// Raises the recorded error when its level is 2 or more, else error idx
// with the text.
[[noreturn]] void raise_pending_or(int32_t idx, const char* text);
// The raw node printed back for an error text (a dotted name for Ident).
const char* raw_text(Node* raw);

// Procedural variables and cursor formals (analyse_expr.cpp): a variable
// of the unit being compiled as a bind of the statement (one per variable
// text, listed on the outermost block), only while SQL is compiled; a
// formal of the cursor being declared (623 when its type does not
// resolve); null when the name is not of their kind.
Expr* parse_plsql_param(Query* q, Ident* id);
// The same for a name followed by a call part when the name is a record or
// collection variable of the procedure being compiled (t(i), f(x).y), null
// otherwise.
Expr* parse_plsql_member(Query* q, Ident* id);
// A statement of procedural code as it runs: `:n(...)...` or `:n.m(...)`,
// parameter n a collection or object bound whole with its declared type,
// the rest of the chain read per row (309 when it does not apply); null
// when parameter n is no such value.
Expr* parse_bound_collection(Query* q, Ident* placeholder);
Expr* parse_cursor_param(Query* q, Ident* id);

// Sharing.
bool list_equiv(List* a, List* b);

// Request parameters of the thread: values for exactly one row.
bool params_one_row();
// A parameter that has a type while the request carries one row of values.
bool is_foldable_param(Expr* e);
// A constant, or a foldable parameter replaced by its value; else e.
Expr* fold_param(Expr* e);
// While a routine's statement runs, the type of the collection or object
// bound to the placeholder e: the catalogue type the value was made as, or
// for a collection of a type of the block (which names nothing the analysis
// resolves) the block's own descriptor when its members are records (the
// bind carries it), else a transient one of its scalar members. Null
// otherwise.
TType* bound_composite_type(Expr* e);

// Sequences (analyse_seq.cpp): the call of the NEXTVAL built-in over the
// sequence's ids, named fn; NEXTVAL('[schema.]name') from its constant text
// (null when the argument is no text or the sequence does not open);
// seq.NEXTVAL and seq.CURRVAL, seq being the first of the two parts (null
// when the second part is neither or the sequence does not open).
struct Sequence;
Expr* make_seq_expr(Query* q, Sequence* seq, const char* fn);
Expr* parse_nextval_text(Query* q, Expr* arg, const char* fn);
Expr* parse_seq_ident(Query* q, int32_t schema, Ident* seq);
// column.NEXTVAL: member is a NEXTVAL part (not a call); the call of the
// NEXTVAL built-in over the serial sequence of the base-table column col
// (7004 when it has none; first is the written name's first part).
bool is_nextval_member(Ident* member);
Expr* parse_serial_nextval(Query* q, Expr* col, Ident* first, Ident* member);

// A sub-link; any_count waives the operand count check (the sub-link of
// UPDATE ... SET (a, b) = (SELECT ...), whose caller checks it).
Expr* parse_sublink_ex(Query* q, SubLinkNode* raw, bool any_count);

// ---- calls (analyse_call.cpp) ----
// The actual parameters of a call as RParam nodes with their analysed
// values (1076 when named and positional ones mix, 1079 for a value that
// gives no expression); null for none.
List* parse_rparams(Query* q, List* actuals);
// The actuals bound to proc's formal parameters, one cast value per formal
// in declared order (positional or named; defaults fill the rest). actuals
// holds raw expressions or RParam nodes.
struct Procedure;
struct TObject;
struct FuncArg;
struct FParam;
List* parse_proc_params(Query* q, Procedure* proc, List* actuals);
// The call expression (227, call kind 1) of a stored function.
Expr* make_proc_call_expr(Query* q, Procedure* proc, List* actuals);
// An object constructor (226): through ctor's parameters, or without one
// each actual cast to the attribute at its position (639).
Expr* make_object_constructor(Query* q, TObject* type, Procedure* ctor, List* actuals);
// Calls named by name (schema 0: none given), null when the name is not of
// their kind: a stored function (or the statement's WITH FUNCTION), a
// package member (635 recorded when the package has no fitting member), an
// object type's constructor, static method or attribute constructor, or a
// collection constructor.
Expr* parse_proc_call(Query* q, int32_t db, int32_t schema, Ident* name);
Expr* parse_pack_call(Query* q, int32_t db, int32_t schema, Ident* name);
Expr* parse_udt_call(Query* q, int32_t db, int32_t schema, Ident* name);
// The three in that order.
Expr* parse_routine_ident(Query* q, int32_t db, int32_t schema, Ident* name);
// The name parts applied to a value of base_type (base null: the type
// alone): attributes, fields, elements and methods; null when a part does
// not apply.
Expr* parse_member(Query* q, Expr* base, Ident* parts, TType* base_type, bool flag);
// The subscripts of an array column (a[i], a[i][j], a[lo:hi]) over its
// field reference base: one node per dimension, typed as a copy of the
// element type (the array type for a slice) marked ARRAY; base itself
// without subscripts; null when a subscript count or value does not fit.
// 1398 when base_type is no array type.
struct IdentArray;
Expr* parse_array_member(Query* q, Expr* base, IdentArray* raw, TType* base_type, bool flag);
// The ARRAY[...] constructor (analyse_array.cpp): a node 257 typed with the
// built-in array type of the elements' common type; 1398 for an empty
// list, an element of no built-in type, no common type, an element type
// without a registered array type, or an element that does not convert.
// parse_array_expr2 works at one nesting level: array_type and element_type
// come in fixed by an enclosing level (0: not yet) and go out as this
// level's.
struct ArrayExpr;
Expr* parse_array_expr(Query* q, ArrayExpr* raw);
Expr* parse_array_expr2(Query* q, ArrayExpr* raw, int& array_type, int& element_type, int depth);
// Checks and converts one analysed constructor element p against target
// q for the array TypeID type: a constant is cast into the constant q to
// the element type (a NULL-typed constant passes unchanged), a nested
// constructor element by element, a cast or call passes when q is of the
// same kind; false otherwise.
bool convert_arr_data(Node* p, Node* q, int32_t type);
// A formal parameter record of a routine definition in mem; null after an
// error of level 3 or below, which stays recorded.
FParam* parse_fparam(MemCtx* mem, FuncArg* raw);

// ---- JSON (analyse_json.cpp) ----
// The shared ON EMPTY or ON ERROR clause node of a JSON_VALUE returning
// type (length len).
Expr* parse_expr_json_def_ret(Query* q, JsonBehavior* raw, TType* type, int32_t len);
Expr* parse_expr_json_value(Query* q, JsonValueExpr* raw);
Expr* parse_expr_member_of(Query* q, MemberOfExpr* raw);
Expr* parse_expr_json_array_agg(Query* q, JsonArrayAggExpr* raw);
Expr* parse_expr_json_object_agg(Query* q, JsonObjectAggExpr* raw);

// ---- PIVOT and UNPIVOT (analyse_pivot.cpp) ----
struct XString;
// The name text of a PIVOT IN value or UNPIVOT IN column appended to buf
// ("_" first when sep and buf is not empty); string constants converted to
// UTF-8 when to_utf8.
void parse_pivot_in_list_name(Node* n, XString& buf, bool sep, bool to_utf8);
// The raw select list with a bare star expanded into the FROM relations'
// columns (651 without FROM).
List* pivot_pre_parse_targetlist(List* from, List* targets);
// The raw expression an aggregate item aggregates; with q the aggregate is
// checked and analysed (1410 not an aggregate, 1411 a window, 578 no
// arguments).
Node* parse_pivot_aggr_func_param(Query* q, Node* item);
// The analysed aggregate of a call, or null when the name and argument
// count give no aggregate.
Expr* pivot_check_aggr_func(Query* q, Ident* call);

// ---- policies and auditing (analyse_policy.cpp) ----
struct VpdPolicy;
// The raw condition of the row-level policies of a table or view used as
// kind (REL_FROM, REL_UPDATE, ...) that apply to that kind: the predicate
// texts their functions give, each one condition (a text holding more is
// refused with 90), AND-ed in order; null when none restricts. A function
// that is missing or fails fails the statement.
Node* parse_vpd_filter(List* policies, int32_t kind);
// "SELECT owner.package.function();" of a policy, each name quoted.
char* vpd_policy_call_text(VpdPolicy* p);
// Registers the audit event of a table or view (obj_kind 5 or 9) used as
// kind (REL_FROM .. REL_DELETE; REL_MERGE audits in its branches) when
// auditing is on and a definition asks for it.
void audit_relation(int32_t db, int32_t schema, int32_t obj_id, int32_t obj_kind, int32_t kind, const char* name);

// ---- relations (analyse_from.cpp) ----
// Thd::analyse_mode while the procedural compiler compiles SQL, while a
// routine runs, and of a trigger body.
constexpr uint8_t ANALYSE_COMPILE = 1, ANALYSE_RUN = 2, ANALYSE_TRIGGER = 3;
// ROW_NEW or ROW_OLD when qual names the trigger's NEW or OLD row ("NEW",
// "OLD" or the trigger's alias names), else 0.
int32_t trigger_row_kind(const char* qual);
// The reference to column col of the trigger table's NEW or OLD row,
// registered once in q (620 without a trigger table).
Expr* trigger_row_ref(Query* q, int32_t row_kind, int32_t col);
// A base-table relation over every column of tab, named name.
struct Table;
Relation* table_relation(Table* tab, const char* name);
Query* make_query(Query* parent, int32_t command);
Relation* make_relation(NodeTag tag, int32_t ncols);
RelColumn* make_relcol(TType* type, int32_t len, const char* name, const char* alias);
// The relation of a sub-query: one column per target.
Relation* make_subqry_rel(Query* sub, AliasNode* alias);
// The select list of q becomes every column of r, in order.
void select_all_of(Query* q, Relation* r);
// Analyses the row-level policy filter of r, its names resolved against r
// alone, for every relation that is scanned (FROM items and the DML targets
// analysed outside the FROM list), so that no policy is left unapplied.
void analyse_pending_filter(Query* q, Relation* r);
// A view of that name expanded into a sub-query relation (analyse_view.cpp);
// null when no view has the name.
Relation* parse_view_rel(Query* q, TabNode* raw, int32_t kind);
// The user whose rights a call analysed in block q needs: the owner of the
// view whose text q belongs to (its calls run with the owner's rights, as
// its tables are read with them), else the statement's current user.
// in_view tells which.
int32_t call_rights_user(Query* q, bool* in_view = nullptr);
// The rights a routine call analysed in block q runs with: the view
// owner's when q belongs to a view's text.
struct CallRights;
void set_call_rights(Query* q, CallRights* r);
Expr* find_field_ref(Query* q, Relation* r, int32_t index);
// A reference to (r, index) of q, reused or made and registered.
Expr* get_field_ref(Query* q, Relation* r, int32_t index);
// The first relation of q's FROM list (searched through joins and
// sub-queries) answering a possibly qualified name; kinds 2 and 3 mark it
// for update.
Relation* find_parsed_relation(Query* q, TabNode* raw, int32_t kind);
// A comparison marked with (+) in WHERE (operands analysed, n_shared the
// length of the shared-expression list before them): an outer join of the
// FROM list or a condition of one; the result is always null.
Expr* parse_ora_join(Query* q, OperNode* r, Expr* left, Expr* right, int32_t n_shared);
