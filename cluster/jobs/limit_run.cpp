// LIMIT and OFFSET as a job (LimitScan::run): the input's jobs send every
// row to one LimitScanEj on this node's unit 0, which forwards rows
// offset + 1 to offset + count and then ends early: its unread input is
// answered with closing receipts and its end tells its target, so the
// input's jobs stop and the statement's reader sees a plain end (no cancel).
#include "cluster/clu_config.h"
#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "cluster/jobs/idxjoin_ej.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "sql/exec/ops.h"

int32_t ej_run_limit(LimitScan* op, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                     int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    if (op->offset < 0 || op->count < -1) lm_raise(3, ERR_NO_SUPPORT);
    PE own{(uint16_t)my_node_id, 0, 0};
    uint16_t step = op->step;
    int32_t p = ej_run_input(op->input, 1, work, q, pe_num, pes, step, own, EJM_SINGLE, 0, nullptr, jobs);
    EjHead h = ej_run_head(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, 0, nullptr, nullptr);
    h.lpu = 0;
    MsgWriter w;
    w.begin(46);
    ej_put_limit(w, op->offset, op->count, p);
    ej_put_head(work, w, h, EJ_RFC);
    rfc_cre_job(own, RFC_CRE_LIMIT_SCAN_EJ, w);
    EjeNode j{own.node_id, step, 0};
    jobs.add(j);
    if (producers) producers->add(j);
    return 1;
}
