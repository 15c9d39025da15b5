// Remote function calls.
//
// A caller opens a wait token whose record names the node it asks; the reply
// or error reply is accepted only under a live token and from that node, and
// at most once; the node's death completes the record with 1125. The target
// runs the request as a task (type 3): rfc_req_handler calls the handler and
// posts its results, or an error reply with the level and index of what it
// raised, so that every request it serves is answered exactly once.
#include "cluster/rfc_call.h"

#include <cstdio>
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/partner.h"
#include "cluster/rfc.h"
#include "cluster/wait_tok.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/job_cata.h"
#include "runtime/log.h"
#include "runtime/mono_clock.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "transaction/trans.h"

namespace {

#pragma pack(push, 1)
struct MsgRfc {
    MsgHead h;
    uint16_t op;        // 0x18
    uint16_t pad;
    uint32_t call_seq;  // 0x1c
    int32_t cursor;     // 0x20; an error reply carries i16 level, i16 index here
    uint32_t err_flags;  // 0x24; an error reply's RFC_ERR_* bits (0 from an older peer), else 0
    uint64_t tok;       // 0x28
};
#pragma pack(pop)
static_assert(sizeof(MsgRfc) == CALL_HEAD, "remote call header");

RfcOpFn ops[RFC_OP_MAX + 1];
bool short_ops[RFC_OP_MAX + 1];
// The flags the handler this thread runs gave its error answer
// (set_rfc_err_flags); cleared before each request it serves.
thread_local uint32_t answer_err_flags;

// The answer written in out goes back to the caller of q, each buffer
// carrying the call's sequence and token.
void post_answer(const MsgRfc* q, MsgWriter& out) {
    MsgBuff* r = out.close();
    for (MsgBuff* b = r; b; b = b->next) {
        MsgRfc* h = (MsgRfc*)b->data();
        h->call_seq = q->call_seq;
        h->tok = q->tok;
    }
    out.first = out.cur = nullptr;
    // The replica changes the call made for its caller's node ride with the
    // answer when they still wait in their batch for that node.
    udp_post_msg_joined(q->h.src, r);
}

void post_error(const MsgRfc* q, int lv, int ix) {
    uint32_t flags = answer_err_flags;
    answer_err_flags = 0;
    MsgBuff* e = alloc_udp_lbuff(-1);
    memset(e->data(), 0, CALL_HEAD);
    MsgRfc* r = (MsgRfc*)e->data();
    r->h.kind = 48;
    r->h.frag_cnt = 1;
    r->h.len = CALL_HEAD;
    r->call_seq = q->call_seq;
    r->tok = q->tok;
    int16_t l16 = (int16_t)lv, i16 = (int16_t)ix;
    memcpy((uint8_t*)&r->cursor, &l16, 2);
    memcpy((uint8_t*)&r->cursor + 2, &i16, 2);
    r->err_flags = flags;
    udp_post_msg(q->h.src, e);
}

void rfc_task(void* data) {
    ServingMsg serving((MsgBuff*)data);
    rfc_req_handler((MsgBuff*)data);
}

// The job-scheduler node's handlers (operations 118 to 124) take the
// request's payload whole.
void job_op(MsgReader& in, MsgWriter&, MsgBuff* req) {
    const MsgRfc* q = (const MsgRfc*)req->data();
    JobRfcFn fn = job_rfc_handler(q->op);
    if (!fn) lm_raise(3, ERR_NO_SUPPORT);
    fn(in.p, in.len);
}

void job_call(uint16_t node, uint16_t op, const void* payload, int32_t len) {
    MsgWriter w;
    w.begin(46);
    w.put_any(payload, len);
    free_udp_buff(rfc_call(node, op, w));
}

}  // namespace

void check_op_number(const char* table, int op, int max, bool taken) {
    bool outside = op < 0 || op > max;
    if (!outside && !taken) return;
    char why[160];
    if (outside) snprintf(why, sizeof why, "%s operation %d is outside the table (0 to %d)", table, op, max);
    else snprintf(why, sizeof why, "%s operation %d is registered twice, by two handlers", table, op);
    printf("%s\r\n", why);
    fflush(stdout);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", why);
    sys_exit(3);
}

void set_rfc_op(int op, RfcOpFn fn) {
    check_op_number("remote call", op, RFC_OP_MAX, op >= 0 && op <= RFC_OP_MAX && (!fn || (ops[op] && ops[op] != fn)));
    ops[op] = fn;
}

