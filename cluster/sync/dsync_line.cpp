// The receiving side of replica sync: the dsync lines and their data-sync
// threads, the dispatch by op, the error path, acknowledgements and the
// barrier.
//
// Line k is a FIFO of message buffers with a mutex and a counting
// semaphore (one post per queued item); exactly one data-sync thread takes
// from it. A message goes to line (target store number, or the global store
// number for a duplicate) mod the line count, so one store's changes are
// applied by one thread in arrival order, which is the major copy's order
// (the transport keeps posting order per gate and the senders post a
// store's changes on one gate, in change order).
//
// Invariants:
//   1. a queued buffer belongs to its line until its thread frees it;
//   2. a barrier item is made only by sync_barrier on this node and carries
//      a local mark outside the datagram; a received op 2 is dropped at
//      delivery, so no peer can make a line post a semaphore;
//   3. a barrier wait is reference-counted: the waiter and each queued item
//      hold one, so a thread that reaches an item after the waiter gave up
//      posts a live semaphore;
//   4. a message is applied only when it comes from the node that holds
//      its store's major copy in this node's record; one that does not is
//      not applied, and a local copy it was meant for is marked broken;
//   5. a failed apply marks the local copy broken (copy state 3) and still
//      acknowledges when the sender asked, so the commit is released and the
//      copy's state tells that it missed the change; but a change of a root
//      whose node is dead here that found no proxy of it is dropped, the
//      copy unmarked (nothing was applied, and that root never committed:
//      its commit would have waited for this acknowledgement).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "cluster/sync/store_ship.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/log.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

int64_t dsync_drop_num;
int64_t dsync_ack_drop_num;

