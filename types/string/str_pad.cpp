// Pad, trim, case and replacement functions: LPAD, RPAD, the TRIM family,
// LOWER, UPPER, INITCAP, REPLACE and TRANSLATE.
#include <cctype>

#include "types/core/seams.h"
#include "types/string/str_priv.h"

namespace {

bool any_null(SysFuncArgs* args, int n) {
    for (int i = 0; i < n; i++)
        if (v_null(&args->args[i])) return true;
    return false;
}

void text_or_null(LMVar* res) {
    if (str_empty_as_null()) r_null(res);
    else r_empty(res);
}

// ---- LPAD / RPAD --------------------------------------------------------------------

void pad(SysFuncArgs* args, LMVar* res, bool left, bool has_pad) {
    if (any_null(args, has_pad ? 3 : 2)) return r_null(res);
    LMVar* s = &args->args[0];
    LMVar* pv = has_pad ? &args->args[2] : nullptr;
    if (str_empty_as_null() && (s->len == 0 || (pv && pv->len == 0))) return r_null(res);
    int64_t n = a_i4(&args->args[1]);
    if (n < 0) n = 0;
    const CharSet* cs = sess_cs();
    const char* sp = v_data(s);
    int sl = v_len(s);
    int64_t c = str_nchars(cs, sp, sl);
    if (n == c) return str_take_cell(s, res);
    if (n < c) {
        if (n == 0) return text_or_null(res);
        SetData(res, sp, (uint32_t)strnlen(cs, sp, sl, (int)n));
        return;
    }
    int64_t w = n - c;
    if (pv && pv->len == 0) return str_take_cell(s, res);
    const char* pp = pv ? v_data(pv) : " ";
    int pl = pv ? v_len(pv) : 1;
    int64_t pc = pv ? str_nchars(cs, pp, pl) : 1;
    int64_t fill;
    if (!pv) {
        if (w + sl > 2147483647) lm_raise(3, 578 /* 参数错误 */);
        fill = w;
    } else {
        int64_t wb = w * cs->max_bytes;
        if (wb > 2147483647 || wb + sl > 2147483647) lm_raise(3, 578 /* 参数错误 */);
        fill = (w / pc) * pl + strnlen(cs, pp, pl, (int)(w % pc));
    }
    int64_t total = fill + sl;
    char* o = str_reserve(res, (uint32_t)total + 1, 2u * (uint32_t)total + 1);
    char* f = left ? o : o + sl;
    memmove(left ? o + fill : o, sp, sl);
    for (int64_t i = 0; i < fill;) {
        int64_t k = fill - i < pl ? fill - i : pl;
        memcpy(f + i, pp, k);
        i += k;
    }
    o[total] = 0;
    r_own(res, (int)total);
}

}  // namespace

void str_lpad2(SysFuncArgs* a, LMVar* r) { pad(a, r, true, false); }
void str_lpad3(SysFuncArgs* a, LMVar* r) { pad(a, r, true, true); }
void str_rpad2(SysFuncArgs* a, LMVar* r) { pad(a, r, false, false); }
void str_rpad3(SysFuncArgs* a, LMVar* r) { pad(a, r, false, true); }

// ---- trim ------------------------------------------------------------------------------

// From the left: bytes to drop at the start; from the right: the length kept.
int str_trim(const char* s, int len, const char* set, int sl, bool from_left) {
    if (sl <= 0) return from_left ? 0 : len;
    const CharSet* cs = sess_cs();
    int b = 0, e = len;
    for (;;) {
        bool removed_any = false;
        for (int i = 0; i < sl;) {
            int cl = cs_clen(cs, set + i, set + sl);
            if (cl > sl - i) cl = sl - i;
            bool removed = false;
            if (from_left) {
                while (e - b >= cl && memcmp(s + b, set + i, cl) == 0) b += cl, removed = true;
            } else {
                while (e - b >= cl && memcmp(s + e - cl, set + i, cl) == 0) e -= cl, removed = true;
            }
            if (removed) {
                removed_any = true;
                break;  // start over with the first set character
            }
            i += cl;
        }
        if (!removed_any) break;
    }
    return from_left ? b : e;
}

