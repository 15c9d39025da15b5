// The statements of label security (ddl_policy.h): CREATE, ALTER and DROP
// POLICY, ALTER USER POLICY and ALTER TABLE POLICY, and the table-policy
// operations they call.
//
// Every statement needs the security officer's right in the database,
// checked before anything is read or written; policy definitions and user
// labels of a database change one statement at a time (the database's
// policy lock, exclusive, held to the end of the transaction at the
// latest). Everything runs in the DDL frame, so a failing item rolls back
// the items before it.
//
// The table-policy statement runs as the table's owner in the table's
// schema and puts the session's identity back on every exit; the table's
// dependants are closed first and the table is loaded again from the
// catalogue after the statement, also after a failed one.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_policy.h"

#include <cstdio>
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/ident.h"
#include "catalog/notice_at_commit.h"
#include "types/core/ttype.h"
#include "catalog/label_policy.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/ddl_rebuild.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "sql/thd_identity.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_SYS_TABLE = 402,    // 不能更改系统表%s
    ERR_TEMP_TABLE = 403,   // 不能更改临时表%s
    ERR_FILE_TABLE = 410,   // 不能更改文件表或虚拟表或函数表
    ERR_IN_USE = 1115,      // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    ERR_LEVEL_RANGE = 859,  // 安全级别取值应在0到30000之间
    ACTION_SSO = 47,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    ACTION_DROP = 32,
    MODI_POLICY = 16,
    MODI_DROP = 10,
    AUDIT_POLICY = 22,
    AUDIT_USER_POLICY = 23,
    AUDIT_TAB_POLICY = 24,
    NOTICE_RELOAD = 26,
    LEVEL_MAX = 30000,
};

constexpr uint64_t POLICY_LOCK = 0x1100000000000000ull;
constexpr uint64_t DB_DDL_LOCK = 0x1200000000000000ull;
constexpr uint64_t TAB_DDL_LOCK = 0xD000000000000000ull;

void need_sso(int32_t db) {
    if (!sys_check_auth || !sys_check_auth(db, curr_thd()->user_id, 0, 0, 0, 0, ACTION_SSO)) lm_raise(3, ERR_NO_AUTH);
}

void audit_step(int32_t kind, int32_t obj_type, int32_t action, const char* name) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t cond = find_audit_def(t->db_id, t->user_id, 0, kind);
    if (cond) audit_reg(kind, t->db_id, 0, 0, name, obj_type, action, cond);
}

// Change capture of the statement: with the current user, or with the
// current schema for a drop.
void capture(int32_t action, int32_t obj_type, int32_t obj_id, bool by_schema = false) {
    Thd* t = curr_thd();
    if (modi_send_ddl)
        modi_send_ddl(action, t->db_id, by_schema ? t->schema_id : t->user_id, obj_type, obj_id,
                      t->sql_text ? t->sql_text : "", nullptr, false);
}

// The start of a statement that changes policy definitions or user labels:
// its audit, the officer's right and the database's policy lock; returns
// the database.
int32_t policy_step(int32_t kind, int32_t obj_type, int32_t action, const char* name) {
    int32_t db = curr_thd()->db_id;
    audit_step(kind, obj_type, action, name);
    need_sso(db);
    glock(POLICY_LOCK | (uint32_t)db, LOCK_X, -1);
    return db;
}

void check_level_no(int32_t number) {
    if ((uint32_t)number > LEVEL_MAX) lm_raise(3, ERR_LEVEL_RANGE);
}

// One member of CREATE or ALTER POLICY, by its action code.
void apply_member(int32_t db, const char* policy, PolicyMemberNode* m, bool creating) {
    if (creating && m->action != 2 && m->action != 4) return;
    switch (m->action) {
    case 1: rename_policy(db, policy, m->new_name); break;
    case 2:
        check_level_no(m->level_no);
        add_policy_level(db, policy, m->level, m->level_no);
        break;
    case 3: rename_level(db, policy, m->level, m->new_level); break;
    case 4: add_policy_category(db, policy, m->category); break;
    case 5: rename_category(db, policy, m->category, m->new_category); break;
    case 6: drop_policy_category(db, policy, m->category); break;
    case 7: drop_policy_level(db, policy, m->level); break;
    default: break;
    }
}

