// The index-scan jobs on a server booted in the test program: the B-tree
// range as position jobs feeding fetch jobs, and the fetch by local row
// positions, each equal to the serial table scan's rows under the same
// condition at 1, 2 and 4 jobs (deleted rows gone, NULLs kept, overlapping
// ranges giving each row once); a block a failing fetch held is released;
// the pipe and creation requests build jobs that run when fired, and a
// table of malformed requests is refused with nothing registered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "cluster/jobs/idx_ej.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/query_id.h"
#include "sql/exec/rowpos.h"
#include "sql/exec/tab_scan.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/support/cluster/test_jobs.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// ROWS is tied to literals further down: A runs from 1 to 60, the set-up deletes its 8 multiples
// of 7, and the expected sizes 48 and 11 follow from that. Changing it means working those out
// again.
enum { SYSDBA = 1, ROWS = 60 };

// Each query built by these tests takes a new id, so jobs registered for one case can't be matched
// with those of another. Jobs of the same query must share one call's result.
uint64_t next_qid() {
    static std::atomic<uint64_t> seq{31000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

// The array has one slot more than the vector and comes from zeroed memory, so it ends in a null
// pointer. Its length is still passed separately, as the 2 that goes with a_and_b().
Eval** exprs(std::vector<Eval*> v) {
    auto** e = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) e[i] = v[i];
    return e;
}

// Each call makes a new node, so two expression trees never share one. Columns are numbered from 0
// in table order.
Eval* col_a() { return make_field_val_col(curr_mem(), 0, TYPE_I4); }
Eval* col_b() { return make_field_val_col(curr_mem(), 1, TYPE_CHAR); }
Eval** a_and_b() { return exprs({col_a(), col_b()}); }

Eval* i4(int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    return make_const_node(curr_mem(), &c, TYPE_I4);
}

// The operator is looked up for two INT operands, so both sides must be INT. The result type is
// set by hand once the node is made.
Eval* cmp(const char* op, Eval* l, Eval* r) {
    Eval* e = make_oper_node(curr_mem(), get_operator(op, get_type(TYPE_I4), get_type(TYPE_I4)), l, r, nullptr);
    e->type = TYPE_BOOL;
    return e;
}

// 100 / (A - 9) > 0: raises on the row A = 9.
Eval* fails_at_nine() {
    // A = 9 gives 100 / 0, which raises. Neighbouring rows evaluate normally: A = 1 gives 100 /
    // -8, which is not above 0, and A = 10 gives 100 / 1, which is. So the error comes from one
    // row among many that can be read without trouble.
    Operator* minus = get_operator("-", get_type(TYPE_I4), get_type(TYPE_I4));
    Operator* div = get_operator("/", get_type(TYPE_I4), get_type(TYPE_I4));
    Eval* d = make_oper_node(curr_mem(), minus, col_a(), i4(9), nullptr);
    d->type = TYPE_I4;
    Eval* q = make_oper_node(curr_mem(), div, i4(100), d, nullptr);
    q->type = TYPE_I4;
    return cmp(">", q, i4(0));
}

// A one-column key: a value, or an open end (bound -1 below, +1 above).
Key* key(int32_t v, int bound = 0) {
    // The memory is zeroed, so an open end keeps a null val and v is ignored: key(0, 1) and key(5,
    // 1) build the same key.
    auto* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
    k->num = 1;
    k->cells[0].type_id = TYPE_I4;
    k->cells[0].bound = bound;
    if (!bound) {
        auto* c = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
        set_i4(c, v);
        k->cells[0].val = c;
    }
    return k;
}

// Both ends are inclusive, in the condition and in the index keys alike. INT32_MAX is a marker
// here and can't serve as a real upper bound.
struct Range {
    int32_t lo, hi;  // INT32_MAX for hi: no upper end
};

// Joins the ranges with OR for the serial scan. {1,10} and {5,15} become (A >= 1 AND A <= 10) OR
// (A >= 5 AND A <= 15); A = 8 meets both halves, yet a table scan tests the row once and gives it
// once. An empty list returns null.
Eval* in_ranges(const std::vector<Range>& rs) {
    Eval* out = nullptr;
    for (const Range& r : rs) {
        Eval* c = cmp(">=", col_a(), i4(r.lo));
        if (r.hi != INT32_MAX) c = make_bool_and(curr_mem(), c, cmp("<=", col_a(), i4(r.hi)));
        out = out ? make_bool_or(curr_mem(), out, c) : c;
    }
    return out;
}

// NULL is tested before the value is read. Its "-" can't be mistaken for data, since the B values
// start with b. The first flag picks the INT reading; otherwise the bytes are taken by length,
// with no terminator needed.
std::string show(LMVar& c, bool first) {
    if (var_is_null(&c)) return "-";
    if (first) return std::to_string(c.value.i4);
    return std::string(var_data(&c), c.len);
}

// Rows are sorted because several jobs may deliver them in any order. Duplicates are kept on
// purpose: a row given twice makes the list differ from the serial one.
std::vector<std::string> drain(EjResult* r) {
    std::vector<std::string> got;
    while (SRow* row = r->get_srow(1)) {
        std::string s;
        for (int i = 0; i < srow_cols(row); i++) {
            LMVar c{};
            srow_get_col(row, i, &c);
            s += (i ? "|" : "") + show(c, i == 0);
        }
        got.push_back(s);
    }
    std::sort(got.begin(), got.end());
    return got;
}

// Runs a job to its end on the calling thread. clear() is called on both paths, before the rethrow
// when execute() fails, so whatever the job holds through its work area is let go there. The job
// object itself stays alive and belongs to the caller.
void run_job(DataEj* j) {
    std::vector<char> work(j->work_size + 64, 0);
    try {
        j->execute(work.data());
    } catch (...) {
        j->clear(work.data());
        throw;
    }
    j->clear(work.data());
}

// Builds the end point the fetch jobs send to. producers must equal the number of jobs that send
// to this step. The result is marked started by hand, since no fire request names it, and is
// registered so that senders can find it by query and step. The caller must drop it.
EjResult* result_of(uint64_t q, uint16_t step, int32_t producers) {
    EjResult* r = make_job<EjResult>(q, step, (uint8_t)0);
    r->inputs[0].producers = producers;
    r->started = 1;
    reg_ejector(r);
    return r;
}

template <class J, class... A>
J* build(A&&... a) {
    // Constructing an operator adds to the thread's work_area_size, as serial() shows by sizing
    // its buffer from it. Zeroing it first keeps sizes left by earlier expressions or jobs out of
    // this one, and zeroing it again leaves nothing for the next.
    curr_thd()->work_area_size = 0;
    J* j = make_job<J>(std::forward<A>(a)...);
    curr_thd()->work_area_size = 0;
    return j;
}

// Returns 0 when fn ends normally, otherwise the error index recorded on the thread. Only LMEx is
// caught. The recorded error is not reset here, so callers use clear_thd_error() afterwards.
int error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx&) {
        return curr_thd()->err_index;
    }
    return 0;
}

