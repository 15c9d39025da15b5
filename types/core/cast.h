// Cast table and conversion rules: which type converts to which, at what
// cost and with which routine, and the common type of several expressions.
//
// The cast rows come from the type families (registry.h); the implicit-
// conversion scores are this file's own table (cast.cpp). Both are indexed
// once at boot by init_converts_map and read without locks afterwards.
#pragma once

#include <cstdint>

#include "types/core/registry.h"

// Row pointers indexed by from * 100 + to (array table: from * 100 + the
// target's element type); null where no row exists.
extern CastEntry* convertor_tab[10000];
extern CastEntry* convertor_tab_arr[10000];
// Every family's cast rows, ordered by source and target type (the order of
// the listing view), and the CHAR-to-array rows.
extern CastEntry* bldin_convertors;
extern int32_t bldin_convertor_num;
extern CastEntry* bldin_convertors_arr;
extern int32_t bldin_convertor_arr_num;

void init_converts_map();

bool can_convert(TypeID from, int from_typmod, TypeID to, int to_typmod);
bool can_convert(TType* from, TType* to);
bool can_convert_imp(TType* from, TType* to, int& cost);
// 25 - cost when the conversion is implicit, else 0.
int get_conver_core(TType* from, TType* to);
// 1 values fit, 2 values may lose precision, 0 not allowed (altering a column).
int can_convert_alt(TypeID from, int from_typmod, TypeID to, int to_typmod);
bool convert_data(LMVar* src, TypeID from, LMVar* dst, TypeID to, int typmod);
bool convert_ele_data(LMVar* src, TypeID from, LMVar* dst, TypeID to, int typmod);
CastFunc convert_func(TypeID from, TypeID to);

TType* get_common_type(TType* a, TType* b);
TType* get_common_type(List* types);
// The same on an array of n descriptors (the List form wraps it).
TType* get_common_type(TType* const* types, int n);
TType* get_common_type_for_if_ifnull(TType* a, TType* b);
TType* get_common_array_type(TType* const* types, int n);
DType get_common_dtype(DType& a, DType& b);
DType get_common_dtype_for_if_ifnull(DType& a, DType& b);
