// Row-level policies in the catalogue (vpd_policy.h): their SYS_VPD_POLICIES
// rows and SYS_OBJECTS entries (kind 30), the copies loaded into cached
// tables and views, adding and dropping a policy, and their removal with
// the object they guard.
//
// A policy belongs to the schema of the object it guards (its SYS_OBJECTS
// entry is registered there), so the name checks of adding and dropping and
// the entry agree whoever adds it. Adding or dropping a policy needs the
// right to alter the object (its owner, the ALTER right on it, the DBA) or
// the security officer's right, checked before any row is written.
//
// The cached copies are never changed in place: adding or dropping a policy
// closes the cached object (whose exclusive lock the statement holds), and
// the next use loads it with its policies from the rows. A policy's texts
// live in the context of the object it is loaded into.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/vpd_policy.h"

#include <cstring>
#include <ctime>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "catalog/view.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_NAME_TAKEN = 364,     // 同名%s对象%s已存在
    ERR_BAD_NAME = 279,       // 对象名%s错误
    ERR_NAME_LONG = 305,      // 名字超长(超过%d字节)
    ERR_IN_USE = 1115,        // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    ERR_SYS_TEMP = 1004,      // 不能在系统表或临时表%s上创建触发器
    ERR_SYS_VIEW = 1005,      // 不能在系统视图%s上创建触发器
    ERR_TEXT = 1177,          // ERROR:%s
    ERR_NO_OBJECT = 438,      // 对象%s不存在
    NAME_MAX = 128,
    OPEN_WAIT_MS = 2000,
    NOTICE_ADDED = 60,
    NOTICE_DROPPED = 61,
    ACTION_ALTER = 26,
    ACTION_SSO = 47,
};

Table* vpd_table() {
    Table* t = get_sys_table(0, "SYS_VPD_POLICIES");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_VPD_POLICIES");
    return t;
}

char* dup(MemCtx* m, const char* s) { return s ? mc_strdup(m, s) : nullptr; }

bool is_yes(const char* s) { return s && !strcmp(s, "YES"); }

// The policy of the current row, its texts in mem.
VpdPolicy* read_policy(CScan* s, MemCtx* mem) {
    auto* p = (VpdPolicy*)mc_alloc0(mem, sizeof(VpdPolicy));
    p->head.obj_id = get_field_i4(s, "POLICY_ID");
    p->head.db_id = get_field_i4(s, "DB_ID");
    p->head.obj_type = OBJ_VPD;
    p->head.mem = mem;
    p->head.name = dup(mem, get_field_str(s, "POLICY_NAME"));
    p->func_owner = dup(mem, get_field_str(s, "PF_OWNER"));
    p->package = dup(mem, get_field_str(s, "PACKAGE"));
    p->function = dup(mem, get_field_str(s, "FUNCTION"));
    p->policy_type = dup(mem, get_field_str(s, "POLICY_TYPE"));
    p->select = is_yes(get_field_str(s, "SEL"));
    p->insert = is_yes(get_field_str(s, "INS"));
    p->update = is_yes(get_field_str(s, "UPD"));
    p->del = is_yes(get_field_str(s, "DEL"));
    p->index = is_yes(get_field_str(s, "IDX"));
    p->enabled = get_field_bool(s, "ENABLE");
    return p;
}

List* load_policies(int32_t db, int32_t obj_id, MemCtx* mem) {
    Table* sys = get_sys_table(0, "SYS_VPD_POLICIES");
    if (!sys) return nullptr;
    LMVar k{};
    set_i4(&k, obj_id);
    CScan s(db, sys, "OBJECT_ID", &k, false);
    List* out = nullptr;
    if (s.begin())
        while (s.next()) out = mc_lappend(mem, out, read_policy(&s, mem));
    return out;
}

int32_t schema_of(int32_t db, const char* name) {
    if (!name) return curr_thd()->schema_id;
    int32_t id = get_schema_id ? get_schema_id(db, name) : 0;
    if (id <= 0) lm_raise(3, SCHEMA_NOT_EXIST, name);
    return id;
}

