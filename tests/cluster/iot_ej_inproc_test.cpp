// The index-organised scan jobs on a server booted in the test program:
// the whole table and key ranges (closed, open-ended, overlapping, one
// holding no key) each equal to the serial scan's rows under the same
// condition, the job's rows dealt to 1, 2 and 4 consumers; both filters;
// a listed store the chains do not lead to fails the job (1148); the pipe
// requests build jobs that run when fired, and a table of malformed
// requests is refused with nothing registered.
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
#include "cluster/jobs/iot_ej.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/iot_scan.h"
#include "sql/exec/query_id.h"
#include "storage/index/btidx.h"
#include "storage/index/iot.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/support/cluster/test_jobs.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// Keys run from 1 to ROWS, and the row counts expected by the tests are worked out by hand from
// 80. Changing it means working them out again.
enum { SYSDBA = 1, ROWS = 80 };

// The counter never hands out the same number twice in a run, so jobs left from one query cannot
// be taken for those of the next, although the step numbers 30 and 40 are used over and over.
uint64_t next_qid() {
    static std::atomic<uint64_t> seq{41000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

Eval** exprs(std::vector<Eval*> v) {
    // One slot more than the expressions is allocated and zeroed, so the array ends in a null
    // pointer: two expressions give three slots.
    auto** e = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) e[i] = v[i];
    return e;
}

Eval* col_k() { return make_field_val_col(curr_mem(), 0, TYPE_I4); }
Eval* col_b() { return make_field_val_col(curr_mem(), 1, TYPE_CHAR); }
Eval** k_and_b() { return exprs({col_k(), col_b()}); }

Eval* i4(int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    return make_const_node(curr_mem(), &c, TYPE_I4);
}

Eval* cmp(const char* op, Eval* l, Eval* r) {
    // The operator is looked up for two TYPE_I4 operands whatever l and r are, so only integer
    // expressions may be passed. The result type is set by hand on the next line.
    Eval* e = make_oper_node(curr_mem(), get_operator(op, get_type(TYPE_I4), get_type(TYPE_I4)), l, r, nullptr);
    e->type = TYPE_BOOL;
    return e;
}

// A one-column key: a value, or an open end (bound -1 below, +1 above).
Key* key(int32_t v, int bound = 0) {
    auto* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
    k->num = 1;
    k->cells[0].type_id = TYPE_I4;
    k->cells[0].bound = bound;
    // An open end keeps val null and ignores v, so key(0, 1) is "no upper end" and the 0 means
    // nothing.
    if (!bound) {
        auto* c = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
        set_i4(c, v);
        k->cells[0].val = c;
    }
    return k;
}

// Both ends belong to the range: {5, 20} takes in 5 and 20.
struct Range {
    int32_t lo, hi;  // INT32_MAX for hi: no upper end
};

// Builds the ranges as one condition for the serial scan: {1, 4} and {30, 33} become (K >= 1 AND K
// <= 4) OR (K >= 30 AND K <= 33). An empty list gives null, which serial() takes as no condition.
Eval* in_ranges(const std::vector<Range>& rs) {
    Eval* out = nullptr;
    for (const Range& r : rs) {
        Eval* c = cmp(">=", col_k(), i4(r.lo));
        if (r.hi != INT32_MAX) c = make_bool_and(curr_mem(), c, cmp("<=", col_k(), i4(r.hi)));
        out = out ? make_bool_or(curr_mem(), out, c) : c;
    }
    return out;
}

// The first column is read as an integer and any other as text, which fits only the (K, B) rows
// selected here. Key 5 shows as "5|b5" and key 3, whose B is NULL, as "3|-".
std::string show(LMVar& c, bool first) {
    if (var_is_null(&c)) return "-";
    if (first) return std::to_string(c.value.i4);
    return std::string(var_data(&c), c.len);
}

// Rows are added to what got already holds, so calling it for several results gathers them in one
// list. Sorting is by text, not by key ("10|b10" comes before "2|b2"); that is enough because
// serial() sorts its rows the same way.
std::vector<std::string> drain(EjResult* r, std::vector<std::string>& got) {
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

void run_job(DataEj* j) {
    // The work area starts zeroed, is sized from the job itself and has to outlive clear(), which
    // is given the same memory.
    std::vector<char> work(j->work_size + 64, 0);
    try {
        j->execute(work.data());
    } catch (...) {
        j->clear(work.data());
        throw;
    }
    j->clear(work.data());
}

EjResult* result_of(uint64_t q, uint16_t step, uint8_t unit) {
    EjResult* r = make_job<EjResult>(q, step, unit);
    // One scan job feeds each result, whatever the number of consumers, hence one producer.
    r->inputs[0].producers = 1;
    r->started = 1;
    // The result is registered under its query, step and unit before the scan runs, because the
    // scan names its consumers only by those numbers. The caller has to drop it.
    reg_ejector(r);
    return r;
}

template <class J, class... A>
J* build(A&&... a) {
    // Building a job adds the needs of its parts to this thread counter. It starts at 0 so that
    // the job does not count space asked for earlier, and is reset afterwards so that the next
    // build does not inherit this one's.
    curr_thd()->work_area_size = 0;
    J* j = make_job<J>(std::forward<A>(a)...);
    curr_thd()->work_area_size = 0;
    return j;
}

int error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx&) {
        // The number is taken from the thread, not from the exception, and stays set there;
        // callers clear it with clear_thd_error(). Exceptions of other types pass through, and 0
        // means nothing was thrown.
        return curr_thd()->err_index;
    }
    return 0;
}

