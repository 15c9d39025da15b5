// Proxy transactions and the remote-transaction control lines.
//
// A root transaction steers its proxies on other nodes with one-way control
// messages (kind 24); every proxy-side action but abort answers with an
// acknowledgement (action 12) that the root counts.
//
// A proxy block (is_proxy set; r_nid, r_tid name its root) moves:
//   touch_table_proxy: none --made, pushed on its bucket--> in table, active
//   commit_proxy_trans: in table --unlinked--> committing --record written
//       (at once, synced by its line's thread, or handed back by the redo
//       writer or syncer: on_rtrans_commited)-->
//       ended, acknowledged, pooled
//   abort_proxy_trans: in table --unlinked, rolled back, ended--> pooled
//   rollback_proxy_trans (action 5): undone, stays in the table until the
//       root's commit or abort removes it
//
// Lines: a message of transaction t belongs to line (t mod rtrans_line_num),
// taken over the full 64-bit id, so the messages of one transaction run one
// at a time and in arrival order on that line's thread. A rollback (5, 6, 7)
// runs as a task; until it ends, later messages of the same (node, id) wait
// in its pending entry and run after it, in order, on the same task.
//
// Invariants:
//   1. A sender counts every awaited acknowledgement (rtrans_sent,
//      modify_sent) before it posts the first message and holds no lock of
//      the transaction while posting: a post to the own node runs the
//      receiver in the posting thread.
//   2. Counters, stub states and waiter pointers change only under the
//      transaction's operation lock; the waker clears the waiter before it
//      posts the waiter's semaphore.
//   3. A control message reaches only the proxies of its sender: proxies are
//      found by (source node, root id), the source being the transport's
//      checked sender.
//   4. An acknowledgement counts once, only for a stub of the transaction
//      that awaits it (state 1): a stray or repeated one changes nothing.
//   5. Every proxy-side action but abort acknowledges, even for an unknown
//      root and when it failed, so that the root's wait ends; a commit that
//      failed says so in its acknowledgement and the root raises it.
//   6. Lock order: a bucket mutex before an operation lock; trans_act_lock
//      before an operation lock; an operation lock before stub_pool_spin; a
//      line's queue mutex and its bucket mutex are never held together.
#define LM_CALL_UP  // the undo log's weak entry points (transaction/undo.h)
#include "transaction/rtrans.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/task.h"
#include "transaction/gts.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

int32_t rtrans_line_num;

namespace {

// A rollback in progress on a task and the messages of its (node, id) that
// arrived behind it.
struct PendRb {
    PendRb* next;
    MsgBuff* head;
    MsgBuff* tail;
    uint64_t tid;
    uint16_t node;
};

enum { PEND_BUCKETS = 16 };

struct RLine {
    sem_t sema;
    pthread_mutex_t qlock;
    MsgBuff* head;
    MsgBuff* tail;
    XList committed;  // proxies whose strict commit record is written (rtrans_link)
    PendRb* pend[PEND_BUCKETS];
    pthread_mutex_t pend_lock;
    int64_t pend_num;
    int32_t running;  // the line's thread serves an item (under qlock)
};

RLine lines[RTRANS_LINE_MAX];
int32_t next_line;  // numbers the server threads
pthread_mutex_t line_seed_lock = PTHREAD_MUTEX_INITIALIZER;

// The proxy table: buckets of proxies by root.
XList* proxy_tab;
int32_t proxy_size;
pthread_mutex_t proxy_locks[256];
int32_t para_num;

pthread_mutex_t stub_pool_spin = PTHREAD_MUTEX_INITIALIZER;
RStub* free_stub_list;

bool stub_node_alive(uint16_t n) { return rtrans_node_alive(n); }

RLine* line_of(uint64_t tid) { return &lines[tid % (uint64_t)(rtrans_line_num > 0 ? rtrans_line_num : 1)]; }

// The bucket of a root, in unsigned 32-bit arithmetic with wrap-around.
uint32_t bucket_of(uint16_t n, uint64_t t) {
    uint32_t sum = (uint32_t)(t >> 32) + (uint32_t)t + (uint32_t)n;
    return sum % (uint32_t)proxy_size;
}
pthread_mutex_t* bucket_mutex(uint32_t b) { return &proxy_locks[b % (uint32_t)para_num]; }

TransCtl* find_in_bucket(uint32_t b, uint16_t n, uint64_t t) {
    XList* h = &proxy_tab[b];
    for (XList* l = h->next; l != h; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, rtrans_link);
        if (c->r_nid == n && c->r_tid == t) return c;
    }
    return nullptr;
}

// ---- the proxy commits each node remembers of every root node ----
//
// A root posts its commit to its proxies one node after the other; a root
// that dies half-way leaves some copies of its changes committed and others
// not. So that the survivors end such a transaction alike, each node keeps
// the last proxy commits of every root node (root id and commit clock), and
// a survivor that holds a proxy of a dead root asks the other live nodes
// whether one of them committed it: then it commits too, with the same
// clock, else it rolls back (end_dead_root_proxy). Once a root's node is
// dead here no commit of its proxies starts any more (commit_proxy_trans
// leaves them to that resolution), and the remembering happens under the
// proxy's bucket mutex together with its unlinking, so an answer given
// after the death stays true.
//
// Each root node's ring holds SEEN_COMMITS entries: after a root's death
// none of its commits arrive any more, so its ring holds its last ones. The
// ring of a node whose death was handled here is emptied by the first
// commit of its next run (its root ids may repeat after a crash). This
// node's own ring (note_root_commit) holds its last commits with proxies,
// for a proxy's node that restarts while this one runs: a few seconds of
// commits at the rates the cluster reaches.
enum { SEEN_COMMITS = 16384 };
struct SeenCommits {
    uint64_t tid[SEEN_COMMITS];
    uint64_t clock[SEEN_COMMITS];
    uint32_t next;
    bool stale;
};
pthread_mutex_t seen_lock = PTHREAD_MUTEX_INITIALIZER;
SeenCommits* seen_rings[65536];  // by root node id, each made at its node's first proxy commit

SeenCommits* seen_ring(uint16_t n, bool make) {
    if (n == 0) return nullptr;
    SeenCommits*& r = seen_rings[n];
    if (!r && make) r = (SeenCommits*)mc_alloc0(tran_mem[0], (uint32_t)sizeof(SeenCommits));
    return r;
}

void note_proxy_commit(uint16_t n, uint64_t t, uint64_t clock) {
    pthread_mutex_lock(&seen_lock);
    SeenCommits* r = seen_ring(n, true);
    if (r) {
        if (r->stale) {
            memset(r->tid, 0, sizeof r->tid);
            r->next = 0;
            r->stale = false;
        }
        uint32_t i = r->next++ % SEEN_COMMITS;
        r->tid[i] = t;
        r->clock[i] = clock;
    }
    pthread_mutex_unlock(&seen_lock);
}

void forget_proxy_commit(uint16_t n, uint64_t t) {
    pthread_mutex_lock(&seen_lock);
    SeenCommits* r = seen_ring(n, false);
    for (uint32_t i = 0; r && i < SEEN_COMMITS; i++)
        if (r->tid[i] == t) r->tid[i] = 0;
    pthread_mutex_unlock(&seen_lock);
}

bool seen_proxy_commit(uint16_t n, uint64_t t, uint64_t* clock) {
    bool seen = false;
    pthread_mutex_lock(&seen_lock);
    SeenCommits* r = seen_ring(n, false);
    for (uint32_t i = 0; r && t != 0 && i < SEEN_COMMITS && !seen; i++)
        if (r->tid[i] == t) {
            seen = true;
            if (clock) *clock = r->clock[i];
        }
    pthread_mutex_unlock(&seen_lock);
    return seen;
}

// Set on the thread whose request touch_table_proxy refused for a root of
// a dead node (take_dead_root_refusal reads and clears it).
thread_local bool dead_root_refused;

// Whether node n is dead here (its death noticed or handled): its proxies
// are then the node-death resolution's.
bool root_node_dead(uint16_t n) {
    if (n == 0 || (int32_t)n > max_node_num || !clu_nodes || n == (uint16_t)my_node_id) return false;
    const CluNode& c = clu_nodes[n - 1];
    return c.node_id == n && (c.state == NODE_DEAD || c.state == NODE_INVALID);
}

