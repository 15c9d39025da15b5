// CREATE INDEX against the real executable of this build, over loopback,
// on one node, over a table of N rows (default 10,000,000): the build by
// partitions (index-source jobs sorting the store's rows, one build job
// merging them into fresh lets) at degree PARALLEL 4 (the configured two
// sources per node), with four sources (PARALLEL 4, 4) and at the default,
// beside the row-by-row build of the same index (ONLINE, which builds row
// by row through the ordinary index insert; no writer runs meanwhile, so
// its change log stays empty); then a full-text index over the first
// 2^20 - 1 rows at most (a copy of them), by partitions and row by row.
// Each index is dropped before the next; the figures are ms and rows per
// second.
// A statement that fails, or a client error (a lost link), is reported and
// the benchmark stops with status 1, its server stopped and its directory
// removed.
// Usage: sql_index_build_bench [rows] (default 10000000).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace {

RDBC* r;
MemCtx* scratch;
TestServer* server;

// Stops the server and removes its tree on every way out, exit included.
void remove_server() {
    if (!server) return;
    server->stop();
    server->remove();
    server = nullptr;
}

void must(const std::string& sql) {
    int64_t got;
    try {
        got = wire_run(r, scratch, sql, "index_build_bench");
    } catch (LMEx& e) {
        const ErrInfo* info = get_err_info(e.idx);
        fprintf(stderr, "index_build_bench: %.80s: client error %d\n", sql.c_str(),
                info ? info->code : e.idx);
        got = -1;
    }
    if (got < 0) exit(1);
}

double timed_ms(const std::string& sql) {
    int64_t t0 = bench_now_ns();
    must(sql);
    return (bench_now_ns() - t0) / 1e6;
}

// ID 1..n, V = ID mod 100003 as text, N = ID mod 1000, by doubling.
void fill(int64_t n) {
    std::string values;
    for (int i = 1; i <= 1000 && i <= n; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'" + std::to_string(i % 100003) + "'," +
                  std::to_string(i % 1000) + ")";
    must("INSERT INTO B (ID, V, N) VALUES " + values);
    for (int64_t have = 1000; have < n; have *= 2) {
        int64_t add = n - have < have ? n - have : have;
        std::string h = std::to_string(have);
        must("INSERT INTO B (ID, V, N) SELECT ID + " + h + ", CAST(MOD(ID + " + h + ", 100003) AS VARCHAR(10)), MOD(ID + " +
             h + ", 1000) FROM B WHERE ID <= " + std::to_string(add));
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 10000000;
    if (rows <= 0) {
        fprintf(stderr, "usage: sql_index_build_bench [rows]\n");
        return 2;
    }
    static TestServer srv;
    server = &srv;
    atexit(remove_server);
    if (!wire_bench_server(srv, "bench_ibuild_", "max_trans_modify = 0;\r\n")) return 1;
    scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    r = wire_login(srv.port, true, "index_build_bench");
    // A build runs for minutes: its reply is awaited past the link's read
    // time-out (nio_timeout, 100 s), whose expiry the client library reports
    // as 19001 and the server as a client gone, ending the build; the
    // keep-alive probes bound the wait instead.
    dl_wait_unbounded(r, 0, nullptr);
    must("CREATE TABLE B (ID INT, V VARCHAR(10), N INT)");
    int64_t t0 = bench_now_ns();
    fill(rows);
    printf("rows: %lld (filled in %.0f ms)\n", (long long)rows, (bench_now_ns() - t0) / 1e6);
    struct Figure {
        const char* what;
        const char* sql;
    } figures[] = {
        {"by partitions, PARALLEL 4", "CREATE INDEX B_NV ON B (N, V) PARALLEL 4"},
        {"by partitions, 4 sources", "CREATE INDEX B_NV ON B (N, V) PARALLEL 4, 4"},
        {"by partitions, default", "CREATE INDEX B_NV ON B (N, V)"},
        {"row by row (ONLINE)", "CREATE INDEX B_NV ON B (N, V) ONLINE"},
    };
    for (const Figure& f : figures) {
        double ms = timed_ms(f.sql);
        printf("CREATE INDEX (N, V) %-28s %10.0f ms (%.0f rows/s)\n", f.what, ms, rows / (ms / 1e3));
        fflush(stdout);
        must("DROP INDEX B.B_NV");
    }
    // A full-text index over V (one word a row) on at most 2^20 - 1 rows,
    // where NOPARALLEL builds row by row.
    int64_t ft_rows = rows < 1048575 ? rows : 1048575;
    must("CREATE TABLE F (ID INT, V VARCHAR(10))");
    must("INSERT INTO F SELECT ID, V FROM B WHERE ID <= " + std::to_string(ft_rows));
    Figure ft[] = {
        {"by partitions, PARALLEL 4", "CREATE INDEX F_V ON F (V) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE PARALLEL 4"},
        {"by partitions, 4 sources",
         "CREATE INDEX F_V ON F (V) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE PARALLEL 4, 4"},
        {"row by row (NOPARALLEL)", "CREATE INDEX F_V ON F (V) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE NOPARALLEL"},
    };
    for (const Figure& f : ft) {
        double ms = timed_ms(f.sql);
        printf("CREATE INDEX FULLTEXT (V), %lld rows %-16s %10.0f ms (%.0f rows/s)\n", (long long)ft_rows, f.what, ms,
               ft_rows / (ms / 1e3));
        fflush(stdout);
        must("DROP INDEX F.F_V");
    }
    dl_close(r);
    remove_server();
    return 0;
}
