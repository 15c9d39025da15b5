// Interval casts that do not involve text: between interval types, from the
// integer types, NUMERIC, FLOAT, DOUBLE and TIME, and DAY TO SECOND to
// NUMERIC; then the family's whole cast table (the CHAR casts of
// interval_type.cpp first).
//
// Every handler runs the same steps: a NULL source gives NULL; the source
// count, read at its full width, is scaled to the target's unit (exact
// integer arithmetic, divisions truncating toward zero; numbers as below); a
// result that does not fit the target's 32 or 64 bits raises 380 even without
// a modifier; under a modifier the leading field may not have more digits
// than the leading precision (380), and the seconds targets keep the declared
// fraction digits, truncated (DAY/HOUR/MINUTE TO SECOND) or rounded (SECOND).
#include "types/interval/interval_ops.h"

#include <cmath>
#include <cstring>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/interval/interval.h"
#include "types/interval/interval_int.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric.h"

enum { ERR_RANGE = 380 };

namespace {

enum Frac { FR_NONE, FR_TRUNC, FR_ROUND };

const int32_t exp10s[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
const int32_t exp5s[7] = {0, 5, 50, 500, 5000, 50000, 500000};

[[noreturn]] void err(int code) {
    lm_raise(3, code);
    __builtin_unreachable();
}

// The unit of the target's first field, in the target's own unit.
int64_t lead_unit(TypeID to) {
    switch (to) {
    case TYPE_TL_Y2M: return 12;
    case TYPE_TL_D2H: return 24;
    case TYPE_TL_D2M: return 1440;
    case TYPE_TL_H2M: return 60;
    case TYPE_TL_D2S: return 86400000000LL;
    case TYPE_TL_H2S: return 3600000000LL;
    case TYPE_TL_M2S: return 60000000LL;
    case TYPE_TL_S: return 1000000LL;
    default: return 1;
    }
}

int digits(int64_t v) {
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    int n = 0;
    while (u) {
        u /= 10;
        n++;
    }
    return n;
}

// Steps after the scaling: width, leading precision, fraction, store.
void finish(LMVar* r, __int128 x, int typmod, TypeID to, Frac fr) {
    int w = iv_of(to).width;
    if (w == 4 ? (x > INT32_MAX || x < INT32_MIN) : (x > INT64_MAX || x < INT64_MIN)) err(ERR_RANGE);
    int64_t v = (int64_t)x;
    if (typmod != -1) {
        int p = (typmod >> 16) & 0xFFFF;
        if (p == 0) p = iv_of(to).def_prec;
        if (digits(v / lead_unit(to)) > p) err(ERR_RANGE);
        int s = typmod & 0xFFFF;
        if (s > 6) s = 6;
        if (fr == FR_TRUNC) {
            int64_t f = v % 1000000;
            v -= f % exp10s[6 - s];
        } else if (fr == FR_ROUND) {
            int k = 6 - s;
            int64_t m = exp10s[k], f = v % 1000000, q = f % m;
            f -= q;
            if (q > exp5s[k]) f += m;
            v = v / 1000000 * 1000000 + f;
        }
    }
    if (w == 4) set_i4(r, (int32_t)v);
    else set_i8(r, v);
}

int64_t rd_int(const LMVar* s, int w) {
    const char* p = var_data(s);
    switch (w) {
    case 1: return (int8_t)p[0];
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return v; }
    }
}

// Integer and interval sources: count × mul ÷ div.
void scaled(LMVar* s, int typmod, LMVar* r, int src_w, int64_t mul, int64_t div, TypeID to, Frac fr) {
    if (var_is_null(s)) return SetNull(r);
    __int128 x = (__int128)rd_int(s, src_w) * mul / div;
    finish(r, x, typmod, to, fr);
}

// A double count of the target's `unit`s (days or seconds), truncated.
void from_double(LMVar* r, double p, int typmod, TypeID to, Frac fr) {
    if (!std::isfinite(p)) err(ERR_RANGE);
    p = std::trunc(p);
    if (!(std::fabs(p) < 9.2e18)) err(ERR_RANGE);
    finish(r, (int64_t)p, typmod, to, fr);
}

const uint8_t* num_bytes(LMVar* s) { return (const uint8_t*)var_data(s); }

// NUMERIC rounded to a whole number (half away from zero) and read as 32 or
// 64 bits; 73 when it does not fit.
int64_t num_whole(const uint8_t* a, int la, bool wide) {
    uint8_t w[DEC_LEN];
    if (numeric_round(a, la, 0, w) != DEC_OK) err(ERR_DATA_LEN);
    int code = 0;
    int64_t v = wide ? numeric2i8(w, DEC_LEN, &code) : numeric2i4(w, DEC_LEN, &code);
    if (code) err(ERR_DATA_LEN);
    return v;
}

}  // namespace

