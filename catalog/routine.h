// Stored routines and packages as their callers read them: the compiled
// routine (`Procedure`), its formal parameters (`FParam`) and the package
// (`PLPackage`), with the catalog services that open them and choose a
// member for a call.
//
// The code-object catalog owns these records and services
// (procedural/pl_objects.h; the routines' are built in
// procedural/proc_cata.cpp, the packages' in procedural/pack_cata.cpp). The records carry the
// fields their readers use, in the catalog's order. Callers below the
// catalog hold weak references: they test the address first and treat a
// missing service as "no routine of that name".
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "types/core/ttype.h"

struct List;
struct Node;
struct PLPackage;
struct TObject;
enum LockT : int32_t;

// Parameter modes of a formal parameter.
enum : int32_t { FPARAM_IN = 1, FPARAM_OUT = 2, FPARAM_INOUT = 3 };

// One formal parameter, in the memory of the routine it belongs to.
struct FParam {
    char* name;
    TType* type;       // a private copy
    Node* def;         // raw default expression (a private copy), or null
    int32_t len;       // length or precision from the type name
    int32_t mode;      // FPARAM_IN ...
    uint8_t flags[2];  // copied from the raw formal
};

// Member kinds of an object type's routines.
enum : int32_t { MEMBER_CONSTRUCTOR = 1, MEMBER_STATIC = 2, MEMBER_FUNC = 4 };

// A compiled stored procedure or function, a package member or an object
// type's method.
struct Procedure {
    LMDBObj head;        // object id (a package member: its ordinal), name, object type 7
    PLPackage* package;  // owning package, or null
    uint32_t tsql;       // parsed in the TSQL mode
    TType* ret_type;     // null: a procedure
    int32_t ret_len;     // length or precision of the return type
    List* params;        // FParam, in declared order
    int32_t rights;      // 1 DEFINER, 2 CURRENT_USER
    uint8_t body_only;   // a package routine its header does not declare
    uint8_t compiled;
    uint8_t pipelined;
    int32_t member_kind; // object-type methods: MEMBER_*; 0 otherwise
    TObject* object_type;  // the owning object type of a method, or null
    // The compiled image (procedural/interpreter/image.h), in the routine's
    // memory; tsql above is its language flag and rights its authid.
    int32_t* code;       // code words, 8 spare zero bytes after them
    int32_t code_len;    // words
    char* consts;        // constant area, 8 spare zero bytes after it
    int32_t consts_len;
    int32_t entry;       // index of the top-level body's header
    int32_t pos_num;
    struct CodeSrcPos* positions;  // sorted by first_ip
    int32_t var_num;
    struct PlVarInfo* var_info;
    int32_t site_num;
    struct PlTypeSite* type_sites;  // sorted by ip
    List* auth_chks;     // AuthChk requirements rechecked at every call
    uint8_t valid;       // the image is complete; an invalid one never runs
    // The image goes with a statement's memory, not through its owner's
    // release (WITH FUNCTION): its statements keep no plans.
    uint8_t keeps_no_plans;
    // Given when the record is made (next_routine_serial), never reused:
    // what holds on to a routine across statements (a debugger's
    // breakpoint) tells a recompiled routine from the one it saw, whose
    // record's address a new one may take.
    uint64_t serial;
};

inline uint64_t routine_serial_counter = 0;
inline uint64_t next_routine_serial() { return __atomic_add_fetch(&routine_serial_counter, 1, __ATOMIC_RELAXED); }

// A package variable (or cursor) with its address: slot | package id << 12
// (| bit 30 for a system package of database 1). decl is its declaration
// (VarDef or CursorDef) in the package's memory: the header's live as long
// as the package, the body's until the next body compilation.
struct PackVar {
    char* name;
    TType* type;
    int32_t typmod;
    int32_t addr;
    uint8_t constant;
    uint8_t not_null;
    uint8_t is_private;  // declared by the body
    Node* decl;
};

// A compiled package: its header's and body's declarations and
// member routines.
struct PLPackage {
    LMDBObj head;        // package id, name, schema, object type 18
    MemCtx* code_mem;
    Procedure* init;     // "$INIT"
    List* vars;          // PackVar: the header's, then the body's private ones
    List* procs;         // member routines (Procedure)
    List* types;         // TType declared in the package header
    int32_t var_num;     // package variables: cells of a session's instance
    int32_t rights;      // 1 DEFINER, 2 CURRENT_USER
    List* auth_chks;     // AuthChk requirements rechecked at every member call
    List* spec_auth_chks;  // the header's own (the types it names), in its memory: part of every body's
    List* exceptions;    // ExceptionDef of the header, in its memory
    uint8_t all_ok;      // the last body compilation compiled every routine
    struct PackDecl* spec;  // the parsed header, in the package's memory
};

// The services that open these records and choose a member for a call are
// the code-object catalog's: procedural/pl_objects.h.
