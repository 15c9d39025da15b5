// Thread entry and starters: a started thread has its control block and is in
// thd_list while its loop runs, and leaves the list when it ends; NUMA
// placement by binding mode.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore.h>
#include <unistd.h>
#include <vector>

#include "charset/charset.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "tests/support/test_files.h"

#include <fcntl.h>
#include <sys/wait.h>

namespace {

int thd_list_len() {
    pthread_mutex_lock(&thd_que_lock);
    int n = 0;
    for (XList* e = thd_list.next; e != &thd_list; e = e->next) n++;
    pthread_mutex_unlock(&thd_que_lock);
    return n;
}

struct Seen {
    int type;
    bool listed;
    bool own_mem;
    bool charset;
    bool stacks;
};
Seen seen;
sem_t loop_ran, loop_go;

bool in_list(Thd* t) {
    pthread_mutex_lock(&thd_que_lock);
    bool found = false;
    for (XList* e = thd_list.next; e != &thd_list; e = e->next) found = found || e == &t->list_link;
    pthread_mutex_unlock(&thd_que_lock);
    return found;
}

void probe_loop(Thd* t) {
    seen = Seen{t->thd_type, in_list(t), curr_mem() == &t->mem.head && t == curr_thd(),
                t->charset == &lm_charset_utf8_general_ci, t->frame_stack && t->value_stack && t->except_stack};
    sem_post(&loop_ran);
    sem_wait(&loop_go);
}

}  // namespace

TEST(Threads, ALoopRunsListedAndTheThreadLeavesTheListWhenItEnds) {
    sem_init(&loop_ran, 0, 0);
    sem_init(&loop_go, 0, 0);
    int base = thd_list_len();
    int64_t started = sys_thd_num;
    set_thd_loop(THD_ANALYZE, probe_loop);
    make_imme_ana_thd();
    sem_wait(&loop_ran);
    EXPECT_EQ(seen.type, THD_ANALYZE);
    EXPECT_TRUE(seen.listed);
    EXPECT_TRUE(seen.own_mem);
    EXPECT_TRUE(seen.charset);
    EXPECT_TRUE(seen.stacks);
    EXPECT_EQ(thd_list_len(), base + 1);
    sem_post(&loop_go);
    while (thd_list_len() != base) usleep(1000);
    set_thd_loop(THD_ANALYZE, nullptr);

    // Types without a loop build and take down their block at once.
    make_net_proc_thd();
    make_net_proc_thd();
    while (sys_thd_num < started + 3) usleep(1000);
    while (thd_list_len() != base) usleep(1000);
}

TEST(Threads, NumaPlacementByBindingMode) {
    // Two nodes of eight CPUs: node 0 has 0-7, node 1 has 8-15.
    CpuInfo info = {};
    info.cpu_num = 16;
    info.node_num = 2;
    for (int n = 0; n < 2; n++) {
        info.node_cpus[n] = 8;
        for (int i = 0; i < 8; i++) info.cpus[n][i] = n * 8 + i;
    }
    CpuInfo one = info;
    one.node_num = 1;
    struct Case {
        const char* name;
        int type, grp, k, mode;
        const CpuInfo* info;
        bool pinned;
        int node, cpu;
        std::vector<int> cpus;
    } cases[] = {
        {"mode 0 pins nothing", THD_TASK, 0, 0, 0, &info, false, 0, -1, {}},
        {"one node pins nothing", THD_TASK, 0, 0, 1, &one, false, 0, -1, {}},
        {"mode 1 task: whole node", THD_TASK, 3, 0, 1, &info, true, 1, -1, {8, 9, 10, 11, 12, 13, 14, 15}},
        // gates 1, tcp 2: r = (2 + 1 + 2 - 1) / 2 = 2 CPUs left to receivers
        {"mode 2 task: all but the last r", THD_TASK, 2, 0, 2, &info, true, 0, -1, {0, 1, 2, 3, 4, 5}},
        {"mode 2 first receiver", THD_TCP_RECV, 0, 1, 2, &info, true, 1, 15, {15}},
        {"mode 2 second receiver", THD_TCP_RECV, 0, 2, 2, &info, true, 0, 7, {7}},
        {"mode 2 third receiver", THD_UDP_RECV, 0, 3, 2, &info, true, 1, 14, {14}},
        {"mode 1 receiver: whole node", THD_TCP_RECV, 0, 1, 1, &info, true, 1, -1, {8, 9, 10, 11, 12, 13, 14, 15}},
        {"other types are not pinned", THD_CLOCK, 0, 0, 1, &info, false, 0, -1, {}},
    };
    for (const Case& c : cases) {
        NumaPlace p;
        bool pinned = numa_place(c.type, c.grp, 77, c.k, c.mode, c.info, 1, 2, &p);
        EXPECT_EQ(pinned, c.pinned) << c.name;
        if (!pinned) continue;
        EXPECT_EQ(p.node, c.node) << c.name;
        EXPECT_EQ(p.cpu, c.cpu) << c.name;
        EXPECT_EQ(std::vector<int>(p.cpus, p.cpus + p.cpu_num), c.cpus) << c.name;
    }
    // More receivers than CPUs stay inside the node's list.
    CpuInfo small = info;
    small.node_cpus[0] = small.node_cpus[1] = 2;
    for (int k = 1; k <= 12; k++) {
        NumaPlace p;
        ASSERT_TRUE(numa_place(THD_TCP_RECV, 0, 0, k, 2, &small, 1, 2, &p));
        EXPECT_EQ(p.cpu / 8, p.node) << k;
        EXPECT_LT(p.cpu % 8, 2) << k;
    }
}

namespace {

// Recurses until the stack runs out: the overflow is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int overflow(int depth) {
    volatile char pad[1024];
    pad[0] = (char)depth;
    return overflow(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

void* overflowing_task_thread(void*) {
    static Thd thd;
    thd.thd_type = THD_TASK;
    _curr_thd = &thd;
    set_signal_handler();
    overflow(0);
    return nullptr;
}

}  // namespace

// A thread that runs out of stack still writes the fault trace and the
// EXCEPTION event (its handler runs on the thread's own signal stack) and the
// process ends with status 1.
TEST(Threads, AStackOverflowLeavesTheTraceAndTheEvent) {
    TempCwd cwd;
    cwd.enter("lm_overflow_");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        h_event_log = open("EVENT.LOG", O_RDWR | O_CREAT | O_APPEND, 0600);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 1 << 20);
        pthread_t th;
        pthread_create(&th, &attr, overflowing_task_thread, nullptr);
        pthread_join(th, nullptr);
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    std::string trc = read_file("exception_stack.trc", "");
    EXPECT_NE(trc.find("\r\nEnd of stack trace("), std::string::npos) << trc;
    std::string ev = read_file("EVENT.LOG", "");
    EXPECT_NE(ev.find("EXCEPTION"), std::string::npos) << ev;
    EXPECT_NE(ev.find("Task thread error.\x1e\r\n"), std::string::npos) << ev;
    cwd.leave();
}
