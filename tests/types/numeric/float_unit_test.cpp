// DOUBLE and FLOAT units: comparison and NaN order, casts, import, error
// rules of the arithmetic, the mathematical functions at their domain edges,
// aggregates with merges, and the per-session random numbers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/numeric/double.h"
#include "types/numeric/numeric.h"
#include "types/numeric/numeric_sess.h"
#include "tests/types/numeric/num_support.h"

// Handlers of the unit reached through its tables.
void double_add_d(SysFuncArgs*, LMVar*);
void double_sub_d(SysFuncArgs*, LMVar*);
void double_mul_d(SysFuncArgs*, LMVar*);
void double_div_d(SysFuncArgs*, LMVar*);
void float_add_f(SysFuncArgs*, LMVar*);
void double_ssub(SysFuncArgs*, LMVar*);
void double_e_cmp_d(SysFuncArgs*, LMVar*);
void double_ne_cmp_d(SysFuncArgs*, LMVar*);
void double_l_cmp_d(SysFuncArgs*, LMVar*);
void double_g_cmp_d(SysFuncArgs*, LMVar*);
void double_round(SysFuncArgs*, LMVar*);
void double_trunc(SysFuncArgs*, LMVar*);
void double_trunc1(SysFuncArgs*, LMVar*);
void double_sind(SysFuncArgs*, LMVar*);
void double_cosd(SysFuncArgs*, LMVar*);
void double_tand(SysFuncArgs*, LMVar*);
void double_cotd(SysFuncArgs*, LMVar*);
void double_asind(SysFuncArgs*, LMVar*);
void double_acosd(SysFuncArgs*, LMVar*);
void double_atand(SysFuncArgs*, LMVar*);
void double_log(SysFuncArgs*, LMVar*);
void double_sqrt(SysFuncArgs*, LMVar*);
void double_asin(SysFuncArgs*, LMVar*);
void double_acos(SysFuncArgs*, LMVar*);
void double_acosh(SysFuncArgs*, LMVar*);
void double_atanh(SysFuncArgs*, LMVar*);
void double_power(SysFuncArgs*, LMVar*);
void double_tan(SysFuncArgs*, LMVar*);
void r8_nanvl(SysFuncArgs*, LMVar*);
void r8_between01(SysFuncArgs*, LMVar*);
void r8_between10(SysFuncArgs*, LMVar*);
void r8_between11(SysFuncArgs*, LMVar*);
void float_round(SysFuncArgs*, LMVar*);

// The session layer's fields, provided here so the tests run as a session.
static int g_mode = 0;
// One generator state and one seeded flag serve as the session's, so a seed set by one call
// carries over to later calls and even to later Session objects.
static PrngState g_prng;
static uint8_t g_seeded;
// Collects the bytes that dbc_send is given. Sends are appended, so a test must clear it before
// each value it checks.
static std::string g_sent;
static bool g_text_mode;
int32_t dbc_compat_mode(DBC*) { return g_mode; }
int dbc_send(DBC*, const void* bytes, int count) {
    g_sent.append((const char*)bytes, (size_t)count);
    return count;
}
bool dbc_result_as_text(DBC*) { return g_text_mode; }
PrngState* dbc_prng_state(DBC*) { return &g_prng; }
uint8_t* dbc_prng_seeded(DBC*) { return &g_seeded; }

namespace {

// Makes the thread look connected for one scope. Outside such a scope the session pointer is null,
// and the tests use that state on purpose to check behaviour without a session.
struct Session {
    explicit Session(int mode = COMPAT_NONE) {
        g_mode = mode;
        curr_thd()->dbc = (DBC*)&g_mode;
    }
    ~Session() {
        curr_thd()->dbc = nullptr;
        g_mode = 0;
    }
};

LMVar R8(double x) {
    LMVar v = {};
    set_r8(&v, x);
    return v;
}
LMVar R4(float x) {
    LMVar v = {};
    set_r4(&v, x);
    return v;
}
LMVar C(const char* s) {
    LMVar v = {};
    SetRef(&v, s, (uint32_t)strlen(s));
    return v;
}
// A zeroed cell counts as NULL; the tests pass it wherever a NULL operand is needed.
const LMVar NUL = {};

const double INF = INFINITY;

}  // namespace

