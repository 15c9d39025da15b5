// Session variables and the sequence functions (str_sess.h).
//
// A session's variables live in its own memory context and are touched only
// by the task thread serving the session, so nothing here locks. The
// setters never raise for a missing session or name: they answer FALSE,
// the getters an empty text or NULL.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "procedural/pl_objects.h"
#include "types/string/str_sess.h"

#include <cstring>

#include "catalog/cata_obj.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/user_vars.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "catalog/sequence.h"
#include "catalog/schema.h"
#include "catalog/cache.h"
#include "catalog/auth.h"

namespace {

enum {
    ERR_SCHEMA_INVALID = 103,   // 4008 当前模式无效
    ERR_SEQ_NO_EXIST_IDX = 199, // 7002 序列值发生器%s不存在
    ERR_NAME_LONG = 305,        // 19077 名字超长(超过%d字节)
    ERR_NO_RIGHT = 168,         // 18012 权限不够
    NAME_PART_MAX = 128,
    OBJ_KIND_SEQUENCE = 8,
    ACTION_SELECT = 2,
};

DBC* session() {
    Thd* t = curr_thd();
    return t ? t->dbc : nullptr;
}

MemCtx* session_mem(DBC* d) { return d->mem ? d->mem : curr_mem(); }

// The name argument: false for NULL or an empty text.
bool name_arg(SysFuncArgs* a, const char*& name, int& len) {
    LMVar* v = &a->args[0];
    if (var_is_null(v) || v->len == 0) return false;
    name = var_data(v);
    len = (int)v->len;
    return true;
}

// The variable to set, its value released (a text buffer of its own kept in
// *keep for reuse); null when there is nothing to set.
SessionVarEntry* var_to_set(SysFuncArgs* a, char kind, char** keep, uint32_t* keep_size) {
    DBC* d = session();
    const char* name;
    int len;
    if (!d || !create_session_var || !name_arg(a, name, len)) return nullptr;
    if (keep && get_session_var) {
        SessionVarEntry* old = get_session_var(d, name, len, 0);
        if (old && old->value.buf) {
            *keep = old->value.buf;
            *keep_size = old->value.buf_size;
            old->value.buf = nullptr;
            old->value.buf_size = 0;
        }
    }
    SessionVarEntry* e = create_session_var(d, name, len);
    if (e) e->type_letter = (uint8_t)kind;
    return e;
}

// SET_FVAR, SET_DVAR, SET_IVAR: the value's length, flags and slot as they
// are (NULL stays NULL).
void set_fixed(SysFuncArgs* a, LMVar* r, char kind) {
    SessionVarEntry* e = var_to_set(a, kind, nullptr, nullptr);
    if (!e) {
        set_bool(r, false);
        return;
    }
    LMVar* v = &a->args[1];
    e->value.len = v->len;
    e->value.flags = v->flags;
    e->value.value = v->value;
    e->value.flags2 &= (uint8_t)~VAR_OWN_OBJ;
    set_bool(r, true);
}

// A getter's result: the stored cell as it is; a long text is not copied.
bool get_value(SysFuncArgs* a, LMVar* r) {
    DBC* d = session();
    const char* name;
    int len;
    if (!d || !get_session_var || !name_arg(a, name, len)) return false;
    SessionVarEntry* e = get_session_var(d, name, len, 0);
    if (!e) return false;
    r->len = e->value.len;
    r->flags = e->value.flags;
    r->value = e->value.value;
    r->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    return true;
}

}  // namespace

void set_svar(SysFuncArgs* a, LMVar* r) {
    char* keep = nullptr;
    uint32_t keep_size = 0;
    SessionVarEntry* e = var_to_set(a, 'S', &keep, &keep_size);
    if (!e) {
        set_bool(r, false);
        return;
    }
    DBC* d = session();
    LMVar* v = &a->args[1];
    LMVar* s = &e->value;
    if (v->flags & VAR_DESC) {
        if (keep) mc_free(keep);
        void* obj = clone_obj ? clone_obj(session_mem(d), v->value.ptr) : nullptr;
        if (!obj) lm_raise(3, ERR_NO_SUPPORT);
        s->value.ptr = obj;
        s->len = v->len;
        s->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        s->flags2 = VAR_OWN_OBJ;
        set_bool(r, true);
        return;
    }
    uint32_t n = var_is_null(v) ? 0 : v->len;
    const char* data = var_data(v);
    if (n > 8) {
        // The variable's own buffer: room for the text and a zero byte the
        // first time, twice the text when it has become too small.
        if (!keep || keep_size < n + 1) {
            uint32_t size = keep ? 2 * n + 1 : n + 1;
            if (keep) mc_free(keep);
            keep = (char*)mc_alloc(session_mem(d), size);
            keep_size = size;
        }
        memcpy(keep, data, n);
        keep[n] = 0;
        s->value.ptr = keep;
        s->flags = VAR_OUT_LINE;
    } else {
        if (n) memcpy(s->value.bytes, data, n);
        s->flags = 0;
    }
    s->buf = keep;
    s->buf_size = keep_size;
    s->len = n;
    s->flags |= v->flags & VAR_NOT_NULL;
    set_bool(r, true);
}

