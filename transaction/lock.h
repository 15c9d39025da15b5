// The lock table: transactions take 64-bit lock identifiers in one of five
// modes; local and cluster-wide (bit 59) locks share the table.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "memory/xlist.h"
#include "runtime/seam.h"

struct Thd;
struct MemCtx;
struct TransCtl;

#include "transaction/lock_mode.h"

// Results of lock, glock and wait_unlock.
enum { LOCK_REFUSED = 0, LOCK_GRANTED = 1, LOCK_HELD = 3, LOCK_WAITED = 5, LOCK_CONVERTED = 7 };

// Wait states of a thread (Thd::wait_state).
enum { WS_NONE = 1, WS_GLOCK = 4, WS_GLOCK_T = 5, WS_LOCK = 6, WS_LOCK_T = 7, WS_UNLOCK = 8, WS_UNLOCK_T = 9 };

// Interrupt codes (Thd::intr_code).
// INTR_REFUSED: the lock waited for was parked past its session
// (park_lock_ref); the wait ends with the lock time-out error.
enum { INTR_ABORT = 101, INTR_DEADLOCK = 102, INTR_REFUSED = 103 };

const uint64_t GLOCK_BIT = 1ull << 59;

// The global deadlock check's report of the locks a transaction of this
// node owns (resource node: this node) on behalf of a waiting thread of
// waiter_node; nothing is sent for no ids. The proxy code's ownership
// reports (control actions 10 and 11, transaction/rtrans.cpp) end here.
template <class T> struct XVector;
void report_own_resrc(uint16_t waiter_node, int thread_id, uint16_t resource_node, XVector<uint64_t>& ids);

struct LockItem {
    uint64_t lock_id;
    XList bucket_link;
    XList waiters;       // Thd::lock_link, front first
    XList owners;        // LockOwner::item_link, new at the tail
    int16_t granted[5];  // per mode S, X, IS, IX, SIX
    uint16_t gmodes;
    uint16_t greq_modes;
    uint16_t revoke_modes;
    uint16_t part;  // its partition (lock_part_mutex)
};

struct LockOwner {
    LockItem* item;
    int32_t mode;
    int32_t ref_count;
    XList item_link;
    XList trans_link;
    TransCtl* trans;
    // Order of creation, process-wide. The transaction's owner list is not
    // in taking order: a conversion that waited re-links its owner first.
    uint64_t seq;
};

extern const char* const lockt_names[6];
extern const uint8_t lock_compatible_tab[5][5];
extern const int32_t lock_merge_tab[5][5];
extern const uint8_t lock_ge_tab[6][6];

// Statistics. The owners granted per mode (S, X, IS, IX, SIX) are counted
// per partition, under its mutex: one counter that every lock and release
// on every core changed moved its cache line between the cores each time.
int32_t lock_granted_num(int mode_index);
void lock_count_granted(LockItem* it, int32_t mode, int32_t d);  // partition mutex held
extern int64_t lock_req_n;
extern int64_t dead_lock_n;
extern int32_t lock_wait_n;
extern XList lock_wait_list;
extern pthread_mutex_t wait_que_lock;

void init_lock_mgr(int size);
LM_UP int lock(uint64_t id, int32_t mode, int32_t timeout_ms);
// The running transaction's X lock on its own id (trans_lock_id), taken once
// at its first change, without limit. Nobody else takes a lock on that id
// (the waiters for its end only look for its item), and the transaction
// took none on it before, so a new item is granted at once, without a look
// through the transaction's owners; an item in place (an older id of the
// same low bits still held) sends the request the general way.
int lock_own_id(uint64_t id);
void degrade_lock(uint64_t id, int32_t mode);
LM_UP void unlock(uint64_t id, int32_t mode);
void unlock(LockOwner* owner);
// An allocation lock (kind 7) or a store lock (kind 6) in IX for a moment,
// beside the table: true when held so (give it back with unlock_ix_fast
// before any other lock is waited for), false when a strong holder or
// request of its store is about or its slot serves another store (take it
// from the table then).
LM_UP bool lock_ix_fast(uint64_t id);
LM_UP void unlock_ix_fast(uint64_t id);
// Waits until lock id is free: 1 when it was free at once, -1 when it came
// free during the wait, 0 when ms passed first (or ms is 0 and it is held). A lock
// of this transaction passes at once; one held by a transaction this
// autonomous one runs inside raises the deadlock error, since that one
// waits for this one.
int wait_unlock(uint64_t id, int ms);
// The running statement's lock wait time-out as lock, glock and wait_unlock
// take it (-1 without limit, 0 no wait, n milliseconds), from the thread's
// lock_wait_ms.
int32_t thd_lock_timeout();
// Ends every lock wait of the calling thread that has a time-out of its own
// by deadline_ms (monotonic clock, milliseconds; 0: none), as a time-out;
// returns the deadline it replaces. Unlimited waits (-1) are left alone:
// their callers take the grant for sure. A login's logon triggers run under
// one, with the statements' own lock time-out made finite, so that no row
// another session holds keeps the login and its worker thread for ever.
int64_t set_lock_deadline(int64_t deadline_ms);
// The milliseconds left before the calling thread's lock deadline, or -1
// when it has none: a statement's WAIT without a limit waits that long.
int32_t lock_deadline_left_ms();
int64_t lock_clock_ms();
LockOwner* trans_get_owner(uint64_t id);
LockOwner* trans_remove_owner(uint64_t id);

