// REINDEX and the rebuild of one index by id (sql/ddl_reindex.cpp).
#pragma once

#include <cstdint>

struct Index;
struct ReindexStmt;
struct Table;

// REINDEX table, REINDEX table.index, REINDEX table.index PARTITION p, in
// the DDL frame, with a checkpoint after the commit.
void ddl_reindex(ReindexStmt* stmt);

// Empties and rebuilds one index of the table (nothing when the table does
// not open or has no such index). The index's invalid mark is committed
// first, apart from the statement: a failure after the cut leaves the index
// empty and marked not valid, never valid over missing rows.
void rebuild_idx_by_id(int32_t db, int32_t table_id, int32_t index_id);

// Marks indexes not valid, in the descriptors and in SYS_INDEXES committed
// apart from the statement (an autonomous transaction).
void mark_index_invalid_now(Table* table, Index** indexes, int32_t count);