// ---- interval and integer sources ----------------------------------------------------------

#define SC(name, w, mul, div, to, fr) \
    void name(LMVar* s, int m, LMVar* r) { scaled(s, m, r, w, mul, div, to, fr); }

const int64_t K_MIN = 60000000LL, K_HOUR = 3600000000LL, K_DAY = 86400000000LL;

SC(tlym_to_tly, 4, 1, 12, TYPE_TL_Y, FR_NONE)
SC(tlmon_to_tly, 4, 1, 12, TYPE_TL_Y, FR_NONE)
SC(i1_to_tly, 1, 1, 1, TYPE_TL_Y, FR_NONE)
SC(i2_to_tly, 2, 1, 1, TYPE_TL_Y, FR_NONE)
SC(i4_to_tly, 4, 1, 1, TYPE_TL_Y, FR_NONE)
SC(i8_to_tly, 8, 1, 1, TYPE_TL_Y, FR_NONE)
SC(tlmonum_to_tlym, 4, 1, 1, TYPE_TL_Y2M, FR_NONE)
SC(tly_to_tlym, 4, 12, 1, TYPE_TL_Y2M, FR_NONE)
SC(tlmonum_to_tlmon, 4, 1, 1, TYPE_TL_MON, FR_NONE)
SC(tly_to_tlmon, 4, 12, 1, TYPE_TL_MON, FR_NONE)
SC(i1_to_tlmon, 1, 1, 1, TYPE_TL_MON, FR_NONE)
SC(i2_to_tlmon, 2, 1, 1, TYPE_TL_MON, FR_NONE)
SC(i4_to_tlmon, 4, 1, 1, TYPE_TL_MON, FR_NONE)
SC(i8_to_tlmon, 8, 1, 1, TYPE_TL_MON, FR_NONE)
SC(tld_to_tld, 4, 1, 1, TYPE_TL_D, FR_NONE)
SC(i1_to_tld, 1, 1, 1, TYPE_TL_D, FR_NONE)
SC(i2_to_tld, 2, 1, 1, TYPE_TL_D, FR_NONE)
SC(i4_to_tld, 4, 1, 1, TYPE_TL_D, FR_NONE)
SC(i8_to_tld, 8, 1, 1, TYPE_TL_D, FR_NONE)
SC(tlh_to_tldh, 4, 1, 1, TYPE_TL_D2H, FR_NONE)
SC(tld_to_tldh, 4, 24, 1, TYPE_TL_D2H, FR_NONE)
SC(tlh_to_tlh, 4, 1, 1, TYPE_TL_H, FR_NONE)
SC(tld_to_tlh, 4, 24, 1, TYPE_TL_H, FR_NONE)
SC(i1_to_tlh, 1, 1, 1, TYPE_TL_H, FR_NONE)
SC(i2_to_tlh, 2, 1, 1, TYPE_TL_H, FR_NONE)
SC(i4_to_tlh, 4, 1, 1, TYPE_TL_H, FR_NONE)
SC(i8_to_tlh, 8, 1, 1, TYPE_TL_H, FR_NONE)
SC(tldm_to_tldm, 4, 1, 1, TYPE_TL_D2M, FR_NONE)
SC(tlhm_to_tldm, 4, 1, 1, TYPE_TL_D2M, FR_NONE)
SC(tlmi_to_tldm, 4, 1, 1, TYPE_TL_D2M, FR_NONE)
SC(tld_to_tldm, 4, 1440, 1, TYPE_TL_D2M, FR_NONE)
SC(tldh_to_tldm, 4, 60, 1, TYPE_TL_D2M, FR_NONE)
SC(tlh_to_tldm, 4, 60, 1, TYPE_TL_D2M, FR_NONE)
SC(tlm_to_tlhm, 4, 1, 1, TYPE_TL_H2M, FR_NONE)
SC(tld_to_tlhm, 4, 1440, 1, TYPE_TL_H2M, FR_NONE)
SC(tlh_to_tlhm, 4, 60, 1, TYPE_TL_H2M, FR_NONE)
SC(tlmi_to_tlmi, 4, 1, 1, TYPE_TL_MI, FR_NONE)
SC(tlh_to_tlmi, 4, 60, 1, TYPE_TL_MI, FR_NONE)
SC(tld_to_tlmi, 4, 1440, 1, TYPE_TL_MI, FR_NONE)
SC(i1_to_tlmi, 1, 1, 1, TYPE_TL_MI, FR_NONE)
SC(i2_to_tlmi, 2, 1, 1, TYPE_TL_MI, FR_NONE)
SC(i4_to_tlmi, 4, 1, 1, TYPE_TL_MI, FR_NONE)
SC(i8_to_tlmi, 8, 1, 1, TYPE_TL_MI, FR_NONE)
SC(tls_to_tlds, 8, 1, 1, TYPE_TL_D2S, FR_TRUNC)
SC(tlmi_to_tlds, 4, K_MIN, 1, TYPE_TL_D2S, FR_NONE)
SC(tlh_to_tlds, 4, K_HOUR, 1, TYPE_TL_D2S, FR_NONE)
SC(tld_to_tlds, 4, K_DAY, 1, TYPE_TL_D2S, FR_NONE)
SC(i4_to_tlds, 4, K_DAY, 1, TYPE_TL_D2S, FR_NONE)
SC(i8_to_tlds, 8, K_DAY, 1, TYPE_TL_D2S, FR_NONE)
SC(tls_to_tlhs, 8, 1, 1, TYPE_TL_H2S, FR_TRUNC)
SC(tlmi_to_tlhs, 4, K_MIN, 1, TYPE_TL_H2S, FR_NONE)
SC(tlh_to_tlhs, 4, K_HOUR, 1, TYPE_TL_H2S, FR_NONE)
SC(tld_to_tlhs, 4, K_DAY, 1, TYPE_TL_H2S, FR_NONE)
SC(time_to_tlhs, 4, 1000, 1, TYPE_TL_H2S, FR_TRUNC)
SC(tls_to_tlms, 8, 1, 1, TYPE_TL_M2S, FR_TRUNC)
SC(tlmi_to_tlms, 4, K_MIN, 1, TYPE_TL_M2S, FR_NONE)
SC(tlh_to_tlms, 4, K_HOUR, 1, TYPE_TL_M2S, FR_NONE)
SC(tld_to_tlms, 4, K_DAY, 1, TYPE_TL_M2S, FR_NONE)
SC(tls_to_tls, 8, 1, 1, TYPE_TL_S, FR_ROUND)
SC(tlmi_to_tls, 4, K_MIN, 1, TYPE_TL_S, FR_ROUND)
SC(tlh_to_tls, 4, K_HOUR, 1, TYPE_TL_S, FR_ROUND)
SC(tld_to_tls, 4, K_DAY, 1, TYPE_TL_S, FR_ROUND)
SC(i1_to_tls, 1, 1000000, 1, TYPE_TL_S, FR_ROUND)
SC(i2_to_tls, 2, 1000000, 1, TYPE_TL_S, FR_ROUND)
SC(i4_to_tls, 4, 1000000, 1, TYPE_TL_S, FR_ROUND)
SC(i8_to_tls, 8, 1000000, 1, TYPE_TL_S, FR_ROUND)

