// Planned expressions: the Eval node kinds the evaluator computes, their
// makers and compute_expr.
//
// Every node starts with {tag, type}; tag is 890..950, type the TypeID of the
// value the node yields. Nodes live in the plan's memory context and are
// never freed one by one; children may be shared between parents. The
// evaluator writes only the result cell and its own stack temporaries, so
// one tree may be computed by several threads at once, each with its own
// work area.
//
// Three-valued logic: a BOOLEAN cell holds one byte (1 TRUE, 0 FALSE); a NULL
// cell is UNKNOWN. Comparisons with NULL are UNKNOWN; AND, OR and NOT follow
// the usual three-valued tables (eval.cpp). IN lists (in_list.cpp) follow the
// same rule: an element or operand NULL makes "no match" UNKNOWN.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

#include "sql/bool_test.h"
#include "types/core/ttype.h"

struct Cursor;
struct MemCtx;
struct Method;
struct Operator;
class Scan;
struct List;
struct Table;
struct Thd;

enum EvalTag : int32_t {
    EV_PAIR_COL = 890,   // column of one row of a two-input job's current pair
    EV_CUR_COL = 891,    // column of the thread's current row
    EV_KEY_COL = 892,    // key column of the current index entry
    EV_PRIOR_COL = 895,  // column of the hierarchy's parent row (prior_srow)
    EV_LTREE_COL = 896,  // column of the hierarchy's current row (ltree_srow)
    EV_CBY_ROOT = 897,   // CONNECT_BY_ROOT: the column at the current row's root
    EV_CBY_PATH = 898,   // SYS_CONNECT_BY_PATH: separator and value from the root down
    EV_OLD_COL = 894,    // column of the thread's OLD row (old_record)
    EV_SCAN_DATA = 899,  // output column of a child operator
    EV_FUNCALL = 902,
    EV_CAST = 904,
    EV_XMLCAST = 905,  // XMLCAST: the XML operand's text nodes cast from CHAR
    EV_OPER = 906,
    EV_BOOL_TEST = 908,
    EV_ISNULL = 909,
    EV_NOTNULL = 910,
    EV_AND = 911,
    EV_OR = 912,
    EV_NOT = 913,
    EV_MAX = 914,
    EV_MIN = 915,
    EV_COALESCE = 916,
    EV_LEAST = 917,
    EV_GREATEST = 918,
    EV_CURSOR_DATA = 901,   // ROWID or ROWPOS of the row a cursor stands on
    EV_REC_MEMBER = 920,    // member of a record or object (packed or procedural)
    EV_TAB_ELEM = 922,      // element of a nested table (packed or procedural)
    EV_ITAB_ELEM = 923,     // element of an index-by table (procedural)
    EV_VARRAY_ELEM = 924,   // element of a varray (packed or procedural)
    EV_ARRAY_MEMBER = 926,  // element, slice or assignment of an ARRAY value
    EV_ARRAY_COMMON = 927,  // ARRAY[...] constructor
    EV_ROWNUM = 928,
    EV_CASE = 932,
    EV_NVL = 933,
    EV_IF = 934,
    EV_CONST = 935,
    EV_COUNT_STAR = 936,  // a table's row count without reading its rows
    EV_PARAM = 937,
    EV_IN = 938,
    EV_VIN = 939,
    EV_GROUPING = 940,     // GROUPING(...): 1 when the row's mask meets the call's
    EV_GROUPING_ID = 941,  // GROUPING_ID(...): the row's mask AND the call's
    EV_JSON_VALUE = 949,   // JSON_VALUE(doc, path RETURNING ... ON EMPTY ... ON ERROR)
    EV_MEMBER_OF = 950,    // value MEMBER OF (json)
    EV_OBJ_CONS = 951,     // an object type's default constructor: the packed value
    EV_UDT_FORM = 953,     // an object or collection value turned to the form its reader takes
};

struct Eval {
    int32_t tag;
    int32_t type;
};

