// Mutexes held for a few hundred instructions by every request (the lock
// table's parts, the buffer groups, the active-transaction list): a thread
// that finds one taken spins briefly before it sleeps. Sleeping on a mutex
// whose holder is running costs two system calls and a thread switch, and
// under load leaves a core idle while the holder finishes.
#pragma once

#include <pthread.h>

inline void init_adaptive_mutex(pthread_mutex_t* m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
}

// A mutex alone on its cache lines, for arrays of striped mutexes: the
// stripes of neighbouring transactions or sessions are taken on different
// cores, and two of them sharing a line (a pthread mutex is 40 bytes) made
// every lock and unlock move that line between the cores. 128 bytes: the
// adjacent-line prefetch moves lines in pairs.
struct alignas(128) LineMutex {
    pthread_mutex_t m;
};
