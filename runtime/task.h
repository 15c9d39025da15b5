// Task pool: all work that has no thread of its own runs as a task on the task
// threads (thread type 9): client requests, inter-node requests, execution
// jobs, scheduled jobs, imports and background chores. add_task hands a task
// straight to an idle thread of the scheduling group its hint selects, or
// queues it globally; threads take from the global queue first and otherwise
// sleep on their own semaphore.
//
// Lock order: a group mutex (sche_spin) and task_spin are never held together.
#pragma once

#include "runtime/mono_clock.h"
#include "runtime/seam.h"

#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

struct Thd;

enum TaskType {
    TASK_CLIENT_REQ = 1,
    TASK_NODE_MSG = 2,
    TASK_RFC = 3,
    TASK_RMC = 4,
    TASK_RBC = 5,
    TASK_RPC_PIPE = 6,
    TASK_RPC_MSG = 7,
    TASK_EJE = 8,
    TASK_JOB = 9,
    TASK_IMPORT = 10,
    TASK_POST_MSG = 11,
    TASK_IB_RESEND = 12,
    TASK_STREAM_SYNC = 13,
    TASK_OBJ_VALID = 14,
    TASK_MIGRATE = 15,
    TASK_FREE_STORE = 18,
    TASK_LOAD_PARSE = 19,
    TASK_LOAD_INSERT = 20,
    TASK_PRELOAD = 21,
    TASK_SEM_RELAY = 22,
    TASK_ZONE_MIGRATE = 23,
    TASK_RTRANS_ROLLBACK = 24,
    // Code that a test or benchmark program runs on the server it booted in
    // its own process (tests/support/inproc_server.cpp, bench/inproc.cpp).
    TASK_TEST = 25,
    // One batch of a bulk load stored beside the thread that parses its
    // rows (backup/table_import.cpp).
    TASK_IMPORT_STORE = 26,
    // The next global store of a bulk load's own chain, appended while the
    // loader goes on (backup/table_import.cpp).
    TASK_IMPORT_APPEND = 27,
    TASK_TYPE_MAX = 27
};

enum { TASK_GRP_MAX = 64, TASK_GRP_SLOTS = 256 };

// One idle slot of a scheduling group (16 bytes).
struct SchedSlot {
    uint8_t idle;       // 1: the slot's thread sleeps waiting for a hand-over
    uint8_t grp;
    uint16_t thd_num;   // threads registered in the group (slot 0 only)
    uint32_t pad;
    Thd* thd;
    // Posted once per hand-over by the producer that claimed the slot. The
    // thread's own semaphore serves its lock, buffer and redo waits, whose
    // late or surplus posts must never be taken for a hand-over (the task
    // would be read before it was written and lost).
    sem_t handoff;
};

// A queued task.
struct TaskRec {
    int32_t type;
    TaskRec* next;
    void* data;
    int64_t reserved;
};

// Relay record of TASK_SEM_RELAY: count times, wait on first, post second.
struct SemRelay {
    sem_t* first;
    sem_t* second;
    int32_t count;
};

// The handler that runs a task of one type on a task thread.
typedef void (*TaskHandlerFn)(void* data);

extern int32_t task_sched_grp;
extern int32_t task_inner_grp;
extern SchedSlot* sched_groups[TASK_GRP_MAX];
extern pthread_mutex_t sche_spin[TASK_GRP_MAX];
extern pthread_mutex_t task_spin;
extern int64_t task_queue_len;

// A look before a sleep, for a thread whose next event usually comes within
// LOOK_US: on a machine whose idle cores halt, waking a sleeping thread costs
// its waker and itself more than such a wait. try_once (a non-blocking check)
// is called until it returns true (then true), LOOK_US from start pass, or
// tasks wait in the queue (their threads need the cores; then false); the
// core is given to any ready thread between calls.
constexpr int64_t LOOK_US = 120;
template <class F>
bool look_before_sleep(int64_t start, F try_once) {
    for (;;) {
        if (try_once()) return true;
        if (mono_us() >= start + LOOK_US || __atomic_load_n(&task_queue_len, __ATOMIC_RELAXED) > 0) return false;
        sched_yield();
    }
}
extern int64_t task_peek_num;
extern int64_t task_running_num;
extern int32_t task_thds_num;
extern int32_t creating_num;
extern int32_t expand_cnt;
extern sem_t task_sema;
struct MemCtx;
LM_UP extern MemCtx* task_mem;  // task records and object-validity records

void ajust_task_sched_grp(unsigned gates);
void init_task_pool();
int add_task(TaskType type, void* data, int cls, unsigned hint);
// Holds a task on the pending list until add_pending releases it. With
// held, the hold is asked again under the list's lock once the task is on
// it: a caller that saw the hold and whose task arrives after the hold ended
// and add_pending ran would otherwise wait for the next release (the next
// node death); then every pending task is released at once.
int pending_task(TaskType type, void* data, bool (*held)() = nullptr);
int add_pending();

// A task that holds its thread while it waits for an event of its own (a
// parked session's next request on its socket) waits here, so that it gives
// the thread back as soon as work queues: add_task, when it queues a task
// while such waits are on, ends one of them. Waits up to us microseconds
// for fd to be readable (or broken); PARK_WAIT_READY: fd has something to
// read (the caller reads it without waiting); PARK_WAIT_TIMEOUT: nothing
// came; PARK_WAIT_QUEUED: a task waits in the queue (the wait was ended
// for it, or the queue was busy at its start), and the caller is to give
// its thread back. One queued task ends at most one wait.
enum ParkWait { PARK_WAIT_READY, PARK_WAIT_TIMEOUT, PARK_WAIT_QUEUED };
ParkWait task_park_wait(int fd, int64_t us);
// Waits of task_park_wait on now (read without a lock).
int32_t task_park_waiting();
void wait_tasks_done();
void check_task_handle_thds();
void task_handle_check_daem(void*);
void task_handle_daem(void*);

// Sets the handler of a task type; called by the subsystem that owns the
// handler before it produces tasks of that type.
void set_task_handler(int type, TaskHandlerFn fn);
// Whether a task type has its handler.
bool task_handler_set(int type);
// Ends one round of a task whose handler goes on with further work of its
// own (a client request's task taking its session's next request) and
// starts the next round as run_task starts a task: the thread's memory and
// its stop, kill and error state are those of a new task.
void task_next_round(Thd* t);
// Gives a new task thread its scheduling position (under task_spin).
void task_thd_take_position(Thd* thd);
// Message gates the groups were sized for (the ajust_task_sched_grp argument).
int task_msg_gates();
