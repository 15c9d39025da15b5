// Element fetch and assignment, slices and slice assignment, TRIM_ARRAY and
// the fitting of NUMERIC arrays to a column's modifier. Assignments take
// the array apart into cells, place the new values and build a new
// envelope; the argument's envelope is never changed.
#include <cstring>

#include "memory/memctx.h"
#include "types/array/arr_int.h"
#include "types/core/cast.h"

namespace {

// An array as separate cells in storage order, last subscript fastest. nulls[i] decides whether
// cell i holds a value. The function holding a Parts releases its cells, either with ReleaseVar or
// by handing it to build.
struct Parts {
    LMVar* cells;
    bool* nulls;
    int n;
};

Parts take_apart(const ArrayType* a) {
    Parts p{};
    deconstruct_array(a, &p.cells, &p.nulls, &p.n);
    return p;
}

// Every cell starts zeroed and marked NULL, so positions the caller never fills come out as NULL
// elements. A count of 0 still allocates one cell, which keeps both pointers usable.
Parts new_parts(int n) {
    Parts p{};
    p.n = n;
    p.cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
    p.nulls = (bool*)mc_alloc(curr_mem(), (uint32_t)(n > 0 ? n : 1));
    memset(p.nulls, 1, (size_t)(n > 0 ? n : 1));
    return p;
}

// Moves cell i of from into cell j of to (the bytes stay where they are).
void move_to(Parts& to, int j, Parts& from, int i) {
    // The source cell is zeroed and marked NULL after the copy, so the bytes have one owner.
    // Callers later run ReleaseVar over the whole source, which would otherwise release what the
    // target now holds.
    to.cells[j] = from.cells[i];
    to.nulls[j] = from.nulls[i];
    memset(&from.cells[i], 0, sizeof(LMVar));
    from.nulls[i] = true;
}

// A NULL leaves the target cell untouched, so a cell that held a value must be released first. The
// value is copied, and the caller keeps its own.
void set_value(Parts& to, int j, LMVar* v, bool isnull) {
    to.nulls[j] = isnull;
    if (!isnull) CopyVar(curr_mem(), &to.cells[j], v);
}

// Consumes p: its cells are released once the envelope is built, so p must not be used afterwards.
// The product of dims has to equal p.n.
ArrayType* build(Parts& p, int ndim, const int* dims, const int* lbs, TypeID elem) {
    ArrayType* a = construct_md_array(p.cells, p.nulls, ndim, dims, lbs, elem);
    for (int i = 0; i < p.n; i++) ReleaseVar(&p.cells[i]);
    return a;
}

bool needs_text(const ElemInfo& e) { return e.lob || e.type->out; }

// The assignment of one element (array_update, array_set_element).
ArrayType* assign(const ArrayType* a, int n, const int* subs, LMVar* value, bool isnull, bool outer) {
    ArrHead h;
    arr_check(a, ARR_SIZE(a), h);
    if (n < 1 || n > ARR_MAXDIM) arr_error(outer ? "错误的数组下标(%d)" : "数组下标个数错误(%d)", n);
    // An array without dimensions becomes a one-element array whose lower bounds are the
    // subscripts: assigning at [3][5] gives the bounds [3:3][5:5].
    if (h.ndim == 0) {
        int dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
        for (int i = 0; i < n; i++) {
            dims[i] = 1;
            lbs[i] = subs[i];
        }
        Parts p = new_parts(1);
        set_value(p, 0, value, isnull);
        return build(p, n, dims, lbs, h.elem);
    }
    if (n != h.ndim) arr_error(outer ? "错误的数组下标(%d)" : "数组下标个数错误(%d)", n);
    Parts old = take_apart(a);
    if (h.ndim == 1) {
        // A one-dimensional array grows to reach the subscript. With bounds 1 to 3, subscript -1
        // gives before = 2, so the new bounds are -1 to 3: the value goes to cell 0, the old cells
        // to 2 through 4, and cell 1 stays NULL. Subscript 6 gives after = 3 and six cells, with 4
        // and 5 NULL. The sums are 64-bit because a distance between two 32-bit subscripts may not
        // fit in 32 bits.
        int64_t lb = h.lbs[0], dim = h.dims[0], sub = subs[0];
        int64_t before = 0, after = 0;
        if (sub < lb) {
            before = lb - sub;
            if (!outer && (before > INT32_MAX || dim + before > INT32_MAX))
                arr_error("数组大小(%d)超过了最大允许值(%d)", 24301, ARR_MAX_DATA);
        } else if (sub >= lb + dim) {
            after = sub - (lb + dim) + 1;
            if (!outer && (after > INT32_MAX || dim + after > INT32_MAX))
                arr_error("数组大小(%d)超过了最大允许值(%d)", 24301, ARR_MAX_ITEMS);
        }
        int64_t nd64 = dim + before + after;
        if (nd64 > INT32_MAX) arr_error("数组大小(%d)超过了最大允许数量(%d)", (int)(int32_t)nd64, ARR_MAX_ITEMS);
        int ndim1 = (int)nd64;
        int nlb = (int)(lb - before);
        // The results are not used; both calls are made for their checks on the new size and
        // bounds, before any cells are allocated for them.
        ArrayGetNItemsSafe(1, &ndim1);
        ArrayCheckBoundsSafe(1, &ndim1, &nlb);
        Parts p = new_parts(ndim1);
        for (int i = 0; i < old.n; i++) move_to(p, (int)(i + before), old, i);
        int at = (int)(sub - nlb);
        // When the subscript lies inside the old bounds, this cell already holds the old element
        // moved in above.
        ReleaseVar(&p.cells[at]);
        set_value(p, at, value, isnull);
        return build(p, 1, &ndim1, &nlb, h.elem);
    }
    // With several dimensions the array cannot grow, since one new element would not fill a whole
    // row, so each subscript must lie within its bounds.
    for (int i = 0; i < h.ndim; i++)
        if (subs[i] < h.lbs[i] || (int64_t)subs[i] >= (int64_t)h.lbs[i] + h.dims[i])
            arr_error(outer ? "数组下标越界(%d)" : "数组下标超界(%d)", subs[i]);
    int at = ArrayGetOffset(h.ndim, h.dims, h.lbs, subs);
    ReleaseVar(&old.cells[at]);
    // set_value does not write the cell for a NULL, and build releases every cell, so the released
    // contents must not remain here.
    memset(&old.cells[at], 0, sizeof(LMVar));
    set_value(old, at, value, isnull);
    return build(old, h.ndim, h.dims, h.lbs, h.elem);
}

}  // namespace

