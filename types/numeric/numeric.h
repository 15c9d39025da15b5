// The NUMERIC type unit around the DECIMAL core: descriptor, storage forms,
// casts, comparison, operators and functions, aggregates and TO_CHAR with a
// format model; and the DOUBLE and FLOAT units with their operators,
// functions, aggregates and the per-session random numbers. Handlers follow
// the built-in forms of registry.h; the family object is numeric_family.
#pragma once

#include <cstdint>

#include "types/core/registry.h"

struct XString;

// ---- NUMERIC: storing and the descriptor slots -------------------------------
// Puts a 17-byte working value into a cell in the canonical form.
void numeric_store(LMVar* v, const uint8_t* work);
TType* make_type_numeric(MemCtx* mem);
void numeric_output(LMVar* v, DBC* dbc);
void numeric_in(LMVar* src, int typmod, LMVar* r);
void numeric_out(LMVar* v, int typmod, LMVar* r);
void numeric_import(char* text, int unused, int len, int mode, LMVar* r);
void numeric_modify(XString& out, char*& cursor, int len);
void numeric_restore(char* data, LMVar* r, int len, CharSet* cs);

// Casts into NUMERIC under a type modifier.
void str_to_n(LMVar* src, int typmod, LMVar* r);
void i1_to_num(LMVar* src, int typmod, LMVar* r);
void i2_to_num(LMVar* src, int typmod, LMVar* r);
void i4_to_num(LMVar* src, int typmod, LMVar* r);
void i8_to_num(LMVar* src, int typmod, LMVar* r);
void r4_to_num(LMVar* src, int typmod, LMVar* r);
void r8_to_num(LMVar* src, int typmod, LMVar* r);
void num_to_n(LMVar* src, int typmod, LMVar* r);

// Mixed-type comparators (raw values, null for NULL).
int w_numeric_cmp_int_op(const void* d, int len, const void* p, int width);
int w_int_cmp_numeric_op(const void* p, int width, const void* d, int len);
int w_numeric_cmp_r_op(const void* d, int len, const void* p, int width);
int w_r_cmp_numeric_op(const void* p, int width, const void* d, int len);

// Comparison, BETWEEN and interval conversions.
void numeric_e_cmp_n(SysFuncArgs* a, LMVar* r);
void numeric_ne_cmp_n(SysFuncArgs* a, LMVar* r);
void numeric_l_cmp_n(SysFuncArgs* a, LMVar* r);
void numeric_g_cmp_n(SysFuncArgs* a, LMVar* r);
void numeric_le_cmp_n(SysFuncArgs* a, LMVar* r);
void numeric_ge_cmp_n(SysFuncArgs* a, LMVar* r);
void num_between00(SysFuncArgs* a, LMVar* r);
void num_between01(SysFuncArgs* a, LMVar* r);
void num_between10(SysFuncArgs* a, LMVar* r);
void num_between11(SysFuncArgs* a, LMVar* r);
void num_to_tlym_interval(SysFuncArgs* a, LMVar* r);
void num_to_tlds_interval(SysFuncArgs* a, LMVar* r);

// ---- NUMERIC operators and functions -------------------------------------------
void numeric_sadd(SysFuncArgs* a, LMVar* r);
void numeric_ssub(SysFuncArgs* a, LMVar* r);
void numeric_add_n(SysFuncArgs* a, LMVar* r);
void numeric_sub_n(SysFuncArgs* a, LMVar* r);
void numeric_mul_n(SysFuncArgs* a, LMVar* r);
void numeric_div_n(SysFuncArgs* a, LMVar* r);
void numeric_mod_n(SysFuncArgs* a, LMVar* r);
void numeric_to_str(SysFuncArgs* a, LMVar* r);
void numeric_to_str2(SysFuncArgs* a, LMVar* r);
void numeric_abs(SysFuncArgs* a, LMVar* r);
void numeric_ceiling(SysFuncArgs* a, LMVar* r);
void numeric_floor(SysFuncArgs* a, LMVar* r);
void numeric_sign(SysFuncArgs* a, LMVar* r);
void numeri_round(SysFuncArgs* a, LMVar* r);
void numeri_round1(SysFuncArgs* a, LMVar* r);
void numeri_round_ties_to_even1(SysFuncArgs* a, LMVar* r);
void numeri_round_ties_to_even2(SysFuncArgs* a, LMVar* r);
void numeri_trunc(SysFuncArgs* a, LMVar* r);
void numeri_trunc1(SysFuncArgs* a, LMVar* r);
void bit_and(SysFuncArgs* a, LMVar* r);
void numeric_log(SysFuncArgs* a, LMVar* r);
void numeric_remainder(SysFuncArgs* a, LMVar* r);
void numeric_mdiv(SysFuncArgs* a, LMVar* r);
void numeric_factorial(SysFuncArgs* a, LMVar* r);
void num_gcd(SysFuncArgs* a, LMVar* r);
void num_lcm(SysFuncArgs* a, LMVar* r);
void numeric_interval(SysFuncArgs* a, LMVar* r);
void num_to_number(SysFuncArgs* a, LMVar* r);
void str_to_number(SysFuncArgs* a, LMVar* r);
void str_to_number2(SysFuncArgs* a, LMVar* r);

// TO_CHAR with a format model: the text of value (17-byte working form) under
// fmt; raises 387 for a bad format. Returns a text of the current context.
char* numeric_format(const uint8_t* value, int vlen, const char* fmt, int flen, int* out_len);
// TO_NUMBER with a format model: reads text laid out by fmt.
int str2numeric_fmt(const char* text, int len, const char* fmt, int flen, uint8_t* out);

// ---- NUMERIC aggregates ----------------------------------------------------------
void numeric_sum_ini(void* s);
void numeric_sum(void* s, LMVar* v);
void numeric_sum_final(void* s);
void numeric_sum_merge(void* s, const void* o);
void numeric_sum_result(void* s, LMVar* r);
void numeric_avg_ini(void* s);
void numeric_avg(void* s, LMVar* v);
void numeric_avg_final(void* s);
void numeric_avg_merge(void* s, const void* o);
void numeric_avg_result(void* s, LMVar* r);
void numeric_min_ini(void* s);
void numeric_min(void* s, LMVar* v);
void numeric_min_final(void* s);
void numeric_min_merge(void* s, const void* o);
void numeric_min_result(void* s, LMVar* r);
void numeric_max_ini(void* s);
void numeric_max(void* s, LMVar* v);
void numeric_max_final(void* s);
void numeric_max_merge(void* s, const void* o);
void numeric_max_result(void* s, LMVar* r);
void numeric_median_ini(void* s);
void numeric_median(void* s, LMVar* v);
void numeric_median_final(void* s);
void numeric_median_merge(void* s, const void* o);
void numeric_median_result(void* s, LMVar* r);
void numeric_varpop_ini(void* s);
void numeric_varpsample_ini(void* s);
void numeric_stddev_pop_ini(void* s);
void numeric_stddev_sample_ini(void* s);
void numeric_sample_internal(void* s, LMVar* v);
void numeric_sample_internal_final(void* s);
void numeric_varpop_merge(void* s, const void* o);
void numeric_sample_internal_result(void* s, LMVar* r);
void numeric_variance_result(void* s, LMVar* r);

extern const AggreDef numeric_aggr_defs[];
extern const int32_t numeric_aggr_def_num;

extern const TypeFamily numeric_family;
