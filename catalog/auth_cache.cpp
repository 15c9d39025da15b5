// The user, role and privilege caches of this node (all databases at once),
// the login test over the user table and the session counting.
//
// Three hash tables of fixed size with singly linked chains (new entries in
// front), entries and bucket arrays in cata_mem. Each table has its own array
// of 256 writer-preferring reader-writer locks of which the first P
// (cata_parti_num) are used: bucket b is guarded by lock b mod P.
// Invariants:
//   1. A key occurs at most once per table.
//   2. No operation holds two partition locks at once; walks through nested
//      roles copy a role list and release the lock before recursing.
//   3. An ACL entry whose mask becomes 0 is removed; a role list that
//      becomes empty is removed with its entry.
//   4. The session count (quota slot 13) changes only under the write lock.
#include <pthread.h>
#include <strings.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/err_names.h"

namespace {

// NAME_MAX_LEN leaves out the terminator, so a UserEnt holds 129 bytes of name. LOCK_ARRAY is the
// upper bound that init_auth_mgr puts on the partition count.
enum { LOCK_ARRAY = 256, NAME_MAX_LEN = 128, ERR_SESSION_QUOTA = 1219 };

// One entry stands for one spelling under which a user or role can be found. A user with an alias
// has two entries with the same user_id, each with its own copy of the verifier, limits and quota,
// so an update has to reach both.
struct UserEnt {
    UserEnt* next;
    bool is_role;
    int32_t db_id;
    int32_t user_id;
    char name[NAME_MAX_LEN + 1];
    uint8_t pass[PASS_VERIFIER_LEN];
    int32_t pass_len;
    // Last valid moment in microseconds, on the scale of auth_now_us, which includes the time zone
    // offset. A value computed in plain UTC would be off by that offset.
    int64_t until;
    int32_t priority;
    TrustIps ips;
    QuotaCtl quota;
    int32_t lls_pid;
    int32_t lls_lid;
    int64_t lls_cids;
    int32_t encry_id;
    bool locked;
    bool expired;
};

struct RoleEnt {
    RoleEnt* next;
    int32_t db_id;
    int32_t user_id;
    // At least 1 while the entry is linked, since the code that takes out the last id also unlinks
    // the entry.
    int32_t count;
    // Owned by the entry and allocated in steps of ten ids. The capacity is not stored:
    // cache_join_role infers from count when it must grow, so any other code that fills this array
    // has to keep the same step.
    int32_t* ids;
};

struct AclEnt {
    AclEnt* next;
    int32_t db_id;
    int32_t grantee;
    int32_t obj;
    // Nonzero while the entry is linked. The other four fields form the key, so rights on one
    // object under two types live in two entries.
    uint64_t mask;
    int8_t type;
};

struct AuthTable {
    void** buckets;
    uint32_t size;
    pthread_rwlock_t locks[LOCK_ARRAY];
};

AuthTable users_tab, roles_tab, acls_tab;
uint32_t auth_parts;

// Holds the lock of one bucket's partition for the enclosing scope. With 8 partitions, buckets 3
// and 11 share lock 3, so a second Guard in the same scope can block on the first even for a
// different bucket. Copying is deleted because two copies would unlock twice.
struct Guard {
    pthread_rwlock_t* l;
    Guard(AuthTable& t, uint32_t bucket, bool write) : l(&t.locks[bucket % auth_parts]) {
        if (write) pthread_rwlock_wrlock(l);
        else pthread_rwlock_rdlock(l);
    }
    ~Guard() { pthread_rwlock_unlock(l); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Folds ASCII letters only; other bytes pass unchanged. auth_name_hash and name_eq both rely on
// it, and they must agree: if the comparison folded more than the hash, equal names could land in
// different buckets and not be found.
inline char fold(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

bool name_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        if (fold(*a) != fold(*b)) return false;
        // Reached only when both characters match, so a terminator here ends both strings. A name
        // that is a mere prefix of the other has already failed the test above.
        if (!*a) return true;
    }
}

// The signed hash can leave a negative remainder. The cast to unsigned turns it into a large
// positive number before the last modulo, so the index stays within 0 to size - 1.
uint32_t user_bucket(int32_t db, const char* name) {
    int32_t h = auth_name_hash(name);
    int32_t r = h % 1048583;
    return ((uint32_t)r ^ ((uint32_t)db * 4u)) % users_tab.size;
}

uint32_t role_bucket(int32_t db, int32_t user) {
    return (((uint32_t)user * 37u) ^ ((uint32_t)db * 4u)) % roles_tab.size;
}

// The bucket depends on all four key parts, so no single bucket lists all rights of a grantee or a
// database; removals by database have to sweep the table. Example: db 1, grantee 2, obj 3, type 5
// gives (74 ^ 57) + (4 | 10) = 115 + 14 = 129, which is bucket 129 of 1024.
uint32_t acl_bucket(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    uint32_t a = ((uint32_t)grantee * 37u) ^ ((uint32_t)obj * 19u);
    uint32_t b = ((uint32_t)db * 4u) | ((uint32_t)(int32_t)type * 2u);
    return (a + b) % acls_tab.size;
}

// Has to be tested before a bucket is computed: until init_auth_mgr has run, the table sizes and
// auth_parts are 0, and the modulo in the bucket functions and in Guard would divide by zero.
bool ready() { return users_tab.buckets != nullptr; }

// Privilege generations, one per database slot (databases whose ids share a
// slot share a generation: a spurious move costs a re-check only).
uint64_t auth_gens[256];
// The slot is the low byte of the id, so databases 1 and 257 both move slot 1.
void bump_gen(int32_t db) { __atomic_add_fetch(&auth_gens[(uint32_t)db & 255], 1, __ATOMIC_SEQ_CST); }

// A change of the cache moves the database's rights generation on before
// it starts and again once it is done (on every return): a planning that
// read the generation while the change was under way checked against the
// old rights, and its plan must not pass for current.
struct GenBump {
    int32_t db;
    // Example: the generation is 4 and a change starts, making it 5. A planner that reads 5 and
    // checks the old rights holds a plan marked 5; the end of the change makes it 6, and the plan
    // no longer matches. With a bump at the start alone, the plan would still look current.
    explicit GenBump(int32_t d) : db(d) { bump_gen(db); }
    ~GenBump() { bump_gen(db); }
    GenBump(const GenBump&) = delete;
    GenBump& operator=(const GenBump&) = delete;
};

// The caller must hold the lock of bucket b, and go on holding it while it uses the returned
// entry, because a writer may free the entry as soon as the lock is gone. The same holds for
// find_roles and find_acl.
UserEnt* find_user(uint32_t b, int32_t db, const char* name) {
    for (UserEnt* e = (UserEnt*)users_tab.buckets[b]; e; e = e->next)
        if (e->db_id == db && name_eq(e->name, name)) return e;
    return nullptr;
}

RoleEnt* find_roles(uint32_t b, int32_t db, int32_t user) {
    for (RoleEnt* e = (RoleEnt*)roles_tab.buckets[b]; e; e = e->next)
        if (e->db_id == db && e->user_id == user) return e;
    return nullptr;
}

AclEnt* find_acl(uint32_t b, int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    for (AclEnt* e = (AclEnt*)acls_tab.buckets[b]; e; e = e->next)
        if (e->db_id == db && e->grantee == grantee && e->obj == obj && e->type == type) return e;
    return nullptr;
}

void init_table(AuthTable& t, int32_t size, uint32_t parts) {
    // At least as many buckets as partitions, so each lock in use guards at least one bucket. This
    // also covers a requested size of 0.
    t.size = (uint32_t)(size > (int32_t)parts ? size : (int32_t)parts);
    t.buckets = (void**)mc_alloc0(cata_mem, t.size * (uint32_t)sizeof(void*));
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // With this kind a waiting writer holds back new readers, so a steady stream of lookups cannot
    // starve a grant or revoke. The price is that a thread must not take a read lock it already
    // holds: with a writer queued in between, both would wait forever. That is why role walks
    // release the lock before they recurse.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (uint32_t i = 0; i < parts; i++) pthread_rwlock_init(&t.locks[i], &attr);
    pthread_rwlockattr_destroy(&attr);
}

// Writes the changeable part of an entry, for new and existing ones alike; the caller holds the
// write lock. A null pass, ips, quota or label leaves the stored value as it is, while the time
// limit, priority and the two flags are overwritten on each call.
void fill_entry(UserEnt* e, int32_t priority, const uint8_t* pass, int32_t pass_len, int64_t until,
                const TrustIps* ips, const QuotaCtl* quota, bool locked, bool expired, const UserLabel* label) {
    if (pass) {
        int32_t n = pass_len < 0 ? 0 : pass_len > PASS_VERIFIER_LEN ? PASS_VERIFIER_LEN : pass_len;
        // Cleared first so that a shorter verifier leaves no tail of the previous one behind.
        memset(e->pass, 0, sizeof e->pass);
        memcpy(e->pass, pass, (size_t)n);
        e->pass_len = n;
    }
    e->until = until;
    e->priority = priority;
    e->locked = locked;
    e->expired = expired;
    if (ips) e->ips = *ips;
    if (quota) e->quota = *quota;
    if (label) {
        e->lls_pid = label->policy_id;
        e->lls_lid = label->level;
        e->lls_cids = label->categories;
        e->encry_id = label->encry_id;
    }
}

// Inserts or refreshes the entry for one spelling. A null name, such as a missing alias, or one
// longer than 128 bytes is skipped silently. For an existing entry the id, the role flag and the
// stored spelling stay as they were. If alias and name are equal, the second call finds the entry
// of the first and just refreshes it.
void add_one(int32_t db, const char* name, int32_t user_id, int32_t priority, const uint8_t* pass, int32_t pass_len,
             int64_t until, const TrustIps* ips, const QuotaCtl* quota, bool is_role, bool locked, bool expired,
             const UserLabel* label) {
    if (!name || strlen(name) > NAME_MAX_LEN) return;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, true);
    UserEnt* e = find_user(b, db, name);
    if (!e) {
        // Allocated and filled before it is linked: a failed allocation
        // leaves the chain as it was.
        e = (UserEnt*)mc_alloc0(cata_mem, (uint32_t)sizeof(UserEnt));
        e->is_role = is_role;
        e->db_id = db;
        e->user_id = user_id;
        strcpy(e->name, name);
        fill_entry(e, priority, pass, pass_len, until, ips, quota, locked, expired, label);
        e->next = (UserEnt*)users_tab.buckets[b];
        users_tab.buckets[b] = e;
        return;
    }
    fill_entry(e, priority, pass, pass_len, until, ips, quota, locked, expired, label);
}

// Unlinks and frees the entry of the name; its id and role flag, or false.
bool del_one(int32_t db, const char* name, int32_t* id, bool* is_role) {
    if (!name) return false;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, true);
    // p points at the link that leads to the entry, either the bucket head or the next field of
    // the one before. Unlinking is then a single store, with no special case for the first entry.
    for (UserEnt** p = (UserEnt**)&users_tab.buckets[b]; *p; p = &(*p)->next) {
        UserEnt* e = *p;
        if (e->db_id != db || !name_eq(e->name, name)) continue;
        *p = e->next;
        *id = e->user_id;
        *is_role = e->is_role;
        // Wiped before the memory goes back to the context, so the verifier does not linger in a
        // freed block. explicit_bzero is used because a compiler may drop a plain memset on memory
        // that is about to be freed.
        explicit_bzero(e->pass, sizeof e->pass);
        mc_free(e);
        return true;
    }
    return false;
}