// Every job made by a case, dropped whatever happens.
struct Jobs {
    // Order matters to the tests: the result is added first and sits at index 0, so their run
    // loops start at 1. Jobs are dropped in the order they were added, also when an exception
    // leaves the scope.
    std::vector<DataEj*> list;
    template <class J>
    J* add(J* j) {
        list.push_back(j);
        return j;
    }
    ~Jobs() {
        for (DataEj* j : list) drop_job(j);
    }
};

// The unit number has to agree with the lpu of the fetch job it addresses; the tests give both the
// same i.
PE unit(int i) {
    PE p{};
    p.node_id = (uint16_t)my_node_id;
    p.unit = (uint8_t)i;
    return p;
}

class IdxEjInproc : public testing::Test {
protected:
    // Filled once for the suite and only read by the tests: the heap's store, the catalog ids and
    // the index's leaf stores. The tests never change the table, so their order doesn't matter.
    static bool up;
    static uint32_t heap_store;
    static int32_t table_id, index_id;
    static std::vector<uint32_t> lets;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_idxej_", "", nullptr));
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("CREATE TABLE IDXEJ_T(A INT, B VARCHAR(20))", 0)) lm_raise0();
                      for (int i = 1; i <= ROWS; i++) {
                          // B is NULL for A = 3, 13, 23, 33, 43 and 53. None of these is a
                          // multiple of 7, so all six NULL rows outlive the delete.
                          std::string b = i % 10 == 3 ? "NULL" : "'b" + std::to_string(i) + "'";
                          std::string s = "INSERT INTO IDXEJ_T VALUES(" + std::to_string(i) + "," + b + ")";
                          if (!exec_sql(s.c_str(), 0)) lm_raise0();
                      }
                      // The index is created over all 60 rows and the delete comes after it, so
                      // rows are removed from a table whose index already exists.
                      if (!exec_sql("CREATE INDEX IDXEJ_IA ON IDXEJ_T(A)", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("DELETE FROM IDXEJ_T WHERE MOD(A, 7) = 0", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      Table* t = open_table(1, "IDXEJ_T", 0, -1);
                      if (!t) lm_raise0();
                      uint16_t node = 0;
                      uint32_t split = 0;
                      get_major_info(t->gsto_no, node, heap_store, split);
                      table_id = t->head.obj_id;
                      Index* ix = get_index(t, "IDXEJ_IA");
                      if (!ix) lm_raise0();
                      index_id = ix->index_id;
                      XVector<Tablet> ts;
                      pick_btlets(ix, 0, ts, 1);
                      for (int32_t i = 0; i < ts.count; i++) lets.push_back(ts[i].store);
                      ts.clear();
                  }),
                  0);
        ASSERT_NE(heap_store, 0u);
        ASSERT_FALSE(lets.empty());
        // Set last, because a failed ASSERT above returns early. The flag then stays false and
        // SetUp fails each test instead of letting it run on half-filled fields.
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }

    // The serial table scan's rows (A, B) under cond.
    static std::vector<std::string> serial(Eval* cond) {
        // The reference answer: a table scan built by hand, without the jobs under test. The calls
        // must run as init, begin, next, stop, clean; the last two are made even if begin()
        // returns false.
        MemCtx* m = curr_mem();
        Table* t = open_table(1, "IDXEJ_T", 0, -1);
        if (!t) lm_raise0();
        Thd* th = curr_thd();
        th->work_area_size = 0;
        // The counter is zeroed just before construction and read just after it, so it holds this
        // scan's size alone and can size the work buffer.
        auto* scan = new (mc_alloc0(m, sizeof(SeqScan))) SeqScan(m, t, a_and_b(), 2, cond, nullptr, false, false);
        std::vector<char> work(th->work_area_size + 64, 0);
        th->work_area_size = 0;
        std::vector<std::string> out;
        scan->init(work.data());
        if (scan->begin(work.data()))
            while (scan->next(work.data())) {
                LMVar* cells = scan->wk(work.data())->cells;
                out.push_back(show(cells[0], true) + "|" + show(cells[1], false));
            }
        scan->stop(work.data());
        scan->clean(work.data());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Local positions of the index entries in [lo, hi], sorted, each once.
    static XVector1K<LPos> positions(int32_t lo, int32_t hi) {
        // The leaf stores are searched one by one into a single list of global positions, which is
        // then converted to the local positions that the fetch jobs take.
        XVector1K<long long> g;
        for (uint32_t s : lets) btlet_get_rowposs(get_store(s), key(lo), key(hi), 1, nullptr, g);
        return GPos2LPos(g, 1, true, true, true, 0);
    }

    // How many hold the block of each position (1: only the caller's lock).
    static int32_t max_holders(const XVector1K<LPos>& pos) {
        // The shared lock taken here accounts for one reference, so a larger count means someone
        // else still holds the block. Each block is unlocked before the next position, as many
        // positions lie in the same block. An empty list returns 0, which the caller's check for 1
        // would also catch.
        int32_t most = 0;
        Store* s = get_store(heap_store);
        for (int32_t i = 0; i < pos.count; i++) {
            Buffer* b = lock_store_blk(s, (int16_t)lpos_block(pos[i]), LOCK_S);
            most = std::max<int32_t>(most, b->ref);
            unlock_buff(b, 2, false);
        }
        return most;
    }
};
bool IdxEjInproc::up = false;
uint32_t IdxEjInproc::heap_store = 0;
int32_t IdxEjInproc::table_id = 0;
int32_t IdxEjInproc::index_id = 0;
std::vector<uint32_t> IdxEjInproc::lets;

