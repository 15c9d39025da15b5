// The registering side of the listener registry: this node registers as a
// listener of a key on both masters of the key's group, the active one
// first. Kept apart from the registry so that a program may link its own
// registration (the catalog's tests count them).
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "cluster/listen.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/rfc_call.h"
#include "runtime/error.h"

namespace {

enum { RFC_REG_LISTENER = 20, RFC_UNREG_LISTENER = 21 };

bool usable_target(int32_t node) {
    return node >= 1 && node <= max_node_num && clu_nodes[node - 1].node_id == node &&
           clu_nodes[node - 1].state == NODE_ALIVE;
}

void key_call(uint16_t node, uint16_t op, int32_t db, int32_t obj) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(db);
    w.put_i4(obj);
    free_udp_buff(rfc_call(node, op, w));
}

// One master's registration. strict: the active master's, whose failure
// raises (invariant 2); else a dead or failing partner is skipped.
void reg_at(int32_t master, bool add, int32_t db, int32_t obj, bool strict) {
    if (master == my_node_id) {
        if (add)
            sys_reg_listener((uint16_t)my_node_id, db, obj);
        else
            sys_unreg_listener((uint16_t)my_node_id, db, obj);
        return;
    }
    uint16_t op = add ? RFC_REG_LISTENER : RFC_UNREG_LISTENER;
    if (strict && add) {
        key_call((uint16_t)master, op, db, obj);
        return;
    }
    if (!usable_target(master)) return;
    try {
        key_call((uint16_t)master, op, db, obj);
    } catch (const LMEx1&) {
    }
}

void listen_on_masters(bool add, int32_t db, int32_t obj) {
    if (master_grp_num <= 0 || !masters || !clu_nodes) {
        // No master table (a node that has not loaded its configuration):
        // the own node is the only one.
        reg_at(my_node_id, add, db, obj, true);
        return;
    }
    const MasterGrp& g = masters[key_group(db, obj)];
    int32_t first = g.primary, second = g.partner;
    if (g.partner && g.primary >= 1 && (clu_nodes[g.primary - 1].roles & CLU_ROLE_STANDBY)) {
        first = g.partner;
        second = g.primary;
    }
    reg_at(first, add, db, obj, true);
    if (second == first || second == 0) return;
    reg_at(second, add, db, obj, false);
}

}  // namespace

void reg_listener(int32_t db, int32_t obj) { listen_on_masters(true, db, obj); }

void unreg_listener(int32_t db, int32_t obj) { listen_on_masters(false, db, obj); }
