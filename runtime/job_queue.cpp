// The job queue, its scheduler thread and one run of a job.
//
// A queued job (LMJob) moves through these states:
//
//   waiting --(due, job_sched_turn)--> running --(job_handler ends)--> waiting
//      |                                  |
//      |  (ended: end time passed,        |  (ended while running as a task)
//      |   dropped, no next time)         v
//      +--------> freed <-------- dead-job queue (freed by job_sched_turn
//                                  once `running` is 0)
//
// Invariants:
//   1. `running` is 1 only from the start of a run to its end: a job that is
//      due but not run (master-only on a node that is not the active master)
//      keeps `running` 0 and simply skips that occurrence.
//   2. A record is on at most one queue; both queues and every queued
//      record's links change only under job_op_lock, which is never held
//      while a job runs, a row is deleted or a task is handed over.
//   3. job_handler always clears `running`, lowers job_task_num and releases
//      the run's session, whatever the job raised and whatever the system
//      state; failures are traced as JOB_ERR.
//   4. A job whose schedule yields no next time ends (traced as JOB_ERR);
//      it is never taken as due at once. A ONCE job runs once, at its begin
//      time.
#include "runtime/job.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"

int64_t job_task_num;
uint8_t job_scheduler_running;
uint8_t kill_job_scheduler;
void (*cata_del_job_fn)(int32_t db_id, uint32_t job_id);
void* (*job_session_begin_fn)();
void (*job_session_end_fn)(void* session);
void (*cata_run_job_fn)(LMJob* job);

namespace {

LMJob job_sched_queue;  // circular, ordered by next_t
LMJob dead_job_queue;   // FIFO
pthread_mutex_t job_op_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t job_sema;
bool sema_ready;

struct OpGuard {
    OpGuard() { pthread_mutex_lock(&job_op_lock); }
    ~OpGuard() { pthread_mutex_unlock(&job_op_lock); }
};

void q_init(LMJob* h) { h->prev = h->next = h; }
void q_unlink(LMJob* j) {
    j->prev->next = j->next;
    j->next->prev = j->prev;
    j->prev = j->next = nullptr;
}
void q_insert_before(LMJob* at, LMJob* j) {
    j->next = at;
    j->prev = at->prev;
    at->prev->next = j;
    at->prev = j;
}

void free_job(LMJob* j) {
    free_job_sched(&j->schedule);
    mc_free(j);
}

LMJob* find_job(int32_t db_id, uint32_t job_id) {
    for (LMJob* j = job_sched_queue.next; j != &job_sched_queue; j = j->next)
        if (j->db_id == db_id && j->job_id == job_id) return j;
    return nullptr;
}

bool is_active_master_node() {
    if (my_node_id < 1 || !clu_nodes) return false;
    uint32_t r = clu_nodes[my_node_id - 1].roles;
    return (r & CLU_ROLE_MASTER) && !(r & CLU_ROLE_STANDBY);
}

// Deletes an ended job's row in a transaction of its own.
void delete_job_row(LMJob* j, int which) {
    if (!j->auto_drop || !cata_del_job_fn) return;
    try {
        cata_del_job_fn(j->db_id, j->job_id);
    } catch (LMEx& e) {
        reg_sys_trace("JOB_ERR", which == 1 ? "JOB(ID=%d)死亡作业清除错误1,errno=%d" : "JOB(ID=%d)死亡作业清除错误2,errno=%d",
                      (int)j->job_id, e.idx);
    }
}

// Ends a job whose schedule has no further time.
void end_without_next(LMJob* j) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d) schedule has no next run time, job ended", (int)j->job_id);
}

void run_job_task(void* data) { job_handler((LMJob*)data); }

void handle_due(LMJob* j) {
    if (j->running) {
        // The previous run goes on: this occurrence is skipped.
        int64_t n = compute_next_runtime(j->next_t, &j->schedule);
        if (n == 0) {
            end_without_next(j);
            OpGuard g;
            q_insert_before(&dead_job_queue, j);
            return;
        }
        j->next_t = n;
        insert_job_to_queue(j);
        return;
    }
    if ((j->end_t > 0 && j->end_t < j->next_t) || j->drop_pending) {
        delete_job_row(j, 1);
        free_job(j);
        return;
    }
    bool once = j->schedule.freq == JOB_FREQ_ONCE;
    int64_t following = once ? JOB_NEVER : compute_next_runtime(j->next_t, &j->schedule);
    bool run = !j->master_only || is_active_master_node();
    bool as_task = j->as_task;
    if (run) {
        j->running = 1;
        if (as_task)
            add_task(TASK_JOB, j, 2, 0);
        else
            job_handler(j);
    }
    if (following == 0) end_without_next(j);
    bool last = once || following == 0 || (j->end_t > 0 && j->end_t < following);
    if (!last) {
        j->next_t = following;
        insert_job_to_queue(j);
    } else if (run && as_task) {
        OpGuard g;
        q_insert_before(&dead_job_queue, j);
    } else {
        free_job(j);
    }
}

