// The retry of a global-store call whose master node was lost (error 1125):
// with no death being handled and nobody taking over, the call is not
// repeated against the dead master without end: it fails with 1125 after a
// pause of at least 100 ms. (The remote call layer refuses a call to a node
// that is not alive at once, so a retry without pause or bound spins.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "tests/support/test_thd.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(GStoreRetry, ALostMasterNobodyReplacedEndsTheCallWith1125AfterAPause) {
    // Static: a call left spinning outlives the test.
    static CluNode nodes[2]{};
    for (int i = 0; i < 2; i++) nodes[i].node_id = i + 1;
    nodes[0].state = NODE_ALIVE;
    nodes[1].state = NODE_INVALID;  // recovered, and no partner took over
    nodes[1].roles = CLU_ROLE_MASTER;
    static MasterGrp grp{2, 0};
    clu_nodes = nodes;
    masters = &grp;
    master_grp_num = 1;
    max_node_num = 2;
    my_node_id = 1;
    ASSERT_EQ(deading_num, 0);
    static std::atomic<int> err{-1};
    static std::atomic<int64_t> ms{0};
    std::thread t([] {
        lm_test_attach_thread(THD_TASK);
        Clock::time_point t0 = Clock::now();
        GStore g;
        try {
            reget_gstore(5, g);
            err = 0;
        } catch (const LMEx&) {
            err = curr_thd()->err_index;
            clear_thd_error();
        }
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        lm_test_detach_thread();
    });
    Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    while (err.load() < 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (err.load() < 0) {
        t.detach();  // spinning against the dead master: nothing ends it
        FAIL() << "the call is still repeated against a dead master after 30 s";
    }
    t.join();
    EXPECT_EQ(err.load(), ERR_NODE_FAILED);
    EXPECT_GE(ms.load(), 100);
    clu_nodes = nullptr;
    masters = nullptr;
    master_grp_num = 0;
    max_node_num = 1;
}

}  // namespace
