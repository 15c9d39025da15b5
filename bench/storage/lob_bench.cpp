// LOB benchmark, one node: writing and reading one 100 MB LOB (create_lob,
// then read_lob in 1 MB steps) beside pwrite and pread of a plain 100 MB
// file in the same steps (no fsync on either side: the LOB's blocks stay in
// the buffer pool as the file's stay in the page cache); then
// insert_table_row of rows whose LOB column holds 2 KB (a stored LOB) beside
// rows whose LOB column holds 500 bytes (inline in the row). Figures are MB/s
// and rows per second.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_storage.h"
#include "bench/bench_support.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

// The in-memory log (heap_bench_log.cpp).
extern std::vector<std::vector<char>> g_log;
static bool seen(uint64_t) { return true; }
static bool none_active(uint64_t) { return false; }

static double mb_per_s(size_t bytes, int64_t ns) { return (double)bytes / (1 << 20) / ((double)ns / 1e9); }

static int run();
int main() {
    try {
        return run();
    } catch (LMEx& e) {
        fprintf(stderr, "error level %d index %d\n", e.level, e.idx);
        return 1;
    }
}

// A row of (ID INT, B BLOB) whose B is a memory descriptor over text.
struct LobRow {
    char mem[sizeof(Record) + 2 * sizeof(LMVar)] = {};
    Blob desc{};
    LobRow(int32_t id, const std::string& text) {
        Record* r = (Record*)mem;
        r->col_num = 2;
        LMVar* c = rec_cells(r);
        c[0].flags = VAR_NOT_NULL;
        c[0].len = 4;
        c[0].value.i4 = id;
        desc.kind[0] = (uint8_t)LOB_REF;
        desc.length = (uint32_t)text.size();
        desc.ptr = text.data();
        c[1].flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        c[1].len = 16;
        c[1].value.ptr = &desc;
    }
    Record* r() { return (Record*)mem; }
};

static int run() {
    bench_init();
    BenchStorage st = bench_storage_open("lob_bench", BenchStorageOpts{.chunk_mb = 8, .data_mb = 1536, .buff_threads = true});
    (void)st;
    sys_init_gstores();
    init_ov_mgr();
    TransCtl* ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->ctl_id = 1;
    ctl->l_tid = 100;
    ctl->cmd_undo_pos = -1;
    ctl->iso_level = 1;
    init_link_mem(&ctl->mem, false, g_mem);
    curr_thd()->curr_trans = ctl;
    TxModel model{};
    model.is_visible_trans = seen;
    model.is_active_trans_g = none_active;
    tx_model = &model;

    const size_t total = 100u << 20, step = 1u << 20;
    std::vector<char> data(total), back(step);
    uint32_t x = 12345;
    for (size_t i = 0; i < total; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = (char)(x >> 16);
    }

    // The plain file.
    const char* path = "lob_bench_plain.dat";
    int fd = open(path, O_CREAT | O_TRUNC | O_RDWR, 0600);
    if (fd < 0) return perror("open"), 1;
    int64_t t0 = bench_now_ns();
    for (size_t at = 0; at < total; at += step)
        if (pwrite(fd, data.data() + at, step, (off_t)at) != (ssize_t)step) return perror("pwrite"), 1;
    double fw = mb_per_s(total, bench_now_ns() - t0);
    t0 = bench_now_ns();
    for (size_t at = 0; at < total; at += step)
        if (pread(fd, back.data(), step, (off_t)at) != (ssize_t)step) return perror("pread"), 1;
    double fr = mb_per_s(total, bench_now_ns() - t0);
    close(fd);
    unlink(path);

    // One LOB of 100 MB in a chain of LOB stores (8 MB chunks).
    uint32_t head = create_gstore((uint64_t)1 << 32 | 7, 1, STYPE_LOB, 0, 0);
    LobCtl lob;
    t0 = bench_now_ns();
    create_lob(lob, head, data.data(), (int)total, 0);
    double lw = mb_per_s(total, bench_now_ns() - t0);
    g_log.clear();
    g_log.shrink_to_fit();
    LobCtl r;
    open_lob(r, lob_id(lob), false);
    t0 = bench_now_ns();
    for (size_t at = 0; at < total; at += step)
        if (read_lob(r, (uint32_t)at, back.data(), (int)step) != (int)step) return fprintf(stderr, "short read\n"), 1;
    double lr = mb_per_s(total, bench_now_ns() - t0);
    if (memcmp(back.data(), data.data() + total - step, step) != 0) return fprintf(stderr, "wrong bytes\n"), 1;
    printf("100 MB in 1 MB steps (MB/s)   LOB write %.0f  read %.0f   plain file pwrite %.0f  pread %.0f\n", lw, lr,
           fw, fr);
    printf("                              LOB against file: write %.2f  read %.2f\n", lw / fw, lr / fr);

    // Rows with a 2 KB stored LOB against rows with a 500-byte inline value.
    TType t_int{}, t_blob{};
    t_int.type_id = 3, t_blob.type_id = 34, t_blob.is_lob = 1;
    auto make_table = [&](int32_t id) {
        Field* f = (Field*)mc_alloc0(g_mem, 2 * sizeof(Field));
        f[0].type = &t_int, f[0].preset_len = 4, f[0].name = (char*)"ID";
        f[1].type = &t_blob, f[1].name = (char*)"B", f[1].is_lob = 1;
        Table* t = (Table*)mc_alloc0(g_mem, sizeof(Table));
        t->head.db_id = 1, t->head.obj_id = id, t->head.name = (char*)"L", t->head.mem = g_mem;
        t->acl_mask = ACL_INSERT;
        t->fields = f, t->field_num = 2;
        t->parti.parti_num = t->parti.subparti_num = 1;
        t->gsto_no = create_gstore((uint64_t)1 << 32 | (uint32_t)id, 1, STYPE_ROWS, 0, 0);
        t->gsto_nos = &t->gsto_no;
        t->parti_rows = &t->record_num;
        t->hotspot_num = 1;
        t->lob_num = 1;
        t->lob_cols = (LobColumn*)mc_alloc0(g_mem, sizeof(LobColumn));
        t->lob_cols[0].col_no = 1;
        t->lob_cols[0].valid = 1;
        t->lob_cols[0].gsto_no = create_gstore((uint64_t)1 << 32 | (uint32_t)id, 1, STYPE_LOB, 0, 0);
        t->lob_cols[0].gsto_nos = &t->lob_cols[0].gsto_no;
        build_insert_ctls(t);
        return t;
    };
    const int rows = 20000;
    double per_s[2];
    const size_t sizes[2] = {2048, 500};
    for (int k = 0; k < 2; k++) {
        Table* t = make_table(20 + k);
        std::string v(sizes[k], 'v');
        t0 = bench_now_ns();
        for (int i = 0; i < rows; i++) {
            LobRow row(i, v);
            insert_table_row(t, row.r(), 0);
            if (g_log.size() > 100000) g_log.clear();
        }
        per_s[k] = rows / ((double)(bench_now_ns() - t0) / 1e9);
    }
    printf("insert_table_row (rows/s)     2 KB stored LOB %.0f   500-byte inline %.0f   ratio %.2f\n", per_s[0],
           per_s[1], per_s[0] / per_s[1]);
    bench_storage_close();
    return 0;
}

// ---- doubles of the services of other layers ----

struct DataFile;
uint64_t flush_redo_log(uint64_t p) { return p; }
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
int wait_unlock(uint64_t, int) { return 1; }
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
