// Binary-string (RAW) functions. Each reads its arguments by position and
// writes one result cell; results of up to 8 bytes stay inline, longer ones
// go into the result cell's own buffer (SetData), which a loop calling the
// same function into the same variable reuses.
//
// Every conversion reads only the bytes its input has: a fixed-width
// conversion of a shorter value raises 578 rather than reading past it, and
// a NULL input gives NULL.
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/string/strconv.h"

namespace {

enum : uint32_t { RAW_MAX = 32767 };

const uint8_t* raw_bytes(LMVar* v) { return (const uint8_t*)var_data(v); }

// A result built in a scratch buffer of the current context, then stored.
struct Scratch {
    uint8_t* p = nullptr;
    explicit Scratch(uint32_t n) { p = (uint8_t*)mc_alloc(curr_mem(), n ? n : 1); }
    ~Scratch() { mc_free(p); }
};

// The first byte of a "first-byte" argument, or its default when NULL or
// empty.
uint8_t first_byte(SysFuncArgs* a, int i, uint8_t dflt) {
    LMVar* v = bl_arg(a, i);
    if (var_is_null(v) || v->len == 0) return dflt;
    return raw_bytes(v)[0];
}

void bitwise(SysFuncArgs* a, LMVar* r, int op) {
    LMVar* x = bl_arg(a, 0);
    LMVar* y = bl_arg(a, 1);
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    uint32_t lx = x->len, ly = y->len;
    uint32_t n = lx > ly ? lx : ly, m = lx < ly ? lx : ly;
    Scratch s(n);
    const uint8_t* px = raw_bytes(x);
    const uint8_t* py = raw_bytes(y);
    const uint8_t* longer = lx >= ly ? px : py;
    for (uint32_t i = 0; i < m; i++) s.p[i] = op == 0 ? (px[i] & py[i]) : op == 1 ? (px[i] | py[i]) : (px[i] ^ py[i]);
    for (uint32_t i = m; i < n; i++) s.p[i] = op == 0 ? 0 : longer[i];
    SetData(r, s.p, n);
}

// Byte-order codes: 1 most significant byte first; 2 and 3 the host's
// order (least significant first on every build); anything else writes no
// byte, so the result is zero.
void num_to_raw(SysFuncArgs* a, LMVar* r, const void* num, int w) {
    int code = bl_i4(a, 1);
    uint8_t out[8] = {0};
    const uint8_t* b = (const uint8_t*)num;
    if (code == 1)
        for (int i = 0; i < w; i++) out[i] = b[w - 1 - i];
    else if (code == 2 || code == 3)
        memcpy(out, b, w);
    memcpy(r->value.bytes, out, 8);
    set_inline(r, (uint32_t)w);
}

// A binary value read as a w-byte number. The value is never read past its
// end: a shorter value for codes 2 and 3 raises 578 (there is no byte to
// read), and a NULL value gives NULL.
bool raw_to_num(SysFuncArgs* a, LMVar* r, int w, uint8_t out[8]) {
    LMVar* v = bl_arg(a, 0);
    memset(out, 0, 8);
    if (var_is_null(v)) {
        SetNull(r);
        return false;
    }
    int code = bl_i4(a, 1);
    const uint8_t* b = raw_bytes(v);
    uint32_t len = v->len;
    if (code == 1) {
        // Big-endian: the last byte is the least significant; a shorter
        // value is zero-extended at the high end.
        uint32_t k = len < (uint32_t)w ? len : (uint32_t)w;
        for (uint32_t i = 0; i < k; i++) out[i] = b[k - 1 - i];
    } else if (code == 2 || code == 3) {
        if (len < (uint32_t)w) lm_raise(3, 578);
        memcpy(out, b, w);
    }
    return true;
}

// A well-formed NUMERIC image: flag byte with a scale of at most 38 and no
// overflow mark, 1 to 16 magnitude bytes (zero bytes at the top are
// allowed: every reader ignores them), no negative zero, and a magnitude
// below 10^38.
bool numeric_image_ok(const uint8_t* b, uint32_t len) {
    if (len < 2 || len > DEC_LEN) return false;
    uint8_t flag = b[0];
    if ((flag & DEC_OVF) || (flag & DEC_SCALE) > DEC_MAX_PREC) return false;
    uint32_t m = len - 1;
    bool zero = true;
    for (uint32_t i = 1; i < len; i++) zero = zero && b[i] == 0;
    if (zero && (flag & DEC_NEG)) return false;
    if (m == 16) {
        // Compare with 10^38 word by word, most significant first.
        uint32_t w[4] = {0, 0, 0, 0};
        memcpy(w, b + 1, 16);
        for (int i = 3; i >= 0; i--) {
            if (w[i] < e10n[38][i]) return true;
            if (w[i] > e10n[38][i]) return false;
        }
        return false;
    }
    return true;
}

}  // namespace

