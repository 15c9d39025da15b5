// B-tree let stores: the empty tree, insert and the page split shapes with
// their redo groups, the full let, copies, delete, the insert's start at a
// hinted leaf, and the replay of the records onto wiped pages (and the
// refusal of malformed records).
#include "tests/storage/bt_env.h"

#include <map>
#include <set>

#include "runtime/err_names.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "transaction/redo.h"

using namespace bt;

namespace {

struct BtLet : testing::Test {
    Store* s = nullptr;
    uint16_t kt_i4[2] = {TYPE_I4, TYPE_I4};
    uint16_t kt_chr[1] = {TYPE_CHAR};
    void SetUp() override {
        se::open_db();
        install_types();
        s = new_store(77);
    }
    void TearDown() override { se::close_db(); }
    Store* new_store(uint32_t gsto) {
        Store* st = create_store(gsto, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        mc_free(get_btlet_info(1, st->store_no, 1));
        return st;
    }
    int ins(Store* st, int64_t pos, const std::vector<Col>& cols, uint16_t* kt) {
        auto r = lrow(pos, cols);
        return btlet_insert(st, (BtLRow*)r.data(), kt, (uint8_t)cols.size());
    }
    int del(Store* st, int64_t pos, const std::vector<Col>& cols, uint16_t* kt, bool in_full = false) {
        auto r = lrow(pos, cols);
        return btlet_delete(st, (BtLRow*)r.data(), kt, (uint8_t)cols.size(), in_full);
    }
    // The groups registered since mark, as lists of record types.
    std::vector<std::vector<int>> groups(size_t mark) {
        std::vector<std::vector<int>> out;
        std::vector<int>* cur = nullptr;
        for (size_t i = mark; i < st::redo_log.size(); i++) {
            int t = st::redo_log[i].body[0] | st::redo_log[i].body[1] << 8;
            if (t == 84) {
                out.push_back({});
                cur = &out.back();
            } else if (t == 85) {
                cur = nullptr;
            } else if (cur) {
                cur->push_back(t);
            }
        }
        return out;
    }
};

std::string big_key(int i, int size) {
    char head[16];
    snprintf(head, sizeof head, "%08d", i);
    std::string k(head);
    k.resize((size_t)size, 'x');
    return k;
}

TEST_F(BtLet, EmptyLetHasARootOverOneLeafAndNoLowKey) {
    Btlet* rec = get_btlet_info(1, s->store_no, 1);
    EXPECT_EQ(77u, rd32(rec));
    EXPECT_EQ(8, rd16((char*)rec + 4));
    EXPECT_EQ(0, rd16((char*)rec + 6));
    mc_free(rec);
    EXPECT_EQ(1, s->hot_blk_no);
    EXPECT_EQ(0, s->ov_blk_no);
    auto p0 = page_img(s, 0), p1 = page_img(s, 1);
    EXPECT_EQ(BT_NODE_OF_LEAVES, p0[10]);
    EXPECT_EQ(BT_LEAF, p1[10]);
    Block* b0 = (Block*)p0.data();
    Block* b1 = (Block*)p1.data();
    ASSERT_EQ(1, b0->tup_num);
    ASSERT_EQ(1, b1->tup_num);
    EXPECT_EQ(-1, bt_next(b0));
    EXPECT_EQ(-1, bt_next(b1));
    const uint8_t sep[6] = {1, 0, 6, 0, 0, 0};
    EXPECT_EQ(0, memcmp(blk_tup(b0, 0), sep, 6));
    EXPECT_EQ(6, blk_tup_len(b0, 0));
    EXPECT_EQ(-1, rd64(blk_tup(b1, 0)));
    EXPECT_EQ(12, rd16(blk_tup(b1, 0) + 8));
    EXPECT_EQ(0, rd16(blk_tup(b1, 0) + 10));
    auto r40 = se::last_redo(40);
    ASSERT_EQ(20u, r40.size());
    EXPECT_EQ(b1->change_no, rdu64(r40.data() + 8));
    EXPECT_EQ(1u, btlet_get_irow_num(s));
    EXPECT_EQ(0u, btlet_check_irows(s));
}

TEST_F(BtLet, ALeafTakesARowOnlyWhenItsFreeBytesExceedLengthPlusFour) {
    // Eight 1000-byte rows leave 120 free bytes in page 1.
    struct Case {
        int len;
        bool split;
    } cases[] = {{115, false}, {116, true}};
    for (auto& c : cases) {
        Store* st = new_store(90);
        for (int i = 0; i < 8; i++) ASSERT_EQ(0, ins(st, 100 + i, {str(big_key(i, 988))}, kt_chr));
        ASSERT_EQ(120, ((Block*)page_img(st, 1).data())->free_size);
        ASSERT_EQ(0, ins(st, 200, {str(big_key(9, c.len - 12))}, kt_chr));
        EXPECT_EQ(c.split ? 2 : 1, st->hot_blk_no) << c.len;
        EXPECT_EQ(9u, chain(st).size());
    }
}

TEST_F(BtLet, SplitsOfEveryShapeKeepTheOrderAndEndInAFullLet) {
    size_t mark = st::redo_log.size();
    int i = 0, rc = 0;
    std::vector<int64_t> order;
    // Keys in a scattered order; equal keys every fifth row.
    while (i < 2000) {
        int k = (i * 37) % 101;
        rc = ins(s, 1000 + i, {str(big_key(k, 1900))}, kt_chr);
        if (rc) break;
        i++;
    }
    ASSERT_EQ(BT_FULL, rc);
    EXPECT_TRUE(s->mirror_flags & MIR_FULL);
    EXPECT_LE(s->hot_blk_no, bt_pages() - 1);
    EXPECT_GE(s->hot_blk_no, bt_pages() - 10);
    // A small row that would fit some leaf still answers 47 at once.
    EXPECT_EQ(BT_FULL, ins(s, 9, {str("a")}, kt_chr));
    // So does a delete: a split may be copying the let, and the entry would
    // stay in the new lets. Told that no split runs, it deletes.
    int k0 = 0;
    EXPECT_EQ(BT_FULL, del(s, 1000, {str(big_key(k0, 1900))}, kt_chr));
    EXPECT_EQ(i, btlet_check_irows(s, kt_chr, 1));
    EXPECT_EQ(BT_OK, del(s, 1000, {str(big_key(k0, 1900))}, kt_chr, true));
    i--;

    std::set<std::vector<int>> shapes;
    for (auto& g : groups(mark)) shapes.insert(g);
    std::vector<std::vector<int>> want = {
        {43, 44, 42, 42},
        {43, 44, 42, 44, 44, 42, 41},
        {43, 44, 42, 43, 44, 42, 42},
        {43, 44, 42, 43, 44, 42, 44, 44, 42, 41},
    };
    for (auto& w : want) EXPECT_TRUE(shapes.count(w)) << w.size();

    // Chain order: keys ascending, equal keys in insertion order.
    auto rows = chain(s);
    ASSERT_EQ((size_t)i, rows.size());
    for (size_t j = 1; j < rows.size(); j++) {
        int c = bt_cmp_lrows((BtLRow*)rows[j - 1].second.data(), (BtLRow*)rows[j].second.data(), kt_chr, 1);
        ASSERT_LE(c, 0);
        if (c == 0) {
            ASSERT_LT(rows[j - 1].first, rows[j].first);
        }
    }
    EXPECT_EQ((int)rows.size(), btlet_check_irows(s, kt_chr, 1));
}

TEST_F(BtLet, RecordsReplayedOntoWipedPagesGiveTheSamePages) {
    size_t mark = 0;
    for (int i = 0; i < 600; i++) ASSERT_EQ(0, ins(s, 1 + i, {i4((i * 7919) % 401), i4(i % 3)}, kt_i4));
    for (int i = 0; i < 600; i += 3) ASSERT_EQ(0, del(s, 1 + i, {i4((i * 7919) % 401), i4(i % 3)}, kt_i4));
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(0, ins(s, 5000 + i, {str(big_key(i, 900))}, kt_chr));  // wider rows, more splits
    ASSERT_GT(s->hot_blk_no, 5);
    int16_t pages = s->hot_blk_no;
    uint64_t lsn = s->lsn;
    std::vector<std::vector<char>> live;
    for (int16_t p = 0; p <= pages; p++) live.push_back(page_img(s, p));
    std::vector<std::vector<uint8_t>> recs;
    for (size_t j = mark; j < st::redo_log.size(); j++) {
        auto& b = st::redo_log[j].body;
        int t = b[0] | b[1] << 8;
        uint32_t sto;
        memcpy(&sto, b.data() + 16, 4);
        if (t >= 40 && t <= 45 && sto == s->store_no) recs.push_back(b);
    }
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0) {
            for (int16_t p = 0; p <= pages; p++) {
                Buffer* buf = bt_lock_page(s, p, LOCK_X, LBF_NEW);
                memset(buf->frame, 0, (size_t)g_blk_size);
                unlock_buff(buf, 1, true);
            }
            s->hot_blk_no = -1;
            s->lsn = 0;
        }
        typedef int (*Fn)(void*);
        Fn fns[] = {redo_btlet_init, redo_btlet_root, redo_btlet_insert, redo_btlet_split1, redo_btlet_split2,
                    redo_btlet_del};
        // The second pass replays every record again onto the result of the
        // first: records whose change number the page has reached are skipped.
        for (auto r : recs) ASSERT_EQ(1, fns[r[0] - 40](r.data()));
        EXPECT_EQ(pages, s->hot_blk_no);
        EXPECT_EQ(lsn, s->lsn);
        for (int16_t p = 0; p <= pages; p++) ASSERT_EQ(live[p], page_img(s, p)) << "pass " << pass << " page " << p;
    }
}

