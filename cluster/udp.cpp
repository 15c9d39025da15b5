// The UDP transport.
//
// Windows. Every (peer, gate) pair has a send control and a receive control.
// A sequenced message (kind 14 and above) claims the next sequence of its
// send control, waits in slot seq % 2048 until the peer acknowledges it, and
// is sent again by the maintenance thread while it stays unacknowledged past
// its timeout. The receiver keeps early arrivals in its reorder slots and
// delivers in sequence order, exactly once; a copy of a delivered message is
// dropped and answered with a duplicate acknowledgement.
//
// Gathering. Small replica changes and their acknowledgements
// (udp_post_batched) join the one batch a send control gathers, a datagram of
// kind MSG_GATHER that holds them whole, one after the other; the receiver's
// on_msg_batch (msg.cpp) checks the batch whole and dispatches its messages
// in order. A batch claims its sequence (take_pend) before any message
// posted after it on the same control, so the gate's posting order is the
// order of delivery, batched or not. A message that is not to wait (a call,
// its answer, a transaction control: udp_post_joined) rides in the batch
// still gathering on its control, if any, and takes it along at once. The
// answers a receive thread serves in place (udp_post_answer) while later
// datagrams of its receive pass wait join the batch of their node, which
// leaves once the pass's last datagram is served (udp_end_pass): one sendto
// and one datagram for the peer to check where there were as many as
// requests. States of a batch:
//   gathering --the next message does not fit, any post on its control, a
//     joined post (after it is added), the poster's udp_flush_batched or next
//     post (to any node), the end of the receive pass that added an answer
//     (udp_end_pass), the maintenance tick (flush_node)--> claimed: a
//     waiting send slot, as below
//   gathering --peer dead (udp_on_node_dead)--> released
//
// States of a send slot, and who moves it:
//   empty --post (udp_post_remote)--> waiting, transmitted
//   waiting --timer (udp_maint_round) or "send again" entry--> waiting, sent again
//   waiting --acknowledged (on_msg_slip)--> empty, buffer released
//   any --peer dead (udp_on_node_dead)--> empty, buffer released
// States of a receive slot:
//   empty --a part arrives--> partial --last part--> complete
//   complete --its turn (deliver_ready)--> delivered (tick and send count kept)
//   delivered --acknowledged (send_ack)--> empty
//
// Invariants:
//  1. A send control never has more than its window of claimed, unacknowledged
//     sequences (a receive thread's posts: 2,046, below), and the window is
//     at most 2,046, so no two sequences in flight share a slot; the same
//     holds for the receiver's slots, which take only sequences 1 to 2,046
//     ahead of delivered-through.
//  2. Messages of one (peer, gate) reach msg_handler1 in sequence order, each
//     once: delivery happens only under the receive control's mutex, only for
//     delivered-through + 1, and advances delivered-through.
//  3. A datagram reaches a control only after its length, fragment fields,
//     source address and MAC were checked (udp_on_datagram); a forged or cut
//     datagram changes nothing.
//  4. A buffer being handed to the socket carries its in-flight flag: a
//     retransmission skips it and the allocator does not reuse it.
//  5. No two transport mutexes are held together; buffers are released after
//     the control's mutex is dropped.
//  6. A gathered batch is claimed only with room in the window and under the
//     control's mutex, before the message whose post takes it; so nothing
//     posted after a message it holds gets an earlier sequence.
//  7. A receive thread never waits for the window (room_limit): it is the
//     thread that takes the peers' acknowledgements, so a wait of its own
//     would never end while the peer lives. Its node would hear nobody and
//     answer nobody until it was declared dead or stopped itself, and a
//     master so stuck takes the cluster down. A handler that posts on it
//     (an answer served in place, a transaction control) claims past the
//     window, up to the 2,046 the receiver takes; only there does it wait.
//  8. No poster waits for room while it holds a claimed sequence it has not
//     transmitted. Until the poster transmits it, the timer skips it (4),
//     and the peer cannot deliver past it, so nothing after it is
//     acknowledged: once the window fills behind it, the room the wait needs
//     never comes while the peer lives, and every poster to the peer waits
//     with it (udp_post_remote sends the batch it claimed before m waits).
#include "cluster/udp.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "runtime/log.h"
#include "runtime/mono_clock.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"

int64_t total_resend_num;
int64_t total_req_resend_num;
int64_t total_discard_num;
int64_t send_msg_num;
int64_t recv_msg_num;
int64_t udp_drop_num;
int64_t udp_key_err_num;
uint64_t udp_maint_time;

int64_t get_send_msg_num() { return __atomic_load_n(&send_msg_num, __ATOMIC_RELAXED); }
int64_t get_recv_msg_num() { return __atomic_load_n(&recv_msg_num, __ATOMIC_RELAXED); }

