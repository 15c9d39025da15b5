// The lock table: grants, conversions (the merged mode after a wait), queue
// order, time-outs, wait_unlock, interrupts, a two-thread deadlock, kills and
// the global locks of a single node.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

void kill_root_trans(uint64_t tid);
uint64_t clear_corpse_trans(void*);
void report_lock_waiters();
void global_dead_lock_check();
bool glock_node_holds(uint64_t id, int32_t m);

namespace {

const uint64_t A = 0x6000000000000001ull, B = 0x6000000000000002ull;

struct Locks : testing::Test {
    void SetUp() override { tx::setup(1, 1); }
    void TearDown() override { tx::teardown(); }
};

// Waits until n threads wait in the lock table.
bool waiting(int n) {
    return tx::wait_for([n] { return __atomic_load_n(&lock_wait_n, __ATOMIC_SEQ_CST) == n; });
}

int32_t my_mode(uint64_t id) {
    LockOwner* o = trans_get_owner(id);
    return o ? o->mode : -1;
}

// The mode this transaction holds a global lock in, -1 none.
int32_t held(uint64_t id) { return my_mode(id | GLOCK_BIT); }

// A helper thread that takes a lock and keeps it until told to release.
struct Holder {
    tx::Worker w;
    std::atomic<int> state{0};  // 1 holding, 2 release asked
    void hold(uint64_t id, int32_t mode) {
        w.start([this, id, mode] {
            lock(id, mode, -1);
            state = 1;
            while (state != 2) usleep(1000);
            unlock(id, mode);
        });
        EXPECT_TRUE(tx::wait_for([this] { return state == 1; }));
    }
    int release() {
        state = 2;
        return w.join();
    }
};

TEST_F(Locks, GrantsAndImmediateConversions) {
    EXPECT_EQ(LOCK_GRANTED, lock(A, LOCK_NONE, -1));
    EXPECT_EQ(-1, my_mode(A));
    struct Step {
        int32_t ask, result, held;
    } steps[] = {
        {LOCK_S, LOCK_GRANTED, LOCK_S},
        {LOCK_IS, LOCK_HELD, LOCK_S},    // covered: no second ownership
        {LOCK_IX, LOCK_HELD, LOCK_SIX},  // alone on the item: converts at once
        {LOCK_X, LOCK_HELD, LOCK_X},
        {LOCK_S, LOCK_HELD, LOCK_X},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.result, lock(A, s.ask, -1)) << s.ask;
        EXPECT_EQ(s.held, my_mode(A)) << s.ask;
    }
    int owners = 0;
    TransCtl* me = curr_trans();
    for (XList* l = me->lock_owner_list.next; l != &me->lock_owner_list; l = l->next) owners++;
    EXPECT_EQ(1, owners);
    unlock(A, LOCK_NONE);  // mode none changes nothing
    EXPECT_EQ(LOCK_X, my_mode(A));
    unlock(A, LOCK_X);
    EXPECT_EQ(-1, my_mode(A));
    EXPECT_EQ(nullptr, find_lock_item(lock_bucket(A), A));  // the item went with its last owner
}

TEST_F(Locks, RefusalsTimeOutsAndQueueOrder) {
    Holder h;
    h.hold(A, LOCK_S);
    EXPECT_EQ(LOCK_REFUSED, lock(A, LOCK_X, 0));
    EXPECT_EQ(LOCK_REFUSED, lock(A, LOCK_X, 100));
    LockItem* it = find_lock_item(lock_bucket(A), A);
    ASSERT_NE(nullptr, it);
    EXPECT_TRUE(xlist_empty(&it->waiters));  // no queue entry left behind

    // An X request queues; a later IS waits behind it though IS fits beside S.
    tx::Worker x;
    std::atomic<int> got{0};
    x.start([&] { got = lock(A, LOCK_X, -1); unlock(A, LOCK_X); });
    ASSERT_TRUE(waiting(1));
    EXPECT_EQ(LOCK_REFUSED, lock(A, LOCK_IS, 0));
    EXPECT_EQ(0, h.release());
    EXPECT_EQ(0, x.join());
    EXPECT_EQ(LOCK_WAITED, got.load());
}