namespace {

enum { LINE_MAX = 32, BARRIER_MARK = 0xB2 };

struct Line {
    sem_t sema;
    pthread_mutex_t qlock;
    MsgBuff* head;
    MsgBuff* tail;
};

Line lines[LINE_MAX];
int32_t line_num;
int32_t next_line;
pthread_mutex_t line_seed_lock = PTHREAD_MUTEX_INITIALIZER;

SyncRecvFn receivers[SYNC_OP_MAX + 1];

// A barrier's wait: the waiter and every queued barrier item hold a
// reference; the last one frees it.
struct BarrierWait {
    sem_t sem;
    int32_t refs;
};

void drop_ref(BarrierWait* w) {
    if (__atomic_sub_fetch(&w->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        sem_destroy(&w->sem);
        mc_free(w);
    }
}

BarrierWait** barrier_slot(MsgBuff* m) { return (BarrierWait**)(m->data() + sizeof(MsgSync)); }

void enqueue(Line* l, MsgBuff* m) {
    m->q_next = nullptr;
    pthread_mutex_lock(&l->qlock);
    if (l->tail)
        l->tail->q_next = m;
    else
        l->head = m;
    l->tail = m;
    pthread_mutex_unlock(&l->qlock);
    sem_post(&l->sema);
}

MsgBuff* take_item(Line* l) {
    for (;;) {
        // Before the line waits, the acknowledgements it gathered leave:
        // under load one datagram answers many changes.
        if (sem_trywait(&l->sema) != 0) {
            udp_flush_batched();
            while (sem_wait(&l->sema) != 0 && errno == EINTR) {
            }
        }
        pthread_mutex_lock(&l->qlock);
        MsgBuff* m = l->head;
        if (m) {
            l->head = m->q_next;
            if (!l->head) l->tail = nullptr;
        }
        pthread_mutex_unlock(&l->qlock);
        if (m) return m;
    }
}

void release_held(Thd* t, int32_t mark) {
    while (t && t->res_num > mark) {
        ThdRes& r = t->res_stack[--t->res_num];
        if (r.kind == RES_MUTEX) {
            pthread_mutex_unlock((pthread_mutex_t*)r.ptr);
        } else if (r.kind == RES_BUFFER) {
            Buffer* b = (Buffer*)r.ptr;
            if (b->is_swap)
                nochk_unlock_lbuff(b, 1);
            else
                nochk_unlock_buff(b, 1);
        }
        r.kind = 0;
        r.ptr = nullptr;
    }
}

void rebind_own(Thd* t) {
    if (t && t->own_trans && t->curr_trans != t->own_trans) bind_trans_thd(t, t->own_trans);
}

// The node of the major copy of a global store in this node's record: the
// cached global-store record when this node has it, else 0.
uint16_t cached_major_node(uint32_t gsto_no) {
    GStore g;
    if (!cache_get_gstore(gsto_no, g)) return 0;
    for (int i = 0; i < 3 && i < gs_copy_num(g); i++)
        if (gs_state(g, i) == COPY_MAJOR) return g.node_ids[i];
    return 0;
}

// Whether this node's cached record of global store g lists store_no as
// one of its copies here.
bool cached_lists(uint32_t g, uint32_t store_no) {
    GStore r;
    if (!cache_get_gstore(g, r)) return false;
    for (int i = 0; i < 3; i++)
        if (r.node_ids[i] == (uint16_t)my_node_id && r.store_nos[i] == store_no) return true;
    return false;
}

// Whether the message comes from the node of its store's major copy.
// Without a cached record a copy store still names the other copies'
// nodes, one of which is the major; a duplicate is known only through the
// record. So does a copy the cached record does not list yet: a split
// gives a let's global store fresh copies, built from its new major copy
// (wherever the placement put it) before the new record is saved and
// told, and until then the cached record names the old major copy.
bool from_major(MsgSync* m) {
    uint16_t src = m->head.src;
    uint16_t major = cached_major_node(m->gsto_no);
    if (major && (src == major || m->targ_sto == 0 || cached_lists(m->gsto_no, m->targ_sto)))
        return src == major;
    if (m->targ_sto == 0) return false;
    Store* s = get_store(m->targ_sto);
    if (!s) return true;  // the receiver reports the missing store
    return src != 0 && (src == s->mirror_nid1 || src == s->mirror_nid2);
}

#if LM_TEST_HOOKS
// Test hook (LM_TEST_COPY_FAIL_UNTOLD names a file; test builds only):
// when the file holds a global store's number, the next change to this
// node's copy of it fails here (the error path marks the copy invalid) and
// the file says "failed"; the copy's notice to the master is then lost
// (storage/storage_boot.cpp), as when the master dies before it reads it.
void copy_fail_hook(MsgSync* m) {
    const char* var = "LM_TEST_COPY_FAIL_UNTOLD";
    if (!getenv(var) || !m->targ_sto) return;
    const std::string w = test_hook_word(var);
    if (w.empty() || strtoul(w.c_str(), nullptr, 10) != m->gsto_no) return;
    test_hook_say(var, "failed");
    lm_raise(7, ERR_DATA_FORMAT);
}
#endif

#if LM_TEST_HOOKS
// Test hook (LM_TEST_COPY_DROP_ONE names a file; test builds only): when the
// file holds a global store's number, the next row insert (or run of them)
// or B-tree let insert to this node's copy of it is acknowledged and not applied, the
// copy left valid, and the file says "dropped": a replica change lost
// without a trace.
bool copy_drop_hook(MsgSync* m) {
    const char* var = "LM_TEST_COPY_DROP_ONE";
    const int op = m->op & SYNC_OP_MASK;
    if (!getenv(var) || !m->targ_sto ||
        (op != SYNC_OP_HEAP_INSERT && op != SYNC_OP_HEAP_INSERT_RUN && op != SYNC_OP_BTLET_INSERT))
        return false;
    const std::string w = test_hook_word(var);
    if (w.empty() || strtoul(w.c_str(), nullptr, 10) != m->gsto_no) return false;
    test_hook_say(var, "dropped");
    return true;
}
#endif

// A copy short of its major's changes. The judged changes (short_move) are
// built and posted on the major under the store's change mutex (a let's
// operation mutex is the same one), or under its X lock for a let's split,
// before the change number moves (src_lsn is the number before the change);
// each moves both sides' numbers alike, and this line applies them in that
// order: a copy that has every change before one is, as it takes it, at the
// number the change carries. One below it at every judged change it takes
// for COPY_SHORT_SECS on end has lost a change: it is marked invalid there
// and the repair ships its major over it while the writes go on (the
// master's check alone cannot tell it from a copy merely behind by what is
// in flight while its store is written). A rollback of heap rows or LOB
// pieces moves each side's number by itself, at its own time: a run is
// judged only while the copy's number moves by the changes this line
// applies alone, so that a rollback still to come on the copy (an abort in
// flight, a proxy the orphan check ends) cannot keep it short for long; any
// other change of the store, and any change that finds the copy level or
// ahead, ends the run. A dead root's change dropped here and rolled back on
// the major leaves the copy's number apart for good, which the master's
// check ships once quiet anyway.
thread_local std::unordered_map<uint32_t, CopyShortRun> short_runs;  // by local store

// How a change moves a plain copy's number, as it moves its major's.
enum ShortMove {
    MOVE_UNJUDGED,  // not comparable: ends the copy's run
    MOVE_ONE,       // one step
    MOVE_SOME,      // a let's split insert: the steps of the split, one or more
    MOVE_NONE,      // a piece of a loaded row: neither number moves, the run goes on
};

ShortMove short_move(int op) {
    switch (op) {
    // Heap rows, a loaded row's head (the major moves at most one step a
    // loaded row, after the message: a copy can only look ahead), sequence
    // values.
    case SYNC_OP_HEAP_INSERT:
    case SYNC_OP_HEAP_INSERT_OV:
    case SYNC_OP_HEAP_UPDATE:
    case SYNC_OP_HEAP_REPLACE:
    case SYNC_OP_HEAP_DELETE:
    case SYNC_OP_HEAP_IMPORT:
    case SYNC_OP_SET_SEQ_VAL:
    // Let pages: a let is changed on its major only, a copy only by this
    // line (its rollbacks are let changes too).
    case SYNC_OP_BTLET_INIT:
    case SYNC_OP_BTLET_INSERT:
    case SYNC_OP_BTLET_DELETE:
    case SYNC_OP_BMPLET_INIT:
    case SYNC_OP_BMPLET_INSERT:
    case SYNC_OP_BMPLET_SET_BIT:
    case SYNC_OP_BMPLET_CLR_BIT:
    case SYNC_OP_FTLET_INIT:
    case SYNC_OP_FTLET_INSERT_ROW:
    case SYNC_OP_FTLET_APPEND_ITEM:
    case SYNC_OP_FTLET_INSERT_ITEM:
    case SYNC_OP_FTLET_DELETE_ITEM:
    // LOB blocks.
    case SYNC_OP_LOB_ALLOC_INFO:
    case SYNC_OP_LOB_INIT_META:
    case SYNC_OP_LOB_SAVE_CTL:
    case SYNC_OP_LOB_SET_IDX:
    case SYNC_OP_LOB_WRITE_DATA: return MOVE_ONE;
    // The same split on the same pages takes the same steps on both sides.
    case SYNC_OP_BTLET_SPLIT_INSERT:
    case SYNC_OP_BMPLET_SPLIT_INSERT:
    case SYNC_OP_FTLET_SPLIT_INSERT: return MOVE_SOME;
    // A run moves both sides a step a row: its rows follow each other in
    // the major's number, nothing between them.
    case SYNC_OP_HEAP_INSERT_RUN: return MOVE_SOME;
    case SYNC_OP_HEAP_IMPORT_OV: return MOVE_NONE;
    default: return MOVE_UNJUDGED;
    }
}

int64_t mono_secs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec;
}

// The copy a judged change is for, when it is a plain copy of that store
// here, and how the change moves it. An unjudged change of a store ends its
// run.
Store* checked_copy(MsgSync* m, ShortMove& move) {
    if (!m->targ_sto) return nullptr;
    move = short_move(m->op & SYNC_OP_MASK);
    if (move == MOVE_NONE) return nullptr;
    if (move == MOVE_UNJUDGED) {
        if (!short_runs.empty()) short_runs.erase(m->targ_sto);
        return nullptr;
    }
    Store* s = get_store(m->targ_sto);
    if (!s || s->gsto_no != m->gsto_no || store_state(s) != COPY_COPY) return nullptr;
    return s;
}

uint64_t copy_lsn(Store* s) {
    SpinGuard g(store_chg_mutex(s->store_no));
    return s->lsn;
}

// After a judged change applied to copy s, found at number before: a run
// of shortfalls long enough marks the copy invalid and tells the master.
void note_shortfall(Store* s, MsgSync* m, uint64_t before, ShortMove move) {
    const uint64_t after = copy_lsn(s);
    const int64_t now = mono_secs();
    auto it = short_runs.find(s->store_no);
    if (it == short_runs.end()) {
        if (m->src_lsn <= before) return;  // level: the common case, nothing kept
        it = short_runs.emplace(s->store_no, CopyShortRun{}).first;
    }
    CopyShortRun& r = it->second;
    const bool marked = copy_short_step(r, s->gsto_no, before, after, m->src_lsn, now, move == MOVE_SOME);
    if (!marked) {
        if (!r.changes) short_runs.erase(it);
        return;
    }
    reg_sys_trace("SYNC_SHORT",
                  "copy %d of gstore %d short of its major's changes by at least %lu for %ld s (%u changes, lsn %lu, "
                  "major's %lu): invalid",
                  (int)s->store_no, (int)s->gsto_no, (unsigned long)r.least, (long)(now - r.since), r.changes,
                  (unsigned long)before, (unsigned long)m->src_lsn);
    short_runs.erase(it);
    try {
        set_store_state(s->store_no, COPY_INVALID);
    } catch (const LMEx&) {
        // As on the error path: its control record is written by its next save.
    }
    report_dsync_error(s, m->op & SYNC_OP_MASK, ERR_DATA_FORMAT);
}

void error_path(Thd* t, int32_t mark, MsgSync* m) {
    int32_t err = t ? t->err_index : 0;
    release_held(t, mark);
    int op = m->op & SYNC_OP_MASK;
    Store* s = m->targ_sto ? get_store(m->targ_sto) : nullptr;
    if (s && s->gsto_no != m->gsto_no) s = nullptr;  // another store's slot: not ours to mark
    if (err != ERR_BLK_ERROR)
        reg_sys_trace("SYNC_ERR",
                      "src_nid=%d sync_fno:%d src_gno=%d stono=%d src_lsn=%d targ_lsn=%d targ_gno=%d errno=%d",
                      (int)m->head.src, op, (int)m->gsto_no, (int)m->targ_sto, (int)m->src_lsn,
                      s ? (int)s->lsn : 0, s ? (int)s->gsto_no : 0, (int)err);
    if (s) {
        try {
            unlock((7ull << 60) | s->store_no, LOCK_X);
            set_store_state(s->store_no, COPY_INVALID);
        } catch (const LMEx&) {
            // The state is set in memory before the save; a control record
            // that could not be written now is written by its next save.
        }
        if (err != ERR_BLK_ERROR) report_dsync_error(s, op, err);
    }
    rebind_own(t);
    try {
        sync_ack(m);
    } catch (const LMEx&) {
    }
}

void data_sync_loop(Thd* thd) { data_sync_daem(thd); }

}  // namespace

