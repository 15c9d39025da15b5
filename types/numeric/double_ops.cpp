// DOUBLE and FLOAT operators and mathematical functions. Arithmetic raises
// error 4 on an overflow or underflow that finite operands produce; the
// functions return NULL (or raise 73) outside their domains as each says.
#include <cmath>
#include <cstring>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/double.h"
#include "types/numeric/numeric_sess.h"

namespace {

// Factor that turns degrees into radians before the standard trigonometric calls. The degree
// functions reduce the angle to 0 to 90 first, so the rounding in this product stays small.
const double RPD = 0.017453292519943295;
const double PI = 3.141592653589793;
// The values from here to sind45 are what the library calls give in double arithmetic, not the
// exact mathematical values. Dividing by sin30 makes the quotient 1 at 30 degrees, so sind_q1
// returns exactly 0.5 there; a rounder-looking 0.5 here would bring the error back.
const double sin30 = 0.49999999999999994;
// One minus the cosine of 60 degrees, as computed in double. sind_q1 and cosd_q1 divide by it for
// the same reason as they do by sin30.
const double omc60 = 0.4999999999999999;
// asin(0.5) and, below it, acos(0.5), both in radians. They anchor the inverse degree functions at
// 30 and 60 degrees.
const double asin05 = 0.5235987755982989;
const double acos05 = 1.0471975511965979;
// atan(1) in radians. Dividing by it and multiplying by 45 makes the arctangent of 1 come out as
// 45 degrees.
const double atan1 = 0.7853981633974483;
// Sine of 45 degrees as sind_q1 produces it. tand_cotd needs it to scale its quotient to 1 at 45
// degrees.
const double sind45 = 0.7071067811865475;

// Tests the first n arguments. Handlers call it before reading operands, because D, F and the
// memcpy calls do not check for NULL themselves.
bool any_null(SysFuncArgs* a, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) return true;
    return false;
}

// Reads argument i as 8 raw bytes. The argument must be a non-null DOUBLE; nothing here converts
// from another type.
double D(SysFuncArgs* a, int i) {
    double x;
    memcpy(&x, var_data(&a->args[i]), 8);
    return x;
}

// The 4-byte counterpart of D, for a non-null FLOAT argument.
float F(SysFuncArgs* a, int i) {
    float x;
    memcpy(&x, var_data(&a->args[i]), 4);
    return x;
}

// Arithmetic of two operands in T, the result widened to DOUBLE.
template <class T>
void arith(SysFuncArgs* a, LMVar* r, char op) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    // The operands and z stay in T, so the range checks below work at the precision of the
    // operands. Two FLOAT values of 1e30 multiply to infinity and raise, although 1e60 would fit
    // in a DOUBLE.
    T x, y;
    memcpy(&x, var_data(&a->args[0]), sizeof(T));
    memcpy(&y, var_data(&a->args[1]), sizeof(T));
    T z = 0;
    switch (op) {
    case '+':
    case '-':
        z = op == '+' ? x + y : x - y;
        // An infinite result counts as overflow when both operands are finite. Infinity plus 1 is
        // simply infinity, and infinity minus infinity is NaN, which passes this test.
        if (std::isinf(z) && !std::isinf(x) && !std::isinf(y)) lm_raise(3, ERR_FPE);
        break;
    case '*':
        z = x * y;
        if (std::isinf(z) && !std::isinf(x) && !std::isinf(y)) lm_raise(3, ERR_FPE);
        // A zero product of two nonzero operands is an underflow, as with 1e-200 * 1e-200 in
        // DOUBLE. A product that is tiny but still nonzero is kept.
        if (z == 0 && x != 0 && y != 0) lm_raise(3, ERR_FPE);
        break;
    case '/':
        // Matches negative zero too, and comes before the division so that no infinity or NaN
        // arises from a zero divisor. If numeric_div_zero returns, the result is NULL.
        if (y == 0) {
            numeric_div_zero();
            SetNull(r);
            return;
        }
        z = x / y;
        // The divisor is nonzero here, so an infinity from a finite x means that the quotient is
        // too large, as in 1e300 / 1e-300.
        if (std::isinf(z) && !std::isinf(x)) lm_raise(3, ERR_FPE);
        // A finite value divided by infinity is a true zero, so an infinite y is exempt from the
        // underflow check.
        if (z == 0 && x != 0 && !std::isinf(y)) lm_raise(3, ERR_FPE);
        break;
    }
    // Widening happens after the checks. The FLOAT rows of double_op_defs therefore declare DOUBLE
    // as their result type.
    set_r8(r, (double)z);
}

// One argument of T (DOUBLE or FLOAT) through fn, the result in the same
// type; domain() false gives NULL.
template <class T>
void one_arg(SysFuncArgs* a, LMVar* r, T (*fn)(T), bool (*domain)(double)) {
    if (any_null(a, 1)) {
        SetNull(r);
        return;
    }
    T x;
    memcpy(&x, var_data(&a->args[0]), sizeof(T));
    // domain takes a double for both types, and widening a FLOAT is exact. A null domain accepts
    // every input. The range predicates below are false for NaN, so SQRT of NaN gives NULL, while
    // SIN, which has no domain, passes NaN through.
    if (domain && !domain(x)) {
        SetNull(r);
        return;
    }
    // The branch is chosen at compile time from the width of T, since set_r8 and set_r4 store
    // different widths.
    if constexpr (sizeof(T) == 8)
        set_r8(r, fn(x));
    else
        set_r4(r, fn(x));
}