// ---- element fetch ---------------------------------------------------------------------

void array_out(LMVar* array, const int* subs, int n, LMVar* result) {
    ArrHead h;
    if (!arr_of_cell(array, &h)) return SetNull(result);
    ElemInfo e = elem_info(h.elem);
    if (!e.type->in) arr_error("不支持的数据类型(%s)", e.type->name);
    // A wrong number of subscripts, or one out of range, reads as NULL, whereas an assignment
    // raises an error for a wrong count.
    if (n != h.ndim || n == 0) return SetNull(result);
    for (int i = 0; i < n; i++)
        if (subs[i] < h.lbs[i] || (int64_t)subs[i] > (int64_t)h.lbs[i] + h.dims[i] - 1) return SetNull(result);
    int off = ArrayGetOffset(n, h.dims, h.lbs, subs);
    // A set bit means the element is present. Offset 10 is bit 2 of byte 1.
    if (h.bitmap && !(h.bitmap[off >> 3] & (1 << (off & 7)))) return SetNull(result);
    const char* p;
    // Direct indexing works only for fixed-length elements with no NULL bitmap. Otherwise the
    // iterator steps over the off elements before the wanted one, so the cost grows with the
    // offset.
    if (!h.bitmap && !e.lob && e.len > 0) {
        p = h.data + (int64_t)off * e.len;
    } else {
        ArrIter it;
        arr_iter_init(it, h);
        for (int i = 0; i < off; i++) arr_iter_next(it, e);
        p = arr_iter_next(it, e);
    }
    fetch_att(p, e, result);
}

// ---- element assignment ----------------------------------------------------------------

void array_update(LMVar* array, int n, const int* subs, LMVar* value, LMVar* result) {
    const ArrayType* a = arr_of_cell(array);
    if (!a) return SetNull(result);
    ArrayType* out = assign(a, n, subs, value, var_is_null(value), false);
    set_arraytype_to_blob(out, result);
}

