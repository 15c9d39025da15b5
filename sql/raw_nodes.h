// The raw parse nodes: the records the grammar (sql/gram.y) builds for the
// analyser, the statement dispatcher and the procedural compiler. This is the
// one description of their layouts; the tree routines (copy, equality,
// printing) and the analyser follow it.
//
// Every raw node starts with RawNode: the tag, the location (start offset,
// end offset, start position, end position; positions are line << 16 |
// column, the line from 1 and the column from 0, 0 for none) and two fields that statement nodes use, the parallel
// degree and the statement options (2 no undo, 256 REPLACE, 512 IGNORE).
// Nodes are made zeroed by newNode in the current memory context and freed
// with it. A field the grammar does not set stays zero.
#pragma once

#include <cstdint>

#include "sql/bool_test.h"

#include "memory/node.h"

struct List;

// Tags of the raw kinds that memory/node.h does not name.
constexpr NodeTag T_TabNode = (NodeTag)100;
constexpr NodeTag T_JoinNode = (NodeTag)101;
constexpr NodeTag T_SubqryNode = (NodeTag)102;
constexpr NodeTag T_SortByNode = (NodeTag)103;
constexpr NodeTag T_GroupingNode = (NodeTag)104;
constexpr NodeTag T_OperNode = (NodeTag)105;
constexpr NodeTag T_PriorNode = (NodeTag)106;
constexpr NodeTag T_AliasNode = (NodeTag)107;
constexpr NodeTag T_ConstNode = (NodeTag)108;
constexpr NodeTag T_CursorAttrNode = (NodeTag)110;
constexpr NodeTag T_IdentArray = (NodeTag)111;
constexpr NodeTag T_InListNode = (NodeTag)113;
constexpr NodeTag T_RowInListNode = (NodeTag)114;
constexpr NodeTag T_CoalesceNode = (NodeTag)115;
constexpr NodeTag T_LeastNode = (NodeTag)116;
constexpr NodeTag T_GreatestNode = (NodeTag)117;
constexpr NodeTag T_XmlCastNode = (NodeTag)118;
constexpr NodeTag T_WindowExpr = (NodeTag)119;
constexpr NodeTag T_TargetElNode = (NodeTag)120;
constexpr NodeTag T_XmlTableColumn = (NodeTag)121;
constexpr NodeTag T_TypeCastNode = (NodeTag)122;
constexpr NodeTag T_SubLinkNode = (NodeTag)123;
constexpr NodeTag T_CaseNode = (NodeTag)124;
constexpr NodeTag T_WhenClause = (NodeTag)126;
constexpr NodeTag T_InsertWhenClause = (NodeTag)127;
constexpr NodeTag T_NvlNode = (NodeTag)128;
constexpr NodeTag T_IfExprNode = (NodeTag)129;
constexpr NodeTag T_ParamNode = (NodeTag)131;
constexpr NodeTag T_BetweenNode = (NodeTag)132;
constexpr NodeTag T_LimitNode = (NodeTag)133;
constexpr NodeTag T_JsonBehavior = (NodeTag)134;
constexpr NodeTag T_JsonOnEmptyError = (NodeTag)135;
constexpr NodeTag T_JsonValueExpr = (NodeTag)136;
constexpr NodeTag T_MemberOfExpr = (NodeTag)137;
constexpr NodeTag T_JsonArrayAggExpr = (NodeTag)138;
constexpr NodeTag T_JsonObjectAggExpr = (NodeTag)139;
constexpr NodeTag T_UpdateTargetNode = (NodeTag)140;
constexpr NodeTag T_SerialSpec = (NodeTag)142;
constexpr NodeTag T_ColumnDef = (NodeTag)143;
constexpr NodeTag T_ConstraintDef = (NodeTag)144;
constexpr NodeTag T_DeallocateStmt = (NodeTag)403;
constexpr NodeTag T_InsertStmt = (NodeTag)404;
constexpr NodeTag T_InsertMultiTabStmt = (NodeTag)405;
constexpr NodeTag T_MergeIntoStmt = (NodeTag)406;
constexpr NodeTag T_DeleteStmt = (NodeTag)407;
constexpr NodeTag T_UpdateStmt = (NodeTag)408;
constexpr NodeTag T_TransactionStmt = (NodeTag)443;
constexpr NodeTag T_ConstraintProp = (NodeTag)610;
constexpr NodeTag T_StoreProp = (NodeTag)611;
constexpr NodeTag T_PartiItem = (NodeTag)613;
constexpr NodeTag T_PhysiProp = (NodeTag)615;
constexpr NodeTag T_AlterCluStmt = (NodeTag)400;
constexpr NodeTag T_ShutdownStmt = (NodeTag)401;
constexpr NodeTag T_CreateContextStmt = (NodeTag)438;
constexpr NodeTag T_VariableSetStmt = (NodeTag)458;
constexpr NodeTag T_VariableShowStmt = (NodeTag)459;
constexpr NodeTag T_UserQuota = (NodeTag)471;
constexpr NodeTag T_ConstraintsSetStmt = (NodeTag)473;
constexpr NodeTag T_CheckPointStmt = (NodeTag)477;
constexpr NodeTag T_VarListSetStmt = (NodeTag)951;
constexpr NodeTag T_AssistantStmt = (NodeTag)944;
constexpr NodeTag T_AlterColumnItem = (NodeTag)410;
constexpr NodeTag T_ClusterStmt = (NodeTag)418;
constexpr NodeTag T_PolicyMemberNode = (NodeTag)481;
constexpr NodeTag T_CreateEncryptStmt = (NodeTag)602;
constexpr NodeTag T_DropEncryptStmt = (NodeTag)603;
constexpr NodeTag T_DecryptStmt = (NodeTag)605;
constexpr NodeTag T_StartEncryptdb = (NodeTag)606;
constexpr NodeTag T_BackupStmt = (NodeTag)745;
constexpr NodeTag T_ExtendStmt = (NodeTag)424;
constexpr NodeTag T_LoadVocableStmt = (NodeTag)433;
constexpr NodeTag T_CompileVocableStmt = (NodeTag)434;
constexpr NodeTag T_NotifyStmt = (NodeTag)440;
constexpr NodeTag T_ListenStmt = (NodeTag)441;
constexpr NodeTag T_UnlistenStmt = (NodeTag)442;
constexpr NodeTag T_Grantee = (NodeTag)468;
constexpr NodeTag T_SysPrivilege = (NodeTag)469;
constexpr NodeTag T_AbortSessionStmt = (NodeTag)486;
constexpr NodeTag T_IndexPartiProp = (NodeTag)614;
constexpr NodeTag T_TriggerEvent = (NodeTag)464;
constexpr NodeTag T_TriggerAlias = (NodeTag)465;
constexpr NodeTag T_CreateMViewStmt = (NodeTag)752;
constexpr NodeTag T_AnalyzeStmt = (NodeTag)419;
constexpr NodeTag T_LoadStmt = (NodeTag)445;
constexpr NodeTag T_LoginStmt = (NodeTag)446;
constexpr NodeTag T_LogoutStmt = (NodeTag)447;
constexpr NodeTag T_VacuumStmt = (NodeTag)454;
constexpr NodeTag T_ExplainStmt = (NodeTag)455;
constexpr NodeTag T_CloseCursorStmt = (NodeTag)417;
constexpr NodeTag T_CheckTabStmt = (NodeTag)748;
constexpr NodeTag T_CreateProfileStmt = (NodeTag)945;
constexpr NodeTag T_ProfileItem = (NodeTag)946;
constexpr NodeTag T_TextPattern = (NodeTag)130;
constexpr NodeTag T_ProcDecl = (NodeTag)708;
constexpr NodeTag T_FuncArg = (NodeTag)709;
constexpr NodeTag T_RParam = (NodeTag)710;
constexpr NodeTag T_OciParameter = (NodeTag)711;
constexpr NodeTag T_ExceptionItem = (NodeTag)712;
constexpr NodeTag T_VarDef = (NodeTag)713;
constexpr NodeTag T_PragmaDef = (NodeTag)714;
constexpr NodeTag T_StmtBlock = (NodeTag)720;
constexpr NodeTag T_ElsIfItem = (NodeTag)724;
constexpr NodeTag T_WhenItem = (NodeTag)732;
constexpr NodeTag T_ReturnIntoUsing = (NodeTag)738;
constexpr NodeTag T_NullStmt = (NodeTag)742;
constexpr NodeTag T_BoolTestNode = (NodeTag)907;
constexpr NodeTag T_VariableItem = (NodeTag)952;
constexpr NodeTag T_PivotClause = (NodeTag)956;
constexpr NodeTag T_UnpivotClause = (NodeTag)957;
constexpr NodeTag T_RowItemNode = (NodeTag)958;

