// Thread starters and the thread entry. Every server thread but the boot
// thread is made by a starter with a thread type and runs service_proc_entry,
// which builds the thread's control block, pins it to a NUMA node when asked,
// links it into thd_list, runs the loop of its type and takes it all down when
// the loop returns.
//
// A control block's life:
//   created (start steps 1-8)  ->  listed in thd_list (step 9)
//   -> running its loop        ->  unlisted (end step 3) -> freed
// Invariants:
//   1. A block is in thd_list only while its thread runs its loop; status
//      reports and kill requests find threads only there.
//   2. thd_que_lock is held only to insert or unlink a list_link (and by the
//      walkers of the list), and is taken before a thread's own mutex.
//   3. Other threads touch a block only through mutex, sem, state, wait_obj,
//      kill_code, the task hand-over fields and the error fields.
#include "runtime/thd.h"
#include "memory/memctx.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "charset/charset.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "runtime/startup.h"
#include "runtime/task.h"

XList thd_list = {&thd_list, &thd_list};
pthread_mutex_t thd_que_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t sys_thd_num;
int32_t sche_seed;
int32_t tcp_udp_seed;
CpuInfo cpu_info;

// Sizes of the procedural stacks of a thread.
enum { MAX_CALL_LEVEL = 128, MAX_EXCEPT_LEVEL = 128 };

static ThdLoopFn thd_loops[256];
void (*thd_trans_fn)(Thd* thd, bool attach);

void init_thd_mgr() {
    xlist_init(&thd_list);
    pthread_mutex_init(&thd_que_lock, nullptr);
}

void set_thd_loop(int type, ThdLoopFn fn) { thd_loops[type & 0xFF] = fn; }
ThdLoopFn get_thd_loop(int type) { return thd_loops[type & 0xFF]; }

void thd_list_link(Thd* thd) {
    pthread_mutex_lock(&thd_que_lock);
    xlist_insert_after(&thd_list, &thd->list_link);
    pthread_mutex_unlock(&thd_que_lock);
}

void thd_list_unlink(Thd* thd) {
    pthread_mutex_lock(&thd_que_lock);
    if (thd->list_link.next) xlist_remove(&thd->list_link);
    pthread_mutex_unlock(&thd_que_lock);
}

static uint32_t os_gettid() { return (uint32_t)syscall(SYS_gettid); }

// Sets the calling thread's affinity to the given CPUs; CPU numbers above 1023
// do not fit the set and are skipped.
static bool set_affinity(const int32_t* cpus, int n) {
    cpu_set_t* set = CPU_ALLOC(1024);
    size_t sz = CPU_ALLOC_SIZE(1024);
    CPU_ZERO_S(sz, set);
    for (int i = 0; i < n; i++)
        if (cpus[i] >= 0 && cpus[i] < 1024) CPU_SET_S(cpus[i], sz, set);
    int rc = pthread_setaffinity_np(pthread_self(), sz, set);
    CPU_FREE(set);
    return rc == 0;
}

bool numa_place(int type, int sched_grp, uint32_t os_tid, int k, int mode, const CpuInfo* info, int gates,
                int tcp, NumaPlace* out) {
    int nodes = info->node_num;
    out->cpu_num = 0;
    out->cpu = -1;
    out->node = 0;
    if (mode < 1 || nodes < 2) return false;
    if (type == THD_TASK || type == THD_DATA_SYNC || type == THD_RTRANS) {
        int n = type == THD_TASK ? sched_grp % nodes : (int)(os_tid % (uint32_t)nodes);
        if (n < 0) n += nodes;
        int m = info->node_cpus[n];
        int cnt = 0;
        if (mode == 1) {
            cnt = m;
        } else if (mode == 2) {
            // The last r CPUs of every node are left to the receive threads.
            int r = (nodes + gates + tcp - 1) / nodes;
            cnt = m > r ? m - r : 0;
        }
        out->node = n;
        out->cpu_num = cnt;
        for (int i = 0; i < cnt; i++) out->cpus[i] = info->cpus[n][i];
        return true;
    }
    if (type == THD_UDP_RECV || type == THD_TCP_RECV) {
        int n = k % nodes;
        int m = info->node_cpus[n];
        out->node = n;
        if (mode == 1) {
            out->cpu_num = m;
            for (int i = 0; i < m; i++) out->cpus[i] = info->cpus[n][i];
        } else if (mode == 2 && m > 0) {
            // Receive threads take CPUs from the end of their node's list, one
            // each in turn (k counts from 1); a node with fewer CPUs than
            // receive threads wraps round its list.
            int pos = (m - 1 - (k - 1) / nodes) % m;
            if (pos < 0) pos += m;
            out->cpu = info->cpus[n][pos];
            out->cpus[0] = out->cpu;
            out->cpu_num = 1;
        }
        return true;
    }
    return false;
}

