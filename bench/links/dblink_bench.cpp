// The remote scan over a native database link against the real executable
// of this build: two servers over loopback, a table of N rows (default
// 1,000,000) on the remote one, and the rows per second of
//   - SELECT ... FROM T@link through the local server (the link session,
//     the remote scan, and the local server's own reply to the client), and
//   - the same SELECT sent directly to the remote server by the client
//     library.
// Usage: links_dblink_bench [rows] (default 1000000).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

MemCtx* scratch;

void must(RDBC* r, const std::string& sql) {
    if (wire_run(r, scratch, sql, "dblink_bench") < 0) exit(1);
}

// ID 1..n, V the ID as text, N = ID mod 1000, by doubling.
void fill(RDBC* r, int64_t n) {
    std::string values;
    for (int i = 1; i <= 1000 && i <= n; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'" + std::to_string(i) + "'," + std::to_string(i % 1000) +
                  ")";
    must(r, "INSERT INTO T (ID, V, N) VALUES " + values);
    for (int64_t have = 1000; have < n; have *= 2) {
        int64_t add = n - have < have ? n - have : have;
        std::string h = std::to_string(have);
        must(r, "INSERT INTO T (ID, V, N) SELECT ID + " + h + ", CAST(ID + " + h + " AS VARCHAR(10)), MOD(ID + " + h +
                    ", 1000) FROM T WHERE ID <= " + std::to_string(add));
    }
}

double rows_per_s(RDBC* r, const std::string& sql, int64_t want) {
    int64_t t0 = bench_now_ns();
    int64_t got = wire_run(r, scratch, sql, "dblink_bench");
    double s = (bench_now_ns() - t0) / 1e9;
    if (got != want) {
        fprintf(stderr, "dblink_bench: %s gave %lld rows, not %lld\n", sql.c_str(), (long long)got, (long long)want);
        exit(1);
    }
    return want / s;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 1000000;
    if (rows <= 0) {
        fprintf(stderr, "usage: links_dblink_bench [rows]\n");
        return 2;
    }
    TestServer remote, local;
    if (!wire_bench_server(remote, "bench_dblink_rem_", "max_trans_modify = 0;\r\n")) return 1;
    if (!wire_bench_server(local, "bench_dblink_loc_")) return 1;
    scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* rem = wire_login(remote.port, true, "dblink_bench");
    RDBC* loc = wire_login(local.port, true, "dblink_bench");
    must(rem, "CREATE TABLE T (ID INT, V VARCHAR(10), N INT)");
    int64_t t0 = bench_now_ns();
    fill(rem, rows);
    printf("rows: %lld (filled in %.0f ms)\n", (long long)rows, (bench_now_ns() - t0) / 1e6);
    must(loc, "CREATE DATABASE LINK RL CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(remote.port) +
                  "' USER 'SYSDBA' IDENTIFIED BY 'SYSDBA'");
    const std::string cols = "SELECT ID, V, N FROM ";
    // One warm-up pass of each, then the measured ones.
    rows_per_s(rem, cols + "T", rows);
    rows_per_s(loc, cols + "T@RL", rows);
    double direct = rows_per_s(rem, cols + "T", rows);
    double link = rows_per_s(loc, cols + "T@RL", rows);
    printf("client library, SELECT on the remote server    %12.0f rows/s\n", direct);
    printf("remote scan over the native link (T@link)      %12.0f rows/s\n", link);
    dl_close(loc);
    dl_close(rem);
    local.stop();
    local.remove();
    remote.stop();
    remote.remove();
    return 0;
}
