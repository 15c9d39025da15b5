// Cluster membership.
//
// Node states (clu_nodes[].state) and who moves them:
//   0 to be detected --admitted by the active master (on_msg_handshake)--> 2 alive
//   0 --the active master ends its cold-start handshake (join_cluster)--> 4
//   2 --declared dead (a master's death detection, or a code-3 notice)--> 3
//   3 --its recovery ends (on_node_dead step 23)--> 4
//   4 --a later admission--> 2
// Invariants:
//  1. Only the active master admits nodes and declares plain nodes dead; only
//     the standby declares the active master dead. A node-state notice counts
//     only from a master, a halt notice and a barrier release only from the
//     active master (on_msg_*).
//  2. deading_num counts each declared death once per incarnation of the dead
//     node and is decremented once, at the end of its recovery.
//  3. While a death is handled (deading_num > 0) no handshake is answered.
//  4. A node that learns it was declared dead (a notice naming it, no master
//     answering its probes, or, for the standby, neither its master nor any
//     other node answering) stops with status 2; the watchdog starts it again
//     and it rejoins with a new incarnation.
//  5. Admissions run one at a time (admit_mu): a joining node's windows are
//     reset once, before anything of its new incarnation is posted to it.
#include "cluster/member.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/msg.h"
#include "cluster/msg_probe.h"
#include "cluster/rfc.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "cluster/udp.h"
#include "cluster/wait_tok.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"

int32_t clu_proc_stage;
pthread_rwlock_t pe_op_rwlock;
int32_t my_proc_stage;
int32_t tmp_clu_stage;
int32_t deading_num;

// The read-only switch of a node cut off from the others (sql/sys_vars.cpp
// owns the variable; weak so that the cluster's own tests link without it).
extern int32_t cluster_fault_level __attribute__((weak));

namespace {

#pragma pack(push, 1)
struct MsgHandShake {
    MsgHead h;
    uint8_t repair;      // 0x18
    uint8_t pad1[3];
    uint32_t version;    // 0x1c
    uint32_t msg_size;   // 0x20
    uint32_t tx_model;   // 0x24: the transaction model the sender runs (1, 2)
    int64_t incarn;      // 0x28: the sender's start time (its incarnation)
};
struct MsgShakeAck {
    MsgHead h;
    int32_t stage;       // 0x18
    int64_t incarn;      // 0x1c: the answering master's incarnation
};
struct MsgStatNot {
    MsgHead h;
    uint32_t node;       // 0x18
    uint32_t code;       // 0x1c
    uint8_t pad[8];
    uint8_t repair;      // 0x28
    uint8_t pad2[7];
};
struct MsgBarrNot {
    MsgHead h;
    uint64_t tok;        // 0x18: opaque wait token
    uint32_t number;     // 0x20
    uint32_t pad;
};
struct MsgHaltNot {
    MsgHead h;
    uint8_t first;       // 0x18
    uint8_t immediate;   // 0x19
    uint8_t pad[2];
};
#pragma pack(pop)
static_assert(sizeof(MsgHandShake) == 48, "handshake");
static_assert(sizeof(MsgShakeAck) == 36, "handshake answer");
static_assert(sizeof(MsgStatNot) == 48, "node state notice");
static_assert(sizeof(MsgBarrNot) == 40, "barrier notice");
static_assert(sizeof(MsgHaltNot) == 28, "halt notice");

// Barrier slots: the token each node's waiting thread sent, per barrier.
std::atomic<uint64_t>* barr_toks[3];

// The lost-node queue.
struct LostNode {
    LostNode* next;
    uint16_t node;
};
LostNode* lost_head;
pthread_mutex_t lost_node_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t lost_node_sema;


// Admissions one at a time: two handshakes of a joining node taken by two
// task threads at once would both pass the state check, and the second's
// reset of the node's windows could drop what the first admission had
// already posted (its join notice), or leave this node's receive window
// behind the joining node's sequence for ever.
pthread_mutex_t admit_mu = PTHREAD_MUTEX_INITIALIZER;

// Even ticks since a master last answered this node's liveness probes.
std::atomic<int32_t> master_silence{0};

// Deaths counted per node incarnation: a code-3 notice and a recovery for
// the same death count it once.
std::atomic<int64_t>* dead_counted;

inline bool alive(int32_t id) {
    return id >= 1 && id <= max_node_num && clu_nodes[id - 1].node_id == id && clu_nodes[id - 1].state == NODE_ALIVE;
}
inline bool is_master(int32_t id) {
    return id >= 1 && id <= max_node_num && (clu_nodes[id - 1].roles & CLU_ROLE_MASTER);
}
inline bool i_am_active_master() { return active_master(0) == my_node_id; }
inline bool i_am_standby() {
    return is_master(my_node_id) && (clu_nodes[my_node_id - 1].roles & CLU_ROLE_STANDBY);
}
inline int fault_level() { return &cluster_fault_level ? cluster_fault_level : 0; }

int lowest_up_gate(int32_t id) {
    for (int g = 0; g < msg_gate_num; g++)
        if (clu_nodes[id - 1].gates[g].up) return g;
    return -1;
}

void send_bare(int kind, int gate, int32_t node, int gate_in_high = -1, uint16_t spec = 0, uint32_t seq = 0) {
    MsgHead h{};
    h.kind = (uint8_t)kind;
    h.kind_spec = spec;
    h.seq = seq;
    h.frag_cnt = 1;
    h.len = sizeof(MsgHead);
    h.gates = (uint8_t)(gate_in_high >= 0 ? gate_in_high << 4 : gate << 4);
    udp_send_msg(gate, (uint16_t)node, &h);
}

void probe_all_gates_twice(int32_t node) {
    for (int r = 0; r < 2; r++) {
        for (int g = 0; g < msg_gate_num; g++) send_bare(3, g, node);
        usleep(10 * 1000);
    }
}

// Counts a node's death once for its current incarnation.
bool count_death_once(uint16_t node) {
    int64_t inc = clu_incarn(node);
    int64_t prev = dead_counted[node].load();
    if (prev == inc && inc != 0) return false;
    if (!dead_counted[node].compare_exchange_strong(prev, inc)) return false;
    __atomic_add_fetch(&deading_num, 1, __ATOMIC_SEQ_CST);
    return true;
}

MsgBuff* new_msg(int kind, uint32_t len) {
    MsgBuff* m = alloc_udp_lbuff(-1);
    memset(m->data(), 0, len);
    m->head.kind = (uint8_t)kind;
    m->head.len = len;
    m->head.frag_cnt = 1;
    return m;
}

[[noreturn]] void stop_declared_dead(const char* why) {
    printf("%s\r\n", why);
    fflush(stdout);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "%s", why);
    sys_exit(2);
}

void mark_node_dead(uint16_t node, bool master_side) {
    count_death_once(node);
    clu_nodes[node - 1].miss_beat = 0;
    clu_nodes[node - 1].state = NODE_DEAD;
    // A wait on the node ends now, whatever this node is busy with (the
    // recovery of another death may be waiting on it).
    release_node_waiters(node);
    if (master_side) {
        // The fault level: a master that has lost every other node counts as
        // cut off and goes read-only.
        if (enable_node_degrade && &cluster_fault_level && cluster_fault_level == 0 && clu_node_num > 2) {
            bool all_gone = true;
            for (int32_t i = 1; i <= clu_node_num; i++) {
                if (i == my_node_id || clu_nodes[i - 1].node_id != i) continue;
                // Unreachable: silent past half the death delay, and at
                // least two rounds (a counter of 1 is the round that has not
                // seen its heartbeat yet).
                int32_t limit = node_dead_delay / 2 > 1 ? node_dead_delay / 2 : 1;
                if (alive(i) && clu_nodes[i - 1].miss_beat <= limit) all_gone = false;
            }
            if (all_gone) cluster_fault_level = 1;
        }
    }
    report_node_lost(node);
}

}  // namespace

