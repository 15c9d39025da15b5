// The plans procedures keep for their statements, over the wire against the
// server of this build: a procedure doing N single-row INSERTs and N
// primary-key SELECT INTOs beside the same statements sent one by one over
// loopback, with proc_reuse_cnt 1 (a plan is made again at every second
// use; an INSERT of values is kept) and 0 (kept), and a function whose
// body reads a row by its key called in a WHERE clause over M rows, with
// both settings, and the SELECT INTOs run by four sessions at once (each
// run that finds the kept plan busy plans one of its own). Times in seconds
// and statements per second.
// Usage: plan_cache_bench [N [M [first]]]   (defaults 100000, 1000000 and 1,
// the setting measured first: the second setting runs after the first one's
// scans of the M rows, so swapping the order tells an effect of the order
// from one of the setting)
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

RDBC* conn;
MemCtx* mem;

double timed(const std::string& sql, const char* who) {
    int64_t t0 = bench_now_ns();
    if (wire_run(conn, mem, sql, who) < 0) return -1;
    return (bench_now_ns() - t0) / 1e9;
}

bool run(const std::string& sql) { return wire_run(conn, mem, sql, sql.c_str()) >= 0; }

std::string show_reuse() {
    DBLkResult* res = dl_direct_execute(conn, "SHOW PROC_REUSE_CNT");
    std::string out = "?";
    if (!res || !res->ok) return out;
    for (Record* row; (row = dl_next_record(res));) {
        LMVar* c = &rec_cells(row)[0];
        if (out == "?" && !var_is_null(c) && c->len == 4) {
            int32_t v;
            memcpy(&v, var_data(c), 4);
            out = std::to_string(v);
        }
    }
    return out;
}

// The server's resident memory in kB (0 when unknown).
long rss_kb(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    fclose(f);
    return kb;
}

// sessions clients at once, each running the procedure SEL over n /
// sessions keys of its table; the time from the start of the first to the
// end of the last, or -1.
constexpr int64_t kWaitNs = 60LL * 1000 * 1000 * 1000;

double at_once(int port, int sessions, int n, const std::string& t) {
    std::atomic<int> ready{0}, failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    std::string call = "EXECUTE SEL(" + t + ", " + std::to_string(n / sessions) + ")";
    for (int c = 0; c < sessions; c++)
        ts.emplace_back([&] {
            lm_test_attach_thread(9);
            MemCtx* scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
            RDBC* r = wire_login(port, true, "plcache at once");
            if (!r) failed++;
            ready++;
            // The start is given within a minute, or never (the run failed).
            for (int64_t end = bench_now_ns() + kWaitNs; !go.load() && bench_now_ns() < end;) usleep(1000);
            if (r && (!go.load() || wire_run(r, scratch, call, "procedure selects at once") < 0)) failed++;
            if (r) dl_close(r);
            scratch->clear(scratch);
            mc_free(scratch);
            lm_test_detach_thread();
        });
    for (int64_t end = bench_now_ns() + kWaitNs; ready.load() < sessions && bench_now_ns() < end;) usleep(1000);
    if (ready.load() < sessions) failed++;
    int64_t t0 = bench_now_ns();
    go = true;
    for (auto& th : ts) th.join();
    return failed.load() ? -1 : (bench_now_ns() - t0) / 1e9;
}

