// Memory contexts and the binned pool: sizes, block traffic with the parent,
// merging, growth, the error cases, and a randomised run checked against the
// pool's layout invariants.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "memory/mem_ext.h"
#include "tests/memory/mem_test_util.h"

namespace {

// A parent context that takes from malloc and records what it is asked.
struct RecParent {
    MemCtx head;
    std::vector<void*> allocs;
    std::vector<void*> frees;
    std::vector<uint32_t> sizes;
    bool fail = false;
    bool dirty = false;  // hands out blocks full of 0x5A, like reused heap memory
    // A child's mutex that must be held at every free (an unlocked parent
    // is guarded by its child's lock alone); frees made without it.
    pthread_mutex_t* guard = nullptr;
    int unguarded = 0;
};

void* rec_alloc(MemCtx* c, uint32_t n) {
    RecParent* r = (RecParent*)c;
    if (r->fail) return nullptr;
    void* p = malloc(n);
    if (r->dirty) memset(p, 0x5A, n);
    r->allocs.push_back(p);
    r->sizes.push_back(n);
    return p;
}
void* rec_realloc(MemCtx* c, void* p, uint32_t n) {
    RecParent* r = (RecParent*)c;
    if (r->fail) return nullptr;
    return realloc(p, n);
}
void rec_free(MemCtx* c, void* p) {
    RecParent* r = (RecParent*)c;
    if (r->guard && pthread_mutex_trylock(r->guard) == 0) {
        pthread_mutex_unlock(r->guard);
        r->unguarded++;
    }
    r->frees.push_back(p);
    free(p);
}
void rec_reset(MemCtx*) {}

void init_rec(RecParent* r) {
    r->head = MemCtx{};
    r->head.alloc = rec_alloc;
    r->head.realloc = rec_realloc;
    r->head.free = rec_free;
    r->head.reset = rec_reset;
    r->head.clear = rec_reset;
    r->head.alloc_nolock = rec_alloc;
    r->head.tag = 7;
}

// The chunk behind a block handed out by mc_alloc.
BinChunk* chunk_of_user(void* p) { return chunk_of((char*)p - 8); }

struct Fixture : testing::Test {
    RecParent parent;
    BinMem m;
    void SetUp() override {
        init_rec(&parent);
        init_bin_mem(&m, 4096, false, &parent.head, 0);
    }
    void TearDown() override { m.head.clear(&m.head); }
    MemCtx* ctx() { return &m.head; }
};

}  // namespace

TEST(MemCtx, SmallestBlocksAndStrings) {
    MemCtx* c = curr_mem();
    char* p = (char*)mc_alloc(c, 0);
    EXPECT_EQ(mc_owner(p), c);
    EXPECT_EQ(memcmp(p, "\0\0\0\0", 4), 0);
    EXPECT_EQ(chunk_size(chunk_of_user(p)), 24u);
    mc_free(p);
    mc_free(nullptr);
    EXPECT_EQ(mc_strdup(c, nullptr), nullptr);
    char* e = mc_strdup(c, "");
    EXPECT_STREQ(e, "");
    mc_free(e);
    // A linked pool over the system heap also leaves room for the cleared word.
    LinkMem lm;
    init_link_mem(&lm, false, nullptr);
    char* q = (char*)mc_alloc(&lm.head, 0);
    EXPECT_EQ(memcmp(q, "\0\0\0\0", 4), 0);
    mc_free(q);
    lm.head.clear(&lm.head);
}

TEST(MemCtx, SizeClasses) {
    struct Case { uint32_t s; int32_t bin; } cases[] = {
        {24, 3}, {504, 63}, {511, 63}, {512, 64}, {2559, 95}, {2560, 96},
        {10751, 111}, {10752, 112}, {43519, 120}, {43520, 120}, {174591, 124},
        {174592, 124}, {698879, 126}, {698880, 126}, {8u << 20, 126},
    };
    for (const Case& k : cases) EXPECT_EQ(bin_index(k.s), k.bin) << k.s;
    // n as the context sees it: the caller's size plus the owner header.
    struct Req { uint32_t n; uint32_t s; } reqs[] = {{1, 24}, {8, 24}, {9, 32}, {108, 128}};
    for (const Req& r : reqs) EXPECT_EQ(bin_chunk_size(r.n), r.s) << r.n;
}

