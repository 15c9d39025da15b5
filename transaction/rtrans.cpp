// Remote-transaction control lines.
//
// A message of transaction t belongs to line (t mod rtrans_line_num), taken
// over the full 64-bit id, so all messages of one transaction run one at a
// time and in arrival order on that line's thread. The line's semaphore
// counts queued items; the queue mutex guards only the queue.
//
// Acknowledgement counting (invariants):
//   1. A sender counts an awaited acknowledgement (modify_sent) before it
//      posts, and holds no lock of the transaction while posting: a post to
//      the own node runs the receiver in the posting thread, and its answer
//      may be counted before the post returns.
//   2. modify_done, stub states and modify_waiter change only under the
//      transaction's operation lock; the waker clears the waiter before it
//      posts the waiter's semaphore.
#include "transaction/rtrans.h"

#include <cerrno>
#include <cstring>
#include <semaphore.h>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

int32_t rtrans_line_num;

namespace {

struct RLine {
    sem_t sema;
    pthread_mutex_t qlock;
    MsgBuff* head;
    MsgBuff* tail;
};

RLine lines[RTRANS_LINE_MAX];
int32_t next_line;  // numbers the server threads
pthread_mutex_t line_seed_lock = PTHREAD_MUTEX_INITIALIZER;

// The proxy table: buckets of proxies by root; filled by proxy transactions.
XList* proxy_tab;
int32_t proxy_size;
pthread_mutex_t proxy_locks[256];
int32_t para_num;

pthread_mutex_t stub_pool_spin = PTHREAD_MUTEX_INITIALIZER;
RStub* free_stub_list;

MsgBuff* take_item(RLine* l) {
    for (;;) {
        while (sem_wait(&l->sema) != 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&l->qlock);
        MsgBuff* m = l->head;
        if (m) {
            l->head = m->q_next;
            if (!l->head) l->tail = nullptr;
        }
        pthread_mutex_unlock(&l->qlock);
        if (m) return m;
    }
}

void run_ctl(MsgBuff* m) {
    MsgRTrans* c = (MsgRTrans*)m->data();
    uint16_t src = m->head.src;
    try {
        switch (c->action) {
        case RTRANS_MODI_ACK: on_modi_srv_resp(src, c->tid); break;
        // Actions 1 to 12 steer proxy transactions on other nodes; they
        // come with the multi-node transaction layer and are dropped here.
        default: break;
        }
    } catch (LMEx1&) {
    }
}

void rtrans_proc_daem(Thd* thd) {
    pthread_mutex_lock(&line_seed_lock);
    int k = next_line++ % (rtrans_line_num > 0 ? rtrans_line_num : 1);
    pthread_mutex_unlock(&line_seed_lock);
    RLine* l = &lines[k];
    int64_t handled = 0;
    for (;;) {
        thd->wait_kind = 0;
        MsgBuff* m = take_item(l);
        thd->wait_kind = 1;
        thd->kill_code = 0;
        run_ctl(m);
        free_udp_buff(m);
        if (thd->own_trans && !xlist_empty(&thd->own_trans->lock_owner_list)) free_trans_locks(thd->own_trans);
        if (++handled % 100 == 0) thd->mem.head.reset(&thd->mem.head);
    }
}

void deliver_kind24(MsgBuff* m) { deliver_rtrans_msg(m); }

}  // namespace

void init_trans_proxy(int size, int count) {
    para_num = cata_parti_num > 0 ? (cata_parti_num > 256 ? 256 : cata_parti_num) : 32;
    for (int i = 0; i < para_num; i++) pthread_mutex_init(&proxy_locks[i], nullptr);
    proxy_size = size > 0 ? size : 8192;
    proxy_tab = (XList*)mc_alloc(tran_mem[0], (uint32_t)(sizeof(XList) * (size_t)proxy_size));
    for (int i = 0; i < proxy_size; i++) xlist_init(&proxy_tab[i]);
    rtrans_line_num = count < 1 ? 1 : count > RTRANS_LINE_MAX ? RTRANS_LINE_MAX : count;
    for (int i = 0; i < rtrans_line_num; i++) {
        sem_init(&lines[i].sema, 0, 0);
        pthread_mutex_init(&lines[i].qlock, nullptr);
        lines[i].head = lines[i].tail = nullptr;
    }
    set_msg_handler(MSG_RTRANS, deliver_kind24);
    set_thd_loop(THD_RTRANS, rtrans_proc_daem);
    make_rtrans_thd(rtrans_line_num);
}