// Each statement of the loop sent as its own request.
double one_by_one(int n, const char* form, const char* who) {
    char text[200];
    int64_t t0 = bench_now_ns();
    for (int i = 1; i <= n; i++) {
        snprintf(text, sizeof text, form, i, i);
        if (wire_run(conn, mem, text, who) < 0) return -1;
    }
    return (bench_now_ns() - t0) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int n = argc > 1 ? bench_number<int>(argv[1]) : 100000;
    int m = argc > 2 ? bench_number<int>(argv[2]) : 1000000;
    if (n < 1) n = 100000;
    if (m < 1) m = 1000000;
    int first = argc > 3 ? bench_number<int>(argv[3]) : 1;
    TestServer srv;
    if (!wire_bench_server(srv, "bench_plcache_", "max_loop_num = 0;\r\nmax_trans_modify = 0;\r\n")) return 1;
    conn = wire_login(srv.port, true, "plcache");
    mem = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    std::string ns = std::to_string(n), ms = std::to_string(m);
    const std::string setup[] = {
          "CREATE TABLE TP1 (ID INTEGER PRIMARY KEY, V INTEGER)",
          "CREATE TABLE TP0 (ID INTEGER PRIMARY KEY, V INTEGER)",
          "CREATE TABLE TW (ID INTEGER PRIMARY KEY, V INTEGER)",
          "CREATE TABLE TBIG (ID INTEGER)",
          "CREATE PROCEDURE INS(T INTEGER, N INTEGER) AS BEGIN FOR I IN 1 .. N LOOP IF T = 1 THEN "
          "INSERT INTO TP1 VALUES (I, I); ELSE INSERT INTO TP0 VALUES (I, I); END IF; END LOOP; END;",
          "CREATE PROCEDURE SEL(T INTEGER, N INTEGER) AS X INTEGER; BEGIN FOR I IN 1 .. N LOOP IF T = 1 THEN "
          "SELECT V INTO X FROM TP1 WHERE ID = I; ELSE SELECT V INTO X FROM TP0 WHERE ID = I; END IF; "
          "END LOOP; END;",
          "CREATE FUNCTION LOOK(K INTEGER) RETURN INTEGER AS X INTEGER; BEGIN SELECT V INTO X FROM TW WHERE ID = K; "
          "RETURN X; END;",
          "CREATE FUNCTION INC(K INTEGER) RETURN INTEGER AS BEGIN RETURN K + 1; END;",
          "BEGIN FOR I IN 1 .. 1000 LOOP INSERT INTO TW VALUES (I, I); END LOOP; END;",
          "BEGIN FOR I IN 1 .. " + ms + " LOOP INSERT INTO TBIG VALUES (MOD(I, 1000) + 1); END LOOP; END;"};
    for (const std::string& s : setup)
        if (!run(s)) return 1;
    struct Row {
        const char* what;
        double secs[2];  // proc_reuse_cnt 1, 0
        int count;
    } rows[5] = {{"procedure, single-row INSERTs", {}, n},
                 {"procedure, primary-key SELECT INTOs", {}, n},
                 {"function with a key read, in WHERE", {}, m},
                 {"function without SQL, in WHERE", {}, m},
                 {"the SELECT INTOs, four sessions at once", {}, n / 4 * 4}};
    for (int pass = 0; pass < 2; pass++) {
        int k = first == 0 ? 1 - pass : pass;
        const char* reuse = k == 0 ? "1" : "0";
        if (!run(std::string("SET PROC_REUSE_CNT TO ") + reuse)) return 1;
        if (show_reuse() != reuse) {
            fprintf(stderr, "proc_reuse_cnt is %s, not %s\n", show_reuse().c_str(), reuse);
            return 1;
        }
        // Each setting writes its own table: the INSERTs of both runs start
        // from an empty table.
        std::string t = k == 0 ? "1" : "0";
        long before = rss_kb(srv.pid);
        rows[0].secs[k] = timed("EXECUTE INS(" + t + ", " + ns + ")", "procedure inserts");
        rows[1].secs[k] = timed("EXECUTE SEL(" + t + ", " + ns + ")", "procedure selects");
        // A second pass of the SELECTs over the table already read: what
        // the server's memory does across runs of kept plans.
        long mid = rss_kb(srv.pid);
        if (timed("EXECUTE SEL(" + t + ", " + ns + ")", "procedure selects again") < 0) return 1;
        printf("proc_reuse_cnt %s: server memory %ld kB before, %ld kB after the INSERTs and SELECTs, %ld kB "
               "after the SELECTs again\n",
               reuse, before, mid, rss_kb(srv.pid));
        rows[2].secs[k] = timed("SELECT COUNT(*) FROM TBIG WHERE LOOK(ID) > 500", "function in where");
        rows[3].secs[k] = timed("SELECT COUNT(*) FROM TBIG WHERE INC(ID) > 500", "plain function");
        rows[4].secs[k] = at_once(srv.port, 4, n, t);
        for (auto& r : rows)
            if (r.secs[k] < 0) return 1;
    }
    if (!run("DELETE FROM TP0")) return 1;
    double ins_wire = one_by_one(n, "INSERT INTO TP0 VALUES (%d, %d)", "wire inserts");
    double sel_wire = one_by_one(n, "SELECT V FROM TP0 WHERE ID = %d AND %d > 0", "wire selects");
    if (ins_wire < 0 || sel_wire < 0) return 1;
    printf("%-44s %12s %12s %14s %14s\n", "", "reuse 1 (s)", "reuse 0 (s)", "reuse 1 (/s)", "reuse 0 (/s)");
    for (auto& r : rows)
        printf("%-44s %12.3f %12.3f %14.0f %14.0f\n", r.what, r.secs[0], r.secs[1], r.count / r.secs[0],
               r.count / r.secs[1]);
    printf("%-44s %12.3f %12s %14.0f\n", "single-row INSERTs sent one by one", ins_wire, "", n / ins_wire);
    printf("%-44s %12.3f %12s %14.0f\n", "primary-key SELECTs sent one by one", sel_wire, "", n / sel_wire);
    dl_close(conn);
    srv.stop();
    return 0;
}
