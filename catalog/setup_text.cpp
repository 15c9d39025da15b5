// Splitting and replacing the small setup files.
#include "catalog/setup_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/memctx.h"

namespace {
// Walks a text with a cursor that the caller keeps between calls, yielding one word and its line
// number at a time.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool read_text(WordCursor* c, const char** word, size_t* len, int32_t* line) {
    while (c->p < c->end && is_blank(*c->p)) {
        if (*c->p == '\n') c->line++;
        c->p++;
    }
    // Trailing blanks end here too, so no empty word is ever returned.
    if (c->p >= c->end) return false;
    const char* s = c->p;
    while (c->p < c->end && !is_blank(*c->p)) c->p++;
    *word = s;
    *len = (size_t)(c->p - s);
    if (line) *line = c->line;
    return true;
}

char* word_dup(MemCtx* ctx, const char* word, size_t len) {
    char* r = (char*)mc_alloc_size(ctx, len + 1);
    memcpy(r, word, len);
    r[len] = 0;
    return r;
}
