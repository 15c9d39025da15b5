// Heap benchmark, one thread, one node: insert_heap_row of 100-byte rows
// (undo and redo registered into an in-memory log) beside blk_insert_tup
// alone; a partial update against a replacement of the same row; and
// copy_vi_row of a row read directly against one read through one before
// image. Figures are nanoseconds per call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/cscan.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

static std::string g_dir;
static std::vector<std::vector<char>> g_log;
static uint64_t g_seen_tid;
static bool seen(uint64_t t) { return t != g_seen_tid; }

static pthread_t start(void* (*fn)(void*), void* arg) {
    pthread_t id;
    pthread_create(&id, nullptr, fn, arg);
    return id;
}
static void* loop_thread(void* fn) {
    ((void (*)(void*))fn)(nullptr);
    return nullptr;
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

struct Rec2 {
    char mem[sizeof(Record) + 2 * sizeof(LMVar)] = {};
    std::string text;
    Rec2(int32_t id, const std::string& t, bool ch0, bool ch1) : text(t) {
        Record* r = (Record*)mem;
        r->col_num = 2;
        LMVar* c = rec_cells(r);
        c[0].flags = VAR_NOT_NULL;
        c[0].len = 4;
        c[0].value.i4 = id;
        c[1].flags = VAR_NOT_NULL | VAR_OUT_LINE;
        c[1].len = (uint32_t)text.size();
        c[1].value.ptr = text.data();
        if (ch0) c[0].flags2 |= CELL_CHANGED;
        if (ch1) c[1].flags2 |= CELL_CHANGED;
    }
    Record* r() { return (Record*)mem; }
};

static int run();
int main() {
    try {
        return run();
    } catch (LMEx& e) {
        fprintf(stderr, "error level %d index %d\n", e.level, e.idx);
        return 1;
    }
}

static int run() {
    bench_init();
    const char* dir_base = getenv("LM_BENCH_DIR");
#ifdef LM_BENCH_BUILD_DIR
    if (!dir_base) dir_base = LM_BENCH_BUILD_DIR;
#endif
    if (!dir_base) dir_base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    g_dir = std::string(dir_base) + "/heap_bench_data";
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
    make_sys("LSYS1", SPACE_LSYS);
    TFile df{(char*)"/DATA/DATA1.DBF", -1, (int64_t)1024 << 20, 64 << 20};
    Tablespace* data1 = create_tablespace("DATA1", &df, 1, SPACE_DATA);
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
    init_stores();
    init_ov_mgr();
    TransCtl* ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->ctl_id = 1;
    ctl->l_tid = 100;
    ctl->cmd_undo_pos = -1;
    init_link_mem(&ctl->mem, false, g_mem);
    curr_thd()->curr_trans = ctl;
    TxModel model{};
    model.is_visible_trans = seen;
    tx_model = &model;

    const int n = 50000;
    Rec2 base(1, std::string(90, 'x'), false, false);
    Row* img = make_heap_row(curr_mem(), base.r(), false);
    int len = heap_row_len(img);
    // blk_insert_tup alone, into blocks of a scratch buffer.
    std::vector<char> blk((size_t)g_blk_size);
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        Block* b = (Block*)blk.data();
        if (i % 64 == 0) blk_init_slotted(b, 1);
        if (b->free_size < len + 8) blk_init_slotted(b, 1);
        blk_insert_tup(b, img, (short)len);
    }
    double raw = (double)(bench_now_ns() - t0) / n;
    // insert_heap_row into a chain of stores (a store that fills answers 47).
    Store* s = create_store(1, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, data1->id);
    std::vector<ROWID> ids((size_t)n);
    t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        if (insert_heap_row(s, img, 0, ids[(size_t)i], 0) == ERR_DISK_SPACE) {
            s = append_store(s, s->space_id);
            i--;
        }
        if (g_log.size() > 100000) g_log.clear();
    }
    double ins = (double)(bench_now_ns() - t0) / n;
    printf("insert of 100-byte rows (ns per row)   blk_insert_tup %.0f   insert_heap_row %.0f   ratio %.1f\n", raw,
           ins, ins / raw);
    // Updates of one row: partial (fixed-width column) and replacement.
    g_log.clear();
    Store* u = create_store(2, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, s->space_id);
    ROWID one{};
    insert_heap_row(u, img, 0, one, 0);
    short blkno = pos_blk(one.w[0]), slot = pos_slot(one.w[0]);
    const int m = 20000;
    t0 = bench_now_ns();
    for (int i = 0; i < m; i++) {
        Rec2 r(i, "", true, false);
        update_heap_row(u, blkno, slot, r.r(), 1);
        if (g_log.size() > 100000) g_log.clear();
    }
    double part = (double)(bench_now_ns() - t0) / m;
    g_log.clear();
    t0 = bench_now_ns();
    for (int i = 0; i < m; i++) {
        Rec2 r(i, std::string(90, (char)('a' + i % 26)), true, true);
        update_heap_row(u, blkno, slot, r.r(), 0);
        if (g_log.size() > 100000) g_log.clear();
    }
    double repl = (double)(bench_now_ns() - t0) / m;
    printf("update of one row (ns per update)      partial %.0f   replacement %.0f   ratio %.1f\n", part, repl,
           repl / part);
    // Visible reads of a row written by one transaction and replaced by
    // another: the newest version seen, then the older one through its
    // before image.
    g_log.clear();
    ctl->l_tid = 50;
    ctl->cmd_undo_pos = -1;
    ROWID two{};
    insert_heap_row(u, img, 0, two, 0);
    blkno = pos_blk(two.w[0]);
    slot = pos_slot(two.w[0]);
    ctl->l_tid = 100;
    Rec2 r1(1, std::string(90, 'y'), true, true);
    update_heap_row(u, blkno, slot, r1.r(), 0);
    LMVar v{};
    g_seen_tid = 0;
    t0 = bench_now_ns();
    for (int i = 0; i < n; i++) copy_vi_row(u, blkno, slot, &v);
    double direct = (double)(bench_now_ns() - t0) / n;
    g_seen_tid = ctl->l_tid;  // the newest writer is not seen
    t0 = bench_now_ns();
    for (int i = 0; i < n; i++) copy_vi_row(u, blkno, slot, &v);
    double back = (double)(bench_now_ns() - t0) / n;
    printf("copy_vi_row (ns per read)              direct %.0f   through one before image %.0f   ratio %.1f\n",
           direct, back, back / direct);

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

// Records are kept (positions 1, 2, ...) so that undo items can be read back.
uint64_t reg_redo_item(void* body, int32_t len) {
    g_log.emplace_back((char*)body, (char*)body + len);
    return g_log.size();
}
void* read_undo_item(uint64_t& a, uint64_t) {
    if (a < 1 || a > g_log.size()) return nullptr;
    auto& b = g_log[a - 1];
    void* p = mc_alloc(curr_mem(), (uint32_t)b.size());
    memcpy(p, b.data(), b.size());
    return p;
}
uint64_t flush_redo_log(uint64_t p) { return p; }
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
