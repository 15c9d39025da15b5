// Task pool: scheduling groups of idle slots for direct hand-over, one global
// queue, the pending list, the task thread loop and the growth checker.
//
// A task's path:
//   add_task -> (idle slot of the group) -> task_type/task_data of that thread,
//               semaphore post
//            -> (no idle slot) -> global queue (class 0, 1 at the tail; class
//               2 and above at the head)
//   task thread -> global queue first, else sleeps in its slot
// Invariants:
//   1. A group mutex is never held together with task_spin.
//   2. task_running_num counts tasks from add_task's first step until their
//      handler returns, less those sitting in the queue: a task is always
//      either queued or counted. Both counts change only under task_spin,
//      the lock wait_tasks_done reads them under, so it never sees a task in
//      neither place.
//   3. A thread that sets its idle flag looks at the queue once more before it
//      sleeps, and looks again every IDLE_RECHECK_MS while it sleeps: a task
//      queued by a producer that saw no idle slot just before the flag was set
//      is not stranded.
#include "runtime/task.h"

#include "cluster/clu_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/thd.h"

int32_t task_sched_grp = 1;
int32_t task_inner_grp = 1;
SchedSlot* sched_groups[TASK_GRP_MAX];
pthread_mutex_t sche_spin[TASK_GRP_MAX];
pthread_mutex_t task_spin = PTHREAD_MUTEX_INITIALIZER;
int64_t task_queue_len;
int64_t task_peek_num;
int64_t task_running_num;
int32_t task_thds_num;
int32_t creating_num;
int32_t expand_cnt;
sem_t task_sema;

MemCtx* task_mem;
static BinMem task_mem_ctx;
static TaskRec* task_ctls;  // free records
static TaskRec* task_queue_head;
static TaskRec* task_queue_tail;
static TaskRec* task_pending_head;
static TaskRec* task_pending_tail;
static int task_gates = 1;
static TaskHandlerFn task_handlers[256];

enum { TASK_MEM_RESET_SIZE = 8 * 1024 * 1024 };

static int cluster_node_count() { return max_node_num; }

int task_msg_gates() { return task_gates; }

void set_task_handler(int type, TaskHandlerFn fn) { task_handlers[type & 0xFF] = fn; }
bool task_handler_set(int type) { return task_handlers[type & 0xFF] != nullptr; }

void ajust_task_sched_grp(unsigned gates) {
    task_gates = (int)gates;
    if (cluster_node_count() < 2)
        task_sched_grp = tcp_thd_num + 1;
    else
        task_sched_grp = tcp_thd_num + (int)gates;
    if (task_sched_grp > TASK_GRP_MAX) {
        // The group tables hold 64 groups; more cannot be scheduled.
        printf("too many task scheduling groups (%d, at most %d)\r\n", task_sched_grp, TASK_GRP_MAX);
        reg_sys_event("SYS_START_ERR", "SYSTEM", nullptr,
                      "too many task scheduling groups (%d, at most %d)", task_sched_grp, TASK_GRP_MAX);
        sys_exit(3);
    }
    if (task_thd_num < 4 * task_sched_grp) task_thd_num = 4 * task_sched_grp;
    if (task_thd_num > 256 * task_sched_grp) task_thd_num = 256 * task_sched_grp;
    save_setups();
}

static TaskRec* new_task_rec() {
    return (TaskRec*)mc_alloc0(task_mem, sizeof(TaskRec));
}

void init_task_pool() {
    task_inner_grp = task_sched_grp - tcp_thd_num;
    if (task_inner_grp < 1) task_inner_grp = 1;
    sem_init(&task_sema, 0, 0);
    pthread_mutex_init(&task_spin, nullptr);
    for (int g = 0; g < TASK_GRP_MAX; g++) {
        pthread_mutex_init(&sche_spin[g], nullptr);
        sched_groups[g] = (SchedSlot*)mem_checked(calloc(TASK_GRP_SLOTS, sizeof(SchedSlot)));
        for (int i = 0; i < TASK_GRP_SLOTS; i++) sem_init(&sched_groups[g][i].handoff, 0, 0);
    }
    init_bin_mem(&task_mem_ctx, 2 * 1024 * 1024, true, nullptr, 16);
    task_mem = &task_mem_ctx.head;
    for (int i = 0; i < 1024; i++) {
        TaskRec* r = new_task_rec();
        r->next = task_ctls;
        task_ctls = r;
    }
    set_thd_loop(THD_TASK, [](Thd*) { task_handle_daem(nullptr); });
    set_thd_loop(THD_TASK_CHECK, [](Thd*) { task_handle_check_daem(nullptr); });
    pthread_mutex_lock(&task_spin);
    int n = make_task_thds(task_thd_num);
    creating_num = n;
    task_thds_num = n;
    pthread_mutex_unlock(&task_spin);
}

