// Thread control blocks: the thread-local pointer to the running thread's block.
#include "runtime/thd.h"

#include <cerrno>

thread_local Thd* _curr_thd = nullptr;
thread_local const void* cur_index_row = nullptr;

void sem_wait_retry(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}
