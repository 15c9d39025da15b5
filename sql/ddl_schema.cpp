// CREATE SCHEMA and ALTER SCHEMA (rename, new owner). The SYS_SCHEMAS row
// and its cache entry belong to the catalog (catalog/schema.h); here the
// statements check rights and names, keep the cache right when the
// transaction rolls back, and tell the other nodes and change capture.
//
// The cache follows the catalog: a rename or owner change registers an
// abort callback before it drops the cached schema and reads it again, so a
// rollback reads the surviving row back into the cache.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/notice_at_commit.h"
#include "catalog/schema.h"
#include "catalog/zone.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/ddl.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "cluster/ddl_notice.h"

namespace {

enum {
    ERR_NAME_TAKEN = 461,      // 同名用户或模式已存在
    ERR_DEFAULT_SCHEMA = 930,  // 不能更改用户默认模式的名字
    AUDIT_SCHEMA = 5,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    NOTICE_SCHEMA = 8,
    MODI_CREATE = 8,
    MODI_REPLACE = 9,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }
uint64_t schema_lock(int32_t db, int32_t id) {
    return 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
}

void audit_step(int32_t db, const char* name, int32_t action) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t setting = find_audit_def(db, t->user_id, 0, AUDIT_SCHEMA);
    if (setting) audit_reg(AUDIT_SCHEMA, db, 0, 0, name, OBJ_SCHEMA, action, setting);
}

// A row of the system table whose text column equals name.
bool row_named(int32_t db, const char* table, const char* column, const char* name) {
    Table* sys = get_sys_table(0, table);
    if (!sys) return false;
    LMVar v{};
    SetRef(&v, name, (uint32_t)strlen(name));
    CScan scan(db, sys, column, &v, false);
    return scan.begin() && scan.next();
}

struct SchemaUndo {
    int32_t db;
    int32_t schema_id;
};

// Drops the cached schema and reads it again by id; the transaction's abort
// reads it once more from the catalog that survived.
void refresh_cached_schema(int32_t db, int32_t id, const char* old_name) {
    SchemaUndo u{db, id};
    on_trans_abort_copy(undo_alt_cache_sche_name, &u, sizeof u);
    cache_del_schema(db, old_name);
    cache_del_schema(db, id);
    load_schema(db, nullptr, id);
}

// The schema's tables go to the new owner with it: each must be one the
// new owner could hold (check_owner_column_types), all checked before
// anything changes.
void check_schema_tables_owner(int32_t db, int32_t schema_id, int32_t owner) {
    LMVar key{};
    set_i4(&key, schema_id);
    CScan scan(db, get_sys_table(0, "SYS_OBJECTS"), "SCHEMA_ID", &key, false);
    if (!scan.begin()) return;
    while (scan.next())
        if (get_field_i4(&scan, "OBJ_TYPE") == OBJ_TABLE)
            check_owner_column_types(db, get_field_i4(&scan, "OBJ_ID"), owner);
}

}  // namespace

void undo_alt_cache_sche_name(void* record, bool) {
    auto* u = (SchemaUndo*)record;
    cache_del_schema(u->db, u->schema_id);
    load_schema(u->db, nullptr, u->schema_id);
}

void ddl_cre_schema(CreateSchemaStmt* s) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;
    int32_t schema_id = 0;
    {
        DdlFrame frame;
        audit_step(db, s->name, ACTION_CREATE);
        int32_t owner = t->user_id;
        if (s->owner) {
            owner = get_user_id(db, s->owner);
            if (owner <= 0) lm_raise(3, ERR_USER_NO_EXIST, s->owner);  // 用户%s不存在
        }
        if (!sys_check_auth(db, t->user_id, 0, 0, 0, OBJ_SCHEMA, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
        if (row_named(db, "SYS_SCHEMAS", "SCHEMA_NAME", s->name) || row_named(db, "SYS_USERS", "USER_NAME", s->name))
            lm_raise(3, ERR_NAME_TAKEN, s->name);
        int32_t zone = check_zone_exist(s->zone);
        schema_id = create_schema(db, s->name, owner, false, false, nullptr, (uint8_t)zone);
        modi_send_ddl(MODI_CREATE, db, 0, OBJ_SCHEMA, schema_id, t->sql_text, nullptr, false);
        frame.commit();
    }
}

void ddl_alter_schema(AlterSchemaStmt* s) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;
    int32_t id = 0;
    {
        DdlFrame frame;
        audit_step(db, s->name, ACTION_ALTER);
        glock(db_ddl_lock(db), LOCK_X, -1);
        id = get_schema_id(db, s->name);
        if (id < 1) lm_raise(3, SCHEMA_NOT_EXIST, s->name);  // 模式%s不存在
        glock(schema_lock(db, id), LOCK_X, -1);
        int32_t owner = get_schema_owner(db, id);
        if (s->new_name) {
            if (get_schema_id(db, s->new_name) > 0) lm_raise(3, ERR_NAME_TAKEN, s->new_name);
            if (!sys_check_auth(db, t->user_id, 0, id, owner, OBJ_SCHEMA, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
            if (id == owner) lm_raise(3, ERR_DEFAULT_SCHEMA);
            alter_schema_name(db, id, s->new_name);
            refresh_cached_schema(db, id, s->name);
            notify_at_commit(db, id, NOTICE_SCHEMA, 0, nullptr);
        } else {
            if (!sys_check_auth(db, t->user_id, 0, id, owner, OBJ_SCHEMA, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
            int32_t new_owner = get_user_id(db, s->new_owner);
            if (new_owner <= 0) lm_raise(3, ERR_USER_NO_EXIST, s->new_owner);
            check_schema_tables_owner(db, id, new_owner);
            Table* sys = get_sys_table(0, "SYS_SCHEMAS");
            LMVar key{};
            set_i4(&key, id);
            CScan scan(db, sys, "SCHEMA_ID", &key, true);
            if (scan.begin() && scan.next()) {
                Record* rec = copy_current_row(&scan);
                set_field_i4(rec, sys, "USER_ID", new_owner);
                scan.update(rec);
            }
            chg_schema_objs_owner(db, id, new_owner);
            refresh_cached_schema(db, id, s->name);
            notify_at_commit(db, id, NOTICE_SCHEMA, new_owner, nullptr);
        }
        frame.commit();
    }
    modi_send_ddl(MODI_REPLACE, db, 0, OBJ_SCHEMA, id, t->sql_text, nullptr, false);
}
