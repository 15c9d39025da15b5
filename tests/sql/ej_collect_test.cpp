// The collector of execution jobs over a job layer of the test's own:
// producer jobs on this node, each a thread that sends its rows to the
// collector's result job, found in a registry double by its key. The
// doubles define the job layer's seams (cluster/ejob.h), so this program
// keeps an executable of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

// One producer job: its rows (row images), then an end, an early end or an
// error.
struct Producer {
    EjeNode at{};
    uint64_t qid = 0;
    uint16_t aim_step = 0;
    std::vector<std::string> rows;
    int fail_after = -1;  // rows sent before the error
    bool early_end = false;
    bool cancelled = false;
    bool ended = false;
    std::thread th;
};

struct ResultIn {
    std::deque<std::string> rows;
    std::string cur;  // the row handed out last, valid until the next read
};

std::mutex mu;
std::condition_variable cv;
std::vector<DataEj*> registry;
std::map<DataEj*, ResultIn> result_in;
std::vector<std::unique_ptr<Producer>> producers;
struct Calls {
    int reg, unreg, fire, cancel, clear, made, destroyed;
    uint64_t cancel_qid;
    int cancel_pes, cancel_jobs;
} calls;

constexpr int FLOW_WINDOW = 4;  // rows queued before a producer waits
constexpr auto DEADLINE = std::chrono::seconds(30);

DataEj* find_job(uint64_t qid, uint16_t step, uint8_t lpu) {
    for (DataEj* j : registry)
        if (j->query_id == qid && j->step == step && j->lpu == lpu) return j;
    return nullptr;
}

void produce(Producer* p) {
    std::unique_lock<std::mutex> l(mu);
    DataEj* r = find_job(p->qid, p->aim_step, 0);
    if (!r) return;
    int sent = 0;
    for (auto& row : p->rows) {
        if (p->fail_after == sent) break;
        cv.wait_until(l, std::chrono::steady_clock::now() + DEADLINE,
                      [&] { return p->cancelled || result_in[r].rows.size() < FLOW_WINDOW; });
        if (p->cancelled) break;
        result_in[r].rows.push_back(row);
        sent++;
        cv.notify_all();
    }
    if (!p->cancelled) {
        if (p->fail_after >= 0) {
            r->err_level = 3;
            r->err_idx = ERR_DATA_LEN;
        } else {
            if (p->early_end) r->early_end = 1;
            r->inputs[0].producers--;
        }
    }
    p->ended = true;
    cv.notify_all();
}

void reset_layer() {
    for (auto& p : producers)
        if (p->th.joinable()) p->th.join();
    producers.clear();
    registry.clear();
    result_in.clear();
    calls = Calls{};
}

}  // namespace

// ---- the job layer's seams, as doubles ----------------------------------------

int alloc_work_pe(PE* out, int n) {
    for (int i = 0; i < n; i++) out[i] = PE{(uint16_t)my_node_id, (uint8_t)(i % PE_NUM), 0};
    return 0;
}

DataEj::~DataEj() {
    std::lock_guard<std::mutex> l(mu);
    delete[] inputs;
    inputs = nullptr;
    result_in.erase(this);
    calls.destroyed++;
}
void DataEj::execute(char*) {}
void DataEj::clear(char*) {
    std::lock_guard<std::mutex> l(mu);
    result_in[this].rows.clear();
    calls.clear++;
}
void DataEj::chain_proc(char*, SRow*) {}
bool DataEj::chain_row(char*, Eval**, LMVar*, int) { return false; }
void DataEj::chain_over() {}
void DataEj::on_signal(int) {}
void DataEj::on_credit_wait() {}

