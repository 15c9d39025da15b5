// CREATE [OR REPLACE] [PUBLIC] SYNONYM (ddl_synonym.h): the audit step, the
// name and right checks, then the catalog's reg_synonym, in the DDL frame.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_synonym.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_seams.h"
#include "catalog/table_mgr.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"

namespace {

enum {
    E_PUB_NAME = 505,  // 对象名%s错误
    AUDIT_CLASS_SYNONYM = 29,
    ACTION_CREATE = 10,
    NAME_PART_MAX = 128,
};

// Registers nothing unless auditing is on, the session is not compiling objects, sys_state is 1
// and find_audit_def returns a nonzero setting for this user.
void audit_step(int32_t db, const char* name, bool is_public) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_CLASS_SYNONYM);
    if (mode)
        audit_reg(AUDIT_CLASS_SYNONYM, db, 0, 0, name, is_public ? OBJ_PUB_SYNONYM : OBJ_SYNONYM, ACTION_CREATE, mode);
}

}  // namespace

void ddl_cre_synonym(CreateSynonymStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    const char* name = s->name ? s->name : "";
    // Runs before the name and right checks, so a statement they refuse has already passed the
    // audit step.
    audit_step(db, name, s->is_public);
    int32_t schema = t->schema_id;
    if (const char* dot = strchr(name, '.')) {
        // A public synonym takes no schema prefix, and a private one at most one: "a.b" passes,
        // "a.b.c" raises.
        if (s->is_public || strchr(dot + 1, '.')) lm_raise(3, E_PUB_NAME, name);  // 对象名%s错误
        size_t l = (size_t)(dot - name);
        // At most 127 bytes pass, which leaves room in sname for the terminating zero. For
        // "s1.syn", l is 2 and sname becomes "s1".
        if (l >= NAME_PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);
        char sname[NAME_PART_MAX];
        memcpy(sname, name, l);
        sname[l] = 0;
        schema = get_schema_id(db, sname);
        if (schema <= 0) lm_raise(3, SCHEMA_NOT_EXIST, sname);  // 模式%s不存在
    }
    int8_t kind = s->is_public ? OBJ_PUB_SYNONYM : OBJ_SYNONYM;
    // The check is a weak seam: when it is not linked in, the statement is refused rather than run
    // unchecked.
    if (!sys_check_auth || !sys_check_auth(db, t->user_id, 0, schema, 0, kind, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
    // The name goes on with its schema prefix; the schema id found above serves only the right
    // check.
    reg_synonym(db, name, s->target ? s->target : "", s->is_public, (s->mode & 1) != 0);
    frame.commit();
}