TEST_F(BtLet, ReplayOfInitStampsTheRecordsChangeNumber) {
    s->lsn = 3;
    BtRedo r40(40, 500, s->store_no, 20);
    ASSERT_EQ(1, redo_btlet_init(r40.p));
    EXPECT_EQ(500u, s->lsn);
    EXPECT_EQ(500u, ((Block*)page_img(s, 1).data())->change_no);
    auto row = lrow(7, {i4(1), i4(2)});
    for (uint64_t c : {400ull, 500ull, 600ull}) {
        uint8_t* r = bt_rec_insert(c, s->store_no, 1, 1, row.data(), (int)row.size());
        ASSERT_EQ(1, redo_btlet_insert(r));
        mc_free(r);
    }
    EXPECT_EQ(1u, chain(s).size());  // only the record above the page's number applied
    EXPECT_EQ(600u, ((Block*)page_img(s, 1).data())->change_no);
    EXPECT_EQ(0, redo_btlet_init(BtRedo(40, 1, 999999, 20).p));  // no such store here
}

TEST_F(BtLet, MalformedRecordsAndPayloadsAreStoreErrors) {
    ASSERT_EQ(0, ins(s, 5, {i4(1), i4(1)}, kt_i4));
    auto before = page_img(s, 1);
    auto row = lrow(7, {i4(1), i4(2)});
    std::vector<uint8_t*> bad;
    bad.push_back(bt_rec_insert(900, s->store_no, 200, 0, row.data(), (int)row.size()));  // page beyond P
    bad.push_back(bt_rec_insert(900, s->store_no, 1, 3, row.data(), (int)row.size()));    // slot beyond rows
    uint8_t* r = bt_rec_insert(900, s->store_no, 1, 1, row.data(), (int)row.size());
    wr16(r + 26 + 8, 4000);  // row length field disagrees
    bad.push_back(r);
    Block* img = (Block*)before.data();
    r = bt_rec_image(900, s->store_no, 2, img);
    wr16(r + 22, (int16_t)(g_blk_size - 4));  // image and slots longer than a page
    bad.push_back(r);
    r = bt_rec_image(900, s->store_no, 2, img);
    wr32(r + 26 + rdu16(r + 22), 0x00407F00);  // a slot pointing past the rows
    bad.push_back(r);
    bad.push_back(bt_rec_split1(900, s->store_no, 1, 1, 50));  // keeps more rows than the page has
    bad.push_back(bt_rec_delete(900, s->store_no, -1, 0));
    for (size_t i = 0; i < bad.size(); i++) {
        uint8_t* rec = bad[i];
        int t = rec[0];
        int (*fn)(void*) = t == 42 ? redo_btlet_insert : t == 43 ? redo_btlet_split1 : t == 44 ? redo_btlet_split2 : redo_btlet_del;
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { fn(rec); })) << i;
        mc_free(rec);
    }
    EXPECT_EQ(before, page_img(s, 1));
    EXPECT_EQ(1, s->hot_blk_no);

    set_state_bits(s, COPY_COPY);
    std::vector<char> p21(6 + 40);
    wr16(p21.data(), 1);
    wr16(p21.data() + 2, 1);
    wr16(p21.data() + 4, 60);  // row longer than the payload
    EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { on_sync_btlet(21, 77, s->store_no, p21.data(), (int)p21.size()); }));
    std::vector<char> p22(64, 0);
    wr32(p22.data(), 81);  // more path integers than a path holds
    wr16(p22.data() + 4, 324);
    EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { on_sync_btlet(22, 77, s->store_no, p22.data(), (int)p22.size()); }));
    EXPECT_EQ(before, page_img(s, 1));
}

