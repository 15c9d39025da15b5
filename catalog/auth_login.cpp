// The login entry: a user name and password checked under the cluster-wide
// lock of the name, shared for the common case and exclusive only to load a
// user that is not cached yet. User DDL takes the same lock exclusively, so
// a login never sees a half-made change. The password is hashed under the
// name lock, never under a cache partition lock; no password, digest or
// verifier reaches a trace line.
#include <strings.h>

#include <cstring>

#include "catalog/auth.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "transaction/lock.h"

namespace {
enum { LOGIN_LOCK_MS = 200 };

struct Wipe {
    uint8_t* p;
    size_t n;
    ~Wipe() { explicit_bzero(p, n); }
};

bool take(uint64_t id, int32_t mode) {
    if (glock(id, mode, LOGIN_LOCK_MS) != LOCK_REFUSED) return true;
    reg_sys_trace("LockErr", "Sys check login locked res_id:%ld timeout", (long)id);
    return false;
}
}  // namespace

bool sys_check_login(int32_t db_id, const char* user, const char* password, int64_t ip, int32_t* user_id,
                     uint8_t* attr, QuotaCtl* quota) {
    if (user_id) *user_id = 0;
    if (!password || !user) return false;
    uint8_t digest[PASS_DIGEST_LEN];
    Wipe w{digest, sizeof digest};
    pass_digest(password, digest);
    return sys_check_login_digest(db_id, user, digest, ip, user_id, attr, quota);
}

bool sys_check_login_digest(int32_t db_id, const char* user, const uint8_t digest[PASS_DIGEST_LEN], int64_t ip,
                            int32_t* user_id, uint8_t* attr, QuotaCtl* quota) {
    if (user_id) *user_id = 0;
    if (!digest || !user) return false;
    uint64_t lid = user_name_lock_id(db_id, user);
    if (!take(lid, LOCK_S)) return false;
    int8_t prio = 0;
    uint32_t addr = (uint32_t)ip;
    int32_t verdict;
    try {
        verdict = cache_check_login(db_id, user, digest, addr, &prio, quota);
    } catch (...) {
        gunlock(lid, LOCK_S);
        throw;
    }
    gunlock(lid, LOCK_S);
    if (verdict == -1) {
        if (!take(lid, LOCK_X)) return false;
        try {
            verdict = cache_check_login(db_id, user, digest, addr, &prio, quota);
            if (verdict == -1) {
                try {
                    load_user_info(db_id, user, digest, nullptr, nullptr);
                    verdict = cache_check_login(db_id, user, digest, addr, &prio, quota);
                } catch (const LMEx&) {
                    Thd* t = curr_thd();
                    reg_sys_trace("Login", "sys check login error err_level:%d, err_no:%d", t ? t->err_level : 0,
                                  t ? t->err_index : 0);
                    verdict = -1;
                }
            }
        } catch (...) {
            gunlock(lid, LOCK_X);
            throw;
        }
        gunlock(lid, LOCK_X);
    }
    if (user_id) *user_id = verdict;
    if (verdict > 0 && attr) *attr = (uint8_t)prio;
    return verdict > 0;
}