typedef double (*Fn1)(double);
typedef float (*FFn1)(float);

// Fixes T to double, so that a lambda without captures can convert to the function pointer;
// template deduction in one_arg would not accept the lambda itself.
void unary(SysFuncArgs* a, LMVar* r, Fn1 fn, bool (*domain)(double) = nullptr) {
    one_arg<double>(a, r, fn, domain);
}
// The FLOAT form of unary. fn works in float, but domain still takes a double.
void funary(SysFuncArgs* a, LMVar* r, FFn1 fn, bool (*domain)(double) = nullptr) {
    one_arg<float>(a, r, fn, domain);
}

// Both ends belong to the range, and NaN fails both comparisons, so it counts as outside.
bool in_unit(double x) { return x >= -1 && x <= 1; }
// Zero is excluded, so the logarithms give NULL for 0 rather than minus infinity.
bool positive(double x) { return x > 0; }
// Negative zero passes, because it compares equal to zero.
bool non_negative(double x) { return x >= 0; }

// ACOS outside [-1, 1]: NULL in a session of no or MySQL compatibility
// (true), error 73 anywhere else.
bool acos_outside_is_null() {
    int mode = numeric_compat_mode();
    // Without a current session the error is raised whatever mode was read.
    if (numeric_curr_dbc() && (mode == COMPAT_NONE || mode == COMPAT_MYSQL)) return true;
    lm_raise(3, ERR_DATA_LEN);
    return false;
}

// Rounds to the nearest whole number, with an exact half going toward zero: 2.5 gives 2, 2.6 gives
// 3 and -2.5 gives -2. Negative input is mirrored through the positive case, so both signs behave
// alike. NaN has to leave first because it has no place in the comparisons.
template <class T>
T round_tz(T x) {
    if (std::isnan(x)) return x;
    if (x < 0) return -round_tz<T>(-x);
    T c = std::floor(x);
    // The fraction is compared with 0.5 instead of adding 0.5 before floor, since that sum can
    // itself round up for a value just below a half. For infinity the difference is NaN, the test
    // is false and infinity is returned.
    return x - c > (T)0.5 ? c + 1 : c;
}

// Drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2. NaN takes the second branch and
// stays NaN.
template <class T>
T trunc_tz(T x) {
    return x >= 0 ? std::floor(x) : -std::floor(-x);
}

// Powers of ten as the compiler rounds the literals (a product of tens would
// drift from them past 10^22).
const double kPow10d[39] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                            1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
                            1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};