// Walks every bucket of a table, removing (and freeing) the entries drop()
// chooses.
template <typename Ent, typename Drop>
void sweep(AuthTable& t, Drop drop) {
    // Takes the write lock afresh for each bucket, so other threads can work between buckets. The
    // sweep is therefore no snapshot: an entry added to a bucket already passed survives it. The
    // caller must hold no partition lock.
    for (uint32_t b = 0; b < t.size; b++) {
        Guard g(t, b, true);
        for (Ent** p = (Ent**)&t.buckets[b]; *p;) {
            Ent* e = *p;
            // drop() runs under the write lock and may change the entry before it decides, as
            // cache_rmv_usr_roles does. After a removal p stays in place, since the link it points
            // to now leads to the next entry; moving on would skip that one.
            if (drop(e)) {
                *p = e->next;
                if constexpr (std::is_same_v<Ent, RoleEnt>) {
                    if (e->ids) mc_free(e->ids);
                }
                mc_free(e);
            } else {
                p = &e->next;
            }
        }
    }
}

void remove_role_list(int32_t db, int32_t member) {
    uint32_t b = role_bucket(db, member);
    Guard g(roles_tab, b, true);
    for (RoleEnt** p = (RoleEnt**)&roles_tab.buckets[b]; *p; p = &(*p)->next) {
        RoleEnt* e = *p;
        if (e->db_id != db || e->user_id != member) continue;
        *p = e->next;
        if (e->ids) mc_free(e->ids);
        mc_free(e);
        return;
    }
}

