// Row-position scans of a B-tree let against a brute-force filter of the
// same rows: plain and skip ranges (ascending and descending columns, NULLs,
// duplicates, bound markers, deleted rows), filters, the equal-key scan with
// its own position, and the batched look-up with its page cache.
#include "tests/storage/bt_env.h"

#include <random>

#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/btlet_int.h"

using namespace bt;

// The evaluator as a filter over the current index row: true when column b
// is even, NULL when it is NULL.
void compute_expr(Eval*, LMVar* result, char*) {
    const char* r = (const char*)cur_index_row;
    int16_t ob;
    memcpy(&ob, r + 12, 2);
    if (ob <= 0) {
        SetNull(result);
        return;
    }
    int32_t b;
    memcpy(&b, r + ob, 4);
    set_bool(result, b % 2 == 0);
}

namespace {

struct Entry {
    int a;
    std::optional<int> b;
    int64_t pos;
    bool alive;
};

struct BtScan : testing::Test {
    Store* s = nullptr;
    uint16_t kt[2] = {TYPE_I4, TYPE_I4};
    std::vector<Entry> rows;
    void SetUp() override {
        se::open_db();
        install_types();
    }
    void TearDown() override { se::close_db(); }
    static std::vector<Col> cols(int a, std::optional<int> b) { return {i4(a), b ? i4(*b) : Col()}; }
    void fill(bool desc_b) {
        kt[1] = (uint16_t)(TYPE_I4 | (desc_b ? 0x8000 : 0));
        s = create_store(50, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        mc_free(get_btlet_info(1, s->store_no, 2));
        std::mt19937 rnd(desc_b ? 7 : 3);
        for (int i = 0; i < 4000; i++) {
            int a = (int)(rnd() % 12);
            std::optional<int> b;
            if (rnd() % 10) b = (int)(rnd() % 15);
            auto r = lrow(1000 + i, cols(a, b));
            ASSERT_EQ(0, btlet_insert(s, (BtLRow*)r.data(), kt, 2));
            rows.push_back({a, b, 1000 + i, true});
        }
        for (size_t i = 0; i < rows.size(); i += 4) {
            auto r = lrow(rows[i].pos, cols(rows[i].a, rows[i].b));
            ASSERT_EQ(0, btlet_delete(s, (BtLRow*)r.data(), kt, 2));
            rows[i].alive = false;
        }
        ASSERT_GT(s->hot_blk_no, 4);
    }
    // Index order of one column value against a bound: NULL after every
    // value, reversed for the descending column; markers decide at once.
    int cmp(int col, std::optional<int> bound, int marker, std::optional<int> v) const {
        if (marker) return marker;
        int r;
        if (!bound || !v)
            r = (!bound && !v) ? 0 : !bound ? 1 : -1;
        else
            r = *bound < *v ? -1 : *bound > *v;
        return (kt[col] & 0x8000) ? -r : r;
    }
    struct Bound {
        std::optional<int> a, b;
        int ma = 0, mb = 0;
        int cols = 2;
    };
    KeyHolder key(const Bound& k) const {
        std::vector<Col> c = {k.a ? i4(*k.a) : Col(), k.b ? i4(*k.b) : Col()};
        c.resize((size_t)k.cols);
        std::vector<int> types = {kt[0], kt[1]};
        std::vector<int> marks = {k.ma, k.mb};
        types.resize((size_t)k.cols);
        marks.resize((size_t)k.cols);
        return KeyHolder(types, c, marks);
    }
    // The positions in the box [lo, hi] column by column (the skip scan's
    // meaning) or, with lex, in the range by index order.
    std::vector<int64_t> brute(const Bound& lo, const Bound& hi, bool lex, bool filtered) const {
        std::vector<int64_t> out;
        for (auto& e : rows) {
            if (!e.alive) continue;
            if (filtered && (!e.b || *e.b % 2)) continue;
            int la = cmp(0, lo.a, lo.ma, e.a), ha = cmp(0, hi.a, hi.ma, e.a);
            int lb = lo.cols > 1 ? cmp(1, lo.b, lo.mb, e.b) : -1;
            int hb = hi.cols > 1 ? cmp(1, hi.b, hi.mb, e.b) : 1;
            bool in;
            if (lex)
                in = (la < 0 || (la == 0 && lb <= 0)) && (ha > 0 || (ha == 0 && hb >= 0));
            else
                in = la <= 0 && ha >= 0 && lb <= 0 && hb >= 0;
            if (in) out.push_back(e.pos);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<int64_t> scan(const Bound& lo, const Bound& hi, bool filtered) {
        KeyHolder l = key(lo), h = key(hi);
        XVector1K<long long> v;
        Eval* f = filtered ? (Eval*)&v : nullptr;  // any non-null filter
        btlet_get_rowposs(s, l.key(), h.key(), 2, f, v);
        auto r = vec(v);
        v.clear();
        std::sort(r.begin(), r.end());
        return r;
    }
};

TEST_F(BtScan, RangesEqualABruteForceFilter) {
    for (bool desc : {false, true}) {
        rows.clear();
        fill(desc);
        int lo_b = desc ? 11 : 3, hi_b = desc ? 3 : 11;  // bounds in index order
        struct Case {
            Bound lo, hi;
            bool lex, filtered;
        } cases[] = {
            {{5, lo_b}, {5, hi_b}, true, false},                       // plain: equal prefix
            {{5, {}, 0, 0, 1}, {7, {}, 0, 0, 1}, true, false},         // plain: one column
            {{2, 7}, {9, 7}, false, false},                            // skip: b fixed
            {{2, lo_b}, {9, hi_b}, false, false},                      // skip: b range
            {{0, lo_b, -1}, {0, hi_b, 1}, false, false},               // skip: a unbounded
            {{3, {}}, {6, {}}, false, false},                          // skip: NULL b only
            {{2, lo_b}, {9, hi_b}, false, true},                       // skip with a filter
            {{0, {}, -1, -1}, {0, {}, 1, 1}, true, false},             // everything
        };
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            auto& c = cases[i];
            EXPECT_EQ(brute(c.lo, c.hi, c.lex, c.filtered), scan(c.lo, c.hi, c.filtered)) << desc << " case " << i;
        }
    }
}

// The executor leaves an open end untyped; a skip scan whose first column is
// open below still orders the row values it copies into its working key by
// the column's type (raw bytes of little-endian integers above 255 do not).
TEST_F(BtScan, SkipScanWithAnUntypedOpenLowEnd) {
    s = create_store(52, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    mc_free(get_btlet_info(1, s->store_no, 2));
    for (int i = 0; i < 400; i++) {
        auto r = lrow(1000 + i, cols(i, i * 37 % 400));
        ASSERT_EQ(0, btlet_insert(s, (BtLRow*)r.data(), kt, 2));
        rows.push_back({i, i * 37 % 400, 1000 + i, true});
    }
    KeyHolder l({0, TYPE_I4}, {Col(), i4(1)}, {-1, 0}), h({TYPE_I4, 0}, {i4(399), Col()}, {0, 1});
    XVector1K<long long> out;
    btlet_get_rowposs(s, l.key(), h.key(), 2, nullptr, out);
    auto got = vec(out);
    out.clear();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(brute({0, 1, -1, 0}, {399, {}, 0, 1}, false, false), got);
}

// A walk whose next leaf cannot be read fails, and the leaf it left is not
// released a second time on the way out.
TEST_F(BtScan, AWalkThatFailsOnTheNextLeafReleasesEachLeafOnce) {
    fill(false);
    Buffer* b = bt_lock_page(s, 1, LOCK_X);
    ASSERT_GT(bt_next(bt_blk(b)), 0);
    int16_t keep = bt_next(bt_blk(b));
    bt_next(bt_blk(b)) = (int16_t)bt_pages();  // past the chunk
    unlock_buff(b, 1, false);
    KeyHolder l = key({0, {}, -1, -1}), h = key({0, {}, 1, 1});
    XVector1K<long long> out;
    int before = se::trace_count("UNLK_BUF_ERR", "Not owned");
    EXPECT_THROW(btlet_get_rowposs(s, l.key(), h.key(), 2, nullptr, out), LMEx);
    clear_thd_error();
    out.clear();
    EXPECT_EQ(se::trace_count("UNLK_BUF_ERR", "Not owned"), before);
    b = bt_lock_page(s, 1, LOCK_X);
    bt_next(bt_blk(b)) = keep;
    unlock_buff(b, 1, false);
}

TEST_F(BtScan, RangesAppendAndTheLowRowIsNeverReturned) {
    s = create_store(51, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    mc_free(get_btlet_info(1, s->store_no, 1));
    uint16_t k1[1] = {TYPE_I4};
    for (int v : {1, 2, 3, 5}) {
        auto r = lrow(v * 10, {i4(v)});
        ASSERT_EQ(0, btlet_insert(s, (BtLRow*)r.data(), k1, 1));
    }
    XVector1K<long long> out;
    for (int v : {1, 3}) {
        KeyHolder l({TYPE_I4}, {i4(v)}), h({TYPE_I4}, {i4(v)});
        btlet_get_rowposs(s, l.key(), h.key(), 1, nullptr, out);
    }
    EXPECT_EQ((std::vector<int64_t>{10, 30}), vec(out));
    out.clear();
    KeyHolder l({TYPE_I4}, {i4(4)}), h({TYPE_I4}, {i4(9)});  // low between rows 3 and 5
    btlet_get_rowposs(s, l.key(), h.key(), 1, nullptr, out);
    EXPECT_EQ((std::vector<int64_t>{50}), vec(out));
    out.clear();
}

TEST_F(BtScan, EqualKeyScanStopsAtItsOwnPosition) {
    fill(false);
    for (int a = 0; a < 12; a += 5) {
        KeyHolder k({TYPE_I4}, {i4(a)});
        std::vector<int64_t> all;
        for (auto& e : rows)
            if (e.alive && e.a == a) all.push_back(e.pos);  // index order of equal a: by b, then insertion
        XVector1K<long long> out;
        EXPECT_EQ(0, btlet_get_rowposs(s, k.key(), 2, -5, out));
        auto got = vec(out);
        out.clear();
        std::vector<int64_t> sorted_got = got;
        std::sort(sorted_got.begin(), sorted_got.end());
        EXPECT_EQ(all, sorted_got);
        ASSERT_GT(got.size(), 3u);
        EXPECT_EQ(1, btlet_get_rowposs(s, k.key(), 2, got[3], out));
        EXPECT_EQ(std::vector<int64_t>(got.begin(), got.begin() + 3), vec(out));
        out.clear();
    }
}

TEST_F(BtScan, BatchedLookUpReleasesItsCacheEvery32Keys) {
    fill(true);
    std::vector<KeyHolder> holders;
    std::mt19937 rnd(11);
    for (int i = 0; i < 33; i++) {
        std::optional<int> b;
        if (i % 7) b = (int)(rnd() % 15);
        holders.push_back(key({(int)(rnd() % 12), b}));
    }
    std::vector<Key*> keys;
    std::vector<int64_t> want;
    for (auto& h : holders) {
        keys.push_back(h.key());
        std::vector<int64_t> one;
        for (auto& e : rows) {
            bool eqb = h.key()->cells[1].val->flags & VAR_NOT_NULL
                           ? e.b && memcmp(&*e.b, var_data(h.key()->cells[1].val), 4) == 0
                           : !e.b;
            int32_t a;
            memcpy(&a, var_data(h.key()->cells[0].val), 4);
            if (e.alive && e.a == a && eqb) one.push_back(e.pos);
        }
        want.insert(want.end(), one.begin(), one.end());  // equal keys: insertion order
    }
    int64_t before = bt_batch_releases;
    XVector1K<long long> out;
    btlet_get_rowposs(s, keys.data(), 0, 33, 2, out);
    EXPECT_EQ(2, bt_batch_releases - before);
    EXPECT_EQ(want, vec(out));
    out.clear();
}

}  // namespace

namespace {

// The key columns of every live row, in index order (the descending column
// reversed, NULL after every value), whatever the leaves it spans.
TEST_F(BtScan, EveryKeyInIndexOrder) {
    for (bool desc : {false, true}) {
        SCOPED_TRACE(desc);
        rows.clear();
        ASSERT_NO_FATAL_FAILURE(fill(desc));
        using K = std::pair<int, std::optional<int>>;
        std::vector<K> got;
        btlet_each_key(
            s, 2,
            [](void* arg, const char** vals, const int* lens) {
                int a, b;
                EXPECT_EQ(lens[0], 4);
                memcpy(&a, vals[0], 4);
                std::optional<int> bv;
                if (vals[1]) {
                    memcpy(&b, vals[1], 4);
                    bv = b;
                }
                ((std::vector<K>*)arg)->push_back({a, bv});
            },
            &got);
        std::vector<K> want;
        for (auto& e : rows)
            if (e.alive) want.push_back({e.a, e.b});
        auto order = [&](const K& x, const K& y) {
            if (x.first != y.first) return x.first < y.first;
            return cmp(1, x.second, 0, y.second) < 0;
        };
        std::stable_sort(want.begin(), want.end(), order);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), order));
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        se::close_db();
        se::open_db();
        install_types();
    }
}

}  // namespace
