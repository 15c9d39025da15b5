// The text form of arrays: parsing ({...} with an optional [lo:hi]= prefix)
// and printing, the client reply, the change-capture literal, import,
// restore and the descriptors that carry these handlers.
#include <cstring>

#include "memory/memctx.h"
#include "memory/xstring.h"
#include "types/array/arr_int.h"
#include "types/binary/binary.h"
#include "types/core/cast.h"

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || (c >= 0x0A && c <= 0x0D); }

bool is_null_word(const char* p, int n) {
    return n == 4 && (p[0] | 32) == 'n' && (p[1] | 32) == 'u' && (p[2] | 32) == 'l' && (p[3] | 32) == 'l';
}

// A bound: the run of 0-9, '+' and '-', read as a 32-bit value.
const char* read_bound(const char* p, bool& any, int32_t& out) {
    const char* q = p;
    while ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-') p++;
    any = p > q;
    int64_t v = 0;
    bool neg = false;
    const char* s = q;
    if (s < p && (*s == '+' || *s == '-')) neg = *s++ == '-';
    for (; s < p && *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;
    }
    out = (int32_t)(neg ? -v : v);
    return p;
}

}  // namespace

bool array_isspace(char c) { return c >= 0x0A && c <= 0x0D; }

// ---- the brace scanner ----------------------------------------------------------------

int ArrayCount(const char* str, int* dims, char delim) {
    int nel[ARR_MAXDIM + 1] = {0}, last[ARR_MAXDIM + 1] = {0};
    int depth = 0, ndim = 0, state = 0;
    bool in_quotes = false, started = false;
    const char* p = str;
    for (int i = 0; i < ARR_MAXDIM; i++) dims[i] = 0;
    for (;; p++) {
        char c = *p;
        if (!c) arr_error("数组格式错误(%s): 意外的终止输入", str);
        if (c == '\\') {
            if (state != 1 && state != 2 && state != 4 && state != 6) arr_error("数组格式错误(%s) 意外的 \"\\\" 符号", str);
            if (!in_quotes) state = 2;
            started = true;
            if (!*++p) arr_error("数组格式错误(%s) 意外的终止输入", str);
            continue;
        }
        if (c == '"') {
            if (state != 1 && state != 4 && state != 6) arr_error("数组格式错误(%s): 意外的数组元素", str);
            in_quotes = !in_quotes;
            state = in_quotes ? 4 : 5;
            started = true;
            continue;
        }
        if (in_quotes) continue;
        if (c == '{') {
            if (state != 0 && state != 1 && state != 8) arr_error("数组格式错误(%s)", str);
            if (depth == ARR_MAXDIM) arr_error("数组的维度(%d)超过了最大允许的值(%d)", ARR_MAXDIM + 1, ARR_MAXDIM);
            depth++;
            nel[depth] = 1;
            state = 1;
            if (depth > ndim) ndim = depth;
            continue;
        }
        if (c == '}') {
            if (!(state == 2 || state == 5 || state == 7 || (state == 1 && depth == 1)))
                arr_error("数组格式错误(%s): 意外的 \"}\" 字符", str);
            if (depth == 0) arr_error("数组格式错误(%s): 不匹配的 \"}\" 字符", str);
            int n = state == 1 ? 0 : nel[depth];
            if (last[depth] && last[depth] != n) arr_error("数组格式错误: 多维数组必须包含维度匹配的子数组");
            last[depth] = n;
            depth--;
            if (depth == 0) break;
            state = 7;
            continue;
        }
        if (c == delim) {
            if (state != 2 && state != 5 && state != 7) arr_error("数组格式错误(%s): 意外的分隔符字符", str);
            state = state == 7 ? 8 : 6;
            nel[depth]++;
            continue;
        }
        if (c == ' ' || c == '\t' || array_isspace(c)) continue;
        if (state != 1 && state != 2 && state != 6) arr_error("数组格式错误(%s): 意外的数组元素", str);
        state = 2;
        started = true;
    }
    for (p++; *p; p++)
        if (!is_ws(*p)) arr_error("数组格式错误(%s): 右侧存在多余的非空格字符", str);
    if (!started) return 0;
    for (int i = 0; i < ndim; i++) dims[i] = last[i + 1];
    return ndim;
}

