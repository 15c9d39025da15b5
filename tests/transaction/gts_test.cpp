// The global-timestamp model's parts: the pseudo clock's local blocks, the
// commit log (block mapping, the ring, a second clock, damaged and unreadable
// blocks, the write-back), the clock-check poll and the clock-check id under
// running transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "tests/transaction/tx_support.h"
#include "transaction/gts.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

void init_pesudo_clock_system();

namespace {

enum { ERR_STO_READ_TRANSCMT = 1440, ERR_TRANS_SERIAL = 372 };

struct Gts : testing::Test {
    void SetUp() override {
        tx::setup(1, 1);
        translog_file_size = 8;
        translog_buff_size = 8;
        translog_buff_gnum = 8;
        init_txlog_system();
        create_txlog_file();
        my_node_id = 1;
        init_pesudo_clock_system();
        init_global_clock_check_tid(next_trans_id());
        init_eliminate_check_tid(next_trans_id());
    }
    void TearDown() override {
        unsetenv("LM_TEST_TXLOG_READ_FAIL");
        curr_thd()->own_trans->iso_level = 1;
        transaction_model = 1;
        init_trans_model();
        close_txlog_file();
        tx::teardown();
    }
    // The global-timestamp model with its clock check, on a fresh id
    // block: the test thread's own transaction, to begin as a reader.
    TransCtl* start_clock_model() {
        transaction_model = 2;
        init_trans_model();
        init_trans_check_maint();
        ctl_advance_tid();
        init_global_clock_check_tid(next_trans_id());
        return curr_thd()->own_trans;
    }
    std::string log_path() { return tx::os_path("/REDO/TRANSCMT.LOG"); }
    std::string block_image(int64_t off) {
        std::string b(TXLOG_BLOCK, '\0');
        int fd = open(log_path().c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, b.data(), TXLOG_BLOCK, off), TXLOG_BLOCK);
        close(fd);
        return b;
    }
    void put_image(int64_t off, const std::string& b) {
        int fd = open(log_path().c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, b.data(), b.size(), off), (ssize_t)b.size());
        close(fd);
    }
    static uint64_t u64(const std::string& b, int off) {
        uint64_t v;
        memcpy(&v, b.data() + off, 8);
        return v;
    }
    static uint64_t clock_of(uint64_t tid) {
        uint64_t c = 99;
        get_trans_commit_clock(tid, c);
        return c;
    }
    // The error index a lookup raises (0: none).
    static int lookup_error(uint64_t tid) {
        try {
            clock_of(tid);
        } catch (LMEx& e) {
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
};

// The first allocation requests a block; while time stands still (the local
// clock thread does not run here) start clocks come from it, and the one
// that finds it three quarters used asks the next block ahead: the later
// ones come from that block. Commit clocks are always a fresh block.
TEST_F(Gts, PseudoClockWheel) {
    uint64_t first = 0;
    alloc_pesudo_clock(first, true);
    EXPECT_EQ(first, 0x1000001ull * 256);  // a new clock's first value
    EXPECT_EQ(current_global_pesudo_clock(), 0x1000001ull);
    uint64_t v = 0;
    for (uint64_t k = 1; k <= 192; k++) {
        alloc_pesudo_clock(v, true);
        ASSERT_EQ(v, first + k);
    }
    EXPECT_EQ(current_global_pesudo_clock(), 0x1000002ull);  // asked by the 192nd
    alloc_pesudo_clock(v, true);
    EXPECT_EQ(v, first + 257);  // the next block (its base was the asker's, which had its value)
    uint64_t prev = v;
    for (int i = 0; i < 3; i++) {
        uint64_t c = 0;
        alloc_pesudo_clock(c, false);
        EXPECT_EQ(c % 256, 0u);
        EXPECT_GT(c, prev);
        prev = c;
        // A start after a commit clock lies above it.
        alloc_pesudo_clock(v, true);
        EXPECT_EQ(v, c + 1);
        prev = v;
    }
}

// A local block serves start clocks for 10 ticks after it was requested:
// by internal_time while the local clock thread does not run, by the
// monotonic clock once it does (the thread itself wakes only rarely).
TEST_F(Gts, LocalBlocksExpireTenTicksAfterTheirRequest) {
    internal_time = 1000;
    uint64_t first = 0, v = 0;
    alloc_pesudo_clock(first, true);
    EXPECT_EQ(first % 256, 0u);
    internal_time = 1010;  // the last tick of the block, within 3 of its expiry
    alloc_pesudo_clock(v, true);
    EXPECT_EQ(v, first + 1);  // and the next block is asked ahead, at 1010
    internal_time = 1011;
    alloc_pesudo_clock(v, true);
    EXPECT_EQ(v, first + 257);  // the block asked at 1010
    internal_time = 1021;
    alloc_pesudo_clock(v, true);
    EXPECT_EQ(v, first + 512);  // both expired: a fresh block

    std::thread daem([] { local_pesudo_clock_daem(nullptr); });
    for (int i = 0; i < 10000 && internal_time == 1021; i++) usleep(1000);
    // No ASSERT before the join: a return would leave the thread joinable.
    EXPECT_NE(internal_time, 1021u) << "the local clock thread never ran";
    if (internal_time != 1021u) {
        uint64_t c = 0;
        alloc_pesudo_clock(c, false);  // a fresh block, requested now
        usleep(2000);                  // 20 ticks: the block has expired
        alloc_pesudo_clock(v, true);
        EXPECT_EQ(v % 256, 0u);
        EXPECT_GT(v, c);
    }
    g_b_exiting = 1;
    daem.join();
    g_b_exiting = 0;
}

// A block counts from its request, not from its answer. While one answer is
// held (a slow node), a commit elsewhere draws a later value at the clock
// master and is acknowledged: a commit clock wanted meanwhile, a statement
// that comes more than 10 ticks after the held request was sent, and, once
// a held answer has come after its 10 ticks, the next statement, each take
// a value above that commit (the old rule handed them the held block's
// values, below it: a read begun after the acknowledgement missed it).
namespace held_answer {
std::atomic<bool> held{false}, release{false};
void hold() {
    held = true;
    while (!release) usleep(1000);
}
}  // namespace held_answer

TEST_F(Gts, NoClockComesFromABlockRequestedTooLongBeforeItsCaller) {
#if !LM_TEST_HOOKS
    GTEST_SKIP() << "needs a test build's hooks";
#else
    using namespace held_answer;
    // Time stands still here (no local clock thread) but for the test's moves.
    auto held_request = [](uint64_t at, uint64_t& first) {
        internal_time = at;
        held = release = false;
        clock_answer_test_hook = hold;
        std::thread t([&first] { alloc_pesudo_clock(first, true); });
        while (!held) usleep(1000);
        clock_answer_test_hook = nullptr;
        return t;
    };
    auto wait_callers = [](int n) {
        while (clock_callers_waiting_for_test() < n) usleep(1000);
    };

    uint64_t first = 0, commit = 0, late_start = 0;
    std::thread a = held_request(1000, first);
    uint64_t acked = request_global_pesudo_clock() * 256;  // another node's commit
    internal_time = 1005;
    std::thread c([&] { alloc_pesudo_clock(commit, false); });
    wait_callers(1);
    internal_time = 1011;
    std::thread b([&] { alloc_pesudo_clock(late_start, true); });
    wait_callers(2);
    release = true;
    a.join();
    b.join();
    c.join();
    EXPECT_LT(first, acked);  // the held block itself: requested before that commit
    EXPECT_GT(commit, acked);
    EXPECT_GT(late_start, acked);

    uint64_t first2 = 0, v = 0;
    std::thread a2 = held_request(2000, first2);
    internal_time = 2011;  // the answer comes 11 ticks after its request
    release = true;
    a2.join();
    acked = request_global_pesudo_clock() * 256;
    alloc_pesudo_clock(v, true);
    EXPECT_GT(v, acked);
    EXPECT_EQ(v % 256, 0u);
#endif
}

// The next block is asked while the current one serves: start clocks wanted
// while that request is held take values of the current block at once; a
// commit clock wanted meanwhile waits for the request's end and draws a block
// of its own, above the one asked ahead.
TEST_F(Gts, StartClocksTakeTheCurrentBlockWhileTheNextIsAsked) {
#if !LM_TEST_HOOKS
    GTEST_SKIP() << "needs a test build's hooks";
#else
    using namespace held_answer;
    internal_time = 3000;  // time stands still: the block is spent by use alone
    uint64_t first = 0, v = 0, asker = 0, commit = 0;
    alloc_pesudo_clock(first, true);
    ASSERT_EQ(first % 256, 0u);
    for (int k = 1; k <= 191; k++) alloc_pesudo_clock(v, true);
    held = release = false;
    clock_answer_test_hook = hold;
    std::thread a([&] { alloc_pesudo_clock(asker, true); });  // the 192nd value asks ahead
    for (int i = 0; i < 5000 && !held; i++) usleep(1000);
    clock_answer_test_hook = nullptr;
    // No ASSERT before the joins: a return would leave the threads joinable.
    EXPECT_TRUE(held) << "no block was asked ahead";
    for (uint64_t k = 193; k <= 212; k++) {
        alloc_pesudo_clock(v, true);
        EXPECT_EQ(v, first + k);
    }
    std::thread c([&] { alloc_pesudo_clock(commit, false); });
    for (int i = 0; i < 5000 && clock_callers_waiting_for_test() < 1; i++) usleep(1000);
    EXPECT_EQ(clock_callers_waiting_for_test(), 1);
    release = true;
    a.join();
    c.join();
    EXPECT_EQ(asker, first + 192);
    EXPECT_EQ(commit, first + 512);  // after the block asked ahead (first + 256)
    alloc_pesudo_clock(v, true);
    EXPECT_EQ(v, commit + 1);
#endif
}

// Threads that need clocks while one request is under way are served from
// the block it brings: every value handed out is unique and each thread's
// values increase, start clocks and commit clocks alike.
TEST_F(Gts, ConcurrentClocksAreUniqueAndIncreasePerThread) {
    enum { THREADS = 8, EACH = 3000 };
    std::vector<std::vector<uint64_t>> got(THREADS);
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < EACH; i++) {
                uint64_t c = 0;
                alloc_pesudo_clock(c, (i + t) % 3 != 0);
                got[t].push_back(c);
            }
        });
    for (auto& x : ts) x.join();
    std::vector<uint64_t> all;
    for (auto& g : got) {
        for (size_t i = 1; i < g.size(); i++) ASSERT_GT(g[i], g[i - 1]);
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_GT(all.front(), 0x1000000ull * 256);
}

