// Cluster-wide locks. Two levels: the master table records which nodes hold
// which modes and which nodes wait; each node grants its transactions
// locally from the modes the master granted it (gmodes of the node's lock
// item, identifier | bit 59). A node keeps S, IS and IX after their last
// local owner went, until the master revokes them; X and SIX go back as soon
// as no local owner holds them.
//
// The master is the active master of the first master group. Requests,
// withdrawals and returns of the master node itself are direct calls into
// its table; other nodes send kinds 27, 28 and 32, and the master answers
// with grants, revokes and cancelled revokes (29 to 31). Every message of
// one identifier travels on one gate (identifier modulo the gates), so the
// transport keeps them in order. The global-lock thread handles what
// arrives; a grant, revoke or cancelled revoke the master makes for itself
// outside a direct request goes through its own queue too, so that no
// handler ever takes a partition mutex under glock_tab_spin. The master
// keeps its table's ownerships on its mirror (the other node of its master
// pair): a grant is copied there by a call before the grant is sent (op
// 152), a mode taken back by kind 34; a master that joins a running cluster
// loads the mirror's table (pipe op 1, glock_mirror.cpp).
//
// A node-level mode m of an item (bit m of the masks):
//
//   not held --ask_node_glock--> requested (greq_modes)
//   requested --on_grant_glock--> held (gmodes)
//   requested --cancel_glock (time-out, interrupt, item dropped)--> not held
//   held --revert_glock (X/SIX unused, a conflicting request, a revoke,
//          the item dropped)--> not held
//   held --on_revoke_glock--> held with a revoke pending (revoke_modes: no
//          local grant until wakeup_gwaiters meets it or
//          on_cancel_revoke_glock withdraws it)
//
// On the master a node's request is granted (owner record), queued (waiting
// record, revoking the other owners' conflicting modes when first) or
// absorbed (already held or already queued); a return, a withdrawal and a
// node death (release_node_glocks) grant the waiting nodes that then fit.
//
// Invariants:
//   1. A local grant of a global item needs its mode (for a conversion the
//      merged mode) in gmodes and no revoke pending.
//   2. Lock order: partition mutex, then glock_tab_spin, then gl_msg_spin.
//   3. Messages 29 to 31 count only from the global-lock master; 27, 28 and
//      32 only on it. A grant for an identifier nobody here wants any more
//      goes back at once.
//   4. On the master, a node with no owner record has no waiting record
//      either once granting is done (what fits is granted in queue order).
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <cerrno>
#include <semaphore.h>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/marshal.h"
#include "cluster/partner.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "runtime/err_names.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/glock_msg.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

// ---- the master table -----------------------------------------------------------

namespace {

struct GOwner {
    GOwner* next;
    uint16_t mask;  // bit m for mode m
    uint16_t node;
};

struct GWaiter {
    GWaiter* next;
    int32_t mode;
    uint16_t node;
};

struct GLockItem {
    uint64_t gid;
    GLockItem* next;   // bucket chain, new items at the tail
    GWaiter* waiters;  // queue, appended at the tail
    GOwner* owners;    // appended at the tail
    int16_t counts[5]; // nodes holding each mode
};

GLockItem** glock_table;
uint32_t glock_tab_size;
pthread_mutex_t glock_tab_spin = PTHREAD_MUTEX_INITIALIZER;

// Spare records, each list held to 2000.
enum { FREE_KEEP = 2000 };
GLockItem* free_glock_list;
GOwner* free_owner_list;
GWaiter* free_waiter_list;
int32_t free_lock_num, free_owner_num, free_waiter_num;

template <class T>
T* take_rec(T*& list, int32_t& num) {
    if (T* r = list) {
        list = r->next;
        num--;
        memset((void*)r, 0, sizeof(T));
        return r;
    }
    return (T*)mc_alloc0(glock_mem, sizeof(T));
}

template <class T>
void give_rec(T* r, T*& list, int32_t& num) {
    if (num < FREE_KEEP) {
        r->next = list;
        list = r;
        num++;
    } else {
        mc_free(r);
    }
}

// The global-lock thread's queues.
pthread_mutex_t gl_msg_spin = PTHREAD_MUTEX_INITIALIZER;
MsgBuff *gl_msg_head, *gl_msg_tail;          // lock messages
MsgBuff *gl_msg_res_head, *gl_msg_res_tail;  // deadlock reports (35, 36)
sem_t gl_msg_sema;
bool gl_sema_made;

}  // namespace

MemCtx* glock_mem;

static uint16_t self_node() { return (uint16_t)(my_node_id > 0 ? my_node_id : 1); }

uint16_t glock_master_node() {
    if (max_node_num <= 1 || !masters || master_grp_num < 1 || !clu_nodes) return self_node();
    int32_t m = active_master(0);
    return m >= 1 && m <= max_node_num ? (uint16_t)m : self_node();
}

void init_glock_mgr(int size) {
    if (!glock_mem) glock_mem = create_bin_mem(g_mem, 1 << 20, true, 0);
    if (glock_table) mc_free(glock_table);
    glock_table = (GLockItem**)mc_alloc0(glock_mem, (uint32_t)size * sizeof(GLockItem*));
    glock_tab_size = (uint32_t)size;
    if (!gl_sema_made) {
        sem_init(&gl_msg_sema, 0, 0);
        gl_sema_made = true;
    }
    for (int k = 26; k <= 39; k++) set_msg_handler(k, deliver_glock_msg);
    init_glock_mirror();
}

