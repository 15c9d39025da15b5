// CREATE [OR REPLACE] TRIGGER on a table. DROP TRIGGER goes through
// ddl_drop_obj (sql/ddl.h).
#pragma once

struct CreateTrigStmt;

void ddl_cre_trig(CreateTrigStmt* stmt);
