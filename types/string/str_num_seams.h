// Numeric conversions the string casts call. NUMERIC text comes from the
// DECIMAL unit; the integer text parser and the shortest float printers are
// declared here by their owners' names until their headers publish them.
#pragma once

#include <cstdint>

#include "types/numeric/decimal.h"

// Integer text: blanks, sign, digits, a decimal part rounded; *code 2 on
// overflow, 4 on text that is not a number.
int64_t str2i8(const char* text, int len, int* code) __attribute__((weak));
// Shortest round-trip decimal text; returns its length.
int double_to_shortest_decimal_buf(double v, char* buf) __attribute__((weak));
int float_to_shortest_decimal_buf(float v, char* buf) __attribute__((weak));
