// The master of a group of global stores: numbering from the group's free
// list, creation, chaining, drop, truncate, duplicates, re-encryption and the
// load at start. These routines run on the active master of the group (on
// one node: always this node).
//
// States of a global-store record:
//
//   fixed (index 1..199, copy count 0) --sys_init_gstore--------------------+
//                                                                           v
//   free (on the group's free list) --take_number--> being made --unlink_made--> in use (copy count 1..3)
//        ^                                           (still on    (sys_create_gstore,  |
//        |                                            the list)    sys_append_gstore)  |
//        +-----------------------release_gstore_ctls-----------------------------------+
//                           (sys_drop_gstores, sys_trunc_gstores)
//
// Invariants:
//  1. A record in use is a chain head (head bit; head_or_tail_no = the last
//     member, itself when alone) or a member (head_or_tail_no = the head).
//  2. An append changes the head's head_or_tail_no and the former tail's
//     next_no together, in one redo record (type 7).
//  3. Lock order: group lock (IX) -> head's gstore lock (X) -> other members'
//     gstore locks -> group mutex (GSYS space mutex) -> nid_sel_spin -> the
//     cache table's lock.
//  4. The stores of a dropped chain are dropped after every lock is released.
//  5. A number being made (taken, its copies being made with no group mutex
//     held) stays on the free list, cached and on disk, and every taker
//     passes it by; one redo record, and one call to the partner, both put
//     it in use and move the record before it on the list past it. No
//     number is ever both free and in use, on the master or its partner.
//  6. A making that fails takes its number off the cached free list, as a
//     failed creation always has, and it is not given again: a creation of
//     one of its copies may still reach a node and drop there a later
//     creation's store of the number. The next save of the record before
//     it leaves it off the disk's list and the partner's (which warns of
//     the drift); until then it is free there, never in use.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/test_hooks.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "storage/store_int.h"
#include "storage/store_remote.h"
#include "cluster/listen.h"
#include "cluster/rbc.h"

pthread_mutex_t nid_sel_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t dup_task_spin = PTHREAD_MUTEX_INITIALIZER;
uint32_t sto_sel_seed;

static pthread_mutex_t* group_mutex(int32_t g) {
    Tablespace* ts = g >= 1 && g < MAX_SPACES ? all_spaces[g] : nullptr;
    return ts ? &ts->mutex : nullptr;
}

namespace {
// The group mutex: the mutex of the group's GSYS space.
struct GroupMutex : SpinGuard {
    explicit GroupMutex(int32_t g) : SpinGuard(group_mutex(g)) {}
};
}  // namespace


// A copy of the cached entry, in use or not; zeros when its page is absent.
static GStore raw_entry(uint32_t n) {
    GStore g;
    cache_get_gstore(n, g);  // copies the words whether in use or not
    return g;
}

static int32_t key_group(uint64_t obj_key) {
    return (int32_t)((obj_key - 1) % (uint64_t)master_grp_num) + 1;
}

static void check_not_degraded() {
    if (clu_fault_level() > 0) lm_raise(3, ERR_CLU_DEGRADED);
}

void init_gstore_mgr() {
    init_gstore_remote();
    pthread_mutex_init(&nid_sel_spin, nullptr);
    pthread_mutex_init(&dup_task_spin, nullptr);
    for (int32_t g = 1; g < 256; g++) {
        if (gstore_tabs[g]) free_gstore_tab(gstore_tabs[g]);
        gstore_tabs[g] = g <= master_grp_num ? new_gstore_tab() : nullptr;
    }
    sto_sel_seed = 0;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t s = ((uint64_t)tv.tv_sec + (uint64_t)g_sys_timez) * 1000000ull + (uint64_t)tv.tv_usec;
    srand((unsigned)((s >> 32) + (s & 0xFFFFFFFFull)));
}

static bool i_master_group(int32_t g) {
    return masters && (masters[g - 1].primary == my_node_id || masters[g - 1].partner == my_node_id);
}

void sys_init_gstores() {
    int32_t G = master_grp_num;
    for (int32_t g = 1; g <= G; g++) {
        if (!i_master_group(g)) continue;
        Tablespace* ts = all_spaces[g];
        if (!ts) continue;
        int64_t bytes = (int64_t)g_blk_size * (65536 / ((g_blk_size - 12) / 72) + 1);
        while ((int64_t)ts->chunk_num * g_chunk_size < bytes)
            if (!append_sys_space(ts)) lm_raise(3, ERR_SYS_SPACE_EXTEND);
        for (uint32_t k = 0; k < 65536; k++) {
            GStore r{};
            r.gsto_no = (uint32_t)g + k * (uint32_t)G;
            if (k == 0) {
                r.next_no = (uint32_t)g + 200u * (uint32_t)G;
                r.lsn = 1;
            } else if (k >= 200) {
                r.next_no = k == 65535 ? 0 : (uint32_t)g + (k + 1) * (uint32_t)G;
                r.lsn = 1;
            }
            save_gstore_ctl1(r, true, false);
            gstore_cache_put(r, false, false);
        }
        flush_space_buffs(ts);
    }
}

