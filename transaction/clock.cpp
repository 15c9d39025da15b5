// Pseudo clocks: the global counter kept by the clock master (this node on a
// single node) in PESUDO.CLK, and the local blocks of 256 values.
//
// In a cluster the clock master is the active master of the first master
// group; every other node draws its global values from it (call 159) and
// the master's partner mirrors it, so that the partner continues above
// every value handed out when it takes over.
//
// Invariants:
//   1. The clock never goes backwards across restarts: the file holds a
//      reserved mark, and the mark (value + 10,000) is saved with fdatasync
//      before the counter passes the previous mark; a start begins at the
//      mark read from the file.
//   2. The file is created (16,777,216) only when it does not exist; any
//      other open error, a short file or a failed save stops the start or
//      the clock (status 3).
//   3. Nor across a take-over: while the partner lives, the master hands out
//      no value at or above the mark the partner has confirmed (call 160
//      with a value, answered once the partner raised its counter and saved
//      it); the mark moves 10,000 ahead at a time. Message 41 (every 6 s)
//      only repeats the confirmed mark. A master rejoining a running
//      cluster takes its partner's value when it is larger (call 160).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rfc_stub.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "transaction/gts.h"

enum : uint64_t { CLOCK_START = 0x1000000, CLOCK_RESERVE = 10000 };
enum { RFC_REQUEST_CLOCK = 159, RFC_SYNC_CLOCK = 160, MSG_PESUDO_CLOCK = 41 };

uint64_t global_pesudo_clock;
static uint64_t clock_mark;      // the value saved in the file
static int clock_fd = -1;
static char* clock_path;
static pthread_mutex_t clock_spin = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t local_lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t local_pesudo_clock;
static uint32_t pesudo_clock_wheel = 255;
static uint64_t expire_time;
// The block's reusable state as start clocks see it without local_lock: the
// last value handed out of it (its base plus the wheel) and its expiry, or
// 0 while no block may be reused (none yet, a request under way). A start
// clock takes the next value by one compare-and-swap; under local_lock the
// wheel is read back from it before a request and put again after.
// Seq-cst throughout: a reader that sees an expiry stored after a request
// cleared reuse_last finds reuse_last changed, so it never pairs one block's
// value with another's expiry. Block bases only grow, so a value once
// handed out never comes back to make a stale swap succeed.
static uint64_t reuse_last, reuse_expire;
// The base of the last block whose successor was asked ahead (renew_ahead).
static uint64_t ahead_for;
static bool local_clock_live;  // the local clock thread runs
// The request under way: its number (one more at each request sent) and the
// tick it was sent at.
static uint64_t flight_seq, flight_sent;
// Callers waiting for the end of a request whose block they may not take.
static int late_waiting;
// The mark the partner confirmed (call 160 with a value): while the partner
// lives no value at or above it is handed out. mirror_lock orders the calls.
static uint64_t mirror_mark;
static pthread_mutex_t mirror_lock = PTHREAD_MUTEX_INITIALIZER;
// A waiter of the request under way (alloc_pesudo_clock).
struct ClockWaiter {
    ClockWaiter* next;
    uint64_t clock;
    int state;  // 0 waiting, 1 served, 2 the request failed: try again
};
static pthread_cond_t waiter_cond = PTHREAD_COND_INITIALIZER;
static bool b_request;
static ClockWaiter* waiter_head;
static ClockWaiter** waiter_tail = &waiter_head;
volatile uint64_t internal_time;

// Ticks of 100 microseconds since an arbitrary start.
static uint64_t clock_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 10000 + (uint64_t)ts.tv_nsec / 100000;
}

static void save_mark(uint64_t mark) {
    ssize_t w;
    do {
        w = pwrite(clock_fd, &mark, 8, 0);
    } while (w < 0 && errno == EINTR);
    if (w != 8) fatal_file_error("write clock file", clock_path, 0, w < 0 ? errno : EIO);
    if (fdatasync(clock_fd) != 0) fatal_file_error("sync clock file", clock_path, 0, errno);
    clock_mark = mark;
}