// ---- parsing --------------------------------------------------------------------------

namespace {

// The bytes of a text cell (a CLOB descriptor read through its LOB).
const char* text_of(LMVar* v, int64_t& n) {
    if (v->flags & VAR_DESC) {
        const char* p = cell_lob_bytes(v, &n);
        return p ? p : "";
    }
    n = v->len;
    return var_data(v);
}

}  // namespace

void array_inout(LMVar* text, TypeID elem, LMVar* result) {
    if (var_is_null(text)) return SetNull(result);
    ElemInfo e = elem_info(elem);
    int64_t tn;
    const char* src = text_of(text, tn);
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)tn + 1);
    memcpy(buf, src, (size_t)tn);
    buf[tn] = 0;
    // A zero byte inside the text ends it, as for any C text.
    const char* p = buf;
    while (is_ws(*p)) p++;
    int dims[ARR_MAXDIM] = {0}, lbs[ARR_MAXDIM] = {0};
    int ngroups = 0;
    while (*p == '[') {
        if (ngroups == ARR_MAXDIM) arr_error("数组的维度(%d)超过了最大允许值(%d)", ARR_MAXDIM + 1, ARR_MAXDIM);
        bool any;
        int32_t lo = 1, hi;
        p = read_bound(p + 1, any, hi);
        if (!any) arr_error("数组格式错误(%s): 必须明确指定数组维度", buf);
        if (*p == ':') {
            lo = hi;
            p = read_bound(p + 1, any, hi);
            if (!any) arr_error("数组格式错误(%s): 找不到数组维度值", buf);
        }
        if (*p != ']') arr_error("数组格式错误(%s): 缺少 \"]\" 在数组维度后", buf);
        p++;
        if (hi < lo) arr_error("上边界(%d)不允许小于下边界(%d)", hi, lo);
        int64_t len = (int64_t)hi - lo + 1;
        if (len > INT32_MAX) arr_error("数组大小(%d)超过了最大允许数量(%d)", (int)(int32_t)len, ARR_MAX_ITEMS);
        dims[ngroups] = (int)len;
        lbs[ngroups] = lo;
        ngroups++;
        while (is_ws(*p)) p++;
    }
    int ndim;
    if (!ngroups) {
        if (*p != '{') arr_error("数组格式错误(%s): 数组的值必须以 \"{\" 或维度信息开始", buf);
        ndim = ArrayCount(p, dims, e.type->delim ? e.type->delim : ',');
        for (int i = 0; i < ndim; i++) lbs[i] = 1;
    } else {
        if (*p != '=') arr_error("数组格式错误(%s): 未找到数组存在数组维度后", buf);
        p++;
        while (is_ws(*p)) p++;
        if (*p != '{') arr_error("数组格式错误(%s): 数组内容必须以 \"{\"开始", buf);
        int got[ARR_MAXDIM];
        ndim = ArrayCount(p, got, ',');
        if (ndim != ngroups) arr_error("数组格式错误(%s): 指定的数组维度数(%d)与数组内容(%d)不匹配", buf, ngroups, ndim);
        for (int i = 0; i < ndim; i++)
            if (got[i] != dims[i])
                arr_error("数组格式错误(%s): 指定的数组维度元素数量(%d)与数组内容(%d)不匹配", buf, dims[i], got[i]);
    }
    int n = ArrayGetNItemsSafe(ndim, dims);
    ArrayCheckBoundsSafe(ndim, dims, lbs);
    if (n == 0) return set_arraytype_to_blob(construct_empty_array(elem), result);
    CastFunc in = e.type->in;
    if (!in) arr_error("不支持的数据类型(%s)", e.type->name);

    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
    bool* nulls = (bool*)mc_alloc(curr_mem(), (uint32_t)n);
    memset(nulls, 1, (size_t)n);
    int prod[ARR_MAXDIM];
    mda_get_prod(ndim, dims, prod);
    const char* str = p;  // from the first '{'
    int idx[ARR_MAXDIM] = {0};
    int depth = 0;
    char* el = (char*)mc_alloc(curr_mem(), (uint32_t)strlen(str) + 1);
    struct Guard {
        LMVar* c;
        int n;
        ~Guard() {
            for (int i = 0; i < n; i++) ReleaseVar(&c[i]);
        }
    } guard{cells, n};
    int elen = 0, keep = 0;  // keep: length up to the last significant char
    bool in_el = false, marked = false;  // marked: quoted or escaped chars seen
    bool in_quotes = false;
    auto finish = [&]() {
        if (!in_el) return;
        int pos = 0;
        for (int i = 0; i < ndim; i++) pos += idx[i] * prod[i];
        if (pos < 0 || pos >= n) arr_error("数组格式错误(%s)", str);
        int len = keep;
        if (!marked && is_null_word(el, len)) {
            nulls[pos] = true;
        } else {
            LMVar t{};
            SetRef(&t, el, (uint32_t)len);
            in(&t, -1, &cells[pos]);
            nulls[pos] = var_is_null(&cells[pos]);
        }
        in_el = false;
        marked = false;
        elen = keep = 0;
    };
    for (const char* s = str;; s++) {
        char c = *s;
        if (!c) arr_error("数组格式错误(%s)", str);
        if (in_quotes) {
            if (c == '\\' && s[1]) {
                el[elen++] = *++s;
                keep = elen;
            } else if (c == '"') {
                in_quotes = false;
            } else {
                el[elen++] = c;
                keep = elen;
            }
            continue;
        }
        if (c == '{') {
            if (++depth > ndim) arr_error("数组格式错误(%s)", str);
            idx[depth - 1] = 0;
            continue;
        }
        if (c == '}') {
            if (depth == 0) arr_error("数组格式错误(%s)", str);
            finish();
            idx[depth - 1] = 0;
            if (--depth == 0) break;
            continue;
        }
        if (c == ',') {
            finish();
            if (depth >= 1) idx[depth - 1]++;
            continue;
        }
        if (c == '\\' && s[1]) {
            in_el = marked = true;
            el[elen++] = *++s;
            keep = elen;
            continue;
        }
        if (c == '"') {
            in_el = marked = in_quotes = true;
            continue;
        }
        if (is_ws(c)) {
            if (in_el) el[elen++] = c;  // kept only when something follows
            continue;
        }
        in_el = true;
        el[elen++] = c;
        keep = elen;
    }
    ArrayType* a = construct_md_array(cells, nulls, ndim, dims, lbs, elem);
    set_arraytype_to_blob(a, result);
}

