// Task pool: hand-over to idle threads, queue order by class, typed built-in
// tasks, the pending list, waiting for running tasks, growth and the memory
// reset of task threads. One pool serves the whole file (it lives for the
// process), sized 1 TCP group + 1 inner group.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/task.h"
#include "runtime/thd.h"

namespace {

// A recording task: which thread ran it, its loop count and the bytes its
// context held when it started; then it allocates `alloc` bytes and may block.
struct Probe {
    int id;
    uint32_t alloc;
    sem_t* gate;      // waited on before returning, when set
    sem_t* started;   // posted when the handler starts, when set
    Thd* thd;
    int64_t loop_num;
    int64_t held_at_start;
    int sched_grp;
};

std::mutex order_mu;
std::vector<int> order;
std::atomic<int> done_count;

void probe_handler(void* data) {
    Probe* p = (Probe*)data;
    Thd* t = curr_thd();
    p->thd = t;
    p->loop_num = t->loop_num;
    p->held_at_start = t->mem.held;
    p->sched_grp = t->sched_grp;
    {
        std::lock_guard<std::mutex> g(order_mu);
        order.push_back(p->id);
    }
    if (p->alloc) mc_alloc(curr_mem(), p->alloc);
    if (p->started) sem_post(p->started);
    if (p->gate) sem_wait(p->gate);
    done_count++;
}

int idle_slots() {
    int n = 0;
    for (int g = 0; g < task_sched_grp; g++)
        for (int i = 0; i < TASK_GRP_SLOTS; i++)
            if (__atomic_load_n(&sched_groups[g][i].idle, __ATOMIC_SEQ_CST)) n++;
    return n;
}

void wait_all_idle() {
    while (idle_slots() < task_thds_num || __atomic_load_n(&creating_num, __ATOMIC_SEQ_CST) != 0 ||
           __atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) != 0)
        usleep(1000);
}

// Polls ready() every millisecond for up to 30 s; its last answer.
template <class Pred>
bool wait_until(Pred ready) {
    for (int waited = 0; waited < 30000 && !ready(); waited++) usleep(1000);
    return ready();
}

void wait_done(int n) {
    if (!wait_until([n] { return done_count.load() >= n; }))
        ADD_FAILURE() << "timed out waiting for " << n << " tasks done, have " << done_count.load();
}

class TaskPool : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        tcp_thd_num = 1;
        task_thd_num = 2;  // raised to 4 x groups
        ajust_task_sched_grp(1);
        init_task_pool();
        set_task_handler(TASK_IMPORT, probe_handler);
    }
    void SetUp() override {
        wait_all_idle();
        order.clear();
        done_count = 0;
    }
};

// Blocks every task thread in a probe until its gate is posted.
struct BusyPool {
    sem_t gate, started;
    std::vector<Probe> probes;
    explicit BusyPool(int n) : probes(n) {
        sem_init(&gate, 0, 0);
        sem_init(&started, 0, 0);
        for (int i = 0; i < n; i++) {
            probes[i] = Probe{1000 + i, 0, &gate, &started};
            add_task(TASK_IMPORT, &probes[i], 1, (unsigned)i);
        }
        for (int i = 0; i < n; i++) sem_wait(&started);
    }
    void release(int n) {
        for (int i = 0; i < n; i++) sem_post(&gate);
    }
};

}  // namespace

TEST(TaskSchedGroups, SizesAndClampsThreadCount) {
    struct Case {
        int tcp, thds, grp, want_thds;
        int nodes = 1, gates = 1;
    } cases[] = {
        {1, 2, 2, 8},        // raised to 4 per group
        {1, 7, 2, 8},        // one below the floor
        {1, 8, 2, 8},        // the floor itself
        {1, 512, 2, 512},    // the cap itself
        {1, 513, 2, 512},    // one above the cap
        {1, 10000, 2, 512},  // lowered to 256 per group
        {3, 100, 4, 100},    // within bounds
        // A single node has one group for the rest of the work; a cluster
        // one per message gate.
        {2, 100, 3, 100, 1, 3},
        {2, 100, 5, 100, 2, 3},
    };
    int save_tcp = tcp_thd_num, save_thds = task_thd_num, save_grp = task_sched_grp;
    int32_t save_nodes = max_node_num;
    for (const Case& c : cases) {
        tcp_thd_num = c.tcp;
        task_thd_num = c.thds;
        max_node_num = c.nodes;
        ajust_task_sched_grp((unsigned)c.gates);
        EXPECT_EQ(task_sched_grp, c.grp) << c.tcp << " " << c.nodes;
        EXPECT_EQ(task_thd_num, c.want_thds) << c.thds;
    }
    max_node_num = save_nodes;
    tcp_thd_num = save_tcp;
    task_thd_num = save_thds;
    task_sched_grp = save_grp;
}

