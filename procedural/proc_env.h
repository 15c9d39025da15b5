// The interpreter's process-wide state made once at start: the lock of the
// procedures' lists of cached plans, the 16 statement locks that guard the
// plans cached in statement entries of compiled images, and the pool of
// package instances; and the handler of the task that marks an object
// invalid when it failed to load (task kind TASK_OBJ_VALID), registered
// with them.
#pragma once

#include "runtime/seam.h"

#include <cstdint>
#include <pthread.h>

struct MemCtx;

extern pthread_mutex_t dml_list_lock;
extern pthread_mutex_t stmt_locks[16];
LM_UP extern MemCtx* proc_gmem;

void init_proc_env();

// The statement lock of a statement entry, chosen by its address.
inline pthread_mutex_t* stmt_lock_of(const void* entry) {
    return &stmt_locks[((uintptr_t)entry >> 3) & 15];
}
