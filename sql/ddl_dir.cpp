// Directories of the database file space and DISASSEMBLE (ddl_dir.h).
//
// Database paths ("/DATA/x") reach the operating system only through the
// checked mapping of mount.ini: a path whose real location leaves its
// mapped directory (a symbolic link pointing out) is refused, and removal
// goes through drop_dir, which never follows a link, never removes a system
// mapping or a directory holding one, and never a file the server has open.
// Other nodes are reached through the cluster calls of cluster/rfc.h, whose
// targets run make_dir_here and drop_dir_here (sql/ddl_remote.cpp); the
// listing of another node's directory is refused while its call is absent.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_dir.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/mount.h"
#include "catalog/registry.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/results.h"
#include "session/thd_status.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    E_NODE_FAILED = 1125,  // 集群节点失效导致任务失败
    E_BAD_PATH = 494,      // 路径名错误
    E_UNDER_ROOT = 495,    // 不允许在数据库根目录下创建子目录
    E_DIR_EXISTS = 496,    // 目录已存在
    ACTION_EXECUTE = 4,
    ACTION_CREATE = 10,
    ACTION_DROP = 32,
    ACTION_DB_41 = 41,
    ACTION_DB_42 = 42,
    ACTION_DBA = 45,
    TYPE_ID_INT = 5,
    TYPE_ID_BOOL = 2,
    TYPE_ID_TEXT = 30,
};

bool may(int32_t type, int32_t action) {
    Thd* t = curr_thd();
    return sys_check_auth && sys_check_auth(t->db_id, t->user_id, 0, 0, 0, type, action);
}

int32_t local_node() { return my_node_id > 0 ? my_node_id : 1; }

bool is_local(int32_t node) { return node == 0 || node == local_node(); }

bool node_alive(int32_t node) {
    if (node == local_node()) return true;
    return clu_nodes && node <= max_node_num && clu_nodes[node - 1].node_id != 0 &&
           clu_nodes[node - 1].state == NODE_ALIVE;
}

// A node number above the cluster's largest, or one without a configured
// node, is unknown; a configured node that is not alive cannot serve.
void node_rule(int32_t node) {
    if (node < 1 || node == local_node()) return;
    int32_t top = &clu_node_num && clu_node_num > 0 ? clu_node_num : 1;
    if (node > top || !clu_nodes || node > max_node_num || clu_nodes[node - 1].node_id == 0)
        lm_raise(3, ERR_CLU_NOT_EXIST_NODE, node);  // 集群节点%d不存在
    if (clu_nodes[node - 1].state != NODE_ALIVE) lm_raise(3, E_NODE_FAILED);
}

// Another node than this one is alive.
bool others_alive() {
    int32_t top = &clu_node_num && clu_node_num > 0 ? clu_node_num : 1;
    for (int32_t n = 1; n <= top; n++)
        if (n != local_node() && node_alive(n)) return true;
    return false;
}

void send_flag(DBC* dbc, bool on) {
    send_be32(dbc, 1);
    dbc->send(dbc, on ? "T" : "F", 1);
}

void send_entries(DBC* dbc, int32_t node, List* entries) {
    for (List* c = entries; c; c = c->next) {
        auto* e = (PathMap*)c->datum.ptr;
        dbc->send(dbc, "R", 1);
        LMVar v{};
        set_i4(&v, node);
        SysTypeI4->output(&v, dbc);
        send_client_text(dbc, e->db_path ? e->db_path : e->name);
        send_client_text(dbc, e->os_path ? e->os_path : "");
        send_flag(dbc, e->is_dir != 0);
        send_flag(dbc, e->is_sys != 0);
    }
}

// The path of CREATE and DROP DIRECTORY: it begins with "/" and holds a
// further "/" after its first character.
bool below_root(const char* path) {
    if (!path || path[0] != '/') lm_raise(3, E_BAD_PATH);
    return strchr(path + 1, '/') != nullptr;
}

