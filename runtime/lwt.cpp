// Light-weight thread scheduler. Execution passes between light-weight
// threads with ucontext: each Lwt owns a stack and a saved context, and each
// worker keeps its idle context under _idle_fiber_key.
//
// States of an Lwt:
//   ready (ready_queue) -> running (a worker's _curr_lwt_key)
//   running -> blocked (an LSema's waiters and/or timer_queue), switch_state 1
//   blocked -> ready (inc_lsema: result 0; wakeup_expire_lwts: result 1)
//   running -> ended (end_lwt, switch_state 2; freed by the hand-off)
// Invariants:
//   1. waiting_lwt_spin is held from the moment a thread decides to block
//      until it has left its worker; the hand-off step run by whatever runs
//      next on that worker releases it, so a waker cannot make it ready
//      before its context is saved.
//   2. Lock order: waiting_lwt_spin before ready_que_spin.
//   3. A record is in at most one waiters list and at most once in timer_queue;
//      links of a record in neither are null.
#include "runtime/lwt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <semaphore.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "runtime/thd.h"

pthread_key_t _curr_lwt_key;
pthread_key_t _last_lwt_key;
pthread_key_t _idle_fiber_key;

static XList ready_queue;
static pthread_mutex_t ready_que_spin = PTHREAD_MUTEX_INITIALIZER;
static sem_t ready_lwt_sema;
static XList timer_queue;
static pthread_mutex_t waiting_lwt_spin = PTHREAD_MUTEX_INITIALIZER;

enum { LWT_STACK_SIZE = 256 * 1024 };

struct LwtCtx {
    ucontext_t uc;
    void* stack;
};

static pthread_once_t lwt_keys_once = PTHREAD_ONCE_INIT;
static bool lwt_keys_made;

void make_lwt_keys() {
    pthread_once(&lwt_keys_once, [] {
        pthread_key_create(&_curr_lwt_key, nullptr);
        pthread_key_create(&_last_lwt_key, nullptr);
        pthread_key_create(&_idle_fiber_key, nullptr);
        __atomic_store_n(&lwt_keys_made, true, __ATOMIC_RELEASE);
    });
}

void clear_lwt_keys() {
    // Before the keys are made (a process that never booted) there is
    // nothing to clear, and key 0 may belong to someone else.
    if (!__atomic_load_n(&lwt_keys_made, __ATOMIC_ACQUIRE)) return;
    pthread_setspecific(_curr_lwt_key, nullptr);
    pthread_setspecific(_last_lwt_key, nullptr);
    pthread_setspecific(_idle_fiber_key, nullptr);
}

// A light-weight thread may resume on another worker than it blocked on:
// thread-local state is always reached through calls, never cached.
__attribute__((noinline)) static Thd* get_tls_thd() { return _curr_thd; }
__attribute__((noinline)) static void set_tls_thd(Thd* t) { _curr_thd = t; }

static Lwt* get_ready_lwt() {
    pthread_mutex_lock(&ready_que_spin);
    Lwt* l = nullptr;
    if (!xlist_empty(&ready_queue)) {
        XList* e = ready_queue.next;
        xlist_remove(e);
        l = XLIST_ENTRY(e, Lwt, queue_link);
    }
    pthread_mutex_unlock(&ready_que_spin);
    return l;
}

static void add_ready_queue(Lwt* l) {
    pthread_mutex_lock(&ready_que_spin);
    xlist_append(&ready_queue, &l->queue_link);
    pthread_mutex_unlock(&ready_que_spin);
    sem_post(&ready_lwt_sema);
}

static void free_lwt(Lwt* l) {
    LwtCtx* c = (LwtCtx*)l->ctx;
    if (c) {
        free(c->stack);
        free(c);
    }
    mc_free(l);
}

// The hand-off step: first thing run by whatever runs next on a worker.
static void lwt_hand_off() {
    Lwt* last = (Lwt*)pthread_getspecific(_last_lwt_key);
    if (!last) return;
    pthread_setspecific(_last_lwt_key, nullptr);
    if (last->switch_state == 1)
        pthread_mutex_unlock(&waiting_lwt_spin);
    else if (last->switch_state == 2)
        free_lwt(last);
}

