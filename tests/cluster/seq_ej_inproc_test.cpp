// The table scan job on a server booted in the test program: the rows of a
// table's local store under the reading transaction (a deleted row gone, a
// store number without a store passed over), filtered and projected, and
// the same rows counted by an aggregation job fed from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "cluster/jobs/agg_ej.h"
#include "cluster/jobs/seq_ej.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/query_id.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/support/cluster/test_jobs.h"
#include "transaction/trans.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

enum { SYSDBA = 1 };

// Gives each query its own id, so rows, registrations and fire requests of one test cannot reach
// the jobs of another.
uint64_t next_qid() {
    static std::atomic<uint64_t> seq{12000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

// Copies the list into context memory, because the operators and job heads keep using it after the
// vector is gone. The extra slot leaves a null at the end and makes an empty list a valid
// allocation.
Eval** exprs(std::vector<Eval*> v) {
    auto** e = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) e[i] = v[i];
    return e;
}

// Runs a job in the calling thread. The work area is cleared on both paths, and the error goes on
// to the caller, who still has to drop the job.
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

// Makes a job with the thread's work area counter at 0 before and after. The first reset keeps
// earlier constructions out of this job's size, the second keeps this job out of whatever is built
// next.
template <class J, class... A>
J* build(A&&... a) {
    curr_thd()->work_area_size = 0;
    J* j = make_job<J>(std::forward<A>(a)...);
    curr_thd()->work_area_size = 0;
    return j;
}

// Makes the job that gathers a query's final rows, registered before its producers run. It expects
// one producer; a test that fires several must raise the number before it fires them. Being marked
// as started, it is not run as a task when the first row arrives.
EjResult* result_of(uint64_t q, uint16_t step) {
    EjResult* r = make_job<EjResult>(q, step, (uint8_t)0);
    r->inputs[0].producers = 1;
    r->started = 1;
    reg_ejector(r);
    return r;
}

// Tells the column type by length: 4 bytes is an INT, 8 bytes a BIGINT, anything else text. Text
// columns of exactly 4 or 8 bytes would be read as numbers, so test data has to keep to other
// lengths, as 'b1' does with two.
std::vector<std::string> drain(EjResult* r) {
    std::vector<std::string> got;
    while (SRow* row = r->get_srow(1)) {
        std::string s;
        for (int i = 0; i < srow_cols(row); i++) {
            LMVar c{};
            srow_get_col(row, i, &c);
            if (i) s += "|";
            if (var_is_null(&c))
                s += "-";
            else if (c.len == 4)
                s += std::to_string(c.value.i4);
            else if (c.len == 8)
                s += std::to_string(c.value.i8);
            else
                s += std::string(var_data(&c), c.len);
        }
        got.push_back(s);
    }
    // Jobs that run side by side deliver in no fixed order, so the lists are compared sorted. The
    // order is that of text, in which "10" comes before "2", and expected lists must be written
    // that way.
    std::sort(got.begin(), got.end());
    return got;
}

// Builds "column col > v" over INT. A NULL in the column does not give TRUE, so such a row is
// filtered out.
Eval* gt(int col, int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    Operator* o = get_operator(">", get_type(TYPE_I4), get_type(TYPE_I4));
    Eval* e = make_oper_node(curr_mem(), o, make_field_val_col(curr_mem(), col, TYPE_I4),
                             make_const_node(curr_mem(), &c, TYPE_I4), nullptr);
    e->type = TYPE_BOOL;
    return e;
}

class SeqEjInproc : public testing::Test {
protected:
    static bool up;
    // The store number behind SEQEJ_T, found once in the suite's setup and used by the tests to
    // aim scan jobs at the table's rows.
    static uint32_t store;
    static void SetUpTestSuite() {
        // In a repeated run the table exists already and creating it again would fail, so the
        // whole setup is skipped once it has succeeded.
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_seqej_", "", nullptr));
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("CREATE TABLE SEQEJ_T(A INT, B VARCHAR(20))", 0)) lm_raise0();
                      // Row 3 has NULL for B, so that COUNT(B) differs from the number of rows and
                      // grouping by B has a NULL key.
                      for (int i = 1; i <= 6; i++) {
                          std::string s = "INSERT INTO SEQEJ_T VALUES(" + std::to_string(i) + "," +
                                          (i == 3 ? std::string("NULL") : "'b" + std::to_string(i) + "'") + ")";
                          if (!exec_sql(s.c_str(), 0)) lm_raise0();
                      }
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      // The delete runs in a call of its own, after the one that inserted. Row 5
                      // must then be missing from all results below, which leaves A = 1, 2, 3, 4
                      // and 6.
                      if (!exec_sql("DELETE FROM SEQEJ_T WHERE A = 5", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      Table* t = open_table(1, "SEQEJ_T", 0, -1);
                      if (!t) lm_raise0();
                      uint16_t node = 0;
                      uint32_t split = 0;
                      // Turns the table's global store number into the node, store and split it
                      // stands for. The three are filled by reference; only the store is kept, in
                      // the static member.
                      get_major_info(t->gsto_no, node, store, split);
                  }),
                  0);
        // Zero is the value the member starts with, so it would mean that the lookup found
        // nothing.
        ASSERT_NE(store, 0u);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool SeqEjInproc::up = false;
uint32_t SeqEjInproc::store = 0;

TEST_F(SeqEjInproc, ReadsTheVisibleRowsOfItsStores) {
    struct Case {
        const char* what;
        bool filtered;
        // The numbers handed to the job as its share of the table. One case puts a number without
        // a store first, so the job has to go on to the next one and not stop there.
        std::vector<uint32_t> stores;
        std::vector<std::string> want;
    } cases[] = {
        {"every visible row, the deleted one gone", false, {store}, {"1|b1", "2|b2", "3|-", "4|b4", "6|b6"}},
        {"only TRUE passes", true, {store}, {"4|b4", "6|b6"}},
        {"a store number without a store is passed over", false, {0xFFFFFF0u, store},
         {"1|b1", "2|b2", "3|-", "4|b4", "6|b6"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        int err = on_server_in_db(SYSDBA, [&] {
            uint64_t q = next_qid();
            EjResult* res = result_of(q, 30);
            // The output is A and B in table order; the filter refers to column 0 of the table,
            // which is A. With A > 3 the rows 4 and 6 remain.
            Eval** p = exprs({make_field_val_col(curr_mem(), 0, TYPE_I4), make_field_val_col(curr_mem(), 1, TYPE_CHAR)});
            // The job is not registered, since no other job sends rows to step 20; it only has to
            // find the result job at step 30.
            auto* j = build<SeqScanEj>(single_job_head(q, 20, 30, 2, p, c.filtered ? gt(0, 3) : nullptr),
                                       (int32_t)c.stores.size(), c.stores.data());
            // On an error both jobs are dropped before it goes on to on_server_in_db, whose return
            // value the test checks. Without that the result job would stay registered after the
            // case.
            try {
                run_job(j);
                got = drain(res);
            } catch (...) {
                drop_job(j);
                drop_job(res);
                throw;
            }
            drop_job(j);
            drop_job(res);
        });
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST_F(SeqEjInproc, FeedsAnAggregation) {
    // SELECT COUNT(B), MAX(A) FROM SEQEJ_T WHERE A > 1, as two jobs.
    std::vector<std::string> got;
    int err = on_server_in_db(SYSDBA, [&] {
        uint64_t q = next_qid();
        EjResult* res = result_of(q, 40);
        // The job takes aggregates by their number, looked up by name and argument type: COUNT
        // over the text column B and MAX over the INT column A.
        int32_t ids[2] = {get_aggregate("COUNT", get_type(TYPE_CHAR))->number,
                          get_aggregate("MAX", get_type(TYPE_I4))->number};
        // The arguments refer to the columns of the scan job's output and not to the table: column
        // 1 is B and column 0 is A. They stand in the same order as the aggregate numbers.
        auto* agg = build<AggrEj>(single_job_head(q, 30, 40, 2, exprs({make_field_val_col(curr_mem(), 1, TYPE_CHAR),
                                                           make_field_val_col(curr_mem(), 0, TYPE_I4)})),
                                  ids, nullptr, 1, AGG_COMPLETE);
        agg->started = 1;
        // Registered and marked as started before the scan runs, so the scan's rows are queued
        // here and do not start the job as a task.
        reg_ejector(agg);
        Eval** p = exprs({make_field_val_col(curr_mem(), 0, TYPE_I4), make_field_val_col(curr_mem(), 1, TYPE_CHAR)});
        auto* scan = build<SeqScanEj>(single_job_head(q, 20, 30, 2, p, gt(0, 1)), 1, &store);
        try {
            // The scan runs to its end first and leaves its rows in the input of the aggregation,
            // which then runs in the same thread.
            run_job(scan);
            run_job(agg);
            got = drain(res);
        } catch (...) {
            drop_job(scan);
            drop_job(agg);
            drop_job(res);
            throw;
        }
        drop_job(scan);
        drop_job(agg);
        drop_job(res);
    });
    EXPECT_EQ(err, 0);
    // Rows 2, 3, 4 and 6 pass A > 1. Row 3 has no B, so the count is 3 while the maximum of A is
    // 6.
    EXPECT_EQ(got, std::vector<std::string>{"3|6"});
}

// ---- creation over the pipe (through this node, the road of a remote call) ----------

int error_of(const std::function<void()>& fn) {
    // Returns the thread's error number if the call throws, and 0 if it does not. The error stays
    // set on the thread, so a caller that goes on working has to clear it.
    try {
        fn();
    } catch (const LMEx& e) {
        return curr_thd()->err_index;
    }
    return 0;
}

TEST_F(SeqEjInproc, PipeRequestsMakeScanJobsThatRunWhenFired) {
    std::vector<std::string> got;
    int32_t made = 0;
    int left = -1;
    // The number of scan jobs is a setting of the whole server, so it is put back after success
    // and after an error; otherwise later tests would run with 2.
    int32_t saved = para_eje_seqscan_num;
    int err = on_server_in_db(SYSDBA, [&] {
        // Taken before this query registers anything, so that the count at the end shows whether
        // all its jobs have gone.
        int before = ej_registered_num();
        uint64_t q = next_qid();
        EjResult* res = result_of(q, 30);
        // Two stores (the same one twice) dealt to two jobs: every row twice.
        para_eje_seqscan_num = 2;
        uint32_t two[2] = {store, store};
        Eval** p = exprs({make_field_val_col(curr_mem(), 0, TYPE_I4)});
        try {
            // Only makes and registers the jobs and returns how many there are; they do not run
            // until they are fired below.
            made = rpc_cre_seqscan_ej(nullptr, (uint16_t)my_node_id, single_job_head(q, 20, 30, 1, p, gt(0, 3)), two, 2);
            // Must be set before the jobs are fired. With the default of one, the result job would
            // count on a single end of stream although two jobs send.
            res->inputs[0].producers = made;
            XVector<EjeNode> jobs;
            // A job is addressed by node, step and its index within the step. Index i runs from 0
            // to made - 1 and has to fit in a byte.
            for (int i = 0; i < made; i++) jobs.add(EjeNode{(uint16_t)my_node_id, 20, (uint8_t)i});
            fire_ejectors(jobs, q);
            jobs.clear();
            // The jobs run as tasks of the server here, so drain waits for their rows. A > 3
            // leaves 4 and 6, and since each of the two jobs reads the same store, each value
            // comes twice.
            got = drain(res);
        } catch (...) {
            para_eje_seqscan_num = saved;
            drop_job(res);
            throw;
        }
        para_eje_seqscan_num = saved;
        drop_job(res);
        // The last row can arrive before the jobs that sent it have left the registry. The loop
        // gives them up to 500 times 10 ms, five seconds, before what is left counts as a leak.
        for (int i = 0; i < 500 && ej_registered_num() != before; i++) usleep(10000);
        left = ej_registered_num() - before;
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(got, (std::vector<std::string>{"4", "4", "6", "6"}));
    EXPECT_EQ(left, 0);
}

// A table of several hundred blocks in a few stores: the request makes
// para_eje_seqscan_num jobs, more than the stores, which share them as
// block ranges. Every row comes once, also the rows put in new blocks after
// the jobs were made (a store's last range is open), and the positions
// follow the serial scan's order (the ids grow with it).
TEST_F(SeqEjInproc, StoresAreSplitIntoBlockRanges) {
    std::vector<uint32_t> bigs, ranks;
    // Forty calls of 1,000 rows each. The one with from = 1000 inserts ids 1001 to 2000, so the
    // ids grow in the order of insertion, which the position check at the end relies on.
    for (int from = 0; from < 40000; from += 1000)
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      if (from == 0 && !exec_sql("CREATE TABLE SEQEJ_BIG(ID INT, PAD VARCHAR(120))", 0)) lm_raise0();
                      std::string id = "LEVEL + " + std::to_string(from);
                      std::string s = "INSERT INTO SEQEJ_BIG SELECT " + id +
                                      ", RPAD('p', 100, 'x') FROM DUAL CONNECT BY LEVEL <= 1000";
                      if (!exec_sql(s.c_str(), 0)) lm_raise0();
                  }),
                  0);
    int32_t blocks = 0;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  Table* t = open_table(1, "SEQEJ_BIG", 0, -1);
                  if (!t) lm_raise0();
                  uint32_t end = get_tail_gstore(t->gsto_no, nullptr);
                  // Walks the table's chain of stores and stops after the tail, whose number was
                  // read beforehand, without asking for a successor of the tail.
                  for (uint32_t g = t->gsto_no; g; g = g == end ? 0 : get_next_gstore(g, nullptr)) {
                      uint16_t node = 0;
                      // This local name hides the fixture's static member, so filling it leaves
                      // the store number of SEQEJ_T alone.
                      uint32_t store = 0, split = 0;
                      get_major_info(g, node, store, split);
                      // Taken before the store is added, so the ranks run 0, 1, 2 and so on along
                      // the chain. They later tell the scan jobs where each store stands in the
                      // serial order.
                      ranks.push_back((uint32_t)bigs.size());
                      bigs.push_back(store);
                      // Block numbers start at 0, so the highest number plus one is taken as the
                      // count.
                      blocks += get_store(store)->hot_blk_no + 1;
                  }
              }),
              0);
    // More than 256 blocks, so even with 16 jobs there are over 16 blocks for each on average.
    ASSERT_GT(blocks, 16 * 16);
    // With fewer than 12 stores, the runs with 12 and 16 jobs can only give every job work by
    // cutting stores into ranges.
    ASSERT_LT(bigs.size(), 12u);
    for (int32_t jobs : {3, 12, 16}) {
        std::vector<std::string> got;
        int32_t made = 0;
        int32_t saved = para_eje_seqscan_num;
        int err = on_server_in_db(SYSDBA, [&] {
            uint64_t q = next_qid();
            EjResult* res = result_of(q, 30);
            para_eje_seqscan_num = jobs;
            Eval** p = exprs({make_field_val_col(curr_mem(), 0, TYPE_I4)});
            try {
                // Passing the ranks makes each row carry its position as an additional last
                // column, although the head names only one output expression.
                made = rpc_cre_seqscan_ej(nullptr, (uint16_t)my_node_id, single_job_head(q, 20, 30, 1, p), bigs.data(),
                                          (int32_t)bigs.size(), ranks.data());
                // Put back as soon as the jobs are made, as the number is needed only for the
                // deal.
                para_eje_seqscan_num = saved;
                // New blocks after the deal, in the reading transaction.
                std::string s = "INSERT INTO SEQEJ_BIG SELECT LEVEL + " + std::to_string(100000 * jobs) +
                                ", RPAD('n', 100, 'y') FROM DUAL CONNECT BY LEVEL <= 1000";
                // The new ids start above 100000 times the number of jobs, for example 300001 to
                // 301000 with 3 jobs. They cannot clash with the first 40,000 and are larger than
                // those, as their place at the end of the scan requires.
                if (!exec_sql(s.c_str(), 0)) lm_raise0();
                res->inputs[0].producers = made;
                XVector<EjeNode> list;
                for (int i = 0; i < made; i++) list.add(EjeNode{(uint16_t)my_node_id, 20, (uint8_t)i});
                fire_ejectors(list, q);
                list.clear();
                // The rows are read by hand and not with drain, because the position has to be
                // written at a fixed width.
                while (SRow* row = res->get_srow(1)) {
                    LMVar id{}, pos{};
                    srow_get_col(row, 0, &id);
                    srow_get_col(row, 1, &pos);
                    char line[48];
                    // Twenty digits with leading zeros make the order of the text the order of the
                    // positions. Without the zeros, position 10 would sort before position 9.
                    snprintf(line, sizeof line, "%020lld|%d", (long long)pos.value.i8, id.value.i4);
                    got.push_back(line);
                }
            } catch (...) {
                para_eje_seqscan_num = saved;
                drop_job(res);
                throw;
            }
            drop_job(res);
        });
        EXPECT_EQ(err, 0);
        // Takes out the 1,000 rows this pass added, so that the next number of jobs starts again
        // from the same 40,000.
        EXPECT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("DELETE FROM SEQEJ_BIG WHERE ID > 40000", 0)) lm_raise0();
                  }),
                  0);
        EXPECT_EQ(made, jobs);
        // The 40,000 original rows and the 1,000 inserted after the deal. A block read by two jobs
        // or by none would already change this number.
        ASSERT_EQ(got.size(), 41000u) << jobs << " jobs";
        std::sort(got.begin(), got.end());
        std::vector<int> ids;
        // Skips the 20 digits and the bar, which leaves the id.
        for (const std::string& g : got) ids.push_back(std::stoi(g.substr(21)));
        std::vector<int> want;
        for (int i = 1; i <= 40000; i++) want.push_back(i);
        for (int i = 1; i <= 1000; i++) want.push_back(100000 * jobs + i);
        // The ids themselves are not sorted: they come out rising only if the order of the
        // positions is the order of insertion.
        EXPECT_EQ(ids, want) << jobs << " jobs: in position order, every row once";
    }
}