void job_sched_daem(Thd* thd) {
    while (__atomic_load_n(&sys_state, __ATOMIC_SEQ_CST) != 1) usleep(1000);
    __atomic_store_n(&job_scheduler_running, 1, __ATOMIC_SEQ_CST);
    thd->state = 0;
    for (;;) {
        if (__atomic_load_n(&kill_job_scheduler, __ATOMIC_SEQ_CST)) {
            __atomic_store_n(&job_scheduler_running, 0, __ATOMIC_SEQ_CST);
            for (;;) sleep(1);
        }
        while (__atomic_load_n(&sys_state, __ATOMIC_SEQ_CST) != 1) usleep(1000);
        int wait = job_sched_turn();
        if (wait > 0) {
            timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_sec += wait;
            while (sem_timedwait(&job_sema, &ts) != 0 && errno == EINTR) {
            }
        } else {
            thd->mem.head.reset(&thd->mem.head);
            thd->state = 0;
        }
    }
}

}  // namespace

void init_job_scheduler() {
    if (sema_ready) sem_destroy(&job_sema);
    sem_init(&job_sema, 0, 0);
    sema_ready = true;
    q_init(&job_sched_queue);
    q_init(&dead_job_queue);
    job_scheduler_running = 0;
    kill_job_scheduler = 0;
    set_thd_loop(THD_JOB_SCHED, job_sched_daem);
    set_task_handler(TASK_JOB, run_job_task);
}

void insert_job_to_queue(LMJob* j) {
    bool first;
    {
        OpGuard g;
        LMJob* at = job_sched_queue.next;
        while (at != &job_sched_queue && at->next_t <= j->next_t) at = at->next;
        q_insert_before(at, j);
        first = job_sched_queue.next == j;
    }
    if (first && sema_ready) sem_post(&job_sema);
}

void sched_queue_add_job(int32_t db_id, uint32_t job_id, JobFn fn, const void* args, int64_t begin_us,
                         int64_t end_us, const char* sched, bool master_only, bool as_task, bool auto_drop) {
    LMJob* j = (LMJob*)mc_alloc0(cata_mem, sizeof(LMJob));
    j->db_id = db_id;
    j->job_id = job_id;
    j->func = fn;
    if (args) memcpy(j->args, args, sizeof j->args);
    try {
        parse_job_sched_str(cata_mem, sched, &j->schedule);
    } catch (...) {
        free_job(j);
        throw;
    }
    j->begin_t = begin_us / 1000000;
    j->end_t = end_us / 1000000;
    j->master_only = master_only;
    j->as_task = as_task;
    j->auto_drop = auto_drop;
    // A ONCE job falls due at its begin time; any other schedule at its
    // first time after the begin time.
    j->next_t = j->schedule.freq == JOB_FREQ_ONCE ? j->begin_t : compute_next_runtime(j->begin_t, &j->schedule);
    if (j->next_t == 0) {
        end_without_next(j);
        free_job(j);
        return;
    }
    insert_job_to_queue(j);
}

void sched_queue_remove_job(int32_t db_id, uint32_t job_id) {
    LMJob* drop = nullptr;
    {
        OpGuard g;
        LMJob* j = find_job(db_id, job_id);
        if (!j) return;
        q_unlink(j);
        if (j->running)
            q_insert_before(&dead_job_queue, j);
        else
            drop = j;
    }
    if (drop) free_job(drop);
}

void sched_queue_set_job_end_t(int32_t db_id, uint32_t job_id, int64_t end_us) {
    LMJob* drop = nullptr;
    {
        OpGuard g;
        LMJob* j = find_job(db_id, job_id);
        if (!j) return;
        j->end_t = end_us / 1000000;
        if (sys_time < j->end_t) return;
        q_unlink(j);
        if (j->running)
            q_insert_before(&dead_job_queue, j);
        else
            drop = j;
    }
    if (drop) free_job(drop);
}

