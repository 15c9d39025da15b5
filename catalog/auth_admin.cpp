// The writers of SYS_USERS, SYS_ROLE_MEMBERS and SYS_ACLS behind ALTER and
// DROP USER, DROP ROLE, REVOKE ROLE and REVOKE, and the privilege rows that
// follow a dropped object, an object's new owner or a dropped database.
//
// Every refusal is raised before the first row is written; later errors
// come from storage or the owners called, and the statement's rollback
// undoes the rows (cache changes already made stay until the next load).
// ALTER and DROP USER hold the user-name lock exclusively to the end of the
// transaction, so no login sees a half-done change.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/schema.h"
#include "catalog/table_mgr.h"
#include "capture/modi.h"
#include "cluster/ddl_notice.h"
#include "links/db_link.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

// The two id limits meet at the same boundary: users are tested with <= 99 and roles with < 100,
// so id 99 is a system principal in both tests and id 100 is the first ordinary one. Ids up to 9
// carry the tighter limits of ALTER USER as well.
enum {
    MODI_ALTER = 9,
    MODI_DROP = 10,
    E_BUILTIN_USER = 1203,  // a built-in user keeps its name, validity and lock
    BUILTIN_MAX = 9,
    SYS_PRINCIPAL_MAX = 99,
    SYS_ROLE_LIMIT = 100,
    OBJ_COLUMN = 6,
    OBJ_VIEW_COLUMN = 28,
};

// Owns one string from the memory context and frees it when the scope ends; a null pointer, as for
// a column without a value, is accepted.
struct Str {
    char* p;
    explicit Str(char* s) : p(s) {}
    ~Str() {
        if (p) mc_free(p);
    }
    // A copy would hold the same pointer and free it a second time.
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
};

// Clears a buffer when the scope ends. The buffer must be declared before the Wiped that points at
// it, so that it still exists when the destructor runs. explicit_bzero is used because a plain
// memset of a dying buffer may be optimised away.
struct Wiped {
    uint8_t* p;
    size_t n;
    ~Wiped() { explicit_bzero(p, n); }
};

bool same_name(const char* a, const char* b) { return !strcasecmp(a, b); }

// Deletes every row of the table that matches column = value (and, when
// given, column2 = value2).
void delete_rows(int32_t db, const char* table, const char* column, int32_t value, const char* column2 = nullptr,
                 int32_t value2 = 0) {
    Table* t = auth_sys_table(table);
    // The keys are handed to the scan by address, so they are declared ahead of it and outlive it.
    // k2 is built even without column2, but then it is not added as a key.
    LMVar k = int_key(value), k2 = int_key(value2);
    CScan scan(db, t, column, &k, true);
    if (column2) scan.add_key(column2, &k2);
    if (!scan.begin()) return;
    while (scan.next()) scan.remove();
}

// Rewrites one int column of every row where it equals from.
void rewrite_col(int32_t db, const char* table, const char* column, int32_t from, int32_t to) {
    Table* t = auth_sys_table(table);
    LMVar k = int_key(from);
    // The last argument is true for scans in which rows are updated or removed, and false for
    // those that only read.
    CScan scan(db, t, column, &k, true);
    if (!scan.begin()) return;
    while (scan.next()) {
        Record* rec = copy_current_row(&scan);
        // The scan key and the rewritten column are the same, so a row no longer matches the key
        // once to has replaced from.
        set_field_i4(rec, t, column, to);
        scan.update(rec);
    }
}

// Turns a user or role name into its id. An id of 0 means no such principal and is raised as an
// error, so callers can use the result without a test.
int32_t grantee_id(int32_t db, const char* grantee) {
    int32_t id = principal_id(db, grantee);
    if (!id) lm_raise(3, ERR_USER_NO_EXIST, grantee);
    return id;
}

