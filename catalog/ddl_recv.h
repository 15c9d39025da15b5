// DDL notices received from another node: the node that ran the DDL changed
// its own cache and told the listeners of the object; each of them applies
// the action code to its caches here (drop, reload, rename, reopen an index
// or trigger, switch change-capture tracing, or pass the notice on to the
// privilege, audit and label-policy caches). The multi-node notice handler
// of the cluster layer calls on_ddl_notify on a task thread.
#pragma once

#include <cstdint>

// on_ddl_notify, the receiver, is declared in catalog/cache.h.

// The change-capture trace switches: database (14 on, 15 off) and schema
// (16 on, 17 off).
void set_database_modify_trace(int32_t db, int32_t action);
void set_schema_modify_trace(int32_t db, int32_t schema_id, int32_t action);
