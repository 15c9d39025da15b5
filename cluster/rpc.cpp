// The remote pipe.
//
// An end moves through:
//   opener: open (rpc_begin: hashed, open pending, full credits, op in the
//   send buffer) --first buffer leaves as kind 42--> streaming --rpc_stop or
//   rpc_abort--> unhashed, cached in the thread or freed
//   server: created (create_rpc_pipe, or rpc_msg_handler for a one-message
//   request) --rpc_req_handler--> served --rpc_stop_srv--> unhashed
//   server in place: a short one-message request on a receive thread
//   (serve_in_place) --answered in one buffer--> unhashed; --would wait or
//   send a second buffer (nothing sent)--> unhashed, a copy of the request
//   queued as a task (created, as above)
//   either: an error recorded (peer's kind 45, node death, kill) stays until
//   the end is ended and is raised by every later send, flush or read.
// Invariants:
//  1. Credits, the receive queue, the waiter fields and the error fields
//     change only under the end's bucket mutex; no other lock is taken while
//     it is held, and nothing is posted to the transport while it is held.
//  2. A message reaches an end only when its length fits its kind (data:
//     1 to msg_data_size payload bytes) and it comes from the end's peer
//     node; others are dropped (data freed unread).
//  3. A sender holds at most rpc_wind_num messages unacknowledged at the
//     reader: each data message costs a credit, each receipt returns one.
#include "cluster/rpc.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/member.h"
#include "cluster/rfc_call.h"
#include "cluster/wait_tok.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "runtime/error.h"
#include "runtime/err_names.h"
#include "runtime/mono_clock.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"


struct RpcPipe {
    ThdCleanup clean;   // the opener's place in its thread's cleanup list
    RpcPipe* hprev;
    RpcPipe* hnext;
    uint32_t bucket;
    int32_t credits;
    uint8_t open_pending;
    uint8_t first_taken;
    uint8_t opener;
    uint8_t in_cleanup;
    uint8_t short_req;  // opener: the request may be served in place (rpc_mark_short)
    uint8_t in_place;   // server end: served on the receive thread, must not wait
    uint8_t place_served;  // server end: served on the receive thread, its answer may wait for the pass's end
    int32_t err_level;
    int32_t err_index;
    uint16_t initiator;
    uint16_t peer;
    uint64_t id;
    int32_t read_off;
    int32_t send_fill;
    MsgBuff* q_head;
    MsgBuff* q_tail;
    MsgBuff* cur_recv;
    MsgBuff* cur_send;
    Thd* wait_sender;
    Thd* wait_reader;
    int32_t waiting;    // threads blocked on cv
    pthread_cond_t cv;
    uint64_t recv_seq;  // server end: its open message's delivery stamp
};

int64_t rpc_in_place_num;
int64_t rpc_in_place_refused;

