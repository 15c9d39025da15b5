// The binned pool: blocks taken from the parent are carved into chunks; freed
// chunks go to 127 free lists (list 0 holds the remainders of split chunks,
// lists 1..126 the size classes of bin_index). Freed neighbours are merged,
// and a block that becomes wholly free goes back to the parent unless it is
// the context's last one. Requests of about a block or more bypass the blocks
// as oversize blocks. Layout and invariants: memory/bin_mem.h.
#include <cstdlib>
#include <cstring>

#include "memory/bin_mem.h"
#include "memory/mem_ext.h"
#include "runtime/thd.h"

static inline BinChunk* chunk_at(BinChunk* c, int64_t off) { return (BinChunk*)((char*)c + off); }
static inline BinChunk* chunk_entry(XList* l) { return XLIST_ENTRY(l, BinChunk, link); }
static inline BinBlk* blk_of_first(BinChunk* c) { return (BinBlk*)((char*)c - BIN_BLK_HDR); }
static inline BinChunk* first_chunk(BinBlk* b) { return (BinChunk*)((char*)b + BIN_BLK_HDR); }

static void* parent_alloc(BinMem* m, uint32_t n) {
    MemCtx* p = m->head.parent;
    return p ? p->alloc(p, n) : top_mem_alloc(n);
}

static void parent_free(BinMem* m, void* b) {
    MemCtx* p = m->head.parent;
    if (p) p->free(p, b);
    else top_mem_free(b);
}

static void* parent_realloc(BinMem* m, void* b, uint32_t n) {
    MemCtx* p = m->head.parent;
    return p ? p->realloc(p, b, n) : top_mem_realloc(b, n);
}

static inline void push_free(BinMem* m, int32_t list, BinChunk* c) {
    xlist_insert_after(&m->bins[list], &c->link);
}

// The per-task cap: a context of a task (tag above 100) may not take more
// than max_task_mem MiB, except while the thread is already unwinding an
// error (so the error path itself can still allocate).
static void check_task_cap(BinMem* m, uint32_t s) {
    if (m->head.tag <= 100 || max_task_mem <= 0) return;
    if ((m->held + s) / 1048576 <= max_task_mem) return;
    Thd* t = _curr_thd;
    if (t && t->err_index != 0) return;
    lm_raise(3, ERR_WORK_MEM_EXCEED, max_task_mem);
    abort();
}

// Hands out the first s bytes of the free (unlinked) chunk c, splitting off
// the rest when it can make a chunk of its own; the remainder goes to the
// head of list 0 or of its size class.
static void* carve(BinMem* m, BinChunk* c, uint32_t s, bool rest_to_list0) {
    uint32_t cs = chunk_size(c);
    if (cs < s + CHUNK_MIN) {
        c->size_flags |= CHUNK_IN_USE;
        return chunk_mem(c);
    }
    uint32_t rs = cs - s;
    BinChunk* r = chunk_at(c, s);
    r->prev_size = s;
    r->size_flags = rs | CHUNK_HAS_PREV | (c->size_flags & CHUNK_HAS_NEXT);
    if (c->size_flags & CHUNK_HAS_NEXT) chunk_at(r, rs)->prev_size = rs;
    c->size_flags = s | (c->size_flags & CHUNK_HAS_PREV) | CHUNK_HAS_NEXT | CHUNK_IN_USE;
    push_free(m, rest_to_list0 ? 0 : bin_index(rs), r);
    return chunk_mem(c);
}

// First chunk of at least s bytes on list k, searched from the tail, or null.
static BinChunk* take_fit(BinMem* m, int32_t k, uint32_t s) {
    XList* h = &m->bins[k];
    for (XList* l = h->prev; l != h; l = l->prev) {
        BinChunk* c = chunk_entry(l);
        if (chunk_size(c) >= s) {
            xlist_remove(l);
            return c;
        }
    }
    return nullptr;
}

// An oversize block goes back to the kernel when this pool mapped it.
static void free_oversize(BinMem* m, BinBlk* b) {
    if (b->flags & BLK_MAPPED)
        top_mem_unmap(b, b->size + BIN_BLK_HDR);
    else
        parent_free(m, b);
}

