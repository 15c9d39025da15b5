// CREATE [OR REPLACE] [FORCE] PROCEDURE and FUNCTION (ddl_proc.h): the body
// is compiled once, as the owner would compile it when the routine is
// opened, to check it and to learn what it needs; the routine is stored as
// the text of its statement with VALID telling whether that compile passed
// and with the dependencies of what it uses. The compiled copy is thrown
// away: the catalog compiles the stored text again on the first open.
//
// Runs in the DDL frame under the database DDL lock; a new routine also
// holds its own object lock to the end of the transaction. OR REPLACE keeps
// the routine's id, its SYS_OBJECTS row and its grants.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_proc.h"

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/depend.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/schema.h"
#include "charset/charset.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/auth_chk.h"
#include "sql/dispatch.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "sql/thd_identity.h"
#include "transaction/lock.h"
#include "types/numeric/numeric_sess.h"
#include "types/string/strconv.h"

namespace {

enum {
    E_SAME_NAME = 364,   // 同名%s对象%s已存在
    E_SYS_OBJ = 1001,    // 不能更改或删除系统%s对象%s
    E_COMPILE = 597,     // 代码编译错误
    FLAG_REPLACE = 0x1,
    FLAG_FORCE = 0x2,
    AUDIT_CLASS_PROC = 9,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    NOTICE_RELOAD = 26,
    MODI_CREATE = 8,
    MODI_REPLACE = 9,
    NAME_PART_MAX = 128,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

char* copy_part(const char* p, size_t len) {
    auto* c = (char*)mc_alloc(curr_mem(), (uint32_t)len + 1);
    memcpy(c, p, len);
    c[len] = 0;
    return c;
}

// [first.][schema.]name, each part shorter than 128 bytes; a named schema
// must exist. The length is checked before any part is copied.
}  // namespace

DdlObjName ddl_split_name(int32_t db, const char* text) {
    const char* parts[3] = {};
    size_t lens[3] = {};
    int n = 0;
    for (const char* p = text;;) {
        const char* dot = strchr(p, '.');
        size_t l = dot ? (size_t)(dot - p) : strlen(p);
        if (l >= NAME_PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);
        if (n == 3) lm_raise(3, OBJ_NAME_ERR, text);
        parts[n] = p;
        lens[n++] = l;
        if (!dot) break;
        p = dot + 1;
    }
    DdlObjName r{curr_thd()->schema_id, nullptr, copy_part(parts[n - 1], lens[n - 1])};
    if (n >= 2) {
        char* schema = copy_part(parts[n - 2], lens[n - 2]);
        r.schema = get_schema_id(db, schema);
        if (r.schema <= 0) lm_raise(3, SCHEMA_NOT_EXIST, schema);
        r.schema_text = schema;
    }
    return r;
}

namespace {

void audit_step(int32_t db, int32_t schema, const char* name) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_CLASS_PROC);
    if (mode) audit_reg(AUDIT_CLASS_PROC, db, schema, 0, name, OBJ_PROCEDURE, ACTION_CREATE, mode);
}

bool check_auth(int32_t db, int32_t id, int32_t schema, int32_t owner, int32_t action) {
    Thd* t = curr_thd();
    return sys_check_auth && sys_check_auth(db, t->user_id, id, schema, owner, OBJ_PROCEDURE, action);
}

}  // namespace

// The text of the statement as the catalog keeps it: the statement's own
// bytes of the request, in UTF-8.
char* ddl_stmt_text(const RawNode* s) {
    Thd* t = curr_thd();
    const char* src = t->sql_text ? t->sql_text : "";
    size_t n = strlen(src);
    const char* from = src;
    size_t len = n;
    if (s->start_off >= 0 && s->end_off > s->start_off && (size_t)s->end_off <= n) {
        from = src + s->start_off;
        len = (size_t)(s->end_off - s->start_off);
    }
    const CharSet* cs = t->charset;
    if (len && cs && cs->charset_name && strcmp(cs->charset_name, lm_charset_utf8_general_ci.charset_name) != 0) {
        int out = 0;
        char* conv = strconv(curr_mem(), cs, &lm_charset_utf8_general_ci, from, (int)len, &out);
        char* text = copy_part(conv, (size_t)out);
        mc_free(conv);
        return text;
    }
    return copy_part(from, len);
}

namespace {

// The compiled object the creation throws away, freed on every exit.
struct Shell {
    Procedure* p = nullptr;
    ~Shell() {
        if (p && free_proc_shell) free_proc_shell(p);
    }
};

}  // namespace