namespace {

#pragma pack(push, 1)
struct PipeHead {
    MsgHead h;
    uint32_t initiator;  // 24
    uint32_t unused;     // 28
    uint64_t id;         // 32: the addressed end
    uint32_t flags;      // 40 (data), or the error level (kind 45)
    int32_t index;       // 44 (kind 45 only)
};
#pragma pack(pop)
static_assert(offsetof(PipeHead, flags) == 40, "pipe header");

enum { FLUSHED_OPEN = (int32_t)0x80000000, SHORT_OPEN = 0x40000000, SPIN_MAX = 256 };

MemCtx* rpc_mem;
RpcPipe** buckets;
uint32_t bucket_num = 2047;
pthread_mutex_t spins[SPIN_MAX];
uint32_t spin_num = 32;
std::atomic<uint64_t> sess_id_gen{0};
std::atomic<int> open_num{0};
RpcOpFn ops[RPC_OP_MAX + 1];
bool short_ops[RPC_OP_MAX + 1];  // may be served in place (set_rpc_op_short)
thread_local RpcPipe* cached_pipe;

inline pthread_mutex_t* mu_of(uint32_t bucket) { return &spins[bucket % spin_num]; }

uint32_t bucket_of(uint16_t initiator, uint64_t id) {
    return (uint32_t)(((uint64_t)initiator * 65536u + id) % bucket_num);
}

// Under the bucket's mutex.
RpcPipe* find(uint32_t b, uint16_t initiator, uint64_t id) {
    for (RpcPipe* p = buckets[b]; p; p = p->hnext)
        if (p->initiator == initiator && p->id == id) return p;
    return nullptr;
}

void hash_in(RpcPipe* p) {
    p->bucket = bucket_of(p->initiator, p->id);
    pthread_mutex_lock(mu_of(p->bucket));
    p->hprev = nullptr;
    p->hnext = buckets[p->bucket];
    if (p->hnext) p->hnext->hprev = p;
    buckets[p->bucket] = p;
    pthread_mutex_unlock(mu_of(p->bucket));
    open_num++;
}

RpcPipe* new_pipe() {
    RpcPipe* p = cached_pipe;
    if (p) {
        cached_pipe = nullptr;
    } else {
        p = (RpcPipe*)mc_alloc(rpc_mem, sizeof(RpcPipe));
    }
    memset((void*)p, 0, sizeof(RpcPipe));
    pthread_cond_init(&p->cv, nullptr);
    p->credits = rpc_wind_num > 63 ? 63 : rpc_wind_num;
    return p;
}

void drop_pipe(RpcPipe* p) {
    pthread_cond_destroy(&p->cv);
    if (!cached_pipe) {
        memset((void*)p, 0, sizeof(RpcPipe));
        cached_pipe = p;
    } else {
        mc_free(p);
    }
}

int pipe_gate(const RpcPipe* p) { return (int)((p->id / 2) % (uint64_t)(msg_gate_num > 0 ? msg_gate_num : 1)); }

uint64_t peer_id(const RpcPipe* p) { return p->id ^ 1; }

// Unhashes the end and frees what it still holds; the record is then the
// caller's.
void unhash_and_clear(RpcPipe* p) {
    pthread_mutex_t* mu = mu_of(p->bucket);
    pthread_mutex_lock(mu);
    if (p->hprev) p->hprev->hnext = p->hnext;
    else if (buckets[p->bucket] == p) buckets[p->bucket] = p->hnext;
    if (p->hnext) p->hnext->hprev = p->hprev;
    p->hprev = p->hnext = nullptr;
    MsgBuff* q = p->q_head;
    p->q_head = p->q_tail = p->cur_recv = nullptr;
    pthread_mutex_unlock(mu);
    open_num--;
    while (q) {
        MsgBuff* next = q->q_next;
        free_udp_buff(q);
        q = next;
    }
    if (p->cur_send) free_udp_buff(p->cur_send);
    p->cur_send = nullptr;
}

[[noreturn]] void raise_end_error(RpcPipe* p) {
    int lv = p->err_level, ix = p->err_index;
    lm_raise2(lv, ix);
    __builtin_unreachable();
}

// A server end served in place met something that would wait (more request
// bytes, a second reply buffer): the request goes to a task instead.
[[noreturn]] void refuse_in_place() {
    if (Thd* t = curr_thd()) t->block_refused = 1;
    lm_raise(3, ERR_ABORT);
    __builtin_unreachable();
}

// Waits on the end's condition; under its mutex.
void wait_on(RpcPipe* p, pthread_mutex_t* mu, bool sender) {
    Thd* t = curr_thd();
    if (sender) p->wait_sender = t ? t : (Thd*)p;
    else p->wait_reader = t ? t : (Thd*)p;
    uint16_t prev = t ? t->wait_state : 0;
    if (t) {
        t->wait_state = sender ? 20 : 19;
        t->wait_obj = p->peer;
    }
    p->waiting++;
    if (waits_for_client(t)) {
        // A statement's thread looks for its client's cancel meanwhile
        // (with the end's mutex free), which fails the end.
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += (long)CALL_CANCEL_POLL_MS * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000L;
        }
        if (pthread_cond_timedwait(&p->cv, mu, &ts) == ETIMEDOUT) {
            pthread_mutex_unlock(mu);
            bool cancel = wait_cancelled(t);
            pthread_mutex_lock(mu);
            if (cancel && !p->err_index) {
                p->err_level = 3;
                p->err_index = ERR_ABORT;
            }
        }
    } else {
        pthread_cond_wait(&p->cv, mu);
    }
    p->waiting--;
    if (t) {
        t->wait_state = prev;
        t->wait_obj = 0;
    }
    if (sender) p->wait_sender = nullptr;
    else p->wait_reader = nullptr;
}

