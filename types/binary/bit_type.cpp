// BIT (TypeID 62) and VARBIT (63): one value format, one comparison, the
// bitwise operators and shifts, the functions, the descriptor slots, the
// aggregates and the casts.
//
// Value: a 4-byte big-endian bit count N, then nb(N) = ceil(N / 8) data
// bytes with the bits right-aligned: the last bit of the string is the least
// significant bit of the last byte, and the first byte's 8 - N mod 8 high
// bits are zero padding. Every routine here writes values that keep both
// rules and relies on them (the comparison reads the bytes as a number).
// A value read from a cell, a stored row or a partial-state image whose byte
// count does not match its bit count raises 71 before any byte is read.
//
// Aggregates keep one value cell (32 bytes) as their state. BIT_AND, BIT_OR
// and BIT_XOR give one answer whatever the row order and however partial
// states are merged: both operands are first brought to the larger bit
// count by appending zero bits at the shorter one's end (the bitwise
// operators keep their own rule for operands of one byte length). The
// partial-state image is 16 bytes of head (length, flags, zeros) and the
// value.
#include <bit>
#include <cstring>

#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/core/registry.h"
#include "types/core/seams.h"
#include "types/numeric/numeric_sess.h"
#include "types/string/strconv.h"

enum { ERR_STR_LONG = 963, WARN_AGG_NULL = 964, MAX_BITS = 60000 };