void reload_domain_ip(int32_t id) {
    CluNode& n = clu_nodes[id - 1];
    for (int g = 0; g < msg_gate_num; g++) {
        if (!n.gates[g].host) continue;
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        if (getaddrinfo(n.gates[g].host, nullptr, &hints, &res) != 0 || !res) return;
        int count = 0;
        uint32_t ip = 0;
        for (addrinfo* a = res; a; a = a->ai_next, count++) ip = ((sockaddr_in*)a->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
        if (count != 1) return;
        if (ip != n.gates[g].ip) {
            n.gates[g].ip = ip;
            in_addr a{ip};
            reg_sys_trace("HANDSHAKE", "update node %d %s ip to %s", id, n.gates[g].host, inet_ntoa(a));
        }
    }
}

namespace {

// ---- the maintenance thread ----

void maint_udp_gates() {
    for (int32_t id = 1; id <= clu_node_num; id++) {
        CluNode& n = clu_nodes[id - 1];
        if (n.node_id != id || id == my_node_id) continue;
        for (int g = 0; g < msg_gate_num; g++) {
            CluGate& gt = n.gates[g];
            if (gt.miss_num < 1000) gt.miss_num++;
            if (gt.miss_num > 1) send_bare(1, g, id);
            // A gate answers the probe sent at count 2, so it is down only
            // after a probe went unanswered, however small node_dead_delay.
            if (gt.miss_num >= (node_dead_delay > 3 ? node_dead_delay : 3)) gt.up = 0;
        }
    }
}

void heartbeat_to(int32_t id, uint16_t spec = 0) {
    if (id < 1 || id > max_node_num) return;
    int g = lowest_up_gate(id);
    if (g >= 0) send_bare(4, g, id, -1, spec);
}

int64_t mono_ms();

// The standby numbers each round of its asks to the other nodes (in the
// datagram's sequence field, which the unsequenced kinds leave free; 0 is
// no number) and keeps the send times of the last ASKS_KEPT; the answer
// carries the number back, so its word is no older than that ask. What
// waited in the standby's socket while it stood still (paused, starved)
// answers asks sent before, and counts for what it is: as old as they.
constexpr int ASKS_KEPT = 8;
struct StandbyAsk {
    uint32_t no = 0;
    int64_t at = 0;
};
std::mutex asks_mu;
StandbyAsk standby_asks[ASKS_KEPT];
uint32_t standby_ask_seq;  // under asks_mu

uint32_t number_ask() {
    std::lock_guard<std::mutex> g(asks_mu);
    if (++standby_ask_seq == 0) standby_ask_seq = 1;
    standby_asks[standby_ask_seq % ASKS_KEPT] = {standby_ask_seq, mono_ms()};
    return standby_ask_seq;
}

// When ask no was sent (0: no number, or not kept).
int64_t ask_sent_ms(uint32_t no) {
    if (!no) return 0;
    std::lock_guard<std::mutex> g(asks_mu);
    const StandbyAsk& a = standby_asks[no % ASKS_KEPT];
    return a.no == no ? a.at : 0;
}

// The standby asks the other nodes whether they still count it while its
// active master is silent: a liveness probe is answered only by a node that
// holds the asker alive, and the answer to an ask of the last VIEW_FRESH_MS
// resets that node's counter here (the standby keeps no other use of those
// counters) and says how long that node has not heard the active master
// (quiet_report). The even rounds count the asks; the odd ones ask only,
// so that the word the standby weighs at its judgement is at most a round
// old.
void ask_others(int32_t mirror, bool count) {
    const uint32_t no = number_ask();
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == my_node_id || i == mirror || !alive(i)) continue;
        CluNode& o = clu_nodes[i - 1];
        if (count && o.miss_beat < 1000) o.miss_beat++;
        for (int g = 0; g < msg_gate_num; g++) send_bare(3, g, i, -1, 0, no);
    }
}

bool held_by_others(int64_t now);
bool partner_deaf(int64_t now);

// The answer of a node that is no master to a master's unnumbered liveness
// probe carries, in kind_spec, VIEW_REPORT and how long (in tenths of a
// second, at most 0x7fff) it has not heard the node it counts as the active
// master. The masters' numbered probes and every other answer keep their
// own kind_spec; the standby reads the report only from nodes that are no
// master.
constexpr uint16_t VIEW_REPORT = 0x8000;
// A report older than this counts for nothing (the standby asks every
// round; one lost answer is allowed for).
constexpr int64_t VIEW_FRESH_MS = 2500;
// A node that is no master also says, in the heartbeat it sends the active
// master every round, how long it has not heard it (VIEW_REPORT | HOLD_REPORT
// and the tenths, at most 0x3fff): its hold, the active master's evidence
// that the standby cannot take it over at node_dead_delay. It gives none
// within HOLD_GAP_MS of its last report that could count as losing the
// active master (lost_said_ms), so that a hold and a word the standby may
// still weigh (VIEW_FRESH_MS) never overlap. The standby reads no hold as
// a word.
constexpr uint16_t HOLD_REPORT = 0x4000;
constexpr int64_t HOLD_GAP_MS = VIEW_FRESH_MS + 1500;
// What a hold leaves for the datagrams' way both ends and the clocks' rates.
constexpr int64_t HOLD_MARGIN_MS = 1000;
// The active master hears its standby only while the standby answers its
// numbered probes: with none answered of those sent in the last DEAF_MS,
// it neither answers the standby's probes nor counts its datagrams as
// hearing it (partner_deaf).
constexpr int64_t DEAF_MS = 1500;

// The silence (ms) after which a node's word says it lost the active master.
int64_t lost_quiet_ms() { return (int64_t)node_dead_delay * 2000 - 2000; }

// Whether a node other than this one and id is alive here; one that is no
// master too (only such a node gives a word or a hold).
bool third_alive(int32_t id, bool no_master = false) {
    for (int32_t i = 1; i <= clu_node_num; i++)
        if (i != my_node_id && i != id && alive(i) && !(no_master && is_master(i))) return true;
    return false;
}

// The standby's quick take-over: with node_dead_delay 3 or more, every
// other node it counts alive has answered within VIEW_FRESH_MS that it too
// has not heard the active master for node_dead_delay less one periods or
// longer (and at least one such node exists). The masters' own silence
// alone (a cut between the two, the others hearing both) is settled by the
// active master, which declares the standby dead at node_dead_delay; the
// standby then waits its old limit, by which the others no longer answer it.
bool others_lost_it(int32_t silent) {
    if (node_dead_delay < 3) return false;
    const int64_t now = mono_ms(), quiet = (int64_t)node_dead_delay * 2000 - 2000;
    bool any = false;
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == my_node_id || i == silent || !alive(i)) continue;
        const CluNode& o = clu_nodes[i - 1];
        int64_t at = __atomic_load_n(&o.view_at_ms, __ATOMIC_ACQUIRE);
        if (!at || now - at > VIEW_FRESH_MS || __atomic_load_n(&o.view_quiet_ms, __ATOMIC_ACQUIRE) < quiet)
            return false;
        any = true;
    }
    return any;
}

// What a master finds when a node's silence has passed the limit: another
// node (not this one, not the silent one) answered within the last rounds
// (its counter at most within) and at least two rounds after the silent one
// last did, none is left to ask (every other node is gone), or nobody
// answers. The two rounds: a master resumed after a pause reads the
// heartbeats that waited in its socket meanwhile, and a round may fall
// between the last one of one node and the last one of another, so two
// nodes that both gave it up differ by one round. With a death delay of one
// round that difference alone would count as an answer, and the master would
// declare the one node dead instead of stopping; a real death beside an
// answering node is declared one round later then. Longer delays are not
// changed by it.
enum class Others { ANSWER, NONE_LEFT, SILENT };
Others others_answer(int32_t silent, int32_t within) {
    bool any_alive = false;
    int32_t quiet = clu_nodes[silent - 1].miss_beat;
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == my_node_id || i == silent || !alive(i)) continue;
        any_alive = true;
        int32_t beat = clu_nodes[i - 1].miss_beat;
        if (beat <= within && beat + 1 < quiet) return Others::ANSWER;
    }
    return any_alive ? Others::SILENT : Others::NONE_LEFT;
}

// Rounds a master waits past a node's limit while every other node is
// silent too, for answers held up by load, before it stops.
constexpr int32_t SILENT_GRACE = 3;

// A master's even-tick count of node id's silence, and its probes.
void bump_node(int32_t id, bool as_standby) {
    CluNode& n = clu_nodes[id - 1];
    if (n.miss_beat < 1000) n.miss_beat++;
    if (n.miss_beat > 1 && n.state == NODE_ALIVE) {
        probe_all_gates_twice(id);
        if (as_standby) ask_others(id, true);
    }
}

}  // namespace

bool standby_judgement_due(int32_t id, int32_t limit) {
    const CluNode& n = clu_nodes[id - 1];
    if (n.state != NODE_ALIVE) return false;
    if (n.miss_beat > limit) return true;
    // With no other node alive the two masters are a pair: the active
    // master's lease lapsed a period before, and nobody else's word could
    // settle a cut between the two (the active master judges the standby
    // at the delay then, whichever limit the standby keeps).
    return n.miss_beat > node_dead_delay && node_dead_delay >= 3 && (others_lost_it(id) || !third_alive(id));
}

