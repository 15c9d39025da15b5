// Planned UPDATE and DELETE: the statement nodes the executors run and the
// planners that build them.
//
// An UPDATE may change columns of several base tables reached through
// joins: its SET items are grouped per target table (one UpdateInfo each,
// in the order the tables are first met) and each group becomes one update
// record. While grouping, the row source's output list (the query's select
// list, empty for DML) grows by what the executor must read per row: each
// target's ROWID, the columns an index, a constraint or the supplemental
// log needs, the old values the RETURNING list and the new values read.
// Planning the row source then binds those references to its outputs, so
// the update records and the RETURNING list read them there.
#pragma once

#include <cstdint>

#include "sql/plan.h"

struct Table;
struct Relation;
struct Expr;
struct Eval;
struct Query;
struct MemCtx;
struct List;
struct Cursor;
struct Thd;

// How a column of an update record takes its new value when it has no
// value Eval.
enum : uint8_t {
    UPD_KEEP = 0,     // the old value stays
    UPD_DEFAULT = 1,  // the column default (serial, ROWVERSION, default, else NULL)
    UPD_NOW = 2,      // an automatic update timestamp: the current time
    UPD_SUBCOL = 3,   // a column of the multi-column sub-query's row: its value
                      // Eval reads that row as the thread's current row image
};

// One SET target while planning: a table and what its rows need.
struct UpdateInfo {
    Relation* rel;   // the base relation in the row source
    Relation* via;   // the view kept whole rel is read through (its hidden columns), or null
    Table* table;
    Expr* rowid;     // the relation's ROWID reference
    Expr* check;     // check option of the views written through, or null
    void* view;      // a view whose INSTEAD OF triggers take the change (rel is it)
    int32_t col_num;
    Expr** read;     // per column: the reference read for the old row, or null
    Expr** values;   // per column: the new value, UPD_DEFAULT_EXPR, or null
    bool relock;     // through via: the row is locked and read at the change
    Expr* recheck;   // then the conditions on its own columns it must still meet
};

// The marker of a SET column = DEFAULT (and of automatic columns).
#define UPD_DEFAULT_EXPR ((Expr*)(intptr_t)-1)

// One planned target of an UPDATE (an update record).
struct UpdateGroup {
    Table* table;      // null for a temporary table: reopened by its ids
    int32_t db_id;
    int32_t table_id;
    void* view;        // a view whose INSTEAD OF triggers take the change (table is its shape)
    Eval* rowid;
    Eval* view_check;
    int32_t col_num;
    Eval** old_values;   // col_num entries, null: not read (NULL)
    Eval** set_values;   // col_num entries, null: see set_kind
    uint8_t* set_kind;   // col_num entries of UPD_KEEP / UPD_DEFAULT / UPD_NOW
    Eval** element_sets; // array element assignments (none yet)
    uint8_t has_element_sets;
    uint8_t once;        // the source may give a row twice (a hierarchy): the second time is refused
    // Through a view kept whole: the executor locks the row by ROWID, makes
    // it, read as stored, the current row, and skips it unless recheck
    // holds there; the old and the SET values read it.
    uint8_t relock;
    Eval* recheck;
};

// At a cursor's row through a join view: the base tables of the merged
// statement, each positioned by the cursor, whose stored rows side by side
// make one row the executor makes current; table k's columns are read at
// offsets[k] on. Null in a plan with one table (its stored row alone).
struct CursorRows {
    int32_t num;
    int32_t target;  // the changed table's index
    int32_t width;
    Table** tables;
    int32_t* offsets;
};

struct UpdateNode : DMLNode {  // 887
    Cursor* cursor;     // WHERE CURRENT OF
    Eval* cursor_filter; // at a cursor through a view: the view's conditions over the row
    CursorRows* cursor_rows;
    List* groups;       // UpdateGroup
    Eval* multi_sub;    // SET (a, b) = (SELECT ...): computed per source row first
    Eval* row_image;    // the stored image of the row being changed (none yet)
    // WHERE CURRENT OF through a view kept whole: the row source reads the
    // view, and only its row at this cursor's position changes.
    Cursor* pick;
};

struct DeleteNode : DMLNode {  // 888
    Table* table;       // null for a temporary table: reopened by its ids
    int32_t db_id;
    int32_t table_id;
    void* view;         // a view whose INSTEAD OF triggers take the rows (table is its shape)
    Cursor* cursor;     // WHERE CURRENT OF
    Eval* cursor_filter; // at a cursor through a view: the view's conditions over the row
    CursorRows* cursor_rows;
    int32_t col_num;
    Eval** old_values;  // col_num entries, null: not read (NULL)
    Eval* rowid;
    uint8_t relock;     // as UpdateGroup's
    Eval* recheck;
    Cursor* pick;       // as UpdateNode's
};

// The statement frame of a DML plan: the work-area counter from 0, the node
// as the thread's plan under construction; done() records the size and
// gives the plan slot back; the caller's counter comes back on every exit.
struct StmtFrame {
    Thd* t;
    int32_t saved;
    void* saved_plan;
    DMLNode* node;
    explicit StmtFrame(DMLNode* n);
    void done();
    ~StmtFrame();
};

// Plans e with the columns of relation `target` (also through the joins
// that carry them) read from the row the executor makes current (the new
// row of a change), every other column from the row source.
Eval* plan_over_target_row(MemCtx* ctx, Relation* target, Expr* e);

// SELECT ... FOR UPDATE over a view (or derived table) kept whole, one heap
// table under it whose rows are its rows: the planner's two halves of
// KeptLock (plan.h). prepare_kept_lock, before the statement is planned,
// takes the locking off the view's scan, adds the ROWID of the base row as
// a hidden output of q (after the select list) and rewrites the select
// list to read the view's columns over the base row from the locked row,
// so that a row a writer changed while the lock waited shows what it now
// holds. False (and q untouched but for hidden outputs) when the view's
// conditions on the row cannot be checked on it alone: its scan then
// locks what it delivers. finish_kept_lock, once the plan is made, puts
// the lock on the node and cuts its outputs to the select list.
struct KeptLockPlan {
    Relation* via = nullptr;
    Relation* rel = nullptr;
    Expr* rowid = nullptr;
    Expr* recheck = nullptr;
    Expr** targets = nullptr;  // the select list over the locked row
    int32_t visible = 0;
    int32_t rowid_at = 0;  // the ROWID's place among q's outputs
};
bool prepare_kept_lock(Query* q, KeptLockPlan* p);
void finish_kept_lock(MemCtx* mem, Query* q, const KeptLockPlan* p, SelectNode* node);

UpdateNode* plan_update(MemCtx* ctx, Query* query);
// The executors (exec_update.cpp, exec_delete.cpp).
void do_update(UpdateNode* node);
void do_bulk_update(UpdateNode* node);
int get_max_update_field_num(List* groups);
void do_table_delete(DeleteNode* node);
void do_bulk_table_delete(DeleteNode* node);
List* split_update_items(Query* query);
UpdateGroup* plan_update_group(MemCtx* ctx, UpdateInfo* info);
DeleteNode* plan_delete(MemCtx* ctx, Query* query);
