// FreeAllRs: empties a thread's held-resource stack after an error, so no
// mutex stays locked and no buffer stays pinned by work that was abandoned.
#include <pthread.h>

#include "memory/inline.h"
#include "runtime/thd.h"
#include "storage/buffer.h"

void FreeAllRs(Thd* thd) {
    while (thd->res_num > 0) {
        ThdRes& r = thd->res_stack[--thd->res_num];
        if (r.kind == RES_MUTEX) {
            pthread_mutex_unlock((pthread_mutex_t*)r.ptr);
        } else if (r.kind == RES_BUFFER) {
            Buffer* b = (Buffer*)r.ptr;
            if (b->is_swap) nochk_unlock_lbuff(b, 1);
            else nochk_unlock_buff(b, 1);
        }
        r.kind = 0;
        r.ptr = nullptr;
    }
}