// ---- floating and NUMERIC sources ----------------------------------------------------------

void r4_to_tlds(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    from_double(r, (double)s->value.r4 * 86400000000.0, m, TYPE_TL_D2S, FR_TRUNC);
}
void r8_to_tlds(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    from_double(r, s->value.r8 * 86400000000.0, m, TYPE_TL_D2S, FR_TRUNC);
}
// A FLOAT is scaled in single precision, as its own digits are.
void r4_to_tls(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    float p = s->value.r4 * 1000000.0f;
    from_double(r, (double)p, m, TYPE_TL_S, FR_ROUND);
}
void r8_to_tls(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    from_double(r, s->value.r8 * 1000000.0, m, TYPE_TL_S, FR_ROUND);
}

void num_to_tld(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    finish(r, num_whole(num_bytes(s), (int)s->len, false), m, TYPE_TL_D, FR_NONE);
}
void num_to_tlh(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    finish(r, num_whole(num_bytes(s), (int)s->len, false), m, TYPE_TL_H, FR_NONE);
}
// Days with fraction, exact to the microsecond; the modifier is not applied.
void num_to_tlds(LMVar* s, int, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    uint8_t w[DEC_LEN];
    if (numeric_mul_int64(num_bytes(s), (int)s->len, 86400000000LL, w) != DEC_OK) err(ERR_DATA_LEN);
    finish(r, num_whole(w, DEC_LEN, true), -1, TYPE_TL_D2S, FR_NONE);
}
// Seconds with fraction: tenths of a microsecond first, then a positive
// value rounds half a microsecond up while a negative one drops its tenth.
void num_to_tls(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    uint8_t w[DEC_LEN];
    if (numeric_mul_int32(num_bytes(s), (int)s->len, 10000000, w) != DEC_OK) err(ERR_DATA_LEN);
    int64_t t = num_whole(w, DEC_LEN, true);
    finish(r, t / 10 + (t % 10 >= 5 ? 1 : 0), m, TYPE_TL_S, FR_ROUND);
}

