// The distributed forms of the table scan, the aggregation, the hash
// grouping, grouping sets, DISTINCT, the hash and nested-loop joins, the
// hash sub-query link, the set operations and the sort: the jobs
// are made by the job layer (cluster/ejob.h), reached through weak
// references; a program without it refuses (ERR_NO_SUPPORT).
#define LM_CALL_UP  // the job layer's routines are seams here (runtime/seam.h)
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/func_scan.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/idx_join.h"
#include "sql/exec/ops.h"
#include "sql/exec/sublink.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/tab_scan.h"

// Forwards to the job layer with the plan node itself as first argument, the shape the other run
// methods here share. The jobs made are added to the list in jobs, and their rows are meant for
// step aim_step on processing element aim. The returned number matters: when a collector is the
// parent, its begin stores it as the producer count of the result job, which reads rows until that
// many producers have ended. A run that returned a wrong count would end the read too early or
// leave it waiting.
int32_t SeqScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                     int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    // The routine is a weak symbol, so its address is null in a program linked without the job
    // layer. The test must come before the call, which would otherwise jump to address zero.
    if (!ej_run_seq_scan) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_seq_scan(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t Aggr::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                  int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_aggr) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_aggr(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t HashGroup::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                       int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_hash_group) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_hash_group(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t Distinct::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                      int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_distinct) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_distinct(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

// Grouping sets have a job routine of their own, apart from the one for plain hash grouping, so
// each of the two is tested for on its own.
int32_t HashGrouping::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                          int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_grouping) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_grouping(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t HashJoin::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                         int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_hash_join) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_hash_join(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t NestJoin::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                         int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_nest_join) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_nest_join(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t SetOper::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                        int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_set_oper) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_set_oper(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t OrderBy::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                        int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_order_by) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_order_by(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t HashLink::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                      int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    // One class serves two kinds of link. With a probe set the index form makes the jobs,
    // otherwise the hash form does. Each branch tests just the routine it is about to call.
    if (probe) {
        if (!ej_run_idx_link) lm_raise(3, ERR_NO_SUPPORT);
        return ej_run_idx_link(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
    }
    if (!ej_run_hash_link) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_hash_link(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t IndexJoin::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                       int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_idx_join) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_idx_join(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t LimitScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                       int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_limit) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_limit(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t FuncTScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                       int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_func_t) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_func_t(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

Scan* ej_pass_through(Scan* s) {
    // Wrappers can be nested, so the loop peels one per pass. When a wrapper fails a test, that
    // wrapper is returned and not the argument: of two nested ones where just the inner has a
    // filter, the inner one comes back. A null argument comes back as null.
    while (s && s->kind == K_SUB_QRY) {
        auto* sq = (SubQry*)s;
        Scan* p = sq->plan;
        // A filter, stop condition or join condition changes which rows come out, and a different
        // column count changes their shape, so such a wrapper has to stay.
        if (!p || sq->filter || sq->stop_cond || sq->join_cond || s->target_num != p->target_num) return s;
        // Output i must be a plain read of column i of the wrapped plan. Two columns passed on in
        // swapped order fail at i = 0, since target 0 then reads column 1; a missing target or a
        // computed expression fails as well.
        for (int32_t i = 0; i < s->target_num; i++) {
            Eval* e = s->targets ? s->targets[i] : nullptr;
            if (!e || e->tag != EV_SCAN_DATA || ((ScanData*)e)->scan != p || ((ScanData*)e)->column != i) return s;
        }
        s = p;
    }
    return s;
}

bool ej_keys_need_pos(Eval** keys, int32_t k) {
    for (int32_t i = 0; i < k; i++) {
        // A missing key array or key counts as type 0 and so lands in the default, which asks for
        // positions. One key outside the listed types decides for the whole set; with k = 0 the
        // answer is false.
        switch (keys && keys[i] ? keys[i]->type : 0) {
        case TYPE_BOOL: case TYPE_I1: case TYPE_I2: case TYPE_I4: case TYPE_I8: case TYPE_DATE: case TYPE_TIME:
        case TYPE_DATETIME:
            continue;
        default:
            return true;
        }
    }
    return false;
}

bool ej_scan_gives_pos(const Scan* s) {
    // A null scan is looked up as kind 0, which is not listed, and gives false.
    switch (s ? s->kind : 0) {
    case 811: case 813: case 818: case 819: case 840: case 841: case 842: return true;
    default: return false;
    }
}

int32_t ej_out_type(Scan* op, int32_t i) {
    // Checked again at each level of the recursion, so an input with fewer columns than its parent
    // gives 0 and is not read past its end. op itself must not be null.
    if (i < 0 || i >= op->target_num) return 0;
    if (op->targets && op->targets[i]) return op->targets[i]->type;
    // Reached when the operator has no target of its own for column i: it hands its input's column
    // on, so the type is looked up there. A set operation answers with its left input, a link with
    // its outer side, a limit with its single input. The index link shares the HashLink layout,
    // hence the one cast for both kinds.
    if (op->kind == K_SET_OPER) return ej_out_type(((SetOper*)op)->left, i);
    if (op->kind == K_HASH_LINK || op->kind == K_IDX_LINK) return ej_out_type(((HashLink*)op)->outer, i);
    if (op->kind == K_LIMIT) return ej_out_type(((LimitScan*)op)->input, i);
    return 0;
}
