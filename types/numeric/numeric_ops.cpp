// NUMERIC operators and functions: thin handlers over the DECIMAL core that
// test NULLs, turn result codes into errors and store the result.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"
#include "types/numeric/numeric.h"
#include "types/numeric/numeric_sess.h"

namespace {

// Runs NUMERIC arithmetic, rounding, logarithm, bit and text conversions on argument cells and
// leaves the outcome in r. Most handlers test for NULL, compute into a DEC_LEN-byte working
// buffer, turn a failing code into a raised error and pass the buffer to numeric_store, which
// shortens it to the stored form. Operators of the same shape share binary, copy_signed or
// round_family and differ only in a function pointer or mode. Division by zero has its own path:
// numeric_div_zero either raises or returns, and on return the handler sets NULL.
const uint8_t* dec_arg(const LMVar* v) { return (const uint8_t*)var_data(v); }

bool any_null(SysFuncArgs* a, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) return true;
    return false;
}

typedef int (*BinFn)(const uint8_t*, int, const uint8_t*, int, uint8_t*);

void binary(SysFuncArgs* a, LMVar* r, BinFn fn) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    LMVar* x = &a->args[0];
    LMVar* y = &a->args[1];
    uint8_t w[DEC_LEN] = {0};
    int code = fn(dec_arg(x), (int)x->len, dec_arg(y), (int)y->len, w);
    // Must come before the general check below: with error_for_division_zero off this case ends in
    // NULL, not in a length error.
    if (code == DEC_DIV_ZERO) {
        numeric_div_zero();
        SetNull(r);
        return;
    }
    // A level 3 lm_raise does not come back, so numeric_store is reached only with DEC_OK.
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    numeric_store(r, w);
}

// Copies the operand's bytes; mode 0 clears the sign bit, 1 inverts it, 2
// keeps it. A zero magnitude never keeps a sign.
void copy_signed(SysFuncArgs* a, LMVar* r, int mode) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) {
        SetNull(r);
        return;
    }
    uint8_t tmp[DEC_LEN] = {0};
    uint32_t n = x->len > (uint32_t)DEC_LEN ? (uint32_t)DEC_LEN : x->len;
    memcpy(tmp, var_data(x), n);
    // The zero test reads the magnitude before the sign is touched; inverting the sign of 0 would
    // otherwise produce a negative zero.
    bool zero = dec_mag(tmp, (int)n) == 0;
    if (mode == 0 || zero) tmp[0] &= (uint8_t)~DEC_NEG;
    else if (mode == 1) tmp[0] ^= DEC_NEG;
    // Bypasses numeric_store: at most the sign bit has changed, so the operand's length still fits
    // its magnitude and scale.
    SetData(r, tmp, n);
}

// A rounding-family call: fn(x, digits) into a working value.
typedef int (*RoundFn)(const uint8_t*, int, int, uint8_t*);

// Without digits the second argument is neither tested for NULL nor read, and fn gets 0 digits.
void round_family(SysFuncArgs* a, LMVar* r, RoundFn fn, bool with_digits) {
    if (any_null(a, with_digits ? 2 : 1)) {
        SetNull(r);
        return;
    }
    int k = 0;
    if (with_digits) {
        k = a->args[1].value.i4;
        // Digit counts outside -38..38 are clamped, not refused: 100 acts as 38 and -100 as -38.
        if (k < -38) k = -38;
        if (k > 38) k = 38;
    }
    LMVar* x = &a->args[0];
    uint8_t w[DEC_LEN];
    if (fn(dec_arg(x), (int)x->len, k, w) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    numeric_store(r, w);
}

}  // namespace

void numeric_sadd(SysFuncArgs* a, LMVar* r) { copy_signed(a, r, 2); }
void numeric_ssub(SysFuncArgs* a, LMVar* r) { copy_signed(a, r, 1); }
void numeric_abs(SysFuncArgs* a, LMVar* r) { copy_signed(a, r, 0); }

void numeric_add_n(SysFuncArgs* a, LMVar* r) { binary(a, r, numeric_add); }
void numeric_sub_n(SysFuncArgs* a, LMVar* r) { binary(a, r, numeric_sub); }
void numeric_mul_n(SysFuncArgs* a, LMVar* r) { binary(a, r, numeric_mul); }
void numeric_div_n(SysFuncArgs* a, LMVar* r) { binary(a, r, numeric_div); }
void numeric_mod_n(SysFuncArgs* a, LMVar* r) { binary(a, r, numeric_mod); }

