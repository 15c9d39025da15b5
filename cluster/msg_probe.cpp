// Latency probes between nodes and the flood messages of the test
// built-ins (see msg_probe.h).
//
// A request (kind 9, or 16 sequenced) gets its receive time on arrival;
// without flag bit 0 it is answered from a task thread, else at once. The
// answer (kind 10, or 17 when the request's answer-kind byte is set) gets
// its receive time on arrival and its hold time and round trip go into the
// probe's records; without flag bit 1 the rest is done in a task thread:
// the probe's semaphore is posted, and either the probe (when it is the
// answer's holder) or the dispatcher takes the wake-up delay.
//
// Every handle a request carries is the probe's token: the answer's
// handler looks the token up under the registry lock and does all it does
// to the probe under that lock, so a probe that ended (a time-out) is never
// touched by a late answer, which is released unread.
#include "cluster/msg_probe.h"

#include <semaphore.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "runtime/config.h"
#include "runtime/task.h"

namespace {

enum {
    PROBE_LEN = 104,
    AT_ROUND = 0x14,
    AT_WAKE = 0x18,
    AT_FLAGS = 0x20,
    AT_ANSWER_KIND = 0x24,
    AT_SENT = 0x28,
    AT_RECV = 0x30,
    AT_ANSWERED = 0x38,
    AT_ANSWER_RECV = 0x40,
    AT_SUM = 0x48,
    AT_MAX = 0x50,
    AT_MIN = 0x58,
    AT_HOLDER = 0x60,
    STAGE_QUEUED = 1,  // pad[0] of a buffer queued for its second step
};

struct Waiter {
    sem_t sem;
    ProbeTally tally;
    bool held = false;         // an answer handed to this probe as its holder
    int64_t held_recv = 0;     // that answer's receive time
};

std::mutex reg_mu;
std::unordered_map<uint64_t, Waiter*> waiters;
uint64_t next_token = 0;

int64_t get64(const uint8_t* d, int at) {
    int64_t v;
    memcpy(&v, d + at, 8);
    return v;
}
void put64(uint8_t* d, int at, int64_t v) { memcpy(d + at, &v, 8); }
uint32_t get32(const uint8_t* d, int at) {
    uint32_t v;
    memcpy(&v, d + at, 4);
    return v;
}

void fold(ProbeTally& t, int field, int64_t v) {
    int64_t ProbeRec::*f = field == 0 ? &ProbeRec::hold : field == 1 ? &ProbeRec::wake : &ProbeRec::rtt;
    t.sum.*f += v;
    if (v > t.max.*f) t.max.*f = v;
    if (v < t.min.*f) t.min.*f = v;
}

int gate_count() { return msg_gate_num > 0 ? msg_gate_num : 1; }

// Queues the buffer for its second step in a task thread; false when no
// task could take it (the caller does the step itself).
bool queue_second(MsgBuff* m) {
    m->pad[0] = STAGE_QUEUED;
    if (add_task(TASK_NODE_MSG, m, 2, (unsigned)(m->head.gates >> 4)) >= 0) return true;
    m->pad[0] = 0;
    return false;
}

void answer_request(MsgBuff* m) {
    const uint8_t* q = m->data();
    int gate = (m->head.gates >> 4) % gate_count();
    MsgBuff* a = alloc_udp_lbuff(gate);
    uint8_t* d = a->data();
    memset(d, 0, PROBE_LEN);
    a->head.kind = q[AT_ANSWER_KIND] ? 17 : 10;
    for (int at : {AT_ROUND, AT_WAKE, AT_SENT, AT_RECV, AT_SUM, AT_MAX, AT_MIN, AT_HOLDER}) memcpy(d + at, q + at, 8);
    memcpy(d + AT_FLAGS, q + AT_FLAGS, 4);
    d[AT_ANSWER_KIND] = q[AT_ANSWER_KIND];
    put64(d, AT_ANSWERED, probe_now_us());
    a->head.gates = (uint8_t)(gate | (gate << 4));
    a->head.len = PROBE_LEN;
    udp_post_msg(m->head.src, a);
}

// Kinds 9 and 16.
void on_probe_request(MsgBuff* m) {
    if (m->pad[0] == STAGE_QUEUED) return answer_request(m);  // msg_handler2 releases it
    if (m->head.len < PROBE_LEN) return free_udp_buff(m);
    put64(m->data(), AT_RECV, probe_now_us());
    if (!(get32(m->data(), AT_FLAGS) & 1) && queue_second(m)) return;
    answer_request(m);
    free_udp_buff(m);
}

// The answer's last step: the probe woken, the wake-up delay taken by the
// probe (its holder) or here.
void finish_answer(MsgBuff* m) {
    const uint8_t* d = m->data();
    uint64_t token = (uint64_t)get64(d, AT_WAKE);
    std::lock_guard<std::mutex> g(reg_mu);
    auto it = waiters.find(token);
    if (it == waiters.end()) return;
    Waiter* w = it->second;
    if (get64(d, AT_HOLDER) != 0) {
        w->held = true;
        w->held_recv = get64(d, AT_ANSWER_RECV);
    } else {
        fold(w->tally, 1, probe_now_us() - get64(d, AT_ANSWER_RECV));
    }
    sem_post(&w->sem);
}

// Kinds 10 and 17.
void on_probe_answer(MsgBuff* m) {
    if (m->pad[0] == STAGE_QUEUED) return finish_answer(m);  // msg_handler2 releases it
    if (m->head.len != PROBE_LEN) return free_udp_buff(m);
    uint8_t* d = m->data();
    put64(d, AT_ANSWER_RECV, probe_now_us());
    {
        std::lock_guard<std::mutex> g(reg_mu);
        auto it = waiters.find((uint64_t)get64(d, AT_SUM));
        if (it != waiters.end()) {
            fold(it->second->tally, 0, get64(d, AT_ANSWERED) - get64(d, AT_RECV));
            fold(it->second->tally, 2, get64(d, AT_ANSWER_RECV) - get64(d, AT_SENT));
        }
    }
    if (!(get32(d, AT_FLAGS) & 2) && queue_second(m)) return;
    finish_answer(m);
    free_udp_buff(m);
}

}  // namespace

