// ARRAY values in expressions: element and slice reads and assignments
// (926) and the ARRAY[...] constructor (927).
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/eval.h"
#include "types/array/array.h"

namespace {

void free_cell(LMVar* v) { free_temp(v); }

// 32-bit value of a computed subscript; false when NULL.
bool int_of(Eval* e, char* work, int& out) {
    // The cell's length picks the union member that holds the number: 8 reads i8, 2 reads i2, 1
    // reads i1, anything else i4. When the cell is NULL, out is left untouched, so callers must
    // test the answer first.
    LMVar t{};
    compute_expr(e, &t, work);
    bool ok = !var_is_null(&t);
    if (ok) out = t.len == 8 ? (int)t.value.i8 : t.len == 2 ? t.value.i2 : t.len == 1 ? t.value.i1 : t.value.i4;
    free_cell(&t);
    return ok;
}

// Leaf count of a constructor level (null items count nothing).
int leaf_count(ArrayCommon* n) {
    // For ARRAY[[1,2],[3,4]] the outer level adds 2 + 2 and gives 4; compute_array_common sizes
    // its cells by this sum.
    if (!n->nested) return n->count;
    int s = 0;
    for (int i = 0; i < n->count; i++)
        if (n->items[i]) s += leaf_count((ArrayCommon*)n->items[i]);
    return s;
}

// Walks depth first with one shared position, so leaves land in row-major order: [[1,2],[3,4]]
// fills cells 0 to 3 with 1, 2, 3, 4. The caller provides room for leaf_count(n) entries and
// starts at as 0.
void fill(ArrayCommon* n, LMVar* cells, bool* nulls, int& at, char* work) {
    for (int i = 0; i < n->count; i++) {
        Eval* it = n->items[i];
        if (!it) continue;
        if (n->nested) {
            fill((ArrayCommon*)it, cells, nulls, at, work);
            continue;
        }
        compute_expr(it, &cells[at], work);
        nulls[at] = var_is_null(&cells[at]);
        at++;
    }
}

// Every nested level has items of equal counts, all the way down.
void check_shape(ArrayCommon* n) {
    if (!n->nested) return;
    // Comparing each item with its neighbour is enough to make all items of this one node agree in
    // count and nesting.
    for (int i = 0; i + 1 < n->count; i++) {
        auto* x = (ArrayCommon*)n->items[i];
        auto* y = (ArrayCommon*)n->items[i + 1];
        if (!x || !y || x->count != y->count || x->nested != y->nested)
            lm_raise(3, ERR_ARR_NORMAL, "子数组必须具有相同维度");
    }
    for (int i = 0; i < n->count; i++)
        if (n->items[i]) check_shape((ArrayCommon*)n->items[i]);
}

}  // namespace

