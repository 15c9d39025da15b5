// The writers of SYS_USERS, SYS_ROLE_MEMBERS and SYS_ACLS that a new
// database needs (create a user, create a role, add members, grant), the
// built-in principals of a new database and the loading at database open.
//
// Initial passwords: LUMO_SYSDBA_PASSWORD, LUMO_SYSSSO_PASSWORD,
// LUMO_SYSAUDITOR_PASSWORD and LUMO_GUEST_PASSWORD, read only when a
// database is created, set an account's password in every mode. Without one,
// GUEST gets VISITORPAS outside pass_mode 4 and every other account a random
// password, shown once: appended to SETUP/initial_passwords.txt (0600, never
// through a link) and echoed only on a terminal, never to a log.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "charset/charset.h"
#include "charset/codec.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "capture/modi.h"
#include "catalog/bootstrap.h"

// The schema catalog creates a schema and caches it; its id.
int32_t create_schema(int32_t db, const char* name, int32_t owner, bool id_is_owner, bool is_sys, const char* comment,
                      uint8_t sto_zone);

// Table definitions are looked up under database 0 whatever database is being worked on; the rows
// are told apart later by the db given to the scan or to DB_ID. A missing table raises, so callers
// use the result without a null check.
Table* auth_sys_table(const char* name) {
    Table* t = get_sys_table(0, name);
    if (!t) lm_raise(3, ERR_INSERT_SYS_TAB, name);
    return t;
}

// One zeroed block in the current memory context holds the record header and its cells. col_num is
// the catalog maximum, not the column count of one table, so the same record serves each table
// written here.
Record* auth_new_row() {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + CATA_ROW_MAX_COLS * sizeof(LMVar)));
    r->col_num = CATA_ROW_MAX_COLS;
    return r;
}

LMVar int_key(int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    return c;
}

// The cell borrows s instead of copying it, so the string has to stay unchanged until the scan
// that uses the key is finished. strlen also means that s may not be null.
LMVar text_key(const char* s) {
    LMVar c{};
    SetRef(&c, s, (uint32_t)strlen(s));
    return c;
}

// A user or role by name: the role first, then the user; 0 when neither.
int32_t principal_id(int32_t db, const char* name) {
    int32_t id = get_role_id(db, name);
    if (id > 0) return id;
    id = get_user_id(db, name);
    // get_user_id can return -1 for a user whose row exists but cannot be used yet (no usable
    // password, or validity not begun). It is turned into 0 here, so callers need just one test
    // for "no such principal".
    return id > 0 ? id : 0;
}

// mask_sql_secrets hands the text over in pieces, and the callback joins them in a growing buffer
// that is kept zero-terminated. The caller owns the result and releases it with mc_free.
char* masked_sql_text(const char* sql) {
    struct Buf {
        char* p = nullptr;
        size_t n = 0, cap = 0;
    } b;
    mask_sql_secrets(sql, strlen(sql),
                     [](void* ctx, const char* piece, size_t k) {
                         Buf* b = (Buf*)ctx;
                         // The + 1 keeps room for the terminator. Capacity at least doubles, or
                         // fits the need plus 64: a first piece of 10 bytes allocates 74, and a
                         // following one of 100 needs 111 and allocates 174, since 148 would be
                         // below 10 + 100 + 64.
                         if (b->n + k + 1 > b->cap) {
                             size_t cap = b->cap * 2 > b->n + k + 64 ? b->cap * 2 : b->n + k + 64;
                             char* p = (char*)mc_alloc_size(curr_mem(), cap);
                             if (b->n) memcpy(p, b->p, b->n);
                             if (b->p) mc_free(b->p);
                             b->p = p;
                             b->cap = cap;
                         }
                         memcpy(b->p + b->n, piece, k);
                         b->n += k;
                         b->p[b->n] = 0;
                     },
                     &b);
    // No piece arrived, as may happen for an empty statement. A one-byte empty string is returned,
    // so callers can read and free the result without testing for null.
    if (!b.p) {
        b.p = (char*)mc_alloc_size(curr_mem(), 1);
        b.p[0] = 0;
    }
    return b.p;
}