// FLOAT powers, indexed 0 to 10; the size must cover the limit that trunc_n applies for float.
const float kPow10f[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Truncates to n decimal places, or to tens, hundreds and so on when n is negative. For 1234.567,
// n = 2 scales to 123456.7, cuts to 123456 and returns 1234.56; n = -2 scales to 12.34567, cuts to
// 12 and returns 1200.
template <class T>
T trunc_n(T x, int n) {
    const int lim = sizeof(T) == 8 ? 38 : 10;
    // Clamping comes before the sign change, so the smallest int is never negated and k stays
    // inside the power table.
    if (n < -lim) n = -lim;
    if (n > lim) n = lim;
    int k = n < 0 ? -n : n;
    T p = sizeof(T) == 8 ? (T)kPow10d[k] : (T)kPow10f[k];
    // Powers with a negative exponent are not stored, because they have no exact binary form. The
    // code divides by the positive power instead, both here and when scaling back.
    T s = n >= 0 ? x * p : x / p;
    s = trunc_tz<T>(s);
    return n > 0 ? s / p : s * p;
}

// Sine in degrees for 0 to 90. Up to 30 it scales the sine so that 30 gives 0.5; above that it
// goes through the cosine of the complement, so that 90 gives exactly 1. Both branches are
// anchored at 0.5 and meet at 30 without a step.
double sind_q1(double x) {
    if (x <= 30) return std::sin(x * RPD) / sin30 * 0.5;
    return 1 - (1 - std::cos((90 - x) * RPD)) / omc60 * 0.5;
}

// Cosine in degrees for 0 to 90, the mirror image of sind_q1 with the branches meeting at 60. At
// 60 the quotient is 1 and the result 0.5; at 90 the sine of 0 gives an exact 0.
double cosd_q1(double x) {
    if (x <= 60) return 1 - (1 - std::cos(x * RPD)) / omc60 * 0.5;
    return std::sin((90 - x) * RPD) / sin30 * 0.5;
}

// Arcsine in degrees for 0 to 1. At 0.5 the first branch gives 30; at 1 acos is 0, so the second
// gives exactly 90. Callers handle the sign and the range check.
double asind_q1(double x) {
    if (x <= 0.5) return std::asin(x) / asin05 * 30;
    return 90 - std::acos(x) / acos05 * 60;
}

// Folds an angle of any size into 0 to 90 and tracks the sign apart. For 210: f becomes 150, then
// sind_q1(30) gives 0.5, and the sign flips because 210 is past 180, so the result is -0.5.
double sind(double x) {
    // fmod is exact and keeps the sign of x, which is why the code works on the magnitude and
    // restores the sign later. An infinite x gives NaN here, and the NaN carries through to the
    // result.
    double a = std::fmod(x, 360), d = std::fabs(a);
    double f = d > 180 ? 360 - d : d;
    double r = f > 90 ? sind_q1(180 - f) : sind_q1(f);
    double s = a < 0 ? -1 : 1;
    if (d > 180) s = -s;
    return s * r;
}

// Cosine is even, so the sign of the angle is dropped. The second quadrant is the negated mirror
// of the first: 120 becomes -cosd_q1(60), which is -0.5.
double cosd(double x) {
    double a = std::fmod(x, 360), b = std::fabs(a);
    if (b > 180) b = 360 - b;
    return b > 90 ? -cosd_q1(180 - b) : cosd_q1(b);
}

// Tangent, or cotangent when cot is set. Folding leaves b in 0 to 180 and d in 0 to 90. For 225: b
// becomes 135, s becomes -1 and d is 45; since b is past 90 the sign flips again and the result is
// 1.
double tand_cotd(double x, bool cot) {
    double a = std::fmod(x, 360), b = std::fabs(a);
    double s = a < 0 ? -1 : 1;
    if (b > 180) {
        s = -s;
        b = 360 - b;
    }
    double d = b > 90 ? 180 - b : b;
    // The last divisor is the same quotient taken at 45 degrees, which scales the result there to
    // 1. At a pole the division by zero gives an infinity, not NULL: the tangent of 90 is plus
    // infinity.
    double t = cot ? cosd_q1(d) / sind_q1(d) / (cosd_q1(45) / sind45)
                   : sind_q1(d) / cosd_q1(d) / (sind45 / cosd_q1(45));
    double res = b > 90 ? t * -s : t * s;
    // Negative zero compares equal to zero, so this assignment removes the sign that the
    // multiplication by s can leave, as for the tangent of 180.
    if (res == 0) res = 0.0;  // positive zero
    return res;
}

// lo_in and hi_in say whether each bound belongs to the range. In the handler names the first
// digit stands for the lower bound and the second for the upper, with 1 meaning included:
// BETWEEN10 tests lo <= x and x < hi.
void set_between(SysFuncArgs* a, LMVar* r, bool lo_in, bool hi_in, bool is_float) {
    if (any_null(a, 3)) {
        SetNull(r);
        return;
    }
    // FLOAT operands are widened without loss, so one comparison serves both types.
    double x = is_float ? F(a, 0) : D(a, 0), lo = is_float ? F(a, 1) : D(a, 1),
           hi = is_float ? F(a, 2) : D(a, 2);
    bool ok = (lo_in ? lo <= x : lo < x) && (hi_in ? x <= hi : x < hi);
    set_bool(r, ok);
}

// Comparison operators: NaN equals NaN and sorts above every number.
template <bool (*Test)(double, double), class T>
void cmp_op(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) {
        SetNull(r);
        return;
    }
    T x, y;
    memcpy(&x, var_data(&a->args[0]), sizeof(T));
    memcpy(&y, var_data(&a->args[1]), sizeof(T));
    set_bool(r, Test((double)x, (double)y));
}

// The plain == is false for two NaNs, hence the extra test. Together the six predicates give a
// total order in which exactly one of less, equal and greater holds for two operands.
bool c_eq(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
bool c_ne(double a, double b) { return !c_eq(a, b); }
// A NaN on the left is never less, while a number is less than a NaN on the right: 5 < NaN is true
// and NaN < NaN is false.
bool c_lt(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }
bool c_gt(double a, double b) { return !std::isnan(b) && (std::isnan(a) || a > b); }
// Nothing is above NaN, so a NaN on the right makes this true at once. It is the exact opposite of
// c_gt, as the negator column in double_op_defs requires.
bool c_le(double a, double b) { return std::isnan(b) || (!std::isnan(a) && a <= b); }
bool c_ge(double a, double b) { return std::isnan(a) || (!std::isnan(b) && a >= b); }

}  // namespace

// ---- handlers ------------------------------------------------------------------------------

