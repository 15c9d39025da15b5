// Deadlock detection: waiters that have waited long enough are reported with
// the identifiers their transactions own to the checker on the active master
// (kinds 35 to 37; direct calls when this node is the master), which keeps a
// wait-for graph of the whole cluster, peels off the waiters nobody waits for
// and interrupts victims on what remains (kind 38 to a victim's node). A
// transaction's proxies on other nodes are asked to report what they own for
// the same waiter (remote-transaction controls 10 and 11).
//
// Invariants:
//   1. A waiter record lives from its first report until its wait ends
//      (cancel_gdl_check) or it is chosen as victim.
//   2. In-graph flags and depended counts are rebuilt at every pass; after
//      the peeling only waiters on a cycle, or behind one, carry both marks.
//   3. Lock order: wait_que_lock, then a partition mutex, then
//      chk_tab_lock; victims are interrupted after chk_tab_lock is released.
//   4. Reports and withdrawals count only on the active master, kills only
//      from it; a report names resources of its sender (or global ones).
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/glock_msg.h"
#include "transaction/lock.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

struct ResWaiter;
struct OwnLink {
    OwnLink* next;
    ResWaiter* waiter;
};
struct ResEntry {
    ResEntry* next;
    OwnLink* owners;
    uint16_t rnode;
    uint64_t id;
};
struct ResWaiter {
    XList link;
    uint16_t node;
    uint16_t rnode;
    uint64_t id;
    uint32_t tid;
    int16_t in_graph;
    int16_t depended;
    int64_t report_t;
};

static ResEntry** chk_table;
static uint32_t chk_tab_size;
static XList waiter_queue = {&waiter_queue, &waiter_queue};
static pthread_mutex_t chk_tab_lock = PTHREAD_MUTEX_INITIALIZER;
MemCtx* dlock_chk_mem;

void init_global_dead_lock_checker(int size) {
    if (!dlock_chk_mem) dlock_chk_mem = create_bin_mem(g_mem, 64000, true, 0);
    if (chk_table) mc_free(chk_table);
    chk_table = (ResEntry**)mc_alloc0(dlock_chk_mem, (uint32_t)(size + 8) * sizeof(ResEntry*));
    chk_tab_size = (uint32_t)size;
    xlist_init(&waiter_queue);
}

static uint16_t self_node() { return (uint16_t)(my_node_id > 0 ? my_node_id : 1); }

static uint32_t res_hash(uint16_t rnode, uint64_t id) {
    uint64_t h = ((id & 0xFFFFFFFFu) ^ (id >> 32)) * ((uint64_t)rnode + 1);
    return (uint32_t)(h % chk_tab_size);
}

static ResWaiter* find_waiter(uint16_t node, uint32_t tid, bool make) {
    for (XList* l = waiter_queue.next; l != &waiter_queue; l = l->next) {
        ResWaiter* w = XLIST_ENTRY(l, ResWaiter, link);
        if (w->node == node && w->tid == tid) return w;
    }
    if (!make) return nullptr;
    ResWaiter* w = (ResWaiter*)mc_alloc0(dlock_chk_mem, sizeof(ResWaiter));
    w->node = node;
    w->tid = tid;
    xlist_append(&waiter_queue, &w->link);
    return w;
}

static ResEntry* find_res(uint16_t rnode, uint64_t id) {
    for (ResEntry* e = chk_table[res_hash(rnode, id)]; e; e = e->next)
        if (e->rnode == rnode && e->id == id) return e;
    return nullptr;
}

static void on_own_res(uint16_t node, uint32_t tid, uint16_t rnode, const uint64_t* ids, int n) {
    pthread_mutex_lock(&chk_tab_lock);
    ResWaiter* w = find_waiter(node, tid, true);
    for (int i = 0; i < n; i++) {
        uint16_t rn = (ids[i] & GLOCK_BIT) ? 0 : rnode;
        ResEntry* e = find_res(rn, ids[i]);
        if (!e) {
            e = (ResEntry*)mc_alloc0(dlock_chk_mem, sizeof(ResEntry));
            e->rnode = rn;
            e->id = ids[i];
            uint32_t b = res_hash(rn, ids[i]);
            e->next = chk_table[b];
            chk_table[b] = e;
        }
        bool there = false;
        for (OwnLink* o = e->owners; o; o = o->next) there |= o->waiter == w;
        if (!there) {
            OwnLink* o = (OwnLink*)mc_alloc(dlock_chk_mem, sizeof(OwnLink));
            o->waiter = w;
            o->next = e->owners;
            e->owners = o;
        }
    }
    pthread_mutex_unlock(&chk_tab_lock);
}