TEST(MemCtx, InitAndCreate) {
    // Tag 0 inherits the parent's; the process pools start with one block.
    MemCtx* child = create_bin_mem(curr_mem(), 2048, true, 0);
    EXPECT_EQ(child->tag, 101);
    EXPECT_EQ(child->alloc, bin_mem_alloc_l);
    EXPECT_EQ(child->alloc_nolock, bin_mem_alloc);
    EXPECT_EQ(mc_owner(child), curr_mem());
    void* p = mc_alloc(child, 100);
    child->clear(child);
    mc_free(child);
    (void)p;
    MemCtx* lc = create_link_mem(curr_mem(), false);
    EXPECT_EQ(lc->tag, 0);
    EXPECT_EQ(lc->reset, reset_link_mem);
    lc->clear(lc);
    mc_free(lc);
    struct Pool { MemCtx* c; int32_t tag; } pools[] = {
        {g_mem, 10}, {cata_mem, 11}, {tran_mem[0], 12}, {tran_mem[3], 12}};
    for (const Pool& p : pools) {
        EXPECT_EQ(p.c->tag, p.tag);
        EXPECT_EQ(as_bin(p.c)->block_size, 2u << 20);
        EXPECT_EQ(list_len(&as_bin(p.c)->blocks), 1);
        EXPECT_EQ(p.c->alloc, bin_mem_alloc_l);
    }
}

TEST(MemCtx, Errors) {
    int32_t saved_once = max_malloc_once;
    max_malloc_once = 512;
    struct Case { const char* what; int32_t idx; void (*f)(); } cases[] = {
        {"no parent, binned", ERR_MEM_NO_PARENT, [] { create_bin_mem(nullptr, 4096, false, 0); }},
        {"no parent, linked", ERR_MEM_NO_PARENT, [] { create_link_mem(nullptr, true); }},
        {"heap limit", ERR_MALLOC_ONCE, [] { top_mem_alloc(513u << 20); }},
        {"heap limit on growth", ERR_MALLOC_ONCE, [] { top_mem_realloc(nullptr, 513u << 20); }},
        {"4 GiB less 8", ERR_MALLOC_ONCE, [] { mc_alloc(curr_mem(), UINT32_MAX - 7); }},
        {"4 GiB less 1", ERR_MALLOC_ONCE, [] { mc_alloc(curr_mem(), UINT32_MAX); }},
        {"grow to 4 GiB", ERR_MALLOC_ONCE, [] { mc_realloc(curr_mem(), nullptr, UINT32_MAX - 3); }},
        {"oversize past the limit", ERR_MALLOC_ONCE, [] { mc_alloc(curr_mem(), 600u << 20); }},
        {"heap limit plus one", ERR_MALLOC_ONCE, [] { top_mem_alloc((512u << 20) + 1); }},
        {"fresh pages past the limit", ERR_MALLOC_ONCE, [] { top_mem_map((512u << 20) + 1); }},
        {"fresh pages grown past the limit", ERR_MALLOC_ONCE, [] { top_mem_remap(nullptr, 4096, 513u << 20); }},
        {"fresh block past the limit", ERR_MALLOC_ONCE, [] {
             BinMem top;
             init_bin_mem(&top, 4096, false, nullptr, 0);
             mc_alloc0_fresh(&top.head, 600u << 20);
         }},
        // Sizes from a file or a 64-bit value: the low 32 bits would be 1 or 0.
        {"size_t of 4 GiB and one", ERR_MALLOC_ONCE, [] { mc_alloc_size(curr_mem(), ((size_t)1 << 32) + 1); }},
        {"size_t of 1 TiB", ERR_MALLOC_ONCE, [] { mc_realloc_size(curr_mem(), nullptr, (size_t)1 << 40); }},
        {"size_t past the limit", ERR_MALLOC_ONCE, [] { mc_alloc_size(curr_mem(), (512u << 20) + 1); }},
        {"a library's own block past the limit", ERR_MALLOC_ONCE, [] { mc_check_request((512u << 20) + 1); }},
        {"linked past the limit", ERR_MALLOC_ONCE, [] {
             LinkMem lm;
             init_link_mem(&lm, false, nullptr);
             mc_alloc(&lm.head, UINT32_MAX - 20);
         }},
    };
    for (const Case& k : cases) EXPECT_EQ(raised_idx(k.f), k.idx) << k.what;
    EXPECT_EQ(as_bin(curr_mem())->held >= 0, true);
    // The limit itself is granted.
    void* at_limit = top_mem_alloc(512u << 20);
    EXPECT_NE(at_limit, nullptr);
    top_mem_free(at_limit);
    mc_check_request(512u << 20);
    void* small = mc_alloc_size(curr_mem(), 100);
    memset(small, 1, 100);
    mc_free(small);
    max_malloc_once = saved_once;
}

