// Index access against the server of this build booted inside the
// benchmark, one client: a point SELECT and a 1,000-row range SELECT by a
// secondary index beside the same statements forced to a full scan (hint
// FULL), and an index join of a driving table beside the hash join of the
// same rows (hints INDEX_JOIN and USE_HASH). Each statement is timed twice:
// over loopback (the wire client, rows read to the end) and in process (the
// statement text run on a server task thread, parsed, planned and read to
// its end with no client). The point look-up is also timed as the B-tree
// let's bare position look-up of its key (the let search alone, no row
// read). Each figure is the mean time of one statement.
// Usage: sql_index_bench [seconds per figure] [rows of the indexed table]
// [driving rows of the join] (defaults 3, 200000 and 1000000).
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "bench/inproc.h"
#include "bench/sql/wire_client.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/boot.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "storage/store.h"
#include "storage/tablet.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

int port;

bool on_server(const std::function<void()>& fn) { return inproc_run(fn); }

void must(RDBC* r, MemCtx* m, const std::string& sql) {
    if (wire_run(r, m, sql, "index_bench") < 0) {
        inproc_say("index_bench: %.80s failed\n", sql.c_str());
        _exit(1);  // a server task may still run: no exit handlers
    }
}

// Table IX: ID the primary key, U a unique secondary key (3 x ID), S a
// secondary key with 10 rows a value; OUTR: the join's driving rows, each
// naming an IX row. Both built by doubling INSERT ... SELECT.
void load(RDBC* r, MemCtx* m, int64_t rows, int64_t outer) {
    must(r, m, "CREATE TABLE IX (ID INT PRIMARY KEY, U INT NOT NULL, S INT NOT NULL, V INT NOT NULL)");
    must(r, m, "CREATE TABLE OUTR (K INT NOT NULL, W INT NOT NULL)");
    std::string v = "INSERT INTO IX VALUES ";
    for (int i = 1; i <= 1000; i++)
        v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(3 * i) + ", " + std::to_string(i / 10) +
             ", " + std::to_string(i % 97) + ")";
    must(r, m, v);
    for (int64_t have = 1000; have < rows;) {
        int64_t add = std::min(have, rows - have);
        std::string h = std::to_string(have);
        // have is a multiple of 10: S + have / 10 is (ID + have) / 10 cut.
        must(r, m, "INSERT INTO IX SELECT ID + " + h + ", 3 * (ID + " + h + "), S + " + std::to_string(have / 10) +
                       ", V FROM IX WHERE ID <= " + std::to_string(add));
        have += add;
    }
    must(r, m, "INSERT INTO OUTR SELECT ID, V FROM IX WHERE ID <= 1000");
    for (int64_t have = 1000; have < outer;) {
        int64_t add = std::min(have, outer - have);
        must(r, m, "INSERT INTO OUTR SELECT MOD(K + " + std::to_string(have) + ", " + std::to_string(rows) +
                       ") + 1, W FROM OUTR WHERE ROWNUM <= " + std::to_string(add));
        have += add;
    }
    must(r, m, "CREATE UNIQUE INDEX IX_U ON IX (U)");
    must(r, m, "CREATE INDEX IX_S ON IX (S)");
}

typedef std::function<std::string(std::mt19937&)> SqlGen;

// Mean microseconds of one statement over loopback over secs seconds (at
// least 3 runs), each read to its end and checked to give want rows.
double timed(RDBC* r, MemCtx* m, double secs, const SqlGen& sql, int64_t want, const char* name) {
    std::mt19937 rng(7);
    int64_t n = 0, t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
    while (n < 3 || bench_now_ns() < end) {
        int64_t got = wire_run(r, m, sql(rng), "index_bench");
        if (want >= 0 && got != want) {
            inproc_say("index_bench: %s read %lld rows, not %lld\n", name, (long long)got, (long long)want);
            _exit(1);  // a server task may still run: no exit handlers
        }
        n++;
    }
    return (bench_now_ns() - t0) / 1e3 / (double)n;
}

// The same in process: the statement text run on a server task thread
// (exec_sql: parsed, planned and read to its end, no client).
double timed_in(double secs, const SqlGen& sql, const char* name) {
    double us = -1;
    bool ok = on_server([&] {
        std::mt19937 rng(7);
        int64_t n = 0, t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
        while (n < 3 || bench_now_ns() < end) {
            std::string text = sql(rng);
            if (!exec_sql(text.c_str(), 0)) lm_raise0();
            n++;
        }
        us = (bench_now_ns() - t0) / 1e3 / (double)n;
    });
    if (!ok) {
        inproc_say("index_bench: %s failed in process\n", name);
        _exit(1);  // a server task may still run: no exit handlers
    }
    return us;
}

