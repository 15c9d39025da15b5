// DOUBLE and FLOAT aggregates: SUM, AVG, MIN, MAX and, over DOUBLE, the
// variance family kept as (n, sum, sum of squared deviations) with the
// incremental update of Youngs and Cramer, so partial states merge exactly.
#include <cmath>
#include <cstring>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/double.h"
#include "types/numeric/numeric_sess.h"

namespace {

// Computes SUM, AVG, MIN, MAX and the variance family over DOUBLE and FLOAT cells. Every aggregate
// is a set of handlers around a small state block: ini clears it, the accumulate step adds one
// non-null cell, merge folds in another partial state, final turns it into the statistic, and
// result writes the cell. Merging has to be finished before final, because AVG and the variance
// family overwrite a running field with their answer. A state that saw no value yields NULL. The
// tables at the end bind the handlers to SQL names, types and state sizes.
template <class T>
struct SumState {
    T sum;
    // Tells a sum that happens to be zero from no input at all, which must give NULL.
    uint8_t seen;
} __attribute__((packed));

// value means nothing until seen is 1; the zero left by mm_ini is not data.
template <class T>
struct MinMaxState {
    T value;
    uint8_t seen;
} __attribute__((packed));

// sum is the running total until avg_final replaces it with the average.
template <class T>
struct AvgState {
    T sum;
    int64_t count;
};

// Holds the count, the sum and the sum of squared deviations from the mean. The final handlers
// reuse sx for the finished statistic, so the sum is gone after them.
struct TransState {
    double n, sx, sxx;
};

// These sizes are repeated as plain numbers in the aggregate table, so a change to a state has to
// be made there as well.
static_assert(sizeof(SumState<double>) == 9 && sizeof(MinMaxState<float>) == 5, "state sizes");
static_assert(sizeof(AvgState<float>) == 16 && sizeof(TransState) == 24, "state sizes");

template <class T>
T val(LMVar* v) {
    T x;
    // Copying the bytes puts no alignment demand on the cell's data.
    memcpy(&x, var_data(v), sizeof(T));
    return x;
}

template <class T>
void set_val(LMVar* r, T x) {
    // Both branches are compiled for either T, hence the casts; the size picks the one that runs.
    if (sizeof(T) == 8) set_r8(r, (double)x);
    else set_r4(r, (float)x);
}

template <class T>
void sum_ini(void* s) { memset(s, 0, sizeof(SumState<T>)); }
template <class T>
void sum_acc(void* s, LMVar* v) {
    if (var_is_null(v)) return;
    auto* d = (SumState<T>*)s;
    T sum = d->sum;
    sum += val<T>(v);
    d->sum = sum;
    d->seen = 1;
}
template <class T>
void sum_merge(void* s, const void* o) {
    auto* d = (SumState<T>*)s;
    auto* e = (const SumState<T>*)o;
    // An empty partial state must not set seen, or a sum over no values would come out as 0
    // instead of NULL.
    if (!e->seen) return;
    T sum = d->sum;
    sum += e->sum;
    d->sum = sum;
    d->seen = 1;
}
template <class T>
void sum_result(void* s, LMVar* r) {
    auto* d = (SumState<T>*)s;
    if (!d->seen) SetNull(r);
    else set_val<T>(r, d->sum);
}

template <class T>
void avg_ini(void* s) { memset(s, 0, sizeof(AvgState<T>)); }
template <class T>
void avg_acc(void* s, LMVar* v) {
    if (var_is_null(v)) return;
    auto* d = (AvgState<T>*)s;
    d->count++;
    d->sum += val<T>(v);
}
template <class T>
void avg_merge(void* s, const void* o) {
    auto* d = (AvgState<T>*)s;
    auto* e = (const AvgState<T>*)o;
    if (e->count == 0) return;
    d->count += e->count;
    d->sum += e->sum;
}
template <class T>
void avg_final(void* s) {
    auto* d = (AvgState<T>*)s;
    // Divides in place, so it must run exactly once: sum 6 and count 3 become 2, and a second call
    // would divide again. A zero count is left for avg_result to turn into NULL.
    if (d->count) d->sum = d->sum / (T)d->count;
}
template <class T>
void avg_result(void* s, LMVar* r) {
    auto* d = (AvgState<T>*)s;
    if (d->count == 0) SetNull(r);
    else set_val<T>(r, d->sum);
}

// A NaN never wins a comparison: stored first it stays, arriving later it is
// not stored.
template <class T, bool MIN>
void mm_acc(void* s, LMVar* v) {
    if (var_is_null(v)) return;
    auto* d = (MinMaxState<T>*)s;
    T x = val<T>(v);
    T cur = d->value;
    // The first value is taken without comparing, since the cleared state holds 0: MIN over 5 and
    // 7 would otherwise give 0.
    if (!d->seen || (MIN ? cur > x : cur < x)) d->value = x;
    d->seen = 1;
}
template <class T, bool MIN>
void mm_merge(void* s, const void* o) {
    auto* d = (MinMaxState<T>*)s;
    auto* e = (const MinMaxState<T>*)o;
    if (!e->seen) return;
    T cur = d->value, other = e->value;
    // When this side has seen nothing, its value is only the initial zero, so the other side's
    // value is taken as it is.
    if (d->seen) d->value = (MIN ? cur < other : cur > other) ? cur : other;
    else d->value = other;
    d->seen = 1;
}
template <class T>
void mm_ini(void* s) { memset(s, 0, sizeof(MinMaxState<T>)); }
template <class T>
void mm_result(void* s, LMVar* r) {
    auto* d = (MinMaxState<T>*)s;
    if (!d->seen) SetNull(r);
    else set_val<T>(r, d->value);
}

// The final step for SUM, MIN and MAX, whose states already hold the answer.
void nothing(void*) {}

}  // namespace

