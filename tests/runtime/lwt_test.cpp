// Light-weight thread scheduler on one worker: light-weight semaphores with
// and without time limits, and the timer queue's order. The worker runs ready
// threads first in first out, so a marker thread made after others runs only
// once those have blocked.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore.h>
#include <vector>

#include "memory/memctx.h"
#include "runtime/lwt.h"
#include "runtime/startup.h"

namespace {

struct Waiter {
    int id;
    LSema* sema;
    int ms;          // time limit; 0: none; -1: lwt_sleep(sleep_ms)
    int sleep_ms;
    int result = -9;
    std::atomic<bool> done{false};
};

std::mutex mu;
std::vector<int> woken;

void wait_body(void* arg) {
    Waiter* w = (Waiter*)arg;
    if (w->ms == -1)
        w->result = lwt_sleep(w->sleep_ms);
    else if (w->ms > 0)
        w->result = dec_lsema(*w->sema, w->ms);
    else
        w->result = dec_lsema(*w->sema);
    {
        std::lock_guard<std::mutex> g(mu);
        woken.push_back(w->id);
    }
    w->done = true;
}

sem_t marker_sem;
void marker_body(void*) { sem_post(&marker_sem); }

// Returns once every light-weight thread made before has run until it blocked.
void settle() {
    create_lwt(g_mem, marker_body, nullptr);
    sem_wait(&marker_sem);
}

void wait_done(const Waiter& w) {
    while (!w.done.load()) usleep(1000);
}

class Lwts : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        make_lwt_keys();
        sem_init(&marker_sem, 0, 0);
        init_lwt_system(1);
    }
    void SetUp() override {
        std::lock_guard<std::mutex> g(mu);
        woken.clear();
    }
};

}  // namespace

TEST_F(Lwts, PWithCountTakesItAtOnce) {
    LSema s;
    init_lsema(s, 1);
    Waiter w{1, &s, 0, 0};
    create_lwt(g_mem, wait_body, &w);
    wait_done(w);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(s.sema_count, 0);
}

TEST_F(Lwts, VWakesOnlyTheOldestWaiterAndKeepsTheCount) {
    LSema s;
    init_lsema(s, 0);
    Waiter a{1, &s, 0, 0}, b{2, &s, 0, 0};
    create_lwt(g_mem, wait_body, &a);
    create_lwt(g_mem, wait_body, &b);
    settle();
    inc_lsema(s);
    wait_done(a);
    settle();
    EXPECT_FALSE(b.done.load());
    EXPECT_EQ(s.sema_count, 0);
    inc_lsema(s);
    wait_done(b);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    inc_lsema(s);  // no waiter left: the count rises
    EXPECT_EQ(s.sema_count, 1);
}

TEST_F(Lwts, TimedWaitEndsByTimeOrByV) {
    LSema s;
    init_lsema(s, 0);
    sys_clock = 1000;
    Waiter a{1, &s, 10, 0}, b{2, &s, 1000, 0};
    create_lwt(g_mem, wait_body, &a);
    create_lwt(g_mem, wait_body, &b);
    settle();
    sys_clock = 1009;
    wakeup_expire_lwts();
    settle();
    EXPECT_FALSE(a.done.load());
    sys_clock = 1010;
    wakeup_expire_lwts();
    wait_done(a);
    EXPECT_EQ(a.result, 1);
    // a left the waiters when its time came: this V goes to b.
    inc_lsema(s);
    wait_done(b);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(s.sema_count, 0);
    // b left the timer queue when woken: its time passing wakes nothing.
    sys_clock = 5000;
    wakeup_expire_lwts();
    inc_lsema(s);
    EXPECT_EQ(s.sema_count, 1);
}

TEST_F(Lwts, EqualWakeTimesWakeInEntryOrder) {
    sys_clock = 2000;
    Waiter a{1, nullptr, -1, 5}, b{2, nullptr, -1, 5}, c{3, nullptr, -1, 5}, d{4, nullptr, -1, 3};
    for (Waiter* w : {&a, &b, &c, &d}) create_lwt(g_mem, wait_body, w);
    settle();
    wakeup_expire_lwts();  // nothing due yet
    sys_clock = 2005;
    wakeup_expire_lwts();
    for (Waiter* w : {&a, &b, &c, &d}) wait_done(*w);
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(woken, (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(a.result, 1);
}