static void on_wait_res(uint16_t node, uint32_t tid, uint16_t rnode, uint64_t id) {
    pthread_mutex_lock(&chk_tab_lock);
    ResWaiter* w = find_waiter(node, tid, true);
    w->rnode = rnode;
    w->id = id;
    w->report_t = sys_time ? sys_time : (int64_t)time(nullptr);
    pthread_mutex_unlock(&chk_tab_lock);
}

static void gdl_remove_owners(ResWaiter* w) {
    for (uint32_t b = 0; b < chk_tab_size; b++) {
        for (ResEntry** pe = &chk_table[b]; *pe;) {
            ResEntry* e = *pe;
            for (OwnLink** po = &e->owners; *po;) {
                if ((*po)->waiter == w) {
                    OwnLink* dead = *po;
                    *po = dead->next;
                    mc_free(dead);
                } else {
                    po = &(*po)->next;
                }
            }
            if (!e->owners) {
                *pe = e->next;
                mc_free(e);
            } else {
                pe = &e->next;
            }
        }
    }
}

static void drop_waiter(ResWaiter* w) {
    gdl_remove_owners(w);
    xlist_remove(&w->link);
    mc_free(w);
}

static void on_cancel_gdl(uint16_t node, uint32_t tid) {
    if (!chk_table) return;
    pthread_mutex_lock(&chk_tab_lock);
    if (ResWaiter* w = find_waiter(node, tid, false)) drop_waiter(w);
    pthread_mutex_unlock(&chk_tab_lock);
}

static MsgBuff* new_gdl_msg(int kind, uint32_t len) {
    MsgBuff* m = alloc_udp_lbuff(0);
    memset(m->data(), 0, len);
    m->head.kind = (uint8_t)kind;
    m->head.len = len;
    return m;
}

// Identifiers per ownership report: what one message buffer holds.
static int32_t ids_per_msg() {
    int32_t room = (msg_data_size > 0 ? msg_data_size : 1024) - (int32_t)sizeof(MsgOwnRes);
    return room / 8 > 0 ? room / 8 : 1;
}

static void report_own_ids(uint16_t waiter_node, int32_t tid, uint16_t rnode, const uint64_t* ids, int32_t n) {
    if (n <= 0) return;
    uint16_t master = glock_master_node();
    if (master == self_node()) {
        on_own_res(waiter_node, (uint32_t)tid, rnode, ids, n);
        return;
    }
    // A long list goes as several reports: each adds its owner links.
    for (int32_t at = 0; at < n;) {
        int32_t k = n - at < ids_per_msg() ? n - at : ids_per_msg();
        MsgBuff* m = new_gdl_msg(MSG_OWN_RES, (uint32_t)(sizeof(MsgOwnRes) + 8 * (size_t)k));
        MsgOwnRes* r = (MsgOwnRes*)m->data();
        r->node = waiter_node;
        r->tid = tid;
        r->rnode = rnode;
        r->count = k;
        memcpy(m->data() + sizeof(MsgOwnRes), ids + at, 8 * (size_t)k);
        udp_post_msg(master, m);
        at += k;
    }
}

void report_own_resrc(uint16_t waiter_node, int thread_id, uint16_t resource_node, XVector<uint64_t>& ids) {
    uint64_t chunk[128];
    for (int32_t at = 0; at < ids.count;) {
        int32_t k = 0;
        for (; k < 128 && at < ids.count; k++, at++) chunk[k] = ids[at];
        report_own_ids(waiter_node, thread_id, resource_node, chunk, k);
    }
}

void report_wait_resrc(uint16_t waiter_node, int32_t tid, uint16_t rnode, uint64_t id) {
    if (id & GLOCK_BIT) rnode = 0;
    uint16_t master = glock_master_node();
    if (master == self_node()) {
        on_wait_res(waiter_node, (uint32_t)tid, rnode, id);
        return;
    }
    MsgBuff* m = new_gdl_msg(MSG_WAIT_RES, sizeof(MsgWaitRes));
    MsgWaitRes* r = (MsgWaitRes*)m->data();
    r->node = waiter_node;
    r->rnode = rnode;
    r->tid = tid;
    r->id = id;
    udp_post_msg(master, m);
}