// The one-column reply of DISASSEMBLE.
void send_listing(const char* text) {
    DBC* dbc = curr_thd()->dbc;
    if (!dbc) return;
    send_descr_head(dbc, 1);
    send_col_descr(dbc, "DISASSEMBLE", TYPE_ID_TEXT, -1);
    dbc->send(dbc, "R", 1);
    send_client_text(dbc, text ? text : "");
}

}  // namespace

void make_dir_here(const char* path) {
    char* os = db_path_to_os_path_checked(path);
    if (!os) lm_raise(3, ERR_PATH);  // 文件路径错误
    if (mkdir(os, 0770) != 0) {
        int e = errno;
        mc_free(os);
        if (e == EEXIST) lm_raise(3, E_DIR_EXISTS);
        if (e == ENOENT) lm_raise(3, E_BAD_PATH);
        // Any other failure (no permission, a full disk, a file where a
        // parent should be) is the statement's error too.
        lm_raise(3, ERR_PATH);
    }
    mc_free(os);
}

void drop_dir_here(const char* path) {
    // A directory named like a mapped one is never removed by name.
    if (const char* last = strrchr(path, '/'); last && last[1] && find_path_map(last)) lm_raise(3, ERR_NO_SUPPORT);
    char* os = db_path_to_os_path_checked(path);
    if (!os) return;  // nothing mapped there: nothing to remove
    struct stat st;
    bool exists = lstat(os, &st) == 0;
    bool not_dir = exists && !S_ISDIR(st.st_mode);
    mc_free(os);
    // A file, or a link in the directory's place, is not a directory; it
    // stays.
    if (not_dir) lm_raise(3, ERR_NO_SUPPORT);
    if (exists) drop_dir(path);
}

void ddl_show_dir(DirStmt* s) {
    Thd* t = curr_thd();
    node_rule(s->node);
    const char* path = s->path ? s->path : "";
    // Without the rights the statement answers the description alone.
    bool allowed = !t->db_id || may(OBJ_TABLESPACE, ACTION_CREATE) || may(0, ACTION_DB_41) || may(0, ACTION_DB_42);
    // The entries are gathered before the description goes out, so a
    // failure answers with its error alone.
    struct NodeRows {
        int32_t node;
        List* entries;
    };
    List* gathered = nullptr;
    // Another node's file space is shown to a DBA of this node only: the
    // rights above are this node's catalog's, not the other node's.
    bool remote = s->node == -1 ? others_alive() : !is_local(s->node);
    if (allowed && remote && !dbc_is_dba(t->dbc)) lm_raise(3, ERR_NO_AUTH);
    if (allowed) {
        if (s->node == -1) {
            if (others_alive() && !rpc_get_dirs) lm_raise(3, ERR_NO_SUPPORT);
            int32_t top = &clu_node_num && clu_node_num > 0 ? clu_node_num : 1;
            for (int32_t n = 1; n <= top; n++) {
                if (!node_alive(n)) continue;
                auto* r = (NodeRows*)mc_alloc0(curr_mem(), sizeof(NodeRows));
                r->node = n;
                r->entries = n == local_node() ? get_dirs(path) : rpc_get_dirs(n, path);
                gathered = lappend(gathered, r);
            }
        } else {
            auto* r = (NodeRows*)mc_alloc0(curr_mem(), sizeof(NodeRows));
            if (is_local(s->node)) {
                r->node = local_node();
                r->entries = get_dirs(path);
            } else {
                if (!rpc_get_dirs) lm_raise(3, ERR_NO_SUPPORT);
                r->node = s->node;
                r->entries = rpc_get_dirs(s->node, path);
            }
            gathered = lappend(gathered, r);
        }
    }
    DBC* dbc = t->dbc;
    if (!dbc) return;
    send_descr_head(dbc, 5);
    send_col_descr(dbc, "NODEID", TYPE_ID_INT, -1);
    send_col_descr(dbc, "DB_PATH", TYPE_ID_TEXT, -1);
    send_col_descr(dbc, "OS_PATH", TYPE_ID_TEXT, -1);
    send_col_descr(dbc, "IS_DIR", TYPE_ID_BOOL, -1);
    send_col_descr(dbc, "IS_SYS", TYPE_ID_BOOL, -1);
    for (List* c = gathered; c; c = c->next) {
        auto* r = (NodeRows*)c->datum.ptr;
        send_entries(dbc, r->node, r->entries);
    }
}

