// Services the table and index DDL calls whose owners are not built yet:
// DDL notices to the other nodes, the recycle bin, grants and audit
// definitions, serial sequences, synonyms, triggers and automatic analysis.
// Weak: an absent service means there is nothing of that kind to change (no
// other node listens, no grant, no trigger, ...).
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

struct LMVar;
struct LMDBObj;
struct Table;

#define DDL_SEAM __attribute__((weak))

// Users, privileges, audit (the recycle bin included).
DDL_SEAM void recycle_table(int32_t db, ObjInfo& info);
DDL_SEAM void remove_acls(int32_t db, int32_t obj_id, int8_t obj_type);
DDL_SEAM void del_obj_audits(int32_t db, int32_t obj_id);
DDL_SEAM void acl_chg_obj_owner(int32_t db, int32_t old_owner, int32_t new_owner, int32_t obj_id, int32_t obj_type);
DDL_SEAM int64_t find_audit_def(int32_t db, int32_t user_id, int32_t obj_id, int64_t action);
DDL_SEAM void audit_reg(int32_t action, int32_t db, int32_t schema, int32_t obj_id, const char* name,
                        int32_t obj_type, int32_t code, int64_t setting);

// Catalog access core: the synonyms naming an object, a synonym's cache
// entry, a new schema.
DDL_SEAM void drop_synonym_of(int32_t db, int32_t schema_id, const char* name);
DDL_SEAM void close_synonym(int32_t db, int32_t syno_id);
DDL_SEAM int32_t create_schema(int32_t db, const char* name, int32_t id, bool id_is_owner, bool is_sys,
                               const char* comment, uint8_t sto_zone);

// Code objects: a table's trigger rows, the base object of a trigger by id,
// and detaching or reloading one trigger of a cached table or view.
DDL_SEAM void delete_trig_defines(int32_t db, int32_t table_id);
DDL_SEAM ObjInfo get_trig_obj_info(int32_t db, int32_t trig_id);
DDL_SEAM void close_trigger(LMDBObj* obj, int32_t trig_id);
DDL_SEAM void open_trigger(LMDBObj* obj, int32_t trig_id);

