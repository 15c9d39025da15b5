// Heap row versions: the delete mark and its statuses, the visible image of
// a row for each combination of delete mark, before image and visibility
// (including walks that end without a visible version or cannot read an
// item), and the rollback of inserts and deletes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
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
#include "catalog/table.h"
#include "memory/xvector.h"
#include "transaction/undo.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

// Undo items are read back from the registered records by position.
static void* read_logged(int, uint64_t& a) {
    for (auto& r : st::redo_log)
        if (r.pos == a) {
            void* p = mc_alloc(curr_mem(), (uint32_t)r.body.size());
            memcpy(p, r.body.data(), r.body.size());
            a += r.body.size() + 4;
            return p;
        }
    return nullptr;
}
static bool reader_set = (undo_redo_read = read_logged, true);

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
        init_ov_mgr();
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

// ---- updates ----

struct Rec {
    std::vector<char> mem;
    std::vector<std::string> strs;
    explicit Rec(int n) : mem(sizeof(Record) + sizeof(LMVar) * (size_t)n, 0), strs((size_t)n) {
        r()->col_num = (int16_t)n;
    }
    Record* r() { return (Record*)mem.data(); }
    LMVar* c(int i) { return rec_cells(r()) + i; }
    void i4(int i, int32_t v, bool changed = false) {
        c(i)->flags = VAR_NOT_NULL;
        c(i)->len = 4;
        c(i)->value.i4 = v;
        if (changed) c(i)->flags2 |= CELL_CHANGED;
    }
    void str(int i, const std::string& v, bool changed = false) {
        strs[(size_t)i] = v;
        c(i)->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        c(i)->len = (uint32_t)v.size();
        c(i)->value.ptr = strs[(size_t)i].data();
        if (changed) c(i)->flags2 |= CELL_CHANGED;
    }
};

struct Updates : Versions {
    // Inserts (id, text) as transaction 10.
    int16_t put(int32_t id, const std::string& text) {
        as(10);
        Rec r(2);
        r.i4(0, id);
        r.str(1, text);
        Row* img = make_heap_row(curr_mem(), r.r(), false);
        ROWID out{};
        EXPECT_EQ(insert_heap_row(s, img, 0, out, 0), 0);
        mc_free(img);
        return pos_slot(out.w[0]);
    }
    // (id, text) of the row as `reader` sees it.
    std::pair<int32_t, std::string> read(int16_t slot, std::set<uint64_t> seen, bool after = false) {
        visible = seen;
        LMVar v{};
        if (after)
            copy_ai_row(s, (short)0, slot, &v);
        else
            copy_vi_row(s, 0, slot, &v);
        EXPECT_FALSE(var_is_null(&v));
        Row* row = (Row*)var_data(&v);
        int l0, l1;
        uint8_t* a = srow_col_at(&row->body, 0, l0);
        uint8_t* b = srow_col_at(&row->body, 1, l1);
        int32_t id;
        memcpy(&id, a, 4);
        std::string t((char*)b, (size_t)l1);
        if (v.buf) mc_free(v.buf);
        return {id, t};
    }
    int upd(int16_t slot, Rec& r, int flags = 1) {
        as(20);
        return update_heap_row(s, 0, slot, r.r(), flags);
    }
};

// A fixed-width change is written in place (redo 25, undo 106); an older
// reader still sees the old value; rollback puts it back.
TEST_F(Updates, PartialUpdate) {
    int16_t slot = put(5, "abcdefghij");
    Rec r(2);
    r.i4(0, 7, true);
    ASSERT_EQ(upd(slot, r), 0);
    EXPECT_EQ(se::last_redo(25).size(), 56u + 4 + 4);
    auto u = se::last_redo(106);
    ASSERT_EQ(u.size(), 72u + 4 + 4);
    EXPECT_EQ(read(slot, {10, 20}), std::make_pair(7, std::string("abcdefghij")));
    EXPECT_EQ(read(slot, {10}), std::make_pair(5, std::string("abcdefghij")));
    ASSERT_EQ(undo_heap_part_update(u.data()), 1);
    EXPECT_EQ(read(slot, {10}), std::make_pair(5, std::string("abcdefghij")));
    Buffer* buf;
    Row* row = peek(slot, buf);
    EXPECT_EQ(row_tid(row), 10u);
    EXPECT_EQ(row_bimg(row), ~0ull);
    unlock_buff(buf, 1, false);
}

