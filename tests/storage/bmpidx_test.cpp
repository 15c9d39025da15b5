// Bitmap lets and bitmap indexes on one node: bits of one block in one leaf
// row, set and clear, root split and the full let, replay of records 70 to
// 76 and malformed records, and at index level a brute-force comparison of
// the lets with the rows inserted and deleted through many let splits (the
// master path and the temporary-table path), the NULL first key, the row
// length limit and deferred deletes.
#include "tests/storage/bt_env.h"

#include <map>
#include <memory>
#include <set>

#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "storage/index/bmplet.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/let_rbc.h"
#include "storage/index/let_form.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "transaction/trans.h"

using namespace bt;

namespace {

// A bitmap leaf row {pos, map 0, length, offsets, bytes}.
std::vector<char> brow(int64_t pos, const std::vector<Col>& cols) {
    int n = (int)cols.size();
    int len = 18 + 2 * n;
    for (auto& c : cols) len += c ? (int)c->size() : 0;
    std::vector<char> r((size_t)len, 0);
    memcpy(r.data(), &pos, 8);
    wr16(r.data() + 16, (int16_t)len);
    int at = 18 + 2 * n;
    for (int j = 0; j < n; j++) {
        wr16(r.data() + 18 + 2 * j, (int16_t)(cols[j] ? at : -at));
        if (cols[j]) {
            memcpy(r.data() + at, cols[j]->data(), cols[j]->size());
            at += (int)cols[j]->size();
        }
    }
    return r;
}

int64_t pos_of(uint32_t gsto, int block, int slot) { return (int64_t)gsto << 32 | (int64_t)block << 16 | slot; }

// Keyed leaf rows of a bitmap let in chain order: (base, map, key bytes).
struct BRow {
    int64_t base;
    uint64_t map;
    std::string key;
};
std::vector<BRow> bchain(Store* s) {
    std::vector<BRow> out;
    int16_t p = 1;
    int guard = 0;
    while (p >= 1 && guard++ < 1000) {
        Buffer* buf = bt_lock_page(s, p, LOCK_S);
        Block* b = (Block*)buf->frame;
        for (int i = 0; i < b->tup_num; i++) {
            char* r = blk_tup(b, i);
            if (rd16(r + 18) == 0) continue;
            BRow x;
            x.base = rd64(r);
            memcpy(&x.map, r + 8, 8);
            int first = std::abs((int)rd16(r + 18));
            x.key.assign(r + first, (size_t)(blk_tup_len(b, i) - first));
            out.push_back(x);
        }
        p = bt_next(b);
        unlock_buff(buf, 1, false);
    }
    return out;
}

std::string big_key(int i, int size) {
    char head[16];
    snprintf(head, sizeof head, "%08d", i);
    std::string k(head);
    k.resize((size_t)size, 'x');
    return k;
}

int rec_type(const std::vector<uint8_t>& b) { return b[0] | b[1] << 8; }

struct BmpLet : testing::Test {
    Store* s = nullptr;
    uint16_t kt[1] = {TYPE_CHAR | 0x8000};  // the descending bit is ignored
    void SetUp() override {
        se::open_db();
        install_types();
        s = create_store(5, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        mc_free(get_bmplet_info(1, s->store_no, 1));
    }
    void TearDown() override { se::close_db(); }
    int ins(int64_t pos, const std::string& k) {
        auto r = brow(pos, {str(k)});
        return bmplet_insert(s, (BmpLRow*)r.data(), kt, 1);
    }
    int del(int64_t pos, const std::string& k, bool in_full = false) {
        auto r = brow(pos, {str(k)});
        return bmplet_delete(s, (BmpLRow*)r.data(), kt, 1, in_full);
    }
    std::vector<int> types_since(size_t mark) {
        std::vector<int> t;
        for (size_t i = mark; i < st::redo_log.size(); i++) t.push_back(rec_type(st::redo_log[i].body));
        return t;
    }
};

TEST_F(BmpLet, EmptyLetHasTheMinimumRowsAndAnEightByteRecord) {
    Bmplet* rec = get_bmplet_info(1, s->store_no, 1);
    EXPECT_EQ(5u, rd32(rec));
    EXPECT_EQ(8, rd16((char*)rec + 4));
    mc_free(rec);
    auto root = page_img(s, 0), leaf = page_img(s, 1);
    EXPECT_EQ(BMP_NODE_OF_LEAVES, ((Block*)root.data())->blk_kind & 0x7F);
    EXPECT_EQ(BMP_LEAF, ((Block*)leaf.data())->blk_kind & 0x7F);
    EXPECT_EQ(0u, bchain(s).size());
}

TEST_F(BmpLet, SeparatorAndLetRecordOfARowWithANullColumn) {
    auto row = brow(pos_of(5, 3, 70), {str("ab"), std::nullopt});
    ASSERT_EQ(24u, row.size());  // 18 + 2 * 2 + 2
    char* sep = (char*)bmp_form.make_sep(row.data(), 7, 2);
    EXPECT_EQ(pos_of(5, 3, 70), rd64(sep));  // the base as the row holds it
    EXPECT_EQ(7, rd16(sep + 8));
    EXPECT_EQ(18, rd16(sep + 10));
    EXPECT_EQ(16, rd16(sep + 12));
    EXPECT_EQ(-18, rd16(sep + 14));  // NULL keeps its negative offset
    EXPECT_EQ("ab", std::string(sep + 16, 2));
    mc_free(sep);
    Bmplet* let = make_bmplet((BmpLRow*)row.data(), 9, 2);
    EXPECT_EQ(12, rd16((char*)let + 4));
    EXPECT_EQ(10, rd16((char*)let + 6));
    EXPECT_EQ(12, rd16((char*)let + 8));  // an empty value, positive
    mc_free(let);
}

TEST_F(BmpLet, BitsOfOneBaseShareARowSetAgainAndClear) {
    // Slots 64 and 127 of block 3 fall in one row; 128 starts the next.
    ASSERT_EQ(0, ins(pos_of(5, 3, 64), "k"));
    ASSERT_EQ(0, ins(pos_of(5, 3, 127), "k"));
    ASSERT_EQ(0, ins(pos_of(5, 3, 128), "k"));
    auto rows = bchain(s);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(pos_of(5, 3, 64), rows[0].base);
    EXPECT_EQ(0x8000000000000001ull, rows[0].map);
    EXPECT_EQ(pos_of(5, 3, 128), rows[1].base);
    EXPECT_EQ(1ull, rows[1].map);

    size_t mark = st::redo_log.size();
    ASSERT_EQ(0, ins(pos_of(5, 3, 69), "k"));
    ASSERT_EQ(0, ins(pos_of(5, 3, 69), "k"));  // again: nothing changes but it is still logged
    EXPECT_EQ((std::vector<int>{75, 75}), types_since(mark));
    EXPECT_EQ(0x8000000000000021ull, bchain(s)[0].map);
    mark = st::redo_log.size();
    EXPECT_EQ(0, del(pos_of(5, 3, 69), "k"));
    EXPECT_EQ(BT_NOT_FOUND, del(pos_of(5, 3, 69), "k"));  // already clear: nothing to do here
    EXPECT_EQ(BT_NOT_FOUND, del(pos_of(5, 3, 192), "k"));  // no row of that base
    EXPECT_EQ(BT_NOT_FOUND, del(pos_of(5, 3, 64), "j"));   // no row of that key
    EXPECT_EQ((std::vector<int>{76}), types_since(mark));
    // A row whose map empties stays and takes a later bit again.
    EXPECT_EQ(0, del(pos_of(5, 3, 128), "k"));
    ASSERT_EQ(2u, bchain(s).size());
    EXPECT_EQ(0ull, bchain(s)[1].map);
    ASSERT_EQ(0, ins(pos_of(5, 3, 130), "k"));
    ASSERT_EQ(2u, bchain(s).size());
    EXPECT_EQ(4ull, bchain(s)[1].map);

    auto row = brow(pos_of(5, 3, 127), {str("k")});
    EXPECT_TRUE(bmplet_bit_set(s, (BmpLRow*)row.data(), kt, 1));
    // The scan of one key gives its positions in base and bit order.
    KeyHolder k({TYPE_CHAR}, {str("k")});
    XVector1K<long long> out;
    bmplet_get_rowposs(s, k.key(), k.key(), 1, out);
    EXPECT_EQ((std::vector<int64_t>{pos_of(5, 3, 64), pos_of(5, 3, 127), pos_of(5, 3, 130)}), vec(out));
    out.clear();
}

TEST_F(BmpLet, SplitsKeepTheOrderUntilTheLetIsFull) {
    size_t mark = st::redo_log.size();
    int i = 0, rc = 0;
    bool root_split_seen = false;
    while (i < 4000) {
        int k = (i * 37) % 101;
        rc = ins(pos_of(5, i % 7, 64 * (i / 7)), big_key(k, 900));
        if (rc) break;
        if (!root_split_seen && rec_type(st::redo_log.back().body) != 75) {
            for (size_t j = mark; j < st::redo_log.size(); j++)
                if (rec_type(st::redo_log[j].body) == 71) root_split_seen = true;
            if (root_split_seen) {
                // The root's first split: kind 9 and exactly two rows.
                auto root = page_img(s, 0);
                EXPECT_EQ(BMP_NODE, ((Block*)root.data())->blk_kind & 0x7F);
                EXPECT_EQ(2, ((Block*)root.data())->tup_num);
            }
        }
        i++;
    }
    ASSERT_TRUE(root_split_seen);
    ASSERT_EQ(BT_FULL, rc);
    EXPECT_TRUE(s->mirror_flags & MIR_FULL);
    EXPECT_GE(s->hot_blk_no, bt_pages() - 10);  // 9 free pages or fewer
    EXPECT_EQ(BT_FULL, ins(pos_of(5, 0, 0), "a"));
    // A delete answers 47 too (a split may be copying the let) until it is
    // told that no split runs.
    auto before = bchain(s);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(BT_FULL, del(pos_of(5, 0, 0), big_key(0, 900)));
    EXPECT_EQ(before.size(), bchain(s).size());
    EXPECT_EQ(0, del(pos_of(5, 0, 0), big_key(0, 900), true));
    EXPECT_EQ(BT_NOT_FOUND, del(pos_of(5, 0, 0), big_key(0, 900), true));
    auto rows = bchain(s);
    ASSERT_EQ((size_t)i, rows.size());
    EXPECT_EQ((unsigned)i, bmplet_get_irow_num(s) - 1);  // the minimum row counts too
    for (size_t j = 1; j < rows.size(); j++) {
        ASSERT_TRUE(rows[j - 1].key < rows[j].key ||
                    (rows[j - 1].key == rows[j].key && rows[j - 1].base < rows[j].base))
            << j;
    }
}

TEST_F(BmpLet, RecordsReplayedTwiceOntoWipedPagesGiveTheSamePages) {
    for (int i = 0; i < 400; i++) ASSERT_EQ(0, ins(pos_of(5, i % 5, (i * 13) % 700), big_key(i % 41, 700)));
    for (int i = 0; i < 400; i += 4) ASSERT_EQ(0, ins(pos_of(5, i % 5, ((i * 13) % 700) | 1), big_key(i % 41, 700)));
    for (int i = 0; i < 400; i += 3) ASSERT_EQ(0, del(pos_of(5, i % 5, (i * 13) % 700), big_key(i % 41, 700)));
    ASSERT_GT(s->hot_blk_no, 5);
    int16_t pages = s->hot_blk_no;
    uint64_t lsn = s->lsn;
    std::vector<std::vector<char>> live;
    for (int16_t p = 0; p <= pages; p++) live.push_back(page_img(s, p));
    std::vector<std::vector<uint8_t>> recs;
    std::set<int> seen;
    for (auto& r : st::redo_log) {
        int t = rec_type(r.body);
        if (t >= 70 && t <= 76 && rdu32(r.body.data() + 16) == s->store_no) recs.push_back(r.body), seen.insert(t);
    }
    EXPECT_EQ((std::set<int>{70, 71, 72, 73, 74, 75, 76}), seen);
    typedef int (*Fn)(void*);
    Fn fns[] = {redo_bmp_init, redo_bmp_root, redo_bmplet_insert, redo_bmplet_split1, redo_bmplet_split2,
                redo_bmp_set_bit, redo_bmp_clr_bit};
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
        for (auto& r : recs) ASSERT_EQ(1, fns[rec_type(r) - 70](r.data()));
        EXPECT_EQ(pages, s->hot_blk_no);
        EXPECT_EQ(lsn, s->lsn);
        for (int16_t p = 0; p <= pages; p++) ASSERT_EQ(live[p], page_img(s, p)) << "pass " << pass << " page " << p;
    }
    // A page image beyond the block count raises it; one below leaves it.
    for (int16_t page : {(int16_t)(pages + 3), (int16_t)2}) {
        Block* img = (Block*)live[1].data();
        uint8_t* r = bt_rec_image(lsn + 10, s->store_no, page, img, 74);
        ASSERT_EQ(1, redo_bmplet_split2(r));
        mc_free(r);
        EXPECT_EQ(pages + 3, s->hot_blk_no);
    }
}

TEST_F(BmpLet, MalformedRecordsAreStoreErrors) {
    ASSERT_EQ(0, ins(pos_of(5, 1, 1), "k"));
    auto before = page_img(s, 1);
    auto bit_rec = [&](uint16_t type, int16_t page, int16_t slot, int bit) {
        BtRedo r(type, 900, s->store_no, 28);
        wr16(r.p + 20, page);
        wr16(r.p + 22, slot);
        wr32(r.p + 24, (uint32_t)bit);
        return std::vector<uint8_t>(r.p, r.p + 28);
    };
    auto row = brow(7, {str("k")});
    std::vector<std::vector<uint8_t>> bad = {
        bit_rec(75, 1, 1, 64),   // bit beyond the map
        bit_rec(76, 1, 5, 3),    // slot beyond the rows
        bit_rec(75, 0, 0, 3),    // a non-leaf page
        bit_rec(76, 300, 0, 3),  // page beyond the chunk
    };
    uint8_t* r = bt_rec_insert(900, s->store_no, 1, 1, row.data(), (int)row.size(), 72);
    wr16(r + 26 + 16, 4000);  // the row's length field disagrees
    bad.push_back(std::vector<uint8_t>(r, r + bt_rec_len(r)));
    mc_free(r);
    r = bt_rec_split1(900, s->store_no, 1, 2, 50, 73);  // keeps more rows than the page has
    bad.push_back(std::vector<uint8_t>(r, r + 28));
    mc_free(r);
    for (size_t i = 0; i < bad.size(); i++) {
        int t = rec_type(bad[i]);
        int (*fn)(void*) = t == 75   ? redo_bmp_set_bit
                           : t == 76 ? redo_bmp_clr_bit
                           : t == 72 ? redo_bmplet_insert
                                     : redo_bmplet_split1;
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { fn(bad[i].data()); })) << i;
    }
    EXPECT_EQ(before, page_img(s, 1));
}

