// CREATE [OR REPLACE] [FORCE] VIEW, and CREATE MATERIALIZED VIEW taken as a
// plain view. DROP VIEW goes through ddl_drop_obj (sql/ddl.h).
#pragma once

struct ViewStmt;
struct CreateMViewStmt;

void ddl_cre_view(ViewStmt* stmt);
// The materialised form has no behaviour of its own: its name, columns and
// query become a plain view without option.
void ddl_cre_mview(CreateMViewStmt* stmt);
