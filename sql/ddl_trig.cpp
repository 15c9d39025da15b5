// CREATE [OR REPLACE] TRIGGER (ddl_trig.h): the names, rights and
// combinations are checked here, the table is opened under its exclusive
// lock, and the trigger catalog (procedural/trigger.h) compiles the body
// and writes the trigger. A body that does not compile refuses the
// statement with nothing written. A view takes INSTEAD OF triggers,
// compiled over its columns. A trigger on the database (AFTER LOGON) is
// created by the database's administrator only (the DBA right): it runs at
// every login to the database.
//
// Runs in the DDL frame under the database DDL lock.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_trig.h"

#include <strings.h>

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/notice_at_commit.h"
#include "cluster/ddl_notice.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_seams.h"
#include "catalog/id.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/trigger.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "sql/thd_identity.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/string/strconv.h"

namespace {

enum {
    E_SYS_OBJ = 1001,          // 不能更改或删除系统%s对象%s
    E_TRIG_ON_SYS = 1004,      // 不能在系统表或临时表%s上创建触发器
    E_TRIG_ON_SYS_VIEW = 1005,     // 不能在系统视图%s上创建触发器
    E_TRIG_ON_OPTION_VIEW = 1006,  // a view with an option takes INSTEAD OF triggers only
    E_TRIG_VIEW_TIMING = 1007,     // 不能在视图上创建除Instead of之外的触发器
    E_TAB_IN_USE = 1115,       // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    E_RECYCLE = 1318,          // 无法对回收站中的对象执行 DDL/DML
    E_TRIG_KIND = 484,         // 暂不支持对象类型为%s的触发器
    FLAG_REPLACE = 0x1,
    AUDIT_CLASS_TRIG = 10,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    RIGHT_TAB_TRIG = 23,    // add a trigger to the table or view
    RIGHT_ALTER_TRIG = 24,  // change a trigger of the table or view
    RIGHT_DROP_TRIG = 25,   // remove a trigger from the table or view
    ACTION_DBA = 45,        // the DBA right of the database
    MODI_CREATE = 8,
    OPEN_WAIT_MS = 2000,
    E_LOCK_TIMEOUT = 900,  // 资源忙(%s加锁超时)
    NOTICE_TRIG_NEW = 23,     // a trigger added to its table or view
    NOTICE_TRIG_RELOAD = 24,  // a replaced trigger read again
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

char* utf8_text() {
    Thd* t = curr_thd();
    const char* src = t->sql_text ? t->sql_text : "";
    int len = (int)strlen(src);
    const CharSet* cs = t->charset;
    if (len && cs && cs->charset_name && strcmp(cs->charset_name, lm_charset_utf8_general_ci.charset_name) != 0) {
        int out = 0;
        char* conv = strconv(curr_mem(), cs, &lm_charset_utf8_general_ci, src, len, &out);
        auto* text = (char*)mc_alloc(curr_mem(), (uint32_t)out + 1);
        memcpy(text, conv, (size_t)out);
        text[out] = 0;
        return text;
    }
    return mc_strdup(curr_mem(), src);
}

bool may(int32_t db, int32_t id, int32_t schema, int32_t owner, int32_t type, int32_t action) {
    Thd* t = curr_thd();
    return sys_check_auth && sys_check_auth(db, t->user_id, id, schema, owner, type, (int8_t)action);
}

// The rights of a trigger on the object (table or view) o. A new one: the
// schema's CREATE right for triggers or the object's right to take one. A
// replacement on the same object: the ALTER right on the trigger or the
// object's right to change its triggers. A replacement that moves the
// trigger from another object drops it there: the ALTER right on the
// trigger, or the right to remove it from the old object and to add it to
// this one. Sets *moved for the last case. A trigger that lands on an object
// also needs the right to alter the object.
void check_rights(int32_t db, int32_t schema, const ObjInfo& same, bool replace, int32_t id, int32_t o_schema,
                  int32_t o_owner, int32_t type, bool* moved) {
    *moved = false;
    // A trigger on the database is replaced only by a holder of the DBA
    // right, as it is created, dropped or altered.
    if (replace && is_db_trigger(db, same.obj_id) && !may(db, 0, 0, 0, 0, ACTION_DBA)) lm_raise(3, ERR_NO_AUTH);
    bool ok;
    if (!replace) {
        ok = may(db, 0, schema, 0, OBJ_TRIGGER, ACTION_CREATE) || may(db, id, o_schema, o_owner, type, RIGHT_TAB_TRIG);
    } else {
        ObjInfo old = get_trig_obj_info(db, same.obj_id);
        bool alter = may(db, same.obj_id, same.schema_id, same.user_id, OBJ_TRIGGER, ACTION_ALTER);
        if (old.obj_id != id) {
            *moved = true;
            ok = alter || (may(db, old.obj_id, old.schema_id, old.user_id, old.obj_type, RIGHT_DROP_TRIG) &&
                           may(db, id, o_schema, o_owner, type, RIGHT_TAB_TRIG));
        } else {
            ok = alter || may(db, id, o_schema, o_owner, type, RIGHT_ALTER_TRIG);
        }
    }
    if (!ok) lm_raise(3, ERR_NO_AUTH);
    // A trigger added to an object (new, or moved onto it) runs its body in
    // every change of the object's rows: that changes the object's
    // definition, so its creator must also hold the right to alter it (its
    // owner, the ALTER right on it, or the ANY right). Without this a holder
    // of the schema's CREATE TRIGGER right could attach a body to another
    // user's table that copies, rewrites or refuses its rows.
    if ((!replace || *moved) && !may(db, id, o_schema, o_owner, type, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
}

// A replacement that moves the trigger: the object it leaves is opened
// exclusively first, as DROP TRIGGER opens it, so that no statement still
// runs the trigger's body when it is freed from that object's list.
void lock_old_base(int32_t db, int32_t trig_id) {
    ObjInfo old = get_trig_obj_info(db, trig_id);
    const char* name = old.obj_name ? old.obj_name : "";
    if (old.obj_type != OBJ_TABLE && old.obj_type != OBJ_VIEW) return;
    if (old.obj_type == OBJ_TABLE && using_table(db, old.obj_id)) lm_raise(3, E_TAB_IN_USE, name);
    // The lock waited for a bounded time, as for the new object (14012);
    // the open then finds it held.
    uint64_t lid = old.obj_type == OBJ_TABLE ? table_obj_lock_id(db, old.obj_id) : view_obj_lock_id(db, old.obj_id);
    if (glock(lid, LOCK_X, OPEN_WAIT_MS) == LOCK_REFUSED) lm_raise(3, E_LOCK_TIMEOUT, name);
    bool opened = old.obj_type == OBJ_TABLE ? open_table(db, old.obj_id, LOCK_X) != nullptr
                                            : open_view(db, old.obj_id, LOCK_X) != nullptr;
    if (!opened) lm_raise(3, ERR_TAB_NO_EXIST, name);
}

// CREATE TRIGGER on a view: INSTEAD OF only, never with WHEN; the body is
// compiled over the view's columns.
void cre_view_trig(CreateTrigStmt* s, int32_t db, int32_t schema, int32_t owner, const char* name,
                   const ObjInfo& same, bool replace) {
    if (!cata_cre_view_trig) lm_raise(3, ERR_NO_SUPPORT);
    if (s->when && s->time == 2) lm_raise(3, ERR_TRIG_11015);
    View* v = open_view(db, s->table, LOCK_X, OPEN_WAIT_MS);
    if (!v) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
    if (v->head.is_sys) lm_raise(3, E_TRIG_ON_SYS_VIEW, s->table);
    if (s->time != 2) lm_raise(3, v->option ? E_TRIG_ON_OPTION_VIEW : E_TRIG_VIEW_TIMING, s->table);
    const LMDBObj& o = v->head;
    bool moved = false;
    check_rights(db, schema, same, replace, o.obj_id, o.schema_id, o.owner_id, OBJ_VIEW, &moved);
    if (moved) lock_old_base(db, same.obj_id);
    int32_t id = alloc_oid(db);
    char* text = utf8_text();
    int32_t level = s->row == 1 ? 1 : 2;
    {
        // The body is compiled there, before the trigger it replaces goes.
        CompilingCode compiling(curr_thd(), v);
        cata_cre_view_trig(db, v, schema, owner, id, name, s->events, level, text, s->comment,
                           replace ? same.obj_id : 0);
    }
    notify_at_commit(db, o.obj_id, replace && !moved ? NOTICE_TRIG_RELOAD : NOTICE_TRIG_NEW, id, nullptr);
    modi_send_ddl(MODI_CREATE, db, schema, OBJ_TRIGGER, id, text, nullptr, false);
    if (curr_thd()->err_level > 1) clear_thd_error();
}

// CREATE TRIGGER ... AFTER LOGON ON DATABASE. Such a trigger runs at every
// login to the database and a failing one refuses the logins of everyone
// but the administrators, so only a holder of the DBA right creates or
// replaces one. A replacement of a table's or view's trigger drops it there
// first, under that object's lock as any move does.
void cre_db_trig(CreateTrigStmt* s, int32_t db, int32_t schema, int32_t owner, const char* name,
                 const ObjInfo& same, bool replace) {
    if (!may(db, 0, 0, 0, 0, ACTION_DBA)) lm_raise(3, ERR_NO_AUTH);
    if (replace) lock_old_base(db, same.obj_id);
    int32_t id = alloc_oid(db);
    char* text = utf8_text();
    {
        CompilingCode compiling(curr_thd(), nullptr);
        cata_cre_db_trig(db, schema, owner, id, name, text, s->comment, replace ? same.obj_id : 0);
    }
    modi_send_ddl(MODI_CREATE, db, schema, OBJ_TRIGGER, id, text, nullptr, false);
    if (curr_thd()->err_level > 1) clear_thd_error();
}

}  // namespace

void ddl_cre_trig(CreateTrigStmt* s) {
    Thd* t = curr_thd();
    if (!s->obj_kind) lm_raise(3, ERR_NO_SUPPORT);
    bool on_db = strcasecmp(s->obj_kind, "DATABASE") == 0;
    if (!cata_cre_tab_trig || !drop_trigger_by_id || !is_db_trigger || !s->name || (!on_db && !s->table)) lm_raise(3, ERR_NO_SUPPORT);
    if (on_db && !cata_cre_db_trig) lm_raise(3, ERR_NO_SUPPORT);
    if (!on_db && strcasecmp(s->obj_kind, "TABLE_OR_VIEW") != 0) lm_raise(3, E_TRIG_KIND, s->obj_kind);
    DdlFrame frame;
    int32_t db = t->db_id;
    ddl_audit_step(AUDIT_CLASS_TRIG, db, t->schema_id, s->name, OBJ_TRIGGER, ACTION_CREATE);
    glock(db_ddl_lock(db), LOCK_X, -1);
    const char* when_text = s->when ? strof(s->when) : nullptr;

    // [schema.]name
    int32_t schema = t->schema_id, owner = t->user_id;
    const char* name = s->name;
    if (const char* dot = strchr(s->name, '.')) {
        if (strchr(dot + 1, '.')) lm_raise(3, ERR_TRIG_NAME, s->name);
        char* sname = mc_strdup(curr_mem(), s->name);
        sname[dot - s->name] = 0;
        schema = get_schema_id(db, sname);
        if (schema <= 0) lm_raise(3, SCHEMA_NOT_EXIST, sname);
        owner = schema == t->user_id ? t->user_id : get_schema_owner(db, schema);
        name = dot + 1;
    }
    ObjInfo same = get_trig_obj_info(db, schema, name);
    bool replace = false;
    if (same.obj_type == OBJ_TRIGGER) {
        if (same.is_sys) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_TRIGGER), name);
        if (!(s->mode & FLAG_REPLACE)) {
            lm_raise(s->if_not_exists ? 1 : 3, ERR_SAME_NAME_TRIG, name);
            frame.commit();
            return;
        }
        replace = true;
    }
    if (on_db) {
        cre_db_trig(s, db, schema, owner, name, same, replace);
        frame.commit();
        return;
    }
    if (s->when && s->row != 1) lm_raise(3, ERR_TRIG_11014);
    ObjInfo obj = get_obj_info(db, 0, s->table);
    if (obj.obj_type == OBJ_VIEW) {
        cre_view_trig(s, db, schema, owner, name, same, replace);
        frame.commit();
        return;
    }
    if (obj.obj_type != OBJ_TABLE) {
        // A built-in view is found in the system database only.
        View* sys = open_view(db, s->table, LOCK_S, OPEN_WAIT_MS);
        if (sys && sys->head.is_sys) lm_raise(3, E_TRIG_ON_SYS_VIEW, s->table);
        lm_raise(3, ERR_TAB_NO_EXIST, s->table);
    }
    if (obj.dropped) lm_raise(3, E_RECYCLE);
    if (s->time == 2) lm_raise(3, ERR_TRIG_11011, s->table);
    if (using_table(db, obj.obj_id)) lm_raise(3, E_TAB_IN_USE, s->table);
    // The table's exclusive lock, waited for a bounded time (14012).
    Table* table = open_table(db, s->table, LOCK_X, OPEN_WAIT_MS);
    if (!table || table->head.obj_id != obj.obj_id) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
    if (table->head.is_sys || table->temp_type != 0) lm_raise(3, E_TRIG_ON_SYS, s->table);
    bool moved = false;
    check_rights(db, schema, same, replace, obj.obj_id, obj.schema_id, obj.user_id, OBJ_TABLE, &moved);
    if (moved) lock_old_base(db, same.obj_id);
    int32_t id = alloc_oid(db);
    char* text = utf8_text();
    int32_t level = s->row == 1 ? 1 : 2;
    {
        // The condition and the body are compiled there, before the
        // trigger it replaces goes.
        CompilingCode compiling(t, table);
        cata_cre_tab_trig(db, table, schema, owner, id, name, s->time, s->events, level, when_text, text, s->comment,
                          replace ? same.obj_id : 0);
    }
    notify_at_commit(db, obj.obj_id, replace && !moved ? NOTICE_TRIG_RELOAD : NOTICE_TRIG_NEW, id, nullptr);
    modi_send_ddl(MODI_CREATE, db, schema, OBJ_TRIGGER, id, text, nullptr, false);
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}

void ddl_enable(EnableStmt* s) {
    Thd* t = curr_thd();
    // Only triggers are switched on and off; ENABLE or DISABLE of another
    // kind of object changes nothing and succeeds (its DDL frame still ends
    // the open transaction, as every DDL statement does).
    bool trigger = s->kind == OBJ_TRIGGER;
    if (trigger && (!s->name || !enable_trigger)) lm_raise(3, ERR_NO_SUPPORT);
    DdlFrame frame;
    if (trigger) {
        glock(db_ddl_lock(t->db_id), LOCK_X, -1);
        enable_trigger(t->db_id, s->name, s->enabled != 0);
    }
    frame.commit();
}