bool partner_judgement_due(int32_t id) {
    const CluNode& n = clu_nodes[id - 1];
    if (n.miss_beat <= node_dead_delay || n.state != NODE_ALIVE) return false;
    return node_dead_delay < 3 || !third_alive(id, true) || held_by_others(mono_ms());
}

namespace {

// A master's answer to its partner's numbered probe and its judgement of
// the partner exclude each other: an answer sent once the judgement has
// begun would renew the partner's lease from a probe just sent, while this
// master declares the partner dead. The answer goes out only while the
// partner is alive (on_msg_heart_detect); the judgement takes effect only
// if no probe reset the count meanwhile, and marks the partner dead under
// the same lock.
std::mutex partner_mu;

bool claim_partner(int32_t id) {
    if (id != mirror_nid) return true;
    std::lock_guard<std::mutex> g(partner_mu);
    CluNode& n = clu_nodes[id - 1];
    if (n.miss_beat <= node_dead_delay || n.state != NODE_ALIVE) return false;
    n.state = NODE_DEAD;
    return true;
}

// A master's judgement of node id once every node's count is bumped; the
// standby's of its active master when standby_judgement_due.
void judge_node(int32_t id, int32_t limit, bool as_standby) {
    CluNode& n = clu_nodes[id - 1];
    if (as_standby ? !standby_judgement_due(id, limit) : (n.miss_beat <= limit || n.state != NODE_ALIVE)) return;
    if (as_standby) {
        // A silent active master and silent other nodes mean this node is
        // the one they gave up: it was paused or cut off past its death
        // detection and declared dead. Taking over would make a second
        // master that declares the others dead; it stops to rejoin instead.
        Others o = others_answer(id, 2);
        if (o == Others::SILENT) {
            if (n.miss_beat <= limit + SILENT_GRACE) return;
            stop_declared_dead("Neither the active master nor any other node answers this standby master: it was "
                               "declared dead or is cut off. Stopping (status 2) to rejoin.");
        }
        if (!claim_partner(id)) return;
        // With every other node gone the standby is cut off from all but
        // what it takes over: it counts as read-only.
        if (o == Others::NONE_LEFT && enable_node_degrade && &cluster_fault_level && cluster_fault_level == 0 &&
            clu_node_num > 2)
            cluster_fault_level = 1;
        // The others' counters restart from here: as the new active master
        // this node judges them by its own heartbeats.
        for (int32_t i = 1; i <= clu_node_num; i++)
            if (i != my_node_id && i != id) clu_nodes[i - 1].miss_beat = 0;
    } else if (__atomic_load_n(&deading_num, __ATOMIC_ACQUIRE) == 0) {
        // The active master: every other node silent at once (none sent a
        // heartbeat within the last round) means the others gave this master
        // up (it was paused past its death detection and the standby took
        // over) or it is cut off; declaring them dead would make a second
        // cluster of one. It stops to rejoin instead. A pair with no third
        // node cannot tell, nor can a master already handling a death (the
        // nodes' heartbeats move to it during a take-over's recovery).
        if (others_answer(id, 1) == Others::SILENT) {
            if (n.miss_beat <= limit + SILENT_GRACE) return;
            stop_declared_dead("No other node answers this master any more: it was declared dead or is cut off. "
                               "Stopping (status 2) to rejoin.");
        }
    }
    // The active master judges its standby only while another node holds
    // it (says it still hears it): else the others may have given the
    // standby their word that they lost it, and the standby takes over at
    // the delay too. Their heartbeats reaching it prove nothing of its own
    // reaching them. Without a hold it waits: the standby's take-over
    // notice, or the others' silence once they follow it, stops it. A pair
    // (or masters alone: no master gives a hold) keeps the silence alone.
    if (!as_standby && id == mirror_nid && !partner_judgement_due(id)) return;
    if (!as_standby && !claim_partner(id)) return;
    mark_node_dead((uint16_t)id, !as_standby);
}

void clu_maint_loop(Thd* thd) {
    int64_t t = 0;
    for (;;) {
        usleep(1000 * 1000);
        thd->loop_num++;
        clu_maint_round(++t);
    }
}

void lost_node_loop(Thd* thd) {
    (void)thd;
    for (;;) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 1;
        sem_timedwait(&lost_node_sema, &ts);
        for (;;) {
            pthread_mutex_lock(&lost_node_spin);
            LostNode* e = lost_head;
            if (e) lost_head = e->next;
            pthread_mutex_unlock(&lost_node_spin);
            if (!e) break;
            uint16_t node = e->node;
            delete e;
            try {
                broadcast_node_state_msg(node, NODE_CODE_DEAD);
                report_node_dead(node);
            } catch (const LMEx1&) {
                break;
            }
        }
    }
}

void dead_proc_aux_loop(Thd*) {
    for (;;) {
        usleep(20 * 1000);
        if (__atomic_load_n(&deading_num, __ATOMIC_ACQUIRE) != 0) node_dead_proc_aux();
    }
}

void on_node_dead_event(SysEvent* ev) {
    uint16_t node = ev->u.node_dead.node;
    broadcast_node_state_msg(node, NODE_CODE_RECOVER);
    on_node_dead(node);
}

bool kbhit_key(int want) {
    if (!isatty(0)) return false;
    termios old{}, raw{};
    if (tcgetattr(0, &old) != 0) return false;
    raw = old;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    char c = 0;
    ssize_t r = read(0, &c, 1);
    tcsetattr(0, TCSANOW, &old);
    return r == 1 && (c == want || c == (want ^ 0x20));
}

// The transaction model this node runs, as init_trans_model chooses it: a
// snapshot of one model cannot read the commits of the other, so a node of
// another model is never admitted.
uint32_t own_tx_model() {
    if (transaction_model == 1 || transaction_model == 2) return (uint32_t)transaction_model;
    return clu_node_num > 1 ? 2 : 1;
}

void post_handshake(int32_t to) {
    if (to < 1 || to > max_node_num || to == my_node_id) return;
    MsgBuff* m = new_msg(5, sizeof(MsgHandShake));
    MsgHandShake* s = (MsgHandShake*)m->data();
    s->repair = clu_nodes[my_node_id - 1].repair;
    s->version = CLU_PROTO_VERSION;
    s->msg_size = (uint32_t)max_msg_size;
    s->tx_model = own_tx_model();
    s->incarn = clu_my_incarn;
    udp_post_msg((uint16_t)to, m);
}

[[noreturn]] void handshake_failed(int stage) {
    const char* say_text;
    const char* ev;
    if (stage == -4) {
        say_text = "\rHandshake failed,transaction_model not matched\r";
        ev = "Handshake failed,transaction_model not matched";
    } else if (stage == -3) {
        say_text = "\rHandshake failed,cluster.ini max_msg_size not matched\r";
        ev = "Handshake failed,cluseter.ini max_msg_size not matched";
    } else if (stage == -2) {
        say_text = "\rHandshake failed,database version not matched\r";
        ev = "Handshake failed,database version not matched";
    } else {
        say_text = "\rHandshake failed\r";
        ev = "Handshake failed";
    }
    printf("%s\n", say_text);
    fflush(stdout);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", ev);
    sys_exit(3);
}

int32_t alive_count() {
    int32_t n = 0;
    for (int32_t i = 1; i <= clu_node_num; i++)
        if (alive(i)) n++;
    return n;
}

}  // namespace

bool count_node_death(uint16_t node) { return count_death_once(node); }
bool node_alive(int32_t id) { return alive(id); }

int32_t master_silence_limit() { return node_dead_delay + 2; }

