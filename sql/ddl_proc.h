// CREATE [OR REPLACE] [FORCE] PROCEDURE and FUNCTION. DROP PROCEDURE and
// DROP FUNCTION go through ddl_drop_obj (sql/ddl.h); packages are refused.
#pragma once

struct CreProcedureStmt;

void ddl_cre_procedure(CreProcedureStmt* stmt);
