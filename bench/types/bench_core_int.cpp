// Resolution of built-in calls (through the catalog cache and without it) and
// integer add / compare through the registered handlers, in ns per operation.
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "catalog/cache.h"
#include "memory/list.h"
#include "types/core/registry.h"

// Taking the callable as a template parameter lets the compiler inline it, so no std::function
// call is added to the figure. The loop's own cost is included, and n must not be zero.
template <class F>
static double per_op(int64_t n, F f) {
    int64_t t0 = bench_now_ns();
    for (int64_t i = 0; i < n; i++) f(i);
    return (double)(bench_now_ns() - t0) / (double)n;
}

// Volatile, so the compiler must perform the stores and cannot drop the calls whose results feed
// them.
static volatile int64_t sink;

int main() {
    bench_init();
    init_type_system();
    const int64_t N = 2000000;
    TType* i4 = SysTypeI4;
    TType* two[] = {SysTypeI8, SysTypeI4};

    double uncached = per_op(N, [&](int64_t) { sink += (intptr_t)get_method("ABS", &i4, 1, false); });
    double uncached2 = per_op(N, [&](int64_t) {
        sink += (intptr_t)get_method("BIT_SET", two, 2, false);
    });
    // Before the catalog cache exists every resolution searches.
    double op_res = per_op(N, [&](int64_t) {
        sink += (intptr_t)get_operator("+", SysTypeI4, SysTypeI4);
    });
    init_catalog_cache(8192);
    // The list form describes the same single INTEGER argument as the array form used for the
    // uncached run, so the two ABS figures are comparable.
    List* args = lappend(nullptr, i4);
    get_method("ABS", args, false);  // fills the cache
    double cached = per_op(N, [&](int64_t) { sink += (intptr_t)get_method("ABS", args, false); });

    Operator* add = get_operator("+", SysTypeI8, SysTypeI8);
    Operator* lt = get_operator("<", SysTypeI8, SysTypeI8);
    LMVar cells[2] = {};
    // The argument block points at cells, so the loops below change the operands by rewriting the
    // cells and never rebuild it.
    SysFuncArgs a{2, nullptr, cells};
    LMVar r{};
    // Handler calls are short, so they run 20,000,000 times; per_op divides by the count it is
    // given, which keeps the result per operation.
    double add_ns = per_op(N * 10, [&](int64_t i) {
        set_i8(&cells[0], i);
        set_i8(&cells[1], 7);
        add->fn(&a, &r);
        sink += r.value.i8;
    });
    double cmp_ns = per_op(N * 10, [&](int64_t i) {
        set_i8(&cells[0], i);
        // With 1000 on the right, the comparison holds for i from 0 to 999 and fails for all later
        // passes.
        set_i8(&cells[1], 1000);
        lt->fn(&a, &r);
        sink += r.value.i1;
    });
    printf("method resolution, uncached ABS(INTEGER): %.1f ns/op\n", uncached);
    printf("method resolution, uncached BIT_SET(BIGINT,INTEGER): %.1f ns/op\n", uncached2);
    printf("method resolution, cached ABS(INTEGER): %.1f ns/op\n", cached);
    printf("operator resolution, uncached INTEGER + INTEGER: %.1f ns/op\n", op_res);
    printf("BIGINT + BIGINT through the registered handler: %.2f ns/op\n", add_ns);
    printf("BIGINT < BIGINT through the registered handler: %.2f ns/op\n", cmp_ns);
    return 0;
}