namespace {

// The pause fence of copies_current: the monotonic time of the last
// membership round, of the last gap found (0: none pending) and of the
// first heartbeat heard after it (0: none yet).
std::atomic<int64_t> last_round_ms{0}, gap_at_ms{0}, heard_after_gap_ms{0};
// The last heartbeat or liveness answer heard, and the last gap (kept
// after copies_current clears gap_at_ms).
std::atomic<int64_t> last_heard_ms{0}, last_gap_ms{0};
// The last answer of a master that counts this node alive (0: none yet).
std::atomic<int64_t> master_heard_ms{0};
// The last heartbeat or answer of the node this one counts as the active
// master (0: none yet).
std::atomic<int64_t> active_heard_ms{0};

// When this node last sent a word that could count as losing the active
// master (0: never).
std::atomic<int64_t> lost_said_ms{0};

// The word of a node that is no master, in its answer to a master's
// unnumbered probe.
uint16_t quiet_report() {
    int64_t heard = active_heard_ms.load();
    if (!heard) return 0;
    int64_t now = mono_ms(), tenths = (now - heard) / 100;
    if (now - heard >= lost_quiet_ms()) lost_said_ms.store(now);
    return (uint16_t)(VIEW_REPORT | (tenths > 0x3fff ? 0x3fff : tenths < 0 ? 0 : tenths));
}

// Its hold, in its heartbeat to the active master (0: none).
uint16_t hold_report() {
    if (node_dead_delay < 3 || !alive(active_master(0))) return 0;
    int64_t heard = active_heard_ms.load(), now = mono_ms(), said = lost_said_ms.load();
    if (!heard || (said && now - said <= HOLD_GAP_MS)) return 0;
    int64_t tenths = (now - heard) / 100;
    return (uint16_t)(VIEW_REPORT | HOLD_REPORT | (tenths > 0x3fff ? 0x3fff : tenths < 0 ? 0 : tenths));
}

int64_t mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The masters' leases on each other's answers. Every tick each master of
// a pair sends the other a liveness probe numbered in kind_spec (1 to
// 65535; an unnumbered probe has 0); the other answers with the number and
// counts the probe as hearing its partner. A lease runs from the send time
// of the newest probe answered, so a late or lost answer can only shorten
// it, and a heartbeat the partner sends unasked (which reaches this master
// whether or not this master's own reach the partner) never renews it.
// Sixteen send times are kept: an answer older than that renews nothing.
struct PartnerProbe {
    std::atomic<uint32_t> no{0};
    std::atomic<int64_t> at{0};
};
PartnerProbe partner_probes[16];
std::atomic<uint32_t> partner_probe_seq{0};
// The send time of the newest answered probe (0: none yet), or on the
// active master the standby's admission (the standby judges this master
// only once it has joined, later still).
std::atomic<int64_t> partner_answered_ms{0};

void probe_partner() {
    uint32_t k = partner_probe_seq.fetch_add(1) % 65535 + 1;
    PartnerProbe& p = partner_probes[k % 16];
    p.no.store(0);
    p.at.store(mono_ms());
    p.no.store(k);
    int g = lowest_up_gate(mirror_nid);
    if (g >= 0) send_bare(3, g, mirror_nid, -1, (uint16_t)k);
}

void partner_answered(uint16_t no) {
    const PartnerProbe& p = partner_probes[no % 16];
    if (p.no.load() != no) return;
    int64_t at = p.at.load(), prev = partner_answered_ms.load();
    while (at > prev && !partner_answered_ms.compare_exchange_weak(prev, at)) {
    }
}

// On the active master: another node, no master, alive here, whose latest
// hold came within VIEW_FRESH_MS and leaves the standby no take-over at the
// delay before now + HOLD_MARGIN_MS. A hold sent with the active master
// unheard for r says the node heard it r before; its next word counting as
// lost comes only once it has not heard it for node_dead_delay less one
// periods: after the hold's arrival less r plus that silence (less the
// margin for the way). An older word of it that the standby may still weigh
// lies more than HOLD_GAP_MS before the hold, so a take-over on it came
// before the hold, which the node, counting this master dead by then,
// would not have sent.
// Nodes the active master admitted whose join notice its standby has not
// answered yet (a cut between the masters holds the notice back): the
// standby does not count them, nor ask them for their word, so their hold
// counts for nothing here. Set at the admission, cleared once the notice
// was answered everywhere or the standby is gone (a standby that joins
// polls the whole node table).
std::atomic<uint8_t> partner_unaware[65536];

bool held_by_others(int64_t now) {
    if (node_dead_delay < 3 || !i_am_active_master()) return false;
    // A hold read as this node's own standstill ended may have waited in
    // its socket through it: its arrival says nothing of its age then.
    const int64_t gap = last_gap_ms.load();
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == my_node_id || i == mirror_nid || is_master(i) || !alive(i) || partner_unaware[i].load()) continue;
        const CluNode& o = clu_nodes[i - 1];
        int64_t at = __atomic_load_n(&o.hold_at_ms, __ATOMIC_ACQUIRE);
        if (!at || now < at || now - at > VIEW_FRESH_MS || at <= gap + HOLD_MARGIN_MS) continue;
        int64_t quiet = __atomic_load_n(&o.hold_quiet_ms, __ATOMIC_ACQUIRE);
        if (now < at - quiet + lost_quiet_ms() - HOLD_MARGIN_MS) return true;
    }
    return false;
}

// On the active master with a node alive that is no master (node_dead_delay
// 3 or more):
// the standby has answered none of its numbered probes sent in the last
// DEAF_MS. Its datagrams then still reach this master (a cut that only
// keeps this master's from it), but they count as hearing it no more and
// its probes are not answered: its lease lapses from the last answer
// sent, and this master's count of it runs as if it were silent, so that
// this master, which the others still hear, judges it at the delay. In a
// pair there is no hold to judge it by, and the standby takes over at the
// delay instead.
bool partner_deaf(int64_t now) {
    if (node_dead_delay < 3 || !i_am_active_master() || mirror_nid < 1 || !third_alive(mirror_nid, true)) return false;
    int64_t from = partner_answered_ms.load();
    return from && now - from > DEAF_MS;
}

// On the active master of a running cluster: its standby, alive here, has
// answered none of its numbered probes sent in the last DEAF_MS. A node
// admitted then would count (its hold) on this side only: the standby
// would not hear of it before the cut heals.
bool partner_unreachable(int64_t now) {
    if (!i_am_active_master() || mirror_nid < 1 || mirror_nid == my_node_id || !alive(mirror_nid)) return false;
    int64_t from = partner_answered_ms.load();
    return from && now - from > DEAF_MS;
}

// A round that comes pause_gap_ms() or more after the last one: this node
// stood still meanwhile. The fence is up before the round is: a statement
// that finds this round finds its gap too (published the other way round, a
// statement on the resumed node could see the new round and no gap yet, and
// read its own copy, left behind by a death declared during the pause).
// Only the membership thread runs rounds.
void note_round() {
    int64_t now = mono_ms(), last = last_round_ms.load();
    if (!last || now - last < pause_gap_ms() || clu_node_num <= 1) {
        last_round_ms.store(now);
        return;
    }
    heard_after_gap_ms.store(0);
    gap_at_ms.store(now);
    last_gap_ms.store(now);
    last_round_ms.store(now);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE",
                  "This node stood still for %ld ms: its copies are read through their major copies until the "
                  "cluster is heard again",
                  (long)(now - last));
}

// A node that is no master holds a lease on its own data while a master
// that counts it alive answers it: it asks every tick, and the active
// master declares it dead only after more than
// node_dead_delay even ticks without its heartbeats. A node cut off from
// the masters stops serving one period before that can have happened, so
// that no statement reads what the others may have moved on from (its
// major copies taken over, changes made without it). A node that has not
// been answered yet keeps no lease; nor does any such node below a delay
// of 3, where the asks come too seldom for a lease that both ends
// before the others can judge and outlasts one lost answer.
//
// The masters hold theirs on each other's answers (probe_partner), while
// each counts the other alive. The standby, like a node that is no master,
// is declared dead by the active master after more than node_dead_delay
// even ticks without its heartbeats: its lease lapses one period before
// (node_dead_delay 3 or more; not yet answered, it keeps none). The active
// master is taken over by the standby alone: after more than
// node_dead_delay even ticks without hearing it when every other node
// says it has lost it too (others_lost_it), else after node_dead_delay + 5
// (with another node answering the standby, or none left). With a delay
// of 3 or more its lease lapses as the standby's does, node_dead_delay
// less one periods after the newest answered probe was sent, one period
// before the earlier of the two; below 3 there is no quick take-over, and
// it lapses after node_dead_delay + 4. The standby counts the probe it
// answers as hearing this master, so its count starts no earlier than this
// lease does; the count needs more than node_dead_delay even ticks, each
// at least 2 s after the last, to pass the limit. While another node holds
// this master (held_by_others: it says it still hears it, and it gave the
// standby no word of losing it for HOLD_GAP_MS), the standby cannot take
// over at the delay, so the lease holds on to node_dead_delay + 4 periods,
// one before the standby's old limit: a standby silent for a few seconds,
// or cut off from this master's datagrams alone, no longer stops this
// master's own statements while it is judged. A majority of
// the other nodes answering would not do, since the standby takes over
// beside any one of them. A master whose partner is not alive in its view
// (one master, the partner declared dead, a lone server) has no one to
// judge it and keeps no lease.
}  // namespace

