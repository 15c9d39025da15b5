// Row-position sets: sorting, duplicate removal, the set algebra of sorted
// global position lists, the LPos merge and the conversion of global
// positions into local ones over the storage test database.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/rowpos.h"
#include "sql/exec/tab_scan.h"
#include "storage/index/btidx.h"
#include "storage/tablet.h"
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
    // Lists in order but for one element at either end, or in reverse: the
    // in-order shortcut must look at the whole list.
    for (int shape = 0; shape < 3; shape++) {
        std::vector<long long> want;
        XVector1K<long long> x;
        for (int i = 0; i < 2500; i++) {
            long long v = shape == 2 ? 2500 - i : i;
            if (shape == 0 && i == 2499) v = -1;
            if (shape == 1 && i == 0) v = 9999;
            want.push_back(v);
            x.add(v);
        }
        sort_rowpos_tab(x);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(vec(x), want) << shape;
        x.clear();
    }
    XVector1K<long long> same;
    for (int i = 0; i < 3000; i++) same.add(7);
    sort_rowpos_tab(same);
    distinct_rowpos_tab(same);
    EXPECT_EQ(vec(same), (std::vector<long long>{7}));
    same.clear();
}

// A moved store: exactly the positions of its old node and store take the
// new pair, block and slot kept; the same store number on another node and
// another store of the same node stay.
TEST(RowPos, MovedStoreRewritesOnlyItsPositions) {
    XVector1K<LPos> v;
    LPos moved[] = {make_lpos(2, 7, 1023, 5), make_lpos(2, 7, 0, 1023)};
    LPos kept[] = {make_lpos(3, 7, 4, 4), make_lpos(2, 8, 4, 4), make_lpos(4095, 7, 9, 9)};
    v.add(kept[0]);
    v.add(moved[0]);
    v.add(kept[1]);
    v.add(moved[1]);
    v.add(kept[2]);
    EXPECT_EQ(move_lpos_store(v, 2, 7, 4095, 0xFFFFFFF0u), 2);
    std::vector<long long> want = {(long long)kept[0], (long long)make_lpos(4095, 0xFFFFFFF0u, 1023, 5),
                                   (long long)kept[1], (long long)make_lpos(4095, 0xFFFFFFF0u, 0, 1023),
                                   (long long)kept[2]};
    EXPECT_EQ(vec(v), want);
    EXPECT_EQ(move_lpos_store(v, 2, 7, 3, 1), 0);
    v.clear();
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

// ---- the union scan's batches ---------------------------------------------------

// Lets that answer each look-up with a given list of raw positions (one let
// per look-up, on this node), so the union scan's batching is seen alone.
std::vector<std::vector<long long>> uni_answers;
uint32_t uni_store = 0;
size_t uni_asked = 0;

void uni_pick(Index*, int, Key*, Key*, XVector<Tablet>& out, int) { out.add(Tablet{(uint16_t)my_node_id, uni_store}); }
void uni_rowposs(Store*, Key*, Key*, int, Eval*, XVector1K<long long>& out) {
    for (long long g : uni_answers[uni_asked]) out.add(g);
    uni_asked++;
}
const IdxLetOps uni_ops = {uni_pick, uni_rowposs};

struct UniCollect : BtUniScan {
    using BtUniScan::BtUniScan;
    using BtUniScan::collect;
};

TEST_F(RowPosStores, UnionScanBatchesGiveEachPositionOnce) {
    uint32_t g = create_gstore(0x100000003ull, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    uni_store = g;
    const IdxLetOps* saved = idx_let_ops();
    set_idx_let_ops(&uni_ops);

    Table tab{};
    tab.head.name = (char*)"T";
    uint16_t kt = 5;
    Index ix{};
    ix.name = (char*)"I";
    ix.valid = 1;
    ix.key_num = 1;
    ix.key_types = &kt;
    IKey open_low{1, 0, {IKEY_MIN}}, open_high{1, 0, {IKEY_MAX}};
    UniItem items[2] = {{1, &ix, &open_low, &open_high}, {1, &ix, &open_low, &open_high}};
    UniCollect scan(curr_mem(), &tab, nullptr, 0, items, 2, nullptr, nullptr, false, 1, 0);
    char work[256] = {};

    auto gpos = [&](int i) { return (long long)((uint64_t)g << 32 | (uint64_t)(i / 100) << 16 | (uint64_t)(i % 100)); };
    // The first look-up finds n positions (one of them twice): a batch just
    // under and just at the point where the scan unites it early; the second
    // finds a third of them again and 10 more.
    for (int n : {kUniBatch - 1, kUniBatch}) {
        SCOPED_TRACE(n);
        std::vector<long long> a, b;
        for (int i = 0; i < n - 1; i++) a.push_back(gpos(i));
        a.push_back(gpos(n / 2));
        for (int i = 0; i < n - 1; i += 3) b.push_back(gpos(i));
        for (int i = n - 1; i < n + 9; i++) b.push_back(gpos(i));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        uni_answers = {a, b};
        uni_asked = 0;
        XVector1K<LPos> out;
        scan.collect(work, &tab, out);
        EXPECT_EQ(uni_asked, 2u);
        std::vector<long long> want;
        for (int i = 0; i < n + 9; i++) want.push_back((long long)make_lpos(node, sto, (uint32_t)(i / 100), (uint32_t)(i % 100)));
        std::sort(want.begin(), want.end(), [](long long x, long long y) { return lpos_rank(x) < lpos_rank(y); });
        EXPECT_EQ(vec(out), want);
        out.clear();
    }
    set_idx_let_ops(saved);
}

}  // namespace
