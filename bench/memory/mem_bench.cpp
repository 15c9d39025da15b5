// Small-block allocation: the binned pool's alloc/free and a whole-context
// reset, against malloc/free, for sizes 16 to 512 bytes. Prints ns per op.
// malloc is measured twice: with the C library's defaults, where freeing a
// batch of 256 KiB or more at the top of the heap gives it back to the system
// (trimming) and the next batch faults it in again, and with trimming and
// mmap thresholds raised, which is malloc's own small-block cost.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <malloc.h>

#include "bench/bench_support.h"
#include "memory/memctx.h"

namespace {

enum { BATCH = 1000, ROUNDS = 2000 };
void* slots[BATCH];
volatile uintptr_t sink;

// Sizes cycle through a fixed spread inside [lo, hi] so every run sees the
// same mix.
uint32_t size_at(int i, uint32_t lo, uint32_t hi) { return lo + (uint32_t)(i * 37) % (hi - lo + 1); }

double run_malloc(uint32_t lo, uint32_t hi) {
    int64_t t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) {
        for (int i = 0; i < BATCH; i++) slots[i] = malloc(size_at(i, lo, hi));
        sink = sink + (uintptr_t)slots[r % BATCH];
        for (int i = 0; i < BATCH; i++) free(slots[i]);
    }
    return (double)(bench_now_ns() - t0) / ((double)ROUNDS * BATCH);
}

double run_pool(MemCtx* c, uint32_t lo, uint32_t hi) {
    int64_t t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) {
        for (int i = 0; i < BATCH; i++) slots[i] = mc_alloc(c, size_at(i, lo, hi));
        sink = sink + (uintptr_t)slots[r % BATCH];
        for (int i = 0; i < BATCH; i++) mc_free(slots[i]);
    }
    return (double)(bench_now_ns() - t0) / ((double)ROUNDS * BATCH);
}

// Allocations without frees, the whole batch dropped by one reset: the way
// statement memory is used. Cost per allocation, reset included.
double run_reset(MemCtx* c, uint32_t lo, uint32_t hi) {
    int64_t t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) {
        for (int i = 0; i < BATCH; i++) slots[i] = mc_alloc(c, size_at(i, lo, hi));
        sink = sink + (uintptr_t)slots[r % BATCH];
        c->reset(c);
    }
    return (double)(bench_now_ns() - t0) / ((double)ROUNDS * BATCH);
}

}  // namespace

int main() {
    bench_init();
    struct Range { uint32_t lo, hi; } ranges[] = {{16, 16}, {64, 64}, {256, 256}, {512, 512}, {16, 512}};
    const int N = sizeof(ranges) / sizeof(ranges[0]);
    double trimmed[N];
    for (int k = 0; k < N; k++) {
        run_malloc(ranges[k].lo, ranges[k].hi);
        trimmed[k] = run_malloc(ranges[k].lo, ranges[k].hi);
    }
    // From here on malloc keeps what it has: no trimming, no mmap for these
    // sizes.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    printf("%-10s %12s %12s %12s %12s %12s\n", "bytes", "malloc/free", "no trim", "pool", "pool locked",
           "pool+reset");
    for (int k = 0; k < N; k++) {
        const Range& g = ranges[k];
        MemCtx* plain = create_bin_mem(g_mem, 64 * 1024, false, 101);
        MemCtx* locked = create_bin_mem(g_mem, 64 * 1024, true, 101);
        MemCtx* resets = create_bin_mem(g_mem, 64 * 1024, false, 101);
        // One warm-up pass each, then the measured one.
        run_malloc(g.lo, g.hi);
        run_pool(plain, g.lo, g.hi);
        run_pool(locked, g.lo, g.hi);
        run_reset(resets, g.lo, g.hi);
        double m = run_malloc(g.lo, g.hi);
        double p = run_pool(plain, g.lo, g.hi);
        double l = run_pool(locked, g.lo, g.hi);
        double rs = run_reset(resets, g.lo, g.hi);
        char label[24];
        snprintf(label, sizeof label, g.lo == g.hi ? "%u" : "%u-%u", g.lo, g.hi);
        printf("%-10s %12.1f %12.1f %12.1f %12.1f %12.1f\n", label, trimmed[k], m, p, l, rs);
        for (MemCtx* c : {plain, locked, resets}) {
            c->clear(c);
            mc_free(c);
        }
    }
    return 0;
}