TEST_F(TaskPool, ThreadsAreDealtOverGroupsInTurn) {
    EXPECT_EQ(task_sched_grp, 2);
    EXPECT_EQ(task_thds_num, 8);
    for (int g = 0; g < 2; g++) {
        EXPECT_EQ(sched_groups[g][0].thd_num, 4) << g;
        for (int i = 0; i < 4; i++) {
            Thd* t = sched_groups[g][i].thd;
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->sched_grp, g);
            EXPECT_EQ(t->sched_id, i);
        }
    }
}

TEST_F(TaskPool, IdleThreadOfTheHintedGroupTakesTheTaskDirectly) {
    struct Case {
        int cls;
        unsigned hint;
        int grp;
    } cases[] = {
        {1, 0, 0},  // client work: hint mod all groups
        {1, 1, 1},
        {1, 3, 1},
        {2, 0, 1},  // other work: inner groups only
        {2, 7, 1},
    };
    for (const Case& c : cases) {
        wait_all_idle();
        done_count = 0;
        Probe p{1, 0};
        add_task(TASK_IMPORT, &p, c.cls, c.hint);
        EXPECT_EQ(task_queue_len, 0) << "handed over, not queued";
        wait_done(1);
        EXPECT_EQ(p.sched_grp, c.grp) << c.cls << " " << c.hint;
    }
}

// A stray post of an idle thread's own semaphore (a late wake of some
// earlier wait) is not a hand-over: every task handed over at the same
// moment still runs, exactly once, and the running count comes back to 0.
TEST_F(TaskPool, StrayPostsOfAThreadsSemaphoreLoseNoHandOver) {
    const int rounds = 300;
    std::vector<Probe> probes(rounds);
    for (int i = 0; i < rounds; i++) {
        wait_all_idle();
        Thd* t = sched_groups[i % 2][0].thd;
        probes[i] = Probe{i, 0};
        int before = done_count.load();
        sem_post(&t->sem);
        add_task(TASK_IMPORT, &probes[i], 1, (unsigned)(i % 2));
        ASSERT_TRUE(wait_until([&] { return done_count.load() == before + 1; })) << "round " << i << " lost its task";
    }
    wait_all_idle();
    EXPECT_TRUE(wait_until([] { return __atomic_load_n(&task_running_num, __ATOMIC_SEQ_CST) == 0; }))
        << task_running_num;
    EXPECT_EQ(done_count.load(), rounds);
}

TEST_F(TaskPool, QueuedTasksRunClassTwoFirstThenArrivalOrder) {
    BusyPool busy(task_thds_num);
    Probe a{1, 0}, b{2, 0}, c{3, 0};
    add_task(TASK_IMPORT, &a, 1, 0);
    add_task(TASK_IMPORT, &b, 1, 1);
    add_task(TASK_IMPORT, &c, 2, 0);
    EXPECT_EQ(task_queue_len, 3);
    order.clear();
    busy.release(1);  // one thread frees up and drains the queue alone
    wait_done(4);
    {
        std::lock_guard<std::mutex> g(order_mu);
        EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    }
    busy.release(task_thds_num - 1);
    wait_done(task_thds_num + 3);
}

TEST_F(TaskPool, SemaphoreRelayTaskRelaysCountTimes) {
    sem_t first, second;
    sem_init(&first, 0, 0);
    sem_init(&second, 0, 0);
    SemRelay r{&first, &second, 3};
    add_task(TASK_SEM_RELAY, &r, 2, 0);
    for (int i = 0; i < 3; i++) {
        sem_post(&first);
        sem_wait(&second);
    }
    wait_all_idle();
    int v = -1;
    sem_getvalue(&second, &v);
    EXPECT_EQ(v, 0);
}

TEST_F(TaskPool, PendingTasksWaitUntilReleased) {
    Probe a{1, 0}, b{2, 0};
    pending_task(TASK_IMPORT, &a);
    pending_task(TASK_IMPORT, &b);
    EXPECT_EQ(task_queue_len, 0);
    usleep(20 * 1000);
    EXPECT_EQ(done_count.load(), 0);
    EXPECT_EQ(add_pending(), 2);
    EXPECT_EQ(add_pending(), 0);
    // Released tasks are found by the next thread that looks at the queue.
    Probe kick{3, 0};
    add_task(TASK_IMPORT, &kick, 1, 0);
    wait_done(3);
}

