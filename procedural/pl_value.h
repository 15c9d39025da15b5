// Composite values of procedural code: records, objects, varrays, nested
// tables and index-by tables. Each is a heap value whose first word is its
// tag, held by a value cell with VAR_DESC set and VAR_OWN_OBJ when the cell
// owns it (a collection reference: len 8, flags 0x0B).
//
// Storage places (a "mode"): 0 the thread's current context, 1 the package
// state pool proc_gmem, 2 the call memory (the interpreter's memory of the
// running call; the current context outside the interpreter). Every block
// carries its context's header, so a value is freed without knowing where
// it was made.
//
// Member cells use, besides the cell flags of types/core/lmvar.h, three bits
// of the second flag byte: PV_PKG (the cell's value lives in proc_gmem),
// PV_ASSIGNED (a record field that was assigned) and PV_DELETED (a deleted
// slot of a nested table or varray; the cell is otherwise zero).
//
// Invariants:
//  1. Nested table: blocks 0 .. ceil(capacity / 1000) - 1 exist;
//     count <= last <= capacity; a slot 1 .. last is a member (NULL or not)
//     or deleted.
//  2. Varray: count <= last <= limit; the members are inline.
//  3. Index-by table: items 0 .. count - 1 sorted by key, no two keys equal
//     under itab_key_cmp; cursor is a hint, checked before use.
//  4. A freed block has 0 in its first word, so a freed value reads as tag 0
//     and free_obj of it does nothing.
#pragma once

#include <cstdint>

struct LMVar;
struct MemCtx;

enum : int32_t { PLS_OBJECT = 1001, PLS_RECORD = 1003, PLS_VARRAY = 1004, PLS_TAB = 1005, PLS_ITAB = 1006 };
enum : uint8_t { PV_PKG = 0x01, PV_ASSIGNED = 0x02, PV_DELETED = 0x08 };
enum : int32_t { PLS_TAB_BLOCK = 1000, PLS_TAB_MAX_NEW = 100000, PLS_OBJ_MAX_ATTR = 32767 };

struct PlsObj {
    int32_t tag;
};
// type_db, type_id: the catalogue type a value was made as (0: a value of
// a type of the block, or of no type, as a table function's row). They are
// what tells two types of one shape apart where a value crosses into SQL
// or comes back from it (pls_value_fits).
struct PlsObject {
    int32_t tag;
    int16_t attr_count;
    int32_t* attr_tags;
    LMVar** attrs;
    int32_t type_db, type_id;
};
struct PlsRecord {
    int32_t tag;
    int16_t field_count;
    int16_t pad;
};  // field cells follow
struct PlsVarray {
    int32_t tag, elem_type, limit, count, last, type_db, type_id, pad;
};  // limit member cells follow
struct PlsTab {
    int32_t tag, elem_type, capacity, count, last, block_cap;
    int32_t type_db, type_id;
    LMVar** blocks;
};
struct ITabItem;
struct PlsITab {
    int32_t tag, value_type, item_cap, count, key_type, cursor;
    ITabItem** items;
};

inline LMVar* pls_fields(PlsRecord* r) { return (LMVar*)(r + 1); }
inline LMVar* pls_members(PlsVarray* v) { return (LMVar*)(v + 1); }

// The shared read-only NULL cell.
extern const LMVar const_null_var;

// The context of a storage mode; mode 1 falls back on the current context
// when the package pool is not made (a program without the interpreter's
// start).
MemCtx* pv_place(int mode);
MemCtx* pv_call_mem();

// ---- values (pl_value.cpp) ----
PlsObj* make_pls_object(int n, bool in_pkg);
// Records, for each attribute of an object of type that records none, the
// type it holds: a constructor's SELF, whose attributes the body assigns as
// values of their declared types. Nothing for a value of another shape.
struct TType;
void pls_tag_object(PlsObj* obj, TType* type);
// Marks an object, varray or nested table as a value of the catalogue type
// (db, id); nothing for another kind or id 0.
void pls_stamp(PlsObj* obj, int32_t db, int32_t id);
// The catalogue type an object, varray or nested table records (false: none).
bool pls_stamp_of(const PlsObj* obj, int32_t* db, int32_t* id);
PlsObj* make_pls_record(int n, bool in_pkg);
PlsObj* make_pls_varray(int n, bool in_pkg, int elem_type);
PlsObj* make_pls_tab(int n, bool in_pkg, int elem_type);
PlsObj* make_pls_itab(int key_type, bool in_pkg, int value_type);
// The member store of v into c under mode; keep_buf: an index-by value
// replaced by a value that is no object keeps its buffer.
void pv_store(LMVar* c, LMVar* v, int mode, bool keep_buf = false);
// A fresh cell t made a copy of s in ctx (objects cloned).
void pv_cell_copy(MemCtx* ctx, LMVar* t, const LMVar* s);
void set_rec_member(PlsObj* rec, int i, LMVar* v, int mode);
// A cell that owns obj (a collection reference).
void pv_own(LMVar* cell, PlsObj* obj, bool pkg);
// A borrowed view of m in r: r keeps its own buffer.
void pv_view(LMVar* r, const LMVar* m);
// An integer result (or NULL when null) in r, r cleared first.
void pv_int_result(LMVar* r, int32_t i, bool null);