// ---- numbers being made ----
//
// A number taken for a creation or an append stays on the group's free
// list, cached and on disk, while its copies are made with no group mutex
// held (invariant 5); the group's takers pass it by meanwhile. It leaves the
// list when its record is saved in use: the record before it on the list
// (the group's free-list head, or a free record) moves past it in the same
// redo record, which the partner master is sent as it is. So a crash or a
// change of master while copies are made finds the number free and nothing
// naming the copies, which the number's next creation drops on their nodes
// (a fresh number). A making that fails takes its number off the cached
// list (invariant 6).
namespace {
struct Making {
    int32_t grp = 0;
    uint32_t no = 0;  // 0: not on the group's list of numbers being made
    Making* next = nullptr;
    explicit Making(int32_t g) : grp(g) {}
    ~Making();
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;
};
}  // namespace

// Per group, under the group mutex: the numbers being made.
static Making* making[256];

static bool being_made(int32_t grp, uint32_t n) {
    for (Making* m = making[grp]; m; m = m->next)
        if (m->no == n) return true;
    return false;
}

static int32_t made_count(int32_t grp) {
    int32_t c = 0;
    for (Making* m = making[grp]; m; m = m->next) c++;
    return c;
}

static void leave_making(Making& mk) {
    for (Making** p = &making[mk.grp]; *p; p = &(*p)->next)
        if (*p == &mk) {
            *p = mk.next;
            break;
        }
    mk.no = 0;
}

// The record before n on the cached free list (group mutex held); its
// number is 0 when n is not on the list.
static GStore before_on_list(int32_t grp, uint32_t n) {
    GStore b = raw_entry((uint32_t)grp);
    // Bounded by the group's records: a list that loops ends here too.
    for (int64_t left = (int64_t)gstore_tab_pages(grp) * 65536; b.next_no != n; left--) {
        if (!b.next_no || left <= 0) return GStore{};
        b = raw_entry(b.next_no);
        if (gs_copy_num(b)) return GStore{};
    }
    return b;
}

// Takes the first free number of the group that is not being made (group
// mutex held): mk holds it until it is linked or the making fails. The
// record returned is the number's as cached.
static GStore take_number(int32_t grp, GroupMutex& gm, Making& mk) {
    const int32_t made = made_count(grp);
    uint32_t last = (uint32_t)grp;
    uint32_t n = raw_entry(last).next_no;
    for (int32_t passed = 0;; passed++) {
        if (n == 0) {
            n = append_gstore_ctls(grp, last);
            if (!n) {
                gm.release();
                lm_raise(3, ERR_SYS_SPACE_EXTEND);
            }
        }
        if (!being_made(grp, n)) break;
        // Only numbers being made are passed by: more is a list that loops.
        if (passed >= made) {
            gm.release();
            lm_raise(3, ERR_DATA_FORMAT);
        }
        last = n;
        n = raw_entry(n).next_no;
    }
    GStore rec = raw_entry(n);
    rec.gsto_no = n;
    mk.no = n;
    mk.next = making[grp];
    making[grp] = &mk;
    return rec;
}

// n leaves the cached free list (group mutex held): the record before it
// moves past it. Returns that record as changed (number 0 when n was not on
// the list) and n's lsn.
static GStore move_past(int32_t grp, uint32_t n, uint64_t& lsn) {
    GStore b = before_on_list(grp, n);
    GStore cur = raw_entry(n);
    lsn = cur.lsn;
    if (!b.gsto_no) return b;
    b.lsn++;
    b.next_no = cur.next_no;
    if (b.gsto_no > 1) b.crc = gstore_crc(b);
    gstore_cache_put(b, false, true);
    return b;
}

// The number of mk leaves the cached free list at its link (group mutex
// held); the record before it, returned, is saved with rec. rec's lsn
// follows the number's as it is now: a number behind it that was linked
// first moved it past itself, which changed it.
static GStore unlink_made(Making& mk, GStore& rec) {
    uint64_t lsn = 0;
    GStore b = move_past(mk.grp, mk.no, lsn);
    leave_making(mk);
    if (!b.gsto_no) lm_raise(3, ERR_DATA_FORMAT);
    rec.lsn = lsn + 1;
    return b;
}

// A making that failed (invariant 6).
Making::~Making() {
    if (!no) return;
    GroupMutex gm(grp);
    uint64_t lsn = 0;
    move_past(grp, no, lsn);
    leave_making(*this);
}

#if LM_TEST_HOOKS
// LM_TEST_GSTORE_CREATE_PAUSE names a file: while it says "pause", a new
// record's creation stops once its copies are made, before the partner
// master hears of it, writes "paused" and waits (at most 60 s) until the
// file says something else: a test kills the master there.
static void create_pause_hook() { test_hook_pause("LM_TEST_GSTORE_CREATE_PAUSE"); }
#endif

