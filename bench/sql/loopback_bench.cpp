// Whole statements over loopback against the real executable of this build,
// through the client library, with 1, 8 and 32 clients: a transfer
// transaction (three UPDATEs by primary key, one INSERT, COMMIT), a point
// SELECT by primary key, a single-row INSERT followed by COMMIT, a SELECT of
// every row of a 1,000,000-row table streamed to the client, and a GROUP BY
// over a table of 10,000,000 rows (rows per second, all clients together);
// before them, COUNT(*) of that table from its stored row count beside the
// count by a scan (one client).
// The server runs in a temporary directory on a free port.
// Usage: sql_loopback_bench [seconds per figure] [rows of the GROUP BY table]
// (defaults 5 and 10000000).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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
constexpr int kAccounts = 100000, kTellers = 1000;
constexpr int64_t kStreamRows = 1000000;
std::atomic<int64_t> next_insert_id{0}, next_hist_id{0};

RDBC* login(bool auto_commit) { return wire_login(port, auto_commit, "loopback_bench"); }

int64_t run(RDBC* r, MemCtx* scratch, const std::string& sql) { return wire_run(r, scratch, sql, "loopback_bench"); }

void must(RDBC* r, MemCtx* scratch, const std::string& sql) {
    if (run(r, scratch, sql) < 0) exit(1);
}

// ACCT and TELLER: the transfers' rows, ACCT also the point SELECTs' keys;
// HIST: the transfers' inserts; INS: the single inserts' target; BIG: the
// grouped table, built by doubling INSERT ... SELECT; STREAM: its first
// 1,000,000 rows, streamed whole.
void load(MemCtx* scratch, int64_t big_rows) {
    RDBC* r = login(true);
    must(r, scratch, "CREATE TABLE ACCT (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)");
    must(r, scratch, "CREATE TABLE TELLER (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)");
    must(r, scratch, "CREATE TABLE HIST (ID BIGINT PRIMARY KEY, A INT, B INT, T INT, AMT INT)");
    must(r, scratch, "CREATE TABLE INS (ID INT PRIMARY KEY, C INT NOT NULL)");
    must(r, scratch, "CREATE TABLE BIG (K INT NOT NULL, G INT NOT NULL, V INT NOT NULL)");
    must(r, scratch, "CREATE TABLE STREAM (K INT NOT NULL, V INT NOT NULL)");
    int64_t t0 = bench_now_ns();
    auto fill = [&](const char* table, int n, const char* rest) {
        for (int base = 1; base <= n; base += 500) {
            std::string s = std::string("INSERT INTO ") + table + " VALUES ";
            for (int i = base; i < base + 500 && i <= n; i++) s += (i > base ? ", (" : "(") + std::to_string(i) + rest;
            must(r, scratch, s);
        }
    };
    fill("ACCT", kAccounts, ", 1000)");
    fill("TELLER", kTellers, ", 0)");
    fill("BIG", 1000, ", 1, 1)");
    must(r, scratch, "UPDATE BIG SET G = MOD(K, 100), V = MOD(K * 7, 1000)");
    int64_t have = 1000;
    while (have < big_rows) {
        int64_t add = std::min(have, big_rows - have);
        must(r, scratch,
             "INSERT INTO BIG SELECT K + " + std::to_string(have) + ", G, V FROM BIG WHERE K <= " + std::to_string(add));
        have += add;
    }
    must(r, scratch, "INSERT INTO STREAM SELECT K, V FROM BIG WHERE K <= " + std::to_string(kStreamRows));
    int64_t n = run(r, scratch, "SELECT K, V FROM STREAM");
    if (n != std::min(kStreamRows, big_rows)) {
        fprintf(stderr, "loopback_bench: STREAM holds %lld rows\n", (long long)n);
        exit(1);
    }
    printf("load: %d accounts, %lld grouped and %lld streamed rows in %.1f s\n", kAccounts, (long long)have,
           (long long)n, (bench_now_ns() - t0) / 1e9);
    dl_close(r);
}

struct Figure {
    double per_sec = 0;  // units (statements, transactions or rows) per second, all clients
    double mean_us = 0;  // mean time of one body on one client
    int64_t failed = 0;
};

// n clients each run body until secs have passed; body returns the units it
// completed (-1 on a failure). The clock runs until the last body ends.
template <class Body>
Figure timed(int n, double secs, bool auto_commit, Body body) {
    std::atomic<int64_t> units{0}, bodies{0}, failed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < n; c++)
        ts.emplace_back([&, c] {
            lm_test_attach_thread(9);
            bool counted = false;
            // A broken link raises in the client library: the client counts
            // one failure and stops.
            try {
                MemCtx* scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
                RDBC* r = login(auto_commit);
                std::mt19937 rng((uint32_t)c * 7919u + 17u);
                counted = true;
                ready++;
                while (ready.load() < n) usleep(1000);
                while (!stop.load()) {
                    int64_t u = body(r, scratch, rng);
                    if (u < 0) {
                        failed++;
                    } else {
                        units += u;
                        bodies++;
                    }
                }
                dl_close(r);
            } catch (LMEx& e) {
                static std::atomic<int> shown{0};
                if (shown++ < 3) fprintf(stderr, "loopback_bench: link lost (error row %d)\n", e.idx);
                failed++;
                if (!counted) ready++;
            }
            lm_test_detach_thread();
        });
    while (ready.load() < n) usleep(1000);
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(secs * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    double s = (bench_now_ns() - t0) / 1e9;
    Figure f;
    f.per_sec = units.load() / s;
    f.mean_us = bodies.load() ? s * 1e6 * n / bodies.load() : 0;
    f.failed = failed.load();
    return f;
}

