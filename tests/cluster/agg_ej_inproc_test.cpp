// The aggregating jobs on a server booted in the test program: stand-in
// producers feed rows of (text key, BIGINT value) to the job under test,
// whose rows go to a local result job; every job runs in the test's thread
// over a zeroed work area. The rows are compared as sorted multisets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/ej_create.h"
#include "cluster/marshal.h"
#include "cluster/ejob.h"
#include "cluster/jobs/agg_ej.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/query_id.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "tests/support/cluster/test_jobs.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

using Key = std::optional<std::string>;
using Val = std::optional<int64_t>;
// One input row. nullopt stands for SQL NULL in either column, so a NULL key and an empty key stay
// two different inputs.
struct In {
    Key k;
    Val v;
};

// Each call gives a query id not used before in this process, so the jobs a test registers under
// its id cannot be taken for those of another query. The counter is atomic, so calls from several
// threads also get different ids.
uint64_t next_qid() {
    static std::atomic<uint64_t> seq{9000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

// The node number is cut to 16 bits before it is widened, so a sign in my_node_id cannot spill
// into the upper half of the result.
uint32_t me_pe() { return (uint32_t)(uint16_t)my_node_id; }

// The unit stays 0 from the value initialisation; callers that need another unit set it on their
// own copy.
PE me_as_pe() {
    PE p{};
    p.node_id = (uint16_t)my_node_id;
    return p;
}

// The rows to the job at aim, hashed (mode 3: the whole row) or plain.
struct ProducerEj : DataEj {
    // The producer owns its rows: callers pass a vector by value and may drop theirs.
    std::vector<In> rows;
    // Hashed producers feed HashGrpEj in its HG_FINAL_HASHED mode, SortGrpEj and DistinctEj; the
    // aggregating, partial grouping and filter jobs are fed plain rows. The mode has to fit the
    // job at aim, so change the two together.
    ProducerEj(uint64_t qid, uint16_t step, uint16_t aim, std::vector<In> r, bool hashed, const PE* pe)
        : DataEj(qid, step, aim, 0, 1, hashed ? EJM_ROW_HASH : EJM_SINGLE, 0, hashed ? 1 : 0, pe, me_pe(), 0,
                 nullptr, 0, nullptr, nullptr),
          rows(std::move(r)) {
        type = 990;
    }
    // Builds each row in one stack buffer and ejects it before the next row overwrites it. The 64
    // KB are ample for the largest key used here, 20,000 bytes.
    void execute(char* work) override {
        char buf[65536];
        for (const In& in : rows) {
            LMVar c[2]{};
            if (in.k)
                SetRef(&c[0], in.k->data(), (uint32_t)in.k->size());
            else
                SetNull(&c[0]);
            if (in.v)
                set_i8(&c[1], *in.v);
            else
                SetNull(&c[1]);
            // Set to the full capacity again for each row, so the length of the row before has no
            // say in this one.
            int len = (int)sizeof buf;
            SRow* r = make_srow(c, 2, buf, len);
            eject_srow(work, r, len);
        }
        // Sent once after the last row, and also when there are no rows: an empty list skips the
        // loop and the job at aim gets nothing but the end of its input.
        end_eject();
    }
};

// Gives a cell the text used in the expected rows. NULL is "-" and an empty text is "", so the two
// can be told apart in a comparison.
std::string cell_text(LMVar* c, TypeID t) {
    // NULL is tested first because the branches below read the value without looking at the null
    // state.
    if (var_is_null(c)) return "-";
    if (t == TYPE_I8) return std::to_string(c->value.i8);
    if (t == TYPE_I4) return std::to_string(c->value.i4);
    // Taken by length, so trailing spaces of a key stay in the text; a test that does not care
    // about them has to trim them itself.
    if (t == TYPE_CHAR) return std::string(var_data(c), c->len);
    LMVar s{};
    // The remaining types go through their own output function, which fills s; the text is copied
    // to r before s is released.
    get_type(t)->out(c, -1, &s);
    std::string r(var_data(&s), s.len);
    while (!r.empty() && r.back() == '\0') r.pop_back();
    ReleaseVar(&s);
    // NUMERIC by value: 1.0 and 1.00 are one key whichever row shows it.
    if (t == TYPE_NUM && r.find('.') != std::string::npos) {
        while (r.back() == '0') r.pop_back();
        // Reached after the zeros are gone: "1.00" became "1." and now becomes "1". A number
        // without a point, such as "100", does not enter this branch and keeps its zeros. The loop
        // above cannot empty the string, as it stops at the point at the latest.
        if (r.back() == '.') r.pop_back();
    }
    return r;
}

// Reads the result job until it gives no more rows and returns them as sorted text, cells joined
// by "|". Sorting is needed because hash groups and parallel jobs promise no order. An error met
// by get_srow leaves as an exception, and the rows read so far are lost.
std::vector<std::string> drain(EjResult* r, const std::vector<TypeID>& types) {
    std::vector<std::string> got;
    while (SRow* row = r->get_srow(1)) {
        std::string s;
        for (int i = 0; i < srow_cols(row); i++) {
            LMVar c{};
            srow_get_col(row, i, &c);
            // No bar before the first cell, so an empty key with the value 3 reads "|3". Such rows
            // sort after those starting with a letter, since '|' follows the letters in ASCII.
            if (i) s += "|";
            // A column past the end of types is read as text, so types has to cover each column
            // that is not TYPE_CHAR.
            s += cell_text(&c, i < (int)types.size() ? types[i] : TYPE_CHAR);
        }
        got.push_back(s);
    }
    std::sort(got.begin(), got.end());
    return got;
}

// Makes and registers the result job, which must exist before any job aims rows at its step.
// producers is the number of jobs that will each send it an end; with too high a number drain
// would wait for an end that does not come.
EjResult* result_of(uint64_t qid, uint16_t step, int producers = 1) {
    EjResult* r = make_job<EjResult>(qid, step, (uint8_t)0);
    r->inputs[0].producers = producers;
    // Marks the job as already started, so arriving rows do not launch it as a task: the test's
    // own thread reads it. Jobs left without this mark are started by their first row.
    r->started = 1;
    reg_ejector(r);
    return r;
}

// Runs a job to its end in the calling thread. clear is called on both ways out, while the work
// area still exists, and an exception goes on to the caller afterwards.
void run_job(DataEj* j) {
    // The size comes from the finished job, so this works only after its construction. The 64
    // extra bytes keep data() a valid pointer for a job that needs no work area.
    std::vector<char> work(j->work_size + 64, 0);
    try {
        j->execute(work.data());
    } catch (...) {
        j->clear(work.data());
        throw;
    }
    j->clear(work.data());
}

// Reads column i of the incoming row as type t: 0 is the key and 1 the value in the rows of
// ProducerEj. The node lives in the current memory context.
Eval* col(int i, TypeID t) { return make_field_val_col(curr_mem(), i, t); }
// The key as NUMERIC: 1.0 and 1.00 are one value of different bytes.
Eval* num_key() { return make_cast_node(curr_mem(), col(0, TYPE_CHAR), TYPE_CHAR, TYPE_NUM, -1); }

// Copies the nodes into a zeroed array one slot longer than the list, so a null follows the last
// one. Entries may be null themselves, as for merging jobs, which is why callers pass the count
// separately and nobody may look for the end by the first null.
Eval** exprs(std::vector<Eval*> v) {
    auto** e = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) e[i] = v[i];
    return e;
}

// The argument of an aggregate over the BIGINT value column, cast to the
// aggregate's argument type as the planner does (SUM takes NUMERIC).
Eval* val_arg(const char* name) {
    // The lookup is by BIGINT, the column's type, but the aggregate found may declare another
    // argument type. The cast node is added only when the two differ.
    Aggre* a = get_aggregate(name, get_type(TYPE_I8));
    TypeID t = get_type(a->arg_type)->type_id;
    Eval* c = make_field_val_col(curr_mem(), 1, TYPE_I8);
    return t == TYPE_I8 ? c : make_cast_node(curr_mem(), c, TYPE_I8, t, -1);
}

// Jobs and creation requests name an aggregate by its number. The argument type is part of the
// lookup, so MIN over text and MIN over BIGINT are looked up separately.
int32_t aggr_id(const char* name, TypeID arg) { return get_aggregate(name, get_type(arg))->number; }
// The result type of the aggregate, which drain needs for reading the cell: it can differ from the
// argument type, and cell_text chooses its branch by it.
TypeID ret_of(const char* name, TypeID arg) {
    return get_type(get_aggregate(name, get_type(arg))->ret_type)->type_id;
}

// A job built in the job's own context with the thread's work counter from 0.
template <class J, class... A>
J* build(A&&... a) {
    // Constructing a job moves the thread's counter; starting at 0 keeps the work size of an
    // earlier job out of this one's.
    curr_thd()->work_area_size = 0;
    J* j = make_job<J>(std::forward<A>(a)...);
    // Reset once more so that whatever is built next does not start from this job's total.
    curr_thd()->work_area_size = 0;
    return j;
}

// Either err is 0 and rows holds the sorted result, or err is the error index and rows is empty:
// run_chain assigns the rows only after drain has read them all.
struct Outcome {
    std::vector<std::string> rows;
    int err = 0;
};

// Producers (one per input list) feed `first` jobs (one per list, or one
// job when there is one), which feed `second` (or the result) at step 40.
// make(q, stage, producers) builds a job of a stage (0 first, 1 second).
Outcome run_chain(const std::vector<std::vector<In>>& inputs, bool hashed,
              const std::function<DataEj*(uint64_t, int, int)>& make, bool two_stages,
              const std::vector<TypeID>& types, CharSet* collation = nullptr,
              const std::function<void(bool)>& around = nullptr) {
    Outcome out;
    // All that needs curr_thd() or the server's memory happens inside this call, including the
    // calls of make, so a test's lambda may allocate from curr_mem().
    EXPECT_TRUE(on_server([&] {
        Thd* me = curr_thd();
        CharSet* saved_cs = me->charset;
        // Set before any job is built and kept until all are dropped, so construction, execution
        // and cleanup see the same collation.
        if (collation) me->charset = collation;
        if (around) around(true);
        uint64_t q = next_qid();
        int firsts = (int)inputs.size();
        // With a second stage the result has a single feeder, the merging job; without one, every
        // first-stage job sends to it. Two input lists give 1 in the first case and 2 in the
        // second.
        EjResult* res = result_of(q, 40, two_stages ? 1 : firsts);
        std::vector<DataEj*> all;
        PE pe = me_as_pe();
        try {
            DataEj* second = nullptr;
            if (two_stages) {
                // Jobs are registered from the end of the chain backwards, result, second, firsts,
                // so each target exists before something aims at it. The second stage expects one
                // end from each first-stage job.
                second = make(q, 1, firsts);
                second->started = 1;
                reg_ejector(second);
                all.push_back(second);
            }
            std::vector<DataEj*> jobs;
            for (int i = 0; i < firsts; i++) {
                // A first-stage job expects one producer, because list i goes to unit i alone.
                DataEj* j = make(q, 0, 1);
                // Distinct units: one key per job of the step.
                j->lpu = (uint8_t)i;
                j->started = 1;
                reg_ejector(j);
                all.push_back(j);
                jobs.push_back(j);
                // A copy per pass: its unit has to match the lpu just given to the job, or the
                // rows would be addressed to a unit other than the job's.
                PE unit = pe;
                unit.unit = (uint8_t)i;
                auto* p = build<ProducerEj>(q, (uint16_t)10, (uint16_t)20, inputs[i], hashed, &unit);
                // A plain producer has the unit set on its output here; a hashed one is left with
                // the PE passed to its constructor.
                if (!hashed) p->outputs[0].lpu = (uint8_t)i;
                all.push_back(p);
                // The producer runs to its end before its consumer starts, so the whole list waits
                // in the consumer's input. There is just one thread, which makes this way of
                // running fit for small inputs only.
                run_job(p);
            }
            // Each stage starts after its feeders have ended. Running a job earlier would leave
            // the only thread waiting for rows that nobody could send.
            for (DataEj* j : jobs) run_job(j);
            if (second) run_job(second);
            out.rows = drain(res, types);
        } catch (const LMEx&) {
            // An error raised by any job, or handed on by the result job, ends here as an index;
            // the rest of the chain is skipped and the cleanup below still runs.
            out.err = curr_thd()->err_index;
        }
        // Done after success and after an error alike. The list holds only what was built before
        // an error, and the result job goes last since the others feed it.
        for (DataEj* j : all) drop_job(j);
        drop_job(res);
        if (around) around(false);
        me->charset = saved_cs;
    }));
    return out;
}

class AggEjInproc : public testing::Test {
protected:
    // Shared by the tests of the suite: the server is booted once for the process and stays up
    // between them.
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        // A failed boot returns from here with up still false, so SetUp fails every test instead
        // of letting it run without a server.
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_aggej_", "", nullptr));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool AggEjInproc::up = false;

// The values 1, 1, 2, NULL and 5 give COUNT 4, SUM 9, MIN 1 and MAX 5. The NULL is not counted,
// and the repeated 1 brings the DISTINCT count down to 3.
const std::vector<In> kVals = {{"a", 1}, {"b", 1}, {"c", 2}, {"d", std::nullopt}, {"e", 5}};

// ---- aggregates without GROUP BY --------------------------------------------------------

TEST_F(AggEjInproc, AggregatesInEveryPhaseAgree) {
    // COUNT, SUM, MIN, MAX over the value; COUNT DISTINCT only complete.
    struct Case {
        const char* what;
        // One inner list for each first-stage job. An empty inner list is a job with no rows,
        // which still has to deliver a state to the merging job.
        std::vector<std::vector<In>> in;
        bool distinct;
        bool two_stages;
        // COUNT|SUM|MIN|MAX. Over no rows there is still one row, with a count of 0 and NULL for
        // the other three.
        std::string want;
    } cases[] = {
        {"complete", {kVals}, false, false, "4|9|1|5"},
        {"complete, DISTINCT count skips NULL and repeats", {kVals}, true, false, "3|9|1|5"},
        {"complete over no rows", {{}}, false, false, "0|-|-|-"},
        {"partial states merged", {{kVals[0], kVals[1]}, {kVals[2], kVals[3], kVals[4]}}, false, true, "4|9|1|5"},
        {"partial states merged, one input empty", {{}, kVals}, false, true, "4|9|1|5"},
        {"partial states merged over no rows", {{}, {}}, false, true, "0|-|-|-"},
    };
    for (const Case& c : cases) {
        std::vector<TypeID> types;
        Outcome r = run_chain(
            c.in, false,
            [&](uint64_t q, int stage, int producers) -> DataEj* {
                const char* names[] = {"COUNT", "SUM", "MIN", "MAX"};
                int32_t ids[4];
                // make is called once per job, three times in the two-stage cases, so the list is
                // rebuilt and not extended. run_chain holds it by reference and reads it only in
                // drain, after the last call.
                types.clear();
                for (int i = 0; i < 4; i++) {
                    ids[i] = aggr_id(names[i], TYPE_I8);
                    types.push_back(ret_of(names[i], TYPE_I8));
                }
                // The flag belongs to one aggregate: with DISTINCT on COUNT, SUM still adds both
                // 1s and stays 9, where a distinct sum would be 8.
                bool dist[4] = {c.distinct, false, false, false};
                uint16_t step = stage ? 30 : 20;
                // One stage does all the work; of two stages, the first makes states (partial) and
                // the second joins them (merge).
                uint32_t phase = !c.two_stages ? AGG_COMPLETE : stage ? AGG_MERGE : AGG_PARTIAL;
                // The merging job reads states from its incoming columns, so it has no argument to
                // evaluate and its expressions are null; their number still has to be 4.
                Eval** args = phase == AGG_MERGE ? exprs({nullptr, nullptr, nullptr, nullptr})
                                                 : exprs({val_arg("COUNT"), val_arg("SUM"), val_arg("MIN"),
                                                          val_arg("MAX")});
                // Steps run 10 (producer), 20, 30, 40 (result). A first-stage job aims at 30 only
                // if a merging job is there, otherwise straight at 40.
                EjHead h = single_job_head(q, step, stage || !c.two_stages ? 40 : 30, 4, args);
                return build<AggrEj>(h, ids, dist, producers, phase);
            },
            c.two_stages, types);
        EXPECT_EQ(r.err, 0) << c.what;
        EXPECT_EQ(r.rows, std::vector<std::string>{c.want}) << c.what;
    }
}

TEST_F(AggEjInproc, TextAndAverageStatesTravelInPartialRows) {
    // MIN and MAX of the text key keep their values in buffers of their own
    // states (shipped by to_cell); AVG ships a sum and a count.
    std::vector<In> rows = {{"pear", 1}, {"apple-with-a-long-name", 2}, {"zebra-with-a-long-name", 4}, {"fig", 2}};
    for (bool two : {false, true}) {
        std::vector<std::vector<In>> in = {rows};
        // The smallest key lies in the first list and the largest in the second, so the merged row
        // needs the text state of each job. AVG is (1 + 2 + 4 + 2) / 4 = 2.25.
        if (two) in = {{rows[0], rows[1]}, {rows[2], rows[3]}};
        Outcome r = run_chain(
            in, false,
            [&](uint64_t q, int stage, int producers) -> DataEj* {
                int32_t ids[3] = {aggr_id("MIN", TYPE_CHAR), aggr_id("MAX", TYPE_CHAR), aggr_id("AVG", TYPE_I8)};
                uint32_t phase = !two ? AGG_COMPLETE : stage ? AGG_MERGE : AGG_PARTIAL;
                // As with the plain aggregates, only the jobs that see the producer's rows have
                // arguments; the merging job takes the states by column.
                Eval** args = phase == AGG_MERGE ? exprs({nullptr, nullptr, nullptr})
                                                 : exprs({col(0, TYPE_CHAR), col(0, TYPE_CHAR), val_arg("AVG")});
                EjHead h = single_job_head(q, stage ? 30 : 20, stage || !two ? 40 : 30, 3, args);
                return build<AggrEj>(h, ids, nullptr, producers, phase);
            },
            two, {TYPE_CHAR, TYPE_CHAR, ret_of("AVG", TYPE_I8)});
        EXPECT_EQ(r.err, 0) << two;
        EXPECT_EQ(r.rows, std::vector<std::string>{"apple-with-a-long-name|zebra-with-a-long-name|2.25"}) << two;
    }
}

// Counts of distinct values cannot be added up: a value 1 seen by two jobs would count twice. The
// job's construction therefore raises the error, before anything is registered or run.
TEST_F(AggEjInproc, PartialDistinctIsRefused) {
    // Starts at a value that is no expected result, so a construction that raises nothing fails
    // the comparison too.
    int err = -1;
    ASSERT_TRUE(on_server([&] {
        int32_t id = aggr_id("COUNT", TYPE_I8);
        bool dist = true;
        try {
            build<AggrEj>(single_job_head(next_qid(), 20, 30, 1, exprs({col(1, TYPE_I8)})), &id, &dist, 1, AGG_PARTIAL);
        } catch (const LMEx&) {
            err = curr_thd()->err_index;
        }
    }));
    EXPECT_EQ(err, ERR_DATA_FORMAT);
}

// ---- GROUP BY ------------------------------------------------------------------------------

TEST_F(AggEjInproc, GroupByHashAndSortFollowTheOneEqualityRule) {
    // GROUP BY key: COUNT(v), SUM(v), in one hash stage, two hash stages
    // (partial groups merged) and by sorting.
    struct Case {
        const char* what;
        bool numeric;  // the key CAST to NUMERIC
        std::vector<In> rows;
        // Rows of key|COUNT|SUM in drain's order. In the NUMERIC case the key 1 gathers 3, 4 and a
        // NULL: the count is 2 and the sum 7.
        std::vector<std::string> want;
        CharSet* collation = nullptr;  // the session's; keys shown in lower case
    } cases[] = {
        {"NUMERIC 1.0, 1.00 and 1 are one key; NULL one group", true,
         {{std::nullopt, 1}, {"1.0", 3}, {"2", 5}, {"1.00", 4}, {std::nullopt, 6}, {"1", std::nullopt}},
         {"-|2|7", "1|2|7", "2|1|5"}},
        {"NULL and the empty text are two groups", false,
         {{std::nullopt, 1}, {"", 2}, {"a", 1}, {std::nullopt, 6}, {"", 7}},
         {"-|2|7", "a|1|1", "|2|9"}},
        {"a case-insensitive collation: 'a', 'A' and 'a ' are one key", false,
         {{"a", 1}, {"A", 2}, {"b", 3}, {"a ", 4}, {"B", 5}},
         {"a|3|7", "b|2|8"}, &lm_charset_utf8_general_ci},
        {"a binary collation: 'a' and 'A' are two keys", false,
         {{"a", 1}, {"A", 2}, {"b", 3}, {"a", 4}, {"B", 5}},
         {"a|1|2", "a|2|5", "b|1|3", "b|1|5"}, &lm_charset_utf8_bin},
    };
    // The messages of a failed check print the form as its number: 0, 1 or 2 in this order.
    enum Form { HASH_ONE_STAGE, HASH_TWO_STAGES, SORT };
    for (const Case& c : cases)
        for (Form f : {HASH_ONE_STAGE, HASH_TWO_STAGES, SORT}) {
            TypeID kt = c.numeric ? TYPE_NUM : TYPE_CHAR;
            std::vector<TypeID> types = {kt, ret_of("COUNT", TYPE_I8), ret_of("SUM", TYPE_I8)};
            bool two = f == HASH_TWO_STAGES;
            // One job per group's hash in one stage; rows dealt to two jobs in two.
            std::vector<std::vector<In>> in = {c.rows};
            // Cut after the third row, which in every case leaves some group with rows on both
            // sides; that group comes out right only if the merging job finds the two partial keys
            // equal.
            if (two) in = {{c.rows.begin(), c.rows.begin() + 3}, {c.rows.begin() + 3, c.rows.end()}};
            Outcome r = run_chain(
                in, !two,
                [&](uint64_t q, int stage, int producers) -> DataEj* {
                    int32_t ids[2] = {aggr_id("COUNT", TYPE_I8), aggr_id("SUM", TYPE_I8)};
                    uint16_t step = stage ? 30 : 20;
                    uint16_t aim = two && !stage ? 30 : 40;
                    Eval* key = c.numeric ? num_key() : col(0, TYPE_CHAR);
                    if (f == SORT) {
                        // Zeroed, so fields not set here hold zero. The item points at column 0 of
                        // the job's projections, which is the key, and compares with the function
                        // of the key's type, NUMERIC or text.
                        auto* item = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
                        item->column = 0;
                        item->direction = 1;
                        item->type = kt;
                        item->compare = get_type(kt)->cmp;
                        bool dist[2] = {false, false};
                        EjHead h = single_job_head(q, step, aim, 3, exprs({key, val_arg("COUNT"), val_arg("SUM")}));
                        // After the head come 1 key, its sort item, 0 extra columns and 2
                        // aggregates; the sum of the three counts is the number of projections, 3.
                        return build<SortGrpEj>(h, 1, item, 0, 2, ids, dist, producers);
                    }
                    if (stage == 1) {
                        // The merging job reads columns; its key expression gives the type.
                        EjHead h = single_job_head(q, step, aim, 3, exprs({col(0, kt), nullptr, nullptr}));
                        // The counts 1, 0 and 2 must be those of the partial job, because the
                        // merging job finds keys and states by their place in the incoming row.
                        return build<HashGrpEj>(h, 1, 0, 2, ids, producers, 7u, HG_MERGE);
                    }
                    EjHead h = single_job_head(q, step, aim, 3, exprs({key, val_arg("COUNT"), val_arg("SUM")}));
                    // The mode follows the producer: complete groups from hashed rows in one
                    // stage, partial groups from plain rows in two.
                    return build<HashGrpEj>(h, 1, 0, 2, ids, producers, 7u, two ? HG_PARTIAL : HG_FINAL_HASHED);
                },
                two, types, c.collation);
            if (c.collation) {
                // Whichever row of a group shows its key.
                for (std::string& row : r.rows) {
                    // The part before the first bar is the key; none of the keys here contains a
                    // bar.
                    std::string key = row.substr(0, row.find('|'));
                    while (!key.empty() && key.back() == ' ') key.pop_back();
                    // The cast is needed because tolower is undefined for negative values, which a
                    // plain char may hold.
                    for (char& ch : key) ch = (char)tolower((unsigned char)ch);
                    // The right side is finished before the assignment, so find still works on the
                    // old row and the counts after the bar are kept.
                    row = key + row.substr(row.find('|'));
                }
                // Lower case changes the order: 'B' sorts before 'a', but 'b' after it. Under the
                // binary collation 'a' and 'A' now both show as "a" and are told apart by their
                // counts, "a|1|2" and "a|2|5".
                std::sort(r.rows.begin(), r.rows.end());
            }
            EXPECT_EQ(r.err, 0) << c.what << " form " << f;
            EXPECT_EQ(r.rows, c.want) << c.what << " form " << f;
        }
}

TEST_F(AggEjInproc, ScanPositionsDecideTheRowAGroupShows) {
    // Under a case-insensitive collation the rows of a group differ in
    // bytes; each carries its scan position (the second column, an extra
    // of the group) and the group shows the row of the lowest, which here
    // arrives after others, in one stage and through partial groups merged
    // (the partial of the first job holding 'ab' at 7, the second 'aB' at
    // 3). A longer form ('Ab' with an accent) coming earlier takes a new
    // item. Final rows leave
    // the position out.
    struct Case {
        const char* what;
        // The number of inner lists chooses the plan: one list is grouped in one stage, and again
        // by sorting; two lists go through partial groups and a merge.
        std::vector<std::vector<In>> in;
        // In the first case 'ab' is seen at 7, 9, 3 and 4, so the group shows the spelling at 3,
        // "aB", with a count of 4. The accented literal is written in two pieces because b is a
        // hex digit and would otherwise be read as part of the escape.
        std::vector<std::string> want;
    } cases[] = {
        {"one stage", {{{"ab", 7}, {"xy", 1}, {"AB", 9}, {"aB", 3}, {"Xy", 2}, {"AB  ", 4}}}, {"aB|4", "xy|2"}},
        {"one stage, a longer form first", {{{"ab", 7}, {"\xc3\x81" "b", 3}, {"aB", 5}}}, {"\xc3\x81" "b|3"}},
        {"two stages", {{{"ab", 7}, {"xy", 1}, {"AB", 9}}, {{"aB", 3}, {"Xy", 2}}}, {"aB|3", "xy|2"}},
    };
    for (const Case& c : cases) {
        bool two = c.in.size() > 1;
        Outcome r = run_chain(
            c.in, !two,
            [&](uint64_t q, int stage, int producers) -> DataEj* {
                int32_t id = aggr_id("COUNT", TYPE_I8);
                uint16_t step = stage ? 30 : 20;
                uint16_t aim = two && !stage ? 30 : 40;
                if (stage == 1) {
                    EjHead h = single_job_head(q, step, aim, 3, exprs({col(0, TYPE_CHAR), nullptr, nullptr}));
                    // One key, one extra and one aggregate: the extra is the position, which
                    // HG_POS tells the job to compare when it merges two groups. Both stages need
                    // the flag.
                    return build<HashGrpEj>(h, 1, 1, 1, &id, producers, 7u, HG_MERGE | HG_POS);
                }
                EjHead h = single_job_head(q, step, aim, 3,
                                           exprs({col(0, TYPE_CHAR), col(1, TYPE_I8), val_arg("COUNT")}));
                // The position is projected as the extra, between the key and the argument. COUNT
                // is over the same column, so each row with a position counts once.
                return build<HashGrpEj>(h, 1, 1, 1, &id, producers, 7u,
                                        (two ? HG_PARTIAL : HG_FINAL_HASHED) | HG_POS);
            },
            two, {TYPE_CHAR, ret_of("COUNT", TYPE_I8)}, &lm_charset_utf8_general_ci);
        std::sort(r.rows.begin(), r.rows.end());
        EXPECT_EQ(r.err, 0) << c.what;
        EXPECT_EQ(r.rows, c.want) << c.what;
        // Only the cases with a single list go on to the sort, which has one stage here.
        if (two) continue;
        // The sort grouping job: the position is one more projection after
        // the key and the argument.
        r = run_chain(
            c.in, true,
            [&](uint64_t q, int, int producers) -> DataEj* {
                int32_t id = aggr_id("COUNT", TYPE_I8);
                auto* item = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
                item->column = 0;
                item->direction = 1;
                item->type = TYPE_CHAR;
                item->compare = get_type(TYPE_CHAR)->cmp;
                bool dist = false;
                EjHead h = single_job_head(q, 20, 40, 3, exprs({col(0, TYPE_CHAR), val_arg("COUNT"), col(1, TYPE_I8)}));
                // The last argument says that a position follows the counted columns: the head has
                // 3 projections while 1 key, 0 extras and 1 aggregate make 2. The result again has
                // two columns.
                return build<SortGrpEj>(h, 1, item, 0, 1, &id, &dist, producers, true);
            },
            false, {TYPE_CHAR, ret_of("COUNT", TYPE_I8)}, &lm_charset_utf8_general_ci);
        std::sort(r.rows.begin(), r.rows.end());
        EXPECT_EQ(r.err, 0) << c.what << " (sort)";
        EXPECT_EQ(r.rows, c.want) << c.what << " (sort)";
    }
}

// Unlike an aggregate without GROUP BY, which gives one row over no input, a grouping job must
// give none, whether it builds final or partial groups.
TEST_F(AggEjInproc, EmptyInputGivesNoGroups) {
    for (int mode : {HG_FINAL_HASHED, HG_PARTIAL}) {
        Outcome r = run_chain(
            {{}}, mode == HG_FINAL_HASHED,
            [&](uint64_t q, int, int producers) -> DataEj* {
                int32_t id = aggr_id("COUNT", TYPE_I8);
                EjHead h = single_job_head(q, 20, 40, 2, exprs({col(0, TYPE_CHAR), col(1, TYPE_I8)}));
                // The partial mode also aims straight at the result here; that works because no
                // group, and so no partial state, is expected to arrive.
                return build<HashGrpEj>(h, 1, 0, 1, &id, producers, 3u, mode);
            },
            false, {TYPE_CHAR, TYPE_I8});
        EXPECT_EQ(r.err, 0) << mode;
        EXPECT_TRUE(r.rows.empty()) << mode;
    }
}

TEST_F(AggEjInproc, AGroupItemPast32767BytesRaises) {
    // Two keys of 20,000 bytes each: the offsets would wrap.
    std::string big(20000, 'x');
    std::vector<In> rows = {{big, 1}};
    // Both keys read the same column, so the producer's row stays near 20,000 bytes and only the
    // group item doubles to 40,000, past the limit.
    Outcome r = run_chain(
        {rows}, true,
        [&](uint64_t q, int, int producers) -> DataEj* {
            int32_t id = aggr_id("COUNT", TYPE_I8);
            EjHead h = single_job_head(q, 20, 40, 3, exprs({col(0, TYPE_CHAR), col(0, TYPE_CHAR), col(1, TYPE_I8)}));
            return build<HashGrpEj>(h, 2, 0, 1, &id, producers, 3u, HG_FINAL_HASHED);
        },
        false, {TYPE_CHAR, TYPE_CHAR, TYPE_I8});
    EXPECT_EQ(r.err, ERR_ROW_SIZE);
    // One of them fits.
    r = run_chain(
        {rows}, true,
        [&](uint64_t q, int, int producers) -> DataEj* {
            int32_t id = aggr_id("COUNT", TYPE_I8);
            EjHead h = single_job_head(q, 20, 40, 2, exprs({col(0, TYPE_CHAR), col(1, TYPE_I8)}));
            return build<HashGrpEj>(h, 1, 0, 1, &id, producers, 3u, HG_FINAL_HASHED);
        },
        false, {TYPE_CHAR, TYPE_I8});
    EXPECT_EQ(r.err, 0);
    // With one key the item stays below the limit, and the whole key has to come back unshortened.
    EXPECT_EQ(r.rows, std::vector<std::string>{big + "|1"});
}

TEST_F(AggEjInproc, GroupsPastTheHashMemoryRaise1040) {
    // One shared-area block for the table: forty groups of 3,000-byte keys
    // do not fit in it. The job runs as a task (its first row starts it), so
    // the producer's rows flow under credits; its error reaches the result.
    for (int mode : {HG_FINAL_HASHED, HG_PARTIAL}) {
        // Both start at -1, which neither check expects, so a body that stops early does not pass.
        int err = -1, left = -1;
        ASSERT_TRUE(on_server([&] {
            // Taken before the first job is registered; the test has to come back to this number
            // at the end.
            int before = ej_registered_num();
            int32_t saved = max_sga_once;
            // This setting is shared by the whole process, so the old value is kept and put back
            // before the lambda ends.
            max_sga_once = 1;
            uint64_t q = next_qid();
            EjResult* res = result_of(q, 40);
            int32_t id = aggr_id("COUNT", TYPE_I8);
            EjHead h = single_job_head(q, 20, 40, 2, exprs({col(0, TYPE_CHAR), val_arg("COUNT")}));
            auto* job = build<HashGrpEj>(h, 1, 0, 1, &id, 1, 64u, mode);
            // started is left unset on purpose: the job has to run as a task, beside the thread
            // that reads the result.
            reg_ejector(job);
            std::vector<In> rows;
            // The keys differ in their one repeated character, from '!' to 'H', so no two rows
            // share a group: 40 keys of 3,000 bytes are 120,000 bytes.
            for (int i = 0; i < 40; i++) rows.push_back({std::string(3000, (char)('!' + i)), i});
            PE pe = me_as_pe();
            auto* p = build<ProducerEj>(q, (uint16_t)10, (uint16_t)20, rows, mode == HG_FINAL_HASHED, &pe);
            // Registered, unlike the producers of run_chain, because fire_ejectors finds it by
            // query and step and not by a pointer.
            reg_ejector(p);
            // Both run as tasks; the failed query's jobs are then cancelled,
            // as the collector does, which ends the producer's wait for
            // credits the failed job no longer gives.
            XVector<EjeNode> jobs;
            // The two entries name this node with the steps of the producer and of the grouping
            // job; the same list serves to start and to cancel them.
            jobs.add(EjeNode{(uint16_t)my_node_id, 10, 0});
            jobs.add(EjeNode{(uint16_t)my_node_id, 20, 0});
            try {
                fire_ejectors(jobs, q);
                // Blocks until the result job has an end or an error. The failure happened in
                // another thread and is raised here by the result job.
                drain(res, {TYPE_CHAR, TYPE_I8});
                err = 0;
            } catch (const LMEx&) {
                err = curr_thd()->err_index;
            }
            // The caught error would otherwise stay set on the thread through the cleanup that
            // follows.
            clear_thd_error();
            cancel_ejectors(jobs, 1, &pe, q);
            jobs.clear();
            drop_job(res);
            // The tasks end in their own time after the cancel, so their removal is polled for up
            // to 1000 x 10 ms, 10 seconds. The result job is dropped first, since it counts as
            // registered too.
            for (int i = 0; i < 1000 && ej_registered_num() != before; i++) usleep(10000);
            left = ej_registered_num() - before;
            max_sga_once = saved;
        }));
        EXPECT_EQ(err, 1040) << mode;
        EXPECT_EQ(left, 0) << mode;
    }
}

// ---- grouping sets -----------------------------------------------------------------------

TEST_F(AggEjInproc, RollupOverPartialGroups) {
    // GROUP BY ROLLUP(k, v), COUNT(v): partial groups of two jobs merged.
    std::vector<In> rows = {{"a", 1}, {"a", 2}, {"a", 1}, {"b", 4}, {std::nullopt, 5}};
    // The group (a, 1) has one row in each list, so its count of 2 exists only after the merge.
    std::vector<std::vector<In>> in = {{rows[0], rows[1]}, {rows[2], rows[3], rows[4]}};
    // Columns are k|v|COUNT|mark, where the mark tells which keys are rolled up: 0 none, 1 v, 3
    // both. It is what separates a NULL of the data from a rolled-up column: "-|5|1|0" is the row
    // with a NULL key, "-|-|1|1" the subtotal of that key and "-|-|5|3" the grand total.
    std::vector<std::string> want = {"a|1|2|0", "a|2|1|0", "b|4|1|0", "-|5|1|0", "a|-|3|1",
                                     "b|-|1|1", "-|-|1|1", "-|-|5|3"};
    std::sort(want.begin(), want.end());
    for (bool empty : {false, true}) {
        Outcome r = run_chain(
            empty ? std::vector<std::vector<In>>{{}, {}} : in, false,
            [&](uint64_t q, int stage, int producers) -> DataEj* {
                int32_t id = aggr_id("COUNT", TYPE_I8);
                if (stage == 1) {
                    // The core and its arrays come from the current context, so they outlive this
                    // lambda. The 8 and 12 bytes below are two and three 32-bit entries, matching
                    // col_count and set_count; raise them together.
                    auto* core = (GroupingCore*)mc_alloc0(curr_mem(), sizeof(GroupingCore));
                    core->col_count = 2;
                    core->set_count = 3;
                    core->cols = (int32_t*)mc_alloc0(curr_mem(), 8);
                    core->cols[0] = 0;
                    core->cols[1] = 1;
                    core->set_cols = (int32_t*)mc_alloc0(curr_mem(), 12);
                    // Each entry is the number of leading columns a set keeps: 2 is (k, v), 1 is
                    // (k) and 0 the grand total, which together make the ROLLUP.
                    core->set_cols[0] = 2;
                    core->set_cols[1] = 1;
                    core->set_cols[2] = 0;
                    TypeID kt[2] = {TYPE_CHAR, TYPE_I8};
                    // The head has no projections to take types from, so the key types are passed
                    // beside it. The two keys, no extras and one aggregate repeat the layout of
                    // the partial rows.
                    return build<GroupingEj>(single_job_head(q, 30, 40, 0, nullptr), 2, 0, 1, kt, &id, producers, 1, core, 5u);
                }
                // Column 1 appears twice, as the second key and as the argument of COUNT.
                EjHead h = single_job_head(q, 20, 30, 3, exprs({col(0, TYPE_CHAR), col(1, TYPE_I8), col(1, TYPE_I8)}));
                return build<HashGrpEj>(h, 2, 0, 1, &id, producers, 5u, HG_SETS_DEALT);
            },
            true, {TYPE_CHAR, TYPE_I8, ret_of("COUNT", TYPE_I8), TYPE_I4});
        EXPECT_EQ(r.err, 0) << empty;
        // An empty input gives the grand total alone.
        if (empty)
            EXPECT_EQ(r.rows, std::vector<std::string>{"-|-|0|3"});
        else
            EXPECT_EQ(r.rows, want);
    }
}

// ---- DISTINCT -------------------------------------------------------------------------------

TEST_F(AggEjInproc, DistinctKeepsTheFirstRowOfEachKey) {
    std::vector<In> rows = {{"x", 1}, {std::nullopt, 2}, {"", 3}, {"x", 4}, {std::nullopt, 5}, {"", 6}, {"y", 7}};
    struct Case {
        const char* what;
        // How many leading columns form the key; the others come from the first row that brought
        // the key. With one key, "x" keeps the value 1 of its first row and the later 4 is
        // dropped; with both columns, all seven rows differ and all stay.
        int keys;
        std::vector<std::string> want;
    } cases[] = {
        {"every column a key", 2,
         {"-|2", "-|5", "x|1", "x|4", "y|7", "|3", "|6"}},
        {"the first column the key", 1, {"-|2", "x|1", "y|7", "|3"}},
    };
    for (const Case& c : cases) {
        Outcome r = run_chain(
            {rows}, true,
            [&](uint64_t q, int, int producers) -> DataEj* {
                EjHead h = single_job_head(q, 20, 40, 2, exprs({col(0, TYPE_CHAR), col(1, TYPE_I8)}));
                return build<DistinctEj>(h, producers, 5u, c.keys);
            },
            false, {TYPE_CHAR, TYPE_I8});
        EXPECT_EQ(r.err, 0) << c.what;
        auto want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(r.rows, want) << c.what;
    }
}

// ---- creation requests -------------------------------------------------------------

// The head of a request (RFC: on unit 0; RMC: every unit of pes); outputs to
// the single target at aim.
EjHead req_head(uint64_t q, uint16_t step, uint16_t aim, int n, Eval** projs, int pe_num = 0, const PE* pes = nullptr) {
    // pes is stored as a pointer, so the caller's array has to live until the request is sent.
    EjHead h = single_job_head(q, step, aim, n, projs);
    h.pe_num = pe_num;
    h.pes = pes;
    return h;
}

// Writes the head, then the job's own fields, and sends the request to this node. Returns 0 or the
// error index, so a refusal is an ordinary value to compare. The fields callback must write what
// the job of op expects, in its order.
int send(bool rfc, const EjHead& h, int op, const std::function<void(MsgWriter&)>& fields) {
    MsgWriter w;
    w.begin(rfc ? 46 : 49);
    try {
        ej_put_head(nullptr, w, h, rfc ? EJ_RFC : EJ_RMC);
        fields(w);
        if (rfc)
            rfc_cre_job(me_as_pe(), (uint16_t)op, w);
        else
            rmc_cre_job(h.pes, h.pe_num, (uint16_t)op, w);
    } catch (const LMEx&) {
        // An error may come while the message is still half written; what it holds is dropped
        // before the return.
        w.discard();
        return curr_thd()->err_index;
    }
    return 0;
}

// Producers of the rows to the units of step 20 (unit i gets inputs[i]),
// hashed or not; the rows at step 40.
std::vector<std::string> feed_and_drain(uint64_t q, EjResult* res, const std::vector<std::vector<In>>& inputs,
                                        bool hashed, const std::vector<TypeID>& types) {
    PE pe = me_as_pe();
    for (size_t i = 0; i < inputs.size(); i++) {
        PE unit = pe;
        unit.unit = (uint8_t)i;
        // Each producer runs in the calling thread while the jobs it feeds run as tasks, started
        // by its first row. Those jobs must have been created before this point.
        auto* p = build<ProducerEj>(q, (uint16_t)10, (uint16_t)20, inputs[i], hashed, &unit);
        // As in run_chain, a plain producer names its unit on the output; without this, all lists
        // would go to unit 0.
        if (!hashed) p->outputs[0].lpu = (uint8_t)i;
        run_job(p);
        drop_job(p);
    }
    // Waits for the tasks to finish their output, so when this returns the rows are complete,
    // though a task may still be on its way out of the registry.
    return drain(res, types);
}

TEST_F(AggEjInproc, CreationRequestsBuildJobsThatRunAsTasks) {
    std::vector<std::string> aggr_rows, grp_rows, sort_rows, dist_rows, filt_one, filt_two;
    int left = -1, before = 0;
    ASSERT_TRUE(on_server([&] {
        // Taken before the first query, since the check at the end covers the jobs of all of them.
        before = ej_registered_num();
        PE two[2] = {me_as_pe(), me_as_pe()};
        // Two units on the same node stand in for a cluster: the first entry keeps unit 0.
        two[1].unit = 1;
        int32_t count = aggr_id("COUNT", TYPE_I8), sum = aggr_id("SUM", TYPE_I8);
        {
            // Partial aggregation on two units (RMC), merged by one job (RFC).
            uint64_t q = next_qid();
            EjResult* res = result_of(q, 40);
            // The partial jobs have one producer each and the merging job two, the number of
            // units. Unit 0 counts 2 rows with the sum 2, unit 1 counts 2 with the sum 7, together
            // "4|9".
            int32_t ids[2] = {count, sum};
            EXPECT_EQ(send(false, req_head(q, 20, 30, 2, exprs({val_arg("COUNT"), val_arg("SUM")}), 2, two),
                           RMC_CRE_AGGR_EJ, [&](MsgWriter& w) { ej_put_aggr(w, 2, ids, nullptr, 1, AGG_PARTIAL); }),
                      0);
            EXPECT_EQ(send(true, req_head(q, 30, 40, 2, exprs({nullptr, nullptr})), RFC_CRE_AGGR_EJ,
                           [&](MsgWriter& w) { ej_put_aggr(w, 2, ids, nullptr, 2, AGG_MERGE); }),
                      0);
            aggr_rows = feed_and_drain(q, res, {{kVals[0], kVals[1]}, {kVals[2], kVals[3], kVals[4]}}, false,
                                       {ret_of("COUNT", TYPE_I8), ret_of("SUM", TYPE_I8)});
            drop_job(res);
        }
        {
            // ROLLUP(k) over partial groups of two units.
            uint64_t q = next_qid();
            EjResult* res = result_of(q, 40);
            EXPECT_EQ(send(false, req_head(q, 20, 30, 2, exprs({col(0, TYPE_CHAR), val_arg("COUNT")}), 2, two),
                           RMC_CRE_HASHGRP_EJ,
                           [&](MsgWriter& w) { ej_put_hashgrp(w, 1, 0, 1, &count, 1, 5, HG_SETS_DEALT); }),
                      0);
            // The core and its arrays may sit on the stack because they are written into the
            // message before send returns.
            GroupingCore core{};
            // One key column and two sets: the set that keeps it and the grand total, which is
            // ROLLUP(k).
            int32_t cols[1] = {0}, sets[2] = {1, 0};
            core.col_count = 1;
            core.set_count = 2;
            core.cols = cols;
            core.set_cols = sets;
            int32_t kt = TYPE_CHAR;
            EXPECT_EQ(send(true, req_head(q, 30, 40, 0, nullptr), RFC_CRE_GRPING_EJ,
                           [&](MsgWriter& w) { ej_put_grping(w, 1, 0, 1, &kt, &count, 2, 1, &core, 5); }),
                      0);
            // The key "a" comes to both units, so its count of 2 is a merged one; the grand total
            // over the three rows is "-|3|1".
            grp_rows = feed_and_drain(q, res, {{{"a", 1}, {"b", 2}}, {{"a", 3}}}, false,
                                      {TYPE_CHAR, ret_of("COUNT", TYPE_I8), TYPE_I4});
            drop_job(res);
        }
        {
            // Sort grouping with a DISTINCT count, and DISTINCT, on one unit each.
            uint64_t q = next_qid();
            EjResult* res = result_of(q, 40);
            // Only column, direction and type are set. The compare function, which the directly
            // built jobs get with the item, is left null in a request.
            CmpItem key{};
            key.column = 0;
            key.direction = 1;
            key.type = TYPE_CHAR;
            bool dist = true;
            EXPECT_EQ(send(true, req_head(q, 20, 40, 2, exprs({col(0, TYPE_CHAR), val_arg("COUNT")})),
                           RFC_CRE_SORTGRP_EJ, [&](MsgWriter& w) { ej_put_sortgrp(w, 1, &key, 0, 1, &count, &dist, 1); }),
                      0);
            // The key "a" has the values 1, 1 and 3, so its DISTINCT count is 2.
            sort_rows = feed_and_drain(q, res, {{{"a", 1}, {"b", 2}, {"a", 1}, {"a", 3}}}, true,
                                       {TYPE_CHAR, ret_of("COUNT", TYPE_I8)});
            drop_job(res);
            // A second query with an id and a result job of its own, as the steps 20 and 40 are
            // used again.
            q = next_qid();
            res = result_of(q, 40);
            EXPECT_EQ(send(true, req_head(q, 20, 40, 1, exprs({col(0, TYPE_CHAR)})), RFC_CRE_DISTINCT_EJ,
                           [&](MsgWriter& w) { ej_put_distinct(w, 1, 3, 1); }),
                      0);
            // The rows have two columns, but the request projects just the first, so only keys
            // come out and the second "a" is a repeat.
            dist_rows = feed_and_drain(q, res, {{{"a", 1}, {"b", 2}, {"a", 1}, {std::nullopt, 3}}}, true,
                                       {TYPE_CHAR});
            drop_job(res);
        }
        {
            // The filter on two units (RMC, the transaction identity first)
            // and on one (RFC).
            for (bool rfc : {false, true}) {
                uint64_t q = next_qid();
                // Each filter job sends straight to the result, which therefore waits for two ends
                // in the RMC form and one in the RFC form.
                EjResult* res = result_of(q, 40, rfc ? 1 : 2);
                LMVar one{};
                set_i8(&one, 1);
                Operator* o = get_operator(">", get_type(TYPE_I8), get_type(TYPE_I8));
                // The condition is value > 1. It drops the 1, and also the NULL, for which the
                // comparison is not true; 2 and 3 pass.
                Eval* f = make_oper_node(curr_mem(), o, col(1, TYPE_I8), make_const_node(curr_mem(), &one, TYPE_I8),
                                         nullptr);
                f->type = TYPE_BOOL;
                // No projections are given, and the rows come out with both of their columns.
                EjHead h = rfc ? req_head(q, 20, 40, 0, nullptr) : req_head(q, 20, 40, 0, nullptr, 2, two);
                h.filter = f;
                MsgWriter w;
                w.begin(rfc ? 46 : 49);
                PE dest = me_as_pe();
                // This call writes the head as well as the filter's fields, so the request is put
                // together here and not through send.
                ej_put_filter(nullptr, w, h, rfc ? EJ_RFC : EJ_RMC, 1, &dest);
                if (rfc)
                    rfc_cre_job(dest, RFC_CRE_FILT_EJ, w);
                else
                    rmc_cre_job(two, 2, RMC_CRE_FILT_EJ, w);
                std::vector<std::vector<In>> in = {{{"a", 1}, {"b", 2}}, {{"c", 3}, {"d", std::nullopt}}};
                // With a single unit there is a single list; the result is the same two rows in
                // both forms.
                if (rfc) in = {{{"a", 1}, {"b", 2}, {"c", 3}}};
                (rfc ? filt_one : filt_two) = feed_and_drain(q, res, in, false, {TYPE_CHAR, TYPE_I8});
                drop_job(res);
            }
        }
        // Every job ran as a task and left the registry.
        for (int i = 0; i < 500 && ej_registered_num() != before; i++) usleep(10000);
        left = ej_registered_num() - before;
    }));
    EXPECT_EQ(aggr_rows, std::vector<std::string>{"4|9"});
    EXPECT_EQ(grp_rows, (std::vector<std::string>{"-|3|1", "a|2|0", "b|1|0"}));
    EXPECT_EQ(sort_rows, (std::vector<std::string>{"a|2", "b|1"}));
    EXPECT_EQ(dist_rows, (std::vector<std::string>{"-", "a", "b"}));
    EXPECT_EQ(filt_two, (std::vector<std::string>{"b|2", "c|3"}));
    EXPECT_EQ(filt_one, (std::vector<std::string>{"b|2", "c|3"}));
    EXPECT_EQ(left, 0);
}

TEST_F(AggEjInproc, MalformedCreationRequestsAreRefused) {
    struct Case {
        const char* what;
        int op;
        // The number of projections in the head: the key first, then arguments of COUNT. With 0
        // the head gets no array at all.
        int proj;
        // Writes what follows the head, the part that is wrong in each case; the head itself is
        // well formed.
        std::function<void(MsgWriter&)> fields;
    };
    int32_t count = 0, bad = 100000;
    // Looked up on the server before the cases run. The lambdas hold count and bad by reference,
    // so both variables have to outlive the loop.
    ASSERT_TRUE(on_server([&] { count = aggr_id("COUNT", TYPE_I8); }));
    std::vector<Case> cases = {
        {"an aggregate number past the table", RFC_CRE_AGGR_EJ, 1,
         [&](MsgWriter& w) { ej_put_aggr(w, 1, &bad, nullptr, 1, AGG_COMPLETE); }},
        {"a phase out of range", RFC_CRE_AGGR_EJ, 1,
         [&](MsgWriter& w) { ej_put_aggr(w, 1, &count, nullptr, 1, 7); }},
        {"a DISTINCT flag of 2", RFC_CRE_AGGR_EJ, 1,
         [&](MsgWriter& w) {
             // Written field by field, because a bool handed to ej_put_aggr could not carry the
             // value 2.
             w.put_data(&count, 4);
             uint8_t two = 2;
             w.put_data(&two, 1);
             w.put_i4(1);
             w.put_i4(1);
         }},
        {"fewer aggregate numbers than aggregates", RFC_CRE_HASHGRP_EJ, 2,
         [&](MsgWriter& w) {
             // The counts say 1 key, 0 extras and 1 aggregate, but the list of aggregate numbers
             // that follows has a length of 0.
             w.put_i4(1);
             w.put_i4(0);
             w.put_i4(1);
             w.put_data(&count, 0);
             w.put_i4(1);
             w.put_i4(5);
             w.put_i4(0);
         }},
        {"counts that do not add up to the columns", RFC_CRE_HASHGRP_EJ, 2,
         [&](MsgWriter& w) { ej_put_hashgrp(w, 2, 0, 1, &count, 1, 5, 0); }},
        {"a grouping mode out of range", RFC_CRE_HASHGRP_EJ, 2,
         [&](MsgWriter& w) { ej_put_hashgrp(w, 1, 0, 1, &count, 1, 5, 9); }},
        {"scan positions without an extra column to hold them", RFC_CRE_HASHGRP_EJ, 2,
         [&](MsgWriter& w) { ej_put_hashgrp(w, 1, 0, 1, &count, 1, 5, HG_FINAL_HASHED | HG_POS); }},
        {"a mode bit beside the positions' one", RFC_CRE_HASHGRP_EJ, 2,
         [&](MsgWriter& w) { ej_put_hashgrp(w, 1, 0, 1, &count, 1, 5, 0x200); }},
        {"a sort item past the columns", RFC_CRE_SORTGRP_EJ, 2,
         [&](MsgWriter& w) {
             CmpItem key{};
             // The request has 2 projections, so the valid columns are 0 and 1.
             key.column = 5;
             key.direction = 1;
             key.type = TYPE_CHAR;
             ej_put_sortgrp(w, 1, &key, 0, 1, &count, nullptr, 1);
         }},
        {"a grouping core column past the keys", RFC_CRE_GRPING_EJ, 0,
         [&](MsgWriter& w) {
             GroupingCore core{};
             // There is a single key, so 0 is the only column a core may name.
             int32_t cols[1] = {3}, sets[1] = {1};
             core.col_count = 1;
             core.set_count = 1;
             core.cols = cols;
             core.set_cols = sets;
             int32_t kt = TYPE_CHAR;
             ej_put_grping(w, 1, 0, 1, &kt, &count, 1, 1, &core, 5);
         }},
        {"grouping-sets flags other than the positions'", RFC_CRE_GRPING_EJ, 0,
         [&](MsgWriter& w) {
             // The core is a valid one here, which leaves the last argument of ej_put_grping as
             // the thing to refuse.
             GroupingCore core{};
             int32_t cols[1] = {0}, sets[1] = {1};
             core.col_count = 1;
             core.set_count = 1;
             core.cols = cols;
             core.set_cols = sets;
             int32_t kt = TYPE_CHAR;
             ej_put_grping(w, 1, 1, 1, &kt, &count, 1, 1, &core, 5, 3);
         }},
        {"a DISTINCT with more keys than columns", RFC_CRE_DISTINCT_EJ, 1,
         [&](MsgWriter& w) { ej_put_distinct(w, 1, 3, 2); }},
        {"a request cut short", RFC_CRE_DISTINCT_EJ, 1, [&](MsgWriter& w) { w.put_i4(1); }},
    };
    for (const Case& c : cases) {
        int err = -1, before = 0, after = 0;
        ASSERT_TRUE(on_server([&] {
            before = ej_registered_num();
            std::vector<Eval*> cols;
            for (int i = 0; i < c.proj; i++) cols.push_back(i ? val_arg("COUNT") : col(0, TYPE_CHAR));
            // The refusal has to come back to the sender as an error, not show up later in a job.
            err = send(true, req_head(next_qid(), 20, 40, c.proj, c.proj ? exprs(cols) : nullptr), c.op, c.fields);
            // Counted in the same call on the server as before: a refused request must not leave a
            // job behind in the registry.
            after = ej_registered_num();
        }));
        EXPECT_EQ(err, ERR_DATA_FORMAT) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
}

// ---- the collector's wait ------------------------------------------------------------

int always_in(DBC*) { return 1; }

TEST_F(AggEjInproc, TheClientsCancelEndsTheWaitForResultRows) {
    // The statement's thread waits for rows no job sends; its client sends
    // the cancel byte. A watchdog ends the wait after 20 s, should the
    // cancel go unnoticed (then the wait ends with the cancel index 11).
    int sv[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The byte is in the socket before the wait begins, so the test does not depend on the timing
    // of a second thread.
    ASSERT_EQ(write(sv[1], ".", 1), 1);
    int err = -1;
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        // Expects one producer that is never made, so nothing but the cancel or the watchdog can
        // end the wait.
        EjResult* res = result_of(q, 40);
        // Zeroed, so only the fields that describe a live, busy TCP connection are set. The
        // session gets the address of the embedded dbc, and the block must stay until the old one
        // is back.
        auto* tcp = (TcpDBC*)mc_alloc0(curr_mem(), sizeof(TcpDBC));
        tcp->dbc.conn_type = CONN_TCP;
        tcp->dbc.alive = 1;
        tcp->dbc.state = DBC_BUSY;
        tcp->dbc.test_in = always_in;
        tcp->sock = sv[0];
        Thd* t = curr_thd();
        DBC* saved = t->dbc;
        t->dbc = &tcp->dbc;
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            // Sleeps in steps of 10 ms, 2000 of them, so it notices done quickly and does not hold
            // up the join for 20 seconds.
            for (int i = 0; i < 2000 && !done; i++) usleep(10000);
            if (done) return;
            // The abort touches the result job while another thread may be waiting on it, so it is
            // done under the mutex of the job's partition.
            pthread_mutex_lock(ej_partition_mutex(res->partition));
            res->abort(EJ_ERR_CANCELLED);
            pthread_mutex_unlock(ej_partition_mutex(res->partition));
        });
        try {
            res->get_srow(1);
            err = 0;
        } catch (const LMEx&) {
            err = t->err_index;
        }
        // Set before the join, which would otherwise last until the watchdog's time is up.
        done = true;
        // The watchdog uses res, so it must have ended before the job is dropped.
        watchdog.join();
        t->dbc = saved;
        clear_thd_error();
        drop_job(res);
        mc_free(tcp);
    }));
    close(sv[0]);
    close(sv[1]);
    // The client's cancel gives this error; an end by the watchdog gives another, so a cancel that
    // went unnoticed fails here.
    EXPECT_EQ(err, ERR_ABORT);
}

}  // namespace
