// Storage zone statements (ddl_zone.h). The zone catalogue and its node
// rules are catalog/zone.h's; these handlers check who runs the statement,
// take it to the active master, serialise it and call those routines in the
// DDL frame.
#define LM_CALL_UP  // the node transport is weak here (runtime/seam.h)
#include "sql/ddl_zone.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/zone.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"

namespace {

enum {
    E_LOCK_TIMEOUT = 874,  // 资源忙(加锁超时)
    AUDIT_CLASS_ZONE = 31,
    OBJ_TYPE_ZONE = 36,
    ACTION_CREATE = 69,
    ACTION_ALTER = 70,
    ACTION_DROP = 71,
    FIRST_USER_ZONE = 16,
    LAST_USER_ZONE = 126,
};

constexpr uint64_t SYSTEM_DB_LOCK = 0x1100000000000001ull;

int32_t master_node() { return masters && master_grp_num > 0 ? active_master(0) : my_node_id; }

// Opening step 1 and 2: false when the statement was run by the master on
// this node's behalf.
bool run_here() {
    Thd* t = curr_thd();
    if (t->db_id > 1 || t->user_id > 1) lm_raise(3, ERR_STO_ZONE_23010);
    return master_node() == my_node_id;
}

// Opening steps 3 to 6, after the frame is open.
void open_zone_stmt(const char* name, int32_t action) {
    if (!zone_enable) lm_raise(3, ERR_STO_ZONE_23014);
    Thd* t = curr_thd();
    if (enable_audit && !t->compiling_objs) {
        if (int64_t mode = find_audit_def(t->db_id, t->user_id, 0, AUDIT_CLASS_ZONE))
            audit_reg(AUDIT_CLASS_ZONE, t->db_id, 0, 0, name, OBJ_TYPE_ZONE, action, mode);
    }
    if (glock(SYSTEM_DB_LOCK, LOCK_X, ddl_timeout) == LOCK_REFUSED) lm_raise(3, E_LOCK_TIMEOUT);
}

void forward_refused() { lm_raise(3, ERR_NO_SUPPORT); }

Table* zones_table() {
    Table* t = get_sys_table(0, "SYS_STO_ZONES");
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_STO_ZONES");
    return t;
}

// Whether any table of any database is placed in the zone.
bool zone_in_use(int32_t zone_id) {
    Table* tabs = get_sys_table(0, "SYS_TABLES");
    if (!tabs) return false;
    CScan scan(-1, tabs, nullptr, nullptr, false);
    if (!scan.begin()) return false;
    while (scan.next())
        if (!cata_test_null(&scan, "STO_ZONE") && get_field_i4(&scan, "STO_ZONE") == zone_id) return true;
    return false;
}

bool is_storage_node(int32_t node) {
    for (int32_t i = 0; i < stosrv_num; i++)
        if (stosrvs[i] == node) return true;
    return false;
}

}  // namespace

void ddl_create_sto_zone(CreateZoneStmt* s) {
    if (!run_here()) {
        if (!rfc_create_sto_zone) forward_refused();
        rfc_create_sto_zone(master_node(), s);
        return;
    }
    const char* name = s->name ? s->name : "";
    DdlFrame frame;
    open_zone_stmt(name, ACTION_CREATE);
    int32_t id = 0;
    for (int32_t n = FIRST_USER_ZONE; n <= LAST_USER_ZONE && !id; n++)
        if (!get_sto_zone((uint8_t)n)) id = n;
    if (!id) lm_raise(3, ERR_STO_ZONE_23004);
    {
        LMVar key{};
        SetRef(&key, name, (uint32_t)strlen(name));
        CScan scan(-1, zones_table(), "ZONE_NAME", &key, false);
        if (scan.begin() && scan.next()) lm_raise(3, OBJ_EXIST, name);
    }
    StorageZone* z = new_sto_zone();
    z->zone_id = id;
    z->zone_name = mc_strdup(g_mem, name);
    z->is_local = s->local != 0;
    z->enable = true;
    // The list text is cut in place: work on a copy of the statement's.
    char* text = s->nodes ? mc_strdup(curr_mem(), s->nodes) : nullptr;
    format_sto_str_to_list(z, text, 0);
    StorageZone* free_z = get_sto_zone((uint8_t)0);
    for (int32_t i = 0; i < z->srv_num; i++) {
        int32_t node = z->nodes[i].node_id;
        if (node == 0 || node > max_node_num) lm_raise(3, ERR_STO_ZONE_23003, 1, max_node_num);
        if (!is_storage_node(node)) lm_raise(3, ERR_STO_ZONE_23007, node);
        if (check_zone_node(node)) lm_raise(3, ERR_STO_ZONE_23009, node);
        if (!check_zone_node(free_z, node)) lm_raise(3, ERR_STO_ZONE_23007, node);
    }
    do_sto_create_zone(z, s->comment);
    storage_zones[id] = z;
    frame.commit();
}

void ddl_alter_sto_zone(AlterZoneStmt* s) {
    if (!run_here()) {
        if (!rfc_alter_sto_zone) forward_refused();
        rfc_alter_sto_zone(master_node(), s);
        return;
    }
    const char* name = s->name ? s->name : "";
    DdlFrame frame;
    open_zone_stmt(name, ACTION_ALTER);
    switch (s->action) {
    case 0: sto_zone_rename(name, s->new_name ? s->new_name : ""); break;
    case 1: sto_zone_add_node(name, s->node); break;
    case 2: sto_zone_drop_node(name, (uint16_t)s->node, s->cascade != 0); break;
    case 3: sto_zone_alter_comment(name, s->comment); break;
    case 4: sto_zone_disable_node(name, (uint16_t)s->node, false); break;
    case 5: sto_zone_disable_node(name, (uint16_t)s->node, true); break;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
    frame.commit();
}

void ddl_drop_sto_zone(DropZoneStmt* s) {
    if (!run_here()) {
        if (!rfc_drop_sto_zone) forward_refused();
        rfc_drop_sto_zone(master_node(), s);
        return;
    }
    const char* name = s->name ? s->name : "";
    DdlFrame frame;
    open_zone_stmt(name, ACTION_DROP);
    LMVar key{};
    SetRef(&key, name, (uint32_t)strlen(name));
    CScan scan(-1, zones_table(), "ZONE_NAME", &key, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_STO_ZONE_23008, name);
    int32_t id = get_field_i4(&scan, "ZONE_ID");
    if (get_field_bool(&scan, "IS_SYS")) lm_raise(3, ERR_STO_ZONE_23012, name);
    if (id <= 15) lm_raise(3, ERR_NO_AUTH);
    if (zone_in_use(id)) lm_raise(3, ERR_STO_ZONE_23012, name);
    scan.remove();
    if (id < STO_ZONE_MAX && storage_zones[id]) {
        StorageZone* z = storage_zones[id];
        update_free_zone(z, 1, 0);
        // Readers take entries without a lock: the slot is emptied, the
        // object stays in the pool.
        storage_zones[id] = nullptr;
    }
    frame.commit();
}