// Takes the proxy of (n, t) out of the table for its commit and remembers
// the commit, both under its bucket mutex; null when there is none or when
// its root's node is dead here (refused set).
TransCtl* unlink_proxy_to_commit(uint16_t n, uint64_t t, uint64_t clock, bool& refused) {
    refused = false;
    if (!proxy_tab) return nullptr;
    uint32_t b = bucket_of(n, t);
    pthread_mutex_lock(bucket_mutex(b));
    TransCtl* p = find_in_bucket(b, n, t);
    if (p && (root_node_dead(n) || p->commit_barred)) {
        refused = true;
        p = nullptr;
    }
    if (p) {
        xlist_remove(&p->rtrans_link);
        p->rtrans_link.next = p->rtrans_link.prev = nullptr;
        // The end of a proxy its root rolled back whole is no commit of its
        // changes: a survivor that asks must roll its own back.
        if (!p->proxy_undone) note_proxy_commit(n, t, clock);
    }
    pthread_mutex_unlock(bucket_mutex(b));
    return p;
}

// Takes the proxy of (n, t) out of the table; null when none.
TransCtl* unlink_proxy(uint16_t n, uint64_t t) {
    if (!proxy_tab) return nullptr;
    uint32_t b = bucket_of(n, t);
    pthread_mutex_lock(bucket_mutex(b));
    TransCtl* p = find_in_bucket(b, n, t);
    if (p) {
        xlist_remove(&p->rtrans_link);
        p->rtrans_link.next = p->rtrans_link.prev = nullptr;
    }
    pthread_mutex_unlock(bucket_mutex(b));
    return p;
}

void wake_thd(Thd* t) {
    t->wait_item = nullptr;
    t->wait_kind = 1;
    sem_post(&t->sem);
}

void ack(uint16_t n, uint64_t t, int32_t arg = 1) { send_rtrans_ctl(n, t, RTRANS_ACK, arg, 0); }

// Binds the running thread to p, and back to its own block when the scope
// ends (errors included).
struct BindScope {
    Thd* thd;
    explicit BindScope(TransCtl* p) : thd(curr_thd()) {
        thd_own_trans(thd);
        bind_trans_thd(thd, p);
    }
    ~BindScope() { rebind_own_trans(); }
};

void bind_proxy_and_begin(TransCtl* p, int level, uint32_t cid, int iso, bool ro_begin, bool ro_cmd, uint64_t clock,
                          bool move_counts) {
    Thd* thd = curr_thd();
    thd_own_trans(thd);
    bind_trans_thd(thd, p);
    p->iso_level = (uint32_t)iso;
    p->snap_clock = clock;
    tx_model->begin_trans(ro_begin);
    p->savepoint_level = level;
    if (p->curr_cid != cid) {
        if (move_counts) row_nums_end_cmd(p);
        p->curr_cid = cid;
        tx_model->begin_command(ro_cmd);
    }
}

// Ends a proxy that left the table and gives it back to the pool.
void pool_proxy(TransCtl* p) {
    if (!xlist_empty(&p->lock_owner_list)) {
        LockOwner* o = XLIST_ENTRY(p->lock_owner_list.next, LockOwner, trans_link);
        reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on deleting",
                      p->ctl_id, (long)p->l_tid, o->ref_count, o->mode, (long)o->item->lock_id);
    }
    p->is_proxy = 0;
    give_trans_ctl(p);
}

// Rolls a proxy back and ends it (bound to it); an undo error is traced, the
// proxy ends all the same.
void roll_back_and_end(TransCtl* p) {
    try {
        tx_model->rollback_trans(p);
    } catch (LMEx1& e) {
        reg_sys_trace("TRANS", "rollback of proxy (rnid %d, rtid %ld) raised %d", p->r_nid, (long)p->r_tid, e.idx);
        clear_thd_error();
    }
    try {
        tx_model->commit_trans(p);
    } catch (LMEx1& e) {
        reg_sys_trace("TRANS", "end of proxy (rnid %d, rtid %ld) raised %d", p->r_nid, (long)p->r_tid, e.idx);
        clear_thd_error();
        free_trans_locks(p);
        if (p->active) tx_model->inactive_trans(p);
        reset_trans_ctl(p);
    }
}

// ---- the lines ----

void run_ctl(MsgBuff* m);

void queue_msg(RLine* l, MsgBuff* m) {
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

// The next item of a line: a committed proxy (served first) or a message.
void take_item(RLine* l, MsgBuff** msg, TransCtl** done) {
    for (;;) {
        while (sem_wait(&l->sema) != 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&l->qlock);
        *msg = nullptr;
        *done = nullptr;
        if (!xlist_empty(&l->committed)) {
            XList* x = l->committed.next;
            xlist_remove(x);
            x->next = x->prev = nullptr;
            *done = XLIST_ENTRY(x, TransCtl, rtrans_link);
        } else if (l->head) {
            *msg = l->head;
            l->head = (*msg)->q_next;
            if (!l->head) l->tail = nullptr;
        }
        l->running = *msg || *done;
        pthread_mutex_unlock(&l->qlock);
        if (*msg || *done) return;
    }
}

// The line this thread serves (none for a task).
thread_local RLine* serving_line;

// Whether the line this thread serves has nothing queued behind the item it
// serves: a strict proxy commit then syncs its record in the line's thread
// (xlog_hand_back_written) rather than hold up the messages behind it.
bool serving_line_idle() {
    RLine* l = serving_line;
    if (!l) return false;
    pthread_mutex_lock(&l->qlock);
    bool idle = !l->head && xlist_empty(&l->committed);
    pthread_mutex_unlock(&l->qlock);
    return idle;
}

// The line's thread has served its item.
void item_served(RLine* l) {
    pthread_mutex_lock(&l->qlock);
    l->running = 0;
    pthread_mutex_unlock(&l->qlock);
}

// A proxy whose strict commit record is on disk: ended and acknowledged.
void finish_committed(TransCtl* p) {
    uint16_t n = p->r_nid;
    uint64_t t = p->r_tid;
    {
        BindScope b(p);
        try {
            do_all_on_idx_commit(p);
        } catch (LMEx1& e) {
            reg_sys_trace("TRANS", "deferred index work of proxy (rnid %d, rtid %ld) raised %d", n, (long)t, e.idx);
            clear_thd_error();
        }
        if (p->active) tx_model->inactive_trans(p);
        do_all_on_visible(p);
        free_trans_locks(p);
        ack(n, t);
    }
    reset_trans_ctl(p);
    pool_proxy(p);
}

const MsgRTrans* ctl_of(MsgBuff* m) { return (const MsgRTrans*)m->data(); }

bool is_rollback(int action) {
    return action == RTRANS_ROLLBACK || action == RTRANS_ROLLBACK_SP || action == RTRANS_ROLLBACK_CMD;
}

// Whether the proxy of (n, t) has participants of its own: the nodes it
// called, which act in proxies of it, and the copies of their changes. Its
// prepare, commit and savepoint waits for their answers, so those actions
// run on a task as the rollbacks do (a line's thread never waits for an
// acknowledgement, which may be queued on its own line).
bool has_participants(uint16_t n, uint64_t t) {
    if (!proxy_tab) return false;
    uint32_t b = bucket_of(n, t);
    pthread_mutex_lock(bucket_mutex(b));
    TransCtl* p = find_in_bucket(b, n, t);
    bool any = false;
    if (p) {
        pthread_mutex_lock(trans_op_mutex(p));
        any = p->rstubs != nullptr;
        pthread_mutex_unlock(trans_op_mutex(p));
    }
    pthread_mutex_unlock(bucket_mutex(b));
    return any;
}

bool waits_for_participants(int action) {
    return action == RTRANS_PREPARE || action == RTRANS_COMMIT || action == RTRANS_CREATE_SP ||
           action == RTRANS_RELEASE_SP;
}

PendRb** pend_slot(RLine* l, uint16_t n, uint64_t t) {
    PendRb** pp = &l->pend[t % PEND_BUCKETS];
    while (*pp && !((*pp)->node == n && (*pp)->tid == t)) pp = &(*pp)->next;
    return pp;
}

void rtrans_proc_daem(Thd* thd) {
    pthread_mutex_lock(&line_seed_lock);
    int k = next_line++ % (rtrans_line_num > 0 ? rtrans_line_num : 1);
    pthread_mutex_unlock(&line_seed_lock);
    RLine* l = &lines[k];
    serving_line = l;
    int64_t handled = 0;
    for (;;) {
        thd->wait_kind = 0;
        MsgBuff* m;
        TransCtl* done;
        take_item(l, &m, &done);
        thd->wait_kind = 1;
        thd->wait_item = nullptr;
        thd->kill_code = 0;
        if (done) {
            finish_committed(done);
            item_served(l);
            continue;
        }
        const MsgRTrans* c = ctl_of(m);
        uint16_t src = m->head.src;
        if (__atomic_load_n(&l->pend_num, __ATOMIC_SEQ_CST) != 0) {
            pthread_mutex_lock(&l->pend_lock);
            PendRb* e = *pend_slot(l, src, c->tid);
            if (e) {
                m->q_next = nullptr;
                if (e->tail)
                    e->tail->q_next = m;
                else
                    e->head = m;
                e->tail = m;
            }
            pthread_mutex_unlock(&l->pend_lock);
            if (e) {
                item_served(l);
                continue;
            }
        }
        if (is_rollback(c->action) || (waits_for_participants(c->action) && has_participants(src, c->tid))) {
            PendRb* e = (PendRb*)mc_alloc0(tran_mem[0], sizeof(PendRb));
            e->tid = c->tid;
            e->node = src;
            pthread_mutex_lock(&l->pend_lock);
            PendRb** slot = &l->pend[c->tid % PEND_BUCKETS];
            e->next = *slot;
            *slot = e;
            __atomic_add_fetch(&l->pend_num, 1, __ATOMIC_SEQ_CST);
            pthread_mutex_unlock(&l->pend_lock);
            add_task(TASK_RTRANS_ROLLBACK, m, 1, (unsigned)(uint32_t)c->tid);
            item_served(l);
            continue;
        }
        run_ctl(m);
        free_udp_buff(m);
        item_served(l);
        if (thd->own_trans && !xlist_empty(&thd->own_trans->lock_owner_list)) free_trans_locks(thd->own_trans);
        if (++handled % 100 == 0) thd->mem.head.reset(&thd->mem.head);
    }
}

void rollback_task(void* data) { rtran_rollback_handler((MsgBuff*)data); }

void deliver_kind24(MsgBuff* m) { deliver_rtrans_msg(m); }

}  // namespace