void set_fvar(SysFuncArgs* a, LMVar* r) { set_fixed(a, r, 'F'); }
void set_dvar(SysFuncArgs* a, LMVar* r) { set_fixed(a, r, 'R'); }
void set_ivar(SysFuncArgs* a, LMVar* r) { set_fixed(a, r, 'I'); }

void get_svar(SysFuncArgs* a, LMVar* r) {
    if (get_value(a, r)) return;
    // Harmless when absent: no object value exists (types are refused at CREATE), and an owned LOB descriptor is a
    // block of a context, released with it.
    if ((r->flags & VAR_DESC) && (r->flags2 & VAR_OWN_OBJ) && r->value.ptr && free_obj) free_obj(r->value.ptr);
    r->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    r->len = 0;
    r->flags = VAR_NOT_NULL;
    r->value.u8 = 0;
}

void get_fvar(SysFuncArgs* a, LMVar* r) {
    if (!get_value(a, r)) SetNull(r);
}
void get_dvar(SysFuncArgs* a, LMVar* r) {
    if (!get_value(a, r)) SetNull(r);
}
void get_ivar(SysFuncArgs* a, LMVar* r) {
    if (!get_value(a, r)) SetNull(r);
}

void clr_sess_vars(SysFuncArgs*, LMVar* r) {
    if (DBC* d = session(); d && del_all_session_var) del_all_session_var(d);
    set_bool(r, true);
}

void next_seq_val(SysFuncArgs* a, LMVar* r) {
    Sequence* (*open_by_id)(int32_t, int32_t) = open_sequence;
    if (!open_by_id || !get_next_seq_val) lm_raise(3, ERR_NO_SUPPORT);  // a program without the catalog
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) {
        SetNull(r);
        return;
    }
    int32_t db = a->args[0].value.i4;
    Sequence* seq = open_by_id(db, a->args[1].value.i4);
    if (!seq) {
        SetNull(r);
        return;
    }
    // The right to draw from the sequence, as NEXTVAL('s') checks it: ids
    // alone must not advance a sequence of another owner.
    const LMDBObj* h = (const LMDBObj*)seq;
    Thd* t = curr_thd();
    if (!sys_check_auth || !sys_check_auth(db, t ? t->user_id : 0, h->obj_id, h->schema_id, h->owner_id,
                                           OBJ_KIND_SEQUENCE, ACTION_SELECT))
        lm_raise(3, ERR_NO_RIGHT);  // 权限不够
    set_i8(r, get_next_seq_val(seq));
}

void last_seq_val(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) {
        SetNull(r);
        return;
    }
    if (v->len == 0) lm_raise(3, ERR_SEQ_NAME);  // 序列值发生器的名字错误 (7003)
    const char* text = var_data(v);
    uint32_t n = v->len;
    const char* dot = (const char*)memchr(text, '.', n);
    Thd* t = curr_thd();
    int32_t db = t ? t->db_id : 0;
    int32_t schema = t ? t->schema_id : 0;
    const char* name = text;
    uint32_t name_len = n;
    if (dot) {
        if (dot == text) lm_raise(3, ERR_SCHEMA_INVALID);  // 当前模式无效
        uint32_t sl = (uint32_t)(dot - text);
        if (sl >= NAME_PART_MAX) lm_raise(3, ERR_NAME_LONG, (int)NAME_PART_MAX);
        char sname[NAME_PART_MAX];
        memcpy(sname, text, sl);
        sname[sl] = 0;
        schema = get_schema_id ? get_schema_id(db, sname) : 0;
        if (schema == 0) lm_raise(3, SCHEMA_NOT_EXIST, sname);  // 模式%s不存在
        name = dot + 1;
        name_len = n - sl - 1;
    }
    if (name_len >= NAME_PART_MAX) lm_raise(3, ERR_NAME_LONG, (int)NAME_PART_MAX);
    char sq[NAME_PART_MAX];
    memcpy(sq, name, name_len);
    sq[name_len] = 0;
    ObjInfo info{};
    bool (*by_name)(int32_t, int32_t, const char*, ObjInfo*) = cache_get_obj_info;
    if (!by_name || !get_last_seq_val || !by_name(db, schema, sq, &info) ||
        info.obj_type != OBJ_SEQUENCE)
        lm_raise(3, ERR_SEQ_NO_EXIST_IDX, sq);  // 序列值发生器%s不存在
    info.obj_name = sq;
    set_i8(r, get_last_seq_val(&info));
}