TEST_F(Fixture, OversizeBoundary) {
    // Chunk size block_size - 24 bypasses the blocks; block_size - 32 does not.
    void* big = ctx()->alloc(ctx(), 4049);  // chunk 4072
    EXPECT_EQ(chunk_of(big)->prev_size, (uint32_t)OVERSIZE_MARK);
    EXPECT_EQ(m.held, 4072);
    EXPECT_EQ(parent.sizes.back(), 4072u + 24);
    void* fit = ctx()->alloc(ctx(), 4041);  // chunk 4064
    EXPECT_EQ(chunk_of(fit)->prev_size, 0u);
    EXPECT_EQ(chunk_size(chunk_of(fit)), 4064u);
    EXPECT_EQ(parent.sizes.back(), 4096u + 24);
    EXPECT_EQ(m.held, 4072 + 4096);
    check_bin_mem(&m);
    // Growing the oversize block keeps it oversize and counts the new size.
    big = ctx()->realloc(ctx(), big, 9000);
    EXPECT_EQ(chunk_of(big)->prev_size, (uint32_t)OVERSIZE_MARK);
    EXPECT_EQ(m.held, 9016 + 4096);
    // A parent that fails leaves the oversize block owned and valid.
    parent.fail = true;
    EXPECT_EQ(ctx()->realloc(ctx(), big, 20000), nullptr);
    parent.fail = false;
    EXPECT_EQ(list_len(&m.oversize), 1);
    EXPECT_EQ(m.held, 9016 + 4096);
    ctx()->free(ctx(), big);
    EXPECT_EQ(m.held, 4096);
    EXPECT_TRUE(xlist_empty(&m.oversize));
    check_bin_mem(&m);
}

TEST_F(Fixture, BlocksGoBackWhenEmptyExceptTheLast) {
    std::vector<void*> first, second;
    for (int i = 0; i < 3; i++) first.push_back(mc_alloc(ctx(), 1000));
    EXPECT_EQ(list_len(&m.blocks), 1);
    for (int i = 0; i < 3; i++) second.push_back(mc_alloc(ctx(), 1000));
    EXPECT_EQ(list_len(&m.blocks), 2);
    EXPECT_EQ(m.held, 8192);
    for (void* p : second) mc_free(p);
    EXPECT_EQ(list_len(&m.blocks), 1);
    EXPECT_EQ(m.held, 4096);
    EXPECT_EQ(parent.frees.size(), 1u);
    check_bin_mem(&m);
    for (void* p : first) mc_free(p);
    EXPECT_EQ(list_len(&m.blocks), 1);  // the last block stays
    EXPECT_EQ(parent.frees.size(), 1u);
    EXPECT_EQ(check_bin_mem(&m), 1);
    // Allocating and freeing one chunk again does not reach the parent.
    for (int i = 0; i < 10; i++) mc_free(mc_alloc(ctx(), 64));
    EXPECT_EQ(parent.allocs.size(), 2u);
}

