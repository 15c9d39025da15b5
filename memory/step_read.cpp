/*
 * Reads a value of known length into one context block, doubling the block only once the bytes
 * already read have filled it.
 */
#include "memory/step_read.h"

#include "memory/memctx.h"

enum { READ_STEP = 1 << 20 };

uint8_t* read_in_steps(MemCtx* ctx, size_t n, size_t spare, uint8_t* old, void (*read)(void*, void*, int), void* arg) {
    size_t want = n < READ_STEP ? n : READ_STEP;
    uint8_t* buf = old ? (uint8_t*)mc_realloc_size(ctx, old, want + spare) : (uint8_t*)mc_alloc_size(ctx, want + spare);
    size_t have = 0;
    while (have < n) {
        if (have == want) {
            // For n = 2.5 MiB the reads are 1, 1 and 0.5 MiB.
            want = want * 2 < n ? want * 2 : n;
            buf = (uint8_t*)mc_realloc_size(ctx, buf, want + spare);
        }
        read(arg, buf + have, (int)(want - have));
        have = want;
    }
    return buf;
}
