// User jobs over the wire against the server of this build: jobs created
// and dropped per second (each creation its own transaction), and, with
// `jobs` enabled jobs due at the same second, the time from that second to
// the start of each run (the LAST_RUN_T a run records), median and 99th
// percentile.
// Usage: job_bench [create_drop_count] [due_jobs]
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

static int64_t raw_i8(const std::string& cell) {
    int64_t v = 0;
    if (cell.size() == 8) memcpy(&v, cell.data(), 8);
    return v;
}

int main(int argc, char** argv) {
    bench_init();
    int pairs = argc > 1 ? bench_number<int>(argv[1]) : 2000;
    int jobs = argc > 2 ? bench_number<int>(argv[2]) : 10000;
    if (pairs < 1) pairs = 2000;
    if (jobs < 1) jobs = 10000;
    TestServer srv;
    if (!wire_bench_server(srv, "bench_job_", "max_loop_num = 0;\r\nmax_trans_modify = 0;\r\n")) return 1;
    RDBC* r = wire_login(srv.port, true, "job");
    MemCtx* mem = create_bin_mem(curr_mem(), 64 * 1024, false, 0);

    std::string n = std::to_string(pairs);
    int64_t t0 = bench_now_ns();
    if (wire_run(r, mem,
                 "BEGIN FOR I IN 1 .. " + n + " LOOP LM_JOB.CREATE_JOB('CD' || I, 'PLSQL_COMMAND', 'SELECT 1', 0, "
                 "NOW(), 'FREQ=DAILY;'); LM_JOB.DROP_JOB('CD' || I); END LOOP; END;",
                 "create/drop") < 0)
        return 1;
    double secs = (bench_now_ns() - t0) / 1e9;
    printf("create + drop: %d pairs in %.3f s, %.0f pairs/s\n", pairs, secs, pairs / secs);

    // The due jobs: created disabled, then given one start second a little
    // ahead and enabled in one transaction.
    std::string m = std::to_string(jobs);
    t0 = bench_now_ns();
    if (wire_run(r, mem,
                 "BEGIN FOR I IN 1 .. " + m + " LOOP LM_JOB.CREATE_JOB('DJ' || I, 'PLSQL_COMMAND', 'SELECT 1', 0, "
                 "NOW(), 'FREQ=ONCE;'); END LOOP; END;",
                 "create due jobs") < 0)
        return 1;
    printf("%d jobs created in %.3f s\n", jobs, (bench_now_ns() - t0) / 1e9);
    // Ahead by the time the enabling takes, measured on a tenth first.
    t0 = bench_now_ns();
    std::string tenth = std::to_string(std::max(1, jobs / 10));
    if (wire_run(r, mem,
                 "DECLARE T DATETIME := NOW(); BEGIN FOR I IN 1 .. " + tenth +
                     " LOOP LM_JOB.SET_SET_DT_ATTRIBUTE('DJ' || I, 'START_DATE', T); END LOOP; END;",
                 "probe") < 0)
        return 1;
    int ahead = 5 + (int)((bench_now_ns() - t0) / 1e9 * 10 * 2);
    // A DATETIME counts microseconds of the server's local time: its
    // calendar fields are those of the value read as UTC.
    time_t at = (time_t)(raw_i8(wire_one(r, "SELECT NOW()")) / 1000000 + ahead);
    struct tm f;
    gmtime_r(&at, &f);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &f);
    if (wire_run(r, mem,
                 std::string("DECLARE T DATETIME := CAST('") + when + "' AS DATETIME); BEGIN FOR I IN 1 .. " + m +
                     " LOOP LM_JOB.SET_SET_DT_ATTRIBUTE('DJ' || I, 'START_DATE', T); LM_JOB.ENABLE_JOB('DJ' || I); "
                     "END LOOP; END;",
                 "enable") < 0)
        return 1;
    int64_t due = raw_i8(wire_one(r, "SELECT BEGIN_T FROM SYS_JOBS WHERE JOB_NAME = 'DJ1'")) / 1000000 * 1000000;
    std::vector<int64_t> lat;
    for (int waited = 0; waited < 600; waited++) {
        sleep(1);
        std::string done = wire_one(r, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME LIKE 'DJ%' AND "
                                       "LAST_RUN_T > CAST('2000-01-01' AS DATETIME)");
        if (atoi(done.c_str()) >= jobs) break;
    }
    for (const std::string& cell : wire_rows(r, "SELECT LAST_RUN_T FROM SYS_JOBS WHERE JOB_NAME LIKE 'DJ%'")) {
        int64_t v = raw_i8(cell);
        if (v > 0) lat.push_back(v - due);
    }
    if (lat.empty()) {
        printf("no due job ran\n");
        return 1;
    }
    std::sort(lat.begin(), lat.end());
    printf("%d jobs due at one second, %zu ran: due to start median %.1f ms, p99 %.1f ms, max %.1f ms\n", jobs,
           lat.size(), lat[lat.size() / 2] / 1e3, lat[(lat.size() * 99) / 100 < lat.size() ? (lat.size() * 99) / 100 : lat.size() - 1] / 1e3,
           lat.back() / 1e3);
    dl_close(r);
    srv.stop();
    return 0;
}
