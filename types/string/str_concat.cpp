// Concatenation, repetition and splicing: variadic CONCAT and CONCAT_WS,
// REPEAT, SPACE, REVERSE, STUFF, OVERLAY and SPLIT_PART.
#include <climits>

#include "types/string/str_priv.h"

// Assembles new text in res from the argument cells, settling null, empty and out-of-range
// arguments before bytes are copied. The result is built in one of three ways: appendStr onto an
// emptied res, a block from str_reserve that is filled, terminated and handed over with r_own, or
// SetData from a source or temporary buffer. STUFF and OVERLAY take positions and lengths in
// characters, so the session character set has to turn them into byte ranges. Both OVERLAY
// handlers end in one worker, which cuts the text around the replaced part with str_substr.
void str_substr(const char* s, const char* e, int64_t start, int64_t length, LMVar* res);

namespace {

// Looks at the first n cells without consulting argc, so n must not exceed the number of arguments
// passed.
bool any_null(SysFuncArgs* args, int n) {
    for (int i = 0; i < n; i++)
        if (v_null(&args->args[i])) return true;
    return false;
}

// Runs last, because an empty result becomes null only when the str_empty_as_null() setting asks
// for it.
void finish_text(LMVar* res) {
    if (res->len == 0 && str_empty_as_null()) r_null(res);
}

}  // namespace

void str_concat(SysFuncArgs* args, LMVar* res) {
    if (args->argc < 1) lm_raise(3, 604 /* 实际参数个数太少 */);
    bool any = false;
    r_empty(res);
    for (int i = 0; i < args->argc; i++) {
        LMVar* v = &args->args[i];
        if (v_null(v)) continue;
        any = true;
        appendStr(res, v_data(v), v_len(v));
    }
    // Null arguments are skipped, so the result is null only if all of them were; an empty string
    // still counts as a value.
    if (!any) return r_null(res);
    res->flags |= VF_NOTNULL;
    finish_text(res);
}

void str_concat_ws(SysFuncArgs* args, LMVar* res) {
    if (args->argc < 2) lm_raise(3, 604 /* 实际参数个数太少 */);
    LMVar* sep = &args->args[0];
    if (v_null(sep)) return r_null(res);
    bool any = false;
    r_empty(res);
    for (int i = 1; i < args->argc; i++) {
        LMVar* v = &args->args[i];
        if (v_null(v)) continue;
        // The separator goes in front of each value except the first one kept, so a skipped null
        // leaves no doubled separator: ',', 'a', null, 'b' gives 'a,b'.
        if (any) appendStr(res, v_data(sep), v_len(sep));
        any = true;
        appendStr(res, v_data(v), v_len(v));
    }
    if (!any) return r_null(res);
    res->flags |= VF_NOTNULL;
    finish_text(res);
}

void str_replicate(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 2)) return r_null(res);
    LMVar* s = &args->args[0];
    int32_t n = a_i4(&args->args[1]);
    if (n <= 0) return r_null(res);
    int64_t l = s->len;
    // Dividing the limit avoids overflow in l * n, and n is already above 0 here. For n = 2 the
    // longest text let through is 536870911 bytes. The limit also keeps 2 * t + 1 below within 32
    // bits.
    if (l > 1073741823 / n) lm_raise(7, ERR_FUNC_REPEAT, 1073741823);
    if (l == 0) return r_empty(res);
    int64_t t = l * n;
    char* o = str_reserve(res, (uint32_t)t + 1, 2u * (uint32_t)t + 1);
    const char* p = v_data(s);
    for (int64_t i = 0; i < t; i += l) memcpy(o + i, p, l);
    o[t] = 0;
    r_own(res, (int)t);
}

void str_space(SysFuncArgs* args, LMVar* res) {
    LMVar* v = &args->args[0];
    // Unlike its neighbours, this handler raises an error on null; a count over 60000 gives null
    // instead.
    if (v_null(v)) lm_raise(3, 578 /* 参数错误 */);
    int32_t n = a_i4(v);
    if (n > 60000) return r_null(res);
    if (n <= 0) return r_empty(res);
    char* o = str_reserve(res, (uint32_t)n + 1, 2u * n + 1);
    memset(o, ' ', n);
    o[n] = 0;
    r_own(res, n);
}

void str_reverse(SysFuncArgs* args, LMVar* res) {
    LMVar* v = &args->args[0];
    if (v_null(v)) return r_null(res);
    int n = v_len(v);
    if (n == 0) return r_empty(res);
    const char* s = v_data(v);
    char* o = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    const CharSet* cs = sess_cs();
    for (int i = 0; i < n;) {
        int cl = cs_clen(cs, s + i, s + n);
        if (cl > n - i) cl = n - i;
        // Each character lands at its mirrored place with its own bytes in order. With n = 4 and
        // characters of 1, 2 and 1 bytes, they go to offsets 3, 1 and 0. Without the clamp above,
        // a character cut off at the end would give an offset below 0.
        memcpy(o + n - i - cl, s + i, cl);
        i += cl;
    }
    SetData(res, o, (uint32_t)n);
    mc_free(o);
}

