// Inside the session layer: a mutex guard and the error rows it raises.
#pragma once

#include <pthread.h>

struct NetGuard {
    pthread_mutex_t* m;
    explicit NetGuard(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
    ~NetGuard() { pthread_mutex_unlock(m); }
    NetGuard(const NetGuard&) = delete;
    NetGuard& operator=(const NetGuard&) = delete;
};

enum {
    ERR_NET_RECV = 572,     // 1010 receive failed (network), %s
    ERR_NET_PARAMS = 573,   // 10032 wrong parameter count, %s
    ERR_NET_SEND = 574,     // 1011 send failed (network), %s
    ERR_SQL_TOO_LONG = 837  // statement longer than max_sql_size MiB
};
