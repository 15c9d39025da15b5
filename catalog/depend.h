// Object dependencies (SYS_DEPENDS): one row says that object 2 depends on
// object 1. DROP asks whether anything depends on an object; DDL that
// changes or drops an object locks, closes and invalidates its dependants,
// direct and indirect, so that they are reloaded or recompiled on next use.
#pragma once

#include <cstdint>

struct List;
struct Node;
struct AuthChk;

// One dependant found by the walk (current context, in a List): the row
// that reached it (type1, id1) and the dependant (type2, id2).
struct DependObj {
    int32_t type1;
    int32_t id1;
    int32_t type2;
    int32_t id2;
};

// ---- registration ----------------------------------------------------------------
// Inserts "id2 depends on id1" unless id1 == id2 or the pair is there.
void reg_depend(int32_t db, int32_t type1, int32_t owner1, int32_t id1, int32_t type2, int32_t owner2, int32_t id2);
// Object (type2, owner2, id2) depends on every object the privilege tree
// names, but columns, id 0 and cached system objects.
void reg_proc_depend_items(int32_t db, AuthChk* checks, int32_t type2, int32_t owner2, int32_t id2);
// The table's dependencies on what a column default (null: nothing) or a
// CHECK condition uses; on every CHECK of a CREATE TABLE's constraint list.
// They analyse SQL text, so the SQL layer defines them (weak here: a program
// without it registers nothing from texts).
__attribute__((weak)) void reg_def_constraint_depend(int32_t db, int32_t owner, int32_t table_id, const char* text);
__attribute__((weak)) void reg_chk_constraint_depend(int32_t db, int32_t table_id, const char* text);
__attribute__((weak)) void reg_constraint_depend(int32_t db, int32_t table_id, List* constraints);
// The table's dependency on the type of a column, named as the column's
// catalog row names it: nothing unless it is an object, varray or nested
// table of the catalog.
__attribute__((weak)) void reg_col_type_depend(int32_t db, int32_t owner, int32_t table_id, const char* type_name);
// Rebuilds a table's foreign-key, default, CHECK and column type
// dependencies.
void rebuild_tab_depends(int32_t db, int32_t owner, int32_t table_id);

// ---- questions ------------------------------------------------------------------------
bool check_depend(int32_t db, int32_t id);         // something depends on id
bool check_user_depend(int32_t db, int32_t user);  // objects of others depend on the user's
bool check_tab_depend(int32_t db, int32_t id);     // a table or index depends on id
// Every direct and indirect dependant, breadth first, each once (dependants
// of tables and indexes met on the way are not followed); null when none.
List* get_depend_list(int32_t db, int32_t id);

// One object another depends on directly: (type1, owner1, id1) of its row.
struct DependOn {
    int32_t type;
    int32_t owner;
    int32_t id;
};
// The objects id depends on directly (DependOn in the current context, in a
// List); null when none.
List* get_depends_on(int32_t db, int32_t id);

// ---- removal --------------------------------------------------------------------------
void remove_depend(int32_t db, int32_t id);  // rows with OBJ_ID2 = id
// Rows with OBJ_ID2 = id except those on objects of the listed types.
void remove_depend(int32_t db, int32_t id, List* keep_types);
// Rows with OBJ_ID1 = id; without all, the foreign-key rows (table on table) stay.
void remove_depended(int32_t db, int32_t id, bool all);

// ---- locking, closing, invalidating dependants ----------------------------------------
// With lock: X object locks (ddl_timeout-like timeout_ms, error 874) on the
// object, on the tables its foreign keys refer to (type 5), and on each
// dependant (an index's table, a trigger's base table), in that order.
// With notify, the other nodes are told to close, reload or reopen what
// this node closed once the transaction commits (notice_at_commit.h).
List* get_depend_list(int32_t db, int32_t type, int32_t id, int32_t timeout_ms, bool lock);
void lock_depend_objs(int32_t db, int32_t type, int32_t id, int32_t timeout_ms);
void close_depend_objs(int32_t db, int32_t type, int32_t id, int32_t timeout_ms, bool lock, bool notify, int32_t unused);
void invalidate_depend_objs(int32_t db, int32_t type, int32_t id, int32_t timeout_ms, bool lock, bool notify,
                            bool set_invalid);
// Invalidates the dependants of a list obtained before and frees it.
void invalidate_depend_list(int32_t db, List* list, bool notify, bool set_invalid);
// Reloads the triggers of other objects that depend on id, here at once and
// on the other nodes at the commit.
void ddl_notify_reopen_trig(int32_t db, int32_t id);

// The tables a table's foreign keys refer to (REF_TABLE_ID of its 'F'
// rows, in scan order, duplicates kept); null when none.
List* get_ref_tab_oids(int32_t db, int32_t table_id);