// DAY TO SECOND to NUMERIC: a number of days, fitted to the target modifier.
void tlds_to_num(LMVar* s, int m, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    int64_t v;
    memcpy(&v, var_data(s), 8);
    uint8_t a[DEC_LEN], b[DEC_LEN], q[DEC_LEN], out[DEC_LEN];
    i82numeric(v, a, -1);
    i82numeric(86400000000LL, b, -1);
    if (numeric_div(a, DEC_LEN, b, DEC_LEN, q) != DEC_OK) err(ERR_DATA_LEN);
    if (numeric_adj_scale(q, DEC_LEN, m, out) != DEC_OK) err(ERR_DATA_LEN);
    numeric_store(r, out);
}

// Defined for completeness, with no cast row and no caller.
void tlds_to_double(LMVar* s, int, LMVar* r) {
    if (var_is_null(s)) return SetNull(r);
    int64_t v;
    memcpy(&v, var_data(s), 8);
    set_r8(r, (double)v / 86400000000.0);
}

// ---- the cast table --------------------------------------------------------------------------

#define CHAR_CASTS(P, ID, T, W)                                                      \
    void str_to_##P(LMVar*, int, LMVar*);                                            \
    void P##_to_str(LMVar*, int, LMVar*);
IV_TYPE_LIST(CHAR_CASTS)
#undef CHAR_CASTS

#define CASTS(ID, code) {TYPE_CHAR, ID, str_to_##code, 0}, {ID, TYPE_CHAR, code##_to_str, 0}

