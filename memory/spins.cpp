// The striped locks (see shared_area.h).
#include <pthread.h>

#include "memory/shared_area.h"

pthread_mutex_t atom_op_spin;
pthread_mutex_t __op_mutex1[128];
pthread_mutex_t __op_mutex2[128];
pthread_rwlock_t __op_rwlock1[127];

void init_spins() {
    pthread_mutex_init(&atom_op_spin, nullptr);
    for (pthread_mutex_t& m : __op_mutex1) pthread_mutex_init(&m, nullptr);
    for (pthread_mutex_t& m : __op_mutex2) pthread_mutex_init(&m, nullptr);
    // Writers first: a steady stream of readers must not starve a writer.
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (pthread_rwlock_t& l : __op_rwlock1) pthread_rwlock_init(&l, &attr);
    pthread_rwlockattr_destroy(&attr);
}
