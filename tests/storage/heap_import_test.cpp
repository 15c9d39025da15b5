// Bulk load of row images and in-memory store images: the prefix kept, the
// copy-state rule and flag 4, one record 19 per new block and none for the
// rows, long rows, checked images, the pre-commit flush, and the replay of
// record 19 keeping a loaded block while it wipes a stale one; the sync of
// the loaded files unless they are written through.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/space.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// A one-column heap row of exactly `len` stored bytes, as the row builder
// makes it (before image -1, writer 0), with spare room after the image.
std::vector<char> make_row(int len, int seed) {
    std::vector<char> v((size_t)len + 64, 0);
    uint8_t* p = (uint8_t*)v.data();
    memset(p, 0xFF, 8);
    int data = len - 23;
    p[18] = 0x40 | 0x20;
    p[21] = (uint8_t)(data >> 8);
    p[22] = (uint8_t)data;
    for (int i = 0; i < data; i++) p[23 + i] = (uint8_t)(seed + i * 7);
    return v;
}

struct Import : testing::Test {
    TransCtl* ctl = nullptr;
    Store* s = nullptr;
    void SetUp() override {
        se::open_db();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x4242;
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
    size_t redo_count(uint16_t type) {
        size_t n = 0;
        for (auto& r : st::redo_log) n += r.body.size() >= 2 && r.body[0] == type && r.body[1] == 0;
        return n;
    }
    // The stored row (head and pieces joined) at a row address.
    std::vector<char> read_back(uint64_t pos) {
        LMVar v{};
        copy_ai_row(s, pos_blk(pos), pos_slot(pos), &v);
        std::vector<char> r((char*)var_data(&v), (char*)var_data(&v) + v.len);
        if (v.buf) mc_free(v.buf);
        return r;
    }
};

TEST_F(Import, RowsKeepTheirPrefixAndWriteNoRedo) {
    size_t recs = st::redo_log.size();
    std::vector<uint64_t> pos;
    int n = 0;
    uint64_t lsn0 = s->lsn;
    // Enough rows for three blocks, and one long row at the end.
    while (s->hot_blk_no < 2) {
        auto row = make_row(700, n);
        ROWID out{{0, 77}};
        ASSERT_EQ(import_heap_row(s, (Row*)row.data(), 10, out, 0), 0);
        EXPECT_EQ(out.w[1], 77u) << "word 1 is not written";
        EXPECT_EQ(pos_store(out.w[0]), 77u) << "the global store number";
        pos.push_back(out.w[0]);
        n++;
    }
    auto big = make_row(3 * g_blk_size, 99);
    std::vector<char> orig(big.begin(), big.begin() + 3 * g_blk_size);
    ROWID out{};
    ASSERT_EQ(import_heap_row(s, (Row*)big.data(), 10, out, 0), 0);
    auto back = read_back(out.w[0]);
    ASSERT_EQ(back.size(), orig.size());
    back[18] = (char)(back[18] & ~ROW_OVERFLOW);
    EXPECT_EQ(back, orig);
    EXPECT_EQ(s->row_num, n + 1);
    EXPECT_EQ(s->lsn, lsn0 + (uint64_t)n + 1) << "one change number per row, whatever its pieces";
    // Only the formatting of new blocks is logged: one record 19 each.
    EXPECT_EQ(redo_count(19), (size_t)s->hot_blk_no + 1);
    EXPECT_EQ(st::redo_log.size() - recs, (size_t)s->hot_blk_no + 1);
    EXPECT_EQ(redo_count(22) + redo_count(23), 0u);
    auto first = read_back(pos[0]);
    auto expect = make_row(700, 0);
    ASSERT_GE(first.size(), 700u);
    EXPECT_EQ(memcmp(first.data(), expect.data(), 700), 0) << "prefix: before image -1, writer 0";
}

// A batch that keeps its last block locked between rows places every row
// where one-by-one imports place it (short rows, rows that need a new
// block, long rows cut into pieces, pctfree), holds at most that one block,
// and gives it back on release and when a row of the batch is refused.
TEST_F(Import, KeptBlockPlacesRowsAsOneByOne) {
    Store* t = create_store(78, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    const int lens[] = {100, 700, 40, 3000, 2 * g_blk_size + 100, 60, 5000, 100};
    Thd* thd = curr_thd();
    int base = thd->res_num;
    std::vector<uint64_t> one, kept;
    {
        ImportKeep keep;
        AllocLock alloc(t->store_no);
        for (int i = 0; i < 200; i++) {
            int len = lens[i % 8];
            auto a = make_row(len, i), b = make_row(len, i);
            ROWID oa{}, ob{};
            ASSERT_EQ(import_heap_row(s, (Row*)a.data(), 10, oa, 0), 0);
            ASSERT_EQ(import_heap_row_held(t, (Row*)b.data(), 10, ob, 0, &keep), 0);
            one.push_back(oa.w[0]);
            kept.push_back(ob.w[0]);
            ASSERT_LE(thd->res_num, base + 1) << "at most the kept block is held";
        }
        keep.release();
        EXPECT_EQ(thd->res_num, base);
    }
    ASSERT_EQ(s->hot_blk_no, t->hot_blk_no);
    EXPECT_EQ(s->row_num, t->row_num);
    for (size_t i = 0; i < one.size(); i++) {
        EXPECT_EQ(pos_blk(one[i]), pos_blk(kept[i])) << i;
        EXPECT_EQ(pos_slot(one[i]), pos_slot(kept[i])) << i;
    }
    for (int16_t k = 0; k <= s->hot_blk_no; k++) {
        Buffer* x = lock_store_blk(s, k, LOCK_S);
        Buffer* y = lock_store_blk(t, k, LOCK_S);
        EXPECT_EQ(memcmp(x->frame + 24, y->frame + 24, (size_t)g_blk_size - 24), 0) << "block " << k;
        unlock_buff(y, 1, false);
        unlock_buff(x, 1, false);
    }
    // A refused row while a block is kept: the guard gives the block back.
    auto bad = make_row(200, 3);
    bad.resize(70000);
    bad[21] = (char)0xFF;
    bad[22] = (char)0xFF;
    int e = st::err_of([&] {
        ImportKeep keep;
        AllocLock alloc(t->store_no);
        auto ok = make_row(100, 1);
        ROWID out{};
        import_heap_row_held(t, (Row*)ok.data(), 10, out, 0, &keep);
        import_heap_row_held(t, (Row*)bad.data(), 10, out, 0, &keep);
    });
    EXPECT_EQ(e, ERR_REC_LEN);
    EXPECT_EQ(thd->res_num, base);
    Buffer* last = lock_store_blk(t, t->hot_blk_no, LOCK_X);
    EXPECT_NE(last, nullptr) << "the kept block is free again";
    unlock_buff(last, 1, false);
}

TEST_F(Import, CopyStateAndThisCopyFlag) {
    set_state_bits(s, COPY_COPY);
    auto row = make_row(100, 1);
    ROWID out{};
    EXPECT_EQ(import_heap_row(s, (Row*)row.data(), 0, out, 0), 1132);
    EXPECT_EQ(s->hot_blk_no, -1);
    EXPECT_EQ(import_heap_row(s, (Row*)row.data(), 0, out, IMP_THIS_COPY), 0);
    EXPECT_EQ(s->row_num, 1);
}

TEST_F(Import, FullChunkReturns47) {
    int last = (int)(g_chunk_size / g_blk_size) - 1;
    auto big = make_row(g_blk_size - 28, 7);
    ROWID out{};
    for (int i = 0; i <= last; i++) ASSERT_EQ(import_heap_row(s, (Row*)big.data(), 0, out, 0), 0);
    EXPECT_EQ(import_heap_row(s, (Row*)big.data(), 0, out, 0), 47);
    EXPECT_EQ(out.w[0], ~0ull);
}

// Images from files and streams are checked before anything is stored.
TEST_F(Import, MalformedImagesAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<char>&);
    } cases[] = {
        {"column offset beyond the data", [](std::vector<char>& r) { r[18] = 0x80 | 0x20; r[24] = 0x7F; }},
        {"offsets going back", [](std::vector<char>& r) {
             r[18] = (char)0xC0 | 0x20;  // three columns
             r[22] = 0; r[23] = 50;      // data 50
             r[24] = 0; r[25] = 40;      // column 1 at 40
             r[26] = 0; r[27] = 10;      // column 2 at 10
         }},
        {"reserved length above 65536", [](std::vector<char>& r) { r[21] = (char)0xFF; r[22] = (char)0xFF; }},
        {"compressed length beyond 65536", [](std::vector<char>& r) { r[18] = 0x08; r[20] = (char)0xFF; r[21] = (char)0xFF; }},
    };
    for (auto& c : cases) {
        auto row = make_row(200, 3);
        row.resize(70000);
        c.spoil(row);
        ROWID out{};
        int e = st::err_of([&] { import_heap_row(s, (Row*)row.data(), 0, out, 0); });
        EXPECT_EQ(e, ERR_REC_LEN) << c.what;
    }
    EXPECT_EQ(s->hot_blk_no, -1) << "nothing stored";
    auto ok = make_row(200, 3);
    EXPECT_EQ(st::err_of([&] { check_heap_image((Row*)ok.data(), 100); }), ERR_REC_LEN) << "longer than the bytes held";
    EXPECT_EQ(st::err_of([&] { check_heap_image((Row*)ok.data(), 200); }), 0);
}

