// State, owner, closing and dropping of registered objects, dispatched on
// the object type code: each kind keeps its row in its own system table
// (tables SYS_TABLES/TABLE_ID, procedures SYS_PROCEDURES/PROC_ID, sequences
// SYS_SEQUENCES/SEQ_ID, views SYS_VIEWS/VIEW_ID, triggers SYS_TRIGGERS/
// TRIG_ID, packages SYS_PACKAGES/PACK_ID, types SYS_TYPES/TYPE_ID), each with
// the columns VALID and USER_ID.
#pragma once

#include <cstdint>

struct LMDBObj;

// The data of an undo item of kind 113 (after the item's 36-byte head): an
// object opened into the catalog cache by a transaction.
struct UndoOpenObj {
    int32_t db_id;
    int32_t obj_id;
};

// Sets VALID of the object's row in its kind's table; other kinds: nothing.
void set_obj_valid(int32_t db, int32_t type, int32_t id, bool valid);
// The same in a transaction of its own, committed at once: a mark that
// must survive the rollback of the caller's statement (a failed RECOMPILE).
// The caller must not hold the row for change.
void set_obj_valid_apart(int32_t db, int32_t type, int32_t id, bool valid);
// Sets DROPED of the object's first SYS_OBJECTS row.
void set_obj_dropped(int32_t db, int32_t id, bool dropped);
// Sets the owner in SYS_OBJECTS, in the kind's table and in the cached
// object (which keeps its keys). An id SYS_OBJECTS does not know only
// touches a cached object.
void chg_obj_owner(int32_t db, int32_t id, int32_t new_owner);
// Closes a cached object by its kind (a trigger or another kind: nothing).
void close_obj(LMDBObj* obj);
// Closes every cached object of the database but its tables.
void close_all_objs(int32_t db);
// Drops a registered object by its kind; nothing for other kinds or an
// unknown id.
void drop_obj(int32_t db, int32_t id);
void drop_all_objs(int32_t db);
// Undo of an open: closes the object when it is cached. Weak: the undo of
// the transaction layer reaches it without linking the catalog.
__attribute__((weak)) void undo_open_obj(const UndoOpenObj* item);