bool copy_short_step(CopyShortRun& r, uint32_t gsto_no, uint64_t before, uint64_t after, uint64_t src_lsn,
                     int64_t now, bool steps) {
    if (src_lsn <= before || (steps ? after <= before : after != before + 1)) {
        r = CopyShortRun{};
        return false;
    }
    const uint64_t shortfall = src_lsn - before;
    if (!r.changes || r.gsto_no != gsto_no || r.after != before) {
        r = CopyShortRun{gsto_no, now, 1, shortfall, after};
        return false;
    }
    r.changes++;
    r.after = after;
    if (shortfall < r.least) r.least = shortfall;
    return now - r.since >= COPY_SHORT_SECS && r.changes >= COPY_SHORT_CHANGES;
}

void set_sync_recv(int op, SyncRecvFn fn) {
    if (op >= SYNC_OP_STORE_CTL && op <= SYNC_OP_MAX && op != SYNC_OP_BARRIER) receivers[op] = fn;
}

int dsync_line_num() { return line_num; }

int dsync_line_of(uint32_t targ_sto, uint32_t gsto_no) {
    if (line_num <= 0) return -1;
    uint32_t key = targ_sto ? targ_sto : gsto_no;
    return (int)(key % (uint32_t)line_num);
}

// ---- lines ----