// A new record (a chain head when head_no is 0) carrying the load mark
// mark (0: none).
static uint32_t create_record(uint16_t req_node, uint64_t obj_key, uint32_t head_no, int32_t copy_num, int32_t type,
                              GStore* out, int32_t encry_id, int32_t zone_id, uint32_t mark) {
    check_not_degraded();
    int32_t grp = key_group(obj_key);
    Making mk(grp);
    GStore rec;
    {
        GroupMutex gm(grp);
        rec = take_number(grp, gm, mk);
    }
    rec.node_ids[0] = req_node;
    if (head_no) {
        rec.head_or_tail_no = head_no;
        rec.gstore_bits &= (uint8_t)~1;
    } else {
        rec.head_or_tail_no = rec.gsto_no;
        rec.gstore_bits |= 1;
    }
    rec.gstore_bits &= 0x0F;
    rec.obj_key = obj_key;
    rec.next_no = 0;
    rec.zone_id = (uint8_t)((rec.zone_id & 0x80) | (zone_id & 0x7F));
    rec.encry_id = (uint8_t)encry_id;
    rec.resv1 = mark;
    if (copy_num) {
        sys_create_gstore_copys(rec, copy_num, type, true);
        sys_set_mirror_info(rec);
    }
#if LM_TEST_HOOKS
    create_pause_hook();
#endif
    GroupMutex gm(grp);
    GStore before = unlink_made(mk, rec);
    // Absent only in a program without the cluster layer, which has no partner master.
    if (partner_call() && rfc_sync_create_gstore) rfc_sync_create_gstore(before, rec);
    rec.crc = gstore_crc(rec);
    ChangeAhead ahead;
    RedoRec r(6);
    r.put(16, &before, 72);
    r.put(88, &rec, 72);
    uint64_t pos = ahead.hold(r.reg(160));
    cache_set_gstore(rec);
    save_gstore_ctl(&before, pos);
    save_gstore_ctl(&rec, pos);
    gm.release();
    if (out) *out = rec;
    return rec.gsto_no;
}

uint32_t sys_create_gstore(uint16_t req_node, uint64_t obj_key, uint32_t head_no, int32_t copy_num, int32_t type,
                           GStore* out, int32_t encry_id, int32_t zone_id) {
    return create_record(req_node, obj_key, head_no, copy_num, type, out, encry_id, zone_id, 0);
}

void sys_init_gstore(uint64_t obj_key, uint32_t n, int32_t copy_num, int32_t type) {
    int32_t grp = gsto_group(n, master_grp_num);
    GroupMutex gm(grp);
    GStore rec = raw_entry(n);
    if (gs_copy_num(rec)) return;
    rec.obj_key = obj_key;
    rec.head_or_tail_no = rec.gsto_no = n;
    rec.next_no = 0;
    rec.lsn = 1;
    rec.gstore_bits = (uint8_t)((rec.gstore_bits & 0x0E) | 1);
    sys_create_gstore_copys(rec, copy_num, type, true);
    sys_set_mirror_info(rec);
    // Absent only in a program without the cluster layer, which has no partner master.
    if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(rec);
    rec.crc = gstore_crc(rec);
    ChangeAhead ahead;
    RedoRec r(8);
    r.put(16, &rec, 72);
    uint64_t pos = ahead.hold(r.reg(88));
    cache_set_gstore(rec);
    save_gstore_ctl(&rec, pos);
}

// Head and former tail (actual; the head itself when alone) of a chain
// point at first, a member or chain of members ending at last: both change
// together (one record for a lone head). Returns the former tail as changed.
static GStore link_behind(GStore& head, uint32_t actual, uint32_t first, uint32_t last) {
    head.lsn++;
    head.head_or_tail_no = last;
    GStore tail;
    if (actual == head.gsto_no) {
        head.next_no = first;
    } else {
        tail = raw_entry(actual);
        tail.lsn++;
        tail.next_no = first;
        if (tail.gsto_no > 1) tail.crc = gstore_crc(tail);
    }
    if (head.gsto_no > 1) head.crc = gstore_crc(head);
    if (actual == head.gsto_no) tail = head;
    gstore_cache_put(head, false, true);
    if (actual != head.gsto_no) gstore_cache_put(tail, false, true);
    return tail;
}

// The link's one redo record (the record before the member on the free
// list, head, former tail, member) and the records written behind it.
static void save_link(GStore& before, GStore& head, GStore& tail, GStore& rec, bool own_tail) {
    ChangeAhead ahead;
    RedoRec r(7);
    r.put(16, &before, 72);
    r.put(88, &head, 72);
    r.put(160, &tail, 72);
    r.put(232, &rec, 72);
    uint64_t pos = ahead.hold(r.reg(304));
    save_gstore_ctl(&before, pos);
    save_gstore_ctl(&head, pos);
    if (own_tail) save_gstore_ctl(&tail, pos);
    save_gstore_ctl(&rec, pos);
}

