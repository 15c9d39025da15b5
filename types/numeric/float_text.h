// Text of DOUBLE and FLOAT values: shortest round-trip output with a fixed
// layout (plain notation for moderate magnitudes, exponent notation
// otherwise, "NaN", "Infinity", "-Infinity", "0", "-0"), a permissive reader
// over strtod/strtof and the strict reader atof_lm used by casts and literals.
#pragma once

#include <cstdint>

enum { FLOAT8_TEXT_MAX = 24, FLOAT4_TEXT_MAX = 15 };

// Writes the text without a terminator; returns its length. buf: 25+ bytes.
int double_to_shortest_decimal_bufn(double v, char* buf);
// The same followed by a NUL.
int double_to_shortest_decimal_buf(double v, char* buf);
// A new 32-byte zero-filled buffer of the current memory context.
char* float8out_internal(double v);

int float_to_shortest_decimal_bufn(float v, char* buf);
int float_to_shortest_decimal_buf(float v, char* buf);
char* float4out_internal(float v);

// text is NUL-terminated. With end given, stores where reading stopped (after
// trailing white space) and accepts text after the number; without it anything
// but white space after the number raises 71. type_name and orig are unused.
double float8in_internal(const char* text, const char** end, const char* type_name,
                         const char* orig);
float float4in_internal(const char* text, const char** end, const char* type_name,
                        const char* orig);

// Strict reader: text of length n, text[n] is NUL. Raises 71 on malformed text
// (outside MYSQL mode) and 73 on a DOUBLE overflow.
double atof_lm(const char* text, int n);