void start_dsync_server(int n) {
    if (line_num > 0) return;
    int count = n < LINE_MAX ? n : LINE_MAX;
    if (count <= 0) count = 1;  // rsync_thd_num is held to 1..256; a line must exist
    for (int i = 0; i < count; i++) {
        sem_init(&lines[i].sema, 0, 0);
        pthread_mutex_init(&lines[i].qlock, nullptr);
        lines[i].head = lines[i].tail = nullptr;
    }
    set_sync_recv(SYNC_OP_STORE_CTL, _sync_store_ctl);
    set_sync_recv(SYNC_OP_BLOCK_DATA, _sync_block_data);
    register_sync_heap_ops();
    register_sync_btlet_ops();
    register_sync_lob_ops();
    register_sync_bmplet_ops();
    register_sync_ftlet_ops();
    register_sync_rtlet_ops();
    register_sync_iot_ops();
    init_store_ship();
    __atomic_store_n(&line_num, count, __ATOMIC_RELEASE);
    set_msg_handler(MSG_DSYNC, deliver_dsync_data);
    set_msg_handler(MSG_DSYNC_ACK, on_dsync_ack_msg);
    set_thd_loop(THD_DATA_SYNC, data_sync_loop);
    make_dsync_thd(count);
}

void deliver_dsync_data(MsgBuff* m) {
    MsgSync* h = (MsgSync*)m->data();
    int k = m->head.len >= sizeof(MsgSync) ? dsync_line_of(h->targ_sto, h->gsto_no) : -1;
    // A barrier marker never travels: one that arrives is dropped.
    if (k < 0 || (h->op & SYNC_OP_MASK) == SYNC_OP_BARRIER) {
        __atomic_add_fetch(&dsync_drop_num, 1, __ATOMIC_RELAXED);
        free_udp_buff(m);
        return;
    }
    m->pad[0] = 0;
    enqueue(&lines[k], m);
}