void double_e_cmp_d(SysFuncArgs* a, LMVar* r) { cmp_op<c_eq, double>(a, r); }
void double_ne_cmp_d(SysFuncArgs* a, LMVar* r) { cmp_op<c_ne, double>(a, r); }
void double_l_cmp_d(SysFuncArgs* a, LMVar* r) { cmp_op<c_lt, double>(a, r); }
void double_g_cmp_d(SysFuncArgs* a, LMVar* r) { cmp_op<c_gt, double>(a, r); }
void double_le_cmp_d(SysFuncArgs* a, LMVar* r) { cmp_op<c_le, double>(a, r); }
void double_ge_cmp_d(SysFuncArgs* a, LMVar* r) { cmp_op<c_ge, double>(a, r); }
void float_e_cmp_f(SysFuncArgs* a, LMVar* r) { cmp_op<c_eq, float>(a, r); }
void float_ne_cmp_f(SysFuncArgs* a, LMVar* r) { cmp_op<c_ne, float>(a, r); }
void float_l_cmp_f(SysFuncArgs* a, LMVar* r) { cmp_op<c_lt, float>(a, r); }
void float_g_cmp_f(SysFuncArgs* a, LMVar* r) { cmp_op<c_gt, float>(a, r); }
void float_le_cmp_f(SysFuncArgs* a, LMVar* r) { cmp_op<c_le, float>(a, r); }
void float_ge_cmp_f(SysFuncArgs* a, LMVar* r) { cmp_op<c_ge, float>(a, r); }

// The operator character must be one that the switch in arith knows; for another character z would
// stay 0 and be returned as the result.
void double_add_d(SysFuncArgs* a, LMVar* r) { arith<double>(a, r, '+'); }
void double_sub_d(SysFuncArgs* a, LMVar* r) { arith<double>(a, r, '-'); }
void double_mul_d(SysFuncArgs* a, LMVar* r) { arith<double>(a, r, '*'); }
void double_div_d(SysFuncArgs* a, LMVar* r) { arith<double>(a, r, '/'); }
void float_add_f(SysFuncArgs* a, LMVar* r) { arith<float>(a, r, '+'); }
void float_sub_f(SysFuncArgs* a, LMVar* r) { arith<float>(a, r, '-'); }
void float_mul_f(SysFuncArgs* a, LMVar* r) { arith<float>(a, r, '*'); }
void float_div_f(SysFuncArgs* a, LMVar* r) { arith<float>(a, r, '/'); }

void double_ssub(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    double x = D(a, 0);
    // Zero is returned unchanged, so negating 0 does not produce negative zero.
    set_r8(r, x == 0 ? x : -x);
}
void double_sadd(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    set_r8(r, D(a, 0));
}
void float_ssub(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    float x = F(a, 0);
    set_r4(r, x == 0 ? x : -x);
}
void float_sadd(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    set_r4(r, F(a, 0));
}

