// R-tree let stores on one node: the first leaf, the 40 and 39 free-byte
// limits, root growth, identical points split into two pages, the 47
// refusal that changes nothing, a search and deletes against brute force
// over many random boxes, the rectangle lists, the replay of records 55 to
// 61 onto wiped pages (twice, giving the same pages), malformed records,
// the copy side of operations 41 to 44 giving the major copy's pages, and
// the let split: the division of a let's subtrees, the rebuild of the
// non-leaf levels, and a full let split again and again keeping every
// entry.
#include "tests/storage/bt_env.h"

#include <map>
#include <random>
#include <set>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "storage/index/btlet_int.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/rtlet.h"
#include "storage/store.h"

using namespace bt;

namespace {

int rec_type(const std::vector<uint8_t>& b) { return b[0] | b[1] << 8; }

struct RtLet : testing::Test {
    Store* s = nullptr;
    void SetUp() override {
        se::open_db();
        s = create_store(5, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    }
    void TearDown() override { se::close_db(); }
    int ins(double x1, double y1, double x2, double y2, long long pos) {
        RtLRow e{Rect{x1, y1, x2, y2}, pos};
        return rtlet_insert(s, &e);
    }
    int del(const Rect& r, long long pos) {
        RtLRow e{r, pos};
        return rtlet_delete(s, &e);
    }
    std::vector<int64_t> search(std::vector<Rect> q) {
        XVector1K<long long> out;
        rtlet_get_rowposs(s, (int)q.size(), q.data(), out);
        auto v = vec(out);
        std::sort(v.begin(), v.end());
        return v;
    }
    Block* hdr(int16_t p, std::vector<char>& keep) {
        keep = page_img(s, p);
        return (Block*)keep.data();
    }
};

TEST_F(RtLet, FirstLeafFreeByteLimitsAndRootGrowth) {
    EXPECT_EQ(-1, s->root_blk_no);
    EXPECT_EQ((std::vector<int64_t>{}), search({Rect{0, 0, 1, 1}}));
    ASSERT_EQ(0, ins(1, 1, 2, 2, 7));
    EXPECT_EQ(0, s->root_blk_no);
    std::vector<char> img;
    Block* b = hdr(0, img);
    EXPECT_EQ(RT_LEAF, b->blk_kind & 0x7F);
    EXPECT_EQ(1, b->tup_num);
    EXPECT_EQ(g_blk_size - 64, b->free_size);
    // A leaf with more than 39 free bytes takes the entry; once it has 39
    // or fewer the next one splits it into two leaves under a new root.
    int cap = (g_blk_size - RT_HDR) / RT_LENT;
    for (int i = 1; i < cap; i++) ASSERT_EQ(0, ins(i, i, i + 1, i + 1, 7 + i));
    b = hdr(0, img);
    EXPECT_EQ(cap, b->tup_num);
    EXPECT_EQ(0, s->root_blk_no);
    int free_now = b->free_size;
    EXPECT_LE(free_now, 39);
    ASSERT_EQ(0, ins(5000, 5000, 5001, 5001, 99999));
    EXPECT_EQ(2, s->root_blk_no);
    EXPECT_EQ(2, s->hot_blk_no);
    Block* root = hdr(2, img);
    EXPECT_EQ(RT_NODE, root->blk_kind & 0x7F);
    EXPECT_EQ(2, root->tup_num);
    std::vector<char> l, r;
    EXPECT_GT(hdr(0, l)->tup_num, 0);
    EXPECT_GT(hdr(1, r)->tup_num, 0);
    EXPECT_EQ(cap + 1, hdr(0, l)->tup_num + hdr(1, r)->tup_num);
    EXPECT_EQ((uint32_t)cap + 1, rtlet_get_irow_num(s));
    // Edges meet (closed intervals); an entry meeting two rectangles is
    // answered once.
    EXPECT_EQ((std::vector<int64_t>{7, 8, 9}), search({Rect{2, 2, 2, 2}}));
    EXPECT_EQ((std::vector<int64_t>{99999}), search({Rect{5001, 5001, 6000, 6000}, Rect{4000, 4000, 5000.5, 5000.5}}));
}

// ---- let split ----

// Writes page blk of st by hand: its kind and entries (a box and, on a
// leaf, the row position; on a non-leaf page, the child block).
void put_page(Store* st, int16_t blk, int kind, const std::vector<std::pair<Rect, int64_t>>& ents) {
    Buffer* buf = bt_lock_page(st, blk, LOCK_X, LBF_NEW);
    Block* b = (Block*)buf->frame;
    uint8_t enc = b->encryptor_id;
    memset(b, 0, (size_t)g_blk_size);
    b->encryptor_id = enc;
    b->blk_kind = (uint8_t)kind;
    int es = kind == RT_LEAF ? RT_LENT : RT_NENT;
    char* at = (char*)b + RT_HDR;
    for (auto& e : ents) {
        memcpy(at, &e.first, 32);
        if (kind == RT_LEAF) memcpy(at + 32, &e.second, 8);
        else wr16(at + 32, (int16_t)e.second);
        at += es;
    }
    b->tup_num = (uint16_t)ents.size();
    b->free_size = (uint16_t)(g_blk_size - RT_HDR - (int)ents.size() * es);
    unlock_buff(buf, 1, true);
    if (st->hot_blk_no < blk) st->hot_blk_no = blk;
}

GStore major_record(Store* st, uint32_t gsto) {
    GStore g{};
    g.gsto_no = gsto;
    g.node_ids[0] = (uint16_t)my_node_id;
    g.store_nos[0] = st->store_no;
    gs_set_copy_num(g, 1);
    gs_set_state(g, 0, COPY_MAJOR);
    return g;
}

std::set<int16_t> group_set(const short* g, int n) {
    EXPECT_EQ(-1, g[n]);
    return std::set<int16_t>(g, g + n);
}

// The root's entries are divided when it holds more than 3, else those of
// its children; seeds of greatest cost, growth decides, three fifths at
// most per group.
TEST_F(RtLet, LetSplitGroupsFollowSeedsGrowthAndShare) {
    auto near = [](double at) { return Rect{at, at, at + 1, at + 1}; };
    // Six leaves, three near the origin and three near (100, 100), under
    // two nodes under a root of two entries.
    for (int16_t i = 0; i < 6; i++) put_page(s, i, RT_LEAF, {{near(i < 3 ? i : 100 + i), i + 1}});
    put_page(s, 6, RT_NODE, {{near(0), 0}, {near(104), 4}, {near(1), 1}});
    put_page(s, 7, RT_NODE, {{near(103), 3}, {near(2), 2}, {near(105), 5}});
    put_page(s, 8, RT_NODE, {{Rect{0, 0, 3, 3}, 6}, {Rect{103, 103, 106, 106}, 7}});
    s->root_blk_no = 8;
    short g1[16], g2[16];
    int c1 = 0, c2 = 0;
    rtlet_split_blks(s, g1, c1, g2, c2);
    EXPECT_EQ((std::set<int16_t>{0, 1, 2}), group_set(g1, c1));
    EXPECT_EQ((std::set<int16_t>{3, 4, 5}), group_set(g2, c2));
    short out[16];
    int n = 0;
    collect_blknos(s, 8, out, n, 2);
    EXPECT_EQ((std::vector<short>{0, 4, 1, 3, 2, 5}), std::vector<short>(out, out + n));
    // A root of five entries, four of them near its first: the share (5 *
    // 3 / 5 = 3) sends the fourth near one to the other group.
    put_page(s, 9, RT_NODE, {{near(0), 0}, {near(1), 1}, {near(2), 2}, {near(3), 3}, {near(200), 4}});
    s->root_blk_no = 9;
    rtlet_split_blks(s, g1, c1, g2, c2);
    EXPECT_EQ((std::set<int16_t>{0, 1, 2}), group_set(g1, c1));
    EXPECT_EQ((std::set<int16_t>{3, 4}), group_set(g2, c2));
    // Identical boxes: the first and the last entry seed the groups.
    put_page(s, 10, RT_NODE, {{near(5), 0}, {near(5), 1}, {near(5), 2}, {near(5), 3}});
    s->root_blk_no = 10;
    rtlet_split_blks(s, g1, c1, g2, c2);
    EXPECT_GT(c1, 0);
    EXPECT_GT(c2, 0);
    EXPECT_EQ(4, c1 + c2);
    EXPECT_TRUE(group_set(g2, c2).count(3));
    // A damaged root naming one child more times than the chunk has pages
    // (a 1 MB chunk: 128 pages, fewer than a page's 240 entries) is 329:
    // the groups (one chunk's pages + 1 each) never overrun.
    struct Chunk {
        int64_t was = g_chunk_size;
        ~Chunk() { g_chunk_size = was; }
    } keep;
    g_chunk_size = 1 << 20;
    int over = (g_blk_size - RT_HDR) / RT_NENT;
    ASSERT_GT(over * 3 / 5, bt_pages());
    std::vector<std::pair<Rect, int64_t>> same(over, {near(1), 0});
    put_page(s, 11, RT_NODE, same);
    s->root_blk_no = 11;
    std::vector<short> w1(bt_pages() + 1), w2(bt_pages() + 1);
    EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { rtlet_split_blks(s, w1.data(), c1, w2.data(), c2); }));
}

