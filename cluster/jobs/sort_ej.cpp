// The sort job and its merge (join_ej.h). The rows a job sends follow the
// serial ORDER BY's rules: DISTINCT drops a row equal to the one sent
// before it, column by column under the equality rule (two NULLs one
// value); past the row limit only rows that tie with the last one sent on
// every key go on, and the first that does not ends the sending.
#include <cstring>

#include "cluster/jobs/join_ej.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ext_sort.h"
#include "storage/row.h"

int ej_cmp_srows(CmpItem* items, const SRow* a, const SRow* b) {
    LMVar x{}, y{};
    for (CmpItem* k = items; k; k = k->next) {
        srow_get_col(a, k->column, &x);
        srow_get_col(b, k->column, &y);
        bool na = var_is_null(&x), nb = var_is_null(&y);
        if (na && nb) continue;
        if (na || nb) {
            int r = na ? 1 : -1;  // the NULL one larger, then its item's flag
            return k->nulls_first ? -r : r;
        }
        int r = k->compare(var_data(&x), (int)x.len, var_data(&y), (int)y.len);
        if (r) return k->direction > 0 ? r : -r;
    }
    return 0;
}

namespace {

bool ties_with(CmpItem* items, const SRow* a, const SRow* b) {
    LMVar x{}, y{};
    for (CmpItem* k = items; k; k = k->next) {
        srow_get_col(a, k->column, &x);
        srow_get_col(b, k->column, &y);
        bool na = var_is_null(&x), nb = var_is_null(&y);
        if (na || nb) {
            if (na != nb) return false;
            continue;
        }
        if (k->compare(var_data(&x), (int)x.len, var_data(&y), (int)y.len) != 0) return false;
    }
    return true;
}

}  // namespace

OrderEj::OrderEj(const EjHead& h, CmpItem* it, bool d, bool sf, int32_t tl, int32_t producers, uint32_t k)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      items(it), distinct(d), sort_flag(sf), tie_limit(tl > 0 ? tl : 0), kind(k), srcs_num(0) {
    type = EJ_ORDER;
    if (kind == 1) {
        open_inputs(1, &producers);
    } else {
        srcs_num = producers > 0 ? producers : 0;
        int32_t* ones = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(srcs_num + 1)));
        for (int32_t i = 0; i < srcs_num; i++) ones[i] = 1;
        if (srcs_num) open_inputs(srcs_num, ones);
        mc_free(ones);
    }
}

void OrderEj::clear(char* work) {
    DataEj::clear(work);
    if (sort) {
        delete_sort(sort);
        sort = nullptr;
    }
    if (prev) mc_free(prev);
    prev = nullptr;
    if (cur) mc_free(cur);
    if (order) mc_free(order);
    cur = nullptr;
    order = nullptr;
}

bool OrderEj::same_as_prev(const SRow* row, int32_t len) {
    if (!prev) return false;
    int n = srow_cols(row);
    if (n != srow_cols(prev)) return false;
    if (proj_num < n) return len == prev_len && memcmp(row, prev, (size_t)len) == 0;
    LMVar a{}, b{};
    for (int i = 0; i < n; i++) {
        srow_get_col(row, i, &a);
        srow_get_col(prev, i, &b);
        if (!keys_equal(projs[i]->type, &a, &b, true)) return false;
    }
    return true;
}

// One row in sorted order: false once the sending has ended.
bool OrderEj::offer(char* work, SRow* row, int32_t len) {
    if (distinct && same_as_prev(row, len)) return true;
    row_count++;
    if (tie_limit && prev && row_count > tie_limit && !ties_with(items, prev, row)) return false;
    {
        EjPair pair;
        pair.set(row, row);
        eject_srow(work, row, len);
    }
    if (distinct || tie_limit) {
        if (prev) mc_free(prev);
        prev = (SRow*)mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(prev, row, (size_t)len);
        prev_len = len;
    }
    return true;
}

void OrderEj::local_sort(char* work) {
    sort = create_sort(curr_mem(), SORT_SROW, sort_flag);
    sort->keys = items;
    {
        EjPair pair;
        while (SRow* r = get_srow(1)) {
            pair.set(r, nullptr);
            for (int i = 0; i < proj_num; i++) compute_expr(projs[i], &proj_cells[i], work);
            SRow* built = make_srow(proj_cells, proj_num, row_cell);
            sort_add_srow(sort, built);
        }
    }
    do_sort(sort);
    sort_begin(sort);
    row_count = 0;
    bool more = true;
    while (more) {
        SRow* r = sort_next_row(sort);
        if (!r) break;
        more = offer(work, r, srow_len(r));
    }
    if (!more) early_end = 1;
    delete_sort(sort);
    sort = nullptr;
}

// Whether input a's current row comes after input b's (an ended input
// after every other).
bool OrderEj::after(int32_t a, int32_t b) {
    if (!cur[a]) return cur[b] != nullptr;
    if (!cur[b]) return false;
    return ej_cmp_srows(items, cur[a], cur[b]) > 0;
}

void OrderEj::merge(char* work) {
    int32_t n = srcs_num;
    row_count = 0;
    if (!n) return;
    cur = (SRow**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(SRow*) * (size_t)n));
    order = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)n));
    for (int32_t i = 0; i < n; i++) {
        cur[i] = get_srow(i + 1);
        order[i] = i;
    }
    // Insertion into the order: the first rows, then one input at a time.
    for (int32_t i = 1; i < n; i++) {
        int32_t x = order[i], j = i;
        while (j > 0 && after(order[j - 1], x)) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = x;
    }
    for (;;) {
        int32_t top = order[0];
        SRow* r = cur[top];
        if (!r) break;
        if (!offer(work, r, srow_len(r))) {
            early_end = 1;
            break;
        }
        cur[top] = get_srow(top + 1);
        // Re-place the input taken: the first later input that it does not
        // come after gives its place (equal rows keep their places).
        int32_t lo = 1, hi = n;
        while (lo < hi) {
            int32_t mid = (lo + hi) / 2;
            if (after(top, order[mid]) || (!cur[top] && !cur[order[mid]]))
                lo = mid + 1;
            else
                hi = mid;
        }
        memmove(order, order + 1, sizeof(int32_t) * (size_t)(lo - 1));
        order[lo - 1] = top;
    }
}

void OrderEj::execute(char* work) {
    prev = nullptr;
    if (kind == 1)
        local_sort(work);
    else if (kind == 2)
        merge(work);
    else
        lm_raise(3, ERR_DATA_FORMAT);
    end_eject();
}
