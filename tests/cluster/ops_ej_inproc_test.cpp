// The join, sub-query link, sort and set-operation jobs on a server booted
// in the test program. Stand-in feeders route their rows to 1, 2, 4 or 8
// jobs of a step exactly as producers do (by the key hash, the whole row's
// hash, to all or in turn); the jobs' rows go to a local result job. Each
// case's rows are compared with the SQL answer worked out here over the
// same rows, in memory and with the shared area cut to one block, so the
// jobs spill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/marshal.h"
#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/jobs/idxjoin_ej.h"
#include "cluster/jobs/idxlink_ej.h"
#include "cluster/jobs/join_ej.h"
#include "sql/dispatch.h"
#include "sql/exec/idx_scan.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/query_id.h"
#include "sql/exec/scan.h"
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
// A NULL cell. show() prints it as a dash, so a NULL in a job's row and one in the expected row
// compare as equal text.
const V N = std::nullopt;

// Waits (60 s at most) until cond holds.
template <class F>
bool eventually(F cond) {
    // The condition is tested before the clock, so one that already holds returns at once without
    // a sleep. A false result means the 60 seconds passed; callers turn it into a test failure.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each graph gets its own query id. Jobs are looked up by query id, step and unit, and the tests
// use the same steps again and again (10, 11, 20, 25, 30), so a repeated id could find a job of
// another run.
uint64_t next_qid() {
    static std::atomic<uint64_t> seq{9000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

// Packs a node and a unit into one number: the node in the low 16 bits, the unit from bit 16 up.
// On node 1, unit 2 gives 0x20001. The cast to uint16_t keeps the node's upper bits out of the
// unit's part.
uint32_t me_pe(int unit = 0) { return (uint32_t)(uint16_t)my_node_id | (uint32_t)unit << 16; }

// Writes a row as text, cells parted by a bar: {1, NULL, 5} becomes "1|-|5". The rows received and
// the rows worked out here both pass through it, so the tests compare plain strings.
std::string show(const Row& r) {
    std::string s;
    for (size_t i = 0; i < r.size(); i++) {
        if (i) s += "|";
        s += r[i] ? std::to_string(*r[i]) : "-";
    }
    return s;
}

// Rows of parallel jobs arrive in no fixed order, so both sides of a comparison are sorted first.
// Duplicates stay, which means that a row sent twice or lost is still noticed.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A BIGINT constant. This and the builders below take their nodes from curr_mem(), so they are
// called inside a body run by on_server or on_server_in_db and not on the plain test thread.
Eval* i8(int64_t v) {
    LMVar c{};
    set_i8(&c, v);
    return make_const_node(curr_mem(), &c, TYPE_I8);
}
// Column c of the thread's current row, as a BIGINT. It fits jobs that look at one row at a time,
// such as the feeders and the sorts.
Eval* col(int c) { return make_field_val_col(curr_mem(), c, TYPE_I8); }
// Column c of one row of a joined pair: side 1 is the probe, outer or main row, side 2 the build,
// inner or sub-query row.
Eval* side(int s, int c) { return make_pair_col(curr_mem(), s, c, TYPE_I8); }
// A comparison of two BIGINT operands. The operator is looked up for that pair of types, so
// operands of another type do not belong here; the result type is set to BOOL by hand afterwards.
Eval* cmp(const char* op, Eval* a, Eval* b) {
    Eval* e = make_oper_node(curr_mem(), get_operator(op, get_type(TYPE_I8), get_type(TYPE_I8)), a, b, nullptr);
    e->type = TYPE_BOOL;
    return e;
}
// build.1 IS NULL OR build.1 <> 21
Eval* join_filter() {
    // For a NULL build.1 the comparison alone would be UNKNOWN and the row would be dropped. The
    // IS NULL arm keeps such rows, the NULL-extended ones of outer joins included.
    Eval* e = make_bool_or(curr_mem(), make_isnul(curr_mem(), side(2, 1)), cmp("<>", side(2, 1), i8(21)));
    e->type = TYPE_BOOL;
    return e;
}
// Copies the pointers to an array one entry longer than the vector. The memory comes zeroed, so a
// null pointer ends the list; an empty vector gives an array holding just that null.
Eval** list(std::vector<Eval*> v) {
    auto** l = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) l[i] = v[i];
    return l;
}
// The addresses of units 0 to n-1 on this node, in unit order. Every job of the tests runs on the
// one booted node, so parallel jobs differ by unit alone.
PE* pes_of(int n) {
    auto* p = (PE*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(PE) * (size_t)n));
    for (int i = 0; i < n; i++) p[i] = PE{(uint16_t)my_node_id, (uint8_t)i, 0};
    return p;
}

// Rows of BIGINT columns sent to the jobs at step aim (input `input`) on
// units 0..n-1 by a distribution mode over the key columns; with a forced
// hash every row carries that hash (so that different keys share it).
struct FeedEj : DataEj {
    Rows rows;
    // A negative value lets the distribution mode pick the job. From 0 up it is the hash given to
    // every row, and the job is that hash modulo the number of jobs.
    int64_t forced = -1;
    // Matched to rows by position. It may be shorter than rows, or empty; the rows past its end
    // get no extra column.
    std::vector<int> pads;  // per row: a last column of that many bytes (0: none)
    // Also matched by position. A row with an entry here gets the text column even if the text is
    // empty, and the text wins over a pad given for the same row.
    std::vector<std::string> texts;  // per row: a last CHAR column
    FeedEj(uint64_t qid, uint16_t step, uint8_t lpu, uint16_t aim, uint16_t input, uint8_t mode, int n, PE* pes,
           std::vector<int> keys, int char_key = -1)
        : DataEj(qid, step, aim, lpu, input, mode, 0, n, pes, me_pe(0), (int)keys.size(), nullptr, 0, nullptr,
                 nullptr) {
        type = 991;
        // The base class is handed no key expressions; they are built and set here. The parameter
        // hides the member of the same name, which is why the member is written with this->.
        std::vector<Eval*> k;
        for (int c : keys) k.push_back(c == char_key ? make_field_val_col(curr_mem(), c, TYPE_CHAR) : col(c));
        this->keys = list(k);
        key_num = (uint16_t)keys.size();
    }
    // Turns the rows into stored rows one at a time and sends them to the jobs at the aimed step.
    // One buffer serves the whole run and is written over by the next row. With no rows the loop
    // is skipped but the end of the input is still sent, which is how the empty-side cases finish.
    void execute(char* work) override {
        std::vector<char> buf(70000);
        Thd* t = curr_thd();
        for (size_t ri = 0; ri < rows.size(); ri++) {
            const Row& r = rows[ri];
            int pad = ri < pads.size() ? pads[ri] : 0;
            bool text = ri < texts.size();
            std::vector<LMVar> cells(r.size() + (pad || text ? 1 : 0));
            for (size_t i = 0; i < r.size(); i++) r[i] ? set_i8(&cells[i], *r[i]) : SetNull(&cells[i]);
            // The pad repeats one letter picked by the first column: key 0 gives 'a', 27 gives
            // 'b', and NULL counts as 0. The long-row test works out the same letter from the key
            // to see that a pad arrived whole and with its own row.
            std::string bytes = text ? texts[ri] : std::string((size_t)pad, (char)('a' + (r[0] ? *r[0] : 0) % 26));
            if (pad || text) SetData(&cells[r.size()], bytes.data(), (uint32_t)bytes.size());
            int len = (int)buf.size();
            SRow* s = make_srow(cells.data(), (int)cells.size(), buf.data(), len);
            SRow* saved = t->cur_srow;
            // The key expressions made by col() read the thread's current row, so the row has to
            // be set before eject_srow() works out where it goes. The earlier row is put back
            // after the send.
            t->cur_srow = s;
            // A forced hash skips the routing by keys. Hash 7 goes to job 0 of 1, 1 of 2, 3 of 4
            // and 7 of 8, so the whole input meets in one job and in one hash chain, whatever the
            // keys are.
            if (forced >= 0)
                eject_data((int)((uint32_t)forced % (uint32_t)output_num), (uint32_t)forced, s, len);
            else
                eject_srow(work, s, len);
            t->cur_srow = saved;
            for (LMVar& c : cells) ReleaseVar(&c);
        }
        // Sent once, after the last row. A consumer counts its producers, and this is what tells
        // it that this one is done.
        end_eject();
    }
};

// What a run gave. rows, first_bytes and last run in parallel, one entry per row in order of
// arrival. err stays -1 until the run is over, so a body that broke off early cannot pass for
// success, which is 0.
struct Outcome {
    std::vector<std::string> rows;
    int err = -1;
    std::vector<uint8_t> first_bytes;  // each row's first header byte
    std::vector<std::string> last;     // each row's last column, as bytes
};

// Registers the jobs (idle), fires them, drains the result job at step 30
// (or stops after stop_after rows and cancels the query, as a statement
// stopped early does) and waits until every job has left the registry.
Outcome run_graph(uint64_t qid, std::vector<DataEj*> jobs, int producers, int stop_after = -1) {
    Outcome out;
    // Step 30, unit 0 is where head() aims its jobs. This thread reads the result job itself, so
    // it is marked as started and kept out of the list of jobs to fire.
    EjResult* res = make_job<EjResult>(qid, (uint16_t)30, (uint8_t)0);
    // The number of jobs that send to step 30, which is not always the number of jobs in the
    // graph: n for n parallel joins, but 1 when a merge job stands between the sorts and the
    // result. A number too high would leave the loop below waiting for an end that no job sends.
    res->inputs[0].producers = producers;
    res->started = 1;
    reg_ejector(res);
    XVector<EjeNode> nodes;
    for (DataEj* j : jobs) {
        // The whole graph is registered before the first job is fired, so that a fast feeder finds
        // its consumers in place.
        reg_ejector(j);
        nodes.add(EjeNode{(uint16_t)my_node_id, j->step, j->lpu});
    }
    fire_ejectors(nodes, qid);
    try {
        // Once stop_after rows are in, the loop ends without asking for another one. The default
        // of -1 equals no row count, so the loop then runs until get_srow() returns null.
        while (SRow* r = (int)out.rows.size() == stop_after ? nullptr : res->get_srow(1)) {
            Row row;
            for (int i = 0; i < srow_cols(r); i++) {
                LMVar c{};
                srow_get_col(r, i, &c);
                // The cell is read as a BIGINT whatever its real type is. For a text column the
                // number printed here means nothing, and the tests with such columns look at the
                // leading columns, the row count or the bytes in last instead.
                row.push_back(var_is_null(&c) ? N : V(c.value.i8));
            }
            out.rows.push_back(show(row));
            out.first_bytes.push_back(((uint8_t*)r)[0]);
            LMVar c{};
            srow_get_col(r, srow_cols(r) - 1, &c);
            out.last.push_back(var_is_null(&c) ? "" : std::string(var_data(&c), c.len));
        }
        out.err = 0;
        if ((int)out.rows.size() == stop_after) cancel_ejectors(nodes, 0, nullptr, qid);
    } catch (const LMEx&) {
        // A job's error reaches this thread as an exception out of get_srow(). Its number is taken
        // from the thread, then the other jobs are cancelled, as they may still be sending or
        // waiting for rows.
        out.err = curr_thd()->err_index;
        cancel_ejectors(nodes, 0, nullptr, qid);
    }
    // The result job is not in nodes, so the wait below does not cover it and it is dropped here
    // by hand.
    drop_job(res);
    // The jobs leave the registry by themselves after their end or a cancel. Until then they may
    // still run, so callers do not touch the job pointers after this function. If one stays for 60
    // seconds the test fails but goes on.
    EXPECT_TRUE(eventually([&] {
        for (int32_t i = 0; i < nodes.count; i++)
            if (get_data_ej(qid, nodes[i].step, nodes[i].lpu)) return false;
        return true;
    })) << "a job is left running";
    nodes.clear();
    return out;
}

// A job head: n jobs' rows to the result job.
EjHead head(uint64_t qid, uint16_t step, int pe_num, int proj_num = 0, Eval** projs = nullptr, Eval* filter = nullptr) {
    // Aimed at input 1 of the result job. The sort tests change aim_step and aim_input to put a
    // merge in between. The unit, lpu, stays 0, so a caller that makes several jobs of one step
    // sets it for each of them.
    EjHead h{};
    h.single_pe = me_pe(0);
    h.query_id = qid;
    h.step = step;
    h.aim_step = 30;
    h.aim_input = 1;
    h.eje_mode = EJM_SINGLE;
    h.pe_num = pe_num;
    h.pes = pes_of(pe_num);
    h.proj_num = proj_num;
    h.projs = projs;
    h.filter = filter;
    return h;
}

FeedEj* feed(uint64_t qid, uint16_t step, uint16_t input, uint8_t mode, int n, std::vector<int> keys, Rows rows,
             int64_t forced = -1) {
    // A feeder on unit 0 of the given step, aimed at step 20, where the tests put the jobs they
    // examine. The rows are taken by value, so a test can feed the same data to many runs. Keys,
    // pads and texts may still be changed on the returned job before run_graph() fires it.
    FeedEj* f = make_job<FeedEj>(qid, step, (uint8_t)0, (uint16_t)20, input, mode, n, pes_of(n), keys);
    f->rows = std::move(rows);
    f->forced = forced;
    return f;
}

// The server is booted once and shared by the tests of this group, so tables, counters and global
// settings outlive a test. Tests therefore restore the settings they change and compare counters
// by their difference.
class OpsEjInproc : public testing::Test {
protected:
    static bool up;
    static void SetUpTestSuite() {
        // The suite set-up runs again when the tests are repeated in one process; the flag
        // prevents a second boot. If the boot fails, the flag stays false and SetUp() fails each
        // test at its start.
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_opsej_", "", nullptr));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool OpsEjInproc::up = false;

// The shared area cut to about 120 KB per table: a table of 20,000 rows
// spills, one of its 16 partitions fits.
struct SmallArea {
    // The limit is saved by this initializer, which runs before the constructor's body lowers it.
    // The destructor puts it back, so the object must live until run_graph() has returned: the
    // limit is global and the jobs run on other threads.
    int32_t once = max_sga_once;
    // The limit counts buffers, so the byte size is divided by the buffer length and rounded up.
    // If a buffer had 8192 bytes, this would give 120000 / 8192 + 1 = 15 of them.
    SmallArea() { max_sga_once = 120000 / sga_buff_len + 1; }
    ~SmallArea() { max_sga_once = once; }
};

// Numbers of jobs tried for a step. With the small data sets, 8 jobs are more than there are keys,
// so some jobs get no row and must still finish properly.
const int FANOUT[] = {1, 2, 4, 8};

// ---- joins -----------------------------------------------------------------------------

// (probe row, build row) pairs of a join over key column 0, with an extra
// condition on column 1 when asked; projected as probe.0, probe.1, build.0,
// build.1.
// filter: the job's filter, build.1 IS NULL OR build.1 <> 21, over every
// joined and NULL-extended row; a pair it rejects still counts as a match,
// so its rows get no NULL-extended row.
std::vector<std::string> ref_join(const Rows& probe, const Rows& build, int jt, bool cond, bool filter = false) {
    // A plain join that serves as the yardstick: the probe rows are looked up in a map over the
    // build keys, then the build rows without a partner are added for right and full joins. The
    // rows come back sorted as text.
    std::vector<std::string> out;
    auto keep = [&](const Row& r) {
        if (!filter) return true;
        // Cell 3 is build.1. The test mirrors join_filter(): a NULL passes, 21 does not.
        return !r[3].has_value() || *r[3] != 21;
    };
    auto push = [&](const Row& r) {
        if (keep(r)) out.push_back(show(r));
    };
    // One flag per build row, by position and not by key, since build rows with equal keys can
    // differ in whether the extra condition matched them.
    std::vector<bool> bmatched(build.size());
    std::multimap<int64_t, size_t> by_key;
    // A NULL key equals nothing, so such build rows are left out of the map. They stay unmatched
    // and come out NULL-extended in right and full joins.
    for (size_t j = 0; j < build.size(); j++)
        if (build[j][0]) by_key.emplace(*build[j][0], j);
    for (const Row& p : probe) {
        bool m = false;
        if (p[0])
            for (auto [it, end] = by_key.equal_range(*p[0]); it != end; ++it) {
                const Row& b = build[it->second];
                // The condition is probe.1 <> build.1, and a NULL on either side makes it UNKNOWN,
                // which is no match. Unlike the filter, a pair rejected here leaves m unset, so a
                // probe row with no other partner is still NULL-extended.
                if (cond && !(p[1] && b[1] && *p[1] != *b[1])) continue;
                // Both marks are set before the filter is applied in push(). Probe (1, 10) meets
                // build (1, 21): the filter drops the pair, yet the probe row has had its match,
                // so a left join gives no row for it at all.
                m = true;
                bmatched[it->second] = true;
                push({p[0], p[1], b[0], b[1]});
            }
        if (!m && (jt == J_LEFT || jt == J_FULL)) push({p[0], p[1], N, N});
    }
    // Runs after all probe rows, because a build row is known to be unmatched no sooner than that.
    if (jt == J_RIGHT || jt == J_FULL)
        for (size_t j = 0; j < build.size(); j++)
            if (!bmatched[j]) push({N, N, build[j][0], build[j][1]});
    return sorted(out);
}

// The output columns in the order in which ref_join() pushes its cells. The two must change
// together.
Eval** join_projs() { return list({side(1, 0), side(1, 1), side(2, 0), side(2, 1)}); }

struct JoinData {
    const char* what;
    Rows probe, build;
};

// In the first set, the probe key 1 has one partner and the two probe rows of key 2 have two
// partners each, so the inner join gives 1 + 2 * 2 = 5 rows. The left join adds (NULL, 30) and (5,
// 50) for 7, the right join adds (3, 300) and (NULL, 400) for 7, and the full join gives 9. The
// other sets leave one side or both empty.
std::vector<JoinData> join_data() {
    return {
        {"both sides", {{1, 10}, {2, 20}, {2, 21}, {N, 30}, {5, 50}}, {{2, 200}, {2, 21}, {3, 300}, {N, 400}, {1, 21}}},
        {"empty build side", {{1, 10}, {N, 20}}, {}},
        {"empty probe side", {}, {{1, 10}, {N, 20}}},
        {"both empty", {}, {}},
    };
}

// Runs each data set through the four join types, plain, with a condition and with a filter,
// routed by key and with one shared hash, on 1 to 8 jobs: 4 * 4 * 3 * 2 * 4 = 384 graphs. With the
// shared hash, different keys meet under one hash value, so a join that trusted the hash without
// comparing keys would give extra rows.
TEST_F(OpsEjInproc, HashJoinsMatchTheSerialJoin) {
    const char* jname[] = {"inner", "left", "full", "right"};
    for (const JoinData& d : join_data())
        for (int jt = 0; jt <= 3; jt++)
            for (int extra = 0; extra < 3; extra++)  // none, a join condition, a filter
                for (int64_t forced : {-1ll, 7ll})  // 7: every key of one hash
                    for (int n : FANOUT) {
                        bool cond = extra == 1, filt = extra == 2;
                        SCOPED_TRACE(std::string(d.what) + " " + jname[jt] + (cond ? " with condition" : "") +
                                     (filt ? " with filter" : "") + (forced >= 0 ? " one hash" : "") + " x" +
                                     std::to_string(n));
                        Outcome o;
                        ASSERT_TRUE(on_server([&] {
                            uint64_t q = next_qid();
                            std::vector<DataEj*> jobs;
                            // Both feeders use the same mode, key column and forced hash. That
                            // brings equal keys of the two inputs to the same job; were they
                            // routed differently, matches would be lost.
                            jobs.push_back(feed(q, 10, 1, EJM_KEY_HASH, n, {0}, d.probe, forced));
                            jobs.push_back(feed(q, 11, 2, EJM_KEY_HASH, n, {0}, d.build, forced));
                            for (int i = 0; i < n; i++) {
                                EjHead h = head(q, 20, n, 4, join_projs(),
                                                filt ? join_filter() : nullptr);
                                h.lpu = (uint8_t)i;
                                Eval* c = cond ? cmp("<>", side(1, 1), side(2, 1)) : nullptr;
                                // The probe key comes first, then the build key. The two closing
                                // ones are the producer counts, one feeder per input. Each job
                                // gets expressions of its own.
                                jobs.push_back(make_job<HashJoinEj>(h, 1, list({side(1, 0)}), list({side(2, 0)}), c,
                                                                    jt, 1, 1));
                            }
                            o = run_graph(q, jobs, n);
                        }));
                        EXPECT_EQ(o.err, 0);
                        EXPECT_EQ(sorted(o.rows), ref_join(d.probe, d.build, jt, cond, filt));
                    }
}

TEST_F(OpsEjInproc, HashJoinsSpillAndAPartitionThatDoesNotFitFails) {
    Rows probe, build;
    // The 3000 probe rows have the keys 0 to 2999, once each. The 20000 build rows hold the keys 0
    // to 5999 three times and 6000 to 6999 twice, so the inner and left joins give 9000 rows. The
    // right and full joins add 3000 * 3 + 1000 * 2 = 11000 build rows without a partner.
    for (int i = 0; i < 3000; i++) probe.push_back({i % 9000, i});
    // Every third build value is NULL, so NULLs have to survive being written out and read back.
    for (int i = 0; i < 20000; i++) build.push_back({i % 7000, i % 3 == 0 ? N : V(i)});
    for (int jt = 0; jt <= 3; jt++)
        for (int n : {1, 2}) {
            SCOPED_TRACE("join type " + std::to_string(jt) + " x" + std::to_string(n));
            Outcome o;
            bool spilled = false;
            ASSERT_TRUE(on_server([&] {
                // Declared in the same body as run_graph(), so the small limit holds for the whole
                // run and is restored before the results are compared.
                SmallArea small;
                uint64_t q = next_qid();
                std::vector<DataEj*> jobs;
                jobs.push_back(feed(q, 10, 1, EJM_KEY_HASH, n, {0}, probe));
                jobs.push_back(feed(q, 11, 2, EJM_KEY_HASH, n, {0}, build));
                for (int i = 0; i < n; i++) {
                    EjHead h = head(q, 20, n, 4, join_projs());
                    h.lpu = (uint8_t)i;
                    jobs.push_back(
                        make_job<HashJoinEj>(h, 1, list({side(1, 0)}), list({side(2, 0)}), nullptr, jt, 1, 1));
                }
                // The counter belongs to the whole server, so its growth over the run is what
                // counts: one spill per job. Without this check a limit that had no effect would
                // let the test pass with a join held in memory.
                int64_t before = ej_spills.load();
                o = run_graph(q, jobs, n);
                spilled = ej_spills.load() - before == n;
            }));
            EXPECT_EQ(o.err, 0);
            EXPECT_TRUE(spilled);
            EXPECT_EQ(sorted(o.rows), ref_join(probe, build, jt, false));
        }
    // Every build row in one partition: the partition is not split further.
    Outcome o;
    ASSERT_TRUE(on_server([&] {
        SmallArea small;
        uint64_t q = next_qid();
        EjHead h = head(q, 20, 1, 4, join_projs());
        // The forced hash 5 puts the 20000 build rows into one partition, which is as large as the
        // whole input and does not fit. The run is expected to end with the memory error and, as
        // run_graph() checks, with no job left.
        o = run_graph(q,
                      {feed(q, 10, 1, EJM_KEY_HASH, 1, {0}, probe, 5), feed(q, 11, 2, EJM_KEY_HASH, 1, {0}, build, 5),
                       make_job<HashJoinEj>(h, 1, list({side(1, 0)}), list({side(2, 0)}), nullptr, J_INNER, 1, 1)},
                      1);
    }));
    EXPECT_EQ(o.err, ERR_MEM_ALLOC);
}

// The equality is an ordinary join condition here, so rows need no routing by key, and ref_join()
// is asked without its extra condition. Full and right joins stay on one job because each job sees
// just its share of the outer rows: with four jobs, an inner row without a partner would come out
// four times.
TEST_F(OpsEjInproc, NestedLoopJoinsMatchTheSerialJoin) {
    const char* jname[] = {"inner", "left", "full", "right"};
    for (const JoinData& d : join_data())
        for (int jt = 0; jt <= 3; jt++)
            for (int n : FANOUT)
                for (bool filt : {false, true}) {
                    // Inner and left joins deal the outer rows out and send
                    // every inner row to every job; full and right joins
                    // run as one job.
                    if ((jt == J_FULL || jt == J_RIGHT) && n > 1) continue;
                    SCOPED_TRACE(std::string(d.what) + " " + jname[jt] + (filt ? " with filter" : "") + " x" +
                                 std::to_string(n));
                    Outcome o;
                    ASSERT_TRUE(on_server([&] {
                        uint64_t q = next_qid();
                        std::vector<DataEj*> jobs;
                        jobs.push_back(feed(q, 10, 1, EJM_ROTATE, n, {}, d.probe));
                        jobs.push_back(feed(q, 11, 2, EJM_ALL, n, {}, d.build));
                        for (int i = 0; i < n; i++) {
                            EjHead h = head(q, 20, n, 4, join_projs(), filt ? join_filter() : nullptr);
                            h.lpu = (uint8_t)i;
                            Eval* c = cmp("=", side(1, 0), side(2, 0));
                            jobs.push_back(make_job<NestJoinEj>(h, c, jt, 1, 1));
                        }
                        o = run_graph(q, jobs, n);
                    }));
                    EXPECT_EQ(o.err, 0);
                    EXPECT_EQ(sorted(o.rows), ref_join(d.probe, d.build, jt, false, filt));
                }
}

// A statement that stops after a few rows cancels the query: no job is left,
// whichever phase each was in (building, probing, spilled, merging).
TEST_F(OpsEjInproc, AStoppedQueryLeavesNoJobRunning) {
    Rows probe, build;
    // Each of the 500 keys occurs 40 times on both sides, so the full join would give 500 * 40 *
    // 40 = 800000 rows. Stopping after 5 leaves the jobs with nearly all of their work undone.
    for (int i = 0; i < 20000; i++) probe.push_back({i % 500, i});
    for (int i = 0; i < 20000; i++) build.push_back({i % 500, i});
    // The server-wide setting is kept here and put back after the run, at the end of the body
    // below.
    int32_t window = eje_wind_num;
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(c == 0 ? "hash join" : c == 1 ? "hash join, small shared area" : "sort and merge");
        Outcome o;
        ASSERT_TRUE(on_server([&] {
            eje_wind_num = 1;
            // An optional, so that the limit is lowered in the second case alone and still lasts
            // until the end of the body, past run_graph().
            std::optional<SmallArea> small;
            if (c == 1) small.emplace();
            uint64_t q = next_qid();
            std::vector<DataEj*> jobs;
            jobs.push_back(feed(q, 10, 1, c == 2 ? EJM_ROTATE : EJM_KEY_HASH, 4, {0}, probe));
            if (c < 2) {
                jobs.push_back(feed(q, 11, 2, EJM_KEY_HASH, 4, {0}, build));
                for (int i = 0; i < 4; i++) {
                    EjHead h = head(q, 20, 4, 4, join_projs());
                    h.lpu = (uint8_t)i;
                    jobs.push_back(make_job<HashJoinEj>(h, 1, list({side(1, 0)}), list({side(2, 0)}), nullptr,
                                                        J_FULL, 1, 1));
                }
                o = run_graph(q, jobs, 4, 5);
            } else {
                // The memory comes zeroed, so the item sorts by column 0 with NULLs last and has
                // no next item.
                auto* item = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
                item->direction = 1;
                item->type = TYPE_I8;
                item->compare = get_type(TYPE_I8)->cmp;
                for (int i = 0; i < 4; i++) {
                    EjHead h = head(q, 20, 1, 2, list({col(0), col(1)}));
                    h.lpu = (uint8_t)i;
                    // The four local sorts send to the merge at step 25 instead of the result job.
                    // Each has an input of its own there, 1 to 4, so that the merge can tell the
                    // sorted streams apart.
                    h.aim_step = 25;
                    h.aim_input = (uint16_t)(i + 1);
                    jobs.push_back(make_job<OrderEj>(h, item, false, false, 0, 1, 1u));
                }
                jobs.push_back(make_job<OrderEj>(head(q, 25, 1, 2, list({col(0), col(1)})), item, false, false, 0, 4,
                                                 2u));
                // Of these jobs just the merge sends to the result job, hence one producer.
                o = run_graph(q, jobs, 1, 5);
            }
            eje_wind_num = window;
        }));
        // Stopping early is not an error: the rows taken so far stand and the code is 0.
        EXPECT_EQ(o.err, 0);
        EXPECT_EQ(o.rows.size(), 5u);
    }
}

// ---- set operations ----------------------------------------------------------------------

std::vector<std::string> ref_setop(const Rows& l, const Rows& r, int kind, bool all) {
    // The rows are compared as text. Two NULLs are both a dash and therefore equal, which is what
    // set operations ask for, unlike a join.
    std::vector<std::string> ls, rs, out;
    for (const Row& x : l) ls.push_back(show(x));
    for (const Row& x : r) rs.push_back(show(x));
    if (kind == SET_UNION && all) {
        out = ls;
        out.insert(out.end(), rs.begin(), rs.end());
        return sorted(out);
    }
    std::map<std::string, int> lset, rset;
    if (all) {
        // INTERSECT ALL: the fewer copies of each row; EXCEPT ALL: the left
        // copies beyond the right ones.
        for (auto& s : ls) lset[s]++;
        for (auto& s : rs) rset[s]++;
        for (auto& [s, m] : lset) {
            // The count() test comes first because reading rset[s] for an absent row would insert
            // it.
            int n = rset.count(s) ? rset[s] : 0;
            // With 1, 1, 2, NULL, NULL on the left and 2, 2, 3, NULL on the right, INTERSECT ALL
            // keeps min(1, 2) = 1 copy of 2 and min(2, 1) = 1 NULL. EXCEPT ALL keeps 2 - 0 = 2
            // copies of 1, none of 2 as 1 - 2 is below zero, and 2 - 1 = 1 NULL.
            int copies = kind == SET_INTERSECT ? std::min(m, n) : std::max(m - n, 0);
            for (int i = 0; i < copies; i++) out.push_back(s);
        }
        return sorted(out);
    }
    for (auto& s : ls) lset[s] = 1;
    for (auto& s : rs) rset[s] = 1;
    if (kind == SET_UNION) {
        for (auto& s : rs) lset[s] = 1;
        for (auto& [s, _] : lset) out.push_back(s);
    } else {
        // One test serves both kinds: INTERSECT wants the left rows found on the right, EXCEPT
        // those not found there.
        for (auto& [s, _] : lset)
            if ((rset.count(s) > 0) == (kind == SET_INTERSECT)) out.push_back(s);
    }
    return sorted(out);
}

TEST_F(OpsEjInproc, SetOperationsMatchTheSerialOperator) {
    struct Data {
        const char* what;
        Rows l, r;
    } data[] = {
        {"a, a, b and b, b, c", {{1}, {1}, {2}, {N}, {N}}, {{2}, {2}, {3}, {N}}},
        {"empty left", {}, {{1}, {1}, {2}}},
        {"empty right", {{1}, {2}, {2}}, {}},
    };
    // Indexed by the kind, which starts at 1, so entry 0 is a filler.
    const char* kname[] = {"", "UNION", "INTERSECT", "EXCEPT"};
    for (const Data& d : data)
        for (int kind = 1; kind <= 3; kind++)
            for (bool all : {false, true})
                for (int n : FANOUT) {
                    SCOPED_TRACE(std::string(d.what) + " " + kname[kind] + (all ? " ALL" : "") + " x" +
                                 std::to_string(n));
                    Outcome o;
                    ASSERT_TRUE(on_server([&] {
                        uint64_t q = next_qid();
                        std::vector<DataEj*> jobs;
                        // Both inputs are routed by the hash of the whole row, so the copies of a
                        // row from either side meet in one job. That job can then remove
                        // duplicates or count copies without asking the others.
                        jobs.push_back(feed(q, 10, 1, EJM_ROW_HASH, n, {}, d.l));
                        jobs.push_back(feed(q, 11, 2, EJM_ROW_HASH, n, {}, d.r));
                        for (int i = 0; i < n; i++) {
                            // No projections are given, so the job passes on the input rows
                            // themselves. That is why their header bytes are checked below.
                            EjHead h = head(q, 20, n);
                            h.lpu = (uint8_t)i;
                            jobs.push_back(make_job<SetOperEj>(h, kind, all, 1, 1));
                        }
                        o = run_graph(q, jobs, n);
                    }));
                    EXPECT_EQ(o.err, 0);
                    EXPECT_EQ(sorted(o.rows), ref_setop(d.l, d.r, kind, all));
                    // Rows leave as they came: no match mark in the header.
                    for (uint8_t b : o.first_bytes) EXPECT_EQ(b & 1, 0);
                }
}

// Rows equal under the equality rule but not byte for byte ('x' and 'x  '
// as CHAR) are one row, as they are to the serial operator, when the job
// has the columns' types and the producers route by the key hash.
TEST_F(OpsEjInproc, SetOperationsCompareUnderTheEqualityRule) {
    struct Case {
        // The left rows are (1, 'x'), (2, 'y') and (1, 'x '), the right ones (1, 'x  ') and (3,
        // 'z'). The three forms of x are one row, so UNION has 3 rows, INTERSECT just that one,
        // and EXCEPT just (2, 'y').
        int kind;
        size_t want;
    } cases[] = {{SET_UNION, 3}, {SET_INTERSECT, 1}, {SET_EXCEPT, 1}};
    for (const Case& c : cases)
        for (int n : {1, 2, 4}) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + " x" + std::to_string(n));
            Outcome o;
            ASSERT_TRUE(on_server([&] {
                uint64_t q = next_qid();
                FeedEj* l = feed(q, 10, 1, EJM_KEY_HASH, n, {0}, {{1}, {2}, {1}});
                FeedEj* r = feed(q, 11, 2, EJM_KEY_HASH, n, {0}, {{1}, {3}});
                // Routed by both columns, the text one as CHAR.
                for (FeedEj* f : {l, r}) {
                    // Replaces the key list that feed() built from column 0 alone. The text is
                    // hashed as CHAR, so that texts differing in trailing spaces go to the same
                    // job. The count in key_num has to change along with the list.
                    f->keys = list({col(0), make_field_val_col(curr_mem(), 1, TYPE_CHAR)});
                    f->key_num = 2;
                }
                // Adds the second column to the rows given above, by position.
                l->texts = {"x", "y", "x "};
                r->texts = {"x  ", "z"};
                std::vector<DataEj*> jobs = {l, r};
                for (int i = 0; i < n; i++) {
                    // The projections give the job the types of the columns, and with them the
                    // rule by which the texts are compared.
                    EjHead h = head(q, 20, n, 2, list({col(0), make_field_val_col(curr_mem(), 1, TYPE_CHAR)}));
                    h.lpu = (uint8_t)i;
                    jobs.push_back(make_job<SetOperEj>(h, c.kind, false, 1, 1));
                }
                o = run_graph(q, jobs, n);
            }));
            EXPECT_EQ(o.err, 0);
            // Just the number of rows is compared. Which of the equal spellings of x comes out is
            // left open, and show() does not print texts.
            EXPECT_EQ(o.rows.size(), c.want);
        }
}