namespace {

inline uint32_t nb(uint32_t n) { return (n + 7) / 8; }

[[noreturn]] void bad_data() {
    lm_raise(3, ERR_DATA_FORMAT);
    __builtin_unreachable();
}
[[noreturn]] void too_long() {
    lm_raise(3, ERR_STR_LONG);
    __builtin_unreachable();
}

// A checked view of a value.
struct Bs {
    uint32_t n;        // bits
    uint32_t dl;       // data bytes
    const uint8_t* d;  // data
};

Bs bs_raw(const void* p, uint32_t len) {
    if (len < 4) bad_data();
    const uint8_t* b = (const uint8_t*)p;
    uint32_t n = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    if (n > 0xFFFFFFF8u || 4 + (uint64_t)nb(n) != len) bad_data();
    return Bs{n, nb(n), b + 4};
}
Bs bs_of(const LMVar* v) { return bs_raw(var_data(v), v->len); }

// A zeroed value of n bits in the current context; the caller stores it
// with put() which frees it.
uint8_t* bs_new(uint32_t n) {
    uint32_t len = 4 + nb(n);
    auto* b = (uint8_t*)mc_alloc(curr_mem(), len + 1);
    memset(b, 0, len + 1);
    b[0] = (uint8_t)(n >> 24);
    b[1] = (uint8_t)(n >> 16);
    b[2] = (uint8_t)(n >> 8);
    b[3] = (uint8_t)n;
    return b;
}
void put(LMVar* r, uint8_t* b, uint32_t n) {
    SetData(r, b, 4 + nb(n));
    mc_free(b);
}

// The padding bits of the first byte of an n-bit value made zero.
void mask_pad(uint8_t* d, uint32_t n) {
    uint32_t rem = n % 8;
    if (rem && nb(n)) d[0] &= (uint8_t)(0xFF >> (8 - rem));
}

// Shifts of d (dl bytes, n bits) by k bits in string order into out (dl
// zeroed bytes). Left moves bits toward the start of the string.
void shl(const uint8_t* d, uint32_t dl, uint32_t n, uint32_t k, uint8_t* out) {
    if (k >= n) return;
    uint32_t b = k / 8, s = k % 8;
    for (uint32_t i = 0; i + b < dl; i++) {
        unsigned v = (unsigned)d[i + b] << s;
        if (s && i + b + 1 < dl) v |= d[i + b + 1] >> (8 - s);
        out[i] = (uint8_t)v;
    }
    mask_pad(out, n);
}
void shr(const uint8_t* d, uint32_t dl, uint32_t n, uint32_t k, uint8_t* out) {
    if (k >= n) return;
    uint32_t b = k / 8, s = k % 8;
    for (uint32_t i = 0; i + b < dl; i++) {
        out[i + b] |= (uint8_t)(d[i] >> s);
        if (s && i + b + 1 < dl) out[i + b + 1] |= (uint8_t)(d[i] << (8 - s));
    }
}

// The first m bits of x (m <= x.n) as an m-bit value.
uint8_t* first_bits(const Bs& x, uint32_t m) {
    auto* tmp = (uint8_t*)mc_alloc(curr_mem(), x.dl + 1);
    memset(tmp, 0, x.dl + 1);
    shr(x.d, x.dl, x.n, x.n - m, tmp);
    uint8_t* b = bs_new(m);
    memcpy(b + 4, tmp + (x.dl - nb(m)), nb(m));
    mc_free(tmp);
    return b;
}
// x followed by m - x.n zero bits (m >= x.n).
uint8_t* extend_bits(const Bs& x, uint32_t m) {
    uint32_t ml = nb(m);
    auto* tmp = (uint8_t*)mc_alloc(curr_mem(), ml + 1);
    memset(tmp, 0, ml + 1);
    memcpy(tmp + (ml - x.dl), x.d, x.dl);
    uint8_t* b = bs_new(m);
    if (m == x.n) memcpy(b + 4, tmp, ml);
    else shl(tmp, ml, m, m - x.n, b + 4);
    mc_free(tmp);
    return b;
}

// The '0'/'1' text of x (n characters) into out.
void bits_text(const Bs& x, char* out) {
    for (uint32_t j = 0; j < x.n; j++) {
        uint32_t from_right = x.n - 1 - j;
        uint8_t byte = x.d[x.dl - 1 - from_right / 8];
        out[j] = (byte >> (from_right % 8)) & 1 ? '1' : '0';
    }
    out[x.n] = 0;
}

// Text of t '0'/'1' characters to a t-bit value; 1368 for any other byte.
uint8_t* text_bits(const char* p, uint32_t t) {
    uint8_t* b = bs_new(t);
    uint32_t dl = nb(t);
    for (uint32_t i = 0; i < t; i++) {
        char c = p[t - 1 - i];
        if (c == '1') b[4 + dl - 1 - i / 8] |= (uint8_t)(1u << (i % 8));
        else if (c != '0') {
            mc_free(b);
            lm_raise(3, ERR_BIT_STR);
        }
    }
    return b;
}

bool mysql_mode() { return numeric_compat_mode() == COMPAT_MYSQL; }

// Significant bits of a byte text: from its first set bit to its end.
uint32_t significant_bits(const uint8_t* p, uint32_t t) {
    uint32_t i = 0;
    while (i < t && p[i] == 0) i++;
    if (i == t) return 0;
    return 8 * (t - i) - (uint32_t)std::countl_zero(p[i]);
}

enum BitOp { B_AND, B_OR, B_XOR };
uint8_t apply(BitOp op, uint8_t a, uint8_t b) { return op == B_AND ? a & b : op == B_OR ? a | b : a ^ b; }

// The operators' rule: equal byte lengths combine as stored (count the
// larger); otherwise the shorter is first extended at its end to the
// other's bit count.
void combine(const Bs& x, const Bs& y, BitOp op, LMVar* r) {
    if (x.dl == y.dl) {
        uint32_t n = x.n > y.n ? x.n : y.n;
        uint8_t* b = bs_new(n);
        for (uint32_t i = 0; i < x.dl; i++) b[4 + i] = apply(op, x.d[i], y.d[i]);
        return put(r, b, n);
    }
    const Bs& lo = x.dl < y.dl ? x : y;
    const Bs& hi = x.dl < y.dl ? y : x;
    uint8_t* e = extend_bits(lo, hi.n);
    uint8_t* b = bs_new(hi.n);
    for (uint32_t i = 0; i < hi.dl; i++) b[4 + i] = apply(op, e[4 + i], hi.d[i]);
    mc_free(e);
    put(r, b, hi.n);
}

// The aggregates' rule: both brought to the larger count by zero bits at
// the shorter one's end, then combined; commutative and associative.
void combine_aligned(const Bs& x, const Bs& y, BitOp op, LMVar* r) {
    uint32_t n = x.n > y.n ? x.n : y.n;
    uint8_t* a = extend_bits(x, n);
    uint8_t* b = extend_bits(y, n);
    for (uint32_t i = 0; i < nb(n); i++) a[4 + i] = apply(op, a[4 + i], b[4 + i]);
    mc_free(b);
    put(r, a, n);
}

void send_len(DBC* dbc, uint32_t n) {
    uint8_t b[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, b, 4);
}

}  // namespace

