// The change receiver of a log node: the message queue, the handler thread,
// the transaction table with its partition entries, the commit lists of a
// mirror, and the commit and undo controls.
//
// Until the capture service starts (the change-log files are open) a commit
// control is acknowledged at once and every message is released. After it
// starts, every message goes through the queue to the handler thread, which
// files items under their transaction and partition, drops what a rollback
// undoes, and at commit acknowledges the root at once and hands the items
// to the partition writers (as major) in their order of arrival.
//
// The hash-table lock guards the transaction table, the partition entries
// and the commit lists; the queue has its own mutex. All structures and
// items come from modi_mem.
#include "capture/modi.h"

#include <cstring>
#include <pthread.h>
#include <semaphore.h>

#include "capture/modi_log.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "transaction/rtrans.h"

#include <vector>

// Collects the change items that arrive from transactions until their outcome is known. Messages
// are queued by deliver_modi_msg and taken off by the handler thread, which files items by
// transaction and partition and applies the controls to them. A commit passes a major entry to the
// partition writer at once, while a mirror entry waits for both the root's commit and the major's
// confirmation, in the order of the confirmations. When a log node dies, the entries it shared are
// written, taken over or dropped; a joining node gets copies of the pending ones.
uint8_t modi_srv_started;
MemCtx* modi_mem;
// The receiver's counters (the monitor view): transaction entries made,
// controls handled, rollbacks handled.
int64_t vtask_modi_num;
// Counts every control and confirmation message that was handled without an error, rollbacks and
// those that found no transaction included.
int64_t vtaskcommit_modi_num;
// Counts full rollbacks as well as undos to a savepoint and of a single command, but only when the
// transaction was known.
int64_t vtaskroll_modi_num;