namespace {

struct SendSlot {
    std::atomic<MsgBuff*> buf;
    uint64_t tick;     // last transmission
    uint8_t timeout;   // ticks
};

struct SendCtl {
    pthread_mutex_t mu;
    pthread_cond_t room;
    uint32_t next;     // last claimed sequence
    uint32_t acked;    // acknowledged through
    int32_t win;
    int32_t rto;
    int32_t srtt8;     // smoothed round trip x 8
    int32_t mdev4;     // mean deviation x 4
    int32_t mdev_max;  // highest deviation of the round
    int32_t rttvar;
    uint32_t rtt_seq;  // the sequence that ends the round
    MsgBuff* pend;     // small messages gathered in one datagram (kind MSG_GATHER), not yet claimed
    SendSlot slots[MSG_WIN_SLOTS];
};

struct RecvSlot {
    MsgBuff* msg;      // the parts received, the first part (index 0) in front
    uint16_t parts;
    uint8_t complete;
    uint8_t send_cnt;  // of the received copy, for the acknowledgement
    uint64_t tick;     // when it became complete
};

struct RecvCtl {
    pthread_mutex_t mu;
    uint32_t high;       // highest sequence seen
    uint32_t delivered;  // delivered through
    uint32_t acked;      // acknowledged through
    uint64_t ack_tick;
    uint64_t deliver_tick;
    RecvSlot slots[MSG_WIN_SLOTS];
};

// The controls of one peer: one send and one receive control per gate.
struct PeerCtls {
    SendCtl* send;
    RecvCtl* recv;
};

PeerCtls* peers;  // max_node_num entries, node id n at n - 1
int32_t peer_cap;
int32_t gate_num = 1;
int recv_socks[CLU_MAX_GATES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int send_socks[CLU_MAX_GATES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int> next_recv_gate{0};
std::atomic<int64_t> last_key_event{0};
UdpWireFn wire_fn;

// x is newer than y.
inline bool newer(uint32_t x, uint32_t y) { return x != y && (uint32_t)(x - y) < (1u << 30); }

inline bool alive(uint16_t node) {
    return node >= 1 && node <= max_node_num && clu_nodes && clu_nodes[node - 1].state == NODE_ALIVE;
}

void init_send(SendCtl* sc) {
    pthread_mutex_init(&sc->mu, nullptr);
    pthread_cond_init(&sc->room, nullptr);
    sc->rto = MSG_RTO_MAX;
    sc->win = max_send_win;
}

PeerCtls* peer(uint16_t node) {
    if (!peers || node == 0 || node > peer_cap) return nullptr;
    return &peers[node - 1];
}

SendCtl* send_ctl(uint16_t node, int gate) {
    PeerCtls* p = peer(node);
    return p && gate >= 0 && gate < gate_num ? &p->send[gate] : nullptr;
}

RecvCtl* recv_ctl(uint16_t node, int gate) {
    PeerCtls* p = peer(node);
    return p && gate >= 0 && gate < gate_num ? &p->recv[gate] : nullptr;
}

// The gate to reach node on: g when it is up, else its lowest gate that is
// up, else -1.
int pick_gate(uint16_t node, int g) {
    if (!clu_nodes || node == 0 || node > max_node_num) return -1;
    const CluNode& n = clu_nodes[node - 1];
    if (g >= 0 && g < gate_num && n.gates[g].up) return g;
    for (int i = 0; i < gate_num; i++)
        if (n.gates[i].up) return i;
    return -1;
}

// The smallest length each kind needs (its fixed fields).
uint32_t min_len(int kind) {
    switch (kind) {
    case 7: case 9: case 10: case 16: case 17: return MSG_SLIP_LEN;
    case 35: return 40;
    case 46: case 47: case 49: case 50: case 52: case 53: return 48;
    case 55: return 42;
    case 62: return 56;
    default: return sizeof(MsgHead);
    }
}

void sock_send(int gate, uint16_t node, const uint8_t* bytes, size_t len) {
    if (wire_fn) {
        wire_fn(gate, node, bytes, len);
        return;
    }
    if (gate < 0 || gate >= gate_num || send_socks[gate] < 0) return;
    const CluGate& to = clu_nodes[node - 1].gates[gate];
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = to.ip;
    sa.sin_port = to.port;
    while (sendto(send_socks[gate], bytes, len, 0, (sockaddr*)&sa, sizeof sa) < 0 && errno == EINTR) {
    }
}

// Seals and sends one datagram whose buffer has the trailer's room after its
// length bytes.
void wire_send(int gate, uint16_t node, uint8_t* d) {
    MsgHead* h = (MsgHead*)d;
    h->dst = node;
    h->src = (uint16_t)my_node_id;
    h->gates = (uint8_t)((h->gates & 0x0F) | (gate << 4));
    h->crc = 0;
    if (msg_have_crc) h->crc = msg_crc16(d, h->len);
    int64_t inc = msg_kind_before_join(h->kind) ? 0 : clu_my_incarn;
    if (!msg_mac(d, h->len, inc, d + h->len)) return;  // no key or no provider: nothing leaves
    sock_send(gate, node, d, (size_t)h->len + MSG_MAC_LEN);
    __atomic_add_fetch(&send_msg_num, 1, __ATOMIC_RELAXED);
}

// ---- the round-trip estimator ----

void rtt_sample(SendCtl* sc, int32_t m, uint32_t seq) {
    if (sc->srtt8 == 0) {
        sc->srtt8 = m * 8;
        sc->mdev4 = m * 2;
        sc->rttvar = sc->mdev_max = m * 2 > 4 ? m * 2 : 4;
        sc->rtt_seq = sc->next;
    } else {
        m -= sc->srtt8 / 8;
        sc->srtt8 += m;
        if (m < 0) {
            m = -m - sc->mdev4 / 4;
            if (m > 0) m /= 8;
        } else {
            m -= sc->mdev4 / 4;
        }
        sc->mdev4 += m;
        if (sc->mdev4 > sc->mdev_max) {
            sc->mdev_max = sc->mdev4;
            if (sc->mdev_max > sc->rttvar) sc->rttvar = sc->mdev_max;
        }
        if (newer(seq, sc->rtt_seq)) {
            if (sc->mdev_max < sc->rttvar) sc->rttvar -= (sc->rttvar - sc->mdev_max) / 4;
            sc->rtt_seq = sc->next;
            sc->mdev_max = 4;
        }
    }
    int32_t rto = sc->rttvar + sc->srtt8 / 8;
    sc->rto = rto < MSG_RTO_MAX ? rto : MSG_RTO_MAX;
}

// ---- acknowledgements (receive side) ----

void send_slip(uint16_t node, int gate, uint32_t up_to, uint32_t from, uint8_t sub, const RecvCtl* rc,
               uint64_t now, bool entries) {
    uint8_t d[(size_t)MSG_SLIP_LEN + MSG_MAC_LEN] = {};
    MsgSlip* s = (MsgSlip*)d;
    MsgHead* h = (MsgHead*)d;
    h->kind = 7;
    h->gates = (uint8_t)(gate & 0x0F);
    h->frag_cnt = 1;
    h->len = MSG_SLIP_LEN;
    h->seq = up_to;
    s->from = from;
    s->sub_kind = sub;
    if (entries)
        for (uint32_t k = 0; k < 32 && newer(up_to, from + k); k++) {
            const RecvSlot& sl = rc->slots[(from + 1 + k) % MSG_WIN_SLOTS];
            s->sent[k] = (uint8_t)(sl.send_cnt & 0x7F);
            s->waited[k] = (uint8_t)((now - sl.tick) & 0xFF);
        }
    int g = pick_gate(node, gate);
    if (g < 0) return;
    wire_send(g, node, d);
}

// A regular acknowledgement of everything delivered; under rc->mu.
void send_ack(uint16_t node, int gate, RecvCtl* rc, uint64_t now) {
    send_slip(node, gate, rc->delivered, rc->acked, 2, rc, now, true);
    for (uint32_t s = rc->acked + 1; newer(rc->delivered + 1, s); s++) {
        RecvSlot& sl = rc->slots[s % MSG_WIN_SLOTS];
        sl.tick = 0;
        sl.send_cnt = 0;
    }
    rc->acked = rc->delivered;
    rc->ack_tick = now;
}

// Delivers the complete messages that follow delivered-through; under rc->mu.
void deliver_ready(uint16_t node, int gate, RecvCtl* rc, uint64_t now) {
    for (;;) {
        uint32_t s = rc->delivered + 1;
        RecvSlot& sl = rc->slots[s % MSG_WIN_SLOTS];
        if (!sl.msg || !sl.complete) return;
        MsgBuff* m = sl.msg;
        sl.msg = nullptr;
        sl.parts = 0;
        sl.complete = 0;
        rc->delivered = s;
        rc->deliver_tick = now;
        msg_handler1(m);
        if (s % MSG_ACK_EVERY == 0) send_ack(node, gate, rc, now);
    }
}

// A sequenced datagram that passed the checks.
void on_sequenced(MsgBuff* b, uint64_t now) {
    uint16_t src = b->head.src;
    int gate = b->head.gates & 0x0F;
    RecvCtl* rc = recv_ctl(src, gate);
    if (!rc) {
        free_udp_buff(b);
        return;
    }
    MsgBuff* drop = nullptr;
    pthread_mutex_lock(&rc->mu);
    uint32_t seq = b->head.seq;
    uint32_t d = seq - rc->delivered;
    if (d == 0 || d >= (1u << 30)) {
        __atomic_add_fetch(&total_discard_num, 1, __ATOMIC_RELAXED);
        send_slip(src, gate, rc->acked, rc->acked, 1, rc, now, false);
        drop = b;
    } else if (d > MSG_WIN_MAX) {
        printf("MsgSnErr(%d %d %d %d %d)\r\n", (int)src, (int)b->head.kind, (int)rc->delivered, (int)rc->high,
               (int)seq);
        drop = b;
    } else {
        RecvSlot& sl = rc->slots[seq % MSG_WIN_SLOTS];
        if (b->head.frag_cnt == 1) {
            if (sl.msg) {
                __atomic_add_fetch(&total_discard_num, 1, __ATOMIC_RELAXED);
                drop = b;
            } else {
                b->next = nullptr;
                sl.msg = b;
                sl.parts = 1;
                sl.complete = 1;
            }
        } else if (sl.complete || (sl.msg && sl.msg->head.frag_cnt != b->head.frag_cnt)) {
            // A part of a message already whole, or a part that disagrees
            // with the others on the count.
            drop = b;
        } else {
            MsgBuff** at = &sl.msg;
            while (*at && (*at)->head.frag_idx < b->head.frag_idx) at = &(*at)->next;
            if (*at && (*at)->head.frag_idx == b->head.frag_idx) {
                drop = b;
            } else {
                b->next = *at;
                *at = b;
                sl.parts++;
                if (sl.msg->head.frag_idx == 0 && sl.parts == sl.msg->head.frag_cnt) sl.complete = 1;
            }
        }
        if (!drop && sl.complete) {
            sl.tick = now;
            sl.send_cnt = sl.msg->head.send_cnt;
            if (newer(seq, rc->high)) rc->high = seq;
            if (d == 1) deliver_ready(src, gate, rc, now);
        }
    }
    pthread_mutex_unlock(&rc->mu);
    if (drop) {
        drop->next = nullptr;
        free_udp_buff(drop);
    }
}

bool source_matches(uint16_t src, int used_gate, uint32_t ip, uint16_t port) {
    const CluGate& g = clu_nodes[src - 1].gates[used_gate];
    return g.ip != 0 && g.ip == ip && port == htons((uint16_t)(ntohs(g.port) + 20));
}

void key_mismatch(uint16_t src) {
    int64_t now = time(nullptr);
    int64_t last = last_key_event.load();
    if (now - last < 10 || !last_key_event.compare_exchange_strong(last, now)) return;
    reg_sys_event("CLU_EVENT", "SYSTEM", "", "cluster key mismatch: datagrams from node %d dropped", (int)src);
}

// Bit n - 1: this thread put a message into a batch of node n that may not
// have left yet.
thread_local uint64_t thd_batched;
// On a receive thread: datagrams of the pass wait behind the one served
// (pass_more), and bit n - 1 of pass_answered: an answer to node n waits in
// its batch for the end of the pass.
thread_local bool pass_more;
thread_local uint64_t pass_answered;

void flush_node(uint16_t node, bool wait);

// The thread that reads one gate. A datagram usually has its answer or the
// next request behind it within LOOK_US (a point read through another node
// is a request and its answer a few tens of microseconds apart), and a
// receive thread asleep in its receive is woken from the sender's system
// call: on loopback the sender pays the wake-up inside its sendto, and the
// datagram waits for the thread's switch in. So after a round that brought
// datagrams, or a sleep that one ended within LOOK_US, the thread first
// looks for the next ones without sleeping (look_before_sleep: the core is
// given to any ready thread between looks, and a queued task ends the look),
// and only then sleeps in the receive.
void udp_read_loop(Thd* thd) {
    int gate = next_recv_gate.fetch_add(1) % gate_num;
    int fd = recv_socks[gate];
    MsgBuff* bufs[MSG_RECV_BATCH] = {};
    mmsghdr mh[MSG_RECV_BATCH];
    iovec iov[MSG_RECV_BATCH];
    sockaddr_in from[MSG_RECV_BATCH];
    size_t room = (size_t)max_msg_size + MSG_MAC_LEN;
    bool look = false;
    for (;;) {
        for (int i = 0; i < MSG_RECV_BATCH; i++) {
            if (!bufs[i]) bufs[i] = alloc_udp_lbuff(gate);
            iov[i].iov_base = bufs[i]->data();
            iov[i].iov_len = room;
            memset(&mh[i], 0, sizeof mh[i]);
            mh[i].msg_hdr.msg_iov = &iov[i];
            mh[i].msg_hdr.msg_iovlen = 1;
            mh[i].msg_hdr.msg_name = &from[i];
            mh[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        int n = -1;
        if (look) {
            look_before_sleep(mono_us(), [&] {
                n = recvmmsg(fd, mh, MSG_RECV_BATCH, MSG_DONTWAIT, nullptr);
                return n > 0;
            });
        }
        if (n <= 0) {
            int64_t slept = mono_us();
            n = recvmmsg(fd, mh, MSG_RECV_BATCH, MSG_WAITFORONE, nullptr);
            look = n > 0 && mono_us() - slept < LOOK_US;
        } else {
            look = true;
        }
        if (n <= 0) {
            thd->loop_num++;
            if (n < 0 && errno != EINTR && errno != EAGAIN) usleep(1000);
            continue;
        }
        uint64_t now = __atomic_load_n(&udp_maint_time, __ATOMIC_RELAXED);
        for (int i = 0; i < n; i++) {
            MsgBuff* b = bufs[i];
            bufs[i] = nullptr;
            if (mh[i].msg_hdr.msg_flags & MSG_TRUNC) {
                __atomic_add_fetch(&udp_drop_num, 1, __ATOMIC_RELAXED);
                free_udp_buff(b);
                continue;
            }
            udp_on_datagram(b, mh[i].msg_len, from[i].sin_addr.s_addr, from[i].sin_port, now, i + 1 < n);
        }
        udp_end_pass();
    }
}

void udp_maint_loop(Thd*) {
    long step_us = msg_timeout / 10 > 0 ? msg_timeout / 10 : 1;
    for (;;) {
        usleep((useconds_t)step_us);
        uint64_t now = __atomic_add_fetch(&udp_maint_time, 1, __ATOMIC_RELAXED);
        udp_maint_round(now);
    }
}

[[noreturn]] void bind_failed(bool recv, int port) {
    char text[128];
    snprintf(text, sizeof text, get_xmsg(recv ? "bind udp recv port %d failed.\r\n" : "bind udp send port %d failed.\r\n",
                                         false),
             port);
    printf("%s", text);
    fflush(stdout);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", recv ? "Bind udp recv port %d failed." : "Bind udp send port %d failed.",
                  port);
    sys_exit(3);
}

int bind_udp(uint32_t ip, uint16_t port_host) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ip;
    sa.sin_port = htons(port_host);
    if (bind(fd, (sockaddr*)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The claimed, unacknowledged sequences the calling thread may add to:
// the window, or for a receive thread the receiver's limit (invariant 7).
uint32_t room_limit(const SendCtl* sc) {
    const Thd* t = curr_thd();
    return t && t->thd_type == THD_UDP_RECV ? (uint32_t)MSG_WIN_MAX : (uint32_t)sc->win;
}

// Waits under sc->mu until the window has room; false (the mutex still held)
// when the node is no longer alive.
bool wait_room(SendCtl* sc, uint16_t node) {
    Thd* t = curr_thd();
    while ((uint32_t)(sc->next - sc->acked) >= room_limit(sc)) {
        if (!alive(node)) return false;
        uint16_t prev = t ? t->wait_state : 0;
        if (t) {
            t->wait_state = 13;
            t->wait_obj = node;
        }
        // The wake comes from an acknowledgement or the node's death; the
        // bounded wait also sees a death that raced the check above.
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 100 * 1000 * 1000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&sc->room, &sc->mu, &ts);
        if (t) {
            t->wait_state = prev;
            t->wait_obj = 0;
        }
    }
    return alive(node);
}

bool has_room(const SendCtl* sc) { return (uint32_t)(sc->next - sc->acked) < room_limit(sc); }

// Under sc->mu with room in the window: m takes the next sequence and its
// slot, in flight until transmit has handed it to the socket.
void claim(SendCtl* sc, MsgBuff* m) {
    uint32_t seq = ++sc->next;
    m->head.seq = seq;
    for (MsgBuff* b = m; b; b = b->next) __atomic_store_n(&b->in_flight, 1, __ATOMIC_RELEASE);
    SendSlot& sl = sc->slots[seq % MSG_WIN_SLOTS];
    sl.tick = __atomic_load_n(&udp_maint_time, __ATOMIC_RELAXED);
    sl.timeout = (uint8_t)sc->rto;
    sl.buf.store(m, std::memory_order_release);
}

// A claimed buffer to the socket, after the control's mutex was dropped.
// Each part's next is read before its flag is cleared: a part whose flag is
// clear may be acknowledged, freed and taken by another thread at once, its
// next no longer the chain's, and a part left flagged in the free lists
// would hold forever whoever takes or frees it (invariant 4).
void transmit(MsgBuff* m) {
    udp_send_buff(m->gate & 0x0F, m);
    for (MsgBuff* b = m; b;) {
        MsgBuff* next = b->next;
        __atomic_store_n(&b->in_flight, 0, __ATOMIC_RELEASE);
        b = next;
    }
}

// Under sc->mu: the pending batch claimed, to be transmitted after the
// unlock; null when there is none, or (wait false) when the window is full.
// Claiming it before anything posted later keeps the gate's posting order.
// When the node died the batch goes to *drop for release after the unlock.
MsgBuff* take_pend(SendCtl* sc, uint16_t node, bool wait, MsgBuff** drop) {
    while (sc->pend) {
        if (!alive(node)) {
            *drop = sc->pend;
            sc->pend = nullptr;
            return nullptr;
        }
        if (has_room(sc)) {
            MsgBuff* b = sc->pend;
            sc->pend = nullptr;
            claim(sc, b);
            return b;
        }
        if (!wait) return nullptr;
        wait_room(sc, node);
    }
    return nullptr;
}

// The batches of node that wait (every gate) leave; without wait only those
// the window has room for.
void flush_node(uint16_t node, bool wait) {
    PeerCtls* p = peer(node);
    if (!p || !p->send) return;
    for (int g = 0; g < gate_num; g++) {
        SendCtl* sc = &p->send[g];
        if (!__atomic_load_n(&sc->pend, __ATOMIC_RELAXED)) continue;
        MsgBuff* drop = nullptr;
        pthread_mutex_lock(&sc->mu);
        MsgBuff* out = take_pend(sc, node, wait, &drop);
        pthread_mutex_unlock(&sc->mu);
        if (out) transmit(out);
        free_udp_buff(drop);
    }
}

}  // namespace

bool udp_reaches(uint16_t node) { return send_ctl(node, 0) != nullptr; }

void udp_set_wire(UdpWireFn fn) { wire_fn = fn; }

void udp_init_controls() {
    if (peers) return;
    if (max_send_win > MSG_WIN_MAX) max_send_win = MSG_WIN_MAX;
    if (max_send_win < 1) max_send_win = 1;
    gate_num = msg_gate_num >= 1 && msg_gate_num <= CLU_MAX_GATES ? msg_gate_num : 1;
    init_msg_buffs();
    peer_cap = max_node_num > 0 ? max_node_num : 1;
    peers = new PeerCtls[(size_t)peer_cap]();
    // Controls for the listed nodes only: a record of 2 x 2,048 slots per gate
    // for every possible node id would be gigabytes at MAX_NODES 65,535.
    for (int32_t id = 1; id <= peer_cap; id++) {
        if (!clu_nodes || clu_nodes[id - 1].node_id != id || id == my_node_id) continue;
        PeerCtls& p = peers[id - 1];
        p.send = new SendCtl[(size_t)gate_num]();
        p.recv = new RecvCtl[(size_t)gate_num]();
        for (int g = 0; g < gate_num; g++) {
            init_send(&p.send[g]);
            pthread_mutex_init(&p.recv[g].mu, nullptr);
        }
    }
    set_msg_handler(7, on_msg_slip);
    set_msg_handler(MSG_GATHER, on_msg_batch);
}

void init_upd_comm() {
    udp_init_controls();
    if (max_node_num <= 1) return;
    const CluNode& me = clu_nodes[my_node_id - 1];
    for (int g = 0; g < gate_num; g++) {
        uint16_t port = ntohs(me.gates[g].port);
        int r = bind_udp(me.gates[g].ip, port);
        if (r < 0) bind_failed(true, port);
        int len = 8388608;
        setsockopt(r, SOL_SOCKET, SO_RCVBUF, &len, sizeof len);
        int s = bind_udp(me.gates[g].ip, (uint16_t)(port + 20));
        if (s < 0) bind_failed(false, port + 20);
        recv_socks[g] = r;
        send_socks[g] = s;
    }
    set_thd_loop(THD_UDP_RECV, udp_read_loop);
    set_thd_loop(THD_UDP_MAINT, udp_maint_loop);
    make_udp_recv_thd(gate_num);
    make_udp_maint_thd(1);
}

void udp_post_remote(uint16_t node, MsgBuff* m) {
    if (m->head.kind < MSG_SEQ_KIND) {
        udp_send_buff(m->gate & 0x0F, m);
        free_udp_buff(m);
        return;
    }
    // What this thread gathered leaves before anything it posts after.
    if (thd_batched) udp_flush_batched();
    SendCtl* sc = send_ctl(node, m->gate & 0x0F);
    if (!sc || !alive(node)) {
        free_udp_buff(m);
        return;
    }
    MsgBuff* drop = nullptr;
    pthread_mutex_lock(&sc->mu);
    // The batch gathered on this gate was posted before m: it goes first.
    MsgBuff* before = take_pend(sc, node, true, &drop);
    if (before && !has_room(sc)) {
        // Claimed, it leaves before m waits for room (invariant 8).
        pthread_mutex_unlock(&sc->mu);
        transmit(before);
        before = nullptr;
        pthread_mutex_lock(&sc->mu);
    }
    if (!wait_room(sc, node)) {
        pthread_mutex_unlock(&sc->mu);
        if (before) transmit(before);
        free_udp_buff(drop);
        free_udp_buff(m);
        return;
    }
    claim(sc, m);
    pthread_mutex_unlock(&sc->mu);
    if (before) transmit(before);
    transmit(m);
    free_udp_buff(drop);
}

bool msg_gatherable(const MsgHead& h) {
    uint32_t need = h.kind == 62 || h.kind == 24 ? 56u
                    : h.kind == 63               ? 32u
                    : h.kind == 46 || h.kind == 47 ? 48u
                    : h.kind == 43               ? 45u
                                                 : 0u;
    return need && h.len >= need && h.len <= (uint32_t)MSG_GATHER_ITEM_MAX;
}

void udp_post_batched(uint16_t node, MsgBuff* m) {
    uint32_t len = m->head.len;
    if (m->next || !msg_gatherable(m->head) || len + sizeof(MsgHead) > (uint32_t)max_msg_size) {
        udp_post_remote(node, m);
        return;
    }
    SendCtl* sc = send_ctl(node, m->gate & 0x0F);
    if (!sc || !alive(node)) {
        free_udp_buff(m);
        return;
    }
    MsgBuff* out = nullptr;
    MsgBuff* drop = nullptr;
    MsgBuff* spent = nullptr;
    pthread_mutex_lock(&sc->mu);
    // A batch without room for m leaves first.
    if (sc->pend && sc->pend->head.len + len > (uint32_t)max_msg_size) out = take_pend(sc, node, true, &drop);
    bool dead = drop || !alive(node);
    if (dead) {
        spent = m;
    } else if (MsgBuff* b = sc->pend) {
        memcpy(b->data() + b->head.len, m->data(), len);
        b->head.len += len;
        spent = m;
    } else {
        // m becomes the batch: its datagram moves behind the batch's header.
        memmove(m->data() + sizeof(MsgHead), m->data(), len);
        memset(&m->head, 0, sizeof(MsgHead));
        m->head.kind = MSG_GATHER;
        m->head.len = (uint32_t)sizeof(MsgHead) + len;
        m->head.src = (uint16_t)my_node_id;
        m->head.dst = node;
        m->head.send_cnt = 1;
        m->send_cnt = 1;
        sc->pend = m;
    }
    if (!dead && node <= 64) thd_batched |= 1ull << (node - 1);
    pthread_mutex_unlock(&sc->mu);
    if (out) transmit(out);
    free_udp_buff(drop);
    free_udp_buff(spent);
}

void udp_post_joined(uint16_t node, MsgBuff* m) {
    uint32_t len = m->head.len;
    if (node < 1 || node > 64 || m->next || !msg_gatherable(m->head)) {
        udp_post_remote(node, m);
        return;
    }
    SendCtl* sc = send_ctl(node, m->gate & 0x0F);
    if (!sc) {
        udp_post_remote(node, m);
        return;
    }
    bool joined = false;
    pthread_mutex_lock(&sc->mu);
    // Only a batch still gathering, with room: one already claimed has its
    // sequence, and m after it keeps the order as a post of its own.
    if (MsgBuff* b = sc->pend; b && alive(node) && b->head.len + len <= (uint32_t)max_msg_size) {
        memcpy(b->data() + b->head.len, m->data(), len);
        b->head.len += len;
        joined = true;
    }
    pthread_mutex_unlock(&sc->mu);
    if (!joined) {
        udp_post_remote(node, m);
        return;
    }
    free_udp_buff(m);
    // The batch may be another thread's: it leaves now all the same.
    thd_batched |= 1ull << (node - 1);
    udp_flush_batched();
}

void udp_post_answer(uint16_t node, MsgBuff* m) {
    if (!pass_more || node < 1 || node > 64 || m->next || !msg_gatherable(m->head)) {
        udp_post_joined(node, m);
        return;
    }
    pass_answered |= 1ull << (node - 1);
    udp_post_batched(node, m);
}

void udp_end_pass() {
    pass_more = false;
    uint64_t mask = pass_answered;
    pass_answered = 0;
    for (uint16_t n = 1; mask && n <= 64; n++, mask >>= 1)
        if (mask & 1) flush_node(n, true);
}

void udp_flush_batched() {
    uint64_t mask = thd_batched;
    thd_batched = 0;
    for (uint16_t n = 1; mask && n <= 64; n++, mask >>= 1)
        if (mask & 1) flush_node(n, true);
}

void udp_send_msg(int gate, uint16_t node, MsgHead* m) {
    if (!clu_nodes || node == 0 || node > max_node_num) return;
    uint8_t d[512];
    if (m->len < sizeof(MsgHead) || m->len > sizeof d - MSG_MAC_LEN) return;
    memcpy(d, m, m->len);
    wire_send(gate, node, d);
}

void udp_send_buff(int gate, MsgBuff* m) {
    uint16_t node = m->head.dst;
    int used = pick_gate(node, gate);
    if (used < 0) return;
    uint16_t n = 0;
    for (MsgBuff* b = m; b; b = b->next) n++;
    m->head.send_cnt = m->send_cnt;
    uint16_t i = 1;
    for (MsgBuff* b = m->next; b; b = b->next, i++) {
        b->head.dst = node;
        b->head.frag_idx = i;
        b->head.frag_cnt = n;
        b->head.gates = (uint8_t)(gate & 0x0F);
        b->head.seq = m->head.seq;
        b->head.send_cnt = m->send_cnt;
        wire_send(used, node, b->data());
    }
    m->head.frag_idx = 0;
    m->head.frag_cnt = n;
    m->head.gates = (uint8_t)(gate & 0x0F);
    wire_send(used, node, m->data());
}

void udp_on_datagram(MsgBuff* b, size_t n, uint32_t from_ip, uint16_t from_port, uint64_t now, bool more) {
    pass_more = more;
    MsgHead& h = b->head;
    uint8_t* d = b->data();
    uint16_t src = h.src;
    int used = h.gates >> 4;
    int chosen = h.gates & 0x0F;
    bool ok = n >= sizeof(MsgHead) + MSG_MAC_LEN && h.len == n - MSG_MAC_LEN && h.len >= min_len(h.kind) &&
              h.len <= (uint32_t)max_msg_size && h.frag_cnt >= 1 && h.frag_idx < h.frag_cnt && clu_nodes &&
              src >= 1 && src <= max_node_num && clu_nodes[src - 1].node_id == src && src != my_node_id &&
              h.dst == my_node_id && used < gate_num && chosen < gate_num &&
              source_matches(src, used, from_ip, from_port);
    if (ok) {
        uint8_t got[MSG_MAC_LEN], want[MSG_MAC_LEN];
        memcpy(got, d + h.len, MSG_MAC_LEN);
        int64_t inc = msg_kind_before_join(h.kind) ? 0 : clu_incarn(src);
        uint8_t diff = 0;
        if (!msg_mac(d, h.len, inc, want)) diff = 1;
        for (int i = 0; i < MSG_MAC_LEN; i++) diff |= (uint8_t)(got[i] ^ want[i]);
        if (diff) {
            // Checked against the incarnation of a node this node counts
            // alive (or none, for the kinds sent before the join), a wrong
            // MAC means another key. A node that does not know the sender's
            // incarnation yet (it is joining: the configuration poll brings
            // it), or only an old one (the sender restarted and its join
            // notice has not come), cannot check the datagram: dropped and
            // counted, but it says nothing of the key.
            if (msg_kind_before_join(h.kind) || (inc != 0 && alive(src))) {
                __atomic_add_fetch(&udp_key_err_num, 1, __ATOMIC_RELAXED);
                key_mismatch(src);
            }
            ok = false;
        }
    }
    if (ok && msg_have_crc) {
        uint16_t crc = h.crc;
        h.crc = 0;
        ok = msg_crc16(d, h.len) == crc;
        h.crc = crc;
    }
    if (!ok) {
        __atomic_add_fetch(&udp_drop_num, 1, __ATOMIC_RELAXED);
        free_udp_buff(b);
        return;
    }
    __atomic_add_fetch(&recv_msg_num, 1, __ATOMIC_RELAXED);
    b->next = nullptr;
    if (h.kind < MSG_SEQ_KIND) {
        msg_handler1(b);
        return;
    }
    // Sequenced kinds count only from a node that is alive, but for the
    // kinds of the handshake phase (22 and below).
    if (!alive(src) && h.kind > 22) {
        free_udp_buff(b);
        return;
    }
    on_sequenced(b, now);
}

void on_msg_slip(MsgBuff* m) {
    uint16_t src = m->head.src;
    if (m->head.len < MSG_SLIP_LEN || !alive(src)) return;
    const MsgSlip* s = (const MsgSlip*)m->data();
    int gate = m->head.gates & 0x0F;
    SendCtl* sc = send_ctl(src, gate);
    if (!sc) return;
    uint32_t up_to = m->head.seq;
    uint32_t from = s->from;
    uint64_t now = __atomic_load_n(&udp_maint_time, __ATOMIC_RELAXED);
    MsgBuff* freed[MSG_WIN_SLOTS];
    int nfreed = 0;
    pthread_mutex_lock(&sc->mu);
    // An acknowledgement of sequences never sent is a confused or stale
    // peer's; it changes nothing.
    if (newer(up_to, sc->next) || newer(from, sc->next) || newer(from, up_to)) {
        pthread_mutex_unlock(&sc->mu);
        return;
    }
    while (newer(from, sc->acked)) {
        uint32_t q = ++sc->acked;
        if (MsgBuff* b = sc->slots[q % MSG_WIN_SLOTS].buf.exchange(nullptr)) freed[nfreed++] = b;
    }
    while (newer(up_to, sc->acked)) {
        uint32_t q = ++sc->acked;
        SendSlot& sl = sc->slots[q % MSG_WIN_SLOTS];
        MsgBuff* b = sl.buf.exchange(nullptr);
        if (!b) continue;
        uint32_t k = q - from - 1;
        if (k < 32 && (k & 1) && b->send_cnt == s->sent[k]) {
            int64_t sample = (int64_t)(now - sl.tick) - s->waited[k];
            rtt_sample(sc, sample >= 1 ? (int32_t)(sample < 1000000 ? sample : 1000000) : 1, q);
        }
        freed[nfreed++] = b;
    }
    int sel = s->sel_num < 40 ? s->sel_num : 40;
    for (int k = 0; k < sel; k++) {
        int bits = (s->sel[k / 4] >> ((k % 4) * 2)) & 3;
        uint32_t q = sc->acked + 1 + (uint32_t)k;
        if (newer(q, sc->next)) break;
        SendSlot& sl = sc->slots[q % MSG_WIN_SLOTS];
        if (bits & 1) {
            if (MsgBuff* b = sl.buf.exchange(nullptr)) freed[nfreed++] = b;
        } else if (bits & 2) {
            MsgBuff* b = sl.buf.load();
            if (b && !__atomic_load_n(&b->in_flight, __ATOMIC_ACQUIRE)) {
                if (b->send_cnt < 127) b->send_cnt++;
                sl.tick = now;
                sl.timeout = (uint8_t)sc->rto;
                udp_send_buff(gate, b);
                __atomic_add_fetch(&total_req_resend_num, 1, __ATOMIC_RELAXED);
            }
        }
    }
    pthread_mutex_unlock(&sc->mu);
    pthread_cond_broadcast(&sc->room);
    for (int i = 0; i < nfreed; i++) free_udp_buff(freed[i]);
}

void udp_maint_round(uint64_t now) {
    if (!peers) return;
    for (int32_t id = 1; id <= clu_node_num && id <= peer_cap; id++) {
        PeerCtls& p = peers[id - 1];
        if (!p.send) continue;
        // A batch that no later post or wait took leaves within a tick.
        flush_node((uint16_t)id, false);
        for (int g = 0; g < gate_num; g++) {
            RecvCtl* rc = &p.recv[g];
            if (rc->ack_tick + 2 <= now && __atomic_load_n(&rc->acked, __ATOMIC_RELAXED) !=
                                               __atomic_load_n(&rc->delivered, __ATOMIC_RELAXED)) {
                pthread_mutex_lock(&rc->mu);
                if (rc->acked != rc->delivered) send_ack((uint16_t)id, g, rc, now);
                pthread_mutex_unlock(&rc->mu);
            }
            SendCtl* sc = &p.send[g];
            uint32_t acked = __atomic_load_n(&sc->acked, __ATOMIC_RELAXED);
            if (acked == __atomic_load_n(&sc->next, __ATOMIC_RELAXED)) continue;
            pthread_mutex_lock(&sc->mu);
            for (uint32_t k = 0; k < 32; k++) {
                uint32_t q = sc->acked + 1 + k;
                if (newer(q, sc->next)) break;
                SendSlot& sl = sc->slots[q % MSG_WIN_SLOTS];
                MsgBuff* b = sl.buf.load(std::memory_order_acquire);
                if (!b || __atomic_load_n(&b->in_flight, __ATOMIC_ACQUIRE) || sl.tick + sl.timeout >= now) continue;
                if (b->send_cnt < 127) b->send_cnt++;
                sl.tick = now;
                sl.timeout = (uint8_t)sc->rto;
                __atomic_store_n(&b->in_flight, 1, __ATOMIC_RELEASE);
                udp_send_buff(g, b);
                __atomic_store_n(&b->in_flight, 0, __ATOMIC_RELEASE);
                __atomic_add_fetch(&total_resend_num, 1, __ATOMIC_RELAXED);
            }
            pthread_mutex_unlock(&sc->mu);
        }
    }
}

void udp_on_node_dead(uint16_t node) {
    // Stamped when the reset is done: a message of the life that ended was
    // delivered under a receive mutex before the reset took it, so its
    // stamp is older; one of a new life comes after (its incarnation is set
    // after this reset, and a node not alive here is delivered nothing).
    struct Gone {
        uint16_t n;
        int64_t life;
        ~Gone() { note_node_gone(n, life); }
    } gone{node, clu_incarn(node)};
    PeerCtls* p = peer(node);
    if (!p || !p->send) return;
    for (int g = 0; g < gate_num; g++) {
        SendCtl* sc = &p->send[g];
        MsgBuff* freed = nullptr;
        pthread_mutex_lock(&sc->mu);
        for (auto& sl : sc->slots) {
            if (MsgBuff* b = sl.buf.exchange(nullptr)) {
                // Chained through free_next, which no window user touches.
                b->free_next = freed;
                freed = b;
            }
            sl.tick = 0;
            sl.timeout = 0;
        }
        if (MsgBuff* b = sc->pend) {
            b->free_next = freed;
            freed = b;
            sc->pend = nullptr;
        }
        sc->next = sc->acked = 0;
        sc->srtt8 = sc->mdev4 = sc->mdev_max = sc->rttvar = 0;
        sc->rtt_seq = 0;
        sc->rto = MSG_RTO_MAX;
        sc->win = max_send_win;
        pthread_mutex_unlock(&sc->mu);
        pthread_cond_broadcast(&sc->room);
        while (freed) {
            MsgBuff* next = freed->free_next;
            free_udp_buff(freed);
            freed = next;
        }
        RecvCtl* rc = &p->recv[g];
        MsgBuff* held = nullptr;
        pthread_mutex_lock(&rc->mu);
        rc->high = rc->delivered = rc->acked = 0;
        rc->ack_tick = rc->deliver_tick = 0;
        for (auto& sl : rc->slots) {
            if (sl.msg) {
                sl.msg->free_next = held;
                held = sl.msg;
            }
            sl = RecvSlot{};
        }
        pthread_mutex_unlock(&rc->mu);
        while (held) {
            MsgBuff* next = held->free_next;
            free_udp_buff(held);
            held = next;
        }
    }
}

// The debug-print switch of the server variables (absent from the transport's
// own tests).
extern bool g_debug_print __attribute__((weak));

void print_resend_num() {
    static int64_t last_resend = -1, last_discard = -1, lmax = 0, smax = 0;
    if (!&g_debug_print || !g_debug_print) return;
    int64_t r = __atomic_load_n(&total_resend_num, __ATOMIC_RELAXED);
    int64_t d = __atomic_load_n(&total_discard_num, __ATOMIC_RELAXED);
    if (r != last_resend) printf("Resend:%lld \r\n", (long long)(last_resend = r));
    if (d != last_discard) printf("Discard:%lld \r\n", (long long)(last_discard = d));
    if (lmsg_buff_num > lmax) printf("lmsg_buff_max:%lld \r\n", (long long)(lmax = lmsg_buff_num));
    if (smsg_buff_num > smax) printf("smsg_buff_max:%lld \r\n", (long long)(smax = smsg_buff_num));
}

int udp_rto(uint16_t node, int gate) {
    SendCtl* sc = send_ctl(node, gate);
    return sc ? sc->rto : -1;
}

uint32_t udp_acked(uint16_t node, int gate) {
    SendCtl* sc = send_ctl(node, gate);
    return sc ? sc->acked : 0;
}

uint32_t udp_delivered(uint16_t node, int gate) {
    RecvCtl* rc = recv_ctl(node, gate);
    return rc ? rc->delivered : 0;
}

void udp_set_window(int win) {
    if (!peers) return;
    for (int32_t id = 1; id <= peer_cap; id++)
        if (peers[id - 1].send)
            for (int g = 0; g < gate_num; g++) peers[id - 1].send[g].win = win;
}
