// The transaction manager: the pool of control blocks, the hash of active
// blocks by id, callbacks, object-lock references, autonomous transactions
// and the manager's own redo records.
//
// A block moves through three states (README.md draws them):
//   pooled --take_trans_ctl--> idle --init_trans--> active
//   active --inactive_trans + reset_trans_ctl--> idle --give_trans_ctl--> pooled
// Invariants:
//   1. An active block is in its hash chain, on active_trans_list and has its
//      id's bit set in act_trans_masks; an idle or pooled block is in none.
//   2. A block on the free list owns no lock: give_trans_ctl releases what
//      is left (and traces it) before the block goes back.
//   3. trans_act_lock and a hash mutex are never held together.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "transaction/trans.h"
#include "transaction/rtrans.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "cluster/msg.h"
#include "cluster/rmc.h"
#include "runtime/adaptive_mutex.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/mono_clock.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/undo.h"

// Taken at every transaction's begin and end: spins before it sleeps. It
// and the list's counters are written on every core at every begin and end;
// the read-mostly words (the bitmap's address, the switches read at every
// begin) are kept off their lines, or each read of them missed.
LineMutex trans_act_lock = {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP};
LineMutex trans_op_lock[256];
pthread_mutex_t trans_maint_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t trans_pool_spin = PTHREAD_MUTEX_INITIALIZER;
static LineMutex trans_hash_lock[256];
alignas(128) static int32_t trans_para_num = 1;
static XList trans_hash_tab[trans_hash_size];
alignas(128) XList active_trans_list;
static XList free_trans_list;
int32_t free_ctl_num;
static int32_t last_ctl_id;  // the last ctl_id given
alignas(128) uint8_t* act_trans_masks;
alignas(128) uint64_t min_act_trans_id;
alignas(128) int32_t act_trans_num;
bool trans_mgr_ready;
alignas(128) static volatile bool new_trans_on = true;

namespace {
struct Guard {
    pthread_mutex_t* m;
    explicit Guard(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
    ~Guard() { pthread_mutex_unlock(m); }
};
}  // namespace

static pthread_mutex_t* hash_mutex(uint64_t tid) { return &trans_hash_lock[(tid % trans_hash_size) % trans_para_num].m; }

static void thd_trans_hook(Thd* thd, bool attach) {
    if (attach) {
        thd_own_trans(thd);
        return;
    }
    TransCtl* own = thd->own_trans;
    if (!own) return;
    // A transaction left open by an ending thread is undone and ended (an
    // autonomous one over it first); its locks go with it.
    try {
        while (thd->curr_trans && thd->curr_trans != own && thd->curr_trans->parent) {
            tm_rollback_trans(thd->curr_trans);
            pop_autonomous_trans();
        }
        if (own->active && tx_model) {
            if (thd->curr_trans != own) bind_trans_thd(thd, own);
            try {
                tx_model->rollback_trans(own);
            } catch (LMEx&) {
                // Traced by the undo; the transaction still ends.
            }
            tx_model->commit_trans(own);
        }
    } catch (LMEx&) {
        // Whatever the model could not end is released below: the block
        // gives back its locks before it returns to the pool.
        if (own->active && tx_model) tx_model->inactive_trans(own);
    }
    unbind_trans_thd(thd);
    give_trans_ctl(own);
    thd->own_trans = thd->curr_trans = nullptr;
}

void init_trans_mgr(int) {
    trans_para_num = cata_parti_num < 1 ? 1 : cata_parti_num > 256 ? 256 : cata_parti_num;
    if (!trans_mgr_ready)
        for (int i = 0; i < 256; i++) {
            init_adaptive_mutex(&trans_op_lock[i].m);
            pthread_mutex_init(&trans_hash_lock[i].m, nullptr);
        }
    for (auto& h : trans_hash_tab) xlist_init(&h);
    xlist_init(&active_trans_list);
    if (!trans_mgr_ready) xlist_init(&free_trans_list);
    // Fresh zero pages the first time: a mask byte is written only when a
    // transaction of its ids starts, so only the pages of ids in use are
    // resident.
    if (!act_trans_masks)
        act_trans_masks = (uint8_t*)top_mem_map(ACT_MASK_BYTES);
    else
        memset(act_trans_masks, 0, ACT_MASK_BYTES);
    act_trans_num = 0;
    min_act_trans_id = 0;
    new_trans_on = true;
    trans_mgr_ready = true;
    thd_trans_fn = thd_trans_hook;
}

void enable_new_trans(bool on) { new_trans_on = on; }
bool new_trans_enabled() { return new_trans_on; }

uint64_t next_trans_id() { return __atomic_load_n(&g_ctl_var.next_tid, __ATOMIC_SEQ_CST); }

uint64_t tm_change_mark() {
    // Every active id, not the kept minimum alone: the walk is short and
    // its answer does not rest on how the minimum is kept.
    pthread_mutex_lock(&trans_act_lock.m);
    uint64_t m = g_ctl_var.next_tid;
    for (XList* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
        uint64_t id = XLIST_ENTRY(l, TransCtl, list_link)->l_tid;
        if (id < m) m = id;
    }
    pthread_mutex_unlock(&trans_act_lock.m);
    TransCtl* c = curr_trans();
    if (c && c->active && c->iso_level != 1 && c->snap_low < m) m = c->snap_low;
    return m;
}

TransCtl* curr_trans() {
    Thd* t = curr_thd();
    return t ? t->curr_trans : nullptr;
}

static void trace_owner(TransCtl* ctl, LockOwner* o, const char* what) {
    reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld %s", ctl->ctl_id, (long)ctl->l_tid,
                  o->ref_count, o->mode, (long)o->item->lock_id, what);
}

