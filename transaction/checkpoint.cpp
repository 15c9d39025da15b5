// Checkpoints: move the control file's checkpoint position forward once every
// block changed before it is on disk.
//
// Slots [min_chk_no, max_chk_no) of a 720-entry ring note {clock, minute,
// put position} every 10 s; smooth checkpoints retire slots older than
// checkpoint_delay minutes, forced ones as far as the log's growth needs.
// Invariants:
//   1. The checkpoint position moves only after the redo before it and every
//      block dirtied before the flush clock are on disk; a failed block write
//      ends the checkpoint with its error and the old position.
//   2. chkpt_oper_lock is taken before chkpt_gath_lock; the flushes run with
//      only chkpt_oper_lock held.
//   3. A position taken from the put position is lowered to the oldest
//      record whose block change is still ahead of its block
//      (held_redo_floor), and its flush clock is read after that: every
//      block change of a record before the position is then in a buffer
//      dirtied at or before the clock.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "transaction/checkpoint.h"
#include "transaction/redo.h"
#include "storage/store.h"


ChkptSlot chkpt_ctls[CHKPT_SLOTS];
uint32_t min_chk_no = 1;
uint32_t max_chk_no = 1;
static pthread_mutex_t chkpt_gath_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t chkpt_oper_lock = PTHREAD_MUTEX_INITIALIZER;
static sem_t chkpt_maint_sema;
static bool chkpt_inited;

void init_checkpoint() {
    if (!chkpt_inited) sem_init(&chkpt_maint_sema, 0, 0);
    chkpt_inited = true;
    min_chk_no = max_chk_no = 1;
    memset(chkpt_ctls, 0, sizeof chkpt_ctls);
}

static ChkptSlot& slot(uint32_t no) { return chkpt_ctls[no % CHKPT_SLOTS]; }

bool clock_newer(uint32_t a, uint32_t b) { return (int32_t)(a - b) > 0; }

void create_checkpoint() {
    pthread_mutex_lock(&chkpt_gath_lock);
    if (max_chk_no - min_chk_no + 2 >= CHKPT_SLOTS) {
        pthread_mutex_unlock(&chkpt_gath_lock);
        reg_sys_trace("CKPT", "Create delay checkpoint item failure for wrapped");
        return;
    }
    ChkptSlot& s = slot(max_chk_no);
    s.xpos = held_redo_floor(__atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST));
    s.flush_clock = (uint32_t)sys_clock + 50;
    s.minute = (uint32_t)(sys_time / 60);
    max_chk_no++;
    pthread_mutex_unlock(&chkpt_gath_lock);
}

// Retires the oldest slot into (p, f).
static void retire_oldest(uint64_t& p, uint32_t& f, bool& any) {
    ChkptSlot& s = slot(min_chk_no);
    if (s.xpos > p) p = s.xpos;
    if (!any || clock_newer(s.flush_clock, f)) f = s.flush_clock;
    any = true;
    memset(&s, 0, sizeof s);
    min_chk_no++;
}

static uint64_t growth_target(uint64_t q) {
    uint32_t used = max_chk_no - min_chk_no;
    if (used < 4) return q + (uint64_t)x_file_size / 10;
    return q + (slot(max_chk_no - 1).xpos - slot(max_chk_no - 4).xpos);
}

// Writes what the checkpoint covers and records position p.
static void do_checkpoint(const char* event, uint64_t p, uint32_t f, bool write_blocks) {
    reg_sys_event(event, "SYSTEM", "", "Checkpoint(%ld),flush_clock(%u),min_chkpt_no:%d,max_chkpt_no:%d", (long)p, f,
                  (int)min_chk_no, (int)max_chk_no);
    flush_redo_log(0);
    if (flush_store_ctls) flush_store_ctls(false);  // harmless: without the stores layer nothing to save
    flush_redo_log(0);
    if (write_blocks && !flush_buffs(f)) lm_raise(3, ERR_BLK_ERROR);
    g_ctl_var.chkpt_xpos = p;
    save_ctl();
}

