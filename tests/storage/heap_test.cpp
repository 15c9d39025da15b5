// Heap stores: row insertion (block choice, pctfree room, long rows cut
// into pieces, full chunk, copy state), overflow chains (piece boundaries,
// rewrites, reads), and the replay of their redo records onto wiped blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalog/cscan.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "tests/storage/store_env.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "runtime/err_names.h"

namespace {

// A one-column heap row of exactly `len` stored bytes (two-byte offsets),
// its data a pattern seeded by `seed`, with 8 spare bytes after the image.
std::vector<char> make_row(int len, int seed) {
    std::vector<char> v((size_t)len + 64, 0);
    uint8_t* p = (uint8_t*)v.data();
    memset(p, 0xFF, 8);  // no before image
    int data = len - 23;
    p[18] = 0x40 | 0x20;  // one column, two-byte offsets
    p[19] = 0;
    p[21] = (uint8_t)(data >> 8);
    p[22] = (uint8_t)data;
    for (int i = 0; i < data; i++) p[23 + i] = (uint8_t)(seed + i * 7);
    return v;
}

struct Heap : testing::Test {
    TransCtl* ctl = nullptr;
    Store* s = nullptr;
    void SetUp() override {
        se::open_db();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x123456789AULL;
        ctl->cmd_undo_pos = -1;
        ctl->active = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        init_ov_mgr();
        s = create_store(77, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    }
    void TearDown() override {
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        se::close_db();
    }
    int insert(std::vector<char>& row, int pctfree, ROWID& out) {
        return insert_heap_row(s, (Row*)row.data(), pctfree, out, 0);
    }
    Block* pin(int16_t b, Buffer*& buf) {
        buf = lock_store_blk(s, b, LOCK_S);
        return (Block*)buf->frame;
    }
    std::vector<char> blk_copy(int16_t b) {
        Buffer* buf;
        Block* k = pin(b, buf);
        std::vector<char> v((char*)k, (char*)k + g_blk_size);
        unlock_buff(buf, 1, false);
        v[8] = v[9] = 0;
        v[10] = (char)(v[10] & 0x7F);
        return v;
    }
    size_t redo_count(uint16_t type) {
        size_t n = 0;
        for (auto& r : st::redo_log) n += r.body.size() >= 2 && r.body[0] == type && r.body[1] == 0;
        return n;
    }
};

TEST_F(Heap, FirstRowFormatsBlockZero) {
    auto row = make_row(100, 1);
    ROWID out{};
    ASSERT_EQ(insert(row, 10, out), 0);
    EXPECT_EQ(out.w[0], 77ull << 32);
    EXPECT_EQ(out.w[1], 0u);
    EXPECT_EQ(s->hot_blk_no, 0);
    EXPECT_EQ(se::last_redo(19).size(), 32u);
    auto r22 = se::last_redo(22);
    ASSERT_EQ(r22.size(), 132u);
    uint64_t lsn;
    memcpy(&lsn, r22.data() + 8, 8);
    EXPECT_EQ(lsn, s->lsn);
    Buffer* buf;
    Block* b = pin(0, buf);
    EXPECT_EQ(b->tup_num, 1);
    EXPECT_EQ(b->own18, (int16_t)0xFFFE);
    EXPECT_EQ(b->change_no, s->lsn);
    Row* stored = (Row*)blk_tup(b, 0);
    EXPECT_EQ(row_tid(stored), ctl->l_tid);
    EXPECT_EQ(row_bimg(stored), ~0ull);
    unlock_buff(buf, 1, false);
    // One undo item of kind 104 with the local address, and the store list.
    ASSERT_NE(ctl->cmd_undo_pos, -1);
    auto u = se::last_redo(104);
    ASSERT_EQ(u.size(), 44u);
    int64_t addr;
    memcpy(&addr, u.data() + 36, 8);
    EXPECT_EQ((uint64_t)addr, (uint64_t)s->store_no << 32);
    StoRowNum* e = (StoRowNum*)ctl->row_nums;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->store, s);
    EXPECT_EQ(e->ins_num, 1);
}

// pctfree keeps room in a block that holds rows; an empty block takes any
// row of at most free - 4 bytes; a tiny row takes nb + 32 bytes.
TEST_F(Heap, BlockChoiceAndRoom) {
    auto small = make_row(30, 2);
    ROWID out{};
    ASSERT_EQ(insert(small, 10, out), 0);
    Buffer* buf;
    Block* b = pin(0, buf);
    EXPECT_EQ(blk_tup_len(b, 0), 33);  // nb 1 + 32
    unlock_buff(buf, 1, false);
    // Fill block 0 until its free bytes drop below 200 + 819 + 4.
    for (;;) {
        b = pin(0, buf);
        int f = b->free_size;
        unlock_buff(buf, 1, false);
        if (f < 200 + 819 + 4) break;
        auto r = make_row(200, 3);
        ASSERT_EQ(insert(r, 10, out), 0);
        ASSERT_EQ(pos_blk(out.w[0]), 0);
    }
    auto r = make_row(200, 4);
    ASSERT_EQ(insert(r, 10, out), 0);
    EXPECT_EQ(pos_blk(out.w[0]), 1);
    EXPECT_EQ(pos_slot(out.w[0]), 0);
    // With no pctfree the same row still fits in block 1.
    ASSERT_EQ(insert(r, 0, out), 0);
    EXPECT_EQ(pos_blk(out.w[0]), 1);
}

// A 5000-byte row in a block with 3000 free bytes: a 2996-byte head and a
// 2020-byte piece in slot 0 of the next block, read back whole.
TEST_F(Heap, LongRowCutIntoHeadAndPiece) {
    ROWID out{};
    auto filler = make_row(g_blk_size - 24 - 3000 - 4, 5);
    ASSERT_EQ(insert(filler, 0, out), 0);
    auto row = make_row(5000, 6);
    std::vector<char> orig = row;
    ASSERT_EQ(insert(row, 0, out), 0);
    EXPECT_TRUE(std::equal(row.begin() + 18, row.end(), orig.begin() + 18)) << "the caller's image is restored";
    EXPECT_EQ(pos_blk(out.w[0]), 0);
    EXPECT_EQ(pos_slot(out.w[0]), 1);
    EXPECT_EQ(s->hot_blk_no, 1);
    Buffer* buf;
    Block* b = pin(0, buf);
    ASSERT_EQ(blk_tup_len(b, 1), 2996);
    char* head = blk_tup(b, 1);
    EXPECT_TRUE(head[18] & ROW_OVERFLOW);
    EXPECT_EQ(memcmp(head + 19, orig.data() + 19, 2988 - 19), 0);
    long long opos;
    memcpy(&opos, head + 2988, 8);
    EXPECT_EQ(opos, 1ll << 16);
    unlock_buff(buf, 1, false);
    b = pin(1, buf);
    EXPECT_EQ(blk_tup_len(b, 0), 2020);
    EXPECT_TRUE(*blk_slot(b, 0) & SLOT_OVERFLOW);
    unlock_buff(buf, 1, false);
    std::vector<char> tail(2012);
    EXPECT_EQ(copy_ov_data(s, opos, tail.data(), 2012), 2012);
    EXPECT_EQ(memcmp(tail.data(), orig.data() + 2988, 2012), 0);
    EXPECT_EQ(redo_count(23), 1u);
}

TEST_F(Heap, FullChunkAndCopyStateChangeNothing) {
    ROWID out{};
    int last = (int)(g_chunk_size / g_blk_size) - 1;
    auto big = make_row(g_blk_size - 28, 7);
    for (int i = 0; i <= last; i++) ASSERT_EQ(insert(big, 0, out), 0) << i;
    EXPECT_EQ(s->hot_blk_no, last);
    uint64_t lsn = s->lsn;
    size_t recs = st::redo_log.size();
    EXPECT_EQ(insert(big, 0, out), 47);
    EXPECT_EQ(out.w[0], ~0ull);
    EXPECT_EQ(s->lsn, lsn);
    EXPECT_EQ(st::redo_log.size(), recs);
    // A long row needing more blocks than are left.
    Store* t = create_store(78, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    auto fill = make_row(g_blk_size - 28, 8);
    for (int i = 0; i < last - 1; i++) ASSERT_EQ(insert_heap_row(t, (Row*)fill.data(), 0, out, 0), 0);
    auto half = make_row(g_blk_size / 2, 9);
    ASSERT_EQ(insert_heap_row(t, (Row*)half.data(), 0, out, 0), 0);
    auto longer = make_row(3 * g_blk_size, 10);
    EXPECT_EQ(insert_heap_row(t, (Row*)longer.data(), 0, out, 0), 47);
    EXPECT_EQ(t->hot_blk_no, last - 1);
    set_state_bits(t, COPY_COPY);
    EXPECT_EQ(insert_heap_row(t, (Row*)half.data(), 0, out, 0), 1132);
}

// Tails at the free - 12 boundary, rewrites shorter and longer, reads by
// the wanted length.
TEST_F(Heap, OverflowChains) {
    EXPECT_EQ(ov_stores[0]->store_no, 3u);
    EXPECT_EQ(ov_stores[31]->store_no, 34u);
    EXPECT_EQ(ov_stores[0]->space_id, data_spaces[0]->id);
    std::vector<char> data(3 * g_blk_size + 8);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 13 + 1);
    // The first block of the pool: exactly free - 12 bytes is one piece.
    int fit = g_blk_size - 24 - 12;
    long long p1 = insert_ov(s, data.data(), fit);
    Store* m = get_store(pos_store((uint64_t)p1));
    ASSERT_TRUE(m);
    Buffer* buf = lock_store_blk(m, pos_blk((uint64_t)p1), LOCK_S);
    Block* b = (Block*)buf->frame;
    EXPECT_EQ(b->free_size, 0);
    long long nx;
    memcpy(&nx, blk_tup(b, 0) + fit, 8);
    EXPECT_EQ(nx, 0);
    unlock_buff(buf, 1, false);
    // One byte longer: a full piece and a 1-byte piece in a new block.
    long long p2 = insert_ov(s, data.data(), fit + 1);
    std::vector<char> back(data.size());
    EXPECT_EQ(copy_ov_data(s, p2, back.data(), fit + 1), fit + 1);
    EXPECT_EQ(memcmp(back.data(), data.data(), (size_t)fit + 1), 0);
    EXPECT_NE(pos_blk((uint64_t)p2), pos_blk((uint64_t)p1));
    // A long chain rewritten shorter, then longer than it was.
    long long p3 = insert_ov(s, data.data(), 2 * g_blk_size);
    std::vector<char> other(data.size());
    for (size_t i = 0; i < other.size(); i++) other[i] = (char)(i * 5 + 3);
    for (int len : {100, g_blk_size + 5, 3 * g_blk_size}) {
        Store* h = ov_holder(s, pos_store((uint64_t)p3));
        Buffer* first = lock_store_blk(h, pos_blk((uint64_t)p3), LOCK_X);
        replace_ov(s, nullptr, first, p3, other.data(), len, false);
        EXPECT_EQ(copy_ov_data(s, p3, back.data(), len), len) << len;
        EXPECT_EQ(memcmp(back.data(), other.data(), (size_t)len), 0) << len;
    }
    EXPECT_GT(redo_count(27), 0u);
    EXPECT_GT(redo_count(31), 0u);
    EXPECT_EQ(redo_count(30), 1u);
    // Position part 0 and the store's own number both read the main store.
    EXPECT_EQ(ov_holder(s, 0), s);
    EXPECT_EQ(ov_holder(s, s->store_no), s);
    EXPECT_EQ(st::err_of([&] { ov_holder(s, 60000); }), ERR_NO_MAJOR);
    // A piece or row whose length does not fit the record's 16-bit field
    // is refused before a record is built, never cut.
    size_t before = st::redo_log.size();
    std::vector<char> big(40000);
    EXPECT_EQ(st::err_of([&] { xlog_reg_insert_ov(1, s->store_no, 0, 1, 0, big.data(), 40000); }), ERR_REC_LEN);
    EXPECT_EQ(st::err_of([&] { xlog_reg_insert(1, s->store_no, 1, 0, big.data(), 32768); }), ERR_REC_LEN);
    EXPECT_EQ(st::redo_log.size(), before);
}

// The pool is plain, but a block taken for an enciphered store carries that
// store's encryptor, when taken and when its record is replayed, so the
// tails of its long rows are enciphered on disk like the rows.
TEST_F(Heap, OverflowBlockTakesOwnersEncryptor) {
    ASSERT_EQ(ov_stores[0]->encry_id, 0);
    s->encry_id = 5;
    std::vector<char> d(3000, 'x');
    insert_ov(s, d.data(), 2000);
    Store* m = get_store(s->ov_sto_no);
    int16_t ob = s->ov_blk_no;
    auto byte11 = [&] {
        Buffer* buf = lock_store_blk(m, ob, LOCK_S);
        int v = ((Block*)buf->frame)->encryptor_id;
        unlock_buff(buf, 1, false);
        return v;
    };
    EXPECT_EQ(byte11(), 5);
    auto r31 = se::last_redo(31);
    Buffer* buf = lock_store_blk(m, ob, LOCK_X);
    ((Block*)buf->frame)->encryptor_id = 0;
    unlock_buff(buf, 1, false);
    EXPECT_EQ(redo_append_ov(r31.data()), 1);
    EXPECT_EQ(byte11(), 5);
    s->encry_id = 0;
}

// A later start binds stores 3 to 34 again and repairs a tablespace's index.
TEST_F(Heap, OverflowStoresAtLaterStart) {
    uint32_t first = ov_stores[1]->store_no;
    ov_stores[1]->space_id = se::data2->id;
    se::data2->ov_seq = 7;
    init_ov_mgr();
    EXPECT_EQ(ov_stores[1]->store_no, first);
    EXPECT_EQ(se::data2->ov_seq, 1);
}

// Wiping the blocks and replaying the registered records rebuilds them
// byte for byte, and a second replay changes nothing.
TEST_F(Heap, RedoReplayRebuildsBlocks) {
    ROWID out{};
    for (int i = 0; i < 5; i++) {
        auto r = make_row(1500 + 700 * i, 20 + i);
        ASSERT_EQ(insert(r, 5, out), 0);
    }
    std::vector<char> d(3000);
    for (size_t i = 0; i < d.size(); i++) d[i] = (char)i;
    insert_ov(s, d.data(), 2000);
    Store* m = get_store(s->ov_sto_no);
    int16_t ob = s->ov_blk_no;
    std::vector<std::vector<char>> before;
    for (int16_t b = 0; b <= s->hot_blk_no; b++) before.push_back(blk_copy(b));
    Buffer* obuf = lock_store_blk(m, ob, LOCK_S);
    std::vector<char> ov_before((char*)obuf->frame, (char*)obuf->frame + g_blk_size);
    unlock_buff(obuf, 1, false);
    uint64_t lsn = s->lsn;
    int16_t hot = s->hot_blk_no;
    std::vector<st::RedoRec> log = st::redo_log;
    for (int16_t b = -1; b <= hot; b++) {
        Buffer* buf = b < 0 ? lock_store_blk(m, ob, LOCK_X) : lock_store_blk(s, b, LOCK_X);
        memset(buf->frame, 0, (size_t)g_blk_size);
        unlock_buff(buf, 1, false);
    }
    s->hot_blk_no = -1;
    s->lsn = 1;
    for (int pass = 0; pass < 2; pass++) {
        for (auto& r : log) {
            uint16_t t;
            memcpy(&t, r.body.data(), 2);
            void* rec = (void*)r.body.data();
            int rc = 1;
            if (pass == 1 && t == 19) continue;  // a re-format would wipe again
            switch (t) {
            case 19: rc = redo_new_heap_blk(rec); break;
            case 22: rc = redo_insert(rec); break;
            case 23: rc = redo_insert_ov(rec); break;
            case 30: rc = redo_init_ov_store(rec); break;
            case 31: rc = redo_append_ov(rec); break;
            default: break;
            }
            EXPECT_EQ(rc, 1) << t;
        }
        EXPECT_EQ(s->hot_blk_no, hot);
        EXPECT_EQ(s->lsn, lsn);
        for (int16_t b = 0; b <= hot; b++) EXPECT_EQ(blk_copy(b), before[(size_t)b]) << "block " << b << " pass " << pass;
        obuf = lock_store_blk(m, ob, LOCK_S);
        EXPECT_EQ(memcmp(obuf->frame + 11, ov_before.data() + 11, (size_t)g_blk_size - 11), 0);
        EXPECT_EQ(memcmp(obuf->frame, ov_before.data(), 8), 0);
        unlock_buff(obuf, 1, false);
    }
    // A record for a missing store fails; one for a dropped copy is skipped.
    auto r22 = se::last_redo(22);
    uint32_t none = 65000;
    memcpy(r22.data() + 16, &none, 4);
    EXPECT_EQ(redo_insert(r22.data()), 0);
}

// On one node an insert registers its record after leaving the change
// mutex, so another change of the store, numbered after it, can come first
// in the stream. The replay leaves the store at the highest change number
// it met, not at the last record's: from a lower one the next change would
// reuse a number a block already carries, and a later replay would pass
// over that change as already applied.
TEST_F(Heap, ReplayKeepsTheHighestChangeNumberOfOutOfOrderRecords) {
    ROWID out{};
    // Rows until a second block is taken: the pages alone then do not
    // order the two records.
    std::vector<uint8_t> r0, r1;
    for (int i = 0; i < 64 && r1.empty(); i++) {
        auto row = make_row(3000, i);
        ASSERT_EQ(insert(row, 5, out), 0);
        auto r = se::last_redo(22);
        if (r0.empty()) r0 = r;
        else if (memcmp(r.data() + 20, r0.data() + 20, 2) != 0) r1 = r;
    }
    ASSERT_FALSE(r1.empty());
    uint64_t first, second;
    memcpy(&first, r0.data() + 8, 8);
    memcpy(&second, r1.data() + 8, 8);
    ASSERT_LT(first, second);
    s->lsn = 1;
    EXPECT_EQ(redo_insert(r1.data()), 1);
    EXPECT_EQ(redo_insert(r0.data()), 1);
    EXPECT_EQ(s->lsn, second);
}

// A pending interrupt ends the wait for the redo barrier with its error.
TEST_F(Heap, RedoBarrierWaitRaisesPendingInterrupt) {
    xlog_barriar = 1;
    curr_thd()->intr_code = INTR_ABORT;
    ROWID out{};
    auto r = make_row(100, 1);
    EXPECT_EQ(st::err_of([&] { insert(r, 0, out); }), ERR_ABORT);
    EXPECT_EQ(s->hot_blk_no, -1);
    xlog_barriar = 0;
}

}  // namespace

