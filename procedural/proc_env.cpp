#include "procedural/proc_env.h"

#include "memory/memctx.h"

pthread_mutex_t dml_list_lock;
pthread_mutex_t stmt_locks[16];
MemCtx* proc_gmem;

void init_proc_env() {
    pthread_mutex_init(&dml_list_lock, nullptr);
    for (auto& m : stmt_locks) pthread_mutex_init(&m, nullptr);
    // Package instances live as long as their sessions; the pool is locked
    // because every session allocates from it.
    if (!proc_gmem) proc_gmem = create_bin_mem(g_mem, 4u << 20, true, 0);
}
