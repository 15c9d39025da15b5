// CHECK conditions over records: planned conditions evaluated through the
// row pass (FALSE refused, NULL passes, unassigned columns of an update not
// checked, an unplanned entry refused), the columns an entry reads, and the
// CHECK OPTION of views (NULL fails).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"

namespace {

// Builds by hand a table of three INTEGER columns A, B and C, numbered 0 to 2, so that a test can
// pair it with condition trees made directly from the helpers below, without going through SQL
// text.
struct Checks : TableTest {
    Table* t = nullptr;
    void SetUp() override {
        TableTest::SetUp();
        t = alloc_table(1, 5, 1, "CK", false);
        t->field_num = 3;
        t->fields = (Field*)mc_alloc0(t->head.mem, 3 * sizeof(Field));
        for (int i = 0; i < 3; i++) {
            t->fields[i].type = SysTypeI4;
            t->fields[i].name = (char*)(i == 0 ? "A" : i == 1 ? "B" : "C");
        }
    }
    void TearDown() override {
        free_table(t);
        TableTest::TearDown();
    }
    Eval* col(int c) { return make_field_val_col(t->head.mem, c, TYPE_I4); }
    // An empty optional leaves the cell zero-initialised, which serves as the NULL constant.
    Eval* boolean(std::optional<bool> v) {
        LMVar x{};
        if (v) set_bool(&x, *v);
        return make_const_node(t->head.mem, &x, TYPE_BOOL);
    }
    // Starts from an entry whose text cannot be planned, then swaps in the given tree and sets the
    // valid flag to match. A null cond therefore publishes an entry that stays unplanned.
    CheckCons* entry(Eval* cond) {
        CheckCons* k = make_check_val(t, "A + 1");  // not boolean: not planned
        EXPECT_FALSE(k->head.valid);
        k->expr = cond;
        k->head.valid = cond != nullptr;
        k->head.name = (char*)"CK_1";
        publish_constraint(t, &k->head);
        return k;
    }
    // One allocation holds the record header and its cells. A missing value leaves its cell
    // zeroed, which reads as NULL; each number in assigned must be below v.size(), since it
    // indexes the cells directly. Bit 0x02 of flags2 marks a column the update sets.
    Record* rec(std::vector<std::optional<int32_t>> v, std::vector<int> assigned = {}) {
        Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * v.size()));
        r->col_num = (int16_t)v.size();
        for (size_t i = 0; i < v.size(); i++)
            if (v[i]) set_i4(&rec_cells(r)[i], *v[i]);
        for (int a : assigned) rec_cells(r)[a].flags2 |= 0x02;
        return r;
    }
};

TEST_F(Checks, ConditionsThroughTheRowPass) {
    struct Case {
        const char* what;
        int cond;  // 0: column 1 IS NOT NULL, 1: FALSE, 2: NULL, 3: not planned
        char action;
        std::optional<int32_t> b;
        bool assigned;
        int err;
    } cases[] = {
        {"insert passing", 0, 'i', 5, false, 0},
        {"insert failing", 0, 'i', std::nullopt, false, 366},
        {"FALSE", 1, 'i', 5, false, 366},
        {"NULL passes", 2, 'i', 5, false, 0},
        {"update of other columns", 1, 'u', 5, false, 0},
        {"update assigning a read column", 1, 'u', 5, true, 366},
        {"not planned", 3, 'i', 5, false, ERR_CONS_VALID},
    };
    for (const Case& c : cases) {
        // Drops the entry of the previous case. Otherwise the constant FALSE of the third case
        // would still raise 366 in the fourth, where NULL has to pass.
        t->constraints = nullptr;
        // The order follows the numbers of Case::cond; the null pointer in slot 3 gives the
        // unplanned entry.
        Eval* conds[] = {make_notnul(t->head.mem, col(1)), boolean(false), boolean(std::nullopt), nullptr};
        CheckCons* k = entry(conds[c.cond]);
        // The column list is filled in by hand because the tree was not planned from text. It
        // decides the update cases: the condition is FALSE in both, yet only the one that assigns
        // column 1 raises 366.
        k->col_num = 1;
        k->cols = (int32_t*)mc_alloc0(t->head.mem, sizeof(int32_t));
        k->cols[0] = 1;
        Record* nw = rec({1, c.b, 3}, c.assigned ? std::vector<int>{1} : std::vector<int>{});
        EXPECT_EQ(c.err, raised_by([&] { check_row_constraints(t, nw, rec({1, 2, 3}), c.action); })) << c.what;
        // Checked after the refused rows too, so the registers must also be put back when the
        // check raises.
        EXPECT_EQ(nullptr, curr_thd()->cur_record) << "the row registers are restored";
    }
}