int64_t pause_gap_ms() { return node_dead_delay <= 1 ? PAUSE_GAP_SHORT_MS : PAUSE_GAP_MS; }

bool lease_lapsed(int64_t now) {
    if (clu_node_num <= 1 || my_proc_stage == 0) return false;
    if (is_master(my_node_id)) {
        if (mirror_nid < 1 || mirror_nid == my_node_id || !alive(mirror_nid)) return false;
        int64_t from = partner_answered_ms.load();
        if (!from) return false;
        const int64_t old_limit = ((int64_t)node_dead_delay + 4) * 2000;
        if (node_dead_delay < 3) return i_am_active_master() && now - from > old_limit;
        if (now - from <= (int64_t)node_dead_delay * 2000 - 2000) return false;
        // The active master held by another node: the standby cannot take
        // it over at the delay, and not before its old limit either.
        return !(i_am_active_master() && now - from <= old_limit && held_by_others(now));
    }
    if (node_dead_delay < 3) return false;
    int64_t heard = master_heard_ms.load();
    return heard && now - heard > (int64_t)node_dead_delay * 2000 - 2000;
}

int64_t member_clock_ms() { return mono_ms(); }

int64_t partner_lease_start() { return partner_answered_ms.load(); }

uint16_t member_hold_report() { return hold_report(); }

uint32_t standby_ask_sent() {
    std::lock_guard<std::mutex> g(asks_mu);
    return standby_ask_seq;
}

uint16_t partner_probe_sent() {
    uint32_t n = partner_probe_seq.load();
    return n ? (uint16_t)((n - 1) % 65535 + 1) : 0;
}

bool copies_current() {
    if (clu_node_num <= 1) return true;
    if (lease_lapsed(mono_ms())) return false;
    int64_t now = mono_ms(), last = last_round_ms.load();
    if (last && now - last >= pause_gap_ms()) return false;  // standing still now: the round has not run yet
    if (!gap_at_ms.load()) return true;
    int64_t heard = heard_after_gap_ms.load();
    if (!heard || now - heard < PAUSE_SETTLE_MS) return false;
    gap_at_ms.store(0);
    return true;
}

namespace {
bool member_current() {
    if (clu_node_num <= 1) return true;
    int64_t now = mono_ms(), last = last_round_ms.load();
    if (last && now - last >= pause_gap_ms()) return false;  // standing still now
    if (lease_lapsed(now)) return false;
    int64_t gap = last_gap_ms.load();
    if (!gap || last_heard_ms.load() - gap >= PAUSE_SETTLE_MS) return true;
    // No other node alive here: none to hear from, and none that went on
    // without this one (a node the others gave up learns it from them).
    return alive_count() <= 1;
}
}  // namespace

void wait_member_current() {
    if (member_current()) return;
    const int64_t t0 = mono_ms();
    // The stop of a node declared dead comes master_silence_limit() even
    // rounds after its last answer; a few seconds more for the rounds. A
    // master's lapsed lease ends with its partner's answer, the partner's
    // death in its view, the standby's take-over, or its own stop once
    // nobody answers, which come up to node_dead_delay + 5 rounds and the
    // grace after its partner's silence.
    const int64_t rounds = is_master(my_node_id) ? (int64_t)node_dead_delay + 6 + SILENT_GRACE : master_silence_limit();
    const int64_t limit = (rounds * 2 + 5) * 1000;
    while (!member_current()) {
        if (mono_ms() - t0 > limit) lm_raise(3, ERR_CLU_NODE_LOST);
        usleep(20 * 1000);
    }
}

void clu_maint_round(int64_t t) {
    note_round();
    if (clu_protocol == CLU_PROTO_UDP || clu_protocol == CLU_PROTO_RDMA) maint_udp_gates();
    bool even = (t % 2) == 0;
    if (!is_master(my_node_id)) {
        int32_t am = active_master(0);
        // Heartbeats from admission on: the master watches a node from then,
        // and the join may take longer than its death detection.
        if (my_proc_stage > 0 || tmp_clu_stage > 0) heartbeat_to(am, hold_report());
        // Every tick a node that is no master asks the masters whether they
        // still count it (only a master that holds it alive answers), so
        // that its word on the active master, and its hold, is at most a
        // round old; the even ticks count the asks unanswered.
        if (my_proc_stage > 0) {
            for (int32_t g = 0; g < master_grp_num; g++) {
                int32_t ids[2] = {masters[g].primary, masters[g].partner};
                for (int32_t id : ids) {
                    if (id < 1 || id > max_node_num || id == my_node_id) continue;
                    int gate = lowest_up_gate(id);
                    if (gate >= 0) send_bare(3, gate, id);
                }
            }
        }
        if (my_proc_stage > 0 && even) {
            if (master_silence.fetch_add(1) + 1 > master_silence_limit())
                stop_declared_dead("No master answers this node any more: it was declared dead or is cut off. "
                                   "Stopping (status 2) to rejoin.");
        }
        return;
    }
    if (i_am_standby()) {
        if (my_proc_stage > 0 || tmp_clu_stage > 0) heartbeat_to(mirror_nid);
        if (my_proc_stage > 0 && mirror_nid >= 1 && alive(mirror_nid)) probe_partner();
        if (even && my_proc_stage > 0 && mirror_nid >= 1) {
            bump_node(mirror_nid, true);
            judge_node(mirror_nid, node_dead_delay + 5, true);
        } else if (my_proc_stage > 0 && alive(mirror_nid) && clu_nodes[mirror_nid - 1].miss_beat > 1) {
            ask_others(mirror_nid, false);
        }
        return;
    }
    // The active master; it judges deaths once it has joined itself (its
    // cold-start handshake waits for nodes that have not joined yet).
    if (my_proc_stage > 0 && mirror_nid >= 1 && alive(mirror_nid)) {
        heartbeat_to(mirror_nid);
        probe_partner();
    }
    if (!even || my_proc_stage == 0) return;
    // Every count first, then the judgements, which compare the counts.
    for (int32_t id = 1; id <= clu_node_num; id++) {
        CluNode& n = clu_nodes[id - 1];
        if (n.node_id != id || id == my_node_id) continue;
        if (t % 16 == 0 && n.state == NODE_INVALID) reload_domain_ip(id);
        bump_node(id, false);
    }
    for (int32_t id = 1; id <= clu_node_num; id++)
        if (clu_nodes[id - 1].node_id == id && id != my_node_id) judge_node(id, node_dead_delay, false);
}

void init_clu_pe() { pthread_rwlock_init(&pe_op_rwlock, nullptr); }

void init_clu_barr() {
    for (auto& b : barr_toks) {
        b = new std::atomic<uint64_t>[(size_t)(max_node_num > 0 ? max_node_num : 1)];
        for (int32_t i = 0; i < max_node_num; i++) b[i].store(0);
    }
    dead_counted = new std::atomic<int64_t>[(size_t)max_node_num + 1];
    for (int32_t i = 0; i <= max_node_num; i++) dead_counted[i].store(0);
    set_msg_handler(1, on_msg_port_detect);
    set_msg_handler(2, on_msg_port_res);
    set_msg_handler(3, on_msg_heart_detect);
    set_msg_handler(4, on_msg_heart_beat);
    set_msg_handler(5, on_msg_handshake);
    set_msg_handler(6, on_msg_shake_ack);
    set_msg_handler(18, on_msg_stat_notify);
    set_msg_handler(19, on_msg_halt_request);
    set_msg_handler(20, on_msg_halt_notify);
    set_msg_handler(21, on_msg_barr_in);
    set_msg_handler(22, on_msg_barr_out);
    init_probe_msgs();
}

void init_clu_lost() {
    sem_init(&lost_node_sema, 0, 0);
    set_event_handler(EV_NODE_DEAD, on_node_dead_event);
    if (max_node_num <= 1) return;
    set_thd_loop(THD_NODE_LOST, lost_node_loop);
    set_thd_loop(THD_DEAD_PROC_AUX, dead_proc_aux_loop);
    make_node_lost_aux_thd();
}

void start_clu_maint() {
    if (max_node_num <= 1) return;
    set_thd_loop(THD_CLU_MAINT, clu_maint_loop);
    make_clu_maint_thd();
}

// ---- kinds 1 to 6 ----

void on_msg_port_detect(MsgBuff* m) {
    uint16_t src = m->head.src;
    int g = m->head.gates >> 4;
    if (g >= msg_gate_num) return;
    CluGate& gt = clu_nodes[src - 1].gates[g];
    gt.miss_num = 0;
    gt.up = 1;
    send_bare(2, g, src);
}