enum : TypeID {
    Y = TYPE_TL_Y, Y2M = TYPE_TL_Y2M, MON = TYPE_TL_MON, D = TYPE_TL_D, D2H = TYPE_TL_D2H,
    H = TYPE_TL_H, D2M = TYPE_TL_D2M, H2M = TYPE_TL_H2M, MI = TYPE_TL_MI, D2S = TYPE_TL_D2S,
    H2S = TYPE_TL_H2S, M2S = TYPE_TL_M2S, S = TYPE_TL_S,
};
#define INTS(to, p) {TYPE_I1, to, i1_to_##p, 0}, {TYPE_I2, to, i2_to_##p, 0}, \
    {TYPE_I4, to, i4_to_##p, 0}, {TYPE_I8, to, i8_to_##p, 0}
#define SECS(to, fn) {D2S, to, fn, 0}, {H2S, to, fn, 0}, {M2S, to, fn, 0}, {S, to, fn, 0}
#define MINS(to, fn) {D2M, to, fn, 0}, {H2M, to, fn, 0}, {MI, to, fn, 0}
#define HOURS(to, fn) {D2H, to, fn, 0}, {H, to, fn, 0}

extern const CastEntry interval_all_casts[IV_CAST_ROWS] = {
    CASTS(TYPE_TL_Y, tly),    CASTS(TYPE_TL_Y2M, tlym), CASTS(TYPE_TL_MON, tlmon),
    CASTS(TYPE_TL_D, tld),    CASTS(TYPE_TL_D2H, tldh), CASTS(TYPE_TL_H, tlh),
    CASTS(TYPE_TL_D2M, tldm), CASTS(TYPE_TL_H2M, tlhm), CASTS(TYPE_TL_MI, tlmi),
    CASTS(TYPE_TL_D2S, tlds), CASTS(TYPE_TL_H2S, tlhs), CASTS(TYPE_TL_M2S, tlms),
    CASTS(TYPE_TL_S, tls),
    // YEAR
    {Y2M, Y, tlym_to_tly, 0}, {MON, Y, tlmon_to_tly, 0}, INTS(Y, tly),
    // YEAR TO MONTH
    {Y2M, Y2M, tlmonum_to_tlym, 0}, {MON, Y2M, tlmonum_to_tlym, 0}, {Y, Y2M, tly_to_tlym, 0},
    // MONTH
    {Y2M, MON, tlmonum_to_tlmon, 0}, {MON, MON, tlmonum_to_tlmon, 0}, {Y, MON, tly_to_tlmon, 0},
    INTS(MON, tlmon),
    // DAY
    {D, D, tld_to_tld, 0}, INTS(D, tld), {TYPE_NUM, D, num_to_tld, 0},
    // DAY TO HOUR
    HOURS(D2H, tlh_to_tldh), {D, D2H, tld_to_tldh, 0},
    // HOUR
    HOURS(H, tlh_to_tlh), {D, H, tld_to_tlh, 0}, INTS(H, tlh), {TYPE_NUM, H, num_to_tlh, 0},
    // DAY TO MINUTE
    {D2M, D2M, tldm_to_tldm, 0}, {H2M, D2M, tlhm_to_tldm, 0}, {MI, D2M, tlmi_to_tldm, 0},
    {D, D2M, tld_to_tldm, 0}, {D2H, D2M, tldh_to_tldm, 0}, {H, D2M, tlh_to_tldm, 0},
    // HOUR TO MINUTE
    MINS(H2M, tlm_to_tlhm), {D, H2M, tld_to_tlhm, 0}, HOURS(H2M, tlh_to_tlhm),
    // MINUTE
    MINS(MI, tlmi_to_tlmi), HOURS(MI, tlh_to_tlmi), {D, MI, tld_to_tlmi, 0}, INTS(MI, tlmi),
    // DAY TO SECOND
    SECS(D2S, tls_to_tlds), MINS(D2S, tlmi_to_tlds), HOURS(D2S, tlh_to_tlds), {D, D2S, tld_to_tlds, 0},
    {TYPE_I4, D2S, i4_to_tlds, 0}, {TYPE_I8, D2S, i8_to_tlds, 0}, {TYPE_R4, D2S, r4_to_tlds, 0},
    {TYPE_R8, D2S, r8_to_tlds, 0}, {TYPE_NUM, D2S, num_to_tlds, 0},
    // HOUR TO SECOND
    SECS(H2S, tls_to_tlhs), MINS(H2S, tlmi_to_tlhs), HOURS(H2S, tlh_to_tlhs), {D, H2S, tld_to_tlhs, 0},
    {TYPE_TIME, H2S, time_to_tlhs, 0},
    // MINUTE TO SECOND
    SECS(M2S, tls_to_tlms), MINS(M2S, tlmi_to_tlms), HOURS(M2S, tlh_to_tlms), {D, M2S, tld_to_tlms, 0},
    // SECOND
    SECS(S, tls_to_tls), MINS(S, tlmi_to_tls), HOURS(S, tlh_to_tls), {D, S, tld_to_tls, 0}, INTS(S, tls),
    {TYPE_R4, S, r4_to_tls, 0}, {TYPE_R8, S, r8_to_tls, 0}, {TYPE_NUM, S, num_to_tls, 0},
    // NUMERIC
    {D2S, TYPE_NUM, tlds_to_num, 0},
};
