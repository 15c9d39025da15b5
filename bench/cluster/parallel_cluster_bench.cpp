// Parallel execution on a 3-node loopback cluster through the client
// library: a whole and a filtered COUNT and a GROUP BY over a table of N rows (default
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
// With "ej" first, the statements of sql_ej_bench on the 3 nodes instead:
// its tables BIG (N rows, default 10 million, hash-partitioned on ID into P
// partitions, K spread over 1..M, one row in 100,000 with a text longer than
// one cluster message) and SMALL (M rows, default 1 million, unpartitioned)
// loaded the same way through node 1, then asked on node 1 (and on node 2
// when asked on 2 nodes) serially and with PARALLEL d: the hash join of
// BIG with SMALL on K, counted (best of 3, the count checked to be N and
// equal both ways), and the ORDER BY of BIG's rows read to the client,
// checked to come back in order (one run each).
//   parallel_cluster_bench ej [N] [M] [degree] [major_control_mode] [partitions] [asking nodes 1 or 2]
//                                 (default 10000000 1000000 4 0 6 1)
// The nodes run transaction_model 1 (LM_BENCH_TX_MODEL=0 or 2: the
// cluster's default global-timestamp model, where each read committed
// statement reads at a clock of its own).
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/cluster/client_rounds.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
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

// Seconds of the best of three runs of a one-row query, whose row goes to
// `answer`; -1 when a run fails (its error printed) or answers otherwise.
double best_of_three_one(RDBC* r, const std::string& sql, std::string& answer) {
    double best = 0;
    for (int i = 0; i < 3; i++) {
        int64_t t0 = bench_now_ns();
        std::string got = wire_one(r, sql);
        double s = (bench_now_ns() - t0) / 1e9;
        if (got.empty() || got[0] == 'E' || got[0] == '<' || (i && got != answer)) {
            fprintf(stderr, "%s: %s gave %s (%s)\n", prog, sql.c_str(), got.c_str(), wire_last().error.c_str());
            return -1;
        }
        answer = got;
        if (i == 0 || s < best) best = s;
    }
    return best;
}

// The servers of three nodes started on loopback with max_parallel degree;
// `extra` adds lines to their ini.
void start_cluster(LoopCluster& c, int mode, int degree, const std::string& extra) {
    const char* model = getenv("LM_BENCH_TX_MODEL");
    const std::string ini = "major_control_mode = " + std::to_string(mode) + ";\r\nmax_parallel = " +
                            std::to_string(degree) + ";\r\ntransaction_model = " + (model ? model : "1") +
                            ";\r\nmax_trans_modify = 0;\r\nnode_dead_delay = 30;\r\n" + extra;
    c.fresh = true;
    c.make(3, {}, ini);
    if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());
}

// Reads every row of an ORDER BY V, ID over (ID, V, P), in seconds; false
// when a row comes out of order, the statement fails or the count is not
// `want`.
bool read_in_order(RDBC* r, const std::string& sql, int64_t want, double& secs) {
    int64_t t0 = bench_now_ns();
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    int64_t n = 0, pv = INT64_MIN, pid = INT64_MIN, longs = 0;
    bool ok = res->ok && res->kind == DL_KIND_ROWS;
    while (ok) {
        Record* rec = dl_next_record(res);
        if (!rec) break;
        LMVar* c = rec_cells(rec);
        int64_t id = c[0].value.i8, v = c[1].value.i4;
        if (!var_is_null(&c[2]) && c[2].len > 32768) longs++;
        mc_free(rec);
        if (v < pv || (v == pv && id <= pid)) {
            fprintf(stderr, "row %lld out of order: (%lld, %lld) after (%lld, %lld)\n", (long long)n, (long long)v,
                    (long long)id, (long long)pv, (long long)pid);
            ok = false;
        }
        pv = v;
        pid = id;
        n++;
    }
    if (!res->ok) fprintf(stderr, "%s: %s\n", sql.c_str(), res->err_text ? res->err_text : "");
    if (!res->at_end) recv_results(r);
    secs = (bench_now_ns() - t0) / 1e9;
    if (n != want) fprintf(stderr, "%s: %lld rows, %lld wanted\n", sql.c_str(), (long long)n, (long long)want);
    printf("  %lld rows in order, %lld longer than one message\n", (long long)n, (long long)longs);
    return ok && res->ok && n == want;
}

