// UPDATE execution: per source row and per target group, the old row read
// from the source, the new row made of the assigned values and shallow
// copies of the kept ones, the change limit and update_table_row; the 'U'
// reply with the count for clients of protocol 200 on. Bulk execution runs
// the source once per parameter group and counts groups.
//
// The two working rows are allocated once per statement with as many cells
// as the widest target; a kept cell of the new row shares the old cell's
// value and owns nothing, so releasing the new row frees only what the
// assignments made. Row locks are taken by the source: the target's scan
// locks every row it delivers (waiting for a holder and reading the row
// again after it); through a view kept whole the change locks its row by
// ROWID instead and reads it there (chg::relock_row). Rows changed
// before an error stay in the transaction: undoing them is the statement
// frame's business.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <alloca.h>

#include <cstring>
#include <new>
#include <optional>

#include "catalog/constraint.h"
#include "catalog/table.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/trigger.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "sql/dml_into.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec/sublink.h"
#include "sql/exec_change.h"
#include "sql/plan_update.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"

namespace {

enum { ERR_NO_ROW_POS = 848 };
enum : uint8_t { VAR_ASSIGNED = 0x02 };

using chg::ErrSlot;
using chg::GroupRun;

// A cell of the new row that keeps the old value: the same value words,
// nothing owned.
void keep_cell(LMVar* nw, const LMVar* old) {
    nw->len = old->len;
    nw->flags = old->flags;
    nw->value = old->value;
    nw->flags2 = (uint8_t)(old->flags2 & ~VAR_OWN_OBJ);
    nw->buf = nullptr;
    nw->buf_size = 0;
}

// Computes the SET value of column i into the new row's cell; an error of a
// statement's level names the column.
void compute_value(GroupRun& r, int i, LMVar* cell, char* work) {
    try {
        compute_expr(r.g->set_values[i], cell, work);
    } catch (LMEx& e) {
        chg::column_value_error(e, r.table, i);
    }
}

}  // namespace

void chg::read_old_row(GroupRun& r, Record* old, char* work) {
    UpdateGroup* g = r.g;
    LMVar* oc = rec_cells(old);
    for (int i = 0; i < g->col_num; i++) {
        if (g->old_values[i])
            compute_expr(g->old_values[i], &oc[i], work);
        else
            SetNull(&oc[i]);
    }
}

void chg::make_new_row(GroupRun& r, Record* old, Record* nw, LMVar* multi, char* work) {
    UpdateGroup* g = r.g;
    LMVar* oc = rec_cells(old);
    LMVar* nc = rec_cells(nw);
    Thd* th = curr_thd();
    for (int i = 0; i < g->col_num; i++) {
        LMVar* v = &nc[i];
        if (g->set_values[i]) {
            bool from_multi = multi && g->set_kind[i] == UPD_SUBCOL;
            if (from_multi && var_is_null(multi)) {
                // The sub-query gave no row: every column it assigns is NULL.
                SetNull(v);
            } else if (from_multi) {
                SRow* saved = th->cur_srow;
                th->cur_srow = (SRow*)var_data(multi);
                try {
                    compute_value(r, i, v, work);
                } catch (...) {
                    th->cur_srow = saved;
                    throw;
                }
                th->cur_srow = saved;
            } else {
                compute_value(r, i, v, work);
            }
            // A column whose ON_NULL rule covers UPDATE takes its default
            // for a NULL.
            if (var_is_null(v) && r.table->fields[i].on_null == 2) get_default_val(r.table, nw, i);
        } else if (g->set_kind[i] == UPD_NOW) {
            set_i8(v, sys_time_us);
        } else if (g->set_kind[i] == UPD_DEFAULT) {
            // A NOT NULL column without a default stays NULL here, so that
            // its check refuses the row rather than keeping the old value.
            SetNull(v);
            get_default_val(r.table, nw, i);
        } else {
            keep_cell(v, &oc[i]);
            continue;
        }
        v->flags2 |= VAR_ASSIGNED;
    }
}

