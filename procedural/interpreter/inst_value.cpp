// Constant, load, store and conversion instructions.
//
// Constants point into the constant area, which outlives every frame of
// the routine (a LOB constant is a descriptor over it); loads push
// non-owning copies; stores into frame variables move a value that owns its
// storage and copy any other into the variable's own buffer; stores into
// package variables always copy into proc_gmem, which outlives the request.
#define LM_CALL_UP  // bit-string casts and object copies belong to other layers (runtime/seam.h)
#include <cstring>

#include "charset/charset.h"
#include "procedural/interpreter/image.h"
#include "procedural/pl_objects.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "runtime/error.h"
#include "session/request.h"
#include "procedural/proc_env.h"
#include "types/binary/binary.h"
#include "types/core/cast.h"
#include "types/core/seams.h"
#include "types/numeric/decimal.h"

extern bool str_trunc_warning;

static LMVar* push(Run& r) {
    LMVar* c = &r.stack[r.sp++];
    memset((void*)c, 0, sizeof *c);
    return c;
}

// A store's target: a frame slot, an up-level slot, a package variable or a
// reference's target; null when a reference has none (the value is then
// dropped). Resolved before the value is popped: a package's first
// reference runs $INIT above the published stack top.
static LMVar* target(Run& r, const int32_t* w) { return pl_resolve(r, w[1]); }

// A package variable's data lives in proc_gmem, which outlives the request.
static bool pkg_target(const int32_t* w, const LMVar* t) {
    return w[1] > PL_LOCAL_MAX || (t->flags2 & PL_VAR_PKG);
}
static MemCtx* mem_of(Run& r, bool pkg) { return pkg ? proc_gmem : r.ex->mem; }

// Frees what t owns and zeroes it, keeping its package-cell mark.
static void free_target(LMVar* t) {
    uint8_t pkg = t->flags2 & PL_VAR_PKG;
    ReleaseVar(t);
    t->flags2 = pkg;
}

static void set_null_keep_buf(LMVar* t) {
    if ((t->flags & VAR_DESC) && (t->flags2 & VAR_OWN_OBJ)) free_target(t);
    t->flags &= (uint8_t) ~(VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC);
    t->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    t->len = 0;
    t->value.u8 = 0;
}

// Writes n bytes into t: inline up to 8, else into t's own buffer of mem
// (capacity n + 1, grown to 2n + 1) with a zero byte after them. src may
// lie in t's own buffer.
static void copy_bytes(MemCtx* mem, LMVar* t, const char* src, uint32_t n) {
    // An object t owns is freed once the bytes are in place (src may lie in it).
    void* old_obj = nullptr;
    if ((t->flags & VAR_DESC) && (t->flags2 & VAR_OWN_OBJ)) {
        old_obj = t->value.ptr;
        t->flags &= (uint8_t)~VAR_DESC;
        t->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    }
    if (n < 9) {
        char tmp[8];
        memcpy(tmp, src, n);
        t->value.u8 = 0;
        memcpy(t->value.bytes, tmp, n);
        t->flags &= (uint8_t)~VAR_OUT_LINE;
    } else {
        if (!t->buf || t->buf_size < n + 1 || (mem == proc_gmem && mc_owner(t->buf) != mem)) {
            uint32_t cap = t->buf ? 2 * n + 1 : n + 1;
            char* b = (char*)mc_alloc(mem, cap);
            memcpy(b, src, n);
            if (t->buf) mc_free(t->buf);
            t->buf = b;
            t->buf_size = cap;
        } else {
            memmove(t->buf, src, n);
        }
        t->buf[n] = 0;
        t->value.ptr = t->buf;
        t->flags |= VAR_OUT_LINE;
    }
    t->len = n;
    if (old_obj) {
        LMVar gone;
        memset((void*)&gone, 0, sizeof gone);
        gone.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        gone.flags2 = VAR_OWN_OBJ;
        gone.value.ptr = old_obj;
        ResetVar(&gone);
    }
}