static int open_clock(int extra) {
    int fd = open(clock_path, O_RDWR | O_NOATIME | extra, 0660);
    if (fd < 0 && errno == EPERM) fd = open(clock_path, O_RDWR | extra, 0660);
    return fd;
}

void init_pesudo_clock_system() {
    char db[512];
    snprintf(db, sizeof db, "%s/PESUDO.CLK", g_cata_dir ? g_cata_dir : "/CATA");
    char* os = db_path_to_os_path(db);
    if (!os) fatal_file_error("map clock file path", db, 0, ENOENT);
    clock_path = mc_strdup(cata_mem, os);
    mc_free(os);
    if (clock_fd >= 0) close(clock_fd);
    clock_fd = open_clock(0);
    if (clock_fd < 0 && errno == ENOENT) {
        clock_fd = open_clock(O_CREAT | O_EXCL);
        if (clock_fd < 0) fatal_file_error("create clock file", clock_path, 0, errno);
        save_mark(CLOCK_START);
    } else if (clock_fd < 0) {
        fatal_file_error("open clock file", clock_path, 0, errno);
    }
    uint64_t v = 0;
    ssize_t r;
    do {
        r = pread(clock_fd, &v, 8, 0);
    } while (r < 0 && errno == EINTR);
    if (r != 8) fatal_file_error("read clock file", clock_path, 0, r < 0 ? errno : EIO);
    // Every value handed out before the last stop lies below the saved mark.
    global_pesudo_clock = v;
    save_mark(v + CLOCK_RESERVE);
    local_pesudo_clock = 0;
    pesudo_clock_wheel = 255;
    expire_time = 0;
    __atomic_store_n(&reuse_last, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&ahead_for, 0, __ATOMIC_RELAXED);
    // Time stands still until the local clock thread starts.
    __atomic_store_n(&local_clock_live, false, __ATOMIC_RELEASE);
}

static bool multi_node() { return max_node_num > 1 && clu_nodes && masters && master_grp_num > 0; }

// The node that keeps the global counter.
static int32_t clock_master() { return multi_node() ? active_master(0) : my_node_id; }

// This node is the first or second master of the first group.
static bool clock_pair_node() {
    return !multi_node() || masters[0].primary == my_node_id || masters[0].partner == my_node_id;
}

static int32_t clock_partner() {
    if (!multi_node()) return 0;
    if (masters[0].primary == my_node_id) return masters[0].partner;
    if (masters[0].partner == my_node_id) return masters[0].primary;
    return 0;
}

// Call 160 on node: its current value, after it raised its counter to
// raise_to (0: only asked).
static uint64_t sync_call(int32_t node, uint64_t raise_to) {
    MsgWriter w;
    w.begin(46);
    if (raise_to) w.put_u8(raise_to);
    uint64_t v = 0;
    rfc_stub::call(node, RFC_SYNC_CLOCK, w, [&](MsgReader& in) {
        v = in.u8();
        rfc_stub::end_of(in);
    });
    return v;
}

// Raises the counter to v (never lowers it) and keeps the file's mark at or
// above it.
static void raise_clock(uint64_t v) {
    pthread_mutex_lock(&clock_spin);
    if (v > global_pesudo_clock) global_pesudo_clock = v;
    if (global_pesudo_clock >= clock_mark) save_mark(global_pesudo_clock + CLOCK_RESERVE);
    pthread_mutex_unlock(&clock_spin);
}

