// The thread control block. Every server thread (and the boot thread) owns one
// Thd, reached through the thread-local pointer _curr_thd. It carries the
// thread's own memory context, its held-resource stack, its error slot and the
// session and transaction it serves.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "memory/memctx.h"
#include "memory/xlist.h"

struct DBC;
struct TransCtl;
struct CharSet;

enum { THD_RES_MAX = 1024 };

// Kinds of entries on the held-resource stack.
enum { RES_MUTEX = 1, RES_BUFFER = 2 };

struct ThdRes {
    int32_t kind;
    void* ptr;
};

struct Thd {
    int32_t in_use;
    uint32_t os_tid;
    int32_t sched_id;
    int32_t sched_grp;
    int32_t numa_id;
    XList list_link;
    XList trans_link;
    XList wait_link;
    uint8_t thd_type;
    uint8_t work_class;
    pthread_mutex_t mutex;
    sem_t sem;
    MemCtx* curr_mem;
    BinMem mem;
    int16_t state;
    uint8_t in_remote;
    int32_t wait_mode;
    uint64_t wait_obj;
    void* wait_item;
    int64_t loop_num;
    int32_t res_num;
    ThdRes res_stack[THD_RES_MAX];
    XList cleanup_list;
    DBC* dbc;
    int32_t db_id;
    int32_t user_id;
    int32_t schema_id;
    void* client_charset;
    CharSet* charset;
    char* client_name;
    char* sql_text;
    void* params;
    int32_t param_num;
    TransCtl* own_trans;
    TransCtl* curr_trans;
    void* frame_stack;
    void* value_stack;
    void* except_stack;
    int32_t kill_code;
    int32_t err_level;
    int32_t err_index;
    int32_t err_code;
    char err_text[256];
    void* parse_errors;
    int32_t task_type;
    void* task_data;
};

extern thread_local Thd* _curr_thd;

inline Thd* curr_thd() { return _curr_thd; }
