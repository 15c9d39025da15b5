// DDL notices received from another node: the node that ran the DDL changed
// its own cache and told the listeners of the object; each of them applies
// the action code to its caches here (drop, reload, rename, reopen an index
// or trigger, switch change-capture tracing, or pass the notice on to the
// privilege, audit and label-policy caches). The multi-node notice handler
// of the cluster layer calls on_ddl_notify on a task thread.
#pragma once

#include <cstdint>

// on_ddl_notify, the receiver, is declared in catalog/cache.h.

// Whether this thread is applying a notice about (db, obj). The sender
// holds that object's lock until the notices it sent are applied, so what
// the receiver opens of it while it applies one (the table it reloads, the
// base table or view whose NEW and OLD rows a reloaded trigger is compiled
// against) is opened without an object lock: waiting for the lock would
// wait for the sender, which waits for this receiver.
bool applying_notice_on(int32_t db, int32_t obj);

// The change-capture trace switches: database (14 on, 15 off) and schema
// (16 on, 17 off).
void set_database_modify_trace(int32_t db, int32_t action);
void set_schema_modify_trace(int32_t db, int32_t schema_id, int32_t action);
