// Contexts and striped locks under several threads: a locked binned context
// and a locked linked context shared by writers (each frees its last blocks
// at once), and the lock stripes.
#include <atomic>
#include <thread>
#include <vector>

#include "memory/shared_area.h"
#include "tests/memory/mem_test_util.h"
#include "tests/support/test_thd.h"

TEST(Locks, LockedContextAndStripes) {
    init_spins();
    MemCtx* shared = create_bin_mem(g_mem, 8192, true, 0);
    LinkMem linked;
    init_link_mem(&linked, true, g_mem);
    const int threads = 4, rounds = 3000;
    int64_t by_mutex[8] = {}, by_rwlock[8] = {};  // one guard family each
    std::atomic<int> bad{0};
    auto work = [&](int id) {
        lm_test_attach_thread(9);
        std::vector<unsigned char*> mine;
        for (int r = 0; r < rounds; r++) {
            uint32_t n = (uint32_t)(r * 7 + id * 13) % 900 + 1;
            unsigned char* p = (unsigned char*)mc_alloc(r % 3 ? shared : &linked.head, n);
            memset(p, id, n);
            mine.push_back(p);
            if (r % 2) {
                unsigned char* q = mine[mine.size() / 2];
                if (q[0] != id) bad++;
                mc_free(q);
                mine.erase(mine.begin() + mine.size() / 2);
            }
            // The same object always maps to the same stripe.
            int obj = r % 8;
            pthread_mutex_lock(&__op_mutex1[obj & 127]);
            by_mutex[obj]++;
            pthread_mutex_unlock(&__op_mutex1[obj & 127]);
            pthread_rwlock_wrlock(&__op_rwlock1[(obj * 1000003ull) % 127]);
            by_rwlock[obj]++;
            pthread_rwlock_unlock(&__op_rwlock1[(obj * 1000003ull) % 127]);
        }
        // The rest at once (mc_free_many) while the other threads still
        // allocate and free one by one in the same contexts.
        for (unsigned char* p : mine)
            if (p[0] != id) bad++;
        mc_free_many((void**)mine.data(), (uint32_t)mine.size());
        lm_test_detach_thread();
    };
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; i++) ts.emplace_back(work, i + 1);
    for (std::thread& t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
    int64_t total1 = 0, total2 = 0;
    for (int i = 0; i < 8; i++) {
        total1 += by_mutex[i];
        total2 += by_rwlock[i];
    }
    EXPECT_EQ(total1, (int64_t)threads * rounds);
    EXPECT_EQ(total2, (int64_t)threads * rounds);
    int used = -1;
    check_bin_mem(as_bin(shared), &used);
    EXPECT_EQ(used, 0);
    EXPECT_TRUE(xlist_empty(&linked.allocs));
    shared->clear(shared);
    mc_free(shared);
    linked.head.clear(&linked.head);
}
