// Event centre: failures found deep in storage, replica-sync or cluster code
// are reported here and handled later, one at a time and in reporting order,
// by the system maintenance thread. Reports of invalid procedural objects and
// indexes go to the task pool instead, which marks the object in the catalog.
//
// event_spin is a leaf lock guarding only the queue's links; it is never held
// while a handler runs or while memory is allocated.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

enum SysEventKind {
    EV_NODE_DEAD = 1,
    EV_SPACE_ERR = 2,
    EV_STORE_ERR = 3,
    EV_DSYNC_ERR = 4,
    EV_XLOG_REWIND = 5,
    EV_OLD_TRANS = 6,
    EV_BLOCK_ERR = 8,
    EV_KIND_MAX = 8
};

struct SysEvent {
    SysEvent* next;
    int32_t kind;
    union {
        struct { uint16_t node; } node_dead;
        struct { int32_t space; int32_t block; } space;
        struct { uint32_t gsto_no; uint32_t sto_no; int16_t code; } store;
        struct { uint32_t gsto_no; uint32_t sto_no; int32_t code; int32_t arg; } dsync;
        struct { uint64_t tid; } old_trans;
    } u;
};

// Object-validity record handed to the task pool (TASK_OBJ_VALID).
struct ObjValid {
    int32_t obj_type;
    int32_t db_id;
    int32_t obj_id;
    uint8_t flag;
    uint8_t all_ok;
};

// The handler of one event kind, run on the system maintenance thread.
typedef void (*SysEventFn)(SysEvent* ev);

extern SysEvent* events_head;
extern SysEvent* events_tail;
extern pthread_mutex_t event_spin;
extern sem_t maint_sema;

void init_event_center();
// Sets the handler of an event kind; called by the layer that owns the repair
// (cluster: node death; storage: space and block errors; ...) at its start.
void set_event_handler(int kind, SysEventFn fn);

void report_node_dead(uint16_t node);
// A failed read or write of a block: EV_SPACE_ERR or EV_BLOCK_ERR by
// ioerr_report_mode, the block's chunk and its file's path.
void report_space_error(int32_t space, int32_t block);
void report_block_error(int32_t space, int32_t block);
void report_xlog_rewind();
void report_old_trans(uint64_t tid);
// A store's data turned out damaged (EV_STORE_ERR), or applying a change to
// a replica failed (EV_DSYNC_ERR): both end in invalidating this node's copy.
struct Store;
void report_store_error(Store* store, int32_t code);
void report_dsync_error(Store* store, int32_t code, int32_t arg);
// Queues an event built by a reporter (the kind and its fields filled).
void queue_sys_event(SysEvent* ev);
SysEvent* new_sys_event(int kind);

void report_index_invalid(int32_t db, int32_t id);
void report_pack_invalid(int32_t db, int32_t id);
void report_proc_invalid(int32_t db, int32_t id);
void report_view_invalid(int32_t db, int32_t id);
void report_trig_invalid(int32_t db, int32_t id);
void report_pack_all_ok(int32_t db, int32_t id, bool all_ok);

void process_events();
void system_maint_daem(void* arg);
// One pass of the idle trim of the C heap (every pass of the maintenance
// thread; now in monotonic seconds): once no task has been running or queued
// for 5 s, and every 5 s while that lasts, the heap's free pages go back to
// the kernel when it holds 16 MiB or more of them. True when some went back.
bool trim_idle_heap(int64_t now);