namespace {

// The group's old values as the source read them, and its new row.
void make_rows(GroupRun& r, Record* old, Record* nw, LMVar* multi, char* work) {
    UpdateGroup* g = r.g;
    old->col_num = nw->col_num = (int16_t)g->col_num;
    chg::read_old_row(r, old, work);
    chg::make_new_row(r, old, nw, multi, work);
}

// Changes the row of one group; false when the group is skipped, or when
// the row is one this run already moved.
bool update_group(UpdateNode* node, GroupRun& r, Record* old, Record* nw, LMVar* multi, char* work, ROWID& last,
                  bool same_row_check, chg::PosSet& moved, chg::PosSet& seen, UpdBatch* batch = nullptr) {
    if (r.skip) return false;
    UpdateGroup* g = r.g;
    if (g->view) {
        // The old and new rows of the view go to its INSTEAD OF triggers.
        make_rows(r, old, nw, multi, work);
        r.held = lappend(lappend(r.held, chg::copy_row(nw)), chg::copy_row(old));
        return true;
    }
    ROWID rowid{};
    if (!chg::eval_rowid(g->rowid, work, rowid)) lm_raise(3, ERR_NO_ROW_POS);
    if (chg::moved_here(moved, rowid)) return false;
    // At a cursor through a view kept whole: only the view's row there.
    if (node->pick && !chg::at_cursor_row(node->pick, r.table, rowid)) return false;
    if (same_row_check && rowid.w[0] == last.w[0]) lm_raise(3, ERR_UPDATE_SAME_ROW);
    // A hierarchy may give one row several times, each time with the
    // values the source read before the first change: a second change
    // would undo or repeat the first one.
    // The row counts as met once it is changed: a meeting that leaves it
    // (gone, or no longer meeting its conditions) changes nothing.
    if (g->once && seen.has(rowid.w[0])) lm_raise(3, ERR_UPDATE_SAME_ROW);
    if (g->relock) {
        // Through a view kept whole: a row that no longer meets its own
        // conditions is left alone.
        std::optional<chg::CurrentRow> cur;
        if (!chg::relock_row(node->root, work, r.table, rowid, g->recheck, &r.locked, cur)) return false;
        make_rows(r, old, nw, multi, work);
    } else {
        make_rows(r, old, nw, multi, work);
    }
    if (g->view_check) check_view_cond(r.table, g->view_check, nw);
    chg::check_change_limit(node->stmt_flags);
    chg::count_change();
    ROWID now = batch ? update_table_row_batched(batch, rowid, old, nw)
                      : update_table_row(r.table, rowid, old, nw, true, node->stmt_flags);
    // A queued row's move is noted at its flush, before the source goes on
    // (a row moved there was not in the source before).
    if (r.table->org_kind == ORG_HEAP && !is_upd_queued(now)) chg::note_move(moved, rowid, now);
    if (node->pick) cursor_moved(node->pick, r.table, now.w);
    if (g->once) seen.add(rowid.w[0]);
    last = rowid;
    return true;
}

// RETURNING over the new row (the target's columns) and the source row.
void compute_returning(UpdateNode* node, Record* nw, const ROWID& rowid, LMVar* results, char* work) {
    {
        chg::CurrentRow cur(nw, &rowid);
        for (int i = 0; i < node->target_num; i++) compute_expr(node->targets[i].eval, &results[i], work);
    }
    // INTO targets of procedural code take the values.
    if (node->into_num > 0) dml_into(node->target_num, node->targets, results);
    for (int i = 0; i < node->target_num; i++) ReleaseVar(&results[i]);
}

struct Rows {
    Record* old;
    Record* nw;
    LMVar multi{};
    ~Rows() {
        chg::release_row(nw);
        chg::release_row(old);
        ReleaseVar(&multi);
        mc_free(nw);
        mc_free(old);
    }
};

// UPDATE ... WHERE CURRENT OF: the cursor's current row of the target,
// read as stored, is the row the old and the SET values read; RETURNING
// reads the new row. A cursor without a current row changes nothing. A row
// that moves takes the cursor's position with it.
int64_t update_at_cursor(UpdateNode* node, GroupRun* runs, int n, Rows& rows, LMVar* results, char* work) {
    int64_t count = 0;
    for (int k = 0; k < n; k++) {
        GroupRun& r = runs[k];
        UpdateGroup* g = r.g;
        ROWID rowid{};
        if (r.skip || !cursor_position(node->cursor, r.table, rowid.w)) continue;
        // Through a join view every table's row at the cursor, side by side.
        Record* stored = node->cursor_rows ? chg::cursor_rows(node->cursor, node->cursor_rows, ERR_NO_ROW_POS)
                                           : load_table_ai_row(r.table, rowid);
        if (!stored && node->cursor_rows) continue;
        if (!stored) lm_raise(3, ERR_NO_ROW_POS);
        {
            chg::CurrentRow cur(stored);
            // Through a view: a row it does not show is not changed.
            if (!cond_true(node->cursor_filter, work)) continue;
            make_rows(r, rows.old, rows.nw, nullptr, work);
        }
        if (g->view_check) check_view_cond(r.table, g->view_check, rows.nw);
        chg::check_change_limit(node->stmt_flags);
        chg::count_change();
        ROWID now = update_table_row(r.table, rowid, rows.old, rows.nw, true, node->stmt_flags);
        cursor_moved(node->cursor, r.table, now.w);
        if (node->target_num > 0) compute_returning(node, rows.nw, now, results, work);
        chg::release_row(rows.nw);
        count++;
    }
    return count;
}

void open_groups(UpdateNode* node, GroupRun* runs, bool bulk) {
    int k = 0;
    for (List* c = node->groups; c; c = c->next, k++) {
        auto* g = (UpdateGroup*)c->datum.ptr;
        runs[k].g = g;
        runs[k].table = chg::target_table(g->table, g->db_id, g->table_id);
        runs[k].skip = false;
        runs[k].held = nullptr;
        runs[k].locked = nullptr;
        if (g->table) chg::refuse_target(g->table, bulk, ERR_MODI_SYS_TAB);
    }
}

void stmt_triggers(GroupRun* runs, int n, int timing) {
    for (int k = 0; k < n; k++) {
        if (!runs[k].g->view || timing != TRIG_BEFORE) continue;
        // A view's INSTEAD OF statement trigger takes the whole statement.
        if (!try_run_view_trigger) lm_raise(3, ERR_NO_SUPPORT);
        runs[k].skip = try_run_view_trigger((View*)runs[k].g->view, chg::TRIG_STMT, TRIG_UPDATE, nullptr, nullptr);
    }
    if (!try_run_trigger) {
        for (int k = 0; k < n; k++)
            if (runs[k].table->triggers) lm_raise(3, ERR_NO_SUPPORT);  // a trigger the program cannot run
        return;
    }
    for (int k = 0; k < n; k++) {
        if (runs[k].g->view) continue;
        bool instead = try_run_trigger(runs[k].table, chg::TRIG_STMT, TRIG_UPDATE, timing, nullptr, nullptr, false,
                                       nullptr);
        if (timing == TRIG_BEFORE) runs[k].skip = instead;
    }
}

// The row image of the multi-column sub-query is made per source row in
// the statement's context and owned by no cell: it goes once used, unless
// it is the row the predicate keeps itself.
void drop_sub_row(UpdateNode* node, LMVar& cell, char* work) {
    if (var_is_null(&cell) || cell.buf || !(cell.flags & VAR_OUT_LINE)) return;
    void* img = cell.value.ptr;
    if (node->multi_sub->tag == EV_SUBLINK && img != sublk_kept_row((SubLk*)node->multi_sub, work)) mc_free(img);
    SetNull(&cell);
}

// Frees the rows the view groups still hold, after an error.
void drop_held(GroupRun* runs, int n) {
    for (int k = 0; k < n; k++) {
        chg::free_rows(runs[k].held);
        runs[k].held = nullptr;
    }
}

// The rows of the view groups to their INSTEAD OF row triggers, now that
// the source has stopped; a trigger that raises leaves the rest unfired.
void fire_held(GroupRun* runs, int n) {
    try {
        for (int k = 0; k < n; k++) {
            GroupRun& r = runs[k];
            if (!r.held) continue;
            if (!try_run_view_trigger) lm_raise(3, ERR_NO_SUPPORT);
            for (List* c = r.held; c; c = c->next->next) {
                auto* nw = (Record*)c->datum.ptr;
                auto* old = (Record*)c->next->datum.ptr;
                try_run_view_trigger((View*)r.g->view, TRIG_ROW, TRIG_UPDATE, nw, old);
                c->datum.ptr = c->next->datum.ptr = nullptr;
                chg::free_row(nw);
                chg::free_row(old);
            }
            chg::free_rows(r.held);
            r.held = nullptr;
        }
    } catch (...) {
        drop_held(runs, n);
        throw;
    }
}

// One run of the source from init to stop; the number of rows processed
// (per group) comes back.
int64_t run_source(UpdateNode* node, GroupRun* runs, int n, Rows& rows, LMVar* results, char* work, bool rowwise) {
    Scan* root = node->root;
    int64_t count = 0;
    ROWID last{{~0ull, ~0ull}};
    // The rows the groups lock and read at their change (lock_and_read)
    // live as long as this run.
    struct FreeLocked {
        GroupRun* runs;
        int n;
        ~FreeLocked() {
            for (int k = 0; k < n; k++) chg::free_locked(runs[k].locked);
        }
    } free_locked{runs, n};
    // One set of moved rows per group (see chg::note_move), for this run:
    // empty and unallocated until a row moves, freed however the run ends.
    // And one set of the rows changed, for the groups whose source may
    // give a row twice (UpdateGroup::once).
    int sets = 2 * (n > 0 ? n : 1);
    auto* moved = (chg::PosSet*)alloca(sizeof(chg::PosSet) * (size_t)sets);
    for (int k = 0; k < sets; k++) new (&moved[k]) chg::PosSet();
    chg::PosSet* seen = moved + (n > 0 ? n : 1);
    struct Release {
        chg::PosSet* sets;
        int n;
        ~Release() {
            for (int k = 0; k < n; k++) sets[k].release();
        }
    } release{moved, sets};
    // One table, row-wise, without RETURNING, a view, a cursor or a view
    // kept whole: the rows whose major copy is on another node go there in
    // batches (upd_batch_open says which tables).
    struct Moved {
        chg::PosSet* set;
        static void done(void* ctx, const ROWID& before, const ROWID& after) {
            chg::note_move(*((Moved*)ctx)->set, before, after);
        }
    } noted{&moved[0]};
    UpdBatch* batch = n == 1 && rowwise && node->target_num <= 0 && !node->pick && !runs[0].g->view &&
                              !runs[0].g->relock && !runs[0].skip && runs[0].table
                          ? upd_batch_open(runs[0].table, node->stmt_flags, &Moved::done, &noted)
                          : nullptr;
    root->init(work);
    try {
        if (root->begin(work)) {
            while (root->next(work)) {
                LMVar* multi = nullptr;
                if (node->multi_sub) {
                    drop_sub_row(node, rows.multi, work);
                    compute_expr(node->multi_sub, &rows.multi, work);
                    multi = &rows.multi;
                }
                for (int k = 0; k < n; k++) {
                    if (!update_group(node, runs[k], rows.old, rows.nw, multi, work, last, rowwise, moved[k], seen[k],
                                      batch))
                        continue;
                    if (rowwise && node->target_num > 0) compute_returning(node, rows.nw, last, results, work);
                    chg::release_row(rows.nw);
                    count++;
                }
            }
        }
        upd_batch_flush(batch);
    } catch (...) {
        upd_batch_drop(batch);
        chg::release_row(rows.nw);
        chg::abort_source(root, work);
        drop_held(runs, n);
        throw;
    }
    if (node->multi_sub) drop_sub_row(node, rows.multi, work);
    root->stop(work);
    root->clean(work);
    fire_held(runs, n);
    return count;
}

}  // namespace

