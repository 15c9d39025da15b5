// Aggregation without GROUP BY as a job, and the pieces every aggregating
// job shares (agg_ej.h): the input as a serial operator's child, the
// aggregate table look-up, the emission of one built row.
#include "cluster/jobs/agg_ej.h"

#include <cstring>
#include <new>

#include "cluster/jobs/agg_ej_int.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/aggr_state.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "storage/row.h"
#include "types/core/registry.h"

// ---- shared pieces --------------------------------------------------------------------

EjInScan::EjInScan(DataEj* j, bool h) : Scan(0, sizeof(ScanWork)), job(j), hashed(h) {}

bool EjInScan::begin(char*) { return true; }

// A hash sent with the row is read off and dropped, as nothing here uses it. At the end of input
// the current row becomes null along with the false result; the previous one is not restored.
bool EjInScan::next(char*) {
    SRow* r;
    if (hashed) {
        uint32_t h = 0;
        r = job->get_srow(1, h);
    } else {
        r = job->get_srow(1);
    }
    Thd* t = curr_thd();
    t->cur_srow = r;
    t->cur_record = nullptr;
    return r != nullptr;
}

// Maps 1-based ids to table entries, so id 1 takes buildin_aggrs[0]. An id out of range or an
// empty table slot raises ERR_DATA_FORMAT. With n = 0 the result is still a one-slot array, not
// null.
Aggre** ej_aggrs_of(const int32_t* ids, int32_t n) {
    if (n < 0 || (n && !ids)) lm_raise(3, ERR_DATA_FORMAT);
    Aggre** out = (Aggre**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Aggre*) * (size_t)(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; i++) {
        if (ids[i] < 1 || ids[i] > buildin_aggr_num || !buildin_aggrs[ids[i] - 1]) lm_raise(3, ERR_DATA_FORMAT);
        out[i] = buildin_aggrs[ids[i] - 1];
    }
    return out;
}

// Only ever raises work_size, so a larger size already set on the job stays.
void ej_take_work(DataEj* j) {
    int32_t need = curr_thd()->work_area_size;
    if ((uint32_t)need > j->work_size) j->work_size = (uint32_t)need;
}

EjRowAsCurrent::EjRowAsCurrent(SRow* row) : t(curr_thd()), srow(t->cur_srow), rec(t->cur_record) {
    t->cur_srow = row;
    t->cur_record = nullptr;
}
// Runs on early return and on a throw too, so the caller's current row comes back whichever way
// the scope is left.
EjRowAsCurrent::~EjRowAsCurrent() {
    t->cur_srow = srow;
    t->cur_record = rec;
}

// The built row is made current before the filter runs, so HAVING is evaluated against the output
// row and not the last input row. A row the filter rejects is simply not ejected.
void ej_emit_cells(DataEj* j, char* work, LMVar* cells, int n, bool filtered) {
    SRow* row = make_srow(cells, n, j->row_cell);
    EjRowAsCurrent cur(row);
    if (filtered && j->filter && !cond_true(j->filter, work)) return;
    j->eject_srow(work, row, (int)j->row_cell->len);
}

// A throw from begin, next, stop or the emission still cleans the operator, but skips end_eject:
// the outputs are ended only after a full run.
void ej_drive_op(DataEj* j, Scan* op, char* work, bool filtered) {
    op->init(work);
    try {
        if (op->begin(work))
            while (op->next(work)) ej_emit_cells(j, work, op->wk(work)->cells, op->target_num, filtered);
        op->stop(work);
    } catch (...) {
        op->clean(work);
        throw;
    }
    op->clean(work);
    j->end_eject();
}

void ej_partial_value(Aggre* a, void* state, LMVar* cell) {
    ResetVar(cell);
    if (a->to_cell) {
        a->to_cell(state, cell);
        return;
    }
    // Without to_cell the cell refers to the state's own bytes, so the state must outlive the
    // cell's use.
    SetRef(cell, state, (uint32_t)a->state_size);
}

void ej_merge_value(Aggre* a, void* state, const LMVar* partial, EjScratch& s) {
    if (var_is_null(partial)) return;
    // Bytes of a received row carry no alignment: the state is read from an
    // aligned copy.
    uint32_t n = partial->len;
    // The buffer is kept between calls and grows with slack: from size 0, a 100-byte partial
    // allocates 164 bytes, a 150-byte one then fits (158), and a 160-byte one needs 168 and
    // reallocates to 224.
    if (n + 8 > s.size) {
        mc_free(s.buf);
        s.size = n + 64;
        s.buf = (char*)mc_alloc0(curr_mem(), s.size);
    }
    memcpy(s.buf, var_data(partial), n);
    // Clears what a longer earlier partial may have left just past this one.
    memset(s.buf + n, 0, 8);
    a->merge(state, s.buf);
}

