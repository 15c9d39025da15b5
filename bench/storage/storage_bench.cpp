// Buffer-pool benchmark: random 8 KiB block reads through the pool at a hit
// ratio of 100 % and of about 50 %, and sequential write-back throughput,
// each beside pread/pwrite of the same blocks on the same file.
//
// The other layers' services the pool calls (redo log, mount map, control
// file, events) are replaced by the small doubles at the end of this file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <vector>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"

static std::string g_dir;

static void* thread_main(void* fn) {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
    ((void (*)(void*))fn)(nullptr);
    return nullptr;
}

static pthread_t start(void (*fn)(void*)) {
    pthread_t id;
    pthread_create(&id, nullptr, thread_main, (void*)fn);
    return id;
}

static double secs(int64_t ns) { return (double)ns / 1e9; }

// Random S lock/unlock of n blocks drawn from [base, base + span).
static double pool_reads(int space, int base, int span, int n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        int blk = base + (int)(rng() % (uint64_t)span);
        Buffer* b = lock_space_buff(space, blk, LOCK_S, 0);
        if (!b) {
            fprintf(stderr, "read of block %d failed\n", blk);
            exit(1);
        }
        unlock_buff(b, 1, false);
    }
    return secs(bench_now_ns() - t0);
}

static double raw_reads(int fd, int base, int span, int n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    char* buf = (char*)aligned_alloc(4096, 8192);
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        int blk = base + (int)(rng() % (uint64_t)span);
        if (pread(fd, buf, 8192, (off_t)blk * 8192) != 8192) exit(1);
    }
    double s = secs(bench_now_ns() - t0);
    free(buf);
    return s;
}