// Releases every lock the block still owns, tracing each (a block must not
// carry locks into the pool).
static void release_left_locks(TransCtl* ctl, const char* when) {
    XList left;
    xlist_init(&left);
    {
        Guard g(trans_op_mutex(ctl));
        if (xlist_empty(&ctl->lock_owner_list)) return;
        ListMov2List(left, ctl->lock_owner_list);
    }
    LockOwner* first = XLIST_ENTRY(left.next, LockOwner, trans_link);
    char what[64];
    snprintf(what, sizeof what, "lock_owner_list not null on %s", when);
    trace_owner(ctl, first, what);
    while (!xlist_empty(&left)) {
        LockOwner* o = XLIST_ENTRY(left.next, LockOwner, trans_link);
        xlist_remove(&o->trans_link);
        trace_owner(ctl, o, "unlock on deleting");
        if (o->item->lock_id & GLOCK_BIT)
            gunlock(o);
        else
            unlock(o);
    }
}

TransCtl* take_trans_ctl() {
    TransCtl* ctl = nullptr;
    {
        Guard g(&trans_pool_spin);
        if (!xlist_empty(&free_trans_list)) {
            XList* l = free_trans_list.prev;  // the block given back longest ago
            xlist_remove(l);
            free_ctl_num--;
            ctl = XLIST_ENTRY(l, TransCtl, list_link);
        }
    }
    if (!ctl) {
        ctl = (TransCtl*)mc_alloc0(g_mem, sizeof(TransCtl));
        ctl->ctl_id = __atomic_add_fetch(&last_ctl_id, 1, __ATOMIC_SEQ_CST);
    } else {
        release_left_locks(ctl, "creating");
        size_t off = offsetof(TransCtl, iso_level);
        memset((char*)ctl + off, 0, sizeof(TransCtl) - off);
    }
    init_link_mem(&ctl->mem, true, tran_mem[ctl->ctl_id % 4]);
    xlist_init(&ctl->lock_owner_list);
    xlist_init(&ctl->thread_list);
    ctl->no_begin_rec = 1;
    ctl->r_nid = (uint16_t)(my_node_id > 0 ? my_node_id : 0);
    ctl->iso_level = 1;
    return ctl;
}

void give_trans_ctl(TransCtl* ctl) {
    if (!ctl) return;
    release_left_locks(ctl, "deleting");
    if (ctl->snap_bits && ctl->snap_bits != ctl->snap_inline) ctl->snap_bits = nullptr;
    // A session that ends with a commit cut short between its counters and
    // its end: its landing marks go before the memory that lists them, or
    // every count of those stores would be made by a scan for good.
    row_nums_landed(ctl);
    clear_link_mem(&ctl->mem.head);
    Guard g(&trans_pool_spin);
    xlist_insert_after(&free_trans_list, &ctl->list_link);
    free_ctl_num++;
}

void bind_trans_thd(Thd* thd, TransCtl* ctl) {
    if (thd->curr_trans == ctl && thd->trans_link.next) return;
    unbind_trans_thd(thd);
    Guard g(trans_op_mutex(ctl));
    xlist_append(&ctl->thread_list, &thd->trans_link);
    thd->curr_trans = ctl;
}

void unbind_trans_thd(Thd* thd) {
    TransCtl* old = thd->curr_trans;
    if (!old || !thd->trans_link.next) return;
    Guard g(trans_op_mutex(old));
    xlist_remove(&thd->trans_link);
}

TransCtl* thd_own_trans(Thd* thd) {
    if (!thd->own_trans && trans_mgr_ready) {
        thd->own_trans = take_trans_ctl();
        bind_trans_thd(thd, thd->own_trans);
    }
    return thd->own_trans;
}

TransCtl* get_trans_ctl(uint64_t tid) {
    XList* h = &trans_hash_tab[tid % trans_hash_size];
    Guard g(hash_mutex(tid));
    for (XList* l = h->next; l != h; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, hash_link);
        if (c->l_tid == tid) return c;
    }
    return nullptr;
}