// Owns the jobs added to it and drops them in the order of adding, also when a scan throws, so a
// failing run leaves no result registered.
struct Jobs {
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

PE unit(int i) {
    PE p{};
    p.node_id = (uint16_t)my_node_id;
    p.unit = (uint8_t)i;
    return p;
}

class IotEjInproc : public testing::Test {
protected:
    // Set only as the last step of the set-up. A set-up that stopped half-way leaves it false and
    // SetUp() then fails each test, while a repeated run in the same process finds it true and
    // does not create the table again.
    static bool up;
    static int32_t table_id;
    static std::vector<uint32_t> stores;  // the local stores of every iotlet
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_iotej_", "", nullptr));
        // Four partition slots: four iotlets, read slot by slot.
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("CREATE TABLE IOTEJ_T(K INT, B VARCHAR(20), PRIMARY KEY (K)) ORGANIZATION INDEX "
                                    "PARTITION BY HASH (K) PARTITIONS 4",
                                    0))
                          lm_raise0();
                      for (int i = ROWS; i >= 1; i--) {
                          // Keys ending in 3 get a NULL B: 8 of the 80 rows, for the IS NOT NULL
                          // filter to remove.
                          std::string b = i % 10 == 3 ? "NULL" : "'b" + std::to_string(i) + "'";
                          std::string s = "INSERT INTO IOTEJ_T VALUES(" + std::to_string(i) + "," + b + ")";
                          if (!exec_sql(s.c_str(), 0)) lm_raise0();
                      }
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      // Takes out the 11 multiples of 7 up to 77 and leaves 69 rows. Key 63 goes
                      // with them, so 7 rows with a NULL B remain and 69 - 7 = 62 pass the filter.
                      if (!exec_sql("DELETE FROM IOTEJ_T WHERE MOD(K, 7) = 0", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      Table* t = open_table(1, "IOTEJ_T", 0, -1);
                      if (!t || !t->org_index) lm_raise0();
                      table_id = t->head.obj_id;
                      Index* k = t->org_index;
                      // A table without partitions counts as one slot.
                      int slots = k->parti.parti_num > 0 ? k->parti.parti_num : 1;
                      for (int s = 0; s < slots; s++) {
                          uint32_t g[64];
                          int n = pick_iotlets(k, s, nullptr, nullptr, g, 64);
                          for (int i = 0; i < n; i++) {
                              uint16_t node = 0;
                              uint32_t sto = 0, split = 0;
                              // The pick gives global ids; the scan jobs want the local store
                              // number, which is extracted from each id here. The list keeps slot
                              // order.
                              get_major_info(g[i], node, sto, split);
                              stores.push_back(sto);
                          }
                      }
                  }),
                  0);
        // One iotlet for each of the four partitions; any other number means the list does not
        // describe the table the tests expect.
        ASSERT_EQ(stores.size(), 4u);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }

    // The serial scan's rows (K, B) under cond.
    static std::vector<std::string> serial(Eval* cond) {
        MemCtx* m = curr_mem();
        Table* t = open_table(1, "IOTEJ_T", 0, -1);
        if (!t) lm_raise0();
        Thd* th = curr_thd();
        th->work_area_size = 0;
        // Building the scan adds its needs to work_area_size, so the counter is zeroed before,
        // read into the buffer size after, and zeroed again for whoever builds next.
        auto* scan = new (mc_alloc0(m, sizeof(IotScan))) IotScan(m, t, k_and_b(), 2, cond, false, 0);
        std::vector<char> work(th->work_area_size + 64, 0);
        th->work_area_size = 0;
        std::vector<std::string> out;
        scan->init(work.data());
        // When begin() returns false there are no rows to fetch, but stop() and clean() still
        // follow.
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

    // One scan job (ranges or every row) dealing its rows to n consumers.
    static std::vector<std::string> by_job(const std::vector<Range>& ranges, int n, Eval* filter,
                                           const std::vector<uint32_t>& list) {
        uint64_t q = next_qid();
        Jobs jobs;
        std::vector<EjResult*> res;
        std::vector<PE> to;
        // Units 0 to n - 1 of step 40 are the consumers, all on this node; they must exist before
        // the scan sends its first row.
        for (int i = 0; i < n; i++) {
            res.push_back(jobs.add(result_of(q, 40, (uint8_t)i)));
            to.push_back(unit(i));
        }
        EjHead h = single_job_head(q, 30, 40, 2, k_and_b(), filter);
        // Rotation deals the rows out among the n units, so no single result holds the whole
        // answer and the lists have to be joined before comparing.
        h.eje_mode = EJM_ROTATE;
        h.pe_num = n;
        h.pes = to.data();
        if (ranges.empty()) {
            // The scan runs to its end on this thread before any result is read, so the results
            // have to hold all the rows until drain() is called.
            run_job(jobs.add(build<IotSScanEj>(h, 1, table_id, (int32_t)list.size(), list.data())));
        } else {
            // lo and hi run in parallel: entry i of both makes range i.
            std::vector<Key*> lo, hi;
            for (const Range& r : ranges) {
                lo.push_back(key(r.lo));
                hi.push_back(r.hi == INT32_MAX ? key(0, 1) : key(r.hi));
            }
            run_job(jobs.add(build<IotIScanEj>(h, 1, table_id, (int32_t)lo.size(), lo.data(), hi.data(),
                                               (int32_t)list.size(), list.data())));
        }
        std::vector<std::string> got;
        for (EjResult* r : res) drain(r, got);
        std::sort(got.begin(), got.end());
        return got;
    }
};
bool IotEjInproc::up = false;
int32_t IotEjInproc::table_id = 0;
std::vector<uint32_t> IotEjInproc::stores;

