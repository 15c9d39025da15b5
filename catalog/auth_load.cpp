// The loaders: SYS_USERS, SYS_ROLE_MEMBERS and SYS_ACLS rows into the caches.
// Each scan is a local object, so it is freed on every exit, errors included.
#include <cstring>
#include <initializer_list>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/cscan.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "types/core/lmvar.h"

namespace {

// load_user_info widens the validity period by this much at both ends; load_user_auth_by_id does
// not use it.
constexpr int64_t HOUR_US = 3600000000LL;

// Returns null for a missing table, which the loaders treat as "nothing to load", whereas
// auth_sys_table raises.
Table* sys_tab(const char* name) { return get_sys_table(0, name); }

// A stored value outside 1 to 3 is read as 2.
int32_t priority_of(CScan* s) {
    int32_t p = get_field_i4(s, "PRIORITY");
    return p >= 1 && p <= 3 ? p : 2;
}

// With default_sessions a negative session quota is replaced by session_per_user; without it the
// negative value is passed on as stored. The other three quotas are taken from the row unchanged.
QuotaCtl quota_of(CScan* s, bool default_sessions) {
    QuotaCtl q;
    for (int i = 0; i < QUOTA_SLOTS; i++) q.slot[i] = i <= 6 ? -1 : 0;
    q.slot[QUOTA_TEMP_SPACE] = get_field_i4(s, "TEMP_SPACE_QUOTA");
    q.slot[QUOTA_CURSOR] = get_field_i4(s, "CURSOR_QUOTA");
    q.slot[QUOTA_IO] = get_field_i4(s, "IO_QUOTA");
    q.slot[QUOTA_SESSION] = get_field_i4(s, "SESSION_QUOTA");
    if (default_sessions && q.slot[QUOTA_SESSION] < 0) q.slot[QUOTA_SESSION] = session_per_user;
    return q;
}

UserLabel label_of(CScan* s) {
    UserLabel l;
    l.policy_id = get_field_i4(s, "LLS_PID");
    l.level = get_field_i4(s, "LLS_LID");
    l.categories = get_field_i8(s, "LLS_CIDS");
    l.encry_id = get_field_i4(s, "ENCRY_ID");
    return l;
}

// Owns a string returned by get_field_str and frees it on every exit; null is allowed. Copying is
// disabled because two owners would free the same string twice.
struct Str {
    char* p;
    explicit Str(char* s) : p(s) {}
    ~Str() {
        if (p) mc_free(p);
    }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
};

}  // namespace

// Returns the user's id, 0 when no user has that name or alias, and -1 when the row exists but
// cannot be used yet. Roles are excluded by the IS_ROLE key. The priority and quota pointers may
// be null.
int32_t load_user_info(int32_t db, const char* name, const uint8_t* digest, int8_t* priority, QuotaCtl* quota) {
    (void)digest;
    Table* t = sys_tab("SYS_USERS");
    if (!t || !name) return 0;
    LMVar n = text_key(name), r{};
    set_bool(&r, false);
    // The name column is tried first. A hit there decides the result, even when it is -1, and the
    // alias column is then not searched.
    for (const char* column : {"USER_NAME", "ALIAS"}) {
        CScan scan(db, t, column, &n, false);
        scan.add_key("IS_ROLE", &r);
        if (!scan.begin() || !scan.next()) continue;
        int64_t start = get_field_i8(&scan, "START_TIME");
        int64_t until = get_field_i8(&scan, "UNTIL_TIME");
        bool locked = get_field_bool(&scan, "LOCKED");
        bool expired = get_field_bool(&scan, "EXPIRED");
        Str alias(get_field_str(&scan, "ALIAS"));
        // Unlike the strings, the binary value is not wrapped for freeing. It is used while the
        // scan is still open.
        const uint8_t* pass = (const uint8_t*)get_field_bin(&scan, "PASSWORD");
        int32_t pass_len = pass ? get_field_len(&scan, "PASSWORD") : 0;
        int32_t prio = priority_of(&scan);
        UserLabel label = label_of(&scan);
        int32_t id = get_field_i4(&scan, "USER_ID");
        int64_t now = auth_now_us();
        // No usable stored password, or validity not begun (an hour of grace).
        if (!is_pass_stored(pass, pass_len) || now < start - HOUR_US) return -1;
        TrustIps ips;
        Str trust(get_field_str(&scan, "TRUST_IP"));
        parse_ip_areas(&ips, trust.p);
        QuotaCtl q = quota_of(&scan, true);
        // The entry goes in under the name that was asked for, which may be the alias. Locked and
        // expired users are cached too, with their flags. With an end at 10:00 the cached limit is
        // 11:00.
        cache_add_user(db, name, alias.p, id, prio, pass, pass_len, until + HOUR_US, &ips, &q, locked, expired, label);
        load_user_role_infos(db, id);
        load_user_acls(db, id);
        if (priority) *priority = (int8_t)prio;
        if (quota) *quota = q;
        return id;
    }
    return 0;
}