// Before v is handed out, the live partner confirms a mark above it. A
// partner that dies meanwhile takes this node's value when it rejoins.
static void cover_by_partner(uint64_t v) {
    int32_t p = clock_partner();
    if (!p || !node_alive(p) || __atomic_load_n(&mirror_mark, __ATOMIC_ACQUIRE) > v) return;
    // A receive thread serving the request in place waits neither for the
    // mirror's lock nor for the partner: a task serves it (the value drawn
    // is skipped, never handed out).
    if (Thd* t = curr_thd(); t && t->no_block) {
        t->block_refused = 1;
        lm_raise(3, ERR_ABORT);
    }
    pthread_mutex_lock(&mirror_lock);
    ErrSlot keep;
    try {
        if (node_alive(p) && mirror_mark <= v) {
            uint64_t mark = v + CLOCK_RESERVE;
            sync_call(p, mark);
            __atomic_store_n(&mirror_mark, mark, __ATOMIC_RELEASE);
        }
    } catch (const LMEx& e) {
        pthread_mutex_unlock(&mirror_lock);
        // The partner died or left: nothing of it can take over with a lower
        // value, it asks this node at its next join.
        if (e.idx != ERR_CLU_NODE_LOST && node_alive(p)) throw;
        keep.restore();
        return;
    } catch (...) {
        pthread_mutex_unlock(&mirror_lock);
        throw;
    }
    pthread_mutex_unlock(&mirror_lock);
}

static uint64_t next_local_value() {
    pthread_mutex_lock(&clock_spin);
    uint64_t v = ++global_pesudo_clock;
    if (v >= clock_mark) save_mark(v + CLOCK_RESERVE);
    pthread_mutex_unlock(&clock_spin);
    if (multi_node()) cover_by_partner(v);
    return v;
}

uint64_t restart_clock_floor;
// Set once the node runs in its cluster (arm_restart_clock_floor): values
// had before, while the node's view of the clock master may be its
// configuration's, do not count.
static bool floor_armed;

