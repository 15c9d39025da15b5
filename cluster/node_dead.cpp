// Node-death recovery, the quick release of waiters, and what membership
// asks of the layers above the cluster layer (change capture, sessions,
// storage, transactions), reached through their seams: a step whose layer
// is not linked is traced as not built. seams.txt says for each that is
// still missing what keeps its absence harmless.
#define LM_CALL_UP
#include "cluster/member.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "capture/modi.h"
#include "catalog/id.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "cluster/ejob.h"
#include "cluster/rfc.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "cluster/udp.h"
#include "runtime/job_cata.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "session/manager.h"
#include "storage/store.h"
#include "transaction/trans.h"

namespace {

void clu_event(const char* text, uint16_t node) {
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", text, (int)node);
}

inline bool i_am_active_master() { return active_master(0) == my_node_id; }

int64_t wall_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// Each step of a recovery is also traced with the time of day to the
// millisecond and the time since the recovery began: the event log counts
// whole seconds, too coarse to see which step or barrier a stall is in.
struct StepClock {
    uint16_t node;
    int64_t t0 = wall_ms();
    void operator()(const char* text) const {
        clu_event(text, node);
        int64_t now = wall_ms();
        time_t secs = (time_t)(now / 1000);
        struct tm tm;
        localtime_r(&secs, &tm);
        reg_sys_trace("CLU_STEP", "node %d recovery at %02d:%02d:%02d.%03d (+%ld ms): %s", (int)node, tm.tm_hour,
                      tm.tm_min, tm.tm_sec, (int)(now % 1000), (long)(now - t0), text);
    }
};

}  // namespace

void release_node_waiters(uint16_t node) {
    rpc_on_node_dead(node);
    rfc_on_node_dead(node);
    rmc_on_node_dead(node);
    if (rbc_on_node_dead) rbc_on_node_dead(node);
}

void node_dead_proc_aux() {
    for (int32_t i = 1; i <= clu_node_num; i++) {
        const CluNode& n = clu_nodes[i - 1];
        if (n.node_id != i || (n.state != NODE_DEAD && n.state != NODE_INVALID)) continue;
        release_node_waiters((uint16_t)i);
        if (rnt_on_node_dead) rnt_on_node_dead((uint16_t)i);
    }
}