// One message of kinds 27 to 32; every message of an identifier takes the
// same gate.
static void post_glock_msg(uint16_t node, int kind, uint64_t gid, int32_t mode) {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    MsgBuff* m = alloc_udp_lbuff((int)(gid % (uint64_t)gates));
    MsgGLock* g = (MsgGLock*)m->data();
    memset(g, 0, sizeof *g);
    m->head.kind = (uint8_t)kind;
    m->head.len = sizeof *g;
    g->id = gid;
    g->mode = mode;
    g->one = 1;
    udp_post_msg(node, m);
}

static bool mode_in(uint16_t mask, int32_t m) { return mask & (1u << m); }
static uint16_t bit(int32_t m) { return (uint16_t)(1u << m); }

static GLockItem* master_item(uint64_t gid, bool make) {
    uint32_t b = lock_bucket(gid) % glock_tab_size;
    GLockItem** p = &glock_table[b];
    for (; *p; p = &(*p)->next)
        if ((*p)->gid == gid) return *p;
    if (!make) return nullptr;
    GLockItem* it = take_rec(free_glock_list, free_lock_num);
    it->gid = gid;
    *p = it;
    return it;
}

// Frees an item that no node owns or waits for.
static void drop_master_item(GLockItem* it) {
    if (it->owners || it->waiters) return;
    uint32_t b = lock_bucket(it->gid) % glock_tab_size;
    for (GLockItem** p = &glock_table[b]; *p; p = &(*p)->next)
        if (*p == it) {
            *p = it->next;
            give_rec(it, free_glock_list, free_lock_num);
            return;
        }
}

static GOwner* find_owner(GLockItem* it, uint16_t node) {
    for (GOwner* o = it->owners; o; o = o->next)
        if (o->node == node) return o;
    return nullptr;
}

// Whether mode fits beside every mode some node holds.
static bool master_fits(const GLockItem* it, int32_t mode) {
    for (int m = 0; m < 5; m++)
        if (it->counts[m] > 0 && !lock_compatible_tab[m][mode - 1]) return false;
    return true;
}

// Sets the mode in the node's record, appending a record when it has none.
static void add_glock_owner(GLockItem* it, uint16_t node, int32_t mode) {
    GOwner* o = find_owner(it, node);
    if (!o) {
        o = take_rec(free_owner_list, free_owner_num);
        o->node = node;
        GOwner** p = &it->owners;
        while (*p) p = &(*p)->next;
        *p = o;
    }
    o->mask |= bit(mode);
}

static void remove_owner(GLockItem* it, GOwner* o) {
    for (GOwner** p = &it->owners; *p; p = &(*p)->next)
        if (*p == o) {
            *p = o->next;
            give_rec(o, free_owner_list, free_owner_num);
            return;
        }
}

// The master keeps its mirror in step: the other node of its master pair,
// while it is alive (a single node has none).
static bool mirror_kept() {
    return max_node_num > 1 && clu_nodes && mirror_nid >= 1 && mirror_nid <= max_node_num &&
           mirror_nid != my_node_id && clu_nodes[mirror_nid - 1].state == NODE_ALIVE &&
           glock_master_node() == self_node();
}

// Kind 34 to the mirror: node no longer holds mode.
static void tell_mirror_rel(uint16_t node, uint64_t gid, int32_t mode) {
    if (!mirror_kept()) return;
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    MsgBuff* m = alloc_udp_lbuff((int)(gid % (uint64_t)gates));
    MsgOwnGLock* g = (MsgOwnGLock*)m->data();
    memset(g, 0, sizeof *g);
    m->head.kind = MSG_REL_GLOCK;
    m->head.len = sizeof *g;
    g->node = node;
    g->id = gid;
    g->mode = mode;
    udp_post_msg((uint16_t)mirror_nid, m);
}

// A grant to node. The master's own direct request takes its answer as the
// return value (true); every other grant is a message (to this node too,
// through its own queue).
static bool grant_to(uint16_t node, uint64_t gid, int32_t mode, bool direct) {
    // The mirror has the ownership before the node may use it (errors of
    // the call are dropped by the call itself).
    if (mirror_kept()) rfc_sync_own_glock(node, gid, mode);
    if (direct && node == self_node()) return true;
    post_glock_msg(node, MSG_GLOCK_GRANT, gid, mode);
    return false;
}

// Kind 30 or 31 with mode to every owner but the requester whose modes
// include one incompatible with mode.
static void tell_owners(GLockItem* it, uint16_t requester, int kind, int32_t mode) {
    for (GOwner* o = it->owners; o; o = o->next) {
        if (o->node == requester) continue;
        for (int k = 1; k <= 5; k++)
            if (mode_in(o->mask, k) && !lock_compatible_tab[k - 1][mode - 1]) {
                post_glock_msg(o->node, kind, it->gid, mode);
                break;
            }
    }
}

// Grants the waiting nodes that fit, in queue order; then revokes for the
// new first waiter when revoke_always or some node was granted.
static void grant_waiting(GLockItem* it, bool revoke_always) {
    int granted = 0;
    while (GWaiter* w = it->waiters) {
        if (!master_fits(it, w->mode)) break;
        it->waiters = w->next;
        it->counts[w->mode - 1]++;
        add_glock_owner(it, w->node, w->mode);
        grant_to(w->node, it->gid, w->mode, false);
        give_rec(w, free_waiter_list, free_waiter_num);
        granted++;
    }
    if (it->waiters && (revoke_always || granted))
        tell_owners(it, it->waiters->node, MSG_GLOCK_REVOKE, it->waiters->mode);
}