ArrayType* array_set_element(const ArrayType* a, int n, const int* subs, LMVar* value, bool isnull, bool) {
    return assign(a, n, subs, value, isnull, true);
}

// ---- slices --------------------------------------------------------------------------------

namespace {

// Copies the box lo to hi, both ends inclusive, into a new array whose lower bounds are all 1. The
// bounds must already lie inside the array, as no check is made here.
ArrayType* extract(const ArrHead& h, const ArrayType* a, const int* lo, const int* hi) {
    int dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
    for (int i = 0; i < h.ndim; i++) {
        dims[i] = hi[i] - lo[i] + 1;
        lbs[i] = 1;
    }
    int k = ArrayGetNItemsSafe(h.ndim, dims);
    Parts src = take_apart(a);
    Parts p = new_parts(k);
    int pos[ARR_MAXDIM];
    for (int i = 0; i < h.ndim; i++) pos[i] = lo[i];
    for (int j = 0; j < k; j++) {
        move_to(p, j, src, ArrayGetOffset(h.ndim, h.dims, h.lbs, pos));
        // Advances pos like an odometer, last dimension first; a dimension that passes hi returns
        // to lo and carries to the one before it. From lo (1,2) to hi (2,3) the order is (1,2),
        // (1,3), (2,2), (2,3).
        for (int d = h.ndim - 1; d >= 0; d--) {
            if (++pos[d] <= hi[d]) break;
            pos[d] = lo[d];
        }
    }
    // The cells outside the slice still hold their values; the moved ones were zeroed by move_to.
    for (int i = 0; i < src.n; i++) ReleaseVar(&src.cells[i]);
    return build(p, h.ndim, dims, lbs, h.elem);
}

}  // namespace

void array_slice_out(LMVar* array, int* lower, int* upper, const bool* lg, const bool* ug, int n, LMVar* result) {
    ArrHead h;
    const ArrayType* a = arr_of_cell(array, &h);
    if (!a) return SetNull(result);
    ElemInfo e = elem_info(h.elem);
    if (!needs_text(e)) arr_error("不支持的数据类型(%s)", e.type->name);
    // No dimension, or a subscript count that does not match: NULL.
    if (h.ndim < 1 || h.ndim > ARR_MAXDIM || n != h.ndim) return SetNull(result);
    if (h.nitems == 0) return set_arraytype_to_blob(construct_empty_array(h.elem), result);
    for (int i = 0; i < n; i++) {
        int top = (int)((int64_t)h.lbs[i] + h.dims[i] - 1);
        // Missing bounds are filled in and the others clipped, directly in the caller's arrays.
        // For bounds 1 to 5, [0:9] becomes [1:5] and [4:] becomes [4:5].
        if (!lg[i] || lower[i] < h.lbs[i]) lower[i] = h.lbs[i];
        if (!ug[i] || upper[i] > top) upper[i] = top;
    }
    // A slice wholly outside the array ends up reversed after clipping: [7:9] on 1 to 5 becomes 7
    // to 5, which yields an empty array, not NULL.
    for (int i = 0; i < n; i++)
        if (upper[i] < lower[i]) return set_arraytype_to_blob(construct_empty_array(h.elem), result);
    set_arraytype_to_blob(extract(h, a, lower, upper), result);
}