TEST_F(SeqEjInproc, BadPipeRequestsAreRefused) {
    struct Case {
        const char* what;
        // Spoils one part of an otherwise good job head; the cases that are wrong in their table
        // id or kind leave the head as it is.
        std::function<void(EjHead&)> change;
        int op;  // 37, or 42 with the table id and kind below
        int32_t table_id, kind;
        int want;
    } cases[] = {
        {"a distribution mode out of range", [](EjHead& h) { h.eje_mode = 12; }, 37, 0, 0, 578},
        {"a file table that is gone", [](EjHead&) {}, 42, 987654, 1, 1126},
        {"a virtual table id out of range", [](EjHead&) {}, 42, 5000, 3, 578},
    };
    for (const Case& c : cases) {
        int err = -1, before = 0, after = 0;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      before = ej_registered_num();
                      // The head is built afresh for each case, with a new query id, so a change
                      // made by one case does not carry over.
                      EjHead h = single_job_head(next_qid(), 20, 30, 1, exprs({make_field_val_col(curr_mem(), 0, TYPE_I4)}));
                      c.change(h);
                      // The error is caught inside the server call, so the call itself still
                      // returns 0 and the refusal can be compared as a value.
                      err = error_of([&] {
                          if (c.op == 37)
                              rpc_cre_seqscan_ej(nullptr, (uint16_t)my_node_id, h, &store, 1);
                          else
                              rpc_cre_vtscan_ej(nullptr, (uint16_t)my_node_id, h, c.table_id, c.kind);
                      });
                      // error_of leaves the error on the thread. It is cleared once its number has
                      // been saved, so that the call can end without one.
                      clear_thd_error();
                      after = ej_registered_num();
                  }),
                  0)
            << c.what;
        EXPECT_EQ(err, c.want) << c.what;
        // A refused request must not leave a half-made job in the registry.
        EXPECT_EQ(after, before) << c.what;
    }
}