void sched_queue_set_job_begin_t(int32_t db_id, uint32_t job_id, int64_t begin_us) {
    LMJob* j;
    {
        OpGuard g;
        j = find_job(db_id, job_id);
        if (!j) return;
        q_unlink(j);
    }
    j->begin_t = begin_us / 1000000;
    j->next_t = j->schedule.freq == JOB_FREQ_ONCE ? j->begin_t : compute_next_runtime(j->begin_t, &j->schedule);
    if (j->next_t == 0) {
        end_without_next(j);
        if (j->running) {
            OpGuard g;
            q_insert_before(&dead_job_queue, j);
        } else {
            free_job(j);
        }
        return;
    }
    insert_job_to_queue(j);
}

void sched_queue_set_job_sched_str(int32_t db_id, uint32_t job_id, const char* sched) {
    OpGuard g;
    LMJob* j = find_job(db_id, job_id);
    if (!j) return;
    JobSchedule kept = j->schedule;
    memset(&j->schedule, 0, sizeof j->schedule);
    try {
        parse_job_sched_str(cata_mem, sched, &j->schedule);
    } catch (LMEx1&) {
        free_job_sched(&j->schedule);
        j->schedule = kept;
        return;
    }
    free_job_sched(&kept);
}

void sched_queue_set_job_auto_drop(int32_t db_id, uint32_t job_id, bool flag) {
    OpGuard g;
    if (LMJob* j = find_job(db_id, job_id)) j->auto_drop = flag;
}

int sched_queue_mark_dropped(int32_t db_id, uint32_t job_id) {
    OpGuard g;
    LMJob* j = find_job(db_id, job_id);
    if (!j) return -1;
    j->drop_pending = 1;
    j->auto_drop = 1;
    return j->running == 1 ? 1 : 0;
}

bool set_sched_queue_job_auto_drop(int32_t db_id, uint32_t job_id) {
    return sched_queue_mark_dropped(db_id, job_id) == 1;
}

int job_sched_turn() {
    int64_t now = sys_time;
    LMJob* due = nullptr;
    LMJob* dead = nullptr;
    {
        OpGuard g;
        if (job_sched_queue.next == &job_sched_queue) return 10;
        LMJob* j = job_sched_queue.next;
        if (now < j->next_t) {
            if (dead_job_queue.next == &dead_job_queue) {
                int64_t w = j->next_t - now;
                return (int)(w > 10 ? 10 : w);
            }
            if (dead_job_queue.next->running) return 1;
            dead = dead_job_queue.next;
            q_unlink(dead);
        } else {
            due = j;
            q_unlink(j);
        }
    }
    if (Thd* t = curr_thd()) {
        t->state = 1;
        t->loop_num += due && due->running ? 2 : 1;
    }
    if (dead) {
        delete_job_row(dead, 2);
        free_job(dead);
    } else {
        handle_due(due);
    }
    return 0;
}

void stop_job_schedule() {
    __atomic_store_n(&kill_job_scheduler, 1, __ATOMIC_SEQ_CST);
    if (!sema_ready) return;
    sem_post(&job_sema);
    for (int i = 0; i < 1000 && __atomic_load_n(&job_scheduler_running, __ATOMIC_SEQ_CST); i++) {
        sem_post(&job_sema);
        usleep(10000);
    }
}

void job_handler(LMJob* j) {
    if (__atomic_load_n(&sys_state, __ATOMIC_SEQ_CST) != 1) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d) not run: the system is not running", (int)j->job_id);
    } else {
        void* session = job_session_begin_fn ? job_session_begin_fn() : nullptr;
        __atomic_add_fetch(&job_task_num, 1, __ATOMIC_SEQ_CST);
        try {
            if (j->func)
                j->func(j->args);
            else if (cata_run_job_fn)
                cata_run_job_fn(j);
            else
                lm_raise(3, ERR_NO_SUPPORT);
        } catch (LMEx& e) {
            reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", (int)j->job_id, e.idx);
        }
        __atomic_sub_fetch(&job_task_num, 1, __ATOMIC_SEQ_CST);
        if (session && job_session_end_fn) job_session_end_fn(session);
    }
    bool free_it = j->free_after_run;
    __atomic_store_n(&j->running, 0, __ATOMIC_SEQ_CST);
    if (free_it) free_job(j);
}

int job_queue_length() {
    OpGuard g;
    int n = 0;
    for (LMJob* j = job_sched_queue.next; j != &job_sched_queue; j = j->next) n++;
    return n;
}

LMJob* job_queue_first() {
    OpGuard g;
    return job_sched_queue.next == &job_sched_queue ? nullptr : job_sched_queue.next;
}

int dead_job_queue_length() {
    OpGuard g;
    int n = 0;
    for (LMJob* j = dead_job_queue.next; j != &dead_job_queue; j = j->next) n++;
    return n;
}