void array_set_slice(LMVar* array, int* lower, int* upper, int n, LMVar* source, LMVar* result) {
    if (var_is_null(array)) return SetNull(result);
    ArrHead sh;
    const ArrayType* sa = arr_of_cell(source, &sh);
    if (!sa) arr_error("输入参数有误");
    ArrHead h;
    const ArrayType* a = arr_of_cell(array, &h);
    LMVar cast{};
    // The target array is converted to the source's element type, not the reverse, so the result
    // carries the source's type. a and h are then read again to describe the converted array.
    if (h.elem != sh.elem) {
        bool ok = false;
        try {
            ok = convert_ele_data(array, TYPE_ARR_BASE + h.elem, &cast, TYPE_ARR_BASE + sh.elem, -1);
        } catch (LMEx1&) {
            ok = false;
        }
        if (!ok) arr_error("无法将不同类型的元素更新到原数组中");
        a = arr_of_cell(&cast, &h);
    }
    ElemInfo e = elem_info(sh.elem);
    if (!needs_text(e)) arr_error("无法将不同类型的元素更新到原数组中");
    // The source serves as a flat run of elements in storage order. Its own dimensions and bounds
    // are ignored; only its element count matters, and surplus elements are dropped.
    Parts src = take_apart(sa);
    // With no existing dimensions, the slice bounds define the new array: [2:4] gives length 3 and
    // lower bound 2.
    if (h.ndim == 0) {
        int dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
        if (n < 1 || n > ARR_MAXDIM) arr_error("新数组的维度(%d)错误", n);
        for (int i = 0; i < n; i++) {
            if (!lower[i] || !upper[i] || upper[i] < lower[i]) arr_error("错误的开始(%d)或结束(%d)下标", lower[i], upper[i]);
            dims[i] = (int)((int64_t)upper[i] - lower[i] + 1);
            lbs[i] = lower[i];
        }
        int need = ArrayGetNItemsSafe(n, dims);
        ArrayCheckBoundsSafe(n, dims, lbs);
        if (src.n < need) arr_error("原数组大小(%d)小于当前数组大小(%d)", src.n, need);
        Parts p = new_parts(need);
        for (int i = 0; i < need; i++) move_to(p, i, src, i);
        for (int i = 0; i < src.n; i++) ReleaseVar(&src.cells[i]);
        return set_arraytype_to_blob(build(p, n, dims, lbs, sh.elem), result);
    }
    if (h.ndim < n || h.ndim > ARR_MAXDIM) arr_error("新数组的维度(%d)错误", h.ndim);
    Parts old = take_apart(a);
    if (h.ndim == 1) {
        int64_t lb = h.lbs[0], top = (int64_t)h.lbs[0] + h.dims[0] - 1;
        // Every bound the evaluator passes is given: 0 is a real subscript
        // there (a[0:1] = ... grows the array downwards).
        int64_t lo = lower[0], hi = upper[0];
        if (lo > hi) arr_error("起始下标(%d)不能大于结束下标(%d)", (int)lo, (int)hi);
        // The new range covers both the old array and the slice. Assigning [5:6] to an array with
        // bounds 1 to 3 gives 1 to 6: old cells at 0 to 2, source cells at 4 and 5, and subscript
        // 4 left NULL.
        int64_t nlb = lo < lb ? lo : lb, ntop = hi > top ? hi : top;
        if (ntop - nlb + 1 > INT32_MAX) arr_error("数组的大小(%d)超过了最大允许值(%d)", lo < lb ? 24301 : 1, ARR_MAX_DATA);
        // This fits in an int because lo to hi lies within the range whose length was just
        // checked.
        int count = (int)(hi - lo + 1);
        if (src.n < count) arr_error("原数组容量(%d)小于当前数组大小(%d)", src.n, count);
        int nd = (int)(ntop - nlb + 1), nl = (int)nlb;
        ArrayGetNItemsSafe(1, &nd);
        ArrayCheckBoundsSafe(1, &nd, &nl);
        Parts p = new_parts(nd);
        for (int i = 0; i < old.n; i++) move_to(p, (int)(lb - nlb) + i, old, i);
        for (int i = 0; i < count; i++) {
            int at = (int)(lo - nlb) + i;
            // Where the slice overlaps the old array, the old element is released before move_to
            // overwrites the cell.
            ReleaseVar(&p.cells[at]);
            memset(&p.cells[at], 0, sizeof(LMVar));
            move_to(p, at, src, i);
        }
        for (int i = 0; i < src.n; i++) ReleaseVar(&src.cells[i]);
        return set_arraytype_to_blob(build(p, 1, &nd, &nl, sh.elem), result);
    }
    int lo[ARR_MAXDIM], hi[ARR_MAXDIM];
    // Dimensions without a given subscript are taken whole. Growth is refused here, and all bounds
    // are checked before any old cell is replaced.
    for (int i = 0; i < h.ndim; i++) {
        int top = (int)((int64_t)h.lbs[i] + h.dims[i] - 1);
        lo[i] = i < n ? lower[i] : h.lbs[i];
        hi[i] = i < n ? upper[i] : top;
        if (hi[i] < lo[i]) arr_error("结束下标(%d)无法小于开始下标(%d)", hi[i], lo[i]);
        if (lo[i] < h.lbs[i] || hi[i] > top) arr_error("新数组的维度越界(%d:%d)", lo[i], hi[i]);
    }
    int64_t count = 1;
    for (int i = 0; i < h.ndim; i++) count *= (int64_t)hi[i] - lo[i] + 1;
    if (src.n < count) arr_error("原数组容量(%d)小于当前数组大小(%d)", src.n, (int)count);
    int pos[ARR_MAXDIM];
    for (int i = 0; i < h.ndim; i++) pos[i] = lo[i];
    for (int j = 0; j < count; j++) {
        int at = ArrayGetOffset(h.ndim, h.dims, h.lbs, pos);
        ReleaseVar(&old.cells[at]);
        memset(&old.cells[at], 0, sizeof(LMVar));
        move_to(old, at, src, j);
        for (int d = h.ndim - 1; d >= 0; d--) {
            if (++pos[d] <= hi[d]) break;
            pos[d] = lo[d];
        }
    }
    for (int i = 0; i < src.n; i++) ReleaseVar(&src.cells[i]);
    set_arraytype_to_blob(build(old, h.ndim, h.dims, h.lbs, sh.elem), result);
}

