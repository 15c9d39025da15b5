// What the SQL analyser asks of the compiler running on its thread: the
// compiler itself, a variable's type and an expression's type. Kept in a
// file of their own so that a program that brings its own versions (the
// analyser's tests do) links without this one.
#include "procedural/compiler/comp_int.h"

Compiler* curr_compiler() { return pl_cur_compiler; }

DType get_var_dtype(Compiler* c, const char* name) {
    VarRef r = c ? lookup_var(c, name) : VarRef{};
    if (!r.found || !r.type) return DType{TYPE_NONE, nullptr, 0};
    return DType{r.addr, r.type, r.typmod};
}

DType get_expr_dtype(Compiler* c, Node* expr) { return c && expr ? probe_type(c, expr) : no_type(); }