// Makes b (room for a chunk of s bytes) an oversize block of m; returns the
// chunk's memory.
static void* link_oversize(BinMem* m, BinBlk* b, uint32_t s, uint32_t flags) {
    b->size = s;
    b->flags = flags;
    m->held += s;
    xlist_insert_after(&m->oversize, &b->link);
    BinChunk* c = first_chunk(b);
    c->prev_size = OVERSIZE_MARK;
    c->size_flags = s;
    return chunk_mem(c);
}

static void* alloc_oversize(BinMem* m, uint32_t s) {
    BinBlk* b = (BinBlk*)parent_alloc(m, s + BIN_BLK_HDR);
    if (!b) return nullptr;
    return link_oversize(m, b, s, 0);
}

void* bin_mem_alloc(MemCtx* ctx, uint32_t n) {
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    BinMem* m = (BinMem*)ctx;
    uint32_t s = bin_chunk_size(n);
    check_task_cap(m, s);
    if ((uint64_t)s + BIN_BLK_HDR >= m->block_size) return alloc_oversize(m, s);

    int32_t next;
    if (s <= 503) {
        // Exact-size lists: this size, or 8 bytes more taken whole.
        int32_t i = (int32_t)(s / 8);
        for (int32_t k = i; k <= i + 1; k++) {
            if (xlist_empty(&m->bins[k])) continue;
            BinChunk* c = chunk_entry(m->bins[k].prev);
            xlist_remove(&c->link);
            c->size_flags |= CHUNK_IN_USE;
            return chunk_mem(c);
        }
        next = i + 2;
    } else {
        int32_t f = bin_index(s);
        if (BinChunk* c = take_fit(m, f, s)) return carve(m, c, s, false);
        next = f + 1;
    }

    // The oldest remainder; one too small is filed under its size class.
    if (!xlist_empty(&m->bins[0])) {
        BinChunk* c = chunk_entry(m->bins[0].prev);
        xlist_remove(&c->link);
        if (chunk_size(c) >= s) return carve(m, c, s, true);
        push_free(m, bin_index(chunk_size(c)), c);
    }

    for (int32_t k = next; k <= m->top_bin; k++) {
        if (BinChunk* c = take_fit(m, k, s)) return carve(m, c, s, true);
    }

    BinBlk* b = (BinBlk*)parent_alloc(m, m->block_size + BIN_BLK_HDR);
    if (!b) return nullptr;
    m->held += m->block_size;
    b->size = m->block_size;
    xlist_insert_after(&m->blocks, &b->link);
    BinChunk* c = first_chunk(b);
    c->prev_size = 0;
    c->size_flags = m->block_size;
    return carve(m, c, s, true);
}

[[noreturn]] static void corrupt_free() {
    lm_raise(3, ERR_MEM_FREE);
    abort();
}

void bin_mem_free(MemCtx* ctx, void* block) {
    if (!block) return;
    BinMem* m = (BinMem*)ctx;
    BinChunk* c = chunk_of(block);
    if (c->prev_size & 1) {
        BinBlk* b = blk_of_first(c);
        m->held -= b->size;
        xlist_remove(&b->link);
        free_oversize(m, b);
        return;
    }

    uint32_t cs = chunk_size(c);
    uint32_t flags = c->size_flags & (CHUNK_HAS_PREV | CHUNK_HAS_NEXT);
    // Both neighbours must agree with this header before anything changes;
    // a chunk already free is a second free of the same block.
    if (!(c->size_flags & CHUNK_IN_USE) || cs < CHUNK_MIN) corrupt_free();
    if (flags & CHUNK_HAS_NEXT) {
        BinChunk* nx = chunk_at(c, cs);
        if (!(nx->size_flags & CHUNK_HAS_PREV) || nx->prev_size != cs) corrupt_free();
    }
    if (flags & CHUNK_HAS_PREV) {
        if (c->prev_size < CHUNK_MIN) corrupt_free();
        BinChunk* pv = chunk_at(c, -(int64_t)c->prev_size);
        if (!(pv->size_flags & CHUNK_HAS_NEXT) || chunk_size(pv) != c->prev_size) corrupt_free();
    }

    bool was_tail0 = false;
    if (flags & CHUNK_HAS_NEXT) {
        BinChunk* nx = chunk_at(c, cs);
        if (!(nx->size_flags & CHUNK_IN_USE)) {
            if (m->bins[0].prev == &nx->link) was_tail0 = true;
            xlist_remove(&nx->link);
            cs += chunk_size(nx);
            flags = (flags & CHUNK_HAS_PREV) | (nx->size_flags & CHUNK_HAS_NEXT);
            if (flags & CHUNK_HAS_NEXT) chunk_at(c, cs)->prev_size = cs;
        }
    }
    if (flags & CHUNK_HAS_PREV) {
        BinChunk* pv = chunk_at(c, -(int64_t)c->prev_size);
        if (!(pv->size_flags & CHUNK_IN_USE)) {
            if (m->bins[0].prev == &pv->link) was_tail0 = true;
            xlist_remove(&pv->link);
            cs += chunk_size(pv);
            flags = (pv->size_flags & CHUNK_HAS_PREV) | (flags & CHUNK_HAS_NEXT);
            c = pv;
            if (flags & CHUNK_HAS_NEXT) chunk_at(c, cs)->prev_size = cs;
        }
    }
    c->size_flags = cs | flags;

    if (!flags && m->blocks.next != m->blocks.prev) {
        // The whole block is free and it is not the last one.
        BinBlk* b = blk_of_first(c);
        xlist_remove(&b->link);
        m->held -= m->block_size;
        parent_free(m, b);
        return;
    }
    push_free(m, was_tail0 ? 0 : bin_index(cs), c);
}

