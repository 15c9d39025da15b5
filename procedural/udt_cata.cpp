// User-defined types in the catalog: the SYS_TYPES row, the descriptors
// of object, varray and nested-table types built from it, found by name and
// by id (the cache, else a load), closed, dropped and recompiled, and the
// stored body of an object type.
//
// A cached type is a UdtEntry: the catalog head the cache keys on, and the
// descriptor (TObject, TVarray or TTable carrying its catalog id, database
// and owner). Both live in the entry's own memory, the compiled methods of
// an object type in its body memory; close_udt frees both.
//
// States of an entry:
//   absent --get_udt: load under the catalog load lock--> loading
//   loading (on the loader's loading list only: its own members and method
//            bodies find it by name and id; no other thread can)
//   loading --built--> cached (added to the cache, taken off the list)
//   loading --fails--> absent (freed; the load answers null, 898 inside)
//   cached --DROP, RECOMPILE, REPLACE, a body stored--> absent (close_udt)
// Invariants:
//  1. No thread but the loader ever sees a descriptor being built: another
//     reader finds nothing in the cache, takes the load lock (which the
//     loader holds until the entry is cached or freed) and looks again.
//  2. One node builds a type once: the cache is looked at again under the
//     load lock, by name and by id alike.
//
// Locks: the type's object lock in the caller's mode (DDL takes it in X
// through the dependency routines), and the database's catalog load lock
// to load.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/notice_at_commit.h"
#include "catalog/obj_state.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/interpreter/plan_cache.h"
#include "procedural/compiler.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/auth_chk.h"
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
    E_COMPILE = 597,        // 代码编译错误
    E_NO_UDT = 489,         // 自定义类型%s未声明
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

// The entry on the thread's loading list while it is built.
struct Loading {
    Thd* t;
    LMDBObj* o;
    explicit Loading(LMDBObj* obj) : t(curr_thd()), o(obj) { t->loading_objs = mc_lcons(cata_mem, o, t->loading_objs); }
    ~Loading() { t->loading_objs = lremove(o, t->loading_objs); }
};

