// The global-timestamp model: repeatable-read and serializable readers judge
// a writer by its commit clock instead of a copied bitmap. Every transaction
// rooted here takes a start clock when it begins (its snapshot clock), every
// commit a fresh commit clock, which the commit log records per id; a
// version is visible when its writer committed below the reader's snapshot
// clock.
//
// A transaction's states here (gts_state), beside those of the manager:
//
//   active, 0 --commit_trans: prologue, proxies prepared--> committing, 2
//   committing --commit clock, commit record, index deletes-->
//   --inactive_trans: clock recorded, then out of hash, bitmap and lists-->
//   --visible callbacks (do_all_on_visible)--> --free_trans_locks--> idle
//   A transaction that wrote nothing (no_begin_rec) skips the prepare and the
//   committing state: its start clock is recorded as its commit clock. Only
//   a snapshot (levels 2 and 3) draws a start clock; read committed has 0,
//   which the commit log answers for an id it holds nothing for, so it is
//   not written there.
//
// A statement's clock (read committed and level 0 on a cluster): a session's
// read-only command of a root here draws a snapshot clock of its own at its
// first read, once its tables are open and locked (gts_begin_command marks
// it due, tm_command_reads draws it), so that every node it reads judges
// writers by that one clock; the command's end, its rollback or its first write
// (gts_drop_stmt_clock) lets it go, and the transaction reads the live state
// again. While it holds one the transaction is on main_trans_list, so the
// clock check keeps check_tid below it. Writing commands never hold one:
// they read and lock the latest committed version.
//
// Invariants:
//   1. The commit clock is in the commit log before the transaction leaves
//      the hash chain, the bitmap and the active list, so a reader that no
//      longer finds it active always finds its clock.
//   2. A reader that meets a committing transaction waits for its own-id
//      lock, which the committer holds until after invariant 1; it never
//      judges a committing writer by a clock that is not there yet.
//   3. A reader that waited gts_commit_wait_ms in vain raises a
//      serialisation failure: the writer may have taken its clock below the
//      reader's snapshot, so "not visible" could differ from a later read of
//      the same snapshot.
//   4. Every start clock on this node lies above every commit clock taken
//      on it before (a commit clock is a fresh block that later starts
//      share), so ids below check_tid are visible to every snapshot.
//   5. Rows copied whole from another node (image_stamp_begin) carry one
//      writer whose clock lies above every commit they hold: a snapshot
//      below it never takes them for its own state (a serialisation
//      error), since their older versions stayed on the sender. A read's
//      pick of copies (pick_read_copy, for every read without locks)
//      passes by such a local copy to one on another node while its clock
//      lies below the image's (image_newer_than_snapshot); a transaction
//      that changed rows gets the serialisation error there instead.
//   6. Every clock handed out before this node started lies below the first
//      clock it had after (restart_clock_floor). A writer of an earlier run
//      (below boot_tid_mark) whose commit-log entry is lost counts as
//      committed before every snapshot at or above that floor; an older
//      snapshot (one another node began before the restart) that meets it
//      gets a serialisation failure instead of a guess.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "transaction/gts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "catalog/ctl.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "transaction/rtrans.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

XList main_trans_list = {&main_trans_list, &main_trans_list};
int32_t gts_commit_wait_ms = 2000;

