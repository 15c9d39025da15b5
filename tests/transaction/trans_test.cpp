// Transactions under the local-timestamp model: visibility per isolation
// level, read-only refusals, the id wrap skip, callbacks, pre-commit checks,
// autonomous transactions and the pool's lock release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/ctl.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "runtime/thd.h"
#include "tests/support/test_files.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

namespace {

struct Trans : testing::Test {
    void SetUp() override { tx::setup(1, 1); }
    void TearDown() override {
        curr_thd()->own_trans->iso_level = 1;
        tx::teardown();
    }
};

// Another transaction of the node, begun and ended from this thread.
TransCtl* begin_other() {
    TransCtl* c = take_trans_ctl();
    tx_model->init_trans(c, true);
    return c;
}
void end_other(TransCtl* c) {
    tx_model->inactive_trans(c);
    reset_trans_ctl(c);
    give_trans_ctl(c);
}

TEST_F(Trans, VisibilityPerIsolationLevel) {
    struct Case {
        uint32_t iso;
        bool before_active_ends, after_active_ends;  // one active at begin
        bool later_active, later_ended;              // one begun later
    } cases[] = {
        {1, false, true, false, true},
        {2, false, false, false, false},
        {3, false, false, false, false},
        {0, false, false, false, false},
    };
    for (const Case& c : cases) {
        TransCtl* done = begin_other();
        uint64_t done_id = done->l_tid;
        end_other(done);
        TransCtl* open = begin_other();
        TransCtl* me = curr_thd()->own_trans;
        me->iso_level = c.iso;
        tx_model->begin_trans(true);
        uint64_t mine = me->l_tid;
        TransCtl* later = begin_other();
        uint64_t open_id = open->l_tid, later_id = later->l_tid;

        EXPECT_TRUE(tx_model->is_visible_trans(done_id)) << c.iso;
        EXPECT_TRUE(tx_model->is_visible_trans(mine)) << c.iso;
        EXPECT_FALSE(tx_model->is_visible_trans(open_id)) << c.iso;
        EXPECT_EQ(c.later_active, tx_model->is_visible_trans(later_id)) << c.iso;
        EXPECT_TRUE(tx_model->is_active_trans(open_id)) << c.iso;
        end_other(open);
        end_other(later);
        EXPECT_EQ(c.after_active_ends, tx_model->is_visible_trans(open_id)) << c.iso;
        EXPECT_EQ(c.later_ended, tx_model->is_visible_trans(later_id)) << c.iso;
        EXPECT_FALSE(tx_model->is_active_trans_g(open_id)) << c.iso;
        tx_model->commit_trans(me);
    }
}

TEST_F(Trans, ReadOnlyLevelRefusesChangingCommands) {
    TransCtl* me = curr_thd()->own_trans;
    me->iso_level = 0;
    tx_model->begin_command(true);  // a query starts it
    tx_model->end_command();
    try {
        tx_model->begin_command(false);
        ADD_FAILURE() << "no error";
    } catch (LMEx& e) {
        EXPECT_EQ(ERR_RO_TRANS_CMD, e.idx);
        EXPECT_EQ(3, e.level);
    }
    tx_model->commit_trans(me);
    try {
        tx_model->begin_command(false);  // not active: begins, then refuses
        ADD_FAILURE() << "no error";
    } catch (LMEx& e) {
        EXPECT_EQ(ERR_RO_TRANS_CMD, e.idx);
    }
    tx_model->commit_trans(me);
}

TEST_F(Trans, FirstTransactionAndIdWrapSkip) {
    TransCtl* old = begin_other();
    EXPECT_EQ(old->l_tid, min_act_trans_id);  // the first since start
    uint64_t base = old->l_tid;
    // The next id collides in the bitmap with the still active old one.
    g_ctl_var.next_tid = base + (1u << 23);
    TransCtl* c = begin_other();
    EXPECT_EQ(base + (1u << 23) + 1, c->l_tid);
    EXPECT_EQ(c->l_tid + 1, g_ctl_var.next_tid);
    end_other(c);
    end_other(old);
    std::string trace = read_file(tx::dir() + "/LMLOG/TRACE.LOG", "");
    EXPECT_NE(std::string::npos, trace.find("the active trans bitmap is wrapped")) << trace;
    int64_t start = 77;
    EXPECT_EQ(-1, get_trans_min_xpos(start));
    EXPECT_EQ(77, start);
}

std::vector<std::string> calls;
void note(void* data, bool ok) { calls.push_back(std::string((const char*)data) + (ok ? "+" : "-")); }
void fail_level4(void*, bool) { lm_raise(4, ERR_ABORT); }
// A deferred index delete notes whether the newest record of the redo
// stream is its transaction's commit record when it runs: a kill before
// that record must find the index entries of the rows it deleted.
void idx_after_commit(void* data, bool) {
    flush_redo_log(0);
    uint64_t pos = xlog_put_pos;
    char* r = (char*)read_x(-1, pos);
    uint16_t type = 0;
    uint64_t tid = 0;
    if (r) {
        memcpy(&type, r, 2);
        memcpy(&tid, r + 32, 8);
        mc_free(r);
    }
    bool after = type == XTYPE_COMMIT && tid == curr_thd()->own_trans->l_tid;
    calls.push_back(std::string((const char*)data) + (after ? " after the commit record" : " before it"));
}
void fail_check(void*, bool) { lm_raise(3, ERR_NODE_FAIL); }

TEST_F(Trans, CallbacksRunInTheirOrderAndPlace) {
    calls.clear();
    TransCtl* me = curr_thd()->own_trans;
    tx_model->begin_command(false);
    on_cmd_ok(note, (void*)"ok1");
    on_cmd_ok(note, (void*)"ok2");
    on_cmd_end(note, (void*)"end");
    on_cmd_idx_delay(idx_after_commit, (void*)"idx");
    on_trans_commit(fail_level4, nullptr);  // traced; the commit goes on
    on_trans_commit(note, (void*)"commit");
    tx_model->end_command();
    EXPECT_EQ((std::vector<std::string>{"ok2+", "ok1+", "end+"}), calls);
    tx_model->begin_command(false);
    on_cmd_idx_delay(note, (void*)"dropped");
    on_cmd_err(note, (void*)"err");
    tx_model->rollback_cmd(me->curr_cid);  // a failed command drops its deferred work
    tx_model->commit_trans(me);
    EXPECT_EQ((std::vector<std::string>{"ok2+", "ok1+", "end+", "err-", "commit+", "idx after the commit record"}),
              calls);
    EXPECT_FALSE(me->active);

    // Abort callbacks run on rollback, commit callbacks not at all.
    calls.clear();
    tx_model->begin_trans(false);
    on_trans_abort(note, (void*)"abort");
    on_trans_commit(note, (void*)"never");
    tx_model->abort_trans(me);
    EXPECT_EQ((std::vector<std::string>{"abort-"}), calls);
}

TEST_F(Trans, FailedPreCommitCheckRollsBackAndReachesTheCaller) {
    calls.clear();
    TransCtl* me = curr_thd()->own_trans;
    tx_model->begin_trans(false);
    uint64_t tid = me->l_tid;
    on_trans_abort(note, (void*)"abort");
    on_trans_commit(note, (void*)"commit");
    on_trans_precommit(fail_check, nullptr);
    uint64_t before = xlog_put_pos;
    try {
        tx_model->commit_trans(me);
        ADD_FAILURE() << "no error";
    } catch (LMEx& e) {
        EXPECT_EQ(ERR_NODE_FAIL, e.idx);
    }
    EXPECT_EQ((std::vector<std::string>{"abort-"}), calls);
    EXPECT_FALSE(me->active);
    EXPECT_FALSE(tx_model->is_active_trans_g(tid));
    EXPECT_EQ(nullptr, find_lock_item(lock_bucket(trans_lock_id(tid)), trans_lock_id(tid)));
    EXPECT_EQ(before + 44, xlog_put_pos);  // only the end record was written
}

TEST_F(Trans, AutonomousTransactionCommitsOnItsOwn) {
    TransCtl* me = curr_thd()->own_trans;
    tx_model->begin_trans(false);
    uint64_t outer = me->l_tid;
    begin_autonomous_trans();
    TransCtl* inner = curr_trans();
    EXPECT_NE(me, inner);
    EXPECT_EQ(me, inner->parent);
    EXPECT_EQ(inner, me->child);
    EXPECT_EQ(1u, inner->iso_level);
    uint64_t inner_id = inner->l_tid;
    EXPECT_GT(inner_id, outer);
    EXPECT_FALSE(inner->no_begin_rec);  // begins as a writing transaction
    lock(0x6000000000000009ull, LOCK_X, -1);
    EXPECT_TRUE(pop_autonomous_trans());
    EXPECT_EQ(me, curr_trans());
    EXPECT_EQ(nullptr, me->child);
    EXPECT_TRUE(me->active);
    EXPECT_FALSE(tx_model->is_active_trans_g(inner_id));
    EXPECT_TRUE(tx_model->is_visible_trans(inner_id));  // read committed
    EXPECT_EQ(nullptr, find_lock_item(lock_bucket(0x6000000000000009ull), 0x6000000000000009ull));
    EXPECT_FALSE(pop_autonomous_trans());
    tx_model->commit_trans(me);
}

TEST_F(Trans, SysTransRowsOnePerActiveTransaction) {
    TransCtl* a = begin_other();
    TransCtl* b = begin_other();
    XVector<SRow*> rows;
    sys_trans_rows_maker(curr_mem(), rows);
    EXPECT_EQ(2u, (unsigned)rows.count);
    if (rows.count) {
        EXPECT_EQ(12, srow_cols(rows[0]));
    }
    rows.clear();
    end_other(a);
    sys_trans_rows_maker(curr_mem(), rows);
    EXPECT_EQ(1u, (unsigned)rows.count);
    rows.clear();
    end_other(b);
}

// A block given back with locks still owned releases them at once.
TEST_F(Trans, ReturnedBlockReleasesItsLocks) {
    const uint64_t id = 0x600000000000000Aull;
    tx::Worker w;
    w.start([&] {
        lock(id, LOCK_X, -1);
        // The worker gives its block back at its end without ending its
        // transaction's locks first.
        TransCtl* own = curr_thd()->own_trans;
        unbind_trans_thd(curr_thd());
        give_trans_ctl(own);
        curr_thd()->own_trans = curr_thd()->curr_trans = take_trans_ctl();
        bind_trans_thd(curr_thd(), curr_thd()->own_trans);
    });
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(LOCK_GRANTED, lock(id, LOCK_X, 0));
    unlock(id, LOCK_X);
    std::string trace = read_file(tx::dir() + "/LMLOG/TRACE.LOG", "");
    EXPECT_NE(std::string::npos, trace.find("lock_owner_list not null on deleting"));
}

// The removal record of index entries: one remover of many tables (more
// than any fixed list holds) makes an older snapshot refuse the indexes of
// those tables only, while it runs and after it ends; its own removals
// never refuse a transaction; a snapshot begun after it ended refuses
// nothing, so each table was counted once and given back at the end; read
// committed refuses nothing.
TEST_F(Trans, RemovalRecordCountsEachTableOfOneRemover) {
    const int kTables = 40;
    TransCtl* me = curr_thd()->own_trans;
    me->iso_level = 2;
    tx_model->begin_trans(true);
    TransCtl* remover = begin_other();
    bind_trans_thd(curr_thd(), remover);
    for (int i = 0; i < kTables; i++) {
        note_index_removal(7, 1000 + i);
        note_index_removal(7, 1000 + i);
    }
    remover->iso_level = 2;  // a snapshot of its own: read committed refuses nothing anyway
    EXPECT_FALSE(snapshot_misses_removals(7, 1000)) << "its own removals";
    remover->iso_level = 1;
    bind_trans_thd(curr_thd(), me);
    // Tables the remover did not touch whose slots it does not share.
    std::vector<int> untouched;
    for (int id = 5000; id < 5200 && untouched.size() < 8; id++)
        if (!snapshot_misses_removals(7, id)) untouched.push_back(id);
    EXPECT_EQ(untouched.size(), 8u) << "only the remover's slots refuse";
    for (int phase = 0; phase < 2; phase++) {
        for (int i = 0; i < kTables; i++) EXPECT_TRUE(snapshot_misses_removals(7, 1000 + i)) << phase << " " << i;
        for (int id : untouched) EXPECT_FALSE(snapshot_misses_removals(7, id)) << phase << " " << id;
        if (phase == 0) end_other(remover);  // its end is after this snapshot began
    }
    tx_model->commit_trans(me);
    for (uint32_t iso : {2u, 1u}) {
        me->iso_level = iso;
        tx_model->begin_trans(true);
        for (int i = 0; i < kTables; i++) EXPECT_FALSE(snapshot_misses_removals(7, 1000 + i)) << iso << " " << i;
        tx_model->commit_trans(me);
    }
}

}  // namespace