TEST_F(OpsEjInproc, SetOperationsSpill) {
    Rows l, r;
    // The left side holds the values 0 to 11999 three times and 12000 to 23999 twice; the right
    // side holds the even numbers from 0 to 35998 once. UNION gives 30000 rows, INTERSECT 12000
    // with or without ALL, EXCEPT the 12000 odd values, and EXCEPT ALL 60000 - 12000 = 48000.
    for (int i = 0; i < 60000; i++) l.push_back({i % 24000});
    for (int i = 0; i < 18000; i++) r.push_back({i * 2});
    for (int kind = 1; kind <= 3; kind++)
        for (bool all : {false, true})
        for (int n : {1, 2}) {
            // UNION ALL has no duplicates to look for and just passes both inputs on, so no spill
            // is expected of it.
            if (all && kind == SET_UNION) continue;
            SCOPED_TRACE("kind " + std::to_string(kind) + (all ? " ALL" : "") + " x" + std::to_string(n));
            Outcome o;
            int64_t spills = 0;
            ASSERT_TRUE(on_server([&] {
                SmallArea small;
                uint64_t q = next_qid();
                std::vector<DataEj*> jobs;
                jobs.push_back(feed(q, 10, 1, EJM_ROW_HASH, n, {}, l));
                jobs.push_back(feed(q, 11, 2, EJM_ROW_HASH, n, {}, r));
                for (int i = 0; i < n; i++) {
                    EjHead h = head(q, 20, n);
                    h.lpu = (uint8_t)i;
                    jobs.push_back(make_job<SetOperEj>(h, kind, all, 1, 1));
                }
                int64_t before = ej_spills.load();
                o = run_graph(q, jobs, n);
                spills = ej_spills.load() - before;
            }));
            EXPECT_EQ(o.err, 0);
            // One spill per job, as in the join test. This shows that the result was reached
            // through the spill files.
            EXPECT_EQ(spills, n);
            EXPECT_EQ(sorted(o.rows), ref_setop(l, r, kind, all));
        }
}

