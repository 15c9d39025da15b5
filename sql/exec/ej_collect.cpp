// The collector of execution jobs (ej_collect.h).
//
// States of one execution (the slice of the work area):
//
//   empty ──init──> ready ──begin──> running ──next: no row──> drained
//                     │                 │                         │
//                     └───── stop, clean, an error in begin or next ─┴──> released
//
//   init      (new_exec) query id, processing elements and the result job
//             exist; no job runs; the result job is not registered.
//   begin     the child's run creates the jobs; the result job is registered
//             before the start signals are sent (a row can arrive at once).
//   next      rows are read from the result job until every producer ended.
//   released  (release) no result job: it left the registry and its memory
//             was returned. A later begin starts a new execution with a new
//             query id; a later init does the same.
//
// Invariants:
//  1. While the result job is held, every job of the query is reachable
//     through the job list and the processing elements, so a cancel finds
//     them all.
//  2. The result job leaves the registry before its memory is returned, on
//     every path (errors included): no message can reach a freed job.
//  3. The query's jobs are cancelled whenever the execution ends before its
//     producers did (a stop before the end, an error) or after a job ended
//     early (a row limit): jobs upstream of it may still run. A drained
//     execution without an early end cancels nothing.
//  4. A decoded value longer than 8 bytes points into the received buffer
//     and is valid until the next call of next; none is copied.
#define LM_CALL_UP  // the job layer is a seam here (runtime/seam.h)
#include "sql/exec/ej_collect.h"

#include <cstring>
#include <new>

#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "cluster/jobs/with_ej.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/query_id.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

// The job classes' type information lives with the job layer, which a
// program may lack (it is a seam here); the sanitizer's dynamic type check of
// calls and member reads through a job would need it, so the routines that
// touch the result job go without that one check.
#define LM_NO_VPTR __attribute__((no_sanitize("vptr")))

enum { ERR_NODE_LOST = 1125 };  // "集群节点失效导致任务失败"
enum { MODE_SINGLE_TARGET = 6 };

struct CollWork {
    ScanWork h;              // row_cnt: rows delivered; cells: the result cells
    EjResult* result;
    PE target;               // this node, unit 0
    uint64_t query_id;
    uint16_t result_step;    // the child's step + 2, a step no operator uses
    uint8_t finished;        // the result job saw the end, or was released
    uint8_t fired;           // begin fanned this execution out
    uint8_t own_pes;         // pes allocated by init, not the caller's
    XVector<EjeNode> jobs;   // filled by the child's run
    int32_t pe_num;
    PE* pes;
    LMVar* child_cells;      // the child's output cells, filled by decoding
    int32_t child_num;
};

CollWork* cw(Scan* s, char* work) { return (CollWork*)(work + s->work_off); }

// The registry's routines, the job base's row reader and alloc_work_pe come
// with the job layer, all or none.
bool job_layer_bound() {
    SRow* (DataEj::*read)(int) = &DataEj::get_srow;
    return alloc_work_pe && reg_ejector && unreg_ejector && fire_ejectors && cancel_ejectors && read;
}

void free_cell_array(LMVar*& cells, int n) {
    if (!cells) return;
    for (int i = 0; i < n; i++) ReleaseVar(&cells[i]);
    mc_free(cells);
    cells = nullptr;
}

// The result job out of the registry, its buffers freed, its memory
// returned (invariant 2), even when clearing it fails.
LM_NO_VPTR void drop_result(CollWork* w, char* work) {
    EjResult* r = w->result;
    w->result = nullptr;
    w->finished = 1;
    unreg_ejector(r);
    DataEj* base = r;
    try {
        base->clear(work);
    } catch (...) {
        base->~DataEj();
        mc_free(r);
        throw;
    }
    base->~DataEj();
    mc_free(r);
}

// Ends the execution's jobs (when `cancel`) and drops the result job.
void release(CollWork* w, char* work, bool cancel) {
    if (!w->result) return;
    if (cancel) {
        try {
            cancel_ejectors(w->jobs, w->pe_num, w->pes, w->query_id);
        } catch (...) {
            drop_result(w, work);
            throw;
        }
    }
    drop_result(w, work);
}

// Invariant 3: the jobs may still run unless every producer ended and none
// ended early.
LM_NO_VPTR bool must_cancel(CollWork* w) { return w->result && (!w->finished || w->result->early_end); }

void free_exec(CollWork* w, int target_num) {
    free_cell_array(w->h.cells, target_num);
    w->jobs.clear();
    if (w->own_pes && w->pes) mc_free(w->pes);
    w->pes = nullptr;
    w->pe_num = 0;
    w->own_pes = 0;
}

// Steps shared by both inits. pes null: n processing elements are drawn
// from the table here.
LM_NO_VPTR void new_exec(EjCollector* c, char* work, uint64_t qid, int32_t n, PE* pes) {
    CollWork* w = cw(c, work);
    // An execution still held is ended first: its jobs must not run on for a
    // slice that no longer knows them.
    release(w, work, must_cancel(w));
    free_exec(w, c->target_num);
    free_cell_array(w->child_cells, w->child_num);
    memset((void*)w, 0, sizeof *w);
    MemCtx* mem = curr_mem();
    w->h.cells = (LMVar*)mc_alloc0(mem, sizeof(LMVar) * (c->target_num > 0 ? c->target_num : 1));
    w->target.node_id = (uint16_t)my_node_id;
    w->target.unit = 0;
    w->query_id = qid;
    w->result_step = (uint16_t)(c->child->step + 2);
    // The child is never initialised here: its output cells are the
    // collector's, filled by decoding the received rows.
    w->child_num = c->child->target_num;
    w->child_cells = (LMVar*)mc_alloc0(mem, sizeof(LMVar) * (w->child_num > 0 ? w->child_num : 1));
    c->child->wk(work)->cells = w->child_cells;
    if (!pes) {
        w->pes = (PE*)mc_alloc0(mem, (uint32_t)(sizeof(PE) * n));
        w->own_pes = 1;
        w->pe_num = n;
        alloc_work_pe(w->pes, n);
    } else {
        w->pes = pes;
        w->pe_num = n;
    }
    void* m = mc_alloc0(mem, sizeof(EjResult));
    try {
        w->result = new (m) EjResult(qid, w->result_step, 0);
    } catch (...) {
        mc_free(m);
        throw;
    }
    w->result->jobs = &w->jobs;
    w->result->pes_num = w->pe_num;
    w->result->pes = w->pes;
    w->finished = 1;  // nothing runs until begin
}