// Clears every grant row of (obj, type), and its bits from the grantees'
// cache entries.
void clear_acl_rows(int32_t db, int32_t obj, int8_t type) {
    Table* t = auth_sys_table("SYS_ACLS");
    LMVar ko = int_key(obj), kt = int_key(type);
    CScan scan(db, t, "OBJECT_ID", &ko, true);
    scan.add_key("OBJECT_TYPE", &kt);
    if (!scan.begin()) return;
    while (scan.next()) {
        // The grantee and the bits come from the scan's current row, so the cache is corrected
        // before the row is removed.
        cache_revoke_auth(db, get_field_i4(&scan, "GRANTEE_ID"), obj, type,
                          (uint64_t)get_field_i8(&scan, "AUTHORITY"));
        scan.remove();
    }
}

// The column grants (type 6 or 28) of a table or view: object id >> 10.
void clear_column_acls(int32_t db, int32_t owner_obj, int8_t col_type) {
    Table* t = auth_sys_table("SYS_ACLS");
    LMVar kt = int_key(col_type);
    // No key can express "columns of this object", so every grant row of the column type is read
    // and filtered below.
    CScan scan(db, t, "OBJECT_TYPE", &kt, true);
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t obj = get_field_i4(&scan, "OBJECT_ID");
        // The low 10 bits number the column within its object. For object 5 the column ids run
        // from 5120 to 6143, and both ends shifted right by 10 give 5; 6144 gives 6 and is left
        // alone.
        if ((obj >> 10) != owner_obj) continue;
        cache_revoke_auth(db, get_field_i4(&scan, "GRANTEE_ID"), obj, col_type,
                          (uint64_t)get_field_i8(&scan, "AUTHORITY"));
        scan.remove();
    }
}

}  // namespace

// ---- users -------------------------------------------------------------------------