namespace {

struct ModiTrans;

// One transaction's items of one partition.
struct ModiPart {
    ModiPart* t_next;            // in the transaction's list
    ModiPart* c_prev;            // in the partition's commit list
    ModiPart* c_next;
    // Makes clist_append and clist_remove repeatable: a second call for the same entry changes
    // nothing.
    bool in_clist;
    ModiData* head;              // items in arrival order
    ModiData* tail;
    uint16_t root;
    bool major;
    uint8_t parti;
    uint8_t state;               // bit 0 root's commit received, bit 1 major's confirmation received
    uint64_t tid;
    // The commit time from the major's confirmation; a mirror writes its copy with this time and
    // measures the 600 s wait from it.
    uint64_t cfm_time;
    ModiTrans* owner;
};

struct ModiTrans {
    ModiTrans* h_next;
    ModiPart* parts;
    uint64_t tid;
    uint16_t root;
    uint64_t commit_time;
};

struct CommitList {
    ModiPart* head;
    ModiPart* tail;
};

enum { ST_ROOT_COMMIT = 1, ST_CONFIRMED = 2, MSG_MODI_MARK = 67 };
// In microseconds: 600000000 is 600 s.
enum : uint64_t { MIRROR_WAIT_US = 600000000ull };

pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t queue_sema;
MsgBuff* queue_head;
MsgBuff* queue_tail;
pthread_mutex_t hash_lock = PTHREAD_MUTEX_INITIALIZER;
ModiTrans** hash_tab;
int32_t hash_size;
CommitList commit_lists[256];

// A kind-67 marker: the buffer's datagram carries the thread to wake.
struct MarkBody {
    uint8_t head[24];
    // Points to a semaphore on the stack of the waiting caller, so it is valid only until it is
    // posted.
    sem_t* sema;
};

void ack_commit(uint16_t root, uint64_t tid) { send_rtrans_ctl(root, tid, RTRANS_MODI_ACK, 0, 0); }

// A transaction is identified by id and root node together, since the same id could come from two
// nodes. slot_out receives the link that points to the entry, which lets free_trans unlink it
// without a second walk; when nothing is found it is the null link at the chain's end.
ModiTrans* find_trans(uint64_t tid, uint16_t root, ModiTrans*** slot_out = nullptr) {
    ModiTrans** slot = &hash_tab[tid % (uint64_t)hash_size];
    while (*slot && !((*slot)->tid == tid && (*slot)->root == root)) slot = &(*slot)->h_next;
    if (slot_out) *slot_out = slot;
    return *slot;
}

ModiTrans* make_trans(uint64_t tid, uint16_t root) {
    ModiTrans* t = (ModiTrans*)mc_alloc0(modi_mem, sizeof(ModiTrans));
    t->tid = tid;
    t->root = root;
    // With 8192 buckets, id 10000 goes to bucket 1808. New entries go to the front of the chain;
    // the caller has made sure that the key is not there yet.
    ModiTrans** slot = &hash_tab[tid % (uint64_t)hash_size];
    t->h_next = *slot;
    *slot = t;
    __atomic_add_fetch(&vtask_modi_num, 1, __ATOMIC_RELAXED);
    return t;
}

ModiPart* find_part(ModiTrans* t, int parti) {
    for (ModiPart* p = t->parts; p; p = p->t_next)
        if (p->parti == parti) return p;
    return nullptr;
}

// The major flag is copied into the entry, so a later change of the partition's flag does not
// reach entries that already exist; modi_on_node_dead and modi_copy_pending change them one by
// one.
ModiPart* make_part(ModiTrans* t, int parti, bool major) {
    ModiPart* p = (ModiPart*)mc_alloc0(modi_mem, sizeof(ModiPart));
    p->root = t->root;
    p->tid = t->tid;
    p->parti = (uint8_t)parti;
    p->major = major;
    p->owner = t;
    // At the end: the partitions are written in the order they were filed.
    ModiPart** pp = &t->parts;
    while (*pp) pp = &(*pp)->t_next;
    *pp = p;
    return p;
}

void clist_remove(ModiPart* p) {
    if (!p->in_clist) return;
    CommitList& l = commit_lists[p->parti];
    // An entry without a neighbour on one side is that end of the list, so the list's head or tail
    // has to move instead.
    if (p->c_prev) p->c_prev->c_next = p->c_next; else l.head = p->c_next;
    if (p->c_next) p->c_next->c_prev = p->c_prev; else l.tail = p->c_prev;
    p->c_prev = p->c_next = nullptr;
    p->in_clist = false;
}

void clist_append(ModiPart* p) {
    if (p->in_clist) return;
    CommitList& l = commit_lists[p->parti];
    p->c_prev = l.tail;
    p->c_next = nullptr;
    if (l.tail) l.tail->c_next = p; else l.head = p;
    l.tail = p;
    p->in_clist = true;
}

void free_items(ModiPart* p) {
    for (ModiData* d = p->head; d;) {
        ModiData* n = d->next;
        mc_free(d);
        d = n;
    }
    p->head = p->tail = nullptr;
}

// Unlinks a partition entry from its transaction and frees it (its items
// were handed over or freed before).
void drop_part(ModiPart* p) {
    // Must come before the free, or the commit list would keep a pointer to the entry. The
    // transaction itself is left alone even when this was its last entry; callers free it
    // afterwards.
    clist_remove(p);
    ModiTrans* t = p->owner;
    ModiPart** pp = &t->parts;
    while (*pp && *pp != p) pp = &(*pp)->t_next;
    if (*pp) *pp = p->t_next;
    mc_free(p);
}

void free_trans(ModiTrans* t) {
    ModiTrans** slot = nullptr;
    // The entry is unlinked only if the lookup finds this very object, and the memory is released
    // in either case.
    if (find_trans(t->tid, t->root, &slot) == t) *slot = t->h_next;
    mc_free(t);
}

void free_trans_if_empty(ModiTrans* t) {
    if (!t->parts) free_trans(t);
}

// Hands a partition entry's items to the writer with the commit time.
void write_part(ModiPart* p, uint64_t commit_time) {
    for (ModiData* d = p->head; d;) {
        // Read before the hand-over: the writer owns the item from then on, may relink it in its
        // own queue and frees it.
        ModiData* n = d->next;
        d->h.commit_time = commit_time;
        modi_log_write_item(d);
        d = n;
    }
    p->head = p->tail = nullptr;
}

void send_confirm(const ModiPart* p, uint16_t peer, uint64_t time) {
    // The gate follows from the partition, so confirmations of one partition share a gate:
    // partition 5 with 4 gates uses gate 1. With no gates it is 0.
    MsgBuff* m = alloc_udp_lbuff(msg_gate_num > 0 ? p->parti % msg_gate_num : 0);
    MsgModiCtl* c = (MsgModiCtl*)m->data();
    memset(c, 0, sizeof *c);
    m->head.kind = MSG_MODI_CFM;
    m->head.src = (uint16_t)my_node_id;
    m->head.len = sizeof(MsgModiCtl);
    c->tran_id = p->tid;
    c->time = time;
    c->action = 14;
    c->root_nid = p->root;
    c->parti_no = p->parti;
    udp_post_msg(peer, m);
}

// Node numbers start at 1 and the table at 0. Number 0, numbers above max_node_num and a node
// table that is not set up all count as not alive.
bool node_alive(uint16_t n) {
    return n >= 1 && (int)n <= max_node_num && clu_nodes && clu_nodes[n - 1].state == NODE_ALIVE;
}

// As mirror: writes the confirmed entries at the head of the partition's
// commit list whose root's commit came (or that waited 600 s).
void work_commit_list(int parti, uint64_t now) {
    CommitList& l = commit_lists[parti];
    // Stops at the first entry whose root commit is still missing, even if later ones are ready,
    // because the copy must keep the order in which the major confirmed.
    while (ModiPart* p = l.head) {
        if (!(p->state & ST_ROOT_COMMIT)) {
            // now is the commit time of the control being handled, not a clock reading. An entry
            // confirmed at 1000000000 is written without the root's commit once a commit with time
            // 1600000000 or later works this list.
            if (now < p->cfm_time + MIRROR_WAIT_US) break;
            reg_sys_trace("LMODI", "timeout write copy(%d,%ld,%d) is major %d", p->root, (long)p->tid, p->parti,
                          (int)p->major);
        }
        // Fetched before drop_part frees the entry, since the transaction may have to be freed
        // after it.
        ModiTrans* t = p->owner;
        write_part(p, p->cfm_time);
        drop_part(p);
        free_trans_if_empty(t);
    }
}

void on_commit(ModiTrans* t, const MsgModiCtl* c) {
    t->commit_time = c->time;
    // The root gets its answer before the items reach the writers, so the acknowledgement does not
    // mean that they are on disk.
    ack_commit(c->root_nid, c->tran_id);
    bool mirror_work[256] = {};
    for (ModiPart* p = t->parts; p;) {
        // drop_part frees the entry, so its successor is read first.
        ModiPart* next = p->t_next;
        p->state |= ST_ROOT_COMMIT;
        // A major writes at once and tells its living peer. A mirror entry that is already
        // confirmed is written through its commit list, and one not yet confirmed only keeps the
        // new state bit, for on_confirm to find.
        if (p->major) {
            uint16_t peer = modi_partis[p->parti].peer;
            if (peer && node_alive(peer)) send_confirm(p, peer, t->commit_time);
            write_part(p, t->commit_time);
            drop_part(p);
        } else if (p->state & ST_CONFIRMED) {
            mirror_work[p->parti] = true;
        }
        p = next;
    }
    // The commit lists may free this transaction.
    bool any = false;
    for (int i = 0; i < 256; i++)
        if (mirror_work[i]) any = true;
    if (!any) {
        free_trans_if_empty(t);
        return;
    }
    // work_commit_list can free this transaction along with its last entry. The key is therefore
    // copied, and the transaction is looked up again before it is touched.
    uint64_t tid = t->tid;
    uint16_t root = t->root;
    for (int i = 0; i < 256; i++)
        if (mirror_work[i]) work_commit_list(i, c->time);
    if (ModiTrans* left = find_trans(tid, root)) free_trans_if_empty(left);
}

void on_confirm(ModiTrans* t, const MsgModiCtl* c) {
    t->commit_time = c->time;
    ModiPart* p = find_part(t, c->parti_no);
    // The confirmation came before any item of this partition. An empty mirror entry holds its
    // place in the commit list, and reg_modi_item adds later items to it.
    if (!p) {
        p = make_part(t, c->parti_no, false);
        p->state = ST_CONFIRMED;
        p->cfm_time = c->time;
        clist_append(p);
        return;
    }
    // Both conditions are met and no confirmed entry is ahead, so the copy is written now. With a
    // non-empty list it queues behind the others instead, to keep the major's order.
    if ((p->state & ST_ROOT_COMMIT) && !commit_lists[p->parti].head) {
        write_part(p, c->time);
        drop_part(p);
        free_trans_if_empty(t);
        return;
    }
    p->state |= ST_CONFIRMED;
    p->cfm_time = c->time;
    clist_append(p);
}

// Removes the items for which drop(item) holds.
template <typename Pred>
void undo_items(ModiTrans* t, const char* trace, Pred drop) {
    for (ModiPart* p = t->parts; p; p = p->t_next) {
        // Points to the link that leads to the current item, so removing the first item and
        // removing a later one are the same step; prev follows along to repair the back links.
        ModiData** pp = &p->head;
        ModiData* prev = nullptr;
        while (*pp) {
            ModiData* d = *pp;
            if (drop(d)) {
                *pp = d->next;
                if (d->next) d->next->prev = prev;
                mc_free(d);
            } else {
                prev = d;
                pp = &d->next;
            }
        }
        // prev is the last item kept, or null when all were removed. The entry stays even when it
        // is empty, because it may hold a place in a commit list.
        p->tail = prev;
        if (p->state & ST_CONFIRMED)
            reg_sys_trace("LMODI", trace, p->root, (long)p->tid, p->parti, (int)p->major);
    }
}

void handle_item(MsgBuff* m) {
    MsgModiDat* h = (MsgModiDat*)m->data();
    // An item may span several chained buffers, each starting with its own MsgModiDat. Data parts
    // of 1000, 1000 and 200 bytes give 2200; the headers are not counted.
    uint64_t size = 0;
    for (MsgBuff* b = m; b; b = b->next)
        if (b->head.len > sizeof(MsgModiDat)) size += b->head.len - sizeof(MsgModiDat);
    // The length has to fit the signed DAT_LEN, and the allocation size 32 bits, with room for the
    // ModiData header; a larger item is dropped.
    if (size > 0x7FFFFFF0u) return;
    ModiData* d = (ModiData*)mc_alloc0(modi_mem, (uint32_t)(sizeof(ModiData) + size));
    d->sp_no = h->sp_no;
    d->cmd_no = h->cmd_no;
    d->h.tran_id = h->tran_id;
    d->h.action = h->action;
    d->h.parti_no = h->parti_no;
    // The sender becomes the root of the transaction: reg_modi_item files under this number, and
    // controls find the entry by their root_nid.
    d->h.src_nid = m->head.src;
    d->h.db_id = h->db_id;
    d->h.deliver_time = (uint64_t)h->deliver_time;
    d->h.obj_id = h->obj_id;
    d->h.lob_num = h->lob_num;
    d->h.dat_len = (int32_t)size;
    uint8_t* o = d->dat();
    for (MsgBuff* b = m; b; b = b->next) {
        if (b->head.len <= sizeof(MsgModiDat)) continue;
        uint32_t k = b->head.len - (uint32_t)sizeof(MsgModiDat);
        memcpy(o, b->data() + sizeof(MsgModiDat), k);
        o += k;
    }
    if (d->h.action < MODI_ACT_META_CREATE) {
        reg_modi_item(d);
        return;
    }
    // A text item goes to every partition this node serves.
    for (int j = 0; j < modi_parti_num; j++) {
        if (!modi_partis[j].active) continue;
        // Each partition needs its own copy, because its writer frees what it is given and the
        // links and partition number differ. The assembled item is freed after the loop.
        ModiData* c = (ModiData*)mc_alloc(modi_mem, (uint32_t)(sizeof(ModiData) + size));
        memcpy(c, d, sizeof(ModiData) + size);
        c->h.parti_no = (uint8_t)j;
        reg_modi_item(c);
    }
    mc_free(d);
}

void handle_msg(MsgBuff* m) {
    switch (m->head.kind) {
        case MSG_MODI_DAT:
            if (m->head.len >= sizeof(MsgModiDat)) handle_item(m);
            break;
        case MSG_MODI_CTL:
        case MSG_MODI_CFM:
            if (m->head.len >= sizeof(MsgModiCtl)) {
                handle_modi_ctl_msg((MsgModiCtl*)m->data());
                __atomic_add_fetch(&vtaskcommit_modi_num, 1, __ATOMIC_RELAXED);
            }
            break;
        case MSG_MODI_MARK:
            // The queue is worked in order, so every message queued before the marker has been
            // handled when the waiting thread wakes.
            sem_post(((MarkBody*)m->data())->sema);
            break;
        default:
            break;
    }
}

MsgBuff* queue_take() {
    pthread_mutex_lock(&queue_lock);
    MsgBuff* m = queue_head;
    if (m) {
        queue_head = m->q_next;
        if (!queue_head) queue_tail = nullptr;
    }
    pthread_mutex_unlock(&queue_lock);
    return m;
}

}  // namespace

