// ARRAY values: the envelope, the array type descriptors' shared handlers,
// the text form, comparison, construction, element and slice assignment.
//
// The envelope is one contiguous byte image, little-endian, unaligned, the
// same in memory, in a value cell and in a stored row:
//
//   0  total size (header included)     4  ndim (0..6; 0 only when empty)
//   8  data offset (0: no null bitmap)  12 element TypeID
//   16 dims[ndim], then lower bounds[ndim], then the bitmap (ceil(n/8)
//   bytes, bit set = element present) when the data offset is not 0,
//   then the present elements in row-major order.
//
// Element encoding: LOB-flag types and variable-length types as a 4-byte
// length and the bytes; fixed-length types as exactly their length; NULL[]
// elements take no bytes at all.
//
// A value cell holds an array through a 16-byte descriptor of kind '*'
// whose length counts the envelope plus 16 trailing bytes; every envelope
// this unit allocates carries those 16 bytes, zeroed, so a writer that
// copies the descriptor's length never reads past the allocation.
//
// Every envelope taken from a cell, a row, a backup or a peer is checked
// (arr_check) before it is walked: a bad image raises 71, never a read
// outside it. All routines run in the calling thread and allocate in its
// current memory context; none changes an envelope it reads.
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

struct DBC;
struct XString;
struct CharSet;

enum : int32_t {
    ARR_MAXDIM = 6,
    ARR_MAX_ITEMS = 33554431,      // 2^25 - 1
    ARR_MAX_DATA = 1073741823,     // 2^30 - 1
    ARR_TRAILER = 16,              // bytes counted beyond the envelope
};

// The envelope is read through these helpers only (it may lie at any
// address inside a row image).
struct ArrayType;
inline int32_t arr_rd4(const void* p) { int32_t v; __builtin_memcpy(&v, p, 4); return v; }
inline void arr_wr4(void* p, int32_t v) { __builtin_memcpy(p, &v, 4); }
inline int32_t ARR_SIZE(const ArrayType* a) { return arr_rd4(a); }
inline int32_t ARR_NDIM(const ArrayType* a) { return arr_rd4((const char*)a + 4); }
inline int32_t ARR_DATA_OFFSET(const ArrayType* a) { return arr_rd4((const char*)a + 8); }
inline TypeID ARR_ELEMTYPE(const ArrayType* a) { return arr_rd4((const char*)a + 12); }
inline int32_t ARR_DIM(const ArrayType* a, int i) { return arr_rd4((const char*)a + 16 + 4 * i); }
inline int32_t ARR_LBOUND(const ArrayType* a, int i) { return arr_rd4((const char*)a + 16 + 4 * (ARR_NDIM(a) + i)); }

// A checked, decoded envelope header.
struct ArrHead {
    const char* base;
    int32_t size, ndim, data_off;
    TypeID elem;
    int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
    int32_t nitems;
    const uint8_t* bitmap;  // null without one
    const char* data;       // first element byte
};

// Element facts from its descriptor.
struct ElemInfo {
    TypeID id;
    TType* type;
    int16_t len;  // fixed length; -1 variable; 0 for NULL
    bool lob;
};
ElemInfo elem_info(TypeID elem);

// ---- checking and decoding ----------------------------------------------------------
// Checks an image of at most avail bytes: size, ndim 0..6, dims and bounds
// within the limits, data offset and bitmap against the size, every present
// element's length against the remaining bytes, no byte left over. Raises
// 71 on any fault; fills h.
void arr_check(const void* image, int64_t avail, ArrHead& h);
// The envelope a non-NULL array cell holds (descriptor kinds '*', '+', '('
// and '"' (read from its LOB), or the same bytes referenced in place from a
// row image), checked; null for a NULL cell. A cell that holds no array
// raises 71.
const ArrayType* arr_of_cell(LMVar* cell, ArrHead* h = nullptr);
// The same from a descriptor pointer (the comparator's form).
const ArrayType* arr_of_desc(const void* desc, ArrHead* h = nullptr);

// ---- counting, bounds and offsets ---------------------------------------------------
int ArrayGetNItemsSafe(int ndim, const int* dims);
int ArrayGetNItems(int ndim, const int* dims);
bool ArrayCheckBoundsSafe(int ndim, const int* dims, const int* lbs);
int ArrayGetOffset(int n, const int* dims, const int* lbs, const int* subs);
int ArrayGetOffset0(int n, const int* subs, const int* scale);
void mda_get_prod(int n, const int* lengths, int* products);
void mda_get_range(int n, int* spans, const int* starts, const int* ends);
void mda_get_offset_values(int n, int* distances, const int* products, const int* spans);
int mda_next_tuple(int n, int* curr, const int* spans);
void array_bitmap_copy(uint8_t* dst, int dst_off, const uint8_t* src, int src_off, int count);