TEST_F(IotEjInproc, RowsAndRangesEqualTheSerialScanAtOneTwoAndFourConsumers) {
    struct Case {
        const char* what;
        std::vector<Range> ranges;  // none: every row
        bool filter;                // the job's filter B IS NOT NULL
        size_t rows;
    } cases[] = {
        {"every row", {}, false, 69},
        {"every row, filtered", {}, true, 62},
        {"a closed range", {{5, 20}}, false, 14},
        {"no upper end", {{50, INT32_MAX}}, false, 27},
        {"disjoint ranges", {{1, 4}, {30, 33}}, false, 8},
        {"no key in the range", {{100, 200}}, false, 0},
        {"a range, filtered", {{1, 30}}, true, 23},
    };
    for (const Case& c : cases)
        for (int n : {1, 2, 4}) {
            std::vector<std::string> want, got;
            int err = on_server_in_db(SYSDBA, [&] {
                // The serial scan gets ranges and filter as one condition, while the job gets the
                // ranges as keys and only the filter as an expression. Equal rows therefore show
                // that the keys select what the condition does.
                Eval* cond = c.ranges.empty() ? nullptr : in_ranges(c.ranges);
                if (c.filter) {
                    Eval* nn = make_notnul(curr_mem(), col_b());
                    cond = cond ? make_bool_and(curr_mem(), cond, nn) : nn;
                }
                want = serial(cond);
                got = by_job(c.ranges, n, c.filter ? make_notnul(curr_mem(), col_b()) : nullptr, stores);
            });
            EXPECT_EQ(err, 0) << c.what << " at " << n;
            EXPECT_EQ(got, want) << c.what << " at " << n;
            // The count is checked against a fixed number as well, since two scans wrong in the
            // same way would still be equal.
            EXPECT_EQ(want.size(), c.rows) << c.what;
        }
}

