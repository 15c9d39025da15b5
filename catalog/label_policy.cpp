// Label security in the catalogue (label_policy.h): policies, levels and
// categories, label texts, the labels users hold, and the session's label
// that the row checks read.
//
// None of the three policy tables has an index: every look-up is an
// equality scan restricted to one database, and the names compare as the
// catalogue compares text keys. The checks of each routine run in the order
// written, before its first write, so a statement wrong in two ways reports
// the first failing check and leaves nothing behind.
//
// Invariants kept here (no constraint of the catalogue holds them):
//   1. Policy names are unique per database; level names, level numbers,
//      category names and category numbers are unique per policy; category
//      numbers lie in 0..47 (the bit of the category in a label).
//   2. A policy in use (some SYS_USERS or SYS_TABLES row of the database
//      names it in LLS_PID) keeps its levels and categories and cannot be
//      dropped.
//   3. A user's label lives in its SYS_USERS row, in the user cache and in
//      each of its open sessions; every change writes all three.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/label_policy.h"

#include <cstring>
#include <initializer_list>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/vpd_policy.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_CATE_ID = 351,        // 安全范围%s不存在或ID错误
    ERR_LEVEL_NO_TAKEN = 863, // 安全级别%d已存在
    ACTION_SSO = 47,
    NOTICE_USER_LABEL = 47,
    NOTICE_USER_LABEL_DROP = 48,
    CATEGORY_MAX = 48,
};

// The number column of the (PID, NAME) row of a level or category table;
// -1 when there is none.
int32_t member_no(int32_t db, const char* table, const char* column, int32_t pid, const char* name) {
    Table* t = auth_sys_table(table);
    LMVar kp = int_key(pid), kn = text_key(name);
    CScan s(db, t, "PID", &kp, false);
    s.add_key("NAME", &kn);
    if (!s.begin() || !s.next()) return -1;
    return get_field_i4(&s, column);
}

bool any_row(int32_t db, const char* table, const char* key, LMVar* v) {
    CScan s(db, auth_sys_table(table), key, v, false);
    return s.begin() && s.next();
}

int32_t policy_of(int32_t db, const char* policy) {
    int32_t pid = get_policy_id(db, policy);
    if (pid < 1) lm_raise(3, POLICY_NOT_EXIST, policy);
    return pid;
}

// Renames the (PID, NAME) row of a level or category table: exists is the
// error of a taken new name, missing that of an absent old one.
void rename_member(int32_t db, const char* table, const char* policy, const char* old_name, const char* new_name,
                   int exists, int missing) {
    int32_t pid = policy_of(db, policy);
    if (member_no(db, table, "PID", pid, new_name) >= 0) lm_raise(3, exists, new_name);
    Table* t = auth_sys_table(table);
    LMVar kp = int_key(pid), kn = text_key(old_name);
    CScan s(db, t, "PID", &kp, true);
    s.add_key("NAME", &kn);
    if (!s.begin() || !s.next()) lm_raise(3, missing, old_name);
    Record* r = copy_current_row(&s);
    set_field_str(r, t, "NAME", new_name);
    s.update(r);
}

void drop_member(int32_t db, const char* table, const char* policy, const char* name, int in_use, int missing) {
    int32_t pid = policy_of(db, policy);
    if (policy_in_use(db, pid)) lm_raise(3, in_use, policy);
    Table* t = auth_sys_table(table);
    LMVar kp = int_key(pid), kn = text_key(name);
    CScan s(db, t, "PID", &kp, true);
    s.add_key("NAME", &kn);
    if (!s.begin() || !s.next()) lm_raise(3, missing, name);
    s.remove();
}

void notify_label(int32_t db, int32_t uid, int32_t action, int32_t pid, int64_t label, bool with_value) {
    LMVar v{};
    set_i8(&v, label);
    notify_at_commit(db, uid, action, pid, with_value ? &v : nullptr);
}

}  // namespace

// ---- look-ups ----------------------------------------------------------------------

int32_t get_policy_id(int32_t db, const char* name) {
    LMVar k = text_key(name);
    CScan s(db, auth_sys_table("SYS_POLICIES"), "POLICY_NAME", &k, false);
    if (!s.begin() || !s.next()) return 0;
    return get_field_i4(&s, "POLICY_ID");
}

bool check_exist_policy(int32_t db, const char* name) {
    LMVar k = text_key(name);
    return any_row(db, "SYS_POLICIES", "POLICY_NAME", &k);
}

bool policy_in_use(int32_t db, int32_t pid) {
    LMVar k = int_key(pid);
    return any_row(db, "SYS_USERS", "LLS_PID", &k) || any_row(db, "SYS_TABLES", "LLS_PID", &k);
}

int32_t get_level_id(int32_t db, int32_t pid, const char* name) { return member_no(db, "SYS_LEVELS", "LID", pid, name); }

bool check_exist_level(int32_t db, int32_t pid, const char* name) { return get_level_id(db, pid, name) >= 0; }

