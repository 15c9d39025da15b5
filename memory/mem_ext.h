// Services of other subsystems that the memory layer calls. Where the owning
// header exists it is included; otherwise the service is declared here with
// its owner's name and signature (no body: the owner provides it).
#pragma once

#include <cstdint>

#include "runtime/error.h"

#if __has_include("runtime/err_names.h")
#include "runtime/err_names.h"
#else
enum {
    ERR_FPE = 4,
    ERR_NCONC = 21,
    ERR_MEM_ALLOC = 64,
    ERR_MEM_FREE = 65,
    NAME_TOO_LONG = 305,
    ERR_WORK_MEM_EXCEED = 1251,
    ERR_MEM_NO_PARENT = 1442,
};
#endif
// Rows without a name of their own.
enum {
    ERR_MALLOC_ONCE = 569,   // "单次内存分配申请超过最大限额(%dM)"
};

#if __has_include("runtime/config.h")
#include "runtime/config.h"
#else
extern int32_t max_task_mem;     // MiB of a task context; 0 no limit
extern int32_t max_malloc_once;  // MiB of one request to the system heap
extern int32_t max_hash_mem;     // MiB of one hash table
extern int32_t system_sga_mem;   // MiB of the shared global area
extern bool ena_share_sga;       // SGA and buffer pool lend blocks to each other
#endif