// ---- sub-query links ------------------------------------------------------------------------

// A main row (k, v) against the sub-query rows (k, w): correlated on k, v
// compared with w. NOT IN is v NOT IN (every k).
struct LinkCase {
    // One kind of sub-query predicate. kind and rop say how the candidate rows are judged; not_in
    // changes the operands, the routing and the key passed to the job, not just the verdict.
    const char* what;
    int kind;
    int rop;
    bool not_in;
    bool uncorrelated = false;  // no equality key: every sub-query row a candidate
};

// The SQL verdict, or the error it raises.
int ref_verdict(const LinkCase& c, const Row& m, const Rows& subs, const std::multimap<int64_t, size_t>& by_key,
                bool& pass) {
    auto test = [&](const V& a, const V& b) -> int {  // 1 TRUE, 0 FALSE, -1 UNKNOWN
        // A comparison with a NULL is UNKNOWN. The callers below test for 1, so UNKNOWN and FALSE
        // both reject the row.
        if (!a || !b) return -1;
        switch (c.rop) {
            case R_EQ: return *a == *b;
            case R_GT: return *a > *b;
            case R_NE: return *a != *b;
            default: return 0;
        }
    };
    if (c.not_in) {
        // Over an empty sub-query v NOT IN holds even for a NULL v, as there is nothing to
        // compare. A single NULL among the sub-query keys makes it fail for every main row.
        bool t = true;
        for (const Row& s : subs) t = t && test(m[1], s[0]) == 1;
        pass = t;
        return 0;
    }
    // The sub-query rows that belong to this main row: those with the same key, or all of them
    // when there is no correlation. A main row with a NULL key has no candidates.
    std::vector<const Row*> cand;
    if (c.uncorrelated)
        for (const Row& s : subs) cand.push_back(&s);
    else if (m[0])
        for (auto [it, end] = by_key.equal_range(*m[0]); it != end; ++it) cand.push_back(&subs[it->second]);
    switch (c.kind) {
        case LK_EXISTS: pass = !cand.empty(); break;
        case LK_NOT_EXISTS: pass = cand.empty(); break;
        case LK_UNIQUE: pass = cand.size() <= 1; break;
        case LK_ANY:
            // Starts as false, so ANY over no candidates rejects the row.
            pass = false;
            for (auto* s : cand) pass = pass || test(m[1], (*s)[1]) == 1;
            break;
        case LK_ALL:
            // Starts as true, so ALL over no candidates passes the row; one UNKNOWN comparison is
            // enough to reject it.
            pass = true;
            for (auto* s : cand) pass = pass && test(m[1], (*s)[1]) == 1;
            break;
        case LK_SINGLE:
            // More than one candidate for a single-row sub-query is an error, whatever the values
            // are. Main row (1, 5) against (1, 5) and (1, 2) gives 960, the number the job's run
            // is expected to end with.
            if (cand.size() > 1) return 960;
            pass = cand.size() == 1 && test(m[1], (*cand[0])[1]) == 1;
            break;
        default: pass = false;
    }
    return 0;
}