// Gives up the worker (steps 1-3); returns when the thread runs again.
static void lwt_give_up(Lwt* cur, uint8_t state) {
    Thd* mine = get_tls_thd();
    cur->switch_state = state;
    pthread_setspecific(_last_lwt_key, cur);
    Lwt* next = get_ready_lwt();
    pthread_setspecific(_curr_lwt_key, next);
    ucontext_t* to = next ? &((LwtCtx*)next->ctx)->uc : (ucontext_t*)pthread_getspecific(_idle_fiber_key);
    if (state == 2) {
        setcontext(to);
        abort();
    }
    swapcontext(&((LwtCtx*)cur->ctx)->uc, to);
    lwt_hand_off();
    set_tls_thd(mine);
}

static void lwt_trampoline(unsigned hi, unsigned lo) {
    Lwt* l = (Lwt*)(((uintptr_t)hi << 32) | (uintptr_t)lo);
    lwt_hand_off();
    set_tls_thd(nullptr);
    l->fn(l->arg);
    end_lwt();
}

Lwt* create_lwt(MemCtx* ctx, void (*fn)(void*), void* arg) {
    Lwt* l = (Lwt*)mc_alloc0(ctx, sizeof(Lwt));
    LwtCtx* c = (LwtCtx*)calloc(1, sizeof(LwtCtx));
    if (c) c->stack = malloc(LWT_STACK_SIZE);
    if (!c || !c->stack) {
        free(c);
        mc_free(l);
        raise_mem_err(64);
    }
    l->fn = fn;
    l->arg = arg;
    l->ctx = c;
    getcontext(&c->uc);
    c->uc.uc_stack.ss_sp = c->stack;
    c->uc.uc_stack.ss_size = LWT_STACK_SIZE;
    c->uc.uc_link = nullptr;
    uintptr_t p = (uintptr_t)l;
    makecontext(&c->uc, (void (*)())lwt_trampoline, 2, (unsigned)(p >> 32), (unsigned)(p & 0xFFFFFFFFu));
    add_ready_queue(l);
    return l;
}

static void* xpu_process(void*) {
    pthread_detach(pthread_self());
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGALRM, SIG_IGN);
    pthread_setspecific(_idle_fiber_key, nullptr);
    ucontext_t idle;
    pthread_setspecific(_idle_fiber_key, &idle);
    for (;;) {
        Lwt* l = get_ready_lwt();
        if (!l) {
            while (sem_wait(&ready_lwt_sema) != 0 && errno == EINTR) {}
            continue;
        }
        pthread_setspecific(_last_lwt_key, nullptr);
        pthread_setspecific(_curr_lwt_key, l);
        swapcontext(&idle, &((LwtCtx*)l->ctx)->uc);
        lwt_hand_off();
    }
    return nullptr;
}

void init_lwt_system(int n) {
    sem_init(&ready_lwt_sema, 0, 0);
    pthread_mutex_init(&ready_que_spin, nullptr);
    pthread_mutex_init(&waiting_lwt_spin, nullptr);
    xlist_init(&ready_queue);
    xlist_init(&timer_queue);
    for (int i = 0; i < n; i++) {
        pthread_t id;
        pthread_create(&id, nullptr, xpu_process, nullptr);
    }
}

void init_lsema(LSema& s, int value) {
    s.sema_count = value;
    xlist_init(&s.waiters);
}

void inc_lsema(LSema& s) {
    pthread_mutex_lock(&waiting_lwt_spin);
    if (xlist_empty(&s.waiters)) {
        s.sema_count++;
        pthread_mutex_unlock(&waiting_lwt_spin);
        return;
    }
    Lwt* l = XLIST_ENTRY(s.waiters.next, Lwt, queue_link);
    xlist_remove(&l->queue_link);
    if (l->timer_link.next) xlist_remove(&l->timer_link);
    pthread_mutex_unlock(&waiting_lwt_spin);
    l->result = 0;
    add_ready_queue(l);
}