// This node's own commits with proxies go to the ring of its own node id,
// which no proxy here ever uses (a proxy's root is on another node).
void note_root_commit(uint64_t tid, uint64_t clock) {
    if (my_node_id > 0 && my_node_id < 65536) note_proxy_commit((uint16_t)my_node_id, tid, clock);
}

// ---- dispatch of one message ----

namespace {

void run_ctl(MsgBuff* m) {
    const MsgRTrans* c = ctl_of(m);
    uint16_t s = m->head.src;
    uint64_t t = c->tid;
    try {
        switch (c->action) {
        case RTRANS_PREPARE: prepare_proxy_trans(s, t); break;
        case RTRANS_COMMIT: commit_proxy_trans(s, t, c->arg != 0, c->commit_clock); break;
        case RTRANS_CREATE_SP: proxy_create_savepoint(s, t, c->arg); break;
        case RTRANS_RELEASE_SP: proxy_release_savepoint(s, t, c->arg); break;
        case RTRANS_ROLLBACK: rollback_proxy_trans(s, t); break;
        case RTRANS_ROLLBACK_SP: rollback_proxy_trans_to(s, t, c->arg); break;
        case RTRANS_ROLLBACK_CMD: rollback_proxy_trans_cmd(s, t, (uint32_t)c->arg); break;
        case RTRANS_CHECK_ROOT: check_rtrans_alive(s, t); break;
        case RTRANS_ABORT:
            abort_proxy_trans(s, t);
            printf("Clear dead rtrans(nid=%d trans_id=%lld)\r\n", (int)s, (long long)t);
            fflush(stdout);
            break;
        case RTRANS_REPORT_ROOT:
            report_mtrans_res((uint16_t)c->arg, c->thread_id, s, t);
            break;
        case RTRANS_REPORT_PROXY:
            report_xtrans_res((uint16_t)c->arg, c->thread_id, s, t);
            break;
        case RTRANS_ACK: on_proxy_resp(s, t, c->arg); break;
        case RTRANS_MODI_ACK: on_modi_srv_resp(s, t); break;
        default: break;  // dropped
        }
    } catch (LMEx1&) {
        clear_thd_error();
    }
}

}  // namespace

void rtran_rollback_handler(MsgBuff* m) {
    Thd* thd = curr_thd();
    const MsgRTrans* c = ctl_of(m);
    uint16_t s = m->head.src;
    uint64_t t = c->tid;
    RLine* l = line_of(t);
    run_ctl(m);
    free_udp_buff(m);
    for (;;) {
        if (thd && thd->own_trans && !xlist_empty(&thd->own_trans->lock_owner_list))
            free_trans_locks(thd->own_trans);
        pthread_mutex_lock(&l->pend_lock);
        PendRb** slot = pend_slot(l, s, t);
        PendRb* e = *slot;
        if (!e) {
            pthread_mutex_unlock(&l->pend_lock);
            printf("未匹配到异步队列\r");
            fflush(stdout);
            return;
        }
        if (!e->head) {
            *slot = e->next;
            __atomic_sub_fetch(&l->pend_num, 1, __ATOMIC_SEQ_CST);
            pthread_mutex_unlock(&l->pend_lock);
            mc_free(e);
            return;
        }
        MsgBuff* next = e->head;
        e->head = next->q_next;
        if (!e->head) e->tail = nullptr;
        pthread_mutex_unlock(&l->pend_lock);
        run_ctl(next);
        free_udp_buff(next);
    }
}

void init_trans_proxy(int size, int count) {
    para_num = cata_parti_num > 0 ? (cata_parti_num > 256 ? 256 : cata_parti_num) : 32;
    for (int i = 0; i < para_num; i++) pthread_mutex_init(&proxy_locks[i], nullptr);
    proxy_size = size > 0 ? size : 8192;
    proxy_tab = (XList*)mc_alloc(tran_mem[0], (uint32_t)(sizeof(XList) * (size_t)proxy_size));
    for (int i = 0; i < proxy_size; i++) xlist_init(&proxy_tab[i]);
    rtrans_line_num = count < 1 ? 1 : count > RTRANS_LINE_MAX ? RTRANS_LINE_MAX : count;
    for (int i = 0; i < rtrans_line_num; i++) {
        RLine& l = lines[i];
        sem_init(&l.sema, 0, 0);
        pthread_mutex_init(&l.qlock, nullptr);
        pthread_mutex_init(&l.pend_lock, nullptr);
        l.head = l.tail = nullptr;
        xlist_init(&l.committed);
        memset(l.pend, 0, sizeof l.pend);
        l.pend_num = 0;
        l.running = 0;
    }
    set_msg_handler(MSG_RTRANS, deliver_kind24);
    set_task_handler(TASK_RTRANS_ROLLBACK, rollback_task);
    set_thd_loop(THD_RTRANS, rtrans_proc_daem);
    // The remote calls on transactions and sessions (kills, participants,
    // the recovery's commit questions): absent from programs without the
    // remote-call layer, which no other node calls.
    if (init_rfc_trans) init_rfc_trans();
    // The row and sequence calls on the node of a store's major copy, which
    // run under the proxies.
    if (init_rfc_row_ops) init_rfc_row_ops();
    make_rtrans_thd(rtrans_line_num);
}

void send_rtrans_ctl(uint16_t node, uint64_t tid, int action, int arg, int thread_id) {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    MsgBuff* m = alloc_udp_lbuff((int)((uint32_t)tid % (uint32_t)gates));
    MsgRTrans* c = (MsgRTrans*)m->data();
    memset(c, 0, sizeof *c);
    m->head.kind = MSG_RTRANS;
    m->head.src = (uint16_t)my_node_id;
    m->head.len = sizeof(MsgRTrans);
    c->action = action;
    c->arg = arg;
    c->thread_id = thread_id;
    c->tid = tid;
    udp_post_msg_joined(node, m);
}

int64_t rtrans_in_place_num;

namespace {

// Whether nothing of the line is queued, pending or being served: every
// message that arrived on it before has run. The messages of one (node,
// root) arrive through one gate of that node, so none of them comes behind
// while the thread that delivers them serves one in place.
bool line_idle(RLine* l) {
    pthread_mutex_lock(&l->qlock);
    bool idle = !l->head && !l->running && xlist_empty(&l->committed) &&
                __atomic_load_n(&l->pend_num, __ATOMIC_SEQ_CST) == 0;
    pthread_mutex_unlock(&l->qlock);
    return idle;
}

// The prepare of a proxy that has nothing left to run (no participants, no
// deferred check or command callback: a copy's proxy, as a rule) only marks
// it prepared and answers yes, which takes no wait: done by the delivering
// thread when its line is idle, without the hand-over to the line's
// thread. False (nothing done) for any other proxy, none, or a busy line.
bool prepare_in_place(uint16_t n, uint64_t t) {
    // The line is not looked at again once the proxy is locked: what the
    // line may take up meanwhile belongs to other roots, since every later
    // message of this (node, root) comes through this thread, which is here.
    if (!proxy_tab || !line_idle(line_of(t))) return false;
    uint32_t b = bucket_of(n, t);
    bool ready = false;
    pthread_mutex_lock(bucket_mutex(b));
    TransCtl* p = find_in_bucket(b, n, t);
    if (p) {
        pthread_mutex_lock(trans_op_mutex(p));
        ready = p->active && !p->rstubs && !p->on_precommit_list && !p->on_cmd_ok_list;
        // As the prepare on the line does: the commit reads the latest
        // committed state, not the clock of the root's last read committed
        // statement.
        if (ready && p->iso_level <= 1) p->snap_clock = 0;
        // Under the bucket mutex still: the proxy cannot leave meanwhile.
        // Under its operation lock, as a change's mark (and its taking
        // back) is: prepared by the round, the mark stays.
        if (ready) {
            p->prep_by_change = 0;
            trans_set_gts_state(p, 2);
        }
        pthread_mutex_unlock(trans_op_mutex(p));
    }
    pthread_mutex_unlock(bucket_mutex(b));
    if (!ready) return false;
    __atomic_add_fetch(&rtrans_in_place_num, 1, __ATOMIC_RELAXED);
    ack(n, t);
    return true;
}

}  // namespace

