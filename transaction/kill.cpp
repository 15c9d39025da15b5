// Killing transactions: the root is marked, every thread that works for it
// on this node is woken out of its wait with ERR_ABORT, the threads and the
// proxies that work for it on its stub nodes are stopped and aborted there,
// and the model aborts it. The stale-transaction job kills roots that have
// stayed too long, asks the roots of old proxies whether they still exist
// and ends the waits of roots whose stub nodes died; the node-death steps
// mark and release what a dead node held.
//
// Invariants:
//   1. trans_maint_lock is held for a whole kill: kills run one at a time;
//      order trans_maint_lock, then a hash mutex, then an operation lock.
//   2. kill_trans_thd re-checks the wait under the lock that guards it, so a
//      thread that stopped waiting in between is left alone.
//   3. No kill loop waits for ever: a kill that keeps failing is given up
//      after a bounded number of tries (traced), the rest go on.
#define LM_CALL_UP  // the remote calls of the cluster layer (cluster/rfc.h)
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "catalog/ctl.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "cluster/rfc.h"
#include "cluster/rmc.h"
#include "memory/xvector.h"
#include "transaction/lock.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

static bool live_node(uint16_t n) { return rtrans_node_alive(n); }

// The stub nodes of root t (alive ones only when alive_only), each once.
static int collect_stub_nodes(uint64_t t, bool alive_only, uint16_t* out, int cap) {
    int n = 0;
    TransCtl* ctl = get_trans_ctl(t);
    if (!ctl) return 0;
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->l_tid == t) {
        for (RStub* s = (RStub*)ctl->rstubs; s && n < cap; s = s->next) {
            if (alive_only && (s->node == 0 || !live_node(s->node))) continue;
            bool seen = false;
            for (int i = 0; i < n && !seen; i++) seen = out[i] == s->node;
            if (!seen) out[n++] = s->node;
        }
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
    return n;
}

enum { KILL_NODES_MAX = 1024 };

// The live nodes but this one and the dead root's node d: the survivors that
// may hold a proxy of one of d's roots.
static int survivors(uint16_t d, uint16_t* out, int cap) {
    int n = 0;
    for (int32_t i = 1; i <= max_node_num && n < cap; i++)
        if (i != d && i != my_node_id && live_node((uint16_t)i)) out[n++] = (uint16_t)i;
    return n;
}

// Ends this node's proxy of (n, t), whose root's node is dead: as the
// other survivors' proxies of it ended (committed where one of them
// committed, else rolled back).
static void end_orphan_proxy(uint16_t n, uint64_t t) {
    uint16_t peers[KILL_NODES_MAX];
    int np = survivors(n, peers, KILL_NODES_MAX);
    end_dead_root_proxy(n, t, peers, np);
}

