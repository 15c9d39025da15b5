// Ordered aggregates over a stand-in sort: DISTINCT over single values,
// DISTINCT over one column of rows, MEDIAN.
#include <gtest/gtest.h>

#include <vector>

#include "types/core/registry.h"

// A sort of 4-byte integers or of rows {key, value}, already in order.
struct Sort {
    std::vector<int32_t> data;
    // Since -1 marks NULL, it can't serve as an ordinary key or value in a test.
    std::vector<std::pair<int32_t, int32_t>> rows;  // value -1 stands for NULL
    size_t pos = 0;
};
struct SRow;

void sort_begin(Sort* s) { s->pos = 0; }
char* sort_next_data(Sort* s, int& len) {
    if (s->pos >= s->data.size()) return nullptr;
    len = 4;
    // The pointer leads into the vector itself, so it stays good just until data is changed.
    return (char*)&s->data[s->pos++];
}
SRow* sort_next_row(Sort* s) {
    // The pair is passed on as an opaque SRow pointer, and srow_col_data casts it back; the two
    // must agree on the row type.
    return s->pos < s->rows.size() ? (SRow*)&s->rows[s->pos++] : nullptr;
}
int64_t sort_row_count(Sort* s) { return (int64_t)(s->data.size() + s->rows.size()); }
bool sort_has_data(Sort* s) { return !s->data.empty(); }
static int cmp4(const void* a, int, const void* b, int) {
    return *(const int32_t*)a == *(const int32_t*)b ? 0 : (*(const int32_t*)a < *(const int32_t*)b ? -1 : 1);
}
CmpFunc sort_key_cmp(Sort*) { return cmp4; }
const char* srow_col_data(const SRow* row, int column, int* len) {
    auto* r = (const std::pair<int32_t, int32_t>*)row;
    const int32_t* v = column == 0 ? &r->first : &r->second;
    if (*v == -1) return nullptr;
    *len = 4;
    return (const char*)v;
}

namespace {

std::vector<int32_t> fed;
void collect(void*, LMVar* v) { fed.push_back(*(const int32_t*)var_data(v)); }

// The extra bytes directly follow the header, giving the aggregate zeroed room behind it.
struct Var {
    AggrVar head;
    char state[16];
};

TEST(OrderedAggr, DistinctAndMedian) {
    Aggre a{};
    a.accum = collect;
    Var v{};
    Sort s;
    v.head.sort = &s;

    struct Median {
        std::vector<int32_t> in;
        std::vector<int32_t> want;
    } medians[] = {{{1, 2, 3, 4}, {2, 3}}, {{1, 2, 3, 4, 5}, {3}}, {{}, {}}, {{7}, {7}}};
    // An even count feeds both middle values, 2 and 3 of {1, 2, 3, 4}; an odd one feeds the single
    // middle value, and an empty sort feeds nothing. pos is not reset here, so aggr_func_median
    // has to rewind the sort itself.
    for (const Median& m : medians) {
        s.data = m.in;
        fed.clear();
        aggr_func_median(&a, &v.head);
        EXPECT_EQ(m.want, fed);
    }

    s.data = {1, 1, 2};
    // The median runs moved the position, so it is rewound by hand before this pass.
    s.pos = 0;
    fed.clear();
    aggr_data_sort(&a, &v.head);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), fed);
}

TEST(OrderedAggr, RowsSkipNullsAndRepeatsWithDistinct) {
    Aggre a{};
    a.accum = collect;
    Var v{};
    Sort s;
    v.head.sort = &s;
    // Ordered by key; the values repeat under different keys.
    s.rows = {{1, 10}, {2, -1}, {3, 20}, {4, 10}};
    fed.clear();
    aggr_rec_sort(&a, &v.head, 1);
    EXPECT_EQ((std::vector<int32_t>{10, 20, 10}), fed);
    s.pos = 0;
    v.head.distinct = 1;
    fed.clear();
    aggr_rec_sort(&a, &v.head, 1);
    // The second 10 is dropped although 20 stands between the two, so comparing with just the
    // previous value would not be enough.
    EXPECT_EQ((std::vector<int32_t>{10, 20}), fed);
}

}  // namespace
