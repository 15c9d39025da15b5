// MERGE INTO execution: the join of target and source runs in MERGE mode
// and tells per row how often its source row has matched a target row so
// far. A row without a partner (count 0) is inserted when WHEN NOT MATCHED
// applies; a matched one updates its target row when WHEN MATCHED applies,
// a source row matching a second target row there is error 1214, and DELETE
// WHERE removes an updated row whose new values satisfy it. The count of
// inserted and matched source rows goes back in 'U'; no 'I' is sent.
//
// A target row matched by a second source row is error 1214 as well, and
// the statement changes nothing (its command is rolled back): which
// source row's values would stay depends on the order of the source, so
// no order is chosen. Changed rows are remembered by the position the
// source read them at (and where each one is now), so the second match is
// found also after the first one moved or deleted the row.
#include <alloca.h>

#include <cstring>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/scan.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec_change.h"
#include "sql/plan_merge.h"
#include "sql/plan_update.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"

namespace {

enum { ERR_MERGE_MANY = 1214, ERR_NO_ROW_POS = 848 };

struct Rows {
    Record* old;
    Record* nw;
    ~Rows() {
        chg::release_row(nw);
        chg::release_row(old);
        mc_free(nw);
        mc_free(old);
    }
};

// DELETE WHERE over the new row: the target's columns read the row the
// update made, the source's the current source row.
bool delete_wanted(MergeIntoNode* node, Record* nw, char* work) {
    chg::CurrentRow cur(nw);
    return cond_true(node->delete_cond, work);
}

// The WHEN MATCHED change of the current source row's target row.
void update_matched(MergeIntoNode* node, chg::GroupRun& r, chg::RowMap& changed, chg::PosSet& moved, Rows& rows,
                    char* work) {
    UpdateGroup* g = r.g;
    ROWID read{};
    if (!chg::eval_rowid(g->rowid, work, read)) lm_raise(3, ERR_NO_ROW_POS);
    // A second source row matching a target row the statement changed
    // already (updated or deleted) is a cardinality violation: the outcome
    // would hang on the order the source delivers its rows.
    if (changed.find(read)) lm_raise(3, ERR_MERGE_MANY);
    ROWID rowid = read;
    Record* old = rows.old;
    Record* nw = rows.nw;
    old->col_num = nw->col_num = (int16_t)g->col_num;
    chg::read_old_row(r, old, work);
    chg::make_new_row(r, old, nw, nullptr, work);
    if (g->view_check) lm_raise(3, ERR_NO_SUPPORT);  // view targets are refused by the analyser
    chg::check_change_limit(node->stmt_flags);
    chg::count_change();
    ROWID now = update_table_row(r.table, rowid, old, nw, true, node->stmt_flags);
    bool gone = false;
    if (node->delete_cond && delete_wanted(node, nw, work)) {
        chg::check_change_limit(node->stmt_flags);
        chg::count_change();
        delete_table_row(r.table, now, nw, node->stmt_flags);
        gone = true;
    }
    changed.put(read, now, gone);
    // An index-organised row whose key changed has a new record id: a read
    // of the target that meets it there meets the same target row, as a
    // heap read meets a row updated in place at its old position.
    if (!gone && r.table->org_kind == ORG_INDEX && (now.w[0] != read.w[0] || now.w[1] != read.w[1]))
        changed.put(now, now, false);
    if (!gone && r.table->org_kind == ORG_HEAP) chg::note_move(moved, rowid, now);
    chg::release_row(nw);
}

void send_count(DBC* dbc, uint32_t count) {
    if (!dbc) return;
    char b[5];
    b[0] = 'U';
    put_be32(b + 1, count);
    dbc->send(dbc, b, 5);
}

}  // namespace

void do_merge_into(MergeIntoNode* node) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    chg::set_result(dbc, 0);
    if (th->param_groups > 1) lm_raise(3, ERR_TAB_5266);
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    char* work = w.area;
    Table* t = chg::target_table(node->table, node->db_id, node->table_id);
    chg::refuse_target(t, false, ERR_INSERT_SYS_TAB);
    chg::GroupRun run{};
    if ((node->clause_flags & MERGE_MATCHED) && node->update_groups) {
        run.g = (UpdateGroup*)node->update_groups->datum.ptr;
        run.table = chg::target_table(run.g->table, run.g->db_id, run.g->table_id);
    }
    int width = run.g && run.g->col_num > t->field_num ? run.g->col_num : t->field_num;
    Rows rows{make_record(curr_mem(), width), make_record(curr_mem(), width)};
    chg::RowMap changed;
    chg::PosSet moved;
    struct Release {
        chg::PosSet& s;
        ~Release() { s.release(); }
    } release{moved};
    // A target row the statement moved (to another partition, or to
    // another block) can be met again at its new place by the read of the
    // target that moved it, as a match of any source row (chg::note_move).
    // A join that reads the target once (a hash join, a nested loop over
    // the target) would meet every moved row that way: its target scan
    // passes over them, below the join, so that the join counts no such
    // meeting as a match and a source row whose only partner would have
    // been a moved row takes the NOT MATCHED branch, as over a table where
    // the row stayed in place. A join that reads the target again for each
    // source row (a nested loop over the source) reads the rows as they
    // are now, so a move is only skipped during the read of the source row
    // that made it: the set is emptied at each source row's first match and
    // the meeting is skipped here, above the join (a source row meets a
    // row it moved only after matching it, so its NOT MATCHED is right).
    // The same check above the join serves a target read the scan cannot
    // filter.
    Scan* j = node->join;
    bool per_source = j->kind == K_NEST_JOIN && ((NestJoin*)j)->swapped && !((NestJoin*)j)->materialize;
    Scan* root = node->root;
    int64_t count = 0;
    root->init(work);
    if (!per_source && node->target_scan) node->target_scan->skip_positions(work, &moved);
    try {
        if (root->begin(work)) {
            while (root->next(work)) {
                uint32_t n = node->join->get_matched();
                if (n == 0 && (node->clause_flags & MERGE_NOT_MATCHED) && node->insert_part) {
                    if (node->not_matched_cond && !cond_true(node->not_matched_cond, work)) continue;
                    insert_one_table(node->insert_part, work);
                    count++;
                } else if (n > 0 && (node->clause_flags & MERGE_MATCHED) && run.g) {
                    if (n == 1 && per_source) moved.clear();
                    if (moved.count) {
                        ROWID at{};
                        if (chg::eval_rowid(run.g->rowid, work, at) && chg::moved_here(moved, at)) continue;
                    }
                    if (node->matched_cond && !cond_true(node->matched_cond, work)) continue;
                    if (n != 1) lm_raise(3, ERR_MERGE_MANY);
                    update_matched(node, run, changed, moved, rows, work);
                    count++;
                } else {
                    continue;
                }
                chg::set_result(dbc, count);
            }
        }
    } catch (...) {
        chg::abort_source(root, work);
        chg::set_result(dbc, count);
        throw;
    }
    root->stop(work);
    root->clean(work);
    chg::set_result(dbc, count);
    send_count(dbc, (uint32_t)count);
}
