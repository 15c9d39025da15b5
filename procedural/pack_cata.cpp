// Packages in the catalog: the SYS_PACKAGES row (written by CREATE PACKAGE
// and CREATE PACKAGE BODY), opening a package by name or id (the cache, else
// a load: header then body compiled as the owner), the member chosen for a
// call, closing, DROP PACKAGE and ALTER PACKAGE ... RECOMPILE.
//
// A package's life in the cache:
//   absent --open_package: load under the catalog load lock--> loading
//   loading (on the thread's loading list, so its own body finds it)
//           --header and body compiled--> cached
//   loading --header fails--> absent (freed, 897 recorded, row marked
//           invalid by a task)
//   cached --close_package (DROP, RECOMPILE, CREATE OR REPLACE, a
//           dependency closed, close_obj)--> absent (freed, every session's
//           instance of it dropped)
// Invariants:
//   1. Only a package whose header compiled is cached; its body may have
//      failed in part (all_ok false): those members answer 793 when called.
//   2. A row with VALID false is never compiled by an open (897).
//   3. Closing drops the sessions' instances first, so package variables
//      start afresh after any change.
//   4. VALID and ALL_OK written by a RECOMPILE go through a transaction of
//      their own, so a failed RECOMPILE still leaves its marks.
//
// Ids: a package takes its id from the database's package-id counter; the
// id must fit the 18 bits of a variable address (1130 past that).
//
// Locks: as routines: the object lock in the caller's mode (kept to the
// transaction's end), the catalog load lock of the database to load, the
// cache looked at again under it.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/schema.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "procedural/interpreter/plan_cache.h"
#include "procedural/compiler.h"
#include "procedural/pl_objects.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "session/null_dbc.h"
#include "sql/auth_chk.h"
#include "sql/ddl_proc.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

enum {
    E_PACK_NOT_EXIST = 295,  // 包%s不存在
    E_PACK_DEPEND = 294,     // 存在对包%s依赖的对象
    E_PACK_INVALID = 897,    // 包%s被标识为失效
    E_SYS_OBJ = 1001,        // 不能更改或删除系统%s对象%s
    E_COMPILE = 597,         // 代码编译错误
    E_ID_MAX = 1130,
    ACTION_DROP = 32,
    ACTION_ALTER = 26,
    NOTICE_CLOSE = 32,
    NOTICE_RELOAD = 26,
    MODI_DROP_PACK = 10,
    AUDIT_CLASS_PACK = 26,
    SYS_PACKAGES_COLS = 16,
    PACK_ID_MAX = 0x3FFFF,
};

Table* packs_tab(int32_t err) {
    Table* t = get_sys_table(0, "SYS_PACKAGES");
    if (!t) lm_raise(3, err, "SYS_PACKAGES");
    return t;
}

Record* packs_rec() {
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_PACKAGES_COLS));
    rec->col_num = SYS_PACKAGES_COLS;
    return rec;
}

bool name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

void free_package(PLPackage* p) {
    drop_package_plans(p);
    if (MemCtx* m = p->code_mem) {
        m->clear(m);
        mc_free(m);
    }
    if (MemCtx* m = p->head.mem) {
        m->clear(m);
        mc_free(m);
    }
    if (p->head.name) mc_free(p->head.name);
    mc_free(p);
}

PLPackage* new_package(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, bool is_sys) {
    auto* p = (PLPackage*)mc_alloc0(cata_mem, sizeof(PLPackage));
    p->head.obj_type = OBJ_PACKAGE;
    p->head.db_id = db;
    p->head.schema_id = schema;
    p->head.owner_id = owner;
    p->head.obj_id = id;
    p->head.is_sys = is_sys ? 1 : 0;
    p->head.name = mc_strdup(cata_mem, name);
    p->head.mem = create_bin_mem(cata_mem, 4096, false, 0);
    p->code_mem = create_bin_mem(cata_mem, 8192, false, 0);
    p->rights = 1;
    return p;
}

PLPackage* cached_pack(int32_t db, int32_t id) {
    auto* o = (LMDBObj*)cache_get_obj(db, id);
    return o && o->obj_type == OBJ_PACKAGE ? (PLPackage*)o : nullptr;
}

struct Loading {
    Thd* t;
    LMDBObj* o;
    Loading(LMDBObj* obj) : t(curr_thd()), o(obj) { t->loading_objs = mc_lcons(cata_mem, o, t->loading_objs); }
    ~Loading() { t->loading_objs = lremove(o, t->loading_objs); }
};

