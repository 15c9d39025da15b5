// Store benchmark: the lock-free look-ups of every row operation,
// get_store (ns per call) and get_major_info (ns per call, pick modes 0, 1
// and 2), on 1 and 4 threads; and global-store create plus drop per second on
// one node, with the control records written through (catalog_write_through
// 2, the default) and without (0).
//
// The redo log, the control file and the lock manager are replaced by the
// small doubles at the end of this file (no redo is written), so the
// create-plus-drop figure is the stores' own cost.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/store.h"

static std::string g_dir;

struct Job {
    void (*fn)(Job*);
    int n;
    uint64_t seed;
    double ns;
    const std::vector<uint32_t>* keys;
};

static void* thread_main(void* p) {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
    Job* j = (Job*)p;
    j->fn(j);
    return nullptr;
}

static pthread_t start(void* (*fn)(void*), void* arg) {
    pthread_t id;
    pthread_create(&id, nullptr, fn, arg);
    return id;
}

static void* loop_thread(void* fn) {
    Job j{(void (*)(Job*))fn, 0, 0, 0, nullptr};
    return thread_main(&j);
}

static volatile uint64_t sink;

static void run_get_store(Job* j) {
    std::mt19937_64 rng(j->seed);
    const std::vector<uint32_t>& k = *j->keys;
    std::vector<uint32_t> pick(j->n);
    for (int i = 0; i < j->n; i++) pick[i] = k[rng() % k.size()];
    int64_t t0 = bench_now_ns();
    uint64_t acc = 0;
    for (int i = 0; i < j->n; i++) acc += (uint64_t)(uintptr_t)get_store(pick[i]);
    j->ns = (double)(bench_now_ns() - t0) / j->n;
    sink += acc;
}

static void run_major(Job* j) {
    std::mt19937_64 rng(j->seed);
    const std::vector<uint32_t>& k = *j->keys;
    std::vector<uint32_t> pick(j->n);
    for (int i = 0; i < j->n; i++) pick[i] = k[rng() % k.size()];
    int64_t t0 = bench_now_ns();
    uint64_t acc = 0;
    for (int i = 0; i < j->n; i++) {
        uint16_t node;
        uint32_t store, split;
        get_major_info(pick[i], node, store, split);
        acc += store;
    }
    j->ns = (double)(bench_now_ns() - t0) / j->n;
    sink += acc;
}

// Mean ns per call over `threads` threads running fn.
static double parallel(void (*fn)(Job*), int threads, int n, const std::vector<uint32_t>& keys) {
    std::vector<Job> jobs(threads);
    std::vector<pthread_t> ids(threads);
    for (int i = 0; i < threads; i++) {
        jobs[i] = Job{fn, n, (uint64_t)i + 1, 0, &keys};
        ids[i] = start(thread_main, &jobs[i]);
    }
    double sum = 0;
    for (int i = 0; i < threads; i++) {
        pthread_join(ids[i], nullptr);
        sum += jobs[i].ns;
    }
    return sum / threads;
}

static Tablespace* make_sys(const char* name, int kind) {
    static char paths[4][64];
    static int np;
    char* p = paths[np++ % 4];
    snprintf(p, 64, "/CATA/%s.SYS", name);
    TFile f{p, -1, 8 << 20, 8 << 20};
    return create_tablespace(name, &f, 1, kind);
}

// Global stores created and dropped per second; dropped stores are freed
// every 64 rounds, as checkpoints would.
static double create_drop_rate(int rounds, Tablespace* lsys) {
    (void)lsys;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < rounds; i++) {
        uint64_t key = (uint64_t)i + 1;
        uint32_t n = create_gstore(key, 1, STYPE_ROWS, 0, 0);
        drop_gstores(n, key);
        if (i % 64 == 63) free_dropped_stores(0xFFFFFFFFu, true);
    }
    return rounds / ((double)(bench_now_ns() - t0) / 1e9);
}

