// The analytic operators over in-memory rows, where the wire cannot show
// the fault: how often a WITH query's plan runs, its spill to a file and
// the clean-up after an error, the expansion of grouping sets into cores,
// a second pass of the grouping-sets operator, and cancel while a
// hierarchy is built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/query_id.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/space.h"
#include "tests/storage/st_support.h"
#include "types/core/registry.h"
#include "tests/sql/exec_rows.h"

namespace {

// A source that raises after `fail_after` rows.
class FailingScan : public RowsScan {
public:
    // next() raises once row_cnt has reached this number. It has to stay below the number of rows
    // in the table, or the scan would end normally and no error would come.
    int fail_after;
    FailingScan(int n, std::vector<std::vector<LMVar>>* r, int k) : RowsScan(n, r), fail_after(k) {}
    // The test comes before the row is handed out, so the error arrives in place of a row and the
    // operator above has already stored the earlier ones.
    bool next(char* work) override {
        if (wk(work)->row_cnt >= fail_after) lm_raise(3, ERR_NO_SUPPORT);
        return RowsScan::next(work);
    }
};

// A source that never looks at the pending signal itself, so only the
// operator above can answer it.
class QuietScan : public RowsScan {
public:
    using RowsScan::RowsScan;
    // Copies length, flags and value field by field, so text held out of line still belongs to the
    // table. The cells stay usable because the table lives until TearDown. At the end it returns
    // false without touching the cells.
    bool next(char* work) override {
        W* w = (W*)wk(work);
        w->h.row_cnt++;
        if (w->pos >= (int64_t)rows->size()) return false;
        std::vector<LMVar>& r = (*rows)[w->pos++];
        for (int i = 0; i < target_num; i++) {
            LMVar* c = &w->h.cells[i];
            c->len = r[i].len;
            c->flags = r[i].flags;
            c->value = r[i].value;
        }
        return true;
    }
};

// Builds operators by hand over rows held in memory. The operators are placed in the memory
// context and never deleted, while the state of a run lives in a work area passed to every call.
// One plan can therefore be run twice with two work areas, and each run starts from zeroed state.
class AnalyticOps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        init_type_system();
        // Once per process, whichever suite of the executable comes first.
        if (sga_buff_len == 0) init_sga_mgr(64);
    }
    void SetUp() override {
        // A temporary space for the files a WITH query spills to.
        st::setup(8, 1, false);
        st::make_space("T1", SPACE_TEMP, 16);
        mem = curr_mem();
        // The size is counted from zero for each test; work_area() reads the total once the test
        // has built its operators.
        curr_thd()->work_area_size = 0;
        // Two tests lower this process-wide limit to 1 to force a spill. Without the restore in
        // TearDown, later tests would run with the small limit.
        saved_once = max_sga_once;
    }
    void TearDown() override {
        max_sga_once = saved_once;
        st::teardown();
        // The cells are released one by one before their vectors are deleted, since a cell may
        // refer to text outside itself.
        for (auto* t : tables)
            for (auto& r : *t)
                for (auto& c : r) ReleaseVar(&c);
        for (auto* t : tables) delete t;
        for (char* w : works) free(w);
    }
    // Builds the rows of a source, n cells wide; a shorter row is padded with zeroed cells. The
    // fixture keeps ownership, so a source only borrows the pointer.
    std::vector<std::vector<LMVar>>* table(int n, std::vector<std::vector<V>> rows) {
        auto* t = new std::vector<std::vector<LMVar>>;
        for (auto& r : rows) {
            std::vector<LMVar> cells;
            for (V v : r) cells.push_back(make_cell(v));
            while ((int)cells.size() < n) cells.push_back(LMVar{});
            t->push_back(cells);
        }
        tables.push_back(t);
        return t;
    }
    RowsScan* source(int n, std::vector<std::vector<V>> rows) {
        return new (mc_alloc0(mem, sizeof(RowsScan))) RowsScan(n, table(n, rows));
    }
    // Call this after the last operator of the test is built, because the size is read here and a
    // later operator would have no room. The memory must be zeroed: that is what marks a new
    // execution. The areas are freed in TearDown, so a test can hold two at once.
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    // Gives all n columns the same type. A test with a text column replaces that entry afterwards,
    // as the WITH query tests do for column 1.
    Eval** cols_of(Scan* s, int n, TypeID type) {
        Eval** e = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * n));
        for (int i = 0; i < n; i++) e[i] = make_scan_data(mem, s, i, type);
        return e;
    }
    // The format is chosen from the length, not from a type: 4 inline bytes print as an INT, 8 as
    // a BIGINT, anything else as text. Text in the test rows therefore has other lengths, such as
    // 1 or 100 bytes.
    static std::string cell_text(LMVar* c) {
        if (var_is_null(c)) return "N";
        if (c->len == 4 && !(c->flags & VAR_OUT_LINE)) return std::to_string(c->value.i4);
        if (c->len == 8 && !(c->flags & VAR_OUT_LINE)) return std::to_string(c->value.i8);
        return std::string(var_data(c), c->len);
    }
    // The rows of one pass (begin .. next) as "a,b;".
    static std::string pass(Scan* op, char* w, int n) {
        std::string out;
        // A false begin means no rows, and next is not called. The pass ends without stop or
        // clean, so callers can begin again on the same work area and test the rewind.
        if (!op->begin(w)) return out;
        while (op->next(w)) {
            for (int i = 0; i < n; i++) out += (i ? "," : "") + cell_text(&op->wk(w)->cells[i]);
            out += ";";
        }
        return out;
    }
    MemCtx* mem;
    int32_t saved_once = 0;
    std::vector<std::vector<std::vector<LMVar>>*> tables;
    std::vector<char*> works;
};