// The non-leaf build over one leaf makes it the root without new pages;
// over many leaves it makes the level after them, each box the cover of
// the entries below it and nothing more (not the origin).
TEST_F(RtLet, NonLeafRebuildOverOneAndManyLeaves) {
    put_page(s, 0, RT_LEAF, {{Rect{5, 5, 6, 6}, 1}});
    rtlet_rebuild_nlblks(s, 1, true);
    EXPECT_EQ(0, s->root_blk_no);
    EXPECT_EQ(0, s->hot_blk_no);
    EXPECT_EQ((std::vector<int64_t>{1}), search({Rect{5, 5, 5, 5}}));
    int leaves = 20;
    for (int16_t i = 0; i < leaves; i++) put_page(s, i, RT_LEAF, {{Rect{10.0 + i, 20, 11.0 + i, 21}, 100 + i}});
    size_t mark = st::redo_log.size();
    rtlet_rebuild_nlblks(s, leaves, true);
    EXPECT_EQ(leaves, s->root_blk_no);
    EXPECT_EQ(leaves, s->hot_blk_no);
    EXPECT_EQ(2u, st::redo_log.size() - mark);  // the root logged whole, then the store control
    std::vector<char> img;
    Block* root = hdr(s->root_blk_no, img);
    EXPECT_EQ(RT_NODE, root->blk_kind & 0x7F);
    EXPECT_EQ(leaves, root->tup_num);
    for (int i = 0; i < leaves; i++) {
        Rect r;
        memcpy(&r, (char*)root + RT_HDR + i * RT_NENT, 32);
        EXPECT_EQ(10.0 + i, r.xmin) << i;
        EXPECT_EQ(20, r.ymin) << i;
        EXPECT_EQ(11.0 + i, r.xmax) << i;
        EXPECT_EQ(21, r.ymax) << i;
    }
    EXPECT_EQ((uint32_t)leaves, rtlet_get_irow_num(s));
    EXPECT_EQ((std::vector<int64_t>{100 + 7}), search({Rect{17.5, 20.5, 17.5, 20.5}}));
}

