// Heap row versions: the delete mark and its statuses, the visible image of
// a row for each combination of delete mark, before image and visibility
// (including walks that end without a visible version or cannot read an
// item), and the rollback of inserts and deletes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "catalog/cscan.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

// Undo items are read back from the registered records by position.
void* read_undo_item(uint64_t& a, uint64_t) {
    for (auto& r : st::redo_log)
        if (r.pos == a) {
            void* p = mc_alloc(curr_mem(), (uint32_t)r.body.size());
            memcpy(p, r.body.data(), r.body.size());
            return p;
        }
    return nullptr;
}

namespace {

std::set<uint64_t> visible;
bool vis(uint64_t t) { return visible.count(t) > 0; }
TxModel model;

std::vector<char> make_row(int len, int seed) {
    std::vector<char> v((size_t)len + 64, 0);
    uint8_t* p = (uint8_t*)v.data();
    memset(p, 0xFF, 8);
    int data = len - 23;
    p[18] = 0x40 | 0x20;
    p[21] = (uint8_t)(data >> 8);
    p[22] = (uint8_t)data;
    for (int i = 0; i < data; i++) p[23 + i] = (uint8_t)(seed + i);
    return v;
}

struct Versions : testing::Test {
    TransCtl* ctl = nullptr;
    Store* s = nullptr;
    const TxModel* saved = nullptr;
    void SetUp() override {
        se::open_db();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->cmd_undo_pos = -1;
        ctl->iso_level = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        saved = tx_model;
        model = {};
        model.is_visible_trans = vis;
        tx_model = &model;
        s = create_store(9, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    }
    void TearDown() override {
        tx_model = saved;
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        se::close_db();
    }
    void as(uint64_t tid) {
        ctl->l_tid = tid;
        ctl->cmd_undo_pos = -1;
    }
    int16_t insert(uint64_t tid, int len = 60) {
        as(tid);
        auto r = make_row(len, (int)tid);
        ROWID out{};
        EXPECT_EQ(insert_heap_row(s, (Row*)r.data(), 0, out, 0), 0);
        return pos_slot(out.w[0]);
    }
    Row* peek(int16_t slot, Buffer*& buf) {
        buf = lock_store_blk(s, 0, LOCK_S);
        return (Row*)blk_tup((Block*)buf->frame, slot);
    }
};

TEST_F(Versions, VisibleImageTable) {
    enum Want { AFTER, NONE, BEFORE };
    struct Case {
        const char* name;
        bool del, undo;  // deleted by 20, with an undo item
        std::set<uint64_t> seen;
        Want want;
    } cases[] = {
        {"live, no before image, seen", false, false, {10}, AFTER},
        {"live, no before image, unseen", false, false, {}, NONE},
        {"deleted, delete seen", true, true, {10, 20}, NONE},
        {"deleted without undo, unseen", true, false, {10}, AFTER},
        {"deleted, unseen, older version seen", true, true, {10}, BEFORE},
        {"deleted, unseen, no version seen", true, true, {}, NONE},
    };
    for (auto& c : cases) {
        int16_t slot = insert(10);
        if (c.del) {
            as(20);
            ASSERT_EQ(delete_heap_row(s, 0, slot, c.undo ? 0 : INS_NO_UNDO), 0) << c.name;
        }
        visible = c.seen;
        LMVar out{};
        copy_vi_row(s, 0, slot, &out);
        if (c.want == NONE) {
            EXPECT_TRUE(var_is_null(&out)) << c.name;
        } else {
            ASSERT_FALSE(var_is_null(&out)) << c.name;
            ASSERT_EQ(out.len, 60u) << c.name;
            const char* d = var_data(&out);
            EXPECT_EQ((uint8_t)d[23], 10) << c.name;
            EXPECT_EQ(d[18] & ROW_DELETED, c.del ? ROW_DELETED : 0) << c.name;
        }
        if (out.buf) mc_free(out.buf);
    }
}

// A before-image position that names no item: 372 under repeatable read,
// a damaged-row error under read committed; nothing is handed out.
TEST_F(Versions, UnreadableUndoItemRaises) {
    int16_t slot = insert(10);
    as(20);
    ASSERT_EQ(delete_heap_row(s, 0, slot, 0), 0);
    Buffer* buf = lock_store_blk(s, 0, LOCK_X);
    set_row_bimg((Row*)blk_tup((Block*)buf->frame, slot), 0x7777777);
    unlock_buff(buf, 1, false);
    visible = {};
    for (auto [iso, err] : {std::pair{2u, 372}, std::pair{1u, 23}}) {
        ctl->iso_level = iso;
        LMVar out{};
        EXPECT_EQ(st::err_of([&] { copy_vi_row(s, 0, slot, &out); }), err) << iso;
        EXPECT_TRUE(var_is_null(&out));
        if (out.buf) mc_free(out.buf);
    }
}

TEST_F(Versions, DeleteStatuses) {
    int16_t slot = insert(10);
    as(20);
    ASSERT_EQ(delete_heap_row(s, 0, slot, 0), 0);
    uint64_t lsn = s->lsn;
    EXPECT_EQ(delete_heap_row(s, 0, slot, 0), -1338);
    as(30);
    EXPECT_EQ(delete_heap_row(s, 0, slot, 0), 802);
    EXPECT_TRUE(st::has_trace("DelErr", "tid1=20"));
    EXPECT_EQ(delete_heap_row(s, 0, 99, 0), 802);
    EXPECT_EQ(s->lsn, lsn);
    set_state_bits(s, COPY_COPY);
    EXPECT_EQ(delete_heap_row(s, 0, slot, 0), 1132);
    set_state_bits(s, COPY_MAJOR);
    // The delete counted in the deleting transaction's store list.
    StoRowNum* e = (StoRowNum*)ctl->row_nums;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->del_num, 1);
}

// Rolled back: an insert becomes a deleted row of writer 1 that nobody
// sees; a delete gets its writer, before image and live mark back.
TEST_F(Versions, RollbackOfInsertAndDelete) {
    int16_t slot = insert(10);
    auto ins = se::last_redo(104);
    ASSERT_EQ(undo_heap_insert(ins.data()), 1);
    Buffer* buf;
    Row* r = peek(slot, buf);
    EXPECT_EQ(row_tid(r), 1u);
    EXPECT_TRUE(row_flags(r) & ROW_DELETED);
    unlock_buff(buf, 1, false);
    EXPECT_EQ(se::last_redo(26).size(), 36u);
    visible = {1};
    LMVar out{};
    copy_vi_row(s, 0, slot, &out);
    EXPECT_TRUE(var_is_null(&out));

    int16_t s2 = insert(11);
    as(21);
    ASSERT_EQ(delete_heap_row(s, 0, s2, 0), 0);
    auto del = se::last_redo(107);
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(undo_heap_delete(del.data()), 1);
        r = peek(s2, buf);
        EXPECT_EQ(row_tid(r), 11u);
        EXPECT_EQ(row_bimg(r), ~0ull);
        EXPECT_FALSE(row_flags(r) & ROW_DELETED);
        unlock_buff(buf, 1, false);
    }
    // A dropped store is ignored.
    set_state_bits(s, COPY_INVALID);
    EXPECT_EQ(undo_heap_delete(del.data()), 0);
}

}  // namespace
