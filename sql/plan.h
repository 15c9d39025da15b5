// The planner: an analysed statement (query.h) to its planned statement, an
// operator tree (sql/exec) with the expression trees of its targets and
// filters. Serial, one node.
//
// Binding: an operator that produces an expression as an output column
// records a column reader of itself in the expression's `planned` slot, and
// expression planning returns that reader wherever the expression appears
// above the operator. Base relations and derived tables are bound as a
// whole: `Relation::planner` holds the operator whose outputs carry the
// relation's columns and the column offset there; joins and filters above
// move the binding up.
//
// Planning of one SELECT saves the thread's work-area counter, sets it to 0,
// lets every operator take its slice and records the final value in the
// plan as the bytes each execution needs; the saved value comes back also
// when an error passes.
#pragma once

#include <cstdint>

#include "memory/node.h"

struct MemCtx;
struct Query;
struct Expr;
struct Eval;
struct TType;
struct List;
class Scan;

// One result column of a statement (plan_target.cpp). Four name parts,
// each absent (null, length 0) when unknown: the schema of the column's
// table (only with the session's RETURN_SCHEMA), the name the query gives
// that table, the column's name as the select list shows it (its alias, its
// own name, "ROWNUM" or "EXPRn") and the column's own name in its table.
// `name` is the display name of the older protocols: schema, table and own
// name joined by '.', then '%' and the select-list name.
struct Target {
    char* schema;
    uint16_t schema_len;
    char* table;
    uint16_t table_len;
    char* column;
    uint16_t column_len;
    char* base;
    uint16_t base_len;
    char* name;
    TType* type;       // its output routine sends the column's values
    int32_t len;       // type modifier; -1 unknown
    int32_t col_flags;
    Eval* eval;        // null in a description-only target
};

// Result-column flags added for a column of a base table.
enum : int32_t {
    TARG_TABLE_COL = 0x01,
    TARG_NOT_NULL = 0x02,
    TARG_KEY_MEMBER = 0x04,
    TARG_SERIAL = 0x08,
    TARG_AUTO_TIME = 0x10,
    TARG_LOB = 0x20,
    TARG_VARYING = 0x400,
    TARG_ROWID = 0xc3,
};

// Head of every planned statement; the tag tells its kind (884 INSERT, 885
// multi-table INSERT, 886 SELECT, 887 UPDATE, 888 DELETE, 889 MERGE). The
// plan's own context (a child of the caller's) holds the operators, the
// targets and every Eval; the executors allocate work_size bytes of work
// area per execution.
struct DMLNode {
    NodeTag tag;
    char* name;           // prepared statements
    char* text;           // prepared statements: the UTF-8 text
    uint8_t read_only;    // a prepared SELECT without FOR UPDATE
    uint8_t snap_refused; // planned with a table's indexes refused to an older snapshot
    uint8_t locks_rows;   // a SELECT ... FOR UPDATE
    MemCtx* mem;
    List* with_ops;
    Node* raw;            // 882 only
    Target* targets;      // the select list, or RETURNING
    int32_t work_size;    // bytes of one execution's work area
    int32_t target_num;
    int32_t into_num;     // INTO targets bound (SELECT INTO, RETURNING INTO)
    int64_t ref_count;
    List* deps;           // dependency entries
    int64_t plan_time;
    // When the analysis began: the synonyms it went through are not locked,
    // so one replaced while it ran must count as changed.
    int64_t analysed_time;
    int32_t lock_wait;
    List* callbacks;      // NodeCallback, run before every execution
    Scan* root;
    int32_t stmt_flags;   // the analysed statement's options; 2: exempt from max_trans_modify
    uint64_t auth_gen;    // the database's privilege generation at analysis
    List* audits;         // prepared statements: the audit events of each call
};

struct Table;

// SELECT ... FOR UPDATE through a view kept whole (plan_update.cpp,
// prepare_kept_lock): the view's scan does not lock, since what it
// delivers may be thrown away above it (a sort and a cut, a join, a
// hierarchy's conditions); the base row behind each delivered row is locked
// by ROWID and read there, and checked again (chg::lock_kept_row).
struct KeptLock {
    Table* table;
    Eval* rowid;    // over the delivered row
    Eval* recheck;  // over the locked row; null: none
};

struct SelectNode : DMLNode {  // 886
    KeptLock* kept_lock;  // null: the scans lock the rows they deliver
    int32_t limit;      // -1 none
    int32_t offset;
    char* into;
    int32_t snapshot_id;
    uint8_t snapshot;
    uint8_t into_flag;
    char* out_file;     // snapshot select: the file form's database path; null: the client
    List* with_qrys;    // WithQry of the WITH queries kept once per execution, in WITH-clause order
};