void task_thd_take_position(Thd* t) {
    pthread_mutex_lock(&task_spin);
    int k = sche_seed++;
    creating_num--;
    pthread_mutex_unlock(&task_spin);
    t->sched_id = k / task_sched_grp;
    t->sched_grp = k % task_sched_grp;
}

// Takes a record from the free list, or a new one; never under task_spin
// when memory has to be allocated, so an out-of-memory error leaves it free.
static TaskRec* take_task_rec() {
    pthread_mutex_lock(&task_spin);
    TaskRec* r = task_ctls;
    if (r) task_ctls = r->next;
    pthread_mutex_unlock(&task_spin);
    return r ? r : new_task_rec();
}

// ---- waits that give their thread back when work queues --------------------
//
// A waiter lists itself (park_mu), then looks at the queue, then sleeps in
// one ppoll on its descriptor and its thread's eventfd. add_task, after the
// queue's count went up, looks at the waiters' count and, when a wait is on,
// unlists one waiter and writes its eventfd, both under park_mu. Both counts
// change and are read in sequentially consistent order, so either the
// waiter sees the queued task before it sleeps or add_task sees the waiter.
// A waiter that finds itself unlisted after its sleep was woken and its
// eventfd written (under park_mu, so the write is done): it takes the count
// back, and no wake is left behind for its next wait.
namespace {
struct Parker {
    int efd = -1;
    bool listed = false;
    Parker* prev = nullptr;
    Parker* next = nullptr;
    ~Parker() {
        if (efd >= 0) close(efd);
    }
};
thread_local Parker my_parker;
pthread_mutex_t park_mu = PTHREAD_MUTEX_INITIALIZER;
Parker* park_head;
// Read by every add_task that queues: alone on its lines.
struct alignas(128) {
    int32_t n;
} park_waits;

void unlist_parker(Parker* p) {
    if (p->prev) p->prev->next = p->next;
    else park_head = p->next;
    if (p->next) p->next->prev = p->prev;
    p->prev = p->next = nullptr;
    p->listed = false;
    __atomic_sub_fetch(&park_waits.n, 1, __ATOMIC_SEQ_CST);
}

// After a task was queued (its count already up): ends one wait, if any.
void wake_one_parked() {
    if (__atomic_load_n(&park_waits.n, __ATOMIC_SEQ_CST) <= 0) return;
    pthread_mutex_lock(&park_mu);
    if (Parker* p = park_head) {
        unlist_parker(p);
        uint64_t one = 1;
        ssize_t w;
        do {
            w = write(p->efd, &one, sizeof one);
        } while (w < 0 && errno == EINTR);
    }
    pthread_mutex_unlock(&park_mu);
}
}  // namespace

int32_t task_park_waiting() { return __atomic_load_n(&park_waits.n, __ATOMIC_ACQUIRE); }

ParkWait task_park_wait(int fd, int64_t us) {
    Parker* me = &my_parker;
    if (me->efd < 0) me->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pollfd fds[2] = {{fd, POLLIN, 0}, {me->efd, POLLIN, 0}};
    timespec ts{(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    if (me->efd < 0) {
        // No eventfd (descriptors exhausted): the wait is only bounded.
        int r;
        do {
            r = ppoll(fds, 1, &ts, nullptr);
        } while (r < 0 && errno == EINTR);
        return r > 0 ? PARK_WAIT_READY : PARK_WAIT_TIMEOUT;
    }
    pthread_mutex_lock(&park_mu);
    me->prev = nullptr;
    me->next = park_head;
    if (park_head) park_head->prev = me;
    park_head = me;
    me->listed = true;
    __atomic_add_fetch(&park_waits.n, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&park_mu);
    int r = 0;
    if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) <= 0) {
        do {
            r = ppoll(fds, 2, &ts, nullptr);
        } while (r < 0 && errno == EINTR);
    }
    pthread_mutex_lock(&park_mu);
    bool woken = !me->listed;
    if (!woken) unlist_parker(me);
    pthread_mutex_unlock(&park_mu);
    if (woken) {
        uint64_t got;
        ssize_t n;
        do {
            n = read(me->efd, &got, sizeof got);
        } while (n < 0 && errno == EINTR);
        return PARK_WAIT_QUEUED;
    }
    if (r > 0 && fds[0].revents) return PARK_WAIT_READY;
    if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) > 0) return PARK_WAIT_QUEUED;
    return PARK_WAIT_TIMEOUT;
}