// A full let split into two stores, and the second split again when it
// fills: every entry is in exactly one let, each let answers searches as
// brute force over its own entries, and both take inserts.
TEST_F(RtLet, AFullLetSplitsIntoTwoLetsKeepingEveryEntry) {
    std::mt19937 g(5);
    std::uniform_real_distribution<double> d(0, 1000);
    std::map<int64_t, Rect> all;
    Store* cur = s;
    uint32_t next_gsto = 6;
    std::vector<Store*> lets;
    int64_t pos = 0;
    for (int round = 0; round < 3; round++) {
        int rc = 0;
        while (rc == 0) {
            double x = d(g), y = d(g);
            RtLRow e{Rect{x, y, x + d(g) / 100, y + d(g) / 100}, ++pos};
            rc = rtlet_insert(cur, &e);
            if (rc == 0) all[pos] = e.r;
        }
        ASSERT_EQ(BT_FULL, rc);
        Store* lo = create_store(next_gsto, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        Store* up = create_store(next_gsto + 1, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        GStore glo = major_record(lo, next_gsto), gup = major_record(up, next_gsto + 1);
        size_t mark = st::redo_log.size();
        Rtlet* let = split_rtlet(1, cur->store_no, glo, gup);
        EXPECT_GT(st::redo_log.size(), mark);
        EXPECT_EQ(next_gsto + 1, let->gsto_no);
        EXPECT_EQ(RTLET_LEN, let->len);
        mc_free(let);
        uint32_t nlo = rtlet_get_irow_num(lo), nup = rtlet_get_irow_num(up);
        EXPECT_GT(nlo, 0u);
        EXPECT_GT(nup, 0u);
        EXPECT_EQ(nlo + nup, rtlet_get_irow_num(cur));
        // The old store, still the major copy until the split is saved,
        // takes no insert (47) and no delete (47) any more: either would be
        // lost with it, or leave a ghost in the new lets.
        uint32_t old_n = rtlet_get_irow_num(cur);
        RtLRow late{Rect{1, 1, 1, 1}, 999999};
        EXPECT_EQ(BT_FULL, rtlet_insert(cur, &late));
        RtLRow gone{all.begin()->second, all.begin()->first};
        EXPECT_EQ(BT_FULL, rtlet_delete(cur, &gone));
        EXPECT_EQ(old_n, rtlet_get_irow_num(cur));
        EXPECT_LT(lo->hot_blk_no, bt_pages() - 10);
        EXPECT_LT(up->hot_blk_no, bt_pages() - 10);
        if (cur != s) lets.pop_back();
        lets.push_back(lo);
        lets.push_back(up);
        cur = up;
        next_gsto += 2;
    }
    // Every entry once, in one let; searches as brute force over the lets.
    std::multiset<int64_t> seen;
    for (Store* l : lets) {
        XVector1K<long long> out;
        Rect every{-1, -1, 3000, 3000};
        rtlet_get_rowposs(l, 1, &every, out);
        for (int i = 0; i < out.count; i++) seen.insert(out[i]);
    }
    EXPECT_EQ(all.size(), seen.size());
    EXPECT_EQ(all.size(), std::set<int64_t>(seen.begin(), seen.end()).size());
    for (int q = 0; q < 200; q++) {
        double x = d(g), y = d(g);
        Rect r{x, y, x + 40, y + 40};
        std::vector<int64_t> want, got;
        for (auto& e : all)
            if (rect_meets(e.second, r)) want.push_back(e.first);
        for (Store* l : lets) {
            XVector1K<long long> out;
            rtlet_get_rowposs(l, 1, &r, out);
            for (int i = 0; i < out.count; i++) got.push_back(out[i]);
        }
        std::sort(got.begin(), got.end());
        ASSERT_EQ(want, got) << q;
    }
    for (Store* l : lets) {
        RtLRow e{Rect{1, 1, 2, 2}, ++pos};
        EXPECT_EQ(BT_OK, rtlet_insert(l, &e));
    }
}

TEST_F(RtLet, IdenticalPointsSplitIntoTwoNonEmptyPages) {
    int cap = (g_blk_size - RT_HDR) / RT_LENT;
    for (int i = 0; i <= cap; i++) ASSERT_EQ(0, ins(3, 3, 3, 3, i + 1));
    std::vector<char> a, b;
    EXPECT_GT(hdr(0, a)->tup_num, 0);
    EXPECT_GT(hdr(1, b)->tup_num, 0);
    EXPECT_EQ((size_t)cap + 1, search({Rect{3, 3, 3, 3}}).size());
    EXPECT_EQ((std::vector<int64_t>{}), search({Rect{3.5, 3, 4, 4}}));
}

TEST_F(RtLet, AFullLetRefusesASplitAndChangesNothing) {
    int i = 0;
    std::mt19937 g(7);
    std::uniform_real_distribution<double> d(0, 1000);
    while (s->hot_blk_no < bt_pages() - 10) {
        double x = d(g), y = d(g);
        ASSERT_EQ(0, ins(x, y, x + 1, y + 1, ++i)) << i;
    }
    // Inserts go on until one needs a split.
    int rc = 0;
    for (int k = 0; k < 100000 && rc == 0; k++) {
        double x = d(g), y = d(g);
        size_t mark = st::redo_log.size();
        int16_t hot = s->hot_blk_no;
        uint64_t lsn = s->lsn;
        rc = ins(x, y, x + 1, y + 1, ++i);
        if (rc) {
            EXPECT_EQ(BT_FULL, rc);
            EXPECT_EQ(mark, st::redo_log.size());
            EXPECT_EQ(hot, s->hot_blk_no);
            EXPECT_EQ(lsn, s->lsn);
        }
    }
    EXPECT_EQ(BT_FULL, rc);
    EXPECT_EQ((size_t)i - 1, search({Rect{-1, -1, 2000, 2000}}).size());
    set_state_bits(s, COPY_COPY);
    EXPECT_EQ(BT_NOT_MAJOR, ins(1, 1, 2, 2, 5));
    set_state_bits(s, COPY_MAJOR);
}

// Many random boxes, points and lines, inserted and deleted: every search
// answers what a scan of the live entries gives.
TEST_F(RtLet, SearchAndDeletesEqualBruteForce) {
    std::mt19937 g(11);
    std::uniform_real_distribution<double> d(-500, 500), w(0, 30);
    std::vector<RtLRow> live;
    long long next = 1;
    auto check = [&](int rounds) {
        for (int q = 0; q < rounds; q++) {
            int n = 1 + (int)(g() % 3);
            std::vector<Rect> rs;
            for (int k = 0; k < n; k++) {
                double x = d(g), y = d(g);
                rs.push_back(Rect{x, y, x + w(g) * 3, y + w(g) * 3});
            }
            std::vector<int64_t> want;
            for (auto& e : live)
                for (auto& r : rs)
                    if (rect_meets(e.r, r)) {
                        want.push_back(e.rowpos);
                        break;
                    }
            std::sort(want.begin(), want.end());
            ASSERT_EQ(want, search(rs)) << q;
        }
    };
    for (int i = 0; i < 12000; i++) {
        double x = d(g), y = d(g);
        int shape = (int)(g() % 4);
        double wx = shape == 0 ? 0 : w(g), wy = shape == 1 ? 0 : w(g);
        RtLRow e{Rect{x, y, x + wx, y + wy}, next++};
        if (shape == 3 && !live.empty()) e.r = live[g() % live.size()].r;  // duplicates
        ASSERT_EQ(0, rtlet_insert(s, &e));
        live.push_back(e);
        if (i % 3 == 2) {
            size_t at = g() % live.size();
            ASSERT_EQ(BT_OK, del(live[at].r, live[at].rowpos));
            EXPECT_EQ(BT_NOT_FOUND, del(live[at].r, live[at].rowpos));
            live.erase(live.begin() + (long)at);
        }
        if (i % 2000 == 1999) ASSERT_NO_FATAL_FAILURE(check(50));
    }
    ASSERT_NO_FATAL_FAILURE(check(300));
    EXPECT_EQ(live.size(), (size_t)rtlet_get_irow_num(s));
    EXPECT_EQ(live.size(), search({Rect{-1e300, -1e300, 1e300, 1e300}}).size());
    std::vector<char> img;
    EXPECT_EQ(RT_NODE, hdr(s->root_blk_no, img)->blk_kind & 0x7F);
    // The let record carries the root's box.
    Rtlet* let = get_rtlet_info(1, s->store_no);
    EXPECT_EQ(RTLET_LEN, let->len);
    EXPECT_LE(let->bound.xmin, -400);
    EXPECT_GE(let->bound.xmax, 400);
    mc_free(let);
}

TEST_F(RtLet, RectangleLists) {
    auto list = [](std::vector<Rect> v) {
        Rect* r = (Rect*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Rect) * std::max<size_t>(v.size(), 1)));
        memcpy(r, v.data(), sizeof(Rect) * v.size());
        return r;
    };
    Rect* out = nullptr;
    Rect* b = list({{0, 0, 1, 1}});
    EXPECT_EQ(1, rects_union(0, nullptr, 1, b, &out));
    EXPECT_EQ(b, out);  // the other list unchanged
    Rect* a = out;
    EXPECT_EQ(3, rects_union(1, a, 2, list({{2, 2, 3, 3}, {4, 4, 5, 5}}), &out));
    EXPECT_EQ(4, out[2].xmin);
    // The intersection takes every pair (a row in any of them matches both
    // sides) and drops the empty ones.
    int n = rects_inter(3, out, 2, list({{0.5, 0.5, 9, 9}, {9, 9, 10, 10}}), &out);
    ASSERT_EQ(3, n);
    EXPECT_EQ(0.5, out[0].xmin);
    EXPECT_EQ(1, out[0].xmax);
    EXPECT_EQ(2, out[1].xmin);
    EXPECT_EQ(5, out[2].xmax);
    EXPECT_EQ(0, rects_inter(1, out, 1, list({{7, 7, 8, 8}}), &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, rects_inter(0, nullptr, 1, list({{7, 7, 8, 8}}), &out));
}

// ---- replay ----

typedef int (*Fn)(void*);
const Fn replay_fns[] = {redo_rtree_init,   redo_rtree_root,  redo_rtree_set_bound, redo_rtree_prow_insert,
                         redo_rtree_insert, redo_rtree_split, redo_rtree_del};

TEST_F(RtLet, RecordsReplayedTwiceOntoWipedPagesGiveTheSamePages) {
    std::mt19937 g(5);
    std::uniform_real_distribution<double> d(0, 1000);
    std::vector<RtLRow> live;
    for (int i = 0; i < 6000; i++) {
        double x = d(g), y = d(g);
        RtLRow e{Rect{x, y, x + 2, y + 1}, i + 1};
        ASSERT_EQ(0, rtlet_insert(s, &e));
        live.push_back(e);
        if (i % 4 == 0) ASSERT_EQ(0, del(live[i / 2].r, live[i / 2].rowpos));
    }
    int16_t pages = s->hot_blk_no, root = s->root_blk_no;
    uint64_t lsn = s->lsn;
    std::vector<std::vector<char>> pages_live;
    for (int16_t p = 0; p <= pages; p++) pages_live.push_back(page_img(s, p));
    std::vector<std::vector<uint8_t>> recs;
    std::set<int> seen;
    for (auto& r : st::redo_log) {
        int t = rec_type(r.body);
        if (t >= 55 && t <= 61 && rdu32(r.body.data() + 16) == s->store_no) recs.push_back(r.body), seen.insert(t);
    }
    EXPECT_EQ((std::set<int>{55, 56, 57, 58, 59, 60, 61}), seen);
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0) {
            for (int16_t p = 0; p <= pages; p++) {
                Buffer* buf = bt_lock_page(s, p, LOCK_X, LBF_NEW);
                memset(buf->frame, 0, (size_t)g_blk_size);
                unlock_buff(buf, 1, true);
            }
            s->hot_blk_no = -1;
            s->root_blk_no = -1;
            s->lsn = 0;
        }
        for (auto& r : recs) ASSERT_EQ(1, replay_fns[rec_type(r) - 55](r.data()));
        EXPECT_EQ(pages, s->hot_blk_no);
        EXPECT_EQ(root, s->root_blk_no);
        EXPECT_EQ(lsn, s->lsn);
        for (int16_t p = 0; p <= pages; p++)
            ASSERT_EQ(pages_live[p], page_img(s, p)) << "pass " << pass << " page " << p;
    }
}

