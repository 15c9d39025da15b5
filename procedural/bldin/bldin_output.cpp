// Lines sent to the client in the middle of a statement, and the session's
// context entries. Both act on the calling session and do nothing to it on
// a thread without one (a job or a server task).
#include <cstring>

#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/user_vars.h"
#include "types/string/strconv.h"

// An informational message: "M", the length as 4 bytes big-endian, the
// text in the client's character set. Flushed at once, so the lines reach
// the client in call order before the statement's own reply.
void bldin_putline(SysFuncArgs* a, LMVar* r) {
    DBC* d = bl_session();
    if (d && d->send) {
        LMVar* v = bl_arg(a, 0);
        const char* text = "NULL";
        int n = 4;
        char* conv = nullptr;
        if (!var_is_null(v)) {
            text = var_data(v);
            n = (int)v->len;
            if (n > 0 && d->client_charset && d->db_charset && d->client_charset != d->db_charset) {
                conv = strconv(curr_mem(), d->db_charset, d->client_charset, text, n, &n);
                text = conv;
            }
        }
        char head[5] = {'M', (char)((uint32_t)n >> 24), (char)((uint32_t)n >> 16), (char)((uint32_t)n >> 8),
                        (char)n};
        d->send(d, head, 5);
        if (n > 0) d->send(d, text, n);
        if (conv) mc_free(conv);
        if (d->flush) d->flush(d);
    }
    set_bool(r, true);
}

void bldin_set_context(SysFuncArgs* a, LMVar* r) {
    DBC* d = bl_session();
    if (!d) {
        set_bool(r, false);
        return;
    }
    for (int i = 0; i < 3; i++) {
        LMVar* v = bl_arg(a, i);
        if (var_is_null(v) || v->len == 0) lm_raise(3, 1179);
    }
    // The texts are NUL-terminated copies: a cell's bytes need not be.
    char* s[3];
    for (int i = 0; i < 3; i++) {
        LMVar* v = bl_arg(a, i);
        s[i] = (char*)mc_alloc(curr_mem(), v->len + 1);
        memcpy(s[i], var_data(v), v->len);
        s[i][v->len] = 0;
    }
    set_session_context(d, s[0], s[1], s[2]);
    for (char* p : s) mc_free(p);
    set_bool(r, true);
}