// ---- printing ------------------------------------------------------------------------

const char* arr_type_name(TypeID t) {
    TType* d = get_type(t);
    return d && d->name ? d->name : "UDT";
}

void elem_text(const ElemInfo& e, LMVar* cell, LMVar* out) {
    if (e.lob) {
        int64_t n64 = cell->len;
        const char* p = (cell->flags & VAR_DESC) ? cell_lob_bytes(cell, &n64) : var_data(cell);
        uint32_t n = p ? (uint32_t)n64 : 0;
        if (e.id != TYPE_BLOB) {
            SetStr(out, p ? p : "", n);
            return;
        }
        static const char hex[] = "0123456789ABCDEF";
        char* h = (char*)mc_alloc(curr_mem(), 2 * n + 1);
        for (uint32_t i = 0; i < n; i++) {
            h[2 * i] = hex[(uint8_t)p[i] >> 4];
            h[2 * i + 1] = hex[(uint8_t)p[i] & 15];
        }
        SetStr(out, h, 2 * n);
        mc_free(h);
        return;
    }
    if (!e.type->out) arr_error("不支持的数据类型(%s)", e.type->name);
    e.type->out(cell, -1, out);
}

void array_to_str(LMVar* array, LMVar* result) {
    ArrHead h;
    arr_of_cell(array, &h);
    ElemInfo e = elem_info(h.elem);
    if (h.nitems == 0) {
        SetStr(result, "{}", 2);
        return;
    }
    if (!e.lob && !e.type->out) arr_error("不支持的数据类型(%s)", e.type->name);
    char delim = ',';
    if (TType* at = get_type(TYPE_ARR_BASE + h.elem)) delim = at->delim ? at->delim : ',';
    bool prefix = false;
    for (int i = 0; i < h.ndim; i++)
        if (h.lbs[i] != 1) prefix = true;
    struct Text {
        const char* p;
        int len;
        bool quote;
    };
    int n = h.nitems;
    Text* texts = (Text*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Text) * (size_t)n));
    LMVar* outs = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
    struct Guard {
        LMVar* c;
        int n;
        ~Guard() {
            for (int i = 0; i < n; i++) ReleaseVar(&c[i]);
        }
    } guard{outs, n};
    int64_t total = 0;
    ArrIter it;
    arr_iter_init(it, h);
    LMVar cell{};
    for (int i = 0; i < n; i++) {
        const char* ep = arr_iter_next(it, e);
        if (!ep) {
            texts[i] = {"NULL", 4, false};
            total += 5;
            continue;
        }
        fetch_att(ep, e, &cell);
        elem_text(e, &cell, &outs[i]);
        Text& t = texts[i];
        t.p = var_is_null(&outs[i]) ? "" : var_data(&outs[i]);
        t.len = var_is_null(&outs[i]) ? 0 : (int)outs[i].len;
        t.quote = t.len == 0 || is_null_word(t.p, t.len);
        int extra = 0;
        for (int k = 0; k < t.len; k++) {
            char c = t.p[k];
            if (c == '"' || c == '\\') extra++, t.quote = true;
            else if (c == '{' || c == '}' || c == delim || is_ws(c)) t.quote = true;
        }
        total += t.len + extra + (t.quote ? 2 : 0) + 1;
    }
    ReleaseVar(&cell);
    char pre[6 * 26 + 2];
    int plen = 0;
    if (prefix) {
        for (int i = 0; i < h.ndim; i++)
            plen += snprintf(pre + plen, sizeof pre - (size_t)plen, "[%d:%d]", h.lbs[i],
                             (int)((int64_t)h.lbs[i] + h.dims[i] - 1));
        pre[plen++] = '=';
    }
    int64_t lists = 1, prod = 1;
    for (int i = 0; i + 1 < h.ndim; i++) {
        prod *= h.dims[i];
        lists += prod;
    }
    total += 2 * lists + plen;
    if (total > (int64_t)MC_MAX_REQUEST - 8) arr_error("数组大小(%d)超过了最大允许值(%d)", (int)total, ARR_MAX_DATA);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)total + 2);
    char* o = out;
    memcpy(o, pre, (size_t)plen);
    o += plen;
    int idx[ARR_MAXDIM] = {0};
    for (int j = 0; j < h.ndim; j++) *o++ = '{';
    for (int i = 0; i < n; i++) {
        Text& t = texts[i];
        if (t.quote) *o++ = '"';
        for (int k = 0; k < t.len; k++) {
            if (t.p[k] == '"' || t.p[k] == '\\') *o++ = '\\';
            *o++ = t.p[k];
        }
        if (t.quote) *o++ = '"';
        int j;
        for (j = h.ndim - 1; j >= 0; j--) {
            if (++idx[j] < h.dims[j]) break;
            idx[j] = 0;
            *o++ = '}';
        }
        if (j < 0) break;
        *o++ = delim;
        for (int k = j + 1; k < h.ndim; k++) *o++ = '{';
    }
    SetStr(result, out, (uint32_t)(o - out));
    mc_free(out);
}

