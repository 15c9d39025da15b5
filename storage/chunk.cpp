// Chunks and space bitmaps of DATA and TEMP spaces.
//
// Chunk 0 of a space holds its bitmap blocks (block j of the space is bitmap
// block j) and is always allocated. Bitmap changes of DATA spaces register a
// redo record and bump the block's change_no; TEMP spaces are rebuilt at
// every start and log nothing but growth. The space mutex serialises the
// allocator, freeing and growth, and is taken before a bitmap block's buffer.
#include <climits>
#include <cstring>

#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/space_redo.h"

// Counts the zero bits, that is the free chunks, of every possible bitmap byte: 0x17 has four bits
// set, so its entry is 4. A zero entry lets scan_space pass over a full byte.
static uint8_t FreeNum[256];
static bool free_num_ready = [] {
    for (int v = 0; v < 256; v++) FreeNum[v] = (uint8_t)(8 - __builtin_popcount(v));
    return true;
}();

namespace {
struct MutexGuard {
    pthread_mutex_t* m;
    explicit MutexGuard(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
    ~MutexGuard() { pthread_mutex_unlock(m); }
};
// Releases a bitmap block on every path (age 0: kept longest).
struct BmpGuard {
    Buffer* b;
    ~BmpGuard() {
        if (b) unlock_buff(b, 0, false);
    }
};
}  // namespace

// Byte k of bitmap block j is byte bmp_bytes() * j + k of the space, and bit i of it stands for
// chunk (bmp_bytes() * j + k) * 8 + i. Taking, freeing and testing a chunk must all keep to this
// mapping.
static inline int32_t bmp_bytes() { return g_blk_size - 20; }
static inline BmpBlk* bmp_of(Buffer* b) { return (BmpBlk*)b->frame; }

// Logs the taking of a chunk: bitmap byte byte_idx of the space now holds
// value (the bitmap block is locked X in b).
static void log_chunk_alloc(Tablespace* ts, Buffer* b, int32_t byte_idx, uint8_t value) {
    // Callers set the bit and lower free_num first, because the record copies free_num from the
    // block. change_no is raised before it is copied, so the record carries the number the block
    // has after the change.
    BmpBlk* m = bmp_of(b);
    m->change_no++;
    XAllocChunk r{};
    r.type = 1;
    r.change_no = m->change_no;
    r.space_id = ts->id;
    r.free_num = m->free_num;
    r.byte_idx = byte_idx;
    r.value = value;
    b->redo_pos = redo_register(&r, sizeof r);
}

static Buffer* lock_bmp(Tablespace* ts, int32_t j, LockT mode, int flags = 0) {
    Buffer* b = lock_space_buff(ts->id, j, mode, flags);
    if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, (int)ts->id, j);
    return b;
}

static inline bool has_bitmaps(Tablespace* ts) { return ts->kind == SPACE_DATA || ts->kind == SPACE_TEMP; }

static inline int32_t bmp_blks_in_use(Tablespace* ts) {
    // The extra block covers the remainder: with 1000 chunks per block, 2500 chunks give 3. An
    // exact 2000 also gives 3, the third describing no chunks yet. The cap keeps the index inside
    // both chunk 0 and bmp_info.
    int32_t n = ts->chunk_num / chunks_per_bmp_blk() + 1;
    int32_t cap = blocks_per_chunk() < BMP_INFO_NUM ? blocks_per_chunk() : BMP_INFO_NUM;
    return n < cap ? n : cap;
}

void count_space_chunks(Tablespace* ts) {
    int64_t blocks = 0;
    for (DataFile* f = ts->files; f; f = f->next) {
        f->blocks = file_blocks(f->size);
        blocks += f->blocks;
        // Files fill in list order, so the count ends with the first file that is unlimited or
        // still below its maximum.
        if (f->maximum < 0 || f->size < f->maximum) break;
    }
    // Capped so that every block number of every chunk fits in 32 bits.
    int64_t chunks = blocks * g_blk_size / g_chunk_size;
    // With 128 blocks per chunk the cap is 16777216 chunks, whose last block number is exactly
    // INT32_MAX. The addition is done in 64 bits because it would overflow an int32_t.
    int64_t cap = ((int64_t)INT32_MAX + 1) / blocks_per_chunk();
    ts->chunk_num = (int32_t)(chunks < cap ? chunks : cap);
}

