// Users, roles and privileges: the per-node caches of users, role
// memberships and granted privileges (all databases at once), the login
// check, the privilege checks every statement asks, the loaders that fill
// the caches from SYS_USERS, SYS_ROLE_MEMBERS and SYS_ACLS, the internal
// paths that write those tables, and the built-in principals of a new
// database. catalog/README.md explains the design.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

#include "catalog/quota.h"

struct List;

// Fixed identities of every database.
enum {
    SYSDBA_ID = 1,
    SYSSSO_ID = 2,
    SYSAUDITOR_ID = 3,
    GUEST_ID = 4,
    PUBLIC_ROLE_ID = 10,
    SYS_USER_ID_MAX = 101,  // ids up to this stay reserved for the system
    SYS_OBJ_ID_MAX = 8191,
    DUAL_OBJ_ID = 101,
    SYS_ENCRYPTORS_ID = 142
};

// Database-level privilege bits (object id 0, object type 0).
constexpr uint64_t AUTH_DBA = 0x7FFFFF;
constexpr uint64_t AUTH_AUDITOR = 0x10000000;
constexpr uint64_t AUTH_AUDIT_ADMIN = 0x20000000;
constexpr uint64_t AUTH_SSO = 0x40000000;
constexpr uint64_t AUTH_POLICY_ADMIN = 0x80000000;

// ---- stored passwords ------------------------------------------------------------
// SYS_USERS.PASSWORD holds a verifier: byte 0 the version 1, bytes 1-4 the
// iteration count (little-endian), bytes 5-20 a random salt, bytes 21-84
// PBKDF2-HMAC-SHA-512 over the password's 16-byte str_md5 digest. A 16-byte
// value is a digest stored by an older installation and is compared as such.
enum {
    PASS_DIGEST_LEN = 16,
    PASS_SALT_LEN = 16,
    PASS_HASH_LEN = 64,
    PASS_VERIFIER_LEN = 85,
    PASS_VERIFIER_VERSION = 1,
    PASS_MAX_LEN = 127,
    PASS_ITERATIONS = 100000
};
// The digest of a password text (no terminator).
void pass_digest(const char* password, uint8_t out[PASS_DIGEST_LEN]);
// A new verifier with a fresh salt; raises 1409 when the crypto provider fails
// or is absent.
void make_pass_verifier(const uint8_t digest[PASS_DIGEST_LEN], uint8_t out[PASS_VERIFIER_LEN]);
// True when the stored value is a form the check knows (a verifier or an old
// digest).
bool is_pass_stored(const uint8_t* stored, int32_t len);
// True when the digest matches the stored value; constant time in the value
// compared. An unknown form or a failing provider answers false.
bool check_pass_verifier(const uint8_t* stored, int32_t len, const uint8_t digest[PASS_DIGEST_LEN]);

// ---- trusted client addresses --------------------------------------------------
// IPv4 numbers with the first octet in the high byte; low 0 means unset.
struct IpRange {
    uint32_t low, high;
};
// The four ranges of TRUST_IP. restricted: the text limits the addresses (it
// is neither NULL, empty nor ANY); a restricted list without a set range
// admits no address.
struct TrustIps {
    IpRange r[4];
    bool restricted;
};
void parse_ip_areas(TrustIps* out, const char* text);
// True when the address may log in under the list; address 0 (unknown)
// passes only an unrestricted list.
bool ip_admitted(const TrustIps* ips, uint32_t addr);

// ---- caches ---------------------------------------------------------------------
// Sizes the three tables (max(count, parts) buckets each) and their locks;
// once at start, before any database is opened.
void init_auth_mgr(int32_t user_buckets, int32_t role_buckets, int32_t acl_buckets, int32_t parts);
// The boot step: init_auth_mgr from cata_parti_num.
void auth_boot_init();

// The name hash (a-z fold to A-Z, bytes signed) and the user-name lock.
int32_t auth_name_hash(const char* name);
uint64_t user_name_lock_id(int32_t db, const char* name);

struct UserLabel {
    int32_t policy_id;
    int32_t level;
    int64_t categories;
    int32_t encry_id;
};
// Adds or refreshes the entries of name and alias (either may be null). pass
// (pass_len bytes, may be null), ips and quota may be null: an existing
// entry then keeps its own. The label form always adds a user, not a role.
void cache_add_user(int32_t db, const char* name, const char* alias, int32_t user_id, int32_t priority,
                    const uint8_t* pass, int32_t pass_len, int64_t until, const TrustIps* ips, const QuotaCtl* quota,
                    bool is_role, bool locked, bool expired);