TEST(DoubleUnit, CompareAndNaNOrder) {
    double nan = NAN, inf = INF, nz = -0.0, z = 0.0;
    // The comparison is a total order, unlike the C++ operators: NaN equals itself and sorts above
    // infinity, while both zeros are equal. A null pointer sorts above even NaN.
    EXPECT_EQ(double_cmp(&nan, 8, &nan, 8), 0);
    EXPECT_EQ(double_cmp(&nan, 8, &inf, 8), 1);
    EXPECT_EQ(double_cmp(&nz, 8, &z, 8), 0);
    EXPECT_EQ(double_cmp(nullptr, 8, &nan, 8), 1);
    float fn = NAN, f1 = 1;
    EXPECT_EQ(float_cmp(&f1, 4, &fn, 4), -1);
    struct Case {
        SysFunc fn;
        double a, b;
        bool want;
    } cases[] = {
        {double_e_cmp_d, NAN, NAN, true},   {double_g_cmp_d, NAN, 1e308, true},
        {double_l_cmp_d, NAN, NAN, false},  {double_ne_cmp_d, 1, NAN, true},
        {double_e_cmp_d, 0.0, -0.0, true},  {double_l_cmp_d, 1, NAN, true},
    };
    // Compares the full eight-byte slot, so a false result must be zero in all of it and not just
    // in its first byte.
    for (auto& c : cases) EXPECT_EQ(call(c.fn, {R8(c.a), R8(c.b)}).value.u8, (uint64_t)c.want);
    LMVar r = call(double_e_cmp_d, {NUL, R8(1)});
    EXPECT_TRUE(var_is_null(&r));
}

TEST(DoubleUnit, CastsAndStorage) {
    LMVar r = {};
    // After the H come the value's raw bytes in memory order, lowest first: F0 3F at the end are
    // the top bytes of 1.0. The prefix works in either case, and a DOUBLE needs exactly 16
    // hexadecimal digits, so 15 digits or a G raise 71.
    LMVar t = C("H000000000000F03F");
    str_to_r8(&t, -1, &r);
    EXPECT_EQ(r.value.r8, 1.0);
    t = C("h0000803F");
    str_to_r4(&t, -1, &r);
    EXPECT_EQ(r.value.r4, 1.0f);
    for (const char* bad : {"H000000000000F03", "H000000000000F03G"}) {
        t = C(bad);
        EXPECT_EQ(err_of([&] { str_to_r8(&t, -1, &r); }), 71) << bad;
    }
    // The cast from text lets a FLOAT overflow become infinity, whereas the cast from DOUBLE and
    // the bulk import below raise 73 for the same 1e39.
    t = C("1e39");
    str_to_r4(&t, -1, &r);
    EXPECT_EQ(r.value.r4, INFINITY);
    t = C(" -12.5 ");
    str_to_r8(&t, -1, &r);
    EXPECT_EQ(r.value.r8, -12.5);

    // Narrowing fails when a finite value would become infinite, as 1e39 does, or a non-zero value
    // would become zero, as 1e-50 does. NaN and infinity pass because FLOAT can hold them.
    struct Case {
        double x;
        int err;
    } narrow[] = {{1e39, 73}, {1e-50, 73}, {NAN, 0}, {INF, 0}, {1.5, 0}};
    for (auto& c : narrow) {
        LMVar s = R8(c.x);
        EXPECT_EQ(err_of([&] { r8_to_r4(&s, -1, &r); }), c.err) << c.x;
    }
    LMVar bin = {};
    char seven[7] = {0};
    // One byte short of the eight a DOUBLE occupies, so the cast has to refuse it.
    SetData(&bin, seven, 7);
    EXPECT_EQ(err_of([&] { bin_to_r8(&bin, -1, &r); }), 71);

    // Bulk import: text that is no number raises 71, an overflow 73.
    char ok[] = "2.5", junk[] = "abc", over[] = "1e400", fover[] = "1e39", trail[] = "12x";
    double_import(ok, 0, 3, 0, &r);
    EXPECT_EQ(r.value.r8, 2.5);
    EXPECT_EQ(err_of([&] { double_import(junk, 0, 3, 0, &r); }), 71);
    EXPECT_EQ(err_of([&] { double_import(trail, 0, 3, 0, &r); }), 71);
    EXPECT_EQ(err_of([&] { double_import(over, 0, 5, 0, &r); }), 73);
    EXPECT_EQ(err_of([&] { float_import(fover, 0, 4, 0, &r); }), 73);
    EXPECT_EQ(err_of([&] { float_import(junk, 0, 3, 0, &r); }), 71);
    // The length decides, not the buffer: with length 0 the result is NULL although the array
    // still holds 2.5.
    double_import(ok, 0, 0, 0, &r);
    EXPECT_TRUE(var_is_null(&r));

    char nine[9] = {0};
    // A stored value must have exactly its type's width. Nine bytes for a DOUBLE and five for a
    // FLOAT are refused, even though enough bytes are there to read.
    EXPECT_EQ(err_of([&] { double_restore(nine, &r, 9, nullptr); }), 71);
    EXPECT_EQ(err_of([&] { float_restore(nine, &r, 5, nullptr); }), 71);
    double one = 1.0;
    double_restore((char*)&one, &r, 8, nullptr);
    EXPECT_EQ(r.value.r8, 1.0);

    LMVar s = R8(0.1);
    double_out(&s, -1, &r);
    EXPECT_EQ(std::string(var_data(&r), r.len), "0.1");
}

