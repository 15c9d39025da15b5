// Message buffers, the own-node post and the dispatch.
//
// A buffer is owned by exactly one party at a time: the sender until it
// posts, then the dispatcher, then the handler that takes it (MSG_TAKES) or
// the dispatcher that releases it. A post to the own node runs msg_handler1
// in the posting thread, so a sender must hold no lock that a handler of
// the kind takes.
//
// Pools: large buffers of MSG_SIZE datagram bytes sit on one free list per
// gate (each with its mutex) once used; those made at start and never used
// are handed out from their region after the list; every thread keeps up
// to four released buffers in a private cache. When the lists are empty a new buffer is made; beyond
// msg_buff_num it is an overflow buffer that goes back to memory.
#include "cluster/msg.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/udp.h"
#include "memory/memctx.h"
#include "runtime/task.h"
#include "runtime/thd.h"

int64_t lmsg_buff_num;
int64_t smsg_buff_num;

MemCtx* msg_mem;
int64_t msg_made_bytes;

namespace {

pthread_mutex_t gate_locks[CLU_MAX_GATES];
MsgBuff* gate_free[CLU_MAX_GATES];
int32_t buff_made;  // buffers made at start (msg_buff_num)
// The buffers made at start lie in one region, buffer j at j x
// made_stride, and those never used yet are handed out from it: gate g's
// next one is made_next[g] (its buffers are g, g + made_gates, ...; the
// gate count at start, as buffer j's home gate was j modulo it), taken
// when the gate's free list is empty (under the gate's mutex). Linking
// every buffer into its list at start wrote into each one and so kept a
// page of each resident (8 MB on a single node, where most never carry a
// message).
char* made_region;
size_t made_stride;
int32_t made_next[CLU_MAX_GATES];
int made_gates;

thread_local MsgBuff* thd_cache;
thread_local int thd_cache_num;

MsgHandlerFn handlers[256];
MsgInPlaceFn in_place[256];

// The latency probes and their answers: their handlers run at once and
// take the buffer; one that queues it for a task thread has msg_handler2
// run it again for its second step.
bool probe_kind(int k) { return k == 9 || k == 10 || k == 16 || k == 17; }

// Dispatch of every kind; the handlers of the owners not built yet are
// absent and their kinds are released with the message-error line.
uint8_t kind_mode(int k) {
    if (k == 8 || k == 14 || k == 15) return MSG_DROP;
    if (probe_kind(k) || k == 24 || (k >= 26 && k <= 39) || (k >= 42 && k <= 43) || k == 47 || k == 55 || k == 62 ||
        (k >= 64 && k <= 66))
        return MSG_TAKES;
    if ((k >= 1 && k <= 4) || k == 6 || k == 7 || (k >= 11 && k <= 12) || k == 41 || (k >= 44 && k <= 45) ||
        k == 48 || (k >= 50 && k <= 51) || k == 54 || (k >= 56 && k <= 60) || k == 70)
        return MSG_AT_ONCE;
    return MSG_TASK2;  // task kinds (3, 4, 5 and 2) and the kinds without a message
}

// Room for MSG_SIZE datagram bytes and the MAC trailer behind them.
size_t buff_bytes() { return sizeof(MsgBuff) - sizeof(MsgHead) + (size_t)max_msg_size + MSG_MAC_LEN; }

void node_msg_task(void* data) {
    ServingMsg serving((MsgBuff*)data);
    msg_handler2((MsgBuff*)data);
}

int gate_count() { return msg_gate_num > 0 ? msg_gate_num : 1; }

}  // namespace

void init_msg_buffs() {
    if (msg_mem) return;
    if (max_msg_size < 1024) max_msg_size = 1024;
    msg_data_size = max_msg_size - 200;
    msg_mem = create_bin_mem(g_mem, 1u << 20, true, 0);
    for (auto& l : gate_locks) pthread_mutex_init(&l, nullptr);
    buff_made = msg_buff_num > 0 ? msg_buff_num : (max_node_num > 1 ? 10240 : 2048);
    made_stride = (buff_bytes() + 63) & ~(size_t)63;
    // Zeroed and untouched: a large calloc maps fresh pages.
    made_region = (char*)calloc((size_t)buff_made, made_stride);
    if (!made_region) raise_mem_err(64);
    msg_made_bytes = (int64_t)buff_made * (int64_t)made_stride;
    made_gates = gate_count();
    for (int g = 0; g < CLU_MAX_GATES; g++) made_next[g] = g < made_gates ? g : buff_made;
    lmsg_buff_num = buff_made;
    set_task_handler(TASK_NODE_MSG, node_msg_task);
}