void init_modi_log_hash_tab(int size) {
    // A second call does nothing, so a table in use is not replaced.
    if (hash_tab) return;
    sem_init(&queue_sema, 0, 0);
    modi_mem = create_bin_mem(g_mem, 8u << 20, true, 0);
    hash_size = size > 0 ? size : 8192;
    hash_tab = (ModiTrans**)mc_alloc0(modi_mem, (uint32_t)(sizeof(ModiTrans*) * (size_t)hash_size));
    memset(commit_lists, 0, sizeof commit_lists);
    // Registers one handler for every kind number from MSG_MODI_DAT to MSG_MODI_CFM, so these
    // numbers have to stay consecutive.
    for (int k = MSG_MODI_DAT; k <= MSG_MODI_CFM; k++) set_msg_handler(k, deliver_modi_msg);
}

void modi_single_node_boot() {
    modi_node_num = 1;
    modi_srv_tab[0].node = 1;
    modi_srv_tab[0].active = 1;
    init_modi_log_hash_tab(8192);
}

void deliver_modi_msg(MsgBuff* m) {
    // Takes over the buffer in both cases: here it is released at once, otherwise
    // modi_handle_queued releases it after handling.
    if (!__atomic_load_n(&modi_srv_started, __ATOMIC_ACQUIRE)) {
        if (m->head.kind == MSG_MODI_CTL && m->head.len >= sizeof(MsgModiCtl)) {
            MsgModiCtl* c = (MsgModiCtl*)m->data();
            if (c->action == MODI_CTL_COMMIT) {
                ack_commit(c->root_nid, c->tran_id);
                reg_sys_trace("LMODI", "immediate modi resp  before modi_srv_started trans(%d,%ld)", c->root_nid,
                              (long)c->tran_id);
            }
        }
        free_udp_buff(m);
        return;
    }
    m->q_next = nullptr;
    pthread_mutex_lock(&queue_lock);
    if (queue_tail)
        queue_tail->q_next = m;
    else
        queue_head = m;
    queue_tail = m;
    pthread_mutex_unlock(&queue_lock);
    // Posted after the message is linked and the mutex released, so the woken handler finds it in
    // the queue.
    sem_post(&queue_sema);
}

