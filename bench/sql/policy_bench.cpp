// Label security and row-level policies over the wire against the server of
// this build: SUM over every row of a table of N rows (1,000,000 by default)
// read by a user who may see half of them, once through a label policy and
// once through a row-level policy, beside the same table unprotected, read
// whole and through a plain condition choosing the same half; the best of
// three runs each.
// Usage: policy_bench [rows]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/support/test_server.h"

namespace {

const char* const PASS = "Bench_pass1";

RDBC* login(int port, const char* user, const char* password) {
    RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", user, password, "UTF8", nullptr, nullptr, 0, true, true);
    if (!r) {
        printf("login of %s refused\n", user);
        exit(1);
    }
    return r;
}

void must(RDBC* r, MemCtx* mem, const std::string& sql) {
    if (wire_run(r, mem, sql, "setup") < 0) exit(1);
}

// The best of three runs of sql, in seconds.
double best(RDBC* r, MemCtx* mem, const std::string& sql) {
    double b = -1;
    for (int i = 0; i < 3; i++) {
        int64_t t0 = bench_now_ns();
        if (wire_run(r, mem, sql, "read") < 0) exit(1);
        double s = (bench_now_ns() - t0) / 1e9;
        if (b < 0 || s < b) b = s;
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int rows = argc > 1 ? bench_number<int>(argv[1]) : 1000000;
    if (rows < 2) rows = 1000000;
    setenv("LUMO_SYSSSO_PASSWORD", "Sso_pass_1", 1);
    TestServer srv;
    if (!wire_bench_server(srv, "bench_policy_", "max_loop_num = 0;\r\nmax_trans_modify = 0;\r\n")) return 1;
    RDBC* dba = wire_login(srv.port, true, "policy");
    MemCtx* mem = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    std::string n = std::to_string(rows), half = std::to_string(rows / 2);
    auto fill = [&](const char* table, const char* from, const char* to) {
        return std::string("BEGIN FOR I IN ") + from + " .. " + to + " LOOP INSERT INTO SYSDBA." + table +
               "(ID, V) VALUES (I, I); END LOOP; END;";
    };
    for (std::string s : {"CREATE USER BLO IDENTIFIED BY '" + std::string(PASS) + "'",
                          "CREATE USER BHI IDENTIFIED BY '" + std::string(PASS) + "'",
                          std::string("CREATE TABLE T_PLAIN (ID INTEGER, V INTEGER)"),
                          std::string("CREATE TABLE T_LABEL (ID INTEGER, V INTEGER)"),
                          std::string("CREATE TABLE T_ROW (ID INTEGER, V INTEGER)"),
                          "CREATE FUNCTION P_HALF RETURN VARCHAR AS BEGIN RETURN 'ID > " + half + "'; END;",
                          std::string("GRANT SELECT, INSERT ON T_LABEL TO BLO, BHI"),
                          std::string("GRANT SELECT ON T_PLAIN TO BLO"), std::string("GRANT SELECT ON T_ROW TO BLO")})
        must(dba, mem, s);
    must(dba, mem, fill("T_PLAIN", "1", n.c_str()));
    must(dba, mem, fill("T_ROW", "1", n.c_str()));
    must(dba, mem, "BEGIN LM_POLICY.ADD_POLICY('SYSDBA', 'T_ROW', 'RP_HALF', 'SYSDBA', 'P_HALF', 'SELECT'); END;");
    RDBC* sso = login(srv.port, "SYSSSO", "Sso_pass_1");
    for (const char* s : {"CREATE POLICY BP ADD LEVEL L1 AS 1, ADD LEVEL L2 AS 2",
                          "ALTER USER POLICY BP ADD BLO LEVEL L1", "ALTER USER POLICY BP ADD BHI LEVEL L2",
                          "ALTER TABLE POLICY SYSDBA.T_LABEL ADD BP COLUMN LAB HIDE LABEL 'L1:'"})
        must(sso, mem, s);
    // Each user's rows carry its label: BLO sees its half only.
    RDBC* lo = login(srv.port, "BLO", PASS);
    RDBC* hi = login(srv.port, "BHI", PASS);
    std::string next = std::to_string(rows / 2 + 1);
    must(lo, mem, fill("T_LABEL", "1", half.c_str()));
    must(hi, mem, fill("T_LABEL", next.c_str(), n.c_str()));
    double plain = best(lo, mem, "SELECT SUM(V) FROM SYSDBA.T_PLAIN");
    // The same half of the unprotected table chosen by a plain condition:
    // what a policy costs beyond the filtering itself.
    double cond = best(lo, mem, "SELECT SUM(V) FROM SYSDBA.T_PLAIN WHERE ID > " + half);
    double label = best(lo, mem, "SELECT SUM(V) FROM SYSDBA.T_LABEL");
    double row = best(lo, mem, "SELECT SUM(V) FROM SYSDBA.T_ROW");
    printf("SUM over %d rows: unprotected %.3f s (%.0f rows/s), unprotected with WHERE ID > %s %.3f s; "
           "label policy, half visible %.3f s (%+.0f%% against all rows, %+.0f%% against the condition); "
           "row-level policy, half visible %.3f s (%+.0f%%, %+.0f%%)\n",
           rows, plain, rows / plain, half.c_str(), cond, label, (label / plain - 1) * 100, (label / cond - 1) * 100,
           row, (row / plain - 1) * 100, (row / cond - 1) * 100);
    dl_close(lo);
    dl_close(hi);
    dl_close(sso);
    dl_close(dba);
    srv.stop();
    return 0;
}
