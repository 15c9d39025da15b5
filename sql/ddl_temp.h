// CREATE TABLE of a session-local temporary table: the descriptor is built
// in memory and hung on the session; nothing reaches the catalog.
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

// The shape of a local temporary table that a procedural body creates: the
// columns of CREATE TEMP TABLE (elements processed) in a descriptor without
// stores, listed in the session while the body compiles, so that its later
// statements are analysed against it; the body runs the statement itself.
// Null when the session lists a temporary table of that name already (the
// body's CREATE then fails when it runs, and the table is not the body's)
// or when the schema is unknown. Raises 882 over 2040 columns and 931 for
// keys or CHECK constraints. forget_local_temp_shape takes it off the list
// and frees it.
Table* shape_local_temp_table(CreateTabStmt* stmt);
void forget_local_temp_shape(Table* shape);
