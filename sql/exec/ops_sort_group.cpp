// Sort-based grouping (ops.h SortGroup).
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "sql/exec/aggr_state.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/ops.h"
#include "storage/row.h"
#include "storage/vfile.h"

namespace {
// Groups rows by sorting: the first begin drains the input into a sort, one row of evaluated
// targets per input row, and next turns each run of rows with equal keys into one output row. The
// row that ends a run stays in lookahead and opens the following group. A repeated begin replays
// the sorted rows, while stop discards them, so the begin after it reads the input again. init
// creates the sort and has to come first; clean deletes it.
struct SGWork {
    ScanWork h;
    Sort* sort;
    AggrVar** aggr_vars;
    SRow* lookahead;
    SRow* group_row;
    uint8_t prepared;
    uint8_t reading;  // the sort has rows and has been begun
    uint8_t pos;      // each row's read position follows its targets
};

// The read position a sorted row keeps after its n targets.
int64_t row_pos(const SRow* r, int n) {
    LMVar c{};
    srow_get_col(r, n, &c);
    // A missing position compares as the largest value, so such a row never displaces the group
    // row.
    if (var_is_null(&c) || c.len != 8) return INT64_MAX;
    int64_t v;
    memcpy(&v, var_data(&c), 8);
    return v;
}
}  // namespace

SortGroup::SortGroup(MemCtx*, Scan* in, int kc, int cc, int ac, Eval** t, CmpItem* ko, Aggre** ag, bool* d,
                     double rows, uint16_t s, uint16_t ino, CmpItem** ao, List** extra, int oec)
    : Scan(K_SORT_GROUP, sizeof(SGWork)), input(in), key_count(kc), carried_count(cc), aggr_count(ac),
      order_expr_count(oec), key_order(ko), aggrs(ag), distincts(d), aggr_orders(ao), extra_args(extra),
      input_no(ino) {
    targets = t;
    // Sorted columns run keys, carried values, aggregate arguments, order expressions. With 2
    // keys, 1 carried value, 3 aggregates and 1 order expression there are 7 targets: the
    // arguments are columns 3 to 5, and a read position, if kept, is column 7.
    target_num = kc + cc + ac + oec;
    row_num = rows;
    step = s;
}

void SortGroup::init(char* work) {
    init_cells(work);
    SGWork* w = (SGWork*)wk(work);
    // Only the part after the ScanWork header is cleared, because init_cells has already run on
    // this work area.
    memset((char*)w + sizeof(ScanWork), 0, sizeof(SGWork) - sizeof(ScanWork));
    w->sort = create_sort(curr_mem(), SORT_SROW, false);
    w->sort->keys = key_order;
    if (input) input->init(work);
}

int64_t SortGroup::prepare(char* work) {
    SGWork* w = (SGWork*)wk(work);
    int64_t n = 0;
    w->pos = ej_keys_need_pos(targets, key_count) ? 1 : 0;
    if (input && input->begin(work)) {
        // The extra cell holds the read position. It is zeroed even when unused, so the cleanup
        // loops can run through target_num inclusive.
        LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (target_num + 1));
        try {
            while (input->next(work)) {
                for (int i = 0; i < target_num; i++) compute_expr(targets[i], &cells[i], work);
                // The position comes from pos_expr when there is one, otherwise from the count of
                // rows read so far.
                if (w->pos && pos_expr)
                    compute_expr(pos_expr, &cells[target_num], work);
                else if (w->pos)
                    set_i8(&cells[target_num], n);
                int len = 0;
                SRow* row = make_srow(cells, target_num + w->pos, len);
                sort_add_srow(w->sort, row);
                mc_free(row);
                n++;
            }
        } catch (...) {
            // The input may hold a pinned block; this operator's own stop
            // does not reach it.
            input->stop(work);
            for (int i = 0; i <= target_num; i++) free_temp(&cells[i]);
            mc_free(cells);
            throw;
        }
        for (int i = 0; i <= target_num; i++) free_temp(&cells[i]);
        mc_free(cells);
    }
    if (input) input->stop(work);
    if (n) do_sort(w->sort);
    // Reached only if no exception was thrown, so a failed read is not taken for a finished sort
    // by a later begin.
    w->prepared = 1;
    return n;
}

bool SortGroup::begin(char* work) {
    SGWork* w = (SGWork*)wk(work);
    w->h.row_cnt = 0;
    w->group_row = nullptr;
    // stop clears aggr_vars, so they are rebuilt after it; a begin without a stop reuses the
    // existing ones.
    if (!w->aggr_vars) {
        TypeID* types = (TypeID*)mc_alloc0(curr_mem(), sizeof(TypeID) * (aggr_count + 1));
        for (int i = 0; i < aggr_count; i++) types[i] = targets[key_count + carried_count + i]->type;
        w->aggr_vars = aggr_vars_make(aggr_count, aggrs, distincts, aggr_orders, types);
        mc_free(types);
    }
    // A new pass, whether or not stop came first: prepared rows are read
    // again from the start of the sort.
    w->lookahead = nullptr;
    if (w->prepared) {
        if (!w->reading) return false;  // the input was empty
        sort_begin(w->sort);
        return true;
    }
    // Empty input gives no group at all, even with no keys; reading then stays 0.
    if (!prepare(work)) return false;
    sort_begin(w->sort);
    w->reading = 1;
    return true;
}