// ---- WITH queries ---------------------------------------------------------------------

TEST_F(AnalyticOps, WithQueryRunsOncePerExecutionForAllReferences) {
    RowsScan* s = source(2, {{{TYPE_I4, "1"}, {TYPE_CHAR, "a"}}, {{TYPE_I4, "2"}, {TYPE_CHAR, nullptr}}});
    auto* wq = new (mc_alloc0(mem, sizeof(WithQry))) WithQry(mem, 2, cols_of(s, 2, TYPE_I4), s, 5);
    // cols_of typed both columns as INT; the text column gets its own reader before the first
    // begin.
    wq->targets[1] = make_scan_data(mem, s, 1, TYPE_CHAR);
    auto* a = new (mc_alloc0(mem, sizeof(WithRef))) WithRef(mem, 2, wq, 6, 1);
    auto* b = new (mc_alloc0(mem, sizeof(WithRef))) WithRef(mem, 2, wq, 7, 1);
    char* w = work_area();
    a->init(w);
    b->init(w);
    EXPECT_EQ(pass(a, w, 2), "1,a;2,N;");
    EXPECT_EQ(pass(b, w, 2), "1,a;2,N;");
    EXPECT_EQ(pass(a, w, 2), "1,a;2,N;");  // begin rewinds a reference
    // Three passes through two references, yet the source began once: the second and third pass
    // were served from the stored rows.
    EXPECT_EQ(((RowsScan::W*)s->wk(w))->begins, 1);
    a->clean(w);
    b->clean(w);
    // The next execution (its own zeroed work area) runs the plan again.
    char* w2 = work_area();
    a->init(w2);
    EXPECT_EQ(pass(a, w2, 2), "1,a;2,N;");
    // The counter lives in the work area, so it starts at 0 in w2. A result carried over from the
    // first execution would leave it there.
    EXPECT_EQ(((RowsScan::W*)s->wk(w2))->begins, 1);
    a->clean(w2);
}