TEST_F(IdxEjInproc, BtreeRangesEqualTheSerialScanAtOneTwoAndFourFetchJobs) {
    struct Case {
        const char* what;
        std::vector<Range> ranges;
        // The two filters run in different places: one in the job head, the other as the fetch
        // job's own argument. The serial scan gets both joined with AND. For A from 1 to 30 this
        // leaves 17 rows: 9 to 30 is 22, less 14, 21 and 28 deleted, less 13 and 23 with B NULL.
        bool filters;  // fetch filter B IS NOT NULL, job filter A > 8
    } cases[] = {
        {"a closed range", {{5, 20}}, false},
        {"no upper end", {{50, INT32_MAX}}, false},
        {"overlapping ranges give each row once", {{1, 10}, {5, 15}}, false},
        {"no entry in the range", {{100, 200}}, false},
        {"the fetch's filter and the job's", {{1, 30}}, true},
    };
    for (const Case& c : cases)
        for (int n : {1, 2, 4}) {
            std::vector<std::string> want, got;
            int err = on_server_in_db(SYSDBA, [&] {
                Eval* cond = in_ranges(c.ranges);
                if (c.filters)
                    cond = make_bool_and(curr_mem(), cond,
                                         make_bool_and(curr_mem(), make_notnul(curr_mem(), col_b()),
                                                       cmp(">", col_a(), i4(8))));
                want = serial(cond);
                uint64_t q = next_qid();
                Jobs jobs;
                // Steps are numbered along the data path: 20 finds positions, 30 fetches rows, 40
                // collects them. The result expects n producers, one for each fetch job.
                EjResult* res = jobs.add(result_of(q, 40, n));
                std::vector<PE> fetchers;
                for (int i = 0; i < n; i++) {
                    fetchers.push_back(unit(i));
                    EjHead h = single_job_head(q, 30, 40, 2, a_and_b(), c.filters ? make_notnul(curr_mem(), col_b()) : nullptr);
                    h.lpu = (uint8_t)i;
                    // The last argument is the producer count: a single position job feeds every
                    // fetch job, whatever n is.
                    auto* f = jobs.add(build<BtreeScanEj>(h, c.filters ? cmp(">", col_a(), i4(8)) : nullptr, 1,
                                                          table_id, index_id, 1));
                    f->started = 1;
                    reg_ejector(f);
                }
                std::vector<Key*> lo, hi;
                for (const Range& r : c.ranges) {
                    lo.push_back(key(r.lo));
                    hi.push_back(r.hi == INT32_MAX ? key(0, 1) : key(r.hi));
                }
                EjHead h = single_job_head(q, 20, 30);
                // In this mode the position job shares its output among the n units listed in pes.
                // The pointer into fetchers is taken only after the last push_back, since a later
                // one could move the array.
                h.eje_mode = EJM_ROTATE;
                h.pe_num = n;
                h.pes = fetchers.data();
                auto* rp = jobs.add(build<BtRowposEj>(h, 1, (int32_t)lo.size(), lo.data(), hi.data(), nullptr,
                                                      (int32_t)lets.size(), lets.data()));
                // Everything runs on one thread, so the position job must finish before the fetch
                // jobs look for input.
                run_job(rp);
                // The list holds the result, then n fetch jobs, then the position job, which has
                // already run. The bounds skip both ends: with n = 4 there are 6 entries and i
                // goes from 1 to 4.
                for (size_t i = 1; i + 1 < jobs.list.size(); i++) run_job(jobs.list[i]);
                got = drain(res);
            });
            EXPECT_EQ(err, 0) << c.what << " at " << n;
            EXPECT_EQ(got, want) << c.what << " at " << n;
            // Only the range 100 to 200 may come back empty. Without this check, two empty lists
            // would compare equal and a broken set-up could pass.
            EXPECT_EQ(want.empty(), c.ranges[0].lo == 100) << c.what;
        }
}

