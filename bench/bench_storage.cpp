// The scratch database of the storage benchmarks (see bench_storage.h).
#include "bench/bench_storage.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/store.h"

namespace {

std::string g_dir;
// Four slots cover the largest set one open can start: the write-back loop, two buffer loops and
// the swap buffers' loop. bench_storage_close resets thread_num, so the next open fills them from
// slot 0 again.
pthread_t threads[4];
int thread_num = 0;
bool lbuff_started = false;

// The storage loops wait on their thread record, as in the server.
void* loop_thread(void* fn) {
    // The record starts zeroed and gets its mutex, semaphore and memory context before it becomes
    // _curr_thd, so the loop function finds it complete from its first instruction.
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
    ((void (*)(void*))fn)(nullptr);
    // The memory context is embedded in the record, so its blocks are released before the record
    // itself is freed, and _curr_thd is cleared in between so that it never points at freed
    // memory.
    reset_bin_mem_context(&t->mem.head);
    _curr_thd = nullptr;
    free(t);
    return nullptr;
}

void start(void (*fn)(void*)) {
    pthread_t id;
    if (pthread_create(&id, nullptr, loop_thread, (void*)fn) != 0) {
        fprintf(stderr, "bench: cannot start a storage thread\n");
        exit(1);
    }
    threads[thread_num++] = id;
}

Tablespace* make_sys(const char* name, int kind) {
    // The path text outlives the call: each call takes the next of four static buffers, so a path
    // stays intact until the fourth call after it. GSYS1 gives /CATA/GSYS1.SYS.
    static char paths[4][64];
    static int np;
    char* p = paths[np++ % 4];
    snprintf(p, 64, "/CATA/%s.SYS", name);
    TFile f{p, -1, 8 << 20, 8 << 20};
    return create_tablespace(name, &f, 1, kind);
}

}  // namespace

BenchStorage bench_storage_open(const char* name, const BenchStorageOpts& opts) {
    const char* base = getenv("LM_BENCH_DIR");
#ifdef LM_BENCH_BUILD_DIR
    if (!base) base = LM_BENCH_BUILD_DIR;
#endif
    if (!base) base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    g_dir = std::string(base) + "/" + name + "_data";
    std::filesystem::remove_all(g_dir);
    for (const char* d : {"/DATA", "/CATA", "/LMLOG", "/SETUP", "/BIN"}) std::filesystem::create_directories(g_dir + d);
    {
        std::string ini = "/DATA   " + g_dir + "/DATA\r\n/CATA   " + g_dir + "/CATA\r\n";
        FILE* f = fopen((g_dir + "/SETUP/mount.ini").c_str(), "wb");
        // fclose belongs to the check because buffered bytes may reach the file, and fail, only
        // there.
        if (!f || fwrite(ini.data(), 1, ini.size(), f) != ini.size() || fclose(f) != 0) {
            fprintf(stderr, "bench: cannot write %s/SETUP/mount.ini\n", g_dir.c_str());
            exit(1);
        }
        load_mount_info((g_dir + "/BIN").c_str());
    }
    if (chdir(g_dir.c_str()) != 0) {
        fprintf(stderr, "bench: cannot enter %s\n", g_dir.c_str());
        exit(1);
    }
    init_err_mgr();
    CluLoadErr err;
    read_cluster_setups((g_dir + "/SETUP/no-cluster.ini").c_str(), &err);  // one node
    // Widening before the shift keeps large sizes exact: 64 gives 67108864 bytes, and 2048 would
    // no longer fit in 32 bits.
    g_chunk_size = (int64_t)opts.chunk_mb << 20;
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
    // The flag set above picks the loop, so the asynchronous one runs here.
    start(datafile_use_aio ? async_wb_daem : sync_wb_daem);
    if (opts.buff_threads) {
        start(buff_mem_maintd);
        start(buff_maint_daem);
    }
    if (opts.lbuff_thread) {
        // Spill files outgrow the swap buffers: their write-behind thread runs.
        start(lbuff_maint_daem);
        lbuff_started = true;
    }
    BenchStorage s{};
    make_sys("GSYS1", SPACE_GSYS);
    s.lsys = make_sys("LSYS1", SPACE_LSYS);
    TFile df{(char*)"/DATA/DATA1.DBF", -1, (int64_t)opts.data_mb << 20, 64 << 20};
    s.data1 = create_tablespace("DATA1", &df, 1, SPACE_DATA);
    if (opts.temp) {
        TFile tf{(char*)"/DATA/TEMP1.DBF", -1, (int64_t)opts.data_mb << 20, 64 << 20};
        create_tablespace("TEMP1", &tf, 1, SPACE_TEMP);
    }
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
    init_stores();
    return s;
}

// The loops are told to stop and then joined before the directory goes, so none of them still
// works on its files. The swap buffers' stop is called only if that loop was started. The process
// leaves the directory before deleting it; if that fails, the files stay.
void bench_storage_close() {
    stop_buff_thds();
    stop_wb_thds();
    if (lbuff_started) stop_lbuff_thds();
    for (int i = 0; i < thread_num; i++) pthread_join(threads[i], nullptr);
    thread_num = 0;
    lbuff_started = false;
    if (chdir("/") != 0) return;
    std::filesystem::remove_all(g_dir);
}
