// Inside the array unit: the error helper, the element cursor and the
// built-in handlers the family table names.
#pragma once

#include <cstdio>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/array/array.h"

// Error 1398 with a detail text formatted from form.
template <class... A>
[[noreturn]] void arr_error(const char* form, A... args) {
    char text[512];
    snprintf(text, sizeof text, form, args...);
    lm_raise(3, ERR_ARR_NORMAL, text);
    lm_raise0();
}
[[noreturn]] inline void arr_error(const char* text) {
    lm_raise(3, ERR_ARR_NORMAL, text);
    lm_raise0();
}

// A cursor over the elements of a checked envelope: next gives the
// element's bytes, or null for a NULL element.
struct ArrIter {
    const char* p;
    const uint8_t* bm;
    int i;
};
void arr_iter_init(ArrIter& it, const ArrHead& h);
const char* arr_iter_next(ArrIter& it, const ElemInfo& e);

// An element's value bytes as the type's comparator reads them.
struct ElemBytes {
    const char* p;
    int len;
    alignas(8) char buf[16];
};
void elem_bytes(const char* p, const ElemInfo& e, ElemBytes& out);
// Element comparison by the element type's comparator (LOB types by bytes);
// missing comparator: 1398 with form naming the type.
int elem_cmp(const ElemInfo& e, const ElemBytes& a, const ElemBytes& b, const char* form);
// Compares a cell with element bytes (search values).
int elem_cmp_cell(const ElemInfo& e, const ElemBytes& a, LMVar* v);

ArrayType* copy_envelope(const ArrayType* a);
// The data bytes of a LOB descriptor cell and their count (a stored LOB is
// read once and the cell keeps the copy); null for a cell without one.
const char* cell_lob_bytes(LMVar* v, int64_t* n);
// True when one of the first nitems bits of the bitmap is clear.
bool array_contains_nulls(const ArrHead* h);
// The type name for messages ("UDT" for a number without a descriptor).
const char* arr_type_name(TypeID t);
// The text of one element (its type's out routine; LOB types as text,
// BLOB as hexadecimal) into out.
void elem_text(const ElemInfo& e, LMVar* cell, LMVar* out);

// Built-in handlers (SysFunc form).
void get_arr_dims(SysFuncArgs*, LMVar*);
void get_arr_n_dims(SysFuncArgs*, LMVar*);
void get_arr_all_dims(SysFuncArgs*, LMVar*);
void get_arr_upper_dims(SysFuncArgs*, LMVar*);
void get_arr_lower_dims(SysFuncArgs*, LMVar*);
void array_e_cmp(SysFuncArgs*, LMVar*);
void array_ne_cmp(SysFuncArgs*, LMVar*);
void array_lt(SysFuncArgs*, LMVar*);
void array_gt(SysFuncArgs*, LMVar*);
void array_le(SysFuncArgs*, LMVar*);
void array_ge(SysFuncArgs*, LMVar*);
void array_cat(SysFuncArgs*, LMVar*);
void array_fill_common(SysFuncArgs*, LMVar*);
void trim_array(SysFuncArgs*, LMVar*);
void array_append(SysFuncArgs*, LMVar*);
void array_prepand(SysFuncArgs*, LMVar*);
void array_append_op(SysFuncArgs*, LMVar*);
void array_prepand_op(SysFuncArgs*, LMVar*);
void array_position(SysFuncArgs*, LMVar*);
void array_positions(SysFuncArgs*, LMVar*);
void array_remove(SysFuncArgs*, LMVar*);
void array_replace(SysFuncArgs*, LMVar*);
void array_sample(SysFuncArgs*, LMVar*);
void array_shuffle(SysFuncArgs*, LMVar*);
void array_contain_cmp(SysFuncArgs*, LMVar*);
void array_bcontain_cmp(SysFuncArgs*, LMVar*);
void array_contain_cmp2(SysFuncArgs*, LMVar*);
void array_out_fn(SysFuncArgs*, LMVar*);