void need_right(int32_t db, const ObjInfo& info) {
    int32_t user = curr_thd()->user_id;
    if (!sys_check_auth) lm_raise(3, ERR_NO_AUTH);
    if (sys_check_auth(db, user, info.obj_id, info.schema_id, info.user_id, (int8_t)info.obj_type, ACTION_ALTER))
        return;
    if (sys_check_auth(db, user, 0, 0, 0, 0, ACTION_SSO)) return;
    lm_raise(3, ERR_NO_AUTH);
}

// The guarded object opened exclusively, with its checks; null for a
// synonym that leads nowhere (nothing is done then).
LMDBObj* open_guarded(int32_t db, const ObjInfo& info, const char* name, bool adding) {
    if (info.obj_type == OBJ_TABLE) {
        // Asked before the open: the open's own lock would answer it.
        if (using_table(db, info.obj_id)) lm_raise(3, ERR_IN_USE, name);
        Table* t = open_table(db, info.obj_id, LOCK_X);
        if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
        if (adding && (t->head.is_sys || t->temp_type != TEMP_NONE)) lm_raise(3, ERR_SYS_TEMP, name);
        return &t->head;
    }
    View* v = open_view(db, info.obj_id, LOCK_X);
    if (!v) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (adding && v->head.is_sys) lm_raise(3, ERR_SYS_VIEW, name);
    return &v->head;
}

// The cached copy goes; the next use loads the object with its policies.
void close_cached(int32_t db, int32_t id) {
    auto* obj = (LMDBObj*)cache_get_obj(db, id);
    if (!obj) return;
    if (obj->obj_type == OBJ_TABLE) close_table((Table*)obj, 0);
    else if (obj->obj_type == OBJ_VIEW) close_view((View*)obj);
}

// Writes the policy's rows: SYS_VPD_POLICIES and the SYS_OBJECTS entry.
void reg_vpd_policy(int32_t db, int32_t id, const char* policy, const char* obj_schema_name, const char* obj_name,
                    const ObjInfo& info, const char* func_schema, const char* function, const char* types, bool chk,
                    bool enable) {
    Thd* thd = curr_thd();
    char* fn = mc_strdup(curr_mem(), function);
    char* pkg = nullptr;
    if (char* dot = strchr(fn, '.')) {
        *dot = 0;
        pkg = fn;
        fn = dot + 1;
        if (strchr(fn, '.')) lm_raise(3, ERR_BAD_NAME, pkg);
    }
    if ((pkg && strlen(pkg) >= NAME_MAX) || strlen(fn) >= NAME_MAX) lm_raise(3, ERR_NAME_LONG, (int)NAME_MAX);
    Table* t = vpd_table();
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", thd->user_id);
    set_field_i4(r, t, "POLICY_ID", id);
    set_field_str(r, t, "OBJECT_OWNER", obj_schema_name);
    set_field_str(r, t, "OBJECT_NAME", obj_name);
    set_field_i4(r, t, "OBJECT_ID", info.obj_id);
    set_field_str(r, t, "POLICY_NAME", policy);
    set_field_str(r, t, "PF_OWNER", func_schema);
    set_field_str(r, t, "PACKAGE", pkg);
    set_field_str(r, t, "FUNCTION", fn);
    static const char* const cols[] = {"SEL", "INS", "UPD", "DEL", "IDX"};
    static const char* const words[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "INDEX"};
    for (int i = 0; i < 5; i++)
        set_field_str(r, t, cols[i], types ? (strstr(types, words[i]) ? "YES" : "NO") : nullptr);
    set_field_bool(r, t, "CHK_OPTION", chk);
    set_field_bool(r, t, "ENABLE", enable);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    set_field_i8(r, t, "CREATE_TIME", (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000);
    insert_cata_row(t, r);
    reg_obj_info(db, thd->user_id, info.schema_id, id, policy, OBJ_VPD, thd->user_id < 0);
}

}  // namespace

void load_obj_vpd_policies(Table* t) { t->vpd_policies = load_policies(t->head.db_id, t->head.obj_id, t->head.mem); }

void load_view_vpd_policies(View* v) { v->policies = load_policies(v->head.db_id, v->head.obj_id, v->head.mem); }

