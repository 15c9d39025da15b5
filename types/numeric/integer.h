// The integer types TINYINT, SMALLINT, INTEGER and BIGINT: text parsers,
// descriptors, casts, operators, functions, aggregates and the session and
// security built-ins of the INTEGER unit. Values are two's-complement in host
// byte order, inline in the value cell with the type's width as length.
#pragma once

#include <cstdint>

#include "types/core/registry.h"

// Integer text parsers: len bytes of text (blanks, one sign, a fraction
// rounded half away from zero, an exponent). *code: 0 done, 2 out of range,
// 4 not a number.
int64_t str2i8(const char* text, int len, int* code);
int32_t str2i4(const char* text, int len, int* code);
int32_t str2i2(const char* text, int len, int* code);
int32_t str2i1(const char* text, int len, int* code);

// Decimal text of v into buf (at least 21 bytes); returns the length.
int int_to_text(int64_t v, char* buf);

// Comparators of the descriptors.
int tiny_cmp(const void* a, int la, const void* b, int lb);
int short_cmp(const void* a, int la, const void* b, int lb);
int int_cmp(const void* a, int la, const void* b, int lb);
int long_cmp(const void* a, int la, const void* b, int lb);
// The integer of width w (1, 2, 4 or 8 bytes) at p; any other width reads
// as 0.
int64_t int_read_width(const void* p, int w);
// Mixed widths (1, 2, 4 or 8 bytes; any other width reads as 0).
int w_int_cmp_int_op(const void* a, int wa, const void* b, int wb);

TType* make_type_tinyint(MemCtx* mem);
TType* make_type_smallint(MemCtx* mem);
TType* make_type_integer(MemCtx* mem);
TType* make_type_bigint(MemCtx* mem);

// Casts into the integer types (source, modifier not read, result).
void str_to_i1(LMVar* src, int typmod, LMVar* r);
void str_to_i2(LMVar* src, int typmod, LMVar* r);
void str_to_i4(LMVar* src, int typmod, LMVar* r);
void str_to_i8(LMVar* src, int typmod, LMVar* r);

extern const TypeFamily integer_family;
