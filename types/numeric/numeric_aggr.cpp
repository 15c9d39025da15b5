// NUMERIC aggregates: SUM, AVG, MIN, MAX, MEDIAN and the variance family.
// States are plain records in executor memory holding 17-byte working
// values; every merge combines partial states exactly.
#include <cstring>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"
#include "types/numeric/numeric.h"

namespace {

// Accumulates NUMERIC input row by row into fixed-size states, then turns each state into one
// result cell. An aggregate is driven as ini, then the accumulate call per value, then merge of
// partial states, then final, then result. Final overwrites the state for AVG, MEDIAN and the
// variance family's result, so merging has to be finished before it. In each state a zero marker,
// length or count means that no value has arrived, which the result functions turn into NULL. The
// table at the end binds these functions to SQL names, and several names share one set of
// functions.
struct SumData {
    uint8_t sum[DEC_LEN];
    uint8_t marker;  // 0 empty; else the first value's length (after final: magnitude bytes)
};
// Holds the current extreme. A len of 0 means empty; otherwise it is the byte length the winning
// value had in its cell, so the result can be written back with that same length.
struct MaxMinData {
    uint8_t value[DEC_LEN];
    uint8_t len;
};
// Running sum and number of non-null values; the final step replaces sum by the average and leaves
// count alone, because the result still needs it to detect empty input.
struct AvgData {
    uint8_t sum[DEC_LEN];
    int64_t count;
};
// Sum of the one or two middle values and how many were fed, which decides whether a division by 2
// is due.
struct MedianData {
    uint8_t sum[DEC_LEN];
    int64_t count;
};
// Shared state of the variance and standard deviation aggregates. Sum and sum of squares are kept
// instead of a running mean, so rows and partial states are combined by addition alone and the
// only division happens at the end.
struct SampData {
    uint8_t sum[DEC_LEN];
    uint8_t sum_sq[DEC_LEN];
    uint8_t result[DEC_LEN];
    int64_t count;
    // Set to 1 for a variance; 0 makes the final step take the square root and so gives a standard
    // deviation.
    uint8_t no_root;
    // Chooses the divisor in the final step: 1 gives n * (n - 1), 0 gives n * n.
    uint8_t sample;
};
// The records at the end of the unit give the state sizes as plain numbers (18, 32, 72), so these
// checks stop the build when a struct changes without them. Padding counts: AvgData is 17 bytes, 7
// of padding and 8 for the count, which makes 32.
static_assert(sizeof(SumData) == 18 && sizeof(MaxMinData) == 18, "state sizes");
static_assert(sizeof(AvgData) == 32 && sizeof(MedianData) == 32, "state sizes");
static_assert(sizeof(SampData) == 72, "state size");

// Points into the cell itself, without a copy. The bytes may be fewer than DEC_LEN, so callers
// pass v->len along with the pointer.
const uint8_t* dec_arg(const LMVar* v) { return (const uint8_t*)var_data(v); }

// acc += b, raising 73 when the sum leaves 128 bits.
void add_into(uint8_t* acc, const uint8_t* b, int lb) {
    // The accumulator is both left operand and destination. The right operand keeps its own
    // length, so short cell values and full 17-byte partial sums both go through here.
    if (numeric_add(acc, DEC_LEN, b, lb, acc) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
}

// Widens a cell value to the full working length. The bytes past v->len must be zero, because
// later calls read the state with DEC_LEN whatever length the cell had; the copy is capped at
// DEC_LEN to stay inside the state field.
void load_value(uint8_t* dst, LMVar* v) {
    memset(dst, 0, DEC_LEN);
    memcpy(dst, var_data(v), v->len > (uint32_t)DEC_LEN ? (uint32_t)DEC_LEN : v->len);
}

}  // namespace

// ---- SUM ---------------------------------------------------------------------------

void numeric_sum_ini(void* s) { memset(s, 0, sizeof(SumData)); }

void numeric_sum(void* s, LMVar* v) {
    SumData* d = (SumData*)s;
    if (var_is_null(v)) return;
    // The first value is copied rather than added, and its length makes the marker non-zero, so
    // the next value takes the add path.
    if (d->marker == 0) {
        load_value(d->sum, v);
        d->marker = (uint8_t)v->len;
        return;
    }
    add_into(d->sum, dec_arg(v), (int)v->len);
}

void numeric_sum_merge(void* s, const void* o) {
    SumData* d = (SumData*)s;
    const SumData* e = (const SumData*)o;
    if (e->marker == 0) return;
    if (d->marker == 0) {
        // Copying the whole record brings the marker along, so a state that was empty before the
        // merge counts as filled afterwards.
        memcpy(d, e, sizeof(SumData));
        return;
    }
    add_into(d->sum, e->sum, DEC_LEN);
}

void numeric_sum_final(void* s) {
    SumData* d = (SumData*)s;
    if (d->marker != 0) d->marker = (uint8_t)(numeric_canon_len(d->sum) - 1);
}

void numeric_sum_result(void* s, LMVar* r) {
    SumData* d = (SumData*)s;
    if (d->marker == 0) SetNull(r);
    else numeric_store(r, d->sum);
}

// ---- AVG ---------------------------------------------------------------------------

void numeric_avg_ini(void* s) { memset(s, 0, sizeof(AvgData)); }

void numeric_avg(void* s, LMVar* v) {
    AvgData* d = (AvgData*)s;
    if (var_is_null(v)) return;
    // The count is still the old one here, so 0 means this is the first value; it is raised only
    // after the sum has been updated without an error.
    if (d->count == 0) load_value(d->sum, v);
    else add_into(d->sum, dec_arg(v), (int)v->len);
    d->count++;
}

void numeric_avg_merge(void* s, const void* o) {
    AvgData* d = (AvgData*)s;
    const AvgData* e = (const AvgData*)o;
    if (e->count == 0) return;
    if (d->count == 0) {
        memcpy(d, e, sizeof(AvgData));
        return;
    }
    add_into(d->sum, e->sum, DEC_LEN);
    d->count += e->count;
}

// Divides in place: inputs 2 and 4 leave sum 6 and count 2, and afterwards sum holds 3. A second
// call would divide again, and a merge after it would add averages instead of sums. The early
// return keeps an empty state away from a division by zero.
void numeric_avg_final(void* s) {
    AvgData* d = (AvgData*)s;
    if (d->count == 0) return;
    uint8_t n[DEC_LEN];
    i82numeric(d->count, n, -1);
    if (numeric_div(d->sum, DEC_LEN, n, DEC_LEN, d->sum) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
}

void numeric_avg_result(void* s, LMVar* r) {
    AvgData* d = (AvgData*)s;
    if (d->count == 0) SetNull(r);
    else numeric_store(r, d->sum);
}

// ---- MIN and MAX ---------------------------------------------------------------------

static void minmax_acc(void* s, LMVar* v, bool is_min) {
    MaxMinData* d = (MaxMinData*)s;
    if (var_is_null(v)) return;
    if (d->len != 0) {
        int c = numeric_cmp(d->value, DEC_LEN, dec_arg(v), (int)v->len);
        // The comparison puts the held value on the left. For MIN holding 3 and seeing 5, c is
        // negative and 3 stays; for MAX the same c lets 5 replace it.
        if (is_min ? c <= 0 : c >= 0) return;  // of equal values the first stays
    }
    load_value(d->value, v);
    d->len = (uint8_t)v->len;
}

static void minmax_merge(void* s, const void* o, bool is_min) {
    MaxMinData* d = (MaxMinData*)s;
    const MaxMinData* e = (const MaxMinData*)o;
    if (e->len == 0) return;
    if (d->len != 0) {
        int c = numeric_cmp(d->value, DEC_LEN, e->value, DEC_LEN);
        if (is_min ? c <= 0 : c >= 0) return;
    }
    // Value and length move together, since the length belongs to exactly these bytes.
    memcpy(d, e, sizeof(MaxMinData));
}

static void minmax_result(void* s, LMVar* r) {
    MaxMinData* d = (MaxMinData*)s;
    // Writes the stored bytes with their original length, where SUM and AVG go through
    // numeric_store because their values were computed.
    if (d->len == 0) SetNull(r);
    else SetData(r, d->value, d->len);
}

void numeric_min_ini(void* s) { memset(s, 0, sizeof(MaxMinData)); }
void numeric_min(void* s, LMVar* v) { minmax_acc(s, v, true); }
void numeric_min_final(void*) {}
void numeric_min_merge(void* s, const void* o) { minmax_merge(s, o, true); }
void numeric_min_result(void* s, LMVar* r) { minmax_result(s, r); }
void numeric_max_ini(void* s) { memset(s, 0, sizeof(MaxMinData)); }
void numeric_max(void* s, LMVar* v) { minmax_acc(s, v, false); }
void numeric_max_final(void*) {}
void numeric_max_merge(void* s, const void* o) { minmax_merge(s, o, false); }
void numeric_max_result(void* s, LMVar* r) { minmax_result(s, r); }

// ---- MEDIAN: fed the middle value(s) of its sorted input ---------------------------------

void numeric_median_ini(void* s) { memset(s, 0, sizeof(MedianData)); }

void numeric_median(void* s, LMVar* v) {
    MedianData* d = (MedianData*)s;
    if (d->count == 0) load_value(d->sum, v);
    else add_into(d->sum, dec_arg(v), (int)v->len);
    d->count++;
}

// With one middle value the sum already is the median. With two, such as 4 and 8, the sum 12 is
// divided by 2 and gives 6.
void numeric_median_final(void* s) {
    MedianData* d = (MedianData*)s;
    if (d->count != 2) return;
    static const uint8_t two[2] = {0, 2};
    if (numeric_div(d->sum, DEC_LEN, two, 2, d->sum) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
}

// The middle values come from one sorted input; partial states cannot be
// combined, so the aggregate is registered as never parallelised and its
// merge is not called.
void numeric_median_merge(void*, const void*) {}

void numeric_median_result(void* s, LMVar* r) {
    MedianData* d = (MedianData*)s;
    if (d->count == 0) SetNull(r);
    else numeric_store(r, d->sum);
}

// ---- variance family --------------------------------------------------------------------

static void samp_ini(void* s, uint8_t no_root, uint8_t sample) {
    SampData* d = (SampData*)s;
    memset(d, 0, sizeof(SampData));
    d->no_root = no_root;
    d->sample = sample;
}

void numeric_varpop_ini(void* s) { samp_ini(s, 1, 0); }
void numeric_varpsample_ini(void* s) { samp_ini(s, 1, 1); }
void numeric_stddev_pop_ini(void* s) { samp_ini(s, 0, 0); }
void numeric_stddev_sample_ini(void* s) { samp_ini(s, 0, 1); }

void numeric_sample_internal(void* s, LMVar* v) {
    SampData* d = (SampData*)s;
    if (var_is_null(v)) return;
    uint8_t q[DEC_LEN];
    const uint8_t* x = dec_arg(v);
    // The square is computed first, so a value whose square does not fit raises before the state
    // is touched. No first-value case is needed, as the sums start from the zeroed state.
    if (numeric_mul(x, (int)v->len, x, (int)v->len, q) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    add_into(d->sum_sq, q, DEC_LEN);
    add_into(d->sum, x, (int)v->len);
    d->count++;
}

// The state is (count, sum, sum of squares): partial states add up exactly.
void numeric_varpop_merge(void* s, const void* o) {
    SampData* d = (SampData*)s;
    const SampData* e = (const SampData*)o;
    if (e->count == 0) return;
    // No copy for an empty target is needed: adding to zeroed sums gives the same result, and the
    // target keeps the no_root and sample flags set by its own ini.
    add_into(d->sum, e->sum, DEC_LEN);
    add_into(d->sum_sq, e->sum_sq, DEC_LEN);
    d->count += e->count;
}

void numeric_sample_internal_final(void* s) {
    SampData* d = (SampData*)s;
    uint8_t N[DEC_LEN], A[DEC_LEN], B[DEC_LEN], T[DEC_LEN], D[DEC_LEN];
    memset(d->result, 0, DEC_LEN);
    i82numeric(d->count, N, -1);
    // Computes (n * sum of squares - square of sum) / divisor, so that nothing is rounded before
    // the one division. For 1, 2, 3, 4: n is 4, the sum 10, the squares 30, so T = 120 - 100 = 20.
    // The sample divisor is 4 * 3 = 12, giving about 1.67; the population divisor is 16, giving
    // 1.25.
    if (numeric_mul(d->sum_sq, DEC_LEN, N, DEC_LEN, A) != DEC_OK ||
        numeric_mul(d->sum, DEC_LEN, d->sum, DEC_LEN, B) != DEC_OK ||
        numeric_sub(A, DEC_LEN, B, DEC_LEN, T) != DEC_OK)
        lm_raise(3, ERR_DATA_LEN);
    if (d->count <= 1) return;  // T is 0: a zero result without a division
    int code = d->sample ? numeric_mul_int64(N, DEC_LEN, d->count - 1, D)
                         : numeric_mul(N, DEC_LEN, N, DEC_LEN, D);
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    numeric_div_fast(T, D, d->result, 20);
    if (!d->no_root) numeric_sqrt(d->result, DEC_LEN, d->result);
}

void numeric_sample_internal_result(void* s, LMVar* r) {
    SampData* d = (SampData*)s;
    // A sample statistic of a single value is NULL, since its divisor n - 1 would be 0; a
    // population statistic of one value is 0.
    if (d->count == 0 || (d->count == 1 && d->sample)) SetNull(r);
    else numeric_store(r, d->result);
}

// Differs from the function above only for a single sample value, where it returns the 0 left by
// the final step instead of NULL.
void numeric_variance_result(void* s, LMVar* r) {
    SampData* d = (SampData*)s;
    if (d->count == 0) SetNull(r);
    else numeric_store(r, d->result);
}

// ---- the aggregate records ------------------------------------------------------------------

#define NAGG(name, ini, acc, fin, merge, res, size, med, opt)                                  \
    {name, "NUMERIC", "NUMERIC", ini, acc, fin, nullptr, merge, res, size, 0, med, 0, nullptr, opt}

// VARIANCE and VAR_SAMP share ini, accumulate, final and merge and differ in the result function
// alone, as do STDDEV and STDDEV_SAMP. The size column must equal sizeof of the state that the
// row's functions cast to.
const AggreDef numeric_aggr_defs[] = {
    NAGG("SUM", numeric_sum_ini, numeric_sum, numeric_sum_final, numeric_sum_merge,
         numeric_sum_result, 18, 0, 0),
    NAGG("AVG", numeric_avg_ini, numeric_avg, numeric_avg_final, numeric_avg_merge,
         numeric_avg_result, 32, 0, 0),
    NAGG("MIN", numeric_min_ini, numeric_min, numeric_min_final, numeric_min_merge,
         numeric_min_result, 18, 0, 0),
    NAGG("MAX", numeric_max_ini, numeric_max, numeric_max_final, numeric_max_merge,
         numeric_max_result, 18, 0, 0),
    // MEDIAN: fed by the executor's median routine; never parallelised.
    {"MEDIAN", "NUMERIC", "NUMERIC", numeric_median_ini, numeric_median, numeric_median_final,
     nullptr, numeric_median_merge, numeric_median_result, 32, AGGR_MEDIAN, 1, 0, nullptr, 0x01},
    NAGG("VARIANCE", numeric_varpsample_ini, numeric_sample_internal,
         numeric_sample_internal_final, numeric_varpop_merge, numeric_variance_result, 72, 0, 0),
    NAGG("VAR", numeric_varpsample_ini, numeric_sample_internal, numeric_sample_internal_final,
         numeric_varpop_merge, numeric_variance_result, 72, 0, 0),
    NAGG("VAR_SAMP", numeric_varpsample_ini, numeric_sample_internal,
         numeric_sample_internal_final, numeric_varpop_merge, numeric_sample_internal_result, 72,
         0, 0),
    NAGG("VAR_POP", numeric_varpop_ini, numeric_sample_internal, numeric_sample_internal_final,
         numeric_varpop_merge, numeric_sample_internal_result, 72, 0, 0),
    NAGG("VARP", numeric_varpop_ini, numeric_sample_internal, numeric_sample_internal_final,
         numeric_varpop_merge, numeric_sample_internal_result, 72, 0, 0),
    NAGG("STDDEV", numeric_stddev_sample_ini, numeric_sample_internal,
         numeric_sample_internal_final, numeric_varpop_merge, numeric_variance_result, 72, 0, 0),
    NAGG("STDEV", numeric_stddev_sample_ini, numeric_sample_internal,
         numeric_sample_internal_final, numeric_varpop_merge, numeric_variance_result, 72, 0, 0),
    NAGG("STDDEV_SAMP", numeric_stddev_sample_ini, numeric_sample_internal,
         numeric_sample_internal_final, numeric_varpop_merge, numeric_sample_internal_result, 72,
         0, 0),
    NAGG("STDDEV_POP", numeric_stddev_pop_ini, numeric_sample_internal,
         numeric_sample_internal_final, numeric_varpop_merge, numeric_sample_internal_result, 72,
         0, 0),
    NAGG("STDEVP", numeric_stddev_pop_ini, numeric_sample_internal, numeric_sample_internal_final,
         numeric_varpop_merge, numeric_sample_internal_result, 72, 0, 0),
};
const int32_t numeric_aggr_def_num = sizeof(numeric_aggr_defs) / sizeof(numeric_aggr_defs[0]);
#undef NAGG
