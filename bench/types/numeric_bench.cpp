// NUMERIC add, multiply (also with products beyond 128 bits) and divide and
// DOUBLE-to-text per operation, beside the same operations on int64 and the
// standard library's shortest to_chars.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "types/numeric/decimal.h"
#include "types/numeric/float_text.h"

namespace {

// One body call handles N = 4096 operand pairs or values, so 400 rounds time 1,638,400 operations.
enum { N = 1 << 12, ROUNDS = 400 };

uint8_t a[N][DEC_LEN], b[N][DEC_LEN];
uint8_t wa[N][DEC_LEN], wb[N][DEC_LEN];  // 36-digit operands: 256-bit products
int la[N], lb[N];  // canonical stored lengths
int64_t ia[N], ib[N];
double dv[N];
uint64_t sink;  // printed at the end, so no loop is optimised away

void report(const char* what, int64_t ns, int64_t ops) {
    printf("%-34s %8.2f ns/op\n", what, (double)ns / (double)ops);
}

// body must perform exactly N operations per call, since the result is divided by ROUNDS * N. The
// warm-up runs before the clock starts, but it still adds to sink.
template <class F>
void time_it(const char* what, F body) {
    body();  // warm-up
    int64_t t0 = bench_now_ns();
    for (int r = 0; r < ROUNDS; r++) body();
    report(what, bench_now_ns() - t0, (int64_t)ROUNDS * N);
}

}  // namespace

int main() {
    bench_init();
    // A fixed seed gives the same operands on every run. It must not be zero, because the shifts
    // and xors below would then return zero for ever.
    uint64_t x = 0x243F6A8885A308D3ull;
    auto next = [&]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; i < N; i++) {
        // Values like money columns: up to 12 integer digits, 2 decimals.
        char t[48];
        // %02llu keeps the scale at two digits: a fraction of 7 is written as .07, not .7.
        int n = snprintf(t, sizeof t, "%llu.%02llu", (unsigned long long)(next() % 1000000000000ull),
                         (unsigned long long)(next() % 100));
        str2numeric(t, n, a[i], -1);
        // Adding 1 keeps the divisor at 1.00 or more, so the divide loop never meets zero; the
        // largest value is 1000000.99.
        n = snprintf(t, sizeof t, "%llu.%02llu", (unsigned long long)(next() % 1000000ull + 1),
                     (unsigned long long)(next() % 100));
        str2numeric(t, n, b[i], -1);
        // Taken after the conversion, these lengths let the "stored lengths" run pass the shorter
        // form of the same operands instead of the full DEC_LEN.
        la[i] = numeric_canon_len(a[i]);
        lb[i] = numeric_canon_len(b[i]);
        ia[i] = (int64_t)(next() % 1000000000000ull);
        // The + 1 matters here too: an integer division by zero would be undefined behaviour.
        ib[i] = (int64_t)(next() % 1000000ull + 1);
        // The shift leaves 53 bits, which a double holds exactly. Dividing by 2^40 gives 0 up to
        // 8192, so the values run from -500,000 to just under 8,191,500,000.
        dv[i] = (double)(next() >> 11) / (double)(1ull << 40) * 1e6 - 5e5;
        // 36 significant digits at scale 18 each: the product has about 72
        // digits, far beyond 128 bits, and drops about 33 of them.
        n = snprintf(t, sizeof t, "%llu.%018llu", (unsigned long long)(next() % 900000000000000000ull) + 100000000000000000ull,
                     (unsigned long long)(next() % 1000000000000000000ull));
        str2numeric(t, n, wa[i], -1);
        // Adding 100000000000000000 to a remainder below 900000000000000000 always gives 18
        // integer digits, and %018llu pads the fraction to 18.
        n = snprintf(t, sizeof t, "%llu.%018llu", (unsigned long long)(next() % 900000000000000000ull) + 100000000000000000ull,
                     (unsigned long long)(next() % 1000000000000000000ull));
        str2numeric(t, n, wb[i], -1);
    }
    uint8_t out[DEC_LEN];
    time_it("NUMERIC add (numeric_add)", [&] {
        // Using both the return value and a byte of out keeps the call and its output alive; out
        // is overwritten each time.
        for (int i = 0; i < N; i++) sink += numeric_add(a[i], DEC_LEN, b[i], DEC_LEN, out) + out[1];
    });
    time_it("NUMERIC add, stored lengths", [&] {
        for (int i = 0; i < N; i++) sink += numeric_add(a[i], la[i], b[i], lb[i], out) + out[1];
    });
    time_it("NUMERIC multiply (numeric_mul)", [&] {
        for (int i = 0; i < N; i++) sink += numeric_mul(a[i], DEC_LEN, b[i], DEC_LEN, out) + out[1];
    });
    time_it("NUMERIC multiply, 256-bit product", [&] {
        for (int i = 0; i < N; i++) sink += numeric_mul(wa[i], DEC_LEN, wb[i], DEC_LEN, out) + out[1];
    });
    time_it("NUMERIC divide (numeric_div)", [&] {
        for (int i = 0; i < N; i++) sink += numeric_div(a[i], DEC_LEN, b[i], DEC_LEN, out) + out[1];
    });
    time_it("int64 add", [&] {
        for (int i = 0; i < N; i++) sink += (uint64_t)(ia[i] + ib[i]);
    });
    time_it("int64 multiply", [&] {
        // The largest product stays below 10^18, so it cannot overflow int64_t.
        for (int i = 0; i < N; i++) sink += (uint64_t)(ia[i] * ib[i]);
    });
    time_it("int64 divide", [&] {
        for (int i = 0; i < N; i++) sink += (uint64_t)(ia[i] / ib[i]);
    });
    char buf[40];
    time_it("DOUBLE to text (shortest, layout)", [&] {
        for (int i = 0; i < N; i++) sink += (uint64_t)double_to_shortest_decimal_bufn(dv[i], buf);
    });
    time_it("std::to_chars (shortest)", [&] {
        // ptr is one past the last character written, so the difference is the text length;
        // nothing is null-terminated.
        for (int i = 0; i < N; i++) sink += (uint64_t)(std::to_chars(buf, buf + 40, dv[i]).ptr - buf);
    });
    time_it("NUMERIC to text (numeric2str)", [&] {
        for (int i = 0; i < N; i++) sink += (uint64_t)numeric2str(a[i], DEC_LEN, buf);
    });
    printf("(checksum %llu)\n", (unsigned long long)sink);
    return 0;
}