// Takes ownership of the item and takes hash_lock itself, so it must not be called with that lock
// held. The first item of a transaction or partition creates the entry it is filed under.
void reg_modi_item(ModiData* d) {
    pthread_mutex_lock(&hash_lock);
    ModiTrans* t = find_trans(d->h.tran_id, d->h.src_nid);
    if (!t) t = make_trans(d->h.tran_id, d->h.src_nid);
    ModiPart* p = find_part(t, d->h.parti_no);
    if (!p) p = make_part(t, d->h.parti_no, modi_partis[d->h.parti_no].major);
    d->next = nullptr;
    d->prev = p->tail;
    if (p->tail) p->tail->next = d; else p->head = d;
    p->tail = d;
    pthread_mutex_unlock(&hash_lock);
}

void handle_modi_ctl_msg(MsgModiCtl* c) {
    pthread_mutex_lock(&hash_lock);
    try {
        ModiTrans* t = find_trans(c->tran_id, c->root_nid);
        if (!t) {
            // This node holds nothing for the transaction, but the root still waits for an answer,
            // so the commit is acknowledged all the same.
            if (c->action == MODI_CTL_COMMIT) {
                ack_commit(c->root_nid, c->tran_id);
                reg_sys_trace("LMODI", "null trans commit %d,%ld", c->root_nid, (long)c->tran_id);
            } else if (c->action == 14) {
                // A confirmation can be the first thing a mirror hears of a transaction; the entry
                // made here lets items and commit find it later.
                on_confirm(make_trans(c->tran_id, c->root_nid), c);
            }
        } else {
            switch (c->action) {
                case MODI_CTL_COMMIT:
                    on_commit(t, c);
                    break;
                case 14:
                    on_confirm(t, c);
                    break;
                case MODI_CTL_ROLLBACK:
                    // Freeing the first entry until none is left avoids walking a list that
                    // changes. The items go first, since drop_part does not free them.
                    while (ModiPart* p = t->parts) {
                        free_items(p);
                        drop_part(p);
                    }
                    free_trans(t);
                    __atomic_add_fetch(&vtaskroll_modi_num, 1, __ATOMIC_RELAXED);
                    break;
                case MODI_CTL_TO_SAVEPOINT: {
                    // Removes items with savepoint numbers from the given one upwards: for 3,
                    // items with 3 and 4 go and those with 1 and 2 stay. MODI_CTL_CMD below
                    // removes an exact match only.
                    int32_t v = c->value;
                    undo_items(t, "undo to after major commit (%d,%ld,%d) is major %d",
                               [v](ModiData* d) { return d->sp_no >= v; });
                    __atomic_add_fetch(&vtaskroll_modi_num, 1, __ATOMIC_RELAXED);
                    break;
                }
                case MODI_CTL_CMD: {
                    int32_t v = c->value;
                    undo_items(t, "undo cmd after major commit (%d,%ld,%d) is major %d",
                               [v](ModiData* d) { return d->cmd_no == v; });
                    __atomic_add_fetch(&vtaskroll_modi_num, 1, __ATOMIC_RELAXED);
                    break;
                }
                default:
                    break;
            }
        }
    } catch (...) {
        // An error raised while handling a control must not leave the lock held, or every later
        // item and control would block.
        pthread_mutex_unlock(&hash_lock);
        throw;
    }
    pthread_mutex_unlock(&hash_lock);
}