// A node asks for mode (glock_tab_spin held). True when granted to this
// node's own direct request.
static bool sys_glock_i(uint16_t node, uint64_t gid, int32_t mode, bool direct) {
    GLockItem* it = master_item(gid, true);
    if (!it->owners) {
        it->counts[mode - 1]++;
        add_glock_owner(it, node, mode);
        return grant_to(node, gid, mode, direct);
    }
    GOwner* o = find_owner(it, node);
    if (o && mode_in(o->mask, mode)) return grant_to(node, gid, mode, direct);
    if (!it->waiters && master_fits(it, mode)) {
        it->counts[mode - 1]++;
        add_glock_owner(it, node, mode);
        return grant_to(node, gid, mode, direct);
    }
    GWaiter** p = &it->waiters;
    for (; *p; p = &(*p)->next)
        if ((*p)->node == node && (*p)->mode == mode) return false;
    GWaiter* w = take_rec(free_waiter_list, free_waiter_num);
    w->node = node;
    w->mode = mode;
    *p = w;
    if (it->waiters == w) tell_owners(it, node, MSG_GLOCK_REVOKE, mode);
    return false;
}

// A node gives a mode back (glock_tab_spin held).
static void sys_gunlock_i(uint16_t node, uint64_t gid, int32_t mode) {
    GLockItem* it = master_item(gid, false);
    if (!it) return;
    GOwner* o = find_owner(it, node);
    if (!o || !mode_in(o->mask, mode)) return;
    o->mask &= (uint16_t)~bit(mode);
    it->counts[mode - 1]--;
    if (!o->mask) remove_owner(it, o);
    tell_mirror_rel(node, gid, mode);
    if (it->waiters) grant_waiting(it, false);
    drop_master_item(it);
}

// A node withdraws a request (glock_tab_spin held).
static void sys_cancel_glock_i(uint16_t node, uint64_t gid, int32_t mode) {
    GLockItem* it = master_item(gid, false);
    if (!it) return;
    GWaiter** p = &it->waiters;
    while (*p && !((*p)->node == node && (*p)->mode == mode)) p = &(*p)->next;
    GWaiter* w = *p;
    if (!w) return;
    bool first = p == &it->waiters;
    *p = w->next;
    if (first) {
        tell_owners(it, node, MSG_GLOCK_CANCEL_REV, mode);
        grant_waiting(it, true);
    }
    give_rec(w, free_waiter_list, free_waiter_num);
    drop_master_item(it);
}

void release_node_glocks(uint16_t node) {
    if (!glock_table) return;
    pthread_mutex_lock(&glock_tab_spin);
    for (uint32_t b = 0; b < glock_tab_size; b++) {
        GLockItem* it = glock_table[b];
        while (it) {
            GLockItem* next = it->next;
            if (GOwner* o = find_owner(it, node)) {
                for (int k = 1; k <= 5; k++)
                    if (mode_in(o->mask, k)) {
                        it->counts[k - 1]--;
                        tell_mirror_rel(node, it->gid, k);
                    }
                remove_owner(it, o);
            }
            for (GWaiter** p = &it->waiters; *p;) {
                if ((*p)->node == node) {
                    GWaiter* w = *p;
                    *p = w->next;
                    give_rec(w, free_waiter_list, free_waiter_num);
                } else {
                    p = &(*p)->next;
                }
            }
            grant_waiting(it, true);
            drop_master_item(it);
            it = next;
        }
    }
    pthread_mutex_unlock(&glock_tab_spin);
}

// ---- the mirror's copy of the master table -----------------------------------

// An ownership the master granted (op 152, kind 33, the load at start):
// the node's record gets the mode, counted when it is new (glock_tab_spin
// held). The mirror keeps ownerships only, never waiting records.
static void mirror_own(uint16_t node, uint64_t gid, int32_t mode) {
    GLockItem* it = master_item(gid, true);
    GOwner* o = find_owner(it, node);
    if (o && mode_in(o->mask, mode)) return;
    it->counts[mode - 1]++;
    add_glock_owner(it, node, mode);
}

// The master took the mode from the node (kind 34; glock_tab_spin held).
static void mirror_rel(uint16_t node, uint64_t gid, int32_t mode) {
    GLockItem* it = master_item(gid, false);
    if (!it) return;
    GOwner* o = find_owner(it, node);
    if (o && mode_in(o->mask, mode)) {
        o->mask &= (uint16_t)~bit(mode);
        it->counts[mode - 1]--;
        if (!o->mask) remove_owner(it, o);
    }
    drop_master_item(it);
}

static bool valid_record(uint16_t node, uint64_t gid, int32_t mode) {
    return node >= 1 && (max_node_num <= 1 || node <= max_node_num) && (gid & GLOCK_BIT) && mode >= LOCK_S &&
           mode <= LOCK_SIX;
}

bool on_sync_own_glock(uint16_t node, uint64_t gid, int32_t mode) {
    if (!glock_table || !valid_record(node, gid, mode)) return false;
    pthread_mutex_lock(&glock_tab_spin);
    mirror_own(node, gid, mode);
    pthread_mutex_unlock(&glock_tab_spin);
    return true;
}

bool on_msg_rel_glock(uint16_t node, uint64_t gid, int32_t mode) {
    if (!glock_table || !valid_record(node, gid, mode)) return false;
    pthread_mutex_lock(&glock_tab_spin);
    mirror_rel(node, gid, mode);
    pthread_mutex_unlock(&glock_tab_spin);
    return true;
}

namespace {
typedef void (*OwnershipFn)(uint16_t node, uint64_t gid, int32_t mode, void* arg);

// Every ownership of the table, glock_tab_spin held by the caller.
void walk_ownerships(OwnershipFn fn, void* arg) {
    for (uint32_t b = 0; glock_table && b < glock_tab_size; b++)
        for (GLockItem* it = glock_table[b]; it; it = it->next)
            for (GOwner* o = it->owners; o; o = o->next)
                for (int k = 1; k <= 5; k++)
                    if (mode_in(o->mask, k)) fn(o->node, it->gid, k, arg);
}
}  // namespace

