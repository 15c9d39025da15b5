// Storage zone statements (ddl_zone.h). The zone catalogue and its node
// rules are catalog/zone.h's; these handlers check who runs the statement,
// take it to the active master, serialise it and call those routines in the
// DDL frame.
//
// Forwarding (remote calls 154 to 156): the statement's node checks the
// rights, then sends the statement field by field with the caller's user
// and database to the active master of the first master group, which runs
// the same routine under that identity (so it checks and audits the caller
// again) and answers its error, if any, which the statement raises. An
// active master that is down, or a node that is no longer the active
// master when the request arrives, fails the statement with 1125: it is
// never taken for done.
#include "sql/ddl_zone.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/zone.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_stub.h"
#include "cluster/rmc.h"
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

// ---- forwarding to the active master ----

namespace {

enum { OP_CREATE_ZONE = 154, OP_DROP_ZONE = 155, OP_ALTER_ZONE = 156 };

// The request to the active master: the caller's identity first.
void begin_forward(MsgWriter& w, int32_t master) {
    if (master < 1 || master > max_node_num || (master != my_node_id && !node_alive(master)))
        lm_raise(3, ERR_CLU_NODE_LOST);
    Thd* t = curr_thd();
    w.begin(46);
    w.put_i4(t->user_id);
    w.put_i4(t->db_id);
}

// Runs fn as the caller of a forwarded statement: only on the active master,
// as a local statement of the caller's user and database.
template <class F>
void serve_forwarded(MsgReader& in, F fn) {
    int32_t user = in.i4(), db = in.i4();
    if (master_node() != my_node_id) lm_raise(3, ERR_CLU_NODE_LOST);
    Thd* t = curr_thd();
    int32_t saved_user = t->user_id, saved_db = t->db_id;
    uint8_t saved_remote = t->in_remote;
    struct Restore {
        Thd* t;
        int32_t user, db;
        uint8_t remote;
        ~Restore() {
            t->user_id = user;
            t->db_id = db;
            t->in_remote = remote;
        }
    } restore{t, saved_user, saved_db, saved_remote};
    t->user_id = user;
    t->db_id = db;
    t->in_remote = 0;
    fn();
}

void _rfc_create_sto_zone(MsgReader& in, MsgWriter&, MsgBuff*) {
    serve_forwarded(in, [&] {
        auto* s = (CreateZoneStmt*)newNode(sizeof(CreateZoneStmt), T_CreateZoneStmt);
        s->name = rmc_read_text32(in);
        s->nodes = rmc_read_text32(in);
        s->comment = rmc_read_text32(in);
        s->local = in.u1() != 0;
        rfc_stub::end_of(in);
        ddl_create_sto_zone(s);
    });
}

void _rfc_drop_sto_zone(MsgReader& in, MsgWriter&, MsgBuff*) {
    serve_forwarded(in, [&] {
        auto* s = (DropZoneStmt*)newNode(sizeof(DropZoneStmt), T_DropZoneStmt);
        s->name = rmc_read_text32(in);
        rfc_stub::end_of(in);
        ddl_drop_sto_zone(s);
    });
}

void _rfc_alter_sto_zone(MsgReader& in, MsgWriter&, MsgBuff*) {
    serve_forwarded(in, [&] {
        auto* s = (AlterZoneStmt*)newNode(sizeof(AlterZoneStmt), T_AlterZoneStmt);
        s->action = in.u1();
        s->name = rmc_read_text32(in);
        s->new_name = rmc_read_text32(in);
        s->node = in.i4();
        s->comment = rmc_read_text32(in);
        s->cascade = in.u1();
        rfc_stub::end_of(in);
        ddl_alter_sto_zone(s);
    });
}

}  // namespace

void rfc_create_sto_zone(int32_t node, CreateZoneStmt* s) {
    MsgWriter w;
    begin_forward(w, node);
    rmc_put_text32(w, s->name);
    rmc_put_text32(w, s->nodes);
    rmc_put_text32(w, s->comment);
    w.put_u1(s->local ? 1 : 0);
    rfc_stub::call(node, OP_CREATE_ZONE, w, rfc_stub::no_reply);
}

void rfc_drop_sto_zone(int32_t node, DropZoneStmt* s) {
    MsgWriter w;
    begin_forward(w, node);
    rmc_put_text32(w, s->name);
    rfc_stub::call(node, OP_DROP_ZONE, w, rfc_stub::no_reply);
}

void rfc_alter_sto_zone(int32_t node, AlterZoneStmt* s) {
    MsgWriter w;
    begin_forward(w, node);
    w.put_u1(s->action);
    rmc_put_text32(w, s->name);
    rmc_put_text32(w, s->new_name);
    w.put_i4(s->node);
    rmc_put_text32(w, s->comment);
    w.put_u1(s->cascade);
    rfc_stub::call(node, OP_ALTER_ZONE, w, rfc_stub::no_reply);
}

void init_zone_rfc_ops() {
    set_rfc_op(OP_CREATE_ZONE, _rfc_create_sto_zone);
    set_rfc_op(OP_DROP_ZONE, _rfc_drop_sto_zone);
    set_rfc_op(OP_ALTER_ZONE, _rfc_alter_sto_zone);
}
