// Sort, LIMIT / OFFSET and plain aggregation.
#include <algorithm>
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "sql/exec/aggr_state.h"
#include "sql/exec/eval.h"
#include "sql/exec/row_tab.h"
#include "storage/row.h"
#include "types/core/registry.h"

// ---- sort ---------------------------------------------------------------------------

namespace {
// State of one sort, kept behind the ScanWork header. The sorted rows outlive a read to the end:
// they stay until stop, so the same result can be read again.
struct SortWork {
    ScanWork h;
    RowTab tab;
    RowEnt** rows;
    int64_t nrows;
    int64_t pos;       // next row to read
    int64_t saved;     // position remembered by label
    // One bit per sorted row, indexed by its place in rows; null unless mark_bitmap is set.
    uint8_t* marks;
    RowEnt* prev;      // row delivered last (DISTINCT and the tie rule)
    RowEnt* cur;
    uint8_t sorted;
    uint8_t ended;     // the tie rule ended the output
};
}  // namespace

OrderBy::OrderBy(MemCtx* mem, Scan* c, int n, Eval** t, CmpItem* k, int tl, bool d, bool, bool mb,
                 uint16_t s, uint16_t in)
    : Scan(K_ORDER_BY, sizeof(SortWork)), child(c), keys(k), ties(tl), distinct(d), mark_bitmap(mb),
      input_no(in) {
    target_num = n;
    targets = t;
    step = s;
    (void)mem;
}

void OrderBy::init(char* work) {
    init_cells(work);
    SortWork* w = (SortWork*)wk(work);
    // Zeroing starts past the ScanWork header, so what init_cells has just stored there survives.
    memset((char*)w + sizeof(ScanWork), 0, sizeof(SortWork) - sizeof(ScanWork));
    child->init(work);
}

// The first call drains and sorts the whole child. While sorted is set, a later call just moves
// the read position back to the start, leaving the child alone and the marks in place.
bool OrderBy::begin(char* work) {
    SortWork* w = (SortWork*)wk(work);
    w->h.row_cnt = 0;
    w->pos = 0;
    w->prev = w->cur = nullptr;
    w->ended = 0;
    if (w->sorted) return true;
    if (!child->begin(work)) {
        child->stop(work);
        return false;
    }
    rt_init(&w->tab, 1);
    // cap starts at 0 with each build, so the growth test below needs nrows to be 0 here as well;
    // init and stop both leave it so.
    int64_t cap = 0;
    LMVar* tmp = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (target_num > 0 ? target_num : 1));
    try {
        while (child->next(work)) {
            for (int i = 0; i < target_num; i++) compute_expr(targets[i], &tmp[i], work);
            // Capacity goes 256, 512, 1024: storing row 257 finds nrows equal to 256 and doubles
            // the array.
            if (w->nrows == cap) {
                cap = cap ? cap * 2 : 256;
                w->rows = (RowEnt**)mc_realloc_size(curr_mem(), w->rows, sizeof(RowEnt*) * (size_t)cap);
            }
            w->rows[w->nrows++] = rt_new(&w->tab, 0, tmp, target_num, 0);
        }
    } catch (...) {
        // The input may hold a pinned block; this operator's own stop does
        // not reach it.
        child->stop(work);
        for (int i = 0; i < target_num; i++) ReleaseVar(&tmp[i]);
        mc_free(tmp);
        throw;
    }
    child->stop(work);
    for (int i = 0; i < target_num; i++) ReleaseVar(&tmp[i]);
    mc_free(tmp);
    CmpItem* k = keys;
    // Stable, so rows with equal keys keep the order in which the child delivered them.
    std::stable_sort(w->rows, w->rows + w->nrows,
                     [k](RowEnt* a, RowEnt* b) { return cmp_rows(k, a->cells, b->cells) < 0; });
    w->sorted = 1;
    if (mark_bitmap) {
        mc_free(w->marks);
        // The highest index is nrows - 1, so nrows / 8 + 1 bytes suffice: 8 rows get 2 bytes, and
        // an empty result still gets 1.
        w->marks = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)(w->nrows / 8 + 1));
    }
    return true;
}

// Two rows tie when every key compares equal (two NULLs tie).
static bool ties_with(CmpItem* keys, RowEnt* a, RowEnt* b) {
    for (CmpItem* k = keys; k; k = k->next) {
        const LMVar* x = &a->cells[k->column];
        const LMVar* y = &b->cells[k->column];
        // Nulls are settled here, so the type's compare handler never sees one. Sort direction
        // plays no part, as the result is tested just for being nonzero.
        if (var_is_null(x) || var_is_null(y)) {
            if (var_is_null(x) != var_is_null(y)) return false;
            continue;
        }
        if (k->compare(var_data(x), (int)x->len, var_data(y), (int)y->len) != 0) return false;
    }
    return true;
}

