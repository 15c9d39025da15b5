// Snapshot registry: rows of SYS_SNAPSHOTS and SYS_SNAPSRCS written and
// removed with the table row operations, found with the catalog scan.
//
// Snapshot ids come from the system database's object-id counter, one
// counter for every database, so that SYS_SNAPSRCS (which has no DB_ID
// column) tells the sources of two databases apart by SNAPSHOT_ID alone.
// The id is still unique among the system database's own objects, though a
// snapshot has no SYS_OBJECTS row.
#include "catalog/snapshot.h"

#include <cstring>

#include "catalog/id.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

enum { SYSTEM_DB = 1, SNAPSHOT_COLS = 12, SOURCE_COLS = 8 };

// A record of n cells, all NULL (the columns not written stay NULL).
Record* row_record(int16_t n) {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + n * sizeof(LMVar)));
    r->col_num = n;
    return r;
}

// The system table, or 5021 with the name the message gives it.
Table* sys_table(const char* name, const char* shown) {
    Table* t = get_sys_table(0, name);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, shown);  // 表或视图%s不存在
    return t;
}

Table* snapshots() { return sys_table("SYS_SNAPSHOTS", "SYS_SNAPSHOTS"); }
Table* sources() { return sys_table("SYS_SNAPSRCS", "SYS_SNAPSHOT_SOURCES"); }

// Deletes the first snapshot row the scan finds, then every source row of
// its id.
void drop_found(CScan& scan) {
    if (!scan.begin() || !scan.next()) return;
    int32_t id = get_field_i4(&scan, "SNAPSHOT_ID");
    scan.remove();
    Table* t = sources();
    LMVar key{};
    set_i4(&key, id);
    CScan src(0, t, "SNAPSHOT_ID", &key, true);
    if (!src.begin()) return;
    while (src.next()) src.remove();
}

}  // namespace

int32_t reg_snapshot(int32_t db, int32_t schema, const char* name, int32_t table_id, int64_t start_t,
                     int32_t period, int32_t refresh_mode) {
    Table* t = snapshots();
    {
        LMVar key{};
        SetRef(&key, name, (uint32_t)strlen(name));
        CScan scan(db, t, "SNAPSHOT_NAME", &key, false);
        if (scan.begin() && scan.next()) lm_raise(3, ERR_SNAP_EXIST, name);  // 同名的snapshot%s已存在
    }
    int32_t id = alloc_oid(SYSTEM_DB);
    Record* r = row_record(SNAPSHOT_COLS);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "SNAPSHOT_ID", id);
    set_field_str(r, t, "SNAPSHOT_NAME", name);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_i4(r, t, "PERIOD", period);
    set_field_i8(r, t, "START_T", start_t);
    set_field_i4(r, t, "REFRESH_MODE", refresh_mode);
    set_field_i8(r, t, "CREATE_TIME", sys_time_us);
    insert_cata_row(t, r);
    return id;
}

ROWID reg_snap_source(int32_t, int32_t snapshot_id, const char* dblink_name, const char* query_str) {
    Table* t = sources();
    Record* r = row_record(SOURCE_COLS);
    set_field_i4(r, t, "SNAPSHOT_ID", snapshot_id);
    set_field_str(r, t, "DBLINK_NAME", dblink_name);
    set_field_str(r, t, "QUERY_STR", query_str);
    set_field_i8(r, t, "LAST_TRANS_ID", 0);
    set_field_i8(r, t, "LAST_SYNC_POS", 0);
    return insert_cata_row(t, r);
}

void drop_snapshot(int32_t db, int32_t table_id) {
    Table* t = snapshots();
    LMVar key{};
    set_i4(&key, table_id);
    CScan scan(db, t, "TABLE_ID", &key, true);
    drop_found(scan);
}

void drop_snapshot(int32_t db, const char* name) {
    Table* t = snapshots();
    LMVar key{};
    SetRef(&key, name, (uint32_t)strlen(name));
    CScan scan(db, t, "SNAPSHOT_NAME", &key, true);
    drop_found(scan);
}
