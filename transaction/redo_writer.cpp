// Redo registration, the writer thread and the archiver.
//
// The writer's state (xthd_state):
//   0 stopped --create_redo_log/open_redo_log--> 1 running
//   1 --close_redo_log sets bit 7--> 0x81 stopping --third pass--> 0
// One writer pass (x_pass_lock held): take over the waiters and the end (put
// position) under x_buff_lock; write [xlog_pw_pos, end) page by page; hand
// the waiters, the end and the files touched to the syncer (xlog_sync_daem),
// which fdatasyncs them and only then moves xlog_wrt_pos and wakes the
// waiters. So the writer puts every record into the files within a cycle of
// its registration even while a sync takes long (a busy disk): a killed
// process loses none of what reached the files. Without the syncer (not
// started yet, or a program that runs none), with write-through files and
// without redo, the writer moves xlog_wrt_pos and wakes the waiters itself,
// after its own fdatasync.
//   writer pass k:  pwrite [pw, end_k) -> hand (waiters_k, end_k, files)
//   syncer:         take every hand-over -> fdatasync -> xlog_wrt_pos = max
//                   end -> wake the waiters taken (x_sync_lock held)
// A committer that waits for the disk (wait_synced) runs the pass itself
// when no pass runs, and then, when no sync runs either, the sync too,
// under the syncer's rule and lock, after it let go of the pass:
//   committer: pass (as above) -> x_sync_lock free? take every hand-over,
//              fdatasync, xlog_wrt_pos = max end, wake the waiters taken
//              : otherwise hand the pass over and wait, as the writer's
// Group commit: a sync covers every hand-over made while the last one ran
// (see xlog_sync_daem), and every record put when it starts (begin_sync:
// its thread runs a pass when the pass is free, or waits for the strict
// committers on their way); a committer whose record a sync in progress
// covers rides it (wait_synced). When the committers the last sync released
// come back sooner than a sync takes, the next sync waits for them first
// (gather_returns). The waiters a sync releases are woken as a group:
// the releaser wakes the first, which wakes the rest with one call
// (release_waiters, wait_written), so the next sync starts after one
// wake-up.
// Invariants:
//   1. xlog_wrt_pos never passes bytes that are not on disk: a write or sync
//      that fails ends the process (status 3) with xlog_wrt_pos unchanged and
//      no waiter released, so no strict commit returns and no block leaves
//      the buffer pool ahead of its redo. A failed fdatasync is never retried.
//   2. xlog_put_pos changes only under x_reg_lock (except the no-redo
//      shortcut of data_persistence 2): positions are unique, gapless.
//   3. A waiter queued after its record was put (a commit) or after reading
//      xlog_put_pos (a flush) is covered by the next pass, which reads the
//      end in the same critical section in which it takes the waiters over;
//      the syncer, and a committer that syncs, takes waiters, end and files
//      in one critical section too. One pass runs at a time (x_pass_lock),
//      so the records reach the files in stream order.
//   4. xlog_wrt_pos <= xlog_pw_pos <= xlog_put_pos; xlog_wrt_pos only rises.
//   5. The writer writes zeros only into a file's holes, from its first hole
//      on and ahead of its own writes (zero_ahead): no byte read from a redo
//      file changes by them.
//   6. A commit's sync (the syncer's or a committer's) runs outside
//      x_pass_lock: records keep reaching the files while it runs. Only
//      the writer's own sync when no syncer serves and the sync of a file
//      just filled are made within a pass.
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/adaptive_mutex.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/mono_clock.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "transaction/redo_int.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

int (*xlog_sync_fn)(int fd) = fdatasync;
static uint32_t grp_id_gen;
// The time of the last commit record put (x_reg_lock), in the registration's
// line. Every opening of the log seeds it (redo_seed_commit_time), and a
// roll-forward raises it to the latest commit time it replays
// (redo_seen_commit_time).
static int64_t& last_commit_us = x_reg_line.last_commit_us;

void redo_seen_commit_time(int64_t us) {
    lock_spinning(&x_reg_lock);
    if (us > last_commit_us) last_commit_us = us;
    pthread_mutex_unlock(&x_reg_lock);
}

// How far back from its end a start reads the log for its latest commit:
// the last commit lies within a few records of the end after a clean stop,
// and a tail longer than this (an open transaction's changes) costs the
// start no more than this read.
static constexpr uint64_t SEED_WALK_BYTES = 64ull << 20;

void redo_seed_commit_time(uint64_t end) {
    // The control file's last save: every earlier commit took its time from
    // a clock at most its second (a clock set back across a restart then
    // still gives no commit a time before the last run's).
    int64_t seed = (g_ctl_var.last_t + g_sys_timez) * 1000000;
    // Only the online files: older positions are archived or written over.
    uint64_t low = end > SEED_WALK_BYTES ? end - SEED_WALK_BYTES : 0;
    if (x_file_size > 0) {
        uint64_t f = end / (uint64_t)x_file_size;
        uint64_t online = f > 0 ? (f - 1) * (uint64_t)x_file_size : 0;
        if (online > low) low = online;
    }
    uint64_t p = end;
    while (p > low) {
        uint64_t q = p;
        void* rec = nullptr;
        try {
            rec = read_x(-1, q);
        } catch (LMEx&) {
            clear_thd_error();
        }
        if (!rec) break;
        uint16_t type;
        memcpy(&type, rec, 2);
        uint32_t len = (uint32_t)(p - q - 4);
        int64_t when = 0;
        if (type == XTYPE_COMMIT && len >= 16) memcpy(&when, (const char*)rec + 8, 8);
        mc_free(rec);
        // Commit times rise along the stream: the newest commit has the
        // latest. One written without a time says nothing; read on.
        if (when > 0) {
            if (when > seed) seed = when;
            break;
        }
        p = q;
    }
    lock_spinning(&x_reg_lock);
    last_commit_us = seed;
    pthread_mutex_unlock(&x_reg_lock);
}
static uint64_t barrier_put_pos;

static inline uint64_t put_pos_now() { return __atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST); }
// Under x_reg_lock. A release store: every reader that must see a record
// counted reads the position after a lock the registrant took later (the
// writer under x_buff_lock after the waiter queued, a flush after the
// buffer lock under which the record's position was stamped) or is the
// registrant itself; a full barrier here cost each registration a stall
// inside the lock.
static inline void set_put_pos(uint64_t p) { __atomic_store_n(&xlog_put_pos, p, __ATOMIC_RELEASE); }
static inline bool writer_running() { return xthd_state & 1; }

static void set_check(void* body, uint64_t pos) {
    uint32_t c = xpos_check(pos);
    memcpy((char*)body + 4, &c, 4);
}

static void cache_append(Thd* t, const void* body, int32_t n) {
    uint16_t len = (uint16_t)n;
    memcpy(t->xcache + t->xcache_len, &len, 2);
    memcpy(t->xcache + t->xcache_len + 2, body, (size_t)n);
    memcpy(t->xcache + t->xcache_len + 2 + n, &len, 2);
    t->xcache_len = (uint16_t)(t->xcache_len + n + 4);
}