TEST_F(Fixture, ReallocInPlaceAndDownward) {
    char* a = (char*)mc_alloc(ctx(), 200);
    char* b = (char*)mc_alloc(ctx(), 100);
    char* guard = (char*)mc_alloc(ctx(), 100);
    // Shrinking by less than a chunk header's worth keeps the block.
    EXPECT_EQ(mc_realloc(ctx(), b, 90), b);
    for (int i = 0; i < 100; i++) b[i] = (char)i;
    mc_free(a);  // the free chunk before b
    char* g = (char*)mc_realloc(ctx(), b, 250);
    EXPECT_EQ(g, a);  // grew down into the free neighbour
    EXPECT_EQ(mc_owner(g), ctx());
    for (int i = 0; i < 90; i++) ASSERT_EQ(g[i], (char)i);
    check_bin_mem(&m);
    // Shrinking by a lot splits the tail off as a free chunk.
    uint32_t before = chunk_size(chunk_of_user(g));
    EXPECT_EQ(mc_realloc(ctx(), g, 16), g);
    EXPECT_LT(chunk_size(chunk_of_user(g)), before);
    check_bin_mem(&m);
    // Growing with no room moves the content to a new chunk.
    char* h = (char*)mc_realloc(ctx(), g, 3000);
    EXPECT_NE(h, g);
    for (int i = 0; i < 16; i++) ASSERT_EQ(h[i], (char)i);
    check_bin_mem(&m);
    mc_free(h);
    mc_free(guard);
    check_bin_mem(&m);
}

TEST_F(Fixture, FailedMoveLeavesTheBlockIntact) {
    // b has a free chunk before it, too small to grow into; the move needs a
    // new block and the parent refuses it.
    char* a = (char*)mc_alloc(ctx(), 100);
    char* b = (char*)mc_alloc(ctx(), 100);
    char* rest = (char*)mc_alloc(ctx(), 3500);  // fills the block
    mc_free(a);
    memset(b, 0x5a, 100);
    int free_before = check_bin_mem(&m);
    parent.fail = true;
    EXPECT_EQ(raised_idx([&] { mc_realloc(ctx(), b, 3000); }), ERR_MEM_ALLOC);
    parent.fail = false;
    EXPECT_EQ(check_bin_mem(&m), free_before);
    for (int i = 0; i < 100; i++) ASSERT_EQ((unsigned char)b[i], 0x5a);
    mc_free(b);  // still a valid block
    mc_free(rest);
    check_bin_mem(&m);
}

TEST_F(Fixture, CorruptAndDoubleFree) {
    char* a = (char*)mc_alloc(ctx(), 40);
    char* b = (char*)mc_alloc(ctx(), 40);
    char* c = (char*)mc_alloc(ctx(), 40);
    mc_free(c);
    int free_before = check_bin_mem(&m);
    // Overrunning a into b's chunk header breaks the neighbours' agreement.
    BinChunk* bc = chunk_of_user(b);
    uint32_t saved = bc->prev_size;
    bc->prev_size = 8;
    EXPECT_EQ(raised_idx([&] { ctx()->free(ctx(), a - 8); }), ERR_MEM_FREE);
    EXPECT_EQ(raised_idx([&] { ctx()->free(ctx(), b - 8); }), ERR_MEM_FREE);
    bc->prev_size = saved;
    EXPECT_EQ(check_bin_mem(&m), free_before);  // nothing changed
    // The previous chunk's own size must match the size recorded behind it.
    BinChunk* ac = chunk_of_user(a);
    uint32_t a_flags = ac->size_flags;
    ac->size_flags = a_flags + 16;
    EXPECT_EQ(raised_idx([&] { ctx()->free(ctx(), b - 8); }), ERR_MEM_FREE);
    ac->size_flags = a_flags;
    EXPECT_EQ(check_bin_mem(&m), free_before);
    ctx()->free(ctx(), b - 8);
    // A second free of the same chunk is refused instead of listing it twice.
    EXPECT_EQ(raised_idx([&] { ctx()->free(ctx(), b - 8); }), ERR_MEM_FREE);
    check_bin_mem(&m);
    mc_free(a);
}

