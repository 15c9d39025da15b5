// Index descriptors opened with their table: KEYS texts read and written
// back, partitions that fail to open, look-ups by key text and by columns,
// and the clip flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "tests/catalog/table_fixture.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"
#include "types/core/ttype.h"

// The let storage as these tests need it: a partition whose head store is
// 666 cannot be opened.
bool open_btidx_parti(Index*, int32_t, uint32_t head) { return head != 666; }
namespace {

struct Indexes : OpenedTables {};

TEST_F(Indexes, KeyTextsRoundTrip) {
    make(600, "K", {"X", "Y", "a\"b.c"});
    // The last argument repeats the number of key parts in the text, so the two have to be changed
    // together.
    index(600, 601, "IX_XY", "\"X\",\"Y\" DESC", 2);
    // The third column's name holds both a quote and a dot. Its key text splits at the dot into
    // two quoted parts and doubles the inner quote, and must still resolve to the single column 2.
    index(600, 602, "IX_Q", "\"a\"\"b\".\"c\"", 1);
    // Unquoted lower-case names resolve to X and Y here, but the text written back is built from
    // the column names, so it comes out quoted and in upper case.
    index(600, 603, "IX_BARE", "y desc, x", 2);
    Table* t = open("K");
    ASSERT_NE(nullptr, t);
    Index* xy = get_index(t, "IX_XY");
    ASSERT_NE(nullptr, xy);
    EXPECT_EQ(0, xy->keys[0].col_no);
    EXPECT_EQ(0, xy->keys[0].desc);
    EXPECT_EQ(1, xy->keys[1].col_no);
    EXPECT_EQ(1, xy->keys[1].desc);
    EXPECT_EQ(0x8000 | TYPE_I4, xy->key_types[1]) << "descending part of a permanent B-tree";
    EXPECT_STREQ("\"X\",\"Y\" DESC", index_key2str(xy));
    Index* q = get_index(t, 602);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(2, q->keys[0].col_no);
    EXPECT_STREQ("\"a\"\"b\".\"c\"", index_key2str(q));
    Index* bare = get_index(t, 603);
    ASSERT_NE(nullptr, bare);
    EXPECT_STREQ("\"Y\" DESC,\"X\"", index_key2str(bare));
    // The third column is a key part of IX_Q alone, so its flag shows that each index marks its
    // own columns.
    EXPECT_TRUE(t->fields[0].in_key && t->fields[1].in_key && t->fields[2].in_key);
}

TEST_F(Indexes, FailedPartitionsLeaveTheIndexAttachedAndInvalid) {
    make(610, "P", {"A", "B"});
    index(610, 611, "IX_OK", "\"A\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
    // The store number 666 reaches open_btidx_parti as the head store, which makes this one index
    // fail while its neighbours open.
    index(610, 612, "IX_BAD", "\"B\"", 1, {{"GSTO_NO", "666"}});
    index(610, 613, "IX_ONLINE", "\"B\"", 1, {{"VALID", "2"}, {"ONLINELOG_ID", "77"}});
    Table* t = open("P");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(3, length(t->indexes));
    EXPECT_EQ(1, get_index(t, 611)->valid);
    EXPECT_EQ(0, get_index(t, 612)->valid);
    EXPECT_EQ(2, get_index(t, 613)->valid);
    EXPECT_EQ(77, get_index(t, 613)->onlinelog_id);
    // Polled instead of read once, so the test does not depend on the report having arrived by the
    // time the open returns.
    EXPECT_TRUE(tx::wait_for([] { return last_invalid_index == 612; })) << "the failed index is reported";
    EXPECT_TRUE(t->fields[0].is_pkey);
    EXPECT_FALSE(t->fields[1].is_pkey);
    // The count of the opener: one invalid, two valid.
    Table* other = alloc_table(1, 5, 610, "P", false);
    // The second descriptor borrows the fields of t, which lets the opener resolve key columns
    // without a full table open.
    other->field_num = t->field_num;
    other->fields = t->fields;
    // The high half counts invalid indexes and the low half valid ones: 612 gives 1 << 16, and 611
    // and 613 give 2. VALID 2 therefore counts as valid.
    EXPECT_EQ(1 << 16 | 2, open_table_indexes(other, 610));
    // The fields still belong to t, so they are detached before this descriptor is freed.
    other->fields = nullptr;
    free_table(other);

    close_table_index(t, 611);
    EXPECT_EQ(nullptr, get_index(t, 611));
    EXPECT_FALSE(t->fields[0].is_pkey);
}

TEST_F(Indexes, UnknownKeyColumnFailsTheOpen) {
    make(620, "U", {"A"});
    index(620, 621, "IX_U", "\"NOPE\"", 1);
    EXPECT_EQ(ERR_FIELD_NO_EXIST, raised_by([&] { open("U"); }));
    // A failed open must leave neither an entry in the opening state nor a finished one, or a
    // later open could find a half-built table.
    EXPECT_EQ(nullptr, cache_get_opening_tab(1, 620));
    EXPECT_EQ(nullptr, cache_get_obj(1, 620));
}

TEST_F(Indexes, UniqueKeyTextsFollowTheCaseRule) {
    make(630, "C", {"id", "V"});
    index(630, 631, "UK", "\"id\"", 1, {{"IS_UNIQUE", "1"}});
    index(630, 632, "PLAIN", "\"V\"", 1);
    Table* t = open("C");
    ASSERT_NE(nullptr, t);
    // The flag is global to the process, so it is put back at the end for the tests that follow.
    int32_t saved = g_cata_caps;
    g_cata_caps = 1;
    EXPECT_EQ(get_index(t, 631), find_puk_index(t, "\"ID\""));
    EXPECT_EQ(nullptr, find_puk_index(t, "\"V\"")) << "not unique";
    // Unlike find_puk_index, this look-up accepts an index that is not unique.
    EXPECT_EQ(get_index(t, 632), find_index_by_keys(t, "\"v\""));
    EXPECT_EQ(nullptr, find_puk_index(t, nullptr));
    g_cata_caps = 0;
    EXPECT_EQ(nullptr, find_puk_index(t, "\"ID\""));
    g_cata_caps = saved;
}

// Descriptors built by hand for the pure look-ups.
Index* hand_index(Table* t, std::vector<int32_t> cols, bool function_first = false) {
    // The key parts lie directly behind the descriptor in one block, so its size depends on the
    // column count. Zeroed memory leaves the index non-unique and without partition keys until a
    // test sets them.
    Index* ix = (Index*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * cols.size()));
    ix->key_num = (int32_t)cols.size();
    for (size_t i = 0; i < cols.size(); i++) ix->keys[i].col_no = cols[i];
    if (function_first) ix->keys[0].expr = (Expr*)ix;  // any non-null expression
    // Appending keeps creation order, which the tie case of the column look-up relies on.
    t->indexes = mc_lappend(t->head.mem, t->indexes, ix);
    return ix;
}

TEST(IndexLookups, FindIndexByColumns) {
    struct Case {
        const char* what;
        std::vector<std::vector<int32_t>> indexes;
        int function_first;  // index number whose first part is a function, -1 none
        std::vector<int32_t> cols;
        int want;  // index number, -1 none
    } cases[] = {
        {"longest cover wins", {{3, 2, 5}, {2}}, -1, {2, 3}, 0},
        {"earlier wins a tie", {{2}, {2, 9}}, -1, {2, 3}, 0},
        {"function key never", {{2, 3}, {2}}, 0, {2, 3}, 1},
        {"no cover", {{7}}, -1, {2}, -1},
        {"no columns", {{2}}, -1, {}, -1},
    };
    for (const Case& c : cases) {
        Table* t = alloc_table(1, 5, 1, "L", false);
        std::vector<Index*> made;
        for (size_t i = 0; i < c.indexes.size(); i++) made.push_back(hand_index(t, c.indexes[i], (int)i == c.function_first));
        // Leading key parts count while they are among the wanted columns, in whichever order: for
        // {2, 3}, index {3, 2, 5} covers two and {2} one. In the tie, {2} and {2, 9} both cover
        // one, since 9 is not wanted.
        Index* got = find_index(t, c.cols.data(), (int32_t)c.cols.size());
        EXPECT_EQ(c.want < 0 ? nullptr : made[(size_t)c.want], got) << c.what;
        free_table(t);
    }
}

TEST(IndexLookups, ClipFlag) {
    struct Case {
        std::vector<int32_t> keys, parti, subparti;
        bool clip;
    } cases[] = {{{4, 1}, {4}, {}, true},  {{1, 4}, {4}, {}, false}, {{4}, {4, 1}, {}, false},
                 {{4, 1, 2}, {4}, {1}, true}, {{1}, {}, {}, true}};
    for (const Case& c : cases) {
        Table* t = alloc_table(1, 5, 1, "L", false);
        Index* ix = hand_index(t, c.keys);
        ix->parti.parti_key_num = (int32_t)c.parti.size();
        // The arrays stay owned by the case's vectors, which outlive the table; the cast only
        // drops const.
        ix->parti.parti_keys = (int32_t*)c.parti.data();
        ix->parti.subparti_key_num = (int32_t)c.subparti.size();
        ix->parti.subparti_keys = (int32_t*)c.subparti.data();
        // The flag is expected when the index keys begin with the partition keys followed by the
        // subpartition keys: {4, 1, 2} fits {4} plus {1}, while {1, 4} does not start with 4. With
        // no partition keys the condition holds trivially.
        pre_set_clip_flag(ix);
        EXPECT_EQ(c.clip, ix->clip != 0) << c.keys.size();
        free_table(t);
    }
}

}  // namespace