TEST_F(IdxEjInproc, RowPositionsEqualTheSerialScanAtOneTwoAndFourJobs) {
    for (int n : {1, 2, 4}) {
        std::vector<std::string> want, got;
        int err = on_server_in_db(SYSDBA, [&] {
            want = serial(cmp(">", col_a(), i4(4)));
            // The positions cover all values of A, including 1 to 4, so the condition in the job
            // head has to drop those rows itself.
            XVector1K<LPos> all = positions(1, ROWS);
            uint64_t q = next_qid();
            Jobs jobs;
            EjResult* res = jobs.add(result_of(q, 40, n));
            // Each job a run of the positions; the last also one in a store
            // this node does not hold (passed over).
            int32_t per = (all.count + n - 1) / n;
            // per is rounded up so that no position is left over: 10 positions for 4 jobs would
            // give 3 each, in runs of 3, 3, 3 and 1. The min() cuts the last run at the end of the
            // list.
            for (int i = 0; i < n; i++) {
                XVector1K<LPos> mine;
                for (int32_t k = i * per; k < std::min(all.count, (i + 1) * per); k++) mine.add(all[k]);
                if (i == n - 1) mine.add(make_lpos((uint16_t)my_node_id, 0xFFFFF0u, 0, 1));
                EjHead h = single_job_head(q, 30, 40, 2, a_and_b(), cmp(">", col_a(), i4(4)));
                h.lpu = (uint8_t)i;
                jobs.add(build<IdxScanEj>(h, mine));
            }
            for (size_t i = 1; i < jobs.list.size(); i++) run_job(jobs.list[i]);
            got = drain(res);
        });
        EXPECT_EQ(err, 0) << n;
        EXPECT_EQ(got, want) << n;
        EXPECT_EQ(want.size(), 48u);  // 60 rows less the 8 deleted and A = 1 to 4
    }
}