TEST_F(Gts, CommitLogBlocksAndSlots) {
    reg_trans_commit(0, 1000);
    reg_trans_commit(499, 1200);
    reg_trans_commit(500, 1100);
    reg_trans_commit(7, 1300);
    reg_trans_commit(7, 1400);  // refused: the first clock stays
    EXPECT_EQ(clock_of(0), 1000u);
    EXPECT_EQ(clock_of(499), 1200u);
    EXPECT_EQ(clock_of(500), 1100u);
    EXPECT_EQ(clock_of(7), 1300u);
    EXPECT_EQ(clock_of(8), 0u);     // nothing recorded
    EXPECT_EQ(clock_of(1000), 0u);  // a block never written
    EXPECT_EQ(txlog_flush_all_for_test(), 2);

    // The images in the file: ids 0..499 in block 0, 500 in block 1.
    std::string b0 = block_image(0), b1 = block_image(TXLOG_BLOCK);
    EXPECT_EQ(u64(b0, 0), 0u);
    EXPECT_EQ(u64(b0, 8) & 0x3FF, 3u);
    EXPECT_EQ(u64(b0, 16), 1000u);
    EXPECT_EQ(u64(b0, 24), 1300u);
    EXPECT_EQ((uint8_t)b0[32], 0x81);                 // slots 0 and 7
    EXPECT_EQ((uint8_t)b0[32 + 62], 0x08);            // slot 499
    EXPECT_EQ(u64(b0, 96 + 8 * 499), 1200u);
    EXPECT_EQ(u64(b1, 0), 1u);
    EXPECT_EQ(u64(b1, 8) & 0x3FF, 1u);
    EXPECT_EQ(u64(b1, 96), 1100u);
    // Read back from the file, the cache dropped.
    EXPECT_EQ(clock_of(499), 1200u);
    EXPECT_EQ(clock_of(500), 1100u);
}