// An opener whose answer usually comes within LOOK_US (a short request
// served in place on the peer's receive thread) first looks for it
// (look_before_sleep) before it sleeps on the end: the sleep and the
// receive thread's wake-up cost more than such a wait. It counts as the
// end's reader meanwhile (a kill or the peer's death fails the end and ends
// the look). Whether to look follows the thread: a look that caught the
// answer, or a sleep the answer ended within LOOK_US, makes the next wait
// look first; a look that missed makes it sleep at once. Under the end's
// mutex on entry and on return; the caller checks the end again after it.
thread_local bool reply_look = true;

void look_for_reply(RpcPipe* p, pthread_mutex_t* mu) {
    Thd* t = curr_thd();
    p->wait_reader = t ? t : (Thd*)p;
    uint16_t prev = t ? t->wait_state : 0;
    if (t) {
        t->wait_state = 19;
        t->wait_obj = p->peer;
    }
    pthread_mutex_unlock(mu);
    bool got = look_before_sleep(mono_us(), [p] {
        return __atomic_load_n(&p->q_head, __ATOMIC_ACQUIRE) != nullptr ||
               __atomic_load_n(&p->err_index, __ATOMIC_ACQUIRE) != 0;
    });
    pthread_mutex_lock(mu);
    p->wait_reader = nullptr;
    if (t) {
        t->wait_state = prev;
        t->wait_obj = 0;
    }
    reply_look = got;
}

// An answer served in place leaves with the others of its receive pass.
void post_to_peer(RpcPipe* p, MsgBuff* m) {
    if (p->place_served) udp_post_msg_answer(p->peer, m);
    else udp_post_msg(p->peer, m);
}

// Finishes the current send buffer as kind 42 or 43 and hands it over after
// taking a credit.
void ship(RpcPipe* p, bool flushed) {
    MsgBuff* m = p->cur_send;
    PipeHead* h = (PipeHead*)m->data();
    h->h.kind = p->open_pending ? 42 : 43;
    h->flags = p->open_pending && flushed ? (uint32_t)FLUSHED_OPEN | (p->short_req ? (uint32_t)SHORT_OPEN : 0u) : 0;
    p->open_pending = 0;
    h->h.frag_cnt = 1;
    h->h.len = (uint32_t)(RPC_HEAD + p->send_fill);
    h->initiator = p->initiator;
    h->id = peer_id(p);
    pthread_mutex_t* mu = mu_of(p->bucket);
    pthread_mutex_lock(mu);
    while (p->credits <= 0 && p->err_index == 0) wait_on(p, mu, true);
    bool failed = p->err_index != 0;
    if (!failed) p->credits--;
    pthread_mutex_unlock(mu);
    if (failed) raise_end_error(p);
    p->cur_send = nullptr;
    p->send_fill = 0;
    post_to_peer(p, m);
}

void receipt(RpcPipe* p) {
    if (!p->first_taken) {
        p->first_taken = 1;
        return;
    }
    MsgBuff* m = alloc_udp_lbuff(-1);
    memset(m->data(), 0, RPC_RECEIPT_LEN);
    PipeHead* h = (PipeHead*)m->data();
    h->h.kind = 44;
    h->h.frag_cnt = 1;
    h->h.len = RPC_RECEIPT_LEN;
    h->initiator = p->initiator;
    h->id = peer_id(p);
    post_to_peer(p, m);
}

// The end a message names, with its bucket mutex held; null (nothing held)
// when none, or when the message does not come from the end's peer.
RpcPipe* lock_end(MsgBuff* m, pthread_mutex_t** mu_out) {
    const PipeHead* h = (const PipeHead*)m->data();
    if (h->initiator < 1 || h->initiator > (uint32_t)max_node_num) return nullptr;
    uint32_t b = bucket_of((uint16_t)h->initiator, h->id);
    pthread_mutex_t* mu = mu_of(b);
    pthread_mutex_lock(mu);
    RpcPipe* p = find(b, (uint16_t)h->initiator, h->id);
    if (!p || p->peer != m->head.src) {
        pthread_mutex_unlock(mu);
        return nullptr;
    }
    *mu_out = mu;
    return p;
}

bool data_len_ok(const MsgBuff* m) {
    return m->head.len >= RPC_HEAD + 1 && m->head.len <= (uint32_t)(RPC_HEAD + msg_data_size);
}