// The cached descriptor goes; the next use loads the table again.
void close_cached_table(int32_t db, int32_t id) {
    auto* obj = (LMDBObj*)cache_get_obj(db, id);
    if (obj && obj->obj_type == OBJ_TABLE) close_table((Table*)obj, 0);
}

// The checks every table-policy operation makes, in their order.
Table* policy_table(int32_t db, const char* name) {
    Table* t = open_table(db, name, LOCK_NONE, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, name);
    if (t->temp_type != TEMP_NONE) lm_raise(3, ERR_TEMP_TABLE, name);
    if (t->org_kind > ORG_INDEX) lm_raise(3, ERR_FILE_TABLE);
    return t;
}

bool cata_same(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// The table's SYS_TABLES row bound to pid, for update; 304 without one.
void bound_row(Table* t, int32_t pid, const char* policy, CScan& scan) {
    LMVar kp{};
    set_i4(&kp, pid);
    scan.add_key("LLS_PID", &kp);
    if (!scan.begin() || !scan.next()) lm_raise(3, TAB_NO_POLICY, t->head.name, policy);
}

}  // namespace

// ---- table policies ------------------------------------------------------------------

void add_tab_policy(int32_t db, const char* table, const char* column, const char* policy, bool hide,
                    const char* label) {
    Table* t = policy_table(db, table);
    int32_t pid = get_policy_id(db, policy);
    if (pid <= 0) lm_raise(3, POLICY_NOT_EXIST, policy);
    if (t->lls_pid) lm_raise(3, TAB_HAS_POLICY, t->head.name, t->lls_pid);
    char text[24] = "0";
    if (label) snprintf(text, sizeof text, "%lld", (long long)str_to_label(db, pid, label));
    int32_t option = hide ? 1 : 0;
    int32_t left = t->lls_col_no > 0 ? t->lls_col_no : -1;
    for (int32_t i = 0; i < t->field_num; i++)
        if (i != left && !t->fields[i].deleted && cata_same(t->fields[i].name, column))
            lm_raise(3, ERR_FIELD_EXIST1, t->head.name, column);
    int32_t count = t->field_num;
    if (left >= 0) {
        // The label column left by an earlier policy goes; the columns
        // behind it move down by one and the new one comes last.
        Table* cols = get_sys_table(0, "SYS_COLUMNS");
        if (!cols) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_COLUMNS");
        LMVar k{};
        set_i4(&k, t->head.obj_id);
        CScan scan(db, cols, "TABLE_ID", &k, true);
        if (scan.begin())
            while (scan.next()) {
                int32_t no = get_field_i4(&scan, "COL_NO");
                if (no == left) {
                    scan.remove();
                } else if (no > left) {
                    Record* r = new_record(cols);
                    set_field_i4(r, cols, "COL_NO", no - 1);
                    scan.update(r);
                }
            }
        count--;
    }
    rebld_tab_data_policy(t, column, count, text, pid, option);
}

void del_tab_policy(int32_t db, const char* table, const char* policy) {
    Table* t = policy_table(db, table);
    int32_t pid = get_policy_id(db, policy);
    if (pid < 1) lm_raise(3, POLICY_NOT_EXIST, policy);
    Table* sys = get_sys_table(0, "SYS_TABLES");
    LMVar k{};
    set_i4(&k, t->head.obj_id);
    CScan scan(db, sys, "TABLE_ID", &k, true);
    bound_row(t, pid, policy, scan);
    Record* r = copy_current_row(&scan);
    // The label column stays, hidden, with its values; nothing filters or
    // checks the rows any more.
    set_field_i4(r, sys, "LLS_PID", 0);
    set_field_i4(r, sys, "LLS_COL_OPT", 1);
    scan.update(r);
}

void alter_tab_policy(int32_t db, const char* table, const char* policy, bool hide) {
    int32_t pid = get_policy_id(db, policy);
    if (pid < 1) lm_raise(3, POLICY_NOT_EXIST, policy);
    Table* t = policy_table(db, table);
    Table* sys = get_sys_table(0, "SYS_TABLES");
    LMVar k{};
    set_i4(&k, t->head.obj_id);
    CScan scan(db, sys, "TABLE_ID", &k, true);
    bound_row(t, pid, policy, scan);
    int32_t option = get_field_i4(&scan, "LLS_COL_OPT");
    option = hide ? (option | 1) : (option & ~1);
    Record* r = copy_current_row(&scan);
    set_field_i4(r, sys, "LLS_COL_OPT", option);
    scan.update(r);
}