// The thread's schema and user made the type's owner's while its
// declaration resolves (its names are the owner's).
struct AsOwner {
    Thd* t;
    int32_t schema, user;
    AsOwner(int32_t s, int32_t u) : t(curr_thd()), schema(t->schema_id), user(t->user_id) {
        t->schema_id = s;
        t->user_id = u;
    }
    ~AsOwner() {
        t->schema_id = schema;
        t->user_id = user;
    }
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
    if (e->type && e->type->type_id == TYPE_OBJECT) {
        auto* o = (TObject*)e->type;
        for (int32_t i = 0; i < o->method_num; i++)
            if (o->methods[i]) drop_image_plans(((Procedure*)o->methods[i])->consts);
    }
    if (e->type && e->type->type_id == TYPE_OBJECT)
        if (MemCtx* b = ((TObject*)e->type)->body_mem) {
            b->clear(b);
            mc_free(b);
        }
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

namespace {

// A varray (limit > 0) or nested-table (limit 0) descriptor in mem of the
// element type elem.
TType* build_collection(MemCtx* mem, int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                        int32_t kind, TType* elem, int32_t limit, int32_t elem_typmod) {
    if (kind == KIND_VARRAY) {
        if (limit <= 0) lm_raise(3, E_UDT_MAX, "VARRAY", 2147483647);
        auto* v = (TVarray*)mc_alloc0(mem, sizeof(TVarray));
        v->tag = 14;
        v->name = mc_strdup(mem, name);
        v->type_id = TYPE_VARRAY;
        v->length = -1;
        v->output = udt_output;
        v->restore = udt_restore;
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
    t->restore = udt_restore;
    t->elem = elem;
    t->elem_typmod = elem_typmod;
    t->count = 1000;
    t->schema_id = schema;
    t->udt_id = id;
    t->udt_db = db;
    t->udt_owner = owner;
    return t;
}

}  // namespace

TType* make_udt_collection(MemCtx* mem, int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                           int32_t kind, const char* elem_name, int32_t limit, int32_t elem_typmod) {
    TType* elem = udt_elem_type(db, elem_name);
    return build_collection(mem, db, schema, owner, id, name, kind, elem, limit, elem_typmod);
}

namespace {

// A new entry for a type row, not cached, in parent (null: cata_mem).
UdtEntry* new_entry(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int64_t rowver, bool is_sys,
                    MemCtx* parent = nullptr) {
    if (!parent) parent = cata_mem;
    auto* e = (UdtEntry*)mc_alloc0(parent, sizeof(UdtEntry));
    e->head.obj_type = OBJ_UDT;
    e->head.db_id = db;
    e->head.schema_id = schema;
    e->head.owner_id = owner;
    e->head.obj_id = id;
    e->head.row_ver = rowver;
    e->head.is_sys = is_sys ? 1 : 0;
    e->head.name = mc_strdup(parent, name);
    e->head.mem = create_bin_mem(parent, 1024, false, 0);
    return e;
}

UdtEntry* build_udt_entry(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t kind,
                          const char* spec, const char* body, const char* elem, int32_t scale, int32_t limit,
                          int64_t rowver, bool is_sys, bool reg_deps, UdtDecl* decl, MemCtx* parent = nullptr) {
    UdtEntry* e = new_entry(db, schema, owner, id, name, rowver, is_sys, parent);
    try {
        if (kind == KIND_OBJECT) {
            // Built on the loading list, so that the type's own name finds
            // it while its members and method bodies resolve.
            Loading mark(&e->head);
            AsOwner as(schema, owner);
            TObject* o = make_udt_obj(e->head.mem, db, schema, owner, id, e->head.name, spec, decl, reg_deps, &e->type);
            if (!o) lm_raise(3, E_UDT_INVALID, name);
            if (body && *body) compile_objt_body(db, o, body, nullptr);
        } else if (!parent) {
            e->type = make_udt_collection(e->head.mem, db, schema, owner, id, e->head.name, kind, elem, limit, scale);
        } else {
            // The layout of a stored column's collection: an element type
            // whose method body broke is taken by its attributes alone too.
            TType* et = nullptr;
            try {
                et = udt_elem_type(db, elem);
            } catch (LMEx1&) {
                clear_thd_error();
                et = udt_column_type(db, elem, parent);
                if (!et) lm_raise(3, E_MEMBER_TYPE, elem ? elem : "");
            }
            e->type = build_collection(e->head.mem, db, schema, owner, id, e->head.name, kind, et, limit, scale);
        }
    } catch (LMEx1&) {
        free_entry(e);
        throw;
    }
    return e;
}

// Loads the type of that schema and name; null when there is no row or its
// kind is none of the three. An object type whose declaration or body no
// longer compiles raises 898. With a layout context the body is left out
// and the entry is built in that context, not cached: it goes with it.
UdtEntry* load_udt(int32_t db, int32_t schema, const char* name, MemCtx* layout_mem = nullptr) {
    bool layout_only = layout_mem != nullptr;
    Table* t = get_sys_table(0, "SYS_TYPES");
    if (!t) return nullptr;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "TYPE_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) return nullptr;
    int32_t kind = get_field_i4(&scan, "UDT_TYPE");
    if (kind != KIND_VARRAY && kind != KIND_TABLE && kind != KIND_OBJECT) return nullptr;
    int32_t id = get_field_i4(&scan, "TYPE_ID");
    int32_t owner = get_field_i4(&scan, "USER_ID");
    char* elem = kind == KIND_OBJECT ? nullptr : get_field_str(&scan, "MEMBER_DT");
    int32_t scale = kind == KIND_OBJECT ? 0 : get_field_i4(&scan, "MEMBER_SCALE");
    int32_t limit = kind == KIND_OBJECT ? 0 : get_field_i4(&scan, "MEMBER_NUM");
    char* spec = kind == KIND_OBJECT ? get_field_clob(&scan, "SPEC") : nullptr;
    char* body = kind == KIND_OBJECT && !layout_only ? get_field_clob(&scan, "BODY") : nullptr;
    int64_t rowver = get_field_i8(&scan, "ROWVER");
    bool is_sys = get_field_bool(&scan, "IS_SYS");
    char* tname = get_field_str(&scan, "TYPE_NAME");
    scan.release();
    const char* n = tname ? tname : name;
    UdtEntry* e;
    if (kind == KIND_OBJECT) {
        Thd* thd = curr_thd();
        void* errs = thd->parse_errors;
        int32_t pos = get_src_pos();
        thd->parse_errors = nullptr;
        try {
            e = build_udt_entry(db, schema, owner, id, n, kind, spec, body, nullptr, 0, 0, rowver, is_sys, false, nullptr,
                                layout_mem);
        } catch (LMEx1&) {
            // A position in the stored text means nothing to the statement
            // that caused the load.
            clear_thd_error();
            thd->parse_errors = errs;
            set_src_pos(pos);
            lm_raise(3, E_UDT_INVALID, n);
        }
        thd->parse_errors = errs;
        set_src_pos(pos);
    } else {
        e = build_udt_entry(db, schema, owner, id, n, kind, nullptr, nullptr, elem, scale, limit, rowver, is_sys, false,
                            nullptr, layout_mem);
    }
    if (!layout_only) cache_add_obj(db, schema, e->head.name, e);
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
    if (mode != LOCK_NONE && glock(proc_obj_lock_id(db, info.obj_id), mode, -1) == LOCK_REFUSED) return nullptr;
    if (UdtEntry* e = cached_entry(db, info.obj_id)) return e->type;
    return load_locked(db, info.schema_id, info.obj_name ? info.obj_name : name, info.obj_id);
}

TType* udt_column_type(int32_t db, const char* name, MemCtx* mem) {
    // Without a thread there is no transaction to hold the type's lock.
    Thd* t = curr_thd();
    if (!name || !mem || !t) return nullptr;
    ObjInfo info = get_obj_info(db, 0, name);
    if (info.obj_type != OBJ_UDT) return nullptr;
    if (glock(proc_obj_lock_id(db, info.obj_id), LOCK_S, -1) == LOCK_REFUSED) return nullptr;
    if (UdtEntry* e = cached_entry(db, info.obj_id)) return e->type;
    const char* n = info.obj_name ? info.obj_name : name;
    if (TType* t = load_locked(db, info.schema_id, n, info.obj_id)) return t;
    // The type no longer loads whole (its method body names a dropped
    // object): the stored values need only its attributes. The layout is
    // kept out of the cache, so that code naming the type still finds it
    // invalid, and lives in the caller's memory.
    LoadLockGuard load_lock(table_load_lock_id(db));
    void* errs = t->parse_errors;
    try {
        UdtEntry* e = load_udt(db, info.schema_id, n, mem);
        return e ? e->type : nullptr;
    } catch (LMEx1&) {
        clear_thd_error();
        t->parse_errors = errs;
        return nullptr;
    }
}

TType* get_udt(int32_t udt_id, int32_t db_id) {
    int32_t db = db_id ? db_id : curr_thd()->db_id;
    if (UdtEntry* e = cached_entry(db, udt_id)) return e->type;
    ObjInfo info{};
    if (!cache_get_obj_info(db, udt_id, &info) || info.obj_type != OBJ_UDT || !info.obj_name) return nullptr;
    if (glock(proc_obj_lock_id(db, udt_id), LOCK_S, -1) == LOCK_REFUSED) return nullptr;
    return load_locked(db, info.schema_id, info.obj_name, udt_id);
}

TType* cached_udt_type(LMDBObj* obj) { return obj && obj->obj_type == OBJ_UDT ? ((UdtEntry*)obj)->type : nullptr; }

void close_udt(LMDBObj* obj) {
    if (!obj) return;
    auto* e = (UdtEntry*)obj;
    if (cache_get_obj(e->head.db_id, e->head.obj_id) == (void*)e) cache_remove_obj(e->head.db_id, e->head.obj_id);
    free_entry(e);
}

void register_udt(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t kind,
                  const char* elem, int32_t elem_typmod, int32_t limit, const char* spec, const char* comments,
                  int32_t super_id) {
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
    set_field_i4(rec, t, "SUPER_ID", super_id);
    if (kind != KIND_OBJECT) {
        set_field_str(rec, t, "MEMBER_DT", elem);
        set_field_i4(rec, t, "MEMBER_SCALE", elem_typmod);
        set_field_i4(rec, t, "MEMBER_NUM", limit);
    }
    set_field_str(rec, t, "LANGUAGE", "PL/SQL");
    set_field_clob(rec, t, "SPEC", spec);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "VALID", 1);
    if (comments && *comments) set_field_str(rec, t, "COMMENTS", comments);
    set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
    insert_cata_row(t, rec);
    reg_obj_info(db, owner, schema, id, name, OBJ_UDT, is_sys);
}

// OR REPLACE: the row keeps its id, name, schema and creation time; the
// kind, owner, supertype, texts and element description are the new
// type's, and the body is emptied ("" is no body).
void rewrite_udt(int32_t db, int32_t id, int32_t owner, int32_t kind, const char* elem, int32_t elem_typmod,
                 int32_t limit, const char* spec, const char* comments, int32_t super_id) {
    Table* t = types_tab(ERR_MODI_SYS_TAB);
    LMVar iv{};
    set_i4(&iv, id);
    CScan scan(db, t, "TYPE_ID", &iv, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_UDT_NOT_EXIST, "");
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_TYPES_COLS));
    rec->col_num = SYS_TYPES_COLS;
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_i4(rec, t, "UDT_TYPE", kind);
    set_field_i4(rec, t, "SUPER_ID", super_id);
    set_field_str(rec, t, "MEMBER_DT", kind == KIND_OBJECT ? "" : elem);
    set_field_i4(rec, t, "MEMBER_SCALE", kind == KIND_OBJECT ? 0 : elem_typmod);
    set_field_i4(rec, t, "MEMBER_NUM", kind == KIND_OBJECT ? 0 : limit);
    set_field_clob(rec, t, "SPEC", spec ? spec : "");
    set_field_clob(rec, t, "BODY", "");
    set_field_bool(rec, t, "VALID", 1);
    if (comments) set_field_str(rec, t, "COMMENTS", *comments ? comments : nullptr);
    scan.update(rec);
}

