// The first start of a database and catalog look-ups by id.
//
// First start: the real executable starts on an empty directory; each line
// it prints is stamped as it arrives, so the time between two console texts
// is the share of the steps between them. A second start of the same
// directory follows. Spaces are the tests' small ones unless the first
// argument is "default" (four data, two temporary and two undo spaces of
// 256 MiB: about 2 GiB of disk).
//
// Look-ups: the server is booted inside this process (as the executable
// does, in the foreground), N tables are created, and a task thread then
// looks objects up by id through the catalog scan of SYS_OBJECTS (what a
// cache miss of get_obj_info does) and through the catalog cache.
// Usage: cata_bench [default|small] [tables] (default small 200).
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
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/inproc.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "runtime/thd.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "charset/charset.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// ---- first start -----------------------------------------------------------

struct Stamp {
    double s;
    std::string line;
};

// Starts the server, stamps every console line until the start is done or
// 300 s pass, then stops it. Empty when it did not start.
std::vector<Stamp> stamped_start(TestServer& srv) {
    std::vector<Stamp> out;
    int64_t t0 = bench_now_ns();
    if (!srv.launch()) return out;
    size_t seen = 0;
    std::string partial;
    bool done = false;
    while (!done && bench_now_ns() - t0 < 300'000'000'000LL) {
        std::string text = srv.out();
        double now = (double)(bench_now_ns() - t0) / 1e9;
        if (text.size() > seen) {
            partial += text.substr(seen);
            seen = text.size();
            size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, nl);
                while (!line.empty() && (line.back() == '\r')) line.pop_back();
                out.push_back({now, line});
                if (line.find("Listening at port") != std::string::npos) done = true;
                partial.erase(0, nl + 1);
            }
        }
        usleep(2000);
    }
    srv.stop();
    if (!done) out.clear();
    return out;
}

void print_start(const char* what, const std::vector<Stamp>& st) {
    if (st.empty()) {
        inproc_say("%s: the server did not start\n", what);
        return;
    }
    double total = st.back().s;
    inproc_say("%s: %.2f s to \"Listening at port\"\n", what, total);
    double prev = 0;
    for (const Stamp& s : st) {
        double d = s.s - prev;
        // Lines that took under 1 % of the start are listed without a share.
        if (d >= total / 100)
            inproc_say("  %7.3f s  %5.1f %%  %s\n", s.s, 100 * d / total, s.line.c_str());
        prev = s.s;
    }
}

// ---- look-ups ----------------------------------------------------------------

struct LookupRun {
    int tables;
    double scan_ns = 0, cache_ns = 0;
    int ids = 0, found_scan = 0, found_cache = 0;
};

// Run on a server task thread as the system user, outside a transaction
// until the tables are made.
void lookups(LookupRun* r) {
    Thd* t = curr_thd();
    t->user_id = -1;
    for (int i = 0; i < r->tables; i++) {
        char sql[96];
        snprintf(sql, sizeof sql, "CREATE TABLE BENCH_T%d (A INT, B VARCHAR(20))", i);
        run_script_sql(sql, &lm_charset_utf8_general_ci);
    }
    tx_model->begin_trans(true);
    Table* objs = get_sys_table(0, "SYS_OBJECTS");
    std::vector<int32_t> ids;
    {
        CScan all(1, objs, nullptr, nullptr, false);
        if (all.begin())
            while (all.next())
                if (get_field_i4(&all, "OBJ_TYPE") == OBJ_TABLE) ids.push_back(get_field_i4(&all, "OBJ_ID"));
    }
    r->ids = (int)ids.size();
    // Every table opened once: its descriptor is in the cache.
    for (int32_t id : ids) open_table(1, id, 0);
    MemCtx* saved = t->curr_mem;
    MemCtx* mem = create_bin_mem(saved, 8192, false, 101);
    t->curr_mem = mem;
    const int rounds = 20;
    int64_t t0 = bench_now_ns();
    for (int k = 0; k < rounds; k++) {
        for (int32_t id : ids) {
            LMVar v{};
            set_i4(&v, id);
            CScan scan(1, objs, "OBJ_ID", &v, false);
            if (scan.begin() && scan.next() && get_field_str(&scan, "OBJ_NAME")) r->found_scan++;
        }
        clr_bin_mem_context(mem);
    }
    r->scan_ns = (double)(bench_now_ns() - t0) / ((double)rounds * (double)ids.size());
    const int cache_rounds = 2000;
    t0 = bench_now_ns();
    for (int k = 0; k < cache_rounds; k++) {
        for (int32_t id : ids) {
            ObjInfo info;
            if (cache_get_obj_info(1, id, &info)) r->found_cache++;
        }
        clr_bin_mem_context(mem);
    }
    r->cache_ns = (double)(bench_now_ns() - t0) / ((double)cache_rounds * (double)ids.size());
    t->curr_mem = saved;
    mc_free(mem);
    tx_model->commit_trans(t->curr_trans);
}

void* boot_thread(void*) {
    std::string d = "-D" + inproc_root();
    char* argv[] = {(char*)"cata_bench", (char*)"--child", (char*)d.c_str(), nullptr};
    set_idx_let_ops(&btidx_let_ops);  // as the server's main does
    lm_main(3, argv);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    bool defaults = argc > 1 && !strcmp(argv[1], "default");
    int tables = argc > 2 ? atoi(argv[2]) : 200;
    if (!bench_use_tree_bin()) return 1;
    std::string ini = defaults ? "init_data_space_num = 4;\r\ninit_temp_space_num = 2;\r\ninit_undo_space_num = 2;\r\n"
                                 "def_data_space_size = 256;\r\ndef_temp_space_size = 256;\r\n"
                                 "def_undo_space_size = 256;\r\nsize_per_chunk = 8;\r\n"
                               : "";
    {
        TestServer srv;
        srv.make("bench_cata_", ini);
        inproc_say("spaces: %s\n", defaults ? "default (256 MiB each, 8 MiB chunks)" : "small (64 MiB each, 1 MiB chunks)");
        print_start("first start", stamped_start(srv));
        print_start("second start", stamped_start(srv));
        srv.remove();
    }

    // The server inside this process: its console goes to a file.
    TestServer dir;
    dir.make("bench_cata_inproc_");
    if (!inproc_boot(dir.root, boot_thread)) return 1;
    LookupRun run{};
    run.tables = tables;
    if (!inproc_run([&] { lookups(&run); }, false)) {
        inproc_say("look-ups failed\n");
    } else {
        inproc_say("look-up of an object by id, %d tables (%d objects):\n", tables, run.ids);
        inproc_say("  catalog scan of SYS_OBJECTS   %10.0f ns  (%d found)\n", run.scan_ns, run.found_scan);
        inproc_say("  catalog cache                 %10.0f ns  (%d found)\n", run.cache_ns, run.found_cache);
        if (run.cache_ns > 0) inproc_say("  ratio                         %10.0f\n", run.scan_ns / run.cache_ns);
    }
    // The figures are out: the process ends without the server's shutdown.
    std::string rm = "rm -rf '" + inproc_root() + "'";
    (void)!system(rm.c_str());
    _exit(0);
}
