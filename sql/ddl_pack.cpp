// CREATE [OR REPLACE] [FORCE] PACKAGE and PACKAGE BODY (ddl_proc.h).
//
// The header: compiled once as the owner would compile it on an open, to
// check it (variables and routines declared twice, too many variables,
// type names that do not resolve); stored with VALID telling whether it
// compiled; replacing it empties the stored body and closes everything
// that used the package. The body: compiled into a fresh copy of the
// package made from the stored header; its dependencies recorded; stored
// with ALL_OK telling whether every routine compiled. Either copy is thrown
// away: the catalog compiles the stored texts again on the next open.
//
// Runs in the DDL frame under the database DDL lock; the package's own
// object lock is taken in X by the dependency routines (or at once for a
// new package) and kept to the end of the transaction.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/depend.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/schema.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "sql/auth_chk.h"
#include "sql/ddl_proc.h"
#include "sql/dispatch.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "sql/sys_vars.h"
#include "sql/thd_identity.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"

namespace {

enum {
    E_SAME_NAME = 364,       // 同名%s对象%s已存在
    E_NO_SPEC = 513,         // 包%s的规范未定义,不能定义包体
    E_PACK_COMPILE = 514,    // 编译包体%s失败
    E_COMPILE = 597,         // 代码编译错误
    E_SYS_OBJ = 1001,        // 不能更改或删除系统%s对象%s
    E_BODY_EXISTS = 972,     // 包%s的包体已有定义
    FLAG_REPLACE = 0x1,
    FLAG_FORCE = 0x2,
    AUDIT_CLASS_PACK = 26,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    NOTICE_RELOAD = 26,
    MODI_CREATE = 8,
    MODI_REPLACE = 9,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

bool check_auth(int32_t db, int32_t id, int32_t schema, int32_t owner, int32_t action) {
    Thd* t = curr_thd();
    return sys_check_auth && sys_check_auth(db, t->user_id, id, schema, owner, OBJ_PACKAGE, action);
}

bool catalog_present() {
    return alloc_package_id && register_package && rewrite_package && compile_package_texts && free_package_shell &&
           close_package && proc_obj_lock_id;
}

// Everything that uses the package closed and marked for recompilation, its
// cached copy and the sessions' instances dropped.
void close_users(int32_t db, int32_t id) {
    invalidate_depend_objs(db, OBJ_PACKAGE, id, ddl_timeout, true, true, false);
    notify_at_commit(db, id, NOTICE_RELOAD, 0, nullptr);
    if (auto* o = (LMDBObj*)cache_get_obj(db, id); o && o->obj_type == OBJ_PACKAGE) close_package(o);
    else remove_package_instances(db, id);
}

// A package header of the system may be replaced only in maintenance mode,
// when the server was started to reload its packages, or by the server
// itself (its internal user re-creates a system package whose text changed).
void check_sys(const ObjInfo& info, const char* name) {
    if (info.is_sys && !g_sys_maint_mode && !opt_reload_package && curr_thd()->user_id >= 0)
        lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_PACKAGE), name);
}

struct Shell {
    PLPackage* p = nullptr;
    ~Shell() {
        if (p && free_package_shell) free_package_shell(p);
    }
};

// The error a failed compile left: the recorded one (511, 512, 1074, a type
// name), else 514 naming the package, with the collected compile errors.
[[noreturn]] void raise_compile_error(const char* name) {
    Thd* t = curr_thd();
    if (t->err_level > 1) lm_raise0();
    lm_raise(3, E_PACK_COMPILE, name);
    __builtin_unreachable();
}

}  // namespace

