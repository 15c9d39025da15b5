// Multi-node calls.
//
// A call: the caller opens a wait token whose record counts the targets and
// their answers, posts one copy of the request to each live target and
// sleeps on the token; each reply (kind 50), error (51) or the target's
// death completes one slot under the token's lock, and the last one wakes
// the caller. The target runs the request as a task (type 4) through
// rmc_req_handler, which answers exactly once: the handler's reply, or an
// error message carrying the level and index of what it raised.
// Invariants:
//  1. An answer counts only when its token is live, its target index names
//     a slot not yet answered and it comes from that slot's node; a late,
//     repeated or forged answer changes nothing.
//  2. The wait ends only when every slot is answered (reply, error or the
//     node's death), never by time.
#include "cluster/rmc.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/listen.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc_call.h"
#include "cluster/wait_tok.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/err_names.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sources/crypto/seal.h"

namespace {

#pragma pack(push, 1)
struct MsgRmc {
    MsgHead h;
    uint16_t op;        // 0x18
    int16_t index;      // 0x1a: the target's position in the caller's list
    uint32_t call_seq;  // 0x1c
    int32_t cursor;     // 0x20; an error carries i16 level and i16 index here
    uint32_t zero;      // 0x24
    uint64_t tok;       // 0x28: the caller's wait token
};
#pragma pack(pop)
static_assert(sizeof(MsgRmc) == RMC_HEAD, "multi-node call header");

enum { RMC_ERR_LEN = 48, RMC_ANSWER_MAX = 64 };

struct RmcSlot {
    uint16_t node;  // 0 once answered or given up
    uint8_t unit;
    uint8_t gone;   // given up: its node died before it answered
};

struct RmcWait {
    int32_t count;
    int32_t answered;
    uint8_t* result;
    int32_t copy_len;
    int32_t stride;
    int32_t err_level;
    int32_t err_index;
    Thd* thd;  // the caller (a kill finds its wait by it)
    bool bounded;  // rmc_call_within: a target that dies is one that did not answer
    RmcSlot slots[1];
};

RmcOpFn ops[RMC_OP_MAX + 1];
std::atomic<int> join_notices{0};

MsgBuff* chain_request(uint16_t op, const void* payload, int32_t len) {
    MsgBuff* first = alloc_udp_lbuff(-1);
    MsgBuff* cur = first;
    memset(cur->data(), 0, RMC_HEAD);
    const uint8_t* p = (const uint8_t*)payload;
    int32_t left = len;
    for (;;) {
        int32_t take = left < msg_data_size ? left : msg_data_size;
        if (take > 0) memcpy(cur->data() + RMC_HEAD, p, (size_t)take);
        MsgRmc* r = (MsgRmc*)cur->data();
        r->h.kind = 49;
        r->h.len = (uint32_t)(RMC_HEAD + take);
        r->op = op;
        p += take;
        left -= take;
        if (left <= 0) break;
        MsgBuff* next = alloc_udp_lbuff(cur->gate);
        memcpy(next->data(), cur->data(), RMC_HEAD);
        cur->next = next;
        cur = next;
    }
    return first;
}

MsgBuff* copy_chain(const MsgBuff* m) {
    MsgBuff* first = nullptr;
    MsgBuff** at = &first;
    for (const MsgBuff* b = m; b; b = b->next) {
        MsgBuff* c = alloc_udp_lbuff(m->gate);
        memcpy(c->data(), const_cast<MsgBuff*>(b)->data(), b->head.len);
        *at = c;
        at = &c->next;
    }
    return first;
}

void set_target(MsgBuff* m, int16_t index, uint64_t tok) {
    for (MsgBuff* b = m; b; b = b->next) {
        MsgRmc* r = (MsgRmc*)b->data();
        r->index = index;
        r->tok = tok;
        r->cursor = 0;
    }
}

// Records one answer for slot index from src; under the token's lock.
void complete(uint64_t tok, RmcWait* w, int index, uint16_t src, const uint8_t* answer, int32_t alen, int lv,
              int ix) {
    if (index < 0 || index >= w->count || w->slots[index].node == 0 || w->slots[index].node != src) return;
    w->slots[index].node = 0;
    if (lv) {
        w->err_level = lv;
        w->err_index = ix;
    } else if (w->result && w->copy_len > 0) {
        int32_t n = alen < w->copy_len ? alen : w->copy_len;
        if (n > 0) memcpy(w->result + (size_t)index * (size_t)w->stride, answer, (size_t)n);
    }
    if (++w->answered >= w->count) wait_tok_wake_locked(tok);
}

void post_answer(const MsgBuff* req, int kind, const uint8_t* answer, int32_t alen, int lv, int ix) {
    const MsgRmc* q = (const MsgRmc*)const_cast<MsgBuff*>(req)->data();
    MsgBuff* a = alloc_udp_lbuff(-1);
    memset(a->data(), 0, RMC_HEAD + 8);
    MsgRmc* r = (MsgRmc*)a->data();
    r->h.kind = (uint8_t)kind;
    r->h.frag_cnt = 1;
    r->index = q->index;
    r->call_seq = q->call_seq;
    r->tok = q->tok;
    if (kind == 51) {
        r->h.len = RMC_ERR_LEN;
        int16_t l16 = (int16_t)lv, i16 = (int16_t)ix;
        memcpy((uint8_t*)&r->cursor, &l16, 2);
        memcpy((uint8_t*)&r->cursor + 2, &i16, 2);
    } else {
        int32_t n = alen > 8 ? alen : 8;
        if (alen > 0) memcpy(a->data() + RMC_HEAD, answer, (size_t)alen);
        r->h.len = (uint32_t)(RMC_HEAD + n);
    }
    udp_post_msg(q->h.src, a);
}

struct DeadArg {
    uint16_t node;
};

void dead_one(uint64_t tok, void* data, void* arg) {
    RmcWait* w = (RmcWait*)data;
    uint16_t node = ((DeadArg*)arg)->node;
    if (!w) return;
    for (int32_t i = 0; i < w->count; i++)
        if (w->slots[i].node == node) {
            w->slots[i].node = 0;
            w->slots[i].gone = 1;
            if (!w->bounded) {
                w->err_level = 3;
                w->err_index = ERR_CLU_NODE_LOST;
            }
            if (++w->answered >= w->count) wait_tok_wake_locked(tok);
        }
}

void rmc_task(void* data) {
    ServingMsg serving((MsgBuff*)data);
    rmc_req_handler((MsgBuff*)data);
}

// ---- the cluster administration handlers ----

void _rmc_build_pe_tab(MsgBuff*, const uint8_t*, int32_t, uint8_t*, int32_t*) { build_pe_tab(); }

void _rmc_notify_node_join(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    if (len < 2 + 4 + 1 + 1 + 4 + 8) lm_raise(3, ERR_NO_SUPPORT);
    uint16_t node;
    memcpy(&node, p, 2);
    if (node < 1 || node > max_node_num) lm_raise(3, ERR_CLU_NOT_EXIST_NODE, (int)node);
    uint16_t src = req->head.src;
    if (node == my_node_id) {
        poll_joined_node_state();
        clu_nodes[src - 1].state = NODE_ALIVE;
        clu_nodes[my_node_id - 1].state = NODE_ALIVE;
        if (join_notices.fetch_add(1) == 0) {
            my_proc_stage = 1;
            recount_storage_nodes();
            printf("Node %d joined.\r\n", (int)node);
            fflush(stdout);
        }
        return;
    }
    CluNode& n = clu_nodes[node - 1];
    int32_t flags, weight;
    int64_t incarn;
    memcpy(&flags, p + 2, 4);
    n.lpu = p[7];
    memcpy(&weight, p + 8, 4);
    memcpy(&incarn, p + 12, 8);
    n.roles = (uint32_t)flags;
    n.store_weight = (int8_t)(weight & 0xFF);
    reload_domain_ip(node);
    n.node_id = node;
    n.state = NODE_ALIVE;
    if (node > clu_node_num) clu_node_num = node;
    recount_storage_nodes();
    clu_set_incarn(node, incarn);
    printf("Node %d joined.\r\n", (int)node);
    fflush(stdout);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d joined.", (int)node);
}

void _rmc_get_node_load(MsgBuff*, const uint8_t*, int32_t, uint8_t* out, int32_t* alen) {
    NodeLoad l = local_node_load();
    memcpy(out, &l, sizeof l);
    *alen = (int32_t)sizeof l;
}

void _rmc_get_act_sess_num(MsgBuff*, const uint8_t* p, int32_t len, uint8_t* out, int32_t* alen) {
    if (len < 8) lm_raise(3, ERR_NO_SUPPORT);
    int32_t db, user;
    memcpy(&db, p, 4);
    memcpy(&user, p + 4, 4);
    int32_t n = local_sessions(db, user);
    memcpy(out, &n, 4);
    *alen = 4;
}

void _rmc_nothing(MsgBuff*, const uint8_t*, int32_t, uint8_t*, int32_t*) {}

}  // namespace