// ---- elements -------------------------------------------------------------------------
// Bytes the element writer stores for a non-NULL cell.
int32_t elem_write_size(const LMVar* cell, const ElemInfo& e);
// Writes one non-NULL element; returns the bytes written.
int ArrayCastAndSet(LMVar* cell, const ElemInfo& e, char* dst);
// Reads the element at p into cell; returns the bytes it occupies.
int fetch_att(const char* p, const ElemInfo& e, LMVar* cell);
// Stored size of the present element at p.
int32_t elem_stored_size(const char* p, const ElemInfo& e);

// ---- building -------------------------------------------------------------------------
// A zeroed image of size + 16 bytes with the header (size word included).
ArrayType* create_array_envelope(int ndim, const int* dims, const int* lbs, int size, TypeID elem, int data_off);
ArrayType* construct_empty_array(TypeID elem);
// cells[n] with null flags (or none) into a new envelope; n = product of dims.
ArrayType* construct_md_array(LMVar* cells, const bool* nulls, int ndim, const int* dims, const int* lbs, TypeID elem);
ArrayType* construct_array(LMVar* cells, int n, TypeID elem);
// Takes an envelope apart: *cells and *nulls (may be null: a NULL element
// then raises 1398) of *n entries.
void deconstruct_array(const ArrayType* a, LMVar** cells, bool** nulls, int* n);
// Wraps an envelope of this unit (it carries the trailer) into the cell.
void set_arraytype_to_blob(const ArrayType* a, LMVar* cell);

// ---- descriptors ---------------------------------------------------------------------
// The generic ARRAY type (65).
TType* make_type_array(MemCtx* mem);
// A T[] descriptor with the shared handlers; the element unit passes its
// element's in/out routines, its text-to-array cast and its import.
TType* new_array_type(MemCtx* mem, TypeID elem, const char* name, CastFunc in, CastFunc out, CastFunc from_text,
                      ImportFunc import);
// What every T[] cast_from_text and import does, for element type elem.
void array_cast_from_text(LMVar* text, int typmod, LMVar* result, TypeID elem);
void array_import_text(char* text, int len, LMVar* result, TypeID elem);
// Restore of a stored array: checks the bytes and references them.
void array_restore_ref(char* data, LMVar* result, int len, CharSet* stored);

// Descriptor slots of every array type.
int array_compare(const void* a, int alen, const void* b, int blen);
void array_output(LMVar* v, DBC* dbc);
void modify_array(XString& out, char*& cursor, int len);
void cast_any_array_to_str(LMVar* src, int typmod, LMVar* result);

// ---- text form ----------------------------------------------------------------------
// Parses text into an array of element type elem (NULL for a NULL cell).
void array_inout(LMVar* text, TypeID elem, LMVar* result);
// Prints an array cell (not NULL) as CHAR text.
void array_to_str(LMVar* array, LMVar* result);
int ArrayCount(const char* text, int* dims, char delim);

// ---- comparison, concatenation, fill, replace ----------------------------------------
int array_cmp(LMVar* a, LMVar* b);
// Equality: 1 true, 0 false (both not NULL).
bool array_eq(LMVar* a, LMVar* b);
ArrayType* array_fill_internal(const ArrayType* dims, const ArrayType* lbs, LMVar* value, bool isnull, TypeID elem);
const ArrayType* array_replace_internal(const ArrayType* a, LMVar* search, bool search_null, LMVar* repl,
                                        bool repl_null, bool remove, TypeID search_type, TypeID repl_type);

// ---- elements, slices, assignment (the evaluator's entry points) ----------------------
// a[subs...]: the element, or NULL (subscript count or range off).
void array_out(LMVar* array, const int* subs, int n, LMVar* result);
// a[subs...] := value, into result.
void array_update(LMVar* array, int n, const int* subs, LMVar* value, LMVar* result);
ArrayType* array_set_element(const ArrayType* a, int n, const int* subs, LMVar* value, bool isnull, bool outer_errs);
void array_slice_out(LMVar* array, int* lower, int* upper, const bool* lower_given, const bool* upper_given, int n,
                     LMVar* result);
void array_set_slice(LMVar* array, int* lower, int* upper, int n, LMVar* source, LMVar* result);
// Fits every element of a NUMERIC array to a column's modifier.
void num_array_adj_scale(const ArrayType* a, int typmod, LMVar* result);

// ---- literal classifier of the analyser ------------------------------------------------
enum ValueType : int32_t { VT_NONE = 0, VT_INT = 1, VT_DEC = 2, VT_WORD = 3 };
ValueType getValueType(const char* text);
bool check_if_array(const char* text, ValueType* out);