void SortGroup::do_aggrs(char* work, SRow* row) {
    SGWork* w = (SGWork*)wk(work);
    int base = key_count + carried_count;
    for (int j = 0; j < aggr_count; j++) {
        AggrVar* v = w->aggr_vars[j];
        LMVar c{};
        srow_get_col(row, base + j, &c);
        // Some aggregates take the whole sorted row instead of their argument column. For those a
        // NULL argument raises the error and the row is skipped for that aggregate only.
        if (aggr_var_takes_rows(v)) {
            if (var_is_null(&c)) {
                set_error(1, 964);
                continue;
            }
            aggr_var_feed_row(v, row);
        } else {
            aggr_var_feed(aggrs[j], v, &c);
        }
    }
}

void SortGroup::final_aggrs(char* work) {
    SGWork* w = (SGWork*)wk(work);
    int base = key_count + carried_count;
    for (int j = 0; j < aggr_count; j++) aggr_var_finish(aggrs[j], w->aggr_vars[j], base + j);
}

// Whether a sorted row belongs to the group: its key columns equal the
// group row's under the one equality rule (NULLs one value).
static bool same_group(SortGroup* g, const SRow* a, const SRow* b) {
    // With no keys the loop never runs, so all rows form one group.
    for (int k = 0; k < g->key_count; k++) {
        LMVar x{}, y{};
        srow_get_col(a, k, &x);
        srow_get_col(b, k, &y);
        if (!keys_equal(g->targets[k]->type, &x, &y, true)) return false;
    }
    return true;
}

bool SortGroup::next(char* work) {
    SGWork* w = (SGWork*)wk(work);
    // Counts calls, not groups: groups that HAVING rejects below add nothing.
    w->h.row_cnt++;
    check_cancel(work);
    LMVar* out = w->h.cells;
    int kc = key_count + carried_count;
    for (;;) {
        mc_free(w->group_row);
        w->group_row = nullptr;
        // The lookahead was already taken from the sort and must be used first, or its group would
        // lose a row.
        SRow* first = w->lookahead ? w->lookahead : (w->reading ? sort_next_row(w->sort) : nullptr);
        if (!first) {
            for (int i = 0; i < target_num; i++) {
                if (out[i].flags2 & VAR_OWN_OBJ) ResetVar(&out[i]);
                SetNull(&out[i]);
            }
            return false;
        }
        int len = srow_len(first);
        w->group_row = (SRow*)mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(w->group_row, first, (size_t)len);
        for (int j = 0; j < aggr_count; j++)
            aggr_var_start(aggrs[j], w->aggr_vars[j], extra_args ? extra_args[j] : nullptr, work);
        do_aggrs(work, w->group_row);
        w->lookahead = nullptr;
        while (SRow* r = sort_next_row(w->sort)) {
            // r may lie in the sort's read buffer: the group row is a copy.
            if (!same_group(this, r, w->group_row)) {
                // This row belongs to the next group and has not been fed to any aggregate yet.
                w->lookahead = r;
                break;
            }
            do_aggrs(work, r);
            // The comparison is strict, so on a tie the earlier choice stays. For positions 7, 3,
            // 5 the group row moves from 7 to 3, and 5 leaves it there. Aggregates have already
            // received the row either way.
            if (w->pos && row_pos(r, target_num) < row_pos(w->group_row, target_num)) {
                // A row read earlier gives the group its keys.
                int rl = srow_len(r);
                mc_free(w->group_row);
                w->group_row = (SRow*)mc_alloc(curr_mem(), (uint32_t)rl);
                memcpy(w->group_row, r, (size_t)rl);
            }
        }
        final_aggrs(work);
        for (int i = 0; i < kc; i++) {
            if (out[i].flags2 & VAR_OWN_OBJ) ResetVar(&out[i]);
            srow_get_col(w->group_row, i, &out[i]);
        }
        for (int j = 0; j < aggr_count; j++) aggrs[j]->result(aggr_state(w->aggr_vars[j]), &out[kc + j]);
        // HAVING runs after the keys and results are in the output cells. NULL or false drops the
        // group and the loop builds the next one.
        if (!having) return true;
        LMVar t{};
        compute_expr(having, &t, work);
        bool keep = !var_is_null(&t) && var_data(&t)[0] == 1;
        free_temp(&t);
        if (keep) return true;
    }
}

void SortGroup::pause(char* work) {
    SGWork* w = (SGWork*)wk(work);
    if (w->sort && w->sort->file) vf_release_buff(w->sort->file);
}

void SortGroup::stop(char* work) {
    SGWork* w = (SGWork*)wk(work);
    mc_free(w->group_row);
    w->group_row = nullptr;
    // The states are disposed of here, so nothing a state holds outlives an
    // execution stopped in the middle of a group.
    aggr_vars_free(aggr_count, aggrs, w->aggr_vars);
    w->aggr_vars = nullptr;
    w->lookahead = nullptr;
    w->prepared = 0;
    w->reading = 0;
    // The Sort object itself is kept for another begin; only clean deletes it.
    if (w->sort) cleanup_sort(w->sort);
}

void SortGroup::clean(char* work) {
    SGWork* w = (SGWork*)wk(work);
    // Must precede delete_sort, since stop still works on the sort.
    stop(work);
    if (input) input->clean(work);
    free_cells(work);
    if (w->sort) delete_sort(w->sort);
    w->sort = nullptr;
}