SRow* DataEj::get_srow(int input) {
    std::unique_lock<std::mutex> l(mu);
    ResultIn& in = result_in[this];
    bool ready = cv.wait_until(l, std::chrono::steady_clock::now() + DEADLINE, [&] {
        return !in.rows.empty() || inputs[input - 1].producers <= 0 || err_idx;
    });
    if (!ready) {
        ADD_FAILURE() << "no row, end or error within the deadline";
        l.unlock();
        lm_raise(3, ERR_NO_SUPPORT);
    }
    if (err_idx) {
        int level = err_level, idx = err_idx;
        l.unlock();
        lm_raise(level, idx);
    }
    if (in.rows.empty()) return nullptr;
    in.cur = std::move(in.rows.front());
    in.rows.pop_front();
    cv.notify_all();
    return (SRow*)in.cur.data();
}

EjResult::EjResult(uint64_t qid, uint16_t st, uint8_t l) : jobs(nullptr), pes_num(0), pes(nullptr) {
    type = EJ_RESULT;
    query_id = qid;
    step = st;
    lpu = l;
    input_num = 1;
    inputs = new EjInput[1]{};
    std::lock_guard<std::mutex> g(mu);
    calls.made++;
}

void reg_ejector(DataEj* j) {
    std::lock_guard<std::mutex> l(mu);
    registry.push_back(j);
    calls.reg++;
}

void unreg_ejector(DataEj* j) {
    std::lock_guard<std::mutex> l(mu);
    auto it = std::find(registry.begin(), registry.end(), j);
    if (it != registry.end()) registry.erase(it);
    calls.unreg++;
}

void fire_ejectors(XVector<EjeNode>& jobs, uint64_t qid) {
    std::lock_guard<std::mutex> l(mu);
    calls.fire++;
    for (int i = 0; i < jobs.count; i++)
        for (auto& p : producers)
            if (p->qid == qid && p->at.step == jobs[i].step && p->at.lpu == jobs[i].lpu && !p->th.joinable())
                p->th = std::thread(produce, p.get());
}

void cancel_ejectors(XVector<EjeNode>& jobs, int n, PE*, uint64_t qid) {
    {
        std::lock_guard<std::mutex> l(mu);
        calls.cancel++;
        calls.cancel_qid = qid;
        calls.cancel_pes = n;
        calls.cancel_jobs = jobs.count;
        for (auto& p : producers)
            if (p->qid == qid) p->cancelled = true;
        cv.notify_all();
    }
    // Returns when every cancelled job has finished.
    for (auto& p : producers)
        if (p->qid == qid && p->th.joinable()) p->th.join();
}

namespace {

// What one producer of the fan-out sends.
struct Plan {
    std::vector<std::vector<LMVar>> rows;
    int fail_after = -1;
    bool early_end = false;
};

// The child of the collector: its run makes one producer job per plan on
// this node and records what it was asked.
class FanOut : public Scan {
public:
    std::vector<Plan> plans;
    bool fail_run = false;
    struct Seen {
        uint64_t qid;
        int32_t pe_num;
        uint16_t aim_step;
        PE aim;
        int32_t mode, key_num;
        bool producer_list;
    } seen{};
    int runs = 0;