namespace {

enum { WRAP_GAP = 0x100000, ERR_NO_SUPPORT = 245, ERR_TRANS_SERIAL = 372 };

bool rooted_here(const TransCtl* ctl) {
    return !ctl->is_proxy && (ctl->r_nid == (uint16_t)my_node_id || ctl->r_nid == 0);
}

// The highest commit clock of a transaction that ended here, or that a
// commit message brought here.
uint64_t ended_clock_max;

void note_commit_clock(uint64_t clock) {
    for (uint64_t m = __atomic_load_n(&ended_clock_max, __ATOMIC_SEQ_CST); clock > m;)
        if (__atomic_compare_exchange_n(&ended_clock_max, &m, clock, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            break;
}

// A start clock above every commit clock that ended or arrived here: a
// block asked for before such a commit's clock may hold values below it.
// Still a sound snapshot: every clock drawn later is above that commit's,
// and a writer met while it commits is waited for.
static uint64_t above_ended(uint64_t c) {
    uint64_t ended = __atomic_load_n(&ended_clock_max, __ATOMIC_SEQ_CST);
    return c <= ended ? ended + 1 : c;
}

void gts_init_trans(TransCtl* ctl, bool read_only) {
    pthread_mutex_lock(&trans_act_lock.m);
    uint64_t id = g_ctl_var.next_tid;
    __atomic_store_n(&g_ctl_var.next_tid, id + 1, __ATOMIC_SEQ_CST);
    if (min_act_trans_id == 0 || act_trans_num == 0) {
        min_act_trans_id = id;
    } else if (id - min_act_trans_id > WRAP_GAP && act_mask_test(id)) {
        uint64_t prev = id;
        while (act_mask_test(id)) id++;
        __atomic_store_n(&g_ctl_var.next_tid, id + 1, __ATOMIC_SEQ_CST);
        reg_sys_trace("TRANS", "the active trans bitmap is wrapped prev trans:%ld curr trans:%ld skip num:%ld",
                      (long)prev, (long)id, (long)(id - prev));
    }
    act_trans_num++;
    act_mask_set(id);
    ctl->l_tid = id;
    xlist_insert_after(&active_trans_list, &ctl->list_link);
    bool root = rooted_here(ctl);
    // Only a snapshot needs a start clock: read committed and level 0 judge
    // by the live state, so they neither draw a clock (a call to the clock
    // master once its block lapses) nor hold the minimum active clock back.
    bool snap = root && ctl->iso_level >= 2;
    if (snap) xlist_insert_after(&main_trans_list, &ctl->main_link);
    ctl->check_tid = __atomic_load_n(&global_clock_check_tid, __ATOMIC_SEQ_CST);
    // The redo an unfinished transaction's rollback needs stays: checkpoints
    // and backups keep the log from the oldest begin position on.
    ctl->begin_xpos = (int64_t)xlog_put_pos;
    uint64_t low = min_act_trans_id;
    rm_snapshot_taken(ctl);
    pthread_mutex_unlock(&trans_act_lock.m);
    trans_hash_link(ctl);

    if (ctl->snap_bits && ctl->snap_bits != ctl->snap_inline) mc_free(ctl->snap_bits);
    ctl->snap_bits = nullptr;
    ctl->snap_len = 0;
    ctl->snap_high = id;
    ctl->snap_low = low;
    if (root) ctl->r_tid = id;
    ctl->active = 1;
    ctl->cmd_undo_pos = -1;
    ctl->no_begin_rec = ctl->cmd_read_only = read_only;
    ctl->start_t = ctl->last_cmd_t = sys_time ? sys_time : (int64_t)time(nullptr);
    ctl->savepoint_level = 0;
    ctl->savepoints = nullptr;
    ctl->row_nums_undoing = 0;
    if (snap) {
        uint64_t c = 0;
        alloc_pesudo_clock(c, true);
        c = above_ended(c);
        __atomic_store_n(&ctl->start_clock, c, __ATOMIC_SEQ_CST);
        ctl->snap_clock = c;
    } else if (root) {
        ctl->start_clock = ctl->snap_clock = 0;
    }
    ctl->gts_state = 0;
    if (!read_only) take_own_lock_and_begin(ctl);
}

void gts_inactive_trans(TransCtl* ctl) {
    // A clock of 0 (a read-only transaction at read committed, whose
    // statements' clocks went with them) is what the commit log answers for
    // an id it holds nothing for: recording it would change no lookup, and
    // on a busy node every such read would queue on the write lock of the
    // one block of the newest ids.
    if (ctl->commit_clock) reg_trans_commit(ctl->l_tid, ctl->commit_clock);
    note_commit_clock(ctl->commit_clock);
    trans_hash_unlink(ctl);
    pthread_mutex_lock(&trans_act_lock.m);
    uint64_t id = ctl->l_tid;
    if (!act_mask_test(id))
        reg_sys_trace("TRANS", "the active trans bitmap error trans:%ld byte_no:%d bit_no:%d", (long)id,
                      (int)((id >> 3) % ACT_MASK_BYTES), (int)(id & 7));
    act_mask_clear(id);
    if (ctl->list_link.next) xlist_remove(&ctl->list_link);
    if (ctl->main_link.next) xlist_remove(&ctl->main_link);
    act_trans_num--;
    if (id == min_act_trans_id) {
        if (xlist_empty(&active_trans_list)) {
            min_act_trans_id = g_ctl_var.next_tid;
            act_trans_num = 0;
        } else {
            min_act_trans_id = XLIST_ENTRY(active_trans_list.prev, TransCtl, list_link)->l_tid;
        }
    }
    rm_trans_ended(ctl);
    pthread_mutex_unlock(&trans_act_lock.m);
    ctl->active = 0;
    // Its rows are visible now (to a statement's clock too, its commit
    // clock recorded): the counters it moved count them.
    row_nums_landed(ctl);
}

// Whether every node this one counts alive, but itself, holds a stub of
// ctl that acknowledged its last control (the commit).
bool commit_reached_every_node(TransCtl* ctl) {
    for (int32_t n = 1; n <= clu_node_num; n++) {
        if (n == my_node_id || !node_alive(n)) continue;
        if (!rtrans_stub_acknowledged(ctl, (uint16_t)n)) return false;
    }
    return true;
}

void gts_commit_trans(TransCtl* ctl) {
    if (!ctl->active) {
        tm_commit_idle(ctl);
        return;
    }
    bool strict = tm_commit_prologue(ctl);
    // A transaction that changed nothing anywhere (its begin record never
    // written: every command read only, and a command that writes on
    // another node writes that record here first) needs neither the prepare
    // round nor a fresh commit clock: no row version carries its ids, so no
    // reader ever judges them. Its start clock stands in the commit log.
    bool wrote = !ctl->no_begin_rec;
    if (ctl->rstubs && wrote) {
        // Nodes whose every change the root asked to be prepared with, and
        // whose acknowledgements said so, are not asked again.
        send_rtrans_prepares(ctl, strict);
        wait_rtrans_acks(ctl);
        // A proxy that answered "no" (a step of its commit failed at the
        // prepare): nothing is committed anywhere, the whole transaction is
        // rolled back and the committer gets the proxy's error.
        if (int32_t no = ctl->rtrans_err) {
            ctl->rtrans_err = 0;
            tx_model->rollback_trans(ctl);
            tx_model->commit_trans(ctl);
            lm_raise(3, no);
        }
    }
    // From here a snapshot reader that meets the transaction waits for its
    // end instead of judging it.
    uint64_t clock_came = 0;
    if (wrote) {
        trans_set_gts_state(ctl, 2);
        alloc_pesudo_clock(ctl->commit_clock, false);
        clock_came = pesudo_clock_ticks();
    } else {
        ctl->commit_clock = ctl->start_clock;
    }
    // A kill that claimed the transaction first ends it (rolled back) before
    // any proxy commits; once the commit is posted no kill undoes it.
    if (!mark_commit_posted(ctl)) lm_raise(4, ERR_ABORT);
    if (ctl->rstubs) send_rtrans_ctls(ctl, 2, strict);
    tm_commit_record(ctl, strict);
    int32_t remote_err = 0;
    if (ctl->rstubs) {
        wait_rtrans_acks(ctl);
        remote_err = ctl->rtrans_err;
        // Every other live node acknowledged the commit, its clock noted
        // there first: no start clock there can lie below it any more.
        if (clock_came && !remote_err && commit_reached_every_node(ctl)) clock_came = 0;
        drop_rtrans_stubs(ctl);
    }
    tm_commit_hold(ctl, false);
    // A statement's clock below the commit clock must not miss the entries
    // the deferred deletes take away: their tables' horizons rise first.
    rm_removals_committing(ctl);
    do_all_on_idx_commit(ctl);
    gts_inactive_trans(ctl);
    do_all_on_visible(ctl);
    free_trans_locks(ctl);
    reset_trans_ctl(ctl);
    // Acknowledged only once no node's start clock can lie below it.
    if (clock_came && clu_node_num > 1) wait_out_start_blocks(clock_came);
    // A proxy whose commit failed was rolled back: this commit is not whole.
    if (remote_err) lm_raise(3, remote_err);
}

bool gts_is_active_trans_g(uint64_t id) {
    if (id < __atomic_load_n(&min_act_trans_id, __ATOMIC_SEQ_CST) || !act_mask_test(id)) return false;
    return trans_hash_gts_state(id) >= 0;
}

bool gts_is_active_trans(uint64_t id) {
    TransCtl* ctl = curr_trans();
    if (!ctl || !ctl->active || ctl->iso_level == 1) return gts_is_active_trans_g(id);
    if (id < ctl->snap_low) return false;
    return id > ctl->snap_high;
}

// The writers image_stamp_end ended lately (a ring: once the clock check
// has passed one, no snapshot judges it by its clock any more). A writer
// the ring lets go before the check has passed it (a rejoined node is sent
// a store per copy it missed, often more than the ring holds, while an
// older snapshot holds the check back) moves to the spill, which keeps it
// until the check passes it: forgotten, its rows would be judged by its
// clock and left out of that snapshot without a word. Under image_lock;
// the spill's array is in g_mem.
enum { IMAGE_RING = 64 };
uint64_t image_ring[IMAGE_RING];
uint32_t image_next;
int32_t image_count;  // entries ever put, capped at IMAGE_RING
pthread_mutex_t image_lock = PTHREAD_MUTEX_INITIALIZER;
uint64_t* image_spill;
int32_t image_spill_num, image_spill_cap;

struct ImageLock {
    ImageLock() { pthread_mutex_lock(&image_lock); }
    ~ImageLock() { pthread_mutex_unlock(&image_lock); }
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;
};

// Room in the spill for at least `more` writers beyond those in it. Under
// image_lock.
void grow_image_spill(int32_t more) {
    if (image_spill_num + more <= image_spill_cap) return;
    int32_t cap = image_spill_cap ? image_spill_cap : IMAGE_RING;
    while (cap < image_spill_num + more) cap *= 2;
    auto* grown = (uint64_t*)mc_alloc0(g_mem, (uint32_t)(sizeof(uint64_t) * (size_t)cap));
    if (image_spill_num) memcpy(grown, image_spill, sizeof(uint64_t) * (size_t)image_spill_num);
    uint64_t* old = image_spill;
    image_spill = grown;
    image_spill_cap = cap;
    if (old) mc_free(old);
}

// Keeps writer id, let go by the ring, in the spill unless the clock check
// has passed it; drops those it has passed. Under image_lock.
void spill_image_stamp(uint64_t id) {
    const uint64_t passed = __atomic_load_n(&global_clock_check_tid, __ATOMIC_SEQ_CST);
    int32_t k = 0;
    for (int32_t i = 0; i < image_spill_num; i++)
        if (image_spill[i] >= passed) image_spill[k++] = image_spill[i];
    __atomic_store_n(&image_spill_num, k, __ATOMIC_RELEASE);
    if (id < passed) return;
    grow_image_spill(1);
    image_spill[k] = id;
    __atomic_store_n(&image_spill_num, k + 1, __ATOMIC_RELEASE);
}

bool is_image_stamp(uint64_t id) {
    if (!__atomic_load_n(&image_count, __ATOMIC_ACQUIRE)) return false;
    for (int i = 0; i < IMAGE_RING; i++)
        if (__atomic_load_n(&image_ring[i], __ATOMIC_ACQUIRE) == id) return true;
    // A writer moves to the spill before its slot in the ring is reused.
    if (!__atomic_load_n(&image_spill_num, __ATOMIC_ACQUIRE)) return false;
    ImageLock g;
    for (int32_t i = 0; i < image_spill_num; i++)
        if (image_spill[i] == id) return true;
    return false;
}

// Whether id is of an earlier run of this node whose clock a snapshot at
// snap_clock cannot do without: every clock of an earlier run lies below
// restart_clock_floor, so a snapshot at or above it sees them all.
bool before_restart(uint64_t id, uint64_t snap_clock) {
    if (id >= __atomic_load_n(&boot_tid_mark, __ATOMIC_SEQ_CST)) return false;
    uint64_t floor = __atomic_load_n(&restart_clock_floor, __ATOMIC_SEQ_CST);
    return !floor || snap_clock < floor;
}

// The stores filled whole lately and the clock of their image (a ring, as
// above). Beside it, the highest image clock ever put and the highest one
// the ring let go: a snapshot above the first meets no image (the look
// needs no lock, and every statement begun after the fills ended is
// above it); one at or below the second cannot tell which store that
// image was of, so every local store counts as newer for it (its reads go
// to a valid copy on another node, which holds every commit below its
// clock). A rejoined node is sent a store per copy it missed, often more
// than the ring holds.
struct ImageStore {
    uint32_t store_no;
    uint64_t clock;
};
ImageStore image_stores[IMAGE_RING];
uint32_t image_store_next;
uint64_t image_clock_max, image_clock_lost;

bool committed_before(uint64_t id, uint64_t snap_clock) {
    uint64_t c = 0;
    get_trans_commit_clock(id, c);
    // A writer of an earlier run whose entry did not survive (a crash before
    // the commit log was written): it committed before the restart, perhaps
    // after an older snapshot began, which then cannot tell (invariant 6).
    if (!c && before_restart(id, snap_clock)) lm_raise(3, ERR_TRANS_SERIAL);
    if (c < snap_clock) return true;
    // Rows of a copied image newer than the snapshot: the snapshot's
    // version of them is not here (invariant 5).
    if (is_image_stamp(id)) lm_raise(3, ERR_TRANS_SERIAL);
    return false;
}

bool gts_is_visible_trans(uint64_t id) {
    TransCtl* ctl = curr_trans();
    if (ctl && ctl->active && id == ctl->l_tid) return true;
    // No snapshot clock: read committed or level 0 outside a statement's
    // clock, or a level raised while the transaction ran (it read the live
    // state so far, and goes on so). A statement's clock is judged as a
    // snapshot's.
    if (!ctl || !ctl->active || !ctl->snap_clock) return !gts_is_active_trans_g(id);
    if (id < ctl->check_tid && !before_restart(id, ctl->snap_clock)) return true;
    if (id < __atomic_load_n(&min_act_trans_id, __ATOMIC_SEQ_CST) || !act_mask_test(id))
        return committed_before(id, ctl->snap_clock);
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        int st = trans_hash_gts_state(id);
        if (st < 0) return committed_before(id, ctl->snap_clock);
        if (st != 2) return false;
        // A thread that may not block (a receive thread serving a read in
        // place) hands the read to a task rather than wait for the commit.
        if (Thd* self = curr_thd(); self && self->no_block) {
            self->block_refused = 1;
            lm_raise(3, ERR_TRANS_SERIAL);
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t spent = (now.tv_sec - t0.tv_sec) * 1000 + (now.tv_nsec - t0.tv_nsec) / 1000000;
        int left = (int)(gts_commit_wait_ms - spent);
        // The committer holds its own-id lock until its clock is recorded.
        int r = left > 0 ? wait_unlock(trans_lock_id(id), left) : 0;
        if (r == 0) {
            reg_sys_trace("TRANS_WARNING", "wait transation stage from prepare to commit timeout  trans_id:%ld",
                          (long)id);
            lm_raise(3, ERR_TRANS_SERIAL);
        }
        // Free at once although still committing: a writer without its
        // own-id lock; its end is near.
        if (r == 1) usleep(100);
    }
}

// Whether a command of ctl may take a statement's clock: a read-only
// command of a session's root transaction here at read committed or level
// 0, on a cluster, once every service of the node runs (the start's own
// statements read the live state, as before).
bool takes_stmt_clock(const TransCtl* ctl, bool read_only) {
    if (!read_only || !ctl->active || ctl->iso_level > 1 || !ctl->cmd_read_only || !rooted_here(ctl)) return false;
    if (clu_node_num <= 1 || sys_state != 1) return false;
    Thd* thd = curr_thd();
    return thd && thd->dbc && (thd->curr_trans ? thd->curr_trans : thd->own_trans) == ctl;
}

void take_stmt_clock(TransCtl* ctl) {
    // As a snapshot's begin: on main_trans_list (the clock check counts its
    // clock from here on), check_tid and the removal sequence under
    // trans_act_lock, then the clock. At the head of the list, newest
    // first, also when a command of the transaction still holds an older
    // clock (a client's open cursor): the clock check reads the tail.
    pthread_mutex_lock(&trans_act_lock.m);
    ctl->start_clock = 0;
    if (ctl->main_link.next) xlist_remove(&ctl->main_link);
    xlist_insert_after(&main_trans_list, &ctl->main_link);
    ctl->check_tid = __atomic_load_n(&global_clock_check_tid, __ATOMIC_SEQ_CST);
    rm_snapshot_taken(ctl);
    pthread_mutex_unlock(&trans_act_lock.m);
    uint64_t c = 0;
    try {
        alloc_pesudo_clock(c, true);
    } catch (LMEx1& e) {
        if (e.level > 3) {
            gts_drop_stmt_clock(ctl);
            throw;
        }
        // No clock to be had (the clock master unreachable past its retries):
        // the statement reads the live state, as read committed did.
        reg_sys_trace("TRANS", "statement of trans %ld reads without a clock: error %d", (long)ctl->l_tid, e.idx);
        clear_thd_error();
        gts_drop_stmt_clock(ctl);
        return;
    }
    // The local block may be older than a commit that ended here since (a
    // proxy's, whose clock its root drew): above every such clock, the
    // statement reads every change committed here before it began. Still a
    // sound snapshot: every clock drawn later is above that commit's.
    c = above_ended(c);
    __atomic_store_n(&ctl->start_clock, c, __ATOMIC_SEQ_CST);
    ctl->snap_clock = c;
}

// The command's clock is only due here: its tables are not open yet, and
// an open may wait long for a lock (a table loaded behind another opener,
// a lock another transaction holds). Drawn now, the clock would lie below
// every commit that ended during that wait, which the statement then
// missed, and below the before images released meanwhile. It is drawn at
// the command's first read (tm_command_reads). Until then the command
// reads the live state, as read committed without a clock does.
void gts_begin_command(bool read_only) {
    tm_begin_command(read_only);
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    if (ctl->iso_level > 1) return;
    gts_drop_stmt_clock(ctl);
    if (takes_stmt_clock(ctl, read_only)) ctl->stmt_clock_due = 1;
}

void gts_end_command() {
    if (TransCtl* ctl = curr_trans()) gts_drop_stmt_clock(ctl);
    tm_end_command();
}

void gts_rollback_cmd(uint32_t cid) {
    if (TransCtl* ctl = curr_trans()) gts_drop_stmt_clock(ctl);
    tm_rollback_cmd(cid);
}

}  // namespace

void gts_commit_clock_arrived(uint64_t clock) { note_commit_clock(clock); }

bool image_newer_than_snapshot(uint32_t store_no) {
    TransCtl* ctl = curr_trans();
    if (!store_no || !ctl || !ctl->active || !ctl->snap_clock) return false;
    if (ctl->snap_clock > __atomic_load_n(&image_clock_max, __ATOMIC_SEQ_CST)) return false;
    ImageLock g;
    if (ctl->snap_clock <= image_clock_lost) return true;
    for (const ImageStore& e : image_stores)
        if (e.store_no == store_no && e.clock >= ctl->snap_clock) return true;
    return false;
}

void tm_command_reads() {
    if (tx_model != &tx_gts) return;
    TransCtl* ctl = curr_trans();
    if (!ctl || !ctl->stmt_clock_due) return;
    ctl->stmt_clock_due = 0;
    if (takes_stmt_clock(ctl, true)) take_stmt_clock(ctl);
}

void gts_drop_stmt_clock(TransCtl* ctl) {
    if (!ctl) return;
    ctl->stmt_clock_due = 0;
    if (ctl->iso_level > 1 || ctl->is_proxy || tx_model != &tx_gts) return;
    if (ctl->main_link.next) {
        pthread_mutex_lock(&trans_act_lock.m);
        if (ctl->main_link.next) xlist_remove(&ctl->main_link);
        pthread_mutex_unlock(&trans_act_lock.m);
    }
    ctl->snap_clock = 0;
    __atomic_store_n(&ctl->start_clock, 0, __ATOMIC_SEQ_CST);
}

uint64_t image_stamp_begin() {
    if (tx_model != &tx_gts) return 1;
    // The spill's room first, while a failure leaves nothing begun (the
    // spill below then only grows when many fills begin at once).
    {
        ImageLock g;
        grow_image_spill(8);
    }
    TransCtl* ctl = take_trans_ctl();
    // No root of a node (r_nid 0): no kill, corpse check or death step
    // takes it for a transaction to end; read committed, so no start clock.
    ctl->r_nid = 0;
    ctl->iso_level = 1;
    gts_init_trans(ctl, true);
    uint64_t id = ctl->l_tid;
    ImageLock g;
    uint64_t& slot = image_ring[image_next % IMAGE_RING];
    if (slot) spill_image_stamp(slot);
    __atomic_store_n(&slot, id, __ATOMIC_RELEASE);
    image_next++;
    if (image_count < IMAGE_RING) __atomic_add_fetch(&image_count, 1, __ATOMIC_RELEASE);
    return id;
}

bool image_stamp_end(uint64_t stamp, bool filled, uint32_t store_no) {
    if (stamp <= 1) return true;
    TransCtl* ctl = get_trans_ctl(stamp);
    if (!ctl || ctl->l_tid != stamp) return true;
    uint64_t c = 0;
    // A fresh clock: above every commit clock the sender's blocks hold. A
    // fill that failed, or a clock that cannot be had, records none: the
    // copy is not used (the fill fails) and is shipped again later.
    bool ok = filled;
    if (filled) {
        try {
            alloc_pesudo_clock(c, false);
        } catch (LMEx1&) {
            clear_thd_error();
            c = 0;
            ok = false;
        }
    }
    // Recorded before the copy can be named valid: a statement whose clock
    // lies below c must not pick it.
    if (c && store_no) {
        pthread_mutex_lock(&image_lock);
        ImageStore& slot = image_stores[image_store_next % IMAGE_RING];
        if (slot.store_no && slot.clock > image_clock_lost) image_clock_lost = slot.clock;
        slot = {store_no, c};
        if (c > image_clock_max) __atomic_store_n(&image_clock_max, c, __ATOMIC_SEQ_CST);
        image_store_next++;
        pthread_mutex_unlock(&image_lock);
    }
    ctl->commit_clock = c;
    gts_inactive_trans(ctl);
    reset_trans_ctl(ctl);
    give_trans_ctl(ctl);
    return ok;
}

const TxModel tx_gts = {
    2,
    gts_init_trans,
    tm_begin_trans,
    gts_commit_trans,
    tm_rollback_trans,
    tm_abort_trans,
    tm_clean_trans,
    gts_inactive_trans,
    gts_begin_command,
    gts_end_command,
    gts_rollback_cmd,
    gts_is_active_trans_g,
    gts_is_active_trans,
    gts_is_visible_trans,
};