void sys_alter_user(int32_t db, const char* name, const char* new_name, const char* alias, const char* password,
                    int64_t start, int64_t end, int32_t priority, int32_t lock, bool expire, const char* trust_ip,
                    const QuotaCtl* quota) {
    TrustIps ips;
    parse_ip_areas(&ips, trust_ip);
    // Held to the end of the transaction.
    glock(user_name_lock_id(db, name), LOCK_X, -1);
    // Locked before the new name is tested below, so another statement that takes this lock cannot
    // claim the name between the test and the write.
    if (new_name) glock(user_name_lock_id(db, new_name), LOCK_X, -1);
    uint8_t digest[PASS_DIGEST_LEN], verifier[PASS_VERIFIER_LEN];
    Wiped wd{digest, sizeof digest}, wv{verifier, sizeof verifier};
    if (password) {
        if (strlen(password) > PASS_MAX_LEN) lm_raise(3, ERR_PASS_LENGTH_EXCEED, PASS_MAX_LEN);
        // Complexity is judged against the name the user will have after the statement, not the
        // one it is leaving.
        if (!validate_password_complexity(password, new_name ? new_name : name)) lm_raise(3, ERR_PASS_COMPLEXITY);
        // This one digest serves three times: to compare with the stored verifier, to make the new
        // verifier, and to refresh the session's own login data.
        pass_digest(password, digest);
    }
    if (new_name) {
        // The new name must be free as a schema name too, because the rename below also renames
        // the user's schema.
        if (get_schema_id(db, new_name)) lm_raise(3, UNAME_EQU_SCHEMA, new_name);
        if (user_row_exists(db, new_name)) lm_raise(3, ERR_USER_EXIST, new_name);
    }
    Table* t = auth_sys_table("SYS_USERS");
    LMVar kn = text_key(name), kr{};
    // Users and roles share SYS_USERS, so this second key keeps a role of the same name from being
    // altered as a user.
    set_bool(&kr, false);
    CScan scan(db, t, "USER_NAME", &kn, true);
    scan.add_key("IS_ROLE", &kr);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_USER_NO_EXIST, name);
    int32_t id = get_field_i4(&scan, "USER_ID");
    int64_t old_until = get_field_i8(&scan, "UNTIL_TIME");
    // Ids up to 9 may still get a new password, quotas, an unlock or an end time that is not
    // earlier. With an old end of 1000, an end of 900 is refused and 1000 passes.
    if (id <= BUILTIN_MAX && (new_name || expire || start || (end && end < old_until) || lock > 0))
        lm_raise(3, E_BUILTIN_USER);
    const uint8_t* stored = (const uint8_t*)get_field_bin(&scan, "PASSWORD");
    int32_t stored_len = stored ? get_field_len(&scan, "PASSWORD") : 0;
    if (password) {
        // The new password must differ from the current one. A row without a stored verifier has
        // nothing to compare and passes.
        if (stored && check_pass_verifier(stored, stored_len, digest)) lm_raise(3, ERR_SAME_PASS);
        make_pass_verifier(digest, verifier);
    }
    // Read while the scan still stands on the old row: the cache entry under the old alias has to
    // go even when this statement sets a new alias.
    Str old_alias(get_field_str(&scan, "ALIAS"));
    int64_t now = auth_now_us();
    // The update starts from a full copy, so columns the statement does not mention keep their
    // values. Null strings and zero times mean "not given".
    Record* rec = copy_current_row(&scan);
    if (new_name) set_field_str(rec, t, "USER_NAME", new_name);
    if (alias) set_field_str(rec, t, "ALIAS", alias);
    if (password) set_field_data(rec, t, "PASSWORD", verifier, PASS_VERIFIER_LEN);
    if (start) set_field_i8(rec, t, "START_TIME", start);
    if (end) set_field_i8(rec, t, "UNTIL_TIME", end);
    // Lock has three states: positive locks, negative unlocks, and 0 leaves the column as it is.
    if (lock > 0) set_field_bool(rec, t, "LOCKED", 1);
    else if (lock < 0) set_field_bool(rec, t, "LOCKED", 0);
    // An explicit expire wins over a new password; otherwise a new password ends the expired
    // state.
    if (expire) set_field_bool(rec, t, "EXPIRED", 1);
    else if (password) set_field_bool(rec, t, "EXPIRED", 0);
    if (trust_ip) set_field_str(rec, t, "TRUST_IP", trust_ip);
    // Priority is capped at 3 and anything below 1 means no change: 7 is stored as 3, 2 as 2, and
    // 0 leaves the column alone.
    if (priority > 3) set_field_i4(rec, t, "PRIORITY", 3);
    else if (priority >= 1) set_field_i4(rec, t, "PRIORITY", priority);
    static const struct {
        int slot;
        const char* column;
    } quotas[] = {{QUOTA_TEMP_SPACE, "TEMP_SPACE_QUOTA"},
                  {QUOTA_CURSOR, "CURSOR_QUOTA"},
                  {QUOTA_IO, "IO_QUOTA"},
                  {QUOTA_SESSION, "SESSION_QUOTA"}};
    // A slot value of -2 means "not given", so other values, 0 included, are written.
    if (quota)
        for (auto& q : quotas)
            if (quota->slot[q.slot] != -2) set_field_i4(rec, t, q.column, quota->slot[q.slot]);
    set_field_i8(rec, t, "LAST_MODI_TIME", now);
    scan.update(rec);
    scan.release();

    // The cache follows the row: the old entries go, and a user that may
    // log in now is read back from the row just written.
    cache_del_user(db, name, old_alias.p, false);
    if (alias) cache_del_user(db, alias, nullptr, false);
    const char* cur = new_name ? new_name : name;
    // Loaded by id, since the name may just have changed.
    load_user_auth_by_id(db, id);
    if (new_name) {
        alter_schema_name(db, id, new_name);
        cache_del_schema(db, name);
    }
    QuotaCtl q;
    bool have_q = false;
    for (int i = 0; i < QUOTA_SLOTS; i++) q.slot[i] = quota ? quota->slot[i] : -2;
    // Only the four quotas in the table above count here; a value in another slot alone does not
    // set have_q.
    if (quota)
        for (auto& qq : quotas) have_q |= quota->slot[qq.slot] != -2;
    // A rename without quotas passes null, so existing sessions are told of the new name and no
    // quota.
    if (new_name || have_q) alter_user_dbc(db, id, cur, have_q ? &q : nullptr);

    // The session that changed its own password logs in again with the new one.
    Thd* thd = curr_thd();
    if (password && thd && thd->dbc && same_name(thd->dbc->user_name, name)) {
        // The whole field is cleared first because the digest fills only its first PASS_DIGEST_LEN
        // bytes.
        memset(thd->dbc->password, 0, sizeof thd->dbc->password);
        memcpy(thd->dbc->password, digest, PASS_DIGEST_LEN);
    }
    auth_notify(7, db, id, 0, 0, 0, name);
    if (alias) auth_notify(7, db, id, 0, 0, 0, alias);
    report_principal(MODI_ALTER, db, OBJ_USER, id);
}