bool OrderBy::next(char* work) {
    SortWork* w = (SortWork*)wk(work);
    // Counted once per call, not per stored row, so duplicates skipped by DISTINCT do not use up
    // the ties limit below.
    w->h.row_cnt++;
    check_cancel(work);
    if (w->ended) return false;
    for (;;) {
        if (w->pos >= w->nrows) {
            null_cells(w->h.cells, target_num);
            return false;
        }
        RowEnt* r = w->rows[w->pos++];
        // ORDER BY DISTINCT: equal under the type's compare handler, column by
        // column, two NULLs being one value.
        if (distinct && w->prev) {
            // The comparison is with the row delivered last, so a duplicate is dropped only if the
            // sort has placed it next to its equal.
            bool same = true;
            for (int i = 0; i < target_num && same; i++)
                same = keys_equal(targets[i]->type, &r->cells[i], &w->prev->cells[i], true);
            if (same) continue;
        }
        // With ties = 3 and keys 10, 20, 20, 20, 30, the fourth call has row_cnt 4 but its 20 ties
        // with the previous row and is delivered; the fifth call meets 30 and ends the output.
        if (ties > 0 && w->h.row_cnt > ties && w->prev && !ties_with(keys, w->prev, r)) {
            w->ended = 1;
            return false;
        }
        w->prev = w->cur = r;
        ref_cells(w->h.cells, r->cells, target_num);
        return true;
    }
}

bool OrderBy::marked(char* work) {
    SortWork* w = (SortWork*)wk(work);
    // next has already moved pos past the delivered row, hence the - 1. Before the first row i is
    // -1 and the answer is false. Index 10 is bit 2 of byte 1.
    int64_t i = w->pos - 1;
    return w->marks && i >= 0 && (w->marks[i / 8] & (1 << (i % 8)));
}

void OrderBy::mark(char* work) {
    SortWork* w = (SortWork*)wk(work);
    int64_t i = w->pos - 1;
    if (w->marks && i >= 0) w->marks[i / 8] |= (uint8_t)(1 << (i % 8));
}

void OrderBy::label(char* work) {
    SortWork* w = (SortWork*)wk(work);
    // Taken before any row is delivered, this stores -1, which rewind ignores.
    w->saved = w->pos - 1;
}

// Makes the labelled row current again without delivering it through next. A label on index 2 sets
// pos to 3, so the following next starts at index 3.
void OrderBy::rewind(char* work) {
    SortWork* w = (SortWork*)wk(work);
    if (w->saved < 0 || w->saved >= w->nrows) return;
    w->pos = w->saved + 1;
    w->prev = w->cur = w->rows[w->saved];
    ref_cells(w->h.cells, w->cur->cells, target_num);
}

// Does not stop the child, because begin has done that on each path that leaves it, exceptions
// included. Clearing sorted makes the next begin read the child again.
void OrderBy::stop(char* work) {
    SortWork* w = (SortWork*)wk(work);
    // The cells were last set from rows of tab, so they are nulled before rt_free gives those rows
    // up.
    if (w->h.cells) null_cells(w->h.cells, target_num);
    rt_free(&w->tab);
    mc_free(w->rows);
    mc_free(w->marks);
    w->rows = nullptr;
    w->marks = nullptr;
    w->nrows = w->pos = 0;
    w->prev = w->cur = nullptr;
    w->sorted = 0;
}

void OrderBy::clean(char* work) {
    // stop writes to the output cells, so it has to run before free_cells.
    stop(work);
    child->clean(work);
    free_cells(work);
}

// ---- LIMIT / OFFSET -----------------------------------------------------------------

LimitScan::LimitScan(Scan* in, int off, int cnt, uint16_t s, uint16_t ino)
    : Scan(K_LIMIT, 0), input(in), offset(off), count(cnt), input_no(ino) {
    // No slice of its own: the input's row counter and cells are the output.
    work_off = in->work_off;
    target_num = in->target_num;
    step = s;
    row_num = in->row_num;
}

bool LimitScan::begin(char* work) {
    // A zero count never starts the input.
    if (count == 0) return false;
    return input->begin(work);
}

bool LimitScan::next(char* work) {
    // Once the count is reached no further row is asked for: the input may
    // be a function whose next row runs code of its own (or fails).
    if (count >= 0 && input->wk(work)->row_cnt - offset >= count) return false;
    // The input's own row_cnt does the counting. With offset 2 and count 3, rows 1 and 2 are
    // skipped and rows 3 to 5 delivered; the next call sees 5 - 2 >= 3 and returns before touching
    // the input. A negative count means no limit.
    for (;;) {
        if (!input->next(work)) return false;
        int64_t n = input->wk(work)->row_cnt;
        if (n <= offset) continue;
        return count < 0 || n - offset <= count;
    }
}

// ---- plain aggregation --------------------------------------------------------------

enum { AGGR_STATE_BYTES = 104 };

namespace {
struct AggrWork {
    ScanWork h;
    AggrVar** vars;    // per aggregate: state, further arguments, input sort
    // -1 while the single result row is still due, 0 once it is delivered. init sets 0, so next
    // yields nothing until begin has run.
    int32_t pending;
};
}  // namespace