MsgBuff* alloc_udp_lbuff(int gate) {
    if (!msg_mem) init_msg_buffs();
    int gates = gate_count();
    if (gate < 0) gate = curr_thd() ? (int)(curr_thd()->loop_num % gates) : 0;
    gate %= gates;
    MsgBuff* m = nullptr;
    uint8_t origin = 0, home = 0;
    bool cached = false;
    if (thd_cache) {
        m = thd_cache;
        thd_cache = m->free_next;
        thd_cache_num--;
        cached = true;
    } else {
        pthread_mutex_lock(&gate_locks[gate]);
        m = gate_free[gate];
        if (!m && made_next[gate] < buff_made) {
            m = (MsgBuff*)(made_region + (size_t)made_next[gate] * made_stride);
            made_next[gate] += made_gates;
            m->origin = MSG_FROM_POOL;
        } else if (m) {
            gate_free[gate] = m->free_next;
            if (MsgBuff* second = gate_free[gate]) {
                gate_free[gate] = second->free_next;
                second->free_next = thd_cache;
                thd_cache = second;
                thd_cache_num++;
            }
        }
        pthread_mutex_unlock(&gate_locks[gate]);
        if (!m) {
            m = (MsgBuff*)mc_alloc(msg_mem, (uint32_t)buff_bytes());
            int64_t n = __atomic_add_fetch(&lmsg_buff_num, 1, __ATOMIC_SEQ_CST);
            m->origin = n > buff_made ? MSG_FROM_MEMORY : MSG_FROM_POOL;
            m->in_flight = 0;
        }
    }
    while (__atomic_load_n(&m->in_flight, __ATOMIC_ACQUIRE)) usleep(1000);
    origin = m->origin;
    home = cached ? m->home_gate : (uint8_t)gate;
    memset(m, 0, offsetof(MsgBuff, head));
    m->origin = origin;
    m->home_gate = home;
    m->gate = (uint8_t)gate;
    return m;
}

void free_udp_buff(MsgBuff* m) {
    while (m) {
        MsgBuff* next = m->next;
        switch (m->origin) {
        case MSG_MERGED: mc_free(m); break;
        case MSG_FROM_POOL:
            if (thd_cache_num <= 3) {
                m->free_next = thd_cache;
                thd_cache = m;
                thd_cache_num++;
            } else {
                int g = m->home_gate % gate_count();
                pthread_mutex_lock(&gate_locks[g]);
                m->free_next = gate_free[g];
                gate_free[g] = m;
                pthread_mutex_unlock(&gate_locks[g]);
            }
            break;
        case MSG_FROM_MEMORY:
            while (__atomic_load_n(&m->in_flight, __ATOMIC_ACQUIRE)) usleep(1000);
            mc_free(m);
            __atomic_sub_fetch(&lmsg_buff_num, 1, __ATOMIC_SEQ_CST);
            break;
        default: printf("msg free err\r\n"); break;
        }
        m = next;
    }
}

namespace {

// A message sent once, from this node to node.
void address(uint16_t node, MsgBuff* m) {
    m->send_cnt = 1;
    m->head.send_cnt = 1;
    m->head.dst = node;
    m->head.src = (uint16_t)my_node_id;
}

}  // namespace

void udp_post_msg(uint16_t node, MsgBuff* m) {
    address(node, m);
    if (node == (uint16_t)my_node_id) {
        m->head.seq = 0;
        if (m->head.frag_cnt == 0) m->head.frag_cnt = 1;
        msg_handler1(m);
        return;
    }
    udp_post_remote(node, m);
}

namespace {

// A post whose remote half gathers (udp_post_batched, udp_post_joined); to
// this node it is dispatched at once, as udp_post_msg does.
void post_gathering(uint16_t node, MsgBuff* m, void (*remote)(uint16_t, MsgBuff*)) {
    if (node == (uint16_t)my_node_id) {
        udp_post_msg(node, m);
        return;
    }
    address(node, m);
    remote(node, m);
}

}  // namespace

void udp_post_msg_batched(uint16_t node, MsgBuff* m) { post_gathering(node, m, udp_post_batched); }