TEST_F(AnalyticOps, WithQuerySpillsToOneFileInArrivalOrder) {
    // One shared-area block (256 KiB) per table: 4000 rows of 100 bytes
    // do not fit.
    max_sga_once = 1;
    // 4000 rows of 100 bytes make 400,000 bytes of text alone, against 262,144 in the one block
    // allowed.
    std::string pad(100, 'p');
    std::vector<std::vector<V>> rows;
    std::vector<std::string> nums;
    // All strings are made before the first c_str() is taken. Growing the vector can move short
    // strings, which would leave earlier pointers dangling.
    for (int i = 0; i < 4000; i++) nums.push_back(std::to_string(i));
    for (int i = 0; i < 4000; i++) rows.push_back({{TYPE_I4, nums[i].c_str()}, {TYPE_CHAR, pad.c_str()}});
    RowsScan* s = source(2, rows);
    Eval** t = cols_of(s, 2, TYPE_I4);
    t[1] = make_scan_data(mem, s, 1, TYPE_CHAR);
    auto* wq = new (mc_alloc0(mem, sizeof(WithQry))) WithQry(mem, 2, t, s, 5);
    auto* a = new (mc_alloc0(mem, sizeof(WithRef))) WithRef(mem, 2, wq, 6, 1);
    auto* b = new (mc_alloc0(mem, sizeof(WithRef))) WithRef(mem, 2, wq, 7, 1);
    char* w = work_area();
    a->init(w);
    b->init(w);
    ASSERT_TRUE(a->begin(w));
    ASSERT_TRUE(b->begin(w));
    EXPECT_TRUE(wq->spilled(w));
    // The two cursors interleave; each reads every row in order.
    for (int i = 0; i < 4000; i++) {
        // Taking one row from each reference in turn shows that each has its own read position.
        // With a shared one, a would get row 0 and b row 1.
        ASSERT_TRUE(a->next(w));
        ASSERT_TRUE(b->next(w));
        ASSERT_EQ(cell_text(&a->wk(w)->cells[0]), nums[i]);
        ASSERT_EQ(cell_text(&b->wk(w)->cells[0]), nums[i]);
        ASSERT_EQ(a->wk(w)->cells[1].len, 100u);
    }
    EXPECT_FALSE(a->next(w));
    EXPECT_FALSE(b->next(w));
    a->clean(w);
    b->clean(w);
    // Checked only after both references are cleaned, since the stored rows serve both.
    EXPECT_FALSE(wq->spilled(w));
    EXPECT_EQ(wq->row_count(w), 0);
}

TEST_F(AnalyticOps, WithQueryErrorLeavesNothingBehind) {
    max_sga_once = 1;
    std::string pad(100, 'p');
    std::vector<std::vector<V>> rows;
    for (int i = 0; i < 4000; i++) rows.push_back({{TYPE_I4, "1"}, {TYPE_CHAR, pad.c_str()}});
    // The error must come after the spill has begun, or the file clean-up would go untested: 3500
    // rows hold 350,000 bytes of text, already more than the 262,144 of one block.
    auto* s = new (mc_alloc0(mem, sizeof(FailingScan))) FailingScan(2, table(2, rows), 3500);
    Eval** t = cols_of(s, 2, TYPE_I4);
    t[1] = make_scan_data(mem, s, 1, TYPE_CHAR);
    auto* wq = new (mc_alloc0(mem, sizeof(WithQry))) WithQry(mem, 2, t, s, 5);
    auto* a = new (mc_alloc0(mem, sizeof(WithRef))) WithRef(mem, 2, wq, 6, 1);
    char* w = work_area();
    a->init(w);
    // The WITH query is filled inside begin, so the source's error surfaces here and not in next.
    EXPECT_THROW(a->begin(w), LMEx);
    // The rows and their file are gone before the error reaches the caller.
    EXPECT_FALSE(wq->spilled(w));
    EXPECT_EQ(wq->row_count(w), 0);
    a->clean(w);
}

// ---- grouping sets ----------------------------------------------------------------------

Node* key_item(MemCtx* m, int k) {
    // A key is named by its zero-based position in the GROUP BY key list.
    auto* g = (GroupKeyItem*)mc_alloc0(m, sizeof(GroupKeyItem));
    g->tag = T_GroupKeyItem;
    g->key = k;
    return (Node*)g;
}