// One link job per element over main rows routed by their key hash and
// sub-query rows routed by their first column (NOT IN: to every job).
Outcome run_link(const LinkCase& c, const Rows& main, const Rows& subs, int n, int reversed) {
    Outcome o;
    EXPECT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        std::vector<DataEj*> jobs;
        if (c.uncorrelated) {
            // The sub-query to every job, the main rows dealt out.
            jobs.push_back(feed(q, 10, 1, EJM_ROTATE_HASH, n, {}, main));
            jobs.push_back(feed(q, 11, 2, EJM_ALL_HASH, n, {}, subs));
        } else {
            // Main and sub-query rows with equal keys have to meet in one job. For NOT IN the
            // operand is column 1 of the main row, and each job needs the complete sub-query,
            // because a NULL key anywhere in it decides the verdict for all main rows.
            jobs.push_back(feed(q, 10, 1, EJM_KEY_HASH, n, {c.not_in ? 1 : 0}, main));
            jobs.push_back(feed(q, 11, 2, c.not_in ? EJM_ALL_HASH : EJM_COL_HASH, n, {0}, subs));
        }
        // The sub-query column that is compared: the key itself for NOT IN, the second column
        // otherwise.
        int32_t cols[1] = {c.not_in ? 0 : 1};
        TypeID types[1] = {TYPE_I8};
        for (int i = 0; i < n; i++) {
            EjHead h = head(q, 20, n);
            h.lpu = (uint8_t)i;
            // EXISTS, NOT EXISTS and UNIQUE just count candidates, so their number of compared
            // operands is 0 and the lists passed along with it do not matter.
            bool cmps = c.kind == LK_ANY || c.kind == LK_ALL || c.kind == LK_SINGLE;
            // NOT IN counts one equality key but passes no list for it: its compared operand,
            // column 1 of the main row, doubles as the key. Without correlation the count is 0,
            // and every sub-query row is a candidate.
            jobs.push_back(make_job<HashLinkEj>(h, c.kind, c.rop, cmps ? 1 : 0, list({side(1, 1)}), cols, types,
                                                c.not_in, c.uncorrelated ? 0 : 1,
                                                c.not_in ? nullptr : list({side(1, 0)}), nullptr, 1, 1, reversed));
        }
        o = run_graph(q, jobs, n);
    }));
    return o;
}

// The spill test takes NOT IN from here by its position, 6, so a new case belongs at the end.
const LinkCase LINKS[] = {
    {"EXISTS", LK_EXISTS, R_NONE, false},   {"NOT EXISTS", LK_NOT_EXISTS, R_NONE, false},
    {"UNIQUE", LK_UNIQUE, R_NONE, false},   {"IN", LK_ANY, R_EQ, false},
    {"> ANY", LK_ANY, R_GT, false},         {"> ALL", LK_ALL, R_GT, false},
    {"NOT IN", LK_ALL, R_NE, true},         {"= (single row)", LK_SINGLE, R_EQ, false},
    {"EXISTS, not correlated", LK_EXISTS, R_NONE, false, true},
    {"> ALL, not correlated", LK_ALL, R_GT, false, true},
};

// The expected rows, or the error.
Outcome ref_link(const LinkCase& c, const Rows& main, const Rows& subs) {
    Outcome o;
    o.err = 0;
    std::multimap<int64_t, size_t> by_key;
    // Rows with a NULL key are left out of the map, as they match no main row. NOT IN and the
    // uncorrelated cases go through subs itself and still see them.
    for (size_t j = 0; j < subs.size(); j++)
        if (subs[j][0]) by_key.emplace(*subs[j][0], j);
    // NOT IN's answer is the same for equal operands.
    std::map<std::optional<int64_t>, bool> not_in_of;
    for (const Row& m : main) {
        bool pass = false;
        int e = 0;
        if (c.not_in && not_in_of.count(m[1]))
            pass = not_in_of[m[1]];
        else
            e = ref_verdict(c, m, subs, by_key, pass);
        if (c.not_in) not_in_of[m[1]] = pass;
        // An error ends the statement, so the rows gathered before it do not count.
        if (e) {
            o.err = e;
            o.rows.clear();
            return o;
        }
        if (pass) o.rows.push_back(show(m));
    }
    o.rows = sorted(o.rows);
    return o;
}

}  // namespace

TEST_F(OpsEjInproc, SubQueryLinksFollowTheTruthTable) {
    // The main rows include a NULL key, a NULL value, both at once, a key without candidates (4)
    // and a repeated row. Against the first data set, (1, 5) passes > ANY because of 2, fails >
    // ALL because of 5, and fails UNIQUE. Both copies of (4, 1) pass > ALL and NOT EXISTS, and
    // both must come out.
    Rows main = {{1, 5}, {1, N}, {2, 3}, {N, 4}, {3, 7}, {4, 1}, {4, 1}, {N, N}};
    struct Data {
        const char* what;
        Rows subs;
    } data[] = {
        {"NULL keys and values, two candidates", {{1, 5}, {1, 2}, {2, N}, {3, 9}, {N, 1}}},
        {"one candidate each", {{1, 5}, {2, N}, {3, 9}}},
        {"no NULL, not correlated", {{5, 5}, {2, 2}}},
        {"a NULL value, not correlated", {{5, 5}, {N, N}}},
        {"empty", {}},
    };
    for (const Data& d : data)
        for (const LinkCase& c : LINKS)
            for (int reversed : {0, 1})
                for (int n : FANOUT) {
                    SCOPED_TRACE(std::string(c.what) + " over " + d.what + (reversed ? " reversed" : "") + " x" +
                                 std::to_string(n));
                    Outcome want = ref_link(c, main, d.subs);
                    Outcome got = run_link(c, main, d.subs, n, reversed);
                    EXPECT_EQ(got.err, want.err);
                    // After an error the number of rows that had already gone out is not fixed, so
                    // the rows are compared for successful runs alone.
                    if (!want.err) {
                        EXPECT_EQ(sorted(got.rows), want.rows);
                    }
                }
}

