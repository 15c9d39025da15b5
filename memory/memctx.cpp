// Memory contexts: the system heap with its limits, the linked pool, the
// process-wide pools and the context constructors. The binned pool is in
// bin_mem.cpp.
#include "memory/memctx.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "memory/bin_mem.h"
#include "memory/mem_ext.h"
#include "runtime/thd.h"

MemCtx* g_mem;
MemCtx* cata_mem;
MemCtx* tran_mem[4];

static BinMem g_mem_rec;
static BinMem cata_mem_rec;
static BinMem tran_mem_rec[4];

// lm_raise throws for every level used here; the abort only marks the path
// as ending for the compiler.
[[noreturn]] static void raise_level(int32_t level, int32_t idx) {
    lm_raise(level, idx);
    abort();
}

void raise_mem_err(int32_t idx) { raise_level(9, idx); }

void* mem_checked(void* p) {
    if (p) return p;
    if (_curr_thd) raise_mem_err(ERR_MEM_ALLOC);
    static const char msg[] = "out of memory\n";
    (void)!write(2, msg, sizeof(msg) - 1);
    _exit(1);
}

MemCtx* curr_mem() { return _curr_thd->curr_mem; }

void mc_check_size(uint32_t n) {
    if (n <= MC_MAX_REQUEST) return;
    lm_raise(7, ERR_MALLOC_ONCE, max_malloc_once);
    abort();
}

// The limit of one request in bytes, in 64 bits: max_malloc_once MiB, and
// never more than the 32-bit entries can carry.
static void check_size_limit(size_t n) {
    uint64_t limit = (uint64_t)(uint32_t)max_malloc_once * 1048576u;
    if (limit > MC_MAX_REQUEST) limit = MC_MAX_REQUEST;
    if (n > limit) {
        lm_raise(7, ERR_MALLOC_ONCE, max_malloc_once);
        abort();
    }
}

void mc_check_request(size_t n) { check_size_limit(n); }

void* mc_alloc_size(MemCtx* ctx, size_t n) {
    check_size_limit(n);
    return mc_alloc(ctx, (uint32_t)n);
}

void* mc_realloc_size(MemCtx* ctx, void* p, size_t n) {
    check_size_limit(n);
    return mc_realloc(ctx, p, (uint32_t)n);
}

// ---- system heap -------------------------------------------------------------

static void check_malloc_once(uint32_t n) {
    // The limit is computed in 32 bits: max_malloc_once stays below 4096.
    uint32_t limit = (uint32_t)max_malloc_once * 1048576u;
    if (n > limit) {
        lm_raise(7, ERR_MALLOC_ONCE, max_malloc_once);
        abort();
    }
}

void* top_mem_alloc(uint32_t n) {
    check_malloc_once(n);
    void* p = malloc(n);
    if (!p) p = malloc(n);
    if (!p) raise_mem_err(ERR_MEM_ALLOC);
    return p;
}

void* top_mem_realloc(void* p, uint32_t n) {
    check_malloc_once(n);
    void* q = realloc(p, n);
    if (!q) q = realloc(p, n);
    if (!q) raise_mem_err(ERR_MEM_ALLOC);
    return q;
}

void top_mem_free(void* p) {
    if (p) free(p);
}

// Fresh pages straight from the kernel rather than the C heap: the heap may
// hand back memory that was written before, which a zeroed table would have
// to clear (and so make resident) whole; mapped pages are zero already and
// become resident one by one as they are first written.
static size_t mapped_len(uint32_t n) {
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return ((size_t)n + page - 1) / page * page;
}

void* top_mem_map(uint32_t n) {
    check_malloc_once(n);
    size_t len = mapped_len(n);
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) raise_mem_err(ERR_MEM_ALLOC);
    // Small pages even where the kernel would back the area with huge ones:
    // a sparse table's first write would otherwise make 2 MiB resident.
    (void)madvise(p, len, MADV_NOHUGEPAGE);
    return p;
}

void* top_mem_remap(void* p, uint32_t old_n, uint32_t n) {
    check_malloc_once(n);
    void* q = mremap(p, mapped_len(old_n), mapped_len(n), MREMAP_MAYMOVE);
    if (q == MAP_FAILED) raise_mem_err(ERR_MEM_ALLOC);
    return q;
}

void top_mem_unmap(void* p, uint32_t n) {
    if (p) munmap(p, mapped_len(n));
}

// ---- locking -------------------------------------------------------------------