struct RawNode {
    NodeTag type;
    int32_t start_off;
    int32_t end_off;
    int32_t start_pos;
    int32_t end_pos;
    int32_t parallel;   // statements: the parallel degree
    int32_t stmt_opts;  // DML statements: 2 no undo, 256 REPLACE, 512 IGNORE
};

// ---- names, constants and identifiers ----

enum ConstKind {
    CONST_BOOL = 151, CONST_INT = 152, CONST_NUMERIC = 153, CONST_STRING = 154,
    CONST_HEX = 155, CONST_BIT = 156, CONST_NULL = 157, CONST_MAXVALUE = 158
};

// A literal (108).
struct ConstNode : RawNode {
    int32_t kind;        // ConstKind
    union {
        int32_t ival;    // CONST_INT
        uint8_t bval;    // CONST_BOOL: 1 TRUE, 0 FALSE, 255 NULL
        char* str;       // CONST_NUMERIC .. CONST_BIT: the literal text
    } val;
    char* type_name;     // "BOOLEAN", "DATE", ..., an interval type name; null: untyped
    int32_t typmod;      // -1 booleans, 3 TIME, 6 TIMESTAMP, interval precision word
};

enum IdentKind { IDENT_NAME = 0, IDENT_CALL = 5, IDENT_PLACEHOLDER = 6 };

// One part of a name chain (109): a.b.c, f(x), :name, ?.
struct Ident : RawNode {
    int32_t kind;     // IdentKind
    Ident* next;      // the following part
    char* name;       // a name part's text
    List* args;       // a call part's arguments
    Node* aux;        // XMLTABLE: the AliasNode of its columns
    List* order;      // WITHIN GROUP order (SortByNode)
    uint8_t star;     // f(*)
    uint8_t distinct; // f(DISTINCT ...)
    int32_t number;   // placeholder number
    // Procedural SQL: a chain whose leading bind_prefix name parts name a
    // collection or object bound whole, the rest read per row; it prints as
    // the bind followed by the rest (`:1(ID).S`, `:1.M(ID)`). 0: none.
    uint8_t bind_prefix;
    uint8_t typed_bind;  // a bind's value travels with its declared type
};

// A subscripted name (111): the fields of Ident, then the next subscript.
struct IdentArray : Ident {
    IdentArray* next_sub;
};

// One select-list item (120). In PIVOT/UNPIVOT IN lists the alias may be a
// List of constants and the value a List of expressions.
struct TargetElNode : RawNode {
    void* alias;
    void* value;
};

// One SET item of UPDATE (140); value null for DEFAULT and a bare name.
struct UpdateTargetNode : RawNode {
    Node* target;  // Ident or IdentArray
    Node* value;
};

// ---- type names ----

enum TypenamKind {
    TYPENAM_NAMED = 0, TYPENAM_RECORD = 1003, TYPENAM_VARRAY = 1004, TYPENAM_TABLE = 1005,
    TYPENAM_INDEX_BY = 1006, TYPENAM_REF_CURSOR = 1008, TYPENAM_ROWTYPE = 1009, TYPENAM_TYPE = 1010
};

// A type name (716).
struct Typenam : RawNode {
    int32_t kind;         // TypenamKind
    char* name;           // normalised type name; referenced object for %ROWTYPE, %TYPE
    char* charset;        // CHARACTER SET
    int32_t limit;        // VARRAY size
    List* fields;         // RECORD members
    Typenam* elem_type;   // VARRAY, TABLE OF
    Typenam* index_type;  // INDEX BY
    uint8_t varying;
    uint8_t timestamp;    // spelt TIMESTAMP
    uint8_t ts_mode;      // 'u' AUTO UPDATE, 'i' other TIMESTAMP spellings
    int32_t typmod;       // -1 none; length; precision << 16 | scale; interval word
    List* array_bounds;   // Value integers, -1 unbounded
};

// ---- expressions ----

enum OperKind { OPER_OP = 0, OPER_AND = 1, OPER_OR = 2, OPER_NOT = 3, OPER_IS_NULL = 4, OPER_NOT_NULL = 5 };

// Operators and boolean connectives (105).
struct OperNode : RawNode {
    int32_t kind;      // OperKind
    char* op;          // kind 0
    int32_t outer;     // 1 "(+)" after the right operand, 3 after the left
    Node* left;
    Node* right;       // the only operand of NOT and prefix operators
    Node* escape;      // LIKE ... ESCAPE, third argument of CONTAINS
    uint8_t call_syntax;
};