// Does nothing when the change capture seam is not set. Without a current thread or statement text
// the report still goes out, with an empty text and schema 0.
void report_principal(int32_t action, int32_t db, int32_t kind, int32_t id) {
    if (!modi_send_ddl) return;
    Thd* t = curr_thd();
    char* text = masked_sql_text(t && t->sql_text ? t->sql_text : "");
    modi_send_ddl(action, db, t ? t->schema_id : 0, kind, id, text, nullptr, false);
    mc_free(text);
}

namespace {

constexpr int64_t DEFAULT_LIFE_US = 3153600000000000LL;  // 36,500 days

Table* sys_table(const char* name) { return auth_sys_table(name); }
Record* new_row() { return auth_new_row(); }

void notify(int32_t kind, int32_t db, int32_t a, int32_t b, int8_t type, uint64_t mask, const char* name) {
    auth_notify(kind, db, a, b, type, mask, name);
}

// A negative user id marks the server's own work. init_sys_auths sets it to -1, which is how the
// built-in principals and their grants get IS_SYS.
bool server_work() { return curr_thd() && curr_thd()->user_id < 0; }

bool role_row_exists(int32_t db, const char* name) {
    Table* t = sys_table("SYS_USERS");
    LMVar n = text_key(name), r{};
    set_bool(&r, true);
    CScan scan(db, t, "USER_NAME", &n, false);
    scan.add_key("IS_ROLE", &r);
    return scan.begin();
}

bool membership_exists(int32_t db, int32_t role, int32_t member) {
    Table* t = sys_table("SYS_ROLE_MEMBERS");
    LMVar r = int_key(role), m = int_key(member);
    CScan scan(db, t, "ROLE_ID", &r, false);
    scan.add_key("USER_ID", &m);
    return scan.begin();
}

// The row is written first, then the cache, then the notice, so an insert that raises leaves the
// last two untouched. Mind the argument order: this function takes the role before the member,
// while cache_join_role and the notice take the member first. Duplicates and cycles are not tested
// here; that is up to the caller.
void insert_membership(int32_t db, int32_t role, int32_t member) {
    Table* t = sys_table("SYS_ROLE_MEMBERS");
    Record* rec = new_row();
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "ROLE_ID", role);
    set_field_i4(rec, t, "USER_ID", member);
    insert_cata_row(t, rec);
    cache_join_role(db, member, role);
    notify(2, db, member, role, 0, 0, nullptr);
}

// Clears a buffer on every way out of its scope, exceptions included. It holds a pointer, not a
// copy, so it must be declared after the buffer it guards. explicit_bzero is used because a plain
// memset of a dying buffer may be optimized away.
struct Wiped {
    uint8_t* p;
    size_t n;
    ~Wiped() { explicit_bzero(p, n); }
};

enum { MODI_CREATE = 8 };

// Reports a new principal to change capture with the running statement's
// text, its secrets masked (a capture log keeps what it is sent).
void report_creation(int32_t db, int32_t kind, int32_t id) { report_principal(MODI_CREATE, db, kind, id); }

}  // namespace

// ---- users ------------------------------------------------------------------------