TEST_F(BtLet, CopiesAnswerNotMajorAndApplyMessages) {
    set_state_bits(s, COPY_COPY);
    EXPECT_EQ(BT_NOT_MAJOR, ins(s, 5, {i4(1), i4(1)}, kt_i4));
    EXPECT_EQ(BT_NOT_MAJOR, del(s, 5, {i4(1), i4(1)}, kt_i4));
    EXPECT_EQ(0u, chain(s).size());
    auto row = lrow(5, {i4(1), i4(1)});
    on_sync_btlet_insert(s->store_no, 1, 1, (BtLRow*)row.data(), (int)row.size());
    EXPECT_EQ(1u, chain(s).size());
    EXPECT_EQ(42, se::last_redo(42)[0]);
    EXPECT_EQ(ERR_COPY_IROW_NULL, st::err_of([&] { on_sync_btlet_delete(s->store_no, 1, 5); }));
    on_sync_btlet_delete(s->store_no, 1, 1);
    EXPECT_EQ(0u, chain(s).size());
    set_state_bits(s, COPY_MAJOR);  // a message for a major copy is ignored
    on_sync_btlet_insert(s->store_no, 1, 1, (BtLRow*)row.data(), (int)row.size());
    EXPECT_EQ(0u, chain(s).size());
}