TEST(DoubleUnit, ArithmeticErrors) {
    // Error 4 covers a result that overflows and one that vanishes: 1e-308 * 1e-308 would be
    // 1e-616, which is stored as 0. An infinite operand makes an infinite or zero result
    // legitimate, so 1e308 * INF and 1 / INF raise nothing. A zero divisor raises 5 even when the
    // dividend is NaN.
    struct Case {
        SysFunc fn;
        double a, b;
        int err;
        double want;
    } cases[] = {
        {double_mul_d, 1e308, 10, 4, 0},
        {double_mul_d, 1e-308, 1e-308, 4, 0},
        {double_mul_d, 1e308, INF, 0, INF},
        {double_add_d, 1e308, 1e308, 4, 0},
        {double_sub_d, -1e308, 1e308, 4, 0},
        {double_div_d, 1e-308, 1e308, 4, 0},
        {double_div_d, 1, INF, 0, 0},
        {double_div_d, 1, 0, 5, 0},
        {double_div_d, NAN, 0, 5, 0},
    };
    for (auto& c : cases) {
        LMVar r = {};
        int e = err_of([&] { r = call(c.fn, {R8(c.a), R8(c.b)}); });
        EXPECT_EQ(e, c.err) << c.a << " " << c.b;
        // When the call raises, r still holds the empty cell from above, so the value is compared
        // just for rows without an error.
        if (!e) {
            EXPECT_EQ(r.value.r8, c.want);
        }
    }
    LMVar r = call(double_mul_d, {R8(0), R8(NAN)});
    EXPECT_TRUE(std::isnan(r.value.r8));
    // The setting is global and is put back straight after the call, before the check, so later
    // tests still see division by zero as an error. While it is off, 1 / 0 gives NULL.
    error_for_division_zero = false;
    r = call(double_div_d, {R8(1), R8(0)});
    error_for_division_zero = true;
    EXPECT_TRUE(var_is_null(&r));
    // The FLOAT sum is checked in single precision.
    EXPECT_EQ(err_of([] { call(float_add_f, {R4(3e38f), R4(3e38f)}); }), 4);
    // Plain negation of 0.0 would give negative zero, which prints as -0. The test looks at the
    // sign bit because 0.0 == -0.0 would hide the difference.
    r = call(double_ssub, {R8(0.0)});
    EXPECT_FALSE(std::signbit(r.value.r8));
}