void on_msg_port_res(MsgBuff* m) {
    uint16_t src = m->head.src;
    int g = m->head.gates >> 4;
    if (g >= msg_gate_num) return;
    CluGate& gt = clu_nodes[src - 1].gates[g];
    gt.miss_num = 0;
    gt.up = 1;
}

void on_msg_heart_detect(MsgBuff* m) {
    uint16_t src = m->head.src;
    // A master's numbered probe to its partner is heard from it as a
    // heartbeat is (its lease runs from the probe's sending); the answer
    // carries the number back. It is answered from this node's admission
    // on: a master judges its partner only once it has joined, and its
    // count starts from the probe it answered, so the answer cannot outlast
    // the time before the judgement (the active master's lease, which runs
    // from the standby's admission, would otherwise lapse during a long
    // join).
    bool partner_probe = m->head.kind_spec && is_master(my_node_id) && src == mirror_nid;
    if (my_proc_stage == 0 && !(partner_probe && tmp_clu_stage > 0)) return;
    int g = m->head.gates >> 4;
    if (partner_probe) {
        std::lock_guard<std::mutex> lk(partner_mu);
        if (!alive(src) || partner_deaf(mono_ms())) return;
        clu_nodes[src - 1].miss_beat = 0;
        if (g < msg_gate_num) send_bare(4, g, src, -1, m->head.kind_spec);
        return;
    }
    // A node this one no longer counts gets no answer: it learns so from the
    // silence and stops to rejoin.
    if (!alive(src)) return;
    if (g >= msg_gate_num) return;
    uint16_t spec = m->head.kind_spec;
    if (!spec && is_master(src) && !is_master(my_node_id)) spec = quiet_report();
    // The number of a standby's ask goes back with the answer.
    send_bare(4, g, src, -1, spec, m->head.seq);
}

void on_msg_heart_beat(MsgBuff* m) {
    uint16_t src = m->head.src;
    int64_t now = mono_ms();
    const uint16_t spec = m->head.kind_spec;
    if (is_master(src)) {
        master_silence.store(0);
        master_heard_ms.store(now);
        if (spec && src == mirror_nid && is_master(my_node_id)) partner_answered(spec);
        if (src == active_master(0)) active_heard_ms.store(now);
        if (!(src == mirror_nid && partner_deaf(now))) clu_nodes[src - 1].miss_beat = 0;
    } else {
        CluNode& n = clu_nodes[src - 1];
        if ((spec & (VIEW_REPORT | HOLD_REPORT)) == VIEW_REPORT && i_am_standby()) {
            // An answer to the standby's ask: its word dates from the ask,
            // and an answer to an ask older than VIEW_FRESH_MS (or to none
            // kept) says nothing, not even that the node answers now.
            const int64_t asked = ask_sent_ms(m->head.seq);
            if (!asked || now - asked > VIEW_FRESH_MS) return;
            n.miss_beat = 0;
            __atomic_store_n(&n.view_quiet_ms, (int32_t)(spec & 0x3fff) * 100, __ATOMIC_RELAXED);
            __atomic_store_n(&n.view_at_ms, asked, __ATOMIC_RELEASE);
        } else if ((spec & (VIEW_REPORT | HOLD_REPORT)) == (VIEW_REPORT | HOLD_REPORT) && i_am_active_master()) {
            __atomic_store_n(&n.hold_quiet_ms, (int32_t)(spec & 0x3fff) * 100, __ATOMIC_RELAXED);
            __atomic_store_n(&n.hold_at_ms, now, __ATOMIC_RELEASE);
        }
        n.miss_beat = 0;
    }
    last_heard_ms.store(now);
    if (gap_at_ms.load() && !heard_after_gap_ms.load()) heard_after_gap_ms.store(now);
}

void on_msg_handshake(MsgBuff* m) {
    if (m->head.len < sizeof(MsgHandShake)) return;
    const MsgHandShake* s = (const MsgHandShake*)m->data();
    uint16_t src = m->head.src;
    if (!i_am_active_master() || fault_level() >= 1 || __atomic_load_n(&deading_num, __ATOMIC_ACQUIRE) != 0 ||
        (clu_proc_stage == 2 && gnode_joining()))
        return;
    MsgBuff* a = new_msg(6, sizeof(MsgShakeAck));
    MsgShakeAck* ack = (MsgShakeAck*)a->data();
    ack->incarn = clu_my_incarn;
    // A message without a model (0) comes from no server of this version
    // (in-process tests build their own).
    bool model_differs = s->tx_model != 0 && s->tx_model != own_tx_model();
    if (s->version != CLU_PROTO_VERSION || s->msg_size != (uint32_t)max_msg_size || model_differs) {
        ack->stage = s->version != CLU_PROTO_VERSION ? -2 : s->msg_size != (uint32_t)max_msg_size ? -3 : -4;
        if (model_differs)
            reg_sys_trace("HANDSHAKE", "node(%d) runs transaction_model %u, this cluster %u: refused", (int)src,
                          s->tx_model, own_tx_model());
        udp_post_msg(src, a);
        return;
    }
    pthread_mutex_lock(&admit_mu);
    if (clu_proc_stage < 1) clu_proc_stage = 1;
    CluNode& n = clu_nodes[src - 1];
    if (clu_proc_stage == 2 && (n.state == NODE_ALIVE || n.state == NODE_DEAD)) {
        pthread_mutex_unlock(&admit_mu);
        free_udp_buff(a);
        return;
    }
    // A running cluster whose masters do not reach each other admits no
    // other node: the standby would not know it (its word, its hold, its
    // death). The joining node is told so and asks again.
    if (clu_proc_stage == 2 && src != mirror_nid && partner_unreachable(mono_ms())) {
        pthread_mutex_unlock(&admit_mu);
        reg_sys_trace("HANDSHAKE", "node(%d) handshake refused for now: the standby, node %d, does not answer",
                      (int)src, (int)mirror_nid);
        ack->stage = SHAKE_MASTERS_APART;
        udp_post_msg(src, a);
        return;
    }
    bool was_alive = n.state == NODE_ALIVE;
    reg_sys_trace("HANDSHAKE", "recv node(%d) handshake msg", (int)src);
    n.miss_beat = 0;
    for (int g = 0; g < msg_gate_num; g++) {
        n.gates[g].up = 1;
        n.gates[g].miss_num = 0;
    }
    // The new incarnation first: the answer and everything after it are
    // sealed and checked with it.
    if (clu_incarn(src) != s->incarn) udp_on_node_dead(src);
    clu_set_incarn(src, s->incarn);
    n.repair = s->repair;
    n.state = NODE_ALIVE;
    if (src == mirror_nid) {
        partner_answered_ms.store(mono_ms());
        for (auto& u : partner_unaware) u.store(0, std::memory_order_relaxed);
    }
    const bool tell_partner = clu_proc_stage == 2 && !was_alive && src != mirror_nid && mirror_nid >= 1 &&
                              mirror_nid != my_node_id && alive(mirror_nid);
    if (tell_partner) partner_unaware[src].store(1);
    ack->stage = clu_proc_stage;
    udp_post_msg(src, a);
    pthread_mutex_unlock(&admit_mu);
    if (clu_proc_stage == 2 && !was_alive) {
        bool told = false;
        try {
            rmc_notify_node_join(src);
            told = true;
        } catch (const LMEx1&) {
        }
        // A notice that failed while the standby is still alive leaves it
        // unknown whether the standby counts the node: its hold keeps
        // counting for nothing.
        if (tell_partner && (told || !alive(mirror_nid))) partner_unaware[src].store(0);
        save_cluster_setups();
    }
}

void on_msg_shake_ack(MsgBuff* m) {
    if (m->head.len < sizeof(MsgShakeAck)) return;
    const MsgShakeAck* a = (const MsgShakeAck*)m->data();
    uint16_t src = m->head.src;
    // Only a master of group 0 admits nodes.
    if (!is_master(src)) return;
    // A joining node asks both masters each round. Once the standby, having
    // taken over, admitted it, the old active master's refusal (it does not
    // reach its standby, and stops) must not undo that admission: the new
    // active master, for which the node is alive now, answers its next
    // handshakes no more, and the node's handshake ran out and failed.
    if (a->stage == SHAKE_MASTERS_APART && tmp_clu_stage > 0) return;
    tmp_clu_stage = a->stage;
    if (a->stage < 0) return;
    clu_set_incarn(src, a->incarn);
    clu_nodes[src - 1].state = NODE_ALIVE;
    for (int g = 0; g < msg_gate_num; g++) clu_nodes[src - 1].gates[g].up = 1;
    if (a->stage > 1 && i_am_active_master() && mirror_nid >= 1) {
        clu_nodes[mirror_nid - 1].roles &= ~CLU_ROLE_STANDBY;
        clu_nodes[my_node_id - 1].roles |= CLU_ROLE_STANDBY;
    } else if (src == masters[0].partner && masters[0].primary >= 1) {
        clu_nodes[masters[0].primary - 1].roles |= CLU_ROLE_STANDBY;
        clu_nodes[src - 1].roles &= ~CLU_ROLE_STANDBY;
    }
}