void trim_array(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2 || var_is_null(&a->args[0]) || var_is_null(&a->args[1])) arr_error("该函数参数不可为空");
    ArrHead h;
    const ArrayType* arr;
    try {
        arr = arr_of_cell(&a->args[0], &h);
    } catch (LMEx1&) {
        arr_error("输入参数有误");
    }
    // Trimming counts along the first dimension, so removing 1 from a 2 by 3 array drops a whole
    // row of three elements.
    int m = h.ndim ? h.dims[0] : 0;
    int n = a->args[1].value.i4;
    if (n < 0 || n > m) arr_error("移除元素的数量应该在0与%d之间", m);
    // Removing everything is handled apart because extract needs at least one position per
    // dimension. An array without dimensions also ends here, with n = 0.
    if (n == m) return set_arraytype_to_blob(construct_empty_array(h.elem), r);
    int lo[ARR_MAXDIM], hi[ARR_MAXDIM];
    for (int i = 0; i < h.ndim; i++) {
        lo[i] = h.lbs[i];
        hi[i] = (int)((int64_t)h.lbs[i] + h.dims[i] - 1);
    }
    // With lower bound 1, m = 5 and n = 2 the last kept subscript is 3. The result is numbered
    // from 1 in every dimension, whatever the original bounds.
    hi[0] = (int)((int64_t)h.lbs[0] + m - n - 1);
    set_arraytype_to_blob(extract(h, arr, lo, hi), r);
}

// ---- NUMERIC arrays for a column --------------------------------------------------------

void num_array_adj_scale(const ArrayType* a, int typmod, LMVar* result) {
    ArrHead h;
    arr_check(a, ARR_SIZE(a), h);
    if (h.nitems == 0) return set_arraytype_to_blob(construct_empty_array(h.elem), result);
    CastFunc fit = convert_func(TYPE_NUM, TYPE_NUM);
    // The fitted values go into a second set of cells, so the originals remain valid while they
    // are converted. Dimensions and lower bounds carry over unchanged.
    Parts p = take_apart(a);
    Parts q = new_parts(p.n);
    int64_t total = 0;
    ElemInfo e = elem_info(h.elem);
    for (int i = 0; i < p.n; i++) {
        // new_parts already marked this position NULL.
        if (p.nulls[i]) continue;
        if (fit)
            fit(&p.cells[i], typmod, &q.cells[i]);
        else
            CopyVar(curr_mem(), &q.cells[i], &p.cells[i]);
        q.nulls[i] = var_is_null(&q.cells[i]);
        // The size is summed after fitting, since the modifier can change an element's length, and
        // tested at each element so that an oversized array stops before the envelope is built.
        if (!q.nulls[i]) total += elem_write_size(&q.cells[i], e);
        if (total > ARR_MAX_DATA) arr_error("数组大小(%d)超过了最大允许值(%d)", (int)total, ARR_MAX_ITEMS);
    }
    for (int i = 0; i < p.n; i++) ReleaseVar(&p.cells[i]);
    set_arraytype_to_blob(build(q, h.ndim, h.dims, h.lbs, h.elem), result);
}