struct FieldVal : Eval {  // 891
    int32_t column;
    int32_t length;
    int32_t from_charset;
    int32_t to_charset;
    void* col_ref;
};

// 890: column `column` of side 1 (the thread's current row) or side 2
// (pair_srow) of the pair a two-input execution job evaluates: the probe or
// outer or main row and the build or inner or sub-query row. An absent side
// reads as NULL; values read as the current-row column does.
struct PairCol : Eval {
    int32_t column;
    uint16_t side;  // 1 or 2
};

struct KeyRowCol : Eval {  // 892: a key column of the current index entry
    int16_t key_count;
    int16_t key_column;
    int32_t aux;  // not read
    int32_t from_charset;
    int32_t to_charset;
};

struct OldData : Eval {  // 894
    int32_t column;
    int32_t from_charset;  // not read: the OLD row holds the stored values
    int32_t to_charset;
};

struct HierCol : Eval {  // 895-898: cell `column` of a hierarchy row
    int32_t column;
    LMVar separator;  // 898: an owned copy
};

struct ScanData : Eval {  // 899
    Scan* scan;
    int32_t column;
};

struct FuncCall : Eval {  // 902 (built-ins; user functions reach the interpreter)
    int32_t method_no;
    int32_t is_user;
    void* func;
    int32_t argc;
    TypeID* arg_types;
    Eval** args;
    // A user function named in a view's text: the user and schema it is
    // entered as (the view's owner and schema), 0 for the statement's.
    int32_t rights_user;
    int32_t rights_schema;
};

// While it lives, the thread's user and schema are those a user function
// call n is entered as (an invoker's-rights function named in a view's text
// never gains the rights of whoever reads the view); the reader's are back
// when it ends. The run of the function puts back what it was entered with.
struct CallRightsScope {
    explicit CallRightsScope(const FuncCall* n);
    ~CallRightsScope();
    Thd* t;
    int32_t user, schema;
};

struct CastNode : Eval {  // 904, 905
    Eval* arg;
    int32_t from_type;
    int32_t to_type;
    int32_t typmod;
};

struct OperEval : Eval {  // 906 (the raw tree's OperNode is the grammar's)
    int32_t op_no;
    SysFunc fn;
    Eval* left;
    Eval* right;
    Eval* third;
};


struct BoolTest : Eval {  // 908
    Eval* arg;
    int32_t test;
};

struct UnaryNode : Eval {  // 909, 910, 913
    Eval* arg;
};

struct BinaryNode : Eval {  // 911, 912
    Eval* left;
    Eval* right;
};

struct MaxMinNode : Eval {  // 914, 915
    CmpFunc cmp;
    Eval* left;
    Eval* right;
};

struct ListNode : Eval {  // 916 (cmp unused), 917, 918
    CmpFunc cmp;
    Eval** args;
    int32_t argc;
};

// Bounds of one slice dimension: the third and fourth words are the lower
// and upper bound nodes.
struct ArrSliceBounds {
    void* unused[2];
    Eval* lower;
    Eval* upper;
};

// 926: one node per dimension, chained through next. The first node's
// is_slice, is_assign and value decide for all dimensions.
struct ArrayMember : Eval {
    Eval* array;
    void* subscript;  // Eval*, or ArrSliceBounds* for a slice
    ArrayMember* next;
    uint8_t is_slice;
    uint8_t is_assign;
    Eval* value;      // the value stored when is_assign
    LMVar array_val;  // used as the array when it holds a value
};

// 927: items are the element nodes, or ArrayCommon sub-arrays when nested.
struct ArrayCommon : Eval {
    Eval** items;
    int32_t elem_type;
    int32_t count;
    int16_t elem_len;
    uint8_t elem_byval;
    uint8_t elem_align;
    uint8_t nested;
};

struct RownumNode : Eval {  // 928: the counting operator's row count, else the job's
    Scan* scan;
    void* job;  // a job's row number (int32_t), set by the job that reads the node
};

struct WhenNode {
    WhenNode* next;
    Eval* cond;
    Eval* result;
};