void each_glock_ownership(OwnershipFn fn, void* arg) {
    pthread_mutex_lock(&glock_tab_spin);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&glock_tab_spin); }
    } guard;
    walk_ownerships(fn, arg);
}

// ---- node to master --------------------------------------------------------------

// Asks the master for mode; true when this node is the master and the mode
// is granted at once.
static bool request_glock(uint64_t gid, int32_t mode) {
    uint16_t master = glock_master_node();
    if (master != self_node()) {
        post_glock_msg(master, MSG_GLOCK_REQ, gid, mode);
        return false;
    }
    pthread_mutex_lock(&glock_tab_spin);
    bool now = sys_glock_i(self_node(), gid, mode, true);
    pthread_mutex_unlock(&glock_tab_spin);
    return now;
}

static void cancel_glock(uint64_t gid, int32_t mode) {
    uint16_t master = glock_master_node();
    if (master != self_node()) {
        post_glock_msg(master, MSG_CANCEL_GLOCK, gid, mode);
        return;
    }
    pthread_mutex_lock(&glock_tab_spin);
    sys_cancel_glock_i(self_node(), gid, mode);
    pthread_mutex_unlock(&glock_tab_spin);
}

static void revert_glock(uint64_t gid, int32_t mode) {
    if (mode == LOCK_NONE) return;
    uint16_t master = glock_master_node();
    if (master != self_node()) {
        post_glock_msg(master, MSG_GLOCK_RETURN, gid, mode);
        return;
    }
    pthread_mutex_lock(&glock_tab_spin);
    sys_gunlock_i(self_node(), gid, mode);
    pthread_mutex_unlock(&glock_tab_spin);
}

// ---- node side (partition mutex held) ------------------------------------------------

static bool fits(const LockItem* it, int32_t mode) {
    for (int m = 0; m < 5; m++)
        if (it->granted[m] > 0 && !lock_compatible_tab[m][mode - 1]) return false;
    return true;
}

static void revert_conflict_glocks(LockItem* it, int32_t m) {
    for (int k = 1; k <= 5; k++)
        if (mode_in(it->gmodes, k) && it->granted[k - 1] == 0 && !lock_compatible_tab[k - 1][m - 1]) {
            revert_glock(it->lock_id, k);
            it->gmodes &= (uint16_t)~bit(k);
        }
}

// Steps 2 to 4 of asking for mode m: conflicting unused modes go back, then
// the request goes out unless it is out already, a local owner must go
// first, or an outstanding request conflicts. On the master the answer may
// come at once (gmodes then has m).
static void ask_node_glock(LockItem* it, int32_t m) {
    if (it->gmodes) revert_conflict_glocks(it, m);
    if (mode_in(it->greq_modes, m) || !fits(it, m)) return;
    for (int k = 1; k <= 5; k++)
        if (mode_in(it->greq_modes, k) && !lock_compatible_tab[k - 1][m - 1]) return;
    if (request_glock(it->lock_id, m))
        it->gmodes |= bit(m);
    else
        it->greq_modes |= bit(m);
}

// The mode a waiter would hold once granted.
static int32_t gwaiter_mode(Thd* t) {
    LockOwner* o = (LockOwner*)t->wait_owner;
    return o && o->mode >= 1 ? lock_merge_tab[o->mode - 1][t->wait_mode - 1] : t->wait_mode;
}

// Asks the master for what the first waiter needs.
static void request_node_glocks(LockItem* it) {
    if (xlist_empty(&it->waiters)) return;
    int32_t m = gwaiter_mode(XLIST_ENTRY(it->waiters.next, Thd, lock_link));
    if (mode_in(it->gmodes, m)) return;
    ask_node_glock(it, m);
}

// Withdraws the node's request for the thread's mode when the thread is
// first in the queue (its wait is interrupted).
void cancel_glock_req(LockItem* it, Thd* t) {
    if (xlist_empty(&it->waiters) || it->waiters.next != &t->lock_link) return;
    int32_t m = gwaiter_mode(t);
    if (!mode_in(it->greq_modes, m)) return;
    cancel_glock(it->lock_id, m);
    it->greq_modes &= (uint16_t)~bit(m);
}

static void revert_all_glocks(LockItem* it) {
    for (int k = 1; k <= 5; k++)
        if (mode_in(it->greq_modes, k)) cancel_glock(it->lock_id, k);
    it->greq_modes = 0;
    for (int k = 1; k <= 5; k++)
        if (mode_in(it->gmodes, k)) revert_glock(it->lock_id, k);
    it->gmodes = 0;
    it->revoke_modes = 0;
}

static void link_owner(TransCtl* tr, LockOwner* o) {
    xlist_append(&o->item->owners, &o->item_link);
    pthread_mutex_lock(trans_op_mutex(tr));
    xlist_insert_after(&tr->lock_owner_list, &o->trans_link);
    pthread_mutex_unlock(trans_op_mutex(tr));
}

static void count(LockItem* it, int32_t mode, int d) {
    if (mode < 1 || mode > 5) return;
    it->granted[mode - 1] = (int16_t)(it->granted[mode - 1] + d);
    lock_count_granted(it, mode, d);
}

