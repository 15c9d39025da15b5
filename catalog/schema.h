// Schemas: SYS_SCHEMAS rows and the Schema records (cata_obj.h) of the
// catalog cache; the questions every name resolution asks; dropping and
// re-owning the objects of a schema or a user.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct Record;

// Inserts the row and caches the schema (withdrawn if the transaction
// aborts); the id is the owner's when id_is_owner, else a new one. 4008
// without a name.
int32_t create_schema(int32_t db, const char* name, int32_t owner, bool id_is_owner, bool is_sys,
                      const char* comment, uint8_t sto_zone);
// Reads the schema by name (when given) or id into the cache; false when
// there is no such row.
bool load_schema(int32_t db, const char* name, int32_t schema_id);
// Cache first, loading on a miss; never raise for an unknown schema.
bool schema_exists(int32_t db, int32_t schema_id);
char* get_schema_name(int32_t db, int32_t schema_id);
// The schema's id, else the id of the user of that name, else 0.
LM_UP int32_t get_schema_id(int32_t db, const char* name);
LM_UP int32_t get_schema_owner(int32_t db, int32_t schema_id);

void drop_user_objs(int32_t db, int32_t user_id);
void drop_schema_objs(int32_t db, int32_t schema_id);
void chg_user_objs_owner(int32_t db, int32_t user_id, int32_t new_owner);
void chg_schema_objs_owner(int32_t db, int32_t schema_id, int32_t new_owner);
void on_chg_schema_objs_owner(int32_t db, int32_t schema_id, int32_t new_owner);
// DROP SCHEMA: mode 0 or 1 from the statement, 2 skips the default-schema
// rule and the privilege check.
void drop_schema(int32_t db, const char* name, int32_t mode);
void drop_all_schemas(int32_t db);
void cache_rmv_db_schemas(int32_t db);
void alter_schema_name(int32_t db, int32_t schema_id, const char* new_name);
// The abort callback of create_schema.
void undo_cache_add_sche(void* record, bool ok);
// The recycle bin of a schema is catalog/table_mgr.h's.