void* pl_clone_desc(MemCtx* mem, void* obj) {
    if (clone_obj) return clone_obj(mem, obj);
    // Without the object layer only LOB descriptors are copied: a stored
    // LOB's descriptor as it is, an in-memory one with its data.
    Blob* b = (Blob*)obj;
    int32_t k = blob_kind(b);
    if (k == LOB_STORED) {
        Blob* c = (Blob*)mc_alloc(mem, sizeof(Blob));
        memcpy(c, b, sizeof(Blob));
        return c;
    }
    if (k == LOB_INLINE) {
        uint32_t n = (uint32_t)sizeof(Blob) + (b->length > 8 ? b->length - 8 : 0);
        Blob* c = (Blob*)mc_alloc(mem, n);
        memcpy(c, b, n);
        return c;
    }
    if (k == LOB_REF || k == LOB_OWNED) {
        char* data = (char*)mc_alloc(mem, b->length + 1);
        if (b->length) memcpy(data, b->ptr, b->length);
        data[b->length] = 0;
        Blob* c = (Blob*)mc_alloc0(mem, sizeof(Blob));
        c->kind[0] = (uint8_t)LOB_OWNED;
        c->charset = b->charset;
        c->length = b->length;
        c->ptr = data;
        return c;
    }
    // Records, objects and collections are copied by the collections layer.
    lm_raise(3, ERR_NO_SUPPORT);
    return nullptr;
}

// t takes a deep copy of descriptor cell v's object in mem.
static void give_clone(MemCtx* mem, LMVar* t, const LMVar* v) {
    void* copy = pl_clone_desc(mem, v->value.ptr);
    free_target(t);
    t->len = v->len;
    t->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    t->flags2 |= VAR_OWN_OBJ;
    t->value.ptr = copy;
}

// Copies v's bytes (or NULL) into t in mem, taking v's NULL and descriptor
// flags.
static void copy_value(MemCtx* mem, LMVar* t, const LMVar* v) {
    if (var_is_null(v)) {
        set_null_keep_buf(t);
        return;
    }
    copy_bytes(mem, t, var_data(v), v->len);
    t->flags = (uint8_t)((t->flags & ~(VAR_NOT_NULL | VAR_DESC)) | (v->flags & (VAR_NOT_NULL | VAR_DESC)));
    t->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}

// The assignment rule of the typed stores. A frame target takes a value
// that owns its storage by move, a deep copy of an object it does not own,
// and a copy of anything else; a package target always takes a deep copy
// in proc_gmem. v is then empty or left to the request's memory.
static void assign(Run& r, LMVar* t, LMVar* v, bool pkg) {
    if (pkg) {
        if ((v->flags & VAR_DESC) && !var_is_null(v)) give_clone(proc_gmem, t, v);
        else copy_value(proc_gmem, t, v);
        t->flags2 |= PL_VAR_PKG;
        ReleaseVar(v);
        return;
    }
    bool owns = ((v->flags & VAR_DESC) && (v->flags2 & VAR_OWN_OBJ)) ||
                ((v->flags & VAR_OUT_LINE) && v->buf && v->value.ptr == v->buf);
    if (owns) {
        free_target(t);
        uint8_t mark = t->flags2 & PL_VAR_PKG;
        *t = *v;
        t->flags2 = (uint8_t)((t->flags2 & ~PL_VAR_PKG) | mark);
        memset((void*)v, 0, sizeof *v);
        return;
    }
    if ((v->flags & VAR_DESC) && !var_is_null(v)) {
        give_clone(r.ex->mem, t, v);
        return;
    }
    copy_value(r.ex->mem, t, v);
}

// The canonical length of a 17-byte Decimal image; zero loses its sign.
static uint32_t dec_canon(uint8_t* d) {
    uint32_t n = DEC_LEN;
    while (n > 2 && d[n - 1] == 0) n--;
    if (n == 2 && d[1] == 0) d[0] &= (uint8_t)~DEC_NEG;
    return n;
}