// The caller saw the hold; the hold ended and its release ran before the
// task reached the list: the task must not wait there for the next release.
static std::atomic<bool> hold{true};
TEST_F(TaskPool, APendingTaskThatMissedItsReleaseIsReleased) {
    hold = false;
    EXPECT_EQ(add_pending(), 0);
    Probe a{1, 0};
    pending_task(TASK_IMPORT, &a, [] { return hold.load(); });
    EXPECT_EQ(add_pending(), 0);  // nothing was left on the list
    // While the hold lasts, the task stays pending.
    hold = true;
    Probe b{2, 0};
    pending_task(TASK_IMPORT, &b, [] { return hold.load(); });
    EXPECT_EQ(add_pending(), 1);
    Probe kick{3, 0};
    add_task(TASK_IMPORT, &kick, 1, 0);
    wait_done(3);
}

TEST_F(TaskPool, WaitTasksDoneWaitsForRunningTasks) {
    sem_t gate, started;
    sem_init(&gate, 0, 0);
    sem_init(&started, 0, 0);
    Probe p{1, 0, &gate, &started};
    add_task(TASK_IMPORT, &p, 1, 0);
    sem_wait(&started);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        wait_tasks_done();
        returned = true;
    });
    // The queue is empty at once; a version that only watched the queue would
    // return within a few polls.
    usleep(400 * 1000);
    EXPECT_FALSE(returned.load());
    sem_post(&gate);
    waiter.join();
    EXPECT_TRUE(returned.load());
}

// A task that never returns does not hang the shutdown: the wait gives up
// after task_exit_wait seconds (the task is let go afterwards).
TEST_F(TaskPool, WaitTasksDoneGivesUpAfterItsLimit) {
    sem_t gate, started;
    sem_init(&gate, 0, 0);
    sem_init(&started, 0, 0);
    Probe p{1, 0, &gate, &started};
    add_task(TASK_IMPORT, &p, 1, 0);
    sem_wait(&started);
    int32_t saved = task_exit_wait;
    task_exit_wait = 1;
    wait_tasks_done();
    EXPECT_EQ(done_count.load(), 0) << "returned while the task still runs";
    task_exit_wait = saved;
    sem_post(&gate);
    wait_done(1);
}

// A producer that found no idle slot queues its task just as threads go idle:
// the sleeping threads find it on their next recheck.
TEST_F(TaskPool, SleepingThreadsFindATaskQueuedPastTheirFlags) {
    std::vector<std::pair<int, int>> hidden;
    for (int g = 0; g < task_sched_grp; g++) {
        pthread_mutex_lock(&sche_spin[g]);
        for (int i = 0; i < TASK_GRP_SLOTS; i++)
            if (__atomic_exchange_n(&sched_groups[g][i].idle, 0, __ATOMIC_SEQ_CST)) hidden.push_back({g, i});
        pthread_mutex_unlock(&sche_spin[g]);
    }
    ASSERT_FALSE(hidden.empty());
    Probe p{1, 0};
    add_task(TASK_IMPORT, &p, 1, 0);
    EXPECT_EQ(__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST), 1);
    for (auto [g, i] : hidden) __atomic_store_n(&sched_groups[g][i].idle, 1, __ATOMIC_SEQ_CST);
    wait_until([] { return done_count.load() >= 1; });
    EXPECT_EQ(done_count.load(), 1);
}

TEST_F(TaskPool, MemoryIsResetAfterEverySecondTaskOrALargeOne) {
    // Sequential tasks to group 0 go to its first idle slot: the same thread.
    Probe first{1, 0};
    add_task(TASK_IMPORT, &first, 1, 0);
    wait_done(1);
    // Bring the thread to an even loop count, so that the next task is odd.
    if (first.loop_num % 2 == 1) {
        wait_all_idle();
        Probe pad{2, 0};
        add_task(TASK_IMPORT, &pad, 1, 0);
        wait_done(2);
    }
    struct Step {
        uint32_t alloc;
        bool reset_before;  // the context was emptied before this task
    } steps[] = {
        {1024, true},              // odd: after an even one
        {1024, false},             // even: the odd one's memory was kept
        {9 * 1024 * 1024, true},   // odd, leaves more than 8 MiB
        {1024, true},              // even, but the large one forced a reset
        {1024, true},
    };
    Thd* thd = nullptr;
    for (const Step& s : steps) {
        wait_all_idle();
        int before = done_count.load();
        Probe p{10, s.alloc};
        add_task(TASK_IMPORT, &p, 1, 0);
        wait_done(before + 1);
        if (!thd) thd = p.thd;
        ASSERT_EQ(p.thd, thd) << "sequential tasks stay on one thread";
        if (s.reset_before)
            EXPECT_EQ(p.held_at_start, 0) << p.loop_num;
        else
            EXPECT_GT(p.held_at_start, 0) << p.loop_num;
    }
}