TEST(DoubleUnit, FunctionsAtTheirEdges) {
    // Rounding sends an exact half toward zero: 1.5 gives 1, where rounding ties to even would
    // give 2, and 2.5000000001 gives 3. A negative digit count truncates left of the point, so
    // 123.456 with -1 gives 120. The degree functions must hit their round values exactly, such as
    // 0.5 for the sine of 30.
    struct Case {
        SysFunc fn;
        std::vector<double> args;
        double want;  // NAN here means a NULL result
    } cases[] = {
        {double_round, {0.5}, 0},        {double_round, {1.5}, 1},
        {double_round, {-1.5}, -1},      {double_round, {1.6}, 2},
        {double_round, {2.5000000001}, 3},
        {double_trunc1, {123.456, 2}, 123.45}, {double_trunc1, {123.456, -1}, 120},
        {double_trunc, {-1.99}, -1},
        {double_sind, {30}, 0.5},        {double_sind, {180}, 0},
        {double_sind, {-90}, -1},        {double_cosd, {60}, 0.5},
        {double_cosd, {90}, 0},          {double_tand, {45}, 1},
        {double_tand, {135}, -1},        {double_tand, {180}, 0},
        {double_asind, {0.5}, 30},       {double_acosd, {0.5}, 60},
        {double_atand, {1}, 45},         {double_acosd, {-1}, 180},
        {double_cotd, {0}, INFINITY},
        {double_log, {0}, NAN},          {double_sqrt, {-1}, NAN},
        {double_asin, {2}, NAN},         {double_power, {10, 400}, NAN},
        {double_power, {-1, 0.5}, NAN},  {double_power, {2, 3}, 8},
        {double_atanh, {1}, INFINITY},   {double_atanh, {-1}, -INFINITY},
        {double_tan, {0}, 0},
    };
    for (auto& c : cases) {
        std::vector<LMVar> a;
        for (size_t i = 0; i < c.args.size(); i++) {
            // The digit count of double_trunc1 travels as an integer cell; the other arguments in
            // the table are DOUBLE cells.
            if (c.fn == double_trunc1 && i == 1) {
                LMVar n = {};
                set_i4(&n, (int32_t)c.args[i]);
                a.push_back(n);
            } else {
                a.push_back(R8(c.args[i]));
            }
        }
        LMVar r = call(c.fn, a);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(var_is_null(&r)) << c.args[0];
        } else {
            EXPECT_EQ(r.value.r8, c.want) << c.args[0];
        }
    }
    // The table row for 180 would accept negative zero too, since the two zeros compare equal, so
    // the sign is checked here.
    LMVar r = call(double_tand, {R8(180)});
    EXPECT_FALSE(std::signbit(r.value.r8));
    LMVar n100 = {};
    set_i4(&n100, 100);
    // Asking for far more digits than a DOUBLE has must return the number unchanged, without
    // damage from scaling by a huge power of ten.
    EXPECT_EQ(call(double_trunc1, {R8(1.23456789), n100}).value.r8, 1.23456789);
    EXPECT_EQ(call(float_round, {R4(2.5f)}).value.r4, 2.0f);
    // These two raise 73 outside their domain, while double_asin of 2 in the table above gives
    // NULL.
    for (SysFunc fn : {double_acosh, double_asind})
        EXPECT_EQ(err_of([&] { call(fn, {R8(fn == double_acosh ? 0.5 : 2)}); }), 73);
    // The ends of the domain, 1 and -1, give infinities in the table; only beyond them is it an
    // error.
    EXPECT_EQ(err_of([] { call(double_atanh, {R8(1.5)}); }), 73);
    // ACOS outside [-1, 1]: NULL in modes none and MYSQL, 73 in ORACLE mode
    // and without a session.
    EXPECT_EQ(err_of([] { call(double_acos, {R8(2)}); }), 73);
    {
        // The inner block ends this session before the next one starts, since both share g_mode
        // and the thread's session pointer.
        Session s(COMPAT_NONE);
        r = call(double_acos, {R8(2)});
        EXPECT_TRUE(var_is_null(&r));
    }
    {
        Session s(COMPAT_ORACLE);
        EXPECT_EQ(err_of([] { call(double_acos, {R8(2)}); }), 73);
    }
    EXPECT_EQ(call(r8_nanvl, {R8(NAN), R8(0)}).value.r8, 0);
    // A NULL replacement makes the result NULL even though the first argument is an ordinary
    // number and the replacement is not needed.
    r = call(r8_nanvl, {R8(1), NUL});
    EXPECT_TRUE(var_is_null(&r));
    // The digits in the names stand for the lower and upper bound, 1 meaning inclusive. With 1
    // between 1 and 2, 01 is false and 10 is true. NaN sorts above 1, so it is not between 0 and
    // 1.
    EXPECT_EQ(call(r8_between01, {R8(1), R8(1), R8(2)}).value.u8, 0u);
    EXPECT_EQ(call(r8_between10, {R8(1), R8(1), R8(2)}).value.u8, 1u);
    EXPECT_EQ(call(r8_between11, {R8(NAN), R8(0), R8(1)}).value.u8, 0u);
}