// Where a freed chunk is listed: merged with the tail of list 0 it goes back
// to list 0 (the block's free remainder stays where allocation looks first);
// between chunks in use it goes to the head of its size class.
TEST_F(Fixture, FreedChunksGoToList0OrTheirSizeClass) {
    char* a = (char*)mc_alloc(ctx(), 40);
    char* b = (char*)mc_alloc(ctx(), 40);
    char* c = (char*)mc_alloc(ctx(), 40);
    BinChunk* bc = chunk_of_user(b);
    uint32_t bsize = chunk_size(bc);
    mc_free(b);
    EXPECT_EQ(m.bins[bin_index(bsize)].next, &bc->link);
    EXPECT_NE(m.bins[0].next, &bc->link);
    // c lies between free b and the free remainder at the tail of list 0:
    // the three merge, listed on list 0 from b.
    mc_free(c);
    EXPECT_EQ(m.bins[0].next, &bc->link);
    EXPECT_EQ(m.bins[0].prev, &bc->link);
    EXPECT_TRUE(xlist_empty(&m.bins[bin_index(bsize)]));
    check_bin_mem(&m);
    mc_free(a);
    check_bin_mem(&m);
}

TEST_F(Fixture, TaskCap) {
    int32_t saved = max_task_mem;
    max_task_mem = 1024;
    // Pretend the context already holds 1,023 MiB.
    const int64_t held0 = 1023ll << 20;
    m.head.tag = 101;
    m.held += held0;
    EXPECT_EQ(raised_idx([&] { mc_alloc(ctx(), 2u << 20); }), ERR_WORK_MEM_EXCEED);
    EXPECT_EQ(raised_idx([&] { mc_realloc(ctx(), nullptr, 2u << 20); }), ERR_WORK_MEM_EXCEED);
    EXPECT_EQ(raised_idx([&] { mc_alloc0_fresh(ctx(), 2u << 20); }), ERR_WORK_MEM_EXCEED);
    EXPECT_EQ(list_len(&m.oversize), 0);
    // Up to the last byte of the cap's last MiB is granted.
    void* edge = mc_alloc(ctx(), (2u << 20) - 4096);
    mc_free(edge);
    // While the thread unwinds an error the same request is granted.
    _curr_thd->err_index = 73;
    void* p = mc_alloc(ctx(), 2u << 20);
    _curr_thd->err_index = 0;
    mc_free(p);
    // No cap below tag 101, nor with max_task_mem 0.
    m.head.tag = 10;
    mc_free(mc_alloc(ctx(), 2u << 20));
    m.head.tag = 101;
    max_task_mem = 0;
    mc_free(mc_alloc(ctx(), 2u << 20));
    m.held -= held0;
    max_task_mem = saved;
    check_bin_mem(&m);
}

