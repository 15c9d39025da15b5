// The window, hierarchy, sub-query and limit jobs on a server booted in the
// test program. Stand-in producers (1, 2, 4 or 8 of them) send their share
// of the rows to the one job under test, which sends its rows to a local
// result job. Each case's rows are compared with the SQL answer worked out
// here over the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "cluster/jobs/funct_ej.h"
#include "cluster/jobs/join_ej.h"
#include "cluster/jobs/scan_ej.h"
#include "cluster/jobs/win_ej.h"
#include "cluster/jobs/with_ej.h"
#include "cluster/marshal.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "procedural/pl_value.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/query_id.h"
#include "sql/exec/scan.h"
#include "sql/query.h"
#include "storage/row.h"
#include "tests/support/cluster/test_jobs.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

using V = std::optional<int64_t>;
using Row = std::vector<V>;
using Rows = std::vector<Row>;
// The NULL of the row tables below. FeedEj sends it as a NULL cell, run_graph turns a NULL column
// back into it, and show() prints it as "-", so one value stands for NULL on both sides of a
// comparison.
const V N = std::nullopt;

// Polls every 2 ms and gives up after 60 seconds, so a job that hangs fails its test instead of
// blocking the program. The condition is tried before the clock is looked at, so one that already
// holds returns true without a sleep. It runs on the calling thread.
template <class F>
bool eventually(F cond) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The cases reuse the same step numbers (10, 20, 30), and jobs are looked up by query id, step and
// unit, so each run takes a fresh id to keep its jobs apart from those of earlier runs. The
// counter is shared by all tests of the program.
uint64_t next_qid() {
    static std::atomic<uint64_t> seq{19000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

// Packs an element into one word: the node id in the low 16 bits, the unit from bit 16 up. Node 1,
// unit 2 gives 0x20001. The inner cast to 16 bits keeps a wider node id from running into the
// unit. FeedPlan::run packs its target the same way.
uint32_t me_pe(int unit = 0) { return (uint32_t)(uint16_t)my_node_id | (uint32_t)unit << 16; }

// One row as text, the form in which results and expected rows are compared: {10, NULL, 3} becomes
// "10|-|3". A NULL stays distinct from a negative number, which has digits after its "-".
std::string show(const Row& r) {
    std::string s;
    for (size_t i = 0; i < r.size(); i++) {
        if (i) s += "|";
        s += r[i] ? std::to_string(*r[i]) : "-";
    }
    return s;
}

// For results whose order depends on threads. Duplicates are kept, so comparing two sorted lists
// still finds a row that is lost or sent twice. The order is that of text ("10" before "2"), which
// does no harm as both sides go through here.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The expression helpers from here on allocate from curr_mem(), the memory of the thread that
// calls them. The tests therefore call them inside their on_server bodies, where the jobs that use
// the nodes are made and run too.
Eval* i8(int64_t v) {
    LMVar c{};
    set_i8(&c, v);
    return make_const_node(curr_mem(), &c, TYPE_I8);
}
Eval* col(int c) { return make_field_val_col(curr_mem(), c, TYPE_I8); }
// The operator is picked by the types of both operands, so these must have their type set before
// they come here; that is why nodes such as an OR or an IS NULL get theirs by hand as well when
// they are built.
Eval* cmp(const char* op, Eval* a, Eval* b) {
    TypeID ta = (TypeID)a->type, tb = (TypeID)b->type;
    Eval* e = make_oper_node(curr_mem(), get_operator(op, get_type(ta), get_type(tb)), a, b, nullptr);
    e->type = TYPE_BOOL;
    return e;
}
Eval** list(std::vector<Eval*> v) {
    // One slot more than there are elements, left as mc_alloc0 hands it out, so an empty list
    // gives an array too and not a request for zero bytes.
    auto** l = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) l[i] = v[i];
    return l;
}
// n elements that are all on this node, as units 0 to n-1: one server plays a cluster of n
// elements, with a job per unit.
PE* pes_of(int n) {
    auto* p = (PE*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(PE) * (size_t)n));
    for (int i = 0; i < n; i++) p[i] = PE{(uint16_t)my_node_id, (uint8_t)i, 0};
    return p;
}

// Rows of BIGINT columns, sent to step 20's input 1 on unit aim_unit (or
// to step aim of the n elements in turn); fail_after rows sent, it fails.
struct FeedEj : DataEj {
    Rows rows;
    // Compared with the number of rows sent so far, which starts at 0, so -1 matches no row and
    // the producer runs to its end. With 20, rows 0 to 19 go out and the 21st raises the error; a
    // value not below the number of rows has no effect.
    int fail_after = -1;
    // Sends everything to a single element: the mode is EJM_SINGLE, there is no element list, and
    // the target is the packed word of aim_unit.
    FeedEj(uint64_t qid, uint16_t step, uint8_t lpu, int aim_unit)
        : DataEj(qid, step, 20, lpu, 1, EJM_SINGLE, 0, 0, nullptr, me_pe(aim_unit), 0, nullptr, 0, nullptr,
                 nullptr) {
        type = 991;
    }
    // For a step spread over n elements: pes lists them, and by default the rows rotate over them.
    // FeedPlan::run passes on the mode and the single target that its caller asks for.
    FeedEj(uint64_t qid, uint16_t step, uint8_t lpu, uint16_t aim, int n, PE* pes, uint8_t mode = EJM_ROTATE,
           uint32_t single = 0)
        : DataEj(qid, step, aim, lpu, 1, mode, 0, n, pes, single, 0, nullptr, 0, nullptr, nullptr) {
        type = 991;
    }
    void execute(char* work) override {
        // One buffer serves all rows, so the bytes of a row last only until the next one is built.
        // It is a vector because 70000 bytes are a lot for the stack of a job's thread.
        std::vector<char> buf(70000);
        Thd* t = curr_thd();
        int sent = 0;
        for (const Row& r : rows) {
            if (sent++ == fail_after) lm_raise(3, ERR_DATA_FORMAT);
            std::vector<LMVar> cells(r.size());
            for (size_t i = 0; i < r.size(); i++) r[i] ? set_i8(&cells[i], *r[i]) : SetNull(&cells[i]);
            // Goes into make_srow as the room in the buffer and on to eject_srow as the length of
            // the row, so it has to be set anew for each row. What is sent is the pointer
            // make_srow returns, which need not be the start of buf.
            int len = (int)buf.size();
            SRow* s = make_srow(cells.data(), (int)cells.size(), buf.data(), len);
            // The row being sent is made the thread's current row for the length of the call, so
            // whatever eject_srow runs on it, such as a chained step, finds it in cur_srow. The
            // former current row is put back before the next round.
            SRow* saved = t->cur_srow;
            t->cur_srow = s;
            eject_srow(work, s, len);
            t->cur_srow = saved;
        }
        // Reached without any row as well: a producer with an empty share must still end its
        // stream, because the consumer was told how many producers to wait for. A producer that
        // fails leaves by the raised error and does not get here.
        end_eject();
    }
};

// n producers at step 10 dealing the rows out in turn (arrival order at
// the job then depends on the threads).
std::vector<DataEj*> feeders(uint64_t q, int n, const Rows& rows, int aim_unit = 0) {
    // The producers are made but not registered; run_graph does that together with the other jobs
    // of the query.
    std::vector<DataEj*> out;
    for (int i = 0; i < n; i++) {
        FeedEj* f = make_job<FeedEj>(q, (uint16_t)10, (uint8_t)i, aim_unit);
        // Producer i takes rows i, i+n, i+2n and so on. With 3 producers and 7 rows the shares are
        // rows 0, 3, 6, rows 1, 4 and rows 2, 5. With more producers than rows the last ones stay
        // empty, which covers producers that send nothing.
        for (size_t r = (size_t)i; r < rows.size(); r += (size_t)n) f->rows.push_back(rows[r]);
        out.push_back(f);
    }
    return out;
}

// err is -1 until a run has ended, 0 after a run without error, and otherwise the error index of
// the thread that read the result. A run that is cut short before it starts therefore does not
// pass for a success. rows can hold what arrived before an error.
struct Outcome {
    std::vector<std::string> rows;
    int err = -1;
};

