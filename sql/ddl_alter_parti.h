// ALTER TABLE ... ADD, DROP and TRUNCATE PARTITION (sql/ddl_alter_parti.cpp):
// sub-commands 7, 8 and 9, called by ddl_alter_table inside its frame.
#pragma once

struct AlterIndexStmt;
struct AlterTableStmt;

void ddl_add_table_parti(AlterTableStmt* stmt);
void ddl_drop_table_parti(AlterTableStmt* stmt);
void ddl_trunc_table_parti(AlterTableStmt* stmt);

// ALTER INDEX table.index RENAME TO / SLOW_MODIFY ON|OFF / ADD PARTITION,
// in the DDL frame.
void ddl_alter_index(AlterIndexStmt* stmt);
