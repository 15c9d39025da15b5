// DROP: one handler for every DROP statement. It takes the lock that
// serialises the kind's DDL in the current database, runs the audit step
// and hands the object to the catalog routine of its owner, inside the DDL
// frame: stores are only queued by the catalog routines and dropped after
// the commit, so a failed DROP leaves every store in place.
//
// Kinds whose catalog owner this build does not have (code objects,
// jobs, policies) answer 19067 before anything changes, as do the kinds
// no DROP handles.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/ddl_seams.h"
#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "procedural/pl_objects.h"
#include "procedural/trigger.h"
#include "memory/memctx.h"
#include "capture/modi.h"
#include "capture/modi_subs.h"
#include "runtime/cmd_log.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "runtime/job_cata.h"
#include "sql/ddl.h"
#include "sql/dispatch.h"
#include "sql/ddl_policy.h"
#include "sql/ddl_user.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"
#include "links/db_link.h"

namespace {

enum {
    KIND_DATABASE = 1,
    KIND_NONE = 9,
    KIND_SCHEMA = 3,
    KIND_TABLE = 4,
    KIND_SEQUENCE = 5,
    KIND_INDEX = 8,
    KIND_VIEW = 6,
    KIND_MVIEW = 17,
    KIND_SYNONYM = 15,
    KIND_PUB_SYNONYM = 16,
    KIND_PROCEDURE = 7,
    KIND_TRIGGER = 10,
    KIND_POLICY = 20,
    KIND_DBLINK = 14,
    AUDIT_OPTION_LINK = 28,
    OBJ_CLASS_LINK = 12,
    ACTION_CREATE = 10,
    KIND_USER = 12,
    KIND_ROLE = 13,
    KIND_PACKAGE = 22,
    KIND_TYPE = 11,
    ACTION_DROP = 32,
    E_LOCK_TIMEOUT = 874,  // 资源忙(加锁超时)
    MODI_DROP_DB = 17,
    SYSTEM_DB = 1,
};

// Audit classes and object types of the kinds handled here.
struct KindAudit {
    int32_t kind, audit_class, obj_type;
} const kind_audit[] = {
    {KIND_DATABASE, 2, 1},
    {KIND_SCHEMA, 5, 4},
    {KIND_TABLE, 6, 5},
    {KIND_SEQUENCE, 11, 8},
    {KIND_INDEX, 8, 10},
    {KIND_VIEW, 7, 9},
    {KIND_MVIEW, 7, 9},
    {KIND_SYNONYM, 29, 15},
    {KIND_PUB_SYNONYM, 29, 35},
    {KIND_PROCEDURE, 9, 7},
    {KIND_PACKAGE, 26, 18},
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

void audit_step(int32_t db, int32_t kind, const char* name) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    for (const KindAudit& k : kind_audit) {
        if (k.kind != kind) continue;
        int64_t setting = find_audit_def(db, t->user_id, 0, k.audit_class);
        if (setting) audit_reg(k.audit_class, db, 0, 0, name, k.obj_type, ACTION_DROP, setting);
    }
}

bool is_system_name(const char* name) {
    static const char sys[] = "SYSTEM";
    for (int i = 0;; i++) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (c != sys[i]) return false;
        if (!c) return true;
    }
}

// DROP DATABASE: from the system database, never the system database, the
// target locked against its users, DDL and jobs first.
void drop_db(DropStmt* s) {
    Thd* t = curr_thd();
    const char* name = s->name ? s->name : "";
    glock(0x1100000000000000ull | SYSTEM_DB, LOCK_X, -1);
    audit_step(t->db_id, KIND_DATABASE, name);
    if (is_system_name(name)) lm_raise(3, ERR_DROP_SYS_DB);  // 不能删除系统库
    if (t->db_id != SYSTEM_DB) lm_raise(3, ERR_NEED_SYS_DB);  // 当前操作必须在系统库中进行
    DBInfo info{};
    if (!get_db_info(name, info) || info.db_id <= 0) {
        lm_raise(s->if_exists ? 1 : 3, ERR_DB_NO_EXIST, name);  // 数据库%s不存在
        return;
    }
    uint32_t id = (uint32_t)info.db_id;
    static const uint64_t target_locks[] = {0x1100000000000000ull, 0x1200000000000000ull, 0x1400000000000000ull};
    for (uint64_t kind : target_locks)
        if (glock(kind | id, LOCK_X, ddl_timeout) == LOCK_REFUSED) lm_raise(3, E_LOCK_TIMEOUT);
    if (!sys_check_auth || !sys_check_auth(SYSTEM_DB, t->user_id, 0, 0, 0, 1, ACTION_DROP)) lm_raise(3, ERR_NO_AUTH);
    // Its jobs leave the queue before its rows go (drop_database deletes
    // them); a run in progress holds the job lock taken above in share mode.
    set_all_job_disable(info.db_id);
    set_database_online(name, false);
    if (close_all_dbcs) close_all_dbcs(info.db_id);
    drop_database(info.db_id);
    modi_send_ddl(MODI_DROP_DB, info.db_id, 0, 1, info.db_id, t->sql_text ? t->sql_text : "", nullptr, true);
    drop_all_modify_info(info.db_id);
}

