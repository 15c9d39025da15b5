// Overlapping node deaths on four node drivers: a node that dies while the
// master's recovery of an earlier death waits for that node's answer ends
// the wait, and both recoveries finish on every survivor.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/cluster/harness.h"

namespace {

class ClusterDeathsE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    void up(int count) {
        ASSERT_NO_FATAL_FAILURE(c.make(count, {}, "", 30, true));
        for (int n = 1; n <= count; n++) ASSERT_TRUE(c.start(n));
        for (int n = 1; n <= count; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
        for (int n = 1; n <= count; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
    }
};

TEST_F(ClusterDeathsE2E, ANodeDyingWhileTheLastStepWaitsForItEndsTheWaitAndIsRecoveredToo) {
    ASSERT_NO_FATAL_FAILURE(up(4));
    // Node 4 never answers the master's rebuild of the processing-element
    // tables, the last step of node 3's recovery: it dies while the master
    // waits for it there.
    ASSERT_EQ(c.command(4, "holdpe"), "ok") << c.dump();
    c.signal(3, SIGKILL);
    ASSERT_TRUE(c.wait_text(4, "PE HELD", 120)) << c.dump();
    c.signal(4, SIGKILL);
    for (int n : {1, 2}) {
        EXPECT_TRUE(c.wait_text(n, "On node(3) dead done.", 120)) << "node " << n << c.dump();
        EXPECT_TRUE(c.wait_text(n, "On node(4) dead done.", 120)) << "node " << n << c.dump();
    }
    EXPECT_EQ(c.command(1, "nodes"), "1:2 2:2 3:4 4:4 ") << c.dump();
    EXPECT_EQ(c.command(2, "nodes"), "1:2 2:2 3:4 4:4 ") << c.dump();
    EXPECT_EQ(c.command(1, "deading"), "0") << c.dump();
    EXPECT_EQ(c.command(2, "deading"), "0") << c.dump();
}

}  // namespace
