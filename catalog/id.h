// Identifier generators: GUIDs, temporary object ids, database ids, record
// ids (in memory and in the control file), and the per-database object,
// package and user ids kept in SYS_DATABASES.
#pragma once

#include <cstdint>

// At start, once the control file is loaded: the id mutex, the random seed,
// the GUID node part (listen port and MAC address, or a digest when there is
// no network card) and a random GUID counter.
void init_id_mgr();

// One GUID: bytes 0-3 the counter after its increment, 4-7 sys_clock, 8-9 the
// listen port, 10-15 the node part (all little-endian).
void alloc_guid(uint8_t out[16]);
// The 8 bytes every GUID of this process ends with.
extern uint8_t guid_head[8];

// Temporary object ids: 0xC0000000 .. 0xFFFFFFFF (negative as int32), unique
// within a database among the ids handed out and not released; after
// 0xFFFFFFFF the search wraps to 0xC0000000.
int32_t alloc_temp_oid(int32_t db);
void release_temp_oid(int32_t db, int32_t id);
// The next candidate (under the id mutex).
extern uint32_t temp_oid_gen;

// The next database id (2 at least): NEXT_DB_ID of the control file, saved at
// once. On a node that is not the active master it asks the active master.
int32_t alloc_db_id();
// The partner master's counter raised to value (op 153; never lowered).
void raise_next_db_id(int32_t value);
// A take-over made this node the active master: the next id is drawn past
// the largest SYS_DATABASES.DB_ID as well (the last sync may be lost).
// Weak: the node-death recovery reaches it without linking the catalog.
__attribute__((weak)) void db_id_on_takeover();
// Registers the handlers of ops 14 and 153 (the boot, with the calls).
void init_db_id_ops();

// The next record id (the control file's counter holds the last one handed
// out), logged as a redo record of type 82.
int64_t alloc_rec_id();
// The last record id handed out (none is taken).
int64_t last_rec_id();
// Replay of a type-82 record: the counter takes the record's value. Returns 1.
// Weak: the recovery of the transaction layer reaches it without linking the
// catalog (programs that hold no catalog write no such record).
__attribute__((weak)) int32_t redo_rec_id(const void* record);
enum { REDO_REC_ID = 82, REDO_REC_ID_LEN = 24 };

// Per-database counters of SYS_DATABASES, changed in the caller's
// transaction (a rolled-back statement rolls its id back). Raise OPEN_DB_ERR
// when the database has no row; alloc_pack_id raises 1130 past 0xFFFFF.
int32_t alloc_oid(int32_t db);
int32_t alloc_pack_id(int32_t db);
int32_t alloc_uid(int32_t db);

