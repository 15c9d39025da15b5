// The analysed statement: the Query record (one per query block) and the
// analysed expressions (Expr kinds, tags 216 to 267) that the analyser builds
// from raw trees and the planner consumes. This is the one description of
// their layouts; the tree routines (walkers, copies, equality, printing)
// follow it.
//
// Nodes are made zeroed by newNode in the current memory context and freed
// with the context, never one by one. FROM relations (tags 202 to 206) share
// one record, `Relation`, with one column entry (208) per visible column.
#pragma once

#include <cstdint>

#include "memory/node.h"
#include "types/core/lmvar.h"

struct List;
struct TType;
struct Method;
struct Operator;
struct Procedure;
struct Cursor;
struct Aggre;
struct Ident;
struct Relation;
struct PartiClip;
struct Expr;

// Tags of the analysed kinds that memory/node.h does not name.
constexpr NodeTag T_RTable = (NodeTag)202;
constexpr NodeTag T_RWithRef = (NodeTag)206;
constexpr NodeTag T_RelColumn = (NodeTag)208;
constexpr NodeTag T_UpdateItem = (NodeTag)209;
constexpr NodeTag T_AggrItem = (NodeTag)210;
constexpr NodeTag T_SortItem = (NodeTag)211;
constexpr NodeTag T_GroupKeyItem = (NodeTag)212;
constexpr NodeTag T_ExprIndexFilter = (NodeTag)222;  // the planner's
constexpr NodeTag T_ExprCast = (NodeTag)216;
constexpr NodeTag T_ExprXmlCast = (NodeTag)217;
constexpr NodeTag T_ExprRownum = (NodeTag)218;
constexpr NodeTag T_ExprHierCol = (NodeTag)219;
constexpr NodeTag T_ExprSubCol = (NodeTag)220;
constexpr NodeTag T_ExprField = (NodeTag)221;
constexpr NodeTag T_ExprCountStar = (NodeTag)224;
constexpr NodeTag T_ExprObjCons = (NodeTag)226;
constexpr NodeTag T_ExprFunc = (NodeTag)227;
constexpr NodeTag T_ExprAnd = (NodeTag)230;
constexpr NodeTag T_ExprOr = (NodeTag)231;
constexpr NodeTag T_ExprNot = (NodeTag)232;
constexpr NodeTag T_ExprMax2 = (NodeTag)233;
constexpr NodeTag T_ExprMin2 = (NodeTag)234;
constexpr NodeTag T_AggrRef = (NodeTag)238;
constexpr NodeTag T_ExprCase = (NodeTag)240;
constexpr NodeTag T_ExprWhen = (NodeTag)241;
constexpr NodeTag T_ExprInsertWhen = (NodeTag)242;
constexpr NodeTag T_ExprInsertElse = (NodeTag)243;
constexpr NodeTag T_ExprNvl = (NodeTag)244;
constexpr NodeTag T_ExprIf = (NodeTag)245;
constexpr NodeTag T_ExprBoolTest = (NodeTag)246;
constexpr NodeTag T_ExprIsNull = (NodeTag)247;
constexpr NodeTag T_ExprIsNotNull = (NodeTag)248;
constexpr NodeTag T_ExprPrior = (NodeTag)249;
constexpr NodeTag T_ExprObjAttr = (NodeTag)250;
constexpr NodeTag T_ExprRowField = (NodeTag)251;
constexpr NodeTag T_ExprCursorField = (NodeTag)252;
constexpr NodeTag T_ExprNestedElem = (NodeTag)253;
constexpr NodeTag T_ExprIndexByElem = (NodeTag)254;
constexpr NodeTag T_ExprVarrayElem = (NodeTag)255;
constexpr NodeTag T_ExprCursorVarrayElem = (NodeTag)256;
constexpr NodeTag T_ExprArray = (NodeTag)257;
constexpr NodeTag T_ExprSubscript = (NodeTag)258;
constexpr NodeTag T_ExprGrouping = (NodeTag)262;
constexpr NodeTag T_ExprGroupingId = (NodeTag)263;
constexpr NodeTag T_ExprWindow = (NodeTag)264;
constexpr NodeTag T_ExprJsonDefault = (NodeTag)265;
constexpr NodeTag T_ExprJsonValue = (NodeTag)266;
constexpr NodeTag T_ExprMemberOf = (NodeTag)267;