TEST_F(BtLet, DeleteKeepsFirstRowsAndFindsRowsOnLaterLeaves) {
    // 1000-byte keys: about eight rows a leaf; key D repeated over leaves.
    for (int i = 0; i < 30; i++) ASSERT_EQ(0, ins(s, 100 + i, {str(big_key(i, 988))}, kt_chr));
    for (int i = 0; i < 12; i++) ASSERT_EQ(0, ins(s, 500 + i, {str(big_key(40, 988))}, kt_chr));
    ASSERT_GT(s->hot_blk_no, 4);
    // The first row of page 1 after the minimum row goes away.
    EXPECT_EQ(BT_OK, del(s, 100, {str(big_key(0, 988))}, kt_chr));
    // The first row of a later leaf stays with position -1.
    Buffer* buf = bt_lock_page(s, 2, LOCK_S);
    Block* b = (Block*)buf->frame;
    int16_t n2 = (int16_t)b->tup_num;
    int64_t pos = rd64(blk_tup(b, 0));
    std::vector<char> first(blk_tup(b, 0), blk_tup(b, 0) + blk_tup_len(b, 0));
    unlock_buff(buf, 1, false);
    std::string key(first.data() + 12, first.size() - 12);
    EXPECT_EQ(BT_OK, del(s, pos, {str(key)}, kt_chr));
    auto img = page_img(s, 2);
    EXPECT_EQ(n2, ((Block*)img.data())->tup_num);
    EXPECT_EQ(-1, rd64(blk_tup((Block*)img.data(), 0)));
    EXPECT_EQ(BT_NOT_FOUND, del(s, pos, {str(key)}, kt_chr));
    // Another row position under an existing key, and the equal-key run.
    EXPECT_EQ(BT_NOT_FOUND, del(s, 999, {str(big_key(5, 988))}, kt_chr));
    EXPECT_EQ(1, check_irow_exist(s, (BtLRow*)lrow(511, {str(big_key(40, 988))}).data(), kt_chr, 1));
    EXPECT_EQ(BT_OK, del(s, 511, {str(big_key(40, 988))}, kt_chr));
    EXPECT_EQ(0, check_irow_exist(s, (BtLRow*)lrow(511, {str(big_key(40, 988))}).data(), kt_chr, 1));
    EXPECT_EQ(39u, btlet_check_irows(s));
    EXPECT_EQ(39, btlet_check_irows(s, kt_chr, 1));
}