// The kinds as the cases below use them: 1 is ROLLUP, 2 CUBE, 3 GROUPING SETS and 4 a
// parenthesised set. With no items the list stays null, which is how the empty set () is written.
Node* construct(MemCtx* m, int kind, std::vector<Node*> items) {
    auto* g = (GroupingNode*)mc_alloc0(m, sizeof(GroupingNode));
    g->type = T_GroupingNode;
    g->kind = kind;
    for (Node* n : items) g->items = lappend(g->items, n);
    return (Node*)g;
}

// Prints a core as [columns:prefix lengths]. Each number after the colon is one grouping set, made
// of that many leading columns: [0,1:2,1] stands for the sets (0,1) and (0).
std::string cores_text(GroupingCore* c, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += "[";
        for (uint32_t k = 0; k < c[i].col_count; k++) out += (k ? "," : "") + std::to_string(c[i].cols[k]);
        out += ":";
        for (int s = 0; s < c[i].set_count; s++) out += (s ? "," : "") + std::to_string(c[i].set_cols[s]);
        out += "]";
    }
    return out;
}

TEST_F(AnalyticOps, GroupingSetsExpandIntoCores) {
    struct Case {
        std::vector<Node*> items;
        const char* want;
    };
    MemCtx* m = mem;
    // A core covers several sets when each is a prefix of the one before. CUBE of three keys needs
    // eight sets: the first core gives (0,1,2), (0,1), (0) and (), the second (1,2) and (1), the
    // third (2), and the fourth (0,2). Two equal sets collapse into one.
    const Case cases[] = {
        {{construct(m, 1, {key_item(m, 0), key_item(m, 1), key_item(m, 2)})}, "[0,1,2:3,2,1,0]"},
        {{construct(m, 2, {key_item(m, 0), key_item(m, 1), key_item(m, 2)})}, "[0,1,2:3,2,1,0][1,2:2,1][2:1][0,2:2]"},
        {{construct(m, 2, {key_item(m, 0), key_item(m, 1)})}, "[0,1:2,1,0][1:1]"},
        {{key_item(m, 0), construct(m, 1, {key_item(m, 1)})}, "[0,1:2,1]"},
        {{construct(m, 3, {construct(m, 4, {key_item(m, 0), key_item(m, 1)}),
                           construct(m, 4, {key_item(m, 0), key_item(m, 1)})})},
         "[0,1:2]"},
        {{construct(m, 3, {key_item(m, 0), key_item(m, 1)})}, "[0:1][1:1]"},
        {{construct(m, 4, {})}, "[:0]"},
    };
    for (const Case& c : cases) {
        List* items = nullptr;
        for (Node* n : c.items) items = lappend(items, n);
        int n = 0;
        GroupingCore* cores = plan_grouping_sets(mem, items, n);
        EXPECT_EQ(cores_text(cores, n), c.want);
    }
}

TEST_F(AnalyticOps, GroupingSetExpansionAnswersCancel) {
    // CUBE of 20 columns: a million sets.
    std::vector<Node*> keys;
    for (int k = 0; k < 20; k++) keys.push_back(key_item(mem, k));
    List* items = lappend(nullptr, construct(mem, 2, keys));
    // The signal is pending before the expansion starts, so the expansion has to look for it while
    // it works; otherwise it would run to its end and reach ADD_FAILURE.
    curr_thd()->intr_code = 101;
    int n = 0;
    try {
        plan_grouping_sets(mem, items, n);
        ADD_FAILURE() << "no error";
    } catch (LMEx& x) {
        EXPECT_EQ(4, x.level);
        EXPECT_EQ(ERR_ABORT, x.idx);
    }
    // Raising the error also uses up the signal. If it stayed set, the next statement would be
    // cancelled too.
    EXPECT_EQ(0, curr_thd()->intr_code);
}

