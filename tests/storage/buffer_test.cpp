// The buffer pool: lock queueing, failed reads, upgrades, the write-ahead
// rule, sizing, eviction, failed writes and the ordered shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "memory/shared_area.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buff_int.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/storage/st_support.h"

namespace {

struct Pool : testing::Test {
    Tablespace* ts = nullptr;
    int fd = -1;
    void SetUp() override {
        st::setup(8, 1, false);
        ts = st::make_space("D1", SPACE_DATA, 24);
        fd = ts->files->fd;
        flush_all_buffs();
    }
    void TearDown() override { st::teardown(); }
};

// A thread that locks one block and reports what it got.
struct Locker {
    int space, blk;
    LockT mode;
    std::atomic<Thd*> thd{nullptr};
    std::atomic<bool> done{false}, release{false};
    Buffer* got = nullptr;
    int upgrade = -1;  // >= 0: upgrade to X after the S lock, result here
    st::Thread* t = nullptr;
    static void run(void* p) {
        Locker* l = (Locker*)p;
        l->thd = curr_thd();
        l->got = lock_space_buff(l->space, l->blk, l->mode, 0);
        if (l->got && l->upgrade == 0) l->upgrade = chg_buff_lock(l->got, LOCK_X);
        l->done = true;
        st::wait_for([l] { return l->release.load(); }, 60000);
        if (l->got) unlock_buff(l->got, 1, false);
    }
    void start() { t = st::spawn(run, this); }
    void wait_queued() {
        ASSERT_TRUE(st::wait_for([this] { return thd && thd.load()->state == 2; }));
    }
    void finish() {
        release = true;
        st::join(t);
    }
};

void wait_until(const std::atomic<bool>& f) {
    ASSERT_TRUE(st::wait_for([&f] { return f.load(); }));
}

TEST_F(Pool, TwoSharedReadersOfMissingBlockShareOneRead) {
    st::gate_read_fd = fd;
    Locker a{ts->id, 500, LOCK_S}, b{ts->id, 500, LOCK_S};
    a.start();
    ASSERT_TRUE(st::wait_for([] { return st::reads_waiting > 0; }));
    b.start();
    b.wait_queued();
    st::open_read_gate();
    wait_until(a.done);
    wait_until(b.done);
    ASSERT_NE(a.got, nullptr);
    EXPECT_EQ(a.got, b.got);
    EXPECT_EQ(a.got->ref, 2);
    EXPECT_EQ(buff_grps[0].blk_r_n, 1u);
    a.finish();
    b.finish();
    EXPECT_EQ(a.got->ref, 0);
    EXPECT_TRUE(a.got->state & BUF_ON_LRU);
}

TEST_F(Pool, FailedReadReturnsNullToReaderAndWaiters) {
    st::gate_read_fd = fd;
    Locker a{ts->id, 600, LOCK_S}, b{ts->id, 600, LOCK_X};
    a.start();
    ASSERT_TRUE(st::wait_for([] { return st::reads_waiting > 0; }));
    b.start();
    b.wait_queued();
    st::fail_read_fd = fd;
    st::open_read_gate();
    wait_until(a.done);
    wait_until(b.done);
    EXPECT_EQ(a.got, nullptr);
    EXPECT_EQ(b.got, nullptr);
    a.finish();
    b.finish();
    EXPECT_EQ(lock_cached_space_buff(ts->id, 600, LOCK_S), nullptr);  // nothing left hashed
    ASSERT_FALSE(st::space_errors.empty());
    EXPECT_EQ(st::space_errors.back().first, ts->id);
    EXPECT_TRUE(st::has_trace("IO_ERR", "read error"));
}

TEST_F(Pool, ExclusiveWaiterKeepsLaterReadersQueued) {
    Buffer* mine = lock_space_buff(ts->id, 700, LOCK_S, 0);
    ASSERT_NE(mine, nullptr);
    Locker x{ts->id, 700, LOCK_X}, s{ts->id, 700, LOCK_S};
    x.start();
    x.wait_queued();
    s.start();
    s.wait_queued();  // compatible with the held S, but behind the X waiter
    unlock_buff(mine, 1, false);
    wait_until(x.done);
    EXPECT_EQ(x.got, mine);
    EXPECT_EQ(mine->state & BUF_MODE, LOCK_X);
    EXPECT_TRUE(mine->state & BUF_DIRTY);
    EXPECT_FALSE(s.done);
    x.finish();
    wait_until(s.done);
    EXPECT_EQ(s.got, mine);
    s.finish();
}

TEST_F(Pool, UpgradeWaitsForOtherHolders) {
    Buffer* mine = lock_space_buff(ts->id, 800, LOCK_S, 0);
    EXPECT_EQ(chg_buff_lock(mine, LOCK_X), 0);  // sole holder: at once
    EXPECT_EQ(mine->state & BUF_MODE, LOCK_X);
    EXPECT_EQ(chg_buff_lock(mine, LOCK_S), 0);
    Locker u{ts->id, 800, LOCK_S};
    u.upgrade = 0;
    u.start();
    u.wait_queued();
    EXPECT_EQ(mine->ref, 1);  // the upgrader gave its pin back while queued
    unlock_buff(mine, 1, false);
    wait_until(u.done);
    EXPECT_EQ(u.upgrade, 1);
    EXPECT_EQ(mine->state & BUF_MODE, LOCK_X);
    u.finish();
}

TEST_F(Pool, ReleaseOfBufferNotHeldChangesNothing) {
    Buffer* b = lock_space_buff(ts->id, 900, LOCK_S, LBF_NO_PUSH);
    unlock_buff(b, 1, false);
    EXPECT_EQ(b->ref, 1);
    EXPECT_TRUE(st::has_trace("UNLK_BUF_ERR", "Not owned(space=" + std::to_string(ts->id) + " blk=900)"));
    unlock_buff(nullptr, 1, false);
    nochk_unlock_buff(b, 1);
    EXPECT_EQ(b->ref, 0);
}

TEST_F(Pool, LruPlacementByAge) {
    struct Case {
        int age, list;
    } cases[] = {{0, 31}, {1, 28}, {3, 22}};
    int blk = 1000;
    for (auto& c : cases) {
        Buffer* b = lock_space_buff(ts->id, blk++, LOCK_S, 0);
        unlock_buff(b, c.age, false);
        int found = -1;
        for (int i = 0; i < LRU_LISTS; i++)
            for (XList* l = buff_grps[0].lru_queues[i].next; l != &buff_grps[0].lru_queues[i]; l = l->next)
                if (XLIST_ENTRY(l, Buffer, lru_link) == b) found = i;
        EXPECT_EQ(found, (buff_grps[0].lru_cursor + c.list) % 32) << "age " << c.age;
    }
}

// A reader leaves its block on its list; an eviction that meets the held
// block takes it off the lists but keeps it cached, its release puts it
// back; an X holder or an upgrade takes it off.
TEST_F(Pool, ReadersLeaveTheBlockOnItsListAndEvictionSkipsThem) {
    Buffer* b = lock_space_buff(ts->id, 1100, LOCK_S, 0);
    unlock_buff(b, 1, false);
    ASSERT_TRUE(b->state & BUF_ON_LRU);
    Buffer* r = lock_space_buff(ts->id, 1100, LOCK_S, 0);
    ASSERT_EQ(r, b);
    EXPECT_TRUE(b->state & BUF_ON_LRU);
    eliminate_lru(0, 0);
    EXPECT_FALSE(b->state & BUF_ON_LRU);
    EXPECT_EQ(b->ref, 1);
    EXPECT_EQ(lock_cached_space_buff(ts->id, 1100, LOCK_S), b);
    unlock_buff(b, 1, false);
    unlock_buff(b, 1, false);
    EXPECT_TRUE(b->state & BUF_ON_LRU);
    EXPECT_EQ(b->ref, 0);
    EXPECT_GT(eliminate_lru(0, 0), 0);
    EXPECT_EQ(lock_cached_space_buff(ts->id, 1100, LOCK_S), nullptr);
    r = lock_space_buff(ts->id, 1101, LOCK_S, 0);
    unlock_buff(r, 1, false);
    r = lock_space_buff(ts->id, 1101, LOCK_S, 0);
    ASSERT_TRUE(r->state & BUF_ON_LRU);
    EXPECT_EQ(chg_buff_lock(r, LOCK_X), 0);
    EXPECT_FALSE(r->state & BUF_ON_LRU);
    unlock_buff(r, 1, false);
    EXPECT_TRUE(r->state & BUF_ON_LRU);
    Buffer* x = lock_space_buff(ts->id, 1101, LOCK_X, 0);
    ASSERT_EQ(x, r);
    EXPECT_FALSE(x->state & BUF_ON_LRU);
    unlock_buff(x, 1, false);
    EXPECT_TRUE(x->state & BUF_ON_LRU);
}

TEST_F(Pool, BlockWriteWaitsForItsRedo) {
    st::start_threads(false, false);
    Buffer* b = lock_space_buff(ts->id, 300, LOCK_X, 0);
    memcpy(b->frame + 100, "MARK", 4);
    b->redo_pos = 70000;
    unlock_buff(b, 1, false);
    st::redo_gate = true;
    std::atomic<bool> flushed{false};
    struct Arg {
        std::atomic<bool>* f;
    } arg{&flushed};
    st::Thread* t = st::spawn(
        [](void* p) {
            flush_all_buffs();
            *((Arg*)p)->f = true;
        },
        &arg);
    ASSERT_TRUE(st::wait_for([] {
        std::lock_guard<std::mutex> g(st::redo_mu);
        return !st::redo_flush_calls.empty() && st::redo_flush_calls.back() == 70000;
    }));
    usleep(20000);
    char disk[8192];
    ASSERT_EQ(pread(fd, disk, 8192, 300 * 8192L), 8192);
    EXPECT_NE(memcmp(disk + 100, "MARK", 4), 0);  // not written ahead of its redo
    EXPECT_FALSE(flushed);
    {
        std::lock_guard<std::mutex> g(st::redo_mu);
        st::redo_written = 70000;
        st::redo_cv.notify_all();
    }
    st::join(t);
    ASSERT_EQ(pread(fd, disk, 8192, 300 * 8192L), 8192);
    EXPECT_EQ(memcmp(disk + 100, "MARK", 4), 0);
    EXPECT_EQ(((Block*)disk)->blk_stamp, 70000 % 65535);
}

TEST(PoolSizing, Numbers) {
    struct Case {
        int mb, groups, frames, hash, headers, low;
    } cases[] = {
        {256, 32, 1024, 4096, 2048, 102},
        {8, 3, 341, 1364, 1365, 34},
        {8, 1, 1024, 4096, 2048, 102},
    };
    for (auto& c : cases) {
        cata_parti_num = c.groups;
        init_buff_mgr(c.mb);
        ASSERT_EQ(buff_grp_num, c.groups);
        EXPECT_EQ(buff_grps[0].blk_num, c.frames) << c.mb << "/" << c.groups;
        EXPECT_EQ(buff_grps[0].free_blk_num, c.frames);
        EXPECT_EQ((int)hash_size, c.hash);
        EXPECT_EQ(buff_grps[0].min_blk_num, c.low);
        // Made at start; linked into head_list only as they are first used.
        int headers = buff_grps[0].fresh_head_num;
        for (XList* l = buff_grps[0].head_list.next; l != &buff_grps[0].head_list; l = l->next) headers++;
        EXPECT_EQ(headers, c.headers);
    }
    int frames, free_n, size;
    init_lbuff_mgr(128);
    get_swap_mem_info(frames, free_n, size);
    EXPECT_EQ(frames, 512);
    EXPECT_EQ(free_n, 512);
    EXPECT_EQ(size, 262144);
    init_lbuff_mgr(4);
}

TEST_F(Pool, EvictionUnderPressureKeepsEveryChange) {
    st::start_threads(true, false);
    // 3000 changed blocks through a pool of 1024 frames.
    for (int b = 128; b < 3128; b++) {
        Buffer* buf = lock_space_buff(ts->id, b, LOCK_X, LBF_NEW);
        ASSERT_NE(buf, nullptr);
        memcpy(buf->frame + 64, &b, 4);
        unlock_buff(buf, 1, false);
    }
    for (int b = 128; b < 3128; b++) {
        Buffer* buf = lock_space_buff(ts->id, b, LOCK_S, 0);
        ASSERT_NE(buf, nullptr);
        int v;
        memcpy(&v, buf->frame + 64, 4);
        ASSERT_EQ(v, b);
        unlock_buff(buf, 3, false);
    }
    int total, free_n, dirty, lru;
    get_buffer_info(total, free_n, dirty, lru);
    EXPECT_EQ(total, 1024);
    EXPECT_GT(buff_grps[0].blk_r_n, 1000u);
    EXPECT_EQ(eliminate_lru_buffers(0) + free_n <= 1024, true);
}

TEST_F(Pool, EvictionOnRequestIsSpreadOverGroups) {
    st::teardown();
    st::setup(8, 4, false);
    ts = st::make_space("D1", SPACE_DATA, 24);
    flush_all_buffs();
    for (int b = 128; b < 628; b++) unlock_buff(lock_space_buff(ts->id, b, LOCK_S, 0), 1, false);
    // 10 over 4 groups: at most 3 per group.
    EXPECT_LE(eliminate_lru_buffers(10), 12);
    int lru_before = 0;
    for (int g = 0; g < 4; g++) lru_before += buff_grps[g].lru_num;
    EXPECT_EQ(eliminate_lru_buffers(0), lru_before);
}

// A write that fails, or cannot be made because no file holds the block,
// leaves the buffer dirty and in the pool: a later lock sees the change.
TEST_F(Pool, FailedWriteKeepsBufferDirtyAndCached) {
    struct Case {
        const char* what;
        int blk;
        bool fail_fd;
    } cases[] = {{"write error", 1500, true}, {"no file behind the block", 5000, false}};
    for (auto& c : cases) {
        Buffer* b = lock_space_buff(ts->id, c.blk, LOCK_X, LBF_NEW);
        memcpy(b->frame + 200, "NEW!", 4);
        unlock_buff(b, 3, false);
        if (c.fail_fd) st::fail_write_fd = fd;
        size_t errs = st::space_errors.size();
        flush_all_buffs();
        EXPECT_GT(st::space_errors.size(), errs) << c.what;
        EXPECT_TRUE(b->state & BUF_DIRTY) << c.what;
        EXPECT_TRUE(b->state & BUF_WFAIL) << c.what;
        EXPECT_FALSE(b->state & BUF_ON_LRU) << c.what;
        eliminate_lru_buffers(0);
        Buffer* again = lock_cached_space_buff(ts->id, c.blk, LOCK_S);
        ASSERT_EQ(again, b) << c.what;
        EXPECT_EQ(memcmp(again->frame + 200, "NEW!", 4), 0);
        unlock_buff(again, 3, false);
        st::fail_write_fd = -1;
    }
    flush_all_buffs();  // the disk works again: the block is written
    char disk[8192];
    ASSERT_EQ(pread(fd, disk, 8192, 1500 * 8192L), 8192);
    EXPECT_EQ(memcmp(disk + 200, "NEW!", 4), 0);
}

// Shutdown in either call order: the writer's final flush completes first,
// nothing hangs and no dirty buffer is left.
TEST_F(Pool, ShutdownWritesEverythingInEitherOrder) {
    for (int order = 0; order < 2; order++) {
        st::start_threads(true, true);
        for (int b = 2000; b < 2100; b++) {
            Buffer* buf = lock_space_buff(ts->id, b, LOCK_X, LBF_NEW);
            buf->frame[300] = (char)(order + 1);
            unlock_buff(buf, 1, false);
        }
        if (order == 0) {
            stop_buff_thds();
            stop_wb_thds();
        } else {
            stop_wb_thds();
            stop_buff_thds();
        }
        stop_lbuff_thds();
        int total, free_n, dirty, lru;
        get_buffer_info(total, free_n, dirty, lru);
        EXPECT_EQ(dirty, 0) << "order " << order;
        char disk[8192];
        for (int b = 2000; b < 2100; b += 33) {
            ASSERT_EQ(pread(fd, disk, 8192, b * 8192L), 8192);
            EXPECT_EQ(disk[300], order + 1);
        }
        st::join_threads();
    }
}

// Threads change random blocks of a space three times the pool while the
// memory thread evicts and writes behind them: no change is lost.
TEST_F(Pool, ConcurrentChangesSurviveEviction) {
    st::start_threads(true, true);
    for (int b = 128; b < 3200; b++) {
        Buffer* buf = lock_space_buff(ts->id, b, LOCK_X, LBF_NEW);
        unlock_buff(buf, 1, false);
    }
    struct Arg {
        int space, seed;
    };
    const int threads = 4, ops = 3000;
    std::vector<Arg> args;
    for (int i = 0; i < threads; i++) args.push_back({ts->id, i + 1});
    std::vector<st::Thread*> ts_;
    for (auto& a : args)
        ts_.push_back(st::spawn(
            [](void* p) {
                Arg* a = (Arg*)p;
                uint32_t x = (uint32_t)a->seed * 2654435761u;
                for (int k = 0; k < ops; k++) {
                    x = x * 1664525u + 1013904223u;
                    int blk = 128 + (int)(x % 3072);
                    LockT m = (x >> 20) % 4 == 0 ? LOCK_S : LOCK_X;
                    Buffer* buf = lock_space_buff(a->space, blk, m, 0);
                    if (!buf) abort();
                    if (m == LOCK_S && (x >> 24) % 2 == 0 && chg_buff_lock(buf, LOCK_X) >= 0) m = LOCK_X;
                    if (m == LOCK_X) ++*(int32_t*)(buf->frame + 64);
                    unlock_buff(buf, (int)(x >> 28) % 4, false);
                }
            },
            &a));
    for (auto* t : ts_) st::join(t);
    // Count the expected changes the same way.
    int64_t want = 0;
    for (auto& a : args) {
        uint32_t x = (uint32_t)a.seed * 2654435761u;
        for (int k = 0; k < ops; k++) {
            x = x * 1664525u + 1013904223u;
            bool s = (x >> 20) % 4 == 0;
            if (!s || (x >> 24) % 2 == 0) want++;
        }
    }
    int64_t got = 0;
    for (int b = 128; b < 3200; b++) {
        Buffer* buf = lock_space_buff(ts->id, b, LOCK_S, 0);
        got += *(int32_t*)(buf->frame + 64);
        unlock_buff(buf, 3, false);
    }
    EXPECT_EQ(got, want);
    EXPECT_GT(buff_grps[0].blk_r_n, 0u);
}

// The memory thread borrows frames from the shared area while it can lend,
// evicts when it cannot, and gives borrowed frames back on request only.
TEST_F(Pool, MemoryThreadBorrowsFromTheSharedArea) {
    EXPECT_EQ(shrink_buff_mem(), nullptr);  // nothing borrowed yet
    ena_share_sga = true;
    init_sga_mgr(64);
    sys_time += 1000;  // past the retry pause of a fresh area
    st::start_threads(true, false);
    for (int b = 128; b < 1100; b++) unlock_buff(lock_space_buff(ts->id, b, LOCK_X, LBF_NEW), 1, false);
    ASSERT_TRUE(st::wait_for([] { return buff_grps[0].free_blk_num >= 128; }));
    st::join_threads();  // the memory thread would borrow again at once
    EXPECT_GT(buff_grps[0].blk_num, buff_grps[0].base_blk_num);
    int borrowed = buff_grps[0].blk_num - buff_grps[0].base_blk_num;
    for (int k = 0; k < borrowed; k++) {
        if (buff_grps[0].free_blk_num == 0) eliminate_lru(0, 10);  // no memory thread now
        EXPECT_NE(shrink_buff_mem(), nullptr);
    }
    EXPECT_EQ(shrink_buff_mem(), nullptr);
    EXPECT_EQ(buff_grps[0].blk_num, buff_grps[0].base_blk_num);
    // The area cannot lend now: misses are served by eviction.
    free_sga_num = 0;
    st::start_threads(true, false);
    for (int b = 1100; b < 2000; b++) unlock_buff(lock_space_buff(ts->id, b, LOCK_S, 0), 1, false);
    EXPECT_EQ(buff_grps[0].blk_num, buff_grps[0].base_blk_num);
    st::join_threads();
    ena_share_sga = false;
}

// A checkpoint at clock c writes what was dirtied at c and leaves what was
// dirtied later, also across the wrap of the 32-bit clock.
TEST_F(Pool, CheckpointFlushByDirtyClock) {
    struct Case {
        uint32_t c;
    } cases[] = {{5000}, {0xFFFFFFFFu}};
    int blk = 1600;
    for (auto& k : cases) {
        sys_clock = (int32_t)k.c;
        Buffer* a = lock_space_buff(ts->id, blk++, LOCK_X, LBF_NEW);
        unlock_buff(a, 1, false);
        sys_clock = (int32_t)(k.c + 1);
        Buffer* b = lock_space_buff(ts->id, blk++, LOCK_X, LBF_NEW);
        unlock_buff(b, 1, false);
        flush_buffs(k.c);
        EXPECT_FALSE(a->state & BUF_DIRTY) << k.c;
        EXPECT_TRUE(b->state & BUF_DIRTY) << k.c;
        flush_all_buffs();
    }
}

// A new-block lock of a block already cached locks the cached image; it is
// not zeroed.
TEST_F(Pool, NewBlockFlagOnACachedBlockKeepsItsImage) {
    Buffer* b = lock_space_buff(ts->id, 1700, LOCK_X, LBF_NEW);
    memcpy(b->frame + 64, "KEEP", 4);
    unlock_buff(b, 1, false);
    Buffer* again = lock_space_buff(ts->id, 1700, LOCK_S, LBF_NEW);
    ASSERT_EQ(again, b);
    EXPECT_EQ(again->state & BUF_MODE, LOCK_X);
    EXPECT_EQ(memcmp(again->frame + 64, "KEEP", 4), 0);
    unlock_buff(again, 1, false);
}

// The bulk read of a store's chunk brings its used blocks into the pool in
// large reads; a failed read leaves none of them behind.
TEST_F(Pool, BulkReadOfAStoreChunk) {
    for (int b = 256; b < 384; b++) {
        Buffer* buf = lock_space_buff(ts->id, b, LOCK_X, LBF_NEW);
        memcpy(buf->frame + 64, &b, 4);
        unlock_buff(buf, 1, false);
    }
    flush_all_buffs();
    for (int b = 256; b < 384; b++) yield_buff(ts->id, b);
    Store s{};
    s.store_no = 9;
    s.chunk_no = 2;
    s.space_id = ts->id;
    s.hot_blk_no = 99;  // blocks 0..99 of the chunk (1 MiB chunks: 128 blocks)
    st::fail_read_fd = fd;
    int err = 0;
    try {
        load_store_buffs(&s);
    } catch (LMEx& e) {
        err = e.idx;
    }
    EXPECT_EQ(err, ERR_BLK_ERROR);
    EXPECT_EQ(lock_cached_space_buff(ts->id, 256, LOCK_S), nullptr);
    st::fail_read_fd = -1;
    uint64_t reads = buff_grps[0].blk_r_n;
    load_store_buffs(&s);
    EXPECT_EQ(buff_grps[0].blk_r_n - reads, 100u);
    for (int b = 256; b < 356; b += 33) {
        Buffer* buf = lock_cached_space_buff(ts->id, b, LOCK_S);
        ASSERT_NE(buf, nullptr) << b;
        int v;
        memcpy(&v, buf->frame + 64, 4);
        EXPECT_EQ(v, b);
        unlock_buff(buf, 1, false);
    }
    EXPECT_EQ(lock_cached_space_buff(ts->id, 356, LOCK_S), nullptr);
}

// Every header on an LRU list is hashed under its own block, unpinned and
// counted; every spare header is idle.
void expect_pool_consistent(BuffGrp* g) {
    int on_lru = 0;
    for (auto& q : g->lru_queues)
        for (XList* l = q.next; l != &q; l = l->next) {
            Buffer* b = XLIST_ENTRY(l, Buffer, lru_link);
            on_lru++;
            uint32_t bucket;
            buff_grp_of(b->space_id, b->blk_sn, &bucket);
            EXPECT_TRUE((b->state & (BUF_HASHED | BUF_ON_LRU)) == (BUF_HASHED | BUF_ON_LRU)) << b->blk_sn;
            EXPECT_EQ(find_buf(g, bucket, b->space_id, b->blk_sn), b) << b->blk_sn;
            EXPECT_EQ(b->ref, 0) << b->blk_sn;
        }
    EXPECT_EQ(on_lru, g->lru_num);
    for (XList* l = g->head_list.next; l != &g->head_list; l = l->next)
        EXPECT_EQ(XLIST_ENTRY(l, Buffer, hash_link)->state, 0);
}

// Pages of [p, p + len) that are resident.
int resident_pages(const void* p, size_t len) {
    size_t pg = (size_t)sysconf(_SC_PAGESIZE);
    uintptr_t a = (uintptr_t)p & ~(uintptr_t)(pg - 1);
    size_t n = ((uintptr_t)p + len - a + pg - 1) / pg;
    std::vector<unsigned char> v(n);
    if (mincore((void*)a, n * pg, v.data()) != 0) return -1;
    int r = 0;
    for (unsigned char c : v) r += c & 1;
    return r;
}

// Blocks 128 .. 128 + n - 1 made with their number at byte 64, and checked.
void make_numbered_blocks(int space, int n) {
    for (int b = 128; b < 128 + n; b++) {
        Buffer* buf = lock_space_buff(space, b, LOCK_X, LBF_NEW);
        ASSERT_NE(buf, nullptr);
        memcpy(buf->frame + 64, &b, 4);
        unlock_buff(buf, 1, false);
    }
}
void expect_numbered_blocks(int space, int n) {
    for (int b = 128; b < 128 + n; b++) {
        Buffer* buf = lock_space_buff(space, b, LOCK_S, 0);
        ASSERT_NE(buf, nullptr);
        int v;
        memcpy(&v, buf->frame + 64, 4);
        EXPECT_EQ(v, b);
        unlock_buff(buf, 1, false);
    }
}

// A thread running fn, with its control block and a done flag; the thread
// (and its control block) stays until finish().
struct Runner {
    std::function<void()> fn;
    std::atomic<Thd*> thd{nullptr};
    std::atomic<bool> done{false}, release{false};
    st::Thread* t = nullptr;
    explicit Runner(std::function<void()> f) : fn(std::move(f)) {
        t = st::spawn(
            [](void* p) {
                Runner* r = (Runner*)p;
                r->thd = curr_thd();
                r->fn();
                r->done = true;
                st::wait_for([r] { return r->release.load(); });
            },
            this);
    }
    bool queued() const {
        Thd* x = thd;
        return x && x->state == 2;
    }
    bool finish() {
        release = true;
        return st::join_within(t);
    }
};

// A checkpoint flush waiting for the X holder of a block whose chunk is
// dropped meanwhile: the drop waits for the holder and the flush, and no
// freed header ends up on an LRU list.
TEST_F(Pool, FlushWaitingOnADroppedBlockLeavesNoFreedHeaderBehind) {
    const int blk = 1200;
    Buffer* mine = lock_space_buff(ts->id, blk, LOCK_X, 0);
    ASSERT_NE(mine, nullptr);
    Runner flusher([] { flush_all_buffs(); });
    ASSERT_TRUE(st::wait_for([&] { return flusher.queued(); }));
    int space = ts->id;
    Runner yielder([space] { yield_buff(space, blk); });
    // The drop waits for the holder (or, wrongly, returns at once).
    st::wait_for([&] { return yielder.queued() || yielder.done; });
    EXPECT_FALSE(yielder.done) << "the block was dropped under its holder";
    unlock_buff(mine, 1, false);
    ASSERT_TRUE(st::wait_for([&] { return flusher.done && yielder.done; }));
    ASSERT_TRUE(flusher.finish());
    ASSERT_TRUE(yielder.finish());
    EXPECT_EQ(lock_cached_space_buff(ts->id, blk, LOCK_S), nullptr);
    expect_pool_consistent(&buff_grps[0]);
}

// Many threads missing one block while no spare header is left: one copy
// is hashed and everyone gets it.
TEST_F(Pool, MissesOfOneBlockWithoutSpareHeadersShareOneCopy) {
    BuffGrp* g = &buff_grps[0];
    XList saved;
    xlist_init(&saved);
    const int threads = 8;
    pthread_mutex_lock(&g->mutex);
    int32_t fresh_saved = g->fresh_head_num;
    g->fresh_head_num = 0;  // the records never used count as spares too
    pthread_mutex_unlock(&g->mutex);
    for (int round = 0; round < 40; round++) {
        const int blk = 2500 + round;
        pthread_mutex_lock(&g->mutex);
        while (!xlist_empty(&g->head_list)) {
            XList* l = g->head_list.next;
            xlist_remove(l);
            xlist_append(&saved, l);
        }
        pthread_mutex_unlock(&g->mutex);
        std::atomic<bool> go{false};
        std::vector<Buffer*> got(threads, nullptr);
        std::vector<std::unique_ptr<Runner>> rs;
        int space = ts->id;
        for (int i = 0; i < threads; i++)
            rs.push_back(std::make_unique<Runner>([&, i, space] {
                st::wait_for([&] { return go.load(); });
                got[i] = lock_space_buff(space, blk, LOCK_S, 0);
                if (got[i]) unlock_buff(got[i], 1, false);
            }));
        go = true;
        for (auto& r : rs) ASSERT_TRUE(st::wait_for([&] { return r->done.load(); }));
        for (auto& r : rs) ASSERT_TRUE(r->finish());
        uint32_t bucket;
        buff_grp_of(ts->id, blk, &bucket);
        int copies = 0;
        for (XList* l = g->hash_tab[bucket].next; l != &g->hash_tab[bucket]; l = l->next) {
            Buffer* b = XLIST_ENTRY(l, Buffer, hash_link);
            copies += b->space_id == ts->id && b->blk_sn == blk;
        }
        ASSERT_EQ(copies, 1) << "round " << round;
        for (int i = 1; i < threads; i++) ASSERT_EQ(got[i], got[0]) << "round " << round;
    }
    pthread_mutex_lock(&g->mutex);
    while (!xlist_empty(&saved)) {
        XList* l = saved.next;
        xlist_remove(l);
        xlist_append(&g->head_list, l);
    }
    g->fresh_head_num = fresh_saved;
    pthread_mutex_unlock(&g->mutex);
    expect_pool_consistent(g);
}

// The free frames of a group nobody looked up since the previous look give
// their pages back; they are handed out again, before the frames never
// used, and every block reads back through them.
TEST_F(Pool, IdleGroupGivesItsFreeFramesBack) {
    st::start_threads(false, false);
    BuffGrp* g = &buff_grps[0];
    make_numbered_blocks(ts->id, 300);
    ASSERT_TRUE(flush_all_buffs());
    eliminate_lru_buffers(0);
    eliminate_lru_buffers(0);
    std::vector<char*> frames;
    for (XList* l = g->blk_list.next; l != &g->blk_list; l = l->next) frames.push_back((char*)l);
    ASSERT_GE(frames.size(), 300u);
    const int free_before = g->free_blk_num, fresh_before = g->fresh_num;
    EXPECT_EQ(give_back_idle_frames(false), 0);  // looked up since the last look
    EXPECT_EQ(give_back_idle_frames(false), (int)frames.size());
    EXPECT_TRUE(xlist_empty(&g->blk_list));
    EXPECT_EQ(g->bare_num, (int)frames.size());
    EXPECT_EQ(g->free_blk_num, free_before);
    for (char* f : frames) EXPECT_EQ(resident_pages(f, (size_t)g_blk_size), 0);
    // A lookup between two looks keeps the group's free frames.
    expect_numbered_blocks(ts->id, 1);
    eliminate_lru_buffers(0);
    eliminate_lru_buffers(0);
    EXPECT_FALSE(xlist_empty(&g->blk_list));
    EXPECT_EQ(give_back_idle_frames(false), 0);
    expect_numbered_blocks(ts->id, 300);
    EXPECT_EQ(g->fresh_num, fresh_before);  // the frames given back served every read
    expect_pool_consistent(g);
    st::join_threads();
}

// An idle group hands the frames it borrowed back to the shared area (its
// coldest blocks evicted, written first when dirty) and keeps the free
// frames it had; no change is lost.
TEST_F(Pool, IdleGroupReturnsBorrowedFramesToTheSharedArea) {
    ena_share_sga = true;
    init_sga_mgr(64);
    sys_time += 1000;  // past the retry pause of a fresh area
    BuffGrp* g = &buff_grps[0];
    st::start_threads(true, false);
    make_numbered_blocks(ts->id, 972);
    ASSERT_TRUE(st::wait_for([g] { return g->free_blk_num >= 128; }));
    st::join_threads();  // the memory thread would borrow again at once
    ASSERT_GT(g->blk_num, g->base_blk_num);
    make_numbered_blocks(ts->id, 100);  // dirty again: evicted only once written
    const int free_before = g->free_blk_num;
    st::start_threads(false, false);
    give_back_idle_frames(true);
    wait_wb_finish();
    give_back_idle_frames(true);
    EXPECT_EQ(g->blk_num, g->base_blk_num);
    EXPECT_GE(g->free_blk_num, free_before);
    EXPECT_EQ(curr_sga_num, setup_sga_num);
    EXPECT_EQ(free_sga_num, setup_sga_num);
    EXPECT_EQ(shrink_buff_mem(), nullptr);  // nothing borrowed is left
    st::join_threads();
    st::start_threads(true, false);  // misses now wait for frames the memory thread frees
    expect_numbered_blocks(ts->id, 972);
    st::join_threads();
    expect_pool_consistent(g);
    ena_share_sga = false;
}

// A thread holding S asks S again while an X request waits between: it is
// granted at once (it would otherwise wait for the X, which waits for it);
// other threads still queue behind the X.
TEST_F(Pool, SecondSharedLockOfAHolderPassesAQueuedExclusive) {
    const int blk = 1300;
    int space = ts->id;
    std::atomic<bool> x_queued{false}, first_held{false};
    Buffer* second = nullptr;
    Runner holder([&] {
        Buffer* first = lock_space_buff(space, blk, LOCK_S, 0);
        first_held = true;
        st::wait_for([&] { return x_queued.load(); });
        second = lock_space_buff(space, blk, LOCK_S, 0);
        if (second) unlock_buff(second, 1, false);
        if (first) unlock_buff(first, 1, false);
    });
    ASSERT_TRUE(st::wait_for([&] { return first_held.load(); }));
    Locker x{space, blk, LOCK_X};
    x.start();
    ASSERT_TRUE(st::wait_for([&] { return x.thd && x.thd.load()->state == 2; }));
    Locker late{space, blk, LOCK_S};
    late.start();
    ASSERT_TRUE(st::wait_for([&] { return late.thd && late.thd.load()->state == 2; }));
    x_queued = true;
    bool in_time = st::wait_for([&] { return holder.done.load(); }, 5000);
    EXPECT_TRUE(in_time) << "the holder's second S lock waited behind the queued X";
    if (!in_time) st::unstick(space, blk);
    ASSERT_TRUE(st::wait_for([&] { return holder.done.load(); }));
    ASSERT_TRUE(holder.finish());
    EXPECT_NE(second, nullptr);
    ASSERT_TRUE(st::wait_for([&] { return x.done.load(); }));
    EXPECT_EQ(x.got, second);
    EXPECT_FALSE(late.done);  // still behind the X
    x.finish();
    ASSERT_TRUE(st::wait_for([&] { return late.done.load(); }));
    late.finish();
}

// The background writer writes a buffer dirty for longer than the checkpoint
// interval less 30 s (870 s with 15 minutes), oldest first, and stops at the
// first younger one.
TEST_F(Pool, BackgroundWriterWritesOnlyBuffersPastTheirAge) {
    sys_clock = 1000000;
    Buffer* old_one = lock_space_buff(ts->id, 1400, LOCK_X, LBF_NEW);
    unlock_buff(old_one, 1, false);
    sys_clock += 1;
    Buffer* young = lock_space_buff(ts->id, 1401, LOCK_X, LBF_NEW);
    unlock_buff(young, 1, false);
    sys_clock += 870000;  // old_one: 870.001 s, young: exactly 870 s
    st::start_threads(false, true);
    EXPECT_TRUE(st::wait_for([&] { return !(old_one->state & BUF_DIRTY); }));
    EXPECT_TRUE(young->state & BUF_DIRTY);
    st::join_threads();  // the final flush writes the rest
    EXPECT_FALSE(young->state & BUF_DIRTY);
}

// The bulk read refuses an image whose encryptor has no entry (none is
// loaded here), as a single read does, and leaves none of the batch behind:
// it is never handed out as plain data.
TEST_F(Pool, BulkReadRefusesImagesOfUnknownEncryptors) {
    char img[8192] = {};
    img[11] = 3;  // encryptor byte
    ASSERT_EQ(pwrite(fd, img, 8192, (2 * 128 + 40) * 8192L), 8192);
    Store s{};
    s.store_no = 9, s.chunk_no = 2, s.space_id = ts->id, s.hot_blk_no = 99;
    EXPECT_EQ(st::err_of([&] { load_store_buffs(&s); }), ERR_BLK_ERROR);
    for (int b = 256; b < 356; b += 11) EXPECT_EQ(lock_cached_space_buff(ts->id, b, LOCK_S), nullptr) << b;
    EXPECT_EQ(lock_space_buff(ts->id, 296, LOCK_S, 0), nullptr);  // the single read refuses it too
}

// A lock taken while the held-resource stack is full raises and keeps no
// pin: nothing could release it otherwise.
TEST_F(Pool, FullResourceStackRaisesAndKeepsNoPin) {
    Thd* t = curr_thd();
    int saved = t->res_num;
    t->res_num = THD_RES_MAX;
    struct Case {
        int blk;
        LockT mode;
        int flags;
    } cases[] = {{1500, LOCK_S, 0}, {1501, LOCK_X, 0}, {1502, LOCK_X, LBF_NEW}, {1500, LOCK_S, 0}};
    for (auto& c : cases) {
        EXPECT_EQ(st::err_of([&] { lock_space_buff(ts->id, c.blk, c.mode, c.flags); }), ERR_FRAME_STACK_OV) << c.blk;
        uint32_t bucket;
        BuffGrp* g = buff_grp_of(ts->id, c.blk, &bucket);
        pthread_mutex_lock(&g->mutex);
        Buffer* b = find_buf(g, bucket, ts->id, c.blk);
        EXPECT_TRUE(b && b->ref == 0 && (b->state & BUF_MODE) == 0) << c.blk;
        pthread_mutex_unlock(&g->mutex);
    }
    t->res_num = saved;
}

TEST(PoolAio, WritesThroughLibaioAndFallsBackWhenIoSetupFails) {
    for (bool fail : {false, true}) {
        st::fail_io_setup = fail;
        st::setup(8, 1, true);
        EXPECT_EQ(buff_io_is_async(), !fail);
        if (fail) {
            EXPECT_TRUE(st::has_trace("IO_ERR", "io_setup"));
        }
        Tablespace* ts = st::make_space("D1", SPACE_DATA, 8);
        st::start_threads(false, false);  // the thread type 6 loop of aio mode
        Buffer* b = lock_space_buff(ts->id, 200, LOCK_X, LBF_NEW);
        memcpy(b->frame + 64, "AIO?", 4);
        unlock_buff(b, 1, false);
        flush_all_buffs();
        char disk[8192];
        ASSERT_EQ(pread(ts->files->fd, disk, 8192, 200 * 8192L), 8192);
        EXPECT_EQ(memcmp(disk + 64, "AIO?", 4), 0) << "fail " << fail;
        st::teardown();
        st::fail_io_setup = false;
    }
}

}  // namespace
