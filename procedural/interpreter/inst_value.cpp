// Constant, load, store and conversion instructions.
//
// Constants point into the constant area, which outlives every frame of
// the routine; loads push non-owning copies; stores move a value that owns
// its storage and copy any other into the variable's own buffer. Package
// variables (addresses above 4095) need the package catalog and are refused
// by pl_resolve until it lands.
#include <cstring>

#include "charset/charset.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "runtime/error.h"
#include "session/request.h"
#include "types/core/cast.h"
#include "types/numeric/decimal.h"

extern bool str_trunc_warning;

static LMVar* push(Run& r) {
    LMVar* c = &r.stack[r.sp++];
    memset((void*)c, 0, sizeof *c);
    return c;
}

// A store's target cell: a frame slot, an up-level slot or a reference's
// target; null when a reference has none (the value is dropped).
static LMVar* target(Run& r, const int32_t* w) { return pl_resolve(r, w[1]); }

static void set_null_keep_buf(LMVar* t) {
    t->flags &= (uint8_t) ~(VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC);
    t->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    t->len = 0;
    t->value.u8 = 0;
}

// Writes n bytes into t: inline up to 8, else into t's own buffer (capacity
// n + 1, grown to 2n + 1) with a zero byte after them. src may lie in t's
// own buffer.
static void copy_bytes(Run& r, LMVar* t, const char* src, uint32_t n) {
    if (n < 9) {
        char tmp[8];
        memcpy(tmp, src, n);
        t->value.u8 = 0;
        memcpy(t->value.bytes, tmp, n);
        t->flags &= (uint8_t)~VAR_OUT_LINE;
    } else {
        if (!t->buf || t->buf_size < n + 1) {
            uint32_t cap = t->buf ? 2 * n + 1 : n + 1;
            char* b = (char*)mc_alloc(r.ex->mem, cap);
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
}

// The assignment rule of the typed stores: move what owns its storage,
// copy anything else.
static int assign(Run& r, LMVar* t, LMVar* v) {
    bool owns = ((v->flags & VAR_DESC) && (v->flags2 & VAR_OWN_OBJ)) ||
                ((v->flags & VAR_OUT_LINE) && v->buf && v->value.ptr == v->buf);
    if (owns) {
        ReleaseVar(t);
        *t = *v;
        memset((void*)v, 0, sizeof *v);
        return PL_NEXT;
    }
    if (v->flags & VAR_DESC) return pl_not_supported(r);  // deep copies of objects: collections layer
    if (var_is_null(v)) {
        set_null_keep_buf(t);
        return PL_NEXT;
    }
    copy_bytes(r, t, var_data(v), v->len);
    t->flags = (uint8_t)((t->flags & ~(VAR_NOT_NULL | VAR_DESC)) | (v->flags & (VAR_NOT_NULL | VAR_DESC)));
    t->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    return PL_NEXT;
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
    LMVar* v = &r.stack[--r.sp];
    LMVar* t = target(r, w);
    if (!t) {
        ReleaseVar(v);
        return PL_NEXT;
    }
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
        return assign(r, t, v);
    }
    uint8_t out[DEC_LEN + 1] = {};
    if (numeric_adj_scale(d, (int)v->len, m, out) != DEC_OK) {
        ReleaseVar(v);
        return pl_fail(r, ERR_DATA_LEN);
    }
    uint32_t n = dec_canon(out);
    copy_bytes(r, t, (const char*)out, n);
    t->flags = (uint8_t)((t->flags | VAR_NOT_NULL) & ~VAR_DESC);
    ReleaseVar(v);
    return PL_NEXT;
}

static int sto_str(Run& r, const int32_t* w) {
    int32_t max_len = w[2];
    LMVar* v = &r.stack[--r.sp];
    LMVar* t = target(r, w);
    if (!t || var_is_null(v)) {
        if (t) set_null_keep_buf(t);
        ReleaseVar(v);
        return PL_NEXT;
    }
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
    if (n + 2 <= 8) {
        char tmp[8] = {};
        memcpy(tmp, d, n);
        memcpy(t->value.bytes, tmp, 8);
        t->flags &= (uint8_t)~(VAR_OUT_LINE | VAR_DESC);
    } else {
        if (!t->buf || t->buf_size < n + 3) {
            uint32_t cap = t->buf ? 2 * n + 5 : n + 3;
            char* b = (char*)mc_alloc(r.ex->mem, cap);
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
            if (!(c->flags & (VAR_OUT_LINE | VAR_DESC))) {
                // inline bytes stay as they are
            }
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
    case OP_STO: {
        LMVar* v = &r.stack[--r.sp];
        LMVar* t = pl_resolve(r, w[1]);
        if (!t) {
            ReleaseVar(v);
            return PL_NEXT;
        }
        // The old content is overwritten, not freed: the value may be a
        // load of this same variable pointing into its buffer.
        *t = *v;
        memset((void*)v, 0, sizeof *v);
        return PL_NEXT;
    }
    case OP_STO_NOPOP: {
        LMVar* v = &r.stack[r.sp - 1];
        LMVar* t = pl_resolve(r, w[1]);
        if (t && t != v) {
            t->len = v->len;
            t->flags = v->flags;
            t->flags2 = (uint8_t)(v->flags2 & ~VAR_OWN_OBJ);
            t->value = v->value;
        }
        return PL_NEXT;
    }
    case OP_STO_N:
        return sto_n(r, w);
    case OP_STO_STR:
        return sto_str(r, w);
    case OP_STO_BIN:
    case OP_STO_LOB:
    case OP_STO_OBJ: {
        LMVar* v = &r.stack[--r.sp];
        LMVar* t = pl_resolve(r, w[1]);
        if (!t) {
            ReleaseVar(v);
            return PL_NEXT;
        }
        return assign(r, t, v);
    }
    case OP_TYPE_CONVERT:
        return type_convert(r, w);
    default:
        // LOB constants (descriptors over the constant area), records and
        // bit strings need the LOB, record and bit layers of the
        // interpreter, not built yet.
        return pl_not_supported(r);
    }
    if (!pl_push_check(r)) return PL_DISPATCH;
    return PL_NEXT;
}