TEST_F(AnalyticOps, GroupingSetsSecondBeginRestartsFromTheFirstCore) {
    RowsScan* s = source(2, {{{TYPE_I4, "1"}, {TYPE_I4, "10"}},
                             {{TYPE_I4, "1"}, {TYPE_I4, "20"}},
                             {{TYPE_I4, "2"}, {TYPE_I4, "5"}}});
    // Column 0 is the grouping key and column 1 the argument of COUNT.
    Eval** e = cols_of(s, 2, TYPE_I4);
    TypeID kt[1] = {TYPE_I4};
    CmpFunc kc[1] = {get_type(TYPE_I4)->cmp};
    Aggre* count = get_aggregate("COUNT", get_type(TYPE_I4));
    ASSERT_NE(count, nullptr);
    Aggre* ag[1] = {count};
    // ROLLUP(a) and GROUPING SETS ((a)) as two cores: (a), () and (a).
    int32_t cols[1] = {0};
    // Prefix lengths over the single key: 1 is the set (a), 0 the grand total.
    int32_t sets1[2] = {1, 0};
    int32_t sets2[1] = {1};
    GroupingCore cores[2] = {{1, 2, cols, sets1}, {1, 1, cols, sets2}};
    auto* g = new (mc_alloc0(mem, sizeof(HashGrouping)))
        HashGrouping(mem, s, 1, 0, 1, e, kt, kc, ag, 2, cores, 10, 1, 1, nullptr);
    char* w = work_area();
    g->init(w);
    // Each row is key, count, mask. The first core gives groups 1 and 2, then the grand total with
    // a null key, count 3 and mask 1; the second core repeats the two groups. A begin that went on
    // from the second core would lose the first three rows.
    const char* all = "1,2,0;2,1,0;N,3,1;1,2,0;2,1,0;";
    EXPECT_EQ(pass(g, w, 3), all);
    // A pass stopped in the middle: the next begin starts again.
    ASSERT_TRUE(g->begin(w));
    ASSERT_TRUE(g->next(w));
    EXPECT_EQ(pass(g, w, 3), all);
    // Restart is tried from three states: after a full pass, after a pass broken off at its first
    // row, and after stop.
    g->stop(w);
    EXPECT_EQ(pass(g, w, 3), all);
    g->clean(w);
}

// ---- hierarchies -------------------------------------------------------------------------

TEST_F(AnalyticOps, CancelWhileTheHierarchyIsBuilt) {
    // A chain 1 <- 2 <- 3 read from a source that ignores the signal: the
    // hierarchy answers it between levels.
    auto* s = new (mc_alloc0(mem, sizeof(QuietScan))) QuietScan(
        2, table(2, {{{TYPE_I4, "1"}, {TYPE_I4, nullptr}}, {{TYPE_I4, "2"}, {TYPE_I4, "1"}},
                     {{TYPE_I4, "3"}, {TYPE_I4, "2"}}}));
    Eval** fields = cols_of(s, 2, TYPE_I4);
    Eval** pk = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    Eval** ck = (Eval**)mc_alloc0(mem, sizeof(Eval*));
    // Column i of the input is addressed as HIER_COLS + i. The prior reader takes it from the
    // parent row, the other from the row being tested.
    pk[0] = make_prior_col(mem, HIER_COLS + 0, TYPE_I4);  // PRIOR id
    ck[0] = make_ltree_col(mem, HIER_COLS + 1, TYPE_I4);  // parent
    Operator* eq = get_operator("=", get_type(TYPE_I4), get_type(TYPE_I4));
    ASSERT_NE(eq, nullptr);
    Eval* cond = make_oper_node(mem, eq, pk[0], ck[0], nullptr);
    Eval** out = (Eval**)mc_alloc0(mem, sizeof(Eval*) * 2);
    out[0] = make_ltree_col(mem, HIER_COLS + 0, TYPE_I4);
    out[1] = make_ltree_col(mem, HIER_LEVEL, TYPE_I4);
    // The root condition reads the scan's own column, not a hierarchy column, because it is tested
    // on input rows.
    Eval* start = make_isnul(mem, make_scan_data(mem, s, 1, TYPE_I4));
    auto* lt = new (mc_alloc0(mem, sizeof(LevelTree)))
        LevelTree(s, fields, 2, pk, ck, 1, cond, start, nullptr, nullptr, out, 2, nullptr, false, 1, 1);
    char* w = work_area();
    lt->init(w);
    // An undisturbed pass comes first, so the failure below can only be due to the signal. In this
    // chain each row's level equals its id.
    EXPECT_EQ(pass(lt, w, 2), "1,1;2,2;3,3;");
    curr_thd()->intr_code = 101;
    try {
        lt->begin(w);
        ADD_FAILURE() << "no error";
    } catch (LMEx2& x) {
        EXPECT_EQ(4, x.level);
        EXPECT_EQ(ERR_ABORT, x.idx);
    }
    EXPECT_EQ(0, curr_thd()->intr_code);
    // The same work area is used again after the abort, so a half-built tree must not leak into
    // the next begin.
    EXPECT_EQ(pass(lt, w, 2), "1,1;2,2;3,3;");
    lt->stop(w);
    lt->clean(w);
}

