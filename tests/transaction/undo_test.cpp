// Undo heads and units, the undo log, undo walks and savepoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/heap.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/transaction/tx_support.h"
#include "tests/transaction/undo_support.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

extern void (*undo_apply_hook)(UndoItem* item);

namespace {

using tx::err_of;

int64_t file_mb(Tablespace* ts) { return ts->files->size >> 20; }

std::vector<char> blocks(int32_t space, int32_t from, int32_t to) {
    std::vector<char> out;
    for (int32_t b = from; b < to; b++) {
        Buffer* buf = lock_space_buff(space, b, LOCK_S, 0);
        out.insert(out.end(), buf->frame + 12, buf->frame + g_blk_size);
        unlock_buff(buf, 0, false);
    }
    return out;
}

struct Undo : ::testing::Test {
    void SetUp() override { ud::create(1); }
    void TearDown() override {
        undo_apply_hook = nullptr;
        Thd* t = curr_thd();
        if (t->curr_trans && t->curr_trans->active) tm_clean_trans(t->curr_trans);
        ud::close();
    }
};

TEST_F(Undo, HeadsAreHandedOutColumnByColumnUntilNoneIsLeft) {
    std::vector<int32_t> got;
    int err = 0;
    for (int i = 0; i < 131069; i++) {
        err = err_of([&] { got.push_back(alloc_undo_head(10 + i, 1, 10 + i, 1)); });
        if (err) break;
    }
    ASSERT_EQ(got.size(), 131068u);
    EXPECT_EQ(err, 24);  // code 3111
    EXPECT_EQ(got[0], 2);
    for (int i = 1; i < 514; i++) ASSERT_EQ(got[i], 255 * i) << i;
    EXPECT_EQ(got[513], 130815);
    EXPECT_EQ(got[514], 3);
    EXPECT_EQ(got.back(), 131069);
    // The used list runs newest first; freeing its first head moves head 0.
    UndoHead h0;
    load_undo_head(0, &h0);
    EXPECT_EQ(h0.next, got.back());
    free_undo_head(got.back());
    load_undo_head(0, &h0);
    EXPECT_EQ(h0.next, got[got.size() - 2]);
}

TEST_F(Undo, FreeingTheOnlyHeadEmptiesTheUsedList) {
    int32_t h = alloc_undo_head(7, 1, 7, 1);
    free_undo_head(h);
    UndoHead h0, h1;
    load_undo_head(0, &h0);
    load_undo_head(1, &h1);
    EXPECT_EQ(h0.next, 0);
    EXPECT_EQ(h1.next, h);
}

TEST_F(Undo, UnitsAreDealtOverTheUndoSpaces) {
    UndoUnit a, b;
    EXPECT_EQ(alloc_undo_unit(0, &a), 1);
    EXPECT_EQ(a.space_id, undo_spaces[1]->id);
    EXPECT_EQ(a.block_no, 0);
    EXPECT_EQ(alloc_undo_unit(1, &b), 2);
    EXPECT_EQ(b.space_id, undo_spaces[0]->id);
    EXPECT_EQ(b.block_no, 1);
    EXPECT_EQ(b.link, 1);
    EXPECT_EQ(free_undo_unit(2, false), 1);
    EXPECT_EQ(free_undo_unit(1, false), 0);  // ends a caller's chain loop
}

TEST_F(Undo, DefaultSizesGiveTheDocumentedTablesAndGrowthByOneStep) {
    def_undo_space_size = 256;
    def_file_step_size = 64;
    ud::format_undo();
    EXPECT_EQ(undo_unit_num, 65536);
    EXPECT_EQ(file_mb(undo_sys_space), 8);
    UndoUnit u;
    for (int i = 1; i < 65536; i++) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
    EXPECT_EQ(alloc_undo_unit(0, &u), 65536);
    EXPECT_EQ(undo_unit_num, 81920);
    EXPECT_EQ(file_mb(undo_spaces[0]), 320);
    EXPECT_EQ(file_mb(undo_spaces[1]), 320);
    EXPECT_EQ(file_mb(undo_sys_space), 8);
    EXPECT_EQ(u.block_no, 32768);
}

TEST_F(Undo, AUnitCountBeyond32BitsIsRefused) {
    def_undo_space_size = 1 << 23;  // 2^31 units over two spaces
    EXPECT_EQ(err_of([] { ud::format_undo(); }), 826);
}

// Records 86 to 95 rebuild the tables and undo blocks; a second replay of
// the same records changes nothing.
TEST_F(Undo, ReplayingTheRecordsOnceOrTwiceGivesTheSameTables) {
    uint64_t p0 = xlog_put_pos;
    // Enough units for a growth of the table (record 90).
    std::vector<int32_t> units;
    for (int i = 0; i < 300; i++) units.push_back(alloc_undo_unit(units.empty() ? 0 : units.back(), nullptr));
    for (int i = 299; i > 200; i--) free_undo_unit(units[i], false);
    trunc_undo_unit(units[200]);
    int32_t h1 = alloc_undo_head(100, 1, 100, units[0]);
    int32_t h2 = alloc_undo_head(101, 1, 101, units[1]);
    set_undo_head(h1, 100, 1, 100, units[5]);
    reset_undo_head(h2);
    free_undo_head(h1);
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    std::vector<char> big(20000, 'x');
    for (int i = 0; i < 5; i++) {
        UndoItem* it = (UndoItem*)big.data();
        memset(it, 0, sizeof *it);
        it->kind = 120;
        undo_reg_item(ctl, it, i == 2 ? 20000 : 900);
    }
    UndoLog log = *(UndoLog*)ctl->undo;
    uint64_t p1 = xlog_put_pos;
    flush_redo_log(0);
    int32_t n = undo_unit_num;
    int32_t last_tab = UNDO_UNIT_OFF + (n + 510) / 511;
    auto tabs = blocks(undo_sys_id, 0, last_tab);
    auto data = blocks(log.space_id, 0, 8);
    // Wipe: fresh tables, zeroed undo blocks; then replay twice.
    def_undo_space_size = 1;
    ud::format_undo();
    for (int i = 0; i < 2; i++) {
        for (int b = 0; b < 8; b++) {
            Buffer* buf = lock_space_buff(log.space_id, b, LOCK_X, 0);
            memset(buf->frame, 0, g_blk_size);
            unlock_buff(buf, 0, true);
        }
    }
    for (int round = 0; round < 2; round++) {
        for (uint64_t p = p0; p < p1;) {
            void* rec = read_x(1, p);
            ASSERT_NE(rec, nullptr);
            uint16_t type;
            memcpy(&type, rec, 2);
            if (type >= 86 && type <= 95) {
                EXPECT_TRUE(do_redo_item(rec));
            }
            mc_free(rec);
        }
        EXPECT_EQ(undo_unit_num, n);
        EXPECT_TRUE(blocks(undo_sys_id, 0, last_tab) == tabs) << "round " << round;
        EXPECT_TRUE(blocks(log.space_id, 0, 8) == data) << "round " << round;
    }
    tm_clean_trans(ctl);
}

// ---- the undo log ----------------------------------------------------------

struct Written {
    int64_t addr;
    std::vector<char> bytes;
};

Written put(TransCtl* ctl, int len, uint32_t cid = 1, uint16_t kind = 120) {
    std::vector<char> b((size_t)len);
    for (int i = 0; i < len; i++) b[(size_t)i] = (char)(i * 7 + len);
    UndoItem* it = (UndoItem*)b.data();
    memset(it, 0, sizeof *it);
    it->kind = kind;
    ctl->curr_cid = cid;
    int64_t a = (int64_t)undo_reg_item(ctl, it, len);
    return {a, b};
}

// The undo action of the made-up kind 120 that put() writes (a kind the
// dispatch has no case for raises).
void ignore_item(UndoItem*) {}

void expect_reads_back(uint64_t tid, const Written& w) {
    uint64_t a = (uint64_t)w.addr;
    UndoItem* it = (UndoItem*)read_undo_item(a, tid);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(memcmp((char*)it + 36, w.bytes.data() + 36, w.bytes.size() - 36), 0);
    mc_free(it);
}
void expect_reads_back(TransCtl* ctl, const Written& w) { expect_reads_back(ctl->l_tid, w); }

TEST_F(Undo, ItemsAreStoredDirectlySplitOrMovedByTheRoomLeft) {
    const int area = g_blk_size - 34;
    struct Case {
        int fill;       // item written first (0: none)
        int len;        // the item under test
        int blocks;     // blocks its log spans afterwards
        bool at_start;  // stored at offset 0 of a new block
    } cases[] = {
        {0, area - 2, 1, false},      // 2 bytes shorter than the room: direct
        {0, area - 1, 2, false},      // one byte longer: split
        {area - 62, 100, 2, true},    // under 64 bytes left: moved to a new block
        {0, 20000, 3, false},         // longer than a block
    };
    undo_apply_hook = ignore_item;
    for (const Case& c : cases) {
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        if (c.fill) put(ctl, c.fill - 2);
        Written w = put(ctl, c.len);
        UndoLog* log = (UndoLog*)ctl->undo;
        expect_reads_back(ctl, w);
        int span = 1;
        for (int32_t u = log->unit; u > 0;) {
            UndoUnit e;
            load_undo_unit(u, e);
            u = e.link;
            if (u > 0) span++;
        }
        EXPECT_EQ(span, c.blocks) << c.len;
        if (c.at_start) {
            EXPECT_EQ(w.addr & 0xFFFF, 0) << c.len;
        }
        tx_model->rollback_trans(ctl);
        tx_model->commit_trans(ctl);
    }
}

std::vector<std::pair<int, uint32_t>> applied;
void record_item(UndoItem* it) { applied.push_back({it->kind, it->cid}); }

TEST_F(Undo, CommandAndSavepointUndoStopAtTheirMarkers) {
    applied.clear();
    undo_apply_hook = record_item;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    ctl->curr_cid = 1;
    undo_reg_cmd_begin(ctl);
    put(ctl, 40, 1);
    Written keep = put(ctl, 41, 1);
    create_savepoint("A");
    ctl->curr_cid = 2;
    undo_reg_cmd_begin(ctl);
    put(ctl, 42, 2);
    put(ctl, 43, 2);
    undo_cmd(ctl, 2);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].second, 2u);
    // The command's begin marker is gone; the savepoint marker is newest.
    uint64_t a = (uint64_t)ctl->cmd_undo_pos;
    UndoItem* it = (UndoItem*)read_undo_item(a, ctl->l_tid);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->kind, UNDO_SAVEPOINT);
    mc_free(it);
    ctl->curr_cid = 3;
    put(ctl, 44, 3);
    applied.clear();
    rollback_trans_to("a");
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(ctl->savepoint_level, 1);
    a = (uint64_t)ctl->cmd_undo_pos;
    it = (UndoItem*)read_undo_item(a, ctl->l_tid);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->kind, UNDO_SAVEPOINT);
    mc_free(it);
    applied.clear();
    undo_trans(ctl);
    EXPECT_EQ(applied.size(), 4u);  // the savepoint marker, two items, the command marker
    EXPECT_EQ(ctl->cmd_undo_pos, -1);
    (void)keep;
    tx_model->commit_trans(ctl);
}