    FanOut(int n) : Scan(900, sizeof(ScanWork)) {
        target_num = n;
        step = 5;
    }
    int32_t run(char*, uint64_t qid, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval**, XVector<EjeNode>& jobs, XVector<EjeNode>* prods) override {
        runs++;
        seen = Seen{qid, pe_num, aim_step, aim, mode, key_num, prods != nullptr};
        int k = 0;
        for (Plan& pl : plans) {
            auto p = std::make_unique<Producer>();
            p->at = EjeNode{pes[k % pe_num].node_id, step, (uint8_t)k};
            p->qid = qid;
            p->aim_step = aim_step;
            p->fail_after = pl.fail_after;
            p->early_end = pl.early_end;
            for (auto& r : pl.rows) {
                int len = 0;
                SRow* img = make_srow(r.data(), (int)r.size(), len);
                p->rows.emplace_back((const char*)img, (size_t)len);
                mc_free(img);
            }
            jobs.add(p->at);
            {
                std::lock_guard<std::mutex> l(mu);
                producers.push_back(std::move(p));
            }
            k++;
            // A job made on a node that died meanwhile.
            if (fail_run) lm_raise(3, 1125);
        }
        return (int32_t)plans.size();
    }
};

LMVar i4(int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    return c;
}
LMVar i8(int64_t v) {
    LMVar c{};
    set_i8(&c, v);
    return c;
}
LMVar text(const char* s) {
    LMVar c{};
    SetData(&c, s, (uint32_t)strlen(s));
    return c;
}
LMVar null() { return LMVar{}; }

class Collector : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_type_system(); }
    void SetUp() override {
        reset_layer();
        saved_pe_num = PE_NUM;
        PE_NUM = 3;
        mem = curr_mem();
        curr_thd()->work_area_size = 0;
    }
    void TearDown() override {
        reset_layer();
        PE_NUM = saved_pe_num;
        for (auto& r : held)
            for (auto& c : r) ReleaseVar(&c);
        for (char* w : works) free(w);
    }
    // A collector of three columns (INTEGER, BIGINT, CHAR) over a fan-out.
    EjCollector* make(FanOut*& child, uint16_t degree = 2) {
        children.push_back(std::make_unique<FanOut>(3));
        child = children.back().get();
        child->degree = degree;
        Eval** t = (Eval**)mc_alloc0(mem, sizeof(Eval*) * 3);
        TypeID types[3] = {TYPE_I4, TYPE_I8, TYPE_CHAR};
        for (int i = 0; i < 3; i++) t[i] = make_scan_data(mem, child, i, types[i]);
        return new (mc_alloc0(mem, sizeof(EjCollector))) EjCollector(child, 3, t);
    }
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    std::vector<std::vector<LMVar>> rows(int from, int n) {
        std::vector<std::vector<LMVar>> out;
        for (int i = from; i < from + n; i++) out.push_back({i4(i), i8(i), text("row")});
        for (auto& r : out) held.push_back(r);
        return out;
    }
    // Columns INTEGER, BIGINT and CHAR as "a,b,c" (N for NULL).
    static std::string row_text(EjCollector* c, char* w) {
        LMVar* v = c->wk(w)->cells;
        auto one = [](LMVar* x, std::string s) { return var_is_null(x) ? std::string("N") : s; };
        return one(&v[0], std::to_string(v[0].value.i4)) + "," + one(&v[1], std::to_string(v[1].value.i8)) + "," +
               one(&v[2], std::string(var_data(&v[2]), v[2].len));
    }
    MemCtx* mem;
    int32_t saved_pe_num = 0;
    std::vector<std::unique_ptr<FanOut>> children;
    std::vector<std::vector<LMVar>> held;
    std::vector<char*> works;
};

