// Static SQL of a stored procedure against the server of this build, with
// proc_reuse_cnt 1 (a plan serves one run) and 0 (a plan is kept): a
// procedure doing n single-row INSERTs and n primary-key SELECT INTOs,
// beside the same statements sent one by one over loopback, and a function
// called in a WHERE clause over m rows.
// Usage: const_sql_bench [n [m]]
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/support/test_server.h"

// Returns -1 for a failed statement, which run tests before it divides by the times. The row count
// of a successful one is dropped.
static double timed(RDBC* r, MemCtx* mem, const std::string& sql, const char* who) {
    int64_t t0 = bench_now_ns();
    if (wire_run(r, mem, sql, who) < 0) return -1;
    return (bench_now_ns() - t0) / 1e9;
}

// Starts a new server for each setting, because the value goes in through the configuration text
// given at the start. Returns 0, or 1 on the first failure.
static int run(int reuse, int n, int m) {
    TestServer srv;
    std::string ini = "max_loop_num = 0;\r\nmax_trans_modify = 0;\r\nproc_reuse_cnt = " + std::to_string(reuse) + ";\r\n";
    if (!wire_bench_server(srv, "bench_constsql_", ini.c_str())) return 1;
    RDBC* r = wire_login(srv.port, true, "const_sql");
    MemCtx* mem = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    std::string ns = std::to_string(n), ms = std::to_string(m);
    // T_F must exist before the last block fills it with V from 1 to m. It has no primary key,
    // unlike the two tables whose rows are looked up by ID.
    const std::vector<std::string> setup = {
          "CREATE TABLE T_P (ID INTEGER PRIMARY KEY, V INTEGER)",
          "CREATE TABLE T_C (ID INTEGER PRIMARY KEY, V INTEGER)",
          "CREATE TABLE T_F (ID INTEGER, V INTEGER)",
          "CREATE PROCEDURE P_INS(N INTEGER) AS BEGIN FOR I IN 1 .. N LOOP INSERT INTO T_P VALUES (I, I); "
          "END LOOP; END;",
          "CREATE PROCEDURE P_SEL(N INTEGER) AS X INTEGER; BEGIN FOR I IN 1 .. N LOOP SELECT V INTO X FROM T_P "
          "WHERE ID = I; END LOOP; END;",
          "CREATE FUNCTION F_ODD(X INTEGER) RETURN INTEGER AS BEGIN RETURN MOD(X, 2); END;",
          "BEGIN FOR I IN 1 .. " + ms + " LOOP INSERT INTO T_F VALUES (I, I); END LOOP; END;"};
    for (const std::string& s : setup)
        if (wire_run(r, mem, s, "create") < 0) return 1;
    // P_INS must run first and only once: it creates the IDs 1 to n that P_SEL looks up, and a
    // second run would repeat primary keys.
    double ins = timed(r, mem, "CALL P_INS(" + ns + ")", "procedure inserts");
    double sel = timed(r, mem, "CALL P_SEL(" + ns + ")", "procedure selects");
    int64_t t0 = bench_now_ns();
    // The client's rows go to a table of their own, as the IDs 1 to n are already taken in T_P.
    // Each pass sends a new text with its own literal.
    for (int i = 1; i <= n; i++)
        if (wire_run(r, mem, "INSERT INTO T_C VALUES (" + std::to_string(i) + ", 1)", "client insert") < 0) return 1;
    double cins = (bench_now_ns() - t0) / 1e9;
    t0 = bench_now_ns();
    for (int i = 1; i <= n; i++)
        if (wire_run(r, mem, "SELECT V FROM T_C WHERE ID = " + std::to_string(i), "client select") < 0) return 1;
    double csel = (bench_now_ns() - t0) / 1e9;
    // F_ODD keeps the odd values, so with m = 1,000,000 the count is 500,000. The rate below is
    // over all m rows, not the ones kept.
    double where = timed(r, mem, "SELECT COUNT(*) FROM T_F WHERE F_ODD(V) = 1", "function in WHERE");
    // cins and csel need no test here, as their loops return on a failure.
    if (ins < 0 || sel < 0 || where < 0) return 1;
    printf("proc_reuse_cnt %d: procedure %d INSERTs %.3f s (%.0f/s), %d SELECT INTOs %.3f s (%.0f/s); one by one "
           "over loopback: INSERTs %.3f s (%.0f/s), SELECTs %.3f s (%.0f/s); function in WHERE over %d rows %.3f s "
           "(%.0f rows/s)\n",
           reuse, n, ins, n / ins, n, sel, n / sel, cins, n / cins, csel, n / csel, m, where, m / where);
    dl_close(r);
    srv.stop();
    return 0;
}

int main(int argc, char** argv) {
    bench_init();
    int n = argc > 1 ? bench_number<int>(argv[1]) : 100000;
    int m = argc > 2 ? bench_number<int>(argv[2]) : 1000000;
    if (n < 1) n = 100000;
    if (m < 1) m = 1000000;
    for (int reuse : {1, 0})
        if (run(reuse, n, m)) return 1;
    return 0;
}