int add_task(TaskType type, void* data, int cls, unsigned hint) {
    // Counted from here (invariant 2); queueing below takes the count back.
    pthread_mutex_lock(&task_spin);
    __atomic_add_fetch(&task_running_num, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&task_spin);
    unsigned g = cls == 1 ? hint % (unsigned)task_sched_grp
                          : (unsigned)tcp_thd_num + hint % (unsigned)task_inner_grp;
    SchedSlot* slots = sched_groups[g];
    pthread_mutex_lock(&sche_spin[g]);
    for (int i = 0; i < TASK_GRP_SLOTS; i++) {
        if (!__atomic_load_n(&slots[i].idle, __ATOMIC_SEQ_CST)) continue;
        __atomic_store_n(&slots[i].idle, 0, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&sche_spin[g]);
        Thd* t = slots[i].thd;
        if (t) {
            t->task_type = type;
            t->task_data = data;
            t->state = 1;
            t->wait_obj = 0;
            sem_post(&slots[i].handoff);
            return 0;
        }
        goto queue;
    }
    pthread_mutex_unlock(&sche_spin[g]);
queue:
    TaskRec* r = take_task_rec();
    r->type = type;
    r->data = data;
    r->next = nullptr;
    pthread_mutex_lock(&task_spin);
    if (cls <= 1) {
        if (task_queue_tail)
            task_queue_tail->next = r;
        else
            task_queue_head = r;
        task_queue_tail = r;
    } else {
        r->next = task_queue_head;
        task_queue_head = r;
        if (!task_queue_tail) task_queue_tail = r;
    }
    __atomic_add_fetch(&task_queue_len, 1, __ATOMIC_SEQ_CST);
    __atomic_sub_fetch(&task_running_num, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&task_spin);
    // A task that holds its thread in a wait of its own gives it back now,
    // not at the end of its wait.
    wake_one_parked();
    return 0;
}

// Under task_spin: the pending list joins the queue's tail.
static int release_pending_locked() {
    int moved = 0;
    for (TaskRec* r = task_pending_head; r; r = r->next) moved++;
    if (task_pending_head) {
        if (task_queue_tail)
            task_queue_tail->next = task_pending_head;
        else
            task_queue_head = task_pending_head;
        task_queue_tail = task_pending_tail;
        task_pending_head = task_pending_tail = nullptr;
    }
    __atomic_add_fetch(&task_queue_len, moved, __ATOMIC_SEQ_CST);
    return moved;
}

int pending_task(TaskType type, void* data, bool (*held)()) {
    TaskRec* r = take_task_rec();
    r->type = type;
    r->data = data;
    r->next = nullptr;
    pthread_mutex_lock(&task_spin);
    if (task_pending_tail)
        task_pending_tail->next = r;
    else
        task_pending_head = r;
    task_pending_tail = r;
    // The releaser ends the hold before it takes this lock in add_pending:
    // either that release moves this task, or the hold is seen ended here.
    if (held && !held()) release_pending_locked();
    pthread_mutex_unlock(&task_spin);
    return 0;
}

int add_pending() {
    pthread_mutex_lock(&task_spin);
    int moved = release_pending_locked();
    pthread_mutex_unlock(&task_spin);
    return moved;
}

// Queued plus running tasks, read under the lock both change under.
static int64_t tasks_left() {
    pthread_mutex_lock(&task_spin);
    int64_t n = task_queue_len + task_running_num;
    pthread_mutex_unlock(&task_spin);
    return n;
}

