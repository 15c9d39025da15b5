#include "procedural/proc_env.h"

#include "catalog/cata_obj.h"
#include "catalog/index.h"
#include "catalog/obj_state.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "runtime/log.h"
#include "transaction/trans.h"

pthread_mutex_t dml_list_lock;
pthread_mutex_t stmt_locks[16];
MemCtx* proc_gmem;

namespace {

// An object that failed to load or compile is marked invalid here, in a
// transaction of the task thread, so that the opener's own transaction
// (which may roll back) has no part in it. A failure leaves the object as it
// was: the next open fails again and posts the mark again.
void run_obj_valid(void* data) {
    ObjValid v = *(ObjValid*)data;
    mc_free(data);
    Thd* t = curr_thd();
    auto trans = [t] { return t->curr_trans ? t->curr_trans : t->own_trans; };
    try {
        tx_model->begin_trans(false);
        if (v.obj_type == OBJ_INDEX) set_index_valid(v.db_id, v.obj_id, 0);
        else if (v.obj_type == OBJ_PACKAGE && v.flag) set_pack_all_ok(v.db_id, v.obj_id, v.all_ok != 0);
        else set_obj_valid(v.db_id, v.obj_type, v.obj_id, false);
        tx_model->commit_trans(trans());
    } catch (LMEx&) {
        reg_sys_trace("TASK", "marking object %d (kind %d) of database %d invalid failed: error %d", v.obj_id,
                      v.obj_type, v.db_id, t->err_code);
        try {
            if (TransCtl* c = trans()) tx_model->rollback_trans(c);
        } catch (LMEx&) {
        }
        clear_thd_error();
    }
}

}  // namespace

void init_proc_env() {
    pthread_mutex_init(&dml_list_lock, nullptr);
    for (auto& m : stmt_locks) pthread_mutex_init(&m, nullptr);
    // Package instances live as long as their sessions; the pool is locked
    // because every session allocates from it.
    if (!proc_gmem) proc_gmem = create_bin_mem(g_mem, 4u << 20, true, 0);
    set_task_handler(TASK_OBJ_VALID, run_obj_valid);
}