int64_t probe_now_us() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

bool probe_node_active(int32_t node) {
    if (node == my_node_id) return true;
    if (node < 1 || node > clu_node_num || node > max_node_num || !clu_nodes) return false;
    return clu_nodes[node - 1].state == NODE_ALIVE;
}

uint64_t probe_open(int64_t min_start) {
    Waiter* w = new Waiter;
    sem_init(&w->sem, 0, 0);
    w->tally.min = ProbeRec{min_start, min_start, min_start};
    std::lock_guard<std::mutex> g(reg_mu);
    uint64_t token = ++next_token;
    waiters[token] = w;
    return token;
}

bool probe_round(uint64_t token, uint16_t node, bool sequenced, int len, uint32_t round, uint32_t flags, bool holder,
                 int gate) {
    if (len < PROBE_LEN) len = PROBE_LEN;
    if (len > msg_data_size) return false;
    gate %= gate_count();
    MsgBuff* m = alloc_udp_lbuff(gate);
    uint8_t* d = m->data();
    memset(d, 0, (size_t)len);
    m->head.kind = sequenced ? 16 : 9;
    m->head.seq = round;
    put64(d, AT_WAKE, (int64_t)token);
    memcpy(d + AT_FLAGS, &flags, 4);
    d[AT_ANSWER_KIND] = sequenced ? 1 : 0;
    for (int at : {AT_SUM, AT_MAX, AT_MIN}) put64(d, at, (int64_t)token);
    put64(d, AT_HOLDER, holder ? (int64_t)token : 0);
    m->head.gates = (uint8_t)(gate | (gate << 4));
    m->head.len = (uint32_t)len;
    {
        std::lock_guard<std::mutex> g(reg_mu);
        auto it = waiters.find(token);
        if (it == waiters.end()) {
            free_udp_buff(m);
            return false;
        }
        it->second->held = false;
    }
    put64(d, AT_SENT, probe_now_us());
    udp_post_msg(node, m);
    return true;
}

bool probe_wait(uint64_t token, int secs, uint16_t node) {
    Waiter* w;
    {
        std::lock_guard<std::mutex> g(reg_mu);
        auto it = waiters.find(token);
        if (it == waiters.end()) return false;
        w = it->second;  // stays until probe_close, which only this thread calls
    }
    timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    for (;;) {
        // Slices of one second: a wait without a limit still ends when the
        // node is no longer alive (a sequenced message to it is dropped).
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1;
        int rc;
        while ((rc = sem_timedwait(&w->sem, &until)) != 0 && errno == EINTR) {}
        if (rc == 0) break;
        if (node != (uint16_t)my_node_id && (!clu_nodes || node == 0 || node > max_node_num ||
                                              clu_nodes[node - 1].state != NODE_ALIVE))
            return false;
        if (secs >= 0 && until.tv_sec - start.tv_sec >= secs) return false;
    }
    std::lock_guard<std::mutex> g(reg_mu);
    if (w->held) {
        fold(w->tally, 1, probe_now_us() - w->held_recv);
        w->held = false;
    }
    return true;
}

ProbeTally probe_close(uint64_t token) {
    Waiter* w = nullptr;
    {
        std::lock_guard<std::mutex> g(reg_mu);
        auto it = waiters.find(token);
        if (it == waiters.end()) return ProbeTally{};
        w = it->second;
        waiters.erase(it);
    }
    ProbeTally t = w->tally;
    sem_destroy(&w->sem);
    delete w;
    return t;
}

void probe_flood(uint16_t node, int kind, int len, int gate) {
    if (len < (int)sizeof(MsgHead) || len > msg_data_size) return;
    gate %= gate_count();
    MsgBuff* m = alloc_udp_lbuff(gate);
    memset(m->data(), 0, (size_t)len);
    m->head.kind = (uint8_t)kind;
    m->head.seq = 0;
    m->head.gates = (uint8_t)(gate | (gate << 4));
    m->head.len = (uint32_t)len;
    udp_post_msg(node, m);
}

void init_probe_msgs() {
    set_msg_handler(9, on_probe_request);
    set_msg_handler(16, on_probe_request);
    set_msg_handler(10, on_probe_answer);
    set_msg_handler(17, on_probe_answer);
}
