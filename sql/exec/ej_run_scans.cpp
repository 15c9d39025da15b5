// The distributed form of the index-organised table scan: its jobs are made
// by the job layer (cluster/jobs/iot_ej.h), reached through a weak
// reference; a program without it refuses (ERR_NO_SUPPORT).
#define LM_CALL_UP  // the job layer's routines are seams here (runtime/seam.h)
#include "cluster/clu_config.h"
#include "cluster/jobs/iot_ej.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/iot_scan.h"

int32_t IotScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                     int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_iot_scan) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_iot_scan(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}