// An insert may start at a leaf it was told of instead of the root: taken
// only where the descent would arrive, at the slot it would give, for keys
// between, below and above the rows, an equal-key run over several leaves
// and a leaf whose first row was deleted; every other page is refused.
TEST_F(BtLet, AHintedLeafIsTakenOnlyWhereTheDescentWouldArrive) {
    for (int i = 0; i < 60; i++) ASSERT_EQ(0, ins(s, 100 + i, {str(big_key(2 * i, 988))}, kt_chr));
    for (int i = 0; i < 20; i++) ASSERT_EQ(0, ins(s, 500 + i, {str(big_key(40, 988))}, kt_chr));
    ASSERT_GT(s->hot_blk_no, 8);
    Buffer* buf = bt_lock_page(s, 3, LOCK_S);
    std::vector<char> first(blk_tup(bt_blk(buf), 0), blk_tup(bt_blk(buf), 0) + blk_tup_len(bt_blk(buf), 0));
    unlock_buff(buf, 1, false);
    ASSERT_EQ(BT_OK, del(s, rd64(first.data()), {str(std::string(first.data() + 12, first.size() - 12))}, kt_chr));
    int taken = 0;
    for (int k = -1; k <= 122; k++) {
        auto r = lrow(1, {str(big_key(k, 988))});
        BtLRow* row = (BtLRow*)r.data();
        VStack path;
        path.clear();
        Buffer* leaf = find_insert_page(s, row, kt_chr, 1, &path);
        int32_t want_page, want_at;
        path.pop(want_page, want_at);
        unlock_buff(leaf, 1, false);
        for (int16_t page = 0; page <= s->hot_blk_no + 1; page++) {
            int32_t at = -5;
            Buffer* got = find_insert_page_at(s, row, kt_chr, 1, page, at);
            if (!got) continue;
            unlock_buff(got, 1, false);
            taken++;
            EXPECT_EQ(want_page, page) << "key " << k;
            EXPECT_EQ(want_at, at) << "key " << k;
        }
        // With the slot of a first row above the key, right or not: the
        // same leaf and slot or none, on every page.
        for (int16_t page = 0; page <= s->hot_blk_no + 1; page++)
            for (int32_t above = -1; above <= 12; above++) {
                int32_t at = -5;
                Buffer* got = find_insert_page_at(s, row, kt_chr, 1, page, at, above);
                if (!got) continue;
                unlock_buff(got, 1, false);
                EXPECT_EQ(want_page, page) << "key " << k << " above " << above;
                EXPECT_EQ(want_at, at) << "key " << k << " above " << above;
            }
    }
    EXPECT_GT(taken, 62);  // most of the 124 keys: all but those at or above their leaf's last row
    EXPECT_EQ(0, curr_thd()->res_num);  // no latch left behind
}

