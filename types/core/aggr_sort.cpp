// Feeding sorted inputs to ordered aggregates: DISTINCT over single values,
// one column of sorted rows (LISTAGG, GROUP_CONCAT, DISTINCT), and MEDIAN.
#include <cmath>

#include "types/core/hashtab.h"
#include "types/core/registry.h"
#include "types/core/seams.h"

struct SRow;

// The executor's external sort: positioning, reading single records or stored
// rows, its row count, whether it holds data and its key comparator.
LM_SEAM void sort_begin(Sort* sort);
LM_SEAM char* sort_next_data(Sort* sort, int& length);
LM_SEAM SRow* sort_next_row(Sort* sort);
LM_SEAM int64_t sort_row_count(Sort* sort);
LM_SEAM bool sort_has_data(Sort* sort);
LM_SEAM CmpFunc sort_key_cmp(Sort* sort);
// The bytes of one column of a stored row (null for NULL) and their length.
LM_SEAM const char* srow_col_data(const SRow* row, int column, int* length);

void aggr_data_sort(Aggre* aggr, AggrVar* var) {
    if (!var->sort || !sort_next_data) return;
    CmpFunc cmp = sort_key_cmp ? sort_key_cmp(var->sort) : nullptr;
    LMVar prev{};
    int len;
    char* d;
    while ((d = sort_next_data(var->sort, len))) {
        if (!var_is_null(&prev) && cmp && cmp(var_data(&prev), (int)prev.len, d, len) == 0) continue;
        SetData(&prev, d, (uint32_t)len);
        aggr->accum(aggr_state(var), &prev);
    }
    ReleaseVar(&prev);
}

void aggr_rec_sort(Aggre* aggr, AggrVar* var, int column) {
    if (!var->sort || !sort_next_row || !srow_col_data) return;
    HashTable* seen = nullptr;
    if (var->distinct) seen = create_hash_table(sort_row_count ? sort_row_count(var->sort) : 0);
    SRow* row;
    LMVar cell{};
    while ((row = sort_next_row(var->sort))) {
        int len = 0;
        const char* p = srow_col_data(row, column, &len);
        if (!p) continue;
        if (len < 9) SetData(&cell, p, (uint32_t)len);
        else SetRef(&cell, p, (uint32_t)len);
        if (!seen || add_hash_item(seen, &cell)) aggr->accum(aggr_state(var), &cell);
    }
    if (seen) delete_hash_table(seen);
}

void aggr_func_median(Aggre* aggr, AggrVar* var) {
    if (!var->sort || !sort_row_count) return;
    int64_t n = sort_row_count(var->sort);
    if (n <= 0) return;
    int64_t hi = (int64_t)ceil((double)(n + 1) / 2.0);
    int64_t lo = (int64_t)floor((double)(n + 1) / 2.0);
    if (!sort_has_data || !sort_has_data(var->sort) || !sort_next_data) return;
    if (sort_begin) sort_begin(var->sort);
    LMVar cell{};
    int len;
    char* d;
    for (int64_t pos = 1; (d = sort_next_data(var->sort, len)); pos++) {
        if (pos < lo) continue;
        SetData(&cell, d, (uint32_t)len);
        aggr->accum(aggr_state(var), &cell);
        if (pos >= hi) break;
    }
    ReleaseVar(&cell);
}
