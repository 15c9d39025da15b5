// Row-source and row-filter jobs (scan_ej.h).
#include "cluster/jobs/scan_ej.h"

#include <new>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/jobs/agg_ej_int.h"
#include "cluster/jobs/idxjoin_ej.h"
#include "cluster/jobs/scan_run.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/file_scan.h"
#include "sql/exec/scan.h"
#include "sql/exec/vt_scan.h"
#include "storage/row.h"

namespace {

// The thread's current row for the expressions over one row, restored after.
struct RowAsCurrent {
    // The destructor puts the saved values back on every way out of a scope, including continue,
    // break and an exception. cur_record is cleared meanwhile, so that no record left from an
    // earlier scan stands beside the row.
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

// Points each ROWNUM node of an expression at the given counter. The constant -1 keeps the
// traversal from ending at the first hit, so an expression with several ROWNUM nodes gets them all
// bound.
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

// Takes the scan operator that execute will drive; the derived constructors call it once their
// operator exists. The work area is raised to the session's size where that is larger, since the
// operator gets its work buffer from this job.
void OpScanEj::set_op(Scan* s) {
    op = s;
    int32_t need = curr_thd()->work_area_size;
    if ((uint32_t)need > work_size) work_size = (uint32_t)need;
}

// Drives the operator through init, begin, next and stop, with clean on both the normal and the
// failing path. The operators built in this file get no filter and no targets, so the job applies
// its own filter and projections to each row.
void OpScanEj::execute(char* work) {
    op->init(work);
    EjPosRow pr;
    if (with_pos) pr.open(proj_num);
    try {
        int64_t ordinal = 0;
        if (op->begin(work)) {
            while (op->next(work)) {
                // The ordinal counts rows before the filter, so a position names the row's place
                // in the scan and not in the output: if rows 0 and 1 fail the filter, the first
                // row sent carries 2.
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
    // The column count is known only after TextScan has been constructed, so it is copied from the
    // operator.
    col_num = s->col_num;
    set_op(s);
}

// ---- a file table's scan as a job -------------------------------------------------

namespace {

// What the file scans read of a file table (its ids, name and kind, its
// layout, paths, separators and date-time format, the columns' types and
// modifiers), copied into the current context: a session's external table
// may be dropped once its statement ended while a cancelled job still
// runs. Column types are the built-in ones, which live as long as the
// server (the planner sends no other table here).
FileTable* copy_file_table(MemCtx* m, const FileTable* f) {
    // The block starts zeroed, so whatever is not copied below stays 0 or null. A new table
    // property that a file scan reads must be added here, or the job will see it as unset.
    auto* c = (FileTable*)mc_alloc0(m, sizeof(FileTable));
    const Table& t = f->table;
    // A null string stays null, which keeps "not given" distinct from an empty string.
    auto dup = [m](const char* s) { return s ? mc_strdup(m, s) : nullptr; };
    c->table.head.db_id = t.head.db_id;
    c->table.head.obj_id = t.head.obj_id;
    c->table.head.name = dup(t.head.name);
    c->table.org_kind = t.org_kind;
    c->table.temp_type = t.temp_type;
    c->table.charset_id = t.charset_id;
    int32_t n = t.field_num > 0 ? t.field_num : 0;
    c->table.field_num = n;
    // One spare element keeps the request above zero bytes for a table without columns.
    c->table.fields = (Field*)mc_alloc0(m, (uint32_t)(sizeof(Field) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        Field& to = c->table.fields[i];
        const Field& from = t.fields[i];
        to.type = from.type;
        to.scale = from.scale;
        to.varying = from.varying;
        to.preset_len = from.preset_len;
    }
    c->format = f->format;
    c->file_path = dup(f->file_path);
    c->db_path = dup(f->db_path);
    c->row_sep = dup(f->row_sep);
    c->col_sep = dup(f->col_sep);
    c->charset = f->charset;
    c->time_format = dup(f->time_format);
    return c;
}

}  // namespace

// Starts the scan as one job on this node's unit 0, built in place and registered directly instead
// of being sent as a message. Kind 840 becomes a HeapScanEj and 841 a TextScanEj; other kinds are
// refused. The return value 1 is the number of producers the target has to expect.
int32_t ej_run_file_scan(FileScan* s, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                         int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                         XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    if (!s->table || (s->kind != 840 && s->kind != 841)) lm_raise(3, ERR_NO_SUPPORT);
    // Table, keys, targets and filter are all copied inside the builder, so the job holds no
    // pointer into the statement's plan, which it may outlive.
    DataEj* j = ej_build_own([&]() -> DataEj* {
        FileTable* ft = copy_file_table(curr_mem(), s->table);
        EjHead h = ej_run_head(q, s->step, aim_step, mode, pe_num, pes, aim, key_num,
                               ej_copy_exprs(work, keys, key_num), s->target_num,
                               ej_copy_exprs(work, s->targets, s->target_num), ej_copy_expr(work, s->filter));
        h.lpu = 0;
        for (int32_t i = 0; i < h.key_num; i++) ej_bind_step_data(h.keys[i]);
        OpScanEj* o = s->kind == 840 ? (OpScanEj*)ej_new<HeapScanEj>(h, ft) : ej_new<TextScanEj>(h, ft);
        o->with_pos = ej_scan_pos_wanted();
        return o;
    });
    // Registered only once it is complete, with_pos included, because the job may be run from here
    // on.
    reg_ejector(j);
    EjeNode e{(uint16_t)my_node_id, s->step, 0};
    jobs.add(e);
    if (producers) producers->add(e);
    return 1;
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

// Rows pass through unchanged, with the length they came with; the current row is set first
// because the filter reads its columns from there.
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
    // Projections, filter and stop condition share the one counter, so they agree on the number of
    // the row in hand.
    for (int i = 0; i < proj_num; i++) traver_check_eval(projs[i], rownum_at, &rownum, nullptr);
    if (filter) traver_check_eval(filter, rownum_at, &rownum, nullptr);
    if (stop_cond) traver_check_eval(stop_cond, rownum_at, &rownum, nullptr);
}

void SubQryEj::execute(char* work) {
    // rownum holds the number the next accepted row would get. It moves on only after a row passes
    // the filter, so a rejected row leaves its number to its successor.
    rownum = 1;
    while (SRow* r = get_srow(1)) {
        SRow* built;
        {
            // The projections read the input row, while the filter and the stop condition read the
            // built one. The inner scope ends before the second guard starts, so that guard saves
            // the thread's original row and not r.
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
        // Tested only after the filter has rejected a row. With a filter and stop condition of
        // ROWNUM <= 3, three rows are sent, the fourth sees rownum 4 and fails both, and the rest
        // of the input is left unread.
        if (stop_cond && !cond_true(stop_cond, work)) {
            early_end = 1;
            break;
        }
    }
    end_eject();
}
