// The procedural compiler as the SQL analyser sees it while it analyses
// embedded SQL and default expressions of a unit being compiled: the
// thread's current compiler with the package or object type it compiles.
//
// The compiler owns the record and the service; until it lands the record
// carries its leading fields, in the compiler's order, and the service is a
// weak declaration that callers test before use (absent: no compiler runs).
#pragma once

#include <cstdint>

#include "runtime/seam.h"
#include "types/core/ttype.h"

struct MemCtx;
struct Node;
struct PLPackage;
struct TObject;
struct TType;

struct Compiler {
    MemCtx* mem;
    PLPackage* package;     // package whose header or body is compiled, or null
    TObject* object_type;   // object type whose member bodies are compiled, or null
};


// The compiler running on this thread, or null.
__attribute__((weak)) Compiler* curr_compiler();
// Records that the unit being compiled depends on a user-defined type
// (object, varray or nested table) with the given action, when the type is
// stored in the catalog and no system object; other types record nothing.
__attribute__((weak)) void add_udt_depend_item(Compiler* compiler, TType* type, int action);
// The type of a variable of that name, searching the compiler's scopes from
// the innermost outwards; empty when no variable has the name.
__attribute__((weak)) DType get_var_dtype(Compiler* compiler, const char* name);
// The full type of an identifier expression in the compiler's current scope.
__attribute__((weak)) DType get_expr_dtype(Compiler* compiler, Node* ident);
// The first type of that name declared in the block being compiled by the
// running thread, or null.
LM_UP TType* get_local_type(const char* name);
