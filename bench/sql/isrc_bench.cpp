// Index source scan benchmark, one thread, one node: rows per second of the
// index source scan of a table beside the plain sequential scan of the same
// table (one store of 64 MiB, 400,000 rows of three INTEGER columns, every
// row visible). The pool holds the whole chunk: no background writer runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
#include "sql/exec/eval.h"
#include "sql/exec/isrc_scan.h"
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

// Together with none_active this stands in for the transaction state: each row passes as visible
// and no transaction counts as running, so both scans return the inserted rows although nothing
// commits them.
static bool all_visible(uint64_t) { return true; }
static bool none_active(uint64_t) { return false; }

// Shared by the redo and undo doubles at the end, so positions from either rise from 1 and never
// repeat.
static uint64_t g_records;

static int run();
int main() {
    try {
        // Errors of the storage and scan code arrive as LMEx; catching them here turns them into a
        // message and status 1.
        return run();
    } catch (LMEx& e) {
        fprintf(stderr, "error level %d index %d\n", e.level, e.idx);
        return 1;
    }
}

static int run() {
    bench_init();
    bench_storage_open("isrc_bench", BenchStorageOpts{});
    init_ov_mgr();
    init_type_system();
    TransCtl* ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->ctl_id = 1;
    ctl->l_tid = 100;
    ctl->cmd_undo_pos = -1;
    init_link_mem(&ctl->mem, false, g_mem);
    // Set before the first insert, so that the thread already has a current transaction when rows
    // are stored.
    curr_thd()->curr_trans = ctl;
    TxModel model{};
    model.is_visible_trans = all_visible;
    model.is_active_trans_g = none_active;
    // Keeps the address of a local, so it is valid only until run returns.
    tx_model = &model;

    uint32_t g = create_gstore(0x100000077ull, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t sto, split;
    // Splits the global number into its parts; only sto is used here, to find the Store that takes
    // the inserts.
    get_major_info(g, node, sto, split);
    Store* s = get_store(sto);
    const int n = 400000;
    Record* r = make_record(curr_mem(), 3);
    for (int i = 0; i < n; i++) {
        // Row 0 is (0, 400000, 0) and the last is (399999, 1, 2799993): the second column falls as
        // the position rises, and all values fit an INTEGER.
        set_i4(&rec_cells(r)[0], i);
        set_i4(&rec_cells(r)[1], n - i);
        set_i4(&rec_cells(r)[2], i * 7);
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID out{};
        if (insert_heap_row(s, row, 0, out, 0) != 0) {
            fprintf(stderr, "table full after %d rows\n", i);
            return 1;
        }
        // Frees each row once stored, so 400,000 of them do not pile up in the context.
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
    // Points into tab itself as an array of one, which matches the single partition; a copy of tab
    // would still point here.
    tab.gsto_nos = &tab.gsto_no;
    // An index on (b): the index source scan gives position and b.
    char ixmem[sizeof(Index) + sizeof(IndexKeyPart)] = {};
    Index* ix = (Index*)ixmem;
    ix->key_num = 1;
    // Columns count from 0, so 1 is the second cell, the one holding n - i.
    ix->keys[0].col_no = 1;
    ix->keys[0].type_id = TYPE_I4;
    // Row position and column 1, the same pair the index source scan gives, so the two scans
    // deliver comparable output.
    Eval* seq_targets[2] = {make_field_val_col(curr_mem(), PSEUDO_ROWPOS, TYPE_I8),
                            make_field_val_col(curr_mem(), 1, TYPE_I4)};
    for (int round = 0; round < 3; round++) {
        int64_t rows = 0;
        // Reset before the scan is constructed and read after it to size w; the order matters, as
        // a leftover size would carry over from the previous scan.
        curr_thd()->work_area_size = 0;
        SeqScan* seq = new (mc_alloc0(curr_mem(), sizeof(SeqScan)))
            SeqScan(curr_mem(), &tab, seq_targets, 2, nullptr, nullptr, false, false);
        char* w = (char*)calloc(1, (size_t)curr_thd()->work_area_size + 32);
        // The clock covers init to clean, but neither the construction nor the allocation of w.
        int64_t t0 = bench_now_ns();
        seq->init(w);
        if (seq->begin(w))
            while (seq->next(w)) rows++;
        seq->stop(w);
        seq->clean(w);
        double seq_s = (double)(bench_now_ns() - t0) / 1e9;
        free(w);
        int64_t irows = 0;
        curr_thd()->work_area_size = 0;
        ISrcScan* isrc = new (mc_alloc0(curr_mem(), sizeof(ISrcScan))) ISrcScan(&tab, ix, -1);
        w = (char*)calloc(1, (size_t)curr_thd()->work_area_size + 32);
        t0 = bench_now_ns();
        isrc->init(w);
        if (isrc->begin(w))
            while (isrc->next(w)) irows++;
        isrc->stop(w);
        isrc->clean(w);
        double isrc_s = (double)(bench_now_ns() - t0) / 1e9;
        free(w);
        // Each rate uses its own row count. For 400,000 rows, 0.05 s sequential and 0.04 s by
        // index source give 8 and 10 M rows/s, ratio 1.25: above 1 the index source scan is
        // faster.
        printf("%lld rows: sequential scan %.2f M rows/s, index source scan %.2f M rows/s (ratio %.2f)\n",
               (long long)rows, rows / seq_s / 1e6, irows / isrc_s / 1e6, (irows / isrc_s) / (rows / seq_s));
    }
    bench_storage_close();
    return 0;
}

// ---- doubles of the services of other layers ----

struct RedoFollow;
uint64_t reg_redo_item(void*, int32_t) { return ++g_records; }
uint64_t undo_reg_item(TransCtl*, void*, int32_t) { return ++g_records; }
// The item alone; the caller registers the change's record after it.
uint64_t undo_reg_item_then(TransCtl* c, void* item, int32_t len, RedoFollow*) { return undo_reg_item(c, item, len); }
// Reports the requested position as reached without any writing, so log output adds nothing to the
// run.
uint64_t flush_redo_log(uint64_t p) { return p; }
// Grants at once and records nothing, which suffices with one thread.
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