RpcPipe* server_end_from(MsgBuff* m) {
    const PipeHead* h = (const PipeHead*)m->data();
    RpcPipe* p = new_pipe();
    p->peer = m->head.src;
    p->initiator = (uint16_t)h->initiator;
    p->id = h->id;
    p->recv_seq = m->recv_seq;
    m->q_next = nullptr;
    p->q_head = p->q_tail = m;
    hash_in(p);
    return p;
}

// Runs a server end's operation and answers it: the status after the
// operation's reply, or its error. False, with nothing sent, when the end
// was served in place and met a wait (the caller hands it to a task).
bool run_op(RpcPipe* p) {
    Thd* t = curr_thd();
    uint8_t was_remote = t ? t->in_remote : 0;
    uint16_t was_state = t ? t->wait_state : 0;
    if (t) {
        t->in_remote = 1;
        t->wait_state = 1;
        t->wait_obj = 0;
    }
    bool answered = true;
    XList* mark = t ? t->cleanup_list.next : nullptr;
    try {
        uint16_t op = 0;
        rpc_read(p, &op, 2);
        if (op == RPC_OP_TEST_SEND) {
            char scratch[RPC_TEST_CHUNK_MAX];
            for (;;) {
                int32_t n = 0;
                rpc_read(p, &n, 4);
                if (n == 0) break;
                if (n < 0 || n > RPC_TEST_CHUNK_MAX) lm_raise(3, ERR_NO_SUPPORT);
                rpc_read(p, scratch, n);
            }
        } else if (op <= RPC_OP_MAX && ops[op]) {
            ops[op](p);
        } else {
            // An operation of a layer not linked yet, or none at all.
            lm_raise(3, ERR_NO_SUPPORT);
        }
        int32_t status = 0;
        rpc_send(p, &status, 4);
        // A lock wait given up at once may have been taken for a time-out:
        // the task's answer counts, not this one.
        if (p->in_place && t && t->block_refused) refuse_in_place();
        // The whole answer in the one buffer this end may send.
        p->in_place = 0;
        rpc_flush(p);
    } catch (const LMEx& e) {
        // Pipes the handler opened to further nodes are aborted first.
        if (t)
            while (t->cleanup_list.next != mark && !xlist_empty(&t->cleanup_list)) {
                ThdCleanup* c = XLIST_ENTRY(t->cleanup_list.next, ThdCleanup, link);
                xlist_remove(&c->link);
                c->fn(c);
            }
        int lv = t ? t->err_level : 3, ix = t ? t->err_index : ERR_NO_SUPPORT;
        if (p->in_place && t && t->block_refused) answered = false;
        else if (ix != 11) rpc_err(p, lv > 0 ? lv : 3, ix > 0 ? ix : ERR_NO_SUPPORT);
        (void)e;
    }
    if (t) {
        t->in_remote = was_remote;
        t->wait_state = was_state;
    }
    return answered;
}

void rpc_req_handler(RpcPipe* p) {
    {
        ServingMsg serving(p->recv_seq);
        run_op(p);
    }
    unhash_and_clear(p);
    drop_pipe(p);
    if (Thd* t = curr_thd()) t->in_remote = 0;
}

// A request whole in its open message, marked short by its opener, of an
// operation that may be served in place, arriving on a receive thread.
bool may_serve_in_place(MsgBuff* m) {
    const PipeHead* h = (const PipeHead*)m->data();
    if (!(h->flags & (uint32_t)SHORT_OPEN) || m->head.len < RPC_HEAD + 2) return false;
    const Thd* t = curr_thd();
    if (!t || t->thd_type != THD_UDP_RECV || t->no_block) return false;
    uint16_t op = 0;
    memcpy(&op, m->data() + RPC_HEAD, 2);
    return op <= RPC_OP_MAX && short_ops[op] && ops[op];
}

