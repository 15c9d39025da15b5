// A B-tree index range over a large table on one node, over the wire
// against the real executable: serially (the index scan of the statement's
// thread) and with PARALLEL d (default 4; row-position jobs on the node of
// the index's lets feeding one row-fetch job per unit), in seconds per
// statement (the node's max_parallel set to the degree). BIG holds N rows
// (default 4 million) of about 140 bytes, its key K spread over 0..N-1 in no
// order of the rows, so a range of K reads rows from every block. Two
// ranges of 1% and 10% of the rows (K below a bound): counted and summed
// (the aggregate in the jobs), and read to the client. The parallel answers are checked to
// equal the serial ones; both forms are told to read the index (an INDEX
// hint), so the serial one never becomes a full scan.
// Usage: sql_idx_range_bench [N] [degree]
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

// The rows of a statement as text (columns by '|', rows by new lines), ""
// on an error.
std::string all_rows(RDBC* r, MemCtx* scratch, const std::string& sql) {
    MemCtx* keep = _curr_thd->curr_mem;
    _curr_thd->curr_mem = scratch;
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string out;
    if (res->ok && res->kind == DL_KIND_ROWS) {
        while (Record* rec = dl_next_record(res)) {
            if (!out.empty()) out += "\n";
            LMVar* c = rec_cells(rec);
            for (int i = 0; i < dl_get_col_num(res); i++) {
                if (i) out += "|";
                if (var_is_null(&c[i])) out += "-";
                else if (dl_get_col_typeid(res, i) == 6) out += std::to_string(c[i].value.i8);
                else if (dl_get_col_typeid(res, i) == 5) out += std::to_string(c[i].value.i4);
                else out += std::string(var_data(&c[i]), c[i].len);
            }
        }
    }
    if (!res->ok) fprintf(stderr, "%s: %s\n", sql.c_str(), res->err_text ? res->err_text : "");
    if (!res->at_end) recv_results(r);
    scratch->reset(scratch);
    _curr_thd->curr_mem = keep;
    return res->ok ? out : "";
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 4000000;
    int degree = argc > 2 ? bench_number<int>(argv[2]) : 4;
    if (rows < 10000 || degree < 2) {
        fprintf(stderr, "usage: sql_idx_range_bench [rows >= 10000] [degree >= 2]\n");
        return 2;
    }
    TestServer srv;
    std::string ini = "max_trans_modify = 0;\r\nmax_task_mem = 0;\r\nmax_parallel = " + std::to_string(degree) + ";";
    if (!wire_bench_server(srv, "bench_idxr_", ini.c_str())) return 1;
    RDBC* r = wire_login(srv.port, true, "idxr");
    MemCtx* scratch = create_link_mem(g_mem, false);
    auto run = [&](const std::string& sql) {
        if (wire_run(r, scratch, sql, "idxr") < 0) {
            srv.remove();
            exit(1);
        }
    };
    std::string n = std::to_string(rows);
    run("CREATE TABLE BIG (ID BIGINT, K BIGINT, V INT, P VARCHAR(200))");
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string((int64_t)i * 7919 % rows) + "," +
                  std::to_string(i % 1000) + ",RPAD('p', 100, 'x'))";
    run("INSERT INTO BIG VALUES " + values);
    int64_t t0 = bench_now_ns();
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        std::string h = std::to_string(have);
        run("INSERT INTO BIG SELECT ID + " + h + ", MOD((ID + " + h + ") * 7919, " + n + "), MOD(ID + " + h +
            ", 1000), P FROM BIG WHERE ID <= " + std::to_string(add));
        have += add;
    }
    run("CREATE INDEX BIG_K ON BIG(K)");
    run("ANALYZE TABLE BIG COMPUTE STATISTICS");
    printf("BIG %lld rows, loaded and indexed in %.1f s; cores online %ld; degree %d\n", (long long)rows,
           (bench_now_ns() - t0) / 1e9, sysconf(_SC_NPROCESSORS_ONLN), degree);
    std::string pd = " PARALLEL " + std::to_string(degree);
    bool ok = true;
    for (int pct : {1, 10}) {
        std::string range = " FROM BIG WHERE K < " + std::to_string(rows * pct / 100);
        // Both read through the index, whatever the planner's estimate.
        std::string agg = "SELECT /*+ INDEX(BIG BIG_K) */ COUNT(*), CAST(SUM(V) AS BIGINT)" + range;
        std::string plan = all_rows(r, scratch, "EXPLAIN " + agg + pd);
        if (plan.find("EjCollector") == std::string::npos || plan.find("BtIdxScan") == std::string::npos) {
            fprintf(stderr, "%s: not a parallel index range\n%s\n", agg.c_str(), plan.c_str());
            ok = false;
        }
        std::string a = all_rows(r, scratch, agg), b = all_rows(r, scratch, agg + pd);
        if (a.empty() || a != b) {
            fprintf(stderr, "%s: serial %s, parallel %s\n", agg.c_str(), a.c_str(), b.c_str());
            ok = false;
        }
        double as = wire_timed(r, scratch, 3.0, agg, "idxr") / 1e6;
        double ap = wire_timed(r, scratch, 3.0, agg + pd, "idxr") / 1e6;
        printf("%2d%% range, counted and summed:  serial %7.3f s  parallel %7.3f s  x%.2f  (%s)\n", pct, as, ap,
               as / ap, a.c_str());
        std::string read = "SELECT /*+ INDEX(BIG BIG_K) */ ID, V" + range;
        int64_t rs_rows = 0, rp_rows = 0;
        double rs = wire_timed(r, scratch, 3.0, read, "idxr", &rs_rows) / 1e6;
        double rp = wire_timed(r, scratch, 3.0, read + pd, "idxr", &rp_rows) / 1e6;
        if (rs_rows != rp_rows) {
            fprintf(stderr, "%s: serial %lld rows, parallel %lld\n", read.c_str(), (long long)rs_rows,
                    (long long)rp_rows);
            ok = false;
        }
        printf("%2d%% range, %lld rows read:  serial %7.3f s  parallel %7.3f s  x%.2f\n", pct, (long long)rs_rows, rs,
               rp, rs / rp);
    }
    srv.remove();
    return ok ? 0 : 1;
}