// The steps of other layers that recovery calls: each one that is not linked
// yet is traced as skipped (seams.txt says why that is harmless).
#define RECOVERY_STEP(fn, ...)                                                                                 \
    do {                                                                                                       \
        if (fn)                                                                                                \
            fn(__VA_ARGS__);                                                                                   \
        else                                                                                                   \
            reg_sys_trace("CLU_EVENT", "node %d recovery: %s is not built", (int)node, #fn);                    \
    } while (0)

// Steps 5 and 7: every replica change queued before the step is applied
// before the stores switch and the proxies of the dead node go. A barrier
// whose lines did not drain in its wait is repeated: going on would switch
// a store whose copy still has changes to apply.
static void drain_sync_lines(uint16_t node) {
    if (!sync_barrier) {
        reg_sys_trace("CLU_EVENT", "node %d recovery: %s is not built", (int)node, "sync_barrier");
        return;
    }
    while (!sync_barrier())
        reg_sys_trace("CLU_EVENT", "node %d recovery: the replica sync lines did not drain, waiting again", (int)node);
}

// Step 4: with new transactions held, the work already running (requests,
// calls of other nodes) ends before the replica lines drain and the stores
// switch; a wait for the dead node was ended by the quick release. The hold
// ends when no task runs but this one and those waiting for a lock or for
// acknowledgements (which may be the dead node's, ended later in the
// recovery), and after 1 s at most: a request inside its transaction runs
// on meanwhile anyway, calls of other nodes keep coming, and a statement
// that tries a store of the dead node again until it has switched is better
// let through than held (it then succeeds after the switch). A fixed 5 s
// held every new request of every node for the whole time, and one more
// fixed 2 s after the hold kept them waiting for nothing. Without the
// transaction layer no such waiter is known, and the hold only lasts longer.
static void settle_running_tasks(uint16_t node) {
    Thd* self = curr_thd();
    int64_t mine = self && self->thd_type == THD_TASK ? 1 : 0;
    int64_t running = 0, waiting = 0;
    for (int i = 0; i < 50; i++) {
        waiting = tasks_waiting_on_cluster ? tasks_waiting_on_cluster() : 0;
        running = __atomic_load_n(&task_running_num, __ATOMIC_SEQ_CST);
        if (running - waiting <= mine) return;
        usleep(20 * 1000);
    }
    reg_sys_trace("CLU_STEP", "node %d recovery: new transactions let in at the hold's bound, %ld tasks running, %ld of them waiting on other nodes",
                  (int)node, (long)running, (long)waiting);
}

void on_node_dead(uint16_t node) {
    const StepClock step{node};
    CluNode& n = clu_nodes[node - 1];
    printf(get_xmsg("Node %d deaded.\r\n", false), (int)node);
    fflush(stdout);
    step("Node %d deaded.");
    for (int i = 0; i < 100 && n.state != NODE_DEAD; i++)
        printf("%s:msg stat notify(node sta dead) been processed first!!!\r\n", "on_node_dead");
    // A recovery that comes before the death notice counts the death itself.
    count_node_death(node);
    n.state = NODE_DEAD;
    release_node_waiters(node);
    step("-------1 set sta_err.");
    if (n.roles & CLU_ROLE_STORE) {
        int32_t r = 0;
        for (int32_t i = 0; i < stosrv_num; i++)
            if (node_alive(stosrvs[i])) r++;
        stosrv_rnum = r;
    }
    bool took_over = false;
    if ((n.roles & CLU_ROLE_MASTER) && !(n.roles & CLU_ROLE_STANDBY)) {
        // The partner comes from the master table, never from id +- 1.
        int32_t partner = 0;
        for (int32_t g = 0; g < master_grp_num; g++) {
            if (masters[g].primary == node) partner = masters[g].partner;
            else if (masters[g].partner == node) partner = masters[g].primary;
        }
        if (partner >= 1 && partner <= max_node_num) {
            clu_nodes[partner - 1].roles &= ~CLU_ROLE_STANDBY;
            n.roles |= CLU_ROLE_STANDBY;
            printf(get_xmsg("Switch master from node %d to node %d.\r\n", false), (int)node, partner);
            fflush(stdout);
            reg_sys_event("CLU_EVENT", "SYSTEM", "Master", "Switch master from node %d to node %d.", (int)node,
                          partner);
            // The new active master draws database ids past every database
            // the catalog holds: the dead master's last sync may be lost.
            took_over = partner == my_node_id;
            if (took_over && db_id_on_takeover) db_id_on_takeover();
        }
    }
    // Step 2 waits no more: the waits on the node ended above, before any
    // pause could help them, and the barrier after step 3 is what brings
    // every survivor to the same point. A fixed 2 s here only made every
    // commit that owes the dead node an acknowledgement wait 2 s longer
    // (they are ended in step 21).
    step("-------2 wait 2s.");
    step("-------3 msg op.");
    udp_on_node_dead(node);
    step("-------3 msg op end ,goto barrier.");
    cluster_barrier(BARR_DEAD);
    step("-------4 disable new trans wait 5s.");
    RECOVERY_STEP(enable_net_trans, false);
    settle_running_tasks(node);
    step("-------5 sync barrier.");
    drain_sync_lines(node);
    step("-------5 sync barrie end ,goto barrier.");
    cluster_barrier(BARR_DEAD);
    step("-------6 store switch.");
    RECOVERY_STEP(gstore_on_node_dead, node);
    step("-------6 store switch end ,goto barrier.");
    cluster_barrier(BARR_DEAD);
    step("-------7 sync barrier.");
    drain_sync_lines(node);
    step("-------7 sync barrie end ,goto barrier.");
    cluster_barrier(BARR_DEAD);
    step("-------8 mark_dead_proxy.");
    RECOVERY_STEP(mark_dead_proxy, node);
    step("-------8 mark_dead_proxy end goto barrier.");
    cluster_barrier(BARR_DEAD);
    step("-------9 enable new trans wait 2s.");
    RECOVERY_STEP(enable_net_trans, true);
    step("------10 pending new trans.");
    add_pending();
    step("------11 release_node_glocks.");
    RECOVERY_STEP(release_node_glocks, node);
    step("------12 lock_on_node_dead.");
    RECOVERY_STEP(lock_on_node_dead, node);
    step("------13 sync_on_node_dead.");
    RECOVERY_STEP(sync_on_node_dead, node);
    step("------14 rpc_on_node_dead.");
    rpc_on_node_dead(node);
    step("------15 rfc_on_node_dead.");
    rfc_on_node_dead(node);
    step("------16 rmc_on_node_dead.");
    rmc_on_node_dead(node);
    step("------17 rbc_on_node_dead.");
    RECOVERY_STEP(rbc_on_node_dead, node);
    step("------18 eje_on_node_dead.");
    RECOVERY_STEP(eje_on_node_dead, node);
    step("------19 rnt_on_node_dead.");
    RECOVERY_STEP(rnt_on_node_dead, node);
    step("------20 modi_on_node_dead,goto barrier.");
    RECOVERY_STEP(modi_on_node_dead, node);
    cluster_barrier(BARR_DEAD);
    step("------21 trans_on_node_dead.");
    RECOVERY_STEP(trans_on_node_dead, node);
    step("------21 trans_on_node_dead end,goto barrier.");
    cluster_barrier(BARR_DEAD);
    step("------22 save_cluster_setups.");
    if (clu_proc_stage != 0) save_cluster_setups();
    step("------23 IsActMaster rebuild_pe_tab.");
    if (i_am_active_master()) rebuild_pe_tab();
    // The user jobs run on the serving master only: the new one queues them
    // once its stores and transactions are back.
    if (took_over && jobs_on_takeover) jobs_on_takeover();
#if LM_TEST_HOOKS
    // Held while the dead node starts again and joins (up to four minutes
    // on a loaded machine).
    test_hook_pause("LM_TEST_DEAD_DONE_PAUSE", 300);
#endif
    printf(get_xmsg("On node(%d) dead done.\r\n", false), (int)node);
    fflush(stdout);
    // The active master admits the node again once its own recovery has
    // come here (a handshake of a node dead there is dropped), after the
    // barrier of step 21 that every survivor passes only when its own
    // reset (step 3) and sweep (step 21) are done. Its notice of the join
    // (_rmc_notify_node_join) may so reach this node while this recovery
    // is still in its last steps: the node is then alive here under its
    // new incarnation and stays so. Only a node still dead here becomes
    // invalid; writing it over the notice left the node dead here for good
    // (a joining node hands its handshake to the masters alone), and each
    // of its requests refused.
    int8_t dead = NODE_DEAD;
    __atomic_compare_exchange_n(&n.state, &dead, (int8_t)NODE_INVALID, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    __atomic_sub_fetch(&deading_num, 1, __ATOMIC_SEQ_CST);
    step("------24 end all,goto barrier.");
    cluster_barrier(BARR_DEAD);
    step("Node %d deaded done.");
}

