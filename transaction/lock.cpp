// The local lock manager: a striped hash table of lock items, each with its
// owners (one per transaction) and a queue of waiting threads.
//
// A thread's wait state (Thd::wait_state):
//   1 not waiting --lock queues--> 6 (no time-out) / 7 (time-out)
//   1 --wait_unlock queues--> 8 / 9
//   6..9 --granted by a releasing thread, timed out, interrupted--> 1
// Invariants:
//   1. Whoever changes a wait state, an item's queue, owners or counts holds
//      the item's partition mutex.
//   2. A grant is made whole by the releasing thread under the partition
//      mutex: a woken waiter finds its ownership in place.
//   3. Waiters are served strictly in queue order; a conversion queues at the
//      front, a new request at the tail.
//   4. A conversion granted after waiting holds lock_merge_tab[held][asked]
//      (an S holder that waited for IX holds SIX), and is granted only when
//      that merged mode fits.
//   5. Allocation locks (kind 7) and store locks (kind 6) are also held in
//      IX outside the table, for the moment of one row's append or one
//      entry's insertion into a B-tree let (lock_ix_fast): such a hold
//      exists only while its slot counts no strong owner (S, X, SIX) or
//      request, and a strong lock is granted only once its slot has no such
//      hold left (drain_ix_fast). A fast hold never waits for a lock of the
//      table, so the drain ends.
#define LM_CALL_UP  // the client's cancel, read by the executor's layer (sql/exec/client_cancel.h)
#include "transaction/lock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/adaptive_mutex.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/exec/client_cancel.h"
#include "transaction/trans.h"

const char* const lockt_names[6] = {"", "S", "X", "IS", "IX", "SIX"};

const uint8_t lock_compatible_tab[5][5] = {
    {1, 0, 1, 0, 0},
    {0, 0, 0, 0, 0},
    {1, 0, 1, 1, 1},
    {0, 0, 1, 1, 0},
    {0, 0, 1, 0, 0},
};

const int32_t lock_merge_tab[5][5] = {
    {LOCK_S, LOCK_X, LOCK_S, LOCK_SIX, LOCK_SIX},
    {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},
    {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_IX, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX},
};

const uint8_t lock_ge_tab[6][6] = {
    {1, 0, 0, 0, 0, 0},
    {1, 1, 0, 1, 0, 0},
    {1, 1, 1, 1, 1, 1},
    {1, 0, 0, 1, 0, 0},
    {1, 0, 0, 1, 1, 0},
    {1, 1, 0, 1, 1, 1},
};

int64_t lock_req_n;
int64_t dead_lock_n;
int32_t lock_wait_n;
XList lock_wait_list = {&lock_wait_list, &lock_wait_list};
pthread_mutex_t wait_que_lock = PTHREAD_MUTEX_INITIALIZER;

enum { FREE_KEEP = 2000 };

// The free items and owners of a partition are kept under its mutex: every
// item or owner is made and freed by a holder of its partition's mutex
// (lock, unlock, degrade, the grants of a release, a waiter's withdrawal,
// and the same steps of the global locks), so the lists need no mutex of
// their own.
struct alignas(128) LockPart {  // its own lines: neighbouring parts are taken on other cores
    pthread_mutex_t spin;
    LockItem* free_locks;   // chained through bucket_link.next
    LockOwner* free_owners; // chained through item_link.next
    int32_t free_lock_num;
    int32_t free_owner_num;
    int32_t granted_n[5];  // owners granted per mode, under spin
};

static XList* lock_table;
static uint32_t lock_tab_size;
static uint32_t lock_para_num = 1;
static LockPart lock_parts[256];
MemCtx* lock_mem;

// Short IX holds beside the table (invariant 5). Every inserter of a store
// takes its allocation lock in IX for one append, and every inserter of an
// index its let's store lock in IX for one entry; in the table each is an
// owner made, linked and freed under the partition mutex that all
// inserters of the store share. Each kind has its own slots. A slot serves
// the first store that uses it (its tag, kept for good); the stores that
// share its index after that take the table's way. strong counts the
// strong owners and requests of every id of the index, so a strong request
// of another store only sends the tag's inserters the table's way a moment.
struct alignas(64) IxFast {
    int32_t strong;
    int32_t weak;
    uint32_t tag;  // store number + 1; 0 while the slot is free
};
static IxFast alloc_fast[1024];  // allocation locks (kind 7)
static IxFast store_fast[1024];  // store locks (kind 6)