int32_t get_cate_id(int32_t db, int32_t pid, const char* name) {
    return member_no(db, "SYS_CATEGORIES", "CID", pid, name);
}

bool check_exist_category(int32_t db, int32_t pid, const char* name) { return get_cate_id(db, pid, name) >= 0; }

// ---- policies, levels and categories -----------------------------------------------

void create_policy(int32_t db, const char* name) {
    if (check_exist_policy(db, name)) lm_raise(3, POLICY_EXIST, name);
    int32_t id = alloc_oid(db);
    Table* t = auth_sys_table("SYS_POLICIES");
    Record* r = auth_new_row();
    set_field_i4(r, t, "DB_ID", db);
    set_field_oid(r, t, "POLICY_ID", id);
    set_field_str(r, t, "POLICY_NAME", name);
    insert_cata_row(t, r);
}

void rename_policy(int32_t db, const char* old_name, const char* new_name) {
    if (check_exist_policy(db, new_name)) lm_raise(3, POLICY_EXIST, new_name);
    Table* t = auth_sys_table("SYS_POLICIES");
    LMVar k = text_key(old_name);
    CScan s(db, t, "POLICY_NAME", &k, true);
    if (!s.begin() || !s.next()) lm_raise(3, POLICY_NOT_EXIST, old_name);
    Record* r = copy_current_row(&s);
    set_field_str(r, t, "POLICY_NAME", new_name);
    s.update(r);
}

void drop_policy(int32_t db, const char* name) {
    if (!sys_check_auth || !sys_check_auth(db, curr_thd()->user_id, 0, 0, 0, 0, ACTION_SSO)) lm_raise(3, ERR_NO_AUTH);
    Table* t = auth_sys_table("SYS_POLICIES");
    LMVar k = text_key(name);
    int32_t pid;
    {
        CScan s(db, t, "POLICY_NAME", &k, true);
        if (!s.begin() || !s.next()) lm_raise(3, POLICY_NOT_EXIST, name);
        pid = get_field_i4(&s, "POLICY_ID");
        if (policy_in_use(db, pid)) lm_raise(3, DROP_USER_PLEVEL, name);
        s.remove();
    }
    LMVar kp = int_key(pid);
    for (const char* member : {"SYS_LEVELS", "SYS_CATEGORIES"}) {
        CScan s(db, auth_sys_table(member), "PID", &kp, true);
        if (s.begin())
            while (s.next()) s.remove();
    }
}

void add_policy_level(int32_t db, const char* policy, const char* name, int32_t number) {
    int32_t pid = policy_of(db, policy);
    if (check_exist_level(db, pid, name)) lm_raise(3, PLEVEL_EXIST, name);
    Table* t = auth_sys_table("SYS_LEVELS");
    LMVar kp = int_key(pid), kl = int_key(number);
    {
        CScan s(db, t, "PID", &kp, false);
        s.add_key("LID", &kl);
        if (s.begin() && s.next()) lm_raise(3, ERR_LEVEL_NO_TAKEN, number);
    }
    Record* r = auth_new_row();
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "PID", pid);
    set_field_i4(r, t, "LID", number);
    set_field_str(r, t, "NAME", name);
    insert_cata_row(t, r);
}

void rename_level(int32_t db, const char* policy, const char* old_name, const char* new_name) {
    rename_member(db, "SYS_LEVELS", policy, old_name, new_name, PLEVEL_EXIST, PLEVEL_NOT_EXIST);
}

void drop_policy_level(int32_t db, const char* policy, const char* name) {
    drop_member(db, "SYS_LEVELS", policy, name, DROP_USER_PLEVEL, PLEVEL_NOT_EXIST);
}

void add_policy_category(int32_t db, const char* policy, const char* name) {
    int32_t pid = policy_of(db, policy);
    if (check_exist_category(db, pid, name)) lm_raise(3, PCATA_EXIST, name);
    Table* t = auth_sys_table("SYS_CATEGORIES");
    uint64_t used = 0;
    {
        LMVar kp = int_key(pid);
        CScan s(db, t, "PID", &kp, false);
        if (s.begin())
            while (s.next()) used |= uint64_t(1) << ((uint32_t)get_field_i4(&s, "CID") % 64);
    }
    // The smallest free number: a dropped category's number is reused.
    int32_t cid = 0;
    while (cid < CATEGORY_MAX && (used >> cid & 1)) cid++;
    if (cid >= CATEGORY_MAX) lm_raise(3, TANTO_PCATA);
    Record* r = auth_new_row();
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "PID", pid);
    set_field_i4(r, t, "CID", cid);
    set_field_str(r, t, "NAME", name);
    insert_cata_row(t, r);
}

void rename_category(int32_t db, const char* policy, const char* old_name, const char* new_name) {
    rename_member(db, "SYS_CATEGORIES", policy, old_name, new_name, PCATA_EXIST, PCATA_NOT_EXIST);
}

