// Single-row INSERT with COMMIT over loopback on a table registered for
// change capture beside one that is not (µs per statement), with the server
// booted inside the benchmark (small change-log files, 8 partitions). The
// registration built-in is called directly on a server task thread, which
// keeps the set-up free of the procedural layer.
//   capture_source_bench [rows]   (default 3000 per table and round)
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/inproc.h"
#include "capture/modi_subs.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// Registers table T of SYSDBA as a change source, on a server task thread.
bool register_table() {
    return inproc_run([] {
        LMVar cells[2] = {};
        SetData(&cells[0], "SYSDBA", 6);
        SetData(&cells[1], "T", 1);
        SysFuncArgs args{2, nullptr, cells};
        LMVar result{};
        bldin_create_modify_source(&args, &result);
    });
}

bool exec(RDBC* c, const char* sql) {
    DBLkResult* res = dl_direct_execute(c, sql);
    if (!res->ok) inproc_say("%s: %s\n", sql, res->err_text ? res->err_text : "?");
    return res->ok;
}

// µs per INSERT (autocommit) of rows rows into table, keys from base.
double inserts(RDBC* c, const char* table, int base, int rows) {
    char sql[128];
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < rows; i++) {
        snprintf(sql, sizeof sql, "INSERT INTO %s VALUES(%d, 'value %d')", table, base + i, i);
        if (!exec(c, sql)) return -1;
    }
    return (double)(bench_now_ns() - t0) / 1000.0 / rows;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = argc > 1 ? atoi(argv[1]) : 3000;
    if (!bench_use_tree_bin()) return 1;
    TestServer dir;
    dir.make("bench_capsrc_", "modify_log_parti_num = 8;\r\nmodify_log_pice_len = 10;\r\n");
    if (!inproc_boot(dir.root)) return 1;
    lm_test_attach_thread(0);  // the client library allocates from the thread's context
    RDBC* c = dl_login("127.0.0.1", (short)dir.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
    if (!c || !exec(c, "CREATE TABLE T(K INT PRIMARY KEY, V VARCHAR(40))") ||
        !exec(c, "CREATE TABLE U(K INT PRIMARY KEY, V VARCHAR(40))")) {
        inproc_say("set-up failed (%s/inproc.out)\n", inproc_root().c_str());
        return 1;
    }
    if (!register_table()) {
        inproc_say("registration failed\n");
        _exit(1);  // the server's task may still run: no exit handlers
    }
    inproc_say("single-row INSERT with COMMIT over loopback, %d rows per table and round (µs per statement):\n", rows);
    inproc_say("  round   registered   unregistered\n");
    for (int round = 0; round < 3; round++) {
        double u = inserts(c, "U", round * rows, rows);
        double r = inserts(c, "T", round * rows, rows);
        inproc_say("  %5d   %10.1f   %12.1f\n", round + 1, r, u);
    }
    // The figures are out: the process ends without the server's shutdown.
    // What the captured rows wrote (the unregistered table writes nothing).
    uintmax_t bytes = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(inproc_root() + "/LHOME/LMODI", ec))
        if (e.is_regular_file(ec)) bytes += e.file_size(ec);
    inproc_say("  change-log files: %ju bytes\n", bytes);
    dl_close(c);
    std::string rm = "rm -rf '" + inproc_root() + "'";
    (void)!system(rm.c_str());
    _exit(0);
}
