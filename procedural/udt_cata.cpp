// User-defined types in the catalog: the SYS_TYPES row, the descriptors of
// varray and nested-table types built from it, found by name and by id
// (the cache, else a load), closed, dropped and recompiled. Object types
// (attributes and methods) are refused at CREATE TYPE, so only the two
// collection kinds are ever stored.
//
// A cached type is a UdtEntry: the catalog head the cache keys on, and the
// descriptor (TVarray or TTable carrying its catalog id, database and
// owner). Both live in the entry's own memory, freed by close_udt.
//
// Locks: the type's object lock in the caller's mode (DDL takes it in X
// through the dependency routines), and the database's catalog load lock
// to load; the cache is looked at again under the load lock, by name and
// by id alike, so two loaders on one node never both build a type.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/obj_state.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "procedural/compiler.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/udt.h"
#include "types/array/udt_pack.h"
#include "runtime/startup.h"

namespace {

enum {
    E_UDT_NOT_EXIST = 363,  // UDT类型%s不存在
    E_UDT_DEPEND = 362,     // 存在对类型%s依赖的项目
    E_UDT_INVALID = 898,    // UDT类型%s被标识为失效
    E_MEMBER_TYPE = 358,    // 成员类型%s未定义
    E_MEM_VAR_TYPE = 345,   // 成员变量%s类型错误
    E_UDT_MAX = 1265,       // 自定义类型%s的成员最大数量为%d
    E_SYS_OBJ = 1001,
    ACTION_ALTER = 26,
    ACTION_DROP = 32,
    NOTICE_RELOAD = 26,
    NOTICE_CLOSE = 32,
    MODI_DROP = 10,
    SYS_TYPES_COLS = 20,
    KIND_OBJECT = 1001,
    KIND_VARRAY = 1004,
    KIND_TABLE = 1005,
};

struct UdtEntry {
    LMDBObj head;
    TType* type;
};

Table* types_tab(int32_t err) {
    Table* t = get_sys_table(0, "SYS_TYPES");
    if (!t) lm_raise(3, err, "SYS_TYPES");
    return t;
}

UdtEntry* cached_entry(int32_t db, int32_t id) {
    auto* o = (LMDBObj*)cache_get_obj(db, id);
    return o && o->obj_type == OBJ_UDT ? (UdtEntry*)o : nullptr;
}

void free_entry(UdtEntry* e) {
    if (MemCtx* m = e->head.mem) {
        m->clear(m);
        mc_free(m);
    }
    if (e->head.name) mc_free(e->head.name);
    mc_free(e);
}

}  // namespace

// The element type of a collection type: built-in or user-defined (358 when
// none; 345 for a type held as a large-object descriptor).
TType* udt_elem_type(int32_t db, const char* name) {
    TType* t = nullptr;
    try {
        t = get_type(name);
    } catch (LMEx1&) {
        t = nullptr;
    }
    if (!t) t = get_udt(db, -1, name, LOCK_S);
    if (!t) lm_raise(3, E_MEMBER_TYPE, name ? name : "");
    if (t->is_lob) lm_raise(3, E_MEM_VAR_TYPE, name);
    return t;
}

// A varray (limit > 0) or nested-table (limit 0) descriptor in mem.
TType* make_udt_collection(MemCtx* mem, int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                           int32_t kind, const char* elem_name, int32_t limit, int32_t elem_typmod) {
    TType* elem = udt_elem_type(db, elem_name);
    if (kind == KIND_VARRAY) {
        if (limit <= 0) lm_raise(3, E_UDT_MAX, "VARRAY", 2147483647);
        auto* v = (TVarray*)mc_alloc0(mem, sizeof(TVarray));
        v->tag = 14;
        v->name = mc_strdup(mem, name);
        v->type_id = TYPE_VARRAY;
        v->length = -1;
        v->output = udt_output;
        v->elem = elem;
        v->elem_typmod = elem_typmod;
        v->limit = limit;
        v->schema_id = schema;
        v->udt_id = id;
        v->udt_db = db;
        v->udt_owner = owner;
        return v;
    }
    auto* t = (TTable*)mc_alloc0(mem, sizeof(TTable));
    t->tag = 13;
    t->name = mc_strdup(mem, name);
    t->type_id = TYPE_NESTED_TAB;
    t->length = -1;
    t->output = udt_output;
    t->elem = elem;
    t->elem_typmod = elem_typmod;
    t->count = 1000;
    t->schema_id = schema;
    t->udt_id = id;
    t->udt_db = db;
    t->udt_owner = owner;
    return t;
}