void reg_obj_body(int32_t db, int32_t id, const char* body) {
    Table* t = types_tab(ERR_MODI_SYS_TAB);
    LMVar iv{};
    set_i4(&iv, id);
    CScan scan(db, t, "TYPE_ID", &iv, true);
    if (!scan.begin() || !scan.next()) return;
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_TYPES_COLS));
    rec->col_num = SYS_TYPES_COLS;
    set_field_clob(rec, t, "BODY", body ? body : "");
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    scan.update(rec);
}

void check_object_type(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, UdtDecl* decl,
                       const char* spec) {
    UdtEntry* e = build_udt_entry(db, schema, owner, id, name, KIND_OBJECT, spec, nullptr, nullptr, 0, 0, 0, false, true,
                                  decl);
    free_entry(e);
}

void store_type_body(int32_t db, int32_t id, const char* text, UdtBody* body) {
    // Read from the row, not from a cached descriptor: a type whose stored
    // body no longer compiles cannot be loaded, and must still take a new
    // body.
    Table* tab = types_tab(ERR_MODI_SYS_TAB);
    char *spec, *name;
    int32_t schema, owner, kind;
    int64_t rowver;
    bool is_sys;
    {
        LMVar iv{};
        set_i4(&iv, id);
        CScan scan(db, tab, "TYPE_ID", &iv, false);
        if (!scan.begin() || !scan.next()) lm_raise(3, E_NO_UDT, "");
        kind = get_field_i4(&scan, "UDT_TYPE");
        spec = get_field_clob(&scan, "SPEC");
        name = get_field_str(&scan, "TYPE_NAME");
        schema = get_field_i4(&scan, "SCHEMA_ID");
        owner = get_field_i4(&scan, "USER_ID");
        rowver = get_field_i8(&scan, "ROWVER");
        is_sys = get_field_bool(&scan, "IS_SYS");
    }
    if (kind != KIND_OBJECT || !name) lm_raise(3, E_NO_UDT, name ? name : "");
    // The body is compiled against a descriptor of its own, built from the
    // stored declaration, with the cached one closed first so that the
    // type's name finds only the new one; a body that fails stores
    // nothing, and the next use loads the type as it was.
    invalidate_depend_objs(db, OBJ_UDT, id, ddl_timeout, true, true, false);
    if (UdtEntry* cached = cached_entry(db, id)) close_udt(&cached->head);
    remove_depend(db, id);
    UdtEntry* e = new_entry(db, schema, owner, id, name, rowver, is_sys);
    try {
        Loading mark(&e->head);
        AsOwner as(schema, owner);
        TObject* o = make_udt_obj(e->head.mem, db, schema, owner, id, e->head.name, spec, nullptr, true, &e->type);
        if (!o) lm_raise(3, E_UDT_INVALID, name);
        compile_objt_body(db, o, text, body);
        reg_obj_body(db, id, text);
        for (List* l = o->auth_chks; l; l = l->next) reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_UDT, owner, id);
    } catch (LMEx1&) {
        free_entry(e);
        throw;
    }
    free_entry(e);
    // The next use loads the type with its new body.
    notify_at_commit(db, id, NOTICE_RELOAD, 0, nullptr);
}