void* bin_mem_realloc(MemCtx* ctx, void* block, uint32_t n) {
    if (!block) return bin_mem_alloc(ctx, n);
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    BinMem* m = (BinMem*)ctx;
    uint32_t s = bin_chunk_size(n);
    check_task_cap(m, s);
    BinChunk* c = chunk_of(block);

    if (c->prev_size & 1) {
        // An oversize block stays one whatever its new size.
        BinBlk* b = blk_of_first(c);
        uint32_t old = b->size;
        xlist_remove(&b->link);
        m->held -= old;
        BinBlk* q;
        try {
            q = (b->flags & BLK_MAPPED) ? (BinBlk*)top_mem_remap(b, old + BIN_BLK_HDR, s + BIN_BLK_HDR)
                                        : (BinBlk*)parent_realloc(m, b, s + BIN_BLK_HDR);
        } catch (...) {
            // The old block is still valid: keep it owned by the context.
            m->held += old;
            xlist_insert_after(&m->oversize, &b->link);
            throw;
        }
        if (!q) {
            m->held += old;
            xlist_insert_after(&m->oversize, &b->link);
            return nullptr;
        }
        q->size = s;
        m->held += s;
        xlist_insert_after(&m->oversize, &q->link);
        BinChunk* qc = first_chunk(q);
        qc->prev_size = OVERSIZE_MARK;
        qc->size_flags = s;
        return chunk_mem(qc);
    }

    uint32_t cs = chunk_size(c);
    if (s <= cs) {
        if (cs < s + CHUNK_MIN) return block;
        // Shrink: the tail becomes a free chunk of its own class (not merged
        // with a free chunk after it).
        uint32_t rs = cs - s;
        BinChunk* r = chunk_at(c, s);
        r->prev_size = s;
        r->size_flags = rs | CHUNK_HAS_PREV | (c->size_flags & CHUNK_HAS_NEXT);
        if (c->size_flags & CHUNK_HAS_NEXT) chunk_at(r, rs)->prev_size = rs;
        c->size_flags = s | (c->size_flags & CHUNK_HAS_PREV) | CHUNK_HAS_NEXT | CHUNK_IN_USE;
        push_free(m, bin_index(rs), r);
        return block;
    }

    // Grow. A chunk never grows into the chunk after it; it may grow down into
    // a free chunk before it.
    uint32_t keep = n < cs - CHUNK_HDR ? n : cs - CHUNK_HDR;
    uint32_t flags = c->size_flags & (CHUNK_HAS_PREV | CHUNK_HAS_NEXT);
    if (flags & CHUNK_HAS_PREV) {
        BinChunk* pv = chunk_at(c, -(int64_t)c->prev_size);
        if (!(pv->size_flags & CHUNK_IN_USE) && chunk_size(pv) + cs >= s) {
            bool was_head0 = m->bins[0].next == &pv->link;
            xlist_remove(&pv->link);
            uint32_t ms = chunk_size(pv) + cs;
            uint32_t mflags = (pv->size_flags & CHUNK_HAS_PREV) | (flags & CHUNK_HAS_NEXT);
            memmove(chunk_mem(pv), chunk_mem(c), keep);
            pv->size_flags = ms | mflags;
            if (mflags & CHUNK_HAS_NEXT) chunk_at(pv, ms)->prev_size = ms;
            return carve(m, pv, s, was_head0);
        }
    }

    // Move. The new chunk is found before the old one is touched, so a
    // failure leaves the block exactly as it was.
    void* nb = bin_mem_alloc(ctx, n);
    if (!nb) return nullptr;
    memcpy(nb, block, keep);
    bool was_head0 = false;
    if (flags & CHUNK_HAS_PREV) {
        BinChunk* pv = chunk_at(c, -(int64_t)c->prev_size);
        if (!(pv->size_flags & CHUNK_IN_USE)) {
            was_head0 = m->bins[0].next == &pv->link;
            xlist_remove(&pv->link);
            cs += chunk_size(pv);
            flags = (pv->size_flags & CHUNK_HAS_PREV) | (flags & CHUNK_HAS_NEXT);
            c = pv;
            if (flags & CHUNK_HAS_NEXT) chunk_at(c, cs)->prev_size = cs;
        }
    }
    c->size_flags = cs | flags;
    push_free(m, was_head0 && !xlist_empty(&m->bins[0]) ? 0 : bin_index(cs), c);
    return nb;
}