// Under x_reg_lock: the thread's cached undo records go to the stream
// at the put position first, as they were cached, so that they precede
// the record about to be registered; returns where that record goes.
static uint64_t put_cache_locked(Thd* t) {
    uint64_t at = put_pos_now();
    if (t && t->xcache_len > 0) {
        put_xdata0(at, t->xcache, t->xcache_len);
        at += t->xcache_len;
        t->xcache_len = 0;
    }
    return at;
}

uint64_t reg_redo_item(void* body, int32_t n) {
    if (n < 8 || n > 65535) return 0;
    if (data_persistence == 2) {
        __atomic_add_fetch(&xlog_put_pos, (uint64_t)n + 4, __ATOMIC_SEQ_CST);
        return 0;
    }
    if (!writer_running()) return 0;
    Thd* t = curr_thd();
    if (t && cache_undo_wrt != 0 && t->undo_wrt && t->xcache_len + n <= XCACHE_MAX) {
        if (cache_undo_wrt == 2) return 0;
        memset((char*)body + 4, 0, 4);
        cache_append(t, body, n);
        return 0;
    }
    lock_spinning(&x_reg_lock);
    uint64_t pos = put_cache_locked(t);
    set_check(body, pos);
    put_xdata(pos, body, n);
    set_put_pos(xnext(pos, n));
    pthread_mutex_unlock(&x_reg_lock);
    return pos;
}

bool reg_redo_pair(void* first, int32_t n1, void* second, int32_t n2, uint64_t pos[2]) {
    pos[0] = pos[1] = 0;
    if (n1 < 8 || n1 > 65535 || n2 < 8 || n2 > 65535) return false;
    Thd* t = curr_thd();
    // A thread caching undo data keeps the cache's own rules, one record at
    // a time.
    if (t && cache_undo_wrt != 0 && t->undo_wrt) return false;
    if (data_persistence == 2) {
        __atomic_add_fetch(&xlog_put_pos, (uint64_t)n1 + (uint64_t)n2 + 8, __ATOMIC_SEQ_CST);
        return true;
    }
    if (!writer_running()) return true;
    lock_spinning(&x_reg_lock);
    uint64_t at = put_cache_locked(t);
    pos[0] = at;
    set_check(first, at);
    put_xdata(at, first, n1);
    at = xnext(at, n1);
    pos[1] = at;
    set_check(second, at);
    put_xdata(at, second, n2);
    set_put_pos(xnext(at, n2));
    pthread_mutex_unlock(&x_reg_lock);
    return true;
}

static int32_t u16_at(const void* body, int off) {
    uint16_t v;
    memcpy(&v, (const char*)body + off, 2);
    return v;
}

int32_t get_xsize(const void* body) {
    int32_t type = u16_at(body, 0);
    switch (type) {
    case 6: return 160;
    case 7: return 304;
    case 11: case 14: case 96: return 176;
    case 12: return 20;
    case 13: return 96;
    case 15: return 256;
    case 16: return 36;
    case 46: return 55;
    case 47: return (int32_t)(uint16_t)(u16_at(body, 30) + 38);
    case 48: case 54: return (int32_t)(uint16_t)(u16_at(body, 24) + 32);
    case 49: return 28;
    case 50: return (int32_t)(uint16_t)(u16_at(body, 22) + u16_at(body, 24) + 32);
    case 41: case 71: return (int32_t)(uint16_t)(u16_at(body, 20) + u16_at(body, 22) + 28);
    case 42: case 72: case 64: return (int32_t)(uint16_t)(u16_at(body, 24) + 32);
    case 43: case 65: case 73: case 75: case 76: return 28;
    case 44: case 66: case 74: return (int32_t)(uint16_t)(u16_at(body, 22) + u16_at(body, 24) + 32);
    case 45: case 70: return 24;
    case 55: case 59: return 64;
    case 56: return 92;
    case 57: return 56;
    case 58: return 60;
    case 61: return 24;
    case 60: return (int32_t)(uint16_t)(u16_at(body, 22) + 28);
    case 63: return (int32_t)(uint16_t)(u16_at(body, 24) + u16_at(body, 20) + 32);
    default:
        reg_sys_event("XLOG_REG", "SYSTEM", "", "reg_xgroup not surpport type %d", type);
        return 0;
    }
}

#pragma pack(push, 1)
struct XGroupMark {  // types 84 and 85
    uint16_t type;
    uint16_t pad;
    uint32_t check;
    uint8_t hdr[8];
    uint32_t grp_id;
    uint32_t total;
};
#pragma pack(pop)

uint64_t reg_xgroup(XGroupItem* items) {
    if (!writer_running()) return 0;
    if (data_persistence == 2) {
        __atomic_add_fetch(&xlog_put_pos, 28, __ATOMIC_SEQ_CST);
        return 0;
    }
    uint32_t sum = 0;
    for (XGroupItem* i = items; i; i = i->next) sum += (uint32_t)get_xsize(i->body) + 4;
    XGroupMark mark = {};
    mark.total = sum;
    lock_spinning(&x_reg_lock);
    mark.grp_id = grp_id_gen++;
    uint64_t begin = put_pos_now();
    mark.type = XTYPE_GRP_BEGIN;
    set_check(&mark, begin);
    put_xdata(begin, &mark, sizeof mark);
    uint64_t at = xnext(begin, sizeof mark);
    for (XGroupItem* i = items; i; i = i->next) {
        int32_t n = get_xsize(i->body);
        if (n <= 0) continue;
        set_check(i->body, at);
        put_xdata(at, i->body, n);
        at = xnext(at, n);
    }
    mark.type = XTYPE_GRP_END;
    set_check(&mark, at);
    put_xdata(at, &mark, sizeof mark);
    set_put_pos(xnext(at, sizeof mark));
    pthread_mutex_unlock(&x_reg_lock);
    sem_post(&xlog_wrt_sema);
    return begin;
}

#pragma pack(push, 1)
struct XTransCommit {  // type 80, 40 bytes
    uint16_t type;
    uint16_t pad;
    uint32_t check;
    int64_t time_us;  // local time of the commit, as a begin record's (0 in older logs)
    uint16_t r_nid;
    uint8_t pad2[6];
    uint64_t r_tid;
    uint64_t l_tid;
};
#pragma pack(pop)
static_assert(sizeof(XTransCommit) == 40, "commit record");

// Queues the thread on a waiter list, the writer's or the syncer's
// (x_buff_lock held).
static void queue_waiter(Thd* t, XList* list) {
    __atomic_store_n(&t->redo_queued, (uint8_t)1, __ATOMIC_RELAXED);
    xlist_append(list, &t->redo_link);
}

// Released waiters are woken together. Every waiter sleeps on one word
// (xwake_word, FUTEX_WAIT_BITSET) with a bit of its own (wake_bit: its
// thread id modulo 32, so a server's threads, numbered in a row, seldom
// share one), and one FUTEX_WAKE_BITSET with the bits of a group wakes the
// whole group and no other sleeper (a thread whose bit another shares
// may wake, find its flag still set and sleep again). The releaser of a
// group (the syncer, a committer that synced, the writer) wakes the whole
// group with that one call, after letting go of x_buff_lock. The group's
// first waiter used to be woken alone and to wake the rest itself, so that
// the syncer paid one wake-up, not one a waiter, before its next sync; but
// the rest then waited for two wake-ups in a row, each some tens of
// microseconds on a machine whose idle cores halt, and came back to the
// next sync that much later. Waking them at once, at 8 strict committers
// on 4 cores: 7-32 % more commits a second in 4 alternating pairs, fewer
// syncs a commit (0.16-0.25 against 0.25-0.28), less CPU a commit.
static uint32_t xwake_word;