void bind_thd_numa(Thd* thd, int k) {
    NumaPlace p;
    int type = thd->thd_type;
    if (!numa_place(type, thd->sched_grp, thd->os_tid, k, thd_bind_mode, &cpu_info, task_msg_gates(), tcp_thd_num,
                    &p))
        return;
    bool ok = set_affinity(p.cpus, p.cpu_num);
    if (type == THD_UDP_RECV || type == THD_TCP_RECV) {
        if (!ok)
            printf("Fail to attach thd %lu to numa node %d\n", (unsigned long)pthread_self(), p.node);
        else
            reg_sys_trace("THD", "thd(%d,%d) bind to numa %d cpu %d", type, (int)thd->os_tid, p.node, p.cpu);
        return;
    }
    if (!ok)
        printf("Fail to attach thd %d to numa node %d\n", (int)thd->os_tid, p.node);
    else
        reg_sys_trace("THD", "thd(%d,%d) bind to numa %d", type, (int)thd->os_tid, p.node);
    thd->numa_id = p.node;
}

// Builds the calling thread's control block (start steps 1-8).
static Thd* thd_start(int type) {
    __atomic_add_fetch(&sys_thd_num, 1, __ATOMIC_SEQ_CST);
    Thd* t = (Thd*)mem_checked(calloc(1, sizeof(Thd)));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->work_class = 1;
    t->thd_type = (uint8_t)type;
    _curr_thd = t;
    clear_lwt_keys();

    int k = 0;
    if (type == THD_TASK) {
        task_thd_take_position(t);
    } else if (type == THD_UDP_RECV || type == THD_TCP_RECV) {
        pthread_mutex_lock(&task_spin);
        k = ++tcp_udp_seed;
        pthread_mutex_unlock(&task_spin);
    }
    t->os_tid = os_gettid();
    bind_thd_numa(t, k);

    init_bin_mem(&t->mem, 64 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    t->charset = &lm_charset_utf8_general_ci;

    pthread_detach(pthread_self());
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);

    t->frame_stack = mc_alloc0(g_mem, (3 * MAX_CALL_LEVEL + 30) * 64);
    t->value_stack = mc_alloc0(g_mem, 32 * (uint32_t)function_stack_size + 1024);
    t->except_stack = mc_alloc0(g_mem, 4 * (MAX_EXCEPT_LEVEL + MAX_CALL_LEVEL) + 40);
    t->pl_exec.frames = (ExecFrame*)t->frame_stack;
    t->pl_exec.stack = (LMVar*)t->value_stack;
    t->pl_exec.cells = function_stack_size;
    t->wait_obj = 0;
    t->state = 1;
    set_signal_handler();
    xlist_init(&t->cleanup_list);
    thd_list_link(t);
    return t;
}

// Takes the calling thread's control block down (end steps 1-4).
static void thd_end(Thd* t) {
    thd_list_unlink(t);
    mc_free(t->frame_stack);
    mc_free(t->value_stack);
    mc_free(t->except_stack);
    t->frame_stack = t->value_stack = t->except_stack = nullptr;
    t->mem.head.clear(&t->mem.head);
    pthread_mutex_destroy(&t->mutex);
    sem_destroy(&t->sem);
    _curr_thd = nullptr;
    free(t);
    release_signal_stack();
}