// A copy of a member's role list: up to five ids inline, more in the current
// context (freed by the destructor).
struct RoleCopy {
    int32_t local[5];
    int32_t* ids = local;
    int32_t count = 0;
    // The lock is held just while the list is copied and is free again when the constructor ends,
    // so a caller can recurse with the copy alive. With no entry the count stays 0 and loops over
    // the copy do nothing.
    RoleCopy(int32_t db, int32_t member) {
        uint32_t b = role_bucket(db, member);
        Guard g(roles_tab, b, false);
        RoleEnt* e = find_roles(b, db, member);
        if (!e || e->count <= 0) return;
        if (e->count > 5) ids = (int32_t*)mc_alloc(curr_mem(), (uint32_t)e->count * 4u);
        memcpy(ids, e->ids, (size_t)e->count * 4);
        count = e->count;
    }
    ~RoleCopy() {
        if (ids != local) mc_free(ids);
    }
    // ids may point into the object's own local array, so a member-wise copy would refer to
    // another object's storage or free the same heap block twice.
    RoleCopy(const RoleCopy&) = delete;
    RoleCopy& operator=(const RoleCopy&) = delete;
};

// The ids met by one walk through nested roles.
struct Visited {
    int32_t local[AUTH_ROLE_DEPTH];
    int32_t* ids = local;
    int32_t n = 0;
    int32_t cap = AUTH_ROLE_DEPTH;
    ~Visited() {
        if (ids != local) mc_free(ids);
    }
    bool has(int32_t id) const {
        for (int32_t i = 0; i < n; i++)
            if (ids[i] == id) return true;
        return false;
    }
    void add(int32_t id) {
        if (n == cap) {
            // Doubles the room: cap ids of 4 bytes each need cap * 8 bytes once doubled. The old
            // array is freed only if it came from the context, not when it is the inline one.
            int32_t* more = (int32_t*)mc_alloc(curr_mem(), (uint32_t)cap * 8u);
            memcpy(more, ids, (size_t)n * 4);
            if (ids != local) mc_free(ids);
            ids = more;
            cap *= 2;
        }
        ids[n++] = id;
    }
};