int32_t sys_create_user(int32_t db, const char* name, const char* alias, const char* password, int32_t priority,
                        bool check_complexity, List* roles, int64_t start, int64_t end, bool locked, bool expired,
                        const char* trust_ip, const QuotaCtl* quota, uint8_t sto_zone, int32_t encry_id) {
    TrustIps ips;
    // The parsed areas serve the cache entry below, while the row keeps the original text, which
    // the loaders parse again.
    parse_ip_areas(&ips, trust_ip);
    // Held from the existence checks until the rows are written. Without it two sessions creating
    // the same name could both pass the checks and both insert. An error on the way releases it
    // through the destructor.
    NameLock name_lock(db, name);
    uint8_t verifier[PASS_VERIFIER_LEN];
    Wiped w{verifier, sizeof verifier};
    // The password is turned into a digest and the digest into the verifier, which is the form
    // that is stored. A null password skips the block, and the verifier buffer is then not read
    // later on.
    if (password) {
        if (strlen(password) > PASS_MAX_LEN) lm_raise(3, ERR_PASS_LENGTH_EXCEED, PASS_MAX_LEN);
        if (check_complexity && !validate_password_complexity(password, name)) lm_raise(3, ERR_PASS_COMPLEXITY);
        uint8_t digest[PASS_DIGEST_LEN];
        Wiped wd{digest, sizeof digest};
        pass_digest(password, digest);
        make_pass_verifier(digest, verifier);
    }
    // A user may not carry the name of an existing schema. This is why init_sys_auths creates the
    // built-in users before the schemas named after them.
    if (get_schema_id(db, name)) lm_raise(3, UNAME_EQU_SCHEMA, name);
    if (get_role_id(db, name) || user_row_exists(db, name)) lm_raise(3, ERR_USER_EXIST, name);
    // The alias is tested against both names and aliases of existing rows. The new row is not
    // inserted yet, so an alias equal to the user's own name passes, as for the built-in GUEST.
    if (alias) {
        if (get_schema_id(db, alias)) lm_raise(3, UNAME_EQU_SCHEMA, alias);
        if (user_row_exists(db, alias)) lm_raise(3, ERR_USER_EXIST, alias);
    }
    // All roles are checked before anything is written, so an unknown role in the list leaves no
    // half-made user behind.
    for (List* c = roles; c; c = c->next)
        if (!role_row_exists(db, (const char*)c->datum.ptr)) lm_raise(3, ERR_ROLE_NO_EXIST, (const char*)c->datum.ptr);
    int64_t now = auth_now_us();
    // Zero means "not given" for both times: the start becomes now and the end 36,500 days after
    // the start. With a given start and no end, the span counts from that start, not from today.
    if (start == 0) start = now;
    if (end == 0) end = start + DEFAULT_LIFE_US;
    if (priority < 1 || priority > 3) priority = 3;
    QuotaCtl q;
    // Slots 0 to 6 begin at -1 and the rest at 0. Just the four slots that have a column in
    // SYS_USERS are then taken from the caller's quota; values in its other slots are ignored.
    for (int i = 0; i < QUOTA_SLOTS; i++) q.slot[i] = i <= 6 ? -1 : 0;
    if (quota)
        for (int s : {QUOTA_TEMP_SPACE, QUOTA_CURSOR, QUOTA_IO, QUOTA_SESSION}) q.slot[s] = quota->slot[s];

    // The id is drawn after the checks, so a refused name does not use one up.
    int32_t id = alloc_uid(db);
    Table* t = sys_table("SYS_USERS");
    Record* rec = new_row();
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "USER_ID", id);
    set_field_str(rec, t, "USER_NAME", name);
    if (alias) set_field_str(rec, t, "ALIAS", alias);
    set_field_bool(rec, t, "IS_ROLE", 0);
    // Without a password the field is written as null with length 0, not as the unfilled verifier
    // buffer.
    set_field_data(rec, t, "PASSWORD", password ? verifier : nullptr, password ? PASS_VERIFIER_LEN : 0);
    set_field_i8(rec, t, "START_TIME", start);
    set_field_i8(rec, t, "UNTIL_TIME", end);
    set_field_bool(rec, t, "LOCKED", locked);
    set_field_bool(rec, t, "EXPIRED", expired);
    set_field_bool(rec, t, "IS_SYS", server_work());
    if (trust_ip) set_field_str(rec, t, "TRUST_IP", trust_ip);
    set_field_i4(rec, t, "PRIORITY", priority);
    set_field_i4(rec, t, "TEMP_SPACE_QUOTA", q.slot[QUOTA_TEMP_SPACE]);
    set_field_i4(rec, t, "CURSOR_QUOTA", q.slot[QUOTA_CURSOR]);
    set_field_i4(rec, t, "SESSION_QUOTA", q.slot[QUOTA_SESSION]);
    set_field_i4(rec, t, "IO_QUOTA", q.slot[QUOTA_IO]);
    set_field_i8(rec, t, "CREATE_TIME", now);
    set_field_i8(rec, t, "LAST_MODI_TIME", now);
    set_field_i4(rec, t, "STO_ZONE", sto_zone);
    set_field_i4(rec, t, "ENCRY_ID", encry_id);
    insert_cata_row(t, rec);

    // Only an account that could log on right now is cached. For one that is locked, expired,
    // outside its period or without a password, the row is enough: get_user_id finds no cache
    // entry and goes to load_user_info, which judges the row at that time.
    if (password && start <= now && now <= end && !locked && !expired) {
        // The row keeps a negative session quota while the cached copy gets the current
        // session_per_user. A user left at -1 thus follows a changed setting when next loaded
        // through load_user_info.
        QuotaCtl cq = q;
        if (cq.slot[QUOTA_SESSION] < 0) cq.slot[QUOTA_SESSION] = session_per_user;
        UserLabel label{0, 0, 0, encry_id};
        cache_add_user(db, name, alias, id, priority, verifier, PASS_VERIFIER_LEN, end, &ips, &cq, false, false, label);
    }
    // The member is a brand-new user with no members of its own, so these memberships cannot close
    // a cycle and no cycle test is made.
    for (List* c = roles; c; c = c->next) {
        int32_t role = get_role_id(db, (const char*)c->datum.ptr);
        if (role <= 0) role = principal_id(db, (const char*)c->datum.ptr);
        insert_membership(db, role, id);
    }
    // The rows are in place and later checks for the name will find them, so the lock is given up
    // before the report goes out. release() clears its flag, which keeps the destructor from
    // unlocking a second time.
    name_lock.release();
    report_creation(db, OBJ_USER, id);
    return id;
}

