// The argument and OUT-value helpers shared by the built-in handlers.
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "procedural/proc_env.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "types/string/strconv.h"

namespace {
// Read through by handlers, never written by them; cleared before each use
// in case a caller wrote into it. One per thread.
thread_local LMVar null_cell;
}

LMVar* bl_arg(SysFuncArgs* a, int i) {
    if (!a || i < 0 || i >= a->argc || !a->args) {
        memset((void*)&null_cell, 0, sizeof null_cell);
        return &null_cell;
    }
    LMVar* v = &a->args[i];
    // A reference to a reference is followed to the real variable.
    for (int hops = 0; (v->flags & PL_ARG_REF) && v->value.ptr && hops < 8; hops++) v = (LMVar*)v->value.ptr;
    return v;
}

int32_t bl_i4(SysFuncArgs* a, int i) {
    LMVar* v = bl_arg(a, i);
    if (var_is_null(v)) return 0;
    // Integer cells of every width hold their value sign-extended in the
    // whole slot (set_i1 .. set_i8).
    return (int32_t)v->value.i8;
}

LMVar* bl_out(SysFuncArgs* a, int i) {
    if (!a || i < 0 || i >= a->argc || !(a->args[i].flags & PL_ARG_REF) || !a->args[i].value.ptr)
        lm_raise(3, 578);
    return bl_arg(a, i);
}

MemCtx* bl_out_mem(const LMVar* t) { return (t->flags2 & PV_PKG) && proc_gmem ? proc_gmem : curr_mem(); }

// Frees what the variable owns, keeping its package mark.
static void release_target(LMVar* t) {
    uint8_t pkg = t->flags2 & PV_PKG;
    ReleaseVar(t);
    t->flags2 = pkg;
}

void bl_out_null(LMVar* t) { release_target(t); }

void bl_out_bytes(LMVar* t, const void* p, uint32_t n) {
    MemCtx* mem = bl_out_mem(t);
    release_target(t);
    if (n <= 8) {
        uint64_t tmp = 0;
        if (n) memcpy(&tmp, p, n);
        t->value.u8 = tmp;
        t->flags = VAR_NOT_NULL;
    } else {
        t->buf = (char*)mc_alloc(mem, n + 1);
        t->buf_size = n + 1;
        memcpy(t->buf, p, n);
        t->buf[n] = 0;
        t->value.ptr = t->buf;
        t->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    t->len = n;
}

void bl_out_obj(LMVar* t, PlsObj* o) {
    bool pkg = t->flags2 & PV_PKG;
    release_target(t);
    pv_own(t, o, pkg);
    if (pkg) t->flags2 |= PV_PKG;
}

DBC* bl_session() {
    Thd* t = curr_thd();
    return t ? t->dbc : nullptr;
}

char* bl_utf8_arg(SysFuncArgs* a, int i, int* out_len) {
    LMVar* v = bl_arg(a, i);
    if (var_is_null(v)) return nullptr;
    DBC* d = bl_session();
    const CharSet* db = d && d->db_charset ? d->db_charset : &lm_charset_utf8_general_ci;
    int n = 0;
    char* s;
    if (v->len == 0) {
        s = (char*)mc_alloc(curr_mem(), 1);
        s[0] = 0;
    } else {
        s = strconv(curr_mem(), db, &lm_charset_utf8_general_ci, var_data(v), (int)v->len, &n);
    }
    if (out_len) *out_len = n;
    return s;
}

// The identity that asks: the session's login user when there is a session
// (a definer-rights wrapper runs as its owner, which must not lend its
// rights to the caller), else the thread's user.
int32_t bl_asking_user() {
    Thd* t = curr_thd();
    if (t->dbc) return t->dbc->user_id;
    return t->user_id;
}

bool bl_is_sys_admin() { return curr_thd()->db_id == 1 && bl_asking_user() == 1; }

void bl_need_sys_admin() {
    if (curr_thd()->db_id != 1) lm_raise(3, ERR_NEED_SYS_DB);
    if (bl_asking_user() != 1) lm_raise(3, ERR_NO_AUTH);
}
