// Row-source and row-filter jobs (scan_ej.h).
#include "cluster/jobs/scan_ej.h"

#include <new>

#include "cluster/jobs/agg_ej_int.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/file_scan.h"
#include "sql/exec/scan.h"
#include "sql/exec/vt_scan.h"
#include "storage/row.h"

namespace {

// The thread's current row for the expressions over one row, restored after.
struct RowAsCurrent {
    Thd* t;
    SRow* srow;
    Record* rec;
    explicit RowAsCurrent(SRow* row) : t(curr_thd()), srow(t->cur_srow), rec(t->cur_record) {
        t->cur_srow = row;
        t->cur_record = nullptr;
    }
    ~RowAsCurrent() {
        t->cur_srow = srow;
        t->cur_record = rec;
    }
};

int8_t rownum_at(Eval* e, void* counter, void*) {
    if (e->tag == EV_ROWNUM) ((RownumNode*)e)->job = counter;
    return -1;
}

}  // namespace

// ---- row sources -------------------------------------------------------------------

OpScanEj::OpScanEj(const EjHead& h, uint32_t t)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      op(nullptr) {
    type = t;
}

void OpScanEj::set_op(Scan* s) {
    op = s;
    int32_t need = curr_thd()->work_area_size;
    if ((uint32_t)need > work_size) work_size = (uint32_t)need;
}

void OpScanEj::execute(char* work) {
    op->init(work);
    EjPosRow pr;
    if (with_pos) pr.open(proj_num);
    try {
        int64_t ordinal = 0;
        if (op->begin(work)) {
            while (op->next(work)) {
                int64_t at = ordinal++;
                if (filter && !cond_true(filter, work)) continue;
                if (with_pos)
                    pr.send(this, work, at);
                else
                    eject_result(work);
            }
        }
        op->stop(work);
    } catch (...) {
        op->clean(work);
        pr.close();
        throw;
    }
    op->clean(work);
    pr.close();
    end_eject();
}

HeapScanEj::HeapScanEj(const EjHead& h, FileTable* t) : OpScanEj(h, EJ_HEAP_SCAN), table(t) {
    set_op(new (mc_alloc0(curr_mem(), sizeof(HeapScan))) HeapScan(curr_mem(), t, nullptr, 0, nullptr, h.step));
}

TextScanEj::TextScanEj(const EjHead& h, FileTable* t) : OpScanEj(h, EJ_TEXT_SCAN), table(t) {
    auto* s = new (mc_alloc0(curr_mem(), sizeof(TextScan))) TextScan(curr_mem(), t, nullptr, 0, nullptr, h.step);
    col_num = s->col_num;
    set_op(s);
}

VTScanEj::VTScanEj(const EjHead& h, int32_t id) : OpScanEj(h, EJ_TEXT_SCAN), table_id(id) {
    set_op(new (mc_alloc0(curr_mem(), sizeof(VTScan))) VTScan(curr_mem(), id, nullptr, 0, nullptr, h.step));
}

// ---- one-input jobs -------------------------------------------------------------------

FilterEj::FilterEj(const EjHead& h, int32_t producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, 0, nullptr, h.filter) {
    type = EJ_FILTER;
    open_inputs(1, &producers);
}

void FilterEj::execute(char* work) {
    while (SRow* r = get_srow(1)) {
        RowAsCurrent cur(r);
        if (filter && !cond_true(filter, work)) continue;
        eject_srow(work, r, srow_len(r));
    }
    end_eject();
}

LimitScanEj::LimitScanEj(const EjHead& h, int32_t off, int32_t lim, int32_t producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, 0, nullptr, nullptr),
      offset(off > 0 ? off : 0),
      limit(lim) {
    type = EJ_LIMIT_SCAN;
    open_inputs(1, &producers);
}

void LimitScanEj::execute(char* work) {
    while (SRow* r = get_srow(1)) {
        read++;
        if (read <= offset) continue;
        // A limit below 0 is none: every row after the offset (LIMIT's -1).
        if (limit >= 0 && (int64_t)read - offset > (int64_t)limit) {
            early_end = 1;
            break;
        }
        RowAsCurrent cur(r);
        eject_srow(work, r, srow_len(r));
    }
    end_eject();
}

SubQryEj::SubQryEj(const EjHead& h, Eval* sc, int32_t producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      stop_cond(sc) {
    type = EJ_SUB_QRY;
    open_inputs(1, &producers);
    for (int i = 0; i < proj_num; i++) traver_check_eval(projs[i], rownum_at, &rownum, nullptr);
    if (filter) traver_check_eval(filter, rownum_at, &rownum, nullptr);
    if (stop_cond) traver_check_eval(stop_cond, rownum_at, &rownum, nullptr);
}

void SubQryEj::execute(char* work) {
    rownum = 1;
    while (SRow* r = get_srow(1)) {
        SRow* built;
        {
            RowAsCurrent in(r);
            for (int i = 0; i < proj_num; i++) compute_expr(projs[i], &proj_cells[i], work);
            built = make_srow(proj_cells, proj_num, row_cell);
        }
        RowAsCurrent cur(built);
        if (!filter || cond_true(filter, work)) {
            rownum++;
            eject_srow(work, built, (int)row_cell->len);
            continue;
        }
        if (stop_cond && !cond_true(stop_cond, work)) {
            early_end = 1;
            break;
        }
    }
    end_eject();
}