RfcOpFn replace_rfc_op(int op, RfcOpFn fn) {
    if (op < 0 || op > RFC_OP_MAX) return nullptr;
    RfcOpFn old = ops[op];
    ops[op] = fn;
    return old;
}

void set_rfc_op_short(int op) {
    if (op >= 0 && op <= RFC_OP_MAX) short_ops[op] = true;
}

int64_t rfc_in_place_num;
int64_t rfc_in_place_refused;

InPlaceRun::InPlaceRun(Thd* t, BinMem* place)
    : t_(t), place_(place), mem_(t->curr_mem), cs_(t->charset), in_remote_(t->in_remote),
      lock_wait_ms_(t->lock_wait_ms) {
    t->curr_mem = &place->head;
    t->no_block = 1;
    t->block_refused = 0;
}

InPlaceRun::~InPlaceRun() {
    Thd* t = t_;
    t->no_block = 0;
    t->block_refused = 0;
    t->curr_mem = mem_;
    t->charset = cs_;
    t->in_remote = in_remote_;
    t->lock_wait_ms = lock_wait_ms_;
    t->kill_code = 0;
    __atomic_store_n(&t->intr_code, 0, __ATOMIC_SEQ_CST);
    t->err_level = t->err_index = t->err_code = 0;
    t->err_text[0] = 0;
    place_->head.reset(&place_->head);
}

namespace {

// Kind 46 on a receive thread, of a short operation, in one buffer: served
// in place (the answer posted from here), or, when the run met something
// that would wait, nothing sent and a copy of the request queued as a task.
// The thread's memory context, settings and error fields are its own again
// after.
bool rfc_try_in_place(MsgBuff* m) {
    Thd* t = curr_thd();
    if (m->next || !t || t->thd_type != THD_UDP_RECV || t->no_block || m->head.len < sizeof(MsgRfc)) return false;
    const MsgRfc* q = (const MsgRfc*)m->data();
    if (q->op > RFC_OP_MAX || !short_ops[q->op] || !ops[q->op]) return false;
    static thread_local BinMem place_mem;
    static thread_local bool place_made;
    if (!place_made) {
        init_bin_mem(&place_mem, 16 * 1024, false, nullptr, 101);
        place_made = true;
    }
    MsgBuff* keep = alloc_udp_lbuff(m->gate);
    memcpy(keep->data(), m->data(), m->head.len);
    keep->recv_seq = m->recv_seq;
    bool answered = true;
    {
        InPlaceRun run(t, &place_mem);
        ServingMsg serving(m);
        t->in_remote = 1;
        answer_err_flags = 0;
        MsgWriter out;
        try {
            MsgReader in = MsgReader::of(m);
            out.begin(47);
            ops[q->op](in, out, m);
            if (t->block_refused) lm_raise(3, ERR_ABORT);
            post_answer(q, out);
        } catch (const LMEx&) {
            out.discard();
            if (t->block_refused) {
                answered = false;
            } else {
                int lv = t->err_level, ix = t->err_index;
                post_error(q, lv > 0 ? lv : 3, ix > 0 ? ix : ERR_NO_SUPPORT);
            }
        }
    }
    __atomic_add_fetch(answered ? &rfc_in_place_num : &rfc_in_place_refused, 1, __ATOMIC_RELAXED);
    free_udp_buff(m);
    if (answered) free_udp_buff(keep);
    else if (add_task(TASK_RFC, keep, 2, (unsigned)(keep->head.gates >> 4)) < 0) free_udp_buff(keep);
    return true;
}

}  // namespace

void init_rfc_system() {
    set_msg_in_place(46, rfc_try_in_place);
    set_msg_handler(47, deliver_rfc_res);
    set_msg_handler(48, on_msg_rfc_err);
    set_task_handler(TASK_RFC, rfc_task);
    for (int op = 118; op <= 124; op++) set_rfc_op(op, job_op);
    init_rfc_gstore_ops();
    init_rfc_store_ops();
    init_rfc_let_ops();
    init_rfc_lob_ops();
    init_rfc_partner_ops();
}

namespace {

// The caller's wait state names the call to node (a kill of the waiter
// finds it so) until the answer is taken.
void mark_waiting(RfcPosted& p, uint16_t node) {
    Thd* t = curr_thd();
    if (!t || p.marked) return;
    p.prev_state = t->wait_state;
    p.marked = true;
    t->wait_state = 15;
    t->wait_obj = node;
}

}  // namespace

