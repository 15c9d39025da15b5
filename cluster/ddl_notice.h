// DDL notices. The node that runs DDL changes its own catalog cache itself
// and then tells every other node that listens to (db, obj_id), which applies
// the action to its cache (on_ddl_notify there). The action codes are fixed
// for the whole system (12 index invalid, 13 index dropped, 24 trigger
// reloaded, 26 reload, 32 close the object, 7 database dropped, 8 schema
// changed, 9 schema dropped, 73 interval partition added, ...).
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct LMVar;

// Sends one notice to every node but this one that listens on (db, obj_id)
// (cluster/notice.cpp): directly when this node is the active master of the
// key's group, else through that master, asked again every 100 ms while it
// is gone and not yet stood down; returns once every alive listener applied
// it. value may be null; one over 65,535 bytes is refused (71) before
// anything is sent.
void ddl_notify(int32_t db, int32_t obj_id, int32_t action, int32_t arg, LMVar* value);

// The listener registry (cluster/listen.cpp): the own node listens to
// notices on (database id, object id), registered on both masters of the
// key's group. A registration the active master does not take raises (the
// caller must not cache the object); the partner's is best effort.
void reg_listener(int32_t db, int32_t obj);
void unreg_listener(int32_t db, int32_t obj);
// A change of users, roles or privileges told to the other nodes is
// catalog/auth.h's auth_notify (action 49).

// What DDL calls.
inline void notify_other_nodes(int32_t db, int32_t obj_id, int32_t action, int32_t arg, LMVar* value) {
    ddl_notify(db, obj_id, action, arg, value);
}
// Node-death clean-up of the notices: the dead node's listener entries go.
LM_UP void rnt_on_node_dead(uint16_t node);