// A post on a waiter's semaphore that leaves it queued (another wait on the
// thread's semaphore woken late) neither refuses the wait as a time-out nor
// grants it: it waits on until its holder goes. A refused unlimited wait
// failed the statement with the lock time-out at once.
TEST_F(Locks, AStrayWakeLeavesTheWaiterWaiting) {
    for (int32_t timeout : {-1, 5000}) {
        Holder h;
        h.hold(A, LOCK_X);
        tx::Worker w;
        std::atomic<Thd*> thd{nullptr};
        std::atomic<int> got{0};
        w.start([&] {
            thd = curr_thd();
            got = lock(A, LOCK_S, timeout);
            if (got == LOCK_WAITED) unlock(A, LOCK_S);
        });
        ASSERT_TRUE(waiting(1));
        sem_post(&thd.load()->sem);
        usleep(100 * 1000);
        EXPECT_EQ(0, got.load()) << timeout;
        EXPECT_EQ(1, __atomic_load_n(&lock_wait_n, __ATOMIC_SEQ_CST)) << timeout;
        EXPECT_EQ(0, h.release());
        EXPECT_EQ(0, w.join());
        EXPECT_EQ(LOCK_WAITED, got.load()) << timeout;
    }
}

// A request granted on wake-up counts once: after its holder releases it,
// the lock is free (a double count left a granted X that nobody owned, so
// every later request waited for ever).
TEST_F(Locks, AWaiterGrantedOnWakeUpReleasesItsMode) {
    Holder h;
    h.hold(A, LOCK_IX);
    tx::Worker x, y;
    std::atomic<int> got_x{0}, got_y{0};
    std::atomic<bool> release_x{false};
    x.start([&] {
        got_x = lock(A, LOCK_X, -1);
        while (!release_x) usleep(1000);
        unlock(A, LOCK_X);
    });
    ASSERT_TRUE(waiting(1));
    // A second request queues behind the X; bounded, so a lost release
    // shows as a refusal instead of a hang.
    y.start([&] {
        got_y = lock(A, LOCK_IX, 5000);
        if (got_y == LOCK_WAITED) unlock(A, LOCK_IX);
    });
    ASSERT_TRUE(waiting(2));
    EXPECT_EQ(0, h.release());
    ASSERT_TRUE(tx::wait_for([&] { return got_x.load() != 0; }));
    EXPECT_EQ(LOCK_WAITED, got_x.load());
    release_x = true;
    EXPECT_EQ(0, x.join());
    EXPECT_EQ(0, y.join());
    EXPECT_EQ(LOCK_WAITED, got_y.load());
    EXPECT_EQ(nullptr, find_lock_item(lock_bucket(A), A));
}

// Three S holders: the first asks for X and queues; the second's X then
// conflicts with the queued request at once and keeps its S.
TEST_F(Locks, ConversionBehindAQueuedConversionFails) {
    Holder h2, h3;
    h2.hold(A, LOCK_S);
    h3.hold(A, LOCK_S);
    lock(A, LOCK_S, -1);
    tx::Worker first;
    std::atomic<int> got{0};
    // The worker holds S too and converts to X.
    first.start([&] {
        lock(A, LOCK_S, -1);
        got = lock(A, LOCK_X, 10000);
        unlock(A, LOCK_X);
    });
    ASSERT_TRUE(waiting(1));
    try {
        lock(A, LOCK_X, 10000);
        ADD_FAILURE() << "no error";
    } catch (LMEx1& e) {
        EXPECT_EQ(ERR_LOCK_TIMEOUT, e.idx);
        EXPECT_EQ(3, e.level);
    }
    EXPECT_EQ(LOCK_S, my_mode(A));
    unlock(A, LOCK_S);
    h2.release();
    h3.release();
    EXPECT_EQ(0, first.join());
    EXPECT_EQ(LOCK_CONVERTED, got.load());
}