// Stricter than load_user_info: there is no hour of grace, and a locked, expired or out-of-period
// user is skipped without a result. That is why both flags can be passed as false below.
void load_user_auth_by_id(int32_t db, int32_t user_id) {
    Table* t = sys_tab("SYS_USERS");
    if (!t) return;
    LMVar v{};
    set_i4(&v, user_id);
    CScan scan(db, t, "USER_ID", &v, false);
    if (!scan.begin() || !scan.next()) return;
    int64_t start = get_field_i8(&scan, "START_TIME");
    int64_t until = get_field_i8(&scan, "UNTIL_TIME");
    int64_t now = auth_now_us();
    if (now < start || now > until || get_field_bool(&scan, "LOCKED") || get_field_bool(&scan, "EXPIRED")) return;
    Str name(get_field_str(&scan, "USER_NAME"));
    Str alias(get_field_str(&scan, "ALIAS"));
    const uint8_t* pass = (const uint8_t*)get_field_bin(&scan, "PASSWORD");
    int32_t pass_len = pass ? get_field_len(&scan, "PASSWORD") : 0;
    TrustIps ips;
    Str trust(get_field_str(&scan, "TRUST_IP"));
    parse_ip_areas(&ips, trust.p);
    QuotaCtl q = quota_of(&scan, false);
    cache_add_user(db, name.p, alias.p, user_id, priority_of(&scan), pass, pass_len, until, &ips, &q, false, false,
                   label_of(&scan));
    load_user_role_infos(db, user_id);
    load_user_acls(db, user_id);
}

namespace {
// Shared by the loading of one role and of all roles. The role's own memberships are loaded as
// well, since a role can be a member of another role.
void cache_role_row(int32_t db, CScan* scan) {
    Str name(get_field_str(scan, "USER_NAME"));
    int32_t id = get_field_i4(scan, "USER_ID");
    cache_add_user(db, name.p, nullptr, id, 0, nullptr, 0, get_field_i8(scan, "UNTIL_TIME"), nullptr, nullptr, true,
                   get_field_bool(scan, "LOCKED"), get_field_bool(scan, "EXPIRED"));
    load_user_role_infos(db, id);
    load_user_acls(db, id);
}
}  // namespace

void load_all_role_info(int32_t db) {
    Table* t = sys_tab("SYS_USERS");
    if (!t) return;
    LMVar r{};
    set_bool(&r, true);
    CScan scan(db, t, "IS_ROLE", &r, false);
    if (!scan.begin()) return;
    while (scan.next()) cache_role_row(db, &scan);
}

// The scan goes by id alone and the row is cached as a role, so the caller must pass the id of a
// role.
void load_role_info(int32_t db, int32_t role_id) {
    Table* t = sys_tab("SYS_USERS");
    if (!t) return;
    LMVar v{};
    set_i4(&v, role_id);
    CScan scan(db, t, "USER_ID", &v, false);
    if (scan.begin() && scan.next()) cache_role_row(db, &scan);
}