void deliver_rtrans_msg(MsgBuff* m) {
    // No lines yet, or a message shorter than the control message: nothing
    // to serve.
    if (rtrans_line_num <= 0 || m->head.len < sizeof(MsgRTrans)) {
        free_udp_buff(m);
        return;
    }
    const MsgRTrans* c = ctl_of(m);
    // An acknowledgement only counts and wakes the root's waiter, as a
    // replica acknowledgement does: counted here, by the delivering thread.
    if (c->action == RTRANS_ACK) {
        on_proxy_resp(m->head.src, c->tid, c->arg);
        free_udp_buff(m);
        return;
    }
    if (c->action == RTRANS_PREPARE) {
        bool done = false;
        try {
            done = prepare_in_place(m->head.src, c->tid);
        } catch (LMEx1&) {
            clear_thd_error();  // not answered: the line serves it
        }
        if (done) {
            free_udp_buff(m);
            return;
        }
    }
    queue_msg(line_of(c->tid), m);
}

void on_rtrans_commited(TransCtl* ctl) {
    RLine* l = line_of(ctl->l_tid);
    pthread_mutex_lock(&l->qlock);
    xlist_append(&l->committed, &ctl->rtrans_link);
    pthread_mutex_unlock(&l->qlock);
    sem_post(&l->sema);
}

// ---- the root's side ----------------------------------------------------------

bool rtrans_node_alive(uint16_t n) {
    if (n == 0 || (int32_t)n > max_node_num || !clu_nodes) return false;
    const CluNode& c = clu_nodes[n - 1];
    if (c.node_id != n) return false;
    return n == (uint16_t)my_node_id || c.state == NODE_ALIVE;
}

#if LM_TEST_HOOKS
// Test hook (LM_TEST_COMMIT_POST_PAUSE names a file; test builds only):
// while the file exists, a commit posted to several proxies' nodes pauses
// 20 ms before each post after the first, so that a test's kill of this
// node meets a commit that reached some proxies and not the others.
static void commit_post_pause() {
    static const char* path = getenv("LM_TEST_COMMIT_POST_PAUSE");
    struct stat st;
    if (path && stat(path, &st) == 0) usleep(20 * 1000);
}
#endif

int64_t rtrans_prep_skip_num;

// Whether a root's stub may be left out of the prepare round: everything
// that reached its node was a flagged change or a let change, and every
// flagged change's acknowledgement said the proxy there is prepared (a let
// change's node holds no proxy of it to prepare). Under the operation lock.
static bool prepared_by_changes(const RStub* s) { return s->by_changes && s->prepped >= s->flagged; }

static void post_rtrans_ctls(TransCtl* ctl, int32_t action, int32_t arg, bool skip_prepared) {
    XVector<uint16_t> to;
    pthread_mutex_lock(trans_op_mutex(ctl));
    ctl->rtrans_sent = ctl->rtrans_done = 0;
    int64_t skipped = 0;
    for (RStub* s = (RStub*)ctl->rstubs; s; s = s->next) {
        s->state = 0;
        if (!stub_node_alive(s->node)) continue;
        if (skip_prepared && prepared_by_changes(s)) {
            s->state = 2;  // answered already, by the acknowledgements
            skipped++;
            continue;
        }
        s->state = 1;
        ctl->rtrans_sent++;
        to.add(s->node);
    }
    if (skipped) __atomic_add_fetch(&rtrans_prep_skip_num, skipped, __ATOMIC_RELAXED);
    uint64_t t = ctl->l_tid;
    uint64_t clock = ctl->commit_clock;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    for (int32_t i = 0; i < to.count; i++) {
        int gates = msg_gate_num > 0 ? msg_gate_num : 1;
        MsgBuff* m = alloc_udp_lbuff((int)((uint32_t)t % (uint32_t)gates));
        MsgRTrans* c = (MsgRTrans*)m->data();
        memset(c, 0, sizeof *c);
        m->head.kind = MSG_RTRANS;
        m->head.src = (uint16_t)my_node_id;
        m->head.len = sizeof(MsgRTrans);
        c->action = action;
        c->arg = arg;
        c->tid = t;
        if (action == RTRANS_COMMIT) c->commit_clock = clock;
#if LM_TEST_HOOKS
        if (action == RTRANS_COMMIT && i > 0) commit_post_pause();
#endif
        udp_post_msg_joined(to[i], m);
    }
    to.clear();
}

void send_rtrans_ctls(TransCtl* ctl, int32_t action, int32_t arg) { post_rtrans_ctls(ctl, action, arg, false); }

void send_rtrans_prepares(TransCtl* ctl, int32_t arg) { post_rtrans_ctls(ctl, RTRANS_PREPARE, arg, true); }

thread_local bool ack_look = true;

bool look_for_acks(TransCtl* ctl, bool replica) {
    if (!ack_look) return false;
    bool got = look_before_sleep(mono_us(), [ctl, replica] {
        if (replica)
            return __atomic_load_n(&ctl->done_sync, __ATOMIC_ACQUIRE) >=
                       __atomic_load_n(&ctl->want_sync, __ATOMIC_ACQUIRE) ||
                   __atomic_load_n(&ctl->stub_node_dead, __ATOMIC_ACQUIRE) != 0;
        return __atomic_load_n(&ctl->rtrans_done, __ATOMIC_ACQUIRE) >=
               __atomic_load_n(&ctl->rtrans_sent, __ATOMIC_ACQUIRE);
    });
    ack_look = got;
    return got;
}

void ack_slept_since(int64_t start) {
    if (mono_us() - start < LOOK_US) ack_look = true;
}

void wait_rtrans_acks(TransCtl* ctl) {
    Thd* thd = curr_thd();
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->rtrans_done < ctl->rtrans_sent) {
        pthread_mutex_unlock(trans_op_mutex(ctl));
        look_for_acks(ctl, false);
        pthread_mutex_lock(trans_op_mutex(ctl));
    }
    while (ctl->rtrans_done < ctl->rtrans_sent) {
        ctl->rtrans_waiter = thd;
        thd->wait_kind = 24;
        pthread_mutex_unlock(trans_op_mutex(ctl));
        int64_t slept = mono_us();
        while (sem_wait(&thd->sem) != 0) {
        }
        ack_slept_since(slept);
        pthread_mutex_lock(trans_op_mutex(ctl));
        if (ctl->rtrans_waiter == thd) continue;  // a stray post: still registered
        ctl->sync_err = 0;
        if (thd->kill_code) {
            int k = thd->kill_code;
            thd->kill_code = 0;
            // A posted commit is waited for to the end: a kill that meets it
            // would leave it committed on some copies and undone on others.
            if (k == INTR_ABORT && !ctl->commit_posted) {
                pthread_mutex_unlock(trans_op_mutex(ctl));
                thd->wait_kind = 1;
                lm_raise(4, ERR_ABORT);
                return;
            }
        }
    }
    if (ctl->rtrans_waiter == thd) ctl->rtrans_waiter = nullptr;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    thd->wait_kind = 1;
}

void create_rtrans_stub(TransCtl* ctl, uint16_t node, int32_t expected) {
    create_rtrans_stub_as(ctl, node, expected, STUB_PROXY);
}