// Two S holders: the second's X gives up its S, which lets the first's
// queued X through; the second then waits for X.
TEST_F(Locks, ConversionGivesUpItsModeWhileWaiting) {
    lock(A, LOCK_S, -1);
    tx::Worker first;
    std::atomic<int> got{0};
    std::atomic<bool> release{false};
    first.start([&] {
        lock(A, LOCK_S, -1);
        got = lock(A, LOCK_X, 10000);
        while (!release) usleep(1000);
        unlock(A, LOCK_X);
    });
    ASSERT_TRUE(waiting(1));
    tx::Worker rel;
    rel.start([&] {
        while (got == 0) usleep(1000);
        release = true;
    });
    EXPECT_EQ(LOCK_CONVERTED, lock(A, LOCK_X, 10000));
    EXPECT_EQ(LOCK_X, my_mode(A));
    EXPECT_EQ(LOCK_CONVERTED, got.load());
    unlock(A, LOCK_X);
    EXPECT_EQ(0, first.join());
    EXPECT_EQ(0, rel.join());
}

// A conversion granted after waiting holds the merged mode: S asking for IX
// ends with SIX.
TEST_F(Locks, ConversionAfterWaitHoldsTheMergedMode) {
    Holder h;
    h.hold(A, LOCK_S);
    lock(A, LOCK_S, -1);
    tx::Worker rel;
    rel.start([&] {
        waiting(1);
        h.release();
    });
    EXPECT_EQ(LOCK_CONVERTED, lock(A, LOCK_IX, 10000));
    EXPECT_EQ(LOCK_SIX, my_mode(A));
    unlock(A, LOCK_SIX);
    rel.join();
}

TEST_F(Locks, WaitUnlockNeverTakesTheLock) {
    EXPECT_EQ(1, wait_unlock(A, 0));  // nobody holds it
    lock(A, LOCK_X, -1);
    EXPECT_EQ(1, wait_unlock(A, 0));  // held by the caller's own transaction
    tx::Worker w;
    std::atomic<int> r0{9}, r1{9}, owned{9};
    w.start([&] {
        r0 = wait_unlock(A, 0);
        r1 = wait_unlock(A, -1);
        owned = trans_get_owner(A) != nullptr;
    });
    ASSERT_TRUE(waiting(1));
    unlock(A, LOCK_X);
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(0, r0.load());
    EXPECT_EQ(-1, r1.load());
    EXPECT_EQ(0, owned.load());
}

// The transaction's lock on its own id is an owner of the table like any
// other: its waiters see it, and an item already in place (an older id of
// the same low bits still held) is waited for.
TEST_F(Locks, TheOwnIdLockIsInTheTable) {
    const uint64_t id = trans_lock_id(0x123456);
    EXPECT_EQ(LOCK_GRANTED, lock_own_id(id));
    EXPECT_EQ(LOCK_X, my_mode(id));
    LockItem* it = find_lock_item(lock_bucket(id), id);
    ASSERT_NE(nullptr, it);
    EXPECT_EQ(1, it->granted[LOCK_X - 1]);
    tx::Worker w;
    std::atomic<int> r0{9}, r1{9};
    w.start([&] {
        r0 = wait_unlock(id, 0);
        r1 = wait_unlock(id, -1);
    });
    ASSERT_TRUE(waiting(1));
    unlock(id, LOCK_X);
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(0, r0.load());
    EXPECT_EQ(-1, r1.load());
    EXPECT_EQ(nullptr, find_lock_item(lock_bucket(id), id));

    Holder h;
    h.hold(id, LOCK_X);
    tx::Worker taker;
    std::atomic<int> rc{9};
    taker.start([&] {
        rc = lock_own_id(id);
        unlock(id, LOCK_X);
    });
    ASSERT_TRUE(waiting(1));
    EXPECT_EQ(9, rc.load());
    EXPECT_EQ(0, h.release());
    EXPECT_EQ(0, taker.join());
    EXPECT_EQ(LOCK_WAITED, rc.load());
}

TEST_F(Locks, InterruptedWaitersRaiseTheirCodes) {
    struct Case {
        int32_t code;
        int err;
    } cases[] = {{INTR_DEADLOCK, ERR_DEADLOCK}, {INTR_ABORT, ERR_ABORT}};
    lock(A, LOCK_X, -1);
    for (const Case& c : cases) {
        tx::Worker w;
        std::atomic<uint32_t> tid{0};
        w.start([&] {
            tid = curr_thd()->os_tid;
            lock(A, LOCK_S, -1);
        });
        ASSERT_TRUE(waiting(1));
        EXPECT_TRUE(abort_lock_waiter(tid, c.code));
        EXPECT_EQ(c.err, w.join()) << c.code;
    }
    LockItem* it = find_lock_item(lock_bucket(A), A);
    ASSERT_NE(nullptr, it);
    EXPECT_TRUE(xlist_empty(&it->waiters));
    unlock(A, LOCK_X);
}

