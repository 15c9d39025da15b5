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
#include "cluster/clu_config.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

namespace {

// Answers 1 at an EV_PRIOR_COL node and -1 at every other; the constructor below reads a traversal
// result of 1 as "the condition uses the parent row".
int8_t prior_at(Eval* e, void*, void*) { return e->tag == EV_PRIOR_COL ? 1 : -1; }

}  // namespace

// The serial operator is wired to the job here: an EjInputScan over input 1 becomes the child of a
// LevelTree, which also gets the job's own projections and filter as its targets and filter. That
// is why execute neither filters nor projects again.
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
    // The work area only grows. A setting of 0 or less counts as 0 before the unsigned comparison,
    // as -1 would otherwise turn into 4294967295.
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
                // The output row stands on both sides of the pair, so an expression evaluated
                // while it is sent finds the same row from either side.
                pair.set(row, row);
                eject_srow(work, row, (int)row_cell->len);
            }
        }
        op->stop(work);
    } catch (...) {
        // clean runs on the failing path as well, but end_eject does not: the error goes on to the
        // caller instead of a normal end of output.
        op->clean(work);
        throw;
    }
    op->clean(work);
    end_eject();
}

int32_t ej_run_ltree(LevelTree* op, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                     int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                     XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    // The job has no sibling order.
    if (op->sibling_keys) lm_raise(3, ERR_NO_SUPPORT);
    PE first = pes[0];
    // The input is started first because its return value p, the number of producers, goes into
    // this job's message and tells it how many senders to expect. EJM_SINGLE with first as the aim
    // brings all rows to one job, so the hierarchy is built over the whole input.
    int32_t p = op->child->run(work, q, pe_num, pes, op->step, first, EJM_SINGLE, 0, nullptr, jobs, nullptr);
    EjHead h = ej_op_head(q, op->step, aim_step, mode, pe_num, pes, aim, key_num, keys);
    h.lpu = first.unit;
    h.proj_num = op->target_num;
    h.projs = op->targets;
    h.filter = op->filter;
    MsgWriter w;
    w.begin(46);
    ej_put_head(work, w, h, EJ_RFC);
    ej_put_ltree(work, w, op->fields, op->field_count, op->parent_keys, op->child_keys, op->key_count, op->connect_by,
                 op->start_with, op->hier_filter, op->nocycle, p);
    rfc_cre_job(first, RFC_CRE_LTREE_EJ, w);
    EjeNode j{first.node_id, op->step, first.unit};
    jobs.add(j);
    if (producers) producers->add(j);
    return 1;
}