// The prepare kind the caller gives every statement analyser.
enum PrepareType : int32_t {
    PREPARE_DIRECT = 0,
    PREPARE_REUSE = 1,
    PREPARE_VIEW_DEF = 2,
    PREPARE_VIEW_BODY = 3,
    PREPARE_CURSOR = 4,
};

// Query command.
enum : int32_t { CMD_SELECT = 1, CMD_UPDATE = 2, CMD_INSERT = 3, CMD_DELETE = 4, CMD_MERGE = 7, CMD_INSERT_MULTI = 8 };

// Query clause stage: which clause is being analysed (name resolution
// depends on it).
enum : int32_t { STAGE_NONE = 0, STAGE_FROM = 1, STAGE_TARGETS = 2, STAGE_WHERE = 3, STAGE_GROUP = 4, STAGE_ORDER = 5 };

// One analysed query block (200): a SELECT block, set operation, DML
// statement or join scope.
struct Query {
    NodeTag tag;
    int32_t command;
    Query* parent;          // the directly enclosing block; null at the top
    Query* scope;           // the block level column references made here belong to
    Relation* setop;        // set-operation tree root (205), or null
    int32_t planner_work[4];
    Relation* dml_target;   // INSERT, DELETE, MERGE, each INTO of a multi-table INSERT
    List* hints;            // raw nodes
    List* update_targets;   // relations of UPDATE and MERGE's update branch
    List* insert_cols;      // texts, as written
    List* insert_rows;      // List of List of Expr (a null entry is DEFAULT)
    List* set_items;        // update items (209)
    List* targets;          // the select list; output names in Expr::name
    List* aggrs;            // AggrItem (210)
    List* group_keys;       // distinct GROUP BY expressions, first appearance first
    List* grouping_items;   // GROUP BY as written when it has grouping sets, else null
    List* sort_items;       // SortItem (211)
    List* stmt_params;      // formal parameters from the caller
    List* proc_binds;       // procedural variables used as binds
    List* req_params;       // request parameters used
    List* fields;           // field references (221) of this block, newest first
    List* shared_exprs;     // nodes the sharing builders reuse
    List* seqs;             // sequence expressions
    List* grouping_calls;   // GROUPING and GROUPING_ID calls
    List* from;             // FROM relations in written order
    List* join_conds;       // the planner's
    List* with_rels;        // WITH relations, outermost block only
    List* outer_refs;       // enclosing blocks this block references
    List* sublinks;         // sub-links (239) made in this block, evaluated as expressions
    List* pulled_sublinks;  // WHERE conjuncts prepared as join-like sub-links (the planner places them)
    List* locked_items;     // FOR UPDATE of every FROM item: its sub-query relations (views, derived tables)
    List* rewrite[2];       // the planner's
    List* windows;          // window functions
    List* returning;        // RETURNING expressions
    List* into;             // INTO targets
    char* create_as_table;  // CREATE TABLE ... AS target
    uint8_t temp_kind;      // 1 TEMP, 2 GLOBAL TEMP
    uint8_t skip_rights;
    uint8_t uses_rownum;
    uint8_t remote_tables;  // counts up to 100
    int32_t prepare_kind;   // PrepareType
    uint8_t read_only;
    uint8_t distinct;
    uint8_t distinct_sort;
    uint8_t bulk_collect;
    uint8_t top_n_sort;     // the planner's
    uint8_t nocycle;
    uint8_t sort_flag;      // the planner's: an index-ordered scan delivers the ORDER BY
    uint8_t defer_plan;
    int32_t param_count;
    uint8_t has_limit;
    int32_t limit;          // -1 none
    int32_t offset;         // 0 none
    List* insert_branches;  // WHEN/ELSE of a multi-table INSERT (242, 243)
    uint8_t insert_all;     // 1 ALL, 0 FIRST
    struct Expr* where;
    struct Expr* merge_update_cond;
    struct Expr* merge_delete_cond;
    struct Expr* merge_insert_cond;
    struct Expr* having;
    struct Expr* connect_by;
    struct Expr* start_with;
    struct Expr* keep;
    Cursor* current_of;
    Query* source;          // SELECT feeding INSERT ... SELECT
    int32_t wait;
    int32_t snapshot_of;
    int32_t parallel;
    int32_t dml_options;
    int32_t stage;          // clause stage
    uint8_t for_snapshot;
    uint8_t in_returning;
    int64_t snapshot_after;
    int64_t snapshot_start;
    struct Expr* multi_col_source;
    uint8_t serial_only;
    int32_t merge_branches;  // bit 0 UPDATE, bit 1 INSERT, bit 2 INSERT written first
    int32_t depth;           // nesting of set-operation trees and expressions
    Procedure* with_function;
    int64_t** dep_pages;     // dependency keys, pages of 256
    int32_t dep_cap;
    int32_t dep_count;
    // Names the statement reached through a public synonym because their
    // schema had no object of the name (ShadowDep entries): an object made
    // there under the name hides the synonym, and the plan is made again.
    List* shadow_deps;
    struct Path* path;       // the planner's: the block's searched path
    class Scan* plan_root;   // the planner's: the operator tree last built for the block (plan listings)
    List* export_list;       // the planner's: the columns the block reads
};