// ---- variance family ---------------------------------------------------------------------

void double_trans_data_ini(void* s) { memset(s, 0, sizeof(TransState)); }

// Updates the squared deviations without storing the values or a second pass. For 2, 4, 6 the
// state goes from (1, 2, 0) to (2, 6, 2) to (3, 12, 8); the mean is 4 and the deviations 4 + 0 + 4
// give the same 8.
void double_trans_data_accum(void* s, LMVar* v) {
    if (var_is_null(v)) return;
    TransState* d = (TransState*)s;
    double x = val<double>(v);
    double n1 = d->n + 1, sx1 = d->sx + x, sxx1 = d->sxx;
    if (d->n > 0) {
        // t is n1 times the distance of x from the new mean. For the second value 4 above it is 4
        // * 2 - 6 = 2, which adds 4 / (1 * 2) = 2.
        double t = x * n1 - sx1;
        sxx1 = d->sxx + t * t / (d->n * n1);
        if (std::isinf(sx1) || std::isinf(sxx1)) {
            // An infinity that came from the input makes the statistic NaN; one that arises from
            // finite values is an overflow and is raised.
            if (std::isinf(d->sx) || std::isinf(x)) sxx1 = NAN;
            else lm_raise(3, ERR_DATA_OVERFLOW);
        }
    } else if (std::isnan(x) || std::isinf(x)) {
        // The first value skips the update above, so a NaN or infinity has to spoil sxx here; left
        // at 0 it would pass for a spread of zero.
        sxx1 = NAN;
    }
    d->n = n1;
    d->sx = sx1;
    d->sxx = sxx1;
}

void double_trans_data_merge(void* s, const void* o) {
    TransState* a = (TransState*)s;
    const TransState* b = (const TransState*)o;
    if (b->n == 0) return;
    // An empty side is handled before the formula, which divides by both counts.
    if (a->n == 0) {
        *a = *b;
        return;
    }
    double n = a->n + b->n;
    double sx = a->sx + b->sx;
    // Raises only when the addition itself created the infinity, not when a side already had one.
    if (std::isinf(sx) && !std::isinf(a->sx) && !std::isinf(b->sx)) lm_raise(3, ERR_DATA_OVERFLOW);
    double t = a->sx / a->n - b->sx / b->n;
    // The last term accounts for the distance between the two means. Merging (2, 6, 2) for the
    // values 2, 4 with (1, 6, 0) for 6 gives t = 3 - 6 = -3 and 2 + 0 + 2 * 1 * 9 / 3 = 8, as row
    // by row.
    double sxx = a->sxx + b->sxx + a->n * b->n * t * t / n;
    if (std::isinf(sxx) && !std::isinf(a->sxx) && !std::isinf(b->sxx))
        lm_raise(3, ERR_DATA_OVERFLOW);
    a->n = n;
    a->sx = sx;
    a->sxx = sxx;
}

