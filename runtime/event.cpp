// Event centre queue and the system maintenance thread.
//
// An event's path: report_* (any thread) -> new record from cata_mem ->
// appended under event_spin -> maint_sema posted -> process_events on the
// system maintenance thread -> handler of its kind -> record freed.
// Invariants:
//   1. Events are handled one at a time, in the order reported.
//   2. A handler that raises ends its pass: its event is dropped, the events
//      behind it stay queued for the next pass (within one second).
#include "runtime/event.h"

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
        t->mem.head.reset(&t->mem.head);
    }
}