int main() {
    bench_init();
    const char* dir_base = getenv("LM_BENCH_DIR");
#ifdef LM_BENCH_BUILD_DIR
    if (!dir_base) dir_base = LM_BENCH_BUILD_DIR;
#endif
    if (!dir_base) dir_base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    g_dir = std::string(dir_base) + "/store_bench_data";
    std::filesystem::remove_all(g_dir);
    for (const char* d : {"/DATA", "/CATA", "/LMLOG", "/SETUP", "/BIN"}) std::filesystem::create_directories(g_dir + d);
    {
        std::string ini = "/DATA   " + g_dir + "/DATA\r\n/CATA   " + g_dir + "/CATA\r\n";
        FILE* f = fopen((g_dir + "/SETUP/mount.ini").c_str(), "wb");
        fwrite(ini.data(), 1, ini.size(), f);
        fclose(f);
        load_mount_info((g_dir + "/BIN").c_str());
    }
    if (chdir(g_dir.c_str()) != 0) return 1;
    init_err_mgr();
    CluLoadErr err;
    read_cluster_setups((g_dir + "/SETUP/no-cluster.ini").c_str(), &err);  // one node
    g_chunk_size = 8 << 20;
    cata_parti_num = 8;
    datafile_use_aio = true;
    max_write_back_num = 32;
    write_back_thd_num = 1;
    ena_share_sga = false;
    datafile_write_through = false;
    g_datafile_flag = 0;
    catalog_write_through = 2;
    init_space_mgr();
    init_datafile_mgr();
    init_buff_mgr(256);
    init_lbuff_mgr(64);
    init_buff_io();
    pthread_t wb = start(loop_thread, (void*)(datafile_use_aio ? async_wb_daem : sync_wb_daem));
    pthread_t mem = start(loop_thread, (void*)buff_mem_maintd);
    pthread_t writer = start(loop_thread, (void*)buff_maint_daem);
    make_sys("GSYS1", SPACE_GSYS);
    Tablespace* lsys = make_sys("LSYS1", SPACE_LSYS);
    TFile df{(char*)"/DATA/DATA1.DBF", -1, (int64_t)1024 << 20, 64 << 20};
    create_tablespace("DATA1", &df, 1, SPACE_DATA);
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
    init_stores();
    sys_init_gstores();

    // Look-ups: 100 global stores with one copy each (their stores are the
    // local stores looked up).
    std::vector<uint32_t> gstores, stores;
    for (int i = 0; i < 100; i++) {
        uint32_t n = create_gstore((uint64_t)i + 1, 1, STYPE_ROWS, 0, 0);
        GStore g;
        cache_get_gstore(n, g);
        gstores.push_back(n);
        stores.push_back(g.store_nos[0]);
    }
    const int n = 20000000;
    printf("lookups (ns per call)      1 thread   4 threads\n");
    printf("get_store                  %8.2f   %8.2f\n", parallel(run_get_store, 1, n, stores),
           parallel(run_get_store, 4, n, stores));
    for (int mode : {0, 1, 2}) {
        gstore_pick_mode = mode;
        int m = mode == 2 ? n / 4 : n;
        printf("get_major_info, mode %d    %8.2f   %8.2f\n", mode, parallel(run_major, 1, m, gstores),
               parallel(run_major, 4, m, gstores));
    }
    gstore_pick_mode = 1;
    for (int wt : {2, 0}) {
        catalog_write_through = wt;
        printf("gstore create+drop, catalog_write_through %d: %.0f per second\n", wt, create_drop_rate(wt ? 2000 : 20000, lsys));
    }
    stop_buff_thds();
    stop_wb_thds();
    pthread_join(wb, nullptr);
    pthread_join(mem, nullptr);
    pthread_join(writer, nullptr);
    if (chdir("/") != 0) return 1;
    std::filesystem::remove_all(g_dir);
    return 0;
}

// ---- doubles of the services of other layers ----

uint64_t reg_redo_item(void*, int32_t) { return 0; }
uint64_t flush_redo_log(uint64_t p) { return p; }
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