// ---- relations ----

// Relation kind argument of the FROM analysers: what the relation is opened
// for (decides protection, audit and lock).
enum : int32_t { REL_FROM = 0, REL_INSERT = 1, REL_UPDATE = 2, REL_DELETE = 3, REL_MERGE = 7 };

// One visible column of a relation (208).
struct RelColumn {
    NodeTag tag;
    TType* type;
    int32_t len;
    char* name;          // the column's own name
    char* alias;         // the name it is visible under; null in (+) joins
    struct Expr* expr;   // sub-queries and joins: what produces the column
    struct Expr* base;   // the base-table column behind expr, or null
    uint8_t hidden;      // base tables: skipped by a star and by names
    uint8_t starless;    // a hidden label column: skipped by a star, reached by name
    uint8_t secret;      // a system table's hidden column: hidden, yet a name reads it as NULL
    uint8_t right_side;  // joins: the merged column of RIGHT JOIN USING
};

// Every FROM item, DML target and WITH sub-query: base table (202), join
// (203), sub-query or expanded view (204), set operation (205), WITH
// reference (206). Fields a kind does not use stay zero.
struct Relation {
    NodeTag tag;
    int32_t db_id;
    int32_t schema_id;
    int32_t obj_id;         // table or view id
    char* alias;            // alias clause; a join's, derived table's or WITH item's only name
    char* name;             // table or view name after the last '.', or the WITH name
    int64_t planner[2];     // the planner's
    int32_t col_num;
    RelColumn** cols;
    struct Expr* join_cond; // ON, or the equalities of NATURAL and USING; null: cross join
    struct Expr* filter;    // row-level policy filter
    Node* pending_filter;   // the raw policy filter until the relation is in scope
    PartiClip* clip;        // PARTITION / SUBPARTITION clause (base tables)
    uint8_t for_update;
    uint8_t referenced;     // a column reference was made or a star expanded it
    uint8_t from_view;      // 204 expanding a view
    uint8_t with_refs;      // WITH sub-query: references made to it
    int32_t kind;           // 203: JoinType; 205: SetOp
    uint8_t set_all;        // 205: ALL
    uint8_t join_rownum;    // 203: ROWNUM used in the join scope
    uint8_t join_merge;     // 203: the join of a MERGE statement
    uint8_t apart;          // 202: rows handed up are copies, never in the block (a change locks them by ROWID)
    void* object;           // 202 Table, 204 from a view View, 206 the WITH relation
    union {
        Relation* left;     // 203, 205
        Query* subq;        // 204
    };
    Relation* right;        // 203, 205
    struct Expr* func_expr; // 202 of a table function: the TABLE(...) operand
};
using RTable = Relation;

