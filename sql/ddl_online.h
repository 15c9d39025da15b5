// The log table of an online index build (CREATE INDEX ... ONLINE).
#pragma once

#include <cstddef>

struct Table;
struct Index;
struct IndexStmt;
struct ColumnDef;

// Creates the build's log table in the caller's DDL frame, in the session's
// database and schema, records it as the index's ONLINELOG_ID and returns
// its descriptor. An index with a function key is refused (19067).
Table* create_online_log(Table* table, IndexStmt* stmt, Index* index);
// A column definition of the canonical type type_name resolves to.
ColumnDef* make_column(const char* name, const char* type_name);
// "ONLINELOG_S" followed by the shared random number, the clock's seconds
// and this module's counter, all in decimal.
void make_onlinelog_name(char* buf, size_t size);
