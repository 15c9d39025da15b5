// Virtual temporary files over temporary stores and swap buffers.
//
// Invariant: a held swap buffer is always the swap block that contains the
// current position (and the position is not at that block's end); every
// routine that moves the position out of the block releases it first.
#include "storage/vfile.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/ext.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "types/core/lmvar.h"

static inline int64_t chunk_bytes() { return g_chunk_size; }
static inline int32_t blks_per_swap() { return g_lblk_size / g_blk_size; }

// A new temporary store for a file: its first (after null) or one more at
// the end of the chain after last. No chunk for it is error 974.
static Store* vfile_store(Store* last) {
    Store* s = nullptr;
    try {
        s = last ? append_store(last, -1) : create_store(0, STYPE_VFILE, 1, 0, 0, 0, -1);
    } catch (LMEx1& e) {
        if (e.idx != ERR_DISK_SPACE) throw;
    }
    if (!s) lm_raise(3, 974);
    return s;
}

VFile* create_vfile(bool keep) {
    // The store first: when it cannot be made (it raises, or gives nothing)
    // no record is left behind.
    Store* s = vfile_store(nullptr);
    VFile* f = (VFile*)mc_alloc0(g_mem, sizeof(VFile));
    f->capacity = chunk_bytes();
    f->first_store = (int32_t)s->store_no;
    f->curr_store = s;
    f->keep_buff = keep;
    f->release = delete_vfile;
    Thd* t = curr_thd();
    if (t) xlist_insert_after(&t->cleanup_list, (XList*)f);
    return f;
}

void vf_release_buff(VFile* f) {
    if (!f || !f->held_buff) return;
    unlock_lbuff(f->held_buff, 3);
    f->held_buff = nullptr;
}

void delete_vfile(VFile* f) {
    if (!f) return;
    if (f->next) xlist_remove((XList*)f);
    vf_release_buff(f);
    drop_stores((uint32_t)f->first_store);
    mc_free(f);
}

int64_t vf_seek(VFile* f, int64_t offset, int whence) {
    int64_t target = whence == 0 ? offset : whence == 1 ? f->position + offset : whence == 2 ? f->size + offset
                                                                                             : f->position;
    if (target < 0) target = 0;
    if (target > f->size) target = f->size;
    int64_t old = f->position;
    f->position = target;
    int64_t oc = old / chunk_bytes(), nc = target / chunk_bytes();
    if (oc == nc) {
        if ((old % chunk_bytes()) / g_lblk_size != (target % chunk_bytes()) / g_lblk_size) vf_release_buff(f);
        return target;
    }
    vf_release_buff(f);
    f->curr_store = seek_store(f->curr_store, (int32_t)(nc - oc));
    return target;
}

[[noreturn]] static void swap_blk_error(Store* s, int32_t i) {
    if (report_store_error) report_store_error(s, i);
    lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, i);
    __builtin_unreachable();
}

static Buffer* lock_swap_blk(Store* s, int32_t i, LockT mode, int flags) {
    int32_t blk = s->chunk_no * blocks_per_chunk() + i * blks_per_swap();
    Buffer* b = lock_space_lbuff(s->space_id, blk, mode, flags);
    if (!b) swap_blk_error(s, i);
    return b;
}

// Advances the position by n within the held swap block; releases the block
// and steps to the next store when the piece reached its end.
static void advance(VFile* f, int64_t n, bool block_end) {
    f->position += n;
    if (!block_end) return;
    vf_release_buff(f);
    if (f->position % chunk_bytes() == 0) f->curr_store = seek_store(f->curr_store, 1);
}

int64_t vf_read(VFile* f, void* dst, int64_t n) {
    if (n > f->size - f->position) n = f->size - f->position;
    if (n <= 0) {
        if (!f->keep_buff) vf_release_buff(f);
        return 0;
    }
    int64_t done = 0;
    while (done < n) {
        int64_t in_chunk = f->position % chunk_bytes();
        int32_t i = (int32_t)(in_chunk / g_lblk_size);
        int32_t off = (int32_t)(in_chunk % g_lblk_size);
        if (!f->held_buff) f->held_buff = lock_swap_blk(f->curr_store, i, LOCK_S, 0);
        int64_t piece = g_lblk_size - off;
        if (piece > n - done) piece = n - done;
        memcpy((char*)dst + done, f->held_buff->frame + off, piece);
        done += piece;
        advance(f, piece, off + piece == g_lblk_size);
    }
    if (!f->keep_buff) vf_release_buff(f);
    return done;
}

