// The virtual system table scan (see vt_scan.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/exec/vt_scan.h"
#include "cluster/rfc.h"

#include <cstring>

#include "catalog/sys_tables.h"
#include "cluster/clu_config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "catalog/view.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/sys_info.h"
#include "sql/lexer.h"
#include "storage/row.h"
#include "storage/store_rows.h"
#include "transaction/lock_rows.h"
#include "types/core/lmvar.h"
#include "session/rows.h"
#include "session/thd_status.h"
#include "storage/encryptor.h"
#include "types/core/listing.h"
#include "transaction/trans.h"
#include "links/db_link.h"

// Builds the rows of virtual system tables and scans them. make_vtab_rows picks a maker by table
// id, and the maker fills a list of row images; the one here gives a single row holding 1. VTScan
// walks that list for this node. For a cluster-wide table next_node visits the alive nodes in id
// order, making the rows here or opening a pipe that next reads to its end marker. The position,
// list and pipe live in VTWork, which init must prepare before begin looks at it.
void dual_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    LMVar id{};
    set_i4(&id, 1);
    int len = 0;
    SRow* r = make_srow(&id, 1, len);
    SRow* copy = (SRow*)mc_alloc(ctx, (uint32_t)len);
    memcpy(copy, r, (size_t)len);
    mc_free(r);
    rows.add(copy);
}

// Registered makers by table id (virtual table ids are below 256).
static VTabMaker reg_makers[256];

// An id outside 0..255 is ignored without an error. A later registration replaces the earlier one,
// and a null maker brings back the built-in choice.
void set_vtab_maker(int32_t id, VTabMaker maker) {
    if (id >= 0 && id < 256) reg_makers[id] = maker;
}

// A registered maker takes precedence over the switch. The maker is not told the id, so ids
// sharing a case, such as 116 and 152, get the same rows on a given node.
void make_vtab_rows(MemCtx* ctx, int32_t id, XVector<SRow*>& rows) {
    typedef void (*Maker)(MemCtx*, XVector<SRow*>&);
    Maker m = id >= 0 && id < 256 ? reg_makers[id] : nullptr;
    if (m) {
        m(ctx, rows);
        return;
    }
    switch (id) {
    case VTAB_DUAL: m = dual_rows_maker; break;
    case 102: m = sys_views_rows_maker; break;
    case 103: m = sys_errdefs_rows_maker; break;
    case 104: m = systab_rows_maker; break;
    case 105: m = sys_sessions_rows_maker; break;
    case 106: m = sys_thd_status_rows_maker; break;
    case 107: m = sys_datatypes_rows_maker; break;
    case 108: m = sys_operators_rows_maker; break;
    case 109: m = sys_methods_rows_maker; break;
    case 110: case 172: m = sys_vars_rows_maker; break;
    case 111: m = sys_charsets_rows_maker; break;
    case 142: m = sys_encryptor_maker; break;
    case 112: m = sys_ctlvars_rows_maker; break;
    case 113: m = sys_clusters_rows_maker; break;
    case 114: m = sys_gstores_rows_maker; break;
    case 115: m = sys_lgstores_rows_maker; break;
    case 116: case 152: m = sys_stores_rows_maker; break;
    case 117: case 153: m = sys_free_stores_rows_maker; break;
    case 118: case 154: m = sys_dropped_stores_rows_maker; break;
    case 119: case 155: m = sys_delay_stores_rows_maker; break;
    case 134: case 177: m = sys_free_gstores_rows_maker; break;
    case 122: case 174: m = sys_glocks_rows_maker; break;
    case 123: case 175: m = sys_gowners_rows_maker; break;
    case 124: case 176: m = sys_gwaiters_rows_maker; break;
    case 125: case 158: m = sys_locks_rows_maker; break;
    case 126: case 159: m = sys_lowners_rows_maker; break;
    case 127: case 160: m = sys_lwaiters_rows_maker; break;
    case 120: case 156: m = sys_tablespaces_rows_maker; break;
    case 121: case 157: m = sys_datafiles_rows_maker; break;
    case 128: case 161: m = sys_trans_rows_maker; break;
    case 129: case 162: m = sys_run_info_maker; break;
    case VTAB_MONITORS: case VTAB_ALL_MONITORS: m = sys_monitor_maker; break;
    case 137: case 169: m = sys_mem_status_maker; break;
    case 135: m = sys_thd_session_rows_maker; break;
    case 138: m = sys_forbidden_ips_rows_maker; break;
    case 139: m = sys_back_white_list_rows_maker; break;
    case 141: m = sys_keywords; break;
    case 143: m = sys_datatypes_convert_list_maker; break;
    case 144: m = sys_dblink_sp_types_rows_maker; break;
    default: break;
    }
    // m is still null for an id with no case; the table then reads as empty rather than failing.
    if (m) m(ctx, rows);
}

namespace {
// Rows come from one source at a time: the list with its index, or the pipe with row_cell. next
// tests the pipe first.
struct VTWork {
    ScanWork h;
    XVector<SRow*> rows;
    int32_t at;  // current row, -1 after begin
    // Runs from 0 before the first node to max_node_num + 1 after the last, so a further next_node
    // call finds nothing.
    int32_t node;       // the node being read (cluster-wide tables), 0 none
    RpcPipe* pipe;      // open while another node's rows are read
    LMVar row_cell;     // the image of a row read from the pipe
};

// When this is false, begin makes this node's rows directly and next stops after that one list.
bool cluster_wide(const VTScan* s) {
    return !s->local_only && s->table_id > VTAB_NODE_LAST && max_node_num > 1;
}
}  // namespace

