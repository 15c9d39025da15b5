// Joins and sorts run as execution jobs on one node, over the wire against
// the real executable: a hash join of a table of M rows (default 1 million)
// with one of N rows (default 10 million), counted, and an ORDER BY of the
// N rows read to the client, serially and with PARALLEL d (default 4), in
// seconds per statement (the node's max_parallel set to the degree). The sorted rows are checked to come back in order;
// one row in 100,000 carries a text longer than one cluster message.
// Usage: sql_ej_bench [N] [M] [degree]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

// Reads every row of an ORDER BY V, ID over (ID, V, P): false when a row
// comes out of order or the count is not `want`.
bool read_in_order(RDBC* r, MemCtx* scratch, MemCtx* recs, const std::string& sql, int64_t want, double& secs) {
    MemCtx* keep = _curr_thd->curr_mem;
    _curr_thd->curr_mem = scratch;
    int64_t t0 = bench_now_ns();
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    int64_t n = 0, pv = INT64_MIN, pid = INT64_MIN, longs = 0;
    bool ok = res->ok && res->kind == DL_KIND_ROWS;
    _curr_thd->curr_mem = recs;
    while (ok) {
        Record* rec = dl_next_record(res);
        if (!rec) break;
        LMVar* c = rec_cells(rec);
        int64_t id = c[0].value.i8, v = c[1].value.i4;
        if (!var_is_null(&c[2]) && c[2].len > 32768) longs++;
        if (v < pv || (v == pv && id <= pid)) {
            fprintf(stderr, "row %lld out of order: (%lld, %lld) after (%lld, %lld)\n", (long long)n, (long long)v,
                    (long long)id, (long long)pv, (long long)pid);
            ok = false;
        }
        pv = v;
        pid = id;
        n++;
        if (n % 4096 == 0) recs->reset(recs);
    }
    recs->reset(recs);
    _curr_thd->curr_mem = scratch;
    if (!res->ok) fprintf(stderr, "%s: %s\n", sql.c_str(), res->err_text ? res->err_text : "");
    if (!res->at_end) recv_results(r);
    ok = ok && res->ok && n == want;
    if (n != want) fprintf(stderr, "%s: %lld rows, %lld wanted\n", sql.c_str(), (long long)n, (long long)want);
    secs = (bench_now_ns() - t0) / 1e9;
    printf("  %lld rows in order, %lld longer than one message\n", (long long)n, (long long)longs);
    scratch->reset(scratch);
    _curr_thd->curr_mem = keep;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 10000000;
    int64_t small = argc > 2 ? bench_number<int64_t>(argv[2]) : 1000000;
    int degree = argc > 3 ? bench_number<int>(argv[3]) : 4;
    if (rows < 1000 || small < 1000 || small > rows || degree < 2) {
        fprintf(stderr, "usage: sql_ej_bench [rows >= 1000] [small rows, 1000 to rows] [degree >= 2]\n");
        return 2;
    }
    // The node offers as many processing elements as the degree asks.
    TestServer srv;
    // The serial sort holds every row in the task's memory.
    std::string ini = "max_trans_modify = 0;\r\nmax_task_mem = 0;\r\nmax_parallel = " + std::to_string(degree) + ";";
    if (!wire_bench_server(srv, "bench_ej_", ini.c_str())) return 1;
    RDBC* r = wire_login(srv.port, true, "ej");
    MemCtx* scratch = create_link_mem(g_mem, false);
    MemCtx* recs = create_link_mem(g_mem, false);
    auto run = [&](const std::string& sql) {
        if (wire_run(r, scratch, sql, "ej") < 0) {
            srv.remove();
            exit(1);
        }
    };
    // BIG: ID 1..N, K spread over 1..M, V over 0..99,999; SMALL: ID 1..M.
    run("CREATE TABLE BIG (ID BIGINT, K BIGINT, V INT, P VARCHAR(40000))");
    run("CREATE TABLE SMALL (ID BIGINT, W INT)");
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i * 7) +
                  ",NULL)";
    run("INSERT INTO BIG VALUES " + values);
    int64_t t0 = bench_now_ns();
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        std::string h = std::to_string(have);
        run("INSERT INTO BIG SELECT ID + " + h + ", MOD((ID + " + h + ") * 7919, " + std::to_string(small) +
            ") + 1, MOD((ID + " + h + ") * 104729, 100000), NULL FROM BIG WHERE ID <= " + std::to_string(add));
        have += add;
    }
    run("UPDATE BIG SET P = RPAD('p', 33000 + MOD(ID, 5000), 'q') WHERE MOD(ID, 100000) = 7");
    run("INSERT INTO SMALL SELECT ID, V FROM BIG WHERE ID <= " + std::to_string(small));
    printf("BIG %lld rows, SMALL %lld rows, loaded in %.1f s; cores online %ld; degree %d\n", (long long)rows,
           (long long)small, (bench_now_ns() - t0) / 1e9, sysconf(_SC_NPROCESSORS_ONLN), degree);
    const std::string join = "SELECT COUNT(*), SUM(S.W) FROM BIG B JOIN SMALL S ON B.K = S.ID";
    std::string pd = " PARALLEL " + std::to_string(degree);
    double js = wire_timed(r, scratch, 1.0, join, "ej") / 1e6;
    double jp = wire_timed(r, scratch, 1.0, join + pd, "ej") / 1e6;
    printf("hash join %lld x %lld, counted:   serial %7.2f s  parallel %7.2f s  x%.2f\n", (long long)small,
           (long long)rows, js, jp, js / jp);
    const std::string sort = "SELECT ID, V, P FROM BIG ORDER BY V, ID";
    double ss = 0, sp = 0;
    bool ok = read_in_order(r, scratch, recs, sort, rows, ss) && read_in_order(r, scratch, recs, sort + pd, rows, sp);
    printf("ORDER BY of %lld rows, read:      serial %7.2f s  parallel %7.2f s  x%.2f\n", (long long)rows, ss, sp,
           ss / sp);
    srv.remove();
    return ok ? 0 : 1;
}
