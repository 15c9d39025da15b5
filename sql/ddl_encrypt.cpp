// CREATE ENCRYPTOR and the three ENCRYPT statements (TABLE, USER, DATABASE).
//
// Binding a table switches every global store of it (each partition cell,
// each LOB column's stores, each index partition) to the encryptor through
// the store layer, which marks every block so that the buffer layer
// enciphers it at its next write; the forced checkpoint at the end writes
// them all. The switch takes effect at once and has no undo: a CASCADE
// statement that fails part way keeps the stores it already switched
// (readable under their new encryptor) while its catalog rows roll back.
//
// Every statement runs in a DDL frame (its own transaction) under the
// database's cluster-wide exclusive lock, which serialises the encryption
// statements of one database.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_encrypt.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/depend.h"
#include "catalog/index.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/manager.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "storage/encryptor.h"
#include "storage/store.h"
#include "transaction/checkpoint.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_NO_ENCRYPTOR = 1172,  // 加密机(%s)不存在
    ERR_SYS_TAB = 402,        // 不能更改系统表%s
    ERR_NO_USER = 498,        // 用户或角色%s不存在
    ERR_TAB_IN_USE = 1115,    // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    ACTION_ENCRYPT_TABLE = 26,
    ACTION_DBA = 45,
    ACTION_SECURITY = 47,
    AUDIT_ENCRYPT = 33,
    AUDIT_TABLE = 5,
    AUDIT_USER = 16,
    AUDIT_DATABASE = 1,
    NOTICE_TABLE_ENCRY = 26,
    NOTICE_USER_ENCRY = 33,
};

const uint64_t DB_ENCRY_LOCK = 0x1200000000000000ull;

int32_t resolve_encryptor(EncryptStmt* s) {
    if (s->encryptor) {
        int32_t id = get_encryptor_id(s->encryptor, (int32_t)strlen(s->encryptor));
        if (!id) lm_raise(3, ERR_NO_ENCRYPTOR, s->encryptor);
        return id;
    }
    exist_encryptor(s->number);
    return s->number;
}

void audit(int32_t kind, int32_t db, int32_t schema, int32_t obj_id, const char* name, int32_t obj_type) {
    Thd* t = curr_thd();
    if (!enable_audit || sys_state != 1 || t->compiling_objs) return;
    int64_t mode = find_audit_def(db, t->user_id, obj_id, kind);
    if (mode) audit_reg(kind, db, schema, obj_id, name, obj_type, AUDIT_ENCRYPT, mode);
}

void lock_database(int32_t db) {
    if (glock(DB_ENCRY_LOCK | (uint64_t)(uint32_t)db, LOCK_X, -1) == LOCK_REFUSED) lm_raise(3, ERR_NO_SUPPORT);
}

// The switch of an opened table's stores. A table without stores (a
// session's instance not made yet) has nothing to switch.
void switch_stores(Table* t, int32_t id) {
    int32_t slots = (t->parti.parti_num > 0 ? t->parti.parti_num : 1) *
                    (t->parti.subparti_num > 0 ? t->parti.subparti_num : 1);
    if (t->gsto_nos)
        for (int32_t s = 0; s < slots; s++) encry_gstores(t->gsto_nos[s], id);
    for (int32_t k = 0; t->lob_cols && k < t->lob_num; k++) {
        LobColumn& l = t->lob_cols[k];
        if (l.gsto_nos)
            for (int32_t s = 0; s < slots; s++) encry_gstores(l.gsto_nos[s], id);
        else
            encry_gstores(l.gsto_no, id);
    }
    auto index_stores = [id](Index* ix) {
        if (!ix || !ix->let_tabs) return;
        int32_t n = (ix->parti.parti_num > 0 ? ix->parti.parti_num : 1) *
                    (ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1);
        for (int32_t s = 0; s < n; s++) encry_gstores(ix->let_tabs[s].head_gsto, id);
    };
    index_stores(t->org_index);
    for (List* c = t->indexes; c; c = c->next) index_stores((Index*)c->datum.ptr);
}

