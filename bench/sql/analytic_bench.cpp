// Analytic operator figures over 1M generated rows, in rows per second:
// ROW_NUMBER and a running SUM over PARTITION BY beside std::sort and one
// pass over the same values; ROLLUP(a, b) beside GROUP BY a, b; CONNECT BY
// over a 1M-node tree.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/query.h"
#include "types/core/registry.h"

namespace {

const int64_t ROWS = 1000000;

// Row i: (i % parts, a scrambled value of i).
int64_t scrambled(int64_t i) { return (i * 2654435761LL) % 1000003; }

// A source operator that computes its rows instead of reading a table, so that the figures mostly
// show the operator above it. The row position is kept in the work area and not in the object.
class GenScan : public Scan {
public:
    struct W {
        ScanWork h;
        int64_t i;
    };
    int64_t n, parts;
    GenScan(int64_t rows, int64_t p) : Scan(999, sizeof(W)), n(rows), parts(p) { target_num = 2; }
    void init(char* work) override { init_cells(work); }
    // Going back to row 0 here lets the same work area be scanned again from the start.
    bool begin(char* work) override {
        W* w = (W*)wk(work);
        w->h.row_cnt = 0;
        w->i = 0;
        return true;
    }
    // Both cells are overwritten by each call, so an operator that needs a row for longer has to
    // take its values first. Neighbouring rows fall in different partitions: with 10 parts,
    // partition 0 gets rows 0, 10, 20 and so on, which leaves the grouping to the operator under
    // test.
    bool next(char* work) override {
        W* w = (W*)wk(work);
        if (w->i >= n) return false;
        w->h.row_cnt++;
        set_i8(&w->h.cells[0], w->i % parts);
        set_i8(&w->h.cells[1], scrambled(w->i));
        w->i++;
        return true;
    }
    void clean(char* work) override { free_cells(work); }
};

// A tree of n nodes: node i (from 1) has parent i / 2 (the root's is NULL).
class TreeScan : public GenScan {
public:
    using GenScan::GenScan;
    // The position is raised before use, so ids run from 1 to n; node 5 gets parent 2 and node 7
    // parent 3. Only node 1 has a NULL parent, which is what the start condition in
    // connect_by_bench looks for.
    bool next(char* work) override {
        W* w = (W*)wk(work);
        if (w->i >= n) return false;
        w->h.row_cnt++;
        int64_t id = ++w->i;
        set_i8(&w->h.cells[0], id);
        if (id == 1) SetNull(&w->h.cells[1]);
        else set_i8(&w->h.cells[1], id / 2);
        return true;
    }
};

// Builds the object in zeroed memory of the current context; nothing here runs its destructor.
// Arguments are deduced and passed on by value, so a null pointer must be given as a typed
// nullptr: a plain 0 would arrive as an int.
template <class T, class... A>
T* make(A... a) {
    return new (mc_alloc0(curr_mem(), sizeof(T))) T(a...);
}

// The clock is read inside the call, so call it right after the measured work and before printing.
// One million rows in 250 ms give 4,000,000 rows/s.
double rate(int64_t rows, int64_t t0) { return rows / ((bench_now_ns() - t0) / 1e9); }

// Runs a finished plan through init, begin, next, stop and clean and returns its row count. The
// work area is sized from the thread's work_area_size at this point, so the callers set that to 0,
// build all operators, and only then drain. If begin returns false the count is 0, but stop and
// clean still run.
int64_t drain(Scan* op) {
    char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
    int64_t n = 0;
    op->init(w);
    if (op->begin(w))
        while (op->next(w)) n++;
    op->stop(w);
    op->clean(w);
    free(w);
    return n;
}

Eval** cols(Scan* s, int n) {
    Eval** e = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * n);
    for (int i = 0; i < n; i++) e[i] = make_scan_data(curr_mem(), s, i, TYPE_I8);
    return e;
}

// The new key goes in front of next, so key(0, key(1, nullptr)) compares column 0 first and column
// 1 on ties.
CmpItem* key(int col, CmpItem* next) {
    auto* k = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
    k->column = col;
    k->direction = 1;
    k->type = TYPE_I8;
    k->compare = get_type(TYPE_I8)->cmp;
    k->next = next;
    return k;
}

