// Killing transactions on this node: the root is marked, every thread that
// works for it is woken out of its wait with ERR_ABORT, and the model aborts
// it. The stale-transaction job kills roots that have stayed too long.
// (The halves on other nodes, proxies and node death come with the cluster
// transport; on one node a transaction has no remote stubs.)
//
// Invariants:
//   1. trans_maint_lock is held for a whole kill: kills run one at a time;
//      order trans_maint_lock, then a hash mutex, then an operation lock.
//   2. kill_trans_thd re-checks the wait under the lock that guards it, so a
//      thread that stopped waiting in between is left alone.
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "catalog/ctl.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

// Wakes a thread waiting for acknowledgements (kinds 14, 24, 25).
static void wake_ack_waiter(Thd* thd, uint64_t tid, int kind) {
    TransCtl* ctl = get_trans_ctl(tid);
    if (!ctl) return;
    pthread_mutex_lock(trans_op_mutex(ctl));
    Thd** slot = kind == 14 ? &ctl->sync_waiter : kind == 24 ? &ctl->rtrans_waiter : &ctl->modify_waiter;
    if (*slot == thd) {
        ctl->sync_err = 1;
        thd->wait_kind = 1;
        *slot = nullptr;
        sem_post(&thd->sem);
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
}

void kill_trans_thd(Thd* thd, uint64_t tid) {
    if (thd->wait_state >= WS_GLOCK && thd->wait_state <= WS_UNLOCK_T) {
        abort_lock_waiter(thd->os_tid, INTR_ABORT);
        return;
    }
    switch (thd->wait_kind) {
    case 14:
    case 24:
    case 25: wake_ack_waiter(thd, tid, thd->wait_kind); break;
    default: {
        // Remote calls, pipes and jobs come with the cluster layer. A thread
        // that waits for nothing is running its statement: the operators
        // read intr_code at every row, so its scan, sort or join stops with
        // the abort error instead of running to its end while the kill (a
        // session close, the shutdown) waits for it.
        int32_t none = 0;
        __atomic_compare_exchange_n(&thd->intr_code, &none, (int32_t)INTR_ABORT, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST);
        break;
    }
    }
}

void kill_trans_thds(uint64_t tid) {
    Thd* self = curr_thd();
    for (;;) {
        Thd* found[64];
        int n = 0;
        TransCtl* ctl = get_trans_ctl(tid);
        if (ctl) {
            pthread_mutex_lock(trans_op_mutex(ctl));
            for (XList* l = ctl->thread_list.next; l != &ctl->thread_list && n < 64; l = l->next) {
                Thd* t = XLIST_ENTRY(l, Thd, trans_link);
                if (t == self) continue;
                t->kill_code = INTR_ABORT;
                found[n++] = t;
            }
            pthread_mutex_unlock(trans_op_mutex(ctl));
        }
        if (n == 0) return;
        for (int i = 0; i < n; i++) kill_trans_thd(found[i], tid);
        usleep(500 * 1000);
    }
}

static void finish_kill(Thd* self, TransCtl* before, uint64_t t) {
    if (before) bind_trans_thd(self, before);
    reg_sys_event("KILL_TRANS", "SYSTEM", "", "Kill transaction %ld", (long)t);
}

void kill_root_trans(uint64_t t) {
    pthread_mutex_lock(&trans_maint_lock);
    TransCtl* ctl = get_trans_ctl(t);
    if (!ctl || ctl->r_tid != t) {
        pthread_mutex_unlock(&trans_maint_lock);
        lm_raise(3, ERR_NO_ROOT_TRANS);
        return;
    }
    if (ctl->child) {
        pthread_mutex_unlock(&trans_maint_lock);
        lm_raise(3, ERR_KILL_CURR_TRANS);
        return;
    }
    Thd* self = curr_thd();
    TransCtl* before = self->curr_trans;
    if (before == ctl) {
        pthread_mutex_unlock(&trans_maint_lock);
        lm_raise(3, ERR_KILL_CURR_TRANS);
        return;
    }
    ctl->remote_flag = 1;
    kill_trans_thds(t);
    bind_trans_thd(self, ctl);
    try {
        if (ctl->l_tid == t)
            tx_model->abort_trans(ctl);
        else
            reg_sys_trace("KILL_TRANS", "transid change kill_tid=%ld curr_tid=%ld", (long)t, (long)ctl->l_tid);
    } catch (LMEx&) {
        finish_kill(self, before, t);
        pthread_mutex_unlock(&trans_maint_lock);
        throw;
    }
    finish_kill(self, before, t);
    pthread_mutex_unlock(&trans_maint_lock);
}

void kill_root_trans(TransCtl* ctl) {
    pthread_mutex_lock(&trans_maint_lock);
    Thd* self = curr_thd();
    TransCtl* before = self->curr_trans;
    uint64_t t = ctl->l_tid;
    ctl->remote_flag = 1;
    if (t != 0 && !ctl->child && before != ctl) {
        kill_trans_thds(t);
        ctl->done_sync = ctl->want_sync;
        ctl->rtrans_done = ctl->rtrans_sent;
        bind_trans_thd(self, ctl);
        try {
            tx_model->abort_trans(ctl);
        } catch (LMEx&) {
        }
        finish_kill(self, before, t);
    }
    pthread_mutex_unlock(&trans_maint_lock);
}

// Bounded: each transaction is tried once per call, so a kill that keeps
// failing cannot hold the caller (a checkpoint) in the loop.
void kill_old_transs(uint64_t pos) {
    uint64_t tried_up_to = 0;
    for (int round = 0; round < 1024; round++) {
        pthread_mutex_lock(&trans_act_lock);
        TransCtl* oldest = nullptr;
        for (XList* l = active_trans_list.prev; l != &active_trans_list; l = l->prev) {
            TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
            if (c->l_tid > tried_up_to) {
                oldest = c;
                break;
            }
        }
        if (!oldest || (uint64_t)oldest->begin_xpos > pos) {
            pthread_mutex_unlock(&trans_act_lock);
            return;
        }
        uint64_t r = oldest->r_tid;
        tried_up_to = oldest->l_tid;
        pthread_mutex_unlock(&trans_act_lock);
        if (r == 0) return;
        try {
            kill_root_trans(r);
        } catch (LMEx1&) {
        }
    }
}

static uint64_t corpse_oldest_seen;

uint64_t clear_corpse_trans(void*) {
    uint64_t next = next_trans_id();
    uint64_t oldest = min_act_trans_id ? min_act_trans_id : next;
    if (oldest != corpse_oldest_seen) {
        corpse_oldest_seen = oldest;
        return oldest;
    }
    uint64_t ids[256];
    int n = 0;
    int64_t now = sys_time ? sys_time : (int64_t)time(nullptr);
    pthread_mutex_lock(&trans_act_lock);
    for (XList* l = active_trans_list.prev; l != &active_trans_list && n < 256; l = l->prev) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
        bool old = next - c->l_tid > 0x500000 || now - c->start_t > 30 || c->start_t > now;
        if (!old) break;
        ids[n++] = c->l_tid;
    }
    pthread_mutex_unlock(&trans_act_lock);
    for (int i = 0; i < n; i++) {
        TransCtl* c = get_trans_ctl(ids[i]);
        if (!c) continue;
        uint64_t r = c->r_tid;
        try {
            if (next - ids[i] > 0x8000000 && r != 0) kill_root_trans(r);
            // Roots younger than that wait for acknowledgements from nodes;
            // on one node there is none to lose.
        } catch (LMEx&) {
            reg_sys_trace("ClrCorpseErr", "clear corpse trans(rnid:%d,rtrans_id:%ld) excepted", c->r_nid, (long)r);
            break;
        }
    }
    oldest = min_act_trans_id ? min_act_trans_id : next_trans_id();
    corpse_oldest_seen = oldest;
    return oldest;
}