void ddl_cre_dir(DirStmt* s) {
    DdlFrame frame;
    if (!may(OBJ_DIRECTORY, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
    node_rule(s->node);
    const char* path = s->path;
    // Never directly under the root: those are the mapped directories.
    if (!below_root(path)) lm_raise(3, E_UNDER_ROOT);
    if (!is_local(s->node)) {
        if (!rmc_cre_dir) lm_raise(3, ERR_NO_SUPPORT);
        rmc_cre_dir(s->node == -1 ? 0 : s->node, path);
        frame.commit();
        return;
    }
    make_dir_here(path);
    frame.commit();
}

void ddl_drop_dir(DirStmt* s) {
    DdlFrame frame;
    // Removing needs the right to drop directories.
    if (!may(OBJ_DIRECTORY, ACTION_DROP)) lm_raise(3, ERR_NO_AUTH);
    node_rule(s->node);
    const char* path = s->path;
    if (!below_root(path)) lm_raise(3, ERR_NO_SUPPORT);
    if (!is_local(s->node)) {
        if (!rmc_drop_dir) lm_raise(3, ERR_NO_SUPPORT);
        rmc_drop_dir(s->node == -1 ? 0 : s->node, path);
        frame.commit();
        return;
    }
    drop_dir_here(path);
    frame.commit();
}

void ddl_disassemble(DisassembleStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    const char* name = s->name ? s->name : "";
    ObjInfo info = get_all_obj_info(db, 0, name);
    char* listing = nullptr;
    switch (info.obj_type) {
    case OBJ_PROCEDURE:
    case OBJ_PACKAGE: {
        if (!sys_check_auth ||
            !sys_check_auth(db, t->user_id, info.obj_id, info.schema_id, info.user_id, info.obj_type, ACTION_EXECUTE))
            lm_raise(3, ERR_NO_AUTH);
        bool proc = info.obj_type == OBJ_PROCEDURE;
        PLPackage* (*open_pack_by_id)(int, int, LockT) = open_package;
        Procedure* (*open_proc_by_id)(int, int, LockT) = open_procedure;
        if (proc ? !open_proc_by_id || !disassemble_proc : !open_pack_by_id || !disassemble_package)
            lm_raise(3, ERR_NO_SUPPORT);
        if (proc) {
            Procedure* p = open_procedure(db, info.obj_id, LOCK_S);
            if (!p) lm_raise(3, ERR_PROC_NO_EXIST, name);  // 过程或函数%s不存在
            listing = disassemble_proc(p);
        } else {
            PLPackage* p = open_package(db, info.obj_id, LOCK_S);
            if (!p) lm_raise(3, ERR_PROC_NO_EXIST, name);
            listing = disassemble_package(p);
        }
        break;
    }
    case OBJ_TRIGGER: {
        // A trigger's code is shown to the owner of its table or to the
        // database's administrators.
        ObjInfo (*trig_base)(int32_t, int32_t) = get_trig_obj_info;
        char* (*listing_of)(int32_t, int32_t) = disassemble_trigger;
        if (!trig_base || !listing_of) lm_raise(3, ERR_NO_SUPPORT);
        ObjInfo base = trig_base(db, info.obj_id);
        if (base.user_id != t->user_id && !(sys_check_auth && sys_check_auth(db, t->user_id, 0, 0, 0, 0, ACTION_DBA)))
            lm_raise(3, ERR_NO_AUTH);
        listing = listing_of(db, info.obj_id);
        if (!listing) lm_raise(3, ERR_PROC_NO_EXIST, name);
        break;
    }
    default: lm_raise(3, ERR_PROC_NO_EXIST, name);
    }
    send_listing(listing);
    frame.commit();
}