// ---- comparison ------------------------------------------------------------------------

int bit_cmp(const void* left, int ll, const void* right, int rl) {
    if (!left || !right) return left == right ? 0 : (left ? -1 : 1);
    Bs x = bs_raw(left, (uint32_t)ll), y = bs_raw(right, (uint32_t)rl);
    const uint8_t *a = x.d, *b = y.d;
    uint32_t n = x.dl;
    if (x.dl != y.dl) {
        if (x.dl == 0) return -1;
        if (y.dl == 0) return 1;
        bool left_longer = x.dl > y.dl;
        const uint8_t* lp = left_longer ? x.d : y.d;
        uint32_t k = left_longer ? x.dl - y.dl : y.dl - x.dl;
        for (uint32_t i = 0; i < k; i++)
            if (lp[i]) return left_longer ? 1 : -1;
        if (left_longer) a += k;
        else b += k;
        n = left_longer ? y.dl : x.dl;
    }
    int c = memcmp(a, b, n);
    if (c) return c < 0 ? -1 : 1;
    return x.n == y.n ? 0 : (x.n < y.n ? -1 : 1);
}

namespace {
enum { C_E, C_NE, C_L, C_LE, C_G, C_GE };
void cmp_op(SysFuncArgs* a, LMVar* r, int op) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    int c = bit_cmp(var_data(x), (int)x->len, var_data(y), (int)y->len);
    bool b = op == C_E ? c == 0 : op == C_NE ? c != 0 : op == C_L ? c < 0 : op == C_LE ? c <= 0
           : op == C_G ? c > 0 : c >= 0;
    set_bool(r, b);
}
void bin_op(SysFuncArgs* a, LMVar* r, BitOp op) {
    LMVar *x = &a->args[0], *y = &a->args[1];
    if (var_is_null(x) || var_is_null(y)) return SetNull(r);
    combine(bs_of(x), bs_of(y), op, r);
}
// k > 0 shifts left (toward the start), k < 0 right; magnitudes of at
// least N give all zero bits.
void shift(LMVar* v, int64_t k, LMVar* r) {
    Bs x = bs_of(v);
    uint8_t* b = bs_new(x.n);
    uint64_t mag = k < 0 ? (uint64_t)(-(k + 1)) + 1 : (uint64_t)k;
    if (mag < x.n) {
        if (k >= 0) shl(x.d, x.dl, x.n, (uint32_t)mag, b + 4);
        else shr(x.d, x.dl, x.n, (uint32_t)mag, b + 4);
    }
    put(r, b, x.n);
}
}  // namespace

void bit_e_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, C_E); }
void bit_ne_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, C_NE); }
void bit_l_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, C_L); }
void bit_le_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, C_LE); }
void bit_g_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, C_G); }
void bit_ge_cmp(SysFuncArgs* a, LMVar* r) { cmp_op(a, r, C_GE); }

// ---- operators and functions -------------------------------------------------------------

void lm_bit_type_and(SysFuncArgs* a, LMVar* r) { bin_op(a, r, B_AND); }
void lm_bit_type_or(SysFuncArgs* a, LMVar* r) { bin_op(a, r, B_OR); }
void lm_bit_type_xor(SysFuncArgs* a, LMVar* r) { bin_op(a, r, B_XOR); }

void lm_bit_type_not(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    Bs v = bs_of(x);
    uint8_t* b = bs_new(v.n);
    for (uint32_t i = 0; i < v.dl; i++) b[4 + i] = (uint8_t)~v.d[i];
    mask_pad(b + 4, v.n);
    put(r, b, v.n);
}

void lm_bit_type_left_shift(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return SetNull(r);
    shift(&a->args[0], a->args[1].value.i4, r);
}
void lm_bit_type_right_shift(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return SetNull(r);
    shift(&a->args[0], -(int64_t)a->args[1].value.i4, r);
}
// The forms on two adjacent cells (the bit string, then the amount).
void lm_bit_type_left_shift(LMVar* ops, LMVar* r) {
    SysFuncArgs a{2, nullptr, ops};
    lm_bit_type_left_shift(&a, r);
}
void lm_bit_type_right_shift(LMVar* ops, LMVar* r) {
    SysFuncArgs a{2, nullptr, ops};
    lm_bit_type_right_shift(&a, r);
}