// The sample form divides by n - 1: state (3, 12, 8) gives 8 / 2 = 4. For one value this is 0 / 0,
// but trans_result never returns it, giving NULL or 0 instead.
void double_var_samp_final(void* s) {
    TransState* d = (TransState*)s;
    d->sx = d->sxx / (d->n - 1);
}
// The population form divides by n, so a single finite value gives a proper 0.
void double_var_pop_final(void* s) {
    TransState* d = (TransState*)s;
    d->sx = d->sxx / d->n;
}
void double_stddev_samp_final(void* s) {
    TransState* d = (TransState*)s;
    d->sx = std::sqrt(d->sxx / (d->n - 1));
}
void double_stddev_pop_final(void* s) {
    TransState* d = (TransState*)s;
    d->sx = std::sqrt(d->sxx / d->n);
}

// n = 1: kind 0 NULL, kind 1 0 in ORACLE mode else NULL, kind 2 0 in ORACLE
// mode else the statistic.
static void trans_result(void* s, LMVar* r, int kind) {
    TransState* d = (TransState*)s;
    if (d->n == 0) return SetNull(r);
    if (d->n == 1) {
        // The session test comes first, so the mode is asked for only when there is a session;
        // without one the ORACLE rule is off.
        bool oracle = numeric_curr_dbc() && numeric_compat_mode() == COMPAT_ORACLE;
        if (kind == 0 || (kind == 1 && !oracle)) return SetNull(r);
        if (oracle) return set_r8(r, 0);
    }
    // By now sx holds the statistic stored by the final handler, not the sum.
    set_r8(r, d->sx);
}

void double_var_samp_result(void* s, LMVar* r) { trans_result(s, r, 0); }
void double_stddev_samp_result(void* s, LMVar* r) { trans_result(s, r, 0); }
// VAR shares its final step with VAR_SAMP and differs only here, in what a single value gives.
void double_var_result(void* s, LMVar* r) { trans_result(s, r, 1); }
void double_stddev_result(void* s, LMVar* r) { trans_result(s, r, 1); }
void double_var_pop_result(void* s, LMVar* r) { trans_result(s, r, 2); }
void double_stddev_pop_result(void* s, LMVar* r) { trans_result(s, r, 2); }

// ---- named handlers ------------------------------------------------------------------------