// Takes the id of a user or a role, since the USER_ID column of the membership table holds both.
// Just direct memberships are read; nested ones come from the entries of the roles themselves.
void load_user_role_infos(int32_t db, int32_t user_id) {
    Table* t = sys_tab("SYS_ROLE_MEMBERS");
    if (!t) return;
    LMVar v{};
    set_i4(&v, user_id);
    CScan scan(db, t, "USER_ID", &v, false);
    if (!scan.begin()) return;
    while (scan.next()) cache_join_role(db, user_id, get_field_i4(&scan, "ROLE_ID"));
}

// Grants of several grantors on one object are separate rows, and each is handed to the cache.
// REGRANT is not read.
void load_user_acls(int32_t db, int32_t user_id) {
    Table* t = sys_tab("SYS_ACLS");
    if (!t) return;
    LMVar v{};
    set_i4(&v, user_id);
    CScan scan(db, t, "GRANTEE_ID", &v, false);
    if (!scan.begin()) return;
    while (scan.next())
        cache_add_auth(db, user_id, get_field_i4(&scan, "OBJECT_ID"), (int8_t)get_field_i4(&scan, "OBJECT_TYPE"),
                       (uint64_t)get_field_i8(&scan, "AUTHORITY"));
}

// Also gives the name of a role, as the scan does not filter on IS_ROLE. The caller owns the
// string and frees it with mc_free; null means no such row.
char* get_user_name(int32_t db, int32_t user_id) {
    Table* t = sys_tab("SYS_USERS");
    if (!t) return nullptr;
    LMVar v{};
    set_i4(&v, user_id);
    CScan scan(db, t, "USER_ID", &v, false);
    if (!scan.begin() || !scan.next()) return nullptr;
    return get_field_str(&scan, "USER_NAME");
}

// Reads the table and not the cache, so it also finds users that are not cached because they are
// locked or not valid yet.
bool user_row_exists(int32_t db, const char* name) {
    Table* t = sys_tab("SYS_USERS");
    if (!t) return false;
    LMVar n = text_key(name);
    for (const char* column : {"USER_NAME", "ALIAS"}) {
        CScan scan(db, t, column, &n, false);
        if (scan.begin()) return true;
    }
    return false;
}

int32_t get_user_id(int32_t db, const char* name) {
    if (!name) return 0;
    int32_t id;
    bool role;
    // A cached role of that name does not count as a hit; the table is then searched for a user.
    // id and role are set just when cache_find_user returns true, so that call must stay first.
    if (cache_find_user(db, name, &id, &role) && !role && id != 0) return id;
    return load_user_info(db, name, nullptr, nullptr, nullptr);
}

namespace {
// Applies set to the cached entries of the user's USER_NAME and ALIAS.
template <typename Set>
void change_user_row_entries(int32_t db, int32_t user_id, Set set) {
    Table* t = sys_tab("SYS_USERS");
    if (!t) return;
    LMVar v{};
    set_i4(&v, user_id);
    CScan scan(db, t, "USER_ID", &v, false);
    if (!scan.begin() || !scan.next()) return;
    Str name(get_field_str(&scan, "USER_NAME"));
    Str alias(get_field_str(&scan, "ALIAS"));
    if (name.p) set(name.p);
    if (alias.p) set(alias.p);
}
}  // namespace

void cache_alt_user_policy(int32_t db, int32_t user_id, int32_t policy_id, int64_t label) {
    change_user_row_entries(db, user_id, [&](const char* n) {
        // The label packs the level into the upper 16 bits and the categories into the lower 48:
        // 0x0003000000000005 gives level 3 and categories 5. The unsigned cast keeps the shift
        // from copying the sign bit, so a top value of 0x8000 gives 32768 and not a negative
        // level.
        cache_set_user_label(db, n, policy_id, (int32_t)((uint64_t)label >> 48),
                             (int64_t)((uint64_t)label & 0xFFFFFFFFFFFFull));
    });
}

void cache_set_user_encry(int32_t db, int32_t user_id, int32_t encry_id) {
    change_user_row_entries(db, user_id, [&](const char* n) { cache_set_user_encry_of(db, n, encry_id); });
}
