// Row triggers over the wire against the server of this build: single-row
// INSERTs from a procedural loop into a table without triggers, with an
// empty AFTER row trigger and with a row trigger whose WHEN is false, in
// rows per second, and the cost per row each trigger adds.
// Usage: trig_bench [rows]
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/support/test_server.h"

static double timed(RDBC* r, MemCtx* mem, const std::string& sql, const char* who) {
    int64_t t0 = bench_now_ns();
    if (wire_run(r, mem, sql, who) < 0) return -1;
    return (bench_now_ns() - t0) / 1e9;
}

int main(int argc, char** argv) {
    bench_init();
    int rows = argc > 1 ? bench_number<int>(argv[1]) : 1000000;
    if (rows < 1) rows = 1000000;
    TestServer srv;
    if (!wire_bench_server(srv, "bench_trig_", "max_loop_num = 0;\r\nmax_trans_modify = 0;\r\n")) return 1;
    RDBC* r = wire_login(srv.port, true, "trig");
    MemCtx* mem = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    for (const char* s : {"CREATE TABLE T_PLAIN (ID INTEGER, V INTEGER)", "CREATE TABLE T_EMPTY (ID INTEGER, V INTEGER)",
                          "CREATE TABLE T_WHEN (ID INTEGER, V INTEGER)",
                          "CREATE TRIGGER TR_EMPTY AFTER INSERT ON T_EMPTY FOR EACH ROW BEGIN NULL; END;",
                          "CREATE TRIGGER TR_WHEN AFTER INSERT ON T_WHEN FOR EACH ROW WHEN (NEW.V < 0) BEGIN "
                          "NULL; END;"})
        if (wire_run(r, mem, s, "create") < 0) return 1;
    std::string n = std::to_string(rows);
    auto loop = [&](const char* table) {
        return std::string("BEGIN FOR I IN 1 .. ") + n + " LOOP INSERT INTO " + table + " VALUES (I, I); END LOOP; END;";
    };
    double plain = timed(r, mem, loop("T_PLAIN"), "plain");
    double empty = timed(r, mem, loop("T_EMPTY"), "empty trigger");
    double when = timed(r, mem, loop("T_WHEN"), "false WHEN");
    // The plain table again, now that the first run's store growth and
    // caches are behind it: the faster of its two runs is the base.
    double again = timed(r, mem, loop("T_PLAIN"), "plain again");
    if (plain < 0 || empty < 0 || when < 0 || again < 0) return 1;
    if (again < plain) plain = again;
    printf("%d single-row INSERTs: no trigger %.3f s (%.0f rows/s), empty row trigger %.3f s (%.0f rows/s, "
           "+%.2f us/row), WHEN false %.3f s (%.0f rows/s, +%.2f us/row)\n",
           rows, plain, rows / plain, empty, rows / empty, (empty - plain) * 1e6 / rows, when, rows / when,
           (when - plain) * 1e6 / rows);
    dl_close(r);
    srv.stop();
    return 0;
}