// ---- AggrEj ---------------------------------------------------------------------------

AggrEj::AggrEj(const EjHead& h, const int32_t* ids, const bool* dist, int32_t producers, uint32_t ph)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      phase(ph == AGG_COMPLETE || ph == AGG_MERGE ? ph : AGG_PARTIAL),
      aggr_num(proj_num),
      aggrs(nullptr),
      distincts(nullptr),
      in(nullptr),
      op(nullptr),
      vars(nullptr) {
    // An unknown phase code has already become AGG_PARTIAL in the initialiser list. A null dist
    // means no aggregate is DISTINCT.
    type = EJ_AGGR;
    aggrs = ej_aggrs_of(ids, aggr_num);
    distincts = (bool*)mc_alloc0(curr_mem(), (uint32_t)(aggr_num > 0 ? aggr_num : 1));
    for (int32_t i = 0; i < aggr_num; i++) {
        distincts[i] = dist && dist[i];
        // Partial states of a DISTINCT aggregate cannot be merged.
        if (distincts[i] && phase != AGG_COMPLETE) lm_raise(3, ERR_DATA_FORMAT);
        // Merging never evaluates the projections, so only that phase may have null ones.
        if (phase != AGG_MERGE && !projs[i]) lm_raise(3, ERR_DATA_FORMAT);
    }
    open_inputs(1, &producers);
    if (phase == AGG_COMPLETE) {
        in = new (mc_alloc0(curr_mem(), sizeof(EjInScan))) EjInScan(this, false);
        op = new (mc_alloc0(curr_mem(), sizeof(Aggr)))
            Aggr(curr_mem(), in, projs, aggr_num, aggrs, distincts, step, 1, nullptr, 0, nullptr);
    }
    ej_take_work(this);
}

void AggrEj::execute(char* work) {
    if (phase == AGG_COMPLETE) return ej_drive_op(this, op, work, true);
    TypeID* types = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)(aggr_num + 1)));
    vars = aggr_vars_make(aggr_num, aggrs, nullptr, nullptr, types);
    mc_free(types);
    // States are started before the first read, which is why an empty input still yields a row.
    for (int32_t i = 0; i < aggr_num; i++) aggr_var_start(aggrs[i], vars[i], nullptr, work);
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(aggr_num + 1)));
    EjScratch scratch;
    try {
        while (SRow* r = get_srow(1)) {
            if (phase == AGG_MERGE) {
                // Checked before any column is read; extra columns are tolerated and ignored.
                if (srow_cols(r) < aggr_num) lm_raise(3, ERR_DATA_FORMAT);
                for (int32_t i = 0; i < aggr_num; i++) {
                    LMVar c{};
                    srow_get_col(r, i, &c);
                    ej_merge_value(aggrs[i], aggr_state(vars[i]), &c, scratch);
                }
                continue;
            }
            EjRowAsCurrent cur(r);
            for (int32_t i = 0; i < aggr_num; i++) {
                compute_expr(projs[i], &cells[i], work);
                // For arguments 5, NULL, 7 an aggregate that does not take NULLs accumulates
                // twice.
                if (!var_is_null(&cells[i]) || aggr_takes_nulls(aggrs[i])) aggrs[i]->accum(aggr_state(vars[i]), &cells[i]);
            }
        }
        for (int32_t i = 0; i < aggr_num; i++) {
            void* st = aggr_state(vars[i]);
            if (phase == AGG_PARTIAL) {
                ej_partial_value(aggrs[i], st, &proj_cells[i]);
                continue;
            }
            // The final step is optional, and must precede result, which reads the same state.
            if (aggrs[i]->final) aggrs[i]->final(st);
            ResetVar(&proj_cells[i]);
            aggrs[i]->result(st, &proj_cells[i]);
        }
        ej_emit_cells(this, work, proj_cells, aggr_num, true);
    } catch (...) {
        for (int32_t i = 0; i <= aggr_num; i++) free_temp(&cells[i]);
        mc_free(cells);
        mc_free(scratch.buf);
        throw;
    }
    for (int32_t i = 0; i <= aggr_num; i++) free_temp(&cells[i]);
    mc_free(cells);
    mc_free(scratch.buf);
    end_eject();
}

// Cells are reset before the states are freed, because a partial cell may point into its state.
// Nulling vars keeps a repeated clear from passing on the freed array.
void AggrEj::clear(char* work) {
    DataEj::clear(work);
    for (int32_t i = 0; proj_cells && i < proj_num; i++) ResetVar(&proj_cells[i]);
    aggr_vars_free(aggr_num, aggrs, vars);
    vars = nullptr;
}