namespace {

// An unknown pair of name and type is recorded as a failure, and the first definition is returned
// so that the caller still has a valid reference to work with.
const AggreDef& agg(const char* name, const char* type) {
    for (int i = 0; i < double_aggr_def_num; i++)
        if (!strcmp(double_aggr_defs[i].name, name) && !strcmp(double_aggr_defs[i].arg_type, type))
            return double_aggr_defs[i];
    ADD_FAILURE() << name;
    return double_aggr_defs[0];
}

// Runs an aggregate over values (NAN in `nulls` positions is NULL when
// null_mask bit i is set); returns the result cell.
LMVar run(const AggreDef& d, std::vector<double> vals, uint32_t null_mask = 0) {
    // The buffer has to be large enough for the state of whichever aggregate is run, and a bare
    // char array would not guarantee eight-byte alignment. Its content is undefined until ini has
    // run.
    alignas(8) char st[32];
    d.ini(st);
    for (size_t i = 0; i < vals.size(); i++) {
        // Bit i of the mask replaces value i by NULL. The cell must have the argument type of the
        // definition, so FLOAT aggregates get narrowed values.
        LMVar v = (null_mask >> i) & 1 ? NUL : (!strcmp(d.arg_type, "FLOAT") ? R4((float)vals[i]) : R8(vals[i]));
        d.accum(st, &v);
    }
    d.final(st);
    LMVar r = {};
    d.result(st, &r);
    return r;
}

}  // namespace

TEST(DoubleUnit, Aggregates) {
    LMVar r;
    for (const char* n : {"SUM", "AVG", "MIN", "MAX"}) {
        r = run(agg(n, "DOUBLE"), {});
        EXPECT_TRUE(var_is_null(&r)) << n;
        // Mask 1 turns the single value into NULL, so a group of nothing but NULLs must behave
        // like the empty group above.
        r = run(agg(n, "FLOAT"), {1}, 1);
        EXPECT_TRUE(var_is_null(&r)) << n;
    }
    // SUM lets the total run to infinity, whereas double_add_d raises error 4 for the same two
    // operands.
    EXPECT_EQ(run(agg("SUM", "DOUBLE"), {1e308, 1e308}).value.r8, INFINITY);
    // Mask 4 makes the third value NULL. It must count neither in the sum nor in the number of
    // values: 3 / 2 = 1.5, not 3 / 3.
    EXPECT_EQ(run(agg("AVG", "DOUBLE"), {1, 2, 0}, 4).value.r8, 1.5);
    EXPECT_EQ(run(agg("AVG", "FLOAT"), {1, 2}).value.r4, 1.5f);
    // For MIN the position of a NaN matters: as the first value it stays the result, after a
    // number it is passed over.
    EXPECT_TRUE(std::isnan(run(agg("MIN", "DOUBLE"), {NAN, 1}).value.r8));
    EXPECT_EQ(run(agg("MIN", "DOUBLE"), {1, NAN}).value.r8, 1);
    EXPECT_EQ(run(agg("MAX", "FLOAT"), {1, 3, 2}).value.r4, 3.0f);

    // A sample variance divides by n - 1, which is 0 for a single value, hence NULL. The
    // population form divides by n and gives 0. Plain VAR acts like the sample form here and like
    // the population form in ORACLE mode.
    r = run(agg("VAR_SAMP", "DOUBLE"), {5});
    EXPECT_TRUE(var_is_null(&r));
    EXPECT_EQ(run(agg("VAR_POP", "DOUBLE"), {5}).value.r8, 0);
    r = run(agg("VAR", "DOUBLE"), {5});
    EXPECT_TRUE(var_is_null(&r));
    {
        Session s(COMPAT_ORACLE);
        EXPECT_EQ(run(agg("VAR", "DOUBLE"), {5}).value.r8, 0);
    }
    EXPECT_EQ(run(agg("STDDEV_POP", "DOUBLE"), {2, 4}).value.r8, 1);
    // The mean is 2.5 and the squared deviations add up to 5, so the result is 5 / 3. The check
    // allows a few units in the last place.
    EXPECT_DOUBLE_EQ(run(agg("VAR_SAMP", "DOUBLE"), {1, 2, 3, 4}).value.r8, 1.6666666666666667);
    // Squaring 1e308 leaves the DOUBLE range and raises 1392, but an infinity that was already in
    // the input yields NaN without an error.
    EXPECT_EQ(err_of([] { run(agg("VAR_POP", "DOUBLE"), {1e308, 1e308, -1e308}); }), 1392);
    EXPECT_TRUE(std::isnan(run(agg("VAR_POP", "DOUBLE"), {1, INFINITY}).value.r8));
}

