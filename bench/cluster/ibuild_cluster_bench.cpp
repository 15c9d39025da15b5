// CREATE INDEX on a 3-node loopback cluster through the client library,
// over a table of N rows (default 10 million) loaded through node 1: the
// build by partitions (every CREATE INDEX of a cluster of several nodes:
// index-source jobs where the stores' major copies live, the build job on
// node 1) with the configured two sources per node and with four
// (PARALLEL 4, 4), beside the row-by-row build of the same index (ONLINE:
// every row through the ordinary index insert, remote let calls for lets
// on other nodes). Each index is dropped before the next; ms and rows per
// second. With a partition count the table is hash partitioned on ID: its
// index is local, and besides the slots built one after the other (the
// configured degree) its partitions are built at once by slots drawn over
// every node's processing elements (PARALLEL, and PARALLEL 4, 4).
//   ibuild_cluster_bench [rows] [major_control_mode] [partitions]
//   (default 10000000 0 0)
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped and removed at the end,
// also when a statement fails or the client raises (a lost link): the
// error is reported and the status is 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "bench/cluster/client_rounds.h"
#include "links/native.h"
#include "runtime/error.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

using namespace client_rounds;

namespace {

LoopCluster* cluster;

// Stops the nodes and removes their trees on every way out (fail exits).
void remove_cluster() {
    delete cluster;
    cluster = nullptr;
}

int run_bench(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_bench(argc, argv);
    } catch (LMEx& e) {
        const ErrInfo* info = get_err_info(e.idx);
        fail("client error " + std::to_string(info ? info->code : e.idx));
    } catch (...) {
        fail("uncaught error");
    }
}

namespace {

int run_bench(int argc, char** argv) {
    prog = "ibuild_cluster_bench";
    int64_t rows = argc > 1 ? atoll(argv[1]) : 10000000;
    int mode = argc > 2 ? atoi(argv[2]) : 0;
    int partis = argc > 3 ? atoi(argv[3]) : 0;
    if (rows < 1000 || mode < 0 || mode > 1 || partis < 0 || partis > 1024) {
        fprintf(stderr, "usage: ibuild_cluster_bench [rows >= 1000] [major_control_mode 0 or 1] [partitions 0 to 1024]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    const std::string ini = "major_control_mode = " + std::to_string(mode) +
                            ";\r\ntransaction_model = 1;\r\nmax_trans_modify = 0;\r\nnode_dead_delay = 30;\r\n";
    cluster = new LoopCluster;
    atexit(remove_cluster);
    LoopCluster& c = *cluster;
    c.fresh = true;
    c.make(3, {}, ini);
    if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());
    RDBC* one = login(c.nodes[0]->srv.port);
    // A build runs for minutes: its reply is awaited past the link's read
    // time-out (nio_timeout, 100 s), whose expiry the client library reports
    // as 19001 and the server as a client gone, ending the build; the
    // keep-alive probes bound the wait instead.
    dl_wait_unbounded(one, 0, nullptr);
    must(one, std::string("CREATE TABLE B (ID INT, V VARCHAR(10), N INT)") +
                  (partis ? " PARTITION BY HASH (ID) PARTITIONS " + std::to_string(partis) : ""));
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'" + std::to_string(i % 100003) + "'," +
                  std::to_string(i % 1000) + ")";
    must(one, "INSERT INTO B VALUES " + values);
    int64_t t0 = bench_now_ns();
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        std::string h = std::to_string(have);
        must(one, "INSERT INTO B SELECT ID + " + h + ", CAST(MOD(ID + " + h + ", 100003) AS VARCHAR(10)), MOD(ID + " +
                      h + ", 1000) FROM B WHERE ID <= " + std::to_string(add));
        have += add;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("3 nodes, major_control_mode %d, %d partitions; rows %lld loaded through node 1 in %.1f s; cores online "
           "%ld, load %.1f\n",
           mode, partis, (long long)rows, (bench_now_ns() - t0) / 1e9, sysconf(_SC_NPROCESSORS_ONLN), load[0]);
    fflush(stdout);
    struct Figure {
        const char* what;
        const char* sql;
    } figures[] = {
        {"by partitions, 2 sources a node", "CREATE INDEX B_NV ON B (N, V)"},
        {"by partitions, 4 sources a node", "CREATE INDEX B_NV ON B (N, V) PARALLEL 4, 4"},
        {"slots over every element (PARALLEL)", "CREATE INDEX B_NV ON B (N, V) PARALLEL"},
        {"row by row (ONLINE)", "CREATE INDEX B_NV ON B (N, V) ONLINE"},
    };
    for (const Figure& f : figures) {
        // Without partitions there is one slot: PARALLEL alone is the first figure again.
        if (!partis && strstr(f.sql, ") PARALLEL") && !strstr(f.sql, "4, 4")) continue;
        int64_t s0 = bench_now_ns();
        must(one, f.sql);
        double ms = (bench_now_ns() - s0) / 1e6;
        getloadavg(load, 3);
        printf("CREATE INDEX (N, V) %-36s %10.0f ms (%.0f rows/s; load %.1f)\n", f.what, ms, rows / (ms / 1e3),
               load[0]);
        fflush(stdout);
        must(one, "DROP INDEX B.B_NV");
    }
    dl_close(one);
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    remove_cluster();
    return 0;
}

}  // namespace
