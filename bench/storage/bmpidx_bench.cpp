// Bitmap let inserts beside B-tree let inserts over the same rows: one
// thread, one node, one let store each (64 MiB chunks), 300,000 table rows
// in row-position order (as a table fills) whose BIGINT key takes 1,000
// values, then 10 values. A B-tree let takes one row per table row; a
// bitmap let sets one bit, adding a row only for the first position of a
// key in a 64-position run. Redo records are counted, not written.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_storage.h"
#include "bench/bench_support.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "types/core/ttype.h"

static uint64_t g_records;

static int cmp_i8(const void* a, int, const void* b, int) {
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x < y ? -1 : x > y;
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
    BenchStorage st = bench_storage_open("bmpidx_bench", BenchStorageOpts{});
    static TType t_i8;
    t_i8.type_id = TYPE_I8;
    t_i8.cmp = cmp_i8;
    sys_dtypes[TYPE_I8] = &t_i8;
    uint16_t kt[1] = {TYPE_I8};
    uint32_t gsto = 1;
    for (int values : {1000, 10}) {
        uint64_t recs0 = g_records;
        Store* bt = create_store(gsto, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, st.data1->id);
        mc_free(get_btlet_info(1, bt->store_no, 1));
        Store* bm = create_store(gsto + 1, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, st.data1->id);
        mc_free(get_bmplet_info(1, bm->store_no, 1));

        const int n = 300000;
        std::mt19937_64 rnd(42);
        std::vector<int64_t> keys((size_t)n), poss((size_t)n);
        for (int i = 0; i < n; i++) {
            keys[(size_t)i] = (int64_t)(rnd() % (uint64_t)values);
            poss[(size_t)i] = (int64_t)7 << 32 | (int64_t)(i / 100) << 16 | (i % 100);  // 100 rows a block
        }
        // B-tree leaf row: pos, length 20, offset 12, key.
        char brow[20];
        int64_t t0 = bench_now_ns();
        for (int i = 0; i < n; i++) {
            int16_t len = 20, off = 12;
            memcpy(brow, &poss[(size_t)i], 8);
            memcpy(brow + 8, &len, 2);
            memcpy(brow + 10, &off, 2);
            memcpy(brow + 12, &keys[(size_t)i], 8);
            if (btlet_insert(bt, (BtLRow*)brow, kt, 1)) {
                fprintf(stderr, "B-tree insert refused after %d rows\n", i);
                return 1;
            }
        }
        double bt_ns = (double)(bench_now_ns() - t0);
        uint64_t bt_recs = g_records - recs0;
        // Bitmap leaf row: pos, map, length 28, offset 20, key.
        char mrow[28];
        t0 = bench_now_ns();
        for (int i = 0; i < n; i++) {
            int16_t len = 28, off = 20;
            memset(mrow, 0, sizeof mrow);
            memcpy(mrow, &poss[(size_t)i], 8);
            memcpy(mrow + 16, &len, 2);
            memcpy(mrow + 18, &off, 2);
            memcpy(mrow + 20, &keys[(size_t)i], 8);
            if (bmplet_insert(bm, (BmpLRow*)mrow, kt, 1)) {
                fprintf(stderr, "bitmap insert refused after %d rows\n", i);
                return 1;
            }
        }
        double bm_ns = (double)(bench_now_ns() - t0);
        printf("%d table rows, %d key values, row positions in table order\n", n, values);
        printf("  B-tree let: %.0f inserts per s, %d pages, %llu redo records\n", 1e9 * n / bt_ns, bt->hot_blk_no + 1,
               (unsigned long long)bt_recs);
        printf("  bitmap let: %.0f inserts per s, %d pages, %u leaf rows, %llu redo records\n", 1e9 * n / bm_ns,
               bm->hot_blk_no + 1, bmplet_get_irow_num(bm), (unsigned long long)(g_records - recs0 - bt_recs));
        gsto += 2;
    }
    bench_storage_close();
    return 0;
}

// ---- doubles of the services of other layers ----

uint64_t reg_redo_item(void*, int32_t) { return ++g_records; }
uint64_t reg_xgroup(XGroupItem* items) {
    for (XGroupItem* i = items; i; i = i->next) g_records++;
    return g_records;
}
uint64_t flush_redo_log(uint64_t p) { return p; }
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
