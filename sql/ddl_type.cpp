// CREATE [OR REPLACE] TYPE of a varray or nested-table type (ddl_proc.h):
// the element type resolved (358, 345; VARRAY(0) 1265), the SYS_TYPES row
// and its SYS_OBJECTS entry written, and a dependency on a user-defined
// element type recorded. Object types (attributes and methods) and TYPE
// BODY are refused with 19067 before anything is written.
//
// Runs in the DDL frame under the database DDL lock; a new type holds its
// own object lock in X to the end of the transaction. OR REPLACE of an
// existing collection type is refused (364) like a plain CREATE: replacing
// a type that code or columns use needs the dependency rules of object
// types.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/depend.h"
#include "catalog/id.h"
#include "catalog/registry.h"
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
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/core/registry.h"
#include "types/core/udt.h"

namespace {

enum {
    E_SAME_NAME = 364,
    ACTION_CREATE = 10,
    MODI_CREATE = 8,
    KIND_VARRAY = 1004,
    KIND_TABLE = 1005,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

}  // namespace

void ddl_cre_type(UdtDecl* s) {
    Thd* t = curr_thd();
    if (!s || !s->name || (s->kind != KIND_VARRAY && s->kind != KIND_TABLE)) lm_raise(3, ERR_NO_SUPPORT);
    if (!register_udt || !make_udt_collection || !udt_elem_type || !proc_obj_lock_id) lm_raise(3, ERR_NO_SUPPORT);
    if (!s->elem_type) lm_raise(3, ERR_NO_SUPPORT);
    char* text = ddl_stmt_text((RawNode*)s);
    DdlFrame frame;
    int32_t db = t->db_id;
    DdlObjName pn = ddl_split_name(db, s->name);
    glock(db_ddl_lock(db), LOCK_X, -1);
    ObjInfo same = get_obj_info_nosyo(db, pn.schema, pn.name);
    if (same.obj_type != 0) lm_raise(3, E_SAME_NAME, obj_type_name(same.obj_type), pn.name);
    if (!sys_check_auth || !sys_check_auth(db, t->user_id, 0, pn.schema, 0, OBJ_UDT, ACTION_CREATE))
        lm_raise(3, ERR_NO_AUTH);
    // The element as written: a built-in name, or a user-defined type's.
    Typenam* et = s->elem_type;
    const char* elem = et->name ? et->name : "";
    int32_t typmod = -1;
    TType* et_type = nullptr;
    try {
        et_type = parse_typenam(db, et, &typmod);
    } catch (LMEx1&) {
        et_type = nullptr;
        clear_thd_error();
    }
    if (!et_type) et_type = udt_elem_type(db, elem);  // raises 358 or 345
    if (et_type->is_lob) udt_elem_type(db, elem);     // 345
    int32_t limit = s->kind == KIND_VARRAY ? s->limit : 0;
    int32_t id = alloc_oid(db);
    glock(proc_obj_lock_id(db, id), LOCK_X, -1);
    if (!schema_exists(db, pn.schema)) {
        const char* sname = pn.schema_text ? pn.schema_text : get_user_name(db, pn.schema);
        create_schema(db, sname, pn.schema, true, false, nullptr, 0);
    }
    int32_t owner = pn.schema == t->user_id ? t->user_id : get_schema_owner(db, pn.schema);
    // The descriptor is built once to check it (1265 for VARRAY(0)).
    MemCtx* check = create_bin_mem(curr_mem(), 512, false, 0);
    make_udt_collection(check, db, pn.schema, owner, id, pn.name, s->kind, elem, limit, typmod);
    register_udt(db, pn.schema, owner, id, pn.name, s->kind, et_type->name ? get_type_full_name(et_type) : elem, typmod,
                 limit, text, s->comment);
    // A user-defined element type: the new type depends on it.
    int32_t elem_id = 0, elem_owner = 0;
    if (et_type->tag == 14 && et_type->type_id == TYPE_VARRAY) {
        elem_id = ((TVarray*)et_type)->udt_id;
        elem_owner = ((TVarray*)et_type)->udt_owner;
    } else if (et_type->tag == 13 && et_type->type_id == TYPE_NESTED_TAB) {
        elem_id = ((TTable*)et_type)->udt_id;
        elem_owner = ((TTable*)et_type)->udt_owner;
    }
    if (elem_id > 0) reg_depend(db, OBJ_UDT, elem_owner, elem_id, OBJ_UDT, owner, id);
    if (modi_send_ddl) modi_send_ddl(MODI_CREATE, db, pn.schema, OBJ_UDT, id, text, nullptr, false);
    frame.commit();
}