void window_bench(int64_t parts) {
    curr_thd()->work_area_size = 0;
    GenScan* g = make<GenScan>(ROWS, parts);
    auto* grp = (WindGrp*)mc_alloc0(curr_mem(), sizeof(WindGrp));
    grp->exprs = cols(g, 2);
    grp->expr_count = 2;
    // Of the two sort keys the first splits the partitions and the second orders the rows within
    // them.
    grp->part_count = 1;
    grp->order_count = 1;
    grp->keys = key(0, key(1, nullptr));
    grp->key_types = (TypeID*)mc_alloc0(curr_mem(), sizeof(TypeID) * 2);
    grp->key_types[0] = grp->key_types[1] = TYPE_I8;
    grp->fun_count = 2;
    grp->funs = (WindFun*)mc_alloc0(curr_mem(), sizeof(WindFun) * 2);
    grp->funs[0].kind = WIN_ROW_NUMBER;
    grp->funs[0].arg_col = -1;
    grp->funs[1].kind = WIN_AGGR;
    grp->funs[1].arg_col = 1;
    grp->funs[1].peers = 1;
    grp->funs[1].aggre = get_aggregate("SUM", get_type(TYPE_I8));
    // The argument in the aggregate's own type, as the analyser casts it.
    TType* at = get_type(grp->funs[1].aggre->arg_type);
    // The sort keys still read columns 0 and 1 as TYPE_I8, so the cast becomes a third column and
    // only SUM's arg_col moves to it. A new array is needed because cols made room for two
    // entries.
    if (at && at->type_id != TYPE_I8) {
        Eval** e = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * 3);
        e[0] = grp->exprs[0];
        e[1] = grp->exprs[1];
        e[2] = make_cast_node(curr_mem(), grp->exprs[1], TYPE_I8, at->type_id, -1);
        grp->exprs = e;
        grp->expr_count = 3;
        grp->funs[1].arg_col = 2;
    }
    auto* win = make<Window>((Scan*)g, (Eval**)nullptr, 0, grp, 1, (uint16_t)2, (uint16_t)1);
    int64_t t0 = bench_now_ns();
    int64_t n = drain(win);
    double r1 = rate(n, t0);
    // The same work by hand: sort (partition, value), number and sum.
    t0 = bench_now_ns();
    // The timer already runs, so generating the rows counts on this side too, as it does within
    // drain.
    std::vector<std::pair<int64_t, int64_t>> v((size_t)ROWS);
    for (int64_t i = 0; i < ROWS; i++) v[(size_t)i] = {i % parts, scrambled(i)};
    // The scrambled values are all different: 1000003 is a prime above ROWS and does not divide
    // the multiplier. The order is therefore unique, and no ties can make a running sum ambiguous.
    std::sort(v.begin(), v.end());
    int64_t rn = 0, sum = 0, check = 0;
    for (size_t i = 0; i < v.size(); i++) {
        // For (0, 5), (0, 9), (1, 4) the row numbers are 1, 2, 1 and the sums 5, 14, 4.
        if (i == 0 || v[i].first != v[i - 1].first) rn = sum = 0;
        rn++;
        sum += v[i].second;
        // Using every number and sum, and printing one bit of the total, keeps the loop from being
        // optimised away.
        check += rn + sum;
    }
    double r2 = rate(ROWS, t0);
    printf("window ROW_NUMBER + running SUM, %lld partitions: %.0f rows/s (std::sort + pass: %.0f rows/s; %lld)\n",
           (long long)parts, r1, r2, (long long)(check & 1));
}

