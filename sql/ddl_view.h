// CREATE [OR REPLACE] [FORCE] VIEW, and CREATE MATERIALIZED VIEW taken as a
// plain view. DROP VIEW goes through ddl_drop_obj (sql/ddl.h).
#pragma once

struct ViewStmt;
struct CreateMViewStmt;

void ddl_cre_view(ViewStmt* stmt);
// The materialised form has no behaviour of its own: its name, columns and
// query become a plain view without option.
void ddl_cre_mview(CreateMViewStmt* stmt);
// ALTER VIEW ... RECOMPILE: the view (name as written, in the current
// schema) analysed again from its stored text under its owner, its column
// rows and dependencies rebuilt and VALID written. A compile error of
// statement level is left recorded on the thread, not raised: the view is
// then marked invalid and the caller decides.
void recompile_view(int db, const char* name);
