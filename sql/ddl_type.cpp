// CREATE [OR REPLACE] TYPE (ddl_proc.h) of an object type, a varray or a
// nested table, and CREATE [OR REPLACE] TYPE BODY. An object type's
// declaration is built once by the type catalog to check it (its errors
// raised, its dependencies on its supertype and member types registered);
// a collection's element type is resolved (486 when unknown, 485 for a
// record, cursor or array type, 345 for a large object; VARRAY(0) 1265). The
// SYS_TYPES row and its SYS_OBJECTS entry are written; nothing is cached
// here: the first use loads the type from its row.
//
// OR REPLACE keeps the type's id and creation time and empties its body; it
// is refused (362) while anything depends on the type. TYPE BODY compiles
// the bodies against the stored declaration (597 with the compile errors)
// and stores the text; a body that fails stores nothing.
//
// Runs in the DDL frame under the database DDL lock; a new type holds its
// own object lock in X to the end of the transaction.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/depend.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "cluster/ddl_notice.h"
#include "runtime/config.h"
#include "catalog/schema.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/ddl_proc.h"
#include "sql/dispatch.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "sql/thd_identity.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/core/registry.h"
#include "types/core/udt.h"

namespace {

enum {
    E_SAME_NAME = 364,
    E_UDT_DEPEND = 362,
    E_SYS_OBJ = 1001,
    E_NO_UDT = 489,       // 自定义类型%s未声明
    E_NO_ELEM_TYPE = 486,   // 未指定数组%s的成员类型名
    E_BAD_ELEM_TYPE = 485,  // 类型名%s错误
    AUDIT_CLASS_TYPE = 27,
    ACTION_CREATE = 10,
    MODI_CREATE = 8,
    MODI_REPLACE = 9,
    NOTICE_RELOAD = 26,
    KIND_OBJECT = 1001,
    KIND_VARRAY = 1004,
    KIND_TABLE = 1005,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

}  // namespace

void ddl_cre_type(UdtDecl* s) {
    Thd* t = curr_thd();
    if (!s || !s->name || (s->kind != KIND_VARRAY && s->kind != KIND_TABLE && s->kind != KIND_OBJECT))
        lm_raise(3, ERR_NO_SUPPORT);
    if (!register_udt || !make_udt_collection || !udt_elem_type || !proc_obj_lock_id || !check_object_type ||
        !rewrite_udt || !close_cached_udt)
        lm_raise(3, ERR_NO_SUPPORT);
    if (s->kind != KIND_OBJECT && !s->elem_type) lm_raise(3, ERR_NO_SUPPORT);
    char* text = ddl_stmt_text((RawNode*)s);
    DdlFrame frame;
    int32_t db = t->db_id;
    DdlObjName pn = ddl_split_name(db, s->name);
    ddl_audit_step(AUDIT_CLASS_TYPE, db, pn.schema, s->name, OBJ_UDT, ACTION_CREATE);
    if (!sys_check_auth || !sys_check_auth(db, t->user_id, 0, pn.schema, 0, OBJ_UDT, ACTION_CREATE))
        lm_raise(3, ERR_NO_AUTH);
    glock(db_ddl_lock(db), LOCK_X, -1);
    if (!schema_exists(db, pn.schema)) {
        const char* sname = pn.schema_text ? pn.schema_text : get_user_name(db, pn.schema);
        create_schema(db, sname, pn.schema, true, false, nullptr, 0);
    }
    int32_t owner = pn.schema == t->user_id ? t->user_id : get_schema_owner(db, pn.schema);
    ObjInfo same = get_obj_info_nosyo(db, pn.schema, pn.name);
    bool replace = false;
    int32_t id;
    if (same.obj_type == 0) {
        id = alloc_oid(db);
        glock(proc_obj_lock_id(db, id), LOCK_X, -1);
    } else if (same.obj_type != OBJ_UDT) {
        lm_raise(3, E_SAME_NAME, obj_type_name(same.obj_type), pn.name);
    } else if (same.is_sys) {
        lm_raise(3, E_SYS_OBJ, "UDT", pn.name);
    } else if (!(s->mode & 1)) {
        lm_raise(3, E_SAME_NAME, "UDT", pn.name);
    } else {
        // The type is held exclusively while it is replaced, as a new type
        // and a TYPE BODY are. A replacement while code, a type or a table
        // uses the type would leave them over a definition they were not
        // built for.
        id = same.obj_id;
        glock(proc_obj_lock_id(db, id), LOCK_X, -1);
        if (check_depend(db, id)) lm_raise(3, E_UDT_DEPEND, pn.name);
        invalidate_depend_objs(db, OBJ_UDT, id, ddl_timeout, true, true, false);
        notify_at_commit(db, id, NOTICE_RELOAD, 0, nullptr);
        close_cached_udt(db, id);
        remove_depend(db, id);
        replace = true;
    }
    const char* elem = nullptr;
    int32_t typmod = -1, limit = 0, super_id = 0;
    if (s->kind == KIND_OBJECT) {
        // The declaration is checked and its dependencies registered under
        // the new type's id, as the owner in the type's schema.
        ThdIdentity as_owner(t);
        t->schema_id = pn.schema;
        t->user_id = owner;
        CompilingCode compiling(t, s);
        check_object_type(db, pn.schema, owner, id, pn.name, s, text);
        if (s->under) {
            TType* sup = get_udt(db, -1, s->under, LOCK_S);
            if (sup && sup->type_id == KIND_OBJECT) super_id = ((TObject*)sup)->udt_id;
        }
    } else {
        // The element as written: a built-in name, or a user-defined type's.
        Typenam* et = s->elem_type;
        elem = et->name ? et->name : "";
        TType* et_type = nullptr;
        try {
            et_type = parse_typenam(db, et, &typmod);
        } catch (LMEx1&) {
            et_type = nullptr;
            clear_thd_error();
        }
        if (!et_type) et_type = get_udt(db, -1, elem, LOCK_S);
        if (!et_type) lm_raise(3, E_NO_ELEM_TYPE, pn.name);
        // Past the built-in types only a user-defined type is an element
        // (not a record, a cursor or an array type).
        if (et_type->type_id >= SYS_TYPE_NUM && et_type->type_id != TYPE_OBJECT && et_type->type_id != TYPE_VARRAY &&
            et_type->type_id != TYPE_NESTED_TAB)
            lm_raise(3, E_BAD_ELEM_TYPE, elem);
        if (et_type->is_lob) udt_elem_type(db, elem);  // 345
        limit = s->kind == KIND_VARRAY ? s->limit : 0;
        // The descriptor is built once to check it (1265 for VARRAY(0)).
        MemCtx* check = create_bin_mem(curr_mem(), 512, false, 0);
        make_udt_collection(check, db, pn.schema, owner, id, pn.name, s->kind, elem, limit, typmod);
        if (et_type->name) elem = get_type_full_name(et_type);
        // A user-defined element type: the new type depends on it.
        if (reg_udt_depend) reg_udt_depend(db, et_type, OBJ_UDT, owner, id);
    }
    const char* spec = s->kind == KIND_OBJECT ? text : nullptr;
    if (replace) rewrite_udt(db, id, owner, s->kind, elem, typmod, limit, spec, s->comment, super_id);
    else register_udt(db, pn.schema, owner, id, pn.name, s->kind, elem, typmod, limit, spec, s->comment, super_id);
    if (modi_send_ddl)
        modi_send_ddl(replace ? MODI_REPLACE : MODI_CREATE, db, pn.schema, OBJ_UDT, id, text, nullptr, false);
    frame.commit();
}

void ddl_cre_type_body(UdtBody* s) {
    Thd* t = curr_thd();
    if (!s || !s->name) lm_raise(3, ERR_NO_SUPPORT);
    if (!store_type_body || !proc_obj_lock_id) lm_raise(3, ERR_NO_SUPPORT);
    char* text = ddl_stmt_text((RawNode*)s);
    DdlFrame frame;
    int32_t db = t->db_id;
    DdlObjName pn = ddl_split_name(db, s->name);
    ddl_audit_step(AUDIT_CLASS_TYPE, db, pn.schema, s->name, OBJ_UDT, ACTION_CREATE);
    if (!sys_check_auth || !sys_check_auth(db, t->user_id, 0, pn.schema, 0, OBJ_UDT, ACTION_CREATE))
        lm_raise(3, ERR_NO_AUTH);
    glock(db_ddl_lock(db), LOCK_X, -1);
    // The type by its catalog entry: one whose stored body no longer
    // compiles cannot be loaded, and must still take a new body.
    ObjInfo info = get_obj_info(db, pn.schema, pn.name);
    if (info.obj_type != OBJ_UDT) lm_raise(3, E_NO_UDT, s->name);
    int32_t id = info.obj_id, schema = info.schema_id;
    glock(proc_obj_lock_id(db, id), LOCK_X, -1);
    {
        // The bodies are compiled there.
        CompilingCode compiling(t, s);
        store_type_body(db, id, text, s);
    }
    if (modi_send_ddl) modi_send_ddl(MODI_REPLACE, db, schema, OBJ_UDT, id, text, nullptr, false);
    frame.commit();
}
