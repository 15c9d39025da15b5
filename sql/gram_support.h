// Routines the actions of the grammar (sql/gram.y) share: node making,
// name chains, constants, row comparisons, query options and the checks
// that record parse errors.
#pragma once

#include <cstdint>

#include "sql/lexer.h"
#include "sql/raw_nodes.h"

struct List;
struct Thd;

// A zeroed node of the record T with the tag tag.
#define makeNode(T, tag) ((T*)newNode((int32_t)sizeof(T), tag))

// Copies a location into a node's header.
void set_loc(void* node, const PSQL_YYLTYPE& loc);
// Makes the thread's error location that of loc.
void set_err_pos(const PSQL_YYLTYPE& loc);
// Records a parse error at loc (the arguments of the error table's text).
void parse_error_at(const PSQL_YYLTYPE& loc, int32_t idx, ...);

// Texts of the current memory context.
char* gram_strdup(const char* s);
char* gram_concat(const char* a, const char* sep, const char* b);
// A client or literal text converted from the current database's character
// set to UTF-8 (unchanged when that set is the UTF-8 general one).
char* db_text_to_utf8(const char* s);
// A text with every '.' replaced by the byte 0x01, then as db_text_to_utf8.
char* alias_text(const char* s);

// Name chains.
Ident* make_ident(const char* name);
Ident* make_placeholder(const char* name, int32_t number);
Ident* make_call_part(List* args);
Ident* ident_append(Ident* chain, Ident* part);
Ident* make_call(const char* name, List* args);
Ident* next_placeholder(const char* name);

// Constants.
ConstNode* make_int_const(int32_t v);
ConstNode* make_str_const(int32_t kind, char* text);
ConstNode* make_null_const();
ConstNode* make_bool_const(uint8_t v);
// The type name of an interval precision word (kind in bits 28-31).
const char* interval_type_name(int32_t word);
// INTERVAL '-' literal: the text negated.
char* negate_interval_text(char* text);

OperNode* make_op(int32_t kind, const char* op, Node* left, Node* right);
bool is_null_const(Node* n);

// Row comparison and row null tests.
Node* makeRowExpr(const char* op, List* left, List* right);
Node* makeRowIsNull(List* row);
Node* makeRowNotNull(List* row);
// Window frame checks (error 1232): a single bound, and BETWEEN s AND e.
WindowExpr* window_single(WindowExpr* bound, const PSQL_YYLTYPE& loc);
WindowExpr* window_between(WindowExpr* s, WindowExpr* e, const PSQL_YYLTYPE& loc);
void window_copy_frame(WindowExpr* to, WindowExpr* frame);

// Queries.
void insertSelectOptions(SelectStmt* q, List* sort, List* for_update, Node* offset, Node* limit, uint8_t comma);
SelectStmt* makeSelectStmt4JoinNode(Node* item);
Node* limit_count(int32_t v);
Node* limit_big(char* text);

// Special call syntaxes: the chain's first name must be one of names (a
// null-terminated list); the name becomes canon (null: unchanged).
Ident* special_call(Ident* chain, const char* const* names, const char* canon, List* args, const PSQL_YYLTYPE& loc);
// CONVERT(x USING y).
Ident* convert_call(Ident* chain, Node* arg, Node* using_arg, const PSQL_YYLTYPE& loc);
// The dotted text of a name chain, or null when it is not a plain name.
char* ident_to_names(Ident* chain);

// Type names.
Typenam* make_typenam(const char* name, int32_t typmod);
int32_t check_numeric(int32_t p, int32_t s, bool has_scale, bool decimal, const PSQL_YYLTYPE& loc);
int32_t interval_word(int32_t kind, int32_t p, int32_t s, const PSQL_YYLTYPE& loc);
Typenam* date_typenam();
Typenam* generic_typenam(const char* name);
Typenam* datetime_typenam(const char* word, int32_t p, int32_t tz, const PSQL_YYLTYPE& loc);

// Store properties (CREATE TABLE ... storage clauses).
StoreProp* merge_store_props(StoreProp* a, StoreProp* b);