static inline uint32_t wake_bit(const Thd* t) { return 1u << (t->os_tid % 32); }

static void wake_bits(uint32_t bits) {
    __atomic_add_fetch(&xwake_word, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &xwake_word, FUTEX_WAKE_BITSET_PRIVATE, INT32_MAX, nullptr, nullptr, bits);
}

// Sleeps until the writer or the syncer has taken the thread off its
// waiter list (a wake of another waiter whose bit is the same does not end
// the wait). The flag is read without x_buff_lock: the syncer releases the
// waiters while it holds that lock, and a waiter that took it to look would
// sleep on the mutex at once and be handed it one by one, a wake-up each (at
// 8 committers a chain of 8 after every sync). The word is read before the
// flag: a release after that read changes the word (wake_bits) before its
// wake, so the futex wait returns at once instead of sleeping through it.
static void wait_written(Thd* t) {
    uint32_t bit = wake_bit(t);
    for (;;) {
        uint32_t seen = __atomic_load_n(&xwake_word, __ATOMIC_SEQ_CST);
        if (!__atomic_load_n(&t->redo_queued, __ATOMIC_ACQUIRE)) break;
        syscall(SYS_futex, &xwake_word, FUTEX_WAIT_BITSET_PRIVATE, seen, nullptr, nullptr, bit);
    }
}

static void wait_synced(Thd* t, uint64_t need);

// The end of the latest commit record whose committer waits for its sync
// (a strict commit), set under x_reg_lock. Such a committer is on its way
// to the syncer until a hand-over reaches this end (xsync_end): its pass,
// its own or the writer's, is a few microseconds off. The syncer's gather
// waits for these (gather).
static uint64_t xsync_strict_end;

// Strict committers a sync released, on their way back (gather_returns).
// Each thread has a slot, by its thread id (a server's threads are numbered
// in a row, so while fewer than RETURN_SLOTS commit at once each has its
// own): RETURN_WAITING from when its strict commit record is put until its
// wait for the sync ends, then the time it was released (set by its
// releaser, before the wake-up, so that the next sync sees it out at once;
// or by the committer itself when no releaser set it), and 0 once its next
// strict commit record is put. A committer released longer ago than a
// gather's window counts as gone (a session that ended or paused), so no
// slot holds a sync back for long.
static constexpr int RETURN_SLOTS = 128;
static constexpr int64_t RETURN_WAITING = -1;
static int64_t xsync_out_us[RETURN_SLOTS];
// How long the committers take to come back: from their release to their
// next strict commit record, averaged over the latest returns (racing
// updates may lose one; it is an estimate).
static int64_t xsync_return_us;
// A return later than this after its release is no return (a pause).
static constexpr int64_t RETURN_FRESH_US = 10000;

static inline int64_t* return_slot(const Thd* t) { return &xsync_out_us[t->os_tid % RETURN_SLOTS]; }

// A strict commit record of this thread was put: the thread is back, and
// waits for the record's sync.
static void note_back() {
    Thd* t = curr_thd();
    if (!t) return;
    int64_t out = __atomic_exchange_n(return_slot(t), RETURN_WAITING, __ATOMIC_ACQ_REL);
    if (out > 0) {
        int64_t d = mono_us() - out;
        if (d >= 0 && d < RETURN_FRESH_US) {
            int64_t c = __atomic_load_n(&xsync_return_us, __ATOMIC_RELAXED);
            __atomic_store_n(&xsync_return_us, c ? (7 * c + d) / 8 : d, __ATOMIC_RELAXED);
        }
    }
}

// A waiter released (x_buff_lock held, before its wake-up), or a committer
// whose wait ended without a releaser's mark: out, when it waits for a
// strict commit's sync.
static void note_out(const Thd* t, int64_t now) {
    int64_t waiting = RETURN_WAITING;
    __atomic_compare_exchange_n(return_slot(t), &waiting, now, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

static inline void raise_strict_end(uint64_t end) {
    uint64_t cur = __atomic_load_n(&xsync_strict_end, __ATOMIC_RELAXED);
    while (cur < end && !__atomic_compare_exchange_n(&xsync_strict_end, &cur, end, false, __ATOMIC_RELEASE,
                                                      __ATOMIC_RELAXED)) {
    }
}

static inline void note_strict_end() {
    raise_strict_end(put_pos_now());
    note_back();
}

// The commit record of ctl put at the put position, and then, when given,
// the record `then` right after it (x_reg_lock held); returns then's
// position.
static uint64_t put_commit_locked(XTransCommit& r, Thd* t, void* then, int32_t n) {
    if (r.time_us <= last_commit_us) r.time_us = last_commit_us + 1;
    last_commit_us = r.time_us;
    uint64_t pos = put_cache_locked(t);
    set_check(&r, pos);
    put_xdata(pos, &r, sizeof r);
    uint64_t end = xnext(pos, sizeof r);
    uint64_t at = 0;
    if (then) {
        at = end;
        set_check(then, at);
        put_xdata(at, then, n);
        end = xnext(at, n);
    }
    set_put_pos(end);
    return at;
}

static void fill_commit(XTransCommit& r, TransCtl* ctl) {
    r.type = XTYPE_COMMIT;
    r.r_nid = ctl->r_nid;
    r.r_tid = ctl->r_tid;
    r.l_tid = ctl->l_tid;
    // A roll-forward to a time stops at the first commit past it: the time
    // never goes back along the stream (read before the lock, moved past the
    // last commit's under the lock that orders the records), so the commits
    // are in time order and that first one parts the commits before the
    // time from those after it.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    r.time_us = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

void xlog_reg_trans_commit(TransCtl* ctl, bool wait) {
    if (data_persistence == 2) {
        __atomic_add_fetch(&xlog_put_pos, 44, __ATOMIC_SEQ_CST);
        return;
    }
    if (!writer_running()) return;
    XTransCommit r = {};
    fill_commit(r, ctl);
    Thd* t = curr_thd();
    lock_spinning(&x_reg_lock);
    put_commit_locked(r, t, nullptr, 0);
    uint64_t end = put_pos_now();
    if (wait && t) note_strict_end();
    pthread_mutex_unlock(&x_reg_lock);
    if (wait && t) wait_synced(t, end);
}

uint64_t xlog_reg_trans_commit_then(TransCtl* ctl, void* then, int32_t n, bool strict) {
    if (n < 8 || n > 65535) {
        xlog_reg_trans_commit(ctl, false);
        if (strict) note_strict_end();
        return reg_redo_item(then, n);
    }
    if (data_persistence == 2) {
        __atomic_add_fetch(&xlog_put_pos, 44 + (uint64_t)n + 4, __ATOMIC_SEQ_CST);
        return 0;
    }
    if (!writer_running()) return 0;
    XTransCommit r = {};
    fill_commit(r, ctl);
    lock_spinning(&x_reg_lock);
    uint64_t at = put_commit_locked(r, curr_thd(), then, n);
    if (strict) note_strict_end();
    pthread_mutex_unlock(&x_reg_lock);
    return at;
}

uint64_t flush_redo_log(uint64_t pos) {
    uint64_t wrt = __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST);
    if (data_persistence == 2 || !writer_running()) return wrt;
    uint64_t put = put_pos_now();
    if (pos == 0 ? put - 1 < wrt || put == 0 : pos < wrt) {
        // A strict commit that a sync covered before it came to wait.
        if (Thd* t = curr_thd()) note_out(t, mono_us());
        return wrt;
    }
    Thd* t = curr_thd();
    if (!t) {
        while (__atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST) <= (pos ? pos : put - 1)) {
            sem_post(&xlog_wrt_sema);
            usleep(1000);
        }
        return 0;
    }
    // A record at pos is synced once xlog_wrt_pos, always a record's end,
    // has passed its start.
    wait_synced(t, pos == 0 ? put : pos + 1);
    return 0;
}

// ---- the writer ----------------------------------------------------------------------

static void write_all(int fd, const char* p, size_t n, int64_t off, int32_t phys) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            char name[16];
            snprintf(name, sizeof name, "REDO%d.LOG", phys + 1);
            fatal_file_error("write redo file", name, off, w < 0 ? errno : EIO);
        }
        p += w, n -= (size_t)w, off += w;
    }
}

