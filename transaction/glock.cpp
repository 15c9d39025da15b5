// Cluster-wide locks. Two levels: the master table records which nodes hold
// which modes; each node grants its transactions locally from the modes the
// master granted it (gmodes of the node's lock item, identifier | bit 59).
// A node keeps S, IS and IX after their last local owner went, until the
// master revokes them; X and SIX go back as soon as no local owner holds them.
//
// This node is the master when it is the only node: requests, grants and
// returns are direct calls. The messages between nodes (kinds 27 to 38), the
// mirror and the table transfer come with the cluster transport.
// Invariants:
//   1. A local grant of a global item needs its mode (for a conversion the
//      merged mode) in gmodes and no revoke pending.
//   2. Lock order: partition mutex, then glock_tab_spin.
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <cerrno>
#include <semaphore.h>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

// ---- the master table -----------------------------------------------------------

struct GLockItem {
    GLockItem* next;        // bucket chain
    uint64_t gid;
    int16_t counts[5];      // nodes holding each mode
    uint16_t node_mask[8];  // modes per node; this build keeps up to 8 node slots
    uint16_t nodes[8];
    int32_t node_num;
};

static GLockItem** glock_table;
static uint32_t glock_tab_size;
static pthread_mutex_t glock_tab_spin = PTHREAD_MUTEX_INITIALIZER;
MemCtx* glock_mem;

void init_glock_mgr(int size) {
    if (!glock_mem) glock_mem = create_bin_mem(g_mem, 1 << 20, true, 0);
    if (glock_table) mc_free(glock_table);
    glock_table = (GLockItem**)mc_alloc0(glock_mem, (uint32_t)size * sizeof(GLockItem*));
    glock_tab_size = (uint32_t)size;
}

static uint16_t self_node() { return (uint16_t)(my_node_id > 0 ? my_node_id : 1); }

static GLockItem* master_item(uint64_t gid, bool make) {
    uint32_t b = lock_bucket(gid) % glock_tab_size;
    GLockItem** p = &glock_table[b];
    for (; *p; p = &(*p)->next)
        if ((*p)->gid == gid) return *p;
    if (!make) return nullptr;
    GLockItem* it = (GLockItem*)mc_alloc0(glock_mem, sizeof(GLockItem));
    it->gid = gid;
    *p = it;
    return it;
}

static void drop_master_item(GLockItem* it) {
    for (int m = 0; m < 5; m++)
        if (it->counts[m]) return;
    uint32_t b = lock_bucket(it->gid) % glock_tab_size;
    for (GLockItem** p = &glock_table[b]; *p; p = &(*p)->next)
        if (*p == it) {
            *p = it->next;
            mc_free(it);
            return;
        }
}

static int node_slot(GLockItem* it, uint16_t node, bool add) {
    for (int i = 0; i < it->node_num; i++)
        if (it->nodes[i] == node) return i;
    if (!add || it->node_num >= 8) return -1;
    it->nodes[it->node_num] = node;
    it->node_mask[it->node_num] = 0;
    return it->node_num++;
}

// Grants mode to node when it fits; true when granted. (Queuing the request
// and revoking other nodes' modes need the cluster transport.)
static bool sys_glock_i(uint16_t node, uint64_t gid, int32_t mode) {
    GLockItem* it = master_item(gid, true);
    int s = node_slot(it, node, true);
    if (s < 0) return false;
    if (it->node_mask[s] & (1u << mode)) return true;
    for (int m = 0; m < 5; m++)
        if (it->counts[m] > 0 && !lock_compatible_tab[m][mode - 1]) return false;
    it->counts[mode - 1]++;
    it->node_mask[s] |= (uint16_t)(1u << mode);
    return true;
}

static void sys_gunlock_i(uint16_t node, uint64_t gid, int32_t mode) {
    GLockItem* it = master_item(gid, false);
    if (!it) return;
    int s = node_slot(it, node, false);
    if (s < 0 || !(it->node_mask[s] & (1u << mode))) return;
    it->node_mask[s] &= (uint16_t)~(1u << mode);
    it->counts[mode - 1]--;
    drop_master_item(it);
}

// ---- node side (partition mutex held) ------------------------------------------------

static bool mode_in(uint16_t mask, int32_t m) { return mask & (1u << m); }

static bool fits(const LockItem* it, int32_t mode) {
    for (int m = 0; m < 5; m++)
        if (it->granted[m] > 0 && !lock_compatible_tab[m][mode - 1]) return false;
    return true;
}

