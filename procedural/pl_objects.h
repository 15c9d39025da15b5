// The run-time objects of the procedural language as the SQL executors see
// them: records and collections (varrays, nested tables, index-by tables)
// that INTO targets fill. The interpreter owns them; until they land these
// services are weak declarations without a body, and a caller that needs
// one refuses (19067) before it changes anything.
#pragma once

#include <cstdint>

struct PlsObj;
struct LMVar;

// A new record value of n fields (global: in the procedural global memory);
// named apart from the storage layer's make_record of row records.
__attribute__((weak)) PlsObj* make_pl_record(int field_count, bool global);
// Field i of a record: its value cell.
__attribute__((weak)) LMVar* pls_rec_field(PlsObj* record, int i);
// Empties a collection, record or object value in place.
__attribute__((weak)) void clr_obj(PlsObj* obj);
// Appends a copy of value to a varray (within its capacity), a nested table
// or an index-by table.
__attribute__((weak)) void append_varray_with_data(PlsObj* varray, LMVar* value, bool global);
__attribute__((weak)) void append_tab_with_data(PlsObj* table, LMVar* value, bool global);
__attribute__((weak)) void append_itab_with_data(PlsObj* table, LMVar* value, bool global);
// Appends a new empty record of field_count fields to a varray or nested
// table and returns it.
__attribute__((weak)) PlsObj* append_set_new_rec(PlsObj* collection, int unused, int field_count, bool global);