void* service_proc_entry(void* arg) {
    int type = (int)((uintptr_t)arg & 0xFF);
    Thd* t = thd_start(type);
    if (type == THD_SYS_MAINT)
        while (!__atomic_load_n(&sys_state, __ATOMIC_SEQ_CST)) usleep(1000);
    ThdLoopFn fn = thd_loops[type];
    // The thread's own transaction control block comes from the transaction
    // layer's pool and goes back to it, with any lock it still owns released
    // at once, when the loop ends.
    if (thd_trans_fn) thd_trans_fn(t, true);
    if (fn) fn(t);
    if (thd_trans_fn) thd_trans_fn(t, false);
    thd_end(t);
    pthread_exit(nullptr);
}

// Starts n threads of one type; returns how many were created (stops at the
// first failure).
static int start_thds(int type, int n) {
    int made = 0;
    for (int i = 0; i < n; i++) {
        pthread_t id = 0;
        if (pthread_create(&id, nullptr, service_proc_entry, (void*)(uintptr_t)type) != 0 || id == 0)
            break;
        made++;
    }
    return made;
}

void make_net_proc_thd() { start_thds(THD_NET_PROC, 1); }
void make_sys_maint_thd() { start_thds(THD_SYS_MAINT, 1); }
void make_udp_send_thd(int n) { start_thds(THD_UDP_SEND, n); }
void make_udp_recv_thd(int n) { start_thds(THD_UDP_RECV, n); }
void make_udp_maint_thd(int) { start_thds(THD_UDP_MAINT, 1); }
void make_ib_listen_thd(int) { start_thds(THD_IB_LISTEN, 1); }
void make_ib_cq_proc_thd(int n) { start_thds(THD_IB_CQ, n); }
int make_task_thds(int n) { return start_thds(THD_TASK, n); }
void start_buff_thds() {
    start_thds(THD_BUFF_MEM, 1);
    start_thds(THD_BUFF_MAINT, 1);
    start_thds(THD_LBUFF_MAINT, 1);
    start_thds(THD_WRITE_BACK, write_back_thd_num);
}
void start_job_schedule() { start_thds(THD_JOB_SCHED, 1); }
void start_tcp_listen() { start_thds(THD_TCP_LISTEN, 1); }
void start_tcp_recv_thd(int n) { start_thds(THD_TCP_RECV, n); }
void make_arch_thd() { start_thds(THD_XLOG_ARCH, 1); }
void make_clu_maint_thd() { start_thds(THD_CLU_MAINT, 1); }
void start_glock_server_thd() { start_thds(THD_GLOCK, 1); }
void make_store_maint_thd() { start_thds(THD_STORE_MAINT, 1); }
void make_rtrans_thd(int n) { start_thds(THD_RTRANS, n); }
void make_dsync_thd(int n) { start_thds(THD_DATA_SYNC, n); }
void make_modi_srv_thds(int n) {
    start_thds(THD_MODI_MSG, 1);
    start_thds(THD_MODI_LOG, n);
}
void start_dlchk_server_thd() { start_thds(THD_DLOCK_CHECK, 1); }
void start_xlog_wrt_thd() { start_thds(THD_XLOG_WRITE, 1); }
void start_xlog_sync_thd() { start_thds(THD_XLOG_SYNC, 1); }
void start_undo_maint_thd() { start_thds(THD_UNDO_MAINT, 1); }
void start_clock_maint_thd() { start_thds(THD_CLOCK, 1); }
void make_imme_ana_thd() { start_thds(THD_ANALYZE, 1); }
void make_task_chk_thd() {
    start_thds(THD_TASK_CHECK, 1);
    start_thds(THD_DEAD_PROC_AUX, 1);
}
void make_node_lost_aux_thd() { start_thds(THD_NODE_LOST, 1); }
void make_chkpt_maint_thds() {
    start_thds(THD_CHKPT_GATHER, 1);
    start_thds(THD_CHKPT_MAINT, 1);
}
void make_modi_wlock_maint_thd() { start_thds(THD_MODI_WLOCK, 1); }
void make_pesudo_clock_thd() {
    start_thds(THD_GLOBAL_CLOCK, 1);
    start_thds(THD_LOCAL_CLOCK, 1);
}
void start_txlog_server_thds() {
    start_thds(THD_TXLOG_BUFF, 1);
    start_thds(THD_TXLOG_WBACK, 1);
}
void start_trans_check_clock_thds() { start_thds(THD_TRANS_CHECK_CLOCK, 1); }