// A read committed statement with a clock of its own (a cluster's) reads
// committed versions as of that clock: a remover still running has taken
// nothing away from them and refuses nothing, but once it begins its
// commit (its deferred deletes follow) the statement refuses that table's
// indexes, and so it does after the remover ended; the next statement's
// clock, and a statement without one, refuse nothing.
TEST_F(Trans, AStatementClockMissesTheRemovalsOfACommitAfterIt) {
    TransCtl* me = curr_thd()->own_trans;
    me->iso_level = 1;
    tx_model->begin_trans(true);
    auto statement = [&] {
        me->snap_clock = 1;
        rm_snapshot_taken(me);
    };
    statement();
    TransCtl* remover = begin_other();
    bind_trans_thd(curr_thd(), remover);
    note_index_removal(7, 3000);
    bind_trans_thd(curr_thd(), me);
    EXPECT_TRUE(reads_from_snapshot());
    EXPECT_FALSE(snapshot_misses_removals(7, 3000)) << "a remover in flight";
    rm_removals_committing(remover);
    EXPECT_TRUE(snapshot_misses_removals(7, 3000)) << "a remover committing";
    end_other(remover);
    EXPECT_TRUE(snapshot_misses_removals(7, 3000)) << "a remover ended after the clock";
    me->snap_clock = 0;
    EXPECT_FALSE(snapshot_misses_removals(7, 3000)) << "no clock: the live state";
    EXPECT_FALSE(reads_from_snapshot());
    statement();
    EXPECT_FALSE(snapshot_misses_removals(7, 3000)) << "a later statement";
    me->snap_clock = 0;
    tx_model->commit_trans(me);
}