// The head's X lock is held from the tail's look-up to the link, so two
// appends to one chain link one behind the other; the group mutex only
// while the number is taken and while it is linked, so the other chains of
// the group make their copies meanwhile.
static uint32_t append_common(uint32_t head_no, uint32_t tail_no, GStore* out, bool notify, bool check_tail) {
    check_not_degraded();
    int32_t grp = gsto_group(head_no, master_grp_num);
    HeldLock gl(group_lock_id(grp), LK_IX);
    HeldLock hl(gsto_lock_id(head_no), LK_X);
    GStore head = raw_entry(head_no);
    if (!gs_copy_num(head) || !gs_is_head(head)) return 0;
    uint32_t actual = head.head_or_tail_no ? head.head_or_tail_no : head_no;
    if (check_tail && tail_no && tail_no != actual) {
        if (out) *out = raw_entry(actual);
        return actual;
    }
    Making mk(grp);
    GStore rec;
    {
        GroupMutex gm(grp);
        rec = take_number(grp, gm, mk);
    }
    rec.node_ids[0] = head.node_ids[0];
    rec.head_or_tail_no = head_no;
    rec.next_no = 0;
    rec.obj_key = head.obj_key;
    rec.encry_id = head.encry_id;
    rec.zone_id = head.zone_id;
    rec.gstore_bits &= 0x0E;
    if (gs_copy_num(head)) {
        sys_create_gstore_copys(rec, gs_copy_num(head), gs_type(head), true);
        sys_set_mirror_info(rec);
    }
    GroupMutex gm(grp);
    GStore before = unlink_made(mk, rec);
    cache_set_gstore(rec);
    head = raw_entry(head_no);
    GStore tail = link_behind(head, actual, rec.gsto_no, rec.gsto_no);
    // Absent only in a program without the cluster layer, which has no partner master.
    int64_t op = partner_call() && rfc_reg_append_gstore ? rfc_reg_append_gstore(before, head, tail, rec) : 0;
    save_link(before, head, tail, rec, actual != head_no);
    gm.release();
    // Harmless absent: only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache. (op is 0 without
    // a partner.)
    if (notify && rnt_append_gstore) rnt_append_gstore(head, tail, rec);
    if (op && rfc_unreg_sys_oper) rfc_unreg_sys_oper(op);
    if (out) *out = rec;
    return rec.gsto_no;
}

uint32_t sys_append_gstore(uint32_t head_no, uint32_t tail_no, GStore* out, bool notify) {
    return append_common(head_no, tail_no, out, notify, true);
}

uint32_t sys_append_imp_gstore(uint32_t head_no, GStore* out, bool notify) {
    return append_common(head_no, 0, out, notify, false);
}

// ---- the chains of a bulk load in progress ----
//
// A load that writes every copy itself fills a chain of its own
// (backup/table_import.cpp, invariant 10): its head is made here marked
// with the loader's mark (resv1: the loader's node in the low 16 bits, a
// word of that node's start above), the rest appended to it as to any
// chain. No table names such a chain, so no
// scan sees its rows; sys_attach_load_gstores links it behind the table's
// chain at the load's end, and a load that fails drops it whole. A mark
// whose node is dead, or that is this node's from an earlier start, is an
// abandoned load: sys_drop_abandoned_loads drops its chain.

uint32_t sys_create_load_gstore(uint32_t head_no, uint32_t mark, GStore* out) {
    if (!mark) return 0;
    GStore head = raw_entry(head_no);
    if (!gs_copy_num(head) || !gs_is_head(head)) return 0;
    int32_t grp = gsto_group(head_no, master_grp_num);
    HeldLock gl(group_lock_id(grp), LK_IX);
    // The table's group: the chain joins the table's at the end.
    if (key_group(head.obj_key) != grp) return 0;
    return create_record(head.node_ids[0], head.obj_key, 0, gs_copy_num(head), gs_type(head), out, head.encry_id,
                         head.zone_id & 0x7F, mark);
}