uint64_t acl_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    uint32_t b = acl_bucket(db, grantee, obj, type);
    Guard g(acls_tab, b, false);
    AclEnt* e = find_acl(b, db, grantee, obj, type);
    return e ? e->mask : 0;
}

// Clears what the grantee and its nested roles hold; true when nothing is
// left. A role met before adds nothing; below AUTH_ROLE_DEPTH levels the
// walk stops.
bool clear_held(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask, Visited& seen, int depth) {
    *mask &= ~acl_mask(db, grantee, obj, type);
    if (!*mask) return true;
    if (depth >= AUTH_ROLE_DEPTH) return false;
    RoleCopy roles(db, grantee);
    for (int32_t i = 0; i < roles.count; i++) {
        int32_t r = roles.ids[i];
        if (seen.has(r)) continue;
        seen.add(r);
        if (clear_held(db, r, obj, type, mask, seen, depth + 1)) return true;
    }
    return false;
}

// The walk of clear_held without a mask: the first nonzero entry, whatever its bits, settles the
// answer.
bool any_held(int32_t db, int32_t grantee, int32_t obj, int8_t type, Visited& seen, int depth) {
    if (acl_mask(db, grantee, obj, type)) return true;
    if (depth >= AUTH_ROLE_DEPTH) return false;
    RoleCopy roles(db, grantee);
    for (int32_t i = 0; i < roles.count; i++) {
        int32_t r = roles.ids[i];
        if (seen.has(r)) continue;
        seen.add(r);
        if (any_held(db, r, obj, type, seen, depth + 1)) return true;
    }
    return false;
}

// Whether member reaches role. path holds the ids of the current descent: a
// role on it again closes a cycle, which answers true like a chain deeper
// than AUTH_ROLE_DEPTH; done holds roles already searched in vain.
bool reaches(int32_t db, int32_t member, int32_t role, int32_t* path, int depth, Visited& done) {
    if (depth >= AUTH_ROLE_DEPTH) return true;
    RoleCopy roles(db, member);
    for (int32_t i = 0; i < roles.count; i++)
        if (roles.ids[i] == role) return true;
    path[depth] = member;
    for (int32_t i = 0; i < roles.count; i++) {
        int32_t r = roles.ids[i];
        for (int d = 0; d <= depth; d++)
            if (path[d] == r) return true;
        if (done.has(r)) continue;
        if (reaches(db, r, role, path, depth + 1, done)) return true;
        // Added only after the search below r has come back empty. Adding it earlier would let a
        // cycle through r pass as already searched.
        done.add(r);
    }
    return false;
}

}  // namespace

int64_t auth_now_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // g_sys_timez is added to the seconds, so the result is local time in microseconds rather than
    // UTC. Compare it only with values built the same way, such as the until field.
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