// The load's blocks reach the disk before the commit record: the
// pre-commit callback flushes and syncs the store.
TEST_F(Import, PrecommitWritesTheLoadedBlocks) {
    std::vector<std::vector<char>> rows;
    for (int i = 0; i < 30; i++) {
        rows.push_back(make_row(500, i));
        ROWID out{};
        ASSERT_EQ(import_heap_row(s, (Row*)rows.back().data(), 0, out, 0), 0);
    }
    ASSERT_NE(ctl->on_precommit_list, nullptr);
    int32_t sn = s->chunk_no * (int32_t)(g_chunk_size / g_blk_size);
    std::vector<char> disk((size_t)g_blk_size);
    ASSERT_TRUE(read_blk(s->space_id, sn, disk.data(), g_blk_size));
    EXPECT_EQ(((Block*)disk.data())->tup_num, 0) << "not yet written";
    do_all_on_precommit(ctl);
    for (int16_t k = 0; k <= s->hot_blk_no; k++) {
        ASSERT_TRUE(read_blk(s->space_id, sn + k, disk.data(), g_blk_size));
        Buffer* buf = lock_store_blk(s, k, LOCK_S);
        Block* b = (Block*)disk.data();
        EXPECT_GT(b->tup_num, 0);
        EXPECT_EQ(b->tup_num, ((Block*)buf->frame)->tup_num);
        EXPECT_EQ(b->change_no, ((Block*)buf->frame)->change_no);
        unlock_buff(buf, 1, false);
    }
    // One callback per store and transaction, however many rows.
    int cbs = 0;
    for (TransCb* c = ctl->on_precommit_list; c; c = c->next) cbs++;
    EXPECT_EQ(cbs, 0);
}

