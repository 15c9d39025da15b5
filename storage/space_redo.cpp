// Replay of the redo records of space changes. Replay runs single-threaded
// before normal work; a record of a space that is not open, or is out of
// service, is skipped. Bitmap records re-apply their change only when the
// block on disk is older than the record (its change_no is below the
// record's); the block's change_no itself is left as it was, so that every
// later record of the same block is applied too.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/space_redo.h"

namespace {
struct BmpLock {
    Buffer* b;
    BmpLock(Tablespace* ts, int32_t j) : b(lock_space_buff(ts->id, j, LOCK_X, 0)) {
        if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, (int)ts->id, j);
    }
    ~BmpLock() { unlock_buff(b, 0, false); }
    BmpBlk* m() { return (BmpBlk*)b->frame; }
};
}  // namespace

static Tablespace* replay_space(uint32_t space_id) {
    if (space_id >= MAX_SPACES) return nullptr;
    return get_space((int32_t)space_id);
}

static inline bool valid_blk(int32_t j) { return j >= 0 && j < BMP_INFO_NUM && j < blocks_per_chunk(); }

bool redo_init_bmp_blk(XInitBmpBlk* r) {
    Tablespace* ts = replay_space(r->space_id);
    if (!ts) return true;
    if (!valid_blk(r->blk)) return false;
    BmpLock l(ts, r->blk);
    memset(l.b->frame, 0, g_blk_size);
    l.m()->unit_num = l.m()->free_num = r->count;
    ts->bmp_info[r->blk] = {r->count, r->count};
    return true;
}

static bool apply_bit_byte(uint32_t space_id, uint64_t change_no, int32_t free_num, int32_t byte_idx, uint8_t value) {
    Tablespace* ts = replay_space(space_id);
    if (!ts) return true;
    int32_t per = g_blk_size - 20;
    if (byte_idx < 0) return false;
    int32_t j = byte_idx / per;
    if (!valid_blk(j)) return false;
    BmpLock l(ts, j);
    if (l.m()->change_no < change_no) {
        l.m()->free_num = free_num;
        l.m()->bits[byte_idx % per] = value;
    }
    return true;
}

bool redo_alloc_chunk(XAllocChunk* r) {
    return apply_bit_byte(r->space_id, r->change_no, r->free_num, r->byte_idx, r->value);
}

bool redo_free_chunk(XFreeChunk* r) {
    return apply_bit_byte(r->space_id, r->change_no, r->free_num, r->byte_idx, r->value);
}

bool redo_append_chunk(XAppendChunk* r) {
    Tablespace* ts = replay_space(r->space_id);
    if (!ts) return true;
    if (!valid_blk(r->blk)) return false;
    BmpLock l(ts, r->blk);
    if (l.m()->change_no < r->change_no) {
        l.m()->unit_num = r->unit_num;
        l.m()->free_num = r->free_num;
        ts->bmp_info[r->blk] = {r->unit_num, r->free_num};
    }
    return true;
}

bool redo_append_space(XAppendSpace* r) {
    Tablespace* ts = replay_space(r->space_id);
    if (!ts || ts->kind == SPACE_TEMP) return true;
    DataFile* f = ts->files;
    while (f && !(f->size < f->maximum || f->maximum == -1)) f = f->next;
    if (!f) return false;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return false;
    if (st.st_size >= r->size) return true;
    if (lm_append_file(f->fd, r->size) != 0) return false;
    if (fstat(f->fd, &st) == 0) f->size = st.st_size;
    f->blocks = file_blocks(f->size);
    return fdatasync(f->fd) == 0;
}