TEST_F(BmpLet, CopiesApplyPayloadsAndRefuseMalformedOnes) {
    ASSERT_EQ(0, ins(pos_of(5, 4, 0), "k"));
    // On the major copy a message changes nothing.
    char p31[6];
    wr16(p31, 1);
    wr16(p31 + 2, 1);
    wr16(p31 + 4, 63);
    on_sync_bmplet(31, s->store_no, p31, 6);
    EXPECT_EQ(1ull, bchain(s)[0].map);
    set_state_bits(s, COPY_COPY);
    EXPECT_EQ(BT_NOT_MAJOR, ins(pos_of(5, 4, 1), "k"));
    size_t mark = st::redo_log.size();
    on_sync_bmplet(31, s->store_no, p31, 6);  // bit 63: bit 7 of map byte 7
    EXPECT_EQ(0x8000000000000001ull, bchain(s)[0].map);
    on_sync_bmplet(32, s->store_no, p31, 6);
    EXPECT_EQ(1ull, bchain(s)[0].map);
    EXPECT_EQ((std::vector<int>{75, 76}), types_since(mark));
    auto row = brow(pos_of(5, 9, 0), {str("m")});
    row[8] = 1;
    std::vector<char> p27(6 + row.size());
    wr16(p27.data(), 1);
    wr16(p27.data() + 2, 2);
    wr16(p27.data() + 4, (int16_t)row.size());
    memcpy(p27.data() + 6, row.data(), row.size());
    on_sync_bmplet(27, s->store_no, p27.data(), (int)p27.size());
    ASSERT_EQ(2u, bchain(s).size());
    EXPECT_EQ("m", bchain(s)[1].key);
    auto before = page_img(s, 1);
    std::vector<std::pair<int, std::vector<char>>> bad;
    auto bits = [](int page, int slot, int bit) {
        std::vector<char> v(6);
        wr16(v.data(), (int16_t)page);
        wr16(v.data() + 2, (int16_t)slot);
        wr16(v.data() + 4, (int16_t)bit);
        return v;
    };
    bad.push_back({31, bits(1, 1, 64)});   // bit beyond the map
    bad.push_back({32, bits(1, 9, 0)});    // slot beyond the rows
    bad.push_back({31, bits(0, 0, 0)});    // a non-leaf page
    bad.push_back({31, bits(900, 0, 0)});  // page beyond the chunk
    bad.push_back({31, std::vector<char>(4)});  // shorter than its fields
    auto short27 = p27;
    wr16(short27.data() + 4, (int16_t)(row.size() + 10));  // row longer than the payload
    bad.push_back({27, short27});
    std::vector<char> p28(64, 0);
    wr32(p28.data(), 81);  // more path integers than a path holds
    wr16(p28.data() + 4, 324);
    bad.push_back({28, p28});
    bad.push_back({99, bits(1, 1, 1)});
    for (size_t i = 0; i < bad.size(); i++)
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] {
                      on_sync_bmplet(bad[i].first, s->store_no, bad[i].second.data(), (int)bad[i].second.size());
                  }))
            << i;
    EXPECT_EQ(before, page_img(s, 1));
}

