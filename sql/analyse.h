// The analyser: raw statements of the grammar to analysed Query trees
// (query.h). One Query per SELECT block, set operation, DML statement and
// join scope; every expression typed, names resolved, constants folded and
// equal sub-expressions shared through the block's shared-expression list.
//
// Everything is made in the thread's current memory context and dies with
// it. Errors are raised with lm_raise at level 3; a failed name look-up
// records error 220 on the thread (set_error) and returns null, the caller
// raises it (or a more specific recorded error of level 2 or more).
#pragma once

#include <cstdint>

#include "sql/query.h"

struct Node;
struct List;
struct SelectStmt;
struct TabNode;
struct Ident;
struct Typenam;
struct InsertStmt;
struct DeleteStmt;
struct UpdateStmt;
struct InsertMultiTabStmt;
struct MergeIntoStmt;
struct SubLinkNode;
struct Table;

struct MemCtx;
struct DMLNode;

// ---- entries ----
// Parses internal text and analyses (prepare kind 1) and plans its first
// statement in a private context; the plan lives in ctx. Null for a
// statement that is no query or DML, for a plan that depends on parameter
// values unless plan_deferred, and after an error of level 3 or lower (it
// stays recorded on the thread); a previously recorded error survives a
// successful call.
DMLNode* parse_and_plan(MemCtx* ctx, char* text, bool plan_deferred, bool client_text);
// A type written as text ("VARCHAR(10)") to its raw definition node after
// checking that it resolves (error 70 otherwise).
Node* parse_type_define(const char* text);

// ---- audit events of prepared statements (analyse_policy.cpp) ----
// While one lives, the audit events of the relations this thread analyses
// are collected instead of registered on the running command: analysing a
// prepared statement is not running it, each call of it is. Scopes nest.
struct PrepAuditScope {
    PrepAuditScope();
    ~PrepAuditScope();
    PrepAuditScope(const PrepAuditScope&) = delete;
    PrepAuditScope& operator=(const PrepAuditScope&) = delete;
    // The events collected so far, copied into ctx (null when none).
    List* take(MemCtx* ctx);
    List* events;
    PrepAuditScope* outer;
    MemCtx* home;   // the memory the scope's own analyses return into
    // The analysis made something of the running session or of the
    // parameters' values into the plan (a row policy's predicate, a session
    // variable's value, a deferred plan): the plan serves this run only.
    bool per_call;
};
// Marks the innermost scope's plan as serving this run only.
void plan_per_call();
// Analyses that return into another memory than the innermost scope's
// (SQL a function runs while a statement is analysed; caller null: always)
// are not that scope's: while one of these lives, they register their
// events as unprepared statements do, and fold their own parameters'
// values as a run does (KeepParams is the outer statement's).
struct ForeignAnalysis {
    explicit ForeignAnalysis(MemCtx* caller);
    ~ForeignAnalysis();
    ForeignAnalysis(const ForeignAnalysis&) = delete;
    ForeignAnalysis& operator=(const ForeignAnalysis&) = delete;
    PrepAuditScope* hidden;
    int keep_depth;
};
// The KeepParams depth of this thread, and setting it (ForeignAnalysis).
int keep_params_level();
void set_keep_params_level(int depth);
// Registers a prepared plan's events (a list made by take) on the running
// command, each under the audit definitions in force at this call.
void reg_prepared_audits(List* events);
// Copies the events of the innermost scope, if one lives, into ctx: an
// analysis whose own memory is about to go keeps what it collected.
void keep_prep_audits(MemCtx* ctx);

// ---- statements ----
Query* parse_select(Query* parent, SelectStmt* raw, PrepareType kind, List* stmt_params);
Query* parse_setop(Query* parent, SelectStmt* raw, PrepareType kind, List* stmt_params);
Query* parse_insert(InsertStmt* raw, PrepareType kind, List* stmt_params);
Query* parse_delete(DeleteStmt* raw, PrepareType kind, List* stmt_params);
Query* parse_update(UpdateStmt* raw, PrepareType kind, List* stmt_params);
Query* parse_insert_multi_tab(InsertMultiTabStmt* raw, PrepareType kind, List* stmt_params);
Query* parse_mergeinto(MergeIntoStmt* raw, PrepareType kind, List* stmt_params);
// A view's query analysed on its own, as its owner in the view's schema,
// from a copy of the cached tree (the view is never changed): what the
// view reads and reaches, for checks made outside a statement using it.
struct View;
Query* analyse_view_body(View* v);
// A raw statement to its analyser by tag (404 to 409, PREPARE unwrapped);
// null for any other tag.
Query* analyse_stmt(Node* raw, PrepareType kind, List* stmt_params);