static int sto_n(Run& r, const int32_t* w) {
    int32_t m = w[2];
    LMVar* t = target(r, w);
    LMVar* v = &r.stack[--r.sp];
    if (!t) {
        ReleaseVar(v);
        return PL_NEXT;
    }
    bool pkg = pkg_target(w, t);
    if (var_is_null(v)) {
        set_null_keep_buf(t);
        ReleaseVar(v);
        return PL_NEXT;
    }
    const uint8_t* d = (const uint8_t*)var_data(v);
    int16_t s = (int16_t)(m & 0xFFFF);
    if (s == -1 || s == (d[0] & DEC_SCALE)) {
        if (check_numeric(d, (int)v->len, m) != DEC_OK) {
            ReleaseVar(v);
            return pl_fail(r, ERR_DATA_LEN);
        }
        assign(r, t, v, pkg);
        return PL_NEXT;
    }
    uint8_t out[DEC_LEN + 1] = {};
    if (numeric_adj_scale(d, (int)v->len, m, out) != DEC_OK) {
        ReleaseVar(v);
        return pl_fail(r, ERR_DATA_LEN);
    }
    uint32_t n = dec_canon(out);
    copy_bytes(mem_of(r, pkg), t, (const char*)out, n);
    t->flags = (uint8_t)((t->flags | VAR_NOT_NULL) & ~VAR_DESC);
    ReleaseVar(v);
    return PL_NEXT;
}

static int sto_str(Run& r, const int32_t* w) {
    int32_t max_len = w[2];
    LMVar* t = target(r, w);
    LMVar* v = &r.stack[--r.sp];
    if (!t || var_is_null(v)) {
        if (t) set_null_keep_buf(t);
        ReleaseVar(v);
        return PL_NEXT;
    }
    MemCtx* mem = mem_of(r, pkg_target(w, t));
    uint32_t n = v->len;
    const char* d = var_data(v);
    if (max_len > 0 && (uint32_t)max_len < n) {
        if (!str_trunc_warning) {
            ReleaseVar(v);
            return pl_fail(r, 963);
        }
        lm_raise(1, 963);
        const CharSet* cs = r.thd->charset;
        if (cs && cs->cset && cs->cset->charpos) n = (uint32_t)cs->cset->charpos(cs, d, d + n, (size_t)max_len);
        else n = (uint32_t)max_len;
        if (n > v->len) n = v->len;
    }
    if ((t->flags & VAR_DESC) && (t->flags2 & VAR_OWN_OBJ)) free_target(t);
    if (n + 2 <= 8) {
        char tmp[8] = {};
        memcpy(tmp, d, n);
        memcpy(t->value.bytes, tmp, 8);
        t->flags &= (uint8_t)~(VAR_OUT_LINE | VAR_DESC);
    } else {
        if (!t->buf || t->buf_size < n + 3 || (mem == proc_gmem && mc_owner(t->buf) != mem)) {
            uint32_t cap = t->buf ? 2 * n + 5 : n + 3;
            char* b = (char*)mc_alloc(mem, cap);
            memcpy(b, d, n);
            if (t->buf) mc_free(t->buf);
            t->buf = b;
            t->buf_size = cap;
        } else {
            memmove(t->buf, d, n);
        }
        t->buf[n] = t->buf[n + 1] = 0;
        t->value.ptr = t->buf;
        t->flags = (uint8_t)((t->flags | VAR_OUT_LINE) & ~VAR_DESC);
    }
    t->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    t->len = n;
    t->flags |= VAR_NOT_NULL;
    ReleaseVar(v);
    return PL_NEXT;
}

// STO_BIT, STO_VARBIT: the value cast to the variable's bit length.
static int sto_bits(Run& r, const int32_t* w, bool varbit) {
    LMVar* t = target(r, w);
    LMVar* v = &r.stack[--r.sp];
    if (!t || var_is_null(v)) {
        if (t) set_null_keep_buf(t);
        ReleaseVar(v);
        return PL_NEXT;
    }
    void (*cast)(LMVar*, int, LMVar*) = varbit ? bit_to_varbit : bit_to_bit;
    if (!cast) {
        // The bit-string types are not built.
        ReleaseVar(v);
        return pl_not_supported(r);
    }
    if (!pkg_target(w, t)) {
        cast(v, w[2], t);
    } else {
        LMVar tmp;
        memset((void*)&tmp, 0, sizeof tmp);
        try {
            cast(v, w[2], &tmp);
        } catch (...) {
            ReleaseVar(&tmp);
            throw;
        }
        copy_value(proc_gmem, t, &tmp);
        t->flags2 |= PL_VAR_PKG;
        ReleaseVar(&tmp);
    }
    ReleaseVar(v);
    return PL_NEXT;
}