void close_cached_udt(int32_t db, int32_t id) {
    if (UdtEntry* e = cached_entry(db, id)) close_udt(&e->head);
}

void drop_udt(int db, const char* name, int cascade) {
    Thd* thd = curr_thd();
    ObjInfo info = get_obj_info(db, thd->schema_id, name);
    if (info.obj_type != OBJ_UDT) lm_raise(3, E_UDT_NOT_EXIST, name);
    if (info.is_sys) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_UDT), name);
    if (!sys_check_auth || !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_UDT, ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    if (cascade == 0) {
        if (check_depend(db, info.obj_id)) lm_raise(3, E_UDT_DEPEND, name);
        drop_udt(db, info);
    } else {
        // CASCADE lets the code that uses the type go (it is invalidated)
        // and drops the types built on it (a subtype, a collection of it,
        // an object with an attribute of it), which could never be loaded
        // again, each under the same rules: the DROP right on it (168), and
        // no table or index holding it or any of them (362), since their
        // rows hold its values.
        List* deps = get_depend_list(db, info.obj_id);
        List* types = nullptr;  // ObjInfo*, the last found first
        List* ids = lappendi(nullptr, info.obj_id);  // the type and those built on it
        for (List* l = deps; l; l = l->next) {
            auto* o = (DependObj*)l->datum.ptr;
            bool on_type = int_member(o->id1, ids);
            if ((o->type2 == OBJ_TABLE || o->type2 == OBJ_INDEX) && on_type) lm_raise(3, E_UDT_DEPEND, name);
            if (o->type2 != OBJ_UDT || !on_type || int_member(o->id2, ids)) continue;
            ids = lappendi(ids, o->id2);
            ObjInfo d = get_obj_info(db, o->id2);
            if (d.obj_type != OBJ_UDT) continue;
            if (d.is_sys) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_UDT), d.obj_name ? d.obj_name : "");
            if (!sys_check_auth(db, thd->user_id, d.obj_id, d.schema_id, d.user_id, OBJ_UDT, ACTION_DROP))
                lm_raise(3, ERR_NO_AUTH);
            auto* keep = (ObjInfo*)mc_alloc0(curr_mem(), sizeof(ObjInfo));
            *keep = d;
            types = lcons(keep, types);
        }
        for (List* l = types; l; l = l->next) drop_udt(db, *(ObjInfo*)l->datum.ptr);
        drop_udt(db, info);
    }
    const char* text = thd->sql_text ? thd->sql_text : "";
    if (modi_send_ddl) modi_send_ddl(MODI_DROP, db, info.schema_id, OBJ_UDT, info.obj_id, text, nullptr, false);
}