int get_max_update_field_num(List* groups) {
    int n = 0;
    for (List* c = groups; c; c = c->next) {
        auto* g = (UpdateGroup*)c->datum.ptr;
        Table* t = chg::target_table(g->table, g->db_id, g->table_id);
        if (t->field_num > n) n = t->field_num;
        if (g->col_num > n) n = g->col_num;
    }
    return n;
}

void do_update(UpdateNode* node) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    chg::set_result(dbc, 0);
    if (th->param_groups > 1) return do_bulk_update(node);
    int ng = length(node->groups);
    GroupRun* runs = (GroupRun*)alloca(sizeof(GroupRun) * (size_t)(ng > 0 ? ng : 1));
    open_groups(node, runs, false);
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    int nt = node->target_num;
    LMVar* results = (LMVar*)alloca(sizeof(LMVar) * (size_t)(nt > 0 ? nt : 1));
    memset(results, 0, sizeof(LMVar) * (size_t)(nt > 0 ? nt : 1));
    int width = get_max_update_field_num(node->groups);
    Rows rows{make_record(curr_mem(), width), make_record(curr_mem(), width)};
    if (node->cursor) {
        // No statement-level triggers at a cursor's row.
        int64_t count = update_at_cursor(node, runs, ng, rows, results, w.area);
        chg::set_result(dbc, count);
        chg::send_count(dbc, 'U', (uint32_t)count);
        return;
    }
    // No statement-level triggers at a cursor's row, also through a view.
    if (!node->pick) stmt_triggers(runs, ng, TRIG_BEFORE);
    int64_t count = run_source(node, runs, ng, rows, results, w.area, true);
    chg::set_result(dbc, count);
    if (!node->pick) stmt_triggers(runs, ng, TRIG_AFTER);
    chg::send_count(dbc, 'U', (uint32_t)count);
}