void cast_any_array_to_str(LMVar* src, int, LMVar* result) {
    if (var_is_null(src)) return SetNull(result);
    array_to_str(src, result);
}

void array_out_fn(SysFuncArgs* a, LMVar* r) {
    if (a->argc < 1 || var_is_null(&a->args[0])) return SetNull(r);
    array_to_str(&a->args[0], r);
}

void array_output(LMVar* v, DBC* dbc) {
    LMVar t{};
    if (!var_is_null(v)) array_to_str(v, &t);
    SysTypeChar->output(&t, dbc);
    ReleaseVar(&t);
}

// The stored form at the cursor: a 4-byte length n, then n bytes holding
// the envelope (and its trailer). Printed as a quoted literal, each quote
// doubled.
void modify_array(XString& out, char*& cursor, int len) {
    int32_t n = arr_rd4(cursor);
    if (n < 0 || (len > 0 && n > len - 4)) lm_raise(3, ERR_DATA_FORMAT);
    LMVar cell{};
    Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
    b->kind[0] = (uint8_t)LOB_REF;
    b->length = (uint32_t)n;
    b->ptr = cursor + 4;
    cell.value.ptr = b;
    cell.len = 16;
    cell.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    LMVar t{};
    array_to_str(&cell, &t);
    mc_free(b);
    const char* p = var_data(&t);
    out += "'";
    uint32_t from = 0;
    for (uint32_t i = 0; i < t.len; i++) {
        if (p[i] != '\'') continue;
        out.append(p + from, i + 1 - from);
        out += "'";
        from = i + 1;
    }
    out.append(p + from, t.len - from);
    out += "'";
    ReleaseVar(&t);
    cursor += 4 + n;
}