TEST_F(IdxEjInproc, AFetchThatFailsReleasesItsBlock) {
    for (bool btree : {false, true}) {
        int err = -1;
        int32_t holders = -1;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      // Positions are collected before the failure, so the later check can visit
                      // every block the fetch could have been reading.
                      XVector1K<LPos> all = positions(1, ROWS);
                      uint64_t q = next_qid();
                      Jobs jobs;
                      jobs.add(result_of(q, 40, 1));
                      EjHead h = single_job_head(q, 30, 40, 2, a_and_b(), fails_at_nine());
                      if (btree) {
                          auto* f = jobs.add(build<BtreeScanEj>(h, nullptr, 1, table_id, index_id, 1));
                          f->started = 1;
                          reg_ejector(f);
                          EjHead r = single_job_head(q, 20, 30);
                          Key* lo = key(1);
                          Key* hi = key(ROWS);
                          auto* rp = jobs.add(build<BtRowposEj>(r, 1, 1, &lo, &hi, nullptr, (int32_t)lets.size(),
                                                                lets.data()));
                          run_job(rp);
                          // Only the fetch job is expected to fail. The position job runs outside
                          // error_of, so an error there would fail the server call instead of
                          // being taken for the wanted one.
                          err = error_of([&] { run_job(f); });
                      } else {
                          err = error_of([&] { run_job(jobs.add(build<IdxScanEj>(h, all))); });
                      }
                      clear_thd_error();
                      // Measured while the jobs still exist, since the Jobs destructor runs at the
                      // end of this block. A count of 1 thus shows that the failed run and its
                      // clear() let go of the block, not drop_job().
                      holders = max_holders(all);
                  }),
                  0)
            << btree;
        EXPECT_NE(err, 0) << btree;
        EXPECT_EQ(holders, 1) << btree;
    }
}

// ---- creation over the pipe and by creation call (through this node) -----------------