void smoothly_checkpoint() {
    pthread_mutex_lock(&chkpt_oper_lock);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&chkpt_oper_lock); }
    } unlock_oper;
    uint64_t p = g_ctl_var.chkpt_xpos;
    uint64_t q = __atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST);
    uint32_t f = 0;
    bool any = false;
    pthread_mutex_lock(&chkpt_gath_lock);
    uint32_t minute = (uint32_t)(sys_time / 60);
    while (min_chk_no < max_chk_no && minute >= slot(min_chk_no).minute + (uint32_t)checkpoint_delay)
        retire_oldest(p, f, any);
    if (!any && min_chk_no < max_chk_no) f = slot(min_chk_no).flush_clock;
    if (q >= p + (uint64_t)x_file_size) {
        uint64_t t = growth_target(q);
        while (min_chk_no < max_chk_no && p + (uint64_t)x_file_size < t) retire_oldest(p, f, any);
    }
    pthread_mutex_unlock(&chkpt_gath_lock);
    if (g_ctl_var.chkpt_xpos >= p) return;
    do_checkpoint("CKPT1", p, f, data_persistence != 2);
    if (free_dropped_stores) free_dropped_stores(min_chk_no - 1, false);
}

void forcibly_checkpoint(bool full) {
    pthread_mutex_lock(&chkpt_oper_lock);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&chkpt_oper_lock); }
    } unlock_oper;
    uint64_t q = __atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST);
    uint64_t p;
    uint32_t f;
    uint64_t floor_q = held_redo_floor(q);
    uint32_t clock_q = (uint32_t)sys_clock;
    pthread_mutex_lock(&chkpt_gath_lock);
    if (full && floor_q == q) {
        p = q;
        f = clock_q;
        memset(chkpt_ctls, 0, sizeof chkpt_ctls);
        min_chk_no = max_chk_no;
    } else if (full) {
        // A change in flight: go to its record, retiring only the slots
        // before it, so that the stores freed below stay those whose drop
        // lies before the position.
        p = g_ctl_var.chkpt_xpos;
        f = clock_q;
        bool any = false;
        while (min_chk_no < max_chk_no && slot(min_chk_no).xpos <= floor_q) retire_oldest(p, f, any);
        p = floor_q;
        f = clock_q;
    } else {
        p = g_ctl_var.chkpt_xpos;
        f = min_chk_no < max_chk_no ? slot(min_chk_no).flush_clock : (uint32_t)sys_clock;
        uint64_t t = growth_target(q);
        bool any = false;
        while (min_chk_no < max_chk_no && p + (uint64_t)x_file_size < t) retire_oldest(p, f, any);
    }
    pthread_mutex_unlock(&chkpt_gath_lock);
    if (p + (uint64_t)x_file_size < floor_q) {
        p = floor_q;
        f = clock_q;
    }
    if (g_ctl_var.chkpt_xpos < p) do_checkpoint("CKPT", p, f, true);
    // Only once the position is saved (now or by an earlier checkpoint that
    // reached p already): a store freed before it could be taken again while
    // a replay from the old position still needs it.
    if (free_dropped_stores) free_dropped_stores(min_chk_no - 1, false);
}

int sys_checkpoint() {
    // One node: a full local checkpoint (the cluster-wide call comes with the
    // cluster transport).
    forcibly_checkpoint(true);
    return 1;
}

void wakeup_chkpt_maint() {
    if (chkpt_inited) sem_post(&chkpt_maint_sema);
}

void chkpt_gather_daem(void*) {
    Thd* t = curr_thd();
    sleep(1);
    for (int n = 1; !g_b_exiting; n++) {
        if (t) t->mem.head.reset(&t->mem.head);
        sleep(1);
        if (n % 10 == 0) create_checkpoint();
    }
}

void chkpt_maint_tick(int tick) {
    // The log's growth is looked at every second, not only at the smooth
    // checkpoint every ten: once it holds more than a file past the
    // checkpoint position the forced checkpoint starts while the writers go
    // on, a third of a file before the barrier would stop them. Started only
    // at the barrier, every writer slept through the whole flush (a bulk
    // load of 10M rows slept 4.5 to 7 s of its 22 to 28 there).
    if (tick % 10 == 0)
        smoothly_checkpoint();
    else if (xlog_barriar ||
             __atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST) > g_ctl_var.chkpt_xpos + (uint64_t)x_file_size)
        forcibly_checkpoint(false);
}

void chkpt_maint_daem(void*) {
    Thd* t = curr_thd();
    for (int tick = 1; !g_b_exiting; tick++) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 1;
        sem_timedwait(&chkpt_maint_sema, &ts);
        try {
            chkpt_maint_tick(tick);
        } catch (LMEx&) {
            // The control file keeps its previous position.
        }
        if (t) t->mem.head.reset(&t->mem.head);
    }
}
