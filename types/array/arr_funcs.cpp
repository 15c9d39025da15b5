// The ARRAY functions and operators beyond comparison and concatenation:
// append and prepend, remove and replace, containment and overlap, search
// for positions, shuffle and sample, and the literal classifier of the
// analyser.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "memory/memctx.h"
#include "types/array/arr_int.h"
#include "types/core/cast.h"

namespace {

// TYPE_NONE covers both a missing type list and an index past the arguments.
TypeID arg_type(SysFuncArgs* a, int i) { return a->types && i < a->argc ? a->types[i] : TYPE_NONE; }

// Step 1.2: the argument as an array; other types are cast to their array
// type when the cast rules allow it.
void prepare_array(SysFuncArgs* a, int i) {
    TypeID t = arg_type(a, i);
    // Null arguments pass through unconverted, so callers still have to test for null after this
    // call.
    if (is_array_type(t) || t == TYPE_ARRAY || var_is_null(&a->args[i])) return;
    TypeID to = t <= 10000 ? t + TYPE_ARR_BASE : t;
    LMVar out{};
    bool ok = false;
    if (can_convert(t, -1, to, -1)) {
        try {
            // A raised conversion error and a plain false end alike, in the one type error below
            // that names the source type.
            ok = convert_data(&a->args[i], t, &out, to, -1);
        } catch (LMEx1&) {
            ok = false;
        }
    }
    if (!ok) lm_raise(3, ERR_TYPE_CONVER, arr_type_name(t), "ARRAY");
    // The old value is released only after the conversion has succeeded. The type entry changes
    // along with the value, so that a later arg_type call sees the array type.
    ReleaseVar(&a->args[i]);
    a->args[i] = out;
    if (a->types) a->types[i] = to;
}

// Replaces whatever arr_of_cell raises with the caller's message. A null cell is no error and
// still gives nullptr.
const ArrayType* envelope_or(LMVar* v, ArrHead& h, const char* err) {
    try {
        return arr_of_cell(v, &h);
    } catch (LMEx1&) {
        arr_error(err);
    }
}

}  // namespace

// ---- remove and replace -------------------------------------------------------------------

void array_remove(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2) lm_raise(3, 604);
    prepare_array(a, 0);
    if (var_is_null(&a->args[0])) return SetNull(r);
    ArrHead h;
    const ArrayType* arr = envelope_or(&a->args[0], h, "数组数据有误");
    LMVar search{};
    // The search value is handed over as a separate copy, which is released once the result
    // exists.
    CopyVar(curr_mem(), &search, &a->args[1]);
    // The null replacement goes with removal; array_replace passes false for the flag that is true
    // last here.
    const ArrayType* out = array_replace_internal(arr, &search, var_is_null(&search), nullptr, true, true,
                                                  arg_type(a, 1), -1);
    ReleaseVar(&search);
    // The result cell only refers to its array. When the input itself comes back, it must be
    // copied, or the result would share memory with the argument.
    set_arraytype_to_blob(out == arr ? copy_envelope(arr) : out, r);
}

void array_replace(SysFuncArgs* a, LMVar* r) {
    // Tested before the argument count, so a null array gives null even when other arguments are
    // missing.
    if (a->argc >= 1 && var_is_null(&a->args[0])) return SetNull(r);
    if (a->argc < 3) lm_raise(3, 604);
    prepare_array(a, 0);
    TypeID st = arg_type(a, 1), rt = arg_type(a, 2);
    // Differing types are accepted if they have a common type. TYPE_NULL on either side is exempt.
    if (st != rt && st != TYPE_NULL && rt != TYPE_NULL) {
        TType* x = get_type(st);
        TType* y = get_type(rt);
        if (!x || !y || !get_common_type(x, y)) arr_error("参数类型不同");
    }
    ArrHead h;
    const ArrayType* arr = arr_of_cell(&a->args[0], &h);
    const ArrayType* out = array_replace_internal(arr, &a->args[1], var_is_null(&a->args[1]), &a->args[2],
                                                  var_is_null(&a->args[2]), false, st, rt);
    set_arraytype_to_blob(out == arr ? copy_envelope(arr) : out, r);
}

