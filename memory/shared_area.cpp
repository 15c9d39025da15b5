// The shared global area (see shared_area.h).
#include "memory/shared_area.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "memory/mem_ext.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/space.h"

#if __has_include("runtime/startup.h")
#include "runtime/startup.h"
#else
extern int64_t sys_time;  // local time in seconds, kept by the clock thread
#endif

pthread_mutex_t sga_spin;
XList free_sga_list;
int32_t free_sga_num;
int32_t curr_sga_num;
int32_t setup_sga_num;
int32_t sga_blk_size;
int32_t sga_buff_len;
int32_t max_sga_mlen;
int32_t max_sga_once;
int32_t peak_gmem;
int64_t last_fail_t;

enum : int64_t { SGA_CHUNK = 64ll << 20, SGA_HDR = 40, SGA_RETRY_SECS = 120, SGA_LEND_MIN = 200 };

// Blocks never handed out yet: chunk fresh_at of fresh_chunks from its
// block fresh_k on, then the later chunks. A block is given from here only
// when free_sga_list is empty, so the area's pages are touched when first
// used instead of all at start by linking every block (sga_spin guards it).
// The chunk list only grows: chunks are never returned.
static char** fresh_chunks;
static int32_t fresh_chunk_num, fresh_at, fresh_k, fresh_per_chunk;
// Free blocks whose pages went back to the system (sga_spin guards them):
// room for every block of the area, which never holds more than it was
// set up with.
static SGABlk** bare_sga;
static int32_t bare_sga_num, bare_sga_cap;
// Blocks taken from the free blocks so far, and the count at the last
// idle look (give_back_idle_sga).
static uint64_t sga_takes, sga_takes_seen;

namespace {
struct SpinGuard {
    SpinGuard() { pthread_mutex_lock(&sga_spin); }
    ~SpinGuard() { pthread_mutex_unlock(&sga_spin); }
};
}  // namespace

static inline char* blk_data(SGABlk* b) { return (char*)b + SGA_HDR; }

void init_sga_mgr(int32_t mb) {
    pthread_mutex_init(&sga_spin, nullptr);
    xlist_init(&free_sga_list);
    free_sga_num = curr_sga_num = setup_sga_num = peak_gmem = 0;
    last_fail_t = sys_time - SGA_RETRY_SECS;

    sga_blk_size = ena_share_sga ? g_blk_size : 262144;
    sga_buff_len = sga_blk_size - SGA_HDR;
    max_sga_mlen = 2 * sga_blk_size / 3;
    max_sga_once = max_hash_mem * (1048576 / sga_blk_size);

    int32_t nchunks = (mb + 63) / 64;
    int32_t per_chunk = (int32_t)(SGA_CHUNK / sga_blk_size);
    size_t page = (size_t)getpagesize();
    // A second set-up (tests) keeps the earlier chunks listed, unused.
    char** chunks = (char**)realloc(fresh_chunks, sizeof(char*) * (size_t)(fresh_chunk_num + nchunks));
    if (!chunks) raise_mem_err(64);
    fresh_chunks = chunks;
    fresh_at = fresh_chunk_num;
    fresh_k = 0;
    fresh_per_chunk = per_chunk;
    for (int32_t i = 0; i < nchunks; i++) {
        void* chunk = nullptr;
        if (posix_memalign(&chunk, page, (size_t)SGA_CHUNK) != 0) break;
        fresh_chunks[fresh_chunk_num++] = (char*)chunk;
        free_sga_num += per_chunk;
        curr_sga_num += per_chunk;
    }
    setup_sga_num = curr_sga_num;
    // A second set-up (tests) forgets the blocks the first gave back.
    free(bare_sga);
    bare_sga_num = 0;
    bare_sga_cap = setup_sga_num;
    bare_sga = (SGABlk**)calloc((size_t)(bare_sga_cap > 0 ? bare_sga_cap : 1), sizeof(SGABlk*));
    if (!bare_sga) raise_mem_err(64);
    sga_takes = sga_takes_seen = 0;
}

// A free block (sga_spin held): a returned one first, then one whose pages
// were given back, else one never used.
static SGABlk* take_free_sga() {
    sga_takes++;
    if (!xlist_empty(&free_sga_list)) {
        SGABlk* b = XLIST_ENTRY(free_sga_list.prev, SGABlk, link);
        xlist_remove(&b->link);
        return b;
    }
    if (bare_sga_num > 0) return bare_sga[--bare_sga_num];
    if (fresh_k == fresh_per_chunk) {
        fresh_at++;
        fresh_k = 0;
    }
    if (fresh_at >= fresh_chunk_num) return nullptr;
    return (SGABlk*)(fresh_chunks[fresh_at] + (int64_t)fresh_k++ * sga_blk_size);
}

void init_sga_ctl(SGACtl& t) {
    xlist_init(&t.blocks);
    t.current = nullptr;
    init_link_mem(&t.big_mem, false, curr_mem());
    init_link_mem(&t.aux_mem, false, curr_mem());
    t.big_total = 0;
    t.nblocks = 0;
    t.offset = 0;
}

