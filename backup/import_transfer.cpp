// Table transfer: the rows of a query copied into an existing table through
// the batch inserter, as the table store rebuild of ALTER TABLE and REBUILD
// runs it ("IMPORT TABLE to(targets) FROM SELECT values FROM from;").
//
// The statement is analysed and planned as the INSERT ... SELECT of the
// same columns would be, so every value goes through the assignment
// conversion of its column and a column without a target takes its
// default. The rows then bypass the ordinary insert path: the table's index
// list is detached (the bulk insert keeps no index entries), the rows go to
// TableImport1, and each index is built again over the rows afterwards. An
// index-organised table has no index but its organising one, which holds
// the rows: they go to TableImport2 (insert tasks, committing as they go:
// the new stores are dropped whole when the statement fails) in key order
// of the organising index.
//
// Invariants:
//  1. The index list is back on the descriptor on every exit.
//  2. When the copy fails, the detached indexes are built again over the
//     rows the table then holds before the error goes on: no index misses a
//     row that the failed copy stored. An index whose build fails too is
//     marked not valid in the descriptor (its entries cannot be trusted).
//  3. Nothing is written before the statement is planned: mapping errors
//     leave the table untouched.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "backup/bulk_load.h"
#include "backup/stream_int.h"

#include <cstring>
#include <new>

#include "backup/import_int.h"
#include "backup/table_import.h"
#include "catalog/col_stats.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec_change.h"
#include "sql/gram_support.h"
#include "sql/ddl_truncate.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"

namespace {

// The planned INSERT of the IMPORT statement's table, columns and query.
InsertNode* plan_transfer(MemCtx* ctx, const char* text) {
    List* stmts = parse_str(text, false, 0);
    auto* imp = stmts ? (ImportStmt*)stmts->datum.ptr : nullptr;
    if (!imp || nodeTag(imp) != T_ImportStmt || imp->kind != 5 || !imp->query) lm_raise(3, ERR_NO_SUPPORT);
    auto* rel = makeNode(TabNode, T_TabNode);
    rel->name = imp->name;
    auto* ins = makeNode(InsertStmt, T_InsertStmt);
    ins->relation = (Node*)rel;
    ins->cols = imp->cols;
    ins->query = imp->query;
    ins->wait = -2;
    Query* q = parse_insert(ins, PREPARE_DIRECT, nullptr);
    auto* node = (InsertNode*)plan(ctx, q);
    if (!node || node->tag != (NodeTag)884 || !node->root || !node->value_rows) lm_raise(3, ERR_NO_SUPPORT);
    return node;
}

}  // namespace

int64_t import_table_for_transfer(Table* to, const char* text, bool with_lobs) {
    if (!to || !text) lm_raise(3, ERR_TAB_NO_EXIST, "");
    if (to->org_kind != ORG_HEAP && to->org_kind != ORG_INDEX) lm_raise(3, ERR_NO_SUPPORT);
    Thd* thd = curr_thd();
    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    bulk::RunMem run_guard{thd, run, caller};
    thd->curr_mem = run;

    InsertNode* node = plan_transfer(run, text);
    Table* t = chg::target_table(node->table, node->db_id, node->table_id);
    if (t != to) lm_raise(3, ERR_NO_SUPPORT);
    bool iot = t->org_kind == ORG_INDEX;
    int32_t n = node->column_count;
    auto** evals = (Eval**)node->value_rows->datum.ptr;
    chg::Work w(node, nullptr);
    char* work = w.area;
    Record* rec = make_record(run, n);
    LMVar* cells = rec_cells(rec);
    LMVar scratch{};
    Scan* root = node->root;

    // Invariant 1: the list comes back on every exit.
    struct Detached {
        Table* t;
        List* saved;
        ~Detached() { t->indexes = saved; }
    } detached{t, t->indexes};
    int64_t rows = 0;
    bool root_done = false;
    TableImport* imp = nullptr;
    TableImport1* heap = nullptr;
    try {
        t->indexes = nullptr;
        if (iot)
            imp = new (mc_alloc0(run, sizeof(TableImport2))) TableImport2(t);
        else {
            // The indexes are built below within this transaction, so a
            // store with a copy elsewhere may take ordinary inserts.
            heap = new (mc_alloc0(run, sizeof(TableImport1))) TableImport1(t);
            heap->take_rows_in_transaction();
            imp = heap;
        }
        root->init(work);
        if (root->begin(work))
            while (root->next(work)) {
                for (int32_t i = 0; i < n; i++) {
                    LMVar* v = &cells[i];
                    if (evals[i]) {
                        compute_expr(evals[i], &scratch, work);
                        CopyVar(run, v, &scratch);
                        ResetVar(&scratch);
                    } else {
                        get_default_val(t, rec, i);
                    }
                    bulk::mark_filled(v);
                }
                check_insert_record(t, rec);
                if (with_lobs)
                    try_insert_blob(t, rec, 2);
                else
                    try_insert_mblob(t, rec, 2);
                imp->insert(rec);
                chg::release_row(rec);
                rows++;
            }
        root->stop(work);
        root->clean(work);
        root_done = true;
        imp->flush();
        if (heap) heap->attach_stores();
    } catch (LMEx&) {
        ErrSlot err;
        ReleaseVar(&scratch);
        chg::release_row(rec);
        if (!root_done) chg::abort_source(root, work);
        if (imp) {
            // The rows handed over are stored, then the indexes cover them.
            try {
                imp->flush();
            } catch (LMEx&) {
            }
            imp->~TableImport();
        }
        t->indexes = detached.saved;
        bulk::rebuild_after_failure(t);
        err.restore();
        throw;
    }
    imp->~TableImport();
    t->indexes = detached.saved;

    // The row count and the column statistics: a failure leaves them as
    // they are.
    try {
        int64_t (*count_rows)(Table*, bool, bool) = get_table_row_num;
        int64_t count = count_rows ? count_rows(t, false, true) : 0;
        if (count > 0) t->record_num = count;
        compute_field_repeat(t);
    } catch (LMEx&) {
        clear_thd_error();
    }
    for (List* l = t->indexes; l; l = l->next) bulk::build_one(t, (Index*)l->datum.ptr, 0);
    return rows;
}