void set_table_row(int32_t db, int32_t schema, const char* name, int32_t id) {
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TABLES");
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, sys, "TABLE_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) return;
    Record* r = copy_current_row(&scan);
    set_field_i4(r, sys, "ENCRY_ID", id);
    scan.update(r);
}

// Binds one table (by id) to the encryptor; true when it changed. The
// caller holds the database lock inside its frame.
bool bind_table(int32_t db, int32_t table_id, const char* name, int32_t id, bool force) {
    Thd* thd = curr_thd();
    if (using_table(db, table_id)) lm_raise(3, ERR_TAB_IN_USE, name);
    // The objects built over the table (views, procedures, cached plans) are
    // closed first, here and on the other nodes, so that none keeps using a
    // descriptor that predates the switch; they reload on their next use.
    close_depend_objs(db, OBJ_TABLE, table_id, ddl_timeout, true, true, 0);
    Table* t = open_table(db, table_id, LOCK_X);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (!sys_check_auth(db, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE,
                        ACTION_ENCRYPT_TABLE))
        lm_raise(3, ERR_NO_AUTH);
    if (t->encry_id == id || (t->encry_id > 0 && !force)) return false;
    if (t->temp_type == TEMP_NONE) switch_stores(t, id);
    t->encry_id = id;
    set_table_row(db, t->head.schema_id, t->head.name, id);
    notify_at_commit(db, t->head.obj_id, NOTICE_TABLE_ENCRY, id, nullptr);
    return true;
}

// One table to bind, collected from SYS_TABLES.
struct EncTab {
    int32_t user_id;
    int32_t schema_id;
    int32_t table_id;
    char* name;
};

// The non-system tables of the database (of one user when user > 0).
List* collect_tables(int32_t db, int32_t user) {
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TABLES");
    LMVar uv{};
    set_i4(&uv, user);
    CScan scan(db, sys, user > 0 ? "USER_ID" : nullptr, user > 0 ? &uv : nullptr, false);
    List* out = nullptr;
    if (!scan.begin()) return nullptr;
    while (scan.next()) {
        if (get_field_bool(&scan, "IS_SYS")) continue;
        auto* e = (EncTab*)mc_alloc0(curr_mem(), sizeof(EncTab));
        e->user_id = get_field_i4(&scan, "USER_ID");
        e->schema_id = get_field_i4(&scan, "SCHEMA_ID");
        e->table_id = get_field_i4(&scan, "TABLE_ID");
        char* n = get_field_str(&scan, "TABLE_NAME");
        e->name = mc_strdup(curr_mem(), n ? n : "");
        out = lappend(out, e);
    }
    return out;
}

bool bind_all(int32_t db, List* tables, int32_t id, bool force) {
    bool changed = false;
    for (List* c = tables; c; c = c->next) {
        EncTab* e = (EncTab*)c->datum.ptr;
        changed = bind_table(db, e->table_id, e->name, id, force) || changed;
    }
    return changed;
}

// The id of a user (not a role) of the database by its exact name, or 0; a
// user who may not log in now is found as well.
int32_t user_id_of(int32_t db, const char* name) {
    Table* sys = get_sys_table(0, "SYS_USERS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_USERS");
    LMVar nv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    CScan scan(db, sys, "USER_NAME", &nv, false);
    if (scan.begin())
        while (scan.next()) {
            char* n = get_field_str(&scan, "USER_NAME");
            if (!get_field_bool(&scan, "IS_ROLE") && n && strcmp(n, name) == 0) return get_field_i4(&scan, "USER_ID");
        }
    return 0;
}

// Binding a user or a database changes how every later table of it is
// stored: a database administrator's or the security officer's statement.
void need_admin_right(int32_t db) {
    int32_t u = curr_thd()->user_id;
    if (!sys_check_auth(db, u, 0, 0, 0, 0, ACTION_DBA) && !sys_check_auth(db, u, 0, 0, 0, 0, ACTION_SECURITY))
        lm_raise(3, ERR_NO_AUTH);
}

