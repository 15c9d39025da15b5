// Casts to CHAR from numbers and BINARY, CHAR to CHAR(n), ATOF and ATOL.
//
// Every converter writes the complete text first and then applies the
// declared length n (characters; 0 or below means none): a longer text is
// refused with error 963, or cut with a notice when str_trunc_warning is on.
// The temporal types format their own text and share str_apply_len_rule.
#include <cstdio>
#include <cstdlib>

#include "types/string/str_num_seams.h"
#include "types/string/str_priv.h"

void str_apply_len_rule(LMVar* res, int n) {
    if (n < 1 || (int)res->len <= n) return;
    if (!str_trunc_warn()) lm_raise(3, E_STR_LONG);
    set_error(1, E_STR_LONG);
    res->len = n;
}

static void text_result(LMVar* res, const char* t, int len, int n) {
    SetData(res, t, len);
    str_apply_len_rule(res, n);
}

static void int_text(int64_t v, int n, LMVar* res) {
    char b[24];
    int len = snprintf(b, sizeof b, "%lld", (long long)v);
    text_result(res, b, len, n);
}

void i1_to_str(LMVar* s, int n, LMVar* r) { if (v_null(s)) return r_null(r); int_text(a_i1(s), n, r); }
void i2_to_str(LMVar* s, int n, LMVar* r) {
    if (v_null(s)) return r_null(r);
    int16_t v;
    memcpy(&v, &s->value, 2);
    int_text(v, n, r);
}
void i4_to_str(LMVar* s, int n, LMVar* r) { if (v_null(s)) return r_null(r); int_text(a_i4(s), n, r); }
void i8_to_str(LMVar* s, int n, LMVar* r) { if (v_null(s)) return r_null(r); int_text(a_i8(s), n, r); }

void num_to_str(LMVar* s, int n, LMVar* r) {
    if (v_null(s)) return r_null(r);
    char b[128];
    int len = numeric2str((const uint8_t*)v_data(s), v_len(s), b);
    text_result(r, b, len, n);
}

void r4_to_str(LMVar* s, int n, LMVar* r) {
    if (v_null(s)) return r_null(r);
    float f;
    memcpy(&f, &s->value, 4);
    char b[48];
    int len = float_to_shortest_decimal_buf(f, b);
    text_result(r, b, len, n);
}

void r8_to_str(LMVar* s, int n, LMVar* r) {
    if (v_null(s)) return r_null(r);
    double d;
    memcpy(&d, &s->value, 8);
    char b[48];
    int len = double_to_shortest_decimal_buf(d, b);
    text_result(r, b, len, n);
}

void bin_to_str(LMVar* s, int n, LMVar* r) {
    if (v_null(s)) return r_null(r);
    static const char hex[] = "0123456789ABCDEF";
    int len = v_len(s);
    const uchar* p = (const uchar*)v_data(s);
    if (len == 0) return r_empty(r);
    char tmp[8];
    char* o = 2 * len <= 8 ? tmp : str_reserve(r, 2u * len + 1, 4u * len + 1);
    for (int i = 0; i < len; i++) {
        o[2 * i] = hex[p[i] >> 4];
        o[2 * i + 1] = hex[p[i] & 15];
    }
    if (o == tmp) {
        r_fixed(r, tmp, 2 * len);
    } else {
        o[2 * len] = 0;
        r_own(r, 2 * len);
    }
    str_apply_len_rule(r, n);
}

void str_to_str(LMVar* s, int n, LMVar* r) {
    if (v_null(s)) return r_null(r);
    const char* p = v_data(s);
    int t = v_len(s);
    if (!(s->flags & VF_DESC)) {
        while (t > 0 && (p[t - 1] == ' ' || p[t - 1] == 0)) t--;
        s->len = t;  // the source value is trimmed as well
    }
    if (n >= 1 && t >= n && !(s->flags & VF_DESC)) {
        int k = strnlen(sess_cs(), p, t, n);
        SetData(r, p, k);
        if (k < t) {
            if (!str_trunc_warn()) lm_raise(3, E_STR_LONG);
            set_error(1, E_STR_LONG);
        }
        return;
    }
    if (s->flags & VF_DESC) return str_copy_desc(s, r);
    if (t == 0) return r_empty(r);
    SetData(r, p, t);
}

void str_in(LMVar* s, int n, LMVar* r) { str_to_str(s, n, r); }
void str_out(LMVar* s, int n, LMVar* r) { str_to_str(s, n, r); }

// ATOF: strtod ("C" locale) over a NUL-terminated copy; text without a
// number gives 0.
void str_to_r4(SysFuncArgs* args, LMVar* res) {
    LMVar* a = args->args;
    if (v_null(a)) return r_null(res);
    int n = v_len(a);
    char local[32];
    char* w = n < 32 ? local : (char*)mc_alloc0(curr_mem(), (uint32_t)n + 2);
    memcpy(w, v_data(a), n);
    w[n] = 0;
    double d = strtod_c(w, nullptr);
    if (w != local) mc_free(w);
    r_r8(res, d);
}

// ATOL: at most the first 31 bytes, read as a BIGINT.
void str_to_i4(SysFuncArgs* args, LMVar* res) {
    LMVar* a = args->args;
    if (v_null(a)) return r_null(res);
    int n = v_len(a) < 31 ? v_len(a) : 31;
    char w[32];
    memcpy(w, v_data(a), n);
    w[n] = 0;
    r_i8(res, 0);
    int code = 0;
    int64_t v = str2i8(w, (int)strlen(w), &code);
    if (code == 2) lm_raise(3, E_DATA_LEN);
    if (code == 4) lm_raise(3, E_DATA_FORMAT);
    r_i8(res, v);
}