void cata_cre_vpd_policy(const char* policy, const char* obj_schema, const char* obj_name, const char* func_schema,
                         const char* function, const char* types, bool chk, bool enable) {
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    int32_t schema = schema_of(db, obj_schema);
    if (func_schema) (void)schema_of(db, func_schema);
    DdlFrame frame;
    ObjInfo taken = get_obj_info_nosyo(db, schema, policy);
    if (taken.obj_type) lm_raise(3, ERR_NAME_TAKEN, obj_type_name(taken.obj_type), policy);
    // A local temporary table has no catalog entry, so the look-up below
    // would call it missing; the session sees it before any catalog object
    // of that name, and it takes no policy.
    if (Table* tmp = find_temp_table(db, schema, obj_name); tmp && tmp->temp_type == TEMP_LOCAL)
        lm_raise(3, ERR_SYS_TEMP, obj_name);
    ObjInfo info = get_obj_info(db, schema, obj_name);
    if (info.obj_type == OBJ_SYNONYM || info.obj_type == OBJ_PUB_SYNONYM) {
        frame.commit();
        return;
    }
    if (info.obj_type != OBJ_TABLE && info.obj_type != OBJ_VIEW) lm_raise(3, ERR_TEXT, "object_name not exist");
    need_right(db, info);
    open_guarded(db, info, obj_name, true);
    int32_t id = alloc_oid(db);
    char* schema_name = obj_schema ? mc_strdup(curr_mem(), obj_schema) : get_schema_name(db, schema);
    reg_vpd_policy(db, id, policy, schema_name, obj_name, info, func_schema, function, types, chk, enable);
    close_cached(db, info.obj_id);
    notify_at_commit(db, info.obj_id, NOTICE_ADDED, id, nullptr);
    frame.commit();
}

void drop_vpd_policy_by_name(int32_t db, const char* obj_schema, const char* obj_name, const char* policy) {
    int32_t schema = schema_of(db, obj_schema);
    DdlFrame frame;
    ObjInfo info = get_obj_info(db, schema, obj_name);
    if (info.obj_type != OBJ_TABLE && info.obj_type != OBJ_VIEW && info.obj_type != OBJ_SYNONYM &&
        info.obj_type != OBJ_PUB_SYNONYM)
        lm_raise(3, ERR_TEXT, "object_name not exist");
    ObjInfo p = get_obj_info_nosyo(db, schema, policy);
    if (p.obj_type != OBJ_VPD) lm_raise(3, ERR_NO_OBJECT, policy);
    if (info.obj_type == OBJ_SYNONYM || info.obj_type == OBJ_PUB_SYNONYM) {
        frame.commit();
        return;
    }
    // The right is asked on the named object: the policy must guard that
    // object, or a right on one object would drop another's policy.
    {
        LMVar k{};
        set_i4(&k, p.obj_id);
        CScan s(db, vpd_table(), "POLICY_ID", &k, false);
        if (!s.begin() || !s.next() || get_field_i4(&s, "OBJECT_ID") != info.obj_id)
            lm_raise(3, ERR_NO_OBJECT, policy);
    }
    need_right(db, info);
    open_guarded(db, info, obj_name, false);
    drop_vpd_policy_by_id(db, p.obj_id);
    frame.commit();
}

void drop_vpd_policy_by_id(int32_t db, int32_t policy_id) {
    LMVar k{};
    set_i4(&k, policy_id);
    CScan s(db, vpd_table(), "POLICY_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        int32_t obj = get_field_i4(&s, "OBJECT_ID");
        s.remove();
        delete_obj_info(db, policy_id);
        close_cached(db, obj);
        notify_at_commit(db, obj, NOTICE_DROPPED, policy_id, nullptr);
    }
}

void drop_obj_vpd_policies(int32_t db, int32_t obj_id) {
    Table* sys = get_sys_table(0, "SYS_VPD_POLICIES");
    if (!sys) return;
    LMVar k{};
    set_i4(&k, obj_id);
    CScan s(db, sys, "OBJECT_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        delete_obj_info(db, get_field_i4(&s, "POLICY_ID"));
        s.remove();
    }
}