void double_abs(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::fabs(x); }); }
void double_sin(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::sin(x); }); }
void double_cos(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::cos(x); }); }
void double_tan(SysFuncArgs* a, LMVar* r) {
    // Gives NULL if the cosine is exactly zero, where the tangent has no value.
    unary(a, r, [](double x) { return std::tan(x); }, [](double x) { return std::cos(x) != 0; });
}
void double_cot(SysFuncArgs* a, LMVar* r) {
    // Computed as cosine over sine. The domain test rejects a zero sine, so COT(0) is NULL and the
    // division never has a zero divisor.
    unary(a, r, [](double x) { return std::cos(x) / std::sin(x); },
          [](double x) { return std::sin(x) != 0; });
}
void double_asin(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::asin(x); }, in_unit);
}
// Does not go through unary, because what happens outside -1 to 1 depends on the session.
// acos_outside_is_null is asked after the range test has failed; NaN fails that test as well.
void double_acos(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    double x = D(a, 0);
    if (!in_unit(x) && acos_outside_is_null()) return SetNull(r);
    set_r8(r, std::acos(x));
}
void double_atan(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::atan(x); }); }
// The first argument is y and the second x, as in the C function. ATAN with two arguments uses
// this handler too.
void double_atan2(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    set_r8(r, std::atan2(D(a, 0), D(a, 1)));
}
void double_log(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::log(x); }, positive);
}
void double_log2(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::log2(x); }, positive);
}
void double_log10(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::log10(x); }, positive);
}
void double_ceiling(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::ceil(x); });
}
void double_floor(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::floor(x); });
}
void double_exp(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::exp(x); }); }
void double_sqrt(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::sqrt(x); }, non_negative);
}
void double_square(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return x * x; }); }
// A result that is not finite becomes NULL instead of an error. That covers overflow such as 1e200
// to the power 2, zero to a negative power, and a negative base with a fractional exponent, which
// gives NaN.
void double_power(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    double z = std::pow(D(a, 0), D(a, 1));
    if (!std::isfinite(z)) return SetNull(r);
    set_r8(r, z);
}
// The exponent is an INTEGER cell read through value.i4; its conversion to double is exact.
void double_poweri(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    double z = std::pow(D(a, 0), (double)a->args[1].value.i4);
    if (!std::isfinite(z)) return SetNull(r);
    set_r8(r, z);
}
void double_sign(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    double x = D(a, 0);
    // NaN fails both comparisons and so gives 0.
    set_i4(r, x > 0 ? 1 : (x < 0 ? -1 : 0));
}
void double_radians(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return x / 180 * PI; });
}
void double_degrees(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return x / PI * 180; });
}
void double_round(SysFuncArgs* a, LMVar* r) { unary(a, r, round_tz<double>); }
void double_trunc(SysFuncArgs* a, LMVar* r) { unary(a, r, trunc_tz<double>); }
void double_trunc1(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    set_r8(r, trunc_n<double>(D(a, 0), a->args[1].value.i4));
}
void double_cosh(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::cosh(x); }); }
void double_sinh(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::sinh(x); }); }
void double_tanh(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::tanh(x); }); }
// The quotient is rounded to the nearest integer, not cut, so the result can be negative for
// positive input: for 5 and 3 the quotient 1.67 becomes 2 and the result is -1.
void double_remainder(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    set_r8(r, std::remainder(D(a, 0), D(a, 1)));
}
void double_cbrt(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::cbrt(x); }); }
void double_erf(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::erf(x); }); }
void double_erfc(SysFuncArgs* a, LMVar* r) { unary(a, r, [](double x) { return std::erfc(x); }); }
void double_asinh(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::asinh(x); });
}
// Values below 1 raise an error instead of giving NULL, so unary with a domain does not fit. NaN
// passes the comparison and comes back as NaN.
void double_acosh(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    double x = D(a, 0);
    if (x < 1) lm_raise(3, ERR_DATA_LEN);
    set_r8(r, std::acosh(x));
}
void double_atanh(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    double x = D(a, 0);
    if (x > 1 || x < -1) lm_raise(3, ERR_DATA_LEN);
    // The ends of the range return infinities explicitly, without calling atanh at its poles.
    set_r8(r, x == 1 ? HUGE_VAL : (x == -1 ? -HUGE_VAL : std::atanh(x)));
}
void double_sind(SysFuncArgs* a, LMVar* r) { unary(a, r, sind); }
void double_cosd(SysFuncArgs* a, LMVar* r) { unary(a, r, cosd); }
void double_tand(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return tand_cotd(x, false); });
}
void double_cotd(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return tand_cotd(x, true); });
}
// asind_q1 takes 0 to 1, so a negative x is mirrored and the result negated, as arcsine is odd.
void double_asind(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    double x = D(a, 0);
    if (x < -1 || x > 1) lm_raise(3, ERR_DATA_LEN);
    set_r8(r, x >= 0 ? asind_q1(x) : -asind_q1(-x));
}
void double_acosd(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    double x = D(a, 0);
    if (x < -1 || x > 1) lm_raise(3, ERR_DATA_LEN);
    double v;
    // Up to 0.5 the angle is 90 minus the arcsine, above it the scaled arccosine. Both sides are
    // tied to 60 at 0.5, and x = 1 gives exactly 0. For a negative x, 90 plus the mirrored arcsine
    // is used: -0.5 gives 120.
    if (x >= 0) v = x <= 0.5 ? 90 - std::asin(x) / asin05 * 30 : std::acos(x) / acos05 * 60;
    else v = 90 + asind_q1(-x);
    set_r8(r, v);
}
void double_atand(SysFuncArgs* a, LMVar* r) {
    unary(a, r, [](double x) { return std::atan(x) / atan1 * 45; });
}
void double_atan2d(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    set_r8(r, std::atan2(D(a, 0), D(a, 1)) / atan1 * 45);
}
// Replaces a NaN first argument by the second. A NULL in either place makes the result NULL, even
// when the first is an ordinary number.
void r8_nanvl(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    set_r8(r, std::isnan(D(a, 0)) ? D(a, 1) : D(a, 0));
}
// Never returns NULL itself, so it has no any_null step.
void double_isnull(SysFuncArgs* a, LMVar* r) { set_bool(r, var_is_null(&a->args[0])); }
void r8_between00(SysFuncArgs* a, LMVar* r) { set_between(a, r, false, false, false); }
void r8_between01(SysFuncArgs* a, LMVar* r) { set_between(a, r, false, true, false); }
void r8_between10(SysFuncArgs* a, LMVar* r) { set_between(a, r, true, false, false); }
void r8_between11(SysFuncArgs* a, LMVar* r) { set_between(a, r, true, true, false); }
void r4_between00(SysFuncArgs* a, LMVar* r) { set_between(a, r, false, false, true); }
void r4_between01(SysFuncArgs* a, LMVar* r) { set_between(a, r, false, true, true); }
void r4_between10(SysFuncArgs* a, LMVar* r) { set_between(a, r, true, false, true); }
void r4_between11(SysFuncArgs* a, LMVar* r) { set_between(a, r, true, true, true); }

