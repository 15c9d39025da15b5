// LOB values into cells: the whole data of a descriptor in a new buffer or
// in a cell, and a stored LOB loaded in place (kept apart from the LOB
// operations so that a program may stand in its own loader). Read by work
// without a begun transaction (the start, a catalog look-up), a stored LOB's
// store lock is given back once the value is read: the thread's own
// transaction, which would hold it, never ends.
#include <algorithm>
#include <cstring>

#include "memory/memctx.h"
#include "storage/lob.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"

char* load_lob_data(Blob* b) {
    if (!b || !b->length) return nullptr;
    uint32_t n = b->length;
    const char* src = nullptr;
    switch (blob_kind(b)) {
    case LOB_INLINE: src = b->data; break;
    case LOB_REF:
    case LOB_OWNED:
        if (!b->ptr) return nullptr;
        src = b->ptr;
        break;
    case LOB_STORED: {
        UnboundLockScope unbound;
        LobCtl ctl;
        open_lob(ctl, b->lob_id, false);
        if (!ctl.length) return nullptr;
        n = std::min(n, ctl.length);
        char* out = (char*)mc_alloc(curr_mem(), n + 1);
        int got = read_lob(ctl, 0, out, (int)n);
        out[got > 0 ? got : 0] = 0;
        return out;
    }
    default: return nullptr;
    }
    char* out = (char*)mc_alloc(curr_mem(), n + 1);
    memcpy(out, src, n);
    out[n] = 0;
    return out;
}

// Room for n bytes (and a zero byte) in a cell: inside it up to 8 bytes,
// else in its own buffer.
static char* cell_room(LMVar* v, uint32_t n) {
    if (n <= 8) {
        v->flags = (uint8_t)((v->flags & ~(VAR_OUT_LINE | VAR_DESC)) | VAR_NOT_NULL);
        v->len = n;
        return v->value.bytes;
    }
    if (!v->buf || v->buf_size < n + 1) {
        uint32_t sz = v->buf ? 2 * n + 1 : n + 1;
        char* nb = (char*)mc_alloc(curr_mem(), sz);
        if (v->buf) mc_free(v->buf);
        v->buf = nb;
        v->buf_size = sz;
    }
    v->buf[n] = 0;
    v->value.ptr = v->buf;
    v->flags = (uint8_t)((v->flags & ~VAR_DESC) | VAR_OUT_LINE | VAR_NOT_NULL);
    v->len = n;
    return v->buf;
}

uint32_t load_lob_data(Blob* b, LMVar* out) {
    auto null_cell = [&]() {
        out->flags &= (uint8_t)~(VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC);
        out->len = 0;
        return 0u;
    };
    if (!b) return null_cell();
    switch (blob_kind(b)) {
    case LOB_STORED: {
        UnboundLockScope unbound;
        LobCtl ctl;
        open_lob(ctl, b->lob_id, false);
        if (!ctl.length) return null_cell();
        char* dst = cell_room(out, ctl.length);
        int got = read_lob(ctl, 0, dst, (int)ctl.length);
        uint32_t n = got > 0 ? (uint32_t)got : 0;
        out->len = n;
        dst[n] = 0;
        return n;
    }
    case LOB_INLINE: memcpy(cell_room(out, b->length), b->data, b->length); return b->length;
    case LOB_REF:
    case LOB_OWNED:
        if (!b->ptr) return null_cell();
        memcpy(cell_room(out, b->length), b->ptr, b->length);
        return b->length;
    default: return null_cell();
    }
}

const char* LobDPtr(LMVar* v) {
    if (!(v->flags & VAR_DESC) || !v->value.ptr) return nullptr;
    Blob* b = (Blob*)v->value.ptr;
    switch (blob_kind(b)) {
    case LOB_INLINE: return b->data;
    case LOB_REF:
    case LOB_OWNED: return b->ptr;
    case LOB_STORED: {
        UnboundLockScope unbound;
        LobCtl ctl;
        open_lob(ctl, b->lob_id, false);
        if (!ctl.length) return nullptr;
        char* data = (char*)mc_alloc(curr_mem(), ctl.length + 1);
        int got = read_lob(ctl, 0, data, (int)ctl.length);
        data[got > 0 ? got : 0] = 0;
        Blob* nb = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
        nb->kind[0] = (uint8_t)LOB_OWNED;
        nb->charset = b->charset;
        nb->length = got > 0 ? (uint32_t)got : 0;
        nb->ptr = data;
        if (v->flags2 & VAR_OWN_OBJ) mc_free(b);
        v->value.ptr = nb;
        v->len = 16;
        v->flags = VAR_NOT_NULL | VAR_DESC | VAR_OUT_LINE;
        v->flags2 |= VAR_OWN_OBJ;
        return data;
    }
    default: return nullptr;
    }
}