TEST_F(IotEjInproc, AListedStoreNoChainLeadsToFailsTheJob) {
    for (bool ranged : {false, true}) {
        int err = -1;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      std::vector<uint32_t> list = stores;
                      // The four real stores stay in the list, so the extra entry is the only
                      // thing that can fail the job.
                      list.push_back(0xFFFFF0u);
                      // The error is caught inside the server call, so that call itself must still
                      // return 0. The starting -1 would show that the scan was never reached.
                      err = error_of([&] {
                          by_job(ranged ? std::vector<Range>{{1, ROWS}} : std::vector<Range>{}, 1, nullptr, list);
                      });
                      clear_thd_error();
                  }),
                  0);
        EXPECT_EQ(err, 1148) << ranged;
    }
}

// ---- creation over the pipe (through this node) ------------------------------------

TEST_F(IotEjInproc, RequestsMakeJobsThatRunWhenFired) {
    std::vector<std::string> want_all, want_range, all, range;
    int left = -1;
    int err = on_server_in_db(SYSDBA, [&] {
        // Counted before any job of this test is registered, as the mark the count has to come
        // back to.
        int before = ej_registered_num();
        want_all = serial(nullptr);
        want_range = serial(in_ranges({{10, 25}}));
        for (bool ranged : {false, true}) {
            uint64_t q = next_qid();
            // The result is made directly on this node; only the scan job is created through the
            // pipe. It is not held by a Jobs object, so both the normal and the failing path drop
            // it.
            EjResult* res = result_of(q, 40, 0);
            try {
                EjHead h = single_job_head(q, 30, 40, 2, k_and_b());
                if (ranged) {
                    Key* lo = key(10);
                    Key* hi = key(25);
                    rpc_cre_iotiscan_ej(nullptr, (uint16_t)my_node_id, h, 1, table_id, 1, &lo, &hi, stores.data(),
                                        (int32_t)stores.size());
                } else {
                    rpc_cre_iotsscan_ej(nullptr, (uint16_t)my_node_id, h, 1, table_id, stores.data(),
                                        (int32_t)stores.size());
                }
                XVector<EjeNode> fire;
                // The created job is addressed by node, step 30 and unit 0, the step given in its
                // head; creating it does not run it.
                fire.add(EjeNode{(uint16_t)my_node_id, 30, 0});
                fire_ejectors(fire, q);
                fire.clear();
                drain(res, ranged ? range : all);
            } catch (...) {
                drop_job(res);
                throw;
            }
            drop_job(res);
        }
        // The test drops only its results, so the scan jobs must leave the registry by themselves.
        // This waits for that at most 500 times 10 ms, about 5 seconds, and left then tells how
        // many remain.
        for (int i = 0; i < 500 && ej_registered_num() != before; i++) usleep(10000);
        left = ej_registered_num() - before;
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(all, want_all);
    EXPECT_EQ(range, want_range);
    // 10 to 25 is 16 keys less 14 and 21.
    EXPECT_EQ(want_range.size(), 14u);
    EXPECT_EQ(left, 0);
}

TEST_F(IotEjInproc, MalformedRequestsAreRefused) {
    // Writes a request field by field instead of through the rpc_cre calls, so that it can carry
    // values those would not normally send. The head is well formed and has a new query id each
    // time, which leaves the fields as the only cause of a refusal.
    auto raw = [](uint16_t op, const std::function<void(RpcPipe*)>& fields) {
        EjHead h = single_job_head(next_qid(), 20, 30, 1, exprs({col_k()}));
        ej_pipe_call(
            (uint16_t)my_node_id, op,
            [&](RpcPipe* p) {
                ej_pipe_send_head(nullptr, p, h);
                uint64_t none = 0;
                rpc_send(p, &none, 8);  // no transaction
                fields(p);
            },
            1);
    };
    auto i32 = [](RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); };
    auto tail = [&](RpcPipe* p, int32_t n, int32_t db, int32_t tid, int32_t pos = 0) {
        i32(p, n);
        // A negative n is sent as it is, with no stores after it. The remainder keeps the index
        // inside the list if n is larger than it.
        for (int i = 0; i < n; i++) i32(p, (int32_t)stores[(size_t)i % stores.size()]);
        i32(p, db);
        i32(p, tid);
        i32(p, pos);
    };
    // Op 40: r ranges of (lo, hi) keys, the given size, then the tail.
    auto ranged = [&](int32_t r, int32_t size, Key* lo, Key* hi, int32_t n, int32_t db, int32_t tid) {
        raw(RPC_CRE_IOTISCAN_EJ, [&](RpcPipe* p) {
            i32(p, r);
            // The size is sent as given and not taken from the keys, so a case can make the two
            // disagree.
            i32(p, size);
            for (int i = 0; i < r; i++) {
                rpc_send_key(p, lo);
                rpc_send_key(p, hi);
            }
            tail(p, n, db, tid);
        });
    };
    auto two_cols = [] {
        // Key has room for one cell, so the second needs the extra KeyCell. Both cells are open
        // below and carry no value.
        auto* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyCell));
        k->num = 2;
        for (int i = 0; i < 2; i++) {
            k->cells[i].type_id = TYPE_I4;
            k->cells[i].bound = -1;
        }
        return k;
    };
    struct Case {
        const char* what;
        // Keys and expressions are built only when send is called, inside the server call, because
        // they are allocated from the current thread's memory context.
        std::function<void()> send;
        int want;
    } cases[] = {
        {"op 40: no range", [&] { ranged(0, 48, key(1), key(2), 1, 1, table_id); }, 578},
        {"op 40: a key size that is not the keys'", [&] { ranged(1, 88, key(1), key(2), 1, 1, table_id); }, 578},
        {"op 40: more key columns than the table's key", [&] { ranged(1, 88, two_cols(), key(2), 1, 1, table_id); },
         71},
        {"op 40: a negative store count", [&] { ranged(1, 48, key(1), key(2), -2, 1, table_id); }, 578},
        {"op 41: a negative store count", [&] { raw(RPC_CRE_IOTSSCAN_EJ, [&](RpcPipe* p) { tail(p, -1, 1, table_id); }); },
         578},
        {"op 41: a table gone", [&] { raw(RPC_CRE_IOTSSCAN_EJ, [&](RpcPipe* p) { tail(p, 1, 1, 987654); }); }, 1126},
        {"op 41: a table id of 0", [&] { raw(RPC_CRE_IOTSSCAN_EJ, [&](RpcPipe* p) { tail(p, 1, 1, 0); }); }, 578},
        {"op 41: a position flag of 2",
         [&] { raw(RPC_CRE_IOTSSCAN_EJ, [&](RpcPipe* p) { tail(p, 1, 1, table_id, 2); }); }, 578},
    };
    for (const Case& c : cases) {
        int err = -1, before = 0, after = 0;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      before = ej_registered_num();
                      err = error_of(c.send);
                      clear_thd_error();
                      // Read at once, without waiting as the test above does, so a job registered
                      // by a refused request is not given time to go away unnoticed.
                      after = ej_registered_num();
                  }),
                  0)
            << c.what;
        EXPECT_EQ(err, c.want) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
}

}  // namespace