void* alloc_sga_mem(SGACtl& t, int32_t length) {
    length = (int32_t)(((uint32_t)length + 7) & ~7u);
    if (length >= max_sga_mlen) {
        t.big_total += (uint32_t)length;
        if ((int64_t)(t.big_total >> 20) >= max_hash_mem / 2) return nullptr;
        void* p = t.big_mem.head.alloc(&t.big_mem.head, (uint32_t)length + 8);
        if (!p) raise_mem_err(ERR_MEM_ALLOC);
        *(MemCtx**)p = &t.big_mem.head;
        return (char*)p + 8;
    }
    if (t.current && t.offset + length <= sga_buff_len) {
        char* p = blk_data(t.current) + t.offset;
        t.offset += length;
        return p;
    }
    // After a reset the table refills its older blocks before taking new ones.
    if (t.current && t.current->link.prev != &t.blocks) {
        t.current = XLIST_ENTRY(t.current->link.prev, SGABlk, link);
        t.offset = length;
        return blk_data(t.current);
    }

    if (t.nblocks >= max_sga_once) return nullptr;
    SGABlk* b = nullptr;
    {
        SpinGuard g;
        b = take_free_sga();
        if (b) free_sga_num--;
    }
    if (!b) {
        if (!ena_share_sga) return nullptr;
        last_fail_t = sys_time;
        if (curr_sga_num >= setup_sga_num) return nullptr;
        b = (SGABlk*)shrink_buff_mem();
        if (!b) return nullptr;
        SpinGuard g;
        curr_sga_num++;
    }
    b->release = free_sga_blk;
    xlist_insert_after(&_curr_thd->cleanup_list, &b->cleanup_link);
    xlist_insert_after(&t.blocks, &b->link);
    t.current = b;
    t.offset = length;
    t.nblocks++;
    if (t.nblocks > peak_gmem) peak_gmem = t.nblocks;
    return blk_data(b);
}

void reset_sga_mems(SGACtl& t) {
    t.aux_mem.head.reset(&t.aux_mem.head);
    t.big_mem.head.reset(&t.big_mem.head);
    t.big_total = 0;
    t.offset = 0;
    t.current = xlist_empty(&t.blocks) ? nullptr : XLIST_ENTRY(t.blocks.prev, SGABlk, link);
}

void free_sga_mems(SGACtl& t) {
    t.aux_mem.head.reset(&t.aux_mem.head);
    t.big_mem.head.reset(&t.big_mem.head);
    t.big_total = 0;
    t.offset = 0;
    t.nblocks = 0;
    t.current = nullptr;
    while (!xlist_empty(&t.blocks)) {
        SGABlk* b = XLIST_ENTRY(t.blocks.prev, SGABlk, link);
        xlist_remove(&b->link);
        if (b->cleanup_link.next) xlist_remove(&b->cleanup_link);
        SpinGuard g;
        xlist_insert_after(&free_sga_list, &b->link);
        free_sga_num++;
    }
}

void free_sga_blk(SGABlk* b) {
    SpinGuard g;
    xlist_insert_after(&free_sga_list, &b->link);
    free_sga_num++;
}

SGABlk* borrow_sga_blk() {
    if (last_fail_t + SGA_RETRY_SECS >= sys_time || free_sga_num <= SGA_LEND_MIN) return nullptr;
    SpinGuard g;
    SGABlk* b = take_free_sga();
    if (!b) return nullptr;
    free_sga_num--;
    curr_sga_num--;
    return b;
}

// A block whose pages were dropped joins the given-back blocks (sga_spin
// held); should their array be full (never: it has room for the whole
// area), the free list takes it.
static void keep_bare_sga(SGABlk* b) {
    if (bare_sga_num < bare_sga_cap) {
        bare_sga[bare_sga_num++] = b;
        return;
    }
    xlist_insert_after(&free_sga_list, &b->link);
}

void take_back_sga_blks(void* const* blocks, int n) {
    SpinGuard g;
    for (int i = 0; i < n; i++) keep_bare_sga((SGABlk*)blocks[i]);
    free_sga_num += n;
    curr_sga_num += n;
}

int give_back_idle_sga() {
    enum { BATCH = 64 };
    long pg = sysconf(_SC_PAGESIZE);
    if (!bare_sga || pg <= 0 || sga_blk_size % pg != 0) return 0;  // no area set up
    {
        SpinGuard g;
        bool idle = sga_takes == sga_takes_seen;
        sga_takes_seen = sga_takes;
        if (!idle) return 0;
    }
    int total = 0;
    for (;;) {
        SGABlk* b[BATCH];
        int n = 0;
        {
            // Off the free list and not counted free while their pages are
            // dropped, as if a table held them.
            SpinGuard g;
            while (n < BATCH && !xlist_empty(&free_sga_list)) {
                SGABlk* x = XLIST_ENTRY(free_sga_list.prev, SGABlk, link);
                xlist_remove(&x->link);
                b[n++] = x;
            }
            free_sga_num -= n;
        }
        if (n == 0) break;
        // A failure leaves a block resident, as good as before.
        for (int i = 0; i < n; i++) madvise(b[i], (size_t)sga_blk_size, MADV_DONTNEED);
        SpinGuard g;
        for (int i = 0; i < n; i++) keep_bare_sga(b[i]);
        free_sga_num += n;
        total += n;
    }
    return total;
}

void get_sga_mem_info(int& blocks, int& free, int& peak, int& block_size) {
    blocks = curr_sga_num;
    free = free_sga_num;
    peak = peak_gmem;
    block_size = sga_blk_size;
}