// An 8 MB file holds 2,048 blocks: id 1,024,000 takes the position of id 0,
// which starts afresh with a higher generation; id 0 then reads as nothing.
TEST_F(Gts, RingReusesPositions) {
    reg_trans_commit(3, 500);
    txlog_flush_all_for_test();
    uint64_t gen0 = u64(block_image(0), 8) >> 10;
    const uint64_t wrap = 2048ull * 500;
    reg_trans_commit(wrap + 3, 900);
    txlog_flush_all_for_test();
    std::string b = block_image(0);
    EXPECT_EQ(u64(b, 0), 2048u);
    EXPECT_EQ(u64(b, 8) >> 10, gen0 + 1);
    EXPECT_EQ(u64(b, 8) & 0x3FF, 1u);
    EXPECT_EQ(clock_of(wrap + 3), 900u);
    EXPECT_EQ(clock_of(3), 0u);
}

// A damaged image, or a block that cannot be read, is an error to the
// reader, never a clock.
TEST_F(Gts, DamagedOrUnreadableBlocksAreErrors) {
    reg_trans_commit(500, 1100);
    txlog_flush_all_for_test();
    std::string good = block_image(TXLOG_BLOCK);
    struct Case {
        const char* what;
        int off;
        std::string bytes;
    } cases[] = {
        {"count above the bits", 8, std::string("\x02\0", 2)},
        {"count above 500", 8, std::string("\xF5\x01", 2)},  // 501
        {"bit past slot 499", 32 + 63, std::string("\x01", 1)},
        {"high bits of the block number", 7, std::string("\x01", 1)},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        bad.replace((size_t)c.off, c.bytes.size(), c.bytes);
        put_image(TXLOG_BLOCK, bad);
        txlog_flush_all_for_test();
        if (c.off == 7) {
            // Another block's image: the position starts afresh.
            EXPECT_EQ(lookup_error(500), 0) << c.what;
            EXPECT_EQ(clock_of(500), 0u) << c.what;
        } else {
            EXPECT_EQ(lookup_error(500), ERR_STO_READ_TRANSCMT) << c.what;
        }
    }
    put_image(TXLOG_BLOCK, good);
    txlog_flush_all_for_test();
    EXPECT_EQ(clock_of(500), 1100u);
    txlog_flush_all_for_test();
    setenv("LM_TEST_TXLOG_READ_FAIL", "1", 1);
    init_txlog_system();
    EXPECT_EQ(lookup_error(500), ERR_STO_READ_TRANSCMT);
    unsetenv("LM_TEST_TXLOG_READ_FAIL");
    init_txlog_system();
    EXPECT_EQ(clock_of(500), 1100u);
}