void double_sum_ini(void* s) { sum_ini<double>(s); }
void double_sum(void* s, LMVar* v) { sum_acc<double>(s, v); }
void double_sum_final(void* s) { nothing(s); }
void double_sum_merge(void* s, const void* o) { sum_merge<double>(s, o); }
void double_sum_result(void* s, LMVar* r) { sum_result<double>(s, r); }
void float_sum_ini(void* s) { sum_ini<float>(s); }
void float_sum(void* s, LMVar* v) { sum_acc<float>(s, v); }
void float_sum_final(void* s) { nothing(s); }
void float_sum_merge(void* s, const void* o) { sum_merge<float>(s, o); }
void float_sum_result(void* s, LMVar* r) { sum_result<float>(s, r); }
void double_avg_ini(void* s) { avg_ini<double>(s); }
void double_avg(void* s, LMVar* v) { avg_acc<double>(s, v); }
// Unlike the other final handlers in this block, the AVG ones change the state.
void double_avg_final(void* s) { avg_final<double>(s); }
void double_avg_merge(void* s, const void* o) { avg_merge<double>(s, o); }
void double_avg_result(void* s, LMVar* r) { avg_result<double>(s, r); }
void float_avg_ini(void* s) { avg_ini<float>(s); }
void float_avg(void* s, LMVar* v) { avg_acc<float>(s, v); }
void float_avg_final(void* s) { avg_final<float>(s); }
void float_avg_merge(void* s, const void* o) { avg_merge<float>(s, o); }
void float_avg_result(void* s, LMVar* r) { avg_result<float>(s, r); }
void double_min_ini(void* s) { mm_ini<double>(s); }
// The second template argument picks the direction, true for MIN and false for MAX; ini and result
// are the same for both.
void double_min(void* s, LMVar* v) { mm_acc<double, true>(s, v); }
void double_min_final(void* s) { nothing(s); }
void double_min_merge(void* s, const void* o) { mm_merge<double, true>(s, o); }
void double_min_result(void* s, LMVar* r) { mm_result<double>(s, r); }
void double_max_ini(void* s) { mm_ini<double>(s); }
void double_max(void* s, LMVar* v) { mm_acc<double, false>(s, v); }
void double_max_final(void* s) { nothing(s); }
void double_max_merge(void* s, const void* o) { mm_merge<double, false>(s, o); }
void double_max_result(void* s, LMVar* r) { mm_result<double>(s, r); }
void float_min_ini(void* s) { mm_ini<float>(s); }
void float_min(void* s, LMVar* v) { mm_acc<float, true>(s, v); }
void float_min_final(void* s) { nothing(s); }
void float_min_merge(void* s, const void* o) { mm_merge<float, true>(s, o); }
void float_min_result(void* s, LMVar* r) { mm_result<float>(s, r); }
void float_max_ini(void* s) { mm_ini<float>(s); }
void float_max(void* s, LMVar* v) { mm_acc<float, false>(s, v); }
void float_max_final(void* s) { nothing(s); }
void float_max_merge(void* s, const void* o) { mm_merge<float, false>(s, o); }
void float_max_result(void* s, LMVar* r) { mm_result<float>(s, r); }

// Builds handler names by pasting suffixes onto p, so a new aggregate needs functions named p,
// p_ini, p_final, p_merge and p_result.
#define AG(name, type, p, size)                                                              \
    {name, type, type, p##_ini, p, p##_final, nullptr, p##_merge, p##_result, size, 0, 0, 0,  \
     nullptr, 0}
// All variance aggregates share one state with its start, accumulate and merge steps; only the
// final and result handlers vary. The 24 must stay equal to the size of TransState.
#define AV(name, fin, res)                                                                    \
    {name, "DOUBLE", "DOUBLE", double_trans_data_ini, double_trans_data_accum, fin, nullptr,  \
     double_trans_data_merge, res, 24, 0, 0, 0, nullptr, 0}

// SUM, AVG, MIN and MAX have one entry per type, while the variance names exist for DOUBLE only.
// VARIANCE, VARP, STDEV and STDEVP are second names bound to the same handlers as VAR, VAR_POP,
// STDDEV and STDDEV_POP.
const AggreDef double_aggr_defs[] = {
    AG("SUM", "DOUBLE", double_sum, 9),
    AG("SUM", "FLOAT", float_sum, 9),
    AG("AVG", "DOUBLE", double_avg, 16),
    AG("AVG", "FLOAT", float_avg, 16),
    AG("MIN", "DOUBLE", double_min, 9),
    AG("MIN", "FLOAT", float_min, 5),
    AG("MAX", "DOUBLE", double_max, 9),
    AG("MAX", "FLOAT", float_max, 5),
    AV("VAR", double_var_samp_final, double_var_result),
    AV("VARIANCE", double_var_samp_final, double_var_result),
    AV("VAR_SAMP", double_var_samp_final, double_var_samp_result),
    AV("VAR_POP", double_var_pop_final, double_var_pop_result),
    AV("VARP", double_var_pop_final, double_var_pop_result),
    AV("STDDEV", double_stddev_samp_final, double_stddev_result),
    AV("STDEV", double_stddev_samp_final, double_stddev_result),
    AV("STDDEV_SAMP", double_stddev_samp_final, double_stddev_samp_result),
    AV("STDDEV_POP", double_stddev_pop_final, double_stddev_pop_result),
    AV("STDEVP", double_stddev_pop_final, double_stddev_pop_result),
};
const int32_t double_aggr_def_num = sizeof(double_aggr_defs) / sizeof(double_aggr_defs[0]);
#undef AG
#undef AV
