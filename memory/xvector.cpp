#include "memory/xvector.h"

#include "memory/memctx.h"

void** xvec_grow(void** pages, int32_t& capacity, int32_t page_elems, uint32_t elem_size,
                 int32_t grow) {
    MemCtx* mem = curr_mem();
    uint32_t page_bytes = (uint32_t)page_elems * elem_size;
    if (!pages) {
        // The table is not cleared: only its first capacity / page_elems
        // slots are ever read, and each is set as its page is made (a grown
        // table's new slots are not cleared either). A point read makes two
        // vectors, and clearing their tables was a fifth of its work.
        pages = (void**)mc_alloc(mem, (uint32_t)grow * sizeof(void*));
        pages[0] = mc_alloc0(mem, page_bytes);
        capacity = page_elems;
        return pages;
    }
    int32_t n = capacity / page_elems;
    // Grown by its owner: the current context may have changed since.
    if (n % grow == 0)
        pages = (void**)mc_realloc(mc_owner(pages), pages, (uint32_t)(n + grow) * sizeof(void*));
    pages[n] = mc_alloc0(mem, page_bytes);
    capacity += page_elems;
    return pages;
}

void xvec_free(void** pages, int32_t capacity, int32_t page_elems) {
    int32_t n = (capacity + page_elems - 1) / page_elems;
    for (int32_t i = 0; i < n; i++) mc_free(pages[i]);
    mc_free(pages);
}