namespace {

void put_range(LMVar* res, const char* s, int b, int e) {
    if (e <= b) return r_empty(res);
    SetData(res, s + b, (uint32_t)(e - b));
}

void trim_set(SysFuncArgs* args, LMVar* res, bool left, bool right, bool set_arg, bool look_switch) {
    if (any_null(args, set_arg ? 2 : 1)) return r_null(res);
    LMVar* s = &args->args[0];
    const char* set = set_arg ? v_data(&args->args[1]) : " ";
    int sl = set_arg ? v_len(&args->args[1]) : 1;
    if (look_switch && str_empty_as_null() && (s->len == 0 || (set_arg && sl == 0)))
        return r_null(res);
    const char* p = v_data(s);
    int b = 0, e = v_len(s);
    if (left) b = str_trim(p, e, set, sl, true);
    if (right) e = b + str_trim(p + b, e - b, set, sl, false);
    put_range(res, p, b, e);
}

}  // namespace

void str_trim(SysFuncArgs* a, LMVar* r) { trim_set(a, r, true, true, false, false); }
void str_ltrim(SysFuncArgs* a, LMVar* r) { trim_set(a, r, true, false, false, true); }
void str_rtrim(SysFuncArgs* a, LMVar* r) { trim_set(a, r, false, true, false, true); }
void str_ltrim2(SysFuncArgs* a, LMVar* r) { trim_set(a, r, true, false, true, true); }
void str_rtrim2(SysFuncArgs* a, LMVar* r) { trim_set(a, r, false, true, true, true); }
void str_btrim(SysFuncArgs* a, LMVar* r) { trim_set(a, r, true, true, true, false); }

// TRIM(s, c): c is one character, removed from the end, then from the start.
void str_trim2(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 2)) return r_null(res);
    LMVar* c = &args->args[1];
    const char* cp = v_data(c);
    int cl = v_len(c);
    if (cl > 0 && cl > cs_clen(sess_cs(), cp, cp + cl)) lm_raise(3, 978 /* TRIM字符数不是1 */);
    const char* p = v_data(&args->args[0]);
    int e = str_trim(p, v_len(&args->args[0]), cp, cl, false);
    int b = str_trim(p, e, cp, cl, true);
    put_range(res, p, b, e);
}

// ---- case ----------------------------------------------------------------------------------

static void change_case(SysFuncArgs* args, LMVar* res, bool up) {
    LMVar* v = args->args;
    if (v_null(v)) return r_null(res);
    int n = v_len(v);
    if (n == 0) return r_empty(res);
    const CharSet* cs = sess_cs();
    // Case mapping never lengthens a character (the case tables guarantee
    // it), so the value is converted in place in the result buffer.
    char* o = str_reserve(res, (uint32_t)n + 1, 2u * n + 1);
    memmove(o, v_data(v), n);
    size_t k = up ? cs->cset->caseup(cs, o, n, o, n) : cs->cset->casedn(cs, o, n, o, n);
    if (k > (size_t)n) k = n;
    o[k] = 0;
    r_own(res, (int)k);
}
void str_lower(SysFuncArgs* a, LMVar* r) { change_case(a, r, false); }
void str_upper(SysFuncArgs* a, LMVar* r) { change_case(a, r, true); }

void initcap(SysFuncArgs* args, LMVar* res) {
    LMVar* v = args->args;
    if (v_null(v) || v->len == 0) return r_null(res);
    SetData(res, v_data(v), v->len);
    char* p = v_data(res);
    bool in_word = false;
    for (uint32_t i = 0; i < res->len; i++) {
        unsigned char c = (unsigned char)p[i];
        if (!isalnum(c)) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (c >= 'a' && c <= 'z') p[i] = (char)(c - 32);
        } else if (c >= 'A' && c <= 'Z') {
            p[i] = (char)(c + 32);
        }
        in_word = true;
    }
}

// ---- REPLACE and TRANSLATE --------------------------------------------------------------------

static inline uchar fold(uchar c) { return c >= 'a' && c <= 'z' ? (uchar)(c - 32) : c; }

static bool eq_fold(const char* a, const char* b, int n) {
    for (int i = 0; i < n; i++)
        if (fold((uchar)a[i]) != fold((uchar)b[i])) return false;
    return true;
}