static void revert_glock(uint64_t gid, int32_t mode) {
    if (mode == LOCK_NONE) return;
    pthread_mutex_lock(&glock_tab_spin);
    sys_gunlock_i(self_node(), gid, mode);
    pthread_mutex_unlock(&glock_tab_spin);
}

static void revert_conflict_glocks(LockItem* it, int32_t m) {
    for (int k = 1; k <= 5; k++)
        if (mode_in(it->gmodes, k) && it->granted[k - 1] == 0 && !lock_compatible_tab[k - 1][m - 1]) {
            revert_glock(it->lock_id, k);
            it->gmodes &= (uint16_t)~(1u << k);
        }
}

// Asks the master for what the first waiter needs; on this node the answer
// comes at once (the grant is applied here, under the partition mutex).
static void request_node_glocks(LockItem* it) {
    if (xlist_empty(&it->waiters)) return;
    Thd* t = XLIST_ENTRY(it->waiters.next, Thd, lock_link);
    LockOwner* o = (LockOwner*)t->wait_owner;
    int32_t m = o && o->mode >= 1 ? lock_merge_tab[o->mode - 1][t->wait_mode - 1] : t->wait_mode;
    if (mode_in(it->gmodes, m)) return;
    if (it->gmodes) revert_conflict_glocks(it, m);
    if (mode_in(it->greq_modes, m) || !fits(it, m)) return;
    for (int k = 1; k <= 5; k++)
        if (mode_in(it->greq_modes, k) && !lock_compatible_tab[k - 1][m - 1]) return;
    pthread_mutex_lock(&glock_tab_spin);
    bool granted = sys_glock_i(self_node(), it->lock_id, m);
    pthread_mutex_unlock(&glock_tab_spin);
    if (granted)
        it->gmodes |= (uint16_t)(1u << m);
    else
        it->greq_modes |= (uint16_t)(1u << m);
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
    __atomic_add_fetch(&lock_n[mode - 1], d, __ATOMIC_RELAXED);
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
                        it->revoke_modes &= (uint16_t)~(1u << r);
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
        int32_t m = o && o->mode >= 1 ? lock_merge_tab[o->mode - 1][t->wait_mode - 1] : t->wait_mode;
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
// nothing uses any more.
static void after_release(LockItem* it) {
    for (int32_t m : {LOCK_X, LOCK_SIX})
        if (mode_in(it->gmodes, m) && it->granted[m - 1] == 0) {
            revert_glock(it->lock_id, m);
            it->gmodes &= (uint16_t)~(1u << m);
        }
    if (xlist_empty(&it->owners) && xlist_empty(&it->waiters) && !it->gmodes) {
        for (int k = 1; k <= 5; k++)
            if (mode_in(it->greq_modes, k)) {
                pthread_mutex_lock(&glock_tab_spin);
                sys_gunlock_i(self_node(), it->lock_id, k);
                pthread_mutex_unlock(&glock_tab_spin);
            }
        it->greq_modes = it->revoke_modes = 0;
        free_lock_item(it);
    }
}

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
        xlist_remove(&t->lock_link);
        if (LockOwner* o = (LockOwner*)t->wait_owner) free_lock_owner(o);
        clear_wait(t);
        t->intr_code = INTR_REFUSED;
        __atomic_store_n(&t->wait_state, (uint16_t)WS_NONE, __ATOMIC_SEQ_CST);
        sem_post(&t->sem);
    }
    if (it) wakeup_gwaiters(it, out);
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
    if (!it->revoke_modes && !mode_in(it->gmodes, want) && xlist_empty(&it->waiters)) {
        // Ask the master first: on this node the grant comes at once.
        if (it->gmodes) revert_conflict_glocks(it, want);
        if (fits(it, want) || (owner && it->owners.next == &owner->item_link && it->owners.prev == &owner->item_link)) {
            pthread_mutex_lock(&glock_tab_spin);
            if (sys_glock_i(self_node(), gid, want)) it->gmodes |= (uint16_t)(1u << want);
            pthread_mutex_unlock(&glock_tab_spin);
        }
    }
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
            // A node-level request of the first waiter is withdrawn with it
            // (the master answers at once on this node, so none is left).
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

void walk_glock_items(void (*fn)(const GLockView* item, void* arg), void* arg) {
    pthread_mutex_lock(&glock_tab_spin);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&glock_tab_spin); }
    } guard;
    for (uint32_t b = 0; glock_table && b < glock_tab_size; b++)
        for (GLockItem* it = glock_table[b]; it; it = it->next) {
            GLockView v{it->gid, it->counts, it->nodes, it->node_mask, it->node_num};
            fn(&v, arg);
        }
}