TEST_F(RtLet, ReplayCases) {
    ASSERT_EQ(0, ins(1, 1, 2, 2, 1));
    // 59 twice applies once; a 59 after the 55 of its page is applied.
    BtRedo r59(59, s->lsn + 1, s->store_no, 64);
    wr16(r59.p + 20, 0);
    wr16(r59.p + 22, 1);
    RtLRow e{Rect{5, 5, 6, 6}, 42};
    memcpy(r59.p + 24, &e, RT_LENT);
    ASSERT_EQ(1, redo_rtree_insert(r59.p));
    ASSERT_EQ(1, redo_rtree_insert(r59.p));
    std::vector<char> img;
    EXPECT_EQ(2, hdr(0, img)->tup_num);
    BtRedo r55(55, 1, s->store_no, 64);
    RtLRow first{Rect{1, 1, 2, 2}, 1};
    memcpy(r55.p + 22, &first, RT_LENT);
    ASSERT_EQ(1, redo_rtree_init(r55.p));
    EXPECT_EQ(1, hdr(0, img)->tup_num);
    ASSERT_EQ(1, redo_rtree_insert(r59.p));
    EXPECT_EQ((std::vector<int64_t>{1, 42}), search({Rect{0, 0, 9, 9}}));
    // 57 at slot 3 of a non-leaf page changes bytes 24 + 3 * 34 to + 31.
    BtRedo r56(56, 10, s->store_no, 92);
    wr16(r56.p + 20, 5);
    wr16(r56.p + 54, 0);
    wr16(r56.p + 88, 0);
    ASSERT_EQ(1, redo_rtree_root(r56.p));
    for (int16_t slot = 2; slot < 4; slot++) {
        BtRedo r58(58, 10 + slot, s->store_no, 60);
        wr16(r58.p + 20, 5);
        wr16(r58.p + 22, slot);
        ASSERT_EQ(1, redo_rtree_prow_insert(r58.p));
    }
    auto before = page_img(s, 5);
    BtRedo r57(57, 20, s->store_no, 56);
    wr16(r57.p + 20, 5);
    wr16(r57.p + 22, 3);
    Rect nr{-1, -2, 3, 4};
    memcpy(r57.p + 24, &nr, 32);
    ASSERT_EQ(1, redo_rtree_set_bound(r57.p));
    auto after = page_img(s, 5);
    for (int i = 0; i < g_blk_size; i++) {
        bool in = i >= 24 + 3 * 34 && i < 24 + 3 * 34 + 32;
        if (i < 8) continue;  // the change number
        if (in)
            EXPECT_EQ(((char*)&nr)[i - (24 + 3 * 34)], after[i]) << i;
        else
            EXPECT_EQ(before[i], after[i]) << i;
    }
    // A record of a store this node does not have answers 0.
    BtRedo gone(59, 5, 999999, 64);
    EXPECT_EQ(0, redo_rtree_insert(gone.p));
}