// Organisation of the transient table descriptor of a table function
// (TABLE(...)): no stores; its rows come from the operand.
constexpr int32_t ORG_TABLE_FUNC = 100;
using RSubJoin = Relation;
using RSubQry = Relation;
using RSetOp = Relation;
using RWithRef = Relation;

// One SET item of UPDATE and MERGE (209).
struct UpdateItem {
    NodeTag tag;
    struct Expr* col;    // field reference
    struct Expr* value;  // null: DEFAULT
    int32_t pos;         // 1-based column of a multi-column SET, else 0
};

// One GROUP BY key as written (212): its position in the group keys.
struct GroupKeyItem {
    NodeTag tag;
    int32_t key;
};

// ---- analysed expressions ----

// Header of every analysed expression.
struct Expr {
    NodeTag tag;
    char* name;         // display name; may be null
    TType* type;        // result type
    void* planned;      // the planner's executor node; null after analysis
    int32_t len;        // length or type modifier; below 1 not fixed
    int32_t col_flags;  // attribute flags carried to the result description
};

// Casts (216, 217), IS NULL (247), IS NOT NULL (248), PRIOR (249).
struct ExprUnary : Expr {
    Expr* arg;
};

struct ExprRownum : Expr {  // 218
    void* scan;             // filled by the planner
};

// Row kinds of a field reference.
enum : int32_t { ROW_PLAIN = 0, ROW_NEW = 2, ROW_OLD = 3 };

// A key column of the index entry an index filter is tested on (222,
// made by the planner from a column of the filtered table).
struct ExprIndexFilter : Expr {
    int32_t key_pos;
    int32_t key_num;
    int32_t charset_id;  // of the table's text (a CHAR column), else 0
};

struct ExprField : Expr {  // 221
    Query* qry;            // owning block (its scope)
    Relation* rel;
    int32_t row_kind;
    int32_t col;           // negative: pseudo column
    int32_t schema_id;
    char* rel_name;
    char* col_name;
    int32_t charset_id;
    int32_t collate_id;
    uint8_t for_update;    // named by FOR UPDATE OF
    Expr* elem_chain;      // SET a[i] = ...: the subscripts (258) of the elements assigned
};

struct ExprConst : Expr {  // 223
    LMVar value;
};

// The table's stored row count (224, BIGINT): a COUNT(*) answered without a
// scan.
struct ExprCountStar : Expr {
    int32_t db_id;
    int32_t table_id;
};

struct ExprParam : Expr {  // 225
    Ident* decl;           // declaring identifier of a procedural bind
    int32_t no;            // 0-based
    char* pname;
};

enum : int32_t { CALL_BUILTIN = 0, CALL_ROUTINE = 1 };

// A routine named in a view's text runs as the view's owner, in the view's
// schema, whoever reads the view (an invoker's-rights routine included):
// user 0 when the call is the statement's own.
struct CallRights {
    int32_t user;
    int32_t schema;
};

struct ExprFunc : Expr {  // 227
    char* fname;
    int32_t argc;
    TType** arg_types;
    List* args;
    void* callee;          // Method or Procedure
    int32_t call_kind;
    CallRights rights;
};

// Operators (228), AND (230), OR (231), NOT (232: only `right`), the
// planner's two-value MAX and MIN (233, 234).
struct ExprOp : Expr {
    char* oname;
    Expr* left;            // null for a prefix operator and NOT
    Expr* right;           // null for a postfix operator
    Expr* third;           // ESCAPE text of LIKE and the like
    Operator* op;
};

struct ExprBetween : Expr {  // 229
    int32_t argc;
    Expr* a1;
    Expr* a2;
    Expr* a3;
    Method* method;
};