int modi_handle_queued() {
    int n = 0;
    // One wake-up empties the whole queue. The posts of messages taken this way remain counted,
    // and the extra wake-ups they cause find the queue empty and return 0.
    while (MsgBuff* m = queue_take()) {
        n++;
        try {
            handle_msg(m);
        } catch (const LMEx1&) {
            // A message that raises an error is traced and released, and the loop goes on, so one
            // bad message does not end the handler thread.
            reg_sys_trace("LMODI", "modi message of kind %d failed", m->head.kind);
        }
        free_udp_buff(m);
    }
    return n;
}

void modi_msg_handle_daem() {
    for (;;) {
        sem_wait(&queue_sema);
        modi_handle_queued();
    }
}

// Returns once everything queued earlier has been handled, by sending a marker through the same
// queue. It must not run on the handler thread, which would then wait for itself.
void flush_modi_msg_queue() {
    sem_t sema;
    sem_init(&sema, 0, 0);
    MsgBuff* m = alloc_udp_lbuff(0);
    memset(m->data(), 0, sizeof(MarkBody));
    m->head.kind = MSG_MODI_MARK;
    m->head.len = sizeof(MarkBody);
    ((MarkBody*)m->data())->sema = &sema;
    deliver_modi_msg(m);
    if (__atomic_load_n(&modi_srv_started, __ATOMIC_ACQUIRE))
        while (sem_wait(&sema) != 0) {
        }
    sem_destroy(&sema);
}