TEST_F(Checks, ViewCheckOptionRefusesNull) {
    struct Case {
        std::optional<bool> v;
        // NULL separates the two rules: a CHECK condition lets it pass, while the view option
        // raises 939 as for FALSE.
        int err;
    } cases[] = {{true, 0}, {false, 939}, {std::nullopt, 939}};
    for (const Case& c : cases)
        EXPECT_EQ(c.err, raised_by([&] { check_view_cond(t, boolean(c.v), rec({1, 2, 3})); }));
}

TEST_F(Checks, ColumnsAConditionReads) {
    Eval* cond = make_bool_and(t->head.mem, make_notnul(t->head.mem, col(2)),
                               make_cast_node(t->head.mem, col(0), TYPE_I4, TYPE_I8, -1));
    std::vector<int32_t> seen;
    // Returning -1 lets the walk go on; the 1 returned by the second callback comes back as the
    // walk's own result. The lambda captures nothing, so the vector travels through the out
    // pointer.
    traver_check_eval(cond, [](Eval* e, void* out, void*) -> int8_t {
        if (e->tag == EV_CUR_COL) ((std::vector<int32_t>*)out)->push_back(((FieldVal*)e)->column);
        return -1;
    }, &seen, nullptr);
    EXPECT_EQ((std::vector<int32_t>{2, 0}), seen) << "casts are looked through";
    EXPECT_EQ(1, traver_check_eval(cond, [](Eval* e, void*, void*) -> int8_t { return e->tag == EV_CUR_COL ? 1 : -1; },
                                   nullptr, nullptr));
}

}  // namespace

namespace {

TEST_F(Checks, TextsPlannedAgainstTheirTable) {
    struct Case {
        const char* text;
        bool valid;
        std::vector<int32_t> cols;
    } cases[] = {
        {"B IS NOT NULL", true, {1}},
        {"A > 0 AND C < A", true, {0, 2, 0}},
        {"A + 1", false, {}},            // not boolean
        {"A > (SELECT 1)", false, {}},   // a sub-query
        {"A > ?", false, {}},            // a parameter
        {"NOPE > 1", false, {}},
        {"A >", false, {}},              // does not parse
    };
    for (const Case& c : cases) {
        CheckCons* k = nullptr;
        // A text that cannot be planned raises nothing: the caller still gets an entry, with valid
        // at 0 and no columns.
        EXPECT_EQ(0, raised_by([&] { k = make_check_val(t, c.text); })) << c.text;
        ASSERT_NE(nullptr, k);
        EXPECT_EQ(c.valid, k->head.valid != 0) << c.text;
        // Columns stand in the order the text reads them, repeats kept: "A > 0 AND C < A" gives 0,
        // 2, 0.
        EXPECT_EQ(c.cols, std::vector<int32_t>(k->cols, k->cols + k->col_num)) << c.text;
    }
    // Planning alone sets these flags, as no entry was published here: B comes from the first
    // text, C from the second.
    EXPECT_TRUE(t->fields[1].in_key && t->fields[2].in_key);
}

TEST_F(Checks, PlannedTextEnforcedOnInsert) {
    CheckCons* k = make_check_val(t, "A > 0");
    ASSERT_TRUE(k->head.valid);
    k->head.name = (char*)"CK_A";
    publish_constraint(t, &k->head);
    struct Case {
        std::optional<int32_t> a;
        int err;
    } cases[] = {{5, 0}, {-1, 366}, {std::nullopt, 0}};
    // With A = -1 the condition is FALSE and raises 366; with A NULL the comparison is NULL and
    // the row passes. An insert has no old row, hence the null pointer.
    for (const Case& c : cases)
        EXPECT_EQ(c.err, raised_by([&] { check_row_constraints(t, rec({c.a, 2, 3}), nullptr, 'i'); }))
            << (c.a ? *c.a : 0);
}

}  // namespace

namespace {

TEST_F(Checks, DefaultTextsPlannedWhenTheTableLoads) {
    table_row(400, "DF", 2);
    column(400, 0, "A", "INTEGER", {{"DEF_VAL", "2*3"}});
    column(400, 1, "B", "BIGINT", {{"DEF_VAL", "7"}});
    Table* d = load(400, "DF");
    ASSERT_NE(nullptr, d);
    // Both cells start as NULL, so the values checked below can come only from the defaults.
    Record* r = rec({std::nullopt, std::nullopt});
    get_default_val(d, r, 0);
    get_default_val(d, r, 1);
    EXPECT_EQ(6, rec_cells(r)[0].value.i4);
    // The length tells a real BIGINT from a 4-byte 7 left in a zeroed cell, which the value check
    // alone might not.
    EXPECT_EQ(8u, rec_cells(r)[1].len) << "cast to the column's type";
    EXPECT_EQ(7, rec_cells(r)[1].value.i8);
    free_table(d);
}

}  // namespace