// Hash chain membership, used by the models.
void trans_hash_link(TransCtl* ctl) {
    Guard g(hash_mutex(ctl->l_tid));
    xlist_append(&trans_hash_tab[ctl->l_tid % trans_hash_size], &ctl->hash_link);
}

void trans_hash_unlink(TransCtl* ctl) {
    Guard g(hash_mutex(ctl->l_tid));
    if (ctl->hash_link.next) xlist_remove(&ctl->hash_link);
}

bool trans_hash_has(uint64_t tid) { return get_trans_ctl(tid) != nullptr; }

int trans_hash_gts_state(uint64_t tid) {
    XList* h = &trans_hash_tab[tid % trans_hash_size];
    Guard g(hash_mutex(tid));
    for (XList* l = h->next; l != h; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, hash_link);
        if (c->l_tid == tid) return c->gts_state;
    }
    return -1;
}

void trans_set_gts_state(TransCtl* ctl, int16_t state) {
    Guard g(hash_mutex(ctl->l_tid));
    ctl->gts_state = state;
}

void reset_trans_ctl(TransCtl* ctl) {
    ctl->l_tid = 0;
    ctl->curr_cid = 0;
    ctl->savepoint_level = 0;
    ctl->read_only = 0;
    ctl->no_begin_rec = 1;
    ctl->cmd_read_only = 0;
    ctl->stmt_clock_due = 0;
    ctl->stub_node_dead = 0;
    ctl->proxy_undone = 0;
    ctl->commit_posted = ctl->kill_claimed = 0;
    ctl->row_nums = nullptr;
    ctl->row_nums_undoing = 0;
    // A transaction that ended without inactive_trans: its marks go before
    // the memory that lists them.
    row_nums_landed(ctl);
    ctl->on_commit_list = ctl->on_abort_list = ctl->on_cmd_ok_list = nullptr;
    ctl->on_cmd_err_list = ctl->on_cmd_end_list = ctl->on_idx_delay_list = nullptr;
    ctl->on_precommit_list = ctl->on_idx_commit_list = ctl->on_visible_list = nullptr;
    ctl->snap_bits = nullptr;
    ctl->snap_len = 0;
    {
        Guard g(trans_op_mutex(ctl));
        give_rstubs((RStub*)ctl->rstubs);
        ctl->rstubs = nullptr;
        ctl->undo = nullptr;  // released at commit (its place stays with the slot)
        ctl->savepoints = nullptr;
        reset_link_mem(&ctl->mem.head);
        ctl->lock_convs = nullptr;
    }
    ctl->rtrans_sent = ctl->want_sync = ctl->modify_sent = 0;
    ctl->rtrans_done = ctl->done_sync = ctl->modify_done = 0;
    ctl->modify_count = 0;
    ctl->sync_err = 0;
    ctl->rtrans_err = 0;
    ctl->commit_err_traced = 0;
    ctl->done_del_idx = 0;
    ctl->drop_del_idx = 0;
    ctl->child = nullptr;
    ctl->gts_state = 0;
    ctl->prep_by_change = 0;
    ctl->prep_with_num = 0;
    ctl->check_tid = ctl->start_clock = ctl->commit_clock = ctl->snap_clock = 0;
}

// ---- callbacks ---------------------------------------------------------------

static void push_cb(TransCb** list, TransCbFn fn, void* data) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    TransCb* cb = (TransCb*)mc_alloc(&ctl->mem.head, sizeof(TransCb));
    cb->fn = fn;
    cb->data = data;
    cb->level = ctl->savepoint_level;
    cb->next = *list;
    *list = cb;
}

