// The hierarchical-query job (win_ej.h): the serial hierarchy operator over
// the job's input.
#include <cstring>

#include "cluster/jobs/join_ej.h"
#include "cluster/jobs/win_ej.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "storage/row.h"

namespace {

int8_t prior_at(Eval* e, void*, void*) { return e->tag == EV_PRIOR_COL ? 1 : -1; }

}  // namespace

LevelTreeEj::LevelTreeEj(const EjHead& h, Eval** carried, int32_t cn, Eval** pk, Eval** ck, int32_t kn, Eval* cb,
                         Eval* sw, Eval* keep, bool nocycle, int32_t producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      op(nullptr) {
    open_inputs(1, &producers);
    for (int32_t i = 0; i < cn; i++) ej_bind_step_data(carried[i]);
    for (int32_t i = 0; i < kn; i++) {
        ej_bind_step_data(pk[i]);
        ej_bind_step_data(ck[i]);
    }
    ej_bind_step_data(cb);
    ej_bind_step_data(sw);
    ej_bind_step_data(keep);
    Scan* in = new (mc_alloc0(curr_mem(), sizeof(EjInputScan))) EjInputScan(this, 1);
    op = new (mc_alloc0(curr_mem(), sizeof(LevelTree)))
        LevelTree(in, carried, cn, pk, ck, kn, cb, sw, keep, nullptr, projs, proj_num, filter, nocycle, step, 1);
    // A condition that never reads the parent row has no ancestor chain to
    // meet again (the planner's rule).
    op->has_prior = cb && traver_check_eval(cb, prior_at, nullptr, nullptr) == 1;
    int32_t need = curr_thd()->work_area_size;
    if ((uint32_t)(need > 0 ? need : 0) > work_size) work_size = (uint32_t)need;
}

void LevelTreeEj::execute(char* work) {
    EjPair pair;
    op->init(work);
    try {
        if (op->begin(work)) {
            LMVar* cells = op->wk(work)->cells;
            // The operator's filters have passed the row and its targets
            // are the output.
            while (op->next(work)) {
                SRow* row = make_srow(cells, proj_num, row_cell);
                pair.set(row, row);
                eject_srow(work, row, (int)row_cell->len);
            }
        }
        op->stop(work);
    } catch (...) {
        op->clean(work);
        throw;
    }
    op->clean(work);
    end_eject();
}