// The LOB constants: a descriptor of the in-memory kind over the entry's
// bytes, which stay in the constant area; the cell owns the descriptor.
static void const_lob(Run& r, LMVar* c, int32_t off) {
    Blob* b = (Blob*)mc_alloc0(r.ex->mem, sizeof(Blob));
    b->kind[0] = (uint8_t)LOB_REF;
    b->length = (uint32_t)pl_const_len(r.consts, off);
    b->ptr = pl_const_data(r.consts, off);
    c->len = sizeof(Blob);
    c->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    c->flags2 = VAR_OWN_OBJ;
    c->value.ptr = b;
}

static int type_convert(Run& r, const int32_t* w) {
    TypeID from = (TypeID)w[1];
    TypeID to = (TypeID)w[3];
    int32_t tm = w[4];
    LMVar* top = &r.stack[r.sp - 1];
    if (var_is_null(top)) {
        ReleaseVar(top);
        return PL_NEXT;
    }
    LMVar out;
    memset((void*)&out, 0, sizeof out);
    bool arr = from >= 10000 && from <= 19999 && to >= 10000 && to <= 19999;
    bool ok = arr ? convert_ele_data(top, from, &out, to, tm) : convert_data(top, from, &out, to, tm);
    if (!ok) {
        ReleaseVar(&out);
        lm_raise(3, ERR_NO_SUPPORT);
    }
    // A conversion that kept the source's buffer took it over.
    if (top->buf && (out.buf == top->buf || out.value.ptr == top->buf)) top->buf = nullptr, top->buf_size = 0;
    ReleaseVar(top);
    *top = out;
    return PL_NEXT;
}

