// Remote batch calls.
//
// States of one node's slot in a batch:
//
//   empty --rbc_add_call--> filling --send_slot--> in flight (sent - answered > 0)
//     ^                        |                        |
//     +---- answered <---------+-- on_msg_rbc_resp -----+
//   any --(error reply, dead node, node not alive when sending)--> failed
//
// A failed slot stays failed for the rest of the batch; its message being
// filled is never sent (the control's destructor frees it).
//
// Invariants:
//  1. Every counter, flag and the wait state of a batch change under its
//     wait token's mutex (the caller-thread handle is that token; answers
//     look the batch up through it, so a stale or forged handle finds
//     nothing).
//  2. A message counts as sent only after its node was seen alive under
//     that mutex; the node-death walk takes the same mutex after the node's
//     state changed, so a message sent to a node that dies is failed either
//     by the walk or, while the caller waits, by the caller's own 100 ms
//     check of its nodes. No wait lasts for ever.
//  3. An answer is counted only for a slot with a message in flight, so a
//     late answer (after the walk failed the node, or after the batch ended)
//     counts nothing and runs no callback.
//  4. A callback runs only through an entry of the batch's own table named
//     by the echoed token (index, generation = batch sequence), for the
//     node the call was addressed to and the call's id, at most once. The
//     batch does not end while callbacks of its answers run (busy).
#include "cluster/rbc.h"

#include <cstring>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/wait_tok.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"

int64_t rbc_drop_num;
int64_t rbc_refused_num;

struct RbcCall {
    uint32_t gen;
    uint16_t node;
    int16_t id;
    uint8_t done;
    RbcCallback cb;
    void* ctx;
};

