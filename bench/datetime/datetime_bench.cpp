// DATETIME text parse (the CHAR to DATETIME cast) and TO_CHAR per value, in
// nanoseconds.
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_funcs.h"
#include "types/datetime/dt_types.h"

namespace {

constexpr int N = 200000;
constexpr int TEXTS = 64;

}  // namespace

int main() {
    bench_init();
    static char texts[TEXTS][40];
    // Each text is a valid date, since days stop at 28 and the fraction at 945819. For i = 10 the
    // text is 1930-11-11 10:10:10.150130.
    for (int i = 0; i < TEXTS; i++)
        snprintf(texts[i], sizeof texts[i], "%04d-%02d-%02d %02d:%02d:%02d.%06d", 1900 + i * 3, 1 + i % 12,
                 1 + i % 28, i % 24, (i * 7) % 60, (i * 13) % 60, i * 15013);

    // Parse: CHAR to DATETIME by the default format.
    LMVar src{}, res{};
    // Printing the sum keeps every parse result in use, so the compiler cannot drop the work, and
    // the figure stays the same from run to run unless parsing changes.
    int64_t sum = 0;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < N; i++) {
        const char* t = texts[i % TEXTS];
        SetRef(&src, t, (uint32_t)strlen(t));
        str_to_dt(&src, -1, &res);
        sum += res.value.i8;
    }
    int64_t t1 = bench_now_ns();
    printf("datetime parse   %8.1f ns/value (checksum %lld)\n", (double)(t1 - t0) / N, (long long)sum);

    // TO_CHAR with a format, into a reused result cell.
    int64_t values[TEXTS];
    // The texts are parsed before the clock is read again, so the second figure holds formatting
    // alone.
    for (int i = 0; i < TEXTS; i++) {
        SetRef(&src, texts[i], (uint32_t)strlen(texts[i]));
        str_to_dt(&src, -1, &res);
        values[i] = res.value.i8;
    }
    const char* fmt = "YYYY-MM-DD HH24:MI:SS.SSSSSS";
    LMVar args[2] = {}, out{};
    SetRef(&args[1], fmt, (uint32_t)strlen(fmt));
    SysFuncArgs fa{2, nullptr, args};
    size_t len = 0;
    t0 = bench_now_ns();
    for (int i = 0; i < N; i++) {
        // Only the value changes per call; the format in args[1] is set once, and the output
        // lengths are totalled as a check.
        set_i8(&args[0], values[i % TEXTS]);
        dt_fn::dt2char(&fa, &out);
        len += out.len;
    }
    t1 = bench_now_ns();
    printf("datetime TO_CHAR %8.1f ns/value (bytes %zu)\n", (double)(t1 - t0) / N, len);
    ReleaseVar(&out);
    return 0;
}
