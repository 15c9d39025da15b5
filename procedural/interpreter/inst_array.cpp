// The ARRAY constructor of procedural expressions: ARRAY_MEMBER_TYPE_CONVERT
// brings one of the elements on top of the stack to the array's element
// type, BUILD_ARRAY makes the ARRAY value of the N elements on top.
//
// Both read their counts from the code words; a count or index that does
// not fit the cells of the current frame is refused (172) before any cell
// is touched, so a damaged image never reads or clears outside the stack.
#include <cstring>

#include "memory/memctx.h"
#include "procedural/interpreter/run.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/array/array.h"
#include "types/core/cast.h"

namespace {

constexpr int32_t OP_BUILD_ARRAY = 392;

struct CallMem {
    Thd* t;
    MemCtx* saved;
    explicit CallMem(Run& r) : t(r.thd), saved(r.thd->curr_mem) { t->curr_mem = r.ex->mem; }
    ~CallMem() { t->curr_mem = saved; }
};

// ARRAY_MEMBER_TYPE_CONVERT FROM FROM_MOD TO TO_MOD INDEX COUNT: element
// INDEX (0-based) of the COUNT cells on top is converted in place; a NULL
// element stays NULL.
int member_convert(Run& r, const int32_t* w) {
    int32_t from = w[1], to = w[3], to_mod = w[4], index = w[5], count = w[6];
    if (count <= 0 || index < 0 || index >= count || r.sp - count < r.base) lm_raise(3, 172);
    LMVar* cell = &r.stack[r.sp - count + index];
    if (var_is_null(cell)) {
        pl_clear(cell);
        r.ip = r.next;
        return PL_NEXT;
    }
    LMVar tmp{};
    bool ok = is_array_type(from) && is_array_type(to) ? convert_ele_data(cell, from, &tmp, to, to_mod)
                                                       : convert_data(cell, from, &tmp, to, to_mod);
    if (!ok) {
        ReleaseVar(&tmp);
        lm_raise(3, ERR_ARR_NORMAL, "数组元素类型转换错误");
    }
    pl_clear(cell);
    *cell = tmp;
    r.ip = r.next;
    return PL_NEXT;
}

// BUILD_ARRAY N NDIMS ELEMTYPE D1..D6: the N cells on top, in order, become
// one ARRAY value (lower bounds 1) that replaces the first of them.
int build_array(Run& r, const int32_t* w) {
    int32_t n = w[1], ndims = w[2];
    TypeID elem = w[3] < 65536 ? (TypeID)(w[3] & ~0x8000) : (TypeID)w[3];
    if (n <= 0 || r.sp - n < r.base || ndims < 1 || ndims > ARR_MAXDIM) lm_raise(3, 172);
    int dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
    int64_t product = 1;
    for (int i = 0; i < ndims; i++) {
        dims[i] = w[4 + i];
        lbs[i] = 1;
        if (dims[i] <= 0) lm_raise(3, 172);
        product *= dims[i];
        if (product > n) lm_raise(3, 172);
    }
    if (product != n) lm_raise(3, 172);
    // Elements of a built-in type only: that is all the constructor's
    // compiler types an array by.
    if (elem < 1 || elem > 79 || !get_type(TYPE_ARR_BASE + elem)) lm_raise(3, ERR_ARR_NORMAL, "不支持的成员类型");
    LMVar* first = &r.stack[r.sp - n];
    // The envelope copies every element's bytes; the cells keep theirs
    // until they are cleared below.
    ArrayType* a = construct_md_array(first, nullptr, ndims, dims, lbs, elem);
    LMVar res{};
    set_arraytype_to_blob(a, &res);
    pl_clear_range(r, r.sp - n, r.sp);
    *first = res;
    r.sp -= n - 1;
    if (!pl_push_check(r)) return PL_DISPATCH;
    r.ip = r.next;
    return PL_NEXT;
}

}  // namespace

int pl_step_array(Run& r, int32_t op) {
    const int32_t* w = r.code + r.ip;
    CallMem guard(r);
    try {
        return op == OP_BUILD_ARRAY ? build_array(r, w) : member_convert(r, w);
    } catch (LMEx1&) {
        // Conversion and construction errors dispatch to the block's
        // handlers, as the collection instructions' do.
        r.exc_state = r.thd->err_level;
        r.exc_code = r.thd->err_code;
        r.exc_text[0] = 0;
        return PL_DISPATCH;
    }
}
