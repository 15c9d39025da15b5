// Uncorrelated ANY and ALL on one node, over the wire against the real
// executable: the sub-query predicate the planner keeps in the expression
// (run once per execution, condensed to its minimum or maximum, each main
// row compared with it) beside the same question asked as a link the
// planner could make a link of (NOT EXISTS / EXISTS with the comparison as
// the pair condition: no key, every main row checked against every
// sub-query row, as a keyless link job would), serially and with PARALLEL
// d; and IN, which the rewriter does make a keyed link job of, beside the
// same IN kept in the expression (under an OR). BIG has N rows
// (default 200,000), SMALL M (default 1,000), no NULLs, so both forms
// count the same rows (checked). Seconds a statement and what the plan
// runs; above 500,000 main rows the per-row forms are left out.
// Usage: sql_ej_link_bench [N] [M] [degree]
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

// The first cell of the first row, as text.
std::string one(RDBC* r, MemCtx* scratch, const std::string& sql) {
    MemCtx* keep = _curr_thd->curr_mem;
    _curr_thd->curr_mem = scratch;
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string out = "?";
    if (res->ok && res->kind == DL_KIND_ROWS) {
        if (Record* rec = dl_next_record(res)) out = std::to_string(rec_cells(rec)[0].value.i8);
        while (dl_next_record(res)) {
        }
    }
    if (!res->ok) fprintf(stderr, "%s: %s\n", sql.c_str(), res->err_text ? res->err_text : "");
    if (!res->at_end) recv_results(r);
    scratch->reset(scratch);
    _curr_thd->curr_mem = keep;
    return out;
}

// What the plan runs: the collector of jobs, a link operator, or neither.
std::string plan(RDBC* r, MemCtx* scratch, const std::string& sql) {
    MemCtx* keep = _curr_thd->curr_mem;
    _curr_thd->curr_mem = scratch;
    DBLkResult* res = dl_direct_execute(r, ("EXPLAIN " + sql).c_str());
    std::string text;
    if (res->ok && res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) {
            LMVar* c = rec_cells(rec);
            text.append(var_data(&c[0]), c[0].len);
        }
    if (!res->at_end) recv_results(r);
    scratch->reset(scratch);
    _curr_thd->curr_mem = keep;
    bool jobs = text.find("EjCollector") != std::string::npos;
    bool link = text.find("HashLink") != std::string::npos || text.find("IndexLink") != std::string::npos;
    return std::string(jobs ? "jobs" : "serial") + (link ? ", link operator" : ", predicate in the filter");
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int64_t rows = argc > 1 ? bench_number<int64_t>(argv[1]) : 200000;
    int64_t small = argc > 2 ? bench_number<int64_t>(argv[2]) : 1000;
    int degree = argc > 3 ? bench_number<int>(argv[3]) : 4;
    if (rows < 1000 || small < 1000 || small > rows || degree < 2) {
        fprintf(stderr, "usage: sql_ej_link_bench [rows >= 1000] [small rows, 1000 to rows] [degree >= 2]\n");
        return 2;
    }
    TestServer srv;
    std::string ini = "max_trans_modify = 0;\r\nmax_parallel = " + std::to_string(degree) + ";";
    if (!wire_bench_server(srv, "bench_ej_link_", ini.c_str())) return 1;
    RDBC* r = wire_login(srv.port, true, "ej_link");
    MemCtx* scratch = create_link_mem(g_mem, false);
    auto run = [&](const std::string& sql) {
        if (wire_run(r, scratch, sql, "ej_link") < 0) {
            srv.remove();
            exit(1);
        }
    };
    // V over 0..99,999; W over 0..49,999 shifted by 25,000 (so that about a
    // quarter of BIG passes > ALL and three quarters > ANY).
    run("CREATE TABLE BIG (ID BIGINT, V INT)");
    run("CREATE TABLE SMALL (ID BIGINT, W INT)");
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i * 104729 % 100000) + ")";
    run("INSERT INTO BIG VALUES " + values);
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        std::string h = std::to_string(have);
        run("INSERT INTO BIG SELECT ID + " + h + ", MOD((ID + " + h + ") * 104729, 100000) FROM BIG WHERE ID <= " +
            std::to_string(add));
        have += add;
    }
    run("INSERT INTO SMALL SELECT ID, 25000 + MOD(ID * 7919, 50000) FROM BIG WHERE ID <= " + std::to_string(small));
    printf("BIG %lld rows, SMALL %lld rows; cores online %ld; degree %d\n", (long long)rows, (long long)small,
           sysconf(_SC_NPROCESSORS_ONLN), degree);
    struct Pair {
        const char* what;
        const char* expr;  // the predicate kept in the expression
        const char* link;  // the same as a link the planner makes a job of
    } pairs[] = {
        // IN is the one the rewriter makes a link of (keyed: the hash of V);
        // under an OR it stays in the expression, a hash table built once.
        {"V IN", "SELECT COUNT(*) FROM BIG B WHERE V IN (SELECT W FROM SMALL) OR V < 0",
         "SELECT COUNT(*) FROM BIG B WHERE V IN (SELECT W FROM SMALL)"},
        {"V > ALL", "SELECT COUNT(*) FROM BIG B WHERE V > ALL (SELECT W FROM SMALL)",
         "SELECT COUNT(*) FROM BIG B WHERE NOT EXISTS (SELECT 1 FROM SMALL S WHERE S.W >= B.V)"},
        {"V > ANY", "SELECT COUNT(*) FROM BIG B WHERE V > ANY (SELECT W FROM SMALL)",
         "SELECT COUNT(*) FROM BIG B WHERE EXISTS (SELECT 1 FROM SMALL S WHERE S.W < B.V)"},
    };
    std::string pd = " PARALLEL " + std::to_string(degree);
    for (const Pair& p : pairs) {
        std::string ce = one(r, scratch, p.expr), cl = one(r, scratch, p.link);
        printf("%s: %s rows (expression), %s rows (link)%s\n", p.what, ce.c_str(), cl.c_str(),
               ce == cl ? "" : "  DIFFER");
        for (const char* q : {p.expr, p.link})
            for (bool par : {false, true}) {
                // The per-row forms cost N x M comparisons: above 500,000
                // main rows they are left out.
                if (q == p.link && rows > 500000 && strncmp(p.what, "V IN", 4) != 0) {
                    if (!par) printf("  link       (per row: N x M, left out above 500,000 rows)\n");
                    continue;
                }
                std::string sql = std::string(q) + (par ? pd : "");
                double s = wire_timed(r, scratch, 1.0, sql, "ej_link") / 1e6;
                printf("  %-10s %-10s %8.3f s   %s\n", q == p.expr ? "expression" : "link",
                       par ? pd.c_str() + 1 : "serial", s, plan(r, scratch, sql).c_str());
            }
    }
    srv.remove();
    return 0;
}
