// The striped locks (see shared_area.h).
#include <pthread.h>

#include "memory/shared_area.h"
#include "runtime/adaptive_mutex.h"

pthread_mutex_t atom_op_spin;
pthread_mutex_t __op_mutex1[128];
pthread_mutex_t __op_mutex2[128];
pthread_rwlock_t __op_rwlock1[127];

void init_spins() {
    pthread_mutex_init(&atom_op_spin, nullptr);
    // The striped mutexes guard a few dozen instructions each (a store's
    // change number, a transaction's undo registration): a waiter spins a
    // moment before it sleeps, as a futex sleep and wake-up costs more than
    // the whole section.
    for (pthread_mutex_t& m : __op_mutex1) init_adaptive_mutex(&m);
    for (pthread_mutex_t& m : __op_mutex2) init_adaptive_mutex(&m);
    // Writers first: a steady stream of readers must not starve a writer.
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (pthread_rwlock_t& l : __op_rwlock1) pthread_rwlock_init(&l, &attr);
    pthread_rwlockattr_destroy(&attr);
}
