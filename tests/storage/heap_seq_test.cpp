// Sequence batches reserved in place in a heap row: the batch arithmetic
// (bounds, cycles, 64-bit overflow), the reset, the redo record and its
// replay, and that a rollback leaves the reservation in place.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

struct Seq {
    int8_t cycle;
    int32_t cache;
    int64_t curr, max, min, step;
};

struct Pos {
    short block, slot;
};

struct HeapSeq : testing::Test {
    TransCtl* ctl = nullptr;
    Store* s = nullptr;
    void SetUp() override {
        se::open_db();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x42;
        ctl->cmd_undo_pos = -1;
        ctl->active = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        s = create_store(78, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    }
    void TearDown() override {
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        se::close_db();
    }
    // A SYS_SEQUENCES-shaped row: 12 columns, the used ones at their fixed
    // numbers, the others short texts.
    Pos add(const Seq& q) {
        LMVar c[12] = {};
        const char* txt = "S";
        for (auto& v : c) {
            v.flags = VAR_NOT_NULL | VAR_OUT_LINE;
            v.value.ptr = (void*)txt;
            v.len = 1;
        }
        auto fix = [&](int i, const void* p, int n) {
            c[i].flags = VAR_NOT_NULL;
            c[i].len = (uint32_t)n;
            memcpy(c[i].value.bytes, p, (size_t)n);
        };
        fix(IS_CYCLE_FNO, &q.cycle, 1);
        fix(CACHE_VAL_FNO, &q.cache, 4);
        fix(CURR_VAL_FNO, &q.curr, 8);
        fix(MAX_VAL_FNO, &q.max, 8);
        fix(MIN_VAL_FNO, &q.min, 8);
        fix(STEP_VAL_FNO, &q.step, 8);
        int len = 0;
        SRow* body = make_srow(c, 12, len);
        std::vector<char> row((size_t)len + ROW_PREFIX + 64, 0);
        memset(row.data(), 0xFF, 8);
        memcpy(row.data() + ROW_PREFIX, body, (size_t)len);
        ROWID id{};
        EXPECT_EQ(0, insert_heap_row(s, (Row*)row.data(), 0, id, INS_NO_UNDO));
        return Pos{pos_blk(id.w[0]), pos_slot(id.w[0])};
    }
    int64_t col(const Pos& id, int fno) {
        Buffer* buf = lock_store_blk(s, id.block, LOCK_S);
        Block* b = (Block*)buf->frame;
        Row* row = (Row*)blk_tup(b, id.slot);
        uint8_t* p = row->body.head;
        int n = srow_cols(&row->body);
        int data = 2 + (n + 7) / 8 + n * 1;
        const uint8_t* offs = p + 2 + (n + 7) / 8;
        int64_t v = 0;
        memcpy(&v, p + data + offs[fno], 8);
        unlock_buff(buf, 1, false);
        return v;
    }
};

TEST_F(HeapSeq, Reservations) {
    const int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    struct Case {
        const char* name;
        Seq q;
        int rc1;
        int64_t start, stored;  // after the first call
        int rc2;                // second call
    } cases[] = {
        {"ascending batch", {0, 20, 1, 1000, 1, 1}, 0, 1, 21, 0},
        {"descending cycle wraps to max", {1, 10, 5, 100, 1, -1}, 0, 5, 100, 0},
        {"past the bound", {0, 10, 100, 99, 1, 1}, 1204, 0, 100, 1204},
        {"batch leaves the range, next refused", {0, 10, 95, 99, 1, 1}, 0, 95, 105, 1204},
        {"ascending cycle wraps to min", {1, 10, 95, 99, 3, 1}, 0, 95, 3, 0},
        {"step 0 in a cycle stays", {1, 10, 7, 99, 1, 0}, 0, 7, 7, 0},
        {"overflow past the largest BIGINT", {0, 20, MAX - 5, MAX, 1, 1}, 0, MAX - 5, 0, 1204},
        {"overflow of a descending one", {0, 20, MIN + 5, -1, MIN, -1}, 0, MIN + 5, 0, 1204},
        {"overflow of a cycle wraps", {1, 20, MAX - 5, MAX, 1, 1}, 0, MAX - 5, 1, 0},
    };
    for (auto& c : cases) {
        Pos id = add(c.q);
        int64_t start = 0;
        EXPECT_EQ(c.rc1, alloc_seq_cache(s, id.block, id.slot, start)) << c.name;
        if (c.rc1 == 0) {
            EXPECT_EQ(c.start, start) << c.name;
            int64_t stored = col(id, CURR_VAL_FNO);
            if (c.stored) {
                EXPECT_EQ(c.stored, stored) << c.name;
            } else {
                // An overflowed batch end is stored outside the range, never
                // as a wrapped value inside it.
                EXPECT_TRUE(stored > c.q.max || stored < c.q.min) << c.name << ": " << stored;
            }
        } else {
            EXPECT_EQ(c.q.curr, col(id, CURR_VAL_FNO)) << c.name << ": row unchanged";
        }
        EXPECT_EQ(c.rc2, alloc_seq_cache(s, id.block, id.slot, start)) << c.name << " (second call)";
    }
}

TEST_F(HeapSeq, ResetNoRowAndCopies) {
    Pos id = add({0, 20, 1, 1000, 1, 1});
    EXPECT_EQ(0, reset_seq_curval(s, id.block, id.slot, 50));
    EXPECT_EQ(50, col(id, CURR_VAL_FNO));
    EXPECT_EQ(50, col(id, MIN_VAL_FNO));
    EXPECT_EQ(0, reset_seq_curval(s, id.block, id.slot, 100, 1));  // a descending restart keeps its minimum
    EXPECT_EQ(100, col(id, CURR_VAL_FNO));
    EXPECT_EQ(1, col(id, MIN_VAL_FNO));
    int64_t start;
    EXPECT_EQ(802, alloc_seq_cache(s, id.block, (short)(id.slot + 5), start));
    set_store_state(s->store_no, COPY_COPY);
    EXPECT_EQ(1132, alloc_seq_cache(s, id.block, id.slot, start));
    set_store_state(s->store_no, COPY_MAJOR);
}

TEST_F(HeapSeq, RedoReplaysOnceAndRollbackKeepsTheBatch) {
    Pos id = add({0, 20, 1, 1000, 1, 1});
    size_t before = st::redo_log.size();
    int64_t start;
    ASSERT_EQ(0, alloc_seq_cache(s, id.block, id.slot, start));
    ASSERT_EQ(0, alloc_seq_cache(s, id.block, id.slot, start));
    ASSERT_EQ(41, col(id, CURR_VAL_FNO));
    ASSERT_EQ(before + 2, st::redo_log.size());
    std::vector<uint8_t> r1 = st::redo_log[before].body, r2 = st::redo_log[before + 1].body;
    ASSERT_EQ(40u, r1.size());
    EXPECT_EQ(29, r1[0]);
    int64_t v;
    memcpy(&v, r1.data() + 24, 8);
    EXPECT_EQ(21, v);
    memcpy(&v, r1.data() + 32, 8);
    EXPECT_EQ(1, v);
    // Replaying both onto the current block changes nothing; onto a block
    // rewound to before them, they give the same row again.
    EXPECT_EQ(1, redo_set_seq_val(r1.data()));
    EXPECT_EQ(41, col(id, CURR_VAL_FNO));
    Buffer* buf = lock_store_blk(s, id.block, LOCK_X);
    Block* b = (Block*)buf->frame;
    uint64_t lsn1;
    memcpy(&lsn1, r1.data() + 8, 8);
    b->change_no = lsn1 - 1;
    unlock_buff(buf, 1, false);
    ASSERT_EQ(0, reset_seq_curval(s, id.block, id.slot, 1));  // scribble, then rewind the stamp
    buf = lock_store_blk(s, id.block, LOCK_X);
    ((Block*)buf->frame)->change_no = lsn1 - 1;
    unlock_buff(buf, 1, false);
    EXPECT_EQ(1, redo_set_seq_val(r1.data()));
    EXPECT_EQ(21, col(id, CURR_VAL_FNO));
    EXPECT_EQ(1, redo_set_seq_val(r2.data()));
    EXPECT_EQ(41, col(id, CURR_VAL_FNO));
    EXPECT_EQ(1, redo_set_seq_val(r1.data()));  // older than the block now
    EXPECT_EQ(41, col(id, CURR_VAL_FNO));
    // No undo item was registered: rolling the transaction back cannot give
    // the batch back.
    EXPECT_EQ(-1, ctl->cmd_undo_pos);
}

// A row as the table level writes it: a NULL column keeps its reserved
// width, so a value column ends where the next column's offset says, not
// where the next present column starts.
TEST_F(HeapSeq, TypedRowWithReservedNullWidths) {
    Field f[12] = {};
    for (int i = 0; i < 12; i++) f[i].preset_len = 0;
    f[6].preset_len = 1;  // IS_ORDER, left NULL
    f[IS_CYCLE_FNO].preset_len = 1;
    f[CACHE_VAL_FNO].preset_len = 4;
    Table t{};
    t.field_num = 12;
    t.fields = f;
    Record* rec = make_record(curr_mem(), 12);
    LMVar* c = rec_cells(rec);
    set_bool(&c[IS_CYCLE_FNO], false);
    set_i4(&c[CACHE_VAL_FNO], 20);
    set_i8(&c[CURR_VAL_FNO], 1);
    set_i8(&c[MAX_VAL_FNO], 1000);
    set_i8(&c[MIN_VAL_FNO], 1);
    set_i8(&c[STEP_VAL_FNO], 1);
    ROWID pos{};
    ASSERT_EQ(0, insert_heap_row(s, make_heap_row(curr_mem(), &t, rec, false), 0, pos, INS_NO_UNDO));
    int64_t start = 0;
    EXPECT_EQ(0, alloc_seq_cache(s, pos_blk(pos.w[0]), pos_slot(pos.w[0]), start));
    EXPECT_EQ(1, start);
    EXPECT_EQ(21, col(Pos{pos_blk(pos.w[0]), pos_slot(pos.w[0])}, CURR_VAL_FNO));
}

}  // namespace
