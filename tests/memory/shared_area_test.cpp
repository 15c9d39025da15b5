// The shared global area: bump allocation in blocks, reuse after reset, the
// per-table limits, lending to the buffer pool; and the release of a
// thread's held resources.
#include <algorithm>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "memory/inline.h"

#include "memory/mem_ext.h"
#include "memory/shared_area.h"
#include "runtime/startup.h"
#include "tests/memory/mem_test_util.h"
#include "storage/space.h"

namespace {

// init_sga_mgr never returns its chunks; a test that builds the area again
// keeps the old blocks reachable here (never destroyed, so the leak check at
// exit still sees them).
std::vector<SGABlk*>& kept = *new std::vector<SGABlk*>;

void keep_free_blocks() {
    for (XList* l = free_sga_list.next; l != &free_sga_list; l = l->next)
        kept.push_back(XLIST_ENTRY(l, SGABlk, link));
}

struct Sga : testing::Test {
    static void SetUpTestSuite() {
        ena_share_sga = false;
        max_hash_mem = 32;
        sys_time = 1000000;
        init_sga_mgr(100);  // two chunks
    }
};

}  // namespace

TEST_F(Sga, LayoutOfTheArea) {
    EXPECT_EQ(curr_sga_num, 512);
    EXPECT_EQ(setup_sga_num, 512);
    EXPECT_EQ(free_sga_num, 512);
    EXPECT_EQ(list_len(&free_sga_list), 0);  // blocks are carved when first taken, not linked at start
    EXPECT_EQ(sga_blk_size, 262144);
    EXPECT_EQ(sga_buff_len, 262144 - 40);
    EXPECT_EQ(max_sga_mlen, 174762);
    EXPECT_EQ(max_sga_once, 4 * 32);
    int blocks, free, peak, size;
    get_sga_mem_info(blocks, free, peak, size);
    EXPECT_EQ(blocks, 512);
    EXPECT_EQ(size, 262144);
}

TEST_F(Sga, BumpResetAndFree) {
    SGACtl t;
    init_sga_ctl(t);
    char* a = (char*)alloc_sga_mem(t, 1);
    char* b = (char*)alloc_sga_mem(t, 5);
    EXPECT_EQ(b - a, 8);  // 8-byte steps
    EXPECT_EQ(t.nblocks, 1);
    EXPECT_EQ(free_sga_num, 511);
    EXPECT_TRUE(on_list(&_curr_thd->cleanup_list, &t.current->cleanup_link));
    EXPECT_EQ(t.current->release, free_sga_blk);
    // A request that does not fit the rest of the block starts a new one.
    const int32_t part = 150000;  // below max_sga_mlen; two do not fit one block
    alloc_sga_mem(t, part);
    char* c = (char*)alloc_sga_mem(t, part);
    EXPECT_EQ(t.nblocks, 2);
    EXPECT_EQ(c, (char*)t.current + 40);
    SGABlk* first = XLIST_ENTRY(t.blocks.prev, SGABlk, link);
    EXPECT_EQ((char*)first + 40, a);
    // Large requests bypass the blocks and go to the linked context.
    char* big = (char*)alloc_sga_mem(t, max_sga_mlen);
    EXPECT_EQ(mc_owner(big), &t.big_mem.head);
    EXPECT_EQ(t.nblocks, 2);

    // After a reset the oldest block is refilled first, then the newer one.
    reset_sga_mems(t);
    EXPECT_EQ(t.big_total, 0u);
    EXPECT_TRUE(xlist_empty(&t.big_mem.allocs));
    EXPECT_EQ(alloc_sga_mem(t, 100), a);
    EXPECT_EQ(alloc_sga_mem(t, part), a + 104);
    EXPECT_EQ(alloc_sga_mem(t, part), c);  // the newer block, not a third one
    EXPECT_EQ(t.nblocks, 2);
    alloc_sga_mem(t, part);
    EXPECT_EQ(t.nblocks, 3);
    EXPECT_GE(peak_gmem, 3);

    free_sga_mems(t);
    EXPECT_EQ(t.nblocks, 0);
    EXPECT_EQ(t.current, nullptr);
    EXPECT_EQ(free_sga_num, 512);
    EXPECT_TRUE(xlist_empty(&_curr_thd->cleanup_list));
}

