// Partition routing: ns per row of get_parti_no over RANGE (1,000 bounds),
// LIST (1,000 values) and HASH (64 partitions) on one INTEGER column, beside
// std::upper_bound over the same bounds.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/cache.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// Times partition routing on bare table descriptors and prints the best round of each kind. The
// 1,048,576 one-cell records are built before any clock starts, so a figure covers the routing
// calls and the loop around them. The same keys then go through a plain binary search as the
// yardstick.
enum { BOUNDS = 1000, ROWS = 1 << 20, ROUNDS = 5 };

// Fills in a single I4 column and the partition fields. Unless type is 3, vals must hold at least
// n entries, one key per partition.
Table* make_table(int type, int n, const std::vector<int32_t>& vals) {
    Table* t = alloc_table(1, 1, 100 + type, "BENCH", false);
    t->field_num = 1;
    t->fields = (Field*)mc_alloc0(t->head.mem, sizeof(Field));
    t->fields[0].type = get_sys_type(TYPE_I4);
    // Static because the descriptor keeps this pointer after the return; all tables built here
    // share it.
    static int32_t key_col = 0;
    t->parti.parti_type = type;
    t->parti.parti_num = n;
    t->parti.parti_key_num = 1;
    t->parti.parti_keys = &key_col;
    t->parti.subparti_num = 1;
    if (type != 3) {
        t->parti.parti_vals = (Key**)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Key*) * (size_t)n));
        for (int i = 0; i < n; i++) {
            Key* k = (Key*)mc_alloc0(t->head.mem, sizeof(Key));
            k->num = 1;
            k->cells[0].type_id = TYPE_I4;
            k->cells[0].val = (LMVar*)mc_alloc0(t->head.mem, sizeof(LMVar));
            set_i4(k->cells[0].val, vals[(size_t)i]);
            t->parti.parti_vals[i] = k;
        }
    }
    return t;
}

// Keeps the fastest round, which is least disturbed by other load. The volatile sink stops the
// compiler from dropping the calls.
double per_row(const char* what, Table* t, const std::vector<Record*>& recs) {
    volatile int64_t sink = 0;
    double best = 1e18;
    for (int r = 0; r < ROUNDS; r++) {
        int64_t t0 = bench_now_ns();
        for (Record* rec : recs) sink += get_parti_no(t, rec);
        double ns = (double)(bench_now_ns() - t0) / (double)recs.size();
        best = std::min(best, ns);
    }
    printf("%-28s %8.1f ns/row\n", what, best);
    return best;
}

}  // namespace

int main() {
    bench_init();
    init_type_system();
    init_catalog_cache(8192);
    std::vector<int32_t> bounds(BOUNDS);
    // Ascending 10, 20, ..., 10000, the order the binary search below needs.
    for (int i = 0; i < BOUNDS; i++) bounds[(size_t)i] = 10 * (i + 1);
    std::mt19937 rng(42);
    // Keys run from 0 to 9999, so each lies below the last bound.
    std::uniform_int_distribution<int32_t> d(0, 10 * BOUNDS - 1);
    std::vector<int32_t> keys(ROWS);
    for (auto& k : keys) k = d(rng);
    MemCtx* mem = curr_mem();
    std::vector<Record*> recs(ROWS);
    for (size_t i = 0; i < keys.size(); i++) {
        recs[i] = make_record(mem, 1);
        set_i4(&rec_cells(recs[i])[0], keys[i]);
    }
    per_row("RANGE, 1000 bounds", make_table(1, BOUNDS, bounds), recs);
    per_row("LIST, 1000 values", make_table(2, BOUNDS, bounds), recs);
    per_row("HASH, 64 partitions", make_table(3, 64, {}), recs);
    volatile int64_t sink = 0;
    double best = 1e18;
    for (int r = 0; r < ROUNDS; r++) {
        int64_t t0 = bench_now_ns();
        // Finds the first bound greater than the key: 25 gives index 2 (bound 30), and 10 gives 1,
        // not 0.
        for (int32_t k : keys) sink += std::upper_bound(bounds.begin(), bounds.end(), k) - bounds.begin();
        best = std::min(best, (double)(bench_now_ns() - t0) / (double)keys.size());
    }
    printf("%-28s %8.1f ns/row\n", "std::upper_bound, 1000", best);
    return 0;
}
