// Opening and closing tables: every user of a table reaches its shared
// descriptor through open_table, by name or by id. Opening takes the
// table's object lock (kept by the transaction until it ends) and returns
// the descriptor from the catalog cache or freshly loaded from SYS_TABLES.
//
// States of a permanent descriptor:
//   being opened  -- on the thread's loading_objs and the cache's opening
//                    entries (open_heap_table, under the table's op_mutex2
//                    stripe)
//   opened        -- in opened_tables and cached under name and id
//                    (open_heap_table, last step)
//   detached      -- close_table mode 2: no longer cached or listed, still
//                    readable by its caller
//   freed         -- close_table mode 0 (or free_table after mode 2)
// Invariants: (1) a descriptor is cached only once it is complete; (2) two
// threads that miss the cache for one table load it once (the database's
// table-loading lock, then a second cache look-up); (3) a descriptor flagged
// cache_error is never handed out (1280).
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Table;
struct CScan;

// Lock identifiers of tables and their databases.
uint64_t table_obj_lock_id(int32_t db, int32_t table_id);
uint64_t table_load_lock_id(int32_t db);

// By (schema.)name; timeout_ms negative waits for ever. Null when the name
// is no table (or the table is offline), also when a DDL that held the lock
// moved the name meanwhile (the name is checked again under the lock);
// errors 279, 280, 305, 900, 1280, 191, 284.
Table* open_table(int32_t db, const char* name, int32_t mode, int32_t timeout_ms);
// By id; the object lock waits for ever.
LM_UP Table* open_table(int32_t db, int32_t table_id, int32_t mode);
// Only when the cache holds the table already (the lock is released otherwise).
Table* open_cached_table(int32_t db, int32_t table_id, int32_t mode);
// True when the running transaction holds the table's object lock (the
// in-use refusal of DDL), but for the table this thread restores.
bool using_table(int32_t db, int32_t table_id);
// The table a restore on this thread fills: it keeps the table's lock
// across its own commits (inc_lock_ref) so that no other session writes
// into it before the restore ends, and nothing else of the transaction has
// it open, so the restore's own DDL on it (its index statements, the drop
// of a table left half filled) is not refused as in use. (0, 0) clears.
void set_restoring_table(int32_t db, int32_t table_id);
bool restoring_table(int32_t db, int32_t table_id);
// mode 0 closes and frees; mode 2 detaches and leaves the memory to the caller.
void close_table(Table* table, int32_t mode);

// Loaders (the table-loading lock is held by the caller).
Table* disk_open_table(int32_t db, int32_t schema, int32_t table_id, const char* name);
Table* open_heap_table(CScan* scan);

// DROP TABLE [schema.]name in the current schema: behaviour 0 refuses when
// objects depend on the table (195), 1 cascades, 2 and above also skip the
// right check. Errors 1114, 191 (a notice with if_exists), 1001, 168, 1318.
// Without purge and with enable_recycle the table goes to the recycle bin.
void drop_table(int32_t db, const char* name, int32_t behaviour, bool if_exists, bool purge);
// Drops the registered table (1114, 1268, 191); its stores are dropped when
// the transaction ends.
struct ObjInfo;
void drop_table(int32_t db, const ObjInfo& info);

// After a table's stores changed (truncation): reloads the store chain of
// every slot and the insert controls of a permanent heap table, reopens its
// indexes and sets the cached row count to 0.
void reopen_table_stores(Table* table);

void init_table_mgr();
void add_opened_table(Table* table);
// Calls fn on every opened permanent table under tables_lock.
void walk_opened_tables(void (*fn)(Table* table, void* arg), void* arg);
// Releases the X lock whose id the callback pointer carries (a command-error
// callback).
void delay_unlock(void* lock_id, bool ok);
// X on a catalog load lock for as long as the guard lives, unless the thread
// held it already; a command that fails meanwhile releases it too. The wait
// lasts at most timeout_ms (-1: without limit), then raises the lock
// time-out.
struct LoadLockGuard {
    uint64_t lid;
    bool held;
    explicit LoadLockGuard(uint64_t lock_id, int32_t timeout_ms = -1);
    ~LoadLockGuard();
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;
};

// ---- the recycle bin (recycle.cpp) ------------------------------------------------
// A dropped table moved into the bin (1114, 874); the bin's rows of a
// dropped user, schema or database removed (their tables are dropped by
// the caller).
void recycle_table(int32_t db, ObjInfo& info);
void drop_user_recycle_objs(int32_t db, int32_t user_id);
void drop_db_recycle_objs(int32_t db);
void drop_schema_recycle_objs(int32_t db, int32_t schema_id);
// PURGE and FLASHBACK: a table (191) or an index (239, 191, 240, 293)
// removed from the bin for good, the bin of one user or of the database
// (168) emptied, a table restored under its name or a new one (191, 168,
// 192). They check rights and existence themselves.
void purge_tab(int32_t db, int32_t user, int32_t schema, const char* name);
void purge_index(int32_t db, int32_t user, int32_t schema, const char* name);
void purge_curuser_all_obj(int32_t db, int32_t user, bool from_recyclebin);
void purge_curdb_all_obj(int32_t db, int32_t user);
void flashback_table(int32_t db, int32_t user, int32_t schema, const char* name, const char* new_name);
// Synonyms (synonym_ddl.cpp): every synonym naming (schema, name), and
// those naming them, dropped (each once, so a cycle ends); a synonym's cache
// entry removed and freed.
void drop_synonym_of(int32_t db, int32_t schema_id, const char* name);
void close_synonym(int32_t db, int32_t syno_id);
// CREATE [OR REPLACE] [PUBLIC] SYNONYM name FOR target; both names may
// carry a schema prefix.
void reg_synonym(int32_t db, const char* syno_name, const char* target_name, bool is_public, bool or_replace);
// Whether SYS_SYNONYMS has the name in the schema (0 for a public one).
bool check_synonym(int32_t db, int32_t schema, const char* name, bool is_public);
// DROP [PUBLIC] SYNONYM.
void drop_synonym(int32_t db, const char* name, bool is_public);
// The synonyms a user owns, public or private as asked.
void drop_user_synonym(int32_t db, int32_t user, bool is_public);
// The row hash cache of a table with hash-cache keys.
LM_UP void build_hash_cache(Table* table);