// Items linked again after they were made (an iotlet split's copies) carry
// the savepoint level of their change: a rollback to a later savepoint
// passes over those of lower levels and keeps them, above its marker, for
// a rollback further back; they keep their own command ids.
TEST_F(Undo, MovedItemsOfLowerLevelsOutliveARollbackToALaterSavepoint) {
    applied.clear();
    undo_apply_hook = record_item;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    auto moved = [&](uint32_t cid, int lvl) {
        std::vector<char> b(48, 0);
        UndoItem* it = (UndoItem*)b.data();
        it->kind = 120;
        it->cid = cid;
        it->moved_lvl = (uint16_t)(UNDO_MOVED | lvl);
        undo_reg_item(ctl, it, (int32_t)b.size());
    };
    put(ctl, 40, 1);
    create_savepoint("A");  // level 1
    put(ctl, 40, 2);
    moved(11, 0);  // a change made before A, linked after it
    moved(12, 1);
    create_savepoint("B");  // level 2
    moved(13, 1);  // a change made between A and B, linked after B
    put(ctl, 40, 3);
    rollback_trans_to("B");
    std::vector<std::pair<int, uint32_t>> want = {{120, 3}};
    EXPECT_EQ(applied, want);
    applied.clear();
    rollback_trans_to("A");
    want = {{120, 13}, {UNDO_SAVEPOINT, 2}, {120, 12}, {120, 2}};
    EXPECT_EQ(applied, want);
    EXPECT_EQ(ctl->savepoint_level, 1);
    // The change made before A is kept, newest, with its command id.
    uint64_t a = (uint64_t)ctl->cmd_undo_pos;
    UndoItem* it = (UndoItem*)read_undo_item(a, ctl->l_tid);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->cid, 11u);
    EXPECT_EQ(it->moved_lvl, (uint16_t)UNDO_MOVED);
    mc_free(it);
    applied.clear();
    rollback_trans_to("A");  // again: nothing of A's level or below
    EXPECT_TRUE(applied.empty());
    undo_trans(ctl);
    want = {{120, 11}, {UNDO_SAVEPOINT, 1}, {120, 1}};
    EXPECT_EQ(applied, want);
    EXPECT_EQ(ctl->cmd_undo_pos, -1);
    tx_model->commit_trans(ctl);
}