// Kinds 7 and 6, not cluster-wide (bit 59 clear).
static bool fast_kind(uint64_t id) { return (id >> 59) == 0xE || (id >> 59) == 0xC; }
static bool strong_mode(int32_t m) { return m == LOCK_S || m == LOCK_X || m == LOCK_SIX; }
static IxFast* fast_slot(uint64_t id) {
    return &((id >> 59) == 0xE ? alloc_fast : store_fast)[(uint32_t)id % 1024];
}

bool lock_ix_fast(uint64_t id) {
    if (!fast_kind(id)) return false;
    IxFast* f = fast_slot(id);
    uint32_t tag = (uint32_t)id + 1, was = __atomic_load_n(&f->tag, __ATOMIC_SEQ_CST);
    if (was != tag && !(was == 0 && __atomic_compare_exchange_n(&f->tag, &was, tag, false, __ATOMIC_SEQ_CST,
                                                                __ATOMIC_SEQ_CST)))
        return false;
    // The hold is counted before the strong count is read; a strong request
    // counts itself before it reads the holds: one of the two sees the other.
    __atomic_add_fetch(&f->weak, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&f->strong, __ATOMIC_SEQ_CST) == 0) return true;
    __atomic_sub_fetch(&f->weak, 1, __ATOMIC_SEQ_CST);
    return false;
}

void unlock_ix_fast(uint64_t id) { __atomic_sub_fetch(&fast_slot(id)->weak, 1, __ATOMIC_SEQ_CST); }

// Waits out the fast holds of the id (its strong lock granted): appends or
// let insertions in progress, each done within its block locks and redo
// registration.
static void drain_ix_fast(uint64_t id) {
    IxFast* f = fast_slot(id);
    if (__atomic_load_n(&f->tag, __ATOMIC_SEQ_CST) != (uint32_t)id + 1) return;
    for (int i = 0; __atomic_load_n(&f->weak, __ATOMIC_SEQ_CST) != 0; i++) {
        if (i < 200)
            sched_yield();
        else
            usleep(50);
    }
}

static void strong_count(uint64_t id, int32_t d) { __atomic_add_fetch(&fast_slot(id)->strong, d, __ATOMIC_SEQ_CST); }

uint32_t lock_bucket(uint64_t id) {
    uint64_t h = (uint64_t)(int64_t)(int32_t)(uint32_t)id ^ ((id >> 32) * 37);
    return (uint32_t)((h % 1048583) % lock_tab_size);
}

static LockPart* part_of(uint32_t bucket) { return &lock_parts[bucket % lock_para_num]; }
pthread_mutex_t* lock_part_mutex(uint64_t id) { return &part_of(lock_bucket(id))->spin; }

void init_lock_mgr(int size) {
    lock_para_num = cata_parti_num < 1 ? 1 : cata_parti_num > 256 ? 256 : (uint32_t)cata_parti_num;
    if (!lock_mem) lock_mem = create_bin_mem(g_mem, 1 << 20, true, 0);
    if (lock_table) mc_free(lock_table);
    lock_table = (XList*)mc_alloc0(lock_mem, (uint32_t)size * sizeof(XList));
    for (int i = 0; i < size; i++) xlist_init(&lock_table[i]);
    lock_tab_size = (uint32_t)size;
    static bool mutexes_made;
    for (auto& p : lock_parts) {
        if (!mutexes_made) init_adaptive_mutex(&p.spin);
        p.free_locks = nullptr;
        p.free_owners = nullptr;
        p.free_lock_num = p.free_owner_num = 0;
        memset(p.granted_n, 0, sizeof p.granted_n);
    }
    mutexes_made = true;
    xlist_init(&lock_wait_list);
    lock_wait_n = 0;
}

void walk_lock_items(void (*fn)(LockItem*, void*), void* arg) {
    for (uint32_t b = 0; lock_table && b < lock_tab_size; b++) {
        pthread_mutex_t* m = &part_of(b)->spin;
        pthread_mutex_lock(m);
        struct Unlock {
            pthread_mutex_t* m;
            ~Unlock() { pthread_mutex_unlock(m); }
        } guard{m};
        XList* h = &lock_table[b];
        for (XList* l = h->next; l != h; l = l->next) fn(XLIST_ENTRY(l, LockItem, bucket_link), arg);
    }
}

// ---- records -------------------------------------------------------------------

LockItem* find_lock_item(uint32_t bucket, uint64_t id) {
    XList* h = &lock_table[bucket];
    for (XList* l = h->next; l != h; l = l->next) {
        LockItem* it = XLIST_ENTRY(l, LockItem, bucket_link);
        if (it->lock_id == id) return it;
    }
    return nullptr;
}