struct PriorNode : RawNode {  // 106
    Node* arg;
};

struct CursorAttrNode : RawNode {  // 110
    Ident* cursor;
    char* attr;  // "ROWCOUNT", "FOUND", "NOFOUND", "ISOPEN"
};

struct InListNode : RawNode {  // 113
    uint8_t is_not;
    Node* arg;
    List* values;
};

struct RowInListNode : RawNode {  // 114
    uint8_t is_not;
    List* row;
    List* rows;  // each a List
};

// COALESCE (115), LEAST (116), GREATEST (117).
struct ArgsNode : RawNode {
    List* args;
};

struct XmlCastNode : RawNode {  // 118
    Node* arg;
    Typenam* type;
};

// Window frame flags.
enum {
    WIN_RANGE = 0x02, WIN_ROWS = 0x04, WIN_BETWEEN = 0x10,
    WIN_S_UNB_PREC = 0x20, WIN_S_UNB_FOLL = 0x80, WIN_S_CURRENT = 0x200,
    WIN_S_PREC = 0x800, WIN_S_FOLL = 0x2000,
    WIN_E_UNB_PREC = 0x40, WIN_E_UNB_FOLL = 0x100, WIN_E_CURRENT = 0x400,
    WIN_E_PREC = 0x1000, WIN_E_FOLL = 0x4000
};

struct WindowExpr : RawNode {  // 119
    Ident* func;
    int32_t flags;
    List* partition;
    List* order;  // SortByNode
    int32_t start_offset;
    int32_t end_offset;
    Node* start_expr;
    Node* end_expr;
};

struct TypeCastNode : RawNode {  // 122
    Node* arg;
    Typenam* type;
};

enum SubLinkKind {
    SUBLINK_EXISTS = 0, SUBLINK_ALL = 3, SUBLINK_ANY = 4, SUBLINK_ROWCOMPARE = 6,
    SUBLINK_EXPR = 7, SUBLINK_UNIQUE = 8, SUBLINK_MATCH = 9
};

struct SelectStmt;

struct SubLinkNode : RawNode {  // 123
    int32_t kind;  // SubLinkKind
    char* op;
    int32_t match_type;
    List* lefts;
    SelectStmt* query;
};

struct CaseNode : RawNode {  // 124
    Node* arg;
    List* whens;  // WhenClause
    Node* def;
};

struct ArrayExpr : RawNode {  // 125
    List* elements;
    int32_t bracket_off;
};

struct WhenClause : RawNode {  // 126
    Node* cond;
    Node* result;
};

struct NvlNode : RawNode {  // 128
    uint8_t ifnull;
    Node* arg;
    Node* if_null;
    Node* if_not_null;
};

struct IfExprNode : RawNode {  // 129
    Node* cond;
    Node* then_val;
    Node* else_val;
};

// A statement parameter (131): kind 0 is an anonymous "?" that
// pretreat_qry_params numbers; other kinds carry a name or a number. The
// grammar numbers its own question marks as it reads them (Ident kind 6), so
// only trees made elsewhere hold these.
struct ParamNode : RawNode {
    int32_t kind;
    char* name;
    int32_t number;
};

struct BetweenNode : RawNode {  // 132
    uint8_t is_not;
    Node* arg;
    Node* low;
    Node* high;
};

struct JsonBehavior : RawNode {  // 134
    Node* value;  // null: ERROR
};

struct JsonOnEmptyError : RawNode {  // 135
    JsonBehavior* on_empty;
    JsonBehavior* on_error;
};

struct JsonValueExpr : RawNode {  // 136
    Node* doc;
    Node* path;
    Typenam* returning;
    JsonBehavior* on_empty;
    JsonBehavior* on_error;
};

struct MemberOfExpr : RawNode {  // 137
    Node* value;
    Node* collection;
};

struct JsonArrayAggExpr : RawNode {  // 138
    Node* arg;
    WindowExpr* window;
};

struct JsonObjectAggExpr : RawNode {  // 139
    Node* key;
    Node* value;
    WindowExpr* window;
};


struct BoolTestNode : RawNode {  // 907
    Node* arg;
    int32_t test;  // BoolTestType
};

struct VariableItem : RawNode {  // 952
    char* name;
    Node* value;
};

// ---- queries ----

struct AliasNode : RawNode {  // 107
    char* name;
    List* names;
};

struct PartiClip : RawNode {  // 214
    int32_t kind;  // 0 PARTITION, 1 SUBPARTITION
    List* names;
};

struct TabNode : RawNode {  // 100
    char* link;
    char* name;
    AliasNode* alias;
    Node* table_expr;  // TABLE(...) operand, XMLTABLE call
    PartiClip* clip;
};

enum JoinType { JOIN_INNER = 0, JOIN_LEFT = 1, JOIN_FULL = 2, JOIN_RIGHT = 3, JOIN_UNION = 4 };

struct JoinNode : RawNode {  // 101
    int32_t jointype;  // JoinType
    uint8_t natural;
    uint8_t merge;     // the join of a MERGE statement
    Node* left;
    Node* right;
    List* using_list;
    Node* on;
    AliasNode* alias;
};

struct SubqryNode : RawNode {  // 102
    SelectStmt* query;
    AliasNode* alias;
};

struct SortByNode : RawNode {  // 103
    char* op;     // "<", ">", or a USING operator
    Node* expr;
    int32_t nulls;  // 0 none, 1 NULLS FIRST, 2 NULLS LAST
};

struct GroupingNode : RawNode {  // 104
    int32_t kind;  // 1 ROLLUP, 2 CUBE, 3 GROUPING SETS, 4 a row or ()
    List* items;
};

struct LimitNode : RawNode {  // 133
    uint8_t comma;
    Node* limit;
    Node* offset;
};

struct PivotClause : RawNode {  // 956
    uint8_t pivot;  // 1
    uint8_t xml;
    AliasNode* alias;
    List* aggrs;
    List* for_cols;
    List* in_list;
};

struct UnpivotClause : RawNode {  // 957
    uint8_t pivot;  // 0
    uint8_t include_nulls;
    AliasNode* alias;
    List* value_cols;
    List* for_cols;
    List* in_list;
    List* col_names;
};

struct RowItemNode : RawNode {  // 958
    List* items;
};

struct XmlTableColumn : RawNode {  // 121
    char* name;
    Node* path;
    Typenam* type;
};

enum SetOp { SETOP_NONE = 0, SETOP_UNION = 1, SETOP_INTERSECT = 2, SETOP_EXCEPT = 3 };

