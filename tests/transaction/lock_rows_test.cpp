// Rows of the local lock tables under held locks and a queued waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <unistd.h>

#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"
#include "transaction/lock_rows.h"
#include "transaction/trans.h"

namespace {

const uint64_t A = 0x6000000000000011ull;

// Column i of a serialised row (none of these is NULL).
std::string col(SRow* row, int i) {
    // The row starts with two header bytes, then one bit per column rounded up to whole bytes,
    // then n offsets, then the data. Bit 0x20 of the first byte selects two-byte offsets, stored
    // high byte first.
    const uint8_t* p = row->head;
    int n = srow_cols(row), w = (p[0] & 0x20) ? 2 : 1;
    const uint8_t* offs = p + 2 + (n + 7) / 8;
    auto off = [&](int k) { return w == 2 ? (offs[2 * k] << 8) | offs[2 * k + 1] : offs[k]; };
    const uint8_t* data = offs + n * w;
    // Slot 0 of the offset table holds the end of the data, since column 0 needs no stored start.
    // With three columns, column 0 spans 0 to off(1) and column 2 spans off(2) to off(0).
    int start = i == 0 ? 0 : off(i);
    int end = i + 1 < n ? off(i + 1) : off(0);
    return std::string((const char*)data + start, (size_t)(end - start));
}
// Four-byte values go through int32_t so that negatives keep their sign. Other widths fill the low
// bytes of a zeroed v, so two bytes of 0xFF read as 65535, not -1.
int64_t col_int(SRow* row, int i) {
    std::string b = col(row, i);
    int64_t v = 0;
    if (b.size() == 4) {
        int32_t x;
        memcpy(&x, b.data(), 4);
        return x;
    }
    memcpy(&v, b.data(), b.size() < 8 ? b.size() : 8);
    return v;
}

struct LockRows : testing::Test {
    void SetUp() override { tx::setup(1, 1); }
    void TearDown() override { tx::teardown(); }
};

TEST(LockTexts, ModeSetsAndCounts) {
    struct Case {
        // Bit m stands for mode m; the names come out in a fixed order, however the mask was put
        // together.
        uint16_t mask;
        const char* text;
    } cases[] = {
        {0, ""},
        {1u << LOCK_S | 1u << LOCK_IX, "S,IX"},
        {1u << LOCK_SIX | 1u << LOCK_S | 1u << LOCK_X | 1u << LOCK_IS | 1u << LOCK_IX, "S,X,IS,IX,SIX"},
        {1u << LOCK_X, "X"},
    };
    char t[96];
    for (const Case& c : cases) {
        lock_modes_text(c.mask, t);
        EXPECT_STREQ(t, c.text) << c.mask;
    }
    // The slots run S, X, IS, IX, SIX, with none for LOCK_NONE. Zero counts are printed too,
    // whereas the mask text leaves absent modes out.
    int16_t g[5] = {2, 0, 1, 0, 0};
    lock_counts_text(g, t);
    EXPECT_STREQ(t, "[S]2,[X]0,[IS]1,[IX]0,[SIX]0");
}

TEST_F(LockRows, HeldLocksOwnersAndWaiters) {
    ASSERT_EQ(LOCK_GRANTED, lock(A, LOCK_S, -1));
    tx::Worker w;
    std::atomic<int> got{0};
    w.start([&] {
        got = lock(A, LOCK_X, -1);
        unlock(A, LOCK_X);
    });
    // The worker must be queued before the rows are built, or the waiter list could still be
    // empty.
    ASSERT_TRUE(tx::wait_for([] { return __atomic_load_n(&lock_wait_n, __ATOMIC_SEQ_CST) == 1; }));
    MemCtx* ctx = create_bin_mem(g_mem, 8192, false, 0);
    XVector<SRow*> locks, owners, waiters;
    sys_locks_rows_maker(ctx, locks);
    sys_lowners_rows_maker(ctx, owners);
    sys_lwaiters_rows_maker(ctx, waiters);
    ASSERT_EQ(locks.count, 1);
    EXPECT_EQ(col_int(locks[0], 1), 6) << "the kind is the top four bits";
    // The id column drops the top four bits, so 0x6000000000000011 leaves 0x11.
    EXPECT_EQ(col_int(locks[0], 2), 0x11);
    // Only granted modes are counted; the worker's queued X shows up in the waiter rows instead.
    EXPECT_EQ(col(locks[0], 3), "[S]1,[X]0,[IS]0,[IX]0,[SIX]0");
    EXPECT_EQ(col(locks[0], 4), "");
    ASSERT_EQ(owners.count, 1);
    EXPECT_EQ(col_int(owners[0], 3), (int64_t)curr_trans()->l_tid);
    EXPECT_EQ(col(owners[0], 4), "S");
    ASSERT_EQ(waiters.count, 1);
    EXPECT_EQ(col(waiters[0], 5), "X");
    locks.clear();
    owners.clear();
    waiters.clear();
    clr_bin_mem_context(ctx);
    mc_free(ctx);
    // This lets the queued X through. It has to come before the join, because the worker waits
    // without a time limit.
    unlock(A, LOCK_S);
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(LOCK_WAITED, got.load());
}

// A global lock held on this node: bit 59 stays in LOCK_ID and the
// node-level modes show as a set.
TEST_F(LockRows, GlobalLockShowsItsNodeModes) {
    ASSERT_EQ(LOCK_GRANTED, glock(A, LOCK_IX, -1));
    // The node holds IX from the master; give it S as well, as a second
    // grant from the master would.
    uint64_t gid = A | GLOCK_BIT;
    // The look-up and the change to gmodes share one hold of the partition mutex, and the early
    // exit has to release it too.
    pthread_mutex_lock(lock_part_mutex(gid));
    LockItem* it = find_lock_item(lock_bucket(gid), gid);
    if (!it) {
        pthread_mutex_unlock(lock_part_mutex(gid));
        FAIL() << "the global lock has no item";
    }
    uint16_t before = it->gmodes;
    it->gmodes |= (uint16_t)(1u << LOCK_S);
    pthread_mutex_unlock(lock_part_mutex(gid));
    MemCtx* ctx = create_bin_mem(g_mem, 8192, false, 0);
    XVector<SRow*> locks;
    sys_locks_rows_maker(ctx, locks);
    std::string own;
    // The id column keeps bit 59, which picks out the global row; without a match own stays empty
    // and the check below fails.
    for (int i = 0; i < locks.count; i++)
        if (col_int(locks[i], 2) & (int64_t)GLOCK_BIT) own = col(locks[i], 4);
    EXPECT_EQ(own, "S,IX");
    pthread_mutex_lock(lock_part_mutex(gid));
    // The borrowed S bit goes before gunlock, so the release works on the modes the node was
    // really granted.
    it->gmodes = before;
    pthread_mutex_unlock(lock_part_mutex(gid));
    locks.clear();
    clr_bin_mem_context(ctx);
    mc_free(ctx);
    gunlock(A, LOCK_IX);
}

TEST_F(LockRows, MasterTableOfASingleNode) {
    ASSERT_EQ(LOCK_GRANTED, glock(A, LOCK_IS, -1));
    MemCtx* ctx = create_bin_mem(g_mem, 8192, false, 0);
    XVector<SRow*> glocks, gowners, gwaiters;
    sys_glocks_rows_maker(ctx, glocks);
    sys_gowners_rows_maker(ctx, gowners);
    sys_gwaiters_rows_maker(ctx, gwaiters);
    std::string ref, own;
    // Setting bit 59 and clearing the top four bits turns A into 0x0800000000000011, the form the
    // id column shows.
    for (int i = 0; i < glocks.count; i++)
        if (col_int(glocks[i], 2) == (int64_t)((A | GLOCK_BIT) & ~(0xFull << 60))) ref = col(glocks[i], 3);
    for (int i = 0; i < gowners.count; i++)
        if (col_int(gowners[i], 2) == (int64_t)((A | GLOCK_BIT) & ~(0xFull << 60))) own = col(gowners[i], 4);
    EXPECT_EQ(ref, "[S]0,[X]0,[IS]1,[IX]0,[SIX]0");
    EXPECT_EQ(own, "IS");
    EXPECT_EQ(gwaiters.count, 0);
    glocks.clear();
    gowners.clear();
    clr_bin_mem_context(ctx);
    mc_free(ctx);
    gunlock(A, LOCK_IS);
}

}  // namespace