void create_rtrans_stub_as(TransCtl* ctl, uint16_t node, int32_t expected, StubUse use) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (node != (uint16_t)my_node_id && node != 0) {
        RStub* s = (RStub*)ctl->rstubs;
        while (s && s->node != node) s = s->next;
        if (!s) {
            s = take_rstub();
            s->node = node;
            s->next = (RStub*)ctl->rstubs;
            ctl->rstubs = s;
            s->by_changes = use != STUB_PROXY;
        } else if (use == STUB_PROXY) {
            s->by_changes = 0;
        }
        if (use == STUB_PREPARE_WITH && expected > 0) s->flagged += (uint32_t)expected;
    }
    ctl->want_sync += expected;
    // Acknowledgements owed by a node that is no longer alive never come:
    // a copy's sender that still saw it alive can answer after this node's
    // recovery marked the dead node's stubs (mark_dead_proxy), and a replica
    // wait that then slept would sleep until the node came back. Marked
    // here, under the operation lock that mark_dead_proxy takes, the wait
    // drains the live copies' lines and ends with ERR_NODE_FAIL instead.
    if (expected > 0 && node != 0 && node != (uint16_t)my_node_id && !rtrans_node_alive(node)) ctl->stub_node_dead = 1;
    pthread_mutex_unlock(trans_op_mutex(ctl));
}

void count_stub_prepare(TransCtl* ctl, uint16_t node, bool asked, bool said) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    RStub* s = (RStub*)ctl->rstubs;
    while (s && s->node != node) s = s->next;
    if (s) {
        if (asked) s->flagged++;
        if (said) s->prepped++;
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
}

bool has_rtrans_stub(TransCtl* ctl, uint16_t node) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    RStub* s = (RStub*)ctl->rstubs;
    while (s && s->node != node) s = s->next;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    return s != nullptr;
}

bool rtrans_stub_acknowledged(TransCtl* ctl, uint16_t node) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    RStub* s = (RStub*)ctl->rstubs;
    while (s && s->node != node) s = s->next;
    bool done = s && s->state == 2;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    return done;
}

void drop_rtrans_stubs(TransCtl* ctl) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    RStub* list = (RStub*)ctl->rstubs;
    ctl->rstubs = nullptr;
    ctl->rtrans_sent = ctl->rtrans_done = 0;
    give_rstubs(list);
    pthread_mutex_unlock(trans_op_mutex(ctl));
}

// The active root transaction tid of this node, its operation lock held;
// null when none. With proxies, a proxy of this node whose id is tid counts
// too: a proxy that called a third node is the root of that node's proxy
// (its participant), whose acknowledgements and liveness checks come here.
static TransCtl* lock_root(uint64_t tid, bool proxies = false) {
    TransCtl* ctl = get_trans_ctl(tid);
    if (!ctl) return nullptr;
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->l_tid != tid || (ctl->is_proxy && !proxies) || !ctl->active) {
        pthread_mutex_unlock(trans_op_mutex(ctl));
        return nullptr;
    }
    return ctl;
}