// COALESCE (235), LEAST (236), GREATEST (237).
struct ExprCoalesce : Expr {
    List* args;
};
using ExprLeast = ExprCoalesce;
using ExprGreatest = ExprCoalesce;

struct SortItem;

// One distinct aggregate computation of a block (210).
struct AggrItem {
    NodeTag tag;
    Expr* arg;             // after the cast to the argument type
    uint8_t star;          // COUNT(*)
    uint8_t distinct;
    Aggre* aggre;
    Query* qry;            // the owning block's scope
    struct AggrRef* ref;
    List* order;           // SortItem of WITHIN GROUP
    List* extra_args;
};

struct AggrRef : Expr {  // 238
    AggrItem* item;
};

// ORDER BY of queries and window ordering (211).
struct SortItem {
    NodeTag tag;
    Expr* expr;
    int32_t dir;           // 1 ascending, -1 descending
    int32_t nulls_first;
};

// Sub-link kinds are the raw node's (SubLinkKind of sql/raw_nodes.h), plus
// NOT EXISTS, made only by pushing a NOT into an EXISTS, and the two forms
// the sub-link pull-up makes of a comparison with a scalar sub-query: an
// existence test whose comparison moved into the sub-query (1) and the
// comparison with the single row of the sub-query (5).
constexpr int32_t SUBLINK_EXISTS_CMP = 1;
constexpr int32_t SUBLINK_NOT_EXISTS = 2;
constexpr int32_t SUBLINK_SINGLE = 5;

// After the sub-link pull-up (rewrite_sublink.cpp) a correlated link whose
// correlation became keys reads, per outer row, only the sub-query rows
// whose first length(outer_keys) outputs equal the outer keys and for which
// pair_filter (over the outer row and that sub-query row) is TRUE; the
// sub-query no longer reads the outer block. The earlier outputs moved:
// earlier output i is output target_map[i].
struct ExprSubLink : Expr {  // 239
    int32_t kind;
    int32_t cmp;           // 1 =, 2 >, 3 <, 4 >=, 5 <=, 6 other
    Query* subq;
    List* operands;        // left operands, one per sub-query target
    int32_t match_type;
    List* outer_keys;      // outer side of each correlation key; null: none
    List* above_refs;      // columns of enclosing blocks read inside (links left as they are)
    Expr* pair_filter;     // correlated conditions that are no key
    int32_t* target_map;   // target_count entries; null: outputs unmoved
    int32_t target_count;
    uint8_t count_flag;    // COUNT rule: an outer row without a group compares with 0
};

struct ExprSubCol : Expr {  // 220
    Query* qry;
    ExprSubLink* sublink;
    int32_t index;
};

struct ExprCase : Expr {  // 240
    List* whens;           // ExprWhen
    Expr* else_expr;       // null: NULL
};

struct ExprWhen : Expr {  // 241
    Expr* cond;
    Expr* result;          // null: NULL
};

struct ExprNvl : Expr {  // 244
    uint8_t ifnull;
    Expr* arg;
    Expr* if_null;
    Expr* if_not_null;     // NVL2 only
};

struct ExprIf : Expr {  // 245
    Expr* cond;
    Expr* then_expr;
    Expr* else_expr;
};

struct ExprBoolTest : Expr {  // 246
    Expr* arg;
    int32_t test;          // the grammar's IS [NOT] TRUE/FALSE/UNKNOWN code
};

// Attribute of an object or record, field of a row type or of a cursor row
// (250 to 252).
struct ExprMember : Expr {
    Expr* base;
    int32_t index;
    uint8_t flag;
};

// Element of a nested table, index-by table, VARRAY (253 to 255).
struct ExprElem : Expr {
    Expr* base;
    Expr* subscript;
    uint8_t flag;
};

struct ExprArray : Expr {  // 257
    int32_t array_type;
    int32_t elem_type;
    uint8_t nested;
    List* elems;
    int32_t bracket_off;
    int32_t count;
};

struct ExprSlice {
    Expr* lower;
    Expr* upper;
};

