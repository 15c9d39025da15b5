// Rows whose major copy is on the client's node against rows whose major
// copy is on another node, on a 3-node loopback cluster through the client
// library (node 1 the only master, major_control_mode 1: every major copy
// on node 1; committed reads of local copies off, so that a read on node 2
// goes to node 1):
//   - point SELECT by primary key, at 1 and 8 client threads, on node 1
//     (local) and on node 2 (remote row calls);
//   - single-row INSERT in auto-commit (its own commit), likewise;
//   - rows per second of a whole-table scan on node 1 (local) and on node 2
//     (a remote scan through the pipe).
//   remote_rows_bench [seconds per figure] [scan rows]   (default 5, 100000)
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped at the end.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cluster/client_rounds.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

using namespace client_rounds;

std::atomic<int64_t> next_key{1000000};
int point_rows = 10000;

Figure point_selects(int port, int threads) {
    return timed(port, threads, [](RDBC* r, int c, int64_t i) {
        int64_t k = (c * 7919 + i * 104729) % point_rows + 1;
        return run(r, "SELECT C FROM P WHERE ID = " + std::to_string(k));
    });
}

Figure inserts(int port, int threads) {
    return timed(port, threads, [](RDBC* r, int, int64_t) {
        return run(r, "INSERT INTO I VALUES (" + std::to_string(next_key++) + ", 1)");
    });
}

Figure scans(int port) {
    return timed(port, 1, [](RDBC* r, int, int64_t) { return run(r, "SELECT SUM(C) FROM S"); });
}

void fill(RDBC* r, const char* table, int count) {
    for (int at = 1; at <= count;) {
        std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
        for (int i = 0; i < 500 && at <= count; i++, at++) sql += (i ? ", (" : "(") + std::to_string(at) + ", " + std::to_string(at % 97) + ")";
        must(r, sql);
    }
}

void row(const char* what, const Figure& local, const Figure& remote, double scale = 1, const char* unit = "/s") {
    printf("| %-34s | %11.0f%s | %7.0f / %7.0f | %11.0f%s | %7.0f / %7.0f | %5.2f |\n", what, local.per_sec * scale,
           unit, local.p50_us, local.p99_us, remote.per_sec * scale, unit, remote.p50_us, remote.p99_us,
           local.per_sec > 0 ? remote.per_sec / local.per_sec : 0.0);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    prog = "remote_rows_bench";
    if (argc > 1) secs = atof(argv[1]);
    int scan_rows = argc > 2 ? atoi(argv[2]) : 100000;
    if (secs <= 0 || scan_rows < 1) {
        fprintf(stderr, "usage: remote_rows_bench [seconds per figure] [scan rows]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    const std::string ini = "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = false;\r\n";
    LoopCluster c;
    c.fresh = true;  // the system database is made once, by node 1
    c.make(3, {}, ini + "node_dead_delay = 30;\r\n");
    if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());
    int p1 = c.nodes[0]->srv.port, p2 = c.nodes[1]->srv.port;

    RDBC* m = login(p1);
    must(m, "CREATE TABLE P (ID BIGINT PRIMARY KEY, C INT)");
    must(m, "CREATE TABLE I (ID BIGINT PRIMARY KEY, C INT)");
    must(m, "CREATE TABLE S (ID BIGINT, C INT)");
    fill(m, "P", point_rows);
    fill(m, "S", scan_rows);
    RDBC* two = try_login(p2);
    if (!two) fail("no login on node 2:\n" + c.dump());
    must(two, "SELECT C FROM P WHERE ID = 1");

    printf("%.0f s per figure, a 3-node loopback cluster, every major copy on node 1; rounds per second, latency "
           "median / 99th percentile in microseconds\n\n",
           secs);
    printf("| %-34s | %13s | %17s | %13s | %17s | %5s |\n", "figure", "local (node 1)", "local us", "remote (node 2)",
           "remote us", "ratio");
    printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(15, '-').c_str(),
           std::string(19, '-').c_str(), std::string(15, '-').c_str(), std::string(19, '-').c_str(),
           std::string(7, '-').c_str());
    for (int threads : {1, 8}) {
        std::string t = std::to_string(threads) + (threads == 1 ? " client" : " clients");
        row(("point SELECT, " + t).c_str(), point_selects(p1, threads), point_selects(p2, threads));
        row(("INSERT + commit, " + t).c_str(), inserts(p1, threads), inserts(p2, threads));
    }
    row(("scan rows of " + std::to_string(scan_rows)).c_str(), scans(p1), scans(p2), scan_rows, "  ");
    dl_close(two);
    dl_close(m);
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    return 0;
}