bool sys_attach_load_gstores(uint32_t head_no, uint32_t load_head, uint32_t mark) {
    check_not_degraded();
    int32_t grp = gsto_group(head_no, master_grp_num);
    if (!mark || load_head == head_no || gsto_group(load_head, master_grp_num) != grp) return false;
    HeldLock gl(group_lock_id(grp), LK_IX);
    HeldLock hl(gsto_lock_id(head_no), LK_X);
    HeldLock ll(gsto_lock_id(load_head), LK_X);
    GStore head = raw_entry(head_no);
    GStore lh = raw_entry(load_head);
    // Only the load's own chain, still whole: a chain dropped as abandoned
    // (or its number taken again) is refused, and the load fails.
    if (!gs_copy_num(head) || !gs_is_head(head) || !gs_copy_num(lh) || !gs_is_head(lh) || lh.resv1 != mark ||
        lh.obj_key != head.obj_key)
        return false;
    uint32_t last = lh.head_or_tail_no ? lh.head_or_tail_no : load_head;
    // The members name the table's head first: until the link below they
    // are reached from the load's head alone, which a drop walks by next.
    for (uint32_t n = lh.next_no; n;) {
        GStore m = raw_entry(n);
        if (!gs_copy_num(m) || gs_is_head(m)) lm_raise(3, ERR_DATA_FORMAT);
        m.head_or_tail_no = head_no;
        m.lsn++;
        // Absent only in a program without the cluster layer, which has no partner master.
        if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(m);
        sys_save_gstore(m, false);
        if (rnt_alter_gstore) rnt_alter_gstore(m);
        n = m.next_no;
    }
    GroupMutex gm(grp);
    GStore fh = raw_entry((uint32_t)grp);
    uint32_t actual = head.head_or_tail_no ? head.head_or_tail_no : head_no;
    lh.head_or_tail_no = head_no;
    lh.gstore_bits &= (uint8_t)~1;
    lh.resv1 = 0;
    lh.lsn++;
    lh.crc = gstore_crc(lh);
    cache_set_gstore(lh);
    GStore tail = link_behind(head, actual, load_head, last);
    // The partner takes the three records as saves (its append record
    // expects a number from the free list).
    if (partner_call() && rfc_sync_save_gstore) {
        rfc_sync_save_gstore(lh);
        rfc_sync_save_gstore(head);
        if (actual != head_no) rfc_sync_save_gstore(tail);
    }
    // One record links the chain: the free list's head is written unchanged.
    save_link(fh, head, tail, lh, actual != head_no);
    gm.release();
    // Harmless absent: only a program without the cluster layer lacks it, and there no other node holds a cache.
    if (rnt_append_gstore) rnt_append_gstore(head, tail, lh);
    return true;
}

// The mark of a load whose node is gone, or this node's from an earlier
// start (mine: this start's word).
static bool abandoned(uint32_t mark, uint32_t mine) {
    int32_t node = (int32_t)(mark & 0xFFFF);
    if (node == my_node_id) return mark != mine;
    return !node_alive(node);
}

int32_t sys_drop_abandoned_loads(uint32_t mine) {
    struct Found {
        uint32_t no;
        uint64_t key;
        uint32_t mark;
    };
    Found found[64];
    int32_t n = 0, dropped = 0;
    for (int32_t g = 1; g <= master_grp_num && n < 64; g++) {
        if (grp_active_master(g) != my_node_id) continue;
        uint32_t records = (uint32_t)gstore_tab_pages(g) * 65536u;
        for (uint32_t k = 1; k < records && n < 64; k++) {
            GStore* e = cache_get_gstore(g, (int32_t)k);
            if (!e || !__atomic_load_n(&e->resv1, __ATOMIC_RELAXED)) continue;
            GStore r = raw_entry((uint32_t)g + k * (uint32_t)master_grp_num);
            if (gs_copy_num(r) && gs_is_head(r) && r.resv1 && abandoned(r.resv1, mine))
                found[n++] = Found{r.gsto_no, r.obj_key, r.resv1};
        }
    }
    for (int32_t i = 0; i < n; i++) {
        // Looked at again under the drop's locks: sys_drop_gstores checks
        // the head and its key; the mark is checked just before.
        GStore r = raw_entry(found[i].no);
        if (!gs_is_head(r) || r.resv1 != found[i].mark) continue;
        reg_sys_trace("IMPORT", "global store %u: chain of an abandoned load of node %d dropped", found[i].no,
                      (int)(found[i].mark & 0xFFFF));
        sys_drop_gstores(found[i].no, found[i].key);
        dropped++;
    }
    return dropped;
}

// ---- copies of a chain ----
void collect_gstore_copys(CopyList& l, uint32_t first) {
    uint32_t n = first;
    while (n && cache_get_gstore(n)) {
        GStore g = raw_entry(n);
        if (!gs_copy_num(g)) break;
        for (int i = 0; i < gs_copy_num(g); i++) {
            int st = gs_state(g, i);
            if (!g.node_ids[i] || !g.store_nos[i] || (st != COPY_MAJOR && st != COPY_COPY)) continue;
            if (l.num == l.cap) {
                int32_t cap = l.cap ? l.cap * 2 : 16;
                l.nodes = (uint16_t*)mc_realloc(g_mem, l.nodes, (uint32_t)cap * 2);
                l.stores = (uint32_t*)mc_realloc(g_mem, l.stores, (uint32_t)cap * 4);
                l.cap = cap;
            }
            l.nodes[l.num] = g.node_ids[i];
            l.stores[l.num] = g.store_nos[i];
            l.num++;
        }
        n = g.next_no;
    }
}