// ---- descriptors ---------------------------------------------------------------------

void array_cast_from_text(LMVar* text, int typmod, LMVar* result, TypeID elem) {
    if (var_is_null(text) || (!(text->flags & VAR_DESC) && text->len == 0)) return SetNull(result);
    LMVar tmp{};
    array_inout(text, elem, &tmp);
    if (elem == TYPE_NUM && typmod > 0 && !var_is_null(&tmp)) {
        LMVar fitted{};
        num_array_adj_scale(arr_of_cell(&tmp), typmod, &fitted);
        ReleaseVar(&tmp);
        tmp = fitted;
    }
    ResetVar(result);
    if (result->buf) mc_free(result->buf);
    *result = tmp;
}

void array_import_text(char* text, int len, LMVar* result, TypeID elem) {
    LMVar t{};
    SetRef(&t, text, (uint32_t)(len > 0 ? len : 0));
    array_cast_from_text(&t, -1, result, elem);
}

void array_restore_ref(char* data, LMVar* result, int len, CharSet*) {
    if (len <= 0) return SetNull(result);
    ArrHead h;
    arr_check(data, len, h);
    if ((result->flags2 & VAR_OWN_OBJ) && (result->flags & VAR_DESC)) ResetVar(result);
    Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
    b->kind[0] = (uint8_t)LOB_REF;
    b->length = (uint32_t)len;
    b->ptr = data;
    result->value.ptr = b;
    result->len = 16;
    result->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    result->flags2 |= VAR_OWN_OBJ;
}

namespace {

void generic_restore(char*, LMVar* r, int, CharSet*) { SetNull(r); }
void generic_import(char*, int, int, int, LMVar* r) { SetNull(r); }
void generic_modify(XString& out, char*& cursor, int len) {
    out += "null";
    cursor += len;
}

}  // namespace

TType* make_type_array(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_ARRAY, "ARRAY", 16);
    t->is_lob = 1;
    t->delim = ',';
    t->cmp = array_compare;
    t->output = array_output;
    // A generic ARRAY carries no element type of its own: its import and
    // restore yield NULL, its change literal is null.
    t->import = generic_import;
    t->modify = generic_modify;
    t->restore = generic_restore;
    return t;
}

TType* new_array_type(MemCtx* mem, TypeID elem, const char* name, CastFunc in, CastFunc out, CastFunc from_text,
                      ImportFunc import) {
    TType* t = new_sys_type(mem, TYPE_ARR_BASE + elem, name, 16);
    t->base_type = TYPE_ARRAY;
    t->is_lob = 1;
    t->delim = ',';
    t->cmp = array_compare;
    t->output = array_output;
    t->in = in;
    t->out = out;
    t->import = import;
    t->modify = modify_array;
    t->restore = array_restore_ref;
    t->cast_from_text = from_text;
    return t;
}
