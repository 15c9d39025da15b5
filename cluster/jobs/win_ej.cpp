// The window job and the input adapter of the serial operators the jobs
// hold (win_ej.h).
#include "cluster/jobs/win_ej.h"

#include <cstring>

#include "cluster/codec/plan_codec.h"
#include "cluster/jobs/join_ej.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "storage/row.h"
#include "cluster/clu_config.h"
#include "memory/xvector.h"

// Runs the serial window operator inside a distributed job. EjInputScan stands in as the
// operator's child and turns each next into a get_srow on the job's input, so the operator pulls
// its rows straight from the producers. The WindowEj constructor builds the operator, binds its
// expressions and reserves its work area; execute then drives it from init to clean and ejects
// what it yields. On the planning side, ej_run_window starts the child's jobs, aims them at one
// element and asks that element to create the window job.
EjInputScan::EjInputScan(DataEj* j, int in) : Scan(0, sizeof(ScanWork)), job(j), input(in) {}

void EjInputScan::init(char* work) { memset(wk(work), 0, sizeof(ScanWork)); }

bool EjInputScan::begin(char* work) {
    wk(work)->row_cnt = 0;
    return true;
}

bool EjInputScan::next(char* work) {
    SRow* r = job->get_srow(input);
    if (!r) return false;
    Thd* t = curr_thd();
    // The operator's expressions take their input from the thread's current row, so it must be set
    // before next returns.
    t->cur_srow = r;
    t->cur_record = nullptr;
    wk(work)->row_cnt++;
    return true;
}

namespace {

// The work area the operators built in the constructor reserved (the
// thread's counter, as the creation frame reads it too).
void cover_work(DataEj* j) {
    int32_t need = curr_thd()->work_area_size;
    // A negative need counts as 0 before the unsigned comparison, and the job's work area only
    // ever grows here.
    if ((uint32_t)(need > 0 ? need : 0) > j->work_size) j->work_size = (uint32_t)need;
}

// A RANGE bound reads the current window key through the window
// operator's own output column: the reference to the job's own step
// becomes that column of the operator the job holds.
struct OwnStep {
    uint16_t step;
    Scan* op;
};

int8_t bind_own(Eval* e, void* a, void*) {
    if (e->tag != EV_STEP_DATA) return -1;
    auto* own = (OwnStep*)a;
    auto* sd = (StepData*)e;
    if (sd->step != own->step) return -1;
    // The node is rewritten in place as another type, so the column is read out before the new
    // fields are stored over it.
    int32_t column = sd->column;
    auto* d = (ScanData*)e;
    d->tag = EV_SCAN_DATA;
    d->scan = own->op;
    d->column = column;
    return -1;
}

void bind(Eval* e, OwnStep* own) {
    if (!e) return;
    // References to the job's own step are turned first; the general binding that follows then
    // deals with the step references that remain.
    if (own) traver_check_eval(e, bind_own, own, nullptr);
    ej_bind_step_data(e);
}

}  // namespace

static_assert(sizeof(ScanData) <= sizeof(FieldVal), "a step reference becomes either node in place");

WindowEj::WindowEj(const EjHead& h, Eval** c, int32_t cn, int32_t gn, WindGrp* g, int32_t producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, 0, nullptr, h.filter),
      carried(c), carried_num(cn), group_num(gn), groups(g), op(nullptr) {
    open_inputs(1, &producers);
    Scan* in = new (mc_alloc0(curr_mem(), sizeof(EjInputScan))) EjInputScan(this, 1);
    op = new (mc_alloc0(curr_mem(), sizeof(Window))) Window(in, carried, carried_num, groups, group_num, step, 1);
    OwnStep own{step, op};
    for (int32_t i = 0; i < carried_num; i++) bind(carried[i], nullptr);
    for (int32_t g = 0; g < group_num; g++) {
        WindGrp& gr = groups[g];
        for (int32_t i = 0; i < gr.expr_count; i++) bind(gr.exprs[i], nullptr);
        for (int32_t j = 0; j < gr.fun_count; j++) {
            WindFun& f = gr.funs[j];
            // Only the frame bounds may refer to the operator's own output, so they alone get own.
            // The offsets, like the carried columns and group expressions, read the input row.
            bind(f.start_bound, &own);
            bind(f.end_bound, &own);
            bind(f.start_off, nullptr);
            bind(f.end_off, nullptr);
        }
    }
    cover_work(this);
}

void WindowEj::execute(char* work) {
    // The operator's output without its last column (the window key a RANGE
    // bound reads).
    int32_t n = op->fun_total + carried_num;
    EjPair pair;
    op->init(work);
    try {
        if (op->begin(work)) {
            LMVar* cells = op->wk(work)->cells;
            while (op->next(work)) {
                SRow* row = make_srow(cells, n, row_cell);
                pair.set(row, row);
                // The filter runs after the row is built and made current, so it sees the window
                // functions' values, not the input row.
                if (filter && !cond_true(filter, work)) continue;
                eject_srow(work, row, (int)row_cell->len);
            }
        }
        op->stop(work);
    } catch (...) {
        // The operator is cleaned on failure too, and the rethrow skips end_eject, so a failed run
        // is not closed here as a complete one.
        op->clean(work);
        throw;
    }
    op->clean(work);
    end_eject();
}

// ---- the operators' distributed forms -------------------------------------------------

EjHead ej_op_head(uint64_t q, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes, PE aim,
                  int32_t key_num, Eval** keys) {
    EjHead h{};
    // The node fills the low 16 bits and the unit sits above it: node 3, unit 2 gives 3 + 131072 =
    // 131075.
    h.single_pe = (uint32_t)aim.node_id | (uint32_t)aim.unit << 16;
    h.query_id = q;
    h.step = step;
    h.aim_step = aim_step;
    h.aim_input = 1;
    h.eje_mode = (uint8_t)mode;
    h.pe_num = mode == EJM_SINGLE ? 0 : pe_num;
    h.pes = mode == EJM_SINGLE ? nullptr : pes;
    h.key_num = key_num;
    h.keys = keys;
    return h;
}

int32_t ej_run_window(Window* op, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                      int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                      XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    PE first = pes[0];
    // The functions need their input rows in one place, so the child's jobs send to the first
    // element alone. The returned p is the number of producers the window job will wait for.
    int32_t p = op->child->run(work, q, pe_num, pes, op->step, first, EJM_SINGLE, 0, nullptr, jobs, nullptr);
    EjHead h = ej_op_head(q, op->step, aim_step, mode, pe_num, pes, aim, key_num, keys);
    h.lpu = first.unit;
    MsgWriter w;
    w.begin(46);
    ej_put_head(work, w, h, EJ_RFC);
    ej_put_window(work, w, op->pass, op->pass_count, op->group_count, op->groups, p);
    rfc_cre_job(first, RFC_CRE_WINDOW_EJ, w);
    EjeNode j{first.node_id, op->step, first.unit};
    jobs.add(j);
    if (producers) producers->add(j);
    return 1;
}