void wait_tasks_done() {
    // The queue must be seen empty with no task running three times over, so
    // that no task changes data after the final checkpoint. A task that never
    // returns must not hang the shutdown: after task_exit_wait seconds the
    // wait gives up and says so; meanwhile the count is logged every 10 s.
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int64_t logged = 0;
    for (int pass = 0; pass < 3; pass++) {
        for (;;) {
            int64_t left = tasks_left();
            if (left == 0) break;
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t waited = now.tv_sec - start.tv_sec;
            if (waited >= task_exit_wait) {
                reg_sys_event("SYS_EXIT", "SYSTEM", "", "Gave up waiting for %lld tasks after %d s",
                              (long long)left, task_exit_wait);
                return;
            }
            if (waited / 10 > logged) {
                logged = waited / 10;
                reg_sys_event("SYS_EXIT", "SYSTEM", "", "Waiting for %lld tasks (%lld s)", (long long)left,
                              (long long)waited);
            }
            usleep(50 * 1000);
        }
        usleep(10 * 1000);
    }
}

void check_task_handle_thds() {
    if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) > 0)
        expand_cnt++;
    else if (expand_cnt > 0)
        expand_cnt--;
    if (expand_cnt < 5 || __atomic_load_n(&creating_num, __ATOMIC_SEQ_CST) != 0) return;
    pthread_mutex_lock(&task_spin);
    int n = make_task_thds(2 * task_sched_grp);
    creating_num = n;
    task_thds_num += n;
    pthread_mutex_unlock(&task_spin);
    expand_cnt = 0;
    printf(get_xmsg("task queue depth %d,expand thd \r\n", false), (int)task_queue_len);
    fflush(stdout);
}

void task_handle_check_daem(void*) {
    Thd* t = curr_thd();
    for (;;) {
        sleep(1);
        check_task_handle_thds();
        t->loop_num++;
    }
}

// The count is read at every round: a requester that gave up waiting sets
// it to 0 to end the relay early.
// The last post is the relay's last touch of r: the requester may free it
// as soon as that post lands.
static void run_sem_relay(SemRelay* r) {
    int32_t n = __atomic_load_n(&r->count, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; i++) {
        sem_t* second = r->second;
        while (sem_wait(r->first) != 0 && errno == EINTR) {}
        if (i + 1 < n) n = __atomic_load_n(&r->count, __ATOMIC_ACQUIRE);  // a timed-out requester lowers it
        bool last = i + 1 >= n;
        sem_post(second);
        if (last) return;
    }
}

// The thread's state at the start of a task: its own memory, running, no
// wait, kill, stop signal or error left from the task before.
static void begin_round(Thd* t) {
    t->curr_mem = &t->mem.head;
    t->state = 1;
    t->loop_num++;
    t->wait_obj = 0;
    t->kill_code = 0;
    // A stop signal for the thread's previous task is not this task's.
    __atomic_store_n(&t->intr_code, 0, __ATOMIC_SEQ_CST);
    t->err_level = t->err_index = t->err_code = 0;
    t->err_text[0] = 0;
    t->parse_errors = nullptr;
}

static void run_task(Thd* t, int type, void* data) {
    if (type == TASK_NODE_MSG || type == TASK_POST_MSG) {
        t->work_class = 1;
    } else if (type == TASK_JOB || type == TASK_IMPORT || (type >= 12 && type <= 15) ||
               (type >= 18 && type <= 21) || type == TASK_ZONE_MIGRATE || type == TASK_TEST ||
               type == TASK_IMPORT_STORE || type == TASK_IMPORT_APPEND) {
        t->work_class = 3;
    }
    if (type == TASK_CLIENT_REQ || type == TASK_EJE || type == TASK_JOB || type == TASK_IMPORT ||
        (type >= 12 && type <= 15) || (type >= 18 && type <= 21) || type == TASK_ZONE_MIGRATE || type == TASK_TEST ||
        type == TASK_IMPORT_STORE || type == TASK_IMPORT_APPEND)
        t->in_remote = 0;
    begin_round(t);
    try {
        if (type == TASK_SEM_RELAY) {
            run_sem_relay((SemRelay*)data);
        } else if (type > 0 && type <= TASK_TYPE_MAX && task_handlers[type]) {
            task_handlers[type](data);
        }
    } catch (LMEx&) {
        // Handlers answer their own errors; one that escapes ends only the
        // task: undo what it left registered and go on serving. (Held
        // mutexes and pinned buffers are released by FreeAllRs once the
        // buffer pool it releases into links without unresolved services.)
        while (!xlist_empty(&t->cleanup_list)) {
            ThdCleanup* e = XLIST_ENTRY(t->cleanup_list.next, ThdCleanup, link);
            xlist_remove(&e->link);
            e->fn(e);
        }
    }
    pthread_mutex_lock(&task_spin);
    __atomic_sub_fetch(&task_running_num, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&task_spin);
    if (t->loop_num % 2 == 0 || t->mem.held > TASK_MEM_RESET_SIZE) t->mem.head.reset(&t->mem.head);
}