// A statement's rollback passes over an earlier statement's change that an
// iotlet split linked again after the statement's first changes, undoes
// those too, and keeps the moved item, newest, with its command id.
TEST_F(Undo, AStatementsRollbackPassesOverMovedItemsOfEarlierCommands) {
    applied.clear();
    undo_apply_hook = record_item;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    put(ctl, 40, 1);
    ctl->curr_cid = 2;
    undo_reg_cmd_begin(ctl);
    put(ctl, 41, 2);
    {
        std::vector<char> b(48, 0);
        UndoItem* it = (UndoItem*)b.data();
        it->kind = 120;
        it->cid = 1;
        it->moved_lvl = (uint16_t)UNDO_MOVED;
        undo_reg_item(ctl, it, (int32_t)b.size());
    }
    put(ctl, 42, 2);
    undo_cmd(ctl, 2);
    std::vector<std::pair<int, uint32_t>> want = {{120, 2}, {120, 2}};
    EXPECT_EQ(applied, want) << "the statement's change older than the moved item is undone";
    uint64_t a = (uint64_t)ctl->cmd_undo_pos;
    UndoItem* it = (UndoItem*)read_undo_item(a, ctl->l_tid);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->cid, 1u);
    EXPECT_EQ(it->moved_lvl, (uint16_t)UNDO_MOVED);
    mc_free(it);
    applied.clear();
    undo_trans(ctl);
    want = {{120, 1}, {120, 1}};
    EXPECT_EQ(applied, want);
    EXPECT_EQ(ctl->cmd_undo_pos, -1);
    tx_model->commit_trans(ctl);
}

