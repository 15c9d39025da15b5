// Index-organised tables over loopback against the real executable of this
// build, one client: inserts in random key order, the ordered read of every
// row, and key-range reads of 1,000 keys, each on table IO (ORGANIZATION
// INDEX) beside table HB, the same rows in a heap with a B-tree primary key.
// Inserts go in statements of 500 rows, each committed; reads report rows/s
// (whole table) or the mean time of one statement (ranges). Last, the same
// inserts into table IR in one transaction (its iotlets split under it),
// then passes over those rows while it is open (another session's and its
// own), then its rollback, timed once; and half as many rows below every key
// of IO in one transaction (the first iotlet splits under it, the committed
// iotlets after it stay as they are), then its rollback, timed once.
// Usage: sql_iot_bench [seconds per figure] [rows] (defaults 3 and 200000).
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

void must(RDBC* r, MemCtx* m, const std::string& sql) {
    if (wire_run(r, m, sql, "iot_bench") < 0) exit(1);
}

// Rows i = 0 .. rows-1 with key (i * 48271) mod 1000003 + offset: distinct,
// in no order. Returns rows/s.
double load(RDBC* r, MemCtx* m, const char* t, int64_t rows, int64_t offset = 0) {
    std::string pad(40, 'v');
    int64_t t0 = bench_now_ns();
    for (int64_t i = 0; i < rows; i += 500) {
        std::string v = std::string("INSERT INTO ") + t + " VALUES ";
        for (int64_t j = i; j < i + 500 && j < rows; j++)
            v += (j > i ? ", (" : "(") + std::to_string(j * 48271 % 1000003 + offset) + ", '" + pad + "')";
        must(r, m, v);
    }
    return (double)rows / ((bench_now_ns() - t0) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 3;
    int64_t rows = argc > 2 ? bench_number<int64_t>(argv[2]) : 200000;
    if (secs <= 0 || rows < 1000 || rows > 1000000) {
        fprintf(stderr, "usage: sql_iot_bench [seconds per figure] [rows, 1000 to 1000000]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_iot_", "max_trans_modify = 0;\r\n")) return 1;
    MemCtx* m = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* r = wire_login(srv.port, true, "iot_bench");
    must(r, m, "CREATE TABLE IO (K INT PRIMARY KEY, V VARCHAR(60)) ORGANIZATION INDEX");
    must(r, m, "CREATE TABLE HB (K INT PRIMARY KEY, V VARCHAR(60))");
    double li = load(r, m, "IO", rows);
    double lh = load(r, m, "HB", rows);
    printf("insert %lld rows: index-organised %.0f rows/s, heap with B-tree key %.0f rows/s (%.2fx)\n",
           (long long)rows, li, lh, lh > 0 ? li / lh : 0.0);
    int64_t n = 0;
    double oi = wire_timed(r, m, secs, "SELECT K, V FROM IO", "iot_bench", &n);
    double oh = wire_timed(r, m, secs, "SELECT K, V FROM HB ORDER BY K", "iot_bench", &n);
    printf("every row in key order: index-organised %.0f rows/s, heap ORDER BY K %.0f rows/s (%.2fx)\n",
           (double)n / (oi / 1e6), (double)n / (oh / 1e6), oi > 0 ? oh / oi : 0.0);
    std::string range = " WHERE K BETWEEN 500000 AND 505000";
    double ri = wire_timed(r, m, secs, "SELECT COUNT(*), MAX(V) FROM IO" + range, "iot_bench", &n);
    double rh = wire_timed(r, m, secs, "SELECT COUNT(*), MAX(V) FROM HB" + range, "iot_bench", &n);
    printf("key range of about %lld rows: index-organised %.1f us, heap through its B-tree %.1f us (%.2fx)\n",
           (long long)(rows * 5000 / 1000003), ri, rh, ri > 0 ? rh / ri : 0.0);
    {
        RDBC* t = wire_login(srv.port, false, "iot_bench");
        must(t, m, "CREATE TABLE IR (K INT PRIMARY KEY, V VARCHAR(60)) ORGANIZATION INDEX");
        must(t, m, "COMMIT");
        double l = load(t, m, "IR", rows);
        // Passes over the open transaction's rows, by another session (none
        // is seen) and by the transaction itself: each row is judged on the
        // live leaf.
        double u = wire_timed(r, m, secs, "SELECT MAX(K), MAX(V) FROM IR", "iot_bench", &n);
        double o = wire_timed(t, m, secs, "SELECT MAX(K), MAX(V) FROM IR", "iot_bench", &n);
        printf("%lld rows of a running transaction: passed over by another session %.0f rows/s, read by itself "
               "%.0f rows/s\n",
               (long long)rows, (double)rows / (u / 1e6), (double)rows / (o / 1e6));
        int64_t t0 = bench_now_ns();
        must(t, m, "ROLLBACK");
        printf("one transaction of %lld rows: %.0f rows/s, rollback %.3f s\n", (long long)rows, l, (bench_now_ns() - t0) / 1e9);
        l = load(t, m, "IO", rows / 2, -2000000);
        t0 = bench_now_ns();
        must(t, m, "ROLLBACK");
        printf("one transaction of %lld rows below %lld committed ones: %.0f rows/s, rollback %.3f s\n",
               (long long)(rows / 2), (long long)rows, l, (bench_now_ns() - t0) / 1e9);
    }
    return 0;
}