// FLOAT functions.
void float_abs(SysFuncArgs* a, LMVar* r) { funary(a, r, [](float x) { return std::fabs(x); }); }
void float_sin(SysFuncArgs* a, LMVar* r) { funary(a, r, [](float x) { return sinf(x); }); }
void float_cos(SysFuncArgs* a, LMVar* r) { funary(a, r, [](float x) { return cosf(x); }); }
void float_tan(SysFuncArgs* a, LMVar* r) {
    // The domain test runs in double on the widened argument, while the tangent is computed in
    // float.
    funary(a, r, [](float x) { return tanf(x); }, [](double x) { return std::cos(x) != 0; });
}
void float_cot(SysFuncArgs* a, LMVar* r) {
    funary(a, r, [](float x) { return cosf(x) / sinf(x); },
           [](double x) { return std::sin(x) != 0; });
}
void float_asin(SysFuncArgs* a, LMVar* r) { funary(a, r, [](float x) { return asinf(x); }, in_unit); }
// Follows the same session rule as double_acos, with the result kept in FLOAT.
void float_acos(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    float x = F(a, 0);
    if (!in_unit(x) && acos_outside_is_null()) return SetNull(r);
    set_r4(r, acosf(x));
}
void float_log2(SysFuncArgs* a, LMVar* r) { funary(a, r, [](float x) { return log2f(x); }, positive); }
void float_log10(SysFuncArgs* a, LMVar* r) {
    funary(a, r, [](float x) { return log10f(x); }, positive);
}
void float_ceiling(SysFuncArgs* a, LMVar* r) { funary(a, r, [](float x) { return ceilf(x); }); }
void float_floor(SysFuncArgs* a, LMVar* r) { funary(a, r, [](float x) { return floorf(x); }); }
void float_sqrt(SysFuncArgs* a, LMVar* r) {
    funary(a, r, [](float x) { return sqrtf(x); }, non_negative);
}
// Shared by both FLOAT power handlers, which must have checked the arguments for NULL. The power
// is computed in double and tested after narrowing: 1e20 squared is finite as a double but
// infinite as a float, so it gives NULL.
static void float_pow(SysFuncArgs* a, LMVar* r, double y) {
    float z = (float)std::pow((double)F(a, 0), y);
    if (!std::isfinite(z)) return SetNull(r);
    set_r4(r, z);
}
void float_power(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    float_pow(a, r, F(a, 1));
}
void float_poweri(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    float_pow(a, r, (double)a->args[1].value.i4);
}
void float_sign(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    float x = F(a, 0);
    set_i4(r, x > 0 ? 1 : (x < 0 ? -1 : 0));
}
// Returns DOUBLE for a FLOAT argument, so it cannot use funary, which keeps the type. The table
// row declares DOUBLE to match.
void float_radians(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 1)) return SetNull(r);
    set_r8(r, (double)F(a, 0) / 180 * PI);
}
void float_round(SysFuncArgs* a, LMVar* r) { funary(a, r, round_tz<float>); }
void float_trunc(SysFuncArgs* a, LMVar* r) { funary(a, r, trunc_tz<float>); }
void float_trunc1(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    set_r4(r, trunc_n<float>(F(a, 0), a->args[1].value.i4));
}
void float_remainder(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return SetNull(r);
    // Both floats widen exactly, and the remainder is taken in double before narrowing.
    set_r4(r, (float)std::remainder((double)F(a, 0), (double)F(a, 1)));
}

// ---- tables ------------------------------------------------------------------------------------

#define M1(name, ret, args, fn) {name, ret, 1, args, fn, 0, nullptr, nullptr, 0}
// The macro fixes the argument count, so the comma-separated type list passed as args must have
// that many entries.
#define M2(name, ret, args, fn) {name, ret, 2, args, fn, 0, nullptr, nullptr, 0}
#define M3(name, ret, args, fn) {name, ret, 3, args, fn, 0, nullptr, nullptr, 0}