void drop_policy_category(int32_t db, const char* policy, const char* name) {
    drop_member(db, "SYS_CATEGORIES", policy, name, ERR_DROP_USED_PCATE, PCATA_NOT_EXIST);
}

// ---- labels ------------------------------------------------------------------------

int64_t str_to_label(int32_t db, int32_t pid, const char* text) {
    char* buf = mc_strdup(curr_mem(), text ? text : "");
    char* cats = buf;
    int64_t label = 0;
    if (char* colon = strchr(buf, ':')) {
        *colon = 0;
        cats = colon + 1;
        // The level numbered 0 cannot be named: its label is the one
        // without a level part.
        int32_t lid = get_level_id(db, pid, buf);
        if (lid <= 0) lm_raise(3, PLEVEL_NOT_EXIST, buf);
        label = (int64_t)((uint64_t)(uint16_t)lid << 48);
    }
    char* at = cats;
    while (*at) {
        char* comma = strchr(at, ',');
        if (comma) *comma = 0;
        int32_t cid = get_cate_id(db, pid, at);
        if (cid < 0) lm_raise(3, PCATA_NOT_EXIST, at);
        if (cid < CATEGORY_MAX) label |= int64_t(1) << cid;
        if (!comma) break;
        at = comma + 1;  // an empty last piece ends the loop
    }
    return label;
}

void set_user_policy(int32_t db, const char* user, const char* policy, const char* level, List* categories) {
    int32_t uid = get_user_id(db, user);
    if (uid < 1) lm_raise(3, ERR_USER_NO_EXIST, user);
    int32_t pid = policy_of(db, policy);
    int32_t lid = 0;
    if (level) {
        lid = get_level_id(db, pid, level);
        if (lid < 0) lm_raise(3, PLEVEL_NOT_EXIST, level);
    }
    int64_t cats = 0;
    for (List* c = categories; c; c = c->next) {
        const char* name = (const char*)c->datum.ptr;
        int32_t cid = get_cate_id(db, pid, name);
        if ((uint32_t)cid >= CATEGORY_MAX) lm_raise(3, ERR_CATE_ID, name, cid);
        cats |= int64_t(1) << cid;
    }
    Table* t = auth_sys_table("SYS_USERS");
    LMVar ku = int_key(uid);
    {
        CScan s(db, t, "USER_ID", &ku, true);
        if (s.begin() && s.next()) {
            // What the statement does not give keeps the stored value.
            if (!level) lid = get_field_i4(&s, "LLS_LID");
            if (!categories) cats = get_field_i8(&s, "LLS_CIDS");
            Record* r = copy_current_row(&s);
            set_field_i4(r, t, "LLS_PID", pid);
            set_field_i4(r, t, "LLS_LID", lid);
            set_field_i8(r, t, "LLS_CIDS", cats);
            s.update(r);
        }
    }
    int64_t label = (int64_t)((uint64_t)(uint16_t)lid << 48) | (cats & LABEL_CATEGORY_BITS);
    on_policy_notify(NOTICE_USER_LABEL, db, uid, pid, label);
    notify_label(db, uid, NOTICE_USER_LABEL, pid, label, true);
}

void drop_user_policy(int32_t db, const char* user, const char* policy) {
    int32_t uid = get_user_id(db, user);
    if (uid < 1) lm_raise(3, ERR_USER_NO_EXIST, user);
    int32_t pid = policy_of(db, policy);
    Table* t = auth_sys_table("SYS_USERS");
    LMVar kn = text_key(user), kp = int_key(pid);
    {
        CScan s(db, t, "USER_NAME", &kn, true);
        s.add_key("LLS_PID", &kp);
        if (!s.begin() || !s.next()) lm_raise(3, USER_NO_POLICY, user, policy);
        Record* r = copy_current_row(&s);
        set_field_i4(r, t, "LLS_PID", 0);
        set_field_i4(r, t, "LLS_LID", 0);
        set_field_i8(r, t, "LLS_CIDS", 0);
        s.update(r);
    }
    on_policy_notify(NOTICE_USER_LABEL_DROP, db, uid, pid, 0);
    notify_label(db, uid, NOTICE_USER_LABEL_DROP, pid, 0, false);
}

void on_policy_notify(int32_t action, int32_t db, int32_t uid, int32_t pid, int64_t label) {
    if (action == NOTICE_USER_LABEL) {
        cache_alt_user_policy(db, uid, pid, label);
        set_dbcs_policy(db, uid, label);
    } else if (action == NOTICE_USER_LABEL_DROP) {
        cache_alt_user_policy(db, uid, 0, 0);
        set_dbcs_policy(db, uid, 0);
    }
}

// The label the row checks compare with is the one the planner's read
// filter uses: the session's. Work without a session (server tasks) holds
// label 0.
int64_t dbc_security_label() {
    Thd* t = curr_thd();
    return t && t->dbc ? t->dbc->policy : 0;
}
