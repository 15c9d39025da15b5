// Thread control blocks: the thread-local pointer to the running thread's block.
#include "runtime/thd.h"

thread_local Thd* _curr_thd = nullptr;
thread_local const void* cur_index_row = nullptr;