TEST_F(OpsEjInproc, SubQueryLinksSpill) {
    Rows small_side, big_side;
    // The small side has 1500 different keys. The big one has the keys 0 to 6999, two or three
    // times each, and a NULL value in every eleventh row.
    for (int i = 0; i < 1500; i++) small_side.push_back({i % 2500, i % 13});
    for (int i = 0; i < 20000; i++) big_side.push_back({i % 7000, i % 11 == 0 ? N : V(i % 17)});
    for (const LinkCase& c : LINKS) {
        // Without equality keys every row has one hash: nothing to partition by.
        if (c.kind == LK_SINGLE || c.uncorrelated) continue;
        for (int reversed : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (reversed ? " reversed" : ""));
            // The hashed side is the big one.
            const Rows& main = reversed && !c.not_in ? big_side : small_side;
            const Rows& subs = reversed && !c.not_in ? small_side : big_side;
            Outcome want = ref_link(c, main, subs);
            int64_t before = ej_spills.load();
            Outcome got;
            {
                // The block ends the small limit right after the run, before the results are
                // checked.
                SmallArea small;
                got = run_link(c, main, subs, 1, reversed);
            }
            EXPECT_EQ(ej_spills.load() - before, 1);
            EXPECT_EQ(got.err, want.err);
            EXPECT_EQ(sorted(got.rows), want.rows);
        }
    }
    // NOT IN over a spilled sub-query holding a NULL, its last row: the
    // reversed flag does not matter, no main row passes and none went out
    // before the NULL was read.
    Rows subs = big_side;
    // Put at the end so that the job has read all other sub-query rows before it meets the NULL. A
    // main row let through by then could not be taken back.
    subs.push_back({N, N});
    for (int reversed : {0, 1}) {
        Outcome got;
        {
            SmallArea small;
            // Entry 6 is NOT IN.
            got = run_link(LINKS[6], small_side, subs, 1, reversed);
        }
        EXPECT_EQ(got.err, 0);
        EXPECT_TRUE(got.rows.empty()) << got.rows.size() << " rows";
    }
}

// ---- sorts ----------------------------------------------------------------------------------

TEST_F(OpsEjInproc, ParallelSortsMergeInOrder) {
    Rows rows;
    std::vector<V> keys = {3, 1, 2, N, 2, 3, 2, N};
    // The second column is the row's position in the input, which keeps rows with equal keys
    // apart.
    for (size_t i = 0; i < keys.size(); i++) rows.push_back({keys[i], (int64_t)i});
    // want_keys lists the keys in output order. With FETCH 2 the sorted keys start 1, 2, and the
    // ties of the last one add two more 2s, so four rows come out. With DISTINCT the repeated keys
    // are gone before ties are considered, and two rows remain.
    struct Case {
        const char* what;
        int direction;
        bool nulls_first;
        int ties;
        bool distinct;
        std::vector<std::string> want_keys;
    } cases[] = {
        {"ascending, NULLs last", 1, false, 0, false, {"1", "2", "2", "2", "3", "3", "-", "-"}},
        {"ascending, NULLs first", 1, true, 0, false, {"-", "-", "1", "2", "2", "2", "3", "3"}},
        {"descending, NULLs last", -1, false, 0, false, {"3", "3", "2", "2", "2", "1", "-", "-"}},
        {"descending, NULLs first", -1, true, 0, false, {"-", "-", "3", "3", "2", "2", "2", "1"}},
        {"FETCH 2 WITH TIES", 1, false, 2, false, {"1", "2", "2", "2"}},
        {"FETCH 5 WITH TIES", 1, false, 5, false, {"1", "2", "2", "2", "3", "3"}},
        {"DISTINCT", 1, true, 0, true, {"-", "1", "2", "3"}},
        {"DISTINCT, FETCH 2 WITH TIES", 1, false, 2, true, {"1", "2"}},
        {"an empty input", 1, false, 2, true, {}},
    };
    for (const Case& c : cases)
        for (int n : FANOUT) {
            SCOPED_TRACE(std::string(c.what) + " x" + std::to_string(n));
            Outcome o;
            ASSERT_TRUE(on_server([&] {
                uint64_t q = next_qid();
                auto* item = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
                item->column = 0;
                item->direction = c.direction;
                item->type = TYPE_I8;
                item->compare = get_type(TYPE_I8)->cmp;
                item->nulls_first = c.nulls_first;
                // DISTINCT rows are the keys alone.
                int np = c.distinct ? 1 : 2;
                std::vector<DataEj*> jobs;
                // The case that expects no keys is the empty input, so its feeder gets no rows.
                jobs.push_back(feed(q, 10, 1, EJM_ROTATE, n, {}, c.want_keys.empty() ? Rows{} : rows));
                for (int i = 0; i < n; i++) {
                    EjHead h = head(q, 20, 1, np, np == 1 ? list({col(0)}) : list({col(0), col(1)}));
                    h.lpu = (uint8_t)i;
                    h.aim_step = 25;
                    // Unit i feeds input i + 1 of the merge, as inputs are numbered from 1. Two
                    // local sorts on one input would mix their orders.
                    h.aim_input = (uint16_t)(i + 1);
                    // The local sorts apply DISTINCT and the row limit too. Nothing is lost by
                    // that: a row among the first ones overall is also among the first ones of its
                    // own sort.
                    jobs.push_back(make_job<OrderEj>(h, item, c.distinct, false, c.ties, 1, 1u));
                }
                EjHead mh = head(q, 25, 1, np, np == 1 ? list({col(0)}) : list({col(0), col(1)}));
                // The merge applies both again, since rows are dealt out in turn and equal keys
                // reach different local sorts. It waits for n producers and is stage 2; the local
                // sorts are stage 1.
                jobs.push_back(make_job<OrderEj>(mh, item, c.distinct, false, c.ties, n, 2u));
                o = run_graph(q, jobs, 1);
            }));
            EXPECT_EQ(o.err, 0);
            std::vector<std::string> got_keys;
            // Takes the text before the first bar. A DISTINCT row has no bar, and find() then
            // returns npos, which makes substr() take the whole row. The order among equal keys is
            // left open, so the second column is not compared.
            for (const std::string& r : o.rows) got_keys.push_back(r.substr(0, r.find('|')));
            EXPECT_EQ(got_keys, c.want_keys);
        }
}

// Rows longer than one message, among short ones, through four local
// sorts and the merge: in key order and whole.
TEST_F(OpsEjInproc, LongRowsKeepTheirOrderThroughTheMerge) {
    Rows rows;
    std::vector<int> pads;
    // A pad of this size cannot fit in one message, so the row has to be sent in pieces. The other
    // pads are one a little below the message size and a short one, so whole and divided rows
    // alternate in the same streams.
    int big = msg_data_size + 300;
    for (int i = 0; i < 300; i++) {
        // 37 and 300 share no factor, so the keys are the numbers 0 to 299, each once, in mixed
        // order: rows 0, 1 and 9 get the keys 0, 37 and 33.
        rows.push_back({(i * 37) % 300, i});
        pads.push_back(i % 3 == 0 ? big : i % 7 == 0 ? msg_data_size - 40 : 10);
    }
    Outcome o;
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        auto* item = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
        item->column = 0;
        item->direction = 1;
        item->type = TYPE_I8;
        item->compare = get_type(TYPE_I8)->cmp;
        // Called once per job head, so each job has its own expressions. The third column is the
        // pad and is read as CHAR, where col() would read it as a BIGINT.
        auto projs = [] {
            Eval** p = list({col(0), col(1), nullptr});
            p[2] = make_field_val_col(curr_mem(), 2, TYPE_CHAR);
            return p;
        };
        FeedEj* f = feed(q, 10, 1, EJM_ROTATE, 4, {}, rows);
        f->pads = pads;
        std::vector<DataEj*> jobs = {f};
        for (int i = 0; i < 4; i++) {
            EjHead h = head(q, 20, 1, 3, projs());
            h.lpu = (uint8_t)i;
            h.aim_step = 25;
            h.aim_input = (uint16_t)(i + 1);
            jobs.push_back(make_job<OrderEj>(h, item, false, false, 0, 1, 1u));
        }
        jobs.push_back(make_job<OrderEj>(head(q, 25, 1, 3, projs()), item, false, false, 0, 4, 2u));
        o = run_graph(q, jobs, 1);
    }));
    EXPECT_EQ(o.err, 0);
    ASSERT_EQ(o.rows.size(), rows.size());
    for (size_t i = 0; i < o.rows.size(); i++) {
        // Keys 0 to 299 occur once each, so the row at place i must have key i.
        ASSERT_EQ(o.rows[i].substr(0, o.rows[i].find('|')), std::to_string(i)) << "row order";
        // The second column is the row's place in the input and leads back to its pad length.
        // stoi() stops at the next bar.
        int src = std::stoi(o.rows[i].substr(o.rows[i].find('|') + 1));
        // FeedEj filled the pad with a letter chosen by the key, which is i here. Comparing all
        // bytes finds a piece that was lost, repeated or joined to another row.
        EXPECT_EQ(o.last[i], std::string((size_t)pads[(size_t)src], (char)('a' + (int)i % 26)));
    }
}

// ---- creation requests --------------------------------------------------------------------

