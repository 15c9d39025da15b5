// Row-position sets: sorting, duplicate removal, the set algebra of sorted
// global position lists, the LPos merge and the conversion of global
// positions into local ones over the storage test database.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sql/exec/rowpos.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"

namespace {

XVector1K<long long> list(std::vector<long long> v) {
    XVector1K<long long> x;
    for (long long e : v) x.add(e);
    return x;
}
template <class V>
std::vector<long long> vec(V& x) {
    std::vector<long long> v;
    for (int32_t i = 0; i < x.count; i++) v.push_back((long long)x[i]);
    return v;
}

TEST(RowPos, SetAlgebraTable) {
    typedef std::vector<long long> L;
    struct Case {
        L a, b, uni, inter, minus;
    } cases[] = {
        {{1, 3, 5}, {3, 4}, {1, 3, 4, 5}, {3}, {1, 5}},
        {{2, 2, 7}, {2}, {2, 2, 7}, {2}, {7}},
        {{2, 2}, {2}, {2, 2}, {2}, {}},
        {{1, 2}, {}, {1, 2}, {}, {1, 2}},
        {{}, {4}, {4}, {}, {}},
        {{-5, 1LL << 40}, {-5}, {-5, 1LL << 40}, {-5}, {1LL << 40}},
    };
    for (auto& c : cases) {
        auto u = merge_rowpos_tab(list(c.a), list(c.b));
        auto i = intersect_rowpos_tab(list(c.a), list(c.b));
        auto m = minus_rowpos_tab(list(c.a), list(c.b));
        EXPECT_EQ(vec(u), c.uni);
        EXPECT_EQ(vec(i), c.inter);
        EXPECT_EQ(vec(m), c.minus);
        u.clear();
        i.clear();
        m.clear();
    }
}

TEST(RowPos, SortAndDistinctAgreeWithStd) {
    for (int n : {0, 1, 2, 3, 1000, 5000}) {
        std::mt19937_64 rng(n);
        std::vector<long long> want;
        XVector1K<long long> x;
        for (int i = 0; i < n; i++) {
            long long v = (long long)(rng() % 300) - 150 + (i % 3 ? 0 : (1LL << 33));
            want.push_back(v);
            x.add(v);
        }
        sort_rowpos_tab(x);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(vec(x), want) << n;
        distinct_rowpos_tab(x);
        want.erase(std::unique(want.begin(), want.end()), want.end());
        EXPECT_EQ(vec(x), want) << n;
        x.clear();
    }
    XVector1K<long long> same;
    for (int i = 0; i < 3000; i++) same.add(7);
    sort_rowpos_tab(same);
    distinct_rowpos_tab(same);
    EXPECT_EQ(vec(same), (std::vector<long long>{7}));
    same.clear();
}

TEST(RowPos, LPosMergeWritesEachValueOnce) {
    XVector1K<LPos> a, b;
    LPos p1 = make_lpos(1, 5, 0, 1), p2 = make_lpos(1, 5, 0, 2), p3 = make_lpos(2, 1, 0, 0);
    a.add(p1);
    a.add(p1);
    a.add(p3);
    b.add(p1);
    b.add(p2);
    auto m = merge_lpos_tab(a, b);
    EXPECT_EQ(vec(m), (std::vector<long long>{(long long)p1, (long long)p2, (long long)p3}));
    EXPECT_EQ(a.count + b.count, 0);
    m.clear();
    XVector<Tablet> t;
    t.add({2, 1});
    t.add({1, 9});
    t.add({1, 3});
    sort_tablet_tab(t);
    EXPECT_EQ(t[0].store, 3u);
    EXPECT_EQ(t[1].store, 9u);
    EXPECT_EQ(t[2].node, 2);
    t.clear();
}

struct RowPosStores : testing::Test {
    void SetUp() override { se::open_db(); }
    void TearDown() override { se::close_db(); }
};

TEST_F(RowPosStores, ConversionGroupsByStoreAndReversesWithBitTwo) {
    uint32_t g1 = create_gstore(0x100000001ull, 1, STYPE_ROWS, 0, 0);
    uint32_t g2 = create_gstore(0x100000002ull, 1, STYPE_ROWS, 0, 0);
    uint16_t n1, n2;
    uint32_t s1, s2, split;
    get_major_info(g1, n1, s1, split);
    get_major_info(g2, n2, s2, split);
    auto gpos = [](uint32_t g, int b, int s) { return (long long)((uint64_t)g << 32 | (uint64_t)b << 16 | s); };
    XVector1K<long long> in = list({gpos(g2, 3, 1), gpos(g1, 0, 7), gpos(g2, 0, 2), gpos(g1, 0, 7)});
    auto out = GPos2LPos(in, 0, false, true, true, 0);
    std::vector<long long> want = {(long long)make_lpos(n1, s1, 0, 7), (long long)make_lpos(n2, s2, 0, 2),
                                   (long long)make_lpos(n2, s2, 3, 1)};
    std::sort(want.begin(), want.end(), [](long long a, long long b) { return lpos_rank(a) < lpos_rank(b); });
    EXPECT_EQ(vec(out), want);
    EXPECT_EQ(in.count, 4);  // not in place: the input stays
    out.clear();
    // An object key skips the other object's stores.
    out = GPos2LPos(in, 0, false, false, false, 0x100000001ull);
    EXPECT_EQ(out.count, 2);
    out.clear();
    // In place with bit 2: all of them, reversed, the input emptied.
    out = GPos2LPos(in, 4, true, false, false, 0);
    EXPECT_EQ(in.count, 0);
    ASSERT_EQ(out.count, 4);
    EXPECT_EQ(out[0], make_lpos(n1, s1, 0, 7));
    EXPECT_EQ(out[3], make_lpos(n2, s2, 3, 1));
    out.clear();
}

}  // namespace
