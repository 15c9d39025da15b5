// SHOW GSTORES: one row per global store in use, as the active master of
// the group of the session's database keeps them (every group whose GSYS
// space is open there). On a node that is not that master the records come
// from it by pipe operation 6; a master that is not alive refuses the
// request (1125) before anything is sent, and an error of the pipe while
// the rows are read ends the answer with that error.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/sys_info.h"

#include "cluster/clu_config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/results.h"
#include "storage/store.h"
#include "storage/store_report.h"
#include "storage/store_remote.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { T_INT = 5 };

const char* const cols[12] = {"GSTO_NO",   "HEAD_NO",  "NEXT_NO",  "SPLIT_NUM", "STORE_STA", "STORE_NUM",
                              "NODE_ID1",  "NODE_ID2", "NODE_ID3", "STORE_NO1", "STORE_NO2", "STORE_NO3"};

void put_i4(DBC* d, int64_t v) {
    LMVar c{};
    set_i4(&c, (int32_t)v);
    get_type((TypeID)T_INT)->output(&c, d);
}

bool send_row(const GStore& g, void* arg) {
    DBC* d = (DBC*)arg;
    d->send(d, "R", 1);
    put_i4(d, g.gsto_no);
    put_i4(d, g.head_or_tail_no);
    put_i4(d, g.next_no);
    put_i4(d, (g.gstore_bits >> 4) & 0x0F);
    put_i4(d, g.copy_bits & 0x3F);
    put_i4(d, (g.copy_bits >> 6) & 3);
    for (int i = 0; i < 3; i++) put_i4(d, g.node_ids[i]);
    for (int i = 0; i < 3; i++) put_i4(d, (int32_t)g.store_nos[i]);
    return true;
}

}  // namespace

void send_gstores_info(DBC* d) {
    Thd* t = curr_thd();
    int32_t db = t && t->dbc == d ? t->db_id : d->db_id;
    int32_t groups = master_grp_num > 0 ? master_grp_num : 1;
    int32_t group = (db > 0 ? (db - 1) % groups : 0) + 1;
    int32_t m = masters && master_grp_num > 0 ? active_master(group - 1) : my_node_id;
    if (m == my_node_id) {
        send_descr_head(d, 12);
        for (const char* c : cols) send_col_descr(d, c, T_INT, -1);
        each_gsys_record(send_row, d);
        return;
    }
    if (!rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
    RpcPipe* p = rpc_begin((uint16_t)m, RPC_OP_GET_GSTORES);
    try {
        rpc_flush(p);
        send_descr_head(d, 12);
        for (const char* c : cols) send_col_descr(d, c, T_INT, -1);
        read_gstore_list(p, [](GStore& g, void* arg) { send_row(g, arg); }, d);
        RpcPipe* q = p;
        p = nullptr;
        rpc_stop(q);
    } catch (...) {
        if (p) rpc_abort(p);
        throw;
    }
}