void set_rmc_op(int op, RmcOpFn fn) {
    check_op_number("multi-node call", op, RMC_OP_MAX,
                    op >= 0 && op <= RMC_OP_MAX && (!fn || (ops[op] && ops[op] != fn)));
    ops[op] = fn;
}

RmcOpFn replace_rmc_op(int op, RmcOpFn fn) {
    if (op < 0 || op > RMC_OP_MAX) return nullptr;
    RmcOpFn old = ops[op];
    ops[op] = fn;
    return old;
}

void init_rmc_system() {
    set_msg_handler(50, on_msg_rmc_resp);
    set_msg_handler(51, on_msg_rmc_err);
    set_task_handler(TASK_RMC, rmc_task);
    set_rmc_op(0, _rmc_build_pe_tab);
    set_rmc_op(2, _rmc_notify_node_join);
    set_rmc_op(3, _rmc_get_node_load);
    set_rmc_op(4, _rmc_get_act_sess_num);
    set_rmc_op(55, _rmc_nothing);
    register_upper_rmc_ops();
    register_listen_ops();
}

// The call; with wait_ms above 0 the wait ends then (answered: see
// rmc_call_within).
static void rmc_call_for(const int32_t* targets, int32_t n, uint16_t op, const void* payload, int32_t len,
                         void* result, int32_t copy_len, int32_t stride, RmcVariant variant, int32_t wait_ms,
                         bool* answered) {
    if (remote_wait_refused()) lm_raise(3, ERR_ABORT);
    if (!msg_mem) init_msg_buffs();
    RmcWait* w = (RmcWait*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RmcWait) + sizeof(RmcSlot) * (size_t)(n > 0 ? n : 1)));
    w->thd = curr_thd();
    w->bounded = wait_ms > 0 && answered;
    bool left_out = false;
    for (int32_t i = 0; i < n; i++) {
        int32_t id = targets[i];
        if (id >= 1 && id <= max_node_num && clu_nodes[id - 1].node_id == id &&
            (id == my_node_id || clu_nodes[id - 1].state == NODE_ALIVE)) {
            w->slots[w->count++].node = (uint16_t)id;
        } else {
            left_out = true;
            w->err_level = 3;
            w->err_index = ERR_CLU_NODE_LOST;
        }
    }
    // A call this node cannot serve itself (its dispatcher is not set up)
    // would never be answered.
    for (int32_t i = 0; i < w->count; i++)
        if (w->slots[i].node == my_node_id && !task_handler_set(TASK_RMC)) {
            mc_free(w);
            lm_raise(3, ERR_NO_SUPPORT);
        }
    if (left_out && variant == RMC_STRICT) {
        mc_free(w);
        lm_raise2(3, ERR_CLU_NODE_LOST);
    }
    if (w->count == 0) {
        int lv = w->err_level, ix = w->err_index;
        mc_free(w);
        if (ix && variant == RMC_STRICT) lm_raise2(lv, ix);
        return;
    }
    w->result = (uint8_t*)result;
    w->copy_len = copy_len;
    w->stride = stride;
    MsgBuff* proto = chain_request(op, payload, len);
    uint64_t tok = wait_tok_open(w, WAIT_RMC);
    // A target declared dead after the check above, before the token was
    // open, was passed over by its death's release: its death answers it.
    // (The declaration marks the node before it walks the tokens.)
    if (wait_tok_lock(tok)) {
        for (int32_t i = 0; i < w->count; i++) {
            uint16_t id = w->slots[i].node;
            if (id && id != my_node_id && clu_nodes[id - 1].state != NODE_ALIVE) {
                DeadArg a{id};
                dead_one(tok, w, &a);
            }
        }
        wait_tok_unlock(tok);
    }
    Thd* t = curr_thd();
    uint16_t prev = t ? t->wait_state : 0;
    if (t) t->wait_state = 16;
    for (int32_t i = 1; i < w->count; i++) {
        MsgBuff* c = copy_chain(proto);
        set_target(c, (int16_t)i, tok);
        udp_post_msg(w->slots[i].node, c);
    }
    uint16_t first = w->slots[0].node;
    set_target(proto, 0, tok);
    udp_post_msg(first, proto);
    if (wait_ms > 0) {
        // A bounded wait: what has not answered by the deadline is given up
        // (a client's cancel ends it sooner, as below).
        int32_t left = wait_ms;
        bool woken = false;
        while (!woken && left > 0) {
            int32_t step = left < CALL_CANCEL_POLL_MS ? left : CALL_CANCEL_POLL_MS;
            woken = wait_tok_timedwait(tok, step);
            left -= step;
            if (!woken && waits_for_client(t) && wait_cancelled(t)) break;
        }
        if (wait_tok_lock(tok)) {
            for (int32_t i = 0; i < w->count; i++) {
                answered[i] = w->slots[i].node == 0 && !w->slots[i].gone;
                w->slots[i].node = 0;
            }
            if (!woken && w->answered < w->count && waits_for_client(t) && wait_cancelled(t)) {
                w->err_level = 3;
                w->err_index = ERR_ABORT;
            }
            w->answered = w->count;
            wait_tok_unlock(tok);
        }
    } else if (waits_for_client(t)) {
        // The client's cancel gives every target not yet answered up.
        while (!wait_tok_timedwait(tok, CALL_CANCEL_POLL_MS)) {
            if (!wait_cancelled(t)) continue;
            if (wait_tok_lock(tok)) {
                if (w->answered < w->count) {
                    for (int32_t i = 0; i < w->count; i++) w->slots[i].node = 0;
                    w->answered = w->count;
                    w->err_level = 3;
                    w->err_index = ERR_ABORT;
                }
                wait_tok_unlock(tok);
            }
            break;
        }
    } else {
        wait_tok_wait(tok);
    }
    wait_tok_close(tok);
    if (t) t->wait_state = prev;
    int lv = w->err_level, ix = w->err_index;
    mc_free(w);
    if (!ix) return;
    if (variant == RMC_NOTICE && lv <= 3) return;
    lm_raise2(lv, ix);
}