void drop_gstore_copys(CopyList& l) {
    // Stores on other alive nodes are dropped by batch call 4 (one message
    // in flight per node, errors ignored: a copy left behind is found by its
    // node's unused-store check at its next start).
    {
        RbcCtl ctl(true, true);
        for (int32_t i = 0; i < l.num; i++) {
            if (l.nodes[i] == my_node_id) {
                drop_store(l.stores[i]);
            } else if (l.nodes[i] && node_alive(l.nodes[i])) {
                uint8_t a[24] = {};
                memcpy(a + 16, &l.stores[i], 4);
                rbc_add_call(ctl, l.nodes[i], RBC_DROP_STORE, a, 24);
            }
        }
        rbc_call_end(ctl);
    }
    if (l.nodes) mc_free(l.nodes);
    if (l.stores) mc_free(l.stores);
    l = CopyList{};
}

static void flush_group_space(int32_t grp) {
    Tablespace* ts = grp >= 1 && grp < MAX_SPACES ? all_spaces[grp] : nullptr;
    if (ts) flush_space_buffs(ts);
}

// Under the group mutex: the partner learns of the drop, then the records
// from first to the chain's end go back on the free list.
static void release_chain(int32_t grp, uint32_t first) {
    GroupMutex gm(grp);
    // Absent only in a program without the cluster layer, which has no partner master.
    if (partner_call() && rfc_sync_drop_gstores) rfc_sync_drop_gstores(first);
    release_gstore_ctls(first);
}

void sys_drop_gstores(uint32_t head_no, uint64_t key) {
    GStore* e = cache_get_gstore(head_no);
    if (e) {
        GStore h = raw_entry(head_no);
        if (!gs_copy_num(h) || !gs_is_head(h) || h.obj_key != key) {
            reg_sys_trace("GSTO_WARNING", "ignore drop gstore %d(store_num:%d,is_head:%d,gstore.obj_key:%ld!=%ld)",
                          (int)head_no, gs_copy_num(h), gs_is_head(h) ? 1 : 0, (long)h.obj_key, (long)key);
            return;
        }
    }
    check_not_degraded();
    int32_t grp = gsto_group(head_no, master_grp_num);
    CopyList copies{};
    {
        HeldLock gl(group_lock_id(grp), LK_IX);
        HeldLock hl(gsto_lock_id(head_no), LK_X);
        // Harmless absent: only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
        if (key && rnt_clr_gstores) rnt_clr_gstores(head_no, key);
        collect_gstore_copys(copies, head_no);
        release_chain(grp, head_no);
    }
    drop_gstore_copys(copies);
    flush_group_space(grp);
}

void sys_trunc_gstores(uint32_t head_no) {
    GStore head = raw_entry(head_no);
    if (!gs_copy_num(head)) return;
    uint64_t key = head.obj_key;
    uint32_t next = head.next_no;
    check_not_degraded();
    int32_t grp = gsto_group(head_no, master_grp_num);
    CopyList copies{};
    {
        HeldLock gl(group_lock_id(grp), LK_IX);
        HeldLock hl(gsto_lock_id(head_no), LK_X);
        // Harmless absent: only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
        if (key && rnt_clr_gstores) rnt_clr_gstores(head_no, key);
        if (next) collect_gstore_copys(copies, next);
        sys_zero_gstore_copys(head);
        head = raw_entry(head_no);
        head.head_or_tail_no = head_no;
        head.next_no = 0;
        head.gstore_bits |= 1;
        head.lsn++;
        // Absent only in a program without the cluster layer, which has no partner master.
        if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(head);
        sys_save_gstore(head, false);
        if (next) release_chain(grp, next);
    }
    drop_gstore_copys(copies);
    flush_group_space(grp);
}

static int major_slot(const GStore& g) {
    if (gs_state(g, 0) == COPY_MAJOR) return 0;
    if (gs_state(g, 1) == COPY_MAJOR) return 1;
    return 2;
}

static void add_drop_dup(RbcCtl& ctl, uint16_t node, int16_t sub, uint16_t who, uint32_t no) {
    uint8_t a[24] = {};
    memcpy(a + 16, &sub, 2);
    memcpy(a + 18, &who, 2);
    memcpy(a + 20, &no, 4);
    rbc_add_call(ctl, node, RBC_DROP_DUP, a, 24);
}