// Registers the jobs (idle), fires them, drains the result job at step 30
// and waits until every job has left the registry. Integer columns of 4
// and 8 bytes are read as numbers.
Outcome run_graph(uint64_t qid, std::vector<DataEj*> jobs, int producers) {
    Outcome out;
    // The result job is not put in nodes, so fire_ejectors does not start it. It is marked as
    // started by hand, and this thread reads its rows itself.
    EjResult* res = make_job<EjResult>(qid, (uint16_t)30, (uint8_t)0);
    // How many jobs send to step 30, which is how many ends of stream the reader waits for. It is
    // 1 when one job is under test, however many feed that job, and 2 * n for two references on n
    // elements. Input numbers count from 1, so inputs[0] here is the input 1 read below.
    res->inputs[0].producers = producers;
    res->started = 1;
    reg_ejector(res);
    XVector<EjeNode> nodes;
    for (DataEj* j : jobs) {
        reg_ejector(j);
        nodes.add(EjeNode{(uint16_t)my_node_id, j->step, j->lpu});
    }
    // Fired only when all of them are registered: a job that started earlier could send rows to a
    // step that cannot be found yet.
    fire_ejectors(nodes, qid);
    try {
        while (SRow* r = res->get_srow(1)) {
            Row row;
            for (int i = 0; i < srow_cols(r); i++) {
                // LEVEL and the leaf and cycle marks of a hierarchy are 4 bytes wide, the BIGINT
                // columns 8, so the length of the cell decides which member of the value is read.
                LMVar c{};
                srow_get_col(r, i, &c);
                if (var_is_null(&c)) row.push_back(N);
                else if (c.len == 4) row.push_back(V(c.value.i4));
                else row.push_back(V(c.value.i8));
            }
            out.rows.push_back(show(row));
        }
        out.err = 0;
    } catch (const LMEx&) {
        // The error index is taken from the thread before anything else is called. The jobs still
        // running are then cancelled, as without that the wait below could run into its time
        // limit.
        out.err = curr_thd()->err_index;
        cancel_ejectors(nodes, 0, nullptr, qid);
    }
    drop_job(res);
    EXPECT_TRUE(eventually([&] {
        // Looks the jobs up by step and unit and does not touch the DataEj pointers, which are not
        // to be used once a job has run and left the registry. nodes is needed up to here and is
        // cleared after the wait.
        for (int32_t i = 0; i < nodes.count; i++)
            if (get_data_ej(qid, nodes[i].step, nodes[i].lpu)) return false;
        return true;
    })) << "a job is left running";
    nodes.clear();
    return out;
}

// The job head of the job under test (step 20 on unit 0): rows to the
// result job.
EjHead head(uint64_t qid, int proj_num = 0, Eval** projs = nullptr, Eval* filter = nullptr) {
    // With no projections (proj_num 0) the job sends its own row as it is. For a window that is
    // the function values of all groups in order, followed by the fields; for a limit it is the
    // input row.
    EjHead h{};
    h.single_pe = me_pe(0);
    h.query_id = qid;
    h.step = 20;
    h.aim_step = 30;
    h.aim_input = 1;
    h.eje_mode = EJM_SINGLE;
    h.proj_num = proj_num;
    h.projs = projs;
    h.filter = filter;
    return h;
}

class Ops2EjInproc : public testing::Test {
protected:
    static bool up;
    // The server is booted once for the program. If the boot fails, the assertion returns before
    // up is set, and SetUp then fails each test rather than letting it run on a server that is not
    // there.
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_ops2ej_", "", nullptr));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool Ops2EjInproc::up = false;

// Numbers of producers. More producers mix the arrival order at the job under test further, while
// the expected rows stay the same.
const int FANOUT[] = {1, 2, 4, 8};

// ---- windows -------------------------------------------------------------------------

// Input rows: id, a, b, c.
// Sort items chained one by one, as the planner makes them (not an array).
CmpItem* items(std::vector<std::pair<int, int>> cols_dirs) {
    // tail points at the link to fill next, at first the head itself, so the first item needs no
    // special case and the chain keeps the order of the argument. The columns are positions in the
    // group row, not in the input row: {{0, 1}, {1, 1}} sorts by the group's first expression,
    // then by its second, both ascending.
    CmpItem* first = nullptr;
    CmpItem** tail = &first;
    for (auto [column, dir] : cols_dirs) {
        auto* it = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
        it->column = column;
        it->direction = dir;
        it->type = TYPE_I8;
        it->compare = get_type(TYPE_I8)->cmp;
        it->range_cmp = it->compare;
        *tail = it;
        tail = &it->next;
    }
    return first;
}

// arg and default_col of -1 mean that there is no such column. offset 1 is the step back of LAG:
// fun(WIN_LAG, 2) reads column 2 of the group row from the row before.
WindFun fun(int kind, int arg = -1, Aggre* a = nullptr) {
    WindFun f{};
    f.kind = kind;
    f.arg_col = arg;
    f.default_col = -1;
    f.offset = 1;
    f.aggre = a;
    f.peers = 1;  // no frame clause under ORDER BY: up to the last peer
    return f;
}

// Group 1: PARTITION BY a ORDER BY b (NULLs last) over the group row a, b,
// c. Tie-free: RANK() and MAX(c); with the keys unique also ROW_NUMBER()
// and LAG(c).
WindGrp group1(bool unique) {
    WindGrp g{};
    // The group row is built from input columns 1, 2 and 3, so a, b and c become its columns 0, 1
    // and 2. The keys and the function arguments below count in this row, which is why c is
    // argument 2 here and col(3) in the input.
    g.exprs = list({col(1), col(2), col(3)});
    g.expr_count = 3;
    // The first key (a) splits the partitions and the second (b) orders them. keys and key_types
    // hold both, the partition key in front.
    g.part_count = 1;
    g.order_count = 1;
    g.keys = items({{0, 1}, {1, 1}});
    g.key_types = (TypeID*)mc_alloc0(curr_mem(), sizeof(TypeID) * 2);
    g.key_types[0] = g.key_types[1] = TYPE_I8;
    std::vector<WindFun> f = {fun(WIN_RANK), fun(WIN_AGGR, 2, get_aggregate("MAX", get_type(TYPE_I8)))};
    // Among rows with equal a and b, ROW_NUMBER and LAG depend on which came first, and that
    // changes with the threads. RANK and a MAX that runs to the last peer are the same for any
    // order of the peers, so they can be checked with ties too.
    if (unique) {
        f.push_back(fun(WIN_ROW_NUMBER));
        f.push_back(fun(WIN_LAG, 2));
    }
    g.fun_count = (int32_t)f.size();
    g.funs = (WindFun*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(WindFun) * f.size()));
    for (size_t i = 0; i < f.size(); i++) g.funs[i] = f[i];
    return g;
}

// Group 2: ORDER BY c DESC over the group row c: DENSE_RANK() and the
// running COUNT(*).
WindGrp group2() {
    // part_count stays 0: all rows form one partition. The argument column -1 makes COUNT count
    // rows and not values, so rows with a NULL c are included.
    WindGrp g{};
    g.exprs = list({col(3)});
    g.expr_count = 1;
    g.order_count = 1;
    g.keys = items({{0, -1}});
    g.key_types = (TypeID*)mc_alloc0(curr_mem(), sizeof(TypeID));
    g.key_types[0] = TYPE_I8;
    g.fun_count = 2;
    g.funs = (WindFun*)mc_alloc0(curr_mem(), sizeof(WindFun) * 2);
    g.funs[0] = fun(WIN_DENSE_RANK);
    g.funs[1] = fun(WIN_AGGR, -1, get_aggregate("COUNT", get_type(TYPE_I8)));
    return g;
}

// Ascending, NULLs last.
bool lt(V x, V y) {
    // NULL comes after every number, and two NULLs are neither before nor after each other. This
    // keeps the order strict, which std::stable_sort needs.
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x < *y;
}
// Two NULLs are equal here, unlike with SQL's "=": rows with a NULL key share a partition and are
// peers of one another.
bool eq(V x, V y) { return x == y; }

