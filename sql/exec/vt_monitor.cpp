// SYS_MONITORS: one row per server counter (node, name, value as decimal
// text), in a fixed order, read without locks at each scan.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <charconv>
#include <cstring>

#include "cluster/clu_config.h"
#include "capture/modi.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "sql/exec/vt_scan.h"
#include "sql/sys_info.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "runtime/task.h"
#include "session/dbc.h"
#include "procedural/proc_env.h"

namespace {

// Turns the server's counters into row images for a virtual table scan. sys_monitor_maker collects
// the figures into a local array, and add_monitor then formats each one and appends it to the
// caller's list. Counters and pools owned by other modules are read through seam and pool_size,
// which accept a null address. The finished rows are allocated in ctx, so that context must live
// as long as the list is read.
enum { MONITOR_COLS = 3 };

// A counter of an unbuilt owner reads as 0: harmless, it has counted nothing.
int64_t seam(const int64_t* v) { return v ? *v : 0; }

// Bytes a long-lived pool took from its parent: binned pools count them;
// other kinds (and pools not built) show 0.
int64_t pool_size(MemCtx* const* slot) {
    // Two nulls can occur: slot when the pool variable itself is absent, and *slot when the pool
    // has not been created.
    MemCtx* m = slot ? *slot : nullptr;
    if (!m || (m->alloc != bin_mem_alloc && m->alloc != bin_mem_alloc_l)) return 0;
    // The cast is valid only because the allocator test above has shown that m is a BinMem.
    return ((BinMem*)m)->held;
}

}  // namespace

void add_monitor(MemCtx* ctx, XVector<SRow*>& rows, const char* name, int64_t value) {
    // The longest int64 text, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room. It writes no terminator, which is why the length is taken from r.ptr.
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, value);
    LMVar c[MONITOR_COLS] = {};
    set_i4(&c[0], my_node_id);
    SetData(&c[1], name, (uint32_t)strlen(name));
    SetData(&c[2], text, (uint32_t)(r.ptr - text));
    int len = 0;
    SRow* row = make_srow(c, MONITOR_COLS, len);
    // make_srow's row is freed below, so the list gets a copy that belongs to ctx.
    SRow* copy = (SRow*)mc_alloc(ctx, (uint32_t)len);
    memcpy(copy, row, (size_t)len);
    mc_free(row);
    for (LMVar& v : c) ReleaseVar(&v);
    rows.add(copy);
}

void sys_monitor_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    // One call supplies every f value. The other counters are read separately while the array is
    // built, so the rows are not one consistent snapshot.
    RunFigures f = run_figures();
    const struct {
        const char* name;
        int64_t value;
    } counters[] = {
        {"REQUEST_NUM", f.req},
        {"BUFF_VISIT_NUM", f.buff_r},
        {"DISK_READ_NUM", f.disk_r},
        {"DISK_WRITE_NUM", f.disk_w},
        {"DISK_READ_BYTES", f.disk_rb},
        {"DISK_WRITE_BYTES", f.disk_wb},
        {"NET_READ_BYTES", f.net_r},
        {"NET_SEND_BYTES", f.net_w},
        {"LOCK_REQ_NUM", f.lock_req},
        {"DEAD_LOCK_NUM", f.dead_lock},
        {"LOCK_WAIT_NUM", f.lock_wait},
        {"ALL_MODI_NUM", seam(&vtask_modi_num)},
        {"CMIT_MODI_NUM", seam(&vtaskcommit_modi_num)},
        {"UNDO_MODI_NUM", seam(&vtaskroll_modi_num)},
        {"S_LOCK_NUM", f.locks[0]},
        {"X_LOCK_NUM", f.locks[1]},
        {"IS_LOCK_NUM", f.locks[2]},
        {"IX_LOCK_NUM", f.locks[3]},
        {"SIX_LOCK_NUM", f.locks[4]},
        {"ACT_TRANS_NUM", f.act_trans},
        {"MIN_TRANS_ID", f.min_tid},
        {"MAX_TRANS_ID", f.max_tid},
        {"XLOG_WRT_POS", f.xlog_wpos},
        {"XLOG_CKPT_POS", f.xlog_ckpt},
        {"SEND_MSG_NUM", f.send_msg},
        {"RECV_MSG_NUM", f.recv_msg},
        {"RESEND_MSG_NUM", seam(&total_resend_num)},
        {"DISCARD_MSG_NUM", seam(&total_discard_num)},
        {"SMSG_BUF_NUM", smsg_buff_num},
        {"LMSG_BUF_NUM", lmsg_buff_num},
        {"G_MEM", pool_size(&g_mem)},
        {"CATA_MEM", pool_size(&cata_mem)},
        {"TRAN_MEM", pool_size(&tran_mem[3])},
        {"NET_MEM", pool_size(&net_mem)},
        {"TASK_MEM", pool_size(&task_mem)},
        {"MSG_MEM", pool_size(&msg_mem) + seam(&msg_made_bytes)},
        {"LOCK_MEM", pool_size(&lock_mem)},
        {"GLOCK_MEM", pool_size(&glock_mem)},
        {"DLCHK_MEM", pool_size(&dlock_chk_mem)},
        {"MODI_MEM", pool_size(&modi_mem)},
        {"PROC_MEM", pool_size(&proc_gmem)},
        {"ENCRYPTOR_MEM", pool_size(&encry_mem)},
    };
    // Rows appear in array order.
    for (const auto& c : counters) add_monitor(ctx, rows, c.name, c.value);
}
