// A built-in view and a SHOW over the wire against the real executable, in
// microseconds per statement: SELECT COUNT(*) FROM USER_TABLES (the view's
// stored SELECT is analysed anew for every query), the same query written
// over the system tables directly, and SHOW of one lumo.ini parameter.
// Usage: sql_sys_view_bench [statements per figure] (default 2000).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "links/native.h"
#include "bench/sql/wire_client.h"

namespace {

double per_statement_us(RDBC* r, const char* sql, int n) {
    for (int i = 0; i < 50; i++) {
        DBLkResult* res = dl_direct_execute(r, sql);
        if (!res->ok) {
            printf("%s: %s\n", sql, res->err_text ? res->err_text : "?");
            exit(1);
        }
        while (res->kind == DL_KIND_ROWS && dl_next_record(res)) {
        }
    }
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        DBLkResult* res = dl_direct_execute(r, sql);
        while (res->kind == DL_KIND_ROWS && dl_next_record(res)) {
        }
    }
    return (double)(bench_now_ns() - t0) / n / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int n = argc > 1 ? bench_number<int>(argv[1]) : 2000;
    if (n <= 0) {
        fprintf(stderr, "usage: sql_sys_view_bench [statements per figure]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_sysview_")) return 1;
    RDBC* r = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
    if (!r) {
        printf("no login\n");
        srv.remove();
        return 1;
    }
    dl_direct_execute(r, "CREATE TABLE BENCH_T1 (A INT)");
    printf("statements per figure: %d\n", n);
    printf("SELECT COUNT(*) FROM USER_TABLES            %8.1f us\n",
           per_statement_us(r, "SELECT COUNT(*) FROM USER_TABLES", n));
    printf("the same over SYS_TABLES and SYS_OBJECTS    %8.1f us\n",
           per_statement_us(r,
                            "SELECT COUNT(*) FROM SYS_TABLES INNER JOIN SYS_OBJECTS ON "
                            "SYS_TABLES.TABLE_ID=SYS_OBJECTS.OBJ_ID AND SYS_TABLES.DB_ID=SYS_OBJECTS.DB_ID AND "
                            "SYS_OBJECTS.DROPED=FALSE WHERE SYS_TABLES.DB_ID=CURRENT_DB_ID AND "
                            "SYS_TABLES.USER_ID = CURRENT_USERID",
                            n));
    printf("SHOW max_idle_time                          %8.1f us\n", per_statement_us(r, "SHOW max_idle_time", n));
    printf("SELECT 1 FROM DUAL (round trip floor)       %8.1f us\n", per_statement_us(r, "SELECT 1 FROM DUAL", n));
    dl_close(r);
    srv.stop();
    srv.remove();
    return 0;
}