// Serves the request of m on the receive thread, without the hand-over to a
// task thread and its wake-up: the operation runs with no_block set, in a
// memory context of its own that is reset after, and answers in one buffer.
// Anything that would wait (a lock or a committing writer, more request
// bytes, a second reply buffer) refuses before a byte is sent, and a copy
// of the request is then served by a task as any other. The thread's
// settings are restored whatever the outcome.
void serve_in_place(MsgBuff* m, unsigned grp) {
    static thread_local BinMem place_mem;
    static thread_local bool place_made;
    if (!place_made) {
        init_bin_mem(&place_mem, 64 * 1024, false, nullptr, 101);
        place_made = true;
    }
    MsgBuff* keep = alloc_udp_lbuff(m->gate);
    memcpy(keep->data(), m->data(), m->head.len);
    keep->recv_seq = m->recv_seq;
    bool answered;
    {
        InPlaceRun run(curr_thd(), &place_mem);
        ServingMsg serving(m);
        RpcPipe* p = server_end_from(m);
        p->in_place = 1;
        p->place_served = 1;
        answered = run_op(p);
        unhash_and_clear(p);
        drop_pipe(p);
    }
    __atomic_add_fetch(answered ? &rpc_in_place_num : &rpc_in_place_refused, 1, __ATOMIC_RELAXED);
    if (answered) free_udp_buff(keep);
    else if (add_task(TASK_RPC_MSG, keep, 2, grp) < 0) free_udp_buff(keep);
}

void pipe_task(void* data) { rpc_req_handler((RpcPipe*)data); }
void pipe_msg_task(void* data) { rpc_req_handler(server_end_from((MsgBuff*)data)); }

void create_rpc_pipe(MsgBuff* m) {
    const PipeHead* h = (const PipeHead*)m->data();
    // The open names its opener as initiator, and the server end (odd id).
    if (!data_len_ok(m) || h->initiator != m->head.src || !(h->id & 1)) {
        free_udp_buff(m);
        return;
    }
    unsigned grp = (unsigned)(m->head.gates >> 4);
    if (h->flags & (uint32_t)FLUSHED_OPEN) {
        if (may_serve_in_place(m)) serve_in_place(m, grp);
        else if (add_task(TASK_RPC_MSG, m, 2, grp) < 0) free_udp_buff(m);
        return;
    }
    RpcPipe* p = server_end_from(m);
    if (add_task(TASK_RPC_PIPE, p, 2, grp) < 0) {
        unhash_and_clear(p);
        drop_pipe(p);
    }
}

void deliver_rpc_data(MsgBuff* m) {
    pthread_mutex_t* mu = nullptr;
    RpcPipe* p = data_len_ok(m) ? lock_end(m, &mu) : nullptr;
    if (!p) {
        free_udp_buff(m);
        return;
    }
    m->q_next = nullptr;
    if (p->q_tail) p->q_tail->q_next = m;
    else p->q_head = m;
    p->q_tail = m;
    bool wake = p->wait_reader != nullptr;
    pthread_mutex_unlock(mu);
    if (wake) pthread_cond_broadcast(&p->cv);
}

void on_msg_rpc_receipt(MsgBuff* m) {
    pthread_mutex_t* mu = nullptr;
    if (m->head.len < RPC_RECEIPT_LEN) return;
    RpcPipe* p = lock_end(m, &mu);
    if (!p) return;
    p->credits = (p->credits + 1) % 64;
    bool wake = p->wait_sender != nullptr;
    pthread_mutex_unlock(mu);
    if (wake) pthread_cond_broadcast(&p->cv);
}

void on_msg_rpc_err(MsgBuff* m) {
    pthread_mutex_t* mu = nullptr;
    if (m->head.len < RPC_ERR_LEN) return;
    RpcPipe* p = lock_end(m, &mu);
    if (!p) return;
    const PipeHead* h = (const PipeHead*)m->data();
    p->err_level = (int32_t)(h->flags & 0x3F);
    p->err_index = (int16_t)(h->index & 0xFFFF);
    if (p->err_index == 0) p->err_index = ERR_NO_SUPPORT;
    if (p->err_level == 0) p->err_level = 3;
    pthread_mutex_unlock(mu);
    pthread_cond_broadcast(&p->cv);
}

void abort_cleanup(ThdCleanup* c) { rpc_abort((RpcPipe*)c); }

}  // namespace

