// ALTER TABLE against the real executable of this build, over loopback, on
// a table of N rows (default 1,000,000; a primary key and one more index):
// a column change that copies the rows into new stores (INTEGER to BIGINT
// on a column outside the keys: new stores, the bulk copy, both indexes
// built again) beside INSERT ...
// SELECT of the same rows into a new table with the same keys (the
// ordinary insert path, index entries row by row) and a change that only
// rewrites the catalogue (VARCHAR(10) to VARCHAR(20)), each in ms; and the
// same copy of a table with the same rows in 8 hash partitions with a
// local index (every slot's rows routed and stored, each local slot built
// again).
// Usage: sql_alter_copy_bench [rows] (default 1000000).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

RDBC* r;
MemCtx* scratch;

void must(const std::string& sql) {
    if (wire_run(r, scratch, sql, "alter_copy_bench") < 0) exit(1);
}

double timed_ms(const std::string& sql) {
    int64_t t0 = bench_now_ns();
    must(sql);
    return (bench_now_ns() - t0) / 1e6;
}

// ID 1..n, V the ID as text, N = ID mod 1000, M = ID, by doubling.
void fill(int64_t n) {
    std::string values;
    for (int i = 1; i <= 1000 && i <= n; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'" + std::to_string(i) + "'," + std::to_string(i % 1000) +
                  "," + std::to_string(i) + ")";
    must("INSERT INTO B (ID, V, N, M) VALUES " + values);
    for (int64_t have = 1000; have < n; have *= 2) {
        int64_t add = n - have < have ? n - have : have;
        std::string h = std::to_string(have);
        must("INSERT INTO B (ID, V, N, M) SELECT ID + " + h + ", CAST(ID + " + h + " AS VARCHAR(10)), MOD(ID + " + h +
             ", 1000), ID + " + h + " FROM B WHERE ID <= " + std::to_string(add));
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 1000000;
    if (rows <= 0) {
        fprintf(stderr, "usage: sql_alter_copy_bench [rows]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_altcp_", "max_trans_modify = 0;\r\ntab_rebuild_limit = 0;\r\n")) return 1;
    scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    r = wire_login(srv.port, true, "alter_copy_bench");
    must("CREATE TABLE B (ID INT PRIMARY KEY, V VARCHAR(10), N INT, M INT)");
    must("CREATE INDEX B_N ON B (N)");
    int64_t t0 = bench_now_ns();
    fill(rows);
    printf("rows: %lld (filled in %.0f ms)\n", (long long)rows, (bench_now_ns() - t0) / 1e6);
    must("CREATE TABLE B2 (ID INT PRIMARY KEY, V VARCHAR(10), N INT, M BIGINT)");
    must("CREATE INDEX B2_N ON B2 (N)");
    double insert_select = timed_ms("INSERT INTO B2 SELECT ID, V, N, M FROM B");
    double catalogue = timed_ms("ALTER TABLE B ALTER V VARCHAR(20)");
    double copy = timed_ms("ALTER TABLE B ALTER M BIGINT");
    must("CREATE TABLE BP (ID INT PRIMARY KEY, V VARCHAR(10), N INT, M INT) PARTITION BY HASH (ID) PARTITIONS 8");
    must("CREATE INDEX BP_N ON BP (N)");
    must("INSERT INTO BP SELECT ID, V, N, M FROM B");
    double parted = timed_ms("ALTER TABLE BP ALTER M BIGINT");
    printf("ALTER with row copy (INTEGER to BIGINT)      %10.0f ms (%.0f rows/s)\n", copy, rows / (copy / 1e3));
    printf("the same, 8 hash partitions                   %10.0f ms (%.0f rows/s)\n", parted, rows / (parted / 1e3));
    printf("INSERT ... SELECT into a new table            %10.0f ms (%.0f rows/s)\n", insert_select,
           rows / (insert_select / 1e3));
    printf("catalogue only (VARCHAR(10) to VARCHAR(20))   %10.1f ms\n", catalogue);
    dl_close(r);
    srv.stop();
    srv.remove();
    return 0;
}