void str_stuff(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 4)) return r_null(res);
    LMVar* s = &args->args[0];
    int64_t start = a_i4(&args->args[1]);
    int64_t len = a_i4(&args->args[2]);
    LMVar* nw = &args->args[3];
    const CharSet* cs = sess_cs();
    const char* p = v_data(s);
    int sl = v_len(s);
    int64_t k = start - 1;
    // A start past the last character returns the text unchanged, so STUFF cannot append at the
    // end.
    if (start < 1 || len < 0 || k >= str_nchars(cs, p, sl)) return str_take_cell(s, res);
    int b = str_cbytes(cs, p, sl, k);
    // Counted from b, not from the start of the text. For 'abcdef', start 2, length 3 and 'X': b =
    // 1, del = 3, rest = 4, giving 'aXef'.
    int del = str_cbytes(cs, p + b, sl - b, len);
    int rest = b + del;
    r_empty(res);
    appendStr(res, p, b);
    appendStr(res, v_data(nw), v_len(nw));
    appendStr(res, p + rest, sl - rest);
    res->flags |= VF_NOTNULL;
}

void str_overlay(LMVar* s, LMVar* nw, int64_t start, int64_t length, LMVar* res) {
    if (start < 1) lm_raise(3, 1405 /* ERR_OVERLAY_INVALID_LEN */);
    if (start + length > INT_MAX || start + length < INT_MIN) lm_raise(3, ERR_DATA_LEN);
    const char* p = v_data(s);
    const char* e = p + s->len;
    LMVar head, tail;
    memset(&head, 0, sizeof head);
    memset(&tail, 0, sizeof tail);
    str_substr(p, e, 1, start - 1, &head);
    // A negative length moves the tail back before start, so text is repeated: 'abcdef' with start
    // 4 and length -1 keeps 'abc', then the tail from 3, 'cdef'. The lower bound of 1 keeps the
    // tail inside the text.
    int64_t from = start + length > 1 ? start + length : 1;
    str_substr(p, e, from, 2147483647, &tail);
    r_empty(res);
    // The pieces may come back null, which here means no bytes rather than a null result.
    appendStr(res, v_null(&head) ? "" : v_data(&head), v_null(&head) ? 0 : v_len(&head));
    appendStr(res, v_data(nw), v_len(nw));
    appendStr(res, v_null(&tail) ? "" : v_data(&tail), v_null(&tail) ? 0 : v_len(&tail));
    res->flags |= VF_NOTNULL;
    ReleaseVar(&head);
    ReleaseVar(&tail);
}

void str_overlay(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 4)) return r_null(res);
    LMVar* a = args->args;
    str_overlay(&a[0], &a[1], a_i4(&a[2]), a_i4(&a[3]), res);
}

void str_overlay1(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 3)) return r_null(res);
    LMVar* a = args->args;
    // With no length given, as many characters are replaced as the new text has, counted in
    // characters and not bytes.
    str_overlay(&a[0], &a[1], a_i4(&a[2]), str_nchars(sess_cs(), v_data(&a[1]), v_len(&a[1])), res);
}

void str_split_part(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 3)) return r_null(res);
    LMVar* a = args->args;
    int64_t n = a_i4(&a[2]);
    if (n == 0) lm_raise(3, 1341 /* ERR_SPLIT_PART_PARAM_ERROR */);
    const char* s = v_data(&a[0]);
    int sl = v_len(&a[0]);
    const char* d = v_data(&a[1]);
    int dl = v_len(&a[1]);
    if (dl == 0) return SetData(res, s, (uint32_t)sl);
    if (sl == 0 || dl > sl) return r_empty(res);
    // The scans step one character after a match, so matches may overlap: 'aaa' split by 'aa'
    // matches at 0 and 1. The field between them would end before it begins, and comes out empty.
    auto put = [&](int b, int e) {
        if (e <= b) return r_empty(res);
        SetData(res, s + b, (uint32_t)(e - b));
    };
    if (n > 0) {
        const CharSet* cs = sess_cs();
        int64_t i = 0;
        int prev_end = 0, last_end = -1;
        for (int o = 0; o <= sl - dl; o += cs_clen(cs, s + o, s + sl)) {
            if (memcmp(s + o, d, dl) != 0) continue;
            if (++i == n) return put(prev_end, o);
            prev_end = o + dl;
            last_end = o + dl;
        }
        // The last field has no delimiter after it. In 'a,b,c' with n = 3 the loop ends with i = 2
        // and last_end = 4, giving 'c'. A text without the delimiter yields empty, even for n = 1.
        if (i >= 1 && i == n - 1) return put(last_end, sl);
        return r_empty(res);
    }
    // Fields counted from the end. Matches begin at character starts, as
    // above: one pass counts them, a second finds the match that opens the
    // wanted field and the one after it.
    const CharSet* cs = sess_cs();
    int64_t want = -n, total = 0;
    for (int o = 0; o <= sl - dl; o += cs_clen(cs, s + o, s + sl))
        if (memcmp(s + o, d, dl) == 0) total++;
    if (total == 0 || total < want - 1) return r_empty(res);
    // For 'a,b,c' total is 2: n = -1 gives k = 1 and 'c', n = -2 gives k = 0 and 'b', n = -3 gives
    // k = -1 and 'a'. The check above has already turned n = -4 into an empty result.
    int64_t k = total - want;  // 0-based index of the match before the field; -1: none
    int64_t i = 0;
    int start = -1;
    for (int o = 0; o <= sl - dl; o += cs_clen(cs, s + o, s + sl)) {
        if (memcmp(s + o, d, dl) != 0) continue;
        if (k < 0) return put(0, o);  // exactly want - 1 matches: the text before the first
        if (i == k) start = o + dl;
        else if (i == k + 1) return put(start, o);
        i++;
    }
    return put(start, sl);
}
