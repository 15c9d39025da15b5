// Memory contexts: the allocator objects every allocation of the server goes
// through. A context is a record whose head is a fixed table of six
// operations; BinMem (binned pool) and LinkMem (chained allocations) implement
// it. Every block handed to callers carries an 8-byte owner header naming its
// context, so a block is grown or freed from its pointer alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <pthread.h>

#include "memory/xlist.h"

struct MemCtx;

typedef void* (*MemAllocFn)(MemCtx* ctx, uint32_t n);
typedef void* (*MemReallocFn)(MemCtx* ctx, void* block, uint32_t n);
typedef void (*MemFreeFn)(MemCtx* ctx, void* block);
typedef void (*MemResetFn)(MemCtx* ctx);

// Common head of every context kind. Sizes passed to the operations include
// the caller's 8-byte owner header; pointers are the addresses of the headers.
// Every kind hands out at least 8 bytes after the owner header whatever the
// size asked, so the inline routines may always clear the first 4 of them.
struct MemCtx {
    MemAllocFn alloc;
    MemReallocFn realloc;
    MemFreeFn free;
    MemResetFn reset;
    MemResetFn clear;
    MemAllocFn alloc_nolock;
    MemCtx* parent;   // null: blocks come from the system heap (top_mem_alloc)
    int32_t tag;      // owner tag; > 100 makes a BinMem subject to max_task_mem
    pthread_mutex_t mutex;  // used only by locked contexts
};


enum { BIN_COUNT = 127 };

// Binned pool: blocks of block_size bytes carved into chunks, freed chunks on
// 127 free lists by size class (layout of blocks and chunks: memory/bin_mem.h).
struct BinMem {
    MemCtx head;
    uint32_t block_size;   // chunk area of each block taken from the parent
    int32_t top_bin;       // bin_index(block_size): highest list alloc searches
    int64_t held;          // bytes taken from the parent
    XList blocks;          // ordinary blocks, newest first
    XList oversize;        // blocks of one oversize chunk each
    XList bins[BIN_COUNT]; // 0: remainder list; 1..126 size classes
};

// Linked pool: every allocation taken from the parent on its own and chained.
struct LinkMem {
    MemCtx head;
    XList allocs;
};

// Process-wide pools built by init_mem_mgr.
extern MemCtx* g_mem;
extern MemCtx* cata_mem;
extern MemCtx* tran_mem[4];

// Operations of the two kinds (the slots init_bin_mem/init_link_mem fill in);
// the _l forms take the context's mutex around the plain one.
void* bin_mem_alloc(MemCtx* ctx, uint32_t n);
void* bin_mem_realloc(MemCtx* ctx, void* block, uint32_t n);
void bin_mem_free(MemCtx* ctx, void* block);
void* bin_mem_alloc_l(MemCtx* ctx, uint32_t n);
void* bin_mem_realloc_l(MemCtx* ctx, void* block, uint32_t n);
void bin_mem_free_l(MemCtx* ctx, void* block);
void reset_bin_mem_context(MemCtx* ctx);
void clr_bin_mem_context(MemCtx* ctx);
void* link_mem_alloc(MemCtx* ctx, uint32_t n);
void* link_mem_realloc(MemCtx* ctx, void* block, uint32_t n);
void link_mem_free(MemCtx* ctx, void* block);
void* link_mem_alloc_l(MemCtx* ctx, uint32_t n);
void* link_mem_realloc_l(MemCtx* ctx, void* block, uint32_t n);
void link_mem_free_l(MemCtx* ctx, void* block);
void reset_link_mem(MemCtx* ctx);
void clear_link_mem(MemCtx* ctx);

void init_bin_mem(BinMem* ctx, uint32_t block_size, bool locked, MemCtx* parent, int32_t tag);
MemCtx* create_bin_mem(MemCtx* parent, uint32_t block_size, bool locked, int32_t tag);
void init_link_mem(LinkMem* ctx, bool locked, MemCtx* parent);
MemCtx* create_link_mem(MemCtx* parent, bool locked);
void init_mem_mgr();