// The raw query (409): one per SELECT block or set operation.
struct SelectStmt : RawNode {
    char* hint;
    char* into_table;       // CREATE TABLE ... AS target
    uint8_t into_temp;      // 1 TEMP, 2 GLOBAL TEMP
    uint8_t bulk;
    uint8_t distinct;
    uint8_t for_snapshot;
    uint8_t nocycle;
    List* with_list;        // SubqryNode, or one CreProcedureStmt
    List* into_list;
    List* into_cols;        // CREATE TABLE ... AS column list
    List* targets;          // TargetElNode
    List* from;             // TabNode, JoinNode, SubqryNode
    Node* where;
    Node* connect_by;
    Node* start_with;
    uint8_t start_first;
    Node* keep;
    List* group;
    Node* having;
    Node* pivot;            // PivotClause or UnpivotClause
    List* order;            // SortByNode
    Node* offset;
    Node* limit;            // null: no limit (LIMIT ALL too)
    uint8_t comma_limit;
    List* for_update;
    int32_t op;             // SetOp
    uint8_t all;
    SelectStmt* left;
    SelectStmt* right;
    List* corresponding;
    int32_t wait;           // -2 none, 0 NOWAIT, -1 WAIT, n
    int32_t snap_of;
    int64_t snap_after;
    int64_t snap_start;
    char* snap_text;
    const char* src_text;
    const struct CharSet* src_charset;
};

// Carried from connect_by to simple_select only.
struct ConnectByClause {
    uint8_t nocycle;
    Node* connect_by;
    Node* start_with;
    Node* keep;
    uint8_t start_first;
};

// ---- DML ----

struct InsertStmt : RawNode {  // 404
    Node* relation;
    List* cols;
    List* values;       // rows (each a List); one row in a multi-table branch
    SelectStmt* query;
    List* returning;
    List* into_list;
    int32_t wait;
    uint8_t bulk;
    Node* record;       // VALUES record_variable
};

struct InsertMultiTabStmt : InsertStmt {  // 405
    uint8_t kind;       // 0 FIRST, 1 ALL
    List* whens;        // InsertWhenClause
    List* else_list;    // InsertStmt
};

struct InsertWhenClause : RawNode {  // 127
    Node* cond;
    List* targets;
};

struct DeleteStmt : RawNode {  // 407
    Node* target;
    List* from;
    Node* where;
    char* cursor;
    List* returning;
    List* into_list;
    int32_t wait;
    uint8_t bulk;
};

struct UpdateStmt : RawNode {  // 408
    Node* relation;
    List* targets;
    List* set_list;
    Node* where;
    List* from;
    SelectStmt* row_source;
    char* cursor;
    List* returning;
    List* into_list;
    int32_t wait;
    uint8_t bulk;
};

struct MergeIntoStmt : RawNode {  // 406
    Node* target;
    SelectStmt* query;
    UpdateStmt* update;
    InsertStmt* insert;
    int32_t clauses;  // 1 MATCHED, 2 NOT MATCHED, 4 INSERT written first
    int32_t wait;
    Node* update_where;
    Node* delete_where;
    Node* insert_where;
};

struct LockStmt : RawNode {  // 472
    List* tables;
    int32_t mode;  // 1 SHARE, 2 EXCLUSIVE, 3 ROW SHARE, 4 ROW EXCLUSIVE
    int32_t wait;
};

struct PrepareStmt : RawNode {  // 402
    uint8_t prepared;
    char* name;
    Node* stmt;
};

struct DeallocateStmt : RawNode {  // 403
    char* name;
};

struct CursorDef : RawNode {  // 718
    char* name;
    int32_t kind;
    char* prepared;
    SelectStmt* query;
    List* params;
};

struct RParam : RawNode {  // 710
    char* name;
    Node* value;
    // Filled by the analyser: the analysed value with its type and length.
    struct TType* vtype;
    int32_t vlen;
    struct Expr* expr;
};

// ---- CREATE TABLE ----

struct CreateTabStmt : RawNode {  // 420
    int32_t temp;          // 0, 1 local temporary, 2 global temporary
    char* name;
    List* elements;        // ColumnDef, ConstraintDef, FkConstraint; CREATE TABLE keeps the ColumnDefs
    List* constraints;     // set by CREATE TABLE: every table and column constraint
    List* cons_props;      // ConstraintProp
    Node* parti;           // PartiProp
    Node* subparti;
    Node* store;           // StoreProp
    Node* physi;           // PhysiProp
    int32_t on_commit;     // -1 none, 1 DELETE ROWS, 0 PRESERVE ROWS
    char* comment;
    char* encrypt_key;
    uint8_t if_not_exists;
};

struct SerialSpec : RawNode {  // 142
    Node* start;
    Node* increment;
};

struct ColumnDef : RawNode {  // 143
    char* name;
    Typenam* type;
    uint8_t serial;
    SerialSpec* serial_spec;
    List* constraints;
    char* comment;
    // Set by the DDL from the constraints: NOT NULL, the DEFAULT expression
    // and its ON NULL option, and the column slot (-1 a new column).
    uint8_t not_null;
    uint8_t on_null;
    Node* def_expr;
    int32_t slot;
    // The domain the type name named (0 none); the type then holds the
    // domain's base type.
    int32_t domain_id;
};

enum ConstrKind {
    CONSTR_NULL = 1, CONSTR_NOTNULL = 2, CONSTR_DEFAULT = 3, CONSTR_CHECK = 4, CONSTR_PRIMARY = 5,
    CONSTR_UNIQUE = 6, CONSTR_DEFERRABLE = 7, CONSTR_NOT_DEFERRABLE = 8, CONSTR_DEFERRED = 9,
    CONSTR_IMMEDIATE = 10
};

struct ConstraintDef : RawNode {  // 144
    int32_t kind;  // ConstrKind
    char* name;
    Node* expr;
    uint8_t on_null;
    List* keys;
    uint8_t enabled;
    // Set by the DDL: the column of a column CHECK, the CHECK text, and the
    // options of a constraint-state entry (enable, validate, cascade).
    char* column;
    char* cooked;
    uint8_t validate;
    uint8_t cascade;
};

struct FkConstraint : RawNode {  // 146
    char* name;
    char* ref_table;
    const char* match;  // "FULL", "PARTIAL", "UNSPECIFIED"
    List* cols;
    List* ref_cols;
    int32_t actions;    // delete action bits 0-3, update action bits 4-7
    uint8_t deferrable;
    uint8_t deferred;
    uint8_t enabled;
};

struct ConstraintProp : RawNode {  // 610
    int32_t kind;  // 0 named, 5 PRIMARY KEY, 6 UNIQUE
    char* name;
    List* cols;
    char* exceptions;
    uint8_t enabled;
    uint8_t validate;
    uint8_t cascade;
};

