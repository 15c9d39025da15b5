// B-tree let benchmark, one thread, one node, one let store of a 64 MiB
// chunk (8,192 pages): random-key inserts (those that fit their leaf and
// those that split pages, timed apart), point look-ups of random keys, and
// row positions per second of range scans. Redo records are counted, not
// written. The pool holds the whole chunk: no background writer runs.
#include <algorithm>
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
#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/index/btlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

static uint64_t g_records;

// The keys are copied out with memcpy because a key sits at byte 12 of its row, which need not be
// an 8-byte boundary. Comparing instead of subtracting avoids overflow for keys far apart.
static int cmp_i8(const void* a, int, const void* b, int) {
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x < y ? -1 : x > y;
}

// A leaf row of one BIGINT key: 8 + 2 + 2 + 8 bytes.
static void make_row(char* r, int64_t pos, int64_t key) {
    // The key starts after 8 + 2 + 2 = 12 bytes, and 12 + 8 gives the full length of 20.
    int16_t len = 20, off = 12;
    memcpy(r, &pos, 8);
    memcpy(r + 8, &len, 2);
    memcpy(r + 10, &off, 2);
    memcpy(r + 12, &key, 8);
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
    BenchStorage st = bench_storage_open("btree_bench", BenchStorageOpts{});
    Tablespace* data1 = st.data1;
    // Static because sys_dtypes keeps its address, and registered before the first insert so that
    // keys of TYPE_I8 can be compared.
    static TType t_i8;
    t_i8.type_id = TYPE_I8;
    t_i8.cmp = cmp_i8;
    sys_dtypes[TYPE_I8] = &t_i8;
    uint16_t kt[1] = {TYPE_I8};

    Store* s = create_store(1, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, data1->id);
    mc_free(get_btlet_info(1, s->store_no, 1));
    const int n = 300000;
    // The fixed seed gives the same keys in the same order on each run, so that timings can be
    // compared.
    std::mt19937_64 rnd(42);
    std::vector<int64_t> keys((size_t)n);
    // The shift clears the top bit, so keys run from 0 to INT64_MAX and none is negative.
    for (auto& k : keys) k = (int64_t)(rnd() >> 1);
    char row[20];
    int64_t plain_ns = 0, split_ns = 0;
    int plain_n = 0, split_n = 0;
    for (int i = 0; i < n; i++) {
        make_row(row, i + 1, keys[(size_t)i]);
        // Read before the clock starts; if hot_blk_no differs after the insert, the insert took a
        // new page and its time counts as a split.
        int16_t pages = s->hot_blk_no;
        int64_t t0 = bench_now_ns();
        int rc = btlet_insert(s, (BtLRow*)row, kt, 1);
        int64_t dt = bench_now_ns() - t0;
        if (rc) {
            fprintf(stderr, "insert answered %d after %d rows\n", rc, i);
            return 1;
        }
        if (s->hot_blk_no != pages) {
            split_ns += dt;
            split_n++;
        } else {
            plain_ns += dt;
            plain_n++;
        }
    }
    printf("random-key inserts, %d rows into one let (%d pages)\n", n, s->hot_blk_no + 1);
    printf("  into a leaf with room: %.0f ns each, %.0f per s (%d inserts)\n", (double)plain_ns / plain_n,
           1e9 * plain_n / (double)plain_ns, plain_n);
    printf("  with a page split:     %.0f ns each, %.0f per s (%d inserts)\n", (double)split_ns / split_n,
           1e9 * split_n / (double)split_ns, split_n);
    printf("  all together:          %.0f per s\n", 1e9 * n / (double)(plain_ns + split_ns));

    // Point look-ups: the equal-key scan of a random existing key.
    LMVar v{};
    v.flags = VAR_NOT_NULL;
    v.len = 8;
    // Raw memory for a Key followed by one KeyCell. The cell points at v, so changing v.value.i8
    // below changes the search key without rebuilding it.
    char kmem[sizeof(Key) + sizeof(KeyCell)] = {};
    Key* key = (Key*)kmem;
    key->num = 1;
    key->cells[0].type_id = TYPE_I8;
    key->cells[0].val = &v;
    XVector1K<long long> out;
    const int m = 200000;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < m; i++) {
        v.value.i8 = keys[(size_t)(rnd() % n)];
        btlet_get_rowposs(s, key, 1, -5, out);
        // Positions pile up over many look-ups and are dropped once past 4096, which keeps the
        // vector small without a clear in each timed round.
        if (out.count > 4096) out.clear();
    }
    double look = (double)(bench_now_ns() - t0) / m;
    // Positions left by the look-ups would otherwise be counted in the first range scan.
    out.clear();
    printf("point look-ups: %.0f ns each, %.0f per s\n", look, 1e9 / look);

    // Range scans over a tenth of the key space each.
    LMVar hv{};
    hv.flags = VAR_NOT_NULL;
    hv.len = 8;
    char hmem[sizeof(Key) + sizeof(KeyCell)] = {};
    Key* high = (Key*)hmem;
    high->num = 1;
    high->cells[0].type_id = TYPE_I8;
    high->cells[0].val = &hv;
    int64_t rows = 0;
    t0 = bench_now_ns();
    for (int i = 0; i < 20; i++) {
        // Dividing by 10 first keeps the start at or below nine tenths of INT64_MAX, so adding the
        // tenth for the upper bound cannot overflow.
        v.value.i8 = (int64_t)(rnd() >> 1) / 10 * 9;
        hv.value.i8 = v.value.i8 + (INT64_MAX / 10);
        btlet_get_rowposs(s, key, high, 1, nullptr, out);
        rows += out.count;
        out.clear();
    }
    double span = (double)(bench_now_ns() - t0);
    // Rows per nanosecond times 1000 is millions per second: 600,000 rows in 6,000,000 ns print as
    // 100.0.
    printf("range scans: %lld row positions, %.1f M per s\n", (long long)rows, rows / span * 1e3);
    printf("redo records registered: %llu\n", (unsigned long long)g_records);
    bench_storage_close();
    return 0;
}

// ---- doubles of the services of other layers ----

uint64_t reg_redo_item(void*, int32_t) { return ++g_records; }
// Counts one record per item in the chain: three items on a count of 10 return 13, and a null
// chain returns the count unchanged.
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