void init_rpc_system(int size) {
    if (rpc_mem) return;
    bucket_num = size > 0 ? (uint32_t)size : 2047;
    rpc_mem = create_bin_mem(g_mem, 2u << 20, true, 0);
    buckets = (RpcPipe**)mc_alloc0(rpc_mem, (uint32_t)(sizeof(RpcPipe*) * bucket_num));
    spin_num = cata_parti_num >= 1 && cata_parti_num <= SPIN_MAX ? (uint32_t)cata_parti_num : 32;
    for (auto& s : spins) pthread_mutex_init(&s, nullptr);
    set_msg_handler(42, create_rpc_pipe);
    set_msg_handler(43, deliver_rpc_data);
    set_msg_handler(44, on_msg_rpc_receipt);
    set_msg_handler(45, on_msg_rpc_err);
    set_task_handler(TASK_RPC_PIPE, pipe_task);
    set_task_handler(TASK_RPC_MSG, pipe_msg_task);
    set_rpc_op(RPC_OP_POLL_CLU_CFG, _rpc_poll_cluster_cfg);
    init_upper_pipe_ops();
}

void set_rpc_op(int op, RpcOpFn fn) {
    check_op_number("pipe", op, RPC_OP_MAX, op >= 0 && op <= RPC_OP_MAX && (!fn || (ops[op] && ops[op] != fn)));
    ops[op] = fn;
}

void set_rpc_op_short(int op) {
    if (op >= 0 && op <= RPC_OP_MAX) short_ops[op] = true;
}

bool rpc_in_place(const RpcPipe* p) { return p->in_place != 0; }

void rpc_refuse_in_place(RpcPipe* p) {
    if (p->in_place) refuse_in_place();
}

void rpc_mark_short(RpcPipe* p) { p->short_req = 1; }

RpcOpFn replace_rpc_op(int op, RpcOpFn fn) {
    if (op < 0 || op > RPC_OP_MAX) return nullptr;
    RpcOpFn old = ops[op];
    ops[op] = fn;
    return old;
}

uint16_t rpc_peer(const RpcPipe* pipe) { return pipe->peer; }

bool rpc_send_may_wait(RpcPipe* p, int len) {
    int fill = p->cur_send ? p->send_fill : 0;
    if (len < msg_data_size - fill) return false;
    pthread_mutex_t* mu = mu_of(p->bucket);
    pthread_mutex_lock(mu);
    bool none = p->credits <= 0;
    pthread_mutex_unlock(mu);
    return none;
}
int rpc_open_num() { return open_num.load(); }

RpcPipe* rpc_begin(uint16_t node, uint16_t op) {
    if (remote_wait_refused()) lm_raise(3, ERR_ABORT);
    if (!rpc_mem) init_rpc_system(2047);
    if (node == 0 || node > max_node_num || clu_nodes[node - 1].state != NODE_ALIVE) lm_raise(3, ERR_CLU_NODE_LOST);
    RpcPipe* p = new_pipe();
    p->opener = 1;
    p->open_pending = 1;
    p->initiator = (uint16_t)my_node_id;
    p->peer = node;
    p->id = 2 * (sess_id_gen.fetch_add(1) + 1);
    hash_in(p);
    p->clean.fn = abort_cleanup;
    if (Thd* t = curr_thd()) {
        xlist_insert_after(&t->cleanup_list, &p->clean.link);
        p->in_cleanup = 1;
    }
    rpc_send(p, &op, 2);
    return p;
}

void rpc_send(RpcPipe* p, const void* data, int len) {
    const uint8_t* src = (const uint8_t*)data;
    while (len > 0) {
        if (p->err_index) raise_end_error(p);
        if (!p->cur_send) {
            p->cur_send = alloc_udp_lbuff(pipe_gate(p));
            memset(p->cur_send->data(), 0, RPC_HEAD);
            p->send_fill = 0;
        }
        int room = msg_data_size - p->send_fill;
        if (len < room) {
            memcpy(p->cur_send->data() + RPC_HEAD + p->send_fill, src, (size_t)len);
            p->send_fill += len;
            return;
        }
        // An end served in place answers in one buffer.
        if (p->in_place) refuse_in_place();
        memcpy(p->cur_send->data() + RPC_HEAD + p->send_fill, src, (size_t)room);
        p->send_fill += room;
        src += room;
        len -= room;
        ship(p, false);
    }
}

void rpc_flush(RpcPipe* p) {
    if (!p->cur_send || p->send_fill == 0) return;
    if (p->in_place) refuse_in_place();
    ship(p, true);
}