void ddl_cre_procedure(CreProcedureStmt* s) {
    Thd* t = curr_thd();
    ProcDef* def = s->proc;
    if (!def || !def->name) lm_raise(3, ERR_NO_SUPPORT);
    // The routine catalog stores, compiles and registers the routine: refuse
    // before anything is written when it is not in the program.
    if (!register_proc || !replace_proc || !make_proc_shell || !compile_new_proc || !compile_proc_spec ||
        !proc_obj_lock_id || !close_procedure)
        lm_raise(3, ERR_NO_SUPPORT);
    char* text = ddl_stmt_text(s);
    DdlFrame frame;
    int32_t db = t->db_id;
    audit_step(db, t->schema_id, def->name);
    DdlObjName pn = ddl_split_name(db, def->name);
    def->name = pn.name;
    glock(db_ddl_lock(db), LOCK_X, -1);

    bool replace = false;
    int32_t id = 0;
    ObjInfo same = get_obj_info_nosyo(db, pn.schema, pn.name);
    if (same.obj_type == OBJ_PROCEDURE) {
        if (!(s->mode & FLAG_REPLACE)) {
            lm_raise(def->if_not_exists ? 1 : 3, E_SAME_NAME, obj_type_name(OBJ_PROCEDURE), pn.name);
            frame.commit();
            return;
        }
        if (same.is_sys) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_PROCEDURE), pn.name);
        if (!check_auth(db, same.obj_id, same.schema_id, same.user_id, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
        invalidate_depend_objs(db, OBJ_PROCEDURE, same.obj_id, ddl_timeout, true, true, false);
        notify_at_commit(db, same.obj_id, NOTICE_RELOAD, 0, nullptr);
        if (auto* o = (LMDBObj*)cache_get_obj(db, same.obj_id); o && o->obj_type == OBJ_PROCEDURE) close_procedure(o);
        remove_depend(db, same.obj_id);
        id = same.obj_id;
        replace = true;
    } else if (same.obj_type != 0) {
        lm_raise(def->if_not_exists ? 1 : 3, E_SAME_NAME, obj_type_name(same.obj_type), pn.name);
        frame.commit();
        return;
    } else {
        if (!check_auth(db, 0, pn.schema, 0, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
        id = alloc_oid(db);
        glock(proc_obj_lock_id(db, id), LOCK_X, -1);
    }

    // A user's own schema that has no row yet is made now.
    if (!schema_exists(db, pn.schema)) {
        const char* sname = pn.schema_text ? pn.schema_text : get_user_name(db, pn.schema);
        create_schema(db, sname, pn.schema, true, false, nullptr, 0);
    }
    int32_t owner = pn.schema == t->user_id ? t->user_id : get_schema_owner(db, pn.schema);

    // The compile, as the owner in the target schema. Formals and return
    // type that do not resolve fail the statement; errors of the body are
    // collected and decide VALID.
    Shell shell;
    shell.p = make_proc_shell(db, pn.schema, owner, id, pn.name);
    bool valid;
    {
        struct Ctx {
            Thd* t;
            int32_t schema;
            ~Ctx() { t->schema_id = schema; }
        } ctx{t, t->schema_id};
        t->schema_id = pn.schema;
        CompilingCode compiling(t, shell.p);
        compile_proc_spec(shell.p, def);
        valid = compile_new_proc(shell.p, def, text);
        if (valid) {
            for (List* l = shell.p->auth_chks; l; l = l->next)
                reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_PROCEDURE, owner, id);
        }
    }
    if (!valid) {
        bool oracle = t->dbc && t->dbc->compatible_mode == COMPAT_ORACLE;
        if (!(s->mode & FLAG_FORCE) && !oracle) lm_raise(3, E_COMPILE);
        // Kept invalid: the compile errors stay for the client with the
        // notice.
        set_error(1, E_COMPILE);
    }
    const char* ret = def->ret ? strof((Node*)def->ret) : nullptr;
    if (replace) {
        replace_proc(db, pn.name, "PLSQL", pn.schema, owner, id, ret, text, def->comment, valid, def->pipelined);
    } else {
        register_proc(db, pn.name, "PLSQL", pn.schema, owner, id, ret, text, def->comment, valid, def->pipelined);
    }
    modi_send_ddl(replace ? MODI_REPLACE : MODI_CREATE, db, pn.schema, OBJ_PROCEDURE, id, text, nullptr, false);
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}
