// The count node (936): a table's row count, from its stores' row counters
// when they equal what this transaction would see, else by a scan.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/exec/count_star.h"

#include <new>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "storage/rows/table_row.h"

namespace {

enum { ERR_TAB_REOPEN = 1126 };  // 5235

// The rows a sequential scan of the table returns to this transaction, with
// an operator and work area of its own.
int64_t scan_count(Table* t) {
    Thd* th = curr_thd();
    MemCtx* mem = create_link_mem(curr_mem(), false);
    struct Run {
        Thd* th;
        MemCtx* mem;
        MemCtx* saved_mem;
        int32_t saved_size;
        SeqScan* op = nullptr;
        char* work = nullptr;
        ~Run() {
            if (op) {
                op->stop(work);
                op->clean(work);
            }
            th->curr_mem = saved_mem;
            th->work_area_size = saved_size;
            clear_link_mem(mem);
            mc_free(mem);
        }
    } run{th, mem, th->curr_mem, th->work_area_size};
    th->curr_mem = mem;
    th->work_area_size = 0;
    auto* op = new (mc_alloc0(mem, sizeof(SeqScan))) SeqScan(mem, t, nullptr, 0, nullptr, nullptr, false, false);
    run.work = (char*)mc_alloc0(mem, (uint32_t)th->work_area_size + 8);
    op->init(run.work);
    run.op = op;
    int64_t n = 0;
    if (op->begin(run.work))
        while (op->next(run.work)) n++;
    return n;
}

}  // namespace

bool count_table_kind_ok(const Table* t) {
    if (!t || t->org_kind != ORG_HEAP || t->temp_type != TEMP_NONE || t->head.is_sys || !t->gsto_nos) return false;
    if (t->vpd_policies || t->lls_pid) return false;
    for (int i = 0; i < t->field_num; i++)
        if (t->fields && t->fields[i].is_label) return false;
    return true;
}

bool reads_at_clock() {
    TransCtl* ctl = curr_trans();
    return ctl && ctl->active && ctl->snap_clock;
}

bool stored_count_exact(const Table* t) {
    int64_t (*stored)(Table*) = settled_table_row_num;
    if (!count_table_kind_ok(t) || !stored) return false;  // harmless: the count is then made by a scan
    TransCtl* ctl = curr_trans();
    // A read committed statement with a clock of its own (a cluster's
    // read-only statement) reads the rows committed before that clock on
    // every node: the counters, which move with each node's commits as they
    // land, may stand between two of them.
    return ctl && ctl->active && ctl->iso_level == 1 && !reads_at_clock();
}

Eval* make_count_star(MemCtx* mem, int db_id, int table_id) {
    auto* n = (CountStarEval*)mc_alloc0(mem, sizeof(CountStarEval));
    n->tag = EV_COUNT_STAR;
    n->type = TYPE_I8;
    n->db_id = db_id;
    n->table_id = table_id;
    return n;
}

void compute_count_star(CountStarEval* n, LMVar* res) {
    Table* t = open_table(n->db_id, n->table_id, LOCK_IS);
    if (!t) lm_raise(3, ERR_TAB_REOPEN, n->table_id);
    // A policy or label the table gained after the plan was made filters
    // its rows: the plan no longer fits the table.
    if (!count_table_kind_ok(t)) lm_raise(3, ERR_TAB_REOPEN, n->table_id);
    int64_t rows = stored_count_exact(t) ? settled_table_row_num(t) : -1;
    // Counters that cannot tell (a commit whose rows are not visible yet
    // moved one, or one lost count): the rows are counted instead.
    set_i8(res, rows >= 0 ? rows : scan_count(t));
}