// A changed value longer than its column is never cut: the update becomes a
// replacement (undo 105, redo 24); shorter and longer images, rollback.
TEST_F(Updates, ReplacementsAndRollback) {
    int16_t slot = put(5, "abcdefghij");
    int16_t next = put(6, "zz");
    Buffer* buf;
    peek(slot, buf);
    int S = blk_tup_len((Block*)buf->frame, slot);
    unlock_buff(buf, 1, false);
    struct Case {
        std::string text;
        int flags;  // 1: the in-place hint, which a longer value overrides
    } cases[] = {{"abcdefghijkl", 1}, {"ab", 0}, {std::string(300, 'q'), 0}};
    for (auto& c : cases) {
        Rec r(2);
        r.str(1, c.text, true);
        size_t before = st::redo_log.size();
        ASSERT_EQ(upd(slot, r, c.flags), 0) << c.text;
        EXPECT_EQ(read(slot, {10, 20}), std::make_pair(5, c.text));
        EXPECT_EQ(read(next, {10, 20}), std::make_pair(6, std::string("zz")));
        bool has105 = false, has24 = false;
        for (size_t i = before; i < st::redo_log.size(); i++) {
            has105 |= st::redo_log[i].body[0] == 105;
            has24 |= st::redo_log[i].body[0] == 24;
        }
        EXPECT_TRUE(has105 && has24) << c.text;
        peek(slot, buf);
        int now = blk_tup_len((Block*)buf->frame, slot);
        unlock_buff(buf, 1, false);
        EXPECT_GE(now, S) << "a shorter image keeps the slot";
        S = now;
    }
    // The first reader still sees the original through three replacements;
    // rolling back the newest replacement restores the one before it.
    EXPECT_EQ(read(slot, {10}), std::make_pair(5, std::string("abcdefghij")));
    auto u = se::last_redo(105);
    ASSERT_EQ(undo_heap_replace(u.data()), 1);
    EXPECT_EQ(read(slot, {10, 20}, true), std::make_pair(5, std::string("ab")));
}

// One row in a full block grows update after update: its tail moves into
// an overflow chain, and it reads whole throughout, also rolled back.
TEST_F(Updates, GrowingRowMovesItsTailIntoAChain) {
    int16_t slot = put(1, "seed");
    for (int i = 0; i < 7; i++) put(100 + i, std::string(1000, (char)('a' + i)));
    std::string text = "seed";
    for (int step = 1; step <= 12; step++) {
        text += std::string(1500, (char)('A' + step));
        Rec r(2);
        r.str(1, text, true);
        int rc = -1;
        int err = st::err_of([&] { rc = upd(slot, r); });
        ASSERT_EQ(err, 0) << step;
        ASSERT_EQ(rc, 0) << step;
        ASSERT_EQ(read(slot, {10, 20}, true), std::make_pair(1, text)) << step;
    }
    Buffer* buf;
    Row* row = peek(slot, buf);
    EXPECT_TRUE(row_flags(row) & ROW_OVERFLOW);
    unlock_buff(buf, 1, false);
    for (int i = 0; i < 7; i++) EXPECT_EQ(read((int16_t)(slot + 1 + i), {10}).first, 100 + i);
    // Rolled back, the previous long image comes back through the chain.
    std::string prev = text.substr(0, text.size() - 1500);
    ASSERT_EQ(undo_heap_replace(se::last_redo(105).data()), 1);
    EXPECT_EQ(read(slot, {10, 20}, true), std::make_pair(1, prev));
}

// Columns added after the row was written: an image that fits nowhere and
// a head too small for the new column count gives 1285.
TEST_F(Updates, AddedColumnsWithoutRoom) {
    as(10);
    Rec one(1);
    one.i4(0, 1);
    Row* img = make_heap_row(curr_mem(), one.r(), false);
    ROWID out{};
    ASSERT_EQ(insert_heap_row(s, img, 0, out, 0), 0);
    mc_free(img);
    int16_t slot = pos_slot(out.w[0]);
    Buffer* buf = lock_store_blk(s, 0, LOCK_S);
    int left = ((Block*)buf->frame)->free_size;
    unlock_buff(buf, 1, false);
    auto fill = make_row(left - 4 - 4, 3);
    ASSERT_EQ(insert_heap_row(s, (Row*)fill.data(), 0, out, 0), 0);
    ASSERT_EQ(pos_blk(out.w[0]), 0);
    Rec wide(300);
    wide.i4(0, 2, true);
    as(20);
    EXPECT_EQ(st::err_of([&] { update_heap_row(s, 0, slot, wide.r(), 0); }), ERR_STO_BLK_3115);
}

// The window walk: the newest version whose writer lies in [low, high).
TEST_F(Updates, BeforeImageInWindow) {
    int16_t slot = put(1, "aa");  // writer 10
    for (int t = 0; t < 2; t++) {
        as(20 + 10 * (uint64_t)t);  // writers 20 and 30
        Rec r(2);
        r.i4(0, 2 + t, true);
        ASSERT_EQ(update_heap_row(s, 0, slot, r.r(), 1), 0);
    }
    struct Case {
        uint64_t low, high;
        int rc;
        int32_t id;
    } cases[] = {{20, 30, 1, 2}, {10, 20, 1, 1}, {5, 10, 0, 0}, {11, 19, 0, 0}};
    for (auto& c : cases) {
        Buffer* buf = lock_store_blk(s, 0, LOCK_S);
        LMVar v{};
        int rc = copy_bi_row(s, buf, slot, &v, c.low, c.high);
        unlock_buff(buf, 1, false);
        EXPECT_EQ(rc, c.rc) << c.low;
        if (rc == 1) {
            int l;
            int32_t id;
            memcpy(&id, srow_col_at(&((Row*)var_data(&v))->body, 0, l), 4);
            EXPECT_EQ(id, c.id) << c.low;
        }
        if (v.buf) mc_free(v.buf);
    }
}

