// Users, roles and privileges: stored passwords, trusted addresses, the
// login test and session counting, the role and privilege caches with their
// bounded walks, the privilege checks, the loaders and the built-in
// principals of a new database (over the in-memory catalog).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/cscan.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/support/test_files.h"
#include "tests/transaction/tx_support.h"
#include "types/core/lmvar.h"

// The schema catalog's owner look-up: schema 50 belongs to user 7.
int32_t get_schema_owner(int32_t, int32_t schema_id) { return schema_id == 50 ? 7 : 0; }
int32_t get_schema_id(int32_t, const char*);

// Change capture as this test sees it: "action db kind id text".
std::vector<std::string> captured;
// The test links this definition in place of the real sender, so a reported change ends up as one
// string in `captured`. The third integer, the table and the flag are dropped. A null text is
// written as "-", because a std::string must not be built from a null pointer.
void modi_send_ddl(int action, int db, int, int kind, int id, const char* sql, const Table*, bool) {
    captured.push_back(std::to_string(action) + " " + std::to_string(db) + " " + std::to_string(kind) + " " +
                       std::to_string(id) + " " + (sql ? sql : "-"));
}

namespace {

// gtest runs SetUp once before the first test and TearDown once after the last, so the crypto
// functions and the auth and audit state are ready for all tests here. The caches filled
// afterwards are shared by the whole process, which is why the tests empty what they used.
class CryptoEnv : public testing::Environment {
  public:
    void SetUp() override {
        load_dl_func();
        load_crypto_alg();
        auth_boot_init();
        audit_boot_init();
    }
    void TearDown() override { unload_dl_func(); }
};
// Registering from a namespace-scope initializer happens before RUN_ALL_TESTS, so no main of its
// own is needed. gtest takes ownership of the object and deletes it; nothing here may do so.
testing::Environment* const env = testing::AddGlobalTestEnvironment(new CryptoEnv);

// High half of each byte first, so 0x79 gives "79" and the result has 2 * n characters.
std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) s += std::string(1, d[p[i] >> 4]) + d[p[i] & 15];
    return s;
}

// The digest is raw bytes and may hold zeros, so the string is built with an explicit length and
// not as a C string.
std::string digest_of(const char* pw) {
    uint8_t d[PASS_DIGEST_LEN];
    pass_digest(pw, d);
    return std::string((const char*)d, PASS_DIGEST_LEN);
}

// Two steps, as for a stored password: the digest first, then the verifier made from that digest.
// Two calls with one password give different bytes because of the salt, so a test that needs the
// same value twice has to keep the result.
std::string verifier_of(const char* pw) {
    uint8_t d[PASS_DIGEST_LEN], v[PASS_VERIFIER_LEN];
    pass_digest(pw, d);
    make_pass_verifier(d, v);
    return std::string((const char*)v, PASS_VERIFIER_LEN);
}

