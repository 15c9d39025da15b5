// DELETE execution: per source row the RETURNING values (over the row before
// it goes), the ROWID and the old values the table's indexes and
// constraints need, the change limit and delete_table_row; the 'D' reply
// with the count for clients of protocol 200 on. Bulk execution runs the
// source once per parameter group and counts groups.
//
// A row the source delivers twice (a join) is deleted and counted once:
// delete_table_row answers a negative status for a row this transaction
// already deleted. Row locks are taken by the source's scan of the target,
// or, through a view kept whole, here by ROWID (chg::relock_row).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <alloca.h>

#include <cstring>
#include <optional>

#include "catalog/table.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/trigger.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/dml_into.h"
#include "sql/cursor.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec_change.h"
#include "sql/plan_update.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum { ERR_NO_ROW_POS = 946 };

struct OldRow {
    Record* rec;
    ~OldRow() {
        chg::release_row(rec);
        mc_free(rec);
    }
};

bool stmt_trigger(Table* t, int timing) {
    if (!try_run_trigger) {
        if (t->triggers) lm_raise(3, ERR_NO_SUPPORT);  // a trigger the program cannot run
        return false;
    }
    return try_run_trigger(t, chg::TRIG_STMT, TRIG_DELETE, timing, nullptr, nullptr, false, nullptr);
}

// The old row of the current source row.
void compute_old(DeleteNode* node, Record* old, char* work) {
    LMVar* c = rec_cells(old);
    for (int i = 0; i < node->col_num; i++) {
        if (node->old_values[i])
            compute_expr(node->old_values[i], &c[i], work);
        else
            SetNull(&c[i]);
    }
}

// RETURNING of the row about to go; INTO targets of procedural code take
// the values.
void returning(DeleteNode* node, LMVar* results, char* work) {
    if (node->target_num <= 0) return;
    for (int i = 0; i < node->target_num; i++) compute_expr(node->targets[i].eval, &results[i], work);
    if (node->into_num > 0) dml_into(node->target_num, node->targets, results);
    for (int i = 0; i < node->target_num; i++) ReleaseVar(&results[i]);
}

// One run of the source from init to stop; the rows deleted come back.
int64_t run_source(DeleteNode* node, Table* t, Record* old, LMVar* results, char* work, bool rowwise) {
    Scan* root = node->root;
    Thd* th = curr_thd();
    int64_t count = 0;
    // Without RETURNING, a view kept whole or a cursor, the rows whose
    // major copy is on another node go there in batches. A queued row
    // counts as a change of the transaction at once (so the change limit
    // stops the statement at the row it would stop at row by row) and as a
    // row of the statement once its delete is done; a row this transaction
    // had deleted already gives its change back.
    struct Done {
        int64_t* count;
        static void done(void* ctx, int st) {
            if (st == 0) {
                (*((Done*)ctx)->count)++;
            } else if (TransCtl* ctl = curr_thd()->curr_trans) {
                if (ctl->modify_count > 0) ctl->modify_count--;
            }
        }
    } counted{&count};
    DelBatch* batch = rowwise && node->target_num <= 0 && !node->relock && !node->pick
                          ? del_batch_open(t, node->stmt_flags, &Done::done, &counted)
                          : nullptr;
    MemCtx* locked = nullptr;  // see chg::lock_and_read
    struct FreeLocked {
        MemCtx*& m;
        ~FreeLocked() { chg::free_locked(m); }
    } free_locked{locked};
    root->init(work);
    try {
        if (root->begin(work)) {
            while (root->next(work)) {
                // An error a nested step recorded without raising ends the
                // statement here.
                if (th->err_level > 2) lm_raise0();
                ROWID rowid{};
                if (!chg::eval_rowid(node->rowid, work, rowid)) lm_raise(3, ERR_NO_ROW_POS);
                // At a cursor through a view kept whole: only the view's row there.
                if (node->pick && !chg::at_cursor_row(node->pick, t, rowid)) continue;
                if (node->relock) {
                    // Through a view kept whole: a row that no longer meets
                    // its own conditions is left alone.
                    std::optional<chg::CurrentRow> cur;
                    if (!chg::relock_row(root, work, t, rowid, node->recheck, &locked, cur)) continue;
                    compute_old(node, old, work);
                    if (rowwise) returning(node, results, work);
                } else if (rowwise) {
                    returning(node, results, work);
                }
                if (!node->relock) compute_old(node, old, work);
                chg::check_change_limit(node->stmt_flags);
                if (!rowwise) chg::count_change();
                int st = batch ? delete_table_row_batched(batch, rowid, old)
                               : delete_table_row(t, rowid, old, node->stmt_flags);
                if (st == DEL_QUEUED) {
                    chg::count_change();
                } else if (rowwise && st == 0) {
                    count++;
                    chg::count_change();
                }
            }
        }
        del_batch_flush(batch);
    } catch (...) {
        del_batch_drop(batch);
        chg::abort_source(root, work);
        throw;
    }
    root->stop(work);
    root->clean(work);
    return count;
}

