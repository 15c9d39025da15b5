// The aggregate-state protocol (aggr_state.h).
#include "sql/exec/aggr_state.h"

#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "sql/exec/eval.h"
#include "sql/exec/ext_sort.h"

namespace {
// A state's 103 bytes sit in the same allocation as its AggrVar. Further arguments take 32-byte
// steps from offset 32, so two of them end at byte 96 and a third would run past the end.
enum { STATE_BYTES = 103, ERR_AGGR_NULLS = 964 };
}

// Allocates from the thread's current memory context; n = 0 still gives a non-null array of one
// empty slot.
AggrVar** aggr_vars_make(int n, Aggre** aggrs, const bool* distincts, CmpItem** orders, const TypeID* arg_types) {
    AggrVar** vars = (AggrVar**)mc_alloc0(curr_mem(), sizeof(AggrVar*) * (n > 0 ? n : 1));
    for (int i = 0; i < n; i++) {
        AggrVar* v = (AggrVar*)mc_alloc0(curr_mem(), sizeof(AggrVar) + STATE_BYTES);
        vars[i] = v;
        v->distinct = distincts && distincts[i];
        CmpItem* order = orders ? orders[i] : nullptr;
        // A call's own ORDER BY wins over DISTINCT and median: its sort holds whole rows, not
        // values.
        if (order) {
            v->sort = create_sort(curr_mem(), SORT_SROW, false);
            CmpItem* head = nullptr;
            CmpItem** tail = &head;
            for (CmpItem* c = order; c; c = c->next) {
                // Each key is copied because the copies are relinked and owned by the sort; the
                // caller's list stays as it was.
                CmpItem* k = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
                *k = *c;
                k->next = nullptr;
                *tail = k;
                tail = &k->next;
            }
            v->sort->keys = head;
            v->sort->own_keys = true;  // a copy made for this sort alone
        } else if (v->distinct || aggrs[i]->median) {
            v->sort = create_sort(curr_mem(), SORT_DATA, false);
            CmpItem* k = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
            // The value itself is the only key, so there is no row column to name.
            k->column = -1;
            k->direction = 1;
            k->type = arg_types[i];
            TType* t = get_type(arg_types[i]);
            k->compare = t ? t->cmp : nullptr;
            v->sort->keys = k;
            v->sort->own_keys = true;
        }
    }
    return vars;
}

void aggr_var_start(Aggre* a, AggrVar* v, List* extra, char* work) {
    char* state = (char*)aggr_state(v);
    memset(state, 0, STATE_BYTES);
    a->ini(state);
    if (v->sort) cleanup_sort(v->sort);
    int k = 0;
    // Evaluated after the memset, which would wipe them: argument 0 lands at byte 32, argument 1
    // at byte 64.
    for (List* c = extra; c && k < a->extra_argc; c = c->next, k++)
        compute_expr((Eval*)c->datum.ptr, (LMVar*)(state + 32 + 32 * k), work);
}

bool aggr_var_takes_rows(AggrVar* v) { return v->sort && (v->sort->flags & SORT_KIND) == SORT_SROW; }

void aggr_var_feed(Aggre* a, AggrVar* v, LMVar* value) {
    // Tested before the sort, so a refused NULL never reaches the sorted input either.
    if (var_is_null(value) && !aggr_takes_nulls(a)) {
        set_error(1, ERR_AGGR_NULLS);
        return;
    }
    if (v->sort) {
        sort_add_data(v->sort, (uint16_t)value->len, var_data(value));
        return;
    }
    a->accum(aggr_state(v), value);
}

// Needs a row sort, so ask aggr_var_takes_rows first; no NULL test is made here.
void aggr_var_feed_row(AggrVar* v, SRow* row) { sort_add_srow(v->sort, row); }

void aggr_var_finish(Aggre* a, AggrVar* v, int column) {
    if (v->sort) {
        do_sort(v->sort);
        // Median gets the sorted input without sort_begin; the other aggregates are fed from its
        // start.
        if (a->order_kind == 1) {
            aggr_func_median(a, v);
        } else {
            sort_begin(v->sort);
            if (aggr_var_takes_rows(v))
                aggr_rec_sort(a, v, column);
            else
                aggr_data_sort(a, v);
        }
        cleanup_sort(v->sort);
    }
    // Runs even when the group got no rows, and after the sorted input has been accumulated.
    if (a->final) a->final(aggr_state(v));
}

// Takes the same n and aggregate order as aggr_vars_make. A state never started is still all zeros
// when ini sees it.
void aggr_vars_free(int n, Aggre** aggrs, AggrVar** vars) {
    if (!vars) return;
    for (int i = 0; i < n; i++) {
        if (!vars[i]) continue;
        char* state = (char*)aggr_state(vars[i]);
        aggrs[i]->ini(state);
        // Released before mc_free, since these variables lie inside the block being freed.
        for (int k = 0; k < aggrs[i]->extra_argc; k++) ReleaseVar((LMVar*)(state + 32 + 32 * k));
        if (vars[i]->sort) delete_sort(vars[i]->sort);
        mc_free(vars[i]);
    }
    mc_free(vars);
}