// The SQL answer: per row the group 1 values (and group 2's), then id, a;
// with one group in its PARTITION BY / ORDER BY order.
std::vector<std::string> ref_window(const Rows& in, bool unique, bool two) {
    // Works on positions: ord lists the input rows in the order of group 1, while g1 and g2 are
    // indexed by the input row. That way the values of the two groups, which order the rows
    // differently, can be joined for each row.
    size_t n = in.size();
    std::vector<Row> g1(n), g2(n);
    std::vector<size_t> ord(n);
    for (size_t i = 0; i < n; i++) ord[i] = i;
    std::stable_sort(ord.begin(), ord.end(), [&](size_t x, size_t y) {
        if (!eq(in[x][1], in[y][1])) return lt(in[x][1], in[y][1]);
        return lt(in[x][2], in[y][2]);
    });
    // Each round handles one partition, the positions p to e of ord, both included.
    for (size_t p = 0; p < n;) {
        size_t e = p;
        while (e + 1 < n && eq(in[ord[e + 1]][1], in[ord[p]][1])) e++;
        for (size_t i = p; i <= e; i++) {
            const Row& r = in[ord[i]];
            // lo and hi close in the peers of row i, the rows of the partition with the same b.
            // RANK counts the rows before lo, and MAX runs from the start of the partition to hi.
            // With b = 1, 1, 2 and c = 5, 9, 3 the ranks are 1, 1, 3 and the maxima 9, 9, 9: the
            // first row already sees the 9 of its peer.
            size_t lo = i, hi = i;
            while (lo > p && eq(in[ord[lo - 1]][2], r[2])) lo--;
            while (hi < e && eq(in[ord[hi + 1]][2], r[2])) hi++;
            // Stays NULL while the frame holds only NULLs, as SQL's MAX does; a NULL c is
            // otherwise passed over.
            V mx = N;
            for (size_t k = p; k <= hi; k++) {
                V c = in[ord[k]][3];
                if (c && (!mx || *c > *mx)) mx = c;
            }
            Row v = {V((int64_t)(lo - p + 1)), mx};
            if (unique) {
                v.push_back(V((int64_t)(i - p + 1)));
                // LAG does not reach over the start of the partition: its first row gets NULL. A
                // NULL c in the row before is given as it is.
                v.push_back(i > p ? in[ord[i - 1]][3] : N);
            }
            g1[ord[i]] = v;
        }
        p = e + 1;
    }
    if (two) {
        // Descending, NULLs last (the NULL order does not turn with the
        // direction).
        std::set<int64_t> distinct;
        for (const Row& r : in)
            if (r[3]) distinct.insert(*r[3]);
        for (size_t i = 0; i < n; i++) {
            V c = in[i][3];
            // DENSE_RANK is 1 plus the number of distinct greater values, and the running count
            // takes the rows with a value not below this one. For c = 9, 9, 4, NULL the row with 4
            // gets 2 and 3, and the NULL row, after all others, gets 3 and 4.
            int64_t dense = 1, count = 0;
            for (int64_t d : distinct) dense += (!c || d > *c) ? 1 : 0;
            for (const Row& r : in) count += (!c || (r[3] && *r[3] >= *c)) ? 1 : 0;
            g2[i] = {V(dense), V(count)};
        }
    }
    std::vector<std::string> out;
    for (size_t k = 0; k < n; k++) {
        // With two groups the rows are listed in input order, as the test then compares them
        // sorted. With one group they are in the order of that group, which the test can check
        // when the keys are unique.
        size_t i = two ? k : ord[k];
        Row r = g1[i];
        if (two) r.insert(r.end(), g2[i].begin(), g2[i].end());
        r.push_back(in[i][0]);
        r.push_back(in[i][1]);
        out.push_back(show(r));
    }
    return out;
}

// The periods of the NULLs differ from those of the values, so NULLs fall into all three columns
// in changing combinations. a has four values and NULL, which makes five partitions once there are
// enough rows.
Rows window_rows(bool unique, int n) {
    Rows rows;
    for (int i = 0; i < n; i++) {
        V a = i % 9 == 4 ? N : V(i % 4);
        // With unique keys b is the row number, NULL in rows 5 and 18 only. Their a is 1 and 2, so
        // the two NULLs are in different partitions and no two rows share a and b; another NULL
        // row has to keep to that. Without unique keys the five values of b repeat and give peers.
        V b = unique ? (i == 5 || i == 18 ? N : V(i)) : (i % 11 == 3 ? N : V((i * 7) % 5));
        V c = i % 6 == 1 ? N : V((i * 13) % 17);
        rows.push_back({i, a, b, c});
    }
    return rows;
}

TEST_F(Ops2EjInproc, WindowJobsMatchTheSerialWindow) {
    struct Case {
        const char* what;
        bool unique, two;
        int rows;
    } cases[] = {
        {"one group, unique keys (row order kept)", true, false, 60},
        {"one group with peers and NULL keys", false, false, 60},
        {"two groups", false, true, 60},
        {"two groups, unique keys", true, true, 45},
        {"empty input", false, true, 0},
    };
    for (const Case& c : cases)
        for (int n : FANOUT) {
            SCOPED_TRACE(std::string(c.what) + " x" + std::to_string(n));
            Rows rows = window_rows(c.unique, c.rows);
            Outcome o;
            // The jobs are made and run in the server. The answer is worked out and compared
            // outside, once the rows have come back as text.
            ASSERT_TRUE(on_server([&] {
                // n is the number of producers the window job waits for. The result job waits for
                // 1, the window job itself, and not for the n producers.
                uint64_t q = next_qid();
                std::vector<DataEj*> jobs = feeders(q, n, rows);
                auto* groups = (WindGrp*)mc_alloc0(curr_mem(), sizeof(WindGrp) * 2);
                groups[0] = group1(c.unique);
                if (c.two) groups[1] = group2();
                jobs.push_back(make_job<WindowEj>(head(q), list({col(0), col(1)}), 2, c.two ? 2 : 1, groups, n));
                o = run_graph(q, jobs, 1);
            }));
            EXPECT_EQ(o.err, 0);
            std::vector<std::string> want = ref_window(rows, c.unique, c.two);
            // One group on unique keys: the rows leave in the group's order.
            if (c.unique && !c.two) EXPECT_EQ(o.rows, want);
            else EXPECT_EQ(sorted(o.rows), sorted(want));
        }
}

// A filter over the output row: a NULL result drops the row.
TEST_F(Ops2EjInproc, TheWindowFilterDropsRowsItDoesNotPass) {
    Rows rows = window_rows(true, 40);
    Outcome o;
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        std::vector<DataEj*> jobs = feeders(q, 3, rows);
        auto* groups = (WindGrp*)mc_alloc0(curr_mem(), sizeof(WindGrp));
        // group1(true) has four functions, which take columns 0 to 3 of the output row. id follows
        // at 4 and a at 5, and that is the column the filter below reads. A function added to the
        // group moves it.
        groups[0] = group1(true);
        // a <> 2, over the output column of a (NULL for a NULL a).
        jobs.push_back(make_job<WindowEj>(head(q, 0, nullptr, cmp("<>", col(5), i8(2))), list({col(0), col(1)}), 2,
                                          1, groups, 3));
        o = run_graph(q, jobs, 1);
    }));
    EXPECT_EQ(o.err, 0);
    std::vector<std::string> want;
    for (const std::string& r : ref_window(rows, true, false)) {
        // a is the last column of the row text. "-" is left out together with "2", since NULL <> 2
        // is NULL and the filter passes only what is true. The rows are compared unsorted: the
        // filter must not disturb the order of the group.
        std::string a = r.substr(r.rfind('|') + 1);
        if (a != "-" && a != "2") want.push_back(r);
    }
    EXPECT_EQ(o.rows, want);
}

// ---- hierarchies -------------------------------------------------------------------------

// Input rows: id, p1, p2 (two possible parents). CONNECT BY PRIOR id = p1
// OR PRIOR id = p2 (no key pair: the condition alone decides), or with
// keyed, PRIOR id = p1 as the key pair. Output: CONNECT_BY_ROOT id, id,
// LEVEL, CONNECT_BY_ISLEAF, CONNECT_BY_ISCYCLE, PRIOR id.
enum { C_ID = HIER_COLS, C_P1, C_P2 };

// The cases fill this by position: {false, true, true} has no key pair, starts at the rows without
// p1, and uses NOCYCLE. {} is the plain hierarchy from those roots that fails on a cycle.
struct Hier {
    bool keyed = false;
    bool start = true;  // START WITH p1 IS NULL
    bool nocycle = false;
};

LevelTreeEj* ltree_job(uint64_t q, const Hier& hc, int producers) {
    // In a hierarchy row the input fields sit from HIER_COLS on, so C_ID, C_P1 and C_P2 are input
    // columns 0, 1 and 2. The nodes made by make_ltree_col read the row itself, those of
    // make_prior_col its parent.
    Eval* ltree_id = make_ltree_col(curr_mem(), C_ID, TYPE_I8);
    Eval* prior_id = make_prior_col(curr_mem(), C_ID, TYPE_I8);
    Eval* cb = cmp("=", prior_id, make_ltree_col(curr_mem(), C_P1, TYPE_I8));
    // With the key pair the condition stays the same single equality, so p2 is ignored on both
    // ways. Without it the second parent is tested too, and the condition alone has to find the
    // children.
    if (!hc.keyed) {
        cb = make_bool_or(curr_mem(), cb, cmp("=", make_prior_col(curr_mem(), C_ID, TYPE_I8),
                                              make_ltree_col(curr_mem(), C_P2, TYPE_I8)));
        cb->type = TYPE_BOOL;
    }
    // START WITH is tested on an input row, before it has a place in the hierarchy, hence the
    // plain column 1 (p1). Without a condition each row becomes a root.
    Eval* sw = hc.start ? make_isnul(curr_mem(), col(1)) : nullptr;
    if (sw) sw->type = TYPE_BOOL;
    Eval** projs = list({make_connect_by_root(curr_mem(), C_ID, TYPE_I8), ltree_id,
                         make_ltree_col(curr_mem(), HIER_LEVEL, TYPE_I4), make_ltree_col(curr_mem(), HIER_ISLEAF, TYPE_I4),
                         make_ltree_col(curr_mem(), HIER_ISCYCLE, TYPE_I4),
                         make_prior_col(curr_mem(), C_ID, TYPE_I8)});
    // The two key lists are passed in any case; the count of 0 is what switches the key pair off.
    int k = hc.keyed ? 1 : 0;
    return make_job<LevelTreeEj>(head(q, 6, projs), list({col(0), col(1), col(2)}), 3,
                                 list({make_prior_col(curr_mem(), C_ID, TYPE_I8)}),
                                 list({make_ltree_col(curr_mem(), C_P1, TYPE_I8)}), k, cb, sw, nullptr, hc.nocycle,
                                 producers);
}