#define CB_LIST(name) \
    void name(TransCbFn fn, void* data) { \
        TransCtl* c = curr_trans(); \
        if (c) push_cb(&c->name##_list, fn, data); \
    }
CB_LIST(on_cmd_ok)
CB_LIST(on_cmd_err)
CB_LIST(on_cmd_end)
#undef CB_LIST

void on_cmd_idx_delay(TransCbFn fn, void* data) {
    TransCtl* c = curr_trans();
    if (c) push_cb(&c->on_idx_delay_list, fn, data);
}
void on_trans_commit(TransCbFn fn, void* data) {
    TransCtl* c = curr_trans();
    if (c) push_cb(&c->on_commit_list, fn, data);
}
void on_trans_visible(TransCbFn fn, void* data) {
    TransCtl* c = curr_trans();
    if (c) push_cb(&c->on_visible_list, fn, data);
}
void on_trans_precommit(TransCbFn fn, void* data) {
    TransCtl* c = curr_trans();
    if (c) push_cb(&c->on_precommit_list, fn, data);
}
void on_trans_abort(TransCbFn fn, void* data) {
    TransCtl* c = curr_trans();
    if (c) push_cb(&c->on_abort_list, fn, data);
}
void on_trans_abort_copy(TransCbFn fn, const void* record, size_t size) {
    TransCtl* c = curr_trans();
    if (!c) return;
    pthread_mutex_lock(trans_op_mutex(c));
    struct Unlock {
        TransCtl* c;
        ~Unlock() { pthread_mutex_unlock(trans_op_mutex(c)); }
    } ul{c};
    void* copy = mc_alloc0(&c->mem.head, (uint32_t)size);
    memcpy(copy, record, size);
    push_cb(&c->on_abort_list, fn, copy);
}

static void run_cbs(TransCb* list, bool ok) {
    for (TransCb* cb = list; cb; cb = cb->next)
        if (cb->fn) cb->fn(cb->data, ok);
}

void do_all_on_cmd_ok(TransCtl* ctl) {
    TransCb* ok = ctl->on_cmd_ok_list;
    TransCb* end = ctl->on_cmd_end_list;
    TransCb* idx = ctl->on_idx_delay_list;
    ctl->on_cmd_ok_list = ctl->on_cmd_end_list = ctl->on_cmd_err_list = ctl->on_idx_delay_list = nullptr;
    run_cbs(ok, true);
    run_cbs(end, true);
    // Deferred index work of a successful command runs only if the
    // transaction commits, after its commit record, and not if a rollback to
    // a savepoint undoes the command (each node keeps the command's level).
    // Pushing each node keeps the order of a list that is built newest first.
    for (TransCb* cb = idx; cb; cb = cb->next) push_cb(&ctl->on_idx_commit_list, cb->fn, cb->data);
}

void do_all_on_cmd_err() {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    TransCb* err = ctl->on_cmd_err_list;
    TransCb* end = ctl->on_cmd_end_list;
    ctl->on_cmd_ok_list = ctl->on_cmd_end_list = ctl->on_cmd_err_list = ctl->on_idx_delay_list = nullptr;
    run_cbs(err, false);
    run_cbs(end, false);
}

void do_all_on_precommit(TransCtl* ctl) {
    TransCb* list = ctl->on_precommit_list;
    ctl->on_precommit_list = nullptr;
    run_cbs(list, true);
}

// Runs commit callbacks; an error is traced and the rest still run.
static void run_commit_cbs(TransCtl* ctl, TransCb* list) {
    for (TransCb* cb = list; cb; cb = cb->next) {
        if (!cb->fn) continue;
        try {
            cb->fn(cb->data, true);
        } catch (LMEx& e) {
            if (e.level != 4 || !ctl->commit_err_traced) {
                if (e.level == 4) ctl->commit_err_traced = 1;
                reg_sys_trace("TRANS_COMMIT", "on_commit err_no:%d,err_level:%d,r_nid:%d,r_tid:%ld,l_tid:%ld", e.idx,
                              e.level, ctl->r_nid, (long)ctl->r_tid, (long)ctl->l_tid);
            }
        }
    }
}

void do_all_on_commit(TransCtl* ctl) {
    run_commit_cbs(ctl, ctl->on_commit_list);
    ctl->on_commit_list = ctl->on_abort_list = nullptr;
    ctl->commit_err_traced = 0;
}

void do_all_on_visible(TransCtl* ctl) {
    TransCb* list = ctl->on_visible_list;
    ctl->on_visible_list = nullptr;
    run_commit_cbs(ctl, list);
    ctl->commit_err_traced = 0;
}

void do_all_on_idx_commit(TransCtl* ctl) {
    TransCb* list = ctl->on_idx_commit_list;
    ctl->on_idx_commit_list = nullptr;
    run_commit_cbs(ctl, list);
    ctl->commit_err_traced = 0;
    ctl->done_del_idx = 0;
    ctl->drop_del_idx = 0;
}

void drop_idx_commit_from(TransCtl* ctl, int32_t level) {
    for (TransCb** p = &ctl->on_idx_commit_list; *p;)
        if ((*p)->level >= level)
            *p = (*p)->next;  // its node goes with the transaction's memory
        else
            p = &(*p)->next;
}

void relevel_idx_commit(TransCtl* ctl, int32_t level) {
    for (TransCb* cb = ctl->on_idx_commit_list; cb; cb = cb->next)
        if (cb->level > level) cb->level = level;
}

// ---- index entry removals and older snapshots ------------------------------
//
// Ordering: a remover counts itself in flight (rm_inflight) before it
// removes anything; at its end, under trans_act_lock, it takes the next end
// sequence number, stores it as the horizon of its slots and only then
// leaves them. A snapshot takes its sequence number under the same lock, so
// a remover ended before it has a horizon at or below it, and one ended
// after it a horizon above it. A reader loads the in-flight count first and
// the horizon second (all accesses sequentially consistent): having seen a
// remover gone, it sees its horizon too.

namespace {
enum { RM_SLOTS = 4096 };
struct RmSlot {
    uint32_t inflight;
    uint64_t horizon;
};
RmSlot rm_tab[RM_SLOTS];
uint64_t rm_end_seq;     // under trans_act_lock
static_assert(sizeof(TransCtl::rm_bits) * 8 == RM_SLOTS, "a bit per slot");

uint16_t rm_slot_of(int32_t db_id, int32_t table_id) {
    uint64_t k = ((uint64_t)(uint32_t)db_id << 32 | (uint32_t)table_id) * 0x9E3779B97F4A7C15ull;
    return (uint16_t)(k >> 52);  // 12 bits: RM_SLOTS
}

bool rm_holds(const TransCtl* ctl, uint16_t slot) { return ctl->rm_bits[slot >> 6] >> (slot & 63) & 1; }
}  // namespace

void note_index_removal(int32_t db_id, int32_t table_id) {
    uint16_t slot = rm_slot_of(db_id, table_id);
    TransCtl* ctl = curr_trans();
    if (!ctl || !ctl->active) {
        Guard g(&trans_act_lock.m);
        __atomic_store_n(&rm_tab[slot].horizon, ++rm_end_seq, __ATOMIC_SEQ_CST);
        return;
    }
    if (rm_holds(ctl, slot)) return;
    __atomic_add_fetch(&rm_tab[slot].inflight, 1, __ATOMIC_SEQ_CST);
    ctl->rm_bits[slot >> 6] |= 1ull << (slot & 63);
    ctl->rm_num++;
}

void rm_snapshot_taken(TransCtl* ctl) { ctl->snap_seq = rm_end_seq; }

void rm_trans_ended(TransCtl* ctl) {
    if (!ctl->rm_num) return;
    uint64_t seq = ++rm_end_seq;
    for (int w = 0; w < RM_SLOTS / 64 && ctl->rm_num; w++) {
        for (uint64_t b = ctl->rm_bits[w]; b; b &= b - 1) {
            RmSlot& s = rm_tab[w * 64 + __builtin_ctzll(b)];
            __atomic_store_n(&s.horizon, seq, __ATOMIC_SEQ_CST);
            __atomic_sub_fetch(&s.inflight, 1, __ATOMIC_SEQ_CST);
            ctl->rm_num--;
        }
        ctl->rm_bits[w] = 0;
    }
    ctl->rm_num = 0;
}

void rm_removals_committing(TransCtl* ctl) {
    if (!ctl->rm_num) return;
    Guard g(&trans_act_lock.m);
    uint64_t seq = ++rm_end_seq;
    for (int w = 0; w < RM_SLOTS / 64; w++)
        for (uint64_t b = ctl->rm_bits[w]; b; b &= b - 1)
            __atomic_store_n(&rm_tab[w * 64 + __builtin_ctzll(b)].horizon, seq, __ATOMIC_SEQ_CST);
}

bool reads_from_snapshot() {
    TransCtl* ctl = curr_trans();
    return ctl && (ctl->iso_level != 1 || (ctl->active && ctl->snap_clock));
}

bool snapshot_misses_removals(int32_t db_id, int32_t table_id) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return false;
    // A read committed statement with a clock of its own (a cluster's)
    // misses the removals of a remover that began committing after the
    // statement began; removers still running removed nothing a reader of
    // committed versions reads.
    if (ctl->iso_level == 1) {
        if (!ctl->active || !ctl->snap_clock) return false;
        return __atomic_load_n(&rm_tab[rm_slot_of(db_id, table_id)].horizon, __ATOMIC_SEQ_CST) > ctl->snap_seq;
    }
    uint16_t slot = rm_slot_of(db_id, table_id);
    // The running transaction's own removals are visible to it.
    uint32_t own = ctl->active && rm_holds(ctl, slot) ? 1 : 0;
    if (__atomic_load_n(&rm_tab[slot].inflight, __ATOMIC_SEQ_CST) > own) return true;
    if (!ctl->active) return false;
    return __atomic_load_n(&rm_tab[slot].horizon, __ATOMIC_SEQ_CST) > ctl->snap_seq;
}