void numeric_sign(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) {
        SetNull(r);
        return;
    }
    const uint8_t* d = dec_arg(x);
    int s = 0;
    // The magnitude is tested before the sign, so a zero gives 0 whatever its sign bit says; so
    // does a value too short to hold a flag byte and a magnitude byte.
    if (x->len >= 2 && dec_mag(d, (int)x->len) != 0) s = dec_neg(d) ? -1 : 1;
    set_i4(r, s);
}

void numeri_round(SysFuncArgs* a, LMVar* r) { round_family(a, r, numeric_round, false); }
void numeri_round1(SysFuncArgs* a, LMVar* r) { round_family(a, r, numeric_round, true); }
void numeri_trunc(SysFuncArgs* a, LMVar* r) { round_family(a, r, numeric_trunc, false); }
void numeri_trunc1(SysFuncArgs* a, LMVar* r) { round_family(a, r, numeric_trunc, true); }
void numeri_round_ties_to_even1(SysFuncArgs* a, LMVar* r) {
    round_family(a, r, numeric_round2, false);
}
void numeri_round_ties_to_even2(SysFuncArgs* a, LMVar* r) {
    round_family(a, r, numeric_round2, true);
}
void numeric_ceiling(SysFuncArgs* a, LMVar* r) { round_family(a, r, ::numeric_ceil, false); }
void numeric_floor(SysFuncArgs* a, LMVar* r) {
    // The name is overloaded here: this handler and the DECIMAL core function share it. The cast
    // picks the one with RoundFn's signature.
    round_family(a, r, static_cast<RoundFn>(::numeric_floor), false);
}

void num_gcd(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    uint8_t w[DEC_LEN];
    numeric_gcd(dec_arg(&a->args[0]), (int)a->args[0].len, dec_arg(&a->args[1]),
                (int)a->args[1].len, w);
    numeric_store(r, w);
}

void num_lcm(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    uint8_t w[DEC_LEN];
    numeric_lcm(dec_arg(&a->args[0]), (int)a->args[0].len, dec_arg(&a->args[1]),
                (int)a->args[1].len, w);
    numeric_store(r, w);
}

void numeric_mdiv(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    uint8_t q[DEC_LEN];
    int code = numeric_div(dec_arg(&a->args[0]), (int)a->args[0].len, dec_arg(&a->args[1]),
                           (int)a->args[1].len, q);
    if (code == DEC_DIV_ZERO) {
        numeric_div_zero();
        SetNull(r);
        return;
    }
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    // Works in place, with q as both input and output, and must follow the code check because q
    // holds a usable quotient only on DEC_OK.
    numeric_remove_dec(q, DEC_LEN, q);
    numeric_store(r, q);
}