TEST_F(Fixture, ResetAndLinkedPool) {
    for (int i = 0; i < 20; i++) mc_alloc(ctx(), 900);
    mc_alloc(ctx(), 10000);
    size_t taken = parent.allocs.size();
    m.head.reset(&m.head);
    EXPECT_EQ(parent.frees.size(), taken);
    EXPECT_EQ(m.held, 0);
    EXPECT_TRUE(xlist_empty(&m.blocks));
    EXPECT_TRUE(xlist_empty(&m.bins[0]));
    char* p = (char*)mc_alloc(ctx(), 10);  // usable again
    EXPECT_EQ(m.held, 4096);
    (void)p;

    // A linked pool gives its allocations back oldest first.
    RecParent lp;
    init_rec(&lp);
    LinkMem lm;
    init_link_mem(&lm, true, &lp.head);
    void* x = mc_alloc(&lm.head, 10);
    void* y = mc_alloc(&lm.head, 20);
    void* z = mc_alloc(&lm.head, 30);
    y = mc_realloc(&lm.head, y, 5000);
    mc_free(x);
    lm.head.reset(&lm.head);
    ASSERT_EQ(lp.frees.size(), 3u);
    EXPECT_EQ(lp.frees[1], (char*)z - 8 - 16);  // z is now older than grown y
    EXPECT_EQ(lp.frees[2], (char*)y - 8 - 16);
    EXPECT_TRUE(xlist_empty(&lm.allocs));
    mc_free(mc_alloc(&lm.head, 1));  // still usable
    lm.head.clear(&lm.head);
}

// Blocks of three contexts interleaved with nulls, freed at once: each goes
// back to its own context exactly once and every entry is nulled, while the
// blocks of the same contexts that were not named stay live and listed; the
// linked pool's parent takes them under the pool's mutex, as mc_free's.
TEST(MemCtx, FreeManyGivesEachBlockBackToItsOwnContext) {
    RecParent lp;
    init_rec(&lp);
    LinkMem linked;
    init_link_mem(&linked, true, &lp.head);
    lp.guard = &linked.head.mutex;
    MemCtx* locked_bins = create_bin_mem(curr_mem(), 4096, true, 0);
    MemCtx* plain_bins = create_bin_mem(curr_mem(), 4096, false, 0);
    MemCtx* owners[] = {&linked.head, locked_bins, plain_bins};
    std::vector<void*> blocks, kept;
    for (int i = 0; i < 60; i++) {
        MemCtx* c = owners[(i * 7) % 3];
        blocks.push_back(i % 5 == 4 ? nullptr : mc_alloc(c, (uint32_t)(i * 13 % 200)));
        if (i % 10 == 0) kept.push_back(mc_alloc(c, 8));
    }
    size_t linked_freed = 0;
    for (void* b : blocks) linked_freed += b && mc_owner(b) == &linked.head ? 1 : 0;
    mc_free_many(blocks.data(), (uint32_t)blocks.size());
    for (void* b : blocks) EXPECT_EQ(b, nullptr);
    ASSERT_EQ(lp.frees.size(), linked_freed);
    EXPECT_EQ(lp.unguarded, 0);
    for (void* k : kept) EXPECT_EQ(lp.frees.end(), std::find(lp.frees.begin(), lp.frees.end(), (char*)k - 8 - 16));
    // Only the kept blocks are still listed in the linked pool.
    EXPECT_EQ(list_len(&linked.allocs), (int)std::count_if(kept.begin(), kept.end(), [&](void* k) {
                  return mc_owner(k) == &linked.head;
              }));
    for (MemCtx* c : {locked_bins, plain_bins}) {
        int used = -1;
        check_bin_mem(as_bin(c), &used);
        EXPECT_EQ(used, (int)std::count_if(kept.begin(), kept.end(), [&](void* k) { return mc_owner(k) == c; }));
    }
    for (void* k : kept) mc_free(k);
    EXPECT_TRUE(xlist_empty(&linked.allocs));
    EXPECT_EQ(lp.unguarded, 0);
    lp.guard = nullptr;  // the clear destroys the mutex
    linked.head.clear(&linked.head);
    for (MemCtx* c : {locked_bins, plain_bins}) {
        c->clear(c);
        mc_free(c);
    }
}