// ---- statements ------------------------------------------------------------------------

void ddl_cre_policy(CreatePolicyStmt* s) {
    DdlFrame frame;
    int32_t db = policy_step(AUDIT_POLICY, OBJ_POLICY, ACTION_CREATE, s->name);
    create_policy(db, s->name);
    for (List* c = s->members; c; c = c->next) apply_member(db, s->name, (PolicyMemberNode*)c->datum.ptr, true);
    capture(MODI_POLICY, OBJ_POLICY, 0);
    frame.commit();
}

void ddl_alt_policy(AlterPolicyStmt* s) {
    DdlFrame frame;
    int32_t db = policy_step(AUDIT_POLICY, OBJ_POLICY, ACTION_ALTER, s->name);
    // A rename applies to the items after it.
    const char* name = s->name;
    for (List* c = s->members; c; c = c->next) {
        auto* m = (PolicyMemberNode*)c->datum.ptr;
        apply_member(db, name, m, false);
        if (m->action == 1) name = m->new_name;
    }
    capture(MODI_POLICY, OBJ_POLICY, 0);
    frame.commit();
}

void ddl_drop_policy(const char* name) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;
    audit_step(AUDIT_POLICY, OBJ_POLICY, ACTION_DROP, name);
    glock(DB_DDL_LOCK | (uint32_t)db, LOCK_X, -1);
    int32_t pid = get_policy_id(db, name);
    drop_policy(db, name);
    capture(MODI_DROP, OBJ_POLICY, pid, true);
}

void ddl_set_user_policy(AlterUserPolicyStmt* s) {
    DdlFrame frame;
    int32_t db = policy_step(AUDIT_USER_POLICY, OBJ_USER_POLICY, ACTION_ALTER, s->user);
    if (s->action == 4) drop_user_policy(db, s->user, s->policy);
    else set_user_policy(db, s->user, s->policy, s->level, s->categories);
    capture(MODI_POLICY, OBJ_USER_POLICY, 0);
    frame.commit();
}

void ddl_set_tab_policy(AlterTabPolicyStmt* s) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;
    DdlFrame frame;
    audit_step(AUDIT_TAB_POLICY, OBJ_TABLE_POLICY, ACTION_ALTER, s->table);
    need_sso(db);
    ObjInfo info = get_obj_info(db, -1, s->table);
    if (info.obj_type != OBJ_TABLE || info.dropped) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
    if (info.is_sys) lm_raise(3, ERR_SYS_TABLE, s->table);
    if (using_table(db, info.obj_id)) lm_raise(3, ERR_IN_USE, s->table);
    {
        // The policy routines act as the table's owner in its schema.
        ThdIdentity identity(t);
        t->schema_id = info.schema_id;
        t->user_id = info.user_id;
        close_depend_objs(db, OBJ_TABLE, info.obj_id, ddl_timeout, true, true, 0);
        // No statement of another session uses the table meanwhile.
        uint64_t key = TAB_DDL_LOCK | (uint64_t)(uint32_t)db << 32 | (uint32_t)info.obj_id;
        if (glock(key, LOCK_X, ddl_timeout) == LOCK_REFUSED) lm_raise(3, ERR_IN_USE, s->table);
        try {
            switch (s->action) {
            case 1: add_tab_policy(db, s->table, s->column, s->name2, s->hide != 0, s->label); break;
            case 2: alter_tab_policy(db, s->table, s->name2, s->hide != 0); break;
            case 3: del_tab_policy(db, s->table, s->name2); break;
            default: break;
            }
        } catch (LMEx&) {
            // Whatever was loaded meanwhile goes: the rollback puts the
            // catalogue back and the next use loads it.
            ErrSlot failed;
            try {
                close_cached_table(db, info.obj_id);
            } catch (LMEx&) {
            }
            failed.restore();
            throw;
        }
        close_cached_table(db, info.obj_id);
        notify_at_commit(db, info.obj_id, NOTICE_RELOAD, 0, nullptr);
    }
    capture(MODI_POLICY, OBJ_TABLE_POLICY, 0);
    frame.commit();
}
