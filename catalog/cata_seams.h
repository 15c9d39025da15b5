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

// Closing a cached object and dropping a registered one, by kind.
void close_table(Table* table, int32_t mode);
void drop_table(int32_t db, const ObjInfo& info);
// drop_view is catalog/view.h's.