// A few free items and owners kept by each thread, before the partitions'
// lists: a transaction's own-id lock and its object locks are made again by
// the thread that freed them at its last commit, in memory still in its
// core's cache (a partition's list hands out what another core wrote
// last). Nobody else refers to a kept one; a thread that ends gives them
// back to lock_mem.
namespace {
struct ThdLockSpare {
    enum { KEEP = 4 };
    LockItem* items[KEEP];
    LockOwner* owners[KEEP];
    int n_items = 0, n_owners = 0;
    ~ThdLockSpare() {
        while (n_items > 0) mc_free(items[--n_items]);
        while (n_owners > 0) mc_free(owners[--n_owners]);
    }
};
thread_local ThdLockSpare lock_spare;
}  // namespace

LockItem* make_lock_item(uint32_t bucket, uint64_t id) {
    LockPart* p = part_of(bucket);
    LockItem* it;
    if (lock_spare.n_items > 0) {
        it = lock_spare.items[--lock_spare.n_items];
    } else if ((it = p->free_locks)) {
        p->free_locks = (LockItem*)it->bucket_link.next;
        p->free_lock_num--;
    } else {
        it = (LockItem*)mc_alloc(lock_mem, sizeof(LockItem));
    }
    memset(it, 0, sizeof *it);
    it->lock_id = id;
    it->part = (uint16_t)(bucket % lock_para_num);
    xlist_init(&it->waiters);
    xlist_init(&it->owners);
    xlist_append(&lock_table[bucket], &it->bucket_link);
    return it;
}

void free_lock_item(LockItem* it) {
    if (it->bucket_link.next) xlist_remove(&it->bucket_link);
    LockPart* p = &lock_parts[it->part];
    if (lock_spare.n_items < ThdLockSpare::KEEP) {
        lock_spare.items[lock_spare.n_items++] = it;
    } else if (p->free_lock_num < FREE_KEEP) {
        it->bucket_link.next = (XList*)p->free_locks;
        p->free_locks = it;
        p->free_lock_num++;
    } else {
        mc_free(it);
    }
}

static uint64_t lock_seq;

uint64_t next_lock_seq() { return __atomic_add_fetch(&lock_seq, 1, __ATOMIC_RELAXED); }
uint64_t lock_seq_now() { return __atomic_load_n(&lock_seq, __ATOMIC_RELAXED); }

LockOwner* make_lock_owner(TransCtl* trans, LockItem* item, int32_t mode) {
    LockPart* p = &lock_parts[item->part];
    LockOwner* o;
    if (lock_spare.n_owners > 0) {
        o = lock_spare.owners[--lock_spare.n_owners];
    } else if ((o = p->free_owners)) {
        p->free_owners = (LockOwner*)o->item_link.next;
        p->free_owner_num--;
    } else {
        o = (LockOwner*)mc_alloc(lock_mem, sizeof(LockOwner));
    }
    memset(o, 0, sizeof *o);
    o->item = item;
    o->mode = mode;
    o->trans = trans;
    o->seq = next_lock_seq();
    return o;
}

void free_lock_owner(LockOwner* o) {
    LockPart* p = &lock_parts[o->item->part];
    if (lock_spare.n_owners < ThdLockSpare::KEEP) {
        lock_spare.owners[lock_spare.n_owners++] = o;
    } else if (p->free_owner_num < FREE_KEEP) {
        o->item_link.next = (XList*)p->free_owners;
        p->free_owners = o;
        p->free_owner_num++;
    } else {
        mc_free(o);
    }
}

// ---- helpers ---------------------------------------------------------------------

static bool fits_granted(const LockItem* it, int32_t mode) {
    for (int m = 0; m < 5; m++)
        if (it->granted[m] > 0 && !lock_compatible_tab[m][mode - 1]) return false;
    return true;
}

void lock_count_granted(LockItem* it, int32_t mode, int32_t d) {
    int32_t* n = &lock_parts[it->part].granted_n[mode - 1];
    __atomic_store_n(n, *n + d, __ATOMIC_RELAXED);  // read without the mutex
}

int32_t lock_granted_num(int mode_index) {
    if (mode_index < 0 || mode_index > 4) return 0;
    int32_t sum = 0;
    for (uint32_t p = 0; p < lock_para_num; p++)
        sum += __atomic_load_n(&lock_parts[p].granted_n[mode_index], __ATOMIC_RELAXED);
    return sum;
}

static void count_up(LockItem* it, int32_t mode) {
    it->granted[mode - 1]++;
    lock_count_granted(it, mode, 1);
}

static void count_down(LockItem* it, int32_t mode) {
    if (mode < 1 || mode > 5) return;
    it->granted[mode - 1]--;
    lock_count_granted(it, mode, -1);
}

