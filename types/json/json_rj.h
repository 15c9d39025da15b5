// What the files of types/json that drive RapidJSON share: the allocator
// over the current memory context. Include only after the RapidJSON
// headers a file needs.
#pragma once

#include <cstddef>

#include "memory/memctx.h"

// RapidJSON's memory from the current memory context: a block is grown and
// freed in the context that gave it; an exhausted context raises the
// memory error.
class LMRjAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size) { return size ? mc_alloc_size(curr_mem(), size) : nullptr; }
    void* Realloc(void* orig, size_t, size_t size) {
        if (!size) {
            if (orig) mc_free(orig);
            return nullptr;
        }
        if (!orig) return mc_alloc_size(curr_mem(), size);
        return mc_realloc_size(mc_owner(orig), orig, size);  // in the block's own context
    }
    static void Free(void* p) {
        if (p) mc_free(p);
    }
};
