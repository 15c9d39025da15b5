// The view statements' side of the catalog: the rewrite of an existing
// view's row (CREATE OR REPLACE VIEW), DROP VIEW by name with its checks, and
// the removal of a view that passed them (also the registry's drop by id).
//
// Both run under the database DDL lock their statement handlers hold; the
// removal takes the object locks of the view and its dependants in X within
// ddl_timeout.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/notice_at_commit.h"
#include "catalog/vpd_policy.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/registry.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

enum {
    E_VIEW_NO_EXIST = 206,  // 视图%s不存在
    E_VIEW_DEPEND = 207,    // 存在对视图%s依赖的对象
    E_SYS_OBJ = 1001,       // 不能更改或删除系统%s对象%s
    ACTION_DROP = 32,
    NOTICE_CLOSE = 32,
    MODI_DROP_VIEW = 10,
    SYS_VIEWS_COLS = 13,
};

Record* views_rec() {
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_VIEWS_COLS));
    rec->col_num = SYS_VIEWS_COLS;
    return rec;
}

Table* views_tab(int32_t err) {
    Table* t = get_sys_table(0, "SYS_VIEWS");
    if (!t) lm_raise(3, err, "SYS_VIEWS");
    return t;
}

}  // namespace

int32_t replace_view_def(int32_t db, int32_t owner, int32_t schema, const char* name, const char* text,
                         int32_t option, bool valid, const char* comment) {
    Table* t = views_tab(ERR_INSERT_SYS_TAB);
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "VIEW_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_VIEW_NO_EXIST, name);
    int32_t id = get_field_i4(&scan, "VIEW_ID");
    Record* rec = views_rec();
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_clob(rec, t, "DEFINE", text);
    set_field_i4(rec, t, "OPTION", option);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "VALID", valid ? 1 : 0);
    // A null comment leaves the column as it is; an empty one clears it.
    if (comment) set_field_str(rec, t, "COMMENTS", *comment ? comment : nullptr);
    scan.update(rec);
    return id;
}

void drop_view(int32_t db, const char* name, int32_t cascade, bool if_exists) {
    Thd* thd = curr_thd();
    ObjInfo info = get_obj_info(db, thd->schema_id, name);
    if (info.obj_type != OBJ_VIEW) {
        lm_raise(if_exists ? 1 : 3, E_VIEW_NO_EXIST, name);
        return;
    }
    if (info.is_sys) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_VIEW), name);
    if (!sys_check_auth || !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_VIEW,
                                           ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    if (cascade == 0 && check_depend(db, info.obj_id)) lm_raise(3, E_VIEW_DEPEND, name);
    drop_view(db, info);
    const char* text = thd->sql_text ? thd->sql_text : "";
    modi_send_ddl(MODI_DROP_VIEW, thd->db_id, info.schema_id, OBJ_VIEW, info.obj_id, text, nullptr, false);
}

void drop_view(int32_t db, const ObjInfo& info) {
    invalidate_depend_objs(db, OBJ_VIEW, info.obj_id, ddl_timeout, true, true, true);
    notify_at_commit(db, info.obj_id, NOTICE_CLOSE, 0, nullptr);
    if (auto* o = (LMDBObj*)cache_get_obj(db, info.obj_id); o && o->obj_type == OBJ_VIEW) close_view((View*)o);
    Table* t = views_tab(ERR_DEL_SYS_TAB);
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    CScan scan(db, t, "VIEW_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_VIEW_NO_EXIST, info.obj_name);
    drop_synonym_of(db, info.schema_id, info.obj_name);
    // Harmless where absent: CREATE TRIGGER and GRANT are refused, so no
    // INSTEAD OF trigger or grant names the view.
    remove_depend(db, info.obj_id);
    if (delete_trig_defines) delete_trig_defines(db, info.obj_id);
    delete_view_column_infos(db, info.obj_id);
    remove_acls(db, info.obj_id, OBJ_VIEW);
    drop_obj_vpd_policies(db, info.obj_id);
    scan.remove();
    delete_obj_info(db, info.obj_id);
}