static void link_owner(TransCtl* tr, LockOwner* o) {
    xlist_append(&o->item->owners, &o->item_link);
    pthread_mutex_lock(trans_op_mutex(tr));
    xlist_insert_after(&tr->lock_owner_list, &o->trans_link);
    pthread_mutex_unlock(trans_op_mutex(tr));
}

static void unlink_owner(LockOwner* o) {
    if (o->item_link.next) xlist_remove(&o->item_link);
    pthread_mutex_lock(trans_op_mutex(o->trans));
    if (o->trans_link.next) xlist_remove(&o->trans_link);
    pthread_mutex_unlock(trans_op_mutex(o->trans));
}

static LockOwner* grant_new(LockItem* it, TransCtl* tr, int32_t mode) {
    count_up(it, mode);
    LockOwner* o = make_lock_owner(tr, it, mode);
    link_owner(tr, o);
    return o;
}

static TransCtl* running_trans() {
    Thd* t = curr_thd();
    return t->curr_trans ? t->curr_trans : thd_own_trans(t);
}

// NoIntrScope nesting on this thread, and whether its lock() call is
// running (check_lock_intr and raise_intr_after_wait then leave the code).
static thread_local int intr_off_depth;
static thread_local bool lock_deferring;

NoIntrScope::NoIntrScope() { intr_off_depth++; }
NoIntrScope::~NoIntrScope() { intr_off_depth--; }
bool intr_deferred() { return intr_off_depth > 0; }

void check_lock_intr() {
    Thd* t = curr_thd();
    if (t->intr_code && !lock_deferring) {
        int c = t->intr_code;
        t->intr_code = 0;
        if (c == INTR_ABORT) lm_raise(4, ERR_ABORT);
    }
}