void rollup_bench() {
    Aggre* count = get_aggregate("COUNT", get_type(TYPE_I8));
    TypeID kt[2] = {TYPE_I8, TYPE_I8};
    CmpFunc kc[2] = {get_type(TYPE_I8)->cmp, get_type(TYPE_I8)->cmp};
    Aggre* ag[1] = {count};
    // Keys a (100 values) and b % 100, so 10,000 finest groups.
    auto run = [&](bool rollup) {
        curr_thd()->work_area_size = 0;
        GenScan* g = make<GenScan>(ROWS, 100);
        Eval** e = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * 3);
        e[0] = make_scan_data(curr_mem(), g, 0, TYPE_I8);
        Operator* mod = get_operator("%", get_type(TYPE_I8), get_type(TYPE_I8));
        LMVar h{};
        set_i8(&h, 100);
        e[1] = make_oper_node(curr_mem(), mod, make_scan_data(curr_mem(), g, 1, TYPE_I8),
                              make_const_node(curr_mem(), &h, TYPE_I8), nullptr);
        e[1]->type = TYPE_I8;
        // COUNT's argument is column a, which is never NULL, so each input row is counted.
        e[2] = e[0];
        Scan* op;
        if (rollup) {
            // These are static because core keeps pointers to them and drain reads the plan after
            // this block has ended. The sets keep the first 2, 1 and 0 keys: (a, b), (a) and the
            // grand total, or 10,000 + 100 + 1 = 10,101 groups.
            static int32_t cols_[2] = {0, 1};
            static int32_t sets[3] = {2, 1, 0};
            auto* core = (GroupingCore*)mc_alloc0(curr_mem(), sizeof(GroupingCore));
            *core = {2, 3, cols_, sets};
            op = make<HashGrouping>(curr_mem(), (Scan*)g, 2, 0, 1, e, (TypeID*)kt, (CmpFunc*)kc, (Aggre**)ag, 1, core,
                                    100.0, (uint16_t)2, (uint8_t)1, (List**)nullptr);
        } else {
            op = make<HashGroup>(curr_mem(), (Scan*)g, 2, 0, 1, e, (TypeID*)kt, (CmpFunc*)kc, (Aggre**)ag, 100.0,
                                 (uint16_t)2, (uint16_t)1, (List**)nullptr);
        }
        int64_t t0 = bench_now_ns();
        int64_t n = drain(op);
        // The rate is taken over the input rows, since the few groups that come out would say
        // little about the work done.
        printf("%s over %lld rows: %.0f input rows/s (%lld groups)\n", rollup ? "ROLLUP(a, b)" : "GROUP BY a, b",
               (long long)ROWS, rate(ROWS, t0), (long long)n);
    };
    run(false);
    run(true);
}

void connect_by_bench() {
    curr_thd()->work_area_size = 0;
    // The 0 for parts is never used as a divisor, as TreeScan has its own next.
    TreeScan* t = make<TreeScan>(ROWS, 0);
    Eval** fields = cols(t, 2);
    Eval** pk = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*));
    Eval** ck = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*));
    // The condition reads PRIOR id = parent: below node 2 come the rows whose parent is 2, nodes 4
    // and 5.
    pk[0] = make_prior_col(curr_mem(), HIER_COLS + 0, TYPE_I8);
    ck[0] = make_ltree_col(curr_mem(), HIER_COLS + 1, TYPE_I8);
    Operator* eq = get_operator("=", get_type(TYPE_I8), get_type(TYPE_I8));
    Eval* cond = make_oper_node(curr_mem(), eq, pk[0], ck[0], nullptr);
    Eval** out = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * 2);
    out[0] = make_ltree_col(curr_mem(), HIER_COLS + 0, TYPE_I8);
    out[1] = make_ltree_col(curr_mem(), HIER_LEVEL, TYPE_I4);
    // The start condition reads the scan's own cells, while the join condition and the output go
    // through the HIER_ columns.
    Eval* start = make_isnul(curr_mem(), make_scan_data(curr_mem(), t, 1, TYPE_I8));
    auto* lt = make<LevelTree>((Scan*)t, fields, 2, pk, ck, 1, cond, start, (Eval*)nullptr, (CmpItem*)nullptr, out, 2,
                               (Eval*)nullptr, false, (uint16_t)2, (uint16_t)1);
    int64_t t0 = bench_now_ns();
    // Each node is reached once from the root, so n should equal ROWS; the tree is 20 levels deep,
    // as 2^19 <= 1,000,000 < 2^20.
    int64_t n = drain(lt);
    printf("CONNECT BY over a %lld-node tree: %.0f rows/s (%lld rows)\n", (long long)ROWS, rate(n, t0), (long long)n);
}

}  // namespace

int main() {
    bench_init();
    init_type_system();
    init_sga_mgr(256);
    // The first error ends the run with exit code 1; figures printed before it stand.
    try {
        window_bench(1000);
        window_bench(10);
        rollup_bench();
        connect_by_bench();
    } catch (LMEx& e) {
        fprintf(stderr, "error %d at level %d\n", e.idx, e.level);
        return 1;
    }
    return 0;
}