// The running thread's current context (the thread control block's curr_mem).
MemCtx* curr_mem();
[[noreturn]] void raise_mem_err(int32_t idx);
// A result of malloc, calloc, realloc or strdup, checked: null raises 64 in
// a thread with a control block, and ends the process (status 1) before any
// exists (static set-up, the start of main).
void* mem_checked(void* p);

void* top_mem_alloc(uint32_t n);
void* top_mem_realloc(void* p, uint32_t n);
void top_mem_free(void* p);
// n bytes of fresh zero pages mapped from the kernel (the same limit as
// top_mem_alloc; error 64 when refused). Never written here: a page becomes
// resident when it is first written. Resized (contents kept, the new tail
// zero) and released with the size they were last given.
void* top_mem_map(uint32_t n);
void* top_mem_remap(void* p, uint32_t old_n, uint32_t n);
void top_mem_unmap(void* p, uint32_t n);

// Sizes above this would wrap the 32-bit header arithmetic of the contexts
// (owner header, chunk rounding, link header); no heap request that large can
// be granted anyway (max_malloc_once is below 4 GiB).
enum : uint32_t { MC_MAX_REQUEST = UINT32_MAX - 64 };
// Refuses a size above MC_MAX_REQUEST with error 569 (level 7), like any
// request beyond max_malloc_once; returns for every other size.
void mc_check_size(uint32_t n);

inline void* mc_alloc(MemCtx* ctx, uint32_t n) {
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    void* p = ctx->alloc(ctx, n + 8);
    if (!p) raise_mem_err(64);
    *(MemCtx**)p = ctx;
    char* r = (char*)p + 8;
    memset(r, 0, 4);  // every kind leaves at least 8 bytes after the header
    return r;
}

// For a size that comes from a file, a client or a 64-bit value: above the
// allocator's limit (max_malloc_once MiB, and never a size the 32-bit entry
// would wrap) it raises 569 before anything is allocated.
void* mc_alloc_size(MemCtx* ctx, size_t n);
void* mc_realloc_size(MemCtx* ctx, void* p, size_t n);
// The same check for a block a library will take from the C heap on its own
// (outside every context): 569 before the library is asked for it.
void mc_check_request(size_t n);

inline void* mc_alloc0(MemCtx* ctx, uint32_t n) {
    void* r = mc_alloc(ctx, n);
    memset(r, 0, n);
    return r;
}

// A zeroed block for a large table that is allocated once and then written
// entry by entry as it is used. A binned pool serves a request of
// MC_FRESH_MIN bytes or more (or of about a block or more) as an oversize
// block of fresh zero pages, mapped from the kernel by the topmost binned
// pool of its chain and never written at allocation, so only the pages its
// entries reach become resident. Every context on the way counts the block
// as it counts any oversize block. A smaller request, or one that meets
// another kind of context, is cleared like mc_alloc0.
enum : uint32_t { MC_FRESH_MIN = 256u << 10 };
void* mc_alloc0_fresh(MemCtx* ctx, uint32_t n);

inline void* mc_realloc(MemCtx* ctx, void* p, uint32_t n) {
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    void* q = ctx->realloc(ctx, p ? (char*)p - 8 : nullptr, n + 8);
    if (!q) raise_mem_err(64);
    *(MemCtx**)q = ctx;
    return (char*)q + 8;
}

inline char* mc_strdup(MemCtx* ctx, const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char* r = (char*)mc_alloc(ctx, (uint32_t)n + 2);
    memcpy(r, s, n + 1);
    return r;
}

inline void mc_free(void* p) {
    if (!p) return;
    MemCtx* ctx = *(MemCtx**)((char*)p - 8);
    memset(p, 0, 4);
    ctx->free(ctx, (char*)p - 8);
}

// The context that owns a block handed out by mc_alloc.
inline MemCtx* mc_owner(const void* p) { return *(MemCtx* const*)((const char*)p - 8); }

// Frees every block of blocks[0..n) that is not null, as mc_free would, and
// nulls its entry. The blocks of one locked context, wherever they stand in
// the array, are taken out of it under one hold of its mutex (a linked
// pool without a parent gives them back to the system allocator after the
// mutex is released), not one hold a block: for a thread that frees what
// other threads allocate meanwhile.
void mc_free_many(void** blocks, uint32_t n);