#include "catalog/col_stats.h"

namespace {
TEST(IndexLookups, RepeatRatesFromUniqueKeys) {
    Table* t = alloc_table(1, 5, 1, "R", false);
    t->field_num = 3;
    t->fields = (Field*)mc_alloc0(t->head.mem, 3 * sizeof(Field));
    t->record_num = 1000;
    t->fields[0].dispersion = 10;
    Index* ab = hand_index(t, {0, 1});
    ab->is_unique = 1;
    Index* c = hand_index(t, {2});
    // Only the primary flag is set, so a primary key has to count as unique by itself.
    c->is_primary = 1;
    // Taken for unique, this index would give column 1 a repeat rate of 1 instead of 10.
    Index* plain = hand_index(t, {1});  // not unique: no say
    (void)plain;
    compute_field_repeat(t);
    // The pair (0, 1) is unique over 1000 rows and column 0 has 10 distinct values, so column 1 is
    // given 1000 / 10 = 100, and each value repeats 1000 / 100 = 10 times.
    EXPECT_DOUBLE_EQ(100, t->fields[1].dispersion);
    EXPECT_DOUBLE_EQ(10, t->fields[1].repet_rate);
    EXPECT_DOUBLE_EQ(1, t->fields[2].repet_rate);
    EXPECT_DOUBLE_EQ(10, t->fields[0].dispersion) << "known columns stay";
    // Without a row count only the one-column keys speak.
    t->fields[1].dispersion = t->fields[1].repet_rate = 0;
    t->record_num = 0;
    compute_field_repeat(t);
    // Column 1 belongs to a unique key only together with column 0, so without a row count nothing
    // can be derived and the cleared value stays.
    EXPECT_DOUBLE_EQ(0, t->fields[1].dispersion);
    free_table(t);
}
}  // namespace
