// Services of the catalog access core, the code-object catalog and the table
// catalog that the registry and the object dispatch call. Declarations only
// until their owners land; those reached from code the server links are weak,
// and their callers treat them as absent.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

struct Table;
struct Sequence;

#define CATA_SEAM __attribute__((weak))

// Schemas and synonyms (catalog access core).
int32_t get_schema_id(int32_t db, const char* name);
char* get_schema_name(int32_t db, int32_t schema_id);
char* get_synonym(int32_t db, int32_t schema_id, const char* name, int32_t* target_schema);
// The trigger of that name in the schema (code-object catalog).
CATA_SEAM ObjInfo get_trig_obj_info(int32_t db, int32_t schema_id, const char* name);

// Closing a cached object and dropping a registered one, by kind.
void close_table(Table* table, int32_t mode);
CATA_SEAM void close_procedure(LMDBObj* obj);
CATA_SEAM void close_package(LMDBObj* obj);
CATA_SEAM void close_udt(LMDBObj* obj);
void drop_table(int32_t db, const ObjInfo& info);
CATA_SEAM void drop_procedure(int32_t db, const ObjInfo& info);
CATA_SEAM void drop_view(int32_t db, const ObjInfo& info);
CATA_SEAM void drop_trigger(int32_t db, const ObjInfo& info);
CATA_SEAM void drop_package(int32_t db, const ObjInfo& info);
CATA_SEAM void drop_udt(int32_t db, const ObjInfo& info);