struct StoreProp : RawNode {  // 611
    int32_t hotspot;
    int32_t copy_num;
    int32_t pctfree;
    int32_t flags;        // 2 CACHE, 4 NOCACHE, 8 CACHE READS, 16 LOGGING, 32 NOLOGGING
    int32_t compress;
    int32_t zone_no;      // -1 LOCAL
    char* zone_name;
};

struct PartiProp : RawNode {  // 612
    int32_t method;       // 1 RANGE, 2 LIST, 3 HASH
    int32_t count;
    List* keys;
    List* hash_names;
    List* items;          // PartiItem
    int32_t interval;     // step bits 0-23, unit bits 24-31
};

struct PartiItem : RawNode {  // 613
    char* name;
    List* values;
};

struct PhysiProp : RawNode {  // 615
    uint8_t iot;      // ORGANIZATION INDEX
    uint8_t external;
    List* iot_keys;   // its key column names, or null
    char* file_type;
    char* dir;
    char* rec_delim;
    char* field_term;
    char* bad_file;
    char* discard_file;
    char* location;
    char* log_file;
    Node* missing_value;
};

// ---- DROP and transactions ----

struct DropStmt : RawNode {  // 421
    int32_t kind;
    char* name;
    uint8_t keep_table;
    int32_t cascade;
    uint8_t if_exists;
    uint8_t purge;
};

struct TruncateStmt : RawNode {  // 422
    char* name;
    int32_t wait;
};

enum TransKind { TRANS_BEGIN = 6, TRANS_COMMIT = 7, TRANS_ROLLBACK = 8, TRANS_SAVEPOINT = 9, TRANS_RELEASE = 10 };

struct TransactionStmt : RawNode {  // 443
    int32_t kind;  // TransKind
    char* savepoint;
};

// ---- procedural blocks and statements ----

struct NullStmt : RawNode {};  // 742

struct StmtBlock : RawNode {  // 720
    List* stmts;
    List* handlers;  // ExceptionItem
};

// A handler (712); without name and number it is the FINALLY part.
struct ExceptionItem : RawNode {
    char* name;
    int32_t errcode;
    List* stmts;
};

struct PragmaDef : RawNode {  // 714
    char* name;
    List* args;  // ExceptionItem for EXCEPTION_INIT, texts otherwise
};

struct ExceptionDef : RawNode {  // 728
    char* name;
    int32_t errcode;  // -1 none
};

struct TypeDef : RawNode {  // 717
    char* name;
    Typenam* type;
    uint8_t not_null;
};

struct VarDef : RawNode {  // 713
    char* name;
    uint8_t constant;
    uint8_t not_null;
    Typenam* type;
    Node* def;
};

struct LabelStmt : RawNode {  // 719
    char* label;
    Node* stmt;
};

struct VarAssign : RawNode {  // 722
    Node* target;
    Node* value;
};

struct IfElseStmt : RawNode {  // 723
    Node* cond;
    List* then_stmts;
    List* elsifs;  // ElsIfItem
    List* else_stmts;
};

struct ElsIfItem : RawNode {  // 724
    Node* cond;
    List* stmts;
};

struct LoopStmt : RawNode {  // 725
    Node* cond;  // WHILE; null for LOOP
    List* stmts;
};

struct ForStmt : RawNode {  // 726
    char* var;
    char* cursor;
    uint8_t reverse;
    uint8_t cursor_loop;
    List* cursor_args;
    SelectStmt* query;
    Node* first;
    Node* last;
    List* stmts;
};

struct ForallStmt : RawNode {  // 727
    char* var;
    Node* indices_of;
    Node* values_of;
    Node* lower;
    Node* upper;
    Node* stmt;
};

struct ThrowStmt : RawNode {  // 729
    char* name;  // null: re-raise
    Node* message;
};

struct CaseStmt : RawNode {  // 731
    Node* selector;
    List* whens;  // WhenItem
    List* else_stmts;
};

struct WhenItem : RawNode {  // 732
    Node* cond;
    List* stmts;
};

struct GotoStmt : RawNode {  // 733
    char* label;
};

struct BreakStmt : RawNode {  // 734
    Node* cond;
    char* label;
};

struct ContinueStmt : RawNode {  // 736
    char* label;
};

struct ReturnStmt : RawNode {  // 735
    Node* value;
};

struct ExecuteStmt : RawNode {  // 737
    Ident* call;
    Node* sql;       // EXECUTE IMMEDIATE text
    List* using_list;
    List* into_list;
    uint8_t bulk;
    int32_t limit;
};

struct ReturnIntoUsing : RawNode {  // 738
    List* using_list;
    List* into_list;
    uint8_t bulk;
};

struct ExePrepareStmt : RawNode {  // 739
    char* name;
    List* args;
    char* cursor;
    int32_t rows;
};

// ---- routines, packages, types, domains, cluster ----

struct PackDecl : RawNode {  // 700
    int32_t mode;     // create mode: bit 0 OR REPLACE, bit 1 FORCE
    int32_t authid;   // 0 none, 1 DEFINER, 2 CURRENT_USER
    char* name;
    List* items;
    char* comment;
};

struct PackBody : RawNode {  // 701
    int32_t mode;
    char* name;
    List* decls;
    List* procs;      // ProcDef
    List* inits;
    List* handlers;
};

struct UdtDecl : RawNode {  // 702
    int32_t mode;
    char* name;
    char* under;
    Typenam* elem_type;
    int32_t limit;
    int32_t kind;     // 1001 object, 1004 VARRAY, 1005 nested table
    int32_t flags;    // bit 0 FINAL, bit 1 NOT INSTANTIABLE
    List* members;
    int32_t authid;
    char* comment;
};

struct UdtBody : RawNode {  // 703
    int32_t mode;
    char* name;
    List* procs;
};

struct ProcDecl : RawNode {  // 708
    char* name;
    int32_t member;   // 1 constructor, 2 static, 4 member
    List* params;     // FuncArg
    Typenam* ret;
    int32_t authid;
    uint8_t if_not_exists;
    uint8_t pipelined;
};

// A routine or an anonymous block (no name) (706).
struct ProcDef : RawNode {
    char* name;
    int32_t member;
    Typenam* ret;
    List* params;
    List* decls;
    List* stmts;
    List* handlers;
    char* language;
    char* ext_name;
    char* library;
    uint8_t with_context;
    List* call_params;  // OciParameter
    char* comment;
    int32_t authid;
    uint8_t if_not_exists;
    uint8_t pipelined;
    uint8_t trigger;  // a trigger's body: no transaction statement or CREATE TABLE (1273)
};

