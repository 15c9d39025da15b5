// SELECT DISTINCT as a job (agg_ej.h): the serial hash DISTINCT over the
// job's input, so that duplicates, NULL keys and the partition files past
// the hash memory behave as in a serial plan.
#include <new>

#include "cluster/jobs/agg_ej.h"
#include "cluster/jobs/agg_ej_int.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/ops.h"

DistinctEj::DistinctEj(const EjHead& h, int32_t producers, uint32_t buckets, int32_t key_num)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      in(nullptr), op(nullptr) {
    type = EJ_DISTINCT;
    if (proj_num < 1 || key_num > proj_num || buckets < 1 || buckets > (1u << 24)) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < proj_num; i++)
        if (!projs[i]) lm_raise(3, ERR_DATA_FORMAT);
    open_inputs(1, &producers);
    in = new (mc_alloc0(curr_mem(), sizeof(EjInScan))) EjInScan(this, true);
    op = new (mc_alloc0(curr_mem(), sizeof(Distinct)))
        Distinct(curr_mem(), in, projs, proj_num, buckets, step, 1, key_num);
    ej_take_work(this);
}

// The rows are not filtered: DISTINCT comes after the query's conditions.
void DistinctEj::execute(char* work) { ej_drive_op(this, op, work, false); }
