// The full-text index scan over loopback against the real executable of
// this build, one client: a one-word CONTAINS search through the full-text
// index of table FT beside LIKE '%word%' over the same table, which reads
// every row. The word stands in one row in 1,000. Each figure is the mean
// time of one statement, its one row read.
// Usage: sql_ftscan_bench [seconds per figure] [rows] (defaults 3 and
// 1000000; the rows are doubled up from 1,000).
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "runtime/config.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

void must(RDBC* r, MemCtx* m, const std::string& sql) {
    if (wire_run(r, m, sql, "ftscan_bench") < 0) exit(1);
}

// Four common words and one that is RARE in one row of 1,000, OFTEN in one of 10.
std::string text_of(const std::string& id) {
    return "'alpha beta gamma delta ' || CASE WHEN MOD(" + id + ", 1000) = 0 THEN 'rare' WHEN MOD(" + id +
           ", 10) = 0 THEN 'often' ELSE 'plain' END";
}

void load(RDBC* r, MemCtx* m, int64_t rows) {
    must(r, m, "CREATE TABLE FT (ID INT PRIMARY KEY, TX VARCHAR(100))");
    must(r, m, "CREATE TABLE N (K INT)");
    std::string v = "INSERT INTO N VALUES ";
    for (int i = 1; i <= 1000; i++) v += (i > 1 ? ", (" : "(") + std::to_string(i) + ")";
    must(r, m, v);
    must(r, m, "INSERT INTO FT SELECT K, " + text_of("K") + " FROM N");
    for (int64_t have = 1000; have < rows;) {
        int64_t add = std::min(have, rows - have);
        std::string h = std::to_string(have);
        must(r, m, "INSERT INTO FT SELECT ID + " + h + ", " + text_of("ID + " + h) + " FROM FT WHERE ID <= " +
                       std::to_string(add));
        have += add;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 3;
    int64_t rows = argc > 2 ? bench_number<int64_t>(argv[2]) : 1000000;
    if (secs <= 0 || rows < 1000) {
        fprintf(stderr, "usage: sql_ftscan_bench [seconds per figure] [rows, 1000 or more]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_ftscan_", "max_trans_modify = 0;\r\n")) return 1;
    MemCtx* m = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    // At 10M rows one doubling INSERT or the index build can run longer than
    // the client's default read time-out.
    nio_timeout = 3600;
    RDBC* r = wire_login(srv.port, true, "ftscan_bench");
    int64_t t0 = bench_now_ns();
    load(r, m, rows);
    int64_t t1 = bench_now_ns();
    must(r, m, "CREATE INDEX FT_TX ON FT (TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    printf("load: %lld rows in %.1f s, the full-text index in %.1f s\n", (long long)rows, (t1 - t0) / 1e9,
           (bench_now_ns() - t1) / 1e9);
    for (const char* w : {"rare", "often"}) {
        std::string tail = " COUNT(*), SUM(ID) FROM FT WHERE ";
        double f = wire_timed(r, m, secs, "SELECT" + tail + "CONTAINS(TX, '" + w + "')", "ftscan_bench");
        double l = wire_timed(r, m, secs, "SELECT" + tail + "TX LIKE '%" + w + "%'", "ftscan_bench");
        printf("one word '%s': full-text path %.1f ms, LIKE full scan %.1f ms (%.1fx)\n", w, f / 1e3, l / 1e3,
               f > 0 ? l / f : 0.0);
    }
    return 0;
}