// ---- containment ----------------------------------------------------------------------------

namespace {

// Looks up each element of lv among those of rv. With all set, every one must be found; otherwise
// one is enough. For {1,2} against {2,3} the first mode stops at 1 with false, the second at 2
// with true.
bool contain_common(LMVar* lv, LMVar* rv, bool all) {
    ArrHead l, rh;
    arr_of_cell(lv, &l);
    const ArrayType* ra = arr_of_cell(rv, &rh);
    if (l.elem != rh.elem) arr_error("无法比较元素类型不相同的数组(%s:%s)", arr_type_name(l.elem), arr_type_name(rh.elem));
    ElemInfo e = elem_info(l.elem);
    LMVar* cells;
    bool* nulls;
    int rn;
    // The right side is unpacked once because it is searched again for each left element, while
    // the left side is read in a single pass.
    deconstruct_array(ra, &cells, &nulls, &rn);
    ArrIter it;
    arr_iter_init(it, l);
    // An empty left array leaves this value standing: it is contained in anything and overlaps
    // nothing.
    bool answer = all;
    for (int i = 0; i < l.nitems; i++) {
        const char* p = arr_iter_next(it, e);
        // A null never matches, not even another null, so on the left it defeats containment and
        // is passed over for overlap.
        if (!p || rn == 0) {
            if (all) {
                answer = false;
                break;
            }
            continue;
        }
        ElemBytes eb;
        elem_bytes(p, e, eb);
        bool found = false;
        for (int j = 0; j < rn && !found; j++)
            if (!nulls[j] && elem_cmp_cell(e, eb, &cells[j]) == 0) found = true;
        if (found && !all) {
            answer = true;
            break;
        }
        if (!found && all) {
            answer = false;
            break;
        }
    }
    // The early exits use break, not return, so that the cells are released on those paths too.
    for (int j = 0; j < rn; j++) ReleaseVar(&cells[j]);
    return answer;
}

// Sets the result to null itself, so the caller has only to return.
bool any_null(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) {
        SetNull(r);
        return true;
    }
    return false;
}

}  // namespace

void array_contain_cmp(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, r)) return;
    // The operands are swapped: the first array contains the second when each element of the
    // second is found in the first.
    set_bool(r, contain_common(&a->args[1], &a->args[0], true));
}

void array_bcontain_cmp(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, r)) return;
    // The mirrored operator keeps the order, asking whether the first array lies within the
    // second.
    set_bool(r, contain_common(&a->args[0], &a->args[1], true));
}

void array_contain_cmp2(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, r)) return;
    set_bool(r, contain_common(&a->args[0], &a->args[1], false));
}

// ---- positions ----------------------------------------------------------------------------