void rmc_call(const int32_t* targets, int32_t n, uint16_t op, const void* payload, int32_t len, void* result,
              int32_t copy_len, int32_t stride, RmcVariant variant) {
    rmc_call_for(targets, n, op, payload, len, result, copy_len, stride, variant, 0, nullptr);
}

void rmc_call_within(const int32_t* targets, int32_t n, uint16_t op, const void* payload, int32_t len, void* result,
                     int32_t copy_len, int32_t stride, int32_t wait_ms, bool* answered) {
    for (int32_t i = 0; i < n; i++) answered[i] = false;
    rmc_call_for(targets, n, op, payload, len, result, copy_len, stride, RMC_STRICT, wait_ms > 0 ? wait_ms : 1,
                 answered);
}

void rmc_req_handler(MsgBuff* m) {
    MsgBuff* req = m;
    if (m->next) {
        req = merge_udp_buffs(m);
        free_udp_buff(m);
        if (!req) return;
    }
    const MsgRmc* q = (const MsgRmc*)req->data();
    Thd* t = curr_thd();
    if (t) {
        t->wait_state = 1;
        t->db_id = 0;
    }
    if (q->op == 53 || q->op == 54) {
        // The change-capture write-lock thread runs these in arrival order
        // and answers them (rmc_answer_done).
        req->head.kind_spec = q->op;
        if (deliver_wlock_upper(req)) return;
        post_answer(req, 51, nullptr, 0, 3, ERR_NO_SUPPORT);
        free_udp_buff(req);
        return;
    }
    uint8_t answer[RMC_ANSWER_MAX] = {};
    int32_t alen = 0;
    try {
        // An operation of a layer not linked yet, or none at all, is
        // answered with the "not supported" error so that its caller ends.
        if (q->op > RMC_OP_MAX || !ops[q->op]) lm_raise(3, ERR_NO_SUPPORT);
        ops[q->op](req, req->data() + RMC_HEAD, (int32_t)req->head.len - RMC_HEAD, answer, &alen);
        post_answer(req, 50, answer, alen, 0, 0);
    } catch (const LMEx&) {
        int lv = t ? t->err_level : 3, ix = t ? t->err_index : ERR_NO_SUPPORT;
        post_answer(req, 51, nullptr, 0, lv > 0 ? lv : 3, ix > 0 ? ix : ERR_NO_SUPPORT);
        if (lv == 7) set_signal_handler();
    }
    free_udp_buff(req);
}