// All refusals come before the first change: protected ids and privileges, live sessions, then
// dependent objects. With hand_over the objects pass to SYSDBA and cascade has no effect; without
// it they are dropped, and cascade skips the dependency test.
void sys_drop_user(int32_t db, const char* name, bool hand_over, bool cascade) {
    glock(user_name_lock_id(db, name), LOCK_X, -1);
    int32_t uid = get_user_id(db, name);
    if (uid == SYSDBA_ID) lm_raise(3, ERR_DROP_DBO, name);
    // An unknown name skips the privilege tests here and is raised by the row scan below.
    if (uid > 0) {
        // Held directly or through the user's roles.
        uint64_t m = AUTH_SSO;
        if (cache_check_auth(db, uid, 0, 0, &m)) lm_raise(3, DROP_SSO, name);
        m = AUTH_AUDITOR;
        if (cache_check_auth(db, uid, 0, 0, &m)) lm_raise(3, DROP_ADUTOR, name);
    }
    Table* t = auth_sys_table("SYS_USERS");
    LMVar kn = text_key(name), kr{};
    set_bool(&kr, false);
    CScan scan(db, t, "USER_NAME", &kn, true);
    scan.add_key("IS_ROLE", &kr);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_USER_NO_EXIST, name);
    int32_t id = get_field_i4(&scan, "USER_ID");
    Str alias(get_field_str(&scan, "ALIAS"));
    // Ids up to 99 cannot be dropped, with GUEST as the one exception.
    if (id <= SYS_PRINCIPAL_MAX && !same_name(name, "GUEST")) lm_raise(3, DROP_SYS_USER, name);
    // The user's sessions on every live node: one logged in anywhere keeps it.
    int32_t (*everywhere)(int32_t, int32_t) = count_active_sessions;
    if ((everywhere ? everywhere(db, id) : get_act_sess_num(db, id)) > 0) lm_raise(3, ERR_SESS_1019);
    if (hand_over) {
        chg_user_objs_owner(db, id, SYSDBA_ID);
    } else {
        if (!cascade && check_user_depend(db, id)) lm_raise(3, DEPEND_USER_OBJ, name);
        drop_user_objs(db, id);
        // The user's binned tables went with the objects; their bin rows go now.
        drop_user_recycle_objs(db, id);
    }
    drop_user_synonym(db, id, false);
    scan.remove();
    scan.release();
    report_principal(MODI_DROP, db, OBJ_USER, id);
    // These are the grants the user received. Those it gave to others stay valid and are
    // reassigned near the end.
    delete_rows(db, "SYS_ACLS", "GRANTEE_ID", id);
    delete_rows(db, "SYS_ROLE_MEMBERS", "USER_ID", id);
    // The user's schemas go with what is left in them (objects of others
    // included), each through the schema catalog's own drop.
    {
        Table* s = auth_sys_table("SYS_SCHEMAS");
        LMVar ku = int_key(id);
        // Names are gathered first and the scan is closed by its inner scope, so that drop_schema
        // does not run under an open scan of SYS_SCHEMAS.
        List* names = nullptr;
        {
            CScan ss(db, s, "USER_ID", &ku, false);
            if (ss.begin())
                while (ss.next())
                    if (char* n = get_field_str(&ss, "SCHEMA_NAME")) names = lappend(names, n);
        }
        for (List* c = names; c; c = c->next) drop_schema(db, (const char*)c->datum.ptr, 2);
    }
    // The user's private links go; public links belong to no user and stay.
    drop_db_links_user_private(db, id);
    // Grants the user made live on under SYSDBA. Both columns are rewritten because REVOKE matches
    // a row by either of them, and a dropped id in one would leave a dangling grantor.
    rewrite_col(db, "SYS_ACLS", "GRANTOR_ID", id, SYSDBA_ID);
    rewrite_col(db, "SYS_ACLS", "ORG_GRANTOR_ID", id, SYSDBA_ID);
    del_user_audits(db, id);
    cache_del_user(db, name, alias.p, true);
    auth_notify(3, db, id, 0, 0, 0, name);
    if (alias.p) auth_notify(3, db, id, 0, 0, 0, alias.p);
}