void cancel_gdl_check(uint32_t tid) {
    uint16_t master = glock_master_node();
    if (master == self_node()) {
        on_cancel_gdl(self_node(), tid);
        return;
    }
    MsgBuff* m = new_gdl_msg(MSG_CANCEL_GDL, sizeof(MsgGdlTid));
    ((MsgGdlTid*)m->data())->tid = (int32_t)tid;
    udp_post_msg(master, m);
}

// Remote-transaction controls that ask the other side of a transaction to
// report what it owns for a waiter (argument: the waiter's node; thread:
// the waiter): 10 to the root's node (a proxy waits), 11 to each proxy's
// node (a transaction with proxies waits; a proxy of a proxy sends both).
enum { GDL_ASK_ROOT = 10, GDL_ASK_PROXIES = 11 };

// Reports a waiting thread: its transactions' ownerships, then its wait.
// Called with wait_que_lock held.
void request_gdl_check(Thd* t) {
    uint64_t waited = t->wait_lock_id;
    if (!waited) return;
    uint16_t me = self_node();
    for (TransCtl* c = t->curr_trans; c; c = c->parent) {
        uint64_t ids[128];
        int n = 0, total = 0;
        pthread_mutex_lock(trans_op_mutex(c));
        for (XList* l = c->lock_owner_list.next; l != &c->lock_owner_list; l = l->next) {
            total++;
            if (n == 128) {
                pthread_mutex_unlock(trans_op_mutex(c));
                report_own_ids(me, (int32_t)t->os_tid, me, ids, n);
                pthread_mutex_lock(trans_op_mutex(c));
                n = 0;
            }
            ids[n++] = XLIST_ENTRY(l, LockOwner, trans_link)->item->lock_id;
        }
        // A proxy with proxies of its own (it called a third node) asks
        // both ways: its proxies, and its root for the rest of the tree.
        for (RStub* s = (RStub*)c->rstubs; s; s = s->next)
            if (s->node != me) send_rtrans_ctl(s->node, c->l_tid, GDL_ASK_PROXIES, me, (int)t->os_tid);
        if (c->r_nid && c->r_nid != me)
            send_rtrans_ctl(c->r_nid, c->r_tid, GDL_ASK_ROOT, me, (int)t->os_tid);
        pthread_mutex_unlock(trans_op_mutex(c));
        if (total > 100)
            reg_sys_trace("GDL_CHK", "thd %d,root_trans %d,my_trans %d,resrc_cnt %d", (int)t->os_tid, (int)c->r_tid,
                          (int)c->l_tid, total);
        if (n) report_own_ids(me, (int32_t)t->os_tid, me, ids, n);
    }
    report_wait_resrc(me, (int32_t)t->os_tid, me, waited);
    t->gdl_pending = 1;
}

// ---- the master's handlers (the global-lock thread) -----------------------------------

// A report counts only on the active master, from a listed node, naming a
// waiter node that is listed and resources of its sender (or global ones).
static bool report_ok(uint16_t src, uint16_t wnode, int32_t rnode) {
    if (glock_master_node() != self_node() || src < 1) return false;
    if (max_node_num > 1 && (wnode < 1 || wnode > max_node_num)) return false;
    if (max_node_num > 1 && clu_nodes && src != self_node() &&
        (src > max_node_num || clu_nodes[src - 1].state != NODE_ALIVE))
        return false;
    return rnode == 0 || rnode == src;
}

void on_msg_own_res(MsgBuff* m) {
    MsgBuff* one = m->next ? merge_udp_buffs(m) : m;
    if (!one) return;
    struct Free {
        MsgBuff* m;
        ~Free() {
            if (m) free_udp_buff(m);
        }
    } merged{one != m ? one : nullptr};
    if (one->head.len < sizeof(MsgOwnRes)) return;
    const MsgOwnRes* r = (const MsgOwnRes*)one->data();
    if (!report_ok(m->head.src, r->node, r->rnode)) return;
    if (r->count <= 0 || (uint64_t)r->count * 8 > one->head.len - sizeof(MsgOwnRes)) return;
    uint64_t ids[128];
    const uint8_t* p = one->data() + sizeof(MsgOwnRes);
    for (int32_t at = 0; at < r->count;) {
        int32_t k = r->count - at < 128 ? r->count - at : 128;
        memcpy(ids, p + 8 * (size_t)at, 8 * (size_t)k);
        on_own_res(r->node, (uint32_t)r->tid, (uint16_t)r->rnode, ids, k);
        at += k;
    }
}