TEST_F(Collector, RowsOfEveryProducerDecodedAndTheFanOutAsked) {
    FanOut* child;
    EjCollector* c = make(child);
    char* w = work_area();
    std::vector<std::vector<LMVar>> a = {{i4(1), i8(-7), text("12345678")}, {null(), i8(0), text("123456789")}},
                                    b = {{i4(3), null(), null()}};
    for (auto* v : {&a, &b})
        for (auto& r : *v) held.push_back(r);
    child->plans = {Plan{a}, Plan{b}};
    c->init(w);
    ASSERT_TRUE(c->begin(w));
    std::vector<std::string> got;
    while (c->next(w)) {
        got.push_back(row_text(c, w));
        // Values up to 8 bytes are copied into the child's cells, longer ones
        // referenced in the received row.
        LMVar* s = &child->wk(w)->cells[2];
        if (!var_is_null(s)) {
            EXPECT_EQ(s->len > 8, (s->flags & VAR_OUT_LINE) != 0) << s->len;
            EXPECT_EQ(s->buf, nullptr);
        }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1,-7,12345678", "3,N,N", "N,0,123456789"}));
    EXPECT_EQ(c->wk(w)->row_cnt, 3);
    EXPECT_FALSE(c->next(w));
    // The fan-out: every row to this node's unit 0 at the child's step + 2.
    EXPECT_EQ(child->seen.qid, c->query_id(w));
    EXPECT_EQ(child->seen.pe_num, 2);
    EXPECT_EQ(child->seen.aim_step, 7);
    EXPECT_EQ(child->seen.aim.node_id, (uint16_t)my_node_id);
    EXPECT_EQ(child->seen.aim.unit, 0);
    EXPECT_EQ(child->seen.mode, 6);
    EXPECT_EQ(child->seen.key_num, 0);
    EXPECT_FALSE(child->seen.producer_list);
    c->stop(w);
    // Drained without an early end: nothing is cancelled.
    EXPECT_EQ(calls.reg, 1);
    EXPECT_EQ(calls.fire, 1);
    EXPECT_EQ(calls.cancel, 0);
    EXPECT_EQ(calls.unreg, 1);
    EXPECT_EQ(calls.destroyed, calls.made);
    EXPECT_TRUE(registry.empty());
    c->clean(w);
}

TEST_F(Collector, NoRows) {
    struct Case {
        const char* name;
        int producers;
    } cases[] = {{"no producer job", 0}, {"producers without rows", 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset_layer();
        curr_thd()->work_area_size = 0;
        FanOut* child;
        EjCollector* c = make(child);
        char* w = work_area();
        for (int i = 0; i < k.producers; i++) child->plans.push_back(Plan{});
        c->init(w);
        ASSERT_TRUE(c->begin(w));
        EXPECT_FALSE(c->next(w));
        c->stop(w);
        EXPECT_EQ(calls.cancel, 0);
        EXPECT_EQ(calls.unreg, 1);
        EXPECT_EQ(calls.destroyed, 1);
        c->clean(w);
    }
}

TEST_F(Collector, EndingBeforeTheProducersCancelsTheQuery) {
    struct Case {
        const char* name;
        bool by_signal;
    } cases[] = {{"the caller stops after two rows", false}, {"an administrator aborts the transaction", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset_layer();
        curr_thd()->work_area_size = 0;
        FanOut* child;
        EjCollector* c = make(child);
        char* w = work_area();
        // More rows than the flow window: the producers are still sending.
        child->plans = {Plan{rows(0, 200)}, Plan{rows(1000, 200)}};
        c->init(w);
        ASSERT_TRUE(c->begin(w));
        ASSERT_TRUE(c->next(w));
        ASSERT_TRUE(c->next(w));
        if (k.by_signal) {
            curr_thd()->intr_code = 101;
            try {
                c->next(w);
                ADD_FAILURE() << "no error";
            } catch (LMEx& e) {
                EXPECT_EQ(e.idx, ERR_ABORT);
            }
        }
        c->stop(w);
        EXPECT_EQ(calls.cancel, 1);
        EXPECT_EQ(calls.cancel_qid, c->query_id(w));
        EXPECT_EQ(calls.cancel_jobs, 2);
        EXPECT_EQ(calls.unreg, 1);
        EXPECT_EQ(calls.destroyed, 1);
        for (auto& p : producers) EXPECT_TRUE(p->ended);
        c->clean(w);
    }
}

TEST_F(Collector, AnEarlyEndCancelsAfterTheLastRow) {
    FanOut* child;
    EjCollector* c = make(child);
    char* w = work_area();
    // A job ended at a row limit: jobs above it may still run.
    Plan limited{rows(0, 3)};
    limited.early_end = true;
    child->plans = {limited};
    c->init(w);
    ASSERT_TRUE(c->begin(w));
    int n = 0;
    while (c->next(w)) n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(calls.cancel, 0);
    c->stop(w);
    EXPECT_EQ(calls.cancel, 1);
    EXPECT_EQ(calls.unreg, 1);
    c->clean(w);
}

TEST_F(Collector, ProcessingElementsUpToTheTable) {
    struct Case {
        uint16_t degree;
        int32_t table;
        int32_t want;
    } cases[] = {{1, 3, 1}, {3, 3, 3}, {10, 3, 3}, {1024, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.degree);
        PE_NUM = k.table;
        curr_thd()->work_area_size = 0;
        FanOut* child;
        EjCollector* c = make(child, k.degree);
        char* w = work_area();
        c->init(w);
        EXPECT_EQ(c->pe_count(w), k.want);
        for (int i = 0; i < k.want; i++) EXPECT_EQ(c->pe_array(w)[i].unit, i % k.table);
        c->stop(w);
        c->clean(w);
    }
    // An empty table: no job can be placed.
    PE_NUM = 0;
    int made = calls.made;
    FanOut* child;
    EjCollector* c = make(child);
    char* w = work_area();
    try {
        c->init(w);
        ADD_FAILURE() << "no error";
    } catch (LMEx& e) {
        EXPECT_EQ(e.idx, 1125);
    }
    EXPECT_EQ(calls.made, made);
}

TEST_F(Collector, AFailingJobFailsTheStatementAndEndsTheQuery) {
    struct Case {
        const char* name;
        bool in_run;  // the fan-out fails, else a job after two rows
        int32_t want;
    } cases[] = {{"a job sends its error", false, ERR_DATA_LEN}, {"a job's node is lost at fan-out", true, 1125}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset_layer();
        curr_thd()->work_area_size = 0;
        FanOut* child;
        EjCollector* c = make(child);
        char* w = work_area();
        Plan bad{rows(0, 10)};
        bad.fail_after = 2;
        child->plans = {Plan{rows(100, 3)}, bad};
        child->fail_run = k.in_run;
        c->init(w);
        int32_t got = 0;
        try {
            ASSERT_TRUE(c->begin(w));
            while (c->next(w)) {
            }
            ADD_FAILURE() << "no error";
        } catch (LMEx& e) {
            got = e.idx;
        }
        EXPECT_EQ(got, k.want);
        // Every job of the query was cancelled and the result job is gone
        // before the error reached the caller.
        EXPECT_EQ(calls.cancel, 1);
        EXPECT_EQ(calls.cancel_qid, c->query_id(w));
        EXPECT_EQ(calls.destroyed, calls.made);
        EXPECT_TRUE(registry.empty());
        for (auto& p : producers) EXPECT_TRUE(p->ended || !p->th.joinable());
        EXPECT_FALSE(c->next(w));
        c->stop(w);
        EXPECT_EQ(calls.cancel, 1);
        c->clean(w);
    }
}

TEST_F(Collector, QueryIds) {
    int32_t saved = my_node_id;
    my_node_id = 0x2345;
    FanOut* child;
    EjCollector* c = make(child);
    char* w = work_area();
    child->plans = {Plan{rows(0, 2)}};
    uint64_t ids[2];
    for (uint64_t& id : ids) {
        c->init(w);
        ASSERT_TRUE(c->begin(w));
        while (c->next(w)) {
        }
        id = c->query_id(w);
        EXPECT_EQ(child->seen.qid, id);
        c->stop(w);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(ids[0] >> 48, 0x2345u);
    EXPECT_EQ(ids[1] >> 48, 0x2345u);
    // A caller's id and processing elements are taken as they are.
    PE mine[2] = {{0x2345, 1, 0}, {0x2345, 0, 0}};
    c->init(w, 0x2345000000000042ull, 2, mine);
    ASSERT_TRUE(c->begin(w));
    EXPECT_EQ(child->seen.qid, 0x2345000000000042ull);
    EXPECT_EQ(child->seen.pe_num, 2);
    EXPECT_EQ(c->pe_array(w), mine);
    while (c->next(w)) {
    }
    c->stop(w);
    c->clean(w);
    my_node_id = saved;
}

}  // namespace