// Names that differ only in ASCII case hash alike: "ab" and "AB" both give 65 after the first
// letter and (65 * 37) ^ 66 = 2343 after the second. Bytes above 127 are sign-extended by the
// explicit signed char cast, so the result does not depend on whether plain char is signed on the
// platform.
int32_t auth_name_hash(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; p++) h = (h * 37u) ^ (uint32_t)(int32_t)(signed char)fold(*p);
    return (int32_t)h;
}

// Packs a fixed top nibble, the database id from bit 32 up and the reduced name hash in the low 32
// bits. Example: db 1 with remainder 5 gives 0x9000000100000005. The cast to uint32_t keeps a
// negative remainder from spreading ones over the upper half. Spellings that differ in case share
// an id, and two different names may collide on one.
uint64_t user_name_lock_id(int32_t db, const char* name) {
    int32_t r = auth_name_hash(name) % 0x100007;
    return 0x9000000000000000ull | ((uint64_t)(uint32_t)db << 32) | (uint64_t)(uint32_t)r;
}

void init_auth_mgr(int32_t user_buckets, int32_t role_buckets, int32_t acl_buckets, int32_t parts) {
    // A second call changes nothing, so the sizes and the partition count of the first call stay
    // in force. They cannot change later without moving entries and locks, since both the bucket
    // and its lock follow from them.
    if (ready()) return;
    if (parts < 1) parts = 1;
    if (parts > LOCK_ARRAY) parts = LOCK_ARRAY;
    auth_parts = (uint32_t)parts;
    init_table(roles_tab, role_buckets, auth_parts);
    init_table(acls_tab, acl_buckets, auth_parts);
    init_table(users_tab, user_buckets, auth_parts);  // last: ready() tests it
}

void auth_boot_init() {
    int32_t p = cata_parti_num < 1 ? 1 : cata_parti_num;
    // Divides about 1024 buckets per table by the partition count: 8 partitions give 128 buckets
    // per table. Above 1024 partitions the quotient is 0; the count is then capped at 256 and
    // init_table raises the size to match.
    int32_t a = 1024 / p;
    init_auth_mgr(a, a, a, p);
}

// ---- users ----------------------------------------------------------------------

void cache_add_user(int32_t db, const char* name, const char* alias, int32_t user_id, int32_t priority,
                    const uint8_t* pass, int32_t pass_len, int64_t until, const TrustIps* ips, const QuotaCtl* quota,
                    bool is_role, bool locked, bool expired) {
    GenBump gen_bump(db);
    if (!ready()) return;
    add_one(db, name, user_id, priority, pass, pass_len, until, ips, quota, is_role, locked, expired, nullptr);
    add_one(db, alias, user_id, priority, pass, pass_len, until, ips, quota, is_role, locked, expired, nullptr);
}

void cache_add_user(int32_t db, const char* name, const char* alias, int32_t user_id, int32_t priority,
                    const uint8_t* pass, int32_t pass_len, int64_t until, const TrustIps* ips, const QuotaCtl* quota,
                    bool locked, bool expired, const UserLabel& label) {
    GenBump gen_bump(db);
    if (!ready()) return;
    add_one(db, name, user_id, priority, pass, pass_len, until, ips, quota, false, locked, expired, &label);
    add_one(db, alias, user_id, priority, pass, pass_len, until, ips, quota, false, locked, expired, &label);
}

void cache_del_user(int32_t db, const char* name, const char* alias, bool cascade) {
    GenBump gen_bump(db);
    if (!ready()) return;
    int32_t id = 0, id2 = 0;
    bool role = false, role2 = false;
    bool found = del_one(db, name, &id, &role);
    // The alias is deleted even if the name was found. Its id and role flag count only when the
    // name had no entry, so a cascade can still start from the alias alone.
    if (del_one(db, alias, &id2, &role2) && !found) {
        found = true;
        id = id2;
        role = role2;
    }
    if (!found || !cascade) return;
    // The id has to be known before this point, as the entries that carried it are gone. First go
    // the roles this user belongs to, then, for a role, its place in the lists of its members, and
    // last any remaining spelling with the same id. No lock is held between the steps.
    remove_role_list(db, id);
    if (role) cache_rmv_usr_roles(db, id);
    sweep<UserEnt>(users_tab, [&](UserEnt* e) { return e->db_id == db && e->user_id == id; });
}