// Whether the tl bytes from p end on a character boundary.
static bool ends_on_char(const CharSet* cs, const char* p, const char* e, int tl) {
    if (!cs_mb(cs)) return true;
    int k = 0;
    while (k < tl) k += cs_clen(cs, p + k, e);
    return k == tl;
}

// Matches are tried at character starts only, so a multi-byte character is
// never split by a search text that equals its trailing bytes.
static void replace(SysFuncArgs* args, LMVar* res, bool has_rep) {
    LMVar* a = args->args;
    if (v_null(&a[0])) return r_null(res);
    if (v_null(&a[1]) || a[1].len == 0) {
        if (a[0].flags & VF_DESC) return str_copy_desc(&a[0], res);
        return SetData(res, v_data(&a[0]), a[0].len);
    }
    const char* s = v_data(&a[0]);
    int sl = v_len(&a[0]);
    if (sl == 0) return r_empty(res);
    const char* t = v_data(&a[1]);
    int tl = v_len(&a[1]);
    const char* rp = "";
    int rl = 0;
    if (has_rep && !v_null(&a[2])) {
        rp = v_data(&a[2]);
        rl = v_len(&a[2]);
    }
    int64_t cap = sl;
    if (rl > tl) {
        cap = (int64_t)sl + (int64_t)sl * (rl - tl) / tl;
        if (cap > 1073741823) lm_raise(3, 963 /* 数据异常/字串超长 */);
    }
    const CharSet* cs = sess_cs();
    char* o = (char*)mc_alloc(curr_mem(), (uint32_t)cap + 1);
    int64_t k = 0;
    for (int i = 0; i < sl;) {
        if (sl - i >= tl && eq_fold(s + i, t, tl) && ends_on_char(cs, s + i, s + sl, tl)) {
            memcpy(o + k, rp, rl);
            k += rl;
            i += tl;
            continue;
        }
        int cl = cs_clen(cs, s + i, s + sl);
        if (cl > sl - i) cl = sl - i;
        memcpy(o + k, s + i, cl);
        k += cl;
        i += cl;
    }
    if (k == 0) r_empty(res);
    else SetData(res, o, (uint32_t)k);
    mc_free(o);
}
void str_replace2(SysFuncArgs* a, LMVar* r) { replace(a, r, false); }
void str_replace(SysFuncArgs* a, LMVar* r) { replace(a, r, true); }

void str_translate(SysFuncArgs* args, LMVar* res) {
    LMVar* a = args->args;
    for (int i = 0; i < 3; i++)
        if (v_null(&a[i]) || a[i].len == 0) return r_null(res);
    const CharSet* cs = sess_cs();
    const char* s = v_data(&a[0]);
    int sl = v_len(&a[0]);
    const char* f = v_data(&a[1]);
    int fl = v_len(&a[1]);
    const char* t = v_data(&a[2]);
    int tl = v_len(&a[2]);
    // Byte offsets of the characters of `to`.
    int tn = str_nchars(cs, t, tl);
    int32_t* toff = (int32_t*)mc_alloc(curr_mem(), (uint32_t)(tn + 1) * 4);
    int k = 0;
    for (int i = 0; i < tl && k < tn; i += cs_clen(cs, t + i, t + tl)) toff[k++] = i;
    tn = k;
    toff[tn] = tl;
    int64_t cap = (int64_t)sl * cs->max_bytes + 1;
    char* o = (char*)mc_alloc(curr_mem(), (uint32_t)cap);
    int64_t n = 0;
    for (int i = 0; i < sl;) {
        int cl = cs_clen(cs, s + i, s + sl);
        if (cl > sl - i) cl = sl - i;
        int j = 0, idx = -1;
        for (int x = 0; x < fl; j++) {
            int fc = cs_clen(cs, f + x, f + fl);
            if (fc > fl - x) fc = fl - x;
            if (fc == cl && memcmp(f + x, s + i, cl) == 0) {
                idx = j;
                break;
            }
            x += fc;
        }
        if (idx < 0) {
            memcpy(o + n, s + i, cl);
            n += cl;
        } else if (idx < tn) {
            int w = toff[idx + 1] - toff[idx];
            memcpy(o + n, t + toff[idx], w);
            n += w;
        }
        i += cl;
    }
    if (n == 0) r_empty(res);
    else SetData(res, o, (uint32_t)n);
    mc_free(o);
    mc_free(toff);
}