// ---- query ids ---------------------------------------------------------------------------

TEST_F(AnalyticOps, QueryIdsKeepTheNodeInTheTopBits) {
    // The node id is global to the process; it is put back as soon as both ids are drawn.
    int32_t saved = my_node_id;
    my_node_id = 0x1234;
    uint64_t a = new_query_id(), b = new_query_id();
    my_node_id = saved;
    EXPECT_NE(a, b);
    EXPECT_EQ(a >> 48, 0x1234u);
    EXPECT_EQ(b >> 48, 0x1234u);
    // A counter past 48 bits wraps within them: node 1's ids never reach
    // node 2's.
    EXPECT_EQ(make_query_id(1, (uint64_t(1) << 48) + 5), make_query_id(1, 5));
    // The counter is chosen to expose a node field placed too low. With the node at bit 24, node 1
    // with 2^24 + 7 would add up to 2 * 2^24 + 7, the same as node 2 with 7.
    EXPECT_NE(make_query_id(1, (uint64_t(1) << 24) + 7), make_query_id(2, 7));
    // The largest node with a counter of all ones: the counter must not spill into or alter the
    // top 16 bits.
    EXPECT_EQ(make_query_id(0xFFFF, ~uint64_t(0)) >> 48, 0xFFFFu);
}

// Without the job layer in the program the collector refuses before it makes
// anything, and an operator without a distributed form never fans out into
// no jobs at all.
TEST_F(AnalyticOps, CollectorRefusesWithoutTheJobLayer) {
    RowsScan* src = source(1, {{{TYPE_I4, "1"}}});
    auto* c = new (mc_alloc0(mem, sizeof(EjCollector))) EjCollector(src, 1, cols_of(src, 1, TYPE_I4));
    char* w = work_area();
    int32_t idx = 0;
    try {
        c->init(w);
    } catch (LMEx& e) {
        idx = e.idx;
    }
    EXPECT_EQ(idx, ERR_NO_SUPPORT);
    // The source still has no cells, so the refusal came before the source below was set up.
    EXPECT_EQ(src->wk(w)->cells, nullptr);
    XVector<EjeNode> jobs;
    // Reset, so that the second check cannot pass on the code left by the first error.
    idx = 0;
    try {
        src->run(w, 1, 0, nullptr, 0, PE{}, 6, 0, nullptr, jobs, nullptr);
    } catch (LMEx& e) {
        idx = e.idx;
    }
    EXPECT_EQ(idx, ERR_NO_SUPPORT);
    // The refusal must come as an error with the job list still empty; an empty list without an
    // error would look like a finished fan-out.
    EXPECT_EQ(jobs.count, 0);
    c->clean(w);
}

}  // namespace