extern int64_t g_trace_print;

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
    // A wait for another node's answer or on a pipe ends with the abort
    // error there; the thread's call or pipe is given up by its raise.
    // (Null in a program without the cluster layer: nothing waits on
    // another node there.)
    if (abort_remote_waiter && abort_remote_waiter(thd, tid)) return;
    switch (thd->wait_kind) {
    case 14:
    case 24:
    case 25: wake_ack_waiter(thd, tid, thd->wait_kind); break;
    default: {
        // A thread in a job wait (input, credit, cancel receipts) is woken
        // with the abort error by the job layer.
        if (thd->state == THD_ST_EJ_INPUT || thd->state == THD_ST_EJ_CREDIT) {
            if (abort_eje_waiter) abort_eje_waiter(thd, tid);
        } else if (thd->state == THD_ST_EJ_CANCEL) {
            if (abort_eje_cancel_waiter) abort_eje_cancel_waiter(thd, tid);
        }
        // A thread that waits for nothing is running its statement: the
        // operators read intr_code at every row, so its scan, sort or join
        // stops with the abort error instead of running to its end while
        // the kill (a session close, the shutdown) waits for it.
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

// The threads that work for root t on its live stub nodes stop, and each
// of those nodes drains its replica applies.
void kill_proxy_workers(uint64_t t) {
    uint16_t nodes[KILL_NODES_MAX];
    int n = collect_stub_nodes(t, true, nodes, KILL_NODES_MAX);
    int32_t ids[KILL_NODES_MAX];
    int k = 0;
    for (int i = 0; i < n; i++) {
        if (!rfc_kill_proxy_thds) break;  // harmless: without the remote calls no stub node holds a proxy
        rfc_kill_proxy_thds(nodes[i], t);  // swallows errors up to level 3
        ids[k++] = nodes[i];
    }
    if (k > 0) rmc_sync_barrier(ids, k);
}

// Every stub node of root t aborts its proxy (no acknowledgement comes).
void kill_proxy_transs(uint64_t t) {
    uint16_t nodes[KILL_NODES_MAX];
    int n = collect_stub_nodes(t, false, nodes, KILL_NODES_MAX);
    for (int i = 0; i < n; i++) {
        if (!rfc_kill_proxy_trans) break;  // as above
        rfc_kill_proxy_trans(nodes[i], t);  // swallows errors up to level 3
    }
}

void kill_xtrans_thds(uint16_t root_node, uint64_t root_tid) {
    TransCtl* p = find_proxy_trans(root_node, root_tid);
    uint64_t l = p ? p->l_tid : 0;
    if (l != 0) kill_trans_thds(l);
}

// The remote halves of a kill, after the local threads stopped.
static void kill_remote_halves(TransCtl* ctl, uint64_t t, useconds_t pause) {
    if (!ctl->rstubs) return;
    usleep(pause);
    kill_proxy_workers(t);
    kill_proxy_transs(t);
}

static void finish_kill(Thd* self, TransCtl* before, uint64_t t) {
    if (before) bind_trans_thd(self, before);
    reg_sys_event("KILL_TRANS", "SYSTEM", "", "Kill transaction %ld", (long)t);
}

bool mark_commit_posted(TransCtl* ctl) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    bool ok = !ctl->kill_claimed;
    if (ok) ctl->commit_posted = 1;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    // From here it commits: a proxy's node that restarts may ask.
    if (ok && ctl->rstubs) note_root_commit(ctl->l_tid, ctl->commit_clock);
    return ok;
}

// Claims a root for its kill: false when its commit action went out
// already (some proxies may hold the commit; the commit ends by itself).
static bool claim_for_kill(TransCtl* ctl, uint64_t t) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    bool ok = !ctl->commit_posted;
    if (ok) ctl->kill_claimed = 1;
    pthread_mutex_unlock(trans_op_mutex(ctl));
    if (!ok) reg_sys_trace("KILL_TRANS", "transaction %ld is committing: not killed", (long)t);
    return ok;
}

// The kill's own end of the transaction (rollback, then the commit that
// ends it) runs once no other thread works for it: the claim goes.
static void unclaim_for_kill(TransCtl* ctl) {
    pthread_mutex_lock(trans_op_mutex(ctl));
    ctl->kill_claimed = 0;
    pthread_mutex_unlock(trans_op_mutex(ctl));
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
    if (!claim_for_kill(ctl, t)) {
        pthread_mutex_unlock(&trans_maint_lock);
        return;
    }
    ctl->remote_flag = 1;
    kill_trans_thds(t);
    kill_remote_halves(ctl, t, 1000 * 1000);
    unclaim_for_kill(ctl);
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
    if (t != 0 && !ctl->child && before != ctl && !claim_for_kill(ctl, t)) {
        pthread_mutex_unlock(&trans_maint_lock);
        return;
    }
    ctl->remote_flag = 1;
    if (t != 0 && !ctl->child && before != ctl) {
        kill_trans_thds(t);
        if (!ctl->child) kill_remote_halves(ctl, t, 500 * 1000);
        ctl->done_sync = ctl->want_sync;
        ctl->rtrans_done = ctl->rtrans_sent;
        unclaim_for_kill(ctl);
        bind_trans_thd(self, ctl);
        try {
            tx_model->abort_trans(ctl);
        } catch (LMEx&) {
        }
        finish_kill(self, before, t);
    }
    pthread_mutex_unlock(&trans_maint_lock);
}

// Kills the root of transaction tid of this node, here or on the root's
// node; every error is swallowed.
void kill_old_trans(uint64_t tid) {
    TransCtl* c = get_trans_ctl(tid);
    if (!c) return;
    uint16_t n = c->r_nid;
    uint64_t r = c->r_tid;
    bool proxy = c->is_proxy;
    if (n == 0 || r == 0) return;
    try {
        if (!proxy && n == (uint16_t)my_node_id)
            kill_root_trans(r);
        else if (rfc_kill_root_trans)
            rfc_kill_root_trans(n, r);
    } catch (LMEx&) {
        clear_thd_error();
    }
}

