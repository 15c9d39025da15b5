// Parallel execution on a 3-node loopback cluster through the client
// library: a filtered COUNT and a GROUP BY over a table of N rows (default
// 10 million) loaded through node 1, asked on node 2 serially and with
// PARALLEL n (the jobs spread over the processing elements of every node,
// max_parallel n on each), in rows per second of the table read, with the
// ratio and the cores the machine offers; the same asked on node 1. The
// table is hash-partitioned into P partitions (default 6; 1: not
// partitioned), each with its own stores, which the placement puts: with
// major_control_mode 0 the major copies rotate over the nodes, with 1 every
// major copy is on node 1. The stores are counted by the node of their
// first copy.
// With a join size M above 0, a table PS of M rows (unpartitioned, with an
// index on its key) is made from PB's first M rows, and two joins are timed
// the same way beside them: a hash join of PB with PS on the key (counted),
// and an index join of PB's rows with V < 100 (a tenth of them) probing
// PS's index.
//   parallel_cluster_bench [rows] [degree] [major_control_mode] [partitions] [M]   (default 10000000 4 0 6 0)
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
#include "tests/support/wire_rows.h"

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

// The table's stores counted by the node of their first copy.
void print_stores(RDBC* r) {
    std::string line = "PB's stores by the node of their first copy:";
    for (const std::string& row :
         wire_rows(r, "SELECT NODE_ID1, COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID IN (SELECT TABLE_ID FROM SYS_TABLES "
                      "WHERE TABLE_NAME = 'PB') GROUP BY NODE_ID1"))
        line += " " + row;
    printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    prog = "parallel_cluster_bench";
    int64_t rows = argc > 1 ? atoll(argv[1]) : 10000000;
    int degree = argc > 2 ? atoi(argv[2]) : 4;
    int mode = argc > 3 ? atoi(argv[3]) : 0;
    int parts = argc > 4 ? atoi(argv[4]) : 6;
    int64_t join = argc > 5 ? atoll(argv[5]) : 0;
    if (rows < 1000 || degree < 2 || mode < 0 || mode > 1 || parts < 1 || parts > 64 || join < 0 || join > rows) {
        fprintf(stderr, "usage: parallel_cluster_bench [rows >= 1000] [degree >= 2] [major_control_mode 0 or 1] "
                        "[partitions 1 to 64] [join rows 0 to rows]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    const std::string ini = "major_control_mode = " + std::to_string(mode) + ";\r\nmax_parallel = " +
                            std::to_string(degree) +
                            ";\r\ntransaction_model = 1;\r\nmax_trans_modify = 0;\r\nnode_dead_delay = 30;\r\n";
    LoopCluster c;
    c.fresh = true;
    c.make(3, {}, ini);
    if (!c.start_first_share_key()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());
    RDBC* one = login(c.nodes[0]->srv.port);
    must(one, std::string("CREATE TABLE PB (ID BIGINT, K INT, V INT)") +
                  (parts > 1 ? " PARTITION BY HASH (ID) PARTITIONS " + std::to_string(parts) : ""));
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
    printf("3 nodes, major_control_mode %d, %d partitions; rows %lld loaded through node 1 in %.1f s; cores online "
           "%ld; degree %d; best of 3\n",
           mode, parts, (long long)rows, (bench_now_ns() - t0) / 1e9, sysconf(_SC_NPROCESSORS_ONLN), degree);
    print_stores(one);
    if (join) {
        int64_t j0 = bench_now_ns();
        must(one, "CREATE TABLE PS (ID BIGINT, W INT)");
        must(one, "INSERT INTO PS SELECT ID, V FROM PB WHERE ID <= " + std::to_string(join));
        must(one, "CREATE INDEX PS_ID ON PS (ID)");
        printf("PS: %lld rows and its index made in %.1f s\n", (long long)join, (bench_now_ns() - j0) / 1e9);
    }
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
    // The joins, in seconds a statement.
    const char* joins[] = {"SELECT COUNT(*), SUM(S.W) FROM PB B JOIN PS S ON B.ID = S.ID",
                           "SELECT /*+ INDEX_JOIN(B, S) */ COUNT(*), SUM(S.W) FROM PB B, PS S WHERE S.ID = B.ID AND "
                           "B.V < 100"};
    for (int n : {1, 2})
        for (const char* q : joins) {
            if (!join) break;
            RDBC* r = n == 1 ? one : two;
            double serial = best_of_three(r, q);
            double par = best_of_three(r, std::string(q) + " PARALLEL " + std::to_string(degree));
            printf("node %d  %-48.48s serial %8.2f s  parallel %8.2f s  x%.2f\n", n, q, serial, par, serial / par);
            fflush(stdout);
        }
    dl_close(two);
    dl_close(one);
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    return 0;
}