void apply_dsync_msg(MsgSync* m, uint32_t len) {
    Thd* t = curr_thd();
    int op = m->op & SYNC_OP_MASK;
    SyncRecvFn fn = op >= SYNC_OP_STORE_CTL && op <= SYNC_OP_MAX ? receivers[op] : nullptr;
    bool known = op == 3 || op == 4 || (op >= 6 && op <= 10) || (op >= 16 && op <= SYNC_OP_MAX);
    if (!known) {
        printf("syc_err(%d) \r\n", op);
        fflush(stdout);
        return;
    }
    if (len < sizeof(MsgSync)) {
        __atomic_add_fetch(&dsync_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    m->cursor = 0;
    int32_t mark = t ? t->res_num : 0;
    if (!from_major(m)) {
        __atomic_add_fetch(&dsync_drop_num, 1, __ATOMIC_RELAXED);
        // Not applied. A copy of this node that the sender feeds has missed a
        // change (this node's record not yet told of a switch, or a stray
        // sender): it is marked broken, so that repair brings it back, and
        // the sender is answered, so that no commit waits for ever. This
        // node's major copy is never touched.
        Store* s = m->targ_sto ? get_store(m->targ_sto) : nullptr;
        if (s && s->gsto_no == m->gsto_no && store_state(s) != COPY_MAJOR) {
            if (t) t->err_index = ERR_NO_MAJOR;
            error_path(t, mark, m);
        } else if (m->head.kind_spec & SYNC_SPEC_WAITER) {
            // No copy here that a reader could meet part way: a sender's
            // own wait (a bulk build's) is answered rather than left to
            // its bound.
            sync_ack(m);
        }
        return;
    }
    take_dead_root_refusal();
    try {
        // An op whose storage family is not linked cannot be applied: the
        // copy misses the change and is marked broken for repair.
        if (!fn) lm_raise(7, ERR_NO_SUPPORT);
#if LM_TEST_HOOKS
        copy_fail_hook(m);
        if (copy_drop_hook(m)) {
            sync_ack(m);
            rebind_own(t);
            return;
        }
#endif
        ShortMove move = MOVE_UNJUDGED;
        Store* copy = checked_copy(m, move);
        const uint64_t before = copy ? copy_lsn(copy) : 0;
        fn(m, len);
        if (copy && store_state(copy) == COPY_COPY && copy->gsto_no == m->gsto_no)
            note_shortfall(copy, m, before, move);
    } catch (const LMEx&) {
        if (take_dead_root_refusal()) {
            // A change of a root whose node is dead here and that has no
            // proxy here: nothing was applied, and its transaction never
            // committed anywhere (its commit would have waited for this
            // copy's acknowledgement), so the copy misses nothing.
            release_held(t, mark);
            __atomic_add_fetch(&dsync_drop_num, 1, __ATOMIC_RELAXED);
            reg_sys_trace("SYNC_DROP", "src_nid=%d sync_fno:%d gno=%d: a change of a root of dead node %d dropped",
                          (int)m->head.src, op, (int)m->gsto_no, (int)m->ack_node);
            clear_thd_error();
        } else {
            error_path(t, mark, m);
        }
    }
    rebind_own(t);
}

void data_sync_daem(Thd* thd) {
    pthread_mutex_lock(&line_seed_lock);
    int k = next_line++;
    pthread_mutex_unlock(&line_seed_lock);
    int n = __atomic_load_n(&line_num, __ATOMIC_ACQUIRE);
    if (n <= 0) return;
    Line* l = &lines[k % n];
    for (;;) {
        thd->wait_kind = 0;  // idle
        MsgBuff* m = take_item(l);
        thd->wait_kind = 1;  // busy
        thd->kill_code = 0;
        MsgSync* h = (MsgSync*)m->data();
        if (m->pad[0] == BARRIER_MARK) {
            BarrierWait* w = *barrier_slot(m);
            if (w) {
                sem_post(&w->sem);
                drop_ref(w);
            }
            free_udp_buff(m);
            continue;
        }
        MsgBuff* msg = m;
        if (m->next) {
            msg = merge_udp_buffs(m);
            free_udp_buff(m);
        }
        if (msg) {
            ServingMsg serving(msg);
            h = (MsgSync*)msg->data();
            if (msg->head.len >= sizeof(MsgSync))
                apply_dsync_msg(h, msg->head.len);
            else
                __atomic_add_fetch(&dsync_drop_num, 1, __ATOMIC_RELAXED);
            free_udp_buff(msg);
        } else {
            __atomic_add_fetch(&dsync_drop_num, 1, __ATOMIC_RELAXED);
        }
        if (thd->own_trans && !xlist_empty(&thd->own_trans->lock_owner_list)) free_trans_locks(thd->own_trans);
        if (++thd->loop_num % 20 == 0) thd->mem.head.reset(&thd->mem.head);
    }
}

// ---- barrier ----

bool sync_barrier_for(int seconds) {
    int n = __atomic_load_n(&line_num, __ATOMIC_ACQUIRE);
    if (n <= 0) return true;
    BarrierWait* w = (BarrierWait*)mc_alloc(g_mem, sizeof(BarrierWait));
    sem_init(&w->sem, 0, 0);
    w->refs = n + 1;
    for (int i = 0; i < n; i++) {
        MsgBuff* m = alloc_udp_lbuff(-1);
        MsgSync* h = (MsgSync*)m->data();
        memset(h, 0, sizeof(MsgSync) + sizeof(void*));
        h->head.kind = MSG_DSYNC;
        h->head.len = sizeof(MsgSync) + sizeof(void*);
        h->op = SYNC_OP_BARRIER;
        *barrier_slot(m) = w;
        m->pad[0] = BARRIER_MARK;
        enqueue(&lines[i], m);
    }
    bool drained = true;
    int got = 0;
    for (int i = 0; i < n; i++) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += seconds;
        int rc;
        while ((rc = sem_timedwait(&w->sem, &until)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            drained = false;
            break;
        }
        got++;
    }
    if (!drained) {
        reg_sys_trace("SYNC_WARNING", "sync_barrier timeout line_no:%d", got);
        // The items not reached yet post nothing.
        for (int i = 0; i < n; i++) {
            pthread_mutex_lock(&lines[i].qlock);
            for (MsgBuff* m = lines[i].head; m; m = m->q_next) {
                if (m->pad[0] != BARRIER_MARK || *barrier_slot(m) != w) continue;
                *barrier_slot(m) = nullptr;
                drop_ref(w);
                break;
            }
            pthread_mutex_unlock(&lines[i].qlock);
        }
        if (seconds >= 60) sleep(2);
    }
    drop_ref(w);
    return drained;
}

bool sync_barrier() { return sync_barrier_for(60); }

void sync_on_node_dead(uint16_t) {
    // The lines do not depend on the dead node: its queued messages are
    // still applied, and acknowledgements to it are lost in the transport.
}
