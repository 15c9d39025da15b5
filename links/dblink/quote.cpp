// Quoted identifiers for the remote SQL (quote.h).
#include "links/dblink/quote.h"

#include <cstring>

#include "memory/memctx.h"

namespace {
// Writes the quoted form of n bytes of name at out; returns the end.
char* put_quoted(char* out, const char* name, size_t n) {
    *out++ = '"';
    for (size_t i = 0; i < n; i++) {
        if (name[i] == '"') *out++ = '"';
        *out++ = name[i];
    }
    *out++ = '"';
    return out;
}
}  // namespace

char* quote_ident(MemCtx* mem, const char* name) {
    size_t n = strlen(name);
    char* out = (char*)mc_alloc(mem, (uint32_t)(2 * n + 3));
    *put_quoted(out, name, n) = 0;
    return out;
}

char* quote_object(MemCtx* mem, const char* object) {
    size_t n = strlen(object);
    // Every byte doubled at worst, two quotes per part (parts <= n + 1).
    char* out = (char*)mc_alloc(mem, (uint32_t)(4 * n + 4));
    char* p = out;
    const char* part = object;
    for (;;) {
        const char* dot = strchr(part, '.');
        size_t l = dot ? (size_t)(dot - part) : strlen(part);
        p = put_quoted(p, part, l);
        if (!dot) break;
        *p++ = '.';
        part = dot + 1;
    }
    *p = 0;
    return out;
}