// A wait that holds its thread (a parked session's) ends as soon as a task
// is queued, one wait a queued task, and leaves no wake behind for the
// next wait; bytes on the socket end it as ready, nothing as a time-out.
// The waits are long: one that the queue does not end fails by its result.
TEST_F(TaskPool, AQueuedTaskEndsOneWaitThatHoldsAThread) {
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    EXPECT_EQ(task_park_wait(a[0], 1000), PARK_WAIT_TIMEOUT);
    ASSERT_EQ(write(a[1], "?", 1), 1);
    EXPECT_EQ(task_park_wait(a[0], 30000000), PARK_WAIT_READY);
    char c;
    ASSERT_EQ(read(a[0], &c, 1), 1);

    BusyPool busy(task_thds_num);
    std::atomic<int> first{-1}, second{-1};
    std::atomic<bool> drained{false};
    std::thread w1([&] {
        first = task_park_wait(a[0], 30000000);
        // Woken once: once the queue is empty again (a wait that starts
        // while a task is queued ends at once), the thread's next wait has
        // no wake left over.
        if (first == PARK_WAIT_QUEUED) {
            for (int k = 0; k < 30000 && !drained.load(); k++) usleep(1000);
            first = 10 + task_park_wait(a[0], 1000);
        }
    });
    std::thread w2([&] { second = task_park_wait(b[0], 30000000); });
    ASSERT_TRUE(wait_until([] { return task_park_waiting() == 2; }));
    Probe p{1, 0};
    add_task(TASK_IMPORT, &p, 1, 0);
    EXPECT_EQ(__atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST), 1);
    ASSERT_TRUE(wait_until([&] { return first.load() >= 0 || second.load() >= 0; }));
    // One wait ended; the other still waits and its socket ends it.
    busy.release(task_thds_num);
    wait_done(task_thds_num + 1);
    drained = true;
    int other = first.load() >= 0 ? b[1] : a[1];
    ASSERT_EQ(write(other, "?", 1), 1);
    w1.join();
    w2.join();
    if (other == a[1]) {
        EXPECT_EQ(first.load(), PARK_WAIT_READY);
        EXPECT_EQ(second.load(), PARK_WAIT_QUEUED);
    } else {
        EXPECT_EQ(first.load(), 10 + PARK_WAIT_TIMEOUT);
        EXPECT_EQ(second.load(), PARK_WAIT_READY);
    }
    EXPECT_EQ(task_park_waiting(), 0);

    // A queue already busy when the wait starts ends it at once.
    BusyPool busy2(task_thds_num);
    Probe q{2, 0};
    add_task(TASK_IMPORT, &q, 1, 0);
    EXPECT_EQ(task_park_wait(b[0], 30000000), PARK_WAIT_QUEUED);
    busy2.release(task_thds_num);
    wait_done(2 * task_thds_num + 2);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

TEST_F(TaskPool, GrowsByTwoThreadsPerGroupWhenTheQueueStaysBusy) {
    BusyPool busy(task_thds_num);
    int before = task_thds_num;
    expand_cnt = 0;
    Probe q{1, 0};
    add_task(TASK_IMPORT, &q, 1, 0);
    for (int i = 0; i < 4; i++) check_task_handle_thds();
    EXPECT_EQ(task_thds_num, before);
    EXPECT_EQ(expand_cnt, 4);
    check_task_handle_thds();
    EXPECT_EQ(task_thds_num, before + 2 * task_sched_grp);
    EXPECT_EQ(expand_cnt, 0);
    wait_done(1);  // a new thread takes the queued task
    // While threads are still being created the pool does not grow again,
    // however high the pressure.
    EXPECT_TRUE(wait_until([] { return __atomic_load_n(&creating_num, __ATOMIC_SEQ_CST) == 0; }));
    __atomic_store_n(&creating_num, 1, __ATOMIC_SEQ_CST);
    expand_cnt = 10;
    int grown = task_thds_num;
    check_task_handle_thds();
    EXPECT_EQ(task_thds_num, grown);
    __atomic_store_n(&creating_num, 0, __ATOMIC_SEQ_CST);
    expand_cnt = 0;
    busy.release(before);
    wait_done(before + 1);
    // An empty queue lowers the pressure count by one per check.
    expand_cnt = 3;
    while (task_queue_len > 0) usleep(1000);
    check_task_handle_thds();
    EXPECT_EQ(expand_cnt, 2);
}
