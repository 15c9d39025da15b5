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

int out_fd = 1;  // the benchmark's own output (the booted server prints on 1)
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdprintf(out_fd, fmt, ap);
    va_end(ap);
}

std::string g_root;

// Boots as the executable's foreground start does, with the tree's BIN as
// the installation directory: the tree's SETUP (its port, the small
// change-log files) is the one read.
void* boot_thread(void*) {
    set_idx_let_ops(&btidx_let_ops);  // as the server's main does
    init_xmsg_htab();
    snprintf(install_dir, sizeof install_dir, "%s/BIN", g_root.c_str());
    snprintf(work_dir, sizeof work_dir, "%s", g_root.c_str());
    boot_system(install_dir, work_dir);
    return nullptr;
}

struct Reg {
    int code = -1;
    sem_t done;
};

void register_table(void* arg) {
    Reg* r = (Reg*)arg;
    Thd* t = curr_thd();
    bind_thd_db(1);
    t->user_id = SYSDBA_ID;
    t->schema_id = 1;
    LMVar cells[2] = {};
    SetData(&cells[0], "SYSDBA", 6);
    SetData(&cells[1], "T", 1);
    SysFuncArgs args{2, nullptr, cells};
    LMVar result{};
    tx_model->begin_trans(false);
    try {
        bldin_create_modify_source(&args, &result);
        tx_model->commit_trans(curr_trans());
        r->code = 0;
    } catch (LMEx& e) {
        r->code = e.idx;
        clear_thd_error();
        if (TransCtl* c = curr_trans()) tx_model->rollback_trans(c);
    }
    sem_post(&r->done);
}

bool exec(RDBC* c, const char* sql) {
    DBLkResult* res = dl_direct_execute(c, sql);
    if (!res->ok) say("%s: %s\n", sql, res->err_text ? res->err_text : "?");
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
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = 0;
    std::string bin_dir = std::string(dirname(self)) + "/../BIN";
    setenv("LM_BIN_DIR", bin_dir.c_str(), 1);
    setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
    TestServer dir;
    dir.make("bench_capsrc_", "modify_log_parti_num = 8;\r\nmodify_log_pice_len = 10;\r\n");
    g_root = dir.root;
    out_fd = dup(1);
    int log = open((g_root + "/inproc.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || log < 0 || dup2(log, 1) < 0) return 1;
    pthread_t boot;
    pthread_create(&boot, nullptr, boot_thread, nullptr);
    int64_t t0 = bench_now_ns();
    while (sys_state != 1 && bench_now_ns() - t0 < 300'000'000'000LL) usleep(10000);
    if (sys_state != 1) {
        say("the in-process server did not start (%s/inproc.out)\n", g_root.c_str());
        return 1;
    }
    lm_test_attach_thread(0);  // the client library allocates from the thread's context
    RDBC* c = dl_login("127.0.0.1", (short)dir.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
    if (!c || !exec(c, "CREATE TABLE T(K INT PRIMARY KEY, V VARCHAR(40))") ||
        !exec(c, "CREATE TABLE U(K INT PRIMARY KEY, V VARCHAR(40))")) {
        say("set-up failed (%s/inproc.out)\n", g_root.c_str());
        return 1;
    }
    Reg reg;
    sem_init(&reg.done, 0, 0);
    set_task_handler(TASK_PRELOAD, register_table);
    add_task(TASK_PRELOAD, &reg, 0, 0);
    sem_wait(&reg.done);
    if (reg.code != 0) {
        say("registration failed: error %d\n", reg.code);
        return 1;
    }
    say("single-row INSERT with COMMIT over loopback, %d rows per table and round (µs per statement):\n", rows);
    say("  round   registered   unregistered\n");
    for (int round = 0; round < 3; round++) {
        double u = inserts(c, "U", round * rows, rows);
        double r = inserts(c, "T", round * rows, rows);
        say("  %5d   %10.1f   %12.1f\n", round + 1, r, u);
    }
    // The figures are out: the process ends without the server's shutdown.
    // What the captured rows wrote (the unregistered table writes nothing).
    uintmax_t bytes = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(g_root + "/LHOME/LMODI", ec))
        if (e.is_regular_file(ec)) bytes += e.file_size(ec);
    say("  change-log files: %ju bytes\n", bytes);
    dl_close(c);
    std::string rm = "rm -rf '" + g_root + "'";
    (void)!system(rm.c_str());
    _exit(0);
}