int16_t rmc_target_index(const MsgBuff* req) { return ((const MsgRmc*)const_cast<MsgBuff*>(req)->data())->index; }

void rmc_answer_done(MsgBuff* req) {
    post_answer(req, 50, nullptr, 0, 0, 0);
    free_udp_buff(req);
}

void on_msg_rmc_resp(MsgBuff* m) {
    if (m->head.len < RMC_HEAD + 8) return;
    const MsgRmc* r = (const MsgRmc*)m->data();
    RmcWait* w = (RmcWait*)wait_tok_lock(r->tok);
    if (!w) return;
    complete(r->tok, w, r->index, m->head.src, m->data() + RMC_HEAD, (int32_t)m->head.len - RMC_HEAD, 0, 0);
    wait_tok_unlock(r->tok);
}

void on_msg_rmc_err(MsgBuff* m) {
    if (m->head.len < RMC_ERR_LEN) return;
    const MsgRmc* r = (const MsgRmc*)m->data();
    RmcWait* w = (RmcWait*)wait_tok_lock(r->tok);
    if (!w) return;
    int16_t lv, ix;
    memcpy(&lv, (const uint8_t*)&r->cursor, 2);
    memcpy(&ix, (const uint8_t*)&r->cursor + 2, 2);
    complete(r->tok, w, r->index, m->head.src, nullptr, 0, lv > 0 ? lv : 3, ix > 0 ? ix : ERR_NO_SUPPORT);
    wait_tok_unlock(r->tok);
}