// Transfers between two accounts locked in key order, so that they never
// deadlock one another.
int64_t transfer(RDBC* r, MemCtx* m, std::mt19937& rng) {
    int a = (int)(rng() % kAccounts) + 1, b = (int)(rng() % kAccounts) + 1, t = (int)(rng() % kTellers) + 1;
    if (a == b) b = a % kAccounts + 1;
    int amt = (int)(rng() % 100) + 1;
    int lo = std::min(a, b), hi = std::max(a, b);
    int dlo = lo == a ? -amt : amt;
    bool ok = run(r, m, "UPDATE ACCT SET BAL = BAL + (" + std::to_string(dlo) + ") WHERE ID = " + std::to_string(lo)) == 0 &&
              run(r, m, "UPDATE ACCT SET BAL = BAL + (" + std::to_string(-dlo) + ") WHERE ID = " + std::to_string(hi)) == 0 &&
              run(r, m, "UPDATE TELLER SET BAL = BAL + " + std::to_string(amt) + " WHERE ID = " + std::to_string(t)) == 0 &&
              run(r, m, "INSERT INTO HIST VALUES (" + std::to_string(++next_hist_id) + ", " + std::to_string(a) + ", " +
                            std::to_string(b) + ", " + std::to_string(t) + ", " + std::to_string(amt) + ")") == 0 &&
              run(r, m, "COMMIT") == 0;
    if (!ok) run(r, m, "ROLLBACK");
    return ok ? 1 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 5;
    int64_t big_rows = argc > 2 ? bench_number<int64_t>(argv[2]) : 10000000;
    if (secs <= 0 || big_rows < 1000) {
        fprintf(stderr, "usage: sql_loopback_bench [seconds per figure] [rows of the GROUP BY table, 1000 or more]\n");
        return 2;
    }
    TestServer srv;
    // The doubling INSERT ... SELECTs of the load change millions of rows.
    if (!wire_bench_server(srv, "bench_loopback_", "max_trans_modify = 0;\r\n")) return 1;
    port = srv.port;
    load(create_bin_mem(curr_mem(), 64 * 1024, false, 0), big_rows);
    printf("seconds per figure: %.1f\n", secs);
    {
        // COUNT(*) of the whole grouped table, answered from its stored row
        // count, beside the same count by a scan (COUNT of a NOT NULL column).
        auto count = [](const char* sql) {
            return [sql](RDBC* r, MemCtx* m, std::mt19937&) -> int64_t { return run(r, m, sql) == 1 ? 1 : -1; };
        };
        Figure stored = timed(1, secs, true, count("SELECT COUNT(*) FROM BIG"));
        Figure scanned = timed(1, secs, true, count("SELECT COUNT(K) FROM BIG"));
        printf(" 1 client : COUNT(*) of %lld rows: stored count %.1f us, scan %.1f us (%.0fx; %lld, %lld failed)\n",
               (long long)big_rows, stored.mean_us, scanned.mean_us,
               stored.mean_us > 0 ? scanned.mean_us / stored.mean_us : 0.0, (long long)stored.failed,
               (long long)scanned.failed);
        fflush(stdout);
    }
    for (int n : {1, 8, 32}) {
        const char* s = n > 1 ? "s" : " ";
        Figure tr = timed(n, secs, false, transfer);
        Figure ps = timed(n, secs, true, [](RDBC* r, MemCtx* m, std::mt19937& rng) -> int64_t {
            int64_t rows = run(r, m, "SELECT BAL FROM ACCT WHERE ID = " + std::to_string((int)(rng() % kAccounts) + 1));
            return rows == 1 ? 1 : -1;
        });
        Figure in = timed(n, secs, false, [](RDBC* r, MemCtx* m, std::mt19937&) -> int64_t {
            int64_t id = ++next_insert_id;
            if (run(r, m, "INSERT INTO INS VALUES (" + std::to_string(id) + ", 1)") < 0) {
                run(r, m, "ROLLBACK");
                return -1;
            }
            return run(r, m, "COMMIT") < 0 ? -1 : 1;
        });
        Figure st = timed(n, secs, true, [&](RDBC* r, MemCtx* m, std::mt19937&) -> int64_t {
            int64_t rows = run(r, m, "SELECT K, V FROM STREAM");
            return rows == std::min(kStreamRows, big_rows) ? rows : -1;
        });
        Figure gb = timed(n, secs, true, [&](RDBC* r, MemCtx* m, std::mt19937&) -> int64_t {
            return run(r, m, "SELECT G, COUNT(*), SUM(V) FROM BIG GROUP BY G") == 100 ? big_rows : -1;
        });
        printf("%2d client%s: transfer      %8.0f/s (%8.1f us, %lld failed)\n", n, s, tr.per_sec, tr.mean_us,
               (long long)tr.failed);
        printf("%2d client%s: point SELECT  %8.0f/s (%8.1f us, %lld failed)\n", n, s, ps.per_sec, ps.mean_us,
               (long long)ps.failed);
        printf("%2d client%s: INSERT+COMMIT %8.0f/s (%8.1f us, %lld failed)\n", n, s, in.per_sec, in.mean_us,
               (long long)in.failed);
        printf("%2d client%s: streamed SELECT %6.2f M rows/s (%.2f s per result, %lld failed)\n", n, s,
               st.per_sec / 1e6, st.mean_us / 1e6, (long long)st.failed);
        printf("%2d client%s: GROUP BY      %6.2f M rows/s (%.2f s per %lld-row GROUP BY, %lld failed)\n", n, s,
               gb.per_sec / 1e6, gb.mean_us / 1e6, (long long)big_rows, (long long)gb.failed);
        fflush(stdout);
    }
    srv.stop();
    srv.remove();
    return 0;
}