void cache_add_user(int32_t db, const char* name, const char* alias, int32_t user_id, int32_t priority,
                    const uint8_t* pass, int32_t pass_len, int64_t until, const TrustIps* ips, const QuotaCtl* quota,
                    bool locked, bool expired, const UserLabel& label);
// Removes the name and alias entries; with cascade also the id's role list,
// the id from every list (a role) and every other entry of the id.
void cache_del_user(int32_t db, const char* name, const char* alias, bool cascade);
void cache_join_role(int32_t db, int32_t member, int32_t role);
void cache_disjoin_role(int32_t db, int32_t member, int32_t role);
void cache_rmv_usr_roles(int32_t db, int32_t role);
void cache_add_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask);
void cache_revoke_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask);
// Direct grants only; 0 when none.
uint64_t get_auth_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type);
// Clears from *mask the bits the grantee holds on the key, directly, through
// its roles and through PUBLIC; true when none is left.
bool cache_check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask);
bool cache_check_any_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type);
// True when the member holds the role directly or through nested roles (and
// when the walk meets a cycle or goes deeper than 64 levels).
bool cache_check_circle(int32_t db, int32_t member, int32_t role);
// The roles granted directly: the count, and a copy in the current context
// (null with 0 when none).
int32_t get_user_roles(int32_t db, int32_t member, int32_t** out);
bool is_role_member(int32_t db, int32_t role, int32_t member);
// The id when the cached entry of the name is a role, else 0; never loads.
int32_t get_role_id(int32_t db, const char* name);
// The id of a cached user, else load_user_info without a password: the id,
// 0 when there is no such user, -1 when it may not log in.
int32_t get_user_id(int32_t db, const char* name);
// USER_NAME of the id (current context), read from the catalog; null when none.
char* get_user_name(int32_t db, int32_t user_id);
int64_t cache_get_usr_policy(int32_t db, const char* name);
void cache_alt_user_policy(int32_t db, int32_t user_id, int32_t policy_id, int64_t label);
int32_t cache_get_usr_encry_id(int32_t db, const char* name);
void cache_set_user_encry(int32_t db, int32_t user_id, int32_t encry_id);
void cache_rmv_db_users(int32_t db);
void cache_rmv_db_roles(int32_t db);
void cache_rmv_db_acls(int32_t db);
void cache_remove_all_auths(int32_t db);

// The privilege generation of a database: it moves whenever the cache's
// users, roles, memberships or privileges of the database change (grants,
// revokes, removals, and loads too: a spurious move costs a re-check only).
// A prepared plan analysed under an older generation has its rights checked
// again before it runs.
uint64_t auth_generation(int32_t db);

// ---- login ------------------------------------------------------------------------
// The user id when accepted; 0 wrong password or address outside the trusted
// ranges; -1 not cached; -2 validity ended, locked or expired (decided before
// the password). The password is verified outside the cache's locks.
int32_t cache_check_login(int32_t db, const char* name, const uint8_t digest[PASS_DIGEST_LEN], uint32_t addr,
                          int8_t* priority, QuotaCtl* quota);
// Counts one more session of the user (true), or refuses (error 1219 recorded).
bool check_session_quota(int32_t db_id, const char* user);
void dec_session_num(int32_t db_id, const char* user);
// The login entry: true when accepted; user_id gets the verdict above.
bool sys_check_login(int32_t db_id, const char* user, const char* password, int64_t ip, int32_t* user_id,
                     uint8_t* attr, QuotaCtl* quota);
// The same over the password's digest (a session's kept login digest).
bool sys_check_login_digest(int32_t db_id, const char* user, const uint8_t digest[PASS_DIGEST_LEN], int64_t ip,
                            int32_t* user_id, uint8_t* attr, QuotaCtl* quota);

// ---- loaders ----------------------------------------------------------------------
// One user by login name or alias: its id once cached, 0 when no row
// matches, -1 when it may not log in (no stored password, start ahead).
// digest is accepted for the callers' sake and not tested: the login check
// verifies the password.
int32_t load_user_info(int32_t db, const char* name, const uint8_t* digest, int8_t* priority, QuotaCtl* quota);
void load_user_auth_by_id(int32_t db, int32_t user_id);
void load_all_role_info(int32_t db);
void load_role_info(int32_t db, int32_t role_id);
void load_user_role_infos(int32_t db, int32_t user_id);
void load_user_acls(int32_t db, int32_t user_id);