// Small node makers of the actions.
Node* make_trans(int32_t kind, char* savepoint);
Node* make_setop(int32_t op, int32_t all, Node* left, Node* right, List* corresponding, const PSQL_YYLTYPE& loc);
Node* make_connect_by(Node* connect_by, Node* start_with, uint8_t nocycle, uint8_t start_first, Node* keep);
Node* make_limit(uint8_t comma, Node* limit, Node* offset);
Node* make_grouping(int32_t kind, List* items);
Node* make_clip(int32_t kind, List* names);
Node* make_join(int32_t type, uint8_t natural, Node* left, Node* right, List* using_list, Node* on);
AliasNode* make_alias(char* name, List* names);
SubLinkNode* make_sublink(int32_t kind, const char* op, List* lefts, Node* query, const PSQL_YYLTYPE& loc);
Node* op_at(int32_t kind, const char* op, Node* left, Node* right, const PSQL_YYLTYPE& loc);
Node* make_between(uint8_t is_not, Node* arg, Node* low, Node* high, const PSQL_YYLTYPE& loc);
Node* make_in(uint8_t is_not, Node* arg, List* values, const PSQL_YYLTYPE& loc);
Node* make_array(List* elements, int32_t bracket_off);
Node* make_cast(Node* arg, Node* type, const PSQL_YYLTYPE& loc);
Node* make_args(NodeTag tag, List* args, const PSQL_YYLTYPE& loc);
Node* make_cursor_attr(Node* cursor, const char* attr, const PSQL_YYLTYPE& loc);
Node* make_bound(int32_t flags, int32_t offset, Node* expr);
Node* make_case(Node* arg, List* whens, Node* def, const PSQL_YYLTYPE& loc);
Node* make_nvl(uint8_t ifnull, Node* arg, Node* if_null, Node* if_not_null, const PSQL_YYLTYPE& loc);
Node* make_json_behavior(Node* value);
Node* make_json_pair(Node* on_empty, Node* on_error);
Node* call_at(const char* name, List* args, const PSQL_YYLTYPE& loc);
Node* make_update_target(Node* target, Node* value, const PSQL_YYLTYPE& loc);
Node* ref_typenam(int32_t kind, char* name, const PSQL_YYLTYPE& loc);
// RECORD '(' members ')': a record type of the member declarations.
Node* record_typenam(List* fields, const PSQL_YYLTYPE& loc);
Node* interval_const(ConstNode* c, int32_t word, const PSQL_YYLTYPE& loc);
Node* typed_const(char* text, const char* type_name, int32_t typmod, const PSQL_YYLTYPE& loc);

// MERGE: the statement, its join of target and source and its branches.
Node* make_merge(int32_t clauses, Node* target, Node* source, Node* on, List* set_list, Node* update_where,
                 Node* delete_where, Node* insert, Node* insert_where);
// PIVOT and UNPIVOT.
Node* make_pivot(uint8_t xml, List* aggrs, List* for_cols, List* in_list, Node* alias);
Node* make_unpivot(uint8_t include_nulls, List* value_cols, List* for_cols, List* in_list, Node* alias);
Node* make_in_item(Node* item, void* alias, const PSQL_YYLTYPE& loc);
Node* pivot_clause_to_subquery(Node* item, Node* clause);
Node* make_xmltable(Node* row, Node* passing, List* columns);

// Procedural blocks, routines and types.
Node* make_vardef(char* name, int32_t constant, Node* type, int32_t not_null, Node* def, const PSQL_YYLTYPE& loc);
Node* make_throw(char* name, Node* message, const PSQL_YYLTYPE& loc);
Node* make_riu(List* using_list, List* into_list, int32_t bulk);
Node* make_exec_immediate(Node* sql, Node* riu, int32_t limit, const PSQL_YYLTYPE& loc);
Node* make_shutdown(uint8_t restart, uint8_t immediate);
Node* make_udt(int32_t mode, char* name, int32_t authid, int32_t kind, char* under, List* members, int32_t flags,
               int32_t limit, Node* elem_type, char* comment, const PSQL_YYLTYPE& loc);
Node* set_member(Node* proc, int32_t member, const PSQL_YYLTYPE& keyword);
Node* make_domain_cons(int32_t kind, char* name, Node* expr, const PSQL_YYLTYPE& loc);
Node* make_funcarg(char* name, int32_t mode, Node* type, Node* def, bool check_subquery, const PSQL_YYLTYPE& loc);
ProcDef* make_procdef(Node* decl, char* comment, const PSQL_YYLTYPE& loc);
Node* make_anony(List* decls, Node* block, const PSQL_YYLTYPE& loc);
// The trailing name of a body must end its start name (ASCII case
// ignored); otherwise error err (575 package, 576 routine).
void check_end_name(const char* start, const char* end, int32_t err, const PSQL_YYLTYPE& loc);

