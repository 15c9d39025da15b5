// Single statements over loopback against the real executable of this build,
// with 1 and 8 clients through the client library: a point SELECT by primary
// key, a single-row INSERT followed by COMMIT, and a SELECT of every row of a
// 1,000,000-row table streamed to the client (rows per second, all clients
// together). The server runs in a temporary directory on a free port.
// Usage: sql_loopback_bench [seconds per figure] (default 5).
#include <libgen.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

int port;
constexpr int kKeys = 100000;
constexpr int64_t kBigRows = 1000000;
std::atomic<int64_t> next_insert_id{0};

RDBC* login(bool auto_commit) {
    RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                       auto_commit, true);
    if (!r) {
        fprintf(stderr, "loopback_bench: no login\n");
        exit(2);
    }
    return r;
}

// Runs a statement in a scratch context reset afterwards, so that a client
// thread's memory stays flat however many statements and rows it reads;
// the rows read, or -1 on an error (the first few printed).
int64_t run(RDBC* r, MemCtx* scratch, const std::string& sql) {
    MemCtx* keep = _curr_thd->curr_mem;
    _curr_thd->curr_mem = scratch;
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    int64_t rows = 0;
    if (res->ok && res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) {
            rows++;
            mc_free(rec);  // integer cells only: the record is one chunk
        }
    if (!res->ok) {
        static std::atomic<int> shown{0};
        if (shown++ < 5) fprintf(stderr, "loopback_bench: %s: %s\n", sql.c_str(), res->err_text ? res->err_text : "");
        if (!res->at_end) recv_results(r);
        rows = -1;
    }
    scratch->reset(scratch);
    _curr_thd->curr_mem = keep;
    return rows;
}

void must(RDBC* r, MemCtx* scratch, const std::string& sql) {
    if (run(r, scratch, sql) < 0) exit(1);
}

// PT: the keys of the point SELECTs; BIG: the streamed table, built by
// doubling INSERT ... SELECT; INS: the target of the inserts.
void load(MemCtx* scratch) {
    RDBC* r = login(true);
    must(r, scratch, "CREATE TABLE PT (ID INT PRIMARY KEY, V INT NOT NULL)");
    must(r, scratch, "CREATE TABLE BIG (K INT NOT NULL, V INT NOT NULL)");
    must(r, scratch, "CREATE TABLE INS (ID INT PRIMARY KEY, C INT NOT NULL)");
    int64_t t0 = bench_now_ns();
    for (int base = 1; base <= kKeys; base += 500) {
        std::string s = "INSERT INTO PT VALUES ";
        for (int i = base; i < base + 500; i++) s += (i > base ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 97) + ")";
        must(r, scratch, s);
    }
    must(r, scratch, "INSERT INTO BIG SELECT ID, V FROM PT");
    int64_t have = kKeys;
    while (have < kBigRows) {
        int64_t add = std::min(have, kBigRows - have);
        must(r, scratch,
             "INSERT INTO BIG SELECT K + " + std::to_string(have) + ", V FROM BIG WHERE K <= " + std::to_string(add));
        have += add;
    }
    int64_t n = run(r, scratch, "SELECT K, V FROM BIG");
    if (n != kBigRows) {
        fprintf(stderr, "loopback_bench: BIG holds %lld rows\n", (long long)n);
        exit(1);
    }
    printf("load: %d keys and %lld streamed rows in %.1f s\n", kKeys, (long long)n, (bench_now_ns() - t0) / 1e9);
    dl_close(r);
}

struct Figure {
    double per_sec = 0;  // units (statements or rows) per second, all clients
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

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? atof(argv[1]) : 5;
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = 0;
    std::string bin_dir = std::string(dirname(self)) + "/../BIN";
    setenv("LM_BIN_DIR", bin_dir.c_str(), 1);
    setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
    TestServer srv;
    // The doubling INSERT ... SELECTs of the load change up to 500,000 rows.
    srv.make("bench_loopback_", "max_trans_modify = 0;\r\n");
    if (!srv.start()) {
        printf("the server did not start\n%s\n", srv.out().c_str());
        srv.remove();
        return 1;
    }
    port = srv.port;
    load(create_bin_mem(curr_mem(), 64 * 1024, false, 0));
    printf("seconds per figure: %.1f\n", secs);
    for (int n : {1, 8}) {
        Figure ps = timed(n, secs, true, [](RDBC* r, MemCtx* m, std::mt19937& rng) -> int64_t {
            int64_t rows = run(r, m, "SELECT V FROM PT WHERE ID = " + std::to_string((int)(rng() % kKeys) + 1));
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
        Figure st = timed(n, secs, true, [](RDBC* r, MemCtx* m, std::mt19937&) -> int64_t {
            int64_t rows = run(r, m, "SELECT K, V FROM BIG");
            return rows == kBigRows ? rows : -1;
        });
        printf("%d client%s: point SELECT %8.0f/s (%6.1f us, %lld failed)\n", n, n > 1 ? "s" : " ", ps.per_sec,
               ps.mean_us, (long long)ps.failed);
        printf("%d client%s: INSERT+COMMIT %8.0f/s (%6.1f us, %lld failed)\n", n, n > 1 ? "s" : " ", in.per_sec,
               in.mean_us, (long long)in.failed);
        printf("%d client%s: streamed SELECT %6.2f M rows/s (%.2f s per 1M-row result, %lld failed)\n", n,
               n > 1 ? "s" : " ", st.per_sec / 1e6, st.mean_us / 1e6, (long long)st.failed);
        fflush(stdout);
    }
    srv.stop();
    srv.remove();
    return 0;
}