namespace {
MsgBuff* take_answer(RfcPosted& p);

// The calling thread's posted calls not yet taken, newest first.
thread_local RfcPosted* open_posts;

void unlink_post(RfcPosted& p) {
    for (RfcPosted** q = &open_posts; *q; q = &(*q)->next_open)
        if (*q == &p) {
            *q = p.next_open;
            break;
        }
    p.next_open = nullptr;
}

// Before another call to node: the thread's untaken calls to it answered
// first, each kept for its take.
void settle_posts_to(uint16_t node) {
    for (RfcPosted* q = open_posts; q; q = q->next_open)
        if (q->tok && q->to == node) {
            MsgBuff* r = take_answer(*q);
            q->wait.reply = r;
            q->settled = true;
        }
}
}  // namespace

void rfc_call_post(RfcPosted& p, uint16_t node, uint16_t op, MsgWriter& w, bool mark) {
    MsgBuff* m = w.close();
    w.first = w.cur = nullptr;
    if (p.tok || p.settled) {
        free_udp_buff(m);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    settle_posts_to(node);
    if (remote_wait_refused()) {
        free_udp_buff(m);
        lm_raise(3, ERR_ABORT);
    }
    if (node == 0 || node > max_node_num || clu_nodes[node - 1].node_id != node ||
        (node != my_node_id && clu_nodes[node - 1].state != NODE_ALIVE)) {
        free_udp_buff(m);
        lm_raise(3, ERR_CLU_NODE_LOST);
    }
    if (node == my_node_id && !task_handler_set(TASK_RFC)) {
        free_udp_buff(m);
        lm_raise(3, ERR_NO_SUPPORT);
    }
    p.wait = RfcWait{node, curr_thd(), nullptr, 0, 0, 0};
    uint64_t tok = wait_tok_open(&p.wait, WAIT_RFC);
    // Declared dead after the check above, before the token was open: its
    // death's release passed this wait over, so the death answers it here.
    if (node != my_node_id && clu_nodes[node - 1].state != NODE_ALIVE) {
        wait_tok_close(tok);
        free_udp_buff(m);
        lm_raise(3, ERR_CLU_NODE_LOST);
    }
    MsgRfc* q = (MsgRfc*)m->data();
    q->op = op;
    q->tok = tok;
    for (MsgBuff* b = m; b; b = b->next) ((MsgRfc*)b->data())->tok = tok;
    p.tok = tok;
    p.to = node;
    if (mark) mark_waiting(p, node);
    udp_post_msg_joined(node, m);
    p.next_open = open_posts;
    open_posts = &p;
}


namespace {

// A caller whose answer usually comes within LOOK_US (a row or let call
// served on the peer at once) first looks for it (look_before_sleep) before
// it sleeps on the token: the sleep and the receive thread's wake-up cost
// more than such a wait. Whether to look follows the thread: a look that
// caught the answer, or a sleep the answer ended within LOOK_US, makes the
// next wait look first; a look that missed makes it sleep at once. The
// look ends as the sleep does, by the answer, the handler's error, a kill
// or the node's death, each of which wakes the token.
thread_local bool answer_look = true;

// Waits for p's answer and closes its token: the reply, or null with the
// error's level and index in p.wait.
MsgBuff* take_answer(RfcPosted& p) {
    uint64_t tok = p.tok;
    RfcWait& wait = p.wait;
    Thd* t = curr_thd();
    mark_waiting(p, wait.node);
    const int64_t start = mono_us();
    const bool looked = answer_look;
    if (looked && look_before_sleep(start, [tok] { return wait_tok_trywait(tok); })) {
        // Woken within the look.
    } else if (waits_for_client(t)) {
        // The client's cancel ends the wait: a late answer finds the token
        // closed.
        while (!wait_tok_timedwait(tok, CALL_CANCEL_POLL_MS)) {
            if (!wait_cancelled(t)) continue;
            if (wait_tok_lock(tok)) {
                if (wait.node) {
                    wait.node = 0;
                    wait.err_level = 3;
                    wait.err_index = ERR_ABORT;
                }
                wait_tok_unlock(tok);
            }
            break;
        }
    } else {
        wait_tok_wait(tok);
    }
    answer_look = mono_us() - start < LOOK_US;
    wait_tok_close(tok);
    p.tok = 0;
    if (t && p.marked) {
        t->wait_state = p.prev_state;
        t->wait_obj = 0;
    }
    p.marked = false;
    if (wait.reply && !wait.err_index) return wait.reply;
    if (wait.reply) free_udp_buff(wait.reply);
    wait.reply = nullptr;
    if (!wait.err_index) wait.err_level = 3, wait.err_index = ERR_CLU_NODE_LOST;
    return nullptr;
}

}  // namespace

MsgBuff* rfc_call_take(RfcPosted& p, uint32_t unless) {
    MsgBuff* r = nullptr;
    if (p.settled) {
        unlink_post(p);
        r = p.wait.reply;
        p.wait.reply = nullptr;
        p.settled = false;
    } else {
        if (!p.tok) lm_raise(3, ERR_DATA_FORMAT);
        unlink_post(p);
        r = take_answer(p);
    }
    if (!r && !(p.wait.err_flags & unless)) lm_raise2(p.wait.err_level, p.wait.err_index);
    return r;
}

void set_rfc_err_flags(uint32_t flags) { answer_err_flags |= flags; }

RfcPosted::~RfcPosted() {
    if (tok || settled) unlink_post(*this);
    if (tok) free_udp_buff(take_answer(*this));
    if (settled && wait.reply) free_udp_buff(wait.reply);
}

MsgBuff* rfc_call(uint16_t node, uint16_t op, MsgWriter& w, uint32_t unless) {
    RfcPosted p;
    rfc_call_post(p, node, op, w, true);
    return rfc_call_take(p, unless);
}

void rfc_req_handler(MsgBuff* m) {
    MsgBuff* req = m;
    if (m->next) {
        req = merge_udp_buffs(m);
        free_udp_buff(m);
        if (!req) return;
    }
    const MsgRfc* q = (const MsgRfc*)req->data();
    Thd* t = curr_thd();
    if (t) {
        t->wait_state = 1;
        t->wait_obj = 0;
        t->in_remote = 1;
    }
    answer_err_flags = 0;
    MsgWriter out;
    try {
        // An operation of a layer not linked yet, or none at all, gets the
        // "not supported" error, so that its caller never waits for ever.
        if (q->op > RFC_OP_MAX || !ops[q->op]) lm_raise(3, ERR_NO_SUPPORT);
        MsgReader in = MsgReader::of(req);
        out.begin(47);
        ops[q->op](in, out, req);
        post_answer(q, out);
    } catch (const LMEx&) {
        out.discard();
        int lv = t ? t->err_level : 3, ix = t ? t->err_index : ERR_NO_SUPPORT;
        post_error(q, lv > 0 ? lv : 3, ix > 0 ? ix : ERR_NO_SUPPORT);
        if (lv == 7) set_signal_handler();
    }
    free_udp_buff(req);
    if (t) t->in_remote = 0;
}

void deliver_rfc_res(MsgBuff* m) {
    MsgBuff* r = m;
    if (m->next) {
        r = merge_udp_buffs(m);
        free_udp_buff(m);
        if (!r) return;
    }
    if (r->head.len < CALL_HEAD) {
        free_udp_buff(r);
        return;
    }
    uint64_t tok = ((const MsgRfc*)r->data())->tok;
    RfcWait* w = (RfcWait*)wait_tok_lock(tok);
    if (!w) {
        free_udp_buff(r);
        return;
    }
    if (w->node == 0 || w->node != r->head.src) {
        wait_tok_unlock(tok);
        free_udp_buff(r);
        return;
    }
    w->node = 0;
    w->reply = r;
    wait_tok_wake_locked(tok);
    wait_tok_unlock(tok);
}

void on_msg_rfc_err(MsgBuff* m) {
    if (m->head.len < CALL_HEAD) return;
    const MsgRfc* e = (const MsgRfc*)m->data();
    RfcWait* w = (RfcWait*)wait_tok_lock(e->tok);
    if (!w) return;
    if (w->node != 0 && w->node == m->head.src) {
        int16_t lv, ix;
        memcpy(&lv, (const uint8_t*)&e->cursor, 2);
        memcpy(&ix, (const uint8_t*)&e->cursor + 2, 2);
        w->node = 0;
        w->err_level = lv > 0 ? lv : 3;
        w->err_index = ix > 0 ? ix : ERR_NO_SUPPORT;
        w->err_flags = e->err_flags;
        wait_tok_wake_locked(e->tok);
    }
    wait_tok_unlock(e->tok);
}

namespace {

struct Dead {
    uint16_t node;
};

void dead_one(uint64_t tok, void* data, void* arg) {
    RfcWait* w = (RfcWait*)data;
    if (!w || w->node != ((Dead*)arg)->node) return;
    w->node = 0;
    w->err_level = 3;
    w->err_index = ERR_CLU_NODE_LOST;
    wait_tok_wake_locked(tok);
}

}  // namespace

void rfc_on_node_dead(uint16_t node) {
    Dead d{node};
    wait_tok_each(WAIT_RFC, dead_one, &d);
}

namespace {

struct Kill {
    Thd* thd;
    bool hit;
};

void kill_one(uint64_t tok, void* data, void* arg) {
    RfcWait* w = (RfcWait*)data;
    Kill* k = (Kill*)arg;
    if (!w || w->node == 0 || w->thd != k->thd) return;
    w->node = 0;
    w->err_level = 4;
    w->err_index = ERR_ABORT;
    wait_tok_wake_locked(tok);
    k->hit = true;
}

}  // namespace

bool thd_works_for(const Thd* thd, uint64_t tid) {
    const TransCtl* c = __atomic_load_n(&thd->curr_trans, __ATOMIC_ACQUIRE);
    uint64_t now = c ? __atomic_load_n(&c->l_tid, __ATOMIC_ACQUIRE) : 0;
    return now == tid;
}

bool abort_rfc_waiter(Thd* thd, uint64_t tid) {
    if (!thd || !thd_works_for(thd, tid)) return false;
    Kill k{thd, false};
    wait_tok_each(WAIT_RFC, kill_one, &k);
    return k.hit;
}

bool abort_remote_waiter(Thd* thd, uint64_t tid) {
    if (!thd) return false;
    switch (__atomic_load_n(&thd->wait_state, __ATOMIC_ACQUIRE)) {
    case 15: return abort_rfc_waiter(thd, tid);
    case 16: return abort_rmc_waiter(thd, tid);
    case 19:
    case 20: return abort_rpc_waiter(thd, tid);
    default: return false;
    }
}

// ---- the job-scheduler node's calls ----

void rfc_add_job(uint16_t node, int32_t db, int32_t job_id) {
    int32_t k[2] = {db, job_id};
    job_call(node, 118, k, 8);
}

void rfc_drop_job(uint16_t node, int32_t db, int32_t job_id) {
    int32_t k[2] = {db, job_id};
    job_call(node, 119, k, 8);
}

void rfc_sched_queue_remove_job(uint16_t node, int32_t db, int32_t job_id) {
    int32_t k[2] = {db, job_id};
    job_call(node, 120, k, 8);
}

static void job_time_call(uint16_t node, uint16_t op, int32_t db, int32_t job_id, int64_t t) {
    uint8_t p[16];
    memcpy(p, &db, 4);
    memcpy(p + 4, &job_id, 4);
    memcpy(p + 8, &t, 8);
    job_call(node, op, p, 16);
}

void rfc_sched_queue_set_job_begin_t(uint16_t node, int32_t db, int32_t job_id, int64_t begin_us) {
    job_time_call(node, 121, db, job_id, begin_us);
}

void rfc_sched_queue_set_job_end_t(uint16_t node, int32_t db, int32_t job_id, int64_t end_us) {
    job_time_call(node, 122, db, job_id, end_us);
}

void rfc_sched_queue_set_job_sched_str(uint16_t node, int32_t db, int32_t job_id, const char* sched) {
    int32_t n = sched ? (int32_t)strlen(sched) + 1 : 0;
    if (n > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
    MsgWriter w;
    w.begin(46);
    w.put_i4(db);
    w.put_i4(job_id);
    w.put_i4(n);
    if (n) w.put_any(sched, n);
    free_udp_buff(rfc_call(node, 123, w));
}

void rfc_sched_queue_set_job_auto_drop(uint16_t node, int32_t db, int32_t job_id, bool auto_drop) {
    uint8_t p[9];
    memcpy(p, &db, 4);
    memcpy(p + 4, &job_id, 4);
    p[8] = auto_drop ? 1 : 0;
    job_call(node, 124, p, 9);
}