// DELETE ... WHERE CURRENT OF: the cursor's current row of the table, read
// as stored, gives RETURNING and the old values; a cursor without a
// current row deletes nothing.
int64_t delete_at_cursor(DeleteNode* node, Table* t, Record* old, LMVar* results, char* work) {
    ROWID rowid{};
    if (!cursor_position(node->cursor, t, rowid.w)) return 0;
    // Through a join view every table's row at the cursor, side by side.
    Record* stored = node->cursor_rows ? chg::cursor_rows(node->cursor, node->cursor_rows, ERR_NO_ROW_POS)
                                       : load_table_ai_row(t, rowid);
    if (!stored && node->cursor_rows) return 0;
    if (!stored) lm_raise(3, ERR_NO_ROW_POS);
    {
        chg::CurrentRow cur(stored);
        // Through a view: a row it does not show is not deleted.
        if (!cond_true(node->cursor_filter, work)) return 0;
        for (int i = 0; i < node->target_num; i++) compute_expr(node->targets[i].eval, &results[i], work);
        // INTO targets of procedural code take the values.
        if (node->target_num > 0 && node->into_num > 0) dml_into(node->target_num, node->targets, results);
        for (int i = 0; i < node->target_num; i++) ReleaseVar(&results[i]);
        compute_old(node, old, work);
    }
    chg::check_change_limit(node->stmt_flags);
    chg::count_change();
    return delete_table_row(t, rowid, old, node->stmt_flags) == 0 ? 1 : 0;
}

// A DELETE of a view handed to its INSTEAD OF triggers: a statement-level
// one takes the whole statement; else the source's rows, read whole before
// the first trigger runs (what a trigger changes is never under the open
// scan), go to the row triggers as OLD one by one. Every row handed counts.
int64_t delete_view_rows(DeleteNode* node, Record* old, LMVar* results, char* work) {
    auto* v = (View*)node->view;
    Scan* root = node->root;
    List* held = nullptr;
    int64_t count = 0;
    try {
        root->init(work);
        try {
            if (root->begin(work))
                while (root->next(work)) {
                    if (results) {
                        // RETURNING over the source row; INTO targets of
                        // procedural code take the values.
                        for (int i = 0; i < node->target_num; i++)
                            compute_expr(node->targets[i].eval, &results[i], work);
                        if (node->into_num > 0) dml_into(node->target_num, node->targets, results);
                        for (int i = 0; i < node->target_num; i++) ReleaseVar(&results[i]);
                    }
                    compute_old(node, old, work);
                    held = lappend(held, chg::copy_row(old));
                    chg::release_row(old);
                }
        } catch (...) {
            chg::abort_source(root, work);
            throw;
        }
        root->stop(work);
        root->clean(work);
        for (List* c = held; c; c = c->next) {
            auto* row = (Record*)c->datum.ptr;
            try_run_view_trigger(v, TRIG_ROW, TRIG_DELETE, nullptr, row);
            c->datum.ptr = nullptr;
            chg::free_row(row);
            count++;
        }
    } catch (...) {
        chg::ErrSlot slot;
        chg::free_rows(held);
        chg::release_row(old);
        slot.restore();
        throw;
    }
    chg::free_rows(held);
    return count;
}

int64_t delete_view(DeleteNode* node, Record* old, LMVar* results, char* work) {
    if (!try_run_view_trigger) lm_raise(3, ERR_NO_SUPPORT);
    if (try_run_view_trigger((View*)node->view, chg::TRIG_STMT, TRIG_DELETE, nullptr, nullptr)) return 0;
    return delete_view_rows(node, old, results, work);
}