struct PackRow {
    int32_t id = 0, schema = 0, owner = 0;
    bool valid = false, all_ok = false, is_sys = false;
    int64_t rowver = 0;
    char* name = nullptr;
    char* spec = nullptr;
    char* body = nullptr;
};

bool read_row(CScan& scan, PackRow* r) {
    if (!scan.begin() || !scan.next()) return false;
    r->id = get_field_i4(&scan, "PACK_ID");
    r->schema = get_field_i4(&scan, "SCHEMA_ID");
    r->owner = get_field_i4(&scan, "USER_ID");
    r->valid = get_field_bool(&scan, "VALID");
    r->all_ok = get_field_bool(&scan, "ALL_OK");
    r->is_sys = get_field_bool(&scan, "IS_SYS");
    r->rowver = get_field_i8(&scan, "ROWVER");
    r->name = get_field_str(&scan, "PACK_NAME");
    r->spec = get_field_clob(&scan, "SPEC");
    r->body = get_field_clob(&scan, "BODY");
    return true;
}

bool row_by_name(int32_t db, int32_t schema, const char* name, PackRow* r) {
    Table* t = get_sys_table(0, "SYS_PACKAGES");
    if (!t) return false;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "PACK_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    return read_row(scan, r);
}

bool row_by_id(int32_t db, int32_t id, PackRow* r) {
    Table* t = get_sys_table(0, "SYS_PACKAGES");
    if (!t) return false;
    LMVar iv{};
    set_i4(&iv, id);
    CScan scan(db, t, "PACK_ID", &iv, false);
    return read_row(scan, r);
}

// Header then body, as a load compiles them. Null (the package freed,
// the header's error on the thread) when the header does not compile.
PLPackage* build(int32_t db, const PackRow& r, bool* all_ok) {
    // The package is cached whatever becomes of a routine being built on
    // this thread.
    RoutineBuildBarrier barrier;
    PLPackage* p = new_package(db, r.schema, r.owner, r.id, r.name, r.is_sys);
    p->head.row_ver = r.rowver;
    Thd* t = curr_thd();
    void* errs = t->parse_errors;
    t->parse_errors = nullptr;
    if (!compile_pack_spec(p, r.spec, nullptr)) {
        t->parse_errors = errs;
        free_package(p);
        return nullptr;
    }
    {
        Loading in_load(&p->head);
        *all_ok = compile_pack_body(p, r.body, nullptr, true);
    }
    p->all_ok = *all_ok ? 1 : 0;
    clear_thd_error();
    t->parse_errors = errs;
    return p;
}

PLPackage* load(int32_t db, const PackRow& r, bool by_name) {
    bool all_ok = false;
    PLPackage* p = build(db, r, &all_ok);
    if (!p) {
        clear_thd_error();
        curr_thd()->parse_errors = nullptr;
        report_pack_invalid(db, r.id);
        if (by_name) set_error(3, E_PACK_INVALID, r.name);
        return nullptr;
    }
    cache_add_obj(db, r.schema, r.name, p);
    if (all_ok != r.all_ok && r.body && *r.body) report_pack_all_ok(db, r.id, all_ok);
    return p;
}

// VALID and ALL_OK of the row, in a transaction of its own.
void write_flags(int32_t db, int32_t id, bool valid, bool all_ok) {
    begin_autonomous_trans();
    try {
        Table* t = packs_tab(ERR_INSERT_SYS_TAB);
        LMVar iv{};
        set_i4(&iv, id);
        CScan scan(db, t, "PACK_ID", &iv, true);
        if (scan.begin() && scan.next()) {
            Record* rec = packs_rec();
            set_field_bool(rec, t, "VALID", valid ? 1 : 0);
            set_field_bool(rec, t, "ALL_OK", all_ok ? 1 : 0);
            scan.update(rec);
        }
    } catch (LMEx1&) {
        try {
            tx_model->rollback_trans(curr_thd()->curr_trans);
        } catch (LMEx1&) {
        }
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
}

void close_cached(int32_t db, int32_t id) {
    if (PLPackage* p = cached_pack(db, id)) close_package(&p->head);
    else remove_package_instances(db, id);
}

}  // namespace