// The SQL answer: every root's hierarchy, a row attached under every parent
// it is reached through unless it lies on that parent's own ancestor chain
// (a cycle: 1152, or the parent marked with NOCYCLE); 1153 once a level of
// 1023 is reached.
struct HierAnswer {
    std::vector<std::string> rows;
    int err = 0;
};
HierAnswer ref_hier(const Rows& in, const Hier& hc) {
    HierAnswer a;
    // A NULL parent matches no row. A row that names the same parent in p1 and p2 is one child of
    // it, not two, as the two tests are joined by an OR. The id itself must not be NULL.
    auto child_of = [&](const Row& p, const Row& c) {
        return (c[1] && *c[1] == *p[0]) || (!hc.keyed && c[2] && *c[2] == *p[0]);
    };
    // chain holds the input positions from the root down to the current row. It is shared by all
    // calls, so each push below has its pop, and the chain is as the caller left it on return.
    std::function<void(int64_t, std::vector<size_t>&, int)> walk = [&](int64_t root, std::vector<size_t>& chain,
                                                                          int level) {
        if (a.err) return;
        // Tested before the row is added, so a chain of 1022 rows gives its 1022 levels and one
        // more row makes the whole query fail.
        if (level >= 1023) {
            a.err = 1153;
            return;
        }
        size_t me = chain.back();
        bool leaf = true, cycle = false;
        // The children are collected before any is walked, because the leaf and cycle marks of the
        // row depend on all of them and the row is added ahead of its children.
        std::vector<size_t> kids;
        for (size_t j = 0; j < in.size(); j++) {
            if (!child_of(in[me], in[j])) continue;
            // A child that is already on the chain closes a cycle. With NOCYCLE it is left out and
            // does not count as a child, so a row can be a leaf and marked at once: from root 2 in
            // the cycle data, the path 2, 3, 1 ends at row 1, whose one child is 2 again, and
            // gives "2|1|3|1|1|3".
            if (std::find(chain.begin(), chain.end(), j) != chain.end()) {
                if (!hc.nocycle) {
                    a.err = 1152;
                    return;
                }
                cycle = true;
                continue;
            }
            leaf = false;
            kids.push_back(j);
        }
        // The id of the row above on the chain; a root has none and gives NULL.
        V prior = chain.size() > 1 ? in[chain[chain.size() - 2]][0] : N;
        a.rows.push_back(show({root, in[me][0], level, leaf ? 1 : 0, cycle ? 1 : 0, prior}));
        for (size_t j : kids) {
            chain.push_back(j);
            walk(root, chain, level + 1);
            chain.pop_back();
        }
    };
    for (size_t i = 0; i < in.size(); i++)
        if (!hc.start || !in[i][1]) {
            std::vector<size_t> chain = {i};
            walk(*in[i][0], chain, 1);
        }
    // After an error the rows found so far are no answer, so just the error number is kept.
    if (a.err) a.rows.clear();
    return a;
}

// From roots 1 and 10 the diamond gives ten rows: 4 and 5 appear twice below 1, once through 2 and
// once through 3, and 6 appears below both roots. With the key pair p2 does not count, so 4 comes
// through 2 alone, 6 is below 1 alone, and seven rows are left.
TEST_F(Ops2EjInproc, HierarchyJobsMatchTheSerialHierarchy) {
    // 1 and 10 roots; 4 is reached through 2 and through 3 (a diamond);
    // 5 below 4; 6 below 1 and 10 (two roots).
    Rows diamond = {{1, N, N}, {2, 1, N}, {3, 1, N}, {4, 2, 3}, {5, 4, N}, {6, 1, 10}, {10, N, N}};
    // 1 is also a child of 3: a cycle 1 -> 2 -> 3 -> 1.
    Rows cycle = {{1, N, 3}, {2, 1, N}, {3, 2, N}, {4, 3, N}};
    Rows chain_ok, chain_deep;
    // The parent of row i is row i-1, so row i is on level i. The two chains differ by one row and
    // lie on either side of the depth limit.
    for (int i = 1; i <= 1023; i++) {
        Row r = {i, i == 1 ? N : V(i - 1), N};
        if (i <= 1022) chain_ok.push_back(r);
        chain_deep.push_back(r);
    }
    struct Case {
        const char* what;
        Rows rows;
        Hier h;
    } cases[] = {
        {"a diamond attached under both parents", diamond, {}},
        {"a diamond, the key pair and the condition", diamond, {true, true, false}},
        {"every row a root", diamond, {false, false, false}},
        {"a cycle", cycle, {}},
        {"a cycle with NOCYCLE", cycle, {false, true, true}},
        {"a cycle with NOCYCLE, every row a root", cycle, {false, false, true}},
        {"1022 levels", chain_ok, {true, true, false}},
        {"1023 levels", chain_deep, {true, true, false}},
        {"empty input", {}, {}},
    };
    for (const Case& c : cases)
        for (int n : FANOUT) {
            SCOPED_TRACE(std::string(c.what) + " x" + std::to_string(n));
            Outcome o;
            ASSERT_TRUE(on_server([&] {
                uint64_t q = next_qid();
                std::vector<DataEj*> jobs = feeders(q, n, c.rows);
                jobs.push_back(ltree_job(q, c.h, n));
                o = run_graph(q, jobs, 1);
            }));
            // The rows are compared only where no error is expected, and sorted: the order among
            // children is not part of the answer here.
            HierAnswer want = ref_hier(c.rows, c.h);
            EXPECT_EQ(o.err, want.err);
            if (!want.err) EXPECT_EQ(sorted(o.rows), sorted(want.rows));
        }
}

// A producer that fails ends the window and hierarchy jobs with its error;
// no job of the query is left.
TEST_F(Ops2EjInproc, AFailedProducerFailsTheJobItFeeds) {
    Rows rows = window_rows(false, 200);
    for (int kind = 0; kind < 2; kind++) {
        SCOPED_TRACE(kind == 0 ? "window" : "hierarchy");
        Outcome o;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            // Of the 200 rows, producer 1 gets 67, so it fails in the middle of its share with 20
            // rows sent, while the two others send theirs to the end or are cancelled.
            std::vector<DataEj*> jobs = feeders(q, 3, rows);
            ((FeedEj*)jobs[1])->fail_after = 20;
            if (kind == 0) {
                auto* groups = (WindGrp*)mc_alloc0(curr_mem(), sizeof(WindGrp));
                groups[0] = group1(false);
                jobs.push_back(make_job<WindowEj>(head(q), list({col(0), col(1)}), 2, 1, groups, 3));
            } else {
                // The window rows serve here as id, p1 and p2; what hierarchy they would form does
                // not matter, as the error comes first.
                jobs.push_back(ltree_job(q, Hier{}, 3));
            }
            o = run_graph(q, jobs, 1);
        }));
        EXPECT_EQ(o.err, ERR_DATA_FORMAT);
        // Not a single row may come out ahead of the error: neither job may give rows before its
        // input is complete.
        EXPECT_TRUE(o.rows.empty());
    }
}

// ---- table functions ----------------------------------------------------------------------