// One row per overload; a name may repeat with other argument types. Handlers read raw cells of a
// fixed width, so the types in a row must match its handler: a FLOAT row that pointed to a DOUBLE
// handler would read 8 bytes from a 4-byte value. The result type must likewise match the setter
// the handler uses. The random entries are written out in full because the macros leave the flag
// field at 0.
const MethodDef double_method_defs[] = {
    M1("TO_CHAR", "CHAR", "DOUBLE", double_to_str),
    M1("STROF", "CHAR", "DOUBLE", double_to_str),
    M1("TO_NCHAR", "CHAR", "DOUBLE", double_to_str),
    M1("TO_CHAR", "CHAR", "FLOAT", float_to_str),
    M1("STROF", "CHAR", "FLOAT", float_to_str),
    M1("TO_NCHAR", "CHAR", "FLOAT", float_to_str),
    M1("ABS", "DOUBLE", "DOUBLE", double_abs),
    M1("SIN", "DOUBLE", "DOUBLE", double_sin),
    M1("COS", "DOUBLE", "DOUBLE", double_cos),
    M1("TAN", "DOUBLE", "DOUBLE", double_tan),
    M1("COT", "DOUBLE", "DOUBLE", double_cot),
    M1("ASIN", "DOUBLE", "DOUBLE", double_asin),
    M1("ACOS", "DOUBLE", "DOUBLE", double_acos),
    M1("ATAN", "DOUBLE", "DOUBLE", double_atan),
    M2("ATAN", "DOUBLE", "DOUBLE,DOUBLE", double_atan2),
    M2("ATAN2", "DOUBLE", "DOUBLE,DOUBLE", double_atan2),
    M1("LOG", "DOUBLE", "DOUBLE", double_log),
    M1("LN", "DOUBLE", "DOUBLE", double_log),
    M1("LOG2", "DOUBLE", "DOUBLE", double_log2),
    M1("LOG10", "DOUBLE", "DOUBLE", double_log10),
    M1("CEILING", "DOUBLE", "DOUBLE", double_ceiling),
    M1("CEIL", "DOUBLE", "DOUBLE", double_ceiling),
    M1("FLOOR", "DOUBLE", "DOUBLE", double_floor),
    M1("EXP", "DOUBLE", "DOUBLE", double_exp),
    M1("SQRT", "DOUBLE", "DOUBLE", double_sqrt),
    M1("SQUARE", "DOUBLE", "DOUBLE", double_square),
    M2("POWER", "DOUBLE", "DOUBLE,DOUBLE", double_power),
    M2("POW", "DOUBLE", "DOUBLE,DOUBLE", double_power),
    M2("POWER", "DOUBLE", "DOUBLE,INTEGER", double_poweri),
    M2("POW", "DOUBLE", "DOUBLE,INTEGER", double_poweri),
    M1("SIGN", "INTEGER", "DOUBLE", double_sign),
    M1("RADIANS", "DOUBLE", "DOUBLE", double_radians),
    M1("DEGREES", "DOUBLE", "DOUBLE", double_degrees),
    M1("ROUND", "DOUBLE", "DOUBLE", double_round),
    M1("TRUNC", "DOUBLE", "DOUBLE", double_trunc),
    M1("TRUNCATE", "DOUBLE", "DOUBLE", double_trunc),
    M2("TRUNC", "DOUBLE", "DOUBLE,INTEGER", double_trunc1),
    M2("TRUNCATE", "DOUBLE", "DOUBLE,INTEGER", double_trunc1),
    M1("COSH", "DOUBLE", "DOUBLE", double_cosh),
    M1("SINH", "DOUBLE", "DOUBLE", double_sinh),
    M1("TANH", "DOUBLE", "DOUBLE", double_tanh),
    M2("REMAINDER", "DOUBLE", "DOUBLE,DOUBLE", double_remainder),
    M1("CBRT", "DOUBLE", "DOUBLE", double_cbrt),
    M1("ERF", "DOUBLE", "DOUBLE", double_erf),
    M1("ERFC", "DOUBLE", "DOUBLE", double_erfc),
    M1("ASINH", "DOUBLE", "DOUBLE", double_asinh),
    M1("ACOSH", "DOUBLE", "DOUBLE", double_acosh),
    M1("ATANH", "DOUBLE", "DOUBLE", double_atanh),
    M1("SIND", "DOUBLE", "DOUBLE", double_sind),
    M1("COSD", "DOUBLE", "DOUBLE", double_cosd),
    M1("TAND", "DOUBLE", "DOUBLE", double_tand),
    M1("COTD", "DOUBLE", "DOUBLE", double_cotd),
    M1("ASIND", "DOUBLE", "DOUBLE", double_asind),
    M1("ACOSD", "DOUBLE", "DOUBLE", double_acosd),
    M1("ATAND", "DOUBLE", "DOUBLE", double_atand),
    M2("ATAN2D", "DOUBLE", "DOUBLE,DOUBLE", double_atan2d),
    M2("NANVL", "DOUBLE", "DOUBLE,DOUBLE", r8_nanvl),
    M1("ISNULL", "BOOLEAN", "DOUBLE", double_isnull),
    M3("BETWEEN00", "BOOLEAN", "DOUBLE,DOUBLE,DOUBLE", r8_between00),
    M3("BETWEEN01", "BOOLEAN", "DOUBLE,DOUBLE,DOUBLE", r8_between01),
    M3("BETWEEN10", "BOOLEAN", "DOUBLE,DOUBLE,DOUBLE", r8_between10),
    M3("BETWEEN11", "BOOLEAN", "DOUBLE,DOUBLE,DOUBLE", r8_between11),
    M1("ABS", "FLOAT", "FLOAT", float_abs),
    M1("SIN", "FLOAT", "FLOAT", float_sin),
    M1("COS", "FLOAT", "FLOAT", float_cos),
    M1("TAN", "FLOAT", "FLOAT", float_tan),
    M1("COT", "FLOAT", "FLOAT", float_cot),
    M1("ASIN", "FLOAT", "FLOAT", float_asin),
    M1("ACOS", "FLOAT", "FLOAT", float_acos),
    M1("LOG2", "FLOAT", "FLOAT", float_log2),
    M1("LOG10", "FLOAT", "FLOAT", float_log10),
    M1("CEILING", "FLOAT", "FLOAT", float_ceiling),
    M1("CEIL", "FLOAT", "FLOAT", float_ceiling),
    M1("FLOOR", "FLOAT", "FLOAT", float_floor),
    M1("SQRT", "FLOAT", "FLOAT", float_sqrt),
    M2("POWER", "FLOAT", "FLOAT,FLOAT", float_power),
    M2("POW", "FLOAT", "FLOAT,FLOAT", float_power),
    M2("POWER", "FLOAT", "FLOAT,INTEGER", float_poweri),
    M2("POW", "FLOAT", "FLOAT,INTEGER", float_poweri),
    M1("SIGN", "INTEGER", "FLOAT", float_sign),
    M1("RADIANS", "DOUBLE", "FLOAT", float_radians),
    M1("ROUND", "FLOAT", "FLOAT", float_round),
    M1("TRUNC", "FLOAT", "FLOAT", float_trunc),
    M1("TRUNCATE", "FLOAT", "FLOAT", float_trunc),
    M2("TRUNC", "FLOAT", "FLOAT,INTEGER", float_trunc1),
    M2("TRUNCATE", "FLOAT", "FLOAT,INTEGER", float_trunc1),
    M2("REMAINDER", "FLOAT", "FLOAT,FLOAT", float_remainder),
    M3("BETWEEN00", "BOOLEAN", "FLOAT,FLOAT,FLOAT", r4_between00),
    M3("BETWEEN01", "BOOLEAN", "FLOAT,FLOAT,FLOAT", r4_between01),
    M3("BETWEEN10", "BOOLEAN", "FLOAT,FLOAT,FLOAT", r4_between10),
    M3("BETWEEN11", "BOOLEAN", "FLOAT,FLOAT,FLOAT", r4_between11),
    {"RANDOM", "DOUBLE", 0, "", double_random, MTHD_NO_FOLD, nullptr, nullptr, 0},
    {"RANDOM_NORMAL", "DOUBLE", -1, "", double_random_normal, MTHD_NO_FOLD, nullptr, nullptr, 0},
    {"SETSEED", "CHAR", 1, "DOUBLE", double_setseed, MTHD_NO_FOLD, nullptr, nullptr, 0},
};
// Derived from the array, so a new row needs no change here.
const int32_t double_method_def_num = sizeof(double_method_defs) / sizeof(double_method_defs[0]);
#undef M1
#undef M2
#undef M3