void fail_on_42(UndoItem* it) {
    applied.push_back({it->kind, it->cid});
    if (it->cid == 42) lm_raise(3, ERR_SBLK_ERROR, 1, 2, 3);
}

TEST_F(Undo, AFailedActionIsReportedAfterTheRestIsUndone) {
    applied.clear();
    undo_apply_hook = fail_on_42;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    put(ctl, 40, 41);
    put(ctl, 40, 42);
    put(ctl, 40, 43);
    int err = err_of([&] { tx_model->abort_trans(ctl); });
    EXPECT_EQ(err, ERR_SBLK_ERROR);
    EXPECT_EQ(applied.size(), 3u);
    EXPECT_FALSE(ctl->active);  // the transaction ended all the same
}

// A kind the dispatch has no case for raises with its number, never
// passing as undone.
TEST_F(Undo, KindsWithoutAnActionAreErrors) {
    struct Case {
        uint16_t kind;
        int err;
    } cases[] = {{99, ERR_UNKNOW_NODE}, {114, ERR_UNKNOW_NODE}};
    for (const Case& c : cases) {
        UndoItem it = {};
        it.kind = c.kind;
        EXPECT_EQ(err_of([&] { undo_apply_kind(&it); }), c.err) << c.kind;
    }
}

TEST_F(Undo, ABrokenChainIsAnErrorNotAnEmptyChain) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    Written w = put(ctl, 40);
    struct Case {
        const char* what;
        int64_t addr;
    } cases[] = {
        {"offset beyond the used bytes", w.addr + 4000},
        {"another transaction's block", (int64_t)undo_addr(undo_spaces[0]->id, 5, 0)},
    };
    for (const Case& c : cases) {
        ctl->cmd_undo_pos = c.addr;
        EXPECT_EQ(err_of([&] { undo_trans(ctl); }), ERR_SBLK_ERROR) << c.what;
        EXPECT_EQ(ctl->cmd_undo_pos, -1) << c.what;
    }
    tx_model->commit_trans(ctl);
}

// A commit resets the head, which the transaction slot keeps for its next
// log (so the head list's block is not locked twice a transaction), and
// without delay frees the units at once; the next transaction names the
// same head again, and a head kept from tables formatted since is dropped.
TEST_F(Undo, CommitKeepsTheResetHeadForTheSlotsNextTransaction) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    put(ctl, 3000);
    put(ctl, 9000);
    uint64_t first = ctl->l_tid;
    int32_t head = ((UndoLog*)ctl->undo)->head;
    ASSERT_GT(head, 1);
    tx_model->commit_trans(ctl);
    UndoHead h0, h1, h;
    load_undo_head(0, &h0);
    load_undo_head(1, &h1);
    load_undo_head(head, &h);
    EXPECT_EQ(h0.next, head);  // still in the used list, naming no transaction
    EXPECT_EQ(h.trans_id, 0u);
    int32_t free_first = h1.next;

    tx_model->begin_trans(false);
    ASSERT_EQ(curr_trans(), ctl);
    ASSERT_NE(ctl->l_tid, first);
    put(ctl, 100);
    EXPECT_EQ(((UndoLog*)ctl->undo)->head, head);
    load_undo_head(head, &h);
    EXPECT_EQ(h.trans_id, ctl->l_tid);
    load_undo_head(1, &h1);
    EXPECT_EQ(h1.next, free_first);  // no head taken from the free list
    tx_model->commit_trans(ctl);
    // Every unit is free again: the next allocation takes the first freed.
    EXPECT_GT(alloc_undo_unit(0, nullptr), 0);

    // Formatted afresh, the tables hold that head on their free list: the
    // slot's next log takes a head from the list instead of naming it.
    ud::close();
    ud::create(1);
    load_undo_head(1, &h1);
    tx_model->begin_trans(false);
    put(ctl, 100);
    EXPECT_EQ(((UndoLog*)ctl->undo)->head, h1.next);
    load_undo_head(0, &h0);
    EXPECT_EQ(h0.next, h1.next);
    tx_model->commit_trans(ctl);
}