void bldin_raw_bit_and(SysFuncArgs* a, LMVar* r) { bitwise(a, r, 0); }
void bldin_raw_bit_or(SysFuncArgs* a, LMVar* r) { bitwise(a, r, 1); }
void bldin_raw_bit_xor(SysFuncArgs* a, LMVar* r) { bitwise(a, r, 2); }

void bldin_raw_complement(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    Scratch s(v->len);
    for (uint32_t i = 0; i < v->len; i++) s.p[i] = (uint8_t)~raw_bytes(v)[i];
    SetData(r, s.p, v->len);
}

void bldin_double2raw(SysFuncArgs* a, LMVar* r) {
    double d = bl_null(a, 0) ? 0.0 : bl_arg(a, 0)->value.r8;
    num_to_raw(a, r, &d, 8);
}
void bldin_float2raw(SysFuncArgs* a, LMVar* r) {
    float f = bl_null(a, 0) ? 0.0f : bl_arg(a, 0)->value.r4;
    num_to_raw(a, r, &f, 4);
}
void bldin_integer2raw(SysFuncArgs* a, LMVar* r) {
    int32_t x = bl_i4(a, 0);
    num_to_raw(a, r, &x, 4);
}

void bldin_raw2double(SysFuncArgs* a, LMVar* r) {
    uint8_t b[8];
    if (!raw_to_num(a, r, 8, b)) return;
    double d;
    memcpy(&d, b, 8);
    set_r8(r, d);
}
void bldin_raw2float(SysFuncArgs* a, LMVar* r) {
    uint8_t b[8];
    if (!raw_to_num(a, r, 4, b)) return;
    float f;
    memcpy(&f, b, 4);
    set_r4(r, f);
}
void bldin_raw2integer(SysFuncArgs* a, LMVar* r) {
    uint8_t b[8];
    if (!raw_to_num(a, r, 4, b)) return;
    int32_t x;
    memcpy(&x, b, 4);
    set_i4(r, x);
}

void bldin_numeric2raw(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    if (v->len > DEC_LEN) lm_raise(3, 963);
    SetData(r, var_data(v), v->len);
}

void bldin_raw2numeric(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    if (v->len > DEC_LEN) lm_raise(3, 963);
    if (!numeric_image_ok(raw_bytes(v), v->len)) lm_raise(3, 578);
    SetData(r, var_data(v), v->len);
}

// Text moves: the value passes unchanged, bytes and NULL alike; a value in
// the argument's own buffer moves with its buffer (never one behind a
// reference: that buffer is the caller's variable's).
static void move_value(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    if ((v->flags & VAR_OUT_LINE) && !(v->flags & VAR_DESC) && v->buf && v->value.ptr == v->buf &&
        v == &a->args[0]) {
        ReleaseVar(r);
        *r = *v;
        memset((void*)v, 0, sizeof *v);
        return;
    }
    SetData(r, var_data(v), v->len);
}
void bldin_raw2varchar2(SysFuncArgs* a, LMVar* r) { move_value(a, r); }
void bldin_raw2nvarchar2(SysFuncArgs* a, LMVar* r) { move_value(a, r); }
void bldin_varchar22raw(SysFuncArgs* a, LMVar* r) { move_value(a, r); }

