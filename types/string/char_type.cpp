// The CHAR type: result builders, the comparator, comparison operators,
// catalog-name equality, LIKE, the BETWEEN family, ISNULL and concatenation.
//
// A CHAR value is a run of bytes of the session character set. Up to 8 bytes
// live inline in the cell; longer values live in the cell's own buffer,
// which is kept and reused from row to row and regrown to twice the size
// when too small. An empty string (not-NULL, length 0) is never NULL here.
#include "types/string/str_priv.h"

char* str_reserve(LMVar* r, uint32_t need, uint32_t regrow) {
    if (r->buf && r->buf_size >= need) return (char*)r->buf;
    if (!r->buf) {
        r->buf = (char*)mc_alloc(curr_mem(), need);
        r->buf_size = need;
    } else {
        if (regrow < need) regrow = need;
        r->buf = (char*)mc_realloc(mc_owner(r->buf), r->buf, regrow);
        r->buf_size = regrow;
    }
    return (char*)r->buf;
}

void appendStr(LMVar* cell, const char* bytes, int n) {
    if (n < 1) return;
    uint32_t old = cell->len;
    uint32_t t = old + (uint32_t)n;
    bool inline_val = !(cell->flags & (VF_OUTLINE | VF_DESC));
    char tmp[8];
    if (inline_val) memcpy(tmp, cell->value.bytes, 8);
    bool in_buf = !inline_val && cell->buf && cell->value.ptr == cell->buf;
    if (!inline_val && !in_buf) {
        // The value lies in bytes the cell does not own: copy it over first.
        char* src = (char*)cell->value.ptr;
        char* b = str_reserve(cell, t + 21, 2 * t + 41);
        memmove(b, src, old);
    } else {
        str_reserve(cell, t + 21, 2 * t + 41);
        if (inline_val && old) memcpy(cell->buf, tmp, old);
    }
    char* b = (char*)cell->buf;
    memcpy(b + old, bytes, n);
    b[t + 20 < cell->buf_size ? t + 20 : cell->buf_size - 1] = 0;
    cell->value.ptr = b;
    cell->len = t;
    cell->flags = (uint8_t)((cell->flags | VF_OUTLINE) & ~VF_DESC);
}

// Two pieces stored the way SetStr stores one: two zero bytes after them.
void str_set2(LMVar* r, const char* a, int an, const char* b, int bn) {
    int n = an + bn;
    if (n + 2 <= 8) {
        char tmp[8] = {0};
        memcpy(tmp, a, an);
        memcpy(tmp + an, b, bn);
        r_fixed(r, tmp, n);
        return;
    }
    char* o = str_reserve(r, (uint32_t)n + 3, 2u * (uint32_t)n + 5);
    memmove(o, a, an);
    memmove(o + an, b, bn);
    o[n] = o[n + 1] = o[n + 2] = 0;
    r_own(r, n);
}

static int trim_zeros(const char* p, int n) {
    while (n > 0 && p[n - 1] == 0) n--;
    return n;
}

int str_cmp(const void* a, int alen, const void* b, int blen) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    alen = trim_zeros((const char*)a, alen);
    blen = trim_zeros((const char*)b, blen);
    int c = cs_collsp(sess_cs(), (const char*)a, alen, (const char*)b, blen);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int str_no_escape(const char* pattern, int n) {
    // The backslash when the pattern holds none, else the first byte value
    // the pattern does not contain: it can never introduce an escape.
    if (!memchr(pattern, '\\', n)) return '\\';
    bool seen[256] = {false};
    for (int i = 0; i < n; i++) seen[(uchar)pattern[i]] = true;
    for (int c = 1; c < 256; c++)
        if (!seen[c] && c != '%' && c != '_') return c;
    return 0;
}

// ---- comparison operators ---------------------------------------------------

static bool cmp2(SysFuncArgs* args, LMVar* res, int* c) {
    LMVar* a = args->args;
    if (v_null(&a[0]) || v_null(&a[1])) {
        r_null(res);
        return false;
    }
    *c = cs_collsp(sess_cs(), v_data(&a[0]), v_len(&a[0]), v_data(&a[1]), v_len(&a[1]));
    return true;
}
void str_g_cmp(SysFuncArgs* a, LMVar* r) { int c; if (cmp2(a, r, &c)) r_bool(r, c > 0); }
void str_e_cmp(SysFuncArgs* a, LMVar* r) { int c; if (cmp2(a, r, &c)) r_bool(r, c == 0); }
void str_l_cmp(SysFuncArgs* a, LMVar* r) { int c; if (cmp2(a, r, &c)) r_bool(r, c < 0); }
void str_ge_cmp(SysFuncArgs* a, LMVar* r) { int c; if (cmp2(a, r, &c)) r_bool(r, c >= 0); }
void str_le_cmp(SysFuncArgs* a, LMVar* r) { int c; if (cmp2(a, r, &c)) r_bool(r, c <= 0); }
void str_ne_cmp(SysFuncArgs* a, LMVar* r) { int c; if (cmp2(a, r, &c)) r_bool(r, c != 0); }

// ---- catalog name equality ----------------------------------------------------

static bool caseless_name_eq(const char* a, const char* b, int n) {
    char sa[256], sb[256];
    char* ca = n <= 256 ? sa : (char*)mc_alloc(curr_mem(), (uint32_t)n);
    char* cb = n <= 256 ? sb : (char*)mc_alloc(curr_mem(), (uint32_t)n);
    memcpy(ca, a, n);
    memcpy(cb, b, n);
    char* both[2] = {ca, cb};
    const CharSet* cs = sess_cs();
    // By characters: a GBK trail byte a..z is part of its character.
    for (char* c : both)
        for (int i = 0; i < n && c[i];) {
            int cl = cs_clen(cs, c + i, c + n);
            if (cl == 1 && c[i] >= 'a' && c[i] <= 'z') c[i] = (char)(c[i] - 32);
            i += cl;
        }
    bool eq = cs_collsp(cs, ca, n, cb, n) == 0;
    if (n > 256) {
        mc_free(ca);
        mc_free(cb);
    }
    return eq;
}