// A commit with an undo head: its commit record and the head's reset go
// into the stream in one registration, the reset right after the commit
// (the head names the transaction up to its commit record, no further),
// each with the check of its own position; a strict one returns with both
// on disk.
TEST_F(Undo, TheHeadsResetFollowsItsCommitRecordAtOnce) {
    for (bool strict : {false, true}) {
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        put(ctl, 100);
        uint64_t tid = ctl->l_tid;
        int32_t head = ((UndoLog*)ctl->undo)->head;
        uint64_t pos = xlog_put_pos;
        curr_thd()->dbc = strict ? (DBC*)1 : nullptr;  // a session, whose setting the parameter gives
        strictly_commit = strict;
        tx_model->commit_trans(ctl);
        strictly_commit = false;
        curr_thd()->dbc = nullptr;
        uint64_t written = xlog_wrt_pos;  // what the commit waited for
        flush_redo_log(0);
        bool seen = false;
        while (!seen && pos < xlog_put_pos) {
            uint64_t at = pos;
            char* r = (char*)read_x(1, pos);
            ASSERT_NE(r, nullptr) << at;
            uint64_t l_tid;
            memcpy(&l_tid, r + 32, 8);
            seen = *(uint16_t*)r == XTYPE_COMMIT && l_tid == tid;
            mc_free(r);
        }
        ASSERT_TRUE(seen) << strict;
        uint64_t at = pos;
        char* r = (char*)read_x(1, pos);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(89, *(uint16_t*)r) << strict;
        int32_t h;
        memcpy(&h, r + 16, 4);
        EXPECT_EQ(head, h);
        uint32_t check;
        memcpy(&check, r + 4, 4);
        EXPECT_EQ(xpos_check(at), check);
        mc_free(r);
        if (strict) EXPECT_GE(written, pos);  // both records were on disk
    }
}

// A log's last unit stays with its slot while room is left in it, and the
// slot's next log writes after the items there, without the spares or the
// free list; each item reads back under its own transaction only, and the
// head says where the log begins. A unit before the last is cut off and,
// linking to no other, becomes a spare; so does a last unit with little
// room left, and a slot without a kept unit starts its next log in a
// spare. Formatting the tables drops the kept unit and the spares.
TEST_F(Undo, ASlotsNextLogWritesAfterItsLastLogsItems) {
    UndoUnit z0, z, u;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    auto log = [&] { return (UndoLog*)ctl->undo; };
    Written w1 = put(ctl, 100, 1, UNDO_HEAP_DELETE);
    uint64_t t1 = ctl->l_tid;
    int32_t first = log()->unit, space = log()->space_id, blk = log()->block_no;
    tx_model->commit_trans(ctl);
    EXPECT_FALSE(take_spare_unit(&u));
    load_undo_unit(0, z0);

    tx_model->begin_trans(false);
    ASSERT_EQ(curr_trans(), ctl);
    Written w2 = put(ctl, 100, 1, UNDO_HEAP_DELETE);
    EXPECT_EQ(log()->unit, first);
    EXPECT_EQ(w2.addr & 0xFFFF, 102);
    load_undo_unit(0, z);
    EXPECT_EQ(z.link, z0.link);
    expect_reads_back(ctl, w2);
    expect_reads_back(t1, w1);
    uint64_t a = (uint64_t)w1.addr;
    EXPECT_EQ(read_undo_item(a, ctl->l_tid), nullptr);
    a = (uint64_t)w2.addr;
    EXPECT_EQ(read_undo_item(a, t1), nullptr);
    UndoHead h;
    load_undo_head(log()->head, &h);
    EXPECT_EQ(h.first_off, 102);
    EXPECT_EQ(get_last_undo_pos(space, blk, ctl->l_tid, h.first_off), w2.addr);
    EXPECT_EQ(get_last_undo_pos(space, blk, t1), -1);  // the block's last writer is the new log

    // An item split into a second unit: the second stays, cut from the
    // first, which becomes a spare.
    Written w3 = put(ctl, g_blk_size - 34 - 1);
    uint64_t t3 = ctl->l_tid;
    int32_t second = log()->unit;
    ASSERT_NE(second, first);
    tx_model->commit_trans(ctl);
    EXPECT_EQ(ctl->undo_kept_unit, second);
    load_undo_unit(second, u);
    EXPECT_EQ(u.link, 0);
    ASSERT_TRUE(take_spare_unit(&u));
    EXPECT_EQ(u.unit_no, first);
    EXPECT_EQ(u.link, 0);
    EXPECT_FALSE(take_spare_unit(&u));

    // The second piece's block holds the next log's items after it: the
    // split item still reads back whole under its transaction.
    tx_model->begin_trans(false);
    Written w4 = put(ctl, 100);
    EXPECT_EQ(log()->unit, second);
    EXPECT_GT(w4.addr & 0xFFFF, 0);
    expect_reads_back(t3, w3);
    // Filled past seven eighths: released at the end, a spare that the
    // slot's next log starts in afresh.
    put(ctl, g_blk_size - 34 - (int)(w4.addr & 0xFFFF) - 102 - 600);
    ASSERT_EQ(log()->unit, second);
    tx_model->commit_trans(ctl);
    EXPECT_EQ(ctl->undo_kept_unit, 0);
    tx_model->begin_trans(false);
    Written w5 = put(ctl, 100);
    EXPECT_EQ(log()->unit, second);
    EXPECT_EQ(w5.addr & 0xFFFF, 0);
    tx_model->commit_trans(ctl);
    EXPECT_EQ(ctl->undo_kept_unit, second);

    ud::close();
    ud::create(1);
    EXPECT_FALSE(take_spare_unit(&u));
    load_undo_unit(0, z0);
    tx_model->begin_trans(false);
    put(ctl, 100);
    load_undo_unit(0, z);
    EXPECT_NE(z.link, z0.link);  // the kept unit dropped: one from the new tables' free list
    tx_model->commit_trans(ctl);
}