// The B-tree let's bare look-up of one key of IX_U: the lets that can hold
// it and their row positions for it (no row read), in process.
double timed_let(double secs, int64_t rows) {
    double us = -1;
    bool ok = on_server([&] {
        Table* t = open_table(1, "IX", LOCK_NONE, -1);
        Index* ix = t ? get_index(t, "IX_U") : nullptr;
        if (!ix) lm_raise(3, ERR_NO_SUPPORT);
        Key* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
        k->num = 1;
        k->cells[0].type_id = ix->key_types[0];
        k->cells[0].val = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
        std::mt19937 rng(7);
        int64_t n = 0, t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
        XVector<Tablet> lets;
        XVector1K<long long> pos;
        while (n < 3 || bench_now_ns() < end) {
            set_i4(k->cells[0].val, (int32_t)(3 * (int64_t)(rng() % rows + 1)));
            lets.clear();
            pos.clear();
            btidx_let_ops.pick_btlets(ix, 0, k, k, lets, 1);
            for (int32_t i = 0; i < lets.count; i++)
                btidx_let_ops.get_rowposs(get_store(lets[i].store), k, k, ix->key_num, nullptr, pos);
            if (pos.count != 1) {
                inproc_say("index_bench: the let look-up found %d positions, not 1\n", (int)pos.count);
                lm_raise(3, ERR_NO_SUPPORT);
            }
            n++;
        }
        us = (bench_now_ns() - t0) / 1e3 / (double)n;
        lets.clear();
        pos.clear();
    });
    if (!ok) _exit(1);
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    double secs = argc > 1 ? bench_number<double>(argv[1]) : 3;
    int64_t rows = argc > 2 ? bench_number<int64_t>(argv[2]) : 200000;
    int64_t outer = argc > 3 ? bench_number<int64_t>(argv[3]) : 1000000;
    if (secs <= 0 || rows < 2000 || outer < 1000) {
        fprintf(stderr, "usage: sql_index_bench [seconds per figure] [rows, 2000 or more] [join rows, 1000 or more]\n");
        return 2;
    }
    if (!bench_use_tree_bin()) return 1;
    TestServer dir;
    dir.make("bench_index_", "max_trans_modify = 0;\r\n");
    if (!inproc_boot(dir.root)) return 1;
    lm_test_attach_thread(0);  // the client library allocates from the thread's context
    port = dir.port;
    MemCtx* m = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* r = wire_login(port, true, "index_bench");
    int64_t t0 = bench_now_ns();
    load(r, m, rows, outer);
    inproc_say("load: %lld indexed rows, %lld driving rows in %.1f s\n", (long long)rows, (long long)outer,
        (bench_now_ns() - t0) / 1e9);
    auto point = [&](const char* hint) {
        return [=](std::mt19937& rng) {
            return std::string("SELECT ") + hint + " V FROM IX WHERE U = " + std::to_string(3 * (int64_t)(rng() % rows + 1));
        };
    };
    auto range = [&](const char* hint) {
        return [=](std::mt19937& rng) {
            int64_t s = 1 + (int64_t)(rng() % (rows / 10 - 101));
            return std::string("SELECT ") + hint + " V FROM IX WHERE S BETWEEN " + std::to_string(s) + " AND " +
                   std::to_string(s + 99);
        };
    };
    auto join = [](const char* hint) {
        return [=](std::mt19937&) {
            return std::string("SELECT ") + hint + " COUNT(*), SUM(i.V) FROM OUTR o, IX i WHERE i.ID = o.K";
        };
    };
    struct Fig {
        const char* name;
        SqlGen sql;
        int64_t want;
    };
    // Without column statistics the planner prices a BETWEEN at a tenth of
    // the table: the hint names the index.
    Fig figs[] = {
        {"point SELECT by secondary index", point(""), 1},
        {"point SELECT, forced full scan", point("/*+ FULL(IX) */"), 1},
        {"1,000-row range SELECT by secondary index", range("/*+ INDEX(IX IX_S) */"), 1000},
        {"1,000-row range SELECT, forced full scan", range("/*+ FULL(IX) */"), 1000},
        {"index join", join("/*+ INDEX_JOIN(o, i) */"), 1},
        {"hash join", join("/*+ USE_HASH(o, i) */"), 1},
    };
    inproc_say("%lld indexed rows, %lld driving rows of the joins; mean time of one statement (us):\n", (long long)rows,
        (long long)outer);
    inproc_say("  %-44s %12s %12s\n", "", "loopback", "in process");
    double wire[6], inproc[6];
    for (int i = 0; i < 6; i++) {
        wire[i] = timed(r, m, secs, figs[i].sql, figs[i].want, figs[i].name);
        inproc[i] = timed_in(secs, figs[i].sql, figs[i].name);
        inproc_say("  %-44s %12.1f %12.1f\n", figs[i].name, wire[i], inproc[i]);
    }
    double let = timed_let(secs, rows);
    inproc_say("  %-44s %12s %12.1f\n", "B-tree let's bare position look-up (IX_U)", "", let);
    inproc_say("relative: full scan / index, point %.0fx (loopback) %.0fx (in process); range %.1fx %.1fx\n",
        wire[1] / wire[0], inproc[1] / inproc[0], wire[3] / wire[2], inproc[3] / inproc[2]);
    inproc_say("relative: point SELECT in process / bare let look-up %.1fx; hash join / index join %.2fx (loopback) "
        "%.2fx (in process)\n",
        inproc[0] / let, wire[5] / wire[4], inproc[5] / inproc[4]);
    // The figures are out: the process ends without the server's shutdown.
    dl_close(r);
    std::string rm = "rm -rf '" + inproc_root() + "'";
    (void)!system(rm.c_str());
    _exit(0);
}
