// DDL notices. The node that runs DDL changes its own catalog cache itself
// and then tells every other node that listens to (db, obj_id), which applies
// the action to its cache (on_ddl_notify there). The action codes are fixed
// for the whole system (12 index invalid, 13 index dropped, 24 trigger
// reloaded, 26 reload, 32 close the object, 7 database dropped, 8 schema
// changed, 9 schema dropped, ...).
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct LMVar;

// Sends one notice: directly when this node is the active master of the
// object's group, else through that master. value may be null.
__attribute__((weak)) void ddl_notify(int32_t db, int32_t obj_id, int32_t action, int32_t arg, LMVar* value);

// The listener registry: the own node listens to notices on (database id,
// object id).
LM_UP void reg_listener(int32_t db, int32_t obj);
LM_UP void unreg_listener(int32_t db, int32_t obj);
// A change of users, roles or privileges told to the other nodes is
// catalog/auth.h's auth_notify (action 49).

// What DDL calls. harmless while a multi-node start stops after joining (the catalog guard, runtime/startup.cpp): no other
// node can be running with this one, so no other cache holds the object.
inline void notify_other_nodes(int32_t db, int32_t obj_id, int32_t action, int32_t arg, LMVar* value) {
    if (ddl_notify) ddl_notify(db, obj_id, action, arg, value);
}
// Node-death clean-up of the notices (listener entries of the dead node).
// Not built yet (a seam).
LM_UP void rnt_on_node_dead(uint16_t node);
