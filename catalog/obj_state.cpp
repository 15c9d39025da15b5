// Catalog updates and drops of registered objects by kind. Each catalog
// update scans the kind's table for the object's row (for change), copies
// the row, sets the one column and writes it back in the caller's
// transaction; no row, no change.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <string.h>

#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/obj_state.h"
#include "catalog/registry.h"
#include "catalog/sequence.h"
#include "catalog/view.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {
// The system table and key column of a kind's own row; null for the others.
struct KindTab {
    int32_t type;
    const char* table;
    const char* key;
};
const KindTab kind_tabs[] = {
    {OBJ_TABLE, "SYS_TABLES", "TABLE_ID"},     {OBJ_PROCEDURE, "SYS_PROCEDURES", "PROC_ID"},
    {OBJ_SEQUENCE, "SYS_SEQUENCES", "SEQ_ID"}, {OBJ_VIEW, "SYS_VIEWS", "VIEW_ID"},
    {OBJ_TRIGGER, "SYS_TRIGGERS", "TRIG_ID"},  {OBJ_PACKAGE, "SYS_PACKAGES", "PACK_ID"},
    {OBJ_UDT, "SYS_TYPES", "TYPE_ID"},
};

const KindTab* kind_tab(int32_t type) {
    for (const KindTab& k : kind_tabs)
        if (k.type == type) return &k;
    return nullptr;
}

// Sets one column of the first row of table whose key column is id. With
// type_out, the row's OBJ_TYPE is read first. False when there is no row.
bool set_column(int32_t db, const char* table, const char* key, int32_t id, const char* column, bool is_bool,
                int32_t value, int32_t* type_out = nullptr) {
    Table* t = get_sys_table(0, table);
    if (!t) lm_raise(3, ERR_MODI_SYS_TAB, table);
    LMVar iv{};
    set_i4(&iv, id);
    CScan scan(db, t, key, &iv, true);
    if (!scan.begin() || !scan.next()) return false;
    if (type_out) *type_out = get_field_i4(&scan, "OBJ_TYPE");
    Record* rec = copy_current_row(&scan);
    if (is_bool)
        set_field_bool(rec, t, column, value ? 1 : 0);
    else
        set_field_i4(rec, t, column, value);
    scan.update(rec);
    return true;
}
}  // namespace

Record* copy_current_row(CScan* scan) {
    Record* rec =
        (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + CATA_ROW_MAX_COLS * sizeof(LMVar)));
    init_record(rec, scan);
    return rec;
}

void set_obj_valid(int32_t db, int32_t type, int32_t id, bool valid) {
    if (const KindTab* k = kind_tab(type)) set_column(db, k->table, k->key, id, "VALID", true, valid);
}

void set_obj_valid_apart(int32_t db, int32_t type, int32_t id, bool valid) {
    begin_autonomous_trans();
    try {
        set_obj_valid(db, type, id, valid);
    } catch (LMEx1&) {
        try {
            tx_model->rollback_trans(curr_thd()->curr_trans);
        } catch (LMEx1&) {
        }
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
}

void set_obj_dropped(int32_t db, int32_t id, bool dropped) {
    set_column(db, "SYS_OBJECTS", "OBJ_ID", id, "DROPED", true, dropped);
    if (!dropped) note_name_change(db);
}

void chg_obj_owner(int32_t db, int32_t id, int32_t new_owner) {
    int32_t type = 0;
    if (set_column(db, "SYS_OBJECTS", "OBJ_ID", id, "USER_ID", false, new_owner, &type))
        if (const KindTab* k = kind_tab(type)) set_column(db, k->table, k->key, id, "USER_ID", false, new_owner);
    if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, id)) o->owner_id = new_owner;
}

void close_all_objs(int32_t db) {
    Table* t = get_sys_table(0, "SYS_OBJECTS");
    if (!t) return;
    CScan scan(db, t, nullptr, nullptr, false);
    if (!scan.begin()) return;
    while (scan.next()) {
        LMDBObj* o = (LMDBObj*)cache_get_obj(db, get_field_i4(&scan, "OBJ_ID"));
        if (o && o->obj_type != OBJ_TABLE) close_obj(o);
    }
}

void drop_obj(int32_t db, int32_t id) {
    ObjInfo info = get_obj_info(db, id);
    void (*drop)(int32_t, const ObjInfo&) = nullptr;
    switch (info.obj_type) {
        case OBJ_TABLE: drop = drop_table; break;
        case OBJ_PROCEDURE: drop = drop_procedure; break;
        case OBJ_SEQUENCE: drop = drop_sequence; break;
        case OBJ_VIEW: drop = drop_view; break;
        case OBJ_TRIGGER: drop = drop_trigger; break;
        case OBJ_PACKAGE: drop = drop_package; break;
        case OBJ_UDT: drop = drop_udt; break;
        default: break;  // synonyms, domains and the rest: their own DDL drops them
    }
    if (drop) drop(db, info);
}

void drop_all_objs(int32_t db) {
    Table* t = get_sys_table(0, "SYS_OBJECTS");
    if (!t) return;
    CScan scan(db, t, nullptr, nullptr, true);
    if (!scan.begin()) return;
    while (scan.next()) drop_obj(db, get_field_i4(&scan, "OBJ_ID"));
}
