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
#include <new>
#include <pthread.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_storage.h"
#include "bench/bench_support.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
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

// With none_active, the visibility rule run() installs in tx_model: every transaction counts as
// visible and none as active, so the scan's filter alone decides which rows pass.
static bool all_visible(uint64_t) { return true; }
static bool none_active(uint64_t) { return false; }

// Last number handed out by the redo and undo doubles below, which share it so that their results
// keep rising and are never 0 in a run.
static uint64_t g_records;

// Copies the keys out because their addresses need not be aligned, and compares instead of
// subtracting, since INT32_MIN - 1 would overflow. The lengths are ignored: each key is 4 bytes.
static int cmp_i4(const void* a, int, const void* b, int) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? -1 : x > y;
}

// The key as the ordered aggregates attach it (the INTEGER type's comparator),
// or with a comparator the sort does not know (every comparison a call).
static void sort_round(const std::vector<int32_t>& keys, bool spill, bool opaque = false) {
    // A global limit, so it is set on every call; otherwise the small value of a spilled round
    // would carry over into the next one in memory.
    max_sga_once = spill ? 16 : 1024;
    CmpItem key{};
    key.direction = 1;
    key.type = TYPE_I4;
    key.compare = opaque ? cmp_i4 : get_type(TYPE_I4)->cmp;
    Sort* s = create_sort(curr_mem(), SORT_DATA, false);
    // The sort holds a pointer to this local, so it has to be deleted before the function returns.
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
        // Equal neighbours are in order, as random keys repeat; starting prev at INT32_MIN lets
        // the first key pass whatever it is.
        ok &= v >= prev;
        prev = v;
        n++;
    }
    // Covers adding, sorting and reading back with the order check, but not delete_sort.
    double ext = (double)(bench_now_ns() - t0) / 1e9;
    // Read while s still exists; the printed label thus tells what the sort did, not what was
    // asked for.
    bool spilled = s->flags & SORT_SPILLED;
    delete_sort(s);
    // Copied before the clock restarts, and keys itself stays unsorted for the next round.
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
    bench_storage_open("scan_sort_bench", BenchStorageOpts{.temp = true, .lbuff_thread = true});
    init_ov_mgr();
    init_type_system();
    // A hand-made transaction attached to the thread, standing in for a begun one while the rows
    // are inserted.
    TransCtl* ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->ctl_id = 1;
    ctl->l_tid = 100;
    ctl->cmd_undo_pos = -1;
    init_link_mem(&ctl->mem, false, g_mem);
    curr_thd()->curr_trans = ctl;
    TxModel model{};
    model.is_visible_trans = all_visible;
    model.is_active_trans_g = none_active;
    // tx_model now points at a local of run(), so storage work that consults it has to end before
    // run() returns.
    tx_model = &model;

    init_sga_mgr(512);
    uint32_t g = create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    Store* s = get_store(sto);
    const int n = 400000;
    Record* r = make_record(curr_mem(), 3);
    // Column 1 falls from 400,000 to 1, so the filter "column 1 < 200,000" passes the values 1 to
    // 199,999, just under half, all in the later part of the table.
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
    // A table descriptor built in place with a single partition: gsto_nos is a one-element array
    // that points back into tab itself, so tab must not be copied or moved while scans use it.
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
        // Zeroed before each construction because the size found here afterwards decides how large
        // w is; a leftover from the round before would count towards it.
        curr_thd()->work_area_size = 0;
        SeqScan* seq = new (mc_alloc0(curr_mem(), sizeof(SeqScan)))
            SeqScan(curr_mem(), &tab, targets, 2, filter, nullptr, false, false);
        char* w = (char*)calloc(1, (size_t)curr_thd()->work_area_size + 32);
        int64_t t0 = bench_now_ns();
        // The calls go init, begin, next until it returns false, stop, clean, all on the same work
        // area w, which can be freed only after clean. All five are timed.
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
        // hot_blk_no is itself walked, hence <=. One block is locked at a time and released before
        // the next.
        for (int16_t b = 0; b <= s->hot_blk_no; b++) {
            Buffer* buf = lock_store_blk(s, b, LOCK_S);
            Block* blk = (Block*)buf->frame;
            for (int i = 0; i < blk->tup_num; i++)
                if (!(*blk_slot(blk, i) & (SLOT_OVERFLOW | SLOT_DELETED))) slots++;
            unlock_buff(buf, 2, false);
        }
        double walk_s = (double)(bench_now_ns() - t0) / 1e9;
        // The scan's rate counts the 400,000 rows read, not those that pass: 0.02 s gives 20 M
        // rows/s. A ratio below 1 means the scan is slower than the walk.
        printf("%lld of %lld rows pass: filtered sequential scan %.2f M rows/s read, bare block walk %.2f M rows/s "
               "(ratio %.2f)\n",
               (long long)rows, (long long)slots, n / seq_s / 1e6, slots / walk_s / 1e6, (n / seq_s) / (slots / walk_s));
    }
    // The fixed seed gives the same keys on each run, so figures of different runs can be
    // compared.
    std::mt19937 rng(7);
    std::vector<int32_t> keys(10000000);
    for (auto& k : keys) k = (int32_t)rng();
    for (int round = 0; round < 2; round++) {
        sort_round(keys, false);
        sort_round(keys, true);
    }
    sort_round(keys, false, true);
    bench_storage_close();
    return 0;
}

// ---- doubles of the services of other layers ----

struct RedoFollow;
// These doubles keep no log: a change only gets the next number from g_records.
uint64_t reg_redo_item(void*, int32_t) { return ++g_records; }
uint64_t undo_reg_item(TransCtl*, void*, int32_t) { return ++g_records; }
// The item alone; the caller registers the change's record after it.
uint64_t undo_reg_item_then(TransCtl* c, void* item, int32_t len, RedoFollow*) { return undo_reg_item(c, item, len); }
// Reports the log as flushed up to the position asked for, without any I/O.
uint64_t flush_redo_log(uint64_t p) { return p; }
// Every request is granted at once and nothing is recorded, so unlock has nothing to undo.
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
// Returns false and leaves the four output arguments untouched.
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
