// Rows of the system table SYS_TRANS: one per active transaction of the node.
#include <cstdio>
#include <cstring>

#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "storage/row.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/cast.h"

namespace {

enum { SYS_TRANS_COLS = 12 };

Record* new_record(int n) {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * n));
    r->col_num = (int16_t)n;
    return r;
}

}  // namespace

// NODEID, TRANID, START_T (microseconds), RSTUBS (node ids of the remote
// stubs in list order joined by ",", a piece added only while the text stays
// under 250 characters; empty on one node), IS_PROXY, R_NODE, R_TRANSID,
// WANT_SYNC, DONE_SYNC, DONE_DEL_IDX, MODIFY_COUNT, CURR_CID. An error while
// making rows ends the scan with the rows made so far.
void sys_trans_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    pthread_mutex_lock(&trans_act_lock.m);
    try {
        for (XList* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
            TransCtl* c = XLIST_ENTRY(l, TransCtl, list_link);
            if (!c->active) continue;
            Record* rec = new_record(SYS_TRANS_COLS);
            LMVar* v = rec_cells(rec);
            set_i4(&v[0], my_node_id);
            set_i8(&v[1], (int64_t)c->l_tid);
            set_i8(&v[2], c->start_t * 1000000);
            char stubs[256];
            int n = 0;
            stubs[0] = 0;
            pthread_mutex_lock(trans_op_mutex(c));
            for (RStub* s = (RStub*)c->rstubs; s; s = s->next) {
                char piece[8];
                int k = snprintf(piece, sizeof piece, n ? ",%u" : "%u", (unsigned)s->node);
                if (n + k >= 250) break;
                memcpy(stubs + n, piece, (size_t)k + 1);
                n += k;
            }
            pthread_mutex_unlock(trans_op_mutex(c));
            SetData(&v[3], stubs, n);
            set_bool(&v[4], c->is_proxy || c->r_nid != (uint16_t)my_node_id);
            set_i4(&v[5], c->r_nid);
            set_i8(&v[6], (int64_t)c->r_tid);
            set_i4(&v[7], c->want_sync);
            set_i4(&v[8], c->done_sync);
            set_i4(&v[9], c->done_del_idx);
            set_i4(&v[10], c->modify_count);
            set_i4(&v[11], (int32_t)c->curr_cid);
            rows.add(make_srow(mem, rec));
            for (int i = 0; i < SYS_TRANS_COLS; i++) ReleaseVar(&v[i]);
            mc_free(rec);
        }
    } catch (LMEx&) {
    }
    pthread_mutex_unlock(&trans_act_lock.m);
}