// ---- the distributed forms of the operators, under the collector -------------------

// Rows of an operator's output cells (as drain shows them), sorted.
std::vector<std::string> rows_of(Scan* top, char* work) {
    // Runs an operator from begin to stop. init and clean are left to the caller, because the
    // collector's init takes more arguments than that of a plain operator; after an error it is
    // the caller's clean that tidies up.
    std::vector<std::string> out;
    if (top->begin(work))
        while (top->next(work)) {
            std::string r;
            LMVar* cells = top->wk(work)->cells;
            // The number of columns comes from the operator itself, and their types are told by
            // length, with the same limit on 4 and 8 byte texts as in drain.
            for (int i = 0; i < top->target_num; i++) {
                LMVar& c = cells[i];
                if (i) r += "|";
                if (var_is_null(&c))
                    r += "-";
                else if (c.len == 4)
                    r += std::to_string(c.value.i4);
                else if (c.len == 8)
                    r += std::to_string(c.value.i8);
                else
                    r += std::string(var_data(&c), c.len);
            }
            out.push_back(r);
        }
    top->stop(work);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(SeqEjInproc, AggregationOverATableScanRunsAsJobs) {
    // SELECT COUNT(B), MIN(A), MAX(A) [, COUNT(DISTINCT B)] FROM SEQEJ_T
    // WHERE A > 1: serially, and as jobs on two units under the collector.
    for (bool distinct : {false, true}) {
        std::vector<std::string> serial, parallel;
        int left = -1;
        int err = on_server_in_db(SYSDBA, [&] {
            int before = ej_registered_num();
            MemCtx* m = curr_mem();
            Table* t = open_table(1, "SEQEJ_T", 0, -1);
            if (!t) lm_raise0();
            Thd* th = curr_thd();
            // Scan, aggregation and collector are built one after the other from 0 and share a
            // single work area, so the counter must not be reset between them.
            th->work_area_size = 0;
            Eval** st = exprs({make_field_val_col(m, 0, TYPE_I4), make_field_val_col(m, 1, TYPE_CHAR)});
            auto* scan = new (mc_alloc0(m, sizeof(SeqScan))) SeqScan(m, t, st, 2, gt(0, 1), nullptr, false, false);
            scan->step = 1;
            int n = distinct ? 4 : 3;
            // All four aggregates are always filled in; n decides whether the fourth is used, so
            // both forms share one setup.
            Aggre** ag = (Aggre**)mc_alloc0(m, sizeof(Aggre*) * 4);
            ag[0] = get_aggregate("COUNT", get_type(TYPE_CHAR));
            ag[1] = get_aggregate("MIN", get_type(TYPE_I4));
            ag[2] = get_aggregate("MAX", get_type(TYPE_I4));
            ag[3] = get_aggregate("COUNT", get_type(TYPE_CHAR));
            bool* dist = (bool*)mc_alloc0(m, 4);
            dist[3] = distinct;
            // These read the output cells of the scan in the order of the aggregates: B for COUNT,
            // A for MIN, A for MAX, B for the second COUNT.
            Eval** args = exprs({make_scan_data(m, scan, 1, TYPE_CHAR), make_scan_data(m, scan, 0, TYPE_I4),
                                 make_scan_data(m, scan, 0, TYPE_I4), make_scan_data(m, scan, 1, TYPE_CHAR)});
            auto* agg = new (mc_alloc0(m, sizeof(Aggr))) Aggr(m, scan, args, n, ag, dist, 3, 1, nullptr, 0, nullptr);
            std::vector<Eval*> outs;
            // Counts come out as BIGINT and MIN and MAX as INT. The types matter for the text too,
            // as rows_of tells them apart by their length.
            for (int i = 0; i < n; i++)
                outs.push_back(make_scan_data(m, agg, i, i == 0 || i == 3 ? TYPE_I8 : TYPE_I4));
            auto* coll = new (mc_alloc0(m, sizeof(EjCollector))) EjCollector(agg, n, exprs(outs));
            // Only now, with the last operator built, does the counter hold the size for all
            // three. It is set back to 0 on the next line, so that nothing built later starts from
            // this total.
            std::vector<char> work(th->work_area_size + 64, 0);
            th->work_area_size = 0;
            // The same operator tree runs serially first and is cleaned before the collector takes
            // over the work area for the run as jobs.
            agg->init(work.data());
            serial = rows_of(agg, work.data());
            agg->clean(work.data());
            // Both entries name this node and differ only in the second member, so the work is
            // spread over two units of one server.
            PE pes[2] = {{(uint16_t)my_node_id, 0, 0}, {(uint16_t)my_node_id, 1, 0}};
            coll->init(work.data(), next_qid(), 2, pes);
            try {
                parallel = rows_of(coll, work.data());
            } catch (...) {
                coll->clean(work.data());
                throw;
            }
            coll->clean(work.data());
            for (int i = 0; i < 500 && ej_registered_num() != before; i++) usleep(10000);
            left = ej_registered_num() - before;
        });
        EXPECT_EQ(err, 0) << distinct;
        // A > 1 leaves rows 2, 3, 4 and 6, of which row 3 has no B: count 3, minimum 2, maximum 6.
        // The distinct count is 3 as well, from b2, b4 and b6.
        EXPECT_EQ(serial, std::vector<std::string>{distinct ? "3|2|6|3" : "3|2|6"}) << distinct;
        EXPECT_EQ(parallel, serial) << distinct;
        EXPECT_EQ(left, 0) << distinct;
    }
}

TEST_F(SeqEjInproc, GroupingAndDistinctOverATableScanRunAsJobs) {
    // GROUP BY B: COUNT(A), MAX(A) (hash grouping in one stage and in two);
    // SELECT DISTINCT B. Serially and as jobs on three units.
    struct Case {
        const char* what;
        int form;  // 0 one stage, 1 two stages, 2 DISTINCT
        // The NULL in row 3 forms a group of its own and counts as one distinct value. It is
        // written "-", which sorts before the letters, so it comes first: key NULL, one row,
        // maximum 3.
        std::vector<std::string> want;
    } cases[] = {
        {"GROUP BY, groups routed by their key", 0, {"-|1|3", "b1|1|1", "b2|1|2", "b4|1|4", "b6|1|6"}},
        {"GROUP BY, partial groups merged", 1, {"-|1|3", "b1|1|1", "b2|1|2", "b4|1|4", "b6|1|6"}},
        {"DISTINCT", 2, {"-", "b1", "b2", "b4", "b6"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> serial, parallel;
        int left = -1;
        int err = on_server_in_db(SYSDBA, [&] {
            int before = ej_registered_num();
            MemCtx* m = curr_mem();
            Table* t = open_table(1, "SEQEJ_T", 0, -1);
            if (!t) lm_raise0();
            Thd* th = curr_thd();
            th->work_area_size = 0;
            Eval** st = exprs({make_field_val_col(m, 0, TYPE_I4), make_field_val_col(m, 1, TYPE_CHAR)});
            auto* scan = new (mc_alloc0(m, sizeof(SeqScan))) SeqScan(m, t, st, 2, nullptr, nullptr, false, false);
            scan->step = 1;
            Scan* op;
            std::vector<Eval*> outs;
            if (c.form == 2) {
                // Only B is compared and passed on; A is read by the scan but has no part in the
                // result.
                Eval** d = exprs({make_scan_data(m, scan, 1, TYPE_CHAR)});
                op = new (mc_alloc0(m, sizeof(Distinct))) Distinct(m, scan, d, 1, 64, 3, 1, 1);
                outs.push_back(make_scan_data(m, op, 0, TYPE_CHAR));
            } else {
                Aggre** ag = (Aggre**)mc_alloc0(m, sizeof(Aggre*) * 2);
                ag[0] = get_aggregate("COUNT", get_type(TYPE_I4));
                ag[1] = get_aggregate("MAX", get_type(TYPE_I4));
                TypeID* kt = (TypeID*)mc_alloc0(m, sizeof(TypeID));
                kt[0] = TYPE_CHAR;
                // The grouping key comes first and the arguments of the aggregates follow in their
                // order, so B is followed by A for COUNT and A for MAX.
                Eval** ex = exprs({make_scan_data(m, scan, 1, TYPE_CHAR), make_scan_data(m, scan, 0, TYPE_I4),
                                   make_scan_data(m, scan, 0, TYPE_I4)});
                // The size estimate decides: below the element count, two stages.
                double rows = c.form == 1 ? 1 : 1000;
                op = new (mc_alloc0(m, sizeof(HashGroup)))
                    HashGroup(m, scan, 1, 0, 2, ex, kt, nullptr, ag, rows, 3, 1, nullptr);
                // The output has the same layout: the key in cell 0, the count in cell 1 and the
                // maximum in cell 2.
                outs = {make_scan_data(m, op, 0, TYPE_CHAR), make_scan_data(m, op, 1, TYPE_I8),
                        make_scan_data(m, op, 2, TYPE_I4)};
            }
            auto* coll = new (mc_alloc0(m, sizeof(EjCollector))) EjCollector(op, (int)outs.size(), exprs(outs));
            std::vector<char> work(th->work_area_size + 64, 0);
            th->work_area_size = 0;
            // As with the aggregation, the serial run is finished and cleaned before the collector
            // uses the same operator and work area.
            op->init(work.data());
            serial = rows_of(op, work.data());
            op->clean(work.data());
            PE pes[3] = {{(uint16_t)my_node_id, 0, 0}, {(uint16_t)my_node_id, 1, 0}, {(uint16_t)my_node_id, 2, 0}};
            coll->init(work.data(), next_qid(), 3, pes);
            try {
                parallel = rows_of(coll, work.data());
            } catch (...) {
                coll->clean(work.data());
                throw;
            }
            coll->clean(work.data());
            for (int i = 0; i < 500 && ej_registered_num() != before; i++) usleep(10000);
            left = ej_registered_num() - before;
        });
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(serial, c.want) << c.what;
        // The serial rows have been checked against the written list, so this also ties the
        // parallel ones to it.
        EXPECT_EQ(parallel, serial) << c.what;
        EXPECT_EQ(left, 0) << c.what;
    }
}

}  // namespace

// A statement killed while its join runs as jobs (the kill a session's
// close or an administrator's abort makes) ends with the abort error and
// leaves no job registered. The join of 8,000 by 8,000 rows on one key
// value would count 64 million rows: the kill comes while it runs.
TEST_F(SeqEjInproc, AKillMidJoinLeavesNoJob) {
    ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                  for (const char* t : {"KJ_A", "KJ_B"}) {
                      std::string n = t;
                      if (!exec_sql(("CREATE TABLE " + n + " (ID INT, K INT)").c_str(), 0)) lm_raise0();
                      std::string v;
                      // Every row has K = 1, so each row of one table joins with each row of the
                      // other.
                      for (int i = 1; i <= 1000; i++) v += (i > 1 ? ",(" : "(") + std::to_string(i) + ",1)";
                      if (!exec_sql(("INSERT INTO " + n + " VALUES " + v).c_str(), 0)) lm_raise0();
                      // Each pass doubles the table by copying it: 1,000 to 2,000, 4,000 and then
                      // 8,000. Adding the current size to ID keeps the ids distinct.
                      for (int have = 1000; have < 8000; have *= 2)
                          if (!exec_sql(("INSERT INTO " + n + " SELECT ID + " + std::to_string(have) + ", K FROM " + n)
                                            .c_str(),
                                        0))
                              lm_raise0();
                  }
              }),
              0);
    int before = -1, left = -1, err = -1;
    bool ran = false, killed = false;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  before = ej_registered_num();
                  // The killer thread needs a pointer to this session's thread object, which it
                  // has to be given from here.
                  Thd* me = curr_thd();
                  // Tells the killer that the statement is over, so it neither waits out its time
                  // nor kills a session that has moved on. It is atomic because both threads use
                  // it.
                  std::atomic<bool> done{false};
                  std::thread killer([&] {
                      // Once the query's jobs exist (30 s at most), the kill.
                      for (int i = 0; i < 3000 && !done && ej_registered_num() <= before; i++) usleep(10000);
                      // If the statement ended first, no kill is made and killed stays false,
                      // which fails the test instead of passing it without having tested a kill.
                      if (done) return;
                      kill_trans_thd(me, 0);
                      killed = true;
                  });
                  ran = exec_sql("SELECT COUNT(*) FROM KJ_A A JOIN KJ_B B ON A.K = B.K PARALLEL 2", 0);
                  // Saved before the error is cleared below.
                  err = me->err_index;
                  done = true;
                  // The join comes before the error and the interrupt are reset, so a late kill
                  // cannot set them again afterwards. It also has to come before the locals the
                  // killer refers to go out of scope.
                  killer.join();
                  clear_thd_error();
                  // Takes back the interrupt request as well, so that the rest of this call does
                  // not run under it.
                  me->intr_code = 0;
                  // The jobs stop on their own time after a kill, so up to 30 seconds are allowed
                  // for them to leave the registry.
                  for (int i = 0; i < 3000 && ej_registered_num() != before; i++) usleep(10000);
                  left = ej_registered_num() - before;
              }),
              0);
    EXPECT_TRUE(killed);
    EXPECT_FALSE(ran);
    EXPECT_EQ(err, ERR_ABORT);
    EXPECT_EQ(left, 0);
}

