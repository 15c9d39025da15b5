// Batch calls between three node drivers over real sockets: many calls to
// another node come back through their callbacks, ordered or not, and a
// node killed while it holds two messages of a batch ends that batch with
// 1125 on the caller instead of a wait for ever.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>

#include "tests/support/cluster/harness.h"

namespace {

TEST(ClusterRbcE2E, BatchesCrossNodesAndANodesDeathEndsThem) {
    LoopCluster c;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "", 30, true));
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
    for (int n = 1; n <= 3; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
    // 2000 calls of 24 bytes: several messages; the answers sum 1..2000.
    EXPECT_EQ(c.command(1, "rbc 2 2000"), "2000 2001000") << c.dump();
    EXPECT_EQ(c.command(3, "rbc 1 2000 1"), "2000 2001000") << c.dump();
    EXPECT_EQ(c.command(2, "rbc 3 1"), "1 1") << c.dump();
    std::string stalled;
    std::thread caller([&] { stalled = c.command(1, "rbcstall 3 2", 240); });
    bool held = c.wait_text(3, "RBC STALL", 120);
    c.signal(3, SIGKILL);
    caller.join();
    ASSERT_TRUE(held) << c.dump();
    EXPECT_EQ(stalled, "E1125") << c.dump();
    ASSERT_TRUE(c.wait_text(2, "On node(3) dead done.", 120)) << c.dump();
    EXPECT_EQ(c.command(2, "rbc 1 10"), "10 55") << c.dump();
}

}  // namespace