// Column i of the row into child cell i: an object a cell holds is freed
// first, its own buffer kept; values up to 8 bytes copied, longer ones
// referenced in the received buffer (invariant 4).
void decode_row(const SRow* row, LMVar* cells, int n) {
    for (int i = 0; i < n; i++) {
        LMVar* cell = &cells[i];
        if (cell->flags2 & VAR_OWN_OBJ) ResetVar(cell);
        srow_get_col(row, i, cell);
    }
}

}  // namespace

EjCollector::EjCollector(Scan* c, int32_t n, Eval** t) : Scan(K_EJ_COLLECTOR, sizeof(CollWork)), child(c) {
    target_num = n;
    targets = t;
    degree = c->degree;
    step = c->step;
}

void EjCollector::init(char* work) {
    if (!job_layer_bound()) lm_raise(3, ERR_NO_SUPPORT);
    // No alive work node: nowhere to place a job.
    if (PE_NUM < 1) lm_raise(3, ERR_NODE_LOST);
    int32_t n = child->degree < 1 ? 1 : child->degree;
    if (n > PE_NUM) n = PE_NUM;
    new_exec(this, work, new_query_id(), n, nullptr);
}

void EjCollector::init(char* work, uint64_t qid, int32_t n, PE* pes) {
    if (!job_layer_bound()) lm_raise(3, ERR_NO_SUPPORT);
    if (n < 1 || !pes) lm_raise(3, ERR_NODE_LOST);
    new_exec(this, work, qid, n, pes);
}

LM_NO_VPTR bool EjCollector::begin(char* work) {
    CollWork* w = cw(this, work);
    // A second pass, or one after stop, is a new execution.
    if (!w->result || w->fired) init(work);
    w = cw(this, work);
    w->h.row_cnt = 0;
    try {
        w->fired = 1;
        int32_t producers = child->run(work, w->query_id, w->pe_num, w->pes, w->result_step, w->target,
                                       MODE_SINGLE_TARGET, 0, nullptr, w->jobs, nullptr);
        w->result->inputs[0].producers = producers;
        w->result->started = 1;
        w->finished = 0;
        reg_ejector(w->result);
        fire_ejectors(w->jobs, w->query_id);
    } catch (LMEx&) {
        release(w, work, true);
        throw;
    }
    return true;
}

LM_NO_VPTR bool EjCollector::next(char* work) {
    check_cancel(work);
    CollWork* w = cw(this, work);
    if (!w->result || w->finished || !w->fired) return false;
    try {
        SRow* row = w->result->get_srow(1);
        if (!row) {
            w->finished = 1;
            return false;
        }
        w->h.row_cnt++;
        decode_row(row, w->child_cells, w->child_num);
        eval_targets(work);
    } catch (LMEx&) {
        release(w, work, true);
        throw;
    }
    return true;
}

void EjCollector::pause(char*) {}

void EjCollector::stop(char* work) {
    CollWork* w = cw(this, work);
    release(w, work, must_cancel(w));
    w->finished = 1;
    free_exec(w, target_num);
}

void EjCollector::clean(char* work) {
    CollWork* w = cw(this, work);
    // clean releases memory; jobs that may still run are ended as stop
    // would, or they would go on for a receiver that is gone.
    release(w, work, must_cancel(w));
    w->finished = 1;
    free_exec(w, target_num);
    free_cell_array(w->child_cells, w->child_num);
    child->wk(work)->cells = nullptr;
}

uint64_t EjCollector::query_id(char* work) { return cw(this, work)->query_id; }
int32_t EjCollector::pe_count(char* work) { return cw(this, work)->pe_num; }
const PE* EjCollector::pe_array(char* work) { return cw(this, work)->pes; }

// ---- WITH queries of a parallel statement -------------------------------------------------

namespace {

EjCollector* parallel_root(Scan* root, List* with_qrys) {
    if (!with_qrys || !root || root->kind != K_EJ_COLLECTOR) return nullptr;
    auto* c = (EjCollector*)root;
    return c->child && c->child->degree >= 2 ? c : nullptr;
}

}  // namespace

void ej_with_qrys_prepare(Scan* root, char* work, List* with_qrys) {
    EjCollector* c = parallel_root(root, with_qrys);
    if (!c) return;
    if (!ej_with_prepare) lm_raise(3, ERR_NO_SUPPORT);
    for (List* l = with_qrys; l; l = l->next)
        ej_with_prepare((WithQry*)l->datum.ptr, work, c->query_id(work), c->pe_count(work),
                        (PE*)c->pe_array(work));
}

void ej_with_qrys_clean(Scan* root, char* work, List* with_qrys) {
    EjCollector* c = parallel_root(root, with_qrys);
    if (!c || !ej_with_clean) return;
    for (List* l = with_qrys; l; l = l->next)
        ej_with_clean((WithQry*)l->datum.ptr, c->query_id(work), c->pe_count(work), (PE*)c->pe_array(work));
}

