// Partition pruning against the real executable of this build, over
// loopback: a COUNT(*) whose condition reaches one of 64 RANGE partitions
// beside the same query on the same rows in an unpartitioned table, and the
// time of EXPLAIN of a point query (parse and plan, no execution) on a table
// of 1,024 RANGE partitions beside one of a single partition.
// Usage: sql_parti_bench [rows] (default 640000) [repeats] (default 20).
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
    if (wire_run(r, scratch, sql, "parti_bench") < 0) exit(1);
}

// Mean ms of n runs of sql.
double mean_ms(const std::string& sql, int n) {
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) must(sql);
    return (bench_now_ns() - t0) / 1e6 / n;
}

std::string range_table(const char* name, int parts, int64_t span) {
    std::string sql = std::string("CREATE TABLE ") + name + " (K INT, V INT) PARTITION BY RANGE (K) PARTITIONS (";
    for (int p = 1; p < parts; p++) sql += "(" + std::to_string(span * p) + "),";
    return sql + "(MAXVALUES))";
}

// K 0..n-1 and V = K into table, by doubling.
void fill(const char* table, int64_t n) {
    std::string values;
    for (int i = 0; i < 1000 && i < n; i++) values += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i) + ")";
    must(std::string("INSERT INTO ") + table + " VALUES " + values);
    for (int64_t have = 1000; have < n; have *= 2) {
        int64_t add = n - have < have ? n - have : have;
        std::string h = std::to_string(have);
        must(std::string("INSERT INTO ") + table + " SELECT K + " + h + ", V + " + h + " FROM " + table +
             " WHERE K < " + std::to_string(add));
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 640000;
    int repeats = argc > 2 ? bench_number<int>(argv[2]) : 20;
    if (rows < 64 || repeats <= 0) {
        fprintf(stderr, "usage: sql_parti_bench [rows >= 64] [repeats]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_parti_", "max_trans_modify = 0;\r\n")) return 1;
    scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    r = wire_login(srv.port, true, "parti_bench");
    must(range_table("P64", 64, rows / 64));
    must("CREATE TABLE U (K INT, V INT)");
    fill("P64", rows);
    fill("U", rows);
    std::string mid = std::to_string(rows / 2 + 1);
    std::string q = " WHERE K = " + mid;
    double parted = mean_ms("SELECT COUNT(*) FROM P64" + q, repeats);
    double plain = mean_ms("SELECT COUNT(*) FROM U" + q, repeats);
    printf("rows: %lld, %d runs each\n", (long long)rows, repeats);
    printf("K = c, one of 64 partitions      %10.2f ms\n", parted);
    printf("K = c, unpartitioned table       %10.2f ms\n", plain);

    must(range_table("P1024", 1024, 10));
    must("CREATE TABLE P1 (K INT, V INT) PARTITION BY RANGE (K) PARTITIONS ((MAXVALUES))");
    must("INSERT INTO P1024 VALUES (5000, 1)");
    must("INSERT INTO P1 VALUES (5000, 1)");
    int n = repeats * 10;
    double plan1024 = mean_ms("EXPLAIN SELECT V FROM P1024 WHERE K = 5000", n);
    double plan1 = mean_ms("EXPLAIN SELECT V FROM P1 WHERE K = 5000", n);
    printf("EXPLAIN point query, 1,024 partitions %6.3f ms\n", plan1024);
    printf("EXPLAIN point query, 1 partition      %6.3f ms\n", plan1);
    dl_close(r);
    srv.stop();
    srv.remove();
    return 0;
}