void send_rtrans_ctl(uint16_t node, uint64_t tid, int action, int arg, int thread_id) {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    MsgBuff* m = alloc_udp_lbuff((int)((uint32_t)tid % (uint32_t)gates));
    MsgRTrans* c = (MsgRTrans*)m->data();
    memset(c, 0, sizeof *c);
    m->head.kind = MSG_RTRANS;
    m->head.src = (uint16_t)my_node_id;
    m->head.len = sizeof(MsgRTrans);
    c->action = action;
    c->arg = arg;
    c->thread_id = thread_id;
    c->tid = tid;
    udp_post_msg(node, m);
}

void deliver_rtrans_msg(MsgBuff* m) {
    if (rtrans_line_num <= 0) {  // no lines yet: nothing can be served
        free_udp_buff(m);
        return;
    }
    MsgRTrans* c = (MsgRTrans*)m->data();
    RLine* l = &lines[c->tid % (uint64_t)rtrans_line_num];
    m->q_next = nullptr;
    pthread_mutex_lock(&l->qlock);
    if (l->tail)
        l->tail->q_next = m;
    else
        l->head = m;
    l->tail = m;
    pthread_mutex_unlock(&l->qlock);
    sem_post(&l->sema);
}

void on_modi_srv_resp(uint16_t node, uint64_t tid) {
    TransCtl* ctl = get_trans_ctl(tid);
    if (!ctl) return;
    Thd* wake = nullptr;
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->l_tid == tid) {
        for (RStub* s = (RStub*)ctl->modify_stubs; s; s = s->next) {
            if (s->node != node) continue;
            s->state = 2;
            ctl->modify_done++;
            if (ctl->modify_done >= ctl->modify_sent && ctl->modify_waiter) {
                wake = ctl->modify_waiter;
                ctl->modify_waiter = nullptr;
            }
            break;
        }
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
    if (wake) {
        wake->wait_item = nullptr;
        wake->wait_kind = 1;
        sem_post(&wake->sem);
    }
}

RStub* take_rstub() {
    pthread_mutex_lock(&stub_pool_spin);
    RStub* s = free_stub_list;
    if (s) free_stub_list = s->next;
    pthread_mutex_unlock(&stub_pool_spin);
    if (!s) s = (RStub*)mc_alloc(g_mem, sizeof(RStub));
    memset(s, 0, sizeof *s);
    return s;
}

void give_rstubs(RStub* list) {
    if (!list) return;
    RStub* last = list;
    while (last->next) last = last->next;
    pthread_mutex_lock(&stub_pool_spin);
    last->next = free_stub_list;
    free_stub_list = list;
    pthread_mutex_unlock(&stub_pool_spin);
}

void wait_modify_finish(TransCtl* ctl) {
    Thd* thd = curr_thd();
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->modify_done < ctl->modify_sent) {
        ctl->modify_waiter = thd;
        thd->wait_kind = 25;
        pthread_mutex_unlock(trans_op_mutex(ctl));
        while (sem_wait(&thd->sem) != 0) {
        }
        ctl->sync_err = 0;
        if (thd->kill_code) {
            int k = thd->kill_code;
            thd->kill_code = 0;
            if (k == INTR_ABORT) lm_raise(4, ERR_ABORT);
        }
        pthread_mutex_lock(trans_op_mutex(ctl));
    }
    RStub* list = (RStub*)ctl->modify_stubs;
    ctl->modify_stubs = nullptr;
    ctl->modify_sent = ctl->modify_done = 0;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    give_rstubs(list);
}
