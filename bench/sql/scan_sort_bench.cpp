// Scan and sort benchmark, one thread, one node: rows per second of a
// filtered sequential scan (half the rows pass) beside a bare walk over the
// same blocks that only counts live slots; the external sort of 10 million
// 4-byte keys in memory beside std::sort, and spilled (4 MiB of shared-area
// memory per run), and once more in memory with a comparator the sort does
// not know.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <pthread.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/cscan.h"
#include "catalog/mount.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/scan.h"
#include "sql/exec/tab_scan.h"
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
#include "types/core/registry.h"
#include "types/core/ttype.h"

static bool all_visible(uint64_t) { return true; }
static bool none_active(uint64_t) { return false; }

static std::string g_dir;
static uint64_t g_records;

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

static int cmp_i4(const void* a, int, const void* b, int) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? -1 : x > y;
}

// The key as the ordered aggregates attach it (the INTEGER type's comparator),
// or with a comparator the sort does not know (every comparison a call).
static void sort_round(const std::vector<int32_t>& keys, bool spill, bool opaque = false) {
    max_sga_once = spill ? 16 : 1024;
    CmpItem key{};
    key.direction = 1;
    key.type = TYPE_I4;
    key.compare = opaque ? cmp_i4 : get_type(TYPE_I4)->cmp;
    Sort* s = create_sort(curr_mem(), SORT_DATA, false);
    s->keys = &key;
    int64_t t0 = bench_now_ns();
    for (int32_t k : keys) sort_add_data(s, 4, (char*)&k);
    do_sort(s);
    sort_begin(s);
    int len;
    int64_t n = 0;
    int32_t prev = INT32_MIN;
    bool ok = true;
    char* d;
    while ((d = sort_next_data(s, &len))) {
        int32_t v;
        memcpy(&v, d, 4);
        ok &= v >= prev;
        prev = v;
        n++;
    }
    double ext = (double)(bench_now_ns() - t0) / 1e9;
    bool spilled = s->flags & SORT_SPILLED;
    delete_sort(s);
    std::vector<int32_t> copy = keys;
    t0 = bench_now_ns();
    std::sort(copy.begin(), copy.end());
    double stds = (double)(bench_now_ns() - t0) / 1e9;
    printf("sort of %lld keys (%s%s%s): %.2f s, std::sort %.2f s (ratio %.2f)\n", (long long)n,
           spilled ? "spilled" : "in memory", opaque ? ", opaque comparator" : "", ok ? "" : ", OUT OF ORDER", ext,
           stds, ext / stds);
}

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
    g_dir = std::string(dir_base) + "/scan_sort_bench_data";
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
    read_cluster_setups((g_dir + "/SETUP/no-cluster.ini").c_str(), &err);
    g_chunk_size = 64 << 20;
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
    // Spill files outgrow the swap buffers: their write-behind thread runs.
    pthread_t lb = start(loop_thread, (void*)lbuff_maint_daem);
    make_sys("GSYS1", SPACE_GSYS);
    make_sys("LSYS1", SPACE_LSYS);
    TFile df{(char*)"/DATA/DATA1.DBF", -1, (int64_t)512 << 20, 64 << 20};
    create_tablespace("DATA1", &df, 1, SPACE_DATA);
    TFile tf{(char*)"/DATA/TEMP1.DBF", -1, (int64_t)512 << 20, 64 << 20};
    create_tablespace("TEMP1", &tf, 1, SPACE_TEMP);
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
    init_stores();
    init_ov_mgr();
    init_type_system();
    TransCtl* ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->ctl_id = 1;
    ctl->l_tid = 100;
    ctl->cmd_undo_pos = -1;
    init_link_mem(&ctl->mem, false, g_mem);
    curr_thd()->curr_trans = ctl;
    TxModel model{};
    model.is_visible_trans = all_visible;
    model.is_active_trans_g = none_active;
    tx_model = &model;

    init_sga_mgr(512);
    uint32_t g = create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    Store* s = get_store(sto);
    const int n = 400000;
    Record* r = make_record(curr_mem(), 3);
    for (int i = 0; i < n; i++) {
        set_i4(&rec_cells(r)[0], i);
        set_i4(&rec_cells(r)[1], n - i);
        set_i4(&rec_cells(r)[2], i * 7);
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID out{};
        if (insert_heap_row(s, row, 0, out, 0) != 0) {
            fprintf(stderr, "table full after %d rows\n", i);
            return 1;
        }
        mc_free(row);
    }
    Field fields[3] = {};
    for (auto& f : fields) f.type = get_type(TYPE_I4);
    Table tab{};
    tab.head.db_id = 1;
    tab.head.obj_id = 77;
    tab.field_num = 3;
    tab.fields = fields;
    tab.parti.parti_num = 1;
    tab.parti.subparti_num = 1;
    tab.gsto_no = g;
    tab.gsto_nos = &tab.gsto_no;
    Eval* targets[2] = {make_field_val_col(curr_mem(), 0, TYPE_I4), make_field_val_col(curr_mem(), 1, TYPE_I4)};
    LMVar half{};
    set_i4(&half, n / 2);
    Operator* lt = get_operator("<", get_type(TYPE_I4), get_type(TYPE_I4));
    Eval* filter = make_oper_node(curr_mem(), lt, make_field_val_col(curr_mem(), 1, TYPE_I4),
                                  make_const_node(curr_mem(), &half, TYPE_I4), nullptr);
    for (int round = 0; round < 3; round++) {
        int64_t rows = 0;
        curr_thd()->work_area_size = 0;
        SeqScan* seq = new (mc_alloc0(curr_mem(), sizeof(SeqScan)))
            SeqScan(curr_mem(), &tab, targets, 2, filter, nullptr, false, false);
        char* w = (char*)calloc(1, (size_t)curr_thd()->work_area_size + 32);
        int64_t t0 = bench_now_ns();
        seq->init(w);
        if (seq->begin(w))
            while (seq->next(w)) rows++;
        seq->stop(w);
        seq->clean(w);
        double seq_s = (double)(bench_now_ns() - t0) / 1e9;
        free(w);
        // The bare walk: every block under its S lock, live slots counted.
        int64_t slots = 0;
        t0 = bench_now_ns();
        for (int16_t b = 0; b <= s->hot_blk_no; b++) {
            Buffer* buf = lock_store_blk(s, b, LOCK_S);
            Block* blk = (Block*)buf->frame;
            for (int i = 0; i < blk->tup_num; i++)
                if (!(*blk_slot(blk, i) & (SLOT_OVERFLOW | SLOT_DELETED))) slots++;
            unlock_buff(buf, 2, false);
        }
        double walk_s = (double)(bench_now_ns() - t0) / 1e9;
        printf("%lld of %lld rows pass: filtered sequential scan %.2f M rows/s read, bare block walk %.2f M rows/s "
               "(ratio %.2f)\n",
               (long long)rows, (long long)slots, n / seq_s / 1e6, slots / walk_s / 1e6, (n / seq_s) / (slots / walk_s));
    }
    std::mt19937 rng(7);
    std::vector<int32_t> keys(10000000);
    for (auto& k : keys) k = (int32_t)rng();
    for (int round = 0; round < 2; round++) {
        sort_round(keys, false);
        sort_round(keys, true);
    }
    sort_round(keys, false, true);
    stop_buff_thds();
    stop_wb_thds();
    stop_lbuff_thds();
    pthread_join(wb, nullptr);
    pthread_join(lb, nullptr);
    if (chdir("/") != 0) return 1;
    std::filesystem::remove_all(g_dir);
    return 0;
}

// ---- doubles of the services of other layers ----

uint64_t reg_redo_item(void*, int32_t) { return ++g_records; }
uint64_t undo_reg_item(TransCtl*, void*, int32_t) { return ++g_records; }
uint64_t flush_redo_log(uint64_t p) { return p; }
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
