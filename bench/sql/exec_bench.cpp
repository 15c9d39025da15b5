// Executor figures: compute_expr per row for a typical filter, hash join,
// GROUP BY and DISTINCT over in-memory rows, each beside a plain loop over
// std::unordered_map doing the same work; then the hash join, DISTINCT and
// the sort-based GROUP BY under the default hash memory budget (32 MB),
// where they go to partition files and the external sort's runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "bench/bench_support.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "tests/storage/st_support.h"
#include "memory/shared_area.h"
#include "runtime/config.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "types/core/registry.h"

namespace {

// A source of n rows of one BIGINT column: value = i % mod.
class GenScan : public Scan {
public:
    // The ScanWork head stands first, so the pointer that wk() gives for this scan can be read as
    // a W and the cells are reached through h.
    struct W {
        ScanWork h;
        int64_t i;
    };
    int64_t n, mod;
    // sizeof(W) goes to the base so that the scan's work area has room for the position i behind
    // the common head. The row has one cell, hence target_num = 1.
    GenScan(int64_t rows, int64_t m) : Scan(999, sizeof(W)), n(rows), mod(m) { target_num = 1; }
    void init(char* work) override { init_cells(work); }
    // Puts the position back to 0, so a scan begun again gives the same values from the start.
    bool begin(char* work) override {
        W* w = (W*)wk(work);
        w->h.row_cnt = 0;
        w->i = 0;
        return true;
    }
    // Takes the value before stepping i: with n = 5 and mod = 3 the rows are 0, 1, 2, 0, 1, then
    // false. mod must not be 0. The cell is overwritten by each call, so a row is good until the
    // next one is asked for.
    bool next(char* work) override {
        W* w = (W*)wk(work);
        if (w->i >= n) return false;
        w->h.row_cnt++;
        set_i8(&w->h.cells[0], w->i++ % mod);
        return true;
    }
    void clean(char* work) override { free_cells(work); }
};

// Builds a plan node in zeroed memory of the current context. The context owns the memory: nodes
// made here are not deleted and no destructor is run for them.
template <class T, class... A>
T* make(A... a) {
    return new (mc_alloc0(curr_mem(), sizeof(T))) T(a...);
}

// Rows a second since t0, a bench_now_ns() reading. The clock is read inside the call, so call it
// straight after the measured work: 10,000,000 rows in 2e9 ns give 5,000,000.
double rate(int64_t rows, int64_t t0) { return rows / ((bench_now_ns() - t0) / 1e9); }

// Runs a plan through its whole life and counts its rows. w must be a zeroed area sized after the
// plan was built; the caller frees it. When begin fails the count is 0, but stop and clean still
// run.
int64_t drain(Scan* op, char* w) {
    int64_t n = 0;
    op->init(w);
    if (op->begin(w))
        while (op->next(w)) n++;
    op->stop(w);
    op->clean(w);
    return n;
}

// Inner join of P probe rows (values 0..2B) against B build rows.
int64_t hash_join(int64_t B, int64_t P) {
    MemCtx* mem = curr_mem();
    // Zeroed before the nodes are built, so that the size read for the calloc below is that of
    // this plan alone.
    curr_thd()->work_area_size = 0;
    // The probe side runs over twice the range of the build keys, so half of its rows find a
    // partner, one each: with B = 1M and P = 10M the values go round 5 times with 1M matches a
    // round, 5M rows out.
    GenScan* o = make<GenScan>(P, B * 2);
    GenScan* in = make<GenScan>(B, B);
    Eval** ok = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    Eval** ik = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    Eval** tg = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    // The probe column serves both as join key and as the single output column.
    ok[0] = tg[0] = make_scan_data(mem, o, 0, TYPE_I8);
    ik[0] = make_scan_data(mem, in, 0, TYPE_I8);
    HashJoin* hj = make<HashJoin>(mem, 1, tg, (Scan*)o, (Scan*)in, 1, ok, ik, (Eval*)nullptr, (Eval*)nullptr, J_INNER,
                                  (uint16_t)1, (uint16_t)0);
    // Has to follow the last make: the size is complete once all three nodes exist.
    char* w = (char*)calloc(1, curr_thd()->work_area_size);
    int64_t n = drain(hj, w);
    free(w);
    return n;
}

}  // namespace

