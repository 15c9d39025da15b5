// RECOMPILE, PURGE, FLASHBACK TABLE and KILL SESSION (ddl_admin.h), each in
// the DDL frame.
//
// RECOMPILE goes to the catalog of each kind of code object (views,
// routines, triggers, packages, types); PURGE and FLASHBACK to the recycle
// bin (catalog/recycle.cpp).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_admin.h"

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/schema.h"
#include "catalog/table_mgr.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "procedural/pl_objects.h"
#include "procedural/trigger.h"
#include "sql/ddl_view.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"

namespace {

enum {
    ACTION_DBA = 45,
    AUDIT_CLASS_TABLE = 6,
    AUDIT_CLASS_INDEX = 8,
    ACTION_PURGE_TABLE = 65,
    ACTION_PURGE_INDEX = 66,
    ACTION_FLASHBACK = 64,
    MODI_PURGE = 20,
    // The schema part of a FLASHBACK TABLE name is read into a work buffer
    // of this size.
    FLASHBACK_SCHEMA_MAX = 136,
    SYSTEM_DB = 1,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

}  // namespace

void ddl_recompile(RecompileStmt* s) {
    Thd* t = curr_thd();
    // Only errors of this statement count below.
    if (t->err_level > 1) clear_thd_error();
    DdlFrame frame;
    int32_t db = t->db_id;
    const char* name = s->name ? s->name : "";
    // A recompile changes cached code and trigger lists in place, which the
    // other DDL of the database reads when it looks for the objects bound to
    // what it changes: they run one at a time.
    glock(db_ddl_lock(db), LOCK_X, -1);
    switch (s->kind) {
    case OBJ_VIEW: recompile_view(db, name); break;
    case OBJ_PACKAGE:
        if (!recompile_package) lm_raise(3, ERR_NO_SUPPORT);
        recompile_package(db, name);
        break;
    case OBJ_PROCEDURE:
        if (!recompile_procedure) lm_raise(3, ERR_NO_SUPPORT);
        recompile_procedure(db, name);
        break;
    case OBJ_UDT:
        if (!recompile_udt) lm_raise(3, ERR_NO_SUPPORT);
        recompile_udt(db, name);
        break;
    case OBJ_TRIGGER:
        if (!recompile_trigger) lm_raise(3, ERR_NO_SUPPORT);
        recompile_trigger(db, name);
        break;
    default: break;
    }
    // A compile error was recorded rather than raised: it fails the
    // statement now; a notice does not.
    if (t->err_level > 1) lm_raise0();
    frame.commit();
}

namespace {
// The database's DDL lock, which CREATE TABLE takes too: a table coming back
// from the bin and a new table of its name cannot both pass the name check.
void lock_db_ddl(int32_t db) { glock(0x1200000000000000ull | (uint32_t)db, LOCK_X, -1); }
}  // namespace

void ddl_purge_obj(RecyclePurgeStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    lock_db_ddl(db);
    const char* name = s->name ? s->name : "";
    switch (s->what) {
    case 1:
        ddl_audit_step(AUDIT_CLASS_TABLE, db, t->schema_id, name, OBJ_TABLE, ACTION_PURGE_TABLE);
        purge_tab(db, t->user_id, t->schema_id, name);
        break;
    case 2:
        ddl_audit_step(AUDIT_CLASS_INDEX, db, 0, name, OBJ_INDEX, ACTION_PURGE_INDEX);
        purge_index(db, t->user_id, t->schema_id, name);
        break;
    case 3:
    case 4:
        if (s->what == 3) purge_curuser_all_obj(db, t->user_id, true);
        else purge_curdb_all_obj(db, t->user_id);
        // The change log is told the whole statement (the bin's tables went
        // without an item of their own).
        if (modi_send_ddl)
            modi_send_ddl(MODI_PURGE, db, t->schema_id, OBJ_USER, t->user_id, t->sql_text ? t->sql_text : "",
                          nullptr, false);
        break;
    default: break;
    }
    frame.commit();
}

void ddl_flashback_table(RecycleFlashBackStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    const char* name = s->name ? s->name : "";
    ddl_audit_step(AUDIT_CLASS_TABLE, db, t->schema_id, name, OBJ_TABLE, ACTION_FLASHBACK);
    lock_db_ddl(db);
    int32_t schema = t->schema_id;
    const char* table = name;
    if (const char* dot = strchr(name, '.')) {
        size_t l = (size_t)(dot - name);
        if (l >= FLASHBACK_SCHEMA_MAX) lm_raise(3, NAME_TOO_LONG, (int)FLASHBACK_SCHEMA_MAX);  // 名字超长(超过%d字节)
        char part[FLASHBACK_SCHEMA_MAX];
        memcpy(part, name, l);
        part[l] = 0;
        schema = get_schema_id(db, part);
        if (schema <= 0) lm_raise(3, ERR_TAB_NO_EXIST, name);  // 表或视图%s不存在
        table = dot + 1;
    }
    flashback_table(db, t->user_id, schema, table, s->new_name);
    frame.commit();
}

void ddl_kill_session(DropSessionStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    if (!sys_check_auth || !sys_check_auth(db, t->user_id, 0, 0, 0, 0, ACTION_DBA)) lm_raise(3, ERR_NO_AUTH);
    int32_t id = s->session;
    if (t->dbc && id == t->dbc->session_id) {
        frame.commit();  // the own session is never ended this way
        return;
    }
    int32_t other_db = get_dbc_db(id);
    if (other_db < 0) {
        frame.commit();  // no such session: nothing to end
        return;
    }
    // A database's administrators end the sessions of their database; a
    // session of another database only the system database's SYSDBA.
    if (other_db != db && !(db == SYSTEM_DB && t->user_id == SYSDBA_ID)) lm_raise(3, ERR_NO_AUTH);
    close_dbc(id);
    frame.commit();
}
