// CREATE [OR REPLACE] [PUBLIC] SYNONYM. DROP [PUBLIC] SYNONYM goes through
// ddl_drop_obj (sql/ddl.h).
#pragma once

struct CreateSynonymStmt;

void ddl_cre_synonym(CreateSynonymStmt* stmt);