// ---- roles -----------------------------------------------------------------------------

void sys_drop_role(int32_t db, const char* name) {
    Table* t = auth_sys_table("SYS_USERS");
    LMVar kn = text_key(name), kr{};
    set_bool(&kr, true);
    CScan scan(db, t, "USER_NAME", &kn, true);
    scan.add_key("IS_ROLE", &kr);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_ROLE_NO_EXIST, name);
    int32_t id = get_field_i4(&scan, "USER_ID");
    // Roles with ids below 100 are refused, except PUBLIC.
    if (id < SYS_ROLE_LIMIT && !same_name(name, "PUBLIC")) lm_raise(3, DROP_SYS_ROLE, name);
    scan.remove();
    scan.release();
    cache_del_user(db, name, nullptr, true);
    auth_notify(3, db, id, 0, 0, 0, name);
    delete_rows(db, "SYS_ACLS", "GRANTEE_ID", id);
    {
        Table* m = auth_sys_table("SYS_ROLE_MEMBERS");
        LMVar k = int_key(id);
        CScan ms(db, m, "ROLE_ID", &k, true);
        if (ms.begin())
            while (ms.next()) {
                // The member id is needed for the cache and the notice after the row is gone, so
                // it is read before the remove.
                int32_t member = get_field_i4(&ms, "USER_ID");
                cache_disjoin_role(db, member, id);
                ms.remove();
                auth_notify(4, db, member, id, 0, 0, nullptr);
            }
    }
    del_user_audits(db, id);
    report_principal(MODI_DROP, db, OBJ_ROLE, id);
}

// Works in two passes: the first checks every name and membership, the second deletes. A bad third
// name therefore leaves the first two members untouched. A name listed twice passes both checks,
// and its second delete finds no row.
void sys_drop_user_from_role(int32_t db, const char* role, List* members) {
    int32_t rid = get_role_id(db, role);
    if (!rid) lm_raise(3, ERR_ROLE_NO_EXIST, role);
    Table* t = auth_sys_table("SYS_ROLE_MEMBERS");
    for (List* c = members; c; c = c->next) {
        const char* m = (const char*)c->datum.ptr;
        int32_t mid = principal_id(db, m);
        if (!mid) lm_raise(3, ERR_USER_NO_EXIST, m);
        LMVar kr = int_key(rid), km = int_key(mid);
        CScan scan(db, t, "ROLE_ID", &kr, false);
        scan.add_key("USER_ID", &km);
        if (!scan.begin() || !scan.next()) lm_raise(3, ERR_NO_MEMBER, m, role);
    }
    for (List* c = members; c; c = c->next) {
        int32_t mid = principal_id(db, (const char*)c->datum.ptr);
        delete_rows(db, "SYS_ROLE_MEMBERS", "ROLE_ID", rid, "USER_ID", mid);
        cache_disjoin_role(db, mid, rid);
        auth_notify(4, db, mid, rid, 0, 0, nullptr);
    }
}