namespace {

// Serves both functions: without all it returns the first matching index or null, with all an
// array of every matching index, which may be empty.
void positions(SysFuncArgs* a, LMVar* r, bool all) {
    if (a->argc < 2) lm_raise(3, 604);
    prepare_array(a, 0);
    if (var_is_null(&a->args[0])) return SetNull(r);
    ArrHead h;
    arr_of_cell(&a->args[0], &h);
    ElemInfo e = elem_info(h.elem);
    LMVar val{};
    LMVar* v = &a->args[1];
    TypeID vt = arg_type(a, 1);
    if (!all && !var_is_null(v) && vt != h.elem && vt > 0 && can_convert(vt, -1, h.elem, -1)) {
        bool ok = false;
        LMVar src{};
        // The conversion works on a copy, so the caller's argument keeps its value and type.
        CopyVar(curr_mem(), &src, v);
        try {
            ok = convert_data(&src, vt, &val, h.elem, -1);
        } catch (LMEx1&) {
            ok = false;
        }
        if (!ok) arr_error("数组的成员类型(%s)与参数类型(%s)不一致", arr_type_name(vt), e.type->name);
        v = &val;
    }
    if (h.ndim > 1) arr_error("不支持在多维数组中使用此函数");
    // This return also covers arrays without dimensions, for which lbs[0] was not filled and must
    // not be read below.
    if (h.nitems == 0) return all ? set_arraytype_to_blob(construct_empty_array(TYPE_I4), r) : SetNull(r);
    bool want_null = var_is_null(v);
    // Searching for null can end early if there are no nulls. The bitmap alone does not prove one,
    // since all its bits may be set.
    if (want_null && (!h.bitmap || !array_contains_nulls(&h))) {
        if (!all) return SetNull(r);
        return set_arraytype_to_blob(construct_empty_array(TYPE_I4), r);
    }
    // Positions are array indexes, not counts from 1. With a lower bound of 5, the first element
    // is at 5.
    int start = h.lbs[0];
    if (!all && a->argc >= 3) {
        if (var_is_null(&a->args[2])) arr_error("起始位置不可为NULL");
        start = a->args[2].value.i4;
    }
    // Every element could match, so nitems is the upper limit for the results.
    LMVar* found = all ? (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)h.nitems)) : nullptr;
    int nfound = 0;
    ArrIter it;
    arr_iter_init(it, h);
    for (int i = 0; i < h.nitems; i++) {
        const char* p = arr_iter_next(it, e);
        int pos = h.lbs[0] + i;
        // This test must follow arr_iter_next, because skipped elements still have to be stepped
        // over to reach the next one.
        if (pos < start) continue;
        bool match;
        // Null matches only null here, unlike in contain_common. The comparison below runs only
        // when both sides have a value.
        if (!p || want_null) {
            match = !p && want_null;
        } else {
            ElemBytes eb;
            elem_bytes(p, e, eb);
            match = elem_cmp_cell(e, eb, v) == 0;
        }
        if (!match) continue;
        if (!all) return set_i4(r, pos);
        set_i4(&found[nfound++], pos);
    }
    if (!all) return SetNull(r);
    if (!nfound) return set_arraytype_to_blob(construct_empty_array(TYPE_I4), r);
    set_arraytype_to_blob(construct_array(found, nfound, TYPE_I4), r);
}

}  // namespace

bool array_contains_nulls(const ArrHead* h) {
    // Without a bitmap no element can be null.
    if (!h->bitmap) return false;
    for (int i = 0; i < h->nitems; i++)
        if (!(h->bitmap[i >> 3] & (1 << (i & 7)))) return true;
    return false;
}

void array_position(SysFuncArgs* a, LMVar* r) { positions(a, r, false); }
void array_positions(SysFuncArgs* a, LMVar* r) { positions(a, r, true); }

// ---- append and prepend ---------------------------------------------------------------------

namespace {

// Both directions share this code and differ in the new index and in the lower bound of the
// result.
void add_one(LMVar* arr, TypeID at, LMVar* el, TypeID et, LMVar* r, bool append) {
    if (is_array_type(et)) arr_error("无法添加数组类型到数组中");
    LMVar empty{};
    if (var_is_null(arr)) {
        // A null array is treated as an empty TYPE_CHAR array, so a value of another type is then
        // converted to TYPE_CHAR. If the element is null too, the result is that empty array.
        set_arraytype_to_blob(construct_empty_array(TYPE_CHAR), &empty);
        arr = &empty;
        if (var_is_null(el)) {
            ReleaseVar(&empty);
            return set_arraytype_to_blob(construct_empty_array(TYPE_CHAR), r);
        }
    }
    (void)at;
    ArrHead h;
    const ArrayType* a = arr_of_cell(arr, &h);
    ElemInfo e = elem_info(h.elem);
    LMVar cast{};
    LMVar* v = el;
    bool isnull = var_is_null(el);
    if (!isnull && et != h.elem && et > 0) {
        bool ok = false;
        LMVar src{};
        // Converting a copy leaves the caller's element untouched.
        CopyVar(curr_mem(), &src, el);
        try {
            ok = convert_data(&src, et, &cast, h.elem, -1);
        } catch (LMEx1&) {
            ok = false;
        }
        if (!ok) arr_error("无法添加类型不兼容的元素到数组中(%s:%s)", arr_type_name(et), e.type->name);
        v = &cast;
    }
    int idx;
    if (h.ndim == 1) {
        if (append) {
            // The new element's index, and the bound after it, must fit.
            int64_t x = (int64_t)h.lbs[0] + h.dims[0];
            if (x >= INT32_MAX) lm_raise(3, ERR_DATA_LEN);
            idx = (int)x;
        } else {
            // The index before the first would wrap around at the smallest integer.
            if (h.lbs[0] == INT32_MIN) lm_raise(3, ERR_DATA_LEN);
            idx = h.lbs[0] - 1;
        }
    } else if (h.ndim == 0) {
        // The first element of an empty array gets index 1.
        idx = 1;
    } else {
        arr_error("参数必须为空数组或一维数组");
    }
    ArrayType* out = array_set_element(a, 1, &idx, v, isnull, true);
    // Prepending to [1:3] writes at index 0, and putting the old bound of 1 back makes the result
    // [1:4]. Only the header word of the first lower bound changes.
    if (!append && h.ndim == 1) {
        // The new element takes the old first position.
        arr_wr4((char*)out + 16 + 4 * ARR_NDIM(out), h.lbs[0]);
    }
    set_arraytype_to_blob(out, r);
    ReleaseVar(&cast);
}

}  // namespace

