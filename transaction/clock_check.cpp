// The clock check: the active master polls every live node for the start
// clock of its oldest root transaction; the smallest (never above the pseudo
// clock at the poll's start) is the minimum active clock, and every node
// moves its global_clock_check_tid over the commit-log blocks whose clocks
// all lie below it (modify_clock_check_tid).
//
// The poll (trans_clock_check_step, one step per 1.5 s on the active master):
//
//   0 new poll: check_seq_number + 1, poll clock := global clock x 256 -> 1
//   1 ask: entries cleared, message 11 to the other live nodes, own entry
//     updated with the own report                                       -> 2
//   2 collect: entries 0 and 1 are unsettled (asked again, the own one
//     re-read); when none is: minimum := min(poll clock, clocks reported),
//     message 13 to the others, modify_clock_check_tid here             -> 0
//
// Entries: 0 no answer; 1 "none" once; 2 .. 2^32 "none" confirmed; above
// 2^32 a start clock (every clock exceeds 2^32: the global clock starts at
// 2^24 and clocks are that x 256). A node without root transactions thus
// answers "none" twice before it is settled, so a transaction that began
// between its two answers is not missed.
//
// Invariant: the minimum is never above the start clock of a transaction
// that was running at the poll's start and rooted on a node of the poll.
#include "transaction/gts.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/xlist.h"
#include "runtime/startup.h"
#include "transaction/trans.h"

namespace {

enum { MSG_TCLOCK_REQ = 11, MSG_TCLOCK_RES = 12, MSG_TCLOCK_NOT = 13 };
const uint64_t CLOCK_FLOOR = 1ull << 32;

#pragma pack(push, 1)
struct MsgTClockReq {
    MsgHead head;
    uint32_t seq;
};
struct MsgTClockRes {
    MsgHead head;
    uint64_t clock;
    uint32_t seq;
    uint32_t pad;
};
struct MsgTClockNot {
    MsgHead head;
    uint64_t clock;
};
#pragma pack(pop)
static_assert(sizeof(MsgTClockReq) == 28 && sizeof(MsgTClockRes) == 40 && sizeof(MsgTClockNot) == 32,
              "clock-check messages");

uint64_t* chk_clocks;
int32_t chk_num;
uint64_t poll_clock;
uint64_t global_min_active_clock;

bool node_alive(int n) { return clu_nodes && n >= 1 && n <= max_node_num && clu_nodes[n - 1].state == NODE_ALIVE; }

// The nodes of a poll: the live ones of the table, this node always.
bool in_poll(int n) { return n == my_node_id || node_alive(n); }

MsgBuff* new_msg(int kind, uint32_t len) {
    MsgBuff* m = alloc_udp_lbuff(0);
    memset(m->data(), 0, len);
    m->head.kind = (uint8_t)kind;
    m->head.src = (uint16_t)my_node_id;
    m->head.kind_spec = 1;
    m->head.len = len;
    return m;
}

void send_request(int node, uint32_t seq) {
    MsgBuff* m = new_msg(MSG_TCLOCK_REQ, sizeof(MsgTClockReq));
    ((MsgTClockReq*)m->data())->seq = seq;
    udp_post_msg((uint16_t)node, m);
}

void send_notice(int node, uint64_t clock) {
    MsgBuff* m = new_msg(MSG_TCLOCK_NOT, sizeof(MsgTClockNot));
    ((MsgTClockNot*)m->data())->clock = clock;
    udp_post_msg((uint16_t)node, m);
}

uint64_t own_report() {
    uint64_t c = get_min_main_trans_clock();
    return c ? c : 1;
}

void on_request(MsgBuff* m) {
    if (m->head.len < sizeof(MsgTClockReq)) return;
    uint32_t seq = ((MsgTClockReq*)m->data())->seq;
    int from = m->head.src;
    MsgBuff* r = new_msg(MSG_TCLOCK_RES, sizeof(MsgTClockRes));
    MsgTClockRes* res = (MsgTClockRes*)r->data();
    res->clock = own_report();
    res->seq = seq;
    udp_post_msg((uint16_t)from, r);
}

void on_response(MsgBuff* m) {
    if (m->head.len < sizeof(MsgTClockRes)) return;
    MsgTClockRes* res = (MsgTClockRes*)m->data();
    on_trans_clock_answer(m->head.src, res->clock, res->seq);
}

void on_notice(MsgBuff* m) {
    // Before the check is set up the check tid is not placed yet (its
    // start mark comes after the roll-back); the next poll notices again.
    if (m->head.len < sizeof(MsgTClockNot) || !chk_clocks) return;
    modify_clock_check_tid(((MsgTClockNot*)m->data())->clock);
}

void sleep_ms(int ms) {
    // In 50 ms pieces, each ending the sleep when the server exits.
    for (int i = 0; i < ms / 50 && !g_b_exiting; i++) usleep(50 * 1000);
}

}  // namespace