// Batched let reads (calls 9 and 10): the serving side answers the echoed
// head, the let's position and its record, or a failure reply; the reply
// side stores a whole record at its position and takes anything else as
// the failure marker (slot 0 cleared, so the load fails).
TEST_F(BmpLet, BatchedLetReadsServeAndStoreRecords) {
    Store* fs = create_store(6, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    MemCtx* mem = create_link_mem(g_mem, false);
    Index ix{};
    ix.mem = mem;
    LetTab tab{};
    tab.let_num = 2;
    tab.lets = (void**)mc_alloc0(mem, sizeof(void*) * 2);
    RbcLetCtx ctx{&ix, &tab};
    auto arg = std::make_unique<RbcArg>();
    auto rep = std::make_unique<RbcArg>();
    auto head = [&](int call, int32_t at, uint32_t store) {
        memset(arg->b, 0, 32);
        uint64_t cb = 0x0102030405060708ull;
        memcpy(arg->b, &cb, 8);
        // The echoed head is the batch's token: a wild word here must never
        // be taken for the context.
        uint64_t wild = 0x1122334455667788ull;
        memcpy(arg->b + 8, &wild, 8);
        if (call == 9) {
            wr16(arg->b + 16, 1);
            wr32(arg->b + 20, (uint32_t)at);
            wr32(arg->b + 24, store);
        } else {
            wr32(arg->b + 16, (uint32_t)at);
            wr32(arg->b + 20, store);
        }
        memset(rep->b, 0xEE, 64);
        return call == 9 ? on_rbc_get_bmplet(1, arg.get(), rep.get()) : on_rbc_get_ftlet(1, arg.get(), rep.get());
    };
    auto gsto_at = [&](int i) { return tab.lets[i] ? rd32(tab.lets[i]) : 0; };

    // Served: the head echoed, the position, the empty let's 8-byte record.
    ASSERT_EQ(head(9, 1, s->store_no), 28);
    EXPECT_EQ(memcmp(rep->b, arg->b, 16), 0);
    EXPECT_EQ(rd32(rep->b + 16), 1);
    EXPECT_EQ(rd32(rep->b + 20), 5);
    EXPECT_EQ(rd16(rep->b + 24), 8);
    on_rbc_ret_bmplet(1, rep->b, 28, 9, &ctx);
    ASSERT_EQ(head(10, 0, fs->store_no), 28);
    EXPECT_EQ(rd32(rep->b + 20), 6);
    on_rbc_ret_ftlet(1, rep->b, 28, 10, &ctx);
    EXPECT_EQ(gsto_at(0), 6);
    EXPECT_EQ(gsto_at(1), 5);
    EXPECT_FALSE(ctx.failed);

    // Replies that are not one whole record for a position of the table
    // mark the load failed, and a good reply after them for position 0
    // does not unmark it.
    struct Case {
        const char* what;
        int call;
        int32_t at;
        bool missing_store;
        int length_delta;
    } cases[] = {
        {"a store that is not here", 9, 1, true, 0},
        {"a store that is not here (full-text)", 10, 1, true, 0},
        {"more bytes than the record", 9, 1, false, 4},
        {"fewer bytes than the record", 10, 1, false, -1},
        {"a position past the table", 9, 2, false, 0},
        {"a negative position", 10, -1, false, 0},
    };
    for (const Case& c : cases) {
        ctx.failed = false;
        int n = head(c.call, c.at, c.missing_store ? 999999 : (c.call == 9 ? s->store_no : fs->store_no));
        if (c.missing_store) {
            EXPECT_EQ(n, 28) << c.what;
            EXPECT_EQ(rd32(rep->b + 20), 0) << c.what;
            EXPECT_EQ(rd32(rep->b + 24), 0) << c.what;
        }
        if (c.call == 9) on_rbc_ret_bmplet(1, rep->b, n + c.length_delta, 9, &ctx);
        else on_rbc_ret_ftlet(1, rep->b, n + c.length_delta, 10, &ctx);
        EXPECT_TRUE(ctx.failed) << c.what;
        EXPECT_EQ(gsto_at(1), 5) << c.what;
        ASSERT_EQ(head(10, 0, fs->store_no), 28);
        on_rbc_ret_ftlet(1, rep->b, 28, 10, &ctx);
        EXPECT_EQ(gsto_at(0), 6) << c.what;
        EXPECT_TRUE(ctx.failed) << c.what;
    }
    // A longer record is stored whole, replacing what stood there.
    ASSERT_EQ(head(9, 1, s->store_no), 28);
    const char word[] = "WORD";
    wr16(rep->b + 24, 12);
    memcpy(rep->b + 28, word, 4);
    on_rbc_ret_bmplet(1, rep->b, 32, 9, &ctx);
    ASSERT_NE(tab.lets[1], nullptr);
    EXPECT_EQ(rd16((char*)tab.lets[1] + 4), 12);
    EXPECT_EQ(memcmp((char*)tab.lets[1] + 8, word, 4), 0);
    clear_link_mem(mem);
}

// ---- index level ----

struct BmpIdx : testing::Test {
    Table tab{};
    Index* ix = nullptr;
    MemCtx* mem = nullptr;
    TransCtl* ctl = nullptr;
    LetTab lets[1] = {};

    void SetUp() override {
        se::open_db();
        install_types();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x1234;
        ctl->cmd_undo_pos = -1;
        ctl->active = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        init_ov_mgr();
        init_table_mgr();
        mem = create_link_mem(g_mem, false);
    }
    void TearDown() override {
        init_table_mgr();
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        clear_link_mem(mem);
        se::close_db();
    }
    // A bitmap index of one CHAR key column on column 0.
    void make_index(bool temp) {
        ix = (Index*)mc_alloc0(mem, sizeof(Index) + sizeof(IndexKeyPart) * 2);
        ix->db_id = 1;
        ix->table_id = 10;
        ix->index_id = 21;
        ix->name = (char*)"BX";
        ix->table = &tab;
        ix->mem = mem;
        ix->index_type = IDX_BITMAP;
        ix->key_num = 1;
        ix->key_types = (uint16_t*)mc_alloc0(mem, 8);
        ix->keys[0].col_no = 0;
        ix->keys[0].type_id = TYPE_CHAR;
        ix->key_types[0] = TYPE_CHAR;
        ix->valid = 1;
        ix->copy_num = 1;
        ix->let_tabs = lets;
        tab.head.db_id = 1;
        tab.head.obj_id = 10;
        tab.temp_type = temp ? TEMP_LOCAL : 0;
        tab.indexes = mc_lcons(mem, ix, nullptr);
        uint32_t head = create_gstore(1ull << 32 | 10, 1, temp ? STYPE_TMP_ROWS : STYPE_ROWS, 0, 0);
        ASSERT_TRUE(open_bmpidx_parti(ix, 0, head));
        ASSERT_EQ(1, lets[0].let_num);
        if (!temp) add_opened_table(&tab);
    }
    Record* rec(const std::vector<Col>& cols) {
        Record* r = make_record(curr_mem(), (int)cols.size());
        for (size_t j = 0; j < cols.size(); j++) {
            LMVar* v = &rec_cells(r)[j];
            if (cols[j]) SetData(v, cols[j]->data(), (uint32_t)cols[j]->size()), v->len = (uint32_t)cols[j]->size(),
                                                                               v->flags |= VAR_NOT_NULL;
        }
        return r;
    }
    void free_rec(Record* r) {
        for (int j = 0; j < r->col_num; j++) ReleaseVar(&rec_cells(r)[j]);
        mc_free(r);
    }
    void ins(const std::vector<Col>& cols, long long pos) {
        Record* r = rec(cols);
        try {
            insert_bmpidx(ix, r, pos);
        } catch (...) {
            free_rec(r);
            throw;
        }
        free_rec(r);
    }
    void del(const std::vector<Col>& cols, long long pos) {
        Record* r = rec(cols);
        delete_bmpidx(ix, r, pos);
        free_rec(r);
    }
    void run_deferred() {
        std::vector<TransCb*> cbs;
        for (TransCb* cb = ctl->on_idx_delay_list; cb; cb = cb->next) cbs.insert(cbs.begin(), cb);
        for (TransCb* cb : cbs) cb->fn(cb->data, true);
        ctl->on_idx_delay_list = nullptr;
    }
    Store* let_store(int i) {
        uint16_t node;
        uint32_t store, split;
        get_major_info(rd32(lets[0].lets[i]), node, store, split);
        return get_store(store);
    }
    // The positions the lets hold for key, over every let, sorted (a
    // position found twice appears twice).
    std::vector<int64_t> probe(const std::string& k) {
        KeyHolder key({TYPE_CHAR}, {str(k)});
        std::vector<int64_t> all;
        for (int i = 0; i < lets[0].let_num; i++) {
            XVector1K<long long> out;
            bmplet_get_rowposs(let_store(i), key.key(), key.key(), 1, out);
            for (auto p : vec(out)) all.push_back(p);
            out.clear();
        }
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(BmpIdx, LetsMatchTheRowsThroughManyLetSplitsInsertsAndDeletes) {
    for (bool temp : {false, true}) {
        SCOPED_TRACE(temp ? "temporary table" : "permanent table");
        lets[0] = {};
        make_index(temp);
        // Few wide keys whose rows straddle let boundaries; later inserts of
        // a boundary key go to the let before it, so one (key, base) can
        // have a row in two lets.
        std::map<std::string, std::set<int64_t>> want;
        auto key = [](int i) { return big_key(i % 9, 950); };
        for (int i = 0; i < 3000; i++) {
            int64_t p = pos_of(40, i % 301, (i * 31) % 64);
            if (want[key(i)].insert(p).second) ins({str(key(i))}, p);
        }
        ASSERT_GE(lets[0].let_num, 3);
        for (int i = 0; i < 3000; i++) {
            int64_t p = pos_of(40, i % 301, 32 + (i * 17) % 32);
            if (want[key(i + 4)].insert(p).second) ins({str(key(i + 4))}, p);
        }
        int n = 0;
        for (auto& [k, poss] : want) {
            for (auto it = poss.begin(); it != poss.end(); n++) {
                if (n % 3 == 0) {
                    del({str(k)}, *it);
                    it = poss.erase(it);
                } else {
                    ++it;
                }
            }
        }
        run_deferred();
        for (auto& [k, poss] : want) EXPECT_EQ(std::vector<int64_t>(poss.begin(), poss.end()), probe(k));
        EXPECT_TRUE(probe("absent").empty());
        if (!temp) init_table_mgr();
    }
}

TEST_F(BmpIdx, NullFirstKeyLengthLimitAndDeferredDeletes) {
    make_index(false);
    ins({std::nullopt}, pos_of(40, 1, 1));  // not indexed
    EXPECT_EQ(0u, bchain(let_store(0)).size());
    del({std::nullopt}, pos_of(40, 1, 1));  // nothing to defer
    EXPECT_EQ(nullptr, ctl->on_idx_delay_list);
    // A one-column key of 1004 bytes makes a row of 1024; 1005 is refused.
    EXPECT_EQ(0, st::err_of([&] { ins({str(std::string(1004, 'a'))}, pos_of(40, 1, 2)); }));
    EXPECT_EQ(ERR_IDX_DATA, st::err_of([&] { ins({str(std::string(1005, 'b'))}, pos_of(40, 1, 3)); }));
    EXPECT_EQ(std::vector<int64_t>{pos_of(40, 1, 2)}, probe(std::string(1004, 'a')));
    // Deletes wait for the command end.
    del({str(std::string(1004, 'a'))}, pos_of(40, 1, 2));
    EXPECT_EQ(std::vector<int64_t>{pos_of(40, 1, 2)}, probe(std::string(1004, 'a')));
    run_deferred();
    EXPECT_TRUE(probe(std::string(1004, 'a')).empty());
    init_table_mgr();
}

namespace {
struct VecStream {
    std::vector<std::vector<char>> rows;
    size_t at = 0;
    static BmpLRow* next(void* ctx) {
        VecStream* v = (VecStream*)ctx;
        return v->at < v->rows.size() ? (BmpLRow*)v->rows[v->at++].data() : nullptr;
    }
};
}  // namespace

TEST_F(BmpIdx, StreamedBuildFoldsEachKeyAndBaseIntoOneRowAndEqualsTheRowByRowBuild) {
    auto key = [](int i) { return big_key((i / 7) % 5, 300); };
    auto pos = [](int i) { return pos_of(40, i % 400, (i * 7) % 256); };
    const int N = 20000;
    std::map<std::string, std::set<int64_t>> want;
    for (int i = 0; i < N; i++) want[key(i)].insert(pos(i));
    // Three streams, each sorted by key then row position; a position that
    // comes twice (from two streams) folds into the same bit.
    VecStream vs[3];
    for (int i = 0; i < N; i++) vs[i % 3].rows.push_back(brow(pos(i), {str(key(i))}));
    for (auto& v : vs)
        std::sort(v.rows.begin(), v.rows.end(), [](const std::vector<char>& a, const std::vector<char>& b) {
            std::string ka(a.data() + 20, a.size() - 20), kb(b.data() + 20, b.size() - 20);
            return ka != kb ? ka < kb : rd64(a.data()) < rd64(b.data());
        });
    make_index(false);
    BmpStream st[3] = {{VecStream::next, &vs[0]}, {VecStream::next, &vs[1]}, {VecStream::next, &vs[2]}};
    build_bmpidx_streams(ix, 0, st, 3);
    ASSERT_GE(lets[0].let_num, 3);
    EXPECT_EQ(8, rd16((char*)lets[0].lets[0] + 4));  // the first let has no low key
    std::set<std::pair<std::string, int64_t>> seen;
    for (int i = 0; i < lets[0].let_num; i++) {
        auto rows = bchain(let_store(i));
        ASSERT_FALSE(rows.empty());
        if (i > 0) {
            void* l = lets[0].lets[i];
            EXPECT_EQ(rows[0].key, std::string((char*)l + 8, (size_t)(rd16((char*)l + 4) - 8))) << i;
        }
        for (auto& r : rows) EXPECT_TRUE(seen.insert({r.key, r.base}).second) << "a (key, base) in two rows";
    }
    std::map<std::string, std::vector<int64_t>> streamed;
    for (auto& [k, poss] : want) {
        streamed[k] = probe(k);
        EXPECT_EQ(std::vector<int64_t>(poss.begin(), poss.end()), streamed[k]);
        // The lets picked for the key hold every position of it.
        KeyHolder kh({TYPE_CHAR}, {str(k)});
        int count = 0;
        Tablet* picked = pick_bmplets(ix, 0, kh.key(), kh.key(), count, 0);
        ASSERT_GE(count, 1);
        EXPECT_LT(count, lets[0].let_num);
        XVector1K<long long> out;
        for (int i = 0; i < count; i++) bmplet_get_rowposs(get_store(picked[i].store), kh.key(), kh.key(), 1, out);
        auto got = vec(out);
        out.clear();
        mc_free(picked);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(streamed[k], got);
    }
    // Rows keep arriving after the build; then the same rows row by row.
    ins({str(key(1))}, pos_of(40, 401, 3));
    EXPECT_EQ(streamed[key(1)].size() + 1, probe(key(1)).size());
    init_table_mgr();
    lets[0] = {};
    make_index(false);
    // A table row's position is indexed once: each (key, position) once.
    for (auto& [k, poss] : want)
        for (auto p : poss) ins({str(k)}, p);
    for (auto& [k, poss] : streamed) {
        auto got = probe(k);
        ASSERT_EQ(poss.size(), got.size());
        for (size_t j = 0; j < got.size(); j++) ASSERT_EQ(poss[j], got[j]) << j;
    }
    init_table_mgr();
}

}  // namespace