// Inside a NoIntrScope (a rollback) no interrupt ends a lock(): a code
// pending at the call is neither raised nor lost, a wait that an
// interrupt ends is queued again until the grant, and a kill's abort stays
// pending for after the scope.
TEST_F(Locks, NoInterruptEndsALockInsideANoIntrScope) {
    struct Case {
        int32_t pending, wake, left;
    } cases[] = {
        {INTR_ABORT, 0, INTR_ABORT},
        {0, INTR_ABORT, INTR_ABORT},
        {0, INTR_DEADLOCK, 0},
        {INTR_ABORT, INTR_DEADLOCK, INTR_ABORT},
    };
    LockItem* it = nullptr;
    auto queued = [&] { return tx::wait_for([&] { return it && !xlist_empty(&it->waiters); }); };
    for (const Case& c : cases) {
        lock(A, LOCK_X, -1);
        it = find_lock_item(lock_bucket(A), A);
        tx::Worker w;
        std::atomic<uint32_t> tid{0};
        std::atomic<int> rc{-1}, mode{-1}, left{-1};
        w.start([&] {
            tid = curr_thd()->os_tid;
            NoIntrScope scope;
            curr_thd()->intr_code = c.pending;
            rc = lock(A, LOCK_S, -1);
            mode = my_mode(A);
            left = curr_thd()->intr_code;
            curr_thd()->intr_code = 0;
            unlock(A, LOCK_S);
        });
        ASSERT_TRUE(queued()) << c.pending << " " << c.wake;
        if (c.wake) {
            EXPECT_TRUE(abort_lock_waiter(tid, c.wake));
            ASSERT_TRUE(queued()) << c.wake;  // queued again
        }
        unlock(A, LOCK_X);
        EXPECT_EQ(0, w.join()) << c.pending << " " << c.wake;
        EXPECT_EQ(LOCK_WAITED, rc.load());
        EXPECT_EQ(LOCK_S, mode.load());
        EXPECT_EQ(c.left, left.load());
    }
}

// Two threads each hold one lock and wait for the other's: the checker picks
// one victim (14001); the other gets its lock.
TEST_F(Locks, TwoThreadDeadlockEndsWithOneVictim) {
    dlock_check_delay = 1000;
    std::atomic<int> step{0};
    tx::Worker t1, t2;
    std::atomic<int> r1{0}, r2{0};
    t1.start([&] {
        lock(A, LOCK_X, -1);
        step++;
        while (step < 2) usleep(1000);
        r1 = lock(B, LOCK_X, -1);
    });
    t2.start([&] {
        lock(B, LOCK_X, -1);
        step++;
        while (step < 2) usleep(1000);
        r2 = lock(A, LOCK_X, -1);
    });
    ASSERT_TRUE(waiting(2));
    sys_time += 10;  // both have waited long enough to be reported
    report_lock_waiters();
    sys_time += 1;
    global_dead_lock_check();
    int e1 = t1.join(), e2 = t2.join();
    EXPECT_EQ(1, (e1 == ERR_DEADLOCK) + (e2 == ERR_DEADLOCK));
    EXPECT_EQ(1, (r1 == LOCK_WAITED) + (r2 == LOCK_WAITED));
}

TEST_F(Locks, KillWakesALockWaiterAndRefusesBadTargets) {
    lock(A, LOCK_X, -1);
    tx::Worker w;
    std::atomic<uint64_t> tid{0};
    w.start([&] {
        tx_model->begin_trans(false);
        tid = curr_trans()->l_tid;
        lock(A, LOCK_S, -1);
    });
    ASSERT_TRUE(waiting(1));
    kill_root_trans(tid);
    EXPECT_EQ(ERR_ABORT, w.join());
    unlock(A, LOCK_X);

    struct Case {
        const char* what;
        int err;
    } cases[] = {{"unknown id", ERR_NO_ROOT_TRANS}, {"own transaction", ERR_KILL_CURR_TRANS}};
    tx_model->begin_trans(false);
    for (const Case& c : cases) {
        uint64_t t = c.err == ERR_NO_ROOT_TRANS ? curr_trans()->l_tid + 100000 : curr_trans()->l_tid;
        try {
            kill_root_trans(t);
            ADD_FAILURE() << c.what;
        } catch (LMEx& e) {
            EXPECT_EQ(c.err, e.idx) << c.what;
        }
    }
    tx_model->commit_trans(curr_trans());
}