void bit_length(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) return SetNull(r);
    set_i4(r, (int32_t)bs_of(&a->args[0]).n);
}

void bit_count(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) return SetNull(r);
    Bs x = bs_of(&a->args[0]);
    uint32_t c = 0, i = 0;
    for (; i + 8 <= x.dl; i += 8) {
        uint64_t w;
        memcpy(&w, x.d + i, 8);
        c += (uint32_t)std::popcount(w);
    }
    for (; i < x.dl; i++) c += (uint32_t)std::popcount((unsigned)x.d[i]);
    set_i4(r, (int32_t)c);
}

// ---- casts -------------------------------------------------------------------------------------

void bit_to_bit(LMVar* src, int m, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    Bs x = bs_of(src);
    if (m < 0 || (uint32_t)m == x.n) return SetData(r, var_data(src), src->len);
    put(r, (uint32_t)m < x.n ? first_bits(x, (uint32_t)m) : extend_bits(x, (uint32_t)m), (uint32_t)m);
}
void varbit_to_bit(LMVar* src, int m, LMVar* r) { bit_to_bit(src, m, r); }

void varbit_to_varbit(LMVar* src, int m, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    Bs x = bs_of(src);
    if (m < 0 || (uint32_t)m >= x.n) return SetData(r, var_data(src), src->len);
    put(r, first_bits(x, (uint32_t)m), (uint32_t)m);
}
void bit_to_varbit(LMVar* src, int m, LMVar* r) { varbit_to_varbit(src, m, r); }

// To CHAR: the '0'/'1' text (n = -1 all of it, shorter cut, longer padded
// with spaces); in MYSQL mode the data bytes themselves, cut to the bytes
// of their first n characters in the database's character set.
void bit_to_char(LMVar* src, int n, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    Bs x = bs_of(src);
    if (mysql_mode()) {
        uint32_t len = x.dl;
        if (n >= 1 && (uint32_t)n < len) {
            Thd* t = curr_thd();
            const CharSet* cs = t ? t->charset : nullptr;
            len = cs ? (uint32_t)strnlen(cs, (const char*)x.d, (int)x.dl, n) : (uint32_t)n;
        }
        return SetData(r, x.d, len);
    }
    uint32_t out = n < 0 ? x.n : (uint32_t)n;
    auto* t = (char*)mc_alloc(curr_mem(), (out > x.n ? out : x.n) + 1);
    bits_text(x, t);
    for (uint32_t i = x.n; i < out; i++) t[i] = ' ';
    SetData(r, t, out);
    mc_free(t);
}
void varbit_to_char(LMVar* src, int n, LMVar* r) { bit_to_char(src, n, r); }
void bit_to_char(SysFuncArgs* a, LMVar* r) { bit_to_char(&a->args[0], -1, r); }

void bit_to_bin(LMVar* src, int n, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    Bs x = bs_of(src);
    if (n < 0 || (uint32_t)n <= x.dl) return SetData(r, x.d, n < 0 ? x.dl : (uint32_t)n);
    auto* b = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memset(b, 0, (size_t)n + 1);
    memcpy(b, x.d, x.dl);
    SetData(r, b, (uint32_t)n);
    mc_free(b);
}
void varbit_to_bin(LMVar* src, int n, LMVar* r) { bit_to_bin(src, n, r); }

void bin_to_bit(LMVar* src, int m, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    uint32_t l = src->len;
    uint64_t bits = 8ull * l;
    if (bits > 0xFFFFFFF0ull) too_long();
    if (m >= 0 && (uint64_t)m < bits) too_long();
    uint32_t n = m < 0 ? (uint32_t)bits : (uint32_t)m;
    uint8_t* b = bs_new(n);
    memcpy(b + 4 + (nb(n) - l), var_data(src), l);
    put(r, b, n);
}

void bin_to_varbit(LMVar* src, int m, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    uint64_t bits = 8ull * src->len;
    if (bits > 0xFFFFFFF0ull || (m >= 0 && (uint64_t)m < bits)) too_long();
    uint8_t* b = bs_new((uint32_t)bits);
    memcpy(b + 4, var_data(src), src->len);
    put(r, b, (uint32_t)bits);
}