TEST(DoubleUnit, AggregateMerges) {
    // These values are exact in single precision as well, so feeding them as FLOAT loses nothing.
    std::vector<double> left = {1.5, -2, 8}, right = {3, 0.25};
    for (int i = 0; i < double_aggr_def_num; i++) {
        const AggreDef& d = double_aggr_defs[i];
        bool f = !strcmp(d.arg_type, "FLOAT");
        auto feed = [&](char* st, const std::vector<double>& vals) {
            for (double x : vals) {
                LMVar v = f ? R4((float)x) : R8(x);
                d.accum(st, &v);
            }
        };
        alignas(8) char a[32], b[32], whole[32], empty[32];
        d.ini(a);
        d.ini(b);
        d.ini(whole);
        d.ini(empty);
        feed(a, left);
        feed(b, right);
        feed(whole, left);
        feed(whole, right);
        d.merge(a, b);
        // Merging in a state that has seen no values must leave the result as it was; a merge that
        // took the empty state's fields as data would spoil MIN or MAX.
        d.merge(a, empty);
        d.final(a);
        d.final(whole);
        LMVar ra = {}, rw = {};
        d.result(a, &ra);
        d.result(whole, &rw);
        // Picks the member that matches the width of the result; reading a FLOAT cell as a DOUBLE
        // would give an unrelated number.
        double va = f ? ra.value.r4 : ra.value.r8, vw = f ? rw.value.r4 : rw.value.r8;
        // The two routes add in a different order and may round differently, so the tolerance
        // grows with the result: for a SUM of 10.75 it is about 1.2e-11.
        EXPECT_NEAR(va, vw, 1e-12 * (1 + std::fabs(vw))) << d.name << " " << d.arg_type;
        // An empty state merged with a full one takes it whole.
        alignas(8) char e2[32];
        d.ini(e2);
        d.ini(b);
        feed(b, right);
        d.merge(e2, b);
        d.final(e2);
        d.final(b);
        LMVar re = {}, rb = {};
        d.result(e2, &re);
        d.result(b, &rb);
        // Here the comparison is bit for bit, since taking over a state involves no new rounding.
        // Both cells start zeroed, so bytes that a FLOAT result leaves unwritten match too.
        EXPECT_EQ(re.value.u8, rb.value.u8) << d.name;
    }
}

