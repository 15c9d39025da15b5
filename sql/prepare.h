// Prepared statements: the session's list of named statements (PREPARE,
// the call by name, DEALLOCATE), the re-preparation of a plan whose objects
// or rights changed, and the lock references a plan keeps while a cursor
// holds it open. sql/README.md explains the record kinds and their life.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "memory/node.h"
#include "memory/xlist.h"

struct DBC;
struct DMLNode;
struct Node;
struct Query;
struct PrepareStmt;
struct DeallocateStmt;
struct ExePrepareStmt;
struct CloseCursorStmt;
class Scan;

// Record kinds of the list besides the planned ones (884 to 889).
constexpr NodeTag PREP_TEXT = (NodeTag)880;
constexpr NodeTag PREP_OTHER = (NodeTag)882;

// One cell of a session's list (DBC::prepares, newest last). The cell lives
// in the session's context; its record is replaced in place by a
// re-preparation. Changes to the list are made under the session's
// operation mutex (prep_list_mutex); the session's own thread reads it
// without.
struct PrepCell {
    XList link;
    DMLNode* node;
};

// The mutex that guards a session's list against readers of other threads.
pthread_mutex_t* prep_list_mutex(DBC* dbc);

// PREPARE name AS statement; sends "A" for a SELECT and "$" for DML with
// parameters; returns the new record.
DMLNode* prepare_stmt(PrepareStmt* stmt);
// Analyses the inner statement in prepare mode; the plan (null when none is
// made now) and the analysed query through *query (null for a statement
// other than DML).
DMLNode* parse_and_plan_prepare(PrepareStmt* stmt, Query** query, bool reprepare);
// Plans an analysed query in the session's context unless it has to wait
// for parameter values; null then.
DMLNode* try_plan_prepare(Query* query);
// The call of a prepared statement by name (without a cursor).
void dml_prepare_call(ExePrepareStmt* stmt);
// Analyses and plans a planned record again from its text and puts the new
// node into its list cell; null (list unchanged) when no plan results.
DMLNode* reprepare_stmt(DMLNode* node);
void replace_pstmt(PrepCell* cell, DMLNode* node, const char* name);
// Takes the cluster-wide lock of every object the plan depends on (14011
// when one is not granted).
void lock_dml_objs(DMLNode* node);
// True when an object the plan depends on changed after its plan time, or a
// privilege of its database changed after its analysis.
bool check_objs_cache_change(DMLNode* node);
// Adds (true) or drops (false) one lock reference per table the plan reads
// or writes, so that the transaction keeps its table locks while a cursor
// holds the plan.
void oper_lock_ref(Scan* root, bool add);
void oper_lock_ref(DMLNode* node, bool add);
void oper_temp_table_ref(int32_t db, int32_t table_id, bool add);
// DEALLOCATE name (19105 when there is none).
void deallocate(DeallocateStmt* stmt);
// Removes and frees every record of the session's list.
void close_all_prepares(DBC* dbc);
// The first record of the list with the name, or null.
DMLNode* find_prepare(DBC* dbc, const char* name, PrepCell** cell);
// Drops one reference of a planned record; the last one frees its context.
void release_pstmt(DMLNode* node);


// The statements as the dispatcher runs them: PREPARE inside a read-only
// command, the call of a prepared statement (into a cursor when it names
// one) and CLOSE, each ending its command.
void run_prepare_stmt(PrepareStmt* stmt);
void run_call_prepare(ExePrepareStmt* stmt);
void run_close_cursor(CloseCursorStmt* stmt);