void str_to_bit(LMVar* src, int n, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    if (n < 0) n = MAX_BITS;
    const char* p = var_data(src);
    uint32_t t = src->len;
    if (mysql_mode()) {
        if (significant_bits((const uint8_t*)p, t) > (uint32_t)n) too_long();
        uint8_t* b = bs_new((uint32_t)n);
        uint32_t k = t < nb((uint32_t)n) ? t : nb((uint32_t)n);
        memcpy(b + 4 + nb((uint32_t)n) - k, p + t - k, k);
        return put(r, b, (uint32_t)n);
    }
    uint8_t* full = text_bits(p, t);
    Bs x = bs_raw(full, 4 + nb(t));
    uint8_t* b = (uint32_t)n == t ? nullptr : (uint32_t)n < t ? first_bits(x, (uint32_t)n) : extend_bits(x, (uint32_t)n);
    if (!b) return put(r, full, t);
    mc_free(full);
    put(r, b, (uint32_t)n);
}

void str_to_varbit(LMVar* src, int m, LMVar* r) {
    if (var_is_null(src)) return SetNull(r);
    const char* p = var_data(src);
    uint32_t t = src->len;
    if (mysql_mode()) {
        uint32_t l = significant_bits((const uint8_t*)p, t);
        if (l > MAX_BITS || (m >= 0 && l > (uint32_t)m)) too_long();
        uint8_t* b = bs_new(l);
        memcpy(b + 4, p + t - nb(l), nb(l));
        return put(r, b, l);
    }
    if (t > MAX_BITS) too_long();
    uint8_t* full = text_bits(p, t);
    if (m < 0 || (uint32_t)m >= t) return put(r, full, t);
    uint8_t* b = first_bits(bs_raw(full, 4 + nb(t)), (uint32_t)m);
    mc_free(full);
    put(r, b, (uint32_t)m);
}

// ---- descriptor slots ----------------------------------------------------------------------

void bit_in(LMVar* text, int typmod, LMVar* r) { str_to_bit(text, typmod, r); }
void bit_out(LMVar* v, int typmod, LMVar* r) { bit_to_char(v, typmod, r); }

void bit_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v) || v->len == 0) return send_len(dbc, 0);
    if (dbc_result_as_text(dbc)) {
        LMVar t{};
        bit_to_char(v, -1, &t);
        uint32_t n = (uint32_t)strnlen(var_data(&t), t.len);
        send_len(dbc, n);
        if (n) dbc_send(dbc, var_data(&t), (int)n);
        ReleaseVar(&t);
        return;
    }
    bs_of(v);
    send_len(dbc, v->len);
    dbc_send(dbc, var_data(v), (int)v->len);
}

void bit_import(char* text, int, int length, int, LMVar* r) {
    if (length < 1) return SetNull(r);
    uint8_t* b = text_bits(text, (uint32_t)length);
    put(r, b, (uint32_t)length);
}

void bit_modify(XString& sql, char*& cursor, int length) {
    Bs x = bs_raw(cursor, (uint32_t)length);
    auto* t = (char*)mc_alloc(curr_mem(), x.n + 4);
    t[0] = 'b';
    t[1] = '\'';
    bits_text(x, t + 2);
    t[2 + x.n] = '\'';
    t[3 + x.n] = 0;
    sql += t;
    mc_free(t);
    cursor += length;
}

void bit_restore(char* data, LMVar* r, int length, CharSet*) {
    if (length < 0) bad_data();
    bs_raw(data, (uint32_t)length);
    SetData(r, data, (uint32_t)length);
}

TType* make_type_bit(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_BIT, "BIT", -1);
    t->cmp = bit_cmp;
    t->output = bit_output;
    t->in = bit_in;
    t->out = bit_out;
    t->import = bit_import;
    t->modify = bit_modify;
    t->restore = bit_restore;
    return t;
}
TType* make_type_varbit(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_VARBIT, "VARBIT", -1);
    t->cmp = bit_cmp;
    t->output = bit_output;
    t->import = bit_import;
    t->modify = bit_modify;
    t->restore = bit_restore;
    return t;
}

