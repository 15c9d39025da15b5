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
#include <pthread.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_storage.h"
#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/store.h"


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
    BenchStorage st = bench_storage_open("store_bench", BenchStorageOpts{.chunk_mb = 8, .data_mb = 1024, .buff_threads = true});
    Tablespace* lsys = st.lsys;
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
    bench_storage_close();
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