// The statements of sql_ej_bench on three nodes.
int ej_main(int argc, char** argv) {
    int64_t rows = argc > 2 ? atoll(argv[2]) : 10000000;
    int64_t small = argc > 3 ? atoll(argv[3]) : 1000000;
    int degree = argc > 4 ? atoi(argv[4]) : 4;
    int mode = argc > 5 ? atoi(argv[5]) : 0;
    int parts = argc > 6 ? atoi(argv[6]) : 6;
    int asking = argc > 7 ? atoi(argv[7]) : 1;
    if (rows < 1000 || small < 1000 || small > rows || degree < 2 || mode < 0 || mode > 1 || parts < 1 ||
        parts > 64 || asking < 1 || asking > 2) {
        fprintf(stderr, "usage: parallel_cluster_bench ej [rows >= 1000] [small rows, 1000 to rows] [degree >= 2] "
                        "[major_control_mode 0 or 1] [partitions 1 to 64] [asking nodes 1 or 2]\n");
        return 2;
    }
    bench_init();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    LoopCluster c;
    // The serial sort holds every row in the task's memory, as on one node.
    start_cluster(c, mode, degree, "max_task_mem = 0;\r\n");
    RDBC* one = login(c.nodes[0]->srv.port);
    // BIG: ID 1..N, K spread over 1..M, V over 0..99,999; SMALL: ID 1..M.
    must(one, std::string("CREATE TABLE BIG (ID BIGINT, K BIGINT, V INT, P VARCHAR(40000))") +
                  (parts > 1 ? " PARTITION BY HASH (ID) PARTITIONS " + std::to_string(parts) : ""));
    must(one, "CREATE TABLE SMALL (ID BIGINT, W INT)");
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i * 7) +
                  ",NULL)";
    must(one, "INSERT INTO BIG VALUES " + values);
    int64_t t0 = bench_now_ns();
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        std::string h = std::to_string(have);
        must(one, "INSERT INTO BIG SELECT ID + " + h + ", MOD((ID + " + h + ") * 7919, " + std::to_string(small) +
                      ") + 1, MOD((ID + " + h + ") * 104729, 100000), NULL FROM BIG WHERE ID <= " +
                      std::to_string(add));
        have += add;
        printf("  %lld rows loaded, %.1f s\n", (long long)have, (bench_now_ns() - t0) / 1e9);
    }
    must(one, "UPDATE BIG SET P = RPAD('p', 33000 + MOD(ID, 5000), 'q') WHERE MOD(ID, 100000) = 7");
    must(one, "INSERT INTO SMALL SELECT ID, V FROM BIG WHERE ID <= " + std::to_string(small));
    printf("3 nodes, major_control_mode %d, BIG in %d partitions; BIG %lld rows, SMALL %lld rows, loaded through "
           "node 1 in %.1f s; cores online %ld; degree %d\n",
           mode, parts, (long long)rows, (long long)small, (bench_now_ns() - t0) / 1e9, sysconf(_SC_NPROCESSORS_ONLN),
           degree);
    RDBC* two = asking > 1 ? login(c.nodes[1]->srv.port) : nullptr;
    const std::string join = "SELECT COUNT(*), SUM(S.W) FROM BIG B JOIN SMALL S ON B.K = S.ID";
    const std::string sort = "SELECT ID, V, P FROM BIG ORDER BY V, ID";
    const std::string pd = " PARALLEL " + std::to_string(degree);
    bool ok = true;
    for (int n = 1; n <= asking; n++) {
        RDBC* r = n == 1 ? one : two;
        // Every K matches one row of SMALL: the count is N either way.
        std::string as, ap;
        double js = best_of_three_one(r, join, as), jp = best_of_three_one(r, join + pd, ap);
        bool same = js >= 0 && jp >= 0 && as == ap && as.rfind(std::to_string(rows) + "|", 0) == 0;
        if (js >= 0 && jp >= 0 && !same) fprintf(stderr, "%s: the join gave %s serially, %s in parallel\n", prog,
                                                  as.substr(0, as.find('|')).c_str(), ap.substr(0, ap.find('|')).c_str());
        // The count only: the sum is a decimal the row reader shows raw.
        std::string count = as.substr(0, as.find('|'));
        printf("node %d  hash join %lld x %lld, counted:   serial %7.2f s  parallel %7.2f s  x%.2f  (%s)\n", n,
               (long long)small, (long long)rows, js, jp, js / jp,
               same ? (count + " rows, equal both ways").c_str() : "FAILED: see above");
        double ss = 0, sp = 0;
        bool in_order = read_in_order(r, sort, rows, ss);
        in_order = read_in_order(r, sort + pd, rows, sp) && in_order;
        printf("node %d  ORDER BY of %lld rows, read:      serial %7.2f s  parallel %7.2f s  x%.2f%s\n", n,
               (long long)rows, ss, sp, ss / sp, in_order ? "" : "  (FAILED: see above)");
        ok = ok && same && in_order;
    }
    if (two) dl_close(two);
    dl_close(one);
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    prog = "parallel_cluster_bench";
    if (argc > 1 && std::string(argv[1]) == "ej") return ej_main(argc, argv);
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
    LoopCluster c;
    start_cluster(c, mode, degree, "");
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
    // COUNT(*) of the whole table reads at the statement's clock on a
    // cluster, so it counts the rows as the filtered one does.
    const char* queries[] = {"SELECT COUNT(*) FROM PB", "SELECT COUNT(*) FROM PB WHERE V < 500",
                             "SELECT K, COUNT(*), SUM(V) FROM PB GROUP BY K"};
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