// ---- clauses ----
void parse_from_clause(Query* q, List* from_items, int32_t kind);
Relation* parse_relation(Query* q, Node* raw, int32_t kind);
Relation* parse_rtable(Query* q, TabNode* raw, int32_t kind);
List* parse_targets(Query* q, SelectStmt* raw);
void check_target_list(Query* q);
List* parse_group(Query* q, List* items);
void parse_order(Query* q, List* items);
void parse_limit(Query* q, Node* raw, bool is_count);
void parse_with_list(Query* q, List* items);
// A SELECT carrying PIVOT or UNPIVOT rewritten in place into a plain one
// (select list, GROUP BY, WHERE) once its FROM list is analysed.
void parse_pivot_unpivot(Query* q, SelectStmt* raw);
void parse_returning(Query* q, List* targets, List* into, bool bulk);
Expr* parse_sublink(Query* q, SubLinkNode* raw);
Expr* parse_join_using_clause(Query* q, List* left_fields, List* right_fields);
bool cmp_rela_name(Relation* r, const char* dotted_name);
Relation* get_join_member(Relation* left, Relation* right, const char* name);

// ---- names ----
Expr* parse_ident(Query* q, Ident* name);
Expr* parse_attr(Query* q, int32_t db_id, int32_t schema_id, const char* qualifier, const char* column);
Expr* pqry_parse_attr(Query* q, int32_t db_id, int32_t schema_id, const char* qualifier, const char* column);
Expr* find_parsed_attr(List* refs, int32_t schema_id, const char* qualifier, const char* column);
Expr* make_expr_attr(const char* name, Relation* r, int32_t index);
// Names compare ignoring ASCII case while the catalog does (g_cata_caps).
bool name_eq(const char* a, const char* b);

// ---- expressions ----
Expr* parse_expr(Query* q, Node* raw);
Expr* parse_const(Query* q, Node* raw);
Expr* parse_neg_const(Query* q, Node* raw);
Expr* make_const_bool(bool b);
Expr* make_const_null(TType* type, int32_t len);
Expr* compute_const_bool(NodeTag op, Expr* a, Expr* b);
Expr* make_expr_cast(Expr* e, TType* t, int32_t len);
Expr* cast_expr(Expr* e, TType* t, int32_t len);
Expr* cast_expr(Query* q, Expr* e, TType* t, int32_t len);
Expr* parse_typecast(Query* q, Node* raw);
Expr* parse_xmlcast(Query* q, Node* raw);
// A type name: a built-in, user-defined or local type by name, a REF
// CURSOR, table%ROWTYPE, table.column%TYPE, TABLE OF element.
TType* parse_typenam(int32_t db, Typenam* tn, int32_t* len);
// The record type of a table's visible columns (what a star selects), made
// in mem; the field types are the table's own.
struct Table;
TType* table_row_type(Table* tab, MemCtx* mem);
Expr* parse_oper(Query* q, Node* raw);
Expr* find_make_expr_op(Query* q, const char* name, Expr* left, Expr* right, Expr* third);
Expr* make_expr_op(const char* name, Expr* left, Expr* right, Expr* third);
Expr* find_parsed_op(List* shared, const char* name, Expr* left, Expr* right, Expr* third);
void unify_operand_dtype(Query* q, Expr*& a, Expr*& b);
Expr* compute_const_op(const char* name, Expr* left, Expr* right);
Expr* parse_bool_expr(Query* q, Node* raw);
Expr* push_not(Query* q, Expr* e);
Expr* make_and_or(Query* q, NodeTag tag, Expr* a, Expr* b);
Expr* parse_sys_func(Query* q, Ident* call);
struct WindowExpr;
Expr* parse_window_func(Query* q, WindowExpr* w);
// The window expression of an aggregate the caller chose (the JSON
// aggregates with OVER), its argument analysed already.
Expr* parse_expr_window_func(Query* q, WindowExpr* w, Aggre* ag, Expr* arg);
Expr* parse_ltree_psedu(Query* q, Ident* id);
Expr* parse_aggr(Query* q, Aggre* aggr, List* args, bool star, bool distinct, List* within);
Expr* parse_variable_node(Query* q, Node* raw);
Expr* parse_qry_param(Query* q, Ident* placeholder);
Expr* param2const(ExprParam* p);
// Operands alike for sharing: the same node, constants of equal bytes, or
// parameters naming the same parameter.
bool expr_equiv(Expr* a, Expr* b);
const char* get_expr_name(Expr* e, bool prefer_alias);
Expr* get_orig_expr(Expr* e);
// get_expr_name preferring the alias, a field reference prefixed by its
// relation name and '.'; a new text of the current context.
char* get_detail_expr_name(Expr* e);
void analyze_table(Table* table, List* list, int flag);
bool type_has_cmp(TType* t);

// Clause-check walkers (callbacks of traver_check_expr).
int8_t expr_belong_qry(Expr* e, void* q, void* unused);
int8_t expr_contain_aggr(Expr* e, void* q, void* unused);
int8_t is_right_where(Expr* e, void* q, void* unused);
int8_t expr_not_in_group(Expr* e, void* q, void* unused);
int8_t is_illegal_having(Expr* e, void* q, void* unused);

// While one lives on the thread, placeholders are not folded into the
// request's values: the statement is analysed to be run again with others.
struct KeepParams {
    KeepParams();
    ~KeepParams();
    KeepParams(const KeepParams&) = delete;
    KeepParams& operator=(const KeepParams&) = delete;
};

// Marks q and every enclosing block for planning at execution.
void set_defer_plan(Query* q);
Query* top_query(Query* q);
