// What the first cluster costs beside one server alone, through the client
// library, each statement one round trip:
//   - single-row INSERT in auto-commit (its own commit) into a 1-copy and a
//     3-copy table, at 1 and 8 client threads: commits per second and the
//     median and 99th-percentile latency; on a 3-node loopback cluster
//     (node 1 the only master, every major copy on node 1) and alone;
//   - a global S table lock and its release (LOCK TABLE ... IN SHARE MODE,
//     COMMIT) taken on node 2, which asks the master, beside the same on the
//     master and alone;
//   - the commit of a transaction begun on node 2 that wrote nothing there
//     (a committed read of node 2's own copy, then COMMIT), beside alone;
//   - the DDL fan-out: COMMENT ON TABLE on node 1 while nodes 2 and 3 have
//     the table open (two listeners to tell and wait for), beside alone.
// The cluster runs with committed reads of local copies on, so nodes 2 and
// 3 read the catalog from their own copies and serve logins. A row written
// through node 2 goes to the major copy on node 1, which remote row calls
// do; while they are not built the figure says so instead.
//   milestone_bench [seconds per figure]   (default 5)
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

std::atomic<int64_t> next_key{1};

Figure inserts(int port, const char* table, int threads) {
    return timed(port, threads, [table](RDBC* r, int, int64_t) {
        return run(r, std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(next_key++) + ", 1)");
    });
}

Figure share_locks(int port) {
    return timed(port, 1, [](RDBC* r, int, int64_t) {
        return run(r, "LOCK TABLE L IN SHARE MODE") && run(r, "COMMIT");
    });
}

Figure read_commits(int port) {
    return timed(port, 1, [](RDBC* r, int, int64_t) {
        return run(r, "SELECT C FROM I3 WHERE ID = 1") && run(r, "COMMIT");
    });
}

Figure comments(int port) {
    return timed(port, 1, [](RDBC* r, int, int64_t i) {
        return run(r, "COMMENT ON TABLE F IS 'round " + std::to_string(i) + "'");
    });
}

void make_tables(RDBC* r) {
    must(r, "CREATE TABLE I1 (ID BIGINT PRIMARY KEY, C INT) COPY NUMBER 1");
    must(r, "CREATE TABLE I3 (ID BIGINT PRIMARY KEY, C INT) COPY NUMBER 3");
    must(r, "CREATE TABLE L (ID INT)");
    must(r, "CREATE TABLE F (ID INT)");
}

void row(const char* what, const Figure& alone, const Figure& clu) {
    printf("| %-44s | %9.0f | %7.0f / %7.0f | %9.0f | %7.0f / %7.0f | %5.2f |\n", what, alone.per_sec, alone.p50_us,
           alone.p99_us, clu.per_sec, clu.p50_us, clu.p99_us, alone.per_sec > 0 ? clu.per_sec / alone.per_sec : 0.0);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    prog = "milestone_bench";
    if (argc > 1) secs = atof(argv[1]);
    if (secs <= 0) {
        fprintf(stderr, "usage: milestone_bench [seconds per figure]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    const std::string ini = "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n";

    TestServer alone;
    alone.from_template = true;
    alone.make("bench_alone_", ini);
    if (!alone.start()) fail("the lone server did not start:\n" + alone.out());
    LoopCluster c;
    c.fresh = true;  // the system database is made once, by node 1
    c.make(3, {}, ini + "node_dead_delay = 30;\r\n");
    // Node 1 first, then the others; nothing but cluster.key is shared.
    if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    for (int n = 1; n <= 3; n++)
        if (!c.wait_text(n, "All service started.", 300)) fail("the cluster did not start:\n" + c.dump());
    int p1 = c.nodes[0]->srv.port, p2 = c.nodes[1]->srv.port, p3 = c.nodes[2]->srv.port;

    RDBC* a = login(alone.port);
    RDBC* m = login(p1);
    make_tables(a);
    make_tables(m);
    // Nodes 2 and 3 open F, so that they listen on it. A node that cannot
    // read the catalog from its own copies refuses logins ("not supported"):
    // the figures that need a session there are left out.
    RDBC* l2 = try_login(p2);
    RDBC* l3 = try_login(p3);
    if (l2) must(l2, "SELECT COUNT(*) FROM F");
    if (l3) must(l3, "SELECT COUNT(*) FROM F");

    printf("%.0f s per figure; rounds per second, latency median / 99th percentile in microseconds\n\n", secs);
    printf("| %-44s | %9s | %17s | %9s | %17s | %5s |\n", "figure", "alone /s", "alone us", "cluster/s", "cluster us",
           "ratio");
    printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
           std::string(19, '-').c_str(), std::string(11, '-').c_str(), std::string(19, '-').c_str(),
           std::string(7, '-').c_str());
    for (int threads : {1, 8}) {
        std::string t = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        row(("INSERT + commit, 1 copy, " + t).c_str(), inserts(alone.port, "I1", threads), inserts(p1, "I1", threads));
        row(("INSERT + commit, 3 copies, " + t).c_str(), inserts(alone.port, "I3", threads),
            inserts(p1, "I3", threads));
    }
    Figure lock_alone = share_locks(alone.port);
    row("S table lock + release, on the master", lock_alone, share_locks(p1));
    if (l2) row("S table lock + release, on node 2 (global)", lock_alone, share_locks(p2));
    else printf("| %-44s | no login on node 2 (not supported) |\n", "S table lock + release, on node 2 (global)");
    if (l2) {
        row("read of the local copy + commit, on node 2", read_commits(alone.port), read_commits(p2));
        // A row written through node 2 needs the remote row calls.
        DBLkResult* res = dl_direct_execute(l2, "INSERT INTO I3 VALUES (0, 1)");
        if (res->ok) {
            row("INSERT + commit, 3 copies, from node 2", inserts(alone.port, "I3", 1), inserts(p2, "I3", 1));
        } else {
            printf("| %-44s | refused on node 2: %.60s |\n", "INSERT + commit, 3 copies, from node 2",
                   res->err_text ? res->err_text : "");
            if (!res->at_end) recv_results(l2);
        }
    }
    row(l2 && l3 ? "COMMENT ON TABLE, 2 listeners told" : "COMMENT ON TABLE (nodes 2, 3 not listening)",
        comments(alone.port), comments(p1));

    if (l2) dl_close(l2);
    if (l3) dl_close(l3);
    dl_close(a);
    dl_close(m);
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    alone.remove();
    return 0;
}