// Enters l into timer_queue in ascending wake_time, after equal times.
static void add_timer(Lwt* l, int ms) {
    l->wake_time = (int64_t)(uint32_t)((uint32_t)sys_clock + (uint32_t)ms);
    XList* p = timer_queue.prev;
    while (p != &timer_queue && XLIST_ENTRY(p, Lwt, timer_link)->wake_time > l->wake_time) p = p->prev;
    xlist_insert_after(p, &l->timer_link);
}

static int dec_lsema_impl(LSema& s, int ms, bool timed) {
    pthread_mutex_lock(&waiting_lwt_spin);
    if (s.sema_count > 0) {
        s.sema_count--;
        pthread_mutex_unlock(&waiting_lwt_spin);
        return 0;
    }
    Lwt* cur = (Lwt*)pthread_getspecific(_curr_lwt_key);
    xlist_append(&s.waiters, &cur->queue_link);
    if (timed) add_timer(cur, ms);
    lwt_give_up(cur, 1);
    return cur->result;
}

int dec_lsema(LSema& s) { return dec_lsema_impl(s, 0, false); }
int dec_lsema(LSema& s, int ms) { return dec_lsema_impl(s, ms, true); }

int lwt_sleep(int ms) {
    pthread_mutex_lock(&waiting_lwt_spin);
    Lwt* cur = (Lwt*)pthread_getspecific(_curr_lwt_key);
    add_timer(cur, ms);
    lwt_give_up(cur, 1);
    return cur->result;
}

void wakeup_expire_lwts() {
    int64_t now = (int64_t)(uint32_t)sys_clock;
    pthread_mutex_lock(&waiting_lwt_spin);
    while (!xlist_empty(&timer_queue)) {
        Lwt* l = XLIST_ENTRY(timer_queue.next, Lwt, timer_link);
        if (l->wake_time > now) break;
        xlist_remove(&l->timer_link);
        if (l->queue_link.next) xlist_remove(&l->queue_link);
        l->result = 1;
        add_ready_queue(l);
    }
    pthread_mutex_unlock(&waiting_lwt_spin);
}

void end_lwt() {
    Lwt* cur = (Lwt*)pthread_getspecific(_curr_lwt_key);
    pthread_setspecific(_curr_lwt_key, nullptr);
    lwt_give_up(cur, 2);
    abort();
}

void lwt_service_entry(void* arg) {
    Thd* t = (Thd*)arg;
    pthread_mutex_init(&t->mutex, nullptr);
    t->in_use = 1;
    t->work_class = 1;
    thd_list_link(t);
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 64 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    t->charset = &lm_charset_utf8_general_ci;
    xlist_init(&t->cleanup_list);
    t->frame_stack = mc_alloc0(g_mem, (3 * 128 + 30) * 64);
    t->value_stack = mc_alloc0(g_mem, 32 * (uint32_t)function_stack_size + 1024);
    t->except_stack = mc_alloc0(g_mem, 4 * (128 + 128) + 40);
    t->pl_exec.frames = (ExecFrame*)t->frame_stack;
    t->pl_exec.stack = (LMVar*)t->value_stack;
    t->pl_exec.cells = function_stack_size;
    t->state = 1;
    t->wait_obj = 0;
    set_tls_thd(t);
    static const int loops[] = {THD_TASK, THD_JOB_SCHED, THD_STORE_MAINT, THD_DATA_SYNC,
                                THD_DLOCK_CHECK, THD_GLOCK, THD_RTRANS};
    for (int type : loops) {
        if (type != t->thd_type) continue;
        if (ThdLoopFn fn = get_thd_loop(type)) fn(t);
        }
    thd_list_unlink(t);
    mc_free(t->frame_stack);
    mc_free(t->value_stack);
    mc_free(t->except_stack);
    t->frame_stack = t->value_stack = t->except_stack = nullptr;
    t->mem.head.clear(&t->mem.head);
    pthread_mutex_destroy(&t->mutex);
    set_tls_thd(nullptr);
    end_lwt();
}