namespace {

enum : uint32_t { HIGH = 0x80000000u, LOW = 0x7FFFFFFFu };

// Header fields (offsets from the datagram's start).
enum { AT_COUNT = 0x18, AT_SEQ = 0x1c, AT_TOK = 0x28 };
// Error reply.
enum { E_SEQ = 0x18, E_LEVEL = 0x1c, E_INDEX = 0x1e, E_TOK = 0x20 };

RbcHandlerFn handlers[RBC_ID_TABLE];
uint32_t seq_gen;

template <class T>
T rd(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void wr(uint8_t* p, T v) {
    memcpy(p, &v, sizeof v);
}

bool live(uint16_t node) { return node == (uint16_t)my_node_id || node_alive(node); }

uint32_t in_flight(const RbcCtl::Slot& s) { return (s.sent & LOW) - (s.answered & LOW); }

void record(RbcCtl& c, int level, int index) {
    c.err_level = level;
    c.err_index = index;
}

// Fails every message in flight to the slot's node (mutex held).
void fail_slot(RbcCtl& c, RbcCtl::Slot& s, int level, int index) {
    uint32_t out = in_flight(s);
    s.answered = (s.sent & LOW) | HIGH;
    c.msgs_answered += out;
    record(c, level, index);
}

// Wakes the caller when it waits for this slot's window or for the end.
void wake_caller(RbcCtl& c, RbcCtl::Slot& s) {
    if (s.sent & HIGH) {
        s.sent &= ~HIGH;
        if (c.wait_state == 17) wait_tok_wake_locked(c.tok);
    }
    if (c.wait_state == 18 && c.msgs_answered >= c.msgs_sent && c.busy == 0) wait_tok_wake_locked(c.tok);
}

// Invariant 2, caller side: nodes found dead while messages are in flight.
void reap_dead(RbcCtl& c) {
    for (int32_t i = 0; i < c.node_num; i++)
        if (in_flight(c.slots[i]) && !live((uint16_t)(i + 1))) fail_slot(c, c.slots[i], 3, ERR_CLU_NODE_LOST);
}

bool stopped(const RbcCtl& c, const RbcCtl::Slot& s) { return (s.answered & HIGH) || (c.err_index && !c.ignore_err); }

// Sends the node's message being filled once the window allows it.
void send_slot(RbcCtl& c, uint16_t node) {
    RbcCtl::Slot& s = c.slots[node - 1];
    if (!wait_tok_lock(c.tok)) return;
    for (;;) {
        if (stopped(c, s)) {
            wait_tok_unlock(c.tok);
            return;
        }
        if (!live(node)) {
            // The node died after its calls were added: the message counts
            // as failed, never as one to wait for.
            fail_slot(c, s, 3, ERR_CLU_NODE_LOST);
            wait_tok_unlock(c.tok);
            return;
        }
        uint32_t n = in_flight(s);
        if (c.ordered ? n == 0 : n <= 3) break;
        s.sent |= HIGH;
        c.wait_state = 17;
        wait_tok_unlock(c.tok);
        wait_tok_timedwait(c.tok, 100);
        wait_tok_lock(c.tok);
        c.wait_state = 1;
        reap_dead(c);
    }
    MsgBuff* m = s.filling;
    m->head.len = (uint32_t)(s.cursor + CALL_HEAD);
    wr<int32_t>(m->data() + CALL_CURSOR_AT, 0);
    wr<uint64_t>(m->data() + AT_TOK, c.tok);
    s.filling = nullptr;
    s.cursor = 0;
    s.sent = ((s.sent & LOW) + 1) | (s.sent & HIGH);
    c.msgs_sent++;
    wait_tok_unlock(c.tok);
    udp_post_msg(node, m);
}

void rbc_task(void* data) {
    ServingMsg serving((MsgBuff*)data);
    rbc_req_handler((MsgBuff*)data);
}

void post_error(const uint8_t* q, uint16_t to, int lv, int ix) {
    MsgBuff* e = alloc_udp_lbuff(-1);
    memset(e->data(), 0, RBC_ERR_LEN);
    e->head.kind = 54;
    e->head.frag_cnt = 1;
    e->head.len = RBC_ERR_LEN;
    wr<uint32_t>(e->data() + E_SEQ, rd<uint32_t>(q + AT_SEQ));
    wr<int16_t>(e->data() + E_LEVEL, (int16_t)lv);
    wr<int16_t>(e->data() + E_INDEX, (int16_t)ix);
    wr<uint64_t>(e->data() + E_TOK, rd<uint64_t>(q + AT_TOK));
    udp_post_msg(to, e);
}

struct Ready {
    RbcCallback cb;
    void* ctx;
    const uint8_t* res;
    int len;
    uint16_t id;
};

}  // namespace

static void (*batch_begin)() = nullptr;
static void (*batch_end)() = nullptr;

void set_rbc_batch_hooks(void (*begin)(), void (*end)()) {
    batch_begin = begin;
    batch_end = end;
}

void set_rbc_call(int id, RbcHandlerFn fn) {
    if (id > 0 && id < RBC_ID_TABLE) handlers[id] = fn;
}

void init_rbc_system() {
    set_msg_handler(53, on_msg_rbc_resp);
    set_msg_handler(54, on_msg_rbc_err);
    set_task_handler(TASK_RBC, rbc_task);
}

RbcCtl::RbcCtl(bool ord, bool ignore_errors) : ordered(ord), ignore_err(ignore_errors) {
    node_num = clu_node_num > 0 ? clu_node_num : 1;
    if (node_num > max_node_num && max_node_num > 0) node_num = max_node_num;
    slots = (Slot*)mc_alloc0(g_mem, (uint32_t)(sizeof(Slot) * (size_t)node_num));
    seq = __atomic_add_fetch(&seq_gen, 1, __ATOMIC_RELAXED);
    if (!seq) seq = __atomic_add_fetch(&seq_gen, 1, __ATOMIC_RELAXED);
    tok = wait_tok_open(this, WAIT_RBC);
}

RbcCtl::~RbcCtl() {
    // A batch left by an error: later answers find nothing, and the answers
    // whose callbacks run now finish before the table goes.
    if (tok && wait_tok_lock(tok)) {
        seq = 0;
        while (busy > 0) {
            wait_tok_unlock(tok);
            usleep(1000);
            wait_tok_lock(tok);
        }
        wait_tok_unlock(tok);
        wait_tok_close(tok);
    }
    for (int32_t i = 0; i < node_num; i++)
        if (slots[i].filling) free_udp_buff(slots[i].filling);
    mc_free(slots);
    if (calls) mc_free(calls);
}

void rbc_add_call(RbcCtl& c, uint16_t node, int32_t id, void* arg, int32_t len) {
    rbc_add_call(c, node, id, arg, len, nullptr, nullptr);
}

void rbc_add_call(RbcCtl& c, uint16_t node, int32_t id, void* arg, int32_t len, RbcCallback cb, void* ctx) {
    if (node == 0) {
        reg_sys_trace("RBC_CALL_ERR", "target node(%d) error", (int)node);
        return;
    }
    if (len < RBC_HEAD_LEN || len > RBC_ARG_MAX || !arg || id < 0 || id > 0x7FFF) lm_raise(3, ERR_DATA_FORMAT);
    if (!wait_tok_lock(c.tok)) return;
    if (node > c.node_num) {
        reg_sys_trace("RBC_CALL_ERR", "target node(%d) error", (int)node);
        record(c, 3, ERR_CLU_NODE_LOST);
        wait_tok_unlock(c.tok);
        return;
    }
    RbcCtl::Slot& s = c.slots[node - 1];
    if (stopped(c, s)) {
        wait_tok_unlock(c.tok);
        return;
    }
    if (!live(node)) {
        s.answered |= HIGH;
        record(c, 3, ERR_CLU_NODE_LOST);
        wait_tok_unlock(c.tok);
        return;
    }
    if (c.call_num == c.call_cap) {
        int32_t cap = c.call_cap ? c.call_cap * 2 : 64;
        c.calls = (RbcCall*)mc_realloc(g_mem, c.calls, (uint32_t)(sizeof(RbcCall) * (size_t)cap));
        c.call_cap = cap;
    }
    uint32_t index = (uint32_t)c.call_num++;
    c.calls[index] = RbcCall{c.seq, node, (int16_t)id, 0, cb, ctx};
    wait_tok_unlock(c.tok);

    if (!s.filling) {
        MsgBuff* m = alloc_udp_lbuff(-1);
        memset(m->data(), 0, CALL_HEAD + 8);
        m->head.kind = 52;
        m->head.frag_cnt = 1;
        m->head.src = (uint16_t)my_node_id;
        wr<uint32_t>(m->data() + AT_SEQ, c.seq);
        wr<uint64_t>(m->data() + AT_TOK, c.tok);
        s.filling = m;
        s.cursor = 0;
    }
    uint8_t* at = s.filling->data() + CALL_HEAD + s.cursor;
    wr<int16_t>(at, (int16_t)id);
    wr<uint16_t>(at + 2, (uint16_t)len);
    memcpy(at + 4, arg, (size_t)len);
    // The head travels as the token of the call's entry.
    memset(at + 4, 0, RBC_HEAD_LEN);
    wr<uint32_t>(at + 4, index);
    wr<uint32_t>(at + 8, c.seq);
    s.cursor += 4 + len;
    uint8_t* cnt = s.filling->data() + AT_COUNT;
    wr<int32_t>(cnt, rd<int32_t>(cnt) + 1);
    if (s.cursor < msg_data_size - 256) return;
    send_slot(c, node);
}

void rbc_call_end(RbcCtl& c) {
    for (int32_t i = 0; i < c.node_num; i++)
        if (c.slots[i].filling) send_slot(c, (uint16_t)(i + 1));
    if (wait_tok_lock(c.tok)) {
        while (c.msgs_answered < c.msgs_sent || c.busy > 0) {
            c.wait_state = 18;
            wait_tok_unlock(c.tok);
            wait_tok_timedwait(c.tok, 100);
            wait_tok_lock(c.tok);
            reap_dead(c);
        }
        c.seq = 0;
        c.wait_state = 1;
        wait_tok_unlock(c.tok);
    }
    wait_tok_close(c.tok);
    c.tok = 0;
    if (c.err_index && !c.ignore_err) lm_raise2(c.err_level > 0 ? c.err_level : 3, c.err_index);
}

void rbc_req_handler(MsgBuff* m) {
    MsgBuff* req = m;
    if (m->next) {
        req = merge_udp_buffs(m);
        free_udp_buff(m);
        if (!req) return;
    }
    if (req->head.len < CALL_HEAD) {
        free_udp_buff(req);
        return;
    }
    const uint8_t* q = req->data();
    uint16_t from = req->head.src;
    Thd* t = curr_thd();
    if (t) {
        t->wait_state = 1;
        t->wait_obj = 0;
        t->in_remote = 1;
    }
    MsgWriter out;
    uint8_t* res = nullptr;
    bool batch_open = false;
    try {
        res = (uint8_t*)mc_alloc(g_mem, RBC_RESULT_MAX);
        if (batch_begin && batch_end) {
            batch_begin();
            batch_open = true;
        }
        out.begin(53);
        int32_t count = rd<int32_t>(q + AT_COUNT);
        MsgReader in(q + CALL_HEAD, (int32_t)req->head.len - CALL_HEAD);
        if (count < 0) lm_raise(3, ERR_DATA_FORMAT);
        int32_t answers = 0;
        for (int32_t i = 0; i < count; i++) {
            int16_t id = in.i2();
            uint16_t n = in.u2();
            in.need(n);
            const uint8_t* arg = n ? in.p + in.pos : nullptr;
            in.pos += n;
            RbcHandlerFn fn = id > 0 && id < RBC_ID_TABLE ? handlers[id] : nullptr;
            // A call of the system whose serving layer is not in this
            // program fails its message rather than answer as if it ran.
            if (!fn && id >= RBC_GET_LSN && id <= RBC_ENCRY_STORE) lm_raise(3, ERR_NO_SUPPORT);
            int rlen = 0;
            if (fn) {
                rlen = fn(from, arg, n, res);
                if (rlen < 0 || rlen > RBC_RESULT_MAX) lm_raise(3, ERR_DATA_FORMAT);
                int head = rlen < RBC_HEAD_LEN ? rlen : RBC_HEAD_LEN;
                if (head > n) head = n;
                if (head > 0) memcpy(res, arg, (size_t)head);
            }
            out.put_i2(id);
            out.put_u2((uint16_t)rlen);
            if (rlen) out.put_any(res, rlen);
            answers++;
        }
        if (batch_open) {
            batch_open = false;
            batch_end();
        }
        MsgBuff* r = out.close();
        out.first = out.cur = nullptr;
        for (MsgBuff* b = r; b; b = b->next) {
            wr<uint32_t>(b->data() + AT_SEQ, rd<uint32_t>(q + AT_SEQ));
            wr<uint64_t>(b->data() + AT_TOK, rd<uint64_t>(q + AT_TOK));
            wr<int32_t>(b->data() + AT_COUNT, b == r ? answers : 0);
        }
        udp_post_msg(from, r);
    } catch (const LMEx&) {
        out.discard();
        if (batch_open) {  // what the calls before the failure changed is made durable
            batch_open = false;
            batch_end();
        }
        int lv = t ? t->err_level : 3, ix = t ? t->err_index : ERR_NO_SUPPORT;
        post_error(q, from, lv > 0 ? lv : 3, ix > 0 ? ix : ERR_NO_SUPPORT);
        if (lv == 7) set_signal_handler();
    } catch (...) {
        if (batch_open) {  // the thread's deferral ends with its message
            batch_open = false;
            batch_end();
        }
        throw;
    }
    if (res) mc_free(res);
    free_udp_buff(req);
    if (t) t->in_remote = 0;
}

void on_msg_rbc_resp(MsgBuff* m) {
    MsgBuff* r = m;
    if (m->next) {
        r = merge_udp_buffs(m);
        if (!r) return;
    }
    struct Free {
        MsgBuff* m;
        MsgBuff* orig;
        ~Free() {
            if (m != orig) free_udp_buff(m);
        }
    } hold{r, m};
    if (r->head.len < CALL_HEAD) {
        __atomic_add_fetch(&rbc_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    const uint8_t* p = r->data();
    uint64_t tok = rd<uint64_t>(p + AT_TOK);
    uint32_t seq = rd<uint32_t>(p + AT_SEQ);
    uint16_t src = r->head.src;
    RbcCtl* c = (RbcCtl*)wait_tok_lock(tok);
    if (!c) {
        __atomic_add_fetch(&rbc_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    if (c->tok != tok || !c->seq || c->seq != seq || src == 0 || src > c->node_num ||
        !in_flight(c->slots[src - 1])) {
        wait_tok_unlock(tok);
        __atomic_add_fetch(&rbc_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    // Picks the callbacks (invariant 4) under the mutex; runs them outside.
    int32_t count = rd<int32_t>(p + AT_COUNT);
    MsgReader in(p + CALL_HEAD, (int32_t)r->head.len - CALL_HEAD);
    bool bad = count < 0 || count > in.len / 4;
    Ready* ready = nullptr;
    int32_t nready = 0;
    if (!bad && count > 0) ready = (Ready*)mc_alloc(g_mem, (uint32_t)(sizeof(Ready) * (size_t)count));
    for (int32_t i = 0; !bad && i < count; i++) {
        if (in.left() < 4) {
            bad = true;
            break;
        }
        int16_t id = rd<int16_t>(in.p + in.pos);
        uint16_t n = rd<uint16_t>(in.p + in.pos + 2);
        in.pos += 4;
        if (in.left() < n) {
            bad = true;
            break;
        }
        const uint8_t* res = in.p + in.pos;
        in.pos += n;
        if (id <= 0 || n < RBC_HEAD_LEN) continue;
        uint32_t index = rd<uint32_t>(res), gen = rd<uint32_t>(res + 4);
        RbcCall* e = index < (uint32_t)c->call_num ? &c->calls[index] : nullptr;
        if (!e || e->gen != gen || gen != c->seq || e->node != src || e->id != id || e->done) {
            __atomic_add_fetch(&rbc_refused_num, 1, __ATOMIC_RELAXED);
            continue;
        }
        e->done = 1;
        if (e->cb) ready[nready++] = Ready{e->cb, e->ctx, res, (int)n, (uint16_t)id};
    }
    RbcCtl::Slot& s = c->slots[src - 1];
    if (bad) {
        // An answer that does not hold what it says fails its message.
        __atomic_add_fetch(&rbc_refused_num, 1, __ATOMIC_RELAXED);
        s.answered = ((s.answered & LOW) + 1) | HIGH;
        c->msgs_answered++;
        record(*c, 3, ERR_DATA_FORMAT);
        wake_caller(*c, s);
        wait_tok_unlock(tok);
        if (ready) mc_free(ready);
        return;
    }
    c->busy++;
    wait_tok_unlock(tok);
    for (int32_t i = 0; i < nready; i++) ready[i].cb(src, ready[i].res, ready[i].len, ready[i].id, ready[i].ctx);
    if (ready) mc_free(ready);
    // The batch cannot have ended meanwhile (busy holds it).
    wait_tok_lock(tok);
    c->busy--;
    if (in_flight(s)) {
        s.answered = ((s.answered & LOW) + 1) | (s.answered & HIGH);
        c->msgs_answered++;
    }
    wake_caller(*c, s);
    wait_tok_unlock(tok);
}

void on_msg_rbc_err(MsgBuff* m) {
    if (m->head.len < RBC_ERR_LEN) return;
    const uint8_t* p = m->data();
    uint64_t tok = rd<uint64_t>(p + E_TOK);
    uint16_t src = m->head.src;
    RbcCtl* c = (RbcCtl*)wait_tok_lock(tok);
    if (!c) {
        __atomic_add_fetch(&rbc_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    if (c->tok != tok || !c->seq || c->seq != rd<uint32_t>(p + E_SEQ) || src == 0 || src > c->node_num ||
        !in_flight(c->slots[src - 1])) {
        wait_tok_unlock(tok);
        __atomic_add_fetch(&rbc_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    RbcCtl::Slot& s = c->slots[src - 1];
    int16_t lv = rd<int16_t>(p + E_LEVEL), ix = rd<int16_t>(p + E_INDEX);
    s.answered = ((s.answered & LOW) + 1) | HIGH;
    c->msgs_answered++;
    record(*c, lv > 0 ? lv : 3, ix > 0 ? ix : ERR_NO_SUPPORT);
    wake_caller(*c, s);
    wait_tok_unlock(tok);
}

namespace {

void dead_one(uint64_t tok, void* data, void* arg) {
    RbcCtl* c = (RbcCtl*)data;
    uint16_t node = *(uint16_t*)arg;
    if (!c || c->tok != tok || node == 0 || node > c->node_num) return;
    RbcCtl::Slot& s = c->slots[node - 1];
    if (!in_flight(s)) return;
    fail_slot(*c, s, 3, ERR_CLU_NODE_LOST);
    wake_caller(*c, s);
}

}  // namespace

void rbc_on_node_dead(uint16_t node) { wait_tok_each(WAIT_RBC, dead_one, &node); }
