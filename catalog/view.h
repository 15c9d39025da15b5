// Views: a view is kept only as the text of its CREATE VIEW statement (a
// SYS_VIEWS row, or a built-in text for the system views) and compiled into
// a View record when it is opened. The record keeps the parsed statement
// (queries that name the view analyse its SELECT again, each in its own
// context) and the column list derived from one analysis of that SELECT.
//
// Life of a View (view.cpp):
//
//   registered (SYS_VIEWS row) --open_view--> compiled and cached --close_view--> freed
//                      |                          (compile fails: 894 recorded, VALID set false
//                      |                           by a background task, nothing cached)
//   built-in text --open_system_views (boot)--> cached in database 1, schema 1
//
// Invariants:
//  1. The cache never holds a partly built View: a View enters the cache
//     only after compile_view succeeded.
//  2. Everything a View owns but the record and its name lives in its own
//     memory context, which close_view clears and frees.
//  3. A cached View is never changed; a query analyses a copy of its raw
//     SELECT, never the kept tree.
//  4. The catalog load lock of a database is released on every path of an
//     open: at the end of the load, or by the command-error callback.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "runtime/seam.h"

struct List;
struct Table;
struct TType;
struct ViewStmt;
struct SelectStmt;
struct MemCtx;
struct SRow;
template <class T>
struct XVector;

enum { VIEW_SRC_NONE = 0, VIEW_SRC_TABLE = 1, VIEW_SRC_VIEW = 2 };
// Pseudo-column numbers of a column's source.
enum { VCOL_ROWID = -1, VCOL_ROWVER = -2, VCOL_ROWPOS = -3, VCOL_TRANID = -4, VCOL_ISDEL = -5, VCOL_F = -6 };

// One column of a view.
struct VField {
    char* name;        // may be null
    char* type_name;
    TType* type;
    int32_t scale;
    void* source;      // Table (kind 1) or View (kind 2), else null
    int32_t kind;      // VIEW_SRC_*
    int32_t src_col;   // column number in the table, position in the view, or a pseudo column
    bool in_join_cond;
};

struct View {
    LMDBObj head;  // obj_type 9; is_sys only for the built-in views
    int32_t col_num;
    VField* cols;
    ViewStmt* stmt;
    List* triggers;  // INSTEAD OF triggers
    Table* shape;    // the descriptor the triggers fire over (view context), or null
    List* policies;  // row-level policies
    int32_t option;  // 0 none, 1 WITH READ ONLY, 2 WITH CHECK OPTION
    bool updatable;
    bool multi_from;  // a join: several FROM items, or one JOIN
    bool reads_temp;
};

// ---- definition and columns ----------------------------------------------------
// Compiles the CREATE VIEW text into v, whose head, option and context the
// caller filled in. Raises on failure (v is then partly filled; the caller
// discards it).
void compile_view(View* v, const char* text);
// Following a column down nested views: the base table of a column (null
// when a computed column is met on the way), the base table's column entry
// itself (kind VIEW_SRC_TABLE, or null), and whether values can be written
// through it (every nested view on the way updatable, a table column at
// the end). The view holding f is not checked: callers test its flags.
struct Table;
Table* get_view_col_base_table(VField* f);
VField* get_view_base_col(VField* f);
bool check_view_can_update(VField* f);
// The table-shaped descriptor of a view in mem: one column per view column
// (name, type, scale), in view order, nothing else (no stores, indexes or
// triggers). What %ROWTYPE of a view, a view trigger's row images and the
// planner's casts to view columns read. view_shape keeps one in the view's
// own context for its triggers.
Table* view2table(View* v, MemCtx* mem);
Table* view_shape(View* v);
// Whether the view has an INSTEAD OF trigger for the event (1 INSERT,
// 2 UPDATE, 4 DELETE): a change of that kind is then handed to its
// triggers instead of reaching the base tables.
bool view_has_instead(View* v, int32_t event);
// Error 493 when two entries of the alias list carry the same name.
void chk_view_filed_aliase(ViewStmt* stmt);
// The SYS_VIEW_COLUMNS rows of a view: one per (alias, select entry) pair.
void reg_view_column_infos(int32_t db, int32_t view_id, List* aliases, List* targets);
void delete_view_column_infos(int32_t db, int32_t view_id);
// Writes the rows of a view that has none, naming unnamed columns
// "#COL<n>" (1043 when there are more aliases than select entries).
void rereg_view_column_infos(int32_t db, int32_t view_id, ViewStmt* stmt, List* targets);

// ---- the catalog ------------------------------------------------------------------
// By name ("schema.name" or the current schema), falling back to the system
// views of database 1; null when neither has it. The object lock is taken in
// mode within wait_ms (901 when refused) and kept to the transaction's end.
View* open_view(int32_t db, const char* name, int32_t mode, int32_t wait_ms);
// By id, waiting without limit; null (lock released) when the id is no view.
View* open_view(int32_t db, int32_t view_id, int32_t mode);
View* disk_open_view(int32_t db, int32_t schema, const char* name);
void close_view(View* v);
// The SYS_VIEWS row and SYS_OBJECTS entry of a new view.
bool reg_view_def(int32_t db, int32_t owner, int32_t schema, int32_t view_id, const char* name, const char* text,
                  int32_t option, bool valid, const char* comment);
void set_view_status(int32_t db, int32_t view_id, bool valid);
// The object lock id of a view.
uint64_t view_obj_lock_id(int32_t db, int32_t view_id);

// ---- the built-in system views ----------------------------------------------------
enum { SYS_VIEW_NUM = 109 };
struct SysViewDef {
    const char* name;
    const char* text;
};
extern const SysViewDef sys_view_defs[SYS_VIEW_NUM];
// The cache id of the view at position p of the table.
int32_t sys_view_id(const char* name, int32_t p);
// Compiles and caches all of them (boot).
void open_system_views();
// SYS_SYSTEM_VIEWS (102): one row per built-in view, VIEW_ID its position.
void sys_views_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// ---- the view statements (view_ddl.cpp) -------------------------------------------
// CREATE OR REPLACE of an existing view: rewrites its SYS_VIEWS row found by
// name and schema (206 when missing): owner, text, option, creation time,
// validity, and the comment when one is given (empty: NULL). Returns the id.
int32_t replace_view_def(int32_t db, int32_t owner, int32_t schema, const char* name, const char* text,
                         int32_t option, bool valid, const char* comment);
// DROP VIEW by name in the current schema: 206 (a notice with IF EXISTS),
// 1001 for a system view, 168 without the right, 207 with dependants unless
// cascade is 1.
void drop_view(int32_t db, const char* name, int32_t cascade, bool if_exists);
// Removes a view found by the caller: its dependants invalidated, its cache
// entry, synonyms, dependencies, trigger definitions, column rows, grants,
// SYS_VIEWS row and registration.
void drop_view(int32_t db, const ObjInfo& info);