// Held while a redo file's descriptor is synced by the syncer and while the
// archiver replaces it (a moved file): a descriptor is never synced after
// it was closed.
static pthread_mutex_t x_fd_lock = PTHREAD_MUTEX_INITIALIZER;

static void sync_files(const bool touched[2], uint64_t end) {
    for (int i = 0; i < 2; i++) {
        if (!touched[i]) continue;
        pthread_mutex_lock(&x_fd_lock);
        int r = xlog_sync_fn(xlog_hfile[i]);
        int err = errno;
        pthread_mutex_unlock(&x_fd_lock);
        if (r != 0) {
            char name[16];
            snprintf(name, sizeof name, "REDO%d.LOG", i + 1);
            fatal_file_error("sync redo file", name, (int64_t)(end % (uint64_t)x_file_size), err);
        }
    }
}

// The written position moves from what this pass read to its end, unless a
// reset of the positions came meanwhile: a stale end must not take the
// position back below the reset's, which would have the next pass write
// the range again from pages no longer on the write list.
static void advance_pw_pos(uint64_t from, uint64_t end) {
    __atomic_compare_exchange_n(&xlog_pw_pos, &from, end, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static void raise_wrt_pos(uint64_t end) {
    uint64_t cur = __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST);
    while (cur < end && !__atomic_compare_exchange_n(&xlog_wrt_pos, &cur, end, false, __ATOMIC_SEQ_CST,
                                                      __ATOMIC_SEQ_CST)) {
    }
}

// Releases every waiter of the list (x_buff_lock held): each flag is
// cleared. Returns the waiters' bits, which the caller wakes after letting
// go of x_buff_lock (a committer that wants the lock for its pass would
// otherwise sleep on it through the wake-up).
static uint32_t release_waiters(XList& waiters) {
    int64_t now = mono_us();
    uint32_t bits = 0;
    while (!xlist_empty(&waiters)) {
        Thd* t = XLIST_ENTRY(waiters.next, Thd, redo_link);
        xlist_remove(&t->redo_link);
        // Read before the release: a released thread may return, and end.
        bits |= wake_bit(t);
        note_out(t, now);
        __atomic_store_n(&t->redo_queued, (uint8_t)0, __ATOMIC_RELEASE);
    }
    return bits;
}

// Proxies waiting for their commit record, beside the thread waiters: the
// writer's list (xwrt_proxies) and the syncer's (xsync_proxies), both under
// x_buff_lock, moved exactly as the thread waiters are.
static XList xwrt_proxies = {&xwrt_proxies, &xwrt_proxies};
static XList xsync_proxies = {&xsync_proxies, &xsync_proxies};

static void hand_back_proxies(XList& proxies) {
    while (!xlist_empty(&proxies)) {
        TransCtl* c = XLIST_ENTRY(proxies.next, TransCtl, rtrans_link);
        xlist_remove(&c->rtrans_link);
        c->rtrans_link.next = c->rtrans_link.prev = nullptr;
        on_rtrans_commited(c);
    }
}

static void hand_to_writer(TransCtl* ctl) {
    pthread_mutex_lock(&x_buff_lock);
    xlist_append(&xwrt_proxies, &ctl->rtrans_link);
    pthread_mutex_unlock(&x_buff_lock);
    sem_post(&xlog_wrt_sema);
}

// The syncer: started with the writer when its loop is registered
// (expected), serving once it runs, ended after the writer's last pass has
// asked it to stop and everything handed to it is synced.
static volatile bool xsync_expected;
static volatile bool xsync_running;
static volatile bool xsync_ended;
static volatile bool xsync_stop;
// How long the last sync took (x_sync_lock).
static int64_t xsync_sync_us;
// The riders of the sync in progress (x_buff_lock): committers whose
// records lie below its end (xsync_riding_end, 0 when no sync runs) wait
// for its release instead of handing themselves over for the next sync.
static XList xsync_riders = {&xsync_riders, &xsync_riders};
static uint64_t xsync_riding_end;
// The longest gather, whatever a sync takes.
static constexpr int64_t GATHER_MAX_US = 200;


static void start_archiver(int32_t file_no) {
    if (log_archive_mode == 0) {
        archiving_fn = -1;
        return;
    }
    while (archiving_fn != -1) usleep(1000);
    archiving_fn = file_no;
    make_arch_thd();
}

// Zeros ahead of the writer. A redo file is made by ftruncate, with holes:
// a sync after a write into a hole must also commit the block allocation
// to the file system's journal, which every writer of that file system
// shares (under other load it waits behind theirs). So before writing into
// a hole the writer fills it with real zeros, ZERO_AHEAD bytes beyond the
// write at a time; the syncs after that write data only. Only holes are
// filled: a file is written from its start on, so nothing written lies
// past its first hole, and every write ends before the zeros' end; no byte
// read from the file changes. A file written through once (every file
// after its first round) has no hole and costs one lseek. A failed zero
// write only ends the zeros of that descriptor: the data's own write
// decides, as before.
static constexpr int64_t ZERO_AHEAD = 2 << 20;
static char zero_bytes[ZERO_AHEAD];  // never written: reads map the zero page
// The file each end belongs to: the generation of its descriptor, which
// the archiver raises when it puts a new file in place of a moved one.
// Forgotten when the writer starts (the files opened then are new to it).
// No fstat per pass: asking a file for its times makes the next write
// stamp them finely, and the fdatasync after it then writes the inode too
// (one more synchronous write and some 20 us of CPU per commit).
static uint32_t redo_fd_gen[2];
static uint32_t zero_gen[2];
static bool zero_known[2];
static int64_t zero_end[2];

static void zero_ahead(int32_t phys, int64_t upto) {
    int fd = xlog_hfile[phys];
    uint32_t gen = __atomic_load_n(&redo_fd_gen[phys], __ATOMIC_ACQUIRE);
    if (!zero_known[phys] || gen != zero_gen[phys]) {
        off_t hole = lseek(fd, 0, SEEK_HOLE);
        zero_known[phys] = true;
        zero_gen[phys] = gen;
        zero_end[phys] = hole < 0 ? INT64_MAX : (int64_t)hole;
    }
    int64_t from = zero_end[phys];
    if (upto <= from || from >= x_file_size) return;
    int64_t to = (upto + ZERO_AHEAD) / 4096 * 4096;
    if (to > x_file_size) to = x_file_size;
    while (from < to) {
        ssize_t w = pwrite(fd, zero_bytes, (size_t)(to - from < ZERO_AHEAD ? to - from : ZERO_AHEAD), from);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            zero_end[phys] = INT64_MAX;
            return;
        }
        from += w;
        zero_end[phys] = from;
    }
}