void drop_udt(int32_t db, const ObjInfo& info) {
    invalidate_depend_objs(db, OBJ_UDT, info.obj_id, ddl_timeout, true, true, true);
    notify_at_commit(db, info.obj_id, NOTICE_CLOSE, 0, nullptr);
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


namespace {

// ALTER TYPE ... RECOMPILE of an object type: the declaration and the body
// built again from the row, with the type's dependencies registered anew.
// A failure invalidates the dependants and writes VALID false in a
// transaction of its own, so the mark outlives the statement's rollback,
// before 898 is raised.
void recompile_object(int32_t db, const ObjInfo& info, const char* name) {
    remove_depend(db, info.obj_id);
    Table* tab = types_tab(ERR_MODI_SYS_TAB);
    LMVar iv{};
    set_i4(&iv, info.obj_id);
    CScan scan(db, tab, "TYPE_ID", &iv, false);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_UDT_NOT_EXIST, name);
    int32_t owner = get_field_i4(&scan, "USER_ID");
    char* spec = get_field_clob(&scan, "SPEC");
    char* body = get_field_clob(&scan, "BODY");
    int64_t rowver = get_field_i8(&scan, "ROWVER");
    bool is_sys = get_field_bool(&scan, "IS_SYS");
    scan.release();
    Thd* t = curr_thd();
    void* errs = t->parse_errors;
    int32_t pos = get_src_pos();
    t->parse_errors = nullptr;
    UdtEntry* e = nullptr;
    try {
        LoadLockGuard load_lock(table_load_lock_id(db));
        e = build_udt_entry(db, info.schema_id, owner, info.obj_id, info.obj_name, KIND_OBJECT, spec, body, nullptr, 0, 0,
                            rowver, is_sys, true, nullptr);
        for (List* l = ((TObject*)e->type)->auth_chks; l; l = l->next)
            reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_UDT, owner, info.obj_id);
    } catch (LMEx1&) {
        // The 898 says why (no view shows compile errors): the errors the
        // compile collected, or the one that stopped it.
        if (!t->parse_errors && t->err_level > 2 && t->err_index != E_COMPILE)
            add_compile_error(t->err_index, t->err_text);
        void* failed = t->parse_errors;
        clear_thd_error();
        t->parse_errors = errs;
        set_src_pos(pos);
        if (e) free_entry(e);
        invalidate_depend_objs(db, OBJ_UDT, info.obj_id, 0, false, false, false);
        set_obj_valid_apart(db, OBJ_UDT, info.obj_id, false);
        t->parse_errors = failed;
        lm_raise(3, E_UDT_INVALID, name);
    }
    t->parse_errors = errs;
    set_src_pos(pos);
    set_obj_valid(db, OBJ_UDT, info.obj_id, true);
    cache_add_obj(db, info.schema_id, e->head.name, e);
}

}  // namespace