void task_next_round(Thd* t) {
    if (t->loop_num % 2 == 0 || t->mem.held > TASK_MEM_RESET_SIZE) t->mem.head.reset(&t->mem.head);
    t->in_remote = 0;
    begin_round(t);
}

enum { IDLE_RECHECK_MS = 100 };

// Sleeps in the slot until a producer hands a task over (true), or until a
// recheck finds work in the queue and the flag is taken back before any
// producer claimed the slot (false: go to the queue).
static bool idle_sleep(Thd* t, SchedSlot* slot) {
    for (;;) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += IDLE_RECHECK_MS * 1000 * 1000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        // A post of the thread's own semaphore now is a stray one (the
        // thread waits for nothing else while idle): dropped, so that it
        // cannot end a later lock or buffer wait early.
        while (sem_trywait(&t->sem) == 0) {
        }
        if (sem_timedwait(&slot->handoff, &ts) == 0) return true;
        if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) <= 0) continue;
        pthread_mutex_lock(&sche_spin[t->sched_grp]);
        bool mine = __atomic_exchange_n(&slot->idle, 0, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&sche_spin[t->sched_grp]);
        if (mine) return false;
        // A producer claimed the slot meanwhile: its post is on the way.
        while (sem_wait(&slot->handoff) != 0) {}
        return true;
    }
}

void task_handle_daem(void*) {
    Thd* t = curr_thd();
    SchedSlot* slot = nullptr;
    if (t->sched_id > TASK_GRP_SLOTS - 1) {
        t->sched_grp = -1;
    } else {
        SchedSlot* slots = sched_groups[t->sched_grp];
        slot = &slots[t->sched_id];
        slot->thd = t;
        slot->grp = (uint8_t)t->sched_grp;
        __atomic_add_fetch(&slots[0].thd_num, 1, __ATOMIC_SEQ_CST);
    }
    for (;;) {
        t->work_class = 2;
        t->state = 0;
        if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) > 0) {
            pthread_mutex_lock(&task_spin);
            TaskRec* r = task_queue_head;
            int type = 0;
            void* data = nullptr;
            if (r) {
                task_queue_head = r->next;
                if (!task_queue_head) task_queue_tail = nullptr;
                type = r->type;
                data = r->data;
                r->next = task_ctls;
                task_ctls = r;
                task_peek_num++;
                __atomic_sub_fetch(&task_queue_len, 1, __ATOMIC_SEQ_CST);
                if (type != 0) __atomic_add_fetch(&task_running_num, 1, __ATOMIC_SEQ_CST);
            }
            pthread_mutex_unlock(&task_spin);
            if (r) {
                if (type != 0) run_task(t, type, data);
                continue;
            }
        }
        if (slot) {
            __atomic_store_n(&slot->idle, 1, __ATOMIC_SEQ_CST);
            if (__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) > 0) {
                // A task was queued while the flag was being set: take the
                // flag back unless a producer has already claimed this slot.
                pthread_mutex_lock(&sche_spin[t->sched_grp]);
                bool mine = __atomic_exchange_n(&slot->idle, 0, __ATOMIC_SEQ_CST);
                pthread_mutex_unlock(&sche_spin[t->sched_grp]);
                if (mine) continue;
            }
            if (!idle_sleep(t, slot)) continue;
            int type = t->task_type;
            void* data = t->task_data;
            t->task_type = 0;
            t->task_data = nullptr;
            run_task(t, type, data);
        } else {
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_nsec += 20 * 1000 * 1000;
            if (ts.tv_nsec >= 1000000000) {
                ts.tv_sec++;
                ts.tv_nsec -= 1000000000;
            }
            sem_timedwait(&t->sem, &ts);
        }
    }
}