struct CaseEval : Eval {  // 932
    WhenNode* whens;
    Eval* else_arg;
};

struct NvlEval : Eval {  // 933
    Eval* arg;
    Eval* if_null;
    Eval* if_not_null;
};

struct IfNode : Eval {  // 934
    Eval* cond;
    Eval* then_arg;
    Eval* else_arg;
};

struct JsonValueEval : Eval {  // 949: type is the RETURNING type
    Eval* doc;
    Eval* path;
    Eval* on_empty;  // the default, or null for ERROR ON EMPTY
    Eval* on_error;  // the default, or null for ERROR ON ERROR
    int32_t doc_type;
    int32_t path_type;
    int32_t ret_len;
};

struct MemberOfEval : Eval {  // 950: INTEGER
    Eval* value;
    Eval* json;
    int32_t value_type;
};

struct ObjConsEval : Eval {  // 951
    TType* obj;  // the object type
    Eval** args;
    int32_t argc;
};

// 901: a pseudo column of the row the cursor stands on in `table` (a
// statement WHERE CURRENT OF): PSEUDO_ROWID, the 16-byte ROWID of the
// cursor's position, or PSEUDO_ROWPOS, its first word. NULL when the cursor
// stands on no row there.
struct CursorDataEval : Eval {
    Cursor* cursor;
    Table* table;
    int32_t column;
};

// 920: member `index` (from 0) of the record or object `base` gives; type
// is the member's. An object's is read from its packed image or from the
// procedural object; a record's from the procedural record (a packed
// record gives NULL). A NULL operand or member gives NULL.
struct RecMemberEval : Eval {
    Eval* base;
    int32_t index;
    uint8_t object;  // the operand is of an object type
};

// 922, 923, 924: element `index` of the collection `base` gives (an
// INTEGER subscript from 1, or an index-by table's key); type is the
// element's. A NULL collection or subscript gives NULL.
struct CollElemEval : Eval {
    Eval* base;
    Eval* index;
};

// The forms of object and collection values: expressions, rows and the
// client see the packed form; procedural code (a method's SELF, a
// constructor's new object) takes procedural objects.
enum UdtForm : int32_t {
    UDT_TO_PROCEDURAL = 0,  // arg's value as a procedural object (unpacked by udt)
    UDT_NEW_OBJECT = 1,     // a new object of udt with every attribute NULL
    UDT_TO_PACKED = 2,      // arg's value packed (a procedural object a routine returned)
    UDT_SELF = 3,           // as UDT_TO_PROCEDURAL for a method's SELF: NULL raises 10119
};
struct UdtFormEval : Eval {  // 953
    Eval* arg;
    TType* udt;
    int32_t form;
};

struct ConstEval : Eval {  // 935
    LMVar value;
};

struct CountStarEval : Eval {  // 936, BIGINT
    int32_t db_id;
    int32_t table_id;
};

struct ParamVal : Eval {  // 937
    int32_t typmod;
    char* name;
    int32_t pos;
};

struct InNode : Eval {  // 938
    int32_t arg_type;
    Eval* arg;
    CmpFunc cmp;
    uint32_t bucket_count;
    List** const_hash;
    List** param_hash;
    int32_t null_count;   // NULL parameter values of this execution
    uint8_t not_in;
    uint8_t const_null;   // the list holds a NULL constant
    List* params;
};

// 940, 941: arg reads the grouping operator's mask column (null: 0); bits
// holds each argument's bit of that mask, in argument order.
struct GroupingEval : Eval {
    Eval* arg;
    uint32_t mask;  // the OR of bits
    int32_t argc;
    uint32_t* bits;
};

struct VInNode : Eval {  // 939
    int32_t width;
    int32_t row_count;
    Eval** args;
    Eval*** rows;
    CmpFunc* cmps;
    uint8_t not_in;
};

