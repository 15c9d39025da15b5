// The failed-login cache: failures counted per client address, consulted by
// the listener at accept. An address is refused while it has conn_fail_cnt
// failures and the latest is at most FORBID_SECS old; every failure renews
// the time, the refused connections themselves are not counted. Entries
// older than that are swept on every third registration.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <limits.h>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "session/trust.h"
#include "session/dbc.h"

ForbidEntry* forbid_hash_tab[FORBID_BUCKETS];
pthread_mutex_t forbid_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Registrations so far; the sweep runs on the 1st, 4th, 7th ...
uint32_t forbid_regs;

struct ForbidGuard {
    ForbidGuard() { pthread_mutex_lock(&forbid_mutex); }
    ~ForbidGuard() { pthread_mutex_unlock(&forbid_mutex); }
    ForbidGuard(const ForbidGuard&) = delete;
    ForbidGuard& operator=(const ForbidGuard&) = delete;
};

inline ForbidEntry** bucket(int64_t ip) { return &forbid_hash_tab[(uint64_t)ip % FORBID_BUCKETS]; }

ForbidEntry* find(int64_t ip) {
    for (ForbidEntry* e = *bucket(ip); e; e = e->next)
        if (e->ip == ip) return e;
    return nullptr;
}

void sweep(int64_t now) {
    for (ForbidEntry*& head : forbid_hash_tab) {
        for (ForbidEntry** pp = &head; *pp;) {
            ForbidEntry* e = *pp;
            if (now - e->last_fail > FORBID_SECS) {
                *pp = e->next;
                mc_free(e);
            } else {
                pp = &e->next;
            }
        }
    }
}

}  // namespace

void cache_add_forbid(int64_t ip) {
    ForbidGuard g;
    int64_t now = sys_time;
    ForbidEntry* e = find(ip);
    if (e) {
        if (e->fail_count < INT_MAX) e->fail_count++;
        e->last_fail = now;
    } else {
        MemCtx* pool = &net_mem && net_mem ? net_mem : g_mem;
        e = (ForbidEntry*)mc_alloc(pool, sizeof(ForbidEntry));
        e->ip = ip;
        e->fail_count = 1;
        e->last_fail = now;
        e->next = *bucket(ip);
        *bucket(ip) = e;
    }
    if (forbid_regs++ % 3 == 0) sweep(now);
}

int test_forbid(int64_t ip) {
    ForbidGuard g;
    ForbidEntry* e = find(ip);
    if (!e) return 0;
    if (sys_time - e->last_fail <= FORBID_SECS) return e->fail_count >= conn_fail_cnt ? 1 : 0;
    e->fail_count = 0;
    return 0;
}