// A hash join made by the multi-node request on two units joins as one made
// here does; malformed requests are answered with an error and leave no job.
TEST_F(OpsEjInproc, CreationRequestsBuildCheckedJobs) {
    Rows probe = {{1, 10}, {2, 20}, {N, 30}}, build = {{2, 200}, {2, 201}, {N, 400}};
    Outcome o;
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        EjHead h = head(q, 20, 2, 4, join_projs());
        MsgWriter w;
        w.begin(49);
        ej_put_head(nullptr, w, h, EJ_RMC);
        // The request takes the build key before the probe key, the other way round from the
        // HashJoinEj constructor used above.
        ej_put_hashjoin(nullptr, w, nullptr, 1, list({side(2, 0)}), list({side(1, 0)}), J_LEFT, 1, 1);
        rmc_cre_job(h.pes, 2, RMC_CRE_HASHJOIN_EJ, w);
        // The request has created and registered one job on each of the units 0 and 1; they are
        // found by query id, step and unit. If one is absent, the assertion leaves this body, and
        // o.err stays -1.
        std::vector<DataEj*> jobs = {get_data_ej(q, 20, 0), get_data_ej(q, 20, 1)};
        ASSERT_TRUE(jobs[0] && jobs[1]);
        for (DataEj* j : jobs) unreg_ejector(j);  // run_graph enters them again
        jobs.push_back(feed(q, 10, 1, EJM_KEY_HASH, 2, {0}, probe));
        jobs.push_back(feed(q, 11, 2, EJM_KEY_HASH, 2, {0}, build));
        o = run_graph(q, jobs, 2);
    }));
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(sorted(o.rows), ref_join(probe, build, J_LEFT, false));

    // A local sort job by the single-node request (the form sorts use): the
    // item's routine is this node's, whatever the sender's record held.
    bool order_ok = false;
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        EjHead h = head(q, 20, 1, 2, list({col(0), col(1)}));
        // The job is created on unit 3, so the unit in the head, the address the request goes to
        // and the look-up below name the same one.
        h.lpu = 3;
        CmpItem it{};
        it.column = 1;
        it.direction = -1;
        it.type = TYPE_I8;
        // An address that is no routine here. The request is good only if the created job holds
        // this node's own routine for the type in its place.
        it.compare = (CmpFunc)(uintptr_t)0x1234;
        MsgWriter w;
        w.begin(46);
        ej_put_head(nullptr, w, h, EJ_RFC);
        ej_put_order(w, &it, true, false, 2, 1, 1);
        rfc_cre_job(PE{(uint16_t)my_node_id, 3, 0}, RFC_CRE_ORDER_EJ, w);
        auto* j = (OrderEj*)get_data_ej(q, 20, 3);
        order_ok = j && j->type == EJ_ORDER && j->kind == 1 && j->tie_limit == 2 && j->distinct && j->items &&
                   !j->items->next && j->items->column == 1 && j->items->direction == -1 &&
                   j->items->compare == get_type(TYPE_I8)->cmp;
        // This job is never fired, so it would not leave the registry by itself.
        if (j) drop_job(j);
    }));
    EXPECT_TRUE(order_ok);

    // One sort item as the 48 bytes a request carries. The cases use it to write a sort request
    // field by field and spoil one of them.
    auto item_bytes = [](int column, TypeID type, uint8_t nulls_first) {
        std::vector<uint8_t> b(48, 0);
        CmpItem it{};
        it.column = column;
        it.direction = 1;
        it.type = type;
        it.nulls_first = nulls_first;
        memcpy(b.data(), &it, 48);
        return b;
    };
    // A malformed request. fields writes what follows a valid head, and want is the error the
    // creation must end with.
    struct Case {
        const char* what;
        int op;
        std::function<void(MsgWriter&)> fields;
        int want;
        bool absent_proj = false;  // the head's second output expression absent
    } cases[] = {
        {"hash join without keys", RMC_CRE_HASHJOIN_EJ,
         [](MsgWriter& w) { ej_put_hashjoin(nullptr, w, nullptr, 0, nullptr, nullptr, J_INNER, 1, 1); },
         ERR_DATA_FORMAT},
        {"hash join of join type 4", RMC_CRE_HASHJOIN_EJ,
         [](MsgWriter& w) { ej_put_hashjoin(nullptr, w, nullptr, 1, list({side(2, 0)}), list({side(1, 0)}), 4, 1, 1); },
         ERR_DATA_FORMAT},
        {"hash join with an absent key", RMC_CRE_HASHJOIN_EJ,
         [](MsgWriter& w) { ej_put_hashjoin(nullptr, w, nullptr, 1, list({nullptr}), list({side(1, 0)}), 0, 1, 1); },
         ERR_DATA_FORMAT},
        {"hash join with more keys than the message holds", RMC_CRE_HASHJOIN_EJ,
         [](MsgWriter& w) {
             // An absent condition, a count of 1000 keys, and then a single absent expression: the
             // message ends long before the keys it announces.
             w.put_i2(0);
             w.put_i4(1000);
             w.put_i2(0);
         },
         ERR_DATA_FORMAT},
        {"hash join with -1 producers", RMC_CRE_HASHJOIN_EJ,
         [](MsgWriter& w) {
             ej_put_hashjoin(nullptr, w, nullptr, 1, list({side(2, 0)}), list({side(1, 0)}), 0, -1, 1);
         },
         ERR_DATA_FORMAT},
        {"hash join with an absent output expression", RMC_CRE_HASHJOIN_EJ,
         [](MsgWriter& w) { ej_put_hashjoin(nullptr, w, nullptr, 1, list({side(2, 0)}), list({side(1, 0)}), 0, 1, 1); },
         ERR_DATA_FORMAT, true},
        {"nested-loop join of join type 7", RMC_CRE_NESTJOIN_EJ,
         [](MsgWriter& w) { ej_put_nestjoin(nullptr, w, nullptr, 7, 1, 1); }, ERR_DATA_FORMAT},
        {"nested-loop join cut short", RMC_CRE_NESTJOIN_EJ,
         [](MsgWriter& w) {
             // An absent condition and a join type, with nothing where the producer counts belong.
             w.put_i2(0);
             w.put_i4(0);
         },
         ERR_DATA_FORMAT},
        {"set operation of kind 4", RMC_CRE_SETOPER_EJ, [](MsgWriter& w) { ej_put_setoper(w, 4, false, 1, 1); },
         ERR_DATA_FORMAT},
        {"set operation with ALL byte 2", RMC_CRE_SETOPER_EJ,
         [](MsgWriter& w) {
             w.put_i4(1);
             // The kind is valid; the ALL byte has to be 0 or 1.
             w.put_u1(2);
             w.put_i4(1);
             w.put_i4(1);
         },
         ERR_DATA_FORMAT},
        {"sort without items", RMC_CRE_ORDER_EJ,
         [](MsgWriter& w) { ej_put_order(w, nullptr, false, false, 0, 1, 2); }, ERR_DATA_FORMAT},
        {"sort item of an unknown type", RMC_CRE_ORDER_EJ,
         [&](MsgWriter& w) {
             w.put_i4(1);
             auto b = item_bytes(0, 9999, 0);
             w.put_data(b.data(), 48);
             // The rest is well formed: the two flag bytes, the tie limit, one producer and stage
             // 2. The type 9999 is the one thing to refuse.
             w.put_u1(0), w.put_u1(0), w.put_i4(0), w.put_i4(1), w.put_i4(2);
         },
         ERR_DATA_FORMAT},
        {"sort items of the wrong length", RMC_CRE_ORDER_EJ,
         [&](MsgWriter& w) {
             // Announces two items but carries the 48 bytes of one.
             w.put_i4(2);
             auto b = item_bytes(0, TYPE_I8, 0);
             w.put_data(b.data(), 48);
             w.put_u1(0), w.put_u1(0), w.put_i4(0), w.put_i4(1), w.put_i4(2);
         },
         ERR_DATA_FORMAT},
        {"sort on a column past the projections", RMC_CRE_ORDER_EJ,
         [&](MsgWriter& w) {
             w.put_i4(1);
             // The head has four output expressions, columns 0 to 3, so column 4 is the first one
             // past them.
             auto b = item_bytes(4, TYPE_I8, 0);
             w.put_data(b.data(), 48);
             w.put_u1(0), w.put_u1(0), w.put_i4(0), w.put_i4(1), w.put_i4(1);
         },
         ERR_DATA_FORMAT},
        {"sort of stage 3", RMC_CRE_ORDER_EJ,
         [&](MsgWriter& w) {
             w.put_i4(1);
             auto b = item_bytes(0, TYPE_I8, 1);
             w.put_data(b.data(), 48);
             // As in the other sort cases, but the stage is 3, where just 1 and 2 exist.
             w.put_u1(0), w.put_u1(0), w.put_i4(0), w.put_i4(1), w.put_i4(3);
         },
         ERR_DATA_FORMAT},
        {"link of kind 10", RMC_CRE_HASHLINK_EJ,
         [](MsgWriter& w) {
             ej_put_hashlink(nullptr, w, nullptr, 10, 0, 0, nullptr, nullptr, nullptr, false, 0, nullptr, 0, 7, 1, 1,
                             0);
         },
         ERR_DATA_FORMAT},
        {"ANY link without a compared operand", RMC_CRE_HASHLINK_EJ,
         [](MsgWriter& w) {
             ej_put_hashlink(nullptr, w, nullptr, LK_ANY, R_EQ, 0, nullptr, nullptr, nullptr, false, 0, nullptr, 0, 7,
                             1, 1, 0);
         },
         ERR_DATA_FORMAT},
        {"the COUNT rule on an ANY link", RMC_CRE_HASHLINK_EJ,
         [](MsgWriter& w) {
             int32_t cols[1] = {1};
             TypeID types[1] = {TYPE_I8};
             ej_put_hashlink(nullptr, w, nullptr, LK_ANY, R_EQ, 1, list({side(1, 1)}), cols, types, false, 0, nullptr,
                             0, 7 | EJ_LINK_COUNT_RULE, 1, 1, 0);
         },
         ERR_DATA_FORMAT},
        {"link compared with an unknown type", RMC_CRE_HASHLINK_EJ,
         [](MsgWriter& w) {
             int32_t cols[1] = {1};
             TypeID types[1] = {9999};
             ej_put_hashlink(nullptr, w, nullptr, LK_ANY, R_EQ, 1, list({side(1, 1)}), cols, types, false, 0, nullptr,
                             0, 7, 1, 1, 0);
         },
         ERR_DATA_FORMAT},
        {"link sharing more keys than it compares", RMC_CRE_HASHLINK_EJ,
         [](MsgWriter& w) {
             int32_t cols[1] = {0};
             TypeID types[1] = {TYPE_I8};
             Eval** k = list({side(1, 1), side(1, 0)});
             // Written field by field. One operand is compared, the flag says that the keys are
             // shared with the compared operands, and yet two keys follow, so the second has no
             // operand to share.
             w.put_i2(0);
             w.put_i4(LK_ALL), w.put_i4(R_NE), w.put_i4(1);
             msg_put_eval(nullptr, w, k[0]);
             w.put_data(cols, 4), w.put_data(types, 4);
             w.put_u1(1), w.put_i4(2);
             msg_put_eval(nullptr, w, k[0]);
             msg_put_eval(nullptr, w, k[1]);
             w.put_i4(0), w.put_i4(7), w.put_i4(1), w.put_i4(1), w.put_i4(0);
         },
         ERR_DATA_FORMAT},
        {"link with reversed flag 2", RMC_CRE_HASHLINK_EJ,
         [](MsgWriter& w) {
             ej_put_hashlink(nullptr, w, nullptr, LK_EXISTS, 0, 0, nullptr, nullptr, nullptr, false, 1,
                             list({side(1, 0)}), 0, 7, 1, 1, 2);
         },
         ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1;
        bool left = true;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            // A valid head for two units. Neither may keep a job, even if one unit had got further
            // than the other before the refusal.
            EjHead h = head(q, 20, 2, 4, join_projs());
            if (c.absent_proj) h.projs[1] = nullptr;
            MsgWriter w;
            w.begin(49);
            ej_put_head(nullptr, w, h, EJ_RMC);
            c.fields(w);
            // Counted before the request so that the check below finds a leftover job under some
            // other step or unit as well, not just at the two expected addresses.
            int before = ej_registered_num();
            try {
                rmc_cre_job(h.pes, 2, (uint16_t)c.op, w);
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

namespace {

// The index side of the index join cases: rows (K, V) of a table with a
// B-tree index on K, duplicate and NULL keys among them.
const Rows IDX_ROWS = {{1, 10}, {2, 20}, {2, 21}, {N, 30}, {5, 50}, {7, 70}, {7, 71}, {7, 72}};

// Turns a failed statement into an exception, so that the body stops there and the failure is not
// passed over.
void ok_sql(const std::string& s) {
    if (!exec_sql(s.c_str(), 0)) lm_raise0();
}

// The index scan a serial plan would hold: (K, V) of IJX through IJX_K.
BtIdxScan* ijx_scan(uint16_t step) {
    // The scan is built in the thread's memory and never deleted, so it is good for the body that
    // asked for it. It reads both columns and carries no key bounds of its own; the join or link
    // supplies the keys to look up.
    Table* t = open_table(1, "IJX", 0, -1);
    if (!t) lm_raise0();
    Index* ix = get_index(t, "IJX_K");
    if (!ix) lm_raise0();
    return new (mc_alloc0(curr_mem(), sizeof(BtIdxScan)))
        BtIdxScan(curr_mem(), ix, list({col(0), col(1)}), 2, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                  nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, false, step, 0);
}

// Column c of the scan's rows. The expression points to the scan object, so a message that carries
// it has to know that scan; the request writers below see to this.
Eval* of(Scan* s, int c) { return make_scan_data(curr_mem(), s, c, TYPE_I8); }

// An RMC 13 request: the outer row's columns are current-row columns, the
// index rows' the scan's.
struct IdxJoinReq {
    // The cases further down fill these fields by position, so their order matters. With a body
    // set, cond and jt are not written by the standard call, and the body gives its own values.
    int32_t jt = J_INNER;
    bool cond = false;
    bool filter = false;
    std::function<void(BtIdxScan*)> spoil;            // changes the scan before it is written
    std::function<void(MsgWriter&, BtIdxScan*)> body;  // replaces the fields after the head
};

void put_idxjoin_req(MsgWriter& w, const EjHead& base, const IdxJoinReq& c) {
    BtIdxScan* in = ijx_scan(21);
    // The scan is spoilt after it was opened properly and before anything is written, so the
    // request names an index or table that does not exist, as if it had been dropped after
    // planning.
    if (c.spoil) c.spoil(in);
    EjHead h = base;
    h.proj_num = 4;
    // The outer row's columns first, then the index row's, in the order of ref_join()'s cells.
    h.projs = list({col(0), col(1), of(in, 0), of(in, 1)});
    if (c.filter)
        h.filter = make_bool_or(curr_mem(), make_isnul(curr_mem(), of(in, 1)), cmp("<>", of(in, 1), i8(21)));
    ej_put_trans(w);
    msg_objs_reset();
    // The scan is made known before the head is written, because the head's output expressions
    // refer to its columns while the scan itself follows later in the message. The resets before
    // and after keep one request's objects out of the next.
    msg_objs_hold(in);
    ej_put_head(nullptr, w, h, EJ_RMC);
    if (c.body)
        c.body(w, in);
    else
        ej_put_idxjoin(nullptr, w, in, 1, list({col(0)}), 1, list({of(in, 0)}), list({col(0)}),
                       c.cond ? cmp("<>", col(1), of(in, 1)) : nullptr, c.jt, 1);
    msg_objs_reset();
}

}  // namespace

// Index join jobs made by their creation request, over 1, 2, 4 and 8 jobs
// with the outer rows dealt out in turn: the inner join and the join
// keeping every outer row, with a condition and a filter, give the join
// worked out here; malformed requests are refused with nothing left
// registered; an index or table gone since the plan gives 5236 or 5235.
TEST_F(OpsEjInproc, IndexJoinRequestsBuildJobsThatGiveTheSerialJoin) {
    // The table outlives the test, so it is made once per process, also when the tests are
    // repeated.
    static bool made = false;
    if (!made) {
        ASSERT_EQ(on_server_in_db(1, [] {
                      ok_sql("CREATE TABLE IJX (K BIGINT, V BIGINT)");
                      for (const auto& r : IDX_ROWS)
                          ok_sql("INSERT INTO IJX VALUES (" + (r[0] ? std::to_string(*r[0]) : std::string("NULL")) +
                                 ", " + std::to_string(*r[1]) + ")");
                      ok_sql("CREATE INDEX IJX_K ON IJX (K)");
                  }),
                  0);
        made = true;
    }
    // Keys 2 and 7 come twice and find two and three index rows, key 1 finds one, and NULL and 3
    // find none: 4 + 6 + 1 = 11 rows for the inner join, 13 when the outer rows are kept. The
    // condition drops (2, 20) against 20 and (7, 71) against 71; the filter drops the two rows
    // with V = 21.
    Rows outer = {{2, 20}, {N, 1}, {7, 5}, {3, 3}, {1, 11}, {2, 2}, {7, 71}};
    for (int jt : {J_INNER, J_RIGHT})
        for (bool cond : {false, true})
            for (bool filt : {false, true})
                for (int n : {1, 2, 4, 8}) {
                    SCOPED_TRACE("join " + std::to_string(jt) + (cond ? " cond" : "") + (filt ? " filter" : "") +
                                 " at " + std::to_string(n));
                    Outcome o;
                    ASSERT_EQ(on_server_in_db(1, [&] {
                                  uint64_t q = next_qid();
                                  EjHead h = head(q, 20, n);
                                  h.pe_num = n;
                                  MsgWriter w;
                                  w.begin(49);
                                  IdxJoinReq c;
                                  c.jt = jt, c.cond = cond, c.filter = filt;
                                  put_idxjoin_req(w, h, c);
                                  rmc_cre_job(h.pes, n, 13, w);
                                  std::vector<DataEj*> jobs;
                                  for (int i = 0; i < n; i++) {
                                      DataEj* j = get_data_ej(q, 20, (uint8_t)i);
                                      ASSERT_TRUE(j && j->type == EJ_IDX_JOIN);
                                      // The request has already registered the jobs, and
                                      // run_graph() registers what it is given, so they are taken
                                      // out first.
                                      unreg_ejector(j);
                                      jobs.push_back(j);
                                  }
                                  // The outer rows arrive at input 2 of an index join. They can be
                                  // dealt out in turn because each job looks up the index for
                                  // itself and needs no rows from the others.
                                  jobs.push_back(feed(q, 10, 2, EJM_ROTATE, n, {}, outer));
                                  o = run_graph(q, jobs, n);
                              }),
                              0);
                    EXPECT_EQ(o.err, 0);
                    // The index side is the left operand of this job, so J_RIGHT keeps the outer
                    // rows. In ref_join() the outer rows are the probe side, for which the same
                    // join is J_LEFT.
                    EXPECT_EQ(sorted(o.rows), ref_join(outer, IDX_ROWS, jt == J_RIGHT ? J_LEFT : J_INNER, cond, filt));
                }

    // 10,001 outer rows on one job: two batches, the index scan begun twice.
    Rows many;
    // The keys run from 0 to 7 and then NULL, over and over. The inner join gives 1112 + 2222 +
    // 1111 + 3333 = 7778 rows for the keys 1, 2, 5 and 7; keeping the outer rows adds 5556 for the
    // keys 0, 3, 4, 6 and NULL.
    for (int i = 0; i < 10001; i++) many.push_back({i % 9 == 8 ? N : V(i % 9), i});
    for (int jt : {J_INNER, J_RIGHT}) {
        SCOPED_TRACE("two batches, join " + std::to_string(jt));
        Outcome o;
        ASSERT_EQ(on_server_in_db(1, [&] {
                      uint64_t q = next_qid();
                      EjHead h = head(q, 20, 1);
                      MsgWriter w;
                      w.begin(49);
                      IdxJoinReq c;
                      c.jt = jt;
                      put_idxjoin_req(w, h, c);
                      rmc_cre_job(h.pes, 1, 13, w);
                      DataEj* j = get_data_ej(q, 20, 0);
                      ASSERT_TRUE(j);
                      unreg_ejector(j);
                      o = run_graph(q, {j, feed(q, 10, 2, EJM_ROTATE, 1, {}, many)}, 1);
                  }),
                  0);
        EXPECT_EQ(o.err, 0);
        EXPECT_EQ(sorted(o.rows), ref_join(many, IDX_ROWS, jt == J_RIGHT ? J_LEFT : J_INNER, false));
    }

    // No outer producer: an empty outer side, no row and no error.
    {
        Outcome o;
        ASSERT_EQ(on_server_in_db(1, [&] {
                      uint64_t q = next_qid();
                      EjHead h = head(q, 20, 1);
                      MsgWriter w;
                      w.begin(49);
                      IdxJoinReq c;
                      c.jt = J_RIGHT;
                      // The standard call writes one producer, so the fields are replaced to write
                      // 0. No feeder is in the graph, and the job has to finish without waiting
                      // for one.
                      c.body = [](MsgWriter& w, BtIdxScan* in) {
                          ej_put_idxjoin(nullptr, w, in, 1, list({col(0)}), 1, list({of(in, 0)}), list({col(0)}),
                                         nullptr, J_RIGHT, 0);
                      };
                      put_idxjoin_req(w, h, c);
                      rmc_cre_job(h.pes, 1, 13, w);
                      DataEj* j = get_data_ej(q, 20, 0);
                      ASSERT_TRUE(j);
                      unreg_ejector(j);
                      o = run_graph(q, {j}, 1);
                  }),
                  0);
        EXPECT_EQ(o.err, 0);
        EXPECT_TRUE(o.rows.empty());
    }

    // A statement stopped after its first rows cancels the jobs in their
    // batches: none is left (run_graph waits for the registry to empty).
    {
        Outcome o;
        ASSERT_EQ(on_server_in_db(1, [&] {
                      uint64_t q = next_qid();
                      EjHead h = head(q, 20, 2);
                      MsgWriter w;
                      w.begin(49);
                      put_idxjoin_req(w, h, IdxJoinReq{});
                      rmc_cre_job(h.pes, 2, 13, w);
                      std::vector<DataEj*> jobs;
                      for (int i = 0; i < 2; i++) {
                          DataEj* j = get_data_ej(q, 20, (uint8_t)i);
                          ASSERT_TRUE(j);
                          unreg_ejector(j);
                          jobs.push_back(j);
                      }
                      jobs.push_back(feed(q, 10, 2, EJM_ROTATE, 2, {}, many));
                      // Two jobs feed the result job, and the reading stops after 3 rows.
                      o = run_graph(q, jobs, 2, 3);
                  }),
                  0);
        EXPECT_EQ(o.rows.size(), 3u);
    }

    // Each case differs from a good request in one point. The requests without a body of their own
    // use the standard fields.
    struct Case {
        const char* what;
        IdxJoinReq req;
        int want;
    } cases[] = {
        {"join kind 4", {4}, ERR_DATA_FORMAT},
        {"a left join (index rows kept)", {J_LEFT}, ERR_NO_SUPPORT},
        {"a full join", {J_FULL}, ERR_NO_SUPPORT},
        {"an index gone since the plan", {J_INNER, false, false, [](BtIdxScan* s) { s->index_id = 9999; }}, 1127},
        {"a table gone since the plan", {J_INNER, false, false, [](BtIdxScan* s) { s->table_id = 999999; }}, 1126},
        {"no index key expression",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan* in) {
              ej_put_idxjoin(nullptr, w, in, 0, nullptr, 1, list({of(in, 0)}), list({col(0)}), nullptr, 0, 1);
          }},
         ERR_DATA_FORMAT},
        {"more index key expressions than key columns",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan* in) {
              // The index has the single column K, so a second key expression has no column to go
              // with.
              ej_put_idxjoin(nullptr, w, in, 2, list({col(0), col(1)}), 1, list({of(in, 0)}), list({col(0)}), nullptr,
                             0, 1);
          }},
         ERR_DATA_FORMAT},
        {"an index key expression of another type than its column",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan* in) {
              // K is a BIGINT, while the key expression is of type I4.
              ej_put_idxjoin(nullptr, w, in, 1, list({make_field_val_col(curr_mem(), 0, TYPE_I4)}), 1,
                             list({of(in, 0)}), list({col(0)}), nullptr, 0, 1);
          }},
         ERR_DATA_FORMAT},
        {"no join key",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan* in) {
              ej_put_idxjoin(nullptr, w, in, 1, list({col(0)}), 0, nullptr, nullptr, nullptr, 0, 1);
          }},
         ERR_DATA_FORMAT},
        {"join keys of two types",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan* in) {
              ej_put_idxjoin(nullptr, w, in, 1, list({col(0)}), 1, list({of(in, 0)}),
                             list({make_field_val_col(curr_mem(), 0, TYPE_I4)}), nullptr, 0, 1);
          }},
         ERR_DATA_FORMAT},
        {"an absent join key",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan* in) {
              ej_put_idxjoin(nullptr, w, in, 1, list({col(0)}), 1, list({nullptr}), list({col(0)}), nullptr, 0, 1);
          }},
         ERR_DATA_FORMAT},
        {"-1 producers",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan* in) {
              ej_put_idxjoin(nullptr, w, in, 1, list({col(0)}), 1, list({of(in, 0)}), list({col(0)}), nullptr, 0, -1);
          }},
         ERR_DATA_FORMAT},
        {"a plan that is not an index scan",
         {J_INNER, false, false, nullptr,
          [](MsgWriter& w, BtIdxScan*) {
              // The rest of this message is well formed, so that the kind of plan is the one thing
              // to refuse: one index key, one join key pair, an absent condition, join type 0 and
              // one producer.
              Scan* s = new (mc_alloc0(curr_mem(), sizeof(SeqScan))) SeqScan(
                  curr_mem(), 1, 1234, list({col(0)}), 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                  false, 21, 0);
              msg_put_plan(nullptr, w, s);
              w.put_i4(1);
              msg_put_eval(nullptr, w, col(0));
              w.put_i4(1);
              msg_put_eval(nullptr, w, col(0));
              msg_put_eval(nullptr, w, col(0));
              w.put_i2(0);
              w.put_i4(0);
              w.put_i4(1);
          }},
         ERR_DATA_FORMAT},
        {"cut after the index scan",
         {J_INNER, false, false, nullptr, [](MsgWriter& w, BtIdxScan* in) { msg_put_plan(nullptr, w, in); }},
         ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1;
        bool left = true;
        ASSERT_EQ(on_server_in_db(1, [&] {
                      uint64_t q = next_qid();
                      EjHead h = head(q, 20, 2);
                      MsgWriter w;
                      w.begin(49);
                      int before = ej_registered_num();
                      try {
                          // Inside the try block, since opening the table and the index for the
                          // request can raise an error too. That would show as a wrong code below
                          // and not as a broken body.
                          put_idxjoin_req(w, h, c.req);
                          rmc_cre_job(h.pes, 2, 13, w);
                          err = 0;
                      } catch (const LMEx&) {
                          // The code is read before the error is cleared. It is cleared because
                          // the refusal is expected and the body itself must end with 0.
                          err = curr_thd()->err_index;
                          clear_thd_error();
                      }
                      left = ej_registered_num() != before || get_data_ej(q, 20, 0) || get_data_ej(q, 20, 1);
                  }),
                  0);
        EXPECT_EQ(err, c.want);
        EXPECT_FALSE(left) << "a job of a refused request stays registered";
    }
}

