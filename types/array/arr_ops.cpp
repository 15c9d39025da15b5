// Ordering and equality of arrays, concatenation, ARRAY_FILL and the core
// of ARRAY_REPLACE / ARRAY_REMOVE. A NULL array sorts before every array,
// and the comparison operators never answer NULL.
#include <cstring>

#include "memory/memctx.h"
#include "types/array/arr_int.h"
#include "types/core/cast.h"

int elem_cmp(const ElemInfo& e, const ElemBytes& a, const ElemBytes& b, const char* form) {
    if (e.lob) {
        int n = a.len < b.len ? a.len : b.len;
        int c = n ? memcmp(a.p, b.p, (size_t)n) : 0;
        if (c) return c < 0 ? -1 : 1;
        return a.len == b.len ? 0 : a.len < b.len ? -1 : 1;
    }
    if (!e.type->cmp) arr_error(form, e.type->name);
    int c = e.type->cmp(a.p, a.len, b.p, b.len);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int elem_cmp_cell(const ElemInfo& e, const ElemBytes& a, LMVar* v) {
    ElemBytes b{};
    if (v->flags & VAR_DESC) {
        int64_t n;
        const char* p = cell_lob_bytes(v, &n);
        b.p = p ? p : "";
        b.len = (int)n;
    } else {
        b.p = var_data(v);
        b.len = (int)v->len;
    }
    if (e.lob) {
        if (a.len != b.len) return 1;
        return a.len && memcmp(a.p, b.p, (size_t)a.len) ? 1 : 0;
    }
    if (!e.type->cmp) lm_raise(3, ERR_NO_COMP_FUNC, e.type->name);
    return e.type->cmp(a.p, a.len, b.p, b.len);
}

namespace {

int compare_heads(const ArrHead& l, const ArrHead& r) {
    if (l.elem != r.elem) arr_error("无法比较元素类型不相同的数组(%s:%s)", arr_type_name(l.elem), arr_type_name(r.elem));
    ElemInfo e = elem_info(l.elem);
    ArrIter a, b;
    arr_iter_init(a, l);
    arr_iter_init(b, r);
    int n = l.nitems < r.nitems ? l.nitems : r.nitems;
    for (int i = 0; i < n; i++) {
        const char* pa = arr_iter_next(a, e);
        const char* pb = arr_iter_next(b, e);
        if (!pa || !pb) {
            if (!pa && !pb) continue;
            return pa ? -1 : 1;  // a NULL element is greater
        }
        ElemBytes x, y;
        elem_bytes(pa, e, x);
        elem_bytes(pb, e, y);
        int c = elem_cmp(e, x, y, "当前数组类型(%s)无法进行比较");
        if (c) return c;
    }
    if (l.nitems != r.nitems) return l.nitems < r.nitems ? -1 : 1;
    if (l.ndim != r.ndim) return l.ndim < r.ndim ? -1 : 1;
    for (int i = 0; i < l.ndim; i++)
        if (l.dims[i] != r.dims[i]) return l.dims[i] < r.dims[i] ? -1 : 1;
    for (int i = 0; i < l.ndim; i++)
        if (l.lbs[i] != r.lbs[i]) return l.lbs[i] < r.lbs[i] ? -1 : 1;
    return 0;
}

}  // namespace

int array_compare(const void* a, int, const void* b, int) {
    if (!a || !b) return !a && !b ? 0 : !a ? -1 : 1;
    ArrHead l, r;
    arr_of_desc(a, &l);
    arr_of_desc(b, &r);
    return compare_heads(l, r);
}

int array_cmp(LMVar* a, LMVar* b) {
    ArrHead l, r;
    arr_of_cell(a, &l);
    arr_of_cell(b, &r);
    return compare_heads(l, r);
}

bool array_eq(LMVar* a, LMVar* b) {
    ArrHead l, r;
    arr_of_cell(a, &l);
    arr_of_cell(b, &r);
    if (l.elem != r.elem) arr_error("无法比较元素类型不相同的数组(%s:%s)", arr_type_name(l.elem), arr_type_name(r.elem));
    if (l.elem == TYPE_CLOB || l.elem == TYPE_BLOB) arr_error("此类型无法进行相等比较");
    if (l.ndim != r.ndim) return false;
    for (int i = 0; i < l.ndim; i++)
        if (l.dims[i] != r.dims[i] || l.lbs[i] != r.lbs[i]) return false;
    ElemInfo e = elem_info(l.elem);
    ArrIter x, y;
    arr_iter_init(x, l);
    arr_iter_init(y, r);
    for (int i = 0; i < l.nitems; i++) {
        const char* pa = arr_iter_next(x, e);
        const char* pb = arr_iter_next(y, e);
        if (!pa || !pb) {
            if (pa || pb) return false;
            continue;
        }
        ElemBytes u, v;
        elem_bytes(pa, e, u);
        elem_bytes(pb, e, v);
        if (elem_cmp(e, u, v, "该类型(%s)无法进行比较")) return false;
    }
    return true;
}

namespace {

// -1, 0, 1 with NULL arrays first.
int null_first(SysFuncArgs* a) {
    bool ln = var_is_null(&a->args[0]), rn = var_is_null(&a->args[1]);
    if (ln || rn) return ln && rn ? 0 : ln ? -1 : 1;
    return array_cmp(&a->args[0], &a->args[1]);
}

}  // namespace

void array_lt(SysFuncArgs* a, LMVar* r) { set_bool(r, null_first(a) < 0); }
void array_gt(SysFuncArgs* a, LMVar* r) { set_bool(r, null_first(a) > 0); }
void array_le(SysFuncArgs* a, LMVar* r) { set_bool(r, null_first(a) <= 0); }
void array_ge(SysFuncArgs* a, LMVar* r) { set_bool(r, null_first(a) >= 0); }

void array_e_cmp(SysFuncArgs* a, LMVar* r) {
    bool ln = var_is_null(&a->args[0]), rn = var_is_null(&a->args[1]);
    if (ln || rn) return set_bool(r, ln && rn);
    set_bool(r, array_eq(&a->args[0], &a->args[1]));
}

void array_ne_cmp(SysFuncArgs* a, LMVar* r) {
    array_e_cmp(a, r);
    set_bool(r, !r->value.u8);
}

// ---- concatenation ---------------------------------------------------------------------

namespace {

// An operand that holds text is parsed as CHAR[] in place.
void text_operand(LMVar* v) {
    if (var_is_null(v) || (v->flags & VAR_DESC)) return;
    LMVar t{};
    array_inout(v, TYPE_CHAR, &t);
    ReleaseVar(v);
    *v = t;
}

void copy_result(const ArrayType* a, LMVar* r) { set_arraytype_to_blob(a, r); }

[[noreturn]] void dim_mismatch(int d1, int d2, int l1, int l2) {
    arr_error("无法拼接元素维度不匹配的数组, 维度值(%d:%d), 下界值(%d:%d)", d1, d2, l1, l2);
}

}  // namespace

void array_cat(SysFuncArgs* args, LMVar* r) {
    LMVar* a = &args->args[0];
    LMVar* b = &args->args[1];
    bool an = var_is_null(a), bn = var_is_null(b);
    // One NULL side gives a copy of the other, two give NULL: the caller's
    // cell is always written.
    if (an && bn) return SetNull(r);
    text_operand(a);
    text_operand(b);
    if (an || bn) {
        const ArrayType* x = arr_of_cell(an ? b : a);
        return copy_result(copy_envelope(x), r);
    }
    ArrHead l, h;
    const ArrayType* la = arr_of_cell(a, &l);
    const ArrayType* ra = arr_of_cell(b, &h);
    if (l.elem != h.elem)
        arr_error("无法拼接数组元素类型不相同的数组(%s:%s)", arr_type_name(l.elem), arr_type_name(h.elem));
    if (l.ndim == 0) return copy_result(h.ndim ? copy_envelope(ra) : construct_empty_array(l.elem), r);
    if (h.ndim == 0) return copy_result(copy_envelope(la), r);
    int p = l.ndim, q = h.ndim;
    int dims[ARR_MAXDIM], lbs[ARR_MAXDIM], nd;
    if (p == q) {
        nd = p;
        dims[0] = l.dims[0] + h.dims[0];
        lbs[0] = l.lbs[0];
        if ((int64_t)l.dims[0] + h.dims[0] > INT32_MAX) arr_error("数组大小(%d)超过了最大允许数量(%d)", (int)((int64_t)l.dims[0] + h.dims[0]), ARR_MAX_ITEMS);
        for (int i = 1; i < p; i++) {
            if (l.dims[i] != h.dims[i] || l.lbs[i] != h.lbs[i]) dim_mismatch(l.dims[i], h.dims[i], l.lbs[i], h.lbs[i]);
            dims[i] = l.dims[i];
            lbs[i] = l.lbs[i];
        }
    } else if (p == q - 1) {
        nd = q;
        for (int i = 0; i < q; i++) {
            dims[i] = h.dims[i];
            lbs[i] = h.lbs[i];
        }
        dims[0]++;
        for (int i = 0; i < p; i++)
            if (l.dims[i] != h.dims[i + 1] || l.lbs[i] != h.lbs[i + 1])
                dim_mismatch(l.dims[i], h.dims[i + 1], l.lbs[i], h.lbs[i + 1]);
    } else if (p == q + 1) {
        nd = p;
        for (int i = 0; i < p; i++) {
            dims[i] = l.dims[i];
            lbs[i] = l.lbs[i];
        }
        dims[0]++;
        for (int i = 0; i < q; i++)
            if (h.dims[i] != l.dims[i + 1] || h.lbs[i] != l.lbs[i + 1])
                dim_mismatch(h.dims[i], l.dims[i + 1], h.lbs[i], l.lbs[i + 1]);
    } else {
        arr_error("无法拼接维度不匹配的数组(%d:%d)", p, q);
    }
    int n = ArrayGetNItemsSafe(nd, dims);
    ArrayCheckBoundsSafe(nd, dims, lbs);
    int64_t ld = l.size - (l.data - l.base), rd = h.size - (h.data - h.base);
    if (ld + rd > ARR_MAX_DATA) arr_error("数组大小(%d)超过了最大允许值(%d)", (int)(ld + rd), ARR_MAX_DATA);
    bool bm = l.bitmap || h.bitmap;
    int head = 16 + 8 * nd;
    int off = bm ? head + (n + 7) / 8 : 0;
    int size = (bm ? off : head) + (int)(ld + rd);
    ArrayType* out = create_array_envelope(nd, dims, lbs, size, l.elem, off);
    char* d = (char*)out + (bm ? off : head);
    memcpy(d, l.data, (size_t)ld);
    memcpy(d + ld, h.data, (size_t)rd);
    if (bm) {
        uint8_t* m = (uint8_t*)out + head;
        array_bitmap_copy(m, 0, l.bitmap, 0, l.nitems);
        array_bitmap_copy(m, l.nitems, h.bitmap, 0, h.nitems);
    }
    copy_result(out, r);
}

// ---- ARRAY_FILL --------------------------------------------------------------------------

ArrayType* array_fill_internal(const ArrayType* da, const ArrayType* la, LMVar* value, bool isnull, TypeID elem) {
    ArrHead dh, lh;
    arr_check(da, ARR_SIZE(da), dh);
    if (la) arr_check(la, ARR_SIZE(la), lh);
    if (dh.ndim > 1 || (la && lh.ndim > 1)) arr_error("维度数组必须是一维数组");
    if ((dh.bitmap && dh.nitems) || (la && lh.bitmap && lh.nitems)) arr_error("维度值不可为NULL");
    int k = dh.nitems;
    if (k < 0) arr_error("不合法的维度值(%d)", k);
    if (k > ARR_MAXDIM) arr_error("当前数组维度(%d)超过了最大允许维度(%d)", k, ARR_MAXDIM);
    if (la && lh.nitems != k) arr_error("下界数组大小(%d)与维度数组大小(%d)不同", lh.nitems, k);
    int dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
    for (int i = 0; i < k; i++) {
        dims[i] = arr_rd4(dh.data + 4 * i);
        lbs[i] = la ? arr_rd4(lh.data + 4 * i) : 1;
    }
    int n = ArrayGetNItemsSafe(k, dims);
    ArrayCheckBoundsSafe(k, dims, lbs);
    if (n == 0) return construct_empty_array(elem);
    int head = 16 + 8 * k;
    if (isnull) {
        int size = head + (n + 7) / 8;
        return create_array_envelope(k, dims, lbs, size, elem, size);
    }
    ElemInfo e = elem_info(elem);
    int64_t s = elem_write_size(value, e);
    int64_t total = s * n;
    if (total > ARR_MAX_DATA) arr_error("数组大小(%d)超过了最大允许值(%d)", (int)(int32_t)total, ARR_MAX_DATA);
    ArrayType* a = create_array_envelope(k, dims, lbs, head + (int)total, elem, 0);
    char* p = (char*)a + head;
    if (s) {
        ArrayCastAndSet(value, e, p);
        for (int i = 1; i < n; i++) memcpy(p + s * i, p, (size_t)s);
    }
    return a;
}

namespace {

// An argument of ARRAY_FILL as INTEGER[]: text parsed, other arrays cast
// element by element.
const ArrayType* int_array_arg(SysFuncArgs* a, int i, LMVar& hold) {
    LMVar* v = &a->args[i];
    TypeID t = a->types ? a->types[i] : TYPE_NONE;
    if (t == TYPE_CHAR) {
        array_inout(v, TYPE_I4, &hold);
        return arr_of_cell(&hold);
    }
    if (t == TYPE_ARR_BASE + TYPE_I4) return arr_of_cell(v);
    if (is_array_type(t) || t == TYPE_ARRAY) {
        ArrHead h;
        arr_of_cell(v, &h);
        if (h.elem == TYPE_I4) return arr_of_cell(v);
        try {
            if (convert_ele_data(v, TYPE_ARR_BASE + h.elem, &hold, TYPE_ARR_BASE + TYPE_I4, -1)) return arr_of_cell(&hold);
        } catch (LMEx1&) {
        }
        arr_error("参数类型有误(%s)", "ARRAY");
    }
    arr_error("参数类型有误(%s)", arr_type_name(t));
}

}  // namespace

void array_fill_common(SysFuncArgs* a, LMVar* r) {
    if (a->argc != 2 && a->argc != 3) lm_raise(3, 604);
    if (var_is_null(&a->args[1]) || (a->argc == 3 && var_is_null(&a->args[2]))) arr_error("维度数组与下界数组不可为NULL");
    TypeID vt = a->types ? a->types[0] : TYPE_NONE;
    if (vt < 1 || vt >= SYS_TYPE_NUM || !sys_arr_dtypes[vt]) arr_error("无法检测输入的数据类型(%s)", arr_type_name(vt));
    LMVar h1{}, h2{};
    const ArrayType* dims = int_array_arg(a, 1, h1);
    const ArrayType* lbs = a->argc == 3 ? int_array_arg(a, 2, h2) : nullptr;
    ArrayType* out = array_fill_internal(dims, lbs, &a->args[0], var_is_null(&a->args[0]), vt);
    set_arraytype_to_blob(out, r);
}

// ---- replace and remove ---------------------------------------------------------------------

namespace {

// The value converted to the element type when the cast rules allow it.
void fit_value(LMVar* v, TypeID from, const ElemInfo& e, LMVar& hold) {
    if (var_is_null(v) || from == e.id || from <= 0) {
        CopyVar(curr_mem(), &hold, v);
        return;
    }
    if (can_convert(from, -1, e.id, -1)) {
        LMVar src{};
        CopyVar(curr_mem(), &src, v);
        if (!convert_data(&src, from, &hold, e.id, -1)) lm_raise(3, ERR_TYPE_CONVER, arr_type_name(from), e.type->name);
        ReleaseVar(&src);
        return;
    }
    CopyVar(curr_mem(), &hold, v);
}

}  // namespace

const ArrayType* array_replace_internal(const ArrayType* a, LMVar* search, bool search_null, LMVar* repl,
                                        bool repl_null, bool remove, TypeID search_type, TypeID repl_type) {
    ArrHead h;
    arr_check(a, ARR_SIZE(a), h);
    if (h.nitems == 0) return a;
    if (remove && h.ndim > 1) arr_error("不支持删除多维数组的元素");
    ElemInfo e = elem_info(h.elem);
    LMVar s{}, rp{};
    if (!search_null) fit_value(search, search_type, e, s);
    if (!remove && !repl_null) fit_value(repl, repl_type, e, rp);
    int n = h.nitems;
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
    bool* nulls = (bool*)mc_alloc0(curr_mem(), (uint32_t)n);
    int kept = 0;
    bool changed = false, any_null = false;
    int64_t total = 0;
    ArrIter it;
    arr_iter_init(it, h);
    for (int i = 0; i < n; i++) {
        const char* p = arr_iter_next(it, e);
        bool match;
        if (!p) {
            match = search_null;
        } else if (search_null) {
            match = false;
        } else {
            ElemBytes b;
            elem_bytes(p, e, b);
            match = elem_cmp_cell(e, b, &s) == 0;
        }
        if (match) {
            changed = true;
            if (remove) continue;
            if (repl_null) {
                nulls[kept++] = true;
                any_null = true;
                continue;
            }
            CopyVar(curr_mem(), &cells[kept], &rp);
            total += elem_write_size(&cells[kept], e);
            kept++;
        } else if (!p) {
            nulls[kept++] = true;
            any_null = true;
        } else {
            fetch_att(p, e, &cells[kept]);
            total += elem_write_size(&cells[kept], e);
            kept++;
        }
        if (total > ARR_MAX_DATA) arr_error("数组大小(%d)超过了最大允许值(%d)", (int)total, ARR_MAX_DATA);
    }
    (void)any_null;
    if (!changed) return a;
    if (kept == 0) return construct_empty_array(h.elem);
    int dims[ARR_MAXDIM];
    memcpy(dims, h.dims, sizeof dims);
    if (remove) dims[0] = kept;
    ArrayType* out = construct_md_array(cells, nulls, h.ndim, dims, h.lbs, h.elem);
    for (int i = 0; i < kept; i++) ReleaseVar(&cells[i]);
    return out;
}
