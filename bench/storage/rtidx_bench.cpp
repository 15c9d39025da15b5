// R-tree let search beside a linear scan of the same rectangles. One
// thread, one node, one let store (64 MiB chunks): 100,000 random boxes of
// up to 10 x 10 in a 10,000 x 10,000 square inserted (inserts per second),
// then 2,000 search windows of 100 x 100 answered by the let's search and
// by a test of every rectangle in an array (searches per second, and the
// positions found, which must agree). Redo records are counted, not
// written.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_storage.h"
#include "bench/bench_support.h"
#include "memory/xvector.h"
#include "runtime/log.h"
#include "storage/block.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/index/btlet.h"
#include "storage/index/rtlet.h"
#include "storage/space.h"
#include "storage/store.h"

static uint64_t g_records;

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
    BenchStorage st = bench_storage_open("rtidx_bench", BenchStorageOpts{});
    Store* s = create_store(1, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, st.data1->id);
    const int n = 100000, queries = 2000;
    std::mt19937_64 rnd(42);
    std::uniform_real_distribution<double> at(0, 10000), size(0, 10);
    std::vector<RtLRow> rows((size_t)n);
    for (int i = 0; i < n; i++) {
        double x = at(rnd), y = at(rnd);
        rows[(size_t)i] = RtLRow{Rect{x, y, x + size(rnd), y + size(rnd)}, (long long)i + 1};
    }
    int64_t t0 = bench_now_ns();
    for (auto& r : rows)
        if (rtlet_insert(s, &r)) {
            fprintf(stderr, "insert refused\n");
            return 1;
        }
    double ins_ns = (double)(bench_now_ns() - t0);
    std::vector<Rect> win((size_t)queries);
    for (auto& w : win) {
        double x = at(rnd), y = at(rnd);
        w = Rect{x, y, x + 100, y + 100};
    }
    long found_tree = 0, found_scan = 0;
    double tree_best = 1e30, scan_best = 1e30;
    for (int rep = 0; rep < 3; rep++) {
        found_tree = found_scan = 0;
        t0 = bench_now_ns();
        for (auto& w : win) {
            XVector1K<long long> out;
            rtlet_get_rowposs(s, 1, &w, out);
            found_tree += out.count;
            out.clear();
        }
        tree_best = std::min(tree_best, (double)(bench_now_ns() - t0));
        t0 = bench_now_ns();
        for (auto& w : win) {
            long c = 0;
            for (auto& r : rows) c += rect_meets(r.r, w);
            found_scan += c;
        }
        scan_best = std::min(scan_best, (double)(bench_now_ns() - t0));
    }
    printf("%d boxes: %.0f inserts per s, %d pages, %llu redo records\n", n, 1e9 * n / ins_ns, s->hot_blk_no + 1,
           (unsigned long long)g_records);
    printf("%d windows of 100 x 100 (%ld hits; the scan found %ld)\n", queries, found_tree, found_scan);
    printf("  R-tree search: %.0f searches per s\n", 1e9 * queries / tree_best);
    printf("  linear scan:   %.0f searches per s\n", 1e9 * queries / scan_best);
    bench_storage_close();
    return found_tree == found_scan ? 0 : 1;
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
