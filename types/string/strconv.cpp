// Conversion of values between character sets, and CONVERT / TO_CHAR(CHAR).
//
// All three forms share one loop: decode a character of the source set into
// a code point and encode it in the target set. Characters the target set
// has no encoding for are dropped; bytes that form no character of the
// source set are dropped as well. Room is reserved once from the worst-case
// width ratio, so the loop never grows its output.
#include "types/string/str_priv.h"

namespace {

// Worst-case output of len bytes: len x (widest target) / (narrowest source).
// A multi-byte target may write 4 bytes for one character whatever its
// descriptor's max_bytes says (a UTF-8 character beyond U+FFFF, a GB18030
// four-byte form behind the gb13000 descriptors).
int64_t room_of(const CharSet* from, const CharSet* to, int len) {
    int64_t minf = from->min_bytes ? from->min_bytes : 1;
    int64_t widest = to->cset->ismbchar && to->max_bytes < 4 ? 4 : to->max_bytes;
    return (int64_t)len * widest / minf;
}

int conv_loop(const CharSet* from, const CharSet* to, const uchar* s, const uchar* e, uchar* o,
              uchar* lim) {
    uchar* start = o;
    while (s < e) {
        uint32_t wc = 0;
        int n = from->cset->mb_wc(from, &wc, s, e);
        if (n > 0) {
            int w = to->cset->wc_mb(to, wc, o, lim);
            if (w > 0) o += w;
            s += n;
        } else {
            s++;  // not a character of the source set: dropped
        }
    }
    return (int)(o - start);
}

int src_len(const char* src, int len) { return len > 0 ? len : (src ? (int)strlen(src) : 0); }

}  // namespace

int strconv_room(const CharSet* from, const CharSet* to, int len) {
    int64_t q = room_of(from, to, len) + 4;
    if (q > 0x7FFFFFF0) lm_raise(3, E_DATA_LEN);
    return (int)q;
}

char* strconv(MemCtx* ctx, const CharSet* from, const CharSet* to, const char* src, int len,
              int* out_len) {
    len = src_len(src, len);
    if (from == to) {
        char* r = (char*)mc_alloc(ctx, (uint32_t)len + 2);
        if (len) memcpy(r, src, len);
        r[len] = r[len + 1] = 0;
        if (out_len) *out_len = len;
        return r;
    }
    int q = strconv_room(from, to, len);
    char* r = (char*)mc_alloc(ctx, (uint32_t)q);
    int n = conv_loop(from, to, (const uchar*)src, (const uchar*)src + len, (uchar*)r,
                      (uchar*)r + q - 2);
    r[n] = r[n + 1] = 0;
    if (out_len) *out_len = n;
    return r;
}

char* strconv(const CharSet* from, const CharSet* to, const char* src, int len, char* buf,
              int buf_len, int* out_len) {
    len = src_len(src, len);
    if (from == to) {
        if (buf_len != 0) {
            if (out_len) *out_len = len;
            return (char*)src;
        }
        return strconv(curr_mem(), from, to, src, len, out_len);
    }
    int q = strconv_room(from, to, len);
    char* r = (buf && buf_len >= q) ? buf : (char*)mc_alloc(curr_mem(), (uint32_t)q);
    int n = conv_loop(from, to, (const uchar*)src, (const uchar*)src + len, (uchar*)r,
                      (uchar*)r + q - 2);
    r[n] = r[n + 1] = 0;
    if (out_len) *out_len = n;
    return r;
}

char* strcov4c(const CharSet* from, const CharSet* to, const char* src, int len, char* buf,
               int buf_len, int* out_len) {
    return strconv(from, to, src, len, buf, buf_len, out_len);
}