static void release_blocks(BinMem* m) {
    while (!xlist_empty(&m->blocks)) {
        XList* l = m->blocks.prev;
        xlist_remove(l);
        parent_free(m, XLIST_ENTRY(l, BinBlk, link));
    }
    while (!xlist_empty(&m->oversize)) {
        XList* l = m->oversize.prev;
        xlist_remove(l);
        free_oversize(m, XLIST_ENTRY(l, BinBlk, link));
    }
    for (XList& b : m->bins) xlist_init(&b);
    m->held = 0;
}

void reset_bin_mem_context(MemCtx* ctx) { release_blocks((BinMem*)ctx); }

void clr_bin_mem_context(MemCtx* ctx) {
    if (ctx->alloc == bin_mem_alloc_l) pthread_mutex_destroy(&ctx->mutex);
    release_blocks((BinMem*)ctx);
}

// ---- zeroed blocks of fresh pages (mc_alloc0_fresh) ----------------------------

static inline bool is_bin_mem(const MemCtx* c) { return c->alloc == bin_mem_alloc || c->alloc == bin_mem_alloc_l; }

namespace {
// Holds a locked pool's mutex for one operation, released also when it raises.
struct PoolLock {
    MemCtx* ctx;
    explicit PoolLock(MemCtx* c) : ctx(c->alloc == bin_mem_alloc_l ? c : nullptr) {
        if (ctx) pthread_mutex_lock(&ctx->mutex);
    }
    ~PoolLock() {
        if (ctx) pthread_mutex_unlock(&ctx->mutex);
    }
};
}  // namespace

// n bytes of c, as its alloc would give them (the size includes the caller's
// header); *zero tells whether all of them are known to be zero. A binned
// pool takes a large request as an oversize block, mapped from the kernel
// when it has no parent and asked of its parent the same way otherwise.
static void* alloc_zeroed(MemCtx* c, uint32_t n, bool* zero) {
    *zero = false;
    if (!is_bin_mem(c)) return c->alloc(c, n);
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    BinMem* m = (BinMem*)c;
    uint32_t s = bin_chunk_size(n);
    if (n < MC_FRESH_MIN && (uint64_t)s + BIN_BLK_HDR < m->block_size) return c->alloc(c, n);
    PoolLock g(c);
    check_task_cap(m, s);
    BinBlk* b;
    uint32_t flags = 0;
    if (m->head.parent) {
        b = (BinBlk*)alloc_zeroed(m->head.parent, s + BIN_BLK_HDR, zero);
    } else {
        b = (BinBlk*)top_mem_map(s + BIN_BLK_HDR);
        flags = BLK_MAPPED;
        *zero = true;
    }
    if (!b) return nullptr;
    return link_oversize(m, b, s, flags);
}

void* mc_alloc0_fresh(MemCtx* ctx, uint32_t n) {
    if (n > MC_MAX_REQUEST) mc_check_size(n);
    bool zero;
    void* p = alloc_zeroed(ctx, n + 8, &zero);
    if (!p) raise_mem_err(ERR_MEM_ALLOC);
    *(MemCtx**)p = ctx;
    char* r = (char*)p + 8;
    if (!zero) memset(r, 0, n);
    return r;
}