// ---- privilege checks ----------------------------------------------------------
LM_UP bool sys_check_auth(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id, int32_t owner_id,
                    int8_t obj_type, int32_t action);
bool sys_check_any_auth(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id, int32_t owner_id,
                        int8_t obj_type);
bool sys_check_pubsyno_auth(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id, int32_t owner_id,
                            int8_t obj_type);
// Every bit of *mask on the exact key (cache, else SYS_ACLS); *mask keeps
// the bits still missing.
bool check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask);
uint64_t get_regrant_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type);
struct RegrantItem {
    int32_t grantor_id;
    uint64_t mask;
};
// One RegrantItem (current context) per SYS_ACLS row of the grantee on the key.
List* sys_get_regrant_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type);

// ---- writers ------------------------------------------------------------------------
// The new user's id. roles: a list of role names (texts) or null. start 0:
// now; end 0: start + 36,500 days.
int32_t sys_create_user(int32_t db, const char* name, const char* alias, const char* password, int32_t priority,
                        bool check_complexity, List* roles, int64_t start, int64_t end, bool locked, bool expired,
                        const char* trust_ip, const QuotaCtl* quota, uint8_t sto_zone, int32_t encry_id);
// members: a list of user or role names, or null.
void sys_cre_role(int32_t db, const char* name, List* members);
void sys_add_user_to_role(int32_t db, const char* role, List* members);
void sys_grant(int32_t db, int32_t src_grantor, int32_t grantor, const char* grantee, int32_t obj, int8_t type,
               uint64_t mask, bool with_grant);

// ---- built-in principals ---------------------------------------------------------
// Creates the built-in users, schemas, roles, grants and memberships of a new
// database; the thread's database, user, schema and character set are
// restored on every exit.
void init_sys_auths(int32_t db, const char* dba_name);
// Loads the roles and users of a database into the caches (database open).
void load_sys_auths(int32_t db);

// ---- password policy ------------------------------------------------------------
// The complexity rule of a new or changed password (pass_mode and the
// min_pass_ settings); false when it fails. Mode 4 raises 1428 for a
// password holding the user name (or its reverse), 1427 for a dictionary
// word, 1426 when the dictionary cannot be read, 1290 and 586 for texts over
// 127 bytes.
bool validate_password_complexity(const char* password, const char* user);
bool password_username_check(const char* password, const char* user);
bool password_dictionary_check(const char* password);

// ---- changes of users, roles and privileges ---------------------------------------
// ALTER USER: new_name, alias, password and trust_ip may be null; start and
// end 0 keep theirs; priority 0 or below keeps it; lock > 0 locks, < 0
// unlocks; quota slots of -2 keep theirs (quota may be null).
void sys_alter_user(int32_t db, const char* name, const char* new_name, const char* alias, const char* password,
                    int64_t start, int64_t end, int32_t priority, int32_t lock, bool expire, const char* trust_ip,
                    const QuotaCtl* quota);
// DROP USER: hand_over gives the user's objects to SYSDBA instead of
// dropping them; without cascade objects of others depending on the user's
// refuse the drop.
void sys_drop_user(int32_t db, const char* name, bool hand_over, bool cascade);
void sys_drop_role(int32_t db, const char* name);
void sys_drop_user_from_role(int32_t db, const char* role, List* members);
void sys_revoke(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int32_t schema, int32_t owner,
                int8_t type, uint64_t mask, bool cascade);
void sys_revoke_regrant(int32_t db, int32_t revoker, const char* grantee, int32_t obj, int8_t type, uint64_t mask);
// The grants of a dropped object (and of a table's or view's columns).
void remove_acls(int32_t db, int32_t obj_id, int8_t obj_type);
// SYS_USERS, SYS_ACLS and SYS_ROLE_MEMBERS rows of a dropped database.
void drop_all_auths(int32_t db);
void acl_chg_obj_owner(int32_t db, int32_t old_owner, int32_t new_owner, int32_t obj_id, int32_t obj_type);

