// The stores layer's rows of the start-up and shutdown sequence.
#include "storage/boot.h"

#include "runtime/task.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/store_int.h"

static void loop_store_maint(Thd*) { store_maint_daem(nullptr); }

void store_boot_init() {
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
    set_thd_loop(THD_STORE_MAINT, loop_store_maint);
    set_task_handler(TASK_FREE_STORE, run_free_ov);
}

void store_open_database(bool existing) {
    if (existing) {
        load_stores();
        if (my_roles(CLU_ROLE_MASTER)) sys_load_all_gstores();
    } else {
        init_stores();
        if (my_roles(CLU_ROLE_MASTER)) sys_init_gstores();
    }
}

void store_boot_after_redo() {
    if (store_batch_num) statistics_store_num();
}

void store_boot_ov() {
    if (!store_batch_num) return;
    flush_redo_log(0);
    init_ov_mgr();
}

void store_boot_drops() {
    if (!store_batch_num) return;
    drop_delay_stores(true);
    free_dropped_stores(0xFFFFFFFFu, true);
}

void store_boot_gstores() {
    if (!store_batch_num) return;
    // On one node this node masters every group: mount, then the stores no
    // global store names any more are dropped.
    if (my_roles(CLU_ROLE_MASTER) && !my_roles(CLU_ROLE_MASTER | CLU_ROLE_STANDBY)) mount_all_gstores();
    drop_noused_stores();
}
