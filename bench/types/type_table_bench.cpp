// The type table's name look-ups, the type-name alias map and interval text
// output, in ns per operation.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "catalog/type_alias.h"
#include "types/core/registry.h"
#include "types/interval/interval.h"

// Gives the mean time of one call of f over n calls, loop overhead included. f receives the
// iteration number, so a case can vary its input; n must be above zero because it is the divisor.
template <class F>
static double per_op(int64_t n, F f) {
    int64_t t0 = bench_now_ns();
    for (int64_t i = 0; i < n; i++) f(i);
    // Dividing as double keeps fractions of a nanosecond: 12,500,000 ns over 5,000,000 calls gives
    // 2.5, not 2.
    return (double)(bench_now_ns() - t0) / (double)n;
}

// Volatile, so the compiler must perform every update and cannot discard the results being
// measured.
static volatile int64_t sink;

int main() {
    bench_init();
    init_type_system();
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // creates.
    char root[] = "/tmp/lm_type_bench_XXXXXX";
    if (!mkdtemp(root)) return 1;
    std::string bin = std::string(root) + "/bin", setup = std::string(root) + "/SETUP";
    mkdir(bin.c_str(), 0700);
    mkdir(setup.c_str(), 0700);
    load_type_maps(bin.c_str());  // writes and loads the default aliases

    const int64_t N = 5000000;
    double first = per_op(N, [](int64_t) { sink += (intptr_t)get_type("NULL"); });
    double last = per_op(N, [](int64_t) { sink += (intptr_t)get_type("ROWID"); });
    double lower = per_op(N, [](int64_t) { sink += (intptr_t)get_type("rowid"); });
    double arr = per_op(N, [](int64_t) { sink += (intptr_t)get_type("TIMESTAMP"); });
    double x_first = per_op(N, [](int64_t) { sink += (intptr_t)xlateSqlType("bool"); });
    double x_last = per_op(N, [](int64_t) { sink += (intptr_t)xlateSqlType("xmltype"); });
    double x_miss = per_op(N, [](int64_t) { sink += (intptr_t)xlateSqlType("INTEGER"); });
    char buf[64];
    double ds = per_op(N, [&](int64_t i) { sink += interval_to_text(TYPE_TL_D2S, 93784123456LL + i, buf); });
    // The largest value is 49 + 4,999,999 = 5,000,048, so the cast to int loses nothing.
    double dh = per_op(N, [&](int64_t i) { sink += interval_to_text(TYPE_TL_D2H, (int)(49 + i), buf); });
    double parse = per_op(N, [](int64_t) { sink += interval_parse(TYPE_TL_D2S, "1 02:03:04.5", -1); });

    printf("get_type by name: first slot (NULL) %.1f ns, last slot (ROWID) %.1f ns, lower case %.1f ns, TIMESTAMP (all steps) %.1f ns\n",
           first, last, lower, arr);
    printf("xlateSqlType: first alias %.1f ns, last alias %.1f ns, no alias %.1f ns\n", x_first, x_last, x_miss);
    printf("interval text: DAY TO SECOND %.1f ns, DAY TO HOUR %.1f ns, DAY TO SECOND parse %.1f ns\n", ds, dh, parse);
    std::string types = setup + "/types.ini";
    // rmdir removes only empty directories, so the file goes first, then both subdirectories, then
    // root.
    unlink(types.c_str());
    rmdir(setup.c_str());
    rmdir(bin.c_str());
    rmdir(root);
    return 0;
}
