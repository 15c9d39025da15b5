// CREATE DATABASE and ALTER DATABASE, from the system database.
#pragma once

struct CreatedbStmt;
struct AlterdbStmt;

void ddl_cre_db(CreatedbStmt* stmt);
void ddl_alter_db(AlterdbStmt* stmt);