// ---- privileges --------------------------------------------------------------------------

void sys_revoke(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int32_t schema, int32_t owner,
                int8_t type, uint64_t mask, bool cascade) {
    Thd* thd = curr_thd();
    // Asked of the session's user, or -1 without a session, while revoker is compared with the
    // grantors stored in the rows. When true, rows match whoever granted them.
    bool may_grant = sys_check_auth(db, thd ? thd->user_id : -1, obj, schema, owner, type, 38);
    int32_t gid = grantee_id(db, grantee);
    Table* t = auth_sys_table("SYS_ACLS");
    LMVar ko = int_key(obj), kt = int_key(type);
    // The grantees whose cache entry lost bits, rebuilt from their remaining rows below.
    List* reduced = nullptr;
    {
        CScan scan(db, t, "OBJECT_ID", &ko, true);
        scan.add_key("OBJECT_TYPE", &kt);
        if (scan.begin())
            while (scan.next()) {
                int32_t row_grantee = get_field_i4(&scan, "GRANTEE_ID");
                int32_t grantor = get_field_i4(&scan, "GRANTOR_ID");
                int32_t org = get_field_i4(&scan, "ORG_GRANTOR_ID");
                // Without may_grant, say revoker 100 revokes from 120. The row 100 to 120 matches
                // by its grantor. With cascade, a row 120 to 130 whose original grantor is 100
                // matches as well.
                bool match = (row_grantee == gid && (may_grant || grantor == revoker || org == revoker)) ||
                             (cascade && grantor == gid && (may_grant || org == revoker));
                uint64_t a = (uint64_t)get_field_i8(&scan, "AUTHORITY");
                if (!match || !(a & mask)) continue;
                // Bits outside the mask survive. Authority 7 with mask 2 leaves 5 and the row is
                // updated; with mask 7 nothing is left and the row is removed. The grant option
                // loses the same bits as the authority.
                if (a & ~mask) {
                    uint64_t r = (uint64_t)get_field_i8(&scan, "REGRANT");
                    Record* rec = copy_current_row(&scan);
                    set_field_i8(rec, t, "AUTHORITY", (int64_t)(a & ~mask));
                    set_field_i8(rec, t, "REGRANT", (int64_t)(r & ~mask));
                    scan.update(rec);
                } else {
                    scan.remove();
                }
                // The cache holds the sum of a grantee's rows, so this may take away a bit that
                // another grantor's row still gives. The second scan puts such bits back.
                cache_revoke_auth(db, row_grantee, obj, type, mask);
                auth_notify(6, db, row_grantee, obj, type, mask, nullptr);
                // A grantee with several changed rows is listed several times, which does no harm
                // as the list is only tested for membership.
                reduced = lappendi(reduced, row_grantee);
            }
    }
    if (!reduced) return;
    // Runs after the first scan has closed, so it sees the rows as they were left. If 120 had the
    // same bit from two grantors and one row went, the other row restores the bit here.
    CScan scan(db, t, "OBJECT_ID", &ko, false);
    scan.add_key("OBJECT_TYPE", &kt);
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t g = get_field_i4(&scan, "GRANTEE_ID");
        if (!int_member(g, reduced)) continue;
        uint64_t a = (uint64_t)get_field_i8(&scan, "AUTHORITY");
        cache_add_auth(db, g, obj, type, a);
        auth_notify(5, db, g, obj, type, a, nullptr);
    }
}