void start_xlog_syncer() {
    xsync_running = xsync_ended = xsync_stop = false;
    xsync_sync_us = 0;
    xsync_strict_end = 0;
    xsync_riding_end = 0;
    xsync_return_us = 0;
    for (int i = 0; i < RETURN_SLOTS; i++) xsync_out_us[i] = 0;
    // Every opening of the log starts the writer and the syncer: what the
    // last run learnt of the files' holes says nothing of the files opened
    // now. Forgotten before either runs (a committer's own pass may come
    // before the writer's first).
    for (int i = 0; i < 2; i++) zero_known[i] = false;
    xsync_expected = get_thd_loop(THD_XLOG_SYNC) != nullptr;
    if (xsync_expected) start_xlog_sync_thd();
}

// Writes [start, end) of the stream; the page list's head is the page of
// start (invariant 1 of the page pool).
static void write_range(uint64_t start, uint64_t end, bool sync, bool touched[2]) {
    uint64_t pos = start, lim = end;
    if (redo_write_through) {
        uint64_t pg = (uint64_t)getpagesize();
        pos = start / pg * pg;
        lim = (end + pg - 1) / pg * pg;
    }
    uint64_t fsize = (uint64_t)x_file_size;
    while (pos < lim) {
        pthread_mutex_lock(&x_buff_lock);
        XBuff* b = xlist_empty(&xwrt_list) ? nullptr : XLIST_ENTRY(xwrt_list.next, XBuff, link);
        pthread_mutex_unlock(&x_buff_lock);
        if (!b || b->page_no != pos / XPAGE_SIZE) {
            reg_sys_trace("XLOG_WRT", "write list out of order at %lu", (unsigned long)pos);
            fatal_file_error("redo write list", "REDO", (int64_t)pos, EIO);
        }
        uint64_t page_end = (b->page_no + 1) * XPAGE_SIZE;
        uint64_t chunk_end = page_end < lim ? page_end : lim;
        int32_t phys = (int32_t)((pos / fsize) % 2);
        zero_ahead(phys, (int64_t)(pos % fsize + (chunk_end - pos)));
        write_all(xlog_hfile[phys], b->data + pos % XPAGE_SIZE, (size_t)(chunk_end - pos), (int64_t)(pos % fsize), phys);
        touched[phys] = true;
        if (chunk_end % fsize == 0) {
            // A file is full: the next one becomes current.
            g_ctl_var.last_xfn = (int32_t)(chunk_end / fsize);
            if (!redo_write_through && xlog_sync_fn(xlog_hfile[phys]) != 0) {
                char name[16];
                snprintf(name, sizeof name, "REDO%d.LOG", phys + 1);
                fatal_file_error("sync redo file", name, (int64_t)fsize, errno);
            }
            save_ctl();
            start_archiver((int32_t)(chunk_end / fsize) - 1);
        }
        if (chunk_end == page_end && (chunk_end < lim || lim == end)) {
            pthread_mutex_lock(&x_buff_lock);
            xlist_remove(&b->link);
            unpin_xbuff_locked(b);
            pthread_mutex_unlock(&x_buff_lock);
        }
        pos = chunk_end;
    }
    if (sync && !redo_write_through) sync_files(touched, end);
}

static void check_barrier() {
    uint64_t limit = g_ctl_var.chkpt_xpos + (uint64_t)(4 * x_file_size / 3);
    uint64_t put = put_pos_now();
    if (!xlog_barriar && limit < put) {
        xlog_barriar = 1;
        barrier_put_pos = put;
        wakeup_chkpt_maint();
    } else if (xlog_barriar && barrier_put_pos < limit) {
        xlog_barriar = 0;
    }
}

#if LM_TEST_HOOKS
// Test hook: while the file LM_TEST_REDO_HOLD names exists, the writer
// writes nothing (at most 60 s), so that a test can kill the server with
// records it acknowledged still in the buffer (a commit that does not wait
// for its record, then SIGKILL: the window the writer's 10 ms pass leaves).
static bool redo_held() {
    static const char* path = getenv("LM_TEST_REDO_HOLD");
    static int64_t since_us;
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        since_us = 0;
        return false;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t us = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
    if (!since_us) since_us = us;
    return us - since_us < 60 * 1000000LL;
}
#else
static bool redo_held() { return false; }
#endif

// A look before a sleep (look_before_sleep). Posts to the writer and the
// syncer come in bursts while committers wait (a group of them after every
// sync), a few tens of microseconds apart. So a thread whose last wait ended
// by a post within LOOK_US looks for the next post before it sleeps as
// before (the wait after a look that missed sleeps at once). An idle log
// never looks: its waits end by their time-out, 10 ms apart. (A parked
// session task looks for its next request the same way: park_receive.)
//
// Waits for a post until the deadline (CLOCK_REALTIME), first looking for
// it when *look; sets *look for the next wait.
static void wait_post(sem_t* s, const struct timespec& deadline, bool* look) {
    int64_t start = mono_us();
    if (*look && look_before_sleep(start, [s] { return sem_trywait(s) == 0; })) return;
    bool posted = sem_timedwait(s, &deadline) == 0;
    *look = posted && mono_us() - start < LOOK_US;
}

// Passes of the writer (10 ms each when idle) with nothing new in the log
// after which the pool's unpinned pages are given back.
static constexpr int IDLE_RELEASE_PASSES = 100;

// One writer pass at a time, the writer's own or a committer's (wait_synced):
// the write list's head, the zeros ahead, xlog_pw_pos and the barrier's
// state belong to the holder.
static pthread_mutex_t x_pass_lock = PTHREAD_MUTEX_INITIALIZER;
// One sync at a time, the syncer's or a committer's: taking the hand-overs,
// the fdatasync, the move of xlog_wrt_pos and the wake-ups. Either lock is
// taken while the other is held only by a try: x_sync_lock after
// x_pass_lock by a committer deciding whether it syncs itself, x_pass_lock
// after x_sync_lock by a sync that runs a pass first (reach).
static pthread_mutex_t x_sync_lock = PTHREAD_MUTEX_INITIALIZER;

