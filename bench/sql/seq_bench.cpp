// NEXTVAL against the real executable of this build, over loopback: values
// per second from 1 and 8 clients drawing from one sequence with CACHE 1, 20
// and 1000, each statement drawing one value per row of a 10,000-row table;
// beside the same statement reading a column instead (what the scan and the
// wire cost without NEXTVAL) and a plain atomic increment in this process.
// The time per value at CACHE 1 less the time at CACHE 1000 is the cost of
// one batch reservation (the row moved in place, its redo record written).
// Usage: sql_seq_bench [seconds per figure] (default 5).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "bench/sql/wire_client.h"
#include "tests/support/test_thd.h"

namespace {

int port;
constexpr int kRows = 10000;

RDBC* login() { return wire_login(port, true, "seq_bench"); }

int64_t run(RDBC* r, MemCtx* scratch, const std::string& sql) { return wire_run(r, scratch, sql, "seq_bench"); }

void must(RDBC* r, MemCtx* scratch, const std::string& sql) {
    if (run(r, scratch, sql) < 0) exit(1);
}

// n clients each run sql until secs have passed; the rows per second of all
// clients together.
double timed(int n, double secs, const std::string& sql) {
    std::atomic<int64_t> rows{0}, failed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < n; c++)
        ts.emplace_back([&] {
            lm_test_attach_thread(9);
            MemCtx* scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
            RDBC* r = login();
            ready++;
            while (ready.load() < n) usleep(1000);
            while (!stop.load()) {
                int64_t k = run(r, scratch, sql);
                if (k < 0) failed++;
                else rows += k;
            }
            dl_close(r);
            lm_test_detach_thread();
        });
    while (ready.load() < n) usleep(1000);
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(secs * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    double s = (bench_now_ns() - t0) / 1e9;
    if (failed.load()) fprintf(stderr, "seq_bench: %lld statements failed\n", (long long)failed.load());
    return rows.load() / s;
}

// Increments of one shared atomic by n threads for secs, per second.
double atomic_rate(int n, double secs) {
    std::atomic<int64_t> counter{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int c = 0; c < n; c++)
        ts.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed))
                for (int i = 0; i < 1024; i++) counter.fetch_add(1);
        });
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(secs * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    return counter.load() / ((bench_now_ns() - t0) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 5;
    if (secs <= 0) {
        fprintf(stderr, "usage: sql_seq_bench [seconds per figure]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_seq_", "max_trans_modify = 0;\r\n")) return 1;
    port = srv.port;
    MemCtx* scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* r = login();
    must(r, scratch, "CREATE TABLE H (V INT NOT NULL)");
    std::string ins = "INSERT INTO H VALUES ";
    for (int i = 0; i < 500; i++) ins += i ? ", (1)" : "(1)";
    for (int i = 0; i < kRows / 500; i++) must(r, scratch, ins);
    for (int cache : {1, 20, 1000})
        must(r, scratch, "CREATE SEQUENCE S" + std::to_string(cache) + " CACHE " + std::to_string(cache));
    dl_close(r);

    printf("seconds per figure: %.1f; %d values per statement\n", secs, kRows);
    for (int n : {1, 8}) {
        const char* cl = n > 1 ? "clients" : "client ";
        printf("%d %s: atomic increment %12.0f/s\n", n, cl, atomic_rate(n, secs));
        double plain = timed(n, secs, "SELECT V FROM H");
        printf("%d %s: column read        %12.0f rows/s (%.3f us per row)\n", n, cl, plain, 1e6 / plain);
        double per_value[3];
        int k = 0;
        for (int cache : {1, 20, 1000}) {
            double v = timed(n, secs, "SELECT S" + std::to_string(cache) + ".NEXTVAL FROM H");
            per_value[k++] = 1e6 / v;
            printf("%d %s: NEXTVAL CACHE %-5d %12.0f values/s (%.3f us per value)\n", n, cl, cache, v, 1e6 / v);
        }
        printf("%d %s: one batch reservation about %.1f us (CACHE 1 less CACHE 1000, per value)\n", n, cl,
               per_value[0] - per_value[2]);
        fflush(stdout);
    }
    srv.stop();
    srv.remove();
    return 0;
}