TEST_F(Ops2EjInproc, TableFunctionJobsStreamTheMembers) {
    auto cell = [](int64_t v) {
        LMVar c{};
        set_i8(&c, v);
        return c;
    };
    // The collection is made by a function, so that it is built inside the server run and not when
    // the table of cases is set up. members is true when the elements are records whose fields are
    // the columns; otherwise the element itself is column 0. cols is the width of the row,
    // proj_cols the columns sent on.
    struct Case {
        const char* what;
        std::function<PlsObj*()> make;
        bool members;
        int cols;
        std::vector<int> proj_cols;
        bool filter;  // col 0 <> 3
        std::vector<std::string> want;
    } cases[] = {
        {"a VARRAY of five",
         [&] {
             PlsObj* v = make_pls_varray(5, false, TYPE_I8);
             // The members must exist before they can be set, so the collection is first extended
             // to five. They are numbered from 1.
             varray_append(v, 5, false);
             for (int i = 1; i <= 5; i++) {
                 LMVar c = cell(i * 10);
                 set_varray_member(v, i, &c, 0);
             }
             return v;
         },
         false, 1, {0}, false, {"10", "20", "30", "40", "50"}},
        {"a VARRAY through a filter",
         [&] {
             PlsObj* v = make_pls_varray(5, false, TYPE_I8);
             varray_append(v, 5, false);
             for (int i = 1; i <= 5; i++) {
                 LMVar c = cell(i);
                 set_varray_member(v, i, &c, 0);
             }
             return v;
         },
         false, 1, {0}, true, {"1", "2", "4", "5"}},
        {"a nested table with member 3 deleted",
         [&] {
             PlsObj* t = make_pls_tab(5, false, TYPE_I8);
             tab_append(t, 5, false);
             for (int i = 1; i <= 5; i++) {
                 LMVar c = cell(i);
                 set_tab_member(t, i, &c, 0);
             }
             // Leaves a gap in the numbering, and the job has to step over it: members 4 and 5
             // still come out, and no NULL row stands in for 3.
             del_tab_member1(t, 3);
             return t;
         },
         false, 1, {0}, false, {"1", "2", "4", "5"}},
        {"records of 70 fields, one NULL",
         [&] {
             PlsObj* v = make_pls_varray(3, false, 0);
             varray_append_r(v, 70, 3, false);
             for (int i = 1; i <= 3; i++) {
                 // The fields are written in place in the record that the append made. Field k of
                 // record i is i * 100 + k, so columns 0, 64 and 69 of record 1 are 100, 164 and
                 // 169.
                 auto* r = (PlsRecord*)nth_varray_member(v, i)->value.ptr;
                 for (int k = 0; k < 70; k++) set_i8(&pls_fields(r)[k], i * 100 + k);
             }
             LMVar null{};
             SetNull(&null);
             // A record that is NULL as a whole gives no row, so the answer goes from record 1 to
             // record 3.
             set_varray_member(v, 2, &null, 0);
             return v;
         },
         true, 70, {0, 64, 69}, false, {"100|164|169", "300|364|369"}},
        {"no collection", [] { return (PlsObj*)nullptr; }, false, 1, {0}, false, {}},
        {"an empty VARRAY", [] { return make_pls_varray(4, false, TYPE_I8); }, false, 1, {0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            std::vector<Eval*> projs;
            for (int pc : c.proj_cols) projs.push_back(col(pc));
            EjHead h = head(q, (int)projs.size(), list(projs), c.filter ? cmp("<>", col(0), i8(3)) : nullptr);
            // This job has no producers: its input is the collection, and it is itself the one
            // producer of the result. A null or empty collection must end the stream without rows
            // and without an error.
            o = run_graph(q, {make_job<FuncTEj>(h, c.make(), c.members, c.cols)}, 1);
        }));
        EXPECT_EQ(o.err, 0);
        // Compared unsorted, as the members have to come out in index order.
        EXPECT_EQ(o.rows, c.want);
    }
}

// ---- WITH queries -----------------------------------------------------------------------

// The shared area cut to about 120 KB: 10,000 rows of a WITH query go to
// the file.
struct SmallArea {
    // The limit belongs to the whole program, so the old value is saved before the constructor
    // changes it and comes back in the destructor, also when an assertion or an error leaves the
    // body early. The + 1 keeps the limit at one buffer or more.
    int32_t once = max_sga_once;
    SmallArea() { max_sga_once = 120000 / sga_buff_len + 1; }
    ~SmallArea() { max_sga_once = once; }
};

// A WITH query's operator as its distributed form makes it: `feeds` jobs at
// step 10 dealing the rows out to the WITH-query jobs in turn.
struct FeedPlan : Scan {
    Rows rows;
    int feeds = 2;
    int fail_after = -1;
    FeedPlan() : Scan(0, sizeof(ScanWork)) {}
    // Registers the producers without firing them. Each is also added to jobs, from which the
    // caller fires them, or cancels them if something later fails. The return value is the number
    // of producers the target step has to wait for.
    int32_t run(char*, uint64_t q, int32_t n, PE* pes, uint16_t aim, PE to, int32_t mode, int32_t, Eval**,
                XVector<EjeNode>& jobs, XVector<EjeNode>*) override {
        for (int i = 0; i < feeds; i++) {
            uint32_t single = (uint32_t)to.node_id | (uint32_t)to.unit << 16;
            FeedEj* f = make_job<FeedEj>(q, (uint16_t)10, (uint8_t)i, aim, (int)n, pes, (uint8_t)mode, single);
            for (size_t r = (size_t)i; r < rows.size(); r += (size_t)feeds) f->rows.push_back(rows[r]);
            // Only the first producer gets the failure; the others run normally and must be ended
            // by the error of this one.
            if (i == 0) f->fail_after = fail_after;
            reg_ejector(f);
            jobs.add(EjeNode{(uint16_t)my_node_id, (uint16_t)10, (uint8_t)i});
        }
        return feeds;
    }
};

WithQry* with_qry(FeedPlan* plan) {
    // The operator is built in the memory of the current context, so nobody deletes it. 15 is the
    // step of the jobs that keep the rows, the number by which the tests look them up.
    return new (mc_alloc0(curr_mem(), sizeof(WithQry))) WithQry(curr_mem(), 2, list({col(0), col(1)}), plan, 15);
}

int with_jobs_left(uint64_t q, int n) {
    int left = 0;
    for (int u = 0; u < n; u++) left += get_data_ej(q, 15, (uint8_t)u) ? 1 : 0;
    return left;
}

// Kept on every element (in memory and in the file) and read there by two
// references at once: each reference gives every row once.
TEST_F(Ops2EjInproc, AWithQueryIsKeptOncePerElementAndReadByEachReference) {
    for (bool spill : {false, true})
        for (int n : {1, 2, 4}) {
            SCOPED_TRACE(std::string(spill ? "spilled" : "in memory") + " x" + std::to_string(n));
            Rows rows;
            // 40000 rows leave 10,000 for each element when dealt out evenly over four, enough to
            // go to the file under SmallArea. The 300 rows stay in memory.
            int count = spill ? 40000 : 300;
            for (int i = 0; i < count; i++) rows.push_back({i, i % 7 == 0 ? N : V(i * 3)});
            Outcome o;
            // spilled means "as this case expects": it starts true and is cleared by the first
            // element whose state differs, so the cases in memory also check that nothing went to
            // the file.
            bool spilled = true, dropped = false;
            ASSERT_TRUE(on_server([&] {
                // The limit is cut only for the spilled cases. The optional holds the cut while
                // the rows are kept and read.
                std::optional<SmallArea> small;
                if (spill) small.emplace();
                uint64_t q = next_qid();
                auto* plan = new (mc_alloc0(curr_mem(), sizeof(FeedPlan))) FeedPlan();
                plan->rows = rows;
                WithQry* wq = with_qry(plan);
                PE* pes = pes_of(n);
                // When this returns, the rows are kept on all n elements, which the loop below
                // checks before any reference is made.
                ej_with_prepare(wq, nullptr, q, n, pes);
                for (int u = 0; u < n; u++) {
                    auto* j = (WithQryEj*)get_data_ej(q, 15, (uint8_t)u);
                    ASSERT_TRUE(j && j->prepared);
                    spilled = spilled && j->spilled() == spill;
                }
                std::vector<DataEj*> refs;
                // Two references as steps 21 and 22, each with a job on every element, all reading
                // the same kept rows. They send column 1 before column 0, so the expected rows are
                // turned round too.
                for (uint16_t step : {21, 22}) {
                    EjHead h = head(q, 2, list({col(1), col(0)}));
                    h.step = step;
                    h.pe_num = n;
                    h.pes = pes;
                    rmc_cre_with_ref_ej(nullptr, h, 15);
                    for (int u = 0; u < n; u++) {
                        DataEj* j = get_data_ej(q, step, (uint8_t)u);
                        ASSERT_TRUE(j && j->type == EJ_WITH_REF);
                        // The creation request has registered the job, and run_graph registers
                        // what it is given, so the job is taken out first. The same is done with
                        // every job made by a request or by an operator.
                        unreg_ejector(j);
                        refs.push_back(j);
                    }
                }
                o = run_graph(q, refs, 2 * n);
                // Comes after the run, because the references read from the jobs that this drops.
                ej_with_clean(wq, q, n, pes);
                dropped = with_jobs_left(q, n) == 0;
                small.reset();
            }));
            EXPECT_EQ(o.err, 0);
            EXPECT_TRUE(spilled);
            EXPECT_TRUE(dropped);
            std::vector<std::string> want;
            // Each row is expected twice, once from each reference, whatever the number of
            // elements.
            for (int k = 0; k < 2; k++)
                for (const Row& r : rows) want.push_back(show({r[1], r[0]}));
            EXPECT_EQ(sorted(o.rows), sorted(want));
        }
}

