// Feeding sorted inputs to ordered aggregates: DISTINCT over single values,
// one column of sorted rows (LISTAGG, GROUP_CONCAT, DISTINCT), and MEDIAN.
#include <cmath>

#include "types/core/hashtab.h"
#include "types/core/registry.h"
#include "types/core/seams.h"
#include "sql/exec/ext_sort.h"

// Feeds sorted values to an aggregate's accum callback, each function draining var->sort and doing
// nothing when there is none. Here equal values arrive next to each other, so comparing with the
// previous one is enough to drop duplicates; 3, 3, 5 accumulates 3 and 5. Without a comparison
// function every value is passed on.
void aggr_data_sort(Aggre* aggr, AggrVar* var) {
    if (!var->sort) return;
    CmpFunc cmp = sort_key_cmp(var->sort);
    LMVar prev{};
    int len;
    char* d;
    while ((d = sort_next_data(var->sort, &len))) {
        if (!var_is_null(&prev) && cmp && cmp(var_data(&prev), (int)prev.len, d, len) == 0) continue;
        SetData(&prev, d, (uint32_t)len);
        aggr->accum(aggr_state(var), &prev);
    }
    ReleaseVar(&prev);
}

void aggr_rec_sort(Aggre* aggr, AggrVar* var, int column) {
    if (!var->sort) return;
    HashTable* seen = nullptr;
    // Sized by the row count, an upper bound on the distinct values.
    if (var->distinct) seen = create_hash_table(sort_row_count(var->sort));
    SRow* row;
    LMVar cell{};
    while ((row = sort_next_row(var->sort))) {
        int len = 0;
        const char* p = srow_col_data(row, column, &len);
        // A NULL column never reaches the aggregate or the duplicate check.
        if (!p) continue;
        if (len < 9) SetData(&cell, p, (uint32_t)len);
        else SetRef(&cell, p, (uint32_t)len);
        if (!seen || add_hash_item(seen, &cell)) aggr->accum(aggr_state(var), &cell);
    }
    if (seen) delete_hash_table(seen);
}

void aggr_func_median(Aggre* aggr, AggrVar* var) {
    if (!var->sort) return;
    int64_t n = sort_row_count(var->sort);
    if (n <= 0) return;
    // Positions count from 1. With n = 5 both bounds are 3; with n = 4 they are 2 and 3, so both
    // middle values are accumulated.
    int64_t hi = (int64_t)ceil((double)(n + 1) / 2.0);
    int64_t lo = (int64_t)floor((double)(n + 1) / 2.0);
    if (!sort_has_data(var->sort)) return;
    sort_begin(var->sort);
    LMVar cell{};
    int len;
    char* d;
    for (int64_t pos = 1; (d = sort_next_data(var->sort, &len)); pos++) {
        if (pos < lo) continue;
        SetData(&cell, d, (uint32_t)len);
        aggr->accum(aggr_state(var), &cell);
        if (pos >= hi) break;
    }
    ReleaseVar(&cell);
}