namespace {

struct KillArg {
    Thd* thd;
    bool hit;
};

// Every target not yet answered is given up: the caller raises the abort,
// and the answers that come later find the token closed.
void kill_one(uint64_t tok, void* data, void* arg) {
    RmcWait* w = (RmcWait*)data;
    KillArg* k = (KillArg*)arg;
    if (!w || w->thd != k->thd || w->answered >= w->count) return;
    for (int32_t i = 0; i < w->count; i++) w->slots[i].node = 0;
    w->answered = w->count;
    w->err_level = 4;
    w->err_index = ERR_ABORT;
    wait_tok_wake_locked(tok);
    k->hit = true;
}

}  // namespace

bool abort_rmc_waiter(Thd* thd, uint64_t tid) {
    if (!thd || !thd_works_for(thd, tid)) return false;
    KillArg k{thd, false};
    wait_tok_each(WAIT_RMC, kill_one, &k);
    return k.hit;
}

void rmc_on_node_dead(uint16_t node) {
    DeadArg a{node};
    wait_tok_each(WAIT_RMC, dead_one, &a);
}

// ---- the cluster administration calls ----

void rmc_build_pe_tab(const int32_t* nodes, int32_t n) { rmc_call(nodes, n, 0, nullptr, 0, nullptr, 0, 0, RMC_STRICT); }

void rmc_notify_node_join(uint16_t node) {
    int32_t ids[1024];
    int32_t n = 0;
    for (int32_t i = 1; i <= clu_node_num && n < 1024; i++)
        if (i == my_node_id || node_alive(i)) ids[n++] = i;
    const CluNode& r = clu_nodes[node - 1];
    uint8_t p[20] = {};
    memcpy(p, &node, 2);
    int32_t flags = (int32_t)r.roles;
    memcpy(p + 2, &flags, 4);
    p[6] = 0;
    p[7] = r.lpu;
    int32_t weight = r.store_weight;
    memcpy(p + 8, &weight, 4);
    // The joined node's incarnation, which seals its datagrams.
    int64_t incarn = r.join_time;
    memcpy(p + 12, &incarn, 8);
    rmc_call(ids, n, 2, p, sizeof p, nullptr, 0, 0, RMC_STRICT);
}

