// The distributed forms of the table scan, the aggregation, the hash
// grouping, grouping sets and DISTINCT: the jobs
// are made by the job layer (cluster/ejob.h), reached through weak
// references; a program without it refuses (ERR_NO_SUPPORT).
#define LM_CALL_UP  // the job layer's routines are seams here (runtime/seam.h)
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/tab_scan.h"

int32_t SeqScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                     int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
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

int32_t HashGrouping::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                          int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_grouping) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_grouping(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}