// ---- roles --------------------------------------------------------------------------

void sys_cre_role(int32_t db, const char* name, List* members) {
    if (get_role_id(db, name) || role_row_exists(db, name)) lm_raise(3, ROLE_EXIST, name);
    // The test is != 0 and not > 0, because get_user_id returns -1 for an existing user that
    // cannot be used yet, and such a name is taken too.
    if (get_user_id(db, name) != 0) lm_raise(3, ERR_USER_EXIST, name);
    // Each member must resolve before the role is written. The role itself does not exist yet, so
    // listing its own name fails here as unknown.
    for (List* c = members; c; c = c->next)
        if (!principal_id(db, (const char*)c->datum.ptr)) lm_raise(3, ERR_USER_NO_EXIST, (const char*)c->datum.ptr);
    int32_t id = alloc_uid(db);
    Table* t = sys_table("SYS_USERS");
    Record* rec = new_row();
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "USER_ID", id);
    set_field_str(rec, t, "USER_NAME", name);
    set_field_bool(rec, t, "IS_ROLE", 1);
    set_field_bool(rec, t, "IS_SYS", server_work());
    insert_cata_row(t, rec);
    // For a role the last three arguments are true, locked and expired, as in cache_role_row; for
    // a user they are locked, expired and the label. The nulls and zeros stand for what a role
    // lacks: alias, password, addresses and quotas.
    cache_add_user(db, name, nullptr, id, 0, nullptr, 0, 0, nullptr, nullptr, true, false, false);
    notify(1, db, 0, id, 0, 0, name);
    // A role created a moment ago is not yet a member of anything, so its members cannot lead back
    // to it and no cycle test is needed.
    for (List* c = members; c; c = c->next) insert_membership(db, id, principal_id(db, (const char*)c->datum.ptr));
    report_creation(db, OBJ_ROLE, id);
}

