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
        // Checked again on the bytes of the pad characters actually present:
        // a UTF-8 pad character may be 4 bytes, more than max_bytes says.
        fill = (w / pc) * pl + strnlen(cs, pp, pl, (int)(w % pc));
        if (fill + sl > 2147483647) lm_raise(3, 578 /* 参数错误 */);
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

namespace {

// Whether the character [c, c + cl) is one of the characters of set.
bool in_set(const CharSet* cs, const char* c, int cl, const char* set, int sl) {
    for (int i = 0; i < sl;) {
        int k = cs_clen(cs, set + i, set + sl);
        if (k > sl - i) k = sl - i;
        if (k == cl && memcmp(set + i, c, cl) == 0) return true;
        i += k;
    }
    return false;
}

}  // namespace

// From the left: bytes to drop at the start; from the right: the length kept.
// Whole characters only: the text is walked from its start, so a trail byte
// that equals a set character is never taken for one.
int str_trim(const char* s, int len, const char* set, int sl, bool from_left) {
    if (sl <= 0) return from_left ? 0 : len;
    const CharSet* cs = sess_cs();
    int keep = 0;  // from the right: the end of the last character kept
    for (int i = 0; i < len;) {
        int cl = cs_clen(cs, s + i, s + len);
        if (cl > len - i) cl = len - i;
        bool drop = in_set(cs, s + i, cl, set, sl);
        if (from_left && !drop) return i;
        i += cl;
        if (!drop) keep = i;
    }
    return from_left ? len : keep;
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
    const CharSet* cs = sess_cs();
    int n = (int)res->len;
    bool in_word = false;
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        int cl = cs_clen(cs, p + i, p + n);
        if (cl > 1) {  // a multi-byte character ends a word; its trail bytes are no letters
            in_word = false;
            i += cl - 1;
            continue;
        }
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

// Whether t (tl bytes) matches at s + i, character by character: the same
// character lengths, single-byte characters equal after folding ASCII case,
// multi-byte characters byte for byte (a trail byte is never folded).
static bool match_at(const CharSet* cs, const char* s, int i, int sl, const char* t, int tl) {
    if (sl - i < tl) return false;
    for (int j = 0; j < tl;) {
        int ct = cs_clen(cs, t + j, t + tl);
        if (ct > tl - j) ct = tl - j;
        int cs_ = cs_clen(cs, s + i + j, s + sl);
        if (cs_ != ct) return false;
        if (ct == 1 ? fold((uchar)s[i + j]) != fold((uchar)t[j]) : memcmp(s + i + j, t + j, ct) != 0)
            return false;
        j += ct;
    }
    return true;
}

namespace {

// A result built as it goes (or in a block reserved for its known size), in
// the statement's memory. A text over 1 GiB raises 963.
struct Growing {
    char* p = nullptr;
    int64_t n = 0, cap = 0;

    // Room for n bytes in one block (the caller knows the final size).
    void reserve(int64_t want) {
        if (want <= cap) return;
        p = (char*)(p ? mc_realloc(mc_owner(p), p, (uint32_t)want) : mc_alloc(curr_mem(), (uint32_t)want));
        cap = want;
    }
    void put(const char* b, int64_t k) {
        if (k <= 0) return;
        if (n + k > cap) {
            if (n + k > 1073741823) {
                release();
                lm_raise(3, E_STR_LONG);
            }
            int64_t c = cap * 2 > n + k ? cap * 2 : n + k + 64;
            if (c > 1073741824) c = 1073741824;
            p = (char*)(p ? mc_realloc(mc_owner(p), p, (uint32_t)c) : mc_alloc(curr_mem(), (uint32_t)c));
            cap = c;
        }
        memcpy(p + n, b, (size_t)k);
        n += k;
    }
    void release() {
        if (p) mc_free(p);
        p = nullptr;
    }
    // Hands the text to res and frees the buffer.
    void finish(LMVar* res) {
        if (n == 0) r_empty(res);
        else SetData(res, p, (uint32_t)n);
        release();
    }
};

}  // namespace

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
    const CharSet* cs = sess_cs();
    auto next = [&](int i) {
        int cl = cs_clen(cs, s + i, s + sl);
        return i + (cl > sl - i ? sl - i : cl);
    };
    // A longer replacement: count the matches first, so that a result over
    // 1 GiB raises 963 before anything is built, and the result is built in
    // one block of its exact size.
    Growing o;
    if (rl > tl) {
        int64_t matches = 0;
        for (int i = 0; i < sl;) {
            if (match_at(cs, s, i, sl, t, tl)) {
                matches++;
                i += tl;
            } else {
                i = next(i);
            }
        }
        if (matches == 0) return SetData(res, s, (uint32_t)sl);
        int64_t total = sl + matches * (int64_t)(rl - tl);
        if (total > 1073741823) lm_raise(3, E_STR_LONG);
        o.reserve(total);
    }
    int copied = 0;  // s[copied, i) is waiting to be copied
    for (int i = 0; i < sl;) {
        if (match_at(cs, s, i, sl, t, tl)) {
            o.put(s + copied, i - copied);
            o.put(rp, rl);
            i += tl;
            copied = i;
            continue;
        }
        i = next(i);
    }
    if (copied == 0) {  // no match: the text itself
        o.release();
        return SetData(res, s, (uint32_t)sl);
    }
    o.put(s + copied, sl - copied);
    o.finish(res);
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
    // The result grows as it goes: a character of `to` may be longer than
    // the one it replaces (a 4-byte UTF-8 character for an ASCII letter).
    Growing o;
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
        if (idx < 0) o.put(s + i, cl);
        else if (idx < tn) o.put(t + toff[idx], toff[idx + 1] - toff[idx]);
        i += cl;
    }
    mc_free(toff);
    o.finish(res);
}