PLPackage* open_package(int db, int schema, const char* name, LockT mode) {
    if (!name) return nullptr;
    Thd* t = curr_thd();
    ObjInfo info = get_obj_info(db, schema > 0 ? schema : 0, name);
    if (info.obj_type != OBJ_PACKAGE) {
        if (info.obj_type != 0) return nullptr;
        info = get_obj_info(1, 1, name);
        if (info.obj_type != OBJ_PACKAGE || !info.is_sys) return nullptr;
        db = 1;
    }
    (void)t;
    // Locked before the cache is read: a DDL holding the lock may free the
    // cached package before it lets this thread go on.
    if (mode != LOCK_NONE) glock(proc_obj_lock_id(db, info.obj_id), mode, -1);
    // The package being loaded on this thread (its own body names it).
    if (auto* o = (LMDBObj*)cache_get_obj(db, info.obj_id); o && o->obj_type == OBJ_PACKAGE) return (PLPackage*)o;
    PLPackage* p = cached_pack(db, info.obj_id);
    if (p) return p;
    LoadLockGuard load_lock(table_load_lock_id(db));
    p = cached_pack(db, info.obj_id);
    if (p) return p;
    PackRow r;
    if (!row_by_name(db, info.schema_id, info.obj_name ? info.obj_name : name, &r)) return nullptr;
    if (!r.valid) lm_raise(3, E_PACK_INVALID, r.name);
    return load(db, r, true);
}

PLPackage* open_package(int db, int pack_id, LockT mode) {
    uint64_t lid = proc_obj_lock_id(db, pack_id);
    if (mode != LOCK_NONE) glock(lid, mode, -1);
    auto unlock = [&] {
        if (mode != LOCK_NONE) gunlock(lid, mode);
    };
    if (auto* o = (LMDBObj*)cache_get_obj(db, pack_id)) {
        if (o->obj_type == OBJ_PACKAGE) return (PLPackage*)o;
        unlock();
        return nullptr;
    }
    LoadLockGuard load_lock(table_load_lock_id(db));
    if (auto* o = (LMDBObj*)cache_get_obj(db, pack_id)) {
        if (o->obj_type == OBJ_PACKAGE) return (PLPackage*)o;
        unlock();
        return nullptr;
    }
    PackRow r;
    if (!row_by_id(db, pack_id, &r) || !r.valid) {
        unlock();
        return nullptr;
    }
    PLPackage* p = load(db, r, false);
    if (!p) unlock();
    return p;
}

Procedure* get_pack_member_proc(PLPackage* pkg, const char* name, List* actuals) {
    if (!pkg || !name) return nullptr;
    int na = length(actuals);
    ArgInfo* args = (ArgInfo*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ArgInfo) * (size_t)(na + 1)));
    int i = 0;
    for (List* l = actuals; l; l = l->next, i++) {
        auto* r = (RParam*)l->datum.ptr;
        args[i].type = r ? r->vtype : nullptr;
        args[i].name = r ? r->name : nullptr;
    }
    Procedure* best = nullptr;
    int best_score = 0;
    for (List* l = pkg->procs; l; l = l->next) {
        auto* p = (Procedure*)l->datum.ptr;
        if (!name_eq(p->head.name, name)) continue;
        int np = length(p->params);
        ParamInfo* params = (ParamInfo*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ParamInfo) * (size_t)(np + 1)));
        int k = 0;
        for (List* f = p->params; f; f = f->next, k++) {
            auto* fp = (FParam*)f->datum.ptr;
            params[k] = ParamInfo{fp->name, fp->type, fp->def != nullptr};
        }
        int score = compute_param_match_core(params, np, args, na);
        if (score > best_score) {
            best = p;
            best_score = score;
        }
    }
    return best;
}

void close_package(LMDBObj* obj) {
    if (!obj) return;
    auto* p = (PLPackage*)obj;
    if (cache_get_obj(p->head.db_id, p->head.obj_id) == (void*)p) cache_remove_obj(p->head.db_id, p->head.obj_id);
    remove_package_instances(p->head.db_id, p->head.obj_id);
    free_package(p);
}

int32_t alloc_package_id(int32_t db) {
    int32_t id = alloc_pack_id(db);
    if (id <= 0 || id > PACK_ID_MAX) lm_raise(3, E_ID_MAX);
    return id;
}

void register_package(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, const char* spec,
                      const char* comments, bool valid) {
    Table* t = packs_tab(ERR_INSERT_SYS_TAB);
    bool is_sys = curr_thd()->user_id < 0;
    Record* rec = packs_rec();
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "SCHEMA_ID", schema);
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_i4(rec, t, "PACK_ID", id);
    set_field_str(rec, t, "PACK_NAME", name);
    set_field_str(rec, t, "LANGUAGE", "PL/SQL");
    set_field_clob(rec, t, "SPEC", spec);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "VALID", valid ? 1 : 0);
    set_field_bool(rec, t, "ALL_OK", 0);
    if (comments && *comments) set_field_str(rec, t, "COMMENTS", comments);
    set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
    insert_cata_row(t, rec);
    reg_obj_info(db, owner, schema, id, name, OBJ_PACKAGE, is_sys);
}

