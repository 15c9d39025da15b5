// The cost of auditing and of privilege changes, over loopback against the
// real executable of this build with enable_audit on: single-row INSERTs
// (auto-commit) into a table whose INSERTs are audited beside the same into
// an unaudited table, and GRANT plus REVOKE pairs per second.
// Usage: sql_audit_bench [seconds per figure] (default 5).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"

namespace {

void must(RDBC* r, MemCtx* scratch, const std::string& sql) {
    if (wire_run(r, scratch, sql, "audit_bench") < 0) exit(1);
}

// Statements per second of make(i) for secs seconds.
template <class F>
double rate(double secs, F make) {
    int64_t t0 = bench_now_ns(), n = 0;
    while (bench_now_ns() - t0 < (int64_t)(secs * 1e9)) make(n++);
    return n / ((bench_now_ns() - t0) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 5;
    if (secs <= 0) {
        fprintf(stderr, "usage: sql_audit_bench [seconds per figure]\n");
        return 2;
    }
    setenv("LUMO_SYSAUDITOR_PASSWORD", "Auditor pass 1", 1);
    TestServer srv;
    if (!wire_bench_server(srv, "bench_audit_", "enable_audit = true;\r\n")) return 1;
    MemCtx* scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* r = wire_login(srv.port, true, "audit_bench");
    must(r, scratch, "CREATE TABLE AUD (ID INT PRIMARY KEY, C INT)");
    must(r, scratch, "CREATE TABLE PLAIN (ID INT PRIMARY KEY, C INT)");
    must(r, scratch, "CREATE USER BENCH_U IDENTIFIED BY 'bench pw 1'");
    RDBC* a = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSAUDITOR", "Auditor pass 1", "UTF8", nullptr,
                       nullptr, 0, true, true);
    if (!a) {
        fprintf(stderr, "audit_bench: no auditor login\n");
        return 2;
    }
    must(a, scratch, "AUDIT INSERT ON SYSDBA.AUD");
    dl_close(a);

    printf("seconds per figure: %.1f\n", secs);
    double plain = rate(secs, [&](int64_t i) {
        must(r, scratch, "INSERT INTO PLAIN VALUES (" + std::to_string(i) + ", 1)");
    });
    double audited = rate(secs, [&](int64_t i) {
        must(r, scratch, "INSERT INTO AUD VALUES (" + std::to_string(i) + ", 1)");
    });
    printf("single-row INSERT, unaudited: %10.0f/s (%.1f us each)\n", plain, 1e6 / plain);
    printf("single-row INSERT, audited:   %10.0f/s (%.1f us each)\n", audited, 1e6 / audited);
    double pairs = rate(secs, [&](int64_t) {
        must(r, scratch, "GRANT SELECT ON PLAIN TO BENCH_U");
        must(r, scratch, "REVOKE SELECT ON PLAIN FROM BENCH_U");
    });
    printf("GRANT plus REVOKE pairs:      %10.0f/s\n", pairs);
    dl_close(r);
    srv.stop();
    srv.remove();
    return 0;
}