// The hint an equal-key look-up leaves goes stale when the leaf changes
// before the insert: a row goes in before the hinted slot, the row before it
// is deleted, the leaf splits, or the let gets full. The insert still puts
// the row where the descent from the root would, and reads its prior
// entries right.
TEST_F(BtLet, AStaleLeafHintStillPutsTheRowInKeyOrder) {
    enum What { NOTHING, INSERT_BEFORE, DELETE_BEFORE, SPLIT, SPLIT_TWICE };
    for (What what : {NOTHING, INSERT_BEFORE, DELETE_BEFORE, SPLIT, SPLIT_TWICE}) {
        Store* st = new_store(91);
        // Even keys 0 .. 78, 600-byte rows: about thirteen a leaf.
        for (int i = 0; i < 40; i++) ASSERT_EQ(0, ins(st, 100 + i, {str(big_key(2 * i, 588))}, kt_chr));
        int rows = 40;
        const int m = 20;  // the new key 2m + 1 goes after 2m
        KeyHolder k({TYPE_CHAR}, {str(big_key(2 * m + 1, 588))});
        XVector1K<long long> out;
        BtLeafHint hint;
        EXPECT_EQ(0, btlet_get_rowposs(st, k.key(), 1, -1, out, &hint));
        out.clear();
        ASSERT_EQ(st->store_no, hint.store_no) << what;
        ASSERT_GT(hint.page, 0) << what;
        ASSERT_GE(hint.slot, 1) << what;
        int16_t pages = st->hot_blk_no;
        auto r = lrow(777, {str(big_key(2 * m + 1, 588))});
        if (what == NOTHING) {
            // Unchanged, the leaf is the descent's and the slot is right.
            VStack path;
            path.clear();
            Buffer* leaf = find_insert_page(st, (BtLRow*)r.data(), kt_chr, 1, &path);
            int32_t want_page, want_at, at = -5;
            path.pop(want_page, want_at);
            unlock_buff(leaf, 1, false);
            EXPECT_EQ(want_page, hint.page);
            EXPECT_EQ(want_at, hint.slot - 1);
            Buffer* got = find_insert_page_at(st, (BtLRow*)r.data(), kt_chr, 1, hint.page, at, hint.slot);
            ASSERT_TRUE(got);
            unlock_buff(got, 1, false);
            EXPECT_EQ(want_at, at);
        }
        if (what == INSERT_BEFORE) {
            ASSERT_EQ(0, ins(st, 900, {str(big_key(2 * m, 588))}, kt_chr));
            rows++;
        }
        if (what == DELETE_BEFORE) {
            ASSERT_EQ(BT_OK, del(st, 100 + m, {str(big_key(2 * m, 588))}, kt_chr));
            rows--;
        }
        for (int i = 0; i < (what == SPLIT ? 14 : what == SPLIT_TWICE ? 28 : 0); i++) {
            ASSERT_EQ(0, ins(st, 1000 + i, {str(big_key(2 * m, 588))}, kt_chr));
            rows++;
        }
        if (what == SPLIT || what == SPLIT_TWICE) ASSERT_GT(st->hot_blk_no, pages);
        BtPrior prior;
        ASSERT_EQ(BT_OK, btlet_insert_prior(st, (BtLRow*)r.data(), kt_chr, 1, &prior, &hint)) << what;
        rows++;
        EXPECT_FALSE(prior.known && prior.num > 0) << what;  // no entry of the key stood before it
        auto c = chain(st);
        ASSERT_EQ((size_t)rows, c.size()) << what;
        int seen = 0;
        for (size_t i = 0; i < c.size(); i++) {
            if (c[i].first == 777) seen++;
            if (i > 0)
                EXPECT_LE(bt_cmp_lrows((BtLRow*)c[i - 1].second.data(), (BtLRow*)c[i].second.data(), kt_chr, 1), 0)
                    << what << " at " << i;
        }
        EXPECT_EQ(1, seen) << what;
        EXPECT_EQ(rows, btlet_check_irows(st, kt_chr, 1)) << what;
        EXPECT_EQ(1, check_irow_exist(st, (BtLRow*)r.data(), kt_chr, 1)) << what;
        EXPECT_EQ(0, curr_thd()->res_num) << what;
    }
}