// Two readers of one spilled job, interleaved: each goes on from where it
// stopped, whatever the other read in between.
TEST_F(Ops2EjInproc, ReadersOfASpilledWithQueryKeepTheirOwnPositions) {
    std::vector<int64_t> a, b;
    bool spilled = false;
    ASSERT_TRUE(on_server([&] {
        SmallArea small;
        uint64_t q = next_qid();
        auto* plan = new (mc_alloc0(curr_mem(), sizeof(FeedPlan))) FeedPlan();
        // With one producer and one element the rows are kept in the order in which they were
        // sent, so the reads can be compared with 0 to 19999 without sorting.
        plan->feeds = 1;
        for (int i = 0; i < 20000; i++) plan->rows.push_back({i, i});
        WithQry* wq = with_qry(plan);
        PE* pes = pes_of(1);
        ej_with_prepare(wq, nullptr, q, 1, pes);
        auto* j = (WithQryEj*)get_data_ej(q, 15, 0);
        ASSERT_TRUE(j);
        spilled = j->spilled();
        // A reader consists of a variable that holds what it has read and a position, -1 before
        // the first row. The job is handed both on each call, so that two readers do not disturb
        // each other.
        LMVar ca{}, cb{};
        int64_t pa = -1, pb = -1;
        auto first = [](const SRow* r) {
            LMVar c{};
            srow_get_col(r, 0, &c);
            return c.value.i8;
        };
        // The first reader stops after rows 0, 1 and 2, the second reads all 20000, then the first
        // goes on. A position shared by the two would end the first after three rows, or make it
        // repeat some.
        for (int i = 0; i < 3; i++) a.push_back(first(j->next_row(&ca, pa)));
        while (const SRow* r = j->next_row(&cb, pb)) b.push_back(first(r));
        while (const SRow* r = j->next_row(&ca, pa)) a.push_back(first(r));
        // Both variables are released while the job they read from still exists; only then is the
        // query dropped.
        ReleaseVar(&ca);
        ReleaseVar(&cb);
        ej_with_clean(wq, q, 1, pes);
    }));
    EXPECT_TRUE(spilled);
    std::vector<int64_t> want(20000);
    for (int i = 0; i < 20000; i++) want[(size_t)i] = i;
    EXPECT_EQ(a, want);
    EXPECT_EQ(b, want);
}

// A producer that fails while the WITH query is kept, or an element on a
// node that is not there: the statement fails with that error, and no job
// of the query is left once it is cleaned.
TEST_F(Ops2EjInproc, AFailedWithQueryFailsTheStatement) {
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c == 0 ? "a producer fails" : "an element on a dead node");
        // left starts as true, so a body that ends early counts as a failure and not as a query
        // without jobs.
        int err = 0;
        bool left = true;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            auto* plan = new (mc_alloc0(curr_mem(), sizeof(FeedPlan))) FeedPlan();
            for (int i = 0; i < 3000; i++) plan->rows.push_back({i, i});
            // The producer that fails has 1500 of the 3000 rows, so it stops well inside its
            // share.
            if (c == 0) plan->fail_after = 100;
            WithQry* wq = with_qry(plan);
            PE* pes = pes_of(2);
            if (c == 1) pes[1].node_id = 77;
            try {
                ej_with_prepare(wq, nullptr, q, 2, pes);
            } catch (const LMEx&) {
                err = curr_thd()->err_index;
            }
            // Called after a failed preparation as well: some of the jobs may exist on some of the
            // elements by then.
            ej_with_clean(wq, q, 2, pes);
            // The jobs may still be on their way out when the call above returns, so their end is
            // awaited. The two producers at step 10 are looked for along with the keeping jobs.
            left = !eventually([&] {
                return with_jobs_left(q, 2) == 0 && !get_data_ej(q, 10, 0) && !get_data_ej(q, 10, 1);
            });
        }));
        EXPECT_EQ(err, c == 0 ? ERR_DATA_FORMAT : 1125);
        EXPECT_FALSE(left) << "a job of the failed WITH query is left";
    }
}

// ---- the operators' distributed forms ---------------------------------------------------

// The rows an operator's distributed form makes, sent to a result job.
Outcome run_op(Scan* op, uint64_t q, int n) {
    Outcome out;
    PE* pes = pes_of(n);
    XVector<EjeNode> jobs;
    int32_t producers = 0;
    try {
        // The operator registers its jobs and says how many of them send to step 30, which is what
        // the result job needs to know. An operator with no distributed form raises its error
        // here.
        producers = op->run(nullptr, q, n, pes, 30, PE{(uint16_t)my_node_id, 0, 0}, EJM_SINGLE, 0, nullptr, jobs,
                            nullptr);
    } catch (const LMEx&) {
        out.err = curr_thd()->err_index;
        // Some jobs may have been registered before the error; jobs lists them, so they can be
        // cancelled.
        cancel_ejectors(jobs, n, pes, q);
        jobs.clear();
        return out;
    }
    std::vector<DataEj*> made;
    for (int32_t i = 0; i < jobs.count; i++) {
        DataEj* j = get_data_ej(q, jobs[i].step, jobs[i].lpu);
        EXPECT_TRUE(j);
        if (!j) return out;
        unreg_ejector(j);
        made.push_back(j);
    }
    jobs.clear();
    return run_graph(q, made, producers);
}

// A plan input whose distributed form feeds the operator's job.
FeedPlan* input_of(const Rows& rows, int feeds) {
    auto* plan = new (mc_alloc0(curr_mem(), sizeof(FeedPlan))) FeedPlan();
    plan->rows = rows;
    plan->feeds = feeds;
    // The number of columns of the input. It cannot be read from an empty input, for which 3 is
    // taken. The step has to be 10, the one under which FeedPlan::run registers its producers.
    plan->target_num = rows.empty() ? 3 : (int32_t)rows[0].size();
    plan->step = 10;
    return plan;
}

// The window and hierarchy operators and a WITH reference run as their
// jobs: the SQL answers, over 1 to 4 producers.
TEST_F(Ops2EjInproc, OperatorsRunAsTheirJobs) {
    Rows wrows = window_rows(false, 50);
    Rows diamond = {{1, N, N}, {2, 1, N}, {3, 1, N}, {4, 2, 3}, {5, 4, N}, {6, 1, 10}, {10, N, N}};
    for (int n : {1, 2, 4}) {
        SCOPED_TRACE("x" + std::to_string(n));
        Outcome w, h, r, sib;
        ASSERT_TRUE(on_server([&] {
            auto* groups = (WindGrp*)mc_alloc0(curr_mem(), sizeof(WindGrp) * 2);
            groups[0] = group1(false);
            groups[1] = group2();
            auto* win = new (mc_alloc0(curr_mem(), sizeof(Window)))
                Window(input_of(wrows, n), list({col(0), col(1)}), 2, groups, 2, 20, 1);
            w = run_op(win, next_qid(), n);

            uint64_t q = next_qid();
            // A model job that is neither registered nor run: it saves building the expressions a
            // second time. The operator below is made from them before drop_job gives the model
            // up, and m is not used after that.
            LevelTreeEj* model = ltree_job(q, Hier{}, 1);
            LevelTree* m = model->op;
            auto* lt = new (mc_alloc0(curr_mem(), sizeof(LevelTree)))
                LevelTree(input_of(diamond, n), m->fields, m->field_count, m->parent_keys, m->child_keys,
                          m->key_count, m->connect_by, m->start_with, nullptr, nullptr, model->projs, model->proj_num,
                          nullptr, false, 20, 1);
            drop_job(model);
            h = run_op(lt, next_qid(), n);
            CmpItem* sk = items({{0, 1}});
            // The same operator runs a second time under a new query id, now with an order among
            // siblings, which its distributed form refuses.
            lt->sibling_keys = sk;
            sib = run_op(lt, next_qid(), n);

            q = next_qid();
            PE* pes = pes_of(n);
            WithQry* wq = with_qry(input_of(wrows, n));
            ej_with_prepare(wq, nullptr, q, n, pes);
            auto* ref = new (mc_alloc0(curr_mem(), sizeof(WithRef))) WithRef(curr_mem(), 2, wq, 21, 1);
            // The reference runs under the query id used for the preparation, since the kept rows
            // are found by it; the other operators each take a new one.
            r = run_op(ref, q, n);
            ej_with_clean(wq, q, n, pes);
        }));
        EXPECT_EQ(w.err, 0);
        EXPECT_EQ(sorted(w.rows), sorted(ref_window(wrows, false, true)));
        EXPECT_EQ(h.err, 0);
        EXPECT_EQ(sorted(h.rows), sorted(ref_hier(diamond, Hier{}).rows));
        EXPECT_EQ(sib.err, ERR_NO_SUPPORT) << "ORDER SIBLINGS BY stays serial";
        EXPECT_EQ(r.err, 0);
        std::vector<std::string> want;
        for (const Row& x : wrows) want.push_back(show({x[0], x[1]}));
        EXPECT_EQ(sorted(r.rows), sorted(want));
    }
}

// ---- creation requests ------------------------------------------------------------------

