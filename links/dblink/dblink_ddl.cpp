// CREATE [PUBLIC] DATABASE LINK: not inside a trigger, the audit step, the
// right to create links, the link type from the FOR name, then the row
// (dblink_cata.cpp), all in the statement's own DDL frame so that a failure
// leaves no row behind.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/auth.h"
#include "links/db_link.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"

namespace {

enum {
    E_TRIG_NO_DDL = 1273,
    AUDIT_OPTION_LINK = 28,
    OBJ_CLASS_LINK = 12,
    ACTION_CREATE = 10,
};

// a to z match their capitals; nothing else is folded.
bool ascii_case_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The link type of a FOR name: the first equal NAME, else the last equal
// alias; 90 when neither.
int link_type_of(const char* source) {
    if (!source || !*source) return DBLINK_NATIVE;
    for (int t = 1; t <= DBLINK_TYPE_MAX; t++)
        if (ascii_case_eq(source, dblink_type_name(t))) return t;
    // The one alias of the table: MSSQL for SQLServer.
    if (ascii_case_eq(source, "MSSQL")) return 4;
    lm_raise(3, ERR_PARSE);
    return 0;
}

}  // namespace

void ddl_cre_dblink(CreateLinkStmt* s) {
    Thd* t = curr_thd();
    if (t->trig_depth > 0) lm_raise(3, E_TRIG_NO_DDL);
    DdlFrame frame;
    int32_t db = t->db_id;
    const char* name = s->name ? s->name : "";
    if (enable_audit && !t->compiling_objs && sys_state == 1) {
        int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_OPTION_LINK);
        if (mode) audit_reg(AUDIT_OPTION_LINK, db, 0, 0, name, OBJ_CLASS_LINK, ACTION_CREATE, mode);
    }
    if (!sys_check_auth || !sys_check_auth(db, t->user_id, 0, 0, 0, OBJ_CLASS_LINK, ACTION_CREATE))
        lm_raise(3, ERR_NO_AUTH);
    int type = link_type_of(s->source);
    reg_db_link(db, name, s->connect, s->user, s->password, s->using_text, type, s->is_public != 0);
    frame.commit();
}