// The clock-check id moves block by block over blocks whose clocks all lie
// below the minimum, and never into the block of the oldest active id.
TEST_F(Gts, ClockCheckIdAdvancesByBlocks) {
    reg_trans_commit(10, 100);
    reg_trans_commit(600, 200);
    reg_trans_commit(1100, 300);
    reg_trans_commit(1550, 50);
    uint64_t saved = min_act_trans_id;
    min_act_trans_id = 1600;  // block 3 holds the oldest active id
    init_global_clock_check_tid(0);
    modify_clock_check_tid(250);
    EXPECT_EQ(global_clock_check_tid, 1000u);
    modify_clock_check_tid(250);
    EXPECT_EQ(global_clock_check_tid, 1000u);
    txlog_flush_all_for_test();  // from the file now
    modify_clock_check_tid(10000);
    EXPECT_EQ(global_clock_check_tid, 1500u);
    min_act_trans_id = saved;
}

TEST_F(Gts, PollEntriesAndSteps) {
    struct Case {
        uint64_t entry, report, want;
    } cases[] = {
        {0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {0, 1ull << 40, 1ull << 40}, {1, 1ull << 40, 1ull << 40},
        {1ull << 40, 1ull << 41, 1ull << 40}, {1ull << 41, 1ull << 40, 1ull << 40}, {5, 1, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(chk_clock_update(c.entry, c.report), c.want) << c.entry << " " << c.report;

    // An idle node settles after two asking steps; the minimum is the
    // clock at the poll's start.
    init_trans_check_maint();
    trans_clock_check_step();  // 0: new poll
    uint64_t poll = current_global_pesudo_clock() * 256;
    trans_clock_check_step();  // 1: ask, own entry "none" once
    EXPECT_EQ(trans_check_state, 2);
    trans_clock_check_step();  // 2: unsettled, asked again
    EXPECT_EQ(trans_check_state, 2);
    trans_clock_check_step();  // 2: settled
    EXPECT_EQ(trans_check_state, 0);
    EXPECT_EQ(get_min_active_clock(), poll);

    // An answer of an earlier poll changes nothing; one of this poll counts.
    for (int i = 0; i < 3; i++) {
        uint64_t v;
        alloc_pesudo_clock(v, false);  // clocks above 2^32 from here
    }
    for (bool current : {false, true}) {
        trans_clock_check_step();
        uint64_t p = current_global_pesudo_clock() * 256;
        trans_clock_check_step();
        uint64_t low = p - 1;
        on_trans_clock_answer(my_node_id, low, current ? check_seq_number : check_seq_number - 1);
        while (trans_check_state != 0) trans_clock_check_step();
        EXPECT_EQ(get_min_active_clock(), current ? low : p) << current;
    }
}

// Under the model: an open repeatable-read transaction holds the clock-check
// id below its block while short transactions run; visibility follows the
// commit clocks; the committing state is waited for.
TEST_F(Gts, ModelVisibilityAndCheckId) {
    TransCtl* me = start_clock_model();

    // Writers (a transaction that wrote nothing takes no commit clock).
    auto short_trans = [](bool write) {
        TransCtl* c = take_trans_ctl();
        tx_model->init_trans(c, !write);
        tx_model->commit_trans(c);
        give_trans_ctl(c);
    };
    // Committed before the reader began: visible by its clock.
    TransCtl* w1 = take_trans_ctl();
    tx_model->init_trans(w1, false);
    uint64_t id1 = w1->l_tid;
    tx_model->commit_trans(w1);
    give_trans_ctl(w1);

    char rec[40] = {};
    rec[0] = (char)200;
    reg_redo_item(rec, sizeof rec);  // the stream moves on from 0
    uint64_t put = xlog_put_pos;
    me->iso_level = 2;
    tx_model->begin_trans(true);
    uint64_t my_block = me->l_tid / 500 * 500;
    // The oldest active transaction's redo start is kept for its rollback.
    int64_t started = 0;
    EXPECT_EQ(me->begin_xpos, (int64_t)put);
    EXPECT_GT(put, 0u);
    EXPECT_EQ(get_trans_min_xpos(started), me->begin_xpos);
    EXPECT_TRUE(tx_model->is_visible_trans(id1));
    EXPECT_TRUE(tx_model->is_visible_trans(me->l_tid));
    // Committed after it began: not visible, though no longer active.
    TransCtl* w2 = take_trans_ctl();
    tx_model->init_trans(w2, false);
    uint64_t id2 = w2->l_tid;
    EXPECT_FALSE(tx_model->is_visible_trans(id2));
    tx_model->commit_trans(w2);
    give_trans_ctl(w2);
    EXPECT_FALSE(tx_model->is_visible_trans(id2));
    EXPECT_FALSE(tx_model->is_active_trans_g(id2));

    // Many short transactions: the check id moves in whole blocks but stays
    // below the reader's block.
    uint64_t before = global_clock_check_tid;
    for (int i = 0; i < 1200; i++) short_trans(true);
    for (int i = 0; i < 8; i++) trans_clock_check_step();
    EXPECT_LE(global_clock_check_tid, my_block);
    EXPECT_EQ((global_clock_check_tid - before) % 500, 0u);
    tx_model->commit_trans(me);
    me->iso_level = 1;
    // A block whose highest clock is not below the poll's clock stays. A
    // transaction that wrote nothing takes no fresh clock at its commit (its
    // start clock is recorded), so only a writer's commit or the master's
    // idle tick moves the clock above the reader's own commit.
    uint64_t global = current_global_pesudo_clock();
    short_trans(false);
    EXPECT_EQ(current_global_pesudo_clock(), global);
    for (int i = 0; i < 8; i++) trans_clock_check_step();
    EXPECT_EQ(global_clock_check_tid, my_block);
    short_trans(true);
    for (int i = 0; i < 8; i++) trans_clock_check_step();
    EXPECT_GT(global_clock_check_tid, my_block);
    EXPECT_EQ((global_clock_check_tid - before) % 500, 0u);
    EXPECT_EQ(act_trans_num, 0);
    EXPECT_EQ(min_act_trans_id, next_trans_id());
}

// A read-only transaction at read committed ends with a clock of 0, which
// the commit log is not given: blocks that hold only such ids are never in
// its cache nor its file, and the clock check still passes them (read from
// the file, an image of no block), up to the block of the next id.
TEST_F(Gts, BlocksOfReadCommittedReadersOnlyDoNotHoldTheCheckBack) {
    start_clock_model();
    const uint64_t first = next_trans_id();
    for (int i = 0; i < 1200; i++) {
        TransCtl* c = take_trans_ctl();
        c->iso_level = 1;
        tx_model->init_trans(c, true);
        tx_model->commit_trans(c);
        give_trans_ctl(c);
    }
    for (int i = 0; i < 8; i++) trans_clock_check_step();
    EXPECT_EQ(global_clock_check_tid, next_trans_id() / 500 * 500);
    EXPECT_GE(global_clock_check_tid, first / 500 * 500 + 1000);
    EXPECT_EQ(clock_of(first), 0u);
    EXPECT_EQ(act_trans_num, 0);
}

// A root's commit message brings its clock to a node whose local block
// was asked for before that clock was drawn: a snapshot begun there after
// it lies above the commit, not on the older block's values.
TEST_F(Gts, ASnapshotBegunAfterACommitClockArrivedLiesAboveIt) {
    TransCtl* me = start_clock_model();
    uint64_t block = 0;
    alloc_pesudo_clock(block, true);  // the local block, current from here
    const uint64_t arrived = block + 40 * 256;
    gts_commit_clock_arrived(arrived);
    me->iso_level = 2;
    tx_model->begin_trans(true);
    EXPECT_GT(me->start_clock, arrived);
    EXPECT_EQ(me->snap_clock, me->start_clock);
    tx_model->commit_trans(me);
    me->iso_level = 1;
    // A lower clock arriving later moves nothing back.
    gts_commit_clock_arrived(block + 1);
    me->iso_level = 2;
    tx_model->begin_trans(true);
    EXPECT_GT(me->start_clock, arrived);
    tx_model->commit_trans(me);
    me->iso_level = 1;
}

// A store filled whole from another node after a snapshot began holds no
// row version that old: it is newer than that snapshot and its writer is
// one the snapshot cannot judge, however many other stores were filled
// after it (a rejoined node is sent one per copy it missed); it is newer
// than no snapshot begun after its fill ended.
TEST_F(Gts, AStoreFilledWholeAfterASnapshotBeganStaysNewerThanIt) {
    TransCtl* me = start_clock_model();
    me->iso_level = 2;
    tx_model->begin_trans(true);
    ASSERT_NE(me->snap_clock, 0u);
    // The earlier cases' clocks, above which this snapshot began, came from
    // clock files of their own: the clock file says every value up to the
    // snapshot's was handed out (as after a restart), so the fills draw
    // clocks above it.
    {
        const std::string clk = tx::os_path((std::string(g_cata_dir ? g_cata_dir : "/CATA") + "/PESUDO.CLK").c_str());
        const uint64_t mark = me->snap_clock / 256 + 1;
        int fd = open(clk.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << clk;
        ASSERT_EQ(pwrite(fd, &mark, 8, 0), 8);
        close(fd);
        init_pesudo_clock_system();
    }
    uint64_t stamp = 0;
    auto fill = [&stamp](uint32_t store_no) {
        stamp = image_stamp_begin();
        ASSERT_TRUE(image_stamp_end(stamp, true, store_no));
    };
    // Its rows' one writer: the snapshot cannot judge it (their older
    // versions stayed on the sender), where a writer that committed after
    // the snapshot began is just not seen.
    auto judged = [](uint64_t id) -> int {
        try {
            return tx_model->is_visible_trans(id) ? 1 : 0;
        } catch (LMEx& e) {
            clear_thd_error();
            return e.idx == ERR_TRANS_SERIAL ? -1 : 100 + e.idx;
        }
    };
    ASSERT_NO_FATAL_FAILURE(fill(7));
    const uint64_t first = stamp;
    EXPECT_TRUE(image_newer_than_snapshot(7));
    EXPECT_FALSE(image_newer_than_snapshot(8));
    EXPECT_EQ(judged(first), -1);
    TransCtl* w = take_trans_ctl();
    tx_model->init_trans(w, false);
    const uint64_t writer = w->l_tid;
    tx_model->commit_trans(w);
    give_trans_ctl(w);
    EXPECT_EQ(judged(writer), 0);
    for (uint32_t n = 100; n < 200; n++) ASSERT_NO_FATAL_FAILURE(fill(n));
    EXPECT_TRUE(image_newer_than_snapshot(7));
    EXPECT_TRUE(image_newer_than_snapshot(150));
    EXPECT_EQ(judged(first), -1);
    EXPECT_EQ(judged(stamp), -1);
    EXPECT_EQ(judged(writer), 0);
    tx_model->commit_trans(me);
    tx_model->begin_trans(true);
    for (uint32_t n : {7u, 8u, 100u, 199u}) EXPECT_FALSE(image_newer_than_snapshot(n)) << "store " << n;
    tx_model->commit_trans(me);
    me->iso_level = 1;
}

// A reader meets a transaction in its committing state: it waits for the
// writer's end and judges by the clock, or gives up with a serialisation
// failure when the wait runs out.
TEST_F(Gts, CommittingWriterIsWaitedFor) {
    transaction_model = 2;
    init_trans_model();
    TransCtl* me = curr_thd()->own_trans;
    struct Case {
        int wait_ms;
        bool ends_within;
    } cases[] = {{200, false}, {20000, true}};
    for (const Case& c : cases) {
        std::atomic<uint64_t> id{0};
        std::atomic<bool> go{false};
        tx::Worker writer;
        writer.start([&] {
            TransCtl* w = curr_thd()->own_trans;
            w->iso_level = 1;
            tx_model->begin_trans(false);  // takes its own-id lock
            alloc_pesudo_clock(w->commit_clock, false);
            trans_set_gts_state(w, 2);
            id = w->l_tid;
            if (c.ends_within)
                usleep(100 * 1000);
            else
                while (!go) usleep(1000);
            tx_model->inactive_trans(w);
            free_trans_locks(w);
            reset_trans_ctl(w);
        });
        ASSERT_TRUE(tx::wait_for([&] { return id != 0; }));
        me->iso_level = 2;
        tx_model->begin_trans(true);  // its snapshot lies above the commit clock
        gts_commit_wait_ms = c.wait_ms;
        int err = 0;
        bool vis = false;
        try {
            vis = tx_model->is_visible_trans(id);
        } catch (LMEx& e) {
            clear_thd_error();
            err = e.idx;
        }
        go = true;
        EXPECT_EQ(writer.join(), 0);
        EXPECT_EQ(err, c.ends_within ? 0 : (int)ERR_TRANS_SERIAL);
        EXPECT_EQ(vis, c.ends_within);
        gts_commit_wait_ms = 2000;
        tx_model->commit_trans(me);
    }
}

}  // namespace

namespace {

// Model 0 chooses by the cluster's size; on a cluster of more than one node
// the local-timestamp model refuses a snapshot level at the begin (its
// snapshot would be one node's), and takes read committed and a lone node.
TEST_F(Gts, TheModelOfAClusterAndTheSnapshotLevels) {
    TransCtl* me = curr_thd()->own_trans;
    int32_t nodes = clu_node_num;
    struct Case {
        int32_t setting, nodes, iso;
        int model, err;
    } cases[] = {
        {0, 1, 2, 1, 0}, {0, 3, 2, 2, 0}, {1, 3, 2, 1, ERR_NO_SUPPORT}, {1, 3, 3, 1, ERR_NO_SUPPORT},
        {1, 3, 1, 1, 0}, {1, 1, 3, 1, 0},  {2, 1, 2, 2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.setting) + " on " + std::to_string(k.nodes) + " nodes, level " +
                     std::to_string(k.iso));
        transaction_model = k.setting;
        clu_node_num = k.nodes;
        init_trans_model();
        EXPECT_EQ(tx_model->model, k.model);
        me->iso_level = (uint32_t)k.iso;
        EXPECT_EQ(tx::err_of([] { tx_model->begin_trans(true); }), k.err);
        EXPECT_EQ((bool)me->active, k.err == 0);
        if (me->active) tx_model->commit_trans(me);
    }
    clu_node_num = nodes;
}

}  // namespace