// A table dropped after its scan was planned and before the jobs are made:
// the statement fails with the dropped-table error (5235) and no job stays.
TEST_F(SeqEjInproc, ATableDroppedBeforeItsJobsAreMadeGives5235) {
    int err = -1, left = -1;
    std::vector<std::string> got;
    // The table is made and filled in a call of its own, before the call that plans the scan and
    // drops it.
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  if (!exec_sql("CREATE TABLE DJ_T (A INT, B VARCHAR(20))", 0)) lm_raise0();
                  if (!exec_sql("INSERT INTO DJ_T VALUES (1, 'x'), (2, 'y')", 0)) lm_raise0();
              }),
              0);
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  int before = ej_registered_num();
                  MemCtx* m = curr_mem();
                  Table* t = open_table(1, "DJ_T", 0, -1);
                  if (!t) lm_raise0();
                  Thd* th = curr_thd();
                  th->work_area_size = 0;
                  Eval** st = exprs({make_field_val_col(m, 0, TYPE_I4), make_field_val_col(m, 1, TYPE_CHAR)});
                  auto* scan = new (mc_alloc0(m, sizeof(SeqScan))) SeqScan(m, t, st, 2, nullptr, nullptr, false, false);
                  scan->step = 1;
                  // The collector sits directly on the scan here, with no aggregation between
                  // them, so the rows would be passed through as they are.
                  auto* coll = new (mc_alloc0(m, sizeof(EjCollector)))
                      EjCollector(scan, 2, exprs({make_scan_data(m, scan, 0, TYPE_I4), make_scan_data(m, scan, 1, TYPE_CHAR)}));
                  std::vector<char> work(th->work_area_size + 64, 0);
                  // The order is the point of the test: the plan above already holds the opened
                  // table, and the collector below has not yet made any job for it.
                  if (!exec_sql("DROP TABLE DJ_T PURGE", 0)) lm_raise0();
                  PE pes[2] = {{(uint16_t)my_node_id, 0, 0}, {(uint16_t)my_node_id, 1, 0}};
                  coll->init(work.data(), next_qid(), 2, pes);
                  // Only the run is in the try block. An error out of init would leave this call
                  // with a nonzero result and fail the test.
                  try {
                      got = rows_of(coll, work.data());
                  } catch (const LMEx&) {
                      // The number is read before the next line clears it. With the error cleared,
                      // the cleanup and the rest of the call can finish normally.
                      err = th->err_index;
                      clear_thd_error();
                  }
                  coll->clean(work.data());
                  for (int i = 0; i < 500 && ej_registered_num() != before; i++) usleep(10000);
                  left = ej_registered_num() - before;
              }),
              0);
    EXPECT_EQ(err, 1126) << got.size() << " rows";
    // The failed start must not leave any job registered, neither of the scan nor of the
    // collector.
    EXPECT_EQ(left, 0);
}
