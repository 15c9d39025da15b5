// SUM and AVG of INTERVAL DAY TO SECOND through their aggregate handlers over
// 10 million values, beside a plain int64_t loop; BIT_COUNT of 1 KB bit
// strings beside std::popcount over the same bytes.
#include <bit>
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "types/core/registry.h"
#include "types/interval/interval_ops.h"

// Declared by hand so that the handler can be called directly, without a lookup through the
// registry.
void bit_count(SysFuncArgs*, LMVar*);

static volatile int64_t sink;

int main() {
    bench_init();
    init_type_system();
    const int64_t N = 10000000;

    LMVar v{};
    uint8_t sum[16] = {0}, avg[16] = {0};
    int64_t t0 = bench_now_ns();
    tlds_sum_ini(sum);
    for (int64_t i = 0; i < N; i++) {
        // The values cycle from 0 to 999,000,000 in steps of 1,000,000. One cycle adds up to
        // 499,500,000,000 and 10,000 cycles to 4,995,000,000,000,000, well within int64_t.
        set_i8(&v, (i % 1000) * 1000000);
        tlds_sum(sum, &v);
    }
    int64_t t1 = bench_now_ns();
    tlds_avg_ini(avg);
    for (int64_t i = 0; i < N; i++) {
        set_i8(&v, (i % 1000) * 1000000);
        tlds_avg(avg, &v);
    }
    // Called before t2 is read, so the AVG time includes finishing the average.
    tlds_avg_final(avg);
    int64_t t2 = bench_now_ns();
    int64_t plain = 0;
    for (int64_t i = 0; i < N; i++) {
        set_i8(&v, (i % 1000) * 1000000);
        plain += v.value.i8;
        // The volatile store on every pass forces each partial sum to exist, so the compiler
        // cannot reduce the loop to a formula or a single final store.
        sink = plain;
    }
    int64_t t3 = bench_now_ns();
    LMVar r{};
    tlds_sum_result(sum, &r);
    printf("SUM(INTERVAL DAY TO SECOND), 10M values: %.1f ms (%.2f ns/value), result %lld\n", (t1 - t0) / 1e6,
           (double)(t1 - t0) / N, (long long)r.value.i8);
    printf("AVG(INTERVAL DAY TO SECOND), 10M values: %.1f ms (%.2f ns/value)\n", (t2 - t1) / 1e6,
           (double)(t2 - t1) / N);
    printf("plain int64_t loop, 10M values:          %.1f ms (%.2f ns/value), result %lld\n", (t3 - t2) / 1e6,
           (double)(t3 - t2) / N, (long long)plain);

    // 1 KB of bit data: 8192 bits.
    static uint8_t value[4 + 1024];
    const uint32_t bits = 8192;
    // The bit count goes in front of the data, high byte first: 8192 is 0x2000, stored as 0, 0,
    // 32, 0.
    value[0] = (uint8_t)(bits >> 24), value[1] = (uint8_t)(bits >> 16), value[2] = (uint8_t)(bits >> 8),
    value[3] = (uint8_t)bits;
    // Because 37 is odd, any 256 consecutive bytes take every value once. The 1024 bytes hold each
    // value four times, which makes 4096 set bits.
    for (int i = 0; i < 1024; i++) value[4 + i] = (uint8_t)(i * 37 + 11);
    LMVar cell{};
    SetRef(&cell, value, sizeof value);
    SysFuncArgs a{1, nullptr, &cell};
    const int64_t M = 200000;
    int64_t b0 = bench_now_ns();
    for (int64_t i = 0; i < M; i++) {
        bit_count(&a, &r);
        sink += r.value.i4;
    }
    int64_t b1 = bench_now_ns();
    for (int64_t i = 0; i < M; i++) {
        int c = 0;
        for (int k = 0; k < 1024; k += 8) {
            uint64_t w;
            // memcpy reads the word without needing value + 4 to be aligned for uint64_t; 128 such
            // words cover the 1024 bytes.
            memcpy(&w, value + 4 + k, 8);
            c += std::popcount(w);
        }
        sink += c;
    }
    int64_t b2 = bench_now_ns();
    printf("BIT_COUNT of a 1 KB bit string: %.0f ns per call\n", (double)(b1 - b0) / M);
    printf("std::popcount over the same 1 KB: %.0f ns per call\n", (double)(b2 - b1) / M);
    return 0;
}