void udp_handshake() {
    printf("Handshaking...\r\n");
    fflush(stdout);
    if (max_shake_time < 1) return;
    bool master = is_master(my_node_id);
    for (int32_t r = 0; r < max_shake_time; r++) {
        if (!master) {
            post_handshake(masters[0].primary);
            post_handshake(masters[0].partner);
            sleep(1);
            if (tmp_clu_stage > 0) {
                printf("\rHandshake ok\r\n");
                fflush(stdout);
                clu_proc_stage = tmp_clu_stage;
                return;
            }
            if (tmp_clu_stage == SHAKE_MASTERS_APART) {
                // Not admitted yet: asked again next round.
                printf("\rHandshake refused for now: the masters do not reach each other, retrying\r\n");
                fflush(stdout);
                tmp_clu_stage = 0;
            }
            if (tmp_clu_stage < 0) handshake_failed(tmp_clu_stage);
            // A node no master admitted must not go on into the join, whose
            // barrier would wait for ever.
            if (r == max_shake_time - 1) handshake_failed(-1);
            continue;
        }
        if (tmp_clu_stage == 0 && mirror_nid >= 1) post_handshake(mirror_nid);
        sleep(1);
        if (i_am_active_master()) {
            if (tmp_clu_stage < 0) handshake_failed(tmp_clu_stage);
            bool pending = false;
            for (int32_t i = 1; i <= clu_node_num; i++)
                if (i != my_node_id && clu_nodes[i - 1].node_id == i && clu_nodes[i - 1].state == NODE_DETECT)
                    pending = true;
            if (!pending) {
                printf("\rHandshake ok,%d nodes detected                       \r\n", alive_count());
                fflush(stdout);
                return;
            }
            printf("\rHandshaking...%d nodes detected,press 'x' to break \r", alive_count());
            fflush(stdout);
            if (kbhit_key('x')) {
                printf("\rHandshake ok,%d nodes detected                       \r\n", alive_count());
                fflush(stdout);
                return;
            }
        } else {
            if (tmp_clu_stage > 0) {
                printf("\rHandshake ok\r\n");
                fflush(stdout);
                clu_proc_stage = tmp_clu_stage;
                return;
            }
            if (tmp_clu_stage < 0) handshake_failed(tmp_clu_stage);
            if (r >= 5) {
                printf("\rHandshaking...,press 'a' to major master mode    \r");
                fflush(stdout);
                if (opt_key_signal || kbhit_key('a')) {
                    tmp_clu_stage = clu_proc_stage = 1;
                    if (mirror_nid >= 1) {
                        clu_nodes[mirror_nid - 1].roles |= CLU_ROLE_STANDBY;
                        clu_nodes[mirror_nid - 1].state = NODE_INVALID;
                    }
                    clu_nodes[my_node_id - 1].roles &= ~CLU_ROLE_STANDBY;
                }
            }
        }
    }
}

// ---- barriers ----

void cluster_barrier(int n) {
    if (n < 0 || n > 2 || max_node_num <= 1) return;
    int32_t am = active_master(0);
    if (am != my_node_id) {
        uint64_t tok = wait_tok_open();
        MsgBuff* m = new_msg(21, sizeof(MsgBarrNot));
        MsgBarrNot* b = (MsgBarrNot*)m->data();
        b->tok = tok;
        b->number = (uint32_t)n;
        udp_post_msg((uint16_t)am, m);
        // No time-out: the master releases once every alive node arrived; a
        // master that dies is replaced and this node learns it by recovery,
        // which ends this wait through its own barrier.
        wait_tok_wait(tok);
        wait_tok_close(tok);
        return;
    }
    barr_toks[n][my_node_id - 1].store(1);
    for (;;) {
        bool all = true;
        for (int32_t i = 1; i <= clu_node_num; i++)
            if (i != my_node_id && alive(i) && barr_toks[n][i - 1].load() == 0) all = false;
        if (all) break;
        usleep(1000);
    }
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == my_node_id || !alive(i)) continue;
        uint64_t tok = barr_toks[n][i - 1].exchange(0);
        MsgBuff* m = new_msg(22, sizeof(MsgBarrNot));
        ((MsgBarrNot*)m->data())->tok = tok;
        ((MsgBarrNot*)m->data())->number = (uint32_t)n;
        udp_post_msg((uint16_t)i, m);
    }
}

void on_msg_barr_in(MsgBuff* m) {
    if (m->head.len < sizeof(MsgBarrNot)) return;
    const MsgBarrNot* b = (const MsgBarrNot*)m->data();
    if (b->number > 2 || b->tok == 0 || m->head.src < 1 || m->head.src > max_node_num) return;
    // Kept whether or not this node is the active master yet: when the
    // active master dies, the standby announces the recovery before its own
    // recovery makes it the active master, and a survivor that reaches the
    // first barrier sooner sends its arrival to the new master in between.
    // Dropped, the two waited for each other for good. Only the active
    // master's barrier reads the arrivals.
    barr_toks[b->number][m->head.src - 1].store(b->tok);
}

void on_msg_barr_out(MsgBuff* m) {
    if (m->head.len < sizeof(MsgBarrNot)) return;
    // A release counts only from the active master; the token finds the
    // waiting thread or nothing.
    if (m->head.src != active_master(0)) return;
    wait_tok_wake(((const MsgBarrNot*)m->data())->tok);
}

// ---- joining ----

void poll_cluster_config() {
    printf("Poll cluster configs....");
    fflush(stdout);
    RpcPipe* p = rpc_begin((uint16_t)active_master(0), RPC_OP_POLL_CLU_CFG);
    rpc_flush(p);
    stosrv_num = 0;
    for (;;) {
        int32_t id = 0;
        rpc_read(p, &id, 4);
        if (id == 0) break;
        int32_t roles = 0, state = 0;
        uint8_t rack, repair, lpu, weight;
        int64_t join;
        rpc_read(p, &roles, 4);
        rpc_read(p, &state, 4);
        rpc_read(p, &rack, 1);
        rpc_read(p, &repair, 1);
        rpc_read(p, &lpu, 1);
        rpc_read(p, &weight, 1);
        rpc_read(p, &join, 8);
        uint32_t ips[CLU_MAX_GATES];
        uint16_t ports[CLU_MAX_GATES];
        for (int g = 0; g < msg_gate_num; g++) {
            rpc_read(p, &ips[g], 4);
            rpc_read(p, &ports[g], 2);
        }
        if (id < 1 || id > max_node_num) lm_raise(3, ERR_CLU_NOT_EXIST_NODE, id);
        CluNode& n = clu_nodes[id - 1];
        n.node_id = id;
        n.roles = (uint32_t)roles;
        // This node's own record keeps its state and incarnation.
        if (id != my_node_id) {
            n.state = (int8_t)(state & 0xFF);
            clu_set_incarn((uint16_t)id, join);
        }
        n.rack = (int8_t)rack;
        n.repair = repair;
        n.lpu = lpu;
        n.store_weight = (int8_t)weight;
        for (int g = 0; g < msg_gate_num; g++) {
            n.gates[g].ip = ips[g];
            n.gates[g].port = ports[g];
        }
        if (id > clu_node_num) clu_node_num = id;
        if ((n.roles & CLU_ROLE_STORE) && stosrv_num < max_node_num) stosrvs[stosrv_num++] = id;
    }
    printf(" ok\r\n");
    fflush(stdout);
    rpc_stop(p);
    save_cluster_setups();
}

void _rpc_poll_cluster_cfg(RpcPipe* p) {
    for (int32_t id = 1; id <= clu_node_num; id++) {
        const CluNode& n = clu_nodes[id - 1];
        if (n.node_id != id) continue;
        int32_t v = id;
        rpc_send(p, &v, 4);
        v = (int32_t)n.roles;
        rpc_send(p, &v, 4);
        v = n.state;
        rpc_send(p, &v, 4);
        uint8_t b[4] = {(uint8_t)n.rack, n.repair, n.lpu, (uint8_t)n.store_weight};
        rpc_send(p, b, 4);
        int64_t join = clu_incarn((uint16_t)id);
        rpc_send(p, &join, 8);
        for (int g = 0; g < msg_gate_num; g++) {
            rpc_send(p, &n.gates[g].ip, 4);
            rpc_send(p, &n.gates[g].port, 2);
        }
    }
    int32_t end = 0;
    rpc_send(p, &end, 4);
    rpc_flush(p);
}

