// The BOOLEAN type: one byte inline in the value cell, 1 TRUE and 0 FALSE.
// Other byte values are carried, not refused (a one-byte BINARY casts
// unchanged); each handler says how it reads them.
#pragma once

#include "types/core/registry.h"

TType* make_type_bool(MemCtx* mem);

// Descriptor slots.
int bool_cmp(const void* a, int a_len, const void* b, int b_len);
void bool_output(LMVar* value, DBC* session);
void bool_in(LMVar* text, int typmod, LMVar* result);
void bool_out(LMVar* value, int typmod, LMVar* result);
void bool_import(char* text, int typmod, int length, int mode, LMVar* result);
void bool_modify(XString& sql, char*& cursor, int length);
void bool_restore(char* data, LMVar* result, int length, CharSet* charset);

// Casts (source, target modifier, result).
void str_to_bool(LMVar* src, int typmod, LMVar* result);
void bool_to_str(LMVar* src, int typmod, LMVar* result);
void bool_to_i1(LMVar* src, int typmod, LMVar* result);
void i1_to_bool(LMVar* src, int typmod, LMVar* result);
void i2_to_bool(LMVar* src, int typmod, LMVar* result);
void i4_to_bool(LMVar* src, int typmod, LMVar* result);
void i8_to_bool(LMVar* src, int typmod, LMVar* result);
void num_to_bool(LMVar* src, int typmod, LMVar* result);
void bin_to_bool(LMVar* src, int typmod, LMVar* result);

// Operators and functions.
void bool_equ_bool(SysFuncArgs* args, LMVar* result);
void bool_ne_bool(SysFuncArgs* args, LMVar* result);
void bool_is_true(SysFuncArgs* args, LMVar* result);
void bool_is_false(SysFuncArgs* args, LMVar* result);
void bool_isnull(SysFuncArgs* args, LMVar* result);
void bool2str(SysFuncArgs* args, LMVar* result);
void str_to_boolean(SysFuncArgs* args, LMVar* result);
void num_to_boolean(SysFuncArgs* args, LMVar* result);

// The family of types/binary (registered in types/core/type_families.cpp).
extern const TypeFamily binary_family;