void sys_drop_gstores_dups(uint32_t head_no) {
    int32_t grp = gsto_group(head_no, master_grp_num);
    HeldLock gl(group_lock_id(grp), LK_IX);
    HeldLock hl(gsto_lock_id(head_no), LK_X);
    RbcCtl ctl(false, false);
    uint32_t n = head_no;
    while (n && cache_get_gstore(n)) {
        if (n != head_no) take_lock(gsto_lock_id(n), LK_X);
        GStore g = raw_entry(n);
        if (g.dup_mask) {
            int m = major_slot(g);
            if (g.node_ids[m] == my_node_id)
                remove_dup_mask(g.store_nos[m], 0);
            else if (g.node_ids[m])
                add_drop_dup(ctl, g.node_ids[m], 2, 0, g.store_nos[m]);
            for (int node = 1; node <= 64; node++)
                if ((g.dup_mask >> (node - 1)) & 1) {
                    // A duplicate is a temporary store: a node that is
                    // not alive lost it with its memory.
                    if (node == my_node_id) sys_drop_dup_store(n);
                    else if (node_alive(node)) add_drop_dup(ctl, (uint16_t)node, 1, 0, n);
                }
            g.dup_mask = 0;
            gstore_cache_put(g, false, true);
            if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(g);
            // The nodes caching the record renew it (their copy of the mask
            // is only a hint: duplicates are asked of the master).
            if (g.obj_key) {
                uint8_t a[RBC_HEAD_LEN + 72] = {};
                memcpy(a + RBC_HEAD_LEN, &g, 72);
                rbc_call_listens(ctl, g.obj_key, RBC_RENEW_GSTORE, a, (int32_t)sizeof a);
            }
        }
        if (n != head_no) drop_lock(gsto_lock_id(n), LK_X);
        n = g.next_no;
    }
    rbc_call_end(ctl);
}

void sys_drop_dup_store(uint32_t n) {
    GStore* e = cache_get_gstore(n);
    if (!e) return;
    uint32_t dup = __atomic_exchange_n(&e->dup_store_no, 0u, __ATOMIC_ACQ_REL);
    if (!dup) return;
    pthread_mutex_t* m = &__op_mutex1[dup & 127];
    pthread_mutex_lock(m);
    drop_tmp_store(dup);
    pthread_mutex_unlock(m);
}

void sys_drop_gstore_dups(GStore& g) {
    for (int node = 1; node <= 64; node++) {
        if (!((g.dup_mask >> (node - 1)) & 1)) continue;
        if (node == my_node_id)
            sys_drop_dup_store(g.gsto_no);
        // The branch for a copy on another node: harmless absent, as only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
        else if (node_alive(node) && rfc_drop_dup_store)
            rfc_drop_dup_store(node, g.gsto_no);
    }
}

int32_t sys_build_gstore_dup(uint32_t n, uint16_t node) {
    int32_t grp = gsto_group(n, master_grp_num);
    HeldLock gl(group_lock_id(grp), LK_IX);
    HeldLock hl(gsto_lock_id(n), LK_X);
    GStore g = raw_entry(n);
    if (node < 1 || node > 64 || ((g.dup_mask >> (node - 1)) & 1)) return 0;
    int m = major_slot(g);
    int32_t res = 0;
    try {
        // Without the store shipping (here or on the major copy's node) a
        // duplicate is not built (0), which the caller reports as a failed
        // build.
        if (g.node_ids[m] == my_node_id)
            res = build_store_dup ? build_store_dup(g.store_nos[m], node) : 0;
        else
            res = rfc_build_store_dup ? rfc_build_store_dup(g.node_ids[m], g.store_nos[m], node) : 0;
    } catch (LMEx1&) {
        return 0;
    }
    g.dup_mask |= 1ull << (node - 1);
    gstore_cache_put(g, false, true);
    if (partner_call() && rfc_sync_dupli_gstore) rfc_sync_dupli_gstore(n, g.dup_mask);
    return res;
}

int32_t sys_remove_gstore_dup(uint32_t n, uint16_t node) {
    int32_t grp = gsto_group(n, master_grp_num);
    HeldLock gl(group_lock_id(grp), LK_IX);
    HeldLock hl(gsto_lock_id(n), LK_X);
    GStore g = raw_entry(n);
    if (node < 1 || node > 64 || !((g.dup_mask >> (node - 1)) & 1)) return 0;
    int m = major_slot(g);
    int32_t res = 0;
    try {
        if (g.node_ids[m] == my_node_id) res = remove_dup_mask(g.store_nos[m], node) ? 1 : 0;
    } catch (LMEx1&) {
        return 0;
    }
    g.dup_mask &= ~(1ull << (node - 1));
    gstore_cache_put(g, false, true);
    if (partner_call() && rfc_sync_dupli_gstore) rfc_sync_dupli_gstore(n, g.dup_mask);
    return res;
}

void sys_zero_gstore_copys(GStore& g) {
    for (int i = 0; i < gs_copy_num(g); i++) {
        int st = gs_state(g, i);
        if ((st != COPY_MAJOR && st != COPY_COPY) || !g.node_ids[i] || !node_alive(g.node_ids[i]) || !g.store_nos[i])
            continue;
        try {
            if (g.node_ids[i] == my_node_id)
                zero_store(g.store_nos[i]);
            // The branch for a copy on another node: harmless absent, as only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
            else if (rfc_zero_store)
                rfc_zero_store(g.node_ids[i], g.store_nos[i]);
        } catch (LMEx1&) {
        }
    }
}

