// ALTER CONNECT POLICY: an entry of the white (ENABLE) or black (DISABLE)
// login list for a database and user, added or dropped on this node, on
// one node (ON NODE n) or on every alive node (ON ALL NODE).
#pragma once

struct ConnectPolicyStmt;

void ddl_alter_connect_policy(ConnectPolicyStmt* stmt);