namespace {

// Loads the type of that schema and name; null when there is no row or it
// is no collection type (object types are never stored).
UdtEntry* load_udt(int32_t db, int32_t schema, const char* name) {
    Table* t = get_sys_table(0, "SYS_TYPES");
    if (!t) return nullptr;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "TYPE_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) return nullptr;
    int32_t kind = get_field_i4(&scan, "UDT_TYPE");
    if (kind != KIND_VARRAY && kind != KIND_TABLE) return nullptr;
    int32_t id = get_field_i4(&scan, "TYPE_ID");
    int32_t owner = get_field_i4(&scan, "USER_ID");
    char* elem = get_field_str(&scan, "MEMBER_DT");
    int32_t scale = get_field_i4(&scan, "MEMBER_SCALE");
    int32_t limit = get_field_i4(&scan, "MEMBER_NUM");
    int64_t rowver = get_field_i8(&scan, "ROWVER");
    bool is_sys = get_field_bool(&scan, "IS_SYS");
    char* tname = get_field_str(&scan, "TYPE_NAME");
    scan.release();
    auto* e = (UdtEntry*)mc_alloc0(cata_mem, sizeof(UdtEntry));
    e->head.obj_type = OBJ_UDT;
    e->head.db_id = db;
    e->head.schema_id = schema;
    e->head.owner_id = owner;
    e->head.obj_id = id;
    e->head.row_ver = rowver;
    e->head.is_sys = is_sys ? 1 : 0;
    e->head.name = mc_strdup(cata_mem, tname ? tname : name);
    e->head.mem = create_bin_mem(cata_mem, 1024, false, 0);
    try {
        e->type = make_udt_collection(e->head.mem, db, schema, owner, id, e->head.name, kind, elem, limit, scale);
    } catch (LMEx1&) {
        free_entry(e);
        throw;
    }
    cache_add_obj(db, schema, e->head.name, e);
    return e;
}

// The load under the catalog load lock, the cache looked at again first;
// a load that fails answers null with nothing left on the thread.
TType* load_locked(int32_t db, int32_t schema, const char* name, int32_t id) {
    LoadLockGuard load_lock(table_load_lock_id(db));
    if (UdtEntry* e = cached_entry(db, id)) return e->type;
    Thd* t = curr_thd();
    void* errs = t->parse_errors;
    try {
        UdtEntry* e = load_udt(db, schema, name);
        return e ? e->type : nullptr;
    } catch (LMEx1&) {
        clear_thd_error();
        t->parse_errors = errs;
        return nullptr;
    }
}

}  // namespace

TType* get_udt(int db, int schema, const char* name, LockT mode) {
    if (!name) return nullptr;
    ObjInfo info = get_obj_info(db, schema > 0 ? schema : 0, name);
    if (info.obj_type != OBJ_UDT) return nullptr;
    if (mode != LOCK_NONE) glock(proc_obj_lock_id(db, info.obj_id), mode, -1);
    if (UdtEntry* e = cached_entry(db, info.obj_id)) return e->type;
    return load_locked(db, info.schema_id, info.obj_name ? info.obj_name : name, info.obj_id);
}

TType* get_udt(int32_t udt_id, int32_t db_id) {
    int32_t db = db_id ? db_id : curr_thd()->db_id;
    if (UdtEntry* e = cached_entry(db, udt_id)) return e->type;
    ObjInfo info{};
    if (!cache_get_obj_info(db, udt_id, &info) || info.obj_type != OBJ_UDT || !info.obj_name) return nullptr;
    glock(proc_obj_lock_id(db, udt_id), LOCK_S, -1);
    return load_locked(db, info.schema_id, info.obj_name, udt_id);
}

void close_udt(LMDBObj* obj) {
    if (!obj) return;
    auto* e = (UdtEntry*)obj;
    if (cache_get_obj(e->head.db_id, e->head.obj_id) == (void*)e) cache_remove_obj(e->head.db_id, e->head.obj_id);
    free_entry(e);
}

void register_udt(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t kind,
                  const char* elem, int32_t elem_typmod, int32_t limit, const char* spec, const char* comments) {
    Table* t = types_tab(ERR_INSERT_SYS_TAB);
    bool is_sys = curr_thd()->user_id < 0;
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_TYPES_COLS));
    rec->col_num = SYS_TYPES_COLS;
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "SCHEMA_ID", schema);
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_i4(rec, t, "TYPE_ID", id);
    set_field_str(rec, t, "TYPE_NAME", name);
    set_field_i4(rec, t, "UDT_TYPE", kind);
    set_field_i4(rec, t, "SUPER_ID", 0);
    set_field_str(rec, t, "MEMBER_DT", elem);
    set_field_i4(rec, t, "MEMBER_SCALE", elem_typmod);
    set_field_i4(rec, t, "MEMBER_NUM", limit);
    set_field_str(rec, t, "LANGUAGE", "PL/SQL");
    set_field_clob(rec, t, "SPEC", spec);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "VALID", 1);
    if (comments && *comments) set_field_str(rec, t, "COMMENTS", comments);
    set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
    insert_cata_row(t, rec);
    reg_obj_info(db, owner, schema, id, name, OBJ_UDT, is_sys);
}