void rewrite_package(int32_t db, int32_t id, const char* spec, const char* body, bool body_given, bool valid,
                     bool all_ok, const char* comments) {
    Table* t = packs_tab(ERR_INSERT_SYS_TAB);
    LMVar iv{};
    set_i4(&iv, id);
    CScan scan(db, t, "PACK_ID", &iv, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_PACK_NOT_EXIST, "");
    Record* rec = packs_rec();
    if (spec) {
        set_field_clob(rec, t, "SPEC", spec);
        set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    }
    // A replaced header leaves the package without a body (NULL).
    if (body_given) set_field_clob(rec, t, "BODY", body);
    set_field_bool(rec, t, "VALID", valid ? 1 : 0);
    set_field_bool(rec, t, "ALL_OK", all_ok ? 1 : 0);
    if (comments) set_field_str(rec, t, "COMMENTS", *comments ? comments : nullptr);
    scan.update(rec);
}

PLPackage* compile_package_texts(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                                 const char* spec, const char* body, bool* all_ok) {
    PackRow r;
    r.id = id;
    r.schema = schema;
    r.owner = owner;
    r.name = (char*)name;
    r.spec = (char*)spec;
    r.body = (char*)body;
    r.is_sys = curr_thd()->user_id < 0;
    PLPackage* p = new_package(db, schema, owner, id, name, r.is_sys);
    if (!compile_pack_spec(p, spec, nullptr)) {
        free_package(p);
        return nullptr;
    }
    Loading in_load(&p->head);
    *all_ok = body ? compile_pack_body(p, body, nullptr, true) : false;
    p->all_ok = *all_ok ? 1 : 0;
    return p;
}

void free_package_shell(PLPackage* p) {
    if (p) free_package(p);
}

void drop_package(int db, const char* name, int cascade) {
    Thd* thd = curr_thd();
    ObjInfo info = get_obj_info(db, thd->schema_id, name);
    if (info.obj_type != OBJ_PACKAGE) lm_raise(3, E_PACK_NOT_EXIST, name);
    if (info.is_sys) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_PACKAGE), name);
    if (!sys_check_auth ||
        !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_PACKAGE, ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    if (cascade == 0 ? check_depend(db, info.obj_id) : check_tab_depend(db, info.obj_id))
        lm_raise(3, E_PACK_DEPEND, name);
    drop_package(db, info);
    const char* text = thd->sql_text ? thd->sql_text : "";
    modi_send_ddl(MODI_DROP_PACK, db, info.schema_id, OBJ_PACKAGE, info.obj_id, text, nullptr, false);
}