static void cata_eq(SysFuncArgs* args, LMVar* res, bool caseless) {
    LMVar* a = args->args;
    if (v_null(&a[0]) || v_null(&a[1])) return r_null(res);
    int n = v_len(&a[0]);
    if (n != v_len(&a[1])) return r_bool(res, false);
    const char* x = v_data(&a[0]);
    const char* y = v_data(&a[1]);
    if (caseless) return r_bool(res, caseless_name_eq(x, y, n));
    for (int i = 0; i < n; i++) {
        if (x[i] != y[i]) return r_bool(res, false);
        if (x[i] == 0) break;
    }
    r_bool(res, true);
}
void cata_str_e_cmp(SysFuncArgs* a, LMVar* r) { cata_eq(a, r, str_cata_caps()); }
void cata_istr_e_cmp(SysFuncArgs* a, LMVar* r) { cata_eq(a, r, true); }

// ---- LIKE -----------------------------------------------------------------------

// The escape character of a LIKE (str_no_escape when none); raises 962 / 973.
static int like_escape(LMVar* pat, LMVar* esc, LMVar* res) {
    const char* p = v_data(pat);
    int n = v_len(pat);
    if (esc && !v_null(esc)) {
        if (esc->len != 1) {
            r_null(res);
            lm_raise(3, E_ESCAPE);
        }
        char e = v_data(esc)[0];
        // By characters: a trail byte that equals the escape (GBK and Big5
        // trail bytes include 0x5C) is part of its character, not an escape.
        const CharSet* cs = sess_cs();
        const char* pe = p + n;
        for (int i = 0; i < n;) {
            int cl = cs_clen(cs, p + i, pe);
            if (cl > 1 || p[i] != e) {
                i += cl;
                continue;
            }
            if (i + 1 >= n || cs_clen(cs, p + i + 1, pe) > 1 ||
                (p[i + 1] != '%' && p[i + 1] != '_' && p[i + 1] != e)) {
                r_null(res);
                lm_raise(3, E_LIKE_ESCAPE);
            }
            i += 2;
        }
        return (uchar)e;
    }
    if (str_backslash_escapes() && memchr(p, '\\', n)) return '\\';
    return str_no_escape(p, n);
}

static void like_core(SysFuncArgs* args, LMVar* res, bool negate) {
    LMVar* a = args->args;
    if (v_null(&a[0]) || v_null(&a[1])) return r_null(res);
    LMVar* esc = args->argc >= 3 ? &a[2] : nullptr;
    int e = like_escape(&a[1], esc, res);
    const char* s = v_data(&a[0]);
    const char* w = v_data(&a[1]);
    bool m = cs_wildcmp(sess_cs(), s, s + a[0].len, w, w + a[1].len, e, '_', '%') == 0;
    r_bool(res, m != negate);
}
void str_like(SysFuncArgs* a, LMVar* r) { like_core(a, r, false); }
void str_notlike(SysFuncArgs* a, LMVar* r) { like_core(a, r, true); }

// ---- BETWEEN and ISNULL -----------------------------------------------------------

static void between(SysFuncArgs* args, LMVar* res, bool lo_in, bool hi_in) {
    LMVar* a = args->args;
    if (v_null(&a[0]) || v_null(&a[1]) || v_null(&a[2])) return r_null(res);
    const CharSet* cs = sess_cs();
    int c1 = cs_collsp(cs, v_data(&a[1]), v_len(&a[1]), v_data(&a[0]), v_len(&a[0]));
    if (lo_in ? c1 > 0 : c1 >= 0) return r_bool(res, false);
    int c2 = cs_collsp(cs, v_data(&a[0]), v_len(&a[0]), v_data(&a[2]), v_len(&a[2]));
    r_bool(res, hi_in ? c2 <= 0 : c2 < 0);
}
void str_between00(SysFuncArgs* a, LMVar* r) { between(a, r, false, false); }
void str_between01(SysFuncArgs* a, LMVar* r) { between(a, r, false, true); }
void str_between10(SysFuncArgs* a, LMVar* r) { between(a, r, true, false); }
void str_between11(SysFuncArgs* a, LMVar* r) { between(a, r, true, true); }

void str_isnull(SysFuncArgs* args, LMVar* res) { r_bool(res, v_null(&args->args[0])); }

// ---- concatenation -------------------------------------------------------------------

// The result takes the whole cell over; the source no longer owns a buffer.
void str_take_cell(LMVar* from, LMVar* res) {
    if (res->buf && res->buf != from->buf) mc_free(res->buf);
    res->len = from->len;
    res->flags = from->flags;
    res->flags2 = from->flags2;
    res->value = from->value;
    res->buf = from->buf;
    res->buf_size = from->buf_size;
    from->buf = nullptr;
    from->buf_size = 0;
    from->flags2 &= (uint8_t)~VF2_OWNOBJ;
}

void str_link(LMVar* a, LMVar* res) {
    if (v_null(&a[0])) return str_take_cell(&a[1], res);
    if (v_null(&a[1])) return str_take_cell(&a[0], res);
    const char* l = v_data(&a[0]);
    int k = trim_zeros(l, v_len(&a[0]));
    str_set2(res, l, k, v_data(&a[1]), v_len(&a[1]));
}

void str_link_opt(SysFuncArgs* args, LMVar* res) { str_link(args->args, res); }
void str_link_method(SysFuncArgs* args, LMVar* res) { str_link(args->args, res); }