// A reader found the current writer unseen and then walks its chain; the
// writer commits meanwhile. Its own older images (an insert, then updates
// by the same transaction) are never the answer: the row read is the one
// before that writer, or none.
TEST_F(Updates, WriterCommittingDuringTheWalkHidesItsOwnImages) {
    struct Case {
        bool inserted_by_writer;
        int rc;
        int32_t id;
    } cases[] = {{true, 0, 0}, {false, 1, 1}};
    for (auto& c : cases) {
        int16_t slot;
        if (c.inserted_by_writer) {
            as(20);
            Rec r(2);
            r.i4(0, 1);
            r.str(1, "aa");
            Row* img = make_heap_row(curr_mem(), r.r(), false);
            ROWID out{};
            ASSERT_EQ(insert_heap_row(s, img, 0, out, 0), 0);
            mc_free(img);
            slot = pos_slot(out.w[0]);
        } else {
            slot = put(1, "aa");  // writer 10
        }
        for (int step = 0; step < 2; step++) {
            Rec r(2);
            r.i4(0, 2 + step, true);
            ASSERT_EQ(upd(slot, r), 0);
        }
        visible = {10, 20};  // 20 has committed since the reader looked
        Buffer* buf = lock_store_blk(s, 0, LOCK_S);
        LMVar v{};
        int rc = copy_bi_row(s, buf, slot, &v);
        unlock_buff(buf, 1, false);
        EXPECT_EQ(rc, c.rc) << c.inserted_by_writer;
        if (rc == 1) {
            int l;
            int32_t id;
            memcpy(&id, srow_col_at(&((Row*)var_data(&v))->body, 0, l), 4);
            EXPECT_EQ(id, c.id);
        }
        if (v.buf) mc_free(v.buf);
    }
}

// ---- key checks ----

int cmp_bytes(const void* a, int al, const void* b, int bl) {
    int n = al < bl ? al : bl;
    int c = memcmp(a, b, (size_t)n);
    return c ? (c < 0 ? -1 : 1) : (al == bl ? 0 : (al < bl ? -1 : 1));
}
bool none_active(uint64_t) { return false; }
bool all_active(uint64_t) { return true; }

// Three rows holding key 7 (one of them long, cut into pieces), one of
// them later deleted; rows written by this transaction are compared at once
// even when every other writer counts as active.
TEST_F(Updates, KeyChecks) {
    TType t{};
    t.type_id = 4;
    t.cmp = cmp_bytes;
    TType* saved_type = sys_dtypes[4];
    sys_dtypes[4] = &t;
    model.is_active_trans_g = none_active;
    XVector1K<long long> pos{};
    pos.add((long long)make_rowpos(0, 0, put(7, "a")));
    pos.add((long long)make_rowpos(0, 0, put(8, "b")));
    pos.add((long long)make_rowpos(0, 0, put(7, std::string(12000, 'c'))));
    int16_t third = put(7, "d");
    pos.add((long long)make_rowpos(0, (int16_t)s->hot_blk_no, third));
    int32_t seven = 7;
    LMVar kv{};
    kv.flags = VAR_NOT_NULL;
    kv.len = 4;
    kv.value.i4 = seven;
    Key key{1, {{4, 0, &kv}}};
    int cols[] = {0};
    EXPECT_EQ(heap_check_ukey(s, pos, 0, 4, &key, cols), 3);
    EXPECT_EQ(heap_check_fkey(s, pos, 0, 4, &key, cols), 1);
    EXPECT_EQ(heap_check_fkey(s, pos, 1, 2, &key, cols), 0);
    as(30);
    ASSERT_EQ(delete_heap_row(s, (short)s->hot_blk_no, third, 0), 0);
    EXPECT_EQ(heap_check_ukey(s, pos, 0, 4, &key, cols), 2);
    // Own rows are not waited for.
    model.is_active_trans_g = all_active;
    as(10);
    EXPECT_EQ(heap_check_ukey(s, pos, 0, 3, &key, cols), 2);
    model.is_active_trans_g = none_active;
    // A NULL key value matches nothing.
    kv.flags = 0;
    EXPECT_EQ(heap_check_ukey(s, pos, 0, 4, &key, cols), 0);
    sys_dtypes[4] = saved_type;
    pos.clear();
}

}  // namespace