// ---- makers (every node zeroed in mem) ----------------------------------------
Eval* make_const_node(MemCtx* mem, LMVar* value, TypeID type);
Eval* make_param_node(MemCtx* mem, TypeID type, const char* name, int pos, int typmod);
Eval* make_scan_data(MemCtx* mem, Scan* scan, int column, TypeID type);
Eval* make_field_val_col(MemCtx* mem, int column, TypeID type);
Eval* make_cursor_data(MemCtx* mem, Cursor* cursor, Table* table, int column, TypeID type);
Eval* make_pair_col(MemCtx* mem, int side, int column, TypeID type);
// A column of the current table row whose CHAR text is converted, and whose
// CLOB descriptor is marked, from the table's character set to the reading
// one (registry numbers). Sets of one encoding give a plain column read.
Eval* make_field_val(MemCtx* mem, int column, TypeID type, int from_charset, int to_charset);
// Whether text passes between two registry numbers unconverted: either is
// unknown (0), or both name one encoding.
bool charsets_agree(int from_charset, int to_charset);
// The registry number of the set the running statement reads text in: the
// thread's, which is its session's database's (0 when none is bound). The
// planner takes it rather than the set current when a column was analysed:
// a view's body is analysed once, under its owner's database (the system
// views under the catalog's), and its rows go to every reader.
int reading_charset();
// Key column key_column (of key_count) of the index entry an index filter
// is computed on (cur_index_row): its stored bytes as a value of type; a
// NULL key column reads as NULL.
// A key column of the current index entry, converted as make_field_val's.
Eval* make_key_row_col(MemCtx* mem, int key_column, int key_count, TypeID type, int from_charset = 0,
                       int to_charset = 0);
// Column `column` of the thread's OLD-row register; NULL while the register
// is empty or has no such cell.
Eval* make_old_data(MemCtx* mem, int column, TypeID type, int from_charset, int to_charset);
Eval* make_oper_node(MemCtx* mem, Operator* op, Eval* left, Eval* right, Eval* third);
Eval* make_funcall_node(MemCtx* mem, Method* m, Eval** args, int argc, int is_user, TypeID* types);
Eval* make_cast_node(MemCtx* mem, Eval* arg, TypeID from, TypeID to, int typmod);
Eval* make_xmlcast_node(MemCtx* mem, Eval* arg, TypeID from, TypeID to, int typmod);
Eval* make_bool_test(MemCtx* mem, Eval* arg, BoolTestType test);
Eval* make_isnul(MemCtx* mem, Eval* arg);
Eval* make_notnul(MemCtx* mem, Eval* arg);
Eval* make_bool_not(MemCtx* mem, Eval* arg);
Eval* make_bool_and(MemCtx* mem, Eval* left, Eval* right);
Eval* make_bool_or(MemCtx* mem, Eval* left, Eval* right);
Eval* make_max(MemCtx* mem, CmpFunc cmp, Eval* left, Eval* right);
Eval* make_min(MemCtx* mem, CmpFunc cmp, Eval* left, Eval* right);
Eval* make_coalesce_args(MemCtx* mem, Eval** args, int argc);
Eval* make_least_args(MemCtx* mem, CmpFunc cmp, Eval** args, int argc, bool greatest);
Eval* make_case_node(MemCtx* mem, WhenNode* whens, Eval* else_arg);
Eval* make_nvl_node(MemCtx* mem, Eval* arg, Eval* if_null, Eval* if_not_null);
Eval* make_if_node(MemCtx* mem, Eval* cond, Eval* then_arg, Eval* else_arg);
Eval* make_json_value_node(MemCtx* mem, TypeID ret_type, int32_t ret_len, Eval* doc, TypeID doc_type, Eval* path,
                           TypeID path_type, Eval* on_empty, Eval* on_error);