// Returns 0 both for an unknown name and for a name that belongs to a plain user.
int32_t get_role_id(int32_t db, const char* name) {
    if (!ready() || !name) return 0;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, false);
    UserEnt* e = find_user(b, db, name);
    return e && e->is_role ? e->user_id : 0;
}

int64_t cache_get_usr_policy(int32_t db, const char* name) {
    if (!ready() || !name) return 0;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, false);
    UserEnt* e = find_user(b, db, name);
    if (!e) return 0;
    // The level goes into the top 16 bits and the categories into the lower 48; higher bits of
    // either are cut off. Example: level 2 with categories 0x5 gives 0x0002000000000005. An
    // unknown name yields 0, the same as level 0 without categories.
    return (int64_t)(((uint64_t)(uint32_t)e->lls_lid << 48) | ((uint64_t)e->lls_cids & 0xFFFFFFFFFFFFull));
}

int32_t cache_get_usr_encry_id(int32_t db, const char* name) {
    if (!ready() || !name) return 0;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, false);
    UserEnt* e = find_user(b, db, name);
    return e ? e->encry_id : 0;
}

// Internal: the cached entry of a name (auth_int.h).
bool cache_find_user(int32_t db, const char* name, int32_t* id, bool* is_role) {
    if (!ready() || !name) return false;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, false);
    UserEnt* e = find_user(b, db, name);
    if (!e) return false;
    *id = e->user_id;
    *is_role = e->is_role;
    return true;
}

void cache_set_user_label(int32_t db, const char* name, int32_t policy_id, int32_t level, int64_t categories) {
    if (!ready() || !name) return;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, true);
    if (UserEnt* e = find_user(b, db, name)) {
        e->lls_pid = policy_id;
        e->lls_lid = level;
        e->lls_cids = categories;
    }
}

void cache_set_user_encry_of(int32_t db, const char* name, int32_t encry_id) {
    if (!ready() || !name) return;
    uint32_t b = user_bucket(db, name);
    Guard g(users_tab, b, true);
    if (UserEnt* e = find_user(b, db, name)) e->encry_id = encry_id;
}

// ---- role memberships ------------------------------------------------------------

void cache_join_role(int32_t db, int32_t member, int32_t role) {
    // Declared before the Guard, so it is destroyed after it: the closing bump comes once the lock
    // is released and the change is visible to readers. Keep this order in each function that
    // changes the cache.
    GenBump gen_bump(db);
    if (!ready()) return;
    uint32_t b = role_bucket(db, member);
    Guard g(roles_tab, b, true);
    RoleEnt* e = find_roles(b, db, member);
    if (!e) {
        e = (RoleEnt*)mc_alloc0(cata_mem, (uint32_t)sizeof(RoleEnt));
        e->ids = (int32_t*)mc_alloc0(cata_mem, 10 * 4);
        e->db_id = db;
        e->user_id = member;
        e->ids[0] = role;
        e->count = 1;
        e->next = (RoleEnt*)roles_tab.buckets[b];
        roles_tab.buckets[b] = e;
        return;
    }
    for (int32_t i = 0; i < e->count; i++)
        if (e->ids[i] == role) return;
    // A multiple of ten means the array may be full, so it moves to one with ten more places: the
    // eleventh role takes the list from 10 to 20. After a removal the array can be larger than
    // count suggests, and the move then merely copies once more than needed.
    if (e->count % 10 == 0) {
        int32_t* more = (int32_t*)mc_alloc0(cata_mem, (uint32_t)(e->count + 10) * 4u);
        memcpy(more, e->ids, (size_t)e->count * 4);
        mc_free(e->ids);
        e->ids = more;
    }
    e->ids[e->count++] = role;
}

void cache_disjoin_role(int32_t db, int32_t member, int32_t role) {
    GenBump gen_bump(db);
    if (!ready()) return;
    uint32_t b = role_bucket(db, member);
    Guard g(roles_tab, b, true);
    for (RoleEnt** p = (RoleEnt**)&roles_tab.buckets[b]; *p; p = &(*p)->next) {
        RoleEnt* e = *p;
        if (e->db_id != db || e->user_id != member) continue;
        for (int32_t i = 0; i < e->count; i++) {
            if (e->ids[i] != role) continue;
            // The last role takes the whole entry with it, so no linked list is ever empty.
            // Otherwise the ids behind the gap move down and keep their order.
            if (e->count == 1) {
                *p = e->next;
                mc_free(e->ids);
                mc_free(e);
                return;
            }
            memmove(e->ids + i, e->ids + i + 1, (size_t)(e->count - i - 1) * 4);
            e->count--;
            return;
        }
        return;
    }
}