// ---- a log node's death ---------------------------------------------------------

namespace {

bool is_log_node(uint16_t n) {
    for (int i = 0; i < modi_node_num && i < MODI_SRV_MAX; i++)
        if (modi_srv_tab[i].node == n) return true;
    return false;
}

}  // namespace

void modi_on_node_dead(uint16_t node) {
    for (int i = 0; i < MODI_SRV_MAX; i++)
        if (modi_srv_tab[i].node == node) modi_srv_tab[i].active = 0;
    if (!is_log_node((uint16_t)my_node_id) || !hash_tab || !__atomic_load_n(&modi_srv_started, __ATOMIC_ACQUIRE))
        return;
    // The partition's flag is switched first, so that entries made for later items start as major.
    for (int j = 0; j < modi_parti_num; j++)
        if (modi_partis[j].peer == node) modi_partis[j].major = true;
    pthread_mutex_lock(&hash_lock);
    // The mirror's confirmed entries first, in the order of the commit
    // lists, so that what the dead major confirmed keeps its order.
    for (int j = 0; j < modi_parti_num; j++) {
        if (modi_partis[j].peer != node) continue;
        CommitList& l = commit_lists[j];
        for (ModiPart* p = l.head; p;) {
            // Dropping the entry also takes it out of this list. The successor belongs to another
            // transaction, as each has at most one entry per partition, so freeing this
            // transaction leaves it intact.
            ModiPart* next = p->c_next;
            if (p->state & ST_ROOT_COMMIT) {
                ModiTrans* t = p->owner;
                reg_sys_trace("LMODI", "mirror dead write modilog(%d,%ld,%d) is major %d", p->root, (long)p->tid,
                              p->parti, (int)p->major);
                write_part(p, p->cfm_time ? p->cfm_time : t->commit_time);
                drop_part(p);
                free_trans_if_empty(t);
            }
            p = next;
        }
    }
    for (int32_t h = 0; h < hash_size; h++) {
        for (ModiTrans* t = hash_tab[h]; t;) {
            // The transaction is freed below when its last entry goes, so the chain's next link is
            // read beforehand.
            ModiTrans* tnext = t->h_next;
            for (ModiPart* p = t->parts; p;) {
                ModiPart* next = p->t_next;
                bool done = false;
                if (modi_partis[p->parti].peer == node) {
                    if (p->state & ST_ROOT_COMMIT) {
                        reg_sys_trace("LMODI", "mirror dead write modilog(%d,%ld,%d) is major %d", p->root,
                                      (long)p->tid, p->parti, (int)p->major);
                        write_part(p, t->commit_time);
                        done = true;
                    } else {
                        // The root has not committed yet, so the entry stays and turns major: the
                        // root's commit or rollback now decides alone. It leaves the commit list
                        // because no confirmation order applies to it any more.
                        p->major = true;
                        clist_remove(p);
                        reg_sys_trace("LMODI", "mirror dead switch major (%d,%ld,%d) is major %d", p->root,
                                      (long)p->tid, p->parti, (int)p->major);
                    }
                } else if (p->root == node) {
                    // The root died before its commit came here, but the major's confirmation
                    // shows that the transaction was committed, so the copy is written. Without
                    // that confirmation, or for an entry this node is major of, the items are
                    // discarded.
                    if ((p->state & ST_CONFIRMED) && !(p->state & ST_ROOT_COMMIT) && !p->major) {
                        reg_sys_trace("LMODI", "no commit write copy while mirror commit (%d,%ld,%d) is major %d",
                                      (int)node, (long)p->tid, p->parti, 0);
                        write_part(p, p->cfm_time);
                    } else {
                        reg_sys_trace("LMODI", "root node dead ignore (%d,%ld,%d) is major %d", p->root,
                                      (long)p->tid, p->parti, (int)p->major);
                        free_items(p);
                    }
                    done = true;
                }
                if (done) drop_part(p);
                p = next;
            }
            if (!t->parts) free_trans(t);
            t = tnext;
        }
    }
    pthread_mutex_unlock(&hash_lock);
}