void array_append(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2) lm_raise(3, 604);
    prepare_array(a, 0);
    add_one(&a->args[0], arg_type(a, 0), &a->args[1], arg_type(a, 1), r, true);
}

void array_prepand(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2) lm_raise(3, 604);
    // The array is the second argument here and the element the first, hence the swapped order in
    // the next call.
    prepare_array(a, 1);
    add_one(&a->args[1], arg_type(a, 1), &a->args[0], arg_type(a, 0), r, false);
}

// The operator forms take their operands as they come, without the count check and the array cast
// of array_append and array_prepand.
void array_append_op(SysFuncArgs* a, LMVar* r) { add_one(&a->args[0], arg_type(a, 0), &a->args[1], arg_type(a, 1), r, true); }
void array_prepand_op(SysFuncArgs* a, LMVar* r) { add_one(&a->args[1], arg_type(a, 1), &a->args[0], arg_type(a, 0), r, false); }

// ---- shuffle and sample -------------------------------------------------------------------------

namespace {

// Swaps n randomly chosen entries to the front and builds the result from them. Callers keep n at
// or below dims[0], so d - i, the divisor of the draw, stays at least 1.
ArrayType* shuffle_n(const ArrHead& h, const ArrayType* a, int n, bool keep_lb) {
    if (h.ndim < 1 || h.dims[0] <= 0 || n <= 0) return construct_empty_array(h.elem);
    LMVar* cells;
    bool* nulls;
    int cnt;
    deconstruct_array(a, &cells, &nulls, &cnt);
    int d = h.dims[0];
    // An entry is a whole slice along the first dimension. A 3 by 2 array has 6 cells, so g is 2
    // and rows move as units.
    int g = cnt / d;
    for (int i = 0; i < n; i++) {
        // The generator RAND and SRAND use, drawn once per entry.
        int j = i + (int)((unsigned)rand() % (unsigned)(d - i));
        if (j == i) continue;
        for (int k = 0; k < g; k++) {
            // Cells are swapped bytewise together with what they own, so each value still has
            // exactly one owner when the cells are released. The null flags must move with them.
            LMVar t = cells[i * g + k];
            cells[i * g + k] = cells[j * g + k];
            cells[j * g + k] = t;
            bool b = nulls[i * g + k];
            nulls[i * g + k] = nulls[j * g + k];
            nulls[j * g + k] = b;
        }
    }
    int dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
    for (int i = 0; i < h.ndim; i++) {
        dims[i] = h.dims[i];
        lbs[i] = h.lbs[i];
    }
    // Cutting the first dimension makes construct_md_array read only the first n * g cells, which
    // are the chosen entries.
    dims[0] = n;
    if (!keep_lb) lbs[0] = 1;
    ArrayType* out = construct_md_array(cells, nulls, h.ndim, dims, lbs, h.elem);
    // Runs over all cells, including those left out of a sample.
    for (int i = 0; i < cnt; i++) ReleaseVar(&cells[i]);
    return out;
}

}  // namespace