LMVar* strconv(const CharSet* from, const CharSet* to, const char* src, int len, LMVar* res) {
    len = src_len(src, len);
    if (from == to) {
        SetData(res, src, len);
        return res;
    }
    int q = strconv_room(from, to, len);
    if (q <= 8) {
        char tmp[8];
        int n = conv_loop(from, to, (const uchar*)src, (const uchar*)src + len, (uchar*)tmp,
                          (uchar*)tmp + q);
        r_fixed(res, tmp, n);
        return res;
    }
    // A computed text longer than 8 bytes lies in the result's own buffer:
    // regrowing that buffer would free the source, and writing over it
    // would overwrite bytes not read yet (a 2-byte character becoming 3).
    // Such a source is converted into a fresh buffer, which then replaces
    // the old one.
    char* own = res->buf;
    if (own && src < own + res->buf_size && src + len > own) {
        char* b = (char*)mc_alloc(mc_owner(own), (uint32_t)q + 1);
        int n = conv_loop(from, to, (const uchar*)src, (const uchar*)src + len, (uchar*)b,
                          (uchar*)b + q);
        b[q] = 0;
        mc_free(own);
        res->buf = b;
        res->buf_size = (uint32_t)q + 1;
        r_own(res, n);
        return res;
    }
    char* b = str_reserve(res, (uint32_t)q + 1, 2u * (uint32_t)q + 1);
    int n = conv_loop(from, to, (const uchar*)src, (const uchar*)src + len, (uchar*)b,
                      (uchar*)b + q);
    b[q] = 0;
    r_own(res, n);
    return res;
}

int strwlen(const CharSet* cs, const char* s, int len) {
    if (!cs_mb(cs)) return len;
    int err = 0;
    return (int)cs->cset->well_formed_len(cs, s, s + len, (size_t)len, &err);
}

int strnlen(const CharSet* cs, const char* s, int len, int n) {
    if (!cs_mb(cs)) return n < len ? (n < 0 ? 0 : n) : len;
    if (n <= 0) return 0;
    int64_t b = cs_charpos(cs, s, s + len, n);
    return b < len ? (int)b : len;
}

// ---- CONVERT and TO_CHAR(CHAR) ----------------------------------------------

namespace {

// A set named by a CHAR cell: "DEFAULT" is the session set; an unknown name
// raises error 860.
const CharSet* named_cs(LMVar* v) {
    int n = v_len(v);
    char name[130];
    if (n > 128) n = 128;  // longer names are unknown anyway
    memcpy(name, v_data(v), n);
    name[n] = 0;
    if (n == 7 && strncasecmp(name, "DEFAULT", 7) == 0) return sess_cs();
    if (!check_charset(name)) lm_raise(3, E_NO_CHARSET, name);
    const CharSet* cs = load_charset(name);
    if (!cs) lm_raise(3, E_NO_CHARSET, name);
    return cs;
}

bool null_or_empty(LMVar* v) { return v_null(v) || v->len == 0; }

}  // namespace

void char_convert01(SysFuncArgs* args, LMVar* res) {
    LMVar* a = args->args;
    if (null_or_empty(&a[0]) || null_or_empty(&a[1])) return r_null(res);
    const CharSet* sess = sess_cs();
    const CharSet* cs = named_cs(&a[1]);
    int n1, n2;
    char* t1 = strconv(curr_mem(), sess, cs, v_data(&a[0]), v_len(&a[0]), &n1);
    char* t2 = strconv(curr_mem(), cs, sess, t1, n1, &n2);
    if (n2 == 0) r_empty(res);
    else SetStr(res, t2, n2);
    mc_free(t1);
    mc_free(t2);
}

void char_convert02(SysFuncArgs* args, LMVar* res) {
    LMVar* a = args->args;
    if (null_or_empty(&a[0]) || null_or_empty(&a[1]) || null_or_empty(&a[2])) return r_null(res);
    const CharSet* sess = sess_cs();
    const CharSet* target = named_cs(&a[1]);
    const CharSet* source = named_cs(&a[2]);
    int n1, n2, n3;
    char* t1 = strconv(curr_mem(), sess, target, v_data(&a[0]), v_len(&a[0]), &n1);
    char* t2 = strconv(curr_mem(), target, source, t1, n1, &n2);
    char* t3 = strconv(curr_mem(), source, sess, t2, n2, &n3);
    if (n3 == 0) r_empty(res);
    else SetStr(res, t3, n3);
    mc_free(t1);
    mc_free(t2);
    mc_free(t3);
}

void str_to_nstr(SysFuncArgs* args, LMVar* res) {
    LMVar* a = args->args;
    if (v_null(a)) return r_null(res);
    SetData(res, v_data(a), v_len(a));
}