int main() {
    bench_init();
    // LM_BENCH_DIR, else the build tree this benchmark was built in, else $TMPDIR.
    const char* dir_base = getenv("LM_BENCH_DIR");
#ifdef LM_BENCH_BUILD_DIR
    if (!dir_base) dir_base = LM_BENCH_BUILD_DIR;
#endif
    if (!dir_base) dir_base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    g_dir = std::string(dir_base) + "/storage_bench_data";
    std::filesystem::remove_all(g_dir);
    std::filesystem::create_directories(g_dir + "/DATA");
    std::filesystem::create_directories(g_dir + "/LMLOG");
    std::filesystem::create_directories(g_dir + "/SETUP");
    std::filesystem::create_directories(g_dir + "/BIN");
    {
        std::string ini = "/DATA   " + g_dir + "/DATA\r\n";
        FILE* f = fopen((g_dir + "/SETUP/mount.ini").c_str(), "wb");
        fwrite(ini.data(), 1, ini.size(), f);
        fclose(f);
        load_mount_info((g_dir + "/BIN").c_str());
    }
    if (chdir(g_dir.c_str()) != 0) return 1;
    init_err_mgr();
    g_chunk_size = 8 << 20;
    cata_parti_num = 8;
    // LM_BENCH_SYNC=n (n > 0) measures n synchronous write-back threads
    // instead.
    int sync_threads = getenv("LM_BENCH_SYNC") ? atoi(getenv("LM_BENCH_SYNC")) : 0;
    if (sync_threads > 128) sync_threads = 128;
    datafile_use_aio = sync_threads <= 0;
    max_write_back_num = 32;
    write_back_thd_num = datafile_use_aio ? 1 : sync_threads;
    ena_share_sga = false;
    datafile_write_through = false;
    g_datafile_flag = 0;
    enable_monitor = 1;
    checkpoint_delay = 15;
    const int pool_mb = 128, file_mb = 512;
    init_space_mgr();
    init_datafile_mgr();
    init_buff_mgr(pool_mb);
    init_lbuff_mgr(64);
    init_buff_io();
    std::vector<pthread_t> wb;
    for (int i = 0; i < write_back_thd_num; i++) wb.push_back(start(datafile_use_aio ? async_wb_daem : sync_wb_daem));
    pthread_t mem = start(buff_mem_maintd);
    pthread_t writer = start(buff_maint_daem);
    TFile f{(char*)"/DATA/BENCH.DBF", -1, (int64_t)file_mb << 20, 8 << 20};
    Tablespace* ts = create_tablespace("BENCH", &f, 1, SPACE_DATA);
    flush_all_buffs();
    int fd = ts->files->fd;
    const int base = 1024;                 // past the bitmap chunk
    const int frames = pool_mb * 128;      // 16384
    const int n = 2000000;

    // 100 % hits: a working set well inside the pool, warmed first.
    int hot = frames / 2;
    pool_reads(ts->id, base, hot, hot * 4, 1);
    double p100 = pool_reads(ts->id, base, hot, n, 2);
    raw_reads(fd, base, hot, hot * 4, 1);
    double r100 = raw_reads(fd, base, hot, n, 2);

    // About 50 % hits: a working set twice the pool (the file stays in the
    // page cache, so misses cost a cached pread plus the pool's work).
    // The memory thread keeps part of each group's frames free: size the
    // working set at twice what the pool actually holds once warm.
    pool_reads(ts->id, base, frames * 2, frames * 4, 3);
    int total_f, free_f, dirty_f, lru_f;
    get_buffer_info(total_f, free_f, dirty_f, lru_f);
    int warm = 2 * (total_f - free_f);
    pool_reads(ts->id, base, warm, warm * 2, 3);
    uint64_t r0 = 0;
    for (int i = 0; i < buff_grp_num; i++) r0 += buff_grps[i].blk_r_n;
    int n50 = n / 2;
    double p50 = pool_reads(ts->id, base, warm, n50, 4);
    uint64_t r1 = 0;
    for (int i = 0; i < buff_grp_num; i++) r1 += buff_grps[i].blk_r_n;
    double hit50 = 1.0 - (double)(r1 - r0) / n50;
    raw_reads(fd, base, warm, warm * 2, 3);
    double q50 = raw_reads(fd, base, warm, n50, 4);

    // Sequential write-back: dirty a run of blocks, flush them; beside
    // pwrite of the same run and one fdatasync.
    const int run = frames / 4;  // 32 MiB
    int wbase = base + warm + 1024;
    for (int b = wbase; b < wbase + run; b++) {
        Buffer* buf = lock_space_buff(ts->id, b, LOCK_X, LBF_NEW);
        memset(buf->frame + 64, b & 0xFF, 64);
        unlock_buff(buf, 1, false);
    }
    struct rusage u0, u1;
    getrusage(RUSAGE_SELF, &u0);
    int64_t t0 = bench_now_ns();
    flush_all_buffs();
    double pw = secs(bench_now_ns() - t0);
    getrusage(RUSAGE_SELF, &u1);
    // Thread switches per block written: each write is handed to the
    // write-back thread (or the libaio reaper) and its end handed back.
    double switches = (double)(u1.ru_nvcsw - u0.ru_nvcsw + u1.ru_nivcsw - u0.ru_nivcsw) / run;
    char* buf = (char*)aligned_alloc(4096, 8192);
    memset(buf, 7, 8192);
    t0 = bench_now_ns();
    for (int b = wbase; b < wbase + run; b++)
        if (pwrite(fd, buf, 8192, (off_t)b * 8192) != 8192) return 1;
    fdatasync(fd);
    double rw = secs(bench_now_ns() - t0);
    free(buf);

    char mode[32];
    if (datafile_use_aio)
        snprintf(mode, sizeof mode, "libaio");
    else
        snprintf(mode, sizeof mode, "%d sync thread%s", write_back_thd_num, write_back_thd_num > 1 ? "s" : "");
    printf("random 8 KiB reads, 100%% hits : pool %8.0f ns/read, pread %8.0f ns/read, pool/pread %.2f\n",
           p100 * 1e9 / n, r100 * 1e9 / n, p100 / r100);
    printf("random 8 KiB reads, %4.1f%% hits : pool %8.0f ns/read, pread %8.0f ns/read, pool/pread %.2f\n",
           hit50 * 100, p50 * 1e9 / n50, q50 * 1e9 / n50, p50 / q50);
    printf("sequential write-back %d MiB  (%s): pool %8.1f MiB/s, pwrite %8.1f MiB/s, pool/pwrite %.2f, "
           "%.2f thread switches per block\n",
           run / 128, mode, run / 128.0 / pw, run / 128.0 / rw,
           (run / 128.0 / pw) / (run / 128.0 / rw), switches);

    stop_buff_thds();
    stop_wb_thds();
    for (pthread_t t : wb) pthread_join(t, nullptr);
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