namespace {

// An RMC 15 request deciding EXISTS or NOT EXISTS of IJX rows whose K
// equals the main row's column 0; fields replaces what follows the head.
void put_idxlink_req(MsgWriter& w, const EjHead& base, int kind,
                     const std::function<void(MsgWriter&, Scan*)>& fields = nullptr) {
    BtIdxScan* in = ijx_scan(21);
    EjHead h = base;
    h.proj_num = 2;
    h.projs = list({col(0), col(1)});
    ej_put_trans(w);
    msg_objs_reset();
    ej_put_head(nullptr, w, h, EJ_RMC);
    // The head refers to the main row's columns alone, so the scan needs to be known no sooner
    // than the fields that follow.
    msg_objs_hold(in);
    // For each index column looked up, the position of the equality key that supplies its value: K
    // takes equality key 0.
    int32_t lookup[1] = {0};
    if (fields)
        fields(w, in);
    else
        ej_put_idxlink(nullptr, w, kind, R_NONE, 0, nullptr, nullptr, nullptr, false, 1, list({col(0)}), nullptr,
                       false, 1, in, 1, lookup);
    msg_objs_reset();
}

}  // namespace

// Index link jobs made by their creation request decide EXISTS and NOT
// EXISTS as the truth table does (a NULL key finds nothing) at 1, 2 and 4
// jobs; malformed requests are refused with nothing left registered.
TEST_F(OpsEjInproc, IndexLinkRequestsBuildJobsThatDecideAsTheSerialLink) {
    // The index join test makes the table; this one may run alone.
    on_server_in_db(1, [] {
        // A table that is absent leaves an error on the thread, which is cleared before the table
        // is made. Rows and index are the same as in the join test, so it does not matter which of
        // the two runs first.
        if (!open_table(1, "IJX", 0, -1)) {
            clear_thd_error();
            ok_sql("CREATE TABLE IJX (K BIGINT, V BIGINT)");
            for (const auto& r : IDX_ROWS)
                ok_sql("INSERT INTO IJX VALUES (" + (r[0] ? std::to_string(*r[0]) : std::string("NULL")) + ", " +
                       std::to_string(*r[1]) + ")");
            ok_sql("CREATE INDEX IJX_K ON IJX (K)");
        }
    });
    // EXISTS keeps the rows with the keys 2, 7, 1 and 2, NOT EXISTS those with NULL, 3 and 9. Key
    // 7 has three index rows, but its main row must come out once.
    Rows mains = {{2, 1}, {N, 2}, {3, 3}, {7, 4}, {9, 5}, {1, 6}, {2, 7}};
    for (int kind : {LK_EXISTS, LK_NOT_EXISTS})
        for (int n : {1, 2, 4}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " at " + std::to_string(n));
            Outcome o;
            ASSERT_EQ(on_server_in_db(1, [&] {
                          uint64_t q = next_qid();
                          EjHead h = head(q, 20, n);
                          MsgWriter w;
                          w.begin(49);
                          put_idxlink_req(w, h, kind);
                          rmc_cre_job(h.pes, n, 15, w);
                          std::vector<DataEj*> jobs;
                          for (int i = 0; i < n; i++) {
                              DataEj* j = get_data_ej(q, 20, (uint8_t)i);
                              ASSERT_TRUE(j && j->type == EJ_IDX_LINK);
                              unreg_ejector(j);
                              jobs.push_back(j);
                          }
                          // The main rows arrive at input 1 of a link, where the index join takes
                          // its outer rows at input 2.
                          jobs.push_back(feed(q, 10, 1, EJM_ROTATE, n, {}, mains));
                          o = run_graph(q, jobs, n);
                      }),
                      0);
            EXPECT_EQ(o.err, 0);
            std::vector<std::string> want;
            for (const auto& m : mains) {
                bool found = false;
                // Two NULLs do not match here, so the main row with a NULL key is not found
                // although the table has a NULL key too.
                for (const auto& r : IDX_ROWS) found |= m[0] && r[0] && *m[0] == *r[0];
                if (found == (kind == LK_EXISTS)) want.push_back(show(m));
            }
            EXPECT_EQ(sorted(o.rows), sorted(want));
        }

    // Look-up positions for the cases: equality key 0, which exists; key 1, one past the single
    // key; and two look-ups for an index of one column. The cases hold references to these arrays,
    // which live until the loop below is done.
    int32_t pos0[1] = {0}, pos1[1] = {1}, pos00[2] = {0, 0};
    // The sub-query gives the two columns K and V, so column 5 lies past them.
    int32_t col5[1] = {5};
    TypeID i8t[1] = {TYPE_I8};
    struct Case {
        const char* what;
        std::function<void(MsgWriter&, Scan*)> fields;
        int want;
    } cases[] = {
        {"link kind 10",
         [&](MsgWriter& w, Scan* in) {
             ej_put_idxlink(nullptr, w, 10, R_NONE, 0, nullptr, nullptr, nullptr, false, 1, list({col(0)}), nullptr,
                            false, 1, in, 1, pos0);
         },
         ERR_DATA_FORMAT},
        {"a lookup key past the equality keys",
         [&](MsgWriter& w, Scan* in) {
             ej_put_idxlink(nullptr, w, LK_EXISTS, R_NONE, 0, nullptr, nullptr, nullptr, false, 1, list({col(0)}),
                            nullptr, false, 1, in, 1, pos1);
         },
         ERR_DATA_FORMAT},
        {"more lookup keys than index columns",
         [&](MsgWriter& w, Scan* in) {
             ej_put_idxlink(nullptr, w, LK_EXISTS, R_NONE, 0, nullptr, nullptr, nullptr, false, 1, list({col(0)}),
                            nullptr, false, 1, in, 2, pos00);
         },
         ERR_DATA_FORMAT},
        {"no lookup key",
         [&](MsgWriter& w, Scan* in) {
             ej_put_idxlink(nullptr, w, LK_EXISTS, R_NONE, 0, nullptr, nullptr, nullptr, false, 1, list({col(0)}),
                            nullptr, false, 1, in, 0, nullptr);
         },
         ERR_DATA_FORMAT},
        {"a lookup key of another type than its index column",
         [&](MsgWriter& w, Scan* in) {
             ej_put_idxlink(nullptr, w, LK_EXISTS, R_NONE, 0, nullptr, nullptr, nullptr, false, 1,
                            list({make_field_val_col(curr_mem(), 0, TYPE_I4)}), nullptr, false, 1, in, 1, pos0);
         },
         ERR_DATA_FORMAT},
        {"a compared column past the sub-query's",
         [&](MsgWriter& w, Scan* in) {
             ej_put_idxlink(nullptr, w, LK_ANY, R_EQ, 1, list({col(1)}), col5, i8t, false, 1, list({col(0)}), nullptr,
                            false, 1, in, 1, pos0);
         },
         ERR_DATA_FORMAT},
        {"the COUNT rule on EXISTS",
         [&](MsgWriter& w, Scan* in) {
             ej_put_idxlink(nullptr, w, LK_EXISTS, R_NONE, 0, nullptr, nullptr, nullptr, false, 1, list({col(0)}),
                            nullptr, true, 1, in, 1, pos0);
         },
         ERR_DATA_FORMAT},
        {"a sub-query that is no index scan",
         [&](MsgWriter& w, Scan*) {
             // A sequential scan has no index to look the key up in. The other fields are those of
             // a good request.
             Scan* s = new (mc_alloc0(curr_mem(), sizeof(SeqScan))) SeqScan(
                 curr_mem(), 1, 1234, list({col(0)}), 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                 false, 21, 0);
             ej_put_idxlink(nullptr, w, LK_EXISTS, R_NONE, 0, nullptr, nullptr, nullptr, false, 1, list({col(0)}),
                            nullptr, false, 1, s, 1, pos0);
         },
         ERR_DATA_FORMAT},
        {"the sub-query rows streamed (not main-fed)",
         [&](MsgWriter& w, Scan* in) {
             // Written field by field up to the scan and one valid look-up key, because the
             // standard call has no argument for this choice.
             w.put_i4(LK_EXISTS), w.put_i4(R_NONE), w.put_i4(0);
             w.put_data(nullptr, 0), w.put_data(nullptr, 0);
             w.put_u1(0), w.put_i4(1);
             msg_put_eval(nullptr, w, col(0));
             w.put_i2(0);
             w.put_i4(0), w.put_i4(1), w.put_i4(0);
             msg_put_plan(nullptr, w, in);
             w.put_i4(1), w.put_data(pos0, 4);
         },
         ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1;
        bool left = true;
        ASSERT_EQ(on_server_in_db(1, [&] {
                      uint64_t q = next_qid();
                      EjHead h = head(q, 20, 2);
                      MsgWriter w;
                      w.begin(49);
                      int before = ej_registered_num();
                      try {
                          // As with the join requests, building the request stands inside the try
                          // block, and the error is cleared once its code is kept.
                          put_idxlink_req(w, h, LK_EXISTS, c.fields);
                          rmc_cre_job(h.pes, 2, 15, w);
                          err = 0;
                      } catch (const LMEx&) {
                          err = curr_thd()->err_index;
                          clear_thd_error();
                      }
                      left = ej_registered_num() != before || get_data_ej(q, 20, 0) || get_data_ej(q, 20, 1);
                  }),
                  0);
        EXPECT_EQ(err, c.want);
        EXPECT_FALSE(left) << "a job of a refused request stays registered";
    }
}