struct CreProcedureStmt : RawNode {  // 704
    int32_t mode;
    const char* language;  // "PLSQL"
    ProcDef* proc;
};

struct FuncArg : RawNode {  // 709
    int32_t mode;  // 1 IN, 2 OUT, 3 IN OUT
    char* name;
    Node* def;
    Typenam* type;
};

struct OciParameter : RawNode {  // 711
    char* name;
    Typenam* type;
    int32_t kind;  // 0 context, 1 value, 2 INDICATOR, 3 LENGTH
};

struct PipeRowStmt : RawNode {  // 743
    Node* row;
};

struct CreateDomainStmt : RawNode {  // 460
    char* name;
    char* comment;
    Typenam* type;
    List* constraints;
    uint8_t global;
};

struct AlterDomainStmt : RawNode {  // 461
    char* name;
    int32_t action;  // 1 SET DEFAULT .. 7 OWNER TO
    char* cons_name;
    char* owner;
    Node* def;
    ConstraintDef* constraint;
    int32_t behavior;
};

struct DropDomainStmt : RawNode {  // 462
    char* name;
    int32_t behavior;
};

struct CreateContextStmt : RawNode {  // 438
    int32_t mode;
    char* name;
    char* package;
};

struct AlterCluStmt : RawNode {  // 400
    int32_t node;
    int32_t action;  // 1 ADD NODE, 2 SET NODE OFFLINE, 3 DROP NODE
    char* describe;
};

struct ShutdownStmt : RawNode {  // 401
    uint8_t restart;
    uint8_t immediate;
};

// ---- users, roles, schemas, SET and SHOW ----

struct CreateUserStmt : RawNode {  // 467
    char* name;
    char* alias;
    char* password;
    char* valid_until;
    char* trust_ip;
    uint8_t expire;
    int32_t priority;
    int32_t lock;       // 1 ACCOUNT LOCK, -1 ACCOUNT UNLOCK, 0 not given
    List* roles;
    List* quotas;       // UserQuota
    char* encrypt_key;
    char* zone;
};

struct AlterUserStmt : RawNode {  // 470
    char* name;
    char* new_name;
    char* alias;
    char* password;
    uint8_t expire;
    int32_t priority;
    int32_t lock;
    char* valid_until;
    char* trust_ip;
    List* quotas;
};

// One quota (471): kilobytes for the space resources, a count for the
// others, -1 for UNLIMITED.
struct UserQuota : RawNode {
    const char* resource;
    int32_t limit;
};

struct CreateRoleStmt : RawNode {  // 474
    char* name;
    List* members;
};

struct AlterRoleStmt : RawNode {  // 475
    char* name;
    int32_t action;  // 1 grant, -1 revoke
    List* users;
};

struct CreateSchemaStmt : RawNode {  // 607
    char* name;
    char* owner;
    char* zone;
};

struct AlterSchemaStmt : RawNode {  // 608
    char* name;
    char* new_name;
    char* new_owner;
};

struct VariableSetStmt : RawNode {  // 458
    char* name;
    char* value;   // null: DEFAULT of TIME ZONE and NAMES
    int32_t scope; // 3 session built-in variable, 0 server variable
    int32_t node;  // -1 all nodes, 0 local, n node n
};

struct VariableShowStmt : RawNode {  // 459
    char* name;
};

struct VarListSetStmt : RawNode {  // 951
    List* items;  // VariableItem
};

struct ConstraintsSetStmt : RawNode {  // 473
    List* names;  // null: ALL
    uint8_t deferred;
};

struct CheckPointStmt : RawNode {};  // 477

struct RecompileStmt : RawNode {  // 431
    int32_t kind;  // 5 TABLE, 7 PROCEDURE/FUNCTION, 9 VIEW, 11 TRIGGER, 18 PACKAGE, 19 TYPE
    char* name;
};

struct EnableStmt : RawNode {  // 432
    int32_t kind;  // 11 trigger
    char* name;
    uint8_t enabled;
};

// ---- the assistant statement ----

struct AssistantStmt : RawNode {  // 944
    int32_t hint;  // 1 ALL_ROWS .. 19 ORDERD
    List* tables;
    List* indexes;
};

// A full-text pattern (130): '&' and, '|' or, '^' and-not, '[' bracketed
// item, 't' plain item.
struct TextPattern : RawNode {
    uint8_t op;
    void* left;  // TextPattern, or the item text
    TextPattern* right;
};

// ---- ALTER TABLE, recycle bin, profiles, cursors ----

struct AlterTableStmt : RawNode {  // 411
    int32_t action;      // 0 columns, 2 MODIFY CONSTRAINT, 3 DROP/4 ENABLE/5 DISABLE CONSTRAINT, ...
    char* name;
    char* owner;
    char* partition;
    int32_t operations;
    int32_t parti_kind;  // 1 range, 2 list
    List* add;           // columns and constraints to add
    List* alter;         // AlterColumnItem and ColumnDef
    List* drop;          // column names
    List* cache_cols;
    List* cons_names;    // also the one constraint of MODIFY CONSTRAINT
    List* parti_values;
    int32_t cascade;
    uint8_t keep_index;
    uint8_t rebuild_index;
    uint8_t force;
    int32_t wait;
    // MODIFY CONSTRAINT: the state asked for, so that the handler does it
    // or refuses it.
    uint8_t enabled;
    uint8_t validate;
    char* exceptions;
    uint8_t cons_cascade;
};

struct AlterColumnItem : RawNode {  // 410
    int32_t action;  // 0 SET DEFAULT, 1 DROP DEFAULT, 2 SET NOT NULL, 3 SET NULL / DROP NOT NULL
    char* column;
    Node* def;
    uint8_t on_null;
};

struct RecycleFlashBackStmt : RawNode {  // 436
    int32_t kind;  // 1 table
    char* name;
    char* new_name;
};

struct RecyclePurgeStmt : RawNode {  // 437
    int32_t what;  // 1 TABLE, 2 INDEX, 3 RECYCLEBIN, 4 DBA_RECYCLEBIN
    char* name;
};

struct CreateProfileStmt : RawNode {  // 945
    List* items;  // ProfileItem
};

// An item pair allocated like a node of tag 946 whose first word is then the
// item code.
struct ProfileItem {
    int32_t code;
    int32_t value;
};

struct OpenCursorStmt : RawNode {  // 416
    char* name;
    Node* sql;
    SelectStmt* query;
    List* args;
};

struct CloseCursorStmt : RawNode {  // 417
    char* name;
};