// A log that starts again after a rollback (reset for reuse) in the block
// its slot's earlier log wrote: the earlier items stay readable, the log
// writes again from where it began.
TEST_F(Undo, ALogResetInASharedBlockKeepsTheItemsBeforeIt) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    Written w1 = put(ctl, 100, 1, UNDO_HEAP_DELETE);
    uint64_t t1 = ctl->l_tid;
    tx_model->commit_trans(ctl);
    tx_model->begin_trans(false);
    undo_apply_hook = ignore_item;
    put(ctl, 300);
    Written w2 = put(ctl, 300);
    UndoLog* log = (UndoLog*)ctl->undo;
    ASSERT_EQ(log->base, 102);
    undo_trans(ctl);
    reset_undo_log(log);
    EXPECT_EQ(log->used, 102);
    EXPECT_EQ(get_last_undo_pos(log->space_id, log->block_no, ctl->l_tid, 102), -1);
    expect_reads_back(t1, w1);
    Written w3 = put(ctl, 100, 1, UNDO_HEAP_DELETE);
    EXPECT_EQ(w3.addr & 0xFFFF, 102);
    expect_reads_back(ctl, w3);
    expect_reads_back(t1, w1);
    UndoHead h;
    load_undo_head(log->head, &h);
    EXPECT_EQ(h.trans_id, ctl->l_tid);
    EXPECT_EQ(h.first_off, 102);
    (void)w2;
    tx_model->commit_trans(ctl);
}

// A log of inserts only (no item a reader follows after the commit) in one
// unit leaves its block to be written afresh by the slot's next log; a log
// with any other item leaves it to be written after its items, and so does
// the insert-only log that follows it there.
TEST_F(Undo, AnInsertOnlyLogsUnitStaysWithTheSlot) {
    UndoUnit z0, z, u;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    put(ctl, 44, 1, UNDO_HEAP_INSERT);
    put(ctl, 44, 1, UNDO_HEAP_INSERT);
    int32_t first = ((UndoLog*)ctl->undo)->unit;
    tx_model->commit_trans(ctl);
    EXPECT_FALSE(take_spare_unit(&u));  // neither a spare nor freed
    EXPECT_EQ(ctl->undo_kept_used, 0);
    load_undo_unit(0, z0);

    tx_model->begin_trans(false);
    ASSERT_EQ(curr_trans(), ctl);
    Written w = put(ctl, 44, 1, UNDO_HEAP_INSERT);
    EXPECT_EQ(((UndoLog*)ctl->undo)->unit, first);
    load_undo_unit(0, z);
    EXPECT_EQ(z.link, z0.link);
    // The block starts afresh for the new transaction: its item is the
    // block's first, read back under its own id.
    EXPECT_EQ(w.addr & 0xFFFF, 0);
    expect_reads_back(ctl, w);
    put(ctl, 100);  // an item a reader may follow
    tx_model->commit_trans(ctl);
    EXPECT_EQ(ctl->undo_kept_unit, first);
    EXPECT_EQ(ctl->undo_kept_used, 46 + 102);

    tx_model->begin_trans(false);
    w = put(ctl, 44, 1, UNDO_HEAP_INSERT);
    EXPECT_EQ(w.addr & 0xFFFF, 46 + 102);
    tx_model->commit_trans(ctl);
    EXPECT_EQ(ctl->undo_kept_used, 46 + 102 + 46);
}