// ---- object-lock references --------------------------------------------------

static LockOwner* find_ref_owner(uint64_t gid, TransCtl** holder) {
    for (TransCtl* c = curr_trans(); c; c = c->parent) {
        Guard g(trans_op_mutex(c));
        for (XList* l = c->lock_owner_list.next; l != &c->lock_owner_list; l = l->next) {
            LockOwner* o = XLIST_ENTRY(l, LockOwner, trans_link);
            if (o->item->lock_id == gid) {
                *holder = c;
                return o;
            }
        }
    }
    return nullptr;
}

LockOwner* inc_lock_ref(uint64_t id) {
    TransCtl* holder;
    if (LockOwner* o = find_ref_owner(id | GLOCK_BIT, &holder)) {
        __atomic_add_fetch(&o->ref_count, 1, __ATOMIC_SEQ_CST);
        return o;
    }
    glock(id, LOCK_IX, -1);
    LockOwner* o = find_ref_owner(id | GLOCK_BIT, &holder);
    if (o) __atomic_add_fetch(&o->ref_count, 1, __ATOMIC_SEQ_CST);
    return o;
}

void dec_lock_ref(uint64_t id) {
    TransCtl* holder = nullptr;
    LockOwner* o = find_ref_owner(id | GLOCK_BIT, &holder);
    if (!o) return;
    if (o->ref_count > 0) {
        if (__atomic_sub_fetch(&o->ref_count, 1, __ATOMIC_SEQ_CST) > 0) return;
    }
    if (holder->active) return;  // released when the transaction ends
    {
        Guard g(trans_op_mutex(holder));
        xlist_remove(&o->trans_link);
    }
    gunlock(o);
}

