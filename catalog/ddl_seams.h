// A service the table and index DDL reach weakly, so that programs without
// the schema catalog link. The unbuilt services the DDL calls are declared
// in their owners' headers (listed below).
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

struct LMVar;
struct LMDBObj;
struct Table;

#define DDL_SEAM __attribute__((weak))

// Grants and audits are catalog/auth.h's, the recycle bin and synonyms
// catalog/table_mgr.h's, triggers procedural/pl_objects.h's, automatic
// analysis catalog/col_stats.h's.

// Catalog access core: a new schema.
DDL_SEAM int32_t create_schema(int32_t db, const char* name, int32_t id, bool id_is_owner, bool is_sys,
                               const char* comment, uint8_t sto_zone);
