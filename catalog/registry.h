// The object registry: every named catalog object of a database has one row
// in SYS_OBJECTS; the registry finds objects by name (following private and
// public synonyms), by exact schema and name, or by id, from the catalog
// cache first and from SYS_OBJECTS otherwise, and names the object types.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

// Inserts the SYS_OBJECTS row (DROPED false) in the caller's transaction; no
// check for an existing row.
void reg_obj_info(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, int32_t type,
                  bool is_sys);
// Deletes the first SYS_OBJECTS row of the id; nothing when there is none.
void delete_obj_info(int32_t db, int32_t id);

// Name resolution. schema 0 or below: the thread's current schema. The name
// may carry a schema prefix ("s.name": only the first full stop splits; a
// prefix of 128 bytes or more raises NAME_TOO_LONG; an unknown schema gives
// the zeroed summary). A private synonym in the schema, or a public synonym
// when the schema has no object of the name, is followed (at most ten steps
// past the first). Triggers are not found here. Zeroed when nothing is.
ObjInfo get_obj_info(int32_t db, int32_t schema, const char* name);
// While one is live on the thread, get_obj_info notes in it the id of every
// synonym it follows (the same one again only once; past MAX the rest are
// counted in `lost`): a plan kept for reuse depends on them.
//
// It also notes every name that reached a public synonym because its schema
// had no object of the name (the schema and a copy of the name in the
// current context): an object made there under that name hides the synonym.
struct SynonymTrail {
    enum { MAX = 16 };
    int32_t ids[MAX];
    int32_t n = 0;
    int32_t lost = 0;
    int32_t miss_schema[MAX];
    const char* miss_name[MAX];
    int32_t nmiss = 0;
    SynonymTrail* saved;
    SynonymTrail();
    ~SynonymTrail();
    SynonymTrail(const SynonymTrail&) = delete;
    SynonymTrail& operator=(const SynonymTrail&) = delete;
};
// The name generation of a database: it moves whenever a name comes to
// stand for an object in one of its schemas (an object registered, renamed,
// or taken back from the recycle bin), once when the catalog row is written
// and again once its commit is visible to every reader, so that a reader
// that saw the generation move finds the new name. A plan that went to a
// public synonym because a schema had no object of a name looks the name up
// again only after the generation moved (a spurious move, from another
// database sharing the slot, costs a look-up only). It is never 0.
uint64_t name_generation(int32_t db);
void note_name_change(int32_t db);
// The object of that name in exactly that schema (negative: the current
// schema; 0: public synonyms), no synonyms followed, no prefix.
ObjInfo get_obj_info_nosyo(int32_t db, int32_t schema, const char* name);
// get_obj_info, else the trigger of that name in the schema.
ObjInfo get_all_obj_info(int32_t db, int32_t schema, const char* name);
// By id: the cached object, else the first SYS_OBJECTS row of the id.
ObjInfo get_obj_info(int32_t db, int32_t id);
// "schema.name" (current context), null when the object is unknown.
char* get_obj_name(int32_t db, int32_t id);
// Renames a cached object in place (re-keyed in the cache); the new name is
// copied into the object's own context for tables and views, into cata_mem
// for the others. Returns the stored copy (null for a null name).
char* change_obj_name(LMDBObj* obj, const char* new_name);
// Display name of an object type code; "Unknow" outside 1..35.
const char* obj_type_name(int32_t type);
