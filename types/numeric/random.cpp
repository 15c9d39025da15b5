// Per-session random numbers: xoroshiro128** seeded by SplitMix64. The state
// lives in the session record; it is seeded from the clock on first use
// unless SETSEED seeded it, so SETSEED with the same seed followed by the
// same calls repeats the same values.
#include <cmath>
#include <cstring>
#include <sys/time.h>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "types/core/seams.h"
#include "types/numeric/double.h"
#include "types/numeric/numeric_sess.h"

// The session record's random-number fields (sessions): the generator state
// and the seeded flag (0 in a new session).
PrngState* dbc_prng_state(DBC* dbc);
uint8_t* dbc_prng_seeded(DBC* dbc);

namespace {

const double kSeedScale = 4503599627370495.0;  // 2^52 - 1
const double kTwoPi = 6.283185307179586;
enum { ERR_BAD_PARAM = 578 /* "参数错误" */ };

uint64_t splitmix64(uint64_t* x) {
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The running session's generator, or null without a session.
PrngState* session_prng(uint8_t** seeded) {
    DBC* dbc = numeric_curr_dbc();
    if (!dbc) return nullptr;
    *seeded = dbc_prng_seeded(dbc);
    return dbc_prng_state(dbc);
}

PrngState* ready_prng() {
    uint8_t* seeded;
    PrngState* st = session_prng(&seeded);
    if (st && !*seeded) init_random_seed();
    return st;
}

}  // namespace

void prng_ui8_seed(PrngState* state, uint64_t seed) {
    uint64_t x = seed;
    state->s0 = splitmix64(&x);
    state->s1 = splitmix64(&x);
}

double prng_double(PrngState* state) {
    uint64_t s0 = state->s0, s1 = state->s1;
    uint64_t r = rotl(s0 * 5, 7) * 9;
    s1 ^= s0;
    state->s0 = rotl(s0, 24) ^ s1 ^ (s1 << 16);
    state->s1 = rotl(s1, 37);
    return (double)(r >> 12) * (1.0 / 4503599627370496.0);
}

void init_random_seed() {
    uint8_t* seeded;
    PrngState* st = session_prng(&seeded);
    if (!st) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    int64_t tz = g_sys_timez;
    uint64_t seed = (uint64_t)(((int64_t)tv.tv_sec + tz) * 1000000 + tv.tv_usec);
    Thd* t = curr_thd();
    int64_t thd_no = t ? (int32_t)t->os_tid : 0;
    seed ^= (uint64_t)thd_no << 32;
    prng_ui8_seed(st, seed);
    *seeded = 1;
}

void double_random(SysFuncArgs*, LMVar* r) {
    PrngState* st = ready_prng();
    if (!st) return SetNull(r);
    set_r8(r, prng_double(st));
}

void double_random_normal(SysFuncArgs* a, LMVar* r) {
    uint8_t* seeded;
    if (!session_prng(&seeded)) return SetNull(r);
    int argc = a ? a->argc : 0;
    if (argc > 2) lm_raise(3, ERR_BAD_PARAM);
    double mean = 0, sd = 1;
    for (int i = 0; i < argc; i++) {
        if (var_is_null(&a->args[i])) return SetNull(r);
        double x;
        memcpy(&x, var_data(&a->args[i]), 8);
        if (i == 0) mean = x;
        else sd = x;
    }
    PrngState* st = ready_prng();
    double u1 = prng_double(st);
    double u2 = prng_double(st);
    set_r8(r, std::sin(kTwoPi * (1 - u2)) * std::sqrt(-2 * std::log(1 - u1)) * sd + mean);
}

void double_setseed(SysFuncArgs* a, LMVar* r) {
    uint8_t* seeded;
    PrngState* st = session_prng(&seeded);
    if (!st || var_is_null(&a->args[0])) return SetNull(r);
    double seed;
    memcpy(&seed, var_data(&a->args[0]), 8);
    if (seed > 1 || seed < -1) lm_raise(3, ERR_DATA_LEN);
    // A NaN seed passes the range test; it seeds as 0.
    int64_t s = std::isnan(seed) ? 0 : (int64_t)(seed * kSeedScale);
    prng_ui8_seed(st, (uint64_t)s);
    *seeded = 1;
    ResetVar(r);
    SetStr(r, "", 0);
}