void on_msg_wait_res(MsgBuff* m) {
    if (m->head.len < sizeof(MsgWaitRes)) return;
    const MsgWaitRes* r = (const MsgWaitRes*)m->data();
    if (!report_ok(m->head.src, r->node, r->rnode) || !r->id) return;
    on_wait_res(r->node, (uint32_t)r->tid, (r->id & GLOCK_BIT) ? 0 : r->rnode, r->id);
}

void on_msg_cancel_gdl(MsgBuff* m) {
    if (m->head.len < sizeof(MsgGdlTid) || glock_master_node() != self_node()) return;
    on_cancel_gdl(m->head.src, (uint32_t)((const MsgGdlTid*)m->data())->tid);
}

// A victim's node: the kill counts only from the active master.
void on_msg_gdl_kill(MsgBuff* m) {
    if (m->head.len < sizeof(MsgGdlTid)) return;
    uint16_t master = glock_master_node();
    if (m->head.src != master) {
        reg_sys_trace("GDL_CHK", "kill from node %d ignored: node %d is the active master", (int)m->head.src,
                      (int)master);
        return;
    }
    abort_lock_waiter((uint32_t)((const MsgGdlTid*)m->data())->tid, INTR_DEADLOCK);
}

static void kill_remote_waiter(uint16_t node, uint32_t tid) {
    MsgBuff* m = new_gdl_msg(MSG_GDL_KILL, sizeof(MsgGdlTid));
    ((MsgGdlTid*)m->data())->tid = (int32_t)tid;
    udp_post_msg(node, m);
}

static void clear_depend_num(ResWaiter* w) {
    w->in_graph = 0;
    ResEntry* e = find_res(w->rnode, w->id);
    if (!e) return;
    for (OwnLink* o = e->owners; o; o = o->next) {
        ResWaiter* x = o->waiter;
        if (x->depended > 0 && --x->depended == 0 && x->in_graph) clear_depend_num(x);
    }
}

void global_dead_lock_check() {
    struct Victim {
        uint16_t node;
        uint32_t tid;
    } victims[64];
    int nv = 0;
    pthread_mutex_lock(&chk_tab_lock);
    int64_t now = sys_time ? sys_time : (int64_t)time(nullptr);
    for (XList* l = waiter_queue.next; l != &waiter_queue; l = l->next) {
        ResWaiter* w = XLIST_ENTRY(l, ResWaiter, link);
        w->in_graph = 0;
        w->depended = 0;
    }
    for (XList* l = waiter_queue.next; l != &waiter_queue; l = l->next) {
        ResWaiter* w = XLIST_ENTRY(l, ResWaiter, link);
        ResEntry* e = w->id ? find_res(w->rnode, w->id) : nullptr;
        if (!e) continue;
        w->in_graph = 1;
        for (OwnLink* o = e->owners; o; o = o->next) o->waiter->depended++;
    }
    for (XList* l = waiter_queue.next; l != &waiter_queue; l = l->next) {
        ResWaiter* w = XLIST_ENTRY(l, ResWaiter, link);
        if (w->in_graph && w->depended == 0) clear_depend_num(w);
    }
    // Victims: the earliest reported first. A waiter reported this very
    // second counts too: a cycle is in the graph only once every one of its
    // waiters was reported, so waiting another second finds nothing more.
    while (nv < 64) {
        ResWaiter* best = nullptr;
        for (XList* l = waiter_queue.next; l != &waiter_queue; l = l->next) {
            ResWaiter* w = XLIST_ENTRY(l, ResWaiter, link);
            if (!w->in_graph || w->depended == 0 || w->report_t == 0 || w->report_t > now) continue;
            if (!best || w->report_t < best->report_t) best = w;
        }
        if (!best) break;
        reg_sys_event("DEAD_LOCK", "SYSTEM", "", "gdl_jury: node_id=%d,thd_id=%d,wait_res=(%d,%d,%ld),depended=%d",
                      best->node, (int)best->tid, best->rnode, (int)(best->id >> 60),
                      (long)(best->id & 0x0FFFFFFFFFFFFFFFull), best->depended);
        best->depended = 0;
        clear_depend_num(best);
        victims[nv++] = {best->node, best->tid};
        drop_waiter(best);
    }
    pthread_mutex_unlock(&chk_tab_lock);
    // The victims' waits end with the deadlock error.
    for (int i = 0; i < nv; i++) {
        if (victims[i].node == self_node())
            abort_lock_waiter(victims[i].tid, INTR_DEADLOCK);
        else
            kill_remote_waiter(victims[i].node, victims[i].tid);
    }
}

