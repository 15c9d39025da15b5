// The statements of principals, privileges and audit settings: CREATE and
// ALTER USER and ROLE, GRANT ROLE and REVOKE ROLE, DROP USER and ROLE,
// GRANT and REVOKE of object, column, schema-wide and database-wide
// privileges, AUDIT and NOAUDIT. Each runs in the DDL frame
// (sql/dispatch.h) and hands the catalog work to catalog/auth.h.
#pragma once

struct CreateUserStmt;
struct AlterUserStmt;
struct CreateRoleStmt;
struct AlterRoleStmt;
struct ChangeACLStmt;
struct ChangeAttrACLStmt;
struct AuditStmt;

void ddl_cre_user(CreateUserStmt* stmt);
void ddl_alt_user(AlterUserStmt* stmt);
void ddl_cre_role(CreateRoleStmt* stmt);
void ddl_alt_role(AlterRoleStmt* stmt);
void ddl_grant(ChangeACLStmt* stmt);
void ddl_field_grant(ChangeAttrACLStmt* stmt);
void ddl_audit(AuditStmt* stmt);
// DROP USER and DROP ROLE, inside the DROP handler's frame.
void ddl_drop_user(const char* name, bool hand_over, bool cascade);
void ddl_drop_role(const char* name);
// A trusted-address text: ANY, or a comma-separated list of IPv4 addresses
// and ranges a-b (a not above b), at most as many as a user holds, an
// empty last item (a trailing comma) allowed. The text is not changed.
bool check_ipstr_format(const char* text);
