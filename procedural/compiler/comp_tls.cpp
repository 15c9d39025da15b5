// The compiler running on this thread and the lookup of the types its
// block declares, kept apart from the rest of the compiler: the type
// catalog's name resolution reaches them from every program that resolves
// a type name, and they need nothing else of the compiler.
#include <strings.h>

#include "memory/list.h"
#include "procedural/compiler/comp_int.h"

thread_local Compiler* pl_cur_compiler;

TType* get_local_type(const char* name) {
    Compiler* c = pl_cur_compiler;
    if (!c || !name) return nullptr;
    for (List* l = c->local_types; l; l = l->next) {
        TType* t = (TType*)l->datum.ptr;
        if (t->name && strcasecmp(t->name, name) == 0) return t;
    }
    return nullptr;
}