int main() {
    bench_init();
    init_type_system();
    init_sga_mgr(1024);
    MemCtx* mem = curr_mem();
    // In memory first: a budget no table here reaches.
    const int32_t budget = max_hash_mem;
    max_hash_mem = 1 << 20;
    TType* i8 = get_type(TYPE_I8);

    // Filter: x > 100 AND x < 900000 over 10M values.
    {
        curr_thd()->work_area_size = 0;
        // This scan is never begun or read. It lends its cell to the expression: init readies the
        // cell, and the loop writes each value straight into it.
        GenScan* s = make<GenScan>(int64_t(1), int64_t(1));
        char* w = (char*)calloc(1, 64);
        s->init(w);
        LMVar lo{}, hi{};
        set_i8(&lo, 100);
        set_i8(&hi, 900000);
        Eval* x = make_scan_data(mem, s, 0, TYPE_I8);
        Eval* f = make_bool_and(mem,
                                make_oper_node(mem, get_operator(">", i8, i8), x, make_const_node(mem, &lo, TYPE_I8), nullptr),
                                make_oper_node(mem, get_operator("<", i8, i8), x, make_const_node(mem, &hi, TYPE_I8), nullptr));
        const int64_t N = 10000000;
        LMVar r{};
        int64_t hits = 0, t0 = bench_now_ns();
        for (int64_t i = 0; i < N; i++) {
            set_i8(&s->wk(w)->cells[0], i % 1000000);
            compute_expr(f, &r, w);
            // A result counts when it is true. Of each 1,000,000 values 101 to 899,999 pass,
            // 899,899 of them, so ten rounds keep 8,998,990.
            hits += truth_of(&r) == 1;
        }
        printf("compute_expr filter      %12.0f rows/s (%lld kept)\n", rate(N, t0), (long long)hits);
        t0 = bench_now_ns();
        hits = 0;
        for (int64_t i = 0; i < N; i++) {
            // volatile makes the compiler store and load each value; without it the loop could be
            // folded away, as its hits are not printed.
            volatile int64_t v = i % 1000000;
            hits += v > 100 && v < 900000;
        }
        printf("  plain loop             %12.0f rows/s\n", rate(N, t0));
        s->clean(w);
        free(w);
    }

    // Hash join: 1M build rows, 10M probe rows.
    {
        const int64_t B = 1000000, P = 10000000;
        // The clock starts before the call, so building the plan and its work area is in the
        // figure, as filling the map is in the one below.
        int64_t t0 = bench_now_ns();
        int64_t n = hash_join(B, P);
        printf("hash join 1M x 10M       %12.0f probe rows/s (%lld out)\n", rate(P, t0), (long long)n);
        t0 = bench_now_ns();
        std::unordered_multimap<int64_t, int64_t> m;
        for (int64_t i = 0; i < B; i++) m.emplace(i, i);
        int64_t k = 0;
        // Build keys are unique, so count gives 0 or 1 and k must equal the join's row count.
        for (int64_t i = 0; i < P; i++) k += m.count(i % (B * 2));
        printf("  unordered_multimap     %12.0f probe rows/s (%lld out)\n", rate(P, t0), (long long)k);
    }

    // GROUP BY over 1M groups (5M rows, COUNT), and DISTINCT.
    {
        const int64_t R = 5000000, G = 1000000;
        curr_thd()->work_area_size = 0;
        GenScan* s = make<GenScan>(R, G);
        Eval** e = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        // One column read twice: e[0] is the grouping key, e[1] the argument of COUNT.
        e[0] = e[1] = make_scan_data(mem, s, 0, TYPE_I8);
        TypeID kt = TYPE_I8;
        Aggre* ag[1] = {get_aggregate("COUNT", i8)};
        HashGroup* hg = make<HashGroup>(mem, (Scan*)s, 1, 0, 1, e, &kt, (CmpFunc*)nullptr, (Aggre**)ag, 1.0 * G,
                                        (uint16_t)1, (uint16_t)0, (List**)nullptr);
        char* w = (char*)calloc(1, curr_thd()->work_area_size);
        // Started after the plan and work area are ready, so the figure covers the drain alone. 5M
        // rows over 1M values make 1M groups of 5 rows.
        int64_t t0 = bench_now_ns();
        int64_t n = drain(hg, w);
        printf("GROUP BY 1M groups       %12.0f rows/s (%lld groups)\n", rate(R, t0), (long long)n);
        free(w);
        t0 = bench_now_ns();
        std::unordered_map<int64_t, int64_t> m;
        for (int64_t i = 0; i < R; i++) m[i % G]++;
        printf("  unordered_map          %12.0f rows/s (%zu groups)\n", rate(R, t0), m.size());

        // Starts the size afresh, or the DISTINCT plan's area would include the GROUP BY plan's as
        // well.
        curr_thd()->work_area_size = 0;
        GenScan* s2 = make<GenScan>(R, G);
        Eval** e2 = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        e2[0] = make_scan_data(mem, s2, 0, TYPE_I8);
        Distinct* d = make<Distinct>(mem, (Scan*)s2, e2, 1, (uint32_t)G, (uint16_t)1, (uint16_t)0, 1);
        w = (char*)calloc(1, curr_thd()->work_area_size);
        t0 = bench_now_ns();
        n = drain(d, w);
        printf("DISTINCT 1M values       %12.0f rows/s (%lld rows)\n", rate(R, t0), (long long)n);
        free(w);
        t0 = bench_now_ns();
        std::unordered_set<int64_t> u;
        for (int64_t i = 0; i < R; i++) u.insert(i % G);
        printf("  unordered_set          %12.0f rows/s (%zu rows)\n", rate(R, t0), u.size());
    }

    // Spilled: the same inputs under the default budget, with a scratch
    // temporary space (the storage tests' fixture) for the partition files.
    st::setup(64, 1, false);
    init_lbuff_mgr(64);
    st::make_space("TEMP1", SPACE_TEMP, 2048);
    st::start_threads(false, false);  // the swap pool's write-behind
    // Lowered last, once the temporary space and its threads are there for the operators to spill
    // to.
    max_hash_mem = budget;
    {
        // Same sizes as the in-memory run, so the row count must agree and the two rates can be
        // compared directly.
        const int64_t B = 1000000, P = 10000000;
        int64_t t0 = bench_now_ns();
        int64_t n = hash_join(B, P);
        printf("hash join spilled        %12.0f probe rows/s (%lld out)\n", rate(P, t0), (long long)n);
    }
    {
        const int64_t R = 5000000, G = 1000000;
        curr_thd()->work_area_size = 0;
        GenScan* s = make<GenScan>(R, G);
        Eval** e = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        e[0] = make_scan_data(mem, s, 0, TYPE_I8);
        Distinct* d = make<Distinct>(mem, (Scan*)s, e, 1, (uint32_t)G, (uint16_t)1, (uint16_t)0, 1);
        char* w = (char*)calloc(1, curr_thd()->work_area_size);
        int64_t t0 = bench_now_ns();
        int64_t n = drain(d, w);
        printf("DISTINCT spilled         %12.0f rows/s (%lld rows)\n", rate(R, t0), (long long)n);
        free(w);

        curr_thd()->work_area_size = 0;
        GenScan* s2 = make<GenScan>(R, G);
        Eval** e2 = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
        e2[0] = e2[1] = make_scan_data(mem, s2, 0, TYPE_I8);
        Aggre* ag[1] = {get_aggregate("COUNT", i8)};
        // The sort-based operator takes its key as a compare item holding the BIGINT compare
        // function, where HashGroup took a type id.
        CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
        *k = CmpItem{nullptr, 0, 1, TYPE_I8, i8->cmp, 0};
        SortGroup* sg = make<SortGroup>(mem, (Scan*)s2, 1, 0, 1, e2, k, (Aggre**)ag, (bool*)nullptr, 1.0 * G,
                                        (uint16_t)1, (uint16_t)0, (CmpItem**)nullptr, (List**)nullptr, 0);
        w = (char*)calloc(1, curr_thd()->work_area_size);
        t0 = bench_now_ns();
        n = drain(sg, w);
        printf("GROUP BY by sort spilled %12.0f rows/s (%lld groups)\n", rate(R, t0), (long long)n);
        free(w);
    }
    // Comes after the last drain, since the spilled plans use the temporary space until they are
    // cleaned.
    st::teardown();
    return 0;
}