void array_shuffle(SysFuncArgs* a, LMVar* r) {
    // A null argument raises here instead of giving null.
    if (a->argc < 1 || var_is_null(&a->args[0])) arr_error("该函数参数不可为空");
    ArrHead h;
    const ArrayType* arr = envelope_or(&a->args[0], h, "输入参数有误");
    // With fewer than two entries there is nothing to reorder, and the result is null, not a copy.
    if (h.ndim < 1 || h.dims[0] < 2) return SetNull(r);
    set_arraytype_to_blob(shuffle_n(h, arr, h.dims[0], true), r);
}

void array_sample(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 2 || var_is_null(&a->args[0]) || var_is_null(&a->args[1])) arr_error("该函数参数不可为空");
    ArrHead h;
    const ArrayType* arr = envelope_or(&a->args[0], h, "输入参数有误");
    // An array without dimensions counts as 0 entries, so only a sample size of 0 passes the next
    // check and gives an empty array.
    int d = h.ndim ? h.dims[0] : 0;
    int n = a->args[1].value.i4;
    if (n < 0 || n > d) arr_error("数组的sample大小不正确(%d)", n);
    // A sample starts at lower bound 1, whereas array_shuffle keeps the original bound.
    set_arraytype_to_blob(shuffle_n(h, arr, n, false), r);
}

// ---- the literal classifier -------------------------------------------------------------------

namespace {

// A trimmed copy of [p, p + n).
char* trimmed(const char* p, size_t n) {
    while (n && isspace((unsigned char)*p)) p++, n--;
    while (n && isspace((unsigned char)p[n - 1])) n--;
    // The copy belongs to the caller, who frees it with mc_free.
    char* c = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(c, p, n);
    c[n] = 0;
    return c;
}

}  // namespace

char* move_space(char* text) {
    while (*text && isspace((unsigned char)*text)) text++;
    // Trailing spaces are overwritten in the caller's buffer. The result may point past its start,
    // so it cannot stand in for the original pointer when freeing.
    size_t n = strlen(text);
    while (n && isspace((unsigned char)text[n - 1])) text[--n] = 0;
    return text;
}

// Classifies the trimmed text as a whole: "abc" is VT_WORD, "-12" is VT_INT and "12." is VT_DEC. A
// letter followed by anything but letters gives VT_NONE, as does empty text.
ValueType getValueType(const char* text) {
    char* t = trimmed(text, strlen(text));
    const char* p = t;
    ValueType v = VT_NONE;
    if (*p && isalpha((unsigned char)*p)) {
        while (*p && isalpha((unsigned char)*p)) p++;
        v = *p ? VT_NONE : VT_WORD;
    } else {
        if (*p == '+' || *p == '-') p++;
        const char* d = p;
        while (*p >= '0' && *p <= '9') p++;
        if (p > d && !*p) v = VT_INT;
        else if (p > d && *p == '.' && !p[1]) v = VT_DEC;
    }
    mc_free(t);
    return v;
}

// All pieces must fall into one class, so "{1, 2}" passes with VT_INT and "{1, a}" fails. The
// braces must be the very first and last characters; spaces are tolerated only inside them.
bool check_if_array(const char* text, ValueType* out) {
    size_t n = strlen(text);
    if (n < 2 || text[0] != '{' || text[n - 1] != '}') return false;
    char* body = trimmed(text + 1, n - 2);
    bool ok = true;
    ValueType cls = VT_NONE;
    char* p = body;
    while (ok) {
        // A piece ends at a comma (a comma inside a nested brace also ends it).
        char* q = p;
        while (*q && *q != ',') q++;
        char* piece = trimmed(p, (size_t)(q - p));
        ValueType c;
        if (piece[0] == '{') {
            // A nested piece counts with the class of its own elements, so "{{1}}" gives VT_INT.
            ok = check_if_array(piece, &c);
        } else {
            c = getValueType(piece);
            ok = c != VT_NONE;
        }
        mc_free(piece);
        if (ok) {
            // The first piece sets the class. An accepted piece never has VT_NONE, so that value
            // reliably means no piece so far.
            if (cls == VT_NONE) cls = c;
            else if (c != cls) ok = false;
        }
        if (!*q) break;
        p = q + 1;
    }
    mc_free(body);
    // out is written only on success and may be null.
    if (ok && out) *out = cls;
    return ok;
}