Eval* make_member_of_node(MemCtx* mem, Eval* value, TypeID value_type, Eval* json);
Eval* make_rownum_node(MemCtx* mem, Scan* scan);
// Object values (eval_udt.cpp).
Eval* make_obj_cons_node(MemCtx* mem, TType* type, Eval** args, int argc);
Eval* make_rec_member(MemCtx* mem, Eval* base, int index, TypeID type, bool object);
void compute_obj_cons(ObjConsEval* node, LMVar* res, char* work);
void compute_rec_member(RecMemberEval* node, LMVar* res, char* work);
Eval* make_coll_elem_node(MemCtx* mem, int32_t tag, Eval* base, Eval* index, TypeID type);
void compute_coll_elem(CollElemEval* node, LMVar* res, char* work);
Eval* make_udt_form_node(MemCtx* mem, Eval* arg, TType* udt, int32_t form);
void compute_udt_form(UdtFormEval* node, LMVar* res, char* work);
// One dimension of an element, slice or assignment (chain them through next).
ArrayMember* make_array_member(MemCtx* mem, TypeID type, Eval* array, void* subscript, bool is_slice);
ArrayCommon* make_array_common(MemCtx* mem, TypeID type, Eval** items, int count, TypeID elem, bool nested);
void compute_array_member(ArrayMember* node, LMVar* result, LMVar array_val, char* work_area);
void compute_array_common(ArrayCommon* node, LMVar* result, char* work_area);
// COUNT(*) of a whole table (count_star.cpp).
Eval* make_count_star(MemCtx* mem, int db_id, int table_id);
// An IN list over planned elements: constants (935) are hashed now, every
// other element is a parameter node read by in_callback per execution.
Eval* make_in_list(MemCtx* mem, Eval* arg, TypeID arg_type, Eval** elems, int n, bool not_in);
// Re-reads the parameter elements of an IN list; run before every execution
// after the parameters are bound. The buckets live in mem.
void in_callback(MemCtx* mem, void* node);
// A row IN: width left values, row_count rows of width expressions each.
Eval* make_vin_rows(MemCtx* mem, Eval** args, TypeID* types, int width, Eval*** rows,
                    int row_count, bool not_in);

// GROUPING (argc 1) and GROUPING_ID: GROUPING_ID's result has bit
// argc - 1 - i set when argument i is aggregated away in the row.
// The hierarchy's nodes; the separator is copied into mem.
Eval* make_prior_col(MemCtx* mem, int column, TypeID type);
Eval* make_ltree_col(MemCtx* mem, int column, TypeID type);
Eval* make_connect_by_root(MemCtx* mem, int column, TypeID type);
Eval* make_connect_by_path(MemCtx* mem, int column, const LMVar* separator);
Eval* make_grouping_node(MemCtx* mem, bool id, Eval* arg, const uint32_t* bits, int argc);

// ---- evaluation ------------------------------------------------------------------
LM_UP void compute_expr(Eval* node, LMVar* result, char* work_area);
// The truth (1, 0, -1 unknown) of cond when it is a BETWEEN of an integer
// column with two constant ends, computed on the column's cell as the
// method would compute it but without its call; -2 when cond is another
// expression. The filter of a key range's rows is often just that.
int int_between_truth(Eval* cond);
void compute_expr_vin(VInNode* node, LMVar* result, char* work_area);
// The rows of the node's table this transaction sees: the stored row count
// when it is sure to equal them (stored_count_exact), else counted by a scan.
void compute_count_star(CountStarEval* node, LMVar* result);
// The bound parameter at the node's name or position (errors 533, 534, 75).
void get_param_data(ParamVal* node, LMVar* result);
// Copies n bytes for n in 1..8.
void smemcpy(void* dst, const void* src, int n);

// Check walk: the callback sees each node (casts and IN are looked
// through); a negative answer goes on, zero or positive stops the walk with
// that answer; a completed walk gives a negative answer (-1 for null).
using EvalCheckFn = int8_t (*)(Eval* e, void* a, void* b);
int8_t traver_check_eval(Eval* e, EvalCheckFn fn, void* a, void* b);

// Truth value of a condition cell: 1 TRUE, 0 FALSE, -1 UNKNOWN (a NULL cell or
// the byte 255).
int truth_of(const LMVar* v);
// Writes a three-valued result: -1 makes the cell NULL.
void set_truth(LMVar* v, int t);
// Frees what a temporary owns (object, own buffer) and zeroes it.
void free_temp(LMVar* v);
