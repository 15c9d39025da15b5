// CREATE TABLE of a session-local temporary table or an external table: the
// descriptor is built in memory and hung on the session; nothing reaches
// the catalog.
#pragma once

#include <cstdint>

struct CreateTabStmt;
struct List;
struct Table;

// Builds the table of the checked statement (columns processed, key
// indexes listed in indexes), lists it in the session, creates its key
// indexes and compiles its CHECK constraints. A failure closes the table
// again (its stores dropped) and passes the error on.
Table* make_local_temp_table(CreateTabStmt* stmt, int32_t db, int32_t schema, int32_t owner, const char* name,
                             List* indexes, int32_t encry_id);
// Builds the external table of the checked statement (columns processed,
// its files checked by check_external) as a FileTable over its data file
// and lists it in the session; a failure frees it and passes the error on.
Table* make_external_table(CreateTabStmt* stmt, int32_t db, int32_t schema, int32_t owner, const char* name);