// After a kill the newest part of a log may be missing from the disk while
// its unit and head are there: a first unit whose block still holds the
// previous owner's items, or a split item whose second piece's block does.
// Recovery undoes what is before them and resets the heads.
TEST_F(Undo, RecoveryStartsBeforeALogsMissingTail) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tx_model->begin_trans(false);
    put(curr_trans(), g_blk_size - 34 - 700, 7, 110);
    tx_model->commit_trans(curr_trans());
    // The released unit (a spare: too full to stay with the slot) goes out
    // again, its block still holding that item.
    UndoUnit u;
    ASSERT_TRUE(take_spare_unit(&u));
    ASSERT_NE(get_last_undo_pos(u.space_id, u.block_no), -1);
    alloc_undo_head(777777, 1, 777777, u.unit_no);

    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    put(ctl, 40, 1, 110);
    put(ctl, g_blk_size - 34 - 1, 2, 111);  // split over a second block
    UndoLog* log = (UndoLog*)ctl->undo;
    ASSERT_GT(log->prev_unit, 0);
    // The second block as a previous owner left it: written last by another
    // transaction, its first item another item's piece.
    Buffer* b = lock_space_buff(log->space_id, log->block_no, LOCK_X, 0);
    uint64_t other = 1;
    memcpy(b->frame + 16, &other, 8);
    memcpy(b->frame + 34 + 2 + 8, &other, 8);
    unlock_buff(b, 0, true);
    // Run in a child: a failing recovery ends its process.
    auto recover = [] {
        applied.clear();
        undo_apply_hook = record_item;
        xlog_rollback();
        RepairEntry* left = nullptr;
        int32_t n = load_uncommited_trans(&left);
        std::vector<std::pair<int, uint32_t>> want = {{110, 1}};
        fflush(stdout);
        int status = applied == want && n == 0 ? 0 : 1;
        // The child made its own tree (the death test runs the test again
        // from its start) and leaves without the fixture's TearDown.
        std::error_code ec;
        std::filesystem::remove_all(tx::dir(), ec);
        _exit(status);
    };
    EXPECT_EXIT(recover(), testing::ExitedWithCode(0), "");
    tm_clean_trans(ctl);
}

// ---- savepoints -----------------------------------------------------------------

TEST_F(Undo, SavepointLevelsNamesAndErrors) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    std::string n64(64, 'n'), n65(65, 'n');
    create_savepoint(n64.c_str());
    EXPECT_EQ(err_of([&] { create_savepoint(n65.c_str()); }), ERR_LONG_LABEL);
    EXPECT_EQ(ctl->savepoint_level, 1);  // nothing changed
    EXPECT_STREQ(savepoint_name(ctl, 1), n64.c_str());
    EXPECT_EQ(err_of([&] { release_savepoint("nope"); }), ERR_SP_NO_DEF);
    EXPECT_NE(strstr(curr_thd()->err_text, "nope"), nullptr);
    create_savepoint("a");
    create_savepoint("b");
    create_savepoint("A");  // the older a loses its name
    EXPECT_EQ(savepoint_name(ctl, 2), nullptr);
    rollback_trans_to("a");
    EXPECT_EQ(ctl->savepoint_level, 4);
    rollback_trans_to("a");  // the savepoint survives
    EXPECT_EQ(ctl->savepoint_level, 4);
    release_savepoint("B");
    EXPECT_EQ(ctl->savepoint_level, 2);
    EXPECT_EQ(savepoint_name(ctl, 3), nullptr);
    tx_model->commit_trans(ctl);
}

// Row counts follow the levels: a rollback to a savepoint turns the rows
// inserted since into deleted rows, a release keeps them, a rolled-back
// command leaves the count unchanged, and commit applies the net change.
// The deferred index deletes of the commands a rollback to a savepoint
// undoes are dropped (their rows are back); those of a released level
// belong to the level below it.
std::vector<std::string> idx_runs;
void idx_run(void* name, bool) { idx_runs.push_back((const char*)name); }

TEST_F(Undo, DeferredIndexDeletesFollowSavepoints) {
    struct Case {
        const char* steps;  // x, y, z: a command deleting; A, B: SAVEPOINT; a, b: RELEASE; 1, 2: ROLLBACK TO A, B
        std::vector<std::string> run;
    } cases[] = {
        {"xAyBz1", {"x"}},
        {"xAyBz2", {"x", "y"}},
        {"xAyBzb1", {"x"}},
        {"xAyaBz2", {"x", "y"}},
        {"xAyaBzb", {"x", "y", "z"}},
    };
    undo_apply_hook = ignore_item;
    for (const Case& c : cases) {
        idx_runs.clear();
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        static const char* const names[] = {"x", "y", "z"};
        for (const char* p = c.steps; *p; p++) {
            switch (*p) {
            case 'x': case 'y': case 'z':
                tx_model->begin_command(false);
                put(ctl, 40);
                on_cmd_idx_delay(idx_run, (void*)names[*p - 'x']);
                tx_model->end_command();
                break;
            case 'A': case 'B': create_savepoint(*p == 'A' ? "A" : "B"); break;
            case 'a': case 'b': release_savepoint(*p == 'a' ? "A" : "B"); break;
            default: rollback_trans_to(*p == '1' ? "A" : "B"); break;
            }
        }
        tx_model->commit_trans(ctl);
        std::sort(idx_runs.begin(), idx_runs.end());
        EXPECT_EQ(idx_runs, c.run) << c.steps;
    }
}