// The holder of the locks kept past their sessions: taken from the pool
// once, never bound to a thread, never begun and never given back, so a lock
// moved to it is held until the process ends. It never waits, so no wait
// for one of its locks closes a deadlock cycle; nor would any such wait
// end, so none is let wait (glock refuses it).
static TransCtl* parked_holder;
static pthread_mutex_t parked_mutex = PTHREAD_MUTEX_INITIALIZER;

bool parked_trans(const TransCtl* ctl) {
    return ctl && ctl == __atomic_load_n(&parked_holder, __ATOMIC_ACQUIRE);
}

bool park_lock_ref(uint64_t id) {
    uint64_t gid = id | GLOCK_BIT;
    TransCtl* holder = nullptr;
    LockOwner* o = find_ref_owner(gid, &holder);
    if (!o) return false;
    pthread_mutex_lock(&parked_mutex);
    if (!parked_holder) __atomic_store_n(&parked_holder, take_trans_ctl(), __ATOMIC_RELEASE);
    TransCtl* to = parked_holder;
    pthread_mutex_unlock(&parked_mutex);
    {
        // Under the item's partition mutex, which readers of an owner's
        // holder take (a request that would wait sees the parked owner from
        // here on); the two holders' mutexes one at a time (they may be one
        // mutex).
        Guard part(lock_part_mutex(gid));
        {
            Guard g(trans_op_mutex(holder));
            xlist_remove(&o->trans_link);
        }
        Guard g(trans_op_mutex(to));
        o->trans = to;
        if (o->ref_count < 1) o->ref_count = 1;
        xlist_append(&to->lock_owner_list, &o->trans_link);
    }
    // The waits queued before, whatever their time-out.
    refuse_gwaiters(gid);
    return true;
}

void free_trans_locks(TransCtl* ctl) {
    XList mine, kept;
    xlist_init(&mine);
    xlist_init(&kept);
    {
        Guard g(trans_op_mutex(ctl));
        ListMov2List(mine, ctl->lock_owner_list);
    }
    while (!xlist_empty(&mine)) {
        LockOwner* o = XLIST_ENTRY(mine.next, LockOwner, trans_link);
        xlist_remove(&o->trans_link);
        if (o->ref_count > 0) {
            xlist_append(&kept, &o->trans_link);
        } else if (o->item->lock_id & GLOCK_BIT) {
            gunlock(o);
        } else {
            unlock(o);
        }
    }
    Guard g(trans_op_mutex(ctl));
    ListMov2List(ctl->lock_owner_list, kept);
}

LockMark lock_mark() {
    LockMark m{nullptr, lock_seq_now()};
    TransCtl* ctl = curr_trans();
    if (!ctl) return m;
    Guard g(trans_op_mutex(ctl));
    // The newest by creation: the list's head can be an older owner that a
    // waited conversion re-linked there.
    for (XList* l = ctl->lock_owner_list.next; l != &ctl->lock_owner_list; l = l->next) {
        LockOwner* o = XLIST_ENTRY(l, LockOwner, trans_link);
        if (!m.owner || o->seq > m.owner->seq) m.owner = o;
    }
    return m;
}

// One raise of an object lock: its former mode, numbered in the order of
// owner creations, so that a mark tells the raises after it.
struct LockConv {
    LockConv* next;
    uint64_t gid;
    uint64_t seq;
    int32_t from;
};

void note_lock_conversion(TransCtl* ctl, uint64_t gid, int32_t from) {
    if (!ctl || from == LOCK_NONE) return;
    auto* c = (LockConv*)mc_alloc(&ctl->mem.head, sizeof(LockConv));
    c->gid = gid;
    c->from = from;
    c->seq = next_lock_seq();
    Guard g(trans_op_mutex(ctl));
    c->next = ctl->lock_convs;
    ctl->lock_convs = c;
}

