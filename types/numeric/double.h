// DOUBLE and FLOAT units: descriptors, comparison, storage forms, casts,
// operators, mathematical functions, aggregates and random numbers. Values
// are IEEE 754 in host byte order, inline in the cell (8 and 4 bytes). NaN
// sorts above every number and equals NaN.
#pragma once

#include <cstdint>

#include "types/core/registry.h"

struct XString;

int double_cmp(const void* a, int la, const void* b, int lb);
int float_cmp(const void* a, int la, const void* b, int lb);
TType* make_type_double(MemCtx* mem);
TType* make_type_float(MemCtx* mem);

void double_output(LMVar* v, DBC* dbc);
void float_output(LMVar* v, DBC* dbc);
void double_in(LMVar* src, int typmod, LMVar* r);
void float_in(LMVar* src, int typmod, LMVar* r);
void double_out(LMVar* v, int typmod, LMVar* r);
void float_out(LMVar* v, int typmod, LMVar* r);
void double_import(char* text, int unused, int len, int mode, LMVar* r);
void float_import(char* text, int unused, int len, int mode, LMVar* r);
void double_modify(XString& out, char*& cursor, int len);
void float_modify(XString& out, char*& cursor, int len);
void double_restore(char* data, LMVar* r, int len, CharSet* cs);
void float_restore(char* data, LMVar* r, int len, CharSet* cs);
void double_to_str(SysFuncArgs* a, LMVar* r);
void float_to_str(SysFuncArgs* a, LMVar* r);

// Casts into DOUBLE and FLOAT.
void str_to_r8(LMVar* src, int typmod, LMVar* r);
void str_to_r4(LMVar* src, int typmod, LMVar* r);
void bin_to_r8(LMVar* src, int typmod, LMVar* r);
void bin_to_r4(LMVar* src, int typmod, LMVar* r);
void i1_to_r8(LMVar* src, int typmod, LMVar* r);
void i2_to_r8(LMVar* src, int typmod, LMVar* r);
void i4_to_r8(LMVar* src, int typmod, LMVar* r);
void i8_to_r8(LMVar* src, int typmod, LMVar* r);
void i1_to_r4(LMVar* src, int typmod, LMVar* r);
void i2_to_r4(LMVar* src, int typmod, LMVar* r);
void i4_to_r4(LMVar* src, int typmod, LMVar* r);
void i8_to_r4(LMVar* src, int typmod, LMVar* r);
void num_to_r8(LMVar* src, int typmod, LMVar* r);
void num_to_r4(LMVar* src, int typmod, LMVar* r);
void r4_to_r8(LMVar* src, int typmod, LMVar* r);
void r8_to_r4(LMVar* src, int typmod, LMVar* r);

// Mixed-type comparators (window RANGE frames).
int w_doule_cmp_float_op(const void* a, int la, const void* b, int lb);
int w_doule_cmp_int_op(const void* a, int la, const void* b, int width);
int w_int_cmp_doule_op(const void* a, int width, const void* b, int lb);

// Aggregate and function tables of the unit (numeric_family joins them).
extern const MethodDef double_method_defs[];
extern const int32_t double_method_def_num;
extern const OperatorDef double_op_defs[];
extern const int32_t double_op_def_num;
extern const AggreDef double_aggr_defs[];
extern const int32_t double_aggr_def_num;

// Random numbers: the per-session generator.
struct PrngState {
    uint64_t s0, s1;
};
void prng_ui8_seed(PrngState* state, uint64_t seed);
double prng_double(PrngState* state);
void init_random_seed();
void double_random(SysFuncArgs* a, LMVar* r);
void double_random_normal(SysFuncArgs* a, LMVar* r);
void double_setseed(SysFuncArgs* a, LMVar* r);