// ---- the pending items of a partition, for a joining log node ---------------------

void modi_copy_pending(int parti, bool joiner_major, std::vector<ModiData*>& out) {
    // Appends copies to out and keeps the originals filed here. The copies come from modi_mem and
    // belong to the caller.
    if (!hash_tab) return;
    pthread_mutex_lock(&hash_lock);
    for (int32_t h = 0; h < hash_size; h++)
        for (ModiTrans* t = hash_tab[h]; t; t = t->h_next)
            for (ModiPart* p = t->parts; p; p = p->t_next) {
                if (p->parti != parti) continue;
                // Exactly one of the two nodes is major afterwards: with joiner_major true an
                // entry that was major here becomes a mirror, and with false a mirror becomes
                // major.
                if (p->major == joiner_major) p->major = !joiner_major;
                for (ModiData* d = p->head; d; d = d->next) {
                    size_t n = sizeof(ModiData) + (size_t)d->h.dat_len;
                    ModiData* c = (ModiData*)mc_alloc(modi_mem, (uint32_t)n);
                    memcpy(c, d, n);
                    // The copied links point to items on this node's list, so they are cleared.
                    c->prev = c->next = nullptr;
                    out.push_back(c);
                }
            }
    pthread_mutex_unlock(&hash_lock);
}

// Counts items, not entries: an entry that only holds a place in a commit list adds 0.
int modi_pending_count(int parti) {
    if (!hash_tab) return 0;
    int n = 0;
    pthread_mutex_lock(&hash_lock);
    for (int32_t h = 0; h < hash_size; h++)
        for (ModiTrans* t = hash_tab[h]; t; t = t->h_next)
            for (ModiPart* p = t->parts; p; p = p->t_next)
                if (p->parti == parti)
                    for (ModiData* d = p->head; d; d = d->next) n++;
    pthread_mutex_unlock(&hash_lock);
    return n;
}