// A hierarchy job made by the multi-node request on two units and a window
// job by the single-node request work as those made here; the sub-query,
// limit and chain requests build jobs that give the SQL answer.
TEST_F(Ops2EjInproc, CreationRequestsBuildWorkingJobs) {
    Rows diamond = {{1, N, N}, {2, 1, N}, {3, 1, N}, {4, 2, 3}, {5, 4, N}};
    // The request makes a job on both units, and each round feeds another of the two, so both are
    // shown to work and not just the first.
    for (int unit : {0, 1}) {
        SCOPED_TRACE("hierarchy job on unit " + std::to_string(unit));
        Outcome o;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            LevelTreeEj* model = ltree_job(q, Hier{}, 2);  // the expressions to send
            EjHead h = head(q, model->proj_num, model->projs);
            h.pe_num = 2;
            h.pes = pes_of(2);
            MsgWriter w;
            w.begin(49);
            ej_put_head(nullptr, w, h, EJ_RMC);
            LevelTree* op = model->op;
            ej_put_ltree(nullptr, w, op->fields, op->field_count, op->parent_keys, op->child_keys, op->key_count,
                         op->connect_by, op->start_with, op->hier_filter, op->nocycle, 2);
            rmc_cre_job(h.pes, 2, RMC_CRE_LTREE_EJ, w);
            drop_job(model);
            DataEj* jobs[2] = {get_data_ej(q, 20, 0), get_data_ej(q, 20, 1)};
            ASSERT_TRUE(jobs[0] && jobs[1]);
            // The job of the other unit is not fed: it leaves unstarted.
            drop_job(jobs[1 - unit]);
            unreg_ejector(jobs[unit]);
            // The producers aim at the unit whose job was kept; the other one has been dropped and
            // could not take rows.
            std::vector<DataEj*> all = feeders(q, 2, diamond, unit);
            all.push_back(jobs[unit]);
            o = run_graph(q, all, 1);
        }));
        EXPECT_EQ(o.err, 0);
        EXPECT_EQ(sorted(o.rows), sorted(ref_hier(diamond, Hier{}).rows));
    }

    Rows rows = window_rows(false, 30);
    Outcome o;
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        auto* groups = (WindGrp*)mc_alloc0(curr_mem(), sizeof(WindGrp) * 2);
        groups[0] = group1(false);
        groups[1] = group2();
        MsgWriter w;
        w.begin(46);
        ej_put_head(nullptr, w, head(q), EJ_RFC);
        ej_put_window(nullptr, w, list({col(0), col(1)}), 2, 2, groups, 3);
        rfc_cre_job(PE{(uint16_t)my_node_id, 0, 0}, RFC_CRE_WINDOW_EJ, w);
        DataEj* j = get_data_ej(q, 20, 0);
        // The request has made the job and registered it under step 20 and unit 0, the values in
        // its head.
        ASSERT_TRUE(j);
        unreg_ejector(j);
        std::vector<DataEj*> all = feeders(q, 3, rows);
        all.push_back(j);
        o = run_graph(q, all, 1);
    }));
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(sorted(o.rows), sorted(ref_window(rows, false, true)));

    Rows ten;
    for (int i = 1; i <= 10; i++) ten.push_back({i, i * 10});
    // The sub-query job: its rows while col 0 <= 3 passes, continuation
    // col 0 < 5 (reading stops at 5), projected as col 1, col 0.
    struct LimitCase {
        // Offset 3 and count 4 skip rows 1 to 3 and give 4 to 7. A count of -1 means no limit, so
        // offset 8 leaves the last two rows. A count of 0 gives nothing, and the job still has to
        // end although rows are sent to it.
        int offset, count;
        std::vector<std::string> want;
    } limits[] = {
        {3, 4, {"4|40", "5|50", "6|60", "7|70"}},
        {8, -1, {"9|90", "10|100"}},
        {0, 0, {}},
    };
    for (const LimitCase& l : limits) {
        SCOPED_TRACE("limit " + std::to_string(l.count) + " offset " + std::to_string(l.offset));
        Outcome lo;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            MsgWriter w;
            w.begin(46);
            // The limit goes in front of the head, as the step to attach to does in a chain
            // request. In the window, hierarchy and sub-query requests the head comes first.
            ej_put_limit(w, l.offset, l.count, 1);
            ej_put_head(nullptr, w, head(q), EJ_RFC);
            rfc_cre_job(PE{(uint16_t)my_node_id, 0, 0}, RFC_CRE_LIMIT_SCAN_EJ, w);
            DataEj* j = get_data_ej(q, 20, 0);
            ASSERT_TRUE(j && j->type == EJ_LIMIT_SCAN);
            unreg_ejector(j);
            // One producer, so the rows arrive in order and it is certain which ones the offset
            // skips.
            std::vector<DataEj*> all = feeders(q, 1, ten);
            all.push_back(j);
            lo = run_graph(q, all, 1);
        }));
        EXPECT_EQ(lo.err, 0);
        EXPECT_EQ(lo.rows, l.want);
    }

    for (bool chain : {false, true}) {
        SCOPED_TRACE(chain ? "chained sub-query step" : "sub-query job");
        Outcome so;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            MsgWriter w;
            w.begin(46);
            // The conditions read the row that is sent out, not the input row: col(1) is its
            // second column, which is input column 0. The rows 1, 2 and 3 pass and leave as
            // "10|1", "20|2" and "30|3".
            EjHead h = head(q, 2, list({col(1), col(0)}), cmp("<=", col(1), i8(3)));
            std::vector<DataEj*> all = feeders(q, 1, ten);
            if (chain) {
                // Attached to the producer itself: its rows go through the
                // step, which sends them to the result job.
                reg_ejector(all[0]);
                // The request finds its host by query, step 10 and unit 0, so the producer has to
                // be registered at this point; it is taken out again before run_graph. No job
                // exists at step 20 here: the rows leave through the attached step 21.
                h.step = 21;
                ej_put_chain(w, q, 10, 0);
                ej_put_head(nullptr, w, h, EJ_RFC);
                rfc_cre_job(PE{(uint16_t)my_node_id, 0, 0}, RFC_CRE_SUBQRY_CHAIN, w);
                unreg_ejector(all[0]);
                ASSERT_TRUE(all[0]->chained && all[0]->chained->type == EJ_CHAINED);
            } else {
                ej_put_head(nullptr, w, h, EJ_RFC);
                ej_put_subqry(nullptr, w, cmp("<", col(1), i8(5)), 1);
                rfc_cre_job(PE{(uint16_t)my_node_id, 0, 0}, RFC_CRE_SUBQRY_EJ, w);
                DataEj* j = get_data_ej(q, 20, 0);
                ASSERT_TRUE(j && j->type == EJ_SUB_QRY);
                unreg_ejector(j);
                all.push_back(j);
            }
            so = run_graph(q, all, 1);
        }));
        EXPECT_EQ(so.err, 0);
        EXPECT_EQ(so.rows, (std::vector<std::string>{"10|1", "20|2", "30|3"}));
    }
}

// The multi-node chain request goes once per element, nodes repeated: a
// sub-query step is attached to the job of each unit; a unit that holds
// no job of the step is refused with 1155.
TEST_F(Ops2EjInproc, TheMultiNodeChainAttachesToEachUnitsJob) {
    Rows ten;
    for (int i = 1; i <= 10; i++) ten.push_back({i, i * 10});
    Outcome o;
    int missing = 0;
    bool untouched = false;
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        std::vector<DataEj*> hosts = feeders(q, 2, ten);
        for (DataEj* h : hosts) reg_ejector(h);
        // The filter reads the step's own row: col 1 is the first column sent.
        EjHead h = head(q, 2, list({col(1), col(0)}), cmp("<=", col(1), i8(6)));
        h.step = 21;
        // The two elements differ only in their unit. Each host must get a step with its own unit
        // number, and not the first host both steps.
        PE* units = pes_of(2);
        rmc_cre_subqry_chain(units, 2, nullptr, h, 10);
        for (DataEj* host : hosts) unreg_ejector(host);
        ASSERT_TRUE(hosts[0]->chained && hosts[1]->chained);
        EXPECT_EQ(hosts[0]->chained->lpu, 0);
        EXPECT_EQ(hosts[1]->chained->lpu, 1);
        // Both hosts are producers of the result, through the steps attached to them, so the
        // reader waits for two ends of stream.
        o = run_graph(q, hosts, 2);

        uint64_t q2 = next_qid();
        std::vector<DataEj*> lone = feeders(q2, 1, ten);
        reg_ejector(lone[0]);
        PE* other = pes_of(2);
        // No job of step 10 runs on unit 5. The request must fail there and must not fall back to
        // the job on unit 0, which is checked by its chained pointer.
        other[0].unit = 5;
        try {
            EjHead h2 = head(q2, 2, list({col(1), col(0)}));
            h2.step = 21;
            rmc_cre_subqry_chain(other, 1, nullptr, h2, 10);
        } catch (const LMEx&) {
            missing = curr_thd()->err_index;
        }
        untouched = lone[0]->chained == nullptr;
        // This producer was registered but is not run, so it has to be dropped by hand.
        drop_job(lone[0]);
    }));
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(sorted(o.rows), sorted({"10|1", "20|2", "30|3", "40|4", "50|5", "60|6"}));
    EXPECT_EQ(missing, 1155);
    EXPECT_TRUE(untouched);
}

