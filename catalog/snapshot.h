// The catalog side of snapshots: a snapshot is a table refreshed from
// queries run over database links. One SYS_SNAPSHOTS row per snapshot, one
// SYS_SNAPSRCS row per source query; no SYS_OBJECTS row, nothing cached.
// Every routine runs in the caller's transaction.
#pragma once

#include <cstdint>

#include "catalog/cscan.h"

// Registers a snapshot of the table; 19079 when the database has a snapshot
// of that name in any schema. start_t is in microseconds. Returns its id.
int32_t reg_snapshot(int32_t db, int32_t schema, const char* name, int32_t table_id, int64_t start_t,
                     int32_t period, int32_t refresh_mode);
// One source query of a snapshot; the new row's address.
ROWID reg_snap_source(int32_t db, int32_t snapshot_id, const char* dblink_name, const char* query_str);
// Removes the snapshot kept in the table (or of that name) with all its
// sources; nothing when there is none.
void drop_snapshot(int32_t db, int32_t table_id);
void drop_snapshot(int32_t db, const char* name);
