// Storage's rows of the boot table: service binding, buffer set-up.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "storage/boot.h"

#include <cstdio>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "runtime/event.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/store.h"
#include "storage/ext.h"
#include "storage/space.h"

static void loop_buff_mem(Thd*) { buff_mem_maintd(nullptr); }
static void loop_buff_maint(Thd*) { buff_maint_daem(nullptr); }
static void loop_lbuff_maint(Thd*) { lbuff_maint_daem(nullptr); }
// The write-back loop follows the configuration; when io_setup failed the
// asynchronous loop serves the synchronous queue itself.
static void loop_write_back(Thd*) {
    if (datafile_use_aio)
        async_wb_daem(nullptr);
    else
        sync_wb_daem(nullptr);
}

static void on_space_event(SysEvent* ev) { on_space_error_batch(ev->u.space.space, ev->u.space.block); }
static void on_block_event(SysEvent* ev) { on_block_error(ev->u.space.space, ev->u.space.block); }

void on_copy_event(SysEvent* ev) {
    uint32_t gsto = ev->kind == EV_STORE_ERR ? ev->u.store.gsto_no : ev->u.dsync.gsto_no;
    uint32_t sto = ev->kind == EV_STORE_ERR ? ev->u.store.sto_no : ev->u.dsync.sto_no;
    if (!gsto) return;
    // A copy is repaired from a copy on another node: the one copy of a
    // store (a server alone) is not invalidated, which would leave its table
    // without a major copy, every change answering that the store is
    // switching. Which copy is the major is the master's to judge (this
    // node's cached record may be stale after its death).
    GStore g{};
    if (cache_get_gstore(gsto, g)) {
        bool elsewhere = false;
        for (int i = 0; i < gs_copy_num(g); i++) elsewhere = elsewhere || (g.node_ids[i] && g.node_ids[i] != my_node_id);
        if (!elsewhere) return;
    }
#if LM_TEST_HOOKS
    // The notice of a copy the hook failed is lost (cluster/sync/dsync_line.cpp).
    if (getenv("LM_TEST_COPY_FAIL_UNTOLD") && test_hook_word("LM_TEST_COPY_FAIL_UNTOLD") == "failed") {
        test_hook_say("LM_TEST_COPY_FAIL_UNTOLD", "untold");
        return;
    }
#endif
    rnt_invalid_copy((int32_t)gsto, my_node_id, (int32_t)sto);
}

void storage_init_services() {
    set_thd_loop(THD_BUFF_MEM, loop_buff_mem);
    set_thd_loop(THD_BUFF_MAINT, loop_buff_maint);
    set_thd_loop(THD_WRITE_BACK, loop_write_back);
    set_thd_loop(THD_LBUFF_MAINT, loop_lbuff_maint);
    set_event_handler(EV_SPACE_ERR, on_space_event);
    set_event_handler(EV_BLOCK_ERR, on_block_event);
    set_event_handler(EV_STORE_ERR, on_copy_event);
    set_event_handler(EV_DSYNC_ERR, on_copy_event);
    init_space_mgr();
}

void storage_init_buffers() {
    printf("%s", get_xmsg("init data buffer...", false));
    fflush(stdout);
    init_buff_mgr(data_buff_mem);
    printf("%s", get_xmsg("ok.\r\n", false));
    init_lbuff_mgr(swap_buff_mem);
    init_buff_io();
}