// The bulk form: the source runs once per parameter group, its rows handed
// to the view's INSTEAD OF row triggers; the count is the groups done
// (none when a statement-level trigger took the statement), which a
// failing group's error follows.
int64_t bulk_delete_view(DeleteNode* node, Record* old, char* work, int32_t wsize, int32_t groups) {
    Thd* th = curr_thd();
    if (node->target_num > 0 || node->cursor) lm_raise(3, ERR_NO_SUPPORT);
    if (!try_run_view_trigger) lm_raise(3, ERR_NO_SUPPORT);
    if (try_run_view_trigger((View*)node->view, chg::TRIG_STMT, TRIG_DELETE, nullptr, nullptr)) return 0;
    auto* first = (LMParam*)th->params;
    int32_t done = 0;
    try {
        for (int32_t k = 0; k < groups; k++) {
            th->params = first + (int64_t)k * th->param_num;
            memset(work, 0, (size_t)wsize);
            delete_view_rows(node, old, nullptr, work);
            done++;
        }
    } catch (...) {
        chg::ErrSlot slot;
        th->params = first;
        chg::set_result(th->dbc, done);
        chg::send_count(th->dbc, 'D', (uint32_t)done);
        slot.restore();
        throw;
    }
    th->params = first;
    return done;
}

}  // namespace

void do_table_delete(DeleteNode* node) {
    Thd* th = curr_thd();
    if (node->view) {
        int32_t groups = th->param_groups;
        if (groups > 1) th->param_groups = 0;
        DBC* dbc = th->dbc;
        if (th->err_level > 2) clear_thd_error();
        int32_t wsize = chg::Work::size(node);
        chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
        OldRow old{make_record(curr_mem(), node->col_num)};
        chg::set_result(dbc, 0);
        int nt = node->target_num;
        LMVar* results = nt > 0 ? (LMVar*)alloca(sizeof(LMVar) * (size_t)nt) : nullptr;
        if (results) memset(results, 0, sizeof(LMVar) * (size_t)nt);
        int64_t count = groups > 1 ? bulk_delete_view(node, old.rec, w.area, wsize, groups)
                                   : delete_view(node, old.rec, results, w.area);
        chg::set_result(dbc, count);
        chg::send_count(dbc, 'D', (uint32_t)count);
        chg::release_db_lock();
        return;
    }
    if (th->param_groups > 1) return do_bulk_table_delete(node);
    DBC* dbc = th->dbc;
    // A statement error left recorded by an earlier statement is not this one's.
    if (th->err_level > 2) clear_thd_error();
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    int nt = node->target_num;
    LMVar* results = (LMVar*)alloca(sizeof(LMVar) * (size_t)(nt > 0 ? nt : 1));
    memset(results, 0, sizeof(LMVar) * (size_t)(nt > 0 ? nt : 1));
    Table* t = chg::target_table(node->table, node->db_id, node->table_id);
    chg::set_result(dbc, 0);
    chg::refuse_target(t, false, ERR_DEL_SYS_TAB);
    OldRow old{make_record(curr_mem(), node->col_num)};
    int64_t count = 0;
    if (node->cursor) {
        // No statement-level triggers at a cursor's row.
        count = delete_at_cursor(node, t, old.rec, results, w.area);
        chg::set_result(dbc, count);
    } else {
        // No statement-level triggers at a cursor's row, also through a view.
        if (node->pick || !stmt_trigger(t, TRIG_BEFORE)) count = run_source(node, t, old.rec, results, w.area, true);
        chg::set_result(dbc, count);
        if (!node->pick) stmt_trigger(t, TRIG_AFTER);
    }
    chg::send_count(dbc, 'D', (uint32_t)count);
    chg::release_db_lock();
}

void do_bulk_table_delete(DeleteNode* node) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    int32_t groups = th->param_groups;
    th->param_groups = 0;
    if (th->err_level > 2) clear_thd_error();
    if (node->target_num > 0 || node->cursor || node->pick) lm_raise(3, ERR_NO_SUPPORT);
    Table* t = chg::target_table(node->table, node->db_id, node->table_id);
    chg::refuse_target(t, true, ERR_DEL_SYS_TAB);
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    OldRow old{make_record(curr_mem(), node->col_num)};
    int32_t done = 0;
    if (!stmt_trigger(t, TRIG_BEFORE) && groups >= 1) {
        // Each group's Evals read the parameters of the group the thread's
        // parameters point at; the first group is restored after.
        auto* first = (LMParam*)th->params;
        try {
            for (int32_t k = 0; k < groups; k++) {
                th->params = first + (int64_t)k * th->param_num;
                memset(w.area, 0, (size_t)wsize);
                run_source(node, t, old.rec, nullptr, w.area, false);
                done++;
            }
        } catch (...) {
            chg::ErrSlot slot;
            th->params = first;
            chg::send_count(dbc, 'D', (uint32_t)done);
            slot.restore();
            throw;
        }
        th->params = first;
    }
    chg::set_result(dbc, done);
    stmt_trigger(t, TRIG_AFTER);
    chg::send_count(dbc, 'D', (uint32_t)done);
    chg::release_db_lock();
}