// A LIMIT run as a job ends early: the statement succeeds, and the scan
// jobs feeding it stop (none is left registered) though they had far more
// rows to send.
TEST_F(OpsEjInproc, ALimitJobStopsItsInputsJobs) {
    // Both counts start at -1, so a body that did not run to its end cannot look like one that
    // left no job.
    int before = -1, left = -1;
    bool ran = false;
    ASSERT_EQ(on_server_in_db(1, [&] {
                  ok_sql("CREATE TABLE LJ_T (ID INT, K INT)");
              }),
              0);
    // 10,000 rows, 500 to a transaction.
    for (int base = 0; base < 10000; base += 500)
        ASSERT_EQ(on_server_in_db(1, [&] {
                      std::string v;
                      // Builds one INSERT of 500 rows: "(1,1),(2,2),...,(7,0),..." with K as the
                      // remainder by 7.
                      for (int i = base + 1; i <= base + 500; i++)
                          v += (i > base + 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 7) + ")";
                      ok_sql("INSERT INTO LJ_T VALUES " + v);
                  }),
                  0);
    ASSERT_EQ(on_server_in_db(1, [&] {
                  // Taken on the server right before the statement, so the comparison covers this
                  // statement's jobs alone.
                  before = ej_registered_num();
                  // The limit and the offset need 5 rows, while 10000 - 1428 = 8572 rows have K
                  // above 0, so the scan jobs are stopped long before their end.
                  ran = exec_sql("SELECT ID, K FROM LJ_T WHERE K > 0 LIMIT 3 OFFSET 2 PARALLEL 4", 0);
                  if (!ran) clear_thd_error();
                  // The jobs may still be on their way out when the statement returns, so they get
                  // up to 3000 * 10 ms = 30 seconds to leave the registry.
                  for (int i = 0; i < 3000 && ej_registered_num() != before; i++) usleep(10000);
                  left = ej_registered_num() - before;
              }),
              0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(left, 0);
}