void wakeup_gwaiters(LockItem* it, XList& out) {
    for (;;) {
        if (it->revoke_modes) {
            bool removed = true;
            while (removed && it->revoke_modes) {
                removed = false;
                for (int r = 1; r <= 5; r++)
                    if (mode_in(it->revoke_modes, r) && fits(it, r)) {
                        if (it->gmodes) revert_conflict_glocks(it, r);
                        it->revoke_modes &= (uint16_t)~bit(r);
                        removed = true;
                    }
            }
            if (it->revoke_modes) return;
        }
        if (xlist_empty(&it->waiters)) {
            request_node_glocks(it);
            return;
        }
        Thd* t = XLIST_ENTRY(it->waiters.next, Thd, lock_link);
        LockOwner* o = (LockOwner*)t->wait_owner;
        int32_t m = gwaiter_mode(t);
        if (!mode_in(it->gmodes, m) || !fits(it, m)) {
            request_node_glocks(it);
            if (!mode_in(it->gmodes, m) || !fits(it, m)) return;
        }
        xlist_remove(&t->lock_link);
        count(it, m, 1);
        TransCtl* tr = t->curr_trans ? t->curr_trans : t->own_trans;
        if (o) {
            o->mode = m;
            link_owner(o->trans, o);
        } else {
            link_owner(tr, make_lock_owner(tr, it, m));
        }
        clear_wait(t);
        if (t->wait_state == WS_GLOCK) {
            xlist_append(&out, &t->lock_link);
        } else {
            __atomic_store_n(&t->wait_state, (uint16_t)WS_NONE, __ATOMIC_SEQ_CST);
            sem_post(&t->sem);
        }
    }
}

// Returns X and SIX as soon as no local owner holds them; drops an item that
// nothing uses any more, withdrawing what it still asks for.
static void after_release(LockItem* it) {
    for (int32_t m : {LOCK_X, LOCK_SIX})
        if (mode_in(it->gmodes, m) && it->granted[m - 1] == 0) {
            revert_glock(it->lock_id, m);
            it->gmodes &= (uint16_t)~bit(m);
        }
    if (xlist_empty(&it->owners) && xlist_empty(&it->waiters) && !it->gmodes) {
        revert_all_glocks(it);
        free_lock_item(it);
    }
}

void glock_after_release(LockItem* it) { after_release(it); }

static bool parked_owner(LockItem* it) {
    for (XList* l = it->owners.next; l != &it->owners; l = l->next)
        if (parked_trans(XLIST_ENTRY(l, LockOwner, item_link)->trans)) return true;
    return false;
}

void refuse_gwaiters(uint64_t id) {
    uint64_t gid = id | GLOCK_BIT;
    pthread_mutex_t* pm = lock_part_mutex(gid);
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    LockItem* it = find_lock_item(lock_bucket(gid), gid);
    while (it && !xlist_empty(&it->waiters)) {
        // As a deadlock victim leaves: a converting owner's old hold goes.
        Thd* t = XLIST_ENTRY(it->waiters.next, Thd, lock_link);
        cancel_glock_req(it, t);
        xlist_remove(&t->lock_link);
        if (LockOwner* o = (LockOwner*)t->wait_owner) free_lock_owner(o);
        clear_wait(t);
        t->intr_code = INTR_REFUSED;
        __atomic_store_n(&t->wait_state, (uint16_t)WS_NONE, __ATOMIC_SEQ_CST);
        sem_post(&t->sem);
    }
    if (it) {
        wakeup_gwaiters(it, out);
        after_release(it);
    }
    pthread_mutex_unlock(pm);
    wake_collected(out);
}

// ---- glock, gunlock ---------------------------------------------------------------