namespace {
// Holds a locked context's mutex for one operation, released also when the
// operation raises.
struct CtxLock {
    MemCtx* ctx;
    explicit CtxLock(MemCtx* c) : ctx(c) { pthread_mutex_lock(&ctx->mutex); }
    ~CtxLock() { pthread_mutex_unlock(&ctx->mutex); }
};
}  // namespace

// ---- linked pool ---------------------------------------------------------------
// Each allocation is [XList link 16 bytes][bytes handed out], taken from the
// parent on its own and linked at the head of allocs, so the tail is the
// oldest.

enum : uint32_t { LINK_HDR = 16, LINK_MIN = 16 };

static void* link_parent_alloc(MemCtx* ctx, uint32_t n) {
    return ctx->parent ? ctx->parent->alloc(ctx->parent, n) : top_mem_alloc(n);
}

static void link_parent_free(MemCtx* ctx, void* p) {
    if (ctx->parent) ctx->parent->free(ctx->parent, p);
    else top_mem_free(p);
}

void* link_mem_alloc(MemCtx* ctx, uint32_t n) {
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    LinkMem* lm = (LinkMem*)ctx;
    // At least 8 bytes past a caller's owner header, whatever n is.
    XList* h = (XList*)link_parent_alloc(ctx, (n < LINK_MIN ? LINK_MIN : n) + LINK_HDR);
    if (!h) return nullptr;
    xlist_insert_after(&lm->allocs, h);
    return (char*)h + LINK_HDR;
}

void link_mem_free(MemCtx* ctx, void* block) {
    if (!block) return;
    XList* h = (XList*)((char*)block - LINK_HDR);
    if (h->next) xlist_remove(h);
    link_parent_free(ctx, h);
}

void* link_mem_realloc(MemCtx* ctx, void* block, uint32_t n) {
    if (!block) return link_mem_alloc(ctx, n);
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    LinkMem* lm = (LinkMem*)ctx;
    XList* h = (XList*)((char*)block - LINK_HDR);
    bool listed = h->next != nullptr;
    if (listed) xlist_remove(h);
    uint32_t want = (n < LINK_MIN ? LINK_MIN : n) + LINK_HDR;
    XList* q;
    try {
        q = ctx->parent ? (XList*)ctx->parent->realloc(ctx->parent, h, want)
                        : (XList*)top_mem_realloc(h, want);
    } catch (...) {
        // The block is unchanged: keep it in the context so reset frees it.
        if (listed) xlist_insert_after(&lm->allocs, h);
        throw;
    }
    if (!q) {
        if (listed) xlist_insert_after(&lm->allocs, h);
        return nullptr;
    }
    xlist_insert_after(&lm->allocs, q);
    return (char*)q + LINK_HDR;
}

void reset_link_mem(MemCtx* ctx) {
    LinkMem* lm = (LinkMem*)ctx;
    while (!xlist_empty(&lm->allocs)) {
        XList* h = lm->allocs.prev;
        xlist_remove(h);
        link_parent_free(ctx, h);
    }
}

void clear_link_mem(MemCtx* ctx) {
    if (ctx->alloc == link_mem_alloc_l) pthread_mutex_destroy(&ctx->mutex);
    reset_link_mem(ctx);
}

void* link_mem_alloc_l(MemCtx* ctx, uint32_t n) {
    CtxLock g(ctx);
    return link_mem_alloc(ctx, n);
}

void* link_mem_realloc_l(MemCtx* ctx, void* block, uint32_t n) {
    CtxLock g(ctx);
    return link_mem_realloc(ctx, block, n);
}

void link_mem_free_l(MemCtx* ctx, void* block) {
    CtxLock g(ctx);
    link_mem_free(ctx, block);
}

void mc_free_many(void** blocks, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        if (!blocks[i]) continue;
        MemCtx* ctx = mc_owner(blocks[i]);
        bool linked = ctx->free == link_mem_free_l;
        if (!linked && ctx->free != bin_mem_free_l) {
            mc_free(blocks[i]);
            blocks[i] = nullptr;
            continue;
        }
        // Every block of ctx from i on: out of the context under one hold.
        // A linked pool's blocks go back to the system allocator after it;
        // to a parent context under it, as link_mem_free_l does, since an
        // unlocked parent is guarded by this pool's mutex alone.
        const bool later = linked && !ctx->parent;
        {
            CtxLock g(ctx);
            for (uint32_t k = i; k < n; k++) {
                if (!blocks[k] || mc_owner(blocks[k]) != ctx) continue;
                memset(blocks[k], 0, 4);
                char* block = (char*)blocks[k] - 8;
                if (!linked) {
                    bin_mem_free(ctx, block);
                    blocks[k] = nullptr;
                    continue;
                }
                XList* h = (XList*)(block - LINK_HDR);
                if (h->next) xlist_remove(h);
                if (!later) {
                    link_parent_free(ctx, h);
                    blocks[k] = nullptr;
                }
            }
        }
        if (!later) continue;
        for (uint32_t k = i; k < n; k++) {
            if (!blocks[k] || mc_owner(blocks[k]) != ctx) continue;
            link_parent_free(ctx, (char*)blocks[k] - 8 - LINK_HDR);
            blocks[k] = nullptr;
        }
    }
}