int pl_step_value(Run& r, int32_t op) {
    const int32_t* w = r.code + r.ip;
    r.ip = r.next;
    LMVar* c;
    switch (op) {
    case OP_CONST_NULL:
        push(r);
        break;
    case OP_CONST_BOOL:
        c = push(r);
        // An UNKNOWN literal (-1) is the NULL boolean, as the IS tests and
        // the jumps read it.
        if (w[1] >= 0) set_bool(c, w[1] != 0);
        break;
    case OP_CONST_I1:
        set_i1(push(r), (int8_t)w[1]);
        break;
    case OP_CONST_I2:
        set_i2(push(r), (int16_t)w[1]);
        break;
    case OP_CONST_I:
        set_i4(push(r), w[1]);
        break;
    case OP_CONST_L:
        set_i8(push(r), pl_read64(w, 1));
        break;
    case OP_CONST_F: {
        float f;
        memcpy(&f, &w[1], 4);
        set_r4(push(r), f);
        break;
    }
    case OP_CONST_D: {
        int64_t b = pl_read64(w, 1);
        double d;
        memcpy(&d, &b, 8);
        set_r8(push(r), d);
        break;
    }
    case OP_CONST_N:
    case OP_CONST_STR:
    case OP_CONST_UTFSTR:
    case OP_CONST_GUID:
    case OP_CONST_BIN:
    case OP_CONST_BIT:
        c = push(r);
        c->len = (uint32_t)pl_const_len(r.consts, w[1]);
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        c->value.ptr = (void*)pl_const_data(r.consts, w[1]);
        break;
    case OP_LOAD_VAR:
    case OP_LOAD_OBJ: {
        LMVar* v = pl_resolve(r, w[1]);
        c = push(r);
        if (v) {
            c->len = v->len;
            c->flags = (uint8_t)(v->flags & ~PL_VAR_REF);
            c->value = v->value;
            // A view of a package variable's value says so: what the
            // instructions add to it (members, extents) must be made in
            // the package's memory too.
            c->flags2 = (uint8_t)(v->flags2 & (PL_VAR_PKG | PL_VAR_CURSOR));
        }
        break;
    }
    case OP_L_REF: {
        LMVar* v = pl_resolve(r, w[1]);
        c = push(r);
        if (v) {
            c->flags = VAR_NOT_NULL | VAR_OUT_LINE | PL_VAR_REF;
            c->value.ptr = v;
        }
        break;
    }
    case OP_L_REF0:
        r.stack[r.sp - 1].flags |= PL_VAR_REF;
        return PL_NEXT;
    case OP_L_REF_CLR: {
        if (w[1] < 0 || w[1] > PL_LOCAL_MAX) lm_raise(3, 172);
        LMVar* v = &r.stack[r.base + w[1]];
        ReleaseVar(v);
        c = push(r);
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE | PL_VAR_REF;
        c->value.ptr = v;
        break;
    }
    case OP_PARA_REF: {
        Thd* t = r.thd;
        if (w[1] < 0 || w[1] >= t->param_num || !t->params) {
            pl_restore_identity(r);
            lm_raise(3, 789, w[1] + 1);
        }
        c = push(r);
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE | PL_VAR_REF;
        c->value.ptr = &((LMParam*)t->params)[w[1]].value;
        break;
    }
    case OP_CONST_BLOB:
    case OP_CONST_CLOB:
    case OP_CONST_JSON:
    case OP_CONST_XML:
    case OP_CONST_LOB:
        const_lob(r, push(r), w[1]);
        break;
    case OP_STO: {
        LMVar* t = pl_resolve(r, w[1]);
        LMVar* v = &r.stack[--r.sp];
        if (!t) {
            ReleaseVar(v);
            return PL_NEXT;
        }
        if (pkg_target(w, t)) {
            assign(r, t, v, true);
            return PL_NEXT;
        }
        // The old content is overwritten, not freed: the value may be a
        // load of this same variable pointing into its buffer.
        *t = *v;
        memset((void*)v, 0, sizeof *v);
        return PL_NEXT;
    }
    case OP_STO_NOPOP: {
        LMVar* t = pl_resolve(r, w[1]);
        LMVar* v = &r.stack[r.sp - 1];
        if (!t || t == v) return PL_NEXT;
        if (pkg_target(w, t)) {
            // A package variable never shares the request's storage.
            LMVar view = *v;
            view.flags2 &= (uint8_t)~VAR_OWN_OBJ;
            view.buf = nullptr;
            if ((view.flags & VAR_DESC) && !var_is_null(&view)) give_clone(proc_gmem, t, &view);
            else copy_value(proc_gmem, t, &view);
            t->flags2 |= PL_VAR_PKG;
            return PL_NEXT;
        }
        t->len = v->len;
        t->flags = v->flags;
        t->flags2 = (uint8_t)(v->flags2 & ~VAR_OWN_OBJ);
        t->value = v->value;
        return PL_NEXT;
    }
    case OP_STO_N:
        return sto_n(r, w);
    case OP_STO_STR:
        return sto_str(r, w);
    case OP_STO_BIT:
    case OP_STO_VARBIT:
        return sto_bits(r, w, op == OP_STO_VARBIT);
    case OP_STO_REC:
    case OP_STO_BIN:
    case OP_STO_LOB:
    case OP_STO_OBJ: {
        LMVar* t = pl_resolve(r, w[1]);
        LMVar* v = &r.stack[--r.sp];
        if (!t) {
            ReleaseVar(v);
            return PL_NEXT;
        }
        assign(r, t, v, pkg_target(w, t));
        if (op == OP_STO_REC && !var_is_null(t)) t->flags |= VAR_DESC;
        return PL_NEXT;
    }
    case OP_TYPE_CONVERT:
        return type_convert(r, w);
    default:
        return pl_not_supported(r);
    }
    if (!pl_push_check(r)) return PL_DISPATCH;
    return PL_NEXT;
}