VTScan::VTScan(MemCtx*, int32_t id, Eval** t, int n, Eval* f, uint16_t s)
    : Scan(842, sizeof(VTWork)), table_id(id) {
    targets = t;
    target_num = n;
    filter = f;
    step = s;
}

void VTScan::init(char* work) {
    // The cells and row_cell are released before the memset, which would otherwise wipe the only
    // pointers to their memory.
    free_cells(work);
    VTWork* w = (VTWork*)wk(work);
    ReleaseVar(&w->row_cell);
    memset(w, 0, sizeof *w);
    init_cells(work);
}

// Moves to the next alive node after w->node: its rows made here when it is
// this node, else the pipe opened to it; false after the last node.
bool VTScan::next_node(char* work) {
    VTWork* w = (VTWork*)wk(work);
    w->rows.clear();
    w->rows = XVector<SRow*>{};
    w->at = -1;
    // Node ids start at 1 and the array at 0: with w->node 2 and max_node_num 4, this tries
    // clu_nodes[2] and then clu_nodes[3].
    for (int32_t n = w->node + 1; n <= max_node_num; n++) {
        const CluNode& c = clu_nodes[n - 1];
        // A node that is not alive is passed over silently, so its rows are simply absent from the
        // result.
        if (c.node_id != n || c.state != NODE_ALIVE) continue;
        // Recorded before the rows are fetched, so the next call resumes after this node.
        w->node = n;
        if (n == my_node_id) {
            make_vtab_rows(curr_mem(), table_id, w->rows);
            return true;
        }
        // A program without the pipe operations cannot reach the other
        // nodes' rows: refused rather than shown in part.
        if (!rpc_vtab_uscan) lm_raise(3, ERR_NO_SUPPORT);
        w->pipe = rpc_vtab_uscan(work, (uint16_t)n, table_id, 0, target_num, targets, filter);
        return true;
    }
    w->node = max_node_num + 1;
    return false;
}

bool VTScan::begin(char* work) {
    VTWork* w = (VTWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    // A constant filter that is not true ends the scan before a maker runs or another node is
    // contacted; end_mark makes next return false as well.
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    // Fresh rows every pass: they show the state of the moment.
    w->rows.clear();
    w->rows = XVector<SRow*>{};
    if (cluster_wide(this)) {
        w->node = 0;
        // A pipe left from an earlier pass is aborted first, because next_node would overwrite the
        // pointer.
        if (w->pipe) {
            rpc_abort(w->pipe);
            w->pipe = nullptr;
        }
        return next_node(work);
    }
    // The rows are made in the context current at begin, which must outlast the pass.
    make_vtab_rows(curr_mem(), table_id, w->rows);
    w->at = -1;
    return true;
}

bool VTScan::next(char* work) {
    VTWork* w = (VTWork*)wk(work);
    if (w->h.end_mark) return false;
    check_cancel(work);
    Thd* t = curr_thd();
    for (;;) {
        if (w->pipe) {
            // Another node's rows: images of the targets, filtered there.
            uint16_t len = 0;
            // Each remote row is a two-byte length followed by that many bytes; length 0 marks the
            // end of the node's rows.
            rpc_read(w->pipe, &len, 2);
            if (len) {
                char* p = var_reserve(&w->row_cell, len);
                rpc_read(w->pipe, p, len);
                w->row_cell.len = len;
                // Column i of the image is target i, not table column i, so eval_targets is not
                // called for remote rows.
                for (int i = 0; i < target_num; i++) srow_get_col(p, i, &w->h.cells[i]);
                w->h.row_cnt++;
                return true;
            }
            RpcPipe* p = w->pipe;
            // Cleared before rpc_stop, so that stop finds no pipe to abort once this one is
            // finished.
            w->pipe = nullptr;
            rpc_stop(p);
        } else {
            // at starts at -1, so three rows are visited as 0, 1, 2 and the loop ends with at
            // equal to 3.
            while (++w->at < w->rows.count) {
                // cond_true and eval_targets are handed only work; the row reaches them through
                // the thread, so both fields must be set first.
                t->cur_srow = w->rows[w->at];
                t->cur_rowpos = w->at;
                if (filter && !cond_true(filter, work)) continue;
                eval_targets(work);
                w->h.row_cnt++;
                return true;
            }
        }
        // A node without rows just causes another turn of the loop; a table that is not
        // cluster-wide ends here.
        if (!cluster_wide(this) || !next_node(work)) break;
    }
    w->h.end_mark = 1;
    return false;
}

void VTScan::stop(char* work) {
    VTWork* w = (VTWork*)wk(work);
    // The thread's pointer leads into this scan's list, which clean empties, so it must not
    // outlive the scan.
    curr_thd()->cur_srow = nullptr;
    if (w->pipe) {
        // Stopped before that node's end marker.
        rpc_abort(w->pipe);
        w->pipe = nullptr;
    }
}

// Does not touch the pipe; stop has to run first to close one that is still open.
void VTScan::clean(char* work) {
    VTWork* w = (VTWork*)wk(work);
    w->rows.clear();
    ReleaseVar(&w->row_cell);
    free_cells(work);
}