int glock(uint64_t id, int32_t mode, int32_t timeout) {
    if (mode == LOCK_NONE) return LOCK_GRANTED;
    if (mode < 1 || mode > 5) return LOCK_REFUSED;
    Thd* t = curr_thd();
    check_lock_intr();
    uint64_t gid = id | GLOCK_BIT;
    TransCtl* tr = t->curr_trans ? t->curr_trans : thd_own_trans(t);
    LockOwner* owner = trans_get_owner(gid);
    if (owner && lock_ge_tab[owner->mode][mode]) return LOCK_HELD;
    if (timeout >= 0 && timeout < 10) timeout = 10;
    uint32_t b = lock_bucket(gid);
    pthread_mutex_t* pm = lock_part_mutex(gid);
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    if (enable_monitor & 8) __atomic_add_fetch(&lock_req_n, 1, __ATOMIC_RELAXED);
    LockItem* it = find_lock_item(b, gid);
    if (!it) it = make_lock_item(b, gid);
    int32_t want = owner ? lock_merge_tab[owner->mode - 1][mode - 1] : mode;
    // Nobody queued: ask the master at once (on the master the grant may
    // come back at once).
    if (!it->revoke_modes && !mode_in(it->gmodes, want) && xlist_empty(&it->waiters)) ask_node_glock(it, want);
    if (!it->revoke_modes && mode_in(it->gmodes, want)) {
        if (!owner && (xlist_empty(&it->owners) || (xlist_empty(&it->waiters) && fits(it, mode)))) {
            count(it, mode, 1);
            link_owner(tr, make_lock_owner(tr, it, mode));
            pthread_mutex_unlock(pm);
            return LOCK_GRANTED;
        }
        if (owner) {
            bool only = it->owners.next == &owner->item_link && it->owners.prev == &owner->item_link;
            if (only || fits(it, want)) {
                int32_t from = owner->mode;
                TransCtl* holder = owner->trans;
                count(it, owner->mode, -1);
                count(it, want, 1);
                owner->mode = want;
                pthread_mutex_unlock(pm);
                note_lock_conversion(holder, gid, from);
                return LOCK_HELD;
            }
        }
    }
    // A parked lock is never given back: a request that would wait for it
    // is refused now (a caller without a time-out takes a grant for sure,
    // so it gets the error, an error of the statement, as a time-out's).
    if (parked_owner(it)) {
        pthread_mutex_unlock(pm);
        if (timeout >= 0 && !owner) return LOCK_REFUSED;
        lm_raise(3, ERR_LOCK_TIMEOUT);
    }
    int32_t from = owner ? owner->mode : LOCK_NONE;
    TransCtl* holder = owner ? owner->trans : nullptr;
    if (owner) {
        count(it, owner->mode, -1);
        if (owner->item_link.next) xlist_remove(&owner->item_link);
        pthread_mutex_lock(trans_op_mutex(owner->trans));
        if (owner->trans_link.next) xlist_remove(&owner->trans_link);
        pthread_mutex_unlock(trans_op_mutex(owner->trans));
        if (it->revoke_modes || !mode_in(it->gmodes, want)) owner->mode = LOCK_NONE;
        wakeup_gwaiters(it, out);
    }
    t->intr_code = 0;
    t->gdl_pending = 0;
    add_lock_waiter(it, t, mode, owner);
    t->wait_lock_id = gid;
    __atomic_store_n(&t->wait_state, (uint16_t)(timeout > 0 ? WS_GLOCK_T : WS_GLOCK), __ATOMIC_SEQ_CST);
    if (it->waiters.next == &t->lock_link && !it->revoke_modes) {
        request_node_glocks(it);
        wakeup_gwaiters(it, out);
    }
    pthread_mutex_unlock(pm);
    wake_collected(out);
    struct Off {
        static void run(LockItem* item, XList& o, void* arg) {
            // Taken off the queue by its time-out: the node's request for
            // its mode is withdrawn unless the new first waiter needs it.
            int32_t m = gwaiter_mode(curr_thd());
            if (mode_in(item->greq_modes, m) &&
                (xlist_empty(&item->waiters) || gwaiter_mode(XLIST_ENTRY(item->waiters.next, Thd, lock_link)) != m)) {
                cancel_glock(item->lock_id, m);
                item->greq_modes &= (uint16_t)~bit(m);
            }
            wakeup_gwaiters(item, o);
            if (arg) free_lock_owner((LockOwner*)arg);
            after_release(item);
        }
    };
    bool timed_out = lock_wait(t, it, pm, timeout, Off::run, owner);
    if (timed_out && owner) lm_raise(5, ERR_LOCK_TIMEOUT);
    if (timed_out) return LOCK_REFUSED;
    if (!owner) return LOCK_WAITED;
    note_lock_conversion(holder, gid, from);
    return LOCK_CONVERTED;
}

void gunlock(LockOwner* o) {
    LockItem* it = o->item;
    pthread_mutex_t* pm = lock_part_mutex(it->lock_id);
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    count(it, o->mode, -1);
    if (o->item_link.next) xlist_remove(&o->item_link);
    free_lock_owner(o);
    wakeup_gwaiters(it, out);
    after_release(it);
    pthread_mutex_unlock(pm);
    wake_collected(out);
}

void gunlock(uint64_t id, int32_t mode) {
    uint64_t gid = id | GLOCK_BIT;
    LockOwner* o = mode == LOCK_NONE ? nullptr : trans_remove_owner(gid);
    if (!o) {
        reg_sys_trace("UNGLK", "not owned(id=%ld type=%d)", (long)gid, mode);
        return;
    }
    gunlock(o);
}

void degrade_glock(uint64_t id, int32_t mode) {
    uint64_t gid = id | GLOCK_BIT;
    LockOwner* o = trans_get_owner(gid);
    if (!o || mode == LOCK_NONE || mode == o->mode) return;
    pthread_mutex_t* pm = lock_part_mutex(gid);
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    count(o->item, o->mode, -1);
    count(o->item, mode, 1);
    o->mode = mode;
    wakeup_gwaiters(o->item, out);
    after_release(o->item);
    pthread_mutex_unlock(pm);
    wake_collected(out);
}

// Whether this node holds mode m of the global identifier id from the master
// (test and report helper).
bool glock_node_holds(uint64_t id, int32_t m) {
    uint64_t gid = id | GLOCK_BIT;
    pthread_mutex_t* pm = lock_part_mutex(gid);
    pthread_mutex_lock(pm);
    LockItem* it = find_lock_item(lock_bucket(gid), gid);
    bool r = it && mode_in(it->gmodes, m);
    pthread_mutex_unlock(pm);
    return r;
}

// ---- node-side handlers (the global-lock thread) ------------------------------------

// Runs fn on the item of gid under its partition mutex (null when there is
// none), then wakes the threads fn collected.
template <class F>
static void with_node_item(uint64_t gid, F fn) {
    pthread_mutex_t* pm = lock_part_mutex(gid);
    XList out;
    xlist_init(&out);
    pthread_mutex_lock(pm);
    fn(find_lock_item(lock_bucket(gid), gid), out);
    pthread_mutex_unlock(pm);
    wake_collected(out);
}

static void on_grant_glock(uint64_t gid, int32_t mode) {
    with_node_item(gid, [&](LockItem* it, XList& out) {
        if (!it) {  // nobody here wants it any more
            revert_glock(gid, mode);
            return;
        }
        it->gmodes |= bit(mode);
        it->greq_modes &= (uint16_t)~bit(mode);
        wakeup_gwaiters(it, out);
        after_release(it);
    });
}

static void on_revoke_glock(uint64_t gid, int32_t mode) {
    with_node_item(gid, [&](LockItem* it, XList& out) {
        if (!it || mode_in(it->revoke_modes, mode)) return;
        it->revoke_modes |= bit(mode);
        wakeup_gwaiters(it, out);
        after_release(it);
    });
}