// One reporting pass over this node's lock waiters. A wait is reported once
// it has lasted one check period, so that the checker, run at the end of
// the same pass on the master, sees a cycle about one period after it
// closed; a wait still going after five periods is reported again on the
// passes of the full period (again_too), for a checker that lost it.
static void report_waiters(bool again_too) {
    int64_t now = sys_time ? sys_time : (int64_t)time(nullptr);
    int32_t d = dlock_check_delay;
    pthread_mutex_lock(&wait_que_lock);
    for (XList* l = lock_wait_list.next; l != &lock_wait_list; l = l->next) {
        Thd* t = XLIST_ENTRY(l, Thd, wait_link);
        int64_t waited = now - t->wait_start;
        if (waited < d / 1000) break;
        if (!t->wait_lock_id) continue;
        if (!t->gdl_pending || (again_too && waited > d / 200)) request_gdl_check(t);
    }
    pthread_mutex_unlock(&wait_que_lock);
}

void report_lock_waiters() { report_waiters(true); }

// The thread passes four times a check period (at least every 250 ms, at
// most every 500 ms): a wait is then reported, and a cycle judged, within
// about a period plus a pass of its start instead of two to four periods.
// A pass finds no waiter old enough in one look at the oldest.
void dead_lock_check_daem(void*) {
    while (!__atomic_load_n(&sys_state, __ATOMIC_SEQ_CST) && !g_b_exiting) usleep(1000);
    Thd* self = curr_thd();
    int64_t since_full = 0;
    while (!g_b_exiting) {
        if (self) self->mem.head.reset(&self->mem.head);
        int32_t d = dlock_check_delay;
        int32_t pass = d / 4 < 250 ? 250 : d / 4 > 500 ? 500 : d / 4;
        usleep((useconds_t)pass * 1000);
        since_full += pass;
        bool full = since_full >= d;
        if (full) since_full = 0;
        report_waiters(full);
        if (glock_master_node() == self_node()) global_dead_lock_check();
    }
}

int32_t tasks_waiting_on_cluster() {
    int32_t n = 0;
    pthread_mutex_lock(&wait_que_lock);
    for (XList* l = lock_wait_list.next; l != &lock_wait_list; l = l->next) {
        Thd* t = XLIST_ENTRY(l, Thd, wait_link);
        if (t->wait_lock_id && t->thd_type == THD_TASK) n++;
    }
    pthread_mutex_unlock(&wait_que_lock);
    // Replica, control and capture acknowledgements (wait kinds 14, 24, 25).
    pthread_mutex_lock(&thd_que_lock);
    for (XList* l = thd_list.next; l != &thd_list; l = l->next) {
        Thd* t = XLIST_ENTRY(l, Thd, list_link);
        int32_t k = __atomic_load_n(&t->wait_kind, __ATOMIC_RELAXED);
        if (t->thd_type == THD_TASK && (k == 14 || k == 24 || k == 25)) n++;
    }
    pthread_mutex_unlock(&thd_que_lock);
    return n;
}

// Node death, the lock manager's step (after release_node_glocks): the dead
// node's waiters leave the checker; every node-level request still
// outstanding goes to the master again, so that a master that took over
// learns of it (a duplicate is absorbed there), and every reported wait is
// reported again or withdrawn.
void glock_resend_requests(XList& out);

void lock_on_node_dead(uint16_t node) {
    // The dead node's reported waiters leave the checker: their waits are
    // over, and their ownership links would tie live waiters into cycles
    // that are not there.
    if (chk_table) {
        pthread_mutex_lock(&chk_tab_lock);
        for (XList* l = waiter_queue.next; l != &waiter_queue;) {
            ResWaiter* w = XLIST_ENTRY(l, ResWaiter, link);
            l = l->next;
            if (w->node == node) drop_waiter(w);
        }
        pthread_mutex_unlock(&chk_tab_lock);
    }
    XList out;
    xlist_init(&out);
    glock_resend_requests(out);
    wake_collected(out);
    pthread_mutex_lock(&wait_que_lock);
    for (XList* l = lock_wait_list.next; l != &lock_wait_list; l = l->next) {
        Thd* t = XLIST_ENTRY(l, Thd, wait_link);
        if (!t->gdl_pending) continue;
        if (t->wait_lock_id) {
            request_gdl_check(t);
        } else {
            cancel_gdl_check(t->os_tid);
            t->gdl_pending = 0;
        }
    }
    pthread_mutex_unlock(&wait_que_lock);
}
