// Packed user-defined type values: the byte form of object, varray and
// nested-table values in rows, in shipped expressions and in hash tables.
//
//   byte 0: bits 0-3 the width w of length and offset fields (1, 2 or 4),
//           bits 4-7 the kind (0 object, 1 varray, 2 nested table)
//   object:      i16 member count c at 1, total length (w bytes) at 3
//   collections: i32 element type id at 1, i32 count c at 5, total at 9
//   then c - 1 offsets (w bytes each, from the start of the data area,
//   member 0 at 0), then the data area: the members in order. A NULL
//   member has no bytes (and a member of length 0 reads back as NULL); an
//   object member is its own complete packed value; any other member is
//   its value's bytes. w is 1 when the whole fits 255 bytes, 2 when it
//   fits 65534, else 4.
//
// The packer reads values through UdtView, the members of one object or
// collection as cells; a member cell holding an object points at a value
// whose first word is its kind (1001, 1004, 1005), turned into a view by
// the view's view_of. The procedural objects give their views through
// pls_obj_view (procedural/pl_objects.h); a value with no view (a record,
// an index-by table) is refused with 19067.
//
// Every packed value read here is checked first (udt_check): a bad width,
// kind or count, offsets that fall or leave the value, or a total beyond
// the bytes given raise 71, never a read outside the value.
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

struct CharSet;
struct DBC;
struct XString;
struct Operator;

enum : int32_t { UDT_OBJECT = 1001, UDT_VARRAY = 1004, UDT_NESTED_TAB = 1005 };
enum : int32_t { object_head_len = 3, varray_head_len = 9, ttable_head_len = 9 };
// Bit of a nested-table member cell's flags2 marking a deleted member.
enum : uint8_t { UDT_MEMBER_DELETED = 0x08 };

struct UdtView;
typedef bool (*UdtViewFn)(void* obj, UdtView* out);

struct UdtView {
    int32_t kind;                // UDT_OBJECT, UDT_VARRAY, UDT_NESTED_TAB
    TypeID elem_type;            // collections: element type id (user-defined id for objects)
    int32_t count;               // member cells
    LMVar* members;
    TType* const* member_types;  // objects: each member's type (null: CHAR text)
    TType* elem;                 // collections: the element type (null: by elem_type)
    UdtViewFn view_of;           // turns a member's object pointer into a view
};

// A checked packed value.
struct UdtPacked {
    const char* base;
    int32_t kind;   // 0, 1, 2
    int32_t width;
    int32_t head;   // 3 or 9
    TypeID elem;    // collections
    int32_t count;
    int64_t total;
    const char* data;
    int64_t data_len;
};
void udt_check(const char* p, int64_t avail, UdtPacked& out);
// Member i (from 0) of a checked value: its bytes and their count.
const char* udt_member(const UdtPacked& u, int i, int64_t& len);

// True when the cell holds an object value (not-NULL, descriptor, kind).
bool udt_holds_object(const LMVar* v);

// Length T(w) of the packed form; 0 for no value or another kind.
int get_udt_len(const UdtView* v);
// Writes the packed form into out (len bytes; 0: computed).
void pack_udt_data(const UdtView* v, char* out, int len);
// A view of a packed value of the given type, its cells in the current
// context; nested objects become views (member cells pointing at them).
// Null when the object's count differs from the type's attribute count.
UdtView* unpack_udt_view(const char* data, int len, TType* type);

// A packed value of len bytes made the stored form of a value of type:
// null unless it is one of type all the way down (its kind, an object's
// attribute count, a collection's element type and a varray's limit, every
// nested member of an object or collection type in turn), with every other
// member fitted as a stored column of its type is, then checked: a
// character string without its trailing blanks and zeros, a NUMERIC
// rounded to its declared scale, then its form and its declared length or
// precision (stored_form.h; bad bytes raise 71 as udt_check does). The
// result is data itself when no member changed, else a new value of the
// current context; *out_len is its length. A stored value that passes
// reads back as its column's type within its own bytes, and equal values
// pack alike. The bytes carry no type id: which type a statement's value
// is, is the analyser's to say.
const char* udt_stored_form(const char* data, int64_t len, TType* type, int64_t* out_len);

// Member access on a packed value of len bytes.
void get_object_field(const char* data, int len, int index, LMVar* cell);
void get_varray_field(const char* data, int len, int index, LMVar* cell);
void get_ttable_field(const char* data, int len, int index, LMVar* cell);
int32_t get_udt_type(const char* data);
int32_t get_udt_member_count(const char* data, int len);

// Comparison: 0 equal, -2 undecided (NULL or empty side), other unequal.
int member_value_cmp(LMVar* a, LMVar* b, TType* type);
int udt_cmp(const char* a, int alen, const char* b, int blen);
int udt_cmp(const UdtView* a, const UdtView* b);
int udt_cmp(const UdtView* a, const char* b, int blen);
void udt_e_cmp(SysFuncArgs* args, LMVar* result);
void udt_ne_cmp(SysFuncArgs* args, LMVar* result);
Operator* get_udt_operator(const char* symbol, TType* left, TType* right);

// Text form: [m1,m2,...], NULL members empty, nested objects bracketed.
bool udt2str(const UdtView* v, XString& out);
void udt_output(LMVar* value, DBC* session);
// A stored value read back from a backup: its packed bytes as they are. The
// row check (udt_stored_form) reads them before they are stored again.
void udt_restore(char* data, LMVar* result, int length, CharSet* charset);
// The text form of a value of that type: an object value as udt_output
// sends it, a packed value read through the type.
void udt_output_as(LMVar* value, TType* type, DBC* session);

// Fits one member to its type (CHAR trimmed and cut, NUMERIC to its
// modifier), and every member of a value to its type.
void check_udt_member(LMVar* cell, TypeID type, int typmod);
void check_udt_value(const UdtView* v, TType* type);