TEST(DoubleUnit, RandomPerSession) {
    LMVar r = call(double_random, {});
    EXPECT_TRUE(var_is_null(&r));  // no session
    Session s;
    // Restarts the sequence from the given seed and returns its first three draws, so two calls
    // with one seed can be compared directly.
    auto seq = [](double seed) {
        call(double_setseed, {R8(seed)});
        std::vector<double> v;
        for (int i = 0; i < 3; i++) v.push_back(call(double_random, {}).value.r8);
        return v;
    };
    std::vector<double> a = seq(0.5), b = seq(0.5);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, seq(0.25));
    // The two zeros differ in their sign bit but compare equal, so they must seed the same
    // sequence.
    EXPECT_EQ(seq(0.0), seq(-0.0));
    for (double x : a) EXPECT_TRUE(x >= 0 && x < 1);
    // Seeds from -1 to 1 are accepted with both ends included; 1.5 is outside and raises 73.
    EXPECT_EQ(err_of([] { call(double_setseed, {R8(1.5)}); }), 73);
    EXPECT_EQ(err_of([] { call(double_setseed, {R8(1)}); }), 0);
    EXPECT_EQ(err_of([] { call(double_setseed, {R8(-1)}); }), 0);
    r = call(double_setseed, {R8(0.5)});
    // The result is an empty value and not a NULL, so the flag and the length are checked
    // separately.
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(r.len, 0u);

    // RANDOM_NORMAL draws two values: it shifts later RANDOM values by two.
    call(double_setseed, {R8(0.5)});
    // With a deviation of 0 the result is exactly the mean, whatever was drawn. The two draws are
    // used up all the same, which is why the next RANDOM equals the third element of the seeded
    // sequence.
    EXPECT_EQ(call(double_random_normal, {R8(10), R8(0)}).value.r8, 10);
    double third = call(double_random, {}).value.r8;
    EXPECT_EQ(third, seq(0.5)[2]);
    r = call(double_random_normal, {NUL});
    EXPECT_TRUE(var_is_null(&r));
    EXPECT_EQ(err_of([] { call(double_random_normal, {R8(1), R8(2), R8(3)}); }), 578);

    // An unseeded session seeds itself from the clock on first use.
    g_seeded = 0;
    r = call(double_random, {});
    EXPECT_EQ(g_seeded, 1);
    // A clock seed makes the value unpredictable, so the test can check no more than its range and
    // the flag that marks the session as seeded.
    EXPECT_TRUE(r.value.r8 >= 0 && r.value.r8 < 1);
}

TEST(DoubleUnit, GeneratorKnownValues) {
    // SplitMix64 from 0 gives the published first outputs; xoroshiro128**
    // output is rotl(s0 * 5, 7) * 9 of the state before the step.
    PrngState st;
    prng_ui8_seed(&st, 0);
    EXPECT_EQ(st.s0, 0xE220A8397B1DCDAFull);
    EXPECT_EQ(st.s1, 0x6E789E6AA1B965F4ull);
    // Must be saved first, because prng_double advances the state.
    uint64_t s0 = st.s0;
    double d = prng_double(&st);
    uint64_t r = ((s0 * 5) << 7 | (s0 * 5) >> 57) * 9;
    // Dropping 12 bits leaves 52, and the divisor is 2^52, so the result is at least 0 and below 1
    // and the division is exact.
    EXPECT_EQ(d, (double)(r >> 12) / 4503599627370496.0);
}

TEST(DoubleUnit, ClientEncoding) {
    // Each expected string is a four-byte length, highest byte first, followed by the payload: raw
    // bytes in the same order or, in text mode, the shortest text. NULL is a bare length of 0. The
    // strings are built with explicit sizes because a zero byte would otherwise end them.
    struct Case {
        void (*out)(LMVar*, DBC*);
        LMVar v;
        bool text;
        std::string want;
    } cases[] = {
        {float_output, R4(1.0f), false, std::string("\0\0\0\x04\x3f\x80\0\0", 8)},
        {double_output, R8(1.0), false, std::string("\0\0\0\x08\x3f\xf0\0\0\0\0\0\0", 12)},
        {double_output, R8(0.1), true, std::string("\0\0\0\x03", 4) + "0.1"},
        {float_output, NUL, false, std::string(4, '\0')},
        {double_output, NUL, true, std::string(4, '\0')},
    };
    for (auto& c : cases) {
        g_sent.clear();
        g_text_mode = c.text;
        c.out(&c.v, nullptr);
        EXPECT_EQ(g_sent, c.want);
    }
    // NUMERIC is always sent as text.
    LMVar t = C("-12.50"), n = {};
    str_to_n(&t, -1, &n);
    g_sent.clear();
    g_text_mode = false;
    numeric_output(&n, nullptr);
    // The text mode is off, yet text is expected. The trailing zero of -12.50 is gone, which
    // leaves five characters.
    EXPECT_EQ(g_sent, std::string("\0\0\0\x05", 4) + "-12.5");
}