struct CheckTabStmt : RawNode {  // 748
    List* tables;
};

// ---- views, connect policy, login, directories, tablespaces, databases ----

struct ViewStmt : RawNode {  // 444
    int32_t mode;
    char* name;
    List* cols;
    SelectStmt* query;
    int32_t option;  // 0 none, 1 WITH READ ONLY, 2 WITH CHECK OPTION
    char* comment;
    uint8_t if_not_exists;
};

struct LoadStmt : RawNode {  // 445
    char* file;
};

struct ConnectPolicyStmt : RawNode {  // 487
    int32_t action;  // 1 ADD, 2 DROP
    int32_t mode;    // 1 ENABLE, 2 DISABLE, 3 both
    char* db;
    char* user;
    char* address;
    char* target;
    uint8_t drop_all;
    int32_t node;
};

struct LoginStmt : RawNode {  // 446
    char* db;
    char* user;
    char* password;
};

struct LogoutStmt : RawNode {};  // 447

// CREATE DIR (451), SHOW DIR (452), DROP DIR (453).
struct DirStmt : RawNode {
    int32_t node;
    char* path;
};

// A data file of a tablespace (a plain record): sizes in bytes, -1 not
// given, 0 none.
struct DataFileDef {
    char* path;
    int64_t max_size;
    int64_t init_size;
    int64_t next_size;
};

struct CreatespacStmt : RawNode {  // 450
    int32_t kind;  // 2 ordinary, 4 temporary
    int32_t node;
    char* name;
    List* files;   // DataFileDef
};

struct AlterspacStmt : RawNode {  // 609
    int32_t node;
    uint8_t action;  // '+' ADD DATAFILE, 'a' ALTER DATAFILE
    char* name;
    DataFileDef* file;
};

struct CreatedbStmt : RawNode {  // 448
    char* name;
    char* charset;
    char* timezone;
    char* comment;
    int32_t max_size;   // bytes
    int32_t max_users;
    int32_t max_conns;
    int32_t max_tables;
    int32_t max_triggers;
    int32_t max_views;
    int32_t max_seqs;
    int32_t max_procs;
    int32_t max_packages;
    int32_t max_types;
    int32_t max_jobs;
    uint8_t encrypt;
    uint8_t policy;
    uint8_t audit;
    uint8_t if_not_exists;
    char* encrypt_key;
    char* zone;
};

struct AlterdbStmt : CreatedbStmt {  // 449
    int32_t mask;
    char* new_name;
};

struct ClusterStmt : RawNode {  // 418
    char* table;
    List* cols;
};

struct AnalyzeStmt : RawNode {  // 419
    char* table;
    int32_t scope;  // 1
    List* cols;
};

struct VacuumStmt : RawNode {  // 454
    uint8_t verbose;
    uint8_t analyze;
    char* table;
    List* cols;
};

struct ExplainStmt : RawNode {  // 455
    Node* stmt;
    uint8_t verbose;
};

// ---- links, synonyms, materialised views, sequences, triggers ----

struct CreateLinkStmt : RawNode {  // 750
    uint8_t is_public;
    char* source;
    char* name;
    char* connect;
    char* user;
    char* password;
    char* using_text;
};

struct CreateSynonymStmt : RawNode {  // 751
    int32_t mode;
    char* name;
    char* target;
    uint8_t is_public;
};

struct CreateMViewStmt : RawNode {  // 752
    char* name;
    List* cols;
    int32_t prebuilt;
    Node* physi;
    int32_t build;
    int32_t refresh;  // 1 ON COMMIT, 16 FAST, 32 COMPLETE, 256 WITH ROWID
    int32_t rewrite;
    char* start;      // "NOW" when not given
    int32_t period;   // seconds
    SelectStmt* query;
    char* comment;
};

// A sequence option (a plain record): code and value text.
struct SeqOption {
    uint8_t code;
    char* value;
};

struct CreateSeqStmt : RawNode {  // 456
    char* name;
    List* options;  // SeqOption
    char* comment;
    uint8_t if_not_exists;
};

struct AlterSeqStmt : RawNode {  // 457
    char* name;
    List* options;
};

struct CreateTrigStmt : RawNode {  // 463
    int32_t mode;
    const char* language;
    char* name;
    char* table;
    const char* obj_kind;  // "TABLE_OR_VIEW" or "DATABASE"
    char* new_alias;
    char* old_alias;
    List* update_cols;
    int32_t row;     // 1 FOR EACH ROW, 2 statement
    int32_t time;    // 1 BEFORE, 2 INSTEAD OF, 4 AFTER
    int32_t events;  // 1 INSERT, 2 UPDATE, 4 DELETE, 8 LOGON
    Node* when;
    List* decls;
    List* stmts;
    List* handlers;
    uint8_t if_not_exists;
    char* comment;
};

struct TriggerEvent : RawNode {  // 464
    int32_t events;
    List* cols;
};

struct TriggerAlias : RawNode {  // 465
    char* new_alias;
    char* old_alias;
};

// ---- FETCH, sessions, GRANT and REVOKE, indexes, vocabularies, LOBs ----

struct FetchStmt : RawNode {  // 425
    int32_t rows;
    char* cursor;
    uint8_t bulk;
    int32_t limit;
    List* into_list;
};

struct DropSessionStmt : RawNode {  // 485
    int32_t session;
    uint8_t immediate;
};

struct AbortSessionStmt : RawNode {  // 486
    int32_t session;
};

struct ChangeACLStmt : RawNode {  // 414
    char* schema;
    char* object;
    uint8_t grant;         // 1 GRANT, 0 REVOKE
    uint8_t grant_option;
    int32_t obj_type;      // 0, 5 TABLE, 7 PROCEDURE, 8 SEQUENCE, 9 VIEW, 18 PACKAGE
    List* sys_privs;       // SysPrivilege
    List* grantees;        // Grantee
    int32_t privs;         // bit set, -1 ALL
    uint8_t cascade;
};

struct ChangeAttrACLStmt : RawNode {  // 415
    char* object;
    uint8_t grant;
    uint8_t grant_option;
    List* cols;
    List* grantees;
    int32_t privs;
    uint8_t cascade;
};

struct SysPrivilege : RawNode {  // 469
    int32_t privs;
    int32_t obj_type;
};

struct Grantee : RawNode {  // 468
    uint8_t kind;  // 'R' role, 'U' user
    char* name;
};

