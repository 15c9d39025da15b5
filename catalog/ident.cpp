// Identifier quoting.
#include "catalog/ident.h"

#include <cstring>

#include "memory/memctx.h"

char* std_name(const char* name, char* out) {
    char* w = out;
    *w++ = '"';
    for (const char* p = name; *p; p++) {
        if (*p == '"') {
            *w++ = '"';
            *w++ = '"';
        } else if (*p == '.') {
            *w++ = '"';
            *w++ = '.';
            *w++ = '"';
        } else {
            *w++ = *p;
        }
    }
    *w++ = '"';
    *w = 0;
    return out;
}

char* std_name(MemCtx* mem, const char* name) {
    size_t n = strlen(name);
    return std_name(name, (char*)mc_alloc(mem, (uint32_t)(3 * n + 3)));
}