TEST_F(Sga, LimitsAnswerNull) {
    SGACtl t;
    init_sga_ctl(t);
    for (int i = 0; i < max_sga_once; i++) ASSERT_NE(alloc_sga_mem(t, 150000), nullptr);
    EXPECT_EQ(t.nblocks, max_sga_once);
    EXPECT_EQ(alloc_sga_mem(t, 150000), nullptr);  // the table holds max_sga_once blocks
    EXPECT_NE(alloc_sga_mem(t, 8), nullptr);       // what still fits the last block is given
    free_sga_mems(t);
    // Large requests stop at max_hash_mem / 2 MiB in total.
    int n = 0;
    while (alloc_sga_mem(t, max_sga_mlen) && n < 1000) n++;
    const uint32_t rounded = ((uint32_t)max_sga_mlen + 7) & ~7u;
    EXPECT_EQ(n, (int)(((16u << 20) - 1) / rounded));  // stops once 16 MiB are reached
    free_sga_mems(t);
    // A thread's clean-up gives a block back through its release routine.
    alloc_sga_mem(t, 8);
    SGABlk* b = t.current;
    xlist_remove(&b->cleanup_link);
    xlist_remove(&b->link);
    b->release(b);
    EXPECT_EQ(free_sga_num, 512);
}

namespace {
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
}  // namespace

// Free blocks of an area nobody took from since the last look give their
// pages back and are handed out again, zeroed, before blocks never used.
TEST_F(Sga, IdleFreeBlocksGiveTheirPagesBack) {
    SGACtl t;
    init_sga_ctl(t);
    std::vector<char*> used;
    for (int i = 0; i < 20; i++) {
        char* p = (char*)alloc_sga_mem(t, 150000);
        ASSERT_NE(p, nullptr);
        memset(p, 0x5A, 150000);
        used.push_back(p - 40);
    }
    free_sga_mems(t);
    const int free_before = free_sga_num, listed = list_len(&free_sga_list);
    ASSERT_GE(listed, 20);
    // Taken from since the previous look: kept as they are.
    EXPECT_EQ(give_back_idle_sga(), 0);
    EXPECT_EQ(list_len(&free_sga_list), listed);
    EXPECT_EQ(give_back_idle_sga(), listed);
    EXPECT_EQ(free_sga_num, free_before);
    EXPECT_EQ(curr_sga_num, 512);
    EXPECT_EQ(list_len(&free_sga_list), 0);
    for (char* b : used) EXPECT_EQ(resident_pages(b, (size_t)sga_blk_size), 0);
    EXPECT_EQ(give_back_idle_sga(), 0);  // nothing left to give

    // The next table gets one of those blocks, zeroed, before a new one.
    char* p = (char*)alloc_sga_mem(t, 150000);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(std::find(used.begin(), used.end(), p - 40), used.end());
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[149999], 0);
    memset(p, 1, 150000);
    EXPECT_EQ(free_sga_num, free_before - 1);
    free_sga_mems(t);
    EXPECT_EQ(free_sga_num, free_before);
}

TEST_F(Sga, Lending) {
    sys_time = last_fail_t + 120;  // within 120 s of the last shortage
    EXPECT_EQ(borrow_sga_blk(), nullptr);
    sys_time = last_fail_t + 121;
    SGABlk* lent = borrow_sga_blk();
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(curr_sga_num, 511);
    EXPECT_EQ(free_sga_num, 511);
    std::vector<SGABlk*> out;
    while (SGABlk* b = borrow_sga_blk()) out.push_back(b);
    EXPECT_EQ(free_sga_num, 200);  // nothing is lent while 200 or fewer are free
    EXPECT_EQ(curr_sga_num, 200);
    for (SGABlk* b : out) kept.push_back(b);
    kept.push_back(lent);
}

TEST(SgaShared, BlocksOfTheDatabaseSize) {
    keep_free_blocks();
    ena_share_sga = true;
    g_blk_size = 8192;
    max_hash_mem = 32;
    init_sga_mgr(64);
    EXPECT_EQ(sga_blk_size, 8192);
    EXPECT_EQ(sga_buff_len, 8152);
    EXPECT_EQ(max_sga_mlen, 5461);
    EXPECT_EQ(max_sga_once, 128 * 32);
    EXPECT_EQ(curr_sga_num, 8192);
    keep_free_blocks();
    ena_share_sga = false;
}

TEST(Inline, FreeAllRsUnlocksNewestFirst) {
    Thd* t = _curr_thd;
    FreeAllRs(t);  // nothing held: nothing happens
    EXPECT_EQ(t->res_num, 0);
    pthread_mutex_t a = PTHREAD_MUTEX_INITIALIZER, b = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&a);
    pthread_mutex_lock(&b);
    t->res_stack[0] = {RES_MUTEX, &a};
    t->res_stack[1] = {7, (void*)&t};  // unknown kinds are only dropped
    t->res_stack[2] = {RES_MUTEX, &b};
    t->res_num = 3;
    FreeAllRs(t);
    EXPECT_EQ(t->res_num, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(t->res_stack[i].kind, 0);
        EXPECT_EQ(t->res_stack[i].ptr, nullptr);
    }
    EXPECT_EQ(pthread_mutex_trylock(&a), 0);
    EXPECT_EQ(pthread_mutex_trylock(&b), 0);
    pthread_mutex_unlock(&a);
    pthread_mutex_unlock(&b);
}