void recompile_udt(int db, const char* name) {
    Thd* t = curr_thd();
    ObjInfo info = get_obj_info(db, t->schema_id, name);
    if (info.obj_type != OBJ_UDT) lm_raise(3, E_UDT_NOT_EXIST, name);
    if (!sys_check_auth ||
        !sys_check_auth(db, t->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_UDT, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    close_depend_objs(db, OBJ_UDT, info.obj_id, ddl_timeout, true, true, 0);
    notify_at_commit(db, info.obj_id, NOTICE_RELOAD, 0, nullptr);
    if (UdtEntry* e = cached_entry(db, info.obj_id)) close_udt(&e->head);
    Table* tab = get_sys_table(0, "SYS_TYPES");
    if (!tab) lm_raise(3, ERR_MODI_SYS_TAB, "SYS_TYPES");
    bool valid;
    int32_t kind;
    {
        LMVar nv{}, sv{};
        SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
        set_i4(&sv, info.schema_id);
        CScan scan(db, tab, "TYPE_NAME", &nv, false);
        scan.add_key("SCHEMA_ID", &sv);
        if (!scan.begin() || !scan.next()) lm_raise(3, E_UDT_NOT_EXIST, name);
        valid = get_field_bool(&scan, "VALID");
        kind = get_field_i4(&scan, "UDT_TYPE");
    }
    if (kind == KIND_OBJECT) {
        recompile_object(db, info, name);
        return;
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
    reg_udt_depend(db, elem, OBJ_UDT, e->head.owner_id, info.obj_id);
    if (!valid) set_obj_valid(db, OBJ_UDT, info.obj_id, true);
}
