// Parallel execution on one node over the wire against the real
// executable: a filtered COUNT and a GROUP BY over a table of N rows
// (default 10 million), serially and with PARALLEL 4, in rows per second
// of the table read, with the ratio and the cores the machine offers.
// Usage: sql_parallel_bench [rows] [degree]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"

int main(int argc, char** argv) {
    bench_init();
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 10000000;
    int degree = argc > 2 ? bench_number<int>(argv[2]) : 4;
    if (rows < 1000 || degree < 2) {
        fprintf(stderr, "usage: sql_parallel_bench [rows >= 1000] [degree >= 2]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_parallel_", "max_trans_modify = 0;")) return 1;
    RDBC* r = wire_login(srv.port, true, "parallel");
    MemCtx* scratch = create_link_mem(g_mem, false);
    auto run = [&](const std::string& sql) {
        if (wire_run(r, scratch, sql, "parallel") < 0) {
            srv.remove();
            exit(1);
        }
    };
    run("CREATE TABLE PB (ID BIGINT, K INT, V INT)");
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 100) + "," +
                  std::to_string(i % 1000) + ")";
    run("INSERT INTO PB VALUES " + values);
    int64_t t0 = bench_now_ns();
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        run("INSERT INTO PB SELECT ID + " + std::to_string(have) + ", MOD(ID + " + std::to_string(have) +
            ", 100), MOD(ID * 7 + " + std::to_string(have) + ", 1000) FROM PB WHERE ID <= " + std::to_string(add));
        have += add;
    }
    printf("rows %lld loaded in %.1f s; cores online %ld; degree %d\n", (long long)rows,
           (bench_now_ns() - t0) / 1e9, sysconf(_SC_NPROCESSORS_ONLN), degree);
    const char* queries[] = {"SELECT COUNT(*) FROM PB WHERE V < 500",
                             "SELECT K, COUNT(*), SUM(V) FROM PB GROUP BY K"};
    for (const char* q : queries) {
        double serial = wire_timed(r, scratch, 3.0, q, "parallel");
        std::string pq = std::string(q) + " PARALLEL " + std::to_string(degree);
        double par = wire_timed(r, scratch, 3.0, pq, "parallel");
        printf("%-48s serial %8.2f Mrows/s  parallel %8.2f Mrows/s  x%.2f\n", q, rows / serial,
               rows / par, serial / par);
    }
    srv.remove();
    return 0;
}