// ---- notices to the other nodes ----------------------------------------------------
// The record of a user, role or privilege change (host byte order): 24
// bytes, then the name with its terminator when the notice has one.
struct AuthNot {
    int32_t db_id;
    int32_t first_id;   // member, grantee or user
    int32_t second_id;  // role, object, or the new role of kind 1
    int8_t obj_type;
    uint8_t zero;
    uint16_t kind;      // 1 new role, 2 join, 3 drop, 4 leave, 5 grant, 6 revoke, 7 altered user
    uint64_t mask;
};
static_assert(sizeof(AuthNot) == 24, "AuthNot is 24 bytes on the wire");
// The record of a notice in the current context; *len its length.
AuthNot* make_auth_not(int32_t kind, int32_t db, int32_t first_id, int32_t second_id, int8_t type, uint64_t mask,
                       const char* name, int32_t* len);
// Builds the record and sends it to the other nodes (DDL notice action 49).
void auth_notify(int32_t kind, int32_t db, int32_t first_id, int32_t second_id, int8_t type, uint64_t mask,
                 const char* name);
// Whether len bytes as received are a whole record: 24 without a name, or
// 24 + name + 1 with the name's zero byte last and no other.
bool auth_not_valid(const AuthNot* n, int32_t len);
// Applies a notice of another node to this node's caches (kinds 1 to 7;
// others are ignored). len is the record's length as received; a record
// auth_not_valid refuses changes nothing.
void on_auth_notify(const AuthNot* n, int32_t len);

// ---- audit definitions and the audit trail ------------------------------------------
// A definition (db, user or 0, object or 0) holds two bits per audit kind k
// at bits 2k and 2k+1: 1 records successes, 2 failures, 3 both.
// The per-node cache: buckets per partition, partitions; once at start.
void init_audit_mgr(int32_t buckets, int32_t parts);
// The boot step: init_audit_mgr from cata_parti_num.
void audit_boot_init();
void cache_add_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask);
void cache_remove_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask);
void cache_remove_db_audit(int32_t db);
// The 2-bit condition that applies to an event of that kind: the fields of
// every definition that covers it ((db, 0, 0), (db, user, 0), and for the
// object kinds 16 to 19 and 21 (db, 0, obj), (db, user, obj)) ORed
// together, so a narrower definition is never silenced by a wider one.
int64_t find_audit_def(int32_t db, int32_t user_id, int32_t obj_id, int64_t kind);
// AUDIT and NOAUDIT (the caller holds the database's audit lock): kinds is
// the set of kinds (bit k for kind k), cond the 2-bit condition.
void create_audit(int32_t db, int32_t user, int32_t obj, uint64_t kinds, int32_t cond);
void drop_audit(int32_t db, int32_t user, int32_t obj, uint64_t kinds, int32_t cond);
// Every definition of a dropped user or object; take the audit lock themselves.
void del_user_audits(int32_t db, int32_t user);
void del_obj_audits(int32_t db, int32_t obj_id);
// SYS_AUDIT_DEFS rows of a dropped database (the cache goes by cache_remove_db_audit).
void drop_all_audits(int32_t db);
// Every definition of a database into the cache (database open).
void load_all_audits(int32_t db);
// A notice of another node: action 50 add, 51 remove, 52 user's or object's all.
void on_audit_notify(int32_t action, int32_t db, int32_t user, int32_t obj, uint64_t mask);
// The database's audit lock id.
uint64_t audit_lock_id(int32_t db);

// Registers an audited event of the running command; its row is written when
// the command ends: cond 1 on success only, 2 on failure only, else either way.
void audit_reg(int32_t kind, int32_t db, int32_t schema, int32_t obj_id, const char* name, int32_t obj_type,
               int32_t action, int64_t cond);
// One row into SYSAUDITOR.SYS_AUDIT_RESULTS and/or SYSSSO.SYS_AUDIT_RESULTS
// of the database (which ones by user and kind); nothing when either table
// is missing. addr: the client address of a login (first octet high).
void insert_audit_row(int32_t kind, int32_t db, int32_t schema, int32_t obj, const char* name, int16_t type,
                      int16_t action, int32_t user, bool success, uint32_t addr);
// The login's audit row when enable_audit is on and the login is audited
// (security_level above 0, or a definition of kind 1); errors are traced
// and dropped. user_id: the login's verdict.
void audit_login(int32_t db, const char* user, int32_t user_id, bool success, uint32_t addr);