// Cluster-wide locks (this node as master on a single node).
void init_glock_mgr(int size);
int glock(uint64_t id, int32_t mode, int32_t timeout_ms);
void degrade_glock(uint64_t id, int32_t mode);
void gunlock(uint64_t id, int32_t mode);
void gunlock(LockOwner* owner);
// Ends every wait for the object lock id with the lock time-out error (its
// holder never gives it back).
void refuse_gwaiters(uint64_t id);

// While one is alive on a thread, no interrupt ends its lock() calls: a
// rollback must undo every item whatever cancel, kill or deadlock verdict
// arrives meanwhile (what it waits for never waits for it: the holders of
// the locks a rollback takes wait for nothing while they hold them). A
// pending interrupt is neither raised nor cleared, a wait ended by one is
// queued again, and a kill's abort stays pending for after the rollback.
// glock and wait_unlock are not covered: a rollback calls neither.
struct NoIntrScope {
    NoIntrScope();
    ~NoIntrScope();
    NoIntrScope(const NoIntrScope&) = delete;
    NoIntrScope& operator=(const NoIntrScope&) = delete;
};
// Whether the calling thread is inside a NoIntrScope (other waits of a
// rollback, such as the redo barrier's, leave the interrupt pending too).
bool intr_deferred();

// Wakes a thread of this node out of a lock wait with an interrupt code
// (101 abort, 102 deadlock victim); false when it is not waiting.
bool abort_lock_waiter(uint32_t os_tid, int32_t code);

// Calls fn for every lock item, bucket by bucket, each bucket under its
// partition mutex (fn must not lock; a raise unwinds through the guard).
void walk_lock_items(void (*fn)(LockItem* item, void* arg), void* arg);

// One master item of the cluster-wide lock table as the listings see it (an
// item with more than 64 owner or waiting records comes in several views;
// first marks the first).
struct GLockView {
    uint64_t gid;
    const int16_t* counts;      // nodes holding each mode S, X, IS, IX, SIX
    const uint16_t* nodes;      // node_num owning nodes
    const uint16_t* node_mask;  // the modes of each (bit m for mode m)
    int32_t node_num;
    const uint16_t* wait_nodes;  // wait_num waiting nodes, in queue order
    const int32_t* wait_modes;   // the mode each asks for
    int32_t wait_num;
    bool first;
};
// Calls fn for every master item under the master table's lock (fn must
// not lock).
void walk_glock_items(void (*fn)(const GLockView* item, void* arg), void* arg);

// Global-lock steps the local lock manager calls under the item's partition
// mutex: the node's request for the thread's mode is withdrawn when the
// thread is first in the queue (before it is taken off); an item left
// unused gives back X and SIX, and is dropped with what it still asks for.
void cancel_glock_req(LockItem* item, Thd* thd);
void glock_after_release(LockItem* item);

// Deadlock reports to the active master (direct calls when this node is
// it; report_own_resrc above is the ownership report, global identifiers
// filed under node 0): a waiting thread's wait, and the end of its wait.
void report_wait_resrc(uint16_t waiter_node, int32_t tid, uint16_t rnode, uint64_t id);
void cancel_gdl_check(uint32_t tid);
void request_gdl_check(Thd* t);
// One reporting pass over this node's lock waiters; one detection pass.
void report_lock_waiters();
void global_dead_lock_check();

// Internals shared by the local and global halves.
struct LockPart;
uint32_t lock_bucket(uint64_t id);
pthread_mutex_t* lock_part_mutex(uint64_t id);
LockItem* find_lock_item(uint32_t bucket, uint64_t id);
// Items and owners are made and freed under their partition's mutex, which
// also guards the partition's lists of free ones.
LockItem* make_lock_item(uint32_t bucket, uint64_t id);
void free_lock_item(LockItem* item);
LockOwner* make_lock_owner(TransCtl* trans, LockItem* item, int32_t mode);
void free_lock_owner(LockOwner* owner);
// The process-wide order of owner creations and conversions
// (LockOwner::seq): the next number, and the last one given.
uint64_t next_lock_seq();
uint64_t lock_seq_now();
void add_lock_waiter(LockItem* item, Thd* thd, int32_t mode, LockOwner* owner);
void wakeup_lwaiters(LockItem* item, XList& out);
void join_lock_wait_queue(Thd* thd);
void leave_lock_wait_queue(Thd* thd);
void wake_collected(XList& out);
void clear_wait(Thd* t);
// The wait after queuing (partition mutex pm released): untimed waits sleep
// until posted; a timed one that finds itself still queued takes itself off
// under pm, runs off_queue(item, out, arg) there and returns true. Interrupt
// codes are raised before returning.
bool lock_wait(Thd* t, LockItem* it, pthread_mutex_t* pm, int timeout, void (*off_queue)(LockItem*, XList&, void*),
               void* arg);
void check_lock_intr();

// The pools of the lock table, the global lock table and the deadlock check
// (their sizes show in the monitor view). Weak: the view reaches them
// without the transaction layer in its link.
extern MemCtx* lock_mem __attribute__((weak));
extern MemCtx* glock_mem __attribute__((weak));
extern MemCtx* dlock_chk_mem __attribute__((weak));
