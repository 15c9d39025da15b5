// CREATE TABLESPACE and ALTER TABLESPACE ... ADD / ALTER DATAFILE.
#pragma once

struct CreatespacStmt;
struct AlterspacStmt;

void ddl_cre_space(CreatespacStmt* stmt);
void ddl_alt_space(AlterspacStmt* stmt);