// ---- nested tables and varrays (pl_coll.cpp) ----
void get_pls_tab_member(PlsObj* t, int i, LMVar* r);
void get_pls_varray_member(PlsObj* v, int i, LMVar* r);
LMVar* nth_tab_member(PlsObj* t, int i);
LMVar* nth_varray_member(PlsObj* v, int i);
void set_tab_member(PlsObj* t, int i, LMVar* v, int mode);
void set_varray_member(PlsObj* v, int i, LMVar* val, int mode);
void tab_append(PlsObj* t, int n, bool in_pkg);
void varray_append(PlsObj* v, int n, bool in_pkg);
PlsObj* tab_append_r(PlsObj* t, int fields, int n, bool in_pkg);
PlsObj* varray_append_r(PlsObj* v, int fields, int n, bool in_pkg);
void tab_append_copy(PlsObj* t, int n, int i, bool in_pkg);
void varray_append_copy(PlsObj* v, int n, int i, bool in_pkg);
void tab_trim(PlsObj* t, int n);
void varray_trim(PlsObj* v, int n);
void del_tab_member1(PlsObj* t, int i);
void del_tab_member(PlsObj* t, int i, int j);
void del_varray_member(PlsObj* v);
bool tab_member_exist(PlsObj* t, int i);
bool varray_member_exist(PlsObj* v, int i);
void tab_first(PlsObj* t, LMVar* r);
void tab_last(PlsObj* t, LMVar* r);
void tab_next(PlsObj* t, int i, LMVar* r);
void tab_prev(PlsObj* t, int i, LMVar* r);
void tab_first_at(PlsObj* t, const LMVar* start, LMVar* r);
// The same on varrays (the kinds share the slot rules).
void varray_first(PlsObj* v, LMVar* r);
void varray_last(PlsObj* v, LMVar* r);
void varray_next(PlsObj* v, int i, LMVar* r);
void varray_prev(PlsObj* v, int i, LMVar* r);
void varray_first_at(PlsObj* v, const LMVar* start, LMVar* r);

// ---- index-by tables (pl_itab.cpp) ----
int itab_key_cmp(const LMVar* a, const LMVar* b, int key_type);
// True for a key type the comparison table covers.
bool itab_key_type_ok(int key_type);
void get_pls_itab_member(PlsObj* t, const LMVar* k, LMVar* r);
void get_itab_member(PlsObj* t, const LMVar* k, LMVar* r);
void get_itab_udt_member(PlsObj* t, const LMVar* k, LMVar* r);
bool itab_member_exist(PlsObj* t, const LMVar* k);
void set_itab_member(PlsObj* t, LMVar* k, LMVar* v, int mode);
// t(k) as a container (kind PLS_RECORD, PLS_OBJECT, PLS_VARRAY, PLS_TAB or
// PLS_ITAB with a, b its shape words), made empty when missing or NULL.
void get_itab_container(PlsObj* t, bool in_pkg, int kind, int a, int b, const LMVar* k, LMVar* r);
// The value cell of t(k), a NULL item inserted when missing.
LMVar* get_itab_member_addr(PlsObj* t, const LMVar* k, bool in_pkg);
void del_itab_member(PlsObj* t, const LMVar* k1, const LMVar* k2);
void itab_first(PlsObj* t, LMVar* r);
void itab_last(PlsObj* t, LMVar* r);
void itab_next(PlsObj* t, const LMVar* k, LMVar* r);
void itab_prev(PlsObj* t, const LMVar* k, LMVar* r);
void itab_first_at(PlsObj* t, const LMVar* k, LMVar* r);
PlsObj* itab_append_r(PlsObj* t, int fields, bool in_pkg);