void cache_rmv_usr_roles(int32_t db, int32_t role) {
    GenBump gen_bump(db);
    if (!ready()) return;
    // The lists are keyed by member, so finding the members of a role means visiting every list.
    // The callback removes the id itself and returns true for a list that became empty, which
    // sweep then unlinks and frees. A list holds an id at most once, so the search stops at the
    // first match.
    sweep<RoleEnt>(roles_tab, [&](RoleEnt* e) {
        if (e->db_id != db) return false;
        for (int32_t i = 0; i < e->count; i++) {
            if (e->ids[i] != role) continue;
            memmove(e->ids + i, e->ids + i + 1, (size_t)(e->count - i - 1) * 4);
            e->count--;
            break;
        }
        return e->count == 0;
    });
}

// The array belongs to the caller and is allocated in its current memory context. With no roles
// the result is 0 and *out is null.
int32_t get_user_roles(int32_t db, int32_t member, int32_t** out) {
    *out = nullptr;
    if (!ready()) return 0;
    uint32_t b = role_bucket(db, member);
    Guard g(roles_tab, b, false);
    RoleEnt* e = find_roles(b, db, member);
    if (!e || e->count == 0) return 0;
    *out = (int32_t*)mc_alloc(curr_mem(), (uint32_t)e->count * 4u);
    memcpy(*out, e->ids, (size_t)e->count * 4);
    return e->count;
}

// Looks at direct membership only; nested roles are not followed.
bool is_role_member(int32_t db, int32_t role, int32_t member) {
    if (!ready()) return false;
    uint32_t b = role_bucket(db, member);
    Guard g(roles_tab, b, false);
    RoleEnt* e = find_roles(b, db, member);
    if (!e) return false;
    for (int32_t i = 0; i < e->count; i++)
        if (e->ids[i] == role) return true;
    return false;
}

// True also when the roles below member contain a cycle or reach the depth limit, so true does not
// prove that role itself was found.
bool cache_check_circle(int32_t db, int32_t member, int32_t role) {
    if (!ready()) return false;
    int32_t path[AUTH_ROLE_DEPTH];
    Visited done;
    return reaches(db, member, role, path, 0, done);
}

// ---- privileges -----------------------------------------------------------------------

void cache_add_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask) {
    GenBump gen_bump(db);
    // A zero mask is turned away because it would create an entry without rights, which the table
    // does not keep.
    if (!ready() || !mask) return;
    uint32_t b = acl_bucket(db, grantee, obj, type);
    Guard g(acls_tab, b, true);
    AclEnt* e = find_acl(b, db, grantee, obj, type);
    if (e) {
        // Grants accumulate: 0x1 followed by 0x4 leaves 0x5.
        e->mask |= mask;
        return;
    }
    e = (AclEnt*)mc_alloc0(cata_mem, (uint32_t)sizeof(AclEnt));
    e->db_id = db;
    e->grantee = grantee;
    e->obj = obj;
    e->type = type;
    e->mask = mask;
    e->next = (AclEnt*)acls_tab.buckets[b];
    acls_tab.buckets[b] = e;
}

void cache_revoke_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t mask) {
    GenBump gen_bump(db);
    if (!ready()) return;
    uint32_t b = acl_bucket(db, grantee, obj, type);
    Guard g(acls_tab, b, true);
    for (AclEnt** p = (AclEnt**)&acls_tab.buckets[b]; *p; p = &(*p)->next) {
        AclEnt* e = *p;
        if (e->db_id != db || e->grantee != grantee || e->obj != obj || e->type != type) continue;
        // Bits that were not held are ignored. Example: revoking 0x4 from 0x5 leaves 0x1, and
        // revoking 0x1 after that empties the mask and removes the entry.
        e->mask &= ~mask;
        if (!e->mask) {
            *p = e->next;
            mc_free(e);
        }
        return;
    }
}

uint64_t get_auth_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    if (!ready()) return 0;
    return acl_mask(db, grantee, obj, type);
}

bool cache_check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask) {
    if (!*mask) return true;
    if (!ready()) return false;
    Visited seen;
    // The start counts as visited, so a membership cycle that leads back to it is not walked
    // again.
    seen.add(grantee);
    if (clear_held(db, grantee, obj, type, mask, seen, 0)) return true;
    *mask &= ~acl_mask(db, PUBLIC_ROLE_ID, obj, type);
    return *mask == 0;
}

bool cache_check_any_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    if (!ready()) return false;
    Visited seen;
    seen.add(grantee);
    return any_held(db, grantee, obj, type, seen, 0);
}