struct IndexStmt : RawNode {  // 426; parallel in the header: the low 16 bits of parallel_opt2
    char* name;
    char* table;
    char* type;        // "DEFAULT" when not written
    char* vocable;
    char* filter;
    char* lexer;
    List* elems;       // IndexElem
    int32_t vocable_count;
    int32_t scope;     // -1 not written, 0 LOCAL, 1 GLOBAL
    int32_t parallel2; // the high 16 bits of parallel_opt2
    Node* parti;
    Node* subparti;
    uint8_t unique;
    uint8_t online;
    uint8_t if_not_exists;
    int32_t wait;
    // Set only for the key indexes of constraints (never by the grammar).
    uint8_t primary;
    uint8_t nologging;
};

struct IndexElem : RawNode {  // 141
    char* name;
    List* args;   // function arguments; null for a column
    int32_t desc;
};

// The full-text options of CREATE INDEX (a plain record).
struct FtIndexOpts {
    char* vocable;
    char* filter;
    char* lexer;
    int32_t count;
};

// The partition scope of an index (allocated like a node of tag 614 whose
// first word is then the scope).
struct IndexPartiProp {
    int32_t scope;
    Node* parti;
    Node* subparti;
};

struct AlterIndexStmt : RawNode {  // 412
    int32_t action;  // 7 ADD PARTITION, 17/18 SLOW MODIFY ON/OFF, 22 RENAME
    char* name;
    char* new_name;
    char* partition;
    int32_t parti_kind;
    List* parti_values;
    int32_t wait;
};

struct ExtendStmt : RawNode {  // 424
    char* index;
    Node* cond;
};

struct ReindexStmt : RawNode {  // 476
    int32_t scope;  // 1 an index or partition, 2 all indexes of a table
    int32_t parallel2;
    char* name;
    char* partition;
    uint8_t force;
    uint8_t fast;
    uint8_t online;
    int32_t wait;
};

struct LoadVocableStmt : RawNode {  // 433
    char* name;
};

struct CompileVocableStmt : RawNode {  // 434
    char* name;
    uint8_t auto_load;
};

struct GetLobStmt : RawNode {  // 435
    char* ref;
    int32_t offset;
    int32_t limit;
};

struct RenameStmt : RawNode {  // 439
    char* table;
    char* old_name;  // null: the table itself
    char* new_name;
    int32_t cascade;
};

struct NotifyStmt : RawNode {  // 440
    char* channel;
    char* payload;
};

// LISTEN (441) and UNLISTEN (442; "*" for all).
struct ListenStmt : RawNode {
    char* channel;
};

// ---- debugging, backup, restore, import, encryption ----

struct DisassembleStmt : RawNode {  // 740
    char* name;
};

struct TraceStmt : RawNode {  // 741
    int32_t action;
    int32_t session;
    char* routine;
    int32_t pos;     // line << 16 | column
    Node* var;
    Node* value;
    List* watch;
};

struct BackupStmt : RawNode {  // 745; parallel in the header
    int32_t kind;    // 0 SYSTEM, 1 DATABASE, 2 USER, 3 SCHEMA, 4 TABLE, 6 EXPORT DATABASE, 7 EXPORT TABLE
    char* name;
    char* path;
    int64_t first_trans;
    int64_t last_trans;  // -1 no limit
    uint8_t increment;
    uint8_t append;
    uint8_t online;
    char* encryptor;
    int32_t compress;
    uint8_t all_nodes;
};

struct ImportStmt : RawNode {  // 746; parallel in the header
    int32_t kind;    // 0..4 RESTORE, 5 IMPORT, 6 LOAD
    char* name;
    char* new_name;
    char* path;
    char* encryptor;
    char* until_time;
    int64_t until_trans;
    char* field_term;
    char* rec_delim;
    List* cols;
    SelectStmt* query;
    int32_t append_mode;  // 1 APPEND, 2 REPLACE
    int32_t import_mode;
    uint8_t reindex;
    uint8_t all_nodes;
};

struct CreateEncryptStmt : RawNode {  // 602
    char* name;
    char* key;
};

struct DropEncryptStmt : RawNode {};  // 603

struct EncryptStmt : RawNode {  // 604
    int32_t target;  // 1 DATABASE, 2 USER, 3 TABLE
    char* name;
    int32_t number;
    char* encryptor;
    uint8_t cascade;
    uint8_t force;
};

struct DecryptStmt : RawNode {  // 605
    List* tables;  // DECRYPT ALL: one cell holding null
};

struct StartEncryptdb : RawNode {  // 606
    char* password;
};

// Intermediate values of BACKUP.
struct TransRange {
    int64_t first;
    int64_t last;
};
struct BackupPath {
    uint8_t append;
    char* path;
};

// ---- security policies, audit, storage zones ----

struct CreatePolicyStmt : RawNode {  // 479
    char* name;
    List* members;  // PolicyMemberNode
};

struct AlterPolicyStmt : RawNode {  // 480
    char* name;
    List* members;
};

struct PolicyMemberNode : RawNode {  // 481
    int32_t action;  // 1 RENAME TO .. 7 DROP LEVEL
    char* new_name;
    char* level;
    char* new_level;
    int32_t level_no;
    char* category;
    char* new_category;
};

struct AlterUserPolicyStmt : RawNode {  // 482
    int32_t action;  // 1 ADD, 2 ALTER LEVEL, 3 ALTER CATEGORY, 4 DROP
    char* policy;
    char* user;
    char* level;
    List* categories;
};

struct AlterTabPolicyStmt : RawNode {  // 483
    int32_t action;  // 1 ADD, 2 ALTER, 3 DROP
    char* table;
    char* name2;     // the policy (ADD, DROP) or the column (ALTER)
    char* column;
    uint8_t hide;
    char* label;
};

struct AuditStmt : RawNode {  // 484
    int32_t scope;    // 1 statement items, 2 object items
    int32_t action;   // 1 AUDIT, 2 NOAUDIT
    int32_t items;    // bit set (read unsigned), -1 ALL ON an object
    List* users;
    char* object;
    int32_t cond;     // 1 WHENEVER SUCCESSFUL, 2 WHENEVER NO SUCCESSFUL, 3 none
};

struct CreateZoneStmt : RawNode {  // 953
    char* name;
    char* nodes;
    char* comment;
    uint8_t local;
};

struct AlterZoneStmt : RawNode {  // 954
    uint8_t action;  // 0 RENAME, 1 ADD NODE, 2 DROP NODE, 3 ALTER COMMENT, 4 DISABLE NODE, 5 ENABLE NODE
    char* name;
    char* new_name;
    int32_t node;
    char* comment;
    uint8_t cascade;
};

struct DropZoneStmt : RawNode {  // 955
    char* name;
};

struct CommentStmt : RawNode {  // 423
    int32_t kind;  // obj_type; 6 COLUMN
    char* name;
    char* text;
};