void drop_package(int32_t db, const ObjInfo& info) {
    invalidate_depend_objs(db, OBJ_PACKAGE, info.obj_id, ddl_timeout, true, true, true);
    notify_at_commit(db, info.obj_id, NOTICE_CLOSE, 0, nullptr);
    close_cached(db, info.obj_id);
    Table* t = packs_tab(ERR_DEL_SYS_TAB);
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    CScan scan(db, t, "PACK_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_PACK_NOT_EXIST, info.obj_name);
    scan.remove();
    drop_synonym_of(db, info.schema_id, info.obj_name);
    del_obj_audits(db, info.obj_id);
    remove_acls(db, info.obj_id, OBJ_PACKAGE);
    remove_depend(db, info.obj_id);
    delete_obj_info(db, info.obj_id);
}

void recompile_package(int db, const char* name) {
    Thd* t = curr_thd();
    if (enable_audit && !t->compiling_objs && sys_state == 1) {
        int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_CLASS_PACK);
        if (mode) audit_reg(AUDIT_CLASS_PACK, db, 0, 0, name, OBJ_PACKAGE, ACTION_ALTER, mode);
    }
    ObjInfo info = get_obj_info(db, t->schema_id, name);
    if (info.obj_type != OBJ_PACKAGE) lm_raise(3, E_PACK_NOT_EXIST, name);
    if (!sys_check_auth ||
        !sys_check_auth(db, t->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_PACKAGE, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    close_depend_objs(db, OBJ_PACKAGE, info.obj_id, ddl_timeout, true, true, 0);
    notify_at_commit(db, info.obj_id, NOTICE_RELOAD, 0, nullptr);
    remove_depend(db, info.obj_id);
    close_cached(db, info.obj_id);
    PackRow r;
    if (!row_by_name(db, info.schema_id, info.obj_name, &r)) lm_raise(3, E_PACK_NOT_EXIST, name);
    PLPackage* p = new_package(db, info.schema_id, r.owner, r.id, r.name, r.is_sys);
    p->head.row_ver = r.rowver;
    void* errs = t->parse_errors;
    t->parse_errors = nullptr;
    if (!compile_pack_spec(p, r.spec, nullptr)) {
        free_package(p);
        t->parse_errors = errs;
        clear_thd_error();
        invalidate_depend_objs(db, OBJ_PACKAGE, r.id, 0, false, false, false);
        write_flags(db, r.id, false, false);
        lm_raise(3, E_PACK_INVALID, r.name);
    }
    bool all_ok;
    {
        Loading in_load(&p->head);
        all_ok = compile_pack_body(p, r.body, nullptr, true);
    }
    clear_thd_error();
    // A header that compiles keeps the package usable (VALID) even when
    // body routines have errors; ALL_OK tells those apart.
    bool errors = t->parse_errors != nullptr;
    if (errors) all_ok = false;
    p->all_ok = all_ok ? 1 : 0;
    for (List* l = p->auth_chks; l; l = l->next)
        reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_PACKAGE, r.owner, r.id);
    write_flags(db, r.id, true, all_ok);
    cache_add_obj(db, info.schema_id, r.name, p);
    if (!all_ok) {
        // The compile errors stay on the thread with the notice.
        if (!t->parse_errors) t->parse_errors = errs;
        set_error(1, E_COMPILE);
        return;
    }
    t->parse_errors = errs;
}

void set_pack_all_ok(int db, int pack_id, bool all_ok) {
    Table* t = packs_tab(ERR_INSERT_SYS_TAB);
    LMVar iv{};
    set_i4(&iv, pack_id);
    CScan scan(db, t, "PACK_ID", &iv, true);
    if (!scan.begin() || !scan.next()) return;
    Record* rec = packs_rec();
    set_field_bool(rec, t, "ALL_OK", all_ok ? 1 : 0);
    scan.update(rec);
}

char* get_package_spec_text(int32_t db, int32_t id) {
    PackRow r;
    if (!row_by_id(db, id, &r)) return nullptr;
    return r.spec;
}

bool package_has_body(int32_t db, int32_t id) {
    PackRow r;
    return row_by_id(db, id, &r) && r.body && *r.body;
}

namespace {

// The stored text of a statement is the statement without what follows its
// end (the closing semicolon, blanks): compare up to there.
size_t text_end(const char* s) {
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == '\t' || s[n - 1] == ';')) n--;
    return n;
}

bool same_text(const char* stored, const char* text) {
    if (!text) return !stored || !*stored;
    if (!stored) return false;
    size_t a = text_end(stored), b = text_end(text);
    return a == b && memcmp(stored, text, a) == 0;
}

}  // namespace

void create_sys_package(const char* name, const char* spec, const char* body) {
    Thd* t = curr_thd();
    // The server's own user in database 1, schema 1: what it creates is a
    // system object (IS_SYS), and a system header may be replaced by it.
    struct As {
        Thd* t;
        int32_t db, schema, user;
        CharSet* cs;
        explicit As(Thd* th) : t(th), db(th->db_id), schema(th->schema_id), user(th->user_id), cs(th->charset) {
            t->db_id = 1;
            t->schema_id = 1;
            t->user_id = -1;
            t->charset = &lm_charset_utf8_general_ci;
        }
        ~As() {
            t->db_id = db;
            t->schema_id = schema;
            t->user_id = user;
            t->charset = cs;
        }
    } as(t);
    PackRow r;
    if (!opt_reload_package && row_by_name(1, 1, name, &r) && r.is_sys && r.valid && r.all_ok &&
        same_text(r.spec, spec) && same_text(r.body, body))
        return;
    // At start the thread has no session; the compiler finds the texts'
    // own types only through one, so a null session is bound for the work.
    NullSessionScope ns(t, 1);
    begin_autonomous_trans();
    try {
        create_package(spec, body);
    } catch (LMEx&) {
        if (TransCtl* ctl = curr_trans()) tx_model->rollback_trans(ctl);
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
}