// Loads the in-memory counts from the counters stored in the bitmap blocks, without recounting
// bits as check_space_bitmaps does. bmp_info must afterwards follow each change of a block, since
// scan_space relies on it to skip full blocks unread.
void build_space_ctl(Tablespace* ts) {
    count_space_chunks(ts);
    if (!has_bitmaps(ts)) return;
    ts->free_chunk_num = 0;
    int32_t n = bmp_blks_in_use(ts);
    for (int32_t j = 0; j < n; j++) {
        BmpGuard g{lock_bmp(ts, j, LOCK_S)};
        BmpBlk* m = bmp_of(g.b);
        ts->bmp_info[j] = {m->unit_num, m->free_num};
        ts->free_chunk_num += m->free_num;
    }
}

void init_data_tablespace(Tablespace* ts) {
    count_space_chunks(ts);
    ts->free_chunk_num = ts->chunk_num;
    int32_t remaining = ts->chunk_num;
    int32_t cpb = chunks_per_bmp_blk();
    bool data = ts->kind == SPACE_DATA;
    int32_t bpc = blocks_per_chunk();
    // Goes through every block of chunk 0, including those that describe no chunks yet (count 0),
    // so that later growth finds zero bits, meaning free, and only has to raise the counters.
    for (int32_t j = 0; j < bpc; j++) {
        BmpGuard g{lock_bmp(ts, j, LOCK_X, LBF_NEW)};
        memset(g.b->frame, 0, g_blk_size);
        int32_t n = remaining < cpb ? remaining : cpb;
        BmpBlk* m = bmp_of(g.b);
        m->unit_num = m->free_num = n;
        if (j < BMP_INFO_NUM) ts->bmp_info[j] = {n, n};
        if (data) {
            XInitBmpBlk r{};
            r.type = 0;
            r.space_id = ts->id;
            r.blk = j;
            r.count = n;
            g.b->redo_pos = redo_register(&r, sizeof r);
        }
        remaining = remaining < cpb ? 0 : remaining - cpb;
    }
    // The loop's guard has released block 0, so it is locked again to take chunk 0, which holds
    // these very blocks. The init record has counted that chunk as free; the allocation record
    // then corrects it.
    BmpGuard g{lock_bmp(ts, 0, LOCK_X)};
    BmpBlk* m = bmp_of(g.b);
    m->bits[0] = 1;
    m->free_num--;
    ts->bmp_info[0].free_num--;
    ts->free_chunk_num--;
    if (data) log_chunk_alloc(ts, g.b, 0, 1);
}

void rebuild_space_bitmaps(Tablespace* ts) {
    int32_t old_n = ts->chunk_num;
    count_space_chunks(ts);
    if (!has_bitmaps(ts)) return;
    int32_t new_n = ts->chunk_num;
    int32_t cpb = chunks_per_bmp_blk();
    int32_t last = new_n / cpb;
    int32_t cap = blocks_per_chunk() < BMP_INFO_NUM ? blocks_per_chunk() : BMP_INFO_NUM;
    // Starts at the block where the old end lay, as it may be partly filled. With 1000 chunks per
    // block, growing from 2500 to 4200 raises block 2 from 500 to 1000, block 3 from 0 to 1000 and
    // block 4 from 0 to 200.
    for (int32_t j = old_n / cpb; j <= last && j < cap; j++) {
        BmpGuard g{lock_bmp(ts, j, LOCK_X)};
        BmpBlk* m = bmp_of(g.b);
        int32_t n = j < last ? cpb : new_n % cpb;
        // Only the difference is added to the free counts, so chunks already taken in a partly
        // filled block stay counted as taken.
        int32_t delta = n - m->unit_num;
        m->unit_num = n;
        m->free_num += delta;
        m->change_no++;
        XAppendChunk r{};
        r.type = 3;
        r.change_no = m->change_no;
        r.space_id = ts->id;
        r.blk = j;
        r.unit_num = n;
        r.free_num = m->free_num;
        g.b->redo_pos = redo_register(&r, sizeof r);
        ts->bmp_info[j] = {n, m->free_num};
        ts->free_chunk_num += delta;
    }
}

