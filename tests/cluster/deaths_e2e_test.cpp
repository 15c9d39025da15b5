// Membership faults on node drivers: a node that dies while the master's
// recovery of an earlier death waits for that node's answer ends the wait,
// and both recoveries finish on every survivor; a late joiner whose join the
// master never announces stops as a refused handshake does.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/cluster/harness.h"

namespace {

class ClusterDeathsE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    void up(int count, int shake = 30, int started = 0) {
        if (!started) started = count;
        ASSERT_NO_FATAL_FAILURE(c.make(count, {}, "", shake, true));
        for (int n = 1; n <= started; n++) ASSERT_TRUE(c.start(n));
        for (int n = 1; n <= started; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
        for (int n = 1; n <= started; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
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

TEST_F(ClusterDeathsE2E, ALateJoinTheMasterNeverAnnouncesEndsWithStatusThree) {
    // Nodes 1 and 2 form the cluster (node 3 is left out after 8 handshake
    // rounds); then the master cannot announce joins: it admits node 3 but
    // its join notice is refused before it is sent.
    ASSERT_NO_FATAL_FAILURE(up(3, 8, 2));
    EXPECT_EQ(c.command(1, "nodes"), "1:2 2:2 3:4 ") << c.dump();
    ASSERT_EQ(c.command(1, "normc"), "ok") << c.dump();
    ASSERT_TRUE(c.start(3));
    EXPECT_EQ(c.wait_exit(3, 60), 3) << c.dump();
    EXPECT_NE(c.out(3).find("Handshake ok"), std::string::npos) << c.out(3);
    EXPECT_NE(c.out(3).find("Handshake failed"), std::string::npos) << c.out(3);
    EXPECT_EQ(c.out(3).find("Join cluster ok."), std::string::npos) << c.out(3);
    EXPECT_NE(c.log(3, "EVENT.LOG").find("Handshake failed"), std::string::npos) << c.dump();
}

}  // namespace