void on_proxy_resp(uint16_t node, uint64_t tid, int32_t arg) {
    TransCtl* ctl = lock_root(tid, true);
    if (!ctl) return;
    Thd* wake = nullptr;
    for (RStub* s = (RStub*)ctl->rstubs; s; s = s->next) {
        if (s->node != node) continue;
        if (s->state == 1) {
            s->state = 2;
            ctl->rtrans_done++;
            if (arg != 1 && arg < 0 && ctl->rtrans_err == 0) ctl->rtrans_err = -arg;
            if (ctl->rtrans_done >= ctl->rtrans_sent && ctl->rtrans_waiter) {
                wake = ctl->rtrans_waiter;
                ctl->rtrans_waiter = nullptr;
            }
        }
        break;
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
    if (wake) wake_thd(wake);
}

void on_modi_srv_resp(uint16_t node, uint64_t tid) {
    TransCtl* ctl = get_trans_ctl(tid);
    if (!ctl) return;
    Thd* wake = nullptr;
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->l_tid == tid) {
        for (RStub* s = (RStub*)ctl->modify_stubs; s; s = s->next) {
            if (s->node != node) continue;
            s->state = 2;
            ctl->modify_done++;
            if (ctl->modify_done >= ctl->modify_sent && ctl->modify_waiter) {
                wake = ctl->modify_waiter;
                ctl->modify_waiter = nullptr;
            }
            break;
        }
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
    if (wake) wake_thd(wake);
}

void on_dsync_resp(uint16_t node, uint64_t tid, bool prepared) {
    TransCtl* ctl = lock_root(tid, true);
    if (!ctl) return;
    if (node != (uint16_t)my_node_id) {
        RStub* s = (RStub*)ctl->rstubs;
        while (s && s->node != node) s = s->next;
        if (!s) {
            // An acknowledgement that beat the answer of the row call whose
            // change it acknowledges (the answer names the node after).
            // Saying prepared, it stands for a flagged change there, which
            // the answer then counts; anything else the node gets clears
            // the mark as ever. Without the word, the node stays in the
            // round.
            s = take_rstub();
            s->node = node;
            s->by_changes = prepared ? 1 : 0;
            s->next = (RStub*)ctl->rstubs;
            ctl->rstubs = s;
        }
        if (prepared) s->prepped++;
    }
    ctl->done_sync++;
    Thd* wake = nullptr;
    if (ctl->sync_waiter && ctl->done_sync >= ctl->want_sync) {
        wake = ctl->sync_waiter;
        ctl->sync_waiter = nullptr;
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
    if (wake) wake_thd(wake);
}

void add_modi_srv_stub(uint16_t node) {
    pthread_mutex_lock(&trans_act_lock.m);
    for (XList* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
        if (!c->active || c->is_proxy || c->r_nid != (uint16_t)my_node_id) continue;
        pthread_mutex_lock(trans_op_mutex(c));
        RStub* s = (RStub*)c->modify_stubs;
        while (s && s->node != node) s = s->next;
        if (!s) {
            s = take_rstub();
            s->node = node;
            s->next = (RStub*)c->modify_stubs;
            c->modify_stubs = s;
        }
        pthread_mutex_unlock(trans_op_mutex(c));
    }
    pthread_mutex_unlock(&trans_act_lock.m);
}

void check_rtrans_alive(uint16_t p, uint64_t t) {
    TransCtl* ctl = lock_root(t, true);
    bool known = false;
    if (ctl) {
        for (RStub* s = (RStub*)ctl->rstubs; s && !known; s = s->next) known = s->node == p;
        pthread_mutex_unlock(trans_op_mutex(ctl));
    }
    if (!known) send_rtrans_ctl(p, t, RTRANS_ABORT, 0, 0);
}

// ---- the proxy's side -----------------------------------------------------------

void rebind_own_trans() {
    Thd* thd = curr_thd();
    if (!thd) return;
    TransCtl* own = thd_own_trans(thd);
    if (own) bind_trans_thd(thd, own);
}

TransCtl* find_proxy_trans(uint16_t n, uint64_t t) {
    if (!proxy_tab) return nullptr;
    uint32_t b = bucket_of(n, t);
    pthread_mutex_lock(bucket_mutex(b));
    TransCtl* p = find_in_bucket(b, n, t);
    pthread_mutex_unlock(bucket_mutex(b));
    return p;
}

bool take_dead_root_refusal() {
    bool r = dead_root_refused;
    dead_root_refused = false;
    return r;
}

int proxies_of_node(uint16_t n, XVector<uint64_t>& out) {
    if (!proxy_tab) return 0;
    int found = 0;
    for (int32_t b = 0; b < proxy_size; b++) {
        pthread_mutex_lock(bucket_mutex((uint32_t)b));
        XList* h = &proxy_tab[b];
        for (XList* l = h->next; l != h; l = l->next) {
            TransCtl* c = XLIST_ENTRY(l, TransCtl, rtrans_link);
            if (c->r_nid != n) continue;
            out.add(c->r_tid);
            found++;
        }
        pthread_mutex_unlock(bucket_mutex((uint32_t)b));
    }
    return found;
}

void touch_proxy_trans(uint16_t n, uint64_t t, uint64_t outer, int level, uint32_t cid, int iso, bool ro_begin,
                       bool ro_cmd, uint64_t clock) {
    if (n == (uint16_t)my_node_id) {
        TransCtl* ctl = get_trans_ctl(t);
        if (!ctl || !ctl->active) return;
        Thd* thd = curr_thd();
        thd_own_trans(thd);
        bind_trans_thd(thd, ctl);
        return;
    }
    touch_table_proxy(n, t, outer, level, cid, iso, ro_begin, ro_cmd, clock);
}

#if LM_TEST_HOOKS
// Test hook (LM_TEST_PROXY_MAKE_PAUSE names a file; test builds only): when
// the file holds a node number, a request (not a replica change) of a root
// of that node that would make the root's proxy here says "paused" there
// and waits (60 s at most) until the file says something else; then it
// says "made" once the proxy is made, or "refused". A test kills the
// root's node meanwhile: the request was queued before the death and is
// served after it.
static const char* const kProxyPause = "LM_TEST_PROXY_MAKE_PAUSE";

static bool proxy_make_pause(uint16_t n, uint64_t t) {
    if (!getenv(kProxyPause) || atoi(test_hook_word(kProxyPause).c_str()) != (int)n) return false;
    if (find_proxy_trans(n, t)) return false;
    // Requests only: a replica line paused here would hold the death's
    // drain of the lines, which the test waits for.
    Thd* thd = curr_thd();
    if (thd && thd->thd_type == THD_DATA_SYNC) return false;
    // Never on a receive thread (a short call served in place): the pause
    // is a wait, so the call goes to a task as for any other wait.
    if (thd && thd->no_block) {
        thd->block_refused = 1;
        lm_raise(3, ERR_ABORT);
    }
    test_hook_say(kProxyPause, "paused");
    // Held across the root's node's death and its start again (up to four
    // minutes on a loaded machine): let go before, the request is served
    // in the order the test means to break.
    for (int i = 0; i < 30000 && test_hook_word(kProxyPause) == "paused"; i++) usleep(10000);
    return true;
}
#endif

void touch_table_proxy(uint16_t n, uint64_t t, uint64_t outer, int level, uint32_t cid, int iso, bool ro_begin,
                       bool ro_cmd, uint64_t clock) {
    if (!proxy_tab) lm_raise(3, ERR_NO_SUPPORT);
#if LM_TEST_HOOKS
    struct Said {
        bool paused;
        bool made = false;
        ~Said() {
            if (paused) test_hook_say(kProxyPause, made ? "made" : "refused");
        }
    } said{proxy_make_pause(n, t)};
#endif
    uint32_t b = bucket_of(n, t);
    TransCtl* p;
    {
        pthread_mutex_lock(bucket_mutex(b));
        struct Unlock {
            pthread_mutex_t* m;
            ~Unlock() { pthread_mutex_unlock(m); }
        } unlock{bucket_mutex(b)};
        p = find_in_bucket(b, n, t);
        // A request of a root whose node is dead here, queued before the
        // death and served after it, makes no proxy: the death's sweep
        // (trans_on_node_dead) has passed, or passes this bucket only after
        // this check, and nothing else would end a proxy made now but the
        // corpse check half a minute on, while it held its locks and its
        // uncommitted changes. Its answer would go nowhere. So is one
        // delivered before its root's node last went, served after that
        // node joined again (alive, so the check above passes): its root
        // was of the life that ended, and no life ends a proxy made for
        // it now (nor should its change join a new life's transaction
        // that happens to have the same id).
        bool dead = !p && root_node_dead(n);
        if (dead || serving_msg_before_gone(n)) {
            dead_root_refused = true;
            reg_sys_trace("TRANS", "request of root (rnid %d, rtid %ld) of %s: no proxy made", n, (long)t,
                          dead ? "a node dead here" : "a past life of its node");
            lm_raise(3, ERR_NODE_FAIL);
        }
        if (!p) {
            p = take_trans_ctl();
            p->r_tid = t;
            p->r_nid = n;
            p->is_proxy = 1;
            p->proxy_undone = 0;
            p->commit_barred = 0;
            p->no_begin_rec = ro_begin;
            p->cmd_read_only = ro_cmd;
            xlist_insert_after(&proxy_tab[b], &p->rtrans_link);
        }
        bind_proxy_and_begin(p, level, cid, iso, ro_begin, ro_cmd, clock, true);
#if LM_TEST_HOOKS
        said.made = true;
#endif
    }
    if (outer) {
        uint32_t ob = bucket_of(n, outer);
        pthread_mutex_lock(bucket_mutex(ob));
        p->no_begin_rec = 0;
        p->cmd_read_only = 0;
        TransCtl* o = find_in_bucket(ob, n, outer);
        if (o) {
            p->parent = o;
            o->child = p;
        }
        pthread_mutex_unlock(bucket_mutex(ob));
    }
}

bool try_touch_proxy_trans(uint16_t n, uint64_t t, int level, uint32_t cid, int iso, bool ro_begin, bool ro_cmd,
                           uint64_t clock) {
    if (n == (uint16_t)my_node_id) {
        TransCtl* ctl = get_trans_ctl(t);
        if (!ctl || !ctl->active) return false;
        Thd* thd = curr_thd();
        thd_own_trans(thd);
        bind_trans_thd(thd, ctl);
        return true;
    }
    if (!proxy_tab) return false;
    uint32_t b = bucket_of(n, t);
    pthread_mutex_lock(bucket_mutex(b));
    struct Unlock {
        pthread_mutex_t* m;
        ~Unlock() { pthread_mutex_unlock(m); }
    } unlock{bucket_mutex(b)};
    TransCtl* p = find_in_bucket(b, n, t);
    if (!p) return false;
    // A request delivered before its root's node last went binds to no
    // proxy: one found now is the new life's that happens to have the
    // same id (ids repeat after a kill -9), or one the death's sweep ends,
    // and the bind would set its savepoint level, command id, isolation
    // level and snapshot clock from a transaction that ended. Unbound, the
    // request is answered as for a caller with no proxy here.
    if (serving_msg_before_gone(n)) {
        reg_sys_trace("TRANS", "request of root (rnid %d, rtid %ld) of a past life of its node: not bound", n,
                      (long)t);
        return false;
    }
    bind_proxy_and_begin(p, level, cid, iso, ro_begin, ro_cmd, clock, false);
    return true;
}

static bool commit_proxy_body(TransCtl* ctl, bool strict, bool wait_parts, int32_t* parts_err);

TransCtl* begin_read_proxy(uint16_t n, uint64_t t, int level, uint32_t cid, int iso, uint64_t clock) {
    TransCtl* p = take_trans_ctl();
    p->r_tid = t;
    p->r_nid = n;
    p->is_proxy = 1;
    p->proxy_undone = 0;
    p->commit_barred = 0;
    p->no_begin_rec = 1;
    p->cmd_read_only = 1;
    try {
        bind_proxy_and_begin(p, level, cid, iso, true, true, clock, false);
    } catch (...) {
        {
            BindScope b(p);
            if (p->active) roll_back_and_end(p);
        }
        pool_proxy(p);
        throw;
    }
    return p;
}

void end_read_proxy(TransCtl* p) {
    if (!p) return;
    {
        BindScope b(p);
        try {
            if (!p->no_begin_rec || p->rstubs || !xlist_empty(&p->lock_owner_list)) {
                reg_sys_trace("TRANS", "read proxy (rnid %d, rtid %ld) wrote or locked: rolled back", p->r_nid,
                              (long)p->r_tid);
                roll_back_and_end(p);
            } else {
                commit_proxy_body(p, false, true, nullptr);
            }
        } catch (LMEx1& e) {
            reg_sys_trace("TRANS", "end of read proxy (rnid %d, rtid %ld) raised %d", p->r_nid, (long)p->r_tid, e.idx);
            clear_thd_error();
            if (p->active) roll_back_and_end(p);
        }
    }
    pool_proxy(p);
}

void prepare_proxy_trans(uint16_t n, uint64_t t) {
    TransCtl* p = find_proxy_trans(n, t);
    int32_t no = 0;
    if (p && p->active) {
        BindScope b(p);
        // The checks below read the latest committed state, not the clock
        // of the root's last read committed statement.
        if (p->iso_level <= 1) p->snap_clock = 0;
        try {
            // What could still fail at the commit runs here, where a "no"
            // rolls the whole transaction back: the deferred checks and
            // flushes, the command callbacks; then the participants' copies
            // and the participants themselves.
            do_all_on_precommit(p);
            do_all_on_cmd_ok(p);
            do_all_on_precommit(p);
            if (p->rstubs) {
                if (wait_sync_finish(p) != 0) lm_raise(3, ERR_NODE_FAIL);
                send_rtrans_ctls(p, RTRANS_PREPARE, 0);
                wait_rtrans_acks(p);
                no = p->rtrans_err;
                p->rtrans_err = 0;
            }
        } catch (LMEx1& e) {
            no = e.idx > 0 ? e.idx : ERR_NODE_FAIL;
            reg_sys_trace("TRANS", "prepare of proxy (rnid %d, rtid %ld) raised %d", n, (long)t, no);
            clear_thd_error();
        }
        if (!no) {
            // Prepared by the round: a later change does not take it back.
            pthread_mutex_lock(trans_op_mutex(p));
            p->prep_by_change = 0;
            trans_set_gts_state(p, 2);
            pthread_mutex_unlock(trans_op_mutex(p));
        }
    }
    try {
        ack(n, t, no ? -no : 1);
    } catch (LMEx1&) {
        if (!p) throw;
        clear_thd_error();
    }
}

bool prepare_proxy_trans(TransCtl* ctl) {
    if (ctl->active) trans_set_gts_state(ctl, 2);
    return true;
}

bool proxy_prepared_with_change(TransCtl* p, bool asked) {
    if (!p || !p->is_proxy) return false;
    // The marks and the state change under the proxy's operation lock, as
    // the prepare round's do, so that a round's mark is never taken back.
    struct OpLock {
        pthread_mutex_t* m;
        explicit OpLock(pthread_mutex_t* x) : m(x) { pthread_mutex_lock(m); }
        ~OpLock() { pthread_mutex_unlock(m); }
    } g(trans_op_mutex(p));
    if (!asked) {
        // The root sent this change without the flag: it prepares this
        // proxy in its round, after the change's acknowledgement; until
        // then the proxy is not prepared (its readers judge it as active).
        if (p->prep_by_change) {
            p->prep_by_change = 0;
            trans_set_gts_state(p, 0);
        }
        return false;
    }
    // As prepare_in_place: only a proxy with nothing left to run, whose
    // prepare would only mark it.
    bool ready = p->active && !p->rstubs && !p->on_precommit_list && !p->on_cmd_ok_list;
    if (!ready) return false;
    if (p->iso_level <= 1) p->snap_clock = 0;
    if (p->gts_state != 2) {
        p->prep_by_change = 1;
        trans_set_gts_state(p, 2);
    }
    return true;
}

bool root_prepares_with_change(TransCtl* ctl, int32_t changes) {
    if (!ctl || ctl->is_proxy || !ctl->active || ctl->r_nid != (uint16_t)my_node_id) return false;
    if (!tx_model || tx_model->model != 2) return false;  // no prepare round in the other model
    if (changes < 1 || changes > PREPARE_WITH_MAX - (int32_t)ctl->prep_with_num) return false;
    if (!trans_commits_with_command(ctl)) return false;
    ctl->prep_with_num = (uint16_t)(ctl->prep_with_num + changes);
    return true;
}

void commit_proxy_trans(uint16_t n, uint64_t t, bool strict, uint64_t clock) {
    // Before any acknowledgement leaves: this node's later start clocks lie
    // above the commit, whatever its proxy (none, or refused) does.
    gts_commit_clock_arrived(clock);
    bool refused = false;
    TransCtl* p = unlink_proxy_to_commit(n, t, clock, refused);
    if (refused) {
        // Posted by a root that died meanwhile: the survivors decide
        // together whether it commits (end_dead_root_proxy).
        reg_sys_trace("TRANS", "commit of proxy (rnid %d, rtid %ld) left to the node-death resolution", n, (long)t);
        return;
    }
    if (!p) {
        ack(n, t);
        return;
    }
    int32_t failed = 0;
    {
        BindScope b(p);
        p->commit_clock = clock;
        try {
            // A participant whose commit failed was rolled back there: this
            // proxy's root learns it as from a proxy of its own.
            if (!commit_proxy_body(p, strict, true, &failed)) return;  // acknowledged once the record is written
        } catch (LMEx1& e) {
            // The proxy left the table: nothing else would end it, and the
            // root waits for this acknowledgement. It is rolled back (what
            // its commit had not yet written) and ended, and the root learns
            // of the failure.
            failed = e.idx > 0 ? e.idx : ERR_NODE_FAIL;
            reg_sys_trace("TRANS", "commit of proxy (rnid %d, rtid %ld) raised %d", n, (long)t, failed);
            clear_thd_error();
            forget_proxy_commit(n, t);
            if (p->active) roll_back_and_end(p);
        }
        ack(n, t, failed ? -failed : 1);
    }
    pool_proxy(p);
}

bool commit_proxy_trans(TransCtl* ctl, bool strict) { return commit_proxy_body(ctl, strict, true, nullptr); }

static bool commit_proxy_body(TransCtl* ctl, bool strict, bool wait_parts, int32_t* parts_err) {
    if (!ctl->active) {
        tm_commit_idle(ctl);
        return true;
    }
    // The steps that can fail come before the record (and, with a prepare,
    // ran there already: these lists are then empty).
    do_all_on_precommit(ctl);
    do_all_on_cmd_ok(ctl);
    do_all_on_precommit(ctl);
    // A proxy with participants of its own (the nodes it called) carries
    // the commit to them as a root does: once the copies of their changes
    // have acknowledged, beside its own record, with its root's clock; the
    // locks stay until they answered (wait_parts; the end of a dead root's
    // proxy only posts it). Its strict record is then waited for here, in
    // the task that serves it.
    bool parts = ctl->rstubs != nullptr;
    if (parts) {
        wait_sync_finish(ctl);
        mark_commit_posted(ctl);
        send_rtrans_ctls(ctl, RTRANS_COMMIT, strict);
    }
    auto settle_parts = [&] {
        if (!parts) return;
        if (wait_parts) {
            wait_rtrans_acks(ctl);
            if (parts_err && ctl->rtrans_err) *parts_err = ctl->rtrans_err;
        }
        drop_rtrans_stubs(ctl);
    };
    do_all_on_commit(ctl);
    row_nums_commit(ctl);
    if (ctl->no_begin_rec) {
        if (ctl->undo && undo_end_trans) undo_end_trans(ctl, false);
        settle_parts();
        tx_model->inactive_trans(ctl);
    } else {
        bool held = ctl->undo && undo_held && undo_held(ctl);
        bool here = strict && parts;
        xlog_reg_trans_commit(ctl, here && !held);
        // From the record on the proxy is committed: nothing below may fail
        // it (its caller would roll back what the record keeps).
        try {
            if (held) undo_end_trans(ctl, here);
        } catch (LMEx1& e) {
            reg_sys_trace("TRANS", "undo end of proxy (rnid %d, rtid %ld) raised %d", ctl->r_nid, (long)ctl->r_tid,
                          e.idx);
            clear_thd_error();
        }
        settle_parts();
        if (strict && !here) {
            rebind_own_trans();
            if (xlog_hand_back_written(ctl, serving_line_idle())) return false;
            bind_trans_thd(curr_thd(), ctl);
        }
        try {
            do_all_on_idx_commit(ctl);
        } catch (LMEx1& e) {
            reg_sys_trace("TRANS", "deferred index work of proxy (rnid %d, rtid %ld) raised %d", ctl->r_nid,
                          (long)ctl->r_tid, e.idx);
            clear_thd_error();
        }
        tm_commit_hold(ctl, true);
        tx_model->inactive_trans(ctl);
    }
    do_all_on_visible(ctl);
    free_trans_locks(ctl);
    reset_trans_ctl(ctl);
    return true;
}

// A proxy that ends without its root's commit: its own participants get
// the abort (which answers nothing; each carries it to its own), and the
// proxy no longer waits for them or for their copies' acknowledgements.
static void abort_participants(TransCtl* p) {
    XVector<uint16_t> to;
    pthread_mutex_lock(trans_op_mutex(p));
    RStub* list = (RStub*)p->rstubs;
    p->rstubs = nullptr;
    p->want_sync = p->done_sync = 0;
    p->rtrans_sent = p->rtrans_done = 0;
    for (RStub* s = list; s; s = s->next)
        if (stub_node_alive(s->node)) to.add(s->node);
    uint64_t t = p->l_tid;
    pthread_mutex_unlock(trans_op_mutex(p));
    give_rstubs(list);
    for (int32_t i = 0; i < to.count; i++) send_rtrans_ctl(to[i], t, RTRANS_ABORT, 0, 0);
    to.clear();
}

void abort_proxy_trans(uint16_t n, uint64_t t) {
    TransCtl* p = unlink_proxy(n, t);
    if (!p) return;
    // Threads still working for it (a request or a queued rollback of a
    // root that died or was killed) stop first: two threads never undo one
    // transaction at once.
    if (p->l_tid) kill_trans_thds(p->l_tid);
    abort_participants(p);
    {
        BindScope b(p);
        roll_back_and_end(p);
    }
    pool_proxy(p);
}

bool proxy_commit_seen(uint16_t n, uint64_t t, uint64_t* clock) {
    if (!proxy_tab) return false;
    // Under the bucket mutex: a commit that has unlinked the proxy has
    // remembered it too.
    uint32_t b = bucket_of(n, t);
    pthread_mutex_lock(bucket_mutex(b));
    bool seen = seen_proxy_commit(n, t, clock);
    // A "no" stays true: the root's commit may still be on its way here
    // (this node may not have noticed the death yet), and the asker rolls
    // back on it, so that commit must not commit this proxy any more.
    if (!seen) {
        TransCtl* p = find_in_bucket(b, n, t);
        if (p) p->commit_barred = 1;
    }
    pthread_mutex_unlock(bucket_mutex(b));
    return seen;
}

void proxy_commits_stale(uint16_t n) {
    pthread_mutex_lock(&seen_lock);
    SeenCommits* r = seen_ring(n, false);
    if (r) r->stale = true;
    pthread_mutex_unlock(&seen_lock);
}

bool end_dead_root_proxy(uint16_t n, uint64_t t, const uint16_t* peers, int npeers) {
    TransCtl* p = unlink_proxy(n, t);
    if (!p) return false;
    if (p->l_tid) kill_trans_thds(p->l_tid);
    uint64_t clock = 0;
    int by = 0;
    // A proxy its root was rolling back whole has nothing to commit.
    for (int i = 0; i < npeers && !by && !p->proxy_undone; i++)
        if (rfc_chk_proxy_commit && rfc_chk_proxy_commit(peers[i], n, t, &clock)) by = peers[i];
    bool committed = false;
    {
        BindScope b(p);
        if (by) {
            p->commit_clock = clock;
            note_proxy_commit(n, t, clock);
            try {
                // Its own participants get the commit with the same clock;
                // no root waits for this end, so it does not wait for them.
                committed = commit_proxy_body(p, false, false, nullptr);
            } catch (LMEx1& e) {
                reg_sys_trace("TRANS", "commit of proxy (rnid %d, rtid %ld) as on node %d raised %d", n, (long)t, by,
                              e.idx);
                clear_thd_error();
                forget_proxy_commit(n, t);
            }
        }
        if (!committed) {
            abort_participants(p);
            roll_back_and_end(p);
        }
    }
    pool_proxy(p);
    reg_sys_trace("TRANS", committed ? "proxy of dead root (rnid %d, rtid %ld) committed as on node %d"
                                     : "proxy of dead root (rnid %d, rtid %ld) rolled back",
                  n, (long)t, by);
    return committed;
}

// Runs step on the proxy of (n, t) bound to this thread, when there is one
// (and, with begun, when it wrote its begin record); a failure of the step
// is dropped, and the root gets its acknowledgement either way.
template <class Step>
static void on_proxy(uint16_t n, uint64_t t, bool begun, Step step) {
    TransCtl* p = find_proxy_trans(n, t);
    if (p && !(begun && p->no_begin_rec)) {
        BindScope b(p);
        try {
            step(p);
        } catch (LMEx1&) {
            clear_thd_error();
        }
    }
    ack(n, t);
}

void rollback_proxy_trans(uint16_t n, uint64_t t) {
    on_proxy(n, t, false, [](TransCtl* p) {
        p->proxy_undone = 1;
        tx_model->rollback_trans(p);
    });
}

void rollback_proxy_trans_cmd(uint16_t n, uint64_t t, uint32_t cid) {
    on_proxy(n, t, true, [cid](TransCtl*) { tx_model->rollback_cmd(cid); });
}

void proxy_create_savepoint(uint16_t n, uint64_t t, int level) {
    on_proxy(n, t, false, [level](TransCtl* p) {
        row_nums_end_cmd(p);
        p->savepoint_level = level;
        if (p->active) undo_reg_savepoint(p);
        // Its own participants take the level too (on its task).
        if (p->rstubs) {
            send_rtrans_ctls(p, RTRANS_CREATE_SP, level);
            wait_rtrans_acks(p);
        }
    });
}

void proxy_release_savepoint(uint16_t n, uint64_t t, int level) {
    on_proxy(n, t, false, [level](TransCtl*) { release_savepoint_to_level(level); });
}

void rollback_proxy_trans_to(uint16_t n, uint64_t t, int level) {
    on_proxy(n, t, false, [level](TransCtl*) { rollback_trans_to(level); });
}

// The lock ids a transaction owns (under its operation lock).
static void owned_ids(TransCtl* ctl, XVector<uint64_t>& ids) {
    for (XList* l = ctl->lock_owner_list.next; l != &ctl->lock_owner_list; l = l->next)
        ids.add(XLIST_ENTRY(l, LockOwner, trans_link)->item->lock_id);
}

// The ownership reports follow the whole tree of a transaction: a proxy
// that called a third node is the root of that node's proxy (a proxy of a
// proxy), so action 10 reaches it by its own id, and it answers as a root
// does and asks its own root too (10 goes up, 11 goes down: a report never
// comes back to where it came from); a proxy asked by 11 asks its own
// proxies the same way. Reports that arrive twice add nothing on the
// master.
void report_mtrans_res(uint16_t w, int thread, uint16_t asker, uint64_t t) {
    TransCtl* ctl = lock_root(t, true);
    if (!ctl) return;
    XVector<uint64_t> ids;
    XVector<uint16_t> nodes;
    owned_ids(ctl, ids);
    for (RStub* s = (RStub*)ctl->rstubs; s; s = s->next)
        if (s->node != asker && s->node != (uint16_t)my_node_id) nodes.add(s->node);
    bool up = ctl->is_proxy && ctl->r_nid && ctl->r_nid != (uint16_t)my_node_id;
    uint16_t root = ctl->r_nid;
    uint64_t root_tid = ctl->r_tid;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    if (ids.count > 100)
        reg_sys_trace("GDL_CHK_MTRANS", "thd_nid %d,thd_id %d,root_trans %d,resrc_cnt %d", w, thread, (int)t,
                      ids.count);
    report_own_resrc(w, thread, (uint16_t)my_node_id, ids);
    for (int32_t i = 0; i < nodes.count; i++) send_rtrans_ctl(nodes[i], t, RTRANS_REPORT_PROXY, w, thread);
    if (up) send_rtrans_ctl(root, root_tid, RTRANS_REPORT_ROOT, w, thread);
    ids.clear();
    nodes.clear();
}

void report_xtrans_res(uint16_t w, int thread, uint16_t root, uint64_t t) {
    if (!proxy_tab) return;
    XVector<uint64_t> ids;
    XVector<uint16_t> nodes;
    uint64_t mine = 0;
    uint32_t b = bucket_of(root, t);
    pthread_mutex_lock(bucket_mutex(b));
    TransCtl* p = find_in_bucket(b, root, t);
    if (p) {
        pthread_mutex_lock(trans_op_mutex(p));
        owned_ids(p, ids);
        mine = p->l_tid;
        for (RStub* s = (RStub*)p->rstubs; s; s = s->next)
            if (s->node != (uint16_t)my_node_id) nodes.add(s->node);
        pthread_mutex_unlock(trans_op_mutex(p));
    }
    pthread_mutex_unlock(bucket_mutex(b));
    if (ids.count > 100)
        reg_sys_trace("GDL_CHK_XTRANS", "thd_nid %d,thd_id %d,root_trans %d,my_trans %d,resrc_cnt %d", w, thread,
                      (int)t, (int)mine, ids.count);
    report_own_resrc(w, thread, (uint16_t)my_node_id, ids);
    for (int32_t i = 0; i < nodes.count; i++) send_rtrans_ctl(nodes[i], mine, RTRANS_REPORT_PROXY, w, thread);
    ids.clear();
    nodes.clear();
}

// ---- stubs ----

RStub* take_rstub() {
    pthread_mutex_lock(&stub_pool_spin);
    RStub* s = free_stub_list;
    if (s) free_stub_list = s->next;
    pthread_mutex_unlock(&stub_pool_spin);
    if (!s) s = (RStub*)mc_alloc(g_mem, sizeof(RStub));
    memset(s, 0, sizeof *s);
    return s;
}

void give_rstubs(RStub* list) {
    if (!list) return;
    RStub* last = list;
    while (last->next) last = last->next;
    pthread_mutex_lock(&stub_pool_spin);
    last->next = free_stub_list;
    free_stub_list = list;
    pthread_mutex_unlock(&stub_pool_spin);
}

void wait_modify_finish(TransCtl* ctl) {
    Thd* thd = curr_thd();
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->modify_done < ctl->modify_sent) {
        ctl->modify_waiter = thd;
        thd->wait_kind = 25;
        pthread_mutex_unlock(trans_op_mutex(ctl));
        while (sem_wait(&thd->sem) != 0) {
        }
        ctl->sync_err = 0;
        if (thd->kill_code) {
            int k = thd->kill_code;
            thd->kill_code = 0;
            if (k == INTR_ABORT) lm_raise(4, ERR_ABORT);
        }
        pthread_mutex_lock(trans_op_mutex(ctl));
    }
    RStub* list = (RStub*)ctl->modify_stubs;
    ctl->modify_stubs = nullptr;
    ctl->modify_sent = ctl->modify_done = 0;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    give_rstubs(list);
}