TEST_F(RtLet, MalformedRecordsAreStoreErrors) {
    ASSERT_EQ(0, ins(1, 1, 2, 2, 1));
    auto rec = [&](uint16_t type, int len, int16_t blk, int16_t slot) {
        BtRedo r(type, 900, s->store_no, len);
        wr16(r.p + 20, blk);
        wr16(r.p + 22, slot);
        return std::vector<uint8_t>(r.p, r.p + r.len);
    };
    std::vector<std::vector<uint8_t>> bad = {
        rec(55, 64, 3000, 0),   // block beyond the chunk
        rec(57, 56, 0, 0),      // a set-bound on a leaf
        rec(58, 60, 0, 0),      // a non-leaf entry on a leaf
        rec(59, 64, 0, 5),      // slot beyond the entry count
        rec(61, 24, 0, 1),      // slot beyond the entry count
        rec(60, 128, 0, 100),   // an image whose length disagrees with its header
        rec(60, 28, 0, 3),      // an image shorter than a page header
    };
    std::vector<uint8_t> root = rec(56, 92, 0, 0);
    wr16(root.data() + 88, 3000);  // a child beyond the chunk
    bad.push_back(root);
    std::vector<uint8_t> img = rec(60, 64, 0, 24);
    img[24 + 10] = 99;  // a kind that is not the R-tree's
    bad.push_back(img);
    auto before = page_img(s, 0);
    for (size_t i = 0; i < bad.size(); i++)
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { replay_fns[rec_type(bad[i]) - 55](bad[i].data()); })) << i;
    EXPECT_EQ(before, page_img(s, 0));
}