struct ExprSubscript : Expr {  // 258
    Expr* base;            // field reference
    void* subscript;       // Expr, or ExprSlice when `slice`
    uint8_t flag;
    ExprSubscript* next;   // next dimension
    uint8_t slice;
    Relation* rel;         // UPDATE only
    int32_t base_col;
    Expr* assign_value;    // SET a[i] = v: v (the whole node yields the new array)
};

struct ExprIn : Expr {  // 260
    uint8_t is_not;
    Expr* arg;
    List* values;          // constants and parameters
};

struct ExprVIn : Expr {  // 261
    uint8_t is_not;
    List* args;            // tested operands
    List* rows;            // each a List of Expr
};

enum : int32_t {
    WIN_ROW_NUMBER = 1,
    WIN_RANK = 2,
    WIN_DENSE_RANK = 3,
    WIN_NTILE = 4,
    WIN_LEAD = 5,
    WIN_LAG = 6,
    WIN_FIRST_VALUE = 7,
    WIN_LAST_VALUE = 8,
    WIN_AGGR = 9,
};

// The frame offsets of an unbounded start and end (`ExprWindow::frame_start`
// and `frame_end`).
enum : int32_t { WIN_UNBOUNDED_START = -2147483647, WIN_UNBOUNDED_END = 2147483647 };

struct ExprWindow : Expr {  // 264
    int32_t kind;
    int32_t frame_start;
    int32_t frame_end;
    uint8_t running;
    int32_t ntile;
    Expr* arg;
    int32_t offset;        // LEAD/LAG, default 1
    int32_t aggr_no;
    uint8_t distinct;
    int32_t frame_flags;
    Expr* lag_default;
    Expr* start_bound;
    Expr* end_bound;
    List* partition;
    List* order;           // SortItem
    List* extra_args;
};

// GROUPING (262: one argument) and GROUPING_ID (263: the argument list),
// INTEGER; the mask is set when GROUP BY is analysed.
struct ExprGrouping : Expr {
    List* args;
    int32_t mask;
};

// Branches of a multi-table INSERT: the one branch node (242) and each
// WHEN branch (243).
struct ExprInsertWhen : Expr {  // 242
    List* whens;                // ExprInsertBranch
    List* else_targets;         // INSERT Queries
};
struct ExprInsertBranch : Expr {  // 243
    Expr* cond;                   // null: unconditional INSERT ALL
    List* targets;                // INSERT Queries
};

// Hierarchical pseudo column (219): LEVEL (1), CONNECT_BY_ISCYCLE (2),
// CONNECT_BY_ISLEAF (3), CONNECT_BY_SIBLINGS (4), CONNECT_BY_ROOT(arg) (5),
// SYS_CONNECT_BY_PATH(arg, sep) (6); one node per distinct column of a block.
struct ExprHierCol : Expr {
    int32_t kind;
    Expr* arg;
    Expr* sep;  // a CHAR constant
};

// Constructor of an object or collection type (226): the type, length -1;
// the arguments cast to the attribute or element types; the constructor
// routine (null for the attribute constructor and for collections).
struct ExprObjCons : Expr {
    int32_t argc;
    List* args;
    Procedure* ctor;
    uint8_t ctor_flag;     // 1
    CallRights rights;     // of ctor
};

// JSON_VALUE's ON EMPTY or ON ERROR clause (265), shared between the uses
// of one default: the default value cast to the RETURNING type, or null for
// ERROR ON ...; type and length are the RETURNING ones.
struct ExprJsonDefault : Expr {
    Expr* value;
};

struct ExprJsonValue : Expr {  // 266: type and length of RETURNING
    Expr* doc;
    Expr* path;
    ExprJsonDefault* on_empty;
    ExprJsonDefault* on_error;
};

struct ExprMemberOf : Expr {  // 267: INTEGER
    Expr* value;
    Expr* json;            // cast to JSON
};

// Byte size of an analysed expression kind whose layout is described here;
// 0 for any other tag.
int32_t expr_node_size(int32_t tag);