TEST_F(Undo, SavepointsKeepRowCountsPerLevel) {
    Store* s = (Store*)calloc(1, sizeof(Store));
    s->store_no = 0xC0000001u;
    s->store_flags = 1;  // temporary: counted, never saved or logged
    s->row_num = 10;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    auto cmd = [&](int ins, int del) {
        tx_model->begin_command(false);
        add_trans_row_num(ctl, s, ins, del);
        tx_model->end_command();
    };
    cmd(3, 0);                 // level 0: +3
    create_savepoint("a");
    cmd(5, 1);                 // level 1: +5 -1
    create_savepoint("b");
    cmd(7, 0);                 // level 2: +7
    auto* e = (StoRowNum*)ctl->row_nums;
    EXPECT_EQ(row_nums_change(ctl, e, nullptr), 14);
    rollback_trans_to("b");    // the 7 rows are gone again
    EXPECT_EQ(row_nums_change(ctl, e, nullptr), 7);
    release_savepoint("a");    // the level-1 rows stay, now at level 0
    EXPECT_EQ(ctl->savepoint_level, 0);
    EXPECT_EQ(row_nums_change(ctl, e, nullptr), 7);
    tx_model->begin_command(false);
    add_trans_row_num(ctl, s, 4, 0);
    tx_model->rollback_cmd(ctl->curr_cid);  // a failed statement: no change
    EXPECT_EQ(row_nums_change(ctl, e, nullptr), 7);
    tx_model->commit_trans(ctl);
    EXPECT_EQ(s->row_num, 17);
    EXPECT_EQ(s->del_num, 1 + 7 + 4);  // the deleted row and every undone insert
    EXPECT_EQ(ctl->row_nums, nullptr);
    // A rolled-back transaction changes no row count; its inserts count as deleted.
    tx_model->begin_trans(false);
    ctl = curr_trans();
    cmd(2, 0);
    tx_model->rollback_trans(ctl);
    tx_model->commit_trans(ctl);
    EXPECT_EQ(s->row_num, 17);
    EXPECT_EQ(s->del_num, 14);
    free(s);
}

// Record 77 (a store's row count at commit) is replayed and undone: the
// replay sets the count, the undo takes the change back.
TEST_F(Undo, RowCountRecordIsReplayedAndUndone) {
    Store* s = create_store(90, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, data_spaces[0]->id);
    ASSERT_TRUE(s);
    XRowNum r = {};
    r.type = XTYPE_ROW_NUM;
    r.store_id = s->store_no;
    r.rows = 42;
    r.change = 5;
    EXPECT_TRUE(do_redo_item(&r));
    EXPECT_EQ(s->row_num, 42);
    EXPECT_EQ(undo_set_row_num(&r), 1);
    EXPECT_EQ(s->row_num, 37);
    r.store_id = 0x00FFFFF0u;  // no such store: nothing to do, not an error
    EXPECT_TRUE(do_redo_item(&r));
}

TEST_F(Undo, TheLevelCountStopsAt32767) {
    def_undo_space_size = 4;
    ud::format_undo();
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    for (int i = 0; i < 32767; i++) create_savepoint(nullptr);
    EXPECT_EQ(err_of([] { create_savepoint("x"); }), ERR_TRAN_LEVEL_MAX);
    EXPECT_NE(strstr(curr_thd()->err_text, "32768"), nullptr);
    EXPECT_EQ(ctl->savepoint_level, 32767);
    tx_model->commit_trans(ctl);
    EXPECT_EQ(ctl->savepoint_level, 0);
}

}  // namespace

// Consecutive heads lie in different blocks, so transactions that start and
// end side by side lock several head blocks at once; every list change takes
// the anchors' block first, or two of them wait for each other for ever.
TEST(UndoHeads, ConcurrentAllocAndFreeNeverWaitForEachOther) {
    ud::create(1);
    std::atomic<int> done{0};
    std::vector<tx::Worker> ws(4);
    for (int w = 0; w < 4; w++)
        ws[w].start([&, w] {
            for (int i = 0; i < 500; i++) free_undo_head(alloc_undo_head(1000 + w * 1000 + i, 1, 1, 1));
            done++;
        });
    if (!tx::wait_for([&] { return done == 4; })) {
        ADD_FAILURE() << "undo head changes wait for each other";
        abort();  // the workers can never be joined
    }
    for (auto& w : ws) EXPECT_EQ(w.join(), 0);
    ud::close();
}
