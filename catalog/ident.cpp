// Identifier quoting.
#include "catalog/ident.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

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
    // A full stop costs the most, three bytes, and the outer quotes and terminator add three: "."
    // becomes five characters and a null, 6 = 3 * 1 + 3.
    return std_name(name, (char*)mc_alloc(mem, (uint32_t)(3 * n + 3)));
}

namespace {
void check_part(size_t n) {
    enum { PART_MAX = 128 };
    // n excludes the terminator, so 127 bytes pass and 128 raise.
    if (n >= PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)PART_MAX);  // 名字超长(超过%d字节)
}
}  // namespace

// The returned part points into name and lives only as long as it does; ".t" gives an empty
// schema, not null.
const char* split_schema_name(const char* name, char** schema) {
    *schema = nullptr;
    const char* dot = strchr(name, '.');
    if (dot) {
        size_t sl = (size_t)(dot - name);
        char* s = (char*)mc_alloc(curr_mem(), (uint32_t)sl + 1);
        memcpy(s, name, sl);
        s[sl] = 0;
        *schema = s;
        // Tested before the lengths, so a second full stop raises this error even when a part is
        // too long.
        if (strchr(dot + 1, '.')) lm_raise(3, OBJ_NAME_ERR, s);  // 对象名%s错误
        check_part(sl);
        name = dot + 1;
    }
    check_part(strlen(name));
    return name;
}
