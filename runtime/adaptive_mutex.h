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

// A taking of a mutex that a few writers hold for a few microseconds at a
// time, on every row they write (a table's insertion latch, the redo
// registration, a store's change mutex). The library's adaptive spin gives
// up after about a hundred pauses, less when its average says so; at 8
// writers on 4 cores it then put the taker to sleep while the holder was
// still running, and the futex wait and wake-up that followed cost the
// taker, the holder and a core more than the longer wait. So the taker
// watches the lock word (a read, which leaves the line shared with the
// holder) for up to LONG_SPIN pauses and tries the mutex whenever it reads
// it free, before it blocks as pthread_mutex_lock does.
constexpr int LONG_SPIN = 1000;
inline void lock_spinning(pthread_mutex_t* m) {
    if (pthread_mutex_trylock(m) == 0) return;
    for (int i = 0; i < LONG_SPIN; i++) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) == 0 && pthread_mutex_trylock(m) == 0) return;
    }
    pthread_mutex_lock(m);
}

// A mutex alone on its cache lines, for arrays of striped mutexes: the
// stripes of neighbouring transactions or sessions are taken on different
// cores, and two of them sharing a line (a pthread mutex is 40 bytes) made
// every lock and unlock move that line between the cores. 128 bytes: the
// adjacent-line prefetch moves lines in pairs.
struct alignas(128) LineMutex {
    pthread_mutex_t m;
};