void* bin_mem_alloc_l(MemCtx* ctx, uint32_t n) {
    CtxLock g(ctx);
    return bin_mem_alloc(ctx, n);
}

void* bin_mem_realloc_l(MemCtx* ctx, void* block, uint32_t n) {
    CtxLock g(ctx);
    return bin_mem_realloc(ctx, block, n);
}

void bin_mem_free_l(MemCtx* ctx, void* block) {
    CtxLock g(ctx);
    bin_mem_free(ctx, block);
}

// ---- constructors ----------------------------------------------------------------

void init_bin_mem(BinMem* ctx, uint32_t block_size, bool locked, MemCtx* parent, int32_t tag) {
    memset((void*)ctx, 0, sizeof(*ctx));
    MemCtx* h = &ctx->head;
    ctx->block_size = block_size;
    ctx->top_bin = bin_index(block_size);
    h->parent = parent;
    h->tag = tag > 0 ? tag : (parent ? parent->tag : 0);
    xlist_init(&ctx->blocks);
    xlist_init(&ctx->oversize);
    for (XList& b : ctx->bins) xlist_init(&b);
    if (locked) {
        pthread_mutex_init(&h->mutex, nullptr);
        h->alloc = bin_mem_alloc_l;
        h->realloc = bin_mem_realloc_l;
        h->free = bin_mem_free_l;
    } else {
        h->alloc = bin_mem_alloc;
        h->realloc = bin_mem_realloc;
        h->free = bin_mem_free;
    }
    h->reset = reset_bin_mem_context;
    h->clear = clr_bin_mem_context;
    h->alloc_nolock = bin_mem_alloc;
}

MemCtx* create_bin_mem(MemCtx* parent, uint32_t block_size, bool locked, int32_t tag) {
    if (!parent) raise_level(3, ERR_MEM_NO_PARENT);
    BinMem* ctx = (BinMem*)mc_alloc(parent, sizeof(BinMem));
    init_bin_mem(ctx, block_size, locked, parent, tag);
    return &ctx->head;
}

void init_link_mem(LinkMem* ctx, bool locked, MemCtx* parent) {
    memset((void*)ctx, 0, sizeof(*ctx));
    MemCtx* h = &ctx->head;
    h->parent = parent;
    xlist_init(&ctx->allocs);
    if (locked) {
        pthread_mutex_init(&h->mutex, nullptr);
        h->alloc = link_mem_alloc_l;
        h->realloc = link_mem_realloc_l;
        h->free = link_mem_free_l;
    } else {
        h->alloc = link_mem_alloc;
        h->realloc = link_mem_realloc;
        h->free = link_mem_free;
    }
    h->reset = reset_link_mem;
    h->clear = clear_link_mem;
    h->alloc_nolock = link_mem_alloc;
}

MemCtx* create_link_mem(MemCtx* parent, bool locked) {
    if (!parent) raise_level(3, ERR_MEM_NO_PARENT);
    LinkMem* ctx = (LinkMem*)mc_alloc(parent, sizeof(LinkMem));
    init_link_mem(ctx, locked, parent);
    return &ctx->head;
}

void init_mem_mgr() {
    enum : uint32_t { POOL_BLOCK = 2 * 1024 * 1024 };
    init_bin_mem(&g_mem_rec, POOL_BLOCK, true, nullptr, 10);
    g_mem = &g_mem_rec.head;
    mc_free(mc_alloc(g_mem, 1024));
    init_bin_mem(&cata_mem_rec, POOL_BLOCK, true, nullptr, 11);
    cata_mem = &cata_mem_rec.head;
    mc_free(mc_alloc0(cata_mem, 1024));
    for (int i = 0; i < 4; i++) {
        init_bin_mem(&tran_mem_rec[i], POOL_BLOCK, true, nullptr, 12);
        tran_mem[i] = &tran_mem_rec[i].head;
        mc_free(mc_alloc(tran_mem[i], 4));
    }
}