static void release_since(const LockMark& mark, bool shared_only) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    XList taken;
    xlist_init(&taken);
    LockConv* back = nullptr;  // the raises to take back, one per lock
    {
        Guard g(trans_op_mutex(ctl));
        XList* head = &ctl->lock_owner_list;
        // An owner came after the mark when it was created after it; its
        // place in the list says nothing (a conversion that waited moves an
        // older owner first). A mark released meanwhile leaves everything
        // held.
        if (mark.owner) {
            bool found = false;
            for (XList* l = head->next; l != head && !found; l = l->next)
                if (l == &mark.owner->trans_link) found = true;
            if (!found) return;
        }
        uint64_t since = mark.seq;
        for (XList* l = head->next; l != head;) {
            XList* next = l->next;
            LockOwner* o = XLIST_ENTRY(l, LockOwner, trans_link);
            if (o->seq > since && o->ref_count == 0 && (o->item->lock_id & GLOCK_BIT) &&
                (!shared_only || o->mode == LOCK_S || o->mode == LOCK_IS)) {
                xlist_remove(l);
                xlist_append(&taken, l);
            }
            l = next;
        }
        // A lock held at the mark and raised since goes back to its mode
        // then: the oldest raise after the mark says it. The debugger's
        // look-up leaves raises alone (its statement may have raised a
        // lock for what it keeps).
        LockConv* after = nullptr;
        LockConv** tail = &after;
        while (!shared_only && ctl->lock_convs && ctl->lock_convs->seq > since) {
            *tail = ctl->lock_convs;
            tail = &(*tail)->next;
            ctl->lock_convs = *tail;
        }
        *tail = nullptr;
        for (LockConv* c = after; c;) {
            LockConv* next = c->next;
            bool older = false;
            for (LockConv* d = next; d && !older; d = d->next) older = d->gid == c->gid;
            LockOwner* o = nullptr;
            for (XList* l = head->next; l != head && !o && !older; l = l->next) {
                LockOwner* x = XLIST_ENTRY(l, LockOwner, trans_link);
                if (x->item->lock_id == c->gid) o = x;
            }
            // Only an owner from before the mark that no plan references.
            if (o && o->seq <= since && o->ref_count == 0 && o->mode != c->from) {
                c->next = back;
                back = c;
            }
            c = next;
        }
    }
    while (!xlist_empty(&taken)) {
        LockOwner* o = XLIST_ENTRY(taken.next, LockOwner, trans_link);
        xlist_remove(&o->trans_link);
        gunlock(o);
    }
    for (LockConv* c = back; c; c = c->next) degrade_glock(c->gid, c->from);
}

void release_shared_locks_since(const LockMark& mark) { release_since(mark, true); }
void release_locks_since(const LockMark& mark) { release_since(mark, false); }

void release_unbound_locks_since(uint64_t seq) {
    Thd* t = curr_thd();
    TransCtl* ctl = t ? (t->curr_trans ? t->curr_trans : t->own_trans) : nullptr;
    if (!ctl) return;
    XList taken;
    xlist_init(&taken);
    {
        Guard g(trans_op_mutex(ctl));
        XList* head = &ctl->lock_owner_list;
        for (XList* l = head->next; l != head;) {
            XList* next = l->next;
            LockOwner* o = XLIST_ENTRY(l, LockOwner, trans_link);
            if (o->seq > seq && o->ref_count == 0) {
                xlist_remove(l);
                xlist_append(&taken, l);
            }
            l = next;
        }
    }
    while (!xlist_empty(&taken)) {
        LockOwner* o = XLIST_ENTRY(taken.next, LockOwner, trans_link);
        xlist_remove(&o->trans_link);
        if (o->item->lock_id & GLOCK_BIT) gunlock(o);
        else unlock(o);
    }
}

UnboundLockScope::UnboundLockScope() {
    TransCtl* c = curr_trans();
    unbound_ = !c || !c->l_tid;
    if (unbound_) seq_ = lock_seq_now();
}

UnboundLockScope::~UnboundLockScope() {
    if (!unbound_) return;
    try {
        release_unbound_locks_since(seq_);
    } catch (...) {
        // A release that fails leaves the lock as before; a destructor
        // cannot raise.
    }
}

// ---- autonomous transactions -------------------------------------------------

void begin_autonomous_trans() {
    Thd* thd = curr_thd();
    TransCtl* cur = thd->curr_trans;
    TransCtl* ctl = take_trans_ctl();
    ctl->iso_level = 1;
    ctl->parent = cur;
    if (cur) cur->child = ctl;
    bind_trans_thd(thd, ctl);
    tx_model->init_trans(ctl, false);
}

bool pop_autonomous_trans() {
    Thd* thd = curr_thd();
    TransCtl* ctl = thd ? thd->curr_trans : nullptr;
    if (!ctl || !ctl->parent) return false;
    TransCtl* parent = ctl->parent;
    tx_model->commit_trans(ctl);
    bind_trans_thd(thd, parent);
    ctl->parent = nullptr;
    give_trans_ctl(ctl);
    parent->child = nullptr;
    return true;
}

