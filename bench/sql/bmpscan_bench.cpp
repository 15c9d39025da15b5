// The bitmap index scan over loopback against the real executable of this
// build, one client: an AND of two bitmap conditions on table BM (bitmap
// indexes on A and G) beside the same statement on BN, the same rows
// without an index, which reads the whole table with the same filter.
// Each figure is the mean time of one statement, its one row read.
// Usage: sql_bmpscan_bench [seconds per figure] [rows] (defaults 3 and
// 1000000; the rows are doubled up from 1,000).
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

void must(RDBC* r, MemCtx* m, const std::string& sql) {
    if (wire_run(r, m, sql, "bmpscan_bench") < 0) exit(1);
}

// A = ID mod 10, G = ID mod 7, V = ID mod 97: A = a AND G = g holds one row
// in 70.
void load(RDBC* r, MemCtx* m, const char* t, int64_t rows) {
    must(r, m, std::string("CREATE TABLE ") + t + " (ID INT PRIMARY KEY, A INT NOT NULL, G INT NOT NULL, V INT NOT NULL)");
    std::string v = std::string("INSERT INTO ") + t + " VALUES ";
    for (int i = 1; i <= 1000; i++)
        v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 10) + ", " + std::to_string(i % 7) +
             ", " + std::to_string(i % 97) + ")";
    must(r, m, v);
    for (int64_t have = 1000; have < rows;) {
        int64_t add = std::min(have, rows - have);
        std::string h = std::to_string(have);
        must(r, m, std::string("INSERT INTO ") + t + " SELECT ID + " + h + ", MOD(ID + " + h + ", 10), MOD(ID + " + h +
                       ", 7), MOD(ID + " + h + ", 97) FROM " + t + " WHERE ID <= " + std::to_string(add));
        have += add;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 3;
    int64_t rows = argc > 2 ? bench_number<int64_t>(argv[2]) : 1000000;
    if (secs <= 0 || rows < 1000) {
        fprintf(stderr, "usage: sql_bmpscan_bench [seconds per figure] [rows, 1000 or more]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_bmpscan_", "max_trans_modify = 0;\r\n")) return 1;
    MemCtx* m = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* r = wire_login(srv.port, true, "bmpscan_bench");
    int64_t t0 = bench_now_ns();
    load(r, m, "BM", rows);
    load(r, m, "BN", rows);
    must(r, m, "CREATE INDEX BM_A ON BM (A) INDEXTYPE IS BITMAP");
    must(r, m, "CREATE INDEX BM_G ON BM (G) INDEXTYPE IS BITMAP");
    printf("load: 2 x %lld rows and two bitmap indexes in %.1f s\n", (long long)rows, (bench_now_ns() - t0) / 1e9);
    struct Q {
        const char* what;
        const char* where;
    } qs[] = {
        {"A = 3 AND G = 5 (1 row in 70)", "A = 3 AND G = 5"},
        {"A IN (1, 2) AND G = 4 (1 in 35)", "A IN (1, 2) AND G = 4"},
        {"A = 3 AND NOT (G IN (0, 1, 2, 3, 4, 5)) (1 in 70)", "A = 3 AND NOT (G IN (0, 1, 2, 3, 4, 5))"},
    };
    for (auto& q : qs) {
        std::string tail = std::string(" COUNT(*), SUM(V) FROM ");
        double b = wire_timed(r, m, secs, "SELECT" + tail + "BM WHERE " + q.where, "bmpscan_bench");
        double f = wire_timed(r, m, secs, "SELECT" + tail + "BN WHERE " + q.where, "bmpscan_bench");
        printf("%s: bitmap path %.1f ms, full scan %.1f ms (%.1fx)\n", q.what, b / 1e3, f / 1e3, b > 0 ? f / b : 0.0);
    }
    return 0;
}