void rmc_get_node_load(const int32_t* nodes, int32_t n, NodeLoad* out, bool* answered) {
    rmc_call_within(nodes, n, 3, nullptr, 0, out, (int32_t)sizeof(NodeLoad), (int32_t)sizeof(NodeLoad),
                    RMC_LOAD_WAIT_MS, answered);
}

int32_t rmc_get_act_sess_num(int32_t db, int32_t user) {
    int32_t ids[1024];
    int32_t n = 0;
    for (int32_t i = 1; i <= clu_node_num && n < 1024; i++)
        if (i == my_node_id || node_alive(i)) ids[n++] = i;
    int32_t counts[1024] = {};
    uint8_t p[8];
    memcpy(p, &db, 4);
    memcpy(p + 4, &user, 4);
    rmc_call(ids, n, 4, p, sizeof p, counts, 4, 4, RMC_STRICT);
    int32_t sum = 0;
    for (int32_t i = 0; i < n; i++) sum += counts[i];
    return sum;
}

void rmc_sync_barrier(const int32_t* nodes, int32_t n) {
    try {
        rmc_call(nodes, n, 46, nullptr, 0, nullptr, 0, 0, RMC_NOTICE);
    } catch (const LMEx1&) {
    }
}

void rmc_flush_xlog(const uint16_t* nodes, int32_t n) {
    int32_t ids[1024];
    int32_t k = 0;
    for (int32_t i = 0; i < n && k < 1024; i++) ids[k++] = nodes[i];
    try {
        rmc_call(ids, k, 48, nullptr, 0, nullptr, 0, 0, RMC_STRICT);
    } catch (const LMEx1&) {
    }
}

int32_t make_encryptor_call(uint8_t out[RMC_ENCRYPTOR_CALL_MAX], uint16_t id, const char* name, uint16_t name_len,
                            const char* key, uint16_t key_len) {
    if (name_len > 64 || key_len > 64) lm_raise(3, ERR_ENCRYPTOR_ERR);
    uint8_t sk[SEAL_KEY_LEN];
    if (!cluster_seal_key(sk)) lm_raise(3, ERR_ENCRYPTOR_ERR);
    int32_t n = 0;
    auto put16 = [&](uint16_t v) {
        memcpy(out + n, &v, 2);
        n += 2;
    };
    put16(id);
    put16(name_len);
    put16(name_len);
    if (name_len) memcpy(out + n, name, name_len);
    n += name_len;
    put16(key_len);
    int k = seal_secret(sk, (const uint8_t*)key, key ? key_len : 0, out + n + 2);
    memset(sk, 0, sizeof sk);
    if (k < 0) lm_raise(3, ERR_ENCRYPTOR_ERR);
    put16((uint16_t)k);
    return n + k;
}

void rmc_create_encryptor(const int32_t* nodes, int32_t n, uint16_t id, const char* name, uint16_t name_len,
                          const char* key, uint16_t key_len, int32_t wait_ms, bool* answered) {
    if (n <= 0) return;
    // The key travels sealed under the cluster's sealing key.
    uint8_t p[RMC_ENCRYPTOR_CALL_MAX];
    int32_t len = make_encryptor_call(p, id, name, name_len, key, key_len);
    try {
        rmc_call_within(nodes, n, 51, p, len, nullptr, 0, 0, wait_ms, answered);
    } catch (...) {
        memset(p, 0, sizeof p);
        throw;
    }
    memset(p, 0, sizeof p);
}

static void query_nodes_call(uint16_t op) {
    int32_t ids[1024];
    int32_t n = 0;
    for (int32_t i = 1; i <= clu_node_num && n < 1024; i++)
        if ((clu_nodes[i - 1].roles & CLU_ROLE_QUERY) && (i == my_node_id || node_alive(i))) ids[n++] = i;
    try {
        rmc_call(ids, n, op, nullptr, 0, nullptr, 0, 0, RMC_NOTICE);
    } catch (const LMEx1&) {
    }
}

void rmc_pause_modi_send() { query_nodes_call(53); }
void rmc_resume_modi_send() { query_nodes_call(54); }
void rmc_flush_modi_msgs() { query_nodes_call(55); }