void numeric_remainder(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    LMVar* m = &a->args[0];
    LMVar* n = &a->args[1];
    const uint8_t *dm = dec_arg(m), *dn = dec_arg(n);
    int lm = (int)m->len, ln = (int)n->len;
    if (numeric_cmp(dm, lm, dn, ln) == -1 && !dec_neg(dm)) {
        SetData(r, dm, m->len);
        return;
    }
    uint8_t q[DEC_LEN], p[DEC_LEN], w[DEC_LEN];
    // From here on the result is m - n * round(m / n). For 11 and 4 the quotient 2.75 rounds to 3,
    // the product is 12 and the result is -1, so the sign can differ from that of m.
    int code = numeric_div(dm, lm, dn, ln, q);
    if (code == DEC_DIV_ZERO) {
        numeric_div_zero();
        SetNull(r);
        return;
    }
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    if (numeric_round(q, DEC_LEN, 0, q) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    if (numeric_mul(dn, ln, q, DEC_LEN, p) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    if (numeric_sub(dm, lm, p, DEC_LEN, w) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    numeric_store(r, w);
}

void numeric_factorial(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) {
        SetNull(r);
        return;
    }
    // The argument is read as a 64-bit integer, not as DECIMAL bytes.
    int64_t k = x->value.i8;
    // 33! is about 8.7e36 and fits in 38 digits, while 34! is about 2.95e38 and needs 39. For 0
    // and 1 the loop below does not run and the result is 1.
    if (k < 0 || k > 33) lm_raise(3, ERR_DATA_LEN);
    uint8_t acc[DEC_LEN], f[DEC_LEN];
    i82numeric(1, acc, -1);
    for (int64_t i = 2; i <= k; i++) {
        i82numeric(i, f, -1);
        // The accumulator is both an operand and the output, so numeric_mul has to keep accepting
        // overlapping buffers.
        if (numeric_mul(acc, DEC_LEN, f, DEC_LEN, acc) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    }
    numeric_store(r, acc);
}

void numeric_log(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    double b = numeric2r8(dec_arg(&a->args[0]), (int)a->args[0].len);
    double x = numeric2r8(dec_arg(&a->args[1]), (int)a->args[1].len);
    // Values outside the logarithm's domain give NULL rather than an error. Base 1 is excluded as
    // well because its logarithm is 0 and would be the divisor.
    if (b <= 0 || b == 1 || x <= 0) {
        SetNull(r);
        return;
    }
    // The first argument is the base: for 2 and 8 this is ln 8 / ln 2, about 3. The result is a
    // DOUBLE, so it carries floating-point rounding.
    set_r8(r, std::log(x) / std::log(b));
}

void bit_and(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    const uint8_t* d = dec_arg(&a->args[0]);
    // An operand stored with a fraction is refused instead of being rounded to an integer.
    if (dec_scale(d) != 0) lm_raise(3, ERR_DATA_LEN);
    int code;
    int64_t v = numeric2i8(d, (int)a->args[0].len, &code);
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    // Only the first operand is DECIMAL; the second cell already holds a 64-bit integer.
    set_i8(r, v & a->args[1].value.i8);
}

// The text of a CHAR cell as a double (strtod in the "C" locale; a NULL cell
// reads as 0).
static double cell_double(LMVar* v) {
    if (var_is_null(v) || v->len == 0) return 0;
    char local[64];
    // Up to 63 bytes fit in the local buffer with the closing NUL; longer text goes to the heap
    // and is freed below.
    char* s = v->len < sizeof local ? local : (char*)mc_alloc(curr_mem(), v->len + 1);
    memcpy(s, var_data(v), v->len);
    s[v->len] = 0;
    double d = strtod_c(s, nullptr);
    if (s != local) mc_free(s);
    return d;
}

void numeric_interval(SysFuncArgs* a, LMVar* r) {
    // A NULL value or a missing bound list gives -1, not NULL, so callers can tell it from
    // position 0.
    if (a->argc < 2 || var_is_null(&a->args[0])) {
        set_i4(r, -1);
        return;
    }
    // Arguments 1 to k are the bounds, which must be in ascending order for the binary search to
    // hold.
    int k = a->argc - 1;
    double x = cell_double(&a->args[0]);
    auto b = [&](int i) { return cell_double(&a->args[i]); };
    if (b(1) > x) {
        set_i4(r, 0);
        return;
    }
    if (x >= b(k)) {
        set_i4(r, k);
        return;
    }
    // Finds the last bound not above x. With bounds 10, 20, 30 and x = 25, mid = 2 moves lo to 2,
    // then mid = 3 lowers hi to 2, and the result is 2.
    int lo = 1, hi = k;
    while (lo < hi) {
        // Rounding up matters: with lo = 2 and hi = 3, rounding down would give mid = 2 again and
        // lo = mid would loop forever.
        int mid = (lo + hi + 1) / 2;
        if (b(mid) <= x) lo = mid;
        else hi = mid - 1;
    }
    set_i4(r, b(lo) > x ? lo - 1 : lo);
}

void num_to_number(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) {
        SetNull(r);
        return;
    }
    // The bytes pass through with their length unchanged, since the argument is already a NUMERIC.
    SetData(r, var_data(x), x->len);
}

void str_to_number(SysFuncArgs* a, LMVar* r) { str_to_n(&a->args[0], -1, r); }

void str_to_number2(SysFuncArgs* a, LMVar* r) {
    // Empty text counts as NULL here, so it never reaches the format parser, which would report
    // DEC_NAN for it.
    if (any_null(a, 2) || a->args[0].len == 0) {
        SetNull(r);
        return;
    }
    uint8_t w[DEC_LEN];
    int code = str2numeric_fmt(var_data(&a->args[0]), (int)a->args[0].len, var_data(&a->args[1]),
                               (int)a->args[1].len, w);
    // DEC_NAN means the text does not match the format; other failures are reported as a length
    // error.
    if (code == DEC_NAN) lm_raise(3, ERR_DATA_FORMAT);
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    numeric_store(r, w);
}

void numeric_to_str(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) {
        SetNull(r);
        return;
    }
    char buf[DEC_MAX_TEXT];
    int n = numeric2str(dec_arg(x), (int)x->len, buf);
    SetStr(r, buf, (uint32_t)n);
}

void numeric_to_str2(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    int n;
    char* text = numeric_format(dec_arg(&a->args[0]), (int)a->args[0].len, var_data(&a->args[1]),
                                (int)a->args[1].len, &n);
    SetStr(r, text, (uint32_t)n);
    // numeric_format allocates its text from curr_mem() and leaves it to the caller, so it is
    // released here once the result is set.
    mc_free(text);
}