// Malformed requests are answered with an error and leave no job.
TEST_F(Ops2EjInproc, MalformedCreationRequestsAreRefused) {
    // Writes the fields of a hierarchy request one by one instead of through ej_put_ltree, so that
    // a single one can be wrong. nocycle is a byte and not a bool so that 2 can be sent.
    auto good_ltree = [](MsgWriter& w, int p, bool with_cb, uint8_t nocycle, int producers) {
        Eval* id = make_prior_col(curr_mem(), C_ID, TYPE_I8);
        Eval* cb = with_cb ? cmp("=", id, make_ltree_col(curr_mem(), C_P1, TYPE_I8)) : nullptr;
        w.put_i4(3);
        for (int c = 0; c < 3; c++) msg_put_eval(nullptr, w, col(c));
        w.put_i4(p);
        // One key pair at most is written, whatever count was announced: with p = 40 the reader
        // finds other fields where the second pair should be.
        for (int i = 0; i < p && i < 1; i++) {
            msg_put_eval(nullptr, w, make_prior_col(curr_mem(), C_ID, TYPE_I8));
            msg_put_eval(nullptr, w, make_ltree_col(curr_mem(), C_P1, TYPE_I8));
        }
        if (cb) msg_put_eval(nullptr, w, cb);
        else w.put_i2(0);
        // A zero in two bytes stands for an expression that is absent: here START WITH and the
        // filter, and above also a missing CONNECT BY.
        w.put_i2(0);
        w.put_i2(0);
        w.put_u1(nocycle);
        w.put_i4(producers);
    };
    // Group count g, the first `sent` groups written (the first spoilt).
    auto window = [](MsgWriter& w, std::function<void(WindGrp&)> spoil, int g, int sent) {
        // g is the number of groups announced and sent the number written. With 2 and 1 the fields
        // after the first group are read as the second. The groups are valid ones, of which spoil
        // changes the first before it is written.
        auto* groups = (WindGrp*)mc_alloc0(curr_mem(), sizeof(WindGrp) * 2);
        groups[0] = group1(false);
        groups[1] = group2();
        if (spoil) spoil(groups[0]);
        w.put_i4(2);
        msg_put_eval(nullptr, w, col(0));
        msg_put_eval(nullptr, w, col(1));
        w.put_i4(g);
        for (int i = 0; i < sent; i++) msg_put_wingrp(nullptr, w, &groups[i]);
        w.put_i4(1);
    };
    struct Case {
        const char* what;
        int op;
        bool rfc;
        // A window row of group1(false) has two functions and two fields, four columns, so a head
        // with 3 output expressions does not fit it; 0 sends the row as it is.
        int projs;  // output expressions in the head
        // Writes the part of the request beside the head. The group row has columns 0 to 2, so the
        // cases that use column 3 name the first one past its end.
        std::function<void(MsgWriter&)> fields;
        int want;
    } cases[] = {
        {"window without groups", RMC_CRE_WINDOW_EJ, false, 0, [&](MsgWriter& w) { window(w, nullptr, 0, 0); },
         ERR_DATA_FORMAT},
        {"window group without functions", RMC_CRE_WINDOW_EJ, false, 0,
         [&](MsgWriter& w) { window(w, [](WindGrp& g) { g.fun_count = 0; }, 1, 1); }, ERR_DATA_FORMAT},
        {"window NTILE(0)", RMC_CRE_WINDOW_EJ, false, 0,
         [&](MsgWriter& w) {
             window(w, [](WindGrp& g) { g.funs[0] = fun(WIN_NTILE); }, 1, 1);
         },
         ERR_DATA_FORMAT},
        {"window LAG without its argument", RMC_CRE_WINDOW_EJ, false, 0,
         [&](MsgWriter& w) { window(w, [](WindGrp& g) { g.funs[0] = fun(WIN_LAG); }, 1, 1); }, ERR_DATA_FORMAT},
        {"window function reading past the group row", RMC_CRE_WINDOW_EJ, false, 0,
         [&](MsgWriter& w) { window(w, [](WindGrp& g) { g.funs[0] = fun(WIN_LAG, 3); }, 1, 1); }, ERR_DATA_FORMAT},
        {"window keys past the group row", RMC_CRE_WINDOW_EJ, false, 0,
         [&](MsgWriter& w) { window(w, [](WindGrp& g) { g.keys->next->column = 3; }, 1, 1); }, ERR_DATA_FORMAT},
        {"window output count not its functions and columns", RMC_CRE_WINDOW_EJ, false, 3,
         [&](MsgWriter& w) { window(w, nullptr, 1, 1); }, ERR_DATA_FORMAT},
        {"window with more groups than the message holds", RMC_CRE_WINDOW_EJ, false, 0,
         [&](MsgWriter& w) { window(w, nullptr, 2, 1); }, ERR_DATA_FORMAT},
        {"hierarchy without CONNECT BY", RMC_CRE_LTREE_EJ, false, 6,
         [&](MsgWriter& w) { good_ltree(w, 1, false, 0, 1); }, ERR_DATA_FORMAT},
        {"hierarchy with NOCYCLE byte 2", RMC_CRE_LTREE_EJ, false, 6,
         [&](MsgWriter& w) { good_ltree(w, 1, true, 2, 1); }, ERR_DATA_FORMAT},
        {"hierarchy with more key pairs than sent", RMC_CRE_LTREE_EJ, false, 6,
         [&](MsgWriter& w) { good_ltree(w, 40, true, 0, 1); }, ERR_DATA_FORMAT},
        {"hierarchy without output expressions", RMC_CRE_LTREE_EJ, false, 0,
         [&](MsgWriter& w) { good_ltree(w, 1, true, 0, 1); }, ERR_DATA_FORMAT},
        {"hierarchy with -1 producers", RMC_CRE_LTREE_EJ, false, 6,
         [&](MsgWriter& w) { good_ltree(w, 1, true, 0, -1); }, ERR_DATA_FORMAT},
        {"sub-query cut short", RMC_CRE_SUBQRY_EJ, false, 2, [](MsgWriter& w) { w.put_i2(0); }, ERR_DATA_FORMAT},
        {"limit of count -2", RFC_CRE_LIMIT_SCAN_EJ, true, 0,
         [](MsgWriter& w) { ej_put_limit(w, 0, -2, 1); }, ERR_DATA_FORMAT},
        {"limit with an output expression", RFC_CRE_LIMIT_SCAN_EJ, true, 2,
         [](MsgWriter& w) { ej_put_limit(w, 0, 2, 1); }, ERR_DATA_FORMAT},
        {"chain to a job this node does not hold", RFC_CRE_SUBQRY_CHAIN, true, 2,
         [](MsgWriter& w) { ej_put_chain(w, 77, 10, 0); }, 1155},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1;
        bool left = true;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            Eval** projs = c.projs ? (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * (size_t)c.projs) : nullptr;
            for (int i = 0; i < c.projs; i++) projs[i] = make_ltree_col(curr_mem(), C_ID, TYPE_I8);
            EjHead h = head(q, c.projs, projs);
            h.pe_num = 2;
            h.pes = pes_of(2);
            MsgWriter w;
            w.begin(c.rfc ? 46 : 49);
            // The two kinds of request whose own fields stand in front of the head. Written the
            // other way round, the message would be refused for its order and not for the fault
            // under test.
            bool before_head = c.op == RFC_CRE_LIMIT_SCAN_EJ || c.op == RFC_CRE_SUBQRY_CHAIN;
            if (before_head) c.fields(w);
            ej_put_head(nullptr, w, h, c.rfc ? EJ_RFC : EJ_RMC);
            if (!before_head) c.fields(w);
            // The count is compared with the one after the request, which also shows a job left
            // under another step or query than the two looked up below.
            int before = ej_registered_num();
            try {
                if (c.rfc) rfc_cre_job(PE{(uint16_t)my_node_id, 0, 0}, (uint16_t)c.op, w);
                else rmc_cre_job(h.pes, 2, (uint16_t)c.op, w);
                // A request that is accepted gives 0, which none of the cases expects.
                err = 0;
            } catch (const LMEx&) {
                err = curr_thd()->err_index;
            }
            left = ej_registered_num() != before || get_data_ej(q, 20, 0) || get_data_ej(q, 20, 1);
        }));
        EXPECT_EQ(err, c.want);
        EXPECT_FALSE(left) << "a job of a refused request stays registered";
    }
}

}  // namespace
