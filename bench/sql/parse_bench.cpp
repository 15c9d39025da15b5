// Lexing and parsing speed: a 1 MB script of INSERT and SELECT statements
// (MB/s and statements per second), and the parse time of a point SELECT.
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/parser.h"

// Times the parser in two ways: the script by the fastest of 20 rounds, which drops rounds slowed
// by other load, and the point SELECT by the mean of 200,000 calls, as one call is too brief to
// time alone.
int main() {
    bench_init();
    std::string script;
    int stmts = 0;
    // Even i adds a SELECT, odd i an INSERT, until the text first reaches 1,048,576 bytes; stmts
    // is the count the parse result is checked against.
    for (int i = 0; script.size() < (1u << 20); i++, stmts++) {
        char buf[256];
        if (i % 2)
            snprintf(buf, sizeof buf,
                     "INSERT INTO orders (id, customer, amount, note) VALUES (%d, 'cust%d', %d.%02d, 'n');\n", i, i % 97,
                     i * 7, i % 100);
        else
            snprintf(buf, sizeof buf,
                     "SELECT o.id, o.amount FROM orders o WHERE o.customer = 'cust%d' AND o.amount > %d ORDER BY o.id;\n",
                     i % 97, i);
        script += buf;
    }
    MemCtx* mem = curr_mem();
    const int rounds = 20;
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        int64_t t0 = bench_now_ns();
        List* out = nullptr;
        clear_thd_error();
        int rc = raw_parse(script.c_str(), &lm_charset_utf8_general_ci, true, &out);
        int64_t t1 = bench_now_ns();
        // Checked after t1 is taken, so neither this nor the reset below is timed.
        if (rc != 0 || length(out) != stmts) {
            printf("parse failed: %d, %d statements\n", rc, length(out));
            return 1;
        }
        reset_bin_mem_context(mem);
        double s = (t1 - t0) / 1e9;
        if (s < best) best = s;
    }
    printf("script: %zu bytes, %d statements\n", script.size(), stmts);
    printf("lex+parse: %.1f MB/s, %.0f statements/s (best of %d)\n", script.size() / best / 1e6, stmts / best,
           rounds);

    const char* point = "SELECT name, balance FROM accounts WHERE id = 42";
    const int n = 200000;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        List* out = nullptr;
        raw_parse(point, &lm_charset_utf8_general_ci, true, &out);
        // Resets at i = 1023, 2047 and so on, 195 times in all, to bound the memory the parse
        // trees hold; their cost is part of the mean.
        if ((i & 1023) == 1023) reset_bin_mem_context(mem);
    }
    int64_t t1 = bench_now_ns();
    printf("point SELECT: %.2f us per parse\n", (t1 - t0) / 1e3 / n);
    return 0;
}