void ddl_encry_table(EncryptStmt* s, int32_t id) {
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    ObjInfo info = get_obj_info(db, -1, s->name);
    lock_database(db);
    audit(AUDIT_TABLE, db, info.schema_id, info.obj_id, s->name, OBJ_TABLE);
    if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    if (info.is_sys) lm_raise(3, ERR_SYS_TAB, s->name);
    bool changed = bind_table(db, info.obj_id, s->name, id, s->force != 0);
    frame.commit();
    if (changed) forcibly_checkpoint(true);
}

void ddl_encry_user(EncryptStmt* s, int32_t id) {
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    audit(AUDIT_USER, db, 0, 0, s->name, OBJ_USER);
    int32_t uid = user_id_of(db, s->name);
    if (uid <= 0) lm_raise(3, ERR_NO_USER, s->name);
    if (uid == 2 || uid == 3) lm_raise(3, ERR_NO_AUTH);
    need_admin_right(db);
    lock_database(db);
    bool changed = s->cascade && bind_all(db, collect_tables(db, uid), id, s->force != 0);
    Table* sys = get_sys_table(0, "SYS_USERS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_USERS");
    LMVar nv{};
    SetRef(&nv, s->name, (uint32_t)strlen(s->name));
    CScan scan(db, sys, "USER_NAME", &nv, true);
    if (scan.begin())
        while (scan.next()) {
            if (get_field_bool(&scan, "IS_ROLE")) continue;
            Record* r = copy_current_row(&scan);
            set_field_i4(r, sys, "ENCRY_ID", id);
            scan.update(r);
        }
    cache_set_user_encry(db, uid, id);
    set_dbcs_encry(db, uid, id);
    LMVar ev{};
    set_i4(&ev, id);
    notify_at_commit(db, uid, NOTICE_USER_ENCRY, id, &ev);
    frame.commit();
    if (changed) forcibly_checkpoint(true);
}

void ddl_encry_database(EncryptStmt* s, int32_t id) {
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    DBInfo dbi{};
    get_db_info(db, dbi);
    audit(AUDIT_DATABASE, db, 0, 0, dbi.db_name, OBJ_DATABASE);
    need_admin_right(db);
    lock_database(db);
    bool changed = s->cascade && bind_all(db, collect_tables(db, 0), id, s->force != 0);
    Table* sys = get_sys_table(0, "SYS_DATABASES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_DATABASES");
    CScan scan(db, sys, nullptr, nullptr, true);
    if (scan.begin() && scan.next()) {
        Record* r = copy_current_row(&scan);
        set_field_i4(r, sys, "ENCRY_ID", id);
        scan.update(r);
    }
    cache_set_db_encry(db, id);
    LMVar ev{};
    set_i4(&ev, id);
    notify_at_commit(db, 0, NOTICE_USER_ENCRY, id, &ev);
    frame.commit();
    if (changed) forcibly_checkpoint(true);
}

}  // namespace

void ddl_create_encryptor(CreateEncryptStmt* s) {
    Thd* thd = curr_thd();
    if (thd->db_id != 1) lm_raise(3, ERR_NEED_SYS_DB);
    if (!sys_check_auth(1, thd->user_id, 0, 0, 0, 0, ACTION_SECURITY)) lm_raise(3, ERR_NO_AUTH);
    // Made on the active master and copied to every other alive node there.
    const char* name = s->name ? s->name : "";
    const char* key = s->key ? s->key : "";
    create_encryptor(name, (int32_t)strlen(name), key, (int32_t)strlen(key));
}

void ddl_encrypt(EncryptStmt* s) {
    int32_t id = resolve_encryptor(s);
    switch (s->target) {
    case 1: ddl_encry_database(s, id); break;
    case 2: ddl_encry_user(s, id); break;
    case 3: ddl_encry_table(s, id); break;
    default: break;
    }
}