void sys_delay_drop_gstore_copys(GStore& g) {
    for (int i = 0; i < 3; i++) {
        int st = gs_state(g, i);
        // An invalid copy goes too: its store is still on its node (one
        // back from a death and not repaired yet), which would otherwise
        // keep it after the record that named it is gone, still claiming
        // the copy state it had. A copy on a node that is away is dropped
        // at that node's next start, as a store no record names.
        if (!g.node_ids[i] || !g.store_nos[i] || (st != COPY_MAJOR && st != COPY_COPY && st != COPY_INVALID))
            continue;
        try {
            if (g.node_ids[i] == my_node_id)
                delay_drop_store(g.store_nos[i]);
            // The branch for a copy on another node: harmless absent, as only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
            else if (rfc_delay_drop_store)
                rfc_delay_drop_store(g.node_ids[i], g.store_nos[i]);
        } catch (LMEx1&) {
        }
    }
}

void sys_encry_gstores(uint32_t head_no, int32_t encry_id) {
    GStore head;
    if (!cache_get_gstore(head_no, head)) return;
    int32_t grp = gsto_group(head_no, master_grp_num);
    CopyList copies{};
    {
        HeldLock gl(group_lock_id(grp), LK_IX);
        HeldLock hl(gsto_lock_id(head_no), LK_X);
        // Harmless absent: only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
        if (head.obj_key && rnt_clr_gstores) rnt_clr_gstores(head_no, head.obj_key);
        collect_gstore_copys(copies, head_no);
        GroupMutex gm(grp);
        // Absent only in a program without the cluster layer, which has no partner master.
        if (partner_call() && rfc_sync_encry_gstores) rfc_sync_encry_gstores(head_no, encry_id);
        encry_gstore_ctls(head_no, encry_id);
    }
    // The copy stores take the encryptor: here at once, on other alive
    // nodes by batch call 11; the first error recorded is raised after
    // every answer is in.
    try {
        RbcCtl ctl(false, false);
        for (int32_t i = 0; i < copies.num; i++) {
            if (copies.nodes[i] == my_node_id) {
                encry_store(copies.stores[i], encry_id);
            } else if (copies.nodes[i] && node_alive(copies.nodes[i])) {
                uint8_t a[24] = {};
                memcpy(a + 16, &copies.stores[i], 4);
                memcpy(a + 20, &encry_id, 4);
                rbc_add_call(ctl, copies.nodes[i], RBC_ENCRY_STORE, a, 24);
            }
        }
        rbc_call_end(ctl);
    } catch (...) {
        if (copies.nodes) mc_free(copies.nodes);
        if (copies.stores) mc_free(copies.stores);
        throw;
    }
    if (copies.nodes) mc_free(copies.nodes);
    if (copies.stores) mc_free(copies.stores);
    flush_group_space(grp);
}

// Reads the group records of every GSYS space kept here into the cache.
// Record index i lies at slot i; a slot holding its own number is loaded, an
// all-zero slot is passed over, anything else is reported and passed over,
// so one damaged record never hides the records after it.
void sys_load_all_gstores() {
    if (!my_roles(CLU_ROLE_MASTER)) return;
    printf("%s", get_xmsg("Load all gstores...", false));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Master Load all gstores...");
    int32_t G = master_grp_num;
    int32_t pb = (g_blk_size - 12) / 72;
    static const char zeros[72] = {};
    for (int32_t g = 1; g <= G; g++) {
        if (!grp_active_master(g) || g >= MAX_SPACES || !all_spaces[g]) continue;
        int32_t blocks = (int32_t)(g_chunk_size / g_blk_size) * all_spaces[g]->chunk_num;
        for (int32_t b = 0; b < blocks; b++) {
            Buffer* buf = lock_space_buff(g, b, LOCK_S, 0);
            if (!buf) lm_raise(7, ERR_SBLK_ERROR, my_node_id, g, b);
            for (int32_t k = 0; k < pb; k++) {
                const char* p = buf->frame + 12 + k * 72;
                uint64_t idx = (uint64_t)b * (uint64_t)pb + (uint64_t)k;
                uint64_t want = (uint64_t)g + idx * (uint64_t)G;
                GStore rec;
                memcpy(&rec, p, 72);
                if (want < TMP_STORE_BASE && rec.gsto_no == want) {
                    rec.dup_mask = 0;
                    rec.dup_store_no = 0;
                    gstore_cache_put(rec, false, false);
                } else if (memcmp(p, zeros, 72) != 0) {
                    reg_sys_trace("LOAD_GSTORE", "gstore slot %lu of group %d holds record %u, skipped",
                                  (unsigned long)want, g, rec.gsto_no);
                    reg_sys_event("LOAD_GSTORE", "SYSTEM", "", "gstore slot %lu of group %d holds record %u, skipped",
                                  (unsigned long)want, g, rec.gsto_no);
                }
            }
            unlock_buff(buf, 1, false);
        }
    }
    printf("%s", get_xmsg("ok.\r\n", false));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Master Load all gstores...done.");
}
