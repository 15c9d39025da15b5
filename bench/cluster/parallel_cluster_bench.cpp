// Parallel execution on a 3-node loopback cluster through the client
// library: a filtered COUNT and a GROUP BY over a table of N rows (default
// 10 million) loaded through node 1, asked on node 2 serially and with
// PARALLEL n (the jobs spread over the processing elements of every node),
// in rows per second of the table read, with the ratio and the cores the
// machine offers; the same asked on node 1. The stores are where the placement puts them: with
// major_control_mode 1 every major copy is on node 1.
//   parallel_cluster_bench [rows] [degree] [major_control_mode]   (default 10000000 4 1)
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/cluster/client_rounds.h"
#include "links/native.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

using namespace client_rounds;

// Seconds of the best of three runs of sql on r (each read to its end).
double best_of_three(RDBC* r, const std::string& sql) {
    double best = 0;
    for (int i = 0; i < 3; i++) {
        int64_t t0 = bench_now_ns();
        if (!run(r, sql)) fail("the statement failed: " + sql);
        double s = (bench_now_ns() - t0) / 1e9;
        if (i == 0 || s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    prog = "parallel_cluster_bench";
    int64_t rows = argc > 1 ? atoll(argv[1]) : 10000000;
    int degree = argc > 2 ? atoi(argv[2]) : 4;
    int mode = argc > 3 ? atoi(argv[3]) : 1;
    if (rows < 1000 || degree < 2 || mode < 0 || mode > 1) {
        fprintf(stderr, "usage: parallel_cluster_bench [rows >= 1000] [degree >= 2] [major_control_mode 0 or 1]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    const std::string ini = "major_control_mode = " + std::to_string(mode) +
                            ";\r\ntransaction_model = 1;\r\nmax_trans_modify = 0;\r\nnode_dead_delay = 30;\r\n";
    LoopCluster c;
    c.fresh = true;
    c.make(3, {}, ini);
    if (!c.start_first_share_key()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());
    RDBC* one = login(c.nodes[0]->srv.port);
    must(one, "CREATE TABLE PB (ID BIGINT, K INT, V INT)");
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 100) + "," +
                  std::to_string(i % 1000) + ")";
    must(one, "INSERT INTO PB VALUES " + values);
    int64_t t0 = bench_now_ns();
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        must(one, "INSERT INTO PB SELECT ID + " + std::to_string(have) + ", MOD(ID + " + std::to_string(have) +
                      ", 100), MOD(ID * 7 + " + std::to_string(have) + ", 1000) FROM PB WHERE ID <= " +
                      std::to_string(add));
        have += add;
    }
    printf("3 nodes, major_control_mode %d; rows %lld loaded through node 1 in %.1f s; cores online %ld; degree %d; "
           "best of 3\n",
           mode, (long long)rows, (bench_now_ns() - t0) / 1e9, sysconf(_SC_NPROCESSORS_ONLN), degree);
    RDBC* two = login(c.nodes[1]->srv.port);
    const char* queries[] = {"SELECT COUNT(*) FROM PB WHERE V < 500", "SELECT K, COUNT(*), SUM(V) FROM PB GROUP BY K"};
    // Asked on node 1 (which holds the stores with major_control_mode 1)
    // and on node 2 (whose serial plan reads them through the pipe).
    for (int n : {1, 2}) {
        RDBC* r = n == 1 ? one : two;
        for (const char* q : queries) {
            double serial = best_of_three(r, q);
            double par = best_of_three(r, std::string(q) + " PARALLEL " + std::to_string(degree));
            printf("node %d  %-48s serial %8.2f Mrows/s  parallel %8.2f Mrows/s  x%.2f\n", n, q, rows / serial / 1e6,
                   rows / par / 1e6, serial / par);
            fflush(stdout);
        }
    }
    dl_close(two);
    dl_close(one);
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    return 0;
}