// Takes the lowest free chunk of the space (mutex held); -1 when none.
static int32_t scan_space(Tablespace* ts) {
    int32_t bpc = blocks_per_chunk() < BMP_INFO_NUM ? blocks_per_chunk() : BMP_INFO_NUM;
    for (int32_t j = 0; j < bpc; j++) {
        // Relies on the cached count to avoid locking a full block.
        if (ts->bmp_info[j].free_num == 0) continue;
        BmpGuard g{lock_bmp(ts, j, LOCK_X)};
        BmpBlk* m = bmp_of(g.b);
        // Only whole bytes are searched: with unit_num 21, bytes 0 and 1 are looked at, and the
        // last 5 chunks wait until growth completes their byte.
        int32_t bytes = m->unit_num / 8;
        if (bytes > bmp_bytes()) bytes = bmp_bytes();
        for (int32_t k = 0; k < bytes; k++) {
            uint8_t v = m->bits[k];
            if (FreeNum[v] == 0) continue;
            // The lowest zero bit of v: for 0x17 it is 3, the byte becomes 0x1F, and with j 0 and
            // k 2 the chunk is 19. The test above ensures that the bit lies within the byte.
            int i = __builtin_ctz((unsigned)~v);
            m->bits[k] = (uint8_t)(v | (1u << i));
            m->free_num--;
            ts->bmp_info[j].free_num = m->free_num;
            ts->free_chunk_num--;
            if (ts->kind == SPACE_DATA) log_chunk_alloc(ts, g.b, bmp_bytes() * j + k, m->bits[k]);
            return (bmp_bytes() * j + k) * 8 + i;
        }
    }
    return -1;
}

// Next usable space of a kind list by the round-robin cursor; null if none.
static Tablespace* next_alloc_space(bool temp) {
    pthread_mutex_t* lk = temp ? &temp_cata_lock : &data_cata_lock;
    Tablespace** list = temp ? temp_spaces : data_spaces;
    int32_t num = temp ? temp_space_num : data_space_num;
    int32_t* cur = temp ? &temp_alloc_no : &data_alloc_no;
    MutexGuard g(lk);
    // Tries each slot at most once, beginning after the one given last; with no spaces the body,
    // and its modulo by num, never runs.
    for (int32_t k = 0; k < num; k++) {
        *cur = (*cur + 1) % num;
        Tablespace* ts = list[*cur];
        if (ts && !ts->media_error) return ts;
    }
    return nullptr;
}

// A positive space_id confines the search to that space; otherwise the spaces of the kind are
// tried in turn. space_id is written only on success. A return of 0 means no chunk, which is
// unambiguous because chunk 0 is never handed out.
int32_t alloc_chunk(int32_t temp, int32_t& space_id) {
    bool is_temp = temp & 1;
    int32_t given = space_id;
    int32_t allowed = given > 0 ? 1 : (is_temp ? temp_space_num : data_space_num);
    int32_t attempts = 0;
    bool scanned = false;
    for (;;) {
        Tablespace* ts = given > 0 ? get_space(given) : next_alloc_space(is_temp);
        bool did_scan = false;
        if (ts) {
            MutexGuard g(&ts->mutex);
            // The margin of 8 exceeds the up to 7 free chunks of a partial last byte, which
            // scan_space does not search. Once any scan has been made, a further one requires
            // append_data_space to succeed first.
            bool scan = (!scanned && ts->free_chunk_num > 8) || append_data_space(ts);
            if (scan) {
                int32_t c = scan_space(ts);
                scanned = did_scan = true;
                if (c > 0) {
                    space_id = ts->id;
                    return c;
                }
            }
        }
        // Only rounds without a scan count as attempts. A given space that cannot grow is tried
        // twice before the call gives up.
        if (!did_scan && ++attempts > allowed) return 0;
    }
}

