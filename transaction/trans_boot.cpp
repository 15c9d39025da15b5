// The transaction layer's steps of the start-up and the shutdown.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "transaction/boot.h"

#include <cstdio>

#include "backup/restore.h"
#include "catalog/bootstrap.h"
#include "catalog/ctl.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/redo_int.h"
#include "transaction/checkpoint.h"
#include "transaction/glock_msg.h"
#include "transaction/gts.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "storage/boot.h"
#include "storage/buffer.h"
#include "storage/first_start.h"
#include "storage/space.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

void init_global_dead_lock_checker(int size);
void dead_lock_check_daem(void*);
void init_pesudo_clock_system();
void global_pesudo_clock_daem(void*);
void local_pesudo_clock_daem(void*);


void trans_init_redo() {
    init_redo_mgr();
    init_txlog_system();
}

void trans_init_managers() {
    init_lock_mgr(lock_hash_size);
    init_glock_mgr(lock_hash_size);
    init_global_dead_lock_checker(lock_hash_size);
    init_trans_mgr(0);
    init_trans_model();
    init_checkpoint();
    set_thd_loop(THD_XLOG_WRITE, [](Thd*) { xlog_wrt_daem(nullptr); });
    set_thd_loop(THD_XLOG_ARCH, [](Thd*) { xlog_arch_daem(nullptr); });
    set_thd_loop(THD_XLOG_SYNC, [](Thd*) { xlog_sync_daem(nullptr); });
    set_thd_loop(THD_CHKPT_GATHER, [](Thd*) { chkpt_gather_daem(nullptr); });
    set_thd_loop(THD_CHKPT_MAINT, [](Thd*) { chkpt_maint_daem(nullptr); });
    set_thd_loop(THD_DLOCK_CHECK, [](Thd*) { dead_lock_check_daem(nullptr); });
    set_thd_loop(THD_GLOCK, [](Thd*) { glock_msg_handle_daem(nullptr); });
    set_thd_loop(THD_GLOBAL_CLOCK, [](Thd*) { global_pesudo_clock_daem(nullptr); });
    set_thd_loop(THD_LOCAL_CLOCK, [](Thd*) { local_pesudo_clock_daem(nullptr); });
    set_thd_loop(THD_TXLOG_BUFF, [](Thd*) { txlog_buff_maint_daem(nullptr); });
    set_thd_loop(THD_TXLOG_WBACK, [](Thd*) { txlog_wback_daem(nullptr); });
    set_thd_loop(THD_TRANS_CHECK_CLOCK, [](Thd*) { trans_check_clock_maint_daem(nullptr); });
}

void trans_init_clocks() {
    init_pesudo_clock_system();
    thd_own_trans(curr_thd());
}

// A system restore staged by the last run is put in place before the control
// file is read, and rolled forward here as a repair (backup/restore_sys.cpp).
static bool restoring;

void trans_open_database() {
    uint64_t until_time = 0, until_tid = 0;
    restoring = sys_restore_swap && sys_restore_swap(&until_time, &until_tid);
    if (load_ctl()) {
        open_txlog_file();
        open_redo_log(g_ctl_var.chkpt_xpos);
        open_all_tablespace();
        store_open_database(true);
        if (restoring) {
            uint64_t from = sys_restore_replay_xlog(g_ctl_var.chkpt_xpos);
            if (from) set_curr_xpos(from);
            int why = xlog_rollforward(until_time, until_tid);
            sys_restore_cut_redo(xlog_wrt_pos, why);
            g_b_repair = 1;
        } else if (g_ctl_var.stop_state != CTL_CLOSED) {
            xlog_rollforward(0, 0);
            g_b_repair = 1;
        }
        store_boot_after_redo();
    } else {
        // Every file made from here until the control file records the
        // database is listed first, so that a first start that stops
        // part-way is cleaned by the next one instead of blocking it.
        first_start_begin();
        create_txlog_file();
        create_redo_log();
        create_basic_tablespaces();
        g_ctl_var.stop_state = CTL_RUNNING;
        save_ctl_all();
        first_start_done();
        store_open_database(false);
    }
}

// After the overflow stores are ready (init_ov_mgr): the rollback of a
// repair, the control record, the undo spaces.
void trans_after_open() {
    // Unfinished transactions are rolled back after a repair; at the cold
    // start of a cluster every node takes part (the nodes settle which
    // multi-node transactions committed, between barriers every node passes).
    if (g_b_repair || (&clu_node_num && clu_node_num > 1 && my_proc_stage >= 1 && clu_proc_stage < 2)) xlog_rollback();
    clean_repair();
    Thd* self = curr_thd();
    if (self->own_trans) tx_model->clean_trans(self->own_trans);
    g_ctl_var.stop_state = CTL_RUNNING;
    // Every id below the fresh mark belongs to an earlier run: committed
    // before every snapshot of this one, or undone by the recovery.
    uint64_t mark = ctl_advance_tid();
    init_global_clock_check_tid(mark);
    init_eliminate_check_tid(mark);
    __atomic_store_n(&boot_tid_mark, mark, __ATOMIC_SEQ_CST);
    start_txlog_thds();
    save_ctl();
    if (restoring) sys_restore_done();
    set_redo_size(def_redo_file_size);
    // The undo tables are formatted afresh at every start; a database made
    // without undo tablespaces gets them now.
    if (g_use_undo_space) {
        if (undo_space_num == 0) create_undo_tablespaces();
        init_undo_spaces();
        start_undo_maint();
        flush_all_buffs();
    }
}

// Once the stores are mounted: a checkpoint, then the pseudo clocks.
void trans_start_clocks() {
    forcibly_checkpoint(true);
    make_pesudo_clock_thd();
    if (tx_model == &tx_gts) arm_restart_clock_floor();
    init_trans_check_maint();
    start_trans_check_clock_thds();
}

void trans_start_threads() {
    start_dlchk_server_thd();
    make_chkpt_maint_thds();
}

void trans_release_start_pages() { release_idle_xbuffs(); }

void trans_shutdown_checkpoint() {
    stop_undo_maint();
    if (xthd_state & 1) forcibly_checkpoint(true);
}

void trans_close_redo() {
    stop_txlog_buff_maint_thds();
    stop_txlog_wback_thds();
    close_redo_log();
    close_txlog_file();
}