void udp_post_msg_joined(uint16_t node, MsgBuff* m) { post_gathering(node, m, udp_post_joined); }

void udp_post_msg_answer(uint16_t node, MsgBuff* m) { post_gathering(node, m, udp_post_answer); }

namespace {

// The length of the gathered message at d (len bytes left), or 0 when it is
// not one a batch may carry (msg_gatherable) or not whole.
uint32_t gathered_len(const uint8_t* d, uint32_t left) {
    MsgHead h;
    if (left < sizeof h) return 0;
    memcpy(&h, d, sizeof h);
    if (!msg_gatherable(h) || h.len > left) return 0;
    return h.len;
}

}  // namespace

void on_msg_batch(MsgBuff* b) {
    const uint8_t* d = b->data();
    uint32_t len = b->head.len;
    // Checked whole before anything in it is dispatched.
    uint32_t at = sizeof(MsgHead);
    while (at < len) {
        uint32_t n = gathered_len(d + at, len - at);
        if (!n) break;
        at += n;
    }
    if (at != len || len == sizeof(MsgHead)) {
        __atomic_add_fetch(&udp_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    for (at = sizeof(MsgHead); at < len;) {
        uint32_t n = gathered_len(d + at, len - at);
        MsgBuff* c = alloc_udp_lbuff(b->gate);
        memcpy(c->data(), d + at, n);
        at += n;
        // The sender is the batch's, which the transport checked.
        c->head.src = b->head.src;
        c->head.dst = (uint16_t)my_node_id;
        c->head.gates = b->head.gates;
        c->head.seq = 0;
        c->head.frag_cnt = 1;
        c->head.frag_idx = 0;
        // An acknowledgement only counts on its transaction: counted here,
        // without a task of its own.
        if (c->head.kind == 63 && handlers[63]) {
            handlers[63](c);
            free_udp_buff(c);
        } else {
            msg_handler1(c);
        }
    }
}

void set_msg_handler(int kind, MsgHandlerFn fn) {
    if (kind >= 0 && kind < 256) handlers[kind] = fn;
}

void set_msg_in_place(int kind, MsgInPlaceFn fn) {
    if (kind >= 0 && kind < 256) in_place[kind] = fn;
}

int msg_kind_mode(int kind) { return kind_mode(kind & 0xFF); }

namespace {
std::atomic<uint64_t> life_count{0};
uint64_t gone_at[65536];
int64_t gone_life[65536];
pthread_mutex_t gone_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local uint64_t serving_seq;
}  // namespace

uint64_t msg_life_stamp() { return life_count.fetch_add(1, std::memory_order_seq_cst) + 1; }

void note_node_gone(uint16_t node, int64_t incarn) {
    pthread_mutex_lock(&gone_lock);
    if (!__atomic_load_n(&gone_at[node], __ATOMIC_SEQ_CST) || gone_life[node] != incarn) {
        gone_life[node] = incarn;
        __atomic_store_n(&gone_at[node], msg_life_stamp(), __ATOMIC_SEQ_CST);
    }
    pthread_mutex_unlock(&gone_lock);
}

ServingMsg::ServingMsg(const MsgBuff* m) : prev(serving_seq) { serving_seq = m ? m->recv_seq : 0; }

ServingMsg::ServingMsg(uint64_t recv_seq) : prev(serving_seq) { serving_seq = recv_seq; }

ServingMsg::~ServingMsg() { serving_seq = prev; }

uint64_t serving_msg_stamp() { return serving_seq; }

bool serving_msg_before_gone(uint16_t node) {
    uint64_t s = serving_seq;
    return s != 0 && s < __atomic_load_n(&gone_at[node], __ATOMIC_SEQ_CST);
}

void msg_handler1(MsgBuff* m) {
    int k = m->head.kind;
    // Own posts are never of another life; a batch's parts come here with
    // the batch's delivery.
    if (m->head.src != (uint16_t)my_node_id) m->recv_seq = msg_life_stamp();
    switch (kind_mode(k)) {
    case MSG_DROP: free_udp_buff(m); return;
    case MSG_TAKES:
        if (handlers[k]) {
            handlers[k](m);
            return;
        }
        break;
    case MSG_AT_ONCE:
        if (handlers[k]) {
            handlers[k](m);
            free_udp_buff(m);
            return;
        }
        break;
    default: {
        // Calls go to their own task types, whose dispatchers own the
        // buffer; other queued kinds run through msg_handler2. Priority
        // class 2 puts node messages ahead of client requests; the arrival
        // gate is the scheduling hint.
        int type = k == 46 ? TASK_RFC : k == 49 ? TASK_RMC : k == 52 ? TASK_RBC : TASK_NODE_MSG;
        if (type != TASK_NODE_MSG && !task_handler_set(type)) break;
        if (in_place[k] && in_place[k](m)) return;
        if (add_task((TaskType)type, m, 2, (unsigned)(m->head.gates >> 4)) < 0) {
            if (type == TASK_NODE_MSG) {
                ServingMsg serving(m);
                msg_handler2(m);
            } else {
                free_udp_buff(m);
            }
        }
        return;
    }
    }
    printf("MsgErr(%d) \r\n", k);
    free_udp_buff(m);
}

void msg_handler2(MsgBuff* m) {
    int k = m->head.kind;
    if ((kind_mode(k) == MSG_TASK2 || probe_kind(k)) && handlers[k])
        handlers[k](m);
    else if (kind_mode(k) != MSG_DROP)
        printf("MsgErr(%d) \r\n", k);
    free_udp_buff(m);
}

int msg_merge_head_size(int kind) {
    switch (kind) {
    case 35: return 40;
    case 46: case 47: case 49: case 50: case 52: case 53: return 48;
    case 55: return 42;
    case 62: return 56;
    default: return 0;
    }
}

MsgBuff* merge_udp_buffs(MsgBuff* m) {
    int hs = msg_merge_head_size(m->head.kind);
    uint64_t total = (uint64_t)hs;
    for (MsgBuff* b = m; b; b = b->next) {
        int bh = msg_merge_head_size(b->head.kind);
        if (b->head.len < (uint32_t)bh) return nullptr;  // a short buffer cannot be merged
        total += b->head.len - (uint32_t)bh;
    }
    if (total > 0xFFFFFFFFull - sizeof(MsgBuff) - MSG_MAC_LEN) return nullptr;
    if (!msg_mem) init_msg_buffs();
    MsgBuff* out = (MsgBuff*)mc_alloc(msg_mem, (uint32_t)(offsetof(MsgBuff, head) + total + MSG_MAC_LEN));
    memset(out, 0, offsetof(MsgBuff, head));
    out->origin = MSG_MERGED;
    out->recv_seq = m->recv_seq;
    uint8_t* dst = out->data();
    memcpy(dst, m->data(), m->head.len);
    size_t at = m->head.len;
    for (MsgBuff* b = m->next; b; b = b->next) {
        int bh = msg_merge_head_size(b->head.kind);
        memcpy(dst + at, b->data() + bh, b->head.len - (uint32_t)bh);
        at += b->head.len - (uint32_t)bh;
    }
    // The first buffer's datagram carries its own header and payload.
    out->head.len = (uint32_t)at;
    return out;
}

namespace {

// Tables of CRC-16/XMODEM (polynomial 0x1021, no reflection) for eight
// bytes at a time: v[0][x] is the register after byte x was shifted through
// from 0, v[k][x] the same followed by k zero bytes. The sum is linear, so
// the register after eight bytes is the XOR of one entry per byte (the two
// register bytes folded into the first two). Every datagram is summed when
// it leaves and when it arrives: the bit-by-bit loop took about 1.5 us for
// a small message and 94 us for an 8 KiB one, this takes 0.09 and 3.8.
struct Crc16Tables {
    uint16_t v[8][256];
    constexpr Crc16Tables() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t crc = (uint16_t)(i << 8);
            for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
            v[0][i] = crc;
        }
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++) v[k][i] = (uint16_t)((v[k - 1][i] << 8) ^ v[0][v[k - 1][i] >> 8]);
    }
};
constexpr Crc16Tables crc16_tab;

}  // namespace

uint16_t msg_crc16(const uint8_t* p, size_t n) {
    const auto& t = crc16_tab.v;
    uint16_t crc = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint16_t r = (uint16_t)(crc ^ (p[0] << 8 | p[1]));
        crc = (uint16_t)(t[7][r >> 8] ^ t[6][r & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
                         t[0][p[7]]);
    }
    for (; n > 0; p++, n--) crc = (uint16_t)((crc << 8) ^ t[0][(uint8_t)((crc >> 8) ^ *p)]);
    return crc;
}
