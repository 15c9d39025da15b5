// The distributed forms of the window, hierarchy and WITH-reference
// operators: the jobs are made by the job layer (cluster/ejob.h), reached
// through weak references; a program without it refuses (ERR_NO_SUPPORT).
#define LM_CALL_UP  // the job layer's routines are seams here (runtime/seam.h)
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/ops_analytic.h"

int32_t Window::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                    int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_window) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_window(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t LevelTree::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                       int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_ltree) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_ltree(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t WithRef::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                     int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_with_ref) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_with_ref(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}
