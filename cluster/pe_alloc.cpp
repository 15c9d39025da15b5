// Drawing processing elements from the table (kept apart from the rest of
// membership so that a test of the collector can put its own in place).
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/startup.h"

int alloc_work_pe(PE* out, int n) {
    pthread_rwlock_rdlock(&pe_op_rwlock);
    if (PE_NUM <= 0) {
        pthread_rwlock_unlock(&pe_op_rwlock);
        lm_raise(3, ERR_CLU_NODE_LOST);
    }
    int start = n < PE_NUM ? (int)((uint32_t)rand_r(&rand_seed) % (uint32_t)PE_NUM) : 0;
    for (int i = 0; i < n; i++) out[i] = PE_TAB[(start + i) % PE_NUM];
    pthread_rwlock_unlock(&pe_op_rwlock);
    return start;
}

PE* dump_pe_tab() {
    pthread_rwlock_rdlock(&pe_op_rwlock);
    PE* out = (PE*)mc_alloc(curr_mem(), (uint32_t)(sizeof(PE) * (size_t)(PE_NUM > 0 ? PE_NUM : 1)));
    if (PE_NUM > 0) memcpy(out, PE_TAB, sizeof(PE) * (size_t)PE_NUM);
    pthread_rwlock_unlock(&pe_op_rwlock);
    return out;
}