static void raise_intr_after_wait(Thd* t) {
    if (!t->intr_code || lock_deferring) return;
    int c = t->intr_code;
    t->intr_code = 0;
    if (c == INTR_DEADLOCK) lm_raise(5, ERR_DEADLOCK);
    if (c == INTR_ABORT) lm_raise(4, ERR_ABORT);
    if (c == INTR_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
}

void join_lock_wait_queue(Thd* t) {
    pthread_mutex_lock(&wait_que_lock);
    xlist_append(&lock_wait_list, &t->wait_link);
    lock_wait_n++;
    pthread_mutex_unlock(&wait_que_lock);
}

void leave_lock_wait_queue(Thd* t) {
    pthread_mutex_lock(&wait_que_lock);
    if (t->wait_link.next) {
        xlist_remove(&t->wait_link);
        lock_wait_n--;
    }
    pthread_mutex_unlock(&wait_que_lock);
}

void wake_collected(XList& out) {
    while (!xlist_empty(&out)) {
        Thd* t = XLIST_ENTRY(out.next, Thd, lock_link);
        xlist_remove(&t->lock_link);
        t->wait_lock_id = 0;
        __atomic_store_n(&t->wait_state, (uint16_t)WS_NONE, __ATOMIC_SEQ_CST);
        sem_post(&t->sem);
    }
}

// Ends a wait's bookkeeping; a reported wait is withdrawn from the checker.
void clear_wait(Thd* t) {
    t->wait_item = nullptr;
    t->wait_lock_id = 0;
    t->wait_mode = 0;
    t->wait_owner = nullptr;
    if (t->gdl_pending) cancel_gdl_check(t->os_tid);
    t->gdl_pending = 0;
}

void add_lock_waiter(LockItem* it, Thd* t, int32_t mode, LockOwner* owner) {
    t->wait_mode = mode;
    t->wait_item = it;
    t->wait_owner = owner;
    t->wait_start = sys_time;
    if (owner)
        xlist_insert_after(&it->waiters, &t->lock_link);
    else
        xlist_append(&it->waiters, &t->lock_link);
}

// The mode a waiter would hold once granted.
static int32_t waiter_mode(Thd* t) {
    LockOwner* o = (LockOwner*)t->wait_owner;
    if (o && o->mode >= 1 && o->mode <= 5) return lock_merge_tab[o->mode - 1][t->wait_mode - 1];
    return t->wait_mode;
}

void wakeup_lwaiters(LockItem* it, XList& out) {
    xlist_init(&out);
    while (!xlist_empty(&it->waiters)) {
        Thd* t = XLIST_ENTRY(it->waiters.next, Thd, lock_link);
        int32_t m = t->wait_state >= WS_UNLOCK ? (int32_t)LOCK_X : waiter_mode(t);
        if (!fits_granted(it, m)) break;
        xlist_remove(&t->lock_link);
        if (t->wait_state == WS_LOCK || t->wait_state == WS_LOCK_T) {
            LockOwner* o = (LockOwner*)t->wait_owner;
            if (o) {
                count_up(it, m);
                o->mode = m;
                link_owner(o->trans, o);
            } else {
                // grant_new counts the mode: counting it here too left a
                // granted mode that no release could take back.
                TransCtl* tr = t->curr_trans ? t->curr_trans : t->own_trans;
                grant_new(it, tr, m);
            }
        }
        clear_wait(t);
        if (t->wait_state == WS_LOCK || t->wait_state == WS_UNLOCK) {
            // Posted after the partition mutex is released.
            xlist_append(&out, &t->lock_link);
        } else {
            __atomic_store_n(&t->wait_state, (uint16_t)WS_NONE, __ATOMIC_SEQ_CST);
            sem_post(&t->sem);
        }
    }
}

// ---- ownership lookups -------------------------------------------------------------

static LockOwner* owner_in(TransCtl* c, uint64_t id) {
    for (XList* l = c->lock_owner_list.next; l != &c->lock_owner_list; l = l->next) {
        LockOwner* o = XLIST_ENTRY(l, LockOwner, trans_link);
        if (o->item->lock_id == id) return o;
    }
    return nullptr;
}

LockOwner* trans_get_owner(uint64_t id) {
    for (TransCtl* c = running_trans(); c; c = c->parent) {
        pthread_mutex_lock(trans_op_mutex(c));
        LockOwner* o = owner_in(c, id);
        pthread_mutex_unlock(trans_op_mutex(c));
        if (o) return o;
    }
    return nullptr;
}

LockOwner* trans_remove_owner(uint64_t id) {
    TransCtl* c = running_trans();
    pthread_mutex_lock(trans_op_mutex(c));
    LockOwner* o = owner_in(c, id);
    if (o) xlist_remove(&o->trans_link);
    pthread_mutex_unlock(trans_op_mutex(c));
    return o;
}

// ---- lock, degrade, unlock --------------------------------------------------------

static struct timespec deadline_after(int ms) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Per thread: the deadline belongs to the work the thread runs now.
static thread_local int64_t lock_deadline_ms = 0;

int64_t lock_clock_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int32_t lock_deadline_left_ms() {
    if (!lock_deadline_ms) return -1;
    int64_t left = lock_deadline_ms - lock_clock_ms();
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : (int32_t)left;
}

int64_t set_lock_deadline(int64_t deadline_ms) {
    int64_t was = lock_deadline_ms;
    lock_deadline_ms = deadline_ms;
    return was;
}

static void drain_sem(Thd* t) {
    while (sem_trywait(&t->sem) == 0) {
    }
}

// A wait of a client's statement looks at the client's cancel this often:
// the cancel ends the wait as it ends a scan.
constexpr int CANCEL_LOOK_MS = 100;

static bool client_may_cancel(const Thd* t) {
    return poll_client_cancel && t->dbc && !t->in_remote && !intr_off_depth && !lock_deferring;
}

static bool client_cancelled(Thd* t) {
    // The poll looks at the socket on one call of 64, at most every 20 ms.
    for (int i = 0; i < 64; i++)
        if (poll_client_cancel(t)) return true;
    return false;
}

bool lock_wait(Thd* t, LockItem* it, pthread_mutex_t* pm, int timeout, void (*off_queue)(LockItem*, XList&, void*),
               void* arg) {
    // Only a wait that may time out is shortened: callers of an unlimited
    // wait take its grant for sure and do not look at the answer (a cancel
    // reaches them as an error).
    if (timeout >= 0) {
        int32_t left = lock_deadline_left_ms();
        if (left >= 0 && timeout > left) timeout = left;
        // A thread that may not block (a receive thread serving a request in
        // place) gives up at once; its request is served again by a task.
        if (t->no_block) {
            t->block_refused = 1;
            timeout = 0;
        }
    }
    join_lock_wait_queue(t);
    bool timed_out = false, cancelled = false;
    bool watch = client_may_cancel(t);
    // Every wake that ends the wait (a grant, a refusal, a victim's or a
    // kill's) takes the thread off the item's queue first, under pm. A post
    // that finds it still queued is a stray one of another wait on the
    // thread's semaphore: the wait goes on to its deadline.
    auto still_queued = [t, it, pm] {
        pthread_mutex_lock(pm);
        bool queued = t->lock_link.next && t->wait_item == it;
        pthread_mutex_unlock(pm);
        return queued;
    };
    if (timeout < 0 && !watch) {
        do {
            while (sem_wait(&t->sem) != 0) {
            }
        } while (still_queued());
    } else {
        int64_t end = timeout >= 0 ? lock_clock_ms() + timeout : -1;
        for (;;) {
            int64_t slice = end >= 0 ? end - lock_clock_ms() : CANCEL_LOOK_MS;
            if (slice < 0) slice = 0;
            if (watch && slice > CANCEL_LOOK_MS) slice = CANCEL_LOOK_MS;
            struct timespec dl = deadline_after((int)slice);
            if (sem_timedwait(&t->sem, &dl) == 0) {
                if (!still_queued() || (end >= 0 && lock_clock_ms() >= end)) break;
                continue;
            }
            if (errno == EINTR) continue;
            if (end >= 0 && lock_clock_ms() >= end) break;
            if (watch && client_cancelled(t)) {
                cancelled = true;
                break;
            }
        }
        XList out;
        xlist_init(&out);
        pthread_mutex_lock(pm);
        // Still queued: a time-out or a cancel; otherwise granted or woken,
        // by a thread that held this mutex.
        if (t->lock_link.next && t->wait_item == it) {
            xlist_remove(&t->lock_link);
            off_queue(it, out, arg);
            clear_wait(t);
            __atomic_store_n(&t->wait_state, (uint16_t)WS_NONE, __ATOMIC_SEQ_CST);
            timed_out = !cancelled;
        }
        pthread_mutex_unlock(pm);
        wake_collected(out);
        drain_sem(t);
    }
    leave_lock_wait_queue(t);
    raise_intr_after_wait(t);
    // The client's cancel (the '.' is read, so it is never lost, even when
    // the grant came meanwhile): the statement fails and is undone, its
    // transaction goes on, holding what it was granted.
    if (cancelled) lm_raise(3, ERR_ABORT);
    return timed_out;
}

static int lock_once(uint64_t id, int32_t mode, int32_t timeout) {
    check_lock_intr();
    Thd* t = curr_thd();
    TransCtl* tr = running_trans();
    LockOwner* owner = trans_get_owner(id);
    if (owner && lock_ge_tab[owner->mode][mode]) return LOCK_HELD;
    uint32_t b = lock_bucket(id);
    pthread_mutex_t* pm = &part_of(b)->spin;
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    if (enable_monitor & 8) __atomic_add_fetch(&lock_req_n, 1, __ATOMIC_RELAXED);
    LockItem* it = find_lock_item(b, id);
    if (!it) it = make_lock_item(b, id);
    if (xlist_empty(&it->owners) && !owner) {
        grant_new(it, tr, mode);
        pthread_mutex_unlock(pm);
        return LOCK_GRANTED;
    }
    if (!owner) {
        if (xlist_empty(&it->waiters) && fits_granted(it, mode)) {
            grant_new(it, tr, mode);
            pthread_mutex_unlock(pm);
            return LOCK_GRANTED;
        }
        if (timeout == 0) {
            pthread_mutex_unlock(pm);
            return LOCK_REFUSED;
        }
    } else {
        int32_t merged = lock_merge_tab[owner->mode - 1][mode - 1];
        // Alone on the item it converts at once, unless a conversion waits
        // (whose mode was taken out while it waits): that one came first.
        bool only = it->owners.next == &owner->item_link && it->owners.prev == &owner->item_link &&
                    xlist_empty(&it->waiters);
        // The owner's own count is left in place for the test: a conversion
        // that fits beside everything granted, itself included, is safe.
        if (only || fits_granted(it, merged)) {
            count_down(it, owner->mode);
            count_up(it, merged);
            owner->mode = merged;
            pthread_mutex_unlock(pm);
            return LOCK_HELD;
        }
        if (timeout == 0) {
            pthread_mutex_unlock(pm);
            return LOCK_REFUSED;
        }
        // Give up the old mode while waiting; what it blocked may pass now.
        count_down(it, owner->mode);
        unlink_owner(owner);
        XList now;
        wakeup_lwaiters(it, now);
        wake_collected(now);
        for (XList* l = it->waiters.next; l != &it->waiters; l = l->next) {
            Thd* w = XLIST_ENTRY(l, Thd, lock_link);
            if (!lock_compatible_tab[w->wait_mode - 1][mode - 1]) {
                count_up(it, owner->mode);
                link_owner(owner->trans, owner);
                pthread_mutex_unlock(pm);
                lm_raise(3, ERR_LOCK_TIMEOUT);
                return LOCK_REFUSED;
            }
        }
    }
    // Queue the thread.
    t->intr_code = 0;
    t->gdl_pending = 0;
    add_lock_waiter(it, t, mode, owner);
    t->wait_lock_id = id;
    __atomic_store_n(&t->wait_state, (uint16_t)(timeout > 0 ? WS_LOCK_T : WS_LOCK), __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(pm);
    wake_collected(out);
    struct Off {
        static void run(LockItem* item, XList& o, void* arg) {
            wakeup_lwaiters(item, o);
            if (arg) free_lock_owner((LockOwner*)arg);  // the old hold is gone
            if (xlist_empty(&item->owners) && xlist_empty(&item->waiters)) free_lock_item(item);
        }
    };
    bool timed_out = lock_wait(t, it, pm, timeout, Off::run, owner);
    if (timed_out && owner) lm_raise(5, ERR_LOCK_TIMEOUT);
    if (timed_out) return LOCK_REFUSED;
    return owner ? LOCK_CONVERTED : LOCK_WAITED;
}

static int lock_in_table(uint64_t id, int32_t mode, int32_t timeout);

int lock_own_id(uint64_t id) {
    // As lock_in_table: inside a NoIntrScope a pending interrupt waits.
    if (!intr_off_depth) check_lock_intr();
    uint32_t b = lock_bucket(id);
    pthread_mutex_t* pm = &part_of(b)->spin;
    pthread_mutex_lock(pm);
    if (!find_lock_item(b, id)) {
        if (enable_monitor & 8) __atomic_add_fetch(&lock_req_n, 1, __ATOMIC_RELAXED);
        grant_new(make_lock_item(b, id), running_trans(), LOCK_X);
        pthread_mutex_unlock(pm);
        return LOCK_GRANTED;
    }
    pthread_mutex_unlock(pm);
    return lock(id, LOCK_X, -1);
}

static bool owns_strong(uint64_t id) {
    LockOwner* o = trans_get_owner(id);
    return o && strong_mode(o->mode);
}

// A strong allocation or store lock: counted in its slot from before the
// request (no fast hold starts after that) to the release of the strong
// hold (unlock, degrade_lock), and granted once the fast holds are gone. A
// request that ends without a strong hold (refused, or a waited
// conversion that lost the one it had) takes its count back.
static int lock_strong_counted(uint64_t id, int32_t mode, int32_t timeout) {
    bool was = owns_strong(id);
    if (!was) strong_count(id, 1);
    int rc;
    try {
        rc = lock_in_table(id, mode, timeout);
    } catch (...) {
        if (!owns_strong(id)) strong_count(id, -1);
        throw;
    }
    if (!owns_strong(id)) {
        strong_count(id, -1);
        return rc;
    }
    if (!was) drain_ix_fast(id);
    return rc;
}

int lock(uint64_t id, int32_t mode, int32_t timeout) {
    if (mode == LOCK_NONE) return LOCK_GRANTED;
    if (mode < 1 || mode > 5) return LOCK_REFUSED;
    if (fast_kind(id) && strong_mode(mode)) return lock_strong_counted(id, mode, timeout);
    return lock_in_table(id, mode, timeout);
}

static int lock_in_table(uint64_t id, int32_t mode, int32_t timeout) {
    if (!intr_off_depth) return lock_once(id, mode, timeout);
    // Inside a NoIntrScope: the pending code is kept aside (a queued wait
    // clears it), and a wait that an interrupt ended without the grant
    // (abort_lock_waiter took the thread off the queue, and a converting
    // owner's old hold with it) is queued again.
    struct Deferring {
        Thd* t = curr_thd();
        int32_t pending = t->intr_code;
        Deferring() {
            t->intr_code = 0;
            lock_deferring = true;
        }
        ~Deferring() {
            lock_deferring = false;
            if (pending) t->intr_code = pending;
        }
    } d;
    int rc;
    for (;;) {
        rc = lock_once(id, mode, timeout);
        int32_t code = d.t->intr_code;
        d.t->intr_code = 0;
        if (code == INTR_ABORT) d.pending = code;
        if (rc != LOCK_WAITED && rc != LOCK_CONVERTED) break;
        LockOwner* o = trans_get_owner(id);
        if (o && lock_ge_tab[o->mode][mode]) break;
    }
    return rc;
}

void degrade_lock(uint64_t id, int32_t mode) {
    LockOwner* o = trans_get_owner(id);
    if (!o || mode == LOCK_NONE || mode == o->mode) return;
    pthread_mutex_t* pm = lock_part_mutex(id);
    XList out;
    xlist_init(&out);
    bool weakened = fast_kind(id) && strong_mode(o->mode) && !strong_mode(mode);
    pthread_mutex_lock(pm);
    count_down(o->item, o->mode);
    count_up(o->item, mode);
    o->mode = mode;
    if (!xlist_empty(&o->item->waiters)) wakeup_lwaiters(o->item, out);
    pthread_mutex_unlock(pm);
    if (weakened) strong_count(id, -1);
    wake_collected(out);
}

void unlock(LockOwner* o) {
    LockItem* it = o->item;
    uint64_t id = it->lock_id;
    bool strong = fast_kind(id) && strong_mode(o->mode);
    pthread_mutex_t* pm = lock_part_mutex(id);
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    count_down(it, o->mode);
    if (o->item_link.next) xlist_remove(&o->item_link);
    free_lock_owner(o);
    wakeup_lwaiters(it, out);
    if (xlist_empty(&it->owners) && xlist_empty(&it->waiters)) free_lock_item(it);
    pthread_mutex_unlock(pm);
    if (strong) strong_count(id, -1);
    wake_collected(out);
}

void unlock(uint64_t id, int32_t mode) {
    if (id & GLOCK_BIT) {
        gunlock(id & ~GLOCK_BIT, mode);
        return;
    }
    // Mode none releases nothing and leaves the ownership where it is.
    if (mode == LOCK_NONE) return;
    LockOwner* o = trans_remove_owner(id);
    if (o) unlock(o);
}

int32_t thd_lock_timeout() {
    Thd* t = curr_thd();
    int32_t ms = t ? t->lock_wait_ms : 0;
    return ms > 0 ? ms : ms == 0 ? -1 : 0;
}

int wait_unlock(uint64_t id, int ms) {
    check_lock_intr();
    Thd* t = curr_thd();
    TransCtl* tr = running_trans();
    uint32_t b = lock_bucket(id);
    pthread_mutex_t* pm = &part_of(b)->spin;
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    LockItem* it = find_lock_item(b, id);
    if (!it || xlist_empty(&it->owners)) {
        pthread_mutex_unlock(pm);
        return 1;
    }
    TransCtl* first = XLIST_ENTRY(it->owners.next, LockOwner, item_link)->trans;
    for (TransCtl* c = tr; c; c = c->parent)
        if (c == first) {
            pthread_mutex_unlock(pm);
            // Held by a transaction this autonomous one runs inside: that
            // one waits for this one, so the wait would never end.
            if (c != tr) lm_raise(3, ERR_DEADLOCK);
            return 1;
        }
    if (ms == 0) {
        pthread_mutex_unlock(pm);
        return 0;
    }
    t->intr_code = 0;
    t->gdl_pending = 0;
    add_lock_waiter(it, t, LOCK_X, nullptr);
    t->wait_lock_id = id;
    __atomic_store_n(&t->wait_state, (uint16_t)(ms > 0 ? WS_UNLOCK_T : WS_UNLOCK), __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(pm);
    struct Off {
        static void run(LockItem* item, XList& o, void*) {
            wakeup_lwaiters(item, o);
            if (xlist_empty(&item->owners) && xlist_empty(&item->waiters)) free_lock_item(item);
        }
    };
    return lock_wait(t, it, pm, ms, Off::run, nullptr) ? 0 : -1;
}

// Interrupts a waiting thread: it leaves the queue (what it blocked may pass)
// and raises the error of the code where it wakes.
bool abort_lock_waiter(uint32_t os_tid, int32_t code) {
    Thd* victim = nullptr;
    pthread_mutex_lock(&wait_que_lock);
    for (XList* l = lock_wait_list.next; l != &lock_wait_list; l = l->next) {
        Thd* t = XLIST_ENTRY(l, Thd, wait_link);
        if (t->os_tid == os_tid) {
            victim = t;
            break;
        }
    }
    if (!victim) {
        pthread_mutex_unlock(&wait_que_lock);
        return false;
    }
    uint64_t id = victim->wait_lock_id;
    pthread_mutex_t* pm = lock_part_mutex(id);
    XList out;
    xlist_init(&out);
    bool woke = false;
    pthread_mutex_lock(pm);
    LockItem* it = (LockItem*)victim->wait_item;
    if (it && victim->lock_link.next && victim->wait_lock_id == id) {
        if (it->lock_id & GLOCK_BIT) cancel_glock_req(it, victim);
        xlist_remove(&victim->lock_link);
        LockOwner* o = (LockOwner*)victim->wait_owner;
        if (o) free_lock_owner(o);  // the old hold is gone
        clear_wait(victim);
        victim->intr_code = code;
        if (it->lock_id & GLOCK_BIT) {
            extern void wakeup_gwaiters(LockItem * item, XList & out);
            wakeup_gwaiters(it, out);
            glock_after_release(it);
        } else {
            wakeup_lwaiters(it, out);
            if (xlist_empty(&it->owners) && xlist_empty(&it->waiters)) free_lock_item(it);
        }
        __atomic_add_fetch(&dead_lock_n, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&victim->wait_state, (uint16_t)WS_NONE, __ATOMIC_SEQ_CST);
        sem_post(&victim->sem);
        woke = true;
    }
    pthread_mutex_unlock(pm);
    pthread_mutex_unlock(&wait_que_lock);
    wake_collected(out);
    return woke;
}