uint32_t ip(const char* dotted) {
    unsigned a, b, c, d;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// Slots 0 to 6 get -1 and the later ones 0; the session slot is written after the loop, which
// would otherwise overwrite it. The login tests read slot 0 and slot 12 back to see both halves
// arrive.
QuotaCtl quota(int32_t sessions) {
    QuotaCtl q;
    for (int i = 0; i < QUOTA_SLOTS; i++) q.slot[i] = i <= 6 ? -1 : 0;
    q.slot[QUOTA_SESSION] = sessions;
    return q;
}

// 24 * 3600 * 1,000,000 microseconds; the value does not fit 32 bits, so time sums with it have to
// stay in int64_t.
constexpr int64_t DAY_US = 86400000000LL;

// A cached login user of database db.
void cache_login_user(int32_t db, const char* name, int32_t id, const std::string& pass, const char* trust = nullptr,
                      bool locked = false, bool expired = false, int64_t until = 0, int32_t sessions = -1) {
    TrustIps ips;
    parse_ip_areas(&ips, trust);
    QuotaCtl q = quota(sessions);
    // Validity times are local time in microseconds: the UTC seconds plus the zone offset in
    // seconds, both scaled. Leaving out g_sys_timez would shift each limit by the zone's offset.
    int64_t now = time(nullptr) * 1000000LL + (int64_t)g_sys_timez * 1000000LL;
    // An `until` of 0 stands for one day from now, so a caller passes a time just for an account
    // that has run out. The password goes in with its length, since that is what tells an 85-byte
    // verifier from a 16-byte digest.
    cache_add_user(db, name, nullptr, id, 2, (const uint8_t*)pass.data(), (int32_t)pass.size(),
                   until ? until : now + DAY_US, &ips, &q, false, locked, expired);
}

// The cache takes a digest, never the clear password, so it is computed here. The result is the
// user's id when accepted, 0 when refused, -1 when the cache has no such name and -2 when the
// account may not be used. Address 0 means unknown.
int32_t login(int32_t db, const char* name, const char* pw, uint32_t addr = 0) {
    std::string d = digest_of(pw);
    return cache_check_login(db, name, (const uint8_t*)d.data(), addr, nullptr, nullptr);
}

// ---- stored passwords -----------------------------------------------------------

TEST(AuthPass, DigestIsTheStoredOneAndVerifiersAreSaltedAndIterated) {
    // A fixed answer for a fixed input: if the digest function changed, 16-byte values already
    // stored would no longer match their passwords, and neither would verifiers, which are built
    // on the digest.
    std::string d = digest_of("abc");
    EXPECT_EQ(hex((const uint8_t*)d.data(), 16), "7999dc75e8da648c6727e137c5b77803");
    std::string v1 = verifier_of("secret pw"), v2 = verifier_of("secret pw");
    // The layout the checks below rely on: byte 0 is the format version, bytes 1 to 4 the
    // iteration count, and the total is 85 bytes.
    ASSERT_EQ(v1.size(), 85u);
    EXPECT_EQ(v1[0], 1);
    // 100,000 is 0x000186A0, lowest byte first. The explicit length 4 keeps the final zero byte,
    // which a string made from the bare literal would lose.
    EXPECT_EQ(v1.substr(1, 4), std::string("\xa0\x86\x01\x00", 4));  // 100,000 little-endian
    EXPECT_NE(v1, v2);  // the salt differs
    std::string good = digest_of("secret pw"), bad = digest_of("secret pX");
    // The digest is compared by recomputing with the salt and count stored in v1, so the check
    // works although v1 and v2 differ.
    EXPECT_TRUE(check_pass_verifier((const uint8_t*)v1.data(), 85, (const uint8_t*)good.data()));
    EXPECT_FALSE(check_pass_verifier((const uint8_t*)v1.data(), 85, (const uint8_t*)bad.data()));
    // An older installation's 16-byte digest is compared as such.
    EXPECT_TRUE(check_pass_verifier((const uint8_t*)good.data(), 16, (const uint8_t*)good.data()));
    EXPECT_FALSE(check_pass_verifier((const uint8_t*)good.data(), 16, (const uint8_t*)bad.data()));
}

TEST(AuthPass, DamagedStoredValuesNeverMatch) {
    std::string good = digest_of("pw");
    std::string v = verifier_of("pw");
    // Each damaged value changes one thing in a good verifier, so a refusal can be put down to
    // that part. Replacing bytes 1 to 4 keeps the length at 85. A count of 0xFFFFFFFF would mean
    // over four billion rounds if it were obeyed, so it has to be refused before the work starts.
    struct Case {
        const char* what;
        std::string stored;
    } cases[] = {
        {"short", v.substr(0, 84)},
        {"version 2", std::string("\x02") + v.substr(1)},
        {"no iterations", v.substr(0, 1) + std::string(4, '\0') + v.substr(5)},
        {"huge iterations", v.substr(0, 1) + std::string("\xff\xff\xff\xff", 4) + v.substr(5)},
        {"empty", ""},
    };
    // Both functions are asked, since a caller of check_pass_verifier need not have called
    // is_pass_stored first. The digest passed is the right one for "pw", so a false comes from the
    // damage and not from a wrong password.
    for (auto& c : cases) {
        EXPECT_FALSE(is_pass_stored((const uint8_t*)c.stored.data(), (int32_t)c.stored.size())) << c.what;
        EXPECT_FALSE(check_pass_verifier((const uint8_t*)c.stored.data(), (int32_t)c.stored.size(),
                                         (const uint8_t*)good.data()))
            << c.what;
    }
}

// ---- trusted addresses ----------------------------------------------------------

TEST(AuthIp, RangesAdmitTheirAddressesOnly) {
    struct Case {
        const char* trust;
        const char* addr;  // null: address 0 (unknown)
        bool admitted;
    } cases[] = {
        {nullptr, "1.2.3.4", true},
        {"any", "1.2.3.4", true},
        {"", nullptr, true},
        {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.5", true},
        {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.10", false},
        {"10.0.0.1-10.0.0.9,192.168.1.5", "192.168.1.5", true},
        {"10.0.0.1-10.0.0.9,192.168.1.5", nullptr, false},  // unknown address, restricted user
        {"100.0.0.0-200.0.0.0", "150.1.1.1", true},         // across 128.0.0.0
        {"100.0.0.0-200.0.0.0", "99.255.255.255", false},
        {"x", "1.2.3.4", false},                            // restricted, but no valid range
        {"0.0.0.0", "1.2.3.4", false},
        {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5", "4.4.4.4", true},
        {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5", "5.5.5.5", false},  // only four ranges
    };
    // A null address becomes 0. It is admitted for an unrestricted user and refused as soon as a
    // list restricts him.
    for (auto& c : cases) {
        TrustIps t;
        parse_ip_areas(&t, c.trust);
        EXPECT_EQ(ip_admitted(&t, c.addr ? ip(c.addr) : 0), c.admitted)
            << (c.trust ? c.trust : "(null)") << " " << (c.addr ? c.addr : "0");
    }
}

// ---- the login test ---------------------------------------------------------------

TEST(AuthLogin, VerdictsComeInTheirOrder) {
    // The cache is shared by the process, so each test works under a database number of its own
    // and empties it at the end.
    const int32_t db = 11;
    std::string pw = verifier_of("right");
    int64_t now = time(nullptr) * 1000000LL + (int64_t)g_sys_timez * 1000000LL;
    cache_login_user(db, "ANN", 102, pw);
    cache_login_user(db, "LOCKY", 103, pw, nullptr, true);
    cache_login_user(db, "EXPY", 104, pw, nullptr, false, true);
    cache_login_user(db, "PAST", 105, pw, nullptr, false, false, now - DAY_US);
    cache_login_user(db, "NET", 106, pw, "10.0.0.1-10.0.0.9,192.168.1.5");
    // The 16-byte digest itself is stored here, without a verifier around it, as in the older form
    // that must still log in.
    std::string legacy = digest_of("old one");
    cache_login_user(db, "OLDIE", 107, legacy);
    // A role sits in the same name table as the users but has no password. It is found, so the
    // verdict is 0 and not -1, and an empty password does not open it.
    cache_add_user(db, "SOMEROLE", nullptr, 108, 0, nullptr, 0, now + DAY_US, nullptr, nullptr, true, false, false);
    // The verdicts show the order of the tests: name first (-1), then the state of the account
    // (-2), then address and password (0). LOCKY gets -2 even with a wrong password. NET gets 0
    // for an address outside its list although the password is right, so the answer does not tell
    // which of the two failed.
    struct Case {
        const char* user;
        const char* pw;
        const char* addr;
        int32_t verdict;
    } cases[] = {
        {"NOBODY", "right", nullptr, -1},
        {"ANN", "right", nullptr, 102},
        {"ann", "right", nullptr, 102},   // a-z fold
        {"ANN", "wrong", nullptr, 0},
        {"LOCKY", "wrong", nullptr, -2},  // decided before the password
        {"EXPY", "right", nullptr, -2},
        {"PAST", "right", nullptr, -2},
        {"NET", "right", "10.0.0.5", 106},
        {"NET", "right", "10.0.0.10", 0},
        {"NET", "right", "192.168.1.5", 106},
        {"NET", "right", nullptr, 0},
        {"OLDIE", "old one", nullptr, 107},
        {"OLDIE", "old onE", nullptr, 0},
        {"SOMEROLE", "", nullptr, 0},
    };
    for (auto& c : cases) EXPECT_EQ(login(db, c.user, c.pw, c.addr ? ip(c.addr) : 0), c.verdict) << c.user;
    cache_remove_all_auths(db);
    // The same login gave 102 before; -1 now shows that the entry is gone, not just refused.
    EXPECT_EQ(login(db, "ANN", "right"), -1);
}

TEST(AuthLogin, AcceptedLoginHandsOutPriorityAndQuotas) {
    const int32_t db = 12;
    // Seven sessions in the session slot differ from the -1 and 0 that quota() puts elsewhere, so
    // reading slots 0 and 12 as well shows that the whole quota record is handed out. The priority
    // 2 is the one cache_login_user always gives.
    cache_login_user(db, "Q", 120, verifier_of("p"), nullptr, false, false, 0, 7);
    std::string d = digest_of("p");
    int8_t prio = 0;
    QuotaCtl q{};
    EXPECT_EQ(cache_check_login(db, "Q", (const uint8_t*)d.data(), 0, &prio, &q), 120);
    EXPECT_EQ(prio, 2);
    EXPECT_EQ(q.slot[QUOTA_SESSION], 7);
    EXPECT_EQ(q.slot[0], -1);
    EXPECT_EQ(q.slot[12], 0);
    cache_remove_all_auths(db);
}

// check_session_quota tests and counts in one call: with a quota of 2, two calls succeed and raise
// the count to 2, and the third is refused without a change. dec_session_num gives one back, so
// the next call succeeds again. Each success therefore needs one matching decrement when the
// session ends.
TEST(AuthLogin, SessionQuotaCountsAndRefuses) {
    const int32_t db = 13;
    cache_login_user(db, "TWO", 130, verifier_of("p"), nullptr, false, false, 0, 2);
    EXPECT_TRUE(check_session_quota(db, "TWO"));
    // The lower-case spelling counts against the same user; a separate count per spelling would
    // let the quota be passed.
    EXPECT_TRUE(check_session_quota(db, "two"));
    // The thread keeps its last error, so it is cleared first; the codes read below can then come
    // from this refusal alone.
    clear_thd_error();
    EXPECT_FALSE(check_session_quota(db, "TWO"));
    EXPECT_EQ(curr_thd()->err_index, 1219);
    EXPECT_EQ(curr_thd()->err_code, 18060);
    dec_session_num(db, "TWO");
    EXPECT_TRUE(check_session_quota(db, "TWO"));
    EXPECT_FALSE(check_session_quota(db, "NOBODY"));
    cache_remove_all_auths(db);
    clear_thd_error();
}

TEST(AuthCache, NamesFoldOnlyAsciiLetters) {
    // The lock id folds case and includes the database, so two spellings of one name in one
    // database meet on the same lock while equal names in two databases do not. The top four bits
    // hold the fixed tag 0x9.
    EXPECT_EQ(user_name_lock_id(3, "sysdba"), user_name_lock_id(3, "SYSDBA"));
    EXPECT_NE(user_name_lock_id(3, "SYSDBA"), user_name_lock_id(4, "SYSDBA"));
    EXPECT_EQ(user_name_lock_id(3, "A") >> 60, 0x9u);
    // In UTF-8 the two letters end in 0xA9 and 0x89, which differ by 0x20 just as "a" and "A" do.
    // A fold that changed that bit in any byte would merge them, so it has to be limited to the
    // ASCII letters.
    EXPECT_NE(auth_name_hash("\xc3\xa9"), auth_name_hash("\xc3\x89"));  // é and É stay apart
    const int32_t db = 14;
    cache_login_user(db, "\xc3\x89T\xc3\x89", 140, verifier_of("p"));
    EXPECT_EQ(login(db, "\xc3\x89t\xc3\x89", "p"), 140);
    EXPECT_EQ(login(db, "\xc3\xa9T\xc3\xa9", "p"), -1);
    cache_add_user(db, "MAIN", "SECOND", 141, 2, nullptr, 0, INT64_MAX, nullptr, nullptr, false, false, false);
    // The name is cached but belongs to a user, so the role look-up answers 0, the same as for an
    // unknown name.
    EXPECT_EQ(get_role_id(db, "MAIN"), 0);
    cache_del_user(db, "MAIN", nullptr, true);  // cascade: the alias entry of the id goes too
    EXPECT_EQ(login(db, "SECOND", "p"), -1);
    cache_remove_all_auths(db);
}

// ---- roles and privileges ----------------------------------------------------------

TEST(AuthCache, RoleListsGrowShrinkAndGo) {
    const int32_t db = 15;
    // Eleven roles make the list grow step by step. The repeated 205 must not add an entry: the
    // count stays 11 and the last element is still 211, so the order of joining is kept too.
    for (int32_t r = 201; r <= 211; r++) cache_join_role(db, 150, r);
    cache_join_role(db, 150, 205);  // already there
    int32_t* ids = nullptr;
    EXPECT_EQ(get_user_roles(db, 150, &ids), 11);
    EXPECT_EQ(ids[10], 211);
    // The list is a copy that the caller owns and frees with mc_free.
    mc_free(ids);
    EXPECT_TRUE(is_role_member(db, 205, 150));
    // Takes the role out of the lists of all its members, here user 150, who keeps the others.
    cache_rmv_usr_roles(db, 205);
    EXPECT_FALSE(is_role_member(db, 205, 150));
    cache_join_role(db, 151, 300);
    cache_disjoin_role(db, 151, 300);
    // With no roles left the pointer comes back null, so there is nothing to free. `ids` still
    // held the freed list from above, so the null also shows that the call writes it.
    EXPECT_EQ(get_user_roles(db, 151, &ids), 0);
    EXPECT_EQ(ids, nullptr);
    // Dropping a role with cascade takes it out of every list.
    cache_add_user(db, "R1", nullptr, 201, 0, nullptr, 0, 0, nullptr, nullptr, true, false, false);
    EXPECT_EQ(get_role_id(db, "r1"), 201);
    // With cascade the id 201 is removed from user 150's list as well. Otherwise a later role
    // given the same id would pass its privileges to him.
    cache_del_user(db, "R1", nullptr, true);
    EXPECT_FALSE(is_role_member(db, 201, 150));
    EXPECT_EQ(get_role_id(db, "R1"), 0);
    cache_remove_all_auths(db);
}

TEST(AuthCache, PrivilegesAddUpOverRolesAndPublic) {
    const int32_t db = 16;
    cache_add_auth(db, 160, 9000, 5, 0x1);
    // A second grant on the same object is added to the first: 0x1 | 0x2 = 0x3. It neither
    // replaces the mask nor makes a second entry.
    cache_add_auth(db, 160, 9000, 5, 0x2);
    EXPECT_EQ(get_auth_mask(db, 160, 9000, 5), 0x3u);
    cache_revoke_auth(db, 160, 9000, 5, 0x3);
    EXPECT_EQ(get_auth_mask(db, 160, 9000, 5), 0u);
    cache_revoke_auth(db, 160, 9000, 5, 0x3);  // nothing left to revoke
    // One bit on each of two roles, a third through PUBLIC.
    cache_join_role(db, 161, 301);
    cache_join_role(db, 161, 302);
    cache_add_auth(db, 301, 0, 0, 0x1);
    cache_add_auth(db, 302, 0, 0, 0x2);
    cache_add_auth(db, PUBLIC_ROLE_ID, 0, 0, 0x4);
    // The mask is both input and output: the bits wanted go in, and each one found on the user, a
    // role or PUBLIC is struck out. 0x7 is covered by 0x1, 0x2 and 0x4 together. From 0xF the bit
    // 0x8 remains, so the answer is false. A caller has to set the mask anew before each check.
    uint64_t m = 0x7;
    EXPECT_TRUE(cache_check_auth(db, 161, 0, 0, &m));
    m = 0xF;
    EXPECT_FALSE(cache_check_auth(db, 161, 0, 0, &m));
    EXPECT_EQ(m, 0x8u);
    EXPECT_TRUE(cache_check_any_auth(db, 161, 0, 0));
    EXPECT_FALSE(cache_check_any_auth(db, 162, 0, 0));  // PUBLIC is not asked here
    cache_remove_all_auths(db);
}

// Role graphs are walked recursively, so a cycle or a very long chain has to end the walk by
// itself. Joins made straight in the cache, as here, are not checked for cycles.
TEST(AuthCache, RoleWalksStopAtCyclesAndDepth) {
    const int32_t db = 17;
    // A cycle restored from somewhere: 401 -> 402 -> 401.
    cache_join_role(db, 170, 401);
    cache_join_role(db, 401, 402);
    cache_join_role(db, 402, 401);
    // Nobody holds the bit, so the walk cannot end early on a find; returning at all is half of
    // what is tested here.
    uint64_t m = 0x1;
    EXPECT_FALSE(cache_check_auth(db, 170, 0, 0, &m));
    EXPECT_FALSE(cache_check_any_auth(db, 170, 0, 0));
    EXPECT_TRUE(cache_check_circle(db, 401, 999));  // a cycle counts as one
    // A chain of 70 roles: a privilege at its end is out of reach.
    for (int32_t i = 0; i < 70; i++) cache_join_role(db, i == 0 ? 171 : 500 + i - 1, 500 + i);
    // The loop links 171 to 500, 500 to 501 and so on up to 569. Role 569 is 70 steps from the
    // user and role 510 is 11, so the bit 0x20 is found and 0x10 is not.
    cache_add_auth(db, 569, 0, 0, 0x10);
    cache_add_auth(db, 510, 0, 0, 0x20);
    m = 0x10;
    EXPECT_FALSE(cache_check_auth(db, 171, 0, 0, &m));
    m = 0x20;
    EXPECT_TRUE(cache_check_auth(db, 171, 0, 0, &m));
    // The circle test says yes for this far role, although the privilege walk above does not reach
    // its bit. A join that cannot be followed to its end is thus treated as a circle and not waved
    // through.
    EXPECT_TRUE(cache_check_circle(db, 171, 569));
    // A diamond is no cycle.
    cache_join_role(db, 600, 601);
    cache_join_role(db, 600, 602);
    cache_join_role(db, 601, 603);
    cache_join_role(db, 602, 603);
    // 603 is reached twice, through 601 and 602, but on separate paths. A walk that called each
    // repeated role a cycle would refuse this ordinary shape. 700 is not below 600, so the answer
    // is false; 603 is, so the next one is true.
    EXPECT_FALSE(cache_check_circle(db, 600, 700));
    EXPECT_TRUE(cache_check_circle(db, 600, 603));
    cache_remove_all_auths(db);
}

// ---- sys_check_auth ---------------------------------------------------------------

struct CheckAuth : ::testing::Test {
    static constexpr int32_t db = 18;
    // The checks also look at the calling thread, which all tests share, so its database and user
    // are kept here and put back in TearDown.
    int32_t saved_db = 0, saved_user = 0;
    void SetUp() override {
        saved_db = curr_thd()->db_id;
        saved_user = curr_thd()->user_id;
        // Roles as a new database has them, plus ordinary users 7 (owner of
        // schema 50 and of table 9001 there) and 8.
        cache_add_auth(db, 5, 0, 0, AUTH_DBA);
        cache_add_auth(db, 6, 0, 0, AUTH_SSO | AUTH_POLICY_ADMIN);
        cache_add_auth(db, 120, 0, 0, AUTH_AUDITOR | AUTH_AUDIT_ADMIN);
        // SYSSSO joins both role 6 and role 120, SYSAUDITOR joins 120 alone and SYSDBA neither of
        // them. The rows on separate duties in the matrix follow from these four joins.
        cache_join_role(db, SYSDBA_ID, 5);
        cache_join_role(db, SYSSSO_ID, 6);
        cache_join_role(db, SYSSSO_ID, 120);
        cache_join_role(db, SYSAUDITOR_ID, 120);
    }
    void TearDown() override {
        cache_remove_all_auths(db);
        // The matrix also puts a grant into database 1, so that one is emptied too.
        cache_remove_all_auths(1);
        curr_thd()->db_id = saved_db;
        curr_thd()->user_id = saved_user;
    }
    void as(int32_t thd_db, int32_t user) {
        curr_thd()->db_id = thd_db;
        curr_thd()->user_id = user;
    }
};

TEST_F(CheckAuth, Matrix) {
    // Grants of the cases: user 8 may create tables (own schema), select
    // table 9002 and column 3 of table 9003; user 9 creates in schema 60
    // only; PUBLIC may select table 9004; user 11 holds half of DBA through
    // each of two roles.
    cache_add_auth(db, 8, 0, 5, 0x80);
    cache_add_auth(db, 8, 9002, 5, 0x1);
    // A column's object id is table * 1024 + column, here 9003 * 1024 + 3 = 9219075, with object
    // type 6. It is an entry of its own and not a part of the table's.
    cache_add_auth(db, 8, 9003 * 1024 + 3, 6, 0x1);
    // A grant limited to one schema is stored under the negated schema id, so -60 cannot meet the
    // id of a table. The entry under 0 for user 8 covers his own schema alone, as the two CREATE
    // rows for him show.
    cache_add_auth(db, 9, -60, 5, 0x80);
    cache_add_auth(db, PUBLIC_ROLE_ID, 9004, 5, 0x1);
    cache_join_role(db, 11, 131);
    cache_join_role(db, 11, 132);
    // 0x7F0000 and 0x00FFFF make 0x7FFFFF together and share no bit, so the check has to add up
    // the roles and not look for one that holds them all.
    cache_add_auth(db, 131, 0, 0, 0x7F0000);
    cache_add_auth(db, 132, 0, 0, 0x00FFFF);
    // One call of sys_check_auth per row: `type` is the object type, `kind` the action asked for
    // and `owner` the object's owner. Object 0 with type 0 asks for a privilege on the system as a
    // whole. For columns neither the DBA role nor ownership is enough; a grant on the column is
    // needed.
    struct Case {
        const char* what;
        int32_t thd_db, user, obj, schema, owner;
        int8_t type;
        int32_t kind;
        bool yes;
    } cases[] = {
        {"DUAL", db, 8, DUAL_OBJ_ID, 0, 0, 5, 3, true},
        {"server work", db, -1, 9001, 50, 7, 5, 32, true},
        {"owner grants", db, 7, 9001, 50, 7, 5, 38, true},
        {"stranger selects", db, 8, 9001, 50, 7, 5, 0, false},
        {"granted select", db, 8, 9002, 50, 7, 5, 0, true},
        {"granted select, not delete", db, 8, 9002, 50, 7, 5, 3, false},
        {"PUBLIC grant", db, 9, 9004, 50, 7, 5, 0, true},
        {"DBA selects anything", db, SYSDBA_ID, 9001, 50, 7, 5, 0, true},
        {"DBA drops anything", db, SYSDBA_ID, 9001, 50, 7, 5, 32, true},
        {"DBA grants on others' objects", db, SYSDBA_ID, 9001, 50, 7, 5, 38, true},
        {"DBA is no SSO", db, SYSDBA_ID, 0, 0, 0, 0, 47, false},
        {"DBA is no AUDITOR", db, SYSDBA_ID, 0, 0, 0, 0, 50, false},
        {"SSO", db, SYSSSO_ID, 0, 0, 0, 0, 47, true},
        {"SSO also audits", db, SYSSSO_ID, 0, 0, 0, 0, 50, true},
        {"AUDITOR", db, SYSAUDITOR_ID, 0, 0, 0, 0, 50, true},
        {"AUDITOR is no SSO", db, SYSAUDITOR_ID, 0, 0, 0, 0, 47, false},
        {"DBA without a column grant", db, SYSDBA_ID, 9003 * 1024 + 3, 50, 7, 6, 0, false},
        {"column grant", db, 8, 9003 * 1024 + 3, 50, 7, 6, 0, true},
        {"column grant, other kind", db, 8, 9003 * 1024 + 3, 50, 7, 6, 3, false},
        {"owner of the table, column", db, 7, 9003 * 1024 + 3, 50, 7, 6, 0, false},
        {"CREATE in own schema", db, 8, 0, 8, 0, 5, 10, true},
        {"CREATE elsewhere", db, 8, 0, 50, 0, 5, 10, false},
        {"CREATE in a schema one owns", db, 7, 0, 50, 0, 5, 10, false},
        {"CREATE IN SCHEMA 60", db, 9, 0, 60, 0, 5, 10, true},
        {"CREATE IN SCHEMA 60 elsewhere", db, 9, 0, 61, 0, 5, 10, false},
        {"CREATE ANY through DBA", db, SYSDBA_ID, 0, 61, 0, 5, 10, true},
        {"checkpoint, DBA", db, SYSDBA_ID, 0, 0, 0, 0, 43, true},
        {"checkpoint, SSO", db, SYSSSO_ID, 0, 0, 0, 0, 43, false},
        {"DBA bits spread over two roles", db, 11, 0, 0, 0, 0, 45, true},
        {"unknown kind", db, SYSDBA_ID, 0, 0, 0, 0, 99, false},
        {"system table, SYSDBA in db 1", 1, SYSDBA_ID, 1000, 0, 0, 5, 0, true},
        {"system table, SYSDBA elsewhere", db, SYSDBA_ID, 1000, 0, 0, 5, 0, false},
        {"system table, another DBA", 1, 11, 1000, 0, 0, 5, 0, false},
        {"SYS_ENCRYPTORS, SYSDBA", 1, SYSDBA_ID, SYS_ENCRYPTORS_ID, 0, 0, 5, 0, false},
        {"system view 555, DBA", db, SYSDBA_ID, 555, 0, 0, 9, 0, false},
        {"system view 555, SYSSSO", db, SYSSSO_ID, 555, 0, 0, 9, 0, true},
        {"system view 300, DBA role", db, 11, 300, 0, 0, 9, 0, true},
        {"system view 700, anyone", db, 8, 700, 0, 0, 9, 0, true},
        {"sequence by REFERENCES", db, 8, 9005, 50, 7, 8, 0, false},
        {"negative table id", db, 8, -5, 0, 0, 5, 3, true},
        {"stranger drops a schema", db, 8, 101, 0, SYSDBA_ID, 4, 32, false},
        {"owner drops a schema", db, 7, 101, 0, 7, 4, 32, true},
        {"DBA drops a schema", db, SYSDBA_ID, 101, 0, 7, 4, 32, true},
    };
    // Grants are kept per database, so SYSDBA needs one in database 1 as well before the system
    // table rows for it can say yes.
    cache_add_auth(1, 1, 0, 0, AUTH_DBA);
    for (auto& c : cases) {
        // Thread and arguments are set to the same user, as in a real session, since the result
        // may depend on both.
        as(c.thd_db, c.user);
        EXPECT_EQ(sys_check_auth(c.thd_db, c.user, c.obj, c.schema, c.owner, c.type, c.kind), c.yes) << c.what;
    }
    // Added after the loop because one row above expects the same question about 9005 to be
    // answered no. With bit 0x10 it turns to yes, which shows that this bit decides for object
    // type 8.
    cache_add_auth(db, 8, 9005, 8, 0x10);
    as(db, 8);
    EXPECT_TRUE(sys_check_auth(db, 8, 9005, 50, 7, 8, 0));
    EXPECT_FALSE(sys_check_any_auth(db, 7, 9001, 50, 7, 5));  // ownership is not a grant here
    // sys_check_any_auth asks whether any bit at all is held on the object, so the single select
    // grant on 9002 is enough.
    EXPECT_TRUE(sys_check_any_auth(db, 8, 9002, 50, 7, 5));
    EXPECT_TRUE(sys_check_any_auth(db, 7, 9010, 50, 7, 7));  // a procedure's owner
}

// ---- loaders and the built-in principals (in-memory catalog) ------------------------

typedef std::vector<std::pair<std::string, std::string>> Cells;

// The catalog in memory; the lock manager of a temporary database for the
// user-name locks.
struct AuthCata : ::testing::Test {
    CataFixture fx;
    static constexpr int32_t db = 2;
    int32_t saved_db = 0, saved_user = 0, saved_schema = 0;
    void SetUp() override {
        Thd* t = curr_thd();
        saved_db = t->db_id;
        saved_user = t->user_id;
        saved_schema = t->schema_id;
        // The built-in users' creation raises MAX_USER_ID in this row, so it has to exist before
        // the tests run.
        fx.table("SYS_DATABASES").add({{"DB_ID", "2"}, {"DB_NAME", "D2"}, {"MAX_USER_ID", "1"}});
        tx::setup(1, 1);
    }
    // TearDown compares the thread's ids and does not restore them. A test that changes them has
    // to put them back itself, and a routine under test that leaves them changed makes the test
    // fail here.
    void TearDown() override {
        tx::teardown();
        cache_remove_all_auths(db);
        Thd* t = curr_thd();
        EXPECT_EQ(t->db_id, saved_db);
        EXPECT_EQ(t->user_id, saved_user);
        EXPECT_EQ(t->schema_id, saved_schema);
        // The environment belongs to the whole process; a password left in it would be used by the
        // next test that creates the built-in users.
        for (const char* n : {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"}) unsetenv(("LUMO_" + std::string(n) + "_PASSWORD").c_str());
    }
    // Adds a user who may log in: started yesterday, ending tomorrow, not locked and not expired.
    // `extra` overrides single cells, so a test names just what matters to it.
    void user_row(int32_t id, const std::string& name, const std::string& pass, const Cells& extra = {}) {
        int64_t now = time(nullptr) * 1000000LL + (int64_t)g_sys_timez * 1000000LL;
        std::vector<std::pair<std::string, std::string>> cells = {
            {"DB_ID", "2"}, {"USER_ID", std::to_string(id)}, {"USER_NAME", name}, {"IS_ROLE", "0"},
            {"START_TIME", std::to_string(now - DAY_US)}, {"UNTIL_TIME", std::to_string(now + DAY_US)},
            {"LOCKED", "0"}, {"EXPIRED", "0"}, {"PRIORITY", "1"}, {"SESSION_QUOTA", "0"}};
        // A cell of the same name is replaced, not appended, so a row never has one column twice.
        // Columns outside the defaults, such as ALIAS or TRUST_IP, are added.
        for (auto& [k, v] : extra) {
            bool found = false;
            for (auto& [ck, cv] : cells)
                if (ck == k) cv = v, found = true;
            if (!found) cells.push_back({k, v});
        }
        fx.table("SYS_USERS").add(cells);
        // The password is binary and is put into the cell directly, with the null mark taken off.
        // An empty argument skips this, which is how NOPASS becomes a user without a stored
        // password.
        if (!pass.empty()) {
            FxTable& t = fx.table("SYS_USERS");
            t.rows.back()[t.col("PASSWORD")].null = false;
            t.rows.back()[t.col("PASSWORD")].s = pass;
        }
    }
    // Deleted rows stay in `rows` and are marked in `gone`, so the vector's size would count too
    // many. Without a column all remaining rows count.
    int count(const char* table, const char* column = nullptr, int64_t value = 0) {
        FxTable& t = fx.table(table);
        int n = 0;
        for (size_t r = 0; r < t.rows.size(); r++)
            if (!t.gone[r] && (!column || t.get_i(r, column) == value)) n++;
        return n;
    }
    std::string password_of(int32_t id) {
        FxTable& t = fx.table("SYS_USERS");
        auto rows = t.find("USER_ID", id);
        return rows.empty() ? "" : t.rows[rows[0]][t.col("PASSWORD")].s;
    }
};
TEST_F(AuthCata, LoaderCachesWhatMayLogIn) {
    int64_t now = time(nullptr) * 1000000LL + (int64_t)g_sys_timez * 1000000LL;
    // Stored values that mean "use the default": priority 0 comes out as 2 below, and session
    // quota -1 as the server's session_per_user.
    user_row(102, "ANN", verifier_of("a1"), {{"ALIAS", "ANNIE"}, {"PRIORITY", "0"}, {"SESSION_QUOTA", "-1"}});
    user_row(103, "NOPASS", "");
    // DAY_US / 48 is 30 minutes ahead, inside the hour of grace for a start time. The next user
    // starts a full day ahead and stays outside it.
    user_row(104, "SOON", verifier_of("s1"), {{"START_TIME", std::to_string(now + DAY_US / 48)}});
    user_row(105, "LATER", verifier_of("l1"), {{"START_TIME", std::to_string(now + DAY_US)}});
    fx.table("SYS_ROLE_MEMBERS").add({{"DB_ID", "2"}, {"USER_ID", "102"}, {"ROLE_ID", "10"}});
    // Two grantors gave different bits on the same object, so the catalog has two rows while the
    // cache holds one mask: 0x1 | 0x4 = 0x5.
    fx.table("SYS_ACLS").add({{"DB_ID", "2"}, {"GRANTOR_ID", "7"}, {"GRANTEE_ID", "102"}, {"OBJECT_ID", "9000"},
                              {"OBJECT_TYPE", "5"}, {"AUTHORITY", "1"}});
    fx.table("SYS_ACLS").add({{"DB_ID", "2"}, {"GRANTOR_ID", "8"}, {"GRANTEE_ID", "102"}, {"OBJECT_ID", "9000"},
                              {"OBJECT_TYPE", "5"}, {"AUTHORITY", "4"}});
    int8_t prio = 0;
    QuotaCtl q{};
    EXPECT_EQ(load_user_info(db, "ANNIE", nullptr, &prio, &q), 102);  // found by its alias
    EXPECT_EQ(prio, 2);
    EXPECT_EQ(q.slot[QUOTA_SESSION], session_per_user);
    EXPECT_EQ(login(db, "ANNIE", "a1"), 102);
    EXPECT_EQ(login(db, "ANN", "a1"), -1);  // cached under the names the loader saw
    // The look-up by name puts "ANN" into the cache as a side effect, and that is why the login on
    // the next line succeeds where it gave -1 just before.
    EXPECT_EQ(get_user_id(db, "ANN"), 102);
    EXPECT_EQ(login(db, "ANN", "a1"), 102);
    EXPECT_EQ(get_auth_mask(db, 102, 9000, 5), 0x5u);
    EXPECT_TRUE(is_role_member(db, 10, 102));
    // -1 means the user exists but may not log in, 0 further down that there is no such user.
    // Neither leaves an entry behind, so a login afterwards finds nobody.
    EXPECT_EQ(load_user_info(db, "NOPASS", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(login(db, "NOPASS", ""), -1);
    EXPECT_EQ(load_user_info(db, "SOON", nullptr, nullptr, nullptr), 104);  // within the hour of grace
    EXPECT_EQ(load_user_info(db, "LATER", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(load_user_info(db, "NOBODY", nullptr, nullptr, nullptr), 0);
    char* n = get_user_name(db, 104);
    EXPECT_STREQ(n, "SOON");
    mc_free(n);
    // User 104 is cached from the load above. Without emptying the cache the login would succeed
    // and say nothing about the loader by id.
    cache_remove_all_auths(db);
    load_user_auth_by_id(db, 104);  // no grace here
    EXPECT_EQ(login(db, "SOON", "s1"), -1);
    load_user_auth_by_id(db, 102);
    EXPECT_EQ(login(db, "ANN", "a1"), 102);
    uint64_t m = 0x4;
    EXPECT_TRUE(check_auth(db, 102, 9000, 5, &m));
    // With the cache empty the same question has to be answered from the rows. The mask is set
    // anew because the check before may have struck bits from it, and 0x5 needs both grantors'
    // rows.
    cache_remove_all_auths(db);
    m = 0x5;
    EXPECT_TRUE(check_auth(db, 102, 9000, 5, &m));  // from the catalog
}

// The passwords have to be in the environment before init_sys_auths runs. Two accounts share one
// password so that the test can compare their verifiers.
TEST_F(AuthCata, NewDatabaseGetsTheBuiltInsWithTheGivenPasswords) {
    setenv("LUMO_SYSDBA_PASSWORD", "dba pass 1", 1);
    setenv("LUMO_SYSSSO_PASSWORD", "same", 1);
    setenv("LUMO_SYSAUDITOR_PASSWORD", "same", 1);
    setenv("LUMO_GUEST_PASSWORD", "guest pw", 1);
    init_sys_auths(db, "SYSDBA");
    EXPECT_EQ(count("SYS_USERS", "IS_ROLE", 0), 4);
    EXPECT_EQ(count("SYS_USERS", "IS_ROLE", 1), 6);
    EXPECT_EQ(count("SYS_ACLS"), 5);
    EXPECT_EQ(count("SYS_ROLE_MEMBERS"), 5);
    // One schema for each of the four login users, in the order of their ids. The six roles get
    // none, as the exact comparison of the calls shows.
    std::vector<std::string> want = {"create_schema SYSDBA 1", "create_schema SYSSSO 2", "create_schema SYSAUDITOR 3",
                                     "create_schema GUEST 4"};
    EXPECT_EQ(fx.calls, want);
    EXPECT_GE(fx.table("SYS_DATABASES").get_i(0, "MAX_USER_ID"), 101);
    EXPECT_EQ(count("SYS_USERS", "IS_SYS", 1), 10);
    for (int32_t id = 1; id <= 4; id++) {
        std::string p = password_of(id);
        ASSERT_EQ(p.size(), 85u) << id;
        EXPECT_EQ(p[0], 1);
    }
    EXPECT_NE(password_of(2), password_of(3));  // one password, two verifiers
    EXPECT_EQ(get_role_id(db, "PUBLIC"), PUBLIC_ROLE_ID);
    EXPECT_EQ(get_role_id(db, "DB_ADMIN"), 5);
    // The built-ins log in with their passwords, also from a cold cache.
    cache_remove_all_auths(db);
    // The creation has filled the cache itself, so it is emptied first; the logins below then
    // depend on what was really written to the catalog.
    load_sys_auths(db);
    struct Case {
        const char* user;
        const char* pw;
        int32_t verdict;
    } cases[] = {{"SYSDBA", "dba pass 1", 1}, {"SYSSSO", "same", 2},   {"SYSAUDITOR", "same", 3},
                 {"GUEST", "guest pw", 4},    {"SYSDBA", "guest pw", 0}, {"GUEST", "VISITORPAS", 0}};
    for (auto& c : cases) EXPECT_EQ(login(db, c.user, c.pw), c.verdict) << c.user;
    // Duties stay apart: SSO audits too, the auditor is no SSO, the DBA neither.
    curr_thd()->db_id = db;
    curr_thd()->user_id = 4;
    EXPECT_TRUE(sys_check_auth(db, SYSSSO_ID, 0, 0, 0, 0, 50));
    EXPECT_TRUE(sys_check_auth(db, SYSSSO_ID, 0, 0, 0, 0, 47));
    EXPECT_TRUE(sys_check_auth(db, SYSAUDITOR_ID, 0, 0, 0, 0, 50));
    EXPECT_FALSE(sys_check_auth(db, SYSAUDITOR_ID, 0, 0, 0, 0, 47));
    EXPECT_FALSE(sys_check_auth(db, SYSDBA_ID, 0, 0, 0, 0, 47));
    EXPECT_FALSE(sys_check_auth(db, SYSDBA_ID, 0, 0, 0, 0, 50));
    EXPECT_TRUE(sys_check_auth(db, SYSDBA_ID, 0, 0, 0, 0, 43));
    EXPECT_FALSE(sys_check_auth(db, GUEST_ID, 0, 0, 0, 0, 43));
    EXPECT_FALSE(sys_check_auth(db, GUEST_ID, 0, GUEST_ID, 0, 5, 10));  // no CREATE TABLE yet
    curr_thd()->db_id = saved_db;
    curr_thd()->user_id = saved_user;
}

TEST_F(AuthCata, GeneratedPasswordsAreShownOnceInTheirFile) {
    TempInstall inst;
    inst.make("auth_inst", "BIN");
    // install_dir is a global array that decides where the password file goes. It is copied whole
    // and put back at the end, since later tests in the process use it too.
    char saved_install[sizeof install_dir];
    memcpy(saved_install, install_dir, sizeof install_dir);
    snprintf(install_dir, sizeof install_dir, "%s", inst.bin.c_str());
    init_sys_auths(db, "SYSDBA");
    std::string file = inst.setup + "/initial_passwords.txt";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Owner read and write, nothing for group and others: the file holds clear passwords.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = read_file(file);
    EXPECT_EQ(count_of(text, "Database 2:"), 1);
    EXPECT_EQ(count_of(text, "GUEST"), 0);  // GUEST keeps its default outside mode 4
    for (const char* u : {"SYSDBA", "SYSSSO", "SYSAUDITOR"}) {
        // Each line is the account, " initial password: ", 20 characters and CR LF. Checking the
        // line end right after the 20 characters shows that the password is not longer than what
        // is cut out here.
        std::string key = std::string(u) + " initial password: ";
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << u;
        std::string pw = text.substr(at + key.size(), 20);
        EXPECT_EQ(text.substr(at + key.size() + 20, 2), "\r\n");
        int specials = 0;
        for (char c : pw) specials += strchr("!@#$%^&*_+-=|<>?:", c) != nullptr;
        EXPECT_EQ(specials, 4) << pw;
        // The fourth letter tells the accounts apart: D for SYSDBA (1), S for SYSSSO (2), A for
        // SYSAUDITOR (3). The login proves that the password shown is the one stored.
        EXPECT_EQ(login(db, u, pw.c_str()), u[3] == 'D' ? 1 : u[3] == 'S' ? 2 : 3) << u;
    }
    EXPECT_EQ(login(db, "GUEST", "VISITORPAS"), 4);
    memcpy(install_dir, saved_install, sizeof install_dir);
    inst.remove();
}

// New users and roles are reported to change capture with the statement's
// text, whose passwords never leave the server.
TEST_F(AuthCata, CreationsAreReportedWithoutTheirPasswords) {
    captured.clear();
    // The thread gets pointers to arrays on this test's stack, so the old pointer has to be back
    // before the test returns.
    char* saved_text = curr_thd()->sql_text;
    // The doubled quote belongs to the literal. Masking that stopped at the first closing quote
    // would leave "s secret" in the reported text.
    char sql[] = "CREATE USER ANN IDENTIFIED BY 'it''s secret' ACCOUNT UNLOCK";
    curr_thd()->sql_text = sql;
    int32_t ann = sys_create_user(db, "ANN", nullptr, "it's secret", 1, false, nullptr, 0, 0, false, false, nullptr,
                                  nullptr, 0, 0);
    char role_sql[] = "CREATE ROLE R1";
    curr_thd()->sql_text = role_sql;
    sys_cre_role(db, "R1", nullptr);
    curr_thd()->sql_text = saved_text;
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], "8 2 16 " + std::to_string(ann) + " CREATE USER ANN IDENTIFIED BY '******' ACCOUNT UNLOCK");
    // The id of the new role is not known here, so the start and the last 14 characters, the
    // length of "CREATE ROLE R1", are compared separately.
    EXPECT_EQ(captured[1].substr(0, 7), "8 2 17 ");
    EXPECT_EQ(captured[1].substr(captured[1].size() - 14), "CREATE ROLE R1");
    EXPECT_STREQ(sql, "CREATE USER ANN IDENTIFIED BY 'it''s secret' ACCOUNT UNLOCK");  // the statement itself unchanged
}

TEST_F(AuthCata, AFailedCreationRestoresTheThread) {
    setenv("LUMO_SYSDBA_PASSWORD", "p", 1);
    // The first account's password is acceptable and the second one's, with 128 bytes, is not, so
    // the creation breaks off by an exception instead of returning normally.
    setenv("LUMO_SYSSSO_PASSWORD", std::string(128, 'x').c_str(), 1);
    // 77 and 9 are used nowhere else in the set-up, so finding them again afterwards means they
    // were restored and not set to a likely value by chance.
    curr_thd()->user_id = 77;
    curr_thd()->db_id = 9;
    try {
        init_sys_auths(db, "SYSDBA");
        ADD_FAILURE() << "a 128-byte password was taken";
    } catch (const LMEx& e) {
        EXPECT_EQ(e.idx, 1290);
    }
    EXPECT_EQ(curr_thd()->user_id, 77);
    EXPECT_EQ(curr_thd()->db_id, 9);
    curr_thd()->user_id = saved_user;
    curr_thd()->db_id = saved_db;
    clear_thd_error();
}

TEST_F(AuthCata, LoginEntryLoadsOnFirstUse) {
    user_row(102, "ANN", verifier_of("a1"), {{"TRUST_IP", "10.0.0.1-10.0.0.9"}});
    user_row(103, "LOCKY", verifier_of("l1"), {{"LOCKED", "1"}});
    // Starts with a value no call here returns, so the 0 after the first failure must have been
    // written by the call.
    int32_t id = 77;
    uint8_t prio = 0;
    QuotaCtl q{};
    // A wrong first password answers like a wrong later one.
    EXPECT_FALSE(sys_check_login(db, "ANN", "bad", ip("10.0.0.2"), &id, &prio, &q));
    EXPECT_EQ(id, 0);
    // The first call has loaded ANN into the cache even though it failed. This one succeeds, so a
    // failed first try leaves no refusal behind.
    EXPECT_TRUE(sys_check_login(db, "ANN", "a1", ip("10.0.0.2"), &id, &prio, &q));
    EXPECT_EQ(id, 102);
    EXPECT_EQ(prio, 1);
    EXPECT_FALSE(sys_check_login(db, "ANN", "a1", ip("10.0.0.10"), &id, &prio, &q));
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(sys_check_login(db, "LOCKY", "l1", 0, &id, &prio, &q));
    EXPECT_EQ(id, -2);
    EXPECT_FALSE(sys_check_login(db, "NOBODY", "x", 0, &id, &prio, &q));
    EXPECT_EQ(id, -1);
    // A missing password is a plain refusal with 0, not an error.
    EXPECT_FALSE(sys_check_login(db, "ANN", nullptr, 0, &id, &prio, &q));
    EXPECT_EQ(id, 0);
}

// DROP USER refuses the database's owner and the system ids before it
// changes anything. No built-in account reaches the system-id refusal by
// SQL (each is the owner, an officer or GUEST, and their roles cannot
// change), so it is shown on a row of its own here.
TEST_F(AuthCata, DropUserRefusesTheOwnerAndSystemIds) {
    user_row(1, "SYSDBA", verifier_of("x"));
    user_row(50, "OLDSYS", verifier_of("x"));
    struct Case {
        const char* name;
        int idx;
    } cases[] = {{"SYSDBA", 161}, {"OLDSYS", 274}, {"NOBODY", 158}};
    for (const Case& c : cases) {
        // Stays 0 when nothing is thrown, which matches none of the expected codes, so a drop that
        // went through fails the row.
        int got = 0;
        try {
            sys_drop_user(db, c.name, false, true);
        } catch (const LMEx& e) {
            got = e.idx;
        }
        EXPECT_EQ(got, c.idx) << c.name;
        clear_thd_error();
    }
    // Both rows are still there: the refusals came before any deletion.
    EXPECT_EQ(count("SYS_USERS"), 2);
}

// A login row names the user the login found: its id, 0 for no such user,
// -1 for a user who may not log in (no stored password, or one whose
// validity has not begun); neither of the last two can be made by SQL.
std::vector<std::string> login_rows;
// Has the signature of audit_row_writer so that it can take its place. Parameters without a name
// are left out of the row text, among them the client address.
void capture_row(int32_t kind, int32_t db, int32_t, int32_t, const char* name, int16_t, int16_t action, int32_t user,
                 bool success, uint32_t) {
    login_rows.push_back(std::to_string(kind) + "|" + std::to_string(db) + "|" + name + "|" + std::to_string(action) +
                         "|" + std::to_string(user) + "|" + (success ? "1" : "0"));
}

TEST_F(AuthCata, LoginRowsNameTheUserTheLoginFound) {
    int64_t now = time(nullptr) * 1000000LL + (int64_t)g_sys_timez * 1000000LL;
    user_row(102, "ANN", verifier_of("a1"));
    user_row(103, "NOPASS", "");
    user_row(104, "LATER", verifier_of("l1"), {{"START_TIME", std::to_string(now + DAY_US)}});
    auto saved_writer = audit_row_writer;
    bool saved_enable = enable_audit;
    audit_row_writer = capture_row;
    enable_audit = true;
    // Each kind takes two bits, the lower for successes and the upper for failures. Kind 1
    // therefore sits at bits 2 and 3, and 3 << 2 asks for both.
    cache_add_audit(db, 0, 0, 3 << 2);  // logins (kind 1), successes and failures
    login_rows.clear();
    struct Case {
        const char* name;
        int32_t found;  // the login's result
        bool success;
    } cases[] = {{"ANN", 102, true}, {"ANN", 0, false}, {"NOBODY", 0, false}, {"NOPASS", -1, false},
                 {"LATER", -1, false}};
    for (const Case& c : cases) audit_login(db, c.name, c.found, c.success, 0x7F000001);
    // The second ANN row was audited with a result of 0, yet it names 102: the row's user comes
    // from a look-up by name and not from the verdict, so failed tries can be assigned to the
    // account they were aimed at.
    std::vector<std::string> want = {"1|2|ANN|44|102|1", "1|2|ANN|44|102|0", "1|2|NOBODY|44|0|0",
                                     "1|2|NOPASS|44|-1|0", "1|2|LATER|44|-1|0"};
    EXPECT_EQ(login_rows, want);
    cache_remove_db_audit(db);
    audit_row_writer = saved_writer;
    enable_audit = saved_enable;
}

// ---- revoke over the in-memory catalog ------------------------------------------------

TEST_F(AuthCata, RevokeKeepsWhatOtherGrantorsGave) {
    // Users 7 (the table's owner), A 201 and B 202 with SELECT WITH GRANT
    // OPTION from the owner, U 203 granted SELECT by both.
    for (int32_t id : {201, 202, 203}) user_row(id, "U" + std::to_string(id), verifier_of("x"));
    // Looking each user up loads him into the cache. The tests of get_auth_mask below then see how
    // grants and revokes change a cached entry.
    for (int32_t id : {201, 202, 203}) get_user_id(db, ("U" + std::to_string(id)).c_str());
    const int32_t t = 9000;
    Thd* thd = curr_thd();
    thd->db_id = db;
    thd->user_id = 7;
    // After the database come the source of the right, the grantor and the grantee; the last
    // argument is the grant option. In the two grants to U203 the source stays 7, the owner, while
    // 201 and 202 are the grantors.
    sys_grant(db, 7, 7, "U201", t, 5, 0x1, true);
    sys_grant(db, 7, 7, "U202", t, 5, 0x1, true);
    sys_grant(db, 7, 201, "U203", t, 5, 0x1, false);
    sys_grant(db, 7, 202, "U203", t, 5, 0x1, false);
    sys_grant(db, 7, 202, "U203", t, 5, 0x1, false);  // a repeat writes no row
    EXPECT_EQ(count("SYS_ACLS", "GRANTEE_ID", 203), 2);
    // The grant routine's own refusals: a passed-on grant option, oneself, back to the source.
    struct Refusal {
        int32_t src, grantor;
        const char* grantee;
        bool option;
        int idx;
    } refusals[] = {{7, 201, "U203", true, 165}, {7, 201, "U201", false, 166}, {201, 202, "U201", false, 167}};
    for (const Refusal& r : refusals) {
        int got = 0;
        try {
            sys_grant(db, r.src, r.grantor, r.grantee, t, 5, 0x1, r.option);
        } catch (const LMEx& e) {
            got = e.idx;
        }
        EXPECT_EQ(got, r.idx) << r.grantee;
        clear_thd_error();
    }
    EXPECT_EQ(count("SYS_ACLS", "GRANTEE_ID", 203), 2);
    thd->user_id = 201;  // A may not grant on the table: only its own row goes
    // The cached mask holds no grantors, so taking away A's bit could drop what B gave as well.
    // The mask has to be built again from the rows that remain.
    sys_revoke(db, 201, "U203", t, 50, 7, 5, 0x1, false);
    EXPECT_EQ(count("SYS_ACLS", "GRANTEE_ID", 203), 1);
    EXPECT_EQ(get_auth_mask(db, 203, t, 5), 0x1u);  // rebuilt from B's row
    // The owner revokes from B with CASCADE: B's onward grant goes too.
    thd->user_id = 7;
    // The last argument asks for cascade. U202's row goes, then the row U202 had granted to U203;
    // it was the last one for U203, so the cached mask falls to 0.
    sys_revoke(db, 7, "U202", t, 50, 7, 5, 0x1, true);
    EXPECT_EQ(count("SYS_ACLS", "GRANTEE_ID", 202), 0);
    EXPECT_EQ(count("SYS_ACLS", "GRANTEE_ID", 203), 0);
    EXPECT_EQ(get_auth_mask(db, 203, t, 5), 0u);
    // GRANT OPTION FOR leaves the privilege.
    sys_revoke_regrant(db, 7, "U201", t, 5, 0x1);
    EXPECT_EQ(get_regrant_mask(db, 201, t, 5), 0u);
    EXPECT_EQ(get_auth_mask(db, 201, t, 5), 0x1u);
    // A dropped object's rows and cache entries go, its columns' too.
    sys_grant(db, 7, 7, "U203", t * 1024 + 2, 6, 0x2, false);
    // Called with the table's id and type alone, it also has to find the column entry 9000 * 1024
    // + 2 = 9216002 of type 6. A later table with the same id would otherwise inherit these
    // grants.
    remove_acls(db, t, 5);
    EXPECT_EQ(count("SYS_ACLS"), 0);
    EXPECT_EQ(get_auth_mask(db, 201, t, 5), 0u);
    EXPECT_EQ(get_auth_mask(db, 203, t * 1024 + 2, 6), 0u);
    thd->user_id = saved_user;
    thd->db_id = saved_db;
}

// ---- notices --------------------------------------------------------------------------

std::string bytes_of(int32_t kind, int32_t first, int32_t second, int8_t type, uint64_t mask, const char* name) {
    // The record is allocated by make_auth_not and belongs to the caller, so its bytes are copied
    // out before it is freed. The database is always 3 here.
    int32_t len = 0;
    AuthNot* r = make_auth_not(kind, 3, first, second, type, mask, name, &len);
    std::string s((const char*)r, (size_t)len);
    mc_free(r);
    return hex((const uint8_t*)s.data(), s.size());
}

// The head has 24 bytes: database, first and second id with 4 each, the type, a zero byte, the
// kind with 2 and the mask with 8, numbers lowest byte first. 9000 is 0x2328 and so reads
// 28230000. A name follows with its terminator, so "R1" adds 523100; without a name the record
// ends after the head.
TEST(AuthNotice, RecordBytes) {
    struct Case {
        int32_t kind, first, second;
        int8_t type;
        uint64_t mask;
        const char* name;
        const char* hex;
    } cases[] = {
        {1, 0, 105, 0, 0, "R1", "03000000" "00000000" "69000000" "00" "00" "0100" "0000000000000000" "523100"},
        {2, 104, 105, 0, 0, nullptr, "03000000" "68000000" "69000000" "00" "00" "0200" "0000000000000000"},
        {3, 104, 0, 0, 0, "U1", "03000000" "68000000" "00000000" "00" "00" "0300" "0000000000000000" "553100"},
        {4, 104, 105, 0, 0, nullptr, "03000000" "68000000" "69000000" "00" "00" "0400" "0000000000000000"},
        {5, 104, 9000, 5, 0x7ff, nullptr, "03000000" "68000000" "28230000" "05" "00" "0500" "ff07000000000000"},
        {6, 104, 9000, 5, 0x1, nullptr, "03000000" "68000000" "28230000" "05" "00" "0600" "0100000000000000"},
        {7, 104, 0, 0, 0, "U1", "03000000" "68000000" "00000000" "00" "00" "0700" "0000000000000000" "553100"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes_of(c.kind, c.first, c.second, c.type, c.mask, c.name), c.hex) << c.kind;
}

// The node that makes a change (database 31) and a second node built from
// the same rows (database 32), which only applies the notices it is sent.
TEST(AuthNotice, ApplyingTheNoticesGivesTheSameCache) {
    const int32_t here = 31, there = 32;
    std::vector<std::string> sent;
    // Builds a notice addressed to the second database and keeps it. Nothing is applied until the
    // loop further down, so the changes have to be listed in the order in which they were made.
    auto change = [&](int32_t kind, int32_t first, int32_t second, int8_t type, uint64_t mask, const char* name) {
        int32_t len = 0;
        AuthNot* r = make_auth_not(kind, there, first, second, type, mask, name, &len);
        sent.push_back(std::string((const char*)r, (size_t)len));
        mc_free(r);
    };
    for (int32_t db : {here, there}) {
        cache_add_user(db, "U1", nullptr, 104, 2, nullptr, 0, INT64_MAX, nullptr, nullptr, false, false, false);
        cache_add_user(db, "U2", nullptr, 106, 2, nullptr, 0, INT64_MAX, nullptr, nullptr, false, false, false);
        cache_add_user(db, "OLD", nullptr, 107, 2, nullptr, 0, INT64_MAX, nullptr, nullptr, false, false, false);
    }
    cache_add_user(here, "R1", nullptr, 105, 0, nullptr, 0, 0, nullptr, nullptr, true, false, false);
    change(1, 0, 105, 0, 0, "R1");
    cache_join_role(here, 104, 105);
    change(2, 104, 105, 0, 0, nullptr);
    cache_join_role(here, 106, 105);
    change(2, 106, 105, 0, 0, nullptr);
    cache_add_auth(here, 105, 9000, 5, 0x3);
    change(5, 105, 9000, 5, 0x3, nullptr);
    cache_add_auth(here, 106, 0, 0, 0x7FFFFF);
    change(5, 106, 0, 0, 0x7FFFFF, nullptr);
    // 0x3 was granted before, so 0x2 must remain on both sides. Applying this notice ahead of the
    // grant would leave 0x3.
    cache_revoke_auth(here, 105, 9000, 5, 0x1);
    change(6, 105, 9000, 5, 0x1, nullptr);
    cache_disjoin_role(here, 106, 105);
    change(4, 106, 105, 0, 0, nullptr);
    cache_del_user(here, "OLD", nullptr, false);
    change(7, 107, 0, 0, 0, "OLD");
    // Dropped with cascade and sent as kind 3, while OLD above goes without cascade and as kind 7.
    // The two notices have to lead to the same two calls on the other side.
    cache_del_user(here, "U2", nullptr, true);
    change(3, 106, 0, 0, 0, "U2");
    change(0, 1, 1, 0, 0, nullptr);  // unknown kinds change nothing
    change(8, 104, 105, 0, 0, nullptr);
    for (const std::string& n : sent) on_auth_notify((const AuthNot*)n.data(), (int32_t)n.size());
    on_auth_notify((const AuthNot*)sent[1].data(), (int32_t)sent[1].size());  // a join twice is one membership
    for (int32_t db : {here, there}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(get_role_id(db, "R1"), 105);
        EXPECT_TRUE(is_role_member(db, 105, 104));
        EXPECT_FALSE(is_role_member(db, 105, 106));
        int32_t* ids = nullptr;
        // The join was applied twice on the second side and once on the first; both must show one
        // role.
        EXPECT_EQ(get_user_roles(db, 104, &ids), 1);
        if (ids) mc_free(ids);
        EXPECT_EQ(get_auth_mask(db, 105, 9000, 5), 0x2u);
        // User 104 has no grant of his own, so the yes shows that the membership and the role's
        // mask arrived and work together.
        uint64_t m = 0x2;
        EXPECT_TRUE(cache_check_auth(db, 104, 9000, 5, &m));
        EXPECT_EQ(login(db, "OLD", "x"), -1);
        EXPECT_EQ(login(db, "U2", "x"), -1);
    }
    // Whatever the cache keeps of a dropped user, both nodes keep the same.
    EXPECT_EQ(get_auth_mask(here, 106, 0, 0), get_auth_mask(there, 106, 0, 0));
    for (int32_t db : {here, there}) cache_remove_all_auths(db);
    // A record shorter than its head, or a name without its terminator, is refused whole.
    std::string bad = sent[0].substr(0, sent[0].size() - 1);
    on_auth_notify((const AuthNot*)bad.data(), (int32_t)bad.size());
    EXPECT_EQ(get_role_id(there, "R1"), 0);
    // One byte less than the 24-byte head, with otherwise good data behind it: the length passed
    // in decides, not what lies in memory.
    on_auth_notify((const AuthNot*)sent[0].data(), 23);
    EXPECT_EQ(get_role_id(there, "R1"), 0);
}

// ---- audit definitions -----------------------------------------------------------------

TEST(AuditCache, DefinitionsThatApplyAreCombined) {
    const int32_t db = 33;
    // Shifts the two condition bits to their kind's place: 1 for successes, 2 for failures, 3 for
    // both. Kind 19 uses bits 38 and 39 and kind 31 bits 62 and 63, so the value has to be 64 bits
    // wide before it is shifted.
    auto field = [](int kind, uint64_t cond) { return cond << (2 * kind); };
    // Database-wide: kind 19 successes; the user: kind 19 failures too; one table: kind 16.
    cache_add_audit(db, 0, 0, field(19, 1));
    cache_add_audit(db, 104, 0, field(19, 2));
    cache_add_audit(db, 0, 9000, field(16, 3));
    cache_add_audit(db, 104, 9000, field(18, 1) | field(6, 3));
    // For user 104 and kind 19 the wide definition gives 1 and his own gives 2, combined 3; user
    // 105 has just the wide one. Definitions on table 9000 count for that object alone, so object
    // 0 and table 9001 give 0.
    struct Case {
        int32_t user, obj;
        int kind;
        int64_t want;
    } cases[] = {
        {104, 0, 19, 3},     // a wide "success only" does not silence the user's "failures"
        {105, 0, 19, 1},
        {105, 9000, 16, 3},  // an object kind on the object
        {104, 9000, 18, 1},
        {104, 9000, 6, 0},   // kind 6 is no object kind: object definitions are not asked
        {105, 0, 16, 0},
        {104, 9001, 18, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(find_audit_def(db, c.user, c.obj, c.kind), c.want) << c.user << " " << c.kind;
    // Kind 31 uses the two highest bits.
    cache_add_audit(db, 0, 0, field(31, 2));
    EXPECT_EQ(find_audit_def(db, 1, 0, 31), 2);
    // Removing bits, and the entry once nothing is left.
    cache_remove_audit(db, 104, 0, field(19, 2));
    // Once his own definition is gone, user 104 falls back to the database-wide one, so the answer
    // is 1 and not 0.
    EXPECT_EQ(find_audit_def(db, 104, 0, 19), 1);
    cache_remove_db_audit(db);
    EXPECT_EQ(find_audit_def(db, 105, 9000, 16), 0);
    EXPECT_EQ(find_audit_def(db, 1, 0, 31), 0);
}

}  // namespace
