// Stored routines and packages as their callers read them: the compiled
// routine (`Procedure`), its formal parameters (`FParam`) and the package
// (`PLPackage`), with the catalog services that open them and choose a
// member for a call.
//
// The code-object catalog owns these records and services. Until it lands
// the records carry the fields their readers use, in the catalog's order,
// and the services are declared with their owner's names and signatures and
// no body. They are weak references: every caller tests the address first
// and treats a missing service as "no routine of that name".
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "types/core/ttype.h"

struct List;
struct Node;
struct PLPackage;
struct TObject;
enum LockT : int32_t;

#define ROUTINE_SEAM __attribute__((weak))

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
    List* auth_chks;     // AuthChk requirements rechecked at every call
    uint8_t valid;       // the image is complete; an invalid one never runs
};

// A compiled package: its header's and body's declarations and
// member routines.
struct PLPackage {
    LMDBObj head;        // package id, name, schema, object type 18
    MemCtx* code_mem;
    Procedure* init;     // "$INIT"
    List* vars;
    List* procs;         // member routines (Procedure)
    List* types;         // TType declared in the package header
    int32_t var_num;     // package variables: cells of a session's instance
    int32_t rights;      // 1 DEFINER, 2 CURRENT_USER
    List* auth_chks;     // AuthChk requirements rechecked at every member call
};

// The routine of that schema (<= 0: the current one) and name, compiled,
// under an object lock of mode; null when the name is no routine (an error
// may be recorded on the thread).
ROUTINE_SEAM Procedure* open_procedure(int db, int schema, const char* name, LockT mode);
// The package of that schema and name with its header and body
// compiled; null when there is none.
ROUTINE_SEAM PLPackage* open_package(int db, int schema, const char* name, LockT mode);
// The package of that id in the database, compiled, under an object lock of
// mode; null when there is none (a package marked invalid raises 897).
ROUTINE_SEAM PLPackage* open_package(int db, int package_id, LockT mode);
// The member routine of the package whose name matches and whose formal
// parameters best fit the actuals (RParam nodes with their analysed types);
// null when none fits.
ROUTINE_SEAM Procedure* get_pack_member_proc(PLPackage* package, const char* name, List* actuals);
// The method of the object type (its supertypes searched too) of that name
// whose member kind is in kinds and whose parameters best fit the actuals;
// null when none.
ROUTINE_SEAM Procedure* get_member_func(TObject* type, const char* name, int32_t kinds, List* actuals);
// Compiles the function of a statement's WITH FUNCTION clause and stores it
// on the statement's outermost block, where calls of its name find it.
struct Query;
ROUTINE_SEAM void create_with_function(Query* outermost, Node* node);
// An object type's attribute as {index, type, length}; {0, null, 0} when
// it has none of that name.
ROUTINE_SEAM DType get_member_var_info(TObject* type, const char* name);