// ---- replica acknowledgements ------------------------------------------------

int32_t wait_sync_finish(TransCtl* ctl) {
    int32_t result = 0;
    // The changes this thread gathered for the copies leave before it waits
    // for their acknowledgements (no transport linked: nothing gathered).
    if (udp_flush_batched) udp_flush_batched();
    if (__atomic_load_n(&ctl->done_sync, __ATOMIC_ACQUIRE) < __atomic_load_n(&ctl->want_sync, __ATOMIC_ACQUIRE) &&
        !ctl->stub_node_dead)
        look_for_acks(ctl, true);
    // A stub node died: the wait does not sleep. The live stub nodes (and
    // this one) drain their replica applies; what is still missing then
    // never comes.
    if (ctl->stub_node_dead && ctl->done_sync < ctl->want_sync) {
        int32_t nodes[1024];
        int32_t n = 0;
        {
            Guard g(trans_op_mutex(ctl));
            for (RStub* s = (RStub*)ctl->rstubs; s && n < 1023; s = s->next) {
                if (s->node == 0 || !rtrans_node_alive(s->node)) continue;
                bool seen = false;
                for (int32_t i = 0; i < n && !seen; i++) seen = nodes[i] == s->node;
                if (!seen) nodes[n++] = s->node;
            }
            if (ctl->rstubs) nodes[n++] = my_node_id;
        }
        if (n > 0) rmc_sync_barrier(nodes, n);
        if (ctl->done_sync < ctl->want_sync) {
            printf("Cancel sync wait(trans_id=%lld)\r\n", (long long)ctl->l_tid);
            fflush(stdout);
            result = ERR_NODE_FAIL;
        }
        ctl->want_sync = ctl->done_sync = 0;
        return result;
    }
    if (ctl->done_sync < ctl->want_sync) {
        Thd* thd = curr_thd();
        pthread_mutex_lock(trans_op_mutex(ctl));
        if (ctl->done_sync < ctl->want_sync) {
            ctl->sync_waiter = thd;
            thd->wait_kind = 14;
            pthread_mutex_unlock(trans_op_mutex(ctl));
            int64_t slept = mono_us();
            while (sem_wait(&thd->sem) != 0) {
            }
            ack_slept_since(slept);
            thd->wait_kind = 1;
            result = ctl->sync_err;
            ctl->sync_err = 0;
            if (thd->kill_code) {
                int k = thd->kill_code;
                thd->kill_code = 0;
                if (k == INTR_ABORT) {
                    ctl->want_sync = ctl->done_sync = 0;
                    lm_raise(4, ERR_ABORT);
                }
            }
        } else {
            pthread_mutex_unlock(trans_op_mutex(ctl));
        }
    }
    ctl->want_sync = ctl->done_sync = 0;
    return result;
}

uint16_t get_org_trans_info(uint64_t& tid, int32_t& sp_level, uint32_t& cid, int32_t& iso) {
    XList* h = &trans_hash_tab[tid % trans_hash_size];
    Guard g(hash_mutex(tid));
    for (XList* l = h->next; l != h; l = l->next) {
        TransCtl* c = XLIST_ENTRY(l, TransCtl, hash_link);
        if (c->l_tid != tid) continue;
        sp_level = c->savepoint_level;
        cid = c->curr_cid;
        iso = (int32_t)c->iso_level;
        if (c->r_nid != (uint16_t)my_node_id) tid = c->r_tid;
        return c->r_nid;
    }
    return 0;
}

int64_t get_trans_min_xpos(int64_t& start) {
    Guard g(&trans_act_lock.m);
    if (xlist_empty(&active_trans_list)) return -1;
    TransCtl* c = XLIST_ENTRY(active_trans_list.prev, TransCtl, list_link);
    start = c->start_t;
    return c->begin_xpos;
}

// ---- the manager's records ---------------------------------------------------

void redo_reg_begin_trans(TransCtl* ctl) {
    XTransBegin r = {};
    r.type = XTYPE_BEGIN;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    r.time_us = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
    r.r_nid = ctl->r_nid;
    r.r_tid = ctl->r_tid;
    r.l_tid = ctl->l_tid;
    reg_redo_item(&r, sizeof r);
}


void undo_reg_cmd_begin(TransCtl* ctl) {
    XCmdBegin r = {};
    r.type = XTYPE_CMD_BEGIN;
    r.cid = ctl->curr_cid;
    if (undo_reg_item) undo_reg_item(ctl, &r, sizeof r);  // harmless: without the undo log nothing is undone
}

void xlog_reg_row_num(uint64_t tid, uint32_t store_id, int32_t rows, int32_t change) {
    XRowNum r = {};
    r.type = XTYPE_ROW_NUM;
    r.tid = tid;
    r.store_id = store_id;
    r.rows = rows;
    r.change = change;
    reg_redo_item(&r, sizeof r);
}