void free_chunk(int32_t space_id, int32_t chunk) {
    if (space_id < 0 || space_id >= MAX_SPACES) return;
    Tablespace* ts = all_spaces[space_id];
    if (!ts || !has_bitmaps(ts)) return;
    // Chunk 0 holds the bitmaps; a number past the space names no chunk.
    if (chunk <= 0 || chunk >= ts->chunk_num) {
        reg_sys_trace("SPACE", "free chunk %d of space %s ignored: not a chunk of the space", chunk, ts->name);
        return;
    }
    int32_t bpc = blocks_per_chunk();
    // Done while the chunk's bit is still set: once it is cleared, another thread may take the
    // chunk, and yielding then would hit the new owner's blocks.
    for (int32_t b = 0; b < bpc; b++) yield_buff(space_id, chunk * bpc + b);
    MutexGuard g(&ts->mutex);
    // With 8172 bitmap bytes per block, chunk 65400 is byte 8175 of the space, so block 1, byte 3,
    // bit 0.
    int32_t byte = chunk / 8;
    int32_t j = byte / bmp_bytes(), k = byte % bmp_bytes();
    BmpGuard bg{lock_bmp(ts, j, LOCK_X)};
    BmpBlk* m = bmp_of(bg.b);
    uint8_t bit = (uint8_t)(1u << (chunk % 8));
    if (!(m->bits[k] & bit)) {
        // Already free: counting it again would hand the chunk out twice.
        reg_sys_trace("SPACE", "free chunk %d of space %s: chunk is already free", chunk, ts->name);
        return;
    }
    m->bits[k] = (uint8_t)(m->bits[k] & ~bit);
    m->free_num++;
    ts->bmp_info[j].free_num = m->free_num;
    ts->free_chunk_num++;
    // The bit and counters are already changed here, so the record holds the resulting byte and
    // free count. A TEMP space neither logs this nor raises change_no.
    if (ts->kind == SPACE_DATA) {
        m->change_no++;
        XFreeChunk r{};
        r.type = 2;
        r.change_no = m->change_no;
        r.space_id = ts->id;
        r.chunk = chunk;
        r.free_num = m->free_num;
        r.byte_idx = bmp_bytes() * j + k;
        r.value = m->bits[k];
        bg.b->redo_pos = redo_register(&r, sizeof r);
    }
}

// Returns 1 for a taken chunk, 0 for a free one. The chunk number is not range-checked, and
// without the space mutex the answer can be outdated as soon as the block is released.
int is_used_unit(Tablespace* ts, int32_t chunk) {
    int32_t byte = chunk / 8;
    Buffer* b = lock_bmp(ts, byte / bmp_bytes(), LOCK_S);
    int r = (bmp_of(b)->bits[byte % bmp_bytes()] >> (chunk % 8)) & 1;
    unlock_buff(b, 0, false);
    return r;
}

// Treats the bits as the truth and corrects unit_num, free_num and the in-memory counts to match.
// Corrections are traced but register no redo record and leave change_no as it is.
void check_space_bitmaps(Tablespace* ts) {
    count_space_chunks(ts);
    ts->free_chunk_num = 0;
    int32_t remaining = ts->chunk_num;
    int32_t cpb = chunks_per_bmp_blk();
    int32_t n_blks = bmp_blks_in_use(ts);
    for (int32_t j = 0; j < n_blks; j++) {
        BmpGuard g{lock_bmp(ts, j, LOCK_X)};
        BmpBlk* m = bmp_of(g.b);
        int32_t n = remaining < cpb ? remaining : cpb;
        if (m->unit_num != n) {
            reg_sys_trace("BmpErr", "Bitmap block %d unitnumber %d error,must be %d.", j, m->unit_num, n);
            m->unit_num = n;
        }
        remaining -= n;
        int32_t count = 0;
        // Whole bytes go through the table and the remainder bit by bit: for n 21, bytes 0 and 1,
        // then bits 0 to 4 of byte 2. Bits past n name no chunk and must not be counted.
        for (int32_t k = 0; k < n / 8; k++) count += FreeNum[m->bits[k]];
        for (int32_t i = 0; i < n % 8; i++)
            if (!(m->bits[n / 8] & (1u << i))) count++;
        if (m->free_num != count) {
            reg_sys_trace("BmpErr", "Bitmap block %d free unitnumber %d error,must be %d.", j, m->free_num, count);
            m->free_num = count;
        }
        ts->bmp_info[j] = {n, count};
        ts->free_chunk_num += count;
    }
}

void check_all_spaces() {
    for (int i = 0; i < MAX_SPACES; i++) {
        Tablespace* ts = all_spaces[i];
        if (ts && has_bitmaps(ts) && !ts->media_error) check_space_bitmaps(ts);
    }
}

void yield_all_buffs() {
    int32_t bpc = blocks_per_chunk();
    for (int i = 0; i < MAX_SPACES; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts) continue;
        // The counter is 64-bit because a space at the chunk cap can have 2^31 blocks, a bound an
        // int32_t cannot hold, though each block number below it fits.
        for (int64_t b = 0; b < (int64_t)ts->chunk_num * bpc; b++) yield_buff(ts->id, (int32_t)b);
    }
}