void rpc_read(RpcPipe* p, void* data, int len) {
    uint8_t* dst = (uint8_t*)data;
    pthread_mutex_t* mu = mu_of(p->bucket);
    while (len > 0) {
        if (!p->cur_recv) {
            p->read_off = 0;
            bool looked = false;
            pthread_mutex_lock(mu);
            for (;;) {
                if (p->err_index) {
                    pthread_mutex_unlock(mu);
                    raise_end_error(p);
                }
                if (p->q_head) break;
                if (p->in_place) {
                    pthread_mutex_unlock(mu);
                    refuse_in_place();
                }
                // After a look the end is checked again before any sleep.
                if (!looked && p->opener && reply_look) {
                    looked = true;
                    look_for_reply(p, mu);
                    continue;
                }
                int64_t slept = p->opener ? mono_us() : 0;
                wait_on(p, mu, false);
                if (p->opener && mono_us() - slept < LOOK_US) reply_look = true;
            }
            p->cur_recv = p->q_head;
            pthread_mutex_unlock(mu);
            receipt(p);
        }
        MsgBuff* b = p->cur_recv;
        int avail = (int)b->head.len - RPC_HEAD - p->read_off;
        const uint8_t* at = b->data() + RPC_HEAD + p->read_off;
        if (len < avail) {
            memcpy(dst, at, (size_t)len);
            p->read_off += len;
            return;
        }
        memcpy(dst, at, (size_t)avail);
        dst += avail;
        len -= avail;
        pthread_mutex_lock(mu);
        p->q_head = b->q_next;
        if (!p->q_head) p->q_tail = nullptr;
        p->cur_recv = p->q_head;
        pthread_mutex_unlock(mu);
        free_udp_buff(b);
        p->read_off = 0;
        if (p->cur_recv) receipt(p);
    }
}

static void opener_release(RpcPipe* p) {
    if (p->in_cleanup) {
        xlist_remove(&p->clean.link);
        p->in_cleanup = 0;
    }
    unhash_and_clear(p);
    drop_pipe(p);
}

void rpc_stop(RpcPipe* p) {
    try {
        rpc_flush(p);
        int32_t status = 0;
        rpc_read(p, &status, 4);
    } catch (const LMEx&) {
        opener_release(p);
        throw;
    }
    opener_release(p);
}

void rpc_abort(RpcPipe* p) {
    rpc_err(p, 3, 1);
    opener_release(p);
}

void rpc_err(RpcPipe* p, int level, int index) {
    MsgBuff* m = alloc_udp_lbuff(-1);
    memset(m->data(), 0, RPC_ERR_LEN);
    PipeHead* h = (PipeHead*)m->data();
    h->h.kind = 45;
    h->h.frag_cnt = 1;
    h->h.len = RPC_ERR_LEN;
    h->initiator = p->initiator;
    h->id = peer_id(p);
    h->flags = (uint32_t)level;
    h->index = index;
    post_to_peer(p, m);
}

void rpc_on_node_dead(uint16_t node) {
    if (!buckets) return;
    for (uint32_t b = 0; b < bucket_num; b++) {
        pthread_mutex_t* mu = mu_of(b);
        pthread_mutex_lock(mu);
        for (RpcPipe* p = buckets[b]; p; p = p->hnext)
            if (p->peer == node && !p->err_index) {
                p->err_level = 3;
                p->err_index = ERR_CLU_NODE_LOST;
                pthread_cond_broadcast(&p->cv);
            }
        pthread_mutex_unlock(mu);
    }
}

bool abort_rpc_waiter(Thd* thd, uint64_t tid) {
    if (!buckets || !thd || !thd_works_for(thd, tid)) return false;
    bool hit = false;
    for (uint32_t b = 0; b < bucket_num; b++) {
        pthread_mutex_t* mu = mu_of(b);
        pthread_mutex_lock(mu);
        for (RpcPipe* p = buckets[b]; p; p = p->hnext)
            if (p->wait_sender == thd || p->wait_reader == thd) {
                // A failure recorded first (the peer's error, its death)
                // stays the one raised.
                if (!p->err_index) {
                    p->err_level = 4;
                    p->err_index = ERR_ABORT;
                }
                pthread_cond_broadcast(&p->cv);
                hit = true;
                break;
            }
        pthread_mutex_unlock(mu);
    }
    return hit;
}