// One kill of the root of the transaction (r_nid, r_tid) as kill_old_trans
// makes it, its errors up to level 3 passed to the caller.
static void kill_root_of(uint16_t n, uint64_t r, bool proxy) {
    if (!proxy && n == (uint16_t)my_node_id)
        kill_root_trans(r);
    else if (rfc_kill_root_trans)
        rfc_kill_root_trans(n, r);
    else
        lm_raise(3, ERR_NO_SUPPORT);
}

// Kills, oldest first, every transaction that began at or below pos. The
// oldest is tried again while it stays (its kill may take a while to end
// it), at most KILL_TRIES times; a kill that keeps failing (its root's node
// unreachable, its root unknown there) is traced and passed over, so the
// checkpoint that asks never stays here.
enum { KILL_TRIES = 3 };
void kill_old_transs(uint64_t pos) {
    uint64_t passed = 0;  // ids up to this one were given up
    uint64_t last = 0;
    int tries = 0;
    for (int round = 0; round < 4096; round++) {
        pthread_mutex_lock(&trans_act_lock.m);
        TransCtl* oldest = nullptr;
        for (XList* l = active_trans_list.prev; l != &active_trans_list; l = l->prev) {
            TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
            if (c->l_tid > passed) {
                oldest = c;
                break;
            }
        }
        if (!oldest || (uint64_t)oldest->begin_xpos > pos) {
            pthread_mutex_unlock(&trans_act_lock.m);
            return;
        }
        uint64_t id = oldest->l_tid;
        uint16_t n = oldest->r_nid;
        uint64_t r = oldest->r_tid;
        bool proxy = oldest->is_proxy;
        pthread_mutex_unlock(&trans_act_lock.m);
        if (id != last) {
            last = id;
            tries = 0;
        }
        int err = 0;
        if (n == 0 || r == 0) {
            err = ERR_NO_ROOT_TRANS;
        } else {
            try {
                kill_root_of(n, r, proxy);
            } catch (LMEx1& e) {
                err = e.idx;
                clear_thd_error();
            }
        }
        if (++tries >= KILL_TRIES) {
            if (err || get_trans_ctl(id)) {
                reg_sys_trace("KILL_TRANS", "kill of old transaction %ld (rnid %d, rtid %ld) failed %d times (%d), "
                              "passed over", (long)id, (int)n, (long)r, tries, err);
            }
            passed = id;
        }
    }
}

static uint64_t corpse_oldest_seen;