// com names the operator that gives the same answer with the operands swapped, neg the one that
// gives the opposite answer. For "<" these are ">" and ">=". The c_ predicates keep both relations
// true for NaN as well.
#define OPC(sym, l, r, fn, com, neg) {sym, l, r, "BOOLEAN", fn, com, neg, 0}
// For arithmetic, with no commutator or negator recorded. An empty left type marks a prefix
// operator.
#define OPA(sym, l, r, ret, fn) {sym, l, r, ret, fn, nullptr, nullptr, 0}

// Binary FLOAT arithmetic declares DOUBLE because arith widens its result, whereas the FLOAT sign
// operators store a FLOAT. A change to either setter must be made in the matching rows too.
const OperatorDef double_op_defs[] = {
    OPC("=", "DOUBLE", "DOUBLE", double_e_cmp_d, "=", "<>"),
    OPC("<>", "DOUBLE", "DOUBLE", double_ne_cmp_d, "<>", "="),
    OPC("<", "DOUBLE", "DOUBLE", double_l_cmp_d, ">", ">="),
    OPC(">", "DOUBLE", "DOUBLE", double_g_cmp_d, "<", "<="),
    OPC("<=", "DOUBLE", "DOUBLE", double_le_cmp_d, ">=", ">"),
    OPC(">=", "DOUBLE", "DOUBLE", double_ge_cmp_d, "<=", "<"),
    OPC("=", "FLOAT", "FLOAT", float_e_cmp_f, "=", "<>"),
    OPC("<>", "FLOAT", "FLOAT", float_ne_cmp_f, "<>", "="),
    OPC("<", "FLOAT", "FLOAT", float_l_cmp_f, ">", ">="),
    OPC(">", "FLOAT", "FLOAT", float_g_cmp_f, "<", "<="),
    OPC("<=", "FLOAT", "FLOAT", float_le_cmp_f, ">=", ">"),
    OPC(">=", "FLOAT", "FLOAT", float_ge_cmp_f, "<=", "<"),
    OPA("-", "", "DOUBLE", "DOUBLE", double_ssub),
    OPA("+", "", "DOUBLE", "DOUBLE", double_sadd),
    OPA("+", "DOUBLE", "DOUBLE", "DOUBLE", double_add_d),
    OPA("-", "DOUBLE", "DOUBLE", "DOUBLE", double_sub_d),
    OPA("*", "DOUBLE", "DOUBLE", "DOUBLE", double_mul_d),
    OPA("/", "DOUBLE", "DOUBLE", "DOUBLE", double_div_d),
    OPA("-", "", "FLOAT", "FLOAT", float_ssub),
    OPA("+", "", "FLOAT", "FLOAT", float_sadd),
    OPA("+", "FLOAT", "FLOAT", "DOUBLE", float_add_f),
    OPA("-", "FLOAT", "FLOAT", "DOUBLE", float_sub_f),
    OPA("*", "FLOAT", "FLOAT", "DOUBLE", float_mul_f),
    OPA("/", "FLOAT", "FLOAT", "DOUBLE", float_div_f),
};
const int32_t double_op_def_num = sizeof(double_op_defs) / sizeof(double_op_defs[0]);
#undef OPC
#undef OPA