static void on_cancel_revoke_glock(uint64_t gid, int32_t mode) {
    with_node_item(gid, [&](LockItem* it, XList& out) {
        if (!it || !mode_in(it->revoke_modes, mode)) return;
        it->revoke_modes &= (uint16_t)~bit(mode);
        wakeup_gwaiters(it, out);
        after_release(it);
    });
}

// Node death: every outstanding node-level request goes to the master again
// (a master that took over rebuilds its queues; a duplicate is absorbed).
// Threads granted meanwhile are collected in out. Items are not dropped
// here (the walk is on their bucket).
void glock_resend_requests(XList& out) {
    struct Walk {
        static void fn(LockItem* it, void* arg) {
            if (!(it->lock_id & GLOCK_BIT) || !it->greq_modes) return;
            bool granted = false;
            for (int k = 1; k <= 5; k++)
                if (mode_in(it->greq_modes, k) && request_glock(it->lock_id, k)) {
                    it->gmodes |= bit(k);
                    it->greq_modes &= (uint16_t)~bit(k);
                    granted = true;
                }
            if (granted) wakeup_gwaiters(it, *(XList*)arg);
        }
    };
    walk_lock_items(Walk::fn, &out);
}

// ---- the global-lock thread ----------------------------------------------------------

void deliver_glock_msg(MsgBuff* m) {
    m->q_next = nullptr;
    bool res = m->head.kind == MSG_OWN_RES || m->head.kind == MSG_WAIT_RES;
    pthread_mutex_lock(&gl_msg_spin);
    MsgBuff*& head = res ? gl_msg_res_head : gl_msg_head;
    MsgBuff*& tail = res ? gl_msg_res_tail : gl_msg_tail;
    if (tail)
        tail->q_next = m;
    else
        head = m;
    tail = m;
    pthread_mutex_unlock(&gl_msg_spin);
    if (gl_sema_made) sem_post(&gl_msg_sema);
}

// The oldest lock message, else the oldest deadlock report; null when both
// queues are empty.
static MsgBuff* take_glock_msg() {
    pthread_mutex_lock(&gl_msg_spin);
    MsgBuff* m = gl_msg_head;
    if (m) {
        gl_msg_head = m->q_next;
        if (!gl_msg_head) gl_msg_tail = nullptr;
    } else if ((m = gl_msg_res_head)) {
        gl_msg_res_head = m->q_next;
        if (!gl_msg_res_head) gl_msg_res_tail = nullptr;
    }
    pthread_mutex_unlock(&gl_msg_spin);
    return m;
}

static bool node_alive(uint16_t node) {
    if (node == self_node() || max_node_num <= 1 || !clu_nodes) return true;
    return node <= max_node_num && clu_nodes[node - 1].state == NODE_ALIVE;
}

// Kinds 27 to 32: checked, then handled. Requests count only on the master;
// grants, revokes and cancelled revokes only from it.
static void on_glock_msg(MsgBuff* m) {
    int kind = m->head.kind;
    uint16_t src = m->head.src;
    if (m->head.len < sizeof(MsgGLock) || m->next) return;
    const MsgGLock* g = (const MsgGLock*)m->data();
    uint64_t gid = g->id;
    int32_t mode = g->mode;
    if (!(gid & GLOCK_BIT) || mode < LOCK_S || mode > LOCK_SIX || src < 1) return;
    uint16_t master = glock_master_node();
    switch (kind) {
    case MSG_GLOCK_REQ:
    case MSG_CANCEL_GLOCK:
    case MSG_GLOCK_RETURN:
        // A request queued here before its node's death was handled would
        // leave that dead node owning the mode for ever.
        if (master != self_node() || !node_alive(src)) return;
        pthread_mutex_lock(&glock_tab_spin);
        if (kind == MSG_GLOCK_REQ)
            sys_glock_i(src, gid, mode, false);
        else if (kind == MSG_CANCEL_GLOCK)
            sys_cancel_glock_i(src, gid, mode);
        else
            sys_gunlock_i(src, gid, mode);
        pthread_mutex_unlock(&glock_tab_spin);
        return;
    default:
        if (src != master) {
            reg_sys_trace("GLOCK", "message %d from node %d ignored: node %d masters global locks", kind, (int)src,
                          (int)master);
            return;
        }
        if (kind == MSG_GLOCK_GRANT)
            on_grant_glock(gid, mode);
        else if (kind == MSG_GLOCK_REVOKE)
            on_revoke_glock(gid, mode);
        else
            on_cancel_revoke_glock(gid, mode);
    }
}

// Kinds 33 and 34 count only from the global-lock master, on its mirror.
static void on_mirror_msg(MsgBuff* m) {
    uint16_t src = m->head.src;
    if (m->head.len < sizeof(MsgOwnGLock) || m->next) return;
    if (src != glock_master_node() || src == self_node() || src != mirror_nid) {
        reg_sys_trace("GLOCK", "mirror message %d from node %d ignored: node %d masters global locks",
                      (int)m->head.kind, (int)src, (int)glock_master_node());
        return;
    }
    const MsgOwnGLock* g = (const MsgOwnGLock*)m->data();
    if (m->head.kind == MSG_OWN_GLOCK)
        on_sync_own_glock(g->node, g->id, g->mode);
    else
        on_msg_rel_glock(g->node, g->id, g->mode);
}

static void handle_glock_msg(MsgBuff* m) {
    switch (m->head.kind) {
    case MSG_GLOCK_REQ:
    case MSG_CANCEL_GLOCK:
    case MSG_GLOCK_GRANT:
    case MSG_GLOCK_REVOKE:
    case MSG_GLOCK_CANCEL_REV:
    case MSG_GLOCK_RETURN: on_glock_msg(m); break;
    case MSG_OWN_RES: on_msg_own_res(m); break;
    case MSG_WAIT_RES: on_msg_wait_res(m); break;
    case MSG_CANCEL_GDL: on_msg_cancel_gdl(m); break;
    case MSG_GDL_KILL: on_msg_gdl_kill(m); break;
    case MSG_OWN_GLOCK:
    case MSG_REL_GLOCK: on_mirror_msg(m); break;
    default: break;  // 26 and 39
    }
}

