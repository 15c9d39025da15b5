// Heap benchmark, one node: insert_heap_row of 100-byte rows (undo and
// redo registered into an in-memory log) beside blk_insert_tup alone, from
// one thread and from four threads into one store; insert_table_row of the
// same rows through a hot-spot ring of 4; a partial update against a
// replacement of the same row; and copy_vi_row of a row read directly
// against one read through one before image. Figures are nanoseconds per
// call (wall time over all threads for the four-thread run).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <semaphore.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_storage.h"
#include "bench/bench_support.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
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
#include "storage/rows/table_row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

// The in-memory log (heap_bench_log.cpp).
extern std::vector<std::vector<char>> g_log;
static uint64_t g_seen_tid;
static bool seen(uint64_t t) { return t != g_seen_tid; }

// A thread record and a transaction of its own for a worker thread.
static void attach_worker(uint64_t tid, bool with_trans = true) {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
    if (!with_trans) return;
    TransCtl* ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->ctl_id = (int32_t)tid;
    ctl->l_tid = tid;
    ctl->cmd_undo_pos = -1;
    init_link_mem(&ctl->mem, false, g_mem);
    t->curr_trans = ctl;
}

static pthread_t start(void* (*fn)(void*), void* arg) {
    pthread_t id;
    pthread_create(&id, nullptr, fn, arg);
    return id;
}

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

struct Worker {
    Store* s;
    Row* img;
    int rows;
    uint64_t tid;
};
static void* insert_worker(void* p) {
    Worker* w = (Worker*)p;
    attach_worker(w->tid);
    ROWID out;
    for (int i = 0; i < w->rows; i++)
        if (insert_heap_row(w->s, w->img, 0, out, 0) != 0) fprintf(stderr, "store full\n"), exit(1);
    Thd* t = curr_thd();
    reset_link_mem(&t->curr_trans->mem.head);
    free(t->curr_trans);
    reset_bin_mem_context(&t->mem.head);
    _curr_thd = nullptr;
    free(t);
    return nullptr;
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
    BenchStorage st = bench_storage_open("heap_bench", BenchStorageOpts{.chunk_mb = 8, .data_mb = 1024, .buff_threads = true});
    Tablespace* data1 = st.data1;
    sys_init_gstores();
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
    // The bulk load of the same images (no undo, no redo for the rows), and
    // the pre-commit flush that makes it durable.
    {
        Store* b = create_store(4, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, data1->id);
        ROWID out;
        t0 = bench_now_ns();
        for (int i = 0; i < n; i++) {
            if (import_heap_row(b, img, 0, out, 0) == ERR_DISK_SPACE) {
                b = append_store(b, b->space_id);
                i--;
            }
        }
        double imp = (double)(bench_now_ns() - t0) / n;
        t0 = bench_now_ns();
        do_all_on_precommit(ctl);
        double sync = (double)(bench_now_ns() - t0) / n;
        printf("bulk load of 100-byte rows (ns per row) import_heap_row %.0f   + pre-commit flush %.0f   "
               "insert_heap_row / import %.1f\n",
               imp, sync, ins / imp);
    }
    // Four threads into one store (its allocation lock and change mutex shared).
    {
        g_log.clear();
        Store* one = create_store(3, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, data1->id);
        const int per = 8000;  // 32,000 rows fit one 8 MiB chunk
        Worker ws[4];
        pthread_t th[4];
        t0 = bench_now_ns();
        for (int k = 0; k < 4; k++) ws[k] = {one, img, per, (uint64_t)(200 + k)}, th[k] = start(insert_worker, &ws[k]);
        for (auto& t : th) pthread_join(t, nullptr);
        double four = (double)(bench_now_ns() - t0) / (4 * per);
        printf("insert_heap_row, 4 threads, one store  %.0f ns per row (wall)   against 1 thread %.1f\n", four,
               four / ins);
    }
    // The table level through a hot-spot ring of 4 global stores.
    {
        g_log.clear();
        TType t_int{}, t_char{};
        t_int.type_id = 3, t_char.type_id = 30;
        Field f[2] = {};
        f[0].type = &t_int, f[0].preset_len = 4, f[0].name = (char*)"ID";
        f[1].type = &t_char, f[1].varying = 1, f[1].name = (char*)"TXT";
        Table* t = (Table*)mc_alloc0(g_mem, sizeof(Table));
        t->head.db_id = 1, t->head.obj_id = 9, t->head.name = (char*)"B", t->head.mem = g_mem;
        t->acl_mask = ACL_INSERT;
        t->fields = f, t->field_num = 2;
        t->parti.parti_num = t->parti.subparti_num = 1;
        t->gsto_no = create_gstore((uint64_t)1 << 32 | 9, 1, STYPE_ROWS, 0, 0);
        t->gsto_nos = &t->gsto_no;
        t->parti_rows = &t->record_num;
        t->hotspot_num = 4;
        build_insert_ctls(t);
        const int m4 = 20000;
        t0 = bench_now_ns();
        for (int i = 0; i < m4; i++) {
            Rec2 r(i, std::string(90, 'x'), false, false);
            insert_table_row(t, r.r(), 0);
            if (g_log.size() > 100000) g_log.clear();
        }
        double tab = (double)(bench_now_ns() - t0) / m4;
        printf("insert_table_row through a ring of 4   %.0f ns per row   against insert_heap_row %.1f\n", tab,
               tab / ins);
    }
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

    bench_storage_close();
    return 0;
}

// ---- doubles of the services of other layers ----

uint64_t flush_redo_log(uint64_t p) { return p; }
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