// Works in two passes. The first resolves all names and refuses existing memberships before any
// row is written; the second tests for cycles and inserts.
void sys_add_user_to_role(int32_t db, const char* role, List* members) {
    int32_t rid = get_role_id(db, role);
    if (!rid) lm_raise(3, ERR_ROLE_NO_EXIST, role);
    for (List* c = members; c; c = c->next) {
        const char* m = (const char*)c->datum.ptr;
        int32_t mid = principal_id(db, m);
        if (!mid) lm_raise(3, ERR_USER_NO_EXIST, m);
        if (membership_exists(db, rid, mid)) lm_raise(3, ERR_IS_MEMBER, m, role);
    }
    for (List* c = members; c; c = c->next) {
        int32_t mid = principal_id(db, (const char*)c->datum.ptr);
        // The cycle test sits in the inserting loop because each membership added changes the
        // graph that the next test has to see. The comparison in front catches a role being added
        // to itself. Example: if role A is already a member of role B, adding B to A is refused.
        if (mid == rid || cache_check_circle(db, rid, mid)) lm_raise(3, ROLE_REL_CYCLE);
        insert_membership(db, rid, mid);
    }
}

// ---- grants --------------------------------------------------------------------------

void sys_grant(int32_t db, int32_t src_grantor, int32_t grantor, const char* grantee, int32_t obj, int8_t type,
               uint64_t mask, bool with_grant) {
    // A grantor who passes on a right that came from someone else (src_grantor differs from
    // grantor) may not hand out the grant option with it.
    if (src_grantor != grantor && with_grant) lm_raise(3, ERR_MORE_REGRANT);
    int32_t gid = principal_id(db, grantee);
    if (!gid) lm_raise(3, ERR_USER_NO_EXIST, grantee);
    if (gid == grantor) lm_raise(3, ERR_SELF_GRANT);
    // The right may not travel back to the principal it first came from.
    if (gid == src_grantor) lm_raise(3, ERR_CIRCLE_GRANT);
    Table* t = sys_table("SYS_ACLS");
    // These five values together identify one grant. The same right given by another grantor, or
    // derived from another source, is kept in a row of its own.
    LMVar kg = int_key(grantor), ke = int_key(gid), ko = int_key(obj), kt = int_key(type), ks = int_key(src_grantor);
    {
        // The last argument is true for the scans in this code that go on to update the row they
        // find, and false for those that just read.
        CScan scan(db, t, "GRANTEE_ID", &ke, true);
        scan.add_key("GRANTOR_ID", &kg);
        scan.add_key("OBJECT_ID", &ko);
        scan.add_key("OBJECT_TYPE", &kt);
        scan.add_key("ORG_GRANTOR_ID", &ks);
        if (scan.begin() && scan.next()) {
            uint64_t a = (uint64_t)get_field_i8(&scan, "AUTHORITY");
            uint64_t r = (uint64_t)get_field_i8(&scan, "REGRANT");
            Record* rec = copy_current_row(&scan);
            // Authority and grant option grow by OR and are not reduced here. Example: a row with
            // a = 1, r = 0 and a plain grant of 2 gives a = 3, r = 0; a later grant of 3 with the
            // option finds mask equal to a, takes the second branch and sets r = 3.
            if (mask != a) {
                set_field_i8(rec, t, "AUTHORITY", (int64_t)(a | mask));
                set_field_i8(rec, t, "REGRANT", (int64_t)(with_grant ? r | mask : r));
            } else if (with_grant && mask != r) {
                set_field_i8(rec, t, "REGRANT", (int64_t)(r | mask));
            } else {
                return;  // an exact repeat: nothing written, nothing sent
            }
            scan.update(rec);
        } else {
            Record* rec = new_row();
            set_field_i4(rec, t, "DB_ID", db);
            set_field_i4(rec, t, "GRANTOR_ID", grantor);
            set_field_i4(rec, t, "GRANTEE_ID", gid);
            set_field_i4(rec, t, "OBJECT_ID", obj);
            set_field_i4(rec, t, "OBJECT_TYPE", type);
            set_field_i8(rec, t, "AUTHORITY", (int64_t)mask);
            // REGRANT holds the bits of the mask that the grantee may pass on: the whole mask with
            // the grant option, none without it.
            set_field_i8(rec, t, "REGRANT", (int64_t)(with_grant ? mask : 0));
            set_field_i4(rec, t, "ORG_GRANTOR_ID", src_grantor);
            set_field_bool(rec, t, "IS_SYS", server_work());
            insert_cata_row(t, rec);
        }
    }
    // Reached for new and for changed rows alike. The cache and the notice get just the mask of
    // this grant; the grant option is looked up in the row.
    cache_add_auth(db, gid, obj, type, mask);
    notify(5, db, gid, obj, type, mask, nullptr);
}

