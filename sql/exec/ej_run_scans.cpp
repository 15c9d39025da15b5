// The distributed forms of the index-organised table scan, the B-tree
// index scan, the sort grouping and the file and virtual-table scans: their
// jobs are made by the job layer (cluster/jobs/iot_ej.h, idx_ej.h,
// scan_run.h), reached through weak references; a program without it
// refuses (ERR_NO_SUPPORT).
#define LM_CALL_UP  // the job layer's routines are seams here (runtime/seam.h)
#include "cluster/clu_config.h"
#include "cluster/jobs/idx_ej.h"
#include "cluster/jobs/iot_ej.h"
#include "cluster/jobs/scan_run.h"
#include "catalog/table.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/file_scan.h"
#include "sql/exec/iot_scan.h"
#include "sql/exec/ops.h"
#include "sql/exec/vt_scan.h"

int32_t IotScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                     int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_iot_scan) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_iot_scan(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

// The B-tree scan as two steps of jobs (ej_run_bt_scan): row-position jobs
// on the nodes of the lets the ranges meet, row-fetch jobs on the
// processing elements. The keys and the lets are found here, as the serial
// begin finds them. A scan in index order, a locking or uncommitted read,
// a partition clause or a second filter is refused before anything is read.
int32_t BtIdxScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                       int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_bt_scan || index_order || lock_flag || uncommitted || clip || filter2) lm_raise(3, ERR_NO_SUPPORT);
    BtJobLets lets;
    job_lets(work, lets);
    int32_t made = 0;
    try {
        made = ej_run_bt_scan(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, lets, jobs, producers);
    } catch (...) {
        lets.lets.clear();
        throw;
    }
    lets.lets.clear();
    return made;
}

int32_t SortGroup::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                       int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_sort_group) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_sort_group(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

// The file scans read on this node, as serially: one job, built here with
// the table's definition (a session's external table too).
int32_t HeapScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                      int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_file_scan || !table) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_file_scan(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

int32_t TextScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                      int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_file_scan || !table) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_file_scan(this, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs, producers);
}

// The virtual-table scan reads on this node, as serially: one job.
int32_t VTScan::run(char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                    int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (!ej_run_node_scan || local_only || table_id < 101 || table_id > 179) lm_raise(3, ERR_NO_SUPPORT);
    return ej_run_node_scan(this, table_id, 0, work, q, pe_num, pes, aim_step, aim, mode, key_num, keys, jobs,
                            producers);
}