// The clean-up job acts only when the oldest active id stayed the same for a
// whole interval, and kills a root far older than the next id.
TEST_F(Locks, CorpseCleanUpKillsVeryOldRoots) {
    TransCtl* old = take_trans_ctl();
    tx_model->init_trans(old, false);
    uint64_t id = old->l_tid;
    g_ctl_var.next_tid = id + 0x8000001;
    EXPECT_EQ(id, clear_corpse_trans(nullptr));  // oldest changed: nothing done
    EXPECT_TRUE(old->active);
    clear_corpse_trans(nullptr);
    EXPECT_FALSE(old->active);
    EXPECT_EQ(nullptr, get_trans_ctl(id));
    give_trans_ctl(old);
}

// Global locks on one node: a mode the node was granted stays with it after
// its last local owner (S), so a second S is granted locally; X goes back to
// the master as soon as its owner releases it.
TEST_F(Locks, GlobalModesStayOrGoBack) {
    EXPECT_EQ(LOCK_GRANTED, glock(A, LOCK_S, -1));
    gunlock(A, LOCK_S);
    EXPECT_TRUE(glock_node_holds(A, LOCK_S));
    tx::Worker w;
    std::atomic<int> r{0};
    w.start([&] { r = glock(A, LOCK_S, 0); gunlock(A, LOCK_S); });
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(LOCK_GRANTED, r.load());

    EXPECT_EQ(LOCK_GRANTED, glock(B, LOCK_X, -1));
    EXPECT_TRUE(glock_node_holds(B, LOCK_X));
    EXPECT_EQ(-1, my_mode(B));  // the local lock of the same value is another lock
    gunlock(B, LOCK_X);
    EXPECT_FALSE(glock_node_holds(B, LOCK_X));
    gunlock(B, LOCK_NONE);  // not owned: traced, nothing else
}

// A look-up gives back the shared object locks it took after its mark and
// nothing else: not a lock held before, not one of another mode, not one a
// plan references; a mark no longer owned gives back nothing.
TEST_F(Locks, SharedLocksTakenSinceAMarkAreGivenBack) {
    const uint64_t C = A + 2, D = A + 3, E = A + 4, F = A + 5;
    ASSERT_EQ(LOCK_GRANTED, glock(A, LOCK_S, -1));
    LockMark mark = lock_mark();
    ASSERT_NE(mark.owner, nullptr);
    EXPECT_EQ(LOCK_GRANTED, glock(B, LOCK_S, -1));
    EXPECT_EQ(LOCK_GRANTED, glock(C, LOCK_X, -1));
    EXPECT_EQ(LOCK_GRANTED, glock(D, LOCK_IS, -1));
    EXPECT_EQ(LOCK_HELD, glock(A, LOCK_S, -1));
    ASSERT_NE(inc_lock_ref(E), nullptr);  // IX, referenced
    EXPECT_EQ(LOCK_GRANTED, glock(F, LOCK_S, -1));
    trans_get_owner(F | GLOCK_BIT)->ref_count++;
    release_shared_locks_since(mark);
    EXPECT_EQ(LOCK_S, held(A));
    EXPECT_EQ(-1, held(B));
    EXPECT_EQ(LOCK_X, held(C));
    EXPECT_EQ(-1, held(D));
    EXPECT_EQ(LOCK_IX, held(E));
    EXPECT_EQ(LOCK_S, held(F));
    trans_get_owner(F | GLOCK_BIT)->ref_count--;

    // The mark released meanwhile: nothing goes.
    EXPECT_EQ(LOCK_GRANTED, glock(B, LOCK_S, -1));
    LockMark gone = lock_mark();
    EXPECT_EQ(LOCK_GRANTED, glock(D, LOCK_S, -1));
    gunlock(B, LOCK_S);
    release_shared_locks_since(gone);
    EXPECT_EQ(LOCK_S, held(D));
    dec_lock_ref(E);
    free_trans_locks(curr_trans());
}

