// The statements of label security (ddl_policy.cpp) and the table-policy
// operations: a table put under a policy gets a label column appended
// (BIGINT, hidden or visible), its rows the default label.
#pragma once

#include <cstdint>

struct CreatePolicyStmt;
struct AlterPolicyStmt;
struct AlterUserPolicyStmt;
struct AlterTabPolicyStmt;

void ddl_cre_policy(CreatePolicyStmt* stmt);
void ddl_alt_policy(AlterPolicyStmt* stmt);
// DROP POLICY inside the DROP statement's frame.
void ddl_drop_policy(const char* name);
void ddl_set_user_policy(AlterUserPolicyStmt* stmt);
void ddl_set_tab_policy(AlterTabPolicyStmt* stmt);

// Table checks first (191, 402, 403, 410), then the policy (297); 1157 for
// a table under a policy already, 16008 for a column name taken.
void add_tab_policy(int32_t db, const char* table, const char* column, const char* policy, bool hide,
                    const char* label);
// 304 when the table is not under that policy.
void del_tab_policy(int32_t db, const char* table, const char* policy);
void alter_tab_policy(int32_t db, const char* table, const char* policy, bool hide);