TEST_F(IdxEjInproc, RequestsMakeJobsThatRunWhenFired) {
    std::vector<std::string> want, by_rfc, by_rmc, by_pos;
    int left = -1;
    int err = on_server_in_db(SYSDBA, [&] {
        int before = ej_registered_num();
        want = serial(cmp("<=", col_a(), i4(12)));
        for (bool rfc : {true, false}) {
            // Positions (op 38) of A <= 12 to a B-tree fetch job (RFC 133 or
            // RMC 5) on unit 0.
            uint64_t q = next_qid();
            // This result is dropped by hand on both paths. The position and fetch jobs are
            // created through requests, so the test has no pointers to them and can't drop them
            // itself.
            EjResult* res = result_of(q, 40, 1);
            PE dest = unit(0);
            try {
                EjHead fh = single_job_head(q, 30, 40, 2, a_and_b());
                if (!rfc) {
                    fh.pe_num = 1;
                    fh.pes = &dest;
                }
                MsgWriter w;
                w.begin(rfc ? 46 : 49);
                ej_put_bt_scan(nullptr, w, fh, rfc ? EJ_RFC : EJ_RMC, nullptr, 1, table_id, index_id, 1, &dest);
                if (rfc)
                    rfc_cre_job(dest, RFC_CRE_BT_SCAN_EJ, w);
                else
                    rmc_cre_job(&dest, 1, RMC_CRE_BT_SCAN_EJ, w);
                EjHead rh = single_job_head(q, 20, 30);
                // Open below and closed at 12, which matches the serial condition A <= 12.
                Key* lo = key(0, -1);
                Key* hi = key(12);
                int32_t one = rpc_cre_bt_rpos_ej(nullptr, (uint16_t)my_node_id, rh, 1, 1, &lo, &hi, nullptr,
                                                 lets.data(), (int32_t)lets.size());
                if (one != 1) lm_raise(3, 1);
                XVector<EjeNode> fire;
                // Steps 20 and 30 are fired together. Step 40 is not listed because result_of()
                // has already marked it started.
                fire.add(EjeNode{(uint16_t)my_node_id, 20, 0});
                fire.add(EjeNode{(uint16_t)my_node_id, 30, 0});
                fire_ejectors(fire, q);
                fire.clear();
                (rfc ? by_rfc : by_rmc) = drain(res);
            } catch (...) {
                drop_job(res);
                throw;
            }
            drop_job(res);
        }
        // Rows by local positions (op 39).
        {
            uint64_t q = next_qid();
            EjResult* res = result_of(q, 40, 1);
            try {
                XVector1K<LPos> all = positions(1, 12);
                rpc_cre_idxscan_ej(nullptr, (uint16_t)my_node_id, single_job_head(q, 30, 40, 2, a_and_b()), all, 0,
                                   all.count);
                XVector<EjeNode> fire;
                fire.add(EjeNode{(uint16_t)my_node_id, 30, 0});
                fire_ejectors(fire, q);
                fire.clear();
                by_pos = drain(res);
            } catch (...) {
                drop_job(res);
                throw;
            }
            drop_job(res);
        }
        // The results are already dropped, so only jobs made by the requests can still be
        // registered. The loop gives them up to 5 seconds (500 waits of 10 ms) to go; after that,
        // left stays nonzero and the test fails.
        for (int i = 0; i < 500 && ej_registered_num() != before; i++) usleep(10000);
        left = ej_registered_num() - before;
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(by_rfc, want);
    EXPECT_EQ(by_rmc, want);
    EXPECT_EQ(by_pos, want);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(want.size(), 11u);  // A = 1 to 12 less 7
}

TEST_F(IdxEjInproc, MalformedRequestsAreRefused) {
    // Raw requests after a valid head: op 38's and op 39's own fields.
    auto raw = [](uint16_t op, const std::function<void(RpcPipe*)>& fields) {
        // The head is well formed and has a new query id, so a refusal can only come from the
        // fields sent after it.
        EjHead h = single_job_head(next_qid(), 20, 30, 1, exprs({col_a()}));
        ej_pipe_call(
            (uint16_t)my_node_id, op,
            [&](RpcPipe* p) {
                ej_pipe_send_head(nullptr, p, h);
                fields(p);
            },
            op == RPC_CRE_IDXSCAN_EJ ? 1 : 4);
    };
    auto i32 = [](RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); };
    // Sends op 38's fields in order: key columns, range count, key size, a low and high key for
    // each range, an absent filter, then one store. The cases start from 1, 1, 48 and change one
    // number at a time.
    auto one_range = [&](RpcPipe* p, int32_t kc, int32_t r, int32_t size) {
        i32(p, kc);
        i32(p, r);
        i32(p, size);
        for (int i = 0; i < r; i++) {
            rpc_send_key(p, key(1));
            rpc_send_key(p, key(2));
        }
        rpc_send_eval(nullptr, p, nullptr, false);
        i32(p, 1);
        i32(p, (int32_t)lets[0]);
    };
    // The starting values are database 1, the real table and index, one producer and no flags.
    // Each case changes one of them, so the expected error belongs to that field.
    auto bt_scan = [&](int32_t db, int32_t tid, int32_t iid, int32_t producers, int32_t flags = 0) {
        PE dest = unit(0);
        MsgWriter w;
        w.begin(46);
        try {
            ej_put_bt_scan(nullptr, w, single_job_head(next_qid(), 30, 40, 1, exprs({col_a()})), EJ_RFC, nullptr, db,
                           tid, iid, producers, &dest, flags);
            rfc_cre_job(dest, RFC_CRE_BT_SCAN_EJ, w);
        } catch (...) {
            // The message is discarded before the rethrow, so a failed request leaves no half-used
            // writer behind.
            w.discard();
            throw;
        }
    };
    struct Case {
        const char* what;
        std::function<void()> send;
        int want;
    } cases[] = {
        {"op 38: no key column", [&] { raw(RPC_CRE_BT_RPOS_EJ, [&](RpcPipe* p) { one_range(p, 0, 1, 48); }); }, 578},
        {"op 38: no range", [&] { raw(RPC_CRE_BT_RPOS_EJ, [&](RpcPipe* p) { one_range(p, 1, 0, 48); }); }, 578},
        {"op 38: a key size that is not the keys'", [&] { raw(RPC_CRE_BT_RPOS_EJ, [&](RpcPipe* p) { one_range(p, 1, 1, 88); }); },
         578},
        {"op 38: a store count past the request",
         [&] {
             raw(RPC_CRE_BT_RPOS_EJ, [&](RpcPipe* p) {
                 i32(p, 1);
                 i32(p, 1);
                 i32(p, 48);
                 rpc_send_key(p, key(1));
                 rpc_send_key(p, key(2));
                 rpc_send_eval(nullptr, p, nullptr, false);
                 // The store count sent is -3, and no store number follows it.
                 i32(p, -3);
             });
         },
         578},
        {"op 39: a position of another node",
         [&] {
             raw(RPC_CRE_IDXSCAN_EJ, [&](RpcPipe* p) {
                 uint64_t none = 0;
                 rpc_send(p, &none, 8);  // no transaction
                 i32(p, 1);
                 // Store and block are real, but the node is not this one. A position in an
                 // unknown store of this node is passed over by the job, while one naming another
                 // node gets the whole request refused.
                 LPos v = make_lpos((uint16_t)(my_node_id + 1), heap_store, 0, 0);
                 rpc_send(p, &v, 8);
             });
         },
         578},
        {"op 39: a position base below -1",
         [&] {
             raw(RPC_CRE_IDXSCAN_EJ, [&](RpcPipe* p) {
                 uint64_t none = 0;
                 rpc_send(p, &none, 8);
                 // No positions are listed; the 8-byte base follows the count instead.
                 i32(p, 0);
                 int64_t base = -2;
                 rpc_send(p, &base, 8);
             });
         },
         578},
        {"op 39: a negative count",
         [&] {
             raw(RPC_CRE_IDXSCAN_EJ, [&](RpcPipe* p) {
                 uint64_t none = 0;
                 rpc_send(p, &none, 8);
                 i32(p, -1);
             });
         },
         578},
        {"RFC 133: a table gone", [&] { bt_scan(1, 987654, index_id, 1); }, 1126},
        {"RFC 133: an index gone", [&] { bt_scan(1, table_id, 987654, 1); }, 1127},
        {"RFC 133: a negative producer count", [&] { bt_scan(1, table_id, index_id, -1); }, 71},
        {"RFC 133: flags no fetch job has", [&] { bt_scan(1, table_id, index_id, 1, 4); }, 71},
    };
    for (const Case& c : cases) {
        int err = -1, before = 0, after = 0;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      // Both counts are taken in the same server call around the request. Nothing
                      // is ever fired here, so a job created in spite of the error would stay
                      // registered and show up as a difference.
                      before = ej_registered_num();
                      err = error_of(c.send);
                      clear_thd_error();
                      after = ej_registered_num();
                  }),
                  0)
            << c.what;
        EXPECT_EQ(err, c.want) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
}

}  // namespace