void do_bulk_update(UpdateNode* node) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    int32_t groups = th->param_groups;
    th->param_groups = 0;
    if (node->target_num > 0 || node->cursor || node->pick) lm_raise(3, ERR_NO_SUPPORT);
    int ng = length(node->groups);
    GroupRun* runs = (GroupRun*)alloca(sizeof(GroupRun) * (size_t)(ng > 0 ? ng : 1));
    open_groups(node, runs, true);
    chg::set_result(dbc, 0);
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    int width = get_max_update_field_num(node->groups);
    Rows rows{make_record(curr_mem(), width), make_record(curr_mem(), width)};
    stmt_triggers(runs, ng, TRIG_BEFORE);
    // Each group's Evals read the parameters of the group the thread's
    // parameters point at; the first group is restored after.
    auto* first = (LMParam*)th->params;
    int32_t done = 0;
    try {
        for (int32_t k = 0; k < groups; k++) {
            th->params = first + (int64_t)k * th->param_num;
            // Every execution of the source starts from a zeroed work area.
            memset(w.area, 0, (size_t)wsize);
            run_source(node, runs, ng, rows, nullptr, w.area, false);
            done++;
        }
    } catch (...) {
        ErrSlot slot;
        th->params = first;
        // The client learns how many groups went through before the failure.
        chg::send_count(dbc, 'U', (uint32_t)done);
        slot.restore();
        throw;
    }
    th->params = first;
    chg::set_result(dbc, groups);
    stmt_triggers(runs, ng, TRIG_AFTER);
    chg::send_count(dbc, 'U', (uint32_t)groups);
}
