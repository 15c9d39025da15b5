// CREATE [OR REPLACE] TRIGGER on a table, ALTER TRIGGER ENABLE and DISABLE. DROP TRIGGER goes through
// ddl_drop_obj (sql/ddl.h).
#pragma once

struct CreateTrigStmt;
struct EnableStmt;

void ddl_cre_trig(CreateTrigStmt* stmt);
// ALTER TRIGGER name ENABLE | DISABLE; other kinds answer 19067.
void ddl_enable(EnableStmt* stmt);