Aggr::Aggr(MemCtx*, Scan* in, Eval** a, int n, Aggre** ag, bool* d, uint16_t s, uint16_t ino,
           CmpItem** orders, int oec, List** extra)
    : Scan(K_AGGR, sizeof(AggrWork)), input(in), args(a), aggr_count(n), aggrs(ag), distincts(d),
      aggr_orders(orders), order_expr_count(oec), extra_args(extra), input_no(ino) {
    // Only the aggregates are output columns; the ordering expressions that follow them in args
    // are inputs to feed.
    target_num = n;
    step = s;
}

void Aggr::init(char* work) {
    init_cells(work);
    AggrWork* w = (AggrWork*)wk(work);
    w->vars = nullptr;
    w->pending = 0;
    input->init(work);
}

// Starts a group: zeroed state, ini, the further arguments computed.
void aggr_start(Aggre* a, char* state, List* extra, char* work) {
    memset(state, 0, AGGR_STATE_BYTES);
    a->ini(state);
    int k = 0;
    // Further arguments sit at a stride of 32 after the first 32 bytes: offsets 32 and 64. A
    // third, at 96, would run past the 104 bytes zeroed above, so extra_argc must not exceed 2.
    for (List* c = extra; c && k < a->extra_argc; c = c->next, k++)
        compute_expr((Eval*)c->datum.ptr, (LMVar*)(state + 32 + 32 * k), work);
}

// Feeds one input row to every aggregate: a value (DISTINCT and sorted-input
// aggregates through their value sorts), or, for an aggregate with an ORDER
// BY of its own, the row of every argument and ordering value.
void Aggr::feed(char* work, LMVar* cells) {
    AggrWork* w = (AggrWork*)wk(work);
    int all = aggr_count + order_expr_count;
    bool rows = false;
    for (int i = 0; i < aggr_count && !rows; i++) rows = aggr_var_takes_rows(w->vars[i]);
    // The ordering values are computed just when some aggregate takes whole rows. With 2
    // aggregates and 1 ordering value that means 3 cells, otherwise 2.
    for (int k = 0; k < (rows ? all : aggr_count); k++) compute_expr(args[k], &cells[k], work);
    SRow* row = nullptr;
    try {
        for (int i = 0; i < aggr_count; i++) {
            AggrVar* v = w->vars[i];
            if (!aggr_var_takes_rows(v)) {
                aggr_var_feed(aggrs[i], v, &cells[i]);
                continue;
            }
            // Built at the first aggregate that needs it, then shared by the others for this input
            // row and freed before feed returns.
            if (!row) {
                int len = 0;
                row = make_srow(cells, all, len);
            }
            aggr_var_feed_row(v, row);
        }
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
}

// Does all the aggregation up front. It returns true even when the input cannot begin or has no
// rows, so next still delivers one row.
bool Aggr::begin(char* work) {
    AggrWork* w = (AggrWork*)wk(work);
    w->h.row_cnt = 0;
    w->pending = -1;
    // The aggregate variables survive from one begin to the next until stop frees them; the start
    // loop below resets them for each run.
    if (!w->vars) {
        TypeID* types = (TypeID*)mc_alloc0(curr_mem(), sizeof(TypeID) * (aggr_count > 0 ? aggr_count : 1));
        for (int i = 0; i < aggr_count; i++) types[i] = args[i] ? args[i]->type : 0;
        w->vars = aggr_vars_make(aggr_count, aggrs, distincts, aggr_orders, types);
        mc_free(types);
    }
    // Comes before the input is opened, so that next finds started states even if no row is ever
    // fed.
    for (int i = 0; i < aggr_count; i++) aggr_var_start(aggrs[i], w->vars[i], extra_args ? extra_args[i] : nullptr, work);
    if (!input->begin(work)) {
        input->stop(work);
        return true;
    }
    int all = aggr_count + order_expr_count;
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (all > 0 ? all : 1));
    try {
        while (input->next(work)) feed(work, cells);
    } catch (...) {
        // The input may hold a pinned block; this operator's own stop does
        // not reach it.
        input->stop(work);
        for (int k = 0; k < all; k++) free_temp(&cells[k]);
        mc_free(cells);
        throw;
    }
    // The same cells serve every input row, so their last values are released once, after the
    // loop.
    for (int k = 0; k < all; k++) free_temp(&cells[k]);
    mc_free(cells);
    input->stop(work);
    for (int i = 0; i < aggr_count; i++) aggr_var_finish(aggrs[i], w->vars[i], i);
    return true;
}

bool Aggr::next(char* work) {
    AggrWork* w = (AggrWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    if (w->pending >= 0) return false;
    w->pending = 0;
    for (int i = 0; i < aggr_count; i++) {
        // When the header asks for a null row, the aggregates' result handlers are not called at
        // all.
        if (w->h.null_row)
            SetNull(&w->h.cells[i]);
        else
            aggrs[i]->result(aggr_state(w->vars[i]), &w->h.cells[i]);
    }
    return true;
}

void Aggr::stop(char* work) {
    AggrWork* w = (AggrWork*)wk(work);
    aggr_vars_free(aggr_count, aggrs, w->vars);
    // Nulled so that a later begin makes new variables and a repeated stop, such as the one from
    // clean, does not pass freed ones.
    w->vars = nullptr;
}

void Aggr::clean(char* work) {
    stop(work);
    input->clean(work);
    free_cells(work);
}
