// Value cell operations: storing variable-length data, resetting, releasing
// and copying cells.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "procedural/pl_objects.h"
#include "types/core/lmvar.h"

#include "memory/memctx.h"
#include "types/core/seams.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

// Frees an object owned by a cell. A LOB descriptor (first word below 80) is
// a memory-context block and is returned to its context when the procedural
// object service is not part of the program.
static void free_owned(void* obj) {
    if (!obj) return;
    if (free_obj) {
        free_obj(obj);
    } else if (*(int32_t*)obj < 80) {
        mc_free(obj);
    }
}

char* var_reserve(LMVar* v, uint32_t n) {
    if (!v->buf) {
        v->buf = (char*)mc_alloc(curr_mem(), n);
        v->buf_size = n;
    } else if (v->buf_size < n) {
        uint32_t grow = 2 * n + 1;
        v->buf = (char*)mc_realloc(mc_owner(v->buf), v->buf, grow);
        v->buf_size = grow;
    }
    return v->buf;
}

void SetData(LMVar* v, const void* src, uint32_t n) {
    if (n <= 8) {
        uint64_t tmp = 0;
        if (n) memcpy(&tmp, src, n);
        v->value.u8 = tmp;
        v->flags &= (uint8_t)~(VAR_OUT_LINE | VAR_DESC);
    } else {
        if (!v->buf) {
            v->buf = (char*)mc_alloc(curr_mem(), n + 1);
            v->buf_size = n + 1;
        } else if (v->buf_size < n + 1) {
            v->buf = (char*)mc_realloc(mc_owner(v->buf), v->buf, 2 * n + 1);
            v->buf_size = 2 * n + 1;
        }
        // src may point into the buffer itself (a cell re-storing its own
        // bytes); memmove keeps that safe.
        memmove(v->buf, src, n);
        v->buf[n] = 0;
        v->value.ptr = v->buf;
        v->flags = (uint8_t)((v->flags | VAR_OUT_LINE) & ~VAR_DESC);
    }
    v->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    v->len = n;
    v->flags |= VAR_NOT_NULL;
}

char* SetStr(LMVar* v, const char* text, uint32_t n) {
    if (n + 2 <= 8) {
        uint64_t tmp = 0;
        if (n) memcpy(&tmp, text, n);
        v->value.u8 = tmp;
        v->flags &= (uint8_t)~(VAR_OUT_LINE | VAR_DESC);
    } else {
        if (!v->buf) {
            v->buf = (char*)mc_alloc(curr_mem(), n + 3);
            v->buf_size = n + 3;
        } else if (v->buf_size < n + 3) {
            v->buf = (char*)mc_realloc(mc_owner(v->buf), v->buf, 2 * n + 5);
            v->buf_size = 2 * n + 5;
        }
        memmove(v->buf, text, n);
        v->buf[n] = v->buf[n + 1] = v->buf[n + 2] = 0;
        v->value.ptr = v->buf;
        v->flags = (uint8_t)((v->flags | VAR_OUT_LINE) & ~VAR_DESC);
    }
    v->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    v->len = n;
    v->flags |= VAR_NOT_NULL;
    return (v->flags & VAR_OUT_LINE) ? v->buf : (char*)&v->value;
}

void SetStrVar(LMVar* v, const char* text) {
    if (!text) {
        SetNull(v);
        return;
    }
    SetData(v, text, (uint32_t)strlen(text));
}

void ResetVar(LMVar* v) {
    if ((v->flags2 & VAR_OWN_OBJ) && (v->flags & VAR_DESC)) free_owned(v->value.ptr);
    v->len = 0;
    v->flags = 0;
    v->flags2 = 0;
    v->value.u8 = 0;
}

void ReleaseVar(LMVar* v) {
    ResetVar(v);
    if (v->buf) mc_free(v->buf);
    v->buf = nullptr;
    v->buf_size = 0;
}

void CopyVar(MemCtx* mem, LMVar* dst, const LMVar* src) {
    if (dst == src) return;
    if (var_is_null(src)) {
        ResetVar(dst);
        return;
    }
    if (src->flags & VAR_DESC) {
        void* copy = clone_obj ? clone_obj(mem, src->value.ptr) : nullptr;
        if (!copy && *(const int32_t*)src->value.ptr < 80) {
            // A LOB descriptor is 16 bytes whose kinds '*' and '+' point at
            // bytes owned elsewhere; without the object service the descriptor
            // itself is copied.
            copy = mc_alloc(mem, 16);
            memcpy(copy, src->value.ptr, 16);
        }
        // An object cell cannot be copied without the object service.
        if (!copy) lm_raise(3, ERR_NO_SUPPORT);
        ResetVar(dst);
        if (dst->buf) {
            mc_free(dst->buf);
            dst->buf = nullptr;
            dst->buf_size = 0;
        }
        dst->len = src->len;
        dst->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        dst->flags2 = VAR_OWN_OBJ;
        dst->value.ptr = copy;
        return;
    }
    ResetVar(dst);
    uint32_t n = src->len;
    if (n <= 8) {
        uint64_t tmp = 0;
        if (n) memcpy(&tmp, var_data(src), n);
        dst->value.u8 = tmp;
        dst->flags = VAR_NOT_NULL;
    } else {
        if (!dst->buf) {
            dst->buf = (char*)mc_alloc(mem, n + 1);
            dst->buf_size = n + 1;
        } else if (dst->buf_size < n + 1) {
            dst->buf = (char*)mc_realloc(mc_owner(dst->buf), dst->buf, 2 * n + 1);
            dst->buf_size = 2 * n + 1;
        }
        memcpy(dst->buf, var_data(src), n);
        dst->buf[n] = 0;
        dst->value.ptr = dst->buf;
        dst->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    dst->len = n;
}