// Users and SET/SHOW.
// A quota of n units of unit bytes (unit 0: a count) in kilobytes; a value
// beyond 32 bits records error 380 instead of wrapping.
Node* make_quota(const char* resource, int32_t n, int32_t unit, const PSQL_YYLTYPE& loc);
Node* make_set(const char* name, const char* value, int32_t scope, int32_t node);
Node* make_show(const char* name);
char* int_text(int64_t v);

// CREATE TABLE partitions, external tables and the assistant statement.
Node* make_parti(int32_t method, List* keys, int32_t count, List* hash_names, List* items, int32_t interval);
Node* make_parti_item(char* name, List* values);
int32_t parti_interval(int32_t n, int32_t unit, const PSQL_YYLTYPE& loc);
char* decode_hex_chars(char* digits, const PSQL_YYLTYPE& loc);
Node* make_assistant(int32_t hint, List* tables, List* indexes);
Node* make_pattern(int32_t op, void* left, Node* right);

// ALTER TABLE and profiles.
AlterTableStmt* alter_table(char* name, int32_t action, int32_t wait);
Node* alter_column(int32_t action, char* column, int32_t on_null, Node* def);
Node* profile_item(int32_t code, int32_t value);

// Views, connect policy, directories, tablespaces and databases.
Node* make_view(int32_t mode, int32_t if_not_exists, char* name, List* cols, Node* query, int32_t option,
                char* comment, const PSQL_YYLTYPE& loc);
Node* make_conn_policy(int32_t action, int32_t mode, char* db, char* user, char* address, char* target,
                       uint8_t drop_all, int32_t node);
Node* make_dir(NodeTag tag, char* path, int32_t node);
void* make_datafile(int64_t init_size, int64_t next_size, int64_t max_size);
AlterdbStmt* alter_db(int32_t mask);
// n units of unit bytes as a 32-bit size; one that does not fit records
// error 380 instead of wrapping.
int32_t db_max_size(int32_t n, int32_t unit, const PSQL_YYLTYPE& loc);

// Links, materialised views, sequences and triggers.
Node* make_link(uint8_t is_public, char* name, char* source, char* connect, char* user, char* password,
                char* using_text);
Node* make_mview(char* name, int32_t prebuilt, List* cols, Node* physi, int32_t build, int32_t refresh, char* start,
                 int32_t period, int32_t rewrite, Node* query, char* comment, const PSQL_YYLTYPE& loc);
// PERIOD n unit in seconds; units without a fixed length in seconds record
// error 245, a period beyond 32 bits error 380.
int32_t mview_period(int32_t n, int32_t unit, const PSQL_YYLTYPE& loc);
void* seq_option(int32_t code, const char* value);
Node* trigger_alias(char* new_alias, char* old_alias);
Node* trigger_event(int32_t events, List* cols);

// GRANT and REVOKE, indexes.
Node* make_acl(uint8_t grant, int32_t grant_option, int32_t privs, int32_t obj_type, char* object, char* schema,
               List* sys_privs, List* grantees, int32_t cascade);
Node* make_attr_acl(uint8_t grant, int32_t grant_option, int32_t privs, List* cols, char* object, List* grantees,
                    int32_t cascade);
Node* sys_priv(int32_t privs, int32_t obj_type);
FtIndexOpts* ft_opts();
void* idx_parti(int32_t scope, Node* parti, Node* subparti);
Node* alter_index(char* name, int32_t action, int32_t wait, char* partition, int32_t kind, List* values,
                  char* new_name);
Node* make_reindex(int32_t scope, char* name, char* partition, int32_t force, int32_t fast, int32_t online,
                   int32_t parallel, int32_t wait);

// Debugging, backup, restore and encryption.
char* decode_bit_chars(char* digits, const PSQL_YYLTYPE& loc);
Node* make_trace(int32_t action);
void* trans_range(int64_t first, int64_t last);
void* backup_path(uint8_t append, char* path);
Node* make_backup(int32_t kind, char* name, void* range, void* path, char* encryptor, int32_t compress, int32_t parallel);
ImportStmt* make_import(int32_t kind, char* name);
// An encryptor number outside 2..255 records error 1170.
Node* make_encrypt(int32_t target, char* name, int32_t number, char* encryptor, int32_t cascade, int32_t force,
                   const PSQL_YYLTYPE& loc);

// Policies, audit and zones.
PolicyMemberNode* policy_member(int32_t action);
Node* user_policy(int32_t action, char* policy, char* user, char* level, List* categories);
// Completes (or makes, when stmt is null) an audit statement.
Node* make_audit(Node* stmt, int32_t scope, int32_t action, int32_t items, List* users, int32_t cond);
AlterZoneStmt* alter_zone(char* name, int32_t action);
