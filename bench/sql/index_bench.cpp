// Index access over loopback against the real executable of this build, one
// client: a point SELECT and a 1,000-row range SELECT by a secondary index
// beside the same statements forced to a full scan (hint FULL), and an
// index join of a driving table beside the hash join of the same rows
// (hints INDEX_JOIN and USE_HASH). Each figure is the mean time of one
// statement, rows read to the end.
// Usage: sql_index_bench [seconds per figure] [rows of the indexed table]
// [driving rows of the join] (defaults 3, 200000 and 1000000).
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

int port;

void must(RDBC* r, MemCtx* m, const std::string& sql) {
    if (wire_run(r, m, sql, "index_bench") < 0) exit(1);
}

// Table IX: ID the primary key, U a unique secondary key (3 x ID), S a
// secondary key with 10 rows a value; OUTR: the join's driving rows, each
// naming an IX row. Both built by doubling INSERT ... SELECT.
void load(RDBC* r, MemCtx* m, int64_t rows, int64_t outer) {
    must(r, m, "CREATE TABLE IX (ID INT PRIMARY KEY, U INT NOT NULL, S INT NOT NULL, V INT NOT NULL)");
    must(r, m, "CREATE TABLE OUTR (K INT NOT NULL, W INT NOT NULL)");
    std::string v = "INSERT INTO IX VALUES ";
    for (int i = 1; i <= 1000; i++)
        v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(3 * i) + ", " + std::to_string(i / 10) +
             ", " + std::to_string(i % 97) + ")";
    must(r, m, v);
    for (int64_t have = 1000; have < rows;) {
        int64_t add = std::min(have, rows - have);
        std::string h = std::to_string(have);
        // have is a multiple of 10: S + have / 10 is (ID + have) / 10 cut.
        must(r, m, "INSERT INTO IX SELECT ID + " + h + ", 3 * (ID + " + h + "), S + " + std::to_string(have / 10) +
                       ", V FROM IX WHERE ID <= " + std::to_string(add));
        have += add;
    }
    must(r, m, "INSERT INTO OUTR SELECT ID, V FROM IX WHERE ID <= 1000");
    for (int64_t have = 1000; have < outer;) {
        int64_t add = std::min(have, outer - have);
        must(r, m, "INSERT INTO OUTR SELECT MOD(K + " + std::to_string(have) + ", " + std::to_string(rows) +
                       ") + 1, W FROM OUTR WHERE ROWNUM <= " + std::to_string(add));
        have += add;
    }
    must(r, m, "CREATE UNIQUE INDEX IX_U ON IX (U)");
    must(r, m, "CREATE INDEX IX_S ON IX (S)");
}

// Mean microseconds of one statement over secs seconds (at least 3 runs).
double timed(RDBC* r, MemCtx* m, double secs, const std::function<std::string(std::mt19937&)>& sql, int64_t want,
             const char* name) {
    std::mt19937 rng(7);
    int64_t n = 0, t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
    while (n < 3 || bench_now_ns() < end) {
        int64_t got = wire_run(r, m, sql(rng), "index_bench");
        if (want >= 0 && got != want) {
            fprintf(stderr, "index_bench: %s read %lld rows, not %lld\n", name, (long long)got, (long long)want);
            exit(1);
        }
        n++;
    }
    return (bench_now_ns() - t0) / 1e3 / (double)n;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 3;
    int64_t rows = argc > 2 ? bench_number<int64_t>(argv[2]) : 200000;
    int64_t outer = argc > 3 ? bench_number<int64_t>(argv[3]) : 1000000;
    if (secs <= 0 || rows < 2000 || outer < 1000) {
        fprintf(stderr, "usage: sql_index_bench [seconds per figure] [rows, 2000 or more] [join rows, 1000 or more]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_index_", "max_trans_modify = 0;\r\n")) return 1;
    port = srv.port;
    MemCtx* m = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* r = wire_login(port, true, "index_bench");
    int64_t t0 = bench_now_ns();
    load(r, m, rows, outer);
    printf("load: %lld indexed rows, %lld driving rows in %.1f s\n", (long long)rows, (long long)outer,
           (bench_now_ns() - t0) / 1e9);
    auto point = [&](const char* hint) {
        return [=](std::mt19937& rng) {
            return std::string("SELECT ") + hint + " V FROM IX WHERE U = " + std::to_string(3 * (int64_t)(rng() % rows + 1));
        };
    };
    auto range = [&](const char* hint) {
        return [=](std::mt19937& rng) {
            int64_t s = 1 + (int64_t)(rng() % (rows / 10 - 101));
            return std::string("SELECT ") + hint + " V FROM IX WHERE S BETWEEN " + std::to_string(s) + " AND " +
                   std::to_string(s + 99);
        };
    };
    double pi = timed(r, m, secs, point(""), 1, "point by index");
    double pf = timed(r, m, secs, point("/*+ FULL(IX) */"), 1, "point by full scan");
    printf("point SELECT by secondary index: %.1f us; forced full scan of %lld rows: %.1f us (%.0fx)\n", pi,
           (long long)rows, pf, pi > 0 ? pf / pi : 0.0);
    // Without column statistics the planner prices a BETWEEN at a tenth of
    // the table: the hint names the index.
    double ri = timed(r, m, secs, range("/*+ INDEX(IX IX_S) */"), 1000, "range by index");
    double rf = timed(r, m, secs, range("/*+ FULL(IX) */"), 1000, "range by full scan");
    printf("1,000-row range SELECT by secondary index: %.1f us; forced full scan: %.1f us (%.1fx)\n", ri, rf,
           ri > 0 ? rf / ri : 0.0);
    auto join = [](const char* hint) {
        return [=](std::mt19937&) {
            return std::string("SELECT ") + hint + " COUNT(*), SUM(i.V) FROM OUTR o, IX i WHERE i.ID = o.K";
        };
    };
    double ji = timed(r, m, secs, join("/*+ INDEX_JOIN(o, i) */"), 1, "index join");
    double jh = timed(r, m, secs, join("/*+ USE_HASH(o, i) */"), 1, "hash join");
    printf("join of %lld driving rows with %lld rows: index join %.1f ms, hash join %.1f ms\n", (long long)outer,
           (long long)rows, ji / 1e3, jh / 1e3);
    return 0;
}