TEST_F(BtLet, NoPageOutsideTheChunkAndNoLatchLeftAfterARefusedSplit) {
    // A copy whose page count is already P - 1 replays a split: refused
    // before any page changes, every page released.
    for (int i = 0; i < 8; i++) ASSERT_EQ(0, ins(s, 100 + i, {str(big_key(i, 988))}, kt_chr));
    auto before = page_img(s, 1);
    set_state_bits(s, COPY_COPY);
    s->hot_blk_no = (int16_t)(bt_pages() - 1);
    VStack path;
    path.clear();
    path.push(s, -1, -1);
    path.push(s, 0, 0);
    auto row = lrow(9, {str(big_key(20, 488))});
    EXPECT_EQ(ERR_BLK_ERROR,
              st::err_of([&] { on_sync_btlet_split_insert(s->store_no, path, 1, 9, (BtLRow*)row.data(), 1); }));
    EXPECT_EQ(before, page_img(s, 1));
    EXPECT_EQ(bt_pages() - 1, s->hot_blk_no);
    // Another thread can split the let now: nothing is still latched.
    set_state_bits(s, COPY_MAJOR);
    s->hot_blk_no = 1;
    struct Arg {
        BtLet* t;
        int rc;
    } arg{this, -1};
    st::Thread* th = st::spawn(
        [](void* p) {
            Arg* a = (Arg*)p;
            a->rc = a->t->ins(a->t->s, 9, {str(big_key(20, 488))}, a->t->kt_chr);
        },
        &arg);
    ASSERT_TRUE(st::join_within(th, 20000));
    EXPECT_EQ(0, arg.rc);
    EXPECT_EQ(2, s->hot_blk_no);

    // A bulk build whose rows need more leaves than the chunk has stops
    // with 47 (the let is full, as an insert would answer) instead of
    // writing past it.
    Store* b = new_store(91);
    BtLetBuild bld;
    bld.open(b, 1, true);
    auto big = lrow(5, {str(big_key(1, 1500))});
    EXPECT_EQ(ERR_DISK_SPACE, st::err_of([&] {
                  for (int i = 0; i < 5 * bt_pages(); i++) bld.put(big.data(), (int)big.size());
              }));
    bld.abort();
    EXPECT_EQ(bt_pages() - 1, b->hot_blk_no);

    // A let of one leaf cannot be divided by whole leaves: the split gives
    // no record and touches neither new global store (none is usable here).
    Store* one = new_store(93);
    ASSERT_EQ(0, ins(one, 1, {str(big_key(1, 20))}, kt_chr));
    GStore lower{}, upper{};
    Btlet* let = reinterpret_cast<Btlet*>(1);
    EXPECT_EQ(0, st::err_of([&] { let = split_btlet(0, one->store_no, lower, upper, 1, nullptr); }));
    EXPECT_EQ(nullptr, let);
}

TEST_F(BtLet, ConversionMovesAChainStartingAtPageZeroUnderANewRoot) {
    // An old-format store: leaves at pages 0, 1, 2 chained in that order.
    Store* o = create_store(92, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    int key = 0;
    for (int16_t p = 0; p < 3; p++) {
        Buffer* buf = bt_lock_page(o, p, LOCK_X, LBF_NEW);
        Block* b = (Block*)buf->frame;
        blk_init_slotted(b, BT_LEAF);
        bt_next(b) = p < 2 ? (int16_t)(p + 1) : -1;
        if (p == 0) {
            auto m = lrow(-1, {});
            wr16(m.data() + 8, 12);
            m.resize(12);
            wr16(m.data() + 10, 0);
            blk_insert_tup(b, m.data(), 12);
        }
        for (int i = 0; i < 30; i++, key++) {
            auto r = lrow(100 + key, {str(big_key(key, 100))});
            blk_insert_tup(b, r.data(), (short)r.size());
        }
        unlock_buff(buf, 1, true);
    }
    o->hot_blk_no = 2;
    o->ov_blk_no = 0;
    convert_btlet_format(o, 1, false);
    EXPECT_EQ(3, o->hot_blk_no);
    EXPECT_EQ(0, o->ov_blk_no);
    EXPECT_EQ(BT_NODE_OF_LEAVES, page_img(o, 0)[10]);
    auto rows = chain(o);
    ASSERT_EQ(90u, rows.size());
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ((int64_t)(100 + i), rows[i].first);
    Btlet* rec = get_btlet_info(1, o->store_no, 1);
    EXPECT_EQ(8, rd16((char*)rec + 4));  // page 1 starts with the minimum row
    mc_free(rec);
    // Descents reach every row: a look-up of each key finds its position.
    for (int i = 0; i < 90; i += 7) {
        KeyHolder k({TYPE_CHAR}, {str(big_key(i, 100))});
        XVector1K<long long> out;
        btlet_get_rowposs(o, k.key(), 1, -5, out);
        ASSERT_EQ(1, out.count);
        EXPECT_EQ(100 + i, out[0]);
        out.clear();
    }
    EXPECT_EQ(0, ins(o, 999, {str(big_key(200, 100))}, kt_chr));
}

}  // namespace
