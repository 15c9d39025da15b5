// Descriptors of user-defined and procedural types, which continue the TType
// record with their own fields, and the routines shared over all
// descriptors: deep copy, structural equality, preset storage length, full
// name and record field look-up.
//
// Kinds (type_id) and node tags: 1001 object (11); 1002, 1003, 1011 records
// (12); 1004 varray (14); 1005 nested table, 1006 index-by table (13); 1007
// cursor, 1008 ref cursor (15). The catalog head of the type catalog's own
// descriptors joins these layouts with that catalog.
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

struct Node;

// A record field or object attribute.
struct TField {
    const char* name;
    uint8_t flags[2];  // declaration flag bytes, compared together
    TType* type;
    int32_t typmod;
    Node* def;         // default expression or null
};

struct TObject : TType {
    int32_t store_kind;   // the supertype's kind (1001) or 0
    int32_t authid;       // 1 DEFINER, 2 CURRENT_USER
    int32_t attr_num;
    int32_t method_num;
    MemCtx* mem;
    MemCtx* body_mem;
    TObject* super;
    TField* attrs;
    void** methods;       // Procedure*, own methods in declaration order
    int32_t schema_id;    // for the full name
    int32_t udt_id;       // a type of the catalog: its id, database and owner; 0 for a local type
    int32_t udt_db;
    int32_t udt_owner;
    int32_t flags;        // bit 0 FINAL, bit 1 NOT INSTANTIABLE, as declared
    struct List* auth_chks;  // requirements of the compiled body (AuthChk)
};

struct TRecord : TType {
    int32_t field_num;
    TField* fields;
};

struct TVarray : TType {
    TType* elem;
    int32_t elem_typmod;
    int32_t limit;
    int32_t schema_id;
    int32_t udt_id;       // a type of the catalog: its id, database and owner; 0 for a local type
    int32_t udt_db;
    int32_t udt_owner;
};

struct TTable : TType {
    TType* elem;
    int32_t elem_typmod;
    int32_t count;        // nested tables: 1000
    TypeID key_type;      // index-by tables
    int32_t schema_id;
    int32_t udt_id;       // a type of the catalog: its id, database and owner; 0 for a local type
    int32_t udt_db;
    int32_t udt_owner;
};

struct TCursor : TType {
    TType* row_type;      // may be null (ref cursor)
};

// The element type number a collection's packed form records (as its
// constructors record it): a user-defined element type's catalog id, else
// the type's own number; 0 for none.
inline int32_t packed_elem_tag(const TType* t) {
    if (!t) return 0;
    switch (t->type_id) {
    case TYPE_OBJECT: return ((const TObject*)t)->udt_id;
    case TYPE_VARRAY: return ((const TVarray*)t)->udt_id;
    case TYPE_NESTED_TAB: return ((const TTable*)t)->udt_id;
    default: return (int32_t)t->type_id;
    }
}

// A copy of type owned by ctx (built-ins, records, collections, cursors), or
// type itself where nothing is copied (arrays of built-ins, references);
// null for null.
TType* clone_type(MemCtx* ctx, TType* type);
// Structural equality; false when either is null.
bool is_same_type(TType* a, TType* b);
// Preset storage bytes of a value of type under typmod.
int get_preset_dlen(TType* type, int typmod);
// SCHEMA.NAME of an object type, varray or nested table (a new text in the
// current context); the descriptor's own name for every other type.
char* get_type_full_name(TType* type);
// The first named field of a record matching name (catalog case rule); the
// empty DType {0, null, 0} when none.
DType get_field_dtype(TRecord* record, const char* name);