// The start of a pass (x_pass_lock held): takes over the waiters and the
// end, and reads the position to write from. Both positions are read under
// the lock that a reset of the log's positions (set_curr_xpos, at the end of
// a recovery) holds, so they are of one time: before, a reset between the
// two reads gave a pass the new end and the old start to write from.
static uint64_t take_pass(XList& waiters, XList& proxies, uint64_t* pw) {
    pthread_mutex_lock(&x_buff_lock);
    ListMov2List(waiters, xwrt_waiters);
    ListMov2List(proxies, xwrt_proxies);
    uint64_t end = put_pos_now();
    *pw = __atomic_load_n(&xlog_pw_pos, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&x_buff_lock);
    return end;
}

// Hands a pass's waiters, end and files to the syncer (x_buff_lock held).
static void hand_over_locked(XList& waiters, XList& proxies, uint64_t end, const bool touched[2]) {
    ListMov2List(xsync_waiters, waiters);
    ListMov2List(xsync_proxies, proxies);
    if (end > xsync_end) xsync_end = end;
    xsync_dirty[0] |= touched[0];
    xsync_dirty[1] |= touched[1];
}

// Moves the writer's hand-overs onto waiters and proxies (x_buff_lock
// held): raises *end to the furthest, adds the files touched.
static void take_handover_locked(XList& waiters, XList& proxies, uint64_t* end, bool files[2]) {
    ListMov2List(waiters, xsync_waiters);
    ListMov2List(proxies, xsync_proxies);
    if (xsync_end > *end) *end = xsync_end;
    files[0] |= xsync_dirty[0];
    files[1] |= xsync_dirty[1];
    xsync_dirty[0] = xsync_dirty[1] = false;
}

// The end of a sync (x_sync_lock held): everything below end is on disk.
static void end_sync(XList& waiters, XList& proxies, uint64_t end, const bool files[2]) {
    if (end > __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST)) {
        int64_t t0 = mono_us();
        sync_files(files, end);
        xsync_sync_us = mono_us() - t0;
        raise_wrt_pos(end);
    }
    pthread_mutex_lock(&x_buff_lock);
    // xlog_wrt_pos is raised: a committer that looks from now on finds its
    // record synced and does not ride.
    __atomic_store_n(&xsync_riding_end, 0, __ATOMIC_RELEASE);
    ListMov2List(waiters, xsync_riders);
    uint32_t bits = release_waiters(waiters);
    hand_back_proxies(proxies);
    pthread_mutex_unlock(&x_buff_lock);
    if (bits) wake_bits(bits);
}

// The gather (x_sync_lock held, by the syncer or a committer about to sync
// with the hand-overs up to `have` taken). A sync that starts while a
// strict committer's record is in the log but not yet handed over (the
// committer is in its pass, or queued for the writer's) leaves it to the
// next sync: at 8 committers a round's stragglers cost a sync of their own.
// So the syncer first looks (yielding its core to them) until the
// hand-overs reach the end of every strict commit record put so far, for at
// most half as long as the last sync took (GATHER_MAX_US at most). Only
// committers already on their way are waited for: none coming (a committer
// alone, or all handed over), no wait. Never those a sync released, back a
// round trip and a statement later: on a loaded machine they come back more
// slowly than the disk syncs, and waiting for them left the disk idle and
// cost throughput. True when it waited (the caller takes the hand-overs
// made meanwhile).
static bool gather(uint64_t have) {
    uint64_t handed = __atomic_load_n(&xsync_end, __ATOMIC_ACQUIRE);
    if (handed < have) handed = have;
    if (__atomic_load_n(&xsync_strict_end, __ATOMIC_ACQUIRE) <= handed) return false;
    int64_t window = xsync_sync_us / 2 < GATHER_MAX_US ? xsync_sync_us / 2 : GATHER_MAX_US;
    int64_t start = mono_us();
    while (mono_us() - start < window) {
        sched_yield();
        handed = __atomic_load_n(&xsync_end, __ATOMIC_ACQUIRE);
        if (handed < have) handed = have;
        if (__atomic_load_n(&xsync_strict_end, __ATOMIC_ACQUIRE) <= handed) break;
    }
    return true;
}

static int32_t list_len(const XList& l) {
    int32_t n = 0;
    for (const XList* e = l.next; e != &l; e = e->next) n++;
    return n;
}

// The gather of the returning (x_sync_lock held; n committers wait for the
// sync about to start, the caller's own thread counted when it is one).
// A sync that starts as the last one ends serves those that came while it
// ran; the ones it released come back a statement later and wait through
// the whole next sync: at 8 committers two groups of about 4 take turns, a
// sync each, and every commit waits two syncs' time. When they come back
// sooner than a sync takes (xsync_return_us against xsync_sync_us, both
// measured as they go), the sync waits for them first: everyone then waits
// one return and one sync, and one sync serves them all. It waits only for
// committers released within the window (at most the last sync's time,
// twice the return time, RETURN_MAX_US), only while those it waits for are
// worth the wait (more of them, times a sync, than the waiting, times the
// time left), yielding its core to them; none out, or coming back more
// slowly than a sync, no wait (on a loaded machine they do: a wait then
// left the disk idle and cost throughput).
static constexpr int64_t RETURN_MAX_US = 1000;
static void gather_returns(int32_t n) {
    int64_t c = __atomic_load_n(&xsync_return_us, __ATOMIC_RELAXED);
    int64_t s = xsync_sync_us;
    if (n <= 0 || c <= 0 || c >= s) return;
    int64_t window = 2 * c < s ? 2 * c : s;
    if (window > RETURN_MAX_US) window = RETURN_MAX_US;
    for (;;) {
        int64_t now = mono_us();
        int32_t out = 0;
        int64_t last_due = now;
        for (int i = 0; i < RETURN_SLOTS; i++) {
            int64_t o = __atomic_load_n(&xsync_out_us[i], __ATOMIC_ACQUIRE);
            if (o <= 0 || o + window <= now) continue;
            out++;
            if (o + window > last_due) last_due = o + window;
        }
        if (out == 0 || (int64_t)out * s <= (int64_t)n * (last_due - now)) return;
        sched_yield();
    }
}

// The start of a sync (x_sync_lock held, the hand-overs so far taken onto
// waiters, proxies, *end and files). A sync covered only the records
// handed over, so a committer whose record was put just before it started
// but which had not come yet waited for the next sync, a sync of its own
// for a round's stragglers. So first the committers the last sync
// released are waited for when they come back sooner than a sync takes
// (gather_returns); then, when the pass is free, the sync's own thread
// runs one (reach): every record put so far reaches the files
// and the sync, with the writer's waiters; when the pass is busy, the
// strict committers on their way are waited for (gather). Then the
// hand-overs made meanwhile are taken, and the sync's end is made known:
// a committer whose record lies below it rides this sync (wait_synced).
static void reach(XList& waiters, XList& proxies, uint64_t* end, bool files[2]);
static void begin_sync(XList& waiters, XList& proxies, uint64_t* end, bool files[2], bool self) {
    gather_returns(list_len(waiters) + (self ? 1 : 0));
    reach(waiters, proxies, end, files);
    gather(*end);
    pthread_mutex_lock(&x_buff_lock);
    take_handover_locked(waiters, proxies, end, files);
    if (*end > __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST))
        __atomic_store_n(&xsync_riding_end, *end, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&x_buff_lock);
}

