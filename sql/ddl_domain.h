// CREATE, ALTER and DROP DOMAIN: the SYS_DOMAINS rows of named types with a
// default, a NOT NULL flag and one CHECK on their value.
#pragma once

struct CreateDomainStmt;
struct AlterDomainStmt;
struct DropDomainStmt;

void ddl_create_domain(CreateDomainStmt* stmt);
void ddl_alter_domain(AlterDomainStmt* stmt);
void ddl_drop_domain(DropDomainStmt* stmt);