// Reads or assigns one element or slice. The node chain is first turned into subscripts or bounds,
// outermost dimension first, and then handed to the array library in a single call. A non-NULL
// array_val replaces the evaluation of node->array.
void compute_array_member(ArrayMember* node, LMVar* res, LMVar array_val, char* work) {
    if (!node->array) lm_raise(3, ERR_ARR_NORMAL, "错误的数组操作");
    int n = 0;
    for (ArrayMember* d = node; d; d = d->next) n++;
    // The subscript and bound buffers below hold six entries, so a longer chain must be refused
    // before the loop writes to them.
    if (n > 6) lm_raise(3, ERR_ARR_NORMAL, "错误的数组操作");
    int subs[6], lower[6], upper[6];
    bool lg[6], ug[6];
    LMVar arr{};
    // Only an array computed here belongs to this call; one passed in array_val stays the caller's
    // and must not be freed.
    bool own_arr = var_is_null(&array_val);
    if (own_arr)
        compute_expr(node->array, &arr, work);
    else
        arr = array_val;
    struct Free {
        LMVar* v;
        bool own;
        ~Free() {
            if (own) free_temp(v);
        }
    } fa{&arr, own_arr};
    bool slice = node->is_slice;
    bool null_sub = false;
    int i = 0;
    for (ArrayMember* d = node; d; d = d->next, i++) {
        if (slice) {
            if (d->is_slice) {
                auto* b = (ArrSliceBounds*)d->subscript;
                null_sub = !int_of(b->lower, work, lower[i]) || !int_of(b->upper, work, upper[i]);
            } else {
                // In a slice, a plain subscript becomes a range of one: for [2:3][2] the second
                // dimension gets bounds 2 and 2.
                null_sub = !int_of((Eval*)d->subscript, work, lower[i]);
                upper[i] = lower[i];
            }
            // Both bounds are marked as given, since every slice dimension supplies a lower and an
            // upper one.
            lg[i] = ug[i] = true;
        } else {
            null_sub = !int_of((Eval*)d->subscript, work, subs[i]);
        }
    }
    if (var_is_null(&arr) || ((arr.flags & VAR_OUT_LINE) && !arr.value.ptr) || null_sub) return SetNull(res);
    if (node->is_assign) {
        LMVar v{};
        compute_expr(node->value, &v, work);
        struct FreeV {
            LMVar* v;
            ~FreeV() { free_temp(v); }
        } fv{&v};
        LMVar out{};
        if (slice)
            array_set_slice(&arr, lower, upper, n, &v, &out);
        else
            array_update(&arr, n, subs, &v, &out);
        // The old result is released only once the new array is complete; out's storage then
        // passes to res, so out itself is not freed.
        free_temp(res);
        *res = out;
        return;
    }
    LMVar out{};
    if (slice)
        array_slice_out(&arr, lower, upper, lg, ug, n, &out);
    else
        array_out(&arr, subs, n, &out);
    free_temp(res);
    *res = out;
}

void compute_array_common(ArrayCommon* node, LMVar* res, char* work) {
    int total = leaf_count(node);
    int ndim = 1, dims[6], lbs[6];
    check_shape(node);
    dims[0] = node->count;
    // Sizes are taken by following the first item of each level: ARRAY[[1,2,3],[4,5,6]] gives dims
    // {2,3} and ndim 2.
    for (ArrayCommon* c = node; c->nested && c->count > 0 && c->items[0]; c = (ArrayCommon*)c->items[0]) {
        // This test must precede the store, because dims has no seventh slot.
        if (ndim == 6) lm_raise(3, ERR_ARR_NORMAL, "数组维度(7)超过了最大允许值(6)");
        dims[ndim++] = ((ArrayCommon*)c->items[0])->count;
    }
    for (int i = 0; i < ndim; i++) lbs[i] = 1;
    // Cells start zeroed so that the guard below can release all of them, even those not yet
    // computed; an empty constructor still allocates one.
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(total > 0 ? total : 1)));
    bool* nulls = (bool*)mc_alloc0(curr_mem(), (uint32_t)(total > 0 ? total : 1));
    struct Free {
        LMVar* c;
        int n;
        ~Free() {
            for (int i = 0; i < n; i++) free_temp(&c[i]);
            mc_free(c);
        }
    } fr{cells, total};
    int at = 0;
    fill(node, cells, nulls, at, work);
    ArrayType* a = construct_md_array(cells, nulls, ndim, dims, lbs, node->elem_type);
    LMVar out{};
    set_arraytype_to_blob(a, &out);
    free_temp(res);
    *res = out;
}

// The zeroed node is a one-dimension read; the caller sets next for further dimensions, and
// is_assign with value for an assignment.
ArrayMember* make_array_member(MemCtx* mem, TypeID type, Eval* array, void* subscript, bool is_slice) {
    auto* n = (ArrayMember*)mc_alloc0(mem, sizeof(ArrayMember));
    n->tag = EV_ARRAY_MEMBER;
    n->type = type;
    n->array = array;
    n->subscript = subscript;
    n->is_slice = is_slice;
    return n;
}

ArrayCommon* make_array_common(MemCtx* mem, TypeID type, Eval** items, int count, TypeID elem, bool nested) {
    auto* n = (ArrayCommon*)mc_alloc0(mem, sizeof(ArrayCommon));
    n->tag = EV_ARRAY_COMMON;
    n->type = type;
    // The item array is kept by pointer, not copied, so it must live as long as the node.
    n->items = items;
    n->count = count;
    n->elem_type = elem;
    TType* t = get_type(elem);
    n->elem_len = (int16_t)(t ? t->length : -1);
    n->nested = nested;
    return n;
}