// DROP DATABASE LINK: the drop right drops a public link or one's own
// private link; the create right alone only one's own private link.
void drop_link(DropStmt* s) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;
    const char* name = s->name ? s->name : "";
    glock(db_ddl_lock(db), LOCK_X, -1);
    if (enable_audit && !t->compiling_objs && sys_state == 1) {
        int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_OPTION_LINK);
        if (mode) audit_reg(AUDIT_OPTION_LINK, db, 0, 0, name, OBJ_CLASS_LINK, ACTION_DROP, mode);
    }
    auto may = [&](int action) {
        return sys_check_auth && sys_check_auth(db, t->user_id, 0, 0, 0, OBJ_CLASS_LINK, (int8_t)action);
    };
    bool own_only;
    if (may(ACTION_DROP)) own_only = false;
    else if (may(ACTION_CREATE)) own_only = true;
    else lm_raise(3, ERR_NO_AUTH);
    drop_db_link(db, name, own_only);
}

void drop_one(DropStmt* s) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;
    switch (s->kind) {
    case KIND_DATABASE: drop_db(s); break;
    case KIND_SCHEMA:
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_schema(db, s->name, s->cascade);
        break;
    case KIND_TABLE:
        audit_step(db, s->kind, s->name);
        drop_table(db, s->name, s->cascade, s->if_exists, s->purge);
        break;
    case KIND_SEQUENCE:
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_sequence(db, s->name, s->cascade, s->if_exists);
        break;
    case KIND_INDEX: {
        audit_step(db, s->kind, s->name);
        // The name is split in place.
        drop_index(db, mc_strdup(curr_mem(), s->name), s->if_exists);
        break;
    }
    case KIND_VIEW:
    case KIND_MVIEW:  // a materialised view is a plain view
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_view(db, s->name, s->cascade, s->if_exists);
        break;
    case KIND_SYNONYM:
    case KIND_PUB_SYNONYM:
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_synonym(db, s->name, s->kind == KIND_PUB_SYNONYM);
        break;
    case KIND_USER: ddl_drop_user(s->name, s->keep_table, s->cascade); break;
    case KIND_ROLE: ddl_drop_role(s->name); break;
    case KIND_PROCEDURE:
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_procedure(db, s->name, s->cascade, s->if_exists);
        break;
    case KIND_TRIGGER:
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_trigger(db, s->name, 0, s->if_exists);
        break;
    case KIND_DBLINK: drop_link(s); break;
    case KIND_POLICY: ddl_drop_policy(s->name); break;
    case KIND_PACKAGE:
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_package(db, s->name, s->cascade);
        break;
    case KIND_TYPE:
        glock(db_ddl_lock(db), LOCK_X, -1);
        audit_step(db, s->kind, s->name);
        drop_udt(db, s->name, s->cascade);
        break;
    default: break;
    }
}

// The package catalog drops packages; without it DROP PACKAGE is refused.
bool packages_droppable() {
    void (*by_name)(int, const char*, int) = drop_package;
    return by_name != nullptr;
}

// The type catalog drops types; without it DROP TYPE is refused.
bool types_droppable() {
    void (*by_name)(int, const char*, int) = drop_udt;
    return by_name != nullptr;
}

// The routine catalog drops routines; without it DROP PROCEDURE is refused.
bool routines_droppable() {
    void (*by_name)(int, const char*, int, bool) = drop_procedure;
    return by_name != nullptr;
}

// The trigger catalog drops triggers; without it DROP TRIGGER is refused.
bool triggers_droppable() {
    void (*by_name)(int32_t, const char*, int32_t, bool) = drop_trigger;
    return by_name != nullptr;
}

}  // namespace

void ddl_drop_obj(DropStmt* s) {
    Thd* t = curr_thd();
    bool handled = s->kind == KIND_NONE || s->kind == KIND_DATABASE || s->kind == KIND_SCHEMA || s->kind == KIND_TABLE || s->kind == KIND_INDEX ||
                   s->kind == KIND_SEQUENCE || s->kind == KIND_VIEW || s->kind == KIND_MVIEW ||
                   s->kind == KIND_SYNONYM || s->kind == KIND_PUB_SYNONYM || s->kind == KIND_DBLINK ||
                   s->kind == KIND_USER || s->kind == KIND_ROLE || s->kind == KIND_POLICY ||
                   (s->kind == KIND_PROCEDURE && routines_droppable()) ||
                   (s->kind == KIND_PACKAGE && packages_droppable()) ||
                   (s->kind == KIND_TYPE && types_droppable()) ||
                   (s->kind == KIND_TRIGGER && triggers_droppable());
    if (!handled) lm_raise(3, ERR_NO_SUPPORT);
    if (s->kind != KIND_NONE) {
        DdlFrame frame;
        drop_one(s);
        // A notice (IF EXISTS) stays for the client.
        if (t->err_level > 1) clear_thd_error();
        frame.commit();
    }
    // The statement's hold on the database's object lock goes.
    uint64_t db_obj = 0x2000000000000000ull | (uint64_t)(uint32_t)t->db_id << 32;
    if (LockOwner* o = trans_get_owner(db_obj | GLOCK_BIT)) gunlock(o);
    if (reg_ddl && t->dbc && t->sql_text) reg_command(t->dbc, t->sql_text, (int32_t)strlen(t->sql_text));
}