void bldin_raw_compare(SysFuncArgs* a, LMVar* r) {
    LMVar* x = bl_arg(a, 0);
    LMVar* y = bl_arg(a, 1);
    if (var_is_null(x) || var_is_null(y)) {
        set_i4(r, var_is_null(x) && var_is_null(y) ? 0 : 1);
        return;
    }
    uint8_t pad = first_byte(a, 2, 0);
    const uint8_t* px = raw_bytes(x);
    const uint8_t* py = raw_bytes(y);
    uint32_t m = x->len < y->len ? x->len : y->len;
    for (uint32_t i = 0; i < m; i++)
        if (px[i] != py[i]) return set_i4(r, (int32_t)i + 1);
    const uint8_t* lp = x->len >= y->len ? px : py;
    uint32_t n = x->len >= y->len ? x->len : y->len;
    for (uint32_t i = m; i < n; i++)
        if (lp[i] != pad) return set_i4(r, (int32_t)i + 1);
    set_i4(r, 0);
}

void bldin_raw_concat(SysFuncArgs* a, LMVar* r) {
    uint64_t total = 0;
    for (int i = 0; i < 12; i++)
        if (!bl_null(a, i)) total += bl_arg(a, i)->len;
    if (total > RAW_MAX) lm_raise(3, 963);
    Scratch s((uint32_t)total);
    uint32_t at = 0;
    for (int i = 0; i < 12; i++) {
        LMVar* v = bl_arg(a, i);
        if (var_is_null(v) || v->len == 0) continue;
        memcpy(s.p + at, var_data(v), v->len);
        at += v->len;
    }
    SetData(r, s.p, at);
}

void bldin_raw_convert(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0) || bl_null(a, 1) || bl_null(a, 2)) return SetNull(r);
    char name[2][128];
    for (int k = 0; k < 2; k++) {
        LMVar* v = bl_arg(a, k + 1);
        uint32_t n = v->len < sizeof name[k] - 1 ? v->len : (uint32_t)sizeof name[k] - 1;
        memcpy(name[k], var_data(v), n);
        name[k][n] = 0;
    }
    CharSet* from = load_charset(name[0]);
    if (!from) lm_raise(3, ERR_NO_CHAR_SET, name[0]);
    CharSet* to = load_charset(name[1]);
    if (!to) lm_raise(3, ERR_NO_CHAR_SET, name[1]);
    LMVar* v = bl_arg(a, 0);
    if (v->len == 0) return SetData(r, "", 0);
    int n = 0;
    char* out = strconv(curr_mem(), from, to, var_data(v), (int)v->len, &n);
    SetData(r, out, (uint32_t)n);
    mc_free(out);
}

void bldin_raw_copys(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0) || bl_null(a, 1)) return SetNull(r);
    LMVar* v = bl_arg(a, 0);
    int32_t n = bl_i4(a, 1);
    if (n <= 0 || v->len == 0) return SetData(r, "", 0);
    uint64_t total = (uint64_t)v->len * (uint64_t)n;
    if (total > RAW_MAX) lm_raise(3, 963);
    Scratch s((uint32_t)total);
    for (int32_t i = 0; i < n; i++) memcpy(s.p + (uint64_t)i * v->len, var_data(v), v->len);
    SetData(r, s.p, (uint32_t)total);
}

void bldin_raw_length(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    set_i4(r, (int32_t)v->len);
}