// The copy of an image and the pre-commit flush are durable when they
// return: unless the data files are opened write-through, the file holding
// the store is synced, and a failed sync is an error, never success.
TEST_F(Import, LoadedBlocksAreSyncedUnlessWriteThrough) {
    DataFile* file = se::data1->files;
    std::string synced = "sync " + st::os_path(file->name);
    std::vector<char> blocks((size_t)g_chunk_size, 0);
    auto row = make_row(300, 4);
    struct Case {
        const char* what;
        bool write_through, fail_sync, precommit;
        bool syncs;
        int err;
    } cases[] = {
        {"image copied", false, false, false, true, 0},
        {"image copied, sync fails", false, true, false, true, ERR_BLK_ERROR},
        {"image copied, write-through", true, false, false, false, 0},
        {"pre-commit flush", false, false, true, true, 0},
        {"pre-commit flush, sync fails", false, true, true, true, ERR_BLK_ERROR},
    };
    int32_t saved_flag = g_datafile_flag;
    uint32_t gsto = 78;
    for (const Case& c : cases) {
        Store* t = create_store(gsto++, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        ASSERT_NE(t, nullptr) << c.what;
        g_datafile_flag = c.write_through ? saved_flag | O_DSYNC : saved_flag & ~O_DSYNC;
        st::fail_sync_fd = c.fail_sync ? file->fd : -1;
        {
            std::lock_guard<std::mutex> g(st::log_mu);
            st::sync_log.clear();
        }
        int err;
        if (c.precommit) {
            ROWID out{};
            ASSERT_EQ(import_heap_row(t, (Row*)row.data(), 0, out, 0), 0) << c.what;
            err = st::err_of([&] { do_all_on_precommit(ctl); });
        } else {
            MStore ms{};
            ms.hot_blk_no = -1;
            ms.blocks = blocks.data();
            memset(blocks.data(), 0, blocks.size());
            ROWID out{};
            ASSERT_EQ(insert_mem_heap(&ms, (Row*)row.data(), 0, out), 0) << c.what;
            err = st::err_of([&] { (void)sync_mem_heap(t, &ms); });
        }
        st::fail_sync_fd = -1;
        g_datafile_flag = saved_flag;
        EXPECT_EQ(err, c.err) << c.what;
        std::lock_guard<std::mutex> g(st::log_mu);
        bool seen = false;
        for (const std::string& l : st::sync_log) seen |= l == synced;
        EXPECT_EQ(seen, c.syncs) << c.what;
    }
}

// Replaying record 19 keeps the block it formatted when it still bears the
// record's stamp (a synced bulk load), and wipes any other block.
TEST_F(Import, ReplayOfRecord19KeepsTheLoadedBlock) {
    auto row = make_row(300, 5);
    ROWID out{};
    ASSERT_EQ(import_heap_row(s, (Row*)row.data(), 0, out, 0), 0);
    do_all_on_precommit(ctl);
    auto rec = se::last_redo(19);
    ASSERT_EQ(rec.size(), 32u);
    Buffer* buf = lock_store_blk(s, 0, LOCK_S);
    std::vector<char> loaded((char*)buf->frame, (char*)buf->frame + g_blk_size);
    unlock_buff(buf, 1, false);
    // From the cache, then from the disk after the buffer is gone.
    EXPECT_EQ(redo_new_heap_blk(rec.data()), 1);
    yield_buff(s->space_id, s->chunk_no * (int32_t)(g_chunk_size / g_blk_size));
    EXPECT_EQ(redo_new_heap_blk(rec.data()), 1);
    buf = lock_store_blk(s, 0, LOCK_S);
    EXPECT_EQ(((Block*)buf->frame)->tup_num, 1);
    EXPECT_EQ(memcmp(buf->frame + 24, loaded.data() + 24, (size_t)g_blk_size - 24), 0);
    unlock_buff(buf, 1, false);
    // A stale block of an earlier store of the chunk: another stamp.
    uint32_t other = blk_stamp_of((Block*)loaded.data()) + 1;
    memcpy(rec.data() + 24, &other, 4);
    EXPECT_EQ(redo_new_heap_blk(rec.data()), 1);
    buf = lock_store_blk(s, 0, LOCK_S);
    EXPECT_EQ(((Block*)buf->frame)->tup_num, 0);
    EXPECT_EQ(blk_stamp_of((Block*)buf->frame), other);
    unlock_buff(buf, 1, false);
}

TEST_F(Import, InMemoryImage) {
    std::vector<char> blocks((size_t)g_chunk_size, 0);
    MStore ms{};
    ms.hot_blk_no = -1;
    ms.blocks = blocks.data();
    auto row = make_row(100, 1);
    ROWID out{};
    ASSERT_EQ(insert_mem_heap(&ms, (Row*)row.data(), 0, out), 0);
    Block* b0 = (Block*)blocks.data();
    EXPECT_EQ(ms.hot_blk_no, 0);
    EXPECT_EQ(ms.lsn, 1u);
    EXPECT_EQ(ms.row_num, 1);
    EXPECT_EQ(b0->blk_kind, HEAP_BLK_KIND);
    EXPECT_EQ(b0->own18, (int16_t)0xFFFE);
    EXPECT_EQ(b0->change_no, 1u);
    ASSERT_EQ(b0->tup_num, 1);
    Row* stored = (Row*)blk_tup(b0, 0);
    EXPECT_EQ(row_bimg(stored), ~0ull);
    EXPECT_EQ(row_tid(stored), 1u);
    // A long row: its head in block 0 with the overflow bit, its two pieces
    // in slot 0 of blocks 1 and 2, each block's change number raised in turn.
    auto big = make_row(2 * g_blk_size, 2);
    ASSERT_EQ(insert_mem_heap(&ms, (Row*)big.data(), 0, out), 0);
    EXPECT_EQ(ms.hot_blk_no, 2);
    EXPECT_EQ(ms.row_num, 2);
    EXPECT_EQ(ms.lsn, 4u);
    ASSERT_EQ(b0->tup_num, 2);
    EXPECT_TRUE(blk_tup(b0, 1)[18] & ROW_OVERFLOW);
    EXPECT_EQ(b0->change_no, 2u);
    for (int k = 1; k <= 2; k++) {
        Block* b = (Block*)(blocks.data() + (size_t)k * (size_t)g_blk_size);
        EXPECT_EQ(b->tup_num, 1);
        EXPECT_TRUE(*blk_slot(b, 0) & SLOT_OVERFLOW);
        EXPECT_EQ(b->change_no, 2u + (uint64_t)k);
    }
}

}  // namespace
