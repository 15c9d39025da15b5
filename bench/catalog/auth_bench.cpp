// Users and privileges: one login verification (the cached verifier, 100,000
// PBKDF2-HMAC-SHA-512 iterations, against a 16-byte digest of an older
// installation for comparison), and sys_check_auth calls per second on 1 and
// 8 threads over a user whose privilege comes through a role.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/auth.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"

namespace {

int64_t now_us() { return ((int64_t)time(nullptr) + g_sys_timez) * 1000000LL; }

void add_user(const char* name, int32_t id, const uint8_t* pass, int32_t len) {
    QuotaCtl q;
    for (int i = 0; i < QUOTA_SLOTS; i++) q.slot[i] = i <= 6 ? -1 : 0;
    cache_add_user(1, name, nullptr, id, 2, pass, len, now_us() + 86400000000LL, nullptr, &q, false, false, false);
}

double logins_per_s(const char* name, const uint8_t digest[16], int n) {
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++)
        if (cache_check_login(1, name, digest, 0, nullptr, nullptr) <= 0) {
            printf("login refused\n");
            return 0;
        }
    return n / ((bench_now_ns() - t0) / 1e9);
}

std::atomic<int64_t> yes{0};

void checks(int64_t n) {
    // No thread record: the checks need none (no allocation below five roles).
    int64_t k = 0;
    for (int64_t i = 0; i < n; i++)
        k += sys_check_auth(1, 102, 0x100000 + (int32_t)(i & 1023), 200, 7, 5, 0);  // select another's table
    yes += k;
}

}  // namespace

int main() {
    bench_init();
    load_dl_func();
    load_crypto_alg();
    auth_boot_init();
    uint8_t digest[16], verifier[PASS_VERIFIER_LEN];
    pass_digest("bench password", digest);
    make_pass_verifier(digest, verifier);
    add_user("NEW", 102, verifier, PASS_VERIFIER_LEN);
    add_user("OLD", 103, digest, 16);
    double v = logins_per_s("NEW", digest, 20);
    double o = logins_per_s("OLD", digest, 200000);
    printf("login verification, verifier: %.1f ms each, %.1f per second\n", 1000.0 / v, v);
    printf("login verification, old 16-byte digest: %.2f us each\n", 1e6 / o);

    // User 102 holds DBA through a role (as SYSDBA does), plus two other roles.
    cache_join_role(1, 102, 20);
    cache_join_role(1, 102, 21);
    cache_join_role(1, 102, 5);
    cache_add_auth(1, 5, 0, 0, AUTH_DBA);
    for (int threads : {1, 8}) {
        const int64_t per = 2000000;
        yes = 0;
        int64_t t0 = bench_now_ns();
        std::vector<std::thread> ts;
        for (int i = 0; i < threads; i++) ts.emplace_back(checks, per);
        for (auto& t : ts) t.join();
        double secs = (bench_now_ns() - t0) / 1e9;
        printf("sys_check_auth, %d thread(s): %.2f M calls/s (%s)\n", threads, threads * per / secs / 1e6,
               yes == threads * per ? "all granted" : "REFUSED");
    }
    unload_dl_func();
    return 0;
}