// A root here whose stub nodes died while it waited: the control
// acknowledgements of dead stubs are counted, and a replica wait that
// waits for a dead node ends with 1125.
static void release_dead_waits(TransCtl* c, uint64_t id) {
    Thd* wake = nullptr;
    Thd* wake_sync = nullptr;
    uint16_t dead = 0;
    pthread_mutex_lock(trans_op_mutex(c));
    if (c->l_tid != id) {  // ended (and perhaps reused) since it was looked up
        pthread_mutex_unlock(trans_op_mutex(c));
        return;
    }
    if (c->rtrans_waiter && c->rtrans_done < c->rtrans_sent) {
        for (RStub* s = (RStub*)c->rstubs; s; s = s->next) {
            if ((s->node == 0 || !live_node(s->node)) && s->state != 0 && s->state != 2) {
                s->state = 2;
                c->rtrans_done++;
            }
        }
        if (c->rtrans_done >= c->rtrans_sent) {
            wake = c->rtrans_waiter;
            c->rtrans_waiter = nullptr;
        }
    } else if (c->sync_waiter && c->done_sync < c->want_sync) {
        for (RStub* s = (RStub*)c->rstubs; s; s = s->next) {
            if (s->node == 0 || !live_node(s->node)) {
                dead = s->node;
                c->done_sync = c->want_sync;
                c->sync_err = ERR_NODE_FAIL;
                wake_sync = c->sync_waiter;
                c->sync_waiter = nullptr;
                break;
            }
        }
    }
    pthread_mutex_unlock(trans_op_mutex(c));
    Thd* woken[2] = {wake, wake_sync};
    for (Thd* t : woken) {
        if (!t) continue;
        t->wait_kind = 1;
        t->wait_item = nullptr;
        sem_post(&t->sem);
    }
    if (wake_sync && (g_trace_print & 0x40))
        reg_sys_trace("TRANS", "check_deaded_proxy Cancel sync wait(trans_id=%ld,sub_nid=%d)", (long)id, (int)dead);
}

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
    pthread_mutex_lock(&trans_act_lock.m);
    for (XList* l = active_trans_list.prev; l != &active_trans_list && n < 256; l = l->prev) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
        bool old = next - c->l_tid > 0x500000 || now - c->start_t > 30 || c->start_t > now;
        if (!old) break;
        ids[n++] = c->l_tid;
    }
    pthread_mutex_unlock(&trans_act_lock.m);
    for (int i = 0; i < n; i++) {
        TransCtl* c = get_trans_ctl(ids[i]);
        if (!c) continue;
        uint16_t rn = c->r_nid;
        uint64_t r = c->r_tid;
        bool proxy = c->is_proxy;
        try {
            if (next - ids[i] > 0x8000000) {
                if (rn == 0) continue;
                if (!proxy && rn == (uint16_t)my_node_id)
                    kill_root_trans(r);
                else if (live_node(rn) && rfc_kill_root_trans)
                    rfc_kill_root_trans(rn, r);
                else if (!live_node(rn))
                    end_orphan_proxy(rn, r);
            } else if (proxy || rn != (uint16_t)my_node_id) {
                if (rn == 0) continue;
                if (live_node(rn) && rn != (uint16_t)my_node_id) {
                    send_rtrans_ctl(rn, r, RTRANS_CHECK_ROOT, 0, 0);
                } else if (!live_node(rn)) {
                    end_orphan_proxy(rn, r);
                    if (g_trace_print & 0x40)
                        reg_sys_trace("TRANS", "Clear orphan xtrans(rnid=%d rtid=%ld)", (int)rn, (long)r);
                }
            } else {
                release_dead_waits(c, ids[i]);
            }
        } catch (LMEx&) {
            clear_thd_error();
            reg_sys_trace("ClrCorpseErr", "clear corpse trans(rnid:%d,rtrans_id:%ld) excepted", rn, (long)r);
            break;
        }
    }
    oldest = min_act_trans_id ? min_act_trans_id : next_trans_id();
    corpse_oldest_seen = oldest;
    return oldest;
}

// ---- node death ----

void mark_dead_proxy(uint16_t d) {
    pthread_mutex_lock(&trans_act_lock.m);
    for (XList* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
        // A proxy with participants of its own (the nodes it called) waits
        // for their copies as a root does.
        if (!c->active || (!c->is_proxy && c->r_nid != (uint16_t)my_node_id)) continue;
        pthread_mutex_lock(trans_op_mutex(c));
        for (RStub* s = (RStub*)c->rstubs; s; s = s->next)
            if (s->node == d) {
                c->stub_node_dead = 1;
                break;
            }
        pthread_mutex_unlock(trans_op_mutex(c));
    }
    pthread_mutex_unlock(&trans_act_lock.m);
}

// Counts every stub of the list naming d that awaits an acknowledgement;
// the waiter to wake when the count is complete (operation lock held).
static Thd* count_dead_stubs(RStub* list, uint16_t d, int32_t& done, int32_t sent, Thd*& waiter) {
    for (RStub* s = list; s; s = s->next) {
        if (s->node == d && s->state != 0 && s->state != 2) {
            s->state = 2;
            done++;
        }
    }
    Thd* w = nullptr;
    if (done >= sent && waiter) {
        w = waiter;
        waiter = nullptr;
    }
    return w;
}