// ---- built-in principals ----------------------------------------------------------

namespace {

// Exactly 17 characters. random_password picks with % 17, so the string and that number must
// change together.
const char* const pass_specials = "!@#$%^&*_+-=|<>?:";

// 20 characters: 12 random bytes in base64 (16 characters without '+', so
// that exactly the four inserted characters are of the special set), then
// four specials inserted at random places.
void random_password(char out[21]) {
    // Twelve bytes are a multiple of three, so their base64 text has 16 characters and no '='
    // padding. That matters because '=' belongs to the special set as well.
    uint8_t raw[12];
    int len = 0;
    for (int tries = 0;; tries++) {
        // About 22 of 100 texts contain a '+' and are drawn again. Reaching 64 tries therefore
        // means in practice that the generator does not deliver random data, and it is treated
        // like a missing or failing one: both buffers are cleared and the error raised.
        if (tries == 64 || !lm_alg.random_bytes || lm_alg.random_bytes(sizeof raw, raw) != 0) {
            explicit_bzero(raw, sizeof raw);
            explicit_bzero(out, 21);
            lm_raise(3, ERR_CRYPTO_CALCULATE);
        }
        len = base64_encode(raw, sizeof raw, out);
        if (!strchr(out, '+')) break;
    }
    explicit_bzero(raw, sizeof raw);
    for (int k = 0; k < 4; k++) {
        uint32_t w[2];
        if (lm_alg.random_bytes(sizeof w, (uint8_t*)w) != 0) {
            explicit_bzero(out, 21);
            lm_raise(3, ERR_CRYPTO_CALCULATE);
        }
        char c = pass_specials[w[0] % 17];
        int pos = (int)(w[1] % (uint32_t)len);
        // Moves the tail together with its terminating zero. With len = 16 and pos = 15, two bytes
        // move: the last character and the zero. After four rounds the text is 20 characters long
        // and fills out[21] exactly.
        memmove(out + pos + 1, out + pos, (size_t)(len - pos + 1));
        out[pos] = c;
        len++;
    }
}

// write may take fewer bytes than asked, so it is repeated for the rest. An interrupted call is
// retried; a return of 0 counts as failure, which keeps the loop from spinning without progress.
bool write_all(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// Where generated passwords go, and what has been said on the console.
struct PassSink {
    const char* db_name;
    bool header_done = false;
    char path[1200];

    explicit PassSink(const char* name) : db_name(name) {
        // Without an install directory the path is relative to the working directory of the
        // process.
        if (install_dir[0]) snprintf(path, sizeof path, "%s/../SETUP/initial_passwords.txt", install_dir);
        else snprintf(path, sizeof path, "../SETUP/initial_passwords.txt");
    }

    // Appends the lines (the database line first, once); raises when the
    // file cannot be written, so the database is not created.
    void put(const char* user, const char* password) {
        char text[400];
        int n = 0;
        if (!header_done) n = snprintf(text, sizeof text, "\r\nDatabase %s:\r\n", db_name);
        n += snprintf(text + n, sizeof text - (size_t)n, "%s initial password: %s\r\n", user, password);
        // O_APPEND keeps the passwords of databases created earlier, and O_CLOEXEC keeps the
        // descriptor away from programs started by the server.
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st;
        // The order counts. The mode given to open applies just to a newly created file, so an
        // existing one is checked for type and owner and set to 0600 before a password is written
        // into it. fsync comes last, so the text has reached the disk before the account is
        // created.
        bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                  fchmod(fd, 0600) == 0 && write_all(fd, text, (size_t)n) && fsync(fd) == 0;
        // A failed close counts as a failed write. The text is then wiped before the possible
        // raise, so the clear password does not stay on the stack.
        if (fd >= 0 && close(fd) != 0) ok = false;
        explicit_bzero(text, sizeof text);
        if (!ok) lm_raise(3, ERR_CREATE_FILE);
        // The passwords themselves are printed on a terminal alone. The line naming the file is
        // printed in either case, once per sink.
        if (isatty(STDOUT_FILENO)) {
            if (!header_done) printf("\r\nDatabase %s:\r\n", db_name);
            printf(get_xmsg("%s initial password: %s\r\n", false), user, password);
        }
        if (!header_done) printf(get_xmsg("Initial passwords are in %s\r\n", false), path);
        fflush(stdout);
        // Set after the write has succeeded, so the database line goes out with the first password
        // stored.
        header_done = true;
    }
};

// One built-in user: its password from the setting, the guest default or
// the generator, then the user itself (no complexity check, no roles, all
// quotas -1).
void sys_init_create_user(int32_t db, const char* alias, const char* name, int32_t priority, PassSink& sink) {
    char env[64];
    snprintf(env, sizeof env, "LUMO_%s_PASSWORD", name);
    const char* given = getenv(env);
    char generated[21] = {};
    const char* password;
    // A variable that is set but empty counts as not given.
    if (given && *given) {
        if (strlen(given) > PASS_MAX_LEN) lm_raise(3, ERR_PASS_LENGTH_EXCEED, PASS_MAX_LEN);
        password = given;
    } else if (!strcmp(name, "GUEST") && pass_mode != 4) {
        password = "VISITORPAS";
    } else {
        random_password(generated);
        // The password is stored before the user exists. If the file cannot be written, put raises
        // and no account is left with a password that nobody has seen.
        sink.put(name, generated);
        password = generated;
    }
    QuotaCtl q;
    for (int32_t& s : q.slot) s = -1;
    // The generated text is wiped on both ways out, and the error is passed on unchanged.
    try {
        sys_create_user(db, name, alias, password, priority, false, nullptr, 0, 0, false, false, nullptr, &q, 0, 0);
    } catch (...) {
        explicit_bzero(generated, sizeof generated);
        throw;
    }
    explicit_bzero(generated, sizeof generated);
}

// The thread's database, user, schema and character set, restored on every
// exit of init_sys_auths.
struct ThdRestore {
    Thd* t;
    int32_t db, user, schema;
    CharSet* cs;
    explicit ThdRestore(Thd* thd) : t(thd), db(thd->db_id), user(thd->user_id), schema(thd->schema_id), cs(thd->charset) {}
    ~ThdRestore() {
        t->db_id = db;
        t->user_id = user;
        t->schema_id = schema;
        t->charset = cs;
    }
    ThdRestore(const ThdRestore&) = delete;
    ThdRestore& operator=(const ThdRestore&) = delete;
};

// Builds a list of one or two names. It stores the pointers, so the strings must outlive the call
// that uses the list.
List* names(const char* a, const char* b = nullptr) {
    List* l = lappend(nullptr, (void*)a);
    return b ? lappend(l, (void*)b) : l;
}

// Runs after the built-in principals have taken their ids from the low range. Done earlier, it
// would push them above SYS_USER_ID_MAX. A counter already past the limit is left alone, so it is
// not moved back onto ids in use.
void raise_max_user_id(int32_t db) {
    Table* t = sys_table("SYS_DATABASES");
    CScan scan(db, t, nullptr, nullptr, true);
    if (!scan.begin() || !scan.next()) return;
    // The counter holds the next id: ids up to SYS_USER_ID_MAX stay the system's.
    if (get_field_i4(&scan, "MAX_USER_ID") > SYS_USER_ID_MAX) return;
    Record* rec = copy_current_row(&scan);
    set_field_i4(rec, t, "MAX_USER_ID", SYS_USER_ID_MAX + 1);
    scan.update(rec);
}

}  // namespace

// The order of the steps carries the result: users, their schemas, roles, grants, memberships and
// at last the id counter. The thread acts as user -1 throughout, and ThdRestore puts its former
// state back even when a step raises.
void init_sys_auths(int32_t db, const char* dba_name) {
    Thd* t = curr_thd();
    ThdRestore restore(t);
    DBInfo info{};
    bool known = cache_get_dbinfo(db, info);
    t->db_id = db;
    t->user_id = -1;
    t->schema_id = 1;
    // A database that is not in the cache, or has no character set there, is set up with
    // utf8_general_ci.
    t->charset = known && info.charset ? info.charset : &lm_charset_utf8_general_ci;
    char id_name[16];
    snprintf(id_name, sizeof id_name, "%d", db);
    // The heading in the password file uses the cached name, else SYSTEM for database 1, else the
    // number of the database.
    PassSink sink(known && info.db_name[0] ? info.db_name : db == 1 ? "SYSTEM" : id_name);

    // The order of this table is fixed: the schema loop computes each owner as SYSDBA_ID + i, so
    // the users must receive consecutive ids in this sequence.
    static const struct {
        const char* name;
        int32_t priority;
    } users[] = {{"SYSDBA", 1}, {"SYSSSO", 1}, {"SYSAUDITOR", 1}, {"GUEST", 3}};
    // SYSDBA gets dba_name as its alias; the other three get their own name.
    for (auto& u : users)
        sys_init_create_user(db, !strcmp(u.name, "SYSDBA") ? dba_name : u.name, u.name, u.priority, sink);
    for (int32_t i = 0; i < 4; i++) create_schema(db, users[i].name, SYSDBA_ID + i, true, true, nullptr, 0);

    static const char* const roles[] = {"DB_ADMIN", "DB_POLICY_ADMIN", "DB_POLICY_OPER", "DB_AUDIT_ADMIN",
                                        "DB_AUDIT_OPER", "PUBLIC"};
    for (const char* r : roles) sys_cre_role(db, r, nullptr);
    // PUBLIC has no entry, so it starts as a role without any granted right.
    static const struct {
        const char* role;
        uint64_t mask;
    } grants[] = {{"DB_ADMIN", AUTH_DBA},
                  {"DB_POLICY_ADMIN", AUTH_SSO | AUTH_POLICY_ADMIN},
                  {"DB_AUDIT_ADMIN", AUTH_AUDITOR | AUTH_AUDIT_ADMIN},
                  {"DB_POLICY_OPER", AUTH_SSO},
                  {"DB_AUDIT_OPER", AUTH_AUDITOR}};
    // Grantor and source are both -1, so the checks for self-grants and circles in sys_grant do
    // not apply to these roles with their positive ids.
    for (auto& g : grants) sys_grant(db, -1, -1, g.role, 0, 0, g.mask, false);

    load_all_role_info(db);
    // dba_name is the alias of SYSDBA, and the lookup by name accepts aliases, so the membership
    // goes to that user.
    sys_add_user_to_role(db, "DB_ADMIN", names(dba_name));
    sys_add_user_to_role(db, "DB_POLICY_ADMIN", names("SYSSSO"));
    sys_add_user_to_role(db, "DB_AUDIT_ADMIN", names("SYSSSO", "SYSAUDITOR"));
    sys_add_user_to_role(db, "PUBLIC", names("GUEST"));
    raise_max_user_id(db);
    if (security_level > 0) {
        // The seams may be null in a program without the audit part, so each is tested before its
        // call.
        if (init_syssso_audit_result) init_syssso_audit_result(db);
        if (init_sysauditor_audit_result) init_sysauditor_audit_result(db);
    }
}

// Roles are cached first and the users after them, so a user's memberships refer to roles that are
// already there. A missing SYS_USERS ends the loading quietly instead of raising as auth_sys_table
// does.
void load_sys_auths(int32_t db) {
    load_all_role_info(db);
    Table* t = get_sys_table(0, "SYS_USERS");
    if (!t) return;
    LMVar r{};
    set_bool(&r, false);
    CScan scan(db, t, "IS_ROLE", &r, false);
    if (!scan.begin()) return;
    while (scan.next()) {
        char* name = get_field_str(&scan, "USER_NAME");
        if (!name) continue;
        // Called for its effect: on a cache miss load_user_info brings in the user with roles and
        // grants. The result is ignored, so a user that cannot be used yet does not stop the loop.
        get_user_id(db, name);
        mc_free(name);
    }
}
