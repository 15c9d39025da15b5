// The store maintenance thread (thread type 13): every cycle it drops the
// local stores whose delayed drop is due, asks again for the global chains
// whose drop failed after their statement committed, takes a checkpoint when dropped
// stores hold chunks the data spaces need (reclaim_dropped_chunks), and
// drains the duplicate requests; on the active master it sends the nodes
// that missed an encryptor what they lack (catch_up_encryptors, every
// second).
// On every node of a running multi-node cluster it looks for copies that
// no record names any more (drop_orphan_copies, about once a minute).
// On the active master of a running multi-node cluster it then checks the
// copies the records hold valid and runs the repair pass
// (storage/gstore_repair.cpp) and, with enable_store_migrate
// on, queues the migration pass (storage/gstore_migrate.cpp). An error in a cycle is caught: the thread writes a "STO_MAINT"
// trace line, releases what it holds and goes on.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <unistd.h>

#include "cluster/member.h"
#include "cluster/rfc.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "runtime/config.h"
#include "storage/encryptor.h"
#include "storage/gstore_migrate.h"
#include "storage/store_int.h"
#include "transaction/trans.h"

volatile int32_t store_maint_ctl;
volatile int32_t store_maint_state;

namespace {
struct DupReq {
    DupReq* next;
    uint32_t gsto_no;
};
DupReq *dup_head, *dup_tail;
}  // namespace


void build_gstore_dup(uint32_t n) {
    DupReq* r = (DupReq*)mc_alloc(cata_mem, sizeof(DupReq));
    r->next = nullptr;
    r->gsto_no = n;
    pthread_mutex_lock(&dup_task_spin);
    if (dup_tail)
        dup_tail->next = r;
    else
        dup_head = r;
    dup_tail = r;
    pthread_mutex_unlock(&dup_task_spin);
}

int32_t process_gstore_dup() {
    for (;;) {
        pthread_mutex_lock(&dup_task_spin);
        DupReq* r = dup_head;
        if (r) {
            dup_head = r->next;
            if (!dup_head) dup_tail = nullptr;
        }
        pthread_mutex_unlock(&dup_task_spin);
        if (!r) return store_maint_ctl;
        uint32_t n = r->gsto_no;
        mc_free(r);
        if (store_maint_ctl || n == 0) return store_maint_ctl;
        try {
            int32_t m = grp_active_master(gsto_group(n, master_grp_num));
            if (m == my_node_id)
                sys_build_gstore_dup(n, (uint16_t)my_node_id);
            // The branch for a copy on another node: harmless absent, as only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
            else if (rfc_build_gstore_dup)
                rfc_build_gstore_dup(n, (uint16_t)my_node_id);
        } catch (LMEx&) {
            FreeAllRs(curr_thd());
        }
    }
}

// Runs one step of the thread; an error is traced and what it held released.
static void run_step(void (*step)()) {
    Thd* t = curr_thd();
    try {
        step();
    } catch (LMEx& e) {
        reg_sys_trace("STO_MAINT", "store maintenance cycle failed: error %d", e.idx);
        if (t) FreeAllRs(t);
    }
    if (t && t->curr_trans) free_trans_locks(t->curr_trans);
    if (t) t->mem.head.reset(&t->mem.head);
}

// The repair pass runs on an active master of a running multi-node
// cluster once its own start-up has finished and while no node death is
// being handled.
static bool repair_due() {
    bool master = false;
    for (int32_t g = 1; g <= master_grp_num; g++)
        if (grp_active_master(g) == my_node_id) master = true;
    int32_t dying = &deading_num ? deading_num : 0;
    return master && clu_node_num > 1 && my_proc_stage == 3 && dying == 0;
}

// The check for copies no record names runs on every node of a running
// multi-node cluster, every sixth cycle (about a minute), while no node
// death is being handled; a store made or filled in the last ten minutes is
// left alone (a repair names a copy once all its copies are shipped).
static bool orphan_check_due() {
    static uint32_t cycles = 0;
    int32_t dying = &deading_num ? deading_num : 0;
    return clu_node_num > 1 && my_proc_stage == 3 && dying == 0 && ++cycles % 6 == 0;
}

// The sweep of abandoned bulk loads runs on an active master once its own
// start-up has finished and while no node death is being handled (a dead
// loader's marks are looked at after its death is handled).
static bool load_sweep_due() {
    bool master = false;
    for (int32_t g = 1; g <= master_grp_num; g++)
        if (grp_active_master(g) == my_node_id) master = true;
    int32_t dying = &deading_num ? deading_num : 0;
    return master && my_proc_stage == 3 && dying == 0;
}

void store_maint_cycle() {
    run_step([] {
        drop_delay_stores(false);
        retry_failed_gstore_drops();
        reclaim_dropped_chunks();
        process_gstore_dup();
    });
    if (!store_maint_ctl) run_step(catch_up_encryptors);
    if (!store_maint_ctl && load_sweep_due()) run_step([] { sys_drop_abandoned_loads(my_load_mark()); });
    if (!store_maint_ctl && orphan_check_due()) run_step([] { drop_orphan_copies(600); });
    if (!store_maint_ctl && repair_due()) {
        run_step(check_held_copies);
        if (!store_maint_ctl) run_step(repair_gstores);
        // The rebalancing pass, one at a time, on its own task.
        if (!store_maint_ctl && enable_store_migrate) queue_store_migration();
    }
}

// Sleeps up to 100 x 100 ms; false when the stop flag ended the sleep. The
// reclaim of dropped chunks is looked at every second: a churn takes a
// space's free chunks within a few seconds.
static bool maint_sleep() {
    for (int i = 0; i < 100; i++) {
        if (store_maint_ctl) return false;
        usleep(100000);
        if (i % 10 == 9 && i < 99 && !store_maint_ctl) {
            store_maint_state = 1;  // a stop waits for the checkpoint
            run_step([] { reclaim_dropped_chunks(); });
            run_step(catch_up_encryptors);
            store_maint_state = 2;
        }
    }
    return !store_maint_ctl;
}

void store_maint_daem(void*) {
    Thd* t = curr_thd();
    for (;;) {
        store_maint_state = 2;
        if (store_maint_ctl || !maint_sleep()) break;
        store_maint_state = 1;
        if (store_maint_ctl) break;
        if (t) t->loop_num++;
        store_maint_cycle();
    }
    store_maint_state = 2;
}

void stop_store_maint() {
    store_maint_ctl = 1;
    // A thread that never started leaves the state at 0: nothing to wait for.
    for (int i = 0; i < 1000 && store_maint_state == 1; i++) usleep(10000);
}