void trans_on_node_dead(uint16_t d) {
    XVector<uint16_t> pn;    // proxies here: their roots' nodes and ids
    XVector<uint64_t> pt;
    XVector<uint64_t> syncs; // roots whose replica wait waits for a dead node
    int32_t nodes[KILL_NODES_MAX];
    int nn = 0;
    XVector<Thd*> wake;
    pthread_mutex_lock(&trans_act_lock.m);
    for (XList* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
        if (!c->active) continue;
        if (c->is_proxy || c->r_nid != (uint16_t)my_node_id) {
            pn.add(c->r_nid);
            pt.add(c->r_tid);
        }
        pthread_mutex_lock(trans_op_mutex(c));
        if (c->rtrans_done < c->rtrans_sent) {
            Thd* w = count_dead_stubs((RStub*)c->rstubs, d, c->rtrans_done, c->rtrans_sent, c->rtrans_waiter);
            if (w) wake.add(w);
        }
        if (c->modify_done < c->modify_sent) {
            Thd* w = count_dead_stubs((RStub*)c->modify_stubs, d, c->modify_done, c->modify_sent, c->modify_waiter);
            if (w) wake.add(w);
        } else if (c->stub_node_dead && c->sync_waiter && c->done_sync < c->want_sync) {
            syncs.add(c->l_tid);
            for (RStub* s = (RStub*)c->rstubs; s; s = s->next) {
                if (s->node == 0 || !live_node(s->node)) continue;
                bool seen = false;
                for (int i = 0; i < nn && !seen; i++) seen = nodes[i] == s->node;
                if (!seen && nn < KILL_NODES_MAX) nodes[nn++] = s->node;
            }
        }
        pthread_mutex_unlock(trans_op_mutex(c));
    }
    pthread_mutex_unlock(&trans_act_lock.m);
    // And d's proxies as the proxy table holds them: one made by a thread
    // that saw d alive just before its death, after the walk above, is in
    // its bucket, and any later one is refused (touch_table_proxy checks
    // under the bucket mutex read here). One listed twice is ended once.
    {
        XVector<uint64_t> held;
        proxies_of_node(d, held);
        for (int32_t i = 0; i < held.count; i++) {
            bool listed = false;
            for (int32_t k = 0; k < pn.count && !listed; k++) listed = pn[k] == d && pt[k] == held[i];
            if (listed) continue;
            pn.add(d);
            pt.add(held[i]);
        }
        held.clear();
    }
    for (int32_t i = 0; i < wake.count; i++) {
        wake[i]->wait_kind = 1;
        wake[i]->wait_item = nullptr;
        sem_post(&wake[i]->sem);
    }
    if (nn > 0) {
        rmc_sync_barrier(nodes, nn);
        wake.clear();
        pthread_mutex_lock(&trans_act_lock.m);
        for (XList* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
            TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
            bool listed = false;
            for (int32_t i = 0; i < syncs.count && !listed; i++) listed = syncs[i] == c->l_tid;
            if (!listed) continue;
            pthread_mutex_lock(trans_op_mutex(c));
            if (c->sync_waiter && c->done_sync < c->want_sync) {
                c->done_sync = c->want_sync;
                c->sync_err = ERR_NODE_FAIL;
                wake.add(c->sync_waiter);
                c->sync_waiter = nullptr;
            }
            pthread_mutex_unlock(trans_op_mutex(c));
        }
        pthread_mutex_unlock(&trans_act_lock.m);
        for (int32_t i = 0; i < wake.count; i++) {
            wake[i]->wait_kind = 1;
            wake[i]->wait_item = nullptr;
            sem_post(&wake[i]->sem);
        }
    }
    // Proxies: a dead root's end as its other proxies on the survivors do
    // (its commit may have reached some of them before it died: committed
    // where one of them committed, else rolled back everywhere); a live root
    // is asked (twice) whether it still knows this node, and answers with an
    // abort when it does not.
    for (int32_t i = 0; i < pn.count; i++) {
        uint16_t n = pn[i];
        if (n != d && n != 0 && live_node(n) && n != (uint16_t)my_node_id)
            send_rtrans_ctl(n, pt[i], RTRANS_CHECK_ROOT, 0, 0);
        else if (n == 0)
            abort_proxy_trans(n, pt[i]);
        else if (n == d || !live_node(n))
            end_orphan_proxy(n, pt[i]);
    }
    for (int32_t i = 0; i < pn.count; i++) {
        uint16_t n = pn[i];
        if (n != d && n != 0 && live_node(n) && n != (uint16_t)my_node_id)
            send_rtrans_ctl(n, pt[i], RTRANS_CHECK_ROOT, 0, 0);
    }
    pn.clear();
    pt.clear();
    syncs.clear();
    wake.clear();
    proxy_commits_stale(d);
}