// Handles one message and frees it; an error is traced and the thread goes on.
static bool handle_one(MsgBuff* m) {
    bool ok = true;
    try {
        handle_glock_msg(m);
    } catch (LMEx&) {
        ok = false;
    }
    free_udp_buff(m);
    return ok;
}

int glock_drain_msgs() {
    int n = 0;
    while (MsgBuff* m = take_glock_msg()) {
        handle_one(m);
        n++;
    }
    return n;
}

void glock_msg_handle_daem(void*) {
    Thd* self = curr_thd();
    int64_t handled = 0;
    for (;;) {
        while (sem_wait(&gl_msg_sema) != 0 && errno == EINTR) {
        }
        MsgBuff* m = take_glock_msg();
        if (!m) continue;
        bool ok = handle_one(m);
        if (self && (!ok || ++handled % 1000 == 0)) self->mem.head.reset(&self->mem.head);
    }
}

// ---- listings --------------------------------------------------------------------

void walk_glock_items(void (*fn)(const GLockView* item, void* arg), void* arg) {
    uint16_t nodes[64], masks[64], wnodes[64];
    int32_t wmodes[64];
    pthread_mutex_lock(&glock_tab_spin);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&glock_tab_spin); }
    } guard;
    for (uint32_t b = 0; glock_table && b < glock_tab_size; b++)
        for (GLockItem* it = glock_table[b]; it; it = it->next) {
            // Records beyond the first 64 of a list are shown in further
            // views of the same item.
            GOwner* o = it->owners;
            GWaiter* w = it->waiters;
            bool first = true;
            while (first || o || w) {
                int n = 0, nw = 0;
                for (; o && n < 64; o = o->next, n++) {
                    nodes[n] = o->node;
                    masks[n] = o->mask;
                }
                for (; w && nw < 64; w = w->next, nw++) {
                    wnodes[nw] = w->node;
                    wmodes[nw] = w->mode;
                }
                GLockView v{it->gid, it->counts, nodes, masks, n, wnodes, wmodes, nw, first};
                fn(&v, arg);
                first = false;
            }
        }
}

// ---- the mirror's table over the pipe and op 152 ---------------------------------

namespace {
enum { MIRROR_RECORD = 14, MIRROR_ACK = 99 };

void send_ownership(uint16_t node, uint64_t gid, int32_t mode, void* pipe) {
    RpcPipe* p = (RpcPipe*)pipe;
    uint8_t rec[MIRROR_RECORD];
    memcpy(rec, &node, 2);
    memcpy(rec + 2, &gid, 8);
    memcpy(rec + 10, &mode, 4);
    rpc_send(p, rec, MIRROR_RECORD);
}

// Op 152 on the mirror: from this node's partner master only.
void _rfc_sync_own_glock(MsgReader& in, MsgWriter&, MsgBuff* req) {
    uint16_t node = in.u2();
    uint64_t gid = in.u8();
    int32_t mode = in.i4();
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    if (!from_partner(req, "sync own glock")) return;
    if (!on_sync_own_glock(node, gid, mode)) lm_raise(3, ERR_DATA_FORMAT);
}
}  // namespace

void _rpc_load_glocks(RpcPipe* p) {
    // The whole table under glock_tab_spin, the opener's answer included, so
    // that the copy is one state of the table; released on every path.
    pthread_mutex_lock(&glock_tab_spin);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&glock_tab_spin); }
    } guard;
    walk_ownerships(send_ownership, p);
    uint16_t end = 0;
    rpc_send(p, &end, 2);
    rpc_flush(p);
    uint16_t ack;
    rpc_read(p, &ack, 2);
}

void sync_all_glocks(uint16_t mirror) {
    RpcPipe* p = rpc_begin(mirror, RPC_OP_LOAD_GLOCKS);
    // A failure on the way (a broken pipe, a record out of range) aborts
    // the pipe before the error goes on.
    struct Abort {
        RpcPipe* p;
        ~Abort() {
            if (p) rpc_abort(p);
        }
    } abort_on_error{p};
    rpc_flush(p);
    for (;;) {
        uint16_t node = 0;
        rpc_read(p, &node, 2);
        if (!node) break;
        uint64_t gid;
        int32_t mode;
        rpc_read(p, &gid, 8);
        rpc_read(p, &mode, 4);
        if (!on_sync_own_glock(node, gid, mode)) lm_raise(3, ERR_DATA_FORMAT);
    }
    uint16_t ack = MIRROR_ACK;
    rpc_send(p, &ack, 2);
    rpc_flush(p);
    abort_on_error.p = nullptr;
    rpc_stop(p);
}

void init_glock_mirror() {
    set_rfc_op(PARTNER_OP_SYNC_OWN_GLOCK, _rfc_sync_own_glock);
    // Served where it arrives, never queued for a task: the master's
    // global-lock thread waits for it before every grant it sends, and the
    // mirror's task threads may all be sessions waiting for a grant (a node
    // just back, its statements opening tables). Queued, each grant of the
    // cluster waited for the mirror's task pool to grow, 5 s a time.
    set_rfc_op_short(PARTNER_OP_SYNC_OWN_GLOCK);
    set_rpc_op(RPC_OP_LOAD_GLOCKS, _rpc_load_glocks);
}
