// Catalog cache hits: an object by its name key and by its id key, on 1 and
// 8 threads, and a method by a key of six argument types; ns per look-up and
// the allocations made while looking up (heap and memory-context blocks).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/cache.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

// Heap allocations of the whole process while counting is on.
static std::atomic<bool> counting{false};
static std::atomic<int64_t> heap_allocs{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
    if (counting.load(std::memory_order_relaxed)) heap_allocs++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    if (counting.load(std::memory_order_relaxed)) heap_allocs++;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    if (counting.load(std::memory_order_relaxed)) heap_allocs++;
    return __libc_realloc(p, n);
}

// A memory context that counts its blocks: the current context of the
// measuring thread, so that any key built outside the caller's frame shows.
static std::atomic<int64_t> ctx_allocs{0};
static void* count_alloc(MemCtx*, uint32_t n) {
    ctx_allocs++;
    return __libc_malloc(n);
}
static void* count_realloc(MemCtx*, void* p, uint32_t n) {
    ctx_allocs++;
    return __libc_realloc(p, n);
}
static void count_free(MemCtx*, void* p) { free(p); }

static std::atomic<intptr_t> sink{0};

enum { OBJS = 10000, LOOKUPS = 2000000 };
static char names[OBJS][32];

// ns per look-up on each of n threads (each does LOOKUPS look-ups).
template <class F>
static double run(int threads, F f) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> ns(threads);
    std::vector<std::thread> th;
    for (int t = 0; t < threads; t++)
        th.emplace_back([&, t] {
            ready++;
            while (!go) {
            }
            int64_t t0 = bench_now_ns();
            intptr_t local = 0;  // one shared add at the end, not one per look-up
            for (int i = 0; i < LOOKUPS; i++) local += (intptr_t)f((int)(((int64_t)i * 7919 + t * 104729) % OBJS));
            sink.fetch_add(local);
            ns[t] = (double)(bench_now_ns() - t0) / (double)LOOKUPS;
        });
    while (ready < threads) {
    }
    counting = true;
    go = true;
    for (auto& x : th) x.join();
    counting = false;
    double sum = 0;
    for (double v : ns) sum += v;
    return sum / threads;
}

int main() {
    bench_init();
    init_type_system();
    init_catalog_cache(8192);
    g_cata_caps = 1;
    for (int i = 0; i < OBJS; i++) {
        LMDBObj* o = (LMDBObj*)mc_alloc0(cata_mem, sizeof(LMDBObj));
        snprintf(names[i], sizeof names[i], "emp_table_%05d", i);
        o->db_id = 1;
        o->schema_id = 5;
        o->obj_id = 0x100000 + i;
        o->name = mc_strdup(cata_mem, names[i]);
        cache_add_obj(1, 5, names[i], o);
    }
    MemCtx counter{};
    counter.alloc = count_alloc;
    counter.realloc = count_realloc;
    counter.free = count_free;
    counter.alloc_nolock = count_alloc;
    curr_thd()->curr_mem = &counter;

    printf("catalog cache hits, %d objects cached, %d look-ups per thread\n", OBJS, (int)LOOKUPS);
    for (int threads : {1, 8}) {
        heap_allocs = ctx_allocs = 0;
        double by_name = run(threads, [](int i) { return cache_get_obj(1, 5, names[i]); });
        int64_t a1 = heap_allocs + ctx_allocs;
        heap_allocs = ctx_allocs = 0;
        double by_id = run(threads, [](int i) { return cache_get_obj(1, 0x100000 + i); });
        int64_t a2 = heap_allocs + ctx_allocs;
        printf("%d thread(s): name key %.1f ns (allocations %lld), id key %.1f ns (allocations %lld)\n", threads,
               by_name, (long long)a1, by_id, (long long)a2);
    }

    // A method key of six argument types, on the measuring thread.
    TType* types[6] = {SysTypeI4, SysTypeI8, SysTypeI4, SysTypeI8, SysTypeI4, SysTypeI8};
    List* args = nullptr;
    for (TType* t : types) args = mc_lappend(cata_mem, args, t);
    cache_add_method("SIX_ARGS", args, (Method*)&types);
    heap_allocs = ctx_allocs = 0;
    counting = true;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < LOOKUPS; i++) sink.fetch_add((intptr_t)cache_get_method("six_args", args), std::memory_order_relaxed);
    double six = (double)(bench_now_ns() - t0) / (double)LOOKUPS;
    counting = false;
    printf("method key of six argument types: %.1f ns (allocations %lld)\n", six,
           (long long)(heap_allocs + ctx_allocs));
    return 0;
}