// The writer's way: queued for its next pass, which hands the waiter on to
// the syncer.
static void wait_for_writer(Thd* t) {
    pthread_mutex_lock(&x_buff_lock);
    queue_waiter(t, &xwrt_waiters);
    pthread_mutex_unlock(&x_buff_lock);
    sem_post(&xlog_wrt_sema);
    wait_written(t);
}

// A pass run by the sync's thread (x_sync_lock held), when the pass is
// free and the log runs as a committer's own pass would (wait_synced):
// the records put so far are written, and the writer's waiters join the
// sync, as the pass's end and files do.
static void reach(XList& waiters, XList& proxies, uint64_t* end, bool files[2]) {
    if (data_persistence == 2 || put_pos_now() <= *end) return;
    if (pthread_mutex_trylock(&x_pass_lock) != 0) return;
    if (xthd_state != 1 || redo_write_through || redo_held()) {
        pthread_mutex_unlock(&x_pass_lock);
        return;
    }
    uint64_t pw;
    uint64_t upto = take_pass(waiters, proxies, &pw);
    if (upto > pw) write_range(pw, upto, false, files);
    advance_pw_pos(pw, upto);
    check_barrier();
    pthread_mutex_unlock(&x_pass_lock);
    if (upto > *end) *end = upto;
}

// Returns once a sync covers the records the caller put before it came.
// Each wake-up of a sleeping thread costs some tens of microseconds
// on a machine whose idle cores halt, and a commit that went through the
// writer and the syncer paid two or three of them (at one client every wait
// is a whole commit long, so their look before a sleep never helps). So
// when the writer is not in a pass, the committer runs the pass itself;
// then, when no sync runs either, it syncs itself, under the syncer's rule
// (everything handed over so far, x_sync_lock held) but after letting go
// of the pass, so that records keep reaching the files while its sync
// runs. When a sync runs, it hands its pass to the syncer, as the writer
// would. While the writer passes, or the log is stopping, held by a test, or
// has no syncer serving, the commit goes the writer's way.
// need: the end the caller's records reach. Already synced, it returns at
// once; below the end of the sync in progress, it rides that sync.
static bool ride(Thd* t, uint64_t need) {
    if (__atomic_load_n(&xlog_wrt_pos, __ATOMIC_ACQUIRE) >= need) return true;
    if (need > __atomic_load_n(&xsync_riding_end, __ATOMIC_ACQUIRE)) return false;
    pthread_mutex_lock(&x_buff_lock);
    bool synced = __atomic_load_n(&xlog_wrt_pos, __ATOMIC_ACQUIRE) >= need;
    bool rides = !synced && need <= xsync_riding_end;
    if (rides) queue_waiter(t, &xsync_riders);
    pthread_mutex_unlock(&x_buff_lock);
    if (rides) wait_written(t);
    return synced || rides;
}

// A committer's own pass, run under x_pass_lock with the log running: what
// was put is written, and the waiters and proxies it passed are taken for
// the sync that follows. Gives the end written.
static uint64_t own_pass(XList& waiters, XList& proxies, bool files[2]) {
    xlist_init(&waiters);
    xlist_init(&proxies);
    uint64_t pw;
    uint64_t upto = take_pass(waiters, proxies, &pw);
    if (upto > pw) write_range(pw, upto, false, files);
    advance_pw_pos(pw, upto);
    check_barrier();
    return upto;
}

static void wait_synced_for(Thd* t, uint64_t need) {
    if (ride(t, need)) return;
    if (pthread_mutex_trylock(&x_pass_lock) != 0) return wait_for_writer(t);
    // The state is read under the pass lock: the writer's passes of a stop
    // take it too, so a committer that saw the log running has handed its
    // pass over (or holds x_sync_lock) before the writer asks the syncer to
    // end, and the syncer ends only with x_sync_lock and nothing handed.
    if (xthd_state != 1 || !xsync_running || redo_write_through || redo_held()) {
        pthread_mutex_unlock(&x_pass_lock);
        return wait_for_writer(t);
    }
    XList waiters, proxies;
    bool files[2] = {false, false};
    uint64_t upto = own_pass(waiters, proxies, files);
    pthread_mutex_lock(&x_buff_lock);
    bool own = pthread_mutex_trylock(&x_sync_lock) == 0;
    if (own) {
        take_handover_locked(waiters, proxies, &upto, files);
    } else {
        hand_over_locked(waiters, proxies, upto, files);
        queue_waiter(t, need <= xsync_riding_end ? &xsync_riders : &xsync_waiters);
    }
    pthread_mutex_unlock(&x_buff_lock);
    pthread_mutex_unlock(&x_pass_lock);
    if (!own) {
        sem_post(&xlog_sync_sema);
        wait_written(t);
        return;
    }
    begin_sync(waiters, proxies, &upto, files, true);
    end_sync(waiters, proxies, upto, files);
    pthread_mutex_unlock(&x_sync_lock);
}

static void wait_synced(Thd* t, uint64_t need) {
    wait_synced_for(t, need);
    note_out(t, mono_us());
}

// A proxy's strict commit record, as a committer's own (wait_synced_for):
// handed to the writer, the proxy crossed three threads before its root
// heard of the commit (the writer, the syncer, then its line again), each a
// wake-up of some tens of microseconds on a machine whose idle cores halt.
// So when the pass is free the caller runs it, and the records reach the
// files at once; when the sync is free too and the caller may wait for it
// (a line with nothing queued behind the proxy), it syncs them itself and
// the proxy goes on in its own thread; else the pass is handed to the
// syncer with the proxy, which then takes the syncer's release road. Its
// record counts among the strict ends a sync gathers for. With the pass
// busy, the log stopping, held by a test or without a syncer, the proxy
// goes the writer's way as before.
bool xlog_hand_back_written(TransCtl* ctl, bool may_sync) {
    if (data_persistence == 2 || !writer_running()) return false;
    uint64_t need = put_pos_now();
    if (__atomic_load_n(&xlog_wrt_pos, __ATOMIC_ACQUIRE) >= need) return false;
    raise_strict_end(need);
    if (pthread_mutex_trylock(&x_pass_lock) != 0) {
        hand_to_writer(ctl);
        return true;
    }
    if (xthd_state != 1 || !xsync_running || redo_write_through || redo_held()) {
        pthread_mutex_unlock(&x_pass_lock);
        hand_to_writer(ctl);
        return true;
    }
    XList waiters, proxies;
    bool files[2] = {false, false};
    uint64_t upto = own_pass(waiters, proxies, files);
    pthread_mutex_lock(&x_buff_lock);
    bool own = may_sync && pthread_mutex_trylock(&x_sync_lock) == 0;
    if (own) {
        take_handover_locked(waiters, proxies, &upto, files);
    } else {
        xlist_append(&proxies, &ctl->rtrans_link);
        hand_over_locked(waiters, proxies, upto, files);
    }
    pthread_mutex_unlock(&x_buff_lock);
    pthread_mutex_unlock(&x_pass_lock);
    if (!own) {
        sem_post(&xlog_sync_sema);
        return true;
    }
    begin_sync(waiters, proxies, &upto, files, true);
    end_sync(waiters, proxies, upto, files);
    pthread_mutex_unlock(&x_sync_lock);
    return false;
}