// Takes back only the right to pass privileges on; AUTHORITY stays, so the privilege cache needs
// no change. Rows where revoker is neither grantor nor original grantor are skipped without an
// error.
void sys_revoke_regrant(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int8_t type, uint64_t mask) {
    int32_t gid = grantee_id(db, grantee);
    Table* t = auth_sys_table("SYS_ACLS");
    LMVar ko = int_key(obj), kt = int_key(type), kg = int_key(gid);
    CScan scan(db, t, "OBJECT_ID", &ko, true);
    scan.add_key("OBJECT_TYPE", &kt);
    scan.add_key("GRANTEE_ID", &kg);
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t grantor = get_field_i4(&scan, "GRANTOR_ID"), org = get_field_i4(&scan, "ORG_GRANTOR_ID");
        uint64_t r = (uint64_t)get_field_i8(&scan, "REGRANT");
        if ((grantor != revoker && org != revoker) || !(r & mask)) continue;
        Record* rec = copy_current_row(&scan);
        set_field_i8(rec, t, "REGRANT", (int64_t)(r & ~mask));
        scan.update(rec);
    }
}

// Only tables and views have column grants to clear besides their own, each under its own column
// type.
void remove_acls(int32_t db, int32_t obj_id, int8_t obj_type) {
    if (!get_sys_table(0, "SYS_ACLS")) return;  // a catalog without grants
    clear_acl_rows(db, obj_id, obj_type);
    if (obj_type == OBJ_TABLE) clear_column_acls(db, obj_id, OBJ_COLUMN);
    else if (obj_type == OBJ_VIEW) clear_column_acls(db, obj_id, OBJ_VIEW_COLUMN);
}

// Keeps the grants of an object in step with its owner: grants that trace back to the old owner
// now trace to the new one, and the old owner's own row moves over. Other rows stay as they are.
void acl_chg_obj_owner(int32_t db, int32_t old_owner, int32_t new_owner, int32_t obj_id, int32_t obj_type) {
    Table* t = get_sys_table(0, "SYS_ACLS");
    if (!t) return;  // a catalog without grants
    LMVar ko = int_key(obj_id), kt = int_key(obj_type);
    CScan scan(db, t, "OBJECT_ID", &ko, true);
    scan.add_key("OBJECT_TYPE", &kt);
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t grantor = get_field_i4(&scan, "GRANTOR_ID"), org = get_field_i4(&scan, "ORG_GRANTOR_ID");
        int32_t grantee = get_field_i4(&scan, "GRANTEE_ID");
        Record* rec = copy_current_row(&scan);
        // With owner 120 replaced by 130, a row with grantor 120 and original grantor 120 becomes
        // 130 and 130. One with grantor 140 and original grantor 120 keeps 140 and changes only
        // its origin.
        if (org == old_owner) {
            set_field_i4(rec, t, "ORG_GRANTOR_ID", new_owner);
            if (grantor == old_owner) set_field_i4(rec, t, "GRANTOR_ID", new_owner);
            scan.update(rec);
        } else if (grantee == old_owner && grantor == -1) {
            // The bits move unchanged to the new owner, so the same value is taken from one cache
            // entry and added to the other.
            uint64_t a = (uint64_t)get_field_i8(&scan, "AUTHORITY");
            set_field_i4(rec, t, "GRANTEE_ID", new_owner);
            scan.update(rec);
            cache_revoke_auth(db, old_owner, obj_id, (int8_t)obj_type, a);
            cache_add_auth(db, new_owner, obj_id, (int8_t)obj_type, a);
        }
    }
}

void drop_all_auths(int32_t db) {
    for (const char* name : {"SYS_USERS", "SYS_ACLS", "SYS_ROLE_MEMBERS"}) {
        Table* t = auth_sys_table(name);
        // Without a key column the scan covers every row of the table in this database. A scan
        // that does not begin skips just that table, and the cache is not touched.
        CScan scan(db, t, nullptr, nullptr, true);
        if (!scan.begin()) continue;
        while (scan.next()) scan.remove();
    }
}
