/*
 * Runs SQL through client sessions for the benchmarks, checks the answers and turns rounds timed
 * on several threads into rates and latencies. The single-statement helpers send one statement,
 * free the rows it returns and hand back a value or a verdict. The timed entry points both go
 * through rounds(), which logs in one session per thread, releases them together and stops them by
 * a shared flag. An unexpected result ends in fail(), which exits the process, so callers have no
 * error path of their own.
 */
#include "bench/cluster/client_rounds.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace client_rounds {

const char* prog = "bench";
double secs = 5;

void fail(const std::string& what) {
    fprintf(stderr, "%s: %s\n", prog, what.c_str());
    exit(1);
}

// The cell is read as an 8-byte integer, so the query must yield a BIGINT; check_ids casts for
// this reason. Rows after the value is found are still fetched and freed.
int64_t value_of(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    int64_t v = -1;
    if (!res->ok) fail(sql + ": " + (res->err_text ? res->err_text : "error"));
    if (res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) {
            if (v < 0 && !var_is_null(&rec_cells(rec)[0])) v = rec_cells(rec)[0].value.i8;
            mc_free(rec);
        }
    if (!res->at_end) recv_results(r);
    return v;
}

// Three loads such as "0.52 0.58 0.59" take exactly 14 characters.
std::string load_avg() { return read_file("/proc/loadavg", "?").substr(0, 14); }

void check_ids(RDBC* r, const std::string& table, int64_t rows, const char* what) {
    int64_t n = value_of(r, "SELECT CAST(COUNT(*) AS BIGINT) FROM " + table);
    int64_t sum = value_of(r, "SELECT CAST(SUM(ID) AS BIGINT) FROM " + table);
    // For 3 rows the sum must be 6, so a duplicated ID shows even when the count is right. SUM
    // over an empty table is NULL, which value_of returns as -1.
    int64_t want = rows ? rows * (rows + 1) / 2 : -1;
    if (n != rows || sum != want)
        fail(std::string(what) + ": " + std::to_string(n) + " rows, sum " + std::to_string(sum));
}

void start_cluster(LoopCluster& c, int nodes, const std::string& extra) {
    c.fresh = true;
    c.make(nodes, {}, extra);
    // RPC_WINDOW=n: each pipe's window in place of the harness's 8.
    if (const char* w = getenv("RPC_WINDOW")) {
        // The edit falls between make(), which has written the files, and the first start. The 13
        // characters replaced include the trailing space, which keeps a window such as 80 from
        // matching.
        for (size_t i = 0; i < c.nodes.size(); i++) {
            std::string path = c.nodes[i]->srv.root + "/SETUP/cluster.ini", ini = read_file(path);
            size_t at = ini.find("RPC_WINDOW=8 ");
            if (at == std::string::npos) fail("no RPC_WINDOW=8 in " + path);
            write_file(path, ini.replace(at, 13, "RPC_WINDOW=" + std::string(w) + " "));
        }
    }
    if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= nodes; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    std::vector<int> all;
    for (int n = 1; n <= nodes; n++) all.push_back(n);
    if (c.wait_started(all, 300) != 0) fail("the cluster did not start:\n" + c.dump());
}

void stop_cluster(LoopCluster& c) {
    // n is the node number, one above its index, so the unsigned counter ends at 1 without
    // wrapping.
    for (size_t n = c.nodes.size(); n >= 1; n--) c.nodes[n - 1]->srv.stop();
}

RDBC* try_login(int port) {
    return dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true, true);
}

RDBC* login(int port) {
    RDBC* r = try_login(port);
    if (!r) fail("no login on port " + std::to_string(port));
    return r;
}

bool run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (res->ok && res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) mc_free(rec);
    if (!res->ok) {
        // The counter is shared by every session and thread of the process, hence atomic.
        static std::atomic<int> shown{0};
        if (shown++ < 5) fprintf(stderr, "%s: %.80s: %s\n", prog, sql.c_str(), res->err_text ? res->err_text : "");
        if (!res->at_end) recv_results(r);
        return false;
    }
    return true;
}

void must(RDBC* r, const std::string& sql) {
    if (!run(r, sql)) fail("failed: " + sql);
}

void groups_of(RDBC* r, const std::string& sql, int64_t& groups, int64_t& counted) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) fail(sql + ": " + (res->err_text ? res->err_text : "error"));
    groups = counted = 0;
    if (res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) {
            groups++;
            // A group with a NULL count still counts as a group: counts 10 and NULL give 2 groups
            // and a sum of 10.
            if (!var_is_null(&rec_cells(rec)[1])) counted += rec_cells(rec)[1].value.i8;
            mc_free(rec);
        }
    if (!res->at_end) recv_results(r);
}

namespace {

// Each thread appends only to its own vector in lat, so no lock is needed; ctx is shared, so fn
// must bear concurrent calls.
Figure rounds(const std::vector<int>& ports, int threads, bool auto_commit, bool count_failures, RoundFn fn,
              void* ctx) {
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0}, failed{0}, lost{0};
    std::vector<std::vector<int64_t>> lat((size_t)threads);
    std::vector<std::thread> ts;
    for (int c = 0; c < threads; c++)
        ts.emplace_back([&, c] {
            lm_test_attach_thread(9);
            try {
                // With 2 ports and 5 threads, sessions 0, 2 and 4 use the first port, 1 and 3 the
                // second.
                int port = ports[(size_t)c % ports.size()];
                RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr,
                                   0, auto_commit, true);
                if (!r) fail("no login on port " + std::to_string(port));
                ready++;
                while (ready.load() < threads) usleep(1000);
                for (int64_t i = 0; !stop.load(); i++) {
                    int64_t t0 = bench_now_ns();
                    if (!fn(ctx, r, c, i)) {
                        failed++;
                        if (count_failures) continue;
                    }
                    lat[(size_t)c].push_back(bench_now_ns() - t0);
                }
                dl_close(r);
            } catch (LMEx& e) {
                fprintf(stderr, "%s: link lost (error row %d)\n", prog, e.idx);
                lost++;
                // Without this, a link lost before the session was ready would leave the others
                // waiting forever. One lost later counts twice, which the "less than threads"
                // tests tolerate.
                ready++;
            }
            lm_test_detach_thread();
        });
    while (ready.load() < threads) usleep(1000);
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(secs * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    // Taken after the joins, because rounds under way at the stop still finish and are counted.
    int64_t t1 = bench_now_ns();
    if (lost.load()) fail(std::to_string(lost.load()) + " links lost");
    if (failed.load() && !count_failures) fail(std::to_string(failed.load()) + " rounds failed");
    std::vector<int64_t> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Figure f;
    f.failed = failed.load();
    if (all.empty()) return f;
    f.per_sec = (double)all.size() / ((t1 - t0) / 1e9);
    f.p50_us = all[all.size() / 2] / 1e3;
    // With 200 samples the median is index 100 and the 99th percentile index 198.
    f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1e3;
    return f;
}

}  // namespace

Figure timed_rounds(int port, int threads, RoundFn fn, void* ctx) {
    return rounds({port}, threads, true, false, fn, ctx);
}

Figure timed_spread(const std::vector<int>& ports, int threads, bool auto_commit, RoundFn fn, void* ctx) {
    // An empty list would make the port choice in rounds() a division by zero.
    if (ports.empty()) fail("no port to spread the sessions over");
    return rounds(ports, threads, auto_commit, true, fn, ctx);
}

}  // namespace client_rounds