// ---- aggregates -----------------------------------------------------------------------------------

namespace {

LMVar* cell(void* s) { return (LMVar*)s; }

void agg_ini(void* s) {
    if (cell(s)->buf) ReleaseVar(cell(s));
    memset(s, 0, sizeof(LMVar));
}

enum AggKind { A_MIN, A_MAX, A_AND, A_OR, A_XOR };

// The state meets one bit string (its own bytes, checked).
void meet(void* s, const void* p, uint32_t len, AggKind k) {
    LMVar* st = cell(s);
    Bs in = bs_raw(p, len);
    if (var_is_null(st)) return SetData(st, p, len);
    Bs cur = bs_of(st);
    if (k == A_MIN || k == A_MAX) {
        int c = bit_cmp(var_data(st), (int)st->len, p, (int)len);
        if ((k == A_MIN && c > 0) || (k == A_MAX && c < 0)) SetData(st, p, len);
        return;
    }
    LMVar tmp{};
    combine_aligned(cur, in, k == A_AND ? B_AND : k == A_OR ? B_OR : B_XOR, &tmp);
    SetData(st, var_data(&tmp), tmp.len);
    ReleaseVar(&tmp);
}

void agg_step(void* s, LMVar* v, AggKind k) {
    if (!v || var_is_null(v)) {
        set_error(1, WARN_AGG_NULL);
        return;
    }
    meet(s, var_data(v), v->len, k);
}

void agg_to_image(void* s, LMVar* image) {
    LMVar* st = cell(s);
    uint32_t l = var_is_null(st) ? 0 : st->len;
    auto* b = (uint8_t*)mc_alloc(curr_mem(), 16 + l + 1);
    memset(b, 0, 16 + l + 1);
    memcpy(b, &l, 4);
    if (!var_is_null(st) && l == 0) b[4] = VAR_NOT_NULL;
    if (l) memcpy(b + 16, var_data(st), l);
    SetData(image, b, 16 + l);
    mc_free(b);
}

void agg_merge(void* s, const void* image, AggKind k) {
    const uint8_t* h = (const uint8_t*)image;
    uint32_t l;
    memcpy(&l, h, 4);
    if ((h[4] & ~VAR_NOT_NULL) != 0) bad_data();
    for (int i = 5; i < 16; i++)
        if (h[i]) bad_data();
    if (l == 0) {
        if (h[4]) bad_data();  // a bit string is never 0 bytes long
        return;
    }
    meet(s, h + 16, l, k);
}

void agg_result(void* s, LMVar* r) {
    LMVar* st = cell(s);
    if (var_is_null(st)) return SetNull(r);
    SetData(r, var_data(st), st->len);
}

}  // namespace

// Length of the partial-state image that arrived as `shipped` bytes, or 71
// when its head does not announce exactly that many.
uint32_t bit_state_image_len(const void* image, uint32_t shipped) {
    if (shipped < 16) bad_data();
    uint32_t l;
    memcpy(&l, image, 4);
    if ((uint64_t)16 + l != shipped) bad_data();
    return shipped;
}

#define BIT_AGG(pfx, K)                                                         \
    void pfx##_ini(void* s) { agg_ini(s); }                                     \
    void pfx##_final(void*) {}                                                  \
    void pfx##2var(void* s, LMVar* image) { agg_to_image(s, image); }           \
    void pfx##_merge(void* s, const void* image) { agg_merge(s, image, K); }    \
    void pfx##_result(void* s, LMVar* r) { agg_result(s, r); }
BIT_AGG(bit_min, A_MIN)
BIT_AGG(bit_max, A_MAX)
BIT_AGG(agg_bit_and, A_AND)
BIT_AGG(agg_bit_or, A_OR)
BIT_AGG(agg_bit_xor, A_XOR)
void bit_min(void* s, LMVar* v) { agg_step(s, v, A_MIN); }
void bit_max(void* s, LMVar* v) { agg_step(s, v, A_MAX); }
void agg_bit_and_impl(void* s, LMVar* v) { agg_step(s, v, A_AND); }
void agg_bit_or_impl(void* s, LMVar* v) { agg_step(s, v, A_OR); }
void agg_bit_xor_impl(void* s, LMVar* v) { agg_step(s, v, A_XOR); }
