// The table scan job (seq_ej.h).
#include "cluster/jobs/seq_ej.h"

#include <cstring>
#include <new>

#include "cluster/clu_config.h"
#include "cluster/jobs/agg_ej_int.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "storage/store.h"

namespace {
enum { ERR_STORE_MOVED = 1148 };
}

SeqScanEj::SeqScanEj(const EjHead& h, int32_t n, const uint32_t* list)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      store_num(n), stores(nullptr), op(nullptr) {
    type = EJ_SEQ_SCAN;
    if (n < 0 || (n && !list)) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < proj_num; i++)
        if (!projs[i]) lm_raise(3, ERR_DATA_FORMAT);
    if (n) {
        stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)n));
        memcpy(stores, list, sizeof(uint32_t) * (size_t)n);
    }
    // No targets of its own: the job's projections read the published row.
    op = new (mc_alloc0(curr_mem(), sizeof(USeqScan))) USeqScan(nullptr, 0, nullptr, false, false);
    ej_take_work(this);
}

void SeqScanEj::execute(char* work) {
    op->init(work);
    try {
        for (int32_t i = 0; i < store_num; i++) {
            if (!get_store(stores[i])) continue;
            op->set_store(work, (uint16_t)my_node_id, stores[i]);
            if (!op->begin(work)) {
                int32_t st = op->status(work);
                op->stop(work);
                if (st == ERR_STORE_MOVED) lm_raise(3, ERR_STORE_MOVED);
                continue;
            }
            while (op->next(work)) {
                if (filter && !cond_true(filter, work)) continue;
                eject_result(work);
            }
            op->stop(work);
        }
    } catch (...) {
        op->stop(work);
        op->clean(work);
        throw;
    }
    op->clean(work);
    end_eject();
}