void ddl_cre_package(PackDecl* s) {
    Thd* t = curr_thd();
    if (!s || !s->name || !catalog_present()) lm_raise(3, ERR_NO_SUPPORT);
    char* text = ddl_stmt_text((RawNode*)s);
    DdlFrame frame;
    int32_t db = t->db_id;
    DdlObjName pn = ddl_split_name(db, s->name);
    ddl_audit_step(AUDIT_CLASS_PACK, db, pn.schema, pn.name, OBJ_PACKAGE, ACTION_CREATE);
    glock(db_ddl_lock(db), LOCK_X, -1);

    bool replace = false;
    int32_t id = 0;
    ObjInfo same = get_obj_info_nosyo(db, pn.schema, pn.name);
    if (same.obj_type == OBJ_PACKAGE) {
        check_sys(same, pn.name);
        if (!(s->mode & FLAG_REPLACE)) lm_raise(3, E_SAME_NAME, obj_type_name(OBJ_PACKAGE), pn.name);
        if (!check_auth(db, same.obj_id, same.schema_id, same.user_id, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
        close_users(db, same.obj_id);
        remove_depend(db, same.obj_id);
        id = same.obj_id;
        replace = true;
    } else if (same.obj_type != 0) {
        lm_raise(3, E_SAME_NAME, obj_type_name(same.obj_type), pn.name);
    } else {
        if (!check_auth(db, 0, pn.schema, 0, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
        id = alloc_package_id(db);
        glock(proc_obj_lock_id(db, id), LOCK_X, -1);
    }
    if (!schema_exists(db, pn.schema)) {
        const char* sname = pn.schema_text ? pn.schema_text : get_user_name(db, pn.schema);
        create_schema(db, sname, pn.schema, true, false, nullptr, 0);
    }
    int32_t owner = pn.schema == t->user_id ? t->user_id : get_schema_owner(db, pn.schema);

    bool valid;
    {
        Shell shell;
        bool all_ok = false;
        CompilingCode compiling(t, &shell);
        shell.p = compile_package_texts(db, pn.schema, owner, id, pn.name, text, nullptr, &all_ok);
        valid = shell.p != nullptr;
        // The header depends on what it names (a variable's type), body or
        // not: such a type is not dropped under it.
        if (valid)
            for (List* l = shell.p->auth_chks; l; l = l->next)
                reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_PACKAGE, owner, id);
    }
    if (!valid) {
        if (!(s->mode & FLAG_FORCE)) raise_compile_error(pn.name);
        clear_thd_error();
        set_error(1, E_PACK_COMPILE, pn.name);
    }
    // The comment changes only when the statement carries one.
    if (replace) rewrite_package(db, id, text, nullptr, true, valid, false, s->comment);
    else register_package(db, pn.schema, owner, id, pn.name, text, s->comment, valid);
    if (modi_send_ddl)
        modi_send_ddl(replace ? MODI_REPLACE : MODI_CREATE, db, pn.schema, OBJ_PACKAGE, id, text, nullptr, false);
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}

void ddl_cre_package_body(PackBody* s) {
    Thd* t = curr_thd();
    PLPackage* (*open)(int, int, const char*, LockT) = open_package;
    if (!s || !s->name || !catalog_present() || !open) lm_raise(3, ERR_NO_SUPPORT);
    char* text = ddl_stmt_text((RawNode*)s);
    DdlFrame frame;
    int32_t db = t->db_id;
    ddl_audit_step(AUDIT_CLASS_PACK, db, t->schema_id, s->name, OBJ_PACKAGE, ACTION_CREATE);
    DdlObjName pn = ddl_split_name(db, s->name);
    glock(db_ddl_lock(db), LOCK_X, -1);
    ObjInfo info = get_obj_info_nosyo(db, pn.schema, pn.name);
    if (info.obj_type != OBJ_PACKAGE) lm_raise(3, E_NO_SPEC, pn.name);
    check_sys(info, pn.name);
    if (!check_auth(db, info.obj_id, info.schema_id, info.user_id, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
    // The header as stored (897 when it is marked invalid).
    PLPackage* cur = open_package(db, pn.schema, pn.name, LOCK_X);
    if (!cur) {
        if (t->err_level > 1) lm_raise0();
        lm_raise(3, E_NO_SPEC, pn.name);
    }
    int32_t id = cur->head.obj_id, owner = cur->head.owner_id;
    // A body is replaced only when the statement says so.
    if (!package_has_body) lm_raise(3, ERR_NO_SUPPORT);
    if (!(s->mode & FLAG_REPLACE) && package_has_body(db, id)) lm_raise(3, E_BODY_EXISTS, pn.name);
    close_users(db, id);
    remove_depend(db, id);
    // The header's text is read back by a fresh open below; the body is
    // compiled into a copy made from the stored header.
    const char* spec = get_package_spec_text ? get_package_spec_text(db, id) : nullptr;
    if (!spec) lm_raise(3, ERR_NO_SUPPORT);
    bool all_ok = false;
    {
        Shell shell;
        void* errs = t->parse_errors;
        t->parse_errors = nullptr;
        {
            CompilingCode compiling(t, &shell);
            shell.p = compile_package_texts(db, info.schema_id, owner, id, pn.name, spec, text, &all_ok);
        }
        if (!shell.p) {
            // The stored header no longer compiles.
            raise_compile_error(pn.name);
        }
        if (t->parse_errors) all_ok = false;
        if (!all_ok && !(s->mode & FLAG_FORCE)) {
            if (!t->parse_errors) t->parse_errors = errs;
            raise_compile_error(pn.name);
        }
        // Also a body stored with errors (FORCE) depends on what the
        // header and its compiled routines name.
        for (List* l = shell.p->auth_chks; l; l = l->next)
            reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_PACKAGE, owner, id);
        if (!t->parse_errors) t->parse_errors = errs;
    }
    rewrite_package(db, id, nullptr, text, true, true, all_ok, nullptr);
    if (modi_send_ddl) modi_send_ddl(MODI_REPLACE, db, info.schema_id, OBJ_PACKAGE, id, text, nullptr, false);
    clear_thd_error();
    if (!all_ok) set_error(1, E_PACK_COMPILE, pn.name);
    frame.commit();
}

void create_package(const char* spec_text, const char* body_text) {
    Thd* t = curr_thd();
    const char* texts[2] = {spec_text, body_text};
    for (const char* text : texts) {
        if (!text) continue;
        List* stmts = parse_str(text, false, 0);
        Node* n = stmts ? (Node*)stmts->datum.ptr : nullptr;
        if (!n || (nodeTag(n) != T_PackDecl && nodeTag(n) != T_PackBody)) lm_raise(3, E_COMPILE);
        char* saved = t->sql_text;
        t->sql_text = (char*)text;
        struct Restore {
            Thd* t;
            char* s;
            ~Restore() { t->sql_text = s; }
        } restore{t, saved};
        if (nodeTag(n) == T_PackDecl) ddl_cre_package((PackDecl*)n);
        else ddl_cre_package_body((PackBody*)n);
    }
}
