// Truncation: emptying a table, an index or one index partition by cutting
// each store chain back to its head store, and the TRUNCATE statement.
// Cutting is not transactional: what was cut stays cut when the calling
// statement fails.
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct TruncateStmt;

// Empties an opened table: data stores first, then its LOB stores, then
// its indexes, so that a failure never leaves rows an index does not know.
// When a cut fails the table's stores are reloaded, every index of the
// table is marked not valid (in a transaction of its own, so the mark
// survives the statement's rollback: unique checks answer 13015 until the
// index is rebuilt) and the error goes on. flag is accepted and ignored.
// The caller holds the table as it needs; nothing is locked here but the
// stores of each index slot while its let table is built again.
void truncate_table(Table* table, bool flag);
// Empties every slot of an index, in slot order (nothing with no slots).
void truncate_index(Index* index);
// Empties the slots of one partition of an index.
void truncate_index_parti(Index* index, int32_t parti_no);

// TRUNCATE TABLE in the DDL frame.
void ddl_truncate_table(TruncateStmt* stmt);
