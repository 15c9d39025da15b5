// The hash sub-query link against a brute-force evaluation of the same
// link over the same rows: every link kind, both directions, in memory and
// spilled to partitions (shared area cut to one block); and the truth
// table of IN and NOT IN with NULLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/ops.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "tests/sql/exec_rows.h"
#include "tests/sql/link_brute.h"
#include "tests/storage/st_support.h"
#include "types/core/registry.h"

namespace {

// Fixture shared by the four tests below: it feeds operators from in-memory row lists, drives them
// by hand through init, begin, next, stop and clean, and owns the rows and work areas until
// TearDown. Tests change global limits freely because SetUp saves max_sga_once and hash_parti_num
// and TearDown puts them back.
struct HashLinks : testing::Test {
    static void SetUpTestSuite() {
        init_type_system();
        init_sga_mgr(64);
    }
    int32_t saved_once = 0, saved_parts = 0;
    MemCtx* mem = nullptr;
    // Rows behind the scans made by source. A RowsScan is given the bare pointer, so the lists
    // must outlive the operators; TearDown releases each cell and then deletes the list.
    std::vector<std::vector<std::vector<LMVar>>*> tables;
    // Zeroed work areas handed to operators, kept here so that they are freed even when a test
    // returns early on a failed ASSERT.
    std::vector<char*> works;
    void SetUp() override {
        st::setup(8, 1, false);
        st::make_space("T1", SPACE_TEMP, 64);
        saved_once = max_sga_once;
        saved_parts = hash_parti_num;
        // Sixteen partitions hold 32 swap buffers while they are written.
        hash_parti_num = 16;
        init_lbuff_mgr(16);
        mem = curr_mem();
        // Starts the work area size from zero for this test. The size is read only after an
        // operator tree is built, when the block for it is allocated, so building must come before
        // allocating.
        curr_thd()->work_area_size = 0;
    }
    void TearDown() override {
        max_sga_once = saved_once;
        hash_parti_num = saved_parts;
        for (auto* t : tables) {
            for (auto& r : *t)
                for (auto& c : r) ReleaseVar(&c);
            delete t;
        }
        for (char* w : works) free(w);
        st::teardown();
    }
    // Makes a scan of two-column integer rows. A value of NUL leaves the cell as
    // value-initialised, which is how a NULL is put into the input. The estimate is stored apart
    // from the real row count, so a test can steer the link's direction without changing its data.
    RowsScan* source(const std::vector<std::pair<int, int>>& rows, double estimate) {
        auto* t = new std::vector<std::vector<LMVar>>;
        for (auto& r : rows) {
            std::vector<LMVar> cells(2);
            int v[2] = {r.first, r.second};
            for (int i = 0; i < 2; i++)
                if (v[i] != NUL) set_i4(&cells[i], v[i]);
            t->push_back(cells);
        }
        tables.push_back(t);
        RowsScan* s = new (mc_alloc0(mem, sizeof(RowsScan))) RowsScan(2, t);
        s->row_num = estimate;
        return s;
    }
    Eval* col(Scan* s, int i) { return make_scan_data(mem, s, i, TYPE_I4); }
    // The outer rows (as "k,x") a link delivers; an error as "E<index>".
    std::vector<std::string> run(HashLink* l) {
        // Sized after the link was constructed, because the size is taken from the thread's
        // running total at this moment.
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        std::vector<std::string> out;
        try {
            l->init(w);
            if (l->begin(w))
                while (l->next(w)) {
                    LMVar* c = l->wk(w)->cells;
                    auto txt = [](LMVar* v) { return var_is_null(v) ? std::string("N") : std::to_string(v->value.i4); };
                    out.push_back(txt(&c[0]) + "," + txt(&c[1]));
                }
            l->stop(w);
        } catch (LMEx1& e) {
            // A link that raised an error is still stopped here and cleaned below, as after a
            // normal end.
            l->stop(w);
            // Replaces any rows delivered before the error, so an erroring link compares equal to
            // a single expected entry such as "E960", however far it got.
            out = {"E" + std::to_string(e.idx)};
        }
        l->clean(w);
        // Row order may differ with direction and partitioning, so results are compared as sorted
        // lists; duplicates still count.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A link keyed on column 0 of both sides comparing outer column 1 with
    // sub-query column 1 (or, keys_are_cmps, the key columns themselves).
    HashLink* link(SubLkT kind, ROp op, Scan* o, Scan* s, bool keys_are_cmps) {
        // The outer side of the comparison is an expression, the sub-query side a column number.
        // With keys_are_cmps both name column 0, the same column as the hash key, and column 1
        // plays no part in the match.
        Eval** ce = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        ce[0] = col(o, keys_are_cmps ? 0 : 1);
        int* cols = (int*)mc_alloc0(mem, sizeof(int));
        cols[0] = keys_are_cmps ? 0 : 1;
        TypeID* ct = (TypeID*)mc_alloc0(mem, sizeof(TypeID));
        ct[0] = TYPE_I4;
        CmpFunc* cf = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
        cf[0] = get_type(TYPE_I4)->cmp;
        Eval** ke = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        ke[0] = col(o, 0);
        return new (mc_alloc0(mem, sizeof(HashLink)))
            HashLink(mem, kind, op, o, s, 1, ce, cols, ct, cf, keys_are_cmps, 1, ke, nullptr, nullptr, 0, 7, 1, 0);
    }
};

TEST_F(HashLinks, EveryKindAgreesWithBruteForceInBothDirectionsInMemoryAndSpilled) {
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    struct K {
        SubLkT kind;
        ROp op;
    } kinds[] = {{LK_EXISTS, R_NONE}, {LK_NOT_EXISTS, R_NONE}, {LK_ANY, R_GT},   {LK_ALL, R_LT},
                 {LK_SINGLE, R_EQ},   {LK_EXISTS_OP, R_NONE}, {LK_UNIQUE, R_NONE}};
    // The small size runs with the normal shared area limit, the large one with the limit cut to 1
    // to force spilling.
    for (int n : {40, 3000}) {
        bool spill = n > 2000;
        // Outer keys 0..n/2 and NULLs; sub-query keys drawn so that some
        // outer rows have no candidate, some one, some several.
        std::vector<std::pair<int, int>> outer, sub;
        for (int i = 0; i < n; i++) {
            // With n = 40 the keys run from 0 to 20 over 40 rows, about two rows per key. The
            // NULLs come from the row index: row 0 is NULL in both columns on both sides, and row
            // 97 of the large set has a NULL outer key.
            int k = (int)(rng() % (n / 2 + 1));
            outer.push_back({i % 97 == 0 ? NUL : k, i % 13 == 0 ? NUL : (int)(rng() % 10)});
            sub.push_back({i % 19 == 0 ? NUL : (int)(rng() % (n / 2 + 1)), i % 11 == 0 ? NUL : (int)(rng() % 10)});
        }
        for (const K& k : kinds) {
            std::vector<std::string> want;
            bool error = false;
            for (auto& o : outer) {
                bool d;
                // brute returns a non-empty string for an error and sets d when the outer row is
                // to be delivered.
                if (!brute(k.kind, k.op, o, sub, d).empty()) error = true;
                if (d)
                    want.push_back((o.first == NUL ? "N" : std::to_string(o.first)) + "," +
                                   (o.second == NUL ? "N" : std::to_string(o.second)));
            }
            std::sort(want.begin(), want.end());
            // One failing outer row fails the whole statement, so the expected rows are dropped,
            // matching what run returns after a caught error.
            if (error) want = {"E960"};
            for (int dir : {0, 1}) {
                // Set on each turn, since the value is global; TearDown restores it even if the
                // ASSERT below leaves the test.
                max_sga_once = spill ? 1 : saved_once;
                // The estimates pick the direction: the sub-query hashed
                // unless it is estimated above 1.5 times the outer input.
                Scan* o = source(outer, dir ? 10 : 1000);
                // For dir 1 the estimates are 10 outer and 1000 sub-query rows, and 1000 is above
                // 15; for dir 0 they are 1000 and 10, and 10 is not above 1500.
                Scan* s = source(sub, dir ? 1000 : 10);
                HashLink* l = link(k.kind, k.op, o, s, false);
                // Checked before running: if the link chose the other direction, the comparison
                // would pass without testing the intended one.
                ASSERT_EQ(dir, l->dir);
                EXPECT_EQ(want, run(l)) << "kind " << k.kind << " dir " << dir << " rows " << n;
            }
        }
    }
}

TEST_F(HashLinks, InAndNotInFollowTheTruthTable) {
    struct Case {
        int x;
        std::vector<int> set;
        int in;  // 1 TRUE, 0 FALSE, -1 UNKNOWN
    } cases[] = {
        {2, {1, 2, 3}, 1},   {4, {1, 2, 3}, 0},  {NUL, {1, 2}, -1}, {NUL, {}, 0},
        {1, {}, 0},          {2, {2, NUL}, 1},   {4, {2, NUL}, -1}, {NUL, {NUL}, -1},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> sub;
        for (int v : c.set) sub.push_back({v, 0});
        for (bool neg : {false, true})
            for (int dir : {0, 1}) {
                Scan* o = source({{c.x, 5}}, dir ? 10 : 1000);
                Scan* s = source(sub, dir ? 1000 : 10);
                // IN is run as "= ANY" and NOT IN as "<> ALL", both with the key column as the
                // compared column.
                HashLink* l = link(neg ? LK_ALL : LK_ANY, neg ? R_NE : R_EQ, o, s, true);
                // NOT swaps TRUE and FALSE and keeps UNKNOWN. For 4 against {2, NULL} the value is
                // -1 both ways, so neither form delivers the row; for NULL against the empty set
                // IN is FALSE and NOT IN is TRUE.
                int truth = neg ? (c.in < 0 ? -1 : !c.in) : c.in;
                std::vector<std::string> got = run(l);
                // Only TRUE delivers the single outer row; FALSE and UNKNOWN look the same from
                // outside.
                EXPECT_EQ(truth == 1 ? 1u : 0u, got.size())
                    << (neg ? "NOT IN" : "IN") << " x=" << c.x << " n=" << c.set.size() << " dir " << l->dir;
            }
    }
}

}  // namespace

namespace {

// The hash join, hash DISTINCT and the set operations give the same rows
// in memory and spilled to partition files (hash memory cut to 1 MB).
TEST_F(HashLinks, JoinDistinctAndSetOperationsAgreeInMemoryAndSpilled) {
    // Both inputs draw from the same 9000 keys and 5 values, so 12000 rows a side give repeated
    // keys, common pairs and unmatched rows. NULL keys on both sides exercise the outer joins.
    std::mt19937 rng(11);
    std::vector<std::pair<int, int>> a, b;
    for (int i = 0; i < 12000; i++) {
        a.push_back({i % 31 == 0 ? NUL : (int)(rng() % 9000), (int)(rng() % 5)});
        b.push_back({i % 37 == 0 ? NUL : (int)(rng() % 9000), (int)(rng() % 5)});
    }
    // Runs any operator to its end and returns its rows as sorted text. The column count comes
    // from the operator, as joins deliver four columns and the other forms two.
    auto rows_of = [&](Scan* op, char* w) {
        std::vector<std::string> out;
        op->init(w);
        if (op->begin(w))
            while (op->next(w)) {
                LMVar* c = op->wk(w)->cells;
                std::string r;
                for (int i = 0; i < op->target_num; i++)
                    r += (var_is_null(&c[i]) ? std::string("N") : std::to_string(c[i].value.i4)) + ",";
                out.push_back(r);
            }
        op->stop(w);
        op->clean(w);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto work = [&]() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    };
    int32_t saved_mem = max_hash_mem;
    // Forms 0 to 3 are the joins in the order of kinds, 4 is DISTINCT, 5 is INTERSECT and 6 is
    // EXCEPT.
    for (int form = 0; form < 7; form++) {
        std::vector<std::string> got[2];
        for (int spilled = 0; spilled < 2; spilled++) {
            max_hash_mem = spilled ? 1 : 512;
            // Fresh scans for each run, so nothing is carried over from the in-memory run to the
            // spilled one.
            Scan* l = source(a, 100);
            Scan* r = source(b, 100);
            Scan* op = nullptr;
            if (form < 4) {
                JType kinds[4] = {J_INNER, J_LEFT, J_FULL, J_RIGHT};
                Eval** ok = (Eval**)mc_alloc0(mem, sizeof(Eval*));
                Eval** ik = (Eval**)mc_alloc0(mem, sizeof(Eval*));
                ok[0] = col(l, 0);
                ik[0] = col(r, 0);
                Eval** tg = (Eval**)mc_alloc0(mem, 4 * sizeof(Eval*));
                tg[0] = col(l, 0);
                tg[1] = col(l, 1);
                tg[2] = col(r, 0);
                tg[3] = col(r, 1);
                op = new (mc_alloc0(mem, sizeof(HashJoin)))
                    HashJoin(mem, 4, tg, l, r, 1, ok, ik, nullptr, nullptr, kinds[form], 1, 0);
            } else if (form == 4) {
                Eval** tg = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
                tg[0] = col(l, 0);
                tg[1] = col(l, 1);
                op = new (mc_alloc0(mem, sizeof(Distinct))) Distinct(mem, l, tg, 2, 200, 1, 0, 2);
            } else {
                Eval** tg = (Eval**)mc_alloc0(mem, 2 * sizeof(Eval*));
                tg[0] = col(l, 0);
                tg[1] = col(l, 1);
                // SetOper takes no target list of its own, unlike the join and Distinct, so the
                // left input's targets are set before it is constructed.
                l->targets = tg;
                op = new (mc_alloc0(mem, sizeof(SetOper)))
                    SetOper(mem, l, r, form == 5 ? SET_INTERSECT : SET_EXCEPT, true, 1, 0);
            }
            got[spilled] = rows_of(op, work());
        }
        // Two empty results would agree without proving anything.
        EXPECT_FALSE(got[0].empty()) << "form " << form;
        EXPECT_EQ(got[0], got[1]) << "form " << form;
    }
    // TearDown does not restore this limit, so it is put back here; the checks above are EXPECTs,
    // which do not leave the test early.
    max_hash_mem = saved_mem;
}

}  // namespace

namespace {

// Keys equal by their type's comparison but not byte for byte (NUMERIC at
// two scales, text in two letter cases under utf8_general_ci) meet in one
// partition: spilled forms find the same matches and groups as in memory.
TEST_F(HashLinks, EqualKeysOfDifferentBytesMeetWhenSpilled) {
    const int K = 16000;
    struct Form {
        TypeID type;
        const char* fmt[2];
    } forms[] = {{TYPE_NUM, {"%d.0", "%d.00"}}, {TYPE_CHAR, {"key%d", "KEY%d"}}};
    int32_t saved_mem = max_hash_mem;
    for (const Form& f : forms) {
        std::vector<std::string> texts;
        for (int i = 0; i < 2 * K; i++) {
            char b[32];
            // Neighbouring rows hold one key in two spellings: i = 10 and 11 give "5.0" and
            // "5.00", or "key5" and "KEY5".
            snprintf(b, sizeof b, f.fmt[i % 2], i / 2);
            texts.push_back(b);
        }
        auto rows_src = [&]() {
            auto* t = new std::vector<std::vector<LMVar>>;
            for (auto& s : texts) t->push_back({make_cell({f.type, s.c_str()})});
            tables.push_back(t);
            return new (mc_alloc0(mem, sizeof(RowsScan))) RowsScan(1, t);
        };
        // First index: in memory or spilled. Second index: join or DISTINCT.
        size_t got[2][2];
        for (int spilled = 0; spilled < 2; spilled++) {
            max_hash_mem = spilled ? 1 : 512;
            RowsScan* o = rows_src();
            RowsScan* i = rows_src();
            Eval** ok = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            Eval** ik = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            ok[0] = make_scan_data(mem, o, 0, f.type);
            ik[0] = make_scan_data(mem, i, 0, f.type);
            Eval** tg = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            tg[0] = ok[0];
            HashJoin* hj = new (mc_alloc0(mem, sizeof(HashJoin)))
                HashJoin(mem, 1, tg, o, i, 1, ok, ik, nullptr, nullptr, J_INNER, 1, 0);
            // DISTINCT gets its own input, because the join reads the other two to their end.
            RowsScan* d_in = rows_src();
            Eval** dt = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            dt[0] = make_scan_data(mem, d_in, 0, f.type);
            Distinct* d = new (mc_alloc0(mem, sizeof(Distinct))) Distinct(mem, d_in, dt, 1, 200, 1, 0, 1);
            Scan* ops[2] = {hj, d};
            for (int k = 0; k < 2; k++) {
                char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
                works.push_back(w);
                size_t n = 0;
                ops[k]->init(w);
                if (ops[k]->begin(w))
                    while (ops[k]->next(w)) n++;
                ops[k]->stop(w);
                ops[k]->clean(w);
                got[spilled][k] = n;
            }
        }
        // Each of the K keys has two spellings on either side, so 2 x 2 = 4 matches per key, 64000
        // rows. Spellings sent to different partitions would lose matches here and raise the
        // DISTINCT count above 16000.
        EXPECT_EQ((size_t)4 * K, got[0][0]) << "join in memory, type " << f.type;
        EXPECT_EQ((size_t)4 * K, got[1][0]) << "join spilled, type " << f.type;
        EXPECT_EQ((size_t)K, got[0][1]) << "DISTINCT in memory, type " << f.type;
        EXPECT_EQ((size_t)K, got[1][1]) << "DISTINCT spilled, type " << f.type;
    }
    max_hash_mem = saved_mem;
}

}  // namespace

namespace {

// begin restarts a pass whether or not stop came first, in both directions;
// NOT IN over a sub-query holding a row of NULLs stays empty on every pass.
TEST_F(HashLinks, RestartsWithoutStop) {
    // The outer keys are 1, 2 and 3. EXISTS over {1, 2} keeps two rows and NOT EXISTS over {1}
    // keeps 2 and 3. NOT IN over {1, NULL} is FALSE for 1 and UNKNOWN for 2 and 3, so it keeps
    // none; without the NULL it keeps two.
    struct Case {
        SubLkT kind;
        ROp op;
        bool kac;
        int dir;
        std::vector<std::pair<int, int>> sub;
        size_t rows;
    } cases[] = {
        {LK_EXISTS, R_NONE, false, 0, {{1, 0}, {2, 0}}, 2},
        {LK_EXISTS, R_NONE, false, 1, {{1, 0}, {2, 0}}, 2},
        {LK_NOT_EXISTS, R_NONE, false, 1, {{1, 0}}, 2},
        {LK_ALL, R_NE, true, 0, {{1, 0}, {NUL, 0}}, 0},
        {LK_ALL, R_NE, true, 0, {{1, 0}}, 2},
    };
    for (const Case& c : cases) {
        Scan* o = source({{1, 5}, {2, 6}, {3, 7}}, c.dir ? 10 : 1000);
        Scan* s = source(c.sub, c.dir ? 1000 : 10);
        HashLink* l = link(c.kind, c.op, o, s, c.kac);
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        l->init(w);
        // Both passes use one work area and one init, with no stop between them. A wrong count on
        // pass 1 alone points to state left from pass 0, such as old hash entries or match marks.
        for (int pass = 0; pass < 2; pass++) {
            size_t n = 0;
            if (l->begin(w))
                while (l->next(w)) n++;
            EXPECT_EQ(c.rows, n) << "kind " << c.kind << " dir " << l->dir << " pass " << pass;
        }
        l->stop(w);
        l->clean(w);
    }
}

}  // namespace