void join_cluster() {
    if (max_node_num <= 1) return;
    udp_handshake();
    if (clu_proc_stage > 1) {
        // Admitted into a running cluster: the master's join notice sets
        // my_proc_stage. A master that never announces the join (it failed
        // or refused it) ends this start as a refused handshake does, after
        // as many seconds as the handshake may take, at least 10.
        int32_t limit_ms = (max_shake_time > 10 ? max_shake_time : 10) * 1000;
        for (int32_t waited = 0; my_proc_stage == 0; waited += 10) {
            if (waited >= limit_ms) handshake_failed(-1);
            usleep(10 * 1000);
        }
        printf("Join cluster ok.\r\n");
        fflush(stdout);
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d joined.", my_node_id);
    } else {
        if (i_am_active_master()) {
            for (int32_t i = 1; i <= clu_node_num; i++)
                if (clu_nodes[i - 1].node_id == i && clu_nodes[i - 1].state == NODE_DETECT)
                    clu_nodes[i - 1].state = NODE_INVALID;
            clu_set_incarn((uint16_t)my_node_id, clu_my_incarn);
        }
        cluster_barrier(BARR_JOIN);
        if (i_am_active_master())
            save_cluster_setups();
        else
            poll_cluster_config();
        build_pe_tab();
        my_proc_stage = 1;
    }
    build_modi_node_tab();
}

// ---- halting ----

void halt_cluster(bool first_option, bool immediate) {
    if (!i_am_active_master()) {
        MsgBuff* m = new_msg(19, sizeof(MsgHaltNot));
        ((MsgHaltNot*)m->data())->first = first_option;
        ((MsgHaltNot*)m->data())->immediate = immediate;
        udp_post_msg((uint16_t)active_master(0), m);
        return;
    }
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == my_node_id || !alive(i)) continue;
        MsgBuff* m = new_msg(20, sizeof(MsgHaltNot));
        ((MsgHaltNot*)m->data())->first = first_option;
        ((MsgHaltNot*)m->data())->immediate = immediate;
        udp_post_msg((uint16_t)i, m);
    }
    signal_exit(first_option ? 1 : 3);
}

void on_msg_halt_request(MsgBuff* m) {
    if (m->head.len < sizeof(MsgHaltNot) || !i_am_active_master()) return;
    const MsgHaltNot* h = (const MsgHaltNot*)m->data();
    halt_cluster(h->first != 0, h->immediate != 0);
}

void on_msg_halt_notify(MsgBuff* m) {
    if (m->head.len < sizeof(MsgHaltNot) || m->head.src != active_master(0)) return;
    signal_exit(((const MsgHaltNot*)m->data())->first ? 1 : 3);
}

// ---- node death ----

void report_node_lost(uint16_t node) {
    udp_on_node_dead(node);
    LostNode* e = new LostNode{nullptr, node};
    pthread_mutex_lock(&lost_node_spin);
    LostNode** at = &lost_head;
    while (*at) at = &(*at)->next;
    *at = e;
    pthread_mutex_unlock(&lost_node_spin);
    sem_post(&lost_node_sema);
}

void broadcast_node_state_msg(uint16_t node, int code) {
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == node || i == my_node_id || !alive(i)) continue;
        MsgBuff* m = new_msg(18, sizeof(MsgStatNot));
        MsgStatNot* s = (MsgStatNot*)m->data();
        s->node = node;
        s->code = (uint32_t)code;
        s->repair = clu_nodes[i - 1].repair;
        udp_post_msg((uint16_t)i, m);
    }
}

void on_msg_stat_notify(MsgBuff* m) {
    // Only from a master this node counts alive: a master declared dead and
    // resumed must not declare the others dead.
    if (m->head.len < sizeof(MsgStatNot) || !is_master(m->head.src) || !alive(m->head.src)) return;
    const MsgStatNot* s = (const MsgStatNot*)m->data();
    if (s->node < 1 || s->node > (uint32_t)max_node_num) return;
    uint16_t node = (uint16_t)s->node;
    if (node == my_node_id) stop_declared_dead("A master declared this node dead. Stopping (status 2) to rejoin.");
    if (s->code == NODE_CODE_DEAD) {
        if (clu_nodes[node - 1].state == NODE_ALIVE) {
            count_death_once(node);
            clu_nodes[node - 1].state = NODE_DEAD;
            udp_on_node_dead(node);
            release_node_waiters(node);
        }
    } else if (s->code == NODE_CODE_RECOVER) {
        int st = clu_nodes[node - 1].state;
        if (st == NODE_ALIVE || st == NODE_DEAD) {
            // Kind 18 runs in a task thread, never in the receive thread
            // that must deliver the barrier releases of the recovery.
            on_node_dead(node);
        } else {
            clu_nodes[node - 1].state = NODE_INVALID;
        }
    }
}

// ---- the processing-element table ----

void build_pe_tab() {
    pthread_rwlock_wrlock(&pe_op_rwlock);
    int32_t total = 0, most = 0;
    for (int32_t i = 1; i <= clu_node_num; i++) {
        const CluNode& n = clu_nodes[i - 1];
        if (n.node_id != i || n.state != NODE_ALIVE || !(n.roles & CLU_ROLE_WORK)) continue;
        total += n.lpu;
        if (n.lpu > most) most = n.lpu;
    }
    if (PE_TAB) mc_free(PE_TAB);
    PE_TAB = total > 0 ? (PE*)mc_alloc0(g_mem, (uint32_t)(sizeof(PE) * (size_t)total)) : nullptr;
    int32_t k = 0;
    for (int32_t u = 0; u < most; u++)
        for (int32_t i = 1; i <= clu_node_num; i++) {
            const CluNode& n = clu_nodes[i - 1];
            if (n.node_id != i || n.state != NODE_ALIVE || !(n.roles & CLU_ROLE_WORK) || n.lpu <= u) continue;
            PE_TAB[k].node_id = (uint16_t)i;
            PE_TAB[k].unit = (uint8_t)u;
            k++;
        }
    PE_NUM = k;
    pthread_rwlock_unlock(&pe_op_rwlock);
}

void rebuild_pe_tab() {
    int32_t ids[1024];
    int32_t n = 0;
    for (int32_t i = 1; i <= clu_node_num && n < 1024; i++)
        if (alive(i)) ids[n++] = i;
    try {
        rmc_build_pe_tab(ids, n);
    } catch (const LMEx1&) {
    }
}

void get_nodes_load() {
    // This node answers for itself without a message; the other alive nodes
    // through multi-node operation 3.
    int32_t ids[1024];
    int32_t n = 0;
    for (int32_t i = 1; i <= clu_node_num && n < 1024; i++)
        if (i != my_node_id && alive(i)) ids[n++] = i;
    // A node silent for the bounded wait (paused or cut off, not declared
    // dead yet) keeps the figures it gave last: the views of the nodes
    // answer within the wait instead of at its death.
    NodeLoad loads[1024] = {};
    bool answered[1024] = {};
    if (n > 0) rmc_get_node_load(ids, n, loads, answered);
    int32_t k = 0;
    for (int32_t i = 1; i <= clu_node_num; i++) {
        CluNode& r = clu_nodes[i - 1];
        NodeLoad l{};
        if (i == my_node_id) {
            l = local_node_load();
        } else if (k < n && ids[k] == i) {
            bool got = answered[k];
            l = loads[k++];
            if (!got) continue;
        }
        r.cpu_load = l.cpu;
        r.store_num = l.stores;
        r.major_num = l.majors;
    }
}

int32_t count_active_sessions() {
    if (clu_node_num < 2) return local_act_sessions();
    return rmc_get_act_sess_num(0, 0);
}

int32_t count_active_sessions(int32_t db, int32_t user) {
    int32_t n = clu_node_num < 2 ? local_sessions(db, user) : rmc_get_act_sess_num(db, user);
    // The calling session is one of those counted when it matches the filter.
    Thd* t = curr_thd();
    DBC* me = t ? t->dbc : nullptr;
    if (me && me->db_id == db && (user == 0 || me->user_id == user) && n > 0) n--;
    return n;
}