struct Table;

// Records the target of a change: a temporary table by its ids (each session
// reopens its own instance at execution), any other by its descriptor.
void set_dml_target(Table* t, Table*& table, int32_t& db_id, int32_t& table_id);

// A planned INSERT into one table (884). A temporary table is reopened by
// its ids at execution (each session has its own instance); any other
// target is the opened descriptor.
struct InsertNode : DMLNode {
    Table* table;         // null for a temporary table
    int32_t db_id;        // temporary table only
    int32_t table_id;
    int32_t column_count;
    List* value_rows;     // Eval*[column_count] per row; one row reads the source
    Eval* view_check;     // the check option of the view written through, or null
    void* view;           // a view whose INSTEAD OF triggers take the rows (table then null)
    uint8_t self_read;    // the source reads the target: its rows are taken first
};

// A planned multi-table INSERT (885): the source's rows (root) go to the
// INSERT nodes of every WHEN clause that holds (ALL) or of the first (FIRST),
// else to the ELSE nodes; each node has one value row reading the source.
struct InsertMultiTabNode : DMLNode {
    uint8_t insert_all;
    int32_t when_count;
    Eval** when_conds;    // null: an unconditional clause
    List** when_targets;  // InsertNode lists, one per clause
    List* else_targets;
};

// Dependency of a prepared plan on a catalog object (959).
struct PlanDep {
    NodeTag tag;
    uint32_t obj_id;
    uint32_t db_id;
    bool is_table;
    bool is_synonym;  // a synonym the statement's names went through
    // No object but a name (obj_id 0): the name reached a public synonym
    // because schema_id had no object of it; one made there hides it.
    bool is_shadow;
    int32_t schema_id;
    char* name;
    // A shadow's name generation when the name was last found free (0: not
    // looked at since the plan was made); read and written atomically, as
    // a kept plan is checked by many sessions at once.
    uint64_t name_gen;
};

DMLNode* plan(MemCtx* ctx, Query* query);
SelectNode* plan_select(MemCtx* ctx, Query* query);
// The operator tree of a query block; its output columns are the block's
// targets in order.
Scan* path_and_plan(MemCtx* ctx, Query* query, bool top);
// The tree of a SELECT under an EjCollector when the statement asks for
// parallel execution and every operator of the tree has a distributed form
// (plan_eje.cpp); otherwise the tree as it is.
Scan* place_collector(MemCtx* mem, Query* q, Scan* root, bool has_with);
// An analysed expression to an executor expression, built in ctx.
Eval* plan_expr(MemCtx* ctx, Expr* expr);
// plan_expr of a one-off expression with the thread's work-area counter of
// its own (restored on every path): *work_size is the work area it needs.
Eval* plan_expr_sized(MemCtx* ctx, Expr* expr, int32_t* work_size);
// Plans and computes a one-off analysed expression of q, cast to CHAR, with
// a work area of its own that is released on every path: its value as a
// NUL-terminated text of the current context and *len its bytes; null for a
// NULL value.
char* compute_expr_text(Query* q, Expr* expr, int* len);
// The targets of a select list (the array ends with a zeroed record);
// get_target_out_infos builds names, type, length and flags only.
Target* plan_targets(MemCtx* ctx, List* targets, int32_t* count);
Target* get_target_out_infos(MemCtx* ctx, List* targets, int32_t* count);
// The parts of one target; the counter numbers unnamed expressions from 1.
void build_target_name(MemCtx* ctx, Expr* e, Target& t, int32_t& counter);
void fill_target_info(MemCtx* ctx, Target* t, const char* schema, const char* table, const char* column,
                      const char* base);
void build_target_other_info(Expr* e, Target& t);
// INSERT (plan_insert.cpp): the statement, and its insert into one table
// with the check option of the view it was written through (or null).
InsertNode* plan_insert(MemCtx* ctx, Query* query);
InsertNode* plan_insert_table(MemCtx* ctx, Query* query, Table* table, Eval* check);
InsertMultiTabNode* plan_insert_multi_tab(MemCtx* ctx, Query* query);
// The VALUES rows of q (its column list, or the value-taking columns) as
// the node's value rows over table t; no rows: one row of defaults.
void plan_insert_values(InsertNode* node, Query* q, Table* t);
// Raises 168 when the current user lacks a right the statement needs.
void check_access_auth(Query* query);
// True when the query or a FROM sub-query at any depth uses ROWNUM or LIMIT.
bool check_use_rownum(Query* query);