uint32_t check_seq_number;
int32_t trans_check_state;

// A further "none" counts up and never unsettles an entry; a clock replaces
// a count and only a smaller clock replaces a clock.
uint64_t chk_clock_update(uint64_t entry, uint64_t report) {
    if (entry <= CLOCK_FLOOR) return entry != 0 && report == 1 ? entry + 1 : report;
    return report < entry ? report : entry;
}

void on_trans_clock_answer(int node, uint64_t report, uint32_t seq) {
    if (seq != check_seq_number || node < 1 || node > chk_num) return;
    chk_clocks[node - 1] = chk_clock_update(chk_clocks[node - 1], report);
}

void init_trans_check_maint() {
    chk_num = max_node_num > 0 ? max_node_num : 1;
    if (chk_num < my_node_id) chk_num = my_node_id;
    free(chk_clocks);
    chk_clocks = (uint64_t*)calloc((size_t)chk_num, sizeof(uint64_t));
    check_seq_number = 0;
    trans_check_state = 0;
    global_min_active_clock = 0;
    reg_trans_clock_handlers();
}

// Set before the node can be reached (before it joins the cluster): the
// master polls a node as soon as its table calls it alive, and a request
// with no handler would be dropped. A request answered this early reports
// "none" (no root transaction runs yet); an answer or a notice that comes
// before the check is set up is ignored.
void reg_trans_clock_handlers() {
    reg_pesudo_clock_calls();
    set_msg_handler(MSG_TCLOCK_REQ, on_request);
    set_msg_handler(MSG_TCLOCK_RES, on_response);
    set_msg_handler(MSG_TCLOCK_NOT, on_notice);
}

uint64_t get_min_main_trans_clock() {
    for (int attempt = 1;; attempt++) {
        pthread_mutex_lock(&trans_act_lock.m);
        if (xlist_empty(&main_trans_list)) {
            pthread_mutex_unlock(&trans_act_lock.m);
            return 0;
        }
        uint64_t c = XLIST_ENTRY(main_trans_list.prev, TransCtl, main_link)->start_clock;
        pthread_mutex_unlock(&trans_act_lock.m);
        // A transaction just linked may not have its clock yet.
        if (c != 0 || attempt >= 21) return c;
        usleep(10 * 1000);
    }
}

uint64_t get_min_active_clock() { return global_min_active_clock; }

void trans_clock_check_step() {
    if (!chk_clocks) return;
    switch (trans_check_state) {
    case 0:
        check_seq_number++;
        poll_clock = current_global_pesudo_clock() * 256;
        trans_check_state = 1;
        break;
    case 1:
        memset(chk_clocks, 0, sizeof(uint64_t) * (size_t)chk_num);
        for (int n = 1; n <= chk_num; n++)
            if (n != my_node_id && node_alive(n)) send_request(n, check_seq_number);
        chk_clocks[my_node_id - 1] = chk_clock_update(chk_clocks[my_node_id - 1], own_report());
        trans_check_state = 2;
        break;
    default: {
        uint64_t min = poll_clock;
        bool unsettled = false;
        for (int n = 1; n <= chk_num; n++) {
            if (!in_poll(n)) continue;
            uint64_t e = chk_clocks[n - 1];
            if (e > CLOCK_FLOOR) {
                if (e < min) min = e;
            } else if (e <= 1) {
                unsettled = true;
                if (n == my_node_id)
                    chk_clocks[n - 1] = chk_clock_update(e, own_report());
                else
                    send_request(n, check_seq_number);
            }
        }
        if (unsettled) break;
        for (int n = 1; n <= chk_num; n++)
            if (n != my_node_id && node_alive(n)) send_notice(n, min);
        modify_clock_check_tid(min);
        global_min_active_clock = min;
        trans_check_state = 0;
        break;
    }
    }
}

void trans_check_clock_maint_daem(void*) {
    // One node: it is the first of the master pair and the active master.
    while (!g_b_exiting) {
        sleep_ms(500);
        if (g_b_exiting) break;
        if (active_master(0) != my_node_id) continue;
        trans_clock_check_step();
        sleep_ms(1000);
    }
}
