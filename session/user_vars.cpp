// User variables and session context (user_vars.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "procedural/pl_objects.h"
#include "session/user_vars.h"

#include <strings.h>

#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "types/core/seams.h"

static MemCtx* mem_of(DBC* d) { return d->mem ? d->mem : curr_mem(); }

static char* copy_text(DBC* d, const char* s, size_t n) {
    char* t = (char*)mc_alloc_size(mem_of(d), n + 1);
    memcpy(t, s, n);
    t[n] = 0;
    return t;
}

// Frees what the value owns (buffer or procedural object) and clears it;
// the entry stays.
static void release_value(LMVar* v) {
    if (v->buf) {
        mc_free(v->buf);
        v->buf = nullptr;
    // Harmless when free_obj is absent: no object value exists (types are refused at CREATE), and an owned LOB
    // descriptor is a block of a context, released with it.
    } else if ((v->flags & VAR_DESC) && (v->flags2 & VAR_OWN_OBJ) && v->value.ptr && free_obj) {
        free_obj(v->value.ptr);
    }
    v->len = 0;
    v->flags = 0;
    v->flags2 = 0;
    v->buf_size = 0;
    v->value.u8 = 0;
}

SessionVarEntry* get_session_var(DBC* d, const char* name, int len, char) {
    if (!d || len < 0) return nullptr;
    for (SessionVarEntry* e = (SessionVarEntry*)d->session_vars; e; e = e->next)
        if ((int)strlen(e->name) == len && !strncasecmp(e->name, name, (size_t)len)) return e;
    return nullptr;
}

SessionVarEntry* create_session_var(DBC* d, const char* name, int len) {
    if (SessionVarEntry* e = get_session_var(d, name, len, 0)) {
        release_value(&e->value);
        e->type_letter = 0;
        return e;
    }
    SessionVarEntry* e = (SessionVarEntry*)mc_alloc0(mem_of(d), sizeof(SessionVarEntry));
    e->name = copy_text(d, name, (size_t)len);
    e->next = (SessionVarEntry*)d->session_vars;
    d->session_vars = e;
    return e;
}

int del_session_var(DBC* d, const char* name, int len) {
    for (SessionVarEntry** p = (SessionVarEntry**)&d->session_vars; *p; p = &(*p)->next) {
        SessionVarEntry* e = *p;
        if ((int)strlen(e->name) != len || strncasecmp(e->name, name, (size_t)len)) continue;
        *p = e->next;
        release_value(&e->value);
        mc_free(e->name);
        return 1;
    }
    return 0;
}

void del_all_session_var(DBC* d) {
    for (SessionVarEntry* e = (SessionVarEntry*)d->session_vars; e; e = e->next) {
        release_value(&e->value);
        mc_free(e->name);
    }
    d->session_vars = nullptr;
}

void update_variable(const char* name, const LMVar* src, int32_t type_id) {
    Thd* t = curr_thd();
    DBC* d = t ? t->dbc : nullptr;
    if (!d) return;
    // An object value is copied only by the object service, and before the
    // variable is touched: without the service, or for a value it cannot
    // copy, the assignment is refused and the old value stays.
    void* copy = nullptr;
    if (src->flags & VAR_DESC) {
        copy = clone_obj ? clone_obj(mem_of(d), src->value.ptr) : nullptr;
        if (!copy) lm_raise(3, ERR_NO_SUPPORT);
    }
    // The buffer survives create_session_var's release only when we keep it.
    SessionVarEntry* e = get_session_var(d, name, (int)strlen(name), 0);
    char* keep = nullptr;
    uint32_t keep_size = 0;
    if (e && e->value.buf) {
        keep = e->value.buf;
        keep_size = e->value.buf_size;
        e->value.buf = nullptr;
    }
    e = create_session_var(d, name, (int)strlen(name));
    e->type_id = type_id;
    LMVar* v = &e->value;
    if (src->flags & VAR_DESC) {
        if (keep) mc_free(keep);
        v->len = src->len;
        v->value.ptr = copy;
        v->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        v->flags2 = VAR_OWN_OBJ;
        return;
    }
    uint32_t n = src->len;
    const char* data = var_data((LMVar*)src);
    if (n > 8) {
        if (!keep || keep_size < n + 1) {
            if (keep) mc_free(keep);
            uint32_t size = keep ? 2 * n + 1 : n + 1;
            keep = (char*)mc_alloc(mem_of(d), size);
            keep_size = size;
        }
        memcpy(keep, data, n);
        keep[n] = 0;
        v->buf = keep;
        v->buf_size = keep_size;
        v->value.ptr = keep;
        v->flags = VAR_OUT_LINE;
    } else {
        // Up to 8 bytes sit in the cell; a buffer already made stays for a
        // later long value.
        v->buf = keep;
        v->buf_size = keep_size;
        memcpy(v->value.bytes, data, n);
    }
    v->len = n;
    v->flags |= src->flags & VAR_NOT_NULL;
}

void set_session_context(DBC* d, const char* ns, const char* attr, const char* value) {
    if (ContextEntry* e = get_session_context(d, ns, attr)) {
        mc_free(e->value);
        e->value = copy_text(d, value, strlen(value));
        return;
    }
    ContextEntry* e = (ContextEntry*)mc_alloc0(mem_of(d), sizeof(ContextEntry));
    e->name_space = copy_text(d, ns, strlen(ns));
    e->attribute = copy_text(d, attr, strlen(attr));
    e->value = copy_text(d, value, strlen(value));
    e->next = (ContextEntry*)d->context_list;
    d->context_list = e;
}

ContextEntry* get_session_context(DBC* d, const char* ns, const char* attr) {
    for (ContextEntry* e = (ContextEntry*)d->context_list; e; e = e->next)
        if (!strcasecmp(e->name_space, ns) && !strcasecmp(e->attribute, attr)) return e;
    return nullptr;
}