namespace {
const size_t kPage = (size_t)sysconf(_SC_PAGESIZE);

// Resident pages of [p, p + n); -1 when some page of it is not mapped at all.
long resident_pages(const void* p, size_t n) {
    uintptr_t a = (uintptr_t)p / kPage * kPage;
    size_t len = ((uintptr_t)p + n - a + kPage - 1) / kPage * kPage;
    std::vector<unsigned char> v(len / kPage);
    if (mincore((void*)a, len, v.data()) != 0) return -1;
    long r = 0;
    for (unsigned char c : v) r += c & 1;
    return r;
}

bool all_zero(const char* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

BinBlk* blk_of_user(void* p) { return (BinBlk*)((char*)chunk_of_user(p) - BIN_BLK_HDR); }
}  // namespace

TEST(MemCtx, FreshZeroedBlocksStayUntouched) {
    // A pool over the system heap maps the block itself: zero, not resident
    // beyond the page of its headers, counted like any oversize block.
    BinMem top;
    init_bin_mem(&top, 65536, true, nullptr, 0);
    const uint32_t n = 4u << 20;
    char* p = (char*)mc_alloc0_fresh(&top.head, n);
    EXPECT_EQ(chunk_of_user(p)->prev_size, (uint32_t)OVERSIZE_MARK);
    EXPECT_EQ(blk_of_user(p)->flags, (uint32_t)BLK_MAPPED);
    EXPECT_EQ(top.held, bin_chunk_size(n + 8));
    EXPECT_EQ(mc_owner(p), &top.head);
    EXPECT_LE(resident_pages(p, n), 1);
    p[1u << 20] = 7;
    EXPECT_LE(resident_pages(p, n), 2);
    // (Checked after the counts: a page read maps the shared zero page, which
    // mincore reports as present though it counts in no process's RSS.)
    EXPECT_TRUE(all_zero(p, 1u << 20));
    // Growing keeps the contents and brings a zero tail; the size is counted anew.
    p = (char*)mc_realloc(&top.head, p, 2 * n);
    EXPECT_EQ(p[1u << 20], 7);
    EXPECT_TRUE(all_zero(p + n, n));
    EXPECT_EQ(top.held, bin_chunk_size(2 * n + 8));
    EXPECT_EQ(blk_of_user(p)->flags, (uint32_t)BLK_MAPPED);
    check_bin_mem(&top);
    // Freed, the pages go back to the kernel.
    mc_free(p);
    EXPECT_EQ(resident_pages(p, 2 * n), -1);
    EXPECT_EQ(top.held, 0);
    EXPECT_TRUE(xlist_empty(&top.oversize));

    // A child asks its parent the same way; each pool counts the block.
    MemCtx* child = create_bin_mem(&top.head, 4096, false, 0);
    int64_t top_before = top.held;
    char* q = (char*)mc_alloc0_fresh(child, MC_FRESH_MIN);
    uint32_t cs = bin_chunk_size(MC_FRESH_MIN + 8);
    EXPECT_EQ(as_bin(child)->held, cs);
    EXPECT_EQ(blk_of_user(q)->flags, 0u);
    EXPECT_EQ(top.held - top_before, bin_chunk_size(cs + BIN_BLK_HDR));
    EXPECT_LE(resident_pages(q, MC_FRESH_MIN), 1);
    EXPECT_TRUE(all_zero(q, MC_FRESH_MIN));
    // The child's reset gives the block back through the parent to the kernel.
    child->reset(child);
    EXPECT_EQ(resident_pages(q, MC_FRESH_MIN), -1);
    EXPECT_EQ(top.held, top_before);
    q = (char*)mc_alloc0_fresh(child, MC_FRESH_MIN);
    q[100] = 1;
    // ... and so does the parent's reset, which drops the child's blocks too.
    top.head.clear(&top.head);
    EXPECT_EQ(resident_pages(q, MC_FRESH_MIN), -1);
}

TEST(MemCtx, FreshZeroedFallsBackToClearing) {
    // Requests the pages path does not serve still come back zero, from
    // parents that hand out written memory.
    RecParent parent;
    init_rec(&parent);
    parent.dirty = true;
    BinMem m;
    init_bin_mem(&m, 65536, false, &parent.head, 0);
    LinkMem lm;
    init_link_mem(&lm, false, &parent.head);
    struct Case {
        const char* what;
        MemCtx* ctx;
        uint32_t n;
        bool oversize;
    } cases[] = {
        {"small request: an ordinary chunk", &m.head, 1000, false},
        {"large request, parent of another kind", &m.head, MC_FRESH_MIN, true},
        {"about a block, parent of another kind", &m.head, 65500, true},
        {"linked pool", &lm.head, MC_FRESH_MIN, false},
    };
    for (const Case& k : cases) {
        char* p = (char*)mc_alloc0_fresh(k.ctx, k.n);
        EXPECT_TRUE(all_zero(p, k.n)) << k.what;
        EXPECT_EQ(mc_owner(p), k.ctx) << k.what;
        if (k.ctx == &m.head) {
            EXPECT_EQ(chunk_of_user(p)->prev_size == OVERSIZE_MARK, k.oversize) << k.what;
            if (k.oversize) {
                EXPECT_EQ(blk_of_user(p)->flags, 0u) << k.what;
            }
            check_bin_mem(&m);
        }
        memset(p, 0x33, k.n);
        mc_free(p);
    }
    // A small chunk used before comes back cleared.
    char* a = (char*)mc_alloc(&m.head, 1000);
    memset(a, 0x77, 1000);
    mc_free(a);
    char* b = (char*)mc_alloc0_fresh(&m.head, 1000);
    EXPECT_TRUE(all_zero(b, 1000));
    mc_free(b);
    EXPECT_EQ(m.held, 65536);
    m.head.clear(&m.head);
    lm.head.clear(&lm.head);
}

TEST(MemCtx, RandomisedAgainstInvariants) {
    // Mixed sizes, frees and resizes with a content stamp per block: every
    // block must keep its bytes and the pool its invariants.
    BinMem m;
    init_bin_mem(&m, 16384, false, nullptr, 0);
    MemCtx* c = &m.head;
    std::mt19937 rng(7);
    struct Live { unsigned char* p; uint32_t n; unsigned char stamp; };
    std::vector<Live> live;
    auto fill = [](Live& l) { memset(l.p, l.stamp, l.n); };
    auto same = [](const Live& l, uint32_t n) {
        for (uint32_t i = 0; i < n; i++)
            if (l.p[i] != l.stamp) return false;
        return true;
    };
    for (int step = 0; step < 20000; step++) {
        uint32_t r = rng() % 100;
        uint32_t n = rng() % 8 == 0 ? rng() % 20000 : rng() % 600;
        if (r < 45 || live.empty()) {
            Live l{(unsigned char*)mc_alloc(c, n), n, (unsigned char)rng()};
            fill(l);
            live.push_back(l);
        } else if (r < 80) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(same(live[i], live[i].n));
            mc_free(live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else {
            Live& l = live[rng() % live.size()];
            l.p = (unsigned char*)mc_realloc(c, l.p, n);
            ASSERT_TRUE(same(l, n < l.n ? n : l.n));
            l.n = n;
            fill(l);
        }
        if (step % 2000 == 0) check_bin_mem(&m);
    }
    check_bin_mem(&m);
    for (Live& l : live) {
        ASSERT_TRUE(same(l, l.n));
        mc_free(l.p);
    }
    // Every chunk is free again (shrinking does not merge a split tail with a
    // free chunk after it, so a block may stay in several free pieces).
    int used = -1;
    check_bin_mem(&m, &used);
    EXPECT_EQ(used, 0);
    EXPECT_TRUE(xlist_empty(&m.oversize));
    c->reset(c);
    EXPECT_EQ(m.held, 0);
    c->clear(c);
}
