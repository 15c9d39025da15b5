// The send pause while a log node joins: the write side of the send lock,
// taken and released only by the write-lock thread, one call at a time in
// arrival order. A joining node that dies while the senders are paused has
// its lock released within 10 ms.
#include "capture/modi.h"
#include "cluster/rmc.h"

#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/xlist.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "transaction/trans.h"

uint16_t modi_pausing_node;

namespace {

enum { CALL_PAUSE = 53, CALL_RESUME = 54 };

pthread_mutex_t wlock_queue_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t wlock_sema;
bool wlock_ready;
MsgBuff* wq_head;
MsgBuff* wq_tail;

bool alive(uint16_t n) {
    return n >= 1 && (int)n <= max_node_num && clu_nodes && clu_nodes[n - 1].state == NODE_ALIVE;
}

// Every active transaction of this node that has sent items gets the node.
void add_stub_to_senders(uint16_t node) {
    std::vector<TransCtl*> senders;
    pthread_mutex_lock(&trans_act_lock.m);
    for (XList* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
        if (c->modify_stubs) senders.push_back(c);
    }
    pthread_mutex_unlock(&trans_act_lock.m);
    for (TransCtl* c : senders)
        if (c->modify_stubs) create_modify_stub(c, node);
}

}  // namespace

void pause_modi_send(uint16_t node) {
    modi_pausing_node = node;
    modi_send_wrlock();
    reg_sys_trace("MODI", "node %d request wlock of modify send success", node);
}

void resume_modi_send(uint16_t node) {
    for (int i = 0; i < MODI_SRV_MAX; i++)
        if (modi_srv_tab[i].node == node) modi_srv_tab[i].active = 1;
    if (node != modi_pausing_node) {
        reg_sys_trace("MODI", "ignore free wlock, free node %d not match request node %d", node, modi_pausing_node);
        return;
    }
    add_stub_to_senders(node);
    modi_send_unlock();
    modi_pausing_node = 0;
    reg_sys_trace("MODI", "free node %d  wlock of modify send success", node);
}

void check_unlock_wlock() {
    uint16_t n = modi_pausing_node;
    if (!n || alive(n)) return;
    modi_send_unlock();
    reg_sys_trace("MODI", "node %d exception,free wlock of modify send", n);
    modi_pausing_node = 0;
}

bool have_gnode_be_joining() {
    for (int i = 0; i < modi_node_num && i < MODI_SRV_MAX; i++)
        if (modi_srv_tab[i].node && alive(modi_srv_tab[i].node) && !modi_srv_tab[i].active) return true;
    return false;
}

void deliver_wlock_msg(MsgBuff* m) {
    m->q_next = nullptr;
    pthread_mutex_lock(&wlock_queue_lock);
    if (wq_tail)
        wq_tail->q_next = m;
    else
        wq_head = m;
    wq_tail = m;
    pthread_mutex_unlock(&wlock_queue_lock);
    sem_post(&wlock_sema);
}

void modi_wlock_handle_daem() {
    for (;;) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 10 * 1000000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        sem_timedwait(&wlock_sema, &ts);
        check_unlock_wlock();
        pthread_mutex_lock(&wlock_queue_lock);
        MsgBuff* m = wq_head;
        if (m) {
            wq_head = m->q_next;
            if (!wq_head) wq_tail = nullptr;
        }
        pthread_mutex_unlock(&wlock_queue_lock);
        if (!m) continue;
        check_unlock_wlock();
        if (m->head.kind_spec == CALL_PAUSE)
            pause_modi_send(m->head.src);
        else if (m->head.kind_spec == CALL_RESUME)
            resume_modi_send(m->head.src);
        // The caller of the multi-node call waits for every node's answer.
        rmc_answer_done(m);
    }
}

void init_modi_wlock_mgr() {
    if (wlock_ready) return;
    wlock_ready = true;
    sem_init(&wlock_sema, 0, 0);
    set_thd_loop(THD_MODI_WLOCK, [](Thd*) { modi_wlock_handle_daem(); });
    make_modi_wlock_maint_thd();
}