// ---- the copy side ----

// The payloads of operations 41 to 44 as the major copy's senders would
// make them from the changes of one insert, read off its redo records: a
// first leaf (55), a leaf entry (59), a widened box on the descent (57 on
// its own), a split (a group: its first image is the leaf, its 57s the
// parents it changed, lowest first).
struct Msg {
    int op;
    std::vector<char> p;
};
std::vector<Msg> messages_of(const std::vector<std::vector<uint8_t>>& recs, const RtLRow& e) {
    std::vector<Msg> out;
    auto put = [](std::vector<char>& v, const void* x, size_t n) { v.insert(v.end(), (const char*)x, (const char*)x + n); };
    bool in_group = false;
    int16_t leaf = -1;
    std::vector<int32_t> parents;
    for (auto& r : recs) {
        int t = rec_type(r);
        const uint8_t* b = r.data();
        if (t == 84) {
            in_group = true;
            leaf = -1;
            parents.clear();
            continue;
        }
        if (t == 85) {
            Msg m{44, {}};
            std::vector<int32_t> path = {-1, -1};
            for (size_t i = parents.size(); i >= 2; i -= 2) path.push_back(parents[i - 2]), path.push_back(parents[i - 1]);
            int32_t n = (int32_t)path.size();
            uint16_t bytes = (uint16_t)(4 * n), L = RT_LENT;
            put(m.p, &n, 4);
            put(m.p, &bytes, 2);
            put(m.p, path.data(), bytes);
            put(m.p, &leaf, 2);
            put(m.p, &L, 2);
            put(m.p, &e, RT_LENT);
            put(m.p, b + 8, 8);
            out.push_back(m);
            in_group = false;
            continue;
        }
        if (in_group) {
            if (t == 60 && leaf < 0) leaf = rd16(b + 20);
            if (t == 57) parents.push_back(rd16(b + 20)), parents.push_back(rd16(b + 22));
            continue;
        }
        Msg m{t == 55 ? 41 : t == 59 ? 42 : 43, {}};
        put(m.p, b + 20, 2);
        if (t != 55) put(m.p, b + 22, 2);
        uint16_t L = t == 57 ? 32 : RT_LENT;
        put(m.p, &L, 2);
        put(m.p, b + (t == 55 ? 22 : 24), L);
        put(m.p, b + 8, 8);
        out.push_back(m);
    }
    return out;
}

