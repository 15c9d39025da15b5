// Event centre queue and the system maintenance thread.
//
// An event's path: report_* (any thread) -> new record from cata_mem ->
// appended under event_spin -> maint_sema posted -> process_events on the
// system maintenance thread -> handler of its kind -> record freed.
// Invariants:
//   1. Events are handled one at a time, in the order reported.
//   2. A handler that raises ends its pass: its event is dropped, the events
//      behind it stay queued for the next pass (within one second).
//
// The thread also gives the C heap's free memory back to the kernel once the
// server has been idle a while (trim_idle_heap).
#include "runtime/event.h"

#include <malloc.h>

#include <cerrno>
#include <ctime>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/task.h"
#include "runtime/thd.h"

SysEvent* events_head;
SysEvent* events_tail;
pthread_mutex_t event_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t maint_sema;

static SysEventFn event_handlers[EV_KIND_MAX + 1];

void init_event_center() {
    pthread_mutex_init(&event_spin, nullptr);
    sem_init(&maint_sema, 0, 0);
    set_thd_loop(THD_SYS_MAINT, [](Thd*) { system_maint_daem(nullptr); });
}

void set_event_handler(int kind, SysEventFn fn) {
    if (kind > 0 && kind <= EV_KIND_MAX) event_handlers[kind] = fn;
}

SysEvent* new_sys_event(int kind) {
    SysEvent* ev = (SysEvent*)mc_alloc0(cata_mem, sizeof(SysEvent));
    ev->kind = kind;
    return ev;
}

void queue_sys_event(SysEvent* ev) {
    ev->next = nullptr;
    pthread_mutex_lock(&event_spin);
    if (events_tail)
        events_tail->next = ev;
    else
        events_head = ev;
    events_tail = ev;
    pthread_mutex_unlock(&event_spin);
    sem_post(&maint_sema);
}

void report_node_dead(uint16_t node) {
    // The cluster layer announces state 3 to the other live nodes before the
    // event is queued (its handler announces state 4).
    SysEvent* ev = new_sys_event(EV_NODE_DEAD);
    ev->u.node_dead.node = node;
    queue_sys_event(ev);
}

void report_block_error(int32_t space, int32_t block) {
    SysEvent* ev = new_sys_event(EV_BLOCK_ERR);
    ev->u.space.space = space;
    ev->u.space.block = block;
    queue_sys_event(ev);
}

void report_xlog_rewind() { queue_sys_event(new_sys_event(EV_XLOG_REWIND)); }

void report_old_trans(uint64_t tid) {
    SysEvent* ev = new_sys_event(EV_OLD_TRANS);
    ev->u.old_trans.tid = tid;
    queue_sys_event(ev);
}

static void report_obj_valid(int32_t type, int32_t db, int32_t id, uint8_t flag, uint8_t all_ok) {
    ObjValid* r = (ObjValid*)mc_alloc0(task_mem, sizeof(ObjValid));
    r->obj_type = type;
    r->db_id = db;
    r->obj_id = id;
    r->flag = flag;
    r->all_ok = all_ok;
    add_task(TASK_OBJ_VALID, r, 1, 0);
}

void report_index_invalid(int32_t db, int32_t id) { report_obj_valid(10, db, id, 0, 0); }
void report_pack_invalid(int32_t db, int32_t id) { report_obj_valid(18, db, id, 0, 0); }
void report_proc_invalid(int32_t db, int32_t id) { report_obj_valid(7, db, id, 0, 0); }
void report_view_invalid(int32_t db, int32_t id) { report_obj_valid(9, db, id, 0, 0); }
void report_trig_invalid(int32_t db, int32_t id) { report_obj_valid(11, db, id, 0, 0); }
void report_pack_all_ok(int32_t db, int32_t id, bool all_ok) { report_obj_valid(18, db, id, 1, all_ok ? 1 : 0); }

void process_events() {
    for (;;) {
        pthread_mutex_lock(&event_spin);
        SysEvent* ev = events_head;
        if (!ev) {
            pthread_mutex_unlock(&event_spin);
            return;
        }
        events_head = ev->next;
        if (!events_head) events_tail = nullptr;
        pthread_mutex_unlock(&event_spin);
        SysEventFn fn = ev->kind > 0 && ev->kind <= EV_KIND_MAX ? event_handlers[ev->kind] : nullptr;
        try {
            if (fn) fn(ev);
        } catch (...) {
            mc_free(ev);
            throw;
        }
        mc_free(ev);
    }
}

// The memory sessions and tasks freed stays with the C heap: glibc keeps it
// in its arenas (one per thread that allocated, up to eight per core) and
// gives back only the top of each, so a burst of sessions leaves the
// process hundreds of MiB larger for good. Once no task has been seen
// running or queued for IDLE_TRIM_S seconds, and again every IDLE_TRIM_S
// seconds while that lasts and the arenas hold at least IDLE_TRIM_MIN free
// bytes, their free pages go back to the kernel (malloc_trim). Nothing a
// session or a cache holds is touched. (Declared in event.h.)
bool trim_idle_heap(int64_t now) {
    const int64_t IDLE_TRIM_S = 5;
    const size_t IDLE_TRIM_MIN = 16u << 20;
    // The maintenance thread's own, as is the one caller.
    static int64_t busy_at = 0, tried_at = 0;
    if (__atomic_load_n(&task_running_num, __ATOMIC_RELAXED) > 0 ||
        __atomic_load_n(&task_queue_len, __ATOMIC_RELAXED) > 0) {
        busy_at = now;
        return false;
    }
    if (now - busy_at < IDLE_TRIM_S || now - tried_at < IDLE_TRIM_S) return false;
    tried_at = now;
    return mallinfo2().fordblks >= IDLE_TRIM_MIN && malloc_trim(0) != 0;
}

void system_maint_daem(void*) {
    Thd* t = curr_thd();
    for (;;) {
        t->state = 0;
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 1;
        while (sem_timedwait(&maint_sema, &ts) != 0 && errno == EINTR) {}
        t->loop_num++;
        try {
            process_events();
            // print_resend_num every third pass: cluster transport statistics.
        } catch (LMEx&) {
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        trim_idle_heap((int64_t)now.tv_sec);
        t->mem.head.reset(&t->mem.head);
    }
}