// A lock held before the mark and converted after it, through a wait,
// stays: the wait re-links its owner ahead of the ones taken since.
TEST_F(Locks, ALockConvertedAfterAWaitIsNotTakenSinceTheMark) {
    ASSERT_EQ(LOCK_GRANTED, glock(A, LOCK_IS, -1));
    ASSERT_EQ(LOCK_GRANTED, glock(B, LOCK_S, -1));
    LockMark mark = lock_mark();
    ASSERT_EQ(mark.owner, trans_get_owner(B | GLOCK_BIT));
    std::atomic<int> state{0};
    tx::Worker ix;
    ix.start([&] {
        glock(A, LOCK_IX, -1);
        state = 1;
        waiting(1);
        gunlock(A, LOCK_IX);
    });
    ASSERT_TRUE(tx::wait_for([&] { return state == 1; }));
    EXPECT_EQ(LOCK_CONVERTED, glock(A, LOCK_S, 10000));
    EXPECT_EQ(0, ix.join());
    EXPECT_EQ(mark.owner, lock_mark().owner);
    release_shared_locks_since(mark);
    EXPECT_EQ(LOCK_S, held(A));
    EXPECT_EQ(LOCK_S, held(B));
    free_trans_locks(curr_trans());
}

// A refused statement gives back every lock taken since its mark and takes
// the locks it raised back to their modes at the mark, the first raise
// after it deciding (also one made through a wait); a raise before the
// mark, a lock taken since and raised, and a referenced lock stay as they
// are.
TEST_F(Locks, ALockRaisedSinceTheMarkGoesBackToItsMode) {
    const uint64_t C = A + 2, D = A + 3, E = A + 4, F = A + 5;
    ASSERT_EQ(LOCK_GRANTED, glock(A, LOCK_IS, -1));
    ASSERT_EQ(LOCK_GRANTED, glock(B, LOCK_IS, -1));
    ASSERT_EQ(LOCK_HELD, glock(B, LOCK_IX, -1));  // before the mark
    ASSERT_EQ(LOCK_GRANTED, glock(C, LOCK_S, -1));
    ASSERT_NE(inc_lock_ref(E), nullptr);  // IX, referenced
    ASSERT_EQ(LOCK_GRANTED, glock(F, LOCK_IS, -1));
    LockMark mark = lock_mark();
    EXPECT_EQ(LOCK_HELD, glock(A, LOCK_IX, -1));
    glock(A, LOCK_X, -1);
    glock(E, LOCK_X, -1);
    EXPECT_EQ(LOCK_GRANTED, glock(D, LOCK_IS, -1));
    glock(D, LOCK_X, -1);
    EXPECT_EQ(LOCK_X, held(A));
    EXPECT_EQ(LOCK_X, held(E));
    EXPECT_EQ(LOCK_X, held(D));
    // F is raised through a wait for another transaction's IX.
    std::atomic<int> state{0};
    tx::Worker ix;
    ix.start([&] {
        glock(F, LOCK_IX, -1);
        state = 1;
        waiting(1);
        gunlock(F, LOCK_IX);
    });
    ASSERT_TRUE(tx::wait_for([&] { return state == 1; }));
    EXPECT_EQ(LOCK_CONVERTED, glock(F, LOCK_S, 10000));
    EXPECT_EQ(0, ix.join());
    release_locks_since(mark);
    EXPECT_EQ(LOCK_IS, held(A));
    EXPECT_EQ(LOCK_IX, held(B));
    EXPECT_EQ(LOCK_S, held(C));
    EXPECT_EQ(-1, held(D));
    EXPECT_EQ(LOCK_X, held(E));
    EXPECT_EQ(LOCK_IS, held(F));
    // Taken back, a raise is not taken back again by a later refusal.
    LockMark later = lock_mark();
    EXPECT_EQ(LOCK_HELD, glock(A, LOCK_IX, -1));
    release_locks_since(later);
    EXPECT_EQ(LOCK_IS, held(A));
    release_locks_since(mark);
    EXPECT_EQ(LOCK_IS, held(A));
    dec_lock_ref(E);
    free_trans_locks(curr_trans());
}

}  // namespace