// ---- removal of a database ------------------------------------------------------------

void cache_rmv_db_users(int32_t db) {
    GenBump gen_bump(db);
    if (!ready()) return;
    sweep<UserEnt>(users_tab, [&](UserEnt* e) {
        if (e->db_id != db) return false;
        // sweep frees the entry right after this callback, so the verifier has to be wiped here.
        explicit_bzero(e->pass, sizeof e->pass);
        return true;
    });
}

void cache_rmv_db_roles(int32_t db) {
    GenBump gen_bump(db);
    if (ready()) sweep<RoleEnt>(roles_tab, [&](RoleEnt* e) { return e->db_id == db; });
}

void cache_rmv_db_acls(int32_t db) {
    GenBump gen_bump(db);
    if (ready()) sweep<AclEnt>(acls_tab, [&](AclEnt* e) { return e->db_id == db; });
}

// Three separate sweeps, each with its own locks and generation bumps. In between, other threads
// can see the database without users but still with roles and rights.
void cache_remove_all_auths(int32_t db) {
    cache_rmv_db_users(db);
    cache_rmv_db_roles(db);
    cache_rmv_db_acls(db);
}

uint64_t auth_generation(int32_t db) { return __atomic_load_n(&auth_gens[(uint32_t)db & 255], __ATOMIC_SEQ_CST); }

// ---- login ------------------------------------------------------------------------------

int32_t cache_check_login(int32_t db, const char* name, const uint8_t digest[PASS_DIGEST_LEN], uint32_t addr,
                          int8_t* priority, QuotaCtl* quota) {
    if (!ready() || !name) return -1;
    uint8_t pass[PASS_VERIFIER_LEN];
    int32_t pass_len, user_id, prio;
    TrustIps ips;
    QuotaCtl q;
    {
        uint32_t b = user_bucket(db, name);
        Guard g(users_tab, b, false);
        UserEnt* e = find_user(b, db, name);
        if (!e) return -1;
        // The comparison is strict, so a login at exactly the until moment is still admitted.
        if (auth_now_us() > e->until || e->locked || e->expired) return -2;
        pass_len = e->pass_len;
        memcpy(pass, e->pass, sizeof pass);
        user_id = e->user_id;
        prio = e->priority;
        ips = e->ips;
        q = e->quota;
    }
    // The hash runs with no cache lock held: it is slow by design.
    bool ok = check_pass_verifier(pass, pass_len, digest);
    explicit_bzero(pass, sizeof pass);
    if (!ok || !ip_admitted(&ips, addr)) return 0;
    if (quota) *quota = q;
    if (priority) *priority = (int8_t)prio;
    return user_id;
}

bool check_session_quota(int32_t db_id, const char* user) {
    if (!ready() || !user) {
        set_error(1, ERR_SESSION_QUOTA);
        return false;
    }
    uint32_t b = user_bucket(db_id, user);
    int32_t q, c;
    {
        // A write lock although it begins with a read: the test and the increment must be one
        // step, or two logins could both see the last free place and take it.
        Guard g(users_tab, b, true);
        UserEnt* e = find_user(b, db_id, user);
        if (!e) {
            set_error(1, ERR_SESSION_QUOTA);
            return false;
        }
        q = e->quota.slot[QUOTA_SESSION];
        c = e->quota.slot[QUOTA_SESS_COUNT];
        // A negative quota means no limit, but sessions are still counted. Example: with a quota
        // of 3 and a count of 2 the login passes and the count becomes 3; the next one fails 3 < 3
        // and is refused.
        if (q < 0 || c < q) {
            e->quota.slot[QUOTA_SESS_COUNT] = c + 1;
            return true;
        }
    }
    // Printed after the lock is released, from the copies q and c, so slow output does not hold up
    // others in the partition.
    printf("session_quota exceeded user:%s(%d %d)", user, q, c);
    fflush(stdout);
    set_error(1, ERR_SESSION_QUOTA);
    return false;
}

void dec_session_num(int32_t db_id, const char* user) {
    if (!ready() || !user) return;
    uint32_t b = user_bucket(db_id, user);
    Guard g(users_tab, b, true);
    UserEnt* e = find_user(b, db_id, user);
    // Stops at 0, so a surplus call cannot push the count below zero and make room for extra
    // sessions. A name with no entry, such as a user dropped while connected, is ignored.
    if (e && e->quota.slot[QUOTA_SESS_COUNT] > 0) e->quota.slot[QUOTA_SESS_COUNT]--;
}