void xlog_wrt_daem(void*) {
    int stop_passes = 0;
    // The log's end at the last pass and at the last release of pages, and
    // the passes since it last moved.
    uint64_t idle_end = 0, released_end = 0;
    int idle_passes = 0;
    bool look = false;
    for (;;) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 10 * 1000000L;
        if (ts.tv_nsec >= 1000000000L) ts.tv_sec++, ts.tv_nsec -= 1000000000L;
        wait_post(&xlog_wrt_sema, ts, &look);
        pthread_mutex_lock(&x_pass_lock);
        if (redo_held() && !(xthd_state & 0x80)) {
            pthread_mutex_unlock(&x_pass_lock);
            continue;
        }
        XList waiters, proxies;
        xlist_init(&waiters);
        xlist_init(&proxies);
        uint64_t pw;
        uint64_t end = take_pass(waiters, proxies, &pw);
        if (end != idle_end) {
            idle_end = end;
            idle_passes = 0;
        } else if (++idle_passes == IDLE_RELEASE_PASSES && end != released_end) {
            released_end = end;
            release_idle_xbuffs();
        }
        bool handed = false;
        if (data_persistence == 2) {
            advance_pw_pos(pw, end);
            raise_wrt_pos(end);
        } else {
            // The syncer takes the sync when it serves and the files need one.
            bool to_syncer = xsync_running && !redo_write_through;
            bool touched[2] = {false, false};
            if (end > pw) write_range(pw, end, !to_syncer, touched);
            advance_pw_pos(pw, end);
            if (to_syncer) {
                pthread_mutex_lock(&x_buff_lock);
                hand_over_locked(waiters, proxies, end, touched);
                pthread_mutex_unlock(&x_buff_lock);
                sem_post(&xlog_sync_sema);
                handed = true;
            } else {
                raise_wrt_pos(end);
            }
            check_barrier();
        }
        if (!handed) {
            pthread_mutex_lock(&x_buff_lock);
            uint32_t bits = release_waiters(waiters);
            hand_back_proxies(proxies);
            pthread_mutex_unlock(&x_buff_lock);
            if (bits) wake_bits(bits);
        }
        pthread_mutex_unlock(&x_pass_lock);
        if (xthd_state & 0x80) {
            if (++stop_passes >= 3) {
                // The syncer ends once everything handed to it is synced.
                xsync_stop = true;
                sem_post(&xlog_sync_sema);
                while (xsync_expected && !xsync_ended) {
                    sem_post(&xlog_sync_sema);
                    usleep(1000);
                }
                __atomic_store_n(&xthd_state, (uint8_t)0, __ATOMIC_SEQ_CST);
                return;
            }
        }
    }
}

void xlog_sync_daem(void*) {
    xsync_running = true;
    // Group commit. A sync starts as soon as the last one ended and covers
    // every hand-over made meanwhile: the committers that came while a sync
    // ran are synced next at once. The syncer does not wait for the ones a
    // sync released to come back (it did, to have one sync cover the whole
    // round): that wait left the disk idle while they ran their statements
    // and the cores idle while they all waited for one sync, and at 8
    // clients it cost more throughput than the syncs it saved.
    bool look = false;
    for (;;) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 10 * 1000000L;
        if (ts.tv_nsec >= 1000000000L) ts.tv_sec++, ts.tv_nsec -= 1000000000L;
        wait_post(&xlog_sync_sema, ts, &look);
        XList waiters, proxies;
        xlist_init(&waiters);
        xlist_init(&proxies);
        bool files[2] = {false, false};
        uint64_t end = 0;
        pthread_mutex_lock(&x_sync_lock);
        pthread_mutex_lock(&x_buff_lock);
        take_handover_locked(waiters, proxies, &end, files);
        bool stop = xsync_stop;
        pthread_mutex_unlock(&x_buff_lock);
        if (!stop && (!xlist_empty(&waiters) || !xlist_empty(&proxies))) begin_sync(waiters, proxies, &end, files, false);
        end_sync(waiters, proxies, end, files);
        // Stopping: the writer has made its last pass and waits for this.
        // Under x_sync_lock no committer's own sync runs.
        pthread_mutex_lock(&x_buff_lock);
        bool done = stop && xlist_empty(&xsync_waiters) && xlist_empty(&xsync_proxies) && xsync_end <= xlog_wrt_pos;
        pthread_mutex_unlock(&x_buff_lock);
        pthread_mutex_unlock(&x_sync_lock);
        if (done) {
            xsync_running = false;
            xsync_ended = true;
            return;
        }
    }
}

// ---- the archiver ---------------------------------------------------------------------

// True when all size bytes were copied.
static bool copy_file(int from, int to, int64_t size) {
    for (int64_t off = 0; off < size;) {
        size_t n = (size_t)(size - off < (1 << 20) ? size - off : (1 << 20));
        ssize_t r = pread(from, cp_buff, n, off);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        size_t done = 0;
        while (done < (size_t)r) {
            ssize_t w = pwrite(to, cp_buff + done, (size_t)r - done, off + (int64_t)done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += (size_t)w;
        }
        off += r;
    }
    return true;
}

void xlog_arch_daem(void*) {
    int32_t f = archiving_fn;
    if (f < 0) return;
    int32_t phys = f % 2;
    char* arch = build_arch_path(log_archive_mode, f);
    if (!arch) {
        archiving_fn = -1;
        return;
    }
    if (log_archive_mode == 1) {
        int fd = open_redo_fd(arch, O_CREAT);
        if (fd < 0) {
            reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch);
        } else {
            // A copy that is short or not on disk is no archive: recovery
            // must find the file missing, not read a partial one.
            bool ok = copy_file(xlog_hfile[phys], fd, x_file_size) && fdatasync(fd) == 0;
            close(fd);
            if (!ok) {
                reg_sys_trace("ARCH_ERR", "写归档文件%s失败", arch);
                unlink(arch);
            }
        }
    } else if (log_archive_mode == 2) {
        char* online = redo_file_path(phys);
        if (online) {
            pthread_mutex_lock(&x_buff_lock);
            int old = xlog_hfile[phys];
            pthread_mutex_unlock(&x_buff_lock);
            if (rename(online, arch) == 0) {
                int fd = open_redo_fd(online, O_CREAT | O_EXCL);
                if (fd < 0) {
                    rename(arch, online);
                } else if (ftruncate(fd, x_file_size) != 0 || fsync(fd) != 0) {
                    close(fd);
                    unlink(online);
                    rename(arch, online);
                } else {
                    // The writer keeps writing through the new descriptor; the
                    // old one (now the archive) is closed, never while the
                    // syncer syncs it.
                    pthread_mutex_lock(&x_fd_lock);
                    xlog_hfile[phys] = fd;
                    __atomic_add_fetch(&redo_fd_gen[phys], 1, __ATOMIC_RELEASE);
                    close(old);
                    pthread_mutex_unlock(&x_fd_lock);
                }
            }
            mc_free(online);
        }
    }
    mc_free(arch);
    archiving_fn = -1;
}
