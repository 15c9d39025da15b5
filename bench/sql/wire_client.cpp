/*
 * Starts a server for a benchmark, logs in to it and runs statements while keeping the client's
 * memory flat. The server must be up before wire_login() is given its port, and the connection
 * then goes to wire_run(), which wire_timed() repeats to get a mean. The calling thread needs a
 * current Thd, since wire_run() swaps its memory context for the length of a statement.
 */
#include "bench/sql/wire_client.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"
#include "runtime/thd.h"

bool wire_bench_server(TestServer& srv, const char* prefix, const char* ini) {
    if (!bench_use_tree_bin()) return false;
    srv.make(prefix, ini);
    if (srv.start()) return true;
    printf("the server did not start\n%s\n", srv.out().c_str());
    srv.remove();
    return false;
}

RDBC* wire_login(int port, bool auto_commit, const char* who) {
    RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                       auto_commit, true);
    if (!r) {
        fprintf(stderr, "%s: no login\n", who);
        exit(2);
    }
    return r;
}

int64_t wire_run(RDBC* r, MemCtx* scratch, const std::string& sql, const char* who) {
    MemCtx* keep = _curr_thd->curr_mem;
    _curr_thd->curr_mem = scratch;
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    int64_t rows = 0;
    if (res->ok && res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) {
            rows++;
            mc_free(rec);  // integer cells only: the record is one chunk
        }
    if (!res->ok) {
        static std::atomic<int> shown{0};
        if (shown++ < 5) fprintf(stderr, "%s: %.80s: %s\n", who, sql.c_str(), res->err_text ? res->err_text : "");
        if (!res->at_end) recv_results(r);
        rows = -1;
    }
    // Whatever was allocated from scratch goes here, so the rows and the error text are used
    // before this point.
    scratch->reset(scratch);
    _curr_thd->curr_mem = keep;
    return rows;
}

double wire_timed(RDBC* r, MemCtx* scratch, double secs, const std::string& sql, const char* who, int64_t* rows) {
    int64_t n = 0, t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
    // The clock is checked between runs: with secs = 1 and 0.4 s a run, the third run ends at 1.2
    // s and the mean is 400,000 us.
    while (n < 3 || bench_now_ns() < end) {
        int64_t got = wire_run(r, scratch, sql, who);
        if (got < 1) {
            fprintf(stderr, "%s: %s gave no row\n", who, sql.c_str());
            exit(1);
        }
        if (rows) *rows = got;
        n++;
    }
    return (bench_now_ns() - t0) / 1e3 / (double)n;
}