TEST_F(RtLet, CopySideMessagesGiveTheMajorCopysPages) {
    Store* copy = create_store(6, STYPE_ROWS, COPY_COPY, 0, 0, 0, se::data1->id);
    std::mt19937 g(3);
    std::uniform_real_distribution<double> d(0, 1000);
    int sent[45] = {};
    for (int i = 0; i < 5000; i++) {
        double x = d(g), y = d(g);
        RtLRow e{Rect{x, y, x + 3, y + 2}, i + 1};
        size_t mark = st::redo_log.size();
        ASSERT_EQ(0, rtlet_insert(s, &e));
        std::vector<std::vector<uint8_t>> recs;
        for (size_t j = mark; j < st::redo_log.size(); j++) {
            auto& b = st::redo_log[j].body;
            int t = rec_type(b);
            if (t == 84 || t == 85 || (t >= 55 && t <= 61 && rdu32(b.data() + 16) == s->store_no)) recs.push_back(b);
        }
        for (auto& m : messages_of(recs, e)) {
            sent[m.op]++;
            on_sync_rtlet(m.op, copy->store_no, m.p.data(), (int)m.p.size());
        }
    }
    EXPECT_TRUE(sent[41] && sent[42] && sent[43] && sent[44]);
    ASSERT_EQ(s->hot_blk_no, copy->hot_blk_no);
    ASSERT_EQ(s->root_blk_no, copy->root_blk_no);
    EXPECT_EQ(s->lsn, copy->lsn);
    for (int16_t p = 0; p <= s->hot_blk_no; p++) ASSERT_EQ(page_img(s, p), page_img(copy, p)) << p;

    // A message to the major copy is ignored; malformed ones are 329 and
    // change nothing.
    auto before = page_img(s, s->root_blk_no);
    Rect wide{-9, -9, 9999, 9999};
    on_sync_rt_set_bound(s->store_no, s->root_blk_no, 0, &wide, 1);
    EXPECT_EQ(before, page_img(s, s->root_blk_no));
    auto copy_root = page_img(copy, copy->root_blk_no);
    std::vector<char> short_init(10, 0), bad_len(52, 0), bad_path(60, 0), bad_slot(46, 0);
    wr16(bad_len.data() + 2, 39);
    wr32(bad_path.data(), 3);
    wr16(bad_path.data() + 4, 12);
    wr16(bad_slot.data(), copy->root_blk_no);
    wr16(bad_slot.data() + 2, 500);
    wr16(bad_slot.data() + 4, 32);
    struct Bad {
        int op;
        std::vector<char>* p;
    } bad[] = {{41, &short_init}, {41, &bad_len}, {44, &bad_path}, {43, &bad_slot}, {40, &short_init}};
    for (auto& b : bad)
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { on_sync_rtlet(b.op, copy->store_no, b.p->data(), (int)b.p->size()); }))
            << b.op;
    // A second first leaf on a copy that has one.
    RtLRow e{Rect{1, 1, 2, 2}, 1};
    EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { on_sync_rt_init(copy->store_no, 0, &e, 1); }));
    EXPECT_EQ(copy_root, page_img(copy, copy->root_blk_no));
}

}  // namespace