void bldin_raw_overlay(SysFuncArgs* a, LMVar* r) {
    LMVar* ov = bl_arg(a, 0);
    LMVar* tg = bl_arg(a, 1);
    if (var_is_null(ov) || ov->len == 0 || var_is_null(tg) || tg->len == 0) lm_raise(3, 578);
    int64_t at = bl_null(a, 2) ? 0 : (int64_t)bl_i4(a, 2) - 1;
    int64_t len = bl_null(a, 3) ? (int64_t)ov->len : (int64_t)bl_i4(a, 3);
    if (at < 0 || len < 0) lm_raise(3, 578);
    if (at + len > RAW_MAX) lm_raise(3, 963);
    uint8_t pad = first_byte(a, 4, 0);
    uint32_t n = (uint32_t)(at + len > (int64_t)tg->len ? at + len : (int64_t)tg->len);
    Scratch s(n);
    memcpy(s.p, var_data(tg), tg->len);
    if ((int64_t)tg->len < at) memset(s.p + tg->len, pad, (size_t)(at - tg->len));
    memset(s.p + at, pad, (size_t)len);
    uint32_t k = (uint32_t)(len < (int64_t)ov->len ? len : (int64_t)ov->len);
    memcpy(s.p + at, var_data(ov), k);
    SetData(r, s.p, n);
}

void bldin_raw_reverse(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    Scratch s(v->len);
    for (uint32_t i = 0; i < v->len; i++) s.p[i] = raw_bytes(v)[v->len - 1 - i];
    SetData(r, s.p, v->len);
}

void bldin_raw_substr(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v) || bl_null(a, 1)) return SetNull(r);
    int64_t pos = bl_i4(a, 1);
    int64_t len = bl_null(a, 2) ? -1 : (int64_t)bl_i4(a, 2);
    int64_t n = v->len;
    if (pos == 0 || (pos < 0 ? -pos : pos) > n || len == 0) lm_raise(3, 578);
    if (pos < 0) pos = pos + n + 1;
    int64_t rest = n - pos + 1;
    int64_t cnt = len < 0 || len > rest ? rest : len;
    SetData(r, raw_bytes(v) + pos - 1, (uint32_t)cnt);
}

void bldin_raw_translate(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    LMVar* from = bl_arg(a, 1);
    LMVar* to = bl_arg(a, 2);
    if (var_is_null(from) || from->len == 0 || var_is_null(to) || to->len == 0) lm_raise(3, 578);
    Scratch s(v->len);
    uint32_t n = 0;
    const uint8_t* f = raw_bytes(from);
    const uint8_t* t = raw_bytes(to);
    for (uint32_t i = 0; i < v->len; i++) {
        uint8_t c = raw_bytes(v)[i];
        const void* hit = memchr(f, c, from->len);
        if (!hit) {
            s.p[n++] = c;
            continue;
        }
        uint32_t k = (uint32_t)((const uint8_t*)hit - f);
        if (k < to->len) s.p[n++] = t[k];
    }
    SetData(r, s.p, n);
}

void bldin_raw_transliterate(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v) || v->len == 0) lm_raise(3, 578);
    LMVar* to = bl_arg(a, 1);
    LMVar* from = bl_arg(a, 2);
    uint32_t tl = var_is_null(to) ? 0 : to->len;
    uint32_t fl = var_is_null(from) ? 0 : from->len;
    uint8_t pad = first_byte(a, 3, 0);
    Scratch s(v->len);
    for (uint32_t i = 0; i < v->len; i++) {
        uint8_t c = raw_bytes(v)[i];
        uint32_t k = c;
        if (fl > 0) {
            const void* hit = memchr(raw_bytes(from), c, fl);
            if (!hit) {
                s.p[i] = c;
                continue;
            }
            k = (uint32_t)((const uint8_t*)hit - raw_bytes(from));
        }
        s.p[i] = k < tl ? raw_bytes(to)[k] : pad;
    }
    SetData(r, s.p, v->len);
}

void bldin_raw_xrange(SysFuncArgs* a, LMVar* r) {
    int s = first_byte(a, 0, 0x00);
    int e = first_byte(a, 1, 0xFF);
    if (e < s) e += 256;
    uint8_t out[256];
    int n = e - s + 1;
    for (int i = 0; i < n; i++) out[i] = (uint8_t)((s + i) & 0xFF);
    SetData(r, out, (uint32_t)n);
}