int64_t vf_write(VFile* f, const void* data, int64_t n) {
    while (f->position + n >= f->capacity) {
        // The chain grows at its tail; walk there from the current store.
        Store* last = f->curr_store;
        int64_t steps = (f->capacity - 1) / chunk_bytes() - f->position / chunk_bytes();
        if (steps > 0) last = seek_store(f->curr_store, (int32_t)steps);
        vfile_store(last);
        f->capacity += chunk_bytes();
    }
    int64_t done = 0;
    while (done < n) {
        int64_t in_chunk = f->position % chunk_bytes();
        int32_t i = (int32_t)(in_chunk / g_lblk_size);
        int32_t off = (int32_t)(in_chunk % g_lblk_size);
        if (!f->held_buff) {
            bool fresh = off == 0 && f->position >= f->size;
            f->held_buff = lock_swap_blk(f->curr_store, i, LOCK_X, fresh ? LBF_NEW : 0);
        } else if ((f->held_buff->state & BUF_MODE) == LOCK_S) {
            chg_lbuff_lock(f->held_buff, LOCK_X);
        }
        int64_t piece = g_lblk_size - off;
        if (piece > n - done) piece = n - done;
        memcpy(f->held_buff->frame + off, (const char*)data + done, piece);
        done += piece;
        bool end = off + piece == g_lblk_size;
        f->position += piece;
        if (f->position > f->size) f->size = f->position;
        f->position -= piece;
        advance(f, piece, end);
    }
    if (!f->keep_buff) vf_release_buff(f);
    return done;
}

namespace {
// Holds the swap block across the pieces of one frame and gives the file its
// own keep_buff back on every exit, also when a write raises.
struct KeepForFrame {
    VFile* f;
    bool keep;
    explicit KeepForFrame(VFile* v) : f(v), keep(v->keep_buff) { f->keep_buff = true; }
    ~KeepForFrame() {
        f->keep_buff = keep;
        if (!keep) vf_release_buff(f);
    }
};
}  // namespace

static int64_t write_frame(VFile* f, const void* img, int32_t len, bool two_way) {
    int64_t pos = f->position;
    uint16_t l = (uint16_t)len;
    KeepForFrame k(f);  // one frame, one lock of its swap block
    vf_write(f, &l, 2);
    vf_write(f, img, len);
    if (two_way) vf_write(f, &l, 2);
    return pos;
}

int64_t vf_write_srow1(VFile* f, SRow* row) { return write_frame(f, row, srow_len(row), false); }
int64_t vf_write_srow(VFile* f, SRow* row) { return write_frame(f, row, srow_len(row), true); }
int64_t vf_write_row1(VFile* f, Row* row) { return write_frame(f, row, row_len(row), false); }
int64_t vf_write_row(VFile* f, Row* row) { return write_frame(f, row, row_len(row), true); }

// Room for an image of len bytes in the cell, followed by a zero byte.
static char* cell_room(LMVar* c, uint32_t len) {
    if (len <= 8) {
        c->flags &= (uint8_t)~VAR_OUT_LINE;
        return c->value.bytes;
    }
    if (!c->buf) {
        c->buf = (char*)mc_alloc(curr_mem(), len + 1);
        c->buf_size = len + 1;
    } else if (c->buf_size < len + 1) {
        c->buf = (char*)mc_realloc(mc_owner(c->buf), c->buf, 2 * len + 1);
        c->buf_size = 2 * len + 1;
    }
    c->buf[len] = 0;
    c->value.ptr = c->buf;
    c->flags |= VAR_OUT_LINE;
    return c->buf;
}

static bool read_image(VFile* f, LMVar* c, uint16_t len) {
    char* p = cell_room(c, len);
    if (len > 8) {
        if (vf_read(f, p, len) != len) return false;
    } else {
        memset(c->value.bytes, 0, 8);
        if (vf_read(f, p, len) != len) return false;
    }
    c->flags |= VAR_NOT_NULL;
    c->len = len;
    return true;
}

bool vf_read_row1(VFile* f, LMVar* c) {
    uint16_t l = 0;
    if (vf_read(f, &l, 2) != 2 || l == 0) return false;
    return read_image(f, c, l);
}

bool vf_read_row(VFile* f, LMVar* c) {
    uint16_t l = 0, t = 0;
    if (vf_read(f, &l, 2) != 2 || l == 0) return false;
    if (!read_image(f, c, l)) return false;
    if (vf_read(f, &t, 2) != 2) return false;
    return t == l;
}

bool vf_pread_row(VFile* f, int64_t pos, LMVar* c) {
    vf_seek(f, pos, 0);
    return vf_read_row1(f, c);
}

bool vf_back_read_row(VFile* f, LMVar* c) {
    if (f->position <= 4) return false;
    uint16_t l = 0;
    vf_seek(f, -2, 1);
    if (vf_read(f, &l, 2) != 2) return false;
    if (l == 0 || f->position < (int64_t)l + 4) return false;
    vf_seek(f, -((int64_t)l + 2), 1);
    if (!read_image(f, c, l)) return false;
    vf_seek(f, -((int64_t)l + 2), 1);
    return true;
}

int64_t vf_skip_row(VFile* f, int64_t pos, int direction) {
    uint16_t l = 0;
    if (direction > 0) {
        if (pos >= f->size) return -1;
        vf_seek(f, pos, 0);
        if (vf_read(f, &l, 2) != 2) return -1;
        return vf_seek(f, (int64_t)l + 2, 1);
    }
    if (pos <= 0) return -1;
    vf_seek(f, pos - 2, 0);
    if (vf_read(f, &l, 2) != 2) return -1;
    return vf_seek(f, -((int64_t)l + 4), 1);
}

int64_t vf_skip_row1(VFile* f, int64_t pos, int) {
    uint16_t l = 0;
    if (pos >= f->size) return -1;
    vf_seek(f, pos, 0);
    if (vf_read(f, &l, 2) != 2) return -1;
    return vf_seek(f, (int64_t)l, 1);
}
