// The procedural compiler as the SQL analyser sees it while it analyses
// embedded SQL and default expressions of a unit being compiled: the
// thread's current compiler with the package or object type it compiles.
//
// The compiler owns the record and the service; until it lands the record
// carries its leading fields, in the compiler's order, and the service is a
// weak declaration that callers test before use (absent: no compiler runs).
#pragma once

#include <cstdint>

struct MemCtx;
struct PLPackage;
struct TObject;

struct Compiler {
    MemCtx* mem;
    PLPackage* package;     // package whose header or body is compiled, or null
    TObject* object_type;   // object type whose member bodies are compiled, or null
};


// The compiler running on this thread, or null.
__attribute__((weak)) Compiler* curr_compiler();
