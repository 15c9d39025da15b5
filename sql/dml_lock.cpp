// LOCK TABLE. The lock is the table's object lock, the one every statement
// takes when it opens the table, in the mode the statement names; it stays
// with the transaction. The right is asked before the lock: a user who may
// neither read nor change a table cannot make others wait for it.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/dml_lock.h"

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/ddl_seams.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"

namespace {

enum { ACT_SELECT = 0, ACT_INSERT = 1, ACT_UPDATE = 2, ACT_DELETE = 3 };
enum { OT_TABLE = 5 };
enum { AUDIT_LOCK = 20, AUDIT_CODE_LOCK = 53 };

void audit_lock(int32_t db) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    if (int64_t setting = find_audit_def(db, t->user_id, 0, AUDIT_LOCK))
        audit_reg(AUDIT_LOCK, db, 0, 0, nullptr, 5, AUDIT_CODE_LOCK, setting);
}

}  // namespace

bool lock_right_ok(int32_t db, int32_t user, int32_t table_id, int32_t schema_id, int32_t owner_id,
                   int32_t mode) {
    auto has = [&](int32_t action) {
        return sys_check_auth(db, user, table_id, schema_id, owner_id, OT_TABLE, action);
    };
    if (mode == LOCK_S || mode == LOCK_IS) return has(ACT_SELECT);
    return has(ACT_INSERT) || has(ACT_UPDATE) || has(ACT_DELETE);
}

void dml_do_lock(LockStmt* s) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;
    audit_lock(db);
    int32_t mode = s->mode;
    // WAIT n waits n milliseconds, NOWAIT not at all, WAIT without a number
    // up to the thread's lock deadline, no clause the session's lock
    // time-out: as every statement that locks rows.
    int32_t wait_ms = stmt_lock_wait_ms(s->wait);
    for (List* c = s->tables; c; c = c->next) {
        auto* name = (const char*)c->datum.ptr;
        ObjInfo info = get_obj_info(db, 0, name);
        // A registered table: the right first. A name the registry does not
        // hold is a table of the session's own (a temporary one) or none.
        if (info.obj_type == OBJ_TABLE &&
            !lock_right_ok(db, t->user_id, info.obj_id, info.schema_id, info.user_id, mode))
            lm_raise(3, ERR_NO_AUTH);  // 权限不够
        Table* tab = open_table(db, name, mode, wait_ms);
        if (!tab) lm_raise(3, ERR_TAB_NO_EXIST, name);  // 表或视图%s不存在
    }
}