static uint64_t note_restart_floor(uint64_t g) {
    uint64_t none = 0;
    if (__atomic_load_n(&floor_armed, __ATOMIC_SEQ_CST))
        __atomic_compare_exchange_n(&restart_clock_floor, &none, g * 256, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return g;
}

void arm_restart_clock_floor() {
    __atomic_store_n(&floor_armed, true, __ATOMIC_SEQ_CST);
    uint64_t c = 0;
    try {
        alloc_pesudo_clock(c, false);
    } catch (LMEx1&) {
        // The next fresh clock sets it; until then older snapshots are
        // refused what they cannot judge.
        clear_thd_error();
    }
}

uint64_t request_global_pesudo_clock() {
    // A failed call is retried once the cluster settled or the clock moved
    // to another master (the take-over names the new one at the start of
    // the recovery, whose later steps may themselves wait for a clock: a
    // wait for the whole recovery would never end); a master that stays
    // lost ends the wait after about a minute.
    int waited = 0;
    for (int attempt = 0;; attempt++) {
        int32_t m = clock_master();
        if (m == my_node_id || !multi_node()) return note_restart_floor(next_local_value());
        ErrSlot keep;
        try {
            MsgWriter w;
            w.begin(46);
            uint64_t v = 0;
            rfc_stub::call(m, RFC_REQUEST_CLOCK, w, [&](MsgReader& in) {
                v = in.u8();
                rfc_stub::end_of(in);
            });
            if (v < CLOCK_START) lm_raise(3, ERR_DATA_FORMAT);
            return note_restart_floor(v);
        } catch (const LMEx& e) {
            if (e.idx != ERR_CLU_NODE_LOST || attempt >= 600 || waited >= 600 || g_b_exiting) throw;
            keep.restore();
        }
        do
            usleep(100 * 1000);
        while (++waited < 600 && __atomic_load_n(&deading_num, __ATOMIC_ACQUIRE) > 0 && clock_master() == m &&
               !g_b_exiting);
    }
}

// Call 159 on the clock master: the next global value. Another node is
// refused: its counter is no master's.
static void on_request_clock(MsgReader& in, MsgWriter& out, MsgBuff*) {
    rfc_stub::end_of(in);
    if (clock_master() != my_node_id) lm_raise(3, ERR_CLU_NODE_LOST);
    out.put_u8(next_local_value());
}

// Call 160: the current value; with a value, only from the other node of the
// clock pair, raised to it and saved first.
static void on_sync_clock(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    if (in.left() == 8) {
        uint64_t v = in.u8();
        if (!clock_pair_node() || req->head.src != clock_partner() || v < CLOCK_START) lm_raise(3, ERR_DATA_FORMAT);
        raise_clock(v);
    }
    rfc_stub::end_of(in);
    // What the partner takes at its join covers every value this node may
    // still hand out under the mark that partner confirmed before.
    uint64_t v = current_global_pesudo_clock();
    uint64_t m = __atomic_load_n(&mirror_mark, __ATOMIC_ACQUIRE);
    out.put_u8(m > v ? m : v);
}

#pragma pack(push, 1)
struct MsgPesudoClock {
    MsgHead head;
    uint64_t value;
};
#pragma pack(pop)
static_assert(sizeof(MsgPesudoClock) == 32, "pseudo-clock message");

void sync_global_pesudo_clock(int32_t node, uint64_t value) {
    MsgBuff* m = alloc_udp_lbuff(0);
    memset(m->data(), 0, sizeof(MsgPesudoClock));
    m->head.kind = MSG_PESUDO_CLOCK;
    m->head.src = (uint16_t)my_node_id;
    m->head.kind_spec = 1;
    m->head.len = sizeof(MsgPesudoClock);
    ((MsgPesudoClock*)m->data())->value = value;
    udp_post_msg((uint16_t)node, m);
}

// Message 41 counts only from the other node of the clock pair.
static void on_sync_global_pesudo_clock(MsgBuff* m) {
    if (m->head.len < sizeof(MsgPesudoClock) || !clock_pair_node() || m->head.src != clock_partner()) return;
    uint64_t v = ((MsgPesudoClock*)m->data())->value;
    if (v >= CLOCK_START) raise_clock(v);
}

void reg_pesudo_clock_calls() {
    set_rfc_op(RFC_REQUEST_CLOCK, on_request_clock);
    // Bounded: a counter under its mutex (and a sync of the file once in
    // 10,000 values); the partner's cover refuses in place.
    set_rfc_op_short(RFC_REQUEST_CLOCK);
    set_rfc_op(RFC_SYNC_CLOCK, on_sync_clock);
    set_msg_handler(MSG_PESUDO_CLOCK, on_sync_global_pesudo_clock);
}

void rfc_sync_global_pesudo_clock() {
    int32_t p = clock_partner();
    // A partner that is not there learns this node's value at its own join.
    if (!clock_pair_node() || !p || !node_alive(p)) return;
    uint64_t theirs = sync_call(p, 0);
    uint64_t mine = current_global_pesudo_clock();
    if (theirs > mine) {
        printf("modify global pesudo clock from %lld to %lld\r\n", (long long)mine, (long long)theirs);
        fflush(stdout);
        raise_clock(theirs);
    }
}

uint64_t current_global_pesudo_clock() {
    pthread_mutex_lock(&clock_spin);
    uint64_t v = global_pesudo_clock;
    pthread_mutex_unlock(&clock_spin);
    return v;
}

void save_global_pesudo_clock() {
    pthread_mutex_lock(&clock_spin);
    uint64_t want = global_pesudo_clock + CLOCK_RESERVE;
    if (want > clock_mark) save_mark(want);
    pthread_mutex_unlock(&clock_spin);
}

// Local blocks expire 10 ticks (1 ms) after they were requested. Once the
// local clock thread runs, the ticks are read from the monotonic clock when a
// clock is handed out, so the thread need not wake every tick; before it runs
// (tools, component tests) time stands still at internal_time and a block
// lives for its 256 values.
static uint64_t local_ticks() {
    return __atomic_load_n(&local_clock_live, __ATOMIC_ACQUIRE) ? clock_ticks() : internal_time;
}

// One request is under way per node at a time: a thread that needs a fresh
// block while another requests one queues as a waiter and gets the next
// sub-tick of the block that request brings (at most 255 waiters a block;
// the requester asks again while any remain); the requester takes the base
// of the last block it asked. A block counts from the moment its request
// was sent, not from its answer: a start clock takes a value of a block
// requested at most 10 ticks before the statement came (a reuse, or a
// request under way it joins), and a commit clock only one of a block
// requested after the commit came (it joins no request already under way).
// A caller too late for the request under way waits for its end and asks
// again. Otherwise a slow answer (a busy node, a clock master that first
// has its partner confirm a mark) carried a block drawn before a commit
// that was acknowledged while the answer travelled, and a statement that
// began after that acknowledgement read at a clock below its commit: an
// older value. Clocks stay unique and increasing per node. In a cluster the
// request is a call to the clock master, made outside the lock.
#if LM_TEST_HOOKS
void (*clock_answer_test_hook)();
// LM_TEST_CLOCK_ANSWER_HOLD names a file: while it exists, each block's
// answer is held 300 ms before it is taken, as on a node too busy to take
// it (test builds only).
static void hold_clock_answer() {
    static const char* path = getenv("LM_TEST_CLOCK_ANSWER_HOLD");
    struct stat st;
    if (path && stat(path, &st) == 0) usleep(300 * 1000);
}
int clock_callers_waiting_for_test() {
    pthread_mutex_lock(&local_lock);
    int n = late_waiting;
    for (ClockWaiter* w = waiter_head; w; w = w->next) n++;
    pthread_mutex_unlock(&local_lock);
    return n;
}
#endif

// A start clock from the current block, without local_lock: the next value
// while the block is not used up (sub-tick 255 handed) and now is not past its
// expiry; false when the caller must take the lock.
static bool take_reused(uint64_t now, uint64_t& clock) {
    uint64_t last = __atomic_load_n(&reuse_last, __ATOMIC_SEQ_CST);
    while (last && (last & 255) != 255) {
        if (now > __atomic_load_n(&reuse_expire, __ATOMIC_SEQ_CST)) return false;
        if (__atomic_compare_exchange_n(&reuse_last, &last, last + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            clock = last + 1;
            return true;
        }
    }
    return false;
}

// Under local_lock: start clocks stop taking from the block (a request
// begins); the wheel is what they took.
static void stop_reuse() {
    uint64_t last = __atomic_exchange_n(&reuse_last, 0, __ATOMIC_SEQ_CST);
    if (last) pesudo_clock_wheel = (uint32_t)(last - local_pesudo_clock);
}

// Under local_lock, no request under way: start clocks take from the block
// again, after the wheel.
static void open_reuse() {
    if (!local_pesudo_clock) return;
    __atomic_store_n(&reuse_expire, expire_time, __ATOMIC_SEQ_CST);
    __atomic_store_n(&reuse_last, local_pesudo_clock + pesudo_clock_wheel, __ATOMIC_SEQ_CST);
}

// Under local_lock, b_request set by the caller, flight_seq not yet moved
// for it: asks blocks until every waiter has a value, taking each block in
// place of the current one, and ends the request (b_request cleared, lock
// held again on return). The caller's own value is the base of the last
// block when mine is given. On a failed call the request ends as if never
// made and the error goes on; ahead tells that start clocks kept taking from
// the current block meanwhile (renew_ahead), so its reuse stays as it is
// rather than being opened again at the wheel of before.
static void run_block_requests(uint64_t* mine, bool ahead) {
    for (;;) {
        flight_seq++;
        flight_sent = local_ticks();
        pthread_mutex_unlock(&local_lock);
        uint64_t g;
        try {
            g = request_global_pesudo_clock();
#if LM_TEST_HOOKS
            if (clock_answer_test_hook) clock_answer_test_hook();
            hold_clock_answer();
#endif
        } catch (...) {
            pthread_mutex_lock(&local_lock);
            b_request = false;
            // The old block is as reusable as it was before the request.
            if (!ahead) open_reuse();
            for (ClockWaiter* w = waiter_head; w; w = w->next) w->state = 2;
            waiter_head = nullptr;
            waiter_tail = &waiter_head;
            pthread_cond_broadcast(&waiter_cond);
            throw;
        }
        pthread_mutex_lock(&local_lock);
        // Start clocks stop taking from the block this one replaces (a
        // no-op unless it was asked ahead); every value of it lies below g's.
        stop_reuse();
        ahead = false;
        local_pesudo_clock = g * 256;
        expire_time = flight_sent + 10;
        if (mine) *mine = local_pesudo_clock;
        uint32_t handed = 0;
        while (waiter_head && handed < 255) {
            ClockWaiter* w = waiter_head;
            waiter_head = w->next;
            if (!waiter_head) waiter_tail = &waiter_head;
            w->clock = local_pesudo_clock + ++handed;
            w->state = 1;
        }
        pesudo_clock_wheel = handed;
        if (handed) pthread_cond_broadcast(&waiter_cond);
        if (!waiter_head) break;
    }
    b_request = false;
    open_reuse();
    if (late_waiting) pthread_cond_broadcast(&waiter_cond);
}

// The next block is asked while the current one still serves: once a start
// clock finds its block within AHEAD_TICKS of its expiry or three quarters
// used, one caller (the first to mark the block in ahead_for) asks the next
// block with reuse left open, so that the statements coming meanwhile take
// values of the current block instead of queuing on the request, each to be
// woken by its answer (on a node that is not the clock master a block
// lasts about a millisecond, and every statement that came within the round
// trip slept).
// That caller already has its own value; the others keep the rules above:
// a start clock that finds the block spent joins the request, a commit
// clock waits for its end and asks again.
enum : uint64_t { AHEAD_TICKS = 3 };

static bool block_aging(uint64_t clock, uint64_t now) {
    return (clock & 255) >= 192 || now + AHEAD_TICKS >= __atomic_load_n(&reuse_expire, __ATOMIC_SEQ_CST);
}

static void renew_ahead(uint64_t base) {
    pthread_mutex_lock(&local_lock);
    // The block may have been replaced since, or a request be under way.
    if (b_request || local_pesudo_clock != base) {
        pthread_mutex_unlock(&local_lock);
        return;
    }
    b_request = true;
    try {
        run_block_requests(nullptr, true);
    } catch (const LMEx1&) {
        // The caller's value is good and the current block serves on to its
        // expiry; the next request, which the caller of that one waits for,
        // meets the failure again and raises it.
        pthread_mutex_unlock(&local_lock);
        return;
    } catch (...) {
        pthread_mutex_unlock(&local_lock);
        throw;
    }
    pthread_mutex_unlock(&local_lock);
}

bool alloc_pesudo_clock(uint64_t& clock, bool reuse) {
    // Most start clocks on a busy node: a value of the current block, taken
    // without the lock that every statement would otherwise queue on.
    if (reuse) {
        uint64_t now = local_ticks();
        if (take_reused(now, clock)) {
            uint64_t base = clock & ~(uint64_t)255;
            // A thread that may not block (a receive thread serving in
            // place) leaves the asking to the next caller.
            Thd* t = curr_thd();
            if (block_aging(clock, now) && !(t && t->no_block) &&
                __atomic_load_n(&ahead_for, __ATOMIC_RELAXED) != base &&
                __atomic_exchange_n(&ahead_for, base, __ATOMIC_RELAXED) != base) {
                ErrSlot keep;
                renew_ahead(base);
                keep.restore();
            }
            return true;
        }
    }
    pthread_mutex_lock(&local_lock);
    // Requests up to this number were sent before this caller came.
    const uint64_t sent_before = flight_seq;
    for (;;) {
        uint64_t now = local_ticks();
        if (b_request) {
            if (flight_seq <= sent_before && !(reuse && now <= flight_sent + 10)) {
                uint64_t seq = flight_seq;
                late_waiting++;
                while (b_request && flight_seq == seq) pthread_cond_wait(&waiter_cond, &local_lock);
                late_waiting--;
                continue;
            }
            ClockWaiter w{nullptr, 0, 0};
            *waiter_tail = &w;
            waiter_tail = &w.next;
            while (w.state == 0) pthread_cond_wait(&waiter_cond, &local_lock);
            if (w.state == 1) {
                clock = w.clock;
                pthread_mutex_unlock(&local_lock);
                return true;
            }
            continue;  // that request failed: try again
        }
        if (reuse && take_reused(now, clock)) {
            pthread_mutex_unlock(&local_lock);
            return true;
        }
        break;
    }
    b_request = true;
    stop_reuse();
    try {
        run_block_requests(&clock, false);
    } catch (...) {
        pthread_mutex_unlock(&local_lock);
        throw;
    }
    pthread_mutex_unlock(&local_lock);
    return true;
}

uint64_t pesudo_clock_ticks() { return local_ticks(); }

// A start clock may come from a block requested up to 10 ticks before its
// statement came (alloc_pesudo_clock), and a block requested before a
// commit clock was drawn lies below it. So a commit acknowledged less than
// that after its clock was had could be missed by a statement begun after
// the acknowledgement on another node; its acknowledgement waits until 12
// ticks (the 10 and the ticks' grain) have passed since its clock came. A
// commit whose own work took that long waits nothing. Time standing still
// (no local clock thread) waits nothing either.
void wait_out_start_blocks(uint64_t clock_came) {
    if (!__atomic_load_n(&local_clock_live, __ATOMIC_ACQUIRE)) return;
    for (;;) {
        uint64_t now = clock_ticks();
        if (now >= clock_came + 12) return;
        usleep((useconds_t)(clock_came + 12 - now) * 100);
    }
}

// Turns the monotonic clock on for the allocation (internal_time takes the
// start's tick once: nothing reads it while the clock is live), then waits
// for the exit.
void local_pesudo_clock_daem(void*) {
    __atomic_store_n(&local_clock_live, true, __ATOMIC_RELEASE);
    internal_time = clock_ticks();
    while (!g_b_exiting) usleep(100 * 1000);
}

// On the two nodes of the clock pair: the active master moves an idle clock
// once a second, repeats its covered mark to the live partner (message 41)
// and saves the file every 6 s; the standby saves its mirrored value.
void global_pesudo_clock_daem(void*) {
    if (!clock_pair_node()) return;
    uint64_t base = current_global_pesudo_clock();
    for (uint64_t pass = 1; !g_b_exiting; pass++) {
        usleep(200 * 1000);
        bool active = clock_master() == my_node_id;
        if (active && pass % 5 == 0) {
            pthread_mutex_lock(&clock_spin);
            if (global_pesudo_clock == base) {
                base = ++global_pesudo_clock;
                if (base >= clock_mark) save_mark(base + CLOCK_RESERVE);
            }
            pthread_mutex_unlock(&clock_spin);
            // A partner that cannot confirm now is asked again by the next
            // value handed out.
            if (multi_node()) {
                ErrSlot keep;
                try {
                    cover_by_partner(base);
                } catch (const LMEx&) {
                    keep.restore();
                }
            }
        }
        if (pass % 30 == 0) {
            int32_t p = clock_partner();
            if (active && p && node_alive(p)) {
                uint64_t v = __atomic_load_n(&mirror_mark, __ATOMIC_ACQUIRE);
                if (v >= CLOCK_START) sync_global_pesudo_clock(p, v);
            }
            save_global_pesudo_clock();
        }
    }
}