void drop_udt(int db, const char* name, int cascade) {
    Thd* thd = curr_thd();
    ObjInfo info = get_obj_info(db, thd->schema_id, name);
    if (info.obj_type != OBJ_UDT) lm_raise(3, E_UDT_NOT_EXIST, name);
    if (info.is_sys) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_UDT), name);
    if (!sys_check_auth || !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_UDT, ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    // CASCADE lets code that uses the type go (it is invalidated); a table
    // or an index that stores it still holds the type.
    if (cascade == 0 ? check_depend(db, info.obj_id) : check_tab_depend(db, info.obj_id))
        lm_raise(3, E_UDT_DEPEND, name);
    drop_udt(db, info);
    const char* text = thd->sql_text ? thd->sql_text : "";
    if (modi_send_ddl) modi_send_ddl(MODI_DROP, db, info.schema_id, OBJ_UDT, info.obj_id, text, nullptr, false);
}

void drop_udt(int32_t db, const ObjInfo& info) {
    invalidate_depend_objs(db, OBJ_UDT, info.obj_id, ddl_timeout, true, true, true);
    notify_other_nodes(db, info.obj_id, NOTICE_CLOSE, 0, nullptr);
    if (UdtEntry* e = cached_entry(db, info.obj_id)) close_udt(&e->head);
    remove_depend(db, info.obj_id);
    Table* t = types_tab(ERR_DEL_SYS_TAB);
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    CScan scan(db, t, "TYPE_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_UDT_NOT_EXIST, info.obj_name);
    scan.remove();
    drop_synonym_of(db, info.schema_id, info.obj_name);
    del_obj_audits(db, info.obj_id);
    remove_acls(db, info.obj_id, OBJ_UDT);
    delete_obj_info(db, info.obj_id);
}


void recompile_udt(int db, const char* name) {
    Thd* t = curr_thd();
    ObjInfo info = get_obj_info(db, t->schema_id, name);
    if (info.obj_type != OBJ_UDT) lm_raise(3, E_UDT_NOT_EXIST, name);
    if (!sys_check_auth ||
        !sys_check_auth(db, t->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_UDT, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    close_depend_objs(db, OBJ_UDT, info.obj_id, ddl_timeout, true, true, 0);
    notify_other_nodes(db, info.obj_id, NOTICE_RELOAD, 0, nullptr);
    if (UdtEntry* e = cached_entry(db, info.obj_id)) close_udt(&e->head);
    Table* tab = get_sys_table(0, "SYS_TYPES");
    if (!tab) lm_raise(3, ERR_MODI_SYS_TAB, "SYS_TYPES");
    bool valid;
    {
        LMVar nv{}, sv{};
        SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
        set_i4(&sv, info.schema_id);
        CScan scan(db, tab, "TYPE_NAME", &nv, false);
        scan.add_key("SCHEMA_ID", &sv);
        if (!scan.begin() || !scan.next()) lm_raise(3, E_UDT_NOT_EXIST, name);
        valid = get_field_bool(&scan, "VALID");
    }
    // Rebuilt from the row and cached; its errors (358 for an element type
    // that is gone) are raised as they are and leave VALID as it was.
    UdtEntry* e;
    {
        LoadLockGuard load_lock(table_load_lock_id(db));
        e = load_udt(db, info.schema_id, info.obj_name);
    }
    if (!e) lm_raise(3, E_UDT_NOT_EXIST, name);
    // The dependency on a user-defined element type is registered again for
    // the element the rebuilt type found: a DROP of that element must still
    // see this type.
    remove_depend(db, info.obj_id);
    TType* elem = e->type->type_id == TYPE_VARRAY ? ((TVarray*)e->type)->elem : ((TTable*)e->type)->elem;
    int32_t elem_id = 0, elem_owner = 0;
    if (elem && elem->tag == 14 && elem->type_id == TYPE_VARRAY) {
        elem_id = ((TVarray*)elem)->udt_id;
        elem_owner = ((TVarray*)elem)->udt_owner;
    } else if (elem && elem->tag == 13 && elem->type_id == TYPE_NESTED_TAB) {
        elem_id = ((TTable*)elem)->udt_id;
        elem_owner = ((TTable*)elem)->udt_owner;
    }
    if (elem_id > 0) reg_depend(db, OBJ_UDT, elem_owner, elem_id, OBJ_UDT, e->head.owner_id, info.obj_id);
    if (!valid) set_obj_valid(db, OBJ_UDT, info.obj_id, true);
}
